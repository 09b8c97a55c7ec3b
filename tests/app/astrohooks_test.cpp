// The window's sky commands: "Locate in the Sky" on a photograph and its catalog (the solution is
// installed and everything built from the old one is dropped), the manual solve window's outcomes, the
// object name filled after a solve, the object-distance lookup's reasons and mapping, the object field
// emptied when the document changes, and the star-catalog download's handler. The windows and the
// question are answered by the test through the window's seams; online names come from a loopback fake.
#include "AppSettings.h"
#include "astro/AstroController.h"
#include "astro/ManualSolveWindow.h"
#include "astro/SolveDialog.h"
#include "startools/StarToolsController.h"
#include "updates/StarPackDialog.h"
#include "updates/UpdateFlow.h"
#include "window/MainWindow.h"
#include "window/RenderScheduler.h"
#include "window/panels/ShapingPanel.h"
#include "window/panels/StarsPanel.h"

#include "loopback_service.h"
#include "solved_field.h"
#include "window_test.h"

#include "lv_brightstars.h"
#include "panel_widgets.h"
#include "pipeline_probe.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// Must match the window's own wording letter by letter, since the status label is compared with it
// after the document has changed.
const QString kObjectHint = QStringLiteral("Type an object name (or plate-solve the image to auto-fill it).");

// The image and catalog are shared by the whole suite because they are only read. Windows are
// created inside the tests, and answer() connects their dialog seams to the counters and messages
// below. The seam lambdas hold a pointer to the fixture, which outlives each of those windows.
class AstroHooksTest : public lvtest::WindowDirTest {
protected:
    // The photograph (without its solution) and its catalog, written once for all cases.
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        lvtest::SolvedFieldSetup setup;
        // The image must load without a solution, otherwise the locate test could not tell a new
        // solution from one read out of the file.
        setup.withSolution = false;
        s_image = s_dir->filePath(QStringLiteral("field.xisf"));
        s_catalog = s_dir->filePath(QStringLiteral("sky.cat"));
        ASSERT_TRUE(lvtest::writeSolvedField(setup, s_image.toStdString(), s_catalog.toStdString()));
        // This star's position serves as the hint typed into the solve window and as the centre
        // expected of the solution.
        lve::brightStarPositionAt(lve::s_lvBrightStars[0], 2016.0, s_ra, s_dec);
    }
    static void TearDownTestSuite() { delete s_dir; }

    // Answers every question of the window; records warnings, information boxes and the windows run.
    void answer(MainWindow& w) {
        // Answer 1 starts afresh with the new image; answer 0 carries the work over, as
        // ManualPointsFollowTheImage uses it.
        w.documentPrompts().askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
        w.documentPrompts().askSave = [](QWidget*, const QString&, const QString&) {
            return DocumentPrompts::Discard;
        };
        // The text has the form "warn Title: text", or "inform Title: text" for information boxes.
        // The tables of expected messages are written to match it.
        w.documentPrompts().warn = [this](QWidget*, const QString& title, const QString& text) {
            messages << QStringLiteral("warn ") + title + QStringLiteral(": ") + text;
        };
        w.documentPrompts().inform = [this](QWidget*, const QString& title, const QString& text) {
            messages << QStringLiteral("inform ") + title + QStringLiteral(": ") + text;
        };
        // Counts the window and ends it as cancelled, so nothing is installed by default. Tests
        // that need more replace this handler, and must do so after calling answer().
        w.astro().dialogs().runSolve = [this](SolveDialog&) {
            ++solveWindows;
            return int(QDialog::Rejected);
        };
        w.astro().dialogs().runManualSolve = [this](ManualSolveWindow&) {
            ++manualWindows;
            return int(QDialog::Rejected);
        };
        w.updates()->runStarPack = [this](StarPackDialog&) {
            ++packWindows;
            return int(QDialog::Rejected);
        };
        // The flag is read when the question comes, not when the handler is set, so a test may
        // choose the answer after calling answer().
        w.astro().dialogs().askDefaultNo = [this](QWidget*, const QString&, const QString&) {
            return replace;
        };
    }

