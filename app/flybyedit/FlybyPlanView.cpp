/*
 * Draws a 3D flight from above, x across and depth downwards, and lets the mouse edit it.
 * Painting, hit tests and drags share one mapping, toWidget() and toWorld(), which rests on
 * bounds(): the frozen range during a camera drag, otherwise the automatic fit or the user's own
 * zoom. Edits go straight into the path given to setPath() and are announced by modelChanged(),
 * while a deletion is only requested by signal. paintEvent() also places the button rectangles
 * that the mouse handlers test.
 */
#include "flybyedit/FlybyPlanView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMargin = 8.0;
constexpr double kMinLead = 0.08; // a camera's target stays at least this much deeper than the camera
constexpr double kZoomStep = 1.3;

double len(const QPointF& p) {
    return std::hypot(p.x(), p.y());
}

} // namespace

FlybyPlanView::FlybyPlanView(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(150);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
    setToolTip(tr(
        "<html><b>Depth view</b> - the scene from above: across is the image, down is depth. Drag a camera "
        "to move it in x and depth, drag the ARROW out of a camera to turn it left or right, double-click "
        "empty space to add a waypoint, Del to remove one.<br><br>Each band is drawn twice: the pale one "
        "is how much depth the scene ALLOWS (Structure depth, Star depth), and the solid one inside it is "
        "where your data actually sits. The star profile along the left edge is the same distribution the "
        "Star Distance Distribution window charts, so the two agree: if your stars sit in front of the "
        "structure there, they sit in front of it here.<br><br>The view fits everything by default, so a "
        "camera pushed far out squeezes the bands into a sliver. Zoom back in with the mouse wheel or the "
        "+/- buttons, drag empty space to pan, and press Fit (or F) to frame everything again.<br><br>The "
        "short line out of each camera is the direction it is AIMED (toward its look target). It does not "
        "show roll: roll turns the view about that very line, so a view from above cannot show it - watch "
        "the frame box on the image above instead.</html>"));
}

// Keeps the pointer, not a copy: drags write into the caller's path, which must stay alive until
// another is set. Null is allowed and leaves just the background. An aspect of 0.01 or less is
// replaced by 1 so that the fitted width cannot collapse.
void FlybyPlanView::setPath(lve::Flight3DPath* f, double aspect) {
    flight = f;
    imageAspect = aspect > 0.01 ? aspect : 1.0;
    if (selected < 0) selected = 0;
    // The cameras a drag was holding may be gone.
    dragIndex = -1;
    aimDragIndex = -1;
    boundsFrozen = false;
    update();
}

void FlybyPlanView::setSelected(int index) {
    if (index == selected) return;
    selected = index;
    update();
}

// Index 0 is the start and index i is waypoints[i - 1]: with three waypoints, 3 gives the last and
// 4 gives null. The pointer leads into the vector, so inserting or erasing a waypoint can
// invalidate it.
lve::Flight3DWaypoint* FlybyPlanView::at(int index) const {
    if (!flight || index < 0) return nullptr;
    if (index == 0) return &flight->start;
    if (index > int(flight->waypoints.size())) return nullptr;
    return &flight->waypoints[size_t(index - 1)];
}

int FlybyPlanView::cameraCount() const {
    return flight ? int(flight->waypoints.size()) + 1 : 0;
}

// At least 1, because toWorld() and zoomAt() divide by it even when the widget is narrower than
// its margins.
double FlybyPlanView::drawW() const {
    return std::max(1.0, double(width()) - 2 * kMargin);
}

double FlybyPlanView::drawH() const {
    return std::max(1.0, double(height()) - 2 * kMargin);
}

void FlybyPlanView::fitBounds(double& x0, double& x1, double& z0, double& z1) const {
    x0 = -imageAspect / 2.0;
    x1 = imageAspect / 2.0;
    z0 = 0.0;
    z1 = 0.35;
    if (flight) {
        z1 = std::max({double(flight->scene.starDepthScale), double(flight->scene.depthScale), 0.35});
        // The look targets count as well as the camera positions, so the fitted view holds the
        // points the cameras aim at.
        for (int i = 0; i < cameraCount(); ++i) {
            const lve::Flight3DWaypoint* c = at(i);
            x0 = std::min({x0, c->posX, c->lookX});
            x1 = std::max({x1, c->posX, c->lookX});
            z0 = std::min({z0, c->posZ, c->lookZ});
            z1 = std::max({z1, c->posZ, c->lookZ});
        }
    }
    const double mx = std::max(0.05, 0.08 * (x1 - x0));
    const double mz = std::max(0.05, 0.1 * (z1 - z0));
    x0 -= mx;
    x1 += mx;
    z0 -= mz;
    z1 += mz;
}

