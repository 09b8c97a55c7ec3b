// The depth editor's effect controls: which rows each effect shows and how they are labelled, loading
// the controls from the current settings (snapped to the controls' grid), the region counter and
// navigation, the tool-dependent top strip, the status line, Apply and "Reset from cues".
#include "depthedit/DepthEditorWindow.h"

#include "depthedit/DepthCanvas.h"
#include "depthedit/GradientAngleDial.h"
#include "editing/UndoStack.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// One slider row in whole slider steps. The stored parameter is a hundredth of the position, so a
// row from -100 to 100 covers -1.0 to 1.0. An empty initializer leaves the label null and hides
// the row.
struct ValueRow {
    const char* label; // nullptr: hidden
    int min;
    int max;
    const char* tip;
};

struct EffectControls {
    ValueRow first;
    ValueRow second;
    // Set both entries or neither: the second is read whenever the first is not null.
    const char* options[2]; // nullptr: no option list
};

// Indexed by the effect number, so the order must match the values of lve::DepthEffect. An entry
// of empty rows shows no shared slider; the special panels are switched by effect number in
// refreshEffectControls.
const EffectControls kEffects[10] = {
    {{"Raise / lower:", -100, 100, "Raise (+, nearer) or lower (-, farther) the depth inside the selection."},
     {},
     {}},
    {{"Radius:", 0, 100, "Smooth the depth inside the selection. Larger = softer."}, {}, {}},
    {{"Strength:", 0, 100, "Dome the selection so its center pushes toward (or away from) the viewer."},
     {},
     {"Bulge out", "Pinch in"}},
    {{"Target depth:", 0, 100,
      "<html>How strongly pixels darker than the threshold are inverted. 1 = a full invert (dark = near); 0 "
      "brings the highlights down to 50%; values between blend the two.</html>"},
     {"Threshold:", 0, 100,
      "<html>Source-luminance cutoff: pixels darker than this are bump-darked (inverted); brighter pixels "
      "are left "
      "unchanged.</html>"},
     {}},
    {{"Target:", 0, 100, "Blend the selected depth toward a single value (or its own mean)."},
     {},
     {"To target value", "To region mean"}},
    {{"Near:", 0, 100, "Depth at the start of the ramp."},
     {"Far:", 0, 100, "Depth at the end of the ramp."},
     {}},
    {{}, {}, {}},
    {{"Strength:", 0, 100,
      "<html>How much the depth is raised (or lowered) once the ramp reaches full strength, deep inside the "
      "region.</html>"},
     {},
     {"Bulge out", "Pinch in"}},
    {{}, {}, {}},
    {{}, {}, {}},
};

// Nearest slider position of a value (halves away from zero), clamped into the slider's range before any
// conversion, so that not-a-number and infinities land inside it too.
int positionOf(double v, const QSlider* s) {
    // std::clamp would pass not-a-number through, and converting that to int is undefined. Zero
    // takes its place, clamped as well because a slider's range need not contain it.
    if (std::isnan(v)) return std::clamp(0, s->minimum(), s->maximum());
    return int(std::clamp(std::round(v), double(s->minimum()), double(s->maximum())));
}

void showRow(QSlider* slider, QLabel* label, QLineEdit* box, bool on) {
    slider->setVisible(on);
    label->setVisible(on);
    box->setVisible(on);
}

} // namespace

