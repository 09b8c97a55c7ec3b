// The sum one blurred sample is made of, written the slow, obvious way, for
// tests that rebuild the engine's Gaussian blur sample by sample.
#pragma once

#include "lv_engine_parallel.h"

#include <cmath>

namespace lvtest {

// True when the engine's blur sums with fused multiply-adds on this processor.
inline bool blurFused() {
#if defined(__x86_64__) && defined(__GNUC__)
    return lve::detail::haveAvx2Fma();
#else
    return false;
#endif
}

// One blurred sample of the symmetric kernel w[0 .. 2r] (centre w[r]):
// tap(i) for i = -r .. r gives the source sample at distance i. The pairs at
// the same distance are added first and summed from the outermost inwards,
// the centre last, each step one multiply-add (fused where the engine fuses).
template <class Tap> float blurSum(const Tap& tap, const float* w, int r) {
    const bool fused = blurFused();
    float acc = 0.0f;
    for (int i = r; i >= 0; --i) {
        const float s = i == 0 ? tap(0) : tap(-i) + tap(i);
        acc = fused ? std::fma(s, w[r + i], acc) : acc + s * w[r + i];
    }
    return acc;
}

// The same sample as a plain sum in the order i = -r .. r (the blur before its
// taps were folded); the folded sum stays within a few 1e-7 of it.
template <class Tap> float plainBlurSum(const Tap& tap, const float* w, int r) {
    float acc = 0.0f;
    for (int i = -r; i <= r; ++i) acc += tap(i) * w[r + i];
    return acc;
}

} // namespace lvtest
