// Autosave and recovery across real crashes: the program (tests/tools/killed_work_probe, the real
// window in a process of its own) is killed (SIGKILL) at a chosen moment, and the next start offers
// what it held.
#include "recovery_window_test.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A run of the probe's window, killed (SIGKILL) when the test lets it go. trapRenameOf: the process
// kills itself just before renaming a file whose path ends with it.
struct WindowRun {
    QProcess process;
    WindowRun(const QStringList& args, const QString& trapRenameOf = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment(); // the test's folders
        if (!trapRenameOf.isEmpty()) {
            env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(LV_RENAME_TRAP_LIB));
            env.insert(QStringLiteral("LV_RENAME_TRAP"), trapRenameOf + QLatin1Char('$'));
        }
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(LV_KILLED_WORK_PROBE), args);
        EXPECT_TRUE(process.waitForStarted(10000));
    }
    ~WindowRun() {
        process.kill();
        process.waitForFinished(10000);
    }
};

bool waitFor(const QString& marker) {
    return QTest::qWaitFor([&] { return QFile::exists(marker); }, 120000);
}

class KilledAutosaveTest : public lvtest::RecoveryWindowTest {
protected:
    std::unique_ptr<MainWindow> window() { return answeredWindow(); }
    QString picture() {
        QImage img(64, 48, QImage::Format_RGB888);
        img.fill(QColor(40, 90, 160));
        const QString path = dir.filePath(QStringLiteral("work.png"));
        EXPECT_TRUE(img.save(path));
        return path;
    }
    QStringList autosaveFolder() const {
        return QDir(autosave::dir()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

// Killed after the autosave's ".part" file was written and before it was renamed into place: a part
// that reads back whole is offered; one that does not is dropped.
TEST_F(KilledAutosaveTest, AnAutosaveKilledBeforeItsRenameIsOfferedWhenWhole) {
    const QString image = picture();
    struct Case {
        const char* name;
        qint64 cutBytes; // taken off the end of the part
        bool offered;
    };
    const Case cases[] = {{"whole", 0, true}, {"cut short", 40, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        offers.clear();
        const QString marker = dir.filePath(QStringLiteral("autosaved"));
        {
            WindowRun killed({QStringLiteral("autosave"), image, QStringLiteral("4.5"), marker},
                             QStringLiteral(".tmp.part"));
            ASSERT_TRUE(killed.process.waitForFinished(120000));
            EXPECT_EQ(killed.process.exitStatus(), QProcess::CrashExit);
            EXPECT_FALSE(QFile::exists(marker));
        }
        const QString part = autosave::fileFor(QString()) + QStringLiteral(".part");
        ASSERT_EQ(autosaveFolder(), (QStringList{"lvAutosave.tmp.lock", "lvAutosave.tmp.part"}));
        if (c.cutBytes) {
            QFile f(part);
            ASSERT_TRUE(f.resize(f.size() - c.cutBytes));
        }

        auto w = window();
        w->checkForRecovery();
        ASSERT_EQ(offers.size(), c.offered ? 1 : 0);
        if (c.offered) {
            ASSERT_TRUE(w->imageLoaded());
            EXPECT_FLOAT_EQ(w->document().params.parallaxAmount, 4.5f);
        }
        EXPECT_FALSE(QFile::exists(part));
        w->finishCleanExit();
        EXPECT_TRUE(autosave::existingFiles().isEmpty());
    }
}

// "Recover", then a second crash before the next autosave: the recovered work is offered again.
TEST_F(KilledAutosaveTest, RecoveredWorkSurvivesASecondCrashBeforeItsNextAutosave) {
    const QString image = picture();
    {
        const QString marker = dir.filePath(QStringLiteral("autosaved"));
        WindowRun first({QStringLiteral("autosave"), image, QStringLiteral("6.5"), marker});
        ASSERT_TRUE(waitFor(marker));
    }
    {
        const QString marker = dir.filePath(QStringLiteral("recovered"));
        WindowRun second({QStringLiteral("recover"), marker});
        ASSERT_TRUE(waitFor(marker));
        EXPECT_EQ(second.process.readAllStandardOutput(), "parallax 6.5\n");
    }
    auto w = window();
    w->checkForRecovery();
    ASSERT_EQ(offers.size(), 1);
    ASSERT_TRUE(w->imageLoaded());
    EXPECT_FLOAT_EQ(w->document().params.parallaxAmount, 6.5f);
    w->finishCleanExit();
    EXPECT_TRUE(autosave::existingFiles().isEmpty());
}

} // namespace
