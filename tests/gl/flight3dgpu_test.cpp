// 3-D flights on the graphics card in the window: live GPU frames follow the "preview/gpu3d"
// preference even when the renderer exists, the scene is uploaded once per built key, and a flight's
// frame cache and its live frames on the graphics card agree with the processor.
//
// Runs on a virtual X display (tests/gl_run.sh), where OpenGL that cannot start fails; only without
// an X server does a case report SKIP.
#include "AppSettings.h"
#include "QtBridge.h"
#include "pipeline/Flight3D.h"
#include "render/Gl3DRenderer.h"
#include "window/MainWindow.h"
#include "window/PlaybackFlightController.h"
#include "window_test.h"

#include "gl_required.h"
#include "panel_widgets.h"

#include <QAction>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const QString kFlight = QStringLiteral("path_start mode=3d fps=24 pos=0,0,-0.96 look=0,0,0\n"
                                       "scene particles=5000\n"
                                       "render width=96 height=64 samples=2\n"
                                       "path_begin\n"
                                       "  waypoint pos=0.05,0,-0.6 look=0,0,0.1 frames=5\n"
                                       "path_end\n");

// Mean absolute 8-bit difference of the colour channels; 255 when the sizes differ.
double meanCounts(const QImage& a8, const QImage& b8) {
    const QImage a = a8.convertToFormat(QImage::Format_RGBA8888),
                 b = b8.convertToFormat(QImage::Format_RGBA8888);
    if (a.isNull() || a.size() != b.size()) return 255.0;
    long sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 4; ++x)
            if (x % 4 != 3) sum += std::abs(int(a.constScanLine(y)[x]) - int(b.constScanLine(y)[x]));
    return double(sum) / (double(a.width()) * a.height() * 3.0);
}

class Flight3DGpuTest : public lvtest::WindowTest {
protected:
    static void SetUpTestSuite() {
        if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("xcb") &&
            qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    // A window with a 96 x 64 image and the flight compiled, its scene built; the renderer started.
    void prepare(MainWindow& w) {
        lve::Image image(96, 64, 1);
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 96 * 64; ++i)
                image.plane(c)[i] = 0.2f + 0.5f * float((i * 7 + c * 13) % 97) / 96.0f;
        w.document().sourceImage = image;
        w.document().sourceQImage = QImage(96, 64, QImage::Format_RGB888);
        ++w.document().imageGeneration;
        w.document().flybyScript = kFlight;
        w.rebuildWiggleCache();
        w.rebuildFlybyPath();
        ASSERT_TRUE(w.renderPipeline().state().playback.flight3D.hasScene());
        QString error;
        w.playbackFlights().initGl3DRenderer = [&error](Gl3DRenderer& r, QString* e) {
            const bool ok = r.init(e);
            error = *e;
            return ok;
        };
        if (!w.gl3dRenderer()) LV_GL_UNAVAILABLE(error);
    }
};

TEST_F(Flight3DGpuTest, LiveFramesFollowThePreferenceEvenWithARenderer) {
    struct Case {
        const char* name;
        bool preference;
        bool ready;
    };
    const Case kCases[] = {{"preference on", true, true}, {"preference off", false, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        prepare(w);
        if (HasFatalFailure() || IsSkipped()) return;
        appcfg::setGpuPreview(c.preference);
        ASSERT_NE(w.gl3dRenderer(), nullptr);
        EXPECT_EQ(w.gpuLiveReady(), c.ready);
        const Flight3DStage& f = w.renderPipeline().state().playback.flight3D;
        EXPECT_EQ(f.uploadedKey == f.builtKey, c.ready);
        // No frame is drawn on the graphics card unless a cache build chose it.
        EXPECT_TRUE(w.renderGpu3DFrame(0, 96, 64).isNull());
    }
    appcfg::setGpuPreview(true);
}

TEST_F(Flight3DGpuTest, TheFlightsFrameCacheAgreesWithTheGraphicsCard) {
    appcfg::setGpuPreview(true);
    MainWindow w;
    prepare(w);
    if (HasFatalFailure() || IsSkipped()) return;
    const bool was = lvtest::found<QAction>(w, "playFlybyAction")->blockSignals(true);
    lvtest::found<QAction>(w, "playFlybyAction")->setChecked(true);
    lvtest::found<QAction>(w, "playFlybyAction")->blockSignals(was);
    ASSERT_TRUE(w.buildFrameCache(true));
    const FrameCache& cache = w.renderPipeline().state().playback.frames;
    ASSERT_TRUE(cache.gpuLive());
    ASSERT_EQ(cache.totalFrames(), 6);
    EXPECT_TRUE(
        cache.message(QStringLiteral("Flyby playing...")).endsWith(QStringLiteral("(GPU-accelerated)")));
    // The build returned on frame 0; the workers make the others meanwhile.
    for (int t = 0; t < 30000 && cache.framesMade() < cache.cachedFrames(); ++t) QThread::msleep(1);
    // Cached frames and the live frames of the graphics card agree with the processor within half
    // a count.
    const PlaybackRenderSet& set = w.renderPipeline().state().playback.renderSet;
    for (int i = 0; i < cache.cachedFrames(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(cache.frameReady(i));
        ASSERT_FALSE(cache.frames()[i].isNull());
        lve::Image cpuFrame;
        w.render3DInto(i, set.width, set.height, cpuFrame);
        const QImage cpu = lve_qt::toQImage(cpuFrame);
        EXPECT_LE(meanCounts(cache.frames()[i], cpu), 0.5);
        EXPECT_LE(meanCounts(w.renderGpu3DFrame(i, set.width, set.height), cpu), 0.5);
    }
}

} // namespace
