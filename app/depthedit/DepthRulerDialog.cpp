/*
 * Shows a depth profile as a graph under a one-line text with its length, minimum, maximum and
 * mean. The dialog keeps its own copy of the samples, and the plot holds a pointer to that copy
 * and reads it at each paint. The text is made once, in the constructor, so it would not follow a
 * later change of the samples. Grid lines and curve both get their height from valueToY, which
 * keeps them on one scale.
 */
#include "depthedit/DepthRulerDialog.h"

#include "Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kLeft = 46;
constexpr int kTop = 14;
} // namespace

DepthRulerDialog::PlotWidget::PlotWidget(const std::vector<float>* samples, QWidget* parent)
    : QWidget(parent), m_samples(samples) {}

// Depth 0 lies on the bottom axis and 1 at kTop. With height 300, bottom is 270 and plot 256, so
// 0.25 gives 270 - 64 = 206. The minimum of 15 keeps the plot at least one pixel high in a tiny
// widget.
int DepthRulerDialog::valueToY(double v, int height) {
    const int bottom = std::max(15, height - 30);
    const int plot = bottom - kTop;
    return bottom - int(std::clamp(v, 0.0, 1.0) * plot + 0.5);
}

void DepthRulerDialog::PlotWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool dark = ThemeManager::instance()->effectiveDark();
    p.fillRect(rect(), dark ? QColor(20, 20, 32) : QColor(244, 246, 249));
    const int right = std::max(47, width() - 14);
    // Must stay the same formula as in valueToY, or the axis would part from the 0.00 grid line.
    const int bottom = std::max(15, height() - 30);
    for (double v : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        const int y = valueToY(v, height());
        p.setPen(QColor(44, 44, 58));
        p.drawLine(kLeft, y, right, y);
        p.setPen(QColor(144, 152, 168));
        p.drawText(QRect(QPoint(0, y - 8), QPoint(39, y + 7)), Qt::AlignRight | Qt::AlignVCenter,
                   QString::asprintf("%.2f", v));
    }
    p.setPen(QColor(112, 120, 136));
    p.drawLine(kLeft, kTop, kLeft, bottom);
    p.drawLine(kLeft, bottom, right, bottom);
    const std::vector<float>& s = *m_samples;
    const size_t n = s.size();
    // The x step divides by n - 1, so a single sample cannot be spread over the width and only the
    // axes are drawn.
    if (n >= 2) {
        std::vector<QPoint> pts(n);
        for (size_t i = 0; i < n; ++i)
            pts[i] = QPoint(kLeft + int(double(i) / double(n - 1) * (right - kLeft) + 0.5),
                            valueToY(s[i], height()));
        p.setPen(QColor(48, 224, 255, 48));
        // The fill is one translucent line per sample, ending a pixel above the axis; points on
        // the axis have nothing to fill.
        for (const QPoint& pt : pts)
            if (pt.y() < bottom) p.drawLine(pt.x(), pt.y(), pt.x(), bottom - 1);
        p.setPen(QPen(QColor(48, 224, 255), 2));
        p.drawPolyline(pts.data(), int(n));
    }
    p.setPen(QColor(111, 143, 127));
    p.drawText(QRect(QPoint(50, 15), QPoint(right - 5, 30)), Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("near (1)"));
    p.drawText(QRect(QPoint(50, bottom - 17), QPoint(right - 5, bottom - 2)), Qt::AlignLeft | Qt::AlignBottom,
               QStringLiteral("far (0)"));
    p.setPen(QColor(144, 152, 168));
    p.drawText(QRect(QPoint(kLeft, bottom + 8), QPoint(right - 1, bottom + 23)),
               Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("Distance along line"));
}

DepthRulerDialog::DepthRulerDialog(const std::vector<float>& samples, double length, QWidget* parent)
    : QDialog(parent), m_samples(samples), m_length(length) {
    setWindowTitle(QStringLiteral("Depth cross-section"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 6);
    m_summary = new QLabel(summary(), this);
    layout->addWidget(m_summary);
    m_plot = new PlotWidget(&m_samples, this);
    m_plot->setMinimumSize(500, 300);
    layout->addWidget(m_plot, 100);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(close);
    layout->addLayout(row);
}

DepthRulerDialog::~DepthRulerDialog() = default;

QString DepthRulerDialog::summary() const {
    // These starts rely on samples within 0..1: a profile wholly above 1 would still report a
    // minimum of 1.
    double lo = 1, hi = 0, sum = 0;
    for (float v : m_samples) {
        lo = std::min(lo, double(v));
        hi = std::max(hi, double(v));
        sum += v;
    }
    const double mean = m_samples.empty() ? 0.0 : sum / double(m_samples.size());
    return QString::asprintf(
        "Length %.0f px   -   depth  min %.3f   max %.3f   mean %.3f   (0 = far, 1 = near)", m_length, lo, hi,
        mean);
}
