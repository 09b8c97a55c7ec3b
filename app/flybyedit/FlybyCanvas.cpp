/*
 * Shows an image with a path of keyframes over it and lets the mouse edit them. Points are kept in
 * image coordinates, and fit() gives the one mapping to widget pixels that painting, hit tests and
 * drags share. A press picks one target and records a drag state, moves write into the point list
 * and emit signals, and the release ends the drag or turns a still press into a click. In point
 * path mode the canvas adds and deletes points itself, otherwise it emits requests. Zoom, roll and
 * wiggle carry along the path from earlier points.
 */
#include "flybyedit/FlybyCanvas.h"

#include "Theme.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSvgRenderer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Widget pixels between press and pointer: below this a press counts as a click and a pressed
// point stays where it is.
constexpr double kDragThreshold = 3.0;
// Longest side of the smaller backdrop copy that is drawn while the view is zoomed out.
constexpr int kReducedSide = 3000;

double deg2rad(double d) {
    return d * kPi / 180.0;
}
double rad2deg(double r) {
    return r * 180.0 / kPi;
}
double dist(const QPointF& a, const QPointF& b) {
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// Template for a new point: a fly-in at zoom 1.5 over 60 frames. The caller has to fill in the
// position.
FlybyKeyframe defaultPoint() {
    FlybyKeyframe k;
    k.move = flybymove::FlyIn;
    k.frames = 60;
    k.zoom = 1.5;
    k.warp = 30;
    k.ease = 3;
    k.hold = 0;
    return k;
}

constexpr char kRotateSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\">"
    "<path d=\"M22 8 A 9 9 0 1 0 25 15\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"7\" "
    "stroke-linecap=\"round\"/>"
    "<path d=\"M22 8 l-7 -1 l3 6 z\" fill=\"#ffffff\" stroke=\"#ffffff\" stroke-width=\"3\" "
    "stroke-linejoin=\"round\"/>"
    "<path d=\"M22 8 A 9 9 0 1 0 25 15\" fill=\"none\" stroke=\"#000000\" stroke-width=\"4\" "
    "stroke-linecap=\"round\"/>"
    "<path d=\"M22 8 l-7 -1 l3 6 z\" fill=\"#000000\" stroke=\"#000000\" stroke-width=\"1\" "
    "stroke-linejoin=\"round\"/>"
    "</svg>";

} // namespace

// The cursor is built on the first call, so the application object has to exist by then. Its hot
// spot is the centre of the 32 pixel picture.
const QCursor& lvRotateCursor() {
    // Heap-held and never deleted: a static QCursor/QPixmap would be destroyed after the application
    // object, which warns or crashes at exit.
    static const QCursor* cursor = [] {
        QPixmap pm(32, 32);
        pm.fill(Qt::transparent);
        QSvgRenderer svg{QByteArray(kRotateSvg)};
        QPainter p(&pm);
        svg.render(&p, QRectF(0, 0, 32, 32));
        // The painter has to let go of the pixmap before the cursor is made from it.
        p.end();
        return new QCursor(pm, 16, 16);
    }();
    return *cursor;
}

FlybyCanvas::FlybyCanvas(QWidget* parent) : QWidget(parent) {
    setMinimumSize(480, 360);
    // Without tracking, moves arrive only while a button is down, and the hover cursors would not
    // change.
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    // The widget needs keyboard focus to receive the Delete key.
    setFocusPolicy(Qt::StrongFocus);
}

// ---- model operations ---------------------------------------------------------------------------

void FlybyCanvas::setBackdrop(const QImage& image, int width, int height) {
    // An ongoing drag is dropped first, because its stored centre and angles belong to the old
    // picture and scale.
    resetDragState();
    if (imageWidth > 0 && imageHeight > 0 && width > 0 && height > 0 && !points.isEmpty() &&
        (width != imageWidth || height != imageHeight)) {
        // Points keep their relative place when the size changes: going from 4000 by 3000 to 2000
        // by 1500 moves a point at (1000, 600) to (500, 300). This rescaling emits no signal.
        const double sx = double(width) / imageWidth;
        const double sy = double(height) / imageHeight;
        for (FlybyKeyframe& k : points) {
            k.x *= sx;
            k.y *= sy;
        }
    }
    backdrop = image;
    // The smaller copy belongs to the old image; clearing it makes the next paint that needs one
    // build it anew.
    reducedBackdrop = QImage();
    viewZoom = 1.0;
    pan = QPointF(0, 0);
    imageWidth = width;
    imageHeight = height;
    // This has to follow the new size, since the fresh start point is placed at the image's
    // centre.
    if (points.isEmpty()) resetPath();
    update();
}

// Replaces the path with a single resting point in the middle of the image at zoom 1, selects it
// and tells the listeners.
void FlybyCanvas::resetPath() {
    resetDragState();
    FlybyKeyframe k;
    k.x = imageWidth / 2.0;
    k.y = imageHeight / 2.0;
    k.move = flybymove::Stay;
    k.frames = 60;
    k.zoom = 1.0;
    k.warp = 30;
    k.ease = 3;
    k.hold = 0;
    points.clear();
    points.append(k);
    selected = 0;
    update();
    emit modelChanged();
    emit selectionChanged(0);
}

// Takes -1 for no selection and ignores other indexes outside the list without a signal. A valid
// index is announced even if it was selected already.
void FlybyCanvas::setSelected(int index) {
    if (index < -1 || index >= points.size()) return;
    selected = index;
    update();
    emit selectionChanged(index);
}

void FlybyCanvas::deleteSelected() {
    // The start point at index 0 is never removed here, so the path keeps at least one point.
    if (selected <= 0 || selected >= points.size()) return;
    points.removeAt(selected);
    // The selection stays at the same index and so lands on the following point; after the last
    // one is deleted it steps back. Deleting index 3 of four points selects index 2.
    if (selected >= points.size()) selected = int(points.size()) - 1;
    update();
    emit modelChanged();
    emit selectionChanged(selected);
}

