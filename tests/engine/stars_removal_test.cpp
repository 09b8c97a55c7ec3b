// What classical detection leaves where it took a star out, and what it
// draws in its place: the starless image keeps no edge at a removed star's
// box, and a sprite keeps the colour of the star it was cut from, clipped
// core or not. Both at the star panel's default settings.
#include "halo_field.h"
#include "lv_engine.h"
#include "lv_stars.h"
#include "star_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

using lvtest::panelDefaults;

// The box of a sprite's opaque pixels (alpha at least one half): the region
// the star was cut from.
struct Box {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
};

Box opaqueBox(const lve::Star& s) {
    Box b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int row = 0; row < s.spriteH; ++row)
        for (int col = 0; col < s.spriteW; ++col)
            if (s.spriteAlpha.empty() ||
                s.spriteAlpha[size_t(row) * size_t(s.spriteW) + size_t(col)] >= 0.5f) {
                b.x0 = std::min(b.x0, s.spriteX0 + col);
                b.x1 = std::max(b.x1, s.spriteX0 + col);
                b.y0 = std::min(b.y0, s.spriteY0 + row);
                b.y1 = std::max(b.y1, s.spriteY0 + row);
            }
    return b;
}

double hueDegrees(double r, double g, double b) {
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
    if (!(d > 0.0)) return 0.0;
    double h = mx == r ? std::fmod((g - b) / d, 6.0) : mx == g ? (b - r) / d + 2.0 : (r - g) / d + 4.0;
    h *= 60.0;
    return h < 0.0 ? h + 360.0 : h;
}

TEST(StarRemoval, TheStarlessImageKeepsNoEdgeAtARemovedStarsBox) {
    // Bright stars with halos and spikes, and fainter plain ones, on a noisy sky.
    std::vector<lvtest::HaloStar> bright;
    const double core[] = {0.9, 0.6, 0.4, 0.25};
    for (int i = 0; i < 4; ++i) {
        lvtest::HaloStar s;
        s.x = 40.3 + 100 * (i % 2);
        s.y = 40.6 + 100 * (i / 2);
        s.core = core[i];
        bright.push_back(s);
    }
    lvtest::HaloField f = lvtest::makeHaloField(180, 180, bright, 0.05, 0.005, 11);
    for (int i = 0; i < 12; ++i)
        lvtest::addGaussianStar(
            f.image,
            {90.0 + 60.0 * std::cos(i * 0.52), 90.0 + 60.0 * std::sin(i * 0.52), 0.2 + 0.05 * (i % 4), 1.2},
            false);
    std::vector<lve::Star> stars;
    lve::Image starless;
    lve::detectStars(f.image, stars, starless, panelDefaults());
    const int w = starless.width, h = starless.height;
    auto at = [&](int x, int y) { return double(starless.data[size_t(y) * size_t(w) + size_t(x)]); };
    int checked = 0;
    for (const lve::Star& s : stars) {
        if (s.excluded || s.spriteColour.empty()) continue;
        const Box b = opaqueBox(s);
        if (b.x0 < 10 || b.y0 < 10 || b.x1 + 10 >= w || b.y1 + 10 >= h) continue;
        SCOPED_TRACE(testing::Message() << "star at " << s.x << ", " << s.y);
        // Mean step from the box's border pixels to the pixels just outside it.
        double inside = 0.0, outside = 0.0;
        int count = 0;
        for (int x = b.x0; x <= b.x1; ++x) {
            inside += at(x, b.y0) + at(x, b.y1);
            outside += at(x, b.y0 - 1) + at(x, b.y1 + 1);
            count += 2;
        }
        for (int y = b.y0; y <= b.y1; ++y) {
            inside += at(b.x0, y) + at(b.x1, y);
            outside += at(b.x0 - 1, y) + at(b.x1 + 1, y);
            count += 2;
        }
        const double step = std::abs(inside - outside) / count;
        // Robust sigma of a ring of background around the sprite's whole box.
        const int x0 = s.spriteX0, y0 = s.spriteY0, x1 = s.spriteX0 + s.spriteW - 1,
                  y1 = s.spriteY0 + s.spriteH - 1;
        std::vector<double> ring;
        for (int y = std::max(y0 - 8, 0); y <= std::min(y1 + 8, h - 1); ++y)
            for (int x = std::max(x0 - 8, 0); x <= std::min(x1 + 8, w - 1); ++x)
                if (x < x0 - 3 || x > x1 + 3 || y < y0 - 3 || y > y1 + 3) ring.push_back(at(x, y));
        std::sort(ring.begin(), ring.end());
        const double median = ring[ring.size() / 2];
        for (double& v : ring) v = std::abs(v - median);
        std::sort(ring.begin(), ring.end());
        const double sigma = 1.4826 * ring[ring.size() / 2];
        EXPECT_LE(step, sigma);
        ++checked;
    }
    EXPECT_GE(checked, 12);
}

