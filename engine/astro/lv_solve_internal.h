// Pieces shared by the two plate solvers (lv_solve_*.cpp) and their tests:
// the gnomonic plane about a centre, triangle matching, the affine fit and
// decimal-point number text. Not part of the engine's public interface.
#pragma once

#include "lv_wcs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lve::solve_detail {

struct Pt {
    double x = 0.0;
    double y = 0.0;
};

// A star triangle: shortest/longest and middle/longest side ratios and the
// indices of the vertices opposite the shortest, middle and longest side.
struct Tri {
    float ratioShort = 0.0f;
    float ratioMid = 0.0f;
    int iShort = 0;
    int iMid = 0;
    int iLong = 0;
};

// The gnomonic projection plane about a sky position, in degrees, oriented as
// the intermediate coordinates of an AstrometricSolution with that projection:
// a solution built from it and a pixel -> plane map agrees with toPlane/toSky.
class PlaneProjection {
public:
    // False for a centre that is not finite or has |Dec| > 90.
    bool init(double raDeg, double decDeg);
    bool toPlane(double raDeg, double decDeg, double& x, double& y) const;
    bool toSky(double x, double y, double& raDeg, double& decDeg) const;
    const ProjectionSpec& projection() const { return m_projection; }

private:
    ProjectionSpec m_projection;
    std::shared_ptr<const AstrometricSolution> m_identity; // plane == image coordinates
};

// Cell number of a coordinate. Clamped, so that points mapped far off the
// image by a wild hypothesis (or not finite) still give a valid key; such
// cells hold no points.
inline int64_t cellOf(double v, double cell) {
    const double c = std::floor(v / cell);
    if (!(c > -1e9)) return -1000000000;
    if (c > 1e9) return 1000000000;
    return int64_t(c);
}

// Catalog triangles indexed by their two side ratios in cells one tolerance
// wide: the triangles that can match a detected one lie in the 3 x 3 cells
// around its own, so a lookup never scans the whole list.
class TriangleRatioIndex {
public:
    TriangleRatioIndex(const std::vector<Tri>& tris, double tolerance) : m_invTol(1.0f / float(tolerance)) {
        m_cells.reserve(tris.size());
        for (size_t i = 0; i < tris.size(); ++i)
            m_cells[key(cell(tris[i].ratioShort), cell(tris[i].ratioMid))].push_back(int(i));
    }
    // The triangles of the cell (ds, dm) away from t's own (ds, dm in -1..1), or null.
    const std::vector<int>* near(const Tri& t, int64_t ds, int64_t dm) const {
        const auto it = m_cells.find(key(cell(t.ratioShort) + ds, cell(t.ratioMid) + dm));
        return it == m_cells.end() ? nullptr : &it->second;
    }

private:
    int64_t cell(float ratio) const { return int64_t(std::floor(ratio * m_invTol)); }
    static int64_t key(int64_t s, int64_t m) { return s * 1000003 + m; }

    float m_invTol;
    std::unordered_map<int64_t, std::vector<int>> m_cells;
};

inline int64_t cellKey(int64_t kx, int64_t ky) {
    return kx * 2000003 + ky;
}

