// The binding between the control panel and the parameter record: one table of rows (field key and
// conversion); the field itself comes from the engine's parameter list by its key, the control from the
// page that registered it. The record is the truth: the panel shows it (showFields) and a control
// writes its own field back only when the user changes it (connectBindings).
//
// A row whose control does not exist (yet) is skipped in both directions, so a tab that is not built
// simply leaves its fields alone, and a tab that is added later only has to create its controls.
#include "window/panels/ControlPanel.h"

#include "prefs/PreferencesController.h"
#include "window/MainWindow.h"

#include "AppSettings.h"
#include "widgets/SliderRow.h"
#include "window/panels/DepthPanel.h"
#include "window/panels/ParallaxPanel.h"
#include "window/panels/PostPanel.h"
#include "window/panels/ShapingPanel.h"
#include "window/panels/StarsPanel.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using PB = ParamBinding;
using BK = BindKind;
using lve::LVParams;

// Half away from zero, as the record's values go back to integer slider positions.
int roundPos(double v) {
    return int(std::lround(v));
}

bool isChecked(QObject* control) {
    if (auto* box = qobject_cast<QGroupBox*>(control)) return box->isChecked();
    if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->isChecked();
    return false;
}

void setChecked(QObject* control, bool on) {
    if (auto* box = qobject_cast<QGroupBox*>(control))
        box->setChecked(on);
    else if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->setChecked(on);
}

// A combo index from a record value: a value outside the list would leave the combo without a
// selection (index -1), which the next copy would store; the nearest entry is taken instead.
void setComboIndex(QComboBox* combo, int index) {
    if (!combo || combo->count() == 0) return;
    combo->setCurrentIndex(std::clamp(index, 0, combo->count() - 1));
}

// Moves a slider to the position nearest to a record value; a value beyond the slider's range (or not
// a number) from a damaged file lands on the range end instead of overflowing the conversion.
void setSliderTo(QSlider* slider, double position) {
    if (std::isnan(position)) return;
    slider->setValue(roundPos(std::clamp(position, double(slider->minimum()), double(slider->maximum()))));
}

// Every field of the engine's parameter list with a member pointer of its kind (text fields and the
// list's slots carry none), so that a row names its field by key alone.
struct FieldRef {
    const char* key;
    float LVParams::*real = nullptr;
    int32_t LVParams::*integer = nullptr;
    bool LVParams::*flag = nullptr;
};
FieldRef refOf(const char* key, float LVParams::*member) {
    return {key, member, nullptr, nullptr};
}
FieldRef refOf(const char* key, int32_t LVParams::*member) {
    return {key, nullptr, member, nullptr};
}
FieldRef refOf(const char* key, bool LVParams::*member) {
    return {key, nullptr, nullptr, member};
}
FieldRef refOf(const char* key, std::string LVParams::*) {
    return {key};
}

const FieldRef& fieldOf(const char* key) {
#define LV_FIELD_REF(kind, name, def, bounds) refOf(#name, &LVParams::name),
#define LV_NO_REF(key)
    static const FieldRef kFields[] = {LVE_PARAM_LIST(LV_FIELD_REF, LV_NO_REF)};
#undef LV_FIELD_REF
#undef LV_NO_REF
    static const FieldRef kNone{""};
    for (const FieldRef& f : kFields)
        if (std::strcmp(f.key, key) == 0) return f;
    return kNone; // a row without a field of the list binds nothing (the binding test names it)
}

// A slider of a real field; kind is its step (Hundredths, Tenths, Whole).
PB real(const char* key, BK kind) {
    PB row{key, kind};
    row.floatField = fieldOf(key).real;
    return row;
}

// A slider of a whole-number field.
PB count(const char* key) {
    PB row{key, BK::WholeInt};
    row.intField = fieldOf(key).integer;
    return row;
}

// A check box or checkable section of a flag.
PB flag(const char* key) {
    PB row{key, BK::Check};
    row.boolField = fieldOf(key).flag;
    return row;
}

// A combo box of a whole-number field (its index).
PB choice(const char* key) {
    PB row{key, BK::Index};
    row.intField = fieldOf(key).integer;
    return row;
}

PB custom(const char* key, void (*toRecord)(MainWindow&), void (*toControl)(MainWindow&)) {
    PB row{key, BK::Custom};
    row.toRecord = toRecord;
    row.toControl = toControl;
    return row;
}

