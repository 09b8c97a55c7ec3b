// The eye warp of a region of the view: every pixel inside the region is the
// pixel the whole-view warp gives, whatever the view held before.
#include "lv_depth.h"
#include "lv_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

using lve::Image;
using lve::detail::PixelRect;

// A colour image and a depth map with smooth hills, sharp steps and noise, so
// that pixels move by different amounts, hide each other and open holes.
struct Scene {
    Image src, depth;
};

Scene makeScene(int w, int h, unsigned seed) {
    Scene s{Image(w, h, 1), Image(w, h, 0)};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (float& v : s.src.data) v = u(rng);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float hill = 0.5f + 0.4f * std::sin(x * 0.07f) * std::cos(y * 0.05f);
            const float step = ((x / 23 + y / 17) % 4 == 0) ? 0.3f : 0.0f;
            s.depth.data[size_t(y) * size_t(w) + size_t(x)] = std::min(1.0f, hill + step + 0.05f * u(rng));
        }
    return s;
}

struct Warp {
    double parallax, dx, dy, maxDisparity, scale, cx, cy;
    bool splat;
};

// First sample index (plane-major) inside `r` where the two differ, or -1.
long firstDifferenceIn(const Image& a, const Image& b, const PixelRect& r) {
    for (int c = 0; c < a.channels; ++c)
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x) {
                const size_t i = size_t(c) * a.planeSize() + size_t(y) * size_t(a.width) + size_t(x);
                if (std::memcmp(&a.data[i], &b.data[i], sizeof(float)) != 0) return long(i);
            }
    return -1;
}

TEST(EyeWarpRegion, EveryPixelOfTheRegionIsTheWholeViewsPixel) {
    struct Case {
        const char* name;
        Warp warp;
    };
    const Case kCases[] = {
        {"horizontal", {30.0, 1.0, 0.0, 0.0, 0.0, -1.0, -1.0, false}},
        {"horizontal, disparity limited", {60.0, -1.0, 0.0, 10.0, 0.0, -1.0, -1.0, false}},
        {"diagonal", {24.0, 0.8, 0.6, 0.0, 0.0, -1.0, -1.0, false}},
        {"zoom with splat", {20.0, 0.5, 0.0, 0.0, 0.1, 150.0, 90.0, true}},
        {"zoom with splat, limited", {20.0, 0.5, 0.2, 16.0, 0.15, -1.0, -1.0, true}},
        {"shifts beyond the hole filling's reach", {500.0, 1.0, 0.3, 0.0, 0.0, -1.0, -1.0, false}},
        {"zoom only", {0.0, 0.0, 0.0, 0.0, -0.05, 40.0, 60.0, true}},
    };
    const PixelRect kRegions[] = {
        {100, 70, 180, 120},  // inside, far from the edges
        {0, 0, 60, 40},       // a corner
        {250, 150, 400, 400}, // beyond the image: clipped
        {0, 0, 300, 200},     // the whole image
    };
    const Scene scene = makeScene(300, 200, 5);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Warp& g = c.warp;
        Image want, wantDepth;
        lve::renderEye(scene.src, scene.depth, want, g.parallax, 0.5, g.dx, g.dy, g.maxDisparity, g.scale,
                       g.cx, g.cy, g.splat, &wantDepth);
        for (const PixelRect& r : kRegions) {
            SCOPED_TRACE(testing::Message() << r.x0 << "," << r.y0 << " .. " << r.x1 << "," << r.y1);
            // A view that held something else before: its pixels must not leak in.
            Image got(300, 200, 1), gotDepth(300, 200, 0);
            std::fill(got.data.begin(), got.data.end(), std::numeric_limits<float>::quiet_NaN());
            std::fill(gotDepth.data.begin(), gotDepth.data.end(), 7.0f);
            lve::detail::renderEyeRegion(scene.src, scene.depth, got, g.parallax, 0.5, g.dx, g.dy,
                                         g.maxDisparity, g.scale, g.cx, g.cy, g.splat, r, &gotDepth);
            const PixelRect clipped{r.x0, r.y0, std::min(r.x1, 300), std::min(r.y1, 200)};
            EXPECT_EQ(firstDifferenceIn(got, want, clipped), -1);
            EXPECT_EQ(firstDifferenceIn(gotDepth, wantDepth, clipped), -1);
        }
    }
}

} // namespace
