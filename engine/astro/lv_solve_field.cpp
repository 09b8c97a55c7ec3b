// Matching one scan step of the plate solver: triangles of neighbouring
// catalog stars against triangles of the brightest star-like detections,
// with the scale of the step, and hypotheses checked against the catalog
// stars they place inside the image.
#include "lv_solve_internal.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <unordered_map>

namespace lve::solve_detail {

namespace {

// A map from catalog plane points to pixels: x = a X + b Y + c, y = d X + e Y + f.
struct Affine {
    double t[6] = {1, 0, 0, 0, 1, 0};
    void apply(const Pt& p, double& x, double& y) const {
        x = t[0] * p.x + t[1] * p.y + t[2];
        y = t[3] * p.x + t[4] * p.y + t[5];
    }
    bool inverse(Affine& out) const {
        const double det = t[0] * t[4] - t[1] * t[3];
        if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) return false;
        out.t[0] = t[4] / det;
        out.t[1] = -t[1] / det;
        out.t[3] = -t[3] / det;
        out.t[4] = t[0] / det;
        out.t[2] = -(out.t[0] * t[2] + out.t[1] * t[5]);
        out.t[5] = -(out.t[3] * t[2] + out.t[4] * t[5]);
        return true;
    }
};

// The similarity taking catalog point P to pixel Q and the catalog vector c
// onto the pixel vector d (c mirrored first when asked).
Affine similarity(const Pt& P, const Pt& Q, double cx, double cy, double dx, double dy, bool mirrored) {
    const double s = mirrored ? -1.0 : 1.0;
    const double ccy = cy * s;
    const double n = cx * cx + ccy * ccy;
    const double mr = (dx * cx + dy * ccy) / n, mi = (dy * cx - dx * ccy) / n;
    Affine a;
    a.t[0] = mr;
    a.t[1] = -mi * s;
    a.t[3] = mi;
    a.t[4] = mr * s;
    a.t[2] = Q.x - a.t[0] * P.x - a.t[1] * P.y;
    a.t[5] = Q.y - a.t[3] * P.x - a.t[4] * P.y;
    return a;
}

// A similarity (direct or mirrored) from catalog plane points to pixels,
// fitted by least squares to pairs added one at a time.
class SimilarityFit {
public:
    explicit SimilarityFit(bool mirrored) : m_mirrored(mirrored) {}
    void add(const Pt& plane, const Pt& pixel) {
        const std::complex<double> s = side(plane), q(pixel.x, pixel.y);
        m_n += 1.0;
        m_s += s;
        m_q += q;
        m_ss += std::norm(s);
        m_qs += q * std::conj(s);
    }
    // False until the pairs fix a map (two distinct points).
    bool apply(const Pt& plane, double& x, double& y) const {
        if (m_n < 2.0) return false;
        const double spread = m_ss - std::norm(m_s) / m_n;
        if (!(spread > 1e-12 * m_ss)) return false;
        const std::complex<double> m = (m_qs - m_q * std::conj(m_s) / m_n) / spread;
        const std::complex<double> q = m * (side(plane) - m_s / m_n) + m_q / m_n;
        x = q.real();
        y = q.imag();
        return true;
    }

private:
    std::complex<double> side(const Pt& p) const { return {p.x, m_mirrored ? -p.y : p.y}; }

    bool m_mirrored;
    double m_n = 0.0, m_ss = 0.0;
    std::complex<double> m_s, m_q, m_qs;
};

// Catalog plane points bucketed in square cells, each cell's points in
// brightness order, for the stars near a point and inside a footprint.
class PlaneBuckets {
public:
    void build(const std::vector<Pt>& points, double cell) {
        m_cell = cell;
        m_points = &points;
        m_x0 = m_y0 = INFINITY;
        double x1 = -INFINITY, y1 = -INFINITY;
        for (const Pt& p : points) {
            m_x0 = std::min(m_x0, p.x);
            m_y0 = std::min(m_y0, p.y);
            x1 = std::max(x1, p.x);
            y1 = std::max(y1, p.y);
        }
        if (points.empty()) {
            m_nx = m_ny = 0;
            return;
        }
        m_nx = std::max(1, int((x1 - m_x0) / cell) + 1);
        m_ny = std::max(1, int((y1 - m_y0) / cell) + 1);
        m_start.assign(size_t(m_nx) * size_t(m_ny) + 1, 0);
        std::vector<int> cellOfPoint(points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            cellOfPoint[i] = cellIndex(cx(points[i].x), cy(points[i].y));
            ++m_start[size_t(cellOfPoint[i]) + 1];
        }
        for (size_t c = 1; c < m_start.size(); ++c) m_start[c] += m_start[c - 1];
        m_items.assign(points.size(), 0);
        std::vector<int> fill(m_start.begin(), m_start.end() - 1);
        for (size_t i = 0; i < points.size(); ++i) m_items[size_t(fill[size_t(cellOfPoint[i])]++)] = int(i);
    }