// Works in both directions: it sets up the controls from m_params, then writes the snapped slider
// values back into m_params. The region in the list is not touched here; it receives the snapped
// values when applyParamsToCurrent next runs.
void DepthEditorWindow::refreshEffectControls() {
    const bool wasRefreshing = m_refreshing;
    // Filling lists and moving sliders emits change signals. While this flag is set,
    // onEffectSelected and onEffectDir return at once, so loading is not taken for an edit. The
    // earlier value is restored at the end, which lets a caller that already set it keep it.
    m_refreshing = true;
    const int effect = std::clamp(m_params.effect, 0, 9);
    const EffectControls& def = kEffects[effect];
    // Emptied first because the item count decides below whether the list is shown; leftovers from
    // the previous effect would keep it visible.
    m_optionList->clear();
    if (def.first.label) {
        m_value1Label->setText(QString::fromLatin1(def.first.label));
        // The range must be in place before the value is loaded further down, since positionOf and
        // setValue both clamp to it. With a stale range of 0 to 100, a stored -0.4 would load as
        // 0.
        m_value1Slider->setRange(def.first.min, def.first.max);
        m_value1Slider->setToolTip(QString::fromLatin1(def.first.tip));
    }
    if (def.second.label) {
        m_value2Label->setText(QString::fromLatin1(def.second.label));
        m_value2Slider->setRange(0, 100);
        m_value2Slider->setToolTip(QString::fromLatin1(def.second.tip));
    }
    if (def.options[0])
        m_optionList->addItems({QString::fromLatin1(def.options[0]), QString::fromLatin1(def.options[1])});
    // The effects share p1 to p3, so a value left by another effect may make no sense here: a
    // strength of 0.5 becomes 6 levels. The negated comparison also catches not-a-number, which a
    // plain "less than 2" would let through.
    if (effect == int(lve::DepthEffect::Posterize) && !(m_params.p1 >= 2)) m_params.p1 = 6;
    if (effect == int(lve::DepthEffect::Contour) && !(m_params.p2 >= 1)) m_params.p2 = 20;
    showRow(m_value2Slider, m_value2Label, m_value2Box, def.second.label != nullptr);
    // The minimum width is taken from the widest text of the current options, and the style adds
    // its frame and arrow, so neither choice is cut off.
    if (m_optionList->count() > 0) {
        QStyleOptionComboBox opt;
        opt.initFrom(m_optionList);
        int widest = 0;
        for (int i = 0; i < m_optionList->count(); ++i)
            widest =
                std::max(widest, m_optionList->fontMetrics().horizontalAdvance(m_optionList->itemText(i)));
        const QSize contents(widest, m_optionList->fontMetrics().height());
        m_optionList->setMinimumWidth(
            m_optionList->style()
                ->sizeFromContents(QStyle::CT_ComboBox, &opt, contents, m_optionList)
                .width());
        m_optionList->setCurrentIndex(std::clamp(m_params.option, 0, m_optionList->count() - 1));
    }
    m_optionList->setVisible(m_optionList->count() > 0);
    showRow(m_value1Slider, m_value1Label, m_value1Box, def.first.label != nullptr);
    const bool histogram = effect == int(lve::DepthEffect::Histogram);
    m_histPanel->setVisible(histogram);
    m_outputPanel->setVisible(histogram);
    m_posterizePanel->setVisible(effect == int(lve::DepthEffect::Posterize));
    if (effect == int(lve::DepthEffect::Posterize)) {
        // This slider counts in whole units, not hundredths, so p1 is neither multiplied nor
        // divided by 100.
        m_levelsSlider->setValue(positionOf(m_params.p1, m_levelsSlider));
        m_params.p1 = m_levelsSlider->value();
    }
    m_contourPanel->setVisible(effect == int(lve::DepthEffect::Contour));
    if (effect == int(lve::DepthEffect::Contour)) {
        // The distance goes to a slider position and back, which leaves p2 at a distance the
        // slider can express.
        m_peakSlider->setValue(peakStepsPosition(m_params.p2));
        m_params.p2 = peakStepsDistance(m_peakSlider->value());
        m_smoothSlider->setValue(positionOf(100 * m_params.p3, m_smoothSlider));
        m_params.p3 = m_smoothSlider->value() * 0.01;
    }
    m_gradientPanel->setVisible(effect == int(lve::DepthEffect::Gradient));
    if (effect == int(lve::DepthEffect::Gradient)) {
        m_dial->setAngleDeg(m_params.gradientAngle);
        // The box shows whole degrees, while m_params keeps the angle it was given.
        m_angleBox->setText(QString::number(std::lround(m_dial->angleDeg())));
    }
    if (def.first.label) {
        // Snaps to hundredths: a stored 0.374 gives position 37 and is written back as 0.37.
        m_value1Slider->setValue(positionOf(100 * m_params.p1, m_value1Slider));
        m_params.p1 = m_value1Slider->value() * 0.01;
        if (def.second.label) {
            m_value2Slider->setValue(positionOf(100 * m_params.p2, m_value2Slider));
            m_params.p2 = m_value2Slider->value() * 0.01;
        }
    } else if (histogram) {
        // Takes the parameter by reference, because it both loads the slider and stores the
        // snapped value.
        const auto load = [](QSlider* s, double& v) {
            s->setValue(positionOf(100 * v, s));
            v = s->value() * 0.01;
        };
        load(m_shadowsSlider, m_params.p1);
        load(m_highlightsSlider, m_params.p2);
        load(m_midtonesSlider, m_params.p3);
        load(m_lowSlider, m_params.outLow);
        load(m_highSlider, m_params.outHigh);
    }
    m_refreshing = wasRefreshing;
}

void DepthEditorWindow::loadRegionControls() {
    const bool wasRefreshing = m_refreshing;
    m_refreshing = true;
    // Feather drops its fraction instead of rounding, so 12.9 loads as 12. Infinities and
    // not-a-number become 0 before the conversion to int.
    const double feather = std::isfinite(m_params.feather) ? std::trunc(double(m_params.feather)) : 0.0;
    m_featherSlider->setValue(int(std::clamp(feather, 0.0, 64.0)));
    m_growSlider->setValue(std::clamp(m_params.grow, -50, 50));
    m_amountSlider->setValue(positionOf(100 * m_params.amount, m_amountSlider));
    // Without the flag set above, a changed index would run onEffectSelected, which resets the
    // option and angle of the region being loaded.
    m_effectList->setCurrentIndex(std::clamp(m_params.effect, 0, 9));
    m_refreshing = wasRefreshing;
}

