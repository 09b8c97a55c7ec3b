// Still export of the current view: every view in every format at full resolution (size and a sample
// pixel read back), plate solutions only where they belong, failed writes that leave an existing file
// alone, the start folder of export dialogs and the names the dialog offers.
#include "AppSettings.h"
#include "QtBridge.h"
#include "documents/ProjectSave.h"
#include "export/StillExport.h"
#include "lv_xisf.h"
#include "panel_widgets.h"
#include "pipeline_probe.h"
#include "project_fixture.h"
#include "window/MainWindow.h"
#include "window_test.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Drives a real MainWindow through saveImage with its prompts replaced, then reads back what
// landed on disk and in the settings. Most tests call open first, which routes warnings and the
// file dialog into the fixture's fields and loads a small solved image, and then showView to pick
// the view. A test sets pickedFile before saving, since that string is what the replaced dialog
// returns; left empty, it stands for a cancelled dialog. The warnings list grows across saves, so
// a test that expects an exact message clears it first or relies on nothing having warned before.
class StillExportTest : public lvtest::WindowDirTest {
protected:
    // A window holding a solved 40 x 30 colour image, every prompt answered by the test.
    void open(MainWindow& w) {
        // Title and text are joined so that a test can compare the whole message at once. The
        // lambda captures the fixture, which outlives the window because each test keeps its
        // window as a local.
        w.documentPrompts().warn = [this](QWidget*, const QString& title, const QString& text) {
            warnings << title + QStringLiteral(": ") + text;
        };
        w.documentPrompts().askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
        // Records what the window offered before answering, so title, start path and filter can be
        // checked even when the empty answer cancels the export.
        w.documentPrompts().saveFileName = [this](QWidget*, const QString& title, const QString& start,
                                                  const QString& filter, const QString&) {
            dialogTitle = title;
            dialogStart = start;
            dialogFilter = filter;
            return pickedFile;
        };
        const lve::Wcs wcs = lvtest::sampleSolution(40, 30);
        const QString path = dir.filePath(QStringLiteral("field.xisf"));
        QFile f(path);
        // ASSERT macros return without a value on failure, which is why this helper and showView
        // must stay void.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(lvproj::encodeXisf(lvtest::gradientImage(40, 30, 3, 0.8f), &wcs));
        // Closing flushes the bytes to disk before the window reads the same path.
        f.close();
        w.loadImageFromPath(path);
        ASSERT_TRUE(w.imageLoaded());
        ASSERT_TRUE(w.document().wcs.valid);
    }

    static void showView(MainWindow& w, int view) {
        QAction* action = w.outputAction(view);
        ASSERT_NE(action, nullptr);
        // A disabled action can still be checked from code, but enabling it first puts it in the
        // state a user would click. The mode is compared afterwards because checking the action
        // proves nothing unless the window followed.
        action->setEnabled(true);
        action->setChecked(true);
        ASSERT_EQ(w.currentOutputMode(), view);
    }

    QStringList warnings;
    QString pickedFile;
    QString dialogTitle;
    QString dialogStart;
    QString dialogFilter;
};

