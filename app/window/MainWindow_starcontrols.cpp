// Enabling and visibility of the star controls, which follow the document (image, sky solution, a
// loaded starless and stars pair) and the AI model; the star-profile snapshot behind the profiling
// section's Cancel; and the star settings the pipeline reads straight from the panel. These functions
// keep no state apart from the snapshot, so calling them more often than needed is harmless.
#include "window/MainWindow.h"

#include "AppSettings.h"
#include "lv_starless_ai.h"
#include "window/CollapsibleBox.h"
#include "window/SliderRow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

const char kPairTip[] =
    "<html>Not used: this image already comes as a separate starless and stars pair, so those layers are "
    "used directly. Star separation would only re-derive - less accurately - what you already "
    "supplied.</html>";

} // namespace

void MainWindow::updateStarControlsEnabled() {
    const bool separationOn = imageLoaded() && starSeparationCheck && starSeparationCheck->isChecked();
    const bool pairPresent = doc.starPairLoaded && doc.starsLayer.usable();
    const bool syntheticOn = syntheticStarsBox && syntheticStarsBox->isChecked();
    const bool classic = !pairPresent;
    const bool aiAllowed = separationOn && !pairPresent;
    const bool aiModel = lve::StarlessAI::available();

    if (starDetectionBox) {
        starDetectionBox->setEnabled(separationOn);
        if (!separationOn)
            if (auto* box = qobject_cast<CollapsibleGroupBox*>(starDetectionBox)) box->setCollapsed(true);
    }
    bool radiusAndBackground = classic;
    if (aiStarSeparationCheck && aiStarSeparationCheck->isChecked())
        radiusAndBackground = !(aiModel || pairPresent);
    setSliderRowEnabled(detectThresholdSlider, classic);
    setSliderRowEnabled(detectMinBrightnessSlider, classic);
    setSliderRowEnabled(detectMaxRadiusSlider, radiusAndBackground);
    setSliderRowEnabled(detectBackgroundSlider, radiusAndBackground);

    if (starDepthBox) starDepthBox->setEnabled(separationOn);
    if (starProfileBox) starProfileBox->setEnabled(separationOn && !syntheticOn);
    if (syntheticStarsBox) syntheticStarsBox->setEnabled(separationOn);

    if (aiStarSeparationCheck) {
        aiStarSeparationCheck->setEnabled(aiAllowed && aiModel);
        aiStarSeparationCheck->setToolTip(!aiAllowed && pairPresent ? QString::fromUtf8(kPairTip)
                                                                    : aiStarSeparationTip);
    }
    const bool starWidgets = separationOn && !syntheticOn;
    if (starDepthModelCombo) starDepthModelCombo->setEnabled(starWidgets);
    if (starFloatationSlider) starFloatationSlider->setEnabled(starWidgets);
    if (maxStarsSlider) maxStarsSlider->setEnabled(starWidgets);
}

void MainWindow::onStarSeparationToggled(bool) {
    updateStarControlsEnabled();
    updateCatalogControlsVisible();
    onParamsChanged();
}

void MainWindow::updateCatalogControlsVisible() {
    updateStarOverlayFilterUi();
    const bool syntheticOn = syntheticStarsBox && syntheticStarsBox->isChecked();
    const bool realChosen = starDepthModelCombo && starDepthModelCombo->currentIndex() == 3;
    if (realDepthStarsGroup) realDepthStarsGroup->setVisible(syntheticOn || realChosen || !doc.wcs.valid);
    if (unmatchedStarsCombo) unmatchedStarsCombo->setEnabled(realChosen);
    if (distanceScaleCombo) distanceScaleCombo->setEnabled(realChosen || syntheticOn);
    if (depthExaggerationSlider) setSliderRowEnabled(depthExaggerationSlider, realChosen || syntheticOn);
    if (locateInSkyButton) locateInSkyButton->setVisible(!doc.wcs.valid);
    updateStatusIndicators();

    // The overlay rings stars, so it needs a source of stars; switching it off also hides it.
    if (starOverlayAction) {
        const bool separationOn = starSeparationCheck && starSeparationCheck->isChecked();
        const bool overlayPossible = separationOn || doc.starPairLoaded || syntheticOn;
        starOverlayAction->setEnabled(overlayPossible);
        if (!overlayPossible && starOverlayAction->isChecked()) starOverlayAction->setChecked(false);
    }

    if (catalogStatusLabel) {
        QString text;
        if (realChosen) {
            // The last star-depth assignment's own message outlives later refreshes.
            if (!pipeline.realDepthMessage.isEmpty())
                text = pipeline.realDepthMessage;
            else if (!doc.wcs.valid)
                text = QStringLiteral("Image has no sky-coordinates information - will use random spread.");
            else if (!appcfg::gaiaCatalogResolved().isEmpty())
                text = QStringLiteral("Ready: image located in the sky + Real depth stars catalog found.");
            else
                text = QStringLiteral(
                    "No Real depth stars catalog found - set one in Preferences, or bundle gaia_lv.cat.");
        } else if (syntheticOn) {
            text = QStringLiteral(
                "Synthetic mode: Distance scale and Depth exaggeration shape the real-distance placement.");
        } else {
            text = QStringLiteral("Click \"Locate in the Sky...\" below to enable real depth here.");
        }
        catalogStatusLabel->setText(text);
    }
}

