// Video export: 120 frames of a 1920 x 1080 parallax motion rendered on the workers and encoded by
// ffmpeg to MP4 (libx264, crf 18, preset medium), side by side with ffmpeg encoding the same frames
// pre-rendered into a raw file. Reports frames per second of both and the peak memory the export added
// to this process (ffmpeg's own peak beside it).
#include "bench_measure.h"

#include "export/VideoExportPlan.h"
#include "export/VideoFramePipeline.h"
#include "export/VideoFrameRenderer.h"

#include "lv_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <optional>

#include <sys/resource.h>

namespace {

// Size, length and rate are shared by the export, the ffmpeg-only run and the single-frame
// measurements, which keeps their figures comparable. 120 frames at 20 per second make a motion of
// 6 seconds.
constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kFrames = 120;
constexpr int kFps = 20;

// No widgets are used here, so a core application is enough. It is created once and never deleted,
// so it outlives every benchmark.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "app_videoexport_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* a = new QCoreApplication(argc, argv);
    return *a;
}

// A nebula-like 1920 x 1080 colour image with a sprinkling of bright points, and its depth map.
struct Inputs {
    // The image must be complete before the depth map is built from it, so the constructor fills
    // the pixels first. The three colour planes lie one after another, n values apart.
    lve::Image image;
    lve::Image depth;
    Inputs() : image(kW, kH, 1) {
        const size_t n = image.planeSize();
        uint32_t seed = 777u;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const size_t i = size_t(y) * kW + size_t(x);
                // The unsigned arithmetic wraps at 32 bits by definition, so every run produces
                // the same picture.
                seed = seed * 1664525u + 1013904223u;
                // Dropping the low 8 bits leaves 24, which a float holds exactly. Divided by 2^24
                // they give 0 up to just below 1, so the noise stays below 0.05.
                const float noise = float(seed >> 8) / float(1u << 24) * 0.05f;
                // Swings between 0.05 and 0.55.
                const float cloud = 0.3f + 0.25f * std::sin(x * 0.006f) * std::cos(y * 0.008f);
                // About one pixel in 2001 is lifted, roughly 1000 points in the picture. On the
                // brightest cloud such a point reaches nearly 1.2 in the first plane, as nothing
                // is clamped here.
                const float star = (seed % 2001u) == 0 ? 0.6f : 0.0f;
                image.data[i] = cloud + noise + star;
                image.data[n + i] = cloud * 0.8f + noise + star;
                image.data[2 * n + i] = cloud * 0.6f + noise + star;
            }
        lve::buildDepthMap(image, lve::LVParams(), lve::DepthInputs(), depth);
    }
};

const Inputs& inputs() {
    // Built by the first caller. The benchmarks reach it before their loops, so the building is
    // not timed.
    static const Inputs in;
    return in;
}

videoexport::FrameSnapshot snapshot() {
    videoexport::FrameSnapshot s;
    s.kind = videoexport::FrameSnapshot::Kind::Parallax;
    // Only a pointer is stored. It stays valid because the image lives in the static of inputs().
    s.base = &inputs().image;
    s.depth = inputs().depth;
    s.convergence = lve::medianValue(s.depth);
    s.amplitude = double(s.params.wiggleAmplitude);
    s.frameCount = kFrames;
    s.eyeWidth = kW;
    s.eyeHeight = kH;
    return s;
}

