// UpdateDownloader against a fake repository on 127.0.0.1 and a local one:
// skipping current files, both plan forms, cancel, restart, digests, sizes,
// addresses and failing writes.
#include "TempSettings.h"
#include "fake_http_server.h"
#include "selftest/UpdateModes.h"
#include "temp_dir.h"
#include "updates/UpdateDownloader.h"
#include "net/NetRules.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

// Drives UpdateDownloader through whole runs and compares the files it leaves and the text of its
// finished signal with what is expected. The tests build an lvupd::UpdateInfo by hand from
// entry(), let run() spin a local event loop until the finished signal or a time limit, then look
// at the Result and the staging folder. The fixture supplies a temporary install folder and a
// staging root, under which each version gets a folder of its own. The last test goes through
// runDownloadMode instead and checks its return codes and report.
QString sha(const QByteArray& b) {
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}

// A file that cannot be opened reads as empty, so this cannot tell a missing file from an empty
// one. Tests that need a file to be absent ask QFileInfo::exists.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed open marks the test as failed but leaves only this helper, because ASSERT_TRUE returns
// from the function it stands in; the calling test runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The digest comes from content, which need not be what the server sends: a differing body makes a
// mismatch. A negative size means the real length, while 0 or more is announced as given, so 3 for
// a ten-byte body announces too little.
lvupd::FileEntry entry(const char* path, const QByteArray& content, const char* url, qint64 size = -1,
                       const char* action = "replace") {
    return {QLatin1String(path), QLatin1String(action), sha(content), size < 0 ? content.size() : size,
            QLatin1String(url)};
}

// What one run() saw. If the time limit ended the wait, finished is still false, ok is false and
// text is empty, so a hang fails the expectations on text.
struct Result {
    bool finished = false;
    bool ok = false;
    QString text;
    bool finishedInsideStart = false;
    QList<QPair<qint64, qint64>> progress;
};

class UpdateDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        lvtest::ensureApp();
        lvnet::setTransferTimeoutMs(20000);
        install = QString::fromStdString(tmp.file("install"));
        root = QString::fromStdString(tmp.file("staging"));
        // Only the install folder is made here. The staging root stays absent, so a plan found
        // there shows that the downloader creates the folders itself.
        QDir().mkpath(install);
    }

    // Runs one download to its end. The signals are connected before start(), since finished may
    // be emitted while start() is still on the stack, as it is when no file has to be fetched.
    Result run(const lvupd::UpdateInfo& info, const QString& base,
               const std::function<void(UpdateDownloader&)>& duringDownload = {}) {
        UpdateDownloader d;
        Result r;
        QEventLoop loop;
        // The loop is the context object of both connections and is declared after d, so it is
        // destroyed first. That cuts the lambdas off before d goes, and they cannot touch locals
        // that no longer exist.
        QObject::connect(&d, &UpdateDownloader::finished, &loop, [&](bool ok, const QString& t) {
            r.finished = true;
            r.ok = ok;
            r.text = t;
            loop.quit();
        });
        QObject::connect(&d, &UpdateDownloader::progress, &loop, [&](qint64 a, qint64 b) {
            r.progress.append({a, b});
            // The hook runs for each progress signal with bytes already received, so it may run
            // more than once. A first signal of (0, total) does not trigger it, which puts a
            // cancel in the middle of a file.
            if (duringDownload && a > 0) duringDownload(d);
        });
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        d.start(info, base, install, root);
        r.finishedInsideStart = r.finished;
        // A quit() before exec() has no effect on the loop. Without this test, a run that finished
        // inside start() would sit here until the 30-second timer fired.
        if (!r.finished) loop.exec();
        return r;
    }

    QString staging(const char* version = "2.0") const {
        return root + QLatin1Char('/') + QLatin1String(version);
    }

    lvtest::TempDir tmp;
    lvtest::TempSettings settings;
    QString install, root;
};

