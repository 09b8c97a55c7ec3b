// 2-D flyby: one frame of a 6000 x 4000 source rendered to 1920 x 1080 (zoom
// 1.5, roll 5 degrees, 2,000 star sprites; without and with a 5 % depth warp)
// by one export worker and by eight at once, as the video export runs it on
// every core (items per second = frames per second), each frame's passes
// spread over the cores ("own" 0), kept on the worker's own thread ("own" 1)
// or on at most 2 or 4 threads (what spreading costs in processor time
// against what it saves in wall time); and compiling a 2,000-frame script.
#include "bench_images.h"
#include "bench_load.h"
#include "bench_stars.h"
#include "lv_flyby_script.h"
#include "lv_render_flyby.h"
#include "lv_stars.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Processor time of the whole process (every thread), in milliseconds: on a
// shared machine it moves far less with the load than the elapsed time.
double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

using lvbench::kHeight;
using lvbench::kWidth;

// Each thread renders its own frames (its own camera phase and output), all
// sharing the source, depth map, stars and parameters read-only.
void BM_RenderFlybyFrame(benchmark::State& state) {
    const lve::Image& src = lvbench::nebulaImage(false);
    const lve::Image& depth = lvbench::nebulaDepth(false);
    const std::vector<lve::Star>& stars = lvbench::spriteStars();
    lve::LVParams params;
    params.flybyFrameW = 1920;
    params.flybyFrameH = 1080;
    lve::FlybyCamera cam;
    cam.centerX = kWidth / 2.0;
    cam.centerY = kHeight / 2.0;
    cam.zoom = 1.5;
    cam.roll = 5.0;
    cam.warp = double(state.range(0)) / 100.0; // a depth warp takes the eye renderer's 2-D path
    cam.wigglePhase = 0.3 * state.thread_index();
    lve::Image out;
    // Each worker keeps its buffers from frame to frame, as the export does;
    // "whole" warps the whole eye view for every frame (the frames are the same).
    lve::FlybyFrameBuffers buffers;
    buffers.wholeView = state.range(1) != 0;
    // Every frame reads the same depth map, as in an export: its row ranges are read once.
    buffers.sameDepth = true;
    buffers.threads =
        int(state.range(2)); // the most threads a frame's passes use; 0: as many as they are worth
    // One untimed frame first: the first large allocations of a process wait
    // for the kernel to assemble huge pages, which later frames reuse.
    lve::renderFlybyFrame(src, depth, cam, true, 0.5, params, out, &stars, nullptr, nullptr, 0.0, 1920, 1080,
                          &buffers);
    const auto started = std::chrono::steady_clock::now();
    const double cpuStarted = processCpuMs();
    for (auto _ : state) {
        cam.wigglePhase += 0.26;
        lve::renderFlybyFrame(src, depth, cam, true, 0.5, params, out, &stars, nullptr, nullptr, 0.0, 1920,
                              1080, &buffers);
        benchmark::DoNotOptimize(out.data.data());
    }
    const double meanMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count() /
        double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.SetItemsProcessed(state.iterations());
    // The process's processor time per frame (every thread of every worker),
    // given by the first worker alone: the counters of all workers are added.
    if (state.thread_index() == 0)
        state.counters["cpu_ms_per_frame"] =
            (processCpuMs() - cpuStarted) /
            (double(std::max<benchmark::IterationCount>(1, state.iterations())) * double(state.threads()));
    // Each worker's own mean, averaged over the workers (counters are added up otherwise).
    state.counters["wall_ms_per_frame"] = benchmark::Counter(meanMs, benchmark::Counter::kAvgThreads);
    // The one-worker 1920 x 1080 frame with a 5 % warp has a goal of 12 ms of
    // processor time (every thread's).
    if (state.thread_index() == 0 && state.threads() == 1 && state.range(0) == 5 && state.range(1) == 0 &&
        state.range(2) <= 1)
        lvbench::reportGoal(state, "warp 5% frame, processor time", state.counters["cpu_ms_per_frame"], 12.0,
                            "ms");
}
BENCHMARK(BM_RenderFlybyFrame)
    ->ArgNames({"warp%", "whole", "own"})
    ->Args({0, 0, 0})
    ->Args({5, 0, 0})
    ->Args({0, 1, 0})
    ->Args({5, 1, 0})
    ->Args({0, 0, 1})
    ->Args({5, 0, 1})
    ->Args({5, 0, 2})
    ->Args({5, 0, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(8);

// 100 lines of moves, each 20 frames, with wiggle and ease changes between them.
std::string script2000() {
    std::string s = "videofps 30\nsetfps 24\nmotion 2 24 30\n";
    for (int i = 0; i < 20; ++i) {
        const int x = 1000 + 200 * i, y = 1000 + 90 * i;
        s += "ease inout\nmoveto " + std::to_string(x) + " " + std::to_string(y) + " 20\n";
        s += "zoomto 1.5+$zoom/10 20 3\n";
        s += "ease linear\nflyto $curx+100 $cury-50 20 10\n";
        s += "rotate -3 20\namp " + std::to_string(1 + i % 3) + "\n";
        s += "flyin $w/2 $h/2 20 1.2 0\n";
    }
    return s;
}

void BM_CompileFlybyScript(benchmark::State& state) {
    const std::string script = script2000();
    std::vector<lve::LVFlybyError> errors;
    size_t frames = 0;
    for (auto _ : state) {
        const lve::FlybyCompileResult r =
            lve::LVFlybyScript::Compile(script, kWidth, kHeight, 30, errors, 12, 3.0, 1920, 1080);
        frames = r.frames.size();
        benchmark::DoNotOptimize(r.frames.data());
    }
    state.counters["frames"] = double(frames);
    state.counters["errors"] = double(errors.size());
    state.SetItemsProcessed(state.iterations() * int64_t(frames));
}
BENCHMARK(BM_CompileFlybyScript)->Unit(benchmark::kMicrosecond);

// The most work the compiler accepts: hostile scripts at the character budget (the compile must end
// within a second whatever the text).
void BM_CompileFlybyWorstCase(benchmark::State& state) {
    std::string expression = "$a = 1";
    for (int i = 0; i < 60; ++i) expression += "+1.5*2";
    const std::string kScripts[] = {
        "repeat 1000000\nx\nend\n", // unknown commands, diagnostics capped
        "repeat " + std::to_string(lve::kMaxFlybyWork / int64_t(expression.size() + 2)) + "\n" + expression +
            "\nend\n",                               // expressions up to the budget
        "repeat 1000000\n" + expression + "\nend\n", // refused at the repeat
    };
    const std::string& script = kScripts[state.range(0)];
    std::vector<lve::LVFlybyError> errors;
    for (auto _ : state) {
        const lve::FlybyCompileResult r = lve::LVFlybyScript::Compile(script, kWidth, kHeight, 30, errors);
        benchmark::DoNotOptimize(r.frames.data());
    }
    state.counters["errors"] = double(errors.size());
}
BENCHMARK(BM_CompileFlybyWorstCase)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace
