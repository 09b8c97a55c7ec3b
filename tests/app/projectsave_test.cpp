// Saving and opening projects in the main window: stored bytes reused, every role restored, the
// command line, undecodable sources, the Save As file name and failed writes - every question and
// file dialog answered by the test through the window's prompts.
#include "AppSettings.h"
#include "documents/ProjectFile.h"
#include "documents/ProjectSave.h"
#include "lv_xisf.h"
#include "panel_widgets.h"
#include "project_fixture.h"
#include "window/MainWindow.h"
#include "window/SplashScreen.h"
#include "window/panels/ParallaxPanel.h"
#include "window_test.h"

#include <QAction>
#include <QFile>
#include <QSlider>
#include <QStackedLayout>
#include <QStatusBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The prompt callbacks read these members when a question is asked, not when answer() runs. A test
// can therefore change yes or pickedFile between two saves of the same window and get the new
// answer. gtest builds a fresh fixture for each test, so changed answers do not leak into the next
// one.
class ProjectSaveTest : public lvtest::WindowDirTest {
protected:
    // Call it on each new window before the first action that may ask something. The callbacks
    // capture the fixture, so the window must not outlive it; the tests keep their windows as
    // locals.
    void answer(MainWindow& w) {
        w.documentPrompts().askSave = [this](QWidget*, const QString&, const QString&) { return saveAnswer; };
        // Neither this answer nor the save answer is recorded, so a test can see that these
        // questions were put only by what follows from them.
        w.documentPrompts().askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
        w.documentPrompts().askYesNo = [this](QWidget*, const QString& title, const QString& text) {
            // Title and text are joined into one string, so a check such as "Save Project: Nothing
            // to save yet..." covers both at once.
            questions << title + QStringLiteral(": ") + text;
            return yes;
        };
        w.documentPrompts().warn = [this](QWidget*, const QString& title, const QString& text) {
            warnings << title + QStringLiteral(": ") + text;
        };
        w.documentPrompts().inform = [this](QWidget*, const QString& title, const QString& text) {
            infos << title + QStringLiteral(": ") + text;
        };
        // Opening and saving share pickedFile; an empty string stands for a cancelled dialog.
        w.documentPrompts().openFileName = [this](QWidget*, const QString&, const QString&, const QString&) {
            return pickedFile;
        };
        // The name goes back exactly as the test set it, without the suffix being added. What the
        // tests see appended is thus the window's own work, as it would be with a dialog that
        // ignores the suffix.
        w.documentPrompts().saveFileName = [this](QWidget*, const QString&, const QString& start,
                                                  const QString&, const QString& suffix) {
            saveStart = start;
            saveSuffix = suffix;
            return pickedFile;
        };
    }

