// The window's side of playback and of the flyby script: the play actions, the transport bar under
// the preview, the frame-cache build behind its dialog, the flyby script's files, status line and
// rescaling, the point preview and the flyby preview resolution. The state lives in the pipeline's
// playback record and the playback controller; this file connects them to the window.
#include "window/MainWindow.h"

#include "prefs/PreferencesController.h"

#include "AppSettings.h"
#include "documents/FlybyScriptFile.h"
#include "flybyedit/FlybyEditor.h"
#include "flybyedit/SccDialog.h"
#include "flybyedit/ScriptEditor.h"
#include "pipeline/Flight3D.h"
#include "pipeline/FlybyPath.h"
#include "pipeline/PlaybackClock.h"
#include "render/Gl3DRenderer.h"
#include "window/FrameCacheDialog.h"
#include "window/PlaybackController.h"
#include "window/PreviewView.h"
#include "window/TransportBar.h"

#include "lv_flight3d.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using Mode = PlaybackController::Mode;

const QString kLastScriptKey = QStringLiteral("lastScriptPath");
constexpr int kResizeRebuildMs = 500;

bool usable(const lve::Image& image) {
    return image.width > 0 && image.height > 0 && image.channels > 0;
}

// Checks or unchecks action; its toggled handler does the work.
void setChecked(QAction* action, bool on) {
    if (action && action->isChecked() != on) action->setChecked(on);
}

bool checked(const QAction* action) {
    return action && action->isChecked();
}

} // namespace

void MainWindow::setUpPlayback() {
    PlaybackController::Hooks hooks;
    hooks.prepare = [this](Mode mode) {
        const bool flyby = mode == Mode::Flyby;
        bool ok = true;
        busyRun([&] {
            rebuildWiggleCache();
            if (flyby) rebuildFlybyPath();
            ok = buildFrameCache(flyby);
        });
        return ok;
    };
    hooks.busy = [this] { return busy; };
    hooks.renderLive = [this](int i) { return renderPlaybackFrame(i); };
    hooks.show = [this](const QImage& image) { setPreview(image); };
    hooks.status = [this](const QString& text) { busyStatus(text); };
    hooks.flybyFps = [this] { return playbackFps(); };
    hooks.wiggleFps = [this] { return int(doc.params.wiggleFps); };
    hooks.continuousLoop = [this] { return m_prefs->continuousLoop(); };
    hooks.suffix = [this](int i, int n) {
        const PlaybackState& p = pipeline.playback;
        if (doc.flight3DActive) return flightTimelineSuffix(p.flight3D.cameras, i, p.flybyPointOffset);
        return flybyTimelineSuffix(p.flybyCameras, i, n, p.flybyPointOffset);
    };
    hooks.ended = [this](Mode mode) {
        // Playback ended by itself (Stop, the last frame, a cancelled rebuild): the action follows,
        // and its off path shows the ordinary preview again.
        if (playbackController->endedByCancel())
            pipeline.playback.notice = QStringLiteral("Playback cancelled.");
        setChecked(mode == Mode::Flyby ? playFlybyAction : playWiggleAction, false);
    };
    playbackController = new PlaybackController(pipeline.playback.frames, std::move(hooks), this);
    animTimer = playbackController->clock().timer();

    // The transport bar sits under the preview, inside the splitter's right side.
    transportBar = new TransportBar(this);
    if (auto* column = splitter ? qobject_cast<QVBoxLayout*>(splitter->widget(1)->layout()) : nullptr)
        column->addWidget(transportBar);
    transportBar->hide();
    playbackController->setTransportBar(transportBar);
    // The bar's own buttons: applyIconColors draws their glyphs in the theme's colours.
    transportPauseButton = transportBar->pauseButton();
    transportStopButton = transportBar->stopButton();
    connect(transportBar, &TransportBar::pauseClicked, this,
            [this] { playbackPaused = transportBar->paused(); });

    if (playWiggleAction)
        connect(playWiggleAction, &QAction::toggled, this, &MainWindow::onPlayWiggleToggled);
    if (playFlybyAction) connect(playFlybyAction, &QAction::toggled, this, &MainWindow::onPlayFlybyToggled);

    if (!askScriptCoordinates)
        askScriptCoordinates = [](QWidget* parent, QSize prefill, QSize& oldSize, QSize& newSize) {
            SccDialog dialog(prefill.width(), prefill.height(), parent);
            if (dialog.exec() != QDialog::Accepted) return false;
            oldSize = QSize(dialog.oldW(), dialog.oldH());
            newSize = QSize(dialog.newW(), dialog.newH());
            return true;
        };
}

