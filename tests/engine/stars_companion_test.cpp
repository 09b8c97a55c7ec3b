#include "lv_engine.h"
#include "lv_stars.h"
#include "peak_field.h"
#include "star_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using lvtest::pixel;

using lvtest::disc;

// The primary's glow at distance d: 1.0 x exp(-d^2 / 72) (sigma 6).
double primaryGlow(double d) {
    return std::exp(-d * d / 72.0);
}

// A bright star (peak 1.0, sigma 6) at (48, 48) with a companion peak at
// (60, 48), 12 pixels out, combined by maximum so its peak value is exactly
// its amplitude.
lve::Image clump(double companion) {
    lve::Image img(96, 96, 0);
    lvtest::maxGaussian(img, 48, 48, 1.0, 6.0);
    lvtest::maxGaussian(img, 60, 48, companion, 1.5);
    return img;
}

std::vector<lve::Star> detect(const lve::Image& img, const lve::StarDetectParams& p,
                              const std::vector<lve::StarErasure>* erasures = nullptr,
                              const lve::Image* source = nullptr) {
    std::vector<lve::Star> stars;
    lve::detectStarsFromResidual(img, stars, p, source, erasures);
    return stars;
}

TEST(CompanionRemoval, DialSpacingAndProminenceDecideWhatIsErased) {
    struct Case {
        const char* name;
        double companion;
        float wipe;
        int spacing;
        float prominence;
        bool erased;
    };
    const Case kCases[] = {
        {"40% companion erased at wipe 0.5", 0.4, 0.5f, 3, 0.02f, true},
        {"60% companion kept at wipe 0.5", 0.6, 0.5f, 3, 0.02f, false},
        {"wipe 0 erases nothing", 0.4, 0.0f, 3, 0.02f, false},
        {"companion exactly at the dial level is kept", 0.4, 0.4f, 3, 0.02f, false},
        {"full wipe erases the 60% companion", 0.6, 1.0f, 3, 0.02f, true},
        {"companion within the spacing is the same peak", 0.4, 0.5f, 15, 0.02f, false},
        {"prominence asked above the companion's", 0.4, 0.5f, 3, 0.3f, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const lve::Image img = clump(c.companion);
        lve::StarDetectParams p = lvtest::fixtureSettings();
        p.companionWipe = c.wipe;
        p.companionSpacing = c.spacing;
        p.companionProminence = c.prominence;
        const auto stars = detect(img, p);
        // The clump is one star either way, led by the primary.
        ASSERT_EQ(stars.size(), 1u);
        EXPECT_FLOAT_EQ(stars[0].brightness, 1.0f);
        const float at = lvtest::spriteColourAt(stars[0], 60, 48);
        if (c.erased) {
            // Refilled with the glow that lies under the companion (the ring
            // medians sit a little outside their bins, so the estimate runs low).
            EXPECT_NEAR(at, primaryGlow(12), 0.05);
            EXPECT_NEAR(stars[0].x, 48.0, 0.25);
        } else {
            EXPECT_FLOAT_EQ(at, float(c.companion));
        }
    }
}

TEST(CompanionRemoval, ErasedClumpMatchesTheLoneBrightStar) {
    lve::StarDetectParams p = lvtest::fixtureSettings();
    p.companionWipe = 0.5f;
    const auto wiped = detect(clump(0.4), p);
    const auto lone = detect(clump(0.0), p);
    ASSERT_EQ(wiped.size(), 1u);
    ASSERT_EQ(lone.size(), 1u);
    double worst = 0.0;
    for (int y = 40; y <= 56; ++y)
        for (int x = 52; x <= 68; ++x)
            worst = std::max(worst, std::abs(lvtest::lightAt(wiped, x, y) - lvtest::lightAt(lone, x, y)));
    EXPECT_LT(worst, 0.1); // the self-test's bar for a visible mark
}

// A one-pixel companion on the primary's flank whose value stands `prominence`
// above the pixel next to it on the primary's side (its saddle).
lve::Image pixelCompanion(float prominence) {
    lve::Image img = clump(0.0);
    pixel(img, 60, 48) = pixel(img, 59, 48) + prominence;
    return img;
}

TEST(CompanionRemoval, TinyProminenceIsKept) {
    lve::StarDetectParams p = lvtest::fixtureSettings();
    p.companionWipe = 0.5f;
    struct Case {
        const char* name;
        float prominence;
        bool erased;
    };
    const Case kCases[] = {{"0.01 over the saddle", 0.01f, false}, {"0.03 over the saddle", 0.03f, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const lve::Image img = pixelCompanion(c.prominence);
        const auto stars = detect(img, p);
        ASSERT_EQ(stars.size(), 1u);
        const float at = lvtest::spriteColourAt(stars[0], 60, 48);
        if (c.erased)
            EXPECT_NEAR(at, primaryGlow(12), 0.05);
        else
            EXPECT_FLOAT_EQ(at, pixel(img, 60, 48));
    }
}

// A compact primary on a broad faint halo with two broad companions: either
// companion alone fits in a quarter of the clump's light, both do not. The
// frame is large enough that the halo stays a small part of it (so the growth
// threshold stays near 0 and the halo joins everything into one clump).
lve::Image budgetClump(bool faint, bool bright) {
    lve::Image img(256, 256, 0);
    lvtest::maxGaussian(img, 128, 128, 1.0, 1.5);
    lvtest::maxGaussian(img, 128, 128, 0.05, 20.0);
    if (faint) lvtest::maxGaussian(img, 110, 128, 0.30, 4.25);
    if (bright) lvtest::maxGaussian(img, 146, 128, 0.34, 4.25);
    return img;
}

TEST(CompanionRemoval, BudgetErasesTheFaintestFirst) {
    lve::StarDetectParams p = lvtest::fixtureSettings();
    p.companionWipe = 1.0f;
    auto erased = [&](const lve::Image& img, int x, int y) {
        const auto stars = detect(img, p);
        EXPECT_EQ(stars.size(), 1u);
        return !stars.empty() && lvtest::spriteColourAt(stars[0], x, y) < 0.5f * pixel(img, x, y);
    };
    // Each alone is erased ...
    EXPECT_TRUE(erased(budgetClump(true, false), 110, 128));
    EXPECT_TRUE(erased(budgetClump(false, true), 146, 128));
    // ... together only the faint one fits in the budget.
    const lve::Image both = budgetClump(true, true);
    EXPECT_TRUE(erased(both, 110, 128));
    EXPECT_FALSE(erased(both, 146, 128));
}

TEST(CompanionRemoval, SourceTextureIsPutBackWithZeroMean) {
    const lve::Image img = clump(0.4);
    lve::StarDetectParams p = lvtest::fixtureSettings();
    p.companionWipe = 0.5f;
    // A checkerboard photograph: +-0.05 around 0.3.
    lve::Image source(96, 96, 0);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x) pixel(source, x, y) = (x + y) % 2 ? 0.35f : 0.25f;
    const auto flat = detect(img, p);
    const auto textured = detect(img, p, nullptr, &source);
    ASSERT_EQ(flat.size(), 1u);
    ASSERT_EQ(textured.size(), 1u);
    // At the companion's peak nearly all light was replaced: the deviation of
    // the checkerboard from its 7 x 7 mean comes back almost whole.
    const double f = 1.0 - lvtest::spriteColourAt(flat[0], 60, 48) / pixel(img, 60, 48);
    const double mean = (25 * 0.25 + 24 * 0.35) / 49.0; // (60, 48) is a dark square
    EXPECT_NEAR(lvtest::spriteColourAt(textured[0], 60, 48) - lvtest::spriteColourAt(flat[0], 60, 48),
                f * (0.25 - mean), 1e-5);
    // Far from the companion nothing changes.
    EXPECT_EQ(lvtest::spriteColourAt(textured[0], 40, 48), lvtest::spriteColourAt(flat[0], 40, 48));
    // A photograph of another size lends nothing.
    const lve::Image small(50, 50, 0);
    const auto ignored = detect(img, p, nullptr, &small);
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_EQ(ignored[0].spriteColour, flat[0].spriteColour);
}

// ---- Glow blending -----------------------------------------------------------

// A star whose rings are flat: every pixel in the ring trunc(d / 2) == b around
// (40, 40) has kRings[b] (the centre 1.0), so its glow profile is exactly kRings.
// The frame is large enough that the star stays a small part of it (so the
// growth threshold stays near 0 and the whole star is one region).
const std::vector<float> kRings{0.95f, 0.09f, 0.08f, 0.07f, 0.06f, 0.05f, 0.04f, 0.03f, 0.02f, 0.015f, 0.01f};

lve::Image ringStar(int kind = 0) {
    lve::Image img(128, 128, kind);
    lvtest::stepStar(img, 40, 40, kRings, 1.0f);
    return img;
}

float ringLevel(int x, int y) {
    return kRings[size_t(int(std::hypot(x - 40.0, y - 40.0) * 0.5))];
}

// A kind-2 disc over a companion at (54, 40), 14 pixels out (ring 7).
const std::vector<lve::StarErasure> kBlendDisc{disc(54, 40, 2, 1, 2)};

TEST(GlowBlending, FullyCoveredPixelTakesTheScaledGlowLevel) {
    struct Case {
        const char* name;
        float ringGain; // light on the ring just outside the disc, against the profile
        double scale;   // expected level scale
    };
    const Case kCases[] = {
        {"ring at the profile", 1.0f, 1.0},
        {"ring at twice the profile", 2.0f, 2.0},
        {"ring at ten times the profile is limited to 4", 10.0f, 4.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Image img = ringStar();
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const double d = std::hypot(x - 54.0, y - 40.0);
                if (d >= 3.0 && d <= 7.0) pixel(img, x, y) *= c.ringGain;
            }
        pixel(img, 54, 40) = 0.5f; // the companion
        const auto stars = detect(img, lvtest::fixtureSettings(), &kBlendDisc);
        ASSERT_EQ(stars.size(), 1u);
        EXPECT_NEAR(lvtest::spriteColourAt(stars[0], 54, 40), c.scale * ringLevel(54, 40), 1e-6);
        // Pixels the disc does not reach keep their light.
        EXPECT_FLOAT_EQ(lvtest::spriteColourAt(stars[0], 44, 40), pixel(img, 44, 40));
    }
}

TEST(GlowBlending, FeatheredEdgeBlendsOwnValueWithTheLevel) {
    lve::Image img = ringStar();
    pixel(img, 56, 41) = 0.5f; // inside the feather ring
    const auto stars = detect(img, lvtest::fixtureSettings(), &kBlendDisc);
    ASSERT_EQ(stars.size(), 1u);
    lve::ErasureMask mask;
    mask.erasures = &kBlendDisc;
    mask.select(0, 0, 128, 128);
    float removal = 0, background = 0, b = 0;
    mask.coverageAt(56, 41, removal, background, &b);
    ASSERT_GT(b, 0.0f);
    ASSERT_LT(b, 1.0f);
    const double expected = (ringLevel(56, 41) - 0.5) * b + 0.5;
    EXPECT_NEAR(lvtest::spriteColourAt(stars[0], 56, 41), expected, 1e-6);
}

TEST(GlowBlending, ColourFollowsEachChannelsOwnProfile) {
    lve::Image img = ringStar(1);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            pixel(img, x, y, 1) *= 0.5f;
            pixel(img, x, y, 2) *= 0.25f;
        }
    for (int c = 0; c < 3; ++c) pixel(img, 54, 40, c) = 0.5f; // a white companion
    const auto stars = detect(img, lvtest::fixtureSettings(), &kBlendDisc);
    ASSERT_EQ(stars.size(), 1u);
    const float level = ringLevel(54, 40);
    EXPECT_NEAR(lvtest::spriteColourAt(stars[0], 54, 40, 0), level, 1e-6);
    EXPECT_NEAR(lvtest::spriteColourAt(stars[0], 54, 40, 1), 0.5 * level, 1e-6);
    EXPECT_NEAR(lvtest::spriteColourAt(stars[0], 54, 40, 2), 0.25 * level, 1e-6);
}

