#include "lv_dsp_rows_across.h"

#include "lv_engine_parallel.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LV_ROWS_ACROSS_AVX512 1
#endif

namespace lve::detail {

#if LV_ROWS_ACROSS_AVX512

bool haveEightRowsAcross() {
    return haveAvx512Vl();
}

namespace {

#define LV_TARGET gnu::target("avx2,fma,avx512f,avx512vl")

// The 8 x 8 block v[0..8) (v[k] lane j) becomes its transpose (v[j] lane k).
[[LV_TARGET, gnu::always_inline]] inline void transpose8(__m256 v[8]) {
    const __m256 a0 = _mm256_unpacklo_ps(v[0], v[1]), a1 = _mm256_unpackhi_ps(v[0], v[1]);
    const __m256 a2 = _mm256_unpacklo_ps(v[2], v[3]), a3 = _mm256_unpackhi_ps(v[2], v[3]);
    const __m256 a4 = _mm256_unpacklo_ps(v[4], v[5]), a5 = _mm256_unpackhi_ps(v[4], v[5]);
    const __m256 a6 = _mm256_unpacklo_ps(v[6], v[7]), a7 = _mm256_unpackhi_ps(v[6], v[7]);
    const __m256 b0 = _mm256_shuffle_ps(a0, a2, 0x44), b1 = _mm256_shuffle_ps(a0, a2, 0xEE);
    const __m256 b2 = _mm256_shuffle_ps(a1, a3, 0x44), b3 = _mm256_shuffle_ps(a1, a3, 0xEE);
    const __m256 b4 = _mm256_shuffle_ps(a4, a6, 0x44), b5 = _mm256_shuffle_ps(a4, a6, 0xEE);
    const __m256 b6 = _mm256_shuffle_ps(a5, a7, 0x44), b7 = _mm256_shuffle_ps(a5, a7, 0xEE);
    v[0] = _mm256_permute2f128_ps(b0, b4, 0x20);
    v[1] = _mm256_permute2f128_ps(b1, b5, 0x20);
    v[2] = _mm256_permute2f128_ps(b2, b6, 0x20);
    v[3] = _mm256_permute2f128_ps(b3, b7, 0x20);
    v[4] = _mm256_permute2f128_ps(b0, b4, 0x31);
    v[5] = _mm256_permute2f128_ps(b1, b5, 0x31);
    v[6] = _mm256_permute2f128_ps(b2, b6, 0x31);
    v[7] = _mm256_permute2f128_ps(b3, b7, 0x31);
}

// Column `col` of the turned rows.
[[LV_TARGET, gnu::always_inline]] inline __m256 tap(const float* taps, int col) {
    return _mm256_loadu_ps(taps + size_t(col) * 8);
}

// One distance of a block's sums, t steps in (distance r - t). The eight lo columns c - r + t .. + 7
// and the eight hi columns c + r - t .. + 7 sit in lo[] and hi[] in turn, each column in the place of
// the one that went out before it came in: output column j's pair is lo[(P + j) % 8] and
// hi[(Q + j) % 8] with P = t % 8 and Q = -t % 8, known at compile time, so no vector moves from
// place to place as the distance falls.
template <int P, int Q>
[[LV_TARGET, gnu::always_inline]] inline void distanceStep(__m256 (&acc)[8], __m256 (&lo)[8], __m256 (&hi)[8],
                                                           const float* taps, int c, int r, int t, float wi) {
    const __m256 weight = _mm256_set1_ps(wi);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j)
        acc[j] = _mm256_fmadd_ps(_mm256_add_ps(lo[(P + j) & 7], hi[(Q + j) & 7]), weight, acc[j]);
    // The columns of the next distance (inside the turned rows even after the last: c + 7 and c).
    lo[P] = tap(taps, c - r + t + 8);
    hi[(Q + 7) & 7] = tap(taps, c + r - t - 1);
}

// The sums of one block of eight output columns, the first of centre tap column c, into acc.
[[LV_TARGET, gnu::always_inline]] inline void blockSums(__m256 (&acc)[8], const float* taps, int c,
                                                        const float* w, int r) {
    __m256 lo[8], hi[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
        acc[j] = _mm256_setzero_ps();
        lo[j] = tap(taps, c - r + j);
        hi[j] = tap(taps, c + r + j);
    }
    for (int t = 0;;) {
#define LV_DISTANCE(k)                                                                                       \
    if (t == r) break;                                                                                       \
    distanceStep<k, (8 - k) & 7>(acc, lo, hi, taps, c, r, t, w[r - t]);                                      \
    ++t;
        LV_DISTANCE(0)
        LV_DISTANCE(1)
        LV_DISTANCE(2)
        LV_DISTANCE(3)
        LV_DISTANCE(4)
        LV_DISTANCE(5)
        LV_DISTANCE(6)
        LV_DISTANCE(7)
#undef LV_DISTANCE
    }
    const __m256 w0 = _mm256_set1_ps(w[0]);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) acc[j] = _mm256_fmadd_ps(tap(taps, c + j), w0, acc[j]);
}

} // namespace

