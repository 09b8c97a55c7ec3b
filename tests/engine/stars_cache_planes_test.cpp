// A detection cache of a colour photograph keeps the blurred background alone; the residual and
// brightest planes are made again for every call in the starless buffer, which holds nothing else
// then. The stars and the
// starless image of every threshold are those of a detection without a cache, bit for bit.
#include "lv_engine.h"
#include "lv_engine_blocks.h"
#include "lv_stars.h"
#include "star_bits.h"
#include "star_field.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

size_t wholePages(size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

lve::Image cloudyField(int kind, int width, int height, int count) {
    lvtest::StarFieldSpec plan;
    plan.width = width;
    plan.height = height;
    plan.kind = kind;
    plan.count = count;
    plan.seed = 31;
    plan.minAmplitude = 0.05;
    plan.maxAmplitude = 0.95;
    plan.minSigma = 0.8;
    plan.maxSigma = 2.0;
    plan.background = 0.05;
    plan.cloudAmplitude = 0.2;
    plan.clouds = 2;
    lvtest::StarField field = lvtest::makeStarField(plan);
    lvtest::SeededRandom noise(3);
    for (float& v : field.image.data) v += float(noise.uniform(0.0, 0.02));
    return field.image;
}

TEST(DetectionCachePlanes, ACacheOfAColourPhotographHoldsItsBackgroundOnly) {
    // Planes of 16 MB: large blocks, counted exactly by the program's block book-keeping.
    const int width = 2048, height = 2048;
    const lve::Image image = cloudyField(1, width, height, 60);
    const size_t plane = size_t(width) * size_t(height) * sizeof(float);
    std::vector<lve::Star> stars;
    lve::Image starless;
    lve::StarDetectionCache cache;
    const size_t before = lve::detail::largeBlockStats().inUse;
    lve::detectStars(image, stars, starless, lvtest::panelDefaults(), nullptr, &cache);
    ASSERT_GE(stars.size(), 30u);
    const size_t held = lve::detail::largeBlockStats().inUse - before;
    // The starless image (three planes) and the background (three).
    EXPECT_EQ(held, wholePages(3 * plane) + wholePages(3 * plane));
}

TEST(DetectionCachePlanes, EveryThresholdThroughTheCacheGivesTheBitsOfAFreshDetection) {
    for (const int kind : {0, 1}) {
        SCOPED_TRACE(kind ? "colour" : "grey");
        const lve::Image image = cloudyField(kind, 360, 280, 120);
        lve::StarDetectionCache cache;
        for (const float threshold : {6.0f, 3.0f, 9.0f, 3.0f}) {
            SCOPED_TRACE(threshold);
            lve::StarDetectParams params = lvtest::panelDefaults();
            params.threshold = threshold;
            std::vector<lve::Star> fresh, cached;
            lve::Image freshStarless, cachedStarless;
            lve::detectStars(image, fresh, freshStarless, params);
            lve::detectStars(image, cached, cachedStarless, params, nullptr, &cache);
            ASSERT_FALSE(fresh.empty());
            lvtest::expectSameStarBits(fresh, cached);
            EXPECT_TRUE(lvtest::sameFloatBits(cachedStarless.data, freshStarless.data));
        }
    }
}

} // namespace
