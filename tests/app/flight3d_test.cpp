// 3-D flights in the window on the processor: the stereo eye cameras, the scene key and when the
// scene is rebuilt, the frame sizes, the thread budget of parallel frames, the GPU renderer's
// failure path, and the Edit menu's flight commands (refusals, playing, clearing, the dirty flag).
#include "AppSettings.h"
#include "flybyedit/CodeEdit.h"
#include "flybyedit/FlybyEditor.h"
#include "flybyedit/ScriptEditor.h"
#include "pipeline/Flight3D.h"
#include "pipeline/PlaybackFrames.h"
#include "pipeline/RenderPipeline.h"
#include "pipeline_probe.h"
#include "proc_status.h"
#include "window/FrameCacheDialog.h"
#include "window/MainWindow.h"
#include "window/PlaybackController.h"
#include "window/PlaybackFlightController.h"
#include "window_test.h"

#include "camera3d.h"
#include "panel_widgets.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// With the default waypoint this compiles to 7 cameras: the start plus its 6 frames, a count
// several tests below check. A different particle count forces a scene rebuild, while a different
// waypoint changes the path and leaves the scene alone.
QString flightText(int particles = 3000, const char* waypoint = "pos=0,0,-0.6 look=0,0,0.1 frames=6") {
    return QStringLiteral("path_start mode=3d fps=30 pos=0,0,-0.96 look=0,0,0\n"
                          "scene particles=%1\n"
                          "render width=80 height=40 samples=1\n"
                          "path_begin\n"
                          "  waypoint %2\n"
                          "path_end\n")
        .arg(particles)
        .arg(QLatin1String(waypoint));
}

// There is no mode=3d on the path_start line, which is what makes this an ordinary flyby. Tests
// use it to leave flight mode, to be refused as a flight file, and as a script whose survival
// shows that nothing was replaced.
const QString kFlyby2D =
    QStringLiteral("path_start x=20 y=20 zoom=1 ease=linear fps=12\npath_begin\nwaypoint x=40 y=30 "
                   "move=flyin frames=6 zoom=1.5 warp=0 ease=in hold=0\npath_end\n");

class Flight3DWindowTest : public lvtest::WindowDirTest {
protected:
    void SetUp() override {
        WindowDirTest::SetUp();
        // A fatal assertion inside the base SetUp returns from that function alone, so the failure
        // has to be looked for here before the rest of the set-up runs.
        if (HasFatalFailure()) return;
        // The processor path: no renderer is tried here (the OpenGL side runs in tests/gl).
        appcfg::setGpuPreview(false);
    }

    // Puts an image straight into the document, without opening a file. The float planes hold a
    // diagonal ramp from 0.2 to 0.8, offset by 10 steps per channel: channel 1 at (0, 0) is 0.2 +
    // 0.6 * 10 / 63, about 0.295. The QImage shares the size but is plain gray, so don't compare
    // the two pictures.
    static void giveImage(MainWindow& w, int width = 64, int height = 48) {
        lve::Image image(width, height, 1);
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    image.plane(c)[y * width + x] = 0.2f + 0.6f * float((x + y * 2 + c * 10) % 64) / 63.0f;
        w.document().sourceImage = image;
        w.document().sourceQImage = QImage(width, height, QImage::Format_RGB888);
        w.document().sourceQImage.fill(Qt::gray);
        ++w.document().imageGeneration;
    }
    // An image, the flight compiled and its scene built, as playback prepares it.
    static void compileFlight(MainWindow& w, const QString& text = flightText()) {
        // The script must be in the document before rebuildFlybyPath compiles it, and callers give
        // the window its image first. A script without mode=3d passed here would end flight mode
        // instead of building a scene.
        w.document().flybyScript = text;
        w.rebuildWiggleCache();
        w.rebuildFlybyPath();
    }
    // The QFile closes when it goes out of scope, so the text is on disk by the time the caller
    // uses the returned path. A failed open is recorded as a test failure but does not stop the
    // test.
    QString writeFile(const QString& name, const QString& text) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        return path;
    }
};

