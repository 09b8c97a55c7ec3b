#include "lv_stars_sprite_rows.h"

#include "lv_engine_parallel.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LV_SPRITE_ROWS_AVX2 1
#endif

namespace lve::stars_detail {

namespace {

// Columns [x, w) of the running sums' row i + 1 from row i and the values' row i.
void sumsRowPlain(const double* above, const float* values, double* sums, size_t x, size_t w) {
    for (; x < w; ++x) sums[x] = above[x] + double(values[x]);
}

// Columns [x, w) of a row of means from the sums' rows `lo` and `hi1` (the row past the last tap).
void meansRowPlain(const double* lo, const double* hi1, double taps, float* out, size_t x, size_t w) {
    for (; x < w; ++x) out[x] = float((hi1[x] - lo[x]) / taps);
}

// Values [i, e) of one row of n from its running sums (sums[k] the sum of the values before k).
void rowMeansPlain(const double* sums, int n, int r, float* row, int i, int e) {
    for (; i < e; ++i) {
        const int lo = std::max(i - r, 0), hi = std::min(i + r, n - 1);
        row[i] = float((sums[hi + 1] - sums[lo]) / double(hi - lo + 1));
    }
}

void absolutePlain(float* row, size_t x, size_t n) {
    for (; x < n; ++x) row[x] = std::fabs(row[x]);
}

// The light of opaque pixel k of opaqueLight.
inline float lightOfPixel(const float* colour, size_t k, size_t ch) {
    float light = 0.0f;
    for (size_t c = 0; c < ch; ++c) light = std::max(light, colour[k * ch + c]);
    return light;
}

// Pixels [k, area) of opaqueLight, one at a time, added to sum.
double opaquePlain(float* alpha, const float* colour, size_t k, size_t area, size_t ch, const uint8_t* own,
                   double sum) {
    for (; k < area; ++k) {
        const bool opaque = !(alpha[k] < 1.0f);
        if (own && own[k]) alpha[k] = 1.0f;
        if (opaque) sum += double(lightOfPixel(colour, k, ch));
    }
    return sum;
}

// Pixels [k, n) of spriteLightRow, one at a time.
void lightPlain(const SpriteResidual& residual, size_t i0, size_t k, size_t n, const uint8_t* mask,
                const uint8_t* taken, bool freeToo, float* colour) {
    const size_t ch = size_t(std::max(residual.channels, 0));
    for (; k < n; ++k) {
        float* const out = colour + k * ch;
        if (mask[k] || (freeToo && !taken[k]))
            residual(i0 + k, out);
        else
            std::fill_n(out, ch, 0.0f);
    }
}

#if LV_SPRITE_ROWS_AVX2
// Four columns at a time: the same double additions, subtractions and divisions, each correctly
// rounded, so the same values.
[[gnu::target("avx2")]] void sumsRowAvx2(const double* above, const float* values, double* sums, size_t w) {
    size_t x = 0;
    for (; x + 4 <= w; x += 4)
        _mm256_storeu_pd(
            sums + x, _mm256_add_pd(_mm256_loadu_pd(above + x), _mm256_cvtps_pd(_mm_loadu_ps(values + x))));
    _mm256_zeroupper(); // see lv_engine_parallel.h
    sumsRowPlain(above, values, sums, x, w);
}

[[gnu::target("avx2")]] void meansRowAvx2(const double* lo, const double* hi1, double taps, float* out,
                                          size_t w) {
    const __m256d count = _mm256_set1_pd(taps);
    size_t x = 0;
    for (; x + 4 <= w; x += 4)
        _mm_storeu_ps(out + x, _mm256_cvtpd_ps(_mm256_div_pd(
                                   _mm256_sub_pd(_mm256_loadu_pd(hi1 + x), _mm256_loadu_pd(lo + x)), count)));
    _mm256_zeroupper(); // see lv_engine_parallel.h
    meansRowPlain(lo, hi1, taps, out, x, w);
}

// Values [i, e) of a row whose taps all lie inside it (i - r >= 0, e - 1 + r < n), four at a time.
[[gnu::target("avx2")]] void innerMeansAvx2(const double* sums, int r, float* row, int i, int e) {
    const __m256d count = _mm256_set1_pd(double(2 * r + 1));
    for (; i + 4 <= e; i += 4)
        _mm_storeu_ps(row + i, _mm256_cvtpd_ps(_mm256_div_pd(_mm256_sub_pd(_mm256_loadu_pd(sums + i + r + 1),
                                                                           _mm256_loadu_pd(sums + i - r)),
                                                             count)));
    _mm256_zeroupper(); // see lv_engine_parallel.h
    for (; i < e; ++i) row[i] = float((sums[i + r + 1] - sums[i - r]) / double(2 * r + 1));
}

// Lanes of all ones for the pixels spriteLightRow gives light, of eight from mask and taken.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 lightLanes(const uint8_t* mask,
                                                                     const uint8_t* taken, bool freeToo) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i own = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask)));
    __m256i lanes = _mm256_xor_si256(_mm256_cmpeq_epi32(own, zero), _mm256_set1_epi32(-1));
    if (freeToo) {
        const __m256i any = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(taken)));
        lanes = _mm256_or_si256(lanes, _mm256_cmpeq_epi32(any, zero));
    }
    return _mm256_castsi256_ps(lanes);
}

