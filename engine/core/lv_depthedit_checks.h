// The shapes the Contour and Posterize effects must give on synthetic 201 x 201 images, as one check the
// engine tests and the program's contour self-test mode both run: a round distance field, a monotonic
// ramp from the rim, mirrored pinch and bulge, limited height in thin regions, smoothing that stays
// inside, a lossless saved form, and posterize levels that keep the ends and the outside.
#pragma once

#include <functional>
#include <string>

namespace lve {

// Runs every check; each failure calls `fail` with its message and counts one. Returns the count.
int checkContourShapes(const std::function<void(const std::string&)>& fail);

} // namespace lve
