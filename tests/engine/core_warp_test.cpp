#include "lv_engine.h"
#include "lv_stereo_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace {

using lve::Image;

// A colour image whose every sample is distinct: plane c, pixel (x, y) holds
// c x 0.25 + (y x width + x) / (width x height x 16), plus 0.125 on every
// other pixel of a checkerboard, so a moved pixel is recognisable and no two
// neighbours are smooth light (the warp keeps a smooth surface whole; see
// core_glowwarp_test.cpp).
Image distinctImage(int w, int h) {
    Image img(w, h, 1);
    const size_t n = img.planeSize();
    for (int c = 0; c < 3; ++c)
        for (size_t i = 0; i < n; ++i) {
            const size_t x = i % size_t(w), y = i / size_t(w);
            img.data[size_t(c) * n + i] =
                float(c * 0.25 + ((x + y) % 2 ? 0.125 : 0.0) + double(i) / double(n * 16));
        }
    return img;
}

Image constantDepth(int w, int h, float z) {
    Image d(w, h, 0);
    std::fill(d.data.begin(), d.data.end(), z);
    return d;
}

float at(const Image& img, int c, int x, int y) {
    return img.data[size_t(c) * img.planeSize() + size_t(y) * size_t(img.width) + size_t(x)];
}

Image transposed(const Image& img) {
    Image t = img;
    t.width = img.height;
    t.height = img.width;
    for (int c = 0; c < img.channels; ++c)
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                t.data[size_t(c) * t.planeSize() + size_t(x) * size_t(t.width) + size_t(y)] =
                    at(img, c, x, y);
    return t;
}

// Vertical stripes of depth 0, 0.25, 0.5, 0.75, 1 (left to right), each
// `stripe` columns wide, offset by the row so that rows differ. With parallax 8
// and convergence 0.5 every shift is a whole number of pixels (-2 .. 2) and
// every hole lies between two different depths.
Image stripeDepth(int w, int h, int stripe) {
    Image d(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int k = ((x + y % 3) / stripe) % 5;
            d.data[size_t(y) * size_t(w) + size_t(x)] = float(k) * 0.25f;
        }
    return d;
}

TEST(EyeWarp, ConvergenceAtEveryDepthLeavesTheImageUnchanged) {
    struct Case {
        const char* name;
        double dy, scale;
        bool splat;
        bool horizontal;
    };
    const Case kCases[] = {
        {"horizontal", 0, 0, false, true},
        {"2-D vertical motion", 0.7, 0, false, false},
        {"2-D with zoom", 0.3, 0.4, false, false},
        {"2-D splat", 0.5, 0, true, false},
    };
    const Image src = distinctImage(23, 17);
    const Image depth = constantDepth(23, 17, 0.375f);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Image out = src;
        Image outDepth;
        if (c.horizontal)
            lve::renderEyeHorizontal(src, depth, out, 20, 0.375, 1, 0, {}, &outDepth);
        else
            lve::renderEye2D(src, depth, out, 20, 0.375, 1, c.dy, 0, c.scale, -1, -1, c.splat, &outDepth);
        EXPECT_EQ(out.data, src.data);
        EXPECT_EQ(outDepth.data, depth.data);
        EXPECT_EQ(outDepth.channels, 1);
        EXPECT_EQ(outDepth.kind, 0);
    }
}

TEST(EyeWarp, HorizontalShiftFollowsDepthParallaxAndConvergence) {
    struct Case {
        const char* name;
        float z;
        double parallax, convergence, dx, maxDisparity;
        int shift; // expected whole-pixel move to the right
    };
    const Case kCases[] = {
        {"near pixel, left eye", 1.0f, 20, 0.5, 1, 0, 5},
        {"far pixel, left eye", 0.0f, 20, 0.5, 1, 0, -5},
        {"near pixel, right eye", 1.0f, 20, 0.5, -1, 0, -5},
        {"far pixel, right eye", 0.0f, 20, 0.5, -1, 0, 5},
        {"at convergence", 0.5f, 20, 0.5, 1, 0, 0},
        {"disparity clamp, near", 1.0f, 20, 0.5, 1, 4, 2},
        {"disparity clamp, far", 0.0f, 20, 0.5, 1, 4, -2},
        {"motion amplitude 3", 0.75f, 20, 0.5, 3, 0, 8}, // 0.25 x 3 x 10 = 7.5 rounds up
        {"shift of exactly -0.5 stays", 0.0f, 1, 1, 1, 0, 0},
        {"shift of exactly +0.5 moves", 1.0f, 1, 0, 1, 0, 1},
    };
    const int w = 32, h = 3;
    const Image src = distinctImage(w, h);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Image depth = constantDepth(w, h, c.z);
        Image out = src;
        Image outDepth;
        lve::renderEyeHorizontal(src, depth, out, c.parallax, c.convergence, c.dx, c.maxDisparity, {},
                                 &outDepth);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Columns uncovered at the row end repeat the nearest shown column.
                int from = std::clamp(x - c.shift, 0, w - 1);
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_EQ(at(out, ch, x, y), at(src, ch, from, y)) << x << "," << y;
                ASSERT_EQ(at(outDepth, 0, x, y), c.z);
            }
    }
}