    // Calls visit(index) for every point in the cells that overlap the box.
    template <class Visit>
    void visitBox(double x0, double y0, double x1, double y1, const Visit& visit) const {
        if (m_nx == 0) return;
        const int ax = std::max(0, cx(x0)), bx = std::min(m_nx - 1, cx(x1));
        const int ay = std::max(0, cy(y0)), by = std::min(m_ny - 1, cy(y1));
        for (int y = ay; y <= by; ++y)
            for (int x = ax; x <= bx; ++x) {
                const int c = y * m_nx + x;
                for (int k = m_start[size_t(c)]; k < m_start[size_t(c) + 1]; ++k) visit(m_items[size_t(k)]);
            }
    }

private:
    int cx(double x) const { return int(std::clamp(std::floor((x - m_x0) / m_cell), -1.0, double(m_nx))); }
    int cy(double y) const { return int(std::clamp(std::floor((y - m_y0) / m_cell), -1.0, double(m_ny))); }
    int cellIndex(int x, int y) const {
        return std::clamp(y, 0, m_ny - 1) * m_nx + std::clamp(x, 0, m_nx - 1);
    }

    const std::vector<Pt>* m_points = nullptr;
    double m_cell = 1, m_x0 = 0, m_y0 = 0;
    int m_nx = 0, m_ny = 0;
    std::vector<int> m_start, m_items;
};

// Catalog triangles: each star with pairs of its brightest neighbours (at
// most `neighbours` of them, all brighter than the star and within
// `maxSide`), so that every triangle fits in the field and triangles of
// bright stars come first. The longest side of each, in plane degrees.
void localTriangles(const std::vector<Pt>& points, const PlaneBuckets& buckets, double maxSide,
                    int neighbours, std::vector<Tri>& tris, std::vector<float>& longest) {
    tris.clear();
    longest.clear();
    std::vector<int> near;
    const double max2 = maxSide * maxSide;
    for (int i = 0; i < int(points.size()); ++i) {
        const Pt& p = points[size_t(i)];
        near.clear();
        buckets.visitBox(p.x - maxSide, p.y - maxSide, p.x + maxSide, p.y + maxSide, [&](int j) {
            if (j >= i) return;
            const double dx = points[size_t(j)].x - p.x, dy = points[size_t(j)].y - p.y;
            if (dx * dx + dy * dy <= max2) near.push_back(j);
        });
        std::sort(near.begin(), near.end());
        if (int(near.size()) > neighbours) near.resize(size_t(neighbours));
        for (size_t a = 0; a < near.size(); ++a)
            for (size_t b = a + 1; b < near.size(); ++b) {
                const int v[3] = {near[a], near[b], i};
                auto dist = [&](int m, int n) {
                    return std::hypot(points[size_t(m)].x - points[size_t(n)].x,
                                      points[size_t(m)].y - points[size_t(n)].y);
                };
                struct Side {
                    double len;
                    int opposite;
                } s0{dist(v[1], v[2]), v[0]}, s1{dist(v[0], v[2]), v[1]}, s2{dist(v[0], v[1]), v[2]};
                if (s0.len > s1.len) std::swap(s0, s1);
                if (s0.len > s2.len) std::swap(s0, s2);
                if (s1.len > s2.len) std::swap(s1, s2);
                const double L = s2.len;
                if (!(L >= 1e-9) || s0.len / L < 0.05) continue;
                tris.push_back(
                    Tri{float(s0.len / L), float(s1.len / L), s0.opposite, s1.opposite, s2.opposite});
                longest.push_back(float(L));
            }
    }
}

// Two of a hypothesis' hits are there by construction (the ends of the
// matched side) and the third vertex nearly so: they are no evidence.
constexpr int kConstructedHits = 3;
constexpr int kPolishFrom = 6;
constexpr long kMaxEvaluations = 50000;

struct Verdict {
    int inliers = 0;
    int placed = 0;
    int prefix = 0;           // brightest detections the hits were counted against
    double log10Chance = 0.0; // of the hits within the match radius
    double log10Cross = 0.0;  // of the cross-check (crossCheck), 0 when not made
    // The hypothesis' chance figure: the smaller of the two.
    double figure() const { return std::min(log10Chance, log10Cross); }
};

// Ranks by the chance figure (ties: more hits).
bool better(const Verdict& a, const Verdict& b) {
    const double fa = a.figure(), fb = b.figure();
    if (fa < fb - 1e-9) return true;
    return fa <= fb + 1e-9 && a.inliers > b.inliers;
}

// Ranks by the hits within the match radius alone, as polishing a map does.
bool betterHits(const Verdict& a, const Verdict& b) {
    if (a.log10Chance < b.log10Chance - 1e-9) return true;
    return a.log10Chance <= b.log10Chance + 1e-9 && a.inliers > b.inliers;
}

// A hypothesis that places this many catalog stars with no more hits than
// its own triangle brings is dropped without counting the rest: nearly all
// are wrong, and a right one hits far more often.
constexpr int kEarlyPlaced = 40;

// The detections a hypothesis is checked against: the brightest 1, 2, 4 and
// 8 times as many as the catalog stars per field (kPrefixes sets), since
// how many of the brightest detections are stars differs from photograph to
// photograph; the count whose hits are least likely by chance decides.
constexpr int kPrefixes = 4;

// The cross-check's radius, as a share of the match radius: the scatter of
// a real match about a map fitted to its neighbours is well inside it.
constexpr double kCrossRadius = 0.5;
// Hypotheses checked within the match radius at least this unlikely by
// chance are cross-checked too, at most kMaxCrossChecks of them per step.
constexpr double kCrossFromLog10 = -3.0;
constexpr int kMaxCrossChecks = 2000;
// The cross-check's figure is the least likely of kPrefixes counts, and the
// smaller of it and the hits' figure is taken: log10 of 2 x kPrefixes.
constexpr double kLog10CrossChoices = 0.9030899869919435;

struct FieldContext {
    const std::vector<Pt>& detected;
    const std::vector<Pt>& catalog;
    const PlaneBuckets& buckets;
    const CellGrid& grid;
    const ChanceMap* chance; // one per prefix
    const ChanceMap* tight;  // one per prefix, for the cross-check's radius
    const int* prefix;       // kPrefixes counts, ascending
    int width, height;
    double r;
    double rho; // the cross-check's radius

