#include "lv_stars_residual_rows.h"

#include "lv_engine_parallel.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LV_RESIDUAL_ROWS_AVX2 1
#endif

namespace lve::stars_detail {

namespace {

void stepPlain(bool first, const float* s, const float* b, float* r, float* bright, size_t x, size_t n) {
    if (r) {
        if (first)
            for (size_t i = x; i < n; ++i) r[i] = std::max(0.0f, s[i] - b[i]);
        else
            for (size_t i = x; i < n; ++i) {
                const float d = s[i] - b[i];
                if (d > r[i]) r[i] = d;
            }
    }
    if (bright) {
        if (first)
            std::copy(s + x, s + n, bright + x);
        else
            for (size_t i = x; i < n; ++i) bright[i] = std::max(bright[i], s[i]);
    }
}

#if LV_RESIDUAL_ROWS_AVX2
// Eight at a time. _mm256_max_ps(a, b) is a > b ? a : b, as std::max(b, a) and the plain loop's
// test are (a NaN difference leaves the residual as it was, a first one gives 0).
[[gnu::target("avx2")]] void stepAvx2(bool first, const float* s, const float* b, float* r, float* bright,
                                      size_t n) {
    const __m256 zero = _mm256_setzero_ps();
    size_t x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256 v = _mm256_loadu_ps(s + x);
        if (r) {
            const __m256 d = _mm256_sub_ps(v, _mm256_loadu_ps(b + x));
            _mm256_storeu_ps(r + x, _mm256_max_ps(d, first ? zero : _mm256_loadu_ps(r + x)));
        }
        if (bright) _mm256_storeu_ps(bright + x, first ? v : _mm256_max_ps(v, _mm256_loadu_ps(bright + x)));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    stepPlain(first, s, b, r, bright, x, n);
}
#endif

} // namespace

void residualStep(bool first, const float* s, const float* b, float* r, float* bright, size_t n) {
#if LV_RESIDUAL_ROWS_AVX2
    if (detail::haveAvx2()) return stepAvx2(first, s, b, r, bright, n);
#endif
    stepPlain(first, s, b, r, bright, 0, n);
}

} // namespace lve::stars_detail