// ---- custom rows ----

// "Structure depth" switches both anchoring flags; going back it follows resolveDistance.
void structureDepthToRecord(MainWindow& w) {
    const bool on = w.shapingTab()->structureDepthOn();
    w.document().params.resolveDistance = on;
    w.document().params.manualAnchorOn = on;
}
void structureDepthToControl(MainWindow& w) {
    w.shapingTab()->showStructureDepth(w.document().params.resolveDistance);
}

// The "Convergence" slider is only used while automatic convergence is off.
void autoConvergenceToRecord(MainWindow& w) {
    w.document().params.autoConvergence = w.parallaxTab()->autoConvergenceCheck->isChecked();
    if (w.parallaxTab()->convergenceSlider)
        w.parallaxTab()->convergenceSlider->setEnabled(!w.document().params.autoConvergence);
}
void autoConvergenceToControl(MainWindow& w) {
    w.parallaxTab()->autoConvergenceCheck->setChecked(w.document().params.autoConvergence);
    if (w.parallaxTab()->convergenceSlider)
        w.parallaxTab()->convergenceSlider->setEnabled(!w.document().params.autoConvergence);
}

// Synthetic stars decide where the star input comes from: 3 synthetic, 2 a loaded starless and
// stars pair, 0 the image itself.
void syntheticToRecord(MainWindow& w) {
    const bool on = w.starsTab()->syntheticStarsOn();
    w.document().params.syntheticStarsEnabled = on;
    w.document().params.starInputMode = on ? 3 : (w.document().starPairLoaded ? 2 : 0);
}
void syntheticToControl(MainWindow& w) {
    w.starsTab()->showSyntheticStars(w.document().params.syntheticStarsEnabled ||
                                     w.document().params.starInputMode == 3);
}

// The keep row belongs to "Omit" (the value 2 itself, not just the third entry).
void unmatchedToRecord(MainWindow& w) {
    w.document().params.starCatalogUnmatched = w.starsTab()->unmatchedStarsChoice();
}
void unmatchedToControl(MainWindow& w) {
    const int v = w.document().params.starCatalogUnmatched;
    w.starsTab()->showUnmatchedStarsChoice(v <= 0 ? 0 : (v == 1 ? 1 : 2), v == 2);
}

void keepPickToRecord(MainWindow& w) {
    w.document().params.starCatalogKeepPick = w.starsTab()->keepPickChoice();
}
void keepPickToControl(MainWindow& w) {
    w.starsTab()->showKeepPickChoice(w.document().params.starCatalogKeepPick == 1 ? 1 : 0);
}

// Unit entry 1 is "%": metric 0 is a share, anything else a count.
void keepUnitToRecord(MainWindow& w) {
    w.document().params.starCatalogKeepMetric = w.starsTab()->keepUnitChoice() == 1 ? 0 : 1;
}
void keepUnitToControl(MainWindow& w) {
    w.starsTab()->showKeepUnitChoice(w.document().params.starCatalogKeepMetric == 0 ? 1 : 0);
}

void keepAmountToRecord(MainWindow& w) {
    const double v = w.starsTab()->keepAmount();
    if (w.starsTab()->keepUnitChoice() == 1)
        w.document().params.starCatalogKeepPercent = float(v);
    else
        w.document().params.starCatalogKeepCount = int32_t(std::floor(v + 0.5));
}
void keepAmountToControl(MainWindow& w) {
    w.starsTab()->showKeepAmount(w.document().params.starCatalogKeepMetric != 0
                                     ? double(w.document().params.starCatalogKeepCount)
                                     : double(w.document().params.starCatalogKeepPercent));
}

void distanceScaleToRecord(MainWindow& w) {
    w.document().params.starDepthScale = w.starsTab()->distanceScaleChoice();
}
void distanceScaleToControl(MainWindow& w) {
    w.starsTab()->showDistanceScaleChoice(w.document().params.starDepthScale > 0 ? 1 : 0);
}

