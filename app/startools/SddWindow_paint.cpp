// What the star distance chart draws: the relative-depth chart (star-depth
// bars, the depth map's curve, markers, count and depth or fitted-distance
// axis) or the real-distance chart (distance bars, markers placed through the
// fit, clickable labels for markers beyond the axis). Fixed dark colours.
#include "startools/SddWindow.h"

#include <QCheckBox>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

const QColor kWindowBack(28, 28, 46);
const QColor kPlotBack(34, 34, 58);
const QColor kTitle(200, 200, 224);
const QColor kMuted(153, 153, 176);
const QColor kNoStars(170, 170, 192);
const QColor kGrid(85, 85, 112);
// Shared by the structure marker and the depth map's curve and fill, which lower the alpha on
// their own copies.
const QColor kStructure(64, 224, 224);
const QColor kConvergence(255, 255, 255);
const QColor kObject(224, 176, 32);
const QColor kFitValue(138, 176, 154);
const QColor kFitCaption(106, 136, 120);

// Blends from blue (90, 170, 230) at bin 0, the farthest, to orange (240, 130, 80) at bin 63, the
// nearest.
QColor depthBar(int i) {
    const double t = i / 63.0;
    return QColor(int(90 + 150 * t), int(130 + 40 * (1 - t)), int(230 - 150 * t));
}

// Runs the other way, because bin 0 is the nearest here: orange (240, 150, 90) to blue (90, 170,
// 240). Near stars thus look warm in both charts.
QColor distanceBar(int i) {
    const double t = i / 63.0;
    return QColor(int(240 - 150 * t), int(150 + 20 * t), int(90 + 150 * t));
}

void markerLine(QPainter& p, int x, const QRect& plot, const QColor& colour, Qt::PenStyle style) {
    p.setPen(QPen(colour, 2, style, Qt::SquareCap));
    // Ends at top + height, the baseline the charts use; QRect::bottom() would be one pixel
    // higher.
    p.drawLine(x, plot.top(), x, plot.top() + plot.height());
}

// Scales so that the fullest bin fills the plot: 3 of 4 at a height of 200 gives 150. largest must
// be above 0, which the callers ensure. A very small share rounds to 0 and shows no bar, such as 1
// of 1000 at that height.
int barHeight(int count, int largest, int h) {
    return static_cast<int>(double(count) / largest * h + 0.5);
}

} // namespace

// Paints background and title, then hands over to one of the two charts. The plot rectangle and
// the mode are taken once and hold for the whole pass.
void SddWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRect plot = plotRect();
    const int L = plot.left(), T = plot.top(), W = plot.width();
    p.fillRect(rect(), kWindowBack);
    p.fillRect(plot, kPlotBack);
    const bool dist = distMode();
    // The depth chart has no off-chart labels. Targets left over from the distance chart would
    // still catch clicks in mousePressEvent.
    if (!dist) {
        m_offRects.clear();
        m_offDists.clear();
    }

    QString title;
    if (!dist)
        title = tr("%1 stars").arg(m_depthCount);
    else if (m_binnedDistances < m_positiveDistances)
        title = tr("%1 of %2 stars with real distances (0 to %3)")
                    .arg(m_binnedDistances)
                    .arg(m_positiveDistances)
                    .arg(fmtDist(m_axisMax));
    else
        title = tr("%1 stars with real distances (0 to %2, near -> far)")
                    .arg(m_binnedDistances)
                    .arg(fmtDist(m_axisMax));
    const QRect band(L, T - 18, W, 16);
    p.setPen(kTitle);
    p.drawText(band, Qt::AlignCenter, title);

    if (!dist) {
        p.setPen(kMuted);
        p.drawText(QRect(L, T - 18, 80, 16), Qt::AlignLeft | Qt::AlignVCenter, tr("near"));
        p.drawText(QRect(L + W - 80, T - 18, 80, 16), Qt::AlignRight | Qt::AlignVCenter, tr("far"));
        // Returns before any bars, axis or markers; barHeight would otherwise divide by a largest
        // bin of 0.
        if (m_depthCount == 0 || m_largestDepthBin == 0) {
            p.setPen(kNoStars);
            p.drawText(plot, Qt::AlignCenter,
                       tr("No stars to plot.\nMake sure Star separation (Stars tab) is enabled."));
            return;
        }
        paintDepthChart(p, plot);
    } else {
        paintDistanceChart(p, plot);
    }
}

