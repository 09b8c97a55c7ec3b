// Playback and 3-D flights in the window (see the header): the play actions and transport, the frame
// cache build, the flyby script's files and status line, the point preview, and the live frames of a
// 3-D flight on the graphics card.
#include "window/PlaybackFlightController.h"

#include "window/commands/MenuBar.h"

#include "AppSettings.h"
#include "documents/Document.h"
#include "documents/DocumentPrompts.h"
#include "documents/FlybyScriptFile.h"
#include "flybyedit/FlybyEditor.h"
#include "flybyedit/SccDialog.h"
#include "flybyedit/ScriptEditor.h"
#include "pipeline/Flight3D.h"
#include "pipeline/FlybyPath.h"
#include "pipeline/PlaybackClock.h"
#include "pipeline/RenderPipeline.h"
#include "render/Gl3DRenderer.h"
#include "window/FrameCacheDialog.h"
#include "window/PlaybackController.h"
#include "window/PreviewView.h"
#include "window/TransportBar.h"

#include "lv_flight3d.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QSettings>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using Mode = PlaybackController::Mode;

// Both open dialogs, for flyby scripts and for 3-D flights, read and write this one settings key,
// so each starts from the file last picked in the other.
const QString kLastScriptKey = QStringLiteral("lastScriptPath");
const QString kFlightTitle = QStringLiteral("3D flight");
// Delay shared by the view-change timer and the resize timer. They use it differently: the first
// counts from the first change, the second from the last one.
constexpr int kResizeRebuildMs = 500;

// The menu's play commands; their toggled handlers start and stop playback.
QAction* wiggleCommand(const MenuBar& menus) {
    return menus.command(MenuBar::PlayWiggleCommand);
}
QAction* flybyCommand(const MenuBar& menus) {
    return menus.command(MenuBar::PlayFlybyCommand);
}

// An image counts only when all three dimensions are positive, so 640x480 with 0 channels is
// refused like an empty one. The playback depth is tested with this before its size is relied on.
bool usable(const lve::Image& image) {
    return image.width > 0 && image.height > 0 && image.channels > 0;
}

// Checks or unchecks action; its toggled handler does the work.
void setChecked(QAction* action, bool on) {
    // A null action is tolerated. When the state does change, toggled fires synchronously, so the
    // play handler has run to its end before this returns; callers rely on that when they write a
    // status text or start playback next.
    if (action && action->isChecked() != on) action->setChecked(on);
}

bool checked(const QAction* action) {
    return action && action->isChecked();
}

} // namespace

// The parameter host is empty once it has been moved, so the member reference is bound to the
// object hostFace now owns. That needs a non-null host, hostFace initialised before the reference,
// and hostFace kept unchanged for the controller's whole life.
PlaybackFlightController::PlaybackFlightController(QObject* owner, Document& doc, RenderPipeline& pipeline,
                                                   DocumentPrompts& prompts, const MenuBar& menuBar,
                                                   std::unique_ptr<PlaybackHost> host)
    : QObject(owner), doc(doc), pipeline(pipeline), prompts(prompts), menus(menuBar),
      hostFace(std::move(host)), host(*hostFace) {}

PlaybackFlightController::~PlaybackFlightController() = default;

void PlaybackFlightController::raiseWindow() {
    if (!host.window()) return;
    host.window()->raise();
    host.window()->activateWindow();
}

void PlaybackFlightController::recolour(const QIcon& pause, const QIcon& play, const QIcon& stop) {
    // The bar keeps the set for its own Pause/Resume swap; the playback clock says whether playback
    // is paused now (a stop or a new start ends a pause).
    if (m_transport) m_transport->setIcons(pause, play, stop);
    // Without a controller yet, m_paused keeps its last value. The Pause button shows the action a
    // click would perform, hence the play glyph while paused.
    if (m_playback) m_paused = m_playback->clock().paused();
    if (m_pauseButton) m_pauseButton->setIcon(m_paused ? play : pause);
    if (m_stopButton) m_stopButton->setIcon(stop);
}

