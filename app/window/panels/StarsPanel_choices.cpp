// The Stars tab's choices and status lines as the window reads and sets them.
#include "window/panels/StarsPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include <utility>

// The widget pointers start as null, so a switch that has not been built yet reads as off instead
// of being dereferenced. The next two getters follow the same rule.
bool StarsPanel::starSeparationOn() const {
    return starSeparationCheck && starSeparationCheck->isChecked();
}

bool StarsPanel::aiSeparationOn() const {
    return aiStarSeparationCheck && aiStarSeparationCheck->isChecked();
}

bool StarsPanel::syntheticStarsOn() const {
    return syntheticStarsBox && syntheticStarsBox->isChecked();
}

// A result of -1 has two sources: no combo box exists, or Qt reports -1 because the box has no
// current row. Callers must check for it before using the result as a row number.
int StarsPanel::starDepthModelIndex() const {
    return starDepthModelCombo ? starDepthModelCombo->currentIndex() : -1;
}

// Signals are not blocked here, so a change of row runs the slots connected to the combo box
// before this returns; choosing the current row again emits no index change.
void StarsPanel::chooseStarDepthModel(int index) {
    if (starDepthModelCombo) starDepthModelCombo->setCurrentIndex(index);
}

// The connection ends when context is destroyed, so f may use that object's state while connected.
// Call this after the check box exists, as otherwise nothing is connected. The signal also fires
// for a setChecked from code that changes the state, not just for clicks.
void StarsPanel::onAiSeparationToggled(QObject* context, const std::function<void(bool)>& f) {
    if (aiStarSeparationCheck) connect(aiStarSeparationCheck, &QCheckBox::toggled, context, f);
}

void StarsPanel::setSyntheticStatus(const QString& text) {
    if (synthStatusLabel) synthStatusLabel->setText(text);
}

void StarsPanel::setCatalogStatus(const QString& text) {
    if (catalogStatusLabel) catalogStatusLabel->setText(text);
}

// The group box must already exist. A changed state emits toggled, so connected slots run as they
// would for a user's click.
void StarsPanel::showSyntheticStars(bool on) {
    syntheticStarsBox->setChecked(on);
}

int StarsPanel::unmatchedStarsChoice() const {
    return unmatchedStarsCombo->currentIndex();
}

void StarsPanel::showUnmatchedStarsChoice(int index, bool keepRowShown) {
    // The index goes first: slots reacting to it run inside this call, and the visibility set
    // afterwards has the last word on the keep row.
    unmatchedStarsCombo->setCurrentIndex(index);
    if (keepRow) keepRow->setVisible(keepRowShown);
}

int StarsPanel::keepPickChoice() const {
    return keepPickCombo->currentIndex();
}

void StarsPanel::showKeepPickChoice(int index) {
    keepPickCombo->setCurrentIndex(index);
}

int StarsPanel::keepUnitChoice() const {
    return keepUnitCombo ? keepUnitCombo->currentIndex() : -1;
}

void StarsPanel::showKeepUnitChoice(int index) {
    keepUnitCombo->setCurrentIndex(index);
}

double StarsPanel::keepAmount() const {
    return keepAmountSpin->value();
}

// The spin box fits the value to its current range and decimals, so these must be set up for the
// unit beforehand: with a maximum of 100, a value of 250 would be shown, and read back by
// keepAmount, as 100.
void StarsPanel::showKeepAmount(double value) {
    // Holds back the spin box's own signals until the end of the function, then restores their
    // earlier blocked state; the displayed text still updates.
    const QSignalBlocker blocker(keepAmountSpin);
    keepAmountSpin->setValue(value);
}

int StarsPanel::distanceScaleChoice() const {
    return distanceScaleCombo->currentIndex();
}

void StarsPanel::showDistanceScaleChoice(int index) {
    distanceScaleCombo->setCurrentIndex(index);
}

// Call this once the widgets are built, since it names just those that exist at that moment.
void StarsPanel::nameWidgets() {
    // Stable names (never shown) by which the widget tests and benchmarks find the rows, as a user
    // finds them by their labels. The collapsible sections keep theirs: their titles, under which
    // they remember being collapsed.
    const std::pair<QObject*, const char*> named[] = {
        {starSeparationCheck, "starSeparationCheck"},
        {detectThresholdSlider, "detectThresholdSlider"},
        {detectMinBrightnessSlider, "detectMinBrightnessSlider"},
        {detectMinBrightnessEdit, "detectMinBrightnessEdit"},
        {detectMaxRadiusSlider, "detectMaxRadiusSlider"},
        {companionWipeSlider, "companionWipeSlider"},
        {splitMergedCheck, "splitMergedCheck"},
        {detectBackgroundSlider, "detectBackgroundSlider"},
        {aiStarSeparationCheck, "aiStarSeparationCheck"},
        {starDepthModelCombo, "starDepthModelCombo"},
        {starPlaneSlider, "starPlaneSlider"},
        {starSpreadSlider, "starSpreadSlider"},
        {starFloatationSlider, "starFloatationSlider"},
        {starPopSlider, "starPopSlider"},
        {starOcclusionSlider, "starOcclusionSlider"},
        {maxStarsSlider, "maxStarsSlider"},
        {maxStarsEdit, "maxStarsEdit"},
        {realDepthStarsGroup, "realDepthStarsGroup"},
        {unmatchedStarsCombo, "unmatchedStarsCombo"},
        {keepRow, "keepRow"},
        {keepCheck, "keepCheck"},
        {keepPickCombo, "keepPickCombo"},
        {keepAmountSpin, "keepAmountSpin"},
        {keepUnitCombo, "keepUnitCombo"},
        {distanceScaleCombo, "distanceScaleCombo"},
        {depthExaggerationSlider, "depthExaggerationSlider"},
        {catalogStatusLabel, "catalogStatusLabel"},
        {locateInSkyButton, "locateInSkyButton"},
        {starGlowSlider, "starGlowSlider"},
        {starSoftnessSlider, "starSoftnessSlider"},
        {starGlowEdit, "starGlowEdit"},
        {starSoftnessEdit, "starSoftnessEdit"},
        {starProfileDefaultsButton, "starProfileDefaultsButton"},
        {starProfileOkButton, "starProfileOkButton"},
        {starProfileCancelButton, "starProfileCancelButton"},
        {synthLimitMagSlider, "synthLimitMagSlider"},
        {synthBrightnessSlider, "synthBrightnessSlider"},
        {synthSizeSlider, "synthSizeSlider"},
        {synthFaintBoostSlider, "synthFaintBoostSlider"},
        {synthStatusLabel, "synthStatusLabel"},
    };
    // Pointers still null are skipped, so a row that was not built needs no special case in the
    // table.
    for (const auto& [object, name] : named)
        if (object) object->setObjectName(QLatin1String(name));
}
