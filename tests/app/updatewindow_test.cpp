// The main window's update commands: Help > "Check for Updates..." runs a
// manual check, the automatic check follows the stored preference, and
// "Restart & Install" asks about unsaved work first. The repository address
// is a dead loopback port; no test reaches the network.
#include "window/MainWindow.h"

#include "AppSettings.h"
#include "panel_widgets.h"
#include "updates/UpdateChecker.h"
#include "updates/UpdateFlow.h"
#include "window_test.h"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Fixture for tests that each build their own MainWindow. The address is set in SetUp, before a
// test body creates a window, and removed in TearDown so it doesn't stay in the process
// environment for later tests.
class UpdateWindowTest : public lvtest::WindowDirTest {
protected:
    void SetUp() override {
        lvtest::WindowDirTest::SetUp();
        qputenv("LVS_UPDATE_BASEURL", "http://127.0.0.1:9");
    }
    void TearDown() override {
        qunsetenv("LVS_UPDATE_BASEURL");
        lvtest::WindowDirTest::TearDown();
    }
    // The text must match exactly, with the "&" mnemonic and the trailing dots. Null means no
    // entry matched, so callers assert the result before using it.
    static QAction* helpCommand(MainWindow& w, const QString& text) {
        for (QAction* a : lvtest::found<QMenu>(w, "helpMenu")->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
};

TEST_F(UpdateWindowTest, HelpCommandRunsAManualCheck) {
    MainWindow w;
    QAction* check = helpCommand(w, QStringLiteral("Check for &Updates..."));
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->isEnabled());
    EXPECT_NE(check->toolTip(), MenuBar::notAvailableYetText());
    QStringList shown;
    UpdatePrompts p = UpdatePrompts::interactive();
    // The answer replaces just the message box. It records the title instead of opening a modal
    // box that would block the test.
    p.message = [&](QWidget*, QMessageBox::Icon, const QString& title, const QString&) { shown << title; };
    w.updates()->setPrompts(p);
    check->trigger();
    // This text is expected as soon as trigger() returns. The result arrives later through the
    // event loop, which qWaitFor keeps running for up to 20 seconds.
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Checking for updates..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 20000));
    // Comparing whole lists also fails when a second message was shown.
    EXPECT_EQ(shown, QStringList{QStringLiteral("Check for Updates")});
    EXPECT_TRUE(w.updates()->lastUpdateMessage.startsWith(QLatin1String("Could not check for updates. ")));
}

TEST_F(UpdateWindowTest, AutomaticCheckFollowsThePreference) {
    struct Case {
        const char* name;
        bool autoCheck;
        bool wantChecker;
    };
    const Case cases[] = {{"off: nothing asked", false, false}, {"on: checked after start-up", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The preference is stored before the window exists, since the window is what acts on it.
        // The checker is still null right after construction in both cases and may appear during
        // the wait below.
        appcfg::setUpdateAutoCheck(c.autoCheck);
        MainWindow w;
        EXPECT_EQ(w.updates()->updateChecker(), nullptr);
        QTest::qWait(3000);
        EXPECT_EQ(w.updates()->updateChecker() != nullptr, c.wantChecker);
    }
    // The last case leaves the preference on, so it is put back to off.
    appcfg::setUpdateAutoCheck(false);
}

// downloadFinished() is called directly with a successful result, so nothing is downloaded. Cancel
// must give one question, no launch and no quit; Discard must give one of each.
TEST_F(UpdateWindowTest, RestartAndInstallAsksAboutUnsavedWork) {
    struct Case {
        const char* name;
        DocumentPrompts::SaveAnswer answer;
        int wantLaunched;
    };
    const Case cases[] = {{"cancelled at the save question", DocumentPrompts::Cancel, 0},
                          {"discarded", DocumentPrompts::Discard, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        const QString png = dir.filePath(QStringLiteral("sky.png"));
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(qRgb(40, 60, 90));
        ASSERT_TRUE(image.save(png));
        w.documentPrompts().openFileName = [&](QWidget*, const QString&, const QString&, const QString&) {
            return png;
        };
        w.openImage();
        ASSERT_TRUE(w.imageLoaded());
        // Set by hand after the load, so the freshly opened image counts as unsaved work.
        w.document().documentDirty = true;
        int asked = 0, launched = 0, quits = 0;
        w.documentPrompts().askSave = [&](QWidget*, const QString&, const QString&) {
            ++asked;
            return c.answer;
        };
        UpdatePrompts p = UpdatePrompts::interactive();
        p.askInstall = [](QWidget*, const QString&) { return true; };
        p.quitForInstall = [&] { ++quits; };
        w.updates()->setPrompts(p);
        // Replaces the start of the real installer and reports success. The quit is expected
        // exactly when this ran.
        w.updates()->launchApplier = [&](const QString&, QString*) {
            ++launched;
            return true;
        };
        lvupd::UpdateInfo info;
        info.version = QStringLiteral("9.0.0");
        w.updates()->downloadFinished(true, dir.filePath(QStringLiteral("apply-plan.json")), info);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(launched, c.wantLaunched);
        EXPECT_EQ(quits, c.wantLaunched);
    }
}

} // namespace
