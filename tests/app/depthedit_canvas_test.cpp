// The depth editor's canvas: fit, zoom and pan with the two mappings, the picture's colours, the
// selection tools, brush stamps and strokes, the gizmo's drags, the ruler, and undo keys that wait for
// a gesture to end.
#include "depth_editor.h"

#include "Theme.h"
#include "depthedit/DepthCanvas.h"
#include "depthedit/DepthRulerDialog.h"
#include "editing/UndoStack.h"

#include <QPainter>
#include <QSlider>
#include <QToolButton>

#include <cmath>

namespace {

using lvtest::flatDepth;
using lvtest::rectMask;
using lvtest::sameImage;
using Effect = lve::DepthEffect;

// Runs the editor by calling its canvas handlers directly with canvas points, so no real mouse
// events are needed. open() puts in a flat depth at full size and paints once, tool() picks a tool
// through its button, and press, move and release make up a gesture. The view's scale and offset
// are settled by a paint, so a test that zooms, pans or builds a new editor paints again before it
// maps points or grabs a handle. Results are read back as regions, coverage, undo counts or
// pixels.
class DepthCanvasTest : public lvtest::DepthEditorTest {
protected:
    // A flat w x h depth edited at full size on a canvas of cw x ch.
    void open(int w, int h, int cw, int ch, float depth = 0.5f) {
        // The canvas size and the scale are set before the depth goes in, so region masks have the
        // depth's own pixels. The picture is still fitted to the canvas; where both have one size,
        // such as 400 x 250, canvas points are also image pixels.
        editor->canvas()->setFixedSize(cw, ch);
        editor->setWorkingScale(1.0);
        editor->resetToBase(flatDepth(w, h, depth));
        paint();
    }
    // One paint of the canvas, which fixes the view's scale and offset.
    QImage paint() {
        // QImage leaves new pixels uninitialised, so comparing two of these pictures relies on
        // canvasPaint covering the whole target.
        QImage target(editor->canvas()->size(), QImage::Format_RGB32);
        QPainter p(&target);
        editor->canvasPaint(p);
        return target;
    }
    void tool(const char* name) {
        auto* b = editor->findChild<QToolButton*>(QLatin1String(name));
        // ASSERT_NE returns from this helper only and the calling test goes on, so the button's
        // name is put in the message.
        ASSERT_NE(b, nullptr) << name;
        b->click();
    }
    void press(QPoint at, Qt::MouseButton b = Qt::LeftButton) { editor->canvasMousePress(at, b); }
    void move(QPoint at) { editor->canvasMouseMove(at); }
    void release(QPoint at, Qt::MouseButton b = Qt::LeftButton) { editor->canvasMouseRelease(at, b); }
    void click(QPoint at) {
        press(at);
        release(at);
    }
    float coverageAt(int index, int x, int y) const {
        // Coverage is stored row by row, so pixel (x, y) sits at y * width + x. Neither the index
        // nor the point is checked here; the region has to exist before the call.
        const lve::Image& c = editor->regions()[size_t(index)].coverage;
        return c.data[size_t(y) * size_t(c.width) + size_t(x)];
    }
    void settings(Effect e, double p1) {
        // Starts from the current settings so that only the effect and p1 change. They reach a
        // region when one is added afterwards, so this call belongs before the gesture or
        // addAction.
        DepthEditorWindow::ActionParams p = editor->currentSettings();
        p.effect = int(e);
        p.p1 = p1;
        editor->setCurrentSettings(p);
    }
};

TEST_F(DepthCanvasTest, PictureFitsAndMapsBothWays) {
    open(1000, 500, 800, 600);
    // The smaller ratio wins: 800 / 1000 = 0.8 against 600 / 500 = 1.2. The picture is then 400 px
    // high and (600 - 400) / 2 = 100 px are left above it, so canvas (400, 300) maps to (400 /
    // 0.8, 200 / 0.8) = (500, 250).
    EXPECT_DOUBLE_EQ(editor->displayScale(), 0.8);
    EXPECT_EQ(editor->drawnSize(), QSize(800, 400));
    EXPECT_EQ(editor->pictureOffset(), QPoint(0, 100));
    const lve::DPoint p = editor->canvasToImage(QPoint(400, 300));
    EXPECT_DOUBLE_EQ(p.x, 500);
    EXPECT_DOUBLE_EQ(p.y, 250);
    EXPECT_EQ(editor->imageToCanvas({500, 250}), QPoint(400, 300));
}

TEST_F(DepthCanvasTest, WheelZoomKeepsThePointAndStops) {
    open(1000, 500, 800, 600);
    const QPoint at(400, 300); // the canvas centre
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const lve::DPoint before = editor->canvasToImage(at);
        editor->canvasWheel(at, 120);
        // The wheel changes the zoom, but the mapping is settled in a paint; without one here, the
        // second reading would not test the new view.
        paint();
        const lve::DPoint after = editor->canvasToImage(at);
        EXPECT_LE(std::hypot(after.x - before.x, after.y - before.y), 0.5); // image pixels
    }
    // More notches than needed in both directions, so the zoom runs into its upper limit of 16 and
    // then into its lower limit of 1, the fitted view.
    for (int i = 0; i < 30; ++i) editor->canvasWheel(at, 120);
    EXPECT_DOUBLE_EQ(editor->zoomFactor(), 16);
    for (int i = 0; i < 40; ++i) editor->canvasWheel(at, -120);
    EXPECT_DOUBLE_EQ(editor->zoomFactor(), 1);
}

