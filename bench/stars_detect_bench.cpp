// Classical star detection on a full-size photograph: 6000 x 4000 colour
// pixels, 20,000 seeded Gaussian stars over a smooth nebula-like background.
#include "../tests/support/star_field.h"
#include "bench_measure.h"
#include "lv_engine.h"
#include "lv_stars.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

const lvtest::StarField& field(int kind) {
    auto make = [](int k) {
        lvtest::StarFieldSpec plan;
        plan.width = 6000;
        plan.height = 4000;
        plan.kind = k;
        plan.count = 20000;
        plan.seed = 2024;
        plan.minAmplitude = 0.05;
        plan.maxAmplitude = 0.9;
        plan.minSigma = 0.8;
        plan.maxSigma = 2.5;
        plan.minSpacing = 6.0;
        plan.background = 0.04;
        plan.cloudAmplitude = 0.25;
        plan.clouds = 8;
        return lvtest::makeStarField(plan);
    };
    static const lvtest::StarField grey = make(0);
    static const lvtest::StarField colour = make(1);
    return kind == 1 ? colour : grey;
}

void detectFullFrame(benchmark::State& state) {
    const lvtest::StarField& f = field(int(state.range(0)));
    std::vector<lve::Star> stars;
    lve::Image starless;
    for (auto _ : state) {
        lve::detectStars(f.image, stars, starless, lve::StarDetectParams{});
        benchmark::DoNotOptimize(stars.data());
    }
    state.counters["planted"] = double(f.stars.size());
    state.counters["found"] = double(stars.size());
    state.counters["Mpix/s"] =
        benchmark::Counter(double(f.image.planeSize()) * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(detectFullFrame)->Arg(0)->Arg(1)->ArgName("colour")->Unit(benchmark::kMillisecond)->Iterations(3);

// The colour field on 1 thread and on 8: the speed-up is the ratio of the
// two wall-clock times.
void BM_DetectStarsThreads(benchmark::State& state) {
    const lvtest::StarField& f = field(1);
    const lvbench::EngineThreads limit(int(state.range(0)));
    std::vector<lve::Star> stars;
    lve::Image starless;
    lve::detectStars(f.image, stars, starless, lve::StarDetectParams{}); // warm-up: output allocated
    for (auto _ : state) {
        lve::detectStars(f.image, stars, starless, lve::StarDetectParams{});
        benchmark::DoNotOptimize(stars.data());
    }
    state.counters["cores"] = limit.cores();
    state.counters["found"] = double(stars.size());
}
BENCHMARK(BM_DetectStarsThreads)
    ->Arg(1)
    ->Arg(8)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Peak memory of one detection in a fresh child process, per pixel: "peak
// B/px" counts everything the call allocates, the starless output included;
// "working B/px" leaves the output out (what the detection needs beside its
// input and its result).
void BM_DetectStarsPeakMemory(benchmark::State& state) {
    const lvtest::StarField& f = field(int(state.range(0)));
    const double pixels = double(f.image.planeSize());
    double peak = -1.0;
    for (auto _ : state) {
        peak = lvbench::childPeakBytes([&] {
            std::vector<lve::Star> stars;
            lve::Image starless;
            lve::detectStars(f.image, stars, starless, lve::StarDetectParams{});
            benchmark::DoNotOptimize(stars.data());
        });
    }
    lvbench::reportPeak(state, peak, pixels);
    if (peak >= 0.0)
        state.counters["working B/px"] = (peak - double(f.image.data.size() * sizeof(float))) / pixels;
}
BENCHMARK(BM_DetectStarsPeakMemory)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("colour")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
