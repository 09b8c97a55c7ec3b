/*
 * Builds the chart window's controls, bins the star data and turns mouse input into marker
 * changes. setData fills the depth and distance bins, the axis range and the fit, and the painting
 * code and the hit tests then read these members. Both go through the same depth-to-pixel
 * conversions, which switch with distMode(), so a line can be grabbed where it is drawn. A drag
 * changes the stored marker depth at once but signals it only on release. Clicking an off-chart
 * label stores a wider axis range and asks the owner for new data, because the range is applied
 * only in setData.
 */
#include "startools/SddWindow.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Light years in one parsec. Stored distances stay in parsecs, and fmtDist applies this factor
// only when it makes text.
constexpr double kLyPerPc = 3.26156;
// Pixels on either side of a marker line within which it can be grabbed.
constexpr int kNearPx = 6;

} // namespace

SddWindow::SddWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(tr("Star Distance Distribution"));
    // An open chart does not keep the application running once the other windows are closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(520, 320);
    setMinimumSize(320, 220);
    // Without tracking, move events arrive only while a button is held, and the cursor could not
    // change on hovering over a line.
    setMouseTracking(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 6);
    // An empty placeholder: the window paints the chart itself, and plotRect() takes its place
    // from this widget's geometry, so the layout keeps the controls clear of the chart.
    m_chartArea = new QWidget(this);
    m_chartArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Lets presses and moves over the placeholder reach the window, whose handlers do the
    // dragging.
    m_chartArea->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(m_chartArea, 1);

    auto* controls = new QHBoxLayout;
    auto* hint = new QLabel(tr("Drag lines: convergence sets the plane, structure anchors the depth"), this);
    m_realCheck = new QCheckBox(tr("Real distance (pc)"), this);
    // Stays disabled until setData has binned at least two distances.
    m_realCheck->setEnabled(false);
    m_convCheck = new QCheckBox(tr("Convergence"), this);
    m_convCheck->setChecked(true);
    m_structCheck = new QCheckBox(tr("Structure"), this);
    m_structCheck->setChecked(true);
    for (QWidget* w : {static_cast<QWidget*>(hint), static_cast<QWidget*>(m_realCheck),
                       static_cast<QWidget*>(m_convCheck), static_cast<QWidget*>(m_structCheck)})
        w->setStyleSheet(QStringLiteral("color: white;"));
    controls->addWidget(hint);
    controls->addStretch();
    controls->addWidget(m_realCheck);
    controls->addWidget(m_convCheck);
    controls->addWidget(m_structCheck);
    layout->addLayout(controls);

    auto* objectRow = new QHBoxLayout;
    m_unitButton = new QPushButton(tr("Convert to light years"), this);
    m_unitButton->setEnabled(false);
    m_objectEdit = new QLineEdit(this);
    m_objectEdit->setPlaceholderText(tr("Object name..."));
    m_objectEdit->setMaximumWidth(160);
    m_showObject = new QPushButton(tr("Show object"), this);
    objectRow->addWidget(m_unitButton);
    objectRow->addStretch();
    objectRow->addWidget(m_objectEdit);
    objectRow->addWidget(m_showObject);
    layout->addLayout(objectRow);

    m_convCheck->setToolTip(
        tr("<html>The zero-parallax depth: whatever sits here does not shift between the left/right eyes (or "
           "wiggle "
           "frames), while nearer/farther depths shift apart. Drag the line to set it manually (turns off "
           "Auto-convergence).</html>"));
    m_structCheck->setToolTip(tr(
        "<html>The main structure's bright bulk level (80th percentile of the depth map) - roughly where the "
        "nebula or galaxy sits, ignoring stars. Drag the line to anchor the Structure depth section "
        "there.</html>"));
    m_realCheck->setToolTip(
        tr("<html>Plot the real star distances of the matched stars (linear scale, always "
           "starting at 0 - us) instead of the relative depth. Available in Real depth stars "
           "mode.</html>"));
    m_unitButton->setToolTip(
        tr("<html>Redisplay the distance axis in the other unit. Relabels the chart only - "
           "the underlying data is not recomputed.</html>"));
    m_objectEdit->setToolTip(tr(
        "<html>Name of an object to chart as a gold reference line (e.g. a galaxy or nebula in this field). "
        "Prepopulated from the Shaping tab's Object field, if any, but free to name a different one - useful "
        "when the image has several catalogued objects in it.</html>"));
    // Kept because a lookup's answer overwrites the tooltip, and clearObjectLookup puts this text
    // back.
    m_objectEditTip = m_objectEdit->toolTip();
    m_showObject->setToolTip(tr(
        "<html>Look up the name above and place a gold reference line at its real distance. Charts it only - "
        "does NOT move the Structure depth anchor (use \"Match object distance\" in the Shaping tab for "
        "that).</html>"));

    for (QCheckBox* box : {m_realCheck, m_convCheck, m_structCheck})
        connect(box, &QCheckBox::toggled, this, [this] { update(); });
    // Switches only the flag that fmtDist reads; the bins, axis and markers need no recalculation.
    connect(m_unitButton, &QPushButton::clicked, this, [this] {
        m_lightYears = !m_lightYears;
        m_unitButton->setText(m_lightYears ? tr("Convert to parsecs") : tr("Convert to light years"));
        update();
    });
    auto lookup = [this] { emit objectLookupRequested(m_objectEdit->text()); };
    connect(m_showObject, &QPushButton::clicked, this, lookup);
    connect(m_objectEdit, &QLineEdit::returnPressed, this, lookup);
}

