// The depth editor's brushes and transform gizmo: strokes stamped into a buffer and applied to the
// region's coverage on release, the stroke preview and brush outline, and moving, rotating and resizing
// the current region's coverage with the recompute deferred to the release. Each gesture is one
// "transform region" step.
#include "depthedit/DepthEditorWindow.h"

#include "depthedit/DepthCanvas.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

// Strokes run beginStroke(), strokeTo(), endStroke(), with stampAt() gathering the stroke in
// m_strokeBuffer so the region's coverage stays untouched until the release. A gizmo drag runs
// gizmoPress(), gizmoMove(), gizmoRelease(), and every move resamples the coverage saved at the
// press, so errors do not build up from move to move. Both gestures change the coverage of the
// action at m_current, save its old coverage first and hand that to pushCoverStep() at the end.
// Canvas painting calls paintBrush() and drawGizmo() in between, so they read state that the
// gesture methods leave consistent.
void DepthEditorWindow::beginStroke(const lve::DPoint& p) {
    if (!m_base.usable()) return;
    const int n = int(m_actions.size());
    // Successive strokes extend the same region as long as it is still the current one; otherwise
    // a new action with empty coverage is added. onToolClicked() sets m_brushSession to -1, so
    // picking a tool also starts a new region.
    if (!(m_brushSession >= 0 && m_brushSession == m_current && m_brushSession < n)) {
        addAction(lve::Image(m_edited.width, m_edited.height, 0));
        if (m_tool == 6) {
            lve::DepthAction& r = m_actions[size_t(m_current)];
            r.option = 0;
            r.feather = 0;
            r.grow = 0;
            r.effect = int(lve::DepthEffect::Flatten);
            r.p1 = m_level;
            touch(m_current);
            selectAction(m_current);
        }
        m_brushSession = m_current;
    }
    // This copy is taken before any change and becomes the undo state that endStroke() passes on.
    m_strokeStartCoverage = m_actions[size_t(m_current)].coverage;
    m_strokeBuffer = lve::Image(m_edited.width, m_edited.height, 0);
    // A right edge below the left edge marks the box as empty; stampAt() and paintBrush() both
    // test for that.
    m_dirty = {0, 0, -1, -1};
    // The preview holds what the stroke would paint, kept up to date stamp by stamp at about the size the
    // picture is shown at, so that a repaint scales only a screen's worth of it.
    m_previewScale = std::min(1.0, m_displayScale > 0 ? m_displayScale : 1.0);
    // Rounding up with a minimum of 1 keeps every picture pixel covered and the image non-null:
    // 4001 pixels at scale 0.25 give 1000.25, so 1001 preview pixels.
    m_strokePreview = QImage(std::max(1, int(std::ceil(m_edited.width * m_previewScale))),
                             std::max(1, int(std::ceil(m_edited.height * m_previewScale))),
                             QImage::Format_ARGB32_Premultiplied);
    m_strokePreview.fill(Qt::transparent);
    m_strokeActive = true;
    m_strokeStamps = 0;
    m_lastStroke = p;
    // Stamping at the press makes a click without movement leave a dot.
    stampAt(p);
    repaintCanvas();
}

// Fills the gap between two mouse positions with evenly spaced stamps, so a fast move still paints
// a continuous line. With a diameter of 40 the spacing is 6, and a move of 20 pixels stamps at 6,
// 12 and 18, then at the end point.
void DepthEditorWindow::strokeTo(const lve::DPoint& q) {
    const double dx = q.x - m_lastStroke.x, dy = q.y - m_lastStroke.y;
    const double d = std::hypot(dx, dy);
    const double spacing = std::max(1.0, 0.15 * m_brushDiameter);
    // The strict comparison leaves out a stamp that would fall exactly on q, because q gets its
    // own stamp after the loop.
    for (int k = 1; d > k * spacing; ++k) {
        const double t = k * spacing / d;
        stampAt({m_lastStroke.x + dx * t, m_lastStroke.y + dy * t});
    }
    stampAt(q);
    m_lastStroke = q;
    repaintCanvas();
}