// The ten colour rows as colorDepthEntries: every row, enabled or not, joined by ";".
void colorRowsToRecord(MainWindow& w) {
    std::vector<lve::ColorDepthRow> rows;
    for (int i = 0; i < ShapingPanel::kColorRows; ++i) {
        const ShapingPanel::ColorRowValues c = w.shapingTab()->colorRow(i);
        lve::ColorDepthRow row;
        row.enabled = c.enabled;
        row.r = float(c.colour.redF());
        row.g = float(c.colour.greenF());
        row.b = float(c.colour.blueF());
        row.radius = float(c.range / 100.0);
        row.depth = float(c.depth / 100.0);
        rows.push_back(row);
    }
    w.document().params.colorDepthEntries = lve::colorDepthRowsToText(rows);
}

// Back to the rows: a part with fewer than six fields, and every row past the last part, keeps its
// state. The numbers are read with a decimal point whatever the locale.
void colorRowsToControls(MainWindow& w) {
    const QStringList parts = QString::fromStdString(w.document().params.colorDepthEntries)
                                  .split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (int i = 0; i < ShapingPanel::kColorRows && i < parts.size(); ++i) {
        const QStringList f = parts[i].split(QLatin1Char(','));
        if (f.size() < 6) continue;
        bool isInt = false;
        const int on = f[0].trimmed().toInt(&isInt, 10);
        const auto number = [](const QString& t) {
            bool ok = false;
            const double v = t.trimmed().toDouble(&ok);
            return ok && std::isfinite(v) ? v : 0.0;
        };
        // A colour channel outside 0..1 would make an invalid colour.
        const auto channel = [&number](const QString& t) { return float(std::clamp(number(t), 0.0, 1.0)); };
        w.shapingTab()->showColorRow(i, isInt && on != 0,
                                     QColor::fromRgbF(channel(f[1]), channel(f[2]), channel(f[3]), 1.0f),
                                     number(f[4]) * 100.0, number(f[5]) * 100.0);
    }
}

std::vector<PB> buildTable() {
    return {
        real("structureWeight", BK::Hundredths),
        real("parallaxAmount", BK::Whole),
        flag("luminanceEnabled"),
        real("luminanceWeight", BK::Hundredths),
        real("aiDepthWeight", BK::Hundredths),
        real("structureScale", BK::Tenths),
        flag("invertDepth"),
        flag("narrowbandEnabled"),
        real("narrowbandWeight", BK::Hundredths),
        choice("nearChannel"),
        choice("farChannel"),
        custom("resolveDistance", structureDepthToRecord, structureDepthToControl),
        real("objectFit", BK::Hundredths),
        real("manualAnchorDepth", BK::Hundredths),
        real("objectThickness", BK::Hundredths),
        flag("floorAuto"),
        real("backgroundFloor", BK::Hundredths),
        flag("colorDepthEnabled"),
        real("colorDepthWeight", BK::Hundredths),
        real("colorDepthGamma", BK::Hundredths),
        real("colorDepthSmoothness", BK::Tenths),
        real("colorDepthGaussian", BK::Tenths),
        custom("colorDepthEntries", colorRowsToRecord, colorRowsToControls),
        flag("depthMapEnabled"),
        real("depthMapBlend", BK::Hundredths),
        choice("depthMapMode"),
        flag("depthModelEnabled"),
        real("depthModelBlend", BK::Hundredths),
        choice("depthModelMode"),
        real("paintedSmoothness", BK::Tenths),
        real("paintedGamma", BK::Hundredths),
        real("smoothness", BK::Tenths),
        real("edgePreservation", BK::Hundredths),
        real("depthGamma", BK::Hundredths),
        real("convergence", BK::Hundredths),
        custom("autoConvergence", autoConvergenceToRecord, autoConvergenceToControl),
        real("maxDisparity", BK::Whole),
        choice("anaglyphMode"),
        flag("swapEyes"),
        flag("starSeparationEnabled"),
        choice("starDepthModel"),
        real("starPlane", BK::Hundredths),
        real("starDepthRange", BK::Hundredths),
        real("starFloatation", BK::Hundredths),
        real("starOcclusion", BK::Hundredths),
        count("starMaxRendered"),
        flag("starSoftEdges"),
        real("starCompanionWipe", BK::Hundredths),
        flag("starClusterSplit"),
        real("starEdgeGlow", BK::Hundredths),
        real("starEdgeSoftness", BK::Hundredths),
        custom("syntheticStarsEnabled", syntheticToRecord, syntheticToControl),
        real("starLimitMag", BK::Tenths),
        real("starBrightness", BK::Hundredths),
        real("starFwhm", BK::Tenths),
        real("starFaintBoost", BK::Tenths),
        custom("starCatalogUnmatched", unmatchedToRecord, unmatchedToControl),
        flag("starCatalogKeepBright"),
        custom("starCatalogKeepPick", keepPickToRecord, keepPickToControl),
        custom("starCatalogKeepMetric", keepUnitToRecord, keepUnitToControl),
        custom("starCatalogKeepAmount", keepAmountToRecord, keepAmountToControl),
        custom("starDepthScale", distanceScaleToRecord, distanceScaleToControl),
        real("starDepthExaggeration", BK::Hundredths),
        real("wiggleAmplitude", BK::Tenths),
        count("wiggleFrames"),
        count("wiggleFps"),
        real("wigglePathAngle", BK::Whole),
        flag("wiggleCircular"),
        flag("postEnabled"),
        real("postBlack", BK::Hundredths),
        real("postWhite", BK::Hundredths),
        real("postGamma", BK::Hundredths),
        real("postBrightness", BK::Hundredths),
        real("postContrast", BK::Hundredths),
        real("postTemperature", BK::Hundredths),
        real("postTint", BK::Hundredths),
        real("postSaturation", BK::Hundredths),
        real("postVibrance", BK::Hundredths),
        real("postHue", BK::Whole),
    };
}

