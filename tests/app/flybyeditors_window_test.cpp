// The flyby and script editors in the main window: opening (no image, the script handed from one to
// the other, the document untouched), the editors' requests, the depth occupancy with its cache and
// the queued occupancy that waits for a depth build.
#include "AppSettings.h"
#include "flybyedit/CodeEdit.h"
#include "flybyedit/FlybyCanvas.h"
#include "flybyedit/FlybyEditor.h"
#include "flybyedit/FlybyEditorsController.h"
#include "flybyedit/FlybyOccupancy.h"
#include "flybyedit/ScriptEditor.h"
#include "panel_widgets.h"
#include "pipeline_probe.h"
#include "prefs/PreferencesController.h"
#include "window/MainWindow.h"
#include "window/PlaybackFlightController.h"
#include "window_test.h"

#include <QAction>
#include <QCoreApplication>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// A start and one waypoint, so two points, both inside the 64 x 48 test image. The closing line
// break lets a test append a further line of text.
const QString kLine = QStringLiteral("path_start x=20 y=20 zoom=1 ease=linear fps=12\npath_begin\nwaypoint "
                                     "x=40 y=30 move=flyin frames=6 zoom=1.5 "
                                     "warp=0 ease=in hold=0\npath_end\n");

// The tests fill the document of a real MainWindow by hand, open the editors through the window
// and check what comes back: the script and dirty flag in the document, which editor is visible,
// and the key of the cached occupancy. Signals are often emitted straight from the editor, which
// exercises the window's handling without the buttons behind them.
class FlybyEditorsWindowTest : public lvtest::WindowTest {
protected:
    static void giveImage(MainWindow& w) {
        lve::Image image(64, 48, 1); // kind 1: colour
        // A row is 64 pixels wide, so every row of the first plane is a ramp from 0 to 1. The
        // other planes are the same ramp shifted by 10 and 20 pixels: plane 1 starts at 10 / 63,
        // about 0.16.
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 64 * 48; ++i) image.plane(c)[i] = float((i + c * 10) % 64) / 63.0f;
        w.document().sourceImage = image;
        // The document holds the picture in two forms, and both need the same size.
        w.document().sourceQImage = QImage(64, 48, QImage::Format_RGB888);
        w.document().sourceQImage.fill(Qt::gray);
        // Assigning the fields announces nothing, so the generation is raised by hand to mark the
        // image as a new one.
        ++w.document().imageGeneration;
    }
};

TEST_F(FlybyEditorsWindowTest, WithoutAnImageTheFlybyEditorStaysClosedTheScriptEditorOpens) {
    MainWindow w;
    w.openFlybyEditor();
    EXPECT_EQ(w.statusBar()->currentMessage(),
              QStringLiteral("Open an image before authoring a flyby path."));
    // The refusal comes before an editor is created, so there is not even a hidden one.
    EXPECT_EQ(w.flybyEditor(), nullptr);
    w.document().flybyScript = kLine;
    w.openScriptEditor();
    ASSERT_NE(w.scriptEditor(), nullptr);
    EXPECT_TRUE(w.scriptEditor()->isVisible());
    EXPECT_EQ(w.scriptEditor()->scriptText(), kLine);
    EXPECT_TRUE(lvtest::found<QAction>(w, "scriptEditorAction")->isChecked());
    // Closing hides the script editor but keeps the object, which is why it can still be asked for
    // its visibility.
    w.closeToolWindows();
    EXPECT_FALSE(w.scriptEditor()->isVisible());
}

TEST_F(FlybyEditorsWindowTest, TheScriptTravelsBetweenTheEditorsOneShownAtATime) {
    MainWindow w;
    giveImage(w);
    w.document().flybyScript = kLine;
    // The flag is cleared after the setup, so a later true could only come from handing the script
    // over.
    w.document().documentDirty = false;
    w.openScriptEditor();
    // Unapplied text in the shown script editor carries over to the flyby editor.
    const QString edited = kLine + QStringLiteral("# edited\n");
    // The text is changed in the view without an apply, so the document still holds the old script
    // until the other editor is opened.
    w.scriptEditor()->codeView()->setPlainText(edited);
    w.openFlybyEditor();
    ASSERT_NE(w.flybyEditor(), nullptr);
    EXPECT_TRUE(w.flybyEditor()->isVisible());
    EXPECT_FALSE(w.scriptEditor()->isVisible());
    EXPECT_EQ(w.document().flybyScript.toStdString(), edited.toStdString());
    EXPECT_FALSE(w.document().documentDirty) << "a hand-over is no edit";
    // Back to the script editor with the flyby editor's hand-off text.
    w.openScriptEditor();
    EXPECT_FALSE(w.flybyEditor()->isVisible());
    EXPECT_TRUE(w.scriptEditor()->isVisible());
    // The comparison is with the document, not with the text typed earlier, as the script has
    // passed through the flyby editor in between.
    EXPECT_EQ(w.scriptEditor()->scriptText(), w.document().flybyScript);
    EXPECT_FALSE(w.document().documentDirty);
}

