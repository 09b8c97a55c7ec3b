// Parallax motion and flyby videos from the window: what reaches ffmpeg (a fake one that records its
// arguments), real videos read back with ffprobe (size and frame count of every form), and every way
// the export ends early: no image, no ffmpeg, a failing, crashing or stalling ffmpeg, Cancel.
#include "AppSettings.h"
#include "export/ExportController.h"
#include "export/ExportDialog.h"
#include "export/VideoProgressWindow.h"
#include "fake_ffmpeg.h"
#include "flybyedit/FlybyEditor.h"
#include "flybyedit/FlybyEditorsController.h"
#include "panel_widgets.h"
#include "pipeline_probe.h"
#include "tiny_video.h"
#include "window/MainWindow.h"
#include "window_test.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The render line asks for 80 x 40, yet the tests expect videos of the image's 64 x 32, so a
// mix-up of the two sizes shows. Frame counts are read from the compiled cameras, not assumed to
// be the 6 of the waypoint.
const QString kFlight3D = QStringLiteral("path_start mode=3d fps=30 pos=0,0,-0.96 look=0,0,0\n"
                                         "scene particles=3000\n"
                                         "render width=80 height=40 samples=1\n"
                                         "path_begin\n"
                                         "  waypoint pos=0,0,-0.6 look=0,0,0.1 frames=6\n"
                                         "path_end\n");

// Declares 12 fps, which differs from the stored rate of 20 used below, so the rate test can tell
// which one was applied.
const QString kFlyby =
    QStringLiteral("path_start x=20 y=12 zoom=1 ease=linear fps=12\npath_begin\nwaypoint x=40 y=20 "
                   "move=flyin frames=6 zoom=1.5 warp=0 ease=in hold=0\npath_end\n");

// What the test answers in the export dialog.
struct Choice {
    int format = 0; // 0 MP4, 1 GIF
    // Index in the stereo box. The cases use 0 for plain, 1 anaglyph, 2 full side-by-side, 3 half
    // side-by-side and 4 top-bottom.
    int stereo = 0;
    // Other indexes the cases use are 3, a 1920 x 1080 box, and 6, a 640 x 360 box.
    int sizeIndex = 0; // "Original (no resize)"
    // The two number boxes are filled in when customW is above 0; otherwise the dialog keeps its
    // own values.
    int customW = 0, customH = 0;
};

// Fixture that stands in for the user. setUpWindow() replaces the dialogs with lambdas that read
// choice and target and write down what was asked. They capture the fixture itself, so a test may
// change choice or target after setUpWindow(), as long as it does so before the export starts.
// Each export call returns after the export has ended, so results are checked right behind it.
class VideoExportWindowTest : public lvtest::WindowDirTest {
protected:
    void SetUp() override {
        WindowDirTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone. Without this check
        // the lines below would go on with a directory that may not exist.
        if (HasFatalFailure()) return;
        target = dir.filePath(QStringLiteral("videos/clip.mp4"));
        // The target gets a folder of its own, so files an export leaves beside it can be listed
        // without the fake program or other test files getting in the way.
        QDir().mkpath(dir.filePath(QStringLiteral("videos")));
    }

