// What the classical detector lifts into the stars layer is star-like: a
// star sitting on a knot of nebula keeps a sprite of its own size, not the
// knot's, and knots and galaxy profiles are no stars; judged against the
// field's own stars at the star panel's default settings.
#include "lv_engine.h"
#include "lv_stars.h"
#include "star_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using lvtest::panelDefaults;

using lvtest::spriteFootprint;

// A 320 x 320 grey photograph: a sky with noise, 120 plain stars of peaks
// 0.15 .. 0.9 (the field's own stars) away from the middle, and `extra`
// light added in the middle.
lve::Image fieldWith(const std::vector<lvtest::FieldStar>& extra, std::vector<lvtest::FieldStar>& plain) {
    lve::Image img;
    img.width = 320;
    img.height = 320;
    img.channels = 1;
    img.data.assign(size_t(320) * 320, 0.05f);
    lvtest::SeededRandom rng(88);
    plain.clear();
    while (plain.size() < 120) {
        const double x = rng.uniform(8, 312), y = rng.uniform(8, 312);
        if (std::hypot(x - 160, y - 160) < 50) continue;
        bool apart = true;
        for (const lvtest::FieldStar& s : plain) apart = apart && std::hypot(s.x - x, s.y - y) > 12;
        if (apart) plain.push_back({x, y, rng.uniform(0.15, 0.9), 1.0});
    }
    for (const lvtest::FieldStar& s : plain) lvtest::addGaussianStar(img, s);
    for (const lvtest::FieldStar& s : extra) lvtest::addGaussianStar(img, s);
    for (float& v : img.data) v = std::clamp(float(v + rng.uniform(-0.006, 0.006)), 0.0f, 1.0f);
    return img;
}

double medianFootprint(const std::vector<lve::Star>& stars, const std::vector<lvtest::FieldStar>& plain) {
    std::vector<int> spans;
    for (const lvtest::FieldStar& p : plain)
        for (const lve::Star& s : stars)
            if (!s.excluded && std::hypot(s.x - p.x, s.y - p.y) <= 1.5) spans.push_back(spriteFootprint(s));
    if (spans.empty()) return 0.0;
    std::sort(spans.begin(), spans.end());
    return spans[spans.size() / 2];
}

const lve::Star* starNear(const std::vector<lve::Star>& stars, double x, double y, double within) {
    for (const lve::Star& s : stars)
        if (!s.excluded && std::hypot(s.x - x, s.y - y) <= within) return &s;
    return nullptr;
}

// A plain star sitting on a compact knot of nebula brighter than the growth
// level all round: the sprite holds the star, the knot stays starless.
TEST(StarLike, AStarOnAKnotOfNebulaKeepsASpriteOfItsOwnSize) {
    std::vector<lvtest::FieldStar> plain;
    const lve::Image img = fieldWith({{160.3, 160.6, 0.35, 7.0}, {160.3, 160.6, 0.5, 1.0}}, plain);
    std::vector<lve::Star> stars;
    lve::Image starless;
    lve::detectStars(img, stars, starless, panelDefaults());
    const double typical = medianFootprint(stars, plain);
    ASSERT_GT(typical, 0.0);
    const lve::Star* star = starNear(stars, 160.3, 160.6, 1.5);
    ASSERT_NE(star, nullptr) << "the star on the knot is found";
    EXPECT_LE(spriteFootprint(*star), 2.0 * typical) << "typical footprint " << typical;
    // The knot's light beyond the star stays in the starless image.
    EXPECT_GT(starless.data[size_t(160) * 320 + 172], 0.05f + 0.35f * 0.2f);
}

// A galaxy's light: peak x exp(-r / scale) over the elliptical radius r (axis
// ratio q, major axis at `angle` radians), an exponential disc, its centre
// softened over a pixel as seeing does.
struct Galaxy {
    const char* what;
    double peak, scale, q, angle;
};

void addGalaxy(lve::Image& img, double cx, double cy, const Galaxy& g) {
    const double c = std::cos(g.angle), s = std::sin(g.angle);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const double dx = x - cx, dy = y - cy;
            const double u = dx * c + dy * s, v = (-dx * s + dy * c) / g.q;
            const double r = std::sqrt(u * u + v * v + 1.0);
            float& p = img.data[size_t(y) * size_t(img.width) + size_t(x)];
            p = std::min(1.0f, float(p + g.peak * std::exp(-r / g.scale)));
        }
}

// A galaxy among the field's plain stars is no star: its core is as pointed as
// a star's, but its light keeps falling far beyond a star's wings. The stars
// are found, and the galaxy stays whole in the starless image.
TEST(StarLike, AGalaxyStaysInTheStarlessImage) {
    const Galaxy galaxies[] = {
        {"elliptical disc", 0.6, 8.0, 0.7, 0.5},
        {"small, bright, rounder disc", 0.8, 5.0, 0.9, -0.3},
    };
    for (const Galaxy& g : galaxies) {
        SCOPED_TRACE(g.what);
        std::vector<lvtest::FieldStar> plain;
        lve::Image img = fieldWith({}, plain);
        const double cx = 160.4, cy = 159.7;
        addGalaxy(img, cx, cy, g);
        std::vector<lve::Star> stars;
        lve::Image starless;
        lve::detectStars(img, stars, starless, panelDefaults());
        size_t found = 0;
        for (const lvtest::FieldStar& p : plain) found += starNear(stars, p.x, p.y, 1.5) ? 1 : 0;
        EXPECT_GE(found, plain.size() * 95 / 100) << "the field's stars are found";
        for (const lve::Star& s : stars)
            EXPECT_FALSE(!s.excluded && std::hypot(s.x - cx, s.y - cy) <= 12.0)
                << "a star at (" << s.x << ", " << s.y << ") on the galaxy";
        // Its light stays: at the core and out in its wings.
        for (const int d : {0, 3, 8}) {
            const size_t i = size_t(160) * 320 + size_t(160 + d);
            EXPECT_GE(starless.data[i], 0.95f * img.data[i]) << d << " px from the core";
        }
    }
}

} // namespace
