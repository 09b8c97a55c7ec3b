// StarPackDialog offscreen: the resting states from what is on disk, the
// busy bar for an unknown total, failure and cancel texts.
#include "AppSettings.h"
#include "TempSettings.h"
#include "starpack_service.h"
#include "updates/StarPackDialog.h"
#include "updates/StarPackDownloader.h"
#include "net/NetRules.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Checks the star pack dialog's widgets against three sources of state: files laid out on disk,
// progress signals emitted by hand, and a transfer from a local fake service. The fixture gives a
// test temporary settings and a transfer timeout, and clears the address variable afterwards so
// that one test's address does not steer the next. A test that downloads sets LVS_PACK_URL before
// the transfer starts, then waits on a spy of the downloader's finished signal before it reads the
// final labels. The helper here writes a one-byte file and creates its folders first.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
}

class StarPackDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        lvtest::ensureApp();
        lvnet::setTransferTimeoutMs(20000);
    }
    void TearDown() override { qunsetenv("LVS_PACK_URL"); }
    lvtest::TempSettings settings;
};

TEST_F(StarPackDialogTest, RestingStateFollowsTheDisk) {
    const QString packDir = appcfg::starPackDirResolved();
    const QString baseDir = settings.root() + "/base";
    struct Case {
        const char* name;
        QStringList files; // made before the dialog opens
        QString base;      // "catalog/gaiaPath" (empty: none)
        QString installed; // expected installedPath()
    };
    const Case kCases[] = {
        {"nothing installed", {}, {}, {}},
        {"pack in the pack folder", {packDir + "/gaia_lv_ext.cat"}, {}, packDir + "/gaia_lv_ext.cat"},
        {"beside the base catalog, found first",
         {baseDir + "/gaia_lv.cat", baseDir + "/gaia_lv_side.cat", packDir + "/gaia_lv_ext.cat"},
         baseDir + "/gaia_lv.cat",
         baseDir + "/gaia_lv_side.cat"},
        {"base catalog alone is not the pack", {baseDir + "/gaia_lv.cat"}, baseDir + "/gaia_lv.cat", {}},
        {"base catalog in the pack folder",
         {packDir + "/gaia_lv.cat", packDir + "/gaia_lv_ext.cat"},
         packDir + "/gaia_lv.cat",
         packDir + "/gaia_lv_ext.cat"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Both folders are emptied because a file of an earlier case would change the answer:
        // gaia_lv_side.cat, left from the third case, would make the fourth find a pack beside its
        // base catalog.
        QDir(packDir).removeRecursively();
        QDir(baseDir).removeRecursively();
        QDir().mkpath(packDir);
        for (const QString& f : c.files) touch(f);
        // Written before installedPath() and the dialog's constructor, which are both judged
        // against it. The cases without a base write an empty value over the path of the case
        // before.
        QSettings().setValue("catalog/gaiaPath", c.base);
        EXPECT_EQ(StarPackDialog::installedPath(), c.installed);
        StarPackDialog dialog;
        if (c.installed.isEmpty()) {
            EXPECT_EQ(dialog.headingLabel()->text(), QStringLiteral("Get the Extended Star Catalog"));
            EXPECT_FALSE(dialog.actionButton()->isHidden());
            EXPECT_EQ(dialog.actionButton()->text(), QStringLiteral("Download"));
        } else {
            EXPECT_EQ(dialog.headingLabel()->text(),
                      QStringLiteral("The Extended Star Catalog is installed"));
            EXPECT_TRUE(dialog.actionButton()->isHidden());
            // The body text is expected to hold the path in its HTML-escaped form, so the raw path
            // would not match if it had a character such as an ampersand.
            EXPECT_TRUE(dialog.bodyLabel()->text().contains(c.installed.toHtmlEscaped()));
        }
        EXPECT_TRUE(dialog.progressBar()->isHidden());
        EXPECT_EQ(dialog.closeButton()->text(), QStringLiteral("Close"));
    }
    QSettings().remove("catalog/gaiaPath");
}

TEST_F(StarPackDialogTest, UnknownTotalThenFailureOffersTryAgain) {
    // The test counts on nothing listening at this loopback port, so the attempt fails without
    // leaving the machine.
    qputenv("LVS_PACK_URL", "http://127.0.0.1:1/pack");
    StarPackDialog dialog;
    dialog.beginDownload();
    EXPECT_EQ(dialog.closeButton()->text(), QStringLiteral("Cancel"));
    EXPECT_FALSE(dialog.actionButton()->isEnabled());
    EXPECT_EQ(dialog.statusLabel()->text(), QStringLiteral("Starting..."));
    // These signals are emitted by hand before the test runs an event loop, so the dialog's
    // reaction can be read step by step ahead of the real failure. An unknown total of -1 gives a
    // maximum of 0, which QProgressBar draws as busy, and 512 of 2048 bytes gives 25 percent.
    emit dialog.downloader()->progress(5, -1);
    EXPECT_EQ(dialog.progressBar()->maximum(), 0); // busy
    EXPECT_EQ(dialog.statusLabel()->text(), QStringLiteral("Starting..."));
    emit dialog.downloader()->progress(512, 2048);
    EXPECT_EQ(dialog.progressBar()->value(), 25);
    QSignalSpy done(dialog.downloader(), &StarPackDownloader::finished);
    ASSERT_TRUE(done.wait(20000));
    EXPECT_EQ(dialog.statusLabel()->text(),
              QStringLiteral("Could not reach the download service. Check your connection."));
    EXPECT_EQ(dialog.actionButton()->text(), QStringLiteral("Try Again"));
    EXPECT_TRUE(dialog.actionButton()->isEnabled());
    EXPECT_EQ(dialog.closeButton()->text(), QStringLiteral("Close"));
}

TEST_F(StarPackDialogTest, ServiceTextIsShownAsPlainText) {
    StarPackDialog dialog;
    // Qt::PlainText makes a label show tags in a reply as characters instead of formatting them.
    EXPECT_EQ(dialog.statusLabel()->textFormat(), Qt::PlainText);
}

TEST_F(StarPackDialogTest, CancelShowsTheCancellationAndInstallAnnounces) {
    lvtest::StarPackService service;
    if (!service.running()) GTEST_SKIP() << "python3 could not start the fake service";
    qputenv("LVS_PACK_URL", service.endpoint("slow"));
    StarPackDialog dialog;
    QSignalSpy installed(&dialog, &StarPackDialog::catalogInstalled);
    dialog.beginDownload();
    QSignalSpy progress(dialog.downloader(), &StarPackDownloader::progress);
    QSignalSpy done(dialog.downloader(), &StarPackDownloader::finished);
    // Waits until some bytes have been reported. A cancel at 0 bytes could leave no partial file,
    // and the text expected below speaks of one that is kept.
    while (progress.isEmpty() || progress.last().at(0).toLongLong() == 0)
        ASSERT_TRUE(progress.wait(20000))
            << dialog.statusLabel()->text().toStdString() << " / " << progress.size();
    dialog.closeButton()->click(); // "Cancel" while downloading
    if (done.isEmpty()) {          // the abort may report at once
        ASSERT_TRUE(done.wait(20000));
    }
    EXPECT_EQ(dialog.result(), 0); // Cancel did not close the dialog
    EXPECT_EQ(dialog.statusLabel()->text(),
              QStringLiteral("Cancelled. The partial download is kept, so trying again "
                             "will continue from where it stopped."));
    EXPECT_EQ(dialog.headingLabel()->text(), QStringLiteral("Get the Extended Star Catalog"));
    EXPECT_EQ(installed.size(), 0);

    // The address changes while the dialog and its downloader live on, so it has to be read again
    // at the next start. The cancel already counts as one finished signal, which is why the loop
    // below waits for the second.
    qputenv("LVS_PACK_URL", service.endpoint("ok"));
    dialog.actionButton()->click(); // "Try Again" continues with the same downloader
    while (done.size() < 2) ASSERT_TRUE(done.wait(20000));
    EXPECT_EQ(installed.size(), 1);
    EXPECT_EQ(dialog.headingLabel()->text(), QStringLiteral("The Extended Star Catalog is installed"));
    EXPECT_EQ(dialog.statusLabel()->text(), QStringLiteral("Done."));
}

} // namespace
