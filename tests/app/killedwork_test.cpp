// Saves and exports killed (SIGKILL, as a crash or a power loss stops them) at a chosen moment, in a
// process of their own (tests/tools/killed_work_probe): what they leave beside their target is
// removed when the next save or export to that target starts, and only what no running one holds.
#include "LeftoverFiles.h"
#include "documents/ProjectFile.h"
#include "fake_ffmpeg.h"
#include "temp_dir.h"
#include "tiny_video.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "killedwork_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A stand-in for ffmpeg that writes `bytes` to its output (the last argument), says so with a file
// "written" beside it and then hangs, as ffmpeg does when it has finished its file and waits for
// nothing; its process id is in "pid".
class HangingFfmpeg {
public:
    HangingFfmpeg(const QString& folder, const QByteArray& bytes) : m_dir(folder) {
        QDir().mkpath(folder);
        QFile script(program());
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ndir='" + QFile::encodeName(folder) +
                     "'\nfor a in \"$@\"; do out=$a; done\n" + "echo $$ > \"$dir/pid\"\nprintf '%s' '" +
                     bytes + "' > \"$out\"\n: > \"$dir/written\"\n" + "exec sleep 300\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ~HangingFfmpeg() {
        const qint64 pid = readFile(m_dir.filePath(QStringLiteral("pid"))).trimmed().toLongLong();
        if (pid > 0) ::kill(pid_t(pid), SIGKILL);
    }
    QString program() const { return m_dir.filePath(QStringLiteral("ffmpeg")); }
    bool waitUntilWritten() const {
        return QTest::qWaitFor([&] { return QFile::exists(m_dir.filePath(QStringLiteral("written"))); },
                               60000);
    }

private:
    QDir m_dir;
};

// A run of the probe; killed (SIGKILL) when the test lets it go.
struct Probe {
    lvtest::TempDir scratch;
    QProcess process;
    // trap: stop the save just before its rename of a file whose path contains trap (SIGKILL, or
    // SIGSTOP when stop).
    void start(const QStringList& args, const QString& trap = {}, bool stop = false) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A killed export leaves its temporary frame behind: in the test's folder, not the system's.
        env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(scratch.path().string()));
        if (!trap.isEmpty()) {
            env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(LV_RENAME_TRAP_LIB));
            env.insert(QStringLiteral("LV_RENAME_TRAP"), trap);
            if (stop) env.insert(QStringLiteral("LV_RENAME_TRAP_STOP"), QStringLiteral("1"));
        }
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(LV_KILLED_WORK_PROBE), args);
        EXPECT_TRUE(process.waitForStarted(10000));
    }
    void kill() {
        process.kill();
        process.waitForFinished(10000);
    }
    // Waits until the process stopped itself (SIGSTOP).
    bool waitUntilStopped() {
        const QString stat = QStringLiteral("/proc/%1/stat").arg(process.processId());
        return QTest::qWaitFor(
            [&] {
                const QByteArray line = readFile(stat);
                const qsizetype close = line.lastIndexOf(')');
                return close > 0 && line.mid(close + 2, 1) == "T";
            },
            60000);
    }
    ~Probe() {
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGCONT);
            kill();
        }
    }
};

// The files of folder other than the target, hidden ones included, by their content.
QMap<QByteArray, QString> filesByContent(const QDir& folder, const QString& target) {
    QMap<QByteArray, QString> out;
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        if (name != target) out.insert(readFile(folder.filePath(name)), name);
    return out;
}

class KilledWorkTest : public ::testing::Test {
protected:
    void SetUp() override { app(); }
    lvtest::TempDir tmp;
};

