// Bright stars as a camera records them: a Gaussian core, a wide faint halo
// and four diffraction spikes, over a flat sky with seeded noise. The field
// is built twice from the same seed, with and without the stars, so a test
// can tell exactly how much of each star's light an image still holds.
// Header-only.
#pragma once

#include "lv_engine.h"
#include "star_field.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lvtest {

// One bright star: centre, core peak and sigma, halo peak (as a fraction of
// the core's) and sigma, spike peak (fraction of the core's) and length.
struct HaloStar {
    double x = 0.0;
    double y = 0.0;
    double core = 0.8;
    double coreSigma = 1.5;
    double halo = 0.08;
    double haloSigma = 6.0;
    double spike = 0.15;
    double spikeLength = 18.0;
};

// The star's own light at pixel (px, py).
inline double haloStarLight(const HaloStar& s, int px, int py) {
    const double dx = px - s.x, dy = py - s.y;
    const double d2 = dx * dx + dy * dy;
    double v = s.core * std::exp(-d2 / (2.0 * s.coreSigma * s.coreSigma));
    v += s.core * s.halo * std::exp(-d2 / (2.0 * s.haloSigma * s.haloSigma));
    // Spikes along the rows and columns: a thin line fading linearly to the tip.
    auto arm = [&](double along, double across) {
        const double a = std::abs(along);
        if (a >= s.spikeLength) return 0.0;
        return s.core * s.spike * (1.0 - a / s.spikeLength) * std::exp(-across * across / (2.0 * 0.6 * 0.6));
    };
    v += std::max(arm(dx, dy), arm(dy, dx));
    return v;
}

struct HaloField {
    lve::Image image; // sky, noise and stars
    lve::Image sky;   // the same sky and noise without the stars
    std::vector<HaloStar> stars;
    std::vector<double> flux; // each star's whole light, as planted
};

// Stars of `stars` planted on a width x height grey sky of level `sky` with
// Gaussian noise of the given sigma (seeded). Sums are not clamped, so the
// planted flux is exactly what the image holds.
inline HaloField makeHaloField(int width, int height, const std::vector<HaloStar>& stars, double sky,
                               double noise, uint64_t seed) {
    HaloField f;
    f.sky = lve::Image(width, height, 0);
    SeededRandom rng(seed);
    for (float& v : f.sky.data) {
        // Box-Muller from two seeded uniforms.
        const double u1 = std::max(rng.uniform(), 1e-12), u2 = rng.uniform();
        v = float(sky + noise * std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2));
    }
    f.image = f.sky;
    f.stars = stars;
    for (const HaloStar& s : stars) {
        double sum = 0.0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double v = haloStarLight(s, x, y);
                f.image.data[size_t(y) * size_t(width) + size_t(x)] += float(v);
                sum += v;
            }
        f.flux.push_back(sum);
    }
    return f;
}

} // namespace lvtest
