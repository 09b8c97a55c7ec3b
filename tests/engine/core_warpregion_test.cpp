// The eye warp of a region of the view: every pixel inside the region is the
// pixel the whole-view warp gives, whatever the view held before.
#include "lv_depth.h"
#include "lv_engine.h"
#include "lv_engine_parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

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

// The whole view the warp `g` makes of the scene, and its depth.
void wholeView(const Scene& scene, const Warp& g, Image& view, Image& depth) {
    lve::renderEye(scene.src, scene.depth, view, g.parallax, 0.5, g.dx, g.dy, g.maxDisparity, g.scale, g.cx,
                   g.cy, g.splat, &depth);
}

// First sample index (plane-major) of `part`, whose pixel (0, 0) is the view's
// (x0, y0), inside `r` of the view `whole` where the two differ, or -1.
long firstDifferenceAt(const Image& part, int x0, int y0, const Image& whole, const PixelRect& r) {
    for (int c = 0; c < whole.channels; ++c)
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x) {
                const size_t i =
                    size_t(c) * part.planeSize() + size_t(y - y0) * size_t(part.width) + size_t(x - x0);
                const size_t j = size_t(c) * whole.planeSize() + size_t(y) * size_t(whole.width) + size_t(x);
                if (std::memcmp(&part.data[i], &whole.data[j], sizeof(float)) != 0) return long(i);
            }
    return -1;
}

// The same for two images of one shape.
long firstDifferenceIn(const Image& a, const Image& b, const PixelRect& r) {
    return firstDifferenceAt(a, 0, 0, b, r);
}

// Regions of a 300 x 200 scene that the region tests warp.
const PixelRect kSceneRegions[] = {
    {100, 70, 180, 120},  // inside, far from the edges
    {0, 0, 60, 40},       // a corner
    {250, 150, 400, 400}, // beyond the image: clipped
    {0, 0, 300, 200},     // the whole image
};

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
    const Scene scene = makeScene(300, 200, 5);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Warp& g = c.warp;
        Image want, wantDepth;
        wholeView(scene, g, want, wantDepth);
        for (const PixelRect& r : kSceneRegions) {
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

TEST(EyeWarpRegion, SplattedViewsAreTheSameOnAnyNumberOfThreads) {
    // The splat pass is split into bands of rows on several threads; every
    // pixel must still take its sources in raster order, as on one thread.
    struct Case {
        const char* name;
        Warp warp;
    };
    const Case kCases[] = {
        {"zoom in about a point", {20.0, 0.5, 0.0, 0.0, 0.1, 150.0, 90.0, true}},
        {"zoom with a slanted eye, limited", {20.0, 0.5, 0.4, 16.0, 0.15, -1.0, -1.0, true}},
        {"zoom out", {10.0, -0.3, 0.2, 0.0, -0.08, 40.0, 160.0, true}},
        {"vertical eye only", {30.0, 0.0, 1.0, 0.0, 0.0, -1.0, -1.0, true}},
    };
    const PixelRect kRegions[] = {
        {0, 0, 320, 240},    // the whole view
        {100, 60, 220, 200}, // a region
    };
    Scene scene = makeScene(320, 240, 9);
    scene.depth.data[5 * 320 + 7] = std::numeric_limits<float>::quiet_NaN();
    scene.depth.data[100 * 320 + 200] = std::numeric_limits<float>::infinity();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Warp& g = c.warp;
        Image want, wantDepth;
        {
            const lve::detail::WorkerCountOverride one(1);
            wholeView(scene, g, want, wantDepth);
        }
        for (const int threads : {2, 3, 8}) {
            for (const PixelRect& r : kRegions) {
                SCOPED_TRACE(testing::Message() << threads << " threads, " << r.x0 << "," << r.y0 << " .. "
                                                << r.x1 << "," << r.y1);
                const lve::detail::WorkerCountOverride many(threads);
                Image got, gotDepth;
                std::vector<uint64_t> keys(7, 1); // a kept buffer holding something else
                lve::detail::renderEyeRegion(scene.src, scene.depth, got, g.parallax, 0.5, g.dx, g.dy,
                                             g.maxDisparity, g.scale, g.cx, g.cy, g.splat, r, &gotDepth,
                                             &keys);
                EXPECT_EQ(firstDifferenceIn(got, want, r), -1);
                EXPECT_EQ(firstDifferenceIn(gotDepth, wantDepth, r), -1);
            }
        }
    }
}

TEST(EyeWarpRegion, NarrowRegionsOfAHorizontalWarpMatchTheWholeRows) {
    // A wide view, so a region is narrow beside it and only the span around
    // it is warped in each row; rows whose holes or depths give the span no
    // answer are warped whole, with the same result.
    constexpr int W = 900, H = 40;
    struct Case {
        const char* name;
        double parallax, dx, maxDisparity;
        int wall; // > 0: depth 1 in the columns [wall, wall + 90), 0 elsewhere (a wide hole opens beside it)
        bool nonFinite; // NaN and infinite depths in some rows
    };
    const Case kCases[] = {
        {"small shifts", 30.0, 1.0, 0.0, 0, false},
        {"shifts to the left, disparity limited", 60.0, -1.0, 10.0, 0, false},
        {"holes wider than the span", 400.0, 1.0, 0.0, 400, false},
        {"holes wider than the span, to the left", 400.0, -1.0, 0.0, 410, false},
        {"shifts wider than the image", 5000.0, 1.0, 0.0, 0, false},
        {"non-finite depths", 30.0, 1.0, 0.0, 0, true},
        {"non-finite depths, disparity limited: infinite ones land", 30.0, -1.0, 12.0, 0, true},
    };
    const PixelRect kRegions[] = {
        {420, 5, 480, 30},  // inside
        {0, 0, 70, 40},     // at the left edge
        {850, 10, 900, 20}, // at the right edge
        {455, 0, 456, 40},  // one column
    };
    Scene scene = makeScene(W, H, 11);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Image depth = scene.depth;
        if (c.wall > 0)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    depth.data[size_t(y) * W + size_t(x)] = x >= c.wall && x < c.wall + 90 ? 1.0f : 0.0f;
        if (c.nonFinite) {
            depth.data[3 * W + 450] = std::numeric_limits<float>::quiet_NaN();
            depth.data[7 * W + 10] = std::numeric_limits<float>::infinity();
            depth.data[8 * W + 880] = -std::numeric_limits<float>::infinity();
            for (int x = 0; x < W; ++x)
                depth.data[12 * W + size_t(x)] = std::numeric_limits<float>::quiet_NaN();
        }
        Image want, wantDepth;
        lve::renderEye(scene.src, depth, want, c.parallax, 0.5, c.dx, 0.0, c.maxDisparity, 0.0, -1.0, -1.0,
                       false, &wantDepth);
        for (const PixelRect& r : kRegions) {
            SCOPED_TRACE(testing::Message() << r.x0 << "," << r.y0 << " .. " << r.x1 << "," << r.y1);
            Image got(W, H, 1), gotDepth(W, H, 0);
            std::fill(got.data.begin(), got.data.end(), std::numeric_limits<float>::quiet_NaN());
            std::fill(gotDepth.data.begin(), gotDepth.data.end(), 7.0f);
            lve::detail::renderEyeRegion(scene.src, depth, got, c.parallax, 0.5, c.dx, 0.0, c.maxDisparity,
                                         0.0, -1.0, -1.0, false, r, &gotDepth);
            EXPECT_EQ(firstDifferenceIn(got, want, r), -1);
            EXPECT_EQ(firstDifferenceIn(gotDepth, wantDepth, r), -1);
        }
    }
}

