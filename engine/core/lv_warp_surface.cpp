// Smooth surfaces in the horizontal warp: folds opened, stretches
// interpolated (see lv_warp_surface.h).
#include "lv_warp_surface.h"

#include <algorithm>
#include <cmath>

namespace lve::detail {

namespace {

// The step of light between columns x and x + 1 of row y: the largest over
// the planes (a row is warped from itself alone, whatever rows lie around it).
double lightStep(const Image& src, int y, int x) {
    const size_t plane = src.planeSize();
    double most = 0.0;
    for (int c = 0; c < src.channels; ++c) {
        const float* row = src.data.data() + size_t(c) * plane + size_t(y) * size_t(src.width);
        most = std::max(most, std::fabs(double(row[x + 1]) - double(row[x])));
    }
    return most;
}

// Whether row neighbours x and x + 1 of row y are one surface: their depths
// differ little, or the light between them is smooth.
inline bool surfacePair(const SurfaceRow& row, int x) {
    const double z0 = row.depth[x], z1 = row.depth[x + 1];
    if (!std::isfinite(z0) || !std::isfinite(z1)) return false;
    return std::fabs(z0 - z1) <= double(kSurfaceDepthStep) ||
           lightStep(*row.src, row.y, x) <= kSurfaceLightStep;
}

// The same for neighbours whose positions are worked out.
inline bool onSurface(const SurfaceRow& row, const std::vector<double>& pos, int x) {
    return std::isfinite(pos[size_t(x)]) && std::isfinite(pos[size_t(x) + 1]) && surfacePair(row, x);
}

// The warp's cell of a position: floor(v + 0.5) inside the row, else -1.
inline int cellOf(double v, int w) {
    const double f = std::floor(v + 0.5);
    return (f >= 0.0 && f < double(w)) ? int(f) : -1;
}

} // namespace

bool surfaceRowUneven(const SurfaceRow& row, double shiftPerDepth, const int* t, int from, int to) {
    const int w = row.src->width;
    if (w < 2 || shiftPerDepth == 0.0 || !std::isfinite(shiftPerDepth)) return false;
    // A row whose surface pairs all land on neighbouring cells has nothing to
    // open, fill or resample (a fold or a squeeze of more than a few pixels
    // puts two on one cell, a stretch leaves a cell between two): most rows.
    bool uneven = false;
    for (int x = std::max(from, 0); x + 1 < std::min(to, w) && !uneven; ++x)
        uneven = t[x + 1] - t[x] != 1 && t[x] >= 0 && t[x + 1] >= 0 && surfacePair(row, x);
    return uneven;
}

void surfaceSpanPositions(const SurfaceRow& row, double shiftPerDepth, double convergence, double limit,
                          std::vector<double>& pos, int* t, int from, int to) {
    const float* depthRow = row.depth;
    const int w = row.src->width;
    from = std::clamp(from, 0, w);
    to = std::clamp(to, from, w);
    pos.resize(size_t(w));
    for (int x = from; x < to; ++x) {
        double shift = (double(depthRow[x]) - convergence) * shiftPerDepth;
        if (limit > 0.0) shift = shift < -limit ? -limit : (shift > limit ? limit : shift);
        pos[size_t(x)] = double(x) + shift;
    }
    // Nearer pixels move farther in the eye's direction, so a fold has its
    // near side behind (left of it for a shift to the right): the far side
    // gives way, each pixel at least kLeastSpacing past its nearer neighbour.
    if (shiftPerDepth > 0.0) {
        for (int x = from + 1; x < to; ++x)
            if (pos[size_t(x)] < pos[size_t(x) - 1] + kLeastSpacing && onSurface(row, pos, x - 1)) {
                pos[size_t(x)] = pos[size_t(x) - 1] + kLeastSpacing;
                t[x] = cellOf(pos[size_t(x)], w);
            }
    } else {
        for (int x = to - 2; x >= from; --x)
            if (pos[size_t(x)] > pos[size_t(x) + 1] - kLeastSpacing && onSurface(row, pos, x)) {
                pos[size_t(x)] = pos[size_t(x) + 1] - kLeastSpacing;
                t[x] = cellOf(pos[size_t(x)], w);
            }
    }
}

bool surfaceRowPositions(const SurfaceRow& row, double shiftPerDepth, double convergence, double limit,
                         std::vector<double>& pos, int* t) {
    if (!surfaceRowUneven(row, shiftPerDepth, t, 0, row.src->width)) return false;
    surfaceSpanPositions(row, shiftPerDepth, convergence, limit, pos, t, 0, row.src->width);
    return true;
}

void surfaceFills(const SurfaceRow& row, const std::vector<double>& pos, const int* t, int* index, float* zb,
                  std::vector<SurfaceFill>& fills) {
    surfaceSpanFills(row, pos, t, index, zb, fills, 0, row.src->width);
}

void surfaceSpanFills(const SurfaceRow& row, const std::vector<double>& pos, const int* t, int* index,
                      float* zb, std::vector<SurfaceFill>& fills, int from, int to) {
    const float* depthRow = row.depth;
    const int w = row.src->width;
    fills.clear();
    for (int x = std::max(from, 0); x + 1 < std::min(to, w); ++x) {
        const double p0 = pos[size_t(x)], p1 = pos[size_t(x) + 1];
        const double span = p1 - p0;
        // Neither squeezed nor leaving a cell between them (most pairs).
        const bool inside = t[x] >= 0 && t[x + 1] >= 0;
        if (span >= kSqueezed && inside && t[x + 1] - t[x] == 1) continue;
        const double c0 = std::floor(p0 + 0.5), c1 = std::floor(p1 + 0.5);
        if (span >= kSqueezed && c1 - c0 == 1.0) continue;
        if (!onSurface(row, pos, x)) continue;
        const double z0 = depthRow[x], z1 = depthRow[x + 1];
        if (span >= kSqueezed && c1 == c0) {
            // Slightly squeezed, the two on one cell: it shows the value
            // between them at its centre rather than one of them (the other
            // would drop out, a step of two).
            const int cell = inside ? t[x] : -1;
            if (cell < 0 || index[cell] < 0 || std::abs(index[cell] - x) > 1) continue;
            const double weight = std::clamp((double(cell) - p0) / span, 0.0, 1.0);
            fills.push_back({cell, x, float(weight)});
            continue;
        }
        if (span < kSqueezed) {
            // Squeezed: a cell whose centre lies between the two shows the
            // value between them there (one source in a few would otherwise
            // drop out, a step of two), unless something else hides it.
            for (double X = std::ceil(p0); X < p1; X += 1.0) {
                if (X < 0.0 || X >= double(w)) continue;
                const int cell = int(X);
                if (index[cell] < 0 || std::abs(index[cell] - x) > 2) continue;
                const double weight = std::clamp((X - p0) / span, 0.0, 1.0);
                zb[cell] = float(z0 + (z1 - z0) * weight);
                fills.push_back({cell, x, float(weight)});
            }
            continue;
        }
        if (!(c1 - c0 >= 2.0)) continue;
        const int from = int(std::max(c0 + 1.0, 0.0));
        const int to = int(std::min(c1 - 1.0, double(w - 1)));
        for (int X = from; X <= to; ++X) {
            if (index[X] >= 0) continue; // a pixel landed here: it is shown
            const double weight = std::clamp((double(X) - p0) / span, 0.0, 1.0);
            const float z = float(z0 + (z1 - z0) * weight);
            if (!(z > zb[X])) continue; // a nearer surface fills it
            zb[X] = z;
            index[X] = kSurfaceCell;
            fills.push_back({X, x, float(weight)});
        }
    }
}

} // namespace lve::detail
