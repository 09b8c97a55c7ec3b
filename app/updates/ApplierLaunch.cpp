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
    const QStringList args = {planPath, QStringLiteral("--wait-pid"),
                              QString::number(QCoreApplication::applicationPid()),
                              QStringLiteral("--relaunch"), QFileInfo(programPath).absoluteFilePath()};
    if (!QProcess::startDetached(helper, args))
        return fail(QCoreApplication::translate("lvapply", "The updater helper could not be started."));
    return true;
}

bool finishInterruptedUpdate(const QString& installDir) {
    const QDir dir(installDir);
    const QString helper = dir.filePath(QStringLiteral("LumivistaUpdater"));
    // The updater keeps this journal in the install folder while it applies.
    if (!QFileInfo::exists(dir.filePath(QStringLiteral(".lvupd-journal"))) || !QFileInfo::exists(helper))
        return false;
    QProcess recovery;
    recovery.start(helper, {QStringLiteral("--recover")});
    // It may ask for administrator rights first.
    return recovery.waitForStarted() && recovery.waitForFinished(10 * 60 * 1000);
}

} // namespace lvapply