TEST_F(StillExportTest, EveryViewExportsAtFullResolutionInEveryFormat) {
    struct Case {
        const char* name;
        int view;
        const char* file;
        int width;     // expected size of what was written
        int channels;  // XISF only
        bool solution; // XISF only: carries the plate solution
        bool lossless; // 8-bit: the sample pixel must match exactly
    };
    // The anaglyph and the stereo pair have no XISF row, as they are exported only as pictures.
    // The pair sets two 40 pixel images side by side, hence 80. Among these rows only the source
    // carries a solution, and only JPEG may change pixel values.
    const Case cases[] = {
        {"source as XISF", 0, "src.xisf", 40, 3, true, true},
        {"source as XISF, capital suffix", 0, "src2.XISF", 40, 3, true, true},
        {"source as TIFF", 0, "src.tif", 40, 0, false, true},
        {"source as PNG", 0, "src.png", 40, 0, false, true},
        {"source as JPEG", 0, "src.jpg", 40, 0, false, false},
        {"depth map as XISF", 1, "depth.xisf", 40, 1, false, true},
        {"depth map as PNG", 1, "depth.png", 40, 0, false, true},
        {"anaglyph as PNG", 2, "ana.png", 40, 0, false, true},
        {"anaglyph as TIFF", 2, "ana.tif", 40, 0, false, true},
        {"anaglyph as JPEG", 2, "ana.jpg", 40, 0, false, false},
        {"stereo pair as PNG", 3, "pair.png", 80, 0, false, true},
        {"stereo pair as TIFF", 3, "pair.tif", 80, 0, false, true},
    };
    MainWindow w;
    open(w);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showView(w, c.view);
        lve::Image expectedFloat;
        QImage expected;
        bool isFloat = false;
        // Rendered before the export as the reference for the read back. The source view is
        // compared with expectedFloat for XISF and with expected for TIFF, PNG and JPEG, so one
        // call has to fill both.
        ASSERT_TRUE(w.renderCurrentViewFullRes(expectedFloat, expected, isFloat));
        pickedFile = dir.filePath(QLatin1String(c.file));
        w.saveImage();
        ASSERT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(QFile::exists(pickedFile));
        // The exported path must be the first recent entry. value(0) gives an empty string for an
        // empty list, so a missing entry fails the comparison instead of reading out of range.
        EXPECT_EQ(QSettings().value(QStringLiteral("recent/images")).toStringList().value(0), pickedFile);
        EXPECT_TRUE(w.statusBar()->currentMessage().startsWith(QStringLiteral("Exported ")));
        EXPECT_TRUE(w.statusBar()->currentMessage().endsWith(
            QStringLiteral(": %1 (%2 x 30)").arg(pickedFile).arg(c.width)));
        // The suffix test must ignore case: src2.XISF has to take this branch to have its channels
        // and solution checked.
        if (stillexport::isXisfPath(pickedFile)) {
            lve::Image back;
            lve::Wcs solution;
            ASSERT_TRUE(lve::loadXisf(pickedFile.toStdString(), back, solution));
            EXPECT_EQ(back.width, c.width);
            EXPECT_EQ(back.height, 30);
            EXPECT_EQ(back.channels, c.channels);
            EXPECT_EQ(solution.valid, c.solution);
            // Column 23 of row 17 is index 703 of the 1200 in a plane. The fixed 40 holds because
            // every XISF row in the table is 40 wide.
            const size_t i = size_t(17) * 40 + 23;
            // The last plane is compared: plane 2 for the colour source, plane 0 for the
            // one-channel depth map. A mix-up of channel order or a lost channel would show there.
            EXPECT_FLOAT_EQ(back.plane(back.channels - 1)[i],
                            expectedFloat.plane(expectedFloat.channels - 1)[i]);
        } else {
            const QImage back(pickedFile);
            ASSERT_FALSE(back.isNull());
            EXPECT_EQ(back.size(), QSize(c.width, 30));
            // Seven pixels from the right edge is x = 33 in a 40 wide picture and x = 73 in the
            // pair, which puts the sample in the pair's right half.
            const QRgb want = expected.pixel(c.width - 7, 17);
            const QRgb got = back.pixel(c.width - 7, 17);
            // JPEG may be off by up to 16 of 255 in each colour channel; the other formats must
            // match exactly.
            const int tolerance = c.lossless ? 0 : 16;
            EXPECT_LE(std::abs(qRed(got) - qRed(want)), tolerance);
            EXPECT_LE(std::abs(qGreen(got) - qGreen(want)), tolerance);
            EXPECT_LE(std::abs(qBlue(got) - qBlue(want)), tolerance);
        }
    }
}

