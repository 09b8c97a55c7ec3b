// Opening 24-megapixel copies of real photographs in a shown window through the Open command, from
// the command to the first picture of the checked view (the anaglyph) in the preview: n7000 as 8- and
// 16-bit PNG and TIFF and a 32-bit float XISF, and pleiades (big bright stars) as 8-bit PNG. Goal:
// 1.5 s for each. A fresh window per open (BM_OpenToPicture), and the first open of a fresh process
// (BM_FirstOpen: the program run again for each, so nothing of an earlier open is cached).
// BM_FirstOpen also counts the memory its open took fresh from the system (fresh_MB: the large blocks
// at their most and the heap's size): every page of it is cleared before it is handed over, which
// on a virtual machine whose host has to supply the pages costs about a second per gigabyte, and
// is most of what a first open costs beyond a later one. fresh_blocks_MB is the large blocks' part
// that was mapped afresh, counted as it is mapped (pages moved in from kept blocks not counted).
//
// BM_DecodeFile times the decode alone (the file to the picture and the engine image the window
// keeps), the program's way (way:0) beside the toolkit reader followed by the general conversion
// (way:1), which is how every raster file entered before PNG files were decoded directly.
//
//   QT_QPA_PLATFORM=offscreen build/bench/app_w24_open_bench
#include "bench_window24.h"

#include "ImageDecode.h"
#include "QtBridge.h"
#include "bench_measure.h"

#include "lv_engine_blocks.h"

#include <cstring>

#include <malloc.h>

