/*
 * Checks two steps of star detection: splitRegionByPersistence, which divides a lit region holding
 * several peaks, and detectStarsFromResidual, which turns an image into measured stars with
 * sprites. The split tests pass small hand-written residuals and compare the index lists that come
 * back. The detection tests draw synthetic stars, run the detector, and inspect the star list and,
 * where asked for, the background image. Outputs are often filled with stale values beforehand, so
 * that a missed reset shows. Tests build their own inputs and share no changing state; settings
 * start from lvtest::fixtureSettings() and are altered locally.
 */
#include "lv_engine.h"
#include "lv_stars.h"
#include "peak_field.h"
#include "star_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

using lvtest::pixel;

using lvtest::disc;

// One row of residual values; the region is the whole row in column order.
struct Row {
    // The length doubles as the image width when the row is passed on, so the neighbours of a
    // column are just the ones to its left and right.
    std::vector<float> values;
    std::vector<size_t> region() const {
        std::vector<size_t> idx(values.size());
        for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
        return idx;
    }
};

// A split needs the saddle strictly below persistence x the fainter peak, and that peak no lower
// than the least peak. With persistence 0.5 and a fainter peak of 0.5 the limit is 0.25: a saddle
// of 0.25 merges, one float step less splits. Persistence 0 puts the limit at 0, and even a saddle
// of 0 is not below that.
TEST(SplitRegionByPersistence, TwoPeaksSplitOnlyBelowTheThresholds) {
    // Peaks 1.0 (column 1) and 0.5 (column 5) joined through column 3.
    auto row = [](float saddle) { return Row{{0.2f, 1.0f, 0.6f, saddle, 0.4f, 0.5f, 0.1f}}; };
    // 0.25 has an exact float value, so the first case lies on the limit itself and nextafter
    // moves it by the smallest possible step.
    const float atThreshold = float(0.5 * 0.5); // persistence x the fainter peak
    struct Case {
        const char* name;
        float saddle, persistence, leastPeak;
        size_t subRegions;
    };
    const Case kCases[] = {
        {"saddle exactly at persistence x fainter peak merges", atThreshold, 0.5f, 0.1f, 1},
        {"saddle just below it splits", std::nextafter(atThreshold, 0.0f), 0.5f, 0.1f, 2},
        {"deep saddle splits", 0.05f, 0.5f, 0.1f, 2},
        {"fainter peak exactly at the least peak may split", 0.05f, 0.5f, 0.5f, 2},
        {"fainter peak below the least peak always merges", 0.0f, 0.5f, std::nextafter(0.5f, 1.0f), 1},
        {"persistence 0 never splits", 0.0f, 0.0f, 0.1f, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Row r = row(c.saddle);
        const auto subs = lve::splitRegionByPersistence(r.region(), r.values, int(r.values.size()),
                                                        c.persistence, c.leastPeak);
        ASSERT_EQ(subs.size(), c.subRegions);
        // The sizes must add up to the whole row, merged or split, so no pixel may be dropped at
        // the cut or counted for both sides.
        size_t total = 0;
        for (const auto& s : subs) total += s.size();
        EXPECT_EQ(total, r.values.size());
        // In the splitting cases column 3 lies between 0.6 and 0.4, so it goes left with the 0.6
        // and the cut falls between columns 3 and 4.
        if (subs.size() == 2) {
            // Each peak in its own sub-region; the saddle joins its brighter neighbour's side.
            EXPECT_EQ(subs[0], (std::vector<size_t>{0, 1, 2, 3}));
            EXPECT_EQ(subs[1], (std::vector<size_t>{4, 5, 6}));
        }
    }
}

TEST(SplitRegionByPersistence, KeepsRegionOrderAndNumbersByFirstPixel) {
    // 2-D: a 5 x 3 residual with peaks at (0, 1) and (4, 1) and a dark middle
    // column; the region lists the right-hand half first.
    const int w = 5;
    // Column 2 keeps this 0.01. The fainter peak is 0.9, so the limit is 0.5 x 0.9 = 0.45 and the
    // two halves must part.
    std::vector<float> r(15, 0.01f);
    for (int y = 0; y < 3; ++y) {
        r[size_t(y * w + 0)] = 0.8f;
        r[size_t(y * w + 1)] = 0.7f;
        r[size_t(y * w + 3)] = 0.6f;
        r[size_t(y * w + 4)] = 0.9f;
    }
    // The left half gets the highest peak although the region lists the right half first.
    // Numbering by brightness would therefore give a different sub-region 0 than numbering by the
    // first listed pixel.
    r[size_t(1 * w + 0)] = 1.0f;
    const std::vector<size_t> region{14, 4, 9, 3, 8, 13, 2, 7, 12, 0, 5, 10, 1, 6, 11};
    const auto subs = lve::splitRegionByPersistence(region, r, w, 0.5f, 0.1f);
    ASSERT_EQ(subs.size(), 2u);
    // Sub-region 0 holds the first listed pixel (14, right side); both keep the list's order.
    EXPECT_EQ(subs[0].front(), 14u);
    // Turns each index into its place in the region list; rising places mean the list's order was
    // kept. Sorting by pixel index would fail here, since the list starts 14, 4, 9.
    for (const auto& s : subs) {
        std::vector<size_t> positions;
        for (size_t idx : s)
            positions.push_back(size_t(std::find(region.begin(), region.end(), idx) - region.begin()));
        EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    }
    // The remainder of index / width is the column. Columns 0 to 2 are accepted, so a dark middle
    // pixel may belong here, but nothing from the right half may.
    for (size_t idx : subs[1]) EXPECT_LE(idx % size_t(w), 2u) << idx;
}

// Index 99 lies outside the four residual samples. Without it the peaks 1.0 and 0.9 would part, as
// the 0.1 between them is below 0.6 x 0.9 = 0.54; with it the region returns uncut, bad index
// included. An empty region gives no sub-regions rather than one empty one.
TEST(SplitRegionByPersistence, UnusableRegionComesBackWhole) {
    const std::vector<float> r{0.2f, 1.0f, 0.1f, 0.9f};
    const std::vector<size_t> region{0, 1, 2, 3, 99};
    const auto subs = lve::splitRegionByPersistence(region, r, 4, 0.6f, 0.1f);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0], region);
    EXPECT_TRUE(lve::splitRegionByPersistence({}, r, 4, 0.6f, 0.1f).empty());
}

