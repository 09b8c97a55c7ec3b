/*
 * Carries an update from the check to the closing of the program. checkForUpdates creates the
 * checker on first use and ties its three outcome signals to the three handlers; an accepted offer
 * goes on to downloadUpdate, whose finished signal leads to downloadFinished and the launch of the
 * updater. The handlers share m_userWaiting, which turns a running automatic check into the user's
 * own, and lastUpdateMessage, which selftestUpdateCheck reads after sending a check down the same
 * path with the boxes suppressed.
 */
#include "updates/UpdateFlow.h"

#include "AppSettings.h"
#include "updates/ApplierLaunch.h"
#include "updates/StarPackDialog.h"
#include "updates/UpdateChecker.h"
#include "updates/UpdateDialogs.h"
#include "updates/UpdateDownloader.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>

#include <utility>

UpdateFlow::UpdateFlow(QWidget* window, QStatusBar* status, UpdatePrompts prompts)
    : QObject(window), m_window(window), m_status(status), m_prompts(std::move(prompts)) {
    // Both defaults are set here because the header only declares StarPackDialog and does not
    // include the launcher. Callers may replace them after construction.
    launchApplier = lvapply::launch;
    runStarPack = [](StarPackDialog& dialog) { return dialog.exec(); };
}

void UpdateFlow::openStarPackDialog() {
    StarPackDialog dialog(m_window);
    // The lambda looks up starPackInstalled when the signal arrives, so a function assigned after
    // this connection is still the one called.
    connect(&dialog, &StarPackDialog::catalogInstalled, this, [this] { starPackInstalled(); });
    runStarPack(dialog);
}

void UpdateFlow::showStatus(const QString& text, int ms) {
    // m_status turns null when the status bar is destroyed; messages are then dropped.
    if (m_status) m_status->showMessage(text, ms);
}

void UpdateFlow::clearStatus() {
    if (m_status) m_status->clearMessage();
}

void UpdateFlow::checkForUpdates(bool userInitiated) {
    if (!m_checker) {
        m_checker = new UpdateChecker(this);
        connect(m_checker, &UpdateChecker::upToDate, this, &UpdateFlow::onUpToDate);
        connect(m_checker, &UpdateChecker::checkFailed, this, &UpdateFlow::onCheckFailed);
        connect(m_checker, &UpdateChecker::updateAvailable, this, &UpdateFlow::onUpdateAvailable);
    }
    if (userInitiated) {
        showStatus(QStringLiteral("Checking for updates..."), 4000);
        // A check that hangs on is reported to the user when its time is up.
        if (m_checker->isBusy()) m_userWaiting = true;
    }
    m_checker->check(userInitiated);
}

void UpdateFlow::onUpToDate(bool userInitiated) {
    // The exchange stands first so that it runs even when userInitiated is already true. The other
    // way round, || would skip it, and the flag left set would make the next automatic outcome
    // look like an answer to the user. The other two handlers do the same.
    userInitiated = std::exchange(m_userWaiting, false) || userInitiated;
    clearStatus();
    // An automatic check that finds nothing stays silent and leaves lastUpdateMessage as it was.
    if (!userInitiated) return;
    lastUpdateMessage =
        QStringLiteral("Lumivista Studio %1 is the latest version.").arg(UpdateChecker::currentVersion());
    if (!updateDialogsSuppressed)
        m_prompts.message(m_window, QMessageBox::Information, QStringLiteral("Check for Updates"),
                          lastUpdateMessage);
}

void UpdateFlow::onCheckFailed(const QString& error, bool userInitiated) {
    userInitiated = std::exchange(m_userWaiting, false) || userInitiated;
    clearStatus();
    // Recorded for automatic checks too. selftestUpdateCheck recognises a failure by the beginning
    // of this text, so change both together.
    lastUpdateMessage = QStringLiteral("Could not check for updates. ") + error;
    if (userInitiated) {
        if (!updateDialogsSuppressed)
            m_prompts.message(m_window, QMessageBox::Warning, QStringLiteral("Check for Updates"),
                              QStringLiteral("Could not check for updates.\n\n") + error);
    } else {
        showStatus(QStringLiteral("Update check failed: ") + error, 6000);
    }
}

