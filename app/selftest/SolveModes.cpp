/*
 * Checks plate solving in three ways: on a frame synthesized from catalog stars through a known
 * WCS, on a real image, and on named points of a computed fixture. The two image modes share one
 * path: open a new report, gather a star list and a catalog, call solveImage and judge the centre
 * and scale it returns. Once the report is open, their exits go through SolveReport::finish, which
 * turns a pass into a failure when the report could not be written. The named-point check needs
 * neither catalog nor report and prints to the console.
 */
#include "selftest/SolveModes.h"

#include "selftest/RealImageDetection.h"
#include "selftest/SelftestReport.h"

#include "lv_catalog.h"
#include "lv_solve.h"
#include "lv_stars.h"
#include "lv_wcs.h"
#include "lv_xisf.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The frame spans 4000 x 3000 arcseconds, about 1.11 x 0.83 degrees. From centre to corner is 1250
// px, 2500 arcseconds or about 0.69 degrees, so the catalog query has to reach further than that
// or the corners stay empty.
constexpr int kSynthWidth = 2000, kSynthHeight = 1500;
constexpr double kSynthScale = 2.0, kSynthRotation = 20.0;

QString text(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The report of a solve mode. An existing path is never overwritten (it may
// be an input given in the wrong place), and a report that could not be
// written never lets the mode pass.
class SolveReport {
public:
    // The stream gets its device, and m_open its true, only after the path check and the open have
    // both succeeded. Callers must test isOpen() before they write to out().
    SolveReport(const QString& path, const char* label) : m_file(path), m_label(label) {
        if (!lvReportPathOk(path, label)) return;
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            complain();
            return;
        }
        m_out.setDevice(&m_file);
        m_open = true;
    }
    bool isOpen() const { return m_open; }
    QTextStream& out() { return m_out; }

    // The mode's status, or 1 instead of a pass when writing failed.
    int finish(int status) {
        // Text passes from the stream into the file's buffer and from there to the system, so both
        // are flushed before the errors are read; a full disk may show only here. A pass then
        // becomes 1, while a status such as 2 is kept so that the earlier cause is not hidden.
        m_out.flush();
        if (m_out.status() != QTextStream::Ok || !m_file.flush() || m_file.error() != QFileDevice::NoError) {
            complain();
            return status == 0 ? 1 : status;
        }
        return status;
    }

private:
    // Goes to standard error because the report itself is what failed.
    void complain() {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", m_label,
                     m_file.fileName().toLocal8Bit().constData(),
                     m_file.errorString().toLocal8Bit().constData());
        std::fflush(stderr);
    }

    QFile m_file;
    // Declared after m_file so that it is destroyed first, while the device it writes to still
    // exists.
    QTextStream m_out;
    // Held as a pointer, not a copy: the label must outlive the report. The callers here pass
    // string literals.
    const char* m_label;
    bool m_open = false;
};

// Progress of the solver as report lines; never cancels.
lve::SolveProgress reportProgress(QTextStream& out) {
    // The stream is captured by reference, so it must outlive the callback; the report does, as it
    // lives until the mode returns. The percentage is cut, not rounded: 0.379 prints as 37%.
    return [&out](const std::string& message, double fraction) {
        out << "  [" << int(fraction * 100.0) << "%] " << text(message) << "\n";
        return true;
    };
}

} // namespace

