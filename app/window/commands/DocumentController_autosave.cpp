// Autosave and recovery in the window: the tick timer, the slim project, reset on save, load and
// clean exit, and the start-up offer of work a session left behind.
#include "window/commands/DocumentController.h"

#include "depthedit/DepthEditorController.h"
#include "pipeline/RenderPipeline.h"
#include "startools/StarPairController.h"
#include "window/PlaybackFlightController.h"

#include "AppSettings.h"
#include "MemoryGuard.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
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
bool imageReplacedSinceProject(const Document& doc) {
    if (doc.projectPath.isEmpty()) return false;
    const lvproj::Image* source = doc.project.imageForRole(QStringLiteral("source"));
    if (!source) return !doc.sourcePath.isEmpty();
    if (source->data.constData() == doc.sourceBytes.constData() &&
        source->data.size() == doc.sourceBytes.size())
        return false;
    return source->data != doc.sourceBytes;
}

} // namespace

bool DocumentController::canAutosaveNow() const {
    if (!appcfg::autosaveEnabled()) return false;
    if (!doc.imageLoaded()) return false;
    if (!doc.documentDirty) return false;
    if (host->busy()) return false;
    if (QGuiApplication::mouseButtons() != Qt::NoButton) return false; // a drag or slider move
    if (QApplication::activeModalWidget()) return false;
    if (host->playing()) return false;
    return true;
}

bool DocumentController::autosaveDueAfter(qint64 elapsedMs) const {
    return autosaveSession.dueAfter(elapsedMs, appcfg::autosaveMinutes());
}

void DocumentController::startAutosaveTimer() {
    if (!autosaveTimer) {
        autosaveTimer = new QTimer(host->window());
        QObject::connect(autosaveTimer, &QTimer::timeout, host->window(), [this] { onAutosaveTick(); });
    }
    autosaveTimer->stop();
    autosaveSession.restartClock();
    // Switching autosave on takes effect at the next start-up, reset or recovery.
    if (appcfg::autosaveEnabled()) autosaveTimer->start(autosave::kTickMs);
}

void DocumentController::onAutosaveTick() {
    const auto result = autosaveSession.tick(canAutosaveNow(), appcfg::autosaveMinutes(),
                                             [this](QString* error) { return autosaveNow(error); });
    if (result == autosave::Session::TickResult::Written) host->status(QStringLiteral("Autosaved"), 2000);
}

bool DocumentController::autosaveNow(QString* error) {
    lvproj::Project slim;
    buildSlimProject(slim);
    return autosaveSession.write(doc.projectPath, slim, error);
}

void DocumentController::buildSlimProject(lvproj::Project& out) const {
    out = lvproj::Project();
    out.params = doc.params;
    out.outputMode = doc.project.outputMode;
    out.previewView = host->currentOutputMode();
    out.extraParamLines = doc.project.extraParamLines;
    out.flybyScript = doc.flybyScript;
    out.depthModel = doc.project.depthModel;
    // A damaged model travels as its stored bytes, so recovering the work keeps them too.
    out.depthModelDamaged = doc.project.depthModelDamaged;
    out.damagedDepthModel = doc.project.damagedDepthModel;
    host->depthEditing().writeDepthModelTo(out);
    auto put = [&out](const char* key, const QString& value) {
        out.header.insert(QLatin1String(key), value);
    };
    put(autosave::kKeySlim, QStringLiteral("1"));
    put(autosave::kKeyTime, QDateTime::currentDateTime().toString(Qt::ISODate));
    put(autosave::kKeyProjectPath, doc.projectPath);
    put(autosave::kKeySourcePath, doc.sourcePath);
    put(autosave::kKeyStarlessPath, doc.starlessPath);
    put(autosave::kKeyStarsPath, doc.starsPath);
    put(autosave::kKeyDepthMapPath, doc.depthMapPath);
    if (!doc.depthMapName.isEmpty()) put(autosave::kKeyDepthMapName, doc.depthMapName);
    if (imageReplacedSinceProject(doc)) put(autosave::kKeyImageReplaced, QStringLiteral("1"));
}

void DocumentController::resetAutosave() {
    autosaveSession.reset();
    startAutosaveTimer();
}

void DocumentController::endAutosave() {
    resetAutosave();
    if (autosaveTimer) autosaveTimer->stop();
}

void DocumentController::checkForRecovery() {
    if (!askRecover) askRecover = askRecoverInteractive;
    autosave::offerRecovery(
        [this](const QString& text, const QString& informative) {
            return askRecover(host->window(), text, informative);
        },
        [this](const lvproj::Project& autosave, const QString& name) { recoverFrom(autosave, name); },
        [this](const QString& text) {
            prompts.warn(host->window(), QStringLiteral("Recover Unsaved Work"), text);
        });
}

