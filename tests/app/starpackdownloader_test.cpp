// StarPackDownloader against the fake star-pack service on 127.0.0.1: every
// refusal and failure text, resume and restart rules, cancel, a failing
// rename and a failing write.
#include "TempSettings.h"
#include "starpack_service.h"
#include "temp_dir.h"
#include "updates/StarPackDownloader.h"
#include "updates/StarPackOffer.h"
#include "net/NetRules.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

// Drives the downloader through whole attempts against a fake service and compares the reported
// text, the files left in the destination and the requests the service logged. The fixture's run()
// turns the asynchronous signals into one Attempt, by spinning a local event loop until finished
// arrives. The service's behaviour is picked by the endpoint put into LVS_PACK_URL, which must be
// set before a start. Resume tests run the same downloader twice on one folder and clear the log
// in between, so the Range header can be matched with the size of the kept .part file. The last
// test needs no service and checks the rules for an offer directly.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The outcome of one start. On success text is the path of the installed catalog, on failure the
// message for the user; status collects the status lines in the order they came.
struct Attempt {
    bool ok = false;
    QString text;
    QStringList status;
};

class StarPackDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        lvtest::ensureApp();
        lvnet::setTransferTimeoutMs(20000);
        // A skip in SetUp also keeps the test body from running, so no test waits on a service
        // that never started.
        if (!service.running()) GTEST_SKIP() << "python3 could not start the fake service";
    }
    void TearDown() override { qunsetenv("LVS_PACK_URL"); }

    // One start to its end; onProgress may act on the downloader.
    Attempt run(StarPackDownloader& d, const QString& dest,
                const std::function<void(qint64)>& onProgress = {}) {
        Attempt r;
        QEventLoop loop;
        bool done = false;
        auto c1 = QObject::connect(&d, &StarPackDownloader::finished, &loop, [&](bool ok, const QString& t) {
            r.ok = ok;
            r.text = t;
            done = true;
            loop.quit();
        });
        auto c2 = QObject::connect(&d, &StarPackDownloader::statusText, &loop,
                                   [&](const QString& t) { r.status << t; });
        auto c3 = QObject::connect(&d, &StarPackDownloader::progress, &loop, [&](qint64 got, qint64) {
            if (onProgress) onProgress(got);
        });
        // The guard is longer than the 20 second transfer timeout, so a stalled transfer can
        // report its own failure first. If nothing arrives at all, the loop ends here and the
        // check of done fails.
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        d.start(dest);
        // finished may be emitted inside start() itself. quit() has no effect on a loop that is
        // not running yet, so entering it then would sit until the 30 second guard.
        if (!done) loop.exec();
        // The lambdas refer to locals of this call, and the resume tests pass the same downloader
        // to a second run, so the connections end with the attempt.
        QObject::disconnect(c1);
        QObject::disconnect(c2);
        QObject::disconnect(c3);
        EXPECT_TRUE(done);
        return r;
    }
    // Uses a new downloader for the attempt, so only files in dest can carry anything over from an
    // earlier one. The address stays set until TearDown.
    Attempt run(const char* sw, const QString& dest) {
        qputenv("LVS_PACK_URL", service.endpoint(sw));
        StarPackDownloader d;
        return run(d, dest);
    }
    // Gives dest1, dest2 and so on within one test, so files left by one case cannot be found by
    // the next.
    QString freshDest() {
        const QString d = QString::fromStdString(tmp.file("dest" + std::to_string(++serial)));
        QDir().mkpath(d);
        return d;
    }
    // The download requests logged since the last clearLog(), leaving out the POST requests that
    // ask for an offer.
    QStringList gets() const { return service.log().filter(QStringLiteral("GET ")); }

    lvtest::TempSettings settings;
    lvtest::StarPackService service;
    lvtest::TempDir tmp;
    int serial = 0;
};

