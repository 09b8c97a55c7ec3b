// Internal: a fast guess of t^e on vectors of four doubles, for x86 processors with AVX2 and FMA (and
// of eight, with AVX-512).
//
// Why: passes that raise every sample of a 24-megapixel picture to a power (a gamma) spent most of
// their time in the library's power, one sample at a time. The guess runs on four samples at once
// and its error is bounded, so a caller can check each guess against the rounding of its
// result and take the library's power only where the guess could round otherwise: the results keep
// every bit. Callers must check detail::haveAvx2Fma() before calling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "lv_four_doubles.h"

namespace lve::detail {

[[gnu::target("avx2,fma"), gnu::always_inline]] inline D4 absOf(D4 x) {
    constexpr uint64_t kMagnitude = ~(uint64_t(1) << 63);
    return (D4)((U4)x & U4{kMagnitude, kMagnitude, kMagnitude, kMagnitude});
}

[[gnu::target("avx2,fma,avx512f,avx512vl"), gnu::always_inline]] inline D8 absOf(D8 x) {
    constexpr uint64_t kMagnitude = ~(uint64_t(1) << 63);
    return (D8)((U8)x & kMagnitude);
}

// The integer vectors of the lanes of a vector of doubles.
template <class D> struct GuessLanes;
template <> struct GuessLanes<D4> {
    using I = I4;
    using U = U4;
};
template <> struct GuessLanes<D8> {
    using I = I8;
    using U = U8;
};

// t^e for each t in [2^-1000, 1) and e > 0, with a relative error below powerGuessError(L, e), where
// L = e log2 t is handed back (the guess holds for L above -1000). From t = m 2^k with m in
// [sqrt(1/2), sqrt(2)), ln m as a series in z = (m - 1) / (m + 1) up to z^13, and
// 2^L = 2^n e^y with y = (L - n) ln 2, |y| <= ln 2 / 2, by Taylor's series up to y^10.
//
// The error: rounding in the arithmetic stays below (|L| + 6) x 2^-50 of the power. The series cut
// after z^13 leaves at most 2 |z|^15 / 15 / (1 - z^2) < 2^-41 in ln m (|z| < 0.1716), which e turns
// into e x 2^-41 of the power; the one cut after y^10 leaves below 2^-41 of it. Short series leave
// more samples to the caller's exact way, but only those within about 2^-37 of a rounding boundary.
// K vectors are guessed together: each is a long chain of dependent multiply-adds, and K independent
// chains let the processor overlap them instead of waiting on each step's latency. D is D4, or D8 in
// functions with the avx512f target: each lane takes the same steps either way.
template <int K, class D = D4>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline void powerGuess(const D (&t)[K], double e, D (&L)[K],
                                                                       D (&P)[K]) {
    using I = typename GuessLanes<D>::I;
    using U = typename GuessLanes<D>::U;
    static constexpr double kLog[] = {2.0 / 11, 2.0 / 9, 2.0 / 7, 2.0 / 5, 2.0 / 3, 2.0};
    static constexpr double kExp[] = {1.0 / 362880.0, 1.0 / 40320.0, 1.0 / 5040.0, 1.0 / 720.0, 1.0 / 120.0,
                                      1.0 / 24.0,     1.0 / 6.0,     0.5,          1.0,         1.0};
    D z[K], w[K], s[K], kd[K];
#pragma GCC unroll 8
    for (int j = 0; j < K; ++j) {
        const U ix = (U)t[j];
        const U tmp = ix - 0x3fe6a09e667f3bcdULL; // sqrt(1/2)'s bits
        const I k = (I)tmp >> 52;
        const D m = (D)(ix - (tmp & (uint64_t(0xfff) << 52)));
        z[j] = (m - 1.0) / (m + 1.0);
        w[j] = z[j] * z[j];
        s[j] = D{} + 2.0 / 13;
        // k (in -1100 .. 0) as a double, exactly, from its bits.
        kd[j] = (D)((U)(k + 2048) | 0x4330000000000000ULL) - (0x1p52 + 2048.0);
    }
#pragma GCC unroll 16
    for (const double c : kLog)
#pragma GCC unroll 8
        for (int j = 0; j < K; ++j) s[j] = s[j] * w[j] + c;
    D shifted[K], y[K], p[K];
#pragma GCC unroll 8
    for (int j = 0; j < K; ++j) {
        L[j] = e * (kd[j] + z[j] * s[j] * 1.4426950408889634);
        shifted[j] = L[j] + 0x1.8p52;
        const D n = shifted[j] - 0x1.8p52;
        y[j] = (L[j] - n) * 0.6931471805599453;
        p[j] = D{} + 1.0 / 3628800.0;
    }
#pragma GCC unroll 16
    for (const double c : kExp)
#pragma GCC unroll 8
        for (int j = 0; j < K; ++j) p[j] = p[j] * y[j] + c;
#pragma GCC unroll 8
    for (int j = 0; j < K; ++j) {
        const D scale = (D)(((U)shifted[j] - 0x4338000000000000ULL + 1023) << 52);
        P[j] = p[j] * scale;
    }
}

// The guesses for 4 K samples s[0 .. 4 K): t = (s - offset) x scale raised to e. x gets the samples,
// L and P what powerGuess gives for each t, and sure is set where the guess holds (t in
// [2^-1000, 1) and L above -1000); elsewhere the caller takes the library's power.
template <int K>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline void
powerGuessOf(const float* s, double offset, double scale, double e, F4 (&x)[K], D4 (&L)[K], D4 (&P)[K],
             I4 (&sure)[K]) {
    D4 t[K];
    __builtin_memcpy(x, s, sizeof x);
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) {
        const D4 tk = (__builtin_convertvector(x[k], D4) - offset) * scale;
        sure[k] = (tk >= 0x1p-1000) & (tk < 1.0);
        t[k] = sure[k] ? tk : D4{} + 0.5;
    }
    powerGuess<K>(t, e, L, P);
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) sure[k] &= L[k] > -1000.0;
}