// Merges one round brush print into the stroke buffer, in image coordinates, and refreshes the
// preview under it. Opacity is left out here; it is applied once for the whole stroke in
// endStroke().
void DepthEditorWindow::stampAt(const lve::DPoint& m) {
    if (!m_strokeBuffer.usable()) return;
    ++m_strokeStamps;
    const int w = m_strokeBuffer.width, h = m_strokeBuffer.height;
    const double R = std::max(0.5, m_brushDiameter * 0.5);
    // Clamping happens on the double, before the conversion, so a position far outside the image
    // cannot overflow the int. A stamp wholly outside collapses onto the border pixels, where the
    // distance test below rejects it.
    const auto clampTo = [](double v, int hi) { return int(std::clamp(v, 0.0, double(hi))); };
    const int left = clampTo(std::floor(m.x - R), w - 1), right = clampTo(std::ceil(m.x + R), w - 1);
    const int top = clampTo(std::floor(m.y - R), h - 1), bottom = clampTo(std::ceil(m.y + R), h - 1);
    if (m_dirty[2] < m_dirty[0]) {
        m_dirty = {left, top, right, bottom};
    } else {
        m_dirty = {std::min(m_dirty[0], left), std::min(m_dirty[1], top), std::max(m_dirty[2], right),
                   std::max(m_dirty[3], bottom)};
    }
    // F is the radius of the solid core. Softness 0 makes it equal to R, a hard disc; softness 1
    // shrinks it to 0, so the falloff starts at the centre.
    const double F = (1 - m_brushSoftness) * R;
    float* buf = m_strokeBuffer.plane(0);
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) {
            // Distances are measured from pixel centres, hence the half pixel added to each
            // coordinate.
            const double t = std::hypot(x + 0.5 - m.x, y + 0.5 - m.y);
            if (t > R) continue;
            double v = 1;
            // F < R also protects the division below when the brush is hard. The falloff is a
            // smooth step from 1 at F to 0 at R: with R 20 and softness 0.5, F is 10, and a pixel
            // at distance 15 has u = 0.5 and gets 0.5.
            if (F < R && t > F) {
                const double u = (t - F) / (R - F);
                v = 1 - (3 - 2 * u) * u * u;
            }
            float& b = buf[size_t(y) * size_t(w) + size_t(x)];
            // Taking the maximum rather than adding keeps overlapping stamps of one stroke from
            // growing denser where they overlap.
            b = std::max(b, float(v));
        }
    }
    updatePreview(left, top, right, bottom);
}

// Redraws the preview pixels under an inclusive box of image pixels. Each pixel is computed afresh
// from the stroke buffer instead of blended over its old value, so refreshing the same area
// repeatedly does no harm.
void DepthEditorWindow::updatePreview(int left, int top, int right, int bottom) {
    if (m_strokePreview.isNull()) return;
    const double f = m_previewScale;
    const int w = m_strokeBuffer.width, h = m_strokeBuffer.height;
    const int pw = m_strokePreview.width(), ph = m_strokePreview.height();
    // The box's right edge is inclusive, so its far side lies at right + 1. At scale 0.5, columns
    // 10 to 13 map to preview columns 5 to 7.
    const int pl = std::clamp(int(left * f), 0, pw - 1), pr = std::clamp(int((right + 1) * f), 0, pw - 1);
    const int pt = std::clamp(int(top * f), 0, ph - 1), pb = std::clamp(int((bottom + 1) * f), 0, ph - 1);
    const float* buf = m_strokeBuffer.plane(0);
    const bool depthBrush = m_tool == 6;
    const int grey = int(255 * m_level + 0.5);
    for (int py = pt; py <= pb; ++py) {
        // The centre of the preview pixel picks the nearest buffer row; the min guards the last
        // row against rounding past the image.
        const int sy = std::min(h - 1, int((py + 0.5) / f));
        QRgb* out = reinterpret_cast<QRgb*>(m_strokePreview.scanLine(py));
        for (int px = pl; px <= pr; ++px) {
            const int sx = std::min(w - 1, int((px + 0.5) / f));
            const double c = buf[size_t(sy) * size_t(w) + size_t(sx)] * m_brushOpacity;
            if (c <= 0) {
                out[px] = 0;
            } else if (depthBrush) {
                // The image format is premultiplied, so the colour is scaled by the same factor as
                // the alpha. Level 0.5 gives grey 128; at c = 0.5 that stores 64 with alpha 128.
                const int g = int(grey * c + 0.5);
                out[px] = qRgba(g, g, g, int(255 * c + 0.5));
            } else {
                // The tint reaches only half alpha, so the picture stays visible beneath it: c = 1
                // stores alpha 128, green 110 and blue 128.
                const int a = int(0.5 * 255 * c + 0.5);
                out[px] = qRgba(0, int(0.86 * a), a, a);
            }
        }
    }
}

