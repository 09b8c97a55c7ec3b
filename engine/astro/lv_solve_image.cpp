// Automatic plate solving from detected stars.
#include "lv_solve.h"
#include "lv_solve_internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace lve {

using namespace solve_detail;

namespace {

constexpr int kMinStars = 10;             // detected stars, and inliers a scan step needs
constexpr size_t kScanCatalogStars = 200; // brightest catalog stars per scan step
constexpr size_t kRefineCatalogStars = 2500;
constexpr int kRefinePasses = 3;

const char* const kNoMatchWithScale =
    "No astrometric match found. Verify the scale (focal length / pixel size), "
    "or use Manual solve to identify objects yourself.";
const char* const kNoMatchWithoutScale =
    "No astrometric match found. Try providing a scale hint, check the "
    "approximate center, or use Manual solve to identify objects yourself.";
const char* const kNotLocated =
    "Could not locate this image by the info you provided. Try providing a scale or "
    "a more accurate center, or use Manual solve to identify objects yourself.";

// A catalog star and its position in the projection plane (degrees).
struct CatStar {
    double ra = 0, dec = 0, mag = 0, px = 0, py = 0;
};

// One cone around (ra, dec); a failed query leaves the list empty, so an
// unreadable region behaves as a region without stars.
void queryCatalog(const GaiaCatalog& catalog, double ra, double dec, double radius, double magLimit,
                  std::vector<CatStar>& list) {
    list.clear();
    std::vector<GaiaRow> rows;
    if (!catalog.cone(ra, dec, radius, magLimit, rows, nullptr, -1.0)) return;
    list.reserve(rows.size());
    for (const GaiaRow& r : rows) list.push_back(CatStar{r.ra, r.dec, double(r.mag), 0.0, 0.0});
}

// The `keep` brightest stars of the list that project, with their plane
// positions, brightest first.
std::vector<Pt> brightestProjected(std::vector<CatStar>& list, size_t keep, const PlaneProjection& proj) {
    std::stable_sort(list.begin(), list.end(),
                     [](const CatStar& a, const CatStar& b) { return a.mag < b.mag; });
    if (list.size() > keep) list.resize(keep);
    std::vector<Pt> plane;
    plane.reserve(list.size());
    for (CatStar& s : list)
        if (proj.toPlane(s.ra, s.dec, s.px, s.py)) plane.push_back(Pt{s.px, s.py});
    return plane;
}

double scaleArcsec(const double t[6]) {
    return std::sqrt(std::fabs(t[0] * t[4] - t[1] * t[3])) * 3600.0;
}

// Magnitude limit of the one scan step of a hinted solve, by the field's
// diagonal in arcseconds.
double hintedMagLimit(double f) {
    static const std::array<std::pair<double, double>, 9> kLimits{{{144, 19.5},
                                                                   {480, 18},
                                                                   {960, 17},
                                                                   {1680, 16.5},
                                                                   {3600, 16},
                                                                   {7200, 15},
                                                                   {14400, 13},
                                                                   {24000, 11},
                                                                   {38400, 10}}};
    for (const auto& [upTo, mag] : kLimits)
        if (f <= upTo) return mag;
    return 9.0;
}

double refineMagLimit(double radius) {
    if (radius <= 0.03) return 19.5;
    if (radius <= 0.1) return 18.0;
    if (radius <= 0.2) return 17.0;
    if (radius <= 0.35) return 16.5;
    if (radius <= 0.75) return 16.0;
    return 15.0;
}

SolveResult failure(const std::string& message) {
    SolveResult r;
    r.message = message;
    return r;
}

} // namespace