TEST(EyeWarp, NearerPixelWinsAColumn) {
    // Row of far pixels (depth 0, stays) with one near pixel at column 4
    // (depth 1, moves 1 right with parallax 2 and convergence 0).
    const Image src = distinctImage(10, 1);
    Image depth = constantDepth(10, 1, 0.0f);
    depth.data[4] = 1.0f;
    Image out = src, outDepth;
    lve::renderEyeHorizontal(src, depth, out, 2, 0, 1, 0, {}, &outDepth);
    EXPECT_EQ(at(out, 0, 5, 0), at(src, 0, 4, 0)); // the near pixel hides column 5
    EXPECT_EQ(at(outDepth, 0, 5, 0), 1.0f);
    // Column 4 lost its pixel: a hole between depth 0 (left) and 1 (right)
    // takes the farther, left neighbour.
    EXPECT_EQ(at(out, 1, 4, 0), at(src, 1, 3, 0));
    EXPECT_EQ(at(outDepth, 0, 4, 0), 0.0f);
}

TEST(EyeWarp, HolesAreFilledFromTheFarSide) {
    struct Case {
        const char* name;
        double dx;
        int holeFrom, holeTo; // columns [holeFrom, holeTo) left empty by the move
        int fillColumn;       // source column whose sample fills them
    };
    // Background depth 0.2 at convergence stays; a near block (0.9) at columns
    // 10..29 moves 7 columns with parallax 20 and uncovers background on one side.
    const Case kCases[] = {
        {"left eye: block moves right, hole between far (left) and near (right)", 1, 10, 17, 9},
        {"right eye: block moves left, hole between near (left) and far (right)", -1, 23, 30, 30},
    };
    const int w = 45;
    const Image src = distinctImage(w, 2);
    Image depth = constantDepth(w, 2, 0.2f);
    for (int y = 0; y < 2; ++y)
        for (int x = 10; x < 30; ++x) depth.data[size_t(y * w + x)] = 0.9f;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Image out = src, outDepth;
        lve::renderEyeHorizontal(src, depth, out, 20, 0.2, c.dx, 0, {}, &outDepth);
        for (int y = 0; y < 2; ++y)
            for (int x = c.holeFrom; x < c.holeTo; ++x) {
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_EQ(at(out, ch, x, y), at(src, ch, c.fillColumn, y)) << x;
                EXPECT_EQ(at(outDepth, 0, x, y), 0.2f);
            }
        // The holes really are bordered by the near block on the other side.
        const int nearSide = c.dx > 0 ? c.holeTo : c.holeFrom - 1;
        EXPECT_EQ(at(outDepth, 0, nearSide, 0), 0.9f);
    }
}

TEST(EyeWarp, HoleBetweenEqualDepthsTakesTheLeftNeighbour) {
    const Image src = distinctImage(20, 1);
    Image depth = constantDepth(20, 1, 0.5f);
    depth.data[10] = 1.0f; // moves 5 right and leaves column 10 empty
    Image out = src;
    lve::renderEyeHorizontal(src, depth, out, 20, 0.5, 1, 0, {}, nullptr);
    EXPECT_EQ(at(out, 2, 10, 0), at(src, 2, 9, 0));
    EXPECT_NE(at(out, 2, 10, 0), at(src, 2, 11, 0));
}

TEST(EyeWarp, RowWithNothingShownIsBlack) {
    // Every pixel moves 100 columns out of a 10-column row.
    const Image src = distinctImage(10, 2);
    const Image depth = constantDepth(10, 2, 1.0f);
    Image out = src, outDepth;
    lve::renderEyeHorizontal(src, depth, out, 200, 0, 1, 0, {}, &outDepth);
    for (float v : out.data) EXPECT_EQ(v, 0.0f);
    for (float v : outDepth.data) EXPECT_EQ(v, -1.0f);
}

