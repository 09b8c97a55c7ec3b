/*
 * Shows one picture in a zoomable view, with star rings and a location mark drawn over it. A
 * picture arrives either whole through setImage or as a viewport-sized frame through
 * setShownFrame; the frame is accepted only while the view still matches the geometry of the last
 * paint, which the picture item and paintEvent record. Normal zooming uses the view's own
 * transform. Side-by-side pictures can switch to a linked mode, where one camera (zoom and centre
 * in the coordinates of one eye) drives both halves and paintLinked bypasses the scene. Resizing,
 * panning and the wheel each choose between these two modes.
 */
#include "window/PreviewView.h"

#include "Theme.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGraphicsEllipseItem>
#include <QGraphicsScene>
#include <QLineF>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Above the picture, which keeps the default height of 0; the location mark goes one higher still.
constexpr double kRingZ = 10.0;
constexpr double kThinPen = 1.6;
constexpr double kDotPen = 3.4;
constexpr double kRingAlpha = 0.85;
constexpr double kLinkedRingMargin = 50.0; // rings this far outside a half still count and are drawn

// Truncates v toward zero and keeps it within [lo, hi]; NaN gives lo. Never converts an out-of-range
// double to int.
int truncIndex(double v, int lo, int hi) {
    // Written as a negation because comparisons with NaN are false: a plain v < lo would let NaN
    // through to the cast, which is undefined for it.
    if (!(v >= lo)) return lo;
    if (v >= hi) return hi;
    return static_cast<int>(v);
}

// The root of the area factor, so rotation and mirroring do not affect it: scaling both axes by 2
// gives determinant 4 and result 2.
double transformScale(const QTransform& t) {
    return std::sqrt(std::abs(t.determinant()));
}

// An empty result tells the drag and drop handlers to leave the event to the base class; web
// addresses in a mixed list are dropped.
QStringList localPaths(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    return paths;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// StarRingsItem

StarRingsItem::StarRingsItem() {
    // Without this flag the exposed rectangle is the whole item, and paint would gather every ring
    // even when zoomed far in.
    setFlag(QGraphicsItem::ItemUsesExtendedStyleOption, true);
    setZValue(kRingZ);
}

StarRingsItem::~StarRingsItem() = default;

// Sorts ring indices by cell with a counting sort. Cell k owns cellItems from cellStart[k] up to
// cellStart[k + 1]; three cells holding 2, 0 and 1 rings give starts 0, 2, 2, 3. Call it after
// each change of rings or bounds, since gather trusts the stored indices.
void StarRingsItem::buildGrid() {
    cellStart.clear();
    cellItems.clear();
    cols = 0;
    rows = 0;
    // Leaves zero columns and rows, which gather takes as nothing to find.
    if (rings.empty() || !(bounds.width() > 0) || !(bounds.height() > 0)) return;
    cols = std::max(1, static_cast<int>(std::ceil(bounds.width() / kCellSize)));
    rows = std::max(1, static_cast<int>(std::ceil(bounds.height() / kCellSize)));
    // One entry more than there are cells, so that the last cell also has an end.
    cellStart.assign(static_cast<size_t>(cols) * rows + 1, 0);

    // Rings outside the bounds are clamped into the nearest edge cell instead of being lost. Both
    // passes below must use the same mapping, or the counts would not fit the writes.
    auto cellOf = [this](const StarRing& r) {
        const int c = truncIndex((r.x - bounds.x()) / kCellSize, 0, cols - 1);
        const int w = truncIndex((r.y - bounds.y()) / kCellSize, 0, rows - 1);
        return static_cast<size_t>(w) * cols + c;
    };
    // Counts go one slot to the right so that the running sum turns them into start positions.
    for (const StarRing& r : rings) ++cellStart[cellOf(r) + 1];
    for (size_t i = 1; i < cellStart.size(); ++i) cellStart[i] += cellStart[i - 1];
    cellItems.assign(rings.size(), 0);
    // A separate copy of the starts serves as write positions, because cellStart itself must stay
    // intact for gather.
    std::vector<int> next(cellStart.begin(), cellStart.end() - 1);
    for (size_t i = 0; i < rings.size(); ++i) cellItems[next[cellOf(rings[i])]++] = static_cast<int>(i);
}

// Appends the rings of every cell the rectangle touches, so the result can include rings outside
// the rectangle itself.
void StarRingsItem::gather(const QRectF& rect, std::vector<int>& out) const {
    if (cols <= 0 || rows <= 0 || cellStart.empty()) return;
    // The limits let the range come out empty when the rectangle lies beyond the grid: with 4
    // rows, one far below gives r0 = 4 and r1 = 3, and one two cells above gives r1 = -1. Either
    // way the loop does not run.
    const int r0 = truncIndex(std::trunc((rect.top() - bounds.y()) / kCellSize), 0, rows);
    const int r1 = truncIndex(std::trunc((rect.bottom() - bounds.y()) / kCellSize), -1, rows - 1);
    const int c0 = truncIndex(std::trunc((rect.left() - bounds.x()) / kCellSize), 0, cols);
    const int c1 = truncIndex(std::trunc((rect.right() - bounds.x()) / kCellSize), -1, cols - 1);
    for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) {
            const size_t cell = static_cast<size_t>(r) * cols + c;
            out.insert(out.end(), cellItems.begin() + cellStart[cell],
                       cellItems.begin() + cellStart[cell + 1]);
        }
    }
}

void StarRingsItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*) {
    if (rings.empty()) return;
    const QTransform world = painter->worldTransform();
    const double s = transformScale(world);
    // A collapsed transform would make the division by s below meaningless.
    if (!(s > 0)) return;

    QRectF rect = option ? option->exposedRect : bounds;
    const bool spot = spotlight && hoverValid;
    // The spotlight radius is in screen pixels, so it is converted to scene units for the search:
    // 100 pixels at scale 2 reach 50 units.
    if (spot) {
        const double h = spotRadius / s;
        rect &= QRectF(hoverPos.x() - h, hoverPos.y() - h, 2 * h, 2 * h);
    }
    if (rect.isEmpty()) return;
    std::vector<int> found;
    gather(rect, found);
    if (found.empty()) return;

    // Decided on the gathered count, before the spotlight's circle test removes any, so a crowded
    // area may use dots although few remain.
    const bool dots = found.size() > static_cast<size_t>(kMaxCircles);
    painter->save();
    painter->resetTransform(); // draw in device pixels: ring outlines keep their width at every zoom
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    QPen pen;
    pen.setWidthF(dots ? kDotPen : kThinPen);
    pen.setCapStyle(dots ? Qt::RoundCap : Qt::SquareCap);
    pen.setJoinStyle(Qt::BevelJoin);
    const QPointF mouse = world.map(hoverPos);
    bool havePen = false;
    uint32_t penRgb = 0;
    for (const int index : found) {
        const StarRing& ring = rings[static_cast<size_t>(index)];
        const QPointF c = world.map(QPointF(ring.x, ring.y));
        // The search covered a square and whole cells; this test cuts the result to the true
        // circle on screen.
        if (spot && QLineF(c, mouse).length() > spotRadius) continue;
        const uint32_t rgb = ring.rgb & 0xFFFFFFu;
        // The pen is rebuilt only when the colour changes. havePen is needed because black equals
        // the initial penRgb and would otherwise leave the first ring without a pen.
        if (!havePen || rgb != penRgb) {
            QColor colour = QColor::fromRgb(static_cast<QRgb>(rgb | 0xFF000000u));
            colour.setAlphaF(kRingAlpha);
            pen.setColor(colour);
            painter->setPen(pen);
            penRgb = rgb;
            havePen = true;
        }
        if (dots) {
            painter->drawPoint(c);
        } else {
            // The ring grows with the zoom but stays within pixel limits, so it remains visible
            // when far out and moderate when close.
            const double r = std::clamp(ring.radius * s, kMinRadiusPx, kMaxRadiusPx);
            painter->drawEllipse(c, r, r);
        }
    }
    painter->restore();
}

