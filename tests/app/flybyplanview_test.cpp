// The flyby editor's depth view: the star band's core span, zooming by wheel, keys and limits,
// camera and aim drags under the look-ahead rule, adding and deleting cameras, the depth scale, and
// the built-in framing checks.
#include "flybyedit/FlybyPlanView.h"

#include "window_test.h"

#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QWheelEvent>

#include <cmath>
#include <functional>

namespace {

// The view counts cameras from the start camera as 0, so index 1 is flight.waypoints[0]. The tests
// change the flight directly while the view holds a pointer to it; flight is declared before view
// and so outlives it.
class FlybyPlanViewTest : public lvtest::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        lve::Flight3DWaypoint w;
        // The waypoint looks straight along the depth axis: its target has the same x and lies 0.3
        // - (-0.5) = 0.8 ahead. The drag tests build on this distance.
        w.posX = 0.2;
        w.posZ = -0.5;
        w.lookX = 0.2;
        w.lookZ = 0.3;
        flight.waypoints.push_back(w);
        view.resize(400, 200);
        view.setPath(&flight, 1.5);
    }
    // Builds the event as Qt would: a move names no button of its own and shows only through held
    // that one is down, and a release no longer lists its button in held. sendEvent returns after
    // the view has handled the event, so the effects can be checked at once.
    void mouse(QEvent::Type type, const QPointF& p, Qt::MouseButtons held) {
        const Qt::MouseButton b = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, p, view.mapToGlobal(p), b, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &e);
    }
    void drag(const QPointF& from, const QPointF& to) {
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
        mouse(QEvent::MouseMove, to, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }
    void key(int k) {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &e);
    }
    void spans(double& sx, double& sz) {
        double x0, x1, z0, z1;
        view.bounds(x0, x1, z0, z1);
        sx = x1 - x0;
        sz = z1 - z0;
    }
    lve::Flight3DPath flight;
    // Members are built before SetUp runs, and a widget needs the application object. This member
    // must stay above view so that its constructor provides the application in time.
    struct AppFirst {
        AppFirst() { lvtest::ensureApp(); }
    } appFirst;
    FlybyPlanView view;
};