TEST(DetectStarsFromResidual, NothingToFind) {
    struct Case {
        const char* name;
        lve::Image input;
    };
    lve::Image inconsistent(10, 10, 0);
    // The header still says 10 x 10, which needs 100 samples, so a detector that relied on width
    // and height alone would read past the end.
    inconsistent.data.resize(50);
    const Case kCases[] = {
        {"black", lve::Image(40, 30, 0)},
        {"black colour", lve::Image(40, 30, 1)},
        {"no pixels", lve::Image()},
        {"two rows", lve::Image(40, 2, 0)},
        {"samples short of the header", inconsistent},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Two stale stars and a background of sevens go in, so an early return that leaves the
        // outputs untouched fails the checks below.
        std::vector<lve::Star> stars(2);
        lve::Image background(3, 3, 1);
        background.data.assign(background.data.size(), 7.0f);
        lve::detectStarsFromResidual(c.input, stars, lvtest::fixtureSettings(), nullptr, nullptr,
                                     &background);
        EXPECT_TRUE(stars.empty());
        // all_of also holds for an empty range, so inputs without pixels pass here with a
        // background that has no samples.
        EXPECT_TRUE(
            std::all_of(background.data.begin(), background.data.end(), [](float v) { return v == 0.0f; }));
    }
}