// Builds the controller, the transport bar and the connections. The controller comes first because
// the clock's timer and the bar are both attached to it, and the commands are connected last, so
// no toggle can reach a handler before m_playback exists. Either play command may be missing from
// the menus; it is then just not connected.
void PlaybackFlightController::setUp(QVBoxLayout* column) {
    m_playback = new PlaybackController(pipeline.frameCache(), *this, this);
    // Borrowed from the controller's clock, not owned here. stopPlayback uses it to halt the ticks
    // directly.
    m_animTimer = m_playback->clock().timer();

    // The transport bar sits under the preview, inside the splitter's right side.
    m_transport = new TransportBar(host.window());
    // Without a column the bar is still a child of the window, but sits in no layout.
    if (column) column->addWidget(m_transport);
    m_transport->hide();
    m_playback->setTransportBar(m_transport);
    // The bar's own buttons: recolour draws their glyphs in the theme's colours.
    m_pauseButton = m_transport->pauseButton();
    m_stopButton = m_transport->stopButton();
    // Copies the pause state the bar holds when clicked, so a later recolour or icon choice starts
    // from what the user sees.
    connect(m_transport, &TransportBar::pauseClicked, this, [this] { m_paused = m_transport->paused(); });

    if (wiggleCommand(menus))
        connect(wiggleCommand(menus), &QAction::toggled, this,
                &PlaybackFlightController::onPlayWiggleToggled);
    if (flybyCommand(menus))
        connect(flybyCommand(menus), &QAction::toggled, this, &PlaybackFlightController::onPlayFlybyToggled);

    if (!askScriptCoordinates)
        askScriptCoordinates = [](QWidget* parent, QSize prefill, QSize& oldSize, QSize& newSize) {
            // Used only when no other askScriptCoordinates was set before setUp. A dismissed
            // dialog returns false and leaves both sizes untouched, which rescaleFlybyScript takes
            // as a cancel.
            SccDialog dialog(prefill.width(), prefill.height(), parent);
            if (dialog.exec() != QDialog::Accepted) return false;
            oldSize = QSize(dialog.oldW(), dialog.oldH());
            newSize = QSize(dialog.newW(), dialog.newH());
            return true;
        };
}

// ---- what the playback clock asks of the window ----

bool PlaybackFlightController::prepare(Mode mode) {
    // The steps depend on each other: the playback depth supplies the size used for the preview
    // fraction and the shown geometry, and the flyby path decides whether this is a 3-D flight, so
    // the frame cache has to be built last. ok is returned straight after busyRun, which therefore
    // must run the lambda before it returns.
    const bool flyby = mode == Mode::Flyby;
    bool ok = true;
    host.busyRun([&] {
        rebuildWiggleCache();
        if (flyby) rebuildFlybyPath();
        ok = buildFrameCache(flyby);
    });
    return ok;
}

bool PlaybackFlightController::busy() {
    return host.busy();
}

QImage PlaybackFlightController::renderLive(int i) {
    return renderPlaybackFrame(i);
}

void PlaybackFlightController::show(const QImage& image) {
    host.setPreview(image);
}

// The star rings are cleared before the frame is offered, so they are gone even when the view
// refuses it. Both a missing preview and a refused frame give false, which tells the playback
// controller that the frame was not shown.
bool PlaybackFlightController::showAsShown(const QImage& frame, const ShownGeometry& g) {
    PreviewView* view = host.preview();
    if (!view) return false;
    view->clearStarRings();
    return view->setShownFrame(frame, g);
}

void PlaybackFlightController::viewChanged() {
    rebuildForView();
}

void PlaybackFlightController::status(const QString& text) {
    host.busyStatus(text);
}

int PlaybackFlightController::flybyFps() {
    return playbackFps();
}

int PlaybackFlightController::wiggleFps() {
    return int(doc.params.wiggleFps);
}

bool PlaybackFlightController::continuousLoop() {
    return host.continuousLoop();
}

QString PlaybackFlightController::suffix(int i, int n) {
    // Flights and flat flybys keep their cameras in separate lists, so the suffix must come from
    // the list of the kind now active. The point offset is passed in both cases, so that a preview
    // started partway along the path can be numbered from there.
    const PlaybackState& p = pipeline.state().playback;
    if (doc.flight3DActive) return flightTimelineSuffix(p.flight3D.cameras, i, p.flybyPointOffset);
    return flybyTimelineSuffix(p.flybyCameras, i, n, p.flybyPointOffset);
}

// The pipeline hears of a cancelled rebuild before the action is unchecked, because unchecking
// runs the toggled handler at once and that handler asks for a new render.
void PlaybackFlightController::ended(Mode mode) {
    // Playback ended by itself (Stop, the last frame, a cancelled rebuild): the action follows,
    // and its off path shows the ordinary preview again.
    if (m_playback->endedByCancel()) pipeline.notePlaybackCancelled();
    setChecked(mode == Mode::Flyby ? flybyCommand(menus) : wiggleCommand(menus), false);
}

// Until this has been called m_statusLabel stays null, so the methods that write the status test
// it first. The status text itself lives in the pipeline's state and does not depend on the label.
QLabel* PlaybackFlightController::makeFlybyStatusLabel(QWidget* parent) {
    m_statusLabel = new QLabel(parent);
    m_statusLabel->setObjectName(QStringLiteral("m_statusLabel"));
    m_statusLabel->setWordWrap(true);
    // Script diagnostics carry user text: never read as markup.
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setStyleSheet(QStringLiteral("font-size:11px;"));
    m_statusLabel->setText(QStringLiteral("Empty - using the built-in flyby."));
    return m_statusLabel;
}

// ---- frame cache ----

