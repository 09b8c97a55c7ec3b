// The depth editor's canvas logic: fit, zoom and pan with the two coordinate mappings, the canvas picture
// (grey depth, optional source underlay, cyan overlay of the current region), painting, the tool switch,
// the mouse dispatch to the nine tools, and the tools that turn an outline or a click into a region.
#include "depthedit/DepthEditorWindow.h"

#include "Theme.h"
#include "depthedit/DepthCanvas.h"
#include "depthedit/DepthRulerDialog.h"
#include "lv_engine_parallel.h"

#include <QLineEdit>
#include <QPainter>
#include <QSlider>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// Block (bx, by)'s mean into `out` for blocks bx0..bx1, by0..by1: each pixel of `out` the mean of a k x k
// block of the RGB888 picture `src`.
void reduceBlocksInto(const QImage& src, int k, QImage& out, int bx0, int by0, int bx1, int by1) {
    const int n = bx1 - bx0 + 1;
    if (n < 1) return;
    // One running sum per block and colour channel for a whole row of blocks, so the source is
    // read line by line in memory order.
    std::vector<int> sum(size_t(n) * 3);
    const int area = k * k;
    for (int y = by0; y <= by1; ++y) {
        std::fill(sum.begin(), sum.end(), 0);
        for (int dy = 0; dy < k; ++dy) {
            const uchar* row = src.constScanLine(y * k + dy);
            for (int x = 0; x < n; ++x) {
                const uchar* p = row + 3 * size_t(bx0 + x) * size_t(k);
                for (int dx = 0; dx < k; ++dx, p += 3) {
                    sum[3 * size_t(x)] += p[0];
                    sum[3 * size_t(x) + 1] += p[1];
                    sum[3 * size_t(x) + 2] += p[2];
                }
            }
        }
        uchar* o = out.scanLine(y) + 3 * size_t(bx0);
        // Adding half the area rounds to the nearest value: a 2 x 2 block of 10, 11, 11, 11 sums
        // to 43, and (43 + 2) / 4 gives 11.
        for (size_t i = 0; i < sum.size(); ++i) o[i] = uchar((sum[i] + area / 2) / area);
    }
}

// The mean of every k x k block of an RGB888 picture (the last partial blocks dropped).
QImage reduceByBlocks(const QImage& src, int k) {
    // k must not exceed either side, or the result would have no pixels; canvasPaint() derives k
    // from the drawn size, which keeps to that.
    const int w = src.width() / k, h = src.height() / k;
    QImage out(w, h, QImage::Format_RGB888);
    reduceBlocksInto(src, k, out, 0, 0, w - 1, h - 1);
    return out;
}

} // namespace

// Uses the scale and offsets of the last canvasPaint(), and rounds by adding a half before
// truncating. With scale 0.5 and offset 100, x = 30 lands on 115.
QPoint DepthEditorWindow::imageToCanvas(const lve::DPoint& p) const {
    return QPoint(int(p.x * m_displayScale + m_offX + 0.5), int(p.y * m_displayScale + m_offY + 0.5));
}

// The inverse mapping, without rounding or clamping, so a position beside the picture gives
// coordinates outside the image. Before a usable scale exists it returns the origin.
lve::DPoint DepthEditorWindow::canvasToImage(const QPoint& q) const {
    if (!(m_displayScale > 0)) return {0, 0};
    return {(q.x() - m_offX) / m_displayScale, (q.y() - m_offY) / m_displayScale};
}

// The largest scale at which the whole picture fits: 4000 x 2000 in an 800 x 600 canvas gives
// min(0.3, 0.2) = 0.2. A picture smaller than the canvas gets a scale above 1.
double DepthEditorWindow::fitScale() const {
    if (m_picture.isNull()) return 1.0;
    return std::min(double(m_canvas->height()) / m_picture.height(),
                    double(m_canvas->width()) / m_picture.width());
}