// spriteLightRow for `Count` (one or three) channels, eight pixels at a time: each channel's
// difference, the largest of them and zero by the same comparisons (max(d, most) keeps `most` where
// d is NaN, as std::max(most, d) does), clipped channels given the largest; the rest one at a time.
// The first `samples` of the Count x 8 interleaved samples v[0], v[1], ... to out: all of them, or
// through masks (nothing past them is written).
template <int Count, bool kPart>
[[gnu::target("avx2"), gnu::always_inline]] inline void storeLight(float* out, const __m256* v, int samples) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int j = 0; j < Count; ++j) {
        if constexpr (kPart)
            _mm256_maskstore_ps(out + 8 * j, _mm256_cmpgt_epi32(_mm256_set1_epi32(samples - 8 * j), lane),
                                v[j]);
        else
            _mm256_storeu_ps(out + 8 * j, v[j]);
    }
}

// Eight pixels of spriteLightRow into out (Count x 8 samples, interleaved); `lanes` marks the pixels
// that get light and, with `loaded`, the pixels read: only the first `samples` are written.
template <int Count, bool kPart>
[[gnu::target("avx2"), gnu::always_inline]] inline void
lightOfEight(const float* src, const float* bg, size_t plane, __m256 clip, __m256 lanes, __m256i loaded,
             float* out, int samples = Count * 8) {
    __m256 s[Count], d[Count];
    __m256 most = _mm256_setzero_ps();
    for (int c = 0; c < Count; ++c) {
        const float* const at = src + size_t(c) * plane;
        const float* const under = bg + size_t(c) * plane;
        s[c] = kPart ? _mm256_maskload_ps(at, loaded) : _mm256_loadu_ps(at);
        d[c] = _mm256_sub_ps(s[c], kPart ? _mm256_maskload_ps(under, loaded) : _mm256_loadu_ps(under));
        most = _mm256_max_ps(d[c], most);
    }
    for (int c = 0; c < Count; ++c)
        d[c] = _mm256_and_ps(_mm256_blendv_ps(d[c], most, _mm256_cmp_ps(s[c], clip, _CMP_GE_OQ)), lanes);
    if constexpr (Count == 1) {
        storeLight<1, kPart>(out, d, samples);
    } else {
        // Three planes of eight to 24 interleaved samples: moves only.
        const __m256i first = _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2);
        const __m256i second = _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5);
        const __m256i third = _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7);
        const __m256 r0 = _mm256_permutevar8x32_ps(d[0], first), g0 = _mm256_permutevar8x32_ps(d[1], first),
                     b0 = _mm256_permutevar8x32_ps(d[2], first);
        const __m256 r1 = _mm256_permutevar8x32_ps(d[0], second), g1 = _mm256_permutevar8x32_ps(d[1], second),
                     b1 = _mm256_permutevar8x32_ps(d[2], second);
        const __m256 r2 = _mm256_permutevar8x32_ps(d[0], third), g2 = _mm256_permutevar8x32_ps(d[1], third),
                     b2 = _mm256_permutevar8x32_ps(d[2], third);
        const __m256 v[3] = {_mm256_blend_ps(_mm256_blend_ps(r0, g0, 0x92), b0, 0x24),
                             _mm256_blend_ps(_mm256_blend_ps(b1, r1, 0x92), g1, 0x24),
                             _mm256_blend_ps(_mm256_blend_ps(g2, b2, 0x92), r2, 0x24)};
        storeLight<3, kPart>(out, v, samples);
    }
}