QLabel* MainWindow::makeFlybyStatusLabel(QWidget* parent) {
    flybyStatusLabel = new QLabel(parent);
    flybyStatusLabel->setObjectName(QStringLiteral("flybyStatusLabel"));
    flybyStatusLabel->setWordWrap(true);
    // Script diagnostics carry user text: never read as markup.
    flybyStatusLabel->setTextFormat(Qt::PlainText);
    flybyStatusLabel->setStyleSheet(QStringLiteral("font-size:11px;"));
    flybyStatusLabel->setText(QStringLiteral("Empty - using the built-in flyby."));
    return flybyStatusLabel;
}

// ---- frame cache ----

namespace {

// What a frame-cache build reads from the window: the view, the preview's fraction and the budget.
RenderPipeline::FrameJobSettings frameJobSettings(bool flyby, int outputMode, double fraction,
                                                  bool ongoingWiggle) {
    RenderPipeline::FrameJobSettings s;
    s.flyby = flyby;
    s.outputMode = outputMode;
    s.fraction = fraction;
    s.ongoingWiggle = ongoingWiggle;
    s.ramPercent = appcfg::playbackCacheRamPercent();
    return s;
}

} // namespace

QString MainWindow::frameCacheKey(bool flyby) const {
    return pipeline.frameCacheKey(
        frameJobSettings(flyby, currentOutputMode(), flybyPreviewFraction(), m_prefs->ongoingWiggle()));
}

bool MainWindow::buildFrameCache(bool flyby) {
    FrameCache& cache = pipeline.playback.frames;
    // The build's dialog processes events: anything asking for another build meanwhile is refused.
    if (cache.building()) return true;
    const RenderPipeline::FrameJobSettings s =
        frameJobSettings(flyby, currentOutputMode(), flybyPreviewFraction(), m_prefs->ongoingWiggle());
    FrameCache::Job job;
    if (!pipeline.prepareFrameJob(s, job)) return true;
    if (flyby && doc.flight3DActive && gpuLiveReady()) {
        // The user-interface thread renders flight frames on the graphics card meanwhile.
        const int w = pipeline.playback.renderSet.width, h = pipeline.playback.renderSet.height;
        job.gpu = [this, w, h](int i, QImage& out) {
            const Flight3DStage& f = pipeline.playback.flight3D;
            return i >= 0 && size_t(i) < f.cameras.size() &&
                   gpuRenderer->renderToImage(f.cameras[size_t(i)], flightRenderParams(f.flight, w, h, false),
                                              out, &doc.params);
        };
    }
    const int cached = frameCacheBudget(job.total, job.width, job.height, job.ramPercent);
    FrameCacheDialog dialog(this, flyby, cached, [&cache] { cache.cancel(); });
    dialog.show();
    const bool ok = cache.build(job, [&dialog](int done, int n) { dialog.poll(done, n); });
    dialog.close();
    return ok;
}

void MainWindow::rebuildWiggleCache() {
    if (!imageLoaded()) return;
    prepareInputs();
    cachedDepth();
    pipeline.rebuildPlaybackDepth();
}

void MainWindow::refreshPlayback() {
    if (playbackController) playbackController->refresh();
}

QString MainWindow::playbackCacheMessage(const QString& base) const {
    return pipeline.playback.frames.message(base);
}