TEST(Flight3DEyes, BaselineAndSideAxisFollowTheCamera) {
    struct Case {
        const char* name;
        lve::Camera3D camera;
        double refDist;
        lve::Vec3d side;
        double baseline;
    };
    // The baseline that shifts a point at distance 0.96 by 20 pixels. For a 720-pixel-high frame
    // the focal length is 360 / tan(27.5 degrees), about 691.6 pixels, so b = 20 * 0.96 / 691.6,
    // about 0.0278. The 20 and the 720 must match the arguments passed to the functions below.
    const double b = 20.0 * 0.96 / (360.0 / std::tan(27.5 * 3.141592653589793 / 180.0));
    // Looking straight up and looking at itself are the degenerate cases: the view direction is
    // parallel to the vertical or has no length, so no side axis can be derived from it and the x
    // axis is expected. A reference distance of 0 must give the same baseline as 0.96.
    const Case kCases[] = {
        {"looking ahead", lvtest::camera(0, 0, -1, 0, 0, 0), 0.96, {1, 0, 0}, b},
        {"reference 0 uses 0.96", lvtest::camera(0, 0, -1, 0, 0, 0), 0.0, {1, 0, 0}, b},
        {"looking straight up", lvtest::camera(0, 0, 0, 0, -1, 0), 0.96, {1, 0, 0}, b},
        {"looking at itself", lvtest::camera(0.3, 0.2, 0.1, 0.3, 0.2, 0.1), 0.96, {1, 0, 0}, b},
        {"looking along +x", lvtest::camera(0, 0, 0, 1, 0, 0), 0.96, {0, 0, -1}, b},
        {"rolled 90 degrees", lvtest::camera(0, 0, -1, 0, 0, 0, 90.0), 0.96, {0, -1, 0}, b},
    };
    EXPECT_NEAR(b, 0.0278, 5e-5);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const lve::Vec3d s = stereoSideAxis(c.camera);
        EXPECT_NEAR(s.x, c.side.x, 1e-12);
        EXPECT_NEAR(s.y, c.side.y, 1e-12);
        EXPECT_NEAR(s.z, c.side.z, 1e-12);
        EXPECT_NEAR(stereoBaseline(c.camera, 20.0, c.refDist, 720), c.baseline, 1e-12);
        // Eye -1 moves half a baseline along the side axis and eye 1 the same amount against it,
        // so the pair stands one full baseline apart with the flight's camera in the middle.
        for (const double eye : {-1.0, 1.0}) {
            const lve::Camera3D e = stereoEyeCamera(c.camera, eye, 20.0, c.refDist, 720);
            const double shift = -eye * 0.5 * c.baseline; // about 0.0139 each way
            EXPECT_NEAR(e.posX - c.camera.posX, c.side.x * shift, 1e-12);
            EXPECT_NEAR(e.posY - c.camera.posY, c.side.y * shift, 1e-12);
            EXPECT_NEAR(e.posZ - c.camera.posZ, c.side.z * shift, 1e-12);
            // The look point does not travel with the position. Where the side axis is x, posX
            // changes while lookX stays, so the two eyes turn in towards one point instead of
            // looking in parallel.
            EXPECT_EQ(e.lookX, c.camera.lookX);
            EXPECT_EQ(e.roll, c.camera.roll);
        }
    }
}

TEST(Flight3DThreads, ParallelFramesNeverRunMoreThreadsThanTheHardwareHas) {
    struct Case {
        const char* name;
        int workers, hardware, share;
    };
    // The share is the hardware count divided by the workers and rounded down: 8 / 3 gives 2. It
    // stops at 1 when there are more workers than cores (16 on 8), and 0 workers count as one,
    // which also keeps the division defined.
    const Case kCases[] = {
        {"one frame at a time", 1, 8, 8}, {"two workers", 2, 8, 4},      {"three workers", 3, 8, 2},
        {"one per core", 8, 8, 1},        {"more than cores", 16, 8, 1}, {"no workers", 0, 4, 4},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render3DThreadShare(c.workers, c.hardware), c.share);
    }
    // Every cache build (min(frames, cores) workers) stays within the hardware count, renderer
    // threads included (the renderer caps a frame at 8 threads).
    for (int hw = 1; hw <= 64; ++hw)
        for (int frames = 1; frames <= 2 * hw; ++frames) {
            // The clamp to hw matters: a share cannot go below 1, so 16 workers on 8 cores would
            // already be 16 threads. With it, 5 cores and 2 frames give 2 workers of 2 threads, 4
            // in total. Frame counts run to twice the cores to cover both sides of the clamp.
            const int workers = std::min(frames, hw);
            EXPECT_LE(workers * std::min(8, render3DThreadShare(workers, hw)), hw) << hw << " " << frames;
        }
}

