// The whole update path without the window: a signed manifest is checked,
// the files are staged from a fake repository on 127.0.0.1, and the real
// updater (a copy in the install folder) installs them from the plan, itself
// and the program included, or finishes an apply that was cut short.
#include "TempSettings.h"
#include "fake_http_server.h"
#include "net/NetRules.h"
#include "temp_dir.h"
#include "test_signing.h"
#include "updates/ApplierLaunch.h"
#include "updates/UpdateChecker.h"
#include "updates/UpdateDownloader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes, QFileDevice::Permissions perms) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    f.setPermissions(perms);
}

int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

constexpr QFileDevice::Permissions kExec =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
    QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
constexpr QFileDevice::Permissions kPlain =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// A repository on 127.0.0.1 whose release 2.0.0 replaces "payload.txt", the
// program (a stand-in script that records which release started) and the
// updater itself, and deletes "gone.txt"; an install folder of 1.1.1.
class UpdateFlowTrial : public ::testing::Test {
protected:
    void SetUp() override {
        lvtest::ensureApp();
        if (!testsig::haveTestKey()) GTEST_SKIP() << "a release key is configured";
        server = std::make_unique<fakehttp::Server>(); // needs the application object
        lvnet::setTransferTimeoutMs(20000);
        QCoreApplication::setApplicationVersion(QStringLiteral("1.1.1"));
        install = QString::fromStdString(tmp.file("install"));
        started = QString::fromStdString(tmp.file("started"));
        QDir().mkpath(install);
        QDir().mkpath(started);
        QFile(started).setPermissions(
            QFileDevice::Permissions(0x7777)); // the program may run as another user
        updater = readAll(QStringLiteral(LV_UPDATER_TEST_BIN));
        writeBytes(install + "/LumivistaUpdater", updater, kExec);
        writeBytes(install + "/LumivistaStudio", program("1.1.1"), kExec);
        writeBytes(install + "/payload.txt", "OLD CONTENT", kPlain);
        writeBytes(install + "/gone.txt", "", kPlain);

        const QList<QPair<QByteArray, QByteArray>> files = {{"payload.txt", "UPDATED CONTENT"},
                                                            {"LumivistaStudio", program("2.0.0")},
                                                            {"LumivistaUpdater", updater + "\n# 2.0.0\n"}};
        QByteArray entries;
        for (const auto& [name, bytes] : files) {
            newFiles[QString::fromLatin1(name)] = bytes;
            entries += "{\"path\":\"" + name + "\",\"sha256\":\"" +
                       QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() +
                       "\",\"size\":" + QByteArray::number(bytes.size()) + ",\"url\":\"files/" + name +
                       "\"},";
            server->route("/files/" + name, fakehttp::reply(200, bytes));
        }
        const QByteArray manifest = "{\"product\":\"LumivistaStudio\",\"os\":\"linux\",\"arch\":\"" +
                                    UpdateChecker::platformArch().toLatin1() +
                                    "\",\"channel\":\"stable\",\"version\":\"2.0.0\",\"files\":[" + entries +
                                    "{\"path\":\"gone.txt\",\"action\":\"delete\"}]}";
        const QByteArray dir = "/stable/linux-" + UpdateChecker::platformArch().toLatin1();
        server->route(dir + "/manifest.json", fakehttp::reply(200, manifest));
        server->route(
            dir + "/manifest.json.sig",
            fakehttp::reply(200, QByteArray::fromStdString(testsig::signBase64(manifest.toStdString()))));
    }

    // The record is written beside and renamed into place: the test waits for the file to exist, and
    // a file the shell has created but not yet written reads empty.
    QByteArray program(const char* version) const {
        const QByteArray record = "'" + started.toUtf8() + "/release";
        return "#!/bin/sh\necho " + QByteArray(version) + " > " + record + ".part' && mv " + record +
               ".part' " + record + "'\n";
    }

    // Checks and stages as the program does; the path of "apply-plan.txt".
    QString checkAndStage() {
        qputenv("LVS_UPDATE_BASEURL", server->base());
        UpdateChecker checker;
        lvupd::UpdateInfo info;
        QString error;
        QEventLoop loop;
        QObject::connect(&checker, &UpdateChecker::updateAvailable, &loop,
                         [&](const lvupd::UpdateInfo& i, bool) {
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
        EXPECT_EQ(info.version, QStringLiteral("2.0.0")) << error.toStdString();

        UpdateDownloader downloader;
        bool ok = false;
        QString plan;
        QObject::connect(&downloader, &UpdateDownloader::finished, &loop, [&](bool o, const QString& p) {
            ok = o;
            plan = p;
            loop.quit();
        });
        downloader.start(info, UpdateChecker::baseUrl(), install,
                         QString::fromStdString(tmp.file("staging")));
        if (plan.isEmpty()) loop.exec();
        qunsetenv("LVS_UPDATE_BASEURL");
        EXPECT_TRUE(ok) << plan.toStdString();
        return QFileInfo(plan).absolutePath() + "/apply-plan.txt";
    }

    // Runs the installed updater on plan with more arguments and environment.
    int runUpdater(const QStringList& args, const QStringList& env = {}) {
        QProcess updaterRun;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const QString& kv : env) e.insert(kv.section('=', 0, 0), kv.section('=', 1));
        updaterRun.setProcessEnvironment(e);
        updaterRun.start(install + "/LumivistaUpdater", args);
        EXPECT_TRUE(updaterRun.waitForFinished(60000));
        return updaterRun.exitStatus() == QProcess::NormalExit ? updaterRun.exitCode() : -1;
    }

    lvtest::TempSettings settings;
    lvtest::TempDir tmp;
    std::unique_ptr<fakehttp::Server> server;
    QString install, started;
    QByteArray updater;
    QMap<QString, QByteArray> newFiles;
};

// The release replaces the program and the updater themselves; both stay
// executable (the downloader stages every file 0644), and the program the
// updater starts afterwards is the new one.
TEST_F(UpdateFlowTrial, ReplacesTheProgramAndTheUpdaterThenStartsTheNewProgram) {
    const QString plan = checkAndStage();
    QStringList args = {plan, QStringLiteral("--relaunch"), install + "/LumivistaStudio"};
    QStringList env;
    if (::geteuid() == 0) {
        // Never started as root: as an elevated run it returns to the caller first.
        args << QStringLiteral("--elevated");
        env << QStringLiteral("PKEXEC_UID=65534");
    }
    EXPECT_EQ(runUpdater(args, env), 0)
        << readAll(QFileInfo(plan).absolutePath() + "/apply-log.txt").toStdString();
    for (auto it = newFiles.cbegin(); it != newFiles.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_EQ(readAll(install + "/" + it.key()), it.value());
    }
    EXPECT_FALSE(QFileInfo::exists(install + "/gone.txt"));
    for (const char* name : {"LumivistaStudio", "LumivistaUpdater"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(modeOf(install + "/" + name), 0755);
    }
    EXPECT_EQ(modeOf(install + "/payload.txt"), 0644);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(started + "/release"); }, 20000));
    EXPECT_EQ(readAll(started + "/release"), "2.0.0\n");
    EXPECT_EQ(runUpdater({}), 2); // the new updater starts too
}

