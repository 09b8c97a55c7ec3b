// The flyby editor and the script editor in the window.
#include "flybyedit/FlybyEditorsController.h"

#include "documents/Document.h"
#include "flybyedit/FlybyEditor.h"
#include "flybyedit/ScriptEditor.h"
#include "pipeline/RenderPipeline.h"
#include "widgets/ProgressScope.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

#include <cstdio>

// References to the document and the pipeline are kept, so both must outlive the controller. The
// class declares hostFace before host, so the unique pointer already holds the window's host when
// the reference is taken from it; swapping those two members would bind the reference to an empty
// pointer.
FlybyEditorsController::FlybyEditorsController(QObject* owner, Document& document,
                                               RenderPipeline& renderPipeline,
                                               std::unique_ptr<FlybyEditorsHost> windowHost)
    : QObject(owner), doc(document), pipeline(renderPipeline), hostFace(std::move(windowHost)),
      host(*hostFace) {}

// The QPointer clears itself when the editor is deleted, so callers get null after that too and
// must test the result each time.
FlybyEditor* FlybyEditorsController::flybyEditor() const {
    return m_flyby.data();
}

// Null under the same conditions as flybyEditor().
ScriptEditor* FlybyEditorsController::scriptEditor() const {
    return m_script.data();
}

namespace {

// Deletes a parentless editor together with the main window.
void deleteWithWindow(QObject* owner, QWidget* window) {
    // The reaper is a child of owner, so it dies with it, and its destroyed signal then deletes
    // the editor, which has no parent to do so. The QPointer turns the delete into a no-op if the
    // editor has gone earlier.
    auto* reaper = new QObject(owner);
    QObject::connect(reaper, &QObject::destroyed, window,
                     [guard = QPointer<QWidget>(window)] { delete guard; });
}

// The opening's step times on standard error, when LVS_TIME_FLYBYOPEN is set and not empty.
class StepTimer {
public:
    StepTimer() : on(!qEnvironmentVariableIsEmpty("LVS_TIME_FLYBYOPEN")) { clock.start(); }
    // restart() returns the time since the previous mark and sets the clock back to zero, so each
    // line shows one step's own time, not a running total.
    void mark(const char* step) {
        if (!on) return;
        std::fprintf(stderr, "    [flybyopen] %-26s %6lld ms\n", step,
                     static_cast<long long>(clock.restart()));
    }

private:
    bool on;
    QElapsedTimer clock;
};

} // namespace

void FlybyEditorsController::ensureFlybyEditor() {
    // An existing editor is kept with its connections; connecting it a second time would send each
    // request to the host twice.
    if (flybyEditor()) return;
    auto* editor = new FlybyEditor();
    // The editor is a top-level window of its own; without this attribute it would count when Qt
    // decides whether the last window has closed and the application may quit.
    editor->setAttribute(Qt::WA_QuitOnClose, false);
    // Stored before windowCreated(), so flybyEditor() already returns the new editor while the
    // host handles that call.
    m_flyby = editor;
    host.windowCreated(editor, true);
    deleteWithWindow(host.window(), editor);
    connect(editor, &FlybyEditor::applyRequested, this,
            [this](const QString& text, bool play) { host.applyScript(text, play); });
    connect(editor, &FlybyEditor::previewFromHereRequested, this,
            [this](const QString& script, int fromPoint) { host.previewFromHere(script, fromPoint); });
    connect(editor, &FlybyEditor::sccRequested, this, [this] { host.rescaleScript(); });
    connect(editor, &FlybyEditor::switchToScriptRequested, this, &FlybyEditorsController::openScriptEditor);
    connect(editor, &FlybyEditor::pauseRequested, this, [this] { host.pause(); });
    connect(editor, &FlybyEditor::stopRequested, this, [this] { host.stop(); });
    // The editor's export button exports the flyby as File > "Export Flyby..." does.
    connect(editor, &FlybyEditor::exportRequested, this, [this] { host.exportFlyby(); });
    connect(editor, &FlybyEditor::previewScaleChanged, this,
            [this](int percent) { host.previewScale(percent); });
    connect(editor, &FlybyEditor::fileUsed, this, [this](const QString& path) { host.fileUsed(path); });
    connect(editor, &FlybyEditor::loopToggled, this, [this](bool on) { host.loopToggled(on); });
    connect(editor, &FlybyEditor::ongoingWiggleToggled, this,
            [this](bool on) { host.ongoingWiggleToggled(on); });
    // The text goes into the document first and the flyby editor is hidden before
    // openScriptEditor() runs. That call takes over the text of a visible flyby editor, so with
    // the editor still shown it would replace the converted script with scriptForHandoff().
    connect(editor, &FlybyEditor::convertToScriptRequested, this, [this](const QString& text) {
        doc.flybyScript = text;
        doc.documentDirty = true;
        if (ScriptEditor* script = scriptEditor()) script->setScript(text);
        if (FlybyEditor* flyby = flybyEditor()) flyby->hide();
        openScriptEditor();
    });
}

