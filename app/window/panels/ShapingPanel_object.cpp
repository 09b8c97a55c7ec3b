// The Shaping tab's operations the window drives: the object distance of the structure-depth group,
// the floor row, the depth model's status line and the colour-depth switch.
#include "window/panels/ShapingPanel.h"

#include "MutedLabel.h"
#include "window/panels/PanelHost.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <algorithm>

// Reads and moves the widgets of the Shaping tab on behalf of its callers, mostly for the object
// distance of the structure depth. Each method checks its widget pointers first, so a row that was
// not built turns a call into no action or a neutral answer such as an empty string. The anchoring
// methods write no parameters themselves: they move widgets whose handlers pass the change on,
// which is why their signals stay unblocked.
bool ShapingPanel::colorDepthOn() const {
    return colorDepthGroup && colorDepthGroup->isChecked();
}

void ShapingPanel::followFloorAuto() {
    if (floorSlider && floorAutoCheck) floorSlider->setEnabled(!floorAutoCheck->isChecked());
}

void ShapingPanel::showDepthModelStatus(size_t actions) {
    if (!depthModelStatusLabel) return;
    if (actions == 0) {
        depthModelStatusLabel->setText(QStringLiteral("No depth model."));
        depthModelStatusLabel->setStyleSheet(QStringLiteral("color:#808090;"));
        return;
    }
    // Only a count of exactly 1 drops the plural: 1 gives "Model active (1 action)", 3 gives
    // "Model active (3 actions)".
    depthModelStatusLabel->setText(QStringLiteral("Model active (%1 action%2)")
                                       .arg(actions)
                                       .arg(actions == 1 ? QString() : QStringLiteral("s")));
    depthModelStatusLabel->setStyleSheet(QStringLiteral("color:#2a8a2a;"));
}

void ShapingPanel::restyleMutedLabels(bool dark) {
    restyleMutedLabel(colorDepthCurrentLabel, dark, 11);
    restyleMutedLabel(objectStatusLabel, dark, 11);
}

bool ShapingPanel::hasObjectLookup() const {
    return objectStatusLabel && objectNameEdit;
}

bool ShapingPanel::hasManualDistance() const {
    return objectStatusLabel && manualDistanceSpin && manualDistanceUnitCombo;
}

QString ShapingPanel::objectFieldText() const {
    return objectNameEdit ? objectNameEdit->text() : QString();
}

QString ShapingPanel::objectName() const {
    return objectFieldText().trimmed();
}

void ShapingPanel::clearObjectName() {
    if (objectNameEdit) objectNameEdit->clear();
}

void ShapingPanel::showObjectStatus(ObjectTone tone, const QString& text) {
    if (!objectStatusLabel) return;
    switch (tone) {
    case ObjectTone::Muted:
        // The muted look depends on the background, so the host applies it; the other tones are
        // fixed colours.
        host_.styleMutedLabel(objectStatusLabel, 11);
        break;
    case ObjectTone::Failed:
        objectStatusLabel->setStyleSheet(QStringLiteral("color:#b04040; font-size:11px;"));
        break;
    case ObjectTone::Found:
        objectStatusLabel->setStyleSheet(QStringLiteral("color:#2a8a2a; font-size:11px;"));
        break;
    case ObjectTone::Clamped:
        objectStatusLabel->setStyleSheet(QStringLiteral("color:#b07030; font-size:11px;"));
        break;
    }
    objectStatusLabel->setText(text);
}

int ShapingPanel::manualDistanceUnit() const {
    // -1 is no row of the combo, so a caller can tell a missing row from the first unit.
    return manualDistanceUnitCombo ? manualDistanceUnitCombo->currentIndex() : -1;
}

double ShapingPanel::manualDistance() const {
    return manualDistanceSpin ? manualDistanceSpin->value() : 0.0;
}

void ShapingPanel::showManualDistance(int unit, double value) {
    if (!manualDistanceUnitCombo) return;
    // A combo without the entry keeps the nearest one rather than none.
    if (manualDistanceUnitCombo->count() > 0)
        manualDistanceUnitCombo->setCurrentIndex(std::clamp(unit, 0, manualDistanceUnitCombo->count() - 1));
    if (manualDistanceSpin) manualDistanceSpin->setValue(value);
}

void ShapingPanel::anchorAtObjectDepth(double depth) {
    // The widgets' own handlers copy the change into the parameters and schedule the render.
    if (structureDepthBox && !structureDepthBox->isChecked()) structureDepthBox->setChecked(true);
    // Only a weight of 0 is raised, since the anchor would then count for nothing; a weight of 40
    // stays 40.
    if (objectFitSlider && objectFitSlider->value() == 0) objectFitSlider->setValue(100);
    // Adding 0.5 before the cut to int rounds to the nearest hundredth: 0.376 gives 38.1 and so
    // 38.
    if (anchorDepthSlider) anchorDepthSlider->setValue(int(100.0 * depth + 0.5));
}

void ShapingPanel::anchorAtDraggedDepth(int sliderValue) {
    if (structureDepthBox && !structureDepthBox->isChecked()) structureDepthBox->setChecked(true);
    // Unlike anchorAtObjectDepth(), this replaces a weight the user had already set.
    if (objectFitSlider) objectFitSlider->setValue(objectFitSlider->maximum());
    if (anchorDepthSlider) anchorDepthSlider->setValue(sliderValue);
}
