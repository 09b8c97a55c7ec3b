// Catalog star depths: which stars match what, how distances become depths,
// and when the match cache may and may not be reused.
#include "lv_brightstars.h"
#include "lv_catdepth.h"

#include "catalog_writer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kW = 1000;
constexpr int kH = 800;
constexpr double kEpoch = 2016.0;

// What a star placed on a catalog row should look like.
lve::Star starAt(double x, double y, float brightness, int box = 7) {
    lve::Star s;
    s.x = x;
    s.y = y;
    s.brightness = brightness;
    // The box is centred on the pixel that holds the star: with x = 200 and a box of 7 it covers
    // columns 197 to 203.
    s.spriteX0 = int(std::floor(x)) - box / 2;
    s.spriteY0 = int(std::floor(y)) - box / 2;
    s.spriteW = box;
    s.spriteH = box;
    // A marker value: a star that still has 0.123 after a call was not written to.
    s.depth = 0.123f;
    return s;
}

// A solved 1000 x 800 image at 2"/px far from every bright star, a catalog
// file written into a temporary folder and the detected stars of the field.
// Stars with a distance get a catalog row at their position; the others have
// none. Distances are those the catalog gives back (they are stored rounded).
struct Field {
    // Held by pointer so that a Field can be returned by value while the TempDir object stays
    // where it is. It must be declared before path, whose initializer uses it.
    std::unique_ptr<lvtest::TempDir> dir = std::make_unique<lvtest::TempDir>();
    std::string path = dir->file("gaia_lv.cat");
    lve::Wcs wcs;
    std::vector<lvtest::CatalogStar> rows;
    std::vector<lve::Star> stars;
    // Runs parallel to stars: add() appends to both, so an index serves for either.
    std::vector<double> distances; // per star, 0 without a row
    lve::GaiaCatalogSet set;
    lve::Image depth{kW, kH, 0};

    explicit Field(double ra = 150.0, double dec = 30.0) {
        // EXPECT and not ASSERT, because a fatal assertion returns from its function in a way that
        // a constructor does not allow.
        EXPECT_TRUE(lve::makeSyntheticWcs(ra, dec, 2.0, 0.0, kW, kH, wcs));
        // A flat scene depth of 0.25, so the scene's share in a mixed depth is the same wherever a
        // star lies.
        std::fill(depth.data.begin(), depth.data.end(), 0.25f);
    }
    // Adds a star; with distancePc > 0 also its catalog row.
    void add(double x, double y, float brightness, double distancePc) {
        stars.push_back(starAt(x, y, brightness));
        double stored = 0.0;
        if (distancePc > 0.0) {
            lvtest::CatalogStar r;
            // The row gets the sky position of the star's own pixel, so a match under the same
            // solution has practically no offset.
            EXPECT_TRUE(wcs.imageToCelestial(x, y, r.ra, r.dec));
            r.distancePc = distancePc;
            r.mag = 12.0;
            rows.push_back(r);
            // Encoding and decoding the row gives the distance as the file will hold it. Tests
            // compare with this value, since the requested one may differ by the rounding.
            stored = lvtest::decodeCodes(lvtest::encodeStar(r)).distance;
        }
        distances.push_back(stored);
    }
    // Writes the catalog and opens the set.
    void write() {
        // Call this after the last add(): rows added later are not in the file. A failed ASSERT
        // ends only write(), and the test continues with a set that is not open.
        ASSERT_TRUE(lvtest::writeBytes(path, lvtest::buildCatalog(rows, 5, true)));
        std::string err;
        ASSERT_TRUE(set.open(path, &err)) << err;
    }
};

lve::StarDepthParams depthSettings(float plane = 0.5f, float range = 0.4f) {
    lve::StarDepthParams p;
    p.model = 3;
    p.plane = plane;
    // The depth window is centred on plane and as wide as range, so the defaults 0.5 and 0.4 give
    // 0.3 to 0.7. Many expected values below rest on these two ends.
    p.range = range;
    p.floatation = 1.0f; // the catalog depth alone
    // No lift toward the viewer and, with 0 for keepBrightest, no culling: each star of the list
    // takes part.
    p.pop = 0.0f;
    p.keepBrightest = 0;
    return p;
}

