// The star tools: replacing the table's rows, a filter change and a sort by Distance at 50,000 rows;
// replacing 200,000 rows (no thumbnail may be rendered) and scrolling a table through them page by
// page; repainting the 240 x 240 sprite view with 100 rings; opening the table window on 50,000 stars
// and the key an unchanged refresh costs; the distance chart's data and paint.
#include "startools/SddWindow.h"
#include "startools/StarSpriteView.h"
#include "startools/StarTableFeed.h"
#include "startools/StarTableModel.h"
#include "startools/StarTableWindow.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

// Gives the widgets and models measured below the one application object they need, created on the
// first call. The platform must be chosen before the constructor runs, and a value already in the
// environment wins. QApplication keeps references to argc and argv, so both are static.
QApplication* app() {
    static int argc = 1;
    static char arg0[] = "bench";
    static char* argv[] = {arg0, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* instance = new QApplication(argc, argv);
    return instance;
}

// n stars with 7 x 7 one-channel sprites and their rows; a third without a distance.
struct Field {
    std::shared_ptr<const std::vector<lve::Star>> stars;
    std::vector<startable::Row> rows;
};

// The fixed seed gives the same field for the same n, so runs can be compared. Stars and rows are
// filled in step: row i describes star i.
Field field(int n) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> pos(0.0, 6000.0), dist(10.0, 5000.0), u(0.0, 1.0);
    auto stars = std::make_shared<std::vector<lve::Star>>(size_t(n));
    Field f;
    f.rows.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        lve::Star& s = (*stars)[size_t(i)];
        s.x = pos(rng);
        s.y = pos(rng);
        s.depth = float(u(rng));
        // The 7 pixel sprite reaches 3 pixels to each side of the star's pixel: x = 100.6 gives
        // columns 97 to 103. Near the edge the origin goes negative, as x = 1.2 gives -2.
        s.spriteX0 = int(s.x) - 3;
        s.spriteY0 = int(s.y) - 3;
        s.spriteW = s.spriteH = 7;
        s.spriteChannels = 1;
        s.spriteColour.assign(49, float(u(rng)));
        s.spriteAlpha.assign(49, 1.0f);
        startable::Row& r = f.rows[size_t(i)];
        // The number counts from 1, while starIndex is the position in the stars vector and counts
        // from 0.
        r.number = i + 1;
        r.starIndex = i;
        r.source = i % 3;
        // Rows 2, 5, 8 and so on get NaN, the mark of a missing distance, so sorting and filtering
        // meet both kinds.
        r.distance = i % 3 == 2 ? std::nan("") : dist(rng);
        r.rendered = i % 5 != 0;
        r.x = s.x;
        r.y = s.y;
        r.spriteW = r.spriteH = 7;
    }
    // From here on the stars are shared as const, so copying a Field copies the rows but not the
    // sprites.
    f.stars = stars;
    return f;
}

void BM_SetRows(benchmark::State& state) {
    app();
    const Field f = field(int(state.range(0)));
    StarTableModel model;
    // The order is chosen while the model is still empty, outside the timed loop.
    model.sort(StarTableModel::ColDistance, Qt::AscendingOrder);
    for (auto _ : state) model.setRows(f.rows, f.stars);
    // Guards the lazy thumbnails: 200,000 rows must be replaceable without drawing a single one,
    // and a count above 0 marks the run as failed.
    if (model.thumbnailsRendered() != 0) state.SkipWithError("setRows rendered thumbnails");
    state.counters["thumbnails"] = double(model.thumbnailsRendered());
}
BENCHMARK(BM_SetRows)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_FilterChange(benchmark::State& state) {
    app();
    const Field f = field(50000);
    StarTableModel model;
    model.setRows(f.rows, f.stars);
    model.sort(StarTableModel::ColDistance, Qt::AscendingOrder);
    int mode = 0;
    // The mode runs 1, 2, 3, 4, 0 and round again, so no call repeats the filter already set.
    for (auto _ : state) model.setFilter(mode = (mode + 1) % 5);
}
BENCHMARK(BM_FilterChange)->Unit(benchmark::kMillisecond);

void BM_SortByDistance(benchmark::State& state) {
    app();
    const Field f = field(50000);
    StarTableModel model;
    model.setRows(f.rows, f.stars);
    bool up = true;
    for (auto _ : state) {
        // The direction flips each time, so the model is never asked for the order it already has.
        model.sort(StarTableModel::ColDistance, up ? Qt::AscendingOrder : Qt::DescendingOrder);
        up = !up;
    }
}
BENCHMARK(BM_SortByDistance)->Unit(benchmark::kMillisecond);

// One page of the table painted per iteration, moving down through 200,000 rows.
void BM_ScrollPage(benchmark::State& state) {
    app();
    const Field f = field(200000);
    StarTableModel model;
    model.setRows(f.rows, f.stars);
    QTableView view;
    view.setModel(&model);
    view.verticalHeader()->setDefaultSectionSize(46);
    view.resize(1000, 560);
    QScrollBar* bar = view.verticalScrollBar();
    QImage target(view.size(), QImage::Format_RGB32);
    for (auto _ : state) {
        // Wraps back to the top at the end: with a maximum of 1000 and a page of 11, 995 moves to
        // 6. The lower bound of 1 keeps the modulo from dividing by zero when there is nothing to
        // scroll.
        bar->setValue((bar->value() + bar->pageStep()) % std::max(1, bar->maximum()));
        view.render(&target);
    }
    // Shows how many thumbnails the scrolling caused, to compare with the rows painted.
    state.counters["thumbnails"] = double(model.thumbnailsRendered());
}
BENCHMARK(BM_ScrollPage)->Unit(benchmark::kMillisecond);

