// The depth shapes the depth editor's Contour and Posterize regions must give
// on synthetic 201 x 201 images: a round distance field, a monotonic ramp from
// the rim, mirrored pinch and bulge, limited height in thin regions, smoothing
// that stays inside, a lossless save, and posterize levels that keep the ends.
#include "lv_depthedit.h"
#include "lv_depthedit_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using lve::DepthAction;
using lve::Image;

// An odd size gives a true centre pixel: 100 has exactly 100 pixels on either side. Both at()
// helpers use N as the row length, so they fit N x N images only.
constexpr int N = 201;

float& at(Image& img, int x, int y) {
    return img.data[size_t(y) * N + size_t(x)];
}
float at(const Image& img, int x, int y) {
    return img.data[size_t(y) * N + size_t(x)];
}

Image disc() {
    Image img(N, N, 0);
    // Pixels at exactly 60 from the centre count as inside, so row 100 is covered from x = 40 to
    // 160.
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) at(img, x, y) = std::hypot(x - 100.0, y - 100.0) <= 60.0 ? 1.0f : 0.0f;
    return img;
}

Image rect(int x0, int x1, int y0, int y1) {
    Image img(N, N, 0);
    // Both ends are included: rows 95 to 105 make 11 rows.
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) at(img, x, y) = 1.0f;
    return img;
}

// A Contour region applied to a depth map filled with `base`.
Image contourProbe(const Image& coverage, float base, double strength, double peak, double smoothness,
                   int option) {
    DepthAction a;
    a.coverage = coverage;
    a.effect = 7;
    a.p1 = strength;
    a.p2 = peak;
    a.option = option;
    a.p3 = smoothness;
    Image mask;
    // The mask has to be derived from the coverage first, as applyActionTo takes it as a separate
    // argument. The empty image passed last means that there is no source picture.
    lve::deriveMask(a, mask);
    Image depth(N, N, 0);
    std::fill(depth.data.begin(), depth.data.end(), base);
    lve::applyActionTo(depth, a, mask, Image());
    return depth;
}

// Sum of second differences along row 100 over x = 45 .. 154.
double roughness(const Image& d) {
    // A second difference is 0 on a flat or evenly sloping stretch, so the sum grows only where
    // the profile bends. The columns read, 44 to 155, all lie inside the disc.
    double s = 0.0;
    for (int x = 45; x <= 154; ++x)
        s += std::fabs(at(d, x - 1, 100) - 2.0 * at(d, x, 100) + at(d, x + 1, 100));
    return s;
}

TEST(ContourShapes, DistanceFieldIsRound) {
    Image d;
    lve::distanceInside(disc(), 0.5f, d);
    double worst = 0.0;
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            const double r = std::hypot(x - 100.0, y - 100.0);
            // At distance r from the centre the rim is 60 - r away. The slack of 1.5 covers the
            // stepped pixel edge, and the outermost ring is left out.
            if (r <= 59.0) worst = std::max(worst, std::fabs(at(d, x, y) - (60.0 - r)));
        }
    EXPECT_LE(worst, 1.5);
    // Both points are about 30 from the centre, one along the row and one on the diagonal (21 *
    // 1.414 = 29.7). Counting steps instead of straight-line distance would set them apart.
    EXPECT_LE(std::fabs(at(d, 70, 100) - at(d, 79, 79)), 2.0);
    EXPECT_EQ(at(d, 0, 0), 0.0f);
}

TEST(ContourShapes, RampRisesMonotonicallyFromTheRim) {
    const Image d = contourProbe(disc(), 0.25f, 0.5, 20, 0, 0);
    EXPECT_NEAR(at(d, 0, 0), 0.25, 1e-6);
    // The centre is far deeper than the 20-pixel ramp, so it gets the full strength: 0.25 + 0.5 =
    // 0.75.
    EXPECT_NEAR(at(d, 100, 100), 0.75, 1e-4);
    double prev = -1.0;
    // A hard step would pass the monotonic check too, so at least one value strictly between base
    // and top is required.
    bool intermediate = false;
    for (int x = 41; x <= 100; ++x) {
        const double v = at(d, x, 100);
        ASSERT_GE(v, prev - 1e-6) << "at x " << x;
        intermediate = intermediate || (v > 0.250001 && v < 0.749999);
        prev = v;
    }
    EXPECT_TRUE(intermediate) << "the ramp is a hard edge";
    // This pixel is about 1.4 pixels deep, since (40, 99) is already outside, and must still be
    // close to the base.
    EXPECT_LE(at(d, 41, 100), 0.3);
}