// Merges the finished stroke into the region and records the undo step. Calling it without an
// active stroke does nothing.
void DepthEditorWindow::endStroke() {
    if (!m_strokeActive) return;
    m_strokeActive = false;
    if (m_current < 0 || m_current >= int(m_actions.size()) || !m_strokeBuffer.usable()) return;
    lve::Image& cov = m_actions[size_t(m_current)].coverage;
    if (cov.usable() && cov.width == m_strokeBuffer.width && cov.height == m_strokeBuffer.height) {
        const float* b = m_strokeBuffer.plane(0);
        float* c = cov.plane(0);
        const float opacity = float(m_brushOpacity);
        // Each pixel moves towards 1 by a share of what is left, so values within 0 to 1 stay
        // there. Coverage 0.5 under a full stamp at opacity 0.8 becomes 0.5 + 0.8 * 0.5 = 0.9, and
        // the same stroke again gives 0.98.
        for (size_t i = 0, n = cov.planeSize(); i < n; ++i)
            if (b[i] > 0) c[i] = c[i] + opacity * b[i] * (1 - c[i]);
    }
    touch(m_current);
    pushCoverStep(m_current, std::move(m_strokeStartCoverage));
    m_strokeBuffer = lve::Image();
    m_strokeStartCoverage = lve::Image();
    m_strokePreview = QImage();
    m_dirty = {0, 0, -1, -1};
    // The picture is painted from m_edited and m_regionMask, so the depth and the mask have to be
    // brought up to date before rebuildBitmap().
    recompute();
    deriveRegionMask(m_current, m_regionMask);
    rebuildBitmap();
    refreshStatus();
    repaintCanvas();
}

// Draws the running stroke and the brush ring over the picture; canvasPaint() calls it after
// setting the display scale and offsets it relies on.
void DepthEditorWindow::paintBrush(QPainter& painter) const {
    const double s = m_displayScale;
    if (m_strokeActive && m_dirty[2] >= m_dirty[0] && !m_strokePreview.isNull()) {
        // The dirty box in preview pixels, drawn where those pixels lie on the picture.
        const double f = m_previewScale;
        const QRect box = QRect(QPoint(int(m_dirty[0] * f), int(m_dirty[1] * f)),
                                QPoint(int((m_dirty[2] + 1) * f), int((m_dirty[3] + 1) * f)))
                              .intersected(m_strokePreview.rect());
        // k is the number of canvas pixels per preview pixel. The preview scale is fixed when the
        // stroke begins, so dividing by it keeps the preview in place even if the zoom has changed
        // since. At display scale 3 the preview scale is 1 and k is 3.
        const double k = s / f;
        const QRectF target(box.left() * k + m_offX, box.top() * k + m_offY, box.width() * k,
                            box.height() * k);
        painter.drawImage(target, m_strokePreview, box);
    }
    if ((m_tool == 5 || m_tool == 6) && m_hoverValid) {
        const QPoint c = imageToCanvas(m_hover);
        // The same lower limit of 0.5 as in stampAt() makes the ring match the area a stamp
        // reaches.
        const double r = std::max(0.5, m_brushDiameter * 0.5) * s;
        const QColor colour = m_tool == 5 ? QColor(245, 192, 32) : QColor(216, 216, 216);
        const int n = int(r + 0.5);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(colour, 1));
        painter.drawEllipse(QRect(c.x() - n, c.y() - n, 2 * n, 2 * n));
        // The dotted inner ring marks the solid core where the falloff begins. It is left out when
        // it would shrink to a point or merge with the outer ring.
        const double r2 = (1 - m_brushSoftness) * r;
        if (r2 > 1 && r2 < r - 1) {
            QColor soft = colour;
            soft.setAlpha(110);
            painter.setPen(QPen(soft, 1, Qt::DotLine));
            const int n2 = int(r2 + 0.5);
            painter.drawEllipse(QRect(c.x() - n2, c.y() - n2, 2 * n2, 2 * n2));
        }
    }
}

