// Hostile and damaged files met through the window's commands: running out of memory inside a
// command ends it with a message and keeps the open work, an image too large for the machine is
// refused inside a project with its size named, recovered work waits for its missing image as unsaved
// work (its autosave kept), a damaged project falls back to the recorded image, and a damaged depth
// model is reported and travels into saves and autosaves unchanged.
#include "AppSettings.h"
#include "ImageDecode.h"
#include "documents/Autosave.h"
#include "documents/ProjectFile.h"
#include "pipeline_probe.h"
#include "window/MainWindow.h"
#include "window_test.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <memory>
#include <new>

namespace {

const QString kFlatScript = QStringLiteral("path_start version=1 fps=24 pos=0.5,0.5 zoom=1\n");

// Gives each test windows whose questions are answered by code, so no dialog waits for a user.
// Warnings and save questions are gathered in the fixture and shared by every window a test makes.
class HostileWindowTest : public lvtest::AutosaveWindowDirTest {
protected:
    // The callbacks hold a pointer to the fixture, so a window must not outlive it. Prompts are
    // replaced before the autosave timer starts and before any file is opened.
    std::unique_ptr<MainWindow> window() {
        auto w = std::make_unique<MainWindow>();
        w->documentPrompts().askCarry = [this](QWidget*, const QString&, const QString&) {
            // Throwing from the question puts the failure in the middle of the open command,
            // without using up real memory.
            if (carryRunsOutOfMemory) throw std::bad_alloc();
            return 1;
        };
        w->documentPrompts().askSave = [this](QWidget*, const QString&, const QString&) {
            ++saveQuestions;
            // Cancel means the work is neither saved nor dropped, so a command that asks has to
            // stop there.
            return DocumentPrompts::Cancel;
        };
        w->documentPrompts().askYesNo = [](QWidget*, const QString&, const QString&) { return false; };
        w->documentPrompts().warn = [this](QWidget*, const QString& title, const QString& text) {
            warnings << title + QStringLiteral(": ") + text;
        };
        w->documentPrompts().inform = [](QWidget*, const QString&, const QString&) {};
        w->documentCommands().askRecover = [](QWidget*, const QString&, const QString&) {
            return autosave::Answer::Recover;
        };
        // The autosave clock reads 0 on each call, so it does not depend on how long a test runs.
        w->documentCommands().autosaveSession.setClock([] { return qint64(0); });
        w->startAutosaveTimer();
        return w;
    }

    QString image(const QString& name, int w, int h) {
        QImage img(w, h, QImage::Format_RGB888);
        img.fill(QColor(40, 90, 160));
        const QString path = dir.filePath(name);
        EXPECT_TRUE(img.save(path, "PNG"));
        return path;
    }
    // A project of a 64 x 48 image saved by a window; its model blob, when given, is the last one.
    QString project(const QString& name, const QByteArray& model = {}) {
        auto w = window();
        w->loadImageFromPath(image(QStringLiteral("made.png"), 64, 48));
        // Set on the document's project directly, so the save below writes these bytes as the
        // model without needing a real one.
        w->document().project.depthModel = model;
        const QString path = dir.filePath(name);
        w->doSaveProject(path);
        EXPECT_TRUE(QFileInfo::exists(path));
        w->finishCleanExit();
        return path;
    }
    static void cutEnd(const QString& path, qint64 bytes) {
        QFile f(path);
        // ReadWrite keeps the contents. WriteOnly alone would empty the file on opening, and there
        // would be nothing left to shorten.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.resize(f.size() - bytes));
    }

