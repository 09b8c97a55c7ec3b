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

void absolutePlain(float* row, size_t x, size_t n) {
    for (; x < n; ++x) row[x] = std::fabs(row[x]);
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
    sums.resize((size_t(h) + 1) * across);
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

void absoluteRow(float* row, size_t n) {
#if LV_SPRITE_ROWS_AVX2
    if (detail::haveAvx2()) return absoluteAvx2(row, n);
#endif
    absolutePlain(row, 0, n);
}

} // namespace lve::stars_detail
