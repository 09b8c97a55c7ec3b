// Synthetic stars from catalog rows and the built-in bright-star table.
#include "lv_brightstars.h"
#include "lv_synthstars.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kW = 1000;
constexpr int kH = 800;

// 2"/px around (150, 30): no bright-table star within 4 degrees.
lve::Wcs quietField() {
    // Stars are kept up to 200 pixels outside the image, which puts the farthest corner about 0.5
    // degrees from the centre, so the bright table adds nothing here and a test counts just its
    // own rows.
    lve::Wcs wcs;
    EXPECT_TRUE(lve::makeSyntheticWcs(150.0, 30.0, 2.0, 0.0, kW, kH, wcs));
    return wcs;
}

// Works back from a pixel to the sky position that lands on it, so a test can state where a star
// should appear. The margin cases pass pixels outside the image.
lve::GaiaRow rowAt(const lve::Wcs& wcs, double x, double y, float mag, double distance = 100.0) {
    lve::GaiaRow r;
    EXPECT_TRUE(wcs.imageToCelestial(x, y, r.ra, r.dec));
    r.mag = mag;
    r.distance = distance;
    return r;
}

// Starts from an empty list, so the size of the result is the number of stars added. The default
// field has the same arguments each time, so rows placed through a test's own quietField() land on
// the same pixels.
std::vector<lve::Star> build(const std::vector<lve::GaiaRow>& rows, const lve::SyntheticParams& p,
                             const lve::Wcs& wcs = quietField(), int channels = 3) {
    std::vector<lve::Star> out;
    lve::buildSyntheticStars(rows, wcs, kW, kH, channels, p, out);
    return out;
}

} // namespace

TEST(BrightStarTable, HoldsTheBrightHipparcosStars) {
    const auto& t = lve::s_lvBrightStars;
    EXPECT_EQ(std::size(t), 1620u);
    EXPECT_DOUBLE_EQ(t[0].ra, 0.39937928);
    EXPECT_DOUBLE_EQ(t[0].dec, -77.06529438);
    EXPECT_FLOAT_EQ(t[0].pmRa, -56.52f);
    EXPECT_FLOAT_EQ(t[0].pmDec, -176.95f);
    EXPECT_FLOAT_EQ(t[0].parallax, 14.77f);
    EXPECT_FLOAT_EQ(t[0].vmag, 4.78f);
    EXPECT_FLOAT_EQ(t[0].bv, 1.254f);
    EXPECT_DOUBLE_EQ(t[1619].ra, 359.97879195);
    EXPECT_DOUBLE_EQ(t[1619].dec, -65.57707774);
    const auto brightest = std::min_element(std::begin(t), std::end(t),
                                            [](const auto& a, const auto& b) { return a.vmag < b.vmag; });
    EXPECT_FLOAT_EQ(brightest->vmag, -1.44f);
    EXPECT_NEAR(brightest->ra, 101.288541, 1e-6);
    EXPECT_FLOAT_EQ(brightest->parallax, 379.21f);
    for (size_t i = 0; i < std::size(t); ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            // Rows run by rising right ascension, equal values allowed. ASSERT ends the test at
            // the first bad row instead of reporting up to 1620 of them.
            ASSERT_LE(t[i - 1].ra, t[i].ra);
        }
        ASSERT_LE(t[i].vmag, 5.0f);
        // Distance is taken as 1000 / parallax, so a parallax must stay clear of zero: 0.1 gives
        // 10000 pc and 742.12 about 1.35 pc.
        ASSERT_GE(t[i].parallax, 0.1f);
        ASSERT_LE(t[i].parallax, 742.12f);
        ASSERT_LT(t[i].bv, 90.0f);
    }
}

TEST(SyntheticStars, NothingWithoutASolutionOrAnImage) {
    const lve::Wcs wcs = quietField();
    const std::vector<lve::GaiaRow> rows = {rowAt(wcs, 500, 400, 10.0f)};
    // Two entries already present tell a call that adds nothing from one that clears the list.
    std::vector<lve::Star> out(2);
    lve::buildSyntheticStars(rows, lve::Wcs{}, kW, kH, 3, {}, out);
    EXPECT_EQ(out.size(), 2u);
    lve::buildSyntheticStars(rows, wcs, 0, kH, 3, {}, out);
    EXPECT_EQ(out.size(), 2u);
    lve::buildSyntheticStars({}, wcs, kW, kH, 3, {}, out); // no row, no bright star in the field
    EXPECT_EQ(out.size(), 2u);
    lve::buildSyntheticStars(rows, wcs, kW, kH, 3, {}, out); // existing entries stay
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NEAR(out[2].x, 500.0, 1e-6);
}

