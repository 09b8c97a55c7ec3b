// Seeded synthetic star fields for tests and benchmarks: Gaussian stars with
// known centroids and peaks, optionally over a smooth nebula-like background.
// Header-only; the random numbers come from a fixed generator so a seed gives
// the same field on every platform and standard library.
#pragma once

#include "lv_engine.h"
#include "lv_stars.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace lvtest {

// The star panel's defaults (threshold 2, least brightness 0.1, radius 50).
inline lve::StarDetectParams panelDefaults() {
    lve::StarDetectParams p;
    p.threshold = 2.0f;
    p.minBrightness = 0.1f;
    p.maxStarRadius = 50;
    return p;
}

// A sprite's footprint: the larger side of the box of its pixels at least
// half opaque (all of them when it has no alpha); 0 when none is.
inline int spriteFootprint(const lve::Star& s) {
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (int row = 0; row < s.spriteH; ++row)
        for (int col = 0; col < s.spriteW; ++col)
            if (s.spriteAlpha.empty() ||
                s.spriteAlpha[size_t(row) * size_t(s.spriteW) + size_t(col)] >= 0.5f) {
                x0 = std::min(x0, s.spriteX0 + col);
                x1 = std::max(x1, s.spriteX0 + col);
                y0 = std::min(y0, s.spriteY0 + row);
                y1 = std::max(y1, s.spriteY0 + row);
            }
    return x1 < x0 ? 0 : std::max(x1 - x0, y1 - y0) + 1;
}

// One eraser disc, written the way tests read best.
inline lve::StarErasure disc(double x, double y, double radius, double feather, int kind) {
    lve::StarErasure e;
    e.x = x;
    e.y = y;
    e.radius = radius;
    e.feather = feather;
    e.kind = kind;
    return e;
}

// One planted star: centre column x, row y, peak amplitude and Gaussian sigma.
struct FieldStar {
    double x = 0.0;
    double y = 0.0;
    double amplitude = 0.0;
    double sigma = 1.0;
};

// SplitMix64: tiny, fast and identical everywhere (std distributions are not).
class SeededRandom {
public:
    explicit SeededRandom(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }

private:
    uint64_t state_;
};

// Adds amplitude * exp(-d^2 / (2 sigma^2)) to every plane (or only `plane` when
// it is 0 or more) within a square of half-side int(6 sigma) + 2 around the
// truncated centre, clamping each sum at 1 when `clampToOne` is set.
inline void addGaussianStar(lve::Image& img, const FieldStar& s, bool clampToOne = true, int plane = -1) {
    if (!img.usable()) return;
    const int half = int(6.0 * s.sigma) + 2;
    const int cx = int(s.x), cy = int(s.y);
    const double inv2s2 = 1.0 / (2.0 * s.sigma * s.sigma);
    const int c0 = plane >= 0 ? plane : 0;
    const int c1 = plane >= 0 ? std::min(plane + 1, img.channels) : img.channels;
    for (int y = std::max(0, cy - half); y <= std::min(img.height - 1, cy + half); ++y) {
        for (int x = std::max(0, cx - half); x <= std::min(img.width - 1, cx + half); ++x) {
            const double dx = x - s.x, dy = y - s.y;
            const double v = s.amplitude * std::exp(-(dx * dx + dy * dy) * inv2s2);
            for (int c = c0; c < c1; ++c) {
                float& d = img.plane(c)[size_t(y) * size_t(img.width) + size_t(x)];
                double sum = double(d) + v;
                if (clampToOne && sum > 1.0) sum = 1.0;
                d = float(sum);
            }
        }
    }
}

// Fills every plane with a smooth, nebula-like background: a base level plus a
// few broad seeded Gaussian clouds (sigma of a tenth to a third of the short
// side), so the background blur of detection tracks it without leaving peaks.
inline void addSmoothBackground(lve::Image& img, double base, double cloudAmplitude, int clouds,
                                uint64_t seed) {
    if (!img.usable()) return;
    SeededRandom rng(seed);
    struct Cloud {
        double x, y, a, inv2s2;
    };
    std::vector<Cloud> cs;
    const double shortSide = std::min(img.width, img.height);
    for (int i = 0; i < clouds; ++i) {
        const double s = rng.uniform(0.1, 0.33) * shortSide;
        cs.push_back({rng.uniform(0, img.width), rng.uniform(0, img.height),
                      rng.uniform(0.3, 1.0) * cloudAmplitude, 1.0 / (2.0 * s * s)});
    }
    const size_t n = img.planeSize();
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            double v = base;
            for (const Cloud& c : cs) {
                const double dx = x - c.x, dy = y - c.y;
                v += c.a * std::exp(-(dx * dx + dy * dy) * c.inv2s2);
            }
            const size_t i = size_t(y) * size_t(img.width) + size_t(x);
            for (int ch = 0; ch < img.channels; ++ch) img.data[size_t(ch) * n + i] = float(v);
        }
    }
}

