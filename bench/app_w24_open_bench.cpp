// Opening the 24-megapixel star field in a shown window, from Open to the first picture of the
// checked view (the anaglyph) in the preview: 8- and 16-bit PNG and TIFF and a 32-bit float XISF.
// Goal: 1.5 s for each. A fresh window per open.
//
// BM_DecodeFile times the decode alone (the file to the picture and the engine image the window
// keeps), the program's way (way:0) beside the toolkit reader followed by the general conversion
// (way:1), which is how every raster file entered before PNG files were decoded directly.
//
//   QT_QPA_PLATFORM=offscreen build/bench/app_w24_open_bench
#include "bench_window24.h"

#include "ImageDecode.h"
#include "QtBridge.h"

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

void BM_DecodeFile(benchmark::State& state) {
    lvbench::ensureWindowApp("app_w24_open_bench");
    const std::string kind = kKinds[state.range(0)];
    const bool program = state.range(1) == 0;
    const QString path = lvbench::starFieldFile(kind);
    if (path.isEmpty() || (!program && kind == "xisf")) {
        state.SkipWithError(path.isEmpty() ? "the star field could not be written" : "not a raster file");
        return;
    }
    for (auto _ : state) {
        QImage display;
        lve::Image image;
        if (program) {
            lve::Wcs wcs;
            QByteArray bytes;
            QString error;
            if (!decodeImageFile(path, display, image, wcs, &bytes, &error)) {
                state.SkipWithError("the image did not decode");
                return;
            }
        } else {
            QImageReader reader(path);
            reader.setAutoTransform(true);
            display = reader.read();
            // 8-bit pictures went through the packed 24-bit conversion, deeper ones as they still do.
            const bool eightBit = display.format() == QImage::Format_RGB32 ||
                                  display.format() == QImage::Format_ARGB32 ||
                                  display.format() == QImage::Format_Grayscale8;
            image = eightBit ? lve_qt::fromQImage(display) : engineImageOf(display);
        }
        if (image.width != lvbench::kW24) {
            state.SkipWithError("the image did not decode");
            return;
        }
        benchmark::DoNotOptimize(image.data.data());
    }
    state.SetLabel(kind + (program ? " program" : " reader") + "; load " + lvbench::loadAverage());
}
BENCHMARK(BM_DecodeFile)
    ->ArgNames({"format", "way"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