// Zooms while keeping the image point under (x, y) in place. Zoom is relative to the fitted size,
// from 1 to 16.
void DepthEditorWindow::zoomAt(double factor, int x, int y) {
    if (!m_pictureValid || m_picture.isNull()) return;
    // This point has to be read before the zoom changes, while the mapping still describes what is
    // on screen.
    const lve::DPoint a = canvasToImage(QPoint(x, y));
    m_zoom = std::clamp(m_zoom * factor, 1.0, 16.0);
    const double r = fitScale() * m_zoom;
    const int w = m_picture.width(), h = m_picture.height();
    // Pan is the offset from the centred position, so the centred offset is subtracted from the
    // one that puts the point back under the pointer. Take a 1000 pixel square in an 800 pixel
    // square canvas, zoomed from 1 to 1.25 at x = 600: the image point is 750, r is 1, and the pan
    // is 600 - 750 + 100 = -50.
    m_panX = x - a.x * r - (m_canvas->width() - std::max(1, int(w * r))) * 0.5;
    m_panY = y - a.y * r - (m_canvas->height() - std::max(1, int(h * r))) * 0.5;
    repaintCanvas();
}

// The two factors are reciprocal, so a step in and a step out cancel unless a zoom limit was hit.
void DepthEditorWindow::canvasWheel(const QPoint& pos, int delta) {
    if (delta > 0)
        zoomAt(1.25, pos.x(), pos.y());
    else if (delta < 0)
        zoomAt(0.8, pos.x(), pos.y());
}

// 2 zooms in and 0 zooms out about the middle of the canvas; other values return to the fitted
// view.
void DepthEditorWindow::onZoom(int which) {
    if (which == 2) {
        zoomAt(1.25, m_canvas->width() / 2, m_canvas->height() / 2);
    } else if (which == 0) {
        zoomAt(0.8, m_canvas->width() / 2, m_canvas->height() / 2);
    } else {
        m_zoom = 1;
        m_panX = m_panY = 0;
        repaintCanvas();
    }
}

// Repaints the whole picture from m_edited, the region mask and the optional underlay, and drops
// the scaled copy. Without usable depth the picture stays invalid, and canvasPaint() shows its
// message instead.
void DepthEditorWindow::rebuildBitmap() {
    m_pictureValid = false;
    m_scaledPicture = QImage();
    if (!m_edited.usable()) {
        m_picture = QImage();
        return;
    }
    const int w = m_edited.width, h = m_edited.height;
    if (m_picture.width() != w || m_picture.height() != h || m_picture.format() != QImage::Format_RGB888)
        m_picture = QImage(w, h, QImage::Format_RGB888);
    bool underlay = false;
    if (m_underlayOn) {
        rebuildScaledSource();
        // The underlay is read with the picture's own pixel positions, so it is used only when its
        // size matches exactly.
        underlay = !m_scaledSource.isNull() && m_scaledSource.width() == w && m_scaledSource.height() == h;
    }
    paintPictureBox(lve::PixelBox{0, 0, w - 1, h - 1}, underlay, std::clamp(m_underlayStrength, 0.0, 1.0));
    m_pictureValid = true;
}

// Repaints just one box after a local mask change, and falls back to a full rebuild when the
// picture does not match the depth. The source underlay is used as the last full rebuild left it.
void DepthEditorWindow::rebuildBitmapIn(const lve::PixelBox& box) {
    const int w = m_edited.width, h = m_edited.height;
    if (!m_pictureValid || !m_edited.usable() || m_picture.width() != w || m_picture.height() != h ||
        m_picture.format() != QImage::Format_RGB888) {
        rebuildBitmap();
        return;
    }
    const lve::PixelBox b{std::max(box.x0, 0), std::max(box.y0, 0), std::min(box.x1, w - 1),
                          std::min(box.y1, h - 1)};
    if (b.empty()) return;
    const bool underlay = m_underlayOn && !m_scaledSource.isNull() && m_scaledSource.width() == w &&
                          m_scaledSource.height() == h;
    // The scaled copy can follow when it is whole k x k blocks of the picture (k = 1: the picture itself,
    // sharing its pixels, so let go of it before writing); any other copy is scaled again at the next paint.
    const int dw = m_scaledPicture.width(), dh = m_scaledPicture.height();
    // The null test comes first so that the remainders cannot divide by zero. A 4000 x 2000
    // picture with a 1000 x 500 copy gives k = 4; a 1000 x 400 copy has ratios 4 and 5, so k is 0
    // and the copy is dropped.
    const int k = !m_scaledPicture.isNull() && w % dw == 0 && h % dh == 0 && w / dw == h / dh ? w / dw : 0;
    m_scaledPicture = k > 1 ? m_scaledPicture : QImage();
    paintPictureBox(b, underlay, std::clamp(m_underlayStrength, 0.0, 1.0));
    if (k == 1)
        m_scaledPicture = m_picture;
    else if (k > 1)
        reduceBlocksInto(m_picture, k, m_scaledPicture, b.x0 / k, b.y0 / k, b.x1 / k, b.y1 / k);
}