namespace {

// What a frame-cache build reads from the window: the view, the preview's fraction and the budget.
RenderPipeline::FrameJobSettings frameJobSettings(bool flyby, int outputMode, double fraction,
                                                  bool ongoingWiggle) {
    // The shown geometry is not filled in here; both callers set s.shown themselves afterwards,
    // since it depends on the live preview.
    RenderPipeline::FrameJobSettings s;
    s.flyby = flyby;
    s.outputMode = outputMode;
    s.fraction = fraction;
    s.ongoingWiggle = ongoingWiggle;
    s.ramPercent = appcfg::playbackCacheRamPercent();
    return s;
}

} // namespace

// Gathers the same settings as buildFrameCache, including the shown geometry, so the key describes
// the frames a build would make now. A setting added to one of the two methods has to be added to
// the other, or the key no longer matches the build.
QString PlaybackFlightController::frameCacheKey(bool flyby) const {
    RenderPipeline::FrameJobSettings s =
        frameJobSettings(flyby, host.currentOutputMode(), flybyPreviewFraction(), host.ongoingWiggle());
    s.shown = shownGeometryFor(flyby);
    return pipeline.frameCacheKey(s);
}

// Parallax motion and 3-D flights get the geometry the preview paints under; a flat flyby, a
// missing preview or an unusable depth gets a default ShownGeometry. The playback depth's size
// stands for the image here, so that depth must be rebuilt before this is asked.
ShownGeometry PlaybackFlightController::shownGeometryFor(bool flyby) const {
    const lve::Image& depth = pipeline.state().playbackDepth;
    PreviewView* view = host.preview();
    if (!view || (flyby && !doc.flight3DActive) || !usable(depth)) return ShownGeometry();
    // A transport bar just shown takes its room from the preview first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Measured only after the pending layout requests were delivered. Measured earlier, the
    // geometry could still be that of the preview before the transport bar took its room, and the
    // frames would be made for a view that is about to change.
    return view->shownGeometry(QSize(depth.width, depth.height));
}

// Schedules one rebuild for a burst of view changes. The timer and its connection are made on
// first use and then reused.
void PlaybackFlightController::rebuildForView() {
    if (!m_viewTimer) {
        m_viewTimer = new QTimer(this);
        m_viewTimer->setSingleShot(true);
        m_viewTimer->setInterval(kResizeRebuildMs);
        connect(m_viewTimer, &QTimer::timeout, this, [this] {
            // The mode is read when the timer fires, not when it was started, so playback that
            // stopped meanwhile causes no build and a switch to the other mode builds the right
            // frames.
            const Mode mode = m_playback ? m_playback->mode() : Mode::None;
            if (mode == Mode::None) return;
            // A view change during another job's progress loop waits for that job.
            if (host.jobRunning()) {
                // Restarting the single-shot timer checks again after another 500 ms, for as long
                // as the other job runs.
                m_viewTimer->start();
                return;
            }
            bool ok = true;
            host.busyRun([&] { ok = buildFrameCache(mode == Mode::Flyby); });
            // A cancelled build ends playback through the action, whose off path stops the
            // controller and renders the ordinary preview.
            if (!ok) setChecked(mode == Mode::Flyby ? flybyCommand(menus) : wiggleCommand(menus), false);
        });
    }
    // An active timer is not restarted, so the delay runs from the first change: with changes at
    // 0, 200 and 400 ms the rebuild comes at 500 ms. Steady panning or zooming therefore cannot
    // put it off for ever.
    if (!m_viewTimer->isActive()) m_viewTimer->start();
}

// False means just one thing, that the build did not complete, which callers treat as a cancel and
// answer by stopping playback. A refused second build and a job with nothing to prepare both
// return true, so playback goes on.
bool PlaybackFlightController::buildFrameCache(bool flyby) {
    FrameCache& cache = pipeline.frameCache();
    // The build's dialog processes events: anything asking for another build meanwhile is refused.
    if (cache.building()) return true;
    // The fraction and the geometry are read from the window on each build, so a resized preview
    // or a changed scale setting takes effect here without being passed in.
    RenderPipeline::FrameJobSettings s =
        frameJobSettings(flyby, host.currentOutputMode(), flybyPreviewFraction(), host.ongoingWiggle());
    s.shown = shownGeometryFor(flyby);
    FrameCache::Job job;
    if (!pipeline.prepareFrameJob(s, job)) return true;
    if (flyby && doc.flight3DActive && gpuLiveReady()) {
        // The user-interface thread renders flight frames on the graphics card meanwhile.
        const int w = pipeline.state().playback.renderSet.width,
                  h = pipeline.state().playback.renderSet.height;
        // The size is captured by value, while the flight stage is looked up again on each call.
        // The index is tested for being negative before the cast to size_t, where -1 would become
        // a huge number: with 120 cameras, 0 to 119 render and 120 returns false.
        job.gpu = [this, w, h](int i, QImage& out) {
            const Flight3DStage& f = pipeline.state().playback.flight3D;
            return i >= 0 && size_t(i) < f.cameras.size() &&
                   m_gpu->renderToImage(f.cameras[size_t(i)], flightRenderParams(f.flight, w, h, false), out,
                                        &doc.params);
        };
    }
    const int cached = frameCacheBudget(job.total, job.width, job.height, job.ramPercent);
    // The dialog refers to the cache and the progress callback refers to the dialog, so both must
    // stay alive until build returns. The callback polls the dialog, which is how a click on
    // Cancel gets handled while this thread is occupied by the build.
    FrameCacheDialog dialog(host.window(), flyby, cached, [&cache] { cache.cancel(); });
    dialog.show();
    const bool ok = cache.build(job, [&dialog](int done, int n) { dialog.poll(done, n); });
    dialog.close();
    return ok;
}