// The installed file already has the announced digest, so nothing is fetched and the base address
// does not matter. The run still succeeds and writes a plan with its three header lines and no
// actions.
TEST_F(UpdateDownloaderTest, AllCurrentGivesHeaderOnlyPlanInsideStart) {
    writeFile(install + "/a.bin", "AAA");
    lvupd::UpdateInfo info;
    info.version = "2.0";
    info.files = {entry("a.bin", "AAA", "files/a.bin")};
    info.files[0].sha256 = info.files[0].sha256.toUpper(); // compared ignoring case
    const Result r = run(info, "http://127.0.0.1:9");
    EXPECT_TRUE(r.ok) << r.text.toStdString();
    EXPECT_TRUE(r.finishedInsideStart);
    EXPECT_EQ(readAll(staging() + "/apply-plan.txt"),
              "version\t2.0\ninstall\t" + QDir(install).absolutePath().toUtf8() + "\nstaging\t" +
                  QDir(staging()).absolutePath().toUtf8() + "\n");
}

TEST_F(UpdateDownloaderTest, StagesAndWritesBothPlansByteForByte) {
    fakehttp::Server server;
    server.route("/files/a.bin", fakehttp::reply(200, "NEW A"));
    server.route("/abs/b.bin", fakehttp::reply(200, "NEW B"));
    server.route("/files/c.bin", fakehttp::reply(200, "NEW C"));
    writeFile(install + "/gone.txt", "x");
    lvupd::UpdateInfo info;
    info.version = "2.0";
    info.manifestBytes = "{\"signed\":1}";
    info.signatureBytes = "c2ln\n";
    // An announced size of 0 is not enforced: the five-byte bodies are accepted on their digest
    // alone. The second entry has an absolute address with its scheme in capitals, which must be
    // recognised like the lower-case form.
    info.files = {
        entry("a.bin", "NEW A", "files/a.bin", 0),
        entry("sub/b.bin", "NEW B", (server.base().replace("http", "HTTP") + "/abs/b.bin").constData(), 0),
        entry("gone.txt", "", "", 0, "delete"), entry("c.bin", "NEW C", "files/c.bin", 0, "Delete")};
    const Result r = run(info, server.base());
    ASSERT_TRUE(r.ok) << r.text.toStdString();
    // On success the finished signal carries the absolute path of the JSON plan; on failure the
    // same argument holds the message for the user.
    EXPECT_EQ(r.text, QDir(staging()).absolutePath() + "/apply-plan.json");
    EXPECT_EQ(readAll(staging() + "/sub/b.bin"), "NEW B");
    EXPECT_EQ(readAll(staging() + "/c.bin"), "NEW C"); // "Delete" is not "delete"
    EXPECT_EQ(readAll(staging() + "/manifest.json"), info.manifestBytes);
    EXPECT_EQ(readAll(staging() + "/manifest.json.sig"), info.signatureBytes);
    for (const auto& p : r.progress) EXPECT_EQ(p.second, 0); // sizes 0: (done, 0)

    const QByteArray inst = QDir(install).absolutePath().toUtf8(),
                     stg = QDir(staging()).absolutePath().toUtf8();
    const QByteArray a = sha("NEW A").toUtf8(), b = sha("NEW B").toUtf8(), c = sha("NEW C").toUtf8();
    // Replacements come first in manifest order and deletions last, although gone.txt is third in
    // the list. A replace line holds the path, the staged name and the digest, separated by tabs;
    // a delete line holds just the path.
    EXPECT_EQ(readAll(staging() + "/apply-plan.txt"),
              "version\t2.0\ninstall\t" + inst + "\nstaging\t" + stg + "\nreplace\ta.bin\ta.bin\t" + a +
                  "\nreplace\tsub/b.bin\tsub/b.bin\t" + b + "\nreplace\tc.bin\tc.bin\t" + c +
                  "\ndelete\tgone.txt\n");
    // The same actions in the same order as in the text plan. The keys are sorted by name and the
    // indent is four spaces, as QJsonDocument writes them, and a delete has neither digest nor
    // staged name.
    const QByteArray json =
        "{\n    \"actions\": [\n"
        "        {\n            \"action\": \"replace\",\n            \"path\": \"a.bin\",\n"
        "            \"sha256\": \"" +
        a +
        "\",\n            \"staged\": \"a.bin\"\n        },\n"
        "        {\n            \"action\": \"replace\",\n            \"path\": \"sub/b.bin\",\n"
        "            \"sha256\": \"" +
        b +
        "\",\n            \"staged\": \"sub/b.bin\"\n        },\n"
        "        {\n            \"action\": \"replace\",\n            \"path\": \"c.bin\",\n"
        "            \"sha256\": \"" +
        c +
        "\",\n            \"staged\": \"c.bin\"\n        },\n"
        "        {\n            \"action\": \"delete\",\n            \"path\": \"gone.txt\"\n        }\n"
        "    ],\n    \"installDir\": \"" +
        inst + "\",\n    \"stagingDir\": \"" + stg + "\",\n    \"version\": \"2.0\"\n}\n";
    EXPECT_EQ(readAll(r.text), json);
}