void FlybyCanvas::setAimPoints(const QList<QPointF>& aims) {
    aimPoints = aims;
    update();
}

void FlybyCanvas::resetDragState() {
    // A press whose point, handle or arrow went away: its release must only reset, never act as a click.
    const bool active = dragIndex >= 0 || handleKind != 0 || wiggleDragSign != 0;
    dragIndex = -1;
    dragMoved = false;
    pressSegment = -1;
    handleKind = 0;
    handleIndex = -1;
    handleMoved = false;
    wiggleDragSign = 0;
    wiggleDragIndex = -1;
    if (active) pressConsumed = true;
}

// Tells whether a drag of a point, handle, arrow or aim is under way. Panning does not count, as
// it changes the view and not the points.
bool FlybyCanvas::isDragging() const {
    return dragIndex >= 0 || handleKind != 0 || wiggleDragSign != 0 || aimDragging;
}

// ---- view transform -----------------------------------------------------------------------------

FlybyCanvas::Fit FlybyCanvas::fit() const {
    Fit f;
    if (imageWidth <= 0 || imageHeight <= 0) return f;
    const double ww = width();
    const double wh = height();
    // The smaller ratio makes the whole image fit at view zoom 1. A 1600 by 900 image in an 800 by
    // 600 widget gets min(0.5, 0.67) = 0.5, is drawn 800 by 450 and starts 75 pixels down.
    f.scale = std::min(ww / imageWidth, wh / imageHeight) * viewZoom;
    f.offsetX = (ww - imageWidth * f.scale) / 2.0;
    // Panning counts only along an axis where the image is larger than the widget; otherwise the
    // image stays centred on that axis.
    if (imageWidth * f.scale > ww) f.offsetX += pan.x();
    f.offsetY = (wh - imageHeight * f.scale) / 2.0;
    if (imageHeight * f.scale > wh) f.offsetY += pan.y();
    return f;
}

void FlybyCanvas::fitView() {
    viewZoom = 1.0;
    pan = QPointF(0, 0);
    update();
}

void FlybyCanvas::zoomIn() {
    zoomAround(1.25, QPointF(width() / 2.0, height() / 2.0));
}

void FlybyCanvas::zoomOut() {
    // 0.8 is the inverse of the 1.25 used for zooming in, so one step undoes the other unless a
    // zoom limit was reached.
    zoomAround(0.8, QPointF(width() / 2.0, height() / 2.0));
}

void FlybyCanvas::zoomAround(double factor, const QPointF& widgetPos) {
    // The image point under the given position is read before the zoom changes. The pan then takes
    // up the distance that point moved, which keeps it in place wherever panning applies.
    const QPointF img = widgetToImg(widgetPos);
    viewZoom = std::clamp(viewZoom * factor, 0.1, 16.0);
    const QPointF now = imgToWidget(img.x(), img.y());
    pan += widgetPos - now;
    update();
}

QPointF FlybyCanvas::imgToWidget(double x, double y) const {
    const Fit f = fit();
    return QPointF(f.offsetX + x * f.scale, f.offsetY + y * f.scale);
}

QPointF FlybyCanvas::widgetToImg(const QPointF& p) const {
    const Fit f = fit();
    if (f.scale <= 0) return QPointF(0, 0);
    return QPointF((p.x() - f.offsetX) / f.scale, (p.y() - f.offsetY) / f.scale);
}

// Size of the output frame in widget pixels at zoom 1. Each axis falls back to the image's own
// extent when the frame size is unset or larger than the image.
void FlybyCanvas::frameExtent(const Fit& f, double& w, double& h) const {
    w = (frameWidth > 0 && frameWidth <= imageWidth ? frameWidth : imageWidth) * f.scale;
    h = (frameHeight > 0 && frameHeight <= imageHeight ? frameHeight : imageHeight) * f.scale;
}

// Computes the rectangle a point frames, in widget pixels: centre, half sizes and roll in radians.
// It returns false without an image, for an invalid index or for a zoom near zero, and the outputs
// must not be read then.
bool FlybyCanvas::fovBoxAt(int index, double& cx, double& cy, double& halfW, double& halfH,
                           double& rollRad) const {
    if (!validIndex(index) || imageWidth <= 0 || imageHeight <= 0) return false;
    const double zoom = runningZoomAt(index);
    if (zoom < 0.001) return false;
    const Fit f = fit();
    double fw = 0, fh = 0;
    frameExtent(f, fw, fh);
    // The visible part shrinks as the zoom grows: a frame 500 pixels wide at zoom 2 shows 250, so
    // the half width is 125.
    halfW = fw / zoom / 2.0;
    halfH = fh / zoom / 2.0;
    const FlybyKeyframe& k = points.at(index);
    cx = f.offsetX + k.x * f.scale;
    cy = f.offsetY + k.y * f.scale;
    // Here the box is held inside the image, leaving roll out of account: with the image drawn
    // from 0 to 800 and a half width of 200, a point at 50 is shown at 200. A box larger than the
    // image is centred instead, which also keeps the lower clamp bound from passing the upper one.
    if (pointPathMode) {
        const double dw = imageWidth * f.scale;
        const double dh = imageHeight * f.scale;
        cx = dw >= 2 * halfW ? std::clamp(cx, f.offsetX + halfW, f.offsetX + dw - halfW) : f.offsetX + dw / 2;
        cy = dh >= 2 * halfH ? std::clamp(cy, f.offsetY + halfH, f.offsetY + dh - halfH) : f.offsetY + dh / 2;
    }
    rollRad = deg2rad(k.roll.set ? k.roll.value : runningRollAt(index));
    return true;
}

// Where a point's circle appears, which can differ from its stored position when the box is held
// inside the image. Circles, path lines and hit tests go through this, so that clicks match the
// picture. Without a box it falls back to the stored position.
QPointF FlybyCanvas::pointDisplayCenter(int index) const {
    double cx, cy, hw, hh, r;
    if (fovBoxAt(index, cx, cy, hw, hh, r)) return QPointF(cx, cy);
    if (!validIndex(index)) return QPointF();
    return imgToWidget(points.at(index).x, points.at(index).y);
}

