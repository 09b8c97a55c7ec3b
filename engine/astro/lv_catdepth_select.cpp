/*
 * Holds two functions that share no state: one picks unmatched stars to keep, the other fits a
 * line through finished depths. selectOmitKeeps ranks stars by metric and flags them from the top,
 * or shares part of the count over brightness bins. catalogDepthDistanceFit needs depths already
 * assigned and the result arrays of the same star list.
 */
#include "lv_catdepth.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace lve {

namespace {

constexpr int kBins = 32;

// Ordering value of a metric: one that is not a number sorts last, so that
// the order stays a strict weak ordering.
float orderValue(float v) {
    return std::isnan(v) ? -std::numeric_limits<float>::infinity() : v;
}

} // namespace

std::vector<uint8_t> selectOmitKeeps(const std::vector<float>& metric, const CatalogDepthParams& params) {
    const size_t n = metric.size();
    std::vector<uint8_t> keep(n, 0);
    if (n == 0 || !params.keepBright) return keep;

    // The wanted count, worked out in double so that no percentage overflows.
    const double want = params.keepMetric != 0 ? double(params.keepCount)
                                               : std::ceil(double(n) * double(params.keepPercent) / 100.0);
    // The negated test turns away NaN as well as zero and negative counts.
    if (!(want > 0.0)) return keep;
    if (want >= double(n)) {
        std::fill(keep.begin(), keep.end(), uint8_t(1));
        return keep;
    }
    const size_t d = size_t(want);

    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    // A stable sort keeps equal metrics in input order, so the choice is repeatable.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return orderValue(metric[a]) > orderValue(metric[b]); });

    if (params.keepPick != 1) {
        for (size_t k = 0; k < d; ++k) keep[order[k]] = 1;
        return keep;
    }

    // Balanced: 30% outright, the rest spread over the brightness range.
    const size_t top = std::min(d, size_t(std::llround(0.3 * double(d))));
    for (size_t k = 0; k < top; ++k) keep[order[k]] = 1;
    const size_t rest = d - top;
    if (rest == 0) return keep;
    const size_t first = top, count = n - top; // the remaining candidates: order[first ..]

    const float u = metric[order[first]], v = metric[order[n - 1]];
    const float g = std::clamp(u, 0.0f, 1.0f), l = std::clamp(v, 0.0f, 1.0f);
    // With no spread inside 0 to 1 there is nothing to bin, so the next brightest are taken.
    if ((u < 0.0f && v < 0.0f) || (u > 1.0f && v > 1.0f) || !(g > l)) {
        for (size_t k = 0; k < rest; ++k) keep[order[first + k]] = 1;
        return keep;
    }

    std::vector<int> binOf(count);
    int binCount[kBins] = {};
    for (size_t k = 0; k < count; ++k) {
        // Bin 0 holds the brightest: with g = 1 and l = 0, a metric of 0.75 gives bin 8. The
        // faintest gives 32, hence the cap at 31.
        const float F = g - std::clamp(metric[order[first + k]], 0.0f, 1.0f);
        const float t = F / (g - l) * float(kBins);
        const int bin =
            t >= 0.0f ? std::min(kBins - 1, int(t)) : 0; // also 0 for a metric that is not a number
        binOf[k] = bin;
        ++binCount[bin];
    }

    int quota[kBins];
    double frac[kBins];
    size_t sum = 0;
    for (int b = 0; b < kBins; ++b) {
        // 10 of 200 candidates with 35 to share gives 1.75: one place now and a remainder of 0.75.
        const double q = double(binCount[b]) * double(rest) / double(count);
        const double whole = std::trunc(q);
        quota[b] = std::min(binCount[b], int(whole));
        frac[b] = q - whole;
        sum += size_t(quota[b]);
    }
    // Places lost to truncation go to the largest remainders, the brighter bin winning ties.
    // Setting a served bin to -1 puts it behind the unserved ones.
    while (sum < rest) {
        int pick = -1;
        for (int b = 0; b < kBins; ++b)
            if (quota[b] < binCount[b] && (pick < 0 || frac[b] > frac[pick])) pick = b;
        if (pick < 0) break;
        ++quota[pick];
        frac[pick] = -1.0;
        ++sum;
    }

    int used[kBins] = {};
    for (size_t k = 0; k < count; ++k) {
        const int b = binOf[k];
        // Candidates come in descending order, so each bin's places go to its brightest stars.
        if (used[b] < quota[b]) {
            ++used[b];
            keep[order[first + k]] = 1;
        }
    }
    return keep;
}

bool catalogDepthDistanceFit(const std::vector<Star>& stars, const CatalogMatchResult& result, double& slope,
                             double& intercept, double& depthMin, double& depthMax, double& distMin,
                             double& distMax) {
    const size_t n = stars.size();
    if (n == 0 || result.kinds.size() != n || result.distances.size() != n) return false;
    double sx = 0.0, sy = 0.0, sxy = 0.0, sxx = 0.0;
    // Starting values lie beyond the expected ranges, so the first qualifying star replaces them.
    double dMin = 2.0, dMax = -1.0, pMin = 1e300, pMax = -1.0;
    size_t used = 0;
    for (size_t i = 0; i < n; ++i) {
        const double dist = result.distances[i], depth = stars[i].depth;
        if (result.kinds[i] == 0 || !(dist > 0.0) || !(depth >= 0.0)) continue;
        const double x = depth, y = std::log10(dist);
        sx += x;
        sy += y;
        sxy += x * y;
        sxx += x * x;
        dMin = std::min(dMin, x);
        dMax = std::max(dMax, x);
        pMin = std::min(pMin, dist);
        pMax = std::max(pMax, dist);
        ++used;
    }
    if (used < 2) return false;
    const double cnt = double(used);
    // Proportional to the spread of the depths; near zero the slope would be undefined.
    const double D = cnt * sxx - sx * sx;
    if (std::fabs(D) < 1e-9) return false;
    slope = (cnt * sxy - sx * sy) / D;
    intercept = (sy - slope * sx) / cnt;
    depthMin = dMin;
    depthMax = dMax;
    distMin = pMin;
    distMax = pMax;
    return true;
}

} // namespace lve