// The Script Coordinates Converter, asked from the flyby editor, is one step of the editor's undo
// history on top of the edits made before it, which stay undoable.
TEST_F(FlybyEditorsWindowTest, AConversionIsOneUndoStepAndKeepsTheEarlierOnes) {
    MainWindow w;
    giveImage(w);
    w.document().flybyScript = kLine;
    w.openFlybyEditor();
    FlybyEditor* e = w.flybyEditor();
    ASSERT_NE(e, nullptr);
    // The canvas needs its final size before imgToWidget can say where an image position lies on
    // it.
    QCoreApplication::processEvents();
    // The starting text is read back from the editor rather than taken from kLine, so the undo
    // checks compare scripts written by the same function.
    const QString original = e->fullScript();
    ASSERT_EQ(e->canvas->points.size(), 2);

    // An edit: a point added where the user clicks on the image.
    QTest::mouseClick(e->canvas, Qt::LeftButton, {}, e->canvas->imgToWidget(50, 36).toPoint());
    ASSERT_EQ(e->canvas->points.size(), 3);
    const QString edited = e->fullScript();
    ASSERT_NE(edited, original);

    // The hook takes the place of the dialog: it fills in both sizes and returns true, as if the
    // user had accepted. From 64 x 48 to 128 x 96 every coordinate doubles, so the waypoint at 40,
    // 30 moves to 80, 60.
    w.playbackFlights().askScriptCoordinates = [](QWidget*, QSize, QSize& oldSize, QSize& newSize) {
        oldSize = QSize(64, 48);
        newSize = QSize(128, 96);
        return true;
    };
    QTest::mouseClick(e->sccButton, Qt::LeftButton);
    const QString converted = e->fullScript();
    ASSERT_NE(converted, edited);
    EXPECT_DOUBLE_EQ(e->canvas->points[1].x, 80.0); // x=40 at twice the size
    EXPECT_TRUE(w.document().flybyScript.contains(QStringLiteral("waypoint x=80 y=60")))
        << w.document().flybyScript.toStdString();
    // A mouse click on a disabled button does nothing, so a missing step is reported here rather
    // than as a wrong script below.
    ASSERT_TRUE(e->undoButton->isEnabled());

    // The first undo takes back only the conversion and the second the added point. The button is
    // then disabled, which shows that the two actions made exactly two steps.
    QTest::mouseClick(e->undoButton, Qt::LeftButton);
    EXPECT_EQ(e->fullScript(), edited);
    EXPECT_EQ(w.document().flybyScript.toStdString(), edited.toStdString());
    QTest::mouseClick(e->undoButton, Qt::LeftButton);
    EXPECT_EQ(e->fullScript(), original);
    EXPECT_EQ(e->canvas->points.size(), 2);
    EXPECT_FALSE(e->undoButton->isEnabled());
}