// ---------------------------------------------------------------------------------------------------
// PreviewPictureItem

PreviewPictureItem::PreviewPictureItem() {
    setFlag(QGraphicsItem::ItemUsesExtendedStyleOption, true); // paint needs the exposed rectangle
}

PreviewPictureItem::~PreviewPictureItem() = default;

// Installs a full picture and drops any frame standing in for one. A new size also voids the
// recorded paint geometry, which described the old picture.
void PreviewPictureItem::setPicture(const QImage& img) {
    if (img.size() != size) {
        // The scene must hear of a geometry change before the size is altered, or its index keeps
        // the old rectangle.
        prepareGeometryChange();
        painted = ShownGeometry();
    }
    picture = img;
    size = img.size();
    // paint prefers the frame whenever there is one, so a leftover frame would hide the new
    // picture.
    shown = QImage();
    shownFor = ShownGeometry();
    update();
}

// The item keeps the size of the full picture, not of the frame, so the scene geometry and zoom
// stay as they were.
void PreviewPictureItem::setShownFrame(const QImage& frame, const ShownGeometry& g) {
    if (g.picture != size) {
        prepareGeometryChange();
        size = g.picture;
        painted = ShownGeometry();
    }
    picture = QImage(); // the full picture's memory goes: the frame stands in for it
    shown = frame;
    shownFor = g;
    update();
}

void PreviewPictureItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) {
    if (picture.isNull() && shown.isNull()) return;
    const QRect exposed =
        (option ? option->exposedRect : boundingRect()).toAlignedRect() & QRect(QPoint(0, 0), size);
    if (exposed.isEmpty()) return;
    // Recorded for paints on a widget, not for renders to other devices; setShownFrame in the view
    // compares new frames with this record.
    if (widget) painted = ShownGeometry{size, widget->size(), painter->worldTransform(), exposed};
    if (shown.isNull()) {
        paintPicture(*painter, picture, exposed);
        return;
    }
    painter->save();
    if (widget && painted == shownFor) {
        // The frame holds exactly the pixels this paint would have drawn from the full picture.
        painter->resetTransform();
    } else {
        // The view changed since the frame was made (a zoom or a resize until the next frame comes):
        // the frame is scaled to the new view.
        painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
        // Maps frame pixels back to the picture, then on to the present view. For a frame made at
        // scale 0.5 and a view now at 1, frame pixel 100 is picture point 200 and lands on screen
        // at 200, leaving scrolling aside.
        painter->setWorldTransform(shownFor.transform.inverted() * painter->worldTransform());
    }
    painter->drawImage(QPointF(0, 0), shown);
    painter->restore();
}

// ---------------------------------------------------------------------------------------------------
// PreviewView

PreviewView::PreviewView(QWidget* parent) : QGraphicsView(parent) {
    m_scene = new QGraphicsScene(this);
    setScene(m_scene);
    setRenderHint(QPainter::SmoothPixmapTransform, true);
    setDragMode(QGraphicsView::ScrollHandDrag);
    // wheelEvent relies on this: scale() then keeps the point under the pointer in place.
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    applyThemeBackground();
    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this, &PreviewView::applyThemeBackground);
    setFrameShape(QFrame::NoFrame);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    setAcceptDrops(true);
    setMouseTracking(true);
    // Mouse events reach the viewport, so it needs tracking too; the ring spotlight follows the
    // pointer with no button held.
    viewport()->setMouseTracking(true);
}

PreviewView::~PreviewView() = default;

void PreviewView::applyThemeBackground() {
    const bool dark = ThemeManager::instance()->effectiveDark();
    setBackgroundBrush(dark ? QColor(0x18, 0x1B, 0x21) : QColor(0xF4, 0xF6, 0xF9));
}