    // EXPECT is used because the ASSERT macros need a function that returns void. The file is
    // closed by its destructor on return, so the bytes are on disk before the caller uses the
    // path.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    // A file that cannot be opened reads as empty, so comparing two reads tells something only
    // when one of the files is known to have content.
    static QByteArray readFile(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Goes straight through lvproj::save without a window, so the stored content is what the test
    // built and not what a document made of it.
    QString saveFixture(const QString& name, const lvproj::Project& p) {
        const QString path = dir.filePath(name);
        QString error;
        EXPECT_TRUE(lvproj::save(path, p, &error)) << error.toStdString();
        return path;
    }

    // An XISF image file of w x h x 3 with a plate solution when solved.
    QString xisfImage(const QString& name, int w, int h, bool solved) {
        // The solution is made in both cases but handed over only when solved; a null pointer
        // gives a file without one.
        const lve::Wcs wcs = lvtest::sampleSolution(w, h);
        return writeFile(name, lvproj::encodeXisf(lvtest::gradientImage(w, h, 3), solved ? &wcs : nullptr));
    }

    // The defaults accept everything; a test that wants a refusal or a cancel sets it before the
    // call.
    DocumentPrompts::SaveAnswer saveAnswer = DocumentPrompts::Save;
    bool yes = true;
    QString pickedFile;
    // Holds what the latest save dialog was given; each call overwrites it.
    QString saveStart;
    QString saveSuffix;
    // The three lists are not cleared during a test, so a size check counts everything since the
    // test began, over all its windows.
    QStringList questions;
    QStringList warnings;
    QStringList infos;
};

// One window saves an image as a project, and a second one opens that project and saves it
// elsewhere. Equal bytes demand that no part of the file varies from save to save and that opening
// and saving lose nothing on the way.
TEST_F(ProjectSaveTest, SaveOpenSaveKeepsTheFileByteForByte) {
    const QString imagePath = xisfImage(QStringLiteral("M42.xisf"), 48, 32, true);
    const QString first = dir.filePath(QStringLiteral("first.lvproj"));
    {
        // The block destroys the first window before the file is examined, so the second window
        // cannot share any document state with it.
        MainWindow w;
        answer(w);
        w.loadImageFromPath(imagePath);
        ASSERT_TRUE(w.imageLoaded());
        // Set by hand so that the false checked below can come only from the successful save.
        w.document().documentDirty = true;
        w.doSaveProject(first);
        ASSERT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(w.document().documentDirty);
        EXPECT_EQ(w.document().projectPath, first);
        // The title shows the name without its suffix, while the tool tip and the status bar show
        // the whole file name.
        EXPECT_EQ(w.windowTitle(), QStringLiteral("first - Lumivista Studio"));
        EXPECT_EQ(lvtest::found<QAction>(w, "saveProjectAction")->toolTip(),
                  QStringLiteral("Save over first.lvproj."));
        EXPECT_TRUE(lvtest::found<QAction>(w, "saveProjectAction")->isEnabled());
        EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Project saved: first.lvproj"));
        // A default QSettings object finds the same store as the window, so this reads what the
        // save wrote.
        EXPECT_EQ(QSettings().value(QStringLiteral("lastProjectPath")).toString(), first);
    }
    lvproj::Project stored;
    ASSERT_TRUE(lvproj::load(first, stored));
    const lvproj::Image* source = stored.imageForRole(QStringLiteral("source"));
    // The pointer is null when no image has the role, so the test has to stop here before using
    // it.
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->data, readFile(imagePath)) << "an XISF source is stored as the file it came from";
    EXPECT_TRUE(source->wcs);

    const QString second = dir.filePath(QStringLiteral("second.lvproj"));
    {
        MainWindow w;
        answer(w);
        w.loadProjectFile(first);
        ASSERT_TRUE(w.imageLoaded());
        EXPECT_EQ(w.document().projectPath, first);
        // The scale comes from the sample solution put into the image file, so it has passed
        // through the image, the project and the second window.
        EXPECT_EQ(w.statusBar()->currentMessage(),
                  QStringLiteral("Project loaded: first.lvproj  -  WCS: 1.500 arcsec/px"));
        w.doSaveProject(second);
    }
    EXPECT_TRUE(warnings.isEmpty());
    // The first file was loaded above and has content, so this cannot be two failed reads
    // comparing equal.
    EXPECT_EQ(readFile(second), readFile(first));
}

