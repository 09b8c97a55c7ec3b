// Clipped stars in bright coloured nebulosity at the star panel's default
// settings: a clipped core is found even where the light around it is high,
// the stars layer carries the star's own colour (white where its core is
// white, never the difference of the core and the nebula's hue), and the
// starless image holds the nebula under it, not a light block.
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

double gaussian(double x, double y, double cx, double cy, double sigma) {
    return std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2.0 * sigma * sigma));
}

constexpr double kSx = 80.3, kSy = 60.6;

// A 160 x 120 RGB photograph clipped at 1: a dark sky with grain, 20 plain
// white stars along the top and bottom (the field's stars), a broad nebula of
// colour `nebula` (its peak per channel) in the middle and a star of peak
// `star` per channel (far above the clip: its core clips white) at
// (kSx, kSy), with a halo of colour `halo`.
lve::Image photograph(std::array<double, 3> nebula, std::array<double, 3> star, std::array<double, 3> halo,
                      double starSigma = 1.8, double haloSigma = 4.5, bool textured = false) {
    const int w = 160, h = 120;
    lve::Image img(w, h, 1); // colour: three planes
    lvtest::SeededRandom grain(31);
    struct Knot {
        double x, y, a, s;
    };
    std::vector<Knot> knots;
    for (int i = 0; textured && i < 400; ++i)
        knots.push_back({grain.uniform(30, 130), grain.uniform(15, 105), grain.uniform(0.02, 0.05),
                         grain.uniform(1.5, 3.5)});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double g = grain.uniform(-0.004, 0.004);
            for (const Knot& k : knots) g += k.a * gaussian(x, y, k.x, k.y, k.s);
            double plain = 0.0;
            for (int i = 0; i < 20; ++i) {
                const double px = 8.3 + 15.5 * (i % 10), py = i < 10 ? 8.6 : 110.4;
                plain += (0.25 + 0.04 * (i % 5)) * gaussian(x, y, px, py, 1.2);
            }
            for (int c = 0; c < 3; ++c) {
                const double v = 0.06 + g + plain + nebula[size_t(c)] * gaussian(x, y, 78.0, 62.0, 30.0) +
                                 star[size_t(c)] * gaussian(x, y, kSx, kSy, starSigma) +
                                 halo[size_t(c)] * gaussian(x, y, kSx, kSy, haloSigma);
                img.plane(c)[size_t(y) * size_t(w) + size_t(x)] = float(std::clamp(v, 0.0, 1.0));
            }
        }
    return img;
}

const lve::Star* starNear(const std::vector<lve::Star>& stars, double x, double y) {
    for (const lve::Star& s : stars)
        if (!s.excluded && std::hypot(s.x - x, s.y - y) <= 1.5) return &s;
    return nullptr;
}

// The median of each plane of the source on a ring of radius 12 .. 14 around the star.
std::array<double, 3> ringAround(const lve::Image& img) {
    std::array<double, 3> out{};
    for (int c = 0; c < 3; ++c) {
        std::vector<float> ring;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const double d = std::hypot(x - kSx, y - kSy);
                if (d >= 12.0 && d <= 14.0)
                    ring.push_back(img.plane(c)[size_t(y) * size_t(img.width) + size_t(x)]);
            }
        std::nth_element(ring.begin(), ring.begin() + std::ptrdiff_t(ring.size() / 2), ring.end());
        out[size_t(c)] = ring[ring.size() / 2];
    }
    return out;
}

