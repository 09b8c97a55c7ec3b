// Depth editing on a 6000 x 4000 depth map: the work that runs while the user
// drags a region or changes an effect on a full-size image.
#include "bench_images.h"
#include "lv_depthedit.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

using lvbench::kHeight;
using lvbench::kWidth;

// A left-to-right ramp: smooth depth for the effects and the wand.
const lve::Image& ramp() {
    static const lve::Image img = [] {
        lve::Image out(kWidth, kHeight, 0);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                out.data[size_t(y) * kWidth + size_t(x)] = float(x) / float(kWidth - 1) * 0.8f + 0.1f;
        return out;
    }();
    return img;
}

// An ellipse covering a quarter of the image's area (inscribed in a box of
// 0.56 x the image's sides), feathered by `feather` pixels.
lve::DepthAction ellipseAction(lve::DepthEffect effect, float feather = 25.0f) {
    lve::DepthAction a;
    a.coverage = lve::Image(kWidth, kHeight, 0);
    const double sx = 0.5642 * kWidth, sy = 0.5642 * kHeight;
    lve::rasterizeShape({{(kWidth - sx) / 2, (kHeight - sy) / 2}, {(kWidth + sx) / 2, (kHeight + sy) / 2}},
                        true, a.coverage);
    a.feather = feather;
    a.effect = int32_t(effect);
    a.p1 = effect == lve::DepthEffect::Contour ? 0.3 : 0.2;
    a.p2 = effect == lve::DepthEffect::Contour ? 80.0 : 0.8;
    a.p3 = 0.5;
    return a;
}

// The argument is the feather radius: the cost should not depend on it.
void BM_DeriveMaskFeathered(benchmark::State& state) {
    const lve::DepthAction a = ellipseAction(lve::DepthEffect::Offset, float(state.range(0)));
    lve::Image mask;
    for (auto _ : state) {
        lve::deriveMask(a, mask);
        benchmark::DoNotOptimize(mask.data.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(a.coverage.planeSize()));
}
BENCHMARK(BM_DeriveMaskFeathered)
    ->ArgName("feather")
    ->Arg(5)
    ->Arg(25)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// applyActionTo with the ellipse's feathered mask; the argument is the effect.
void BM_ApplyActionFeatheredEllipse(benchmark::State& state) {
    const auto effect = lve::DepthEffect(state.range(0));
    const lve::DepthAction a = ellipseAction(effect);
    lve::Image mask;
    lve::deriveMask(a, mask);
    lve::Image depth = ramp();
    for (auto _ : state) {
        state.PauseTiming();
        depth.data = ramp().data;
        state.ResumeTiming();
        lve::applyActionTo(depth, a, mask, lve::Image());
        benchmark::DoNotOptimize(depth.data.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(depth.planeSize()));
}
BENCHMARK(BM_ApplyActionFeatheredEllipse)
    ->ArgName("effect")
    ->Arg(int(lve::DepthEffect::Offset))
    ->Arg(int(lve::DepthEffect::Blur))
    ->Arg(int(lve::DepthEffect::Spherize))
    ->Arg(int(lve::DepthEffect::Gradient))
    ->Arg(int(lve::DepthEffect::Contour))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DistanceInsideHalfImage(benchmark::State& state) {
    lve::Image mask(kWidth, kHeight, 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth / 2; ++x) mask.data[size_t(y) * kWidth + size_t(x)] = 1.0f;
    lve::Image out;
    for (auto _ : state) {
        lve::distanceInside(mask, 0.5f, out);
        benchmark::DoNotOptimize(out.data.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(mask.planeSize()));
}
BENCHMARK(BM_DistanceInsideHalfImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The wand on the smooth ramp with a tolerance that takes a band of about a
// fifth of the image.
void BM_WandFillRamp(benchmark::State& state) {
    const lve::Image& src = ramp();
    lve::Image out(kWidth, kHeight, 0);
    for (auto _ : state) {
        lve::wandFill(src, kWidth / 2, kHeight / 2, 0.08, out);
        benchmark::DoNotOptimize(out.data.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(src.planeSize()));
}
BENCHMARK(BM_WandFillRamp)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
