// Detection reports how far it has come, as fractions of the whole that only grow, from the calling
// thread alone (the window lets itself paint from the callable), and reporting changes no result.
#include "lv_engine.h"
#include "lv_engine_parallel.h"
#include "lv_stars.h"
#include "star_bits.h"
#include "star_field.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Fixed seeds give the same stars, clouds and noise on each call, so two detections that differ
// cannot blame the picture. The kind alone varies between cases: 0 is grey, 1 is colour.
lve::Image progressField(int kind) {
    lvtest::StarFieldSpec plan;
    plan.width = 400;
    plan.height = 300;
    plan.kind = kind;
    plan.count = 250;
    plan.seed = 23;
    plan.minAmplitude = 0.03;
    plan.maxAmplitude = 1.0;
    plan.minSigma = 0.7;
    plan.maxSigma = 4.0;
    plan.margin = 0;
    plan.background = 0.05;
    plan.cloudAmplitude = 0.3;
    plan.clouds = 4;
    lvtest::StarField field = lvtest::makeStarField(plan);
    lvtest::SeededRandom noise(3);
    for (float& v : field.image.data) v += float(noise.uniform(0.0, 0.02));
    return field.image;
}

// A detection without a callable gives the reference; the same detection then runs with one that
// records the fractions, and stars and starless image are compared bit for bit.
TEST(DetectStarsProgress, FractionsGrowToTheWholeOnTheCallingThreadAndChangeNothing) {
    struct Case {
        const char* name;
        int kind;
        int threads;
        bool cached;
    };
    const Case kCases[] = {
        {"grey, one thread", 0, 1, false},
        {"colour, eight threads", 1, 8, false},
        {"colour, with the cache of a dragged threshold", 1, 8, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const lve::Image image = progressField(c.kind);
        const lve::StarDetectParams params = lvtest::panelDefaults();
        const lve::detail::WorkerCountOverride threads(c.threads);
        std::vector<lve::Star> quiet;
        lve::Image quietStarless;
        lve::detectStars(image, quiet, quietStarless, params);
        ASSERT_GE(quiet.size(), 50u);

        lve::StarDetectionCache cache;
        if (c.cached) {
            // The cache is filled at a threshold one higher than the measured run's, so the run
            // that reports meets planes kept from another threshold and must still give the
            // uncached result.
            lve::StarDetectParams first = params;
            first.threshold += 1.0f;
            std::vector<lve::Star> before;
            lve::Image starless;
            lve::detectStars(image, before, starless, first, nullptr, &cache);
        }
        std::vector<double> heard;
        bool elsewhere = false;
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<lve::Star> stars;
        lve::Image starless;
        lve::detectStars(image, stars, starless, params, nullptr, c.cached ? &cache : nullptr, [&](double f) {
            // Once set, the flag stays set: a single report from another thread fails the test
            // even if later ones come from the caller.
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
            heard.push_back(f);
        });
        EXPECT_FALSE(elsewhere) << "progress only from the calling thread";
        ASSERT_GE(heard.size(), 10u) << "reports within the detection, not only at its ends";
        EXPECT_LE(heard.size(), 200u);
        EXPECT_EQ(heard.front(), 0.0);
        EXPECT_EQ(heard.back(), 1.0) << "the last report is the whole";
        // Strict growth also forbids repeats: 0.4 followed by 0.4 fails just as 0.4 followed by
        // 0.3 does.
        for (size_t i = 1; i < heard.size(); ++i) EXPECT_GT(heard[i], heard[i - 1]) << i;
        lvtest::expectSameStarBits(quiet, stars);
        EXPECT_TRUE(lvtest::sameFloatBits(starless.data, quietStarless.data));
    }
}

TEST(DetectStarsProgress, NothingToDetectStillEndsAtTheWhole) {
    // Two rows and two columns are too few to detect in, yet a listener waiting for 1.0 must still
    // get it, after the 0.0 that opens the reports.
    const lve::Image tiny(2, 2, 1);
    std::vector<double> heard;
    std::vector<lve::Star> stars;
    lve::Image starless;
    lve::detectStars(tiny, stars, starless, lvtest::panelDefaults(), nullptr, nullptr,
                     [&](double f) { heard.push_back(f); });
    EXPECT_EQ(heard, (std::vector<double>{0.0, 1.0}));
}

} // namespace
