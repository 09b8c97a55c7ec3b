/*
 * Draws an image under a zoom and pan, and turns mouse actions into edits of a list of marked
 * points. The points are stored in image pixels; m_zoom, m_panX and m_panY convert them to the
 * viewport and back. A left press on empty image asks for a name at once, while a press on a
 * marker deletes it with Ctrl or arms a drag, which the release settles as a move or a rename.
 * Edits emit changed() and zoom changes emit zoomChanged(), so an owner can follow along. The
 * grey-level table built in setImage is applied to the painted tile, not to the stored image.
 */
#include "astro/ManualSolveCanvas.h"

#include "astro/NamePrompt.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kMinZoom = 0.01, kMaxZoom = 32.0;
// Longest side of the reduced copy. An image with neither side above this is painted from the full
// data at every zoom.
constexpr int kReducedMax = 3000;

// The stretch's midtones transfer: maps x with balance b; b = 0.5 is the identity.
double mtf(double b, double x) {
    if (b == 0.5) return x;
    // Keeps 0 at 0 and 1 at 1 and sends x = b to 0.5, so a smaller b brightens: b = 0.25 lifts x =
    // 0.25 to 0.5.
    return (b - 1.0) * x / ((2.0 * b - 1.0) * x - b);
}

// The default pointPrompt. It blocks in exec() and writes ra, dec and newName only after
// acceptance, so a cancelled prompt leaves the caller's values alone.
bool runNamePrompt(QWidget* parent, const QString& title, const QString& name, double& ra, double& dec,
                   QString& newName) {
    NamePrompt prompt(title, name, parent);
    if (prompt.exec() != QDialog::Accepted) return false;
    ra = prompt.raDeg();
    dec = prompt.decDeg();
    newName = prompt.name();
    return true;
}

} // namespace

ManualSolveCanvas::ManualSolveCanvas(QWidget* parent) : QWidget(parent), pointPrompt(runNamePrompt) {
    // Without tracking, moves would arrive only while a button is held, and cursorMoved could not
    // follow the bare pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(320, 240);
    for (int i = 0; i < 256; ++i) m_lut[size_t(i)] = uint8_t(i);
}

// All the geometry uses width and height, not the QImage's own size, so they must match the image.
// The old reduced copy has to go, since paintEvent builds one only when it is null.
void ManualSolveCanvas::setImage(const QImage& image, int width, int height) {
    m_image = image;
    m_width = width;
    m_height = height;
    m_reduced = QImage();
    buildStretchLut();
    // The widget may not have its laid-out size yet, so the first resize to at least 2 x 2 fits
    // the image again.
    m_fitPending = true;
    fitToWindow();
}

void ManualSolveCanvas::setStretch(bool on) {
    m_stretch = on;
    update();
}

void ManualSolveCanvas::imageToViewport(double ix, double iy, double& vx, double& vy) const {
    // Pan is in viewport pixels: at zoom 2 and pan 100, image x 80 lands at 80 * 2 - 100 = 60.
    vx = ix * m_zoom - m_panX;
    vy = iy * m_zoom - m_panY;
}

void ManualSolveCanvas::viewportToImage(double vx, double vy, double& ix, double& iy) const {
    ix = m_zoom > 0.0 ? (vx + m_panX) / m_zoom : 0.0;
    iy = m_zoom > 0.0 ? (vy + m_panY) / m_zoom : 0.0;
}

QSize ManualSolveCanvas::contentSizeAtZoom() const {
    return QSize(int(m_width * m_zoom + 0.5), int(m_height * m_zoom + 0.5));
}

void ManualSolveCanvas::clampPan() {
    auto clampAxis = [](double& pan, double view, double content) {
        // Content that fits is centred by a negative pan: view 800 and content 600 give -100, so
        // the image starts at 100. Larger content can be panned only until its edge meets the
        // widget's edge.
        if (view >= content)
            pan = -(view - content) / 2.0;
        else
            pan = std::clamp(pan, 0.0, content - view);
    };
    clampAxis(m_panX, width(), m_width * m_zoom);
    clampAxis(m_panY, height(), m_height * m_zoom);
}