// ---- running values -----------------------------------------------------------------------------

double FlybyCanvas::runningZoomAt(int index) const {
    if (points.isEmpty()) return 1.0;
    // The first point's zoom counts whatever its move; later ones count only for FlyIn and ZoomTo.
    // With zoom 1 at the start, then a FlyIn at 2 and a MoveTo whose field says 5, the value at
    // the MoveTo is still 2.
    double z = points.first().zoom;
    const int last = std::min<int>(index, int(points.size()) - 1);
    for (int k = 1; k <= last; ++k) {
        const int m = points.at(k).move;
        if (m == flybymove::FlyIn || m == flybymove::ZoomTo) z = points.at(k).zoom;
    }
    return z;
}

// The last roll set at or before the index holds, whatever the move kind; with none set it is 0.
double FlybyCanvas::runningRollAt(int index) const {
    double r = 0.0;
    const int last = std::min<int>(index, int(points.size()) - 1);
    for (int k = 0; k <= last; ++k)
        if (points.at(k).roll.set) r = points.at(k).roll.value;
    return r;
}

// Sway angle in force at a point. Each point first applies its before value and then its after
// value; duringMove stops short of the after value of the indexed point itself. If point 1 has 30
// before and 90 after, its move runs at 30, while the rest at point 1 and the move to a point 2
// without values use 90.
double FlybyCanvas::runningSwayAt(int index, bool duringMove) const {
    double v = defaultSway;
    if (index < 0) return v;
    const int last = std::min<int>(index, int(points.size()) - 1);
    for (int k = 0; k <= last; ++k) {
        const FlybyKeyframe& p = points.at(k);
        if (p.sway_before.set) v = p.sway_before.value;
        if (p.sway_after.set && !(k == index && duringMove)) v = p.sway_after.value;
    }
    return v;
}

// Same walk as for the sway, applied to the amplitude. The two have to keep the same order, since
// one arrow shows both.
double FlybyCanvas::runningAmpAt(int index, bool duringMove) const {
    double v = defaultAmp;
    if (index < 0) return v;
    const int last = std::min<int>(index, int(points.size()) - 1);
    for (int k = 0; k <= last; ++k) {
        const FlybyKeyframe& p = points.at(k);
        if (p.amp_before.set) v = p.amp_before.value;
        if (p.amp_after.set && !(k == index && duringMove)) v = p.amp_after.value;
    }
    return v;
}

// ---- hit tests ----------------------------------------------------------------------------------

int FlybyCanvas::hitTest(const QPointF& p) const {
    // Later circles are painted over earlier ones, so the search runs backwards and finds the
    // topmost. The reach is one pixel more than the drawn radius of 10.
    for (int i = int(points.size()) - 1; i >= 0; --i)
        if (dist(pointDisplayCenter(i), p) <= 11.0) return i;
    return -1;
}

// Looks for a handle on the selected point's box. Kind 1 is a corner, which rotates; kind 2 is the
// middle of an edge, which zooms, with axis 0 for the left and right edges and 1 for top and
// bottom. On a miss it returns -1 with kind and axis at 0.
int FlybyCanvas::hitTestHandle(double x, double y, int& kind, int& axis) const {
    kind = 0;
    axis = 0;
    if (selected < 0 || backdrop.isNull()) return -1;
    double cx, cy, hw, hh, r;
    if (!fovBoxAt(selected, cx, cy, hw, hh, r)) return -1;
    // Offsets from the box centre before rotation. Corners come first, so they win where the
    // handles of a small box overlap.
    struct H {
        double a, b;
        int kind, axis;
    } const handles[] = {
        {-hw, -hh, 1, 0}, {hw, -hh, 1, 0}, {hw, hh, 1, 0}, {-hw, hh, 1, 0},
        {hw, 0, 2, 0},    {-hw, 0, 2, 0},  {0, hh, 2, 1},  {0, -hh, 2, 1},
    };
    const double c = std::cos(r), s = std::sin(r);
    for (const H& h : handles) {
        // The offset is turned by the roll to match the drawn box: at 90 degrees the right-hand
        // handle sits straight below the centre.
        const QPointF hp(cx + h.a * c - h.b * s, cy + h.a * s + h.b * c);
        if (dist(hp, QPointF(x, y)) <= 9.0) {
            kind = h.kind;
            axis = h.axis;
            return selected;
        }
    }
    return -1;
}

// Only the selected point's aim can be grabbed, although the others are drawn too.
bool FlybyCanvas::hitTestAim(const QPointF& p) const {
    if (selected < 0 || selected >= aimPoints.size()) return false;
    const QPointF a = aimPoints.at(selected);
    return dist(imgToWidget(a.x(), a.y()), p) <= 9.0;
}

// Returns the index of the point where the hit segment starts, or -1. The position along it, from
// 0 to 1, is written only on a hit, so a caller has to preset it.
int FlybyCanvas::hitTestSegment(const QPointF& p, double* t) const {
    for (int k = 1; k < points.size(); ++k) {
        const QPointF a = pointDisplayCenter(k - 1);
        const QPointF b = pointDisplayCenter(k);
        const double dx = b.x() - a.x(), dy = b.y() - a.y();
        const double len2 = dx * dx + dy * dy;
        // Two points at the same place would lead to a division by zero below.
        if (std::sqrt(len2) < 0.001) continue;
        // Projects the pointer onto the line and holds the result between the ends. For a segment
        // from (0, 0) to (100, 0) and a press at (25, 4), u is 0.25 and the distance 4, which is a
        // hit.
        const double u = std::clamp(((p.x() - a.x()) * dx + (p.y() - a.y()) * dy) / len2, 0.0, 1.0);
        if (dist(QPointF(a.x() + u * dx, a.y() + u * dy), p) <= 6.0) {
            if (t) *t = u;
            return k - 1;
        }
    }
    return -1;
}