void FlybyPlanView::bounds(double& x0, double& x1, double& z0, double& z1) const {
    // The frozen range comes first: with automatic fit on, moving a camera outwards would
    // otherwise widen the range at each step and shift the mapping under the pointer.
    const Bounds* b = boundsFrozen ? &frozenBounds : (autoFit ? nullptr : &viewBounds);
    if (!b) {
        fitBounds(x0, x1, z0, z1);
        return;
    }
    x0 = b->x0;
    x1 = b->x1;
    z0 = b->z0;
    z1 = b->z1;
}

QPointF FlybyPlanView::toWidget(double x, double z) const {
    double x0, x1, z0, z1;
    bounds(x0, x1, z0, z1);
    return QPointF(kMargin + (x - x0) / (x1 - x0) * drawW(), kMargin + (z - z0) / (z1 - z0) * drawH());
}

// Inverse of toWidget() as long as both see the same bounds. Points outside the drawing area give
// values beyond the range; nothing is clamped.
void FlybyPlanView::toWorld(const QPointF& p, double& x, double& z) const {
    double x0, x1, z0, z1;
    bounds(x0, x1, z0, z1);
    x = x0 + (p.x() - kMargin) / drawW() * (x1 - x0);
    z = z0 + (p.y() - kMargin) / drawH() * (z1 - z0);
}

// A factor above 1 widens the visible range and so zooms out; the world point under widgetPos
// stays where it is.
void FlybyPlanView::zoomAt(const QPointF& widgetPos, double factor) {
    double x0, x1, z0, z1;
    bounds(x0, x1, z0, z1);
    const double sx = x1 - x0, sz = z1 - z0;
    if (!(sx > 0) || !(sz > 0)) return;
    // Limits the factor so that neither span passes 400 or, unless that limit interferes, falls
    // below 0.01. With both spans at 350, a factor of 1.3 is cut to about 1.14. At a limit the
    // factor becomes 1 and the next line leaves the view, and the automatic fit, unchanged.
    const double k = std::min({400.0 / sx, 400.0 / sz, std::max({0.01 / sx, 0.01 / sz, factor})});
    if (std::abs(k - 1.0) < 1e-9) return;
    autoFit = false;
    // Distance of the fixed point from the left edge in world units. With x0 = 0, a span of 2 and
    // the pointer in the middle, u is 1; a factor of 0.5 gives the range 0.5 to 1.5, with 1 still
    // in the middle.
    const double u = (widgetPos.x() - kMargin) / drawW() * sx;
    const double v = (widgetPos.y() - kMargin) / drawH() * sz;
    viewBounds.x0 = x0 + u - u * k;
    viewBounds.x1 = viewBounds.x0 + sx * k;
    viewBounds.z0 = z0 + v - v * k;
    viewBounds.z1 = viewBounds.z0 + sz * k;
    update();
}

// Returns true when the press hit a button and is used up. The rectangles are those of the last
// paint.
bool FlybyPlanView::handleChipPress(const QPointF& p) {
    const QPointF c(width() / 2.0, height() / 2.0);
    if (chipZoomOut.contains(p)) {
        zoomAt(c, kZoomStep);
    } else if (chipZoomIn.contains(p)) {
        zoomAt(c, 1.0 / kZoomStep);
    } else if (chipFit.contains(p)) {
        autoFit = true;
        update();
    } else {
        return false;
    }
    return true;
}

// The end of the aim line lies at most 26 pixels from the camera, however far the target is. When
// both fall within one pixel, the camera's own position is returned, which avoids dividing by
// almost zero and makes paintEvent() leave out the arrow.
QPointF FlybyPlanView::aimTip(int index) const {
    const lve::Flight3DWaypoint* c = at(index);
    if (!c) return QPointF(0, 0);
    const QPointF p = toWidget(c->posX, c->posZ);
    const QPointF l = toWidget(c->lookX, c->lookZ);
    const double d = len(l - p);
    if (d <= 1.0) return p;
    return p + (l - p) / d * std::min(d, 26.0);
}

