// A threshold step's detection spreads over every core of the machine, not only the eight that
// other passes take: the user waits for it on every step. Its stars and starless image stay those
// of one thread.
#include "lv_engine.h"
#include "lv_engine_parallel.h"
#include "lv_stars.h"
#include "proc_status.h"
#include "star_bits.h"
#include "star_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sched.h>
#include <thread>
#include <vector>

namespace {

// The processors this process may run on (every core of a detection is one of those).
unsigned processorsAllowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return std::thread::hardware_concurrency();
    return unsigned(CPU_COUNT(&set));
}

// The threads of this process (the pool's workers stay for the program's run).
int threadsOfProcess() {
    return int(lvtest::threadIds().size());
}

// Large enough that every pass of the detection asks for more threads than any machine has.
lve::Image wideField() {
    lvtest::StarFieldSpec plan;
    plan.width = 4000;
    plan.height = 3000;
    plan.kind = 0;
    plan.count = 6000;
    plan.seed = 41;
    plan.minAmplitude = 0.05;
    plan.maxAmplitude = 0.9;
    plan.minSigma = 0.8;
    plan.maxSigma = 2.0;
    plan.background = 0.07;
    return lvtest::makeStarField(plan).image;
}

TEST(DetectStarsEveryCore, AThresholdStepRunsOnEveryCoreAndGivesTheBitsOfOneThread) {
    const unsigned hw = std::min(processorsAllowed(), 64u);
    const lve::Image img = wideField();
    lve::StarDetectParams params = lvtest::panelDefaults();
    std::vector<lve::Star> stars;
    lve::Image starless;
    lve::StarDetectionCache cache;
    {
        // The opening detection on one thread.
        const lve::detail::WorkerCountOverride one(1);
        lve::detectStars(img, stars, starless, params, nullptr, &cache);
    }
    ASSERT_GT(stars.size(), size_t(1000));
    params.threshold += 0.1f;
    lve::detectStars(img, stars, starless, params, nullptr, &cache);
    const int after = threadsOfProcess();
    std::vector<lve::Star> one;
    lve::Image oneStarless;
    {
        const lve::detail::WorkerCountOverride threads(1);
        lve::detectStars(img, one, oneStarless, params);
    }
    lvtest::expectSameStarBits(one, stars);
    EXPECT_TRUE(lvtest::sameFloatBits(starless.data, oneStarless.data));
    if (hw <= 8) GTEST_SKIP() << "eight cores or fewer: every pass takes them all anyway";
    // The calling thread and a worker for each other core.
    EXPECT_GE(after, int(hw));
}

} // namespace
