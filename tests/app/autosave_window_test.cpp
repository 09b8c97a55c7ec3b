// Autosave and recovery in the main window: the tick writes only changed work that nothing else
// owns, saving/loading/closing delete the autosave, and recovery reopens what the work was based
// on - every question answered by the test, time driven through the session's clock.
#include "AppSettings.h"
#include "panel_widgets.h"
#include "recovery_window_test.h"

#include <QAction>
#include <QFileInfo>
#include <QImage>
#include <QStatusBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Drives a MainWindow through autosave ticks, saves, loads and simulated crashes, then checks
// which files remain on disk and what recovery brings back. A window made by window() reads its
// session time from now and answers the carry question with carryAnswer, while the inherited
// offers and warnings record what recovery asked and reported. A crash is a scope that ends
// without finishCleanExit(), so the autosave outlives its window and the next window finds it
// through checkForRecovery(). The tests set documentDirty themselves, because whether a tick
// writes depends on it.
class AutosaveWindowTest : public lvtest::RecoveryWindowTest {
protected:
    std::unique_ptr<MainWindow> window() {
        auto w = answeredWindow();
        w->documentPrompts().askCarry = [this](QWidget*, const QString&, const QString&) {
            return carryAnswer;
        };
        // The lambda reads the member at each call, so a test moves time by assigning now after
        // the window exists. It holds the fixture's this pointer, so the window must not outlive
        // the fixture.
        w->documentCommands().autosaveSession.setClock([this] { return now; });
        w->startAutosaveTimer();
        return w;
    }

    // A w x h picture; distinct content per seed.
    QString image(const QString& name, int w, int h, int seed) {
        QImage img(w, h, QImage::Format_RGB888);
        // Red is 40 plus 50 per seed: 40, 90 and 140 for the seeds 0 to 2 used here. Seed 4 gives
        // 240, and seed 5 would give 290, beyond the 255 that QColor accepts.
        img.fill(QColor(40 + seed * 50, 90, 160));
        const QString path = dir.filePath(name);
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_TRUE(img.save(path, "PNG"));
        return path;
    }

    qint64 now = 0;
    // With 0, loading another image keeps the link to the open project, which the recovery test
    // relies on.
    int carryAnswer = 0;
};

} // namespace

TEST_F(AutosaveWindowTest, TickWritesChangedWorkOnlyWhenNothingIsInTheWay) {
    auto w = window();
    w->loadImageFromPath(image("a.png", 64, 48, 0));
    ASSERT_TRUE(w->imageLoaded());
    // The clock stays at this value for the rest of the test. The last tick does write at it, so
    // the empty path after the first tick comes from the clean document and not from the time.
    now = 100000;
    w->document().documentDirty = false;
    w->onAutosaveTick();
    EXPECT_TRUE(w->documentCommands().autosaveSession.path().isEmpty()) << "a clean document was autosaved";

    w->document().documentDirty = true;
    // Each row runs the check itself instead of offering separate set and clear steps, so that
    // busyRun, which takes a function, fits the same table as the switches.
    struct Guard {
        const char* name;
        // Runs check while the guard holds.
        std::function<void(MainWindow&, const std::function<void()>&)> during;
    };
    // Turns an action lookup into a guard that keeps the action checked during the check. The
    // inner lambda copies the function pointer, so it stays valid after whileChecked returns.
    const auto whileChecked = [](QAction* (*action)(MainWindow&)) {
        return [action](MainWindow& m, const std::function<void()>& check) {
            action(m)->setChecked(true);
            check();
            action(m)->setChecked(false);
        };
    };
    const Guard kGuards[] = {
        {"busy", [](MainWindow& m, const std::function<void()>& check) { m.busyRun(check); }},
        {"autosave off",
         [](MainWindow&, const std::function<void()>& check) {
             appcfg::setAutosaveEnabled(false);
             check();
             // Switched back on because the rows share one window and the final tick has to write.
             // The check uses only EXPECT, so a failure in it does not skip this line.
             appcfg::setAutosaveEnabled(true);
         }},
        {"parallax playback",
         whileChecked([](MainWindow& m) { return lvtest::found<QAction>(m, "playWiggleAction"); })},
        {"flyby playback",
         whileChecked([](MainWindow& m) { return lvtest::found<QAction>(m, "playFlybyAction"); })},
    };
    // The document is dirty in every round and one guard is held at a time, so an empty path can
    // be put down to that guard.
    for (const Guard& g : kGuards) {
        SCOPED_TRACE(g.name);
        g.during(*w, [&] {
            EXPECT_FALSE(w->canAutosaveNow());
            w->onAutosaveTick();
            EXPECT_TRUE(w->documentCommands().autosaveSession.path().isEmpty());
        });
    }
    // With all guards released, the same document and clock now produce a file, which shows that
    // the guards were what held the tick back.
    EXPECT_TRUE(w->canAutosaveNow());
    w->onAutosaveTick();
    const QString file = w->documentCommands().autosaveSession.path();
    ASSERT_FALSE(file.isEmpty());
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Autosaved"));

    lvproj::Project back;
    ASSERT_TRUE(lvproj::load(file, back));
    // The autosave does not embed the picture; it names it in the source path header, so recovery
    // depends on the image file still being there.
    EXPECT_TRUE(back.images.isEmpty());
    EXPECT_EQ(autosave::headerValue(back, autosave::kKeySourcePath), w->document().sourcePath);
    EXPECT_TRUE(
        QDateTime::fromString(autosave::headerValue(back, autosave::kKeyTime), Qt::ISODate).isValid());

    // Closing cleanly leaves nothing behind.
    w->finishCleanExit();
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(w->documentCommands().autosaveSession.path().isEmpty());
}