// Composes grey depth, underlay of strength e and region tint into m_picture. The box must already
// be clipped to the image, since nothing here checks it.
void DepthEditorWindow::paintPictureBox(const lve::PixelBox& box, bool underlay, double e) {
    const int w = m_edited.width, h = m_edited.height;
    const bool overlay =
        m_overlayShown && m_regionMask.usable() && m_regionMask.width == w && m_regionMask.height == h;
    const float* d = m_edited.plane(0);
    const float* m = overlay ? m_regionMask.plane(0) : nullptr;
    // Rows on a few threads (a repaint mid-drag must stay within a frame); scanLine detaches first.
    uchar* bits = m_picture.bits();
    const qsizetype stride = m_picture.bytesPerLine();
    const size_t work = size_t(box.y1 - box.y0 + 1) * size_t(box.x1 - box.x0 + 1) * 32;
    // Each band writes only its own rows and otherwise just reads, so the threads need no locking.
    lve::detail::forRowBands(box.y1 - box.y0 + 1, work, [&](int r0, int r1) {
        for (int y = box.y0 + r0; y < box.y0 + r1; ++y) {
            uchar* out = bits + stride * y;
            const uchar* src = underlay ? m_scaledSource.constScanLine(y) : nullptr;
            const size_t row = size_t(y) * size_t(w);
            for (int x = box.x0; x <= box.x1; ++x) {
                const float v = d[row + size_t(x)];
                // Depth outside 0 to 1 shows as black or white; values between are rounded, so 0.5
                // becomes 128.
                const double g = v < 0 ? 0.0 : v > 1 ? 255.0 : double(int(v * 255.0 + 0.5));
                double c[3] = {g, g, g};
                if (src)
                    for (int k = 0; k < 3; ++k) c[k] = src[3 * x + k] * e + g * (1 - e);
                if (m) {
                    const float mv = m[row + size_t(x)];
                    // Negative mask values get no tint, and values above 1 count as 1. Full
                    // coverage mixes in 35 percent: grey 100 becomes about 72, 131.5 and 145.5 in
                    // red, green and blue.
                    if (mv >= 0) {
                        const double a = 0.35 * std::min(double(mv), 1.0);
                        const double tint[3] = {20, 190, 230};
                        for (int k = 0; k < 3; ++k) c[k] = c[k] * (1 - a) + tint[k] * a;
                    }
                }
                for (int k = 0; k < 3; ++k) out[3 * x + k] = uchar(int(c[k] + 0.5));
            }
        }
    });
}

