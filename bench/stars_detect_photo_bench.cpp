// Classical star detection on 24-megapixel copies of real photographs, as a
// user meets it: a reference photograph of the stellarium-data package cropped
// 3:2 about its centre, Lanczos-resized to 6000 x 4000 and given light
// Gaussian noise of a fixed seed (made at run time by photo24.h).
//
// - detection of n7000 and of a galaxy field whose stars the resize makes
//   15-20 px wide (m51-vasey, about 6 x): the big stars' time against n7000's
//   (goal: at most 1.5 x);
// - a threshold change with the detection cache the window keeps (goal: at
//   most 0.4 s);
// - how time grows with pixels: n7000 tiled 3 x 2, 6 x 4, 8 x 6 and 12 x 8
//   times (6, 24, 48, 96 MP; stars keep their size), in ms per megapixel;
// - detection's memory beyond its input and its output, in a fresh process
//   of its own (this program run again with --memory; a forked child would
//   reuse its parent's pages), goal at most 8 B/px; the outputs (starless
//   image, star list and sprites) are not counted.
#include "QtBridge.h"
#include "bench_load.h"
#include "lv_engine.h"
#include "lv_engine_blocks.h"
#include "lv_stars.h"
#include "photo24.h"
#include "proc_status.h"
#include "star_field.h"
#include <ctime>

#include <QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr const char* kPhotos = "/usr/share/stellarium/nebulae/default/";

lve::Image photograph(const std::string& name) {
    const QImage q(QString::fromLatin1(kPhotos) + QString::fromStdString(name));
    return q.isNull() ? lve::Image() : lve_qt::fromQImage(q);
}

// The 24 MP copy the window benchmarks open, as planes of an engine image.
lve::Image planarCopy(const std::string& name) {
    lve::Image out;
    std::string base = name;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".png") == 0) base.resize(base.size() - 4);
    const std::vector<float> rgb = lvbench::referencePhoto24(QString::fromStdString(base));
    if (rgb.empty()) return out;
    out.width = lvbench::kPhotoW;
    out.height = lvbench::kPhotoH;
    out.channels = 3;
    out.kind = 1;
    const size_t plane = size_t(out.width) * size_t(out.height);
    out.data.resize(plane * 3);
    for (size_t i = 0; i < plane; ++i)
        for (size_t c = 0; c < 3; ++c) out.data[c * plane + i] = rgb[i * 3 + c];
    return out;
}

// The 24 MP copy of a photograph (made once per run).
const lve::Image& photoCopy24(const std::string& name) {
    static std::map<std::string, lve::Image> made;
    auto it = made.find(name);
    if (it == made.end()) it = made.emplace(name, planarCopy(name)).first;
    return it->second;
}

// n7000 repeated across x down (its stars keep their size).
lve::Image tiled(const lve::Image& src, int across, int down) {
    lve::Image out;
    out.width = src.width * across;
    out.height = src.height * down;
    out.channels = src.channels;
    out.kind = src.kind;
    out.data.resize(size_t(out.width) * size_t(out.height) * size_t(out.channels));
    const size_t inPlane = size_t(src.width) * size_t(src.height),
                 outPlane = size_t(out.width) * size_t(out.height);
    for (int c = 0; c < src.channels; ++c)
        for (int y = 0; y < out.height; ++y)
            for (int t = 0; t < across; ++t)
                std::memcpy(out.data.data() + size_t(c) * outPlane + size_t(y) * size_t(out.width) +
                                size_t(t) * size_t(src.width),
                            src.data.data() + size_t(c) * inPlane +
                                size_t(y % src.height) * size_t(src.width),
                            size_t(src.width) * sizeof(float));
    return out;
}

// The program's star-panel defaults.
lve::StarDetectParams panelSettings() {
    return lvtest::panelDefaults();
}

double seconds(const std::chrono::steady_clock::time_point& since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Detection of the two 24 MP copies; the big stars' run reports its ratio to n7000's.
// The fastest of the state's detections of img with the panel's settings, in seconds; the stars
// of the last one in `stars`.
double fastestDetection(benchmark::State& state, const lve::Image& img, std::vector<lve::Star>& stars) {
    lve::Image starless;
    double best = INFINITY;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        lve::detectStars(img, stars, starless, panelSettings());
        best = std::min(best, seconds(t0));
        benchmark::DoNotOptimize(stars.data());
    }
    return best;
}

double g_n7000Seconds = 0.0;

