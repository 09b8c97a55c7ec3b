// The window's side of the control panel (window/panels/ControlPanel): the record into the controls and
// back, and the change notification with its render debounce. Every page's edited() ends in
// onParamsChanged.
#include "window/MainWindow.h"

#include "widgets/SliderRow.h"
#include "window/RenderScheduler.h"
#include "window/panels/ControlPanel.h"
#include "window/panels/ShapingPanel.h"
#include "window/panels/StarsPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSlider>
#include <QStatusBar>

#include <algorithm>

QWidget* MainWindow::buildControlPanel() {
    controlPanel->build();
    return controlPanel;
}

void MainWindow::syncParamsFromUi() {
    controlPanel->readControls();
}

void MainWindow::syncUiFromParams() {
    const bool wasSyncing = syncingUi;
    syncingUi = true;
    const auto apply = [this](std::initializer_list<const char*> keys) { controlPanel->showFields(keys); };
    ShapingPanel* const shaping = shapingTab();

    apply({"structureWeight", "parallaxAmount"});
    apply({"luminanceEnabled", "luminanceWeight", "aiDepthWeight", "structureScale", "invertDepth"});
    apply({"narrowbandEnabled", "narrowbandWeight", "nearChannel", "farChannel"});

    // "Structure depth" with its object distance, which only this direction writes.
    apply({"resolveDistance", "objectFit", "manualAnchorDepth", "objectThickness"});
    if (shaping) {
        const int unit = doc.params.anchorDistanceUnit >= 0 && doc.params.anchorDistanceUnit <= 4
                             ? doc.params.anchorDistanceUnit
                             : 1;
        shaping->showManualDistance(unit, doc.params.anchorDistancePc > 0.0f
                                              ? double(doc.params.anchorDistancePc) /
                                                    ControlPanel::anchorUnitParsecs(unit)
                                              : 0.0);
    }
    apply({"floorAuto", "backgroundFloor"});
    if (shaping) shaping->followFloorAuto();

    apply({"colorDepthEnabled", "colorDepthWeight", "colorDepthSmoothness", "colorDepthGaussian",
           "colorDepthGamma", "colorDepthEntries"});
    apply({"depthMapEnabled", "depthMapBlend", "depthMapMode", "paintedSmoothness", "paintedGamma"});
    apply({"depthModelEnabled", "depthModelBlend", "depthModelMode"});
    apply({"smoothness", "edgePreservation", "depthGamma"});
    apply({"convergence", "autoConvergence", "maxDisparity", "anaglyphMode", "swapEyes"});

    apply({"starSeparationEnabled", "starDepthModel", "starPlane", "starDepthRange", "starFloatation",
           "starOcclusion", "starMaxRendered", "starSoftEdges", "starCompanionWipe", "starClusterSplit",
           "starEdgeGlow", "starEdgeSoftness"});
    if (starsTab()) starsTab()->snapshotStarProfile();
    apply({"syntheticStarsEnabled", "starLimitMag", "starBrightness", "starFwhm", "starFaintBoost"});
    apply({"starCatalogUnmatched", "starCatalogKeepBright", "starCatalogKeepPick", "starCatalogKeepMetric",
           "starCatalogKeepAmount", "starDepthScale", "starDepthExaggeration"});
    updateCatalogControlsVisible();

    apply({"wiggleAmplitude", "wiggleFrames", "wiggleFps"});
    refreshFlybyFrameBoxes();
    apply({"wigglePathAngle", "wiggleCircular"});
    pushWiggleToEditor();
    apply({"postEnabled", "postBlack", "postWhite", "postGamma", "postBrightness", "postContrast",
           "postTemperature", "postTint", "postSaturation", "postVibrance", "postHue"});
    updatePostEnabled();
    // A colour-depth setup just loaded counts as applied.
    pipeline.colourDepthApplied();
    refreshColorDepthStatus();

    syncingUi = wasSyncing;
}

void MainWindow::onParamsChanged() {
    if (syncingUi) return;
    m_render->noteParamChange();
    doc.documentDirty = true;
    statusBar()->showMessage(QStringLiteral("Updating..."));
    // Each change pushes the render back: a burst of changes costs one render after the last. A
    // released drag or a committed typed value ends its gesture: waiting would only delay the picture.
    m_render->restart(sliderRowCommitting() ? 0 : RenderScheduler::kRenderDebounceMs);
}
