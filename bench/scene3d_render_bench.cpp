// 3-D flight rendering: building the point-cloud scene from a full-size frame,
// and rendering a default scene (4,000,000 particles, 6 samples, sprite stars,
// near-focus blur) at 1280 x 720 on 1 to 8 threads. The "fps" counter is
// frames per second of wall time.
#include "bench_scene3d.h"
#include "lv_render3d.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_BuildScene3D(benchmark::State& state) {
    const lve::Image& img = lvbench::nebulaImage(true);
    const std::vector<lve::Star> stars = lvbench::benchStars(img.width, img.height, 2000);
    lve::Scene3D scene;
    for (auto _ : state) {
        lve::buildScene3D(img, lvbench::benchDepth(), stars, lve::Scene3DParams{}, scene);
        benchmark::DoNotOptimize(scene.cloud.data());
    }
    state.counters["particles"] = double(scene.cloud.size());
}
BENCHMARK(BM_BuildScene3D)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Render3D(benchmark::State& state) {
    const lve::Render3DParams p = lvbench::renderDefaultFlight(state);
    const lve::Scene3D& scene = lvbench::defaultScene();
    state.counters["particles"] = double(scene.cloud.size());
    state.counters["blurSigma"] = lve::render3d::focusBlurSigma(scene, lvbench::flightCamera(), p);
}
BENCHMARK(BM_Render3D)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