void PreviewView::setImage(const QImage& img) {
    // Must be read before setPicture, which overwrites the item's size. A picture of equal size
    // keeps the zoom and position.
    const bool sizeChanged = !m_pictureItem || m_pictureItem->pictureSize() != img.size();
    if (!m_pictureItem) {
        m_pictureItem = new PreviewPictureItem;
        m_scene->addItem(m_pictureItem);
    }
    m_pictureItem->setPicture(img); // shared, not converted: painting reads only what is on screen
    // setStarRings later takes its grid bounds from this rectangle, so the picture has to be set
    // before its rings.
    m_scene->setSceneRect(img.rect());
    m_image = img;
    m_shownKey = img.cacheKey();
    if (sizeChanged) {
        clearLocationMark(); // another image: the point no longer means the same place
        if (m_linkActive)
            deactivateLink(); // refits
        else
            fitToWindow();
    }
    viewport()->update();
}

// Gives the geometry that a frame for a picture of this size must be made for, or an invalid one
// when such a frame could not be shown. May paint the viewport synchronously.
ShownGeometry PreviewView::shownGeometry(QSize size) {
    // On a screen of more device pixels than logical ones a viewport-sized frame would be shown
    // enlarged: whole pictures are shown there.
    if (!m_pictureItem || m_linkActive || m_pictureItem->pictureSize() != size || !isVisible() ||
        viewport()->devicePixelRatioF() != 1.0)
        return ShownGeometry();
    const auto current = [&] {
        const ShownGeometry& g = m_pictureItem->lastPaint();
        return g.picture == size && g.viewport == viewport()->size() &&
               m_paintedTransform == viewportTransform();
    };
    // repaint() paints before returning, whereas update() would only queue it and leave the record
    // stale for the check below.
    if (!current()) viewport()->repaint(); // nothing painted since the last change
    // Checked again because the repaint may have drawn none of the picture and so recorded
    // nothing.
    return current() ? m_pictureItem->lastPaint() : ShownGeometry();
}

// Returns false with nothing changed when the frame does not fit the present view exactly, so the
// caller can show the picture another way.
bool PreviewView::setShownFrame(const QImage& frame, const ShownGeometry& g) {
    if (!m_pictureItem || m_linkActive || frame.size() != g.viewport || !g.valid() ||
        viewport()->devicePixelRatioF() != 1.0)
        return false;
    if (m_pictureItem->pictureSize() != g.picture || viewport()->size() != g.viewport ||
        viewportTransform() != m_paintedTransform || m_pictureItem->lastPaint() != g) {
        return false;
    }
    m_pictureItem->setShownFrame(frame, g);
    // Releases the full picture. Until setImage brings another, the linked-mode code sees a null
    // image and the normal zoom applies.
    m_image = QImage();
    m_shownKey = frame.cacheKey();
    viewport()->update();
    return true;
}

void PreviewView::fitToWindow() {
    if (!m_pictureItem) return;
    fitInView(m_pictureItem, Qt::KeepAspectRatio);
    // Makes resizeEvent repeat the fit until a wheel zoom or the linked mode ends it.
    m_fitMode = true;
}

// The smaller of the two ratios, so the whole picture fits: 4000 x 2000 in a 1000 x 800 viewport
// gives min(0.25, 0.4) = 0.25. wheelEvent uses it as its lower limit.
double PreviewView::fitScale() const {
    if (!m_pictureItem) return 1.0;
    const QRectF r = m_pictureItem->boundingRect();
    if (!(r.width() > 0) || !(r.height() > 0)) return 1.0;
    const QRect vp = viewport()->rect();
    return std::min(vp.width() / r.width(), vp.height() / r.height());
}

double PreviewView::viewScale() const {
    return transformScale(transform());
}

// Switching on only permits the linked mode; it starts with a wheel zoom or centerOnImagePoint.
// Switching off ends a running one.
void PreviewView::setSideBySideLinked(bool on) {
    if (on == m_sideBySide) return;
    m_sideBySide = on;
    if (!on && m_linkActive) deactivateLink();
    viewport()->update();
}