TEST(DetectStarsFromResidual, BackgroundImageTakesTheInputShape) {
    lve::Image input(20, 12, 1);
    struct Case {
        const char* name;
        lve::Image before;
    };
    lve::Image colourSame(20, 12, 1);
    // With the shape already right there is no need to resize, which is where old samples could
    // survive; the threes would show them.
    colourSame.data.assign(colourSame.data.size(), 3.0f);
    const Case kCases[] = {
        {"empty", lve::Image()}, {"other size", lve::Image(4, 4, 0)}, {"same shape", colourSame}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Image bg = c.before;
        std::vector<lve::Star> stars;
        lve::detectStarsFromResidual(input, stars, lvtest::fixtureSettings(), nullptr, nullptr, &bg);
        EXPECT_EQ(bg.width, 20);
        EXPECT_EQ(bg.height, 12);
        EXPECT_EQ(bg.channels, 3);
        EXPECT_EQ(bg.kind, 1);
        ASSERT_EQ(bg.data.size(), size_t(20 * 12 * 3));
        EXPECT_TRUE(std::all_of(bg.data.begin(), bg.data.end(), [](float v) { return v == 0.0f; }));
    }
}

// Both channels share one centre, so their maximum keeps it, and the brightness is the 0.8 of red
// rather than a sum or a mean with green.
TEST(DetectStarsFromResidual, OneStarIsMeasuredFromItsOwnLight) {
    lve::Image img(40, 40, 1);
    // Red-dominant star: the residual is the brightest channel.
    lvtest::addGaussianStar(img, {20, 18, 0.8, 1.5}, true, 0);
    lvtest::addGaussianStar(img, {20, 18, 0.4, 1.5}, true, 1);
    std::vector<lve::Star> stars;
    lve::detectStarsFromResidual(img, stars, lvtest::fixtureSettings());
    ASSERT_EQ(stars.size(), 1u);
    const lve::Star& s = stars[0];
    EXPECT_NEAR(s.x, 20.0, 1e-9);
    EXPECT_NEAR(s.y, 18.0, 1e-9);
    EXPECT_FLOAT_EQ(s.brightness, 0.8f);
    EXPECT_EQ(s.depth, 0.5f);
    EXPECT_EQ(s.distancePc, 0.0f);
    EXPECT_FALSE(s.excluded);
    EXPECT_EQ(s.spriteChannels, 3);
    // Colour holds three values per sprite pixel and alpha one. These are ASSERTs because the
    // lookups that follow index into the colour list.
    ASSERT_EQ(s.spriteColour.size(), size_t(s.spriteW) * size_t(s.spriteH) * 3);
    ASSERT_EQ(s.spriteAlpha.size(), size_t(s.spriteW) * size_t(s.spriteH));
    // The sprite carries every channel's own light, not the residual.
    EXPECT_FLOAT_EQ(lvtest::spriteColourAt(s, 20, 18, 0), 0.8f);
    EXPECT_FLOAT_EQ(lvtest::spriteColourAt(s, 20, 18, 1), 0.4f);
    EXPECT_FLOAT_EQ(lvtest::spriteColourAt(s, 20, 18, 2), 0.0f);
}

TEST(DetectStarsFromResidual, RegionOfAnySizeIsOneStar) {
    lve::Image img(160, 160, 0);
    lvtest::addGaussianStar(img, {80, 80, 0.9, 14.0});
    lve::StarDetectParams p = lvtest::fixtureSettings();
    // Far smaller than the star drawn. The sprite must still be wider than 2 x 3 x 14 = 84 pixels,
    // so this setting must neither cut the region nor reject it.
    p.maxStarRadius = 3;
    std::vector<lve::Star> stars;
    lve::detectStarsFromResidual(img, stars, p);
    ASSERT_EQ(stars.size(), 1u);
    EXPECT_GT(stars[0].spriteW, 2 * 3 * 14);
}

TEST(DetectStarsFromResidual, SamplesBelowZeroGiveNoNegativeLight) {
    lve::Image img(30, 30, 0);
    lvtest::addGaussianStar(img, {15, 15, 0.7, 1.5});
    // Row 13 passes two rows from the star's centre, so the lowered samples reach into its
    // surroundings, and where the row was black they become -0.05.
    for (int x = 0; x < 30; ++x) pixel(img, x, 13) -= 0.05f;
    std::vector<lve::Star> stars;
    lve::detectStarsFromResidual(img, stars, lvtest::fixtureSettings());
    ASSERT_EQ(stars.size(), 1u);
    EXPECT_TRUE(std::all_of(stars[0].spriteColour.begin(), stars[0].spriteColour.end(),
                            [](float v) { return v >= 0.0f; }));
}