    // The catalog stars a plane -> pixel map places inside the image:
    // visit(index, x, y) until it returns false.
    template <class Visit> void visitPlaced(const Affine& h, const Visit& visit) const {
        Affine inv;
        if (!h.inverse(inv)) return;
        double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        const double cx[4] = {0, double(width), 0, double(width)},
                     cy[4] = {0, 0, double(height), double(height)};
        for (int k = 0; k < 4; ++k) {
            double X, Y;
            inv.apply(Pt{cx[k], cy[k]}, X, Y);
            x0 = std::min(x0, X);
            x1 = std::max(x1, X);
            y0 = std::min(y0, Y);
            y1 = std::max(y1, Y);
        }
        if (!std::isfinite(x0 + x1 + y0 + y1)) return;
        bool going = true;
        buckets.visitBox(x0, y0, x1, y1, [&](int i) {
            if (!going) return;
            double x, y;
            h.apply(catalog[size_t(i)], x, y);
            if (x >= 0.0 && y >= 0.0 && x < double(width) && y < double(height)) going = visit(i, x, y);
        });
    }

    Verdict verify(const Affine& h) const {
        int hits[kPrefixes] = {0, 0, 0, 0};
        double expected[kPrefixes] = {0, 0, 0, 0};
        int placed = 0;
        const double r2 = r * r;
        bool dropped = false;
        visitPlaced(h, [&](int, double x, double y) {
            ++placed;
            const int k = grid.firstWithin(x, y, r2);
            for (int p = 0; p < kPrefixes; ++p) {
                expected[p] += chance[p].hitProbability(x, y);
                hits[p] += k >= 0 && k < prefix[p];
            }
            if (placed == kEarlyPlaced && hits[kPrefixes - 1] <= kConstructedHits) {
                dropped = true;
                return false;
            }
            return true;
        });
        Verdict v;
        v.placed = placed;
        if (dropped) return v;
        for (int p = 0; p < kPrefixes; ++p) {
            Verdict w;
            w.inliers = hits[p];
            w.placed = placed;
            w.prefix = prefix[p];
            if (hits[p] > kConstructedHits)
                w.log10Chance = poissonTailLog10(hits[p] - kConstructedHits, expected[p]);
            if (betterHits(w, v)) v = w;
        }
        return v;
    }

