// The shared pieces of the self-test modes: the report-path guard, the check
// report in both of its forms, exit statuses for failure counts and the
// separate settings store.
#include "selftest/SelftestReport.h"
#include "selftest/WcsModes.h"

#include "lv_wcs.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

namespace {

// Settings go to a folder of this test, never to the user's own.
QTemporaryDir& settingsHome() {
    // Created on first use, so it is ready even during static initialisation, and removed with its
    // contents when the program ends.
    static QTemporaryDir dir;
    return dir;
}
// The initialiser runs before main, so both variables point at the temporary folder before a test
// can open a QSettings.
const bool g_envReady = [] {
    qputenv("XDG_CONFIG_HOME", settingsHome().path().toUtf8());
    qputenv("HOME", settingsHome().path().toUtf8());
    return true;
}();

// Made only when a test asks for it and then kept until exit. argc and argv are static because
// QCoreApplication keeps referring to them.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "selftestreport_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Returns a marker text when the file cannot be opened, so a missing file cannot pass for an empty
// one.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

TEST(ReportPath, RefusesWhatExistsAndLeavesItAlone) {
    // Reading the flag stops the test if the settings folder was not prepared.
    ASSERT_TRUE(g_envReady);
    QTemporaryDir dir;
    const QString existing = dir.filePath("existing.txt");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("input data\n");
    }
    struct Case {
        const char* name;
        QString path;
        bool ok;
    };
    const Case kCases[] = {
        {"absent file", dir.filePath("new-report.txt"), true},
        {"existing file", existing, false},
        {"existing folder", dir.path(), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        // The second argument is the mode's name and becomes the prefix of the message on standard
        // error.
        EXPECT_EQ(lvReportPathOk(c.path, "ort"), c.ok);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.ok) {
            EXPECT_TRUE(err.empty());
        } else {
            const std::string expected = "ort: " + c.path.toStdString() +
                                         " already exists - refusing to overwrite it. This argument is where "
                                         "the REPORT is written, not an input file.\n";
            EXPECT_EQ(err, expected);
        }
    }
    EXPECT_EQ(readAll(existing), QByteArray("input data\n"));
    // The guard only looks: approving a path must not create the file.
    EXPECT_FALSE(QFile::exists(dir.filePath("new-report.txt")));
}

TEST(CheckReport, CheckFormCountsZeroLines) {
    QTemporaryDir dir;
    const QString path = dir.filePath("report.txt");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The old text must be gone from the final comparison, which shows that opening a report
        // empties the file.
        f.write("old content that must disappear\n");
    }
    SelfTestReport report(path);
    EXPECT_TRUE(report.check("first", true));
    // check returns the result it was given, so a caller can branch on it. The umlaut shows that
    // names are written as UTF-8.
    EXPECT_FALSE(report.check(QString::fromUtf8("zweite Prüfung"), false));
    report.info("measured", 0.25);
    report.check("third", false);
    // Two of the three checks failed; the info line is written to the report but does not count.
    EXPECT_EQ(report.finish(), 2);
    EXPECT_EQ(report.finish(), 2); // the result line is written once
    EXPECT_EQ(readAll(path), QString::fromUtf8("first\t1\nzweite Prüfung\t0\nmeasured\t0.25\nthird\t0\n"
                                               "result\tFAILURES\n")
                                 .toUtf8());
}

TEST(CheckReport, FailureLineFormAndCleanRun) {
    QTemporaryDir dir;
    const QString path = dir.filePath("report.txt");
    {
        SelfTestReport report(path);
        report.info("entries", "60");
        EXPECT_EQ(report.finish(), 0);
    }
    EXPECT_EQ(readAll(path), QByteArray("entries\t60\nresult\tALL PASS\n"));
    {
        // The second report reuses the path, so the lines of the first one must be replaced, not
        // added to.
        SelfTestReport report(path);
        // A direct failure is written as FAIL, a tab and the message, without the 1 or 0 of a
        // check line, and counts like a failed check.
        report.fail("gamma: default 7 outside [0, 5]");
        EXPECT_EQ(report.failures(), 1);
        report.finish();
    }
    EXPECT_EQ(readAll(path), QByteArray("FAIL\tgamma: default 7 outside [0, 5]\nresult\tFAILURES\n"));
}