// The depth is prepared first because the playback depth is made from it. Flybys need this step
// too, not only parallax motion: the frame size and the preview fraction are taken from the
// result.
void PlaybackFlightController::rebuildWiggleCache() {
    if (!host.imageLoaded()) return;
    host.prepareDepth();
    pipeline.rebuildPlaybackDepth();
}

void PlaybackFlightController::refreshPlayback() {
    if (m_playback) m_playback->refresh();
}

QString PlaybackFlightController::playbackCacheMessage(const QString& base) const {
    return pipeline.state().playback.frames.message(base);
}

// Tries the graphics card first for a flight that is playing. A null image from there is no error
// but a request to fall back, and the pipeline then renders the same frame.
QImage PlaybackFlightController::renderPlaybackFrame(int i) {
    if (doc.flight3DActive && checked(flybyCommand(menus))) {
        const PlaybackRenderSet& set = pipeline.state().playback.renderSet;
        QImage gpu = renderGpu3DFrame(i, set.width, set.height);
        if (!gpu.isNull()) return gpu;
    }
    return pipeline.renderLivePlaybackFrame(i);
}

// Hands over the candidates for the rate, namely the flight's own fps, the flat flyby's cameras
// and wiggleFps, and leaves the choice to playbackFpsFor.
int PlaybackFlightController::playbackFps() const {
    return playbackFpsFor(doc.flight3DActive, pipeline.state().playback.flight3D.flight.fps,
                          pipeline.state().playback.flybyCameras, doc.params.wiggleFps);
}

// ---- transport ----

void PlaybackFlightController::onPlayWiggleToggled(bool on) {
    if (on) {
        if (!host.imageLoaded()) {
            setChecked(wiggleCommand(menus), false);
            return;
        }
        setChecked(flybyCommand(menus), false); // its off path sees parallax motion taking over
        // On a cancel the action is unchecked first. Its off path renders the ordinary preview at
        // once, and the status text is written after that, so the render cannot replace it.
        if (!m_playback->start(Mode::Parallax)) {
            setChecked(wiggleCommand(menus), false);
            host.busyStatus(QStringLiteral("Playback cancelled."));
        }
        return;
    }
    if (checked(flybyCommand(menus))) return; // the flyby took over
    // The controller may already be idle or in the other mode, for instance when it ended by
    // itself, so stop is called only while this mode still runs. The ordinary preview is rendered
    // either way.
    if (m_playback->mode() == Mode::Parallax) m_playback->stop();
    host.renderNow();
}

// Mirrors the parallax handler, with the flyby's own cleanup added. Turning the flyby on compiles
// the path and builds the frames through start, which calls prepare.
void PlaybackFlightController::onPlayFlybyToggled(bool on) {
    if (on) {
        if (!host.imageLoaded()) {
            setChecked(flybyCommand(menus), false);
            return;
        }
        setChecked(wiggleCommand(menus), false);
        if (!m_playback->start(Mode::Flyby)) {
            // A cancelled start also ends a point preview, so that the next start plays the whole
            // path and not the part from a chosen point.
            pipeline.endPointPreview();
            setChecked(flybyCommand(menus), false);
            host.busyStatus(QStringLiteral("Playback cancelled."));
        }
        return;
    }
    if (checked(wiggleCommand(menus))) return;
    if (m_playback->mode() == Mode::Flyby) m_playback->stop();
    // Reached only when the flyby really ends, not when parallax motion takes over. The scaled
    // inputs and the point preview are dropped before the render, so the ordinary preview is made
    // without them.
    pipeline.clearScaledInputs();
    pipeline.endPointPreview();
    host.renderNow();
}

void PlaybackFlightController::onPauseClicked() {
    // Ignored while neither action is checked, since there is nothing to pause. Afterwards
    // m_paused is read back from the clock instead of being flipped here, so the two cannot drift
    // apart.
    if (!checked(wiggleCommand(menus)) && !checked(flybyCommand(menus))) return;
    m_playback->togglePause();
    m_paused = m_playback->clock().paused();
}

// Only unchecks the action; the toggled handler does the stopping and the render. With nothing
// playing the second branch finds the flyby already unchecked and does nothing.
void PlaybackFlightController::onStopClicked() {
    if (checked(wiggleCommand(menus)))
        setChecked(wiggleCommand(menus), false);
    else
        setChecked(flybyCommand(menus), false);
}

