// Internal: a fast guess of t^e on vectors of four doubles, for x86 processors with AVX2 and FMA.
//
// Why: passes that raise every sample of a 24-megapixel picture to a power (a gamma) spent most of
// their time in the library's power, one sample at a time. The guess runs on four samples at once
// and its error is bounded, so a caller can check each guess against the rounding of its
// result and take the library's power only where the guess could round otherwise: the results keep
// every bit. Callers must check detail::haveAvx2Fma() before calling.
#pragma once

#include <cstdint>

namespace lve::detail {

typedef double D4 __attribute__((vector_size(32)));
typedef int64_t I4 __attribute__((vector_size(32)));
typedef uint64_t U4 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));

[[gnu::target("avx2,fma"), gnu::always_inline]] inline D4 absOf(D4 x) {
    constexpr uint64_t kMagnitude = ~(uint64_t(1) << 63);
    return (D4)((U4)x & U4{kMagnitude, kMagnitude, kMagnitude, kMagnitude});
}

// t^e for each t in [2^-1000, 1) and e > 0, with a relative error below (|L| + 6) x 2^-50, where
// L = e log2 t is handed back (the guess holds for L above -1000). From t = m 2^k with m in
// [sqrt(1/2), sqrt(2)), ln m as a series in z = (m - 1) / (m + 1), and 2^L = 2^n e^((L - n) ln 2).
[[gnu::target("avx2,fma"), gnu::always_inline]] inline D4 powerGuess(D4 t, double e, D4& L) {
    const U4 ix = (U4)t;
    const U4 tmp = ix - 0x3fe6a09e667f3bcdULL; // sqrt(1/2)'s bits
    const I4 k = (I4)tmp >> 52;
    const D4 m = (D4)(ix - (tmp & (uint64_t(0xfff) << 52)));
    const D4 z = (m - 1.0) / (m + 1.0);
    const D4 w = z * z;
    D4 s = D4{} + 2.0 / 21;
    for (const double c :
         {2.0 / 19, 2.0 / 17, 2.0 / 15, 2.0 / 13, 2.0 / 11, 2.0 / 9, 2.0 / 7, 2.0 / 5, 2.0 / 3, 2.0})
        s = s * w + c;
    // k (in -1100 .. 0) as a double, exactly, from its bits.
    const D4 kd = (D4)((U4)(k + 2048) | 0x4330000000000000ULL) - (0x1p52 + 2048.0);
    L = e * (kd + z * s * 1.4426950408889634);
    const D4 shifted = L + 0x1.8p52;
    const D4 n = shifted - 0x1.8p52;
    const D4 y = (L - n) * 0.6931471805599453;
    D4 p = D4{} + 1.0 / 87178291200.0;
    for (const double c :
         {1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0, 1.0 / 362880.0,
          1.0 / 40320.0, 1.0 / 5040.0, 1.0 / 720.0, 1.0 / 120.0, 1.0 / 24.0, 1.0 / 6.0, 0.5, 1.0, 1.0})
        p = p * y + c;
    const D4 scale = (D4)(((U4)shifted - 0x4338000000000000ULL + 1023) << 52);
    return p * scale;
}

} // namespace lve::detail
