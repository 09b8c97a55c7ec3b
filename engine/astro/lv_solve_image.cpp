// Automatic plate solving from detected stars.
#include "lv_solve.h"
#include "lv_solve_internal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace lve {

using namespace solve_detail;

namespace {

constexpr int kMinStars = 10; // detected stars, and inliers a scan step needs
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

// ---- Scan steps -------------------------------------------------------------------

// The field sizes a scan without a scale hint tries (half-diagonals, degrees),
// 1.5 times apart; each step takes the scales within 1.25 times its own, so
// neighbouring steps overlap. A scale hint is trusted to within 1.4 times.
constexpr double kFirstStepDeg = 0.15;
constexpr double kLastStepDeg = 10.0;
constexpr double kStepRatio = 1.5;
constexpr double kStepScaleSlack = 1.25;
constexpr double kHintScaleSlack = 1.4;
// The refined scale may leave the step's range by this much more.
constexpr double kRefineScaleSlack = 1.1;
// How far the typed centre may lie from the image's true centre: every
// catalog query of a step reaches this far beyond the field.
constexpr double kHintUncertaintyDeg = 1.0;
// Candidate detections that form triangles, and the catalog stars per field
// each brings: the catalog's depth follows the detections used.
constexpr int kTriangleDetections = 40;
constexpr double kCatalogPerDetection = 2.0;
// Detections checked against a hypothesis, per catalog star in the field.
constexpr int kVerifyPerCatalogStar = 8;
struct ScanStep {
    double half = 0;                 // half-diagonal of the field, degrees
    double magLimit = 0;             // catalog query limit
    double scaleLo = 1, scaleHi = 1; // scales taken, as factors of the step's own
};

// The detections the matching uses, brightest first: the first form
// triangles, and hypotheses are checked against the brightest of them.
struct StarSets {
    std::vector<Pt> candidates;
};

StarSets starSets(const std::vector<SolveDetStar>& sorted) {
    StarSets sets;
    sets.candidates.reserve(sorted.size());
    for (const SolveDetStar& s : sorted) sets.candidates.push_back(Pt{s.x, s.y});
    return sets;
}

struct StepOutcome {
    bool done = false;
    bool matched = false;
    std::vector<Pt> catalog; // plane points, brightest first
    std::vector<Pt> verify;  // the detections checked against
    FieldMatch match;
};

FieldLimits fieldLimits(const ScanStep& step, const SolveConfig& config, double diag, double r) {
    FieldLimits l;
    l.width = config.width;
    l.height = config.height;
    l.trianglePoints = kTriangleDetections;
    // Every triple of the brightest detections forms a triangle, so every
    // triple of the field's brightest catalog stars must too: a catalog star
    // pairs with as many brighter neighbours as detections form triangles.
    // Fewer leave the detected triangles of a photograph whose brightness
    // order differs a little from the catalog's without a partner.
    l.neighbours = kTriangleDetections;
    const double degPerPx = 2.0 * step.half / diag;
    l.maxSideDeg = degPerPx * double(std::min(config.width, config.height));
    l.scaleLoDegPerPx = degPerPx * step.scaleLo;
    l.scaleHiDegPerPx = degPerPx * step.scaleHi;
    l.matchRadius = r;
    l.verifyUnit = int(kCatalogPerDetection * double(kTriangleDetections));
    return l;
}

StepOutcome runStep(const ScanStep& step, const SolveConfig& config, double diag, double r,
                    const StarSets& sets, const GaiaCatalog& catalog, const PlaneProjection& proj,
                    const std::atomic<bool>* stop) {
    StepOutcome o;
    const double cone = step.half + kHintUncertaintyDeg;
    std::vector<CatStar> list;
    queryCatalog(catalog, config.raDeg, config.decDeg, cone, step.magLimit, list);
    // As many catalog stars as the detections used call for in a field of
    // this size, over the whole cone.
    const double fieldArea =
        4.0 * step.half * step.half * double(config.width) * double(config.height) / (diag * diag);
    const double perField = kCatalogPerDetection * double(kTriangleDetections);
    const double keep = std::ceil(perField * 3.14159265358979 * cone * cone / fieldArea);
    o.catalog = brightestProjected(list, size_t(std::min(keep, 50000.0)), proj);
    if (o.catalog.size() <= 9) return o;
    const size_t verifyCount = size_t(kVerifyPerCatalogStar * perField);
    o.verify.assign(sets.candidates.begin(),
                    sets.candidates.begin() + ptrdiff_t(std::min(verifyCount, sets.candidates.size())));
    const FieldLimits limits = fieldLimits(step, config, diag, r);
    o.matched = matchField(sets.candidates, o.verify, o.catalog, limits, o.match, stop);
    return o;
}

// True when the pixel -> plane map T places every catalog point of the
// pairs within r of its detected point.
bool keepsPairs(const double T[6], const std::vector<Pt>& px, const std::vector<Pt>& plane, double r) {
    LinearTransform inv;
    if (px.empty() || !toLinear(T).inverse(inv)) return false;
    for (size_t k = 0; k < px.size(); ++k) {
        double x, y;
        inv.apply(plane[k].x, plane[k].y, x, y);
        if (!(std::hypot(x - px[k].x, y - px[k].y) < r)) return false;
    }
    return true;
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

    // Scan steps, each a field size (half-diagonal in degrees) and the
    // scales it accepts. Without a scale hint the sizes run from 0.15 to 10
    // degrees, 1.5 times apart, each step taking scales within 1.25 times
    // its own, so that neighbouring steps overlap and no scale falls
    // between them; with a hint, one step around it.
    const bool hinted = config.scaleHint > 0.0;
    std::vector<ScanStep> steps;
    if (hinted) {
        const double half = config.scaleHint * diag / 7200.0;
        steps.push_back({half, hintedMagLimit(2.0 * half * 3600.0), 1.0 / kHintScaleSlack, kHintScaleSlack});
    } else {
        for (double half = kFirstStepDeg; half < kLastStepDeg * 1.01; half *= kStepRatio)
            steps.push_back(
                {half, hintedMagLimit(2.0 * half * 3600.0), 1.0 / kStepScaleSlack, kStepScaleSlack});
        if (steps.back().half < kLastStepDeg * 0.99)
            steps.push_back({kLastStepDeg, hintedMagLimit(2.0 * kLastStepDeg * 3600.0), 1.0 / kStepScaleSlack,
                             kStepScaleSlack});
    }
    const double w = 1.0 / double(steps.size());
    const std::string noMatch = hinted ? kNoMatchWithScale : kNoMatchWithoutScale;

    const StarSets sets = starSets(sorted);
    if (sets.candidates.size() < size_t(kMinStars))
        return failure("Too few detected stars to attempt a solution.");

    // The steps run side by side on worker threads; their outcomes are
    // taken in order, so that what is reported and accepted is what a scan
    // from the smallest field upward gives.
    std::vector<StepOutcome> outcomes(steps.size());
    std::atomic<bool> stop{false};
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable ready;
    auto work = [&] {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= steps.size() || stop.load()) return;
            StepOutcome o = runStep(steps[i], config, diag, r, sets, catalog, proj, &stop);
            {
                std::lock_guard<std::mutex> lock(mutex);
                outcomes[i] = std::move(o);
                outcomes[i].done = true;
            }
            ready.notify_all();
        }
    };
    const unsigned threads =
        std::max(1u, std::min(unsigned(steps.size()), std::max(1u, std::thread::hardware_concurrency())));
    std::vector<std::thread> pool;
    auto finish = [&] {
        stop.store(true);
        for (std::thread& t : pool) t.join();
        pool.clear();
    };
    for (unsigned k = 0; k < threads; ++k) pool.emplace_back(work);

    int bestNear = 0; // best inliers of any step
    size_t nearStep = steps.size();
    bool accepted = false;
    int acceptedInliers = 0;
    std::vector<Pt> matchedPx, matchedPlane;
    double matchedCross = 0.0; // the cross-check's figure of the match taken
    size_t usedStep = steps.size();
    for (size_t i = 0; i < steps.size(); ++i) {
        const ScanStep& step = steps[i];
        if (!report("Scanning: " + fixed(step.half, 2) + " deg field, mag <= " + fixed(step.magLimit, 1) +
                        "...",
                    0.05 + 0.65 * w * double(i))) {
            finish();
            return failure("Cancelled.");
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [&] { return outcomes[i].done; });
        }
        const StepOutcome& o = outcomes[i];
        if (o.catalog.size() <= 9) continue;
        report("  " + fixed(step.half, 2) + " deg: " + std::to_string(o.catalog.size()) +
                   " sources, best hypothesis " + std::to_string(o.match.inliers) + " inliers (need " +
                   std::to_string(kMinStars) + "), chance " + chanceText(o.match.log10Chance),
               0.05 + 0.65 * w * (double(i) + 0.5));
        if (o.match.inliers > bestNear) {
            bestNear = o.match.inliers;
            nearStep = i;
        }
        if (!o.matched || o.match.inliers <= acceptedInliers) continue;
        accepted = true;
        acceptedInliers = o.match.inliers;
        matchedPx = o.match.detected;
        matchedPlane = o.match.catalog;
        matchedCross = o.match.log10Cross;
        usedStep = i;
        if (o.match.inliers >= 20) break;
    }
    finish();

    if (!accepted) {
        if (bestNear < 7 || nearStep >= steps.size()) return failure(noMatch);
        report("Near-match: retrying with relaxed parameters...", 0.72);
        const StepOutcome& o = outcomes[nearStep];
        FieldLimits limits = fieldLimits(steps[nearStep], config, diag, r);
        limits.ratioTolerance = 0.0225;
        limits.candidateCap = 80;
        limits.minInliers = 8;
        FieldMatch m;
        if (!matchField(sets.candidates, o.verify, o.catalog, limits, m)) {
            if (m.inliers < 4) return failure(noMatch);
            limits.minInliers = 4;
            if (!matchField(sets.candidates, o.verify, o.catalog, limits, m) || m.detected.size() < 4)
                return failure(noMatch);
        }
        matchedPx = m.detected;
        matchedPlane = m.catalog;
        matchedCross = m.log10Cross;
        usedStep = nearStep;
    }
    const ScanStep& chosen = steps[usedStep];
    const double usedRadius = chosen.half + kHintUncertaintyDeg;
    const int usedCount = int(outcomes[usedStep].catalog.size());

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
    std::vector<CatStar> list;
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
        const std::vector<Pt>& detected = sets.candidates;
        const int used = brightestForPairing(detected, refinePlane, T, config.width, config.height, 2.0 * r,
                                             cell, kMinStars);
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
            // The full frame's pairs are fitted by the map they check, and
            // their radius is wide for the scatter of a real match: in a
            // sparse field they can fall short of the chance test that the
            // match's cross-check passed. The cross-check's figure stands
            // for the refined map while that map keeps the match's pairs.
            if (matchedCross < verdict.log10Chance && keepsPairs(T, matchedPx, matchedPlane, r))
                verdict.log10Chance = matchedCross;
            verified = true;
            report("Verifying: " + std::to_string(verdict.pairs) + " star pairs, " +
                       fixed(verdict.expected, 1) + " expected by chance, chance " +
                       chanceText(verdict.log10Chance),
                   0.9);
        }
    }

    // Acceptance: enough stars, a tight fit, a scale that fits the step, and
    // pairs that chance cannot explain. The chance test, not a fixed count,
    // guards a field with few catalog stars (a small field of a sparse
    // catalog holds a dozen).
    const double s = scaleArcsec(T);
    if (starCount == 0) starCount = int(matchedPx.size());
    const double expected = 7200.0 * chosen.half / diag;
    if (pairsUsed < kMinStars || (pairsUsed < 80 && rms / s > 2.5) ||
        s < expected * chosen.scaleLo / kRefineScaleSlack ||
        s > expected * chosen.scaleHi * kRefineScaleSlack || !verified ||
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