// Finds the inclusive bounds of the mask pixels above a small threshold. On false the output
// arguments keep their old values.
bool DepthEditorWindow::selectionBBox(int& left, int& top, int& right, int& bottom) const {
    if (!m_regionMask.usable()) return false;
    const int w = m_regionMask.width, h = m_regionMask.height;
    const float* m = m_regionMask.plane(0);
    // The starting bounds are inverted, so the first pixel found sets all four, and r still being
    // -1 means that none was found.
    int l = w, t = h, r = -1, b = -1;
    for (int y = 0; y < h; ++y) {
        const float* row = m + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x)
            if (row[x] > 0.001f) {
                l = std::min(l, x);
                r = std::max(r, x);
                t = std::min(t, y);
                b = std::max(b, y);
            }
    }
    if (r < 0) return false;
    left = l;
    top = t;
    right = r;
    bottom = b;
    return true;
}

// Fits the gizmo to the current region mask and resets the transform to identity. canvasPaint()
// calls this while no drag is running.
void DepthEditorWindow::recomputeGizmoFromSelection() {
    int l = 0, t = 0, r = 0, b = 0;
    m_gizmoValid = selectionBBox(l, t, r, b);
    if (!m_gizmoValid) return;
    // The bounds are inclusive, so the box ends at r + 1: columns 10 to 19 give centre 15 and half
    // width 5.
    m_gizmoCentre = {(l + r + 1) / 2.0, (t + b + 1) / 2.0};
    // The minimum of 1 gives a one-pixel region a usable frame and keeps gizmoMove() from dividing
    // by a tiny half size.
    m_halfW = std::max(1.0, (r - l + 1) / 2.0);
    m_halfH = std::max(1.0, (b - t + 1) / 2.0);
    m_shift = {0, 0};
    m_angle = 0;
    m_scaleX = m_scaleY = 1;
}

// Returns the part under a canvas position: 0 nothing, 1 the inside (move), 2 the rotation handle,
// 3 to 6 the corners, 7 and 8 the left and right sides, 9 and 10 the top and bottom. The box is
// tested unrotated, which fits a press, since m_angle is reset between drags.
int DepthEditorWindow::hitTestGizmo(const QPoint& pos) const {
    if (!m_gizmoValid) return 0;
    const double cx = m_gizmoCentre.x + m_shift.x, cy = m_gizmoCentre.y + m_shift.y;
    const double a = m_halfW * m_scaleX, b = m_halfH * m_scaleY;
    const QPoint p1 = imageToCanvas({cx - a, cy - b}), p2 = imageToCanvas({cx + a, cy + b});
    const int L = std::min(p1.x(), p2.x()), Rt = std::max(p1.x(), p2.x());
    const int T = std::min(p1.y(), p2.y()), B = std::max(p1.y(), p2.y());
    const int Mx = (L + Rt) / 2, My = (T + B) / 2;
    const int x = pos.x(), y = pos.y();
    // The reach is in canvas pixels, so handles are equally easy to grab at any zoom.
    const auto near = [](int u, int v) { return std::abs(u - v) <= 7; };
    if (near(x, Mx) && near(y, T - 22)) return 2;
    if (near(x, L)) {
        if (near(y, T)) return 3;
        if (near(y, B)) return 5;
        if (near(x, Mx)) {
            if (near(y, T)) return 9;
            if (near(y, B)) return 10;
        }
        if (near(y, My)) return 7;
    } else if (near(x, Rt)) {
        if (near(y, T)) return 4;
        if (near(y, B)) return 6;
        if (near(y, My)) return 8;
    } else if (near(x, Mx)) {
        if (near(y, T)) return 9;
        if (near(y, B)) return 10;
    }
    return L <= x && x <= Rt && T <= y && y <= B ? 1 : 0;
}

