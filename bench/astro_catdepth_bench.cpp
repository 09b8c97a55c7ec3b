// Catalog star depths on a solved 6000 x 4000 image with 20,000 detected
// stars against a generated catalog of 60,000 rows around the field (a first
// call that queries and matches, and a call served by the match cache), and
// the synthetic star field from 50,000 catalog rows.
#include "lv_catdepth.h"
#include "lv_synthstars.h"

#include "../tests/support/catalog_writer.h"
#include "../tests/support/star_field.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;
constexpr double kRa = 83.8, kDec = -5.4; // a field with several bright-table stars
constexpr int kRows = 60000;
constexpr int kStars = 20000;

// The scene that the catalog depth and synthetic star benchmarks share: one set of random stars
// held as catalog rows, as decoded rows, as an opened catalog file and, for the first third, as
// image detections. If any step fails, ok is false and each benchmark skips itself.
struct Setup {
    std::filesystem::path dir;
    lve::Wcs wcs;
    std::vector<lvtest::CatalogStar> rows;
    std::vector<lve::GaiaRow> gaiaRows;
    lve::GaiaCatalogSet set;
    std::vector<lve::Star> stars;
    lve::Image depth{kW, kH, 0};
    bool ok = false;

    Setup() {
        // The projection has to exist before the loop, which turns pixel positions into sky
        // positions with it.
        ok = lve::makeSyntheticWcs(kRa, kDec, 1.5, 12.0, kW, kH, wcs);
        lvtest::SeededRandom rng(2121);
        for (int i = 0; i < kRows; ++i) {
            lvtest::CatalogStar r;
            const double x = rng.uniform(0.0, kW), y = rng.uniform(0.0, kH);
            // Positions are drawn in pixels and then projected to the sky, so the rows land inside
            // the frame by construction.
            ok &= wcs.imageToCelestial(x, y, r.ra, r.dec);
            r.mag = rng.uniform(9.0, 17.5);
            r.distancePc = rng.uniform(20.0, 6000.0);
            r.bpRp = rng.uniform(-0.3, 2.5);
            rows.push_back(r);
            // The round trip through the encoded form gives these rows the values that decoding
            // yields, not the raw random ones.
            gaiaRows.push_back(lvtest::decodeCodes(lvtest::encodeStar(r)));
            // Rows 0 to 19,999 also get a detection, and the other 40,000 stay catalog stars with
            // none.
            if (i < kStars) {
                lve::Star s;
                // The detection is shifted by up to 0.7 px on each axis, at most about 1 px in
                // all, so matching cannot rely on equal positions.
                s.x = x + rng.uniform(-0.7, 0.7);
                s.y = y + rng.uniform(-0.7, 0.7);
                s.brightness = float(rng.uniform(0.05, 1.0));
                // A 9 x 9 box around the unshifted pixel: x = 100.6 gives columns 96 to 104. Near
                // the left or top edge the origin can be negative, as x = 2.5 gives -2.
                s.spriteX0 = int(x) - 4;
                s.spriteY0 = int(y) - 4;
                s.spriteW = s.spriteH = 9;
                stars.push_back(s);
            }
        }
        // A ramp from 0 to 976/977 that restarts every 977 values, so depth varies across the
        // frame and stays below 1.
        for (size_t i = 0; i < depth.data.size(); ++i) depth.data[i] = float(i % 977) / 977.0f;
        dir = std::filesystem::temp_directory_path() / ("catdepth_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const std::string path = (dir / "gaia_lv.cat").string();
        ok &= lvtest::writeBytes(path, lvtest::buildCatalog(rows, 6, true));
        ok &= set.open(path);
        if (!ok) std::fprintf(stderr, "catdepth bench: setup failed\n");
    }
    ~Setup() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(dir, ec);
    }
};

// Built on the first call, which each benchmark makes before its timed loop, and destroyed at
// normal exit, which removes the folder.
Setup& setup() {
    static Setup s;
    return s;
}

lve::StarDepthParams starParams() {
    lve::StarDepthParams p;
    p.model = 3;
    p.plane = 0.9f;
    p.range = 0.6f;
    p.floatation = 1.0f;
    p.pop = 0.0f;
    return p;
}

void BM_AssignCatalogStarDepths_FirstCall(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) return state.SkipWithError("setup failed");
    // A private copy, so that changes to the stars do not carry over into the other benchmarks.
    std::vector<lve::Star> stars = s.stars;
    lve::CatalogMatchResult result;
    for (auto _ : state) {
        lve::CatalogMatchCache cache; // empty: query, project and match
        const bool ok = lve::assignCatalogStarDepths(s.depth, stars, starParams(), lve::CatalogDepthParams{},
                                                     s.wcs, s.set, 2016.0, &result, &cache);
        if (!ok) return state.SkipWithError("assignment failed");
        benchmark::DoNotOptimize(stars.data());
    }
    state.counters["matched"] = result.matched;
    state.counters["brightInFrame"] = result.brightInFrame;
}
BENCHMARK(BM_AssignCatalogStarDepths_FirstCall)->Unit(benchmark::kMillisecond);

void BM_AssignCatalogStarDepths_Cached(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) return state.SkipWithError("setup failed");
    std::vector<lve::Star> stars = s.stars;
    lve::CatalogMatchCache cache;
    // This untimed call fills the cache that the loop then reuses.
    lve::assignCatalogStarDepths(s.depth, stars, starParams(), lve::CatalogDepthParams{}, s.wcs, s.set,
                                 2016.0, nullptr, &cache);
    // Default values, as in the filling call, so only the plane differs between calls.
    lve::CatalogDepthParams wider;
    float plane = 0.5f;
    for (auto _ : state) {
        lve::StarDepthParams p = starParams();
        // Runs 0.51, 0.52 and so on until it passes 0.8, then restarts at 0.2, so successive calls
        // never repeat a plane.
        p.plane = plane = plane > 0.8f ? 0.2f : plane + 0.01f; // a depth setting changes, the match does not
        const bool ok =
            lve::assignCatalogStarDepths(s.depth, stars, p, wider, s.wcs, s.set, 2016.0, nullptr, &cache);
        if (!ok) return state.SkipWithError("assignment failed");
        benchmark::DoNotOptimize(stars.data());
    }
}
BENCHMARK(BM_AssignCatalogStarDepths_Cached)->Unit(benchmark::kMillisecond);

void BM_BuildSyntheticStars_50k(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) return state.SkipWithError("setup failed");
    // Needs kRows to be at least 50,000, or the range would run past the end of gaiaRows.
    std::vector<lve::GaiaRow> rows(s.gaiaRows.begin(), s.gaiaRows.begin() + 50000);
    lve::SyntheticParams p;
    // Magnitudes are drawn from 9.0 to 17.5, all brighter than this limit.
    p.limitMag = 18.0f; // every row is a candidate
    size_t made = 0;
    for (auto _ : state) {
        std::vector<lve::Star> out;
        lve::buildSyntheticStars(rows, s.wcs, kW, kH, 3, p, out);
        made = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["stars"] = double(made);
}
BENCHMARK(BM_BuildSyntheticStars_50k)->Unit(benchmark::kMillisecond);

} // namespace
