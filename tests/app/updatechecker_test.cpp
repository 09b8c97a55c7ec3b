// UpdateChecker against fake repositories on 127.0.0.1: signature, version
// order, manifest rules, platform binding, busy state, time-out, redirects.
#include "TempSettings.h"
#include "fake_http_server.h"
#include "test_signing.h"
#include "updates/UpdateChecker.h"
#include "net/NetRules.h"

#include <QFile>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Built from platformArch(), so the fake server answers at the path the checker asks for on
// whatever processor the tests run. The signature lies beside it, at kPath + ".sig".
const QByteArray kPath = "/stable/linux-" + UpdateChecker::platformArch().toLatin1() + "/manifest.json";
const QString kDigest(64, QLatin1Char('a'));

// The arguments are pasted in unescaped, so files must itself be JSON text. That also lets a case
// put a malformed entry into the manifest.
QByteArray manifestJson(const QByteArray& version, const QByteArray& files = "[]",
                        const QByteArray& arch = UpdateChecker::platformArch().toLatin1()) {
    return "{\"product\":\"LumivistaStudio\",\"os\":\"linux\",\"arch\":\"" + arch +
           "\",\"channel\":\"stable\",\"version\":\"" + version +
           "\",\"whatsNew\":\"notes\",\"files\":" + files + "}";
}

// With signedBytes given, the signature is made over those bytes instead of the manifest, so it
// does not match what is served. The newline after the base64 text has to be tolerated by the
// checker for a check to end in "available".
void serve(fakehttp::Server& server, const QByteArray& manifest, const QByteArray& signedBytes = {}) {
    server.route(kPath, fakehttp::reply(200, manifest));
    const std::string toSign = (signedBytes.isEmpty() ? manifest : signedBytes).toStdString();
    server.route(kPath + ".sig",
                 fakehttp::reply(200, QByteArray::fromStdString(testsig::signBase64(toSign)) + "\n"));
}

// What a check reported, flattened for comparing. If no signal came, kind stays empty and the test
// fails as a plain mismatch.
struct Outcome {
    QString kind; // "available", "upToDate", "failed", "" (nothing yet)
    QString error;
    lvupd::UpdateInfo info;
    bool user = false;
};

class UpdateCheckerTest : public ::testing::Test {
protected:
    // Signatures here are made with the test key, so the tests are skipped when a release key is
    // configured. The version and the transfer time-out outlive a test; setting them here each
    // time undoes the short time-outs some tests choose.
    void SetUp() override {
        lvtest::ensureApp();
        if (!testsig::haveTestKey()) GTEST_SKIP() << "a release key is configured";
        QCoreApplication::setApplicationVersion(QStringLiteral("1.1.9"));
        lvnet::setTransferTimeoutMs(20000);
    }
    void TearDown() override {
        qunsetenv("LVS_UPDATE_BASEURL");
        QCoreApplication::setApplicationVersion(QStringLiteral("1.1.1"));
    }

    // Runs one check to its end and returns what it reported. The address goes into the
    // environment before the checker is built. Each of the three signals fills out and ends the
    // local event loop.
    Outcome runCheck(const QByteArray& base, bool user = true) {
        qputenv("LVS_UPDATE_BASEURL", base);
        UpdateChecker checker;
        Outcome out;
        QEventLoop loop;
        QObject::connect(&checker, &UpdateChecker::updateAvailable, &loop,
                         [&](const lvupd::UpdateInfo& i, bool u) {
                             out = {QStringLiteral("available"), {}, i, u};
                             loop.quit();
                         });
        QObject::connect(&checker, &UpdateChecker::upToDate, &loop, [&](bool u) {
            out = {QStringLiteral("upToDate"), {}, {}, u};
            loop.quit();
        });
        QObject::connect(&checker, &UpdateChecker::checkFailed, &loop, [&](const QString& e, bool u) {
            out = {QStringLiteral("failed"), e, {}, u};
            loop.quit();
        });
        // Longer than the 20 s transfer time-out from SetUp, so an ordinary time-out is reported
        // by the checker first; this ends the wait when no signal comes.
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        checker.check(user);
        // A check may report before check() returns. quit() has no effect on a loop that is not
        // running, so starting it then would wait out the whole 30 s.
        if (out.kind.isEmpty()) loop.exec();
        EXPECT_FALSE(checker.isBusy());
        return out;
    }

