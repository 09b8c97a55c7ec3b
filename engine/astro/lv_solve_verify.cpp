// How likely chance alone pairs catalog stars with detected points: the hit
// probabilities of crowded and sparse parts of the image, the Poisson tail of
// a pair count, and the choice of how many of the brightest detections to
// pair against.
#include "lv_solve.h"
#include "lv_solve_internal.h"

#include <algorithm>
#include <cmath>

namespace lve::solve_detail {

namespace {

constexpr double kLn10 = 2.302585092994046;
constexpr double kPi = 3.14159265358979323846;
constexpr double kFloorLog10 = -400.0; // below any figure that matters; keeps the text finite

} // namespace

void ChanceMap::build(const std::vector<Pt>& points, size_t count, double radius) {
    m_p.clear();
    count = std::min(count, points.size());
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    size_t finite = 0;
    for (size_t i = 0; i < count; ++i) {
        const Pt& p = points[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
        ++finite;
    }
    if (finite == 0 || !(radius > 0.0)) return;
    // Cells about a 48th of the points' spread: large enough to count a few
    // points each, small enough to tell a galaxy's crowd from the sky around.
    const double diag = std::hypot(x1 - x0, y1 - y0);
    m_cell = std::max({4.0 * radius, diag / 48.0, 1.0});
    m_x0 = x0 - radius;
    m_y0 = y0 - radius;
    m_nx = std::max(1, int(std::ceil((x1 + radius - m_x0) / m_cell)));
    m_ny = std::max(1, int(std::ceil((y1 + radius - m_y0) / m_cell)));
    std::vector<int> counts(size_t(m_nx) * size_t(m_ny), 0);
    for (size_t i = 0; i < count; ++i) {
        const Pt& p = points[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        const int cx = std::clamp(int((p.x - m_x0) / m_cell), 0, m_nx - 1);
        const int cy = std::clamp(int((p.y - m_y0) / m_cell), 0, m_ny - 1);
        ++counts[size_t(cy) * size_t(m_nx) + size_t(cx)];
    }
    const double cellArea = m_cell * m_cell;
    const double meanDensity = double(finite) / (double(m_nx) * double(m_ny) * cellArea);
    const double disc = kPi * radius * radius;
    m_p.assign(counts.size(), 0.0f);
    for (int cy = 0; cy < m_ny; ++cy)
        for (int cx = 0; cx < m_nx; ++cx) {
            int n = 0, cells = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int ax = cx + dx, ay = cy + dy;
                    if (ax < 0 || ay < 0 || ax >= m_nx || ay >= m_ny) continue;
                    n += counts[size_t(ay) * size_t(m_nx) + size_t(ax)];
                    ++cells;
                }
            const double density =
                std::max(double(std::max(n, 1)) / (double(cells) * cellArea), 0.25 * meanDensity);
            m_p[size_t(cy) * size_t(m_nx) + size_t(cx)] = float(1.0 - std::exp(-density * disc));
        }
}

double poissonTailLog10(int k, double mu) {
    if (k <= 0 || !(mu < INFINITY)) return 0.0;
    if (!(mu > 0.0)) return kFloorLog10;
    if (mu >= double(k)) {
        // At or past the mean the tail is large: one minus the lower sum.
        double lower = 0.0;
        for (int j = 0; j < k; ++j)
            lower += std::exp(-mu + double(j) * std::log(mu) - std::lgamma(double(j) + 1.0));
        return std::min(0.0, std::log10(std::max(1.0 - lower, 1e-300)));
    }
    // P(X = k) times 1 + mu/(k+1) + mu^2/((k+1)(k+2)) + ..., which converges
    // geometrically for mu < k.
    const double lead = -mu + double(k) * std::log(mu) - std::lgamma(double(k) + 1.0);
    double sum = 1.0, term = 1.0;
    for (int j = k + 1; j < k + 100000; ++j) {
        term *= mu / double(j);
        sum += term;
        if (term < 1e-17 * sum) break;
    }
    return std::clamp((lead + std::log(sum)) / kLn10, kFloorLog10, 0.0);
}

PairCheck checkPairs(const CellGrid& grid, const ChanceMap& chance, const std::vector<Pt>& catalogPlane,
                     const LinearTransform& planeToPixel, double radius, int detectedUsed) {
    PairCheck c;
    c.detectedUsed = detectedUsed;
    const double r2 = radius * radius;
    for (const Pt& p : catalogPlane) {
        double x, y;
        planeToPixel.apply(p.x, p.y, x, y);
        c.expected += chance.hitProbability(x, y);
        if (grid.any(x, y, r2)) ++c.pairs;
    }
    c.log10Chance = poissonTailLog10(c.pairs, c.expected);
    return c;
}

int brightestForPairing(const std::vector<Pt>& detected, const std::vector<Pt>& catalogPlane,
                        const double T[6], int width, int height, double radius, double gridCell,
                        int minPairs) {
    const int all = int(detected.size());
    LinearTransform inv;
    if (!toLinear(T).inverse(inv)) return all;
    int inside = 0;
    for (const Pt& p : catalogPlane) {
        double x, y;
        inv.apply(p.x, p.y, x, y);
        inside += x >= 0.0 && y >= 0.0 && x < double(width) && y < double(height);
    }
    if (inside == 0) return all;
    int best = all;
    double bestChance = 1.0;
    bool bestEnough = false; // best gives minPairs pairs
    for (long n = std::max(2L * inside, 10L);; n *= 2) {
        const int used = int(std::min<long>(n, all));
        CellGrid grid;
        grid.build(detected, size_t(used), gridCell);
        ChanceMap chance;
        chance.build(detected, size_t(used), radius);
        const PairCheck c = checkPairs(grid, chance, catalogPlane, inv, radius, used);
        // A count that gives too few pairs to fit a map only stands in until
        // one that gives enough is found.
        const bool enough = c.pairs >= minPairs;
        if ((enough && !bestEnough) || (enough == bestEnough && c.log10Chance < bestChance)) {
            bestChance = c.log10Chance;
            best = used;
            bestEnough = enough;
        }
        if (used == all) break;
    }
    return best;
}

} // namespace lve::solve_detail

namespace lve {

std::string chanceText(double log10Chance) {
    if (!(log10Chance < -1e-9)) return "1";
    double e = std::floor(log10Chance);
    double m = std::pow(10.0, log10Chance - e);
    if (m >= 9.95) { // would print as 10.0
        m /= 10.0;
        e += 1.0;
    }
    return solve_detail::fixed(m, 1) + "e" + std::to_string(int(e));
}

} // namespace lve