// End of one arm of the double arrow that shows sway and amplitude; sign picks the arm. There is
// no tip when the amplitude is practically zero, nor a during-move tip for point 0, as no move
// leads to it.
bool FlybyCanvas::wiggleArrowTip(int index, int sign, bool duringMove, QPointF& tip) const {
    if (!showWiggleArrows || !validIndex(index) || (index == 0 && duringMove)) return false;
    const double amp = runningAmpAt(index, duringMove);
    if (amp <= 0.001) return false;
    const double angle = deg2rad(runningSwayAt(index, duringMove));
    // The length starts at 12 pixels, just outside the circle, and grows by 2 for each unit of
    // amplitude: 10 gives 32, and from 20 on it stays at 52. Painting and dragging use the same
    // scale and have to change with it.
    const double len = amp > 20 ? 52.0 : 12.0 + 2.0 * amp;
    const QPointF c = pointDisplayCenter(index);
    tip = c + sign * len * QPointF(std::cos(angle), std::sin(angle));
    return true;
}

// Finds the nearest arrow tip within 8 pixels and returns its sign, or 0. The during-move flag is
// written only on a hit.
int FlybyCanvas::hitTestWiggleArrow(double x, double y, bool& duringMove) const {
    if (selected < 0 || !pointPathMode) return 0;
    struct Try {
        bool during;
        int sign;
    } const tries[] = {{false, -1}, {false, 1}, {true, -1}, {true, 1}};
    int best = 0;
    double bestDist = 8.0;
    for (const Try& t : tries) {
        QPointF tip;
        if (!wiggleArrowTip(selected, t.sign, t.during, tip)) continue;
        const double d = dist(tip, QPointF(x, y));
        // Equal distances let the later entry win, so where both arrows coincide the during-move
        // one is taken.
        if (d <= bestDist) {
            bestDist = d;
            best = t.sign;
            duringMove = t.during;
        }
    }
    return best;
}

void FlybyCanvas::clampToImage(FlybyKeyframe& k) const {
    // The far edge itself is allowed. The lower limit of 0 on the size keeps the clamp bounds in
    // order when there is no image.
    k.x = std::clamp(k.x, 0.0, double(std::max(0, imageWidth)));
    k.y = std::clamp(k.y, 0.0, double(std::max(0, imageHeight)));
}

void FlybyCanvas::updateHoverCursor(const QPointF& p) {
    int kind = 0, axis = 0;
    if (hitTestHandle(p.x(), p.y(), kind, axis) >= 0) {
        if (kind == 1)
            setCursor(lvRotateCursor());
        else
            setCursor(axis == 0 ? Qt::SizeHorCursor : Qt::SizeVerCursor);
        return;
    }
    setCursor(Qt::CrossCursor);
}

// ---- mouse and keys -----------------------------------------------------------------------------