TEST(SyntheticStars, MagnitudeAndPositionCutOffs) {
    const lve::Wcs wcs = quietField();
    lve::SyntheticParams deep;
    // Far beyond the magnitudes tried here, so with it only the flux floor or the margin can drop
    // a star.
    deep.limitMag = 30.0f;
    lve::SyntheticParams limit12;
    limit12.limitMag = 12.0f;
    lve::SyntheticParams boosted = deep;
    boosted.faintBoost = 1.0f;
    struct Case {
        const char* name;
        // The kept margin cases stay 1e-6 pixel inside the edge, so that rounding on the way to
        // the sky and back does not decide them.
        double x, y;
        // Flux is 10^(-0.4 * (mag - 11)), 1 at magnitude 11: 16.99 gives 0.00402 and 17 gives
        // 0.00398, on either side of the 0.004 floor. Without the boost 22.5 would give about
        // 0.000025.
        float mag;
        const lve::SyntheticParams* params;
        bool kept;
    } const cases[] = {
        {"magnitude at the limit", 500, 400, 12.0f, &limit12, true},
        {"magnitude just fainter", 500, 400, 12.001f, &limit12, false},
        {"flux just above 0.004 (16.99)", 500, 400, 16.99f, &deep, true},
        {"flux 0.00398 (17) is too faint", 500, 400, 17.0f, &deep, false},
        {"faint boost 1 keeps magnitude 22.5", 500, 400, 22.5f, &boosted, true},
        {"left margin", -200.0 + 1e-6, 400, 10.0f, &deep, true},
        {"past the left margin", -200.5, 400, 10.0f, &deep, false},
        {"right margin", kW + 200.0 - 1e-6, 400, 10.0f, &deep, true},
        {"past the right margin", kW + 200.5, 400, 10.0f, &deep, false},
        {"top margin", 500, -200.0 + 1e-6, 10.0f, &deep, true},
        {"past the bottom margin", 500, kH + 200.5, 10.0f, &deep, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build({rowAt(wcs, c.x, c.y, c.mag)}, *c.params).size(), c.kept ? 1u : 0u);
    }
}

TEST(SyntheticStars, DepthIntervalFromPlaneRangeAndExaggeration) {
    struct Case {
        const char* name;
        float plane, range, exaggeration;
        double lo, hi;
    } const cases[] = {
        {"0.6 .. 1.2 shifted down", 0.9f, 0.6f, 1.0f, 0.4, 1.0},
        {"centred", 0.5f, 0.4f, 1.0f, 0.3, 0.7},
        {"below 0 shifted up", 0.1f, 0.4f, 1.0f, 0.0, 0.4},
        {"exaggerated past the whole range", 0.5f, 0.5f, 3.0f, 0.0, 1.0},
        {"exaggeration below 1 narrows", 0.5f, 0.4f, 0.5f, 0.4, 0.6},
    };
    const lve::Wcs wcs = quietField();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lve::SyntheticParams p;
        p.plane = c.plane;
        p.depthRange = c.range;
        p.exaggeration = c.exaggeration;
        // Measures depth against nearPc and farPc rather than the stars present: with 20000 pc
        // also in the list, a star at 5000 pc still reaches the far end.
        p.depthScale = 1;
        p.nearPc = 3.0f;
        p.farPc = 5000.0f;
        const auto out = build({rowAt(wcs, 100, 100, 10.0f, 3.0), rowAt(wcs, 200, 100, 10.0f, 5000.0),
                                rowAt(wcs, 300, 100, 10.0f, 20000.0), rowAt(wcs, 400, 100, 10.0f, 60000.0)},
                               p);
        ASSERT_EQ(out.size(), 4u);
        EXPECT_NEAR(out[0].depth, c.hi, 1e-6); // at the near end
        EXPECT_NEAR(out[1].depth, c.lo, 1e-6); // at the far end
        EXPECT_NEAR(out[2].depth, c.lo, 1e-6); // beyond it
        EXPECT_NEAR(out[3].depth, c.lo, 1e-6); // too far to be a distance
        // A distance of 60000 pc is reported as 0, while the star itself is kept at the far depth.
        EXPECT_EQ(out[3].distancePc, 0.0f);
        EXPECT_FLOAT_EQ(out[0].distancePc, 3.0f);
    }
}