    // Not cleared between windows, so a test that compares the whole list has to know what came
    // before.
    QStringList warnings;
    int saveQuestions = 0;
    bool carryRunsOutOfMemory = false;
};

TEST_F(HostileWindowTest, RunningOutOfMemoryInACommandKeepsTheOpenWork) {
    auto w = window();
    const QString first = image(QStringLiteral("first.png"), 64, 48);
    w->loadImageFromPath(first);
    ASSERT_TRUE(w->imageLoaded());
    w->document().flybyScript = kFlatScript; // so the larger image asks the carry question
    const QString larger = image(QStringLiteral("larger.png"), 128, 96);

    struct Case {
        const char* name;
        std::function<void()> run;
        const char* warning;
    };
    const Case cases[] = {
        {"opening an image",
         [&] {
             // The flag is raised only around this one call, because the carry question throws for
             // as long as it is set.
             carryRunsOutOfMemory = true;
             w->loadImageFromPath(larger);
             carryRunsOutOfMemory = false;
         },
         "Open Image: Not enough memory to open this image. The previous work is kept."},
        {"a render pass",
         [&] {
             // Both the status text and the stage progress throw, so the pass fails at whichever
             // of them it reports to first.
             lvtest::pipelineState(w->renderPipeline()).hooks.status = [](const QString&) {
                 throw std::bad_alloc();
             };
             lvtest::pipelineState(w->renderPipeline()).stageProgress = [](int, const QString&) {
                 throw std::bad_alloc();
             };
             // A new generation marks the image as changed, so the pass has work to do instead of
             // finding its results up to date.
             ++w->document().imageGeneration;
             w->renderNow();
             // The hooks have to go before the case ends, or any later pass of this window would
             // throw as well.
             lvtest::pipelineState(w->renderPipeline()).stageProgress = nullptr;
             lvtest::pipelineState(w->renderPipeline()).hooks.status = nullptr;
         },
         "Preview: Not enough memory to update the preview. The previous work is kept."},
    };
    // The cases share one window, so the render case also shows that it still works after the
    // failed open.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        warnings.clear();
        ASSERT_NO_THROW(c.run());
        // Comparing the whole list also proves that the failure is reported exactly once.
        EXPECT_EQ(warnings, QStringList{QLatin1String(c.warning)});
        EXPECT_EQ(w->document().sourcePath, first);
        // Still 64, the width of the first image, and not the 128 of the one that failed to open.
        EXPECT_EQ(w->document().sourceImage.width, 64);
        EXPECT_FALSE(w->busyFlag()) << "the window is usable again";
    }
}

TEST_F(HostileWindowTest, AProjectImageTooLargeForTheMachineIsRefusedWithItsSize) {
    // Made before the memory limit is lowered, since making it opens the same image in a window.
    const QString path = project(QStringLiteral("big.lvproj"));
    // 64 x 48 needs about 307 KB once open: more than a machine of 100 KB can spare.
    setPhysicalMemoryForTests(100 * 1024);
    auto w = window();
    w->loadProjectFile(path);
    EXPECT_FALSE(w->imageLoaded());
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral(
        "Open Project: Project loaded, but its source image could not be decoded.\n\nThis image is 64 x 48 "
        "pixels.")))
        << warnings[0].toStdString();
}

TEST_F(HostileWindowTest, RecoveredWorkWaitsForItsMissingImageAsUnsavedWork) {
    const QString gone = image(QStringLiteral("gone.png"), 64, 48);
    {
        auto crashed = window();
        crashed->loadImageFromPath(gone);
        crashed->document().params.parallaxAmount = 3.5f;
        // The setting above is written straight into the document, so the dirty flag is set by
        // hand too.
        crashed->document().documentDirty = true;
        // The window then goes out of scope without a clean exit, as after a crash, and leaves
        // this autosave for the next one to find.
        ASSERT_TRUE(crashed->autosaveNow(nullptr));
    }
    const QString kept = dir.filePath(QStringLiteral("kept.png"));
    // Moved aside rather than deleted, so that the same image can return to the path the autosave
    // recorded.
    ASSERT_TRUE(QFile::rename(gone, kept));

    auto w = window();
    w->checkForRecovery();
    ASSERT_FALSE(w->imageLoaded());
    ASSERT_EQ(autosave::existingFiles().size(), 1) << "the recovered work stays on disk";

    // The user puts the image back and opens it: the settings apply, the work stays unsaved and
    // its autosave now records the image.
    ASSERT_TRUE(QFile::rename(kept, gone));
    w->loadImageFromPath(gone);
    ASSERT_TRUE(w->imageLoaded());
    EXPECT_FLOAT_EQ(w->document().params.parallaxAmount, 3.5f);
    EXPECT_TRUE(w->document().documentDirty);
    const QStringList files = autosave::existingFiles();
    // Still one file: the work that was waiting and the work now open must not leave two
    // autosaves.
    ASSERT_EQ(files.size(), 1);
    lvproj::Project stored;
    ASSERT_TRUE(lvproj::load(files[0], stored));
    EXPECT_EQ(autosave::headerValue(stored, autosave::kKeySourcePath), gone);
    EXPECT_FLOAT_EQ(stored.params.parallaxAmount, 3.5f);
    // Closing asks before the work is dropped.
    EXPECT_FALSE(w->maybeSaveChanges());
    // The prompt answered Cancel, so maybeSaveChanges returned false, and it asked only once.
    EXPECT_EQ(saveQuestions, 1);
    w->finishCleanExit();
}