int FlybyPlanView::hitTest(const QPointF& p) const {
    // Runs backwards because later cameras are painted over earlier ones, so the one on top is
    // found first. The radius of 9 exceeds the drawn 5 or 7 to make grabbing easier.
    for (int i = cameraCount() - 1; i >= 0; --i) {
        const lve::Flight3DWaypoint* c = at(i);
        if (len(toWidget(c->posX, c->posZ) - p) <= 9.0) return i;
    }
    return -1;
}

int FlybyPlanView::hitTestAim(const QPointF& p) const {
    for (int i = cameraCount() - 1; i >= 0; --i)
        if (len(aimTip(i) - p) <= 8.0) return i;
    return -1;
}

// Finds the unbroken run of bins around the first highest one that reach the given fraction of it.
// For 0, 0.2, 1, 0.5, 0.1 and a fraction of 0.25 the run is bins 2 and 3, so lo is 0.4 and hi is
// 0.8. A second peak beyond a gap is left out. On false, lo and hi keep their values.
bool FlybyPlanView::coreSpan(const std::vector<float>& h, double fraction, double& lo, double& hi) {
    if (h.empty()) return false;
    size_t peak = 0;
    for (size_t i = 1; i < h.size(); ++i)
        if (h[i] > h[peak]) peak = i;
    if (!(h[peak] > 0.0f)) return false;
    const double t = h[peak] * fraction;
    size_t a = peak;
    while (a > 0 && h[a - 1] >= t) --a;
    size_t b = peak + 1;
    while (b < h.size() && h[b] >= t) ++b;
    lo = double(a) / double(h.size());
    hi = double(b) / double(h.size());
    return true;
}

// Chooses a round step that splits the span into about six parts or fewer, up to the largest step
// of 10. A span of 0.45 needs 0.075 and gets 0.1; spans above 30 get 10 and may show more lines.
double FlybyPlanView::depthScaleStep(double span) {
    const double d = span / 6.0;
    if (d <= 0.05) return 0.05;
    for (double s : {0.1, 0.25, 0.5, 1.0, 2.0})
        if (s >= d) return s;
    return d <= 5.0 ? 5.0 : 10.0;
}

// ---- mouse and keys -----------------------------------------------------------------------------

void FlybyPlanView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !flight) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus();
    const QPointF p = event->position();
    // The buttons lie over the drawing, so they are tested before any camera underneath.
    if (handleChipPress(p)) return;
    // Starts a drag in the given slot. The current bounds must be copied before the flag is set,
    // since from then on bounds() returns the frozen copy itself.
    auto grab = [&](int cam, int& slot) {
        slot = cam;
        bounds(frozenBounds.x0, frozenBounds.x1, frozenBounds.z0, frozenBounds.z1);
        boundsFrozen = true;
        if (cam != selected) {
            selected = cam;
            update();
            emit selectionChanged(cam);
        }
    };
    // The camera body wins over an aim tip in the same place, as when the camera and its target
    // nearly coincide.
    if (const int cam = hitTest(p); cam >= 0) {
        grab(cam, dragIndex);
    } else if (const int aim = hitTestAim(p); aim >= 0) {
        grab(aim, aimDragIndex);
    } else {
        panning = true;
        panAnchor = p;
    }
}