void UpdateFlow::onUpdateAvailable(const lvupd::UpdateInfo& info, bool userInitiated) {
    userInitiated = std::exchange(m_userWaiting, false) || userInitiated;
    clearStatus();
    // A skipped version is silent only for automatic checks; a user who asks is offered it again.
    if (!userInitiated && info.version == appcfg::updateSkippedVersion()) return;
    lastUpdateMessage = QStringLiteral("Lumivista Studio %1 is available.").arg(info.version);
    if (updateDialogsSuppressed) return;
    if (!userInitiated && m_prompts.modalActive()) {
        // Wait until the user is done with the open dialog; retry every 3 s.
        QTimer::singleShot(3000, this, [this, info] {
            // Emitting the signal again repeats the whole handler: a version skipped meanwhile is
            // dropped, and a dialog that is still open brings another wait. info is held by copy
            // because the reference ends with this call, and other receivers of the signal are
            // told again as well.
            if (m_checker) emit m_checker->updateAvailable(info, false);
        });
        return;
    }
    // Only Skip stores anything. After ReleaseNotes or RemindLater a later check can offer the
    // same version again.
    switch (m_prompts.offer(m_window, info)) {
    case UpdatePrompts::Download:
        downloadUpdate(info);
        break;
    case UpdatePrompts::ReleaseNotes:
        openReleaseNotes(info.releaseNotesUrl);
        break;
    case UpdatePrompts::Skip:
        appcfg::setUpdateSkippedVersion(info.version);
        break;
    case UpdatePrompts::RemindLater:
        break;
    }
}

void UpdateFlow::openReleaseNotes(const QString& address) {
    // The address comes from the repository: only a web page over https goes
    // to the desktop's handler, never a file or a program's scheme.
    const QUrl url = QUrl::fromUserInput(address);
    // fromUserInput gives an address without a scheme http, so it is refused here as well.
    if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()) {
        m_prompts.openUrl(url);
        return;
    }
    showStatus(QStringLiteral("The release notes address is not a secure web address and was not opened."),
               6000);
}

void UpdateFlow::downloadUpdate(const lvupd::UpdateInfo& info) {
    const QString installDir = QCoreApplication::applicationDirPath();
    const QString stagingRoot =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/update-staging");
    auto* downloader = new UpdateDownloader(m_window);
    auto* dialog = new UpdateProgressDialog(info.version, m_window);
    m_progress = dialog;
    // The connections are made before start, which can emit finished before it returns; a late
    // connection would leave the progress dialog open.
    connect(dialog, &UpdateProgressDialog::cancelRequested, downloader, &UpdateDownloader::cancel);
    connect(downloader, &UpdateDownloader::statusText, dialog->label(), &QLabel::setText);
    connect(downloader, &UpdateDownloader::progress, dialog, &UpdateProgressDialog::setProgress);
    connect(downloader, &UpdateDownloader::finished, this,
            [this, info, dialog, downloader](bool ok, const QString& text) {
                // The dialog closes before downloadFinished opens its own boxes. Both objects go
                // through deleteLater because this runs inside a signal of the downloader.
                dialog->accept();
                dialog->deleteLater();
                downloader->deleteLater();
                downloadFinished(ok, text, info);
            });
    dialog->show();
    downloader->start(info, UpdateChecker::baseUrl(), installDir, stagingRoot);
}

void UpdateFlow::downloadFinished(bool ok, const QString& planPathOrError, const lvupd::UpdateInfo& info) {
    if (!ok) {
        m_prompts.message(m_window, QMessageBox::Warning, QStringLiteral("Update Download"),
                          QStringLiteral("The update could not be downloaded.\n\n") + planPathOrError);
        return;
    }
    // The downloader reports the JSON plan while the updater is given the text one:
    // ".../1.4.0/apply-plan.json" leads to ".../1.4.0/apply-plan.txt".
    const QString plan = QFileInfo(planPathOrError).absolutePath() + QStringLiteral("/apply-plan.txt");
    showStatus(QStringLiteral("Update downloaded and verified."), 6000);
    if (!m_prompts.askInstall(m_window, info.version)) return;
    // A refusal here or in the question before it ends the flow with the program running and the
    // staged files left in place.
    if (!maybeSaveChanges()) return;
    QString error;
    // The session is closed only once the updater has started. If the launch fails the program
    // goes on running, and its recovery data must still be there.
    if (launchApplier(plan, &error)) {
        finishCleanExit();
        m_prompts.quitForInstall();
        return;
    }
    m_prompts.message(m_window, QMessageBox::Warning, QStringLiteral("Install Update"),
                      QStringLiteral("The update was downloaded, but the installer could not start:\n\n") +
                          error + QStringLiteral("\n\nIt will remain ready to install."));
}

