// The starless values of a piece of a window row (lv_stars_detect.cpp): a pixel outside every glow
// takes the source, a glow pixel the source less the light its glow draws back. One and three
// channels take eight pixels at a time where the processor allows, with the same float and double
// operations in the same order, so every sample is the one the pixel loop gives. Not part of the
// engine's interface.
#pragma once

#include "lv_stars_sprite_residual.h"

#include <cstddef>
#include <cstdint>

namespace lve::stars_detail {

// For the n pixels from index i0 on whose taken[k] is zero (k from 0; a star's own pixel is left
// as it is): with a = double(glows[k]), out = the source where !(a > 0) (NaN too), else
// float(double(source) - double(light) x a) in each of the first `planes` planes (plane p at
// [p x residual.plane]), light being residual(i0 + k). `out` may be the residual's background: a
// pixel's background is read before its values are written.
void starlessOfGlows(const SpriteResidual& residual, float* out, int planes, const uint8_t* taken,
                     const float* glows, size_t i0, size_t n);

// One row of a sprite over n pixels of the glows its star's light leaves the starless image by, from
// pixel index i0 on: where taken[k] is zero and alpha[k] > 0, the sprite owns the pixel when
// glows[k] > 0 and alpha[k] == glows[k]; glows[k] then becomes -glows[k] (the owner's mark) and,
// with `colour` (the sprite's row, `planes` samples a pixel), out = source - colour[k x planes + p]
// in each plane p (plane p at [p x plane]). A pixel it does not own gets 0 in every channel of
// `colour`. One and three planes take eight pixels at a time where the processor allows: moves,
// comparisons and the very subtractions of the pixel loop, so every sample is the same.
void ownGlows(float* glows, const float* alpha, const uint8_t* taken, float* colour, int planes,
              const float* source, float* out, size_t plane, size_t i0, size_t n);

} // namespace lve::stars_detail