// The span is the unbroken run of bins around the highest one that reach the given share of its
// height. It goes from the left edge of the first bin to the right edge of the last: 36 / 64 =
// 0.5625 and 45 / 64 = 0.703125.
TEST(FlybyPlanViewCoreSpan, RunAroundThePeak) {
    std::vector<float> peak(64, 0.0f);
    peak[40] = 1.0f;
    // These bins rise slightly away from the peak (0.26 beside it, 0.29 at the ends), so a search
    // that ended where the values stop falling would give too short a run.
    for (int i = 36; i <= 44; ++i)
        if (i != 40) peak[size_t(i)] = 0.25f + 0.01f * float(std::abs(i - 40));
    peak[35] = 0.2f;
    peak[45] = 0.1f;
    struct Case {
        const char* name;
        std::vector<float> histogram;
        bool ok;
        double lo, hi;
    } const kCases[] = {
        {"peak at bin 40, bins 36-44 at a quarter or more", peak, true, 0.5625, 0.703125},
        {"empty", {}, false, 0, 0},
        {"all zero", std::vector<float>(64, 0.0f), false, 0, 0},
        {"single bin", {3.0f}, true, 0.0, 1.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        double lo = 0, hi = 0;
        EXPECT_EQ(FlybyPlanView::coreSpan(c.histogram, 0.25, lo, hi), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(lo, c.lo);
            EXPECT_DOUBLE_EQ(hi, c.hi);
        }
    }
}

// The expected steps split the visible span into roughly 5 to 9 parts: 1.2 / 0.25 is 4.8, 0.3 /
// 0.05 is 6 and 90 / 10 is 9.
TEST(FlybyPlanViewDepthScale, StepForTheVisibleSpan) {
    struct Case {
        double span, step;
    } const kCases[] = {{1.2, 0.25}, {0.25, 0.05}, {0.3, 0.05}, {3.0, 0.5},
                        {12.0, 2.0}, {29.0, 5.0},  {90.0, 10.0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.span);
        EXPECT_DOUBLE_EQ(FlybyPlanView::depthScaleStep(c.span), c.step);
    }
}

TEST_F(FlybyPlanViewTest, FitFramesImageDepthAndCameras) {
    double x0, x1, z0, z1;
    view.bounds(x0, x1, z0, z1);
    // x: -0.75 .. 0.75 widened by 8 %; z: -0.96 (start camera) .. 1.2 (star depth) widened by 10 %.
    EXPECT_NEAR(x0, -0.75 - 0.12, 1e-9);
    // The margins are shares of the fitted range: 8 % of the width 1.5 is 0.12, and 10 % of the
    // depth range 1.2 - (-0.96) = 2.16 is 0.216.
    EXPECT_NEAR(x1, 0.75 + 0.12, 1e-9);
    EXPECT_NEAR(z0, -0.96 - 0.216, 1e-6);
    EXPECT_NEAR(z1, 1.2 + 0.216, 1e-6);
}

// The factor is the visible span after a step over the span before it, so zooming in has a factor
// below 1. An angle delta of 120 is one notch of a usual wheel.
TEST_F(FlybyPlanViewTest, ZoomByWheelKeysAndLimits) {
    struct Case {
        const char* name;
        std::function<void()> act;
        double factor;
    } const kCases[] = {
        {"wheel away from the user",
         [&] {
             QWheelEvent e(QPointF(100, 50), QPointF(100, 50), QPoint(), QPoint(0, 120), Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
             QCoreApplication::sendEvent(&view, &e);
         },
         1 / 1.15},
        {"wheel towards the user",
         [&] {
             QWheelEvent e(QPointF(100, 50), QPointF(100, 50), QPoint(), QPoint(0, -120), Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
             QCoreApplication::sendEvent(&view, &e);
         },
         1.15},
        {"plus", [&] { key(Qt::Key_Plus); }, 1 / 1.3},
        {"equal", [&] { key(Qt::Key_Equal); }, 1 / 1.3},
        {"minus", [&] { key(Qt::Key_Minus); }, 1.3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Auto-fit is switched on again for each case, so that each kind of zoom is shown to
        // switch it off.
        view.autoFit = true;
        double sx0, sz0, sx1, sz1;
        spans(sx0, sz0);
        c.act();
        spans(sx1, sz1);
        EXPECT_FALSE(view.autoFit);
        EXPECT_NEAR(sx1, sx0 * c.factor, 1e-9);
        EXPECT_NEAR(sz1, sz0 * c.factor, 1e-9);
    }
    // Zooming in stops when the shorter span is 0.01, and the last step must land on the limit
    // itself: the x span starts at 1.74 * 1.3 = 2.262 after the minus case, and plain halving
    // would jump from 0.0177 to 0.0088.
    for (int i = 0; i < 100; ++i) view.zoomAt(QPointF(10, 10), 0.5);
    double sx, sz;
    spans(sx, sz);
    EXPECT_NEAR(std::min(sx, sz), 0.01, 1e-9);
    for (int i = 0; i < 100; ++i) view.zoomAt(QPointF(10, 10), 3);
    spans(sx, sz);
    // Zooming out is limited by the longer span instead.
    EXPECT_NEAR(std::max(sx, sz), 400, 1e-6);
    key(Qt::Key_F);
    EXPECT_TRUE(view.autoFit);
}

// When the camera reaches or passes its target, the target is put ahead of it by the old lead or
// 0.08, whichever is larger. Onto the target this gives 0.3 + 0.8 = 1.1; the close target had a
// lead of only 0.05, so it ends at 0.0 + 0.08.
TEST_F(FlybyPlanViewTest, CameraDraggedOntoItsTargetCarriesIt) {
    struct Case {
        const char* name;
        double lookZ;    // target depth before the drag (camera at -0.5)
        double toZ;      // camera depth after the drag
        double wantLook; // target depth after it
    } const kCases[] = {
        {"far from the target: the target stays", 0.3, -0.2, 0.3},
        {"onto the target: carried 0.8 ahead (the larger lead)", 0.3, 0.3, 1.1},
        {"past a close target: at least 0.08 ahead", -0.45, 0.0, 0.08},
    };
    view.setSelected(1);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Flight3DWaypoint& w = flight.waypoints[0];
        w.posX = 0.2;
        w.posZ = -0.5;
        w.lookX = 0.2;
        w.lookZ = c.lookZ;
        view.autoFit = true;
        // Both points are mapped before the drag starts. The exact depth expected below holds only
        // if the view reads the move in that same framing instead of refitting to the moving
        // camera.
        const QPointF from = view.toWidget(w.posX, w.posZ);
        const QPointF to = view.toWidget(w.posX, c.toZ);
        drag(from, to);
        EXPECT_NEAR(w.posZ, c.toZ, 1e-9);
        EXPECT_NEAR(w.lookZ, c.wantLook, 1e-9);
        EXPECT_NEAR(w.lookX, 0.2, 1e-9);
    }
}

// Dragging the aim tip turns the camera without moving it. The target keeps its distance, raised
// to 0.1 when it was closer (0.05 in the second case), and its depth stays at least 0.08 ahead of
// the camera.
TEST_F(FlybyPlanViewTest, AimDragKeepsDistanceAndNeverPointsBehind) {
    struct Case {
        const char* name;
        double lookZ;     // camera at (0.2, -0.5)
        QPointF pull;     // pointer offset from the aim tip
        double wantDist;  // aim distance after it
        bool forwardOnly; // the target ended 0.08 in front
        bool zoomed;      // zoomed in far enough that the short aim arrow can be grabbed
    } const kCases[] = {
        {"turned left keeps the distance", 0.3, {-60, 0}, 0.8, false, false},
        {"a close target keeps at least 0.1", -0.45, {-20, 40}, 0.1, false, true},
        {"pulled behind stays in front", 0.3, {0, -200}, -1, true, false},
    };
    view.setSelected(1);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Flight3DWaypoint& w = flight.waypoints[0];
        w.posX = 0.2;
        w.posZ = -0.5;
        w.lookX = 0.2;
        w.lookZ = c.lookZ;
        view.autoFit = !c.zoomed;
        // For the zoomed case, where auto-fit is off, these bounds show a depth range of 0.3
        // around the camera, so a lead of 0.05 fills a sixth of it instead of about a fiftieth of
        // the fitted range. They must be set before the tip is asked for.
        view.viewBounds = {-0.1, 0.5, -0.6, -0.3};
        const QPointF tip = view.aimTip(1);
        mouse(QEvent::MouseButtonPress, tip, Qt::LeftButton);
        // If the press took hold of something else, the checks after the move would say nothing
        // about aiming, so the case ends here.
        ASSERT_EQ(view.aimDragIndex, 1);
        mouse(QEvent::MouseMove, tip + c.pull, Qt::LeftButton);
        // A negative wantDist skips this check: for the pull behind the camera only the lead in
        // depth is laid down.
        if (c.wantDist > 0) {
            EXPECT_NEAR(std::hypot(w.lookX - w.posX, w.lookZ - w.posZ), c.wantDist, 1e-9);
        }
        EXPECT_GE(w.lookZ - w.posZ, 0.08 - 1e-12);
        if (c.forwardOnly) {
            EXPECT_NEAR(w.lookZ - w.posZ, 0.08, 1e-12);
        }
        EXPECT_DOUBLE_EQ(w.posX, 0.2);
        EXPECT_DOUBLE_EQ(w.posZ, -0.5);
        mouse(QEvent::MouseButtonRelease, tip + c.pull, Qt::NoButton);
        EXPECT_EQ(view.aimDragIndex, -1);
    }
}

// A new camera goes in right after the selected one. With the start camera selected that is the
// front of the list, so the old waypoint moves to index 1, and the new one takes its fov from the
// start camera.
TEST_F(FlybyPlanViewTest, DoubleClickWithStartCameraSelectedInsertsCameraOne) {
    QSignalSpy model(&view, &FlybyPlanView::modelChanged);
    QSignalSpy sel(&view, &FlybyPlanView::selectionChanged);
    view.setSelected(0);
    const QPointF empty = view.toWidget(-0.5, 0.8);
    QMouseEvent e(QEvent::MouseButtonDblClick, empty, view.mapToGlobal(empty), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &e);
    ASSERT_EQ(flight.waypoints.size(), 2u);
    EXPECT_NEAR(flight.waypoints[0].posX, -0.5, 1e-9);
    EXPECT_NEAR(flight.waypoints[0].posZ, 0.8, 1e-9);
    EXPECT_DOUBLE_EQ(flight.waypoints[0].fov, flight.start.fov);
    EXPECT_EQ(flight.waypoints[0].hold, 0);
    EXPECT_DOUBLE_EQ(flight.waypoints[1].posX, 0.2);
    EXPECT_EQ(view.selected, 1);
    EXPECT_EQ(model.size(), 1);
    // The spy was already listening when setSelected(0) was called, so a count of 1 also shows
    // that this call sent no signal.
    ASSERT_EQ(sel.size(), 1);
    EXPECT_EQ(sel.at(0).at(0).toInt(), 1);
}

// The Delete key is ignored for the start camera and while the mouse button holds a camera, since
// removing it then would leave the drag without its camera. After the release the same key works
// again.
TEST_F(FlybyPlanViewTest, DeleteRequestsOnlyForAWaypointOutsideADrag) {
    QSignalSpy del(&view, &FlybyPlanView::pointDeleteRequested);
    view.setSelected(0);
    key(Qt::Key_Delete);
    EXPECT_EQ(del.size(), 0);
    view.setSelected(1);
    const QPointF p = view.toWidget(0.2, -0.5);
    mouse(QEvent::MouseButtonPress, p, Qt::LeftButton);
    key(Qt::Key_Delete);
    EXPECT_EQ(del.size(), 0);
    mouse(QEvent::MouseMove, p + QPointF(0, 10), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, p + QPointF(0, 10), Qt::NoButton);
    key(Qt::Key_Delete);
    ASSERT_EQ(del.size(), 1);
    EXPECT_EQ(del.at(0).at(0).toInt(), 1);
}

// The list can change between press and move, and the index grabbed at the press then points past
// its end. The view must check it again on each event, write nothing and end the drag.
TEST_F(FlybyPlanViewTest, DragOfACameraThatWentAwayWritesNothing) {
    view.setSelected(1);
    const QPointF p = view.toWidget(0.2, -0.5);
    mouse(QEvent::MouseButtonPress, p, Qt::LeftButton);
    flight.waypoints.clear();
    // The spy starts after the press and the clearing, so it counts only what the stale drag
    // sends.
    QSignalSpy model(&view, &FlybyPlanView::modelChanged);
    mouse(QEvent::MouseMove, p + QPointF(0, 30), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, p + QPointF(0, 30), Qt::NoButton);
    EXPECT_EQ(model.size(), 0);
    EXPECT_TRUE(flight.waypoints.empty());
    EXPECT_FALSE(view.isDragging());
}

TEST_F(FlybyPlanViewTest, BuiltInFramingChecksPassAndDrawThePicture) {
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("planview.png"));
    // The self-test takes the path of its picture from this variable. It is unset again below so
    // that later tests in the same process do not write to a folder that is gone.
    qputenv("LV_PLANVIEW_PNG", png.toUtf8());
    FlybyPlanView standalone;
    QString report;
    // EXPECT rather than ASSERT lets the test go on to unset the variable even when a check fails.
    EXPECT_EQ(standalone.selftestZoomAndDrag(&report), 0) << report.toStdString();
    qunsetenv("LV_PLANVIEW_PNG");
    EXPECT_TRUE(QFile::exists(png));
    // The view must not be left holding a pointer to a flight used during the checks.
    EXPECT_EQ(standalone.flight, nullptr);
}

} // namespace