TEST(SyntheticStars, RelativeScaleSpreadsTheStarsPresent) {
    const lve::Wcs wcs = quietField();
    lve::SyntheticParams p; // plane 0.9, range 0.6: [0.4, 1.0]
    const auto out = build({rowAt(wcs, 100, 100, 10.0f, 10.0), rowAt(wcs, 200, 100, 10.0f, 100.0),
                            rowAt(wcs, 300, 100, 10.0f, 1000.0)},
                           p);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NEAR(out[0].depth, 1.0, 1e-6);
    // Depth falls with the logarithm of distance: 100 pc is halfway between 10 and 1000, so
    // halfway down from 1.0 to 0.4. A linear scale would put it near 0.95.
    EXPECT_NEAR(out[1].depth, 0.7, 1e-6);
    EXPECT_NEAR(out[2].depth, 0.4, 1e-6);
    // All at one distance: the scale gets a width of 0.01 and they sit on top.
    const auto same = build({rowAt(wcs, 100, 100, 10.0f, 50.0), rowAt(wcs, 200, 100, 10.0f, 50.0)}, p);
    ASSERT_EQ(same.size(), 2u);
    EXPECT_NEAR(same[0].depth, 1.0, 1e-6);
}

TEST(SyntheticStars, SpriteIsAGaussianOfTheRightSizeAndColour) {
    const lve::Wcs wcs = quietField();
    // The fractions put the star off its pixel's centre, so a profile centred on the pixel would
    // give 1 instead of about 0.94 in the middle.
    lve::GaiaRow r = rowAt(wcs, 500.3, 400.6, 11.0f);
    r.hasColor = true;
    r.bpRp = 0.2f;
    lve::SyntheticParams p;
    const auto colour = build({r}, p, wcs, 3);
    const auto grey = build({r}, p, wcs, 1);
    ASSERT_EQ(colour.size(), 1u);
    ASSERT_EQ(grey.size(), 1u);
    const lve::Star& s = colour[0];
    EXPECT_FLOAT_EQ(s.brightness, 1.0f); // magnitude 11 at brightness 1
    EXPECT_EQ(s.spriteChannels, 3);
    EXPECT_EQ(grey[0].spriteChannels, 1);
    // An odd width gives the sprite one middle pixel, at index h, with h pixels on each side.
    EXPECT_EQ(s.spriteW % 2, 1);
    EXPECT_EQ(s.spriteW, s.spriteH);
    const int h = s.spriteW / 2;
    EXPECT_EQ(s.spriteX0, 500 - h);
    EXPECT_EQ(s.spriteY0, 400 - h);
    ASSERT_EQ(s.spriteColour.size(), size_t(s.spriteW * s.spriteH * 3));
    EXPECT_TRUE(s.spriteAlpha.empty());
    EXPECT_FALSE(s.excluded);
    float cr, cg, cb;
    lve::colorFromBpRp(0.2f, cr, cg, cb);
    // The pixel nearest the centre: v from the Gaussian of sigma fwhm/2.3548.
    const double sigma = 1.5 / 2.3548;
    // Pixel centres sit at half coordinates: the middle pixel covers 500 to 501, so dx is 500.5 -
    // 500.3 = 0.2, dy is -0.1, and v is about 0.94.
    const double dx = h + 0.5 - (500.3 - s.spriteX0), dy = h + 0.5 - (400.6 - s.spriteY0);
    const double v = std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
    const size_t at = size_t(h * s.spriteW + h);
    EXPECT_NEAR(s.spriteColour[at * 3 + 0], v * cr, 1e-5);
    EXPECT_NEAR(s.spriteColour[at * 3 + 2], v * cb, 1e-5);
    EXPECT_NEAR(grey[0].spriteColour[at], v * (0.299 * cr + 0.587 * cg + 0.114 * cb), 1e-5);
    // Corners are below the 0.004 floor and stay 0.
    EXPECT_EQ(s.spriteColour[0], 0.0f);
}

