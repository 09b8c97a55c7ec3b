// Stereo outputs on a 6000 x 4000 colour image with 2,000 star sprites, the
// size of a full-resolution export of a typical astrophotograph.
#include "bench_images.h"
#include "lv_engine.h"
#include "lv_stars.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using lvbench::kHeight;
using lvbench::kWidth;
constexpr int kStars = 2000;

const lve::Image& testImage() {
    return lvbench::nebulaImage(false);
}
const lve::Image& testDepth() {
    return lvbench::nebulaDepth(false);
}

// 2,000 colour stars with Gaussian sprites of 7 to 31 pixels and soft alpha,
// given depths by the default scattered model.
const std::vector<lve::Star>& testStars() {
    static const std::vector<lve::Star> stars = [] {
        std::vector<lve::Star> out;
        uint32_t seed = 987u;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return double(seed >> 8) / double(1u << 24);
        };
        for (int i = 0; i < kStars; ++i) {
            lve::Star s;
            s.x = 20 + next() * (kWidth - 40);
            s.y = 20 + next() * (kHeight - 40);
            s.brightness = float(0.1 + 0.9 * next());
            const int half = 3 + int(next() * 12);
            s.spriteW = s.spriteH = 2 * half + 1;
            s.spriteX0 = int(s.x) - half;
            s.spriteY0 = int(s.y) - half;
            s.spriteChannels = 3;
            const double sigma = 0.4 * half;
            for (int row = 0; row < s.spriteH; ++row)
                for (int col = 0; col < s.spriteW; ++col) {
                    const double dx = s.spriteX0 + col - s.x, dy = s.spriteY0 + row - s.y;
                    const double v = s.brightness * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
                    s.spriteColour.push_back(float(v));
                    s.spriteColour.push_back(float(v * 0.9));
                    s.spriteColour.push_back(float(v * 0.8));
                    s.spriteAlpha.push_back(float(std::min(1.0, 3.0 * v / s.brightness)));
                }
            out.push_back(std::move(s));
        }
        lve::StarDepthParams dp;
        dp.model = 2;
        dp.plane = 0.9f;
        dp.range = 0.6f;
        dp.floatation = 1.0f;
        lve::assignStarDepths(testDepth(), out, dp);
        return out;
    }();
    return stars;
}

void BM_RenderAnaglyph(benchmark::State& state) {
    const lve::Image& src = testImage();
    const lve::Image& depth = testDepth();
    const std::vector<lve::Star>& stars = testStars();
    const lve::LVParams params;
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
BENCHMARK(BM_RenderAnaglyph)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderSideBySide(benchmark::State& state) {
    const lve::Image& src = testImage();
    const lve::Image& depth = testDepth();
    const std::vector<lve::Star>& stars = testStars();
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