TEST_F(StillExportTest, StarLayerViewsExportAsSolvedXisfAndTheOverlayAsAPicture) {
    MainWindow w;
    open(w);
    // A field with stars, so that the layer views and the overlay have something to show.
    lve::Image field = lvtest::gradientImage(96, 64, 3, 0.3f);
    const lve::Image starLight = lvtest::starsImage(96, 64, 3);
    // Adds the star light to the gradient and caps each sample at 1, so bright stars stay inside
    // the image's range.
    for (size_t i = 0; i < field.data.size(); ++i)
        field.data[i] = std::min(field.data[i] + starLight.data[i], 1.0f);
    const lve::Wcs wcs = lvtest::sampleSolution(96, 64);
    const QString path = dir.filePath(QStringLiteral("stars.xisf"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(lvproj::encodeXisf(field, &wcs));
    f.close();
    w.loadImageFromPath(path);
    // The first image is 40 wide, so 96 shows that the second load really replaced it.
    ASSERT_EQ(w.document().sourceImage.width, 96);

    struct Case {
        const char* name;
        int view;
        const char* file;
    };
    const Case cases[] = {
        {"starless", 4, "layer.xisf"},
        {"stars only", 5, "stars.xisf"},
        {"starless + synthetic stars", 6, "synthetic.xisf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showView(w, c.view);
        pickedFile = dir.filePath(QLatin1String(c.file));
        w.saveImage();
        ASSERT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
        lve::Image back;
        lve::Wcs solution;
        ASSERT_TRUE(lve::loadXisf(pickedFile.toStdString(), back, solution));
        EXPECT_EQ(back.width, 96);
        EXPECT_EQ(back.height, 64);
        EXPECT_TRUE(solution.valid) << "single-image views carry the plate solution";
    }

    showView(w, 2);
    // With the overlay switched on, the anaglyph's view number exports the star overlay instead,
    // as the dialog title below confirms.
    lvtest::found<QAction>(w, "starOverlayAction")->setChecked(true);
    pickedFile = dir.filePath(QStringLiteral("overlay.png"));
    w.saveImage();
    EXPECT_EQ(dialogTitle, QStringLiteral("Export star overlay"));
    EXPECT_FALSE(dialogFilter.contains(QStringLiteral("xisf")));
    ASSERT_FALSE(w.renderPipeline().state().stars.empty());
    ASSERT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(QImage(pickedFile).size(), QSize(96, 64)) << "small pictures are not enlarged";

    // Without stars there is no overlay to export.
    lvtest::pipelineState(w.renderPipeline()).stars.clear();
    w.loadImageFromPath(dir.filePath(QStringLiteral("field.xisf")));
    showView(w, 2);
    lvtest::found<QAction>(w, "starOverlayAction")->setChecked(true);
    w.saveImage();
    // The plain gradient gives the detection nothing to find, so the list is still empty after the
    // save. This rules out the warning having come from some other cause.
    ASSERT_TRUE(w.renderPipeline().state().stars.empty());
    EXPECT_EQ(warnings, QStringList{QStringLiteral("Export: Could not render the star overlay.")});
}

TEST_F(StillExportTest, TheDialogOffersTheViewsFormatsAndName) {
    struct Case {
        const char* name;
        int view;
        QString title;
        QString fileName;
        bool xisfFirst;
    };
    const Case cases[] = {
        {"source", 0, QStringLiteral("Export source image"), QStringLiteral("lumivista_source_image.xisf"),
         true},
        {"depth map", 1, QStringLiteral("Export depth map"), QStringLiteral("lumivista_depth_map.xisf"),
         true},
        {"anaglyph", 2, QStringLiteral("Export anaglyph"), QStringLiteral("lumivista_anaglyph.png"), false},
        {"stereo pair", 3, QStringLiteral("Export stereo pair"), QStringLiteral("lumivista_stereo_pair.png"),
         false},
    };
    MainWindow w;
    open(w);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showView(w, c.view);
        pickedFile.clear(); // cancelled: nothing written
        w.saveImage();
        EXPECT_EQ(dialogTitle, c.title);
        EXPECT_EQ(QFileInfo(dialogStart).fileName(), c.fileName);
        // Both checks share one flag: a view either offers XISF as the first filter or does not
        // mention it at all.
        EXPECT_EQ(dialogFilter.startsWith(QStringLiteral("XISF 32-bit (*.xisf)")), c.xisfFirst);
        EXPECT_EQ(dialogFilter.contains(QStringLiteral("xisf")), c.xisfFirst);
    }
    EXPECT_TRUE(warnings.isEmpty());
    // A cancelled dialog must not remember a folder. The project check at the end depends on this,
    // because a remembered folder would come before the project's.
    EXPECT_FALSE(QSettings().contains(QStringLiteral("export/lastDir")));
    // The name is built in lower case with spaces turned into underscores, while the plus sign is
    // kept.
    EXPECT_EQ(stillexport::defaultFileName(QStringLiteral("lumivista"), stillexport::viewName(6, false),
                                           QStringLiteral(".xisf")),
              QStringLiteral("lumivista_starless_+_synthetic_stars.xisf"));

    w.document().projectPath = dir.filePath(QStringLiteral("orion.lvproj"));
    showView(w, 3);
    // pickedFile is still empty from the loop, so this save is cancelled too and only the offered
    // path counts. The project's base name, orion, takes the place of lumivista.
    w.saveImage();
    EXPECT_EQ(dialogStart, dir.filePath(QStringLiteral("orion_stereo_pair.png")));
}

TEST_F(StillExportTest, AFailedWriteLeavesTheExistingFileAndSaysSo) {
    struct Case {
        const char* name;
        int view;
        const char* file;
    };
    // Each row fails for its own reason: a picture view cannot be stored as XISF, .abc names no
    // image format, and the last name gives no format at all.
    const Case cases[] = {
        {"anaglyph under an XISF name", 2, "old.xisf"},
        {"suffix without a writer", 0, "old.abc"},
        {"no suffix", 0, "old"},
    };
    MainWindow w;
    open(w);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showView(w, c.view);
        pickedFile = dir.filePath(QLatin1String(c.file));
        QFile old(pickedFile);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old contents");
        old.close();
        warnings.clear();
        // Removed so that the check after the save sees only what this save did; a failed export
        // must not enter the recent list.
        QSettings().remove(QStringLiteral("recent/images"));
        w.saveImage();
        EXPECT_EQ(warnings, QStringList{QStringLiteral("Export: Could not write:\n") + pickedFile});
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), QByteArray("old contents"));
        old.close();
        EXPECT_FALSE(QSettings().contains(QStringLiteral("recent/images")));
    }
    // A write into a folder that does not exist fails the same way and leaves nothing behind.
    showView(w, 0);
    warnings.clear();
    pickedFile = dir.filePath(QStringLiteral("absent/out.xisf"));
    w.saveImage();
    EXPECT_EQ(warnings.size(), 1);
    EXPECT_FALSE(QFile::exists(pickedFile));
}

