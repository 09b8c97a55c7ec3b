// Depth-map synthesis and eye-view warping on a 6000 x 4000 colour image, the
// size of a full-resolution preview of a typical astrophotograph.
#include "bench_images.h"
#include "lv_engine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

namespace {

using lvbench::kHeight;
using lvbench::kWidth;
const lve::Image& testImage() {
    return lvbench::nebulaImage(true);
}
const lve::Image& testDepth() {
    return lvbench::nebulaDepth(true);
}

void BM_BuildDepthMapDefaults(benchmark::State& state) {
    const lve::Image& src = testImage();
    const lve::LVParams params;
    lve::Image out;
    for (auto _ : state) {
        lve::buildDepthMap(src, params, lve::DepthInputs(), out);
        benchmark::DoNotOptimize(out.data.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(src.planeSize()));
}
BENCHMARK(BM_BuildDepthMapDefaults)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderEyeHorizontal(benchmark::State& state) {
    const lve::Image& src = testImage();
    const lve::Image& depth = testDepth();
    lve::Image out = src;
    for (auto _ : state) {
        lve::renderEyeHorizontal(src, depth, out, 20, 0.5, 1, 0);
        benchmark::DoNotOptimize(out.data.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(src.planeSize()));
}
BENCHMARK(BM_RenderEyeHorizontal)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderEye2D(benchmark::State& state) {
    const lve::Image& src = testImage();
    const lve::Image& depth = testDepth();
    lve::Image out = src;
    for (auto _ : state) {
        lve::renderEye2D(src, depth, out, 20, 0.5, 0.7, 0.7, 0, 0.05, -1, -1, false);
        benchmark::DoNotOptimize(out.data.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(src.planeSize()));
}
BENCHMARK(BM_RenderEye2D)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
