// Catalog star depths: detected stars of a plate-solved image are matched to
// catalog rows and to the built-in bright stars, and placed at depths derived
// from their real distances on a logarithmic scale. The match is cached under
// a key so that changing only depth settings re-maps without matching again.
#pragma once

#include "lv_catalog.h"
#include "lv_engine.h"
#include "lv_stars.h"
#include "lv_wcs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lve {

// Settings of catalog star depths.
struct CatalogDepthParams {
    int unmatched = 0;         // unmatched stars: 0 scattered, 1 by brightness, 2 omitted (other values: 0)
    bool keepBright = true;    // omit mode: keep some unmatched stars
    int keepPick = 0;          // 1 balanced, otherwise brightest
    int keepMetric = 1;        // non-zero: keep keepCount stars; 0: keep keepPercent of them
    float keepPercent = 1.0f;  // share of the unmatched stars to keep, percent
    int keepCount = 50;        // number of unmatched stars to keep
    int depthScale = 0;        // 1: absolute range absNearPc .. absFarPc; otherwise relative to the matches
    float exaggeration = 1.0f; // depth-range multiplier; below 1 counts as 1
    float absNearPc = 3.0f;    // absolute range, parsecs
    float absFarPc = 5000.0f;
    float limitMag = 18.0f; // faintest catalog magnitude queried
};

// Where a star's match came from.
enum CatalogMatchKind : uint8_t { kMatchNone = 0, kMatchGaia = 1, kMatchHipparcos = 2 };

// Outcome of one assignment, per star and in total.
struct CatalogMatchResult {
    int total = 0;         // stars
    int matched = 0;       // matched stars that take part (not excluded, not culled)
    int brightInFrame = 0; // bright-table stars whose position falls inside the image
    double nearPc = 0.0;   // nearest and farthest distance among those matches
    double farPc = 0.0;
    std::string source = "catalog";
    std::string summary;           // "Database: Gaia-based; Measured stars: <matched> of <total>"
    std::vector<uint8_t> kinds;    // CatalogMatchKind per star
    std::vector<double> distances; // parsecs per star, 0 when unmatched
};

// The match of one star list against one catalog set, kept by the caller
// across calls; `key` says what it was made from.
struct CatalogMatchCache {
    std::string key;
    std::vector<uint8_t> kinds;
    std::vector<double> logDistances; // log10(max(distance, 1)); 0 when unmatched
    std::vector<double> distances;    // parsecs; 0 when unmatched
    std::vector<double> ra;           // degrees; NaN when unmatched
    std::vector<double> dec;          // degrees; NaN when unmatched
    std::vector<float> mag;           // NaN when unmatched
    int brightInFrame = 0;
};

// Matches the stars to the catalog set and the bright-star table (positions
// moved to `epochYear`) and sets every star's depth: matched stars by distance,
// unmatched ones by `unmatched`, -1 for stars not painted; the result is
// weighed against `depthMap` (plane 0, the scene depth of the image's size) by
// `starParams.floatation` and lifted by `starParams.pop`; only the
// `starParams.keepBrightest` brightest stars take part (0: all). False, depths
// untouched, when the solution is not valid, the set is empty, there are fewer
// than 2 stars, the depth map has no pixels (or fewer samples than its size),
// the catalog query fails, fewer than 2 matched stars take part, or (relative
// scale) their distances do not spread. `result` and `cache` may be null; a
// cache whose key matches is used instead of matching again.
bool assignCatalogStarDepths(const Image& depthMap, std::vector<Star>& stars,
                             const StarDepthParams& starParams, const CatalogDepthParams& params,
                             const Wcs& wcs, const GaiaCatalogSet& catalogs, double epochYear,
                             CatalogMatchResult* result = nullptr, CatalogMatchCache* cache = nullptr);

// Which unmatched stars are still painted in omit mode, one flag (1 keep) per
// metric: "brightest" keeps the top d; "balanced" keeps 30% of d outright and
// samples the rest across the metric's range in proportion to how the stars
// populate it. Reads keepBright, keepPick, keepMetric, keepPercent, keepCount.
std::vector<uint8_t> selectOmitKeeps(const std::vector<float>& metric, const CatalogDepthParams& params);

// Least-squares line log10(distance pc) = slope x depth + intercept through
// the matched stars that have a depth of 0 or more, with the extremes of
// their depths and distances. False, outputs untouched, when the result does
// not describe these stars, fewer than 2 stars qualify or their depths do
// not spread.
bool catalogDepthDistanceFit(const std::vector<Star>& stars, const CatalogMatchResult& result, double& slope,
                             double& intercept, double& depthMin, double& depthMax, double& distMin,
                             double& distMax);

} // namespace lve
