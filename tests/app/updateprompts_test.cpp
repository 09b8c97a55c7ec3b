// The update flow the main window holds: what each check outcome shows, the
// "Update Available" box, the retry behind a modal dialog, the progress bar,
// "Update Ready" and the hand-over to the updater. Boxes are answered through
// the prompts seam; nothing here reaches past 127.0.0.1.
#include "AppSettings.h"
#include "fake_http_server.h"
#include "updates/ApplierLaunch.h"
#include "updates/UpdateChecker.h"
#include "updates/UpdateDialogs.h"
#include "updates/UpdateFlow.h"
#include "window_test.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Exercises the update flow by calling its handlers directly and comparing what the user would
// have seen with tables of cases. The fixture gives UpdateFlow a set of callbacks that record each
// call and return a preset answer, so no box opens and no browser or updater starts. A test sets
// the answers, calls a handler and reads the recorded lists and counters; the tables share one
// flow, so their loops reset that state for each case. Later tests turn to the real parts: the
// offer box, the progress dialog, a live message box and the launch of a shell script in the
// updater's place.
struct Shown {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// A window with the flow on it; every box is recorded and answered.
class UpdateFlowTest : public lvtest::WindowDirTest {
protected:
    // The callbacks capture the fixture and read its answer fields when they are called, so a test
    // can change an answer after the flow has been built.
    void SetUp() override {
        lvtest::WindowDirTest::SetUp();
        windowHolder = std::make_unique<QMainWindow>();
        qputenv("LVS_UPDATE_BASEURL", "http://127.0.0.1:9"); // nothing listens there
        UpdatePrompts p;
        p.offer = [this](QWidget*, const lvupd::UpdateInfo& info) {
            offered << info.version;
            return offerAnswer;
        };
        p.askInstall = [this](QWidget*, const QString&) {
            ++installAsked;
            return installAnswer;
        };
        p.message = [this](QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text) {
            shown.push_back({title, text, icon});
        };
        // Returns true as if a browser had taken the address; the test then looks at what was
        // recorded.
        p.openUrl = [this](const QUrl& url) {
            opened << url.toString();
            return true;
        };
        // Stands for the question whether some dialog is open, so a test can hold back an offer
        // without opening one.
        p.modalActive = [this] { return modal; };
        p.quitForInstall = [this] { ++quits; };
        flow = new UpdateFlow(&window(), window().statusBar(), p);
        // Fills in the error only on failure and only if the caller passed a pointer. The text
        // turns up again in the "Install Update" box that DownloadEnd checks.
        flow->launchApplier = [this](const QString& plan, QString* error) {
            launched << plan;
            if (!launchOk && error) *error = QStringLiteral("no helper");
            return launchOk;
        };
        flow->finishCleanExit = [this] { ++cleanExits; };
        flow->maybeSaveChanges = [this] { return saveAnswer; };
    }
    // The variable belongs to the whole process, so it is removed here; otherwise later tests
    // would inherit the dead address.
    void TearDown() override {
        qunsetenv("LVS_UPDATE_BASEURL");
        lvtest::WindowDirTest::TearDown();
    }
    static lvupd::UpdateInfo info(const QString& version) {
        lvupd::UpdateInfo i;
        i.version = version;
        i.whatsNew = QStringLiteral("What is new in ") + version;
        return i;
    }
    QString status() const { return windowHolder->statusBar()->currentMessage(); }