// Fits one eye into half the viewport: a 4000 x 1500 pair in 1000 x 600 gives min(600 / 1500, 500
// / 2000) = 0.25. At or below this zoom wheelLinked and resizeEvent leave the linked mode.
double PreviewView::linkFitZoom() const {
    if (m_image.isNull()) return 1.0;
    const double eyeW = m_image.width() / 2.0;
    const double h = m_image.height();
    const double halfV = viewport()->width() / 2.0;
    const double u = viewport()->height();
    if (!(eyeW > 0) || !(h > 0) || !(halfV > 0) || !(u > 0)) return 1.0;
    return std::min(u / h, halfV / eyeW);
}

// Keeps the camera from showing space beyond the eye's edges. With an eye 2000 wide and 500
// visible, the centre stays within 250 to 1750; an axis that fits entirely is centred, which also
// keeps the clamp limits in order. Needs a positive zoom.
void PreviewView::clampLinkCamera() {
    if (m_image.isNull()) return;
    const double eyeW = m_image.width() / 2.0;
    const double h = m_image.height();
    const double visW = (viewport()->width() / 2.0) / m_linkZoom;
    const double visH = viewport()->height() / m_linkZoom;
    double cx = m_linkCenter.x();
    double cy = m_linkCenter.y();
    cx = visW >= eyeW ? eyeW / 2.0 : std::clamp(cx, visW / 2.0, eyeW - visW / 2.0);
    cy = visH >= h ? h / 2.0 : std::clamp(cy, visH / 2.0, h - visH / 2.0);
    m_linkCenter = QPointF(cx, cy);
}

void PreviewView::deactivateLink() {
    m_linkActive = false;
    m_panning = false;
    fitToWindow();
    viewport()->update();
}

// The inverse of paintLinked's mapping, with the right half folded onto the left. In a viewport
// 1000 wide, x = 750 becomes 250, the middle of a half, and so gives the camera centre.
QPointF PreviewView::eyePointAt(const QPoint& p) const {
    const double v = viewport()->width();
    const double u = viewport()->height();
    double x = p.x();
    if (x >= v / 2.0) x -= v / 2.0;
    return QPointF((x - v / 4.0) / m_linkZoom + m_linkCenter.x(),
                   (p.y() - u / 2.0) / m_linkZoom + m_linkCenter.y());
}

// Sets the camera without clamping or repainting; callers do both afterwards. Fit mode is cleared
// so a resize does not refit over the linked view.
void PreviewView::activateLink(double zoom, QPointF center) {
    m_linkActive = true;
    m_fitMode = false;
    m_linkZoom = zoom;
    m_linkCenter = center;
}

void PreviewView::centerOnImagePoint(double x, double y, double zoom) {
    if (!m_sideBySide || m_image.isNull()) {
        centerOnImagePointNormal(x, y, zoom);
        return;
    }
    // The linked zoom stays between the fit zoom and the maximum, whatever the caller asks for.
    if (!m_linkActive)
        activateLink(std::max(linkFitZoom(), std::min(zoom, kMaxZoom)), m_linkCenter);
    else if (zoom > m_linkZoom)
        m_linkZoom = std::min(zoom, kMaxZoom);
    const double halfW = m_image.width() / 2.0;
    // Turns a point of the whole pair into eye coordinates: with halves 2000 wide, x = 2600
    // becomes 600.
    m_linkCenter = QPointF(x >= halfW ? x - halfW : x, y);
    clampLinkCamera();
    viewport()->update();
}

void PreviewView::centerOnImagePointNormal(double x, double y, double zoom) {
    if (!m_pictureItem) return;
    const double s = viewScale();
    if (s > 0 && zoom > s) {
        // The factor that would reach the maximum zoom; a nearly zero scale gets a fixed limit
        // instead of a huge quotient.
        const double toMax = s < 1e-9 ? 3.2e10 : kMaxZoom / s;
        const double k = std::min(toMax, zoom / s);
        if (k > 1.0) scale(k, k); // never zooms out
    }
    centerOn(x, y);
}

