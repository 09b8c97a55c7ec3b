// The window's side of the flyby script without a window: declared frame rate, the built-in flyby
// fallback with its status line, loop amplitude, script files, rescaling rules, frame size, preview
// resolution and the coordinates converter dialog.
#include "documents/FlybyScriptFile.h"
#include "flybyedit/SccDialog.h"
#include "pipeline/FlybyPath.h"

#include "TempSettings.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A result of 0 means the script declares no usable rate: a missing key, fps=0 and a value out of
// range all give it. Only the first path_start counts, even when it has no fps key and a later one
// has.
TEST(ScriptDeclaredFps, ReadsTheFirstPathStartLineOnly) {
    struct Case {
        const char* name;
        QString script;
        int want;
    };
    // A value above 240 or with too many digits is dropped, not clamped: 241 gives 0 rather than
    // 240. A default exists only in 3-D mode, where a missing rate gives 24.
    const Case kCases[] = {
        {"fps among other keys", "path_start version=1 fps=30 zoom=1\n", 30},
        {"spaces around the equals sign", "  path_start fps = 12\n", 12},
        {"zero", "path_start fps=0\n", 0},
        {"above 240", "path_start fps=241\n", 0},
        {"no fps key", "path_start zoom=2\n", 0},
        {"a second path_start is ignored", "path_start zoom=2\npath_start fps=30\n", 0},
        {"no path_start", "moveto 10 10 4\n", 0},
        {"the key must start a word", "path_start xfps=30\n", 0},
        {"too many digits", "path_start fps=99999999999\n", 0},
        {"a 3-D flight's own rate",
         "path_start mode=3d fps=30 pos=0,0,-1 look=0,0,0\npath_begin\n"
         "waypoint pos=0,0,-0.5 look=0,0,0 frames=4\npath_end\n",
         30},
        {"a 3-D flight without a rate plays at 24",
         "path_start mode=3d pos=0,0,-1 look=0,0,0\npath_begin\n"
         "waypoint pos=0,0,-0.5 look=0,0,0 frames=4\npath_end\n",
         24},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scriptDeclaredFps(c.script), c.want);
    }
}