    lvtest::TempSettings settings;
};

// Versions compare by number, part by part: 1.1.10 is above 1.1.9 although it sorts below as text,
// and the missing third part of 1.2 counts as 0. "v2.0" is not read as 2.0: with 1.1.1 running it
// brings no offer.
TEST_F(UpdateCheckerTest, VersionOrder) {
    struct Case {
        const char* name;
        const char* running;
        const char* offered;
        const char* outcome;
    };
    const Case kCases[] = {
        {"equal", "1.1.9", "1.1.9", "upToDate"},      {"1.1.10 over 1.1.9", "1.1.9", "1.1.10", "available"},
        {"1.2 vs 1.2.0", "1.2.0", "1.2", "upToDate"}, {"older", "1.1.9", "1.0.5", "upToDate"},
        {"v2.0", "1.1.1", "v2.0", "upToDate"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QCoreApplication::setApplicationVersion(QLatin1String(c.running));
        fakehttp::Server server;
        serve(server, manifestJson(c.offered));
        const Outcome o = runCheck(server.base());
        EXPECT_EQ(o.kind, QLatin1String(c.outcome)) << o.error.toStdString();
        EXPECT_TRUE(o.user);
    }
}

TEST_F(UpdateCheckerTest, RequestCarriesTheQuery) {
    fakehttp::Server server;
    serve(server, manifestJson("2.0"));
    const Outcome o = runCheck(server.base(), false);
    EXPECT_EQ(o.kind, QStringLiteral("available"));
    EXPECT_FALSE(o.user);
    // One check makes two requests, the manifest first and then its signature.
    ASSERT_EQ(server.requests().size(), 2);
    const QByteArray target = server.requests()[0].target;
    EXPECT_TRUE(target.contains("product=LumivistaStudio&ver=1.1.9&os=linux&arch=")) << target.toStdString();
    EXPECT_EQ(server.requests()[0].headers.value("user-agent"),
              "LumivistaStudio/1.1.9 (linux; " + UpdateChecker::platformArch().toLatin1() + ")");
    // The info carries the manifest byte for byte as served. The signature was made over those
    // bytes, so a re-encoded copy might no longer match it.
    EXPECT_EQ(o.info.manifestBytes, manifestJson("2.0"));
    EXPECT_FALSE(o.info.signatureBytes.isEmpty());
}

TEST_F(UpdateCheckerTest, ManifestRules) {
    // A well-formed digest, so the path cases fail through their paths alone.
    const QByteArray digest = kDigest.toUpper().toLatin1();
    struct Case {
        const char* name;
        QByteArray manifest;
        QByteArray signedBytes; // empty: the manifest itself
        const char* outcome;
        const char* error;
    };
    const QByteArray good = manifestJson("2.0");
    // Apart from the first case each manifest is signed correctly, so the failure comes from its
    // content. The blank added in the first leaves the JSON valid and its meaning the same, so
    // only the signature can reject it. One bad path refuses the whole manifest. An entry without
    // an action counts as a replacement, and there a missing digest is an error.
    const Case kCases[] = {
        {"changed byte", good + " ", good, "failed",
         "The update information failed signature verification and was rejected."},
        {"not json", "{", {}, "failed", "The update information could not be read."},
        {"no version", manifestJson(""), {}, "failed", "The update information was incomplete."},
        {"unsafe path",
         manifestJson("2.0", "[{\"path\":\"../x\",\"sha256\":\"" + digest + "\"}]"),
         {},
         "failed",
         "The update information could not be read."},
        {"absolute path",
         manifestJson("2.0", "[{\"path\":\"/etc/x\",\"sha256\":\"" + digest + "\"}]"),
         {},
         "failed",
         "The update information could not be read."},
        {"path twice",
         manifestJson("2.0",
                      "[{\"path\":\"a\",\"action\":\"delete\"},{\"path\":\"a\",\"action\":\"delete\"}]"),
         {},
         "failed",
         "The update information could not be read."},
        {"no digest",
         manifestJson("2.0", "[{\"path\":\"a\"}]"),
         {},
         "failed",
         "The update information could not be read."},
        {"other platform",
         manifestJson("2.0", "[]", "riscv64"),
         {},
         "failed",
         "The update information is for another product or platform."},
        {"version names no folder",
         manifestJson("2.0/../../x"),
         {},
         "failed",
         "The update information could not be read."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fakehttp::Server server;
        serve(server, c.manifest, c.signedBytes);
        const Outcome o = runCheck(server.base());
        EXPECT_EQ(o.kind, QLatin1String(c.outcome));
        EXPECT_EQ(o.error, QLatin1String(c.error));
    }
}

// Of three entries one survives: the empty path and the bare string are skipped without failing
// the manifest, unlike the bad paths in ManifestRules. In the kept one a missing action becomes
// "replace", the size -5 is passed on as it stands, and the digest is turned to lower case.
TEST_F(UpdateCheckerTest, FileEntriesAreReadAsTheManifestSays) {
    fakehttp::Server server;
    serve(server, manifestJson("2.0", "[{\"path\":\"\"},\"bare\",{\"path\":\"a\",\"size\":-5,\"sha256\":\"" +
                                          kDigest.toUpper().toLatin1() + "\"}]"));
    const Outcome o = runCheck(server.base());
    ASSERT_EQ(o.kind, QStringLiteral("available"));
    ASSERT_EQ(o.info.files.size(), 1);
    EXPECT_EQ(o.info.files[0].path, QStringLiteral("a"));
    EXPECT_EQ(o.info.files[0].action, QStringLiteral("replace"));
    EXPECT_EQ(o.info.files[0].size, -5);
    EXPECT_EQ(o.info.files[0].sha256, kDigest);
    EXPECT_EQ(o.info.whatsNew, QStringLiteral("notes"));
}

// One byte either side of 64. The base64 itself is valid, so it is the decoded bytes that must
// lead to the same message as a wrong signature.
TEST_F(UpdateCheckerTest, SignatureOfWrongLength) {
    for (int n : {63, 65}) {
        SCOPED_TRACE(n);
        fakehttp::Server server;
        server.route(kPath, fakehttp::reply(200, manifestJson("2.0")));
        server.route(kPath + ".sig", fakehttp::reply(200, QByteArray(n, 'x').toBase64()));
        EXPECT_EQ(runCheck(server.base()).error,
                  QStringLiteral("The update information failed signature verification and was rejected."));
    }
}

// The second call must neither start requests nor change the flag: the one signal carries false
// from the first call, and the server counts two requests, those of a single check.
TEST_F(UpdateCheckerTest, SecondCheckWhileBusyIsIgnored) {
    fakehttp::Server server;
    serve(server, manifestJson("2.0"));
    qputenv("LVS_UPDATE_BASEURL", server.base());
    UpdateChecker checker;
    QSignalSpy available(&checker, &UpdateChecker::updateAvailable);
    QSignalSpy failed(&checker, &UpdateChecker::checkFailed);
    checker.check(false);
    EXPECT_TRUE(checker.isBusy());
    checker.check(true);
    ASSERT_TRUE(available.wait(20000));
    // Delivers what is still queued, so a second signal right behind the first would be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(available.size(), 1);
    EXPECT_EQ(failed.size(), 0);
    EXPECT_FALSE(available.at(0).at(1).toBool()); // the first check's flag
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(UpdateCheckerTest, StalledReplyTimesOut) {
    // The server sends 5 bytes and falls silent, so the transfer time-out ends the check. The
    // deadline gives a different message, see TricklingManifestMeetsTheDeadline.
    lvnet::setTransferTimeoutMs(500);
    fakehttp::Server server;
    fakehttp::Route stalled = fakehttp::reply(200, manifestJson("2.0"));
    stalled.sendBytes = 5;
    server.route(kPath, stalled);
    const Outcome o = runCheck(server.base());
    EXPECT_EQ(o.kind, QStringLiteral("failed"));
    EXPECT_EQ(o.error, QStringLiteral("The server did not answer in time."));
}

TEST_F(UpdateCheckerTest, AddressesAndRedirects) {
    // Not https and not loopback: refused before any request.
    EXPECT_EQ(runCheck("http://example.com").kind, QStringLiteral("failed"));
    EXPECT_EQ(runCheck("ftp://127.0.0.1").kind, QStringLiteral("failed"));

    struct Case {
        const char* name;
        const char* from;
        const char* to;
        bool allowed;
    };
    // https may move to another https host but not down to http, even on loopback. http may move
    // between loopback addresses, where host name and port may differ. The update check narrows
    // this general rule, as RedirectsStayWithTheUpdateAddress shows.
    const Case kCases[] = {
        {"https to https", "https://a.example/x", "https://b.example/y", true},
        {"https to http", "https://a.example/x", "http://127.0.0.1/y", false},
        {"http loopback to another host", "http://127.0.0.1/x", "http://b.example/y", false},
        {"http loopback to loopback", "http://127.0.0.1/x", "http://localhost:8/y", true},
        {"to a file", "https://a.example/x", "file:///etc/passwd", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lvnet::redirectAllowed(QUrl(QLatin1String(c.from)), QUrl(QLatin1String(c.to))), c.allowed);
    }
}

TEST_F(UpdateCheckerTest, HttpsRedirectToHttpIsRefused) {
    QFile cert(QStringLiteral(LV_TEST_TLS_DIR "/cert.pem")), key(QStringLiteral(LV_TEST_TLS_DIR "/key.pem"));
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly) || !QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS here";
    const QByteArray certPem = cert.readAll();
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    // Lets the client accept the test server's certificate. It goes into the process-wide default
    // configuration, and must be there before the first check connects.
    conf.addCaCertificate(QSslCertificate(certPem));
    QSslConfiguration::setDefaultConfiguration(conf);

    // This server offers a complete, signed update, so a redirect that was followed would end in
    // "available" and leave a request here.
    fakehttp::Server plain;
    serve(plain, manifestJson("2.0"));
    fakehttp::Server tls(certPem, key.readAll());
    serve(tls, manifestJson("2.0"));
    EXPECT_EQ(runCheck(tls.base("https")).kind, QStringLiteral("available")); // TLS works as such

    fakehttp::Route redirect = fakehttp::reply(302, {});
    redirect.headers = {{"Location", plain.base() + kPath}};
    // Takes the place of the manifest route that serve() set; the signature route stays.
    tls.route(kPath, redirect);
    const Outcome o = runCheck(tls.base("https"));
    EXPECT_EQ(o.kind, QStringLiteral("failed"));
    EXPECT_TRUE(o.error.startsWith(QStringLiteral("The server redirected"))) << o.error.toStdString();
    EXPECT_TRUE(plain.requests().isEmpty());
}

// The manifest and its signature come from the update address itself: a
// redirect to another host or port is refused before it is asked.
TEST_F(UpdateCheckerTest, RedirectsStayWithTheUpdateAddress) {
    fakehttp::Server other;
    serve(other, manifestJson("2.0"));
    const QByteArray otherPort = QByteArray::number(other.port());
    struct Case {
        const char* name;
        QByteArray redirected; // path redirected on the update server
        QByteArray location;
        const char* outcome;
        const char* errorStart;
    };
    // The first three leave the update address by host or port. For the signature the same refusal
    // arrives behind a prefix that names the step. The relative Location stays on the server and
    // is followed.
    const Case kCases[] = {
        {"manifest to another host", kPath, "http://localhost:" + otherPort + kPath, "failed",
         "The server redirected"},
        {"manifest to another port", kPath, "http://127.0.0.1:" + otherPort + kPath, "failed",
         "The server redirected"},
        {"signature to another port", kPath + ".sig", "http://127.0.0.1:" + otherPort + kPath + ".sig",
         "failed", "Could not fetch the update signature: The server redirected"},
        {"manifest moved on the same server", kPath, "/moved/manifest.json", "available", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fakehttp::Server server;
        serve(server, manifestJson("2.0"));
        // No signature is routed beside the moved manifest, so "available" also shows that the
        // signature is still fetched from its first path.
        server.route("/moved/manifest.json", fakehttp::reply(200, manifestJson("2.0")));
        fakehttp::Route redirect = fakehttp::reply(302, {});
        redirect.headers = {{"Location", c.location}};
        server.route(c.redirected, redirect);
        const Outcome o = runCheck(server.base());
        EXPECT_EQ(o.kind, QLatin1String(c.outcome)) << o.error.toStdString();
        if (*c.errorStart) {
            EXPECT_TRUE(o.error.startsWith(QLatin1String(c.errorStart))) << o.error.toStdString();
        }
        EXPECT_TRUE(other.requests().isEmpty());
    }
}

// A server that trickles its answer (each byte well inside the silence
// time-out) is cut off when the check's own time is up.
TEST_F(UpdateCheckerTest, TricklingManifestMeetsTheDeadline) {
    // At 200 ms a byte the 2000 ms silence limit is not reached, and the manifest, over 100 bytes
    // long, would need more than 20 s. The 1500 ms deadline ends the check after about seven
    // bytes.
    lvnet::setTransferTimeoutMs(2000);
    UpdateChecker::setDeadlineMs(1500);
    fakehttp::Server server;
    serve(server, manifestJson("2.0"));
    fakehttp::Route trickle = fakehttp::reply(200, manifestJson("2.0"));
    trickle.trickleMs = 200;
    server.route(kPath, trickle);
    const Outcome o = runCheck(server.base());
    // The deadline is static and SetUp does not reset it, so it is put back here for the tests
    // that follow.
    UpdateChecker::setDeadlineMs(60000);
    EXPECT_EQ(o.kind, QStringLiteral("failed"));
    EXPECT_EQ(o.error, QStringLiteral("The update server did not answer in time."));
}

// Needs no signing key, so it stands outside the fixture and runs even where those tests are
// skipped.
TEST(UpdateCheckerStatics, PlatformAndBase) {
    lvtest::ensureApp();
    struct Case {
        const char* reported;
        const char* arch;
    };
    // Names are matched without regard to case, and riscv64, which has no short form, comes
    // through unchanged.
    const Case kCases[] = {{"AMD64", "x64"}, {"x86_64", "x64"}, {"riscv64", "riscv64"}, {"AArch64", "arm64"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.reported);
        EXPECT_EQ(UpdateChecker::platformArchFor(QLatin1String(c.reported)), QLatin1String(c.arch));
    }
    qputenv("LVS_UPDATE_BASEURL", "");
    EXPECT_TRUE(UpdateChecker::baseUrl().startsWith(QStringLiteral("https://")));
    qunsetenv("LVS_UPDATE_BASEURL");
    // The reason after the dash is kept and the address dropped; with no reason to show, a general
    // sentence takes its place.
    EXPECT_EQ(UpdateChecker::cleanNetError(
                  QStringLiteral("Error transferring http://x/y - server replied: Not Found")),
              QStringLiteral("server replied: Not Found"));
    EXPECT_EQ(UpdateChecker::cleanNetError(QStringLiteral("Error transferring")),
              QStringLiteral("the server could not be reached"));
    // 1 means the first version is newer: 10 is above 9 as a number, though not as text. The
    // suffix -beta does not count, which gives 0 below.
    EXPECT_EQ(UpdateChecker::compareVersions(QStringLiteral("1.10"), QStringLiteral("1.9")), 1);
    EXPECT_EQ(UpdateChecker::compareVersions(QStringLiteral("2.0-beta"), QStringLiteral("2.0")), 0);
}

} // namespace