TEST(EyeWarpRegion, NarrowRegionsThroughFoldedSurfacesMatchTheWholeRows) {
    // Smooth light whose depth climbs in long ramps and drops at their ends:
    // one surface throughout, folded where the depth falls in the eye's
    // direction (the pixels behind are pushed on, pixel after pixel, far
    // across the region's edges) and stretched where it rises. Each row has
    // its own ramp length and phase, so the folds start and end at every
    // distance from the region; some rows are flat but for one far step.
    constexpr int W = 901, H = 23;
    Image src(W, H, 1), depth(W, H, 0);
    const size_t n = src.planeSize();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + size_t(x);
            src.data[i] = 0.5f + 0.3f * std::sin(float(x) * 0.011f + float(y));
            src.data[n + i] = 0.4f + 0.2f * std::cos(float(x) * 0.007f);
            src.data[2 * n + i] = 0.3f + 0.001f * float(y);
            const int period = 40 + 13 * y;
            float z = float((x + 17 * y) % period) / float(period);
            if (y % 4 == 0) z = 1.0f - z;             // ramps down, steps up
            if (y % 7 == 3) z = x < 60 ? 0.9f : 0.2f; // flat, one step far from the regions
            depth.data[i] = z;
        }
    struct Case {
        const char* name;
        double parallax, dx, maxDisparity;
    };
    const Case kCases[] = {
        {"shifts to the right", 60.0, 1.0, 0.0},
        {"shifts to the left", 60.0, -1.0, 0.0},
        {"gentle shifts", 9.0, 1.0, 0.0},
        {"shifts to the left, disparity limited", 80.0, -1.0, 24.0},
    };
    const PixelRect kRegions[] = {
        {400, 0, 470, H},  // inside
        {0, 2, 90, H},     // at the left edge
        {830, 0, 901, 17}, // at the right edge
        {613, 0, 614, H},  // one column
        {250, 5, 331, 9},  // a few rows, odd width
    };
    std::vector<float> rows;
    lve::detail::depthRowRanges(depth, rows);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Image want, wantDepth;
        lve::renderEye(src, depth, want, c.parallax, 0.5, c.dx, 0.0, c.maxDisparity, 0.0, -1.0, -1.0, false,
                       &wantDepth);
        for (const PixelRect& r : kRegions) {
            SCOPED_TRACE(testing::Message() << r.x0 << "," << r.y0 << " .. " << r.x1 << "," << r.y1);
            Image got(W, H, 1), gotDepth(W, H, 0);
            std::fill(got.data.begin(), got.data.end(), std::numeric_limits<float>::quiet_NaN());
            std::fill(gotDepth.data.begin(), gotDepth.data.end(), 7.0f);
            lve::detail::renderEyeRegion(src, depth, got, c.parallax, 0.5, c.dx, 0.0, c.maxDisparity, 0.0,
                                         -1.0, -1.0, false, r, &gotDepth);
            EXPECT_EQ(firstDifferenceIn(got, want, r), -1);
            EXPECT_EQ(firstDifferenceIn(gotDepth, wantDepth, r), -1);
            // The same with the depth map's row ranges kept from an earlier call.
            std::fill(got.data.begin(), got.data.end(), std::numeric_limits<float>::quiet_NaN());
            lve::detail::renderEyeRegion(src, depth, got, c.parallax, 0.5, c.dx, 0.0, c.maxDisparity, 0.0,
                                         -1.0, -1.0, false, r, &gotDepth, nullptr, &rows);
            EXPECT_EQ(firstDifferenceIn(got, want, r), -1);
            EXPECT_EQ(firstDifferenceIn(gotDepth, wantDepth, r), -1);
        }
    }
}

// The same for `part`, which holds the pixels of `held` of the view `whole`.
long firstDifferenceOfPart(const Image& part, const Image& whole, const PixelRect& held) {
    return firstDifferenceAt(part, held.x0, held.y0, whole, held);
}

TEST(EyeWarpRegion, AViewOfTheRegionAloneHoldsTheWholeViewsPixels) {
    // Asked for the region alone, the 2-D warp makes views of the region's
    // size (the horizontal one keeps the whole shape), first try with few
    // keys or not, on one thread or several.
    struct Case {
        const char* name;
        Warp warp;
        bool twoD;
    };
    const Case kCases[] = {
        {"horizontal", {30.0, 1.0, 0.0, 0.0, 0.0, -1.0, -1.0, false}, false},
        {"diagonal", {24.0, 0.8, 0.6, 0.0, 0.0, -1.0, -1.0, false}, true},
        {"zoom with splat", {20.0, 0.5, 0.0, 0.0, 0.1, 150.0, 90.0, true}, true},
        {"zoom with splat, limited", {20.0, 0.5, 0.2, 16.0, 0.15, -1.0, -1.0, true}, true},
        {"shifts beyond the hole filling's reach", {500.0, 1.0, 0.3, 0.0, 0.0, -1.0, -1.0, false}, true},
    };
    const Scene scene = makeScene(300, 200, 5);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Warp& g = c.warp;
        Image want, wantDepth;
        wholeView(scene, g, want, wantDepth);
        for (const int threads : {1, 4})
            for (const bool narrowFirst : {false, true})
                for (const PixelRect& r : kSceneRegions) {
                    SCOPED_TRACE(testing::Message()
                                 << threads << " threads, narrow first " << narrowFirst << ", " << r.x0 << ","
                                 << r.y0 << " .. " << r.x1 << "," << r.y1);
                    const lve::detail::WorkerCountOverride workers(threads);
                    Image got(300, 200, 1), gotDepth(300, 200, 0); // of the whole shape before
                    bool narrow = narrowFirst;
                    PixelRect held{1, 2, 3, 4};
                    lve::detail::renderEyeRegion(scene.src, scene.depth, got, g.parallax, 0.5, g.dx, g.dy,
                                                 g.maxDisparity, g.scale, g.cx, g.cy, g.splat, r, &gotDepth,
                                                 nullptr, nullptr, &narrow, nullptr, &held);
                    const PixelRect clipped{r.x0, r.y0, std::min(r.x1, 300), std::min(r.y1, 200)};
                    const PixelRect shape = c.twoD ? clipped : PixelRect{0, 0, 300, 200};
                    EXPECT_EQ(held.x0, shape.x0);
                    EXPECT_EQ(held.y0, shape.y0);
                    EXPECT_EQ(held.x1, shape.x1);
                    EXPECT_EQ(held.y1, shape.y1);
                    ASSERT_EQ(got.width, shape.x1 - shape.x0);
                    ASSERT_EQ(got.height, shape.y1 - shape.y0);
                    ASSERT_EQ(got.data.size(), got.planeSize() * 3);
                    ASSERT_EQ(gotDepth.width, got.width);
                    ASSERT_EQ(gotDepth.data.size(), got.planeSize());
                    if (c.twoD) {
                        EXPECT_EQ(firstDifferenceOfPart(got, want, clipped), -1);
                        EXPECT_EQ(firstDifferenceOfPart(gotDepth, wantDepth, clipped), -1);
                    } else {
                        EXPECT_EQ(firstDifferenceIn(got, want, clipped), -1);
                        EXPECT_EQ(firstDifferenceIn(gotDepth, wantDepth, clipped), -1);
                    }
                }
    }
}

} // namespace