TEST(EyeWarp, TwoDimensionalWarpAgreesWithHorizontalOnWholePixelShifts) {
    struct Case {
        const char* name;
        int w, h;
        double dx;
    };
    const Case kCases[] = {
        {"left eye", 40, 12, 1},
        {"right eye", 40, 12, -1},
        {"large image (threaded passes)", 1500, 900, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Image src = distinctImage(c.w, c.h);
        const Image depth = stripeDepth(c.w, c.h, 6);
        Image h = src, hd, d2 = src, d2d, viaEye = src, viaEyeDepth;
        lve::renderEyeHorizontal(src, depth, h, 8, 0.5, c.dx, 0, {}, &hd);
        lve::renderEye2D(src, depth, d2, 8, 0.5, c.dx, 0, 0, 0, -1, -1, false, &d2d);
        lve::renderEye(src, depth, viaEye, 8, 0.5, c.dx, 0, 0, 0, -1, -1, false, &viaEyeDepth);
        EXPECT_TRUE(h.data == d2.data);
        EXPECT_TRUE(hd.data == d2d.data);
        EXPECT_TRUE(h.data == viaEye.data);
        EXPECT_TRUE(hd.data == viaEyeDepth.data);
    }
}

TEST(EyeWarp, VerticalWarpIsTheTransposedHorizontalWarp) {
    const Image src = distinctImage(30, 41);
    const Image depth = stripeDepth(30, 41, 5);
    Image h = src, hd;
    lve::renderEyeHorizontal(src, depth, h, 8, 0.5, 1, 0, {}, &hd);
    const Image srcT = transposed(src);
    Image v = srcT, vd;
    lve::renderEye(srcT, transposed(depth), v, 8, 0.5, 0, 1, 0, 0, -1, -1, false, &vd);
    EXPECT_TRUE(transposed(v).data == h.data);
    EXPECT_TRUE(transposed(vd).data == hd.data);
}

TEST(EyeWarp, HorizontalRowsDoNotDependOnTheRestOfTheImage) {
    // A large image runs on several threads; each row must equal the row
    // warped on its own.
    const int w = 1200, h = 1000;
    const Image src = distinctImage(w, h);
    Image depth(w, h, 0);
    for (size_t i = 0; i < depth.data.size(); ++i) depth.data[i] = float((i * 2654435761u) % 1000) / 999.0f;
    Image out = src, outDepth;
    lve::renderEyeHorizontal(src, depth, out, 23, 0.4, 1, 6, {}, &outDepth);
    for (int y : {0, 1, 63, 64, 500, 999}) {
        Image rowSrc(w, 1, 1), rowDepth(w, 1, 0);
        for (int c = 0; c < 3; ++c)
            for (int x = 0; x < w; ++x) rowSrc.data[size_t(c * w + x)] = at(src, c, x, y);
        for (int x = 0; x < w; ++x) rowDepth.data[size_t(x)] = at(depth, 0, x, y);
        Image rowOut = rowSrc, rowOutDepth;
        lve::renderEyeHorizontal(rowSrc, rowDepth, rowOut, 23, 0.4, 1, 6, {}, &rowOutDepth);
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) ASSERT_EQ(at(out, c, x, y), at(rowOut, c, x, 0)) << x << "," << y;
            ASSERT_EQ(at(outDepth, 0, x, y), at(rowOutDepth, 0, x, 0));
        }
    }
}

TEST(EyeWarp, HorizontalProgressBeforeEvery64thRow) {
    const Image src = distinctImage(8, 130);
    const Image depth = constantDepth(8, 130, 0.5f);
    std::vector<double> seen;
    Image out = src;
    lve::renderEyeHorizontal(src, depth, out, 20, 0.5, 1, 0, [&](double f) { seen.push_back(f); });
    EXPECT_EQ(seen, (std::vector<double>{0.0, 64.0 / 130.0, 128.0 / 130.0}));
}

TEST(EyeWarp, TwoDimensionalDepthTiesKeepTheEarlierSource) {
    // Zoom -1 about the centre collapses every pixel of depth 1 (convergence 0,
    // no parallax) onto the centre; the first pixel in raster order keeps it,
    // also when the forward pass runs on several threads.
    struct Case {
        const char* name;
        int w, h;
    };
    const Case kCases[] = {{"small", 9, 9}, {"large (threaded)", 1001, 601}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Image src = distinctImage(c.w, c.h);
        const Image depth = constantDepth(c.w, c.h, 1.0f);
        Image out = src, outDepth;
        const int cx = c.w / 2, cy = c.h / 2;
        lve::renderEye2D(src, depth, out, 0, 0, 0, 0, 0, -1, cx, cy, false, &outDepth);
        for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(at(out, ch, cx, cy), at(src, ch, 0, 0));
        EXPECT_EQ(at(outDepth, 0, cx, cy), 1.0f);
    }
}

TEST(EyeWarp, TwoDimensionalZoomMovesNearPixelsAwayFromTheCentre) {
    // Background at convergence stays; a near pixel 4 right of the centre with
    // depth 0.5 above convergence and zoom 1 moves a further 4 x 0.5 = 2.
    const Image src = distinctImage(21, 21);
    Image depth = constantDepth(21, 21, 0.5f);
    depth.data[size_t(10 * 21 + 14)] = 1.0f;
    Image out = src, outDepth;
    lve::renderEye2D(src, depth, out, 0, 0.5, 0, 0, 0, 1, 10, 10, false, &outDepth);
    EXPECT_EQ(at(outDepth, 0, 16, 10), 1.0f);
    EXPECT_EQ(at(out, 0, 16, 10), at(src, 0, 14, 10));
}