// Returns the number of findings, 0 for a pass; report may be null. It blocks in a local event
// loop for up to 30 seconds. On return the suppression is off and the environment variable unset,
// whatever they were before.
int UpdateFlow::selftestUpdateCheck(const QString& repository, QString* report) {
    auto add = [report](const QString& line) {
        if (report) *report += QStringLiteral("  ") + line + QLatin1Char('\n');
    };
    qputenv("LVS_UPDATE_BASEURL", repository.toUtf8());
    updateDialogsSuppressed = true;
    // Cleared so that the text of an earlier check cannot pass for this one's answer.
    lastUpdateMessage.clear();
    checkForUpdates(true);

    QEventLoop loop;
    bool finished = false, offered = false;
    lvupd::UpdateInfo info;
    // m_checker exists only after checkForUpdates, hence the connections here. They come after the
    // handlers' own, so lastUpdateMessage is set by the time the loop quits. With loop as context
    // they end with it, as the lambdas refer to local variables.
    connect(m_checker, &UpdateChecker::upToDate, &loop, [&] {
        finished = true;
        loop.quit();
    });
    connect(m_checker, &UpdateChecker::checkFailed, &loop, [&] {
        finished = true;
        loop.quit();
    });
    connect(m_checker, &UpdateChecker::updateAvailable, &loop, [&](const lvupd::UpdateInfo& i) {
        info = i;
        offered = finished = true;
        loop.quit();
    });
    // On a timeout the loop ends with finished still false, which counts as one failure.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();

    int failures = 0;
    if (!finished) {
        add(QStringLiteral("the check never finished"));
        failures = 1;
    } else {
        add(QStringLiteral("[outcome] %1").arg(lastUpdateMessage));
        const QString running = UpdateChecker::currentVersion();
        // Running 1.2.0 and offered 1.3.0, the message must contain "1.3.0"; without an offer it
        // must contain "1.2.0". A failed check therefore usually adds two findings, this one and
        // the one for its opening words.
        const QString expected = offered ? info.version : running;
        auto fail = [&](const QString& line) {
            add(line);
            ++failures;
        };
        if (lastUpdateMessage.isEmpty())
            fail(QStringLiteral("a manual check ended without telling the user anything"));
        if (lastUpdateMessage.startsWith(QLatin1String("Could not check")))
            fail(QStringLiteral("the check failed against this repo"));
        if (!lastUpdateMessage.contains(expected))
            fail(QStringLiteral("the answer does not name %1 (running %2)").arg(expected, running));
        if (m_status && m_status->currentMessage().startsWith(QLatin1String("Checking")))
            fail(QStringLiteral("the status bar is still stuck on Checking for updates"));
        if (offered) {
            add(QStringLiteral("[whatsNew] %1 chars, html %2 chars")
                    .arg(info.whatsNew.size())
                    .arg(info.whatsNewHtml.size()));
            if (info.whatsNew.trimmed().isEmpty())
                fail(QStringLiteral("the manifest offered an update with no What's New text"));
            else if (!info.whatsNew.contains(info.version))
                fail(QStringLiteral("the notes never name the version being offered (%1)").arg(info.version));
            if (!info.whatsNewHtml.trimmed().isEmpty()) {
                if (!info.whatsNewHtml.contains(info.version))
                    fail(QStringLiteral("the rich-text notes do not name the version being offered"));
                // A plain text search, so an ordinary web link counts as much as an image.
                if (info.whatsNewHtml.contains(QLatin1String("<img"), Qt::CaseInsensitive) ||
                    info.whatsNewHtml.contains(QLatin1String("http://"), Qt::CaseInsensitive) ||
                    info.whatsNewHtml.contains(QLatin1String("https://"), Qt::CaseInsensitive))
                    fail(QStringLiteral("the rich-text notes reference a remote resource"));
            }
        }
    }
    updateDialogsSuppressed = false;
    qunsetenv("LVS_UPDATE_BASEURL");
    return failures;
}