TEST_F(FlybyEditorsWindowTest, RequestsOfTheFlybyEditor) {
    MainWindow w;
    giveImage(w);
    w.openFlybyEditor();
    FlybyEditor* editor = w.flybyEditor();
    ASSERT_NE(editor, nullptr);
    w.document().documentDirty = false;
    // One request has four effects: the text replaces the document's script, the document becomes
    // dirty, the flyby editor is hidden and the script editor opens with the same text.
    emit editor->convertToScriptRequested(QStringLiteral("zoom 2\n"));
    EXPECT_EQ(w.document().flybyScript, QStringLiteral("zoom 2\n"));
    EXPECT_TRUE(w.document().documentDirty);
    EXPECT_FALSE(editor->isVisible());
    ASSERT_NE(w.scriptEditor(), nullptr);
    EXPECT_EQ(w.scriptEditor()->scriptText(), QStringLiteral("zoom 2\n"));

    struct Case {
        const char* name;
        std::function<void(bool)> toggle;
        // Each toggle must reach two places, the stored setting and the preferences held by the
        // window; a change that reached only one would leave them disagreeing.
        std::function<bool()> setting;
        std::function<bool()> window;
    };
    const Case kCases[] = {
        {"loop", [&](bool on) { emit editor->loopToggled(on); }, [] { return appcfg::flybyContinuousLoop(); },
         [&] { return w.preferences().continuousLoop(); }},
        {"ongoing wiggle", [&](bool on) { emit editor->ongoingWiggleToggled(on); },
         [] { return appcfg::ongoingFlybyWiggle(); }, [&] { return w.preferences().ongoingWiggle(); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Going through both values makes at least one of them a real change, whatever the setting
        // was before.
        for (const bool on : {true, false}) {
            c.toggle(on);
            EXPECT_EQ(c.setting(), on);
            EXPECT_EQ(c.window(), on);
        }
    }
    // An apply arriving while the window feeds an editor changes nothing.
    w.document().documentDirty = false;
    // The flag is raised only around the emit, and the "zoom 9" sent meanwhile must be dropped. It
    // is lowered again before the checks, so the window is left in its normal state.
    lvtest::pipelineState(w.renderPipeline()).playback.suppressFlybyApply = true;
    emit editor->applyRequested(QStringLiteral("zoom 9\n"), false);
    lvtest::pipelineState(w.renderPipeline()).playback.suppressFlybyApply = false;
    EXPECT_EQ(w.document().flybyScript, QStringLiteral("zoom 2\n"));
    EXPECT_FALSE(w.document().documentDirty);
}

TEST_F(FlybyEditorsWindowTest, StarHistogramBins) {
    const auto star = [](float depth) {
        lve::Star s;
        s.depth = depth;
        return s;
    };
    struct Case {
        const char* name;
        std::vector<lve::Star> stars;
        int bin; // the full bin, -1 for an empty histogram
        int counted;
    };
    const Case kCases[] = {
        {"depth 1", {star(1.0f)}, 63, 1},
        {"depth 0.5", {star(0.5f)}, 32, 1},
        {"depth 0", {star(0.0f)}, 0, 1},
        {"no star", {}, -1, 0},
        {"only negative depths", {star(-1.0f)}, -1, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The count starts at -1, so a 0 afterwards proves that the function wrote it even when
        // there was nothing to count.
        int counted = -1;
        const std::vector<float> h = starDepthHistogram(c.stars, &counted);
        EXPECT_EQ(counted, c.counted);
        // With no star counted the histogram is an empty vector, not 64 zeros. A negative depth is
        // left out and does not fall into bin 0.
        if (c.bin < 0) {
            EXPECT_TRUE(h.empty());
            continue;
        }
        ASSERT_EQ(h.size(), 64u);
        EXPECT_EQ(h[size_t(c.bin)], 1.0f);
    }
}

TEST_F(FlybyEditorsWindowTest, TheOccupancyIsReusedUntilItsInputsChangeAndWaitsForADepthBuild) {
    MainWindow w;
    giveImage(w);
    w.openFlybyEditor();
    // The queued occupancy waits while a depth build runs.
    lvtest::pipelineState(w.renderPipeline()).depthBuildInProgress = true;
    // Opening the editor may already have computed an occupancy; with the key cleared, a key that
    // is still empty means that nothing was computed since.
    w.flybyEditing().occupancy().key.clear();
    w.flybyEditing().runDeferredOccupancy();
    EXPECT_TRUE(w.flybyEditing().occupancy().key.isEmpty()) << "computed inside a depth build";
    lvtest::pipelineState(w.renderPipeline()).depthBuildInProgress = false;
    // The deferred run is called directly instead of waiting for the event loop, and with the
    // build flag down it must fill in the key.
    w.flybyEditing().runDeferredOccupancy();
    const QString key = w.flybyEditing().occupancy().key;
    EXPECT_FALSE(key.isEmpty());
    EXPECT_GE(w.flybyEditor()->occupancyForSelftest().structureDepth, 0.0);

    w.syncFlybyOccupancy();
    EXPECT_EQ(w.flybyEditing().occupancy().key, key) << "nothing changed: reused";
    // The new value has to differ from the one in use, since the key changes only with the inputs
    // it is made from.
    w.document().params.objectFit = 0.5f;
    w.syncFlybyOccupancy();
    EXPECT_NE(w.flybyEditing().occupancy().key, key) << "a changed objectFit recomputes";
}

} // namespace
