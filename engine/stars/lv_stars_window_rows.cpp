#include "lv_stars_window_rows.h"

#include "lv_engine_parallel.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LV_WINDOW_ROWS_AVX2 1
#endif

namespace lve::stars_detail {

namespace {

#if LV_WINDOW_ROWS_AVX2
// Thirty-two flags at a time from column x on while both neighbours lie inside the row (out is
// indexed from x0); the column it stopped at.
[[gnu::target("avx2")]] int acrossAvx2(const uint8_t* t, int width, int x, int x0, int x1, uint8_t* out) {
    for (; x + 32 <= x1 && x + 32 < width; x += 32) {
        const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + x - 1));
        const __m256i mid = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + x));
        const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + x + 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (x - x0)),
                            _mm256_or_si256(_mm256_or_si256(left, mid), right));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return x;
}

[[gnu::target("avx2")]] size_t threeAvx2(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out,
                                         size_t n) {
    size_t x = 0;
    for (; x + 32 <= n; x += 32) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_or_si256(_mm256_or_si256(p, q), r));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return x;
}
#endif

} // namespace

// The flags of a window's reach are combined for every row of every stack the star-free background
// blurs: thirty-two at a time where the processor has AVX2 (ORs alike, the same bytes), the rest a
// word of eight at a time.
void flagsAcross(const uint8_t* t, int width, int x0, int x1, uint8_t* out) {
    int x = x0;
    auto one = [&](int at) {
        out[at - x0] = uint8_t(t[std::max(at - 1, 0)] | t[at] | t[std::min(at + 1, width - 1)]);
    };
    for (; x < x1 && x < 1; ++x) one(x);
#if LV_WINDOW_ROWS_AVX2
    if (detail::haveAvx2()) x = acrossAvx2(t, width, x, x0, x1, out);
#endif
    // Eight flags a word at a time while both neighbours lie inside the row.
    for (; x + 8 <= x1 && x + 8 < width; x += 8) {
        uint64_t left, mid, right;
        std::memcpy(&left, t + x - 1, 8);
        std::memcpy(&mid, t + x, 8);
        std::memcpy(&right, t + x + 1, 8);
        const uint64_t any = left | mid | right;
        std::memcpy(out + (x - x0), &any, 8);
    }
    for (; x < x1; ++x) one(x);
}

void flagsOfThree(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out, size_t n) {
    size_t x = 0;
#if LV_WINDOW_ROWS_AVX2
    if (detail::haveAvx2()) x = threeAvx2(a, b, c, out, n);
#endif
    for (; x + 8 <= n; x += 8) {
        uint64_t p, q, r;
        std::memcpy(&p, a + x, 8);
        std::memcpy(&q, b + x, 8);
        std::memcpy(&r, c + x, 8);
        const uint64_t any = p | q | r;
        std::memcpy(out + x, &any, 8);
    }
    for (; x < n; ++x) out[x] = uint8_t(a[x] | b[x] | c[x]);
}

// Eight flags a word: the runs between stars are long.
size_t nextFlag(const uint8_t* flags, size_t i, size_t e, bool set) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    for (; i + 8 <= e; i += 8) {
        uint64_t word;
        std::memcpy(&word, flags + i, 8);
        // Set: the lowest nonzero byte. Clear: the lowest zero byte (the borrow of the subtraction
        // can mark only bytes above a zero one, never below it).
        const uint64_t hits = set ? word : (word - kOnes) & ~word & kHighs;
        if (hits) return i + size_t(std::countr_zero(hits) >> 3);
    }
    for (; i < e; ++i)
        if ((flags[i] != 0) == set) return i;
    return e;
}

