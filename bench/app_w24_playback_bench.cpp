// Parallax playback of the 24-megapixel copy of n7000 in a shown window: 30 frames at 20 fps (the
// defaults), started with "Play parallax motion" and watched for three loops. Every interval between
// two shown frames, from the first frame on, must stay within 1/fps + 10 ms (60 ms); the figure is the
// longest. Counters: the frame-cache build, frames cached of the total, intervals over the goal, the
// interval that was longest.
//
//   QT_QPA_PLATFORM=offscreen build/bench/app_w24_playback_bench
#include "bench_window24.h"
#include "panel_widgets.h"

#include <algorithm>

namespace {

void BM_ParallaxPlayback(benchmark::State& state) {
    lvbench::ensureWindowApp("app_w24_playback_bench");
    auto w = lvbench::windowOnPhoto(state);
    if (!w) return;
    const int frames = w->document().params.wiggleFrames;
    const int fps = w->document().params.wiggleFps;
    const double goal = 1000.0 / fps + 10.0;
    double longest = 0.0, build = 0.0;
    int over = 0, intervals = 0, longestAt = 0;
    QAction* playWiggle = lvtest::found<QAction>(*w, "playWiggleAction");
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        playWiggle->setChecked(true); // builds the cache, then plays
        build = double(clock.nsecsElapsed()) / 1e6;
        std::vector<double> shown;
        qint64 last = w->preview()->shownKey();
        QElapsedTimer watch;
        watch.start();
        while (int(shown.size()) < 3 * frames + 1 && watch.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            const qint64 key = w->preview()->shownKey();
            if (key != last) {
                last = key;
                shown.push_back(double(watch.nsecsElapsed()) / 1e6);
            }
            QThread::usleep(100);
        }
        playWiggle->setChecked(false);
        for (size_t i = 1; i < shown.size(); ++i) {
            const double d = shown[i] - shown[i - 1];
            if (d > longest) {
                longest = d;
                longestAt = int(i);
            }
            over += d > goal ? 1 : 0;
            ++intervals;
        }
        state.SetIterationTime(watch.elapsed() / 1000.0);
    }
    const FrameCache& cache = w->renderPipeline().state().playback.frames;
    state.counters["build_ms"] = build;
    state.counters["cached"] = cache.cachedFrames();
    state.counters["total"] = cache.totalFrames();
    state.counters["intervals"] = intervals;
    state.counters["over_goal"] = over;
    state.counters["longest_at"] = longestAt; // 1: the interval after the first frame
    lvbench::reportGoal(state, "longest frame interval", longest, goal, "ms");
}
BENCHMARK(BM_ParallaxPlayback)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