// Opens a project that stores its picture as two layers, checks what each part became in the
// document, then saves under another name and compares the new file with the original record.
// Entries that only pass through, such as header lines and unknown parameter lines, have to come
// back too.
TEST_F(ProjectSaveTest, EveryRoleAndCarriedEntrySurvivesOpenAndSave) {
    const lvproj::Project original = lvtest::pairProject(96, 64);
    const QString path = saveFixture(QStringLiteral("pair.lvproj"), original);

    MainWindow w;
    answer(w);
    w.loadProjectFile(path);
    ASSERT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(w.imageLoaded());
    EXPECT_TRUE(w.document().starPairLoaded);
    EXPECT_FALSE(w.document().pairLayersDirty);
    EXPECT_EQ(w.document().sourceImageId, QStringLiteral("starless"));
    EXPECT_TRUE(w.document().wcs.valid) << "the starless layer's solution becomes the source's";
    // The source is the composite of the two layers.
    const lve::Image starless = lvtest::gradientImage(96, 64, 3, 0.4f);
    const lve::Image starsLayer = lvtest::starsImage(96, 64, 3);
    // Row 12, column 12 of a 96 pixel wide plane: 12 * 96 + 12 = 1164.
    const size_t centre = size_t(12) * 96 + 12; // a star centre
    // The expected value is the sum of both layers, cut off at 1. At a star centre the starless
    // layer alone would give a different value, so a source made of just one layer fails here. The
    // gradient's 0.4 has to match what the fixture project used.
    EXPECT_NEAR(w.document().sourceImage.plane(1)[centre],
                std::min(starless.plane(1)[centre] + starsLayer.plane(1)[centre], 1.0f), 1e-6);
    EXPECT_EQ(w.document().externalDepthMap.width, 96);
    EXPECT_EQ(w.document().depthMapName, QStringLiteral("dome.png"));
    EXPECT_EQ(w.document().flybyScript, original.flybyScript);
    EXPECT_EQ(w.document().flybyScriptSize, QSize(96, 64));
    EXPECT_FLOAT_EQ(w.document().params.parallaxAmount, 7.0f);
    EXPECT_EQ(w.currentOutputMode(), 2) << "the stored preview view wins over the output mode";
    EXPECT_EQ(w.windowTitle(), QStringLiteral("pair - Lumivista Studio"));
    // Filling the document from a file must not count as an edit, or closing right after opening
    // would ask to save.
    EXPECT_FALSE(w.document().documentDirty);

    const QString again = dir.filePath(QStringLiteral("again.lvproj"));
    w.doSaveProject(again);
    lvproj::Project back;
    ASSERT_TRUE(lvproj::load(again, back));
    EXPECT_EQ(back.roles, original.roles);
    EXPECT_EQ(back.header.value(QStringLiteral("layout.splitter")), QStringLiteral("400,760"));
    EXPECT_EQ(back.header.value(QStringLiteral("standalone.depthMapName")), QStringLiteral("dome.png"));
    EXPECT_EQ(back.depthModel, original.depthModel);
    EXPECT_EQ(back.extraParamLines, original.extraParamLines);
    EXPECT_EQ(back.flybyScript, original.flybyScript);
    for (const char* role : {"starless", "stars"}) {
        SCOPED_TRACE(role);
        // The next check dereferences the result, so a missing role ends the test here instead of
        // crashing it.
        ASSERT_NE(back.imageForRole(QLatin1String(role)), nullptr);
        EXPECT_EQ(back.imageForRole(QLatin1String(role))->data,
                  original.imageForRole(QLatin1String(role))->data)
            << "unchanged layers are not encoded again";
    }
    const lvproj::Image* depth = back.imageForRole(QStringLiteral("depthmap"));
    ASSERT_NE(depth, nullptr);
    lve::Image depthBack;
    lve::Wcs unused;
    // The depth map is compared after decoding, so its stored bytes may differ as long as the
    // samples agree.
    ASSERT_TRUE(lvproj::decodeStoredImage(depth, depthBack, unused));
    EXPECT_EQ(depthBack.channels, 1);
    // Sample 500 lies in row 5, column 20 of the 96 wide plane (5 * 96 + 20).
    EXPECT_FLOAT_EQ(depthBack.plane(0)[500], lvtest::gradientImage(96, 64, 1, 1.0f).plane(0)[500]);
}

