// The depth editor's parameter rows: label, slider and a value box that shows the slider's value and
// takes typed numbers (C locale), how a slider reaches the current region (at once, or once when a held
// slider is released), and the rows that set window settings rather than region settings.
#include "depthedit/DepthEditorWindow.h"

#include "depthedit/GradientAngleDial.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace {

// A typed number in the C locale; false for text that is no number or not a finite one.
bool parseNumber(const QString& text, double& value) {
    bool ok = false;
    value = QLocale::c().toDouble(text.trimmed(), &ok);
    return ok && std::isfinite(value);
}

// Nearest integer (halves away from zero) of v, clamped to lo..hi before converting, so that any size of
// number lands at the nearer end.
int clampedPosition(double v, int lo, int hi) {
    // std::clamp passes NaN through, and converting NaN to int is undefined, so NaN is turned into
    // the low end first.
    if (std::isnan(v)) return lo;
    return int(std::clamp(std::round(v), double(lo), double(hi)));
}

// Makes an empty panel with a horizontal layout and no margins, so that a panel nested in another
// adds no indent. The panel owns the layout; the out parameter only hands it back for filling.
QWidget* rowPanel(QWidget* parent, QHBoxLayout** layout, int spacing) {
    auto* w = new QWidget(parent);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    *layout = l;
    return w;
}

} // namespace

// Slider position to pixels on a cubic curve: 0 gives 1 px, 1000 gives 5000 px, and the steps grow
// with the distance. Position 156 gives 0.156 cubed * 4999 + 1 = 19.98, shown as 20, while the
// step from 999 to 1000 adds about 15 px. peakStepsPosition inverts this, so the constants must
// change in both.
double DepthEditorWindow::peakStepsDistance(int position) {
    const double c = std::clamp(position, 0, 1000) / 1000.0;
    return 4999.0 * c * c * c + 1.0;
}

// Inverse of peakStepsDistance, rounded to the nearest position. 20 px gives the cube root of 19 /
// 4999, about 0.156, so position 156. Rounding is coarse at the far end: 4990 px lands on position
// 999, which stands for 4985 px. NaN and distances outside 1..5000 are settled before the cube
// root.
int DepthEditorWindow::peakStepsPosition(double distance) {
    if (std::isnan(distance) || distance <= 1) return 0;
    if (distance >= 5000) return 1000;
    return clampedPosition(std::cbrt((distance - 1) / 4999.0) * 1000.0, 0, 1000);
}

// Ties box and slider together both ways; the slider holds the value and the box is a view of it.
// Positions are integers, shown as u * scale or, when curve is given, as curve(u), and then scale
// plays no part. Settings are not touched here: callers connect those afterwards, and since Qt
// calls slots in connection order, the box is updated before them. labelOut and boxOut may be
// null.
QSlider* DepthEditorWindow::makeParamRow(QHBoxLayout* row, const QString& label, int min, int max, int start,
                                         double scale, int decimals, QLabel** labelOut, QLineEdit** boxOut,
                                         std::function<double(int)> curve) {
    auto* text = new QLabel(label, this);
    auto* slider = new QSlider(Qt::Horizontal, this);
    slider->setRange(min, max);
    // Set before anything is connected, so the start position reaches no setting; the members
    // behind the rows need matching start values of their own.
    slider->setValue(start);
    slider->setMinimumWidth(120);
    slider->setObjectName(label.chopped(1)); // "Feather:" -> "Feather"
    auto* box = new QLineEdit(this);
    box->setProperty("sliderEdit", true);
    box->setAlignment(Qt::AlignRight);
    box->setFixedWidth(52);
    box->setObjectName(slider->objectName() + QStringLiteral("Box"));
    // Captures by value, since both connections below keep a copy after this call has returned.
    const auto textOf = [scale, decimals, curve](int u) {
        const double v = curve ? curve(u) : u * scale;
        return QString::number(v, 'f', decimals);
    };
    box->setText(textOf(start));
    connect(slider, &QSlider::valueChanged, box, [box, textOf](int u) {
        const QString t = textOf(u);
        // Neighbouring positions can share a text on the curve: positions 0 to 46 all show 1.
        if (t == box->text()) return;
        const QSignalBlocker block(box);
        box->setText(t);
    });
    // editingFinished comes on Return and on loss of focus. With scale 0.01, a typed 0.256 becomes
    // position 26, and a typed 7 becomes 700 and is clamped to a maximum of 100. setValue emits
    // valueChanged if the position differs, so a typed number reaches the settings by the same
    // path as a moved slider.
    connect(box, &QLineEdit::editingFinished, slider, [box, slider, textOf, scale, curve] {
        double v = 0;
        if (parseNumber(box->text(), v)) {
            int position = 0;
            // Whichever curve was passed, peakStepsPosition is the inverse used, so a row with a
            // different curve needs its own inverse here.
            if (curve)
                position = peakStepsPosition(v);
            else
                position = clampedPosition(scale != 0 ? v / scale : v, slider->minimum(), slider->maximum());
            slider->setValue(position);
        }
        // Runs for bad input too: text that is no number gives way to the slider's value, and a
        // number is rewritten as what the slider could hold, 0.256 as 0.26.
        const QSignalBlocker block(box);
        box->setText(textOf(slider->value()));
    });
    // Adding to the layout also moves the widgets from the window to the panel that owns the
    // layout, so hiding the panel hides its rows.
    row->addWidget(text);
    row->addWidget(slider);
    row->addWidget(box);
    if (labelOut) *labelOut = text;
    if (boxOut) *boxOut = box;
    return slider;
}

