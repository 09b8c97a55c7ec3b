/*
 * Exercises star detection from its noise statistics to its output: lights are planted in small
 * images, and the star list, the sprites and the starless copy that come back are checked. Small
 * helpers build the images and read single samples, and many tests loop over a table of named
 * cases. Expected values are worked out by hand for the smallest pictures, taken from the planting
 * plan for seeded fields, and come from a second run or a direct computation where results must
 * match to the bit. Comparisons of thread counts or of a reused cache keep image and settings
 * equal on both sides.
 */
#include "lv_dsp.h"
#include "lv_engine.h"
#include "lv_engine_parallel.h"
#include "lv_stars.h"
#include "star_bits.h"
#include "star_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Kind 0 gives one channel and kind 1 three; every sample of every channel gets the same level, so
// the image holds no light above its own blur except rounding.
lve::Image flat(int w, int h, float v, int kind = 0) {
    lve::Image img(w, h, kind);
    for (float& s : img.data) s = v;
    return img;
}

// Writes the value to all channels, which makes the pixel neutral in a colour image. The index is
// row-major within a plane, and x and y must lie inside the image.
void setPixel(lve::Image& img, int x, int y, float v) {
    for (int c = 0; c < img.channels; ++c) img.plane(c)[size_t(y) * size_t(img.width) + size_t(x)] = v;
}

float at(const lve::Image& img, int x, int y, int c = 0) {
    return img.plane(c)[size_t(y) * size_t(img.width) + size_t(x)];
}

using lvtest::disc;

