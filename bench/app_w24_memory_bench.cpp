// The peak resident memory of a session on the 24-megapixel star field in a shown window: open, the
// depth map, side-by-side and anaglyph views, a depth and a parallax change, three seconds of parallax
// playback, and the 16-bit PNG opened over it. The peak is taken from the moment the window exists
// (the star field files are made beforehand in a child process). Goal: 3 GB plus the frame cache's
// budget (the setting's share of 2 GiB).
//
//   QT_QPA_PLATFORM=offscreen build/bench/app_w24_memory_bench
#include "bench_measure.h"
#include "bench_window24.h"

#include "pipeline/FrameCache.h"

#include <QSlider>

namespace {

void resetPeak() {
    if (std::FILE* c = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", c);
        std::fclose(c);
    }
}

void changeSlider(MainWindow& w, const char* key) {
    auto* s = qobject_cast<QSlider*>(w.controls().boundControl(key));
    if (!s) return;
    s->setSliderDown(true);
    s->setSliderPosition(s->value() + 3 * s->singleStep());
    s->setSliderDown(false);
    lvbench::settle(1500);
}

void BM_SessionPeak(benchmark::State& state) {
    lvbench::ensureWindowApp("app_w24_memory_bench");
    const QString xisf = lvbench::starFieldFile("xisf");
    const QString png16 = lvbench::starFieldFile("png16");
    double peak = 0.0;
    for (auto _ : state) {
        resetPeak();
        const double before = double(lvbench::statusKb("VmRSS")) * 1024.0;
        {
            auto w = lvbench::shownWindow(2);
            lvbench::openAndShow(*w, xisf);
            lvbench::settle(300);
            for (int view : {1, 3, 2}) {
                w->outputAction(view)->trigger();
                lvbench::settle(300);
            }
            changeSlider(*w, "depthGamma");
            changeSlider(*w, "parallaxAmount");
            w->menuCommands().playWiggleAction->setChecked(true);
            lvbench::settle(3000);
            w->menuCommands().playWiggleAction->setChecked(false);
            lvbench::settle(300);
            lvbench::openAndShow(*w, png16);
            lvbench::settle(300);
            peak = double(lvbench::statusKb("VmHWM")) * 1024.0;
        }
        state.counters["start_GB"] = before / 1e9;
    }
    const double budget =
        double(frameCacheBudget(30, lvbench::kW24, lvbench::kH24, 80)) * lvbench::kW24 * lvbench::kH24 * 4.0;
    state.counters["cache_budget_GB"] = budget / 1e9;
    lvbench::reportGoal(state, "session peak", peak / 1e9, 3.0 + budget / 1e9, "GB");
}
BENCHMARK(BM_SessionPeak)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