// Only an existing file with the project suffix, in whatever case, opens. The others have to be
// passed over silently, which is why the warnings must stay empty for them as well.
TEST_F(ProjectSaveTest, AProjectNamedOnTheCommandLineOpensAndAnythingElseIsIgnored) {
    const QString project = saveFixture(QStringLiteral("night.LVPROJ"), lvtest::pairProject());
    const QString image = xisfImage(QStringLiteral("image.xisf"), 16, 16, false);
    struct Case {
        const char* name;
        QString arg;
        bool opens;
    };
    const Case cases[] = {
        {"project, capital suffix", project, true},
        {"an image", image, false},
        {"a folder", dir.path(), false},
        {"a missing file", dir.filePath(QStringLiteral("absent.lvproj")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so the project opened by the first one cannot make a later
        // case look opened.
        MainWindow w;
        answer(w);
        w.openProjectFromCommandLine(c.arg);
        EXPECT_EQ(w.imageLoaded(), c.opens);
        // Qt treats a null and an empty string as equal, so QString() matches a path that was
        // never set.
        EXPECT_EQ(w.document().projectPath, c.opens ? project : QString());
        EXPECT_TRUE(warnings.isEmpty());
    }
}

// The container reads well and only the image inside it is bad, so the failure comes after the old
// document has been given up. The project's other content is then applied, but no trace of the
// earlier image may stay beside it.
TEST_F(ProjectSaveTest, AnUndecodableSourceLeavesNothingOfThePreviousDocument) {
    lvproj::Project broken;
    // The size is plausible and only the bytes are wrong, so the project saves and loads and the
    // error appears when the source is decoded.
    broken.images.append(lvproj::Image{QStringLiteral("source"), 40, 30, false, QByteArray("not an image")});
    broken.roles[QStringLiteral("source")] = QStringLiteral("source");
    broken.flybyScript = QStringLiteral("path_start fps=30\n");
    const QString brokenPath = saveFixture(QStringLiteral("broken.lvproj"), broken);

    MainWindow w;
    answer(w);
    // The earlier image has a plate solution, so a leftover solution shows up below just as
    // leftover bytes or pixels would.
    w.loadImageFromPath(xisfImage(QStringLiteral("previous.xisf"), 40, 30, true));
    ASSERT_TRUE(w.imageLoaded());
    w.loadProjectFile(brokenPath);
    // The decoder's reason follows the message.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("Open Project: Project loaded, but its source image "
                                                      "could not be decoded.\n\nCould not load XISF:\n")))
        << warnings[0].toStdString();
    EXPECT_FALSE(w.imageLoaded());
    EXPECT_TRUE(w.document().sourceBytes.isEmpty());
    EXPECT_TRUE(w.document().sourceQImage.isNull());
    EXPECT_FALSE(w.document().wcs.valid);
    EXPECT_EQ(w.document().projectPath, brokenPath) << "the rest of the project is applied and linked";
    EXPECT_EQ(w.document().flybyScript, broken.flybyScript);
    EXPECT_EQ(w.previewPages()->currentWidget(), w.welcome());
    EXPECT_FALSE(lvtest::found<QAction>(w, "saveProjectAction")->isEnabled());

    // Nothing can be saved into the project until a source exists; the file stays as it was.
    const QByteArray before = readFile(brokenPath);
    // Dirty is set by hand to show that a refused save does not clear it. Both ways of saving are
    // tried, the command and the direct call with a path.
    w.document().documentDirty = true;
    w.saveProjectDirect();
    EXPECT_EQ(infos, QStringList{QStringLiteral("Save Project: Nothing to save yet - open an image first.")});
    w.doSaveProject(brokenPath);
    EXPECT_EQ(readFile(brokenPath), before);
    EXPECT_TRUE(w.document().documentDirty);
}

// Here the file is no project at all, so loading fails before anything is replaced and the open
// image stays. This is the counterpart to the undecodable source above, where the document does
// change.
TEST_F(ProjectSaveTest, AnUnreadableProjectLeavesTheDocumentUntouched) {
    const QString garbage = writeFile(QStringLiteral("garbage.lvproj"), QByteArray("NOTAPROJECT"));
    MainWindow w;
    answer(w);
    w.loadImageFromPath(xisfImage(QStringLiteral("kept.xisf"), 24, 20, false));
    // Kept from before the failed load; the comparison below then shows that the source was not
    // touched.
    const QByteArray bytes = w.document().sourceBytes;
    w.loadProjectFile(garbage);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("Open Project: Could not load project:\n")));
    EXPECT_TRUE(w.imageLoaded());
    EXPECT_EQ(w.document().sourceBytes, bytes);
    EXPECT_TRUE(w.document().projectPath.isEmpty());
}

// The suffix is added to the typed name, never put in place of another one: night.txt becomes
// night.txt.lvproj. A name that already ends in it, in any case, stays as typed.
TEST_F(ProjectSaveTest, SaveAsNamesTheFileWithTheProjectSuffix) {
    struct Case {
        const char* name;
        QString typed;
        QString written;
    };
    const Case cases[] = {
        {"no suffix", QStringLiteral("night"), QStringLiteral("night.lvproj")},
        {"capital suffix kept", QStringLiteral("night.LVPROJ"), QStringLiteral("night.LVPROJ")},
        {"other suffix", QStringLiteral("night.txt"), QStringLiteral("night.txt.lvproj")},
    };
    const QString image = xisfImage(QStringLiteral("night.xisf"), 16, 12, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        answer(w);
        w.loadImageFromPath(image);
        pickedFile = dir.filePath(c.typed);
        w.saveProject();
        // The suffix is passed to the dialog so that its own overwrite question can be about the
        // final name.
        EXPECT_EQ(saveSuffix, QStringLiteral("lvproj")) << "the dialog adds the suffix before it asks";
        EXPECT_EQ(w.document().projectPath, dir.filePath(c.written));
        EXPECT_TRUE(QFile::exists(dir.filePath(c.written)));
    }
    // The value comes from the last case: the source night.xisf suggests night.lvproj in the same
    // folder.
    EXPECT_EQ(saveStart, dir.filePath(QStringLiteral("night.lvproj"))) << "suggested from the source file";
    // No question is due, because neither name the window had to complete existed when it was
    // saved.
    EXPECT_TRUE(questions.isEmpty());
}

