// The seeds of one row of the residual (lv_stars_detect.cpp): the pixels at or above the detection
// level that are at least as bright as each of their eight neighbours. Nearly every pixel of a
// photograph lies below the level, so the row is compared eight pixels at a time where the
// processor allows; comparisons only, so the seeds are those of the plain loop. Not part of the
// engine's interface.
#pragma once

#include <vector>

namespace lve::stars_detail {

// Appends to `seeds`, in increasing order, every column x in [1, width - 2] with
// mid[x] >= detect and mid[x] >= each of up[x - 1 .. x + 1], mid[x - 1], mid[x + 1] and
// down[x - 1 .. x + 1] (a comparison with NaN fails). The three rows hold `width` values each.
void seedColumns(const float* up, const float* mid, const float* down, int width, float detect,
                 std::vector<int>& seeds);

} // namespace lve::stars_detail