void BM_SpriteRepaint(benchmark::State& state) {
    app();
    lve::Star s;
    s.spriteX0 = 1000;
    s.spriteY0 = 500;
    s.spriteW = s.spriteH = 60;
    s.spriteChannels = 3;
    // Colour holds three floats for each pixel and alpha one, so the two sizes must follow the
    // sprite size and channel count set above.
    s.spriteColour.assign(60 * 60 * 3, 0.5f);
    s.spriteAlpha.assign(60 * 60, 1.0f);
    StarSpriteView view;
    view.resize(240, 240);
    view.setStar(s, 0.0f);
    std::vector<lve::StarErasure> rings;
    // Spreads the rings over the sprite without random numbers: the remainders keep x in 1000 to
    // 1059 and y in 500 to 559. Ring 10 becomes {1010, 510, 2, 1.5, 1}.
    for (int i = 0; i < 100; ++i)
        rings.push_back({1000.0 + (i * 7) % 60, 500.0 + (i * 13) % 60, 2.0 + i % 5, 1.5, i % 3});
    view.setErasures(rings);
    QImage target(view.size(), QImage::Format_RGB32);
    for (auto _ : state) view.render(&target);
}
BENCHMARK(BM_SpriteRepaint)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// Opening the table on 50,000 stars: the key, the rows, the reset and the first paint.
void BM_OpenTable(benchmark::State& state) {
    app();
    const Field f = field(50000);
    const lve::CatalogMatchCache match;
    const lve::Wcs wcs;
    for (auto _ : state) {
        // The window is created and destroyed in each iteration, so both are part of the figure,
        // as is the allocation of the target.
        StarTableWindow window;
        window.resize(1000, 560);
        QImage target(window.size(), QImage::Format_RGB32);
        // The key is not passed on to the window here. It is computed, and kept from being
        // optimised away, so that its cost counts towards opening.
        const QString key = startable::tableKey(QStringLiteral("detection"), *f.stars, match.key, QString());
        benchmark::DoNotOptimize(key);
        // The rows are built afresh from the stars and an empty match; those in f.rows are not
        // used.
        window.setStars(f.stars, startable::build(*f.stars, match, wcs, nullptr));
        window.render(&target);
    }
}
BENCHMARK(BM_OpenTable)->Unit(benchmark::kMillisecond);

// What a render pass that changed no star costs a visible table: its key.
void BM_UnchangedRefreshKey(benchmark::State& state) {
    app();
    const Field f = field(int(state.range(0)));
    const lve::CatalogMatchCache match;
    const lve::Wcs wcs;
    const std::vector<lve::StarErasure> erasures;
    StarTableWindow window;
    window.show();
    StarTableFeed feed;
    // This first refresh fills the table before timing starts. The timed calls pass the same
    // stars, match and erasures.
    feed.refresh(&window, true, QStringLiteral("detection"), f.stars, match, wcs, erasures, QString());
    for (auto _ : state)
        feed.refresh(&window, false, QStringLiteral("detection"), f.stars, match, wcs, erasures, QString());
    // The one permitted build is that of the first refresh. A second would mean the loop had
    // measured row building instead of the key.
    if (feed.rowBuilds() != 1) state.SkipWithError("an unchanged refresh built rows");
}
BENCHMARK(BM_UnchangedRefreshKey)->Arg(500000)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// The distance chart: new data of 1,000,000 depths and distances, and one paint at 720 x 380.
void BM_SddSetData(benchmark::State& state) {
    app();
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<float> depths(1000000);
    std::vector<double> distances(1000000);
    // Depths lie in 0 to 1 and distances in 10 to 5010, drawn in turn from one seeded generator.
    for (size_t i = 0; i < depths.size(); ++i) {
        depths[i] = float(u(rng));
        distances[i] = 10.0 + 5000.0 * u(rng);
    }
    SddWindow chart;
    for (auto _ : state)
        chart.setData(depths, 0.5, 0.6, distances, true, -2.0, 3.5, 0.3, QStringLiteral("M 1"), 2000);
}
BENCHMARK(BM_SddSetData)->Unit(benchmark::kMillisecond);

void BM_SddPaint(benchmark::State& state) {
    app();
    std::vector<float> depths(4000), histogram(64);
    // A sawtooth instead of random values: i % 97 runs from 0 to 96, so each tooth covers 0 to 1
    // with both ends included. The histogram is a plain ramp from 0 to 1 over its 64 bins.
    for (size_t i = 0; i < depths.size(); ++i) depths[i] = float(i % 97) / 96.0f;
    for (size_t b = 0; b < histogram.size(); ++b) histogram[b] = float(b) / 63.0f;
    SddWindow chart;
    chart.resize(720, 380);
    chart.setDepthHistogram(histogram);
    // The distance list is empty and its flag false, so this paint is of a chart given depths
    // alone.
    chart.setData(depths, 0.55, 0.78, {}, false, 0, 0, 0.4, QStringLiteral("M 1"), -1);
    QImage target(chart.size(), QImage::Format_RGB32);
    for (auto _ : state) chart.render(&target);
}
BENCHMARK(BM_SddPaint)->Unit(benchmark::kMillisecond);

} // namespace
