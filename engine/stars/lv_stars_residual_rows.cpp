#include "lv_stars_residual_rows.h"

#include "lv_engine_parallel.h"

#include <algorithm>
#include <cstdint>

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

// The three planes' steps for the samples [x, n) of a row, one sample at a time.
void threePlain(const float* s, const float* b, size_t plane, float* r, float* bright, size_t x, size_t n) {
    for (int p = 0; p < 3; ++p)
        stepPlain(p == 0, s + size_t(p) * plane, b + size_t(p) * plane, r, bright, x, n);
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

#if LV_RESIDUAL_ROWS_AVX2
// All three planes of a row at once, eight samples at a time: the very steps of stepAvx2 plane after
// plane, the residual and brightest samples held in registers from one plane to the next and written
// once. Those planes are read again only after the whole image is made (far more than the processor's
// caches hold): written past the caches (streaming stores), their lines are not first read from
// memory for the writes, a third of the pass's traffic.
[[gnu::target("avx2")]] void threeAvx2(const float* s, const float* b, size_t plane, float* r, float* bright,
                                       size_t n) {
    const __m256 zero = _mm256_setzero_ps();
    size_t x = 0;
    // Up to the first sample whose residual lies on a 32-byte boundary, one at a time.
    while (x < n && (reinterpret_cast<uintptr_t>(r + x) & 31) != 0) {
        threePlain(s, b, plane, r, bright, x, x + 1);
        ++x;
    }
    const bool brightAligned = (reinterpret_cast<uintptr_t>(bright + x) & 31) == 0;
    for (; x + 8 <= n; x += 8) {
        const __m256 s0 = _mm256_loadu_ps(s + x), s1 = _mm256_loadu_ps(s + plane + x),
                     s2 = _mm256_loadu_ps(s + 2 * plane + x);
        __m256 res = _mm256_max_ps(_mm256_sub_ps(s0, _mm256_loadu_ps(b + x)), zero);
        res = _mm256_max_ps(_mm256_sub_ps(s1, _mm256_loadu_ps(b + plane + x)), res);
        res = _mm256_max_ps(_mm256_sub_ps(s2, _mm256_loadu_ps(b + 2 * plane + x)), res);
        const __m256 top = _mm256_max_ps(s2, _mm256_max_ps(s1, s0));
        _mm256_stream_ps(r + x, res);
        if (brightAligned)
            _mm256_stream_ps(bright + x, top);
        else
            _mm256_storeu_ps(bright + x, top);
    }
    // The streamed samples are in memory before any other thread is told the rows are done.
    _mm_sfence();
    _mm256_zeroupper(); // see lv_engine_parallel.h
    threePlain(s, b, plane, r, bright, x, n);
}
#endif

} // namespace

void residualRow(const float* s, const float* b, size_t plane, int planes, float* r, float* bright,
                 size_t n) {
#if LV_RESIDUAL_ROWS_AVX2
    if (planes == 3 && r && bright && detail::haveAvx2()) return threeAvx2(s, b, plane, r, bright, n);
#endif
    for (int p = 0; p < planes; ++p)
        residualStep(p == 0, s + size_t(p) * plane, b + size_t(p) * plane, r, bright, n);
}

void residualStep(bool first, const float* s, const float* b, float* r, float* bright, size_t n) {
#if LV_RESIDUAL_ROWS_AVX2
    if (detail::haveAvx2()) return stepAvx2(first, s, b, r, bright, n);
#endif
    stepPlain(first, s, b, r, bright, 0, n);
}

} // namespace lve::stars_detail
