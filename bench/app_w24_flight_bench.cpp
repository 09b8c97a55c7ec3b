// The flyby editor's default new 3-D flight over the 24-megapixel copy of n7000 in a shown window, as
// the user starts it: the editor opened, New > New 3D flight, the Play button clicked, timed from the
// click until the preview shows the flight's first frame; the GPU preview as the settings have it
// (on by default; run under xvfb-run for a graphics context). Goal: 5 s, with the build's progress
// moving (counter progress_steps: the distinct values its bar showed while the user waited).
// Beside it: all_frames_ms, until the workers that go on after the first frame have made every
// cached frame.
//
//   xvfb-run -a build/bench/app_w24_flight_bench
#include "bench_window24.h"
#include "flybyedit/FlybyEditor.h"
#include "panel_widgets.h"

#include <QMenu>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <set>

namespace {

void BM_DefaultFlightToPlaying(benchmark::State& state) {
    // The xcb platform when a display is there (the GPU preview needs one), else offscreen.
    lvbench::ensureWindowApp("app_w24_flight_bench", nullptr);
    auto w = lvbench::windowOnPhoto(state);
    if (!w) return;
    double ms = 0.0, allMs = 0.0;
    std::set<int> progress;
    for (auto _ : state) {
        w->openFlybyEditor();
        lvbench::settle(300);
        FlybyEditor* editor = w->flybyEditor();
        if (!editor || !editor->newMenu || !editor->playButton) {
            state.SkipWithError("the flyby editor did not open");
            return;
        }
        editor->prompts.confirm = [](QWidget*, const QString&, const QString&) { return true; };
        QAction* new3d = nullptr;
        for (QAction* a : editor->newMenu->actions())
            if (a->text() == QStringLiteral("New 3D flight")) new3d = a;
        if (!new3d) {
            state.SkipWithError("no New 3D flight command");
            return;
        }
        new3d->trigger();
        lvbench::settle(300);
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
        QTest::mouseClick(editor->playButton, Qt::LeftButton);
        ms = lvbench::waitForNewPicture(*w, before, clock, 300000);
        sampler.stop();
        const FrameCache& frames = w->renderPipeline().state().playback.frames;
        while (frames.framesMade() < frames.cachedFrames() && clock.elapsed() < 300000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        allMs = double(clock.nsecsElapsed()) / 1e6;
        lvtest::found<QAction>(*w, "playFlybyAction")->setChecked(false);
        if (ms < 0) {
            state.SkipWithError("no frame was shown");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
    }
    const FrameCache& cache = w->renderPipeline().state().playback.frames;
    state.counters["gpu_preview"] = appcfg::gpuPreview() ? 1 : 0;
    state.counters["cached"] = cache.cachedFrames();
    state.counters["total"] = cache.totalFrames();
    state.counters["progress_steps"] = double(progress.size());
    state.counters["all_frames_ms"] = allMs;
    state.counters["cloud"] = double(w->renderPipeline().state().playback.flight3D.scene.cloud.size());
    lvbench::reportGoal(state, "default 3-D flight until it plays", ms, 5000.0, "ms");
}
BENCHMARK(BM_DefaultFlightToPlaying)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