namespace {

void raisePlain(float* glows, const float* alpha, const uint8_t* taken, size_t x, size_t n) {
    for (; x < n; ++x)
        if (!taken[x]) glows[x] = std::max(glows[x], alpha[x]);
}

void keepAwayPlain(const float* s, const uint8_t* near, float* d, float* share, size_t x, size_t n) {
    for (; x < n; ++x) {
        d[x] = near[x] ? 0.0f : s[x];
        if (share) share[x] = near[x] ? 0.0f : 1.0f;
    }
}

void backgroundPlain(const float* free, size_t freeStride, const float* share, const float* plain, float* out,
                     size_t planeStride, int planes, size_t x, size_t n) {
    for (; x < n; ++x) {
        const double s = share[x];
        const double t = std::clamp(s / 0.1, 0.0, 1.0);
        for (int p = 0; p < planes; ++p) {
            const size_t at = size_t(p) * planeStride + x;
            const double f = s > 1e-6 ? double(free[size_t(p) * freeStride + x]) / s : 0.0;
            out[at] = float(t * f + (1.0 - t) * double(plain[at]));
        }
    }
}

#if LV_WINDOW_ROWS_AVX2
[[gnu::target("avx2")]] void keepAwayAvx2(const float* s, const uint8_t* near, float* d, float* share,
                                          size_t n) {
    const __m256 one = _mm256_set1_ps(1.0f);
    size_t x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256i flags =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(near + x)));
        // All ones where no star is near: the sample (or 1) kept bit for bit, else +0.
        const __m256 away = _mm256_castsi256_ps(_mm256_cmpeq_epi32(flags, _mm256_setzero_si256()));
        _mm256_storeu_ps(d + x, _mm256_and_ps(_mm256_loadu_ps(s + x), away));
        if (share) _mm256_storeu_ps(share + x, _mm256_and_ps(one, away));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    keepAwayPlain(s, near, d, share, x, n);
}

// Eight at a time. std::max(g, a) is a when g < a, else g: the maximum instruction gives its first
// operand when it compares greater, else its second, so max(a, g) is the same for NaN and for zeros
// of both signs.
[[gnu::target("avx2")]] void raiseAvx2(float* glows, const float* alpha, const uint8_t* taken, size_t n) {
    size_t x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256i marks =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(taken + x)));
        const __m256 free = _mm256_castsi256_ps(_mm256_cmpeq_epi32(marks, _mm256_setzero_si256()));
        const __m256 g = _mm256_loadu_ps(glows + x);
        const __m256 raised = _mm256_max_ps(_mm256_loadu_ps(alpha + x), g);
        _mm256_storeu_ps(glows + x, _mm256_blendv_ps(g, raised, free));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    raisePlain(glows, alpha, taken, x, n);
}

// Four at a time: the same double operations in the same order (the target has no fused
// multiply-add, so nothing is contracted), so the same floats. What the share gives (t, 1 - t and
// where it is too small to divide by) is worked out once for all planes.
[[gnu::target("avx2"), gnu::always_inline]] inline void backgroundFour(const float* free, size_t freeStride,
                                                                       const float* share, const float* plain,
                                                                       float* out, size_t planeStride,
                                                                       int planes, size_t x) {
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0), tenth = _mm256_set1_pd(0.1);
    const __m256d s = _mm256_cvtps_pd(_mm_loadu_ps(share + x));
    // std::clamp(v, 0, 1): 0 below 0, 1 above 1, else v (NaN too). A share above 0.1 gives a
    // quotient of at least 1 (division rounds monotonically and 1 is a double), so t = 1 there
    // without the division.
    __m256d t = one;
    if (_mm256_movemask_pd(_mm256_cmp_pd(s, tenth, _CMP_GT_OQ)) != 0xf) {
        const __m256d v = _mm256_div_pd(s, tenth);
        const __m256d upper = _mm256_blendv_pd(v, one, _mm256_cmp_pd(one, v, _CMP_LT_OQ));
        t = _mm256_blendv_pd(upper, zero, _mm256_cmp_pd(v, zero, _CMP_LT_OQ));
    }
    const __m256d rest = _mm256_sub_pd(one, t);
    const __m256d divides = _mm256_cmp_pd(s, _mm256_set1_pd(1e-6), _CMP_GT_OQ);
    for (int p = 0; p < planes; ++p) {
        const size_t at = size_t(p) * planeStride + x;
        const __m256d q = _mm256_div_pd(_mm256_cvtps_pd(_mm_loadu_ps(free + size_t(p) * freeStride + x)), s);
        const __m256d f = _mm256_and_pd(q, divides);
        const __m256d r = _mm256_add_pd(_mm256_mul_pd(t, f),
                                        _mm256_mul_pd(rest, _mm256_cvtps_pd(_mm_loadu_ps(plain + at))));
        _mm_storeu_ps(out + at, _mm256_cvtpd_ps(r));
    }
}

