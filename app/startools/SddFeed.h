// What the main window hands the star distance chart, worked out away from
// the window: the parallel lists of star depths and distances with the
// depth-to-distance fit, and the texts of the chart's object lookup.
#pragma once

#include "lv_catdepth.h"
#include "lv_stars.h"

#include <QString>

#include <vector>

namespace sdd {

struct ChartData {
    std::vector<float> depths;     // stars with a depth of 0 or more, in list order
    std::vector<double> distances; // parallel to depths in distance mode (0 = unknown), else empty
    bool fitOk = false;            // log10(distance pc) = slope x depth + intercept holds
    double slope = 0.0;
    double intercept = 0.0;
};

// Catalog mode: the star depth model is "Real Star depth" and the match has
// one kind and one distance per star; then matched stars carry the match's
// distance, unmatched ones 0, and the fit is the catalog fit. Otherwise, with
// synthetic catalog stars, each star's own distance and a least-squares line
// through the pairs with a distance. Stars without a finite depth of 0 or more
// give neither a depth nor a distance, so the lists stay parallel.
ChartData chartData(const std::vector<lve::Star>& stars, const lve::CatalogMatchResult& match,
                    bool realStarDepth, bool syntheticActive);

// Least-squares line y = slope x + intercept through the pairs (depth,
// log10(distance)) whose distance is above 0; false, outputs untouched, with
// fewer than 2 pairs or depths that do not spread.
bool fitDepthDistance(const std::vector<float>& depths, const std::vector<double>& distances, double& slope,
                      double& intercept);

// The object lookup's status texts: found ("%1: %2"), in the catalog without
// a distance, or not in the catalog.
QString lookupFoundText(const QString& matchedName, const QString& distanceText);
QString lookupNoDistanceText(const QString& matchedName, const QString& typedName);
QString lookupUnknownText(const QString& typedName);

} // namespace sdd
