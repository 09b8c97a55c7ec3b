// The depth editor's document: the working size and how regions follow it, what the main window's calls
// keep and replace, full-resolution regions on the way out, the region list's undo steps, and the
// blobs a damaged project can carry.
#include "depth_editor.h"

#include "depthedit/DepthCanvas.h"
#include "editing/UndoStack.h"

#include <QSignalSpy>
#include <QToolButton>

#include <cmath>
#include <limits>

namespace {

using lvtest::flatDepth;
using lvtest::rampDepth;
using lvtest::rectMask;
using lvtest::sameImage;
using Effect = lve::DepthEffect;

// Works on the editor's document without the mouse: a base depth and regions go in through
// resetToBase, openWith, loadActions or addAction, and come out through regions() at working size
// or through fullResActions() and serialize() at full size. The working size comes from the scale
// setting or, when that is 0, from the canvas, so the tests fix one of them before they load a
// base. Region masks, the edited depth and the mask of the current region have to share that size,
// and undo steps depend on it too.
class DepthDocumentTest : public lvtest::DepthEditorTest {
protected:
    // A blob of full-resolution regions for a w x h base.
    static std::vector<unsigned char> blobOf(const std::vector<lve::DepthAction>& regions, int w, int h) {
        // The size passed here is that of the full base, and the masks in the list are expected to
        // have it as well.
        return lve::serializeActions(regions, w, h);
    }
    // The Contour and Blur pair used by the working-size cases: full-resolution values at 1000 x 800.
    static std::vector<lve::DepthAction> contourAndBlur() {
        // The pixel settings are chosen to show scaling: at 50 % the distance 80 becomes 40 and
        // grow 6 becomes 3, and at 25 % they become 20 and 2. The Blur region's 0.35 is not
        // scaled.
        lve::DepthAction contour =
            lvtest::region(rectMask(1000, 800, 100, 100, 500, 500), Effect::Contour, 0.4, 80);
        contour.grow = 6;
        contour.feather = 4;
        lve::DepthAction blur = lvtest::region(rectMask(1000, 800, 400, 300, 900, 700), Effect::Blur, 0.35);
        return {contour, blur};
    }
    // Fixed, so that the window's layout keeps it.
    void setCanvas(int w, int h) { editor->canvas()->setFixedSize(w, h); }
};

TEST_F(DepthDocumentTest, WorkingSizeFollowsScaleAndCanvas) {
    struct Case {
        const char* name;
        int fullW, fullH;
        int canvasW, canvasH;
        double scale; // passed to setWorkingScale; 0 is Optimized
        double optimized;
        int workW, workH;
    };
    // Optimized takes the smaller of the two canvas-to-base ratios, held between 0.1 and 1. For
    // 20000 x 200 that is 800 / 20000 = 0.04, raised to 0.1, which gives 2000 x 20. A side never
    // falls below 2 px, so 3 * 0.1 = 0.3 becomes 2. With a fixed scale, optimizedScale() still
    // reports what the canvas would give.
    const Case kCases[] = {
        {"4000x3000 in 800x600", 4000, 3000, 800, 600, 0, 0.2, 800, 600},
        {"canvas under 80 px is full size", 400, 300, 79, 600, 0, 1.0, 400, 300},
        {"small base never grows", 100, 100, 1000, 1000, 0, 1.0, 100, 100},
        {"20000 wide in 800x800 stops at 0.1", 20000, 200, 800, 800, 0, 0.1, 2000, 20},
        {"3x3 at 0.1 is 2x2", 3, 3, 800, 600, 0.1, 1.0, 2, 2},
        {"fixed 50 % ignores the canvas", 1000, 800, 100, 100, 0.5, 0.1, 500, 400},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        editor = std::make_unique<DepthEditorWindow>();
        setCanvas(c.canvasW, c.canvasH);
        // Canvas and scale are in place before the base arrives, because resetToBase takes the
        // working size from them.
        editor->setWorkingScale(c.scale);
        editor->resetToBase(flatDepth(c.fullW, c.fullH, 0.5f));
        EXPECT_DOUBLE_EQ(editor->optimizedScale(), c.optimized);
        EXPECT_EQ(editor->workingBase().width, c.workW);
        EXPECT_EQ(editor->workingBase().height, c.workH);
        EXPECT_EQ(editor->editedDepth().width, c.workW);
        EXPECT_EQ(editor->regionMask().width, c.workW);
    }
}

TEST_F(DepthDocumentTest, SetWorkingScaleStoresClampedSetting) {
    struct Case {
        const char* name;
        double scale;
        double stored;
    };
    // Stored values stay between 0.1 and 1, with 0 kept apart for Optimized. NaN fails ordinary
    // comparisons, so a plain clamp could let it through; it has to end as 0.
    const Case kCases[] = {
        {"below the range", 0.05, 0.1},   {"above the range", 2.0, 1.0},
        {"negative is Optimized", -1, 0}, {"NaN is Optimized", std::numeric_limits<double>::quiet_NaN(), 0},
        {"in range", 0.5, 0.5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        editor->setWorkingScale(c.scale);
        EXPECT_EQ(editor->workingScaleSetting(), c.stored);
    }
}

TEST_F(DepthDocumentTest, ResizeRefitsOnlyWithoutRegionsOrHistory) {
    struct Case {
        const char* name;
        int regions;     // regions added before the resize
        int deleted;     // of those, deleted again (their steps stay in the history)
        int expectWidth; // working width after the canvas halves
    };
    // A 1000 x 800 base in a 500 x 400 canvas works at 500 x 400. After a delete the list is
    // empty, but the steps for the add and the delete are still held; a refit to 250 would let
    // undo bring back a mask of the wrong size.
    const Case kCases[] = {
        {"empty document follows the canvas", 0, 0, 250},
        {"a region keeps the size", 1, 0, 500},
        {"a deleted region in the history keeps the size", 1, 1, 500},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        editor = std::make_unique<DepthEditorWindow>();
        setCanvas(500, 400);
        editor->resetToBase(flatDepth(1000, 800, 0.5f));
        ASSERT_EQ(editor->workingBase().width, 500);
        for (int i = 0; i < c.regions; ++i) editor->addAction(rectMask(500, 400, 10, 10, 50, 50));
        for (int i = 0; i < c.deleted; ++i) editor->onDeleteAction();
        setCanvas(250, 200);
        // Called by hand once the canvas has its new size, since the refit belongs to this call.
        editor->onResizeSettled();
        EXPECT_EQ(editor->workingBase().width, c.expectWidth);
        EXPECT_EQ(editor->regionMask().width, c.expectWidth);
        for (const lve::DepthAction& r : editor->regions()) EXPECT_EQ(r.coverage.width, c.expectWidth);
    }
}

TEST_F(DepthDocumentTest, ChangingTheScaleRescalesRegions) {
    struct Case {
        const char* name;
        double to;
        int maskW, maskH;
        double distance;
        int grow;
        bool historyKept;
    };
    // From 50 % to 25 % the distance goes from 40 to 20, and grow from 3 to 1.5, rounded to 2.
    // With 0.5004 the sides are 500.4 and 400.32, which round to the same 500 x 400, so masks,
    // settings and history may all stay.
    const Case kCases[] = {
        {"50 % to 25 % halves the pixel settings", 0.25, 250, 200, 20, 2, false},
        {"a scale of the same size keeps the history", 0.5004, 500, 400, 40, 3, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        editor = std::make_unique<DepthEditorWindow>();
        editor->setWorkingScale(0.5);
        ASSERT_TRUE(
            editor->loadActions(rampDepth(1000, 800), lve::Image(), blobOf(contourAndBlur(), 1000, 800)));
        ASSERT_EQ(editor->regions()[0].p2, 40);
        ASSERT_EQ(editor->regions()[0].grow, 3);
        // Gives the history a step to lose or keep; otherwise canUndo() could not tell the two
        // cases apart.
        editor->addAction(rectMask(500, 400, 0, 0, 10, 10));
        editor->setWorkingScale(c.to);
        const lve::DepthAction& contour = editor->regions()[0];
        EXPECT_EQ(contour.coverage.width, c.maskW);
        EXPECT_EQ(contour.coverage.height, c.maskH);
        EXPECT_DOUBLE_EQ(contour.p2, c.distance);
        EXPECT_EQ(contour.grow, c.grow);
        // Compared exactly, because p1 of a Blur region is not a length in pixels and must pass
        // through a change of scale untouched.
        EXPECT_EQ(editor->regions()[1].p1, 0.35);
        EXPECT_EQ(editor->history()->canUndo(), c.historyKept);
    }
}

TEST_F(DepthDocumentTest, FullResolutionRegionsComeBackExactOrScaled) {
    editor->setWorkingScale(0.5);
    const std::vector<lve::DepthAction> loaded = contourAndBlur();
    ASSERT_TRUE(editor->loadActions(rampDepth(1000, 800), lve::Image(), blobOf(loaded, 1000, 800)));
    // An edited region: added at half size with pixel settings that double on the way out.
    DepthEditorWindow::ActionParams p;
    // Given in working pixels at 50 %, so on the way out feather 3 becomes 6, grow -2 becomes -4
    // and the distance 10 becomes 20.
    p.effect = int(Effect::Contour);
    p.feather = 3;
    p.grow = -2;
    p.p2 = 10;
    editor->setCurrentSettings(p);
    editor->addAction(rectMask(500, 400, 20, 20, 60, 60));

    const std::vector<lve::DepthAction> out = editor->fullResActions();
    ASSERT_EQ(out.size(), 3u);
    std::vector<lve::DepthAction> decoded;
    // The expected regions are read back from the blob rather than taken from the list it was made
    // of, so whatever the format does to a value is the same on both sides. The two temporary
    // blobs hold equal bytes and live until the call has returned.
    ASSERT_TRUE(lve::deserializeActions(blobOf(loaded, 1000, 800).data(), blobOf(loaded, 1000, 800).size(),
                                        1000, 800, decoded));
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Loaded and untouched regions must match exactly. Masks halved to 500 x 400 and enlarged
        // again could lose detail, so the full-size originals have to be kept beside the working
        // ones.
        EXPECT_TRUE(sameImage(out[i].coverage, decoded[i].coverage));
        EXPECT_TRUE(DepthEditorWindow::ActionParams(out[i]) == DepthEditorWindow::ActionParams(decoded[i]));
    }
    EXPECT_EQ(out[2].coverage.width, 1000);
    EXPECT_EQ(out[2].coverage.height, 800);
    EXPECT_FLOAT_EQ(out[2].feather, 6);
    EXPECT_EQ(out[2].grow, -4);
    EXPECT_DOUBLE_EQ(out[2].p2, 20);

    // Changing a loaded region ends its exact copy; undoing the change brings it back.
    editor->selectAction(0);
    p = editor->currentSettings();
    p.feather = 5;
    editor->setCurrentSettings(p);
    editor->applyParamsToCurrent();
    // Feather 5 at 50 % comes out as 10, scaled from the working settings and no longer taken from
    // the loaded 4.
    EXPECT_FLOAT_EQ(editor->fullResActions()[0].feather, 10);
    editor->onUndo();
    EXPECT_TRUE(sameImage(editor->fullResActions()[0].coverage, decoded[0].coverage));
}

TEST_F(DepthDocumentTest, OpenWithKeepsOrReplacesTheDocument) {
    struct Case {
        const char* name;
        bool shown;
        int firstMaskW; // width of the first handed-in region's mask
        int expectRegions;
        bool expectHistory;
    };
    // A shown window is in use, so the handed-in list is ignored and the one region stays. A
    // hidden window takes the new list, but a first mask 100 wide on a base 200 wide drops the
    // whole list, including the second region, whose own mask would fit.
    const Case kCases[] = {
        {"shown keeps regions and history", true, 200, 1, true},
        {"hidden replaces them", false, 200, 2, false},
        {"hidden with a first mask of another size drops the list", false, 100, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        editor = std::make_unique<DepthEditorWindow>();
        editor->setWorkingScale(1.0);
        editor->openWith(flatDepth(200, 100, 0.5f), lve::Image(), {});
        editor->addAction(rectMask(200, 100, 0, 0, 20, 20));
        // The first openWith has shown the window, so the cases for a hidden one must hide it
        // again before the second call.
        if (!c.shown) editor->hide();
        const std::vector<lve::DepthAction> handed = {
            lvtest::region(rectMask(c.firstMaskW, 100, 0, 0, 10, 10), Effect::Offset),
            lvtest::region(rectMask(200, 100, 50, 50, 60, 60), Effect::Blur)};
        editor->openWith(rampDepth(200, 100), lve::Image(), handed);
        EXPECT_EQ(int(editor->regions().size()), c.expectRegions);
        EXPECT_EQ(editor->history()->canUndo(), c.expectHistory);
        // The last region is current after each open: index 0 for the one kept, 1 for the two
        // handed in, and -1 for an empty list.
        EXPECT_EQ(editor->currentIndex(), c.expectRegions - 1);
        // The new base is taken in all three cases, also when the regions handed in with it are
        // not.
        EXPECT_TRUE(sameImage(editor->workingBase(), rampDepth(200, 100)));
        editor->hide();
    }
}

TEST_F(DepthDocumentTest, LoadActionsSelectsTheLastRegionAndReportsOnce) {
    QSignalSpy updated(editor.get(), &DepthEditorWindow::depthModelUpdated);
    ASSERT_TRUE(editor->loadActions(rampDepth(1000, 800), lve::Image(), blobOf(contourAndBlur(), 1000, 800)));
    // One signal for the whole load, although two regions come in and one of them is selected.
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(editor->currentIndex(), 1);
    EXPECT_EQ(editor->currentSettings().effect, int(Effect::Blur));
    // Unlike openWith, loading a project's regions must not bring the window up.
    EXPECT_FALSE(editor->isVisible());
}

TEST_F(DepthDocumentTest, RefreshBaseOfAnotherSizeChangesNothing) {
    editor->setWorkingScale(1.0);
    editor->resetToBase(flatDepth(200, 100, 0.25f));
    editor->addAction(rectMask(200, 100, 0, 0, 20, 20));
    const lve::Image edited = editor->editedDepth();
    // Same height but half the width: the regions' masks would not fit this base, so the call is
    // ignored as a whole.
    editor->refreshBase(flatDepth(100, 100, 0.75f));
    EXPECT_TRUE(sameImage(editor->editedDepth(), edited));
    EXPECT_EQ(editor->fullBase().width, 200);
    editor->refreshBase(flatDepth(200, 100, 0.75f));
    // Row 0, column 150, outside the region that ends at x = 20, so the plain new depth is
    // expected there.
    EXPECT_EQ(editor->editedDepth().data[150 * 1], 0.75f);
    EXPECT_EQ(editor->regions().size(), 1u);
    EXPECT_TRUE(editor->history()->canUndo());
}

// Shown windows may have been resized while regions existed: a new base or another open keeps the
// working size of the regions' masks.
TEST_F(DepthDocumentTest, ShownWindowKeepsTheWorkingSizeOfItsRegions) {
    struct Case {
        const char* name;
        bool reopen; // openWith on the shown window, else refreshBase
    };
    const Case kCases[] = {{"refreshBase", false}, {"openWith while shown", true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        editor = std::make_unique<DepthEditorWindow>();
        setCanvas(500, 400);
        editor->openWith(flatDepth(1000, 800, 0.5f), lve::Image(), {});
        setCanvas(500, 400); // showing lays the window out; the test fixes the canvas again
        // Loads the base again now that the canvas is 500 x 400 once more, so the working width is
        // 500 whatever size the layout had given the canvas.
        editor->resetToBase(flatDepth(1000, 800, 0.5f));
        ASSERT_EQ(editor->workingBase().width, 500);
        editor->addAction(rectMask(500, 400, 0, 0, 50, 50));
        // Optimized would now choose 250 x 200. The calls below bring a new base, which must still
        // be scaled to 500 x 400 to fit the region's mask.
        setCanvas(250, 200);
        if (c.reopen)
            editor->openWith(flatDepth(1000, 800, 0.6f), lve::Image(), {});
        else
            editor->refreshBase(flatDepth(1000, 800, 0.6f));
        EXPECT_EQ(editor->workingBase().width, 500);
        EXPECT_EQ(editor->regions()[0].coverage.width, 500);
        EXPECT_EQ(editor->regionMask().width, 500);
        editor->hide();
    }
}

TEST_F(DepthDocumentTest, EveryStepUndoesAndRedoesExactly) {
    editor->setWorkingScale(1.0);
    editor->resetToBase(rampDepth(120, 80));
    // Entry 0 is the depth before any edit and entry k the depth after step k, so the eight steps
    // make nine entries.
    std::vector<lve::Image> depths{editor->editedDepth()};
    const auto edited = [&] { depths.push_back(editor->editedDepth()); };
    DepthEditorWindow::ActionParams p = editor->currentSettings();
    p.effect = int(Effect::Offset);
    p.p1 = 0.3;
    editor->setCurrentSettings(p);

    editor->addAction(rectMask(120, 80, 10, 10, 60, 50)); // 1 add a region
    edited();
    p.effect = int(Effect::Flatten);
    p.p1 = 0.9;
    editor->setCurrentSettings(p);
    editor->applyParamsToCurrent(); // 2 change its effect
    edited();
    p.feather = 4;
    editor->setCurrentSettings(p);
    editor->applyParamsToCurrent(); // 3 feather it
    edited();
    editor->addAction(rectMask(120, 80, 50, 30, 100, 70)); // 4 add a second
    edited();
    // Replaces the mask of the region at index 1 and counts as one step, as a finished gizmo drag
    // does.
    editor->commitCoverage(1, rectMask(120, 80, 70, 20, 110, 60)); // 5 transform the second
    edited();
    // Deleting works on the current region, so the first one is selected before it. The selection
    // records nothing, which the total of eight below confirms.
    editor->selectAction(0);
    editor->onDeleteAction(); // 6 delete the first
    edited();
    p.effect = int(Effect::Offset);
    p.p1 = -0.2;
    editor->setCurrentSettings(p);
    editor->addAction(rectMask(120, 80, 0, 60, 40, 80)); // 7 add a third
    edited();
    editor->onClearAll(); // 8 clear all
    edited();

    ASSERT_EQ(editor->history()->undoCount(), 8);
    // Neighbouring depths must differ; if a step changed nothing, the comparisons below would also
    // pass for an undo that did nothing.
    for (size_t i = 1; i < depths.size(); ++i) ASSERT_FALSE(sameImage(depths[i], depths[i - 1])) << i;
    for (int k = 8; k >= 1; --k) {
        editor->onUndo();
        EXPECT_TRUE(sameImage(editor->editedDepth(), depths[size_t(k - 1)])) << "undo to " << k - 1;
    }
    // Goes all the way forward after going all the way back, so each step is applied again to the
    // state it was first made on.
    for (int k = 1; k <= 8; ++k) {
        editor->onRedo();
        EXPECT_TRUE(sameImage(editor->editedDepth(), depths[size_t(k)])) << "redo to " << k;
    }
}

TEST_F(DepthDocumentTest, UndoRestoresListAndSelection) {
    struct Case {
        const char* name;
        int regions;     // regions added first
        int current;     // made current before the edit (-1: none)
        bool clear;      // clear all, else delete the current one, or (regions == 1, current 0) undo the add
        bool undoTheAdd; // the edit is the add itself
        int expectCount;
        int expectCurrent;
    };
    // Each case names the count and the current index after one undo. Emptying the list leaves -1,
    // and the other two must bring back index 1 as the current region, not merely the last one.
    const Case kCases[] = {
        {"undo of the only add empties the list", 1, 0, false, true, 0, -1},
        {"undo of a delete re-inserts and selects", 3, 1, false, false, 3, 1},
        {"undo of clear selects the former current", 3, 1, true, false, 3, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        editor = std::make_unique<DepthEditorWindow>();
        editor->setWorkingScale(1.0);
        editor->resetToBase(rampDepth(60, 40));
        // The boxes lie at x 0 to 8, 10 to 18 and 20 to 28 and do not overlap, so a region put
        // back in the wrong place shows up in its mask.
        for (int i = 0; i < c.regions; ++i) editor->addAction(rectMask(60, 40, i * 10, 0, i * 10 + 8, 8));
        // A copy, not a reference, as the edit below removes this region from the list.
        const lve::DepthAction second = c.regions > 1 ? editor->regions()[1] : lve::DepthAction();
        editor->selectAction(c.current);
        if (c.clear) {
            editor->onClearAll();
        } else if (!c.undoTheAdd) {
            editor->onDeleteAction();
        }
        // When neither branch above ran, the latest step is the add itself, since selecting a
        // region records none.
        editor->onUndo();
        EXPECT_EQ(int(editor->regions().size()), c.expectCount);
        EXPECT_EQ(editor->currentIndex(), c.expectCurrent);
        if (c.regions > 1) {
            EXPECT_TRUE(sameImage(editor->regions()[1].coverage, second.coverage));
        }
        // A second round through redo and undo must end in the same list, so that a step can be
        // used more than once.
        editor->onRedo();
        editor->onUndo();
        EXPECT_EQ(int(editor->regions().size()), c.expectCount);
    }
}

TEST_F(DepthDocumentTest, NavigationAndEmptyEditsRecordNothing) {
    editor->setWorkingScale(1.0);
    editor->resetToBase(rampDepth(60, 40));
    // With no region there is nothing to delete or clear, and neither call may leave an empty step
    // behind.
    editor->onDeleteAction();
    editor->onClearAll();
    EXPECT_EQ(editor->history()->undoCount(), 0);
    for (int i = 0; i < 3; ++i) editor->addAction(rectMask(60, 40, i * 10, 0, i * 10 + 8, 8));
    struct Case {
        const char* name;
        int select;
        int expect;
    };
    // An index outside the list is brought to its nearest end, so a negative one gives 0 and not
    // -1. The last case leaves region 1 current, which the settings change below relies on.
    const Case kCases[] = {{"beyond the end", 99, 2}, {"negative", -5, 0}, {"inside", 1, 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        editor->selectAction(c.select);
        EXPECT_EQ(editor->currentIndex(), c.expect);
    }
    // A settings change that ends where it started pushes nothing.
    const int steps = editor->history()->undoCount();
    DepthEditorWindow::ActionParams p = editor->currentSettings();
    p.feather = 7;
    editor->setCurrentSettings(p);
    p.feather = editor->regions()[1].feather;
    // The settings go to feather 7 and back before they are applied. What counts is the difference
    // from the region when applyParamsToCurrent runs, and by then there is none.
    editor->setCurrentSettings(p);
    editor->applyParamsToCurrent();
    EXPECT_EQ(editor->history()->undoCount(), steps);
}

TEST_F(DepthDocumentTest, NewRegionsTakeTheLastShownSettings) {
    editor->setWorkingScale(1.0);
    ASSERT_TRUE(editor->loadActions(rampDepth(1000, 800), lve::Image(), blobOf(contourAndBlur(), 1000, 800)));
    // Loading selected the Blur region and showed its settings, so the next region added takes
    // Blur from them.
    editor->addAction(rectMask(1000, 800, 0, 0, 5, 5));
    EXPECT_EQ(editor->regions().back().effect, int(Effect::Blur));
    DepthEditorWindow fresh;
    fresh.setWorkingScale(1.0);
    fresh.resetToBase(rampDepth(20, 20));
    fresh.addAction(rectMask(20, 20, 0, 0, 5, 5));
    // A window that has shown no region yet starts with effect None.
    EXPECT_EQ(fresh.regions().back().effect, int(Effect::None));
}

TEST_F(DepthDocumentTest, UndoButtonsCountTheSteps) {
    editor->setWorkingScale(1.0);
    editor->resetToBase(rampDepth(60, 40));
    EXPECT_FALSE(editor->undoButton()->isEnabled());
    // The tooltips are compared as whole texts, so a change of wording in the window has to be
    // made here too. They cover no steps, one step and several, with the singular for one.
    EXPECT_EQ(editor->undoButton()->toolTip(),
              QStringLiteral("<html>Undo (Ctrl+Z). Nothing to undo yet.</html>"));
    EXPECT_EQ(editor->redoButton()->toolTip(),
              QStringLiteral("<html>Redo (Ctrl+Shift+Z). Nothing to redo.</html>"));
    editor->addAction(rectMask(60, 40, 0, 0, 8, 8));
    editor->addAction(rectMask(60, 40, 10, 0, 18, 8));
    EXPECT_EQ(editor->undoButton()->toolTip(),
              QStringLiteral("<html>Undo the last edit (Ctrl+Z). 2 steps held.</html>"));
    // One of the two steps moves from undo to redo, so both buttons now count a single step.
    editor->onUndo();
    EXPECT_TRUE(editor->redoButton()->isEnabled());
    EXPECT_EQ(editor->redoButton()->toolTip(),
              QStringLiteral("<html>Redo the edit just undone (Ctrl+Shift+Z). 1 step available.</html>"));
    EXPECT_EQ(editor->undoButton()->toolTip(),
              QStringLiteral("<html>Undo the last edit (Ctrl+Z). 1 step held.</html>"));
}

TEST_F(DepthDocumentTest, DamagedBlobsLeaveTheDocumentAlone) {
    const std::vector<unsigned char> good = blobOf(contourAndBlur(), 1000, 800);
    std::vector<unsigned char> badHeader = good;
    // Flipping all bits of the first byte is certain to change it, whatever the header holds.
    badHeader[0] ^= 0xff;
    struct Case {
        const char* name;
        std::vector<unsigned char> blob;
    };
    // The three blobs fail at different depths: wrong header bytes, 12 bytes that end within the
    // header, and 60 bytes that end within the first record.
    const Case kCases[] = {
        {"bad header", badHeader},
        {"cut inside the header", std::vector<unsigned char>(good.begin(), good.begin() + 12)},
        {"cut before the first record ends", std::vector<unsigned char>(good.begin(), good.begin() + 60)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        editor = std::make_unique<DepthEditorWindow>();
        editor->setWorkingScale(1.0);
        editor->resetToBase(rampDepth(100, 80));
        editor->addAction(rectMask(100, 80, 0, 0, 10, 10));
        const lve::Image edited = editor->editedDepth();
        QSignalSpy updated(editor.get(), &DepthEditorWindow::depthModelUpdated);
        // The call also brings a 1000 x 800 base. When the blob is refused, the 100 x 80 document
        // must keep its depth, region and history and send no signal, so nothing may be replaced
        // before the blob has been read.
        EXPECT_FALSE(editor->loadActions(rampDepth(1000, 800), lve::Image(), c.blob));
        EXPECT_EQ(updated.count(), 0);
        EXPECT_EQ(editor->regions().size(), 1u);
        EXPECT_TRUE(editor->history()->canUndo());
        EXPECT_TRUE(sameImage(editor->editedDepth(), edited));
    }
}

TEST_F(DepthDocumentTest, HostileSettingsAreBoundedOnEntry) {
    lve::DepthAction wild = lvtest::region(rectMask(100, 80, 0, 0, 50, 50), Effect::Gradient);
    // The blob itself is well formed, so loading succeeds and the values are bounded instead of
    // refused. The grow is so near the lowest 32-bit integer that doubling it on the way to full
    // size would overflow, and infinity and NaN would spread through any later sum.
    wild.feather = 1e30f;
    wild.grow = -2000000000;
    wild.gradientAngle = std::numeric_limits<double>::infinity();
    wild.amount = std::numeric_limits<double>::quiet_NaN();
    editor->setWorkingScale(0.5);
    ASSERT_TRUE(editor->loadActions(rampDepth(100, 80), lve::Image(), blobOf({wild}, 100, 80)));
    const lve::DepthAction& r = editor->fullResActions()[0];
    EXPECT_LE(r.feather, 100.0f);
    EXPECT_GE(r.grow, -100);
    EXPECT_TRUE(std::isfinite(r.gradientAngle));
    EXPECT_TRUE(std::isfinite(r.amount));
    EXPECT_TRUE(std::isfinite(editor->regions()[0].feather));
}

TEST_F(DepthDocumentTest, SaveAfterLoadBelowFullSizeReturnsTheSameBytes) {
    struct Case {
        const char* name;
        double scale;
    };
    const Case kCases[] = {{"25 %", 0.25}, {"50 %", 0.5}, {"100 %", 1.0}};
    const std::vector<unsigned char> blob = blobOf(contourAndBlur(), 1000, 800);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        editor = std::make_unique<DepthEditorWindow>();
        editor->setWorkingScale(c.scale);
        ASSERT_TRUE(editor->loadActions(rampDepth(1000, 800), lve::Image(), blob));
        // The bytes cannot come from the working values: at 25 % grow 6 is 1.5, rounded to 2, and
        // would return as 8. Saving has to use the loaded full-size regions as long as they are
        // unchanged.
        EXPECT_EQ(editor->serialize(), blob);
    }
    DepthEditorWindow empty;
    // No regions give an empty blob, not a header with a count of zero.
    EXPECT_TRUE(empty.serialize().empty());
}

} // namespace
