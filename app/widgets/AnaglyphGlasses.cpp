/*
 * Draws the glasses as vector shapes laid out in a fixed design space and scaled to the widget.
 * setState stores the mode and gains and asks for a repaint; paintEvent then takes the lens
 * colours from bandColour, which runs the combiner with those stored values. Right-hand shapes
 * reuse the left-hand points, mirrored by Mapper. The painting order matters: temples, lens
 * colours, frame with lens holes, highlights.
 */
#include "widgets/AnaglyphGlasses.h"

#include "lv_engine.h"
#include "lv_stereo.h"

#include <QPainter>
#include <QtGlobal>

#include <algorithm>

namespace {

const QColor kEdge(0x5f, 0x5f, 0x68);
const QColor kTempleFill(0x26, 0x26, 0x2b);
const QColor kFrameFill(0x14, 0x14, 0x17);
constexpr double kDesignW = 320.0;
constexpr double kDesignH = 158.0;

// Maps a design point to the widget, mirrored for the right-hand shapes.
struct Mapper {
    bool left;
    QPointF scale;
    // At a width of 150 the x scale is 150 / 320 = 0.469, so design x 30 lands at 14.1 on the left
    // and, as 320 - 30 = 290, at 135.9 on the right.
    QPointF operator()(double x, double y) const {
        return QPointF((left ? x : kDesignW - x) * scale.x(), y * scale.y());
    }
};

// Builds a path from a start point and cubic segments given as (c1, c2, end) triples.
QPainterPath cubicPath(const Mapper& m, const double* pts, int segments, bool close) {
    // pts must hold 2 + 6 * segments numbers, since nothing here checks its length: 38 for the six
    // segments of a lens, 44 for the seven of a rim.
    QPainterPath path(m(pts[0], pts[1]));
    for (int i = 0; i < segments; ++i) {
        const double* p = pts + 2 + i * 6;
        path.cubicTo(m(p[0], p[1]), m(p[2], p[3]), m(p[4], p[5]));
    }
    if (close) path.closeSubpath();
    return path;
}

// Relative comparison to about one part in 10^12: 1.0 and 1.0 + 1e-13 count as equal. Zero equals
// only zero, because the smaller magnitude then makes the tolerance 0.
bool fuzzyEqual(double a, double b) {
    return std::abs(a - b) * 1000000000000.0 <= std::min(std::abs(a), std::abs(b));
}

} // namespace