    // A widget needs the application object, and gtest constructs the fixture's members before
    // SetUp runs. The window is therefore held by pointer and made after the base class has set
    // up.
    std::unique_ptr<QMainWindow> windowHolder;
    QMainWindow& window() { return *windowHolder; }
    UpdateFlow* flow = nullptr;
    // By default an offer is put off and the other questions are answered yes, so a test has to
    // change only the answer it is about.
    UpdatePrompts::OfferAnswer offerAnswer = UpdatePrompts::RemindLater;
    bool installAnswer = true, saveAnswer = true, launchOk = true, modal = false;
    QStringList offered, opened, launched;
    std::vector<Shown> shown;
    int installAsked = 0, quits = 0, cleanExits = 0;
};

TEST_F(UpdateFlowTest, OutcomesShownOrRecorded) {
    enum Outcome { Available, UpToDate, Failed };
    struct Case {
        const char* name;
        Outcome outcome;
        bool user;
        bool suppressed;
        const char* skipped;
        const char* wantMessage; // lastUpdateMessage after ("-" = left as it was)
        bool wantOffer;
        const char* wantBoxTitle; // "" = no box
        const char* wantStatus;
    };
    // A skipped version silences automatic checks for that same version only: with 8.0.0 skipped,
    // 9.0.0 is still offered, and a manual check offers even 9.0.0 when that is the skipped one.
    // Suppression holds back boxes and status text but still records the message, also for a check
    // the user asked for.
    const Case cases[] = {
        {"skipped version, automatic: nothing", Available, false, false, "9.0.0", "-", false, "", ""},
        {"skipped version, manual: offered", Available, true, false, "9.0.0",
         "Lumivista Studio 9.0.0 is available.", true, "", ""},
        {"other version, automatic: offered", Available, false, false, "8.0.0",
         "Lumivista Studio 9.0.0 is available.", true, "", ""},
        {"suppressed offer only recorded", Available, true, true, "", "Lumivista Studio 9.0.0 is available.",
         false, "", ""},
        {"automatic up to date clears the status only", UpToDate, false, false, "", "-", false, "", ""},
        {"manual up to date", UpToDate, true, false, "", "Lumivista Studio 1.1.1 is the latest version.",
         false, "Check for Updates", ""},
        {"suppressed up to date", UpToDate, true, true, "", "Lumivista Studio 1.1.1 is the latest version.",
         false, "", ""},
        {"automatic failure in the status bar", Failed, false, false, "",
         "Could not check for updates. <b>down</b>", false, "", "Update check failed: <b>down</b>"},
        {"manual failure in a box", Failed, true, false, "", "Could not check for updates. <b>down</b>",
         false, "Check for Updates", ""},
        {"suppressed failure", Failed, true, true, "", "Could not check for updates. <b>down</b>", false, "",
         ""},
    };
    // The up-to-date message names the running version, so it is fixed here to match the 1.1.1 in
    // the table.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.1.1"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        offered.clear();
        shown.clear();
        appcfg::setUpdateSkippedVersion(QString::fromLatin1(c.skipped));
        flow->updateDialogsSuppressed = c.suppressed;
        // Both texts are markers. "before" must survive where the table says "-", and "old" must
        // be gone from the status bar after each outcome, including those that show nothing.
        flow->lastUpdateMessage = QStringLiteral("before");
        window().statusBar()->showMessage(QStringLiteral("old"));
        if (c.outcome == Available) flow->onUpdateAvailable(info(QStringLiteral("9.0.0")), c.user);
        if (c.outcome == UpToDate) flow->onUpToDate(c.user);
        if (c.outcome == Failed) flow->onCheckFailed(QStringLiteral("<b>down</b>"), c.user);
        const QString want = QString::fromLatin1(c.wantMessage);
        EXPECT_EQ(flow->lastUpdateMessage, want == QLatin1String("-") ? QStringLiteral("before") : want);
        EXPECT_EQ(offered.size(), c.wantOffer ? 1 : 0);
        // Compares the title of the first box; an empty title in the table means that no box was
        // recorded.
        EXPECT_EQ(shown.empty() ? QString() : shown.front().title, QString::fromLatin1(c.wantBoxTitle));
        EXPECT_EQ(status(), QString::fromLatin1(c.wantStatus));
    }
    // The manual failure's box carries the server's words after a blank line.
    flow->updateDialogsSuppressed = false;
    shown.clear();
    flow->onCheckFailed(QStringLiteral("<b>down</b>"), true);
    // Stops the test if there is no box, since front() on an empty vector is undefined.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front().text, QStringLiteral("Could not check for updates.\n\n<b>down</b>"));
    EXPECT_EQ(shown.front().icon, QMessageBox::Warning);
}