TEST(EyeWarp, TwoDimensionalDisparityIsLimitedByLength) {
    // Shift (5, 5) limited to length 2 is (1.41, 1.41), which rounds to (1, 1).
    const Image src = distinctImage(21, 21);
    Image depth = constantDepth(21, 21, 0.5f);
    depth.data[size_t(10 * 21 + 10)] = 1.0f;
    Image limited = src, limitedDepth, free = src, freeDepth;
    lve::renderEye2D(src, depth, limited, 20, 0.5, 1, 1, 4, 0, -1, -1, false, &limitedDepth);
    lve::renderEye2D(src, depth, free, 20, 0.5, 1, 1, 0, 0, -1, -1, false, &freeDepth);
    EXPECT_EQ(at(limitedDepth, 0, 11, 11), 1.0f);
    EXPECT_EQ(at(freeDepth, 0, 15, 15), 1.0f);
    EXPECT_NE(at(limitedDepth, 0, 15, 15), 1.0f);
}

TEST(EyeWarp, SplatCoversTheBlockUnderAHalfPixelShift) {
    // Every pixel moves (0.5, 0.5): without splatting row 0 and column 0 are
    // holes, filled from the interpolated neighbour; with splatting pixel
    // (0, 0) is covered by its own source and reproduces it exactly.
    const Image src = distinctImage(12, 12);
    const Image depth = constantDepth(12, 12, 1.0f);
    Image plain = src, splat = src, splatDepth;
    lve::renderEye2D(src, depth, plain, 1, 0, 1, 1, 0, 0, -1, -1, false, nullptr);
    lve::renderEye2D(src, depth, splat, 1, 0, 1, 1, 0, 0, -1, -1, true, &splatDepth);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(at(splat, c, 0, 0), at(src, c, 0, 0));
    EXPECT_NE(at(plain, 0, 0, 0), at(src, 0, 0, 0));
    for (float v : splatDepth.data) EXPECT_EQ(v, 1.0f);
}

TEST(EyeWarp, TwoDimensionalHoleWithoutDirectionStaysBlack) {
    // No eye direction and no zoom means no hole filling: every pixel stays,
    // except the one with a NaN depth, which is never placed and stays black.
    const Image src = distinctImage(6, 6);
    Image depth = constantDepth(6, 6, 0.5f);
    depth.data[size_t(2 * 6 + 3)] = std::numeric_limits<float>::quiet_NaN();
    Image out = src, outDepth;
    lve::renderEye2D(src, depth, out, 20, 0.5, 0, 0, 0, 0, -1, -1, false, &outDepth);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(at(out, c, 3, 2), 0.0f);
    EXPECT_EQ(at(outDepth, 0, 3, 2), -1.0f);
    EXPECT_EQ(at(out, 0, 2, 2), at(src, 0, 2, 2));
}

