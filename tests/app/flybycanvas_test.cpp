// The flyby canvas: the path it starts with and keeps across backdrops, how clicks add and insert
// points, how box handles and wiggle arrows edit the selected point, the values points inherit, and
// the requests it sends in 3-D mode instead of editing.
#include "flybyedit/FlybyCanvas.h"

#include "window_test.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QSignalSpy>
#include <QWheelEvent>

#include <cmath>

namespace {

// 4000 x 2000 image on an 800 x 400 canvas: widget = image x 0.2, no offset.
class FlybyCanvasTest : public lvtest::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The canvas gets its size first, 800 pixels for an image width of 4000, which gives the
        // 0.2 scale. The backdrop picture is a tenth of the image; points use the 4000 x 2000
        // passed beside it.
        canvas.resize(800, 400);
        canvas.setBackdrop(QImage(400, 200, QImage::Format_RGB888), 4000, 2000);
    }
    // Events go straight to the canvas through sendEvent, so they are handled before the call
    // returns and the widget need not be shown. A test can read the canvas state on the next line.
    void press(const QPointF& p, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QMouseEvent e(QEvent::MouseButtonPress, p, canvas.mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                      mods);
        QCoreApplication::sendEvent(&canvas, &e);
    }
    void move(const QPointF& p) {
        // For a move Qt reports no changed button but the left one as held, which is what makes it
        // a drag. The release below is the reverse: the left button changed and none is held.
        QMouseEvent e(QEvent::MouseMove, p, canvas.mapToGlobal(p), Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(&canvas, &e);
    }
    void release(const QPointF& p) {
        QMouseEvent e(QEvent::MouseButtonRelease, p, canvas.mapToGlobal(p), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(&canvas, &e);
    }
    void click(const QPointF& p, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        press(p, mods);
        release(p);
    }
    void key(int k) {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
        QCoreApplication::sendEvent(&canvas, &e);
    }
    FlybyKeyframe point(double x, double y, int move = flybymove::FlyIn, double zoom = 1.5) {
        FlybyKeyframe k;
        k.x = x;
        k.y = y;
        k.move = move;
        k.zoom = zoom;
        return k;
    }
    // Widgets need the application before they are built.
    struct AppFirst {
        AppFirst() { lvtest::ensureApp(); }
    } appFirst;
    // Must stay declared after appFirst. Members are built in declaration order, so moving the
    // canvas up would create a widget before the application exists.
    FlybyCanvas canvas;
};

TEST_F(FlybyCanvasTest, NewBackdropGivesOneSelectedStartPoint) {
    ASSERT_EQ(canvas.points.size(), 1);
    const FlybyKeyframe& s = canvas.points.first();
    EXPECT_EQ(canvas.selected, 0);
    EXPECT_DOUBLE_EQ(s.x, 2000);
    EXPECT_DOUBLE_EQ(s.y, 1000);
    EXPECT_EQ(s.move, flybymove::Stay);
    EXPECT_EQ(s.frames, 60);
    EXPECT_DOUBLE_EQ(s.zoom, 1.0);
    EXPECT_EQ(s.warp, 30);
    EXPECT_EQ(s.ease, 3);
}

TEST_F(FlybyCanvasTest, BackdropSizeChangeRescalesPoints) {
    struct Case {
        const char* name;
        int w, h;
        double x, y;
    } const kCases[] = {
        {"same size", 4000, 2000, 1000, 600},
        {"half size", 2000, 1000, 500, 300},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case first goes back to the 4000 x 2000 backdrop, so the rescale starts from a
        // known size and not from what the case before left. At half size 1000 becomes 500 and 600
        // becomes 300.
        canvas.setBackdrop(QImage(400, 200, QImage::Format_RGB888), 4000, 2000);
        canvas.points = {point(1000, 600)};
        canvas.setBackdrop(QImage(400, 200, QImage::Format_RGB888), c.w, c.h);
        EXPECT_DOUBLE_EQ(canvas.points.first().x, c.x);
        EXPECT_DOUBLE_EQ(canvas.points.first().y, c.y);
    }
}

TEST_F(FlybyCanvasTest, StartPointIsNeverDeleted) {
    // The three ways to delete are tried on the start point in turn: the Delete key, a Ctrl click
    // and the direct call. Afterwards point 2 of three is removed, and the selection moves back to
    // 1, the last index that still exists.
    const QPointF start = canvas.pointDisplayCenter(0);
    key(Qt::Key_Delete);
    click(start, Qt::ControlModifier);
    canvas.deleteSelected();
    EXPECT_EQ(canvas.points.size(), 1);

    canvas.points = {canvas.points.first(), point(1000, 500), point(3000, 500)};
    canvas.setSelected(2);
    canvas.deleteSelected();
    EXPECT_EQ(canvas.points.size(), 2);
    EXPECT_EQ(canvas.selected, 1);
}

TEST_F(FlybyCanvasTest, ViewZoomStaysInRange) {
    for (int i = 0; i < 50; ++i) canvas.zoomIn();
    EXPECT_DOUBLE_EQ(canvas.viewZoom, 16.0);
    for (int i = 0; i < 80; ++i) canvas.zoomOut();
    EXPECT_DOUBLE_EQ(canvas.viewZoom, 0.1);
    canvas.fitView();
    // The wheel delta is 120 sideways and 0 vertically. From the fitted zoom of 1 the view is
    // expected to go one step out, to 1 / 1.15, about 0.870.
    QWheelEvent sideways(QPointF(400, 200), QPointF(400, 200), QPoint(), QPoint(120, 0), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&canvas, &sideways);
    EXPECT_NEAR(canvas.viewZoom, 1 / 1.15, 1e-12);
}

TEST_F(FlybyCanvasTest, ClicksAddOnlyWithinTheThreshold) {
    struct Case {
        const char* name;
        QPointF releaseOffset;
        int points;
    } const kCases[] = {
        {"released 2 px away adds", {2, 0}, 2},
        {"released 3 px away adds nothing", {3, 0}, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        canvas.resetPath();
        const QPointF p(100, 100);
        // No move event is sent between press and release, so the decision rests on the distance
        // between those two positions: 2 pixels still count as a click and 3 do not.
        press(p);
        release(p + c.releaseOffset);
        EXPECT_EQ(canvas.points.size(), c.points);
    }
}

TEST_F(FlybyCanvasTest, SmallDragDoesNotMove) {
    const QPointF p = canvas.pointDisplayCenter(0);
    press(p);
    move(p + QPointF(2, 0));
    release(p + QPointF(2, 0));
    EXPECT_DOUBLE_EQ(canvas.points.first().x, 2000);
    // At 0.2 canvas pixels per image pixel, a drag of 20 moves the point by 100, from 2000 to
    // 2100. The 2-pixel drag before it would have been worth 10 image pixels but stays under the
    // threshold and is dropped.
    press(p);
    move(p + QPointF(20, 0));
    release(p + QPointF(20, 0));
    EXPECT_DOUBLE_EQ(canvas.points.first().x, 2100);
}

TEST_F(FlybyCanvasTest, ClickAppendsOrInserts) {
    // With only the start point: a flyin of 60 frames that otherwise copies the start point.
    canvas.points.first().hold = 7;
    // A value unlike the 60 of a new point, so the test can tell that frames is not inherited
    // while zoom and hold are.
    canvas.points.first().frames = 12;
    canvas.points.first().zoom = 2.0; // boxes smaller than the image, so the two points show apart
    click(QPointF(100, 100));
    ASSERT_EQ(canvas.points.size(), 2);
    FlybyKeyframe k = canvas.points.at(1);
    EXPECT_EQ(k.move, flybymove::FlyIn);
    EXPECT_EQ(k.frames, 60);
    EXPECT_DOUBLE_EQ(k.zoom, 2.0);
    EXPECT_EQ(k.hold, 7);
    EXPECT_DOUBLE_EQ(k.x, 500);
    EXPECT_EQ(canvas.selected, 1);

    // A click on the first segment inserts the default point.
    const QPointF mid = (canvas.pointDisplayCenter(0) + canvas.pointDisplayCenter(1)) / 2;
    // The segment is clicked where it is drawn. The appended point sits at widget (100, 100), but
    // its box of 400 x 200 is kept inside the canvas, so it shows at (200, 100) and the middle is
    // (300, 150). The new point goes in at index 1 and takes default values, not those of its
    // neighbours.
    click(mid);
    ASSERT_EQ(canvas.points.size(), 3);
    k = canvas.points.at(1);
    EXPECT_EQ(k.move, flybymove::FlyIn);
    EXPECT_EQ(k.frames, 60);
    EXPECT_DOUBLE_EQ(k.zoom, 1.5);
    EXPECT_EQ(k.warp, 30);
    EXPECT_EQ(k.ease, 3);
    EXPECT_EQ(k.hold, 0);
}

// A point appended where the inherited framing would fill the image (its box kept inside the image
// would sit in the middle) gets the default close-up, so it shows where the click put it.
TEST_F(FlybyCanvasTest, ANewPointShowsWhereItWasClicked) {
    constexpr int kNone = -1; // only the start point (a stay at zoom 1)
    struct Case {
        const char* name;
        int lastMove; // of a second point, or kNone
        double lastZoom;
        int frameW, frameH; // the flyby frame (0: the image)
        int move;
        double zoom;
    } const kCases[] = {
        {"after the start point at zoom 1", kNone, 1.0, 0, 0, flybymove::FlyIn, 1.5},
        {"after a moveto at zoom 1", flybymove::MoveTo, 1.0, 0, 0, flybymove::FlyIn, 1.5},
        {"after a stay at zoom 1", flybymove::Stay, 1.0, 0, 0, flybymove::ZoomTo, 1.5},
        {"a zoom that already frames less keeps it", flybymove::FlyIn, 2.0, 0, 0, flybymove::FlyIn, 2.0},
        {"a small frame at zoom 1 keeps it", flybymove::FlyTo, 1.0, 1920, 1080, flybymove::FlyTo, 1.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        canvas.resetPath();
        canvas.frameWidth = c.frameW;
        canvas.frameHeight = c.frameH;
        if (c.lastMove != kNone) canvas.points.append(point(2000, 1000, c.lastMove, c.lastZoom));
        const int before = int(canvas.points.size());
        // Chosen so that the box decides the result. At zoom 1 the box spans the 800 x 400 canvas
        // and its centre is held at (400, 200), away from the click. At zoom 1.5 its half size is
        // about 267 x 133, so a centre at (300, 150) fits.
        const QPointF at(300, 150); // image (1500, 750)
        click(at);
        ASSERT_EQ(canvas.points.size(), before + 1);
        const FlybyKeyframe& k = canvas.points.last();
        EXPECT_DOUBLE_EQ(k.x, 1500);
        EXPECT_DOUBLE_EQ(k.y, 750);
        EXPECT_EQ(k.move, c.move);
        EXPECT_DOUBLE_EQ(k.zoom, c.zoom);
        const QPointF shown = canvas.pointDisplayCenter(before);
        EXPECT_NEAR(shown.x(), at.x(), 0.5);
        EXPECT_NEAR(shown.y(), at.y(), 0.5);
    }
    canvas.frameWidth = canvas.frameHeight = 0;
}

TEST_F(FlybyCanvasTest, ZoomHandleChangesMoveAndClampsZoom) {
    struct Case {
        const char* name;
        int index;
        int moveBefore;
        int moveAfter;
    } const kCases[] = {
        {"stay becomes zoomto", 1, flybymove::Stay, flybymove::ZoomTo},
        {"moveto becomes flyin", 1, flybymove::MoveTo, flybymove::FlyIn},
        {"flyto becomes flyin", 1, flybymove::FlyTo, flybymove::FlyIn},
        {"zoomto stays", 1, flybymove::ZoomTo, flybymove::ZoomTo},
        {"start point keeps its move", 0, flybymove::Stay, flybymove::Stay},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FlybyKeyframe start = point(2000, 1000, flybymove::Stay, 1.0);
        // Both points have zoom 1, so the box starts at the same size whether or not the move in
        // the case carries a zoom of its own. Its half width is 400 canvas pixels.
        canvas.points = {start, point(2000, 1000, c.moveBefore, 1.0)};
        canvas.setSelected(c.index);
        double cx, cy, hw, hh, r;
        ASSERT_TRUE(canvas.fovBoxAt(c.index, cx, cy, hw, hh, r));
        const QPointF edge(cx + hw, cy);
        press(edge);
        // Kind 2 is the zoom handle, on the middle of the box's edge; the roll test below expects
        // kind 1 at the corner.
        ASSERT_EQ(canvas.handleKind, 2);
        // The zoom is the half width at zoom 1 divided by the pointer's distance from the centre.
        // 400 / 100000 is raised to 0.05, 400 / 0.5 = 800 is cut to 32, and 400 / 200 gives 2.
        move(QPointF(cx + 100000, cy));
        EXPECT_DOUBLE_EQ(canvas.points.at(c.index).zoom, 0.05);
        move(QPointF(cx + 0.5, cy));
        EXPECT_DOUBLE_EQ(canvas.points.at(c.index).zoom, 32.0);
        move(QPointF(cx + 200, cy));
        EXPECT_DOUBLE_EQ(canvas.points.at(c.index).zoom, 2.0);
        release(QPointF(cx + 200, cy));
        // A moveto or flyto point keeps the zoom that came before it, so a zoom set by the handle
        // would have no effect there. The move therefore turns into one that zooms, while the
        // start point keeps its stay.
        EXPECT_EQ(canvas.points.at(c.index).move, c.moveAfter);
    }
}

TEST_F(FlybyCanvasTest, RollHandleStaysInRange) {
    FlybyKeyframe start = point(2000, 1000, flybymove::Stay, 1.0);
    start.roll = {true, 350};
    canvas.points = {start};
    canvas.setSelected(0);
    double cx, cy, hw, hh, r;
    ASSERT_TRUE(canvas.fovBoxAt(0, cx, cy, hw, hh, r));
    // The lower right corner (hw, hh) turned by the box's roll r, which is in radians. At a roll
    // of 350 degrees the unturned corner would miss the handle.
    const QPointF corner(cx + hw * std::cos(r) - hh * std::sin(r), cy + hw * std::sin(r) + hh * std::cos(r));
    press(corner);
    ASSERT_EQ(canvas.handleKind, 1);
    // Half a turn round the centre, the long way clockwise: +170 degrees.
    const double a0 = std::atan2(corner.y() - cy, corner.x() - cx) + 170.0 * M_PI / 180.0;
    // The angle is what counts, so the pointer may leave the corner's radius and move at 100
    // pixels from the centre. 350 + 170 = 520 is held at 360 and not wrapped round to 160.
    move(QPointF(cx + 100 * std::cos(a0), cy + 100 * std::sin(a0)));
    release(QPointF(cx + 100 * std::cos(a0), cy + 100 * std::sin(a0)));
    EXPECT_DOUBLE_EQ(canvas.points.first().roll.value, 360.0);
}

TEST_F(FlybyCanvasTest, WiggleTipDistanceSetsAmplitude) {
    canvas.showWiggleArrows = true;
    canvas.defaultAmp = 4;
    canvas.defaultSway = 0;
    const QPointF c = canvas.pointDisplayCenter(0);
    struct Case {
        const char* name;
        double distance;
        double amp;
    } const kCases[] = {{"within 12 px", 10, 0}, {"at 32 px", 32, 10}, {"beyond 52 px", 80, 20}};
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        // Clearing the amplitude written by the previous case makes the default of 4 apply again,
        // which puts the tip back at 20 pixels, where the press expects it.
        canvas.points.first().amp_before = {};
        canvas.points.first().sway_before = {};
        press(c + QPointF(20, 0)); // the right tip at amplitude 4
        ASSERT_NE(canvas.wiggleDragSign, 0);
        // The amplitude is (distance - 12) / 2, held between 0 and 20: 32 pixels give 10, 80 would
        // give 34 and end at 20, and 10 pixels give 0. The same rule places the tip of amplitude 4
        // at 20 pixels.
        move(c + QPointF(k.distance, 0));
        release(c + QPointF(k.distance, 0));
        EXPECT_TRUE(canvas.points.first().amp_before.set);
        EXPECT_DOUBLE_EQ(canvas.points.first().amp_before.value, k.amp);
        EXPECT_DOUBLE_EQ(canvas.points.first().sway_before.value, 0.0);
    }
}

TEST_F(FlybyCanvasTest, RunningValuesFollowThePath) {
    canvas.defaultSway = 5;
    canvas.defaultAmp = 1;
    FlybyKeyframe p0 = point(100, 100, flybymove::Stay, 1.0);
    p0.roll = {true, 10};
    FlybyKeyframe p1 = point(200, 100, flybymove::MoveTo, 3.0); // moveto keeps the zoom
    p1.sway_before = {true, 40};
    FlybyKeyframe p2 = point(300, 100, flybymove::FlyIn, 2.0);
    p2.sway_after = {true, 90};
    p2.amp_after = {true, 6};
    FlybyKeyframe p3 = point(400, 100, flybymove::ZoomTo, 4.0);
    p3.roll = {true, -20};
    FlybyKeyframe p4 = point(500, 100, flybymove::FlyTo, 8.0);
    // Values carry forward until a point sets them. The roll of 10 lasts until point 3 sets -20.
    // The zooms 3 and 8 are ignored, since moveto and flyto keep the running zoom, so points 1 and
    // 4 read 1 and 4.
    canvas.points = {p0, p1, p2, p3, p4};
    struct Case {
        int index;
        double zoom, roll, swayArrival, swayMove, ampArrival, ampMove;
    } const kCases[] = {
        {0, 1.0, 10, 5, 5, 1, 1},    {1, 1.0, 10, 40, 40, 1, 1},  {2, 2.0, 10, 90, 40, 6, 1},
        {3, 4.0, -20, 90, 90, 6, 6}, {4, 4.0, -20, 90, 90, 6, 6},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.index);
        EXPECT_DOUBLE_EQ(canvas.runningZoomAt(c.index), c.zoom);
        EXPECT_DOUBLE_EQ(canvas.runningRollAt(c.index), c.roll);
        // False asks for the value once the point is reached, true for the value on the way to it.
        // Point 2 sets sway_after to 90, so it reads 90 on arrival but still 40, from point 1,
        // during the move. From point 3 on both are 90.
        EXPECT_DOUBLE_EQ(canvas.runningSwayAt(c.index, false), c.swayArrival);
        EXPECT_DOUBLE_EQ(canvas.runningSwayAt(c.index, true), c.swayMove);
        EXPECT_DOUBLE_EQ(canvas.runningAmpAt(c.index, false), c.ampArrival);
        EXPECT_DOUBLE_EQ(canvas.runningAmpAt(c.index, true), c.ampMove);
    }
    // An index before the first point has nothing to inherit from and gives the canvas default.
    EXPECT_DOUBLE_EQ(canvas.runningSwayAt(-1, false), 5);
}

TEST_F(FlybyCanvasTest, BorderPointsShowAtTheClampedBoxCentreInPointPathModeOnly) {
    // Zoom 2: the box is 400 x 200 widget pixels, so its centre stays at least (200, 100) inside.
    canvas.points = {point(0, 0, flybymove::Stay, 2.0)};
    struct Case {
        const char* name;
        bool pointPath;
        QPointF centre;
    } const kCases[] = {{"point path", true, {200, 100}}, {"3-D", false, {0, 0}}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        canvas.pointPathMode = c.pointPath;
        EXPECT_EQ(canvas.pointDisplayCenter(0), c.centre);
    }
}

TEST_F(FlybyCanvasTest, ThreeDModeSendsRequestsInsteadOfEditing) {
    canvas.pointPathMode = false;
    // Zoom 4 keeps the box handles away from the places clicked below.
    canvas.points = {point(1000, 1000, flybymove::Stay, 4.0), point(3000, 1000, flybymove::FlyIn, 4.0)};
    canvas.setSelected(0);
    // In this mode the canvas reports what was asked for and leaves its list alone; the owner has
    // to make the change. The spies record the requests, and the point count at the end shows that
    // the list was not edited.
    QSignalSpy add(&canvas, &FlybyCanvas::pointAddRequested);
    QSignalSpy aim(&canvas, &FlybyCanvas::aimMoveRequested);
    QSignalSpy insert(&canvas, &FlybyCanvas::segmentInsertRequested);
    QSignalSpy del(&canvas, &FlybyCanvas::pointDeleteRequested);

    click(QPointF(400, 350));
    ASSERT_EQ(add.size(), 1);
    // Positions in the requests are in image pixels: (400, 350) on the canvas divided by 0.2 is
    // (2000, 1750).
    EXPECT_DOUBLE_EQ(add.at(0).at(0).toDouble(), 2000);
    EXPECT_DOUBLE_EQ(add.at(0).at(1).toDouble(), 1750);

    click(QPointF(400, 50), Qt::AltModifier);
    ASSERT_EQ(aim.size(), 1);
    EXPECT_DOUBLE_EQ(aim.at(0).at(1).toDouble(), 250);
    EXPECT_EQ(add.size(), 1);

    click(QPointF(250, 200)); // a quarter along the segment from (200, 200) to (600, 200)
    ASSERT_EQ(insert.size(), 1);
    EXPECT_EQ(insert.at(0).at(0).toInt(), 0);
    // The second argument is the fraction along the segment: (250 - 200) / (600 - 200) = 0.125.
    // The first is the index of the point where the segment starts.
    EXPECT_DOUBLE_EQ(insert.at(0).at(1).toDouble(), 0.125);

    click(QPointF(600, 200), Qt::ControlModifier);
    ASSERT_EQ(del.size(), 1);
    EXPECT_EQ(del.at(0).at(0).toInt(), 1);
    EXPECT_EQ(canvas.points.size(), 2);
    EXPECT_EQ(add.size(), 1);
}

TEST_F(FlybyCanvasTest, DeleteDuringADragIsIgnored) {
    canvas.points = {canvas.points.first(), point(1000, 500), point(3000, 500)};
    canvas.setSelected(2);
    const QPointF p = canvas.pointDisplayCenter(2);
    press(p);
    // Deleting now would leave the drag holding an index that no longer exists. The key is ignored
    // while the button is down and works again after the release, as the end of the test shows.
    key(Qt::Key_Delete);
    EXPECT_EQ(canvas.points.size(), 3);
    move(p + QPointF(20, 0));
    release(p + QPointF(20, 0));
    // The dragged point takes the position under the pointer, not its old x plus the distance. At
    // zoom 1.5 the point at x 3000 is drawn near 533 instead of 600, to keep its box inside, so it
    // ends near 2767 and not at 3100.
    EXPECT_DOUBLE_EQ(canvas.points.at(2).x, canvas.widgetToImg(p + QPointF(20, 0)).x());
    key(Qt::Key_Delete);
    EXPECT_EQ(canvas.points.size(), 2);
}

TEST_F(FlybyCanvasTest, ShrunkListUnderADragIsNotWritten) {
    struct Case {
        const char* name;
        bool resetState; // the owner replaced the list properly (resetPath / setBackdrop do this)
    } const kCases[] = {{"list shrunk behind the canvas", false}, {"list replaced with a reset", true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        canvas.points = {canvas.points.first(), point(1000, 500), point(3000, 500)};
        canvas.setSelected(2);
        const QPointF p = canvas.pointDisplayCenter(2);
        press(p);
        // Takes away the very point being dragged, so index 2 is now past the end. The move and
        // release that follow must neither write through the old index nor add a point, and the
        // drag must be over afterwards, with or without the reset.
        canvas.points.removeLast();
        if (c.resetState) canvas.resetDragState();
        move(p + QPointF(30, 0));
        release(p + QPointF(30, 0));
        EXPECT_EQ(canvas.points.size(), 2);
        EXPECT_FALSE(canvas.isDragging());
    }
}

TEST(FlybyRotateCursor, BuiltOnceAt32PixelsWithCentreHotSpot) {
    // This test has no fixture, and the cursor's pixmap needs a running application before it can
    // be made.
    lvtest::ensureApp();
    const QCursor& a = lvRotateCursor();
    // Comparing addresses shows that both calls return the same object, so callers share one
    // cursor.
    EXPECT_EQ(&a, &lvRotateCursor());
    EXPECT_EQ(a.hotSpot(), QPoint(16, 16));
    EXPECT_EQ(a.pixmap().size(), QSize(32, 32));
}

} // namespace
