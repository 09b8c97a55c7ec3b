/*
 * Shows one star's sprite enlarged, with rings for its erasures, and turns clicks into image
 * positions to erase. setStar and setNormalised rebuild a cached picture, while changes of zoom,
 * pan, rings or brush only repaint it. spriteLayout is the one place that decides where the
 * picture sits; painting, hit testing and zooming all go through it, so they agree on the same
 * mapping. A click does not alter the erasures held here: it emits eraseAt, and the list changes
 * only through setErasures.
 */
#include "startools/StarSpriteView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

const QColor kBack(12, 12, 16);
const QColor kHoverEdge(255, 220, 110);
const QColor kHintText(140, 140, 150);
const QColor kStatusText(150, 150, 160);
// Close to 1/2.2, the exponent that brightens linear values for display.
constexpr double kGamma = 0.45454544;

// Maps a linear value to 0..255. Opacity is applied after the gamma step: with v 0.25, peak 1 and
// a 1 the result is 136, and with a 0.5 it is 68. The peak has to be above zero, which rebuild
// checks before calling.
int channelOf(double v, double peak, double a) {
    const double n = std::pow(std::clamp(v / peak, 0.0, 1.0), kGamma);
    return std::clamp(static_cast<int>(std::lround(n * a * 255.0)), 0, 255);
}

// The width is in widget pixels. The painter is never scaled, so ring lines keep their thickness
// at every zoom.
QPen ringPen(const QColor& c, double width, Qt::PenStyle style) {
    QPen pen(c, width, style, Qt::SquareCap, Qt::BevelJoin);
    return pen;
}

} // namespace

// Mode 0 and any unknown number share the default text. erasureModeColor uses the same numbering,
// so a new mode has to be added to both, to the order and to the count.
QString erasureModeName(int mode) {
    switch (mode) {
    case 1:
        return QObject::tr("Area moved to background");
    case 2:
        return QObject::tr("Area blended into glow");
    default:
        return QObject::tr("Area removed");
    }
}

QColor erasureModeColor(int mode) {
    switch (mode) {
    case 1:
        return QColor(120, 190, 255);
    case 2:
        return QColor(130, 225, 150);
    default:
        return QColor(255, 90, 90);
    }
}

// The array is a function-local static, so the returned reference stays valid for callers that
// keep it.
const std::array<int, 3>& erasureModeOrder() {
    static const std::array<int, 3> order{0, 1, 2};
    return order;
}

int erasureModeCount() {
    return 3;
}

StarSpriteView::StarSpriteView(QWidget* parent) : QWidget(parent) {
    m_star.depth = 0.5f;
    m_star.spriteChannels = 1;
    setMinimumSize(200, 200);
    setAutoFillBackground(false);
}

// Zoom and pan are left alone, so stepping through stars keeps the current magnification. The
// check here covers only the dimensions and a non-empty colour buffer; rebuild compares the buffer
// lengths.
void StarSpriteView::setStar(const lve::Star& star, float reference) {
    m_star = star;
    m_hasSprite = star.spriteW >= 1 && star.spriteH >= 1 && !star.spriteColour.empty();
    m_reference = reference;
    rebuild();
    update();
}

// The old star data stays in m_star, but with a null picture spriteLayout fails, so neither
// painting nor clicks use it.
void StarSpriteView::clear() {
    m_hasSprite = false;
    m_display = QImage();
    update();
}

void StarSpriteView::setNormalised(bool on) {
    if (on == m_normalised) return;
    m_normalised = on;
    // The brightness scale is baked into the cached picture, so switching it needs a rebuild and
    // not just a repaint.
    rebuild();
    update();
}

void StarSpriteView::setErasures(const std::vector<lve::StarErasure>& list) {
    m_erasures = list;
    update();
}

void StarSpriteView::setEraseEnabled(bool on) {
    if (on == m_eraseEnabled) return;
    m_eraseEnabled = on;
    setCursor(on ? Qt::CrossCursor : Qt::ArrowCursor);
    // Without tracking, Qt sends move events only while a button is held, and the brush ring could
    // not follow the pointer.
    setMouseTracking(on);
    if (!on) m_hover = false;
    update();
}

// Uses the same 0.5 to 200 range as the wheel. It emits no eraseRadiusChanged, so a control that
// sets the radius gets no echo back.
void StarSpriteView::setEraseRadius(double r) {
    r = std::clamp(r, 0.5, 200.0);
    if (std::abs(r - m_eraseRadius) < 1e-9) return;
    m_eraseRadius = r;
    update();
}

