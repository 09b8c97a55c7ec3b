// Opening the 24-megapixel star field in a shown window, from Open to the first picture of the
// checked view (the anaglyph) in the preview: 8- and 16-bit PNG and TIFF and a 32-bit float XISF.
// Goal: 1.5 s for each. A fresh window per open.
//
//   QT_QPA_PLATFORM=offscreen build/bench/app_w24_open_bench
#include "bench_window24.h"

namespace {

const char* const kKinds[] = {"png8", "png16", "tif8", "tif16", "xisf"};

void BM_OpenToPicture(benchmark::State& state) {
    lvbench::ensureWindowApp("app_w24_open_bench");
    const std::string kind = kKinds[state.range(0)];
    const QString path = lvbench::starFieldFile(kind);
    if (path.isEmpty()) {
        state.SkipWithError("the star field could not be written");
        return;
    }
    double worst = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto w = lvbench::shownWindow(2);
        lvbench::settle(200);
        state.ResumeTiming();
        const double ms = lvbench::openAndShow(*w, path);
        state.PauseTiming();
        if (ms < 0 || w->document().sourceImage.width != lvbench::kW24) {
            state.SkipWithError("the image did not open");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        worst = std::max(worst, ms);
        w.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    lvbench::reportGoal(state, ("open " + kind).c_str(), worst, 1500.0, "ms");
}
BENCHMARK(BM_OpenToPicture)
    ->ArgName("format")
    ->DenseRange(0, int(std::size(kKinds)) - 1)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
