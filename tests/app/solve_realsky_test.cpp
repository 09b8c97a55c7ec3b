// Plate solving on real photographs (stellarium-data) against a catalog built
// from Tycho-2 by scripts/catalog/: every photograph with a reference
// solution solves right with a position hint a little off, far off and with
// a rough scale; the two without one never give a wrong solution. And after
// a solve in the window, "Real Star depth" takes its stars from the catalog
// the user installed.
#include "AppSettings.h"
#include "ImageDecode.h"
#include "astro/AstroController.h"
#include "astro/SolveDialog.h"
#include "astro/SolveRequest.h"
#include "window/MainWindow.h"
#include "window/RenderScheduler.h"
#include "window/panels/StarsPanel.h"

#include "solve_refs.h"
#include "window_test.h"

#include "lv_catalog.h"
#include "lv_solve.h"
#include "lv_stars.h"
#include "lv_wcs.h"
#include "panel_widgets.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const char* const kCatalog = LV_REALSKY_CATALOG;

struct Hint {
    const char* name;
    double offsetDeg;   // added to RA (as an angle on the sky) and to Dec
    double scaleFactor; // of the reference scale; 0: no scale hint
};

// Position angle (north through east) of the direction from pixel a to pixel b.
double positionAngle(const lve::Wcs& w, double ax, double ay, double bx, double by) {
    double ra1, dec1, ra2, dec2;
    if (!w.imageToCelestial(ax, ay, ra1, dec1) || !w.imageToCelestial(bx, by, ra2, dec2)) return NAN;
    const double k = M_PI / 180.0;
    const double dra = (ra2 - ra1) * k;
    const double y = std::sin(dra) * std::cos(dec2 * k);
    const double x =
        std::cos(dec1 * k) * std::sin(dec2 * k) - std::sin(dec1 * k) * std::cos(dec2 * k) * std::cos(dra);
    return std::fmod(std::atan2(y, x) / k + 360.0, 360.0);
}

double angleDiff(double a, double b) {
    return std::fabs(std::remainder(a - b, 360.0));
}

// One solve of a photograph with one hint, and how it compares with the reference.
struct Outcome {
    std::string photo, hint;
    bool referenced = false; // a reference solution exists (else the package's placement)
    bool ok = false;
    std::string message;
    double centreOffPx = NAN, scaleOffPct = NAN, upPa = NAN, refUpPa = NAN;
    double centreOffArcmin = NAN;
    bool eastLeft = true, refEastLeft = true;
};

// The CTest fixture builds the catalog first; run alone, the test builds it itself.
void ensureCatalog() {
    if (QFile::exists(QString::fromUtf8(kCatalog))) return;
    QProcess build;
    build.start(QStringLiteral(LV_PYTHON3),
                {QStringLiteral(LV_SOURCE_DIR "/scripts/catalog/tycho2_catalog.py"), QStringLiteral("build"),
                 QStringLiteral("--out"), QString::fromUtf8(kCatalog)});
    build.waitForFinished(300000);
}

