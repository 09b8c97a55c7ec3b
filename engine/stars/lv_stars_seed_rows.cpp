/*
 * Scans one row for local maxima in blocks of eight columns, then hands the leftover columns to
 * the scalar loop, which takes the whole row where AVX2 is not available. Both paths append to the
 * same vector and must apply the same nine comparisons, so a change to one belongs in the other.
 */
#include "lv_stars_seed_rows.h"

#include "lv_engine_parallel.h"

#include <bit>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LV_SEED_ROWS_AVX2 1
#endif

namespace lve::stars_detail {

namespace {

void seedsPlain(const float* up, const float* mid, const float* down, int x, int width, float detect,
                std::vector<int>& seeds) {
    for (; x <= width - 2; ++x) {
        const float v = mid[x];
        // Negated so that a NaN level rejects every pixel, as the ordered compare in seedsAvx2
        // does.
        if (!(v >= detect)) continue;
        // Ties pass: two equal neighbouring maxima both become seeds.
        if (v >= up[x - 1] && v >= up[x] && v >= up[x + 1] && v >= mid[x - 1] && v >= mid[x + 1] &&
            v >= down[x - 1] && v >= down[x] && v >= down[x + 1])
            seeds.push_back(x);
    }
}

#if LV_SEED_ROWS_AVX2
[[gnu::target("avx2")]] inline __m256 atLeast(__m256 v, const float* row) {
    return _mm256_cmp_ps(v, _mm256_loadu_ps(row), _CMP_GE_OQ);
}

// Eight columns at a time while the block's right neighbours lie inside the row; the neighbours
// are compared only in a block that holds a pixel at the level.
[[gnu::target("avx2")]] void seedsAvx2(const float* up, const float* mid, const float* down, int width,
                                       float detect, std::vector<int>& seeds) {
    const __m256 level = _mm256_set1_ps(detect);
    int x = 1;
    // With width 20, blocks start at 1 and 9, leaving columns 17 and 18 to the scalar loop.
    for (; x + 8 <= width - 1; x += 8) {
        const __m256 v = _mm256_loadu_ps(mid + x);
        __m256 keep = _mm256_cmp_ps(v, level, _CMP_GE_OQ);
        if (!_mm256_movemask_ps(keep)) continue;
        keep = _mm256_and_ps(keep, _mm256_and_ps(atLeast(v, up + x - 1), atLeast(v, up + x)));
        keep = _mm256_and_ps(keep, _mm256_and_ps(atLeast(v, up + x + 1), atLeast(v, mid + x - 1)));
        keep = _mm256_and_ps(keep, _mm256_and_ps(atLeast(v, mid + x + 1), atLeast(v, down + x - 1)));
        keep = _mm256_and_ps(keep, _mm256_and_ps(atLeast(v, down + x), atLeast(v, down + x + 1)));
        // Lowest bit first keeps the columns increasing: at x = 9, bits 2 and 5 append 11 and 14.
        for (unsigned bits = unsigned(_mm256_movemask_ps(keep)); bits; bits &= bits - 1)
            seeds.push_back(x + std::countr_zero(bits));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    seedsPlain(up, mid, down, x, width, detect, seeds);
}
#endif

} // namespace

void seedColumns(const float* up, const float* mid, const float* down, int width, float detect,
                 std::vector<int>& seeds) {
#if LV_SEED_ROWS_AVX2
    if (detail::haveAvx2()) return seedsAvx2(up, mid, down, width, detect, seeds);
#endif
    seedsPlain(up, mid, down, 1, width, detect, seeds);
}

} // namespace lve::stars_detail