void PreviewView::markLocation(double x, double y) {
    if (!m_locationMark) {
        // Two rings, dark under bright, so the mark reads on light and dark parts of the picture.
        constexpr double kRadius = 14.0;
        auto* outer = new QGraphicsEllipseItem(-kRadius, -kRadius, 2 * kRadius, 2 * kRadius);
        QPen dark(QColor(0, 0, 0, 200), 4.0);
        dark.setCosmetic(true);
        outer->setPen(dark);
        // A child of the outer ring, so moving, showing and deleting the outer one covers both.
        auto* inner = new QGraphicsEllipseItem(-kRadius, -kRadius, 2 * kRadius, 2 * kRadius, outer);
        QPen bright(QColor(0xff, 0x3c, 0xdc), 2.0);
        bright.setCosmetic(true);
        inner->setPen(bright);
        // Keeps the mark the same size on screen at every zoom, while its position still follows
        // the picture.
        outer->setFlag(QGraphicsItem::ItemIgnoresTransformations, true);
        outer->setZValue(kRingZ + 1.0);
        m_scene->addItem(outer);
        m_locationMark = outer;
    }
    m_locationMark->setPos(x, y);
    m_locationMark->show();
    viewport()->update();
}

void PreviewView::clearLocationMark() {
    if (!m_locationMark) return;
    delete m_locationMark;
    m_locationMark = nullptr;
    viewport()->update();
}

void PreviewView::selftestActivateLink(double zoom, double cx, double cy) {
    activateLink(zoom, QPointF(cx, cy));
    clampLinkCamera();
    viewport()->update();
}

void PreviewView::setStarRings(std::vector<StarRing> list) {
    if (list.empty()) {
        clearStarRings();
        return;
    }
    if (!m_rings) {
        m_rings = new StarRingsItem;
        m_scene->addItem(m_rings);
    }
    // Has to precede the new bounds, for the same reason as in the picture item; the grid is built
    // after both bounds and rings are in place.
    m_rings->announceGeometryChange();
    m_rings->bounds = m_scene->sceneRect();
    m_rings->rings = std::move(list);
    m_rings->buildGrid();
    m_rings->update();
    m_rings->spotlight = m_ringSpotlight;
    m_rings->spotRadius = kSpotlightRadius;
    m_rings->show();
    viewport()->update();
}

// Empties and hides the item but keeps it for the next setStarRings.
void PreviewView::clearStarRings() {
    if (!m_rings) return;
    m_rings->announceGeometryChange();
    m_rings->bounds = m_scene->sceneRect();
    m_rings->rings.clear();
    m_rings->buildGrid();
    m_rings->update();
    m_rings->hide();
    viewport()->update();
}

bool PreviewView::hasStarRings() const {
    return m_rings && m_rings->isVisible() && !m_rings->rings.empty();
}

void PreviewView::setRingSpotlight(bool on, double radius) {
    // Remembered here as well, so rings set later start with the same spotlight state.
    m_ringSpotlight = on;
    if (m_rings) {
        m_rings->spotlight = on;
        m_rings->spotRadius = radius;
        m_rings->update();
    }
    viewport()->update();
}

void PreviewView::wheelEvent(QWheelEvent* event) {
    event->accept(); // the wheel zooms; it never scrolls
    if (!m_pictureItem) return;
    const double factor = event->angleDelta().y() > 0 ? kWheelStep : 1.0 / kWheelStep;
    if (m_sideBySide && !m_image.isNull()) {
        wheelLinked(event, factor);
        return;
    }
    const double t = viewScale();
    const double fit = fitScale();
    // Stops at the fit scale on the way out and at the maximum on the way in: with a fit of 0.25,
    // a step to 0.22 becomes 0.25.
    const double next = fit > factor * t ? fit : std::min(factor * t, kMaxZoom);
    if (next != t && t > 0) {
        // scale() multiplies the existing transform, hence the ratio and not the target itself.
        scale(next / t, next / t);
        m_fitMode = false;
    }
}

