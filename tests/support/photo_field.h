// What the plate solver meets in a real photograph of a galaxy or nebula,
// without distortion: a sparse catalog that holds only a share of the
// frame's true stars (a uniform subset of a bright-star survey, like the
// Tycho-2 index files), and thousands of false detections crowded in a
// bright extended object, the brightest of them as bright as the stars.
// Header-only; needs the astro engine area.
//
//   lvtest::PhotoFieldSetup setup;            // 1024 x 1024 at 10"/px
//   setup.mirrored = true;
//   const lvtest::PhotoField f = lvtest::makePhotoField(setup);
//   lvtest::writeBytes(path, lvtest::buildCatalog(f.catalog, 6, true));
//   lve::solveImage(config, f.detections, catalog, out);
#pragma once

#include "catalog_writer.h"
#include "lv_solve.h"
#include "sky_field.h"
#include "star_field.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace lvtest {

struct PhotoFieldSetup {
    double ra = 150.0; // frame centre, degrees
    double dec = 30.0;
    int width = 1024;
    int height = 1024;
    double arcsecPerPx = 10.0;
    double rotationDeg = 20.0;
    bool mirrored = false;         // the frame flipped left to right
    double catalogPerSqDeg = 9.0;  // catalog stars per square degree down to catalogFaintest
    double catalogFaintest = 12.0; // faintest catalog magnitude
    double catalogShare = 0.25;    // share of the true stars to that magnitude the catalog holds
    double skyRadiusDeg = 6.0;     // the catalog covers this disc around the centre
    int falseDetections = 8000;    // crowded in the extended object
    double objectSigmaFrac = 0.1;  // the object's spread, as a share of the frame's smaller side
    uint64_t seed = 1;
};

struct PhotoField {
    std::vector<CatalogStar> catalog;
    std::vector<lve::SolveDetStar> detections; // true stars first, then the false ones
    lve::Wcs truth;                            // the frame's solution (before mirroring)
    int trueInFrame = 0;                       // detected true stars
    int catalogInFrame = 0;                    // of them, in the catalog
};

// Magnitude to detected flux, as the solver's tests use it.
inline double photoFlux(double mag) {
    return std::pow(10.0, 0.4 * (15.0 - mag));
}

inline PhotoField makePhotoField(const PhotoFieldSetup& s) {
    PhotoField f;
    if (!lve::makeSyntheticWcs(s.ra, s.dec, s.arcsecPerPx, s.rotationDeg, s.width, s.height, f.truth))
        return f;
    // The true sky, half a magnitude deeper than the catalog; the catalog
    // keeps a random share of the stars down to its limit.
    const double trueDensity = s.catalogPerSqDeg / s.catalogShare; // to catalogFaintest
    const double perSqDegTo15 = trueDensity * std::pow(10.0, 0.35 * (15.0 - s.catalogFaintest));
    const std::vector<CatalogStar> sky =
        skyDisc(s.ra, s.dec, s.skyRadiusDeg, perSqDegTo15, s.catalogFaintest + 0.5, s.seed * 7919 + 1);
    SeededRandom rng(s.seed * 104729 + 3);
    for (const CatalogStar& star : sky) {
        const bool inCatalog = star.mag <= s.catalogFaintest && rng.uniform() < s.catalogShare;
        if (inCatalog) f.catalog.push_back(star);
        double x, y;
        if (!f.truth.celestialToImage(star.ra, star.dec, x, y)) continue;
        if (x < 0 || y < 0 || x >= s.width || y >= s.height) continue;
        // Centroids good to a quarter pixel; fluxes scattered by colour and
        // seeing, so brightness order only roughly follows magnitude.
        x += rng.uniform(-0.25, 0.25);
        y += rng.uniform(-0.25, 0.25);
        const double flux = photoFlux(star.mag) * std::exp(0.3 * (rng.uniform() + rng.uniform() - 1.0));
        f.detections.push_back({s.mirrored ? s.width - x : x, y, flux});
        ++f.trueInFrame;
        f.catalogInFrame += inCatalog;
    }
    // The extended object: a Gaussian crowd off the frame centre. The false
    // detections' brightness counts rise steeply toward faint ones; the
    // brightest of them outshine most of the stars.
    const double sigma = s.objectSigmaFrac * std::min(s.width, s.height);
    const double cx = 0.42 * s.width, cy = 0.58 * s.height;
    for (int i = 0; i < s.falseDetections; ++i) {
        const double a = rng.uniform(0.0, 2.0 * M_PI),
                     rad = sigma * std::sqrt(-2.0 * std::log(1.0 - rng.uniform()));
        const double x = cx + rad * std::cos(a), y = cy + rad * std::sin(a);
        if (x < 0 || y < 0 || x >= s.width || y >= s.height) continue;
        const double u = std::max(rng.uniform(), 1e-9);
        const double mag = 10.7 + std::log10(double(s.falseDetections) * u / 30.0) / 0.66;
        f.detections.push_back({x, y, photoFlux(mag)});
    }
    return f;
}

} // namespace lvtest