lve::CatalogDepthParams absoluteScale(double nearPc, double farPc) {
    lve::CatalogDepthParams c;
    // 1 selects the absolute scale, whose ends are the two distances given here. Tests that keep
    // the default use the relative scale, which takes its spread from the matched stars.
    c.depthScale = 1;
    c.absNearPc = float(nearPc);
    c.absFarPc = float(farPc);
    return c;
}

// A field of two matched stars (near and far) and one unmatched star.
Field nearFarField(double nearPc = 20.0, double farPc = 2000.0) {
    Field f;
    // Tests rely on this order: star 0 is the near one, star 1 the far one and star 2 the one
    // without a row.
    f.add(200, 200, 0.5f, nearPc);
    f.add(600, 400, 0.4f, farPc);
    f.add(800, 700, 0.3f, 0.0);
    f.write();
    return f;
}

} // namespace

TEST(CatalogDepths, RefusesWhatItCannotPlaceAndLeavesDepthsAlone) {
    Field f = nearFarField();
    struct Case {
        const char* name;
        bool unsolved, oneStar, emptySet, noDepthMap, shortDepthMap;
    } const cases[] = {
        {"unsolved image", true, false, false, false, false},
        {"a single star", false, true, false, false, false},
        {"no catalog open", false, false, true, false, false},
        {"depth map without pixels", false, false, false, true, false},
        {"depth map shorter than its size", false, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<lve::Star> stars = f.stars;
        // The star that stays has a catalog row, so the refusal comes from the length of the list
        // and not from a missing match.
        if (c.oneStar) stars.resize(1);
        lve::Wcs wcs = c.unsolved ? lve::Wcs{} : f.wcs;
        lve::GaiaCatalogSet none;
        lve::Image depth = c.noDepthMap ? lve::Image{} : f.depth;
        // Width and height stay as they were while half the pixels go, so looking up a star by the
        // stated size could read past the data.
        if (c.shortDepthMap) depth.data.resize(depth.data.size() / 2);
        lve::CatalogMatchResult result;
        // Leftovers from an earlier run: a refused call must still reset the result, or a caller
        // would show old counts.
        result.summary = "stale";
        result.matched = 9;
        EXPECT_FALSE(lve::assignCatalogStarDepths(depth, stars, depthSettings(), lve::CatalogDepthParams{},
                                                  wcs, c.emptySet ? none : f.set, kEpoch, &result));
        for (const lve::Star& s : stars) EXPECT_FLOAT_EQ(s.depth, 0.123f);
        EXPECT_EQ(result.matched, 0);
        EXPECT_EQ(result.summary, "");
        // The source is filled in even when the call is refused.
        EXPECT_EQ(result.source, "catalog");
        EXPECT_TRUE(result.kinds.empty());
    }
}

TEST(CatalogDepths, MatchedStarsSitInTheWindowByDistanceAndTheResultSaysSo) {
    Field f = nearFarField();
    lve::CatalogMatchResult r;
    // Absolute scale spanning exactly the two distances: the near star takes
    // the window's top, the far one its bottom.
    const auto params = absoluteScale(f.distances[0], f.distances[1]);
    ASSERT_TRUE(lve::assignCatalogStarDepths(f.depth, f.stars, depthSettings(0.5f, 0.4f), params, f.wcs,
                                             f.set, kEpoch, &r));
    EXPECT_NEAR(f.stars[0].depth, 0.7, 1e-5);
    EXPECT_NEAR(f.stars[1].depth, 0.3, 1e-5);
    EXPECT_EQ(r.total, 3);
    EXPECT_EQ(r.matched, 2);
    // The default field lies away from the bright-table stars, so both matches are plain catalog
    // rows.
    EXPECT_EQ(r.brightInFrame, 0);
    EXPECT_EQ(r.kinds, (std::vector<uint8_t>{1, 1, 0}));
    EXPECT_NEAR(r.distances[0], f.distances[0], 1e-9);
    EXPECT_NEAR(r.distances[1], f.distances[1], 1e-9);
    EXPECT_EQ(r.distances[2], 0.0);
    EXPECT_NEAR(r.nearPc, f.distances[0], 1e-6 * f.distances[0]);
    EXPECT_NEAR(r.farPc, f.distances[1], 1e-6 * f.distances[1]);
    EXPECT_EQ(r.summary, "Database: Gaia-based; Measured stars: 2 of 3");
}

TEST(CatalogDepths, AbsoluteScaleWithEqualEndsWidensTheFarEnd) {
    // near = far = 10 pc: far becomes 10.1, so a star at 10 pc is at the top
    // and one at 10.1 pc or beyond at the bottom.
    Field f;
    f.add(200, 200, 0.5f, 10.0);
    f.add(600, 400, 0.4f, 60.0);
    f.write();
    const auto params = absoluteScale(f.distances[0], f.distances[0]);
    ASSERT_TRUE(lve::assignCatalogStarDepths(f.depth, f.stars, depthSettings(0.5f, 0.4f), params, f.wcs,
                                             f.set, kEpoch));
    // The scale is only 0.1 pc long, which magnifies rounding of its ends, hence the looser
    // tolerance. The star at 60 pc lies beyond the far end and is held at the bottom.
    EXPECT_NEAR(f.stars[0].depth, 0.7, 1e-4);
    EXPECT_NEAR(f.stars[1].depth, 0.3, 1e-6);
}

// Both matched stars lie at 300 pc. The relative scale would have to stretch a span of zero, so
// the call fails and writes no depths, although two stars did match.
TEST(CatalogDepths, RelativeScaleNeedsASpreadOfDistances) {
    Field f = nearFarField(300.0, 300.0);
    std::vector<lve::Star> stars = f.stars;
    EXPECT_FALSE(lve::assignCatalogStarDepths(f.depth, stars, depthSettings(), lve::CatalogDepthParams{},
                                              f.wcs, f.set, kEpoch));
    for (const lve::Star& s : stars) EXPECT_FLOAT_EQ(s.depth, 0.123f);
    // The same stars at two distances place fine.
    Field g = nearFarField(30.0, 3000.0);
    EXPECT_TRUE(lve::assignCatalogStarDepths(g.depth, g.stars, depthSettings(), lve::CatalogDepthParams{},
                                             g.wcs, g.set, kEpoch));
    // Nearer stars get the larger depth value.
    EXPECT_GT(g.stars[0].depth, g.stars[1].depth);
}

TEST(CatalogDepths, WindowFollowsPlaneRangeAndExaggeration) {
    // The width is range times exaggeration, with exaggeration at least 1 and the width at most 1.
    // The window is centred on the clamped plane and then shifted, not cut, to fit 0 to 1. Plane
    // 0.9 with range 0.6 gives 0.6 to 1.2, shifted to 0.4 to 1.0. Plane 1.7 counts as 1, and 0.2 x
    // 2 gives 0.8 to 1.2, shifted to 0.6 to 1.0.
    struct Case {
        const char* name;
        float plane, range, exaggeration;
        double bottom, top;
    } const cases[] = {
        {"centred", 0.5f, 0.4f, 1.0f, 0.3, 0.7},
        {"over the top shifts down", 0.9f, 0.6f, 1.0f, 0.4, 1.0},
        {"below zero shifts up", 0.1f, 0.6f, 1.0f, 0.0, 0.6},
        {"exaggeration 3 x range 0.5 fills 0..1", 0.5f, 0.5f, 3.0f, 0.0, 1.0},
        {"exaggeration below 1 counts as 1", 0.5f, 0.2f, 0.5f, 0.4, 0.6},
        {"plane above 1 is clamped", 1.7f, 0.2f, 2.0f, 0.6, 1.0},
    };
    Field f = nearFarField();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<lve::Star> stars = f.stars;
        auto params = absoluteScale(f.distances[0], f.distances[1]);
        params.exaggeration = c.exaggeration;
        ASSERT_TRUE(lve::assignCatalogStarDepths(f.depth, stars, depthSettings(c.plane, c.range), params,
                                                 f.wcs, f.set, kEpoch));
        // The scale ends exactly at the two stars' distances, so their depths are the window's
        // ends.
        EXPECT_NEAR(stars[0].depth, c.top, 1e-5);
        EXPECT_NEAR(stars[1].depth, c.bottom, 1e-5);
    }
}