// The bound on powerGuess's relative error for the L it handed back and the exponent e.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline D4 powerGuessError(D4 L, double e) {
    return (absOf(L) + 6.0) * 0x1p-50 + (e + 1.0) * 0x1p-40; // the cuts' share taken twice, to be safe
}

[[gnu::target("avx2,fma,avx512f,avx512vl"), gnu::always_inline]] inline D8 powerGuessError(D8 L, double e) {
    return (absOf(L) + 6.0) * 0x1p-50 + (e + 1.0) * 0x1p-40;
}

// d[i] for i in [b, e) from s[i] (d may be s): the power guess of (s - offset) x scale to e, sixteen
// samples at a time. For each vector of four guesses rule.bounds(P, L, low, high) gives the two floats the
// exact result lies between; where they agree that float is the result, elsewhere rule.exact(s[i]) (the
// library's way) is. Rule's bounds must carry the same target attribute.
template <class Rule>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline void
checkedPowerRun(const float* s, float* d, size_t b, size_t e, double offset, double scale, double ex,
                const Rule& rule) {
    constexpr int K = 4; // vectors guessed together
    size_t i = b;
    for (; i + 4 * K <= e; i += 4 * K) {
        F4 x[K];
        D4 L[K], P[K];
        I4 sure[K];
        powerGuessOf<K>(s + i, offset, scale, ex, x, L, P, sure);
#pragma GCC unroll 4
        for (int k = 0; k < K; ++k) {
            F4 low, high;
            rule.bounds(P[k], L[k], low, high);
            const I4 ok = sure[k] & (__builtin_convertvector(low, D4) == __builtin_convertvector(high, D4));
            if (_mm256_movemask_pd(__m256d(ok)) == 0xf) {
                std::memcpy(d + i + size_t(4 * k), &low, sizeof low);
                continue;
            }
            for (int j = 0; j < 4; ++j) d[i + size_t(4 * k + j)] = ok[j] ? low[j] : rule.exact(x[k][j]);
        }
    }
    for (; i < e; ++i) d[i] = rule.exact(s[i]);
}

