// Internal: the single-precision sRGB decoding the lightness reads, one value at a time and over runs.
#pragma once

#include <cmath>
#include <cstddef>

namespace lve::detail {

// Single-precision sRGB decoding of one colour value.
inline float linearise(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// True when lineariseRun takes its vector way on this processor.
bool lineariseRunIsVector();

// out[i] = linearise(v[i]) for i in [0, n), bit for bit (out may be v). Why: the library's power,
// one value at a time, was the costliest step of a lightness (a threshold change decodes some
// 22 million new values). Where the processor has AVX2 and FMA the power is guessed sixteen values
// at a time (lv_power_guess.h) and the library's power is taken only where the guess, within its
// error and the library's own, could round to another float.
void lineariseRun(const float* v, float* out, size_t n);

} // namespace lve::detail