// Replaces the whole chart state in one call: fit and markers, depth bins, then distance bins and
// axis. The control states come last because they depend on the new counts. Marker depths below 0
// mean that there is no such marker.
void SddWindow::setData(const std::vector<float>& starDepths, double convergenceDepth, double structureDepth,
                        const std::vector<double>& starDistancesPc, bool fitOk, double fitSlope,
                        double fitIntercept, double objectDepth, const QString& objectName,
                        double objectDistancePc) {
    // A fit with a non-finite coefficient counts as no fit, so the chart falls back to plain depth
    // numbers.
    m_fitOk = fitOk && std::isfinite(fitSlope) && std::isfinite(fitIntercept);
    m_slope = fitSlope;
    m_intercept = fitIntercept;
    m_objectDepth = objectDepth;
    m_objectName = objectName;
    m_objectDistance = objectDistancePc;

    m_depthBins.fill(0);
    m_depthCount = 0;
    for (float d : starDepths) {
        // NaN must never reach the integer conversion.
        if (!(d >= 0.0f)) continue;
        // Depths are rounded to the nearest of 64 bins: 0.5 gives 0.5 x 63 + 0.5 = 32, so bin 32.
        // Values of 1 and above share bin 63, which keeps the index in range.
        int bin;
        if (d == 0.0f)
            bin = 0;
        else if (d >= 1.0f)
            bin = 63;
        else
            bin = static_cast<int>(d * 63.0f + 0.5f);
        ++m_depthBins[size_t(bin)];
        ++m_depthCount;
    }
    m_largestDepthBin = *std::max_element(m_depthBins.begin(), m_depthBins.end());

    m_convergence = convergenceDepth;
    m_structure = structureDepth;

    m_distBins.fill(0);
    m_largestDistBin = 0;
    m_binnedDistances = 0;
    std::vector<double> positive;
    positive.reserve(starDistancesPc.size());
    for (double d : starDistancesPc)
        if (d > 0.0 && std::isfinite(d)) positive.push_back(d);
    m_positiveDistances = static_cast<int>(positive.size());
    const size_t n = positive.size();
    // With fewer than two positive distances the axis keeps its former range, but the binned count
    // stays 0, so distMode() is false and that range is not charted.
    if (n > 1) {
        // The 95th percentile by selection: the order of the rest does not matter.
        const size_t i = std::min(n - 1, static_cast<size_t>((n - 1) * 0.95 + 0.5));
        // The index is rounded: for 100 distances it is 99 x 0.95 + 0.5 = 94.55, cut to 94. Ending
        // the axis there keeps a few very distant stars from squeezing the others into the first
        // bins.
        std::vector<double> sorted = positive;
        std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(i), sorted.end());
        // The user's range can widen the axis but not narrow it: with a percentile of 300 pc, an
        // override of 500 gives 500, while one of 200 leaves 300.
        double top = std::max(m_rangeOverride, sorted[i]);
        if (!(top > 0.0)) top = 1.0;
        m_axisMax = top;
        m_axisMin = 0.0;
        for (double d : positive) {
            // Stars beyond the axis are left out rather than piled into the last bin; the title
            // then shows both counts.
            if (d > m_axisMax) continue;
            const int bin = std::min(63, static_cast<int>(d / m_axisMax * 63.0 + 0.5));
            ++m_distBins[size_t(bin)];
            ++m_binnedDistances;
        }
        m_largestDistBin = *std::max_element(m_distBins.begin(), m_distBins.end());
    }
    // Real distances need two binned stars. Otherwise the box is unchecked as well as disabled, so
    // the window returns to the depth chart and the user is not left with a ticked box that cannot
    // be changed.
    const bool realOk = m_binnedDistances > 1;
    if (!realOk && m_realCheck->isChecked()) m_realCheck->setChecked(false);
    m_realCheck->setEnabled(realOk);
    m_unitButton->setEnabled(m_fitOk);
    update();
}

