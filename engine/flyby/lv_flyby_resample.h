// The last step of a flyby frame: the camera's window of the eye view
// resampled (and rolled) into the output, with the corners a roll uncovers
// read from a blurred copy. Internal to the flyby renderer.
#pragma once

#include "lv_engine.h"

#include <vector>

namespace lve::detail {

// What the resampling of one frame reads and writes. Output pixel (x, y)
// reads the view at
//   not rolled: sx = colA[x], sy = rowSy(y)
//   rolled:     sx = colA[x] - sinV(y) + cx - 0.5, sy = colB[x] + cosV(y) + cy - 0.5
// with bilinear sampling, neighbours clamped to the view; when `fill` is
// given, positions outside the view read it instead, scaled to its size.
// `view` may hold only a part of a viewW x viewH view (its pixel (x, y) the
// view's pixel (heldX + x, heldY + y)): every neighbour read must lie in it.
struct FlybyResample {
    const Image* view = nullptr;
    int viewW = 0, viewH = 0;    // the whole view's size
    int heldX = 0, heldY = 0;    // the view's pixel that view's first pixel holds
    const Image* fill = nullptr; // the blurred continuation, or null
    Image* out = nullptr;        // of the output's size, as many planes as the view
    bool rolled = false;
    double cx = 0.0, cy = 0.0;            // the window's centre (rolled)
    double winTop = 0.0, winHeight = 0.0; // the window's rows
    double cosR = 1.0, sinR = 0.0;        // the roll
    std::vector<double> colA, colB;       // per output column, see above
};

// Fills the columns of `r` for an output ow pixels wide showing the window
// [left, left + width) (rolled: of the given roll), computed exactly as the
// per-pixel formulas would.
void prepareFlybyColumns(FlybyResample& r, int ow, double left, double width);

// Output rows [y0, y1). Rows are independent: any split over threads gives
// the same output.
void resampleFlybyRows(const FlybyResample& r, int y0, int y1);

} // namespace lve::detail
