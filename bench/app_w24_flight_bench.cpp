// The flyby editor's default new 3-D flight (4,000,000 particles, 10 samples, 56 frames) over the
// 24-megapixel star field in a shown window: "Play flyby" until the first frame shows. Goal: 5 s, with
// the build's progress bar moving (counter progress_steps: the distinct values it showed). Beside it:
// scene_ms, the scene build the compile does before the clock starts, and all_frames_ms, until the
// workers that go on after the first frame have made every cached frame (the first loop's end).
//
//   QT_QPA_PLATFORM=offscreen build/bench/app_w24_flight_bench
#include "bench_window24.h"
#include "flybyedit/FlybyEditor.h"

#include "lv_flight3d.h"

#include <QProgressBar>
#include <QTimer>

#include <set>

namespace {

// The flight "New 3D flight" seeds in the flyby editor.
QString defaultFlight() {
    return QString::fromStdString(lve::writeFlight3DPath(FlybyEditor::newFlight3DPath(24)));
}

void BM_DefaultFlightToFirstFrame(benchmark::State& state) {
    lvbench::ensureWindowApp("app_w24_flight_bench");
    appcfg::setGpuPreview(false);
    auto w = lvbench::windowOnStarField(state);
    if (!w) return;
    double ms = 0.0, sceneMs = 0.0, allMs = 0.0;
    std::set<int> progress;
    for (auto _ : state) {
        w->document().flybyScript = defaultFlight();
        QElapsedTimer scene;
        scene.start();
        w->rebuildFlybyPath();
        sceneMs = double(scene.nsecsElapsed()) / 1e6;
        // What the build's progress bar shows, sampled as the user would see it.
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            for (QProgressBar* bar : w->findChildren<QProgressBar*>())
                if (bar->isVisible()) progress.insert(bar->value());
        });
        sampler.start(50);
        const qint64 before = w->preview()->shownKey();
        QElapsedTimer clock;
        clock.start();
        w->menuCommands().playFlybyAction->setChecked(true);
        ms = lvbench::waitForNewPicture(*w, before, clock, 300000);
        sampler.stop();
        const FrameCache& frames = w->renderPipeline().state().playback.frames;
        while (frames.framesMade() < frames.cachedFrames() && clock.elapsed() < 300000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
        allMs = double(clock.nsecsElapsed()) / 1e6;
        w->menuCommands().playFlybyAction->setChecked(false);
        if (ms < 0) {
            state.SkipWithError("no frame was shown");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
    }
    const FrameCache& cache = w->renderPipeline().state().playback.frames;
    state.counters["cached"] = cache.cachedFrames();
    state.counters["total"] = cache.totalFrames();
    state.counters["progress_steps"] = double(progress.size());
    state.counters["scene_ms"] = sceneMs;
    state.counters["all_frames_ms"] = allMs;
    state.counters["cloud"] = double(w->renderPipeline().state().playback.flight3D.scene.cloud.size());
    lvbench::reportGoal(state, "default 3-D flight to first frame", ms, 5000.0, "ms");
}
BENCHMARK(BM_DefaultFlightToFirstFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
