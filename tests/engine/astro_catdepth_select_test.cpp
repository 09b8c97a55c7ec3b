// Which unmatched stars omit mode keeps, and the line from star depth to
// catalog distance.
#include "lv_catdepth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace {

lve::CatalogDepthParams keepBy(int pick, int metric, int count, float percent = 1.0f, bool on = true) {
    lve::CatalogDepthParams p;
    p.keepBright = on;
    p.keepPick = pick;
    p.keepMetric = metric;
    p.keepCount = count;
    p.keepPercent = percent;
    return p;
}

int kept(const std::vector<uint8_t>& flags) {
    return int(std::accumulate(flags.begin(), flags.end(), 0));
}

std::vector<float> ramp(int n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[size_t(i)] = float(i) / float(n - 1);
    return v;
}

} // namespace

TEST(SelectOmitKeeps, HowManyAreKept) {
    const std::vector<float> m25 = ramp(25);
    struct Case {
        const char* name;
        lve::CatalogDepthParams params;
        int expected;
    } const cases[] = {
        {"keeping switched off keeps none", keepBy(1, 1, 10, 1.0f, false), 0},
        {"switched off, brightest", keepBy(0, 1, 100, 1.0f, false), 0},
        {"percent 10 of 25 rounds up to 3", keepBy(0, 0, 0, 10.0f), 3},
        {"a count of 0 keeps none", keepBy(0, 1, 0), 0},
        {"a negative count keeps none", keepBy(1, 1, -3), 0},
        {"a count above the stars keeps all", keepBy(1, 1, 26), 25},
        {"a count equal to the stars keeps all", keepBy(0, 1, 25), 25},
        {"a percent beyond reason keeps all", keepBy(0, 0, 0, 1e30f), 25},
        {"a percent that is not a number keeps none", keepBy(0, 0, 0, std::nanf("")), 0},
        {"balanced count", keepBy(1, 1, 10), 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto flags = lve::selectOmitKeeps(m25, c.params);
        ASSERT_EQ(flags.size(), m25.size());
        EXPECT_EQ(kept(flags), c.expected);
    }
    EXPECT_TRUE(lve::selectOmitKeeps({}, keepBy(0, 1, 5)).empty());
}

TEST(SelectOmitKeeps, BrightestKeepsTheTopAndBreaksTiesByIndex) {
    // Fifth-largest value 0.5 shared by indices 2 and 6: index 2 is kept.
    const std::vector<float> m = {0.9f, 0.1f, 0.5f, 0.8f, 0.7f, 0.6f, 0.5f, 0.2f};
    const auto flags = lve::selectOmitKeeps(m, keepBy(0, 1, 5));
    EXPECT_EQ(flags, (std::vector<uint8_t>{1, 0, 1, 1, 1, 1, 0, 0}));
}

TEST(SelectOmitKeeps, BalancedKeepsTheBrightestOutrightAndSpreadsTheRest) {
    // 100 stars on a ramp: d = 10 keeps the 3 brightest, then 7 across the
    // range, never more from a bin than it holds.
    const std::vector<float> m = ramp(100);
    const auto flags = lve::selectOmitKeeps(m, keepBy(1, 1, 10));
    EXPECT_EQ(kept(flags), 10);
    for (int i = 97; i < 100; ++i) EXPECT_EQ(flags[size_t(i)], 1) << i;
    int belowHalf = 0;
    for (int i = 0; i < 50; ++i) belowHalf += flags[size_t(i)];
    EXPECT_GE(belowHalf, 3); // the spread reaches the faint half
    // Worked by hand: 2 kept outright; the other 6 go to bins 0 (0.98, 0.97),
    // 15 (0.5) and 31 (the six faint ones) by quotas 1, 0 and 4, and the one
    // left over goes to bin 15, whose remainder is the largest.
    const std::vector<float> lumpy = {1.0f, 0.99f, 0.98f, 0.97f, 0.5f, 0.02f, 0.01f, 0.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_EQ(lve::selectOmitKeeps(lumpy, keepBy(1, 1, 8)),
              (std::vector<uint8_t>{1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 0}));
    // The same input always gives the same flags.
    EXPECT_EQ(lve::selectOmitKeeps(m, keepBy(1, 1, 10)), flags);
}

TEST(SelectOmitKeeps, BalancedOutsideTheUnitRangeKeepsInOrder) {
    struct Case {
        const char* name;
        float value;
    } const cases[] = {{"all above 1", 1.5f}, {"all below 0", -0.5f}, {"all equal", 0.4f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> m(20, c.value);
        const auto flags = lve::selectOmitKeeps(m, keepBy(1, 1, 10));
        // Equal metrics stay in index order: the first 10 are kept.
        for (int i = 0; i < 20; ++i) EXPECT_EQ(flags[size_t(i)], i < 10 ? 1 : 0) << i;
    }
}

TEST(SelectOmitKeeps, MetricsThatAreNotNumbersSortLast) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> m = {nan, 0.2f, nan, 0.9f, 0.5f, nan};
    EXPECT_EQ(lve::selectOmitKeeps(m, keepBy(0, 1, 3)), (std::vector<uint8_t>{0, 1, 0, 1, 1, 0}));
    EXPECT_EQ(kept(lve::selectOmitKeeps(m, keepBy(1, 1, 4))), 4);
}

namespace {

struct FitInput {
    std::vector<lve::Star> stars;
    lve::CatalogMatchResult result;
    void add(float depth, uint8_t kind, double distance) {
        lve::Star s;
        s.depth = depth;
        stars.push_back(s);
        result.kinds.push_back(kind);
        result.distances.push_back(distance);
    }
};

} // namespace

TEST(CatalogDepthDistanceFit, TheWorkedExample) {
    FitInput in;
    in.add(0.2f, 1, 100.0);
    in.add(0.8f, 2, 10.0);
    in.add(0.5f, 0, 0.0);   // unmatched
    in.add(-1.0f, 1, 50.0); // not painted
    in.add(0.4f, 1, 0.0);   // no distance
    double slope, intercept, dmin, dmax, pmin, pmax;
    ASSERT_TRUE(lve::catalogDepthDistanceFit(in.stars, in.result, slope, intercept, dmin, dmax, pmin, pmax));
    // Depths are stored as floats: compare at float precision.
    EXPECT_NEAR(slope, -1.0 / 0.6, 1e-5);
    EXPECT_NEAR(intercept, 2.0 + 0.2 / 0.6, 1e-5);
    EXPECT_NEAR(dmin, 0.2, 1e-6);
    EXPECT_NEAR(dmax, 0.8, 1e-6);
    EXPECT_EQ(pmin, 10.0);
    EXPECT_EQ(pmax, 100.0);
}

TEST(CatalogDepthDistanceFit, FailsWithoutALineAndWritesNothing) {
    FitInput flat;
    flat.add(0.5f, 1, 10.0);
    flat.add(0.5f, 1, 100.0);
    flat.add(0.5f, 2, 1000.0);
    FitInput one;
    one.add(0.5f, 1, 10.0);
    one.add(0.7f, 0, 10.0);
    FitInput mismatched;
    mismatched.add(0.2f, 1, 100.0);
    mismatched.add(0.8f, 1, 10.0);
    mismatched.result.distances.pop_back();
    FitInput empty;
    struct Case {
        const char* name;
        const FitInput* in;
    } const cases[] = {{"every star at one depth", &flat},
                       {"one usable star", &one},
                       {"result of another length", &mismatched},
                       {"no stars", &empty}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double v[6] = {7, 7, 7, 7, 7, 7};
        EXPECT_FALSE(
            lve::catalogDepthDistanceFit(c.in->stars, c.in->result, v[0], v[1], v[2], v[3], v[4], v[5]));
        for (double x : v) EXPECT_EQ(x, 7.0);
    }
}
