// Starless + stars pairs and external depth maps in the main window: the composite, the three ways a
// pair replaces the work and the questions around them, what a pair load switches off, blending, the
// depth-map size question, its view window, recent entries and recovery, and the synthetic-stars view.
#include "AppSettings.h"
#include "documents/Autosave.h"
#include "panel_widgets.h"
#include "pipeline/StarLayers.h"
#include "pipeline_probe.h"
#include "solved_field.h"
#include "startools/StarPairController.h"
#include "widgets/ScreenFit.h"
#include "window/MainWindow.h"
#include "window/PreviewView.h"
#include "window/RenderScheduler.h"
#include "window/panels/ShapingPanel.h"
#include "window/panels/StarsPanel.h"
#include "window_test.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QGraphicsScene>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// What the stand-in prompts were asked.
struct Asked {
    // The counts add up until a test assigns a new Asked, so a test that loops or asks twice
    // resets them before the step it measures.
    int notices = 0, confirms = 0, warnings = 0, carries = 0, saves = 0, pairDialogs = 0;
    // The texts of the latest notice, confirmation or warning. The carry-over and save questions
    // are only counted and leave these as they were.
    QString lastTitle, lastText, lastInformative;
};

// Tests work on a real MainWindow whose questions are answered by lambdas. answer() has to be
// called on a window before anything that may ask, or a real box would wait for a click. The
// lambdas write into the fixture's asked member, which outlives the windows because those are
// locals of the test bodies.
class StarPairHooksTest : public lvtest::WindowDirTest {
protected:
    // Answers every question of w as told and counts them.
    void answer(MainWindow& w, bool notice = true, bool confirm = true, int carry = 1,
                DocumentPrompts::SaveAnswer save = DocumentPrompts::Discard) {
        w.starPairs().prompts.notice = [this, notice](QWidget*, const QString& title, const QString& text,
                                                      const QString& informative, bool* dontShow) {
            ++asked.notices;
            asked.lastTitle = title;
            asked.lastText = text;
            asked.lastInformative = informative;
            // The pointer may be null. Setting it to false keeps the notice switched on for later
            // loads.
            if (dontShow) *dontShow = false;
            return notice;
        };
        w.starPairs().prompts.confirm = [this, confirm](QWidget*, const QString& title, const QString& text,
                                                        const QString& informative, const QString&, bool) {
            ++asked.confirms;
            asked.lastTitle = title;
            asked.lastText = text;
            asked.lastInformative = informative;
            return confirm;
        };
        w.starPairs().prompts.warn = [this](QWidget*, const QString& title, const QString& text) {
            ++asked.warnings;
            asked.lastTitle = title;
            asked.lastText = text;
        };
        // Warnings from the document side go through the same lambda, so asked.warnings covers
        // both sources.
        w.documentPrompts().warn = w.starPairs().prompts.warn;
        // The answer is a number: 1 is the default used by most tests here, and 2 is the one that
        // CancelAtAnyQuestionLeavesTheDocumentAlone expects to stop the load.
        w.documentPrompts().askCarry = [this, carry](QWidget*, const QString&, const QString&) {
            ++asked.carries;
            return carry;
        };
        w.documentPrompts().askSave = [this, save](QWidget*, const QString&, const QString&) {
            ++asked.saves;
            return save;
        };
        w.documentPrompts().askYesNo = [](QWidget*, const QString&, const QString&) { return true; };
        // Both optional engines are reported as absent, so the results do not depend on what is
        // installed on the machine running the test.
        lvtest::pipelineState(w.renderPipeline()).engines.starlessAvailable = [] { return false; };
        lvtest::pipelineState(w.renderPipeline()).engines.aiDepthPresent = [] { return false; };
    }
    // A PNG of w x h: grey level at every pixel, or a colour star field when colour is set.
    QString png(const char* name, int width, int height, int grey, bool colour = false) {
        QImage image(width, height, colour ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
        image.fill(colour ? QColor(0, 0, 0) : QColor(grey, grey, grey));
        // Each star is one bright pixel with a dimmer one to its right and one below, on a grid 12
        // pixels apart. The margin of 6 keeps those neighbours inside the image. A 48 x 32 image
        // gets columns 6, 18 and 30 and rows 6 and 18, which is six stars.
        if (colour)
            for (int y = 6; y < height - 6; y += 12)
                for (int x = 6; x < width - 6; x += 12) {
                    image.setPixelColor(x, y, QColor(250, 220, 180));
                    image.setPixelColor(x + 1, y, QColor(180, 160, 140));
                    image.setPixelColor(x, y + 1, QColor(180, 160, 140));
                }
        const QString path = dir.filePath(QLatin1String(name));
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    // The document as an image of width x height was open (without files).
    static void giveImage(MainWindow& w, int width, int height) {
        // Sets the fields directly, with no decoding and no questions. The float image and the
        // QImage get the same size, and the generation goes up as it does for new pixels.
        w.document().sourceImage = lve::Image(width, height, 0);
        w.document().sourceQImage = QImage(width, height, QImage::Format_Grayscale8);
        ++w.document().imageGeneration;
    }
    static void giveWork(MainWindow& w, int actions) {
        // The project path is only a string here and nothing is saved to it. Together with the
        // sculpt actions and the depth map it gives a load something to keep or to drop.
        w.setProjectPath(QStringLiteral("/work/somewhere/m16.lvproj"));
        w.document().depthActions.assign(size_t(actions), lve::DepthAction());
        w.document().externalDepthMap = lve::Image(8, 4, 0);
        w.document().depthMapName = QStringLiteral("map.png");
    }
    Asked asked;
};

// ---- the composite ----

TEST_F(StarPairHooksTest, TheCompositeAddsTheLayersCappedAtOne) {
    struct Case {
        const char* name;
        lve::Image starless;
        lve::Image stars;
        int channels;
        std::vector<float> firstPlane;
    };
    // A single value fills the whole image; otherwise the values are taken as they are, one full
    // plane after another. Kind 0 makes a one-channel image and kind 1 a three-channel one.
    const auto flat = [](int w, int h, int kind, std::vector<float> values) {
        lve::Image image(w, h, kind);
        if (values.size() == 1) values.assign(image.data.size(), values[0]);
        image.data = values;
        return image;
    };
    // 0.7 + 0.5 would be 1.2 and is capped at 1. In the mixed case the grey 0.25 is added to 0.5,
    // 0.25 and 0, giving 0.75, 0.5 and 0.25. In the last case each stars pixel covers a 2 x 2
    // block of the larger starless image, without blending between neighbours.
    const Case kCases[] = {
        {"0.7 + 0.5", flat(2, 1, 0, {0.7f}), flat(2, 1, 0, {0.5f}), 1, {1.0f, 1.0f}},
        {"0.2 + 0.3", flat(2, 1, 0, {0.2f}), flat(2, 1, 0, {0.3f}), 1, {0.5f, 0.5f}},
        {"grey starless, colour stars",
         flat(1, 1, 0, {0.25f}),
         flat(1, 1, 1, {0.5f, 0.25f, 0.0f}),
         3,
         {0.75f}},
        {"stars of half the size",
         flat(4, 2, 0, {0.0f}),
         flat(2, 1, 0, {0.1f, 0.4f}),
         1,
         {0.1f, 0.1f, 0.4f, 0.4f, 0.1f, 0.1f, 0.4f, 0.4f}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const lve::Image out = compositeStarlessStars(c.starless, c.stars);
        ASSERT_EQ(out.channels, c.channels);
        // The starless layer decides the size of the result, whatever the size of the stars layer.
        EXPECT_EQ(out.width, c.starless.width);
        EXPECT_EQ(out.height, c.starless.height);
        for (size_t i = 0; i < c.firstPlane.size(); ++i) EXPECT_NEAR(out.plane(0)[i], c.firstPlane[i], 1e-6f);
        if (c.channels == 3) {
            EXPECT_NEAR(out.plane(1)[0], 0.5f, 1e-6f) << "the grey layer adds to every plane";
            EXPECT_NEAR(out.plane(2)[0], 0.25f, 1e-6f);
        }
    }
}

// ---- the three modes ----

TEST_F(StarPairHooksTest, AFirstPairIntoAnEmptyWindowAsksNothing) {
    MainWindow w;
    answer(w);
    const QString starless = png("starless.png", 48, 32, 40);
    const QString stars = png("stars.png", 48, 32, 0, true);
    w.loadStarlessStarsPair(starless, stars);
    // One sum over all the counters: with nothing open there is no work to lose, so no question of
    // any kind may appear.
    EXPECT_EQ(asked.notices + asked.confirms + asked.warnings + asked.carries + asked.saves, 0);
    EXPECT_TRUE(w.document().starPairLoaded);
    EXPECT_EQ(w.document().sourceImage.width, 48);
    EXPECT_EQ(w.document().starlessPath, starless);
    EXPECT_EQ(w.document().starsPath, stars);
    // A pair has no single source file. It is known by its two layer paths, and the source path
    // stays empty.
    EXPECT_TRUE(w.document().sourcePath.isEmpty());
    EXPECT_TRUE(w.document().documentDirty);
    EXPECT_EQ(w.statusBar()->currentMessage(),
              QStringLiteral("Loaded stars + starless: starless.png + stars.png"));
    // A recent pair is one string, the starless path and the stars path with a line break between
    // them. openRecentPair() takes the same form.
    EXPECT_EQ(QSettings().value(QStringLiteral("recent/pairs")).toStringList().value(0),
              starless + QLatin1Char('\n') + stars);
}

TEST_F(StarPairHooksTest, SameSizeWithTheNoticeOffReplacesOnlyThePixels) {
    MainWindow w;
    answer(w);
    // With this setting on, a pair of the same size is loaded without the notice, so the count of
    // notices below has to stay 0.
    appcfg::setPairReplaceNoticeHidden(true);
    giveImage(w, 48, 32);
    giveWork(w, 1);
    // Cleared so that the flag checked at the end can only come from the load itself.
    w.document().documentDirty = false;
    // Deliberately unlike the image, so the check for 48 x 32 below shows that the load brings the
    // script size up to date.
    w.document().flybyScriptSize = QSize(10, 10);
    w.loadStarlessStarsPair(png("a.png", 48, 32, 40), png("b.png", 48, 32, 0, true));
    EXPECT_EQ(asked.notices + asked.confirms + asked.carries + asked.saves, 0);
    EXPECT_TRUE(w.document().starPairLoaded);
    // The project, the sculpt and the depth map all survive, since a pair of the same size only
    // exchanges the pixels beneath them.
    EXPECT_EQ(w.document().projectPath, QStringLiteral("/work/somewhere/m16.lvproj"));
    EXPECT_EQ(w.document().depthActions.size(), 1u);
    EXPECT_TRUE(w.document().externalDepthMap.usable());
    EXPECT_EQ(w.document().flybyScriptSize, QSize(48, 32));
    EXPECT_TRUE(w.document().documentDirty);
}

TEST_F(StarPairHooksTest, AFreshStartDropsWhatIsTiedToTheOldPixels) {
    MainWindow w;
    answer(w);
    giveImage(w, 30, 30); // other proportions: nothing to carry over
    giveWork(w, 3);
    ManualRefPoint point;
    point.x = 5;
    point.y = 6;
    w.document().manualSolvePoints.append(point);
    // Unsaved changes give the save question something to ask about. It comes after the resize
    // warning, so a user who declines the resize is not asked to save first.
    w.document().documentDirty = true;
    w.loadStarlessStarsPair(png("a.png", 48, 32, 40), png("b.png", 48, 32, 0, true));
    EXPECT_TRUE(w.document().manualSolvePoints.isEmpty()) << "points placed on the old pixels";
    EXPECT_EQ(asked.confirms, 1) << "the resize warning";
    EXPECT_EQ(asked.saves, 1) << "then the save question";
    EXPECT_TRUE(w.document().starPairLoaded);
    // A fresh start also lets go of the project path; otherwise the next save would write the new
    // pair over the old project.
    EXPECT_TRUE(w.document().projectPath.isEmpty());
    EXPECT_TRUE(w.document().depthActions.empty());
    EXPECT_FALSE(w.document().externalDepthMap.usable());
    EXPECT_TRUE(w.document().depthMapName.isEmpty());
}

TEST_F(StarPairHooksTest, TheResizeWarningListsWhatWillBeDropped) {
    struct Case {
        const char* name;
        int actions;
        const char* script;
        bool asks;
        QString informative;
    };
    const QString threeD = QStringLiteral("The 3D flight is kept as it is: its coordinates are world units, "
                                          "independent of the image size, so there is nothing to rescale.");
    // The count in the text switches between action and actions. A 3-D flight loses nothing, yet
    // it still brings up the question, with the explanation that it is kept. Only a document with
    // neither sculpt nor script passes without one.
    const Case kCases[] = {
        {"nothing to drop", 0, "", false, QString()},
        {"one action", 1, "", true,
         QStringLiteral("These are tied to the old pixels and will be dropped:\n    - the Depth Modelling "
                        "sculpt (1 action)")},
        {"three actions", 3, "", true,
         QStringLiteral("These are tied to the old pixels and will be dropped:\n    - the Depth Modelling "
                        "sculpt (3 actions)")},
        {"only a 3-D flight", 0, "\n  path_start mode=3d pos=0,0,0 look=0,0,1\n", true, threeD},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        answer(w);
        giveImage(w, 30, 30);
        w.document().depthActions.assign(size_t(c.actions), lve::DepthAction());
        w.document().flybyScript = QString::fromLatin1(c.script);
        asked = Asked();
        // The question is called directly with the size of the coming pair, so nothing is loaded.
        // It returns true both when there is nothing to ask and when the user agrees, so the
        // counter is needed to tell the two apart.
        EXPECT_TRUE(w.starPairs().confirmPairResize(48, 32));
        EXPECT_EQ(asked.confirms, c.asks ? 1 : 0);
        if (!c.asks) continue;
        EXPECT_EQ(asked.lastTitle, QStringLiteral("Load Stars + Starless"));
        EXPECT_EQ(asked.lastText,
                  QStringLiteral("This pair is 48 x 32 px; the current image is 30 x 30 px."));
        EXPECT_EQ(asked.lastInformative, c.informative);
    }
}

TEST_F(StarPairHooksTest, CancelAtAnyQuestionLeavesTheDocumentAlone) {
    struct Case {
        const char* name;
        QSize current;
        bool notice;
        int carry;
        bool confirm;
        DocumentPrompts::SaveAnswer save;
    };
    // The pair is 48 x 32, and the current size selects the path. The same size leads to the
    // notice, 24 x 16 has the same proportions and leads to the carry-over question, and 30 x 30
    // leads to the resize warning. The last case accepts that warning in order to reach the save
    // question and cancel there.
    const Case kCases[] = {
        {"same-size notice", {48, 32}, false, 1, true, DocumentPrompts::Discard},
        {"carry-over question", {24, 16}, true, 2, true, DocumentPrompts::Discard},
        {"resize warning", {30, 30}, true, 1, false, DocumentPrompts::Discard},
        {"save question", {30, 30}, true, 1, true, DocumentPrompts::Cancel},
    };
    const QString starless = png("a.png", 48, 32, 40);
    const QString stars = png("b.png", 48, 32, 0, true);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        answer(w, c.notice, c.confirm, c.carry, c.save);
        // Set explicitly, because a hidden notice would let the same-size case load without asking
        // and there would be nothing to cancel.
        appcfg::setPairReplaceNoticeHidden(false);
        giveImage(w, c.current.width(), c.current.height());
        giveWork(w, 1);
        w.document().documentDirty = true;
        // The generation is compared as well as the size, since in the same-size case the width
        // alone could not tell the old pixels from the new.
        const int generation = w.document().imageGeneration;
        w.loadStarlessStarsPair(starless, stars);
        EXPECT_FALSE(w.document().starPairLoaded);
        EXPECT_EQ(w.document().sourceImage.width, c.current.width());
        EXPECT_EQ(w.document().imageGeneration, generation);
        EXPECT_EQ(w.document().depthActions.size(), 1u);
        EXPECT_FALSE(w.document().projectPath.isEmpty());
    }
}

TEST_F(StarPairHooksTest, ADecodeFailureNamesTheLayerThatFailed) {
    const QString good = png("good.png", 16, 16, 40);
    const QString missing = dir.filePath(QStringLiteral("missing.png"));
    struct Case {
        const char* name;
        QString starless, stars;
        const char* start;
    };
    // Each case has one missing and one good file, so the heading of the warning must come from
    // the layer that failed and not from the order of decoding.
    const Case kCases[] = {
        {"starless", missing, good, "Starless image:\n"},
        {"stars", good, missing, "Stars only image:\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        answer(w);
        asked = Asked();
        w.loadStarlessStarsPair(c.starless, c.stars);
        // One warning for the failed layer, and the window stays empty: the layer that could be
        // decoded is not used on its own.
        EXPECT_EQ(asked.warnings, 1);
        EXPECT_EQ(asked.lastTitle, QStringLiteral("Load Stars + Starless"));
        EXPECT_TRUE(asked.lastText.startsWith(QLatin1String(c.start))) << asked.lastText.toStdString();
        EXPECT_FALSE(w.document().starPairLoaded);
        EXPECT_FALSE(w.imageLoaded());
    }
}

// ---- after a pair load ----

TEST_F(StarPairHooksTest, APairTakesItsStarsFromTheLayerAndCanBeBlendedOnce) {
    MainWindow w;
    answer(w);
    // Available and enabled are two different things here: the command is offered from the start,
    // but stays disabled until a pair is loaded.
    EXPECT_TRUE(MenuBar::commandAvailable(lvtest::found<QAction>(w, "blendStarsAction")));
    EXPECT_FALSE(lvtest::found<QAction>(w, "blendStarsAction")->isEnabled());
    w.loadStarlessStarsPair(png("a.png", 96, 64, 30), png("b.png", 96, 64, 0, true));
    // The counters and the star list are results of the pipeline, so a render has to run before
    // they are read.
    w.renderNow();
    EXPECT_EQ(w.renderPipeline().state().counters.classicalDetections, 0) << "no detection on a pair";
    EXPECT_FALSE(w.renderPipeline().state().stars.empty()) << "the stars come from the layer";
    // These rows only steer detection. Since a pair takes its stars from the layer, they are
    // disabled while it is loaded and come back after the blend.
    for (QSlider* row : {lvtest::found<QSlider>(w.starsTab(), "detectThresholdSlider"),
                         lvtest::found<QSlider>(w.starsTab(), "detectMinBrightnessSlider"),
                         lvtest::found<QSlider>(w.starsTab(), "detectMaxRadiusSlider"),
                         lvtest::found<QSlider>(w.starsTab(), "detectBackgroundSlider")}) {
        ASSERT_NE(row, nullptr);
        EXPECT_FALSE(row->isEnabled());
    }
    ASSERT_NE(lvtest::found<QCheckBox>(w.starsTab(), "aiStarSeparationCheck"), nullptr);
    EXPECT_FALSE(lvtest::found<QCheckBox>(w.starsTab(), "aiStarSeparationCheck")->isEnabled());
    EXPECT_TRUE(lvtest::found<QCheckBox>(w.starsTab(), "aiStarSeparationCheck")
                    ->toolTip()
                    .contains(QStringLiteral("separate starless and stars pair")));
    EXPECT_TRUE(lvtest::found<QAction>(w, "blendStarsAction")->isEnabled());

    // The pair came from loose files, so the roles a project would hold are put in by hand. The
    // blend has to remove the starless and stars roles, because the layers they name no longer
    // belong to the document.
    w.document().project.roles.insert(QStringLiteral("starless"), QStringLiteral("starless"));
    w.document().project.roles.insert(QStringLiteral("stars"), QStringLiteral("stars"));
    w.document().project.roles.insert(QStringLiteral("source"), QStringLiteral("starless"));
    asked = Asked();
    lvtest::found<QAction>(w, "blendStarsAction")->trigger();
    EXPECT_EQ(asked.confirms, 1);
    EXPECT_EQ(asked.lastTitle, QStringLiteral("Blend starless + stars"));
    EXPECT_FALSE(w.document().starPairLoaded);
    EXPECT_FALSE(w.document().starsLayer.usable());
    EXPECT_FALSE(w.document().starlessLayer.usable());
    EXPECT_TRUE(w.imageLoaded()) << "the composite stays as the image";
    EXPECT_FALSE(w.document().project.roles.contains(QStringLiteral("starless")));
    EXPECT_FALSE(w.document().project.roles.contains(QStringLiteral("stars")));
    // The blend does not have to render at once. It leaves a scheduled render behind, which shows
    // as a running timer.
    EXPECT_TRUE(w.renderScheduling().timer()->isActive());
    EXPECT_FALSE(lvtest::found<QAction>(w, "blendStarsAction")->isEnabled());
    EXPECT_TRUE(lvtest::found<QSlider>(w.starsTab(), "detectThresholdSlider")->isEnabled());
    // With the layers gone there is nothing left to blend, so the call has to return before it
    // reaches the confirmation.
    w.blendStarlessStars();
    EXPECT_EQ(asked.confirms, 1) << "a second blend does nothing";
}

TEST_F(StarPairHooksTest, TheStatusLineGivesTheScaleOfASolvedStarless) {
    MainWindow w;
    answer(w);
    // Writes a small star field with a known sky position into an XISF file. It serves as the
    // starless layer, and the stars layer is a plain PNG of the same size.
    lvtest::SolvedFieldSetup setup;
    setup.width = 160;
    setup.height = 120;
    setup.catalogStars = 10;
    setup.unknownStars = 2;
    const QString starless = dir.filePath(QStringLiteral("solved.xisf"));
    ASSERT_TRUE(lvtest::writeSolvedField(setup, starless.toStdString(), std::string()));
    w.loadStarlessStarsPair(starless, png("b.png", 160, 120, 0, true));
    // Stops here without a valid solution, because the scale in the expected text below is read
    // from it.
    ASSERT_TRUE(w.document().wcs.valid);
    EXPECT_EQ(w.statusBar()->currentMessage(),
              QStringLiteral("Loaded stars + starless: solved.xisf + b.png  -  WCS: %1 arcsec/px")
                  .arg(w.document().wcs.arcsecPerPixel, 0, 'f', 3));
    // The check above takes its number from the document and would follow a wrong scale; this one
    // fixes the value itself at 2 arcseconds per pixel.
    EXPECT_TRUE(w.statusBar()->currentMessage().endsWith(QStringLiteral("WCS: 2.000 arcsec/px")));
}

// ---- external depth maps ----

TEST_F(StarPairHooksTest, TheSizeQuestionTellsMatchingFromStretchedProportions) {
    struct Case {
        const char* name;
        int mapW, mapH, imageW, imageH;
        const char* contains;
    };
    // The width to height ratios are compared with a tolerance. 2000/1000 and 4000/2000 are both
    // 2, and 1.5 against 1.51 still counts as matching, while 1.000 against 2.000 does not, and
    // only then are the two ratios named in the text.
    const Case kCases[] = {
        {"half size", 2000, 1000, 4000, 2000, "The proportions match, so it will be rescaled"},
        {"square on wide", 1000, 1000, 4000, 2000, "The proportions DO NOT match (1.000 vs 2.000)"},
        {"1.5 against 1.51", 150, 100, 151, 100, "The proportions match"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const QString text = StarPairController::depthMapSizeQuestion(c.mapW, c.mapH, c.imageW, c.imageH);
        EXPECT_TRUE(
            text.startsWith(QStringLiteral("The depth map is %1 x %2 px; the image is %3 x %4 px.\n\n")
                                .arg(c.mapW)
                                .arg(c.mapH)
                                .arg(c.imageW)
                                .arg(c.imageH)));
        EXPECT_TRUE(text.contains(QLatin1String(c.contains))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("\n\nUse it rescaled anyway?")));
    }
}

TEST_F(StarPairHooksTest, LoadingAMapAsksOnlyWhenItWillBeStretched) {
    struct Case {
        const char* name;
        QSize image; // empty: no image
        bool accept;
        int questions;
        bool taken;
    };
    // The map is 20 x 10. Without an image there is nothing to compare it with, and with a 20 x 10
    // image there is nothing to rescale, so only the 40 x 20 image brings up the question.
    const Case kCases[] = {
        {"no image", QSize(), false, 0, true},
        {"same size", QSize(20, 10), false, 0, true},
        {"half size accepted", QSize(40, 20), true, 1, true},
        {"declined keeps the old map", QSize(40, 20), false, 1, false},
    };
    const QString map = png("map.png", 20, 10, 128);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        answer(w, true, c.accept);
        if (c.image.isValid()) giveImage(w, c.image.width(), c.image.height());
        // The old map is 3 pixels wide and the new one 20, so the width alone tells later which of
        // them the document holds.
        w.document().externalDepthMap = lve::Image(3, 3, 0);
        w.document().depthMapName = QStringLiteral("old.png");
        ASSERT_NE(lvtest::found<QGroupBox>(w.shapingTab(), "External depth map"), nullptr);
        // Switched off first, so a checked section afterwards can only be the work of the load.
        lvtest::found<QGroupBox>(w.shapingTab(), "External depth map")->setChecked(false);
        const int generation = w.document().imageGeneration;
        asked = Asked();
        w.loadDepthMapFile(map);
        EXPECT_EQ(asked.confirms, c.questions);
        if (c.questions) {
            EXPECT_EQ(asked.lastTitle, QStringLiteral("Depth Map"));
        }
        EXPECT_EQ(w.document().externalDepthMap.width, c.taken ? 20 : 3);
        EXPECT_EQ(w.document().depthMapName, c.taken ? QStringLiteral("map.png") : QStringLiteral("old.png"));
        // A map that is taken counts as one new image generation. A declined one must not move the
        // counter.
        EXPECT_EQ(w.document().imageGeneration, generation + (c.taken ? 1 : 0));
        EXPECT_EQ(lvtest::found<QGroupBox>(w.shapingTab(), "External depth map")->isChecked(), c.taken)
            << "a load switches the section on";
        // The declined case shows None although old.png is set, because the test wrote that name
        // straight into the document and the label was never refreshed.
        EXPECT_EQ(lvtest::found<QLabel>(w.shapingTab(), "depthMapNameLabel")->text(),
                  c.taken ? QStringLiteral("Current: map.png") : QStringLiteral("Current: None"));
        EXPECT_EQ(QSettings().value(QStringLiteral("recent/depthmaps")).toStringList().contains(map),
                  c.taken);
        // The settings outlive the window of one case. Without this the declined case would find
        // the entry made by an accepted one.
        QSettings().remove(QStringLiteral("recent/depthmaps"));
    }
}

TEST_F(StarPairHooksTest, ASixteenBitGreyMapKeepsItsLevels) {
    MainWindow w;
    answer(w);
    QImage deep(4, 2, QImage::Format_Grayscale16);
    for (int y = 0; y < 2; ++y) {
        auto* row = reinterpret_cast<quint16*>(deep.scanLine(y));
        // The two rows differ by only 7 levels of 65535. Cut down to 8 bits, 1000 and 1007 would
        // both become 3, so a loader that passes through 8 bits fails here. The largest value is
        // 1000 + 45000 + 7 = 46007, which fits in a quint16.
        for (int x = 0; x < 4; ++x) row[x] = quint16(1000 + 15000 * x + 7 * y);
    }
    const QString path = dir.filePath(QStringLiteral("deep.png"));
    ASSERT_TRUE(deep.save(path, "PNG"));
    w.loadDepthMapFile(path);
    ASSERT_TRUE(w.document().externalDepthMap.usable());
    // The grey map is read into three equal planes. The comparison is exact, so the expected value
    // is multiplied by the float 1/65535; dividing by 65535 could differ in the last bit.
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(w.document().externalDepthMap.plane(plane)[y * 4 + x],
                          float(1000 + 15000 * x + 7 * y) * (1.0f / 65535.0f));
}

TEST_F(StarPairHooksTest, AFileThatCannotBeReadChangesNothingAndNamesThePathAsPlainText) {
    MainWindow w;
    answer(w);
    // The file name itself holds a tag, which a rich text box would swallow instead of showing.
    const QString path = dir.filePath(QStringLiteral("<b>not a map.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image");
    file.close();
    w.loadDepthMapFile(path);
    EXPECT_EQ(asked.warnings, 1);
    EXPECT_EQ(asked.lastText, QStringLiteral("Could not load:\n") + path);
    EXPECT_FALSE(w.document().externalDepthMap.usable());

    // The real box shows it as plain text.
    w.starPairs().prompts = StarToolPrompts::interactive();
    // Starts as the wrong answer, so the test also fails when no box appears.
    Qt::TextFormat shown = Qt::RichText;
    // The timer has to be armed before the load, because the box blocks in its own event loop. The
    // zero delay lets it fire inside that loop, where it reads the format and closes the box so
    // that the load can return.
    QTimer::singleShot(0, [&shown] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->textFormat();
            box->done(0);
        }
    });
    w.loadDepthMapFile(path);
    EXPECT_EQ(shown, Qt::PlainText);

    // So does the section's label.
    w.document().externalDepthMap = lve::Image(2, 2, 0);
    // Fields written directly do not reach the label by themselves, which is why
    // refreshDepthMapLabel() follows.
    w.document().depthMapName = QStringLiteral("<b>bold</b>.png");
    w.refreshDepthMapLabel();
    EXPECT_EQ(lvtest::found<QLabel>(w.shapingTab(), "depthMapNameLabel")->textFormat(), Qt::PlainText);
}

TEST_F(StarPairHooksTest, TheViewShowsALargeMapScaledDownWithItsOwnSize) {
    MainWindow w;
    answer(w);
    w.document().externalDepthMap = lve::Image(4000, 2000, 0);
    w.document().depthMapName = QStringLiteral("<i>deep</i>.png");
    w.setImageGatedSectionsEnabled(true); // the section is usable once an image is open
    lvtest::found<QGroupBox>(w.shapingTab(), "External depth map")->setChecked(true);
    w.refreshDepthMapLabel();
    EXPECT_TRUE(lvtest::found<QPushButton>(w.shapingTab(), "viewDepthMapButton")->isEnabled());
    int shown = 0;
    // Takes the place of showing the dialog, so the finished window can be examined without
    // blocking. A failed ASSERT in here leaves only this lambda and not the test.
    w.starPairs().prompts.runDialog = [&shown](QDialog& dialog) {
        ++shown;
        // A window title is not parsed for markup, so the name is expected as it is, without
        // escaping.
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("External depth map  -  <i>deep</i>.png"));
        auto* picture = dialog.findChild<QLabel*>(QStringLiteral("depthMapPicture"));
        auto* size = dialog.findChild<QLabel*>(QStringLiteral("depthMapSize"));
        ASSERT_NE(picture, nullptr);
        ASSERT_NE(size, nullptr);
        // At most 1600 px wide, its shape kept, and small enough for the window to fit the screen.
        const QSize shownSize = picture->pixmap().size();
        EXPECT_LE(shownSize.width(), 1600);
        // A map of 4000 x 2000 has a ratio of 2. The tolerance allows for rounding to whole pixels
        // when the picture is scaled down.
        EXPECT_NEAR(double(shownSize.width()) / shownSize.height(), 2.0, 0.01);
        const QSize room = roomOnScreen(&dialog);
        EXPECT_LE(dialog.sizeHint().width(), room.width());
        EXPECT_LE(dialog.sizeHint().height(), room.height());
        // The label gives the size of the map itself and not that of the scaled picture.
        EXPECT_EQ(size->text(), QStringLiteral("4000 x 2000 px"));
    };
    lvtest::found<QPushButton>(w.shapingTab(), "viewDepthMapButton")->click();
    // Without this count the checks inside the lambda could be skipped unnoticed if the button
    // opened nothing.
    EXPECT_EQ(shown, 1);
    w.document().externalDepthMap = lve::Image();
    w.viewDepthMap();
    EXPECT_EQ(shown, 1) << "nothing without a map";
}

