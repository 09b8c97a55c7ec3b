// Speed of the filters and the post grade on a 24-megapixel colour image.
#include "bench_measure.h"
#include "lv_dsp.h"
#include "lv_engine_parallel.h"
#include "lv_render.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <random>

#if LV_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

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

// The smoothing's guided filter of a 24-megapixel cue sum under its lightness, over the lightness's
// blur at the smoothness (as the window keeps it), at smoothness 2 (the default) and 6. Counters:
// processor time per filter over all threads.
void BM_SmoothingGuidedFilter(benchmark::State& state) {
    const double radius = double(state.range(0));
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    lve::Image guide(kW, kH, 0), input(kW, kH, 0);
    for (float& v : guide.data) v = u(rng);
    for (float& v : input.data) v = u(rng);
    lve::Image mean = guide;
    lve::gaussianBlur(mean, float(radius), 0.01f);
    lve::Image out = mean;
    double cpu = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(mean.data.begin(), mean.data.end(), out.data.begin());
        state.ResumeTiming();
        const std::clock_t before = std::clock();
        lve::guidedFilterOverGuideMean(guide, input, out, radius, 0.01f);
        cpu += double(std::clock() - before) / CLOCKS_PER_SEC;
        benchmark::DoNotOptimize(out.data.data());
    }
    state.counters["cpu_ms"] = cpu / double(std::max<int64_t>(1, state.iterations())) * 1000.0;
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK(BM_SmoothingGuidedFilter)
    ->ArgName("smoothness")
    ->Arg(2)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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

#if LV_BENCH_OPENCV
// The blur of the 3 planes on one thread beside OpenCV's GaussianBlur of the
// same planes (same kernel reach, borders replicated as the blur clamps), in
// the same iteration: `ratio` is the blur's time over OpenCV's (at most 1
// where the blur is as fast).
void BM_GaussianBlurVsOpenCv(benchmark::State& state) {
    const float sigma = float(state.range(0));
    const lvbench::EngineThreads limit(1);
    cv::setNumThreads(1);
    const int r = int(std::ceil(double(sigma) * std::sqrt(-2.0 * std::log(0.01))));
    lve::Image img = photo();
    lve::Image other = photo();
    double ours = 0.0, theirs = 0.0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        lve::gaussianBlur(img, sigma, 0.01f);
        const auto t1 = Clock::now();
        for (int c = 0; c < other.channels; ++c) {
            cv::Mat plane(kH, kW, CV_32F, other.plane(c));
            cv::GaussianBlur(plane, plane, cv::Size(2 * r + 1, 2 * r + 1), double(sigma), double(sigma),
                             cv::BORDER_REPLICATE);
        }
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
        benchmark::DoNotOptimize(img.data.data());
        benchmark::DoNotOptimize(other.data.data());
    }
    const double n = double(state.iterations());
    state.counters["lv_ms"] = 1e3 * ours / n;
    state.counters["opencv_ms"] = 1e3 * theirs / n;
    state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_GaussianBlurVsOpenCv)
    ->ArgName("sigma")
    ->Arg(2)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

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

// The photograph's values as an 8- or 16-bit file decodes them (k / 255 or k / 65535).
const lve::Image& photoOfDepth(int bits) {
    static const lve::Image of8 = [] {
        lve::Image im = photo();
        for (float& v : im.data) v = float(int(v * 255.0f)) * (1.0f / 255.0f);
        return im;
    }();
    static const lve::Image of16 = [] {
        lve::Image im = photo();
        for (float& v : im.data) v = float(int(v * 65535.0f)) * (1.0f / 65535.0f);
        return im;
    }();
    return bits == 8 ? of8 : of16;
}

// The lightness of the photograph as any float (bits:32), or as an 8- or 16-bit file gives it.
void BM_GetLightness(benchmark::State& state) {
    const int bits = int(state.range(0));
    const lve::Image& src = bits == 32 ? photo() : photoOfDepth(bits);
    const lve::detail::WorkerCountLimit limit(int(state.range(1)));
    lve::Image out;
    for (auto _ : state) {
        lve::getLightness(src, out);
        benchmark::DoNotOptimize(out.data.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK(BM_GetLightness)
    ->ArgNames({"bits", "threads"})
    ->ArgsProduct({{32, 8, 16}, {3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The lightness of a starless base measured again after a threshold change: two bases that differ
// from the source in discs where stars were (a dense field: 40,000 discs of radius 4, about 8 % of the
// pixels), the second with a tenth of its discs elsewhere, measured in turn.
void BM_UpdateLightness(benchmark::State& state) {
    lve::Image source(kW, kH, 1);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    // Levels of a 16-bit picture, as a decoded photograph has them.
    for (float& v : source.data) v = std::round(u(rng) * 65535.0f) / 65535.0f;
    auto starless = [&](unsigned seed) {
        lve::Image base = source;
        std::mt19937 place(seed);
        std::uniform_int_distribution<int> x(4, kW - 5), y(4, kH - 5);
        std::mt19937 common(11);
        for (int s = 0; s < 40000; ++s) {
            std::mt19937& from = s % 10 == 0 ? place : common;
            const int cx = x(from), cy = y(from);
            for (int dy = -4; dy <= 4; ++dy)
                for (int dx = -4; dx <= 4; ++dx)
                    if (dx * dx + dy * dy <= 16)
                        for (int c = 0; c < 3; ++c)
                            base.plane(c)[size_t(cy + dy) * kW + size_t(cx + dx)] *= 0.5f;
        }
        return base;
    };
    const lve::Image bases[2] = {starless(1), starless(2)};
    std::vector<uint8_t> differs;
    lve::Image out;
    lve::updateLightness(bases[1], source, differs, out);
    int turn = 0;
    for (auto _ : state) {
        lve::updateLightness(bases[turn], source, differs, out);
        turn ^= 1;
        benchmark::DoNotOptimize(out.data.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK(BM_UpdateLightness)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// The post gamma alone (the tone step the checked power guess serves), on fresh samples each time.
void BM_ApplyPostGamma(benchmark::State& state) {
    lve::LVParams p;
    p.postGamma = 1.1f;
    lve::Image img = photo();
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(photo().data.begin(), photo().data.end(), img.data.begin());
        state.ResumeTiming();
        lve::applyPost(img, p);
        benchmark::DoNotOptimize(img.data.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK(BM_ApplyPostGamma)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