TEST(EyeWarp, UnusableInputsLeaveTheOutputsUntouched) {
    struct Case {
        const char* name;
        Image src, depth;
    };
    Image shortData = distinctImage(8, 8);
    shortData.data.resize(10);
    const Case kCases[] = {
        {"depth of another size", distinctImage(8, 8), constantDepth(8, 7, 0.5f)},
        {"depth with missing samples", distinctImage(8, 8),
         [] {
             Image d = constantDepth(8, 8, 0.5f);
             d.data.resize(63);
             return d;
         }()},
        {"empty source", Image(), Image()},
        {"source with missing samples", shortData, constantDepth(8, 8, 0.5f)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Image out(3, 3, 0), outDepth(2, 2, 0);
        out.data.assign(out.data.size(), 7.0f);
        lve::renderEyeHorizontal(c.src, c.depth, out, 20, 0.5, 1, 0, {}, &outDepth);
        lve::renderEye2D(c.src, c.depth, out, 20, 0.5, 1, 1, 0, 0.2, -1, -1, true, &outDepth);
        EXPECT_EQ(out.width, 3);
        EXPECT_EQ(out.data, std::vector<float>(9, 7.0f));
        EXPECT_EQ(outDepth.width, 2);
    }
}

TEST(EyeWarp, OutputOfTheWrongShapeOrSharedWithAnInputStillWorks) {
    const Image src = distinctImage(16, 5);
    Image depth = constantDepth(16, 5, 0.5f);
    depth.data[3] = 0.9f;
    Image expected = src, expectedDepth;
    lve::renderEyeHorizontal(src, depth, expected, 20, 0.5, 1, 0, {}, &expectedDepth);

    Image wrongShape; // no samples at all
    lve::renderEyeHorizontal(src, depth, wrongShape, 20, 0.5, 1, 0);
    EXPECT_EQ(wrongShape.width, 16);
    EXPECT_EQ(wrongShape.channels, 3);
    EXPECT_EQ(wrongShape.data, expected.data);

    Image inPlace = src;
    lve::renderEyeHorizontal(inPlace, depth, inPlace, 20, 0.5, 1, 0);
    EXPECT_EQ(inPlace.data, expected.data);

    Image depthInPlace = depth;
    Image out2 = src;
    lve::renderEye2D(src, depthInPlace, out2, 20, 0.5, 1, 0, 0, 0, -1, -1, false, &depthInPlace);
    EXPECT_EQ(depthInPlace.data, expectedDepth.data);
}

TEST(EyeWarp, RowsWarpedStraightFromTheWholeSourceAreTheWholeViewsRows) {
    // Bands of rows warped from the whole source and depth map hold the whole view's rows bit for bit
    // (the planes asked for, and the warped depth): first, middle, last and single rows, both eyes,
    // with and without a disparity limit, grey and colour, over depth ramps and steps that fold, stretch
    // and open holes, and a smooth glow whose rows differ.
    const int W = 37, H = 11;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    struct Case {
        const char* name;
        int kind;
        int y0, y1;
        double dx, maxDisparity;
        unsigned planes;
    };
    const Case cases[] = {
        {"colour, first rows, left eye", 1, 0, 4, +1.0, 0.0, 7u},
        {"colour, middle rows, right eye, limited", 1, 3, 8, -1.0, 3.0, 7u},
        {"colour, last rows, red alone", 1, 8, 11, +1.0, 0.0, 1u},
        {"colour, one row, green and blue", 1, 5, 6, -1.0, 0.0, 6u},
        {"grey, every row", 0, 0, 11, +1.0, 5.0, ~0u},
    };
    for (const Case& c : cases) {
        Image src(W, H, c.kind), depth(W, H, 0);
        for (float& v : src.data) v = u(rng);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // A glow whose depth follows its light beside steps of depth.
                const float glow = std::exp(-float((x - 18) * (x - 18) + (y - 5) * (y - 5)) / 20.0f);
                depth.data[size_t(y) * W + size_t(x)] = x < 9 ? u(rng) : (x < 28 ? 0.3f + 0.6f * glow : 0.8f);
                if (x >= 9 && x < 28)
                    for (int ch = 0; ch < src.channels; ++ch)
                        src.data[size_t(ch) * src.planeSize() + size_t(y) * W + x] = glow;
            }
        Image whole = src, wholeDepth;
        lve::detail::renderEyeHorizontalPlanes(src, depth, whole, 24.0, 0.5, c.dx, c.maxDisparity, c.planes,
                                               &wholeDepth);
        Image band, bandDepth;
        ASSERT_TRUE(lve::detail::renderEyeHorizontalRows(src, depth, c.y0, c.y1, band, 24.0, 0.5, c.dx,
                                                         c.maxDisparity, c.planes, &bandDepth))
            << c.name;
        ASSERT_EQ(band.width, W) << c.name;
        ASSERT_EQ(band.height, c.y1 - c.y0) << c.name;
        ASSERT_EQ(band.channels, src.channels) << c.name;
        ASSERT_EQ(bandDepth.height, c.y1 - c.y0) << c.name;
        for (int ch = 0; ch < src.channels; ++ch) {
            if (ch < 3 && !((c.planes >> ch) & 1u)) continue;
            for (int y = c.y0; y < c.y1; ++y)
                for (int x = 0; x < W; ++x) {
                    const float want = whole.data[size_t(ch) * whole.planeSize() + size_t(y) * W + x];
                    const float got = band.data[size_t(ch) * band.planeSize() + size_t(y - c.y0) * W + x];
                    ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0)
                        << c.name << ": plane " << ch << " at " << x << ", " << y;
                }
        }
        for (int y = c.y0; y < c.y1; ++y)
            for (int x = 0; x < W; ++x)
                ASSERT_EQ(wholeDepth.data[size_t(y) * W + x], bandDepth.data[size_t(y - c.y0) * W + x])
                    << c.name << ": depth at " << x << ", " << y;
    }
    // What the warp refuses, and rows outside the source, leave the band alone.
    Image src(W, H, 1), small(W, H - 1, 0), depth(W, H, 0), band;
    EXPECT_FALSE(lve::detail::renderEyeHorizontalRows(src, small, 0, 2, band, 24.0, 0.5, 1.0, 0.0, 7u));
    EXPECT_FALSE(lve::detail::renderEyeHorizontalRows(src, depth, 9, 12, band, 24.0, 0.5, 1.0, 0.0, 7u));
    EXPECT_EQ(band.width, 0);
}