inline uint64_t mixKey(int64_t key) {
    uint64_t z = uint64_t(key) + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Points bucketed in square cells, looked up through a small open-addressing
// table. A hypothesis check does millions of lookups, nearly all of them in
// empty neighbourhoods: a map of the cells that have a point in their 3 x 3
// neighbourhood answers those with one bit (kept only while it stays small).
class CellGrid {
public:
    void build(const std::vector<Pt>& points, size_t count, double cell) {
        m_points = &points;
        m_cell = cell;
        count = std::min(count, points.size());
        std::vector<std::pair<int64_t, int>> keyed;
        keyed.reserve(count);
        for (size_t i = 0; i < count; ++i)
            keyed.emplace_back(cellKey(cellOf(points[i].x, cell), cellOf(points[i].y, cell)), int(i));
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        m_order.resize(keyed.size());
        for (size_t i = 0; i < keyed.size(); ++i) m_order[i] = keyed[i].second;
        size_t cap = 16;
        while (cap < 2 * keyed.size()) cap *= 2;
        m_slots.assign(cap, Slot{});
        m_mask = cap - 1;
        for (size_t i = 0; i < keyed.size();) {
            size_t j = i;
            while (j < keyed.size() && keyed[j].first == keyed[i].first) ++j;
            size_t s = mixKey(keyed[i].first) & m_mask;
            while (m_slots[s].used) s = (s + 1) & m_mask;
            m_slots[s] = Slot{keyed[i].first, uint32_t(i), uint32_t(j), true};
            i = j;
        }
        buildNearMap(points, count);
    }

    // Index of the nearest point with squared distance below r2 in the 3 x 3
    // cells around (x, y); -1 when none. Ties keep the first found.
    int nearest(double x, double y, double r2) const {
        int found = -1;
        double bestD2 = r2;
        visitNear(x, y, [&](int index, double d2) {
            if (d2 < bestD2) {
                bestD2 = d2;
                found = index;
            }
            return true;
        });
        return found;
    }

    // The smallest index of a point at squared distance below r2 in the 3 x 3
    // cells around (x, y) (the brightest, for points brightest first); -1
    // when none.
    int firstWithin(double x, double y, double r2) const {
        int found = -1;
        visitNear(x, y, [&](int index, double d2) {
            if (d2 < r2 && (found < 0 || index < found)) found = index;
            return true;
        });
        return found;
    }

    // True when a point lies at squared distance below r2 in the 3 x 3 cells
    // around (x, y); stops at the first.
    bool any(double x, double y, double r2) const {
        bool hit = false;
        visitNear(x, y, [&](int, double d2) {
            hit = d2 < r2;
            return !hit;
        });
        return hit;
    }

private:
    static constexpr int64_t kMaxMapCells = int64_t(1) << 24;

    void buildNearMap(const std::vector<Pt>& points, size_t count) {
        m_near.clear();
        if (count == 0) return;
        int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
        for (size_t i = 0; i < count; ++i) {
            const int64_t kx = cellOf(points[i].x, m_cell), ky = cellOf(points[i].y, m_cell);
            x0 = std::min(x0, kx);
            x1 = std::max(x1, kx);
            y0 = std::min(y0, ky);
            y1 = std::max(y1, ky);
        }
        m_x0 = x0 - 1;
        m_y0 = y0 - 1;
        m_nx = x1 - x0 + 3;
        m_ny = y1 - y0 + 3;
        if (m_nx > kMaxMapCells / m_ny) return; // points spread too far: table lookups only
        m_near.assign(size_t(m_nx * m_ny + 63) / 64, 0);
        for (size_t i = 0; i < count; ++i) {
            const int64_t kx = cellOf(points[i].x, m_cell) - m_x0, ky = cellOf(points[i].y, m_cell) - m_y0;
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dx = -1; dx <= 1; ++dx) {
                    const auto bit = size_t((ky + dy) * m_nx + kx + dx);
                    m_near[bit >> 6] |= uint64_t(1) << (bit & 63);
                }
        }
    }

    // Calls visit(index, squared distance) for each point in the 3 x 3 cells
    // around (x, y), in cell order, until it returns false.
    template <class Visit> void visitNear(double x, double y, const Visit& visit) const {
        const int64_t kx = cellOf(x, m_cell), ky = cellOf(y, m_cell);
        if (!mayHaveNeighbours(kx, ky)) return;
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy) {
                const Slot* s = find(cellKey(kx + dx, ky + dy));
                if (!s) continue;
                for (uint32_t k = s->begin; k < s->end; ++k) {
                    const Pt& p = (*m_points)[size_t(m_order[k])];
                    const double ex = p.x - x, ey = p.y - y;
                    if (!visit(m_order[k], ex * ex + ey * ey)) return;
                }
            }
    }

    // False only when no cell of the 3 x 3 neighbourhood of (kx, ky) holds a point.
    bool mayHaveNeighbours(int64_t kx, int64_t ky) const {
        if (m_near.empty()) return !m_order.empty();
        kx -= m_x0;
        ky -= m_y0;
        if (kx < 0 || ky < 0 || kx >= m_nx || ky >= m_ny) return false;
        const auto bit = size_t(ky * m_nx + kx);
        return (m_near[bit >> 6] >> (bit & 63)) & 1;
    }

    struct Slot {
        int64_t key = 0;
        uint32_t begin = 0, end = 0;
        bool used = false;
    };
    const Slot* find(int64_t key) const {
        size_t s = mixKey(key) & m_mask;
        while (m_slots[s].used) {
            if (m_slots[s].key == key) return &m_slots[s];
            s = (s + 1) & m_mask;
        }
        return nullptr;
    }

    const std::vector<Pt>* m_points = nullptr;
    double m_cell = 1.0;
    std::vector<int> m_order;
    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    // One bit per cell: a point within the 3 x 3 cells around it. Bits keep
    // the map of a large image in a fast cache.
    std::vector<uint64_t> m_near;
    int64_t m_x0 = 0, m_y0 = 0, m_nx = 0, m_ny = 0;
};