TEST_F(DepthCanvasTest, PanStaysInsideAndRightButtonPansWithEveryTool) {
    const char* tools[] = {"toolLasso",          "toolRectangle",  "toolEllipse", "toolPolygon", "toolWand",
                           "toolSelectionBrush", "toolDepthBrush", "toolGizmo",   "toolRuler"};
    open(1000, 500, 800, 600);
    // At zoom 4 the scale is 3.2 and the picture 3200 x 1600, so its offset can move between -2400
    // and 0 across and -1000 and 0 down. The nine pans below add up to (-180, -90) from the middle
    // and never reach a limit, which would shorten a pan.
    editor->zoomAt(4, 400, 300);
    paint();
    for (const char* t : tools) {
        SCOPED_TRACE(t);
        tool(t);
        const QPoint before = editor->pictureOffset();
        press({400, 300}, Qt::RightButton);
        move({380, 290});
        release({380, 290}, Qt::RightButton);
        paint();
        EXPECT_EQ(editor->pictureOffset(), before + QPoint(-20, -10));
        // A right-button drag must not start the chosen tool's own gesture, whichever tool that
        // is, so no region may appear.
        EXPECT_TRUE(editor->regions().empty());
    }
    struct Case {
        const char* name;
        QPoint drag;
    };
    const Case kCases[] = {{"far right and down", {5000, 5000}}, {"far left and up", {-5000, -5000}}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        press({400, 300}, Qt::MiddleButton);
        move(QPoint(400, 300) + c.drag);
        release(QPoint(400, 300) + c.drag, Qt::MiddleButton);
        paint();
        const QPoint off = editor->pictureOffset();
        const QSize drawn = editor->drawnSize();
        // An offset of 0 puts the picture's left or top edge on the canvas edge, and canvas size
        // minus drawn size does the same for the right or bottom edge. Between the two no
        // background shows.
        EXPECT_LE(off.x(), 0);
        EXPECT_LE(off.y(), 0);
        EXPECT_GE(off.x(), 800 - drawn.width());
        EXPECT_GE(off.y(), 600 - drawn.height());
    }
}