    // The cross-check of a hypothesis h0 made from a triangle (catalog
    // stars catTri on detections detTri). The other catalog stars h0 places
    // are taken one at a time, nearest the triangle first; each is predicted
    // by a similarity fitted to the triangle and the hits before it, and is
    // a hit when a detection lies within rho of that prediction. A
    // prediction rests only on detections looked at before, elsewhere: a
    // star whose disc meets a disc looked at before (or a triangle
    // detection) is skipped. So chance hits each star with the probability
    // of a detection in its disc whatever came before, and the Poisson tail
    // of the hits at the sum of those probabilities bounds what chance
    // gives. Since the hits refine the map as they come, a real match is
    // followed across the field to a fraction of the match radius, which
    // the hits of a single triangle's map are not. Returns log10 of the
    // least likely figure over the detection prefixes, counted for every
    // choice made (0 when nothing was checked).
    double crossCheck(const Affine& h0, bool mirrored, const int catTri[3], const int detTri[3]) const {
        Pt centre;
        for (int k = 0; k < 3; ++k) {
            centre.x += detected[size_t(detTri[k])].x / 3.0;
            centre.y += detected[size_t(detTri[k])].y / 3.0;
        }
        std::vector<std::pair<double, int>> order;
        visitPlaced(h0, [&](int i, double x, double y) {
            if (i != catTri[0] && i != catTri[1] && i != catTri[2])
                order.emplace_back(std::hypot(x - centre.x, y - centre.y), i);
            return true;
        });
        std::sort(order.begin(), order.end());
        const double rho2 = rho * rho, apart2 = 4.0 * rho2;
        double least = 0.0;
        std::vector<Pt> looked;
        for (int p = 0; p < kPrefixes; ++p) {
            SimilarityFit fit(mirrored);
            looked.clear();
            for (int k = 0; k < 3; ++k) {
                fit.add(catalog[size_t(catTri[k])], detected[size_t(detTri[k])]);
                looked.push_back(detected[size_t(detTri[k])]);
            }
            int hits = 0;
            double expected = 0.0;
            for (const auto& [distance, i] : order) {
                double x, y;
                if (!fit.apply(catalog[size_t(i)], x, y)) break;
                if (!(x >= 0.0 && y >= 0.0 && x < double(width) && y < double(height))) continue;
                const bool fresh = std::none_of(looked.begin(), looked.end(), [&](const Pt& q) {
                    return (q.x - x) * (q.x - x) + (q.y - y) * (q.y - y) < apart2;
                });
                if (!fresh) continue;
                looked.push_back(Pt{x, y});
                expected += tight[p].hitProbability(x, y);
                const int k = grid.firstWithin(x, y, rho2);
                if (k >= 0 && k < prefix[p]) {
                    ++hits;
                    fit.add(catalog[size_t(i)], detected[size_t(k)]);
                }
            }
            least = std::min(least, poissonTailLog10(hits, expected));
        }
        return std::min(0.0, least + kLog10CrossChoices);
    }

    // An affine map fitted to the hypothesis' pairs within twice the radius,
    // kept while it gets less likely by chance.
    void polish(Affine& h, Verdict& v) const {
        std::vector<Pt> from, to;
        for (int round = 0; round < 3; ++round) {
            from.clear();
            to.clear();
            visitPlaced(h, [&](int i, double x, double y) {
                const int k = grid.firstWithin(x, y, 4.0 * r * r);
                if (k >= 0 && k < std::max(v.prefix, prefix[0])) {
                    from.push_back(catalog[size_t(i)]);
                    to.push_back(detected[size_t(k)]);
                }
                return true;
            });
            Affine fitted;
            if (from.size() < 4 || !affineFit(from, to, fitted.t)) return;
            const Verdict w = verify(fitted);
            if (!betterHits(w, v)) return;
            h = fitted;
            v.inliers = w.inliers;
            v.placed = w.placed;
            v.prefix = w.prefix;
            v.log10Chance = w.log10Chance;
        }
    }
};

} // namespace