    // A window with a w x h colour gradient and every question answered by the test.
    void setUpWindow(MainWindow& w, int width, int height) {
        // Each plane gets values from 0 to 1 that wrap every 64 steps. For x = 60, y = 5, c = 0
        // the sum is 70, which wraps to 6 and gives 6 / 63, about 0.095.
        lve::Image image(width, height, 1);
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    image.plane(c)[size_t(y) * width + x] = float((x + y * 2 + c * 10) % 64) / 63.0f;
        w.document().sourceImage = image;
        w.document().sourceQImage = QImage(width, height, QImage::Format_RGB888);
        w.document().sourceQImage.fill(Qt::gray);
        // The image is placed in the document directly instead of through openImage(), so the
        // generation counter has to be advanced here by hand.
        ++w.document().imageGeneration;
        // The expected "6" in the probed parallax sizes below comes from this value.
        w.document().params.wiggleFrames = 6;
        // Title and text are joined with ": ", so one expected string such as "Export failed:
        // ffmpeg exited with code 1." covers both.
        w.documentPrompts().warn = [this](QWidget*, const QString& title, const QString& text) {
            warnings << title + QStringLiteral(": ") + text;
        };
        // Answers with target whatever name or filter is proposed, and keeps the proposal for the
        // checks.
        w.documentPrompts().saveFileName = [this](QWidget*, const QString& title, const QString& start,
                                                  const QString& filter, const QString&) {
            saveTitle = title;
            saveStart = start;
            saveFilter = filter;
            return target;
        };
        w.exports().videoPrompts.askFfmpegMissing = [this](QWidget*) {
            ++ffmpegMissingBoxes;
            return false;
        };
        // The choice goes through the dialog's own widgets and onAccept(), so the dialog's
        // handling of it is tested too. onAccept() has to come last, when the widgets hold their
        // final values.
        w.exports().videoPrompts.runDialog = [this](ExportDialog& d) {
            d.formatCombo()->setCurrentIndex(choice.format);
            d.stereoCombo()->setCurrentIndex(choice.stereo);
            d.sizeCombo()->setCurrentIndex(choice.sizeIndex);
            if (choice.customW > 0) {
                d.widthBox()->setValue(choice.customW);
                d.heightBox()->setValue(choice.customH);
            }
            d.onAccept();
            return true;
        };
    }
    static QString status(const MainWindow& w) { return w.statusBar()->currentMessage(); }
    // A missing file and an empty one both give an empty array.
    static QByteArray readFile(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Opening for writing empties an existing file. The QFile closes at the end of the function,
    // so the bytes are on disk before an export begins. A failing ASSERT here ends this helper,
    // not the calling test.
    void writeTarget(const QByteArray& bytes) const {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // "width,height,frames" of the first video stream, read by ffprobe.
    static QString probe(const QString& path) {
        // With -count_frames ffprobe decodes the stream and counts what it reads, so the result
        // doesn't rest on a frame count stored in the header.
        QProcess p;
        p.start(QStringLiteral("ffprobe"),
                {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                 "stream=width,height,nb_read_frames", "-of", "csv=p=0", path});
        // Also taken when ffprobe could not be started. The text matches no expected value, so the
        // comparison in the test fails with a readable reason.
        if (!p.waitForFinished(60000)) return QStringLiteral("ffprobe did not finish");
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // Names of the files beside clip.mp4, hidden ones included, joined by spaces. An empty string
    // means that no temporary file stayed behind; a missing clip.mp4 goes unnoticed here.
    QString videoFolderLeftovers() const {
        QStringList names = QDir(dir.filePath(QStringLiteral("videos")))
                                .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral("clip.mp4"));
        return names.join(QLatin1Char(' '));
    }

    QString target;
    Choice choice;
    QStringList warnings;
    QString saveTitle, saveStart, saveFilter;
    int ffmpegMissingBoxes = 0;
};

TEST_F(VideoExportWindowTest, CommandsAreWiredToTheirExports) {
    MainWindow w;
    int found = 0;
    for (QAction* action : lvtest::found<QMenu>(w, "fileMenu")->actions()) {
        if (action->text() != QStringLiteral("&Export Parallax Motion...") &&
            action->text() != QStringLiteral("Export &Flyby..."))
            continue;
        SCOPED_TRACE(action->text().toStdString());
        ++found;
        EXPECT_TRUE(MenuBar::commandAvailable(action));
        EXPECT_TRUE(action->isEnabled());
        action->trigger(); // no image: says so, asks nothing
        EXPECT_EQ(status(w), QStringLiteral("Open an image first."));
    }
    // Without this count the loop would pass silently if a menu text changed and neither command
    // was found.
    EXPECT_EQ(found, 2);
    // The flyby editor's export button asks for the same export.
    w.flybyEditing().ensureFlybyEditor();
    ASSERT_NE(w.flybyEditor(), nullptr);
    // The menu commands left the same text in the status bar. Clearing it makes sure the next
    // match comes from the button.
    w.statusBar()->clearMessage();
    w.flybyEditor()->exportButton->click();
    EXPECT_EQ(status(w), QStringLiteral("Open an image first."));
}

// Runs the export against a fake program and checks the proposed name, the arguments and the file
// at the target. The arguments are checked by position, so a change in their order fails here even
// if ffmpeg would accept it.
TEST_F(VideoExportWindowTest, WhatReachesFfmpeg) {
    struct Case {
        const char* name;
        bool flyby;
        const char* project;
        Choice choice;
        int width, height;
        const char* proposed; // file name the save dialog starts with
        const char* size;     // "-s"
        // Compared as a prefix, so "crop=" is enough where the rest of the filter is not the point
        // of the case.
        const char* filterStart;
        bool mp4;
    };
    // Padding centres the frame: 64 x 32 in 1920 x 1080 gives (1920 - 64) / 2 = 928 and (1080 -
    // 32) / 2 = 524. Full side-by-side doubles both widths, so (3840 - 128) / 2 = 1856. Top-bottom
    // of 33 rows gives two halves of 16, hence 64x32. The plain 65x33 frame is sent whole and
    // cropped to even sizes by ffmpeg. A GIF asked for side-by-side keeps its 64 columns and takes
    // the anaglyph name.
    const Case kCases[] = {
        {"original: only the even crop",
         false,
         "",
         {0, 0, 0},
         65,
         33,
         "parallax.mp4",
         "65x33",
         "crop=trunc(iw/2)*2:trunc(ih/2)*2",
         true},
        {"a larger box pads without upscaling",
         false,
         "",
         {0, 0, 3},
         64,
         32,
         "parallax.mp4",
         "64x32",
         "scale=64:32:flags=lanczos,pad=1920:1080:928:524:color=black",
         true},
        {"project name and top-bottom",
         false,
         "M42.lvproj",
         {0, 4, 0},
         64,
         33,
         "M42_TB.mp4",
         "64x32",
         "crop=",
         true},
        {"flyby top-bottom", true, "", {0, 4, 0}, 64, 32, "flyby_TB.mp4", "64x32", "crop=", true},
        {"GIF side-by-side becomes anaglyph",
         false,
         "",
         {1, 2, 0},
         64,
         32,
         "parallax_anaglyph.gif",
         "64x32",
         "crop=trunc(iw/2)*2:trunc(ih/2)*2,split[a][b];[a]palettegen",
         false},
        {"full side-by-side doubles frame and box",
         false,
         "",
         {0, 2, 3},
         64,
         32,
         "parallax_SBS.mp4",
         "128x32",
         "scale=128:32:flags=lanczos,pad=3840:1080:1856:524:color=black",
         true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvtest::FakeFfmpeg fake(dir.filePath(QStringLiteral("bin")), {});
        // The setting outlives the window, so each case stores the path of its own fake before
        // exporting.
        appcfg::setFfmpegConfigured(fake.program());
        MainWindow w;
        setUpWindow(w, c.width, c.height);
        if (*c.project) w.document().projectPath = dir.filePath(QString::fromUtf8(c.project));
        if (c.flyby) w.document().flybyScript = kFlyby;
        choice = c.choice;
        // The stand-in succeeds with the smallest video of the frames it is given.
        int frames = w.document().params.wiggleFrames;
        if (c.flyby) {
            // The number of flyby frames is known after the script is compiled, and the fake's
            // output needs that number before the export starts.
            w.rebuildFlybyPath();
            frames = int(w.renderPipeline().state().playback.flybyCameras.size());
        }
        // The video is 2 x 2 pixels although the frames sent are larger. Its frame count matches
        // the export, and the test expects that to be accepted as a success.
        const QByteArray video = c.mp4 ? lvtest::tinyMp4(frames, 2, 2) : lvtest::tinyGif(frames, 2, 2);
        fake.setOutput(video);
        c.flyby ? w.exportFlyby() : w.exportAnimation();
        ASSERT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
        EXPECT_EQ(QFileInfo(saveStart).fileName(), QString::fromUtf8(c.proposed));
        EXPECT_EQ(saveTitle,
                  c.flyby ? QStringLiteral("Export Flyby") : QStringLiteral("Export Parallax Motion"));
        EXPECT_EQ(saveFilter,
                  c.mp4 ? QStringLiteral("MP4 video (*.mp4)") : QStringLiteral("Animated GIF (*.gif)"));
        const QStringList args = fake.arguments();
        // Stops the case before the at() calls below could index past the end of a short list.
        ASSERT_GE(args.size(), 16);
        EXPECT_EQ(args.mid(0, 6), (QStringList{"-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s"}));
        // Index 6 is the value of "-s", the size of the raw frames going in, before the filter at
        // index 12 crops or pads them.
        EXPECT_EQ(args.at(6), QString::fromUtf8(c.size));
        EXPECT_EQ(args.at(11), QStringLiteral("-vf"));
        EXPECT_TRUE(args.at(12).startsWith(QString::fromUtf8(c.filterStart))) << args.at(12).toStdString();
        EXPECT_EQ(args.contains(QStringLiteral("libx264")), c.mp4);
        // The target is named clip.mp4 even in the GIF case, so this shows that the container
        // follows the format chosen in the dialog and not the file's ending.
        EXPECT_EQ(args.at(args.size() - 2), c.mp4 ? QStringLiteral("mp4") : QStringLiteral("gif"));
        // The bytes must arrive at the target exactly as the fake wrote them.
        EXPECT_EQ(readFile(target), video);
        EXPECT_TRUE(status(w).startsWith(QStringLiteral("Exported "))) << status(w).toStdString();
        EXPECT_EQ(videoFolderLeftovers(), QString());
    }
}

// Exports with the real ffmpeg and reads the result back, which covers what the fake can't: that
// the arguments and the frames really make a video of the right size and length.
TEST_F(VideoExportWindowTest, RealVideosHaveTheirSizeAndFrameCount) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) << "ffmpeg is required";
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        << "ffprobe is required";
    struct Case {
        const char* name;
        bool flyby;
        Choice choice;
        int width, height;
        const char* probed; // width,height,frames; null: the compiled flyby, "3d": the flight
    };
    // Full side-by-side doubles the width to 128, while the half form fits both eyes into 64. 1001
    // x 667 loses one column and one row, because the export crops to even sizes.
    const Case kCases[] = {
        {"64 x 32 parallax motion", false, {0, 0, 0}, 64, 32, "64,32,6"},
        {"anaglyph", false, {0, 1, 0}, 64, 32, "64,32,6"},
        {"side-by-side full", false, {0, 2, 0}, 64, 32, "128,32,6"},
        {"side-by-side half", false, {0, 3, 0}, 64, 32, "64,32,6"},
        {"top-bottom", false, {0, 4, 0}, 64, 32, "64,32,6"},
        {"1001 x 667 original", false, {0, 0, 0}, 1001, 667, "1000,666,6"},
        {"into a 640 x 360 box", false, {0, 0, 6}, 64, 32, "640,360,6"},
        {"GIF", false, {1, 0, 0}, 64, 32, "64,32,6"},
        {"2-D flyby", true, {0, 0, 0}, 64, 32, nullptr},
        {"3-D flight", true, {0, 0, 0}, 64, 32, "3d"},
        {"3-D flight, top-bottom", true, {0, 4, 0}, 64, 32, "3d"},
    };
    // An empty setting leaves the search to PATH, where the assertions above have just found
    // ffmpeg.
    appcfg::setFfmpegConfigured(QString());
    appcfg::setGpuPreview(false);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        setUpWindow(w, c.width, c.height);
        // The null check comes first because the 2-D flyby has no expected text.
        const bool flight = c.probed && QString(c.probed) == QStringLiteral("3d");
        if (c.flyby) w.document().flybyScript = flight ? kFlight3D : kFlyby;
        choice = c.choice;
        target = dir.filePath(c.choice.format == 1 ? QStringLiteral("videos/clip.gif")
                                                   : QStringLiteral("videos/clip.mp4"));
        // Cases share their target, so a leftover from the one before could otherwise be probed in
        // place of a new file.
        QFile::remove(target);
        c.flyby ? w.exportFlyby() : w.exportAnimation();
        ASSERT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
        QString expected;
        if (flight) {
            ASSERT_TRUE(w.document().flight3DActive);
            const int frames = int(w.renderPipeline().state().playback.flight3D.cameras.size());
            // Guards against a script that compiles to almost nothing, for which a matching count
            // would prove little.
            ASSERT_GT(frames, 1);
            expected = QStringLiteral("%1,%2,%3").arg(c.width).arg(c.height).arg(frames);
        } else if (c.probed) {
            expected = QString::fromUtf8(c.probed);
        } else {
            const int frames = int(w.renderPipeline().state().playback.flybyCameras.size());
            ASSERT_GT(frames, 1);
            const QSize size = w.flybyFrameSize();
            // "& ~1" clears the lowest bit, which rounds an odd size down: 33 becomes 32 and 64
            // stays 64. This mirrors the even crop of the export.
            expected = QStringLiteral("%1,%2,%3").arg(size.width() & ~1).arg(size.height() & ~1).arg(frames);
        }
        EXPECT_EQ(probe(target), expected);
    }
}