// The control of a row: the one its panel registered when it built it.
QObject* controlOf(MainWindow& w, const PB& row) {
    return w.controls().boundControl(row.key);
}

// True when the row has the member its conversion needs (a key missing from the engine's list has
// none and binds nothing).
bool hasField(const PB& row) {
    switch (row.kind) {
    case BK::Hundredths:
    case BK::Tenths:
    case BK::Whole:
        return row.floatField != nullptr;
    case BK::WholeInt:
    case BK::Index:
        return row.intField != nullptr;
    case BK::Check:
        return row.boolField != nullptr;
    case BK::Custom:
        return row.toRecord && row.toControl;
    }
    return false;
}

// Copies one row's control into the record.
void rowToRecord(MainWindow& w, const PB& row) {
    QObject* control = controlOf(w, row);
    if (!control || !hasField(row)) return;
    LVParams& p = w.document().params;
    switch (row.kind) {
    case BK::Hundredths:
    case BK::Tenths:
    case BK::Whole:
        if (auto* s = qobject_cast<QSlider*>(control)) p.*row.floatField = float(s->value() / row.divisor());
        break;
    case BK::WholeInt:
        if (auto* s = qobject_cast<QSlider*>(control)) p.*row.intField = s->value();
        break;
    case BK::Check:
        p.*row.boolField = isChecked(control);
        break;
    case BK::Index:
        if (auto* c = qobject_cast<QComboBox*>(control)) p.*row.intField = c->currentIndex();
        break;
    case BK::Custom:
        row.toRecord(w);
        break;
    }
}

// Copies one row of the record into its control.
void rowToControl(MainWindow& w, const PB& row) {
    QObject* control = controlOf(w, row);
    if (!control || !hasField(row)) return;
    const LVParams& p = w.document().params;
    switch (row.kind) {
    case BK::Hundredths:
    case BK::Tenths:
    case BK::Whole:
        if (auto* s = qobject_cast<QSlider*>(control))
            setSliderTo(s, double(p.*row.floatField) * row.divisor());
        break;
    case BK::WholeInt:
        if (auto* s = qobject_cast<QSlider*>(control)) s->setValue(p.*row.intField);
        break;
    case BK::Check:
        setChecked(control, p.*row.boolField);
        break;
    case BK::Index:
        setComboIndex(qobject_cast<QComboBox*>(control), p.*row.intField);
        break;
    case BK::Custom:
        row.toControl(w);
        break;
    }
}

} // namespace

double ParamBinding::step() const {
    // 1 / 100 and 1 / 10 round to the very doubles 0.01 and 0.1 are.
    const double d = divisor();
    return d > 0.0 ? 1.0 / d : 0.0;
}

