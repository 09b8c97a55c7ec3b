/*
 * Prepares what the star distance chart shows, without touching any window. One function turns the
 * stars and their catalog match into parallel lists of depths and distances plus a line from depth
 * to log10 distance. That line comes from the catalog fit, or from the least-squares fit here,
 * which runs over the lists just built. The remaining functions only build status texts, and
 * nothing is kept between calls.
 */
#include "startools/SddFeed.h"

#include <QCoreApplication>

#include <cmath>

namespace sdd {

// Sums over the usable pairs in one pass, then solves the two normal equations. For (0, 100 pc)
// and (1, 10 pc) the logs are 2 and 1, den is 1, the slope -1 and the intercept 2.
bool fitDepthDistance(const std::vector<float>& depths, const std::vector<double>& distances, double& slope,
                      double& intercept) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < depths.size() && i < distances.size(); ++i) {
        const double d = distances[i];
        // The negated test also drops NaN; zero, the mark for an unknown distance, has no
        // logarithm.
        if (!(d > 0.0) || !std::isfinite(d) || !std::isfinite(depths[i])) continue;
        const double x = depths[i], y = std::log10(d);
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double den = n * sxx - sx * sx;
    // den is zero when the depths are all equal, and dividing by it would give no line.
    if (n < 2 || !(std::abs(den) > 1e-12)) return false;
    slope = (n * sxy - sx * sy) / den;
    intercept = (sy - slope * sx) / n;
    return true;
}

ChartData chartData(const std::vector<lve::Star>& stars, const lve::CatalogMatchResult& match,
                    bool realStarDepth, bool syntheticActive) {
    ChartData out;
    // The size checks make indexing the match by star number valid below.
    const bool catalogMode =
        realStarDepth && match.distances.size() == stars.size() && match.kinds.size() == stars.size();
    const bool distanceMode = catalogMode || syntheticActive;
    out.depths.reserve(stars.size());
    if (distanceMode) out.distances.reserve(stars.size());
    for (size_t i = 0; i < stars.size(); ++i) {
        const lve::Star& s = stars[i];
        // Skipping before either push keeps both lists parallel.
        if (!(s.depth >= 0.0f) || !std::isfinite(s.depth)) continue;
        out.depths.push_back(s.depth);
        if (!distanceMode) continue;
        if (catalogMode)
            out.distances.push_back(match.kinds[i] != lve::kMatchNone ? match.distances[i] : 0.0);
        else
            out.distances.push_back(s.distancePc);
    }
    if (catalogMode) {
        double dMin = 0, dMax = 0, pcMin = 0, pcMax = 0;
        out.fitOk =
            lve::catalogDepthDistanceFit(stars, match, out.slope, out.intercept, dMin, dMax, pcMin, pcMax);
    } else if (syntheticActive) {
        out.fitOk = fitDepthDistance(out.depths, out.distances, out.slope, out.intercept);
    }
    if (!out.fitOk) out.slope = out.intercept = 0.0;
    return out;
}

QString lookupFoundText(const QString& matchedName, const QString& distanceText) {
    return QStringLiteral("%1: %2").arg(matchedName, distanceText);
}

QString lookupNoDistanceText(const QString& matchedName, const QString& typedName) {
    return QCoreApplication::translate("SddWindow", "%1 is in the catalog, but with no distance on file.")
        .arg(matchedName.isEmpty() ? typedName : matchedName);
}

QString lookupUnknownText(const QString& typedName) {
    return QCoreApplication::translate(
               "SddWindow",
               "\"%1\" is not in the object catalog - try another designation (NGC / IC / M / Sh2 / B).")
        .arg(typedName);
}

} // namespace sdd