// A flyby is exported at the rate it plays at, whatever rate parallax motion last used; parallax
// motion keeps the stored one.
TEST_F(VideoExportWindowTest, AFlybyIsExportedAtTheRateItPlaysAt) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        << "ffprobe is required";
    struct Case {
        const char* name;
        QString script; // empty: parallax motion
        // ffprobe prints the rate as a fraction, so 12 frames per second reads "12/1".
        const char* rate;
    } const kCases[] = {
        {"2-D flyby declaring 12 fps", kFlyby, "12/1"},
        {"3-D flight at 30 fps", kFlight3D, "30/1"},
        {"parallax motion", QString(), "20/1"},
    };
    appcfg::setFfmpegConfigured(QString());
    appcfg::setGpuPreview(false);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Stored again for each case, with a value that neither flyby script declares.
        QSettings().setValue(QStringLiteral("export/fps"), 20);
        MainWindow w;
        setUpWindow(w, 64, 32);
        w.document().flybyScript = c.script;
        QFile::remove(target);
        c.script.isEmpty() ? w.exportAnimation() : w.exportFlyby();
        ASSERT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
        QProcess p;
        p.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                            "stream=r_frame_rate", "-of", "csv=p=0", target});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QString::fromUtf8(c.rate));
        // Exporting a flyby at its own rate must not overwrite the rate remembered for parallax
        // motion.
        EXPECT_EQ(QSettings().value(QStringLiteral("export/fps")).toInt(), 20);
    }
}

