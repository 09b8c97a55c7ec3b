// The row loop that makes detection's residual and brightest planes (lv_stars_detect.cpp) from the
// photograph and its blurred background, plane after plane. It has an AVX2 form with the same
// operations, chosen at run time, so every sample is the same. Not part of the engine's interface.
#pragma once

#include <cstddef>

namespace lve::stars_detail {

// One plane's step over n samples of the light above the background, the largest over the planes
// so far and never negative, and of the brightest channel. For the first plane
// r = std::max(0, s - b) and bright = s; for each further one r = d where d = s - b is above r,
// and bright = std::max(bright, s). Either output may be null (not made).
void residualStep(bool first, const float* s, const float* b, float* r, float* bright, size_t n);

// Every step of a row's `planes` planes (plane p of the photograph at s + p x plane, of the
// background at b + p x plane) one after the other, as residualStep takes them; three planes with
// both outputs take all three at once where the processor allows, the same operations in the same
// order, written past the processor's caches.
void residualRow(const float* s, const float* b, size_t plane, int planes, float* r, float* bright, size_t n);

} // namespace lve::stars_detail