TEST(EyeWarp, BothEyesOfABandAreEachEyesOwnBand) {
    // Both eyes warped a row at a time give each eye's own band bit for bit: the left eye's with dx +1,
    // the right eye's with dx -1, each with its own planes and warped depth, over folds, stretches,
    // holes and a glow, with and without a disparity limit.
    const int W = 41, H = 9;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    struct Case {
        const char* name;
        int kind;
        int y0, y1;
        double maxDisparity;
        unsigned leftPlanes, rightPlanes;
        bool depths;
    };
    const Case cases[] = {
        {"colour, red left, green and blue right, depths", 1, 0, 9, 0.0, 1u, 6u, true},
        {"colour, every plane, limited, no depths", 1, 2, 7, 3.0, 7u, 7u, false},
        {"colour, one row, blue left, red right", 1, 4, 5, 0.0, 4u, 1u, true},
        {"grey, last rows, limited, depths", 0, 6, 9, 5.0, ~0u, ~0u, true},
    };
    for (const Case& c : cases) {
        Image src(W, H, c.kind), depth(W, H, 0);
        for (float& v : src.data) v = u(rng);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const float glow = std::exp(-float((x - 20) * (x - 20) + (y - 4) * (y - 4)) / 18.0f);
                depth.data[size_t(y) * W + size_t(x)] =
                    x < 10 ? u(rng) : (x < 30 ? 0.2f + 0.7f * glow : 0.9f);
                if (x >= 10 && x < 30)
                    for (int ch = 0; ch < src.channels; ++ch)
                        src.data[size_t(ch) * src.planeSize() + size_t(y) * W + x] = glow;
            }
        Image wantLeft, wantRight, wantLeftDepth, wantRightDepth;
        ASSERT_TRUE(lve::detail::renderEyeHorizontalRows(src, depth, c.y0, c.y1, wantLeft, 24.0, 0.45, +1.0,
                                                         c.maxDisparity, c.leftPlanes,
                                                         c.depths ? &wantLeftDepth : nullptr));
        ASSERT_TRUE(lve::detail::renderEyeHorizontalRows(src, depth, c.y0, c.y1, wantRight, 24.0, 0.45, -1.0,
                                                         c.maxDisparity, c.rightPlanes,
                                                         c.depths ? &wantRightDepth : nullptr));
        Image left, right, leftDepth, rightDepth;
        const lve::detail::EyeBand leftBand{&left, c.leftPlanes, c.depths ? &leftDepth : nullptr};
        const lve::detail::EyeBand rightBand{&right, c.rightPlanes, c.depths ? &rightDepth : nullptr};
        ASSERT_TRUE(lve::detail::renderEyePairRows(src, depth, c.y0, c.y1, 24.0, 0.45, c.maxDisparity,
                                                   leftBand, rightBand))
            << c.name;
        const struct {
            const char* eye;
            const Image& got;
            const Image& want;
            unsigned planes;
        } eyes[] = {{"left", left, wantLeft, c.leftPlanes}, {"right", right, wantRight, c.rightPlanes}};
        for (const auto& e : eyes) {
            ASSERT_EQ(e.got.width, W) << c.name << ", " << e.eye;
            ASSERT_EQ(e.got.height, c.y1 - c.y0) << c.name << ", " << e.eye;
            ASSERT_EQ(e.got.channels, src.channels) << c.name << ", " << e.eye;
            const size_t n = e.want.planeSize();
            for (int ch = 0; ch < src.channels; ++ch) {
                if (ch < 3 && !((e.planes >> ch) & 1u)) continue;
                EXPECT_EQ(std::memcmp(e.got.data.data() + size_t(ch) * n, e.want.data.data() + size_t(ch) * n,
                                      n * sizeof(float)),
                          0)
                    << c.name << ", " << e.eye << " eye, plane " << ch;
            }
        }
        if (c.depths) {
            EXPECT_EQ(leftDepth.data, wantLeftDepth.data) << c.name;
            EXPECT_EQ(rightDepth.data, wantRightDepth.data) << c.name;
        }
    }
    // Two eyes into one record, and what a band warp refuses, leave the outputs alone.
    Image src(W, H, 1), small(W, H - 1, 0), depth(W, H, 0), one, other;
    const lve::detail::EyeBand a{&one, 7u, nullptr}, b{&other, 7u, nullptr}, same{&one, 7u, nullptr};
    const lve::detail::EyeBand depthIntoView{&other, 7u, &one};
    EXPECT_FALSE(lve::detail::renderEyePairRows(src, depth, 0, 2, 24.0, 0.5, 0.0, a, same));
    EXPECT_FALSE(lve::detail::renderEyePairRows(src, depth, 0, 2, 24.0, 0.5, 0.0, a, depthIntoView));
    EXPECT_FALSE(lve::detail::renderEyePairRows(src, small, 0, 2, 24.0, 0.5, 0.0, a, b));
    EXPECT_FALSE(lve::detail::renderEyePairRows(src, depth, 8, 10, 24.0, 0.5, 0.0, a, b));
    EXPECT_EQ(one.width, 0);
    EXPECT_EQ(other.width, 0);
}

