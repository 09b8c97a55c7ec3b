// Playback: pre-rendering the parallax frame cache of a 6000 x 4000 photograph on all cores (frames
// per second, and the peak memory against the budget plus one frame per worker), and the cached
// tick that shows one frame per timer interval in a 1920 x 1080 preview.
#include "bench_images.h"
#include "bench_load.h"
#include "bench_measure.h"

#include "QtBridge.h"
#include "pipeline/FlybyPath.h"
#include "pipeline/FrameCache.h"
#include "pipeline/PlaybackClock.h"
#include "pipeline/PlaybackFrames.h"
#include "window/PreviewView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <thread>

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "app_playback_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *a;
}

PlaybackRenderSet parallaxSet() {
    PlaybackRenderSet set;
    set.kind = PlaybackRenderSet::Kind::Parallax;
    set.base = &lvbench::nebulaImage(true);
    set.depth = &lvbench::nebulaDepth(true);
    set.total = 30;
    set.amplitude = set.params.wiggleAmplitude;
    set.convergence = lve::medianValue(*set.depth);
    playbackFrameSize(*set.depth, set.params, false, set.width, set.height);
    return set;
}

FrameCache::Job parallaxJob(const PlaybackRenderSet& set) {
    FrameCache::Job job;
    job.key = QStringLiteral("bench");
    job.total = set.total;
    job.width = set.width;
    job.height = set.height;
    job.ramPercent = 80;
    job.render = [&set](int i) { return renderPlaybackSetFrame(set, i); };
    return job;
}

// One parallax frame into a display picture it reuses, frame after frame: arg 0 the whole float frame
// (kept from frame to frame) then its conversion; arg 1 band by band straight into the picture, as
// the cache workers and the live frames render it.
void BM_LiveParallaxFrame(benchmark::State& state) {
    const PlaybackRenderSet set = parallaxSet();
    const bool banded = state.range(0) != 0;
    lve::Image frame;
    QImage reuse;
    int i = 0;
    for (auto _ : state) {
        QImage shown;
        if (banded) {
            shown = renderPlaybackSetFrame(set, i, nullptr, nullptr, &reuse);
        } else {
            lve::renderWiggleFrame(*set.base, *set.depth, i, set.total, set.amplitude, set.convergence,
                                   set.params, frame, set.stars);
            shown = lve_qt::toQImage(frame, reuse);
        }
        reuse = shown;
        i = (i + 1) % set.total;
        benchmark::DoNotOptimize(shown.constBits());
    }
    state.counters["load1"] = lvbench::loadAverage1();
}
BENCHMARK(BM_LiveParallaxFrame)
    ->ArgName("banded")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ParallaxCacheBuild(benchmark::State& state) {
    const PlaybackRenderSet set = parallaxSet();
    const FrameCache::Job job = parallaxJob(set);
    int cached = 0, workers = 0;
    for (auto _ : state) {
        FrameCache cache;
        cache.build(job, {});
        cached = cache.cachedFrames();
        workers = cache.lastWorkerCount();
        benchmark::DoNotOptimize(cache.frames().data());
    }
    state.counters["frames"] = cached;
    state.counters["workers"] = workers;
    state.counters["frames_per_s"] =
        benchmark::Counter(double(cached) * state.iterations(), benchmark::Counter::kIsRate);

    // Peak memory of one build in a child process, the inputs made beforehand.
    const double peak = lvbench::childPeakBytes(
        [&] {
            FrameCache cache;
            cache.build(job, {});
        },
        [] {
            lvbench::nebulaImage(true);
            lvbench::nebulaDepth(true);
        });
    const double frameBytes = double(set.width) * set.height * 4.0;
    const double engineFrame = double(set.width) * set.height * set.base->channels * 4.0;
    state.counters["peak_MiB"] = peak / 1048576.0;
    state.counters["budget_MiB"] = cached * frameBytes / 1048576.0;
    state.counters["bound_MiB"] = (cached * frameBytes + workers * (engineFrame + frameBytes)) / 1048576.0;
}
BENCHMARK(BM_ParallaxCacheBuild)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Ticks of a cached playback shown in a 1920 x 1080 preview at 30 fps for two seconds.
void cachedTicks(benchmark::State& state, int frameW, int frameH) {
    app();
    PreviewView view;
    view.resize(1920, 1080);
    view.show();
    QVector<QImage> frames(30);
    for (int i = 0; i < frames.size(); ++i) {
        frames[i] = QImage(frameW, frameH, QImage::Format_RGBA8888);
        frames[i].fill(QColor(i * 8, 40, 90));
    }
    double ticksPerSecond = 0.0;
    for (auto _ : state) {
        PlaybackClock clock;
        int shown = 0;
        QObject::connect(&clock, &PlaybackClock::tick, [&] {
            const PlaybackClock::Step s = clock.step(int(frames.size()), false);
            if (s.show >= 0) view.setImage(frames[s.show]);
            ++shown;
        });
        QElapsedTimer t;
        t.start();
        clock.start(flybyIntervalMs(30));
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        clock.stop();
        ticksPerSecond = shown * 1000.0 / double(t.elapsed());
    }
    state.counters["ticks_per_s"] = ticksPerSecond;
    state.counters["target_fps"] = 30;
}

void BM_CachedTickParallax(benchmark::State& state) {
    cachedTicks(state, lvbench::kWidth, lvbench::kHeight);
}
BENCHMARK(BM_CachedTickParallax)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_CachedTickFlyby(benchmark::State& state) {
    // The automatic fraction of a 6000 x 4000 photograph in a 1920 x 1080 view.
    const double f = flybyPreviewFraction(0, QSize(lvbench::kWidth, lvbench::kHeight), QSize(1920, 1080));
    state.counters["fraction"] = f;
    cachedTicks(state, std::max(2, int(std::lround(lvbench::kWidth * f))),
                std::max(2, int(std::lround(lvbench::kHeight * f))));
}
BENCHMARK(BM_CachedTickFlyby)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
