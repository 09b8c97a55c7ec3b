// See lv_stars_sectors.h.
#include "lv_stars_sectors.h"

#include "lv_engine_parallel.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LV_SECTORS_AVX512 1
#else
#define LV_SECTORS_AVX512 0
#endif

namespace lve::stars_detail {

namespace {

void sixteenthsPlain(const int* x, const int* y, size_t i, size_t n, double cx, double cy, int8_t* out) {
    for (; i < n; ++i) out[i] = int8_t(sectorOf<16>(double(x[i]) - cx, double(y[i]) - cy));
}

#if LV_SECTORS_AVX512
// sectorOf<16>'s steps, lane by lane: nothing contracted (its plain build has no fused
// multiply-add), the quarter turns as selections, the rounding to the nearest integer by even
// rather than away from zero (they differ only at a half, whose distance 0.5 is past the margin
// either way).
[[gnu::target("avx2,fma,avx512f,avx512vl"), gnu::optimize("fp-contract=off")]] void
sixteenthsAvx512(const int* x, const int* y, size_t n, double cx, double cy, int8_t* out) {
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kMargin = 1e-3;
    const __m512d centreX = _mm512_set1_pd(cx), centreY = _mm512_set1_pd(cy);
    const __m512d zero = _mm512_setzero_pd(), inf = _mm512_set1_pd(INFINITY);
    const __m512d a0 = _mm512_set1_pd(0.9998660), a1 = _mm512_set1_pd(-0.3302995),
                  a2 = _mm512_set1_pd(0.1801410), a3 = _mm512_set1_pd(-0.0851330),
                  a4 = _mm512_set1_pd(0.0208351);
    const __m512d halfPi = _mm512_set1_pd(0.5 * kPi), pi = _mm512_set1_pd(kPi),
                  twoPi = _mm512_set1_pd(2.0 * kPi);
    const __m512d sixteen = _mm512_set1_pd(16.0), margin = _mm512_set1_pd(kMargin);
    // Every lane, through the masked forms: the plain ones start from an undefined register, which
    // this compiler takes for one read uninitialised.
    const __mmask8 all = 0xff;
    const __m256i last = _mm256_set1_epi32(15);
    const __m512i signBit = _mm512_set1_epi64(int64_t(0x8000000000000000ull));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m512d dx = _mm512_sub_pd(
            _mm512_maskz_cvtepi32_pd(all, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i))),
            centreX);
        const __m512d dy = _mm512_sub_pd(
            _mm512_maskz_cvtepi32_pd(all, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + i))),
            centreY);
        const __m512d ax = _mm512_abs_pd(dx), ay = _mm512_abs_pd(dy);
        const __m512d lo = _mm512_maskz_min_pd(all, ax, ay), hi = _mm512_maskz_max_pd(all, ax, ay);
        // !(hi > 0) || !(hi < inf) || !(lo >= 0): atan2's (no NaN reaches here: the offsets are
        // differences of finite values).
        const __mmask8 plain = _mm512_cmp_pd_mask(hi, zero, _CMP_GT_OQ) &
                               _mm512_cmp_pd_mask(hi, inf, _CMP_LT_OQ) &
                               _mm512_cmp_pd_mask(lo, zero, _CMP_GE_OQ);
        const __m512d z = _mm512_div_pd(lo, hi), z2 = _mm512_mul_pd(z, z);
        __m512d p = _mm512_add_pd(a3, _mm512_mul_pd(z2, a4));
        p = _mm512_add_pd(a2, _mm512_mul_pd(z2, p));
        p = _mm512_add_pd(a1, _mm512_mul_pd(z2, p));
        p = _mm512_add_pd(a0, _mm512_mul_pd(z2, p));
        __m512d t = _mm512_mul_pd(z, p);
        t = _mm512_mask_sub_pd(t, _mm512_cmp_pd_mask(ay, ax, _CMP_GT_OQ), halfPi, t);
        t = _mm512_mask_sub_pd(t, _mm512_cmp_pd_mask(dx, zero, _CMP_LT_OQ), pi, t);
        t = _mm512_castsi512_pd(_mm512_mask_xor_epi64(_mm512_castpd_si512(t),
                                                      _mm512_cmp_pd_mask(dy, zero, _CMP_LT_OQ),
                                                      _mm512_castpd_si512(t), signBit));
        const __m512d f = _mm512_mul_pd(_mm512_div_pd(_mm512_add_pd(t, pi), twoPi), sixteen);
        const __m512d nearest =
            _mm512_maskz_roundscale_pd(all, f, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const __m512d off = _mm512_abs_pd(_mm512_sub_pd(f, nearest));
        const __mmask8 clear = plain & _mm512_cmp_pd_mask(off, margin, _CMP_GT_OQ);
        const __m256i side = _mm256_min_epi32(_mm512_maskz_cvttpd_epi32(all, f), last);
        alignas(32) int sides[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(sides), side);
        for (int k = 0; k < 8; ++k)
            out[i + size_t(k)] =
                (clear >> k) & 1
                    ? int8_t(sides[k])
                    : int8_t(sectorOf<16>(double(x[i + size_t(k)]) - cx, double(y[i + size_t(k)]) - cy));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    sixteenthsPlain(x, y, i, n, cx, cy, out);
}
#endif

} // namespace

void sixteenthsOf(const int* x, const int* y, size_t n, double cx, double cy, int8_t* out) {
#if LV_SECTORS_AVX512
    if (detail::haveAvx512Vl()) return sixteenthsAvx512(x, y, n, cx, cy, out);
#endif
    sixteenthsPlain(x, y, 0, n, cx, cy, out);
}

} // namespace lve::stars_detail