int runSolveSynthTest(const QString& catalogPath, double raDeg, double decDeg, const QString& reportPath) {
    SolveReport report(reportPath, "solve-synth");
    if (!report.isOpen()) return 2;
    QTextStream& out = report.out();

    lve::GaiaCatalog catalog;
    std::string err;
    if (!catalog.open(lvLocalPath(catalogPath), &err)) {
        out << "FAIL catalog: " << text(err) << "\n";
        return report.finish(2);
    }
    lve::Wcs truth;
    // This WCS only places the stars. The solver never receives it, so finding its centre and
    // scale again is a real test.
    if (!lve::makeSyntheticWcs(raDeg, decDeg, kSynthScale, kSynthRotation, kSynthWidth, kSynthHeight,
                               truth)) {
        out << "FAIL makeSyntheticWcs\n";
        return report.finish(2);
    }

    // The frame: every catalog star in it, moved by a fixed sub-pixel
    // jitter taken from its place in the list.
    std::vector<lve::GaiaRow> rows;
    catalog.cone(raDeg, decDeg, 1.2, 15.0, rows, nullptr, -1.0);
    std::vector<lve::SolveDetStar> stars;
    for (size_t i = 0; i < rows.size(); ++i) {
        double x = 0.0, y = 0.0;
        // A position that this WCS cannot project onto the image plane is left out.
        if (!truth.celestialToImage(rows[i].ra, rows[i].dec, x, y)) continue;
        // Written as a negated "inside" test so that a NaN coordinate is rejected as well. The far
        // edges are exclusive: x = 2000 is outside the frame.
        if (!(x >= 0.0 && x < kSynthWidth && y >= 0.0 && y < kSynthHeight)) continue;
        // The unsigned product wraps modulo 2^32, which scatters neighbouring indexes while giving
        // the same jitter on every run. Two separate bytes of it become offsets from -0.2 to +0.2
        // px. Index 0 gives -0.2 on both axes; index 1 gives h = 0x9E3779B1, whose bytes 0x79 and
        // 0x37 give about -0.010 and -0.114 px.
        const uint32_t h = uint32_t(i) * 2654435761u;
        lve::SolveDetStar s;
        s.x = x + (double((h >> 8) & 0xffu) / 255.0 - 0.5) * 0.4;
        s.y = y + (double((h >> 16) & 0xffu) / 255.0 - 0.5) * 0.4;
        // Magnitude to relative flux, with magnitude 15 as 1: five magnitudes brighter is a factor
        // of 100, so magnitude 10 gives 100.
        s.flux = std::pow(10.0, (15.0 - double(rows[i].mag)) * 0.4);
        stars.push_back(s);
    }
    const qsizetype n = qsizetype(stars.size());
    out << "synthetic stars in frame: " << n << "  (true: scale " << kSynthScale << " as/px, rot "
        << kSynthRotation << ", center RA=" << raDeg << " Dec=" << decDeg << ")\n";
    if (n < 20) {
        out << "FAIL: too few catalog stars in this field to synthesize a frame\n";
        return report.finish(1);
    }

    // The solver is told the frame size and the true centre only; scale and rotation keep the
    // defaults of the config and have to be found from the stars.
    lve::SolveConfig cfg;
    cfg.width = kSynthWidth;
    cfg.height = kSynthHeight;
    cfg.raDeg = raDeg;
    cfg.decDeg = decDeg;
    lve::Wcs solved;
    const lve::SolveResult r = lve::solveImage(cfg, stars, catalog, solved, reportProgress(out));
    out << "result: " << (r.ok ? "OK" : "FAIL") << "  -  " << text(r.message) << "\n";
    if (!r.ok) return report.finish(1);
    out << "  solved: scale=" << r.arcsecPerPx << " as/px  center RA=" << r.raDeg << " Dec=" << r.decDeg
        << "  rot=" << r.rotationDeg << (r.flipped ? " (flipped)" : "") << "  matched=" << r.stars
        << "  RMS=" << r.rmsArcsec << "\n";

    // The angle between the two centres: RA differences shrink toward the
    // poles and wrap at 0h.
    const double centreOff = lve::angularDistanceDeg(r.raDeg, r.decDeg, raDeg, decDeg);
    const double scaleOff = std::fabs(r.arcsecPerPx - kSynthScale);
    // All three limits must hold. 0.02 degrees is 72 arcseconds or 36 px here, 0.05 as/px is 2.5%
    // of the scale, and of 50 stars at least 35 must match. Rotation is reported but takes no part
    // in the verdict. A NaN in any value fails, since its comparison is false.
    const bool pass = centreOff < 0.02 && scaleOff < 0.05 && double(r.stars) >= 0.7 * double(n);
    out << "  center off " << centreOff << " deg, scale off " << scaleOff << " as/px  -  "
        << (pass ? "PASS (WCS recovered)" : "FAIL (WCS not recovered)") << "\n";
    return report.finish(pass ? 0 : 1);
}

int runSolveSynthMode(const QStringList& args) {
    // Too few arguments end the mode before any report file is created.
    if (args.size() < 4) return 2;
    return runSolveSynthTest(args.at(0), args.at(1).toDouble(), args.at(2).toDouble(), args.at(3));
}