QImage MainWindow::renderPlaybackFrame(int i) {
    if (doc.flight3DActive && checked(playFlybyAction)) {
        const PlaybackRenderSet& set = pipeline.playback.renderSet;
        QImage gpu = renderGpu3DFrame(i, set.width, set.height);
        if (!gpu.isNull()) return gpu;
    }
    return pipeline.renderLivePlaybackFrame(i);
}

int MainWindow::playbackFps() const {
    return playbackFpsFor(doc.flight3DActive, pipeline.playback.flight3D.flight.fps,
                          pipeline.playback.flybyCameras, doc.params.wiggleFps);
}

// ---- transport ----

void MainWindow::onPlayWiggleToggled(bool on) {
    if (on) {
        if (!imageLoaded()) {
            setChecked(playWiggleAction, false);
            return;
        }
        setChecked(playFlybyAction, false); // its off path sees parallax motion taking over
        if (!playbackController->start(Mode::Parallax)) {
            setChecked(playWiggleAction, false);
            busyStatus(QStringLiteral("Playback cancelled."));
        }
        return;
    }
    if (checked(playFlybyAction)) return; // the flyby took over
    if (playbackController->mode() == Mode::Parallax) playbackController->stop();
    renderNow();
}

void MainWindow::onPlayFlybyToggled(bool on) {
    if (on) {
        if (!imageLoaded()) {
            setChecked(playFlybyAction, false);
            return;
        }
        setChecked(playWiggleAction, false);
        if (!playbackController->start(Mode::Flyby)) {
            pipeline.playback.pointPreviewActive = false;
            setChecked(playFlybyAction, false);
            busyStatus(QStringLiteral("Playback cancelled."));
        }
        return;
    }
    if (checked(playWiggleAction)) return;
    if (playbackController->mode() == Mode::Flyby) playbackController->stop();
    pipeline.playback.clearScaledInputs();
    pipeline.playback.pointPreviewActive = false;
    renderNow();
}

void MainWindow::onPauseClicked() {
    if (!checked(playWiggleAction) && !checked(playFlybyAction)) return;
    playbackController->togglePause();
    playbackPaused = playbackController->clock().paused();
}

void MainWindow::onStopClicked() {
    if (checked(playWiggleAction))
        setChecked(playWiggleAction, false);
    else
        setChecked(playFlybyAction, false);
}

void MainWindow::onTimelineSeek(int frame) {
    playbackController->seek(frame);
}

void MainWindow::onAnimTick() {
    if (playbackController) playbackController->tick();
}

void MainWindow::onPreviewViewResized() {
    if (appcfg::flybyPreviewScalePercent() != 0 || !checked(playFlybyAction)) return;
    if (!previewResizeTimer) {
        previewResizeTimer = new QTimer(this);
        previewResizeTimer->setSingleShot(true);
        previewResizeTimer->setInterval(kResizeRebuildMs);
        connect(previewResizeTimer, &QTimer::timeout, this, [this] {
            if (!checked(playFlybyAction)) return;
            // A resize during another job's progress loop waits for that job.
            if (jobRunning()) {
                previewResizeTimer->start();
                return;
            }
            if (!previewResizeNeedsRebuild(flybyPreviewFraction(), pipeline.playback.frameCacheFraction))
                return;
            bool ok = true;
            busyRun([&] { ok = buildFrameCache(true); });
            if (!ok) setChecked(playFlybyAction, false);
        });
    }
    previewResizeTimer->start();
}

// ---- the flyby script ----

void MainWindow::rebuildFlybyPath() {
    pipeline.playback.flybyStatus =
        pipeline.compileFlyby(m_prefs->continuousLoop(), m_prefs->ongoingWiggle());
    if (flybyStatusLabel) flybyStatusLabel->setText(pipeline.playback.flybyStatus);
}

int MainWindow::scriptDeclaredFps() const {
    return ::scriptDeclaredFps(doc.flybyScript);
}