AnaglyphGlasses::AnaglyphGlasses(QWidget* parent) : QWidget(parent) {
    // 150 x 74 nearly keeps the 320 x 158 proportions (scales 0.469 and 0.468), so the picture is
    // not visibly stretched.
    setMinimumSize(150, 74);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

AnaglyphGlasses::~AnaglyphGlasses() = default;

QSize AnaglyphGlasses::sizeHint() const {
    return QSize(150, 74);
}

void AnaglyphGlasses::setState(int mode, double gainR, double gainG, double gainB) {
    if (mode == m_mode && fuzzyEqual(gainR, m_gainR) && fuzzyEqual(gainG, m_gainG) &&
        fuzzyEqual(gainB, m_gainB))
        return;
    m_mode = mode;
    m_gainR = gainR;
    m_gainG = gainG;
    m_gainB = gainB;
    // Counts requests, not paints: Qt may merge several update() calls into one paintEvent.
    ++m_stateRepaints;
    update();
}

QPainterPath AnaglyphGlasses::templePath(bool left, QPointF scale) {
    const Mapper m{left, scale};
    QPainterPath path(m(17, 28));
    path.lineTo(m(0, 16));
    path.lineTo(m(0, 34));
    path.lineTo(m(19, 42));
    path.closeSubpath();
    return path;
}

QPainterPath AnaglyphGlasses::lensPath(bool left, QPointF scale) {
    static const double pts[] = {30, 32,  60, 27,  110, 29,  138, 36,  144, 38,  146, 42, 146,
                                 48, 146, 66, 144, 84,  140, 96,  134, 110, 116, 116, 96, 116,
                                 72, 116, 50, 110, 42,  96,  36,  80,  31,  52,  30,  32};
    return cubicPath(Mapper{left, scale}, pts, 6, true);
}

QPainterPath AnaglyphGlasses::rimPath(bool left, QPointF scale) {
    static const double pts[] = {20, 14,  54, 11,  108, 15,  142, 23,  150, 25, 153, 30, 153, 37, 153,
                                 64, 150, 88, 145, 100, 140, 116, 118, 126, 96, 126, 70, 126, 44, 117,
                                 34, 100, 26, 82,  17,  38,  16,  22,  15,  16, 16,  14, 20,  14};
    return cubicPath(Mapper{left, scale}, pts, 7, true);
}

QColor AnaglyphGlasses::bandColour(bool left, int band) const {
    // Bands step down in brightness from the top: 1.0, 0.75, 0.5, 0.25.
    const float v = float(4 - band) / 4.0f;
    lve::Image grey(1, 1, 1);
    lve::Image black(1, 1, 1);
    std::fill(grey.data.begin(), grey.data.end(), v);
    std::fill(black.data.begin(), black.data.end(), 0.0f);
    lve::Image out;
    // The eye being asked about gets the grey pixel and the other gets black, so the result is
    // this eye's share of the anaglyph alone.
    lve::makeAnaglyph(left ? grey : black, left ? black : grey, out, m_mode, m_gainR, m_gainG, m_gainB);
    int rgb[3] = {0, 0, 0};
    if (out.usable()) {
        for (int c = 0; c < 3; ++c) {
            // The data is stored plane by plane. An output with fewer than three channels repeats
            // its last plane, so a single channel gives a grey; an unusable output leaves black.
            const int plane = std::min(c, out.channels - 1);
            const double x = std::clamp(double(out.data[size_t(plane) * out.planeSize()]), 0.0, 1.0);
            // Rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128.
            rgb[c] = int(x * 255.0 + 0.5);
        }
    }
    return QColor(rgb[0], rgb[1], rgb[2]);
}

void AnaglyphGlasses::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (!isEnabled()) p.setOpacity(0.35);
    const QPointF scale(width() / kDesignW, height() / kDesignH);
    const Mapper left{true, scale};
    const Mapper right{false, scale};

    // The lower bound keeps the edge visible on a small widget: at width 150, 0.7 * 0.469 = 0.33
    // is raised to 0.8.
    const QPen edgePen(kEdge, std::max(0.7 * scale.x(), 0.8));
    p.setPen(edgePen);
    p.setBrush(kTempleFill);
    p.drawPath(templePath(true, scale));
    p.drawPath(templePath(false, scale));

    for (bool isLeft : {true, false}) {
        const QPainterPath lens = lensPath(isLeft, scale);
        const QRectF r = lens.boundingRect();
        p.save();
        // The bands are plain rectangles over the lens's bounding box; the clip gives them the
        // lens outline, and restore() removes it before the frame is drawn.
        p.setClipPath(lens, Qt::ReplaceClip);
        p.setPen(Qt::NoPen);
        // Each band reaches one pixel too far down, so that no gap shows at a fractional boundary.
        // The next band paints over the excess, which is why they run from top to bottom.
        for (int k = 0; k < 4; ++k)
            p.fillRect(QRectF(r.x(), r.y() + k * r.height() / 4.0, r.width(), r.height() / 4.0 + 1.0),
                       bandColour(isLeft, k));
        p.restore();
    }

    QPainterPath frame = rimPath(true, scale).united(rimPath(false, scale));
    // The bridge spans x 148 to 172, across the centre line at 160, so the unmirrored mapper
    // serves both halves. It overlaps the rims, which reach 153 and 167, and the union becomes one
    // outline.
    QPainterPath bridge(left(148, 27));
    bridge.cubicTo(left(154, 24), left(166, 24), left(172, 27));
    bridge.lineTo(left(172, 52));
    bridge.cubicTo(left(167, 43), left(153, 43), left(148, 52));
    bridge.closeSubpath();
    frame = frame.united(bridge);
    QPainterPath lenses = lensPath(true, scale);
    lenses.addPath(lensPath(false, scale));
    // Cuts the lens openings out of the frame; without this the frame fill would cover the colours
    // painted above.
    frame = frame.subtracted(lenses);
    p.setPen(edgePen);
    p.setBrush(kFrameFill);
    p.drawPath(frame);
    p.setBrush(Qt::NoBrush);

    const auto stroke = [&p](const QPainterPath& path, int alpha, double w) {
        QPen pen(QColor(255, 255, 255, alpha), w);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.drawPath(path);
    };
    static const double top[] = {27, 19, 60, 16, 108, 19, 138, 27};
    static const double glint[] = {26, 20, 38, 17, 50, 16, 60, 16};
    static const double side[] = {21, 36, 24, 54, 27, 72, 31, 88};
    const double hw = std::max(1.6 * scale.x(), 1.0);
    stroke(cubicPath(left, top, 1, false), 76, hw);
    stroke(cubicPath(right, top, 1, false), 76, hw);
    stroke(cubicPath(left, glint, 1, false), 140, hw);
    const double sw = std::max(1.4 * scale.x(), 1.0);
    stroke(cubicPath(left, side, 1, false), 30, sw);
    stroke(cubicPath(right, side, 1, false), 30, sw);
}
