// The whole update path without the window: a signed manifest is checked,
// the files are staged from a fake repository on 127.0.0.1, and the real
// updater (a copy in the install folder) installs them from the plan.
#include "TempSettings.h"
#include "fake_http_server.h"
#include "temp_dir.h"
#include "test_signing.h"
#include "updates/UpdateChecker.h"
#include "updates/UpdateDownloader.h"
#include "updates/UpdateNet.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(UpdateFlow, CheckStageAndApply) {
    lvtest::ensureApp();
    lvtest::TempSettings settings;
    if (!testsig::haveTestKey()) GTEST_SKIP() << "a release key is configured";
    lvnet::setTransferTimeoutMs(20000);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.1.1"));
    lvtest::TempDir tmp;
    const QString install = QString::fromStdString(tmp.file("install"));
    QDir().mkpath(install);
    QFile::copy(QStringLiteral(LV_UPDATER_TEST_BIN), install + "/LumivistaUpdater");
    QFile(install + "/LumivistaUpdater")
        .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile old(install + "/payload.txt");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("OLD CONTENT");
    old.close();
    QFile gone(install + "/gone.txt");
    ASSERT_TRUE(gone.open(QIODevice::WriteOnly));
    gone.close();

    const QByteArray payload = "UPDATED CONTENT";
    const QByteArray digest = QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex();
    const QByteArray manifest = "{\"product\":\"LumivistaStudio\",\"os\":\"linux\",\"arch\":\"" +
                                UpdateChecker::platformArch().toLatin1() +
                                "\",\"channel\":\"stable\",\"version\":\"2.0.0\",\"files\":["
                                "{\"path\":\"payload.txt\",\"sha256\":\"" +
                                digest +
                                "\",\"size\":15,\"url\":\"files/payload.txt\"},"
                                "{\"path\":\"gone.txt\",\"action\":\"delete\"}]}";
    fakehttp::Server server;
    const QByteArray dir = "/stable/linux-" + UpdateChecker::platformArch().toLatin1();
    server.route(dir + "/manifest.json", fakehttp::reply(200, manifest));
    server.route(
        dir + "/manifest.json.sig",
        fakehttp::reply(200, QByteArray::fromStdString(testsig::signBase64(manifest.toStdString()))));
    server.route("/files/payload.txt", fakehttp::reply(200, payload));
    qputenv("LVS_UPDATE_BASEURL", server.base());

    UpdateChecker checker;
    lvupd::UpdateInfo info;
    QString error;
    QEventLoop loop;
    QObject::connect(&checker, &UpdateChecker::updateAvailable, &loop, [&](const lvupd::UpdateInfo& i, bool) {
        info = i;
        loop.quit();
    });
    QObject::connect(&checker, &UpdateChecker::checkFailed, &loop, [&](const QString& e, bool) {
        error = e;
        loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    checker.check(true);
    loop.exec();
    ASSERT_EQ(info.version, QStringLiteral("2.0.0")) << error.toStdString();

    UpdateDownloader downloader;
    bool ok = false;
    QString plan;
    QObject::connect(&downloader, &UpdateDownloader::finished, &loop, [&](bool o, const QString& p) {
        ok = o;
        plan = p;
        loop.quit();
    });
    downloader.start(info, UpdateChecker::baseUrl(), install, QString::fromStdString(tmp.file("staging")));
    if (plan.isEmpty()) loop.exec();
    ASSERT_TRUE(ok) << plan.toStdString();
    qunsetenv("LVS_UPDATE_BASEURL");

    QProcess updater;
    updater.start(install + "/LumivistaUpdater", {QFileInfo(plan).absolutePath() + "/apply-plan.txt"});
    ASSERT_TRUE(updater.waitForFinished(60000));
    EXPECT_EQ(updater.exitCode(), 0)
        << readAll(QFileInfo(plan).absolutePath() + "/apply-log.txt").toStdString();
    EXPECT_EQ(readAll(install + "/payload.txt"), payload);
    EXPECT_FALSE(QFileInfo::exists(install + "/gone.txt"));
}

} // namespace