// Without an open file the lines go nowhere, but the count still has to reach the caller, whose
// exit status depends on it.
TEST(CheckReport, UnwritablePathStillCounts) {
    QTemporaryDir dir;
    SelfTestReport report(dir.filePath("no-such-folder/report.txt"));
    EXPECT_FALSE(report.isOpen());
    report.check("a", false);
    report.fail("b");
    EXPECT_EQ(report.finish(), 2);
    EXPECT_FALSE(QFile::exists(dir.filePath("no-such-folder/report.txt")));
}

TEST(ExitStatus, FailureCountsNeverReadAsSuccess) {
    struct Case {
        const char* name;
        int failures;
        int status;
    };
    // An exit status keeps only the low 8 bits on Unix systems, so 256 failures would read as 0,
    // meaning success. Counts above 255 are therefore held at 255.
    const Case kCases[] = {
        {"none", 0, 0},      {"three", 3, 3}, {"most that fit", 255, 255}, {"wraps to zero", 256, 255},
        {"many", 1000, 255},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lvStatusForCount(c.failures), c.status);
    }
    EXPECT_STREQ(lvVerdict(true), "OK");
    EXPECT_STREQ(lvVerdict(false), "FAILED");
}

TEST(SettingsScope, KeepsTheUsersStoreApart) {
    app();
    // A QSettings built without arguments picks its store by the organisation and application
    // names, so changing the application name is enough to change stores.
    QCoreApplication::setOrganizationName("Halvorn Imaging");
    QCoreApplication::setApplicationName("Lumivista Studio");
    {
        QSettings user;
        user.setValue("recent/images", QStringList{"/home/me/own.png"});
        // Writes the value out now, so that it is in the store before the scope switches names.
        user.sync();
    }
    {
        SelftestSettingsScope scope;
        // Inside the scope the application name has a suffix, which leads each plain QSettings to
        // another store.
        EXPECT_EQ(QCoreApplication::applicationName(), QString("Lumivista Studio-selftest"));
        QSettings s;
        EXPECT_FALSE(s.contains("recent/images"));
        s.setValue("recent/images", QStringList{"/tmp/test.png"});
        s.sync();
        scope.clear();
        QSettings again;
        EXPECT_TRUE(again.allKeys().isEmpty());
        // Left in the store on purpose, so the scope opened further down has something to clear.
        again.setValue("left/behind", 1);
    }
    // Leaving the block ends the scope, which must restore the old name; the user's list is then
    // found as it was.
    EXPECT_EQ(QCoreApplication::applicationName(), QString("Lumivista Studio"));
    QSettings user;
    EXPECT_EQ(user.value("recent/images").toStringList(), QStringList{"/home/me/own.png"});
    EXPECT_FALSE(user.contains("left/behind"));
    // A new scope starts from an empty store again.
    SelftestSettingsScope scope;
    // The "left/behind" value from the first scope is gone, so a new scope does not inherit from
    // an earlier run.
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
    // And everything stayed inside the test's folder.
    EXPECT_TRUE(QDir(settingsHome().path()).exists("Halvorn Imaging"));
}

// The plate-solution check writes its text and a line end to a new report; an
// existing path keeps its content and the text goes to standard output exactly
// as the engine wrote it.
TEST(WcsBuildMode, ReportGetsALineEndConsoleGetsTheTextAsIs) {
    QTemporaryDir dir;
    const std::string text = lve::wcsBuildSpike();
    // The zero statuses below assume that the engine's own check passed, so the test stops here if
    // it did not.
    ASSERT_NE(text.find("PASS"), std::string::npos);

    const QString fresh = dir.filePath("wcsbuild.txt");
    testing::internal::CaptureStdout();
    EXPECT_EQ(runWcsBuildMode({fresh}), 0);
    // With a usable report path the text goes to the file alone, and the console stays silent.
    EXPECT_TRUE(testing::internal::GetCapturedStdout().empty());
    EXPECT_EQ(readAll(fresh), QByteArray::fromStdString(text + "\n"));

    const QString existing = dir.filePath("input.txt");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("input data\n");
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // An existing path is not a failure of the check itself: the status stays 0 and only the place
    // of the output changes.
    EXPECT_EQ(runWcsBuildMode({existing}), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, text);
    // The refusal goes to standard error under the mode's name, which keeps standard output equal
    // to the engine's text.
    EXPECT_NE(err.find("wcsbuild: "), std::string::npos);
    EXPECT_EQ(readAll(existing), QByteArray("input data\n"));
}

} // namespace
