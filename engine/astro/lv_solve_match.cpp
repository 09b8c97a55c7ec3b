// Triangle matching, the affine fit and the projection plane of the plate
// solvers.
#include "lv_solve_internal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace lve::solve_detail {

namespace {

constexpr int kTrianglePoints = 50;  // points per side that form triangles
constexpr int kGridPoints = 400;     // detected points a hypothesis is checked against
constexpr size_t kVerifyPoints = 80; // catalog points mapped per hypothesis
constexpr long kMaxEvaluations = 300000;
constexpr int kEnoughInliers = 20; // a hypothesis this good ends the search

// A similarity taking catalog plane points onto pixels: p -> q + m (p - p0),
// with p - p0 conjugated first when mirrored (complex notation).
struct Similarity {
    double p0x = 0, p0y = 0, qx = 0, qy = 0;
    double mr = 0, mi = 0;
    bool mirrored = false;

    void apply(const Pt& p, double& x, double& y) const {
        const double ux = p.x - p0x, uy = mirrored ? -(p.y - p0y) : p.y - p0y;
        x = qx + mr * ux - mi * uy;
        y = qy + mr * uy + mi * ux;
    }
};

// Similarity that takes P to Q and the vector c onto d (c's conjugate when
// mirrored): m = d / c or d / conj(c).
Similarity similarity(const Pt& P, const Pt& Q, double cx, double cy, double dx, double dy, bool mirrored) {
    Similarity s;
    s.p0x = P.x;
    s.p0y = P.y;
    s.qx = Q.x;
    s.qy = Q.y;
    s.mirrored = mirrored;
    if (mirrored) cy = -cy;
    const double n = cx * cx + cy * cy;
    s.mr = (dx * cx + dy * cy) / n;
    s.mi = (dy * cx - dx * cy) / n;
    return s;
}

// A map from catalog plane points to pixels: x = a X + b Y + c, y = d X + e Y + f.
struct PlaneMap {
    double t[6] = {1, 0, 0, 0, 1, 0};
    void apply(const Pt& p, double& x, double& y) const {
        x = t[0] * p.x + t[1] * p.y + t[2];
        y = t[3] * p.x + t[4] * p.y + t[5];
    }
};

PlaneMap toPlaneMap(const Similarity& h) {
    const double s = h.mirrored ? -1.0 : 1.0;
    PlaneMap m;
    m.t[0] = h.mr;
    m.t[1] = -h.mi * s;
    m.t[2] = h.qx - h.mr * h.p0x + h.mi * s * h.p0y;
    m.t[3] = h.mi;
    m.t[4] = h.mr * s;
    m.t[5] = h.qy - h.mi * h.p0x - h.mr * s * h.p0y;
    return m;
}

// A hypothesis' verification: the points that land on a detected point, and
// how likely chance alone gives that many.
struct Verdict {
    int inliers = 0;
    double log10Chance = 0.0;
};

// Two of the hits are there by construction (the similarity takes the ends of
// the matched side onto each other) and the third vertex of the triangle
// nearly so: three hits are not counted as evidence.
constexpr int kConstructedHits = 3;

Verdict verify(const PlaneMap& h, const std::vector<Pt>& catalog, size_t count, const CellGrid& grid,
               const ChanceMap& chance, double r2) {
    Verdict v;
    double expected = 0.0;
    for (size_t i = 0; i < count; ++i) {
        double x, y;
        h.apply(catalog[i], x, y);
        expected += chance.hitProbability(x, y);
        if (grid.any(x, y, r2)) ++v.inliers;
    }
    if (v.inliers > kConstructedHits)
        v.log10Chance = poissonTailLog10(v.inliers - kConstructedHits, expected);
    return v;
}

// Less likely by chance wins; at equal chance (both certain: few hits) more
// hits win.
bool better(const Verdict& a, const Verdict& b) {
    if (a.log10Chance < b.log10Chance - 1e-9) return true;
    return a.log10Chance <= b.log10Chance + 1e-9 && a.inliers > b.inliers;
}

// A similarity built from one short triangle side misses distant stars by more than the pairing
// radius when the side's ends are a little off. A promising hypothesis is polished: an affine map
// fitted to its pairs (within twice the radius) and checked again, twice at most, kept while it gets
// less likely by chance.
constexpr int kPolishFrom = 6; // hits that make a hypothesis worth polishing

void polish(PlaneMap& h, Verdict& v, const std::vector<Pt>& detected, const std::vector<Pt>& catalog,
            size_t count, const CellGrid& grid, const ChanceMap& chance, double r) {
    std::vector<Pt> from, to;
    for (int round = 0; round < 2; ++round) {
        from.clear();
        to.clear();
        for (size_t i = 0; i < count; ++i) {
            double x, y;
            h.apply(catalog[i], x, y);
            const int k = grid.nearest(x, y, 4.0 * r * r);
            if (k < 0) continue;
            from.push_back(catalog[i]);
            to.push_back(detected[size_t(k)]);
        }
        PlaneMap fitted;
        if (from.size() < 4 || !affineFit(from, to, fitted.t)) return;
        const Verdict w = verify(fitted, catalog, count, grid, chance, r * r);
        if (!better(w, v)) return;
        h = fitted;
        v = w;
    }
}

} // namespace