bool matchField(const std::vector<Pt>& candidates, const std::vector<Pt>& detected,
                const std::vector<Pt>& catalog, const FieldLimits& limits, FieldMatch& out,
                const std::atomic<bool>* stop) {
    out = FieldMatch{};
    std::vector<Tri> dTris, cTris;
    buildTriangles(candidates, limits.trianglePoints, dTris);
    if (dTris.empty() || catalog.size() < 4) return false;

    PlaneBuckets buckets;
    buckets.build(catalog, limits.maxSideDeg / 4.0);
    std::vector<float> cLongest;
    localTriangles(catalog, buckets, limits.maxSideDeg, limits.neighbours, cTris, cLongest);
    if (cTris.empty()) return false;

    const double r = limits.matchRadius;
    CellGrid grid;
    grid.build(detected, detected.size(), std::max(r, 2.0));
    const double rho = kCrossRadius * r;
    ChanceMap chance[kPrefixes], tight[kPrefixes];
    int prefix[kPrefixes];
    for (int p = 0; p < kPrefixes; ++p) {
        prefix[p] = int(std::min(detected.size(), size_t(limits.verifyUnit) << p));
        chance[p].build(detected, size_t(prefix[p]), r);
        tight[p].build(detected, size_t(prefix[p]), rho);
    }
    const FieldContext ctx{detected, catalog,      buckets,       grid, chance, tight,
                           prefix,   limits.width, limits.height, r,    rho};

    const double tol = limits.ratioTolerance;
    const TriangleRatioIndex byRatio(cTris, tol);

    Verdict best;
    Affine bestH;
    long evaluations = 0;
    int crossChecks = 0;
    bool done = false;
    for (const Tri& t : dTris) {
        if (stop && stop->load(std::memory_order_relaxed)) break;
        const Pt& Q = candidates[size_t(t.iShort)];
        const double dx = candidates[size_t(t.iMid)].x - Q.x, dy = candidates[size_t(t.iMid)].y - Q.y;
        const double dLen = std::hypot(dx, dy);
        if (dLen < 20.0) continue;
        // Catalog sides this side can be at the step's scales (degrees).
        const double lo = dLen * limits.scaleLoDegPerPx, hi = dLen * limits.scaleHiDegPerPx;
        int examined = 0;
        for (int64_t ds = -1; ds <= 1 && !done && examined < limits.candidateCap; ++ds)
            for (int64_t dm = -1; dm <= 1 && !done && examined < limits.candidateCap; ++dm) {
                const std::vector<int>* near = byRatio.near(t, ds, dm);
                if (!near) continue;
                for (int ci : *near) {
                    const Tri& u = cTris[size_t(ci)];
                    const double len = double(cLongest[size_t(ci)]);
                    if (len < lo || len > hi) continue;
                    if (!(std::fabs(double(u.ratioShort) - double(t.ratioShort)) < tol &&
                          std::fabs(double(u.ratioMid) - double(t.ratioMid)) < tol))
                        continue;
                    ++examined;
                    const Pt& P = catalog[size_t(u.iShort)];
                    const double cx = catalog[size_t(u.iMid)].x - P.x, cy = catalog[size_t(u.iMid)].y - P.y;
                    const int catTri[3] = {u.iShort, u.iMid, u.iLong};
                    const int detTri[3] = {t.iShort, t.iMid, t.iLong};
                    for (bool mirrored : {false, true}) {
                        Affine h = similarity(P, Q, cx, cy, dx, dy, mirrored);
                        Verdict v = ctx.verify(h);
                        if (v.inliers >= kPolishFrom && v.log10Chance <= kCrossFromLog10 &&
                            crossChecks < kMaxCrossChecks) {
                            v.log10Cross = ctx.crossCheck(h, mirrored, catTri, detTri);
                            ++crossChecks;
                        }
                        if (better(v, best)) {
                            if (v.inliers >= kPolishFrom && v.log10Chance > limits.stopLog10Chance)
                                ctx.polish(h, v);
                            best = v;
                            bestH = h;
                        }
                    }
                    evaluations += 2;
                    if (evaluations >= kMaxEvaluations ||
                        (best.figure() <= limits.stopLog10Chance && best.inliers >= limits.minInliers)) {
                        done = true;
                        break;
                    }
                    if (examined >= limits.candidateCap) break;
                }
            }
        if (done) break;
    }

    out.inliers = best.inliers;
    out.log10Chance = best.figure();
    out.log10Cross = best.log10Cross;
    if (best.inliers < limits.minInliers || best.figure() > kMaxLog10Chance) return false;
    // One more polish with every pair, then the pairs of the final map.
    ctx.polish(bestH, best);
    ctx.visitPlaced(bestH, [&](int i, double x, double y) {
        const int k = grid.firstWithin(x, y, r * r);
        if (k >= 0 && k < best.prefix) {
            out.detected.push_back(detected[size_t(k)]);
            out.catalog.push_back(catalog[size_t(i)]);
        }
        return true;
    });
    out.inliers = best.inliers;
    out.log10Chance = best.figure();
    return int(out.detected.size()) >= limits.minInliers;
}

} // namespace lve::solve_detail