void StarSpriteView::setEraseFeather(double f) {
    if (f < 0.0) f = 0.0;
    if (std::abs(f - m_eraseFeather) < 1e-9) return;
    m_eraseFeather = f;
    // The value affects only the brush ring under the pointer; each stored erasure carries its own
    // feather.
    if (m_hover) update();
}

void StarSpriteView::setOutlinesVisible(bool on) {
    if (on == m_outlinesVisible) return;
    m_outlinesVisible = on;
    update();
}

void StarSpriteView::zoomBy(double factor) {
    zoomAt(QPointF(width() / 2.0, height() / 2.0), factor);
}

void StarSpriteView::zoomReset() {
    if (m_zoom == 1.0 && m_panX == 0.0 && m_panY == 0.0) return;
    m_zoom = 1.0;
    m_panX = m_panY = 0.0;
    update();
}

// The image point is taken with the old zoom and located again with the new one, so m_zoom has to
// change between the two layouts. If the point was at x 150 and lands at 175, the pan moves by
// -25. Outside the sprite only the zoom changes.
void StarSpriteView::zoomAt(QPointF pos, double factor) {
    const double z = std::clamp(m_zoom * factor, 0.25, 32.0);
    if (std::abs(z - m_zoom) < 1e-9) return;
    double ix = 0.0, iy = 0.0;
    const bool inside = imagePointAt(pos, ix, iy);
    m_zoom = z;
    QRect rect;
    double s = 0.0;
    if (inside && spriteLayout(rect, s)) {
        // Keep the image point under the cursor; the next layout clamps the pan again.
        const double sx = rect.left() + (ix - m_star.spriteX0) * s;
        const double sy = rect.top() + (iy - m_star.spriteY0) * s;
        m_panX += pos.x() - sx;
        m_panY += pos.y() - sy;
    }
    update();
}

// Leaves the picture null whenever the data cannot be shown; painting and layout test for that.
void StarSpriteView::rebuild() {
    m_display = QImage();
    if (!m_hasSprite) return;
    const long long w = m_star.spriteW, h = m_star.spriteH;
    const long long c = std::max(1, m_star.spriteChannels);
    const long long n = w * h;
    // Dividing the colour length by the channel count avoids a larger product. A 20 x 10 sprite
    // with 3 channels needs 600 colour values and 200 alpha values; shorter buffers would be read
    // past their end.
    if (static_cast<long long>(m_star.spriteColour.size()) / c < n ||
        static_cast<long long>(m_star.spriteAlpha.size()) < n)
        return;
    double peak = 0.0;
    // Normalised, the star's own brightest channel becomes full brightness, so a faint star is
    // visible. Otherwise the reference given to setStar is the peak, and stars sharing a reference
    // can be compared.
    if (m_normalised) {
        for (long long i = 0; i < n * c; ++i) peak = std::max(peak, double(m_star.spriteColour[i]));
    } else {
        peak = m_reference;
    }
    // Written as a negation so that a NaN peak is rejected along with zero and negative ones.
    if (!(peak > 0.0)) return;
    QImage img(int(w), int(h), QImage::Format_RGB32);
    const float* col = m_star.spriteColour.data();
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const long long i = y * w + x;
            const double a = std::clamp(double(m_star.spriteAlpha[i]), 0.0, 1.0);
            const float* px = col + i * c;
            // Fewer than three channels are shown as grey from the first one, while the step
            // between pixels still follows the real channel count.
            const double r = px[0], g = c >= 3 ? px[1] : px[0], b = c >= 3 ? px[2] : px[0];
            // No channel goes below the background colour, so transparent edges merge into the
            // widget and do not show as a darker box.
            line[x] = qRgb(std::max(channelOf(r, peak, a), kBack.red()),
                           std::max(channelOf(g, peak, a), kBack.green()),
                           std::max(channelOf(b, peak, a), kBack.blue()));
        }
    }
    m_display = img;
}