public:
    // A plain picture (no solution) of width x height.
    QString png(int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(qRgb(20, 20, 30));
        // The file name is the same for every call, so a second picture replaces the first on
        // disk.
        const QString path = dir.filePath(QStringLiteral("plain.png"));
        EXPECT_TRUE(image.save(path));
        return path;
    }
    // Public, like png(), because the lambdas in ObjectFieldIsEmptiedWhenTheDocumentChanges reach
    // the fixture through a reference to this base class, which does not give a derived test class
    // access to protected members.
    QString filePath(const QString& name) const { return dir.filePath(name); }

protected:
    // Four named points of a solution centred on the Orion Nebula, on a 600 x 400 image.
    static ManualRefPoints orionPoints(int count) {
        lve::Wcs truth;
        EXPECT_TRUE(lve::makeSyntheticWcs(83.82, -5.39, 3.0, 10.0, 600, 400, truth));
        // The table has four entries, so count must not be above 4.
        const double xy[][2] = {{80, 60}, {520, 90}, {300, 340}, {150, 300}};
        ManualRefPoints points;
        for (int i = 0; i < count; ++i) {
            ManualRefPoint p;
            p.x = xy[i][0];
            p.y = xy[i][1];
            // The sky positions come from the same solution as the pixels, so a solve from these
            // points should give back the centre used above.
            EXPECT_TRUE(truth.imageToCelestial(p.x, p.y, p.raDeg, p.decDeg));
            p.name = QStringLiteral("star %1").arg(i + 1);
            points.append(p);
        }
        return points;
    }

    QStringList messages;
    int solveWindows = 0;
    int manualWindows = 0;
    int packWindows = 0;
    // The answer to the question whether an existing solution may be replaced.
    bool replace = false;

    static QTemporaryDir* s_dir;
    static QString s_image;
    static QString s_catalog;
    static double s_ra, s_dec;
};
QTemporaryDir* AstroHooksTest::s_dir = nullptr;
QString AstroHooksTest::s_image;
QString AstroHooksTest::s_catalog;
double AstroHooksTest::s_ra = 0.0;
double AstroHooksTest::s_dec = 0.0;