// Eight guesses stored at d, then the few lanes the check left out (not in `ok`) put right by exact(x[j]),
// the library's way.
template <class Exact>
[[gnu::target("avx2,fma,avx512f,avx512vl"), gnu::always_inline]] inline void
storeCheckedEight(float* d, __m256 low, __mmask8 ok, const float* x, const Exact& exact) {
    _mm256_storeu_ps(d, low);
    for (unsigned left = ~unsigned(ok) & 0xffu; left != 0; left &= left - 1) {
        const int j = __builtin_ctz(left);
        d[j] = exact(x[j]);
    }
}

// A checked guess of 8 K powers from s into d (d may be s: all are read first), eight lanes a vector.
// start(x, t, sure) gives for eight samples x the t each is raised from and where the guess may be
// taken (t must be in [2^-1000, 1) there, and is anything in that range elsewhere); rule.boundsWide(P, L,
// low, high) gives the two floats the exact result lies between, and rule.exact(v) the library's way.
// Both must carry this target attribute. Where the guess may be taken, its L is above -1000 and the
// bounds agree, their float is stored; everywhere else the library's.
template <int K, class Start, class Rule>
[[gnu::target("avx2,fma,avx512f,avx512vl"), gnu::always_inline]] inline void
checkedGuessEights(const float* s, float* d, double ex, const Start& start, const Rule& rule) {
    float x[8 * K];
    D8 t[K], L[K], P[K];
    __mmask8 sure[K];
    std::memcpy(x, s, sizeof x);
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k) start(_mm256_loadu_ps(x + 8 * k), t[k], sure[k]);
    powerGuess<K>(t, ex, L, P);
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k) {
        sure[k] &= _mm512_cmp_pd_mask(__m512d(L[k]), _mm512_set1_pd(-1000.0), _CMP_GT_OQ);
        __m256 low, high;
        rule.boundsWide(P[k], L[k], low, high);
        const __mmask8 ok = sure[k] & _mm256_cmp_ps_mask(low, high, _CMP_EQ_OQ);
        storeCheckedEight(d + 8 * k, low, ok, x + 8 * k, [&rule](float v) { return rule.exact(v); });
    }
}

// checkedPowerRun's start for eight lanes: t = (s - offset) x scale, each lane as the four-lane form has
// it, the guess taken for t in [2^-1000, 1).
struct OffsetScaleStart {
    double offset, scale;
    [[gnu::target("avx2,fma,avx512f,avx512vl"), gnu::always_inline]] void operator()(__m256 x, D8& t,
                                                                                     __mmask8& sure) const {
        // The masked forms of the conversions: every lane, without the unmasked forms' undefined source.
        const D8 tk = (D8(_mm512_maskz_cvtps_pd(0xff, x)) - offset) * scale;
        sure = _mm512_cmp_pd_mask(__m512d(tk), _mm512_set1_pd(0x1p-1000), _CMP_GE_OQ) &
               _mm512_cmp_pd_mask(__m512d(tk), _mm512_set1_pd(1.0), _CMP_LT_OQ);
        t = D8(_mm512_mask_blend_pd(sure, _mm512_set1_pd(0.5), __m512d(tk)));
    }
};

// checkedPowerRun with vectors of eight doubles, for processors with AVX-512 (haveAvx512Vl()) as well:
// half the vector steps, the 64-bit shifts native rather than built from 32-bit ones, and no vectors
// spilled to the stack. Each lane does what a lane of the four-lane form does and is checked the same
// way, so the same floats; the last samples of a run are taken the library's way. Rule also gives
// boundsWide (see checkedGuessEights).
template <class Rule>
[[gnu::target("avx2,fma,avx512f,avx512vl"), gnu::always_inline]] inline void
checkedPowerRunWide(const float* s, float* d, size_t b, size_t e, double offset, double scale, double ex,
                    const Rule& rule) {
    size_t i = b;
    const OffsetScaleStart start{offset, scale};
    for (; i + 32 <= e; i += 32) checkedGuessEights<4>(s + i, d + i, ex, start, rule);
    for (; i + 8 <= e; i += 8) checkedGuessEights<1>(s + i, d + i, ex, start, rule);
    for (; i < e; ++i) d[i] = rule.exact(s[i]);
}

} // namespace lve::detail