// setter runs at each change, so the settings follow a drag, but applyParamsToCurrent waits for
// the release: a drag from 20 to 35 applies once. Keys, the wheel and typed numbers come without a
// press and apply at once. The two flags are shared by the bound sliders and the gradient dial,
// which relies on one control being held at a time.
void DepthEditorWindow::bindParamSlider(QSlider* slider, std::function<void(int)> setter) {
    connect(slider, &QSlider::sliderPressed, this, [this] {
        m_sliderHeld = true;
        // A press and release without a move must apply nothing, so a leftover mark is dropped
        // here.
        m_pendingApply = false;
    });
    connect(slider, &QSlider::valueChanged, this, [this, setter](int u) {
        // While m_refreshing is set, a move changes only the row's box. Writing the setting here
        // would replace it with a value rounded to the slider's steps.
        if (m_refreshing) return;
        setter(u);
        if (m_sliderHeld)
            m_pendingApply = true;
        else
            applyParamsToCurrent();
    });
    connect(slider, &QSlider::sliderReleased, this, [this] {
        m_sliderHeld = false;
        if (!m_pendingApply) return;
        m_pendingApply = false;
        applyParamsToCurrent();
    });
}

// Creates the panels and rows first and the connections that write settings last. rowPanel points
// l at the newest panel's layout, so the rows made after it land there, in call order from left to
// right. The outer panels become children of the window but are not put into a window layout here.
void DepthEditorWindow::buildRows() {
    QHBoxLayout* l = nullptr;
    // Top strip: Tolerance, a stretch, Source.
    m_topStrip = rowPanel(this, &l, 12);
    QHBoxLayout* tolerance = nullptr;
    QHBoxLayout* source = nullptr;
    m_toleranceRow = rowPanel(m_topStrip, &tolerance, 12);
    m_sourceRow = rowPanel(m_topStrip, &source, 12);
    l->addWidget(m_toleranceRow);
    l->addStretch(1);
    l->addWidget(m_sourceRow);
    m_toleranceSlider =
        makeParamRow(tolerance, QStringLiteral("Tolerance:"), 0, 100, 10, 0.01, 2, nullptr, nullptr);
    m_sourceSlider =
        makeParamRow(source, QStringLiteral("Source:"), 0, 100, 70, 0.01, 2, nullptr, &m_sourceBox);

    // New-region row.
    m_newRegionRow = rowPanel(this, &l, 12);
    m_featherSlider = makeParamRow(l, QStringLiteral("Feather:"), 0, 64, 0, 1, 0, nullptr, nullptr);
    m_growSlider = makeParamRow(l, QStringLiteral("Grow/shrink:"), -50, 50, 0, 1, 0, nullptr, nullptr);
    m_amountSlider = makeParamRow(l, QStringLiteral("Amount:"), 0, 100, 100, 0.01, 2, nullptr, nullptr);

    // Brush panel, hidden until a brush is chosen.
    m_brushPanel = rowPanel(this, &l, 12);
    m_brushSizeSlider = makeParamRow(l, QStringLiteral("Brush size:"), 1, 512, 64, 1, 0, nullptr, nullptr);
    m_softnessSlider = makeParamRow(l, QStringLiteral("Softness:"), 0, 100, 50, 0.01, 2, nullptr, nullptr);
    m_opacitySlider = makeParamRow(l, QStringLiteral("Opacity:"), 0, 100, 100, 0.01, 2, nullptr, nullptr);
    l->addStretch(1);
    m_levelSlider = makeParamRow(l, QStringLiteral("Level:"), 0, 100, 50, 0.01, 2, nullptr, &m_levelBox);
    m_brushPanel->hide();
    // Matches a start without the depth brush; onToolClicked shows the panel for tools 5 and 6 and
    // enables Level for 6 only.
    m_levelSlider->setEnabled(false);
    m_levelBox->setEnabled(false);

    // Effect row.
    m_effectRow = rowPanel(this, &l, 8);
    l->addWidget(new QLabel(QStringLiteral("Effect:"), this));
    m_effectList = new QComboBox(this);
    m_effectList->setObjectName(QStringLiteral("effectList"));
    m_effectList->addItems({QStringLiteral("Offset (raise/lower)"), QStringLiteral("Blur"),
                            QStringLiteral("Spherize"), QStringLiteral("Bump dark"),
                            QStringLiteral("Flatten"), QStringLiteral("Gradient"),
                            QStringLiteral("Histogram"), QStringLiteral("Contour"),
                            QStringLiteral("Posterize"), QStringLiteral("None")});
    m_effectList->setToolTip(
        QStringLiteral("<html>What the region does to the depth map. <b>None</b> leaves it alone: "
                       "draw the region first, choose the effect when you are ready.</html>"));
    // Index 9 is None, the last entry. Filling and selecting come before the connect, so
    // onEffectSelected does not run while the rows are built.
    m_effectList->setCurrentIndex(9);
    connect(m_effectList, &QComboBox::currentIndexChanged, this, &DepthEditorWindow::onEffectSelected);
    l->addWidget(m_effectList);
    m_value1Slider =
        makeParamRow(l, QStringLiteral("Amount:"), -100, 100, 20, 0.01, 2, &m_value1Label, &m_value1Box);
    // Replaces the name taken from the label: two rows are labelled "Amount:", and a lookup by
    // object name could not tell them apart.
    m_value1Slider->setObjectName(QStringLiteral("firstValue"));
    m_value1Box->setObjectName(QStringLiteral("firstValueBox"));
    m_value1Label->setObjectName(QStringLiteral("firstValueLabel"));
    m_value2Slider =
        makeParamRow(l, QStringLiteral("Threshold:"), 0, 100, 50, 0.01, 2, &m_value2Label, &m_value2Box);
    m_value2Slider->setObjectName(QStringLiteral("secondValue"));
    m_value2Box->setObjectName(QStringLiteral("secondValueBox"));
    m_value2Label->setObjectName(QStringLiteral("secondValueLabel"));
    m_optionList = new QComboBox(this);
    m_optionList->setObjectName(QStringLiteral("optionList"));
    // The list is still empty here, so adding its first item later emits currentIndexChanged and
    // reaches onEffectDir unless signals are blocked.
    connect(m_optionList, &QComboBox::currentIndexChanged, this, &DepthEditorWindow::onEffectDir);
    l->addWidget(m_optionList);
    l->addStretch(1);

    m_histPanel = rowPanel(this, &l, 8);
    m_shadowsSlider = makeParamRow(l, QStringLiteral("Shadows:"), 0, 100, 0, 0.01, 2, nullptr, nullptr);
    m_midtonesSlider = makeParamRow(l, QStringLiteral("Midtones:"), 0, 100, 50, 0.01, 2, nullptr, nullptr);
    m_highlightsSlider =
        makeParamRow(l, QStringLiteral("Highlights:"), 0, 100, 100, 0.01, 2, nullptr, nullptr);
    l->addStretch(1);
    m_outputPanel = rowPanel(this, &l, 8);
    m_lowSlider = makeParamRow(l, QStringLiteral("Low:"), 0, 100, 0, 0.01, 2, nullptr, nullptr);
    m_highSlider = makeParamRow(l, QStringLiteral("High:"), 0, 100, 100, 0.01, 2, nullptr, nullptr);
    l->addStretch(1);
    m_contourPanel = rowPanel(this, &l, 8);
    // The one row on a curve: position 156 starts it at 20 px, and its box shows and takes pixels,
    // not positions.
    m_peakSlider = makeParamRow(l, QStringLiteral("Peak steps:"), 0, 1000, 156, 1, 0, nullptr, &m_peakBox,
                                peakStepsDistance);
    m_smoothSlider = makeParamRow(l, QStringLiteral("Smoothness:"), 0, 100, 50, 0.01, 2, nullptr, nullptr);
    l->addStretch(1);
    m_posterizePanel = rowPanel(this, &l, 8);
    m_levelsSlider = makeParamRow(l, QStringLiteral("Levels:"), 2, 64, 6, 1, 0, nullptr, nullptr);
    l->addStretch(1);

    m_gradientPanel = rowPanel(this, &l, 8);
    l->addWidget(new QLabel(QStringLiteral("Direction:"), this));
    m_dial = new GradientAngleDial(this);
    l->addWidget(m_dial);
    // No slider stands behind this box, so it is built by hand with the same property, alignment
    // and width as those from makeParamRow.
    m_angleBox = new QLineEdit(QStringLiteral("0"), this);
    m_angleBox->setObjectName(QStringLiteral("angleBox"));
    m_angleBox->setProperty("sliderEdit", true);
    m_angleBox->setAlignment(Qt::AlignRight);
    m_angleBox->setFixedWidth(52);
    l->addWidget(m_angleBox);
    l->addStretch(1);

    // Tooltips.
    m_featherSlider->setToolTip(QStringLiteral("Soften the edge of a new region (Gaussian radius, pixels)."));
    m_growSlider->setToolTip(QStringLiteral("Expand (+) or contract (-) a new region by this many pixels."));
    m_amountSlider->setToolTip(QStringLiteral(
        "<html>How much of the effect lands, from 0 (nothing) to 1 (fully applied). It scales the region's "
        "coverage, so it means the same thing for every effect: the effect's own parameters shape WHAT it "
        "does, "
        "and this says how far toward it the depth travels.</html>"));
    m_toleranceSlider->setToolTip(QStringLiteral(
        "Magic-wand tolerance: how close in depth a pixel must be to the seed to be selected."));
    m_sourceSlider->setToolTip(
        QStringLiteral("How strongly the source image shows under the depth map. Only active "
                       "while the source-image button in the toolbar is on."));
    m_brushSizeSlider->setToolTip(QStringLiteral("Brush diameter in image pixels (1 to 512)."));
    m_softnessSlider->setToolTip(
        QStringLiteral("Edge softness: 0 is a hard-edged disc, 1 fades from the centre out."));
    m_opacitySlider->setToolTip(
        QStringLiteral("Stroke strength. Repeated strokes build up, like layered paint."));
    m_levelSlider->setToolTip(QStringLiteral(
        "<html>Depth brush only: the gray level it paints, 0 (far, black) to 1 (near, white). Changing it "
        "re-levels everything painted in the current session, so the level can be dialled after "
        "painting.</html>"));
    m_shadowsSlider->setToolTip(QStringLiteral("Input black point (shadows clip)."));
    m_midtonesSlider->setToolTip(QStringLiteral("Midtones balance. 0.5 = linear (no shift)."));
    m_highlightsSlider->setToolTip(QStringLiteral("Input white point (highlights clip)."));
    m_lowSlider->setToolTip(QStringLiteral("Output range low."));
    m_highSlider->setToolTip(QStringLiteral("Output range high."));
    m_peakSlider->setToolTip(QStringLiteral(
        "<html>How far in from the region's outline, in pixels, the effect climbs to full strength. The "
        "outline "
        "itself is left alone and each contour inside it is raised a little more, until this distance is "
        "reached; everything deeper than that gets full strength.<br><br>A region NARROWER than twice this "
        "never "
        "reaches full strength, so a thin filament bulges less than a broad one.<br><br>The slider is finely "
        "spaced at the low end and reaches 5000 px at the far right, so small regions and whole-frame ones "
        "are "
        "both tunable. The number beside it is always the real pixel count.</html>"));
    m_smoothSlider->setToolTip(QStringLiteral(
        "<html>Rounds the ramp, turning the cone into a dome. It smooths the effect's own profile, never the "
        "depth underneath, so the structure inside the region is not blurred away. It also softens the "
        "crease "
        "that a bare distance ramp leaves along the middle of a long or bent region.</html>"));
    m_levelsSlider->setToolTip(QStringLiteral(
        "<html>How many depth steps the selection is reduced to. 2 is a pure near/far cut-out; higher counts "
        "keep "
        "more of the shape while still reading as discrete plates rather than a smooth ramp.</html>"));

    // Bound rows edit the current settings and reach the current region.
    bindParamSlider(m_featherSlider, [this](int u) { m_params.feather = float(u); });
    bindParamSlider(m_growSlider, [this](int u) { m_params.grow = u; });
    bindParamSlider(m_amountSlider, [this](int u) { m_params.amount = u * 0.01; });
    bindParamSlider(m_value1Slider, [this](int u) { m_params.p1 = u * 0.01; });
    bindParamSlider(m_value2Slider, [this](int u) { m_params.p2 = u * 0.01; });
    // The effect panels share p1, p2 and p3, so what a field means, and its scale, depends on the
    // effect: Levels at 6 stores p1 = 6, while Shadows at 6 stores 0.06.
    bindParamSlider(m_shadowsSlider, [this](int u) { m_params.p1 = u * 0.01; });
    bindParamSlider(m_midtonesSlider, [this](int u) { m_params.p3 = u * 0.01; });
    bindParamSlider(m_highlightsSlider, [this](int u) { m_params.p2 = u * 0.01; });
    bindParamSlider(m_lowSlider, [this](int u) { m_params.outLow = u * 0.01; });
    bindParamSlider(m_highSlider, [this](int u) { m_params.outHigh = u * 0.01; });
    // Stores pixels rather than the position, and unrounded: about 19.98 for position 156, where
    // the box shows 20.
    bindParamSlider(m_peakSlider, [this](int u) { m_params.p2 = peakStepsDistance(u); });
    bindParamSlider(m_smoothSlider, [this](int u) { m_params.p3 = u * 0.01; });
    bindParamSlider(m_levelsSlider, [this](int u) { m_params.p1 = u; });

    // Direct rows set window settings.
    connect(m_toleranceSlider, &QSlider::valueChanged, this, [this](int u) {
        // Only stored, with no apply, so regions already made stay as they are.
        if (!m_refreshing) m_tolerance = float(u * 0.01);
    });
    connect(m_sourceSlider, &QSlider::valueChanged, this, [this](int u) {
        if (m_refreshing) return;
        m_underlayStrength = u * 0.01;
        // The strength is stored and signalled even with the underlay off; only the redraw depends
        // on it being on.
        if (m_underlayOn) {
            rebuildBitmap();
            repaintCanvas();
        }
        // A change made while m_underlayEcho is set is stored but not signalled back.
        if (!m_underlayEcho) emit sourceUnderlayChanged(m_underlayOn, m_underlayStrength);
    });
    connect(m_brushSizeSlider, &QSlider::valueChanged, this, [this](int u) {
        m_brushDiameter = u;
        repaintCanvas();
    });
    connect(m_softnessSlider, &QSlider::valueChanged, this, [this](int u) { m_brushSoftness = u * 0.01; });
    connect(m_opacitySlider, &QSlider::valueChanged, this, [this](int u) { m_brushOpacity = u * 0.01; });
    connect(m_levelSlider, &QSlider::valueChanged, this, &DepthEditorWindow::onLevelChanged);
    // onLevelChanged returns while the slider is down, so the moves of a drag do nothing there. Qt
    // clears the down state before it emits sliderReleased, so this connection delivers the final
    // level.
    connect(m_levelSlider, &QSlider::sliderReleased, this, &DepthEditorWindow::onLevelChanged);

    // Gradient direction: the dial applies when its drag ends, the box when a number is typed.
    m_dial->onChanged = [this](double degrees, bool dragging) {
        if (m_refreshing) return;
        m_params.gradientAngle = degrees;
        // setText from code does not emit editingFinished, so this does not run onAngleBoxEdited.
        m_angleBox->setText(QString::number(std::lround(degrees)));
        // The dial has no press signal, so the held and pending flags are set from its reports:
        // one with dragging true only marks the angle as pending, one with dragging false applies
        // it.
        if (dragging) {
            m_sliderHeld = true;
            m_pendingApply = true;
            return;
        }
        m_sliderHeld = false;
        m_pendingApply = false;
        applyParamsToCurrent();
    };
    connect(m_angleBox, &QLineEdit::editingFinished, this, &DepthEditorWindow::onAngleBoxEdited);
}