// Leaves 8 pixels at the left, right and top and 26 at the bottom for the status line. The minimum
// of 17 x 35 keeps the remaining area at least one pixel each way.
bool StarSpriteView::spriteLayout(QRect& rect, double& scale) const {
    const int w = width(), h = height();
    if (m_display.isNull() || w < 17 || h < 35) return false;
    const int aw = w - 16, ah = h - 34;
    const int iw = m_display.width(), ih = m_display.height();
    double s;
    // A sprite that is too large is reduced by a fraction; a smaller one is enlarged by a whole
    // factor so its pixels stay equal. In a 200 x 200 widget the area is 184 x 166, so a 30 x 20
    // sprite gets min(6, 8) = 6 and is drawn 180 x 120.
    if (iw > aw || ih > ah)
        s = std::min(double(ah) / ih, double(aw) / iw);
    else
        s = std::max(1, std::min(aw / iw, ah / ih));
    s *= m_zoom;
    const int sw = std::max(1, int(std::lround(iw * s)));
    const int sh = std::max(1, int(std::lround(ih * s)));
    const double ox = (aw - sw) * 0.5 + 8.0;
    const double oy = (ah - sh) * 0.5 + 8.0;
    // The clamped pan is written back, so dragging past the limit does not build up distance that
    // must be dragged back first. The limit is half the drawn size either way.
    m_panX = std::clamp(m_panX, -sw / 2.0, sw / 2.0);
    m_panY = std::clamp(m_panY, -sh / 2.0, sh / 2.0);
    rect = QRect(int(std::lround(m_panX + ox)), int(std::lround(m_panY + oy)), sw, sh);
    scale = s;
    return true;
}

// The reverse of the drawing step. With the picture at x 10, scale 6 and spriteX0 100, a pointer
// at x 70 gives 10 sprite pixels and image position 110. The right and bottom edges count as
// outside.
bool StarSpriteView::imagePointAt(QPointF pos, double& x, double& y) const {
    QRect rect;
    double s = 0.0;
    if (!spriteLayout(rect, s) || !(s > 0.0)) return false;
    const double lx = (pos.x() - rect.left()) / s;
    const double ly = (pos.y() - rect.top()) / s;
    if (lx < 0.0 || ly < 0.0 || lx >= m_star.spriteW || ly >= m_star.spriteH) return false;
    x = m_star.spriteX0 + lx;
    y = m_star.spriteY0 + ly;
    return true;
}

// The scale already includes the zoom. The magnification is cut to a whole number, so 7.5 reads
// 7x, while the zoom beside it keeps three significant digits.
QString StarSpriteView::statusText() const {
    QRect rect;
    double s = 0.0;
    if (!spriteLayout(rect, s)) return QString();
    const int w = m_star.spriteW, h = m_star.spriteH;
    QString text;
    if (s < 1.0)
        text = tr("%1x%2 px, reduced to %3%").arg(w).arg(h).arg(std::lround(100.0 * s));
    else if (s == 1.0)
        text = tr("%1x%2 px, actual size").arg(w).arg(h);
    else
        text = tr("%1x%2 px, magnified %3x").arg(w).arg(h).arg(static_cast<long long>(s));
    if (m_zoom != 1.0) text += tr("  (zoom %1x, Ctrl+0 resets)").arg(QString::number(m_zoom, 'g', 3));
    return text;
}