TEST_F(AutosaveWindowTest, SavingAndLoadingDeleteTheAutosave) {
    auto w = window();
    w->loadImageFromPath(image("a.png", 64, 48, 0));
    struct Step {
        const char* name;
        std::function<void()> run;
    };
    const QString project = dir.filePath("work.lvproj");
    const QString other = image("b.png", 64, 48, 1);
    // The order matters: the save creates the project file that the next step loads, and the image
    // load comes last with a different picture.
    const Step kSteps[] = {
        {"project save", [&] { w->doSaveProject(project); }},
        {"project load", [&] { w->loadProjectFile(project); }},
        {"image load", [&] { w->loadImageFromPath(other); }},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.name);
        w->document().documentDirty = true;
        QString error;
        ASSERT_TRUE(w->autosaveNow(&error)) << error.toStdString();
        // Read before the step runs, because the session's path is empty afterwards and the
        // deleted file could no longer be named.
        const QString file = w->documentCommands().autosaveSession.path();
        s.run();
        EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".lock")));
        EXPECT_TRUE(w->documentCommands().autosaveSession.path().isEmpty());
    }
}

TEST_F(AutosaveWindowTest, RecoveryReopensTheProjectOrTheImageTheWorkWasCarriedTo) {
    struct Case {
        const char* name;
        bool carryToNewImage;
    };
    const Case kCases[] = {{"project work", false}, {"work carried to a new image", true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The base name M16flyby returns in the text of the offer and in the suggested file name,
        // lvRecovered-M16flyby.lvproj.
        const QString project = dir.filePath(QStringLiteral("M16flyby.lvproj"));
        const QString newImage = image("wide.png", 128, 96, 2);
        {
            auto crashed = window();
            crashed->loadImageFromPath(image("a.png", 64, 48, 0));
            crashed->doSaveProject(project);
            ASSERT_EQ(crashed->document().projectPath, project);
            if (c.carryToNewImage) {
                carryAnswer = 0;
                crashed->loadImageFromPath(newImage);
                ASSERT_EQ(crashed->document().projectPath, project) << "carrying keeps the project link";
            }
            // Changed after doSaveProject, so the project on disk lacks these values and the 7.0
            // and the script found later can only come from the autosave.
            crashed->document().params.parallaxAmount = 7.0f;
            crashed->document().flybyScript =
                QStringLiteral("path_start version=1 fps=24 pos=0.5,0.5 zoom=1\n");
            crashed->document().documentDirty = true;
            QString error;
            ASSERT_TRUE(crashed->autosaveNow(&error)) << error.toStdString();
            // The window goes without its clean exit: the autosave stays, its lock goes.
        }
        // Both cases share the fixture, so the first case's offer would otherwise make the count 2
        // in the second.
        offers.clear();
        auto w = window();
        w->checkForRecovery();
        ASSERT_EQ(offers.size(), 1);
        EXPECT_TRUE(offers[0].contains(QStringLiteral("Unsaved work on M16flyby from")));
        ASSERT_TRUE(w->imageLoaded());
        if (c.carryToNewImage) {
            // The saved project was made with the 64 x 48 picture. A width of 128 therefore proves
            // that recovery followed the autosave's image and not the project's.
            EXPECT_EQ(w->document().sourcePath, newImage);
            EXPECT_EQ(w->document().sourceImage.width, 128);
        } else {
            EXPECT_EQ(w->document().sourceImage.width, 64);
        }
        EXPECT_FLOAT_EQ(w->document().params.parallaxAmount, 7.0f);
        EXPECT_EQ(w->document().flybyScript,
                  QStringLiteral("path_start version=1 fps=24 pos=0.5,0.5 zoom=1\n"));
        // Recovered work is not tied to the old project: it stays dirty and carries only a
        // suggested path in the same folder.
        EXPECT_TRUE(w->document().projectPath.isEmpty());
        EXPECT_TRUE(w->document().documentDirty);
        EXPECT_EQ(w->document().recoveredSavePath,
                  dir.filePath(QStringLiteral("lvRecovered-M16flyby.lvproj")));
        // The recovered work stays on disk, held by this session, until it is autosaved or saved.
        const QStringList kept = autosave::existingFiles();
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(kept[0], w->documentCommands().autosaveSession.claimedPath());
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
        // The clean exit removes the claimed autosave, so the next case starts with none on disk
        // and its single offer is its own.
        w->finishCleanExit();
        EXPECT_TRUE(autosave::existingFiles().isEmpty());
        QFile::remove(project);
    }
}

TEST_F(AutosaveWindowTest, RecoveryWithoutItsImageKeepsTheSettingsAndSaysWhatIsMissing) {
    const QString gone = image("gone.png", 64, 48, 0);
    {
        auto crashed = window();
        crashed->loadImageFromPath(gone);
        crashed->document().params.parallaxAmount = 3.5f;
        crashed->document().documentDirty = true;
        ASSERT_TRUE(crashed->autosaveNow(nullptr));
    }
    // Removed only after the first window has gone, so the autosave was made normally and only
    // recovery meets the missing picture.
    QFile::remove(gone);
    auto w = window();
    w->checkForRecovery();
    ASSERT_EQ(offers.size(), 1);
    EXPECT_FALSE(w->imageLoaded());
    EXPECT_FLOAT_EQ(w->document().params.parallaxAmount, 3.5f);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(
        warnings[0].startsWith(QStringLiteral("Recover Unsaved Work: Your settings were restored, but the "
                                              "image this work was based on could not be found:\n\n") +
                               gone));
    // This work had no project, so the suggested name has no suffix. Only the part after the last
    // slash is compared, leaving the folder open.
    EXPECT_EQ(w->document().recoveredSavePath.section('/', -1), QStringLiteral("lvRecovered.lvproj"));
}