TEST_F(StarPackDownloaderTest, RepliesAndTheirOutcomes) {
    struct Case {
        const char* name;
        const char* sw;
        const char* text; // nullptr: installed as gaia_lv_test.cat
        bool startsWith = false;
    };
    // The texts are compared whole except for the redirect, where only the beginning is fixed. A
    // name with folders still has to install under the plain file name directly in dest, and the
    // markup in the quota message has to come through unchanged.
    const Case kCases[] = {
        {"plain", "ok", nullptr},
        {"upper-case digest", "upper", nullptr},
        {"name with folders", "folders", nullptr},
        {"wrong digest", "wrongdigest",
         "The downloaded file did not verify and was discarded. Please try again."},
        {"no digest", "nodigest", "The download service returned an incomplete reply."},
        {"not a catalog name", "badname", "The download service returned an incomplete reply."},
        {"error text", "error", "<b>Quota</b> exceeded for today."},
        {"ok false without text", "noerror", "The download service refused the request (HTTP 200)."},
        {"forbidden", "403", "The download service refused the request (HTTP 403)."},
        {"redirect to plain http elsewhere", "redirect",
         "Download failed: The server redirected to an address", true},
        {"file longer than announced", "short", "Download failed: the file is larger than announced."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const QString dest = freshDest();
        const Attempt r = run(c.sw, dest);
        if (!c.text) {
            EXPECT_TRUE(r.ok) << r.text.toStdString();
            EXPECT_EQ(r.text, dest + "/gaia_lv_test.cat");
            EXPECT_EQ(readAll(dest + "/gaia_lv_test.cat"), lvtest::starPackData());
            // Exactly one file in the listing also shows that no .part file stays beside the
            // installed catalog.
            EXPECT_EQ(QDir(dest).entryList(QDir::Files), QStringList{"gaia_lv_test.cat"});
        } else {
            EXPECT_FALSE(r.ok);
            if (c.startsWith) {
                EXPECT_TRUE(r.text.startsWith(QLatin1String(c.text))) << r.text.toStdString();
            } else {
                EXPECT_EQ(r.text, QLatin1String(c.text));
            }
            EXPECT_FALSE(QFileInfo::exists(dest + "/gaia_lv_test.cat"));
        }
    }
    // The log was not cleared between the cases, so the first POST belongs to the first case. Its
    // line has to end with the content type and the exact JSON body.
    const QStringList posts = service.log().filter(QStringLiteral("POST "));
    ASSERT_FALSE(posts.isEmpty());
    EXPECT_TRUE(posts.first().endsWith(QStringLiteral(" application/json {\"asset\":\"cat\"}")))
        << posts.first().toStdString();
}

TEST_F(StarPackDownloaderTest, ServiceUnreachableOrNoFolder) {
    qputenv("LVS_PACK_URL", "http://127.0.0.1:1/pack");
    StarPackDownloader d;
    EXPECT_EQ(run(d, freshDest()).text,
              QStringLiteral("Could not reach the download service. Check your connection."));
    // The service is still unreachable here, yet the folder message is the one reported, so a
    // missing folder has to win over the connection failure.
    EXPECT_EQ(run(d, QString()).text,
              QStringLiteral("Could not find a writable folder to put the catalog in."));
}

TEST_F(StarPackDownloaderTest, PartialFiles) {
    const QByteArray data = lvtest::starPackData();
    struct Case {
        const char* name;
        const char* sw;
        QByteArray partial;
        const char* expectRange; // the Range header of the one GET; nullptr: no GET at all
        bool installs;
    };
    // The partial sizes are set against a pack of 6000 bytes: 7000 is too long to be a part, 6000
    // is taken as whole and only verified, and 1000 continues with bytes=1000-, the offset of the
    // first byte still needed. When the service ignores the Range and sends the file from its
    // start, the old part must be dropped; appending would give a file 1000 bytes too long.
    const Case kCases[] = {
        {"longer than the file restarts", "ok", QByteArray(7000, 'x'), "-", true},
        {"whole file verifies without a request", "ok", data, nullptr, true},
        {"whole but wrong is discarded without a request", "ok", QByteArray(6000, 'x'), nullptr, false},
        {"a part continues", "ok", data.left(1000), "bytes=1000-", true},
        {"ignored Range restarts", "norange", data.left(1000), "bytes=1000-", true},
        {"416 fails and keeps the part", "416", data.left(1000), "bytes=1000-", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const QString dest = freshDest();
        writeFile(dest + "/gaia_lv_test.cat.part", c.partial);
        // Cleared so that gets() counts the requests of this case alone.
        service.clearLog();
        const Attempt r = run(c.sw, dest);
        EXPECT_EQ(r.ok, c.installs) << r.text.toStdString();
        const QStringList g = gets();
        if (c.expectRange) {
            ASSERT_EQ(g.size(), 1);
            EXPECT_TRUE(g.first().endsWith(QLatin1String(c.expectRange))) << g.first().toStdString();
        } else {
            EXPECT_TRUE(g.isEmpty());
        }
        if (c.installs) {
            EXPECT_EQ(readAll(dest + "/gaia_lv_test.cat"), data);
        }
    }
}

TEST_F(StarPackDownloaderTest, DroppedDownloadResumesOnTheNextStart) {
    const QString dest = freshDest();
    qputenv("LVS_PACK_URL", service.endpoint("drop"));
    StarPackDownloader d;
    const Attempt first = run(d, dest);
    EXPECT_FALSE(first.ok);
    EXPECT_TRUE(first.text.startsWith(QStringLiteral("Download failed: "))) << first.text.toStdString();
    // The size left after the drop is where the next request has to begin, so it is read before
    // the second start changes the file.
    const qint64 kept = QFileInfo(dest + "/gaia_lv_test.cat.part").size();
    ASSERT_GT(kept, 0);
    service.clearLog();
    const Attempt second = run(d, dest);
    EXPECT_TRUE(second.ok) << second.text.toStdString();
    EXPECT_TRUE(second.status.contains(QStringLiteral("Resuming download...")));
    ASSERT_EQ(gets().size(), 1);
    EXPECT_TRUE(gets().first().endsWith(QStringLiteral("bytes=%1-").arg(kept)));
    EXPECT_EQ(readAll(dest + "/gaia_lv_test.cat"), lvtest::starPackData());
}

TEST_F(StarPackDownloaderTest, CancelThenStartResumes) {
    const QString dest = freshDest();
    qputenv("LVS_PACK_URL", service.endpoint("slow"));
    StarPackDownloader d;
    // Cancels from inside the progress signal, and only once bytes have arrived, since a cancel at
    // 0 would leave nothing to resume.
    const Attempt cancelled = run(d, dest, [&](qint64 got) {
        if (got > 0) d.cancel();
    });
    EXPECT_EQ(cancelled.text,
              QStringLiteral("Cancelled. The partial download is kept, so trying again will continue "
                             "from where it stopped."));
    const qint64 kept = QFileInfo(dest + "/gaia_lv_test.cat.part").size();
    ASSERT_GT(kept, 0);
    service.clearLog();
    const Attempt resumed = run(d, dest);
    EXPECT_TRUE(resumed.ok) << resumed.text.toStdString();
    EXPECT_TRUE(resumed.status.contains(QStringLiteral("Resuming download...")));
    // value(0) gives an empty string when no GET was logged, so the check fails instead of reading
    // past the end of the list.
    EXPECT_TRUE(gets().value(0).endsWith(QStringLiteral("bytes=%1-").arg(kept)));
}

TEST_F(StarPackDownloaderTest, FailingRenameKeepsTheOldCatalog) {
    const QString dest = freshDest();
    // Something the new file cannot replace: a folder holding the "old catalog".
    QDir().mkpath(dest + "/gaia_lv_test.cat");
    writeFile(dest + "/gaia_lv_test.cat/old.txt", "old");
    const Attempt r = run("ok", dest);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, QStringLiteral("Could not put the catalog in place at %1.")
                          .arg(QDir::toNativeSeparators(dest + "/gaia_lv_test.cat")));
    EXPECT_EQ(readAll(dest + "/gaia_lv_test.cat/old.txt"), "old");
    // The part is complete and verified, only not renamed. As the whole-file case of PartialFiles
    // shows, a later start can install such a part without another request.
    EXPECT_EQ(readAll(dest + "/gaia_lv_test.cat.part"), lvtest::starPackData());
}

TEST_F(StarPackDownloaderTest, ExistingCatalogIsReplaced) {
    const QString dest = freshDest();
    // The old content differs from the pack in length and bytes, so any remainder of it would show
    // in the comparison.
    writeFile(dest + "/gaia_lv_test.cat", "an older catalog");
    EXPECT_TRUE(run("ok", dest).ok);
    EXPECT_EQ(readAll(dest + "/gaia_lv_test.cat"), lvtest::starPackData());
}

TEST_F(StarPackDownloaderTest, FailingWriteKeepsThePart) {
    const QString dest = freshDest();
    // Writing past the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored the write call fails instead, and the downloader gets an error to report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered, so the process may raise it again afterwards. 2000 bytes is
    // less than the pack, so the write fails partway.
    small.rlim_cur = 2000;
    setrlimit(RLIMIT_FSIZE, &small);
    const Attempt r = run("ok", dest);
    // Restored before the checks because the limit holds for the whole process, including any file
    // the test run itself writes.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, QStringLiteral("Could not write to %1.").arg(QDir::toNativeSeparators(dest)));
    EXPECT_TRUE(QFileInfo::exists(dest + "/gaia_lv_test.cat.part"));
    EXPECT_FALSE(QFileInfo::exists(dest + "/gaia_lv_test.cat"));
}

TEST(StarPackOffer, Rules) {
    // A SHA-256 digest is 32 bytes, so 64 hex digits make a well-formed one.
    const QString digest(64, QLatin1Char('a'));
    const QUrl loop(QStringLiteral("http://127.0.0.1:5/pack")),
        web(QStringLiteral("https://packs.example/pack"));
    struct Case {
        const char* name;
        QByteArray reply;
        QUrl endpoint;
        bool ok;
    };
    // Builds a reply with the values pasted in unescaped. The size goes in as a JSON number, and a
    // backslash followed by n in a name reaches the parser as an escape, so the parsed name ends
    // in a real line break.
    const auto offer = [&](const QByteArray& name, const QByteArray& url, const QByteArray& size = "10") {
        return "{\"ok\":true,\"name\":\"" + name + "\",\"sha256\":\"" + digest.toLatin1() +
               "\",\"size\":" + size + ",\"url\":\"" + url + "\"}";
    };
    // A relative address takes the scheme and host of the endpoint: files/p becomes https under
    // the web endpoint, and /p stays on loopback, where plain http is allowed. The line break
    // cases matter because a pattern that ends in a dollar sign can also match just before a final
    // line break. The size of 9000000000 does not fit in 32 bits either.
    const Case kCases[] = {
        {"https relative", offer("gaia_lv_x.cat", "files/p"), web, true},
        {"http on loopback", offer("gaia_lv_x.cat", "/p"), loop, true},
        {"http from a web endpoint", offer("gaia_lv_x.cat", "http://packs.example/p"), web, false},
        {"http elsewhere from loopback", offer("gaia_lv_x.cat", "http://packs.example/p"), loop, false},
        {"file address", offer("gaia_lv_x.cat", "file:///etc/passwd"), web, false},
        {"bad name", offer("gaia_lv_x.sh", "p"), web, false},
        {"name with odd characters", offer("gaia_lv_x y.cat", "p"), web, false},
        {"size 0", offer("gaia_lv_x.cat", "p", "0"), web, false},
        {"size over the cap", offer("gaia_lv_x.cat", "p", "9000000000"), web, false},
        {"not json", "<html>", web, false},
        {"name ending in a line break", offer("gaia_lv_x.cat\\n", "p"), web, false},
        {"digest ending in a line break",
         "{\"ok\":true,\"name\":\"gaia_lv_x.cat\",\"sha256\":\"" + digest.toLatin1() +
             "\\n\",\"size\":10,\"url\":\"p\"}",
         web, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QUrl resolved;
        // A reply that cannot be parsed goes the same way as one that breaks a rule, so the result
        // of parsing the html text has to be refused here too.
        EXPECT_EQ(lvpack::offerAcceptable(lvpack::parseOffer(c.reply), c.endpoint, &resolved), c.ok);
    }
}

} // namespace
