// HEALPix NESTED pixels: centres, points inside pixels, the pixel of a
// position, and the disc query that picks the catalog chunks a cone touches.
#include "lv_catalog.h"

#include "star_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace {

bool inRanges(const std::vector<lve::PixelRange>& ranges, uint64_t pixel) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [pixel](const lve::PixelRange& r) { return r.first <= pixel && pixel <= r.last; });
}

void expectAscendingDisjoint(const std::vector<lve::PixelRange>& ranges) {
    for (size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_LE(ranges[i].first, ranges[i].last);
        if (i) {
            EXPECT_GT(ranges[i].first, ranges[i - 1].last + 1) << "runs not merged or not ascending";
        }
    }
}

TEST(HealpixTest, KnownCentres) {
    struct Case {
        const char* name;
        int order;
        uint64_t pixel;
        double ra, dec;
    };
    const double northFace = std::asin(2.0 / 3.0) * 180.0 / M_PI;
    const Case kCases[] = {
        {"order 0 face 0", 0, 0, 45.0, northFace},
        {"order 0 face 4 straddles RA 0", 0, 4, 0.0, 0.0},
        {"order 0 face 7", 0, 7, 270.0, 0.0},
        {"order 0 face 11", 0, 11, 315.0, -northFace},
        {"order 1 southern corner of face 0", 1, 0, 45.0, std::asin(1.0 / 3.0) * 180.0 / M_PI},
        {"order 1 polar pixel of face 0", 1, 3, 45.0, std::asin(11.0 / 12.0) * 180.0 / M_PI},
        {"order 1 polar pixel of face 9", 1, 36, 135.0, -std::asin(11.0 / 12.0) * 180.0 / M_PI},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        double ra = -1, dec = -1;
        lve::healpixNestCenter(c.order, c.pixel, ra, dec);
        EXPECT_NEAR(ra, c.ra, 1e-9);
        EXPECT_NEAR(dec, c.dec, 1e-9);
    }
}

TEST(HealpixTest, EveryCentreMapsBackToItsPixelAndMatchesThePointForm) {
    for (int order : {0, 1, 2, 4, 5}) {
        SCOPED_TRACE(order);
        const uint64_t n = lve::healpixPixelCount(order);
        for (uint64_t p = 0; p < n; ++p) {
            double ra, dec, pra, pdec;
            lve::healpixNestCenter(order, p, ra, dec);
            ASSERT_GE(ra, 0.0);
            ASSERT_LT(ra, 360.0);
            ASSERT_EQ(lve::healpixNestPixel(order, ra, dec), p) << "pixel " << p;
            lve::healpixNestPoint(order, p, 0.5, 0.5, pra, pdec);
            ASSERT_LT(lve::angularDistanceDeg(ra, dec, pra, pdec), 1e-6) << "pixel " << p;
        }
    }
}

// Points anywhere inside a pixel (not only its centre) belong to it: this
// ties the point form, which the disc query relies on, to the pixel lookup.
TEST(HealpixTest, PointsInsideAPixelBelongToIt) {
    lvtest::SeededRandom rng(31);
    for (int order : {0, 1, 3, 6, 10, 12, 20}) {
        SCOPED_TRACE(order);
        const uint64_t n = lve::healpixPixelCount(order);
        for (int k = 0; k < 3000; ++k) {
            const uint64_t p = rng.next() % n;
            const double fx = rng.uniform(0.02, 0.98), fy = rng.uniform(0.02, 0.98);
            double ra, dec;
            lve::healpixNestPoint(order, p, fx, fy, ra, dec);
            ASSERT_EQ(lve::healpixNestPixel(order, ra, dec), p) << "pixel " << p << " at " << fx << "," << fy;
        }
    }
}

TEST(HealpixTest, AngularDistance) {
    struct Case {
        const char* name;
        double ra1, dec1, ra2, dec2, want;
    };
    const Case kCases[] = {
        {"same point", 10, 20, 10, 20, 0},      {"quarter turn on the equator", 0, 0, 90, 0, 90},
        {"opposite points", 0, 0, 180, 0, 180}, {"across RA 0", 359.5, 0, 0.5, 0, 1},
        {"pole, any RA", 0, 90, 123, 90, 0},    {"equator to pole", 77, 0, 5, 90, 90},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(lve::angularDistanceDeg(c.ra1, c.dec1, c.ra2, c.dec2), c.want, 1e-6);
    }
}

