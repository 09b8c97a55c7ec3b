// Writes the catalog files that the catalog self-test cases of CTest read
// (tests/selftest_modes.cmake), into the folder given as the only argument,
// replacing what was there:
//
//   field_raw.cat     order 4, raw: stars at the corners of every chunk and
//                     scattered over the sky
//   field_zstd.cat    the same stars, order 6, Zstandard
//   misfiled.cat      order 4: one star near (10, 10) filed in a chunk on the
//                     other side of the sky, so only a scan of every chunk finds it
//   cut.cat           order 4: stars around the centre of chunk 1234 (the last
//                     payload in the file), whose payload is cut short
//   set/base/         gaia_lv.cat with stars around (50, 20), and copies of it
//                     as gaia_lv_002.cat, gaia_lv_010.cat, gaia_lv_01.cat
//   set/extra/        copies as gaia_lv_001.cat and gaia_lv_002.cat
//   set/link          a symbolic link to set/base
//   set/alone/        gaia_lv.cat only
//   set/warn/         gaia_lv.cat and a gaia_lv_003.cat cut inside its header
//   solve/sky.cat     order 6, Zstandard: discs of 2.2 degrees around
//                     (150, 30), (0.05, 10) and (40, 89.8), about 300 stars per
//                     square degree down to magnitude 15 (to 17 in all)
//   solve/field.xisf  a 1200 x 900 photograph of the sky around (150, 30) at
//                     3"/px, rotated 30 degrees, with its solution in the file
//   solve/field_unsolved.xisf     the same photograph without a solution
//   solve/field_mislabelled.xisf  the same with a solution 3 % off in scale
#include "catalog_writer.h"
#include "lv_xisf.h"
#include "sky_field.h"
#include "star_field.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<lvtest::CatalogStar> cornerField() {
    lvtest::SeededRandom rng(2026);
    std::vector<lvtest::CatalogStar> stars;
    const int order = 4;
    for (uint64_t p = 0; p < lve::healpixPixelCount(order); ++p)
        for (double fx : {0.003, 0.997})
            for (double fy : {0.003, 0.997}) {
                lvtest::CatalogStar s;
                lve::healpixNestPoint(order, p, fx, fy, s.ra, s.dec);
                s.mag = rng.uniform(6.0, 19.0);
                s.distancePc = rng.uniform(20.0, 4000.0);
                s.hasColor = rng.uniform() < 0.75;
                s.bpRp = rng.uniform(-0.3, 2.5);
                stars.push_back(s);
            }
    for (int i = 0; i < 40000; ++i) {
        lvtest::CatalogStar s;
        s.ra = rng.uniform(0.0, 360.0);
        s.dec = std::asin(rng.uniform(-1.0, 1.0)) * 180.0 / M_PI;
        s.mag = rng.uniform(6.0, 19.0);
        s.distancePc = rng.uniform(20.0, 4000.0);
        s.hasColor = rng.uniform() < 0.75;
        s.bpRp = rng.uniform(-0.3, 2.5);
        stars.push_back(s);
    }
    return stars;
}

std::vector<lvtest::CatalogStar> clusterAround(double ra, double dec, int count) {
    std::vector<lvtest::CatalogStar> stars;
    for (int i = 0; i < count; ++i) {
        lvtest::CatalogStar s;
        s.ra = ra + 0.02 * (i % 10) - 0.09;
        s.dec = dec + 0.02 * (i / 10) - 0.09;
        s.mag = 8.0 + 0.1 * i;
        s.distancePc = 100.0 + 10.0 * i;
        stars.push_back(s);
    }
    return stars;
}

// A picture of the catalog's stars through `truth`: Gaussian stars whose
// peaks fall with magnitude (brighter than 11 saturate), over a faint
// background with a little seeded noise.
lve::Image photograph(const lve::GaiaCatalog& catalog, const lve::Wcs& truth, int width, int height) {
    lve::Image img(width, height, 0);
    lvtest::SeededRandom rng(77);
    for (float& v : img.data) v = float(0.05 + rng.uniform(-0.002, 0.002));
    double ra = 0.0, dec = 0.0;
    truth.centerCelestial(ra, dec);
    std::vector<lve::GaiaRow> rows;
    catalog.cone(ra, dec, truth.searchRadiusDeg() + 0.01, 16.0, rows);
    for (const lve::GaiaRow& r : rows) {
        lvtest::FieldStar s;
        if (!truth.celestialToImage(r.ra, r.dec, s.x, s.y)) continue;
        s.amplitude = 0.9 * std::pow(10.0, 0.4 * (11.0 - double(r.mag)));
        s.sigma = 1.3;
        lvtest::addGaussianStar(img, s);
    }
    return img;
}

