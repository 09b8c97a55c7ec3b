// Internal helpers shared by the depth-edit sources (not part of the engine's
// public interface).
#pragma once

#include "lv_depthedit.h"

#include <cmath>
#include <cstddef>

namespace lve::detail {

// True when `img` is usable and its samples hold at least its first plane, so
// indexed loops over that plane cannot read past the end.
inline bool hasWholePlane(const Image& img) {
    return img.usable() && img.data.size() >= img.planeSize();
}

// `v` limited to lo .. hi as an int; NaN gives lo. Used where a double
// computed from user input becomes a pixel index or a radius, so that
// absurd values cannot overflow the conversion.
inline int clampToInt(double v, int lo, int hi) {
    if (!(v > double(lo))) return lo;
    if (v >= double(hi)) return hi;
    return int(v);
}

// The exact squared-distance transform of `f` along one line of n samples
// (lower envelope of parabolas): d(q) = min over p of (q - p)^2 + f(p).
// `v` needs n ints and `z` n + 1 doubles of scratch.
void edt1d(const double* f, int n, double* d, int* v, double* z);

// Box blur of radius r of a width x height plane in place: one horizontal
// and one vertical pass, each window clipped at the edges and averaged over
// the samples it holds (prefix sums in double, so the cost does not depend on
// r). Nothing for r < 1 or an empty plane.
void boxBlurPlane(float* plane, int width, int height, int r);

// The inside distance of a width x height plane (see distanceInside) into
// `out`, which holds width x height floats.
void distancePlane(const float* src, int width, int height, float threshold, float* out);

} // namespace lve::detail
