// The user-facing side of updating, held by the main window: starts checks
// (automatic after start-up, or from the Help menu), reports their outcome,
// offers an available update, drives its download and hands over to the
// updater before the program closes.
#pragma once

#include "updates/UpdateDialogs.h"
#include "updates/UpdateInfo.h"
#include "updates/UpdatePrompts.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QStatusBar;
class StarPackDialog;
class QWidget;
class UpdateChecker;

class UpdateFlow : public QObject {
    Q_OBJECT
public:
    // window: parent of the boxes and dialogs (and of this object);
    // status: where check progress and outcomes are shown.
    UpdateFlow(QWidget* window, QStatusBar* status, UpdatePrompts prompts = UpdatePrompts::interactive());

    void checkForUpdates(bool userInitiated);
    void downloadUpdate(const lvupd::UpdateInfo& info);
    // The end of a download: offers to install the staged update.
    void downloadFinished(bool ok, const QString& planPathOrError, const lvupd::UpdateInfo& info);

    // Replaces the boxes and outside effects (tests answer through them).
    void setPrompts(UpdatePrompts prompts) { m_prompts = std::move(prompts); }

    // Null until the first check.
    UpdateChecker* updateChecker() const { return m_checker; }
    // The progress dialog of the download in flight, or null.
    UpdateProgressDialog* progressDialog() const { return m_progress; }

    // Text of the latest outcome.
    QString lastUpdateMessage;
    // Outcomes are only recorded in lastUpdateMessage; no box is shown.
    bool updateDialogsSuppressed = false;

    // Asked before the program closes for an install; false keeps it running.
    std::function<bool()> maybeSaveChanges = [] { return true; };
    // Ends the session without leaving recovery data behind.
    std::function<void()> finishCleanExit = [] {};
    // Starts the updater (tests put a stand-in here).
    std::function<bool(const QString& planPath, QString* error)> launchApplier;

    // Help > "Extended Star Catalog...": the download dialog; starPackInstalled follows an installation.
    void openStarPackDialog();
    // Runs the built and connected dialog and returns its exec() result (tests answer here).
    std::function<int(StarPackDialog&)> runStarPack;
    // A star pack was installed.
    std::function<void()> starPackInstalled = [] {};

    // A manual check against repository with the boxes suppressed; the number
    // of failed checks, one finding per line appended to report.
    int selftestUpdateCheck(const QString& repository, QString* report);

    // The checker's three outcomes land here.
    void onUpToDate(bool userInitiated);
    void onCheckFailed(const QString& error, bool userInitiated);
    void onUpdateAvailable(const lvupd::UpdateInfo& info, bool userInitiated);

private:
    void openReleaseNotes(const QString& address);
    void showStatus(const QString& text, int ms);
    void clearStatus();

    QWidget* m_window = nullptr;
    QPointer<QStatusBar> m_status;
    UpdatePrompts m_prompts;
    UpdateChecker* m_checker = nullptr;
    QPointer<UpdateProgressDialog> m_progress;
    // The user asked while an automatic check was in flight: its outcome is
    // the answer to that request.
    bool m_userWaiting = false;
};
