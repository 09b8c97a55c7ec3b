// Depth-map synthesis and eye-view warping on a 6000 x 4000 colour image, the
// size of a full-resolution preview of a typical astrophotograph.
#include "bench_images.h"
#include "bench_measure.h"
#include "lv_depth_cues.h"
#include "lv_dsp.h"
#include "lv_engine.h"
#include "lv_stereo.h"
#include "lv_xisf.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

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

// The smoothed cue sum alone (what a change of the starless base rebuilds), at the default
// smoothness and at a larger one.
void BM_BuildCueSum(benchmark::State& state) {
    const lve::Image& src = testImage();
    lve::LVParams params;
    params.smoothness = float(state.range(0)) / 10.0f;
    // The window keeps the lightness of the base; so does this.
    lve::Image lightness;
    lve::getLightness(src, lightness);
    lve::DepthInputs inputs;
    inputs.lightness = &lightness;
    lve::Image sum;
    for (auto _ : state) {
        lve::buildCueSum(src, params, inputs, sum, {}, {});
        benchmark::DoNotOptimize(sum.data.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(src.planeSize()));
}
BENCHMARK(BM_BuildCueSum)
    ->ArgName("smoothness_x10")
    ->Arg(20)
    ->Arg(26)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The sum before its smoothing and its smoothing, as the window builds them when the starless base
// changes (the sum before the smoothing kept for a smoothness change): the structure's blur kept for
// the smoothing as its mean of the lightness (kept:1, the structure scale equal to the smoothness) or
// the lightness blurred again (kept:0). Counters: processor time per build over all threads.
void BM_UnsmoothedThenSmoothed(benchmark::State& state) {
    const lve::Image& src = testImage();
    const lve::LVParams params; // structure scale and smoothness 2
    const bool keep = state.range(0) != 0;
    lve::Image lightness;
    lve::getLightness(src, lightness);
    lve::DepthInputs inputs;
    inputs.lightness = &lightness;
    lve::Image unsmoothed, sum;
    // Once untimed: the planes are then the window's kept ones, not fresh memory.
    lve::buildUnsmoothedCueSum(src, params, inputs, unsmoothed);
    lve::smoothCueSum(src, params, inputs, unsmoothed, sum);
    double cpu = 0.0;
    for (auto _ : state) {
        const std::clock_t before = std::clock();
        const bool kept = lve::buildUnsmoothedCueSum(src, params, inputs, unsmoothed, {}, {}, nullptr,
                                                     keep ? &sum : nullptr);
        lve::smoothCueSum(src, params, inputs, unsmoothed, sum, {}, {}, kept);
        cpu += double(std::clock() - before) / CLOCKS_PER_SEC;
        benchmark::DoNotOptimize(sum.data.data());
    }
    state.counters["cpu_ms"] = cpu / double(std::max<int64_t>(1, state.iterations())) * 1000.0;
    state.SetItemsProcessed(state.iterations() * int64_t(src.planeSize()));
}
BENCHMARK(BM_UnsmoothedThenSmoothed)
    ->ArgName("kept")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A copy of `src` that differs from it in small discs, as a starless base differs where the stars
// were: each row of pixels a disc crosses differs in a stretch that starts and ends anywhere in a run
// of pixels compared together.
lve::Image spottedBase(const lve::Image& src, unsigned seed) {
    lve::Image base = src;
    std::mt19937 rng(seed);
    const int w = base.width, h = base.height;
    const size_t spots = base.planeSize() / 400;
    for (size_t k = 0; k < spots; ++k) {
        const int cx = int(rng() % unsigned(w)), cy = int(rng() % unsigned(h));
        const int r = 2 + int(rng() % 5);
        for (int y = std::max(0, cy - r); y <= std::min(h - 1, cy + r); ++y)
            for (int x = std::max(0, cx - r); x <= std::min(w - 1, cx + r); ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                    for (int c = 0; c < base.channels; ++c)
                        base.plane(c)[size_t(y) * size_t(w) + size_t(x)] *= 0.9f;
    }
    return base;
}

// The cues' lightness: measured whole (mode 0), of a starless base that differs from the source in
// a third of its pixels, measured only there (mode 1), and of two bases that differ from it in small
// discs, by turns (mode 2, what a threshold change does: the pixels that differ now or did before).
void BM_Lightness(benchmark::State& state) {
    const lve::Image& src = testImage();
    const int mode = int(state.range(0));
    lve::Image bases[2];
    if (mode == 1) {
        bases[0] = src;
        const size_t w = size_t(src.width);
        for (int c = 0; c < src.channels; ++c)
            for (size_t i = 0; i < src.planeSize(); ++i)
                if ((i / w) % 3 == 0) bases[0].plane(c)[i] *= 0.9f;
        bases[1] = bases[0];
    } else if (mode == 2) {
        bases[0] = spottedBase(src, 1);
        bases[1] = spottedBase(src, 2);
    }
    lve::Image out;
    std::vector<uint8_t> differs;
    if (mode != 0) lve::updateLightness(bases[1], src, differs, out);
    size_t turn = 0;
    for (auto _ : state) {
        if (mode == 0)
            lve::getLightness(src, out);
        else
            lve::updateLightness(bases[turn++ % 2], src, differs, out);
        benchmark::DoNotOptimize(out.data.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(src.planeSize()));
}
BENCHMARK(BM_Lightness)
    ->ArgName("changed_only")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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

// The test image written once as a Float32 XISF file (removed at exit).
const std::string& xisfPath() {
    struct File {
        std::string path;
        File() {
            path = (std::filesystem::temp_directory_path() /
                    ("depth_bench_" + std::to_string(::getpid()) + ".xisf"))
                       .string();
            std::vector<uint8_t> bytes;
            if (lve::writeXisf(testImage(), bytes))
                std::ofstream(path, std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        ~File() { std::remove(path.c_str()); }
    };
    static const File f;
    return f.path;
}

// What opening a photograph and showing its anaglyph costs: load the XISF
// file, build the default depth map, render the anaglyph; the three images
// are kept to the end, as the program keeps them.
void openDepthAnaglyph() {
    lve::Image img, depth, anaglyph;
    lve::Wcs wcs;
    if (!lve::loadXisf(xisfPath(), img, wcs)) return;
    const lve::LVParams params;
    lve::buildDepthMap(img, params, lve::DepthInputs(), depth);
    lve::renderAnaglyph(img, depth, params, anaglyph);
    benchmark::DoNotOptimize(anaglyph.data.data());
}

void BM_OpenDepthAnaglyphThreads(benchmark::State& state) {
    xisfPath();
    const lvbench::EngineThreads limit(int(state.range(0)));
    for (auto _ : state) openDepthAnaglyph();
    state.counters["cores"] = limit.cores();
}
BENCHMARK(BM_OpenDepthAnaglyphThreads)
    ->Arg(1)
    ->Arg(8)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// Peak resident size of the same sequence in a fresh child process, per
// pixel of the image.
void BM_OpenDepthAnaglyphPeakMemory(benchmark::State& state) {
    xisfPath();
    double peak = -1.0;
    for (auto _ : state) peak = lvbench::childPeakBytes(openDepthAnaglyph);
    lvbench::reportPeak(state, peak, double(kWidth) * double(kHeight));
}
BENCHMARK(BM_OpenDepthAnaglyphPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same up to the depth map only (the image and the depth map kept: 16
// bytes per pixel), which shows the depth synthesis's own peak.
void BM_OpenDepthPeakMemory(benchmark::State& state) {
    xisfPath();
    double peak = -1.0;
    for (auto _ : state)
        peak = lvbench::childPeakBytes([] {
            lve::Image img, depth;
            lve::Wcs wcs;
            if (!lve::loadXisf(xisfPath(), img, wcs)) return;
            lve::buildDepthMap(img, lve::LVParams(), lve::DepthInputs(), depth);
            benchmark::DoNotOptimize(depth.data.data());
        });
    lvbench::reportPeak(state, peak, double(kWidth) * double(kHeight));
}
BENCHMARK(BM_OpenDepthPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