void FlybyPlanView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    if (panning) {
        const QPointF d = p - panAnchor;
        // Up to 3 pixels of movement do not count as panning, so a plain click on empty space
        // keeps the automatic fit. The anchor stays put meanwhile, so slow movement adds up.
        if (autoFit && std::abs(d.x()) + std::abs(d.y()) <= 3.0) return;
        double x0, x1, z0, z1;
        bounds(x0, x1, z0, z1);
        autoFit = false;
        const double sx = x1 - x0, sz = z1 - z0;
        // The range moves against the pointer so that the scene follows it: 20 pixels to the right
        // in a drawing 200 wide with a span of 2 lowers both x limits by 0.2. The anchor then
        // moves along, so the next event adds only its own distance.
        viewBounds = {x0 - d.x() / drawW() * sx, x1 - d.x() / drawW() * sx, z0 - d.y() / drawH() * sz,
                      z1 - d.y() / drawH() * sz};
        panAnchor = p;
        setCursor(Qt::ClosedHandCursor);
        update();
        return;
    }
    if (aimDragIndex >= 0) {
        lve::Flight3DWaypoint* c = at(aimDragIndex);
        if (!c) return; // the camera went away under the drag
        double x, z;
        toWorld(p, x, z);
        const double dx = x - c->posX, dz = z - c->posZ;
        const double l = std::hypot(dx, dz);
        // A pointer right on the camera gives no direction, so the target is left as it is.
        if (l > 1e-6) {
            // Only the direction follows the pointer; the distance to the target is kept, but is
            // at least 0.1. With the camera at (0, 0), the pointer at (3, 4) and a distance of
            // 0.5, the target becomes (0.3, 0.4). The depth limit applied last can lengthen it
            // again.
            const double r = std::max(0.1, std::hypot(c->lookX - c->posX, c->lookZ - c->posZ));
            c->lookX = c->posX + dx / l * r;
            c->lookZ = c->posZ + dz / l * r;
            if (c->lookZ - c->posZ < kMinLead) c->lookZ = c->posZ + kMinLead;
        }
        update();
        emit modelChanged();
        return;
    }
    if (dragIndex >= 0) {
        lve::Flight3DWaypoint* c = at(dragIndex);
        if (!c) return;
        double x, z;
        toWorld(p, x, z);
        const double oldX = c->posX, oldZ = c->posZ;
        c->posX = x;
        c->posZ = z;
        // The target normally stays put while its camera moves. Once the camera comes too close in
        // depth, the target is carried along with the lead it had, or the minimum: with the target
        // at 1.0 and the camera going from 0.9 to 0.95, it moves to 1.05.
        if (c->lookZ - c->posZ < kMinLead) {
            const double lead = std::max(kMinLead, c->lookZ - oldZ);
            c->lookX += c->posX - oldX;
            c->lookZ = c->posZ + lead;
        }
        update();
        emit modelChanged();
    }
}

void FlybyPlanView::mouseReleaseEvent(QMouseEvent* event) {
    if (panning) {
        panning = false;
        setCursor(Qt::CrossCursor);
    }
    // Unfreezing lets an automatic fit frame the new positions. The selection signal is sent after
    // each camera or aim drag, even when the selection is the same.
    if (aimDragIndex >= 0 || dragIndex >= 0) {
        aimDragIndex = -1;
        dragIndex = -1;
        boundsFrozen = false;
        update();
        emit selectionChanged(selected);
    }
    QWidget::mouseReleaseEvent(event);
}

void FlybyPlanView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !flight) return;
    const QPointF p = event->position();
    // Qt delivers the second press of a fast pair as a double click, so the buttons are tested
    // here too; otherwise quick zooming would add waypoints.
    if (handleChipPress(p)) return;
    if (hitTest(p) >= 0) return;
    double x, z;
    toWorld(p, x, z);
    const int n = int(flight->waypoints.size());
    // The new point follows the selected camera: with camera 1 selected, k is 1, the point goes in
    // at waypoints[1] and becomes camera 2. From the start, k is 0 and it becomes camera 1.
    int k = std::min(selected, n);
    if (k < 0) k = 0;
    // Copied by value before the insertion can move the vector's storage. The new point keeps the
    // selected camera's other values and differs only in its position and a hold of 0.
    lve::Flight3DWaypoint w = *at(k);
    w.posX = x;
    w.posZ = z;
    w.hold = 0;
    flight->waypoints.insert(flight->waypoints.begin() + k, w);
    selected = k + 1;
    update();
    emit modelChanged();
    emit selectionChanged(k + 1);
}

void FlybyPlanView::wheelEvent(QWheelEvent* event) {
    // A wheel notch is 120 units. One notch up gives a factor of about 0.87 and zooms in; smaller
    // deltas, as from touchpads, work through the power.
    const double notches = event->angleDelta().y() / 120.0;
    if (!flight || std::abs(notches) < 1e-6) {
        QWidget::wheelEvent(event);
        return;
    }
    zoomAt(event->position(), std::pow(1.0 / 1.15, notches));
    event->accept();
}