template <int Count>
[[gnu::target("avx2")]] void lightAvx2(const SpriteResidual& residual, size_t i0, size_t n,
                                       const uint8_t* mask, const uint8_t* taken, bool freeToo,
                                       float* colour) {
    const __m256 clip = _mm256_set1_ps(residual.clipAt);
    const size_t plane = residual.plane;
    const float* const src = residual.source + i0;
    const float* const bg = residual.background + i0;
    const __m256i every = _mm256_set1_epi32(-1);
    size_t k = 0;
    for (; k + 8 <= n; k += 8)
        lightOfEight<Count, false>(src + k, bg + k, plane, clip, lightLanes(mask + k, taken + k, freeToo),
                                   every, colour + k * Count);
    if (k < n) {
        // The last pixels of the row (most sprites are narrower than two blocks of eight): read and
        // written through masks, nothing past the row (a copy of each was a library call).
        const int rest = int(n - k);
        alignas(32) int32_t lit[8] = {};
        for (int j = 0; j < rest; ++j)
            lit[j] = mask[k + size_t(j)] || (freeToo && !taken[k + size_t(j)]) ? -1 : 0;
        const __m256i loaded =
            _mm256_cmpgt_epi32(_mm256_set1_epi32(rest), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        lightOfEight<Count, true>(
            src + k, bg + k, plane, clip,
            _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(lit))), loaded,
            colour + k * Count, rest * Count);
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
}

// opaqueLight eight pixels at a time: most of a sprite is its glow, below 1, and a block of eight
// without an opaque pixel adds nothing.
[[gnu::target("avx2")]] double opaqueAvx2(float* alpha, const float* colour, size_t area, size_t ch,
                                          const uint8_t* own) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256i zero = _mm256_setzero_si256();
    double sum = 0.0;
    size_t k = 0;
    for (; k + 8 <= area; k += 8) {
        const __m256 a = _mm256_loadu_ps(alpha + k);
        const unsigned below = unsigned(_mm256_movemask_ps(_mm256_cmp_ps(a, one, _CMP_LT_OQ)));
        if (own) {
            const __m256i flags =
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(own + k)));
            const __m256 mine = _mm256_castsi256_ps(_mm256_cmpeq_epi32(flags, zero));
            _mm256_storeu_ps(alpha + k, _mm256_blendv_ps(one, a, mine));
        }
        for (unsigned opaque = ~below & 0xffu; opaque; opaque &= opaque - 1)
            sum += double(lightOfPixel(colour, k + size_t(__builtin_ctz(opaque)), ch));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return opaquePlain(alpha, colour, k, area, ch, own, sum);
}

// The sign bit cleared, eight at a time: what fabs does to every float, NaN too.
[[gnu::target("avx2")]] void absoluteAvx2(float* row, size_t n) {
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    size_t x = 0;
    for (; x + 8 <= n; x += 8) _mm256_storeu_ps(row + x, _mm256_and_ps(_mm256_loadu_ps(row + x), magnitude));
    _mm256_zeroupper(); // see lv_engine_parallel.h
    absolutePlain(row, x, n);
}
#endif

} // namespace

