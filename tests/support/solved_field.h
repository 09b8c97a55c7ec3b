// A plate-solved photograph with its star catalog, for the catalog-depth
// modes and their tests: a grey field centred on a bright-table star, with
// Gaussian stars planted at the catalog rows' positions (and some that no row
// knows), written as an XISF file with its solution next to a catalog file.
// Header-only; needs the astro and xisf engine areas and zstd.
#pragma once

#include "catalog_writer.h"
#include "lv_brightstars.h"
#include "lv_xisf.h"
#include "star_field.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lvtest {

struct SolvedFieldSetup {
    int width = 1200;
    int height = 900;
    double arcsecPerPixel = 2.0;
    int catalogStars = 150; // planted stars with a catalog row
    int unknownStars = 40;  // planted stars without one
    bool withSolution = true;
    uint64_t seed = 21;
};

// Writes `image` (an XISF file) and, when `catalog` is not empty, the catalog
// file (rows of the planted stars and faint rows with no star). The field is
// centred on the first bright-table star, moved to epoch 2016, which is
// planted too. False when a file cannot be written.
inline bool writeSolvedField(const SolvedFieldSetup& setup, const std::string& image,
                             const std::string& catalog) {
    double ra0, dec0;
    lve::brightStarPositionAt(lve::s_lvBrightStars[0], 2016.0, ra0, dec0);
    lve::Wcs wcs;
    if (!lve::makeSyntheticWcs(ra0, dec0, setup.arcsecPerPixel, 0.0, setup.width, setup.height, wcs))
        return false;

    SeededRandom rng(setup.seed);
    lve::Image img(setup.width, setup.height, 0);
    for (float& v : img.data) v = float(0.05 + 0.002 * rng.uniform());
    std::vector<CatalogStar> rows;
    auto plant = [&](double x, double y, double amplitude) {
        // Star centroids sit on pixel centres, the solution counts from the
        // pixel corner: half a pixel apart.
        addGaussianStar(img, FieldStar{x - 0.5, y - 0.5, amplitude, 1.4});
    };
    plant(setup.width / 2.0, setup.height / 2.0, 0.95);
    const int total = setup.catalogStars + setup.unknownStars;
    for (int i = 0; i < total; ++i) {
        const double x = rng.uniform(30.0, setup.width - 30.0), y = rng.uniform(30.0, setup.height - 30.0);
        if (std::hypot(x - setup.width / 2.0, y - setup.height / 2.0) < 40.0) continue;
        plant(x, y, rng.uniform(0.15, 0.8));
        if (i >= setup.catalogStars) continue;
        CatalogStar r;
        if (!wcs.imageToCelestial(x, y, r.ra, r.dec)) return false;
        r.distancePc = std::exp(rng.uniform(std::log(20.0), std::log(4000.0)));
        r.mag = rng.uniform(9.0, 15.0);
        r.bpRp = rng.uniform(-0.2, 2.0);
        rows.push_back(r);
    }
    for (int i = 0; i < 300; ++i) { // faint rows no photograph shows
        CatalogStar r;
        if (!wcs.imageToCelestial(rng.uniform(0.0, setup.width), rng.uniform(0.0, setup.height), r.ra, r.dec))
            return false;
        r.mag = 17.5;
        r.distancePc = rng.uniform(100.0, 9000.0);
        rows.push_back(r);
    }

    std::vector<uint8_t> bytes;
    if (!lve::writeXisf(img, bytes, setup.withSolution ? &wcs : nullptr)) return false;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(image).parent_path(), ec);
    if (!writeBytes(image, bytes)) return false;
    if (catalog.empty()) return true;
    std::filesystem::create_directories(std::filesystem::path(catalog).parent_path(), ec);
    return writeBytes(catalog, buildCatalog(rows, 5, true));
}

} // namespace lvtest