// Draws five grid lines from the baseline up, labelled in the margin to the left of the plot.
// Labels are rounded to whole stars, so a largest count of 10 reads 0, 3, 5, 8, 10 although the
// lines are evenly spaced.
void SddWindow::paintCountAxis(QPainter& p, const QRect& plot, int largest) {
    const int L = plot.left(), W = plot.width(), H = plot.height(), B = plot.top() + H;
    for (int k = 0; k <= 4; ++k) {
        const int y = B - H * k / 4;
        p.setPen(QPen(kGrid, 1));
        p.drawLine(L, y, L + W, y);
        p.setPen(kMuted);
        p.drawText(QRect(0, y - 8, L - 7, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(static_cast<int>(largest * k / 4.0 + 0.5)));
    }
}

// Paints from back to front: bars, the depth map's curve, grid, marker lines, then their labels.
// Changing the order changes what covers what. The caller has made sure that the largest bin is
// above 0.
void SddWindow::paintDepthChart(QPainter& p, const QRect& plot) {
    const int L = plot.left(), T = plot.top(), W = plot.width(), H = plot.height(), B = T + H;
    // Bars: bin 63 (nearest) at the left.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 64; ++i) {
        const int count = m_depthBins[size_t(i)];
        if (count <= 0) continue;
        // Both edges come from the same integer formula, so neighbouring bins meet without gaps or
        // overlaps whatever the width. At W = 640 each bin has 10 pixels, and the bar takes 9 of
        // them after a one-pixel gap. The minimum of 1 keeps bars visible in a narrow plot.
        const int s = L + W * (63 - i) / 64;
        const int next = L + W * (64 - i) / 64;
        const int bw = std::max(1, next - s - 1);
        const int bh = barHeight(count, m_largestDepthBin, H);
        p.fillRect(QRect(s + 1, B - bh, bw, bh), depthBar(i));
    }
    // The depth map's own distribution, reversed so that near is at the left.
    const int n = static_cast<int>(m_depthHistogram.size());
    if (n > 1) {
        QPolygonF curve;
        for (int j = 1; j <= n; ++j) {
            // Each value sits in the middle of its share of the width: four values over 400 pixels
            // fall at 50, 150, 250 and 350. The histogram may have any length above 1 and need not
            // match the 64 star bins.
            const double x = L + W * (j - 0.5) / n;
            const double v = std::clamp(double(m_depthHistogram[size_t(n - j)]), 0.0, 1.0);
            curve << QPointF(x, B - v * H);
        }
        QPolygonF area;
        // Drops to the baseline under the first and last points, so the polygon closes as the area
        // beneath the curve.
        area << QPointF(curve.first().x(), B) << curve << QPointF(curve.last().x(), B);
        QColor fill = kStructure;
        fill.setAlpha(40);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawPolygon(area);
        QColor line = kStructure;
        line.setAlpha(210);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(line, 2, Qt::SolidLine));
        p.drawPolyline(curve);
        p.setPen(kStructure);
        p.drawText(QPointF(L + 6, T + 12), tr("depth map (relative)"));
    }
    paintCountAxis(p, plot, m_largestDepthBin);

    // Labels are collected in drawing order, and drawMarkerLabels gives earlier ones the upper
    // rows first. Later marker lines cover earlier ones where they coincide.
    std::vector<MarkerLabel> labels;
    if (m_structCheck->isChecked() && m_structure >= 0.0) {
        const int x = depthToX(m_structure);
        markerLine(p, x, plot, kStructure, Qt::SolidLine);
        labels.push_back({x, kStructure, tr("structure")});
    }
    if (m_convCheck->isChecked() && m_convergence >= 0.0) {
        const int x = depthToX(m_convergence);
        markerLine(p, x, plot, kConvergence, Qt::DotLine);
        labels.push_back({x, kConvergence, tr("convergence")});
    }
    // The object marker has no checkbox; a depth below 0 is what hides it.
    if (m_objectDepth >= 0.0) {
        const int x = depthToX(m_objectDepth);
        markerLine(p, x, plot, kObject, Qt::DashLine);
        labels.push_back({x, kObject, m_objectName.isEmpty() ? tr("object") : m_objectName});
    }
    drawMarkerLabels(p, plot, labels);

    // Ticks stand at depths 0, 0.25, 0.5, 0.75 and 1, going from right to left because depthToX
    // puts near at the left. The two end labels are aligned inwards so that they stay within the
    // plot.
    for (int k = 0; k <= 4; ++k) {
        const int x = depthToX(k / 4.0);
        QRect box;
        Qt::Alignment align;
        if (k == 0) {
            box = QRect(x - 88, B + 4, 88, 14);
            align = Qt::AlignRight;
        } else if (k == 4) {
            box = QRect(x, B + 4, 88, 14);
            align = Qt::AlignLeft;
        } else {
            box = QRect(x - 44, B + 4, 88, 14);
            align = Qt::AlignHCenter;
        }
        QString text;
        // With a fit, the same ticks show the distance fitted at their depth. These values are not
        // evenly spaced, since the fit is linear in the logarithm. A non-finite result leaves the
        // label blank.
        if (m_fitOk) {
            const double d = fittedDistance(k / 4.0);
            text = std::isfinite(d) ? fmtDist(d) : QString();
            p.setPen(kFitValue);
        } else {
            text = QString::number(k / 4.0, 'f', 2);
            p.setPen(kMuted);
        }
        p.drawText(box, align | Qt::AlignVCenter, text);
    }
    // Uses the extra bottom margin that plotRect() reserves when there is a fit in depth mode.
    if (m_fitOk) {
        p.setPen(kFitCaption);
        p.drawText(QRect(L, B + 18, W, 14), Qt::AlignCenter,
                   tr("approx. distance (fit from matched Real depth stars catalog)"));
    }
}