// Each failure must still give something to play: builtIn is set, the cameras are those of the
// built-in flyby and the status opens with the reason. The length of that flyby follows
// wiggleFrames (24 gives 24 frames, 30 gives 30), and 0 gives 60.
TEST(FlybyCompile, FallsBackToTheBuiltInFlybyAndSaysWhy) {
    struct Case {
        const char* name;
        QString text;
        int width, wiggleFrames;
        int frames;
        QString statusPrefix;
    };
    const Case kCases[] = {
        {"blank", "  \n", 400, 0, 60, "Empty - using the built-in flyby."},
        {"no image", "zoom 2\nupdate\n", 0, 24, 24, "Empty - using the built-in flyby."},
        {"a failing script shows its first diagnostic", "bogus 1 2\n", 400, 30, 30, "Line 1: "},
        {"zero cameras", "# nothing\n", 400, 30, 30, "Script produced no frames - using the built-in flyby."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::LVParams p;
        p.wiggleFrames = c.wiggleFrames;
        // The height is half the width, so the case with width 0 passes 0 x 0. Its script is the
        // one that compiles below, yet the status is that of an empty script.
        const FlybyCompile r = compileFlyby2D(c.text, c.width, c.width / 2, p, false, false);
        EXPECT_TRUE(r.builtIn);
        EXPECT_EQ(int(r.cameras.size()), c.frames);
        EXPECT_TRUE(r.status.startsWith(c.statusPrefix)) << r.status.toStdString();
    }
    lve::LVParams p;
    const FlybyCompile ok = compileFlyby2D("zoom 2\nupdate\n", 400, 200, p, false, false);
    EXPECT_FALSE(ok.builtIn);
    // The expected count is taken from the result itself, so the test does not depend on how many
    // frames this script makes.
    EXPECT_EQ(ok.status, QStringLiteral("Compiled: %1 frames.").arg(ok.cameras.size()));
}

// Here a missing image has its own text: with 0 x 0 a script that is not blank is reported as
// loaded, where compileFlyby2D calls it empty.
TEST(FlybyCompile, StatusOfTheStoredScript) {
    const lve::LVParams p;
    EXPECT_EQ(flybyScriptStatus(" ", 400, 200, p), QStringLiteral("Empty - using the built-in flyby."));
    EXPECT_EQ(flybyScriptStatus("zoom 2\n", 0, 0, p),
              QStringLiteral("Script loaded - open an image to validate and play."));
    EXPECT_TRUE(flybyScriptStatus("bogus 1 2\n", 400, 200, p).startsWith(QStringLiteral("Line 1: ")));
    EXPECT_TRUE(flybyScriptStatus("zoom 2\nupdate\n", 400, 200, p).startsWith(QStringLiteral("Valid: ")));
}

// One number carries two answers: -1 is a marker for no loop, whether or not a wiggle is ongoing,
// 0 is a loop without a wiggle, and otherwise the amplitude passed in comes back.
TEST(FlybyCompile, LoopAmplitude) {
    struct Case {
        const char* name;
        bool loop, ongoing;
        double want;
    };
    const Case kCases[] = {
        {"loop off", false, true, -1.0},
        {"loop off, no wiggle", false, false, -1.0},
        {"loop on, no ongoing wiggle", true, false, 0.0},
        {"loop on with ongoing wiggle", true, true, 3.5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(flybyLoopAmplitude(c.loop, c.ongoing, 3.5), c.want);
    }
}

// On failure the reader must leave the caller's text as it was, so a refused file cannot wipe a
// script that is already there. The failing reads therefore start from a known word and look for
// it afterwards.
TEST(ScriptFile, ReadsCrLfAsLfAndRefusesWhatIsNoScript) {
    QTemporaryDir dir;
    const QString crlf = dir.filePath("crlf.lvsc");
    QFile f(crlf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file is opened without the Text flag, so Qt writes these line ends as they stand on
    // every platform and the reader gets real CR LF pairs.
    f.write("path_start fps=30\r\nzoom 2\r\n");
    f.close();
    QString text = "unchanged";
    ASSERT_TRUE(readFlybyScriptFile(crlf, text));
    EXPECT_EQ(text, QStringLiteral("path_start fps=30\nzoom 2\n"));

    text = "unchanged";
    EXPECT_FALSE(readFlybyScriptFile(dir.filePath("absent.lvsc"), text));
    EXPECT_EQ(text, QStringLiteral("unchanged"));

    const QString huge = dir.filePath("huge.lvsc");
    QFile h(huge);
    ASSERT_TRUE(h.open(QIODevice::WriteOnly));
    // One byte above the limit is the smallest size that must be refused; resize sets that length
    // without the test building the contents in memory.
    ASSERT_TRUE(h.resize(kMaxFlybyScriptFileBytes + 1));
    h.close();
    EXPECT_FALSE(readFlybyScriptFile(huge, text));
    EXPECT_EQ(text, QStringLiteral("unchanged"));
}

// Ask needs a recorded size that differs from the image and a script that is neither blank nor
// 3-D. An equal or missing recorded size gives RecordOnly, while blank and 3-D scripts give Keep
// although the sizes differ.
TEST(ScriptSizes, RescaleRulesOnImageLoad) {
    struct Case {
        const char* name;
        QString script;
        QSize recorded, image;
        FlybyRescaleOnLoad want;
    };
    const Case kCases[] = {
        {"another size asks", "moveto 100 50 4\n", {1000, 500}, {2000, 1000}, FlybyRescaleOnLoad::Ask},
        {"the same size only records",
         "moveto 100 50 4\n",
         {2000, 1000},
         {2000, 1000},
         FlybyRescaleOnLoad::RecordOnly},
        {"no recorded size never rescales",
         "moveto 100 50 4\n",
         {0, 0},
         {2000, 1000},
         FlybyRescaleOnLoad::RecordOnly},
        {"a blank script keeps the size", " \n", {1000, 500}, {2000, 1000}, FlybyRescaleOnLoad::Keep},
        {"a 3-D flight keeps the size",
         "path_start mode=3d fps=24\n",
         {1000, 500},
         {2000, 1000},
         FlybyRescaleOnLoad::Keep},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(flybyRescaleOnLoad(c.script, c.recorded, c.image), c.want);
    }
    // Each axis is scaled by new over old: 2000 / 1000 and 1000 / 500 are both 2, so 100 50
    // becomes 200 100. The third number is left alone and stays 4.
    EXPECT_EQ(rescaleFlybyText("moveto 100 50 4\n", {1000, 500}, {2000, 1000}),
              QStringLiteral("moveto 200 100 4\n"));
    // A recorded size of 0 x 0 gives no ratio to scale by, so the text comes back unchanged.
    EXPECT_EQ(rescaleFlybyText("moveto 100 50 4\n", {0, 0}, {2000, 1000}),
              QStringLiteral("moveto 100 50 4\n"));
}

TEST(ScriptSizes, ConverterPrefillAndFrameSize) {
    // The sides are filled in one by one: a side of 0 becomes 1000, so 640 x 0 gives 640 x 1000.
    // When the flag is true, the second argument wins over the third.
    EXPECT_EQ(sccPrefillSize(false, {}, {0, 0}), QSize(1000, 1000));
    EXPECT_EQ(sccPrefillSize(false, {}, {640, 0}), QSize(640, 1000));
    EXPECT_EQ(sccPrefillSize(true, {300, 200}, {640, 480}), QSize(300, 200));

    struct Case {
        const char* name;
        int w, h, capW, capH;
        QSize want;
    };
    // A cap of 0 means no cap, and a cap above the image does not enlarge the frame. The lower
    // limit of 16 holds even for a smaller image, so 400 x 10 gives a frame higher than its image.
    // Without an image the result is -1 x -1, which Qt counts as an invalid size.
    const Case kCases[] = {
        {"a 10-px-high image gives 16", 400, 10, 0, 0, {400, 16}},
        {"a full-width frame", 4000, 3000, 0, 0, {4000, 3000}},
        {"a cap inside the image", 4000, 3000, 800, 600, {800, 600}},
        {"a cap above the image", 4000, 3000, 5000, 0, {4000, 3000}},
        {"no image", 0, 0, 800, 600, {-1, -1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(flybyFrameSize(c.w, c.h, c.capW, c.capH), c.want);
    }
}

TEST(PreviewFraction, AutomaticAndFixed) {
    struct Case {
        const char* name;
        int percent;
        QSize image, viewport;
        double want;
    };
    // With percent 0 the expected values are twice the scale that fits the image into the
    // viewport: 400 / 1000 is 0.4, giving 0.8, and 150 / 1000 gives 0.3. For 10000 in 200 this
    // would be 0.04, which is raised to 0.05. A viewport only 100 wide is not fitted to and gives
    // full resolution, as does a missing image.
    const Case kCases[] = {
        {"1000^2 in 600 x 400", 0, {1000, 1000}, {600, 400}, 0.8},
        {"1000^2 in 300 x 150", 0, {1000, 1000}, {300, 150}, 0.3},
        {"a viewport too narrow", 0, {1000, 1000}, {100, 400}, 1.0},
        {"10000^2 in 200 x 200 is raised to the floor", 0, {10000, 10000}, {200, 200}, 0.05},
        {"the setting 50", 50, {1000, 1000}, {600, 400}, 0.5},
        {"no image", 0, {0, 0}, {600, 400}, 1.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(flybyPreviewFraction(c.percent, c.image, c.viewport), c.want, 1e-12);
    }
}

// The argument counts from 0 and the message from 1, so 2 reads as point 3. A negative index is
// taken as 0.
TEST(PointPreview, ANegativePointStartsAtTheFirst) {
    EXPECT_EQ(pointPreviewMessage(-3), QStringLiteral("Flyby playing from point 1..."));
    EXPECT_EQ(pointPreviewMessage(2), QStringLiteral("Flyby playing from point 3..."));
}

TEST(SccDialogTest, StartsWithEqualPairsAndClampsItsBoxes) {
    // Qt needs an application object before the first widget is built.
    lvtest::ensureApp();
    SccDialog dlg(1200, 800);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Script Coordinates Converter"));
    EXPECT_EQ(dlg.oldW(), dlg.newW());
    EXPECT_EQ(dlg.oldH(), dlg.newH());
    EXPECT_EQ(dlg.oldW(), 1200);
    EXPECT_EQ(dlg.newH(), 800);
    const QList<QSpinBox*> boxes = dlg.findChildren<QSpinBox*>();
    ASSERT_EQ(boxes.size(), 4);
    // Both values lie outside the range, so each box must pull them to its ends. The lower end of
    // 1 also keeps a zero size from being entered.
    for (QSpinBox* b : boxes) {
        EXPECT_EQ(b->suffix(), QStringLiteral(" px"));
        b->setValue(5000000);
        EXPECT_EQ(b->value(), 1000000);
        b->setValue(-4);
        EXPECT_EQ(b->value(), 1);
    }
    auto* buttons = dlg.findChild<QDialogButtonBox*>();
    ASSERT_TRUE(buttons);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Ok)->text(), QStringLiteral("Convert"));
    buttons->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

} // namespace