// The option and angle start afresh, while the other parameters carry over. refreshEffectControls
// has to run before applyParamsToCurrent, so that the region receives values already fitted to the
// new effect's sliders.
void DepthEditorWindow::onEffectSelected(int index) {
    if (m_refreshing) return;
    m_params.option = 0;
    m_params.gradientAngle = 0;
    m_params.effect = std::clamp(index, 0, 9);
    refreshEffectControls();
    applyParamsToCurrent();
}

void DepthEditorWindow::onEffectDir(int index) {
    // Clearing and refilling the option list also changes its index, to -1 among others; those
    // changes must not reach m_params.
    if (m_refreshing) return;
    m_params.option = index;
    applyParamsToCurrent();
}

void DepthEditorWindow::refreshActionUI() {
    const int n = int(m_actions.size());
    const int c = m_current;
    // m_current counts from zero and is -1 without a selection. With three regions and index 2
    // this reads "3 / 3", and the next and last buttons are off.
    m_counter->setText(c < 0 ? QStringLiteral("0 / 0") : QStringLiteral("%1 / %2").arg(c + 1).arg(n));
    m_firstButton->setEnabled(c > 0);
    m_prevButton->setEnabled(c > 0);
    m_nextButton->setEnabled(c >= 0 && c < n - 1);
    m_lastButton->setEnabled(c >= 0 && c < n - 1);
    m_deleteButton->setEnabled(c >= 0);
    m_clearAllButton->setEnabled(n > 0);
    // The element type is spelled out because a braced list of different widget pointer types has
    // no common type to deduce.
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_featherSlider, m_growSlider, m_amountSlider, m_effectList,
                                         m_value1Slider, m_value2Slider, m_optionList, m_dial})
        w->setEnabled(c >= 0);
}

void DepthEditorWindow::onNav(int which) {
    const int n = int(m_actions.size());
    if (n == 0) return;
    const int c = m_current;
    // The targets may run past either end; selectAction clamps them, so a step back from region 0
    // stays there.
    selectAction(which == 0 ? 0 : which == 1 ? c - 1 : which == 2 ? c + 1 : n - 1);
}

void DepthEditorWindow::updateAdjTopRow() {
    m_toleranceRow->setVisible(m_tool == 4);
    m_sourceRow->setVisible(m_underlayOn);
    m_topStrip->setVisible(m_tool == 4 || m_underlayOn);
}

void DepthEditorWindow::refreshStatus() {
    if (!m_edited.usable()) {
        m_statusLabel->setText(QStringLiteral("No depth loaded."));
        return;
    }
    const int n = int(m_actions.size());
    QString text = QStringLiteral("Depth %1 x %2  -  %3 selection(s)  -  edit, then Apply.")
                       .arg(m_edited.width)
                       .arg(m_edited.height)
                       .arg(n);
    // Multiplied in 64 bits, since pixels times regions can exceed an int. At 1920 x 1080, seven
    // regions give 14,515,200 and no hint, while eight give 16,588,800 and show it. An empty list
    // counts as one region.
    if (qint64(m_edited.width) * qint64(m_edited.height) * qint64(std::max(1, n)) > 15999999)
        text += QStringLiteral("  Each edit takes a moment to recompute.");
    m_statusLabel->setText(text);
}

void DepthEditorWindow::onUpdate() {
    if (m_edited.usable()) emit depthModelUpdated();
}

// Changes nothing itself: a declined question leaves regions and history as they were, and with no
// regions the signal goes out unasked.
void DepthEditorWindow::onReset() {
    // The main window answers by discarding every region and the history: with regions present the
    // user is asked first, since nothing could bring them back.
    if (!m_actions.empty() &&
        !askDiscard(
            this, QStringLiteral("Reset from cues"),
            QStringLiteral("Re-bake the depth map from the cues? This discards all %1 selection(s) and the "
                           "undo history.")
                .arg(m_actions.size())))
        return;
    emit resetFromCuesRequested();
}

void DepthEditorWindow::updateUnderlayControls() {
    {
        const QSignalBlocker block(m_underlayButton);
        m_underlayButton->setChecked(m_underlayOn);
    }
    // Blocked, the slider leaves the stored strength exactly as given; its box is set by hand.
    const QSignalBlocker block(m_sourceSlider);
    // Adding 0.5 before the cut to int rounds to the nearest step. A strength of 0.29 times 100
    // can come out just under 29 and would otherwise show as 28.
    m_sourceSlider->setValue(int(100 * m_underlayStrength + 0.5));
    m_sourceBox->setText(QString::number(m_sourceSlider->value() * 0.01, 'f', 2));
}

void DepthEditorWindow::repaintCanvas() {
    if (m_canvas) m_canvas->update();
}