// Draws bars and axis first, then sorts the markers into those on the axis and those beyond it.
// The latter become clickable labels instead of lines.
void SddWindow::paintDistanceChart(QPainter& p, const QRect& plot) {
    const int L = plot.left(), T = plot.top(), W = plot.width(), H = plot.height(), B = T + H;
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 64; ++i) {
        const int count = m_distBins[size_t(i)];
        if (count <= 0) continue;
        // Bin 0 starts at the left edge here, because distance grows to the right, while the depth
        // chart reverses its bins.
        const int s = L + W * i / 64;
        const int next = L + W * (i + 1) / 64;
        const int bw = std::max(1, next - s - 1);
        const int bh = barHeight(count, std::max(1, m_largestDistBin), H);
        p.fillRect(QRect(s + 1, B - bh, bw, bh), distanceBar(i));
    }
    paintCountAxis(p, plot, m_largestDistBin);

    const double span = m_axisMax - m_axisMin;
    for (int k = 0; k <= 4; ++k) {
        const double value = m_axisMin + span * k / 4.0;
        const int x = L + W * k / 4;
        QRect box;
        Qt::Alignment align;
        if (k == 0) {
            box = QRect(x, B + 4, 80, 14);
            align = Qt::AlignLeft;
        } else if (k == 4) {
            box = QRect(x - 80, B + 4, 80, 14);
            align = Qt::AlignRight;
        } else {
            box = QRect(x - 40, B + 4, 80, 14);
            align = Qt::AlignHCenter;
        }
        p.setPen(kMuted);
        p.drawText(box, align | Qt::AlignVCenter, fmtDist(value));
    }

    std::vector<MarkerLabel> onChart, offChart;
    std::vector<double> offDistances;
    // Places one depth marker through the fit. On the axis it draws a line and a label; beyond it,
    // it records text and distance at the same index of two lists, which must stay in step for the
    // click to find the right distance.
    auto fitted = [&](QCheckBox* box, double depth, const QColor& colour, Qt::PenStyle style,
                      const QString& text) {
        if (!box->isChecked() || !(depth >= 0.0)) return;
        const int x = distDepthToX(depth);
        if (x >= 0) {
            markerLine(p, x, plot, colour, style);
            onChart.push_back({x, colour, text});
            return;
        }
        // A marker without a finite distance draws nothing: its label could
        // only make the axis infinite.
        const double d = fittedDistance(depth);
        if (!std::isfinite(d)) return;
        // The x of 0 is a filler, as drawOffChartLabels aligns its labels to the right edge.
        offChart.push_back({0, colour, text});
        offDistances.push_back(d);
    };
    // The structure and convergence markers are known only as depths, so without a fit they have
    // no place on this axis.
    if (m_fitOk) {
        fitted(m_structCheck, m_structure, kStructure, Qt::SolidLine, tr("structure"));
        fitted(m_convCheck, m_convergence, kConvergence, Qt::DotLine, tr("convergence"));
    }
    // The object brings its own distance and needs no fit. An axis without a span gives -1 and so
    // sends it to the off-chart labels.
    if (m_objectDistance > 0.0 && std::isfinite(m_objectDistance)) {
        const double f = span > 0.0 ? (m_objectDistance - m_axisMin) / span : -1.0;
        const QString name = m_objectName.isEmpty() ? tr("object") : m_objectName;
        if (f >= 0.0 && f <= 1.0) {
            const int x = L + static_cast<int>(W * f);
            markerLine(p, x, plot, kObject, Qt::DashLine);
            onChart.push_back({x, kObject, name});
        } else {
            offChart.push_back({0, kObject, name});
            offDistances.push_back(m_objectDistance);
        }
    }
    drawMarkerLabels(p, plot, onChart);
    drawOffChartLabels(p, plot, offChart, offDistances);
}