void SddWindow::setDepthHistogram(const std::vector<float>& histogram) {
    if (histogram == m_depthHistogram) return;
    m_depthHistogram = histogram;
    update();
}

void SddWindow::setObjectNameHint(const QString& text) {
    m_objectEdit->setText(text);
}

void SddWindow::clearObjectLookup() {
    m_objectEdit->clear();
    m_objectEdit->setToolTip(m_objectEditTip);
    m_objectEdit->setStyleSheet(QString());
}

void SddWindow::setObjectLookupStatus(const QString& text, bool found) {
    m_objectEdit->setToolTip(text);
    m_objectEdit->setStyleSheet(found ? QStringLiteral("border: 1px solid #2a8a2a;")
                                      : QStringLiteral("border: 1px solid #b04040;"));
}

// The single switch between the two charts; painting, margins and mouse conversions ask here, so
// they change together.
bool SddWindow::distMode() const {
    return m_realCheck && m_realCheck->isChecked() && m_binnedDistances > 1;
}

// Leaves 44 pixels at the left for the count labels and 20 above for the title. Below, 22 pixels
// hold the tick labels, and 36 also hold the fit caption, which only the depth chart shows. The
// minimum of 10 keeps width and height positive in a tiny window.
QRect SddWindow::plotRect() const {
    const QRect area = m_chartArea ? m_chartArea->geometry() : QRect(QPoint(0, 0), size());
    const int left = area.left() + 44, top = area.top() + 20;
    const int width = std::max(10, area.right() - left - 8);
    const int m = m_fitOk && !distMode() ? 36 : 22;
    const int height = std::max(10, area.bottom() - top - m);
    return QRect(left, top, width, height);
}

// Near is at the left, so depth 1 falls on the left edge and 0 on the right. With the left edge at
// 52 and a width of 400, depth 0.25 gives 52 + 300 = 352.
int SddWindow::depthToX(double d) const {
    const QRect p = plotRect();
    d = std::clamp(d, 0.0, 1.0);
    return p.left() + static_cast<int>(p.width() * (1.0 - d));
}

// Reverses depthToX to within a pixel. Positions outside the plot are clamped, so a drag past an
// edge stops at depth 0 or 1.
double SddWindow::xToDepth(int x) const {
    const QRect p = plotRect();
    if (p.width() <= 0) return 0.0;
    const double f = std::clamp(double(x - p.left()) / p.width(), 0.0, 1.0);
    return 1.0 - f;
}

// Undoes the logarithm of the fit: with slope -1 and intercept 2, depth 0 gives 100 pc and depth 1
// gives 10 pc.
double SddWindow::fittedDistance(double depth) const {
    return std::pow(10.0, m_slope * depth + m_intercept);
}

// Unlike depthToX this does not clamp, so that callers can tell a marker beyond the axis from one
// at its end. Real positions start at the plot's left margin, so -1 cannot be mistaken for one.
int SddWindow::distDepthToX(double d) const {
    const double span = m_axisMax - m_axisMin;
    if (!(span > 0.0)) return -1;
    const double distance = fittedDistance(d);
    if (!std::isfinite(distance)) return -1;
    const double f = (distance - m_axisMin) / span;
    if (f < 0.0 || f > 1.0) return -1;
    const QRect p = plotRect();
    return p.left() + static_cast<int>(p.width() * f);
}