// Triangles of the first min(count, maxPoints) points, for every i < j < k,
// ordered by k, then j, then i (those of brighter points first); flat triangles (shortest/longest < 0.05) and
// tiny ones (longest side < 1e-6) are left out.
void buildTriangles(const std::vector<Pt>& points, int maxPoints, std::vector<Tri>& triangles);

// ---- Chance pairs ---------------------------------------------------------------
// A catalog star lands near some detected point by chance more often where
// detections crowd (noise in a bright galaxy or nebula) than where they are
// sparse. A match counts only when chance cannot explain its pairs: the
// number of pairs a random placement gives is the sum, over the placed
// catalog stars, of the probability that a detected point lies within the
// pairing radius of each; the probability that chance reaches the found count
// is the Poisson tail at that mean (a sum of unequal Bernoulli trials is more
// concentrated than the Poisson of the same mean, so the tail is an upper
// bound).

// Matches whose chance tail is above this are refused (log10 of 1e-9).
inline constexpr double kMaxLog10Chance = -9.0;

// Hit probabilities over the bounding box of a set of detected points, in
// coarse cells: the local density (points in the 3 x 3 cells around a cell,
// at least one, and at least a quarter of the mean density) turned into the
// probability of a point within `radius`. Zero outside the box, where no
// detected point lies.
class ChanceMap {
public:
    void build(const std::vector<Pt>& points, size_t count, double radius);
    double hitProbability(double x, double y) const {
        if (m_p.empty() || !(x >= m_x0 && y >= m_y0)) return 0.0;
        const double cx = (x - m_x0) / m_cell, cy = (y - m_y0) / m_cell;
        if (!(cx < double(m_nx) && cy < double(m_ny))) return 0.0;
        return double(m_p[size_t(cy) * size_t(m_nx) + size_t(cx)]);
    }

private:
    double m_x0 = 0, m_y0 = 0, m_cell = 1;
    int m_nx = 0, m_ny = 0;
    std::vector<float> m_p;
};

// log10 of P(X >= k) for X Poisson with mean mu; 0 for k <= 0, and at most
// 0. Finite for every input (about -400 at the very least).
double poissonTailLog10(int k, double mu);

// Pairs of placed catalog points with detected points and what chance gives.
struct PairCheck {
    int pairs = 0;            // placed points with a detected point within the radius
    double expected = 0.0;    // pairs a random placement gives on average
    double log10Chance = 0.0; // log10 of the probability that chance gives as many
    int detectedUsed = 0;     // brightest detected points paired against
};

// Maps the catalog plane points into the image with `planeToPixel` and pairs
// them against the brightest `detectedUsed` points (gridded in `grid`, their
// hit probabilities in `chance`) within `radius`.
PairCheck checkPairs(const CellGrid& grid, const ChanceMap& chance, const std::vector<Pt>& catalogPlane,
                     const LinearTransform& planeToPixel, double radius, int detectedUsed);

