// Detection with kept planes takes the level each core-star candidate stands on (the median and
// scatter of a ring around its peak, whose radii follow from the field's typical star width) from
// the detection before. Stars on bright nebula are found as core stars; narrow bright stars beside
// wide faint ones make the field's star width, and so the ring, follow the floor. Every detection
// with the kept planes through thresholds and floors that go and come back must be the fresh one.
#include "lv_engine.h"
#include "lv_engine_parallel.h"
#include "lv_stars.h"
#include "star_bits.h"
#include "star_field.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

lve::Image nebulaField(int kind) {
    lvtest::StarFieldSpec plan;
    plan.width = 360;
    plan.height = 240;
    plan.kind = kind;
    plan.count = 50; // bright and narrow
    plan.seed = 23;
    plan.minAmplitude = 0.5;
    plan.maxAmplitude = 0.9;
    plan.minSigma = 0.8;
    plan.maxSigma = 1.1;
    plan.margin = 6;
    plan.background = 0.06;
    plan.cloudAmplitude = 0.45;
    plan.clouds = 5;
    lvtest::StarField field = lvtest::makeStarField(plan);
    lvtest::SeededRandom place(41);
    for (int i = 0; i < 90; ++i) // faint and wide
        lvtest::addGaussianStar(field.image, {place.uniform(6, 354), place.uniform(6, 234), 0.2, 2.3});
    lvtest::SeededRandom noise(7);
    for (float& v : field.image.data) v += float(noise.uniform(0.0, 0.015));
    return field.image;
}

TEST(DetectStars, KeptCandidateLevelsGiveTheBitsOfAFreshDetection) {
    struct Step {
        float threshold, floor;
    };
    // Up and down again, then floors that change the field's star width and bring it back.
    const Step kSteps[] = {{2.0f, 0.1f}, {2.6f, 0.1f},  {1.6f, 0.1f}, {2.0f, 0.1f},
                           {2.0f, 0.4f}, {2.0f, 0.05f}, {1.6f, 0.4f}, {2.0f, 0.1f}};
    for (const int kind : {0, 1}) {
        for (const int threads : {1, 8}) {
            SCOPED_TRACE(kind ? "colour" : "grey");
            SCOPED_TRACE(threads);
            const lve::Image img = nebulaField(kind);
            const lve::detail::WorkerCountOverride workers(threads);
            lve::StarDetectParams params = lvtest::panelDefaults();
            params.maxStarRadius = 30;
            lve::StarDetectionCache cache;
            for (const Step& s : kSteps) {
                SCOPED_TRACE(testing::Message() << "threshold " << s.threshold << ", floor " << s.floor);
                params.threshold = s.threshold;
                params.minBrightness = s.floor;
                lvtest::expectCachedAsFresh(img, params, cache, 20);
            }
        }
    }
}

} // namespace