TEST(StarRemoval, ASpriteKeepsItsStarsColour) {
    // Blue-white and orange stars whose cores clip at 1, on a grey sky and on
    // a red nebula brightening across the frame. The star's own colour is the
    // light it adds to the sky: the sprite's unclipped part must keep its hue.
    struct Case {
        const char* name;
        double r, g, b;    // the star's colour
        double sr, sg, sb; // the sky's
        double slope;      // the sky's rise across the frame, times its level
    };
    const Case kCases[] = {
        {"blue-white on grey", 0.62, 0.8, 1.0, 0.08, 0.08, 0.08, 0.0},
        {"orange on grey", 1.0, 0.7, 0.4, 0.08, 0.08, 0.08, 0.0},
        {"blue-white on red nebula", 0.62, 0.8, 1.0, 0.45, 0.16, 0.12, 0.5},
        {"orange on red nebula", 1.0, 0.7, 0.4, 0.45, 0.16, 0.12, 0.5},
        {"yellow-white on blue nebula", 1.0, 0.85, 0.6, 0.1, 0.22, 0.45, 0.5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Image img(96, 96, 1);
        lvtest::SeededRandom noise(5);
        const double colour[3] = {c.r, c.g, c.b}, sky[3] = {c.sr, c.sg, c.sb};
        const size_t n = img.planeSize();
        std::vector<double> skyAt(n * 3);
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 96; ++x) {
                const double d2 = (x - 48.2) * (x - 48.2) + (y - 47.7) * (y - 47.7);
                const double light =
                    3.0 * std::exp(-d2 / (2.0 * 2.2 * 2.2)) + 0.25 * std::exp(-d2 / (2.0 * 6.0 * 6.0));
                const double rise = 1.0 + c.slope * (double(x) / 95.0 - 0.5);
                for (int ch = 0; ch < 3; ++ch) {
                    const size_t k = size_t(ch) * n + size_t(y) * 96 + size_t(x);
                    skyAt[k] = sky[ch] * rise + noise.uniform(0.0, 0.004);
                    img.data[k] = float(std::min(1.0, skyAt[k] + light * colour[ch]));
                }
            }
        std::vector<lve::Star> stars;
        lve::Image starless;
        lve::detectStars(img, stars, starless, panelDefaults());
        const lve::Star* star = nullptr;
        for (const lve::Star& s : stars)
            if (std::hypot(s.x - 48.2, s.y - 47.7) < 2.0) star = &s;
        ASSERT_NE(star, nullptr);
        // The unclipped part of the sprite against the star's light in the same pixels.
        double sprite[3] = {0, 0, 0}, own[3] = {0, 0, 0};
        int used = 0;
        for (int row = 0; row < star->spriteH; ++row)
            for (int col = 0; col < star->spriteW; ++col) {
                const size_t k = size_t(row) * size_t(star->spriteW) + size_t(col);
                const size_t p = size_t(star->spriteY0 + row) * 96 + size_t(star->spriteX0 + col);
                double top = 0.0;
                for (int ch = 0; ch < 3; ++ch) top = std::max(top, double(img.data[size_t(ch) * n + p]));
                const float alpha = star->spriteAlpha.empty() ? 1.0f : star->spriteAlpha[k];
                if (top >= 0.99 || alpha < 0.5f) continue;
                for (int ch = 0; ch < 3; ++ch) {
                    sprite[ch] += double(star->spriteColour[k * 3 + size_t(ch)]) * alpha;
                    own[ch] += double(img.data[size_t(ch) * n + p]) - skyAt[size_t(ch) * n + p];
                }
                ++used;
            }
        ASSERT_GT(used, 10);
        const double hs = hueDegrees(sprite[0], sprite[1], sprite[2]);
        const double ho = hueDegrees(own[0], own[1], own[2]);
        const double diff = std::min(std::abs(hs - ho), 360.0 - std::abs(hs - ho));
        EXPECT_LE(diff, 5.0) << "sprite hue " << hs << ", the star's own light " << ho;
    }
}

