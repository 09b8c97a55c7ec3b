#include "lv_stars.h"
#include "lv_stars_dark_halo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using lve::Star;

constexpr int kSide = 41;

// A sky of slightly different light per pixel and channel, with a ring 2 .. 4 pixels out of
// (cx, cy) darker by `dip`.
float skyLight(int x, int y, int c, double cx, double cy, float dip) {
    const float wobble = 0.01f * float(std::sin(0.7 * x + 1.3 * y + 2.1 * c));
    const double d = std::hypot(x - cx, y - cy);
    return 0.2f + 0.05f * float(c) + wobble - (d >= 2.0 && d <= 4.0 ? dip : 0.0f);
}

struct HaloCase {
    int channels;
    float dip; // how much darker the ring is than the sky
};

class DarkHaloSky : public ::testing::TestWithParam<HaloCase> {};

// The sky a carried halo lies in is the mean of the pixels 6 .. 9 pixels out that no star holds,
// channel by channel, summed in raster order: the same bits whatever the channel count.
TEST_P(DarkHaloSky, IsTheMeanOfTheFreeSkyPixels) {
    const HaloCase hc = GetParam();
    const int ch = hc.channels;
    const double x = 20.3, y = 19.6;
    const size_t pixels = size_t(kSide) * kSide;
    std::vector<uint8_t> taken(pixels, 0);
    std::vector<size_t> region;
    for (int yy = 19; yy <= 21; ++yy)
        for (int xx = 19; xx <= 21; ++xx) region.push_back(size_t(yy) * kSide + size_t(xx));
    for (size_t p : region) taken[p] = 1;
    // Pixels of other stars, in the ring and in the sky, which neither sum counts.
    for (const auto& [xx, yy] : {std::pair{23, 20}, std::pair{28, 19}, std::pair{20, 27}, std::pair{14, 14}})
        taken[size_t(yy) * kSide + size_t(xx)] = 1;
    const lve::SpriteResidualFn residual = [&](size_t idx, float* out) {
        for (int c = 0; c < ch; ++c) out[c] = skyLight(int(idx % kSide), int(idx / kSide), c, x, y, hc.dip);
    };

    Star star;
    star.x = x;
    star.y = y;
    star.spriteChannels = ch;
    star.spriteX0 = 18;
    star.spriteY0 = 18;
    star.spriteW = 5;
    star.spriteH = 5;
    star.spriteColour.assign(size_t(25 * ch), 0.0f);
    star.spriteAlpha.assign(25, 0.0f);
    std::vector<float> sky;
    lve::stars_detail::carryDarkHalo(star, region, kSide, kSide, residual, taken, &sky);

    // The direct computation, over every pixel of the image.
    std::vector<double> ringSum(size_t(ch), 0.0), skySum(size_t(ch), 0.0);
    size_t ring = 0, skyCount = 0;
    std::vector<float> light(static_cast<size_t>(ch));
    for (int yy = 0; yy < kSide; ++yy)
        for (int xx = 0; xx < kSide; ++xx) {
            const double d = std::hypot(xx - x, yy - y);
            const bool inRing = d >= 2.0 && d <= 4.0, inSky = d >= 6.0 && d <= 9.0;
            const size_t idx = size_t(yy) * kSide + size_t(xx);
            if ((!inRing && !inSky) || taken[idx]) continue;
            residual(idx, light.data());
            for (int c = 0; c < ch; ++c) (inRing ? ringSum : skySum)[size_t(c)] += light[size_t(c)];
            ++(inRing ? ring : skyCount);
        }
    double darker = 0.0;
    for (int c = 0; c < ch; ++c)
        darker += skySum[size_t(c)] / double(skyCount) - ringSum[size_t(c)] / double(ring);
    const bool carried = darker / ch > lve::stars_detail::kDarkHaloDepth;
    ASSERT_EQ(carried, hc.dip > 0.0f);
    if (!carried) {
        EXPECT_TRUE(sky.empty());
        EXPECT_EQ(star.spriteW, 5);
        return;
    }
    ASSERT_EQ(sky.size(), size_t(ch));
    for (int c = 0; c < ch; ++c) EXPECT_EQ(sky[size_t(c)], float(skySum[size_t(c)] / double(skyCount))) << c;
    EXPECT_EQ(star.spriteW, 15); // grown to 7 pixels round the centre pixel
    EXPECT_EQ(star.spriteH, 15);
}

