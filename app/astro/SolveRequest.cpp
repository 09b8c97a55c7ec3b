#include "astro/SolveRequest.h"

#include "astro/SkyObjects.h"
#include "astro/SolveDialog.h"
#include "lv_catalog.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cmath>

namespace lvsolve {

namespace {

QString outcomeText(const char* lead, const lve::SolveResult& r, const char* counted) {
    return QStringLiteral("%1: center RA=%2 Dec=%3, %4\"/px, rotation %5 deg%6, %7 %8, RMS %9\".")
        .arg(QLatin1String(lead), QString::number(r.raDeg, 'f', 4), QString::number(r.decDeg, 'f', 4),
             QString::number(r.arcsecPerPx, 'f', 3), QString::number(r.rotationDeg, 'f', 1),
             r.flipped ? QStringLiteral(" (flipped)") : QString(), QString::number(r.stars),
             QLatin1String(counted), QString::number(r.rmsArcsec, 'f', 2));
}

// The star's light. The solver takes its brightest stars first, and on a
// photograph with nebula this order must be the stars' own: a sprite's box
// or peak ranks a knot of nebula, or a faint star on a wide glow, above real
// stars. A detected star carries the light of its core as detection measured
// it; a sprite drawn opaque over all of its star's pixels, or carrying a dark
// halo, no longer tells it. Any other star counts what its sprite holds above
// the background (the largest channel of each pixel) over the pixels it
// covers fully, and one without a sprite its peak.
double starLight(const lve::Star& s) {
    if (s.light > 0.0f) return double(s.light);
    const size_t pixels = size_t(std::max(s.spriteW, 0)) * size_t(std::max(s.spriteH, 0));
    const size_t channels = size_t(std::max(s.spriteChannels, 1));
    if (pixels == 0 || s.spriteColour.size() < pixels * channels) return double(s.brightness);
    const bool opaque = s.spriteAlpha.size() < pixels;
    double sum = 0.0;
    for (size_t i = 0; i < pixels; ++i) {
        if (!opaque && s.spriteAlpha[i] < 1.0f) continue;
        float light = 0.0f;
        for (size_t c = 0; c < channels; ++c) light = std::max(light, s.spriteColour[i * channels + c]);
        sum += double(light);
    }
    return sum > 0.0 ? sum : double(s.brightness);
}

} // namespace

lve::StarDetectParams detectParams() {
    lve::StarDetectParams p;
    p.backgroundScale = 6.0f;
    p.threshold = 3.0f;
    p.minBrightness = 0.02f;
    p.maxStarRadius = 100000;
    p.companionWipe = 0.0f;
    p.splitPersistence = 0.0f;
    p.maxStars = 2000000;
    return p;
}

std::vector<lve::SolveDetStar> solverStars(const std::vector<lve::Star>& stars) {
    std::vector<lve::SolveDetStar> out;
    out.reserve(stars.size());
    for (const lve::Star& s : stars) out.push_back({double(s.x), double(s.y), starLight(s)});
    return out;
}

QString solvedText(const lve::SolveResult& r) {
    return outcomeText("Solved", r, "stars");
}

QString manualSolvedText(const lve::SolveResult& r) {
    return outcomeText("Manual solve", r, "points");
}

bool runSolveRequest(SolveDialog& dialog, const QString& catalogPath, int width, int height,
                     const std::vector<lve::SolveDetStar>& stars, lve::Wcs& out, lve::SolveResult& result,
                     const std::function<void(const QString&)>& statusBar) {
    auto status = [&statusBar](const QString& text) {
        if (statusBar) statusBar(text);
    };
    const double ra = dialog.raDeg(), dec = dialog.decDeg(), scale = dialog.scaleHint();
    if (!dialog.positionGiven() || !(ra >= 0.0 && ra < 360.0 && dec >= -90.0 && dec <= 90.0)) {
        dialog.endSolve(false, QObject::tr("Enter a valid RA (0-360) and Dec (-90..90) in decimal degrees."));
        return false;
    }
    lve::GaiaCatalog catalog;
    std::string error;
    if (!catalog.open(QFile::encodeName(catalogPath).toStdString(), &error)) {
        dialog.endSolve(
            false, QObject::tr("Cannot open the solving catalog: %1").arg(QString::fromStdString(error)));
        return false;
    }
    dialog.beginSolve();
    lve::SolveConfig config;
    config.width = width;
    config.height = height;
    config.raDeg = ra;
    config.decDeg = dec;
    config.scaleHint = scale;
    lve::Wcs solved;
    result =
        lve::solveImage(config, stars, catalog, solved, [&](const std::string& message, double fraction) {
            const QString text = QString::fromStdString(message);
            dialog.setStatus(text);
            dialog.setProgress(fraction);
            status(QObject::tr("Locating in the sky: ") + text);
            QCoreApplication::processEvents();
            return true;
        });
    if (!result.ok) {
        const QString message = QString::fromStdString(result.message);
        dialog.endSolve(false, message);
        status(QObject::tr("Could not locate in the sky: ") + message);
        return false;
    }
    out = solved;
    const QString text = solvedText(result);
    dialog.endSolve(true, text);
    status(text);
    return true;
}

lve::SolveResult solveManualPoints(const ManualRefPoints& points, int width, int height, lve::Wcs& out) {
    return lve::solveFromPoints(toSolveRefPoints(points), width, height, out);
}

QString nearestObjectName(const lve::Wcs& wcs) {
    double ra = 0.0, dec = 0.0;
    if (!wcs.valid || !wcs.centerCelestial(ra, dec)) return {};
    const double r = wcs.searchRadiusDeg();
    const int best = lvsky::nearestSkyObject(ra, dec, r > 0.0 ? r : 0.5);
    return best < 0 ? QString() : lvsky::skyObjectName(best);
}

} // namespace lvsolve
