// Autosave and recovery in the window: the tick timer, the slim project, reset on save, load and
// clean exit, and the start-up offer of work a session left behind.
#include "window/commands/DocumentController.h"

#include "depthedit/DepthEditorController.h"
#include "window/MainWindow.h"

#include "AppSettings.h"
#include "MemoryGuard.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

namespace {

autosave::Answer askRecoverInteractive(QWidget* parent, const QString& text, const QString& informative) {
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QStringLiteral("Recover Unsaved Work"));
    box.setText(text);
    box.setInformativeText(informative);
    QPushButton* recover = box.addButton(QStringLiteral("Recover"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
    box.setDefaultButton(recover);
    box.exec();
    return box.clickedButton() == recover ? autosave::Answer::Recover : autosave::Answer::Discard;
}

// True when the open image is not the one the linked project holds: work carried from the project
// over to another image.
bool imageReplacedSinceProject(const MainWindow& w) {
    if (w.document().projectPath.isEmpty()) return false;
    const lvproj::Image* source = w.document().project.imageForRole(QStringLiteral("source"));
    if (!source) return !w.document().sourcePath.isEmpty();
    if (source->data.constData() == w.document().sourceBytes.constData() &&
        source->data.size() == w.document().sourceBytes.size())
        return false;
    return source->data != w.document().sourceBytes;
}

} // namespace

bool DocumentController::canAutosaveNow() const {
    if (!appcfg::autosaveEnabled()) return false;
    if (!w.imageLoaded()) return false;
    if (!w.document().documentDirty) return false;
    if (w.busyFlag()) return false;
    if (QGuiApplication::mouseButtons() != Qt::NoButton) return false; // a drag or slider move
    if (QApplication::activeModalWidget()) return false;
    if (w.menuCommands().playWiggleAction && w.menuCommands().playWiggleAction->isChecked()) return false;
    if (w.menuCommands().playFlybyAction && w.menuCommands().playFlybyAction->isChecked()) return false;
    return true;
}

bool DocumentController::autosaveDueAfter(qint64 elapsedMs) const {
    return autosaveSession.dueAfter(elapsedMs, appcfg::autosaveMinutes());
}

void DocumentController::startAutosaveTimer() {
    if (!autosaveTimer) {
        autosaveTimer = new QTimer(&w);
        QObject::connect(autosaveTimer, &QTimer::timeout, &w, [this] { onAutosaveTick(); });
    }
    autosaveTimer->stop();
    autosaveSession.restartClock();
    // Switching autosave on takes effect at the next start-up, reset or recovery.
    if (appcfg::autosaveEnabled()) autosaveTimer->start(autosave::kTickMs);
}

void DocumentController::onAutosaveTick() {
    const auto result = autosaveSession.tick(canAutosaveNow(), appcfg::autosaveMinutes(),
                                             [this](QString* error) { return autosaveNow(error); });
    if (result == autosave::Session::TickResult::Written)
        w.statusBar()->showMessage(QStringLiteral("Autosaved"), 2000);
}

bool DocumentController::autosaveNow(QString* error) {
    lvproj::Project slim;
    buildSlimProject(slim);
    return autosaveSession.write(w.document().projectPath, slim, error);
}

void DocumentController::buildSlimProject(lvproj::Project& out) const {
    out = lvproj::Project();
    out.params = w.document().params;
    out.outputMode = w.document().project.outputMode;
    out.previewView = w.currentOutputMode();
    out.extraParamLines = w.document().project.extraParamLines;
    out.flybyScript = w.document().flybyScript;
    out.depthModel = w.document().project.depthModel;
    // A damaged model travels as its stored bytes, so recovering the work keeps them too.
    out.depthModelDamaged = w.document().project.depthModelDamaged;
    out.damagedDepthModel = w.document().project.damagedDepthModel;
    w.depthEditing().writeDepthModelTo(out);
    auto put = [&out](const char* key, const QString& value) {
        out.header.insert(QLatin1String(key), value);
    };
    put(autosave::kKeySlim, QStringLiteral("1"));
    put(autosave::kKeyTime, QDateTime::currentDateTime().toString(Qt::ISODate));
    put(autosave::kKeyProjectPath, w.document().projectPath);
    put(autosave::kKeySourcePath, w.document().sourcePath);
    put(autosave::kKeyStarlessPath, w.document().starlessPath);
    put(autosave::kKeyStarsPath, w.document().starsPath);
    put(autosave::kKeyDepthMapPath, w.document().depthMapPath);
    if (!w.document().depthMapName.isEmpty()) put(autosave::kKeyDepthMapName, w.document().depthMapName);
    if (imageReplacedSinceProject(w)) put(autosave::kKeyImageReplaced, QStringLiteral("1"));
}

void DocumentController::resetAutosave() {
    autosaveSession.reset();
    startAutosaveTimer();
}

void DocumentController::checkForRecovery() {
    if (!askRecover) askRecover = askRecoverInteractive;
    autosave::offerRecovery(
        [this](const QString& text, const QString& informative) { return askRecover(&w, text, informative); },
        [this](const lvproj::Project& autosave, const QString& name) { recoverFrom(autosave, name); },
        [this](const QString& text) {
            w.documentPrompts().warn(&w, QStringLiteral("Recover Unsaved Work"), text);
        });
}

void DocumentController::recoverFrom(const lvproj::Project& r, const QString& name) {
    // Running out of memory while reopening ends recovery with a message, never the program.
    QString outOfMemory;
    if (!runCatchingOutOfMemory([&] { recoverNow(r, name); }, QStringLiteral("recover this work"),
                                &outOfMemory))
        w.documentPrompts().warn(&w, QStringLiteral("Recover Unsaved Work"), outOfMemory);
}

void DocumentController::recoverNow(const lvproj::Project& r, const QString& name) {
    const autosave::RecoveryPlan plan = autosave::planRecovery(r);
    switch (plan.base) {
    case autosave::RecoveryPlan::Project: {
        QString outOfMemory;
        bool loaded = false;
        if (!runCatchingOutOfMemory([&] { loaded = loadProjectNow(plan.basePath); },
                                    QStringLiteral("open this project"), &outOfMemory))
            w.documentPrompts().warn(&w, QStringLiteral("Open Project"), outOfMemory);
        // A damaged project: the work goes on the image it was made from.
        if (!loaded && !plan.fallbackImagePath.isEmpty()) loadImageFromPath(plan.fallbackImagePath);
        break;
    }
    case autosave::RecoveryPlan::Pair:
        // Both files exist: the pair itself, not the recent menu's path (its warning and pruning
        // belong to the menu).
        w.loadStarlessStarsPair(plan.basePath, plan.starsPath);
        break;
    case autosave::RecoveryPlan::Image:
        loadImageFromPath(plan.basePath);
        break;
    case autosave::RecoveryPlan::Nothing:
        break;
    }
    if (!plan.depthMapPath.isEmpty()) w.loadDepthMapFile(plan.depthMapPath);

    applyRecoveredProject(r);
    setProjectPath(QString()); // recovered work is never linked to a project file
    const QString recordedProject = autosave::headerValue(r, autosave::kKeyProjectPath);
    w.document().recoveredSavePath = autosave::recoveredPath(
        recordedProject.isEmpty() ? QString() : QFileInfo(recordedProject).absolutePath(), name);
    w.document().documentDirty = true;
    refreshSaveProjectAction();
    autosaveSession.forget();
    startAutosaveTimer();
    // The file it came from is deleted once recovered, and the next autosave is a while away: the
    // work stays on disk as recovered, under this session's lock, so that a second crash before
    // then offers it again. The next autosave (or a save) replaces it.
    autosaveSession.write(QString(), r);
    if (w.imageLoaded()) {
        // Its autosaves start afresh (the first one after the usual first delay), under that name.
        autosaveSession.forget();
        w.renderNow();
    }
    // Without its image the work cannot be autosaved as usual: it stays as recovered until saved.

    const QString title = QStringLiteral("Recover Unsaved Work");
    if (!plan.missingImage.isEmpty()) {
        w.documentPrompts().warn(
            &w, title,
            QStringLiteral("Your settings were restored, but the image this work was based on could not "
                           "be found:\n\n%1\n\nOpen the image again and your settings will apply to it.")
                .arg(plan.missingImage));
    } else if (!plan.missingDepth.isEmpty()) {
        w.documentPrompts().warn(
            &w, title,
            QStringLiteral("Your work was restored, but the external depth map it used could not be "
                           "found:\n\n%1\n\nLoad it again from the Depth map section.")
                .arg(plan.missingDepth));
    } else {
        QString status = QStringLiteral("Recovered unsaved work. Save it to keep it.");
        // "1 value(s) were ..." reads as the sentence that follows.
        if (const QString values = lvproj::valueNotes(r); !values.isEmpty())
            status += QLatin1Char(' ') + values + QLatin1Char('.');
        w.statusBar()->showMessage(status);
    }
}

void DocumentController::applyRecoveredProject(const lvproj::Project& r) {
    w.document().params = r.params;
    w.document().flybyScript = r.flybyScript;
    w.renderPipeline().endPointPreview();
    w.document().project.extraParamLines = r.extraParamLines;
    w.syncUiFromParams();
    w.updateFlybyScriptStatus();
    // The depth model is kept with the document's project record and replayed into the depth editor.
    if (w.imageLoaded()) {
        w.document().project.depthModel = r.depthModel;
        w.document().project.depthModelDamaged = r.depthModelDamaged;
        w.document().project.damagedDepthModel = r.damagedDepthModel;
        w.document().depthActions.clear();
        w.document().depthModelFromEditor = false;
        ++w.document().depthActionsRevision;
        w.depthEditing().restoreDepthModel(r.depthModel);
        w.refreshDepthModelStatus();
    }
}