void PlaybackFlightController::onTimelineSeek(int frame) {
    m_playback->seek(frame);
}

void PlaybackFlightController::onAnimTick() {
    if (m_playback) m_playback->tick();
}

void PlaybackFlightController::onPreviewViewResized() {
    // Only a scale setting of 0 lets a resize lead to new flyby frames here; a fixed percentage
    // leaves them alone.
    if (appcfg::flybyPreviewScalePercent() != 0 || !checked(flybyCommand(menus))) return;
    if (!m_resizeTimer) {
        m_resizeTimer = new QTimer(this);
        m_resizeTimer->setSingleShot(true);
        m_resizeTimer->setInterval(kResizeRebuildMs);
        connect(m_resizeTimer, &QTimer::timeout, this, [this] {
            // Half a second has passed since the resize, so the flyby is checked again: it may
            // have been stopped in the meantime.
            if (!checked(flybyCommand(menus))) return;
            // A resize during another job's progress loop waits for that job.
            if (host.jobRunning()) {
                m_resizeTimer->start();
                return;
            }
            // Compares the fraction the new viewport gives with the one the cached frames were
            // made at, which spares a full build when the resize made no real difference.
            if (!previewResizeNeedsRebuild(flybyPreviewFraction(),
                                           pipeline.state().playback.frameCacheFraction))
                return;
            bool ok = true;
            host.busyRun([&] { ok = buildFrameCache(true); });
            if (!ok) setChecked(flybyCommand(menus), false);
        });
    }
    // Started anew on each resize, so the wait runs from the last one: events at 0, 200 and 400 ms
    // lead to a single check at 900 ms.
    m_resizeTimer->start();
}

// ---- the flyby script ----

void PlaybackFlightController::rebuildFlybyPath() {
    // compileFlyby both compiles the path and returns the status text, so one call keeps the
    // stored status and the label in step with the cameras just made.
    pipeline.setFlybyStatus(pipeline.compileFlyby(host.continuousLoop(), host.ongoingWiggle()));
    if (m_statusLabel) m_statusLabel->setText(pipeline.state().playback.flybyStatus);
}

int PlaybackFlightController::scriptDeclaredFps() const {
    // The leading :: is needed: without it the name finds this method, which takes no argument,
    // and the call does not compile. flybyFrameSize and flybyPreviewFraction below use it for the
    // same reason.
    return ::scriptDeclaredFps(doc.flybyScript);
}

// Describes the document's script without changing the cameras. A flat script is checked against
// the source image's size, and with no image loaded 0x0 is passed in its place.
void PlaybackFlightController::updateFlybyScriptStatus() {
    const QString& text = doc.flybyScript;
    QString status;
    if (!text.trimmed().isEmpty() && lve::isFlight3DScript(text.toStdString()))
        status = flight3DScriptStatus(text);
    else
        status = flybyScriptStatus(text, host.imageLoaded() ? doc.sourceImage.width : 0,
                                   host.imageLoaded() ? doc.sourceImage.height : 0, doc.params);
    pipeline.setFlybyStatus(status);
    if (m_statusLabel) m_statusLabel->setText(status);
}

// Makes text the document's script and, with play, starts it. An unchanged text without play only
// reaches the editor: the document is not marked dirty and a running flyby is left undisturbed.
void PlaybackFlightController::applyFlybyScript(const QString& text, bool play) {
    // While the script editor is being filled further down, it may report the new text back to
    // this method. The suppression flag makes such a nested call return here, before it can touch
    // the document.
    if (pipeline.state().playback.suppressFlybyApply) return;
    if (!play && text == doc.flybyScript) {
        if (ScriptEditor* editor = host.scriptEditor()) editor->setScript(text);
        return;
    }
    pipeline.endPointPreview();
    if (text != doc.flybyScript) doc.documentDirty = true;
    doc.flybyScript = text;
    // Records the image size the coordinates were written for; the coordinates converter later
    // offers it as a starting value. A blank script or a missing image leaves the earlier size
    // standing.
    if (host.imageLoaded() && !text.trimmed().isEmpty())
        doc.flybyScriptSize = QSize(doc.sourceImage.width, doc.sourceImage.height);
    if (ScriptEditor* editor = host.scriptEditor()) {
        pipeline.setFlybyApplySuppressed(true);
        editor->setScript(text);
        pipeline.setFlybyApplySuppressed(false);
    }
    updateFlybyScriptStatus();
    if (play) {
        if (!host.imageLoaded()) return;
        setChecked(wiggleCommand(menus), false);
        // Unchecked and then checked again on purpose. With the flyby already playing, checking
        // alone would change nothing and fire no toggled signal, so the old path would play on.
        setChecked(flybyCommand(menus), false);
        setChecked(flybyCommand(menus), true);
        raiseWindow();
        return;
    }
    // A running flyby follows the edit at once: its path and its frames.
    if (checked(flybyCommand(menus)) && host.imageLoaded()) host.busyRun([this] { refreshPlayback(); });
    host.busyStatus(QStringLiteral("Flyby path applied."));
}