// ---- recent entries and recovery ----

TEST_F(StarPairHooksTest, RecentEntriesAndRecoveryReopenBothLayers) {
    const QString starless = png("a.png", 48, 32, 40);
    const QString stars = png("b.png", 48, 32, 0, true);
    const QString map = png("map.png", 48, 32, 90);
    {
        SCOPED_TRACE("recent pair");
        MainWindow w;
        answer(w);
        // The same joined form that a pair load writes to the recent list, so an entry can be
        // handed back as it was stored.
        w.openRecentPair(starless + QLatin1Char('\n') + stars);
        EXPECT_TRUE(w.document().starPairLoaded);
        EXPECT_TRUE(w.document().starsLayer.usable());
        EXPECT_TRUE(w.document().starlessLayer.usable());
    }
    {
        SCOPED_TRACE("recovered pair and map");
        MainWindow w;
        answer(w);
        // The project carries only the three paths and no pixels, so the recovery has to read the
        // layers and the map from their files again.
        lvproj::Project autosaved;
        autosaved.header.insert(QLatin1String(autosave::kKeyStarlessPath), starless);
        autosaved.header.insert(QLatin1String(autosave::kKeyStarsPath), stars);
        autosaved.header.insert(QLatin1String(autosave::kKeyDepthMapPath), map);
        w.recoverFrom(autosaved, QString());
        EXPECT_TRUE(w.document().starPairLoaded);
        EXPECT_TRUE(w.document().starsLayer.usable());
        EXPECT_EQ(w.document().starsPath, stars);
        EXPECT_EQ(w.document().depthMapPath, map);
        EXPECT_EQ(asked.warnings, 0);
        // Recovered work has not been saved by the user, so the document must count as changed.
        EXPECT_TRUE(w.document().documentDirty);
    }
    {
        SCOPED_TRACE("deleted map");
        MainWindow w;
        answer(w);
        const QString gone = png("gone.png", 8, 8, 10);
        // The entry is added while the file still exists and the file is deleted afterwards, as
        // happens when a user removes a map between two sessions.
        w.addRecentDepthMap(gone);
        ASSERT_TRUE(QFile::remove(gone));
        w.openRecentDepthMap(gone);
        EXPECT_EQ(asked.warnings, 1);
        EXPECT_EQ(asked.lastTitle, QStringLiteral("File Not Found"));
        // Opening an entry whose file is gone warns once and also takes the entry off the list, so
        // it is not offered again.
        EXPECT_FALSE(QSettings().value(QStringLiteral("recent/depthmaps")).toStringList().contains(gone));
        EXPECT_FALSE(w.document().externalDepthMap.usable());
    }
}