void boxMeanColumns(float* values, int w, int h, int r, std::vector<double>& sums) {
    if (w < 1 || h < 1) return;
    const size_t across = size_t(w);
    // Grown only: the rows' means of the same sprite leave it shorter, and growing it again filled
    // every sum with zeros before it was written.
    if (sums.size() < (size_t(h) + 1) * across) sums.resize((size_t(h) + 1) * across);
    std::fill_n(sums.begin(), across, 0.0);
#if LV_SPRITE_ROWS_AVX2
    const bool wide = detail::haveAvx2();
#endif
    for (int i = 0; i < h; ++i) {
        const double* above = sums.data() + size_t(i) * across;
        const float* row = values + size_t(i) * across;
        double* out = sums.data() + size_t(i + 1) * across;
#if LV_SPRITE_ROWS_AVX2
        if (wide) {
            sumsRowAvx2(above, row, out, across);
            continue;
        }
#endif
        sumsRowPlain(above, row, out, 0, across);
    }
    for (int i = 0; i < h; ++i) {
        const int lo = std::max(i - r, 0), hi = std::min(i + r, h - 1);
        const double* from = sums.data() + size_t(lo) * across;
        const double* to = sums.data() + size_t(hi + 1) * across;
        float* out = values + size_t(i) * across;
        const double taps = double(hi - lo + 1);
#if LV_SPRITE_ROWS_AVX2
        if (wide) {
            meansRowAvx2(from, to, taps, out, across);
            continue;
        }
#endif
        meansRowPlain(from, to, taps, out, 0, across);
    }
}

void boxMeanRows(float* values, int w, int h, int r, std::vector<double>& sums) {
    if (w < 1 || h < 1) return;
    if (sums.size() < size_t(w) + 1) sums.resize(size_t(w) + 1); // see boxMeanColumns
    double* const at = sums.data();
    // The values whose taps all lie inside the row: [r, w - r).
    const int inner0 = std::min(std::max(r, 0), w), inner1 = std::max(inner0, w - std::max(r, 0));
#if LV_SPRITE_ROWS_AVX2
    const bool wide = detail::haveAvx2() && r >= 0;
#endif
    for (int y = 0; y < h; ++y) {
        float* const row = values + size_t(y) * size_t(w);
        at[0] = 0.0;
        for (int i = 0; i < w; ++i) at[i + 1] = at[i] + double(row[i]);
#if LV_SPRITE_ROWS_AVX2
        if (wide) {
            rowMeansPlain(at, w, r, row, 0, inner0);
            innerMeansAvx2(at, r, row, inner0, inner1);
            rowMeansPlain(at, w, r, row, inner1, w);
            continue;
        }
#endif
        rowMeansPlain(at, w, r, row, 0, w);
    }
}

void spriteLightRow(const SpriteResidual& residual, size_t i0, size_t n, const uint8_t* mask,
                    const uint8_t* taken, bool freeToo, float* colour) {
#if LV_SPRITE_ROWS_AVX2
    if (detail::haveAvx2()) {
        if (residual.channels == 3) return lightAvx2<3>(residual, i0, n, mask, taken, freeToo, colour);
        if (residual.channels == 1) return lightAvx2<1>(residual, i0, n, mask, taken, freeToo, colour);
    }
#endif
    lightPlain(residual, i0, 0, n, mask, taken, freeToo, colour);
}

double opaqueLight(float* alpha, const float* colour, size_t area, size_t ch, const uint8_t* own) {
#if LV_SPRITE_ROWS_AVX2
    if (detail::haveAvx2()) return opaqueAvx2(alpha, colour, area, ch, own);
#endif
    return opaquePlain(alpha, colour, 0, area, ch, own, 0.0);
}

void absoluteRow(float* row, size_t n) {
#if LV_SPRITE_ROWS_AVX2
    if (detail::haveAvx2()) return absoluteAvx2(row, n);
#endif
    absolutePlain(row, 0, n);
}

} // namespace lve::stars_detail
