// Command-line modes that check the stereo renderers on synthetic images built
// in memory: the wiggle-frame still pair against the eye warp with the eye
// packer, and the isolated bright specks ("comb") that the row warp leaves on
// a sharp depth edge.
#pragma once

#include "lv_engine.h"

#include <QStringList>

namespace stereomodes {

// Mean over the three planes and every pixel of `a` of |a - b|, where a plane
// that `b` (or `a`) lacks reads its last plane. Infinity when the two differ
// in width or height or either has no pixels or samples short of its size.
double meanDifference(const lve::Image& a, const lve::Image& b);

// Pixels of plane 0 with x in 4 .. width - 5 that are above 0.6 and have a
// value below 0.4 among the four pixels to their left and also among the four
// to their right, summed over all rows.
long long countSpecks(const lve::Image& image);

} // namespace stereomodes

// --selftest-stereo3d: the wiggle renderer's still pair must equal the eye
// warp, the eyes must differ, and the packer must place both eyes. Status 1
// after any failure, else 0.
int runStereo3dMode(const QStringList& args);

// --selftest-warpcomb: measures the specks of the row warp on a slanted depth
// ridge for several depth encodings, guarded by a positive detector control
// and two cases that must show none. Status 1 when a guard failed, else 0.
int runWarpCombMode(const QStringList& args);
