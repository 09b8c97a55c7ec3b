// The document lifecycle: opening images (status, state, failures), the carry-over question and the
// rescaling of carried work, New, and the save question on close - every question answered by the
// test through the window's prompts.
#include "AppSettings.h"
#include "depthedit/DepthEditorController.h"
#include "lv_xisf.h"
#include "window/MainWindow.h"
#include "window/PreviewView.h"
#include "window/RenderScheduler.h"
#include "window/SplashScreen.h"
#include "window_test.h"

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QStackedLayout>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Drives MainWindow's open, carry-over, New and close paths without a dialog. answer() replaces
// the window's prompts with lambdas that return preset answers and record each question in
// `asked`; the tests then read the document, status bar, title and settings to see what the answer
// led to. Images are small files that png() writes into the test's directory. Where a test loops
// over cases, each case builds a new MainWindow, and `asked` is reset wherever its counts are
// checked per case.
struct Asked {
    int save = 0;
    int carry = 0;
    int yesNo = 0;
    QString carryText;
    QString carryInformative;
    QStringList warnings;
};

class DocumentsTest : public lvtest::WindowDirTest {
protected:
    // Installs answering prompts: save question -> saveAnswer, carry question -> carryAnswer,
    // yes/no -> yes.
    void answer(MainWindow& w, DocumentPrompts::SaveAnswer saveAnswer, int carryAnswer, bool yes = true) {
        // The answers are copied into the lambdas when they are installed, so changing one later
        // takes another call of answer(). `asked`, `pickedFile` and `savedFile` are reached
        // through `this` and read when the prompt runs, so a test may set the files after this
        // call.
        w.documentPrompts().askSave = [=, this](QWidget*, const QString&, const QString&) {
            ++asked.save;
            return saveAnswer;
        };
        w.documentPrompts().askCarry = [=, this](QWidget*, const QString& text, const QString& informative) {
            ++asked.carry;
            asked.carryText = text;
            asked.carryInformative = informative;
            return carryAnswer;
        };
        w.documentPrompts().askYesNo = [=, this](QWidget*, const QString&, const QString&) {
            ++asked.yesNo;
            return yes;
        };
        w.documentPrompts().warn = [this](QWidget*, const QString& title, const QString& text) {
            // Title and text are joined into one string, so a test can check both with a single
            // startsWith.
            asked.warnings << title + QStringLiteral(": ") + text;
        };
        w.documentPrompts().openFileName = [this](QWidget*, const QString&, const QString&, const QString&) {
            return pickedFile;
        };
        w.documentPrompts().saveFileName = [this](QWidget*, const QString&, const QString&, const QString&,
                                                  const QString&) { return savedFile; };
    }

    // Writes a colour gradient of the given size and returns its path. EXPECT_TRUE stands here
    // because GoogleTest's ASSERT macros cannot be used in a function that returns a value.
    QString png(const char* name, int w, int h) {
        QImage image(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, 128));
        const QString path = dir.filePath(QLatin1String(name));
        EXPECT_TRUE(image.save(path));
        return path;
    }

    Asked asked;
    // Answer of the open-file dialog; empty means cancelled.
    QString pickedFile;
    QString savedFile; // answer of the save-file dialog; empty: cancelled
};

TEST_F(DocumentsTest, OpeningAnImageMakesItTheCleanSourceAndShowsIt) {
    MainWindow w;
    answer(w, DocumentPrompts::Discard, 1);
    const QString path = png("M42.png", 64, 48);
    pickedFile = path;
    // Read before the open, since the check further down asks only that the number has grown, not
    // for a fixed value.
    const int generation = w.document().imageGeneration;
    w.openImage();
    ASSERT_TRUE(w.imageLoaded());
    EXPECT_EQ(w.document().sourceImage.width, 64);
    EXPECT_EQ(w.document().sourceImage.height, 48);
    EXPECT_EQ(w.document().sourceQImage.size(), QSize(64, 48));
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("M42.png  -  64 x 48"));
    EXPECT_EQ(w.document().sourcePath, path);
    EXPECT_EQ(w.document().sourceImageId, QStringLiteral("source"));
    EXPECT_FALSE(w.document().documentDirty);
    EXPECT_GT(w.document().imageGeneration, generation);
    EXPECT_EQ(w.previewPages()->currentWidget(), w.preview());
    EXPECT_TRUE(w.preview()->hasImage());
    EXPECT_EQ(QSettings().value(QStringLiteral("lastImagePath")).toString(), path);
    EXPECT_EQ(QSettings().value(QStringLiteral("recent/images")).toStringList().value(0), path);
    EXPECT_FALSE(w.renderPipeline().state().stageProgress) << "the loader's hook ends with the load";
    EXPECT_EQ(asked.carry, 0) << "nothing to carry over from an empty window";
    EXPECT_TRUE(asked.warnings.isEmpty());

    // A cancelled file dialog changes nothing.
    pickedFile.clear();
    // Removed first, so that a cancelled dialog that still wrote the setting would make it
    // reappear.
    QSettings().remove(QStringLiteral("lastImagePath"));
    w.openImage();
    EXPECT_FALSE(QSettings().contains(QStringLiteral("lastImagePath")));
    EXPECT_EQ(w.document().sourcePath, path);
}