// Solves the fit for depth. A flat fit has no inverse and gives 0. The axis starts at distance 0,
// whose logarithm is not finite, hence the floor of 1e-6.
double SddWindow::xToDistDepth(int x) const {
    const QRect p = plotRect();
    if (p.width() <= 0 || m_slope == 0.0) return 0.0;
    const double f = std::clamp(double(x - p.left()) / p.width(), 0.0, 1.0);
    const double distance = m_axisMin + (m_axisMax - m_axisMin) * f;
    const double depth = (std::log10(std::max(distance, 1e-6)) - m_intercept) / m_slope;
    return std::clamp(depth, 0.0, 1.0);
}

// One decimal below 10 and none above, with thousands shortened: 5 gives "5.0 pc", 250 "250 pc",
// 1500 "1.5 kpc" and 25000 "25 kpc". The limits apply after the conversion to light years.
QString SddWindow::fmtDist(double pc) const {
    const double v = m_lightYears ? pc * kLyPerPc : pc;
    const QString unit = m_lightYears ? QStringLiteral("ly") : QStringLiteral("pc");
    if (v < 1000.0) return QString::number(v, 'f', v < 10.0 ? 1 : 0) + QLatin1Char(' ') + unit;
    return QString::number(v / 1000.0, 'f', v < 10000.0 ? 1 : 0) + QStringLiteral(" k") + unit;
}

int SddWindow::markerX(double depth) const {
    return distMode() ? distDepthToX(depth) : depthToX(depth);
}

double SddWindow::depthAtX(int x) const {
    return distMode() ? xToDistDepth(x) : xToDepth(x);
}

// Hidden lines, markers below 0 and lines off the axis cannot be grabbed. A line at x = 200 reacts
// from 194 to 206.
int SddWindow::lineNear(int x) const {
    auto near = [&](QCheckBox* box, double depth) {
        if (!box->isChecked() || !(depth >= 0.0)) return false;
        const int lx = markerX(depth);
        return lx >= 0 && std::abs(x - lx) <= kNearPx;
    };
    if (near(m_convCheck, m_convergence)) return 1;
    if (near(m_structCheck, m_structure)) return 2;
    return 0;
}

int SddWindow::offChartLabelAt(const QPoint& pos) const {
    for (int i = 0; i < m_offRects.size(); ++i)
        if (m_offRects.at(i).contains(pos)) return i;
    return -1;
}

// Off-chart labels are tested first, since they lie inside the plot and a press on one must not
// start a drag.
void SddWindow::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const int label = event->button() == Qt::LeftButton ? offChartLabelAt(pos) : -1;
    if (label >= 0 && label < m_offDists.size()) {
        // Puts the clicked marker at nine tenths of the new axis: 900 pc gives a range of 1000. It
        // takes effect with the setData call that should answer the signal.
        m_rangeOverride = m_offDists.at(label) / 0.9;
        emit updateRequested();
        return;
    }
    // Without a fit, a position on the distance axis has no depth to drag to.
    if (distMode() && !m_fitOk) return;
    if (event->button() != Qt::LeftButton || !plotRect().contains(pos)) return;
    m_drag = lineNear(static_cast<int>(event->position().x()));
}

void SddWindow::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (offChartLabelAt(pos) >= 0) {
        setCursor(Qt::PointingHandCursor);
        return;
    }
    if (distMode() && !m_fitOk) {
        setCursor(Qt::ArrowCursor);
        return;
    }
    const int x = static_cast<int>(event->position().x());
    // Only the stored depth and the picture follow the pointer here; the owner hears nothing until
    // the button is released.
    if (m_drag != 0) {
        (m_drag == 1 ? m_convergence : m_structure) = depthAtX(x);
        update();
        return;
    }
    setCursor(lineNear(x) ? Qt::SizeHorCursor : Qt::ArrowCursor);
}

// The depth is read again at the release point and stored before the signal goes out. m_drag is
// cleared first, so a slot that calls back into the window finds no drag in progress.
void SddWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (m_drag == 0) return;
    const double depth = depthAtX(static_cast<int>(event->position().x()));
    const int which = m_drag;
    m_drag = 0;
    if (which == 1) {
        m_convergence = depth;
        emit convergenceChanged(depth);
    } else {
        m_structure = depth;
        emit structureChanged(depth);
    }
}