TEST(EyeWarpRegion, FewDeepPixelsFarFromTheRegionStillLandInIt) {
    // Each source row's reach comes from that row's own depths and its
    // distance from the zoom centre: a nearly flat map with a few deep pixels
    // has rows that reach far next to rows that barely move.
    struct Case {
        const char* name;
        Warp warp;
    };
    const Case kCases[] = {
        {"zoom in about the centre", {20.0, 0.5, 0.0, 0.0, 0.1, 180.0, 120.0, true}},
        {"zoom in about a corner, slanted eye", {20.0, 0.6, 0.8, 0.0, 0.08, 20.0, 30.0, true}},
        {"zoom out, deep pixels move inwards", {20.0, -0.4, 0.3, 0.0, -0.12, 200.0, 100.0, true}},
        {"zoom without splat", {20.0, 0.5, 0.5, 0.0, 0.1, 180.0, 120.0, false}},
    };
    const int w = 360, h = 240;
    Scene flat = makeScene(w, h, 11);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (float& z : flat.depth.data) z = 0.49f + 0.02f * u(rng);
    Scene deep = flat;
    for (int k = 0; k < 400; ++k) {
        const int x = int(u(rng) * w) % w, y = int(u(rng) * h) % h;
        for (int j = 0; j < 3; ++j)
            deep.depth.data[size_t(y) * size_t(w) + size_t(std::min(w - 1, x + j))] = 1.5f + 2.5f * u(rng);
    }
    const PixelRect kRegions[] = {
        {150, 100, 210, 140}, {0, 0, 50, 40}, {300, 180, 360, 240}, {100, 20, 260, 60}, {20, 150, 120, 230},
    };
    int regionsChangedByDeepPixels = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Warp& g = c.warp;
        Image want, wantDepth, flatView;
        lve::renderEye(deep.src, deep.depth, want, g.parallax, 0.5, g.dx, g.dy, g.maxDisparity, g.scale, g.cx,
                       g.cy, g.splat, &wantDepth);
        lve::renderEye(flat.src, flat.depth, flatView, g.parallax, 0.5, g.dx, g.dy, g.maxDisparity, g.scale,
                       g.cx, g.cy, g.splat);
        for (const int threads : {1, 4}) {
            const lve::detail::WorkerCountOverride workers(threads);
            for (const PixelRect& r : kRegions) {
                SCOPED_TRACE(testing::Message() << threads << " threads, " << r.x0 << "," << r.y0 << " .. "
                                                << r.x1 << "," << r.y1);
                Image got, gotDepth;
                lve::detail::renderEyeRegion(deep.src, deep.depth, got, g.parallax, 0.5, g.dx, g.dy,
                                             g.maxDisparity, g.scale, g.cx, g.cy, g.splat, r, &gotDepth);
                EXPECT_EQ(firstDifferenceIn(got, want, r), -1);
                EXPECT_EQ(firstDifferenceIn(gotDepth, wantDepth, r), -1);
                if (threads == 1 && firstDifferenceIn(want, flatView, r) >= 0) ++regionsChangedByDeepPixels;
            }
        }
    }
    // The deep pixels do reach the regions (else the test would prove nothing).
    EXPECT_GE(regionsChangedByDeepPixels, 10);
}