TEST(Flight3DThreads, LargeFramesRenderOnFewerWorkersInBandsWithinTheScratchBound) {
    struct Case {
        const char* name;
        int cached, hardware;
        int64_t pixels;
        FlightWorkerPlan plan;
    };
    // 2392 x 1595: the flight of a 24-megapixel photograph at the preview's size.
    const Case kCases[] = {
        {"small frames: one per core", 57, 15, 640 * 360, {15, 1, 1}},
        {"small frames, fewer than cores", 4, 16, 640 * 360, {4, 4, 1}},
        {"large frames: bands", 57, 15, 2392 * 1595, {5, 1, 3}},
        {"large frames on two cores", 57, 2, 2392 * 1595, {2, 1, 1}},
        {"huge frames: one worker on every core", 57, 15, 8000 * 6000, {1, 1, 15}},
        {"few large frames", 3, 16, 2392 * 1595, {1, 1, 16}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const FlightWorkerPlan p = flightWorkerPlan(c.cached, c.hardware, c.pixels);
        EXPECT_EQ(p.workers, c.plan.workers);
        EXPECT_EQ(p.threads, c.plan.threads);
        EXPECT_EQ(p.bands, c.plan.bands);
        // Never more threads than the hardware has; bands only on one renderer thread.
        EXPECT_LE(p.workers * std::min(8, p.threads) * (p.threads == 1 ? p.bands : 1), c.hardware);
        // Past the bound only when even one worker exceeds it.
        if (p.workers > 1) {
            // Renderer threads multiply the scratch memory and bands do not appear in the product.
            // Five workers with 3 bands therefore count as 5 frames of scratch, where five workers
            // with 3 threads would count as 15. The pixel count is 64-bit, so the product does not
            // overflow an int.
            EXPECT_LE(p.workers * c.pixels * kFlightWorkerBytesPerPixel * p.threads, kFlightWorkersBytes);
        }
    }
}

TEST_F(Flight3DWindowTest, TheSceneIsRebuiltOnlyWhenWhatItIsBuiltFromChanges) {
    MainWindow w;
    giveImage(w);
    // Switched off before the first build so that the convergence set by hand in the table below
    // is the one in force.
    w.document().params.autoConvergence = false;
    compileFlight(w);
    // A reference into the live pipeline state, not a copy: sceneBuilds, cameras and the scene
    // read through it show the result of each later change.
    const Flight3DStage& f = w.renderPipeline().state().playback.flight3D;
    ASSERT_TRUE(w.document().flight3DActive);
    ASSERT_TRUE(f.hasScene());
    ASSERT_EQ(f.cameras.size(), 7u);
    EXPECT_EQ(w.builtScene3DKey(), w.scene3DKey());
    EXPECT_EQ(f.sceneBuilds, 1);

    struct Case {
        const char* name;
        std::function<void(MainWindow&)> change;
        bool rebuilds;
    };
    // The cases run in order on one window, each starting from what the one before left behind.
    // That is why the render settings case repeats the moved waypoint: compared with the previous
    // script, samples is then the one thing that differs. Reordering the entries can change what a
    // case proves.
    const Case kCases[] = {
        {"nothing changed", [](MainWindow& w) { w.rebuildFlybyPath(); }, false},
        {"only a waypoint",
         [](MainWindow& w) { compileFlight(w, flightText(3000, "pos=0.1,0,-0.5 look=0,0,0.1 frames=6")); },
         false},
        {"render settings only",
         [](MainWindow& w) {
             QString t = flightText(3000, "pos=0.1,0,-0.5 look=0,0,0.1 frames=6");
             compileFlight(w, t.replace(QStringLiteral("samples=1"), QStringLiteral("samples=2")));
         },
         false},
        {"the convergence",
         [](MainWindow& w) {
             // No script is recompiled here or in the star depth case. The parameter changes in
             // the document and ensureScene3D has to notice by itself that the scene it holds was
             // built from other values.
             w.document().params.convergence = 0.3f;
             w.rebuildWiggleCache();
             w.ensureScene3D();
         },
         true},
        {"the particle budget", [](MainWindow& w) { compileFlight(w, flightText(4000)); }, true},
        {"the star depth model",
         [](MainWindow& w) {
             w.document().params.starDepthModel = 1;
             w.ensureScene3D();
         },
         true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const QString before = w.builtScene3DKey();
        const int builds = f.sceneBuilds;
        c.change(w);
        // Three checks work together: the build counter shows whether work was done, the built key
        // shows whether it changed, and the last line shows that the built key is the wanted one.
        // In the cases that do not rebuild, this also means that the wanted key ignored the
        // change.
        EXPECT_EQ(f.sceneBuilds, builds + (c.rebuilds ? 1 : 0));
        EXPECT_EQ(w.builtScene3DKey() != before, c.rebuilds);
        EXPECT_EQ(w.builtScene3DKey(), w.scene3DKey());
    }

    // A 2-D compile leaves flight mode and drops the scene.
    w.document().flybyScript = kFlyby2D;
    w.rebuildFlybyPath();
    EXPECT_FALSE(w.document().flight3DActive);
    EXPECT_TRUE(f.cameras.empty());
    EXPECT_FALSE(f.hasScene());
    EXPECT_TRUE(w.builtScene3DKey().isEmpty());
}

using lvtest::statusKb;

TEST_F(Flight3DWindowTest, TheSceneCopiesTheSpritesOnceAndLeavesTheWindowsStarsAsTheyWere) {
    // A field of big stars: their sprites, not the cloud, are what the scene's build holds.
    MainWindow w;
    giveImage(w, 200, 150);
    w.document().params.autoConvergence = false;
    // compileFlight is not used here because the path, and with it the scene, may be built only
    // after the stars are in place and the memory baseline has been read.
    w.document().flybyScript = flightText();
    w.rebuildWiggleCache();
    std::vector<lve::Star> field;
    const int side = 48;
    // The multipliers scatter the stars over x 10 to 189 and y 10 to 139. Sprites may overhang the
    // image: a star at x = 10 starts its 48-pixel sprite at -14. Colours change slightly from star
    // to star, so sprites handed to a neighbouring star would show in the comparison at the end.
    for (int k = 0; k < 1500; ++k) {
        lve::Star s;
        s.x = 10 + (k * 37) % 180;
        s.y = 10 + (k * 53) % 130;
        s.brightness = 0.2f + 0.5f * float(k % 7) / 6.0f;
        s.spriteX0 = int(s.x) - side / 2;
        s.spriteY0 = int(s.y) - side / 2;
        s.spriteW = s.spriteH = side;
        s.spriteChannels = 3;
        s.spriteColour.assign(size_t(side) * side * 3, 0.3f + 0.001f * float(k % 100));
        s.spriteAlpha.assign(size_t(side) * side, 0.5f);
        field.push_back(s);
    }
    lvtest::pipelineState(w.renderPipeline()).stars = field;
    // Four floats per sprite pixel, three colour and one alpha: 1500 * 48 * 48 * 16 bytes is 54000
    // kB. The limit below is one and a half times that, 81000 kB, which leaves room for the cloud
    // and other buffers but not for a second copy at 108000 kB.
    const long spritesKb = long(field.size()) * side * side * 4 * long(sizeof(float)) / 1024;
    // VmHWM is a peak for the whole process, so without this Linux reset a test that ran earlier
    // could hide or inflate the growth. The digit is buffered by stdio and reaches the kernel at
    // fclose, before the baseline is read. If the file can't be opened the reset is skipped.
    if (std::FILE* c = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", c); // the peak starts again from what is resident now
        std::fclose(c);
    }
    // Read after both the local field and the pipeline's copy exist, so neither counts as growth;
    // what is measured is the memory the build itself adds at its highest point.
    const long before = statusKb("VmRSS");
    w.rebuildFlybyPath();
    const long grew = statusKb("VmHWM") - before;
    const Flight3DStage& f = w.renderPipeline().state().playback.flight3D;
    ASSERT_TRUE(f.hasScene());
    ASSERT_EQ(f.scene.stars.size(), field.size());
    EXPECT_LT(grew, spritesKb * 3 / 2) << "one copy of the sprites (" << spritesKb << " kB), not two at once";
    const std::vector<lve::Star>& kept = w.renderPipeline().state().stars;
    ASSERT_EQ(kept.size(), field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        SCOPED_TRACE(i);
        // Besides the sprites, the depth must be untouched in the window's list: the build has to
        // work on its own stars and write nothing back to these.
        EXPECT_EQ(kept[i].depth, field[i].depth);
        EXPECT_EQ(kept[i].spriteColour, field[i].spriteColour);
        EXPECT_EQ(kept[i].spriteAlpha, field[i].spriteAlpha);
        EXPECT_EQ(f.scene.stars[i].spriteColour, field[i].spriteColour);
        EXPECT_EQ(f.scene.stars[i].spriteAlpha, field[i].spriteAlpha);
        // Stops at the first star that differs, since failures on whole sprite vectors for 1500
        // stars would flood the output.
        if (HasFailure()) break;
    }
}

TEST_F(Flight3DWindowTest, FramesTakeTheSizeTheyAreAskedFor) {
    MainWindow w;
    giveImage(w);
    compileFlight(w);
    struct Case {
        const char* name;
        bool eye;
        int index, w, h;
        int outW, outH; // 0: out stays untouched
    };
    // A size of 0 x 0 means the flight's own render size, 80 x 40, for a frame, but is raised to 1
    // x 1 for an eye. The flight has cameras 0 to 6, so index 7 is the first one past the end.
    const Case kCases[] = {
        {"frame at a given size", false, 0, 48, 30, 48, 30},
        {"frame at the flight's size", false, 3, 0, 0, 80, 40},
        {"eye at a given size", true, 0, 48, 30, 48, 30},
        {"eye keeps a size below 1", true, 0, 0, 0, 1, 1},
        {"negative index", false, -1, 48, 30, 0, 0},
        {"index past the flight", true, 7, 48, 30, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The 5 x 5 start size matches none of the sizes in the table, so an image that was left
        // alone can be told from one that was rendered.
        lve::Image out(5, 5, 0);
        if (c.eye)
            w.render3DEyeInto(c.index, c.w, c.h, 1.0, out);
        else
            w.render3DInto(c.index, c.w, c.h, out);
        EXPECT_EQ(out.width, c.outW ? c.outW : 5);
        EXPECT_EQ(out.height, c.outH ? c.outH : 5);
    }
    // The two eyes of a frame see different pictures; each is graded like a frame.
    lve::Image left, right;
    w.render3DEyeInto(2, 64, 48, -1.0, left);
    w.render3DEyeInto(2, 64, 48, 1.0, right);
    EXPECT_NE(left.data, right.data);
}

TEST_F(Flight3DWindowTest, ARendererThatCannotStartIsReportedOnceAndNotRetried) {
    // The fixture switches the preference off, so it is switched on again here, before the window
    // is made.
    appcfg::setGpuPreview(true);
    MainWindow w;
    giveImage(w);
    int starts = 0;
    w.playbackFlights().initGl3DRenderer = [&starts](Gl3DRenderer&, QString* error) {
        ++starts;
        *error = QStringLiteral("no OpenGL context");
        return false;
    };
    compileFlight(w);
    // The spy is attached after the flight is compiled, so messages shown by the compile do not
    // enter the count.
    QSignalSpy messages(w.statusBar(), &QStatusBar::messageChanged);
    EXPECT_EQ(w.gl3dRenderer(), nullptr);
    EXPECT_EQ(w.statusBar()->currentMessage(),
              QStringLiteral(
                  "GPU preview unavailable (no OpenGL context) - 3D flights use the pre-rendered path."));
    // The message count is taken after the first refusal. Asking again for the renderer, for live
    // readiness and for a frame must then add neither a message nor another start, and the frame
    // comes back as a null image.
    const int shown = int(messages.count());
    EXPECT_EQ(w.gl3dRenderer(), nullptr);
    EXPECT_FALSE(w.gpuLiveReady());
    EXPECT_TRUE(w.renderGpu3DFrame(0, 64, 48).isNull());
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(int(messages.count()), shown);

    // With the preference off nothing is tried at all.
    appcfg::setGpuPreview(false);
    // A fresh window is needed, because the first one already remembers its failed start and would
    // not try again whatever the preference says. The copied stub still refers to the same
    // counter, so an attempt by this window would raise starts to 2.
    MainWindow off;
    giveImage(off);
    off.playbackFlights().initGl3DRenderer = w.playbackFlights().initGl3DRenderer;
    compileFlight(off);
    EXPECT_FALSE(off.gpuLiveReady());
    EXPECT_EQ(starts, 1);
}

TEST_F(Flight3DWindowTest, FlightFilesAreCheckedBeforeTheyReplaceTheScript) {
    const QString flight = writeFile(QStringLiteral("flight.lvsc"), flightText());
    const QString flat = writeFile(QStringLiteral("flat.lvsc"), kFlyby2D);
    const QString broken =
        writeFile(QStringLiteral("broken.lvsc"), QStringLiteral("path_start mode=3d\nbogus 1\n"));
    struct Case {
        const char* name;
        bool image;
        QString file;
        QString title, text; // the message box; empty: the flight plays
    };
    const Case kCases[] = {
        {"no image", false, flight, QStringLiteral("3D flight"), QStringLiteral("Load an image first.")},
        {"unreadable", true, dir.filePath(QStringLiteral("absent.lvsc")), QStringLiteral("3D flight"),
         QStringLiteral("Could not read that file.")},
        {"a 2-D flyby", true, flat, QStringLiteral("3D flight"),
         QStringLiteral(
             "That script is not a 3D flight path - its path_start line has no mode=3d.\n\nOrdinary "
             "flyby paths load from the Flyby editor.")},
        {"a broken flight", true, broken, QStringLiteral("3D flight"),
         QStringLiteral("This path could not be compiled.\n\nline 2: ")},
        {"a flight", true, flight, QString(), QString()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        if (c.image) giveImage(w);
        // A known script and a cleared dirty flag let the refusal cases show that neither was
        // touched.
        w.document().flybyScript = kFlyby2D;
        w.document().documentDirty = false;
        QString title, text;
        int dialogs = 0;
        const auto box = [&](QWidget*, const QString& t, const QString& m) {
            title = t;
            text = m;
        };
        w.documentPrompts().inform = box;
        w.documentPrompts().warn = box;
        w.documentPrompts().openFileName = [&](QWidget*, const QString&, const QString&, const QString&) {
            ++dialogs;
            return c.file;
        };
        w.loadFlight3DPath();
        // Without an image the command refuses before it asks for a file, so the dialog must not
        // have opened. In the other cases it opens exactly once.
        EXPECT_EQ(dialogs, c.image ? 1 : 0);
        EXPECT_EQ(title, c.title);
        EXPECT_TRUE(text.startsWith(c.text)) << text.toStdString();
        if (!c.text.isEmpty()) {
            EXPECT_EQ(w.document().flybyScript, kFlyby2D);
            EXPECT_FALSE(w.document().documentDirty);
            EXPECT_FALSE(lvtest::found<QAction>(w, "playFlybyAction")->isChecked());
            continue;
        }
        // The flight plays from a built cache and is part of the document.
        EXPECT_EQ(w.document().flybyScript, flightText());
        EXPECT_TRUE(w.document().documentDirty);
        EXPECT_TRUE(w.document().flight3DActive);
        EXPECT_TRUE(lvtest::found<QAction>(w, "playFlybyAction")->isChecked());
        // Seven frames and 30 frames per second both come from the loaded script, so they show
        // that playback runs the flight and not the 12 fps flyby that was in the document before.
        EXPECT_EQ(w.renderPipeline().state().playback.frames.totalFrames(), 7);
        EXPECT_EQ(w.playbackFlights().playback()->mode(), PlaybackController::Mode::Flyby);
        EXPECT_EQ(w.playbackFps(), 30);
        // Loading it again while it plays rebuilds in place.
        w.loadFlight3DPath();
        EXPECT_TRUE(lvtest::found<QAction>(w, "playFlybyAction")->isChecked());
        EXPECT_EQ(w.playbackFlights().playback()->mode(), PlaybackController::Mode::Flyby);
        // Clearing leaves flight mode and playback and drops the flight text.
        w.clearFlight3DPath();
        EXPECT_FALSE(w.document().flight3DActive);
        EXPECT_FALSE(lvtest::found<QAction>(w, "playFlybyAction")->isChecked());
        EXPECT_TRUE(w.renderPipeline().state().playback.flight3D.cameras.empty());
        EXPECT_TRUE(w.document().flybyScript.isEmpty());
    }
}

// "Clear 3D flight path" is offered for every flight, loaded from a file or played from the script
// editor, and afterwards "Play flyby" plays the ordinary flyby, not the flight again.
TEST_F(Flight3DWindowTest, ClearingReturnsToTheOrdinaryFlybyWhateverMadeTheFlight) {
    const QString file = writeFile(QStringLiteral("flight.lvsc"), flightText());
    for (const bool fromEditor : {false, true}) {
        SCOPED_TRACE(fromEditor ? "script editor" : "file");
        MainWindow w;
        giveImage(w);
        w.documentPrompts().openFileName = [&](QWidget*, const QString&, const QString&, const QString&) {
            return file;
        };
        if (fromEditor) {
            w.openScriptEditor();
            ScriptEditor* editor = w.scriptEditor();
            ASSERT_NE(editor, nullptr);
            editor->codeView()->setFocus();
            // The script is typed as key presses, so it takes the same way in as a user's typing.
            // The text ends in a line break, and SkipEmptyParts drops the empty piece that would
            // follow it.
            for (const QString& line : flightText().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                QTest::keyClicks(editor->codeView(), line);
                QTest::keyClick(editor->codeView(), Qt::Key_Return);
            }
            // The button is found by its caption. If the caption changes, nothing is clicked and
            // the assertion after this block fails.
            for (QPushButton* b : editor->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("Play")) QTest::mouseClick(b, Qt::LeftButton);
        } else {
            w.loadFlight3DPath();
        }
        ASSERT_TRUE(lvtest::found<QAction>(w, "playFlybyAction")->isChecked());
        ASSERT_TRUE(w.document().flight3DActive);
        EXPECT_EQ(w.playbackFlights().flybyStatus()->text(),
                  QStringLiteral("Compiled: 7 frames (3D flight)."));
        // Stopped, the flight still waits in the document: the command stays offered.
        lvtest::found<QAction>(w, "playFlybyAction")->setChecked(false);
        // The menu is not opened in this test, so the enabled state of its commands has to be
        // refreshed by hand before it is read. The same goes for the second refresh, after
        // clearing.
        w.menuCommands().refreshEditMenu();
        ASSERT_TRUE(lvtest::found<QAction>(w, "clearFlight3DAction")->isEnabled());

        lvtest::found<QAction>(w, "clearFlight3DAction")->trigger();
        EXPECT_FALSE(w.document().flight3DActive);
        EXPECT_EQ(w.playbackFlights().flybyStatus()->text(),
                  QStringLiteral("Empty - using the built-in flyby."));
        if (fromEditor) {
            EXPECT_TRUE(w.scriptEditor()->scriptText().isEmpty());
        }
        w.menuCommands().refreshEditMenu();
        EXPECT_FALSE(lvtest::found<QAction>(w, "clearFlight3DAction")->isEnabled());

        lvtest::found<QAction>(w, "playFlybyAction")->setChecked(true);
        ASSERT_TRUE(lvtest::found<QAction>(w, "playFlybyAction")->isChecked());
        EXPECT_FALSE(w.document().flight3DActive);
        // With an empty script the built-in flyby fills flybyCameras, and the cache must have one
        // frame per camera. If the flight had come back, flight3DActive would be set and the
        // status would name a 3D flight.
        EXPECT_FALSE(w.renderPipeline().state().playback.flybyCameras.empty());
        EXPECT_EQ(w.renderPipeline().state().playback.frames.totalFrames(),
                  int(w.renderPipeline().state().playback.flybyCameras.size()));
        EXPECT_FALSE(w.playbackFlights().flybyStatus()->text().contains(QStringLiteral("3D flight")));
    }
}

TEST_F(Flight3DWindowTest, ClearingWithoutAFlightDoesNothingEvenWhileAFlybyPlays) {
    MainWindow w;
    giveImage(w);
    w.clearFlight3DPath();
    EXPECT_FALSE(lvtest::found<QAction>(w, "playFlybyAction")->isChecked());
    w.document().flybyScript = kFlyby2D;
    lvtest::found<QAction>(w, "playFlybyAction")->setChecked(true);
    ASSERT_TRUE(lvtest::found<QAction>(w, "playFlybyAction")->isChecked());
    // The frame count is kept so the test can tell an untouched flyby from one that was stopped
    // and rebuilt differently. Clearing is tried twice: with nothing loaded at all, and with an
    // ordinary flyby playing.
    const int frames = w.renderPipeline().state().playback.frames.totalFrames();
    w.clearFlight3DPath();
    EXPECT_TRUE(lvtest::found<QAction>(w, "playFlybyAction")->isChecked());
    EXPECT_EQ(w.renderPipeline().state().playback.frames.totalFrames(), frames);
    EXPECT_EQ(w.playbackFlights().playback()->mode(), PlaybackController::Mode::Flyby);
}

// Frames that take a moment each, so the workers are still making them when the user acts.
QString slowFlightText() {
    // frames=23 gives 24 frames with the start. The particle count, size and samples are there for
    // the render time: making them smaller could let the workers finish before the clicks in the
    // test arrive, and the interruptions would no longer be tested.
    return QStringLiteral("path_start mode=3d fps=30 pos=0,0,-0.96 look=0,0,0\n"
                          "scene particles=200000\n"
                          "render width=320 height=200 samples=4\n"
                          "path_begin\n"
                          "  waypoint pos=0,0,-0.5 look=0,0,0.1 frames=23\n"
                          "path_end\n");
}

TEST_F(Flight3DWindowTest, AFlightPlaysFromItsFirstFrameWhileTheOthersAreMade) {
    MainWindow w;
    giveImage(w, 320, 240);
    const QString file = writeFile(QStringLiteral("slow.lvsc"), slowFlightText());
    w.documentPrompts().openFileName = [&](QWidget*, const QString&, const QString&, const QString&) {
        return file;
    };
    QAction* play = lvtest::found<QAction>(w, "playFlybyAction");
    const FrameCache& cache = w.renderPipeline().state().playback.frames;
    // Edit > "Load 3D flight path..." plays it; the flyby editor shows it.
    w.loadFlight3DPath();
    ASSERT_TRUE(play->isChecked());
    w.openFlybyEditor();
    FlybyEditor* editor = w.flybyEditor();
    ASSERT_NE(editor, nullptr);

    // Every frame a build made is the frame its render set makes alone, which is what the build
    // that made them all before playing kept: waited for with events running (the ticks play).
    const auto framesAreTheSetsOwn = [&] {
        // Waits at most 600 * 50 ms, 30 seconds, and stops early once the cache is full. qWait
        // keeps events running. The assertions return from this lambda alone, so after a failure
        // here the rest of the test still runs.
        for (int t = 0; t < 600 && cache.framesMade() < cache.cachedFrames(); ++t) QTest::qWait(50);
        ASSERT_EQ(cache.framesMade(), cache.cachedFrames());
        ASSERT_EQ(cache.cachedFrames(), 24);
        EXPECT_EQ(cache.key(), w.playbackFlights().frameCacheKey(true)) << "no frame of an older build";
        const PlaybackRenderSet& set = w.renderPipeline().state().playback.renderSet;
        for (int i = 0; i < cache.cachedFrames(); ++i) {
            QImage picture;
            // The lone frame has to take the branch that matches the render set, because the
            // comparison below is of exact images.
            const QImage alone = set.shown.valid()
                                     ? renderShownPlaybackFrame(set, i, nullptr, nullptr, picture)
                                     : renderPlaybackSetFrame(set, i);
            ASSERT_FALSE(alone.isNull());
            EXPECT_EQ(cache.frames()[i], alone) << "frame " << i;
        }
    };

    // The editor's Play: playback runs once frame 0 is made.
    QTest::mouseClick(editor->playButton, Qt::LeftButton);
    ASSERT_TRUE(play->isChecked());
    ASSERT_TRUE(cache.frameReady(0));
    EXPECT_EQ(w.playbackFlights().playback()->mode(), PlaybackController::Mode::Flyby);
    // A change while the frames are being made: the workers stop and the frames are made again.
    QTest::mouseClick(editor->wiggleButton, Qt::LeftButton);
    ASSERT_TRUE(play->isChecked());
    framesAreTheSetsOwn();

    // Cancel in the next build's dialog ends playback.
    QTimer::singleShot(0, &w, [&w] {
        // Queued before the click that starts the build, so that it fires while that build's
        // dialog is running its events. If no dialog exists at that moment nothing is cancelled,
        // and the expectations after the click fail.
        if (auto* dialog = w.findChild<FrameCacheDialog*>()) dialog->cancelButton()->click();
    });
    QTest::mouseClick(editor->wiggleButton, Qt::LeftButton);
    EXPECT_FALSE(play->isChecked());
    EXPECT_TRUE(cache.frames().isEmpty());
    EXPECT_FALSE(cache.rendering());

    // Stop in the editor while the workers make frames: nothing is left rendering.
    QTest::mouseClick(editor->playButton, Qt::LeftButton);
    ASSERT_TRUE(play->isChecked());
    QTest::mouseClick(editor->stopButton, Qt::LeftButton);
    EXPECT_FALSE(play->isChecked());
    EXPECT_TRUE(cache.frames().isEmpty());
    EXPECT_FALSE(cache.rendering());

    // Playing again makes the same frames; then the editor and the window close while the workers
    // make frames.
    QTest::mouseClick(editor->playButton, Qt::LeftButton);
    ASSERT_TRUE(play->isChecked());
    framesAreTheSetsOwn();
    // Changing a parameter during playback starts the frames over and must leave the play action
    // checked. The editor and then the window are closed straight afterwards, with workers still
    // busy, so shutdown has to stop them.
    w.document().params.parallaxAmount += 1.0f;
    w.renderNow();
    ASSERT_TRUE(play->isChecked());
    editor->close();
    QTest::qWait(20);
    // With the dirty flag cleared, closing has no unsaved changes to ask about and the test can't
    // stall on a prompt.
    w.document().documentDirty = false;
    w.close();
}

} // namespace