void PlaybackFlightController::openFlybyScriptFile() {
    const QString start = appcfg::dialogStartPath(kLastScriptKey, QString(), appcfg::Preferred::Document);
    const QString path = prompts.openFileName(
        host.window(), QStringLiteral("Load flyby script"), start,
        QStringLiteral("Lumivista script (*.lvsc);;Flyby script (*.txt *.flyby);;All files (*)"));
    if (path.isEmpty()) return;
    // Stored before the file is read, so the next dialog starts from this pick even when the read
    // fails.
    QSettings().setValue(kLastScriptKey, path);
    loadFlybyScriptFile(path);
}

// Reading comes first: on a failure the document, the recent files and the editors are all left as
// they were. The script is loaded but not started; playing it takes a separate command.
void PlaybackFlightController::loadFlybyScriptFile(const QString& path) {
    QString text;
    if (!readFlybyScriptFile(path, text)) {
        prompts.warn(host.window(), QStringLiteral("Open Flyby Script"),
                     QStringLiteral("Could not read:\n") + path);
        return;
    }
    // The loaded script is part of the document: closing without saving must ask.
    if (text != doc.flybyScript) doc.documentDirty = true;
    doc.flybyScript = text;
    pipeline.endPointPreview();
    if (host.imageLoaded() && !text.trimmed().isEmpty())
        doc.flybyScriptSize = QSize(doc.sourceImage.width, doc.sourceImage.height);
    host.addRecentFile(path);
    updateFlybyScriptStatus();
    // The file just read wins over a path shown in the flyby editor: the script editor shows it.
    if (FlybyEditor* flyby = host.flybyEditor(); flyby && flyby->isVisible()) flyby->hide();
    host.openScriptEditor();
    host.busyStatus(QStringLiteral("Loaded flyby script: ") + QFileInfo(path).fileName());
}

void PlaybackFlightController::rescaleFlybyScript() {
    FlybyEditor* flyby = host.flybyEditor();
    // A visible flyby editor is the source, as its path may hold edits the document does not have
    // yet. Otherwise the document's own script is converted.
    const bool fromFlyby = flyby && flyby->isVisible();
    const QString source = fromFlyby ? flyby->scriptForHandoff() : doc.flybyScript;
    if (source.trimmed().isEmpty()) {
        prompts.inform(
            host.window(), QStringLiteral("Script Coordinates Converter"),
            QStringLiteral("There is no flyby path to rescale yet. Author a path first (Flyby editor)."));
        return;
    }
    const QSize prefill = sccPrefillSize(
        host.imageLoaded(), QSize(doc.sourceImage.width, doc.sourceImage.height), doc.flybyScriptSize);
    // Default-made QSize values are -1x-1, so sizes an askScriptCoordinates replacement never
    // filled in are refused below. Equal sizes are refused too: 1920x1080 to 1920x1080 would
    // change nothing.
    QSize oldSize, newSize;
    if (!askScriptCoordinates || !askScriptCoordinates(host.window(), prefill, oldSize, newSize)) return;
    if (oldSize.width() <= 0 || oldSize.height() <= 0 || newSize.width() <= 0 || newSize.height() <= 0 ||
        oldSize == newSize)
        return;
    const QString rescaled = rescaleFlybyText(source, oldSize, newSize);
    if (rescaled != doc.flybyScript) doc.documentDirty = true;
    doc.flybyScript = rescaled;
    // The stored size moves along with the coordinates. Keeping the old one would make the next
    // conversion start from a size the script no longer has.
    doc.flybyScriptSize = newSize;
    // One undo step in the editor, on top of the edits before it.
    if (fromFlyby) flyby->replaceScriptAsStep(rescaled, QStringLiteral("convert coordinates"));
    if (ScriptEditor* editor = host.scriptEditor()) editor->setScript(rescaled);
    updateFlybyScriptStatus();
    host.busyStatus(QStringLiteral("Flyby coordinates rescaled %1x%2 -> %3x%4.")
                        .arg(oldSize.width())
                        .arg(oldSize.height())
                        .arg(newSize.width())
                        .arg(newSize.height()));
}

QSize PlaybackFlightController::flybyFrameSize() const {
    return ::flybyFrameSize(doc.sourceImage.width, doc.sourceImage.height, doc.params.flybyFrameW,
                            doc.params.flybyFrameH);
}

// Does nothing while there is no flyby editor. The values are copied from the document at the time
// of the call, so it has to be called again after they change.
void PlaybackFlightController::pushWiggleToEditor() {
    if (FlybyEditor* editor = host.flybyEditor())
        editor->setWiggleDefaults(double(doc.params.wigglePathAngle), double(doc.params.wiggleAmplitude),
                                  host.ongoingWiggle());
}

// ---- point preview and preview resolution ----