TEST_F(UpdateDownloaderTest, Failures) {
    fakehttp::Server server;
    server.route("/a.bin", fakehttp::reply(200, "WRONG CONTENT"));
    server.route("/big.bin", fakehttp::reply(200, "0123456789"));
    fakehttp::Route missing = fakehttp::reply(404, "no");
    server.route("/missing.bin", missing);
    struct Case {
        const char* name;
        lvupd::FileEntry file;
        const char* message;
    };
    // An entry without a digest could not be verified after the download, so the run must refuse
    // it instead of staging the file unchecked.
    lvupd::FileEntry noDigest = entry("x.bin", "X", "a.bin");
    noDigest.sha256.clear();
    lvupd::FileEntry unsafe = entry("../x.bin", "X", "a.bin");
    // The two texts of the first case are both 13 bytes long, so the size agrees and the digest
    // alone decides. In the second the digest is right, but 10 bytes arrive where 3 were
    // announced.
    const Case kCases[] = {
        {"digest mismatch", entry("a.bin", "RIGHT CONTENT", "a.bin"),
         "Verification failed for a.bin (the file did not match its checksum)."},
        {"larger than announced", entry("big.bin", "0123456789", "big.bin", 3),
         "Download failed: big.bin is larger than announced."},
        {"no digest", noDigest, "The update information could not be read."},
        {"unsafe path", unsafe, "The update information could not be read."},
        {"local file from a web repository", entry("p.bin", "X", "file:///etc/passwd"),
         "Download failed: the address of p.bin is not allowed."},
        {"http elsewhere", entry("p.bin", "X", "http://example.com/p.bin"),
         "Download failed: the address of p.bin is not allowed."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvupd::UpdateInfo info;
        info.version = "2.0";
        info.files = {c.file};
        const Result r = run(info, server.base());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, QLatin1String(c.message));
        // The plan is what the updater works from, so a failed run must not leave one behind.
        EXPECT_FALSE(QFileInfo::exists(staging() + "/apply-plan.txt"));
    }
    lvupd::UpdateInfo info;
    info.version = "2.0";
    info.files = {entry("m.bin", "X", "missing.bin")};
    const Result r = run(info, server.base());
    EXPECT_TRUE(r.text.startsWith("Download failed: ")) << r.text.toStdString();

    // The version names the folder under the staging root. From there "../../escape" would climb
    // two levels, past the test's temporary folder, and start() empties the folder it is given.
    info.version = "../../escape";
    EXPECT_EQ(run(info, server.base()).text, QStringLiteral("The update information could not be read."));
}

