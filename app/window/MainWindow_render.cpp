// The window's render pass: the panels and menus are read once into the pipeline's settings, the
// pipeline renders the checked view through its one dispatch, the result goes to the preview. Also the
// view/mode tables and the colour-depth "Apply to preview" status.
#include "window/MainWindow.h"
#include "window/panels/ShapingPanel.h"
#include "window/panels/StarsPanel.h"

#include "AppSettings.h"
#include "MemoryGuard.h"
#include "QtBridge.h"
#include "documents/ProjectSave.h"
#include "startools/StarToolsController.h"
#include "widgets/ProgressScope.h"
#include "window/PreviewView.h"
#include "window/RenderScheduler.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>

PassSettings MainWindow::readPassSettings() const {
    PassSettings s;
    s.view = outputViewFromInt(currentOutputView());
    s.starOverlay = starOverlayShown;
    s.starOverlayFilter = starOverlayFilter;
    s.aiSeparation = starsTab() && starsTab()->aiSeparationOn();
    s.detect = starDetectParams();
    s.starPop = starPop();
    s.trueColor = appcfg::starTrueColor();
    appcfg::anaglyphTrim(s.anaglyphRed, s.anaglyphGreen, s.anaglyphBlue);
    return s;
}

void MainWindow::prepareInputs() {
    // Inside a pass the pipeline holds what the pass read; outside one the panels are read now.
    if (!m_render->running()) pipeline.setPassSettings(readPassSettings());
    pipeline.prepareInputs();
}

const lve::Image& MainWindow::cachedDepth() {
    if (!m_render->running()) pipeline.setPassSettings(readPassSettings());
    return pipeline.cachedDepth();
}

void MainWindow::renderNow() {
    if (m_render->running() || pipeline.state().depthBuildInProgress || pipeline.state().inputsInProgress) {
        // Asked for from inside a pass, a depth build or the star inputs (a progress loop let a timer or
        // signal run): run once that work has ended. The outermost busy run restarts the render timer.
        m_render->defer(busy);
        return;
    }
    const auto pass = [this] {
        const RenderScheduler::Pass running = m_render->startPass();

        // While playback runs a pass only brings its frames up to date.
        if (menus.playbackChecked()) {
            refreshPlayback();
            refreshStarTableWindow(false);
            return;
        }

        // The one read of the panels for this pass.
        pipeline.setPassSettings(readPassSettings());

        const bool dialog = doc.params.colorDepthEnabled && doc.params.colorDepthWeight > 0.0f &&
                            shapingTab() && shapingTab()->activeColorRows() > 3 &&
                            QApplication::mouseButtons() == Qt::NoButton && pipeline.depthInUse() &&
                            pipeline.finalStageKey() != pipeline.state().finalDepthKey;
        std::unique_ptr<ProgressScope> scope;
        if (dialog) {
            scope = std::make_unique<ProgressScope>(this, QStringLiteral("Updating depth map"));
            scope->step(0, QStringLiteral("Building depth map..."));
            ProgressScope* raw = scope.get();
            pipeline.setStageProgress([raw](int percent, const QString& text) { raw->step(percent, text); });
        }
        // The pass's hook points into its own dialog: gone with the pass, also when a step throws.
        struct DropHook {
            RenderPipeline& pipeline;
            bool active;
            ~DropHook() {
                if (active) pipeline.setStageProgress(nullptr);
            }
        } dropHook{pipeline, dialog};

        showPassView();
        syncDepthEditorBase();
        scope.reset();
        refreshColorDepthStatus();
        m_starTools->refreshAfterRenderPass(pipeline.depthInUse());
        syncFlybyOccupancy();
        const QString notice = pipeline.takePlaybackNotice();
        if (!notice.isEmpty()) busyStatus(notice);
    };
    // Running out of memory in a pass (a depth map or a star field larger than the machine can hold)
    // ends the pass with a message; the document stays as it was.
    QString outOfMemory;
    if (!runCatchingOutOfMemory([&] { busyRun(pass); }, QStringLiteral("update the preview"), &outOfMemory))
        prompts.warn(this, QStringLiteral("Preview"), outOfMemory);
}

