// Plate solving from points the user identified.
#include "lv_solve.h"
#include "lv_solve_internal.h"

#include <algorithm>
#include <cmath>

namespace lve {

using namespace solve_detail;

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

SolveResult failure(const std::string& message) {
    SolveResult r;
    r.message = message;
    return r;
}

// Tangent point for the points: the direction of the mean of their unit
// vectors. Averaging RA values instead would put points around RA 0h (359.8
// and 0.2 degrees) on the far side of the sky. False when the points cancel
// out (no direction) or a position is not finite.
bool meanDirection(const std::vector<SolveRefPoint>& points, double& raDeg, double& decDeg) {
    double sx = 0, sy = 0, sz = 0;
    for (const SolveRefPoint& p : points) {
        const double ra = p.raDeg * kDeg, dec = p.decDeg * kDeg;
        sx += std::cos(dec) * std::cos(ra);
        sy += std::cos(dec) * std::sin(ra);
        sz += std::sin(dec);
    }
    const double n = std::sqrt(sx * sx + sy * sy + sz * sz);
    if (!std::isfinite(n) || n < 1e-9 * double(points.size())) return false;
    double ra = std::atan2(sy, sx) / kDeg;
    if (ra < 0.0) ra += 360.0;
    if (ra >= 360.0) ra = 0.0;
    raDeg = ra;
    decDeg = std::asin(std::clamp(sz / n, -1.0, 1.0)) / kDeg;
    return true;
}

} // namespace

SolveResult solveFromPoints(const std::vector<SolveRefPoint>& points, int width, int height, Wcs& out) {
    const size_t n = points.size();
    if (n < 3) return failure("At least 3 reference points are required.");
    if (width < 1 || height < 1) return failure("Invalid image geometry.");

    PlaneProjection proj;
    double ra0 = 0.0, dec0 = 0.0;
    if (!meanDirection(points, ra0, dec0) || !proj.init(ra0, dec0))
        return failure("Unable to create the sky projection.");

    // Pixel and plane position of every point that projects; `projects`
    // remembers which did, in point order.
    std::vector<Pt> px, pl;
    std::vector<Pt> plane(n);
    std::vector<bool> projects(n, false);
    for (size_t i = 0; i < n; ++i) {
        const SolveRefPoint& p = points[i];
        double X, Y;
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !proj.toPlane(p.raDeg, p.decDeg, X, Y)) continue;
        projects[i] = true;
        plane[i] = Pt{X, Y};
        px.push_back(Pt{p.x, p.y});
        pl.push_back(plane[i]);
    }
    if (px.size() < 3) return failure("Reference points could not be projected; check the coordinates.");

    double t[6];
    if (!affineFit(px, pl, t))
        return failure("Reference points are collinear or degenerate; cannot fit a solution.");

    const double D = std::fabs(t[0] * t[4] - t[1] * t[3]); // square degrees per square pixel
    if (D < 7.716049382716047e-14 || D > 1.0000000000000002)
        return failure("Rejected: implied scale " + fixed(std::sqrt(D) * 3600.0, 4) +
                       " \"/px is out of range - check the identifications.");

    // Every pair of points must imply about the same scale: one misidentified
    // object shows up as pairs that disagree.
    double smin = 1e300, smax = 0.0;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            if (!projects[i] || !projects[j]) continue;
            const double dx = points[i].x - points[j].x, dy = points[i].y - points[j].y;
            const double pix2 = dx * dx + dy * dy;
            if (!(pix2 > 1e-12)) continue;
            const double s =
                std::hypot(plane[i].x - plane[j].x, plane[i].y - plane[j].y) / std::sqrt(pix2) * 3600.0;
            smin = std::min(smin, s);
            smax = std::max(smax, s);
        }
    if (smax > 0.0 && smin < 1e30 && smax > 3.0 * smin)
        return failure("Rejected: reference points disagree on scale (" + fixed(smin, 3) + " to " +
                       fixed(smax, 3) + " \"/px) - one is likely misidentified.");

    const LinearTransform fit = toLinear(t);
    LinearTransform inv;
    std::shared_ptr<const AstrometricSolution> solution =
        fit.inverse(inv) ? AstrometricSolution::create(proj.projection(), fit, width, height) : nullptr;
    if (!solution) return failure("Internal error building the astrometric solution.");

    SolveResult res;
    res.ok = true;
    res.stars = int(n);
    res.arcsecPerPx = solution->resolutionDeg() * 3600.0;
    double ra = 0.0, dec = 0.0;
    if (solution->imageToCelestial(width * 0.5, height * 0.5, ra, dec)) {
        res.raDeg = ra;
        res.decDeg = dec;
    }
    res.rotationDeg = solution->rotationDeg(res.flipped);
    double sum = 0.0;
    for (size_t k = 0; k < px.size(); ++k) {
        double x, y;
        inv.apply(pl[k].x, pl[k].y, x, y);
        sum += ((x - px[k].x) * (x - px[k].x) + (y - px[k].y) * (y - px[k].y)) * D;
    }
    res.rmsArcsec = std::sqrt(sum / double(px.size())) * 3600.0;
    res.message = "Manual solution from " + std::to_string(n) +
                  " reference points: " + fixed(res.arcsecPerPx, 4) + "\"/px, RMS " +
                  fixed(res.rmsArcsec, 2) + "\".";
    out.valid = true;
    out.arcsecPerPixel = res.arcsecPerPx;
    out.solution = std::move(solution);
    return res;
}

} // namespace lve