void DocumentController::recoverFrom(const lvproj::Project& r, const QString& name) {
    // Running out of memory while reopening ends recovery with a message, never the program.
    QString outOfMemory;
    if (!runCatchingOutOfMemory([&] { recoverNow(r, name); }, QStringLiteral("recover this work"),
                                &outOfMemory))
        prompts.warn(host->window(), QStringLiteral("Recover Unsaved Work"), outOfMemory);
}

void DocumentController::recoverNow(const lvproj::Project& r, const QString& name) {
    const autosave::RecoveryPlan plan = autosave::planRecovery(r);
    switch (plan.base) {
    case autosave::RecoveryPlan::Project: {
        QString outOfMemory;
        bool loaded = false;
        if (!runCatchingOutOfMemory([&] { loaded = loadProjectNow(plan.basePath); },
                                    QStringLiteral("open this project"), &outOfMemory))
            prompts.warn(host->window(), QStringLiteral("Open Project"), outOfMemory);
        // A damaged project: the work goes on the image it was made from.
        if (!loaded && !plan.fallbackImagePath.isEmpty()) loadImageFromPath(plan.fallbackImagePath);
        break;
    }
    case autosave::RecoveryPlan::Pair:
        // Both files exist: the pair itself, not the recent menu's path (its warning and pruning
        // belong to the menu).
        host->starPairs().loadStarlessStarsPair(plan.basePath, plan.starsPath);
        break;
    case autosave::RecoveryPlan::Image:
        loadImageFromPath(plan.basePath);
        break;
    case autosave::RecoveryPlan::Nothing:
        break;
    }
    if (!plan.depthMapPath.isEmpty()) host->starPairs().loadDepthMapFile(plan.depthMapPath);

    applyRecoveredProject(r);
    setProjectPath(QString()); // recovered work is never linked to a project file
    const QString recordedProject = autosave::headerValue(r, autosave::kKeyProjectPath);
    doc.recoveredSavePath = autosave::recoveredPath(
        recordedProject.isEmpty() ? QString() : QFileInfo(recordedProject).absolutePath(), name);
    doc.documentDirty = true;
    refreshSaveProjectAction();
    autosaveSession.forget();
    startAutosaveTimer();
    // The file it came from is deleted once recovered, and the next autosave is a while away: the
    // work stays on disk as recovered, under this session's lock, so that a second crash before
    // then offers it again. The next autosave (or a save) replaces it.
    autosaveSession.write(QString(), r);
    if (doc.imageLoaded()) {
        // Its autosaves start afresh (the first one after the usual first delay), under that name.
        autosaveSession.forget();
        host->renderNow();
    }
    // Without its image the work cannot be autosaved as usual: it stays as recovered until saved.

    const QString title = QStringLiteral("Recover Unsaved Work");
    if (!plan.missingImage.isEmpty()) {
        prompts.warn(
            host->window(), title,
            QStringLiteral("Your settings were restored, but the image this work was based on could not "
                           "be found:\n\n%1\n\nOpen the image again and your settings will apply to it.")
                .arg(plan.missingImage));
    } else if (!plan.missingDepth.isEmpty()) {
        prompts.warn(host->window(), title,
                     QStringLiteral("Your work was restored, but the external depth map it used could not be "
                                    "found:\n\n%1\n\nLoad it again from the Depth map section.")
                         .arg(plan.missingDepth));
    } else {
        QString status = QStringLiteral("Recovered unsaved work. Save it to keep it.");
        // "1 value(s) were ..." reads as the sentence that follows.
        if (const QString values = lvproj::valueNotes(r); !values.isEmpty())
            status += QLatin1Char(' ') + values + QLatin1Char('.');
        host->status(status, 0);
    }
}

void DocumentController::applyRecoveredProject(const lvproj::Project& r) {
    doc.params = r.params;
    doc.flybyScript = r.flybyScript;
    pipeline.endPointPreview();
    doc.project.extraParamLines = r.extraParamLines;
    host->syncUiFromParams();
    host->playbackFlights().updateFlybyScriptStatus();
    // The depth model is kept with the document's project record and replayed into the depth editor.
    if (doc.imageLoaded()) {
        doc.project.depthModel = r.depthModel;
        doc.project.depthModelDamaged = r.depthModelDamaged;
        doc.project.damagedDepthModel = r.damagedDepthModel;
        doc.depthActions.clear();
        doc.depthModelFromEditor = false;
        ++doc.depthActionsRevision;
        host->depthEditing().restoreDepthModel(r.depthModel);
        host->refreshDepthModelStatus();
    }
}
