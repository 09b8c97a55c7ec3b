// The stars found inside regions that are no star are searched brightest first, each against the
// pixels the stars before it took. Many threads search groups of peaks ahead of that order and
// redo what the stars confirmed meanwhile may have changed: the stars must be those of one search
// after another. The fields are crowded with clumps of touching stars, so that neighbouring peaks
// of one clump fall into one group and the groups next to it, and the search takes many groups.
#include "lv_engine.h"
#include "lv_engine_parallel.h"
#include "lv_stars.h"
#include "star_bits.h"
#include "star_field.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Found {
    std::vector<lve::Star> stars;
    lve::Image starless;
};

// Clumps of a few touching stars (their regions are no star's shape) among single stars, which
// tell the field's star width.
lve::Image clumpedField(int width, int height, int clumps, uint64_t seed) {
    lvtest::StarFieldSpec plan;
    plan.width = width;
    plan.height = height;
    plan.count = clumps / 2;
    plan.seed = seed;
    plan.minAmplitude = 0.1;
    plan.maxAmplitude = 0.9;
    plan.minSigma = 0.9;
    plan.maxSigma = 1.4;
    plan.background = 0.05;
    plan.cloudAmplitude = 0.2;
    plan.clouds = 3;
    lve::Image image = lvtest::makeStarField(plan).image;
    lvtest::SeededRandom rng(seed ^ 0xc1u);
    for (int k = 0; k < clumps; ++k) {
        const double cx = rng.uniform(8.0, width - 9.0), cy = rng.uniform(8.0, height - 9.0);
        const int members = 3 + int(rng.uniform(0.0, 4.0));
        for (int m = 0; m < members; ++m)
            lvtest::addGaussianStar(image, {cx + rng.uniform(-3.5, 3.5), cy + rng.uniform(-3.5, 3.5),
                                            rng.uniform(0.15, 0.8), rng.uniform(0.8, 1.6)});
    }
    return image;
}

Found detect(const lve::Image& image, const lve::StarDetectParams& params, int threads,
             lve::StarDetectionCache* cache = nullptr) {
    const lve::detail::WorkerCountOverride count(threads);
    Found f;
    lve::detectStars(image, f.stars, f.starless, params, nullptr, cache);
    return f;
}

void expectSame(const Found& expected, const Found& got) {
    lvtest::expectSameStarBits(got.stars, expected.stars);
    EXPECT_TRUE(lvtest::sameFloatBits(got.starless.data, expected.starless.data));
}

TEST(DetectStarsCoreOrder, ManyThreadsFindTheStarsOfOneSearchAfterAnother) {
    struct Case {
        const char* name;
        int width, height, clumps;
        uint64_t seed;
        float threshold;
    };
    const Case kCases[] = {
        {"grey clumps, the panel's threshold", 1400, 1000, 2600, 71, 0.0f},
        {"grey clumps, a low threshold: more peaks", 1200, 900, 2200, 72, 1.5f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const lve::Image image = clumpedField(c.width, c.height, c.clumps, c.seed);
        lve::StarDetectParams params = lvtest::panelDefaults();
        if (c.threshold > 0.0f) params.threshold = c.threshold;
        const Found one = detect(image, params, 1);
        ASSERT_GT(one.stars.size(), size_t(3000));
        // Several runs: which searches run ahead of which confirmation depends on the threads' timing.
        for (int run = 0; run < 3; ++run) expectSame(one, detect(image, params, 16));
        // A threshold step with the detection cache takes the same search.
        lve::StarDetectionCache cache;
        detect(image, params, 16, &cache);
        params.threshold += 0.1f;
        const Found stepOne = detect(image, params, 1);
        expectSame(stepOne, detect(image, params, 16, &cache));
    }
}

} // namespace