bool put(const fs::path& path, const lvtest::CatalogBytes& bytes) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (lvtest::writeBytes(path.string(), bytes)) return true;
    std::fprintf(stderr, "make_catalogs: cannot write %s\n", path.string().c_str());
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const fs::path out(argv[1]);
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out, ec);
    bool ok = true;

    const auto field = cornerField();
    ok &= put(out / "field_raw.cat", lvtest::buildCatalog(field, 4, false));
    ok &= put(out / "field_zstd.cat", lvtest::buildCatalog(field, 6, true));

    {
        lvtest::CatalogStar lost;
        lost.ra = 10.0;
        lost.dec = 10.0;
        lost.mag = 12.0;
        const uint64_t farPixel = lve::healpixNestPixel(4, 190.0, -10.0);
        ok &= put(out / "misfiled.cat",
                  lvtest::assembleCatalog(4, false,
                                          {lvtest::makeChunk(farPixel, {lvtest::encodeStar(lost)}, false)}));
    }
    {
        double ra, dec;
        lve::healpixNestCenter(4, 1234, ra, dec);
        lvtest::CatalogBytes cut = lvtest::buildCatalog(clusterAround(ra, dec, 20), 4, false);
        cut.resize(cut.size() - 5);
        ok &= put(out / "cut.cat", cut);
    }

    const lvtest::CatalogBytes base = lvtest::buildCatalog(clusterAround(50.0, 20.0, 50), 4, true);
    const fs::path set = out / "set";
    for (const char* name : {"gaia_lv.cat", "gaia_lv_002.cat", "gaia_lv_010.cat", "gaia_lv_01.cat"})
        ok &= put(set / "base" / name, base);
    for (const char* name : {"gaia_lv_001.cat", "gaia_lv_002.cat"}) ok &= put(set / "extra" / name, base);
    fs::create_directory_symlink("base", set / "link", ec);
    if (ec) {
        std::fprintf(stderr, "make_catalogs: cannot link %s\n", (set / "link").string().c_str());
        ok = false;
    }
    ok &= put(set / "alone" / "gaia_lv.cat", base);
    ok &= put(set / "warn" / "gaia_lv.cat", base);
    ok &= put(set / "warn" / "gaia_lv_003.cat", lvtest::CatalogBytes(base.begin(), base.begin() + 20));

    {
        std::vector<lvtest::CatalogStar> sky;
        uint64_t seed = 31;
        for (const auto& [ra, dec] : {std::pair{150.0, 30.0}, std::pair{0.05, 10.0}, std::pair{40.0, 89.8}}) {
            const auto disc = lvtest::skyDisc(ra, dec, 2.2, 300.0, 17.0, seed++);
            sky.insert(sky.end(), disc.begin(), disc.end());
        }
        const fs::path catalogPath = out / "solve" / "sky.cat";
        ok &= put(catalogPath, lvtest::buildCatalog(sky, 6, true));
        lve::GaiaCatalog catalog;
        lve::Wcs truth, wrong;
        std::vector<uint8_t> xisf, plain, mislabelled;
        lve::Image image;
        if (!catalog.open(catalogPath.string()) ||
            !lve::makeSyntheticWcs(150.0, 30.0, 3.0, 30.0, 1200, 900, truth) ||
            !lve::makeSyntheticWcs(150.0, 30.0, 3.1, 30.0, 1200, 900, wrong) ||
            !lve::writeXisf(image = photograph(catalog, truth, 1200, 900), xisf, &truth) ||
            !lve::writeXisf(image, plain, nullptr) || !lve::writeXisf(image, mislabelled, &wrong)) {
            std::fprintf(stderr, "make_catalogs: cannot make the solve field\n");
            ok = false;
        } else {
            ok &= put(out / "solve" / "field.xisf", xisf);
            ok &= put(out / "solve" / "field_unsolved.xisf", plain);
            ok &= put(out / "solve" / "field_mislabelled.xisf", mislabelled);
        }
    }
    return ok ? 0 : 1;
}