// A file may be redirected to a host the signed manifest names (the
// repository's included), to no other.
TEST_F(UpdateDownloaderTest, FileRedirectsOnlyToNamedHosts) {
    fakehttp::Server mirror;
    mirror.route("/a.bin", fakehttp::reply(200, "A"));
    const QByteArray port = QByteArray::number(mirror.port());
    struct Case {
        const char* name;
        QByteArray location;
        bool ok;
    };
    const Case kCases[] = {
        {"the repository's host, another port", "http://127.0.0.1:" + port + "/a.bin", true},
        {"a host the manifest does not name", "http://localhost:" + port + "/a.bin", false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fakehttp::Server server;
        fakehttp::Route redirect = fakehttp::reply(302, {});
        redirect.headers = {{"Location", c.location}};
        server.route("/a.bin", redirect);
        lvupd::UpdateInfo info;
        info.version = "2.0";
        info.files = {entry("a.bin", "A", "a.bin")};
        const Result r = run(info, server.base());
        EXPECT_EQ(r.ok, c.ok) << r.text.toStdString();
        if (!c.ok) {
            EXPECT_TRUE(r.text.startsWith("Download failed: The server redirected")) << r.text.toStdString();
        }
    }
}

TEST_F(UpdateDownloaderTest, CancelMidFileAndRestart) {
    fakehttp::Server server;
    fakehttp::Route stalled = fakehttp::reply(200, QByteArray(4000, 'z'));
    // Only 1000 of the 4000 bytes are sent, so progress is reported while the file is still
    // incomplete and the cancel has something to interrupt.
    stalled.sendBytes = 1000;
    server.route("/a.bin", stalled);
    lvupd::UpdateInfo info;
    info.version = "2.0";
    info.files = {entry("a.bin", QByteArray(4000, 'z'), "a.bin")};
    writeFile(staging() + "/leftover.txt", "old");
    // cancel() is called from inside the downloader's own progress signal, so it has to work while
    // the downloader is still on the call stack.
    const Result r = run(info, server.base(), [](UpdateDownloader& d) { d.cancel(); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, QStringLiteral("Cancelled."));
    EXPECT_FALSE(QFileInfo::exists(staging() + "/apply-plan.txt"));
    EXPECT_FALSE(QFileInfo::exists(staging() + "/apply-plan.json"));
    EXPECT_FALSE(QFileInfo::exists(staging() + "/leftover.txt")); // start emptied the folder
}

TEST_F(UpdateDownloaderTest, FailingWriteIsNotVerified) {
    fakehttp::Server server;
    // Longer than the 65536-byte limit set below, while size and digest are both right. The write
    // error is therefore the one thing that can fail this run.
    const QByteArray body(200000, 'w');
    server.route("/a.bin", fakehttp::reply(200, body));
    lvupd::UpdateInfo info;
    info.version = "2.0";
    info.files = {entry("a.bin", body, "a.bin")};
    // A file-size limit makes writes past 64 KiB fail as on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered; with the hard limit unchanged, an ordinary process may raise
    // it again. The limit covers the whole process, so it is put back straight after the run.
    // SIGXFSZ is ignored because its default action would kill the test before write() could
    // return an error.
    small.rlim_cur = 65536;
    setrlimit(RLIMIT_FSIZE, &small);
    const Result r = run(info, server.base());
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, QStringLiteral("Could not write to the staging folder."));
}

TEST_F(UpdateDownloaderTest, DownloadModeRerunsAndRefusesForeignFolders) {
    const QString work = QString::fromStdString(tmp.file("w"));
    EXPECT_EQ(runDownloadMode({work, QString::fromStdString(tmp.file("r1.txt"))}), 0);
    EXPECT_EQ(readAll(QString::fromStdString(tmp.file("r1.txt"))),
              "ok=1 stagedNew=1 skippedCurrent=1 planReplace=1 planDelete=1\nALL PASS\n");
    // The work folder now holds the first run's files. A folder this mode filled itself is
    // accepted again, but an existing report is not overwritten and gives 2.
    EXPECT_EQ(runDownloadMode({work, QString::fromStdString(tmp.file("r2.txt"))}), 0);
    EXPECT_EQ(runDownloadMode({work, QString::fromStdString(tmp.file("r2.txt"))}), 2); // report exists

    // A folder with content that did not come from this mode is refused before anything in it
    // changes: the file keeps its text and no "repo" folder appears.
    const QString foreign = QString::fromStdString(tmp.file("mine"));
    writeFile(foreign + "/precious.txt", "keep");
    EXPECT_EQ(runDownloadMode({foreign, QString::fromStdString(tmp.file("r3.txt"))}), 2);
    EXPECT_EQ(readAll(foreign + "/precious.txt"), "keep");
    EXPECT_FALSE(QFileInfo::exists(foreign + "/repo"));
}

} // namespace