TEST_F(StillExportTest, ExportDialogsStartInTheRememberedFolderThenTheProjectsThenHome) {
    MainWindow w;
    const QString remembered = dir.filePath(QStringLiteral("exports"));
    ASSERT_TRUE(QDir().mkpath(remembered));
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);

    EXPECT_EQ(w.exportStartPath(QStringLiteral("a.png")), QDir(home).filePath(QStringLiteral("a.png")));
    w.document().projectPath = dir.filePath(QStringLiteral("gone/p.lvproj")); // folder need not exist
    EXPECT_EQ(w.exportStartPath(QStringLiteral("a.png")), dir.filePath(QStringLiteral("gone/a.png")));
    // Takes the path of a chosen file and keeps only its folder, which then wins over the
    // project's. Unlike the project's folder, a remembered one must still exist to be used.
    w.rememberExportDir(remembered + QStringLiteral("/chosen.tif"));
    EXPECT_EQ(w.exportStartPath(QStringLiteral("a.png")), remembered + QStringLiteral("/a.png"));
    w.rememberExportDir(QString()); // nothing remembered for an empty path
    EXPECT_EQ(QSettings().value(QStringLiteral("export/lastDir")).toString(), remembered);
    ASSERT_TRUE(QDir(remembered).removeRecursively());
    EXPECT_EQ(w.exportStartPath(QStringLiteral("a.png")), dir.filePath(QStringLiteral("gone/a.png")))
        << "a deleted folder is skipped";
}

TEST_F(StillExportTest, NothingToExportWithoutAnImage) {
    MainWindow w;
    w.documentPrompts().saveFileName = [](QWidget*, const QString&, const QString&, const QString&,
                                          const QString&) {
        // ADD_FAILURE records the failure and carries on, whereas an ASSERT would not compile in a
        // lambda that returns a string.
        ADD_FAILURE() << "no dialog without an image";
        return QString();
    };
    w.saveImage();
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Nothing to save yet - open an image first."));
}

} // namespace
