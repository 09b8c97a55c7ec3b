// Stereo outputs on a 6000 x 4000 colour image with 2,000 star sprites, the
// size of a full-resolution export of a typical astrophotograph.
#include "bench_images.h"
#include "bench_stars.h"
#include "lv_engine.h"
#include "lv_stars.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using lvbench::kHeight;
using lvbench::kWidth;

const lve::Image& testImage() {
    return lvbench::nebulaImage(false);
}
const lve::Image& testDepth() {
    return lvbench::nebulaDepth(false);
}

// Argument: the post gamma in hundredths (100: no grade).
void BM_RenderAnaglyph(benchmark::State& state) {
    const lve::Image& src = testImage();
    const lve::Image& depth = testDepth();
    const std::vector<lve::Star>& stars = lvbench::spriteStars();
    lve::LVParams params;
    params.postGamma = float(state.range(0)) / 100.0f;
    lve::Image out;
    // One untimed render first: the first large allocations of a process
    // wait for the kernel to assemble huge pages, which later frames reuse.
    lve::renderAnaglyph(src, depth, params, out, &stars);
    for (auto _ : state) {
        lve::renderAnaglyph(src, depth, params, out, &stars);
        benchmark::DoNotOptimize(out.data.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(src.planeSize()));
}
BENCHMARK(BM_RenderAnaglyph)
    ->ArgName("gamma%")
    ->Arg(100)
    ->Arg(110)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RenderSideBySide(benchmark::State& state) {
    const lve::Image& src = testImage();
    const lve::Image& depth = testDepth();
    const std::vector<lve::Star>& stars = lvbench::spriteStars();
    const lve::LVParams params;
    lve::Image out;
    // One untimed render first: the first large allocations of a process
    // wait for the kernel to assemble huge pages, which later frames reuse.
    lve::renderSideBySide(src, depth, params, out, &stars);
    for (auto _ : state) {
        lve::renderSideBySide(src, depth, params, out, &stars);
        benchmark::DoNotOptimize(out.data.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(src.planeSize()));
}
BENCHMARK(BM_RenderSideBySide)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