void MainWindow::updateMaxStarsRange() {
    if (!maxStarsSlider) return;
    const int n = std::max<int>(1, int(std::min<size_t>(pipeline.stars.size(), size_t(INT32_MAX))));
    if (n == maxStarsSlider->maximum()) return;
    const QSignalBlocker blocker(maxStarsSlider);
    const int v = std::min(maxStarsSlider->value(), n);
    maxStarsSlider->setMaximum(n);
    maxStarsSlider->setValue(v);
    if (maxStarsEdit) maxStarsEdit->setText(v > 0 ? QString::number(v) : QStringLiteral("All"));
}

void MainWindow::refreshAiAvailability() {
    std::string reason;
    const bool available = lve::StarlessAI::available(&reason);
    updateStarControlsEnabled();
    // The model file is chosen in the Preferences section that holds the AI models.
    statusBar()->showMessage(
        available ? QStringLiteral("AI Star separation model ready. Open an image to begin.")
                  : QStringLiteral(
                        "AI Star separation disabled - %1   (Edit > Preferences > Catalogs and AI models)")
                        .arg(QString::fromStdString(reason)));
}

void MainWindow::snapshotStarProfile() {
    if (starProfileBox) starProfileSnapshot.on = starProfileBox->isChecked();
    if (starGlowSlider) starProfileSnapshot.glow = starGlowSlider->value() * 0.01;
    if (starSoftnessSlider) starProfileSnapshot.softness = starSoftnessSlider->value() * 0.01;
}

void MainWindow::restoreStarProfileSnapshot() {
    {
        const QSignalBlocker b1(starProfileBox);
        const QSignalBlocker b2(starGlowSlider);
        const QSignalBlocker b3(starSoftnessSlider);
        if (starProfileBox) starProfileBox->setChecked(starProfileSnapshot.on);
        if (starGlowSlider) starGlowSlider->setValue(int(std::lround(starProfileSnapshot.glow * 100.0)));
        if (starSoftnessSlider)
            starSoftnessSlider->setValue(int(std::lround(starProfileSnapshot.softness * 100.0)));
    }
    refreshStarProfileText();
    onParamsChanged();
}

void MainWindow::refreshStarProfileText() {
    // The rows rewrite their value box on a value change, which a signal blocker holds back.
    if (starGlowSlider && starGlowEdit)
        starGlowEdit->setText(QString::number(starGlowSlider->value() * 0.01, 'f', 2));
    if (starSoftnessSlider && starSoftnessEdit)
        starSoftnessEdit->setText(QString::number(starSoftnessSlider->value() * 0.01, 'f', 2));
}

lve::StarDetectParams MainWindow::starDetectParams() const {
    lve::StarDetectParams p;
    if (detectBackgroundSlider) p.backgroundScale = float(detectBackgroundSlider->value() * 0.1);
    if (detectThresholdSlider) p.threshold = float(detectThresholdSlider->value() * 0.1);
    if (detectMinBrightnessSlider) p.minBrightness = float(detectMinBrightnessSlider->value() * 0.01);
    if (detectMaxRadiusSlider) p.maxStarRadius = detectMaxRadiusSlider->value();
    return p;
}

double MainWindow::starPop() const {
    return starPopSlider ? starPopSlider->value() * 0.01 : 0.2;
}
