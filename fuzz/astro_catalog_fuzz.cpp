// Star-distance catalog files. The input is written to a temporary file, the
// catalog opened from it and a few cones queried. Whatever the bytes, an open
// catalog's index fits its header; every star a cone returns is finite, inside
// the cone and under the magnitude limit; and a cone that reads every chunk
// returns at least the stars of the same cone reading only the chunks it
// touches, in the same order.
#include "fuzz_check.h"
#include "lv_catalog.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The file every input is written to, removed when the process ends. The
// path is never destroyed, so the removal at exit can still read it.
const std::string& scratchPath() {
    static const std::string* path = [] {
        const std::filesystem::path p = std::filesystem::temp_directory_path() /
                                        ("lv_catalog_fuzz_" + std::to_string(::getpid()) + ".cat");
        auto* s = new std::string(p.string());
        std::atexit([] { std::remove(scratchPath().c_str()); });
        return s;
    }();
    return *path;
}

bool writeInput(const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(scratchPath().c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

struct Cone {
    double ra, dec, radius, magLimit;
};

// The whole sky, small cones at a pole, on RA 0 and in the middle of a
// face, a cone wider than a hemisphere, and a few cones with limits that
// must give nothing.
const Cone kCones[] = {
    {0.0, 0.0, 180.0, 1e9},     {10.0, 89.9, 2.0, 20.0}, {359.99, -5.0, 3.0, 12.5}, {45.0, 41.8, 0.5, 30.0},
    {200.0, -30.0, 100.0, 8.0}, {0.0, 0.0, 0.0, 99.0},   {NAN, 10.0, 5.0, 99.0},    {120.0, 10.0, 5.0, -1.0},
};

bool same(const lve::GaiaRow& a, const lve::GaiaRow& b) {
    return a.ra == b.ra && a.dec == b.dec && a.distance == b.distance && a.mag == b.mag && a.bpRp == b.bpRp &&
           a.hasColor == b.hasColor;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!writeInput(data, size)) return 0;
    lve::GaiaCatalog cat;
    std::string err;
    if (!cat.open(scratchPath(), &err)) {
        LV_FUZZ_CHECK(!err.empty() && !cat.isOpen());
        return 0;
    }
    LV_FUZZ_CHECK(cat.indexOrder() >= 1 && cat.indexOrder() <= lve::kCatalogMaxOrder);
    LV_FUZZ_CHECK(uint64_t(cat.nChunks()) == lve::healpixPixelCount(int(cat.indexOrder())));
    LV_FUZZ_CHECK(cat.chunks().size() == cat.nChunks());
    LV_FUZZ_CHECK(24 + uint64_t(cat.nChunks()) * 16 <= size);

    for (const Cone& c : kCones) {
        std::vector<lve::GaiaRow> touched, all;
        std::string e1, e2;
        const bool ok1 = cat.cone(c.ra, c.dec, c.radius, c.magLimit, touched, &e1);
        const bool ok2 = cat.cone(c.ra, c.dec, c.radius, c.magLimit, all, &e2, 360.0);
        LV_FUZZ_CHECK(ok1 || !e1.empty());
        LV_FUZZ_CHECK(ok2 || !e2.empty());
        if (!(c.radius > 0.0) || !std::isfinite(c.ra)) LV_FUZZ_CHECK(ok1 && touched.empty());
        for (const lve::GaiaRow& r : touched) {
            LV_FUZZ_CHECK(std::isfinite(r.ra) && std::isfinite(r.dec) && std::isfinite(r.mag) &&
                          std::isfinite(r.bpRp));
            LV_FUZZ_CHECK(r.distance > 0.0 && std::isfinite(r.distance));
            LV_FUZZ_CHECK(r.ra >= 0.0 && r.ra < 430.0 && r.dec >= -215.0 && r.dec <= 215.0);
            LV_FUZZ_CHECK(r.hasColor || r.bpRp == 0.0f);
            LV_FUZZ_CHECK(lve::angularDistanceDeg(c.ra, c.dec, r.ra, r.dec) <= c.radius);
            LV_FUZZ_CHECK(double(r.mag) <= c.magLimit + 0.0005);
        }
        if (ok1 && ok2) {
            // Reading more chunks can only add stars; every star of the narrow
            // query appears in the wide one, in order.
            size_t j = 0;
            for (const lve::GaiaRow& r : touched) {
                while (j < all.size() && !same(all[j], r)) ++j;
                LV_FUZZ_CHECK(j < all.size());
                ++j;
            }
        }
    }
    return 0;
}