// Peaks 1.0 at (16, 16) and `second` at (40, 16), joined by a one-pixel bridge
// at `saddle` (combined by maximum, so the bridge is the lowest point between).
lve::Image twoPeaks(float second, float saddle) {
    lve::Image img(64, 32, 0);
    lvtest::maxGaussian(img, 16, 16, 1.0, 1.5);
    lvtest::maxGaussian(img, 40, 16, second, 1.5);
    // The peaks are 24 columns apart, which puts the middle at x = 28, the border the split test
    // uses to tell the two centroids apart.
    lvtest::maxBridge(img, 16, 40, 16, saddle);
    return img;
}

TEST(DetectStarsFromResidual, MergedStarsSplitByPersistence) {
    // Halving a float changes only its exponent, so this is exactly 0.6f x 0.5 with no rounding,
    // and the case lies on the limit itself.
    const float atThreshold = float(double(0.6f) * 0.5);
    struct Case {
        const char* name;
        float second, saddle, persistence, leastPeak;
        size_t stars;
    };
    const Case kCases[] = {
        {"saddle 0.2 below 60% of 0.5", 0.5f, 0.2f, 0.6f, 0.1f, 2},
        {"saddle 0.35 above it", 0.5f, 0.35f, 0.6f, 0.1f, 1},
        {"saddle exactly at 60% of 0.5", 0.5f, atThreshold, 0.6f, 0.1f, 1},
        {"saddle a hair below 60% of 0.5", 0.5f, std::nextafter(atThreshold, 0.0f), 0.6f, 0.1f, 2},
        {"splitting off", 0.5f, 0.2f, 0.0f, 0.1f, 1},
        {"faint second peak always merges", 0.05f, 0.01f, 0.6f, 0.1f, 1},
        {"faint second peak over a deep saddle merges too", 0.05f, 0.001f, 0.9f, 0.1f, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::StarDetectParams p = lvtest::fixtureSettings();
        p.splitPersistence = c.persistence;
        // The detector's minimum brightness is also the least peak for a split. A second peak of
        // 0.05 stays merged under 0.1 even when its saddle of 0.001 is well below 0.9 x 0.05 =
        // 0.045.
        p.minBrightness = c.leastPeak;
        std::vector<lve::Star> stars;
        lve::detectStarsFromResidual(twoPeaks(c.second, c.saddle), stars, p);
        ASSERT_EQ(stars.size(), c.stars);
        EXPECT_FLOAT_EQ(stars[0].brightness, 1.0f);
        if (c.stars == 2) {
            // The bridge's light is shared between the two, pulling them
            // toward each other but not past the middle.
            EXPECT_LT(stars[0].x, 28.0);
            EXPECT_FLOAT_EQ(stars[1].brightness, c.second);
            EXPECT_GT(stars[1].x, 28.0);
        }
    }
}

// Three separate stars in a row at x = 16, 48 and 80.
lve::Image threeStars() {
    lve::Image img(96, 32, 0);
    // The peaks rise from left to right, 0.6, 0.7 and 0.8, so the star at x = 80 is the one a cap
    // of one must keep.
    for (int i = 0; i < 3; ++i) lvtest::addGaussianStar(img, {16.0 + 32 * i, 16, 0.6 + 0.1 * i, 1.5});
    return img;
}

// A mask selects whole stars, not pixels: one marked pixel at x = 52 brings back the middle star
// with its centroid still at 48, so light outside the mask is measured too.
TEST(DetectStarsFromResidual, RegionMaskLimitsDetectionAndSkipsTheCap) {
    const lve::Image img = threeStars();
    const size_t n = size_t(img.width) * size_t(img.height);
    auto maskAt = [&](std::initializer_list<std::pair<int, int>> points) {
        std::vector<unsigned char> m(n, 0);
        for (auto [x, y] : points) m[size_t(y) * size_t(img.width) + size_t(x)] = 1;
        return m;
    };
    struct Case {
        const char* name;
        std::vector<unsigned char> mask;
        int maxStars;
        std::vector<double> xs; // centroids found, in order
    };
    const Case kCases[] = {
        {"one tail pixel of the middle star", maskAt({{52, 16}}), 2000000, {48}},
        {"pixels off every star", maskAt({{32, 16}, {64, 2}}), 2000000, {}},
        {"two stars, cap of one not applied", maskAt({{16, 16}, {80, 17}}), 1, {16, 80}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::StarDetectParams p = lvtest::fixtureSettings();
        p.maxStars = c.maxStars;
        std::vector<lve::Star> stars;
        lve::detectStarsFromResidual(img, stars, p, nullptr, nullptr, nullptr, &c.mask);
        // ASSERT, because the loop below reads c.xs at the index of each star found.
        ASSERT_EQ(stars.size(), c.xs.size());
        for (size_t i = 0; i < stars.size(); ++i) EXPECT_NEAR(stars[i].x, c.xs[i], 1e-6);
    }
    // Without a mask the cap keeps the brightest.
    lve::StarDetectParams p = lvtest::fixtureSettings();
    p.maxStars = 1;
    std::vector<lve::Star> stars;
    lve::detectStarsFromResidual(img, stars, p);
    ASSERT_EQ(stars.size(), 1u);
    EXPECT_NEAR(stars[0].x, 80.0, 1e-6);
}

TEST(DetectStarsFromResidual, RegionMaskOfTheWrongSizeIsRefused) {
    const lve::Image img = threeStars();
    const size_t n = size_t(img.width) * size_t(img.height);
    // Size 0 matters on its own: a pointer to an empty mask is a mask of the wrong size, not the
    // same as passing nullptr, which means no mask.
    for (size_t size : {size_t(0), n - 1, n + 1}) {
        SCOPED_TRACE(size);
        const std::vector<unsigned char> mask(size, 1);
        std::vector<lve::Star> stars(1);
        lve::Image bg;
        lve::detectStarsFromResidual(img, stars, lvtest::fixtureSettings(), nullptr, nullptr, &bg, &mask);
        EXPECT_TRUE(stars.empty());
        EXPECT_EQ(bg.data.size(), n); // still reset
    }
}

// An erased star stays in the list, marked excluded, with depth -1 and an empty sprite. The kind
// decides where its light goes: 1 adds it to the background image, while 0 and the unknown 7 drop
// it.
TEST(DetectStarsFromResidual, ErasedLightGoesToTheBackgroundImageByKind) {
    lve::Image img(32, 32, 0);
    lvtest::addGaussianStar(img, {16, 16, 0.8, 1.5});
    struct Case {
        const char* name;
        int kind;
        bool handsBack;
    };
    const Case kCases[] = {
        {"moved to background", 1, true}, {"removed", 0, false}, {"unknown kind", 7, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<lve::StarErasure> erasures{disc(16, 16, 12, 1, c.kind)};
        lve::Image bg;
        std::vector<lve::Star> stars;
        lve::detectStarsFromResidual(img, stars, lvtest::fixtureSettings(), nullptr, &erasures, &bg);
        ASSERT_EQ(stars.size(), 1u);
        EXPECT_TRUE(stars[0].excluded);
        EXPECT_EQ(stars[0].depth, -1.0f);
        EXPECT_TRUE(stars[0].spriteColour.empty());
        EXPECT_TRUE(stars[0].spriteAlpha.empty());
        ASSERT_EQ(bg.data.size(), size_t(32 * 32));
        // Bright pixels (smoothstep weight 1) hand back all their light.
        for (auto [x, y] : {std::pair{16, 16}, std::pair{17, 16}, std::pair{16, 18}})
            EXPECT_FLOAT_EQ(pixel(bg, x, y), c.handsBack ? pixel(img, x, y) : 0.0f);
        EXPECT_EQ(pixel(bg, 0, 0), 0.0f);
    }
}

// The small disc covers the pixel at (18, 16) but not the centre two columns away, so the star
// survives. The covered pixel loses its sprite alpha and its light goes to the background, so the
// light is not counted in both places.
TEST(DetectStarsFromResidual, PartialKeepDiscThinsTheSpriteAndHandsBackItsShare) {
    lve::Image img(40, 32, 0);
    lvtest::addGaussianStar(img, {16, 16, 0.8, 1.5});
    const std::vector<lve::StarErasure> erasures{disc(18, 16, 0.5, 0, 1)};
    lve::Image bg;
    std::vector<lve::Star> stars;
    lve::detectStarsFromResidual(img, stars, lvtest::fixtureSettings(), nullptr, &erasures, &bg);
    ASSERT_EQ(stars.size(), 1u);
    EXPECT_FALSE(stars[0].excluded);
    EXPECT_FLOAT_EQ(pixel(bg, 18, 16), pixel(img, 18, 16));
    EXPECT_EQ(pixel(bg, 16, 16), 0.0f);
    const long k = lvtest::spriteIndex(stars[0], 18, 16);
    // Must come before the index is used: a negative k cast to size_t would become a huge
    // position.
    ASSERT_GE(k, 0);
    EXPECT_EQ(stars[0].spriteAlpha[size_t(k)], 0.0f);
}

TEST(DetectStarsFromResidual, BackgroundImageMayBeTheInput) {
    lve::Image img(32, 32, 0);
    lvtest::addGaussianStar(img, {16, 16, 0.8, 1.5});
    // The call overwrites img, so the expected value needs its own copy. If the detector cleared
    // the background before it had read the input, no star would be found.
    const lve::Image original = img;
    const std::vector<lve::StarErasure> erasures{disc(16, 16, 12, 1, 1)};
    std::vector<lve::Star> stars;
    lve::detectStarsFromResidual(img, stars, lvtest::fixtureSettings(), nullptr, &erasures, &img);
    ASSERT_EQ(stars.size(), 1u);
    EXPECT_FLOAT_EQ(pixel(img, 16, 16), pixel(original, 16, 16));
}

TEST(DetectStarsFromResidual, ConcurrentCallsAgree) {
    // Several threads share the inputs read-only, each with its own outputs.
    lvtest::StarFieldSpec plan;
    plan.width = 200;
    plan.height = 150;
    plan.count = 60;
    plan.seed = 7;
    const lve::Image img = lvtest::makeStarField(plan).image;
    const std::vector<lve::StarErasure> erasures{disc(50, 50, 6, 2, 1), disc(120, 80, 5, 2, 2)};
    lve::StarDetectParams p = lvtest::fixtureSettings();
    // Above 0, so that region splitting takes part in the comparison between threads too.
    p.splitPersistence = 0.6f;
    p.companionWipe = 0.5f;
    auto run = [&](std::vector<lve::Star>& stars, lve::Image& bg) {
        lve::detectStarsFromResidual(img, stars, p, &img, &erasures, &bg);
    };
    std::vector<lve::Star> expected;
    lve::Image expectedBg;
    run(expected, expectedBg);
    // An empty reference list would let the comparisons below pass without comparing a single
    // star.
    ASSERT_FALSE(expected.empty());
    // Sized before the threads start and not resized afterwards, so the references the threads
    // hold to their own elements stay valid.
    std::vector<std::vector<lve::Star>> results(4);
    std::vector<lve::Image> bgs(4);
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it while the threads run; the rest
    // is captured by reference and outlives them.
    for (size_t t = 0; t < results.size(); ++t) threads.emplace_back([&, t] { run(results[t], bgs[t]); });
    // Joined before the first ASSERT, which can leave the function early: destroying a thread that
    // is still joinable ends the program.
    for (std::thread& t : threads) t.join();
    for (size_t t = 0; t < results.size(); ++t) {
        ASSERT_EQ(results[t].size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            // Compared exactly, with no tolerance, so a sum that depended on timing or on the
            // order of the threads would show.
            EXPECT_EQ(results[t][i].x, expected[i].x);
            EXPECT_EQ(results[t][i].spriteColour, expected[i].spriteColour);
            EXPECT_EQ(results[t][i].spriteAlpha, expected[i].spriteAlpha);
        }
        EXPECT_EQ(bgs[t].data, expectedBg.data);
    }
}

} // namespace