TEST(ClippedColour, AClippedStarWithARedHaloInBrightNebulosityIsFound) {
    struct Case {
        double nebula, starSigma, halo, haloSigma;
        bool textured = false; // knots and strands all over the nebula
    };
    for (const Case& k :
         {Case{0.55, 1.8, 0.6, 4.5}, Case{0.85, 1.8, 0.6, 4.5}, Case{0.7, 2.5, 0.5, 7.0},
          Case{0.85, 2.5, 0.5, 7.0}, Case{0.85, 3.0, 0.4, 9.0}, Case{0.9, 1.5, 0.3, 6.0},
          Case{0.7, 3.0, 0.4, 9.0, true}, Case{0.75, 2.5, 0.5, 7.0, true}, Case{0.65, 2.0, 0.5, 6.0, true},
          Case{0.78, 3.0, 0.3, 7.0, true}, Case{0.8, 2.5, 0.4, 6.0, true}}) {
        SCOPED_TRACE(testing::Message() << "nebula " << k.nebula << " star sigma " << k.starSigma << " halo "
                                        << k.halo << " sigma " << k.haloSigma);
        const lve::Image img = photograph({k.nebula, k.nebula - 0.05, k.nebula - 0.05}, {3.0, 3.0, 3.0},
                                          {k.halo, 0.1, 0.1}, k.starSigma, k.haloSigma, k.textured);
        // The nebula itself stays below the clip (clipped nebula is no star's).
        float nebulaTop = 0.0f;
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < img.height; ++y)
                for (int x = 0; x < img.width; ++x)
                    if (std::hypot(x - kSx, y - kSy) > 15.0)
                        nebulaTop =
                            std::max(nebulaTop, img.plane(c)[size_t(y) * size_t(img.width) + size_t(x)]);
        ASSERT_LT(nebulaTop, 0.97f);
        std::vector<lve::Star> stars;
        lve::Image starless;
        lve::detectStars(img, stars, starless, panelDefaults());
        if (!starNear(stars, kSx, kSy)) {
            ADD_FAILURE() << "no star found";
            continue;
        }
        // One star: its clipped core is not cut into pieces.
        int pieces = 0;
        for (const lve::Star& s : stars) pieces += !s.excluded && std::hypot(s.x - kSx, s.y - kSy) <= 5.0;
        EXPECT_EQ(pieces, 1);
        // Its core leaves the starless image: what stays is near the nebula around it.
        const std::array<double, 3> around = ringAround(img);
        const size_t core = size_t(60) * size_t(img.width) + 80;
        for (int c = 0; c < 3; ++c)
            EXPECT_LT(starless.plane(c)[core], around[size_t(c)] + 0.25) << "channel " << c;
    }
}

TEST(ClippedColour, AClippedBlueWhiteStarOnBlueNebulosityStaysWhite) {
    const lve::Image img = photograph({0.25, 0.45, 0.8}, {2.5, 2.8, 3.0}, {0.0, 0.0, 0.0});
    std::vector<lve::Star> stars;
    lve::Image starless;
    lve::detectStars(img, stars, starless, panelDefaults());
    const lve::Star* star = starNear(stars, kSx, kSy);
    ASSERT_NE(star, nullptr);
    // The sprite at the star's centre: white as its clipped core, not the
    // white less a blue background (olive yellow).
    const int col = 80 - star->spriteX0, row = 60 - star->spriteY0;
    ASSERT_TRUE(col >= 0 && row >= 0 && col < star->spriteW && row < star->spriteH);
    const float* rgb = star->spriteColour.data() + (size_t(row) * size_t(star->spriteW) + size_t(col)) * 3;
    const float hi = std::max({rgb[0], rgb[1], rgb[2]}), lo = std::min({rgb[0], rgb[1], rgb[2]});
    EXPECT_GT(hi, 0.05f);
    EXPECT_GE(lo, 0.8f * hi) << "sprite colour " << rgb[0] << ", " << rgb[1] << ", " << rgb[2];
    // No light block left in the starless image where the core was.
    const std::array<double, 3> around = ringAround(img);
    for (int y = 56; y <= 65; ++y)
        for (int x = 76; x <= 85; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_LT(starless.plane(c)[size_t(y) * size_t(img.width) + size_t(x)],
                          around[size_t(c)] + 0.15)
                    << "channel " << c << " at " << x << ", " << y;
}

} // namespace