void PreviewView::wheelLinked(QWheelEvent* event, double factor) {
    const double z0 = linkFitZoom();
    if (!m_linkActive) {
        // Unlinked means the picture already shows fitted or normally zoomed, so zooming out does
        // not start the linked mode.
        if (factor < 1.0) return;
        // A quarter of the pair's width is the middle of one eye.
        activateLink(z0, QPointF(m_image.width() / 4.0, m_image.height() / 2.0));
    }
    const double z = std::min(factor * m_linkZoom, kMaxZoom);
    if (z0 >= z) {
        deactivateLink();
        return;
    }
    const QPoint p = event->position().toPoint();
    const QPointF e = eyePointAt(p); // with the old zoom
    m_linkZoom = z;
    const double v = viewport()->width();
    const double u = viewport()->height();
    const double xInHalf = p.x() >= v / 2.0 ? p.x() - v / 2.0 : p.x();
    // Solves eyePointAt for the centre, so the point under the pointer stays put. In a viewport
    // 1000 wide with the pointer at x = 350 and the centre at 1000, zoom 1 puts the pointer on
    // 1100; at zoom 2 the new centre is 1100 - 100 / 2 = 1050.
    m_linkCenter = QPointF(e.x() - (xInHalf - v / 4.0) / z, e.y() - (p.y() - u / 2.0) / z);
    clampLinkCamera();
    viewport()->update();
}

void PreviewView::mousePressEvent(QMouseEvent* event) {
    // The base class would drag the scroll bars, which have no effect on the linked camera.
    if (m_linkActive && (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton)) {
        m_panning = true;
        m_lastPanPos = event->position().toPoint();
        viewport()->setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QGraphicsView::mousePressEvent(event);
}

void PreviewView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (m_panning) {
        const QPoint d = pos - m_lastPanPos;
        m_lastPanPos = pos;
        // The centre moves against the drag so the picture follows the hand: 10 pixels to the
        // right at zoom 2 shift it 5 units left.
        m_linkCenter -= QPointF(d) / m_linkZoom;
        clampLinkCamera();
        viewport()->update();
        event->accept();
        return;
    }
    if (m_rings && m_ringSpotlight) {
        m_rings->hoverPos = mapToScene(pos);
        m_rings->hoverValid = true;
        if (m_rings->spotlight) m_rings->update();
    }
    QGraphicsView::mouseMoveEvent(event);
}

void PreviewView::mouseReleaseEvent(QMouseEvent* event) {
    if (m_panning) {
        m_panning = false;
        viewport()->unsetCursor();
        event->accept();
        return;
    }
    QGraphicsView::mouseReleaseEvent(event);
}

void PreviewView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit doubleClicked();
        event->accept();
        return;
    }
    QGraphicsView::mouseDoubleClickEvent(event);
}

void PreviewView::leaveEvent(QEvent* event) {
    if (m_rings) {
        // Without a valid pointer position paint ignores the spotlight and shows the rings
        // everywhere.
        m_rings->hoverValid = false;
        m_rings->hoverPos = QPointF();
        if (m_rings->spotlight) m_rings->update();
    }
    QGraphicsView::leaveEvent(event);
}

void PreviewView::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    if (m_fitMode) {
        fitToWindow();
    } else if (m_linkActive) {
        // A larger window raises the fit zoom, and the linked zoom may then no longer exceed it.
        if (m_linkZoom <= linkFitZoom()) {
            deactivateLink();
        } else {
            clampLinkCamera();
            viewport()->update();
        }
    }
    // Sent last, so receivers read the view after it has been refitted or clamped.
    emit viewportResized();
}

void PreviewView::paintEvent(QPaintEvent* event) {
    if (!m_linkActive || m_image.isNull()) {
        QGraphicsView::paintEvent(event);
        // Taken after the scene has painted; shownGeometry and setShownFrame compare it with the
        // live transform to notice a zoom or scroll since then.
        m_paintedTransform = viewportTransform();
        return;
    }
    paintLinked();
}