TEST_F(UpdateFlowTest, OfferAnswers) {
    struct Case {
        const char* name;
        UpdatePrompts::OfferAnswer answer;
        const char* notesUrl;
        const char* wantOpened; // "" = nothing opened
        const char* wantSkipped;
    };
    // Only the https address may reach openUrl. The address comes with the update information, and
    // a file address or a bare path could open or start something on the user's machine.
    const Case cases[] = {
        {"https notes opened", UpdatePrompts::ReleaseNotes, "https://example.org/notes",
         "https://example.org/notes", ""},
        {"http notes not opened", UpdatePrompts::ReleaseNotes, "http://example.org/notes", "", ""},
        {"file notes not opened", UpdatePrompts::ReleaseNotes, "file:///etc/passwd", "", ""},
        {"bare path not opened", UpdatePrompts::ReleaseNotes, "/usr/bin/xterm", "", ""},
        {"skip stores the version", UpdatePrompts::Skip, "", "", "9.0.0"},
        {"remind later changes nothing", UpdatePrompts::RemindLater, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opened.clear();
        // The skipped version is kept in the settings and outlasts a case, so it is cleared for
        // each one. Otherwise the 9.0.0 stored by the skip case would still be there for "remind
        // later".
        appcfg::setUpdateSkippedVersion(QString());
        offerAnswer = c.answer;
        lvupd::UpdateInfo i = info(QStringLiteral("9.0.0"));
        i.releaseNotesUrl = QString::fromLatin1(c.notesUrl);
        // Passed as a manual check, which neither a skipped version nor an open dialog holds back,
        // so the answer is asked for at once.
        flow->onUpdateAvailable(i, true);
        EXPECT_EQ(opened.join(QLatin1Char(',')), QString::fromLatin1(c.wantOpened));
        EXPECT_EQ(appcfg::updateSkippedVersion(), QString::fromLatin1(c.wantSkipped));
    }
}

TEST_F(UpdateFlowTest, AutomaticOfferWaitsForModalDialog) {
    // The checker exists after a first check (it fails at once against the dead port).
    flow->checkForUpdates(false);
    // The first check must be over before the offer is made by hand below, so that its own outcome
    // does not mix with the one under test.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !flow->updateChecker()->isBusy(); }, 20000));
    modal = true;
    flow->onUpdateAvailable(info(QStringLiteral("9.0.0")), false);
    EXPECT_TRUE(offered.isEmpty());
    // Still open at the first retry: it waits again.
    QTest::qWait(3500);
    EXPECT_TRUE(offered.isEmpty());
    // Nothing calls the handler again after this. The offer that follows can only come from the
    // flow's own retry, which has to keep both the version and the wish to show it.
    modal = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !offered.isEmpty(); }, 20000));
    EXPECT_EQ(offered, QStringList{QStringLiteral("9.0.0")});
    // A manual check's offer never waits.
    offered.clear();
    modal = true;
    flow->onUpdateAvailable(info(QStringLiteral("9.0.0")), true);
    EXPECT_EQ(offered.size(), 1);
}