void DepthEditorWindow::drawGizmo(QPainter& painter) const {
    const double cx = m_gizmoCentre.x + m_shift.x, cy = m_gizmoCentre.y + m_shift.y;
    const double a = m_halfW * m_scaleX, b = m_halfH * m_scaleY;
    const double cs = std::cos(m_angle), sn = std::sin(m_angle);
    // Takes an offset from the gizmo's centre, rotates it by m_angle and maps it to the canvas.
    const auto at = [&](double dx, double dy) {
        return imageToCanvas({cx + dx * cs - dy * sn, cy + dx * sn + dy * cs});
    };
    const QColor colour(48, 224, 255);
    painter.setPen(QPen(colour, 1));
    painter.setBrush(Qt::NoBrush);
    const QPoint corners[4] = {at(-a, -b), at(a, -b), at(a, b), at(-a, b)};
    for (int i = 0; i < 4; ++i) painter.drawLine(corners[i], corners[(i + 1) % 4]);
    // Converts 22 canvas pixels into image units, so the handle sits where hitTestGizmo() looks
    // for it: at scale 0.5 the reach is 44 image pixels. The fixed value avoids dividing by a
    // scale near zero.
    const double reach = m_displayScale <= 0.001 ? 22000.0 : 22.0 / m_displayScale;
    const QPoint handle = at(0, -(b + reach));
    painter.drawLine(at(0, -b), handle);
    painter.setBrush(colour);
    painter.drawEllipse(
        QRect(QPoint(handle.x() - 4, handle.y() - 4), QPoint(handle.x() + 3, handle.y() + 3)));
    for (const QPoint& q :
         {corners[0], corners[1], corners[2], corners[3], at(0, -b), at(0, b), at(-a, 0), at(a, 0)})
        painter.fillRect(QRect(QPoint(q.x() - 3, q.y() - 3), QPoint(q.x() + 2, q.y() + 2)), colour);
    painter.setBrush(Qt::NoBrush);
}

// Starts a drag if a part was hit. It leaves m_edited holding the depth without the current region
// until the release recomputes it.
void DepthEditorWindow::gizmoPress(const QPoint& pos) {
    if (m_current < 0 || m_current >= int(m_actions.size())) return;
    const int part = hitTestGizmo(pos);
    if (part == 0) return;
    m_dragStartCoverage = m_actions[size_t(m_current)].coverage;
    // A move touches only the boxes the region covers before and after it; until the first move the
    // coverage is the start's, and the region mask is whatever it held.
    m_dragStartBox = lve::nonzeroBox(m_dragStartCoverage);
    m_dragCoverBox = m_dragStartBox;
    m_dragMaskBox = lve::PixelBox{0, 0, m_regionMask.width - 1, m_regionMask.height - 1};
    m_shift = {0, 0};
    m_angle = 0;
    m_scaleX = m_scaleY = 1;
    std::vector<lve::DepthAction> others;
    others.reserve(m_actions.size());
    for (size_t i = 0; i < m_actions.size(); ++i)
        if (int(i) != m_current) others.push_back(m_actions[i]);
    // The other actions do not change during the drag, so their depth is computed once here, in
    // their original order, and not on each move.
    lve::recomputeDepth(m_base, others, m_source, m_depthWithoutRegion);
    m_edited = m_depthWithoutRegion;
    // A nonzero part also stops canvasPaint() from refitting the gizmo to the mask, which would
    // wipe the running transform.
    m_dragPart = part;
    m_dragPress = canvasToImage(pos);
    m_dragStartAngle = std::atan2(m_dragPress.y - m_gizmoCentre.y, m_dragPress.x - m_gizmoCentre.x);
    rebuildBitmap();
    repaintCanvas();
}

// Sets the transform from the pointer's position relative to the press and the gizmo's centre, not
// from the previous move, so skipped mouse events do not matter.
void DepthEditorWindow::gizmoMove(const QPoint& pos) {
    const lve::DPoint p = canvasToImage(pos);
    // Resizing is symmetric about the centre. The absolute value prevents mirroring, and the floor
    // of 0.05 prevents collapse: with a half width of 50, a pointer 75 from the centre gives 1.5,
    // and one at the centre gives 0.05.
    const double sx = std::max(0.05, std::abs(p.x - m_gizmoCentre.x) / m_halfW);
    const double sy = std::max(0.05, std::abs(p.y - m_gizmoCentre.y) / m_halfH);
    switch (m_dragPart) {
    case 1:
        m_shift = {p.x - m_dragPress.x, p.y - m_dragPress.y};
        break;
    case 2:
        m_angle = std::atan2(p.y - m_gizmoCentre.y, p.x - m_gizmoCentre.x) - m_dragStartAngle;
        break;
    case 3:
    case 4:
    case 5:
    case 6:
        m_scaleX = sx;
        m_scaleY = sy;
        break;
    case 7:
    case 8:
        m_scaleX = sx;
        break;
    case 9:
    case 10:
        m_scaleY = sy;
        break;
    default:
        return;
    }
    const lve::PixelBox changed = applyTransformToMask(true);
    // Mid-drag the picture shows the depth without the region, so only the tint where the region mask
    // changed needs repainting.
    if (m_overlayShown) rebuildBitmapIn(changed);
    repaintCanvas();
}