void PlaybackFlightController::previewFlybyFromHere(const QString& partialScript, int fromPoint) {
    if (!host.imageLoaded()) return;
    pipeline.startPointPreview(partialScript, fromPoint);
    setChecked(wiggleCommand(menus), false);
    bool ok = true;
    host.busyRun([&] {
        rebuildWiggleCache();
        rebuildFlybyPath();
        ok = buildFrameCache(true);
    });
    if (!ok) {
        // Ended explicitly, because the flyby action may not be checked yet; unchecking it would
        // then fire no signal and its handler would not do this cleanup.
        pipeline.endPointPreview();
        setChecked(flybyCommand(menus), false);
        return;
    }
    if (flybyCommand(menus) && !flybyCommand(menus)->isChecked()) {
        // The signals are blocked so that the action shows as checked without running
        // onPlayFlybyToggled, which would build all the frames a second time. The previous
        // blocking state is restored, not simply cleared.
        const bool was = flybyCommand(menus)->blockSignals(true);
        flybyCommand(menus)->setChecked(true);
        flybyCommand(menus)->blockSignals(was);
    }
    m_playback->startPrepared(Mode::Flyby);
    host.busyStatus(playbackCacheMessage(pointPreviewMessage(pipeline.state().playback.pointPreviewFrom)));
    raiseWindow();
}

// The setting is saved even when no flyby plays and then applies to the next build. A running
// flyby is rebuilt at once and, if that completes, its clock goes back to frame 0.
void PlaybackFlightController::setFlybyPreviewScalePercent(int percent) {
    appcfg::setFlybyPreviewScalePercent(percent);
    if (!checked(flybyCommand(menus))) return;
    bool ok = true;
    host.busyRun([&] { ok = buildFrameCache(true); });
    if (ok)
        m_playback->clock().setIndex(0);
    else
        setChecked(flybyCommand(menus), false);
}

double PlaybackFlightController::flybyPreviewFraction() const {
    const lve::Image& depth = pipeline.state().playbackDepth;
    // Flyby frames are made from the playback depth, so its size counts when there is one. Before
    // the first build the source image's size stands in.
    const QSize image = usable(depth) ? QSize(depth.width, depth.height)
                                      : QSize(doc.sourceImage.width, doc.sourceImage.height);
    const QSize viewport = host.viewportSize();
    return ::flybyPreviewFraction(appcfg::flybyPreviewScalePercent(), image, viewport);
}

// Each checked action is unchecked through its handler, which ends playback and renders the
// ordinary preview. The message comes last, and only when something was playing, so a job that
// interrupts nothing reports nothing.
void PlaybackFlightController::stopPlayback(const QString& reason) {
    bool stopped = false;
    for (QAction* play : {wiggleCommand(menus), flybyCommand(menus)}) {
        if (play && play->isChecked()) {
            play->setChecked(false);
            stopped = true;
        }
    }
    if (!stopped) return;
    if (m_animTimer) m_animTimer->stop();
    host.busyStatus(QStringLiteral("Preview stopped for %1.").arg(reason));
}

// ---- 3-D flights ----

Gl3DRenderer* PlaybackFlightController::gl3dRenderer() {
    if (m_gpu) return m_gpu.get();
    if (m_gpuFailed) return nullptr;
    auto renderer = std::make_shared<Gl3DRenderer>();
    QString error;
    // initGl3DRenderer, when set, replaces the ordinary init and must report success the same way.
    const bool ok = initGl3DRenderer ? initGl3DRenderer(*renderer, &error) : renderer->init(&error);
    if (ok) {
        m_gpu = std::move(renderer);
        return m_gpu.get();
    }
    // Said once: from now on every flight frame is rendered on the processor.
    m_gpuFailed = true;
    host.statusMessage(
        QStringLiteral("GPU preview unavailable (%1) - 3D flights use the pre-rendered path.").arg(error),
        8000);
    return nullptr;
}

// More than a test: it creates the renderer and uploads the scene when needed, so it must run on
// the thread that renders. The cheap conditions come first, so a flight without a scene or a
// switched-off GPU preview never creates a renderer.
bool PlaybackFlightController::gpuLiveReady() {
    if (!appcfg::gpuPreview() || !doc.flight3DActive) return false;
    const Flight3DStage& f = pipeline.state().playback.flight3D;
    if (!f.hasScene()) return false;
    Gl3DRenderer* renderer = gl3dRenderer();
    if (!renderer) return false;
    // The upload is skipped only if the keys match, the key is not empty and the renderer holds
    // instances. Two empty keys are equal as well, but stand for a scene not built yet, not for
    // one already uploaded.
    if (f.uploadedKey == f.builtKey && !f.builtKey.isEmpty() && renderer->cloudInstances() != 0) return true;
    if (!renderer->uploadScene(f.scene)) return false;
    pipeline.markScene3DUploaded();
    return true;
}