void MainWindow::renderWithProgress(ProgressScope& scope, int percent) {
    scope.step(percent, QStringLiteral("Rendering..."));
    pipeline.setStageProgress(
        [&scope](int p, const QString& text) { scope.step(std::clamp(p, 0, 100), text); });
    // The hook refers to the caller's scope: it must not outlive this pass, also when the render throws.
    struct DropHook {
        MainWindow* window;
        ~DropHook() { window->pipeline.setStageProgress(nullptr); }
    } dropHook{this};
    renderNow();
}

int MainWindow::currentOutputMode() const {
    return currentOutputView();
}

int MainWindow::viewToModuleOutput(int view) {
    return lvproj::outputModeOfView(view);
}

int MainWindow::moduleOutputToView(int mode) {
    return lvproj::viewOfOutputMode(mode);
}

void MainWindow::setPreview(const QImage& image) {
    if (!previewView) return;
    previewView->clearStarRings();
    previewView->setSideBySideLinked(currentOutputMode() == 3);
    previewView->setImage(image);
    updateStatusIndicators();
}

void MainWindow::onOutputModeChanged() {
    refreshSaveViewLabel();
    if (syncingUi) return;
    updateStarControlsEnabled();
    for (QAction* play :
         {menus.command(MenuBar::PlayWiggleCommand), menus.command(MenuBar::PlayFlybyCommand)}) {
        if (play && play->isChecked()) {
            play->setChecked(false); // its own handler ends playback
            return;
        }
    }
    renderNow();
}

void MainWindow::updatePreview() {
    if (!imageLoaded()) return;
    pipeline.setPassSettings(readPassSettings());
    showPassView();
}

void MainWindow::showPassView() {
    if (!imageLoaded()) return;
    if (starOverlayShown) {
        renderStarOverlay();
        return;
    }
    ViewResult result;
    const bool rendered =
        pipeline.renderView(pipeline.state().settings.view, RenderPipeline::Purpose::Preview, result);
    if (!rendered && result.keepPrevious) return;
    if (rendered) setPreview(result.display);
    if (!result.status.isEmpty()) busyStatus(result.status);
}

void MainWindow::renderStarOverlay() {
    pipeline.prepareInputs();
    pipeline.cachedDepth();
    std::vector<StarRing> rings;
    const int n = pipeline.collectStarRings(rings);
    setPreview(doc.sourceDisplay());
    if (n != -1 && previewView) previewView->setStarRings(std::move(rings));
    busyStatus(pipeline.starOverlayStatus(n));
}

bool MainWindow::depthInUse() const {
    // The overlay replaces the view; with it only star depths from the catalog need the map.
    if (starOverlayShown ? doc.params.starDepthModel == 3
                         : viewUsesDepth(outputViewFromInt(currentOutputView())))
        return true;
    if (menus.depthToolWindowShown()) return true;
    return menus.playbackChecked();
}

void MainWindow::refreshColorDepthStatus() {
    if (!shapingTab()) return;
    const bool pending = depthInUse() && pipeline.colorDepthKey() != pipeline.state().appliedColorDepthKey;
    shapingTab()->showColorDepthPending(pending);
}

void MainWindow::onColorDepthChanged() {
    // Every value of the section is written here, before the status is worked out from the record: the
    // record binding hears a slider or the section's check only after this handler (it is connected
    // later), so a typed value, a key or wheel step or the tick would otherwise leave "Current" showing.
    // The colour rows are one field of the record (their enable boxes, swatches and sliders).
    for (const char* key : {"colorDepthEnabled", "colorDepthWeight", "colorDepthGamma",
                            "colorDepthSmoothness", "colorDepthGaussian", "colorDepthEntries"})
        controlPanel->writeParamFromControl(key);
    doc.documentDirty = true;
    refreshColorDepthStatus();
}