bool PlaneProjection::init(double raDeg, double decDeg) {
    ProjectionSpec gnomonic;
    if (!makeProjection("Gnomonic", raDeg, decDeg, gnomonic)) return false;
    std::shared_ptr<const AstrometricSolution> identity =
        AstrometricSolution::create(gnomonic, LinearTransform{}, 1, 1);
    if (!identity) return false;
    m_projection = gnomonic;
    m_identity = std::move(identity);
    return true;
}

bool PlaneProjection::toPlane(double raDeg, double decDeg, double& x, double& y) const {
    return m_identity && m_identity->celestialToImage(raDeg, decDeg, x, y);
}

bool PlaneProjection::toSky(double x, double y, double& raDeg, double& decDeg) const {
    return m_identity && m_identity->imageToCelestial(x, y, raDeg, decDeg);
}

void buildTriangles(const std::vector<Pt>& points, int maxPoints, std::vector<Tri>& triangles) {
    triangles.clear();
    const int n = int(std::min<size_t>(points.size(), size_t(std::max(0, maxPoints))));
    struct Side {
        double len;
        int opposite;
    };
    auto dist = [&](int a, int b) {
        return std::hypot(points[size_t(a)].x - points[size_t(b)].x,
                          points[size_t(a)].y - points[size_t(b)].y);
    };
    // Brightest first: every triangle among the first m points comes before any that uses point m + 1,
    // so the evaluation cap ends the search among the faint points, not among the triangles of the
    // three brightest (which a crowd of false detections or a sparse catalog may not hold at all).
    for (int k = 2; k < n; ++k)
        for (int j = 1; j < k; ++j)
            for (int i = 0; i < j; ++i) {
                Side s0{dist(j, k), i}, s1{dist(i, k), j}, s2{dist(i, j), k};
                if (s0.len > s1.len) std::swap(s0, s1);
                if (s0.len > s2.len) std::swap(s0, s2);
                if (s1.len > s2.len) std::swap(s1, s2);
                const double L = s2.len;
                if (!(L >= 1e-6) || s0.len / L < 0.05) continue;
                triangles.push_back(
                    Tri{float(s0.len / L), float(s1.len / L), s0.opposite, s1.opposite, s2.opposite});
            }
}

bool matchRung(const std::vector<Pt>& detected, const std::vector<Pt>& catalog, std::vector<Pt>& outDetected,
               std::vector<Pt>& outCatalog, int& bestInliers, const MatchLimits& limits,
               double* bestLog10Chance) {
    outDetected.clear();
    outCatalog.clear();
    bestInliers = 0;
    if (bestLog10Chance) *bestLog10Chance = 0.0;
    if (std::min<size_t>(detected.size(), kTrianglePoints) < 4 ||
        std::min<size_t>(catalog.size(), kTrianglePoints) < 4)
        return false;
    std::vector<Tri> dTris, cTris;
    buildTriangles(detected, kTrianglePoints, dTris);
    buildTriangles(catalog, kTrianglePoints, cTris);
    if (dTris.empty() || cTris.empty()) return false;

    const double r = limits.matchRadius, r2 = r * r;
    CellGrid grid;
    grid.build(detected, kGridPoints, std::max(r, 2.0));
    ChanceMap chance;
    chance.build(detected, kGridPoints, r);
    const size_t verifyCount = std::min(catalog.size(), kVerifyPoints);

    const double tol = limits.ratioTolerance;
    const TriangleRatioIndex byRatio(cTris, tol);

    Verdict best;
    PlaneMap bestH;
    long evaluations = 0;
    bool stop = false;
    for (const Tri& t : dTris) {
        int examined = 0;
        for (int64_t ds = -1; ds <= 1 && !stop; ++ds) {
            for (int64_t dm = -1; dm <= 1; ++dm) {
                const std::vector<int>* near = byRatio.near(t, ds, dm);
                if (!near) continue;
                for (int ci : *near) {
                    const Tri& u = cTris[size_t(ci)];
                    if (!(std::fabs(double(u.ratioShort) - double(t.ratioShort)) < tol &&
                          std::fabs(double(u.ratioMid) - double(t.ratioMid)) < tol))
                        continue;
                    ++examined;
                    // The longest sides (between the vertices opposite the
                    // shortest and the middle side), matched end to end.
                    const Pt& P = catalog[size_t(u.iShort)];
                    const Pt& Q = detected[size_t(t.iShort)];
                    const double cx = catalog[size_t(u.iMid)].x - P.x, cy = catalog[size_t(u.iMid)].y - P.y;
                    const double dx = detected[size_t(t.iMid)].x - Q.x, dy = detected[size_t(t.iMid)].y - Q.y;
                    if (cx * cx + cy * cy >= 1e-18 && dx * dx + dy * dy >= 400.0) {
                        for (bool mirrored : {false, true}) {
                            PlaneMap h = toPlaneMap(similarity(P, Q, cx, cy, dx, dy, mirrored));
                            Verdict v = verify(h, catalog, verifyCount, grid, chance, r2);
                            if (better(v, best)) {
                                if (v.inliers >= kPolishFrom && v.log10Chance > kMaxLog10Chance)
                                    polish(h, v, detected, catalog, verifyCount, grid, chance, r);
                                best = v;
                                bestH = h;
                            }
                        }
                        evaluations += 2;
                        // Enough hits ends the search only when chance cannot
                        // explain them: a crowd of false detections gives
                        // many hits to a wrong hypothesis.
                        if (evaluations >= kMaxEvaluations ||
                            (best.inliers >= kEnoughInliers && best.log10Chance <= kMaxLog10Chance)) {
                            stop = true;
                            break;
                        }
                    }
                    if (examined >= limits.candidateCap) break;
                }
                if (stop || examined >= limits.candidateCap) break;
            }
        }
        if (stop) break;
    }

    bestInliers = best.inliers;
    if (bestLog10Chance) *bestLog10Chance = best.log10Chance;
    if (best.inliers < limits.minInliers || best.log10Chance > kMaxLog10Chance) return false;
    for (const Pt& c : catalog) {
        double x, y;
        bestH.apply(c, x, y);
        const int k = grid.nearest(x, y, r2);
        if (k < 0) continue;
        outDetected.push_back(detected[size_t(k)]);
        outCatalog.push_back(c);
    }
    return int(outDetected.size()) >= limits.minInliers;
}