void PreviewView::paintLinked() {
    QPainter p(viewport());
    const int v = viewport()->width();
    const int u = viewport()->height();
    const int half = v / 2;
    const QBrush background = backgroundBrush();
    p.fillRect(viewport()->rect(), background);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);

    const double eyeW = m_image.width() / 2.0;
    const double h = m_image.height();
    const double z = m_linkZoom;
    const bool drawRings = m_rings && m_rings->isVisible() && !m_rings->rings.empty();
    std::vector<QPointF> ringPos;
    std::vector<size_t> ringIndex;

    for (int side = 0; side < 2; ++side) {
        const int left = side * half;
        const QRect clip(left, 0, half, u);
        p.save();
        p.setClipRect(clip);
        // The transforms apply to a point in reverse order: subtract the camera centre, scale,
        // then move to the middle of this half.
        p.translate(left + half / 2.0, u / 2.0);
        p.scale(z, z);
        p.translate(-m_linkCenter.x(), -m_linkCenter.y());
        p.drawImage(QRectF(0, 0, eyeW, h), m_image, QRectF(side * eyeW, 0, eyeW, h));
        p.restore();

        if (!drawRings) continue;
        // Ring coordinates are read as eye coordinates, so each ring shows at the same place in both halves.
        const double ox = m_linkCenter.x() - (half / 2.0) / z;
        const double oy = m_linkCenter.y() - (u / 2.0) / z;
        ringPos.clear();
        ringIndex.clear();
        const auto& rings = m_rings->rings;
        for (size_t i = 0; i < rings.size(); ++i) {
            // ox and oy are the eye coordinates at the half's top left corner. With centre 1000,
            // half 500 and zoom 2, ox is 875, so a ring at x = 1000 lands at 250 in the left half
            // and 750 in the right.
            const QPointF pos((rings[i].x - ox) * z + left, (rings[i].y - oy) * z);
            if (pos.x() < left - kLinkedRingMargin || pos.x() > left + half + kLinkedRingMargin ||
                pos.y() < -kLinkedRingMargin || pos.y() > u + kLinkedRingMargin)
                continue;
            ringPos.push_back(pos);
            ringIndex.push_back(i);
        }
        if (ringPos.empty()) continue;
        const bool dots = ringPos.size() > static_cast<size_t>(StarRingsItem::kMaxCircles);
        p.save();
        // Keeps rings near the middle seam from spilling into the other eye's half.
        p.setClipRect(clip);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setBrush(Qt::NoBrush);
        QPen pen;
        pen.setWidthF(dots ? kDotPen : kThinPen);
        pen.setCapStyle(dots ? Qt::RoundCap : Qt::SquareCap);
        pen.setJoinStyle(Qt::BevelJoin);
        bool havePen = false;
        uint32_t penRgb = 0;
        for (size_t k = 0; k < ringPos.size(); ++k) {
            const StarRing& ring = rings[ringIndex[k]];
            const uint32_t rgb = ring.rgb & 0xFFFFFFu;
            if (!havePen || rgb != penRgb) {
                pen.setColor(QColor::fromRgb(static_cast<QRgb>(rgb | 0xFF000000u)));
                p.setPen(pen);
                penRgb = rgb;
                havePen = true;
            }
            if (dots) {
                p.drawPoint(ringPos[k]);
            } else {
                const double r =
                    std::clamp(ring.radius * z, StarRingsItem::kMinRadiusPx, StarRingsItem::kMaxRadiusPx);
                p.drawEllipse(ringPos[k], r, r);
            }
        }
        p.restore();
    }

    // Drawn last so the dividing line covers the edges of both halves.
    p.fillRect(QRectF(v / 2.0 - 1.0, 0, 2.0, u), background.color().lighter(140));
}

void PreviewView::dragEnterEvent(QDragEnterEvent* event) {
    if (!localPaths(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    QGraphicsView::dragEnterEvent(event);
}

void PreviewView::dragMoveEvent(QDragMoveEvent* event) {
    // Accepted here as well as on entry: the base class passes moves to the scene, which would
    // refuse a drag that no item takes.
    if (!localPaths(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    QGraphicsView::dragMoveEvent(event);
}

void PreviewView::dropEvent(QDropEvent* event) {
    const QStringList paths = localPaths(event->mimeData());
    if (paths.isEmpty()) {
        QGraphicsView::dropEvent(event);
        return;
    }
    event->acceptProposedAction();
    emit filesDropped(paths);
}
