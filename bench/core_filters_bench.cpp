// Speed of the filters and the post grade on a 24-megapixel colour image.
#include "bench_measure.h"
#include "lv_dsp.h"
#include "lv_engine_parallel.h"
#include "lv_render.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;

const lve::Image& photo() {
    static const lve::Image img = [] {
        lve::Image im(kW, kH, 1);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        for (float& v : im.data) v = u(rng);
        return im;
    }();
    return img;
}

void BM_GaussianBlur(benchmark::State& state) {
    const float sigma = float(state.range(0));
    lve::Image img = photo();
    for (auto _ : state) {
        lve::gaussianBlur(img, sigma, 0.01f);
        benchmark::DoNotOptimize(img.data.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH * 3);
}
BENCHMARK(BM_GaussianBlur)->Arg(2)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same blur of the 3 planes on 1 thread and on 8, at sigma 2 and 6.
void BM_GaussianBlurThreads(benchmark::State& state) {
    const float sigma = float(state.range(0));
    const lvbench::EngineThreads limit(int(state.range(1)));
    lve::Image img = photo();
    for (auto _ : state) {
        lve::gaussianBlur(img, sigma, 0.01f);
        benchmark::DoNotOptimize(img.data.data());
    }
    state.counters["cores"] = limit.cores();
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH * 3);
}
BENCHMARK(BM_GaussianBlurThreads)
    ->ArgNames({"sigma", "threads"})
    ->Args({2, 1})
    ->Args({2, 8})
    ->Args({6, 1})
    ->Args({6, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The memory floor under any in-place filter of the 3 planes: every sample
// read and written once (x + 0 keeps each value), in bands of rows on the
// same threads as the blur. A blur that reaches this figure is limited by
// memory bandwidth, not by its arithmetic.
void BM_ReadWriteFloor(benchmark::State& state) {
    const lvbench::EngineThreads limit(int(state.range(0)));
    lve::Image img = photo();
    const size_t n = img.data.size();
    float* d = img.data.data();
    for (auto _ : state) {
        lve::detail::forRowBands(int(n / kW), n * 64, [&](int y0, int y1) {
            for (size_t i = size_t(y0) * kW; i < size_t(y1) * kW; ++i) d[i] = d[i] + 0.0f;
        });
        benchmark::DoNotOptimize(d);
    }
    state.counters["cores"] = limit.cores();
    state.SetItemsProcessed(state.iterations() * int64_t(n));
}
BENCHMARK(BM_ReadWriteFloor)
    ->Arg(1)
    ->Arg(8)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_GetLightness(benchmark::State& state) {
    lve::Image out;
    for (auto _ : state) {
        lve::getLightness(photo(), out);
        benchmark::DoNotOptimize(out.data.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK(BM_GetLightness)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ApplyPost(benchmark::State& state) {
    lve::LVParams p;
    p.postGamma = 1.2f;
    p.postContrast = 0.1f;
    p.postTemperature = 0.1f;
    p.postSaturation = 0.2f;
    p.postVibrance = 0.1f;
    p.postHue = 15.0f;
    lve::Image img = photo();
    for (auto _ : state) {
        lve::applyPost(img, p);
        benchmark::DoNotOptimize(img.data.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK(BM_ApplyPost)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