TEST(StarRemoval, TwoClippedStarsWeldedAtTheirCoresAreTwoStars) {
    // A field of plain stars (so that the field's stars are known) and two
    // bright stars whose clipped cores touch, alone on the sky or on a
    // brighter patch of nebula: each is a star of its own, found at its centre.
    for (const double nebula : {0.0, 0.3}) {
        SCOPED_TRACE(testing::Message() << "nebula " << nebula);
        const int w = 128, h = 96;
        lve::Image img(w, h, 0);
        lvtest::SeededRandom noise(11);
        const double pair[2][2] = {{58.3, 48.2}, {65.9, 48.6}};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double v = 0.1 + noise.uniform(0.0, 0.004);
                v += nebula *
                     std::exp(-((x - 62.0) * (x - 62.0) + (y - 48.0) * (y - 48.0)) / (2.0 * 14.0 * 14.0));
                for (const auto& c : pair) {
                    const double d2 = (x - c[0]) * (x - c[0]) + (y - c[1]) * (y - c[1]);
                    v += 4.0 * std::exp(-d2 / (2.0 * 2.0 * 2.0)) + 0.3 * std::exp(-d2 / (2.0 * 5.0 * 5.0));
                }
                for (int i = 0; i < 16; ++i) {
                    const double sx = 8.3 + 16.0 * (i % 8), sy = i < 8 ? 10.6 : 86.4;
                    v += 0.3 * std::exp(-((x - sx) * (x - sx) + (y - sy) * (y - sy)) / (2.0 * 1.2 * 1.2));
                }
                img.data[size_t(y) * size_t(w) + size_t(x)] = float(std::min(v, 1.0));
            }
        std::vector<lve::Star> stars;
        lve::Image starless;
        lve::detectStars(img, stars, starless, panelDefaults());
        for (const auto& c : pair) {
            int near = 0;
            for (const lve::Star& s : stars)
                if (!s.excluded && std::hypot(s.x - c[0], s.y - c[1]) <= 1.5) ++near;
            EXPECT_EQ(near, 1) << "star at " << c[0] << ", " << c[1];
        }
    }
}

