// The render pass of the main window: inputs, the cached depth map, the preview and the colour-depth
// status. Star inputs and the staged depth caches are not in this version: the base is the source
// image and the depth map comes straight from the engine.
#include "window/MainWindow.h"

#include "ProjectParams.h"
#include "window/ProgressScope.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// The parameters a depth map cannot depend on (stereo geometry, colour grade, animation output) are
// reset in the key, so changing them reuses the depth map.
lve::LVParams depthRelevant(const lve::LVParams& p) {
    lve::LVParams k = p;
    const lve::LVParams d;
    k.parallaxAmount = d.parallaxAmount;
    k.convergence = d.convergence;
    k.autoConvergence = d.autoConvergence;
    k.maxDisparity = d.maxDisparity;
    k.swapEyes = d.swapEyes;
    k.anaglyphMode = d.anaglyphMode;
    k.postEnabled = d.postEnabled;
    k.postBlack = d.postBlack;
    k.postWhite = d.postWhite;
    k.postGamma = d.postGamma;
    k.postBrightness = d.postBrightness;
    k.postContrast = d.postContrast;
    k.postTemperature = d.postTemperature;
    k.postTint = d.postTint;
    k.postSaturation = d.postSaturation;
    k.postVibrance = d.postVibrance;
    k.postHue = d.postHue;
    k.wiggleFrames = d.wiggleFrames;
    k.wiggleFps = d.wiggleFps;
    k.flybyFrameW = d.flybyFrameW;
    k.flybyFrameH = d.flybyFrameH;
    k.wiggleAmplitude = d.wiggleAmplitude;
    k.wigglePathAngle = d.wigglePathAngle;
    k.wiggleCircular = d.wiggleCircular;
    return k;
}

} // namespace

void MainWindow::syncControlsIntoParams() {
    syncParamsFromUi();
}

void MainWindow::renderNow() {
    if (renderInProgress || depthBuildInProgress) {
        // Asked for from inside a pass or a depth build (a progress loop let a timer or signal run):
        // run once that work has ended. The outermost busy run restarts the render timer.
        renderDeferred = true;
        if (!busy && renderTimer) renderTimer->start(kRenderDebounceMs);
        return;
    }
    busyRun([this] {
        renderInProgress = true;
        struct Clear {
            bool& flag;
            ~Clear() { flag = false; }
        } clear{renderInProgress};
        ++renderPassesRun;

        // Playback is not in this version; a checked play action still means nothing else renders.
        if ((playWiggleAction && playWiggleAction->isChecked()) ||
            (playFlybyAction && playFlybyAction->isChecked()))
            return;

        syncControlsIntoParams();

        const bool dialog = colorDepthGroup && colorDepthGroup->isChecked() &&
                            params.colorDepthWeight > 0.0f && activeColorRows() > 3 &&
                            QApplication::mouseButtons() == Qt::NoButton && depthCacheKey() != finalDepthKey;
        std::unique_ptr<ProgressScope> scope;
        if (dialog) {
            scope = std::make_unique<ProgressScope>(this, QStringLiteral("Updating depth map"));
            scope->step(0, QStringLiteral("Building depth map..."));
            ProgressScope* raw = scope.get();
            stageProgressHook = [raw](int percent, const QString& text) { raw->step(percent, text); };
        }
        // The pass's hook points into its own dialog: gone with the pass, also when a step throws.
        struct DropHook {
            MainWindow* window;
            bool active;
            ~DropHook() {
                if (active) window->stageProgressHook = nullptr;
            }
        } dropHook{this, dialog};

        if (imageLoaded()) {
            prepareInputs();
            if (depthInUse()) cachedDepth();
        }
        updatePreview();
        scope.reset();
        refreshColorDepthStatus();
    });
}

void MainWindow::prepareInputs() {
    // Star removal and star inputs are not in this version, so there is no starless base: renders
    // start from the source itself (baseImage) rather than from a 288 MB copy of it.
    if (renderBaseGeneration != imageGeneration) {
        renderBase = lve::Image();
        renderBaseGeneration = imageGeneration;
    }
    params.baseIsStarless = false;
}

const lve::Image& MainWindow::baseImage() const {
    return renderBase.usable() ? renderBase : sourceImage;
}

QString MainWindow::depthCacheKey() const {
    QString key = QString::number(imageGeneration);
    key += QLatin1Char('|');
    key += QString::number(externalDepthMap.usable() ? externalDepthMap.width : 0);
    key += QLatin1Char('|');
    key += lvproj::paramsToText(depthRelevant(params), 0, {}, {});
    return key;
}

const lve::Image& MainWindow::cachedDepth() {
    appliedColorDepthKey = colorDepthKey();
    if (!imageLoaded()) {
        finalDepth = lve::Image();
        finalDepthKey.clear();
        return finalDepth;
    }
    prepareInputs();
    const QString key = depthCacheKey();
    if (key == finalDepthKey && finalDepth.usable()) return finalDepth;

    depthBuildInProgress = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{depthBuildInProgress};
    lve::DepthInputs inputs;
    if (externalDepthMap.usable()) inputs.depthMap = &externalDepthMap;
    int lastPercent = -1;
    const lve::Progress progress = [this, &lastPercent](double f) {
        const int percent = 72 + int(18.0 * std::clamp(f, 0.0, 1.0));
        if (percent == lastPercent) return;
        lastPercent = percent;
        stageStatus(percent, QStringLiteral("Building depth map..."));
    };
    lve::Image depth;
    lve::buildDepthMap(baseImage(), params, inputs, depth, progress);
    finalDepth = std::move(depth);
    finalDepthKey = key;
    return finalDepth;
}

bool MainWindow::depthInUse() const {
    if (starOverlayShown) return false;
    const int view = currentOutputMode();
    return view != 0 && view != 4 && view != 5 && view != 6;
}

int MainWindow::activeColorRows() const {
    int n = 0;
    for (const ColorDepthRowControls& row : colorDepthRows)
        if (row.enable && row.enable->isChecked()) ++n;
    return n;
}

QString MainWindow::colorDepthKey() const {
    if (!colorDepthGroup || !colorDepthGroup->isChecked() || !colorDepthWeightSlider ||
        colorDepthWeightSlider->value() <= 0)
        return QStringLiteral("off");
    QStringList tokens;
    for (QSlider* slider : {colorDepthWeightSlider, colorDepthGammaSlider, colorDepthEdgeFadeSlider,
                            colorDepthSmoothnessSlider})
        tokens << QString::number(slider ? slider->value() : 0);
    for (int i = 0; i < int(colorDepthRows.size()); ++i) {
        const ColorDepthRowControls& row = colorDepthRows[i];
        if (!row.enable || !row.enable->isChecked()) continue;
        tokens << QStringLiteral("%1:%2:%3:%4")
                      .arg(i)
                      .arg(row.colour.name(QColor::HexRgb))
                      .arg(row.first ? row.first->value() : 0)
                      .arg(row.second ? row.second->value() : 0);
    }
    return tokens.join(QLatin1Char('|'));
}

void MainWindow::refreshColorDepthStatus() {
    if (!colorDepthApplyButton || !colorDepthCurrentLabel) return;
    const bool pending = depthInUse() && colorDepthKey() != appliedColorDepthKey;
    colorDepthApplyButton->setVisible(pending);
    colorDepthCurrentLabel->setVisible(!pending);
}

void MainWindow::onColorDepthChanged() {
    documentDirty = true;
    refreshColorDepthStatus();
}

const std::vector<lve::Star>* MainWindow::activeStars() const {
    return stars.empty() ? nullptr : &stars;
}