namespace {

const char* const kKinds[] = {"png8", "png16", "tif8", "tif16", "xisf"};

struct Open {
    const char* photo;
    const char* kind;
};
const Open kOpens[] = {{"n7000", "png8"},  {"n7000", "png16"}, {"n7000", "tif8"},
                       {"n7000", "tif16"}, {"n7000", "xisf"},  {"pleiades", "png8"}};

void BM_OpenToPicture(benchmark::State& state) {
    lvbench::ensureWindowApp("app_w24_open_bench");
    const Open& o = kOpens[state.range(0)];
    const std::string kind = o.kind;
    const QString path = lvbench::photoFile(kind, QLatin1String(o.photo));
    if (path.isEmpty()) {
        state.SkipWithError("the photograph could not be copied");
        return;
    }
    double worst = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto w = lvbench::shownWindow(2);
        lvbench::settle(200);
        state.ResumeTiming();
        const double ms = lvbench::openThroughCommand(*w, path);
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
    lvbench::reportGoal(state, ("open " + std::string(o.photo) + " " + kind).c_str(), worst, 1500.0, "ms");
}
BENCHMARK(BM_OpenToPicture)
    ->ArgName("open")
    ->DenseRange(0, int(std::size(kOpens)) - 1)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What the open keeps once its picture shows, in two parts: the image and the pipeline's planes
// and pictures (whatever each holds room for), and the star list with its sprites (each sprite's
// samples, without the heap's own headers). The process's peak can fall no lower than their sum
// and the program's code; at 96 megapixels the 2,000,000 sprites of the tiled photograph are the
// largest part of it.
struct KeptByOpen {
    double planes = 0.0, stars = 0.0;
};
KeptByOpen keptByOpen(MainWindow& w) {
    const auto plane = [](const lve::Image& i) { return double(i.data.capacity()) * sizeof(float); };
    const PipelineState& s = w.renderPipeline().state();
    const Document& doc = w.document();
    KeptByOpen kept;
    kept.planes = plane(doc.sourceImage) + double(doc.sourceQImage.sizeInBytes());
    for (const lve::Image* i : {&s.renderBase, &s.finalDepth, &s.cueDepth, &s.anchoredDepth, &s.cueSum,
                                &s.cueUnsmoothedSum, &s.cueLightness, &s.viewScratch, &s.aiStarless,
                                &s.aiStars, &s.erasedLight, &s.aiDepth, &s.layerViewStarless})
        kept.planes += plane(*i);
    for (const QImage& spare : s.displaySpares) kept.planes += double(spare.sizeInBytes());
    kept.stars = double(s.stars.capacity()) * sizeof(lve::Star);
    for (const lve::Star& star : s.stars)
        kept.stars += double(star.spriteColour.capacity() + star.spriteAlpha.capacity()) * sizeof(float);
    return kept;
}

// The child's part: a shown window, one open through the Open command, its time written back.
void BM_FirstOpenChild(benchmark::State& state) {
    if (!lvbench::inFreshChild()) {
        state.SkipWithError("runs only as the child of BM_FirstOpen");
        return;
    }
    lvbench::ensureWindowApp("app_w24_open_bench");
    for (auto _ : state) {
        auto w = lvbench::shownWindow(2);
        lvbench::settle(200);
        const double ms = lvbench::openThroughCommand(*w, lvbench::childTask());
        lvbench::childResult("ms", ms);
        lvbench::childResult("stars", double(w->renderPipeline().state().stars.size()));
        lvbench::childResult("peak_kB", double(lvbench::statusKb("VmHWM")));
        // Nothing was freed back to the system before the open: the large blocks at their most and
        // the heap are what it mapped afresh (with the window's own memory, a few megabytes).
        const lve::detail::LargeBlockStats stats = lve::detail::largeBlockStats();
        lvbench::childResult("fresh_MB", (double(stats.mostInUse) + double(mallinfo2().arena)) / 1e6);
        lvbench::childResult("fresh_blocks_MB", double(stats.freshBytes) / 1e6);
        const KeptByOpen kept = keptByOpen(*w);
        lvbench::childResult("kept_planes_MB", kept.planes / 1e6);
        lvbench::childResult("kept_stars_MB", kept.stars / 1e6);
    }
}
BENCHMARK(BM_FirstOpenChild)->Iterations(1);

void BM_FirstOpen(benchmark::State& state) {
    if (lvbench::inFreshChild()) {
        state.SkipWithError("the child runs BM_FirstOpenChild");
        return;
    }
    lvbench::ensureWindowApp("app_w24_open_bench");
    const Open& o = kOpens[state.range(0)];
    const QString path = lvbench::photoFile(o.kind, QLatin1String(o.photo));
    if (path.isEmpty()) {
        state.SkipWithError("the photograph could not be copied");
        return;
    }
    double worst = 0.0, stars = 0.0, fresh = 0.0, freshBlocks = 0.0;
    for (auto _ : state) {
        const auto figures = lvbench::runFreshChild("BM_FirstOpenChild", path);
        if (!figures.count("ms") || figures.at("ms") < 0) {
            state.SkipWithError("the image did not open");
            return;
        }
        worst = std::max(worst, figures.at("ms"));
        stars = figures.count("stars") ? figures.at("stars") : 0.0;
        fresh = figures.count("fresh_MB") ? figures.at("fresh_MB") : 0.0;
        freshBlocks = figures.count("fresh_blocks_MB") ? figures.at("fresh_blocks_MB") : 0.0;
        state.SetIterationTime(figures.at("ms") / 1000.0);
    }
    state.counters["stars"] = stars;
    state.counters["fresh_MB"] = fresh;
    state.counters["fresh_blocks_MB"] = freshBlocks;
    lvbench::reportGoal(state, ("first open " + std::string(o.photo) + " " + o.kind).c_str(), worst, 1500.0,
                        "ms");
}
BENCHMARK(BM_FirstOpen)
    ->ArgName("open")
    ->DenseRange(0, int(std::size(kOpens)) - 1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// How cost grows with the pixels: n7000.png itself (1024 x 1024, stars at their own size) tiled 3 x 2,
// 6 x 4, 8 x 6 and 12 x 8 times (6, 24, 48 and 96 MP) as an 8-bit PNG, each opened first in a fresh
// process; time until the picture shows and the process's peak per pixel. Goal: time in
// proportion to the pixels from 6 MP up, peak at most 60 B/px at 96 MP. Beside the peak, what the
// open keeps once the picture shows (keptByOpen): its planes and pictures, and its star list with
// the sprites, each per pixel; the peak less both is what the open's working memory and the
// program itself add.
QString tiledCopy(int across, int down) {
    const QString path =
        lvbench::photoFolder() + QStringLiteral("/n7000-tiled-%1x%2.png").arg(across).arg(down);
    if (QFileInfo::exists(path)) return path;
    const QImage tile =
        QImage(lvbench::referencePhotoPath(QStringLiteral("n7000"))).convertToFormat(QImage::Format_RGB888);
    if (tile.isNull()) return {};
    QImage big(tile.width() * across, tile.height() * down, QImage::Format_RGB888);
    for (int y = 0; y < big.height(); ++y) {
        const uchar* s = tile.constScanLine(y % tile.height());
        uchar* d = big.scanLine(y);
        for (int t = 0; t < across; ++t)
            std::memcpy(d + size_t(t) * size_t(tile.width()) * 3, s, size_t(tile.width()) * 3);
    }
    const QString part = path + QStringLiteral(".part");
    if (!big.save(part, "png") || !QFile::rename(part, path)) return {};
    return path;
}

void BM_FirstOpenTiled(benchmark::State& state) {
    if (lvbench::inFreshChild()) {
        state.SkipWithError("the child runs BM_FirstOpenChild");
        return;
    }
    lvbench::ensureWindowApp("app_w24_open_bench");
    const int across = int(state.range(0)), down = int(state.range(1));
    const QString path = tiledCopy(across, down);
    if (path.isEmpty()) {
        state.SkipWithError("the tiled copy could not be written");
        return;
    }
    std::map<std::string, double> figures;
    for (auto _ : state) {
        figures = lvbench::runFreshChild("BM_FirstOpenChild", path);
        if (!figures.count("ms") || figures.at("ms") < 0) {
            state.SkipWithError("the image did not open");
            return;
        }
        state.SetIterationTime(figures.at("ms") / 1000.0);
    }
    const double pixels = 1024.0 * 1024.0 * across * down;
    state.counters["MP"] = pixels / 1e6;
    state.counters["stars"] = figures.count("stars") ? figures.at("stars") : 0.0;
    state.counters["peak_GB"] = figures.count("peak_kB") ? figures.at("peak_kB") * 1024.0 / 1e9 : 0.0;
    state.counters["peak_B_per_px"] =
        figures.count("peak_kB") ? figures.at("peak_kB") * 1024.0 / pixels : 0.0;
    state.counters["ms_per_MP"] = figures.at("ms") / (pixels / 1e6);
    for (const char* part : {"planes", "stars"}) {
        const std::string figure = std::string("kept_") + part + "_MB";
        if (figures.count(figure))
            state.counters[std::string("kept_") + part + "_B_per_px"] = figures.at(figure) * 1e6 / pixels;
    }
    state.SetLabel("load " + lvbench::loadAverage());
}
BENCHMARK(BM_FirstOpenTiled)
    ->ArgNames({"across", "down"})
    ->Args({3, 2})
    ->Args({6, 4})
    ->Args({8, 6})
    ->Args({12, 8})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_DecodeFile(benchmark::State& state) {
    lvbench::ensureWindowApp("app_w24_open_bench");
    const std::string kind = kKinds[state.range(0)];
    const bool program = state.range(1) == 0;
    const QString path = lvbench::photoFile(kind);
    if (path.isEmpty() || (!program && kind == "xisf")) {
        state.SkipWithError(path.isEmpty() ? "the photograph could not be copied" : "not a raster file");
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