// Each case starts with an older video at the target and must end with that file unchanged,
// nothing left beside it and no job running. This holds for a failing ffmpeg, for one that claims
// success without a readable video, and for Cancel.
TEST_F(VideoExportWindowTest, FailuresAreReportedAndKeepTheOlderFile) {
    struct Case {
        const char* name;
        lvtest::FakeFfmpeg::Options fake;
        const char* warning; // start of the box text; empty: no box
        const char* status;
    };
    using F = lvtest::FakeFfmpeg;
    const Case kCases[] = {
        {"exit 1 at once",
         {F::ExitAtOnce, 1, 0, "Unknown encoder"},
         "Export failed: ffmpeg exited with code 1.",
         "Export failed."},
        {"exit 0 with a crash",
         {F::CrashAtEnd, 0, 0, "boom"},
         "Export failed: ffmpeg exited with code",
         "Export failed."},
        {"stalls until cancelled", {F::Stall, 0, 0, "stalled"}, "", "Export canceled."},
        // An exit code of 0 is not taken for a video: never "Exported" over an empty or foreign file.
        {"exit 0 without writing",
         {F::ReadAllWriteNothing, 0, 0, "done"},
         "Export failed: ffmpeg reported success, but the file it wrote is not a readable video: the file is "
         "empty.",
         "Export failed."},
        {"exit 0 over foreign bytes",
         {.output = QByteArray(4096, '\x5a')},
         "Export failed: ffmpeg reported success, but the file it wrote is not a readable video: ",
         "Export failed."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        warnings.clear();
        // Written anew for each case, so one that damaged the file can't affect the next.
        writeTarget("older video");
        lvtest::FakeFfmpeg fake(dir.filePath(QStringLiteral("bin")), c.fake);
        appcfg::setFfmpegConfigured(fake.program());
        MainWindow w;
        setUpWindow(w, 640, 480); // 0.9 MB frames: a stalled pipe fills its 16 MiB backlog
        // A frame is 640 x 480 x 3 = 921,600 bytes, so 16 MiB is full after about 18 frames. With
        // 60 frames the writer must wait on a stalled ffmpeg; the usual 6 would fit in the backlog
        // and never reach that state.
        w.document().params.wiggleFrames = 60;
        // Left unstarted here. It starts when Cancel is pressed, so isValid() below also proves
        // that the timer fired.
        QElapsedTimer clock;
        w.exports().videoPrompts.progressShown = [&](VideoProgressWindow& progress) {
            EXPECT_TRUE(w.jobRunning()); // no render pass or cache build while workers read
            EXPECT_TRUE(progress.isModal());
            // Cancel once the writer has waited a while on a stalled ffmpeg.
            if (c.fake.behaviour == F::Stall)
                QTimer::singleShot(1500, &progress, [&progress, &clock] {
                    // Started before the click, so the measured time runs from the cancel request
                    // until exportAnimation() has returned and the checks begin.
                    clock.start();
                    progress.cancelButton()->click();
                });
        };
        w.exportAnimation();
        if (*c.warning) {
            // Exactly one box: a failure must be reported, but not twice.
            ASSERT_EQ(warnings.size(), 1);
            EXPECT_TRUE(warnings.first().startsWith(QString::fromUtf8(c.warning)))
                << warnings.first().toStdString();
        } else {
            EXPECT_TRUE(warnings.isEmpty());
            ASSERT_TRUE(clock.isValid());
            EXPECT_LT(clock.elapsed(), 10000); // a hang, not a speed check
        }
        EXPECT_EQ(status(w), QString::fromUtf8(c.status));
        EXPECT_EQ(readFile(target), QByteArray("older video"));
        EXPECT_EQ(videoFolderLeftovers(), QString());
        EXPECT_FALSE(w.jobRunning());
    }
}

// Hides ffmpeg by clearing the setting and pointing PATH at a folder the test never creates. The
// export must then ask its one question, open Preferences if told to, and stop before the save
// dialog.
TEST_F(VideoExportWindowTest, NoFfmpegAsksToOpenPreferences) {
    struct Case {
        const char* name;
        bool openPreferences; // the answer to "ffmpeg required"
        const char* shown;    // the window that shows next
    };
    const Case kCases[] = {{"Cancel", false, ""}, {"Open Preferences...", true, "Preferences"}};
    appcfg::setFfmpegConfigured(QString());
    // Kept so the last line can restore it, because later tests in the same process need the real
    // PATH.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("empty"))));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        setUpWindow(w, 64, 32);
        int boxes = 0;
        // Replaces the answer from setUpWindow(), which always declines, with the one for this
        // case.
        w.exports().videoPrompts.askFfmpegMissing = [&](QWidget*) {
            ++boxes;
            return c.openPreferences;
        };
        // Whatever modal window comes next is noted and closed.
        QString shown;
        // A modal window would hold exportAnimation() until someone closed it. The timer keeps
        // firing in that window's event loop, notes the title and rejects it. In the Cancel case
        // no window appears and shown stays empty.
        QTimer closer;
        closer.setInterval(20);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                shown = modal->windowTitle();
                modal->reject();
            }
        });
        closer.start();
        saveStart.clear();
        // Switched on by hand, so the check at the end shows that asking for an export ends the
        // point preview even when the export itself doesn't happen.
        lvtest::pipelineState(w.renderPipeline()).playback.pointPreviewActive = true;
        w.exportAnimation();
        EXPECT_EQ(boxes, 1);
        EXPECT_EQ(shown, QString::fromUtf8(c.shown));
        EXPECT_TRUE(saveStart.isEmpty()); // nothing else was asked
        EXPECT_FALSE(w.renderPipeline().state().playback.pointPreviewActive);
    }
    qputenv("PATH", path);
}

