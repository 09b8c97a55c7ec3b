// The main window's star tools: the Detected Stars table opened, fed after render passes, its locate
// and eraser handlers; the star distance chart opened and fed, its dragged lines and object lookup;
// which windows make the depth map needed; the real-depth message that later refreshes keep.
#include "AppSettings.h"
#include "editing/UndoStack.h"
#include "star_field.h"
#include "startools/SddWindow.h"
#include "startools/StarTableFeed.h"
#include "startools/StarTableModel.h"
#include "startools/StarTableWindow.h"
#include "startools/StarToolsController.h"
#include "window/MainWindow.h"
#include "window/PreviewView.h"
#include "window/RenderScheduler.h"
#include "window/panels/ParallaxPanel.h"
#include "window/panels/ShapingPanel.h"
#include "window/panels/StarsPanel.h"
#include "window_test.h"

#include "lv_skyobjects.h"
#include "panel_widgets.h"
#include "pipeline_probe.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// Drives the star tools through a real MainWindow. Tests put a small star field into the document,
// render it directly or through the pending timer, and then compare the tool windows, the controls
// and the render counters.
class StarToolHooksTest : public lvtest::WindowTest {
protected:
    void SetUp() override {
        // The base class set-up comes first, so the address set below is the one that stays in
        // force.
        WindowTest::SetUp();
        // An unknown name must not go online: a closed loopback port answers at once.
        appcfg::setSimbadTapUrl(QStringLiteral("http://127.0.0.1:9/sync"));
    }
    // A 96 x 64 field of twelve well separated stars as the window's source.
    static void giveField(MainWindow& w) {
        lvtest::StarFieldSpec setup;
        setup.width = 96;
        setup.height = 64;
        setup.kind = 1;
        setup.count = 12;
        setup.minSpacing = 14;
        setup.background = 0.05;
        // The float image and the QImage have to agree in size. The QImage is plain grey because
        // the stars are taken from the float image.
        w.document().sourceImage = lvtest::makeStarField(setup).image;
        w.document().sourceQImage = QImage(96, 64, QImage::Format_RGB888);
        w.document().sourceQImage.fill(Qt::gray);
        ++w.document().imageGeneration;
        // Both engines are reported as absent, so the results do not depend on what is installed
        // on the machine running the tests.
        lvtest::pipelineState(w.renderPipeline()).engines.starlessAvailable = [] { return false; };
        lvtest::pipelineState(w.renderPipeline()).engines.aiDepthPresent = [] { return false; };
    }
    // Runs the pending render the way the debounce would.
    static void runPendingRender(MainWindow& w) {
        // A failed ASSERT leaves only this helper; the calling test goes on, and its pass count
        // then shows that no render took place.
        ASSERT_TRUE(w.renderScheduling().timer()->isActive());
        // Stopped before the handler is called directly, so the same request cannot fire a second
        // time. If the timer is active afterwards, something has asked for another render.
        w.renderScheduling().timer()->stop();
        w.onRenderTimer();
    }
    static long long rowBuilds(const MainWindow& w) {
        // The feed exists only once the table has been opened; until then the count is 0, so tests
        // can read it at any time.
        return w.starTools().starTableFeed() ? w.starTools().starTableFeed()->rowBuilds() : 0;
    }
};

// ---- Detected Stars table ----

