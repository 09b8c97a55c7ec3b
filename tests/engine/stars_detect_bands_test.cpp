// Detection without a cache makes its residual and brightest planes from the background a band of
// rows at a time, never holding the background whole beside them; with a cache they come from the
// whole blurred background. Both must give the same stars and starless image, bit for bit, also
// when a band's edge runs through a star.
#include "lv_engine.h"
#include "lv_engine_parallel.h"
#include "lv_stars.h"
#include "star_bits.h"
#include "star_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A field whose stars sit on every 20th row (and half a row off it). With a background scale of
// 1.5 the blur's radius is 5, so three to eleven threads cut the 240 rows into twelve bands of 20
// (the blur's bands are at least four radii tall); one thread takes them as one band, and thirteen
// or more leave too few rows per thread for bands: the whole plane is blurred in two passes.
lve::Image bandEdgeField(int kind) {
    lvtest::StarFieldSpec plan;
    plan.width = 300;
    plan.height = 240;
    plan.kind = kind;
    plan.count = 80;
    plan.seed = 17;
    plan.minAmplitude = 0.05;
    plan.maxAmplitude = 0.9;
    plan.minSigma = 0.7;
    plan.maxSigma = 2.0;
    plan.margin = 0;
    plan.background = 0.06;
    plan.cloudAmplitude = 0.25;
    plan.clouds = 3;
    lvtest::StarField field = lvtest::makeStarField(plan);
    for (int row = 20; row < plan.height; row += 20)
        for (int k = 0; k < 5; ++k) {
            const double x = 17.0 + 61.0 * k + row % 7;
            lvtest::addGaussianStar(field.image, {x, double(row) - (k % 2 ? 0.5 : 0.0), 0.5 + 0.08 * k, 1.2});
        }
    lvtest::SeededRandom noise(5);
    for (float& v : field.image.data) v += float(noise.uniform(0.0, 0.02));
    return field.image;
}

TEST(DetectStarsBands, BandsOfRowsGiveTheBitsOfWholePlanes) {
    for (const int kind : {0, 1}) {
        SCOPED_TRACE(kind ? "colour" : "grey");
        const lve::Image image = bandEdgeField(kind);
        lve::StarDetectParams params = lvtest::panelDefaults();
        params.backgroundScale = 1.5f;
        params.threshold = 2.0f;
        params.minBrightness = 0.02f;

        // The reference: whole planes (a cache keeps the whole background), one thread.
        std::vector<lve::Star> whole;
        lve::Image wholeStarless;
        {
            const lve::detail::WorkerCountOverride threads(1);
            lve::StarDetectionCache cache;
            lve::detectStars(image, whole, wholeStarless, params, nullptr, &cache);
        }
        int onEdges = 0;
        for (const lve::Star& s : whole) onEdges += std::abs(s.y - 20.0 * std::round(s.y / 20.0)) < 1.0;
        ASSERT_GE(onEdges, 20) << "stars on the bands' edges";

        for (const int count : {1, 3, 7, 11, 13}) {
            SCOPED_TRACE(count);
            const lve::detail::WorkerCountOverride threads(count);
            std::vector<lve::Star> banded;
            lve::Image bandedStarless;
            lve::detectStars(image, banded, bandedStarless, params);
            lvtest::expectSameStarBits(whole, banded);
            EXPECT_TRUE(lvtest::sameFloatBits(bandedStarless.data, wholeStarless.data));
        }
    }
}

// Four threads cut 160 rows into sixteen bands of ten rows. A row of stars lies across every band's
// edge, each star a component of its own that two bands share with a peak in each, and a few wide stars reach
// over three bands: on the wide field there are more pieces of such stars than a band can number.
lve::Image starsAcrossEdges(int width) {
    lvtest::StarFieldSpec plan;
    plan.width = width;
    plan.height = 160;
    plan.kind = 0;
    plan.count = 0;
    plan.seed = 23;
    plan.background = 0.06;
    lvtest::StarField field = lvtest::makeStarField(plan);
    for (int edge = 10; edge < plan.height; edge += 10)
        for (int x = 3; x < width - 3; x += 5)
            for (const double dy : {-2.0, 1.0}) // two peaks, on either side of the edge
                lvtest::addGaussianStar(field.image, {double(x), edge + dy, 0.3 + 0.05 * (x % 7), 0.6});
    for (int x = 40; x < width; x += 400)
        lvtest::addGaussianStar(field.image, {x + 0.5, 80.0 + x % 3, 0.8, 4.0});
    lvtest::SeededRandom noise(11);
    for (float& v : field.image.data) v += float(noise.uniform(0.0, 0.02));
    return field.image;
}

TEST(DetectStarsBands, StarsAcrossBandEdgesGiveTheBitsOfOneThread) {
    for (const int width : {2000, 12000}) {
        SCOPED_TRACE(width);
        const lve::Image image = starsAcrossEdges(width);
        lve::StarDetectParams params = lvtest::panelDefaults();
        params.threshold = 2.0f;
        params.minBrightness = 0.02f;
        std::vector<lve::Star> serial, banded;
        lve::Image serialStarless, bandedStarless;
        {
            const lve::detail::WorkerCountOverride threads(1);
            lve::detectStars(image, serial, serialStarless, params);
        }
        ASSERT_GT(serial.size(), size_t(width) / 5 * 10) << "stars on the bands' edges";
        const lve::detail::WorkerCountOverride threads(4);
        lve::detectStars(image, banded, bandedStarless, params);
        lvtest::expectSameStarBits(serial, banded);
        EXPECT_TRUE(lvtest::sameFloatBits(bandedStarless.data, serialStarless.data));
    }
}

} // namespace