TEST(EyeWarp, PlanesWarpedTogetherAreEachPlaneWarpedAlone) {
    // The planes of a view warped in one pass hold the very values each plane warped alone gets: over
    // random depths (runs of sources and scattered ones, holes), a smooth glow (surfaces filled
    // between sources), both eyes, every pair of planes and all three.
    const int W = 67, H = 6;
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    Image src(W, H, 1), depth(W, H, 0);
    for (float& v : src.data) v = u(rng);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float glow = std::exp(-float((x - 40) * (x - 40)) / 30.0f);
            depth.data[size_t(y) * W + size_t(x)] = x < 25 ? u(rng) : 0.2f + 0.7f * glow;
            if (x >= 25)
                for (int ch = 0; ch < 3; ++ch)
                    src.data[size_t(ch) * src.planeSize() + size_t(y) * W + x] = glow * float(ch + 1) / 3.0f;
        }
    for (const double dx : {+1.0, -1.0})
        for (const unsigned planes : {3u, 5u, 6u, 7u}) {
            Image together;
            ASSERT_TRUE(
                lve::detail::renderEyeHorizontalRows(src, depth, 0, H, together, 24.0, 0.5, dx, 0.0, planes));
            for (int ch = 0; ch < 3; ++ch) {
                if (!((planes >> ch) & 1u)) continue;
                Image alone;
                ASSERT_TRUE(lve::detail::renderEyeHorizontalRows(src, depth, 0, H, alone, 24.0, 0.5, dx, 0.0,
                                                                 1u << ch));
                const size_t n = src.planeSize();
                EXPECT_EQ(std::memcmp(together.data.data() + size_t(ch) * n,
                                      alone.data.data() + size_t(ch) * n, n * sizeof(float)),
                          0)
                    << "dx " << dx << ", planes " << planes << ", plane " << ch;
            }
        }
}

TEST(EyeWarp, SameResultFromSeveralThreadsAtOnce) {
    const Image src = distinctImage(1100, 700); // large enough for the threaded passes
    Image depth(1100, 700, 0);
    for (size_t i = 0; i < depth.data.size(); ++i) depth.data[i] = float((i * 2654435761u) % 997) / 996.0f;
    auto run = [&](Image& h, Image& d2) {
        h = src;
        d2 = src;
        lve::renderEyeHorizontal(src, depth, h, 20, 0.5, -1, 0);
        lve::renderEye2D(src, depth, d2, 20, 0.5, 0.6, 0.8, 0, 0.1, -1, -1, false);
    };
    Image refH, ref2D;
    run(refH, ref2D);
    std::vector<Image> hs(4), d2s(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < hs.size(); ++t) threads.emplace_back([&, t] { run(hs[t], d2s[t]); });
    for (std::thread& t : threads) t.join();
    for (size_t t = 0; t < hs.size(); ++t) {
        EXPECT_TRUE(hs[t].data == refH.data);
        EXPECT_TRUE(d2s[t].data == ref2D.data);
    }
}

TEST(DepthStatistics, MedianAndPercentileFromTheHistogram) {
    auto filled = [](int w, int h, std::function<float(int)> f) {
        Image img(w, h, 0);
        for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = f(int(i));
        return img;
    };
    const Image empty;
    const Image flat = filled(10, 10, [](int) { return 0.3f; });
    const Image ramp = filled(100, 1, [](int i) { return float(i) / 100.0f; }); // 0 .. 0.99
    const Image wild = filled(4, 1, [](int i) { return i == 0 ? -5.0f : (i == 1 ? 7.0f : NAN); });
    struct Case {
        const char* name;
        const Image* img;
        double p; // < -9 means the median
        double expected;
    };
    const Case kCases[] = {
        {"median of an empty image", &empty, -10, 0.5},
        {"percentile of an empty image", &empty, 0.3, 0.5},
        {"median of a flat image", &flat, -10, 307.5 / 1024},
        {"median of a ramp", &ramp, -10, (501 + 0.5) / 1024}, // the 50th sample, 0.49, is in bin 501
        {"p 1 is the highest occupied bin", &ramp, 1, (1013 + 0.5) / 1024},
        {"p 0 is bin 0", &flat, 0, 0.5 / 1024},
        {"p below 0 acts as 0", &flat, -3, 0.5 / 1024},
        {"p above 1 acts as 1", &ramp, 4, (1013 + 0.5) / 1024},
        {"NaN p acts as 0", &flat, NAN, 0.5 / 1024},
        {"out-of-range and NaN samples clamp to the end bins", &wild, 1, 1023.5 / 1024},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const double got = c.p < -9 ? lve::medianValue(*c.img) : lve::percentileValue(*c.img, c.p);
        EXPECT_DOUBLE_EQ(got, c.expected);
    }
}

} // namespace

