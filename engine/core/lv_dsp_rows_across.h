// The horizontal pass of the Gaussian blur over eight rows at once, the rows turned across so that
// the pass loads each tap once per block of output columns (for the blur of windows, see
// WindowBlur in lv_dsp_internal.h). Not part of the engine's interface.
#pragma once

#include <cstddef>
#include <vector>

namespace lve::detail {

// True when the processor runs blurEightRowsAcross (AVX-512VL with AVX2 and FMA).
bool haveEightRowsAcross();

// The horizontal pass of the columns [x0, x1) of eight rows of a plane `width` wide: row j's
// samples come from in + j x inStride, which holds its columns [origin, origin + columns) (column c
// at [c - origin]), at least those the samples read, clamp(x0 - r) .. clamp(x1 - 1 + r) with the
// plane's ends repeated; row j's column x goes to out[j x outStride + x - x0]. `w` points at the
// kernel's centre weight (w[i] the weight of distance i). Each sample is the fused build's
// horizontal sample bit for bit: acc = sum over i = r .. 1 of (s(-i) + s(+i)) x w(i), then
// + s(0) x w(0), one fused multiply-add each. `scratch` holds the turned rows (it only grows).
// Only where haveEightRowsAcross().
void blurEightRowsAcross(const float* in, size_t inStride, int origin, int columns, int width, int x0, int x1,
                         float* out, size_t outStride, const float* w, int r, std::vector<float>& scratch);

// blurEightRowsAcross of two planes of the same columns at once (in0 to out0, in1 to out1, with
// the same strides), every sample with the same bits. Only where haveEightRowsAcross().
void blurEightRowsOfTwoAcross(const float* in0, const float* in1, size_t inStride, int origin, int columns,
                              int width, int x0, int x1, float* out0, float* out1, size_t outStride,
                              const float* w, int r, std::vector<float>& scratch);

} // namespace lve::detail
