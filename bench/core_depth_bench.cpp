// Depth-map synthesis and eye-view warping on a 6000 x 4000 colour image, the
// size of a full-resolution preview of a typical astrophotograph.
#include "lv_engine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A nebula-like test image: smooth colour gradients with structure and a
// sprinkling of bright points, so every cue has something to measure.
const lve::Image& testImage() {
    static const lve::Image img = [] {
        lve::Image out(kWidth, kHeight, 1);
        const size_t n = out.planeSize();
        uint32_t seed = 12345u;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const size_t i = size_t(y) * kWidth + size_t(x);
                seed = seed * 1664525u + 1013904223u;
                const float noise = float(seed >> 8) / float(1u << 24) * 0.05f;
                const float cloud = 0.3f + 0.25f * std::sin(x * 0.003f) * std::cos(y * 0.004f);
                const float star = (seed % 4001u) == 0 ? 0.6f : 0.0f;
                out.data[i] = cloud + noise + star;
                out.data[n + i] = cloud * 0.8f + noise + star;
                out.data[2 * n + i] = cloud * 0.6f + noise + star;
            }
        return out;
    }();
    return img;
}

const lve::Image& testDepth() {
    static const lve::Image depth = [] {
        lve::Image out;
        lve::buildDepthMap(testImage(), lve::LVParams(), lve::DepthInputs(), out);
        return out;
    }();
    return depth;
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