void FlybyCanvas::mousePressEvent(QMouseEvent* event) {
    // Targets are tried in a fixed order, and the first hit takes the press: wiggle arrows, box
    // handles, point circles, then the aim or a path segment. The right button pans instead.
    const Qt::MouseButton b = event->button();
    if (backdrop.isNull() || (b != Qt::LeftButton && b != Qt::RightButton)) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPointF pos = event->position();
    if (b == Qt::RightButton) {
        panning = true;
        panAnchor = pos;
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    dragMoved = false;
    pressSegment = -1;
    handleKind = 0;
    pressPos = pos;

    bool during = false;
    if (const int sign = hitTestWiggleArrow(pos.x(), pos.y(), during)) {
        wiggleDragSign = sign;
        wiggleDragIndex = selected;
        wiggleDragDuringMove = during;
        setCursor(Qt::SizeAllCursor);
        return;
    }
    int kind = 0, axis = 0;
    if (hitTestHandle(pos.x(), pos.y(), kind, axis) >= 0) {
        double cx, cy, hw, hh, r;
        fovBoxAt(selected, cx, cy, hw, hh, r);
        handleKind = kind;
        handleAxis = axis;
        handleIndex = selected;
        handleMoved = false;
        // Centre and angle are frozen at the press. Zooming can shift the displayed centre in
        // point path mode, and measuring from a moving centre would feed the drag back into
        // itself.
        handleCentre = QPointF(cx, cy);
        handleRollRad = r;
        handleRollDeg0 = rad2deg(r);
        handleAngle0 = std::atan2(pos.y() - cy, pos.x() - cx);
        return;
    }
    const int idx = hitTest(pos);
    const bool control = event->modifiers() & Qt::ControlModifier;
    if (pointPathMode) {
        if (idx < 0) {
            dragIndex = -1;
            pressSegment = hitTestSegment(pos, nullptr);
        } else if (control) {
            // Without this the release would look like a click on an empty spot and add a point
            // right after the deletion.
            pressConsumed = true;
            if (idx > 0) {
                // deleteSelected() works on the selection, so the point has to be selected first.
                setSelected(idx);
                deleteSelected();
            }
        } else {
            dragIndex = idx;
            if (idx != selected) setSelected(idx);
        }
        return;
    }
    // Outside point path mode, adding, inserting and deleting points and moving an aim are left to
    // whoever receives the signals; dragging a point or handle still writes into the list
    // directly.
    if (idx < 0) {
        if (event->modifiers() & Qt::AltModifier) {
            // The aim has been moved by the press already, so the release must not add a point as
            // well.
            pressConsumed = true;
            const QPointF img = widgetToImg(pos);
            emit aimMoveRequested(img.x(), img.y());
        } else if (hitTestAim(pos)) {
            aimDragging = true;
        } else {
            dragIndex = -1;
            double t = 0.5;
            pressSegment = hitTestSegment(pos, &t);
            pressSegmentT = t;
        }
    } else if (control) {
        pressConsumed = true;
        emit pointDeleteRequested(idx);
    } else {
        dragIndex = idx;
        if (idx != selected) setSelected(idx);
    }
}

void FlybyCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    const bool left = event->buttons() & Qt::LeftButton;
    // The aim list is not touched here; a new position shows once setAimPoints() delivers it.
    if (aimDragging) {
        const QPointF img = widgetToImg(pos);
        emit aimMoveRequested(img.x(), img.y());
        return;
    }
    if (panning) {
        pan += pos - panAnchor;
        // The anchor follows the pointer, so each move adds only the newest step to the pan.
        panAnchor = pos;
        update();
        return;
    }
    if (wiggleDragSign != 0 && left) {
        const int i = wiggleDragIndex;
        if (!validIndex(i)) return; // the point went away under the drag
        const QPointF c = pointDisplayCenter(i);
        const double dx = pos.x() - c.x(), dy = pos.y() - c.y();
        const double d = std::hypot(dx, dy);
        // Multiplying by the sign turns the opposite arm by half a circle, so both arms describe
        // the same sway. Pulling the negative arm to (-40, 0) gives angle 0, not 180.
        double angle = rad2deg(std::atan2(dy * wiggleDragSign, dx * wiggleDragSign));
        angle = std::fmod(angle, 360.0);
        if (angle < 0) angle += 360.0;
        // Adding 360 to a tiny negative angle can round to exactly 360, which has to wrap to 0.
        if (angle >= 360.0) angle = 0.0;
        // Inverse of the arrow length in wiggleArrowTip(): 12 pixels or less give 0, 32 give 10,
        // and 52 or more give 20.
        const double amp = d <= 12 ? 0.0 : (d <= 52 ? (d - 12) / 2.0 : 20.0);
        FlybyKeyframe& k = points[i];
        // The during-move arrow shows the values before the point's after values apply, so it
        // edits the before pair. Point 0 has no move of its own, and its arrow edits the before
        // pair too.
        const bool before = i == 0 || wiggleDragDuringMove;
        FlybyOpt& sway = before ? k.sway_before : k.sway_after;
        FlybyOpt& ampOpt = before ? k.amp_before : k.amp_after;
        sway = {true, angle};
        ampOpt = {true, amp};
        update();
        emit modelChanged();
        emit selectionChanged(i);
        return;
    }
    if (handleKind != 0 && left) {
        const int i = handleIndex;
        if (!validIndex(i)) return;
        FlybyKeyframe& k = points[i];
        const double dx = pos.x() - handleCentre.x(), dy = pos.y() - handleCentre.y();
        if (handleKind == 1) {
            // The angle jumps from 180 to -180 left of the centre. A press at 170 and a pointer at
            // -170 give -340, which the loops below turn into the 20 degrees actually moved.
            double delta = rad2deg(std::atan2(dy, dx) - handleAngle0);
            while (delta > 180.0) delta -= 360.0;
            while (delta < -180.0) delta += 360.0;
            k.roll = {true, std::clamp(handleRollDeg0 + delta, -360.0, 360.0)};
            setCursor(lvRotateCursor());
        } else {
            const double r = handleRollRad;
            // Turns the pointer offset back by the roll to get its distance along the box's own
            // axis. The absolute value makes opposite edges behave alike.
            const double d = handleAxis == 0 ? std::abs(dx * std::cos(r) + dy * std::sin(r))
                                             : std::abs(dy * std::cos(r) - dx * std::sin(r));
            double fw = 0, fh = 0;
            frameExtent(fit(), fw, fh);
            const double ext = handleAxis == 0 ? fw : fh;
            // Inverse of the half size in fovBoxAt(): an extent of 800 with the edge pulled to 200
            // gives zoom 2. Distances up to one pixel take the upper limit at once, which also
            // avoids dividing by zero.
            k.zoom = d <= 1.0 ? 32.0 : std::clamp(ext / (2.0 * d), 0.05, 32.0);
            // MoveTo, FlyTo and Stay ignore the point's own zoom, so the move is switched to its
            // zooming counterpart or the drag would have no effect. Point 0 needs no switch, as
            // its zoom always counts.
            if (i > 0) {
                if (k.move == flybymove::MoveTo || k.move == flybymove::FlyTo)
                    k.move = flybymove::FlyIn;
                else if (k.move == flybymove::Stay)
                    k.move = flybymove::ZoomTo;
            }
            setCursor(handleAxis == 0 ? Qt::SizeHorCursor : Qt::SizeVerCursor);
        }
        handleMoved = true;
        update();
        emit modelChanged();
        emit selectionChanged(i);
        return;
    }
    if (dragIndex >= 0) {
        if (!validIndex(dragIndex)) return;
        // The threshold applies only until the drag has begun; after that a point can also be put
        // back close to where it was pressed.
        if (!dragMoved && dist(pos, pressPos) < kDragThreshold) return;
        dragMoved = true;
        const QPointF img = widgetToImg(pos);
        FlybyKeyframe& k = points[dragIndex];
        k.x = img.x();
        k.y = img.y();
        clampToImage(k);
        update();
        emit modelChanged();
        emit selectionChanged(dragIndex);
        return;
    }
    // With no left button down, the cursor shows what a press would grab, so arrows are tried
    // before handles, as in the press.
    if (!left) {
        bool during = false;
        if (hitTestWiggleArrow(pos.x(), pos.y(), during) != 0)
            setCursor(Qt::SizeAllCursor);
        else
            updateHoverCursor(pos);
    }
}

