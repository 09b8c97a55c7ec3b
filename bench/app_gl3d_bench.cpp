// 3-D flight frames on the graphics processor against the processor
// renderer, on the default scene (4,000,000 particles, 6 samples, 2000 sprite
// stars, near-focus blur) at 1280 x 720. The label names the GL renderer
// used; "fps" is frames per second of wall time. Needs an X display with GL
// (run under xvfb-run -a for Mesa's software rasteriser); without GL the GPU
// cases report an error instead of a time.
#include "bench_gl.h"
#include "bench_scene3d.h"
#include "lv_render3d.h"
#include "render/Gl3DRenderer.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>

#include <memory>
#include <string>

namespace {

void ensureGuiApp() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char arg0[] = "app_gl3d_bench";
    static char* argv[] = {arg0, nullptr};
    static QGuiApplication app(argc, argv);
}

// One renderer with the default scene uploaded, made once per process; null
// (with the reason) when GL cannot serve.
Gl3DRenderer* sceneRenderer(std::string& reason) {
    static std::string failure;
    static std::unique_ptr<Gl3DRenderer> renderer = [] {
        ensureGuiApp();
        auto r = std::make_unique<Gl3DRenderer>();
        QString error;
        if (!r->init(&error)) {
            failure = "no usable OpenGL: " + error.toStdString();
            return std::unique_ptr<Gl3DRenderer>();
        }
        if (!r->uploadScene(lvbench::defaultScene())) {
            failure = "scene upload failed";
            return std::unique_ptr<Gl3DRenderer>();
        }
        return r;
    }();
    reason = failure;
    return renderer.get();
}

void BM_Gl3DFrame(benchmark::State& state) {
    std::string reason;
    Gl3DRenderer* r = sceneRenderer(reason);
    if (!r) {
        state.SkipWithError(reason.c_str());
        return;
    }
    const lve::Render3DParams p; // 1280 x 720, 6 samples, focus blur 0.03
    const lve::Camera3D cam = lvbench::flightCamera();
    lve::Image out;
    for (auto _ : state) {
        if (!r->render(cam, p, &out, nullptr)) {
            state.SkipWithError("frame refused");
            break;
        }
        benchmark::DoNotOptimize(out.data.data());
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(lvbench::glRendererName());
}
BENCHMARK(BM_Gl3DFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The display image playback shows: 8-bit read-back instead of floats.
void BM_Gl3DFrameToImage(benchmark::State& state) {
    std::string reason;
    Gl3DRenderer* r = sceneRenderer(reason);
    if (!r) {
        state.SkipWithError(reason.c_str());
        return;
    }
    const lve::Render3DParams p;
    const lve::Camera3D cam = lvbench::flightCamera();
    QImage out;
    for (auto _ : state) {
        if (!r->renderToImage(cam, p, out, nullptr)) {
            state.SkipWithError("frame refused");
            break;
        }
        benchmark::DoNotOptimize(out.constBits());
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(lvbench::glRendererName());
}
BENCHMARK(BM_Gl3DFrameToImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The processor renderer on the same scene, camera and size, in the same run.
void BM_Render3DSameScene(benchmark::State& state) {
    lvbench::renderDefaultFlight(state);
}
BENCHMARK(BM_Render3DSameScene)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