// The expected numbers follow from a histogram of 1024 bins over 0 .. 1: the median is the centre
// of its bin, and sigma is the distance in bins from the median's bin up to a higher percentile's,
// with a floor of 1e-5.
TEST(ResidualStats, HistogramPercentiles) {
    struct Case {
        const char* name;
        std::vector<float> values;
        double median, sigma;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // For 0.1, 0.2, 0.3 and 0.9 the bins are 102, 204, 307 and 921. The median falls in bin 204,
    // so it reads 204.5 / 1024, and sigma is (307 - 204) / 1024. In the last case NaN and -1 land
    // in bin 0 and 2 and 5 in bin 1023; were NaN put in the top bin, the median would move there
    // too.
    const Case kCases[] = {
        {"empty", {}, 0.5 / 1024, 1e-5},
        {"all zero", std::vector<float>(100, 0.0f), 0.5 / 1024, 1e-5},
        {"four values", {0.1f, 0.2f, 0.3f, 0.9f}, 204.5 / 1024, 103.0 / 1024},
        {"out of range and NaN clamp to the end bins", {nan, -1.0f, 2.0f, 5.0f}, 0.5 / 1024, 1023.0 / 1024},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Neither output can be -1, so a call that returned without writing them, for the empty
        // list say, would show.
        double median = -1, sigma = -1;
        lve::residualStats(c.values, median, sigma);
        EXPECT_DOUBLE_EQ(median, c.median);
        EXPECT_DOUBLE_EQ(sigma, c.sigma);
    }
}

TEST(DetectStars, FlatImagesGiveNothing) {
    struct Case {
        const char* name;
        int w, h, kind;
        float level;
    };
    const Case kCases[] = {
        {"black", 40, 30, 0, 0.0f},
        {"grey", 40, 30, 0, 0.37f},
        {"white colour", 25, 25, 1, 1.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const lve::Image img = flat(c.w, c.h, c.level, c.kind);
        // Three stale entries go in, so an empty list afterwards proves that detection clears what
        // the caller hands it.
        std::vector<lve::Star> stars(3);
        lve::Image starless;
        lve::detectStars(img, stars, starless, lve::StarDetectParams{});
        EXPECT_TRUE(stars.empty());
        // With no star there is no light to take away, and the copy must equal the source exactly,
        // not merely within rounding.
        EXPECT_EQ(starless.data, img.data);
        EXPECT_EQ(starless.channels, img.channels);
    }
}

TEST(DetectStars, OneBrightPixelMakesOneStarWithAThreeByThreeSprite) {
    lve::Image img = flat(32, 32, 0.1f);
    setPixel(img, 15, 12, 0.9f);
    lve::Image background = img;
    // This blur stands for the background that detection subtracts. It holds some of the star's
    // own light, so the pixel's height above it is a little less than the 0.8 by which the pixel
    // stands above the sky.
    lve::gaussianBlur(background, 6.0f, 0.01f);
    // Detected by its light above the blurred background; drawn with all its
    // light above the sky around it.
    const float light = at(img, 15, 12) - at(background, 15, 12);

    struct Case {
        const char* name;
        float softness;
        float alpha[9];
    };
    // Each of the nine sprite pixels has the single region pixel in its 3 x 3 window, hence 1/9,
    // while the star's own pixel is set to 1. Blurring the middle row (1/9, 1, 1/9) gives 5/9,
    // 11/27, 5/9. Down the first column a corner becomes (1/9 + 5/9) / 2 = 1/3 and the middle (1/9
    // + 5/9 + 1/9) / 3 = 7/27. The centre would fall to 17/81, which is why it is put back to 1.
    const float n9 = 1.0f / 9;
    const Case kCases[] = {
        // Coverage of the one region pixel in a 3 x 3 window, then no blur.
        {"no edge blur", 0.0f, {n9, n9, n9, n9, 1.0f, n9, n9, n9, n9}},
        // The same, box-blurred with half-width 1 along rows then columns,
        // each output the mean of the taps inside the box; the star's own
        // pixel stays opaque, or it would keep a fifth of its peak.
        {"default edge blur",
         1.0f,
         {1.f / 3, 7.f / 27, 1.f / 3, 7.f / 27, 1.0f, 7.f / 27, 1.f / 3, 7.f / 27, 1.f / 3}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::StarDetectParams p;
        p.edgeSoftness = c.softness;
        std::vector<lve::Star> stars;
        lve::Image starless;
        lve::detectStars(img, stars, starless, p);
        ASSERT_EQ(stars.size(), 1u);
        const lve::Star& s = stars[0];
        EXPECT_DOUBLE_EQ(s.x, 15.0);
        EXPECT_DOUBLE_EQ(s.y, 12.0);
        EXPECT_FLOAT_EQ(s.brightness, light);
        // A depth of 0.5 is what a star that is not excluded starts with; the erasure tests below
        // show -1 for an excluded one.
        EXPECT_EQ(s.depth, 0.5f);
        EXPECT_EQ(s.distancePc, 0.0f);
        EXPECT_FALSE(s.excluded);
        // A one-pixel region gets a margin of one pixel on each side, so the box starts at (14,
        // 11) and its centre is entry 4 of the row-major lists.
        EXPECT_EQ(s.spriteX0, 14);
        EXPECT_EQ(s.spriteY0, 11);
        EXPECT_EQ(s.spriteW, 3);
        EXPECT_EQ(s.spriteH, 3);
        EXPECT_EQ(s.spriteChannels, 1);
        ASSERT_EQ(s.spriteAlpha.size(), 9u);
        ASSERT_EQ(s.spriteColour.size(), 9u);
        for (int i = 0; i < 9; ++i) {
            EXPECT_NEAR(s.spriteAlpha[size_t(i)], c.alpha[i], 1e-6) << "sprite pixel " << i;
            // Only the centre stands above the sky; colour is not premultiplied.
            EXPECT_NEAR(s.spriteColour[size_t(i)], i == 4 ? 0.8f : 0.0f, 1e-6) << "sprite pixel " << i;
        }
        // The starless copy lost exactly the star's light and nothing else: the sky is flat again.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) EXPECT_NEAR(at(starless, x, y), 0.1f, 1e-6);
    }
}

// Stars are planted at least 22 pixels apart, so none merge and a planted star can be matched by
// position alone.
TEST(DetectStars, SeededFieldFindsEveryPlantedStar) {
    struct Case {
        const char* name;
        int kind;
        uint64_t seed;
        double background;
    };
    const Case kCases[] = {
        {"grey on black", 0, 11, 0.0},
        {"grey on a level", 0, 12, 0.08},
        {"colour over clouds", 1, 13, 0.05},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvtest::StarFieldSpec plan;
        plan.width = 200;
        plan.height = 160;
        plan.kind = c.kind;
        plan.count = 25;
        plan.seed = c.seed;
        plan.minSpacing = 22;
        plan.minSigma = 0.9;
        plan.maxSigma = 1.6;
        plan.background = c.background;
        plan.clouds = c.kind == 1 ? 3 : 0;
        plan.cloudAmplitude = 0.1;
        const lvtest::StarField field = lvtest::makeStarField(plan);
        std::vector<lve::Star> stars;
        lve::Image starless;
        lve::detectStars(field.image, stars, starless, lve::StarDetectParams{});
        // Equal counts together with exactly one match per planted star rule out both missed stars
        // and false ones; either check alone would let a miss and an extra cancel out.
        ASSERT_EQ(stars.size(), field.stars.size());
        for (const lvtest::FieldStar& planted : field.stars) {
            int matches = 0;
            for (const lve::Star& s : stars) {
                // A detected centre must lie within 0.15 pixel of the planted one, far tighter
                // than whole pixels, so a centre rounded to the brightest pixel would fail for
                // most planted positions.
                if (std::hypot(s.x - planted.x, s.y - planted.y) >= 0.15) continue;
                ++matches;
                // Brightness is measured above the blurred background, which has soaked up part of
                // the star, so it stays below the planted amplitude; the 1e-6 allows for rounding.
                EXPECT_LE(s.brightness, planted.amplitude + 1e-6);
                EXPECT_GT(s.brightness, 0.5 * planted.amplitude);
                EXPECT_EQ(s.spriteChannels, field.image.channels);
                EXPECT_EQ(s.spriteColour.size(),
                          size_t(s.spriteW) * size_t(s.spriteH) * size_t(s.spriteChannels));
            }
            EXPECT_EQ(matches, 1) << "planted at " << planted.x << "," << planted.y;
        }
        // The starless copy is darker than the image at each star and never negative.
        for (const lvtest::FieldStar& planted : field.stars)
            EXPECT_LT(at(starless, int(planted.x + 0.5), int(planted.y + 0.5)),
                      at(field.image, int(planted.x + 0.5), int(planted.y + 0.5)));
        // Taking a star's light out must stop at black, also on the field without any background
        // level.
        for (float v : starless.data) EXPECT_GE(v, 0.0f);
    }
}

// The same blob is offered under different limits, so the limit alone decides whether it is kept.
// The cases with two sources fix when regions join: 3 pixels apart they are one star, 30 pixels
// apart two.
TEST(DetectStars, RegionSizeLimit) {
    struct Case {
        const char* name;
        std::vector<lvtest::FieldStar> sources;
        int maxStarRadius;
        size_t expected;
    };
    const Case kCases[] = {
        {"broad blob within the limit", {{48, 48, 0.9, 5.0}}, 14, 1},
        {"broad blob over the limit is dropped", {{48, 48, 0.9, 5.0}}, 3, 0},
        {"huge limit does not overflow", {{48, 48, 0.9, 5.0}}, INT_MAX, 1},
        {"touching stars become one region", {{46, 48, 0.8, 1.5}, {49, 48, 0.8, 1.5}}, 14, 1},
        {"separate stars stay apart", {{30, 48, 0.8, 1.5}, {60, 48, 0.8, 1.5}}, 14, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Image img(96, 96, 0);
        for (const lvtest::FieldStar& s : c.sources) lvtest::addGaussianStar(img, s);
        lve::StarDetectParams p;
        // INT_MAX is among the limits: a width or an area derived from it in plain int arithmetic
        // would overflow, and the blob that fits the limit of 14 would be judged wrongly.
        p.maxStarRadius = c.maxStarRadius;
        std::vector<lve::Star> stars;
        lve::Image starless;
        lve::detectStars(img, stars, starless, p);
        EXPECT_EQ(stars.size(), c.expected);
        // Two equal stars at x = 46 and x = 49 are symmetric about their midpoint, so the
        // light-weighted centre of the joined region is (46 + 49) / 2 = 47.5.
        if (c.sources.size() == 2 && stars.size() == 1) {
            EXPECT_NEAR(stars[0].x, 47.5, 0.05);
        }
    }
    // A dropped region keeps the starless copy untouched.
    lve::Image img(96, 96, 0);
    lvtest::addGaussianStar(img, {48, 48, 0.9, 5.0});
    lve::StarDetectParams p;
    p.maxStarRadius = 3;
    std::vector<lve::Star> stars;
    lve::Image starless;
    lve::detectStars(img, stars, starless, p);
    // A region too wide to be a star is treated as part of the scene, so its light must stay where
    // it is, to the exact value.
    EXPECT_EQ(starless.data, img.data);
}

// The x coordinate serves as an identity, which lets the cap test see which entries survived and
// in what order.
lve::Star starWith(double id, float brightness) {
    lve::Star s;
    s.x = id;
    s.brightness = brightness;
    return s;
}

// The cap works by a brightness threshold and not by sorting the list: stars at least as bright as
// the cap-th brightest stay, in their old order, and ties can leave more than the cap.
TEST(CapStarsByBrightness, KeepsTheBrightestInListOrder) {
    struct Case {
        const char* name;
        std::vector<float> brightness;
        int cap;
        std::vector<double> keptIds;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With 0.9, 0.8, 0.8, 0.8 and a cap of 3, the third brightest is 0.8 and all four reach it.
    // With 0.1, 0.9, 0.5, 0.7 and a cap of 2, the limit is 0.7, so entries 1 and 3 stay in list
    // order. NaN compares false with any limit, so it drops out once a cap applies.
    const Case kCases[] = {
        {"three brightest of four", {0.9f, 0.8f, 0.8f, 0.7f}, 3, {0, 1, 2}},
        {"ties at the threshold keep more", {0.9f, 0.8f, 0.8f, 0.8f}, 3, {0, 1, 2, 3}},
        {"list order survives", {0.1f, 0.9f, 0.5f, 0.7f}, 2, {1, 3}},
        {"cap 0 keeps all", {0.1f, 0.9f}, 0, {0, 1}},
        {"negative cap keeps all", {0.1f, 0.9f}, -4, {0, 1}},
        {"list as long as the cap", {0.1f, 0.9f, 0.3f}, 3, {0, 1, 2}},
        {"NaN brightness is dropped", {nan, 0.5f, 0.2f}, 1, {1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<lve::Star> stars;
        for (size_t i = 0; i < c.brightness.size(); ++i)
            stars.push_back(starWith(double(i), c.brightness[i]));
        lve::capStarsByBrightness(stars, c.cap);
        std::vector<double> ids;
        for (const lve::Star& s : stars) ids.push_back(s.x);
        EXPECT_EQ(ids, c.keptIds);
    }
}

// Detecting with a cap must equal detecting everything and thinning the list afterwards, sprites
// included, so that a cap worked out during detection cannot change which stars win or how they
// look.
TEST(DetectStars, CapMatchesCappingTheFullList) {
    lvtest::StarFieldSpec plan;
    plan.width = 240;
    plan.height = 240;
    plan.count = 60;
    plan.seed = 99;
    plan.minSpacing = 16;
    plan.minAmplitude = 0.2;
    const lvtest::StarField field = lvtest::makeStarField(plan);
    lve::StarDetectParams uncapped;
    // Zero means no cap, which gives the full list that the expected lists are cut from.
    uncapped.maxStars = 0;
    std::vector<lve::Star> all;
    lve::Image starless;
    lve::detectStars(field.image, all, starless, uncapped);
    ASSERT_GT(all.size(), 40u);

    // The caps run from a single star to one less than the 60 planted, so both a heavy and a
    // barely noticeable thinning are compared.
    for (int cap : {1, 5, 7, 19, 59}) {
        SCOPED_TRACE(cap);
        std::vector<lve::Star> expected = all;
        lve::capStarsByBrightness(expected, cap);
        lve::StarDetectParams p;
        p.maxStars = cap;
        std::vector<lve::Star> capped;
        lve::Image starlessCapped;
        lve::detectStars(field.image, capped, starlessCapped, p);
        ASSERT_EQ(capped.size(), expected.size());
        for (size_t i = 0; i < capped.size(); ++i) {
            EXPECT_EQ(capped[i].x, expected[i].x);
            EXPECT_EQ(capped[i].y, expected[i].y);
            EXPECT_EQ(capped[i].spriteAlpha, expected[i].spriteAlpha);
        }
        // The cap thins the list only; every star still leaves the starless copy.
        EXPECT_EQ(starlessCapped.data, starless.data);
    }
}

// One star at (20.3, 19.6) on a 0.05 level, with and without erasures.
struct ErasedRun {
    // The source is kept with the results because the cases that leave the light in place compare
    // the starless copy with it.
    lve::Image image;
    std::vector<lve::Star> stars;
    lve::Image starless;
};

// A null pointer stands for a call without erasures and an empty list for one with nothing erased;
// both go through here and have to give the same picture.
ErasedRun runWithErasures(const std::vector<lve::StarErasure>* erasures) {
    ErasedRun run;
    run.image = flat(48, 48, 0.05f);
    lvtest::addGaussianStar(run.image, {20.3, 19.6, 0.8, 1.2});
    lve::detectStars(run.image, run.stars, run.starless, lve::StarDetectParams{}, erasures);
    return run;
}

// Each case is compared with a run without erasures. Position, brightness and box must not depend
// on the erasures; the flag, the depth, the sprite lists and the starless copy may.
TEST(DetectStarsErasure, KindsDecideSpriteAndStarlessLight) {
    const ErasedRun plain = runWithErasures(nullptr);
    ASSERT_EQ(plain.stars.size(), 1u);
    const lve::Star& ref = plain.stars[0];
    ASSERT_FALSE(ref.excluded);
    // Without erasures the star's pixel must lose more than 0.3. Otherwise the Lost and Kept
    // outcomes would look alike and the table below would prove nothing.
    ASSERT_LT(at(plain.starless, 20, 20), at(plain.image, 20, 20) - 0.3f);

    enum class Starless { Lost, Kept };
    struct Case {
        const char* name;
        std::vector<lve::StarErasure> erasures;
        bool excluded;
        Starless starless;
    };
    // The arguments of a disc are centre x, centre y, radius, feather and kind. A radius of 9
    // covers this star of sigma 1.2 whole. The far disc reaches 1.5 pixels from (2, 2) with its
    // feather, while the star is about 25 pixels away.
    const Case kCases[] = {
        {"kind 0 removes the light from both", {disc(20.3, 19.6, 9, 1, 0)}, true, Starless::Lost},
        {"kind 1 keeps the light in the starless copy", {disc(20.3, 19.6, 9, 1, 1)}, true, Starless::Kept},
        {"unknown kind acts as kind 0", {disc(20.3, 19.6, 9, 1, 5)}, true, Starless::Lost},
        {"empty list changes nothing", {}, false, Starless::Lost},
        {"far disc changes nothing", {disc(2, 2, 1, 0.5, 1)}, false, Starless::Lost},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ErasedRun run = runWithErasures(&c.erasures);
        ASSERT_EQ(run.stars.size(), 1u);
        const lve::Star& s = run.stars[0];
        EXPECT_EQ(s.excluded, c.excluded);
        // Centre and brightness are taken from the star's light before any erasure, so an excluded
        // star can still be found at its place in the list.
        EXPECT_EQ(s.x, ref.x);
        EXPECT_EQ(s.brightness, ref.brightness);
        // An excluded star keeps its box, loses both lists and its depth.
        EXPECT_EQ(s.spriteW, ref.spriteW);
        EXPECT_EQ(s.spriteX0, ref.spriteX0);
        if (c.excluded) {
            EXPECT_EQ(s.depth, -1.0f);
            EXPECT_TRUE(s.spriteColour.empty());
            EXPECT_TRUE(s.spriteAlpha.empty());
        } else {
            EXPECT_EQ(s.depth, 0.5f);
            EXPECT_EQ(s.spriteAlpha, ref.spriteAlpha);
        }
        if (c.starless == Starless::Kept) {
            // The image holds no other star, so keeping this one's light makes the starless copy
            // equal to the source throughout.
            EXPECT_EQ(run.starless.data, run.image.data);
        } else {
            // An erased star of this sort leaves the starless copy as ordinary detection would:
            // the light goes, although no sprite is left to draw it back.
            EXPECT_EQ(run.starless.data, plain.starless.data);
        }
    }
}

// Kind 2 must be told apart from the unknown kinds, which act as kind 0: the same disc with kind 5
// excludes the star in the test above, and here it must change nothing.
TEST(DetectStarsErasure, BlendDiscsAreIgnoredByThisDetector) {
    const ErasedRun plain = runWithErasures(nullptr);
    const std::vector<lve::StarErasure> blend{disc(20.3, 19.6, 9, 1, 2)};
    const ErasedRun run = runWithErasures(&blend);
    ASSERT_EQ(run.stars.size(), 1u);
    EXPECT_FALSE(run.stars[0].excluded);
    EXPECT_EQ(run.stars[0].spriteAlpha, plain.stars[0].spriteAlpha);
    EXPECT_EQ(run.stars[0].spriteColour, plain.stars[0].spriteColour);
    EXPECT_EQ(run.starless.data, plain.starless.data);
}

TEST(DetectStarsErasure, FeatherEdgeThinsTheSpriteAndSplitsTheLight) {
    const ErasedRun plain = runWithErasures(nullptr);
    // Radius 1 at the star's right flank, feather 2.5: the ring crosses the sprite.
    const std::vector<lve::StarErasure> list{disc(22.0, 19.6, 1.0, 2.5, 1)};
    const ErasedRun run = runWithErasures(&list);
    ASSERT_EQ(run.stars.size(), 1u);
    const lve::Star& s = run.stars[0];
    const lve::Star& ref = plain.stars[0];
    ASSERT_FALSE(s.excluded);
    ASSERT_EQ(s.spriteAlpha.size(), ref.spriteAlpha.size());
    EXPECT_EQ(s.spriteColour, ref.spriteColour);
    // The mask is filled by hand with the list and the index of its one disc, so the expected
    // coverage comes from the same function for each sprite pixel.
    lve::ErasureMask m;
    m.erasures = &list;
    m.selected = {0};
    int partial = 0;
    for (int row = 0; row < s.spriteH; ++row)
        for (int col = 0; col < s.spriteW; ++col) {
            float removal = 0, background = 0;
            m.coverageAt(s.spriteX0 + col, s.spriteY0 + row, removal, background);
            const size_t k = size_t(row) * size_t(s.spriteW) + size_t(col);
            // Alpha is scaled by what the erasure leaves: a removal of 0.25 keeps three quarters
            // of it. The colours stay as they were, since they are not premultiplied.
            EXPECT_NEAR(s.spriteAlpha[k], ref.spriteAlpha[k] * (1.0f - removal), 1e-6);
            if (removal > 0.05f && removal < 0.95f) ++partial;
        }
    // Several pixels must be partly covered; with a coverage of just 0 or 1 the scaling above
    // would pass even without a feather.
    EXPECT_GT(partial, 3);
    // Left of the disc the starless copy is as without erasures; under it the
    // light stays behind, in proportion to the background coverage.
    EXPECT_EQ(at(run.starless, 18, 20), at(plain.starless, 18, 20));
    // This pixel lies about 1.08 pixels from the disc's centre, just past the radius of 1, so part
    // of its light stays. The next one is 0.4 pixels away, under full coverage, and keeps the
    // source's value.
    EXPECT_GT(at(run.starless, 21, 20), at(plain.starless, 21, 20));
    EXPECT_FLOAT_EQ(at(run.starless, 22, 20), at(run.image, 22, 20));
}

// Calls the sprite builder directly with a solid square region, so that the width it returns shows
// the margin chosen for that size and those settings.
TEST(DetectStars, SpriteProfileMargins) {
    struct Case {
        const char* name;
        int side;
        int padCap;
        float glow;
        bool soft;
        int expectedW;
    };
    // The margin is the pad times the glow. A side of 30 gets a pad of 6, so 30 + 2 * 6 = 42; with
    // a glow of 2.5 the margin is 15 and the width 60. A glow of 100 would ask for 600 pixels and
    // is held at 128 a side. NaN has to end as no margin, since turning it into an integer is
    // undefined.
    const Case kCases[] = {
        {"single pixel", 1, 8, 1.0f, true, 3},
        {"two pixels pad 1", 2, 8, 1.0f, true, 4},
        {"seven pixels pad 2", 7, 8, 1.0f, true, 11},
        {"thirty pixels pad 6", 30, 8, 1.0f, true, 42},
        {"pad capped at 2", 30, 2, 1.0f, true, 34},
        {"pad cap below 1 acts as 1", 30, 0, 1.0f, true, 32},
        {"glow factor 2.5", 30, 8, 2.5f, true, 60},
        {"margin capped at 128", 30, 8, 100.0f, true, 30 + 256},
        {"negative glow: no margin", 30, 8, -3.0f, true, 30},
        {"NaN glow: no margin", 30, 8, std::numeric_limits<float>::quiet_NaN(), true, 30},
        {"hard edges: the region box", 30, 8, 1.0f, false, 30},
    };
    // The image is large enough that no margin is clipped: even 128 pixels reach only from row 22
    // to row 307 and from column 52 to column 337. Clipping would make the box lopsided and the
    // width would no longer tell the margin.
    const int w = 400, h = 400;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int x0 = 180, y0 = 150;
        std::vector<size_t> region;
        for (int y = y0; y < y0 + c.side; ++y)
            for (int x = x0; x < x0 + c.side; ++x) region.push_back(size_t(y) * w + size_t(x));
        lve::StarDetectParams p;
        p.edgePadCap = c.padCap;
        p.edgeGlow = c.glow;
        p.softEdges = c.soft;
        lve::Star s;
        lve::profileSprite(
            s, region, x0, y0, x0 + c.side - 1, y0 + c.side - 1, w, h, 2, p,
            [](size_t idx, float* out) {
                // Two channels with unlike values, the second as large as 6, check that the alphas
                // stay within 0 .. 1 whatever light the residual gives.
                out[0] = 0.25f;
                out[1] = float(idx % 7);
            },
            [](size_t) { return false; });
        EXPECT_EQ(s.spriteW, c.expectedW);
        EXPECT_EQ(s.spriteH, c.expectedW);
        // Half of what the sprite is wider than the region is the margin: (42 - 30) / 2 = 6 puts
        // the left edge at 180 - 6 = 174.
        const int m = (c.expectedW - c.side) / 2;
        EXPECT_EQ(s.spriteX0, x0 - m);
        EXPECT_EQ(s.spriteY0, y0 - m);
        EXPECT_EQ(s.spriteChannels, 2);
        EXPECT_EQ(s.spriteColour.size(), size_t(c.expectedW) * size_t(c.expectedW) * 2);
        EXPECT_EQ(s.spriteAlpha.size(), size_t(c.expectedW) * size_t(c.expectedW));
        // Without soft edges the box is the region itself, and since the region fills its box,
        // each pixel is fully opaque.
        if (!c.soft) {
            for (float a : s.spriteAlpha) EXPECT_EQ(a, 1.0f);
        }
        for (float a : s.spriteAlpha) {
            EXPECT_GE(a, 0.0f);
            EXPECT_LE(a, 1.0f + 1e-6f);
        }
    }
}

// The builder is given boxes and indices that do not fit a 10 x 10 image. Unusable boxes must give
// an empty sprite, usable ones a clipped sprite, and both lists must agree with the width and
// height.
TEST(DetectStars, SpriteProfileRejectsRegionsOutsideTheImage) {
    lve::StarDetectParams p;
    auto residual = [](size_t, float* out) { out[0] = 1.0f; };
    auto claimed = [](size_t) { return false; };
    struct Case {
        const char* name;
        std::vector<size_t> region;
        int x0, y0, x1, y1;
        int expectedW;
    };
    // Pixel 5 lies in row 0, column 5, and with its margin spans columns 4 .. 6, a width of 3;
    // index 1000000 is past the 100 pixels and must not be used to look anything up. A box at
    // column 0 loses its left margin, which leaves a width of 2.
    const Case kCases[] = {
        {"box right of the image", {5}, 20, 0, 22, 2, 0},
        {"inverted box", {5}, 5, 0, 4, 0, 0},
        {"indices past the image are skipped", {5, 1000000}, 5, 0, 5, 0, 3},
        {"box clipped at the corner", {0}, 0, 0, 0, 0, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Star s;
        // Five leftover colours have to go even when the region is rejected, or the list would no
        // longer match a sprite of width 0.
        s.spriteColour.assign(5, 1.0f);
        lve::profileSprite(s, c.region, c.x0, c.y0, c.x1, c.y1, 10, 10, 1, p, residual, claimed);
        EXPECT_EQ(s.spriteW, c.expectedW);
        EXPECT_EQ(s.spriteColour.size(), size_t(s.spriteW) * size_t(s.spriteH));
        EXPECT_EQ(s.spriteAlpha.size(), size_t(s.spriteW) * size_t(s.spriteH));
    }
}

TEST(DetectStars, AGlowTakesNoLightOfAnotherStar) {
    // Two one-pixel stars two columns apart; a glow margin of 2 puts each in
    // the other's sprite. Each star's light is drawn by its own sprite only,
    // whichever was found first, so the photograph is drawn back once.
    lve::Image img = flat(32, 24, 0.1f);
    setPixel(img, 10, 10, 0.9f);
    setPixel(img, 12, 10, 0.7f);
    lve::StarDetectParams p;
    // A single pixel has a pad of 1, so a glow of 2 gives a margin of 2 and a sprite 1 + 2 * 2 = 5
    // pixels wide, just enough to reach the other star.
    p.edgeGlow = 2.0f;
    std::vector<lve::Star> stars;
    lve::Image starless;
    lve::detectStars(img, stars, starless, p);
    ASSERT_EQ(stars.size(), 2u);
    const lve::Star& a = stars[0];
    const lve::Star& b = stars[1];
    ASSERT_EQ(a.spriteW, 5);
    ASSERT_EQ(b.spriteW, 5);
    // Turns image coordinates into a place in the sprite's row-major list, for one channel. The
    // first sprite starts at column 8, so the other star at column 12 is its column 4.
    auto colourAt = [](const lve::Star& s, int x, int y) {
        return s.spriteColour[size_t(y - s.spriteY0) * size_t(s.spriteW) + size_t(x - s.spriteX0)];
    };
    EXPECT_EQ(colourAt(a, 12, 10), 0.0f); // found later, still the second star's
    EXPECT_EQ(colourAt(b, 10, 10), 0.0f); // found first
    EXPECT_NEAR(colourAt(a, 10, 10), 0.8f, 1e-6);
    EXPECT_NEAR(colourAt(b, 12, 10), 0.6f, 1e-6);
}

// A sprite carries every channel of the source, while the starless copy is darkened in the first
// four; the fifth must come through with its star intact.
TEST(DetectStars, OnlyTheFirstFourChannelsLoseLight) {
    lve::Image img;
    img.width = 24;
    img.height = 24;
    // The channel count is set by hand, since the helper builds an image from a kind and five
    // channels are neither grey nor colour. The sample list must then be sized to match the
    // header.
    img.channels = 5;
    img.data.assign(24 * 24 * 5, 0.1f);
    setPixel(img, 12, 12, 0.9f);
    std::vector<lve::Star> stars;
    lve::Image starless;
    lve::detectStars(img, stars, starless, lve::StarDetectParams{});
    ASSERT_EQ(stars.size(), 1u);
    EXPECT_EQ(stars[0].spriteChannels, 5);
    ASSERT_EQ(stars[0].spriteColour.size(), 9u * 5u);
    // Sprite colours are interleaved by pixel, so the centre pixel, entry 4 of the 3 x 3 box, has
    // its channels at 4 * 5 + c. The image itself is stored plane by plane.
    for (int c = 0; c < 5; ++c) EXPECT_GT(stars[0].spriteColour[4 * 5 + size_t(c)], 0.7f) << c;
    for (int c = 0; c < 4; ++c) EXPECT_LT(at(starless, 12, 12, c), 0.2f) << c;
    EXPECT_EQ(at(starless, 12, 12, 4), 0.9f);
}

TEST(DetectStars, ColourResidualIsTheLargestChannel) {
    lve::Image img = flat(24, 24, 0.1f, 1);
    // Red alone is raised, at row 12, column 12 of a 24-pixel-wide plane, so the star must be
    // found though two of its three channels are flat.
    img.plane(0)[12 * 24 + 12] = 0.9f; // a red star
    std::vector<lve::Star> stars;
    lve::Image starless;
    lve::detectStars(img, stars, starless, lve::StarDetectParams{});
    ASSERT_EQ(stars.size(), 1u);
    const lve::Star& s = stars[0];
    ASSERT_EQ(s.spriteChannels, 3);
    EXPECT_GT(s.spriteColour[4 * 3 + 0], 0.7f);
    // Green and blue hold only the blur's rounding above the flat level.
    EXPECT_NEAR(s.spriteColour[4 * 3 + 1], 0.0f, 1e-6);
    EXPECT_NEAR(s.spriteColour[4 * 3 + 2], 0.0f, 1e-6);
    // Drawn with all its light above the sky; ranked by its light above the blurred background.
    EXPECT_NEAR(s.spriteColour[4 * 3 + 0], 0.8f, 1e-6);
    // The blurred background contains some of the star's red light and the sky level does not, so
    // the ranking brightness comes out below the 0.8 that is drawn.
    EXPECT_LT(s.brightness, s.spriteColour[4 * 3 + 0]);
    EXPECT_NEAR(at(starless, 12, 12, 1), 0.1f, 1e-6);
}

// Source and destination are one object here. Light read for a sprite after the starless pixels
// were written would come out darkened, so the sprite colours are compared as well as the image.
TEST(DetectStars, StarlessOutputMayBeTheSourceItself) {
    lvtest::StarFieldSpec plan;
    plan.width = 120;
    plan.height = 90;
    plan.kind = 1;
    plan.count = 12;
    plan.seed = 5;
    plan.minSpacing = 20;
    plan.background = 0.05;
    const lvtest::StarField field = lvtest::makeStarField(plan);
    std::vector<lve::Star> expected;
    lve::Image starless;
    lve::detectStars(field.image, expected, starless, lve::StarDetectParams{});

    lve::Image inPlace = field.image;
    std::vector<lve::Star> stars;
    lve::detectStars(inPlace, stars, inPlace, lve::StarDetectParams{});
    EXPECT_EQ(inPlace.data, starless.data);
    ASSERT_EQ(stars.size(), expected.size());
    for (size_t i = 0; i < stars.size(); ++i) {
        EXPECT_EQ(stars[i].x, expected[i].x);
        EXPECT_EQ(stars[i].spriteColour, expected[i].spriteColour);
    }
}

// Detection refuses images it cannot scan, and then must still leave defined outputs: an empty
// list and a starless copy equal to the source as it was handed in.
TEST(DetectStars, UnusableOrMismatchedSourcesAreRefused) {
    struct Case {
        const char* name;
        lve::Image image;
    };
    lve::Image shortData = flat(20, 20, 0.1f);
    setPixel(shortData, 10, 10, 0.9f);
    // The header promises 20 x 20 samples and 100 remain, so the bright pixel at row 10, index
    // 210, is no longer there; a scan that believed the header would read past the end.
    shortData.data.resize(100); // header says 400 samples
    // A side of 2 is refused in either direction although a bright pixel is present. The 3-pixel
    // neighbourhood of a peak does not fit.
    lve::Image twoRows = flat(40, 2, 0.1f);
    setPixel(twoRows, 10, 1, 0.9f);
    lve::Image twoCols = flat(2, 40, 0.1f);
    setPixel(twoCols, 1, 10, 0.9f);
    lve::Image noChannels = flat(10, 10, 0.1f);
    noChannels.channels = 0;
    const Case kCases[] = {
        {"default record", lve::Image()},
        {"sample list shorter than the header", shortData},
        {"two rows", twoRows},
        {"two columns", twoCols},
        {"no channels", noChannels},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<lve::Star> stars(2);
        // The buffer starts with another size and other values, so keeping its old contents on the
        // refusal path would be noticed.
        lve::Image starless = flat(3, 3, 1.0f);
        lve::detectStars(c.image, stars, starless, lve::StarDetectParams{});
        EXPECT_TRUE(stars.empty());
        EXPECT_EQ(starless.width, c.image.width);
        EXPECT_EQ(starless.data, c.image.data);
    }
}

// Detection splits the image into bands of rows when it has several threads;
// stars and regions crossing band edges (big, dense stars on bright clouds,
// regions abandoned as too wide, erasures, the cap) must come out exactly as
// from one raster scan on one thread.
TEST(DetectStars, SameBitsWhateverTheThreadCount) {
    struct Case {
        const char* name;
        int kind;
        uint64_t seed;
        float threshold;
        int maxStarRadius;
        int maxStars;
        bool softEdges;
        bool erasures;
    };
    // At a low or negative threshold neighbouring stars and clouds run together into regions wider
    // than the limit. Such regions cross many rows, which makes them the hardest to abandon in the
    // same way from several bands.
    const Case kCases[] = {
        {"grey, default settings", 0, 1, 6.0f, 14, 0, true, false},
        {"colour, low threshold: wide regions abandoned across bands", 1, 2, 1.0f, 5, 0, true, true},
        {"grey, threshold 0: seeds at the growth level", 0, 3, 0.0f, 14, 0, true, false},
        {"colour, capped to 25 stars over a wide background", 1, 4, 2.0f, 14, 25, true, false},
        {"grey, hard edges and erasures", 0, 5, 3.0f, 14, 0, false, true},
        {"colour, negative threshold", 1, 6, -1.0f, 3, 0, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvtest::StarFieldSpec plan;
        plan.width = 317;
        plan.height = 213;
        plan.kind = c.kind;
        plan.count = 300;
        plan.seed = c.seed;
        plan.minAmplitude = 0.02;
        plan.maxAmplitude = 1.0;
        plan.minSigma = 0.6;
        plan.maxSigma = 6.0;
        // A margin of 0 lets stars stand right at the image's border, where sprites and regions
        // are clipped.
        plan.margin = 0;
        plan.background = 0.05;
        plan.cloudAmplitude = 0.4;
        plan.clouds = 5;
        lvtest::StarField field = lvtest::makeStarField(plan);
        lvtest::SeededRandom noise(c.seed * 77);
        for (float& v : field.image.data) v += float(noise.uniform(0.0, 0.03));
        // The three discs have kinds 0, 1 and 2, so light removed, light kept and an ignored blend
        // disc are compared across thread counts at once.
        const std::vector<lve::StarErasure> erasures = {disc(50, 60, 20, 5, 0), disc(150, 100, 30, 10, 1),
                                                        disc(100, 150, 25, 3, 2)};
        lve::StarDetectParams params;
        params.threshold = c.threshold;
        params.maxStarRadius = c.maxStarRadius;
        params.maxStars = c.maxStars;
        params.softEdges = c.softEdges;
        // The capped case uses a scale of 20 and the others 6, so that a blur reaching much
        // farther over the rows is split between threads too.
        params.backgroundScale = c.maxStars > 0 ? 20.0f : 6.0f;

        std::vector<lve::Star> one;
        lve::Image oneStarless;
        {
            // The override holds for its block, so the reference is made on one thread and the
            // loop below can set its own counts.
            const lve::detail::WorkerCountOverride threads(1);
            lve::detectStars(field.image, one, oneStarless, params, c.erasures ? &erasures : nullptr);
        }
        // An empty reference would make the comparison pass without testing a thing. It is
        // accepted at a threshold of zero or less, where most of the image can join into regions
        // too wide to keep.
        ASSERT_FALSE(one.empty() && c.threshold > 0.0f);
        for (const int count : {3, 8}) {
            SCOPED_TRACE(count);
            std::vector<lve::Star> many;
            lve::Image manyStarless;
            {
                const lve::detail::WorkerCountOverride threads(count);
                lve::detectStars(field.image, many, manyStarless, params, c.erasures ? &erasures : nullptr);
            }
            lvtest::expectSameStarBits(one, many);
            EXPECT_TRUE(lvtest::sameFloatBits(manyStarless.data, oneStarless.data));
        }
    }
}

// With a cache the star-free background is worked out only around the
// sprites, and the starless buffer is not filled before detection writes it:
// stars on every edge and corner, across the corners of the windows it is
// worked out in, with sprites that overlap, must come out as a detection from
// scratch gives them, through a row of thresholds with one cache, whatever
// the handed-in buffer held (NaN here) and on one thread or several.
TEST(DetectStars, KeptPlanesGiveTheBitsOfAFreshDetectionAtEdgesAndOverlaps) {
    struct Case {
        const char* name;
        int kind;
        bool softEdges;
        float edgeGlow;
        int edgePadCap;
        int threads;
    };
    const Case kCases[] = {
        {"colour, soft edges", 1, true, 1.0f, 8, 8},
        {"grey, wide glows", 0, true, 3.0f, 16, 8},
        {"colour, hard edges, one thread", 1, false, 1.0f, 8, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvtest::StarFieldSpec plan;
        plan.width = 203;
        plan.height = 141;
        plan.kind = c.kind;
        plan.count = 60;
        plan.seed = 9;
        plan.minAmplitude = 0.05;
        plan.maxAmplitude = 0.9;
        plan.minSigma = 0.7;
        plan.maxSigma = 3.0;
        plan.margin = 0;
        plan.background = 0.08;
        plan.cloudAmplitude = 0.3;
        plan.clouds = 4;
        lvtest::StarField field = lvtest::makeStarField(plan);
        // These are the last column and row, 202 and 140, so the corner stars have their centres
        // on the outermost pixels and more than half of their light falls outside.
        const double w = plan.width - 1, h = plan.height - 1;
        // Eight stars sit on the corners and edges. The last two are about 5.4 pixels apart with
        // sigmas of 2.0 and 1.5, so their lights overlap and the order in which sprites take their
        // light matters.
        const lvtest::FieldStar kPlanted[] = {
            {0, 0, 0.8, 1.5},       {w, 0, 0.7, 2.0},    {0, h, 0.9, 1.2},    {w, h, 0.6, 2.5},
            {100, 0, 0.8, 1.5},     {0, 70, 0.7, 1.8},   {w, 70, 0.8, 1.5},   {100, h, 0.7, 2.0},
            {63.5, 63.5, 1.0, 4.0}, {128, 64, 0.9, 3.0}, {40, 100, 0.8, 2.0}, {45, 102, 0.6, 1.5},
        };
        for (const lvtest::FieldStar& s : kPlanted) lvtest::addGaussianStar(field.image, s);
        lvtest::SeededRandom noise(31);
        for (float& v : field.image.data) v += float(noise.uniform(0.0, 0.02));
        const std::vector<lve::StarErasure> erasures = {disc(0, 0, 6, 2, 1), disc(128, 64, 5, 3, 0),
                                                        disc(w, h, 8, 2, 1)};
        lve::StarDetectParams params = lvtest::panelDefaults();
        params.softEdges = c.softEdges;
        params.edgeGlow = c.edgeGlow;
        params.edgePadCap = c.edgePadCap;

        // The count stays in force for the fresh and the cached detections alike, so a mismatch
        // points at the kept planes and not at the threads.
        const lve::detail::WorkerCountOverride threads(c.threads);
        lve::StarDetectionCache cache;
        // One cache serves a raised threshold, one lower than any before it, and a return to the
        // first. The kept planes must therefore hold nothing that is right for one threshold only.
        for (const float threshold : {2.0f, 3.5f, 1.2f, 2.0f}) {
            SCOPED_TRACE(threshold);
            params.threshold = threshold;
            // Erasures come in at 1.2 alone, and the last round goes without them again, so
            // nothing they changed may linger in the cache. The comparison is exact because both
            // sides are the same float literal.
            const std::vector<lve::StarErasure>* list = threshold == 1.2f ? &erasures : nullptr;
            std::vector<lve::Star> expected, got;
            lve::Image expectedStarless;
            lve::detectStars(field.image, expected, expectedStarless, params, list);
            ASSERT_GE(expected.size(), 10u);
            lve::Image starless = field.image;
            // NaN spreads through any arithmetic, so a starless pixel that is left unwritten, or
            // mixed with the old contents, shows up in the comparison below.
            std::fill(starless.data.begin(), starless.data.end(), std::numeric_limits<float>::quiet_NaN());
            lve::detectStars(field.image, got, starless, params, list, &cache);
            lvtest::expectSameStarBits(expected, got);
            EXPECT_TRUE(lvtest::sameFloatBits(starless.data, expectedStarless.data));
        }
    }
}

// Min brightness decides which stars tell the field's typical star width: a
// floor above the faint wide stars leaves the narrow bright ones to tell it.
// The kept planes also keep whether the light around each star's centre falls
// off like a star's, which is judged against that width: a galaxy's wide core
// is a star's beside wide stars and none beside narrow ones. Every detection
// with the kept planes is the fresh one.
TEST(DetectStars, KeptPlanesGiveTheBitsOfAFreshDetectionWhenTheFieldsStarWidthChanges) {
    lve::Image img = flat(420, 300, 0.05f);
    lvtest::SeededRandom place(17);
    // Amplitude 0.8 stays above the highest floor used below, 0.5, while the faint stars' 0.25
    // does not; that gap is what lets the floor switch the typical width.
    for (int i = 0; i < 40; ++i) // bright and narrow
        lvtest::addGaussianStar(img, {place.uniform(10, 410), place.uniform(10, 290), 0.8, 1.0});
    for (int i = 0; i < 70; ++i) // faint and wide
        lvtest::addGaussianStar(img, {place.uniform(10, 410), place.uniform(10, 290), 0.25, 2.4});
    // Galaxies: a pointed core in wide wings.
    for (const double scale : {1.2, 1.4, 1.6, 1.8, 2.0, 2.2, 2.4, 2.6}) {
        // Three Gaussians share one centre. At a scale of 2 their sigmas are 2.4, 6 and 14, so the
        // core looks like a wide star while the light farther out falls off too slowly for one.
        const double x = place.uniform(40, 380), y = place.uniform(40, 260);
        lvtest::addGaussianStar(img, {x, y, 0.5, 1.2 * scale});
        lvtest::addGaussianStar(img, {x, y, 0.15, 3.0 * scale});
        lvtest::addGaussianStar(img, {x, y, 0.06, 7.0 * scale});
    }
    lvtest::SeededRandom noise(5);
    for (float& v : img.data) v += float(noise.uniform(0.0, 0.01));
    lve::StarDetectParams params = lvtest::panelDefaults();
    // A limit of 40 leaves room for the galaxies' wide wings, so that the judgement of their
    // fall-off is tested and not the size limit.
    params.maxStarRadius = 40;
    lve::StarDetectionCache cache;
    // The floors cross the faint stars' amplitude of 0.25 back and forth, and 0.5 and 0.1 return
    // after other values. A verdict kept from the previous width would be wrong in the next round.
    for (const float floor : {0.1f, 0.5f, 0.05f, 0.5f, 0.2f, 0.1f}) {
        SCOPED_TRACE(floor);
        params.minBrightness = floor;
        lvtest::expectCachedAsFresh(img, params, cache, 20);
    }
}

// The light a sprite takes is the source less the background blurred from
// the pixels that are neither a star's nor next to one (divided by the blurred
// share of such pixels, eased into the plain background where they are few),
// as the whole image has it, though it is worked out only around the sprites.
// With hard edges a sprite's opaque pixels are its star's own, so the stars'
// pixels, and from them that background, can be had from the sprites; stars on
// the edges and corners and across the corners of the windows the detection
// works in read the image's edges, not the windows'.
namespace {

// Recomputes the star-free background over the whole image from the sprites alone, then demands
// that each opaque sprite pixel holds exactly the source less that background. It runs in order:
// detect, mark the stars' pixels, blur what is left, compare.
void expectSpritesOverTheWholeImagesStarFreeBackground(int width, int height, int count, uint64_t seed) {
    lvtest::StarFieldSpec plan;
    plan.width = width;
    plan.height = height;
    plan.kind = 1;
    plan.count = count;
    plan.seed = seed;
    plan.margin = 0;
    plan.background = 0.08;
    plan.cloudAmplitude = 0.3;
    plan.clouds = 4;
    lvtest::StarField field = lvtest::makeStarField(plan);
    const double w = plan.width - 1, h = plan.height - 1;
    for (const lvtest::FieldStar& s :
         {lvtest::FieldStar{0, 0, 0.8, 1.5}, lvtest::FieldStar{w, 0, 0.7, 2.0},
          lvtest::FieldStar{0, h, 0.9, 1.2}, lvtest::FieldStar{w, h, 0.6, 2.5},
          lvtest::FieldStar{63.5, 63.5, 1.0, 4.0}, lvtest::FieldStar{128, 64, 0.9, 3.0}})
        lvtest::addGaussianStar(field.image, s);
    const lve::Image& source = field.image;
    lve::StarDetectParams params = lvtest::panelDefaults();
    // Soft edges would blur the alphas and add margins, and an alpha of exactly 1 could then no
    // longer be read as belonging to the star.
    params.softEdges = false;
    std::vector<lve::Star> stars;
    lve::Image starless;
    lve::detectStars(source, stars, starless, params);
    ASSERT_GE(stars.size(), 20u);

    const int W = source.width, H = source.height, C = source.channels;
    const size_t n = source.planeSize();
    std::vector<uint8_t> taken(n, 0);
    for (const lve::Star& st : stars)
        for (int row = 0; row < st.spriteH; ++row)
            for (int col = 0; col < st.spriteW; ++col)
                if (st.spriteAlpha[size_t(row) * size_t(st.spriteW) + size_t(col)] == 1.0f)
                    taken[size_t(st.spriteY0 + row) * size_t(W) + size_t(st.spriteX0 + col)] = 1;
    // The plain background, stars included, is needed as a fallback where too few free pixels are
    // near.
    lve::Image background = source;
    lve::gaussianBlur(background, params.backgroundScale, 0.01f);
    lve::Image acc;
    acc.width = W;
    acc.height = H;
    // One more plane than the source holds the weights: 1 where a pixel is free and 0 elsewhere.
    // The fields are set by hand because the image's kinds have no such count.
    acc.channels = C + 1;
    acc.data.assign(n * size_t(C + 1), 0.0f);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // A pixel counts as free if no star pixel lies in its 3 x 3 neighbourhood. The window
            // is clamped at the border, so a corner looks at four pixels.
            bool near = false;
            for (int yy = std::max(y - 1, 0); yy <= std::min(y + 1, H - 1); ++yy)
                for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, W - 1); ++xx)
                    near = near || taken[size_t(yy) * size_t(W) + size_t(xx)];
            if (near) continue;
            const size_t i = size_t(y) * size_t(W) + size_t(x);
            for (int ch = 0; ch < C; ++ch) acc.data[size_t(ch) * n + i] = source.data[size_t(ch) * n + i];
            acc.data[size_t(C) * n + i] = 1.0f;
        }
    // Light and weights go through the same blur, so dividing one by the other gives the mean of
    // the free pixels alone, without the zeros that stand in the stars' places.
    lve::gaussianBlur(acc, params.backgroundScale, 0.01f);
    int compared = 0;
    for (const lve::Star& st : stars)
        for (int row = 0; row < st.spriteH; ++row)
            for (int col = 0; col < st.spriteW; ++col) {
                const size_t s = size_t(row) * size_t(st.spriteW) + size_t(col);
                if (st.spriteAlpha[s] != 1.0f) continue;
                const size_t i = size_t(st.spriteY0 + row) * size_t(W) + size_t(st.spriteX0 + col);
                const double share = acc.data[size_t(C) * n + i];
                // The share of free pixels decides the mix: at 0.05, t is 0.5 and both backgrounds
                // count half, and from 0.1 on the free pixels decide alone. The 1e-6 below avoids
                // dividing by almost nothing, where t is nearly 0 anyway.
                const double t = std::clamp(share / 0.1, 0.0, 1.0);
                for (int ch = 0; ch < C; ++ch) {
                    const size_t k = size_t(ch) * n + i;
                    const double free = share > 1e-6 ? double(acc.data[k]) / share : 0.0;
                    // The mix is made in double and rounded to float once. The comparison is by
                    // bits, so another order of rounding here could fail it.
                    const float starFree = float(t * free + (1.0 - t) * double(background.data[k]));
                    // Signed: a channel below the background is drawn back as dark as it was.
                    const float light = source.data[k] - starFree;
                    // Bytes are compared because == would take 0.0 and -0.0 for equal. The
                    // sprite's list is interleaved by channel while the source is planar, hence
                    // the two different indices.
                    ASSERT_EQ(std::memcmp(&st.spriteColour[s * size_t(C) + size_t(ch)], &light, sizeof light),
                              0)
                        << "pixel " << st.spriteX0 + col << ", " << st.spriteY0 + row << " plane " << ch;
                    ++compared;
                }
            }
    // Each opaque pixel counts once per channel, so this asks for more than 100 pixels and rules
    // out a pass over empty sprites.
    EXPECT_GT(compared, 300);
}

} // namespace

// Fields wide enough for the windows to run across several strips of columns go through both ways of
// stacking the windows: a dense one, whose windows cover most tiles, and a sparse one.
TEST(DetectStars, SpritesTakeTheLightAboveTheWholeImagesStarFreeBackground) {
    struct Case {
        const char* name;
        int width, height, count;
        uint64_t seed;
    };
    // On the same 700 x 230 pixels, 900 stars leave about 179 pixels to a star and 40 leave about
    // 4000. The widest field, with 1150 stars on 900 x 230, keeps the dense case's 180, so there
    // the width is what changes.
    const Case kCases[] = {
        {"a field within one strip", 203, 141, 60, 5},
        {"dense across strips", 700, 230, 900, 6},
        {"sparse across strips", 700, 230, 40, 7},
        {"dense across three strips, the middle one sharing both edges", 900, 230, 1150, 8},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        expectSpritesOverTheWholeImagesStarFreeBackground(c.width, c.height, c.count, c.seed);
    }
}

} // namespace