void FlybyCanvas::mouseReleaseEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    if (wiggleDragSign != 0) {
        // The drag state is cleared before the signal goes out, so a slot that asks isDragging()
        // no longer sees this drag.
        wiggleDragSign = 0;
        wiggleDragIndex = -1;
        unsetCursor();
        emit modelChanged();
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Set by a press that has done its work already, or by a reset under a drag. This release only
    // clears the state, so the next press starts afresh.
    if (pressConsumed) {
        pressConsumed = false;
        dragIndex = -1;
        dragMoved = false;
        pressSegment = -1;
        return;
    }
    if (event->button() == Qt::RightButton && panning) {
        panning = false;
        setCursor(Qt::CrossCursor);
        return;
    }
    if (handleKind != 0) {
        // Kept in a local because the fields are reset before the signals are sent. A handle that
        // was pressed but not moved emits nothing.
        const bool moved = handleMoved;
        handleKind = 0;
        handleIndex = -1;
        handleMoved = false;
        updateHoverCursor(pos);
        if (moved) {
            emit modelChanged();
            emit selectionChanged(selected);
        }
        return;
    }
    if (aimDragging) {
        aimDragging = false;
        emit selectionChanged(selected);
        return;
    }
    if (backdrop.isNull() || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const bool pointDrag = dragIndex >= 0 && dragMoved;
    // A click is a press that hit no point and was released within the threshold. A longer sweep
    // over an empty spot is neither a click nor a drag and changes nothing.
    const bool click = dragIndex < 0 && dist(pos, pressPos) < kDragThreshold;
    const int seg = pressSegment;
    dragIndex = -1;
    dragMoved = false;
    pressSegment = -1;
    if (pointPathMode) {
        if (!pointDrag && click) {
            // addPointAtPress() reads the segment from the member, which has just been cleared, so
            // it is put back for the length of the call.
            pressSegment = seg;
            addPointAtPress();
            pressSegment = -1;
        }
        return;
    }
    if (pointDrag) {
        emit modelChanged();
        emit selectionChanged(selected);
    } else if (click) {
        // The new point goes where the button went down, not where it came up.
        const QPointF img = widgetToImg(pressPos);
        if (seg >= 0)
            emit segmentInsertRequested(seg, pressSegmentT, img.x(), img.y());
        else
            emit pointAddRequested(img.x(), img.y());
    }
}

// Adds a point at the press position: at the end of the path if no segment was hit, otherwise
// between the segment's two ends. The new point becomes the selection.
void FlybyCanvas::addPointAtPress() {
    const QPointF img = widgetToImg(pressPos);
    FlybyKeyframe k;
    int at = int(points.size());
    if (pressSegment < 0) {
        if (points.isEmpty()) {
            k = defaultPoint();
        } else {
            // An appended point copies the last one, with its roll and wiggle. After a lone start
            // point, which may only rest, the copy is made a fly-in of 60 frames.
            k = points.last();
            if (points.size() == 1) {
                k.move = flybymove::FlyIn;
                k.frames = 60;
            }
        }
    } else {
        if (pressSegment + 1 >= points.size()) return; // the segment went away since the press
        // A point inserted into segment 2 copies point 2 and goes in at index 3. In the first
        // segment it takes the defaults, since copying the start point could bring along a resting
        // move.
        k = pressSegment == 0 ? defaultPoint() : points.at(pressSegment);
        at = pressSegment + 1;
    }
    k.x = img.x();
    k.y = img.y();
    // A click beside the image puts the point on the nearest edge.
    clampToImage(k);
    // An inserted point keeps the copy's framing: a zoom of its own would change the points after it.
    if (pressSegment < 0) frameNewPoint(k, at);
    points.insert(at, k);
    selected = at;
    update();
    emit modelChanged();
    emit selectionChanged(selected);
}

// Gives an appended point a closer zoom if its box would otherwise fill the image in either
// direction. Nothing changes when the box is clearly smaller both ways.
void FlybyCanvas::frameNewPoint(FlybyKeyframe& k, int at) const {
    if (at <= 0 || imageWidth <= 0 || imageHeight <= 0) return;
    const bool zooms = k.move == flybymove::FlyIn || k.move == flybymove::ZoomTo;
    // A move without a zoom of its own shows the zoom carried over from the point before it.
    const double zoom = zooms ? k.zoom : runningZoomAt(at - 1);
    const double fw = frameWidth > 0 && frameWidth <= imageWidth ? frameWidth : imageWidth;
    const double fh = frameHeight > 0 && frameHeight <= imageHeight ? frameHeight : imageHeight;
    // Sizes are in image pixels, with half a pixel of tolerance. In a 1920 by 1080 image without a
    // frame size, zoom 1 fills the image and is replaced, while zoom 1.5 gives 1280 by 720 and is
    // kept.
    if (zoom > 0.001 && fw / zoom < imageWidth - 0.5 && fh / zoom < imageHeight - 0.5) return;
    // A box as large as the image is kept inside it, centred: the point would be drawn in the
    // image's middle, not where the click put it. It frames the default close-up instead.
    k.zoom = defaultPoint().zoom;
    // The new zoom counts only for FlyIn and ZoomTo, so other moves are switched as in the handle
    // drag.
    if (k.move == flybymove::MoveTo || k.move == flybymove::FlyTo)
        k.move = flybymove::FlyIn;
    else if (k.move == flybymove::Stay)
        k.move = flybymove::ZoomTo;
}

void FlybyCanvas::wheelEvent(QWheelEvent* event) {
    // The factors are inverses of each other, so equal steps up and down cancel out within the
    // zoom limits. The zoom centres on the pointer.
    zoomAround(event->angleDelta().y() > 0 ? 1.15 : 1.0 / 1.15, event->position());
    event->accept();
}

void FlybyCanvas::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete) {
        // Deleting under a drag would shrink the list the drag is writing into.
        if (!isDragging()) {
            if (pointPathMode)
                deleteSelected();
            else
                emit pointDeleteRequested(selected);
        }
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- painting -----------------------------------------------------------------------------------

void FlybyCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const bool dark = ThemeManager::instance()->effectiveDark();
    p.fillRect(rect(), dark ? QColor(0x3a, 0x3d, 0x42) : QColor(0xc4, 0xc4, 0xc8));
    if (backdrop.isNull()) {
        p.setPen(QColor(150, 150, 150));
        p.drawText(rect(), Qt::AlignCenter, tr("Open an image to author a flyby path."));
        return;
    }
    const Fit f = fit();
    if (imageWidth > 0 && imageHeight > 0) {
        const QRectF imageRect(f.offsetX, f.offsetY, imageWidth * f.scale, imageHeight * f.scale);
        // Only the part of the image inside the widget is drawn, which keeps the cost bounded at
        // high zoom.
        const QRectF visible = imageRect.intersected(QRectF(rect()));
        if (!visible.isEmpty()) {
            // The smaller copy is made at the first paint that needs it and kept until the
            // backdrop changes, so a large image is not scaled down smoothly on each repaint.
            if ((backdrop.width() > kReducedSide || backdrop.height() > kReducedSide) &&
                reducedBackdrop.isNull())
                reducedBackdrop = backdrop.scaled(kReducedSide, kReducedSide, Qt::KeepAspectRatio,
                                                  Qt::SmoothTransformation);
            const QRectF srcImg((visible.x() - f.offsetX) / f.scale, (visible.y() - f.offsetY) / f.scale,
                                visible.width() / f.scale, visible.height() / f.scale);
            // The copy serves as long as it is at least as wide as the drawn image: a 3000 pixel
            // copy of a 9000 pixel image is used up to scale 1/3, and beyond that the full image
            // keeps the detail.
            const bool useReduced =
                !reducedBackdrop.isNull() && reducedBackdrop.width() >= imageWidth * f.scale;
            const QImage& src = useReduced ? reducedBackdrop : backdrop;
            // Converts path coordinates to pixels of the chosen source; for the copy in that
            // example the factor is 1/3.
            const double k = double(src.width()) / imageWidth;
            const QRectF srcRect(srcImg.x() * k, srcImg.y() * k, srcImg.width() * k, srcImg.height() * k);
            p.drawImage(visible, src, srcRect);
        }
    }
    paintBoxes(p, f);
    p.setRenderHint(QPainter::Antialiasing);
    if (points.size() >= 2) {
        drawTranslucent(p, 220, [&](QPainter& q) {
            const QColor c(0xff, 0xc8, 0x3c);
            q.setPen(QPen(c, 2));
            q.setBrush(c);
            for (int k = 1; k < points.size(); ++k) {
                const QPointF a = pointDisplayCenter(k - 1);
                const QPointF b = pointDisplayCenter(k);
                q.drawLine(a, b);
                const QPointF m = (a + b) / 2.0;
                const double ang = std::atan2(b.y() - a.y(), b.x() - a.x());
                // An arrowhead in the middle of the segment points along the path; its two back
                // corners lie 9 pixels behind the tip, about 24 degrees to either side.
                const QPointF tri[3] = {m, m - 9 * QPointF(std::cos(ang - 0.42), std::sin(ang - 0.42)),
                                        m - 9 * QPointF(std::cos(ang + 0.42), std::sin(ang + 0.42))};
                q.drawPolygon(tri, 3);
            }
        });
    }
    paintPoints(p);
    if (!pointPathMode) paintAims(p);
}