void ManualSolveCanvas::setZoomAbout(double z, double vx, double vy) {
    z = std::clamp(z, kMinZoom, kMaxZoom);
    if (z == m_zoom) return;
    double ix, iy;
    // The image point must be read with the old zoom and pan, before they change. From zoom 1 and
    // pan 0, zooming to 2 about vx = 100 gives ix = 100 and pan 100 * 2 - 100 = 100, so the point
    // stays at 100 unless clampPan has to shift it.
    viewportToImage(vx, vy, ix, iy);
    m_zoom = z;
    m_panX = ix * z - vx;
    m_panY = iy * z - vy;
    clampPan();
    update();
    emit zoomChanged();
}

void ManualSolveCanvas::zoomBy(double factor) {
    setZoomAbout(m_zoom * factor, 0.5 * width(), 0.5 * height());
}

void ManualSolveCanvas::fitToWindow() {
    if (m_width < 1 || m_height < 1) return;
    // The smaller ratio lets both sides fit: 4000 x 3000 in 800 x 700 gives min(0.233, 0.2) = 0.2.
    // A widget without area falls back to 1.0 below.
    double z = std::min(double(height()) / m_height, double(width()) / m_width);
    z = z > 0.0 ? std::clamp(z, kMinZoom, kMaxZoom) : 1.0;
    // Set directly, because setZoomAbout returns early on an unchanged zoom and would then skip
    // the recentring in clampPan.
    m_zoom = z;
    clampPan();
    update();
    emit zoomChanged();
}

int ManualSolveCanvas::hitTest(double ix, double iy) const {
    // The radius is turned into image units so that markers are equally easy to hit at any zoom:
    // at 0.5 it is 16 image pixels, r2 = 256. The strict comparison below leaves out a point
    // exactly on the radius and keeps the lower index on a tie.
    const double r2 = m_zoom > 0.0 ? (8.0 / m_zoom) * (8.0 / m_zoom) : 64.0;
    int best = -1;
    double bestD2 = r2;
    for (int i = 0; i < points.size(); ++i) {
        const double dx = points[i].x - ix, dy = points[i].y - iy, d2 = dx * dx + dy * dy;
        if (d2 < bestD2) {
            bestD2 = d2;
            best = i;
        }
    }
    return best;
}

bool ManualSolveCanvas::promptForPoint(int index, double ix, double iy) {
    // An index outside the list, such as the -1 passed for a click on empty image, means a new
    // point; ix and iy are used only in that case.
    const bool existing = index >= 0 && index < points.size();
    const QString title = existing ? tr("Edit existing point") : tr("Identify Object");
    double ra = existing ? points[index].raDeg : 0.0, dec = existing ? points[index].decDeg : 0.0;
    QString name;
    if (!pointPrompt || !pointPrompt(this, title, existing ? points[index].name : QString(), ra, dec, name))
        return false;
    if (existing) {
        points[index].raDeg = ra;
        points[index].decDeg = dec;
        points[index].name = name;
    } else {
        ManualRefPoint p;
        p.x = ix;
        p.y = iy;
        p.raDeg = ra;
        p.decDeg = dec;
        p.name = name;
        points.append(p);
    }
    update();
    emit changed();
    return true;
}

void ManualSolveCanvas::mousePressEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) {
        m_panning = true;
        m_lastPanPos = pos;
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    double ix, iy;
    viewportToImage(pos.x(), pos.y(), ix, iy);
    const int hit = hitTest(ix, iy);
    if (hit < 0) {
        if (ix >= 0 && ix < m_width && iy >= 0 && iy < m_height) promptForPoint(-1, ix, iy);
        return;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        points.removeAt(hit);
        update();
        emit changed();
        return;
    }
    // The drag is only armed here. Whether this was a click or a move is decided at release, from
    // m_dragMoved.
    m_dragIndex = hit;
    m_dragMoved = false;
    m_pressPos = pos;
}

void ManualSolveCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) {
        m_panning = false;
        unsetCursor();
        return;
    }
    if (event->button() != Qt::LeftButton || m_dragIndex < 0) return;
    const int index = m_dragIndex;
    // Cleared before the prompt opens: the prompt runs its own event loop, and a move arriving
    // during it would otherwise still drag the point.
    m_dragIndex = -1;
    if (m_dragMoved) {
        // A drag reports changed() once, here, and not on each move.
        emit changed();
        return;
    }
    if (index < points.size()) promptForPoint(index, points[index].x, points[index].y);
}

void ManualSolveCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    double ix, iy;
    viewportToImage(pos.x(), pos.y(), ix, iy);
    emit cursorMoved(ix, iy, ix >= 0 && ix < m_width && iy >= 0 && iy < m_height);
    if (m_panning) {
        m_panX -= pos.x() - m_lastPanPos.x();
        m_panY -= pos.y() - m_lastPanPos.y();
        m_lastPanPos = pos;
        clampPan();
        update();
        return;
    }
    if (m_dragIndex < 0 || m_dragIndex >= points.size()) return;
    if (!m_dragMoved) {
        // Up to 3 viewport pixels on both axes still counts as a click, so a slight tremble does
        // not displace the marker. Once passed, the press stays a drag even if the pointer
        // returns.
        if (std::fabs(pos.x() - m_pressPos.x()) <= 3.0 && std::fabs(pos.y() - m_pressPos.y()) <= 3.0) return;
        m_dragMoved = true;
    }
    // Held to the pixel range: in an image 4000 wide, x stays within 0 .. 3999.
    points[m_dragIndex].x = std::clamp(ix, 0.0, double(std::max(0, m_width - 1)));
    points[m_dragIndex].y = std::clamp(iy, 0.0, double(std::max(0, m_height - 1)));
    update();
}

void ManualSolveCanvas::wheelEvent(QWheelEvent* event) {
    // The factors are reciprocals, so a step in and a step out restore the zoom, as long as
    // neither limit was hit.
    const double factor = event->angleDelta().y() > 0 ? 1.25 : 0.8;
    setZoomAbout(m_zoom * factor, event->position().x(), event->position().y());
    event->accept();
}

void ManualSolveCanvas::resizeEvent(QResizeEvent* event) {
    if (m_fitPending && width() >= 2 && height() >= 2) {
        m_fitPending = false;
        fitToWindow();
    } else {
        clampPan();
    }
    QWidget::resizeEvent(event);
}

void ManualSolveCanvas::buildStretchLut() {
    // Starting from the identity means that the early returns below leave a table that changes
    // nothing.
    for (int i = 0; i < 256; ++i) m_lut[size_t(i)] = uint8_t(i);
    if (m_image.isNull()) return;
    // The scan reads rows as QRgb, so other formats are converted to 32 bits per pixel first.
    const QImage img = m_image.format() == QImage::Format_RGB32 || m_image.format() == QImage::Format_ARGB32
                           ? m_image
                           : m_image.convertToFormat(QImage::Format_RGB32);
    const int w = img.width(), h = img.height();
    // Large images are sampled on a grid: a width of 4000 gives a step of 4000 / 512 = 7 and 572
    // samples per row.
    const int sx = w >= 1024 ? w / 512 : 1, sy = h >= 1024 ? h / 512 : 1;
    std::vector<int> samples;
    samples.reserve(size_t((w / sx + 1) * (h / sy + 1)));
    for (int y = 0; y < h; y += sy) {
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; x += sx) {
            const QRgb p = row[x];
            // The integer weights add up to 32 and the shift divides by 32, so the grey stays
            // within 0 .. 255.
            samples.push_back((11 * qRed(p) + 16 * qGreen(p) + 5 * qBlue(p)) >> 5);
        }
    }
    if (samples.empty()) return;
    const size_t mid = samples.size() / 2;
    std::nth_element(samples.begin(), samples.begin() + std::ptrdiff_t(mid), samples.end());
    const int median = samples[mid];
    // The sample buffer is reused for the deviations from the median, so the grey values are gone
    // after this.
    for (int& s : samples) s = std::abs(s - median);
    std::nth_element(samples.begin(), samples.begin() + std::ptrdiff_t(mid), samples.end());
    const int mad = samples[mid];
    // A deviation of 0 or 1 counts as 1 (1.4826 * 2.8 = 4.15128), so a flat background keeps a
    // nonzero spread. Median 20 with deviation 3 gives spread 12.45, black 7.55, range 247.45 and
    // m about 0.050.
    const double spread = mad > 1 ? 1.4826 * 2.8 * mad : 4.15128;
    // The upper limit of 254 keeps range at 1 or more for the divisions below.
    const double black = std::clamp(median - spread, 0.0, 254.0);
    const double range = 255.0 - black;
    const double m = std::max((median - black) / range, 1e-6);
    double low = 0.0001, high = 0.9999, beta = 0.5;
    // Bisects for the balance that sends m to 0.25. mtf falls as its balance rises, so a result
    // that is too dark lowers the upper bound. For m = 0.050 beta ends near 0.137, and level 20
    // comes out at about 64.
    for (int i = 0; i < 60; ++i) {
        beta = (low + high) / 2.0;
        if (mtf(beta, m) < 0.25)
            high = beta;
        else
            low = beta;
    }
    for (int i = 0; i < 256; ++i) {
        const double t = (i - black) / range;
        double v = t >= 1.0 ? 255.0 : t <= 0.0 ? 0.0 : 255.0 * mtf(beta, t);
        m_lut[size_t(i)] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
    }
}

void ManualSolveCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x0C, 0x0C, 0x10));
    if (m_image.isNull() || m_width < 1 || m_height < 1) {
        p.setPen(QColor(150, 150, 150));
        p.drawText(rect(), Qt::AlignCenter, tr("No image."));
        return;
    }
    const QRectF imageRect(-m_panX, -m_panY, m_width * m_zoom, m_height * m_zoom);
    const QRectF visible = imageRect.intersected(QRectF(rect()));
    m_lastUsedReduced = false;
    if (visible.width() >= 1.0 && visible.height() >= 1.0) {
        if (m_reduced.isNull() && (m_width > kReducedMax || m_height > kReducedMax))
            m_reduced =
                m_image.scaled(kReducedMax, kReducedMax, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QRectF src((visible.x() + m_panX) / m_zoom, (visible.y() + m_panY) / m_zoom, visible.width() / m_zoom,
                   visible.height() / m_zoom);
        const QImage* from = &m_image;
        // The copy serves only while it has at least as many pixels across as the zoomed image:
        // 6000 x 4000 reduces to 3000 x 2000, so k is 0.5 and the copy is used up to zoom 0.5.
        if (!m_reduced.isNull() && m_width * m_zoom <= m_reduced.width()) {
            const double k = double(m_reduced.width()) / m_width;
            src = QRectF(src.x() * k, src.y() * k, src.width() * k, src.height() * k);
            from = &m_reduced;
            m_lastUsedReduced = true;
        }
        QImage tile(std::max(1, int(visible.width() + 0.5)), std::max(1, int(visible.height() + 0.5)),
                    QImage::Format_RGB32);
        {
            // The inner block ends this painter before the stretch below writes the tile's pixels
            // directly.
            QPainter tp(&tile);
            tp.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
            tp.drawImage(QRectF(0, 0, tile.width(), tile.height()), *from, src);
        }
        if (m_stretch) {
            for (int y = 0; y < tile.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(tile.scanLine(y));
                for (int x = 0; x < tile.width(); ++x) {
                    const QRgb c = row[x];
                    row[x] = qRgb(m_lut[size_t(qRed(c))], m_lut[size_t(qGreen(c))], m_lut[size_t(qBlue(c))]);
                }
            }
        }
        p.drawImage(visible.topLeft(), tile);
    }

    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);
    QFont font = this->font();
    font.setPixelSize(24);
    p.setFont(font);
    for (int i = 0; i < points.size(); ++i) {
        double vx, vy;
        imageToViewport(points[i].x, points[i].y, vx, vy);
        const int px = int(std::lround(vx)), py = int(std::lround(vy));
        if (px < -60 || py < -60 || px > width() + 60 || py > height() + 60) continue;
        QPainterPath path;
        path.addEllipse(QRectF(px - 7, py - 7, 13, 13));
        path.moveTo(px - 11, py);
        path.lineTo(px - 4, py);
        path.moveTo(px + 4, py);
        path.lineTo(px + 11, py);
        path.moveTo(px, py - 11);
        path.lineTo(px, py - 4);
        path.moveTo(px, py + 4);
        path.lineTo(px, py + 11);
        // The wide black stroke goes first and remains as an outline around the thin yellow one,
        // which keeps the marker visible on light and dark areas.
        for (const auto& [colour, width] :
             {std::pair{QColor(Qt::black), 3.5}, std::pair{QColor(0xFF, 0xE0, 0x30), 1.5}}) {
            QPen pen(colour, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
            p.setPen(pen);
            p.drawPath(path);
        }
        // The number is the position in the list, so deleting a point renumbers those after it.
        // The name is filled in last, so a %1 typed in it is not taken for a placeholder.
        const QString label = points[i].name.isEmpty()
                                  ? QString::number(i + 1)
                                  : QStringLiteral("%1. %2").arg(i + 1).arg(points[i].name);
        const QPoint base(px + 12, py - 10);
        p.setPen(Qt::black);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (dx || dy) p.drawText(base + QPoint(dx, dy), label);
        p.setPen(QColor(0xFF, 0xE0, 0x30));
        p.drawText(base, label);
    }
}
