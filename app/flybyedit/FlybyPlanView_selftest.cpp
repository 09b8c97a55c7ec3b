// The depth view's built-in zoom, Fit and drag framing checks (--selftest-planview).
#include "flybyedit/FlybyPlanView.h"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>

#include <cmath>

namespace {

// Delivers a left-button mouse event straight to the widget. sendEvent returns after the handler
// has run, so the caller can check the view's state on the next line. `held` is the button state
// after the event: left for a press or move, none for a release.
void sendMouse(QWidget* w, QEvent::Type type, const QPointF& pos, Qt::MouseButtons held) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent ev(type, pos, w->mapToGlobal(pos), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &ev);
}

QImage strip(QWidget* w) {
    QImage img(w->size(), QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels; without the fill, spots the widget leaves unpainted
    // could differ between two calls.
    img.fill(Qt::transparent);
    w->render(&img);
    return img.copy(int(0.55 * w->width()), 0, int(0.3 * w->width()), w->height());
}

} // namespace

// Runs the checks in order and returns how many failed; a failed check does not stop the later
// ones. They build on each other: check 3 compares with the band measured in check 1, and the
// drags start from the view that check 4 fits again. The view ends up without a flight.
int FlybyPlanView::selftestZoomAndDrag(QString* report) {
    int failures = 0;
    auto fail = [&](const QString& msg) {
        ++failures;
        if (report) *report += msg + QLatin1Char('\n');
    };
    lve::Flight3DPath f;
    f.scene.starDepthScale = 1.6f;
    lve::Flight3DWaypoint w;
    w.posX = 0;
    w.posY = 0;
    w.posZ = -0.5;
    w.lookX = 0;
    w.lookY = 0;
    w.lookZ = 0.05;
    w.fov = 55;
    w.frames = 40;
    w.ease = 3;
    f.waypoints.push_back(w);
    // Height in pixels of the depth range 0 to depthScale. It measures the zoom: the more depth
    // the view shows, the smaller it gets.
    auto band = [&] { return toWidget(0, f.scene.depthScale).y() - toWidget(0, 0).y(); };
    // Waypoint 0 is camera 1 to the view, as camera 0 is the start camera. The reference holds
    // only until the waypoints are cleared in check 7.
    lve::Flight3DWaypoint& wp = f.waypoints[0];

    // 1. A camera far out squashes the fitted bands.
    resize(400, 200);
    setPath(&f, 1.5);
    setSelected(1);
    const double band0 = band();
    wp.posZ = 40;
    const double band1 = band();
    if (band1 >= 0.25 * band0)
        fail(QStringLiteral("  band did not squash: %1 px -> %2").arg(band0).arg(band1));

    // 2. Zooming in about the centre only ever widens the band.
    const QPointF centre(width() / 2.0, height() / 2.0);
    double reached = band1;
    for (int step = 0; step < 12; ++step) {
        zoomAt(centre, 10.0 / 13.0);
        const double now = band();
        // An equal band passes, so a step stopped by a zoom limit is no failure.
        if (now < reached) {
            fail(QStringLiteral("  zoom in step %1 SHRANK the band: %2 -> %3")
                     .arg(step)
                     .arg(reached)
                     .arg(now));
            break;
        }
        reached = now;
    }
    // Negated so that a NaN band, which slips through the < test above, fails here.
    if (!(reached > band0))
        fail(QStringLiteral("  12 zoom steps only reached %1 px, less than the original %2")
                 .arg(reached)
                 .arg(band0));

    // 3. Fit restores the fitted view.
    autoFit = true;
    // The waypoint is still at depth 40, so the fitted view to come back to is the squashed one,
    // band1, not band0.
    repaint();
    if (std::abs(band() - band1) > 1e-6)
        fail(QStringLiteral("  Fit did not restore the fitted view: %1 vs %2").arg(band()).arg(band1));

    // 4. Zoom limits.
    for (int i = 0; i < 60; ++i) zoomAt(QPointF(0, 0), 10.0 / 13.0);
    double x0, x1, z0, z1;
    bounds(x0, x1, z0, z1);
    if (x1 - x0 <= 0.005 || z1 - z0 <= 0.005)
        fail(QStringLiteral("  zoomed in to a degenerate range %1 x %2").arg(x1 - x0).arg(z1 - z0));
    // Twice as many steps out as in: they undo the zoom in and would go on by 1.3^60, about 7
    // million times, if no limit held.
    for (int i = 0; i < 120; ++i) zoomAt(QPointF(0, 0), 1.3);
    bounds(x0, x1, z0, z1);
    if (x1 - x0 >= 1000 || z1 - z0 >= 1000)
        fail(QStringLiteral("  zoomed out past the limit: %1 x %2").arg(x1 - x0).arg(z1 - z0));
    for (int i = 0; i < 2; ++i) {
        autoFit = true;
        repaint();
    }

    // 5. Aim drag turns the camera without moving it or changing the aim distance.
    wp.posX = 0;
    // With the aim point at depth 0.5 straight ahead, the aim distance is exactly 1.0, which the
    // distance check below expects.
    wp.posZ = -0.5;
    wp.lookX = 0;
    wp.lookZ = 0.5;
    setSelected(1);
    const QPointF tip = aimTip(1);
    sendMouse(this, QEvent::MouseButtonPress, tip, Qt::LeftButton);
    if (aimDragIndex != 1) fail(QStringLiteral("  the aim arrow's tip is not grabbable"));
    sendMouse(this, QEvent::MouseMove, tip - QPointF(60, 0), Qt::LeftButton);
    if (!(wp.lookX < -0.01))
        fail(QStringLiteral("  dragging the aim left did not turn the camera: look x = %1").arg(wp.lookX));
    const double aimDist = std::hypot(wp.lookX - wp.posX, wp.lookZ - wp.posZ);
    if (std::abs(aimDist - 1.0) > 1e-6)
        fail(QStringLiteral("  the aim distance changed while turning: %1 -> %2").arg(1.0).arg(aimDist));
    // The bound sits just under 0.08, so an aim held exactly 0.08 ahead of the camera passes
    // despite rounding.
    if (wp.lookZ - wp.posZ < 0.079999999)
        fail(QStringLiteral("  the aim was allowed to swing behind the camera"));
    if (std::abs(wp.posX) > 1e-9 || std::abs(wp.posZ + 0.5) > 1e-9)
        fail(QStringLiteral("  turning the camera moved it"));
    sendMouse(this, QEvent::MouseButtonRelease, tip - QPointF(60, 0), Qt::NoButton);
    if (aimDragIndex != -1 || boundsFrozen) fail(QStringLiteral("  the aim drag did not end on release"));

    // 6. A dragged point follows the cursor and the view holds still until the release.
    wp.posZ = -0.5;
    const QPointF press = toWidget(wp.posX, wp.posZ);
    sendMouse(this, QEvent::MouseButtonPress, press, Qt::LeftButton);
    if (dragIndex != 1) fail(QStringLiteral("  press did not grab the waypoint"));
    double r0x0, r0x1, r0z0, r0z1;
    // Read after the press, so this is the framing the drag has to keep.
    bounds(r0x0, r0x1, r0z0, r0z1);
    for (int step = 1; step <= 6; ++step) {
        // The view is 200 px high, so steps of 80 px take the cursor below its bottom edge by step
        // 3 at the latest, where a view that kept refitting would change.
        const QPointF at = press + QPointF(0, 80.0 * step);
        sendMouse(this, QEvent::MouseMove, at, Qt::LeftButton);
        bounds(x0, x1, z0, z1);
        if (std::abs(z0 - r0z0) > 1e-9 || std::abs(z1 - r0z1) > 1e-9) {
            fail(QStringLiteral("  the view re-framed mid-drag at step %1").arg(step));
            break;
        }
        double cx, cz;
        toWorld(at, cx, cz);
        if (std::abs(wp.posZ - cz) > 1e-9) {
            fail(QStringLiteral("  the point lagged the cursor: pz %1, cursor %2").arg(wp.posZ).arg(cz));
            break;
        }
    }
    sendMouse(this, QEvent::MouseButtonRelease, press + QPointF(0, 480), Qt::NoButton);
    bounds(x0, x1, z0, z1);
    if (wp.posZ < z0 || wp.posZ > z1)
        fail(QStringLiteral("  after the drag the point sits outside the view: pz %1, z %2..%3")
                 .arg(wp.posZ)
                 .arg(z0)
                 .arg(z1));

    // 7. A fresh flight; optionally a picture of the view with a sample occupancy.
    f.waypoints.clear();
    lve::Flight3DWaypoint w2;
    w2.posX = 0.1;
    w2.posY = 0;
    w2.posZ = -0.3;
    w2.lookX = 0;
    w2.lookY = 0;
    w2.lookZ = 0.8;
    w2.frames = 60;
    // The new waypoint becomes camera 1. Nothing calls into the view between the clear and this
    // line, so it is not asked for the missing camera.
    f.waypoints.push_back(w2);
    f.scene.depthScale = 0.35f;
    f.scene.starDepthScale = 1.6f;
    f.start.lookZ = 0.1;
    resize(560, 260);
    autoFit = true;
    if (qEnvironmentVariableIsSet("LV_PLANVIEW_PNG")) {
        Occupancy o;
        for (int i = 0; i < 64; ++i) {
            const double t = (i + 0.5) / 64.0;
            o.starHistogram.push_back(float(std::exp(-(t - 0.55) * (t - 0.55) / 0.05)));
            // Two bumps, a narrow one at 0.12 and a wider one at 0.75. The square root lifts the
            // weaker one from 0.35 to about 0.59.
            o.structureHistogram.push_back(
                float(std::sqrt(std::exp(-(t - 0.12) * (t - 0.12) / 0.002) +
                                0.35 * std::exp(-(t - 0.75) * (t - 0.75) / 0.02))));
        }
        o.starCount = 812;
        o.structureDepth = 0.75;
        occupancy = o;
        QImage img(size(), QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        render(&img);
        img.save(qEnvironmentVariable("LV_PLANVIEW_PNG"));
        // Cleared so that the next checks start alike whether or not a picture was saved.
        occupancy = Occupancy();
    }

    // 8. Star depth reaches the picture.
    autoFit = true;
    f.scene.starDepthScale = 0.6f;
    const QImage a = strip(this);
    f.scene.starDepthScale = 2.0f;
    if (a == strip(this)) fail(QStringLiteral("  changing Star depth did not change the depth view"));

    // 9. The structure marker moves with the structure depth.
    Occupancy o;
    o.starHistogram.assign(64, 0.0f);
    // The full bins cover 40/64 to 50/64, depth 0.625 to 0.781. Neither 0.9 nor 0.1 falls among
    // them, and both pictures use the same histogram, so only structureDepth can make them differ.
    for (int i = 40; i <= 49; ++i) o.starHistogram[size_t(i)] = 1.0f;
    o.starCount = 100;
    o.structureDepth = 0.9;
    occupancy = o;
    const QImage sa = strip(this);
    occupancy.structureDepth = 0.1;
    if (sa == strip(this)) fail(QStringLiteral("  moving the structure depth did not move its line"));
    bounds(x0, x1, z0, z1);
    // Pictures differ even for a shift of one pixel, so the distance is measured too. With
    // starDepthScale now 2.0, levels 0.9 and 0.1 become depths 1.8 and 0.2, which must lie at
    // least 65 px apart in the 260 px view.
    const double s = f.scene.starDepthScale;
    const double moved = std::abs(toWidget(x0, 0.9 * s).y() - toWidget(x0, 0.1 * s).y());
    if (moved < height() / 4.0)
        fail(QStringLiteral("  the structure line moved only %1 px across a %2 px view")
                 .arg(moved)
                 .arg(height()));

    // 10. Leave the view as it was.
    occupancy = Occupancy();
    // The flight is a local variable, so the view must let go of it before the return or keep a
    // dangling pointer.
    setPath(nullptr, 1.0);
    return failures;
}