// The dialog returned notes.txt, so the user has confirmed nothing about notes.txt.lvproj. When
// the window appends the suffix and hits an existing file, it has to ask for itself; a no leaves
// both the file and the document's link alone.
TEST_F(ProjectSaveTest, AnAppendedSuffixNeverReplacesAFileUnasked) {
    const QString existing = writeFile(QStringLiteral("notes.txt.lvproj"), QByteArray("precious"));
    MainWindow w;
    answer(w);
    w.loadImageFromPath(xisfImage(QStringLiteral("a.xisf"), 16, 12, false));
    pickedFile = dir.filePath(QStringLiteral("notes.txt"));
    yes = false;
    w.saveProject();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains(QStringLiteral("notes.txt.lvproj already exists")));
    EXPECT_EQ(readFile(existing), QByteArray("precious"));
    EXPECT_TRUE(w.document().projectPath.isEmpty());

    // Same window and same typed name; only the answer differs, so the overwrite that follows is
    // due to the yes.
    yes = true;
    w.saveProject();
    EXPECT_EQ(w.document().projectPath, existing);
    lvproj::Project back;
    EXPECT_TRUE(lvproj::load(existing, back));
}

// The link, the dirty flag and the stored record may change only once the write has succeeded. A
// good save sets all three up first, so that the failed one has something to spoil.
TEST_F(ProjectSaveTest, AFailedWriteKeepsTheOldFileAndTheDocumentState) {
    const QString image = xisfImage(QStringLiteral("a.xisf"), 16, 12, false);
    MainWindow w;
    answer(w);
    w.loadImageFromPath(image);
    const QString target = dir.filePath(QStringLiteral("kept.lvproj"));
    w.doSaveProject(target);
    ASSERT_EQ(w.document().projectPath, target);
    const QByteArray before = readFile(target);
    // A copy of the record as last saved. The edit to 3 below goes into the live parameters, and a
    // failed save must not carry it over into the record.
    const lvproj::Project recordBefore = w.document().project;

    // A folder where the file should be makes the write fail.
    const QString blocked = dir.filePath(QStringLiteral("blocked.lvproj"));
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/inside")));
    w.document().documentDirty = true;
    w.document().params.parallaxAmount = 3.0f;
    w.doSaveProject(blocked);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("Save Project: Could not save project:\n")));
    EXPECT_EQ(w.document().projectPath, target);
    // The edit is still not on disk, so it has to go on counting as unsaved.
    EXPECT_TRUE(w.document().documentDirty);
    EXPECT_EQ(w.document().project.params.parallaxAmount, recordBefore.params.parallaxAmount);
    EXPECT_EQ(readFile(target), before);
}

// Stored bytes are reused as long as they match the document. A new plate solution makes them
// outdated once; a PNG has none to reuse, so its first save makes them.
TEST_F(ProjectSaveTest, APlateSolveReEncodesTheSourceOnceAndAPngIsEncodedOnFirstSave) {
    MainWindow w;
    answer(w);
    w.loadImageFromPath(xisfImage(QStringLiteral("unsolved.xisf"), 32, 24, false));
    const QByteArray fileBytes = w.document().sourceBytes;
    // The solution is put in directly, as a solve would leave it: the document has one while the
    // kept file bytes do not.
    w.document().wcs = lvtest::sampleSolution(32, 24);
    w.doSaveProject(dir.filePath(QStringLiteral("solved.lvproj")));
    EXPECT_NE(w.document().sourceBytes, fileBytes);
    EXPECT_TRUE(w.document().sourceBytesHaveWcs);
    lve::Image decoded;
    lve::Wcs solution;
    ASSERT_TRUE(lvproj::decodeStoredImage(w.document().project.imageForRole(QStringLiteral("source")),
                                          decoded, solution));
    EXPECT_TRUE(solution.valid);
    const QByteArray encoded = w.document().sourceBytes;
    w.doSaveProject(dir.filePath(QStringLiteral("solved2.lvproj")));
    // Compares addresses, not content: bytes encoded again would sit in another buffer even if
    // they were equal. The copy in encoded shares the buffer and keeps it alive, so its address
    // cannot be given to a new one meanwhile.
    EXPECT_EQ(w.document().sourceBytes.constData(), encoded.constData())
        << "the next save reuses those bytes";

    QImage png(20, 10, QImage::Format_RGB32);
    png.fill(qRgb(10, 200, 30));
    const QString pngPath = dir.filePath(QStringLiteral("flat.png"));
    ASSERT_TRUE(png.save(pngPath));
    w.loadImageFromPath(pngPath);
    // The previous source's bytes must be gone, or the next save would store the old picture under
    // the new one.
    ASSERT_TRUE(w.document().sourceBytes.isEmpty());
    w.doSaveProject(dir.filePath(QStringLiteral("flat.lvproj")));
    EXPECT_FALSE(w.document().sourceBytes.isEmpty());
    ASSERT_TRUE(lvproj::decodeStoredImage(w.document().project.imageForRole(QStringLiteral("source")),
                                          decoded, solution));
    EXPECT_EQ(decoded.width, 20);
}

