// The Shaping tab's rows as the parameter binding reads and shows them, and the stable names by which
// the widget tests find them.
#include "window/panels/ShapingPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The slider position nearest to `position`: a value beyond the range (or not a number) from a damaged
// file lands on the range end, or leaves the slider, instead of overflowing the conversion.
void moveSliderNear(QSlider* slider, double position) {
    if (!slider || std::isnan(position)) return;
    slider->setValue(
        int(std::lround(std::clamp(position, double(slider->minimum()), double(slider->maximum())))));
}

} // namespace

bool ShapingPanel::structureDepthOn() const {
    return structureDepthBox->isChecked();
}

void ShapingPanel::showStructureDepth(bool on) {
    structureDepthBox->setChecked(on);
}

ShapingPanel::ColorRowValues ShapingPanel::colorRow(int row) const {
    const ColorDepthRowControls& c = colorDepthRows[size_t(row)];
    ColorRowValues values;
    values.enabled = c.enable && c.enable->isChecked();
    values.colour = c.colour;
    values.range = c.first ? c.first->value() : 0;
    values.depth = c.second ? c.second->value() : 0;
    return values;
}

void ShapingPanel::showColorRow(int row, bool enabled, const QColor& colour, double range, double depth) {
    ColorDepthRowControls& c = colorDepthRows[size_t(row)];
    if (c.enable) c.enable->setChecked(enabled);
    c.colour = colour;
    if (QPushButton* swatch = colorRowSwatch[size_t(row)])
        swatch->setStyleSheet(QStringLiteral("background:%1;").arg(c.colour.name()));
    moveSliderNear(c.first, range);
    moveSliderNear(c.second, depth);
}

void ShapingPanel::switchOnExternalDepth() {
    if (externalDepthBox && !externalDepthBox->isChecked()) externalDepthBox->setChecked(true);
}

bool ShapingPanel::objectFieldEmpty() const {
    return objectNameEdit && objectNameEdit->text().trimmed().isEmpty();
}

void ShapingPanel::fillObjectField(const QString& name) {
    if (objectNameEdit) objectNameEdit->setText(name);
}

void ShapingPanel::nameWidgets() {
    // Stable names (never shown) by which the widget tests and benchmarks find the rows, as a user
    // finds them by their labels. The collapsible sections keep theirs: their titles, under which
    // they remember being collapsed.
    const std::pair<QObject*, const char*> named[] = {
        {colorDepthWeightSlider, "colorDepthWeightSlider"},
        {colorDepthGammaSlider, "colorDepthGammaSlider"},
        {colorDepthEdgeFadeSlider, "colorDepthEdgeFadeSlider"},
        {colorDepthSmoothnessSlider, "colorDepthSmoothnessSlider"},
        {colorDepthApplyButton, "colorDepthApplyButton"},
        {colorDepthCurrentLabel, "colorDepthCurrentLabel"},
        {depthMapNameLabel, "depthMapNameLabel"},
        {viewDepthMapButton, "viewDepthMapButton"},
        {clearDepthMapButton, "clearDepthMapButton"},
        {depthMapBlendSlider, "depthMapBlendSlider"},
        {depthMapModeCombo, "depthMapModeCombo"},
        {paintedSmoothnessSlider, "paintedSmoothnessSlider"},
        {paintedGammaSlider, "paintedGammaSlider"},
        {objectFitSlider, "objectFitSlider"},
        {anchorDepthSlider, "anchorDepthSlider"},
        {objectThicknessSlider, "objectThicknessSlider"},
        {floorAutoCheck, "floorAutoCheck"},
        {floorSlider, "floorSlider"},
        {floorEdit, "floorEdit"},
        {objectNameEdit, "objectNameEdit"},
        {manualDistanceSpin, "manualDistanceSpin"},
        {manualDistanceUnitCombo, "manualDistanceUnitCombo"},
        {objectStatusLabel, "objectStatusLabel"},
        {depthModelStatusLabel, "depthModelStatusLabel"},
        {depthModelModeCombo, "depthModelModeCombo"},
        {depthModelBlendSlider, "depthModelBlendSlider"},
    };
    for (const auto& [object, name] : named)
        if (object) object->setObjectName(QLatin1String(name));
    for (int i = 0; i < kColorRows; ++i) {
        const QString row = QStringLiteral("colorDepthRow%1").arg(i);
        const ColorDepthRowControls& c = colorDepthRows[size_t(i)];
        if (c.enable) c.enable->setObjectName(row + QStringLiteral("Enable"));
        if (c.first) c.first->setObjectName(row + QStringLiteral("Range"));
        if (c.second) c.second->setObjectName(row + QStringLiteral("Depth"));
        if (colorRowSwatch[size_t(i)])
            colorRowSwatch[size_t(i)]->setObjectName(row + QStringLiteral("Swatch"));
    }
}