// The disc query against a dense scan of every pixel: a pixel with any
// sampled point inside the disc must be chosen, and a chosen pixel must lie
// near the disc (the query picks what the cone touches, not a wide margin).
TEST(HealpixTest, DiscQueryPicksEveryPixelTheDiscTouches) {
    struct Case {
        const char* name;
        int order;
        double ra, dec, radius;
    };
    const Case kCases[] = {
        {"small cone, order 4", 4, 33.3, 12.1, 0.3},
        {"cone on a face corner, order 4", 4, 45.0, 41.8103148958, 2.0},
        {"cone around the north pole", 4, 10.0, 89.9, 3.0},
        {"cone around the south pole", 3, 200.0, -90.0, 7.0},
        {"cone across RA 0", 4, 359.8, -5.0, 4.0},
        {"cone on the belt edge", 4, 120.0, 41.8103148958, 1.5},
        {"wide cone, order 2", 2, 250.0, -30.0, 60.0},
        {"nearly whole sky, order 3", 3, 80.0, 10.0, 170.0},
        {"order 1, tiny cone", 1, 300.0, 60.0, 0.01},
        {"order 5, chunk-size cone", 5, 5.0, -62.0, 1.5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<lve::PixelRange> ranges;
        lve::healpixNestQueryDisc(c.order, c.ra, c.dec, c.radius, ranges);
        expectAscendingDisjoint(ranges);
        const uint64_t n = lve::healpixPixelCount(c.order);
        double pixelSize = std::sqrt(4.0 * M_PI / double(n)) * 180.0 / M_PI;
        for (uint64_t p = 0; p < n; ++p) {
            double nearest = 180.0;
            for (int i = 0; i <= 8; ++i)
                for (int j = 0; j <= 8; ++j) {
                    double ra, dec;
                    lve::healpixNestPoint(c.order, p, i / 8.0, j / 8.0, ra, dec);
                    nearest = std::min(nearest, lve::angularDistanceDeg(c.ra, c.dec, ra, dec));
                }
            if (nearest <= c.radius) {
                ASSERT_TRUE(inRanges(ranges, p)) << "missed pixel " << p << " (" << nearest << " deg)";
            } else if (inRanges(ranges, p)) {
                EXPECT_LT(nearest, c.radius + 2.0 * pixelSize) << "pixel " << p << " is far from the disc";
            }
        }
    }
}

// At orders too fine for a scan of every pixel: points drawn inside small
// discs (a few pixels wide, anywhere on the sky) always fall in a chosen pixel.
TEST(HealpixTest, DiscQueryAtFineOrdersHoldsEveryPointOfTheDisc) {
    lvtest::SeededRandom rng(4101);
    for (int order : {6, 8, 12, 20}) {
        SCOPED_TRACE(order);
        const double pixelSize = std::sqrt(4.0 * M_PI / double(lve::healpixPixelCount(order))) * 180.0 / M_PI;
        for (int k = 0; k < 200; ++k) {
            const double ra = rng.uniform(0.0, 360.0);
            const double dec =
                (k % 10 == 0) ? rng.uniform(89.0, 90.0) : std::asin(rng.uniform(-1.0, 1.0)) * 180.0 / M_PI;
            const double radius = pixelSize * rng.uniform(0.1, 3.0);
            std::vector<lve::PixelRange> ranges;
            lve::healpixNestQueryDisc(order, ra, dec, radius, ranges);
            expectAscendingDisjoint(ranges);
            // Points at the radius and inside it, in every direction: step
            // along a great circle from the centre.
            const double a0 = ra * M_PI / 180.0, d0 = dec * M_PI / 180.0;
            for (int j = 0; j < 64; ++j) {
                const double bearing = 2.0 * M_PI * j / 64.0;
                const double dist = (j % 2 ? radius : radius * rng.uniform()) * M_PI / 180.0;
                const double d = std::asin(std::sin(d0) * std::cos(dist) +
                                           std::cos(d0) * std::sin(dist) * std::cos(bearing));
                const double a = a0 + std::atan2(std::sin(bearing) * std::sin(dist) * std::cos(d0),
                                                 std::cos(dist) - std::sin(d0) * std::sin(d));
                const uint64_t p = lve::healpixNestPixel(order, a * 180.0 / M_PI, d * 180.0 / M_PI);
                ASSERT_TRUE(inRanges(ranges, p))
                    << "disc " << ra << "," << dec << " r=" << radius << " point " << j;
            }
        }
    }
}

TEST(HealpixTest, DiscQueryEdgeInputs) {
    std::vector<lve::PixelRange> ranges;
    lve::healpixNestQueryDisc(6, 10, 10, 0.0, ranges);
    lve::healpixNestQueryDisc(6, 10, 10, -1.0, ranges);
    lve::healpixNestQueryDisc(6, NAN, 10, 1.0, ranges);
    lve::healpixNestQueryDisc(6, 10, 10, NAN, ranges);
    EXPECT_TRUE(ranges.empty());

    lve::healpixNestQueryDisc(12, 10, 10, 180.0, ranges);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].first, 0u);
    EXPECT_EQ(ranges[0].last, lve::healpixPixelCount(12) - 1);
}

// At a high order the query visits the outline of the disc only: a small
// cone picks a handful of pixels, a hemisphere a bounded number of runs.
TEST(HealpixTest, DiscQueryAtHighOrderStaysLocal) {
    std::vector<lve::PixelRange> small;
    lve::healpixNestQueryDisc(12, 150.0, 20.0, 0.05, small);
    uint64_t picked = 0;
    for (const auto& r : small) picked += r.last - r.first + 1;
    EXPECT_GT(picked, 0u);
    EXPECT_LT(picked, 200u);

    std::vector<lve::PixelRange> half;
    lve::healpixNestQueryDisc(12, 150.0, 20.0, 90.0, half);
    expectAscendingDisjoint(half);
    uint64_t covered = 0;
    for (const auto& r : half) covered += r.last - r.first + 1;
    const double fraction = double(covered) / double(lve::healpixPixelCount(12));
    EXPECT_GT(fraction, 0.5);
    EXPECT_LT(fraction, 0.51);
}

} // namespace