TEST_F(StarToolHooksTest, TheCommandsOpenTheTableWithTheDocumentsErasuresAndNoHistory) {
    MainWindow w;
    giveField(w);
    w.renderNow();
    ASSERT_FALSE(w.renderPipeline().state().stars.empty());
    // Written straight into the parameters, not through the window, so the table can only know
    // these two by reading the document as it opens.
    w.document().params.starErasures = {lvtest::disc(20, 20, 3, 1, 0), lvtest::disc(40, 30, 2, 1, 1)};
    EXPECT_TRUE(MenuBar::commandAvailable(lvtest::found<QAction>(w, "starTableAction")));
    EXPECT_TRUE(lvtest::found<QAction>(w, "starTableAction")->isEnabled());
    lvtest::found<QAction>(w, "starTableAction")->trigger();
    ASSERT_TRUE(w.starTools().starTableWindow());
    EXPECT_TRUE(w.starTools().starTableWindow()->isVisible());
    EXPECT_TRUE(lvtest::found<QAction>(w, "starTableAction")->isChecked());
    EXPECT_EQ(w.starTools().starTableWindow()->erasures().size(), 2u);
    // The two erasures were loaded, not made by hand, so there is no step to take back.
    EXPECT_FALSE(w.starTools().starTableWindow()->undoStack()->canUndo());
    EXPECT_EQ(w.starTools().starTableWindow()->model()->rowCount(),
              int(w.renderPipeline().state().stars.size()));

    // An edit, then opening again: the document's list again, and the history is gone.
    w.starTools().starTableWindow()->addErasureAt(60, 40);
    ASSERT_TRUE(w.starTools().starTableWindow()->undoStack()->canUndo());
    ::StarTableWindow* first = w.starTools().starTableWindow();
    // The window is reused and takes the document's list again. The history has to go with the old
    // list, since its steps describe changes to that one.
    w.openStarTableWindow();
    EXPECT_EQ(w.starTools().starTableWindow().data(), first) << "created once";
    EXPECT_FALSE(w.starTools().starTableWindow()->undoStack()->canUndo());
    // The erasure added above had already reached the document, so reopening does not lose it.
    EXPECT_EQ(w.starTools().starTableWindow()->erasures().size(), w.document().params.starErasures.size());

    // Closing only hides the window: the same object is still asked for its visibility below.
    w.closeToolWindows();
    EXPECT_FALSE(w.starTools().starTableWindow()->isVisible());
    EXPECT_FALSE(lvtest::found<QAction>(w, "starTableAction")->isChecked());
}

TEST_F(StarToolHooksTest, AnErasureEditRendersOnceAndMarksTheStarEdited) {
    MainWindow w;
    giveField(w);
    w.renderNow();
    w.openStarTableWindow();
    ASSERT_FALSE(w.renderPipeline().state().stars.empty());
    // A copy, not a reference, because the render further down can replace the list this star is
    // in.
    const lve::Star target = w.renderPipeline().state().stars.front();
    // Cleared first, so that the flag found set below can only come from the edit.
    w.document().documentDirty = false;
    const int notified = w.renderScheduling().paramChangeCount();
    const int passes = w.renderScheduling().passCount();

    // Half a pixel beside the centre: still on the star, and it shows that the document stores the
    // given position and does not snap to the star.
    w.starTools().starTableWindow()->addErasureAt(target.x + 0.5, target.y);
    ASSERT_EQ(w.document().params.starErasures.size(), 1u);
    EXPECT_NEAR(w.document().params.starErasures[0].x, target.x + 0.5, 1e-9);
    EXPECT_TRUE(w.document().documentDirty);
    // One edit has to count as one parameter change; a second notification would mean that the
    // list echoes between window and document.
    EXPECT_EQ(w.renderScheduling().paramChangeCount(), notified + 1);
    runPendingRender(w);
    EXPECT_EQ(w.renderScheduling().passCount(), passes + 1);
    EXPECT_FALSE(w.renderScheduling().timer()->isActive()) << "one render, nothing more due";

    const StarTableModel* model = w.starTools().starTableWindow()->model();
    // The row of the edited star depends on the table's sorting, so all rows are searched for the
    // mark.
    bool edited = false;
    for (int row = 0; row < model->rowCount(); ++row)
        edited = edited || model->data(model->index(row, StarTableModel::ColSource), Qt::DisplayRole)
                               .toString()
                               .contains(QStringLiteral("(edited)"));
    EXPECT_TRUE(edited);
}