TEST(GlowBlending, TakesPrecedenceOverCompanionRemoval) {
    lve::Image img = ringStar();
    pixel(img, 54, 40) = 0.5f;
    lve::StarDetectParams p = lvtest::fixtureSettings();
    const auto blended = detect(img, p, &kBlendDisc);
    p.companionWipe = 1.0f;
    const auto both = detect(img, p, &kBlendDisc);
    ASSERT_EQ(blended.size(), 1u);
    ASSERT_EQ(both.size(), 1u);
    EXPECT_EQ(both[0].spriteColour, blended[0].spriteColour);
}

TEST(GlowBlending, SourceTextureFollowsTheBlendCoverage) {
    lve::Image img = ringStar();
    pixel(img, 54, 40) = 0.5f;
    lve::Image source(128, 128, 0);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) pixel(source, x, y) = (x + y) % 2 ? 0.31f : 0.29f;
    const auto flat = detect(img, lvtest::fixtureSettings(), &kBlendDisc);
    const auto textured = detect(img, lvtest::fixtureSettings(), &kBlendDisc, &source);
    ASSERT_EQ(flat.size(), 1u);
    ASSERT_EQ(textured.size(), 1u);
    const double dark = 0.29 - (25 * 0.29 + 24 * 0.31) / 49.0; // (54, 40): dark square, 7 x 7 mean
    const double light = 0.31 - (25 * 0.31 + 24 * 0.29) / 49.0;
    EXPECT_NEAR(lvtest::spriteColourAt(textured[0], 54, 40) - lvtest::spriteColourAt(flat[0], 54, 40), dark,
                1e-6);
    EXPECT_NEAR(lvtest::spriteColourAt(textured[0], 55, 40) - lvtest::spriteColourAt(flat[0], 55, 40), light,
                1e-6);
    EXPECT_EQ(lvtest::spriteColourAt(textured[0], 44, 40), lvtest::spriteColourAt(flat[0], 44, 40));
}

} // namespace