// Takes any finite number of degrees and wraps it into 0 up to, but not including, 360: 725
// becomes 5 and -90 becomes 270. Other text is replaced by the angle in use, and nothing is
// applied.
void DepthEditorWindow::onAngleBoxEdited() {
    double v = 0;
    if (!parseNumber(m_angleBox->text(), v)) {
        const QSignalBlocker block(m_angleBox);
        m_angleBox->setText(QString::number(std::lround(m_params.gradientAngle)));
        return;
    }
    double a = std::fmod(v, 360.0);
    if (a < 0) a += 360.0;
    // A tiny negative remainder such as -1e-20 plus 360 rounds to exactly 360, which must count as
    // 0.
    if (a >= 360.0) a = 0.0;
    m_params.gradientAngle = a;
    // setAngleDeg does not call onChanged, so the angle is applied once, by the call at the end.
    m_dial->setAngleDeg(a);
    {
        const QSignalBlocker block(m_angleBox);
        m_angleBox->setText(QString::number(std::lround(a)));
    }
    applyParamsToCurrent();
}

// Takes the level from the slider and, while a depth brush session is open, gives it to the region
// being painted as one undoable step. m_level is stored before the checks below, so it changes
// even when no region can take it.
void DepthEditorWindow::onLevelChanged() {
    if (m_refreshing || m_levelSlider->isSliderDown()) return;
    m_level = m_levelSlider->value() * 0.01;
    const int index = m_brushSession;
    // The session's region must also be the current one, because m_params and the controls changed
    // below belong to the current region.
    if (m_tool != 6 || index < 0 || index != m_current || index >= int(m_actions.size())) return;
    lve::DepthAction& region = m_actions[size_t(index)];
    // Flatten keeps its level in p1. An equal level stops here, so a release without a change adds
    // no history step.
    if (region.effect != int(lve::DepthEffect::Flatten) || region.p1 == m_level) return;
    // Holds the old settings for the history step, so it must be filled before p1 is overwritten.
    lve::DepthAction before;
    ActionParams(region).applyTo(before);
    region.p1 = m_level;
    touch(index);
    pushParamStep(index, before);
    // The controls show the region's settings: without this the next control change would write the
    // old level back.
    m_params.p1 = m_level;
    refreshEffectControls();
    recompute();
    rebuildBitmap();
    refreshStatus();
    repaintCanvas();
}