// The pairing for a pixel -> plane transform T of a width x height image: the
// number of brightest detected points to pair against is matched to the
// catalog stars T places inside the image (twice, four times, ... that count,
// and all of them), and the count whose pairs are least likely by chance is
// taken, of those that give at least minPairs pairs when any does. Returns
// that count (all points when T cannot be inverted or places no star inside).
int brightestForPairing(const std::vector<Pt>& detected, const std::vector<Pt>& catalogPlane,
                        const double T[6], int width, int height, double radius, double gridCell,
                        int minPairs = 0);

// Limits of one matching run.
struct MatchLimits {
    double ratioTolerance = 0.015;
    int minInliers = 10;
    int candidateCap = 40;  // examined catalog triangles per detected triangle
    double matchRadius = 3; // pixels
};

// Matches detected points (pixels, brightest first) against catalog plane
// points (brightest first) by similar triangles and the similarity (direct or
// mirrored) whose verification hits are least likely by chance (ties: more
// hits). Succeeds when that hypothesis has at least minInliers hits and a
// chance tail below kMaxLog10Chance; the matched pairs are then in
// outDetected/outCatalog (same length). bestInliers and bestLog10Chance (when
// given) receive the best hypothesis' hit count and chance either way.
bool matchRung(const std::vector<Pt>& detected, const std::vector<Pt>& catalog, std::vector<Pt>& outDetected,
               std::vector<Pt>& outCatalog, int& bestInliers, const MatchLimits& limits,
               double* bestLog10Chance = nullptr);

// Limits of matching one scan step over a field (matchField).
struct FieldLimits {
    int width = 0, height = 0;  // image size in pixels
    int trianglePoints = 40;    // brightest candidate detections that form triangles
    double maxSideDeg = 1.0;    // longest catalog triangle side: the field's shorter side
    int neighbours = 40;        // brightest neighbours each catalog star forms triangles with
    double scaleLoDegPerPx = 0; // the step's scales, degrees per pixel
    double scaleHiDegPerPx = 0;
    double ratioTolerance = 0.015;
    int minInliers = 10;
    int candidateCap = 40;          // examined catalog triangles per detected triangle
    double matchRadius = 3;         // pixels
    double stopLog10Chance = -12.0; // a hypothesis this unlikely by chance ends the search
    int verifyUnit = 80;            // catalog stars expected per field: the detections checked
                                    // against are 1, 2, 4 and 8 times as many
};

// The outcome of matchField: the best hypothesis' hits and chance, and
// when it succeeded, its pairs (detected pixel, catalog plane point).
struct FieldMatch {
    int inliers = 0;
    double log10Chance = 0.0; // the smaller of the hits' and the cross-check's figures
    double log10Cross = 0.0;  // the cross-check's figure alone (0 when not made)
    std::vector<Pt> detected, catalog;
};

// Matches triangles of the brightest candidate detections (pixels, brightest
// first) against triangles of neighbouring catalog stars (plane points,
// brightest first) whose size fits the step's scales; each similarity
// (direct or mirrored) is checked against the catalog stars it places inside
// the image and the detected points (brightest first) there, and the one
// least likely by chance wins. Succeeds when it has at least minInliers hits
// and a chance below kMaxLog10Chance. `stop` (may be null) ends the search
// early when set.
bool matchField(const std::vector<Pt>& candidates, const std::vector<Pt>& detected,
                const std::vector<Pt>& catalog, const FieldLimits& limits, FieldMatch& out,
                const std::atomic<bool>* stop = nullptr);

// Least-squares affine map from -> to (X = a x + b y + c, Y = d x + e y + f),
// written to t as [a, b, c, d, e, f]. False for lists of different length,
// fewer than 3 points, or points that do not span a plane (all on one line,
// or repeated) - judged on the points' own spread, so it does not depend on
// the size of the coordinates.
bool affineFit(const std::vector<Pt>& from, const std::vector<Pt>& to, double t[6]);

// The affine coefficients [a, b, c, d, e, f] as a LinearTransform.
LinearTransform toLinear(const double t[6]);

// v with exactly `decimals` digits after a decimal point, whatever the locale.
std::string fixed(double v, int decimals);

} // namespace lve::solve_detail
