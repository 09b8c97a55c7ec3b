// Smooth surfaces in the horizontal warp. Where depth rises steeply inside
// smooth light (a glow whose depth follows its brightness), shifting every
// pixel by its own depth folds the light over itself on the side it moves
// towards (a hard cut where the near part ends) and tears it open on the
// other (a run of holes filled with one pixel: streaks). Neighbours whose
// depths differ little, or whose light is smooth, are one surface: it is
// squeezed no tighter than kLeastSpacing instead of folding, and where it is
// stretched the columns between two neighbours are interpolated between
// them. Neighbours with a larger depth step and a step of light between them
// are an edge: the near side hides the far one and the hole behind it is
// filled from the far side, as everywhere else.
#pragma once

#include "lv_engine.h"
#include "lv_forced_path.h"

#include <vector>

namespace lve::detail {

// The largest depth step between row neighbours that still counts as one surface.
inline constexpr float kSurfaceDepthStep = 0.1f;
// The largest step of light (see lightStep in the source) between row
// neighbours with a larger depth step that still makes them one surface.
inline constexpr double kSurfaceLightStep = 0.04;
// The least distance in the view between the two neighbours of one surface.
inline constexpr double kLeastSpacing = 0.75;
// Neighbours of one surface closer than this in the view are squeezed: the
// cells between them are resampled. (Slightly closer, as a gentle slope
// leaves them, they keep the pixel shift of the forward pass, which keeps a
// fine star whole, except on a cell both land on: it shows the value between
// them.)
inline constexpr double kSqueezed = 0.85;

// Row y of the warp: the source image and that row of the depth map.
struct SurfaceRow {
    const Image* src;
    int y;
    const float* depth;
};

// Positions pos[x] = x + shift of every source x of the row (the
// shift worked out as the warp does, clamped to `limit` when above 0), with
// the folds of every surface opened to kLeastSpacing (the nearer neighbour
// keeps its place), and the target cells t[x] of the pixels moved so. True
// when some surface is squeezed or stretched in the row (then surfaceFills
// has work); false leaves t as the caller computed it. With `positionsMade`, pos already holds every
// source's x + shift (w of them, worked out as here): only the folds are opened.
bool surfaceRowPositions(const SurfaceRow& row, double shiftPerDepth, double convergence, double limit,
                         std::vector<double>& pos, int* t, bool positionsMade = false);

// The parts of surfaceRowPositions, for a caller that needs only some of a
// row: whether the pairs (x, x + 1), x in [from, to - 1), have a surface to
// open (from the cells t that the plain shift gives; the row has one when
// any of its pairs has), and the positions (and cells t) of the sources [from,
// to) as if the row began and ended there. A fold pushes a pixel at most the
// row's spread of shifts B past its place and 4 B pixels on, so beyond 4 B
// pixels from `from` (from `to` for a shift to the left) they are the whole
// row's.
bool surfaceRowUneven(const SurfaceRow& row, double shiftPerDepth, const int* t, int from, int to);
void surfaceSpanPositions(const SurfaceRow& row, double shiftPerDepth, double convergence, double limit,
                          std::vector<double>& pos, int* t, int from, int to);

// A cell that a surface gives its value: cell = lerp(source a, source a + 1, weight).
struct SurfaceFill {
    int cell;
    int a;
    float weight;
};

// The cells a row's surfaces fill, from the positions and cells t of
// surfaceRowPositions and the winners of the forward pass (index[t] = the
// source shown at t, -1 for none; zb their depths): where a surface pair
// (x, x + 1) is stretched over empty cells, each takes the value interpolated
// between the two at its place, that depth in zb and kSurfaceCell as index;
// where it is squeezed, the cells between them that show the surface take
// the interpolated value and depth.
inline constexpr int kSurfaceCell = -2;
void surfaceFills(const SurfaceRow& row, const std::vector<double>& pos, const int* t, int* index, float* zb,
                  std::vector<SurfaceFill>& fills);
// surfaceFills of the pairs (x, x + 1), x in [from, to - 1) only: the same
// fills, in the same order, for every cell that only those pairs reach.
void surfaceSpanFills(const SurfaceRow& row, const std::vector<double>& pos, const int* t, int* index,
                      float* zb, std::vector<SurfaceFill>& fills, int from, int to);

// While one lives, the functions above take their plain loops alone, never the four-column ones
// (which give the same bits): for tests that compare the two forms.
using SurfacePlainLoops = ForcedPath<struct SurfacePlainLoopsTag>;

// Whether the horizontal warp's loops may take sixteen lanes at a time (the processor has AVX-512 and
// no WarpEightLanes lives); they give the bits of the eight-lane ones.
bool warpSixteenLanes();

// While one lives, the warp's loops take at most eight lanes at a time, never sixteen: for tests that
// compare the two forms on a processor that has both.
using WarpEightLanes = ForcedPath<struct WarpEightLanesTag>;

} // namespace lve::detail