TEST_F(DepthCanvasTest, PictureColours) {
    struct Case {
        const char* name;
        float depth;
        bool region;   // an all-ones region (effect None) is current
        double source; // underlay strength, negative: underlay off
        QRgb expect;
    };
    // The underlay is mixed by its strength: 200 * 0.7 + 0 * 0.3 = 140, and likewise 70 and 35 for
    // the other channels. Depth 0.5 is 127.5 of 255 and rounds up to 128.
    const Case kCases[] = {
        {"cyan overlay over grey 0.5", 0.5f, true, -1, qRgb(90, 150, 164)},
        {"underlay 0.7 over depth 0", 0.0f, false, 0.7, qRgb(140, 70, 35)},
        {"underlay strength 0 is plain grey", 0.0f, false, 0.0, qRgb(0, 0, 0)},
        {"plain grey", 0.5f, false, -1, qRgb(128, 128, 128)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so that neither a region nor an underlay setting carries
        // over. The source image is set in all of them, which shows that it stays out of the
        // picture until the underlay is switched on.
        editor = std::make_unique<DepthEditorWindow>();
        QImage source(40, 20, QImage::Format_RGB888);
        source.fill(QColor(200, 100, 50));
        editor->setSourceImage(source);
        open(40, 20, 400, 300, c.depth);
        if (c.region) editor->onSelectAll();
        // Strength 0 still switches the underlay on, while a negative value skips the call; the
        // two cases reach plain grey by different ways.
        if (c.source >= 0) editor->setSourceUnderlay(true, c.source);
        EXPECT_EQ(editor->canvasPicture().pixel(10, 10), c.expect);
    }
    struct Theme {
        ThemeManager::Mode mode;
        QRgb background;
    };
    for (const Theme& t : {Theme{ThemeManager::Mode::Dark, qRgb(20, 20, 32)},
                           Theme{ThemeManager::Mode::Light, qRgb(244, 246, 249)}}) {
        // The theme belongs to a shared manager, not to the window, and is set before the window
        // is built. No depth is loaded, so the pixel read below comes from the background alone.
        ThemeManager::instance()->setModeTransient(t.mode);
        editor = std::make_unique<DepthEditorWindow>();
        editor->canvas()->setFixedSize(100, 80);
        EXPECT_EQ(paint().pixel(2, 2), t.background);
    }
}

TEST_F(DepthCanvasTest, PolygonClosesNearItsFirstPoint) {
    struct Case {
        const char* name;
        std::vector<QPoint> clicks;
        size_t regions;
        size_t outline; // points of the outline still open
    };
    // Distances are canvas pixels, not image pixels: the scale is 0.8 here, so 8 px on the canvas
    // are 10 in the image. Closing also needs three vertices, so a click on the first point with
    // only two placed adds a third at the same spot.
    const Case kCases[] = {
        {"8 px from the first closes", {{100, 200}, {300, 200}, {300, 400}, {108, 200}}, 1, 0},
        {"9 px from the first adds a vertex", {{100, 200}, {300, 200}, {300, 400}, {109, 200}}, 0, 4},
        {"with two vertices the first adds a third", {{100, 200}, {300, 200}, {100, 200}}, 0, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        editor = std::make_unique<DepthEditorWindow>();
        open(1000, 500, 800, 600);
        tool("toolPolygon");
        for (const QPoint& at : c.clicks) click(at);
        EXPECT_EQ(editor->regions().size(), c.regions);
        EXPECT_EQ(editor->outline().size(), c.outline);
    }
    // The editor left by the last case still has three open points; switching the tool drops them
    // without making a region.
    tool("toolLasso");
    EXPECT_TRUE(editor->outline().empty());
    EXPECT_FALSE(editor->shapeInProgress());
    EXPECT_TRUE(editor->regions().empty());
}

TEST_F(DepthCanvasTest, ShapesAndSelectAllAddRegions) {
    DepthEditorWindow empty;
    // Without a depth there is no size for a mask, so selecting all adds nothing.
    empty.onSelectAll();
    EXPECT_TRUE(empty.regions().empty());
    open(100, 50, 100, 50);
    editor->onSelectAll();
    ASSERT_EQ(editor->regions().size(), 1u);
    for (float v : editor->regions()[0].coverage.data) ASSERT_EQ(v, 1.0f);
    EXPECT_EQ(editor->currentIndex(), 0);
    tool("toolRectangle");
    // The rectangle is appended after the select-all region, so it has index 1. It spans x 10 to
    // 30, which puts x = 15 inside and x = 35 outside.
    press({10, 10});
    move({30, 20});
    release({30, 20});
    ASSERT_EQ(editor->regions().size(), 2u);
    EXPECT_EQ(coverageAt(1, 15, 15), 1.0f);
    EXPECT_EQ(coverageAt(1, 35, 15), 0.0f);
}

TEST_F(DepthCanvasTest, BrushStampsAlongTheWay) {
    open(400, 200, 400, 200);
    tool("toolSelectionBrush");
    QSlider* size = editor->findChild<QSlider*>(QStringLiteral("Brush size"));
    size->setValue(64);
    press({100, 100});
    move({200, 100});
    // One stamp falls at the press and eleven along the 100 px of the move. The count is read
    // before the release, while the stroke is still open.
    EXPECT_EQ(editor->strokeStamps(), 1 + 11);
    release({200, 100});

    struct Case {
        const char* name;
        int diameter;
        int softness; // percent
        lve::DPoint at;
        QPoint pixel;
        float value;
    };
    // Distances run from pixel centres, which lie at + 0.5. A 1 px brush at 10.5 is 0 from pixel
    // 10 and 1 from pixel 11, beyond its radius of 0.5; a centre exactly 0.5 away still counts.
    // With diameter 20, pixel 55 is 5 from 50.5, half the radius of 10: there softness 100 has
    // fallen to 0.5, while softness 50 is still at full strength.
    const Case kCases[] = {
        {"hard 1 px covers its centre", 1, 0, {10.5, 10.5}, {10, 10}, 1.0f},
        {"hard 1 px skips the next pixel", 1, 0, {10.5, 10.5}, {11, 10}, 0.0f},
        {"hard 1 px reaches a centre 0.5 away", 1, 0, {10.5, 10.0}, {10, 9}, 1.0f},
        {"soft brush is 0.5 at half the radius", 20, 100, {50.5, 50.5}, {55, 50}, 0.5f},
        {"half-soft brush is full at half the radius", 20, 50, {50.5, 50.5}, {55, 50}, 1.0f},
    };
    QSlider* softness = editor->findChild<QSlider*>(QStringLiteral("Softness"));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        size->setValue(c.diameter);
        softness->setValue(c.softness);
        // The stroke starts from an image point, as whole canvas pixels could not give positions
        // such as 10.5. The buffer is read before endStroke closes the stroke.
        editor->beginStroke(c.at);
        const lve::Image& b = editor->strokeBuffer();
        EXPECT_NEAR(b.data[size_t(c.pixel.y()) * size_t(b.width) + size_t(c.pixel.x())], c.value, 1e-6);
        editor->endStroke();
    }
}

TEST_F(DepthCanvasTest, StrokesBuildUpInTheirSessionRegion) {
    open(200, 100, 200, 100);
    tool("toolSelectionBrush");
    editor->findChild<QSlider*>(QStringLiteral("Opacity"))->setValue(50);
    // Without softness the brush has full strength at its centre, so the coverage read there
    // depends on the opacity alone.
    editor->findChild<QSlider*>(QStringLiteral("Softness"))->setValue(0);
    settings(Effect::Offset, 0.2);
    click({50, 50});
    ASSERT_EQ(editor->regions().size(), 1u);
    EXPECT_EQ(editor->regions()[0].effect, int(Effect::Offset));
    EXPECT_FLOAT_EQ(coverageAt(0, 50, 50), 0.5f);
    click({50, 50});
    EXPECT_EQ(editor->regions().size(), 1u);
    // The second stroke covers half of what was left: 0.5 + 0.5 * (1 - 0.5) = 0.75. The tool was
    // not switched in between, so it goes into the same region instead of a new one.
    EXPECT_FLOAT_EQ(coverageAt(0, 50, 50), 0.75f);
    EXPECT_EQ(editor->history()->undoCount(), 3); // add, stroke, stroke
}

TEST_F(DepthCanvasTest, DepthBrushPaintsAFlattenRegionAndRelevels) {
    open(200, 100, 200, 100);
    tool("toolDepthBrush");
    QSlider* level = editor->findChild<QSlider*>(QStringLiteral("Level"));
    level->setValue(30);
    // Offset is set on purpose: the depth brush has to make a Flatten region whatever effect the
    // settings hold, with p1 taken from the level, 30 / 100 = 0.3, and no feather or grow.
    settings(Effect::Offset, 0.2);
    click({50, 50});
    ASSERT_EQ(editor->regions().size(), 1u);
    const lve::DepthAction& r = editor->regions()[0];
    EXPECT_EQ(r.effect, int(Effect::Flatten));
    EXPECT_DOUBLE_EQ(r.p1, 0.3);
    EXPECT_EQ(r.feather, 0.0f);
    EXPECT_EQ(r.grow, 0);
    click({120, 50});
    EXPECT_EQ(editor->regions().size(), 1u);
    UndoStack* h = editor->history();
    const int steps = h->undoCount();
    level->setValue(60);
    EXPECT_DOUBLE_EQ(editor->regions()[0].p1, 0.6);
    EXPECT_EQ(h->undoCount(), steps + 1);
    // QSlider reports no change when it is given the value it already has, so a repeated level
    // adds no undo step.
    level->setValue(60);
    EXPECT_EQ(h->undoCount(), steps + 1);
    editor->onUndo();
    EXPECT_DOUBLE_EQ(editor->regions()[0].p1, 0.3);
    // Leaving the tool ends the session, so the first stroke after coming back starts a second
    // region although the level is the same.
    tool("toolLasso");
    tool("toolDepthBrush");
    click({150, 50});
    EXPECT_EQ(editor->regions().size(), 2u);
}

TEST_F(DepthCanvasTest, GizmoDragsScaleRotateAndMove) {
    struct Case {
        const char* name;
        QPoint grab;
        QPoint to;
        // The part number that hitTestGizmo returns for the grabbed point; in this table 4 is a
        // corner, 8 the right edge and 2 the rotation handle.
        int part;
        double scaleX, scaleY;
        bool rotated;
    };
    // A 100 x 50 box from (100, 100), centre (150, 125), on a canvas at scale 1.
    const Case kCases[] = {
        {"corner to twice its distance", {200, 100}, {250, 75}, 4, 2, 2, false},
        {"right edge", {200, 125}, {250, 125}, 8, 2, 1, false},
        {"22 px above the top rotates", {150, 78}, {180, 80}, 2, 1, 1, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        editor = std::make_unique<DepthEditorWindow>();
        open(400, 250, 400, 250);
        settings(Effect::Offset, 0.3);
        editor->addAction(rectMask(400, 250, 100, 100, 200, 150));
        tool("toolGizmo");
        paint();
        ASSERT_TRUE(editor->gizmoValid());
        EXPECT_EQ(editor->hitTestGizmo(c.grab), c.part);
        press(c.grab);
        move(c.to);
        // Scales compare distances from the centre (150, 125). The corner goes from (50, -25) to
        // (100, -50), twice as far on both axes; the edge goes from 50 to 100 in x and leaves y at
        // 1.
        EXPECT_DOUBLE_EQ(editor->gizmoScaleX(), c.scaleX);
        EXPECT_DOUBLE_EQ(editor->gizmoScaleY(), c.scaleY);
        EXPECT_EQ(editor->gizmoAngle() != 0, c.rotated);
        release(c.to);
    }
}

TEST_F(DepthCanvasTest, GizmoDragIsOneStepAppliedOnRelease) {
    open(400, 250, 400, 250, 0.4f);
    settings(Effect::Offset, 0.3);
    editor->addAction(rectMask(400, 250, 100, 100, 200, 150));
    const lve::Image start = editor->regions()[0].coverage;
    // Row 125, column 150 of a depth 400 wide, the middle of the box. The value is kept to show
    // that the same raise turns up at the new place after the drag.
    const float raised = editor->editedDepth().data[125 * 400 + 150];
    ASSERT_GT(raised, 0.4f);
    tool("toolGizmo");
    paint();
    UndoStack* h = editor->history();
    const int steps = h->undoCount();
    press({150, 125});
    move({250, 125});
    EXPECT_FLOAT_EQ(editor->editedDepth().data[125 * 400 + 150], 0.4f); // the region's effect is absent
    EXPECT_FLOAT_EQ(editor->editedDepth().data[125 * 400 + 250], 0.4f);
    // The box moves by 100 px to x 200 to 300, so column 250 is now raised and column 150 is back
    // at the base depth. The whole drag counts as one step.
    release({250, 125});
    EXPECT_FLOAT_EQ(editor->editedDepth().data[125 * 400 + 250], raised);
    EXPECT_FLOAT_EQ(editor->editedDepth().data[125 * 400 + 150], 0.4f);
    EXPECT_EQ(h->undoCount(), steps + 1);
    editor->onUndo();
    EXPECT_TRUE(sameImage(editor->regions()[0].coverage, start));
    // A drag that ends where it began records nothing.
    paint();
    press({150, 125});
    move({170, 125});
    move({150, 125});
    release({150, 125});
    EXPECT_EQ(h->undoCount(), steps);
}

// Each move of a drag redoes only the boxes the region reaches: its coverage, its mask, the picture and
// the picture's scaled copy equal what the whole-image passes give, also with the copy at half size and a
// feathered, grown region.
TEST_F(DepthCanvasTest, GizmoMovesMatchTheWholeImagePasses) {
    struct Case {
        const char* name;
        int canvasW, canvasH;
        float feather;
        int grow;
        QPoint grab; // image pixels
        std::vector<QPoint> path;
    };
    // Grab and path points are image pixels. At half size the box's top is at canvas y 50 and the
    // grab at y 28, so the rotation handle is again 22 px above it, as at scale 1. The move to
    // (20, 230) takes part of the box over the left and bottom borders.
    const Case kCases[] = {
        {"move at scale 1", 400, 250, 3.0f, 2, {150, 125}, {{180, 140}, {330, 60}, {20, 230}, {150, 125}}},
        {"rotate with the copy at half size",
         200,
         125,
         5.0f,
         -1,
         {150, 56},
         {{180, 80}, {60, 100}, {150, 40}}},
        {"corner scale at scale 1", 400, 250, 0.0f, 0, {200, 100}, {{250, 75}, {160, 115}, {390, 10}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        editor = std::make_unique<DepthEditorWindow>();
        open(400, 250, c.canvasW, c.canvasH, 0.3f);
        DepthEditorWindow::ActionParams p = editor->currentSettings();
        p.effect = int(Effect::Offset);
        p.feather = c.feather;
        p.grow = c.grow;
        editor->setCurrentSettings(p);
        editor->addAction(rectMask(400, 250, 100, 100, 200, 150));
        tool("toolGizmo");
        paint();
        const lve::Image start = editor->regions()[0].coverage;
        // Dividing by 1.0 turns the integer coordinates into doubles, since a braced initialiser
        // does not allow narrowing from int.
        const auto at = [&](QPoint q) { return editor->imageToCanvas({q.x() / 1.0, q.y() / 1.0}); };
        ASSERT_NE(editor->hitTestGizmo(at(c.grab)), 0);
        press(at(c.grab));
        for (const QPoint& q : c.path) {
            move(at(q));
            const QImage painted = paint();
            // The expected coverage is made from the mask at the start of the drag with the
            // gizmo's total angle, scale and shift. A move that resampled the result of the move
            // before it would build up rounding and differ.
            lve::Image coverage;
            lve::transformMask(start, editor->gizmoCentre(), editor->gizmoAngle(), editor->gizmoScaleX(),
                               editor->gizmoScaleY(), editor->gizmoShift(), coverage);
            EXPECT_TRUE(sameImage(editor->regions()[0].coverage, coverage));
            lve::Image mask;
            lve::deriveMask(editor->regions()[0], mask);
            EXPECT_TRUE(sameImage(editor->regionMask(), mask));
            // The picture is copied and the canvas painted before rebuildBitmap redoes everything;
            // in the other order both sides would come from the full pass.
            const QImage picture = editor->canvasPicture().copy();
            editor->rebuildBitmap();
            EXPECT_EQ(picture, editor->canvasPicture());
            EXPECT_EQ(painted, paint());
        }
        release(at(c.path.back()));
    }
}

TEST_F(DepthCanvasTest, UndoWaitsForTheGestureToEnd) {
    struct Case {
        const char* name;
        const char* tool;
    };
    const Case kCases[] = {{"mid-stroke", "toolSelectionBrush"}, {"mid-drag", "toolGizmo"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        editor = std::make_unique<DepthEditorWindow>();
        open(400, 250, 400, 250);
        editor->addAction(rectMask(400, 250, 100, 100, 200, 150));
        tool(c.tool);
        paint();
        UndoStack* h = editor->history();
        const int steps = h->undoCount();
        const size_t regions = editor->regions().size();
        press({150, 125});
        move({180, 130});
        editor->onUndo();
        editor->onRedo();
        // This holds as long as the list is not shorter than before the press. An undo that ran at
        // once in the drag case would take back the added region and leave none.
        EXPECT_EQ(editor->regions().size(), std::max<size_t>(regions, editor->regions().size()));
        release({180, 130});
        EXPECT_EQ(h->redoCount(), 0);
        // Only more steps are asked for, not an exact number: a drag records one, but a first
        // stroke records both the new region and the stroke.
        EXPECT_GT(h->undoCount(), steps);
        editor->onUndo();
        EXPECT_EQ(h->redoCount(), 1);
    }
    // A drag abandoned by a tool switch puts the coverage back and records nothing.
    const lve::Image start = editor->regions()[0].coverage;
    // The window of the last case is used again. Its drag has been undone, so the box is back
    // around (150, 125) and the press below grabs it.
    const int steps = editor->history()->undoCount();
    tool("toolGizmo");
    paint();
    press({150, 125});
    move({250, 125});
    tool("toolLasso");
    EXPECT_TRUE(sameImage(editor->regions()[0].coverage, start));
    EXPECT_EQ(editor->history()->undoCount(), steps);
}

TEST_F(DepthCanvasTest, RulerShowsTheCrossSection) {
    open(200, 100, 200, 100);
    std::vector<std::vector<float>> shown;
    std::vector<double> lengths;
    // Takes the place of the ruler's display, so the samples and the length can be inspected
    // without a dialog opening.
    editor->showRuler = [&](QWidget*, const std::vector<float>& s, double length) {
        shown.push_back(s);
        lengths.push_back(length);
    };
    tool("toolRuler");
    click({10, 10});
    click({110, 10});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].size(), 100u);
    DepthRulerDialog dialog(shown[0], lengths[0], nullptr);
    EXPECT_EQ(dialog.summary(),
              QStringLiteral(
                  "Length 100 px   -   depth  min 0.500   max 0.500   mean 0.500   (0 = far, 1 = near)"));
    // Two clicks on one point give a line without length. Nothing is shown, and the ruler still
    // has to finish its gesture.
    click({30, 30});
    click({30, 30});
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_FALSE(editor->shapeInProgress());
    struct Case {
        double value;
        int y;
    };
    // At height 300 the scale runs from y = 270 for 0 up to y = 14 for 1, so y = 270 - 256 *
    // value; 0.25 gives 270 - 64 = 206.
    for (const Case& c : {Case{0, 270}, Case{0.25, 206}, Case{0.5, 142}, Case{0.75, 78}, Case{1, 14}})
        EXPECT_EQ(DepthRulerDialog::valueToY(c.value, 300), c.y) << c.value;
}

} // namespace