int runSolveSelfTest(const QString& catalogPath, const QString& imagePath, double raDeg, double decDeg,
                     const QString& reportPath) {
    SolveReport report(reportPath, "solve");
    if (!report.isOpen()) return 2;
    QTextStream& out = report.out();

    lve::Image image;
    lve::Wcs fileWcs;
    std::string err;
    if (!lve::loadXisf(lvLocalPath(imagePath), image, fileWcs, &err)) {
        out << "FAIL load: " << text(err) << "\n";
        return report.finish(2);
    }
    out << "image: " << image.width << "x" << image.height
        << "  (file WCS: " << (fileWcs.valid ? "present" : "none") << ")\n";
    lve::GaiaCatalog catalog;
    if (!catalog.open(lvLocalPath(catalogPath), &err)) {
        out << "FAIL catalog: " << text(err) << "\n";
        return report.finish(2);
    }

    // The detection settings come from a shared helper instead of being chosen here.
    const lve::StarDetectParams detect = lvRealImageDetection();
    std::vector<lve::Star> found;
    lve::Image starless;
    lve::detectStars(image, found, starless, detect);
    std::vector<lve::SolveDetStar> stars;
    stars.reserve(found.size());
    for (const lve::Star& s : found) {
        // Stands in for the star's total light: brightness times sprite area, so a 4 x 5 sprite of
        // brightness 0.5 gives 10. An empty sprite counts as area 1, which keeps its brightness
        // instead of making the star's flux zero.
        const double area = double(s.spriteW) * double(s.spriteH);
        stars.push_back({s.x, s.y, double(s.brightness) * (area > 0.0 ? area : 1.0)});
    }
    out << "detected stars: " << qsizetype(stars.size()) << "  approx center: RA=" << raDeg
        << " Dec=" << decDeg << "\n";

    lve::SolveConfig cfg;
    cfg.width = image.width;
    cfg.height = image.height;
    cfg.raDeg = raDeg;
    cfg.decDeg = decDeg;
    lve::Wcs solved;
    QElapsedTimer clock;
    // Started after loading and detection, so the reported time is that of solveImage alone.
    clock.start();
    const lve::SolveResult r = lve::solveImage(cfg, stars, catalog, solved, reportProgress(out));
    out << "elapsed: " << clock.elapsed() << " ms\n";
    out << "result: " << (r.ok ? "OK" : "FAIL") << "  -  " << text(r.message) << "\n";
    if (!r.ok) {
        out << "DONE (no solution)\n";
        return report.finish(1);
    }
    out << "  solved center: RA=" << r.raDeg << " Dec=" << r.decDeg << "  scale=" << r.arcsecPerPx
        << " as/px  rot=" << r.rotationDeg << (r.flipped ? " (flipped)" : "") << "  matched=" << r.stars
        << "  RMS=" << r.rmsArcsec << " as\n";
    // A round trip for the reader of the report: the solved centre, sent back through the solved
    // WCS, should land near the middle of the frame. It does not change the status.
    double x = 0.0, y = 0.0;
    if (solved.celestialToImage(r.raDeg, r.decDeg, x, y))
        out << "  center RA/Dec -> image (" << x << "," << y << ")  [expect ~(" << image.width / 2 << ","
            << image.height / 2 << ")]\n";
    out << "  chance: " << r.chancePairs << " pairs expected by chance, odds "
        << text(lve::chanceText(r.log10Chance)) << "\n";
    const double fromHint = lve::angularDistanceDeg(r.raDeg, r.decDeg, raDeg, decDeg);
    // Without a reference the mode can only tell that a solution was found, so it returns 0 even
    // when the warning about a far centre is printed.
    if (!fileWcs.valid) {
        // Nearness to the hint proves nothing: a wrong solution can lie
        // near it too.
        out << "  solved center " << fromHint
            << " deg from the hint (no plate solution in the file to check against)\n";
        if (fromHint >= 5.0) out << "  WARN solved center far from hint\n";
        out << "DONE\n";
        return report.finish(0);
    }
    // The file's own solution is the reference: the solved centre must land
    // within 2 pixels of the frame centre there, and the scales agree to 1 %.
    double fx = 0.0, fy = 0.0;
    const bool projects = fileWcs.celestialToImage(r.raDeg, r.decDeg, fx, fy);
    // Measured in pixels of the file's own WCS. A centre that cannot be projected there counts as
    // infinitely far off, so the comparison below fails.
    const double centreOff =
        projects ? std::hypot(fx - image.width / 2.0, fy - image.height / 2.0) : INFINITY;
    // The difference in percent: 1.99 against 2.00 as/px gives 0.5. A file scale of zero or less
    // would make the ratio meaningless and is counted as infinitely wrong.
    const double scaleOff = fileWcs.arcsecPerPixel > 0.0
                                ? std::fabs(r.arcsecPerPx / fileWcs.arcsecPerPixel - 1.0) * 100.0
                                : INFINITY;
    const bool pass = centreOff < 2.0 && scaleOff < 1.0;
    out << (pass ? "  PASS" : "  FAIL") << " against the file's plate solution: center off " << centreOff
        << " px, scale off " << scaleOff << " %\n";
    out << (pass ? "DONE\n" : "DONE (solution differs from the file's own)\n");
    return report.finish(pass ? 0 : 1);
}