// With a view that draws no depth (the source image), an erasure detects the stars again; their
// depths must still come from the depth map, not stay at the detector's 0.5, and so after Undo.
TEST_F(StarToolHooksTest, StarDepthsSurviveAnErasureAndItsUndoInAViewWithoutDepth) {
    MainWindow w;
    giveField(w);
    w.outputAction(1)->trigger(); // the depth map view: every star gets its depth
    w.renderNow();
    w.outputAction(0)->trigger();
    w.renderNow();
    // The test is only of use if the current view needs no depth. This is checked before the table
    // opens, because a shown star table needs the depth map itself.
    ASSERT_FALSE(w.renderPipeline().depthInUse());
    w.openStarTableWindow();
    ASSERT_GE(w.renderPipeline().state().stars.size(), 4u);
    const StarTableModel* model = w.starTools().starTableWindow()->model();
    // Compares what the table displays, in row order, so a wrong order of the rows shows up as
    // well as a wrong depth.
    const auto depthTexts = [model] {
        QStringList texts;
        for (int row = 0; row < model->rowCount(); ++row)
            texts << model->data(model->index(row, StarTableModel::ColDepth), Qt::DisplayRole).toString();
        return texts;
    };
    // The column shows four decimals, so a depth of 0.5 reads 0.5000. An empty table gives false,
    // not true.
    const auto allHalf = [&] {
        const QStringList texts = depthTexts();
        return !texts.isEmpty() && texts.count(QStringLiteral("0.5000")) == texts.size();
    };
    // If the depths were all 0.5 from the start, the checks after the erasure could not tell kept
    // depths from lost ones.
    ASSERT_FALSE(allHalf());
    const QStringList before = depthTexts();

    const lve::Star target = w.renderPipeline().state().stars.front();
    w.starTools().starTableWindow()->addErasureAt(target.x, target.y);
    runPendingRender(w);
    EXPECT_FALSE(allHalf()) << depthTexts().join(' ').toStdString();

    // A real click on the button, so its connection to the undo stack is tested too.
    QTest::mouseClick(w.starTools().starTableWindow()->undoButton(), Qt::LeftButton);
    runPendingRender(w);
    EXPECT_FALSE(allHalf()) << depthTexts().join(' ').toStdString();
    // Stricter than the check above: after the undo every depth has to read exactly as it did
    // before the erasure.
    EXPECT_EQ(depthTexts(), before);
}

