// The About box's version line and the help opener: the themed copy of the page is what the browser
// gets, a missing page is reported, and a copy that cannot be written falls back to the plain page.
// The browser is replaced by a handler for file addresses.
#include "prefs/AboutDialog.h"
#include "prefs/HelpPage.h"

#include "TempSettings.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// QDesktopServices finds the slot by its name through the meta-object system, so the class needs
// Q_OBJECT, a slot taking one QUrl, and the moc include at the end of the file.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

class HelpTest : public ::testing::Test {
protected:
    void SetUp() override {
        lvtest::ensureApp();
        ASSERT_TRUE(folder.isValid());
        // The handler is registered for the whole process and refers to the catcher by pointer, so
        // TearDown must unset it before the fixture and its catcher are destroyed.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    }
    void TearDown() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    QString doc() const { return folder.path() + QStringLiteral("/doc"); }
    // A failed ASSERT in here returns from this helper alone. The calling test is marked as failed
    // but still runs on.
    void writePage() const {
        QDir().mkpath(doc());
        QFile f(doc() + QStringLiteral("/index.html"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The literal is split because a hex escape takes in as many hex digits as follow it, and
        // the d and e of "de" would be read as part of \xaf.
        f.write("<!DOCTYPE html>\n<html lang=\"en\">\n<body>Gu\xc3\xaf"
                "de</body>\n</html>\n");
    }
    // A file that cannot be opened gives the same empty result as an empty file, so a caller that
    // needs the page must check for that.
    static QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir folder;
    UrlCatcher catcher;
};

TEST_F(HelpTest, ThemedCopyIsOpened) {
    struct Case {
        const char* name;
        bool dark;
        const char* root;
    };
    const Case cases[] = {
        {"dark", true, "<html lang=\"en\" data-theme=\"dark\">"},
        {"light", false, "<html lang=\"en\" data-theme=\"light\">"},
    };
    writePage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that the count of one below holds for each case. The themed file itself is
        // left in place, so the second case also shows that an existing copy is replaced.
        catcher.opened.clear();
        const HelpOpenResult r = openHelpPage(folder.path(), c.dark);
        const QString themed = doc() + QStringLiteral("/index.themed.html");
        EXPECT_TRUE(r.statusMessage.isEmpty());
        EXPECT_EQ(r.opened, themed);
        ASSERT_EQ(catcher.opened.size(), 1);
        EXPECT_EQ(catcher.opened[0], QUrl::fromLocalFile(themed));
        const QByteArray page = read(themed);
        EXPECT_TRUE(page.contains(c.root)) << page.constData();
        EXPECT_TRUE(page.contains("Gu\xc3\xaf"
                                  "de"))
            << "text kept as UTF-8";
    }
}

TEST_F(HelpTest, MissingPageIsReportedAndNothingOpens) {
    // writePage is not called, so even the doc folder is missing.
    const HelpOpenResult r = openHelpPage(folder.path(), true);
    EXPECT_EQ(r.statusMessage,
              QStringLiteral("Help documentation not found: ") + doc() + QStringLiteral("/index.html"));
    EXPECT_TRUE(r.opened.isEmpty());
    EXPECT_TRUE(catcher.opened.isEmpty());
}

TEST_F(HelpTest, WithoutABrowserTheMessageGivesThePagesPath) {
    writePage();
    int asked = 0;
    // The third argument takes the place of the desktop's opener, so the catcher plays no part in
    // this test.
    const HelpOpenResult r = openHelpPage(folder.path(), false, [&asked](const QUrl&) {
        ++asked;
        return false; // no browser took it
    });
    // One call means that the plain page is not tried after the themed copy was refused.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(r.opened.isEmpty());
    EXPECT_EQ(r.statusMessage,
              QStringLiteral("No web browser could be started to show the help. The help page is ") +
                  QDir::toNativeSeparators(doc() + QStringLiteral("/index.themed.html")));
}

TEST_F(HelpTest, UnwritableCopyOpensThePlainPage) {
    writePage();
    // A folder where the copy should go cannot be replaced by a file, whoever runs the test.
    ASSERT_TRUE(QDir().mkpath(doc() + QStringLiteral("/index.themed.html")));
    const HelpOpenResult r = openHelpPage(folder.path(), true);
    EXPECT_EQ(r.opened, doc() + QStringLiteral("/index.html"));
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened[0], QUrl::fromLocalFile(doc() + QStringLiteral("/index.html")));
    EXPECT_TRUE(QFileInfo(doc() + QStringLiteral("/index.themed.html")).isDir()) << "nothing half-written";
}

TEST_F(HelpTest, ShippedPageCarriesBothThemes) {
    const QByteArray page = read(QStringLiteral(LV_SOURCE_DIR "/doc/index.html"));
    // Has to stop the test here: if both pages were missing, the comparison at the end would find
    // two empty arrays equal.
    ASSERT_FALSE(page.isEmpty());
    EXPECT_TRUE(page.contains("<html lang=\"en\">")) << "the root the opener themes";
    EXPECT_TRUE(page.contains("html[data-theme=\"dark\"]"));
    // Installed beside the program by the build.
    EXPECT_EQ(read(QCoreApplication::applicationDirPath() + QStringLiteral("/../doc/index.html")), page);
}

TEST(AboutDialogTest, ShowsTheVersion) {
    lvtest::ensureApp();
    AboutDialog about(nullptr);
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Lumivista Studio"));
    auto* version = about.findChild<QLabel*>(QStringLiteral("aboutVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), QStringLiteral("Version ") + QCoreApplication::applicationVersion());
    // With an empty version the label check above would still pass on the bare word "Version ".
    EXPECT_FALSE(QCoreApplication::applicationVersion().isEmpty());
}

} // namespace

#include "abouthelp_test.moc"