TEST_F(VideoExportWindowTest, AFlybyWithoutFramesStopsAfterTheSaveDialog) {
    // A working fake is configured so that a missing ffmpeg can't be what stops the export, and so
    // that ran() can tell whether it was started.
    lvtest::FakeFfmpeg fake(dir.filePath(QStringLiteral("bin")), {});
    appcfg::setFfmpegConfigured(fake.program());
    MainWindow w;
    setUpWindow(w, 64, 32);
    // A 2-D flyby compiled earlier, then a 3-D flight script that does not compile: nothing to export,
    // and never the old flyby in its place.
    w.document().flybyScript = kFlyby;
    w.rebuildFlybyPath();
    // Makes sure that old flyby frames really exist; otherwise the final checks would pass without
    // proving anything.
    ASSERT_FALSE(w.renderPipeline().state().playback.flybyCameras.empty());
    // The test doesn't rebuild the path after this change. The export has to notice by itself that
    // the cameras in the pipeline belong to the earlier script.
    w.document().flybyScript = QStringLiteral("path_start mode=3d\nbogus 1\n");
    w.exportFlyby();
    EXPECT_EQ(status(w), QStringLiteral("No flyby frames to export."));
    EXPECT_FALSE(fake.ran());
    // The save dialog was reached, so the missing frames are noticed after the questions and
    // before ffmpeg is started.
    EXPECT_FALSE(saveStart.isEmpty());
}

} // namespace