void BM_Detect24(benchmark::State& state, const char* name) {
    const lve::Image& img = photoCopy24(name);
    if (img.width == 0) {
        state.SkipWithError("stellarium-data is not installed");
        return;
    }
    std::vector<lve::Star> stars;
    const double best = fastestDetection(state, img, stars);
    state.counters["stars"] = double(stars.size());
    if (std::strcmp(name, "n7000.png") == 0) {
        g_n7000Seconds = best;
        lvbench::reportGoal(state, "n7000 24 MP", best * 1000.0, INFINITY, "ms");
    } else if (g_n7000Seconds > 0.0) {
        lvbench::reportGoal(state, "big stars / n7000", best / g_n7000Seconds, 1.5, "x");
    }
}
BENCHMARK_CAPTURE(BM_Detect24, n7000, "n7000.png")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Detect24, bigStars, "m51-vasey.png")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// A threshold dragged over the 24 MP n7000 copy: each step a new threshold
// with the cache of the photograph's threshold-free parts.
void BM_ThresholdChange24(benchmark::State& state) {
    const lve::Image& img = photoCopy24("n7000.png");
    if (img.width == 0) {
        state.SkipWithError("stellarium-data is not installed");
        return;
    }
    lve::StarDetectionCache cache;
    std::vector<lve::Star> stars;
    lve::Image starless;
    lve::StarDetectParams p = panelSettings();
    lve::detectStars(img, stars, starless, p, nullptr, &cache); // the opening detection
    double worst = 0.0, total = 0.0, cpuTotal = 0.0;
    int steps = 0;
    for (auto _ : state) {
        p.threshold = p.threshold >= 3.0f ? 1.5f : p.threshold + 0.1f;
        const auto t0 = std::chrono::steady_clock::now();
        const std::clock_t c0 = std::clock();
        lve::detectStars(img, stars, starless, p, nullptr, &cache);
        cpuTotal += double(std::clock() - c0) / CLOCKS_PER_SEC;
        const double s = seconds(t0);
        worst = std::max(worst, s);
        total += s;
        ++steps;
        benchmark::DoNotOptimize(stars.data());
    }
    state.counters["stars"] = double(stars.size());
    state.counters["worst_ms"] = worst * 1000.0;
    state.counters["cpu_ms"] = cpuTotal / std::max(steps, 1) * 1000.0;
    lvbench::reportGoal(state, "threshold change, mean", total / std::max(steps, 1) * 1000.0, 400.0, "ms");
}
BENCHMARK(BM_ThresholdChange24)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

// n7000 tiled: time per megapixel at 6, 24, 48 and 96 MP.
void BM_DetectTiled(benchmark::State& state) {
    static const lve::Image n7000 = photograph("n7000.png");
    if (n7000.width == 0) {
        state.SkipWithError("stellarium-data is not installed");
        return;
    }
    const lve::Image img = tiled(n7000, int(state.range(0)), int(state.range(1)));
    std::vector<lve::Star> stars;
    const double best = fastestDetection(state, img, stars);
    const double mp = double(img.planeSize()) * 1e-6;
    state.counters["MP"] = mp;
    state.counters["stars"] = double(stars.size());
    lvbench::reportGoal(state, "ms per MP", best * 1000.0 / mp, INFINITY, "ms/MP");
}
BENCHMARK(BM_DetectTiled)
    ->Args({3, 2})
    ->Args({6, 4})
    ->Args({8, 6})
    ->Args({12, 8})
    ->ArgNames({"across", "down"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

using lvtest::statusKb;

// The child's side of the memory figure: makes the copy (grey or colour),
// then detects once and prints, in bytes per pixel, the rise of the peak
// resident size above what it held with its input less the outputs (the
// starless image and the star list with its sprites), the whole rise, and
// the star list alone.
int memoryChild(const char* name, bool grey) {
    lve::Image img = photoCopy24(name);
    if (img.width == 0) return 2;
    if (grey) {
        img.channels = 1;
        img.data.resize(img.planeSize());
        img.data.shrink_to_fit();
    }
    // What making the copy freed goes back to the system first (the heap's free memory and the
    // engine's kept blocks): detection would otherwise reuse it without the resident size rising,
    // and its own need would look smaller than it is.
    lve::detail::releaseKeptBlocks();
    malloc_trim(0);
    std::FILE* c = std::fopen("/proc/self/clear_refs", "w");
    if (!c) return 3;
    std::fputs("5", c);
    std::fclose(c);
    const long before = statusKb("VmRSS");
    std::vector<lve::Star> stars;
    lve::Image starless;
    lve::detectStars(img, stars, starless, panelSettings());
    const long peak = statusKb("VmHWM");
    const double pixels = double(img.planeSize());
    const double rise = double(peak - before) * 1024.0;
    const double starlessBytes = double(starless.data.size() * sizeof(float));
    double listBytes = double(stars.capacity() * sizeof(lve::Star));
    for (const lve::Star& st : stars)
        listBytes += double((st.spriteColour.capacity() + st.spriteAlpha.capacity()) * sizeof(float));
    std::printf("%.3f %.3f %.3f\n", (rise - starlessBytes - listBytes) / pixels, rise / pixels,
                listBytes / pixels);
    return 0;
}

std::string g_self;

void BM_DetectMemory24(benchmark::State& state) {
    const bool grey = state.range(0) == 0;
    double working = -1.0, all = -1.0, list = -1.0;
    for (auto _ : state) {
        const std::string cmd = g_self + " --memory n7000.png " + (grey ? "grey" : "colour");
        std::FILE* p = popen(cmd.c_str(), "r");
        if (!p || std::fscanf(p, "%lf %lf %lf", &working, &all, &list) != 3) working = -1.0;
        if (p) pclose(p);
    }
    if (working < 0.0) {
        state.SkipWithError("the fresh process gave no figure");
        return;
    }
    state.counters["with output B/px"] = all;
    state.counters["star list B/px"] = list;
    lvbench::reportGoal(state, grey ? "grey, beyond input and output" : "colour, beyond input and output",
                        working, 8.0, "B/px");
}
BENCHMARK(BM_DetectMemory24)->Arg(0)->Arg(1)->ArgName("colour")->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    char self[4096] = {};
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    g_self = len > 0 ? std::string(self, size_t(len)) : std::string(argv[0]);
    if (argc == 4 && std::strcmp(argv[1], "--memory") == 0)
        return memoryChild(argv[2], std::strcmp(argv[3], "grey") == 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