bool affineFit(const std::vector<Pt>& from, const std::vector<Pt>& to, double t[6]) {
    const size_t n = from.size();
    if (n != to.size() || n < 3) return false;
    // Centred and scaled to unit spread, so the determinant of the normal
    // equations measures how well the points span a plane, not how large the
    // coordinates are: three distinct points on one line give about 1e-17
    // here, while with raw pixel coordinates rounding alone can leave a
    // determinant of order 1.
    double mx = 0, my = 0;
    for (const Pt& p : from) {
        mx += p.x;
        my += p.y;
    }
    mx /= double(n);
    my /= double(n);
    double spread = 0;
    for (const Pt& p : from) spread += (p.x - mx) * (p.x - mx) + (p.y - my) * (p.y - my);
    spread = std::sqrt(spread / double(n));
    if (!(spread > 0.0) || !std::isfinite(spread)) return false;

    double suu = 0, suv = 0, svv = 0, su = 0, sv = 0;
    double sX = 0, sY = 0, suX = 0, svX = 0, suY = 0, svY = 0;
    for (size_t i = 0; i < n; ++i) {
        const double u = (from[i].x - mx) / spread, v = (from[i].y - my) / spread;
        const double X = to[i].x, Y = to[i].y;
        suu += u * u;
        suv += u * v;
        svv += v * v;
        su += u;
        sv += v;
        sX += X;
        sY += Y;
        suX += u * X;
        svX += v * X;
        suY += u * Y;
        svY += v * Y;
    }
    const double inv = 1.0 / double(n);
    const double M[3][3] = {
        {suu * inv, suv * inv, su * inv}, {suv * inv, svv * inv, sv * inv}, {su * inv, sv * inv, 1.0}};
    auto det3 = [](const double m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    const double det = det3(M);
    if (!(std::fabs(det) >= 1e-12)) return false;

    // Cramer's rule for one output coordinate: right-hand side b.
    auto solve = [&](const double b[3], double out[3]) {
        for (int c = 0; c < 3; ++c) {
            double m[3][3];
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 3; ++k) m[r][k] = k == c ? b[r] : M[r][k];
            out[c] = det3(m) / det;
        }
    };
    const double bX[3] = {suX * inv, svX * inv, sX * inv}, bY[3] = {suY * inv, svY * inv, sY * inv};
    double cX[3], cY[3];
    solve(bX, cX);
    solve(bY, cY);
    // Back from (u, v) to the original coordinates.
    const double a = cX[0] / spread, b = cX[1] / spread, d = cY[0] / spread, e = cY[1] / spread;
    const double r[6] = {a, b, cX[2] - a * mx - b * my, d, e, cY[2] - d * mx - e * my};
    for (double v : r)
        if (!std::isfinite(v)) return false;
    std::copy(r, r + 6, t);
    return true;
}

LinearTransform toLinear(const double t[6]) {
    LinearTransform lt;
    lt.a00 = t[0];
    lt.a01 = t[1];
    lt.a02 = t[2];
    lt.a10 = t[3];
    lt.a11 = t[4];
    lt.a12 = t[5];
    return lt;
}

std::string fixed(double v, int decimals) {
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (res.ec != std::errc()) return "0";
    return std::string(buf, res.ptr);
}

} // namespace lve::solve_detail