INSTANTIATE_TEST_SUITE_P(Channels, DarkHaloSky,
                         ::testing::Values(HaloCase{1, 0.05f}, HaloCase{2, 0.05f}, HaloCase{3, 0.05f},
                                           HaloCase{4, 0.05f}, HaloCase{5, 0.05f}, HaloCase{1, 0.0f},
                                           HaloCase{3, 0.0f}),
                         [](const ::testing::TestParamInfo<HaloCase>& info) {
                             return std::to_string(info.param.channels) + "Channels" +
                                    (info.param.dip > 0.0f ? "DarkRing" : "NoRing");
                         });

// The ring's and the sky's sums count exactly the free pixels whose distance from the centre lies
// in 2 .. 4 and in 6 .. 9, in raster order, though each row is looked at only within the sky's
// outer radius: centres
// on whole and half pixels put pixels right on every radius (0 and 2, 4, 6 or 9 pixels apart, and
// 3-4-5 triangles in the gap between the ring and the sky), others just off them, and centres near
// the image's edges cut the disc.
TEST(DarkHaloSums, CountTheFreePixelsOfTheRingAndTheSkyInRasterOrder) {
    struct Centre {
        double x, y;
    };
    const Centre centres[] = {{20.0, 20.0},        {20.5, 20.5},           {20.5, 20.0}, {20.3, 19.6},
                              {20.0, 16.0 + 1e-9}, {19.999999, 20.000001}, {2.0, 3.0},   {0.0, 0.0},
                              {40.0, 38.7},        {35.25, 6.75}};
    const size_t pixels = size_t(kSide) * kSide;
    std::vector<uint8_t> taken(pixels, 0);
    for (const auto& [xx, yy] : {std::pair{22, 20}, std::pair{26, 20}, std::pair{20, 29}, std::pair{14, 14}})
        taken[size_t(yy) * kSide + size_t(xx)] = 1;
    constexpr int kChannels = 3;
    // A light of its own at every pixel and channel: a pixel left out or counted twice shows.
    const auto residual = [](size_t idx, float* out) {
        for (int c = 0; c < kChannels; ++c) out[c] = float(std::sin(0.37 * double(idx) + 1.1 * c));
    };
    for (const Centre& at : centres) {
        SCOPED_TRACE(testing::Message() << at.x << ", " << at.y);
        double ringSum[kChannels] = {}, skySum[kChannels] = {};
        float light[kChannels];
        size_t ring = 0, sky = 0;
        lve::stars_detail::dark_halo_detail::ringAndSkySums<kChannels>(
            residual, taken, kSide, kSide, at.x, at.y, kChannels, ringSum, skySum, light, ring, sky);
        double wantRing[kChannels] = {}, wantSky[kChannels] = {};
        size_t ringCount = 0, skyCount = 0;
        for (int yy = 0; yy < kSide; ++yy)
            for (int xx = 0; xx < kSide; ++xx) {
                const double d = std::hypot(xx - at.x, yy - at.y);
                const bool inRing = d >= 2.0 && d <= 4.0, inSky = d >= 6.0 && d <= 9.0;
                const size_t idx = size_t(yy) * kSide + size_t(xx);
                if ((!inRing && !inSky) || taken[idx]) continue;
                residual(idx, light);
                for (int c = 0; c < kChannels; ++c) (inRing ? wantRing : wantSky)[c] += light[c];
                ++(inRing ? ringCount : skyCount);
            }
        EXPECT_EQ(ring, ringCount);
        EXPECT_EQ(sky, skyCount);
        for (int c = 0; c < kChannels; ++c) {
            EXPECT_EQ(ringSum[c], wantRing[c]) << c;
            EXPECT_EQ(skySum[c], wantSky[c]) << c;
        }
    }
}

} // namespace