// Paints the canvas and, on the way, sets the scale and offsets that imageToCanvas() and
// canvasToImage() use. Mouse positions therefore map according to the last paint, and a changed
// zoom or pan takes effect there only after a repaint.
void DepthEditorWindow::canvasPaint(QPainter& painter) {
    const int W = m_canvas->width(), H = m_canvas->height();
    const bool dark = ThemeManager::instance()->effectiveDark();
    painter.fillRect(QRect(0, 0, W, H), dark ? QColor(20, 20, 32) : QColor(244, 246, 249));
    if (!m_pictureValid || m_picture.isNull()) {
        painter.setPen(QColor(144, 144, 160));
        painter.drawText(QRect(0, 0, W, H), Qt::AlignCenter, QStringLiteral("No depth loaded."));
        return;
    }
    const int w = m_picture.width(), h = m_picture.height();
    m_displayScale = fitScale() * m_zoom;
    const int dw = std::max(1, int(w * m_displayScale)), dh = std::max(1, int(h * m_displayScale));
    // Finds the picture's offset along one axis. A picture that fits is centred and its pan is
    // reset; a larger one is clamped so that no gap opens at its edges.
    const auto place = [](int canvas, int drawn, double& pan) {
        if (canvas >= drawn) {
            pan = 0;
            return (canvas - drawn) / 2;
        }
        const int at = std::clamp((canvas - drawn) / 2 + int(pan), canvas - drawn, 0);
        // The clamped pan is written back, so dragging past an edge does not store up distance to
        // undo. Canvas 800, drawn 1000 and pan 300 give -100 + 300 = 200, clamped to 0, and the
        // pan becomes 100.
        pan = at - (canvas - drawn) / 2;
        return at;
    };
    m_offX = place(W, dw, m_panX);
    m_offY = place(H, dh, m_panY);
    m_drawnW = dw;
    m_drawnH = dh;
    // The picture scaled to its drawn size is kept while the size stays, so that outlines, brush moves and
    // pans repaint by blitting; a drawn size far beyond the canvas (deep zoom) scales only what shows.
    if (qint64(dw) * dh <= 4 * qint64(std::max(W, 1)) * std::max(H, 1)) {
        // The copy is made again only when its size differs; a change of content has to clear it,
        // as rebuildBitmap() does.
        if (m_scaledPicture.width() != dw || m_scaledPicture.height() != dh) {
            // A large shrink first averages whole blocks (cheap, and what a smooth scale would do), so
            // the smooth scale only finishes the last factor below 2.
            const int k = std::max(1, std::min(w / dw, h / dh));
            const QImage reduced = k > 1 ? reduceByBlocks(m_picture, k) : m_picture;
            m_scaledPicture = reduced.scaled(dw, dh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        painter.drawImage(QPoint(m_offX, m_offY), m_scaledPicture);
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF visible = QRectF(0, 0, W, H).intersected(QRectF(m_offX, m_offY, dw, dh));
        const QRectF source((visible.left() - m_offX) / m_displayScale,
                            (visible.top() - m_offY) / m_displayScale, visible.width() / m_displayScale,
                            visible.height() / m_displayScale);
        // One extra pixel on each side gives the smooth filter its neighbours at the visible edge.
        // The target is computed from the same grown box, so the scale stays exact.
        const QRectF grown = source.adjusted(-1, -1, 1, 1).intersected(QRectF(0, 0, w, h));
        const QRectF target(m_offX + grown.left() * m_displayScale, m_offY + grown.top() * m_displayScale,
                            grown.width() * m_displayScale, grown.height() * m_displayScale);
        painter.drawImage(target, m_picture, grown);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    }
    // Everything from here on is drawn over the picture and uses the mapping set above.
    paintBrush(painter);
    if (m_shapeInProgress && !m_outline.empty()) {
        const QPen pen(QColor(245, 192, 32), 1);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const size_t n = m_outline.size();
        std::vector<QPoint> pts(n);
        for (size_t i = 0; i < n; ++i) pts[i] = imageToCanvas(m_outline[i]);
        if (m_tool == 2 && n == 2) {
            // Normalizing lets the ellipse be dragged up or to the left, where the second point
            // comes before the first.
            painter.drawEllipse(QRect(pts[0], pts[1]).normalized());
        } else if (m_tool == 1 && n == 2) {
            const QPoint a = pts[0], b = pts[1];
            const QPoint c(b.x(), a.y()), d(a.x(), b.y());
            painter.drawLine(a, c);
            painter.drawLine(c, b);
            painter.drawLine(b, d);
            painter.drawLine(d, a);
        } else if (m_tool == 8) {
            drawDot(painter, pts[0], QColor(16, 185, 129));
            if (m_hoverValid) {
                const QPoint hp = imageToCanvas(m_hover);
                painter.setPen(QPen(QColor(234, 144, 16), 2));
                painter.drawLine(pts[0], hp);
                drawDot(painter, hp, QColor(234, 88, 12));
            }
        } else {
            for (size_t i = 1; i < n; ++i) painter.drawLine(pts[i - 1], pts[i]);
            // A polygon in progress stays open, with a line to the pointer for the next side; a
            // lasso is shown closed once it has three points.
            if (m_tool == 3) {
                if (m_hoverValid) painter.drawLine(pts[n - 1], imageToCanvas(m_hover));
            } else if (n >= 3) {
                painter.drawLine(pts[n - 1], pts[0]);
            }
        }
    }
    if (m_rulerShown) {
        painter.setPen(QPen(QColor(234, 144, 16), 2));
        const QPoint a = imageToCanvas(m_rulerStart), b = imageToCanvas(m_rulerEnd);
        painter.drawLine(a, b);
        drawDot(painter, a, QColor(16, 185, 129));
        drawDot(painter, b, QColor(234, 88, 12));
    }
    if (m_tool == 7) {
        // While no drag runs, the gizmo follows the region mask at each paint. During a drag the
        // frame from the press is kept, because the transform is relative to it.
        if (m_dragPart == 0) recomputeGizmoFromSelection();
        if (m_gizmoValid) drawGizmo(painter);
    }
}

void DepthEditorWindow::drawDot(QPainter& painter, const QPoint& at, const QColor& fill) const {
    painter.setBrush(fill);
    painter.drawEllipse(QRect(QPoint(at.x() - 3, at.y() - 3), QPoint(at.x() + 2, at.y() + 2)));
    painter.setBrush(Qt::NoBrush);
}

// Drops the unfinished shape. Callers that still need its points must use or copy them first.
void DepthEditorWindow::cancelOutline() {
    m_shapeInProgress = false;
    m_outline.clear();
    m_hoverValid = false;
}

// Ends whatever the previous tool had in progress before switching, then brings buttons and panels
// in line with the new tool.
void DepthEditorWindow::onToolClicked() {
    cancelOutline();
    abandonGizmoDrag();
    m_rulerShown = false;
    // The tool is the index of the button that sent the signal; with any other sender the current
    // tool stays.
    for (int i = 0; i < 9; ++i)
        if (sender() == m_toolButtons[size_t(i)]) m_tool = i;
    for (int i = 0; i < 9; ++i) m_toolButtons[size_t(i)]->setChecked(i == m_tool);
    // Makes the next brush stroke start a region of its own, even if the same brush was clicked
    // again.
    m_brushSession = -1;
    m_brushPanel->setVisible(m_tool == 5 || m_tool == 6);
    m_levelSlider->setEnabled(m_tool == 6);
    m_levelBox->setEnabled(m_tool == 6);
    updateToleranceEnabled();
    repaintCanvas();
}

// Middle and right buttons pan with any tool; the left button goes to the current tool. Nothing
// happens without usable depth.
void DepthEditorWindow::canvasMousePress(const QPoint& pos, Qt::MouseButton button) {
    if (!m_edited.usable()) return;
    if (button == Qt::MiddleButton || button == Qt::RightButton) {
        m_panDrag = true;
        m_lastPan = pos;
        return;
    }
    if (button != Qt::LeftButton) return;
    const lve::DPoint p = canvasToImage(pos);
    switch (m_tool) {
    case 7:
        gizmoPress(pos);
        break;
    case 4: {
        lve::Image mask(m_edited.width, m_edited.height, 0);
        lve::wandFill(m_edited, int(p.x + 0.5), int(p.y + 0.5), m_tolerance, mask);
        addAction(mask);
        break;
    }
    case 8:
        // The ruler takes two clicks: the first fixes the start, the second opens the profile.
        if (!m_shapeInProgress) {
            m_shapeInProgress = true;
            m_outline = {p};
            m_hover = p;
            m_hoverValid = true;
            repaintCanvas();
        } else {
            // Copied because cancelOutline() clears the outline it comes from.
            const lve::DPoint start = m_outline.front();
            cancelOutline();
            m_rulerShown = true;
            m_rulerStart = start;
            m_rulerEnd = p;
            // The measured line has to be on screen before openRuler() runs, so it is painted at
            // once rather than queued.
            m_canvas->repaint();
            openRuler(start, p);
            m_rulerShown = false;
            repaintCanvas();
        }
        break;
    case 3:
        if (!m_shapeInProgress) {
            m_shapeInProgress = true;
            m_outline.clear();
            m_outline.push_back(p);
        } else {
            // The distance to the first corner is measured in canvas pixels, so a click within 8
            // pixels closes the polygon at any zoom. That click is not added as a corner.
            const double dx = (p.x - m_outline.front().x) * m_displayScale;
            const double dy = (p.y - m_outline.front().y) * m_displayScale;
            if (m_outline.size() >= 3 && dx * dx + dy * dy <= 64) {
                commitShape();
                return;
            }
            m_outline.push_back(p);
        }
        m_hover = p;
        m_hoverValid = true;
        repaintCanvas();
        break;
    case 5:
    case 6:
        beginStroke(p);
        break;
    default: // lasso, rectangle, ellipse
        m_shapeInProgress = true;
        m_pressPoint = p;
        m_outline.clear();
        m_outline.push_back(p);
        // Rectangle and ellipse always hold two points, the press and the pointer, and moves
        // replace the second; a lasso starts with one and grows.
        if (m_tool != 0) m_outline.push_back(p);
        repaintCanvas();
        break;
    }
}

// A pan takes precedence over the tool, so a shape or stroke in progress does not follow the mouse
// while panning.
void DepthEditorWindow::canvasMouseMove(const QPoint& pos) {
    if (m_panDrag) {
        // Mouse steps are added without limits here; canvasPaint() clamps the result.
        m_panX += pos.x() - m_lastPan.x();
        m_panY += pos.y() - m_lastPan.y();
        m_lastPan = pos;
        repaintCanvas();
        return;
    }
    const lve::DPoint p = canvasToImage(pos);
    switch (m_tool) {
    case 3:
    case 8:
        if (m_shapeInProgress) {
            m_hover = p;
            m_hoverValid = true;
            repaintCanvas();
        }
        break;
    case 5:
    case 6:
        // The hover point is updated even with no button held, so that the brush ring follows the
        // pointer.
        m_hover = p;
        m_hoverValid = true;
        if (m_strokeActive)
            strokeTo(p);
        else
            repaintCanvas();
        break;
    case 7:
        if (m_dragPart != 0) gizmoMove(pos);
        break;
    default:
        if (!m_shapeInProgress) break;
        if (m_tool == 1 || m_tool == 2) {
            if (m_outline.size() >= 2) m_outline[1] = p;
        } else if (m_tool == 0) {
            m_outline.push_back(p);
        }
        repaintCanvas();
        break;
    }
}

// Finishes the gesture the press began. Polygon, wand and ruler do nothing here, since they work
// by clicks.
void DepthEditorWindow::canvasMouseRelease(const QPoint& pos, Qt::MouseButton button) {
    if (button == Qt::MiddleButton || button == Qt::RightButton) {
        m_panDrag = false;
        return;
    }
    if (m_tool == 7 && m_dragPart != 0) {
        gizmoRelease();
        return;
    }
    if (m_tool == 5 || m_tool == 6) {
        if (button == Qt::LeftButton) endStroke();
        return;
    }
    if (button != Qt::LeftButton || m_tool > 2 || !m_shapeInProgress) return;
    const lve::DPoint p = canvasToImage(pos);
    if (m_tool == 1) {
        // The two opposite corners become four in order around the rectangle: press (10, 20) and
        // release (50, 40) give (10, 20), (50, 20), (50, 40), (10, 40).
        m_outline = {m_pressPoint, {p.x, m_pressPoint.y}, p, {m_pressPoint.x, p.y}};
    } else if (m_tool == 2) {
        // An ellipse stays as two opposite corners of its bounding box; the resize makes sure the
        // second one exists before it is set.
        m_outline.resize(2, m_pressPoint);
        m_outline[1] = p;
    } else {
        m_outline.push_back(p);
    }
    commitShape();
}

void DepthEditorWindow::canvasMouseDoubleClick(const QPoint&) {
    // A double click closes the polygon without returning to its first corner, provided it has at
    // least three.
    if (m_tool == 3 && m_shapeInProgress && m_outline.size() >= 3) commitShape();
}

// Turns the outline into a new region; with fewer than two points it is just discarded. The mask
// must be drawn before cancelOutline() empties the outline.
void DepthEditorWindow::commitShape() {
    if (m_base.usable() && m_outline.size() >= 2) {
        lve::Image mask(m_edited.width, m_edited.height, 0);
        // The flag distinguishes the two corner points of an ellipse from the vertices of a
        // polygon.
        lve::rasterizeShape(m_outline, m_tool == 2, mask);
        addAction(mask);
    }
    cancelOutline();
    rebuildBitmap();
    refreshStatus();
    repaintCanvas();
}

// Adds a region that covers the whole image at full strength, dropping any unfinished outline
// first.
void DepthEditorWindow::onSelectAll() {
    if (!m_base.usable() || !m_edited.usable()) return;
    cancelOutline();
    lve::Image mask(m_edited.width, m_edited.height, 0);
    std::fill(mask.data.begin(), mask.data.end(), 1.0f);
    addAction(mask);
    rebuildBitmap();
    refreshStatus();
    repaintCanvas();
}

// Samples the edited depth, not the base, between the two points. If no profile can be made, no
// dialog opens.
void DepthEditorWindow::openRuler(const lve::DPoint& start, const lve::DPoint& end) {
    std::vector<float> samples;
    double length = 0;
    if (!lve::rulerProfile(m_edited, start, end, samples, length)) return;
    showRuler(this, samples, length);
}