// Every photograph with each hint, solved once for the tests below.
const std::vector<Outcome>& outcomes() {
    static std::vector<Outcome> all;
    static bool done = false;
    if (done) return all;
    done = true;
    ensureCatalog();
    lve::GaiaCatalog catalog;
    std::string err;
    if (!catalog.open(kCatalog, &err)) {
        ADD_FAILURE() << "catalog: " << err;
        return all;
    }
    const Hint hints[] = {{"0.03 deg off", 0.03, 0.0},
                          {"0.5 deg off", 0.5, 0.0},
                          {"scale +25 %", 0.03, 1.25},
                          {"scale -25 %", 0.03, 0.75}};
    for (const lvtest::SkyRef& ref : lvtest::realSkyRefs()) {
        QImage display;
        lve::Image image;
        lve::Wcs fileWcs;
        QByteArray bytes;
        QString error;
        if (!decodeImageFile(lvtest::realSkyImage(ref), display, image, fileWcs, &bytes, &error)) {
            ADD_FAILURE() << ref.name.toStdString() << ": " << error.toStdString();
            continue;
        }
        std::vector<lve::Star> found;
        lve::Image starless;
        lve::detectStars(image, found, starless, lvsolve::detectParams());
        const std::vector<lve::SolveDetStar> stars = lvsolve::solverStars(found);
        double ra = ref.ra, dec = ref.dec, scale = ref.arcsecPerPx;
        if (!ref.solved && !lvtest::packagePlacement(ref.name, ref.width, ra, dec, scale)) {
            ADD_FAILURE() << ref.name.toStdString() << ": no placement in textures.json";
            continue;
        }
        const double cx = (ref.width - 1) / 2.0, cy = (ref.height - 1) / 2.0;
        for (const Hint& h : hints) {
            lve::SolveConfig cfg;
            cfg.width = image.width;
            cfg.height = image.height;
            cfg.decDeg = dec + h.offsetDeg;
            cfg.raDeg = std::fmod(ra + h.offsetDeg / std::cos(cfg.decDeg * M_PI / 180.0) + 360.0, 360.0);
            cfg.scaleHint = h.scaleFactor * scale;
            lve::Wcs out;
            const lve::SolveResult r = lve::solveImage(cfg, stars, catalog, out);
            Outcome o;
            o.photo = ref.name.toStdString();
            o.hint = h.name;
            o.referenced = ref.solved;
            o.ok = r.ok;
            o.message = r.message;
            o.refUpPa = ref.upPaDeg;
            o.refEastLeft = ref.eastLeft;
            if (r.ok) {
                double x = NAN, y = NAN;
                out.celestialToImage(ra, dec, x, y);
                o.centreOffPx = std::hypot(x - cx, y - cy);
                double sra = 0, sdec = 0;
                if (out.imageToCelestial(cx, cy, sra, sdec))
                    o.centreOffArcmin = lve::angularDistanceDeg(sra, sdec, ra, dec) * 60.0;
                o.scaleOffPct = (r.arcsecPerPx / scale - 1.0) * 100.0;
                o.upPa = positionAngle(out, cx, cy, cx, cy - 10.0);
                const double right = positionAngle(out, cx, cy, cx + 10.0, cy);
                o.eastLeft = angleDiff(right, o.upPa - 90.0) < 45.0;
            }
            std::printf("%-16s %-13s %s centre %7.2f px  scale %+7.3f %%  up %7.2f (ref %7.2f)  %s\n",
                        o.photo.c_str(), o.hint.c_str(), o.ok ? "solved  " : "unsolved", o.centreOffPx,
                        o.scaleOffPct, o.upPa, o.refUpPa, o.message.c_str());
            std::fflush(stdout);
            all.push_back(o);
        }
    }
    return all;
}

// A solution is never wrong: with a reference, the centre within 2 pixels,
// the scale within 0.5 %, the image's up within half a degree and the
// parity the same; without one (the package's placement, good to a few
// arcminutes), the centre within 2 arcminutes and the scale within 1 %.
TEST(SolveRealSky, SolutionsAreNeverWrong) {
    const std::vector<Outcome>& all = outcomes();
    ASSERT_EQ(all.size(), 14u * 4u);
    int solved = 0;
    for (const Outcome& o : all) {
        SCOPED_TRACE(o.photo + ", " + o.hint);
        if (!o.ok) continue;
        ++solved;
        if (o.referenced) {
            EXPECT_LT(o.centreOffPx, 2.0);
            EXPECT_LT(std::fabs(o.scaleOffPct), 0.5);
            EXPECT_LT(angleDiff(o.upPa, o.refUpPa), 0.5);
            EXPECT_EQ(o.eastLeft, o.refEastLeft);
        } else {
            EXPECT_LT(o.centreOffArcmin, 2.0);
            EXPECT_LT(std::fabs(o.scaleOffPct), 1.0);
        }
    }
    std::printf("solved %d of %zu\n", solved, all.size());
}

// Every photograph with a reference solution solves with each hint, m78 too,
// whose field holds 13 stars of the Tycho-2 subset among two thousand
// detections.
TEST(SolveRealSky, EveryReferencedPhotographSolves) {
    for (const Outcome& o : outcomes()) {
        SCOPED_TRACE(o.photo + ", " + o.hint);
        if (!o.referenced) continue;
        EXPECT_TRUE(o.ok) << o.message;
    }
}

// The user's way to real star depths on a photograph: the catalog built from
// Tycho-2 installed as gaia_lv.cat in the per-user catalog folder (no
// setting), "Locate in the Sky..." with the object's position typed in,
// then "Real Star depth" chosen in the Stars tab. The depths come from the
// installed catalog: its Pleiades stars (Hipparcos distances, about 120 pc)
// are matched to the detected stars.
class RealStarDepthTest : public lvtest::WindowTest {};