// The user who asks while an automatic check hangs on gets its outcome as
// the answer, a stuck one included once its time is up.
TEST_F(UpdateFlowTest, ManualCheckDuringAStuckAutomaticOneReportsIt) {
    fakehttp::Server server;
    // The answer comes in so slowly that the 1500 ms deadline set below runs out before it is
    // complete. The connection itself works, so the failure is the deadline's and not that of a
    // dead port.
    fakehttp::Route trickle = fakehttp::reply(200, QByteArray(4096, ' '));
    trickle.trickleMs = 200;
    server.route("/stable/linux-" + UpdateChecker::platformArch().toLatin1() + "/manifest.json", trickle);
    qputenv("LVS_UPDATE_BASEURL", server.base());
    // The deadline is set through a static function and so outlives this flow; it is set back to
    // 60000 once the box has appeared.
    UpdateChecker::setDeadlineMs(1500);
    flow->checkForUpdates(false);
    // The automatic check is still running at this point. From here on its outcome counts as the
    // user's: the failure comes in a box, where an automatic one would go to the status bar.
    flow->checkForUpdates(true);
    EXPECT_EQ(status(), QStringLiteral("Checking for updates..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.empty(); }, 20000));
    UpdateChecker::setDeadlineMs(60000);
    EXPECT_EQ(shown[0].title, QStringLiteral("Check for Updates"));
    EXPECT_EQ(shown[0].text,
              QStringLiteral("Could not check for updates.\n\nThe update server did not answer in time."));
    EXPECT_FALSE(flow->updateChecker()->isBusy());
}

TEST_F(UpdateFlowTest, DownloadEnd) {
    struct Case {
        const char* name;
        bool ok;
        bool install, save, launch;
        int wantAsked, wantLaunched, wantQuits;
        const char* wantBox; // "" = none
    };
    // The steps run in a fixed order: install question, save question, updater, then clean exit
    // and quit. The first refusal ends the chain, so declining to save gives one question asked
    // and nothing launched, and an updater that does not start leaves the program running.
    const Case cases[] = {
        {"download failed", false, true, true, true, 0, 0, 0, "Update Download"},
        {"later", true, false, true, true, 1, 0, 0, ""},
        {"declined at the save question", true, true, false, true, 1, 0, 0, ""},
        {"installer missing", true, true, true, false, 1, 1, 0, "Install Update"},
        {"installer started", true, true, true, true, 1, 1, 1, ""},
    };
    const QString planJson = dir.filePath(QStringLiteral("9.0.0/apply-plan.json"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        launched.clear();
        installAsked = quits = cleanExits = 0;
        installAnswer = c.install;
        saveAnswer = c.save;
        launchOk = c.launch;
        // The second argument has two meanings, as in the downloader's finished signal: the path
        // of the JSON plan after a success, the message to show after a failure.
        flow->downloadFinished(c.ok, c.ok ? planJson : QStringLiteral("Cancelled."),
                               info(QStringLiteral("9.0.0")));
        EXPECT_EQ(installAsked, c.wantAsked);
        EXPECT_EQ(launched.size(), c.wantLaunched);
        if (!launched.isEmpty()) {
            // The flow is given the path of the JSON plan but must hand the updater the text plan
            // in the same folder.
            EXPECT_EQ(launched.front(), dir.filePath(QStringLiteral("9.0.0/apply-plan.txt")));
        }
        EXPECT_EQ(quits, c.wantQuits);
        // The clean exit is recorded exactly when the program is about to quit. Doing it for a
        // failed launch would mark a session as ended that is still going on.
        EXPECT_EQ(cleanExits, c.wantQuits);
        EXPECT_EQ(shown.empty() ? QString() : shown.front().title, QString::fromLatin1(c.wantBox));
    }
    shown.clear();
    launchOk = false;
    // The install and save answers are still yes from the last case, so the chain gets as far as
    // the updater and fails there.
    flow->downloadFinished(true, planJson, info(QStringLiteral("9.0.0")));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front().text,
              QStringLiteral("The update was downloaded, but the installer could not start:\n\n"
                             "no helper\n\nIt will remain ready to install."));
}

TEST_F(UpdateFlowTest, OfferBox) {
    struct Case {
        const char* name;
        bool mandatory;
        const char* notesUrl;
        const char* whatsNew;
        const char* whatsNewHtml;
        bool wantSkip, wantNotesButton, wantRequiredLine;
        const char* wantPanel; // plain text of the panel, or nullptr for none
    };
    // A mandatory update loses its skip button and gains a line saying so. Whether the notes panel
    // exists depends on the trimmed plain text alone: two spaces hide it even though there is
    // HTML, but once it is shown the HTML is preferred. The release notes button depends on the
    // address.
    const Case cases[] = {
        {"optional, plain notes", false, "https://x.org", " New in 9.0.0 \n", "", true, true, false,
         "New in 9.0.0"},
        {"mandatory", true, "https://x.org", "New", "", false, true, true, "New"},
        {"no notes address", false, "", "New", "", true, false, false, "New"},
        {"empty whatsNew hides even html", false, "", "  ", "<p>9.0.0</p>", true, false, false, nullptr},
        {"html preferred", false, "", "plain", "<p>rich <b>9.0.0</b></p>", true, false, false, "rich 9.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lvupd::UpdateInfo i;
        i.version = QStringLiteral("9.0.0");
        i.mandatory = c.mandatory;
        i.releaseNotesUrl = QString::fromLatin1(c.notesUrl);
        i.whatsNew = QString::fromLatin1(c.whatsNew);
        i.whatsNewHtml = QString::fromLatin1(c.whatsNewHtml);
        // The box is built but not run, so its buttons and texts can be read without a modal loop.
        const UpdateOfferBox box = buildUpdateOfferBox(&window(), i);
        EXPECT_EQ(box.box->windowTitle(), QStringLiteral("Update Available"));
        EXPECT_EQ(box.skip != nullptr, c.wantSkip);
        EXPECT_EQ(box.releaseNotes != nullptr, c.wantNotesButton);
        EXPECT_EQ(box.box->informativeText().contains(QLatin1String("This is a required update.")),
                  c.wantRequiredLine);
        // Checked first because two null pointers would make the comparison with the default
        // button below succeed.
        ASSERT_NE(box.download, nullptr);
        EXPECT_EQ(static_cast<QAbstractButton*>(box.box->defaultButton()), box.download);
        EXPECT_NE(box.remindLater, nullptr);
        if (c.wantPanel) {
            ASSERT_NE(box.notesPanel, nullptr);
            EXPECT_EQ(box.notesPanel->toPlainText(), QString::fromLatin1(c.wantPanel));
            // The panel must not open links by itself, since that would bypass the https check
            // made for the release notes address.
            EXPECT_FALSE(box.notesPanel->openExternalLinks());
            EXPECT_GE(box.notesPanel->minimumWidth(), 460);
        } else {
            EXPECT_EQ(box.notesPanel, nullptr);
        }
        // The box is a child of the window and would otherwise live until the window goes. The
        // other pointers in the struct refer to parts of it, so they are not used after this.
        delete box.box;
    }
}

TEST_F(UpdateFlowTest, ProgressBar) {
    struct Case {
        const char* name;
        qint64 received, total;
        int wantMax, wantValue; // max 0 = busy
    };
    // A total of 0 or -1 gives no ratio, so the bar turns busy, and -1 as wanted value means that
    // the value is not checked. In the last case both numbers are multiples of 2^32: cut to 32
    // bits they would be 0 and the bar would look busy, whereas 3/4 of the total must give 75.
    const Case cases[] = {
        {"sizes 0: busy", 5, 0, 0, -1},
        {"unknown total: busy", 5, -1, 0, -1},
        {"half", 50, 100, 100, 50},
        {"large files in 64-bit", qint64(3) << 32, qint64(4) << 32, 100, 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateProgressDialog dialog(QStringLiteral("9.0.0"), &window());
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Downloading Update"));
        EXPECT_EQ(dialog.label()->text(), QStringLiteral("Downloading Lumivista Studio 9.0.0..."));
        dialog.setProgress(c.received, c.total);
        EXPECT_EQ(dialog.bar()->maximum(), c.wantMax);
        if (c.wantValue >= 0) {
            EXPECT_EQ(dialog.bar()->value(), c.wantValue);
        }
    }
}

TEST_F(UpdateFlowTest, ServerTextsShownAsPlainText) {
    // The real prompts are used here, not the recording ones, because the text format is a
    // property of the message box they create.
    const UpdatePrompts real = UpdatePrompts::interactive();
    // Starts with a value other than the expected one, so the test fails if the lambda below never
    // finds a box.
    Qt::TextFormat format = Qt::AutoText;
    QString text;
    // The message call blocks in the box's own event loop. The answer is therefore queued
    // beforehand and runs inside that loop, where the box is the active modal widget; accept()
    // then lets the call return.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            format = box->textFormat();
            text = box->text();
            box->accept();
        }
    });
    // The text looks like HTML on purpose. With automatic detection Qt would show it as a link,
    // but what a server sends must appear letter for letter.
    real.message(&window(), QMessageBox::Warning, QStringLiteral("Update Download"),
                 QStringLiteral("<a href='file:///x'>Download failed</a>"));
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(text, QStringLiteral("<a href='file:///x'>Download failed</a>"));
}

// The updater is started with exactly the plan, this process and the program.
TEST_F(UpdateFlowTest, ApplierLaunch) {
    const QString standIn = dir.filePath(QStringLiteral("LumivistaUpdater"));
    const QString argsOut = dir.filePath(QStringLiteral("args.txt"));
    {
        // The inner scope closes the script before it is started; Linux refuses to execute a file
        // that is still open for writing.
        QFile f(standIn);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Writes one argument per line to a temporary name and then renames it. As soon as
        // args.txt exists it is complete, so waiting for the file to appear is enough.
        f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + argsOut.toUtf8() +
                ".tmp\"\nmv \"" + argsOut.toUtf8() + ".tmp\" \"" + argsOut.toUtf8() + "\"\n");
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const QString plan = dir.filePath(QStringLiteral("apply-plan.txt"));
    {
        // An empty plan will do, because the launch only needs the file to exist and the script
        // does not read it.
        QFile f(plan);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    struct Case {
        const char* name;
        QString helper, plan;
        bool wantOk;
        const char* wantError;
    };
    // Both refusals come before the one case that starts the script, and each has its own message,
    // so the user can tell a missing updater from a plan that has been removed.
    const Case cases[] = {
        {"updater missing", dir.filePath(QStringLiteral("none")), plan, false,
         "The updater helper was not found next to the application."},
        {"plan gone", standIn, dir.filePath(QStringLiteral("gone.txt")), false,
         "The downloaded update is no longer staged."},
        {"started", standIn, plan, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_EQ(lvapply::launchWith(c.helper, c.plan, QStringLiteral("/opt/lv/LumivistaStudio"), &error),
                  c.wantOk);
        EXPECT_EQ(error, QString::fromLatin1(c.wantError));
    }
    // The script runs as a separate process, so a successful launch does not mean that it has
    // written its arguments yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(argsOut); }, 20000));
    QFile f(argsOut);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Splitting at line ends keeps a path with spaces in one piece, and the empty part after the
    // last line end is dropped.
    const QStringList got = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The whole list is compared, so an extra argument or a changed order fails as well: the plan
    // comes first, then the two options, each followed by its value.
    EXPECT_EQ(got, (QStringList{plan, QStringLiteral("--wait-pid"),
                                QString::number(QCoreApplication::applicationPid()),
                                QStringLiteral("--relaunch"), QStringLiteral("/opt/lv/LumivistaStudio")}));
    // The updater is looked for beside the running executable, not in the working directory or the
    // search path.
    EXPECT_EQ(lvapply::helperPath(),
              QCoreApplication::applicationDirPath() + QStringLiteral("/LumivistaUpdater"));
}

} // namespace