// "Export Parallax Motion..." and the other video exports, and the VR180 and spatial clips: ffmpeg
// finishes its hidden file after the program was killed.
TEST_F(KilledWorkTest, AKilledVideoExportLeavesNothingForTheNextExportToTheTarget) {
    struct Case {
        const char* name;
        const char* mode;
        const char* target;
        QByteArray video; // what a working ffmpeg writes
        const char* hiddenStart;
        const char* hiddenEnd;
    };
    const Case cases[] = {
        {"video export", "video", "flight.mp4", lvtest::tinyMp4(4, 16, 16), ".flight.mp4.", ""},
        {"stereo clip", "clip", "pair.mp4", lvtest::tinyMp4(1, 32, 16), ".pair.", ".mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QDir folder(QString::fromStdString(tmp.file(c.name)));
        QDir().mkpath(folder.path());
        const QString target = folder.filePath(QLatin1String(c.target));

        // An export killed once ffmpeg had written its file.
        {
            HangingFfmpeg ffmpeg(QString::fromStdString(tmp.file(std::string(c.mode) + "-killed")),
                                 "left by A");
            Probe killed;
            killed.start({QLatin1String(c.mode), ffmpeg.program(), target});
            ASSERT_TRUE(ffmpeg.waitUntilWritten());
            killed.kill();
        }
        QMap<QByteArray, QString> files = filesByContent(folder, QLatin1String(c.target));
        ASSERT_TRUE(files.contains("left by A")) << files.values().join(' ').toStdString();
        EXPECT_TRUE(files["left by A"].startsWith(QLatin1String(c.hiddenStart)) &&
                    files["left by A"].endsWith(QLatin1String(c.hiddenEnd)))
            << files["left by A"].toStdString();

        // An export to the same target still running in another instance, and the next export.
        HangingFfmpeg slow(QString::fromStdString(tmp.file(std::string(c.mode) + "-running")), "held by B");
        Probe running;
        running.start({QLatin1String(c.mode), slow.program(), target});
        ASSERT_TRUE(slow.waitUntilWritten());
        lvtest::FakeFfmpeg good(QString::fromStdString(tmp.file(std::string(c.mode) + "-good")),
                                {.output = c.video});
        Probe next;
        next.start({QLatin1String(c.mode), good.program(), target});
        ASSERT_TRUE(next.process.waitForFinished(60000));
        EXPECT_EQ(next.process.exitCode(), 0) << next.process.readAllStandardError().toStdString();
        EXPECT_EQ(readFile(target), c.video);

        files = filesByContent(folder, QLatin1String(c.target));
        EXPECT_FALSE(files.contains("left by A")) << "the killed export's file is removed";
        EXPECT_TRUE(files.contains("held by B")) << "the running export's file is kept";
        running.kill();
    }
}

// A project save and a still export killed between the save file's link of its finished copy and the
// rename over the target leave that copy, "<name>.XXXXXX", beside the target; the next save to the
// target removes it, but not the copy of a save still running (here stopped just before its rename),
// which then finishes with its own file.
TEST_F(KilledWorkTest, ASaveKilledBeforeItsRenameLeavesNothingForTheNextSave) {
    struct Case {
        const char* name;
        const char* mode;
        const char* target;
        std::function<QString(const QString& path)> read; // what a written file says
    };
    const auto script = [](const QString& path) {
        lvproj::Project p;
        return lvproj::load(path, p) ? p.flybyScript : QStringLiteral("(unreadable)");
    };
    const auto colour = [](const QString& path) {
        const QImage image(path);
        return image.isNull() ? QStringLiteral("(unreadable)") : image.pixelColor(0, 0).name();
    };
    const Case cases[] = {
        {"project save", "project", "M31.lvproj", script},
        {"still export", "still", "view.png", colour},
    };
    // What each writer writes, as read back.
    const QStringList projectTexts = {"old", "by A", "by S", "by B"};
    const QStringList colours = {"#101010", "#a00000", "#00a000", "#0000a0"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList& says = QLatin1String(c.mode) == QLatin1String("project") ? projectTexts : colours;
        const QDir folder(QString::fromStdString(tmp.file(c.name)));
        QDir().mkpath(folder.path());
        const QString target = folder.filePath(QLatin1String(c.target));
        const QString trap = QLatin1Char('/') + QLatin1String(c.target) + QLatin1Char('.');
        const auto others = [&] {
            QMap<QString, QString> out; // what each other file says, by name
            for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
                if (name != QLatin1String(c.target)) out.insert(name, c.read(folder.filePath(name)));
            return out;
        };
        {
            Probe first;
            first.start({QLatin1String(c.mode), target, says[0]});
            ASSERT_TRUE(first.process.waitForFinished(60000));
            ASSERT_EQ(first.process.exitCode(), 0);
        }
        // The copy's six random letters nearly always mix capital and small ones; the few that do not
        // are spared like a user's "<name>.backup" (see leftoverfiles_test), so the killed save is
        // repeated until its copy is one of the many.
        QMap<QString, QString> left;
        for (int attempt = 0; attempt < 20; ++attempt) {
            for (const QString& name : others().keys()) QFile::remove(folder.filePath(name));
            Probe killed;
            killed.start({QLatin1String(c.mode), target, says[1]}, trap);
            ASSERT_TRUE(killed.process.waitForFinished(60000));
            EXPECT_EQ(killed.process.exitStatus(), QProcess::CrashExit);
            left = others();
            if (left.size() == 1 && leftovers::matches(leftovers::Pattern::SaveCopy, target, left.firstKey()))
                break;
        }
        EXPECT_EQ(c.read(target), says[0]) << "the older file stays whole";
        ASSERT_EQ(left.size(), 1);
        EXPECT_TRUE(left.firstKey().startsWith(QLatin1String(c.target) + QLatin1Char('.')))
            << left.firstKey().toStdString();
        EXPECT_EQ(left.first(), says[1]) << "a full copy of the killed save";

        Probe stopped;
        stopped.start({QLatin1String(c.mode), target, says[2]}, trap, true);
        ASSERT_TRUE(stopped.waitUntilStopped());
        Probe next;
        next.start({QLatin1String(c.mode), target, says[3]});
        ASSERT_TRUE(next.process.waitForFinished(60000));
        EXPECT_EQ(next.process.exitCode(), 0) << next.process.readAllStandardError().toStdString();
        EXPECT_EQ(c.read(target), says[3]);
        left = others();
        EXPECT_EQ(left.values(), QStringList{says[2]}) << "only the running save's copy stays";

        // The stopped save goes on and ends with its own file, leaving nothing beside it.
        ::kill(pid_t(stopped.process.processId()), SIGCONT);
        ASSERT_TRUE(stopped.process.waitForFinished(60000));
        EXPECT_EQ(stopped.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(stopped.process.exitCode(), 0);
        EXPECT_EQ(c.read(target), says[2]);
        EXPECT_TRUE(others().isEmpty()) << others().keys().join(' ').toStdString();
    }
}

} // namespace
