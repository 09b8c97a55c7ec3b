// Plate solving of a synthetic 6000 x 4000 frame at 1.2"/px (rotated 20
// degrees) against a generated catalog: with a scale hint (one scan step) and
// without one (scan steps from 0.15 degrees upward until one matches). The
// catalog holds a disc of 3 degrees around the field, about 300 stars per
// square degree down to magnitude 15 and 1500 down to 17; the frame's
// detected stars are its catalog stars to magnitude 15 (about 800).
// Also the worst case of one matching run: noise that matches nothing, so
// every scan step runs to its evaluation cap.
// And photographs crowded with false detections (tests/support/photo_field.h):
// 1024 x 1024 at 10"/px with 12,000 false detections in a galaxy, and
// 6000 x 4000 at 2"/px with 40,000, against a sparse catalog (9 stars per
// square degree to magnitude 12, a quarter of the true stars), with and
// without a scale hint. Counters: the pairs found, the pairs chance gives
// on average, and log10 of the chance of as many pairs.
#include "lv_solve.h"

#include "../tests/support/catalog_writer.h"
#include "../tests/support/photo_field.h"
#include "../tests/support/sky_field.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace {

constexpr double kRa = 120.0, kDec = 40.0, kScale = 1.2;
constexpr int kWidth = 6000, kHeight = 4000;

class Field {
public:
    Field() {
        m_dir = std::filesystem::temp_directory_path() / ("solve_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        const std::string path = (m_dir / "sky.cat").string();
        ok = lvtest::writeBytes(
                 path, lvtest::buildCatalog(lvtest::skyDisc(kRa, kDec, 3.0, 300.0, 17.0, 3), 6, true)) &&
             catalog.open(path) && lve::makeSyntheticWcs(kRa, kDec, kScale, 20.0, kWidth, kHeight, truth);
        std::vector<lve::GaiaRow> rows;
        if (ok) ok = catalog.cone(kRa, kDec, 1.6, 15.0, rows);
        stars = lvtest::detectionsFrom(rows, truth, kWidth, kHeight);
        lvtest::SeededRandom rng(4);
        for (int i = 0; i < 800; ++i)
            noise.push_back({rng.uniform(0, kWidth), rng.uniform(0, kHeight), rng.uniform(1, 1000)});
    }
    ~Field() {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    bool ok = false;
    lve::GaiaCatalog catalog;
    lve::Wcs truth;
    std::vector<lve::SolveDetStar> stars, noise;

private:
    std::filesystem::path m_dir;
};

Field& field() {
    static Field f;
    return f;
}

void solveBench(benchmark::State& state, double scaleHint, bool noise, bool mustSolve) {
    Field& f = field();
    if (!f.ok) {
        state.SkipWithError("cannot write the catalog");
        return;
    }
    lve::SolveConfig cfg;
    cfg.width = kWidth;
    cfg.height = kHeight;
    cfg.raDeg = kRa;
    cfg.decDeg = kDec;
    cfg.scaleHint = scaleHint;
    lve::SolveResult r;
    int steps = 0;
    for (auto _ : state) {
        lve::Wcs out;
        steps = 0;
        r = lve::solveImage(cfg, noise ? f.noise : f.stars, f.catalog, out,
                            [&](const std::string& text, double) {
                                steps += text.rfind("Scanning: ", 0) == 0;
                                return true;
                            });
        benchmark::DoNotOptimize(out.valid);
    }
    if (mustSolve && !r.ok) {
        state.SkipWithError(("did not solve: " + r.message).c_str());
        return;
    }
    state.counters["scanSteps"] = steps;
    state.counters["detected"] = double((noise ? f.noise : f.stars).size());
    state.counters["matched"] = r.stars;
}

void BM_SolveWithHint(benchmark::State& state) {
    solveBench(state, kScale, false, true);
}
void BM_SolveWithoutHint(benchmark::State& state) {
    solveBench(state, 0.0, false, true);
}
void BM_NoMatchAllSteps(benchmark::State& state) {
    solveBench(state, 0.0, true, false);
}

// One crowded photograph with its catalog file.
class Photo {
public:
    explicit Photo(const lvtest::PhotoFieldSetup& setup) : setup(setup) {
        field = lvtest::makePhotoField(setup);
        m_dir = std::filesystem::temp_directory_path() /
                ("solve_photo_bench_" + std::to_string(::getpid()) + "_" + std::to_string(setup.width));
        std::filesystem::create_directories(m_dir);
        const std::string path = (m_dir / "photo.cat").string();
        ok = lvtest::writeBytes(path, lvtest::buildCatalog(field.catalog, 6, true)) && catalog.open(path);
    }
    ~Photo() {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    lvtest::PhotoFieldSetup setup;
    lvtest::PhotoField field;
    lve::GaiaCatalog catalog;
    bool ok = false;

private:
    std::filesystem::path m_dir;
};

Photo& photo(bool large) {
    static Photo small([] {
        lvtest::PhotoFieldSetup s;
        s.falseDetections = 12000;
        return s;
    }());
    static Photo big([] {
        lvtest::PhotoFieldSetup s;
        s.width = 6000;
        s.height = 4000;
        s.arcsecPerPx = 2.0;
        s.falseDetections = 40000;
        return s;
    }());
    return large ? big : small;
}

void photoBench(benchmark::State& state, bool large, bool hinted) {
    Photo& p = photo(large);
    if (!p.ok) {
        state.SkipWithError("cannot write the catalog");
        return;
    }
    lve::SolveConfig cfg;
    cfg.width = p.setup.width;
    cfg.height = p.setup.height;
    cfg.raDeg = p.setup.ra;
    cfg.decDeg = p.setup.dec;
    cfg.scaleHint = hinted ? p.setup.arcsecPerPx : 0.0;
    lve::SolveResult r;
    for (auto _ : state) {
        lve::Wcs out;
        r = lve::solveImage(cfg, p.field.detections, p.catalog, out);
        benchmark::DoNotOptimize(out.valid);
    }
    if (!r.ok || lve::angularDistanceDeg(r.raDeg, r.decDeg, p.setup.ra, p.setup.dec) * 3600.0 > 10.0) {
        state.SkipWithError(("not solved right: " + r.message).c_str());
        return;
    }
    state.counters["detected"] = double(p.field.detections.size());
    state.counters["pairs"] = r.stars;
    state.counters["chancePairs"] = r.chancePairs;
    state.counters["log10Chance"] = r.log10Chance;
}

void BM_Photo1024WithHint(benchmark::State& state) {
    photoBench(state, false, true);
}
void BM_Photo1024WithoutHint(benchmark::State& state) {
    photoBench(state, false, false);
}
void BM_Photo6000WithHint(benchmark::State& state) {
    photoBench(state, true, true);
}
void BM_Photo6000WithoutHint(benchmark::State& state) {
    photoBench(state, true, false);
}

} // namespace

BENCHMARK(BM_Photo1024WithHint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Photo1024WithoutHint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Photo6000WithHint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Photo6000WithoutHint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SolveWithHint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SolveWithoutHint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoMatchAllSteps)->Unit(benchmark::kMillisecond)->UseRealTime();