TEST(SyntheticStars, SpriteSizeIsCapped) {
    const lve::Wcs wcs = quietField();
    struct Case {
        const char* name;
        float fwhm;
    } const cases[] = {{"a very wide profile", 2000.0f}, {"a width that is not a number", std::nanf("")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lve::SyntheticParams p;
        p.fwhm = c.fwhm;
        const auto out = build({rowAt(wcs, 500, 400, 9.0f)}, p);
        ASSERT_EQ(out.size(), 1u);
        // The cap is 170 pixels on each side of the middle one. Ordered comparisons with NaN are
        // false, so a NaN width has to be caught by the way the limit is written; the star still
        // comes out, at the cap.
        EXPECT_EQ(out[0].spriteW, 341);
        EXPECT_EQ(out[0].spriteColour.size(), size_t(341 * 341 * 3));
    }
}

TEST(SyntheticStars, KeepsTheFiftyThousandBrightestCandidates) {
    const lve::Wcs wcs = quietField();
    std::vector<lve::GaiaRow> rows;
    rows.reserve(52000);
    // The last line of the grid, number 53, is at y = 752, inside the image. Every 26th row is
    // faint, 2000 in all, which leaves exactly the 50000 bright ones that are kept.
    for (int i = 0; i < 52000; ++i) // the faint ones are spread among the bright
        rows.push_back(rowAt(wcs, 10 + (i % 980), 10 + (i / 980) * 14, i % 26 == 0 ? 14.0f : 12.0f));
    lve::SyntheticParams p;
    p.fwhm = 0.5f; // small sprites keep the test quick
    const auto out = build(rows, p);
    ASSERT_EQ(out.size(), 50000u);
    const float bright = out[0].brightness;
    for (const lve::Star& s : out) ASSERT_EQ(s.brightness, bright);
}

TEST(SyntheticStars, BrightTableStarsComeWithTheirHaloAndParallaxDistance) {
    // Centred on the brightest table star (magnitude -1.44).
    const auto& t = lve::s_lvBrightStars;
    const auto sirius = std::min_element(std::begin(t), std::end(t),
                                         [](const auto& a, const auto& b) { return a.vmag < b.vmag; });
    double ra, dec;
    // The field is centred on the star's position for 2016.0. The search below allows 0.01 pixel,
    // which is 0.02 arcseconds, so the table star has to be drawn for that same epoch.
    lve::brightStarPositionAt(*sirius, 2016.0, ra, dec);
    lve::Wcs wcs;
    ASSERT_TRUE(lve::makeSyntheticWcs(ra, dec, 2.0, 0.0, kW, kH, wcs));
    lve::SyntheticParams p;
    p.brightness = 0.5f;
    const auto out = build({}, p, wcs);
    ASSERT_FALSE(out.empty());
    // Found by position, since other table stars may share the field and their order is not
    // assumed.
    const auto it = std::find_if(out.begin(), out.end(), [](const lve::Star& s) {
        return std::fabs(s.x - kW / 2.0) < 0.01 && std::fabs(s.y - kH / 2.0) < 0.01;
    });
    ASSERT_NE(it, out.end());
    // By the flux rule magnitude -1.44 would be near 95000 times as bright as magnitude 11; the
    // peak is held at 1.7 and then scaled, to 0.85 here.
    EXPECT_FLOAT_EQ(it->brightness, 1.7f * 0.5f); // core peak, whatever the flux
    EXPECT_NEAR(it->distancePc, 1000.0 / double(sirius->parallax), 1e-3);
    // The halo reaches far beyond the core (whose extent is about 22 pixels).
    EXPECT_GT(it->spriteW, 100);
    EXPECT_LE(it->spriteW, 341);
}

TEST(ColorFromBpRp, RampAndBoost) {
    float r, g, b;
    lve::colorFromBpRp(-99.0f, r, g, b);
    EXPECT_EQ(r, 1.0f);
    EXPECT_EQ(g, 1.0f);
    EXPECT_EQ(b, 1.0f);
    // c = 0.2: base (0.72, 0.84, 1), boosted by 3.4 around its luminance.
    lve::colorFromBpRp(0.2f, r, g, b);
    // y is about 0.822, so red falls to 0.476, green rises to 0.884, and blue would reach 1.43 and
    // is clamped to 1.
    const double y = 0.3 * 0.72 + 0.59 * 0.84 + 0.11 * 1.0;
    EXPECT_NEAR(r, y + (0.72 - y) * 3.4, 1e-5);
    EXPECT_NEAR(g, y + (0.84 - y) * 3.4, 1e-5);
    EXPECT_EQ(b, 1.0f);
    // Red end: (1, 0.48, 0.28) boosted by 2.4.
    lve::colorFromBpRp(9.0f, r, g, b);
    const double yr = 0.3 + 0.59 * 0.48 + 0.11 * 0.28;
    EXPECT_NEAR(g, std::clamp(yr + (0.48 - yr) * 2.4, 0.0, 1.0), 1e-6);
    // Continuous at every boundary of the ramp.
    for (float c : {-0.4f, 0.2f, 0.8f, 1.6f, 2.6f, 4.0f}) {
        // The two samples are 0.0002 apart and may differ by 0.002, which allows a slope of up to
        // 10 per unit but not a larger step. They are taken after the boost, so its change from
        // 3.4 to 2.4 along the ramp must be continuous there too.
        SCOPED_TRACE(c);
        float r0, g0, b0, r1, g1, b1;
        lve::colorFromBpRp(c - 1e-4f, r0, g0, b0);
        lve::colorFromBpRp(c + 1e-4f, r1, g1, b1);
        EXPECT_NEAR(r0, r1, 2e-3);
        EXPECT_NEAR(g0, g1, 2e-3);
        EXPECT_NEAR(b0, b1, 2e-3);
    }
}
