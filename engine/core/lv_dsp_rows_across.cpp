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

// The full-mask forms of the 512-bit steps that GCC's plain forms build from an undefined vector
// (which its -Wmaybe-uninitialized reports): the same instructions.
[[LV_TARGET, gnu::always_inline]] inline __m512 unpackLow(__m512 a, __m512 b) {
    return _mm512_maskz_unpacklo_ps(0xFFFF, a, b);
}
[[LV_TARGET, gnu::always_inline]] inline __m512 unpackHigh(__m512 a, __m512 b) {
    return _mm512_maskz_unpackhi_ps(0xFFFF, a, b);
}

// The 8 x 8 blocks of both halves of v[0..8) (v[k] lane j and lane 8 + j) become their transposes
// (v[j] lane k and lane 8 + k): transpose8's steps, the last one on each half.
[[LV_TARGET, gnu::always_inline]] inline void transpose8Twice(__m512 v[8]) {
    const __m512 a0 = unpackLow(v[0], v[1]), a1 = unpackHigh(v[0], v[1]);
    const __m512 a2 = unpackLow(v[2], v[3]), a3 = unpackHigh(v[2], v[3]);
    const __m512 a4 = unpackLow(v[4], v[5]), a5 = unpackHigh(v[4], v[5]);
    const __m512 a6 = unpackLow(v[6], v[7]), a7 = unpackHigh(v[6], v[7]);
    const __m512 b0 = _mm512_shuffle_ps(a0, a2, 0x44), b1 = _mm512_shuffle_ps(a0, a2, 0xEE);
    const __m512 b2 = _mm512_shuffle_ps(a1, a3, 0x44), b3 = _mm512_shuffle_ps(a1, a3, 0xEE);
    const __m512 b4 = _mm512_shuffle_ps(a4, a6, 0x44), b5 = _mm512_shuffle_ps(a4, a6, 0xEE);
    const __m512 b6 = _mm512_shuffle_ps(a5, a7, 0x44), b7 = _mm512_shuffle_ps(a5, a7, 0xEE);
    // The low quarters of each half of the first and second, then their high quarters.
    const __m512i low = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
    const __m512i high = _mm512_setr_epi32(4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
    v[0] = _mm512_permutex2var_ps(b0, low, b4);
    v[1] = _mm512_permutex2var_ps(b1, low, b5);
    v[2] = _mm512_permutex2var_ps(b2, low, b6);
    v[3] = _mm512_permutex2var_ps(b3, low, b7);
    v[4] = _mm512_permutex2var_ps(b0, high, b4);
    v[5] = _mm512_permutex2var_ps(b1, high, b5);
    v[6] = _mm512_permutex2var_ps(b2, high, b6);
    v[7] = _mm512_permutex2var_ps(b3, high, b7);
}

// The vector steps of one plane's eight rows (Lanes = 8) or of two planes' (Lanes = 16: the first
// plane's rows in the low half, the second's in the high half).
template <int Lanes> struct Across;
template <> struct Across<8> {
    using V = __m256;
    [[LV_TARGET, gnu::always_inline]] static V load(const float* p) { return _mm256_loadu_ps(p); }
    [[LV_TARGET, gnu::always_inline]] static V zero() { return _mm256_setzero_ps(); }
    [[LV_TARGET, gnu::always_inline]] static V set1(float v) { return _mm256_set1_ps(v); }
    [[LV_TARGET, gnu::always_inline]] static V add(V a, V b) { return _mm256_add_ps(a, b); }
    [[LV_TARGET, gnu::always_inline]] static V fmadd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
};
template <> struct Across<16> {
    using V = __m512;
    [[LV_TARGET, gnu::always_inline]] static V load(const float* p) { return _mm512_loadu_ps(p); }
    [[LV_TARGET, gnu::always_inline]] static V zero() { return _mm512_setzero_ps(); }
    [[LV_TARGET, gnu::always_inline]] static V set1(float v) { return _mm512_set1_ps(v); }
    [[LV_TARGET, gnu::always_inline]] static V add(V a, V b) { return _mm512_add_ps(a, b); }
    [[LV_TARGET, gnu::always_inline]] static V fmadd(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
};

// One distance of a block's sums, t steps in (distance r - t). The eight lo columns c - r + t .. + 7
// and the eight hi columns c + r - t .. + 7 sit in lo[] and hi[] in turn, each column in the place of
// the one that went out before it came in: output column j's pair is lo[(P + j) % 8] and
// hi[(Q + j) % 8] with P = t % 8 and Q = -t % 8, known at compile time, so no vector moves from
// place to place as the distance falls. Column `col` of the turned rows is at taps + col x Lanes.
template <int Lanes, int P, int Q, class V = typename Across<Lanes>::V>
[[LV_TARGET, gnu::always_inline]] inline void distanceStep(V (&acc)[8], V (&lo)[8], V (&hi)[8],
                                                           const float* taps, int c, int r, int t, float wi) {
    using A = Across<Lanes>;
    const V weight = A::set1(wi);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) acc[j] = A::fmadd(A::add(lo[(P + j) & 7], hi[(Q + j) & 7]), weight, acc[j]);
    // The columns of the next distance (inside the turned rows even after the last: c + 7 and c).
    lo[P] = A::load(taps + size_t(c - r + t + 8) * Lanes);
    hi[(Q + 7) & 7] = A::load(taps + size_t(c + r - t - 1) * Lanes);
}

// The sums of one block of eight output columns, the first of centre tap column c, into acc.
template <int Lanes, class V = typename Across<Lanes>::V>
[[LV_TARGET, gnu::always_inline]] inline void blockSums(V (&acc)[8], const float* taps, int c, const float* w,
                                                        int r) {
    using A = Across<Lanes>;
    V lo[8], hi[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
        acc[j] = A::zero();
        lo[j] = A::load(taps + size_t(c - r + j) * Lanes);
        hi[j] = A::load(taps + size_t(c + r + j) * Lanes);
    }
    for (int t = 0;;) {
#define LV_DISTANCE(k)                                                                                       \
    if (t == r) break;                                                                                       \
    distanceStep<Lanes, k, (8 - k) & 7>(acc, lo, hi, taps, c, r, t, w[r - t]);                               \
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
    const V w0 = A::set1(w[0]);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) acc[j] = A::fmadd(A::load(taps + size_t(c + j) * Lanes), w0, acc[j]);
}

// Eight output samples of row j (n of them at the end of the rows) to out.
[[LV_TARGET, gnu::always_inline]] inline void storeRow(float* out, __m256 v, int n) {
    if (n == 8) {
        _mm256_storeu_ps(out, v);
        return;
    }
    float lanes[8];
    _mm256_storeu_ps(lanes, v);
    std::memcpy(out, lanes, sizeof(float) * size_t(n));
}

// blurEightRowsAcross of `planes` planes (1 or 2) of the same columns at once, plane p's rows from
// in[p] and to out[p]: with two, every vector holds both planes' rows, each lane doing the very
// steps of the one-plane form (so the same bits) at half the instructions per sample.
template <int Planes>
[[LV_TARGET, gnu::always_inline]] inline void
rowsAcross(const float* const* in, size_t inStride, int origin, int columns, int width, int x0, int x1,
           float* const* out, size_t outStride, const float* w, int r, std::vector<float>& scratch) {
    constexpr int Lanes = 8 * Planes;
    using V = typename Across<Lanes>::V;
    if (x0 >= x1) return;
    const int ow = x1 - x0, blocks = (ow + 7) / 8, span = 8 * blocks + 2 * r;
    scratch.resize(size_t(span) * Lanes + 64);
    float* const taps = scratch.data();
    const int first = x0 - r, lastIn = origin + columns - 1, last = std::min(width - 1, lastIn);
    auto columnOf = [&](int k) { return std::clamp(std::clamp(first + k, 0, width - 1), origin, last); };
    int k = 0;
    while (k < span) {
        // Eight columns that need no clamping go through one transposed block.
        if (first + k >= 0 && first + k + 8 <= last + 1 && first + k >= origin && k + 8 <= span) {
            const size_t at = size_t(first + k - origin);
            if constexpr (Planes == 1) {
                __m256 v[8];
                for (int j = 0; j < 8; ++j) v[j] = _mm256_loadu_ps(in[0] + at + size_t(j) * inStride);
                transpose8(v);
                for (int q = 0; q < 8; ++q) _mm256_storeu_ps(taps + size_t(k + q) * Lanes, v[q]);
            } else {
                __m512 v[8];
                for (int j = 0; j < 8; ++j) {
                    const size_t row = at + size_t(j) * inStride;
                    const __m512d low =
                        _mm512_castps_pd(_mm512_castps256_ps512(_mm256_loadu_ps(in[0] + row)));
                    v[j] = _mm512_castpd_ps(_mm512_maskz_insertf64x4(
                        0xFF, low, _mm256_castps_pd(_mm256_loadu_ps(in[1] + row)), 1));
                }
                transpose8Twice(v);
                for (int q = 0; q < 8; ++q) _mm512_storeu_ps(taps + size_t(k + q) * Lanes, v[q]);
            }
            k += 8;
            continue;
        }
        const size_t at = size_t(columnOf(k) - origin);
        for (int p = 0; p < Planes; ++p)
            for (int j = 0; j < 8; ++j)
                taps[size_t(k) * Lanes + size_t(8 * p + j)] = in[p][at + size_t(j) * inStride];
        ++k;
    }
    for (int b = 0; b < blocks; ++b) {
        const int c = 8 * b + r; // the centre tap column of the block's first output column
        V acc[8];
        blockSums<Lanes>(acc, taps, c, w, r);
        const int x = 8 * b, n = std::min(8, ow - x);
        if constexpr (Planes == 1) {
            transpose8(acc);
            for (int j = 0; j < 8; ++j) storeRow(out[0] + size_t(j) * outStride + size_t(x), acc[j], n);
        } else {
            transpose8Twice(acc);
            for (int j = 0; j < 8; ++j) {
                storeRow(out[0] + size_t(j) * outStride + size_t(x),
                         _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(acc[j]), 0)), n);
                storeRow(out[1] + size_t(j) * outStride + size_t(x),
                         _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(acc[j]), 1)), n);
            }
        }
    }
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
    rowsAcross<1>(&in, inStride, origin, columns, width, x0, x1, &out, outStride, w, r, scratch);
    _mm256_zeroupper(); // see lv_engine_parallel.h
}

// The one-plane form bound by its adds and multiply-adds once its loads were few (the processor
// runs as many 512-bit ones as 256-bit ones a cycle): two planes in the halves of 512-bit vectors.
[[LV_TARGET]] void blurEightRowsOfTwoAcross(const float* in0, const float* in1, size_t inStride, int origin,
                                            int columns, int width, int x0, int x1, float* out0, float* out1,
                                            size_t outStride, const float* w, int r,
                                            std::vector<float>& scratch) {
    const float* const in[2] = {in0, in1};
    float* const out[2] = {out0, out1};
    rowsAcross<2>(in, inStride, origin, columns, width, x0, x1, out, outStride, w, r, scratch);
    _mm256_zeroupper(); // see lv_engine_parallel.h
}

#undef LV_TARGET

#else

bool haveEightRowsAcross() {
    return false;
}

void blurEightRowsAcross(const float*, size_t, int, int, int, int, int, float*, size_t, const float*, int,
                         std::vector<float>&) {}
void blurEightRowsOfTwoAcross(const float*, const float*, size_t, int, int, int, int, int, float*, float*,
                              size_t, const float*, int, std::vector<float>&) {}

#endif

} // namespace lve::detail
