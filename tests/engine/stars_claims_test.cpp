// The detector keeps its pixel claims in a compact form and grows bands of
// rows side by side; what it finds must be exactly what one band on one
// thread finds: seeds in raster order, each grown over the free pixels above
// the growth level, its sprite cut from the claims made before it. The fields are crowded
// (stars touching and overlapping), reach every border, and are larger than
// the detector's claim tiles, so regions straddle tile and band edges.
#include "lv_dsp.h"
#include "lv_engine.h"
#include "lv_engine_parallel.h"
#include "lv_stars.h"
#include "lv_stars_internal.h"
#include "star_bits.h"
#include "star_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct Found {
    std::vector<lve::Star> stars;
    lve::Image starless;
};

void expectSame(const Found& expected, const std::vector<lve::Star>& stars, const lve::Image& starless) {
    lvtest::expectSameStarBits(stars, expected.stars);
    EXPECT_EQ(starless.width, expected.starless.width);
    EXPECT_EQ(starless.height, expected.starless.height);
    EXPECT_TRUE(lvtest::sameFloatBits(starless.data, expected.starless.data));
}

TEST(DetectStarsClaims, CrowdedFieldsMatchGrowingOneRegionAfterAnother) {
    struct Case {
        const char* name;
        int width, height, kind, count;
        uint64_t seed;
        float threshold;
        int maxStarRadius;
        int maxStars;
        bool erasures;
        bool ring; // a thin bright ring of radius 100: one region spanning several tiles
    };
    const Case kCases[] = {
        {"grey, stars touching and overlapping up to the borders", 389, 301, 0, 700, 21, 3.0f, 14, 0, false,
         false},
        {"colour, crowded, with erasures", 300, 290, 1, 600, 22, 2.5f, 14, 0, true, false},
        {"grey, low threshold and small radius: many regions abandoned", 270, 400, 0, 1500, 23, 1.0f, 3, 0,
         false, false},
        {"colour, no radius limit: a ring many tiles wide", 420, 260, 1, 900, 24, 1.5f, 100000, 0, false,
         true},
        {"grey, capped to 100 stars", 260, 260, 0, 1200, 25, 3.0f, 14, 100, false, false},
        {"five channels, one row of tiles", 700, 90, 2, 700, 26, 5.0f, 14, 0, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvtest::StarFieldSpec plan;
        plan.width = c.width;
        plan.height = c.height;
        plan.kind = c.kind == 2 ? 0 : c.kind;
        plan.count = c.count;
        plan.seed = c.seed;
        plan.minAmplitude = 0.03;
        plan.maxAmplitude = 1.0;
        plan.minSigma = 0.6;
        plan.maxSigma = 3.0;
        plan.minSpacing = 0.0;
        plan.margin = 0;
        plan.background = 0.05;
        plan.cloudAmplitude = 0.3;
        plan.clouds = 4;
        lvtest::StarField field = lvtest::makeStarField(plan);
        lve::Image image = field.image;
        if (c.kind == 2) { // the grey plane repeated into five, the last ones dimmer
            image.channels = 5;
            image.data.resize(image.data.size() * 5);
            const size_t n = image.planeSize();
            for (int ch = 1; ch < 5; ++ch)
                for (size_t i = 0; i < n; ++i)
                    image.data[size_t(ch) * n + i] = image.data[i] * (1.0f - 0.15f * ch);
        }
        // Stars centred on the very edge pixels and in the corners.
        const lvtest::FieldStar edges[] = {{0, 0, 0.9, 1.2},
                                           {double(c.width - 1), 0, 0.8, 2.0},
                                           {0, double(c.height - 1), 0.7, 1.0},
                                           {double(c.width - 1), double(c.height - 1), 0.9, 1.5},
                                           {double(c.width / 2), 0, 0.9, 1.0},
                                           {double(c.width / 2), 1, 0.6, 0.8},
                                           {0, double(c.height / 2), 0.9, 2.5},
                                           {double(c.width - 2), double(c.height / 3), 0.9, 1.0},
                                           {double(c.width / 3), double(c.height - 2), 0.9, 1.1}};
        for (const lvtest::FieldStar& s : edges) lvtest::addGaussianStar(image, s);
        if (c.ring) {
            const size_t n = image.planeSize();
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    if (std::abs(std::hypot(x - c.width / 2.0, y - c.height / 2.0) - 100.0) < 1.5)
                        for (int ch = 0; ch < image.channels; ++ch)
                            image.data[size_t(ch) * n + size_t(y) * size_t(c.width) + size_t(x)] += 0.5f;
        }
        lvtest::SeededRandom noise(c.seed * 31);
        for (float& v : image.data) v += float(noise.uniform(0.0, 0.02));

        const std::vector<lve::StarErasure> erasures = {
            lvtest::disc(40, 50, 18, 5, 0), lvtest::disc(150, 120, 25, 8, 1), lvtest::disc(0, 0, 10, 4, 0)};
        lve::StarDetectParams params;
        params.threshold = c.threshold;
        params.maxStarRadius = c.maxStarRadius;
        params.maxStars = c.maxStars;
        const std::vector<lve::StarErasure>* list = c.erasures ? &erasures : nullptr;

        // The growth is the plain form's; what follows it (the star-likeness of
        // each region and the stars found inside the others, the star-free
        // background) reads the finished claims, so one thread is the plain form.
        Found expected;
        {
            const lve::detail::WorkerCountOverride one(1);
            lve::detectStars(image, expected.stars, expected.starless, params, list);
        }
        ASSERT_GT(expected.stars.size(), 20u);
        for (const int threads : {3, 8}) {
            SCOPED_TRACE(threads);
            const lve::detail::WorkerCountOverride limit(threads);
            std::vector<lve::Star> stars;
            lve::Image starless;
            lve::detectStars(image, stars, starless, params, list);
            expectSame(expected, stars, starless);
        }
    }
}

} // namespace