// An apply killed half-way leaves a journal; the program's next start hands
// it to the updater, which leaves the install whole.
TEST_F(UpdateFlowTrial, ProgramStartFinishesAnInterruptedUpdate) {
    const QString plan = checkAndStage();
    EXPECT_EQ(runUpdater({plan}, {QStringLiteral("LV_APPLIER_KILL_AT=8")}), -1);
    ASSERT_TRUE(QFileInfo::exists(install + "/.lvupd-journal"));
    EXPECT_EQ(lvapply::finishInterruptedUpdate(install), lvapply::UpdateRecovery::Done);
    EXPECT_FALSE(QFileInfo::exists(install + "/.lvupd-journal"));
    QStringList names = QDir(install).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    const bool old = readAll(install + "/payload.txt") == "OLD CONTENT";
    EXPECT_EQ(names, old ? QStringList({"LumivistaStudio", "LumivistaUpdater", "gone.txt", "payload.txt"})
                         : QStringList({"LumivistaStudio", "LumivistaUpdater", "payload.txt"}));
    EXPECT_EQ(readAll(install + "/LumivistaUpdater"), old ? updater : newFiles["LumivistaUpdater"]);
    EXPECT_EQ(lvapply::finishInterruptedUpdate(install), lvapply::UpdateRecovery::NothingToDo);
}

// A system-wide install (root's) whose apply was killed half-way, started by
// an ordinary user: the updater cannot change the folder and no elevation is
// to be had (the tests' updater knows no pkexec), so the install stays mixed
// and the start says so and how to finish it. An administrator's start then
// finishes it.
TEST_F(UpdateFlowTrial, StartOnAnInstallTheUserCannotWriteSaysItIsIncomplete) {
    const QString plan = checkAndStage();
    EXPECT_EQ(runUpdater({plan}, {QStringLiteral("LV_APPLIER_KILL_AT=8")}), -1);
    ASSERT_TRUE(QFileInfo::exists(install + "/.lvupd-journal"));
    const QStringList before = QDir(install).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);

    // Root writes anywhere, so as root the probe runs as "nobody"; any other
    // user gets a folder without write permission.
    QStringList command;
    const QByteArray root = QByteArray::fromStdString(tmp.path().string());
    // The probe runs from a copy beside the install: the build tree may lie where that user cannot go.
    const QString probeCopy = QString::fromStdString(tmp.file("install_recovery_probe"));
    writeBytes(probeCopy, readAll(QStringLiteral(LV_RECOVERY_PROBE_BIN)), kExec);
    if (::geteuid() == 0) {
        if (!QFileInfo::exists(QStringLiteral("/usr/bin/setpriv")))
            GTEST_SKIP() << "running as root without setpriv: no user who cannot write the install";
        ::chmod(root.constData(), 0755);
        ::chmod(install.toLocal8Bit().constData(), 0755);
        command << QStringLiteral("/usr/bin/setpriv") << QStringLiteral("--reuid=65534")
                << QStringLiteral("--regid=65534") << QStringLiteral("--clear-groups");
    } else {
        ::chmod(install.toLocal8Bit().constData(), 0555);
    }
    command << probeCopy << install;
    QProcess probe;
    probe.setWorkingDirectory(QString::fromStdString(tmp.path().string()));
    probe.start(command.takeFirst(), command);
    ASSERT_TRUE(probe.waitForFinished(120000));
    ::chmod(install.toLocal8Bit().constData(), 0755);
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    EXPECT_TRUE(out.startsWith(QStringLiteral("incomplete\nInstallation Incomplete\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("the installation is incomplete"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("start Lumivista Studio once with administrator rights")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(install + QStringLiteral("/LumivistaUpdater --recover"))) << out.toStdString();
    EXPECT_EQ(QDir(install).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), before);

    EXPECT_EQ(lvapply::finishInterruptedUpdate(install), lvapply::UpdateRecovery::Done);
    EXPECT_FALSE(QFileInfo::exists(install + "/.lvupd-journal"));
}

} // namespace