// A null image on any failed condition makes renderPlaybackFrame use the pipeline. m_gpu is only
// tested here, never created, except that a scene rebuilt since the last upload goes through
// gpuLiveReady again.
QImage PlaybackFlightController::renderGpu3DFrame(int i, int w, int h) {
    const Flight3DStage& f = pipeline.state().playback.flight3D;
    if (!pipeline.state().playback.frames.gpuLive() || !m_gpu || i < 0 || size_t(i) >= f.cameras.size())
        return {};
    if (f.uploadedKey != f.builtKey && !gpuLiveReady()) return {};
    QImage image;
    if (!m_gpu->renderToImage(f.cameras[size_t(i)], flightRenderParams(f.flight, w, h, false), image,
                              &doc.params))
        return {};
    return image;
}

// Loads a flight and plays it. The text is read, recognised as a flight and parsed before the
// document is touched, so a refused file leaves the current script and playback alone.
void PlaybackFlightController::loadFlight3DPath() {
    if (!host.imageLoaded()) {
        prompts.inform(host.window(), kFlightTitle, QStringLiteral("Load an image first."));
        return;
    }
    const QString start = appcfg::dialogStartPath(kLastScriptKey, QString(), appcfg::Preferred::Document);
    const QString path = prompts.openFileName(host.window(), QStringLiteral("Load 3D flight path"), start,
                                              QStringLiteral("3D flight path (*.lvsc);;All files (*)"));
    if (path.isEmpty()) return;
    QSettings().setValue(kLastScriptKey, path);

    QString text;
    if (!readFlybyScriptFile(path, text)) {
        prompts.warn(host.window(), kFlightTitle, QStringLiteral("Could not read that file."));
        return;
    }
    const std::string utf8 = text.toStdString();
    if (!lve::isFlight3DScript(utf8)) {
        prompts.warn(host.window(), kFlightTitle,
                     QStringLiteral("That script is not a 3D flight path - its path_start line has no "
                                    "mode=3d.\n\nOrdinary flyby paths load from the Flyby editor."));
        return;
    }
    lve::Script3D check;
    // The parsed result is thrown away; only the success and the error text matter here. The
    // cameras that play come from the compile in rebuildFlybyPath.
    std::string error;
    if (!lve::parseScript3D(utf8, check, &error)) {
        prompts.warn(
            host.window(), kFlightTitle,
            QStringLiteral("This path could not be compiled.\n\n%1").arg(QString::fromStdString(error)));
        return;
    }

    // The flight replaces the document's script: closing without saving must ask.
    if (text != doc.flybyScript) doc.documentDirty = true;
    doc.flybyScript = text;
    pipeline.endPointPreview();

    if (wiggleCommand(menus) && wiggleCommand(menus)->isChecked()) wiggleCommand(menus)->setChecked(false);
    // With the flyby already running its action is checked, so checking it again would fire
    // nothing. The path and the frames are therefore rebuilt here and playback starts over on the
    // prepared frames.
    if (flybyCommand(menus) && flybyCommand(menus)->isChecked()) {
        bool ok = true;
        host.busyRun([&] {
            rebuildWiggleCache();
            rebuildFlybyPath();
            ok = buildFrameCache(true);
        });
        if (ok && doc.flight3DActive)
            m_playback->startPrepared(PlaybackController::Mode::Flyby);
        else
            leaveFlight3DMode();
        return;
    }
    // Its handler compiles the flight and starts playback.
    if (flybyCommand(menus)) flybyCommand(menus)->setChecked(true);
}

// The flight is left before the action is unchecked, because unchecking renders the ordinary
// preview at once and that render should no longer find the flight in place.
void PlaybackFlightController::leaveFlight3DMode() {
    if (!doc.flight3DActive) return;
    pipeline.leaveFlight3D();
    if (flybyCommand(menus) && flybyCommand(menus)->isChecked()) flybyCommand(menus)->setChecked(false);
}

void PlaybackFlightController::clearFlight3DPath() {
    // Worked out before anything is changed. The document can hold a flight's text with no flight
    // active, for example when it was loaded but not played, and that case must be cleared as
    // well; if neither holds, nothing is done.
    const bool flightScript =
        !doc.flybyScript.trimmed().isEmpty() && lve::isFlight3DScript(doc.flybyScript.toStdString());
    if (!doc.flight3DActive && !flightScript) return;
    leaveFlight3DMode();
    if (flightScript) {
        // Leaving the flight text in place made the next compile a flight again: the ordinary
        // flyby comes back only when the document no longer holds one.
        doc.flybyScript.clear();
        doc.documentDirty = true;
        pipeline.endPointPreview();
        if (ScriptEditor* editor = host.scriptEditor()) {
            // Suppressed so that filling the editor with the empty text cannot come back through
            // applyFlybyScript as an edit.
            pipeline.setFlybyApplySuppressed(true);
            editor->setScript(doc.flybyScript);
            pipeline.setFlybyApplySuppressed(false);
        }
    }
    updateFlybyScriptStatus();
}