TEST(StarRemoval, AStrandOfNebulaWeldedToAStarStaysInTheStarlessImage) {
    // A bright star with a strand of nebula running off one side of it (above
    // the growth level, so the two grow into one region), in a field of plain
    // stars: the star keeps its own light, alike on every side, and the strand
    // stays in the starless image instead of being cut out with the star.
    const int w = 128, h = 96;
    const double sx0 = 50.2, sy0 = 48.4;
    for (const double strand : {0.12, 0.25}) {
        SCOPED_TRACE(testing::Message() << "strand " << strand);
        lve::Image img(w, h, 0);
        lvtest::SeededRandom noise(5);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double v = 0.1 + noise.uniform(0.0, 0.004);
                const double d2 = (x - sx0) * (x - sx0) + (y - sy0) * (y - sy0);
                v += 0.8 * std::exp(-d2 / (2.0 * 1.5 * 1.5)) + 0.1 * std::exp(-d2 / (2.0 * 3.0 * 3.0));
                if (x >= sx0 && x <= 100.0)
                    v += strand * std::exp(-(y - sy0) * (y - sy0) / (2.0 * 1.8 * 1.8));
                for (int i = 0; i < 16; ++i) {
                    const double px = 8.3 + 16.0 * (i % 8), py = i < 8 ? 10.6 : 86.4;
                    v += 0.3 * std::exp(-((x - px) * (x - px) + (y - py) * (y - py)) / (2.0 * 1.2 * 1.2));
                }
                img.data[size_t(y) * size_t(w) + size_t(x)] = float(std::min(v, 1.0));
            }
        std::vector<lve::Star> stars;
        lve::Image starless;
        lve::detectStars(img, stars, starless, panelDefaults());
        const lve::Star* star = nullptr;
        for (const lve::Star& s : stars)
            if (!s.excluded && std::hypot(s.x - sx0, s.y - sy0) <= 1.0) star = &s;
        ASSERT_NE(star, nullptr);
        const Box b = opaqueBox(*star);
        const double left = sx0 - b.x0, right = b.x1 - sx0;
        EXPECT_LE(right, 1.5 * left + 3.0) << "box " << b.x0 << ".." << b.x1;
        // Well along the strand the starless image still holds it.
        for (const int x : {75, 85, 95}) {
            const size_t i = size_t(48) * size_t(w) + size_t(x);
            EXPECT_NEAR(starless.data[i], img.data[i], 0.25 * strand) << "x " << x;
        }
    }
}

} // namespace

namespace {

// A plain star of the given peak and Gaussian sigma added at (x, y).
double starAt(double x, double y, double sx, double sy, double peak, double sigma) {
    return peak * std::exp(-((x - sx) * (x - sx) + (y - sy) * (y - sy)) / (2.0 * sigma * sigma));
}

} // namespace

TEST(StarDetectionFloor, FaintStarsOfAPhotographStretchedForItsNebulaAreFound) {
    // A photograph whose bright nebula takes its range (near the top at the
    // right edge) and whose stars, on a dark, quiet sky, peak at 0.2 and below:
    // the stars stand far clear of the sky, but most of them under the
    // panel's 0.1. The floor counts in the photograph's own range of star
    // peaks, so every star is found, and the nebula gives none.
    const int w = 192, h = 128;
    std::vector<std::array<double, 3>> planted; // x, y, peak
    for (int i = 0; i < 24; ++i) {
        const double peak = i < 10 ? 0.2 - 0.01 * i : 0.09 - 0.0035 * (i - 10);
        planted.push_back({10.3 + 17.0 * (i % 6), 12.6 + 31.0 * (i / 6), peak});
    }
    lve::Image img(w, h, 0);
    lvtest::SeededRandom noise(11);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = 0.03 + noise.uniform(0.0, 0.004);
            const double dx = x - (w + 10.0), dy = y - 0.5 * h;
            v += 0.9 * std::exp(-(dx * dx + dy * dy) / (2.0 * 30.0 * 30.0));
            for (const auto& s : planted) v += starAt(x, y, s[0], s[1], s[2], 1.2);
            img.data[size_t(y) * size_t(w) + size_t(x)] = float(std::min(v, 1.0));
        }
    std::vector<lve::Star> stars;
    lve::Image starless;
    lve::detectStars(img, stars, starless, panelDefaults());
    for (const auto& s : planted) {
        int near = 0;
        for (const lve::Star& st : stars) near += std::hypot(st.x - s[0], st.y - s[1]) <= 1.0 ? 1 : 0;
        EXPECT_EQ(near, 1) << "star of peak " << s[2] << " at " << s[0] << ", " << s[1];
    }
    EXPECT_EQ(stars.size(), planted.size());
}
