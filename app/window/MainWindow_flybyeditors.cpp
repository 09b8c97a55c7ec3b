// The flyby editor and the script editor in the window: opening them (one shown at a time, the
// script handed from one to the other), their signals, and the depth occupancy the flyby editor's
// depth view draws.
#include "window/MainWindow.h"

#include "prefs/PreferencesController.h"

#include "AppSettings.h"
#include "flybyedit/FlybyEditor.h"
#include "flybyedit/FlybyOccupancy.h"
#include "flybyedit/ScriptEditor.h"
#include "selftest/WindowChecks.h"
#include "widgets/ProgressScope.h"
#include "window/PlaybackController.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>

#include <cstdio>

namespace {

// Deletes a parentless editor together with the main window.
void deleteWithWindow(QObject* owner, QWidget* window) {
    auto* reaper = new QObject(owner);
    QObject::connect(reaper, &QObject::destroyed, window,
                     [guard = QPointer<QWidget>(window)] { delete guard; });
}

// The opening's step times on standard error, when LVS_TIME_FLYBYOPEN is set and not empty.
class StepTimer {
public:
    StepTimer() : on(!qEnvironmentVariableIsEmpty("LVS_TIME_FLYBYOPEN")) { clock.start(); }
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

FlybyEditor* MainWindow::flybyEditor() const {
    return qobject_cast<FlybyEditor*>(toolWindows[FlybyEditorWindow].data());
}

ScriptEditor* MainWindow::scriptEditor() const {
    return qobject_cast<ScriptEditor*>(toolWindows[ScriptEditorWindow].data());
}

void MainWindow::ensureFlybyEditor() {
    if (flybyEditor()) return;
    auto* editor = new FlybyEditor();
    editor->setAttribute(Qt::WA_QuitOnClose, false);
    toolWindows[FlybyEditorWindow] = editor;
    deleteWithWindow(this, editor);
    connect(editor, &FlybyEditor::applyRequested, this, &MainWindow::applyFlybyScript);
    connect(editor, &FlybyEditor::previewFromHereRequested, this, &MainWindow::previewFlybyFromHere);
    connect(editor, &FlybyEditor::sccRequested, this, &MainWindow::rescaleFlybyScript);
    connect(editor, &FlybyEditor::switchToScriptRequested, this, &MainWindow::openScriptEditor);
    connect(editor, &FlybyEditor::pauseRequested, this, &MainWindow::onPauseClicked);
    connect(editor, &FlybyEditor::stopRequested, this, &MainWindow::onStopClicked);
    // The editor's export button exports the flyby as File > "Export Flyby..." does.
    connect(editor, &FlybyEditor::exportRequested, this, &MainWindow::exportFlyby);
    connect(editor, &FlybyEditor::previewScaleChanged, this, &MainWindow::setFlybyPreviewScalePercent);
    connect(editor, &FlybyEditor::fileUsed, this, &MainWindow::addRecentFile);
    connect(editor, &FlybyEditor::loopToggled, this, [this](bool on) { m_prefs->setContinuousLoop(on); });
    connect(editor, &FlybyEditor::ongoingWiggleToggled, this, [this](bool on) {
        m_prefs->setOngoingWiggle(on);
        if (playFlybyAction && playFlybyAction->isChecked() && imageLoaded())
            busyRun([this] { refreshPlayback(); });
    });
    connect(editor, &FlybyEditor::convertToScriptRequested, this, [this](const QString& text) {
        doc.flybyScript = text;
        doc.documentDirty = true;
        if (ScriptEditor* script = scriptEditor()) script->setScript(text);
        if (FlybyEditor* flyby = flybyEditor()) flyby->hide();
        openScriptEditor();
    });
}

void MainWindow::openFlybyEditor() {
    if (doc.sourceQImage.isNull()) {
        busyStatus(QStringLiteral("Open an image before authoring a flyby path."));
        return;
    }
    bool handedOver = false;
    if (ScriptEditor* script = scriptEditor(); script && script->isVisible()) {
        doc.flybyScript = script->scriptText();
        script->hide();
        handedOver = true;
    }
    ensureFlybyEditor();
    FlybyEditor* editor = flybyEditor();
    StepTimer timer;
    PlaybackState& p = pipeline.playback;
    p.suppressFlybyApply = true;
    editor->setBackdrop(doc.sourceQImage, doc.sourceImage.width, doc.sourceImage.height);
    timer.mark("setBackdrop");
    editor->setScriptText(doc.flybyScript, handedOver);
    timer.mark("setScriptText");
    editor->setFlybyFrame(doc.params.flybyFrameW, doc.params.flybyFrameH);
    editor->setOngoingWiggle(m_prefs->ongoingWiggle());
    editor->setWiggleDefaults(double(doc.params.wigglePathAngle), double(doc.params.wiggleAmplitude),
                              m_prefs->ongoingWiggle());
    editor->setContinuousLoop(m_prefs->continuousLoop());
    p.suppressFlybyApply = false;
    timer.mark("setFrame/wiggle/loop");
    editor->show();
    editor->raise();
    editor->activateWindow();
    timer.mark("show/raise/activate");
    const lve::Image& depth = pipeline.finalDepth;
    if (depth.usable() && pipeline.finalDepthKey == pipeline.finalStageKey())
        syncFlybyOccupancy();
    else
        QTimer::singleShot(0, this, [this] { runDeferredOccupancy(); });
    timer.mark("syncFlybyOccupancy");
    syncWindowMenuChecks();
}

void MainWindow::runDeferredOccupancy() {
    FlybyEditor* editor = flybyEditor();
    if (!editor || !editor->isVisible()) return;
    // Inside another job's progress loop (a render, a depth build, a project load) the depth must not
    // be computed again: wait until that job has ended.
    if (jobRunning() || renderInProgress || pipeline.depthBuildInProgress || pipeline.inputsInProgress ||
        ProgressScope::liveCount() > 0) {
        QTimer::singleShot(50, this, [this] { runDeferredOccupancy(); });
        return;
    }
    ProgressScope scope(editor, QStringLiteral("Preparing the depth view"));
    scope.step(5, QStringLiteral("Building depth map..."));
    const std::function<void(int, const QString&)> previous = pipeline.stageProgress;
    pipeline.stageProgress = [&scope](int percent, const QString& text) { scope.step(percent, text); };
    struct Restore {
        RenderPipeline& pipeline;
        std::function<void(int, const QString&)> hook;
        ~Restore() { pipeline.stageProgress = hook; }
    } restore{pipeline, previous};
    syncFlybyOccupancy();
}

void MainWindow::openScriptEditor() {
    if (FlybyEditor* flyby = flybyEditor(); flyby && flyby->isVisible()) {
        doc.flybyScript = flyby->scriptForHandoff();
        flyby->hide();
    }
    if (!scriptEditor()) {
        auto* editor = new ScriptEditor();
        editor->setAttribute(Qt::WA_QuitOnClose, false);
        toolWindows[ScriptEditorWindow] = editor;
        deleteWithWindow(this, editor);
        connect(editor, &ScriptEditor::applyRequested, this, &MainWindow::applyFlybyScript);
        connect(editor, &ScriptEditor::fileUsed, this, &MainWindow::addRecentFile);
        connect(editor, &ScriptEditor::switchToFlybyRequested, this, &MainWindow::openFlybyEditor);
    }
    ScriptEditor* editor = scriptEditor();
    PlaybackState& p = pipeline.playback;
    p.suppressFlybyApply = true;
    editor->setContext(imageLoaded() ? doc.sourceImage.width : 0, imageLoaded() ? doc.sourceImage.height : 0,
                       doc.params.wiggleFps < 1 ? 24 : int(doc.params.wiggleFps));
    editor->setScript(doc.flybyScript);
    p.suppressFlybyApply = false;
    editor->show();
    editor->raise();
    editor->activateWindow();
    syncWindowMenuChecks();
}

QString MainWindow::occupancyKey() const {
    return QStringLiteral("%1|a%2|%3|%4")
        .arg(pipeline.finalStageKey())
        .arg(doc.params.resolveDistance ? 1 : 0)
        .arg(double(doc.params.objectFit), 0, 'g', 7)
        .arg(double(doc.params.manualAnchorDepth), 0, 'g', 7);
}

void MainWindow::syncFlybyOccupancy() {
    FlybyEditor* editor = flybyEditor();
    if (!editor || !editor->isVisible()) return;
    const lve::Image* depth = &pipeline.playbackDepth;
    if (imageLoaded()) depth = &cachedDepth();
    const bool real = depth->usable();
    const QString key = occupancyKey();
    if (!real || key != occupancy.key) {
        occupancy.structureMarker = structureDepthMarker();
        pipeline.depthMapHistogram(occupancy.depthHistogram, 64);
        occupancy.key = real ? key : QString();
    }
    FlybyPlanView::Occupancy out;
    out.starHistogram = starDepthHistogram(pipeline.stars, &out.starCount);
    out.structureHistogram = occupancy.depthHistogram;
    out.structureDepth = occupancy.structureMarker;
    editor->setOccupancy(out);
}

int MainWindow::selftestFlybyOpen(const QString& projectPath, QString* report) {
    return checkFlybyOpen(*this, projectPath, report);
}