// The eight rows go across: column k of the taps (the source column x0 - r + k, clamped to the
// image and then to the columns `in` holds) is one vector, lane j row j's sample. A sample's sum
// then takes whole vectors at distances -i and +i, and from distance i to i - 1 the pair vectors of
// output column j are those of columns j + 1 (left) and j - 1 (right) at distance i, so a block of
// eight output columns loads two new vectors per distance, where the row-wise pass loads two per
// output vector (that pass was bound by its loads). The steps per sample are the row-wise pass's.
[[LV_TARGET]] void blurEightRowsAcross(const float* in, size_t inStride, int origin, int columns, int width,
                                       int x0, int x1, float* out, size_t outStride, const float* w, int r,
                                       std::vector<float>& scratch) {
    if (x0 >= x1) return;
    const int ow = x1 - x0, blocks = (ow + 7) / 8, span = 8 * blocks + 2 * r;
    scratch.resize(size_t(span) * 8 + 64);
    float* const taps = scratch.data();
    const int first = x0 - r, lastIn = origin + columns - 1, last = std::min(width - 1, lastIn);
    auto columnOf = [&](int k) { return std::clamp(std::clamp(first + k, 0, width - 1), origin, last); };
    int k = 0;
    while (k < span) {
        // Eight columns that need no clamping go through one transposed block.
        if (first + k >= 0 && first + k + 8 <= last + 1 && first + k >= origin && k + 8 <= span) {
            const float* at = in + (first + k - origin);
            __m256 v[8];
            for (int j = 0; j < 8; ++j) v[j] = _mm256_loadu_ps(at + size_t(j) * inStride);
            transpose8(v);
            for (int q = 0; q < 8; ++q) _mm256_storeu_ps(taps + size_t(k + q) * 8, v[q]);
            k += 8;
            continue;
        }
        const float* at = in + (columnOf(k) - origin);
        for (int j = 0; j < 8; ++j) taps[size_t(k) * 8 + size_t(j)] = at[size_t(j) * inStride];
        ++k;
    }
    for (int b = 0; b < blocks; ++b) {
        const int c = 8 * b + r; // the centre tap column of the block's first output column
        __m256 acc[8];
        blockSums(acc, taps, c, w, r);
        transpose8(acc);
        const int x = 8 * b, n = std::min(8, ow - x);
        if (n == 8) {
            for (int j = 0; j < 8; ++j) _mm256_storeu_ps(out + size_t(j) * outStride + size_t(x), acc[j]);
        } else {
            float lanes[8];
            for (int j = 0; j < 8; ++j) {
                _mm256_storeu_ps(lanes, acc[j]);
                std::memcpy(out + size_t(j) * outStride + size_t(x), lanes, sizeof(float) * size_t(n));
            }
        }
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
}

#undef LV_TARGET

#else

bool haveEightRowsAcross() {
    return false;
}

void blurEightRowsAcross(const float*, size_t, int, int, int, int, int, float*, size_t, const float*, int,
                         std::vector<float>&) {}

#endif

} // namespace lve::detail
