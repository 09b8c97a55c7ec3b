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

void boxMeanRows(float* values, int w, int h, int r, std::vector<double>& sums) {
    if (w < 1 || h < 1) return;
    sums.resize(size_t(w) + 1);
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

void absoluteRow(float* row, size_t n) {
#if LV_SPRITE_ROWS_AVX2
    if (detail::haveAvx2()) return absoluteAvx2(row, n);
#endif
    absolutePlain(row, 0, n);
}

} // namespace lve::stars_detail
