// Plate solving: where an image lies on the sky.
//
// solveImage matches triangles of detected stars against triangles of catalog
// stars around an approximate centre (it is not a blind solver: every catalog
// query is a cone around the given centre), fits an affine map from pixels to
// the gnomonic plane about that centre, refines it over the whole frame and
// accepts it only when enough stars agree. solveFromPoints fits the same kind
// of solution through points whose sky positions the user named.
//
// Both return a SolveResult whose `ok` and `message` carry the outcome and
// write the Wcs only on success; nothing here throws for bad input.
#pragma once

#include "lv_catalog.h"
#include "lv_wcs.h"

#include <functional>
#include <string>
#include <vector>

namespace lve {

// A plate-solve request.
struct SolveConfig {
    int width = 0; // image size in pixels
    int height = 0;
    double raDeg = 0.0; // approximate image centre, degrees
    double decDeg = 0.0;
    double scaleHint = 0.0; // expected arcseconds per pixel; 0 or less: none
};

// One detected star; only the order of `flux` matters (brightest first).
struct SolveDetStar {
    double x = 0.0;
    double y = 0.0;
    double flux = 0.0;
};

// One point the user identified: image pixel and the object's sky position.
struct SolveRefPoint {
    double x = 0.0;
    double y = 0.0;
    double raDeg = 0.0;
    double decDeg = 0.0;
};

// Outcome of either solver.
struct SolveResult {
    bool ok = false;
    std::string message;
    double arcsecPerPx = 0.0;
    double raDeg = 0.0; // sky position of the image centre, RA in [0, 360)
    double decDeg = 0.0;
    double rotationDeg = 0.0; // AstrometricSolution::rotationDeg
    bool flipped = false;
    int stars = 0;                // star pairs (or reference points) of the fit
    double rmsArcsec = 0.0;       // RMS residual of the fit
    double searchRadiusDeg = 0.0; // cone radius of the scan step that matched (solveImage only)
    int catalogStars = 0;         // catalog stars projected in that step (solveImage only)
    // solveImage's check against chance, once the refinement ran (also on a
    // refusal): the pairs a random placement of the catalog stars would give
    // on average, and log10 of the probability that chance gives as many
    // pairs as were found (a solution needs below -9).
    double chancePairs = 0.0;
    double log10Chance = 0.0;
};

// Receives a status text and a fraction 0..1; returning false at the start of
// a scan step cancels the solve ("Cancelled.").
using SolveProgress = std::function<bool(const std::string& message, double fraction)>;

// Solves the image from its detected stars against one catalog file. Runs on
// the calling thread; the progress function is called there too. `out` is
// written only when the result is ok. Messages on failure, among others:
// "No solving catalog available.", "Too few detected stars to attempt a
// solution.", "Cancelled.", the no-match and could-not-locate sentences.
// A match is accepted only when chance cannot explain its star pairs (see
// SolveResult::log10Chance); a crowd of false detections in a bright galaxy
// or nebula then gives no solution rather than a wrong one.
SolveResult solveImage(const SolveConfig& config, const std::vector<SolveDetStar>& stars,
                       const GaiaCatalog& catalog, Wcs& out, const SolveProgress& progress = {});

// A chance figure (log10 of a probability, as SolveResult::log10Chance) as
// text with a decimal point: "3.2e-15"; "1" for certainty.
std::string chanceText(double log10Chance);

// Fits a gnomonic solution through three or more identified points of a
// width x height image. Refuses too few points, a bad geometry, points that
// do not project, collinear or repeated points, an implied scale outside
// 0.001 .. 3600 arcsec/px and points whose pairwise scales disagree by more
// than a factor of 3. `out` is written only when the result is ok.
SolveResult solveFromPoints(const std::vector<SolveRefPoint>& points, int width, int height, Wcs& out);

} // namespace lve
