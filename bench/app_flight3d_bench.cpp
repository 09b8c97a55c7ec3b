// 3-D flight playback in the window: the frame-cache build of a 48-frame flight over a 6000 x 4000
// photograph at the automatic preview fraction (a 1600 x 900 preview), with 400,000 and 4,000,000
// particles, on the processor alone and with the graphics card rendering frames on the user-interface
// thread. Counters: frames cached, frames per second of wall time, whether the build ran on the
// graphics card, and the scene builds an unchanged restart runs (0: the scene key held). The label
// names the OpenGL renderer. Run under xvfb-run -a for Mesa's software rasteriser; without an X
// server the "gpu" runs fall back to the processor (gpu_live 0).
//
//   app_flight3d_bench [--benchmark_filter=400000]
#include "bench_app.h"
#include "bench_gl.h"
#include "bench_images.h"

#include "AppSettings.h"
#include "panel_widgets.h"
#include "pipeline/Flight3D.h"
#include "render/Gl3DRenderer.h"
#include "window/MainWindow.h"
#include "window/PreviewView.h"

#include <QAction>

#include <benchmark/benchmark.h>

#include <string>

namespace {

// The application on the X display when there is one (OpenGL), else offscreen.
void ensureApp() {
    lvbench::ensureApp("app_flight3d_bench", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    appcfg::setUpdateAutoCheck(false);
}

QString flight(int particles) {
    return QStringLiteral("path_start version=1 mode=3d fps=24 pos=0,0,-0.96 look=0,0,0.1 fov=55\n"
                          "scene depth_scale=0.35 star_depth_scale=1.6 ref_dist=0.96 particles=%1\n"
                          "render structure_3d=0.2 thickness=0.1 samples=2 cloud_size=1.1 star_max_scale=3\n"
                          "path_begin hold=0\n"
                          "  waypoint pos=0,0,-0.55 look=0,0,0.2 frames=47 ease=linear\n"
                          "path_end\n")
        .arg(particles);
}

// One hidden window holding the photograph, its depth map built once.
MainWindow& window() {
    static MainWindow* w = [] {
        ensureApp();
        auto* win = new MainWindow;
        win->document().sourceImage = lvbench::nebulaImage(true);
        win->document().sourceQImage = QImage(lvbench::kWidth, lvbench::kHeight, QImage::Format_RGB888);
        ++win->document().imageGeneration;
        win->preview()->viewport()->resize(1600, 900);
        win->rebuildWiggleCache();
        return win;
    }();
    return *w;
}

void BM_FlightCacheBuild(benchmark::State& state) {
    const int particles = int(state.range(0));
    const bool gpu = state.range(1) != 0;
    MainWindow& w = window();
    appcfg::setGpuPreview(gpu);
    w.document().flybyScript = flight(particles);
    w.rebuildFlybyPath();
    QAction* playFlyby = lvtest::found<QAction>(w, "playFlybyAction");
    const bool was = playFlyby->blockSignals(true);
    playFlyby->setChecked(true);
    playFlyby->blockSignals(was);
    FrameCache& cache = w.renderPipeline().frameCache();
    for (auto _ : state) {
        cache.forgetKey();
        w.buildFrameCache(true);
    }
    const int cached = cache.cachedFrames();
    state.counters["frames"] = cached;
    state.counters["total"] = cache.totalFrames();
    state.counters["gpu_live"] = cache.gpuLive() ? 1 : 0;
    state.counters["fraction"] = w.flybyPreviewFraction();
    state.counters["width"] = w.renderPipeline().state().playback.renderSet.width;
    state.counters["frames_per_s"] =
        benchmark::Counter(double(cached) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cloud"] = double(w.renderPipeline().state().playback.flight3D.scene.cloud.size());

    // Starting the same playback again compiles the flight again but builds no scene.
    const int builds = w.renderPipeline().state().playback.flight3D.sceneBuilds;
    w.rebuildWiggleCache();
    w.rebuildFlybyPath();
    w.buildFrameCache(true);
    state.counters["restart_scene_builds"] =
        w.renderPipeline().state().playback.flight3D.sceneBuilds - builds;
    playFlyby->blockSignals(true);
    playFlyby->setChecked(false);
    playFlyby->blockSignals(was);
    state.SetLabel(gpu ? lvbench::glRendererName() : std::string("processor"));
}
BENCHMARK(BM_FlightCacheBuild)
    ->ArgNames({"particles", "gpu"})
    ->Args({400000, 0})
    ->Args({400000, 1})
    ->Args({4000000, 0})
    ->Args({4000000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