TEST(ContourShapes, PinchMirrorsBulge) {
    // With base 0.5 and strength 0.3 the peaks are 0.8 and 0.2. Neither reaches 0 or 1, where
    // clamping would spoil the symmetry.
    const Image up = contourProbe(disc(), 0.5f, 0.3, 20, 0, 0);
    const Image down = contourProbe(disc(), 0.5f, 0.3, 20, 0, 1);
    EXPECT_NEAR((at(down, 100, 100) - 0.5) + (at(up, 100, 100) - 0.5), 0.0, 1e-4);
    EXPECT_GT(at(up, 100, 100), 0.5);
}

TEST(ContourShapes, ThinRegionCannotReachFullHeight) {
    // A bar 11 pixels high: its centre is 6 pixels from the edge, 6/20 of the ramp.
    const Image d = contourProbe(rect(20, 179, 95, 105), 0.25f, 1.0, 20, 0, 0);
    const double g = at(d, 100, 100) - 0.25;
    // A straight ramp would give 0.3 here; the wide limits leave the exact shape of the ramp open.
    EXPECT_GE(g, 0.15);
    EXPECT_LE(g, 0.45);
}

TEST(ContourShapes, SmoothingRoundsTheProfileAndStaysInside) {
    const Image hard = contourProbe(disc(), 0.25f, 0.5, 30, 0, 0);
    const Image soft = contourProbe(disc(), 0.25f, 0.5, 30, 1, 0);
    // Far outside the disc the depth must stay at the base even with full smoothing.
    EXPECT_NEAR(at(soft, 0, 0), 0.25, 1e-6);
    EXPECT_LT(roughness(soft), roughness(hard));
}

TEST(ContourShapes, RegionSurvivesTheSavedForm) {
    DepthAction a;
    a.coverage = disc();
    a.feather = 2.0f;
    a.grow = -1;
    a.effect = 7;
    a.p1 = 0.62;
    a.p2 = 37;
    a.option = 1;
    a.p3 = 0.8;
    const std::vector<uint8_t> blob = lve::serializeActions({a}, N, N);
    std::vector<DepthAction> back;
    ASSERT_TRUE(lve::deserializeActions(blob.data(), blob.size(), N, N, back));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].effect, 7);
    EXPECT_NEAR(back[0].p1, 0.62, 1e-9);
    EXPECT_NEAR(back[0].p2, 37, 1e-9);
    EXPECT_NEAR(back[0].p3, 0.8, 1e-9);
    EXPECT_EQ(back[0].option, 1);
    // The comparison can be exact because this coverage holds only 0 and 1, which one byte stores
    // without loss.
    EXPECT_EQ(back[0].coverage.data, a.coverage.data);
}

TEST(ContourShapes, PosterizeKeepsTheEndsAndTheOutside) {
    Image ramp(N, N, 0);
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) at(ramp, x, y) = float(x) / 200.0f;
    for (int levels : {2, 5, 12}) {
        SCOPED_TRACE(levels);
        DepthAction a;
        // The region spans the full width, so row 100 sees the whole ramp from 0 to 1, while row 2
        // lies outside it.
        a.coverage = rect(0, N - 1, 20, 180);
        a.effect = 8;
        a.p1 = levels;
        a.p2 = 0.5;
        Image mask, d = ramp;
        lve::deriveMask(a, mask);
        lve::applyActionTo(d, a, mask, Image());
        std::vector<float> row(d.data.begin() + 100 * N, d.data.begin() + 101 * N);
        // Sorting puts equal levels side by side, so comparing with the last one kept is enough to
        // count them; gaps up to 1e-6 count as rounding.
        std::sort(row.begin(), row.end());
        std::vector<float> distinct;
        for (float v : row)
            if (distinct.empty() || v - distinct.back() > 1e-6f) distinct.push_back(v);
        EXPECT_EQ(int(distinct.size()), levels);
        EXPECT_LE(distinct.front(), 0.02f);
        EXPECT_GE(distinct.back(), 0.98f);
        EXPECT_NEAR(at(d, 100, 2), at(ramp, 100, 2), 1e-9);
    }
}

} // namespace

namespace {

// The same shapes as one check, the one the program's contour self-test runs: no message on a correct
// engine.
TEST(ContourShapes, TheSharedCheckFindsNothing) {
    std::vector<std::string> messages;
    EXPECT_EQ(lve::checkContourShapes([&](const std::string& m) { messages.push_back(m); }), 0);
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty vector.
    EXPECT_TRUE(messages.empty()) << messages.front();
}

} // namespace