// Settings of a random star field.
struct StarFieldSpec {
    int width = 256;
    int height = 256;
    int kind = 0; // 1 = colour
    int count = 20;
    uint64_t seed = 1;
    double minAmplitude = 0.3;
    double maxAmplitude = 0.9;
    double minSigma = 1.0;
    double maxSigma = 2.0;
    int margin = 12;         // stars keep this far from the border
    double minSpacing = 0.0; // least centre distance between stars (0: any)
    double background = 0.0; // flat base level (before clouds)
    double cloudAmplitude = 0.0;
    int clouds = 0;
};

struct StarField {
    lve::Image image;
    std::vector<FieldStar> stars; // in planting order
};

// Plants `count` stars at seeded positions (re-drawing positions closer than
// minSpacing to an earlier star, up to a bounded number of tries) over the
// optional background. Star sums are clamped at 1.
inline StarField makeStarField(const StarFieldSpec& plan) {
    StarField f;
    f.image = lve::Image(plan.width, plan.height, plan.kind);
    if (plan.background != 0.0 || plan.clouds > 0)
        addSmoothBackground(f.image, plan.background, plan.cloudAmplitude, plan.clouds,
                            plan.seed ^ 0x5eedull);
    SeededRandom rng(plan.seed);
    const double x0 = plan.margin, x1 = std::max<double>(plan.margin, plan.width - 1 - plan.margin);
    const double y0 = plan.margin, y1 = std::max<double>(plan.margin, plan.height - 1 - plan.margin);
    // A coarse grid of already planted stars keeps the spacing test cheap for
    // tens of thousands of stars.
    const double cell = std::max(plan.minSpacing, 1.0);
    const int gw = int(plan.width / cell) + 1, gh = int(plan.height / cell) + 1;
    std::vector<std::vector<int>> grid(plan.minSpacing > 0 ? size_t(gw) * size_t(gh) : 0);
    for (int i = 0; i < plan.count; ++i) {
        FieldStar s;
        for (int attempt = 0; attempt < 64; ++attempt) {
            s.x = rng.uniform(x0, x1);
            s.y = rng.uniform(y0, y1);
            if (plan.minSpacing <= 0) break;
            bool clear = true;
            const int gx = int(s.x / cell), gy = int(s.y / cell);
            for (int yy = std::max(0, gy - 1); yy <= std::min(gh - 1, gy + 1) && clear; ++yy)
                for (int xx = std::max(0, gx - 1); xx <= std::min(gw - 1, gx + 1) && clear; ++xx)
                    for (int j : grid[size_t(yy) * size_t(gw) + size_t(xx)])
                        if (std::hypot(f.stars[size_t(j)].x - s.x, f.stars[size_t(j)].y - s.y) <
                            plan.minSpacing) {
                            clear = false;
                            break;
                        }
            if (clear) break;
        }
        s.amplitude = rng.uniform(plan.minAmplitude, plan.maxAmplitude);
        s.sigma = rng.uniform(plan.minSigma, plan.maxSigma);
        if (plan.minSpacing > 0)
            grid[size_t(int(s.y / cell)) * size_t(gw) + size_t(int(s.x / cell))].push_back(i);
        f.stars.push_back(s);
        addGaussianStar(f.image, s);
    }
    return f;
}

// The colour field the window tests open: `count` stars 0.8-2.5 px wide of amplitude minAmplitude-0.9
// over a base of 0.08 with clouds of `cloudAmplitude`.
inline lve::Image windowStarField(int width, int height, int count, uint64_t seed, double minAmplitude,
                                  double cloudAmplitude) {
    StarFieldSpec plan;
    plan.width = width;
    plan.height = height;
    plan.kind = 1;
    plan.count = count;
    plan.seed = seed;
    plan.minAmplitude = minAmplitude;
    plan.maxAmplitude = 0.9;
    plan.minSigma = 0.8;
    plan.maxSigma = 2.5;
    plan.background = 0.08;
    plan.cloudAmplitude = cloudAmplitude;
    return makeStarField(plan).image;
}

// Many stars, faint to bright, over a few clouds with a little uniform noise: dense enough that
// sprites and their glows straddle whatever a detection cuts the image into. `plan` gives the size,
// kind, count, seed, largest sigma and clouds; the rest is set here.
inline lve::Image cloudyStarField(StarFieldSpec plan, uint64_t noiseSeed) {
    plan.minAmplitude = 0.05;
    plan.maxAmplitude = 0.9;
    plan.minSigma = 0.7;
    plan.margin = 0;
    plan.background = 0.06;
    plan.cloudAmplitude = 0.2;
    StarField field = makeStarField(plan);
    SeededRandom noise(noiseSeed);
    for (float& v : field.image.data) v += float(noise.uniform(0.0, 0.02));
    return field.image;
}

// The detection settings that find the faint stars of a cloudy field.
inline lve::StarDetectParams faintStarParams() {
    lve::StarDetectParams params = panelDefaults();
    params.backgroundScale = 2.0f;
    params.threshold = 2.5f;
    params.minBrightness = 0.02f;
    return params;
}

} // namespace lvtest