SolveResult solveImage(const SolveConfig& config, const std::vector<SolveDetStar>& stars,
                       const GaiaCatalog& catalog, Wcs& out, const SolveProgress& progress) {
    auto report = [&](const std::string& text, double fraction) {
        return !progress || progress(text, fraction);
    };

    if (!catalog.isOpen()) return failure("No solving catalog available.");

    // Brightest first. Stars without a finite position or flux cannot be
    // placed or ordered and are left out.
    std::vector<SolveDetStar> sorted;
    sorted.reserve(stars.size());
    for (const SolveDetStar& s : stars)
        if (std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.flux)) sorted.push_back(s);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SolveDetStar& a, const SolveDetStar& b) { return a.flux > b.flux; });
    std::vector<Pt> detected;
    detected.reserve(sorted.size());
    for (const SolveDetStar& s : sorted) detected.push_back(Pt{s.x, s.y});
    if (detected.size() < size_t(kMinStars)) return failure("Too few detected stars to attempt a solution.");

    const double diag = std::hypot(double(config.width), double(config.height));
    const double r = diag > 7500.0 ? 0.0004 * diag : 3.0;

    PlaneProjection proj;
    if (!proj.init(config.raDeg, config.decDeg)) return failure("Unable to create the sky projection.");

    // Scan steps: (cone radius in degrees, magnitude limit).
    const bool hinted = config.scaleHint > 0.0;
    std::vector<std::pair<double, double>> steps;
    if (hinted) {
        const double f = config.scaleHint * diag;
        steps.emplace_back(f <= 72.0 ? 0.015 : f / 4800.0, hintedMagLimit(f));
    } else {
        steps = {{0.15, 17}, {0.25, 16.5}, {0.5, 16}, {1, 15}, {2, 13}, {4, 11}, {6, 10}, {10, 9}};
    }
    const double w = hinted ? 1.0 : 1.0 / 8.0;
    const std::string noMatch = hinted ? kNoMatchWithScale : kNoMatchWithoutScale;

    int bestNear = 0; // best inliers of any step
    std::vector<Pt> nearList;
    double nearRadius = 0.0;
    int nearCount = 0;
    bool accepted = false;
    int acceptedInliers = 0;
    std::vector<Pt> matchedPx, matchedPlane;
    double usedRadius = 0.0;
    int usedCount = 0;

    std::vector<CatStar> list;
    std::vector<Pt> stepPx, stepPlane;
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto [R, mag] = steps[i];
        if (!report("Scanning: " + fixed(R, 2) + " deg field, mag <= " + fixed(mag, 1) + "...",
                    0.05 + 0.65 * w * double(i)))
            return failure("Cancelled.");
        queryCatalog(catalog, config.raDeg, config.decDeg, R, mag, list);
        if (list.size() <= 9) continue;
        const std::vector<Pt> plane = brightestProjected(list, kScanCatalogStars, proj);

        int inliers = 0;
        double chance = 0.0;
        const bool matched =
            matchRung(detected, plane, stepPx, stepPlane, inliers, {0.015, kMinStars, 40, r}, &chance);
        report("  " + fixed(R, 2) + " deg: " + std::to_string(plane.size()) + " sources, best hypothesis " +
                   std::to_string(inliers) + " inliers (need " + std::to_string(kMinStars) + "), chance " +
                   chanceText(chance),
               0.05 + 0.65 * w * (double(i) + 0.5));
        if (inliers > bestNear) {
            bestNear = inliers;
            nearList = plane;
            nearRadius = R;
            nearCount = int(plane.size());
        }
        if (!matched) continue;
        double t[6];
        if (!affineFit(stepPx, stepPlane, t)) continue;
        const double s = scaleArcsec(t), expected = 7200.0 * R / diag;
        if (s >= 0.2 * expected && s <= 5.0 * expected && inliers > acceptedInliers) {
            accepted = true;
            acceptedInliers = inliers;
            matchedPx = stepPx;
            matchedPlane = stepPlane;
            usedRadius = R;
            usedCount = int(plane.size());
            if (inliers >= 20) break;
        }
    }

    if (!accepted) {
        if (bestNear < 7) return failure(noMatch);
        report("Near-match: retrying with relaxed parameters...", 0.72);
        int inliers = 0;
        if (!matchRung(detected, nearList, matchedPx, matchedPlane, inliers, {0.0225, 8, 80, r})) {
            if (inliers < 4) return failure(noMatch);
            if (!matchRung(detected, nearList, matchedPx, matchedPlane, inliers, {0.0225, 4, 80, r}) ||
                matchedPx.size() < 4)
                return failure(noMatch);
        }
        usedRadius = nearRadius;
        usedCount = nearCount;
    }

    double T[6];
    if (!affineFit(matchedPx, matchedPlane, T))
        return failure("Degenerate star geometry; could not fit a solution.");

    // Refinement over the whole frame.
    report("Refining across the full frame...", 0.8);
    double centreRa = config.raDeg, centreDec = config.decDeg;
    {
        double X, Y, ra, dec;
        toLinear(T).apply(config.width * 0.5, config.height * 0.5, X, Y);
        if (proj.toSky(X, Y, ra, dec)) {
            centreRa = ra;
            centreDec = dec;
        }
    }
    const double halfDiag = 0.5 * diag * std::sqrt(std::fabs(T[0] * T[4] - T[1] * T[3]));
    const double refineRadius = 1.15 * halfDiag;
    queryCatalog(catalog, centreRa, centreDec, refineRadius, refineMagLimit(refineRadius), list);
    const std::vector<Pt> refinePlane = brightestProjected(list, kRefineCatalogStars, proj);

    int pairsUsed = 0; // pairs of the last successful pass
    int starCount = 0;
    double rms = 0.0;
    PairCheck verdict;
    bool verified = false;
    if (refinePlane.size() >= size_t(kMinStars)) {
        // Pairing with every detected point would pair most catalog stars by
        // chance in a frame crowded with false detections: pair with the
        // brightest, as many as the catalog places in the frame calls for.
        const double cell = r <= 3.0 ? 6.0 : 2.0 * r;
        const int used =
            brightestForPairing(detected, refinePlane, T, config.width, config.height, 2.0 * r, cell);
        CellGrid grid;
        grid.build(detected, size_t(used), cell);
        std::vector<Pt> px, pl;
        for (int pass = 0; pass < kRefinePasses; ++pass) {
            LinearTransform inv;
            if (!toLinear(T).inverse(inv)) break;
            const double rho = pass == 0 ? 2.0 * r : r;
            px.clear();
            pl.clear();
            for (const Pt& c : refinePlane) {
                double x, y;
                inv.apply(c.x, c.y, x, y);
                const int k = grid.nearest(x, y, rho * rho);
                if (k < 0) continue;
                px.push_back(detected[size_t(k)]);
                pl.push_back(c);
            }
            if (px.size() < size_t(kMinStars)) continue;
            double t[6];
            LinearTransform fitInv;
            if (!affineFit(px, pl, t) || !toLinear(t).inverse(fitInv)) continue;
            std::copy(t, t + 6, T);
            pairsUsed = starCount = int(px.size());
            double sum = 0.0;
            for (size_t k = 0; k < px.size(); ++k) {
                double x, y;
                fitInv.apply(pl[k].x, pl[k].y, x, y);
                sum += (x - px[k].x) * (x - px[k].x) + (y - px[k].y) * (y - px[k].y);
            }
            rms = std::sqrt(sum / double(px.size())) * scaleArcsec(t);
        }
        LinearTransform inv;
        if (pairsUsed > 0 && toLinear(T).inverse(inv)) {
            ChanceMap chance;
            chance.build(detected, size_t(used), r);
            verdict = checkPairs(grid, chance, refinePlane, inv, r, used);
            verified = true;
            report("Verifying: " + std::to_string(verdict.pairs) + " star pairs, " +
                       fixed(verdict.expected, 1) + " expected by chance, chance " +
                       chanceText(verdict.log10Chance),
                   0.9);
        }
    }

    // Acceptance: enough stars, a tight fit, and a scale that fits the step.
    const double s = scaleArcsec(T);
    if (starCount == 0) starCount = int(matchedPx.size());
    const double expected = 7200.0 * usedRadius / diag;
    if (pairsUsed < 30 || (pairsUsed < 80 && rms / s > 2.5) ||
        (usedRadius > 0.0 && (s < 0.2 * expected || s > 5.0 * expected)) || !verified ||
        verdict.log10Chance > kMaxLog10Chance) {
        SolveResult refused = failure(kNotLocated);
        refused.chancePairs = verdict.expected;
        refused.log10Chance = verdict.log10Chance;
        return refused;
    }

    std::shared_ptr<const AstrometricSolution> solution =
        AstrometricSolution::create(proj.projection(), toLinear(T), config.width, config.height);
    if (!solution) return failure("Internal error building the astrometric solution.");

    SolveResult res;
    res.ok = true;
    res.arcsecPerPx = solution->resolutionDeg() * 3600.0;
    double ra = 0.0, dec = 0.0;
    if (solution->imageToCelestial(config.width * 0.5, config.height * 0.5, ra, dec)) {
        res.raDeg = ra;
        res.decDeg = dec;
    }
    res.rotationDeg = solution->rotationDeg(res.flipped);
    res.stars = starCount;
    res.rmsArcsec = rms;
    res.searchRadiusDeg = usedRadius;
    res.catalogStars = usedCount;
    res.chancePairs = verdict.expected;
    res.log10Chance = verdict.log10Chance;
    res.message = "Solved: " + fixed(res.arcsecPerPx, 4) + "\"/px, " + std::to_string(res.stars) +
                  " stars, RMS " + fixed(res.rmsArcsec, 2) + "\".";
    out.valid = true;
    out.arcsecPerPixel = res.arcsecPerPx;
    out.solution = std::move(solution);
    report("Done.", 1.0);
    return res;
}

} // namespace lve