namespace {

// The horizontal warp's rule, one pixel at a time: each source pixel lands on floor(x + shift + 0.5)
// with shift = (z - convergence) x parallax x dx / 2 (clamped to half the disparity limit when one is
// set), the nearest source (the first on equal depth) wins a cell, and each hole run takes the farther
// of its two neighbours (the left one on equal depth).
Image referenceEye(const Image& src, const Image& depth, double parallax, double convergence, double dx,
                   double maxDisparity) {
    const int w = src.width, h = src.height;
    const double perDepth = dx * 0.5 * parallax, limit = maxDisparity > 0.0 ? maxDisparity / 2.0 : 0.0;
    Image out = src;
    for (int y = 0; y < h; ++y) {
        std::vector<int> idx(size_t(w), -1);
        std::vector<float> zb(size_t(w), -1e30f);
        for (int x = 0; x < w; ++x) {
            const float z = at(depth, 0, x, y);
            double shift = (double(z) - convergence) * perDepth;
            if (limit > 0.0) shift = std::clamp(shift, -limit, limit);
            const double f = std::floor(double(x) + shift + 0.5);
            if (!(f >= 0.0 && f < double(w))) continue;
            const int t = int(f);
            if (z > zb[size_t(t)]) {
                zb[size_t(t)] = z;
                idx[size_t(t)] = x;
            }
        }
        std::vector<int> shown(size_t(w), -1);
        for (int t = 0; t < w; ++t) {
            if (idx[size_t(t)] >= 0) {
                shown[size_t(t)] = idx[size_t(t)];
                continue;
            }
            int b = t, e = t;
            while (b > 0 && idx[size_t(b - 1)] < 0) --b;
            while (e < w && idx[size_t(e)] < 0) ++e;
            int fill = b > 0 ? b - 1 : (e < w ? e : -1);
            if (b > 0 && e < w && zb[size_t(e)] < zb[size_t(b - 1)]) fill = e;
            shown[size_t(t)] = fill >= 0 ? idx[size_t(fill)] : -1;
        }
        for (int c = 0; c < src.channels; ++c)
            for (int x = 0; x < w; ++x)
                out.data[size_t(c) * out.planeSize() + size_t(y) * size_t(w) + size_t(x)] =
                    shown[size_t(x)] >= 0 ? at(src, c, shown[size_t(x)], y) : 0.0f;
    }
    return out;
}

// Random depths (with repeats, NaN, infinities and shifts that land exactly on half pixels), with and
// without a disparity limit, both eyes, rows of widths that are and are not multiples of the processor's
// vector width: every sample is the rule's. Rows of runs of one depth (most of a photograph: whole spans
// of sources moved by one shift, which nearer runs before them overlap, or leave holes behind) too.
TEST(EyeWarp, HorizontalWarpFollowsThePixelRuleOnRandomDepths) {
    struct Case {
        int w, h;
        double parallax, dx, maxDisparity;
        int longestRun; // 0: every pixel picks its own depth
    };
    const Case kCases[] = {{37, 9, 12.0, 1.0, 0.0, 0},    {64, 7, 30.0, -1.0, 0.0, 0},
                           {53, 5, 40.0, 1.0, 6.0, 0},    {19, 11, 8.0, -1.0, 3.0, 0},
                           {200, 3, 400.0, 1.0, 0.0, 0},  {301, 9, 40.0, 1.0, 0.0, 40},
                           {256, 9, 24.0, -1.0, 0.0, 24}, {203, 7, 60.0, 1.0, 10.0, 30}};
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> level(0, 16);
    std::uniform_real_distribution<float> any(-0.2f, 1.2f);
    for (const Case& k : kCases) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " parallax " << k.parallax << " dx " << k.dx
                                        << " limit " << k.maxDisparity);
        const Image src = distinctImage(k.w, k.h);
        Image depth(k.w, k.h, 0);
        int runLeft = 0;
        for (size_t i = 0; i < depth.data.size(); ++i) {
            if (k.longestRun > 0) {
                if (i % size_t(k.w) == 0 || runLeft == 0) {
                    runLeft = 1 + int(rng() % unsigned(k.longestRun));
                    depth.data[i] = rng() % 2 ? float(level(rng)) / 16.0f : any(rng);
                    // Runs differ by an edge (see below).
                    const float before = i % size_t(k.w) ? depth.data[i - 1] : -10.0f;
                    if (std::fabs(depth.data[i] - before) <= 0.11f) depth.data[i] = before;
                } else {
                    depth.data[i] = depth.data[i - 1];
                }
                --runLeft;
                continue;
            }
            const int pick = int(rng() % 10);
            depth.data[i] = pick < 5    ? float(level(rng)) / 16.0f // whole and half-pixel shifts
                            : pick < 8  ? any(rng)
                            : pick == 8 ? std::numeric_limits<float>::quiet_NaN()
                                        : (rng() % 2 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
            // Row neighbours are one depth or an edge: a smaller step makes
            // one smooth surface, which is warped by its own rule (below).
            const float before = i % size_t(k.w) ? depth.data[i - 1] : -10.0f;
            if (std::fabs(depth.data[i] - before) <= 0.11f) depth.data[i] = before;
        }
        Image got;
        lve::renderEyeHorizontal(src, depth, got, k.parallax, 0.5, k.dx, k.maxDisparity);
        const Image want = referenceEye(src, depth, k.parallax, 0.5, k.dx, k.maxDisparity);
        ASSERT_EQ(got.data.size(), want.data.size());
        size_t differing = 0;
        for (size_t i = 0; i < got.data.size(); ++i) differing += got.data[i] != want.data[i];
        EXPECT_EQ(differing, 0u);
    }
}

} // namespace