// Draws shapes opaquely into a layer and blends the layer once, so overlapping shapes do not add
// up to darker spots. The layer is a member shared by all calls, so the callback must not call
// this method again.
void FlybyCanvas::drawTranslucent(QPainter& p, int alpha, const std::function<void(QPainter&)>& draw) {
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // The layer is measured in device pixels to stay sharp on scaled displays, and it is allocated
    // again only when that size changes.
    const QSize px = (QSizeF(size()) * dpr).toSize();
    if (layer.size() != px) {
        layer = QImage(px, QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(dpr);
    }
    layer.fill(Qt::transparent);
    {
        // The inner block ends this painter before the layer is drawn. A new painter starts with
        // default settings, so hints and font are copied over.
        QPainter l(&layer);
        l.setRenderHints(p.renderHints());
        l.setFont(p.font());
        draw(l);
    }
    p.save();
    p.setOpacity(alpha / 255.0);
    p.drawImage(QPointF(0, 0), layer);
    p.restore();
}

void FlybyCanvas::paintBoxes(QPainter& p, const Fit& f) {
    double fw = 0, fh = 0;
    frameExtent(f, fw, fh);
    // selectedOnly false: every other box, drawn opaque into the layer; true: the selected box alone.
    auto boxes = [&](QPainter& q, bool selectedOnly) {
        q.setBrush(Qt::NoBrush);
        double warp = 0.0;
        for (int i = 0; i < points.size(); ++i) {
            const FlybyKeyframe& k = points.at(i);
            // Only FlyTo and FlyIn set the warp; other moves keep the last value. This runs before
            // unselected or selected boxes are skipped, so that both passes carry the same warp.
            if (i > 0 && (k.move == flybymove::FlyTo || k.move == flybymove::FlyIn)) warp = k.warp / 100.0;
            const bool sel = i == selected;
            if (sel != selectedOnly) continue;
            double cx, cy, hw, hh, r;
            if (!fovBoxAt(i, cx, cy, hw, hh, r)) continue;
            const double zoom = runningZoomAt(i);
            // Boxes smaller than the image in at least one direction are blue; those that span it
            // both ways are green.
            const bool inside = 2 * hw < imageWidth * f.scale - 0.5 || 2 * hh < imageHeight * f.scale - 0.5;
            const QColor c = inside ? (sel ? QColor(0x40, 0xe0, 0xff) : QColor(0x40, 0xc0, 0xff))
                                    : (sel ? QColor(0x66, 0xe6, 0xc4) : QColor(0x52, 0xd0, 0xb4));
            const double cs = std::cos(r), sn = std::sin(r);
            auto outline = [&](double w2, double h2) {
                QPolygonF poly;
                for (const QPointF& v :
                     {QPointF(-w2, -h2), QPointF(w2, -h2), QPointF(w2, h2), QPointF(-w2, h2)})
                    poly << QPointF(cx + v.x() * cs - v.y() * sn, cy + v.x() * sn + v.y() * cs);
                return poly;
            };
            // Unrotated outlines lie on the pixel grid and need no antialiasing, which is the slow part.
            q.setRenderHint(QPainter::Antialiasing, std::abs(sn) > 1e-9);
            q.setPen(QPen(c, sel ? 2 : 1));
            q.drawPolygon(outline(hw, hh));
            if (warp > 0.001) {
                // The dashed box shows a wider view than the zoom alone would suggest only if the
                // factor drops below 1; with warp 0.3 and zoom 2 it is 2.3, so the box is about 87
                // percent of the solid one.
                const double s = (1.0 + warp / 2.0) * zoom;
                q.setPen(QPen(c, sel ? 2 : 1, Qt::DashLine));
                q.drawPolygon(outline(fw / s / 2, fh / s / 2));
            }
        }
    };
    // The selected box is drawn last and at full strength, so the others cannot cover it.
    drawTranslucent(p, 144, [&](QPainter& q) { boxes(q, false); });
    boxes(p, true);
    // The last box may have switched antialiasing off, and the painter goes on to lines and
    // circles.
    p.setRenderHint(QPainter::Antialiasing);
}

void FlybyCanvas::paintPoints(QPainter& p) {
    QFont font = p.font();
    font.setWeight(QFont::Bold);
    font.setPointSizeF(8.5);
    p.setFont(font);
    // Each centre walks the path for its running zoom, so the centres are computed once and reused
    // by the passes below.
    QList<QPointF> centres;
    centres.reserve(points.size());
    for (int i = 0; i < points.size(); ++i) centres.append(pointDisplayCenter(i));
    if (showWiggleArrows) {
        drawTranslucent(p, 235, [&](QPainter& q) {
            q.setBrush(Qt::NoBrush);
            for (int i = 0; i < points.size(); ++i) {
                const QPointF c = centres.at(i);
                for (const bool during : {false, true}) {
                    // The during-move arrow appears only for the selected point, and not for point
                    // 0.
                    if (during && (i != selected || i == 0)) continue;
                    const double amp = runningAmpAt(i, during);
                    if (amp <= 0.001) continue;
                    const double u = runningSwayAt(i, during);
                    QPen pen(during ? QColor(0x64, 0xaa, 0xff) : QColor(0xf5, 0xf5, 0xfa), 1.8);
                    pen.setCapStyle(Qt::RoundCap);
                    q.setPen(pen);
                    // Has to match the length in wiggleArrowTip(), or the tips could not be
                    // grabbed where they are drawn.
                    const double extra = amp > 20 ? 40.0 : 2.0 * amp;
                    const QPointF dir(std::cos(deg2rad(u)), std::sin(deg2rad(u)));
                    for (int sign : {-1, 1}) {
                        const QPointF tip = c + sign * (12 + extra) * dir;
                        q.drawLine(c + sign * 12 * dir, tip);
                        // The head of the negative arm points the other way. Strokes at 150
                        // degrees to the arm's direction run back from the tip, 30 degrees off the
                        // shaft.
                        const double b = sign > 0 ? u : u + 180.0;
                        for (double off : {-150.0, 150.0}) {
                            const double a = deg2rad(b + off);
                            q.drawLine(tip, tip + 5 * QPointF(std::cos(a), std::sin(a)));
                        }
                    }
                }
            }
        });
    }
    // Circle fills, then the translucent outlines of the unselected points in one layer, then the
    // selected point's outline and the numbers.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < points.size(); ++i) {
        p.setBrush(i == 0 ? QColor(0x50, 0xc8, 0x6e) : QColor(0xf0, 0xa0, 0x28));
        p.drawEllipse(centres.at(i), 10, 10);
    }
    drawTranslucent(p, 160, [&](QPainter& q) {
        q.setPen(QPen(Qt::black, 1.2));
        q.setBrush(Qt::NoBrush);
        for (int i = 0; i < points.size(); ++i)
            if (i != selected) q.drawEllipse(centres.at(i), 10, 10);
    });
    if (validIndex(selected)) {
        p.setPen(QPen(Qt::white, 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centres.at(selected), 10, 10);
    }
    p.setPen(QColor(0x14, 0x14, 0x14));
    for (int i = 0; i < points.size(); ++i) {
        const QPointF c = centres.at(i);
        p.drawText(QRectF(c.x() - 10, c.y() - 10, 20, 20), Qt::AlignCenter, QString::number(i + 1));
    }
    double cx, cy, hw, hh, r;
    // The handles come last so that they lie on top, at the same positions hitTestHandle() tests.
    // Its reach of 9 pixels covers these squares to their corners, which are about 8.5 from the
    // centre.
    if (fovBoxAt(selected, cx, cy, hw, hh, r)) {
        const double cs = std::cos(r), sn = std::sin(r);
        auto at = [&](double a, double b) { return QPointF(cx + a * cs - b * sn, cy + a * sn + b * cs); };
        p.setPen(QPen(QColor(0x10, 0x10, 0x18), 1));
        p.setBrush(Qt::white);
        for (const QPointF& h : {at(-hw, -hh), at(hw, -hh), at(hw, hh), at(-hw, hh)})
            p.drawRect(QRectF(h.x() - 6, h.y() - 6, 12, 12));
        p.setBrush(QColor(0x40, 0xe0, 0xff));
        for (const QPointF& h : {at(hw, 0), at(-hw, 0), at(0, hh), at(0, -hh)})
            p.drawRect(QRectF(h.x() - 6, h.y() - 6, 12, 12));
    }
}

void FlybyCanvas::paintAims(QPainter& p) const {
    // Aims and points are paired by index, and the lists can differ in length, so only the common
    // part is drawn.
    const int n = int(std::min(aimPoints.size(), points.size()));
    for (int i = 0; i < n; ++i) {
        const QPointF from = imgToWidget(points.at(i).x, points.at(i).y);
        const QPointF to = imgToWidget(aimPoints.at(i).x(), aimPoints.at(i).y());
        // An aim that practically lies on its point gets no marker.
        if (dist(from, to) < 2.0) continue;
        const bool sel = i == selected;
        const QColor c(0x40, 0xe0, 0xff, sel ? 255 : 70);
        p.setPen(QPen(c, sel ? 1.6 : 1.0, Qt::DashLine));
        p.drawLine(from, to);
        const double radius = sel ? 7.0 : 5.0;
        p.setPen(QPen(c, sel ? 2.0 : 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(to, radius, radius);
        // The cross reaches 3 pixels past the ring on each side.
        const double reach = radius + 3.0;
        p.drawLine(to - QPointF(reach, 0), to + QPointF(reach, 0));
        p.drawLine(to - QPointF(0, reach), to + QPointF(0, reach));
    }
}