TEST_F(HostileWindowTest, ADamagedRecordedProjectFallsBackToTheRecordedImage) {
    const QString picture = image(QStringLiteral("a.png"), 64, 48);
    const QString path = dir.filePath(QStringLiteral("work.lvproj"));
    {
        auto crashed = window();
        crashed->loadImageFromPath(picture);
        crashed->doSaveProject(path);
        ASSERT_EQ(crashed->document().projectPath, path);
        // Changed after the project was saved, so a recovered value of 6 can only come from the
        // autosave.
        crashed->document().params.parallaxAmount = 6.0f;
        crashed->document().documentDirty = true;
        ASSERT_TRUE(crashed->autosaveNow(nullptr));
    }
    cutEnd(path, 40); // the image blob is cut short

    auto w = window();
    w->checkForRecovery();
    ASSERT_TRUE(w->imageLoaded());
    EXPECT_EQ(w->document().sourcePath, picture);
    EXPECT_FLOAT_EQ(w->document().params.parallaxAmount, 6.0f);
    EXPECT_TRUE(w->document().documentDirty);
    // The recovered work is no longer tied to the damaged project file; it rests on the image
    // alone.
    EXPECT_TRUE(w->document().projectPath.isEmpty());
    ASSERT_FALSE(warnings.isEmpty());
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("Open Project: Could not load project:\n")))
        << warnings[0].toStdString();
    w->finishCleanExit();
}

TEST_F(HostileWindowTest, ADamagedDepthModelIsReportedAndKeptInSavesAndAutosaves) {
    const QString path = project(QStringLiteral("model.lvproj"), QByteArray(64, 'm'));
    // The model is the last blob, so the cut leaves 54 of its 64 bytes and does not touch the
    // image before it.
    cutEnd(path, 10);
    lvproj::Project stored;
    // A short model does not make the load fail. It is flagged and its remaining bytes are kept
    // apart in damagedDepthModel.
    ASSERT_TRUE(lvproj::load(path, stored));
    ASSERT_TRUE(stored.depthModelDamaged);

    auto w = window();
    w->loadProjectFile(path);
    ASSERT_TRUE(w->imageLoaded());
    EXPECT_EQ(warnings, QStringList{QStringLiteral("Open Project: ") + lvproj::depthModelWarning(stored)});

    struct Case {
        const char* name;
        std::function<lvproj::Project()> record;
    };
    // Three ways the damaged model can travel on: through a save that is read back from disk,
    // through the project built for an autosave, and through a recovery into another window. The
    // save runs first on the shared window, so the later two also show that saving did not lose
    // the bytes.
    const Case cases[] = {
        {"saved project",
         [&] {
             const QString again = dir.filePath(QStringLiteral("again.lvproj"));
             w->doSaveProject(again);
             lvproj::Project back;
             EXPECT_TRUE(lvproj::load(again, back));
             return back;
         }},
        {"autosave",
         [&] {
             lvproj::Project slim;
             w->buildSlimProject(slim);
             return slim;
         }},
        {"recovered autosave",
         [&] {
             lvproj::Project slim;
             w->buildSlimProject(slim);
             auto other = window();
             // This window starts from its own image without a model, so the damaged bytes it
             // passes on can only come from the recovered project.
             other->loadImageFromPath(image(QStringLiteral("other.png"), 64, 48));
             other->applyRecoveredProject(slim);
             lvproj::Project out;
             other->buildSlimProject(out);
             other->finishCleanExit();
             return out;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const lvproj::Project r = c.record();
        EXPECT_TRUE(r.depthModelDamaged);
        // Compared with the bytes of the first load, so a further loss at any step would show.
        EXPECT_EQ(r.damagedDepthModel, stored.damagedDepthModel);
    }
    w->finishCleanExit();
}

} // namespace