// maybeSaveChanges returns true when the caller may go on. Answering Save is not enough for that:
// if the Save As dialog is then cancelled, nothing was written, so it returns false and the
// document stays dirty.
TEST_F(ProjectSaveTest, TheSaveQuestionSavesAndOnlyASaveLetsTheCallerGoOn) {
    MainWindow w;
    answer(w);
    w.loadImageFromPath(xisfImage(QStringLiteral("work.xisf"), 16, 12, false));
    w.document().documentDirty = true;
    saveAnswer = DocumentPrompts::Save;
    pickedFile.clear(); // Save As cancelled
    EXPECT_FALSE(w.maybeSaveChanges());
    EXPECT_TRUE(w.document().documentDirty);
    pickedFile = dir.filePath(QStringLiteral("work.lvproj"));
    EXPECT_TRUE(w.maybeSaveChanges());
    EXPECT_FALSE(w.document().documentDirty);
    EXPECT_TRUE(QFile::exists(pickedFile));

    // Linked: the save question saves over the linked file without a dialog.
    w.document().documentDirty = true;
    // An empty pick would act as a cancel, so the true below proves that no file dialog was
    // needed.
    pickedFile.clear();
    EXPECT_TRUE(w.maybeSaveChanges());
    EXPECT_EQ(w.document().projectPath, dir.filePath(QStringLiteral("work.lvproj")));
}

TEST_F(ProjectSaveTest, ProjectsOpenFromTheRecentListAndTheOpenCommand) {
    const QString path = saveFixture(QStringLiteral("recent.lvproj"), lvtest::pairProject());
    MainWindow w;
    answer(w);
    w.openRecentFile(path);
    EXPECT_EQ(w.document().projectPath, path);
    // The newest entry comes first. value(0) gives an empty string for an empty list, so a missing
    // entry fails the check rather than crashing.
    EXPECT_EQ(QSettings().value(QStringLiteral("recent/projects")).toStringList().value(0), path);

    MainWindow other;
    answer(other);
    // The second window takes the path from the dialog, while the first one was given it directly.
    pickedFile = path;
    other.openProject();
    EXPECT_EQ(other.document().projectPath, path);
    EXPECT_TRUE(other.document().starPairLoaded);
}

// Each command has its own message, and the list comparison checks their order as well as their
// number.
TEST_F(ProjectSaveTest, SaveCommandsWithoutAnImageSaySo) {
    MainWindow w;
    answer(w);
    w.saveProject();
    // The link gives the direct save a target although there is no image, so a write that went
    // ahead would leave a file for the last check to find.
    w.document().projectPath = dir.filePath(QStringLiteral("x.lvproj"));
    w.saveProjectDirect();
    EXPECT_EQ(infos, (QStringList{
                         QStringLiteral("Save Project: Open an image first: a project needs a source image."),
                         QStringLiteral("Save Project: Nothing to save yet - open an image first.")}));
    EXPECT_FALSE(QFile::exists(w.document().projectPath));
}

} // namespace