TEST_F(RealStarDepthTest, AfterASolveRealStarDepthUsesTheInstalledCatalogsStars) {
    ensureCatalog();
    const lvtest::SkyRef* pleiades = nullptr;
    const std::vector<lvtest::SkyRef> refs = lvtest::realSkyRefs();
    for (const lvtest::SkyRef& r : refs)
        if (r.name == QLatin1String("pleiades.png")) pleiades = &r;
    ASSERT_NE(pleiades, nullptr);
    const QString photo = lvtest::realSkyImage(*pleiades);
    if (!QFile::exists(photo)) GTEST_SKIP() << "stellarium-data is not installed";

    const QString folder = appcfg::userCatalogDir();
    ASSERT_TRUE(folder.startsWith(qEnvironmentVariable("XDG_DATA_HOME"))) << "the redirected folder";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString installed = QDir(folder).filePath(QStringLiteral("gaia_lv.cat"));
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(kCatalog), installed));
    ASSERT_TRUE(appcfg::gaiaCatalogConfigured().isEmpty());
    ASSERT_TRUE(appcfg::solveCatalogConfigured().isEmpty());

    MainWindow w;
    QStringList messages;
    w.documentPrompts().askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
    w.documentPrompts().askSave = [](QWidget*, const QString&, const QString&) {
        return DocumentPrompts::Discard;
    };
    w.documentPrompts().warn = [&](QWidget*, const QString& title, const QString& text) {
        messages << title + QStringLiteral(": ") + text;
    };
    w.documentPrompts().inform = [&](QWidget*, const QString& title, const QString& text) {
        messages << title + QStringLiteral(": ") + text;
    };
    w.loadImageFromPath(photo);
    ASSERT_TRUE(w.imageLoaded());
    ASSERT_FALSE(w.document().wcs.valid);

    // The position typed roughly (0.03 degrees off in each axis), no scale.
    QString outcome;
    w.astro().dialogs().runSolve = [&](SolveDialog& dialog) {
        for (QLineEdit* field : {dialog.raField(), dialog.decField()}) {
            field->setFocus();
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(field, Qt::Key_Delete);
        }
        QTest::keyClicks(dialog.raField(), QString::number(pleiades->ra + 0.033, 'f', 3));
        QTest::keyClicks(dialog.decField(), QString::number(pleiades->dec + 0.03, 'f', 3));
        QTest::mouseClick(dialog.hintSolveButton(), Qt::LeftButton);
        outcome = dialog.statusLabel()->text();
        return int(QDialog::Accepted);
    };
    lvtest::found<QAction>(w, "locateInSkyAction")->trigger();
    ASSERT_TRUE(w.document().wcs.valid) << outcome.toStdString();
    double x = 0.0, y = 0.0;
    ASSERT_TRUE(w.document().wcs.celestialToImage(pleiades->ra, pleiades->dec, x, y));
    EXPECT_LT(std::hypot(x - (pleiades->width - 1) / 2.0, y - (pleiades->height - 1) / 2.0), 2.0);

    // "Real Star depth", the last model, chosen from the keyboard; the window renders on its own.
    const int passes = w.renderScheduling().passCount();
    QComboBox* model = lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo");
    model->setFocus();
    QTest::keyClick(model, Qt::Key_End);
    ASSERT_EQ(model->currentText(), QStringLiteral("Real Star depth"));
    QElapsedTimer waited;
    waited.start();
    while (w.renderScheduling().passCount() == passes && waited.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    ASSERT_GT(w.renderScheduling().passCount(), passes) << "no render after the change";
    EXPECT_EQ(w.document().params.starDepthModel, 3);

    EXPECT_EQ(w.renderPipeline().state().openedCatalogPath, installed);
    const lve::CatalogMatchResult& match = w.renderPipeline().state().catalogMatch;
    ASSERT_EQ(match.kinds.size(), w.renderPipeline().state().stars.size());
    EXPECT_GE(match.matched, 3) << w.renderPipeline().state().realDepthMessage.toStdString();
    int matched = 0;
    for (size_t i = 0; i < match.kinds.size(); ++i) {
        if (match.kinds[i] == lve::kMatchNone) continue;
        ++matched;
        EXPECT_GT(match.distances[i], 100.0) << "a star of the cluster";
        EXPECT_LT(match.distances[i], 160.0) << "a star of the cluster";
    }
    EXPECT_GE(matched, match.matched);
    EXPECT_TRUE(w.renderPipeline().state().realDepthMessage.startsWith(
        QStringLiteral("Database: Gaia-based; Measured stars: %1 of ").arg(match.matched)))
        << w.renderPipeline().state().realDepthMessage.toStdString();
    EXPECT_TRUE(w.renderPipeline().state().realDepthMessage.endsWith(QStringLiteral(" pc")))
        << w.renderPipeline().state().realDepthMessage.toStdString();
    EXPECT_EQ(w.indicators().realDepthStatusLabel->toolTip().section(QLatin1Char('\n'), 0, 0),
              QStringLiteral("Real depth: ON (%1 stars matched)").arg(match.matched));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}

} // namespace