double ParamBinding::divisor() const {
    switch (kind) {
    case BindKind::Hundredths:
        return 100.0;
    case BindKind::Tenths:
        return 10.0;
    case BindKind::Whole:
    case BindKind::WholeInt:
        return 1.0;
    default:
        return 0.0;
    }
}

const std::vector<ParamBinding>& ControlPanel::bindings() {
    static const std::vector<ParamBinding> table = buildTable();
    return table;
}

const ParamBinding* ControlPanel::findBinding(const char* key) {
    for (const ParamBinding& row : bindings())
        if (std::strcmp(row.key, key) == 0) return &row;
    return nullptr;
}

double ControlPanel::anchorUnitParsecs(int unit) {
    // Light-years, thousands and millions of them, parsecs, kiloparsecs.
    static constexpr double kParsecsPerUnit[] = {1.0 / 3.26156, 1000.0 / 3.26156, 1.0e6 / 3.26156, 1.0,
                                                 1000.0};
    return unit >= 0 && unit < 5 ? kParsecsPerUnit[unit] : 0.0;
}

void ControlPanel::readControls() {
    for (const ParamBinding& row : bindings()) rowToRecord(w, row);
}

void ControlPanel::connectBindings() {
    // The record is the truth: a control writes its own field when the user changes it, and only
    // then. A value loaded from a project stays exact until its control is moved, even where the
    // control's step is coarser than the value.
    for (const ParamBinding& row : bindings()) {
        QObject* control = controlOf(w, row);
        if (!control) continue;
        const char* key = row.key;
        const auto write = [this, key] { writeParamFromControl(key); };
        if (auto* slider = qobject_cast<QSlider*>(control))
            connect(slider, &QSlider::valueChanged, this, write);
        else if (auto* box = qobject_cast<QGroupBox*>(control))
            connect(box, &QGroupBox::toggled, this, write);
        else if (auto* button = qobject_cast<QAbstractButton*>(control))
            connect(button, &QAbstractButton::toggled, this, write);
        else if (auto* combo = qobject_cast<QComboBox*>(control))
            connect(combo, &QComboBox::currentIndexChanged, this, write);
        else if (auto* spin = qobject_cast<QDoubleSpinBox*>(control))
            connect(spin, &QDoubleSpinBox::valueChanged, this, write);
    }
}

void ControlPanel::bindControl(const char* key, QObject* control) {
    boundControls[key] = control;
}

QObject* ControlPanel::boundControl(const char* key) const {
    const auto it = boundControls.find(key);
    return it == boundControls.end() ? nullptr : it->second.data();
}

void ControlPanel::showRecord() {
    const bool wasSyncing = w.fillingFromRecord();
    w.setFillingFromRecord(true);
    for (const ParamBinding& row : bindings()) rowToControl(w, row);
    w.setFillingFromRecord(wasSyncing);
}

void ControlPanel::showFields(std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (const ParamBinding* row = findBinding(key)) rowToControl(w, *row);
}

void ControlPanel::writeParamFromControl(const char* key) {
    if (w.fillingFromRecord()) return;
    const ParamBinding* row = findBinding(key);
    if (!row) return;
    rowToRecord(w, *row);
    // An open flyby editor draws its wiggle arrows from these two.
    const std::string_view field(key);
    if (field == "wigglePathAngle" || field == "wiggleAmplitude") w.pushWiggleToEditor();
}

QSlider* ControlPanel::addParamRow(QVBoxLayout* layout, const QString& label, const char* key, int decimals,
                                   bool percent, QWidget* parent, const QString& tooltip,
                                   const std::function<void()>& onChange, QLineEdit** outEdit) {
    const ParamBinding* row = findBinding(key);
    const double step = row && row->step() > 0.0 ? row->step() : 0.01;
    int lo = 0;
    int hi = 100;
    int start = 0;
    if (const lve::ParamRange* range = lve::findParamRange(key)) {
        lo = lve::paramLo(key, step);
        hi = lve::paramHi(key, step);
        start = std::clamp(roundPos(range->def * (row ? row->divisor() : 100.0)), lo, hi);
    }
    QSlider* slider = addFloatRow(layout, label, lo, hi, start, step, decimals, parent, onChange, percent,
                                  percent ? &percentRefreshers() : nullptr, tooltip, nullptr, outEdit);
    // The row registers itself as the control of its field.
    bindControl(key, slider);
    return slider;
}