TEST_F(AstroHooksTest, LocateInTheSkyInstallsAHintedSolution) {
    struct Case {
        const char* name;
        QString ra;
        QString dec;
        bool installs;
        const char* outcomeStart; // of the dialog's status
    };
    // Built inside the test because s_ra and s_dec get their values in SetUpTestSuite. The second
    // row pins the end of the range: 360 itself is refused.
    const Case cases[] = {
        {"hinted solve", QString::number(s_ra, 'f', 5), QString::number(s_dec, 'f', 5), true,
         "<b>Solved:</b> center RA="},
        {"RA 360 refused", QStringLiteral("360"), QString::number(s_dec, 'f', 5), false,
         "Enter a valid RA (0-360) and Dec (-90..90)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        answer(w);
        // The command looks for a solving catalog before it opens the solve window, so the setting
        // has to be in place first.
        appcfg::setSolveCatalogConfigured(s_catalog);
        w.loadImageFromPath(s_image);
        ASSERT_TRUE(w.imageLoaded());
        ASSERT_FALSE(w.document().wcs.valid);
        w.document().sourceBytesHaveWcs = true; // as if the loaded bytes carried a solution
        // Both counters are read after loading, so that only what the command itself adds is
        // measured.
        const int generation = w.document().imageGeneration;
        const int passes = w.renderScheduling().passCount();
        solveWindows = 0;
        QString outcome;
        // Plays the user without showing the dialog: fills in the hint, presses the button and
        // reads the result. The status is read straight after the click, so the solve has to be
        // finished when click() returns.
        w.astro().dialogs().runSolve = [&](SolveDialog& dialog) {
            ++solveWindows;
            dialog.raField()->setText(c.ra);
            dialog.decField()->setText(c.dec);
            dialog.resolutionField()->setText(QStringLiteral("2"));
            dialog.hintSolveButton()->click();
            outcome = dialog.statusLabel()->text();
            // Accepted is returned even when the hint was refused, so the second row shows that
            // accepting the dialog without a solution installs nothing.
            return int(QDialog::Accepted);
        };
        lvtest::found<QAction>(w, "locateInSkyAction")->trigger();
        EXPECT_EQ(solveWindows, 1);
        EXPECT_TRUE(outcome.startsWith(QString::fromLatin1(c.outcomeStart))) << outcome.toStdString();
        EXPECT_EQ(w.document().wcs.valid, c.installs);
        // Exactly one step: a refused hint must not make the image count as changed, and a
        // solution must not count twice.
        EXPECT_EQ(w.document().imageGeneration, generation + (c.installs ? 1 : 0));
        EXPECT_EQ(w.document().documentDirty, c.installs);
        EXPECT_EQ(w.document().sourceBytesHaveWcs, !c.installs) << "a new solution is saved with the image";
        EXPECT_EQ(w.renderScheduling().passCount(), passes + (c.installs ? 1 : 0));
        if (c.installs) {
            double ra = 0.0, dec = 0.0;
            ASSERT_TRUE(w.document().wcs.centerCelestial(ra, dec));
            // 0.01 degrees are 36 arcseconds, which is 18 pixels at the 2 arcseconds per pixel of
            // this field.
            EXPECT_NEAR(ra, s_ra, 0.01);
            EXPECT_NEAR(dec, s_dec, 0.01);
            EXPECT_NEAR(w.document().wcs.arcsecPerPixel, 2.0, 0.02);
            // The window is never shown, so isVisible() would be false in any case. isVisibleTo()
            // asks whether the button would appear if its parent were shown.
            EXPECT_FALSE(
                lvtest::found<QPushButton>(w.starsTab(), "locateInSkyButton")
                    ->isVisibleTo(
                        lvtest::found<QPushButton>(w.starsTab(), "locateInSkyButton")->parentWidget()))
                << "the Stars tab's button goes once the image is located";
        }
        EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(AstroHooksTest, InstallingASolutionDropsWhatTheOldOneMatched) {
    MainWindow w;
    // pipelineState gives write access to the state that the checks below read through state().
    // The planted values only have to differ from the empty state, so that a reset can be seen.
    lvtest::pipelineState(w.renderPipeline()).catalogMatchCache.key = "old solution";
    lvtest::pipelineState(w.renderPipeline()).catalogMatchCache.distances = {12.0, 40.0};
    lvtest::pipelineState(w.renderPipeline()).finalDepthKey = 1234;
    w.document().sourceBytesHaveWcs = true;
    // No image is loaded here: the solution is handed over directly, and the reset must not depend
    // on a picture being there.
    const int generation = w.document().imageGeneration;
    lve::Wcs solution;
    ASSERT_TRUE(lve::makeSyntheticWcs(83.82, -5.39, 3.0, 0.0, 600, 400, solution));
    w.astro().installSolution(solution);
    EXPECT_TRUE(w.document().wcs.valid);
    EXPECT_DOUBLE_EQ(w.document().wcs.arcsecPerPixel, solution.arcsecPerPixel);
    EXPECT_TRUE(w.renderPipeline().state().catalogMatchCache.key.empty());
    EXPECT_TRUE(w.renderPipeline().state().catalogMatchCache.distances.empty());
    EXPECT_EQ(w.renderPipeline().state().finalDepthKey, 0u);
    EXPECT_FALSE(w.document().sourceBytesHaveWcs);
    EXPECT_EQ(w.document().imageGeneration, generation + 1);
    EXPECT_TRUE(w.document().documentDirty);
}

TEST_F(AstroHooksTest, LocateNeedsAnImageAndASolvingCatalog) {
    // A row needs one text at most: a missing image is reported in the status bar, a missing
    // catalog in a warning box.
    struct Case {
        const char* name;
        bool image;
        bool catalog;
        const char* status;  // the status bar afterwards, when the command stops there
        const char* message; // the warning shown, when one is
        int dialogs;
    } const cases[] = {
        {"no image", false, true, "Open an image first, then locate it in the sky.", "", 0},
        {"no solving catalog", true, false, "",
         "warn Locate in the Sky: No solving catalog found. Bundle gaia_lv.cat next to the app, or set one "
         "in Preferences (Solving catalog).\n\nA catalog named gaia_lv.cat in the per-user catalog folder "
         "is found without a setting:\n%1\n\nThe section \"A star catalog\" of the README shows how to "
         "build one from the Tycho-2 stars.",
         0},
        {"both", true, true, "", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        answer(w);
        messages.clear();
        solveWindows = 0;
        // An empty path removes the setting. The test's own data folder holds no catalog either,
        // so the search finds nothing.
        appcfg::setSolveCatalogConfigured(c.catalog ? s_catalog : QString());
        if (c.image) w.loadImageFromPath(png(200, 150));
        lvtest::found<QAction>(w, "locateInSkyAction")->trigger();
        EXPECT_EQ(solveWindows, c.dialogs);
        // An empty text in the table means that the status bar is not compared.
        if (*c.status) {
            EXPECT_EQ(w.statusBar()->currentMessage(), QString::fromLatin1(c.status));
        }
        QString message = QString::fromLatin1(c.message);
        // The catalog folder depends on the temporary data folder and is filled in at run time.
        // The placeholder is looked for first because QString::arg complains about a text that has
        // none.
        if (message.contains(QLatin1String("%1")))
            message = message.arg(QDir::toNativeSeparators(appcfg::userCatalogDir()));
        EXPECT_EQ(messages.join(QLatin1Char('\n')), message);
        EXPECT_NE(w.statusBar()->currentMessage(), QStringLiteral("Detecting stars for the solve..."))
            << "the detection has ended";
        // Holds for the last row as well, because the handler from answer() ends the solve window
        // as cancelled.
        EXPECT_FALSE(w.document().wcs.valid);
    }
}

// A text of work under way (a pipeline stage) goes when the work has ended; a message that replaced it
// stays.
TEST_F(AstroHooksTest, ProgressTextsGoWhenTheWorkEnds) {
    MainWindow w;
    const QString reading = QStringLiteral("Reading Real depth star catalog...");
    // As a stage of the pipeline reports it, inside a busy run.
    w.busyRun([&] { w.renderPipeline().state().hooks.status(reading); });
    // Checks only that the stage's text is gone, not what the status bar shows in its place.
    EXPECT_NE(w.statusBar()->currentMessage(), reading);
    w.busyRun([&] {
        w.renderPipeline().state().hooks.status(reading);
        // Replaces the stage's text before the run ends. Clearing the status bar without looking
        // at what it shows would lose this message.
        w.busyStatus(QStringLiteral("Solved."));
    });
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Solved."));
}

TEST_F(AstroHooksTest, ManualSolveOutcomes) {
    // The rows vary what comes before the window (image, solution, answer to the question) and how
    // it ends. Without an image, or when the replacement is declined, the window must not open at
    // all, so windows is 0 although the outcome says Accepted.
    struct Case {
        const char* name;
        bool image;
        bool solved;        // the image has a solution before
        bool replace;       // answer to "replace the solution?"
        int points;         // points in the document before
        int outcome;        // what the window ends with
        int windows;        // manual solve windows run
        bool solvedAfter;   // a solution afterwards
        int generationStep; // image generation change
        const char* message;
        const char* status; // status bar start afterwards; empty: not checked
    } const cases[] = {
        {"no image", false, false, false, 0, QDialog::Accepted, 0, false, 0,
         "inform Manual solve: Open an image first.", ""},
        {"OK with two points solves nothing", true, false, false, 2, QDialog::Accepted, 1, false, 0, "", ""},
        {"Cancel keeps the points", true, false, false, 4, QDialog::Rejected, 1, false, 0, "", ""},
        {"OK with four points solves", true, false, false, 4, QDialog::Accepted, 1, true, 1,
         "inform Manual solve: Manual solve: center RA=", ""},
        {"declining keeps the solution", true, true, false, 4, QDialog::Accepted, 0, true, 0, "",
         "Manual solve cancelled; the existing sky location was kept."},
        {"replacing solves again", true, true, true, 4, QDialog::Accepted, 1, true, 1,
         "inform Manual solve: Manual solve: center RA=", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        answer(w);
        messages.clear();
        manualWindows = 0;
        replace = c.replace;
        // The size has to be the one orionPoints() was worked out for, or pixels and sky positions
        // would not belong to the same picture.
        if (c.image) w.loadImageFromPath(png(600, 400));
        if (c.solved) {
            lve::Wcs old;
            // The old solution lies far from Orion, so the centre check at the end shows that
            // replacing really solved again.
            ASSERT_TRUE(lve::makeSyntheticWcs(10.0, 41.0, 5.0, 0.0, 600, 400, old));
            w.document().wcs = old;
        }
        // Set after loading, because opening an image can drop the points of the document.
        w.document().manualSolvePoints = orionPoints(c.points);
        int seen = -1;
        // Ends the window with the row's outcome and leaves its points alone, so the solve has to
        // work with those taken from the document.
        w.astro().dialogs().runManualSolve = [&](ManualSolveWindow& window) {
            ++manualWindows;
            seen = int(window.points().size());
            return c.outcome;
        };
        const int generation = w.document().imageGeneration;
        w.openManualSolve();
        EXPECT_EQ(manualWindows, c.windows);
        if (c.windows) {
            EXPECT_EQ(seen, c.points) << "the window is offered the earlier points";
        }
        EXPECT_EQ(w.document().manualSolvePoints.size(), c.points) << "the points survive every outcome";
        EXPECT_EQ(w.document().wcs.valid, c.solvedAfter);
        EXPECT_EQ(w.document().imageGeneration, generation + c.generationStep);
        const QString shown = messages.join(QLatin1Char('\n'));
        if (*c.message) {
            // Only the beginning is compared, since the numbers of the solution follow it.
            EXPECT_TRUE(shown.startsWith(QString::fromLatin1(c.message))) << shown.toStdString();
        } else {
            EXPECT_TRUE(shown.isEmpty()) << shown.toStdString();
        }
        if (*c.status) {
            EXPECT_TRUE(w.statusBar()->currentMessage().startsWith(QString::fromLatin1(c.status)))
                << w.statusBar()->currentMessage().toStdString();
        }
        // Leaves out the declined row, which still has a solution afterwards, but the old one with
        // another centre.
        if (c.solvedAfter && c.generationStep) {
            double ra = 0.0, dec = 0.0;
            ASSERT_TRUE(w.document().wcs.centerCelestial(ra, dec));
            EXPECT_NEAR(ra, 83.82, 0.01);
            EXPECT_NEAR(dec, -5.39, 0.01);
            // The name is looked up from the centre of the new solution, which lies on the nebula;
            // nothing was typed before.
            EXPECT_EQ(lvtest::found<QLineEdit>(w.shapingTab(), "objectNameEdit")->text(),
                      QStringLiteral("Great Orion Nebula"))
                << "filled after the solve";
        }
    }
}

TEST_F(AstroHooksTest, TheSolveDialogsManualSolveOpensTheWindow) {
    MainWindow w;
    answer(w);
    // Without a solving catalog the command would stop at its warning and never run the solve
    // dialog.
    appcfg::setSolveCatalogConfigured(s_catalog);
    w.loadImageFromPath(png(200, 150));
    w.astro().dialogs().runSolve = [this](SolveDialog& dialog) {
        ++solveWindows;
        // Sends the request as the dialog's own control would. The dialog then ends as cancelled,
        // and the manual window must open all the same.
        emit dialog.manualSolveRequested();
        return int(QDialog::Rejected);
    };
    w.plateSolveImage();
    EXPECT_EQ(solveWindows, 1);
    EXPECT_EQ(manualWindows, 1);
}

TEST_F(AstroHooksTest, AutofillFillsOnlyAnEmptyName) {
    // The solution's centre decides which object is offered. The last row lies near the south
    // celestial pole, where no entry is close enough, so the field stays empty.
    struct Case {
        const char* name;
        const char* typed;
        double ra, dec;
        const char* expected;
    } const cases[] = {
        {"empty name, the nebula at the centre", "", 83.82, -5.39, "Great Orion Nebula"},
        {"typed name kept", "my nebula", 83.82, -5.39, "my nebula"},
        {"blank name counts as empty", "   ", 10.68, 41.27, "Andromeda Galaxy"},
        {"nothing catalogued near", "", 5.0, -89.0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        lve::Wcs solution;
        ASSERT_TRUE(lve::makeSyntheticWcs(c.ra, c.dec, 2.0, 0.0, 600, 400, solution));
        // Typed before the solution is installed, so the name is already there when the filling
        // step decides whether the field counts as empty.
        lvtest::found<QLineEdit>(w.shapingTab(), "objectNameEdit")->setText(QString::fromLatin1(c.typed));
        w.astro().installSolution(solution);
        w.autofillObjectName();
        EXPECT_EQ(lvtest::found<QLineEdit>(w.shapingTab(), "objectNameEdit")->text().trimmed(),
                  QString::fromLatin1(c.expected));
    }
    // Without a solution nothing is filled.
    MainWindow w;
    // This window has neither an image nor a solution, so there is no centre to look up.
    w.autofillObjectName();
    EXPECT_TRUE(lvtest::found<QLineEdit>(w.shapingTab(), "objectNameEdit")->text().isEmpty());
}

TEST_F(AstroHooksTest, ObjectDistanceLookupSaysWhy) {
    // An online-only name whose position lies far from every catalogued object.
    lvtest::LoopbackService simbad(lvtest::LoopbackService::http("200 OK", "ra\tdec\n100.0\t-80.0\n"));
    ASSERT_TRUE(simbad.listening());
    // Must be set before the first lookup, so that the online request goes to the fake.
    appcfg::setSimbadTapUrl(simbad.url());
    struct Case {
        const char* name;
        const char* typed;
        bool found;
        MainWindow::LookupFail fail;
        const char* matched;
    } const cases[] = {
        {"spaced, zero-padded, lower case", "ngc 0224", true, MainWindow::LookupFail::None,
         "Andromeda Galaxy"},
        {"dotted with a hyphen", "N.G.C.-224", true, MainWindow::LookupFail::None, "Andromeda Galaxy"},
        {"common name", "Great Orion Nebula", true, MainWindow::LookupFail::None, "Great Orion Nebula"},
        {"online-only, far from every object", "Xyzzy Far Object", false, MainWindow::LookupFail::NotFound,
         ""},
    };
    // One window serves all rows, since the number of requests is counted over the whole table.
    MainWindow w;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double d = -1.0;
        QString matched;
        // Starts with a reason that no row expects, so a lookup that leaves it unwritten is
        // noticed. The distance starts at -1 for the same purpose.
        MainWindow::LookupFail fail = MainWindow::LookupFail::NoDistance;
        EXPECT_EQ(w.resolveObjectDistance(QString::fromLatin1(c.typed), d, matched, &fail), c.found);
        EXPECT_EQ(fail, c.fail);
        EXPECT_EQ(matched, QString::fromLatin1(c.matched));
        if (c.found) {
            EXPECT_GT(d, 0.0);
        }
    }
    // The first three names are matched in the built-in catalogue after spaces, dots, hyphens,
    // case and leading zeros are evened out. The last one does get a position from the fake, but
    // no object lies near it, hence NotFound.
    EXPECT_EQ(simbad.requests(), 1) << "only the unknown name goes online";
}

TEST_F(AstroHooksTest, DistanceScaleMapsParsecsToDepth) {
    MainWindow w; // no stars: the distance scale
    // The scale is logarithmic from 10 to 20 million parsecs: depth = (log10(d) - 1) / (log10(2e7)
    // - 1). For 1000 pc that is 2 / 6.301 = 0.3174. Distances outside the range are held at 0 or
    // 1, while zero and negative ones are refused because they have no logarithm.
    struct Case {
        const char* name;
        double parsecs;
        bool ok;
        double depth;
    } const cases[] = {
        {"10 pc is the far end", 10.0, true, 0.0},         {"1000 pc", 1000.0, true, 0.3174},
        {"20 million pc is the near end", 2e7, true, 1.0}, {"beyond it clamps", 1e9, true, 1.0},
        {"closer than 10 pc clamps", 1.0, true, 0.0},      {"zero is no distance", 0.0, false, 0.5},
        {"negative is no distance", -3.0, false, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both outputs start with recognisable values, because a refused distance must leave them
        // as they were.
        double depth = 0.5;
        QString method = QStringLiteral("untouched");
        EXPECT_EQ(w.distanceToDepth(c.parsecs, depth, &method), c.ok);
        // The tolerance allows for the four decimals given in the table.
        EXPECT_NEAR(depth, c.depth, 5e-4);
        EXPECT_EQ(method, c.ok ? QStringLiteral("distance scale") : QStringLiteral("untouched"));
    }
}

TEST_F(AstroHooksTest, ObjectFieldIsEmptiedWhenTheDocumentChanges) {
    // Each row is one way to leave the current document. The fixture is passed along because two
    // of them need files in its folder.
    struct Case {
        const char* name;
        std::function<void(MainWindow&, AstroHooksTest&)> change;
    } const cases[] = {
        {"New", [](MainWindow& w, AstroHooksTest&) { w.newDocument(); }},
        {"opening an image", [](MainWindow& w, AstroHooksTest& t) { w.loadImageFromPath(t.png(80, 60)); }},
        {"opening a project",
         [](MainWindow& w, AstroHooksTest& t) {
             const QString project = t.filePath(QStringLiteral("p.lvproj"));
             w.doSaveProject(project);
             // Typed again after saving, so that the field is surely filled just before the
             // project is loaded.
             lvtest::found<QLineEdit>(w.shapingTab(), "objectNameEdit")->setText(QStringLiteral("M42"));
             w.loadProjectFile(project);
         }},
        {"a clean exit", [](MainWindow& w, AstroHooksTest&) { w.finishCleanExit(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        answer(w);
        w.loadImageFromPath(png(80, 60));
        w.document().documentDirty = false;
        auto* label = w.findChild<QLabel*>(QStringLiteral("objectStatusLabel"));
        // Stops here if the label is missing, since it is used through the pointer below.
        ASSERT_NE(label, nullptr);
        lvtest::found<QLineEdit>(w.shapingTab(), "objectNameEdit")->setText(QStringLiteral("M42"));
        // The chart keeps its own object name and distance apart from the text field, so they have
        // to be cleared separately.
        w.starTools().setChartObject(QStringLiteral("Great Orion Nebula"), 412.0);
        // Any text other than the hint would do; it lets the check below see that the label was
        // set back.
        label->setText(QStringLiteral("Great Orion Nebula: 1.3 kly -> depth 0.41 (distance scale)"));
        c.change(w, *this);
        EXPECT_TRUE(lvtest::found<QLineEdit>(w.shapingTab(), "objectNameEdit")->text().isEmpty());
        EXPECT_TRUE(w.starTools().chartObjectName().isEmpty());
        EXPECT_EQ(w.starTools().chartObjectDistancePc(), 0.0);
        EXPECT_EQ(label->text(), kObjectHint);
    }
}

TEST_F(AstroHooksTest, ManualPointsFollowTheImage) {
    MainWindow w;
    answer(w);
    w.loadImageFromPath(png(600, 400));
    w.document().manualSolvePoints = orionPoints(2);
    // A copy, because loading the next image changes the points in the document.
    const ManualRefPoints before = w.document().manualSolvePoints;
    // Carried over to the same picture at twice the size (the project link makes the question come):
    // the points move with it.
    w.setProjectPath(dir.filePath(QStringLiteral("linked.lvproj")));
    // Answer 0 carries the work over to the new picture.
    w.documentPrompts().askCarry = [](QWidget*, const QString&, const QString&) { return 0; };
    {
        QImage big(1200, 800, QImage::Format_RGB32);
        big.fill(qRgb(20, 20, 30));
        const QString path = dir.filePath(QStringLiteral("big.png"));
        ASSERT_TRUE(big.save(path));
        w.loadImageFromPath(path);
    }
    ASSERT_EQ(w.document().manualSolvePoints.size(), 2);
    for (int i = 0; i < 2; ++i) {
        // Both sides double, from 600 to 1200 and from 400 to 800, so the first point moves from
        // (80, 60) to (160, 120). Its sky position is not compared here.
        EXPECT_DOUBLE_EQ(w.document().manualSolvePoints[i].x, before[i].x * 2.0);
        EXPECT_DOUBLE_EQ(w.document().manualSolvePoints[i].y, before[i].y * 2.0);
        EXPECT_EQ(w.document().manualSolvePoints[i].name, before[i].name);
    }
    // A fresh start and New forget them.
    w.documentPrompts().askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
    w.loadImageFromPath(png(600, 400));
    EXPECT_TRUE(w.document().manualSolvePoints.isEmpty());
    // The fresh start has just emptied the list, so New needs new points to have something to
    // forget.
    w.document().manualSolvePoints = orionPoints(3);
    w.document().documentDirty = false;
    w.newDocument();
    EXPECT_TRUE(w.document().manualSolvePoints.isEmpty());
}

TEST_F(AstroHooksTest, InstalledStarPackResetsTheCatalogAndRendersOnceOnlyWithAnImage) {
    // Both rounds reset the catalog state; they differ in whether a render is asked for.
    for (const bool image : {true, false}) {
        SCOPED_TRACE(image ? "with an image" : "without an image");
        MainWindow w;
        answer(w);
        if (image) w.loadImageFromPath(png(120, 80));
        // Everything remembered about the old catalog gets a recognisable value: paths, messages,
        // matches and the keys of computed results. A path or key left over could make the
        // pipeline go on using the old data.
        lvtest::pipelineState(w.renderPipeline()).openedCatalogPath = QStringLiteral("/old/gaia_lv.cat");
        lvtest::pipelineState(w.renderPipeline()).openedPackDir = QStringLiteral("/old");
        lvtest::pipelineState(w.renderPipeline()).catalogStatus = QStringLiteral("old status");
        lvtest::pipelineState(w.renderPipeline()).realDepthMessage = QStringLiteral("old message");
        lvtest::pipelineState(w.renderPipeline()).catalogMatchCache.key = "old match";
        lvtest::pipelineState(w.renderPipeline()).finalDepthKey = 11;
        lvtest::pipelineState(w.renderPipeline()).syntheticKey = 12;
        const int generation = w.document().imageGeneration;
        const int notified = w.renderScheduling().paramChangeCount();
        const int passes = w.renderScheduling().passCount();
        w.updates()->runStarPack = [this](StarPackDialog& dialog) {
            ++packWindows;
            // Sends the signal that an installed catalog would send; nothing is downloaded.
            emit dialog.catalogInstalled();
            return int(QDialog::Accepted);
        };
        lvtest::found<QAction>(w, "starPackAction")->trigger();
        EXPECT_EQ(packWindows, 1);
        EXPECT_TRUE(w.renderPipeline().state().openedCatalogPath.isEmpty());
        EXPECT_TRUE(w.renderPipeline().state().openedPackDir.isEmpty());
        EXPECT_TRUE(w.renderPipeline().state().catalogStatus.isEmpty());
        EXPECT_TRUE(w.renderPipeline().state().realDepthMessage.isEmpty());
        EXPECT_TRUE(w.renderPipeline().state().catalogMatchCache.key.empty());
        EXPECT_EQ(w.renderPipeline().state().finalDepthKey, 0u);
        EXPECT_EQ(w.renderPipeline().state().syntheticKey, 0u);
        // The generation rises even without an image, whereas a parameter change is reported only
        // with one.
        EXPECT_EQ(w.document().imageGeneration, generation + 1);
        EXPECT_EQ(w.renderScheduling().paramChangeCount(), notified + (image ? 1 : 0));
        EXPECT_EQ(w.renderScheduling().timer()->isActive(), image);
        // The render is put off by a timer, and no event loop runs here to fire it. The test
        // therefore stops the timer, so that it cannot fire later as well, and calls its handler
        // directly.
        if (w.renderScheduling().timer()->isActive()) {
            w.renderScheduling().timer()->stop();
            w.onRenderTimer();
        }
        EXPECT_EQ(w.renderScheduling().passCount(), passes + (image ? 1 : 0));
        // The fixture's counter is shared by both rounds, and each expects exactly one window.
        packWindows = 0;
    }
}

TEST_F(AstroHooksTest, SkyCommandsAreAvailable) {
    MainWindow w;
    answer(w);
    for (QAction* action :
         {lvtest::found<QAction>(w, "locateInSkyAction"), lvtest::found<QAction>(w, "starPackAction"),
          lvtest::found<QAction>(w, "manualSolveAction")}) {
        ASSERT_NE(action, nullptr);
        SCOPED_TRACE(action->text().toStdString());
        EXPECT_TRUE(MenuBar::commandAvailable(action));
        EXPECT_NE(action->toolTip(), MenuBar::notAvailableYetText());
    }
    EXPECT_TRUE(lvtest::found<QAction>(w, "locateInSkyAction")->isEnabled());
    EXPECT_TRUE(lvtest::found<QAction>(w, "starPackAction")->isEnabled());
    w.loadImageFromPath(png(60, 40));
    // The button's command needs both an image and a solving catalog before it runs the solve
    // window.
    appcfg::setSolveCatalogConfigured(s_catalog);
    lvtest::found<QPushButton>(w.starsTab(), "locateInSkyButton")
        ->click(); // the Stars tab's button runs the same command
    EXPECT_EQ(solveWindows, 1);
    // No menu is opened in the test, so the signal that comes before showing the Edit menu is sent
    // by hand, to let the window bring its actions up to date now that an image is loaded.
    emit lvtest::found<QMenu>(w, "editMenu")->aboutToShow();
    ASSERT_TRUE(lvtest::found<QAction>(w, "manualSolveAction")->isEnabled());
    lvtest::found<QAction>(w, "manualSolveAction")->trigger();
    EXPECT_EQ(manualWindows, 1);
}

} // namespace