void MainWindow::updateFlybyScriptStatus() {
    const QString& text = doc.flybyScript;
    QString status;
    if (!text.trimmed().isEmpty() && lve::isFlight3DScript(text.toStdString()))
        status = flight3DScriptStatus(text);
    else
        status = flybyScriptStatus(text, imageLoaded() ? doc.sourceImage.width : 0,
                                   imageLoaded() ? doc.sourceImage.height : 0, doc.params);
    pipeline.playback.flybyStatus = status;
    if (flybyStatusLabel) flybyStatusLabel->setText(status);
}

void MainWindow::applyFlybyScript(const QString& text, bool play) {
    PlaybackState& p = pipeline.playback;
    if (p.suppressFlybyApply) return;
    if (!play && text == doc.flybyScript) {
        if (ScriptEditor* editor = scriptEditor()) editor->setScript(text);
        return;
    }
    p.pointPreviewActive = false;
    if (text != doc.flybyScript) doc.documentDirty = true;
    doc.flybyScript = text;
    if (imageLoaded() && !text.trimmed().isEmpty())
        doc.flybyScriptSize = QSize(doc.sourceImage.width, doc.sourceImage.height);
    if (ScriptEditor* editor = scriptEditor()) {
        p.suppressFlybyApply = true;
        editor->setScript(text);
        p.suppressFlybyApply = false;
    }
    updateFlybyScriptStatus();
    if (play) {
        if (!imageLoaded()) return;
        setChecked(playWiggleAction, false);
        setChecked(playFlybyAction, false);
        setChecked(playFlybyAction, true);
        raise();
        activateWindow();
        return;
    }
    // A running flyby follows the edit at once: its path and its frames.
    if (checked(playFlybyAction) && imageLoaded()) busyRun([this] { refreshPlayback(); });
    busyStatus(QStringLiteral("Flyby path applied."));
}

void MainWindow::openFlybyScriptFile() {
    const QString start = appcfg::dialogStartPath(kLastScriptKey, QString(), appcfg::Preferred::Document);
    const QString path = prompts.openFileName(
        this, QStringLiteral("Load flyby script"), start,
        QStringLiteral("Lumivista script (*.lvsc);;Flyby script (*.txt *.flyby);;All files (*)"));
    if (path.isEmpty()) return;
    QSettings().setValue(kLastScriptKey, path);
    loadFlybyScriptFile(path);
}

void MainWindow::loadFlybyScriptFile(const QString& path) {
    QString text;
    if (!readFlybyScriptFile(path, text)) {
        prompts.warn(this, QStringLiteral("Open Flyby Script"), QStringLiteral("Could not read:\n") + path);
        return;
    }
    // The loaded script is part of the document: closing without saving must ask.
    if (text != doc.flybyScript) doc.documentDirty = true;
    doc.flybyScript = text;
    pipeline.playback.pointPreviewActive = false;
    if (imageLoaded() && !text.trimmed().isEmpty())
        doc.flybyScriptSize = QSize(doc.sourceImage.width, doc.sourceImage.height);
    addRecentFile(path);
    updateFlybyScriptStatus();
    // The file just read wins over a path shown in the flyby editor: the script editor shows it.
    if (FlybyEditor* flyby = flybyEditor(); flyby && flyby->isVisible()) flyby->hide();
    openScriptEditor();
    busyStatus(QStringLiteral("Loaded flyby script: ") + QFileInfo(path).fileName());
}