// Centres each label on its marker, shifts it into the plot, and moves it down 14 pixels at a time
// until it overlaps no label placed before it. Labels that merely touch may share a row.
void SddWindow::drawMarkerLabels(QPainter& p, const QRect& plot, const std::vector<MarkerLabel>& labels) {
    struct Placed {
        int left, right, row;
    };
    std::vector<Placed> placed;
    const QFontMetrics fm = p.fontMetrics();
    const int L = plot.left(), W = plot.width(), T = plot.top();
    for (const MarkerLabel& label : labels) {
        const int w = fm.horizontalAdvance(label.text) + 4;
        int x0 = label.x - w / 2;
        x0 = std::min(x0, L + W - w);
        // The left limit is applied last, so a label wider than the plot starts at the left edge
        // and runs over on the right.
        x0 = std::max(x0, L);
        int row = 0;
        // Every move to a new row starts the scan again, since a label checked earlier may sit in
        // that row. With A at 100 to 160 in row 0, B at 140 to 200 goes to row 1, and C at 190 to
        // 240 fits in row 0 beside A.
        for (bool moved = true; moved;) {
            moved = false;
            for (const Placed& other : placed)
                if (other.row == row && other.right > x0 && other.left < x0 + w) {
                    ++row;
                    moved = true;
                    break;
                }
        }
        placed.push_back({x0, x0 + w, row});
        p.setPen(label.colour);
        p.drawText(QRect(x0, T + 1 + 14 * row, w, 14), Qt::AlignCenter, label.text);
    }
}

// Stacks the labels at the right edge, one row each, and rebuilds the click targets on every paint
// so that they match what is on screen.
void SddWindow::drawOffChartLabels(QPainter& p, const QRect& plot, const std::vector<MarkerLabel>& labels,
                                   const std::vector<double>& distances) {
    m_offRects.clear();
    m_offDists.clear();
    const QFontMetrics fm = p.fontMetrics();
    const int right = plot.left() + plot.width();
    for (size_t i = 0; i < labels.size(); ++i) {
        const QString text = labels[i].text + QStringLiteral(" >");
        const int w = fm.horizontalAdvance(text) + 4;
        const QRect box(right - w, plot.top() + 1 + 14 * int(i), w, 14);
        p.setPen(labels[i].colour);
        p.drawText(box, Qt::AlignCenter, text);
        // Rectangle and distance are appended together; mousePressEvent uses the index of the one
        // to read the other.
        m_offRects.append(box);
        m_offDists.append(distances[i]);
    }
}