int runSolveMode(const QStringList& args) {
    if (args.size() < 5) return 2;
    return runSolveSelfTest(args.at(0), args.at(1), args.at(2).toDouble(), args.at(3).toDouble(), args.at(4));
}

// ---- Named points -------------------------------------------------------------

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTrueRa = 83.822, kTrueDec = -5.391, kTrueScale = 1.85;
constexpr int kFixtureWidth = 4000, kFixtureHeight = 3000;
// Two upper corners, the centre, then two lower corners. The order matters because the cases take
// the first n: the first three are not on one line, and index 2 is the centre pixel.
const double kFixturePixels[5][2] = {{400, 300}, {3600, 300}, {2000, 1500}, {400, 2700}, {3600, 2700}};

// The sky position of pixel (x, y) of the fixture: the inverse gnomonic
// projection about the true centre, image y growing downward.
lve::SolveRefPoint fixturePoint(double x, double y) {
    const double d = kPi / 180.0;
    // Offsets from the centre as tangent-plane coordinates in radians. For x = 3600 that is 1600
    // px * 1.85 = 2960 arcseconds, about 0.822 degrees or 0.01435. Right ascension grows with x;
    // the minus sign for Y makes declination grow upward.
    const double X = (x - kFixtureWidth / 2) * kTrueScale / 3600.0 * d;
    const double Y = -(y - kFixtureHeight / 2) * kTrueScale / 3600.0 * d;
    const double ra0 = kTrueRa * d, dec0 = kTrueDec * d;
    lve::SolveRefPoint p;
    p.x = x;
    p.y = y;
    const double rho = std::sqrt(X * X + Y * Y);
    // At the projection centre the formulas below would divide zero by zero. The fixture's third
    // point, pixel (2000, 1500), takes this branch.
    if (rho < 1e-12) {
        p.raDeg = kTrueRa;
        p.decDeg = kTrueDec;
        return p;
    }
    const double c = std::atan(rho);
    p.decDeg = std::asin(std::cos(c) * std::sin(dec0) + Y * std::sin(c) * std::cos(dec0) / rho) / d;
    // atan2 keeps the correct quadrant for points on either side of the centre. The result is not
    // wrapped to 0..360, which the fixture does not need with its centre near RA 83.8.
    p.raDeg = (ra0 + std::atan2(X * std::sin(c),
                                rho * std::cos(dec0) * std::cos(c) - Y * std::sin(dec0) * std::sin(c))) /
              d;
    return p;
}

// The first n fixture points; the one at index `bad` (-1: none) is named as
// an object 3 degrees east and 2 south of the real one.
std::vector<lve::SolveRefPoint> fixturePoints(int n, int bad) {
    // n may be at most 5, the length of kFixturePixels. Only the sky position of the bad point
    // moves; its pixel stays, as when the user clicks one star and names another. With bad = 2 the
    // centre becomes RA 86.822, Dec -7.391.
    std::vector<lve::SolveRefPoint> pts;
    for (int i = 0; i < n; ++i) {
        lve::SolveRefPoint p = fixturePoint(kFixturePixels[i][0], kFixturePixels[i][1]);
        if (i == bad) {
            p.raDeg += 3.0;
            p.decDeg -= 2.0;
        }
        pts.push_back(p);
    }
    return pts;
}

} // namespace

