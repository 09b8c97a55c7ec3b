// Rendering of finished views: the post colour grade.
#pragma once

#include "lv_engine.h"

namespace lve {

// True when the ten grade settings are neutral (black 0, white 1, gamma 1, the
// rest 0), compared exactly in single precision; a NaN makes it false.
// `postEnabled` is not consulted.
bool postIsIdentity(const LVParams& p);

// Grades `image` in place with the post settings of `p`: tone curve, then on
// colour images white balance, saturation with vibrance and hue rotation.
// Leaves the image untouched when the grade is off, neutral or the image is
// not usable.
void applyPost(Image& image, const LVParams& p);

// The same for a colour image of which only some planes are read afterwards (bit c of `planes` for
// plane c), as an anaglyph reads one eye's red and the other's green and blue. A grade whose planes
// do not depend on each other leaves the other planes as they were; any other grade does them all.
void applyPost(Image& image, const LVParams& p, unsigned planes);

// The planes of a colour image that applyPost(image, p, planes) reads: `planes` when it grades each
// of them on its own or not at all, all three when the grade reads them together.
unsigned postReadPlanes(const LVParams& p, unsigned planes);

} // namespace lve