QString ffmpegPath() {
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

// Used by both the export and the ffmpeg-only run, so both encode with the same settings.
QStringList mp4Arguments() {
    return videoexport::commandArguments(kW, kH, kFps, videoexport::videoFilter(kW, kH, 0, 0, 0, true, false),
                                         false);
}

long statusKb(const char* key) {
    return lvbench::statusKb(key);
}

// CPU seconds (user + system) used so far by this process or by its finished children.
double cpuSeconds(int who) {
    // For RUSAGE_CHILDREN the system counts only children that have ended and been waited for, so
    // a difference must be taken after ffmpeg has finished.
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void resetPeak() {
    if (std::FILE* c = std::fopen("/proc/self/clear_refs", "w")) {
        // On Linux, writing 5 here sets the peak (VmHWM) back to the memory in use now. Without
        // it, the peak would include whatever earlier benchmarks reached. If the file cannot be
        // opened, the old peak stays.
        std::fputs("5", c);
        std::fclose(c);
    }
}

void BM_ParallaxExportMp4(benchmark::State& state) {
    app();
    if (ffmpegPath().isEmpty()) {
        state.SkipWithError("ffmpeg not found");
        return;
    }
    // Taken before the loop, so making the picture and its depth map is not part of the export
    // time.
    const videoexport::FrameSnapshot snap = snapshot();
    QTemporaryDir dir;
    double seconds = 0.0;
    double peakBytes = 0.0;
    int threads = 0;
    for (auto _ : state) {
        videoexport::EncodeRequest req;
        req.program = ffmpegPath();
        req.arguments = mp4Arguments();
        req.muxer = QStringLiteral("mp4");
        req.targetPath = dir.filePath(QStringLiteral("parallax.mp4"));
        req.width = kW;
        req.height = kH;
        req.frameCount = kFrames;
        req.workingBytesPerFrame = videoexport::workingBytesPerFrame(snap);
        // Captures snap by reference, so snap must outlive encodeFrames.
        req.render = [&snap](int f, QImage& out) { return videoexport::renderFrame(snap, f, out); };
        resetPeak();
        // Read after the reset and before the export, as the base line for the added memory:
        // 400,000 kB here and a peak of 900,000 kB give 500,000 kB, or about 488 MiB.
        const long before = statusKb("VmRSS");
        const double selfCpu = cpuSeconds(RUSAGE_SELF), childCpu = cpuSeconds(RUSAGE_CHILDREN);
        QElapsedTimer clock;
        clock.start();
        std::optional<lve::detail::WorkerCountOverride> engineThreads;
        videoexport::EncodeHooks hooks;
        // Argument 1 limits the engine threads of each worker, while 0 leaves them at their
        // default, so the two runs show what the limit changes.
        if (state.range(0))
            hooks.started = [&](int workers) {
                // The worker count is known only once the pipeline has started, hence the optional
                // filled from the hook. The override then lasts until the end of the iteration.
                engineThreads.emplace(videoexport::engineThreadsPerWorker(workers));
            };
        const videoexport::EncodeResult r = videoexport::encodeFrames(req, hooks);
        seconds = clock.elapsed() / 1000.0;
        state.counters["render_cpu_s"] = cpuSeconds(RUSAGE_SELF) - selfCpu;
        state.counters["ffmpeg_cpu_s"] = cpuSeconds(RUSAGE_CHILDREN) - childCpu;
        peakBytes = double(statusKb("VmHWM") - before) * 1024.0;
        threads = r.threads;
        // A failed export leaves before an iteration time is set, so its duration is not reported
        // as a result.
        if (r.outcome != videoexport::EncodeOutcome::Finished) {
            state.SkipWithError(r.message.toStdString().c_str());
            return;
        }
        state.SetIterationTime(seconds);
    }
    // Uses the time of the last iteration, which is the only one: 8 seconds would give 15 frames
    // per second.
    state.counters["frames_per_s"] = kFrames / seconds;
    state.counters["peak_MiB"] = peakBytes / (1024.0 * 1024.0);
    state.counters["workers"] = threads;
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    // Linux gives this in kB. It is the largest single child that has finished in this process so
    // far, not a sum.
    state.counters["ffmpeg_peak_MiB"] = double(children.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_ParallaxExportMp4)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

// ffmpeg alone: the same frames rendered beforehand into a raw file, encoded with the same arguments.
void BM_FfmpegFromRawFile(benchmark::State& state) {
    app();
    if (ffmpegPath().isEmpty()) {
        state.SkipWithError("ffmpeg not found");
        return;
    }
    const videoexport::FrameSnapshot snap = snapshot();
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("frames.rgb"));
    {
        // The inner block closes the file, and so flushes it, before ffmpeg reads it.
        QFile f(raw);
        if (!f.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the raw file");
            return;
        }
        for (int i = 0; i < kFrames; ++i) {
            QImage frame;
            videoexport::renderFrame(snap, i, frame);
            for (int y = 0; y < kH; ++y)
                f.write(reinterpret_cast<const char*>(frame.constScanLine(y)), kW * 3);
        }
    }
    QStringList args = mp4Arguments();
    // Finds the argument that is exactly "-", standing for standard input, and puts the raw file
    // in its place. The search starts at index 9, so the argument list must have it there or
    // later.
    const int input = int(args.indexOf(QStringLiteral("-"), 9));
    args[input] = raw;
    // The export hands its muxer and target path to the pipeline separately; here they have to be
    // added to the command line.
    args << QStringLiteral("-f") << QStringLiteral("mp4") << dir.filePath(QStringLiteral("raw.mp4"));
    double seconds = 0.0;
    for (auto _ : state) {
        const double childCpu = cpuSeconds(RUSAGE_CHILDREN);
        QElapsedTimer clock;
        clock.start();
        QProcess p;
        // Output is thrown away, so the process object does not have to collect it while ffmpeg
        // runs.
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(ffmpegPath(), args);
        // Waits without a time limit. Only after this does the child's CPU time appear in
        // RUSAGE_CHILDREN.
        p.waitForFinished(-1);
        seconds = clock.elapsed() / 1000.0;
        state.counters["ffmpeg_cpu_s"] = cpuSeconds(RUSAGE_CHILDREN) - childCpu;
        if (p.exitCode() != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["frames_per_s"] = kFrames / seconds;
}
BENCHMARK(BM_FfmpegFromRawFile)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

} // namespace

namespace {

// One frame's render and conversion on one thread (what each worker does per frame).
void BM_RenderOneFrame(benchmark::State& state) {
    const videoexport::FrameSnapshot snap = snapshot();
    // Sets the engine's thread count, 1 or 8, for as long as this object lives, which covers the
    // whole loop.
    lve::detail::WorkerCountOverride threads(int(state.range(0)));
    int f = 0;
    for (auto _ : state) {
        QImage frame;
        // Walks through the motion and starts again at 0 after frame 119, so the average covers
        // different positions.
        videoexport::renderFrame(snap, f++ % kFrames, frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_RenderOneFrame)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

namespace {

// The conversion of one finished 1920 x 1080 float frame to the bytes written to ffmpeg.
void BM_FrameToRgb888(benchmark::State& state) {
    // Fetched before the loop, so the first use does not time the making of the picture.
    const lve::Image& image = inputs().image;
    for (auto _ : state) {
        QImage frame = videoexport::toRgb888(image);
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_FrameToRgb888)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