// Where all eight shares of a block are above 0.1 (as doubles; no float lies between 0.1 and the
// float nearest it, 0.1f, which is above), t = 1 and 1 - t = 0, so the sum is the quotient plus
// 0 x plain (a zero of plain's sign, or NaN where plain is not finite). The quotient of two floats
// in double precision, rounded to float, is their quotient in single precision (double has more
// than twice float's digits and two more, so rounding twice equals rounding once; a share above 0.1
// keeps it inside the range of double), and adding a zero or a NaN gives the same in either
// precision: so one single-precision division for eight samples gives the very floats of two
// double-precision ones for four. Most pixels lie that far from the stars.
[[gnu::target("avx2")]] void backgroundAvx2(const float* free, size_t freeStride, const float* share,
                                            const float* plain, float* out, size_t planeStride, int planes,
                                            size_t n) {
    const __m256 tenth = _mm256_set1_ps(0.1f), zero = _mm256_setzero_ps();
    size_t x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256 s = _mm256_loadu_ps(share + x);
        if (_mm256_movemask_ps(_mm256_cmp_ps(s, tenth, _CMP_GE_OQ)) == 0xff) {
            for (int p = 0; p < planes; ++p) {
                const size_t at = size_t(p) * planeStride + x;
                const __m256 q = _mm256_div_ps(_mm256_loadu_ps(free + size_t(p) * freeStride + x), s);
                const __m256 zp = _mm256_mul_ps(zero, _mm256_loadu_ps(plain + at));
                const __m256 sum = _mm256_add_ps(q, zp);
                // Of two NaNs the plain loop's sum gives plain's: said outright here, as the
                // compiler may swap the operands of an addition.
                _mm256_storeu_ps(out + at, _mm256_blendv_ps(sum, zp, _mm256_cmp_ps(zp, zp, _CMP_UNORD_Q)));
            }
            continue;
        }
        backgroundFour(free, freeStride, share, plain, out, planeStride, planes, x);
        backgroundFour(free, freeStride, share, plain, out, planeStride, planes, x + 4);
    }
    for (; x + 4 <= n; x += 4) backgroundFour(free, freeStride, share, plain, out, planeStride, planes, x);
    _mm256_zeroupper(); // see lv_engine_parallel.h
    backgroundPlain(free, freeStride, share, plain, out, planeStride, planes, x, n);
}
#endif

#if LV_WINDOW_ROWS_AVX2
// Eight pixels at a time: one single-precision division per pixel, eight a step, where the double
// division it stands for took four times as long per pixel and bound the sprite's edge.
[[gnu::target("avx2")]] int coverageAvx2(const uint32_t* counts, const uint8_t* own, int width, int reach,
                                         float window, float* alpha) {
    const __m256 across = _mm256_set1_ps(window), one = _mm256_set1_ps(1.0f);
    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts + x));
        const __m256i upTo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts + x + reach));
        // The counts lie below 2^24: their conversion is exact.
        const __m256 share = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(upTo, before)), across);
        const __m256i flags =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(own + x)));
        const __m256 opaque = _mm256_castsi256_ps(_mm256_cmpgt_epi32(flags, zero));
        _mm256_storeu_ps(alpha + x, _mm256_blendv_ps(share, one, opaque));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return x;
}
#endif

} // namespace

void raiseGlows(float* glows, const float* alpha, const uint8_t* taken, size_t n) {
#if LV_WINDOW_ROWS_AVX2
    if (detail::haveAvx2()) return raiseAvx2(glows, alpha, taken, n);
#endif
    raisePlain(glows, alpha, taken, 0, n);
}

void keepAwayFromStars(const float* s, const uint8_t* near, float* d, float* share, size_t n) {
#if LV_WINDOW_ROWS_AVX2
    if (detail::haveAvx2()) return keepAwayAvx2(s, near, d, share, n);
#endif
    keepAwayPlain(s, near, d, share, 0, n);
}

void coverageRow(const uint32_t* counts, const uint8_t* own, int width, int margin, float* alpha) {
    const int reach = 2 * margin + 1;
    const float window = float(reach) * float(reach); // exact below 2^24
    int x = 0;
#if LV_WINDOW_ROWS_AVX2
    if (detail::haveAvx2()) x = coverageAvx2(counts, own, width, reach, window, alpha);
#endif
    for (; x < width; ++x) alpha[x] = own[x] ? 1.0f : float(counts[x + reach] - counts[x]) / window;
}

void starFreeBackground(const float* free, size_t freeStride, const float* share, const float* plain,
                        float* out, size_t planeStride, int planes, size_t n) {
#if LV_WINDOW_ROWS_AVX2
    if (detail::haveAvx2())
        return backgroundAvx2(free, freeStride, share, plain, out, planeStride, planes, n);
#endif
    backgroundPlain(free, freeStride, share, plain, out, planeStride, planes, 0, n);
}

} // namespace lve::stars_detail
