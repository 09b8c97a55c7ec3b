// The render pass of the main window: inputs, the cached depth map, the preview and the colour-depth
// status. The star inputs are in MainWindow_stars.cpp, the depth stages in MainWindow_depth.cpp.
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

void MainWindow::syncControlsIntoParams() {
    syncParamsFromUi();
}

void MainWindow::renderNow() {
    if (renderInProgress || depthBuildInProgress || inputsInProgress) {
        // Asked for from inside a pass, a depth build or the star inputs (a progress loop let a timer or
        // signal run):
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

const lve::Image& MainWindow::baseImage() const {
    return renderBase.usable() ? renderBase : sourceImage;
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