void FlybyEditorsController::openFlybyEditor() {
    // Returns before anything is changed: a shown script editor stays open and keeps its text.
    if (doc.sourceDisplay().isNull()) {
        host.busyStatus(QStringLiteral("Open an image before authoring a flyby path."));
        return;
    }
    // Set only when the text comes from the visible script editor; setScriptText() receives it as
    // its second argument, the one applyState() fills from a state's externalText.
    bool handedOver = false;
    if (ScriptEditor* script = scriptEditor(); script && script->isVisible()) {
        doc.flybyScript = script->scriptText();
        script->hide();
        handedOver = true;
    }
    ensureFlybyEditor();
    FlybyEditor* editor = flybyEditor();
    StepTimer timer;
    // The flag covers the setters that load the editor and is cleared before the window is shown.
    // A return added between the two calls would leave it set.
    pipeline.setFlybyApplySuppressed(true);
    editor->setBackdrop(doc.sourceDisplay(), doc.sourceImage.width, doc.sourceImage.height);
    timer.mark("setBackdrop");
    editor->setScriptText(doc.flybyScript, handedOver);
    timer.mark("setScriptText");
    editor->setFlybyFrame(doc.params.flybyFrameW, doc.params.flybyFrameH);
    editor->setOngoingWiggle(host.ongoingWiggle());
    editor->setWiggleDefaults(double(doc.params.wigglePathAngle), double(doc.params.wiggleAmplitude),
                              host.ongoingWiggle());
    editor->setContinuousLoop(host.continuousLoop());
    pipeline.setFlybyApplySuppressed(false);
    timer.mark("setFrame/wiggle/loop");
    editor->show();
    editor->raise();
    editor->activateWindow();
    timer.mark("show/raise/activate");
    // A current depth map is used at once. Otherwise the work is queued with a zero timer, so this
    // method returns and the window can appear before the depth is built under a progress display.
    const lve::Image& depth = pipeline.state().finalDepth;
    if (depth.usable() && pipeline.state().finalDepthKey == pipeline.finalStageKey())
        syncFlybyOccupancy();
    else
        QTimer::singleShot(0, this, [this] { runDeferredOccupancy(); });
    timer.mark("syncFlybyOccupancy");
    host.windowsShown();
}

void FlybyEditorsController::runDeferredOccupancy() {
    FlybyEditor* editor = flybyEditor();
    // The editor may have been hidden or deleted while the call was queued; the request is then
    // dropped, and the next opening decides afresh.
    if (!editor || !editor->isVisible()) return;
    // Inside another job's progress loop (a render, a depth build, a project load) the depth must not
    // be computed again: wait until that job has ended.
    if (host.jobRunning() || pipeline.state().depthBuildInProgress || pipeline.state().inputsInProgress ||
        ProgressScope::liveCount() > 0) {
        // Each retry starts this method again from the top, so the 50 ms polling also ends when
        // the editor is hidden.
        QTimer::singleShot(50, this, [this] { runDeferredOccupancy(); });
        return;
    }
    ProgressScope scope(editor, QStringLiteral("Preparing the depth view"));
    scope.step(5, QStringLiteral("Building depth map..."));
    // The hook in force is saved because the next line replaces it for the length of this call.
    const std::function<void(int, const QString&)> previous = pipeline.stageProgressHook();
    pipeline.setStageProgress([&scope](int percent, const QString& text) { scope.step(percent, text); });
    // Declared after scope, so it is destroyed first: the old hook is back before the scope that
    // the temporary one captures by reference is gone. This holds on every way out of the method.
    struct Restore {
        RenderPipeline& pipeline;
        std::function<void(int, const QString&)> hook;
        ~Restore() { pipeline.setStageProgress(hook); }
    } restore{pipeline, previous};
    syncFlybyOccupancy();
}