TEST_F(StarToolHooksTest, RendersRebuildTheRowsOnlyWhenTheStarDataChange) {
    MainWindow w;
    giveField(w);
    w.renderNow();
    // The cases below swap the depths of two stars and later remove one.
    ASSERT_GE(w.renderPipeline().state().stars.size(), 2u);

    // Closed: a render costs the table nothing.
    w.renderNow();
    EXPECT_EQ(rowBuilds(w), 0);
    w.openStarTableWindow();
    const long long opened = rowBuilds(w);
    EXPECT_EQ(opened, 1);

    struct Case {
        const char* name;
        std::function<void(MainWindow&)> change;
        int builds;
    };
    // All cases share one window and run in this order; the hidden table has to come last because
    // it stays hidden. Swapping two depths leaves the number and the positions of the stars as
    // they were, so a comparison of those alone would miss the change. Opening again rebuilds even
    // with unchanged data, and the hidden table builds nothing although a star has gone.
    const Case kCases[] = {
        {"unchanged render", [](MainWindow& m) { m.renderNow(); }, 0},
        {"swapped depths",
         [](MainWindow& m) {
             std::swap(lvtest::pipelineState(m.renderPipeline()).stars[0].depth,
                       lvtest::pipelineState(m.renderPipeline()).stars[1].depth);
             m.refreshStarTableWindow(false);
         },
         1},
        {"opening again", [](MainWindow& m) { m.openStarTableWindow(); }, 1},
        {"hidden table",
         [](MainWindow& m) {
             m.starTools().starTableWindow()->hide();
             lvtest::pipelineState(m.renderPipeline()).stars.pop_back();
             m.renderNow();
         },
         0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The counter runs on through all cases, so each one is judged by its increase.
        const long long before = rowBuilds(w);
        c.change(w);
        EXPECT_EQ(rowBuilds(w) - before, c.builds);
    }
}

TEST_F(StarToolHooksTest, LocateCentresThePreviewAndFocusesIt) {
    MainWindow w;
    w.show();
    w.showPreviewPage();
    // Much larger than the preview, so that at scale 1 the point (2500, 1500) can really be
    // brought to the centre.
    QImage picture(3000, 2000, QImage::Format_RGB888);
    picture.fill(Qt::darkGray);
    w.preview()->setImage(picture);
    w.openStarTableWindow();
    emit w.starTools().starTableWindow()->locateRequested(2500.0, 1500.0);
    EXPECT_NEAR(w.preview()->viewScale(), 1.0, 1e-9);
    const QPointF centre = w.preview()->mapToScene(w.preview()->viewport()->rect().center());
    // Two pixels of tolerance, because scroll bars move in whole pixels and the centre of a
    // viewport of even size falls between two.
    EXPECT_NEAR(centre.x(), 2500.0, 2.0);
    EXPECT_NEAR(centre.y(), 1500.0, 2.0);
    // focusWidget() names the child that last received the focus within this window, which works
    // even if the window is not the active one on the test machine.
    EXPECT_EQ(w.focusWidget(), w.preview());

    // Locating again, with the view already there, still shows where the star is: a mark on it.
    ASSERT_NE(w.preview()->locationMark(), nullptr);
    EXPECT_EQ(w.preview()->locationMark()->pos(), QPointF(2500.0, 1500.0));
    // The mark is removed first, so that the first grab shows the picture without it. The view
    // already stands at the target, so only a new mark can make the two grabs differ.
    w.preview()->clearLocationMark();
    // Lets outstanding repaints finish before the picture is taken.
    QCoreApplication::processEvents();
    const QImage before = w.preview()->viewport()->grab().toImage();
    emit w.starTools().starTableWindow()->locateRequested(2500.0, 1500.0);
    QCoreApplication::processEvents();
    const QImage after = w.preview()->viewport()->grab().toImage();
    EXPECT_NE(before, after) << "locating changed no pixel";
    // The mark belongs to this picture: another size of image drops it.
    w.preview()->setImage(QImage(640, 480, QImage::Format_RGB888));
    EXPECT_EQ(w.preview()->locationMark(), nullptr);
}

// ---- whether the depth map is needed ----

TEST_F(StarToolHooksTest, DepthInUseFollowsViewOverlayWindowsAndPlayback) {
    struct Case {
        const char* name;
        int view;
        bool overlay;
        int starDepthModel;
        int shownWindow; // -1 none
        bool wiggle;
        bool flyby;
        bool inUse;
    };
    // The rows show which reason wins. The anaglyph needs depth alone but not with the overlay
    // switched on, unless star depth model 3 is chosen. A shown tool window or running playback
    // needs it whatever the view and overlay are, as in the flyby editor row with the starless
    // view and the overlay. The script editor is the tool window that needs no depth.
    const Case kCases[] = {
        {"source view", 0, false, 2, -1, false, false, false},
        {"depth view", 1, false, 2, -1, false, false, true},
        {"anaglyph", 2, false, 2, -1, false, false, true},
        {"side by side", 3, false, 2, -1, false, false, true},
        {"starless view", 4, false, 2, -1, false, false, false},
        {"overlay on anaglyph", 2, true, 2, -1, false, false, false},
        {"overlay with real star depth", 0, true, 3, -1, false, false, true},
        {"star table shown", 0, false, 2, MenuBar::StarTableWindow, false, false, true},
        {"chart shown", 0, false, 2, MenuBar::DistanceChartWindow, false, false, true},
        {"depth editor shown", 0, false, 2, MenuBar::DepthEditorWindow, false, false, true},
        {"flyby editor shown", 4, true, 2, MenuBar::FlybyEditorWindow, false, false, true},
        {"script editor shown", 0, false, 2, MenuBar::ScriptEditorWindow, false, false, false},
        {"wiggle playing", 0, false, 2, -1, true, false, true},
        {"flyby playing", 0, true, 2, -1, false, true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so no check mark or registered tool carries over.
        MainWindow w;
        {
            // The group's signals are blocked while the view is checked: the question is what
            // depthInUse reads from the state, not what switching the view sets off.
            const QSignalBlocker block(lvtest::found<QActionGroup>(w, "outputGroup"));
            w.outputAction(c.view)->setChecked(true);
        }
        lvtest::found<QAction>(w, "starOverlayAction")->setChecked(c.overlay);
        w.document().params.starDepthModel = c.starDepthModel;
        // A plain widget takes the place of the real tool window; it is enough that it is
        // registered under the right index and visible.
        QWidget tool;
        if (c.shownWindow >= 0) {
            w.menuCommands().setToolWindow(size_t(c.shownWindow), &tool);
            tool.show();
        }
        {
            // Blocked for the same reason: the actions should look checked without starting a
            // playback.
            const QSignalBlocker b1(lvtest::found<QAction>(w, "playWiggleAction"));
            const QSignalBlocker b2(lvtest::found<QAction>(w, "playFlybyAction"));
            lvtest::found<QAction>(w, "playWiggleAction")->setChecked(c.wiggle);
            lvtest::found<QAction>(w, "playFlybyAction")->setChecked(c.flyby);
        }
        EXPECT_EQ(w.depthInUse(), c.inUse);
        tool.hide();
        // Only the cases in which the window is the sole possible reason are asked again after
        // hiding it. The others either have no window or draw a different view.
        if (c.shownWindow >= 0 && !c.wiggle && !c.flyby && !c.overlay && c.view == 0) {
            EXPECT_FALSE(w.depthInUse()) << "a hidden window needs nothing";
        }
    }
}

TEST_F(StarToolHooksTest, TheRealDepthMessageSurvivesALaterRefresh) {
    MainWindow w;
    ASSERT_NE(lvtest::found<QLabel>(w.starsTab(), "catalogStatusLabel"), nullptr);
    ASSERT_NE(lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo"), nullptr);
    {
        // Chosen without the image's sky-coordinates question.
        const QSignalBlocker block(lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo"));
        lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo")->setCurrentIndex(3);
    }
    // Puts the result text straight into the pipeline state, so no lookup has to run.
    lvtest::pipelineState(w.renderPipeline()).realDepthMessage =
        QStringLiteral("412 of 500 stars matched; 10 to 900 pc");
    // Passes the message on through the same hook the pipeline holds for it, if one is connected.
    // The refresh that follows must not replace the text with the general state of the image.
    if (w.renderPipeline().state().hooks.realDepthStatus)
        w.renderPipeline().state().hooks.realDepthStatus(w.renderPipeline().state().realDepthMessage);
    w.updateCatalogControlsVisible();
    EXPECT_EQ(lvtest::found<QLabel>(w.starsTab(), "catalogStatusLabel")->text(),
              w.renderPipeline().state().realDepthMessage);
    // Without a message the state of the image speaks.
    lvtest::pipelineState(w.renderPipeline()).realDepthMessage.clear();
    w.updateCatalogControlsVisible();
    EXPECT_EQ(lvtest::found<QLabel>(w.starsTab(), "catalogStatusLabel")->text(),
              QStringLiteral("Image has no sky-coordinates information - will use random spread."));
}

// ---- Star Distance Distribution chart ----

TEST_F(StarToolHooksTest, OpeningFeedsTheChartAndAHiddenChartGetsNothing) {
    MainWindow w;
    giveField(w);
    w.outputAction(0)->trigger(); // a view without depth: the chart still gets the map
    EXPECT_TRUE(MenuBar::commandAvailable(lvtest::found<QAction>(w, "distanceChartAction")));
    // Feeds are counted from here on, so the test does not depend on what building the window has
    // caused.
    const int feeds = w.starTools().sddFeeds();
    w.renderNow();
    EXPECT_EQ(w.starTools().sddFeeds(), feeds) << "no chart, nothing fed";
    lvtest::found<QAction>(w, "distanceChartAction")->trigger();
    ASSERT_TRUE(w.starTools().sddWindow());
    EXPECT_TRUE(w.starTools().sddWindow()->isVisible());
    EXPECT_TRUE(lvtest::found<QAction>(w, "distanceChartAction")->isChecked());
    EXPECT_EQ(w.starTools().sddFeeds(), feeds + 1);
    // Opening alone has to fill the chart; no render is requested between the trigger and these
    // checks.
    EXPECT_GT(w.starTools().sddWindow()->depthCount(), 0);
    EXPECT_EQ(w.starTools().sddWindow()->depthCount(), int(w.renderPipeline().state().stars.size()));
    // The view is still the source image, so it is the chart that caused the depth map to be
    // computed.
    EXPECT_TRUE(w.renderPipeline().state().finalDepth.usable());
    EXPECT_GE(w.starTools().sddWindow()->convergenceDepth(), 0.0)
        << "auto convergence: the median of the map";
    EXPECT_NEAR(w.starTools().sddWindow()->structureDepth(), w.structureDepthMarker(), 1e-12);

    w.renderNow();
    EXPECT_EQ(w.starTools().sddFeeds(), feeds + 2) << "every render pass feeds a shown chart";
    w.closeToolWindows();
    EXPECT_FALSE(w.starTools().sddWindow()->isVisible());
    w.renderNow();
    // Called directly as well, to show that the update itself checks for visibility and not just
    // the render pass that calls it.
    w.updateSdd();
    EXPECT_EQ(w.starTools().sddFeeds(), feeds + 2) << "a hidden chart costs nothing";

    // A star without depth gives neither a depth nor a distance.
    w.openSddWindow();
    // Cut down to three stars with known depths; the middle one gets -1, which stands for no
    // depth.
    lvtest::pipelineState(w.renderPipeline()).stars.resize(3);
    lvtest::pipelineState(w.renderPipeline()).stars[0].depth = 0.25f;
    lvtest::pipelineState(w.renderPipeline()).stars[1].depth = -1.0f;
    lvtest::pipelineState(w.renderPipeline()).stars[2].depth = 0.75f;
    lvtest::pipelineState(w.renderPipeline()).syntheticActive = true;
    // Every star gets a distance, the one without depth included. If the chart then counts 2
    // distances and not 3, the missing depth is what excluded it.
    for (lve::Star& star : lvtest::pipelineState(w.renderPipeline()).stars) star.distancePc = 100.0f;
    w.updateSdd();
    EXPECT_EQ(w.starTools().sddWindow()->depthCount(), 2);
    EXPECT_EQ(w.starTools().sddWindow()->positiveDistances(), 2);
}

TEST_F(StarToolHooksTest, DraggedLinesSetTheirControlsAndRenderOnce) {
    MainWindow w;
    giveField(w);
    w.renderNow();
    w.openSddWindow();
    ASSERT_NE(w.parallaxTab()->autoConvergenceCheck, nullptr);
    ASSERT_NE(lvtest::found<QGroupBox>(w.shapingTab(), "Structure depth"), nullptr);
    struct Case {
        const char* name;
        std::function<void(SddWindow&)> drag;
        std::function<void(MainWindow&)> check;
    };
    // Each case emits the chart's signal as a drag would. The sliders hold hundredths, so 0.435 is
    // rounded to 44 and 0.625 to 63, and the document takes the sliders' values, 0.44 and 0.63,
    // not the exact ones from the chart. A convergence drag also switches the automatic off; a
    // structure drag switches its group on and moves the fit to its maximum, which is 1.0 in the
    // document.
    const Case kCases[] = {
        {"convergence", [](SddWindow& chart) { emit chart.convergenceChanged(0.435); },
         [](MainWindow& m) {
             EXPECT_FALSE(m.parallaxTab()->autoConvergenceCheck->isChecked());
             EXPECT_EQ(m.parallaxTab()->convergenceSlider->value(), 44);
             EXPECT_FALSE(m.document().params.autoConvergence);
             EXPECT_NEAR(m.document().params.convergence, 0.44, 1e-6);
         }},
        {"structure", [](SddWindow& chart) { emit chart.structureChanged(0.625); },
         [](MainWindow& m) {
             EXPECT_TRUE(lvtest::found<QGroupBox>(m.shapingTab(), "Structure depth")->isChecked());
             EXPECT_EQ(lvtest::found<QSlider>(m.shapingTab(), "objectFitSlider")->value(),
                       lvtest::found<QSlider>(m.shapingTab(), "objectFitSlider")->maximum());
             EXPECT_EQ(lvtest::found<QSlider>(m.shapingTab(), "anchorDepthSlider")->value(), 63);
             EXPECT_NEAR(m.document().params.manualAnchorDepth, 0.63, 1e-6);
             EXPECT_NEAR(m.document().params.objectFit, 1.0, 1e-6);
         }},
    };
    // Starts with the group off and the fit at 30, so the structure drag has to change both and
    // cannot pass by finding them already set.
    lvtest::found<QGroupBox>(w.shapingTab(), "Structure depth")->setChecked(false);
    lvtest::found<QSlider>(w.shapingTab(), "objectFitSlider")->setValue(30);
    // Renders the set-up changes before the loop starts to count passes.
    w.renderNow();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int passes = w.renderScheduling().passCount();
        c.drag(*w.starTools().sddWindow());
        EXPECT_EQ(w.renderScheduling().passCount(), passes)
            << "queued: nothing inside the chart's mouse handler";
        // Delivers the queued calls now; until this point neither the controls nor the document
        // need to have changed.
        QCoreApplication::sendPostedEvents();
        c.check(w);
        runPendingRender(w);
        // The structure drag changes the group and two sliders, yet all of it has to be gathered
        // into a single render.
        EXPECT_EQ(w.renderScheduling().passCount(), passes + 1);
        EXPECT_FALSE(w.renderScheduling().timer()->isActive());
    }
}

TEST_F(StarToolHooksTest, TheChartsObjectLookupSaysWhatItFound) {
    MainWindow w;
    w.openSddWindow();
    ASSERT_NE(lvtest::found<QLineEdit>(w.shapingTab(), "objectNameEdit"), nullptr);
    // A marker text: the chart has a name field of its own, and its lookups must not write into
    // this one.
    lvtest::found<QLineEdit>(w.shapingTab(), "objectNameEdit")->setText(QStringLiteral("untouched"));
    // A named star: in the name table, with no object of known distance near it.
    QString starName;
    // The star is searched for instead of fixed, because it depends on the tables which names have
    // no distance. The first candidate that is in the name table but cannot be resolved to a
    // distance is taken.
    for (const char* candidate : {"Polaris", "Vega", "Arcturus", "Sirius", "Capella"}) {
        double d = 0.0;
        QString matched;
        const QString name = QString::fromLatin1(candidate);
        // One character more than the longest key, for the terminating zero.
        char key[lve::kQueryKeyMax + 1];
        lve::objectLookupKey(candidate, key, lve::kQueryKeyMax);
        if (lve::findNameKeyObject(key) >= 0 && !w.resolveObjectDistance(name, d, matched)) {
            starName = name;
            break;
        }
    }
    struct Case {
        const char* name;
        QString typed;
        bool found;
        QString tooltipStart;
    };
    // The successful lookup has to come first: it sets the chart's object, so the failed ones
    // after it can show that they clear it. Its spaces around M42 must not matter. The two
    // failures are told apart in the tooltip: an unknown name, and a known one that has no
    // distance.
    const Case kCases[] = {
        {"found", QStringLiteral("  M42 "), true, QString()},
        {"unknown", QStringLiteral("Zqx Nebula 77"), false,
         QStringLiteral("\"Zqx Nebula 77\" is not in the object catalog - try another designation")},
        {"no distance", starName, false,
         starName + QStringLiteral(" is in the catalog, but with no distance")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The name is empty if no candidate qualified. That is reported as a failure, since
        // skipping the case silently would hide that it was not tested.
        if (c.typed.isEmpty()) {
            ADD_FAILURE() << "no named star without a distance in the tables";
            continue;
        }
        // The text is set and the signal emitted separately, because setText does not act like
        // pressing Enter in the field.
        w.starTools().sddWindow()->objectNameEdit()->setText(c.typed);
        emit w.starTools().sddWindow()->objectLookupRequested(c.typed);
        const QString tip = w.starTools().sddWindow()->objectNameEdit()->toolTip();
        if (c.found) {
            EXPECT_GT(w.starTools().chartObjectDistancePc(), 0.0);
            EXPECT_FALSE(w.starTools().chartObjectName().isEmpty());
            // The tooltip shows the name the lookup stored, not the text as typed, followed by the
            // distance in the program's usual format.
            EXPECT_EQ(tip, w.starTools().chartObjectName() + QStringLiteral(": ") +
                               MainWindow::fmtDistance(w.starTools().chartObjectDistancePc()));
        } else {
            EXPECT_TRUE(tip.startsWith(c.tooltipStart)) << tip.toStdString();
            EXPECT_EQ(w.starTools().chartObjectDistancePc(), 0.0) << "a failed lookup clears the object";
            EXPECT_TRUE(w.starTools().chartObjectName().isEmpty());
        }
        EXPECT_EQ(lvtest::found<QLineEdit>(w.shapingTab(), "objectNameEdit")->text(),
                  QStringLiteral("untouched"));
    }
}

} // namespace