void MainWindow::rescaleFlybyScript() {
    FlybyEditor* flyby = flybyEditor();
    const bool fromFlyby = flyby && flyby->isVisible();
    const QString source = fromFlyby ? flyby->scriptForHandoff() : doc.flybyScript;
    if (source.trimmed().isEmpty()) {
        prompts.inform(
            this, QStringLiteral("Script Coordinates Converter"),
            QStringLiteral("There is no flyby path to rescale yet. Author a path first (Flyby editor)."));
        return;
    }
    const QSize prefill = sccPrefillSize(imageLoaded(), QSize(doc.sourceImage.width, doc.sourceImage.height),
                                         doc.flybyScriptSize);
    QSize oldSize, newSize;
    if (!askScriptCoordinates || !askScriptCoordinates(this, prefill, oldSize, newSize)) return;
    if (oldSize.width() <= 0 || oldSize.height() <= 0 || newSize.width() <= 0 || newSize.height() <= 0 ||
        oldSize == newSize)
        return;
    const QString rescaled = rescaleFlybyText(source, oldSize, newSize);
    if (rescaled != doc.flybyScript) doc.documentDirty = true;
    doc.flybyScript = rescaled;
    doc.flybyScriptSize = newSize;
    // One undo step in the editor, on top of the edits before it.
    if (fromFlyby) flyby->replaceScriptAsStep(rescaled, QStringLiteral("convert coordinates"));
    if (ScriptEditor* editor = scriptEditor()) editor->setScript(rescaled);
    updateFlybyScriptStatus();
    busyStatus(QStringLiteral("Flyby coordinates rescaled %1x%2 -> %3x%4.")
                   .arg(oldSize.width())
                   .arg(oldSize.height())
                   .arg(newSize.width())
                   .arg(newSize.height()));
}

QSize MainWindow::flybyFrameSize() const {
    return ::flybyFrameSize(doc.sourceImage.width, doc.sourceImage.height, doc.params.flybyFrameW,
                            doc.params.flybyFrameH);
}

void MainWindow::pushWiggleToEditor() {
    if (FlybyEditor* editor = flybyEditor())
        editor->setWiggleDefaults(double(doc.params.wigglePathAngle), double(doc.params.wiggleAmplitude),
                                  m_prefs->ongoingWiggle());
}

// ---- point preview and preview resolution ----

void MainWindow::previewFlybyFromHere(const QString& partialScript, int fromPoint) {
    if (!imageLoaded()) return;
    PlaybackState& p = pipeline.playback;
    p.pointPreviewActive = true;
    p.pointPreviewScript = partialScript;
    p.pointPreviewFrom = std::max(0, fromPoint);
    setChecked(playWiggleAction, false);
    bool ok = true;
    busyRun([&] {
        rebuildWiggleCache();
        rebuildFlybyPath();
        ok = buildFrameCache(true);
    });
    if (!ok) {
        p.pointPreviewActive = false;
        setChecked(playFlybyAction, false);
        return;
    }
    if (playFlybyAction && !playFlybyAction->isChecked()) {
        const bool was = playFlybyAction->blockSignals(true);
        playFlybyAction->setChecked(true);
        playFlybyAction->blockSignals(was);
    }
    playbackController->startPrepared(Mode::Flyby);
    busyStatus(playbackCacheMessage(pointPreviewMessage(p.pointPreviewFrom)));
    raise();
    activateWindow();
}

void MainWindow::setFlybyPreviewScalePercent(int percent) {
    appcfg::setFlybyPreviewScalePercent(percent);
    if (!checked(playFlybyAction)) return;
    bool ok = true;
    busyRun([&] { ok = buildFrameCache(true); });
    if (ok)
        playbackController->clock().setIndex(0);
    else
        setChecked(playFlybyAction, false);
}

double MainWindow::flybyPreviewFraction() const {
    const lve::Image& depth = pipeline.playbackDepth;
    const QSize image = usable(depth) ? QSize(depth.width, depth.height)
                                      : QSize(doc.sourceImage.width, doc.sourceImage.height);
    const QSize viewport =
        previewView && previewView->viewport() ? previewView->viewport()->size() : QSize(0, 0);
    return ::flybyPreviewFraction(appcfg::flybyPreviewScalePercent(), image, viewport);
}

void MainWindow::stopPlayback(const QString& reason) {
    bool stopped = false;
    for (QAction* play : {playWiggleAction, playFlybyAction}) {
        if (play && play->isChecked()) {
            play->setChecked(false);
            stopped = true;
        }
    }
    if (!stopped) return;
    if (animTimer) animTimer->stop();
    busyStatus(QStringLiteral("Preview stopped for %1.").arg(reason));
}