// The record is the truth: a value finer than its slider's step comes back from a project unchanged
// through a render and the next save; only moving the control writes it.
TEST_F(ProjectSaveTest, ValuesFinerThanTheirSliderSurviveOpenRenderAndSave) {
    const QString imagePath = xisfImage(QStringLiteral("fine.xisf"), 48, 32, false);
    const QString first = dir.filePath(QStringLiteral("fine.lvproj"));
    struct Case {
        const char* name;
        // A member pointer lets one table drive the window's parameters and the stored ones alike
        // through params.*field.
        float lve::LVParams::*field;
        float value;
    };
    // Each value lies between two slider positions, 7.5 between 7 and 8 for instance. A value read
    // back from the control would therefore come out visibly rounded.
    const Case kCases[] = {
        {"parallax 7.5 on a whole-pixel slider", &lve::LVParams::parallaxAmount, 7.5f},
        {"hue 12.5 on a whole-degree slider", &lve::LVParams::postHue, 12.5f},
        {"star FWHM 2.25 on a tenths slider", &lve::LVParams::starFwhm, 2.25f},
    };
    {
        MainWindow w;
        answer(w);
        w.loadImageFromPath(imagePath);
        ASSERT_TRUE(w.imageLoaded());
        for (const Case& c : kCases) w.document().params.*c.field = c.value;
        // Puts the values on the controls, which have to round them to show them. If that wrote
        // back into the parameters, the save below would already store the rounded numbers.
        w.syncUiFromParams();
        w.doSaveProject(first);
    }
    const QString second = dir.filePath(QStringLiteral("again.lvproj"));
    {
        MainWindow w;
        answer(w);
        w.loadProjectFile(first);
        ASSERT_TRUE(w.imageLoaded());
        w.renderNow();
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.name);
            EXPECT_FLOAT_EQ(w.document().params.*c.field, c.value) << "after open and a render";
        }
        // Saved before the slider is moved, because the stored file is checked for the untouched
        // 7.5.
        w.doSaveProject(second);
        // Moving the control is what writes the field.
        w.parallaxTab()->parallaxAmountSlider->setValue(w.parallaxTab()->parallaxAmountSlider->value() + 1);
        // Compared with the slider's own value, so the check holds whichever way 7.5 was rounded
        // for display.
        EXPECT_FLOAT_EQ(w.document().params.parallaxAmount,
                        float(w.parallaxTab()->parallaxAmountSlider->value()));
    }
    lvproj::Project stored;
    ASSERT_TRUE(lvproj::load(second, stored));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(stored.params.*c.field, c.value) << "after the next save";
    }
}

// Needs no window: the view is worked out from the project record alone.
TEST(ProjectViewTest, AProjectOpensInItsStoredViewElseInTheViewOfItsOutputMode) {
    struct Row {
        const char* key; // header key, or null for none
        const char* value;
        int outputMode;
        int view;
    };
    // The output mode counts only when neither key is present. A stored view out of range gives 2,
    // so "9" with mode 1 does not fall back to that mode's view 3; text that is no number gives 0
    // for preview.view. For preview.depthMap, "1" gives view 1 and the other values here give 2.
    const Row rows[] = {
        {"preview.view", "4", 1, 4},     {"preview.view", " 0 ", 1, 0},   {"preview.view", "x", 1, 0},
        {"preview.view", "9", 1, 2},     {"preview.view", "-1", 0, 2},    {"preview.depthMap", "1", 3, 1},
        {"preview.depthMap", "0", 3, 2}, {"preview.depthMap", "y", 0, 2}, {nullptr, nullptr, 0, 1},
        {nullptr, nullptr, 1, 3},        {nullptr, nullptr, 2, 2},        {nullptr, nullptr, 3, 3},
        {nullptr, nullptr, 7, 2},
    };
    for (const Row& row : rows) {
        lvproj::Project p;
        p.outputMode = row.outputMode;
        // A row without a key leaves the header empty, which is what makes the mode decide.
        if (row.key) p.header[QLatin1String(row.key)] = QLatin1String(row.value);
        EXPECT_EQ(lvproj::previewViewOf(p), row.view)
            << (row.key ? row.key : "no key") << " " << (row.value ? row.value : "") << " mode "
            << row.outputMode;
    }
    // The output mode a save stores for each view.
    const int modeOfView[][2] = {{0, -1}, {1, 0}, {2, 2}, {3, 1}, {4, -1}, {5, -1}, {6, -1}};
    // For modes 0, 1 and 2 this undoes the choice above: mode 0 opens view 1, which stores 0
    // again. Mode 3 opens view 3, which stores 1. The views with -1 have no output mode of their
    // own.
    for (const auto& row : modeOfView) EXPECT_EQ(lvproj::outputModeOfView(row[0]), row[1]) << row[0];
}
