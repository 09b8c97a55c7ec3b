// Synthetic skies for the plate solver's tests, modes and benchmarks: catalog
// stars spread over a disc of the sky with a realistic rise of star counts
// toward faint magnitudes, and the "detected" stars a camera with a known
// solution would see of them. Header-only; needs the astro engine area.
//
//   auto stars = lvtest::skyDisc(150.0, 30.0, 2.0, 300.0, 17.0, 7);
//   lvtest::writeBytes(path, lvtest::buildCatalog(stars, 6, true));
//   lve::Wcs truth;  lve::makeSyntheticWcs(150.0, 30.0, 2.0, 20.0, 2000, 1500, truth);
//   auto detected = lvtest::detectionsFrom(rows, truth, 2000, 1500);
#pragma once

#include "catalog_writer.h"
#include "lv_solve.h"
#include "star_field.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace lvtest {

// Stars uniformly spread over the disc of `radiusDeg` around (ra, dec), about
// `perSqDegTo15` per square degree down to magnitude 15, counts growing by a
// factor 10^0.35 per magnitude, down to `faintest`.
inline std::vector<CatalogStar> skyDisc(double raDeg, double decDeg, double radiusDeg, double perSqDegTo15,
                                        double faintest, uint64_t seed) {
    constexpr double kDeg = M_PI / 180.0;
    const double area = 2.0 * M_PI * (1.0 - std::cos(radiusDeg * kDeg)) / (kDeg * kDeg);
    const auto count = size_t(perSqDegTo15 * area * std::pow(10.0, 0.35 * (faintest - 15.0)));
    // Unit vectors of the centre and of east and north there.
    const double ra0 = raDeg * kDeg, dec0 = decDeg * kDeg;
    const double c[3] = {std::cos(dec0) * std::cos(ra0), std::cos(dec0) * std::sin(ra0), std::sin(dec0)};
    const double e[3] = {-std::sin(ra0), std::cos(ra0), 0.0};
    const double n[3] = {c[1] * e[2] - c[2] * e[1], c[2] * e[0] - c[0] * e[2], c[0] * e[1] - c[1] * e[0]};
    SeededRandom rng(seed);
    std::vector<CatalogStar> stars;
    stars.reserve(count);
    const double cosR = std::cos(radiusDeg * kDeg);
    for (size_t i = 0; i < count; ++i) {
        const double cosT = rng.uniform(cosR, 1.0), sinT = std::sqrt(std::max(0.0, 1.0 - cosT * cosT));
        const double phi = rng.uniform(0.0, 2.0 * M_PI);
        double v[3];
        for (int k = 0; k < 3; ++k) v[k] = cosT * c[k] + sinT * (std::cos(phi) * e[k] + std::sin(phi) * n[k]);
        CatalogStar s;
        s.ra = std::atan2(v[1], v[0]) / kDeg;
        if (s.ra < 0) s.ra += 360.0;
        s.dec = std::asin(std::clamp(v[2], -1.0, 1.0)) / kDeg;
        s.mag = std::max(3.0, faintest + std::log10(std::max(rng.uniform(), 1e-12)) / 0.35);
        s.distancePc = rng.uniform(20.0, 5000.0);
        s.bpRp = rng.uniform(-0.3, 2.5);
        stars.push_back(s);
    }
    return stars;
}

// The detected stars of a width x height image with solution `truth`: every
// row that lands in the image, moved by a fixed sub-pixel jitter of at most
// 0.2 pixel (from its list position), flux 10^(0.4 (15 - magnitude)). With
// `mirrored` the image is flipped left to right.
inline std::vector<lve::SolveDetStar> detectionsFrom(const std::vector<lve::GaiaRow>& rows,
                                                     const lve::Wcs& truth, int width, int height,
                                                     bool mirrored = false) {
    std::vector<lve::SolveDetStar> out;
    for (size_t i = 0; i < rows.size(); ++i) {
        double x, y;
        if (!truth.celestialToImage(rows[i].ra, rows[i].dec, x, y)) continue;
        if (x < 0 || x >= width || y < 0 || y >= height) continue;
        const uint32_t h = uint32_t(i) * 2654435761u;
        x += (double((h >> 8) & 0xff) / 255.0 - 0.5) * 0.4;
        y += (double((h >> 16) & 0xff) / 255.0 - 0.5) * 0.4;
        lve::SolveDetStar s;
        s.x = mirrored ? width - x : x;
        s.y = y;
        s.flux = std::pow(10.0, (15.0 - double(rows[i].mag)) * 0.4);
        out.push_back(s);
    }
    return out;
}

} // namespace lvtest
