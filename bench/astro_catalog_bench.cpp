// Cone queries on a star-distance catalog of about 20 million stars at index
// order 6 (49152 chunks of about 400 stars), stored raw and with Zstandard:
// radius 1.5 degrees down to magnitude 18, at positions spread over the sky.
// Also opening the catalog set of both files (index only).
#include "lv_catalog.h"

#include "../tests/support/catalog_writer.h"
#include "../tests/support/star_field.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace {

constexpr uint32_t kOrder = 6;
constexpr int kStarsPerChunk = 407; // x 49152 chunks = 20.0 million stars

// Stars spread evenly inside each chunk; magnitudes rise towards the faint
// end as in a real survey (about a fifth are brighter than 18).
void fillChunk(uint64_t pixel, std::vector<lvtest::CatalogStar>& stars) {
    lvtest::SeededRandom rng(pixel * 7919u + 1u);
    for (int i = 0; i < kStarsPerChunk; ++i) {
        lvtest::CatalogStar s;
        lve::healpixNestPoint(int(kOrder), pixel, rng.uniform(0.001, 0.999), rng.uniform(0.001, 0.999), s.ra,
                              s.dec);
        s.mag = std::max(3.0, 21.0 + 2.0 * std::log(std::max(rng.uniform(), 1e-12)));
        s.distancePc = rng.uniform(10.0, 8000.0);
        s.hasColor = rng.uniform() < 0.9;
        s.bpRp = rng.uniform(-0.4, 3.5);
        stars.push_back(s);
    }
}

class Catalogs {
public:
    Catalogs() {
        m_dir = std::filesystem::temp_directory_path() / ("catalog_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        raw = (m_dir / "gaia_lv.cat").string();
        zstd = (m_dir / "gaia_lv_001.cat").string();
        std::fprintf(stderr, "writing %s and %s ...\n", raw.c_str(), zstd.c_str());
        ok = lvtest::writeCatalogByChunk(raw, kOrder, false, fillChunk) &&
             lvtest::writeCatalogByChunk(zstd, kOrder, true, fillChunk);
    }
    ~Catalogs() {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    std::string raw, zstd;
    bool ok = false;

private:
    std::filesystem::path m_dir;
};

// Query centres spread over the sky, the same on every run.
const std::vector<std::pair<double, double>>& centres() {
    static const std::vector<std::pair<double, double>> list = [] {
        std::vector<std::pair<double, double>> v;
        lvtest::SeededRandom rng(5);
        for (int i = 0; i < 64; ++i)
            v.push_back({rng.uniform(0.0, 360.0), std::asin(rng.uniform(-1.0, 1.0)) * 180.0 / M_PI});
        return v;
    }();
    return list;
}

Catalogs& catalogs() {
    static Catalogs c;
    return c;
}

void coneBench(benchmark::State& state, const std::string& path) {
    if (!catalogs().ok) {
        state.SkipWithError("cannot write the catalogs");
        return;
    }
    lve::GaiaCatalog cat;
    std::string err;
    if (!cat.open(path, &err)) {
        state.SkipWithError(err.c_str());
        return;
    }
    std::vector<lve::GaiaRow> out;
    size_t i = 0, rows = 0, queries = 0;
    for (auto _ : state) {
        const auto& c = centres()[i++ % centres().size()];
        out.clear();
        if (!cat.cone(c.first, c.second, 1.5, 18.0, out, &err)) {
            state.SkipWithError(err.c_str());
            return;
        }
        rows += out.size();
        ++queries;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["rowsPerQuery"] = queries ? double(rows) / double(queries) : 0.0;
    state.counters["catalogStars"] = double(cat.totalRows());
    std::error_code ec;
    state.counters["fileMiB"] = double(std::filesystem::file_size(path, ec)) / (1024.0 * 1024.0);
}

void BM_ConeRaw(benchmark::State& state) {
    coneBench(state, catalogs().raw);
}
void BM_ConeZstd(benchmark::State& state) {
    coneBench(state, catalogs().zstd);
}

void BM_OpenSet(benchmark::State& state) {
    if (!catalogs().ok) {
        state.SkipWithError("cannot write the catalogs");
        return;
    }
    for (auto _ : state) {
        lve::GaiaCatalogSet set;
        std::string err;
        if (!set.open(catalogs().raw, &err) || set.fileCount() != 2) {
            state.SkipWithError(("set did not open both files: " + err).c_str());
            return;
        }
        benchmark::DoNotOptimize(set.totalStars());
    }
}

// The chunk choice alone, for the share of a query it takes.
void BM_ChunkChoice(benchmark::State& state) {
    std::vector<lve::PixelRange> ranges;
    size_t i = 0;
    for (auto _ : state) {
        const auto& c = centres()[i++ % centres().size()];
        ranges.clear();
        lve::healpixNestQueryDisc(int(kOrder), c.first, c.second, 1.5, ranges);
        benchmark::DoNotOptimize(ranges.data());
    }
}

BENCHMARK(BM_ConeRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConeZstd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChunkChoice)->Unit(benchmark::kMicrosecond);

} // namespace