void FlybyEditorsController::openScriptEditor() {
    // Only a visible flyby editor hands over its text; a hidden one may hold an older script, and
    // the document's copy is used as it is.
    if (FlybyEditor* flyby = flybyEditor(); flyby && flyby->isVisible()) {
        doc.flybyScript = flyby->scriptForHandoff();
        flyby->hide();
    }
    if (!scriptEditor()) {
        auto* editor = new ScriptEditor();
        editor->setAttribute(Qt::WA_QuitOnClose, false);
        m_script = editor;
        host.windowCreated(editor, false);
        deleteWithWindow(host.window(), editor);
        connect(editor, &ScriptEditor::applyRequested, this,
                [this](const QString& text, bool play) { host.applyScript(text, play); });
        connect(editor, &ScriptEditor::fileUsed, this, [this](const QString& path) { host.fileUsed(path); });
        connect(editor, &ScriptEditor::switchToFlybyRequested, this,
                &FlybyEditorsController::openFlybyEditor);
    }
    ScriptEditor* editor = scriptEditor();
    pipeline.setFlybyApplySuppressed(true);
    // Without an image the size is passed as 0 by 0. A frame rate below 1 becomes 24, and any
    // other loses its fraction.
    editor->setContext(host.imageLoaded() ? doc.sourceImage.width : 0,
                       host.imageLoaded() ? doc.sourceImage.height : 0,
                       doc.params.wiggleFps < 1 ? 24 : int(doc.params.wiggleFps));
    editor->setScript(doc.flybyScript);
    pipeline.setFlybyApplySuppressed(false);
    editor->show();
    editor->raise();
    editor->activateWindow();
    host.windowsShown();
}

// Names the inputs of the cached histogram and marker. With the flag on, an object fit of 0.5 and
// an anchor of 0.25, the stage key is followed by "|a1|0.5|0.25". Values that agree to seven
// significant digits count as equal.
QString FlybyEditorsController::occupancyKey() const {
    return QStringLiteral("%1|a%2|%3|%4")
        .arg(pipeline.finalStageKey())
        .arg(doc.params.resolveDistance ? 1 : 0)
        .arg(double(doc.params.objectFit), 0, 'g', 7)
        .arg(double(doc.params.manualAnchorDepth), 0, 'g', 7);
}

void FlybyEditorsController::syncFlybyOccupancy() {
    FlybyEditor* editor = flybyEditor();
    if (!editor || !editor->isVisible()) return;
    // With an image loaded, cachedDepth() takes the place of the playback depth. It may have to
    // build the map, so it is called before the histogram is taken from the pipeline.
    const lve::Image* depth = &pipeline.state().playbackDepth;
    if (host.imageLoaded()) depth = &host.cachedDepth();
    const bool real = depth->usable();
    const QString key = occupancyKey();
    // Without a usable depth the results are refreshed but stored under an empty key.
    // occupancyKey() always contains its separators and so never equals that, which makes the next
    // call compute them again.
    if (!real || key != m_occupancy.key) {
        m_occupancy.structureMarker = host.structureDepthMarker();
        pipeline.depthMapHistogram(m_occupancy.depthHistogram, 64);
        m_occupancy.key = real ? key : QString();
    }
    FlybyPlanView::Occupancy out;
    // The star histogram stays outside the cache and is rebuilt on each call.
    out.starHistogram = starDepthHistogram(pipeline.state().stars, &out.starCount);
    out.structureHistogram = m_occupancy.depthHistogram;
    out.structureDepth = m_occupancy.structureMarker;
    editor->setOccupancy(out);
}