// Each block is one case with its own Wcs, so nothing carries over between them except the failure
// count. A failed check is counted and the run goes on, so one run shows every failing case.
int runManualSolveSelfTest() {
    int failures = 0;
    auto fail = [&failures](const char* reason) {
        lvPrintLocal(stderr, QStringLiteral("  FAIL: ") + QString::fromUtf8(reason) + QStringLiteral("\n"));
        ++failures;
    };
    auto print = [](const QString& line) { lvPrintLocal(stdout, line); };
    // Printed before the checks, so the solver's own message is visible for refused cases too.
    auto caseLine = [&](const char* label, const lve::SolveResult& r) {
        print(QStringLiteral("  %1: ok=%2  %3\n")
                  .arg(QString::fromUtf8(label))
                  .arg(r.ok ? 1 : 0)
                  .arg(text(r.message)));
    };

    {
        lve::Wcs w;
        const lve::SolveResult r =
            lve::solveFromPoints(fixturePoints(5, -1), kFixtureWidth, kFixtureHeight, w);
        caseLine("clean 5 points", r);
        if (!r.ok) {
            fail("a exact, well-spread set of points was rejected");
        } else {
            print(QStringLiteral("    scale %1\"/px (want %2)   centre %3,%4 (want %5,%6)   RMS %7\"\n")
                      .arg(r.arcsecPerPx, 0, 'f', 4)
                      .arg(kTrueScale, 0, 'f', 4)
                      .arg(r.raDeg, 0, 'f', 4)
                      .arg(r.decDeg, 0, 'f', 4)
                      .arg(kTrueRa, 0, 'f', 4)
                      .arg(kTrueDec, 0, 'f', 4)
                      .arg(r.rmsArcsec, 0, 'f', 4));
            // The points are exact, so these limits only leave room for the fit's numerics: 0.01
            // degrees is 36 arcseconds, about 19 px at this scale.
            if (std::fabs(r.arcsecPerPx - kTrueScale) > 0.01) fail("recovered scale is wrong");
            if (std::fabs(r.raDeg - kTrueRa) > 0.01 || std::fabs(r.decDeg - kTrueDec) > 0.01)
                fail("recovered centre is wrong");
            if (r.rmsArcsec > 0.05) fail("RMS is too large for exact input");
            if (!w.valid) fail("ok=true but the Wcs was not written");
        }
    }
    {
        lve::Wcs w2;
        if (!lve::solveFromPoints(fixturePoints(3, -1), kFixtureWidth, kFixtureHeight, w2).ok)
            fail("3 clean points should be enough");
    }
    {
        lve::Wcs w;
        const lve::SolveResult r =
            lve::solveFromPoints(fixturePoints(2, -1), kFixtureWidth, kFixtureHeight, w);
        caseLine("2 points", r);
        if (r.ok) fail("2 points must not solve");
        // The Wcs starts out default-constructed, so a valid one here would mean that the refused
        // fit had written to it.
        if (w.valid) fail("a rejected fit must leave the Wcs alone");
    }
    {
        // Three distinct points on the horizontal centre line.
        std::vector<lve::SolveRefPoint> pts;
        // All three points share y = 1500, with x = 400, 3600 and 2000. They leave the scale
        // across the line undetermined, although there are enough of them.
        for (int i = 0; i < 3; ++i) pts.push_back(fixturePoint(kFixturePixels[i][0], kFixtureHeight / 2));
        lve::Wcs w;
        const lve::SolveResult r = lve::solveFromPoints(pts, kFixtureWidth, kFixtureHeight, w);
        caseLine("collinear", r);
        if (r.ok) fail("collinear points must be rejected");
    }
    {
        lve::Wcs w;
        const lve::SolveResult r =
            lve::solveFromPoints(fixturePoints(5, 2), kFixtureWidth, kFixtureHeight, w);
        caseLine("one misidentified", r);
        // The point must make the whole fit fail. A solution that merely averages the error in, or
        // drops the point and reports success, counts as a failure here.
        if (r.ok) fail("a point 3 degrees off must not be accepted - this is the rail that matters");
    }
    print(QStringLiteral("manualsolve: %1\n").arg(QString::fromLatin1(lvVerdict(failures == 0))));
    return failures == 0 ? 0 : 1;
}

int runManualSolveMode(const QStringList&) {
    return runManualSolveSelfTest();
}
