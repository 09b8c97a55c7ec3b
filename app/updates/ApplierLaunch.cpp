/*
 * Passes a staged update to a separate updater process and, through the same updater, recovers an
 * update that was cut short. launch() fills in the running program's paths, and launchWith()
 * checks the files and starts the helper detached. finishInterruptedUpdate() instead waits for the
 * helper and judges the outcome by whether the journal file remains.
 */
#include "updates/ApplierLaunch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace lvapply {

QString helperPath() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("LumivistaUpdater"));
}

bool available() {
    return QFileInfo::exists(helperPath());
}

bool launch(const QString& planPath, QString* error) {
    return launchWith(helperPath(), planPath, QCoreApplication::applicationFilePath(), error);
}

bool launchWith(const QString& helper, const QString& planPath, const QString& programPath, QString* error) {
    auto fail = [error](const QString& text) {
        if (error) *error = text;
        return false;
    };
    if (!QFileInfo::exists(helper))
        return fail(QCoreApplication::translate("lvapply",
                                                "The updater helper was not found next to the application."));
    if (!QFileInfo::exists(planPath))
        return fail(QCoreApplication::translate("lvapply", "The downloaded update is no longer staged."));
    // Passed as a list, so paths with spaces need no quoting. The program path is made absolute so
    // that it does not depend on the helper's working directory.
    const QStringList args = {planPath, QStringLiteral("--wait-pid"),
                              QString::number(QCoreApplication::applicationPid()),
                              QStringLiteral("--relaunch"), QFileInfo(programPath).absoluteFilePath()};
    if (!QProcess::startDetached(helper, args))
        return fail(QCoreApplication::translate("lvapply", "The updater helper could not be started."));
    // True means only that the helper process started, not that the plan was applied.
    return true;
}

UpdateRecovery finishInterruptedUpdate(const QString& installDir) {
    const QDir dir(installDir);
    // Taken from installDir rather than helperPath(), so the folder need not be the running
    // program's own. Without a helper the journal stays and the result is Incomplete.
    const QString helper = dir.filePath(QStringLiteral("LumivistaUpdater"));
    // The updater keeps this journal in the install folder while it applies.
    const QString journal = dir.filePath(QStringLiteral(".lvupd-journal"));
    if (!QFileInfo::exists(journal)) return UpdateRecovery::NothingToDo;
    if (QFileInfo::exists(helper)) {
        QProcess recovery;
        // Blocks the calling thread, for up to 10 * 60 * 1000 ms, or ten minutes, once the helper
        // has started.
        recovery.start(helper, {QStringLiteral("--recover")});
        // It may ask for administrator rights first.
        if (recovery.waitForStarted() && !recovery.waitForFinished(10 * 60 * 1000)) recovery.kill();
        // Gives a killed helper up to five seconds to end before the journal is checked; returns
        // at once if it is no longer running.
        recovery.waitForFinished(5000);
    }
    // Its exit status alone does not tell: a declined elevation leaves the
    // journal, and so does a recovery that could not put every file back.
    return QFileInfo::exists(journal) ? UpdateRecovery::Incomplete : UpdateRecovery::Done;
}

QString incompleteInstallTitle() {
    return QCoreApplication::translate("lvapply", "Installation Incomplete");
}

QString incompleteInstallText(const QString& installDir) {
    const QString helper =
        QDir::toNativeSeparators(QDir(installDir).filePath(QStringLiteral("LumivistaUpdater")));
    // Both values go into one arg() call, so a "%2" inside the folder name is not taken for a
    // placeholder.
    return QCoreApplication::translate(
               "lvapply",
               "An update of the installation in %1 was interrupted and could not be finished now: changing "
               "that folder may need administrator rights. Until the update is finished, the installation is "
               "incomplete, a mix of old and new files.\n\n"
               "To finish it, start Lumivista Studio once with administrator rights, or run the updater's "
               "recovery with administrator rights:\n%2 --recover")
        .arg(QDir::toNativeSeparators(installDir), helper);
}

} // namespace lvapply