void StarSpriteView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kBack);
    if (m_display.isNull()) {
        p.setPen(kHintText);
        p.drawText(rect(), Qt::AlignCenter, m_hasSprite ? tr("No sprite data") : tr("Select a star"));
        return;
    }
    QRect r;
    double s = 0.0;
    if (!spriteLayout(r, s)) return;
    const QString status = statusText();
    // Smoothing is used only when shrinking, so an enlarged sprite shows its pixels as sharp
    // blocks.
    p.setRenderHint(QPainter::SmoothPixmapTransform, s < 1.0);
    p.drawImage(r, m_display);
    p.setRenderHint(QPainter::Antialiasing, true);
    const int w = m_star.spriteW, h = m_star.spriteH;
    if (m_outlinesVisible) {
        p.setBrush(Qt::NoBrush);
        for (const lve::StarErasure& e : m_erasures) {
            const double cx = e.x - m_star.spriteX0, cy = e.y - m_star.spriteY0, rr = e.radius;
            // Skips rings wholly beside the sprite: with cx -5, radius 4 ends at -1 and is
            // skipped, while radius 6 reaches 1 and is drawn. The feather is not counted.
            if (!(cx + rr >= 0 && cy + rr >= 0 && cx - rr <= w && cy - rr <= h)) continue;
            const QPointF c(r.left() + cx * s, r.top() + cy * s);
            const QColor col = erasureModeColor(e.kind);
            p.setPen(ringPen(col, 1.2, Qt::SolidLine));
            p.drawEllipse(c, rr * s, rr * s);
            if (e.feather > 0.0) {
                p.setPen(ringPen(col, 1.0, Qt::DotLine));
                p.drawEllipse(c, (rr + e.feather) * s, (rr + e.feather) * s);
            }
        }
    }
    double ix = 0.0, iy = 0.0;
    // Uses the same test as a click, so the brush appears only where pressing would emit eraseAt.
    if (m_eraseEnabled && m_hover && imagePointAt(m_mouse, ix, iy)) {
        const QPointF c(r.left() + (ix - m_star.spriteX0) * s, r.top() + (iy - m_star.spriteY0) * s);
        QColor fill = kHoverEdge;
        fill.setAlpha(40);
        p.setPen(ringPen(kHoverEdge, 1.2, Qt::SolidLine));
        p.setBrush(fill);
        p.drawEllipse(c, m_eraseRadius * s, m_eraseRadius * s);
        if (m_eraseFeather > 0.0) {
            p.setPen(ringPen(kHoverEdge, 1.0, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            const double rf = (m_eraseRadius + m_eraseFeather) * s;
            p.drawEllipse(c, rf, rf);
        }
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(kStatusText);
    p.drawText(QRect(0, height() - 21, width(), 18), Qt::AlignCenter, status);
}

void StarSpriteView::mousePressEvent(QMouseEvent* event) {
    // Panning works with erasing on or off, because the right button is tested first.
    if (event->button() == Qt::RightButton) {
        m_panning = true;
        m_lastPan = event->position();
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && m_eraseEnabled) {
        double x = 0.0, y = 0.0;
        // In erase mode a left press beside the sprite is consumed without a signal.
        if (imagePointAt(event->position(), x, y)) emit eraseAt(x, y);
        return;
    }
    QWidget::mousePressEvent(event);
}

void StarSpriteView::mouseMoveEvent(QMouseEvent* event) {
    if (m_panning) {
        const QPointF d = event->position() - m_lastPan;
        m_panX += d.x();
        m_panY += d.y();
        m_lastPan = event->position();
        update();
        event->accept();
        return;
    }
    if (m_eraseEnabled) {
        m_hover = true;
        m_mouse = event->position();
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void StarSpriteView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton && m_panning) {
        m_panning = false;
        // The cursor is chosen from the current mode, since erasing may have been switched during
        // the drag.
        setCursor(m_eraseEnabled ? Qt::CrossCursor : Qt::ArrowCursor);
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void StarSpriteView::leaveEvent(QEvent* event) {
    if (m_hover) {
        m_hover = false;
        update();
    }
    QWidget::leaveEvent(event);
}

// Collects wheel movement until it makes a full notch of 120. Three turns of 50 give 0, 0 and 1
// step with 30 left over; -130 gives -1 and leaves -10, because the division rounds towards zero.
int StarSpriteView::takeSteps(int& accum, int delta) {
    // A turn the other way starts afresh rather than first undoing a half notch.
    if ((accum > 0 && delta < 0) || (accum < 0 && delta > 0)) accum = 0;
    accum += delta;
    const int steps = accum / 120;
    accum -= steps * 120;
    return steps;
}

void StarSpriteView::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (event->modifiers() & Qt::ControlModifier) {
        if (!m_eraseEnabled) {
            QWidget::wheelEvent(event);
            return;
        }
        // Radius and zoom have separate remainders, so half a notch of one is never spent on the
        // other.
        const int steps = takeSteps(m_radiusAccum, delta);
        if (steps == 0) {
            event->ignore();
            return;
        }
        // Each notch is a factor of 1.25: from radius 10, two up give 15.625 and one down gives 8.
        // At a limit the radius stays put and no signal is sent.
        const double r = std::clamp(m_eraseRadius * std::pow(1.25, steps), 0.5, 200.0);
        const bool moved = std::abs(r - m_eraseRadius) > 1e-9;
        m_eraseRadius = r;
        if (moved) {
            update();
            emit eraseRadiusChanged(r);
        }
        event->accept();
        return;
    }
    const int steps = takeSteps(m_zoomAccum, delta);
    if (steps != 0) zoomAt(event->position(), std::pow(1.25, steps));
    // Accepted even when no full notch has been reached, so a parent that scrolls does not move in
    // the meantime.
    event->accept();
}