// ---- the synthetic-stars view ----

TEST_F(StarPairHooksTest, ThePreviewShowsTheSyntheticViewAsTheExportDoes) {
    MainWindow w;
    answer(w);
    w.loadStarlessStarsPair(png("a.png", 64, 48, 30), png("b.png", 64, 48, 0, true));
    QAction* six = w.outputAction(6);
    ASSERT_EQ(six, lvtest::found<QAction>(w, "syntheticViewAction"));
    EXPECT_TRUE(MenuBar::commandAvailable(six));
    // Enabled by hand because this test does not switch the synthetic stars on; trigger() does
    // nothing on a disabled action.
    six->setEnabled(true);
    six->trigger();
    ASSERT_EQ(w.currentOutputView(), 6);
    // The preview is taken before the full-size render, so the two pictures come from separate
    // paths through the window.
    const QImage preview = w.preview()->image();
    lve::Image floatImage;
    QImage exported;
    bool isFloat = false;
    ASSERT_TRUE(w.renderCurrentViewFullRes(floatImage, exported, isFloat));
    ASSERT_FALSE(preview.isNull());
    // QImage treats pictures of different formats as unequal even when the pixels agree, so both
    // are brought to the same one first.
    EXPECT_EQ(preview.convertToFormat(QImage::Format_RGB32), exported.convertToFormat(QImage::Format_RGB32));
}