TEST_F(DocumentsTest, AnXisfWithAPlateSolutionShowsItsScale) {
    lve::Image image(40, 30, 1);
    // Values repeat from 0 to 96/97, which keeps the picture within 0 to 1 without being flat.
    for (size_t i = 0; i < image.data.size(); ++i) image.data[i] = float(i % 97) / 97.0f;
    lve::Wcs wcs;
    // The scale goes in as 1.2345 arcseconds per pixel, and the status bar is expected to show it
    // with three decimals as 1.234.
    ASSERT_TRUE(lve::makeSyntheticWcs(83.8, -5.4, 1.2345, 0.0, 40, 30, wcs));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(lve::writeXisf(image, bytes, &wcs));
    const QString path = dir.filePath(QStringLiteral("solved.xisf"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    // Closed before the load, so that the buffered bytes are on disk when the window reads the
    // file.
    f.close();

    MainWindow w;
    answer(w, DocumentPrompts::Discard, 1);
    w.loadImageFromPath(path);
    ASSERT_TRUE(w.imageLoaded());
    EXPECT_TRUE(w.document().sourceBytesHaveWcs);
    // The document keeps the whole XISF file, byte count included, and not only the decoded
    // pixels.
    EXPECT_EQ(w.document().sourceBytes.size(), qsizetype(bytes.size()));
    EXPECT_EQ(w.statusBar()->currentMessage(),
              QStringLiteral("solved.xisf  -  40 x 30  -  WCS: 1.234 arcsec/px"));

    // A PNG opened next never shows a solution, and keeps no file bytes.
    w.loadImageFromPath(png("plain.png", 40, 30));
    EXPECT_FALSE(w.document().wcs.valid);
    EXPECT_TRUE(w.document().sourceBytes.isEmpty());
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("plain.png  -  40 x 30"));
}

TEST_F(DocumentsTest, AFileThatDoesNotDecodeLeavesTheDocumentAsItWas) {
    MainWindow w;
    answer(w, DocumentPrompts::Discard, 1);
    const QString good = png("good.png", 32, 16);
    w.loadImageFromPath(good);
    // Set by hand because a loaded image starts clean: a failed open that reset the flag would
    // otherwise go unseen.
    w.document().documentDirty = true;
    const int generation = w.document().imageGeneration;
    const QString bad = dir.filePath(QStringLiteral("notes.txt.png"));
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is no picture");
    f.close();
    w.loadImageFromPath(bad);
    // An ASSERT, because first() on the next line needs an entry in the list.
    ASSERT_EQ(asked.warnings.size(), 1);
    EXPECT_TRUE(asked.warnings.first().startsWith(QStringLiteral("Open Image: Could not load image:\n")));
    EXPECT_EQ(w.document().sourcePath, good);
    EXPECT_EQ(w.document().sourceImage.width, 32);
    EXPECT_EQ(w.document().imageGeneration, generation);
    EXPECT_TRUE(w.document().documentDirty);
}

TEST_F(DocumentsTest, TheOpenCommandWritesItsSettingsOnceWhenTheOpenEnds) {
    // Each write of the settings file waits for the disk: the chosen file is filed as the dialog's
    // start folder (and, when it opens, first in the recent list) in one write as the open ends,
    // none before. Read from the file itself, where a fresh process finds them.
    const auto onDisk = [](const QString& path) {
        // Counts how often the path occurs in the settings file. A file that cannot be opened
        // gives -1, which cannot pass for a count of 0.
        QFile f(QSettings().fileName());
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count(path.toUtf8())) : -1;
    };
    struct Case {
        const char* name;
        bool decodes;
        int timesFiled; // start folder, and the recent list when it opened
    };
    const Case kCases[] = {{"an image", true, 2}, {"a file that does not decode", false, 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        answer(w, DocumentPrompts::Discard, 1);
        pickedFile = png("first.png", 64, 32);
        w.openImage();
        ASSERT_TRUE(w.imageLoaded());
        // Work to carry, so that the open asks once its file has decoded.
        w.document().externalDepthMap = lve::Image(64, 32, 0);
        pickedFile = c.decodes ? png("second.png", 32, 16) : dir.filePath(QStringLiteral("notes.png"));
        if (!c.decodes) {
            // The block ends the file's life, which closes it and flushes the text before
            // openImage() reads it.
            QFile f(pickedFile);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("this is no picture");
        }
        // Stays -1 if neither prompt runs, so the check for 0 below also proves that the open was
        // observed midway.
        int duringOpen = -1;
        // The installed prompt is copied before it is replaced; the new lambda calls the copy, so
        // the question is still counted and answered. The decodable file is observed here, the
        // other one through the warning.
        const auto carry = w.documentPrompts().askCarry;
        w.documentPrompts().askCarry = [&](QWidget* parent, const QString& text, const QString& informative) {
            duringOpen = onDisk(pickedFile);
            return carry(parent, text, informative);
        };
        const auto warn = w.documentPrompts().warn;
        w.documentPrompts().warn = [&](QWidget* parent, const QString& title, const QString& text) {
            duringOpen = onDisk(pickedFile);
            warn(parent, title, text);
        };
        w.openImage();
        EXPECT_EQ(duringOpen, 0) << "written before the open ended";
        EXPECT_EQ(onDisk(pickedFile), c.timesFiled);
        EXPECT_EQ(QSettings().value(QStringLiteral("lastImagePath")).toString(), pickedFile);
        EXPECT_EQ(QSettings().value(QStringLiteral("recent/images")).toStringList().contains(pickedFile),
                  c.decodes);
        // The carry answer 1 starts fresh, so the second image is loaded; after a failed decode
        // the first one, 64 wide, remains.
        EXPECT_EQ(w.document().sourceImage.width, c.decodes ? 32 : 64);
    }
}

TEST_F(DocumentsTest, TheCarryQuestionIsAskedOnlyForTheSameProportionsWithWorkToCarry) {
    struct Case {
        const char* name;
        int oldW, oldH, newW, newH;
        bool depthMap;
        QString script;
        // Return value of askCarrySession: 0 carries the work over, 1 starts fresh.
        int expected;
        const char* scale; // %5 of the question; nullptr: no question
        const char* informative;
    };
    const QString script2d = QStringLiteral("path_start fps=24\nwaypoint x=100 y=50\n");
    const QString script3d = QStringLiteral("path_start mode=3d\n");
    // In the second case the width shrinks by 0.5 and the height by 1000/2100, about 0.476, so the
    // two scales lie some 5 % apart. A 3-D flight alone still leads to the question, but with a
    // text saying that it is kept either way.
    const Case kCases[] = {
        {"half size with a depth map", 4000, 2000, 2000, 1000, true, QString(), 0, "0.5",
         "Carry over:\n    - the external depth map, resampled"},
        {"proportions differ by more than 1 %", 4000, 2100, 2000, 1000, true, QString(), 1, nullptr, nullptr},
        {"same size", 64, 48, 64, 48, true, script2d, 1, nullptr, nullptr},
        {"nothing to carry", 4000, 2000, 2000, 1000, false, QString(), 1, nullptr, nullptr},
        {"2-D flyby", 100, 50, 300, 150, false, script2d, 0, "3",
         "Carry over:\n    - the flyby path, rescaled to the new pixel size"},
        {"only a 3-D flight", 100, 50, 200, 100, false, script3d, 0, "2",
         "The 3D flight is kept either way: its coordinates are world units, independent of image size."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        asked = Asked();
        // The prompt would answer 0, so a result of 1 can only come from a call that did not ask.
        answer(w, DocumentPrompts::Discard, 0);
        // Sizes are set directly on the document; askCarrySession() needs no file to have been
        // loaded.
        w.document().sourceImage = lve::Image(c.oldW, c.oldH, 0);
        if (c.depthMap) w.document().externalDepthMap = lve::Image(c.oldW, c.oldH, 0);
        w.document().flybyScript = c.script;
        EXPECT_EQ(w.askCarrySession(c.newW, c.newH), c.expected);
        EXPECT_EQ(asked.carry, c.scale ? 1 : 0);
        if (!c.scale) continue;
        EXPECT_EQ(asked.carryText,
                  QStringLiteral("The new images are %1 x %2 px, the same proportions as the "
                                 "current %3 x %4 px at %5x the scale.")
                      .arg(c.newW)
                      .arg(c.newH)
                      .arg(c.oldW)
                      .arg(c.oldH)
                      .arg(QLatin1String(c.scale)));
        EXPECT_EQ(asked.carryInformative, QLatin1String(c.informative));
    }
}

// Calls rescaleSessionTo() directly, with the old size first and the new one second, and checks
// the flyby frame, the depth map and the depth editor's sync key.
TEST_F(DocumentsTest, CarriedWorkIsRescaledToTheNewSize) {
    MainWindow w;
    w.document().params.flybyFrameW = 1920;
    w.document().params.flybyFrameH = 20;
    w.document().externalDepthMap = lve::Image(4000, 40, 0);
    // A constant map stays constant under resampling, so one sample is enough to check the values.
    std::fill(w.document().externalDepthMap.data.begin(), w.document().externalDepthMap.data.end(), 0.25f);
    w.depthEditing().setSyncKey(QStringLiteral("old"));
    // Both sides halve: the frame width 1920 becomes 960, while the height 20 would become 10 and
    // is raised to 16.
    w.rescaleSessionTo(4000, 40, 2000, 20);
    EXPECT_EQ(w.document().params.flybyFrameW, 960);
    EXPECT_EQ(w.document().params.flybyFrameH, 16) << "never below 16";
    EXPECT_EQ(w.document().externalDepthMap.width, 2000);
    EXPECT_EQ(w.document().externalDepthMap.height, 20);
    EXPECT_FLOAT_EQ(w.document().externalDepthMap.data[0], 0.25f);
    EXPECT_TRUE(w.depthEditing().syncKey().isEmpty());

    // A frame width of 0 stays 0 and is not raised to the minimum of 16.
    w.document().params.flybyFrameW = 0;
    // The address of the pixels shows whether the map was rebuilt; comparing values could not
    // tell, because a resampled constant map looks the same.
    const float* before = w.document().externalDepthMap.data.data();
    w.rescaleSessionTo(1000, 10, 2000, 20);
    EXPECT_EQ(w.document().params.flybyFrameW, 0);
    EXPECT_EQ(w.document().externalDepthMap.data.data(), before) << "a map of the new size is left alone";
    w.document().params.flybyFrameW = 30;
    // Half of 30 is 15, just under the minimum, so the result is 16.
    w.rescaleSessionTo(1000, 10, 500, 5);
    EXPECT_EQ(w.document().params.flybyFrameW, 16) << "the minimum wins over the new width";
    w.rescaleSessionTo(0, 2, 4, 2); // nothing without four positive sizes
    EXPECT_EQ(w.document().params.flybyFrameH, 16);
}

TEST_F(DocumentsTest, OpeningALargerImageCarriesOrDropsTheWorkAsAnswered) {
    struct Case {
        const char* name;
        int carryAnswer;
        bool yes; // answer to the flyby rescale question of a fresh start
        bool loaded;
        bool dirty;
        bool linked;
        const char* script;
        int frameW;
    };
    // The image doubles from 20 x 10 to 40 x 20. Carrying over doubles the waypoint from 100, 50
    // to 200, 100 and the frame width from 15 to 30. A fresh start puts the frame width back to 0
    // and rescales the path only when the yes/no question is answered yes. Cancel, answer 2,
    // leaves image, path, frame, project link and dirty flag as they were.
    const Case kCases[] = {
        {"carry over", 0, true, true, true, true, "waypoint x=200 y=100", 30},
        {"start fresh, rescale the path", 1, true, true, false, false, "waypoint x=200 y=100", 0},
        {"start fresh, keep the path", 1, false, true, false, false, "waypoint x=100 y=50", 0},
        {"cancel", 2, true, false, true, true, "waypoint x=100 y=50", 15},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        asked = Asked();
        MainWindow w;
        answer(w, DocumentPrompts::Discard, c.carryAnswer, c.yes);
        w.loadImageFromPath(png("small.png", 20, 10));
        w.document().flybyScript = QStringLiteral("path_start fps=24\nwaypoint x=100 y=50\n");
        // The image size the waypoints refer to, equal to small.png, so the path has a known scale
        // to be converted from.
        w.document().flybyScriptSize = QSize(20, 10);
        // Gives the document a project link; the title and projectPath below show whether the open
        // kept it or dropped it.
        w.setProjectPath(dir.filePath(QStringLiteral("work.lvproj")));
        w.document().params.flybyFrameW = 15;
        w.document().documentDirty = true;
        w.loadImageFromPath(png("large.png", 40, 20));
        EXPECT_EQ(asked.carry, 1);
        EXPECT_EQ(w.document().sourceImage.width, c.loaded ? 40 : 20);
        EXPECT_EQ(w.document().documentDirty, c.dirty);
        EXPECT_EQ(!w.document().projectPath.isEmpty(), c.linked);
        EXPECT_EQ(w.windowTitle(),
                  c.linked ? QStringLiteral("work - Lumivista Studio") : QStringLiteral("Lumivista Studio"));
        EXPECT_TRUE(w.document().flybyScript.contains(QLatin1String(c.script)))
            << w.document().flybyScript.toStdString();
        EXPECT_EQ(w.document().params.flybyFrameW, c.frameW);
        EXPECT_EQ(asked.yesNo, c.carryAnswer == 1 ? 1 : 0) << "only a fresh start asks about the path";
    }
}

TEST_F(DocumentsTest, ClosingWithUnsavedChangesAsksFirst) {
    struct Case {
        const char* name;
        bool image;
        bool dirty;
        DocumentPrompts::SaveAnswer answer;
        int questions;
        bool accepted;
        const char* saveAs; // the save dialog's answer ("" cancels it)
    };
    // The first two cases install Cancel as the answer, which would refuse the close, so an
    // accepted close shows that no question was asked. Save with a cancelled file dialog counts as
    // a refusal too.
    const Case kCases[] = {
        {"clean", true, false, DocumentPrompts::Cancel, 0, true, ""},
        {"dirty without an image", false, true, DocumentPrompts::Cancel, 0, true, ""},
        {"cancel", true, true, DocumentPrompts::Cancel, 1, false, ""},
        {"discard", true, true, DocumentPrompts::Discard, 1, true, ""},
        {"save, dialog cancelled", true, true, DocumentPrompts::Save, 1, false, ""},
        {"save as a project", true, true, DocumentPrompts::Save, 1, true, "closing.lvproj"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        asked = Asked();
        // An empty string in the table becomes an empty QString, which the save dialog's prompt
        // passes on as cancelled.
        savedFile = *c.saveAs ? dir.filePath(QLatin1String(c.saveAs)) : QString();
        MainWindow w;
        answer(w, c.answer, 1);
        if (c.image) w.loadImageFromPath(png("a.png", 8, 8));
        w.document().documentDirty = c.dirty;
        // Started by hand so that a render is pending at the close: an accepted close must stop
        // the timer, a refused one must leave it running.
        w.renderScheduling().timer()->start(1000);
        QCloseEvent event;
        // sendEvent delivers the event before it returns, so the answer can be read from `event`
        // on the next lines, with no event loop in between.
        QCoreApplication::sendEvent(&w, &event);
        EXPECT_EQ(asked.save, c.questions);
        EXPECT_EQ(event.isAccepted(), c.accepted);
        EXPECT_EQ(w.renderScheduling().timer()->isActive(), !c.accepted)
            << "a refused close leaves the window running";
        EXPECT_TRUE(asked.warnings.isEmpty());
        if (!savedFile.isEmpty()) {
            EXPECT_TRUE(QFile::exists(savedFile)) << "closed only after the save";
        }
    }
}

TEST_F(DocumentsTest, NewEmptiesTheDocumentAndShowsTheWelcomePage) {
    MainWindow w;
    answer(w, DocumentPrompts::Cancel, 1);
    w.loadImageFromPath(png("a.png", 16, 8));
    // Moves the output away from mode 2, so that the later check for 2 proves New put it back.
    w.outputAction(1)->setChecked(true);
    w.document().params.parallaxAmount = 5.0f;
    w.document().flybyScript = QStringLiteral("path_start\n");
    w.document().documentDirty = true;
    w.newDocument();
    EXPECT_EQ(asked.save, 1);
    EXPECT_TRUE(w.imageLoaded()) << "cancelled: nothing changes";

    // Installs the prompts again with Discard. The same document is still loaded and dirty,
    // because the first newDocument() was cancelled.
    answer(w, DocumentPrompts::Discard, 1);
    const int generation = w.document().imageGeneration;
    w.newDocument();
    EXPECT_FALSE(w.imageLoaded());
    EXPECT_TRUE(w.document().sourceQImage.isNull());
    EXPECT_FALSE(w.renderPipeline().state().renderBase.usable());
    EXPECT_TRUE(w.document().flybyScript.isEmpty());
    // Compared with a newly built LVParams and not with a number, so the test holds if the default
    // changes.
    EXPECT_FLOAT_EQ(w.document().params.parallaxAmount, lve::LVParams().parallaxAmount);
    EXPECT_EQ(w.currentOutputMode(), 2);
    EXPECT_GT(w.document().imageGeneration, generation);
    EXPECT_FALSE(w.document().documentDirty);
    EXPECT_EQ(w.previewPages()->currentWidget(), w.welcome());
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("New. Open an image to begin."));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Lumivista Studio"));
}

} // namespace