TEST(CatalogDepths, UnmatchedStarsByMode) {
    Field f = nearFarField();
    // Window [0.3, 0.7]; the unmatched star is star 2 of brightness 0.3.
    const uint32_t h = uint32_t(2ull * 2654435761ull);
    const double scattered = 0.3 + 0.4 * (double((h >> 8) & 0xFFFF) / 65535.0);
    // By brightness, the star's 0.3 is its place in the window: 0.3 + 0.4 x 0.3 = 0.42. An omitted
    // star that is kept gets the same depth. Only one star is unmatched, so a count of 1 is enough
    // to keep it.
    struct Case {
        const char* name;
        int unmatched;
        bool keepBright;
        int keepCount;
        double expected; // -1: not painted
    } const cases[] = {
        {"scattered by list position", 0, true, 50, scattered},
        {"by brightness", 1, true, 50, 0.3 + 0.4 * 0.3},
        {"omitted, none kept", 2, false, 50, -1.0},
        {"omitted, kept by count", 2, true, 1, 0.3 + 0.4 * 0.3},
        {"omitted, count 0 keeps none", 2, true, 0, -1.0},
        {"unknown mode behaves as scattered", 7, true, 50, scattered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<lve::Star> stars = f.stars;
        auto params = absoluteScale(f.distances[0], f.distances[1]);
        params.unmatched = c.unmatched;
        params.keepBright = c.keepBright;
        params.keepCount = c.keepCount;
        ASSERT_TRUE(
            lve::assignCatalogStarDepths(f.depth, stars, depthSettings(), params, f.wcs, f.set, kEpoch));
        EXPECT_NEAR(stars[2].depth, c.expected, 1e-6);
        EXPECT_NEAR(stars[0].depth, 0.7, 1e-5); // matched stars are never omitted
    }
}

TEST(CatalogDepths, SceneDepthWeightAndLift) {
    Field f = nearFarField();
    auto sp = depthSettings();
    sp.floatation = 0.5f; // half catalog depth, half scene depth (0.25)
    sp.pop = 0.5f;        // then half way toward the viewer
    ASSERT_TRUE(lve::assignCatalogStarDepths(
        f.depth, f.stars, sp, absoluteScale(f.distances[0], f.distances[1]), f.wcs, f.set, kEpoch));
    // The mix is 0.35 + 0.125 = 0.475. The lift then closes half of the remaining way to 1, which
    // gives 0.7375. Lifting before mixing would give another value.
    const double v = 0.7 * 0.5 + 0.25 * 0.5;
    EXPECT_NEAR(f.stars[0].depth, v + (1.0 - v) * 0.5, 1e-5);
}

TEST(CatalogDepths, OnlyTheBrightestTakePartWhenCulled) {
    // 500 stars, every one on a catalog row; N = 100 paints exactly the 100
    // brightest and counts only them as matched.
    Field f;
    for (int i = 0; i < 500; ++i) {
        // 37 and 500 share no factor, so j takes each value from 0 to 499 once and no two stars
        // tie in brightness. Star 1 has j = 37, star 14 has j = 18.
        const int j = (i * 37) % 500; // brightness order unlike list order
        // A grid of 25 by 20 with 40 pixels between stars: x runs from 20 to 980 and y from 20 to
        // 780, so all lie in the image and the 7-pixel boxes do not touch.
        f.add(20 + 40 * (i % 25), 20 + 40 * (i / 25), 0.1f + 0.001f * float(j), 20.0 + 5.0 * i);
    }
    f.write();
    auto sp = depthSettings();
    sp.keepBrightest = 100;
    lve::CatalogMatchResult r;
    ASSERT_TRUE(lve::assignCatalogStarDepths(f.depth, f.stars, sp, lve::CatalogDepthParams{}, f.wcs, f.set,
                                             kEpoch, &r));
    // Exactly the stars with j from 400 to 499 reach this value. It is computed with the same
    // float expression as the brightnesses, so the star at j = 400 compares equal and counts as
    // painted.
    const float threshold = 0.1f + 0.001f * 400.0f;
    int painted = 0;
    for (const lve::Star& s : f.stars) {
        if (s.brightness >= threshold) {
            EXPECT_GE(s.depth, 0.0f);
            ++painted;
        } else {
            // -1 marks a star that is not painted.
            EXPECT_EQ(s.depth, -1.0f);
        }
    }
    EXPECT_EQ(painted, 100);
    EXPECT_EQ(r.matched, 100);
    // Culled stars drop out of the matched count but stay in the total.
    EXPECT_EQ(r.summary, "Database: Gaia-based; Measured stars: 100 of 500");
}

TEST(CatalogDepths, SummaryCountsMatchedOfAll) {
    Field f;
    for (int i = 0; i < 120; ++i) {
        // The first 37 stars get rows at 50 to 770 pc; the other 83 have none, which gives "37 of
        // 120".
        const bool matched = i < 37;
        f.add(30 + 80 * (i % 12), 30 + 70 * (i / 12), 0.5f, matched ? 50.0 + 20.0 * i : 0.0);
    }
    f.write();
    lve::CatalogMatchResult r;
    ASSERT_TRUE(lve::assignCatalogStarDepths(f.depth, f.stars, depthSettings(), lve::CatalogDepthParams{},
                                             f.wcs, f.set, kEpoch, &r));
    EXPECT_EQ(r.summary, "Database: Gaia-based; Measured stars: 37 of 120");
}

TEST(CatalogDepths, ABrightTableStarInsideASpriteWinsOverACatalogRow) {
    // A field centred on the first bright-table star (HIP 122); a catalog row
    // lies at the detected star's centre, the bright star inside its sprite.
    const lve::BrightStar& b = lve::s_lvBrightStars[0];
    double ra, dec;
    // The table position is moved to the catalog epoch first. The field has to be centred where
    // the match will look for the star.
    lve::brightStarPositionAt(b, kEpoch, ra, dec);
    Field f(ra, dec);
    double bx, by;
    ASSERT_TRUE(f.wcs.celestialToImage(ra, dec, bx, by));
    // The row lies right on the centroid and the bright star about 2.2 pixels away, yet still
    // inside the 7-pixel box. Choosing by separation alone would take the row and its 900 pc.
    f.add(bx + 2.0, by + 1.0, 0.9f, 900.0); // its row is nearer to the centroid
    f.add(100, 100, 0.3f, 40.0);
    f.add(900, 700, 0.3f, 4000.0);
    f.write();
    lve::CatalogMatchResult r;
    ASSERT_TRUE(lve::assignCatalogStarDepths(f.depth, f.stars, depthSettings(), lve::CatalogDepthParams{},
                                             f.wcs, f.set, kEpoch, &r));
    // At least 1, since other bright-table stars may fall into the same frame.
    EXPECT_GE(r.brightInFrame, 1);
    EXPECT_EQ(r.kinds[0], lve::kMatchHipparcos);
    // The distance follows from the table's parallax in milliarcseconds: 1000 / parallax in
    // parsecs. This shows that the 900 pc of the row was not used.
    EXPECT_NEAR(r.distances[0], 1000.0 / double(b.parallax), 1e-6);
    EXPECT_EQ(r.kinds[1], lve::kMatchGaia);
}

TEST(CatalogDepths, StarsOutsideTheImageOrWithoutAPositionStayUnmatched) {
    Field f = nearFarField();
    std::vector<lve::Star> stars = f.stars;
    lve::Star nan = starAt(0, 0, 0.2f);
    nan.x = std::numeric_limits<double>::quiet_NaN();
    lve::Star farOut = starAt(1e12, -1e12, 0.2f);
    lve::Star hugeBox = starAt(500, 400, 0.2f);
    // Left edge plus width exceeds the range of int, so box edges need wider arithmetic. The
    // centre at (500, 400) is inside the image and has no row, so the star has to stay unmatched
    // however large its box claims to be.
    hugeBox.spriteX0 = INT_MAX - 5;
    hugeBox.spriteW = INT_MAX;
    hugeBox.spriteH = INT_MAX;
    lve::Star negativeBox = starAt(-50, -50, 0.2f);
    // Negative sizes turn the box inside out, at a position that is also off the image.
    negativeBox.spriteW = -40;
    negativeBox.spriteH = -40;
    for (const lve::Star& s : {nan, farOut, hugeBox, negativeBox}) stars.push_back(s);
    lve::CatalogMatchResult r;
    ASSERT_TRUE(lve::assignCatalogStarDepths(f.depth, stars, depthSettings(), lve::CatalogDepthParams{},
                                             f.wcs, f.set, kEpoch, &r));
    // The first three stars keep their usual results: odd entries in the list must not disturb the
    // matching of the others.
    EXPECT_EQ(r.kinds, (std::vector<uint8_t>{1, 1, 0, 0, 0, 0, 0}));
    for (const lve::Star& s : stars) {
        // Unmatched stars still get a depth in the default mode. A NaN would fail both
        // comparisons, so this also shows that the missing position does not leak into the depth.
        EXPECT_GE(s.depth, 0.0f);
        EXPECT_LE(s.depth, 1.0f);
    }
}

TEST(CatalogMatchCache, ReusedForNewDepthSettingsEvenWithoutTheCatalogFile) {
    Field f = nearFarField();
    lve::CatalogMatchCache cache;
    lve::CatalogMatchResult first, second;
    std::vector<lve::Star> a = f.stars, b = f.stars, c = f.stars;
    ASSERT_TRUE(lve::assignCatalogStarDepths(f.depth, a, depthSettings(0.5f, 0.4f), lve::CatalogDepthParams{},
                                             f.wcs, f.set, kEpoch, &first, &cache));
    EXPECT_FALSE(cache.key.empty());
    EXPECT_EQ(cache.kinds.size(), 3u);
    // From here a new match is impossible, so a second success can only come from the cache.
    std::filesystem::remove(f.path);
    // Another plane: a re-map on the stored match.
    ASSERT_TRUE(lve::assignCatalogStarDepths(f.depth, b, depthSettings(0.3f, 0.4f), lve::CatalogDepthParams{},
                                             f.wcs, f.set, kEpoch, &second, &cache));
    EXPECT_EQ(second.kinds, first.kinds);
    EXPECT_EQ(second.distances, first.distances);
    // Moving the plane from 0.5 to 0.3 moves the window from 0.3..0.7 to 0.1..0.5, so the near
    // star drops by 0.2. Plane and range therefore must not be part of the cache key.
    EXPECT_NEAR(b[0].depth, a[0].depth - 0.2f, 1e-5);
    // Without the cache the missing file is noticed.
    EXPECT_FALSE(lve::assignCatalogStarDepths(f.depth, c, depthSettings(), lve::CatalogDepthParams{}, f.wcs,
                                              f.set, kEpoch));
}

TEST(CatalogMatchCache, NeverServesAMatchForOtherStarsSolutionOrCatalog) {
    Field f = nearFarField();
    lve::CatalogMatchCache primed;
    ASSERT_TRUE(lve::assignCatalogStarDepths(f.depth, f.stars, depthSettings(), lve::CatalogDepthParams{},
                                             f.wcs, f.set, kEpoch, nullptr, &primed));

    lve::Wcs moved;
    // A shift of 0.01 degree in RA at Dec 30 is about 16 pixels at 2"/px, far more than the offset
    // of a true match.
    ASSERT_TRUE(lve::makeSyntheticWcs(150.01, 30.0, 2.0, 0.0, kW, kH, moved));
    std::vector<lve::Star> swapped = f.stars;
    std::swap(swapped[1], swapped[2]); // the star-list sum cannot see this
    std::vector<lve::Star> shifted = f.stars;
    shifted[0].x += 131.0; // nor this pair of moves
    shifted[0].y -= 1.0;
    lve::CatalogDepthParams fainter;
    // The rows have magnitude 12, so this limit would select the same ones as before. The key
    // still has to change, because it is built from the settings and not from the outcome.
    fainter.limitMag = 16.0f;

    // Another catalog under the same name: the same rows written unpacked.
    lvtest::TempDir other;
    const std::string otherPath = other.file("gaia_lv.cat");
    ASSERT_TRUE(lvtest::writeBytes(otherPath, lvtest::buildCatalog(f.rows, 5, true)));
    lve::GaiaCatalogSet same, changed;
    ASSERT_TRUE(same.open(otherPath));
    const lve::CatalogDepthParams defaults;
    lve::CatalogMatchCache sameCache;
    {
        // Must run before the file is rewritten below: sameCache has to describe the packed file.
        // Path and rows stay the same, so neither would reveal the change.
        std::vector<lve::Star> s = f.stars;
        ASSERT_TRUE(lve::assignCatalogStarDepths(f.depth, s, depthSettings(), defaults, f.wcs, same, kEpoch,
                                                 nullptr, &sameCache));
    }
    ASSERT_TRUE(lvtest::writeBytes(otherPath, lvtest::buildCatalog(f.rows, 5, false)));
    ASSERT_TRUE(changed.open(otherPath));

    struct Case {
        const char* name;
        const std::vector<lve::Star>* stars;
        const lve::Wcs* wcs;
        const lve::CatalogDepthParams* params;
        double epoch;
        bool changedCatalog;
    };
    std::vector<Case> cases = {
        {"another solution", &f.stars, &moved, &defaults, kEpoch, false},
        {"two stars trade places", &swapped, &f.wcs, &defaults, kEpoch, false},
        {"a star moves without changing the sum", &shifted, &f.wcs, &defaults, kEpoch, false},
        {"another limit magnitude", &f.stars, &f.wcs, &fainter, kEpoch, false},
        {"another epoch", &f.stars, &f.wcs, &defaults, 2030.0, false},
        {"a changed catalog file", &f.stars, &f.wcs, &defaults, kEpoch, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from its own copy of a filled cache, so a refill in one case cannot
        // help or spoil the next.
        lve::CatalogMatchCache cache = c.changedCatalog ? sameCache : primed;
        const std::string before = cache.key;
        std::vector<lve::Star> s = *c.stars;
        lve::CatalogMatchResult r;
        // The return value is left unchecked, since some cases may find too few matches to place
        // stars. What counts is that the old key does not survive.
        lve::assignCatalogStarDepths(f.depth, s, depthSettings(), *c.params, *c.wcs,
                                     c.changedCatalog ? changed : f.set, c.epoch, &r, &cache);
        EXPECT_NE(cache.key, before);
    }
    // After the swap the kinds follow the stars, not the list positions.
    lve::CatalogMatchCache cache = primed;
    lve::CatalogMatchResult r;
    ASSERT_TRUE(lve::assignCatalogStarDepths(f.depth, swapped, depthSettings(), defaults, f.wcs, f.set,
                                             kEpoch, &r, &cache));
    // The star without a row now stands at index 1. Serving the old match would give 1, 1, 0 and
    // hand the far star's distance to the wrong star.
    EXPECT_EQ(r.kinds, (std::vector<uint8_t>{1, 0, 1}));
}

TEST(CatalogMatchCache, AKeyThatMatchesButVectorsOfAnotherLengthIsNotUsed) {
    Field f = nearFarField();
    lve::CatalogMatchCache cache;
    ASSERT_TRUE(lve::assignCatalogStarDepths(f.depth, f.stars, depthSettings(), lve::CatalogDepthParams{},
                                             f.wcs, f.set, kEpoch, nullptr, &cache));
    // The key stays valid, so only the lengths can give the damage away. The false kinds make any
    // use of the stored match visible: it would report no matches at all.
    cache.kinds.assign(3, lve::kMatchNone); // damaged: nothing matched
    cache.mag.pop_back();                   // and one vector too short
    lve::CatalogMatchResult r;
    ASSERT_TRUE(lve::assignCatalogStarDepths(f.depth, f.stars, depthSettings(), lve::CatalogDepthParams{},
                                             f.wcs, f.set, kEpoch, &r, &cache));
    // The true kinds show that a new match was made, and the restored length of mag shows that the
    // cache was refilled with it.
    EXPECT_EQ(r.kinds, (std::vector<uint8_t>{1, 1, 0}));
    EXPECT_EQ(cache.mag.size(), 3u);
}