TEST_F(StarPairHooksTest, UncheckingSyntheticStarsLeavesTheirViewForTheAnaglyph) {
    MainWindow w;
    answer(w);
    // The flag is set by hand without a real solution, which is enough for a test that only looks
    // at the controls and the view number.
    w.document().wcs.valid = true; // synthetic stars may be switched on
    ASSERT_NE(lvtest::found<QGroupBox>(w.starsTab(), "Synthetic real depth stars"), nullptr);
    EXPECT_FALSE(lvtest::found<QAction>(w, "syntheticViewAction")->isEnabled());
    // No image is open in this test, so the section is enabled by hand before it is checked.
    lvtest::found<QGroupBox>(w.starsTab(), "Synthetic real depth stars")->setEnabled(true);
    lvtest::found<QGroupBox>(w.starsTab(), "Synthetic real depth stars")->setChecked(true);
    EXPECT_TRUE(lvtest::found<QAction>(w, "syntheticViewAction")->isEnabled());
    lvtest::found<QAction>(w, "syntheticViewAction")->trigger();
    ASSERT_EQ(w.currentOutputView(), 6);
    lvtest::found<QGroupBox>(w.starsTab(), "Synthetic real depth stars")->setChecked(false);
    EXPECT_FALSE(lvtest::found<QAction>(w, "syntheticViewAction")->isEnabled());
    // Once the synthetic stars are off, view 6 can no longer be chosen, so the window must not
    // stay on it and goes to view 2, the anaglyph.
    EXPECT_EQ(w.currentOutputView(), 2);
}

} // namespace