void FlybyPlanView::keyPressEvent(QKeyEvent* event) {
    const QPointF centre(width() / 2.0, height() / 2.0);
    switch (event->key()) {
    case Qt::Key_Delete:
        // Index 0 is the start, which cannot be removed here, so Delete on it goes on to the base
        // class. The waypoint is not erased in this method; the signal's receiver has to do that.
        if (flight && selected >= 1 && selected <= int(flight->waypoints.size())) {
            // A drag holds the camera by index; deleting under it is ignored until the release.
            if (!isDragging()) emit pointDeleteRequested(selected);
            event->accept();
            return;
        }
        break;
    // Both characters are accepted so that the key works with or without Shift on layouts where
    // "+" and "=" share one.
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomAt(centre, 1.0 / kZoomStep);
        event->accept();
        return;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        zoomAt(centre, kZoomStep);
        event->accept();
        return;
    case Qt::Key_F:
        autoFit = true;
        update();
        event->accept();
        return;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

// ---- painting -----------------------------------------------------------------------------------

void FlybyPlanView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    const QColor grid = dark ? QColor(0x82, 0x8a, 0x96) : QColor(0x6e, 0x78, 0x87);
    const QColor camera = dark ? QColor(0xc8, 0xcd, 0xd6) : QColor(0x28, 0x2e, 0x38);
    const QColor flightColour(0xe2, 0xb2, 0x3c);
    p.fillRect(rect(), dark ? QColor(0x18, 0x1b, 0x21) : QColor(0xf4, 0xf6, 0xf9));
    if (!flight) return;

    double x0, x1, z0, z1;
    bounds(x0, x1, z0, z1);
    // Depth values count the other way round from z: depth d is drawn at (1 - d) * S, so 1 lies on
    // the image plane and 0 at S.
    const double S = flight->scene.starDepthScale;
    auto y = [&](double z) { return toWidget(x0, z).y(); };

    // Star band.
    double lo = 0, hi = 0, zNear = 0, zFar = S;
    // The band covers the bins that reach a quarter of the peak. A span of 0.4 to 0.8 with S = 0.5
    // runs from z 0.1 to 0.3, the upper limit giving the nearer edge. Without a histogram the band
    // keeps its full range of 0 to S.
    if (coreSpan(occupancy.starHistogram, 0.25, lo, hi)) {
        zNear = (1 - hi) * S;
        zFar = (1 - lo) * S;
    } else {
        lo = hi = 0;
    }
    QRectF band(toWidget(x0, zNear), toWidget(x1, zFar));
    band = band.normalized();
    // A band squeezed by zooming out is widened evenly about its centre to 3 pixels, so it stays
    // visible.
    if (band.height() < 3) band.adjust(0, -(3 - band.height()) / 2, 0, (3 - band.height()) / 2);
    p.fillRect(band, dark ? QColor(70, 110, 200, 95) : QColor(100, 145, 225, 85));

    // Profiles.
    const double left = toWidget(x0, 0).x();
    const double right = toWidget(x1, 0).x();
    const double profW = std::max(18.0, 0.1 * (right - left));
    // The sign sets the side: 1 grows rightwards from the left edge, -1 leftwards from the right
    // one. Each bin is drawn at its middle, hence the added half, and the end points on the base
    // line close the shape.
    auto profile = [&](const std::vector<float>& h, double base, double sign, const QColor& c) {
        if (h.empty()) return;
        QPolygonF poly;
        poly << QPointF(base, y(S));
        const double m = double(h.size());
        for (size_t i = 0; i < h.size(); ++i)
            poly << QPointF(base + sign * h[i] * profW, y((1 - (double(i) + 0.5) / m) * S));
        poly << QPointF(base, y(0));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPolygon(poly, Qt::OddEvenFill);
    };
    profile(occupancy.starHistogram, left, 1, dark ? QColor(120, 170, 255, 105) : QColor(70, 120, 210, 90));
    profile(occupancy.structureHistogram, right, -1,
            dark ? QColor(64, 224, 224, 90) : QColor(24, 154, 154, 80));

    // Image plane.
    p.setPen(QPen(grid, 1, Qt::DashLine));
    p.drawLine(toWidget(x1, 0), toWidget(x0, 0));
    QFont font = p.font();
    font.setPointSizeF(8);
    p.setFont(font);
    p.setPen(grid);
    p.drawText(toWidget(x0, 0) + QPointF(3, -3), tr("near"));

    // A negative level, the cache's initial value, means there is no marker to draw.
    if (occupancy.structureDepth >= 0) {
        const double z = (1 - occupancy.structureDepth) * S;
        const QColor c(0x40, 0xe0, 0xe0);
        p.setPen(QPen(c, 2));
        p.drawLine(toWidget(x1, z), toWidget(x0, z));
        p.drawText(toWidget(x0, z) + QPointF(72, -4),
                   tr("structure  depth %1").arg(occupancy.structureDepth, 0, 'f', 2));
    }
    p.setPen(dark ? QColor(0xa0, 0xc3, 0xff) : QColor(0x1e, 0x4b, 0x9b));
    const QString count =
        occupancy.starCount > 0 ? QStringLiteral(" (%1)").arg(occupancy.starCount) : QString();
    p.drawText(toWidget(x0, (zNear + zFar) / 2) + QPointF(72, 4),
               tr("stars%1  depth %2 - %3").arg(count).arg(hi, 0, 'f', 2).arg(lo, 0, 'f', 2));

    // Depth scale.
    bounds(x0, x1, z0, z1);
    const double step = depthScaleStep(z1 - z0);
    QFont small = font;
    small.setPointSizeF(7.5);
    p.setFont(small);
    // Puts the labels 4 pixels past the star profile, whose width is at least 18.
    const double labelOffset = 0.1 * (right - left) <= 18 ? 22.0 : 0.1 * (right - left) + 4;
    // Steps counted as integers so a long span cannot loop forever on rounding.
    const long first = long(std::ceil(z0 / step));
    const long last = long(std::floor(z1 / step));
    // The count is capped as well, so a huge span cannot flood the painter.
    for (long i = first; i <= last && i - first < 10000; ++i) {
        const double z = double(i) * step;
        // Depth 0 already has the dashed image plane line.
        if (std::abs(z) < 1e-9) continue;
        p.setPen(QPen(grid, 1, Qt::DotLine));
        p.drawLine(toWidget(x0, z), toWidget(x1, z));
        p.setPen(grid);
        p.drawText(QPointF(left + labelOffset, y(z) - 2), QString::number(z, 'f', 2));
    }
    p.setFont(font);

    // Flight path.
    QPolygonF path;
    for (int i = 0; i < cameraCount(); ++i) path << toWidget(at(i)->posX, at(i)->posZ);
    p.setPen(QPen(flightColour, 2));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(path);

    // Cameras.
    for (int i = 0; i < cameraCount(); ++i) {
        const QPointF P = toWidget(at(i)->posX, at(i)->posZ);
        const QPointF tip = aimTip(i);
        if (len(tip - P) > 1.0) {
            p.setPen(QPen(grid, 1.4));
            p.drawLine(P, tip);
            const double a = std::atan2(tip.y() - P.y(), tip.x() - P.x());
            for (double off : {-0.42, 0.42}) {
                // Adding pi points the stroke back towards the camera, and the offset of 0.42
                // radians, about 24 degrees, to either side makes the arrow head.
                const double b = a + M_PI + off;
                p.drawLine(tip, tip + 5 * QPointF(std::cos(b), std::sin(b)));
            }
        }
        const bool sel = i == selected;
        p.setPen(QPen(camera, sel ? 2.0 : 1.2));
        p.setBrush(sel ? flightColour : (dark ? QColor(0x3c, 0x42, 0x4e) : QColor(Qt::white)));
        const double r = sel ? 7 : 5;
        p.drawEllipse(P, r, r);
        p.setPen(camera);
        // Labels count from 1, so the start reads 1 and the camera with index i reads i + 1.
        p.drawText(P + QPointF(9, -7), QString::number(i + 1));
    }

    // Chips.
    const double X = width() - 78;
    // Stored in members for handleChipPress(), so the clickable areas match what was painted and
    // follow a resize with the next paint. The last one ends 8 pixels from the right border.
    chipZoomOut = QRectF(X, 6, 18, 18);
    chipZoomIn = QRectF(X + 22, 6, 18, 18);
    chipFit = QRectF(X + 44, 6, 26, 18);
    // The Fit label takes the path's colour once the user has zoomed or panned, and the grid's
    // while the automatic fit is on.
    struct Chip {
        const QRectF& r;
        QString label;
        QColor colour;
    } const chips[] = {{chipZoomOut, QStringLiteral("-"), grid},
                       {chipZoomIn, QStringLiteral("+"), grid},
                       {chipFit, tr("Fit"), autoFit ? grid : flightColour}};
    for (const Chip& c : chips) {
        p.setPen(QPen(grid, 1));
        p.setBrush(dark ? QColor(40, 45, 54, 210) : QColor(255, 255, 255, 225));
        p.drawRoundedRect(c.r, 3, 3);
        p.setPen(c.colour);
        p.drawText(c.r, Qt::AlignCenter, c.label);
    }
}
