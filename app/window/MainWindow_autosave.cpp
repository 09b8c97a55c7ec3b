// Autosave and recovery in the window: the tick timer, the slim project, reset on save, load and
// clean exit, and the start-up offer of work a session left behind.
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
    if (w.doc.projectPath.isEmpty()) return false;
    const lvproj::Image* source = w.doc.project.imageForRole(QStringLiteral("source"));
    if (!source) return !w.doc.sourcePath.isEmpty();
    if (source->data.constData() == w.doc.sourceBytes.constData() &&
        source->data.size() == w.doc.sourceBytes.size())
        return false;
    return source->data != w.doc.sourceBytes;
}

} // namespace

bool MainWindow::canAutosaveNow() const {
    if (!appcfg::autosaveEnabled()) return false;
    if (!imageLoaded()) return false;
    if (!doc.documentDirty) return false;
    if (busy) return false;
    if (QGuiApplication::mouseButtons() != Qt::NoButton) return false; // a drag or slider move
    if (QApplication::activeModalWidget()) return false;
    if (playWiggleAction && playWiggleAction->isChecked()) return false;
    if (playFlybyAction && playFlybyAction->isChecked()) return false;
    return true;
}

bool MainWindow::autosaveDueAfter(qint64 elapsedMs) const {
    return autosaveSession.dueAfter(elapsedMs, appcfg::autosaveMinutes());
}

void MainWindow::startAutosaveTimer() {
    if (!autosaveTimer) {
        autosaveTimer = new QTimer(this);
        connect(autosaveTimer, &QTimer::timeout, this, &MainWindow::onAutosaveTick);
    }
    autosaveTimer->stop();
    autosaveSession.restartClock();
    // Switching autosave on takes effect at the next start-up, reset or recovery.
    if (appcfg::autosaveEnabled()) autosaveTimer->start(autosave::kTickMs);
}

void MainWindow::onAutosaveTick() {
    const auto result = autosaveSession.tick(canAutosaveNow(), appcfg::autosaveMinutes(),
                                             [this](QString* error) { return autosaveNow(error); });
    if (result == autosave::Session::TickResult::Written)
        statusBar()->showMessage(QStringLiteral("Autosaved"), 2000);
}

bool MainWindow::autosaveNow(QString* error) {
    lvproj::Project slim;
    buildSlimProject(slim);
    return autosaveSession.write(doc.projectPath, slim, error);
}

void MainWindow::buildSlimProject(lvproj::Project& out) const {
    out = lvproj::Project();
    out.params = doc.params;
    out.outputMode = doc.project.outputMode;
    out.previewView = currentOutputMode();
    out.extraParamLines = doc.project.extraParamLines;
    out.flybyScript = doc.flybyScript;
    out.depthModel = doc.project.depthModel;
    // A damaged model travels as its stored bytes, so recovering the work keeps them too.
    out.depthModelDamaged = doc.project.depthModelDamaged;
    out.damagedDepthModel = doc.project.damagedDepthModel;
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
    if (imageReplacedSinceProject(*this)) put(autosave::kKeyImageReplaced, QStringLiteral("1"));
}

void MainWindow::resetAutosave() {
    autosaveSession.reset();
    startAutosaveTimer();
}

void MainWindow::checkForRecovery() {
    if (!askRecover) askRecover = askRecoverInteractive;
    autosave::offerRecovery(
        [this](const QString& text, const QString& informative) {
            return askRecover(this, text, informative);
        },
        [this](const lvproj::Project& autosave, const QString& name) { recoverFrom(autosave, name); });
}

void MainWindow::recoverFrom(const lvproj::Project& r, const QString& name) {
    // Running out of memory while reopening ends recovery with a message, never the program.
    QString outOfMemory;
    if (!runCatchingOutOfMemory([&] { recoverNow(r, name); }, QStringLiteral("recover this work"),
                                &outOfMemory))
        prompts.warn(this, QStringLiteral("Recover Unsaved Work"), outOfMemory);
}

void MainWindow::recoverNow(const lvproj::Project& r, const QString& name) {
    const autosave::RecoveryPlan plan = autosave::planRecovery(r);
    switch (plan.base) {
    case autosave::RecoveryPlan::Project: {
        QString outOfMemory;
        bool loaded = false;
        if (!runCatchingOutOfMemory([&] { loaded = loadProjectNow(plan.basePath); },
                                    QStringLiteral("open this project"), &outOfMemory))
            prompts.warn(this, QStringLiteral("Open Project"), outOfMemory);
        // A damaged project: the work goes on the image it was made from.
        if (!loaded && !plan.fallbackImagePath.isEmpty()) loadImageFromPath(plan.fallbackImagePath);
        break;
    }
    case autosave::RecoveryPlan::Pair:
        // The pair command of the recent menu; while pairs cannot be opened, the starless file alone
        // keeps the work on its image.
        openRecentPair(plan.basePath + QLatin1Char('\n') + plan.starsPath);
        if (!imageLoaded()) loadImageFromPath(plan.basePath);
        break;
    case autosave::RecoveryPlan::Image:
        loadImageFromPath(plan.basePath);
        break;
    case autosave::RecoveryPlan::Nothing:
        break;
    }
    if (!plan.depthMapPath.isEmpty()) openRecentDepthMap(plan.depthMapPath);

    applyRecoveredProject(r);
    setProjectPath(QString()); // recovered work is never linked to a project file
    const QString recordedProject = autosave::headerValue(r, autosave::kKeyProjectPath);
    doc.recoveredSavePath = autosave::recoveredPath(
        recordedProject.isEmpty() ? QString() : QFileInfo(recordedProject).absolutePath(), name);
    doc.documentDirty = true;
    refreshSaveProjectAction();
    autosaveSession.forget();
    startAutosaveTimer();
    if (imageLoaded()) {
        renderNow();
    } else {
        // Without its image the work cannot be autosaved as usual, and the file it came from is
        // deleted once recovered: keep it on disk as recovered until it is saved.
        autosaveSession.write(QString(), r);
    }

    const QString title = QStringLiteral("Recover Unsaved Work");
    if (!plan.missingImage.isEmpty()) {
        prompts.warn(
            this, title,
            QStringLiteral("Your settings were restored, but the image this work was based on could not "
                           "be found:\n\n%1\n\nOpen the image again and your settings will apply to it.")
                .arg(plan.missingImage));
    } else if (!plan.missingDepth.isEmpty()) {
        prompts.warn(this, title,
                     QStringLiteral("Your work was restored, but the external depth map it used could not be "
                                    "found:\n\n%1\n\nLoad it again from the Depth map section.")
                         .arg(plan.missingDepth));
    } else {
        statusBar()->showMessage(QStringLiteral("Recovered unsaved work. Save it to keep it."));
    }
}

void MainWindow::applyRecoveredProject(const lvproj::Project& r) {
    doc.params = r.params;
    doc.flybyScript = r.flybyScript;
    pipeline.playback.pointPreviewActive = false;
    doc.project.extraParamLines = r.extraParamLines;
    syncUiFromParams();
    updateFlybyScriptStatus();
    // The depth model is kept with the document's project record; the depth editor that replays it
    // reads it from there.
    if (imageLoaded()) {
        doc.project.depthModel = r.depthModel;
        doc.project.depthModelDamaged = r.depthModelDamaged;
        doc.project.damagedDepthModel = r.damagedDepthModel;
    }
}
