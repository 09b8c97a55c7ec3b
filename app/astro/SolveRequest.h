// What the main window's plate-solving commands do around the two solve windows, kept out of the
// window so that its hooks stay a few lines: the detection settings and star list of an automatic
// solve, one solve request of the "Locate in the Sky" dialog from hints to outcome, the outcome texts,
// and the sky object nearest a solved image's centre.
#pragma once

#include "ManualRefPoint.h"
#include "lv_solve.h"
#include "lv_stars.h"
#include "lv_wcs.h"

#include <QString>

#include <functional>
#include <vector>

class SolveDialog;

namespace lvsolve {

// Star detection for an automatic solve: a gentle threshold and no size limit, so that the faint and
// the large stars of a photograph are all offered to the solver (not the panel's settings).
lve::StarDetectParams detectParams();

// The detected stars in star order; flux = the star's own light: the sum, over the sprite pixels of
// full coverage (all of them without an alpha list), of the largest channel of the sprite colour; the
// brightness for a star without a sprite colour.
std::vector<lve::SolveDetStar> solverStars(const std::vector<lve::Star>& stars);

// "Solved: center RA=%1 Dec=%2, %3\"/px, rotation %4 deg%5, %6 stars, RMS %7\"." and the manual
// solve's "Manual solve: center ... %6 points ..." text of a successful result.
QString solvedText(const lve::SolveResult& r);
QString manualSolvedText(const lve::SolveResult& r);

// One solve request of the dialog (its solveRequested()): reads the hints, refuses a position outside
// RA 0..360 / Dec -90..90 and a catalog that does not open, runs lve::solveImage with its progress in
// the dialog, and ends the dialog's solve with the outcome. statusBar (may be empty) receives the
// status-bar texts. True when solved: out and result hold the solution, which the caller installs.
bool runSolveRequest(SolveDialog& dialog, const QString& catalogPath, int width, int height,
                     const std::vector<lve::SolveDetStar>& stars, lve::Wcs& out, lve::SolveResult& result,
                     const std::function<void(const QString&)>& statusBar = {});

// The manual fit of the window's points (three or more) for a width x height image.
lve::SolveResult solveManualPoints(const ManualRefPoints& points, int width, int height, lve::Wcs& out);

// The built-in sky object nearest the solution's centre within its search radius (0.5 degree when it
// has none): its common name, else its designation; empty when none is that near or the solution is
// not valid. Of equally near objects the first in the table wins.
QString nearestObjectName(const lve::Wcs& wcs);

} // namespace lvsolve