namespace {

// Zeroes the part of an inclusive box that lies inside the image; an empty box or an image without
// full storage is left alone.
void clearBox(lve::Image& img, const lve::PixelBox& box) {
    const int x0 = std::max(box.x0, 0), x1 = std::min(box.x1, img.width - 1);
    const int y0 = std::max(box.y0, 0), y1 = std::min(box.y1, img.height - 1);
    if (x1 < x0 || img.data.size() < img.planeSize()) return;
    for (int y = y0; y <= y1; ++y) {
        float* row = img.plane(0) + size_t(y) * size_t(img.width);
        std::fill(row + x0, row + x1 + 1, 0.0f);
    }
}

// Returns the smallest box holding both. Empty boxes are handled first because their corner values
// would otherwise stretch the result.
lve::PixelBox unite(const lve::PixelBox& a, const lve::PixelBox& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

} // namespace

// Resamples the saved coverage under the current transform and returns the box where the region
// mask may have changed, or an empty-default box when there is nothing to transform. Without
// preview it also recomputes the depth.
lve::PixelBox DepthEditorWindow::applyTransformToMask(bool preview) {
    if (!m_dragStartCoverage.usable() || m_current < 0 || m_current >= int(m_actions.size())) return {};
    // The region is 0 outside its box before and after the move: clear the old box, resample the new
    // one, and derive the mask over the boxes they reach (the same samples as the whole-image passes).
    lve::DepthAction& region = m_actions[size_t(m_current)];
    const int w = m_dragStartCoverage.width, h = m_dragStartCoverage.height;
    if (m_dragStartBox.empty()) {
        // Called without a press (a scripted transform): find the start's box, and take everything the
        // coverage and the mask may hold as stale.
        m_dragStartBox = lve::nonzeroBox(m_dragStartCoverage);
        m_dragCoverBox = lve::PixelBox{0, 0, w - 1, h - 1};
        m_dragMaskBox = lve::PixelBox{0, 0, w - 1, h - 1};
    }
    if (region.coverage.width != w || region.coverage.height != h ||
        region.coverage.data.size() < region.coverage.planeSize()) {
        region.coverage = lve::Image(w, h, 0);
        m_dragCoverBox = {};
    }
    const lve::PixelBox box =
        lve::transformedBox(m_dragStartBox, w, h, m_gizmoCentre, m_angle, m_scaleX, m_scaleY, m_shift);
    // The old box must be cleared before resampling; the two boxes usually overlap, and clearing
    // afterwards would erase part of the new result.
    clearBox(region.coverage, m_dragCoverBox);
    lve::transformMaskInBox(m_dragStartCoverage, m_gizmoCentre, m_angle, m_scaleX, m_scaleY, m_shift, box,
                            region.coverage);
    m_dragCoverBox = box;
    touch(m_current);
    // What the mask held before counts as changed too, so the tint is removed where the region has
    // left. A mask of another size makes the whole image count.
    lve::PixelBox changed = m_dragMaskBox;
    if (m_regionMask.width == w && m_regionMask.height == h)
        clearBox(m_regionMask, m_dragMaskBox);
    else
        changed = lve::PixelBox{0, 0, w - 1, h - 1};
    m_dragMaskBox = lve::deriveMaskInBox(region, box, m_regionMask);
    if (!preview) recompute();
    return unite(changed, m_dragMaskBox);
}

// Puts the region back into the depth with one full recompute, which has to come before the
// picture is rebuilt because m_edited has held the depth without it since the press.
void DepthEditorWindow::gizmoRelease() {
    recompute();
    m_depthWithoutRegion = lve::Image();
    endGizmoDrag();
    rebuildBitmap();
    refreshStatus();
    repaintCanvas();
}

void DepthEditorWindow::endGizmoDrag() {
    m_dragPart = 0;
    // Exact comparison works because gizmoPress() sets these very values; a click without a drag
    // therefore records no undo step.
    const bool identity = m_angle == 0 && m_scaleX == 1 && m_scaleY == 1 && m_shift.x == 0 && m_shift.y == 0;
    if (!identity) pushCoverStep(m_current, std::move(m_dragStartCoverage));
    m_dragStartCoverage = lve::Image();
    // An empty start box tells applyTransformToMask() that no press has prepared the boxes.
    m_dragStartBox = {};
}
