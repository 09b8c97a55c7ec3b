// The distance chart's feed: parallel depth and distance lists in catalog, synthetic and plain modes,
// the least-squares fit of synthetic stars, and the lookup texts.
#include "startools/SddFeed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Checks that the chart feed turns stars and catalog matches into depth and distance lists, and
// that its line fit and lookup sentences come out exactly. The star helper builds an input from
// just a depth and a distance; a distance left out is 0. Each ParallelLists case works on its own
// copy of the match result, so shortening it does not affect the next case.
lve::Star star(float depth, float distancePc = 0.0f) {
    lve::Star s;
    s.depth = depth;
    s.distancePc = distancePc;
    return s;
}

TEST(SddFeed, ParallelLists) {
    // The second and third stars have a negative and a NaN depth. Both must drop out of the depth
    // and distance lists together, so only 0.2 and 0.8 remain, even though the second star has a
    // match at 40.
    const std::vector<lve::Star> stars = {star(0.2f, 100.0f), star(-1.0f, 50.0f),
                                          star(std::numeric_limits<float>::quiet_NaN(), 70.0f),
                                          star(0.8f, 10.0f)};
    lve::CatalogMatchResult match;
    // Kind 1 is a match and 0 is none: the star at 0.2 brings its 300, and the one at 0.8 brings
    // 0.
    match.kinds = {1, 1, 0, 0};
    match.distances = {300.0, 40.0, 0.0, 0.0};
    struct Case {
        const char* name;
        bool realStarDepth, synthetic;
        size_t matchSize;
        std::vector<double> distances;
    };
    const Case kCases[] = {
        {"catalog: unmatched contribute 0", true, false, 4, {300.0, 0.0}},
        {"catalog list of another length: synthetic distances", true, true, 3, {100.0, 10.0}},
        {"synthetic", false, true, 4, {100.0, 10.0}},
        {"neither: no distances", false, false, 4, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::CatalogMatchResult m = match;
        // With 3 entries for 4 stars the match can no longer be paired by index, so the stars' own
        // distances, 100 and 10, are used.
        m.kinds.resize(c.matchSize);
        m.distances.resize(c.matchSize);
        const sdd::ChartData data = sdd::chartData(stars, m, c.realStarDepth, c.synthetic);
        EXPECT_EQ(data.depths, (std::vector<float>{0.2f, 0.8f}));
        EXPECT_EQ(data.distances, c.distances);
    }
}

// The fourth star has distance 0, which has no logarithm. It must be left out, or the slope and
// intercept would not come out exact.
TEST(SddFeed, SyntheticFit) {
    // log10(d) = -2 x depth + 3 exactly.
    const std::vector<lve::Star> stars = {star(0.0f, 1000.0f), star(0.5f, 100.0f), star(1.0f, 10.0f),
                                          star(0.3f, 0.0f)};
    const sdd::ChartData data = sdd::chartData(stars, lve::CatalogMatchResult(), false, true);
    ASSERT_TRUE(data.fitOk);
    EXPECT_NEAR(data.slope, -2.0, 1e-9);
    EXPECT_NEAR(data.intercept, 3.0, 1e-9);
    // Both start at 7 so that a refused fit can be seen to leave the slope as it was.
    double slope = 7, intercept = 7;
    EXPECT_FALSE(sdd::fitDepthDistance({0.5f, 0.5f}, {10.0, 100.0}, slope, intercept)); // no spread
    EXPECT_FALSE(sdd::fitDepthDistance({0.5f}, {10.0}, slope, intercept));
    EXPECT_EQ(slope, 7);
    EXPECT_FALSE(sdd::chartData(stars, lve::CatalogMatchResult(), false, false).fitOk);
}

TEST(SddFeed, LookupTexts) {
    EXPECT_EQ(sdd::lookupFoundText(QStringLiteral("M 31"), QStringLiteral("778 kpc")),
              QStringLiteral("M 31: 778 kpc"));
    // With no catalog name the sentence uses what was typed; otherwise, as in the next check, the
    // catalog's spelling replaces "ngc7000".
    EXPECT_EQ(sdd::lookupNoDistanceText(QString(), QStringLiteral("NGC 1")),
              QStringLiteral("NGC 1 is in the catalog, but with no distance on file."));
    EXPECT_EQ(sdd::lookupNoDistanceText(QStringLiteral("NGC 7000"), QStringLiteral("ngc7000")),
              QStringLiteral("NGC 7000 is in the catalog, but with no distance on file."));
    EXPECT_EQ(
        sdd::lookupUnknownText(QStringLiteral("Foo")),
        QStringLiteral(
            "\"Foo\" is not in the object catalog - try another designation (NGC / IC / M / Sh2 / B)."));
}

} // namespace
