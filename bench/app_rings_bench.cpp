// The star-ring overlay of the preview: sorting many rings into the cell grid, finding the rings under
// a visible window, and painting a window's worth of rings (circles and, above the limit, dots).
#include "window/PreviewView.h"

#include <QImage>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

#include <benchmark/benchmark.h>

#include <random>

namespace {

// n rings scattered over a 6000 x 4000 picture.
void fill(StarRingsItem& item, int n) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> x(0.0f, 6000.0f), y(0.0f, 4000.0f), r(2.0f, 12.0f);
    const uint32_t colours[] = {0x1AFF33, 0x00D9FF, 0xFF9900};
    item.bounds = QRectF(0, 0, 6000, 4000);
    item.rings.clear();
    for (int i = 0; i < n; ++i) item.rings.push_back({x(rng), y(rng), r(rng), colours[i % 3]});
}

void BM_BuildGrid(benchmark::State& state) {
    StarRingsItem item;
    fill(item, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        item.buildGrid();
        benchmark::DoNotOptimize(item.cellItems.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildGrid)->Arg(10000)->Arg(200000);

void BM_GatherWindow(benchmark::State& state) {
    StarRingsItem item;
    fill(item, static_cast<int>(state.range(0)));
    item.buildGrid();
    std::vector<int> found;
    for (auto _ : state) {
        found.clear();
        item.gather(QRectF(2500, 1500, 960, 540), found);
        benchmark::DoNotOptimize(found.data());
    }
}
BENCHMARK(BM_GatherWindow)->Arg(10000)->Arg(200000);

// One 1920 x 1080 window of the picture at zoom 2 (about 10 rings per 100 x 100 picture pixels at 200k).
void BM_PaintWindow(benchmark::State& state) {
    StarRingsItem item;
    fill(item, static_cast<int>(state.range(0)));
    item.buildGrid();
    QImage target(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    QStyleOptionGraphicsItem option;
    option.exposedRect = QRectF(2500, 1500, 960, 540);
    for (auto _ : state) {
        target.fill(Qt::black);
        QPainter p(&target);
        p.scale(2.0, 2.0);
        p.translate(-2500, -1500);
        item.paint(&p, &option, nullptr);
    }
}
BENCHMARK(BM_PaintWindow)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond);

} // namespace
