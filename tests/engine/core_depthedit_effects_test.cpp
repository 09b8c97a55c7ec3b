/*
 * Pins down what applyActionTo, recomputeDepth, deriveMask, postProcessCoverage and distanceInside
 * do to small images whose results can be worked out by hand. A coverage is first turned into a
 * mask by growing or shrinking and then feathering; the effect then changes the depth by that mask
 * times the amount, and recomputeDepth does this for a list in order. Simple rules are written as
 * formulas per pixel, while the mask and distance passes are compared with slow, direct versions.
 * A few larger images check that the same rules hold when the work is split.
 */
#include "lv_depthedit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>

namespace {

using lve::DepthAction;
using lve::DepthEffect;
using lve::Image;

// Width and height differ so that mixing them up shows. With 9 columns the ramp rises by 0.1 per
// pixel, and the block used in many tests, x 2..6 and y 1..5, has its centre at (4, 3).
constexpr int W = 9, H = 7;

// A left-to-right ramp 0.1 .. 0.9.
Image rampDepth() {
    Image d(W, H, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) d.data[size_t(y * W + x)] = 0.1f + 0.8f * float(x) / float(W - 1);
    return d;
}

// 1 on the block x0..x1, y0..y1 (inclusive), 0 elsewhere.
Image block(int w, int h, int x0, int y0, int x1, int y1, float value = 1.0f) {
    // The caller must keep the corners inside the image, as nothing clips them.
    Image m(w, h, 0);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) m.data[size_t(y * w + x)] = value;
    return m;
}

DepthAction action(DepthEffect e, double p1, double p2 = 0.5) {
    DepthAction a;
    // The effect is stored as a plain integer, which lets tests pass numbers that no effect has.
    a.effect = int32_t(e);
    a.p1 = p1;
    a.p2 = p2;
    return a;
}

bool sameBits(const Image& a, const Image& b) {
    // Compares raw bytes, so even a change in the last bit counts, which a tolerance would hide.
    return a.width == b.width && a.height == b.height && a.data.size() == b.data.size() &&
           std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0;
}

double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

TEST(ApplyAction, LeavesDepthUntouchedWhenThereIsNothingToDo) {
    const Image mask = block(W, H, 2, 1, 6, 5);
    struct Case {
        const char* name;
        DepthAction a;
        Image mask;
    };
    DepthAction none = action(DepthEffect::None, 0.5);
    // Offset 0.5 would visibly change the ramp, so an untouched result can only come from the
    // amount.
    DepthAction zeroAmount = action(DepthEffect::Offset, 0.5);
    zeroAmount.amount = 0.0;
    DepthAction negativeAmount = action(DepthEffect::Offset, 0.5);
    negativeAmount.amount = -1.0;
    // Offset is used again for the faint mask: its weight of 0.0009 lies just under the 0.001
    // limit, below which a pixel is skipped.
    const Case kCases[] = {
        {"effect None", none, mask},
        {"amount 0", zeroAmount, mask},
        {"negative amount", negativeAmount, mask},
        {"mask at or below 0.001 everywhere", action(DepthEffect::Offset, 0.5),
         block(W, H, 0, 0, W - 1, H - 1, 0.0009f)},
        {"effect number above the table", action(DepthEffect(12), 0.5), mask},
        {"negative effect number", action(DepthEffect(-1), 0.5), mask},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Image d = rampDepth();
        d.data[0] = 1.7f; // out of range: a clamp anywhere would show
        const Image before = d;
        lve::applyActionTo(d, c.a, c.mask, Image());
        EXPECT_TRUE(sameBits(d, before));
    }
    // An empty depth map stays empty.
    Image empty;
    lve::applyActionTo(empty, action(DepthEffect::Offset, 0.5), mask, Image());
    EXPECT_TRUE(empty.data.empty());
}

// Per-pixel rules of the effects on a ramp under a block mask of ones at x
// 2..6, y 1..5. `expect` gives the value of a covered pixel from its depth
// and position; uncovered pixels keep their depth (the tested effects either
// skip them or add zero).
TEST(ApplyAction, EffectsFollowTheirPerPixelRules) {
    struct Case {
        const char* name;
        DepthAction a;
        std::function<double(int x, int y, double d)> expect;
    };
    // The target 0.9 is far from the region's mean, so using it in place of the mean would fail.
    DepthAction flattenMean = action(DepthEffect::Flatten, 0.9);
    flattenMean.option = 1;
    // Low and high are both 0.5, which leaves no range to stretch; the effect must turn into a
    // step and not divide by zero.
    DepthAction histStep = action(DepthEffect::Histogram, 0.5, 0.5);
    DepthAction histMid = action(DepthEffect::Histogram, 0.0, 1.0);
    histMid.p3 = 0.25;
    DepthAction histOut = action(DepthEffect::Histogram, 0.0, 1.0);
    histOut.outLow = 0.2;
    histOut.outHigh = 0.6;
    DepthAction gradient90 = action(DepthEffect::Gradient, 0.0, 1.0);
    gradient90.gradientAngle = 90.0;
    DepthAction pinch = action(DepthEffect::Spherize, 0.4);
    pinch.option = 1;
    // The mean of the block's ramp values (columns 2..6).
    double mean = 0.0;
    // Repeats the float expression of rampDepth so that both round alike. The columns hold 0.3 to
    // 0.7, and their mean is 0.5.
    for (int x = 2; x <= 6; ++x) mean += double(0.1f + 0.8f * float(x) / 8.0f);
    mean /= 5.0;
    // Column 4 holds 0.5 and tests the ties: the histogram step sends it to 0, two-level Posterize
    // to 1, and BumpDark leaves it alone. Worked values: midtones 0.25 turn 0.5 into -0.375 / -0.5
    // = 0.75; five levels turn 0.4 into floor(2.1) / 4 = 0.5; the gradient from 0.2 to 0.8 gives
    // 0.5 in column 4; BumpDark turns 0.3 into -0.4 * 0.3 + 0.6 = 0.48.
    const Case kCases[] = {
        {"Offset adds and clamps", action(DepthEffect::Offset, 0.35),
         [](int, int, double d) { return clamp01(d + 0.35); }},
        {"Offset below zero clamps", action(DepthEffect::Offset, -0.5),
         [](int, int, double d) { return clamp01(d - 0.5); }},
        {"Flatten to the target", action(DepthEffect::Flatten, 0.3), [](int, int, double) { return 0.3; }},
        {"Flatten to the region mean", flattenMean, [&](int, int, double) { return mean; }},
        {"Histogram identity", action(DepthEffect::Histogram, 0.0, 1.0),
         [](int, int, double d) { return d; }},
        {"Histogram with low >= high is a step", histStep,
         [](int, int, double d) { return d <= 0.5 ? 0.0 : 1.0; }},
        {"Histogram midtones 0.25 brightens", histMid,
         [](int, int, double t) { return (0.25 - 1.0) * t / ((2 * 0.25 - 1.0) * t - 0.25); }},
        {"Histogram output range", histOut, [](int, int, double d) { return 0.2 + 0.4 * d; }},
        {"Posterize 2 levels", action(DepthEffect::Posterize, 2),
         [](int, int, double d) { return d < 0.5 ? 0.0 : 1.0; }},
        {"Posterize 1 level acts as 2", action(DepthEffect::Posterize, 1),
         [](int, int, double d) { return d < 0.5 ? 0.0 : 1.0; }},
        {"Posterize 5 levels", action(DepthEffect::Posterize, 5),
         [](int, int, double d) { return std::floor(d * 4 + 0.5) / 4; }},
        {"Gradient left to right", action(DepthEffect::Gradient, 0.2, 0.8),
         [](int x, int, double) { return 0.2 + (x - 2) / 4.0 * 0.6; }},
        {"Gradient top to bottom", gradient90, [](int, int y, double) { return (y - 1) / 4.0; }},
        {"Spherize bulges from the box centre", action(DepthEffect::Spherize, 0.4),
         [](int x, int y, double d) {
             // q is the squared distance from the box centre (4, 3) in units of the half extent 2.
             // The centre rises by the full 0.4, from 0.5 to 0.9; at (5, 3) q is 0.25 and the rise
             // 0.35; at (6, 3) q is 1 and the depth stays.
             const double q = (x - 4) * (x - 4) / 4.0 + (y - 3) * (y - 3) / 4.0;
             return q < 1 ? clamp01(d + 0.4 * std::sqrt(1 - q)) : d;
         }},
        {"Spherize option 1 pinches", pinch,
         [](int x, int y, double d) {
             const double q = (x - 4) * (x - 4) / 4.0 + (y - 3) * (y - 3) / 4.0;
             return q < 1 ? clamp01(d - 0.4 * std::sqrt(1 - q)) : d;
         }},
        {"BumpDark without a source reads the depth", action(DepthEffect::BumpDark, 0.6, 0.5),
         [](int, int, double d) { return d < 0.5 ? (0.5 - 1.5 * 0.6) * d + 0.6 : d; }},
    };
    const Image mask = block(W, H, 2, 1, 6, 5);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Image d = rampDepth();
        // The rules need the depth as it was before the effect, so a copy is kept.
        const Image before = d;
        lve::applyActionTo(d, c.a, mask, Image());
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y * W + x);
                const bool covered = x >= 2 && x <= 6 && y >= 1 && y <= 5;
                const double want = covered ? c.expect(x, y, before.data[i]) : before.data[i];
                EXPECT_NEAR(d.data[i], want, 1e-6) << "at " << x << "," << y;
            }
    }
}

TEST(ApplyAction, PosterizeTwoLevelsGivesExactlyZeroOrOne) {
    Image d(64, 4, 0);
    for (size_t i = 0; i < d.data.size(); ++i) d.data[i] = float(i % 64) / 63.0f;
    lve::applyActionTo(d, action(DepthEffect::Posterize, 2), block(64, 4, 0, 0, 63, 3), Image());
    std::set<float> seen(d.data.begin(), d.data.end());
    // Exact comparison in a set: a value such as 0.9999999 would appear as a third member.
    EXPECT_EQ(seen, (std::set<float>{0.0f, 1.0f}));
}

TEST(ApplyAction, AmountScalesTheWeights) {
    struct Case {
        const char* name;
        double amount, weight;
    };
    const Case kCases[] = {
        {"full", 1.0, 1.0}, {"above one acts as one", 1.5, 1.0}, {"a quarter", 0.25, 0.25}};
    const Image mask = block(W, H, 2, 1, 6, 5);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Flattening to 0 leaves (1 - weight) * depth, so the result shows the weight directly: a
        // quarter turns 0.5 into 0.375.
        DepthAction a = action(DepthEffect::Flatten, 0.0);
        a.amount = c.amount;
        Image d = rampDepth();
        const Image before = d;
        lve::applyActionTo(d, a, mask, Image());
        const size_t i = size_t(3 * W + 4);
        EXPECT_NEAR(d.data[i], (1.0 - c.weight) * before.data[i], 1e-6);
        // Pixel 0 lies outside the block and must not move, whatever the amount.
        EXPECT_EQ(d.data[0], before.data[0]);
    }
}

TEST(ApplyAction, MaskOfAnotherSizeCoversTheWholeImage) {
    struct Case {
        const char* name;
        Image mask;
    };
    // A mask whose size differs from the depth map is neither stretched nor cropped; each pixel
    // gets full weight. The smaller mask is mostly 0, so using its values would leave most pixels
    // unchanged.
    const Case kCases[] = {{"smaller mask", block(4, 4, 0, 0, 1, 1)}, {"empty mask", Image()}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        DepthAction a = action(DepthEffect::Flatten, 0.0);
        a.amount = 0.5;
        Image d = rampDepth();
        const Image before = d;
        lve::applyActionTo(d, a, c.mask, Image());
        // Amount 0.5 and target 0 halve each pixel, which shows that the amount still counts
        // without a fitting mask.
        for (size_t i = 0; i < d.data.size(); ++i) EXPECT_NEAR(d.data[i], 0.5 * before.data[i], 1e-6);
    }
}

TEST(ApplyAction, SpherizeOnOnePixelChangesOnlyThatPixel) {
    Image d(W, H, 0);
    std::fill(d.data.begin(), d.data.end(), 0.25f);
    // The box around a single pixel has no extent, so its half width cannot be used as a divisor.
    // The pixel counts as the centre and gets the full rise: 0.25 + 0.5 = 0.75.
    lve::applyActionTo(d, action(DepthEffect::Spherize, 0.5), block(W, H, 4, 3, 4, 3), Image());
    for (int i = 0; i < W * H; ++i) EXPECT_FLOAT_EQ(d.data[size_t(i)], i == 3 * W + 4 ? 0.75f : 0.25f);
}

TEST(ApplyAction, GradientOnOneColumnWritesTheNearValue) {
    Image d = rampDepth();
    // With one column there is no distance to spread the gradient over, so the position is taken
    // as 0 and the first value, 0.3, is written.
    lve::applyActionTo(d, action(DepthEffect::Gradient, 0.3, 0.9), block(W, H, 5, 0, 5, H - 1), Image());
    for (int y = 0; y < H; ++y) EXPECT_NEAR(d.data[size_t(y * W + 5)], 0.3, 1e-6);
}

TEST(ApplyAction, BlurWithZeroRadiusStillBlursByOnePixel) {
    Image d(W, H, 0);
    // The spike is more than one pixel from each edge, so no window is clipped and 0.9 / 9 = 0.1
    // in all nine pixels.
    d.data[size_t(3 * W + 4)] = 0.9f;
    lve::applyActionTo(d, action(DepthEffect::Blur, 0.0), Image(), Image());
    // A 3 x 3 box: the spike spreads evenly over its neighbours.
    for (int y = 2; y <= 4; ++y)
        for (int x = 3; x <= 5; ++x) EXPECT_NEAR(d.data[size_t(y * W + x)], 0.1, 1e-6);
    EXPECT_EQ(d.data[0], 0.0f);
}

TEST(ApplyAction, BumpDarkReadsTheSourceAtItsOwnSize) {
    // A source half the depth map's size: dark on its left half. Dark
    // covered pixels move towards S, bright ones stay.
    Image src(4, 3, 0);
    // Depth column x reads source column x / 2, so columns 0 to 3 see 0 and move to 0.7, while 4
    // to 7 see 0.9, above the limit 0.5. The depth of 0.2 is dark everywhere, so reading it in
    // place of the source would change the right half too.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) src.data[size_t(y * 4 + x)] = x < 2 ? 0.0f : 0.9f;
    Image d(8, 6, 0);
    std::fill(d.data.begin(), d.data.end(), 0.2f);
    lve::applyActionTo(d, action(DepthEffect::BumpDark, 0.7, 0.5), Image(), src);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_NEAR(d.data[size_t(y * 8 + x)], x < 4 ? 0.7 : 0.2, 1e-6);
}

TEST(ApplyAction, ContourEdgeCases) {
    // Below amount 0.5 no weight exceeds 0.5: nothing is inside, nothing rises.
    DepthAction weak = action(DepthEffect::Contour, 0.5, 3);
    // Contour treats a pixel as inside when its weight, mask times amount, is above 0.5. Here it
    // is 1 * 0.4.
    weak.amount = 0.4;
    Image d = rampDepth();
    const Image before = d;
    lve::applyActionTo(d, weak, block(W, H, 0, 0, W - 1, H - 1), Image());
    EXPECT_TRUE(sameBits(d, before));

    // A mask over the whole image has no edge: every pixel rises by p1 x w.
    DepthAction full = action(DepthEffect::Contour, 0.25, 3);
    full.amount = 0.8;
    // Works on the same image, which the check above has shown to be still the plain ramp. With no
    // background the distance has no limit and the full height applies: 0.25 * 0.8 = 0.2. Column 8
    // goes from 0.9 to 1.1 and is clamped to 1.
    lve::applyActionTo(d, full, block(W, H, 0, 0, W - 1, H - 1), Image());
    for (size_t i = 0; i < d.data.size(); ++i)
        EXPECT_NEAR(d.data[i], clamp01(before.data[i] + 0.25 * 0.8), 1e-6);
}

TEST(ApplyAction, RecomputeAppliesTheListInOrder) {
    const Image base = rampDepth();
    DepthAction flatten = action(DepthEffect::Flatten, 0.4);
    flatten.coverage = block(W, H, 0, 0, W - 1, H - 1);
    DepthAction offset = action(DepthEffect::Offset, 0.1);
    offset.coverage = block(W, H, 2, 1, 6, 5);
    Image out;
    // Order matters: flattening to 0.4 and then adding 0.1 gives 0.5 in the block, while the other
    // order would flatten the offset away and leave 0.4 everywhere.
    lve::recomputeDepth(base, {flatten, offset}, Image(), out);
    ASSERT_EQ(out.width, W);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool covered = x >= 2 && x <= 6 && y >= 1 && y <= 5;
            EXPECT_NEAR(out.data[size_t(y * W + x)], covered ? 0.5 : 0.4, 1e-6);
        }
    // Uses the filled output again, so an empty base has to clear the old size and data.
    lve::recomputeDepth(Image(), {flatten}, Image(), out);
    EXPECT_EQ(out.width, 0);
    EXPECT_EQ(out.height, 0);
    EXPECT_TRUE(out.data.empty());
}

// Images large enough that the passes are split over several threads.
TEST(ApplyAction, LargeImagesSplitOverThreadsKeepTheRules) {
    const int w = 1500, h = 1000;
    Image depth(w, h, 0);
    std::fill(depth.data.begin(), depth.data.end(), 0.5f);
    // A block at x 300..1199, y 100..899 with weight 0.8 after the amount.
    DepthAction a = action(DepthEffect::Gradient, 0.0, 1.0);
    // The block stays well inside the image, so the 3-pixel feather can spread on each side.
    a.coverage = block(w, h, 300, 100, 1199, 899);
    a.amount = 0.8;
    a.feather = 3.0f;
    Image mask;
    lve::deriveMask(a, mask);
    lve::applyActionTo(depth, a, mask, Image());
    // The covered box includes the feathered fringe: x 297..1202.
    for (int x : {400, 500, 750, 1000, 1190}) {
        // The gradient runs over the 905 steps from 297 to 1202. At x = 750 it is 453 / 905 =
        // 0.501, mixed as 0.501 * 0.8 + 0.5 * 0.2 = 0.500. The sampled columns are more than 3
        // pixels inside the block, so the feather has not lowered their weight.
        const double t = (x - 297) / 905.0;
        EXPECT_NEAR(depth.data[size_t(500) * w + size_t(x)], t * 0.8 + 0.5 * 0.2, 1e-5) << x;
    }
    EXPECT_EQ(depth.data[size_t(50) * w + 50], 0.5f);

    // Inside distance of the right half: the column distance to x = 749.
    Image half = block(w, h, 750, 0, w - 1, h - 1), d;
    // The nearest background is in the same row at x = 749, so 750 gives 1 and 1499 gives 750. The
    // rows tested include the first and the last.
    lve::distanceInside(half, 0.5f, d);
    for (int y : {0, 333, 999})
        for (int x : {0, 749, 750, 900, 1499})
            EXPECT_FLOAT_EQ(d.data[size_t(y) * w + size_t(x)], x < 750 ? 0 : x - 749);
}

// ---- Mask derivation -----------------------------------------------------

// Grow/shrink and box feather written the obvious way, for comparison.
Image referencePostProcess(Image img, float feather, int grow) {
    const int w = img.width, h = img.height;
    // Reads the first plane only; the image is taken by value, so the caller's coverage stays as
    // it was.
    auto at = [&](const std::vector<float>& p, int x, int y) { return p[size_t(y * w + x)]; };
    if (grow != 0) {
        const int r = std::abs(grow);
        // Results go to a second buffer, because writing in place would let changed pixels feed
        // into later windows.
        std::vector<float> out(img.data.begin(), img.data.begin() + w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float v = at(img.data, x, y);
                // The window is cut off at the image edge. Pixels beyond it are not counted as 0,
                // so shrinking does not eat into a region from the border.
                for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
                    for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx)
                        v = grow > 0 ? std::max(v, at(img.data, xx, yy)) : std::min(v, at(img.data, xx, yy));
                out[size_t(y * w + x)] = v;
            }
        std::copy(out.begin(), out.end(), img.data.begin());
    }
    // The feather is rounded to whole pixels, 1.6 to 2, and runs after growing or shrinking; the
    // other order would give different masks.
    const int f = int(feather + 0.5);
    if (f >= 1) {
        std::vector<float> tmp(size_t(w * h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double s = 0;
                int n = 0;
                // n counts the pixels really in the window, so the mean near an edge is not
                // darkened by missing ones.
                for (int xx = std::max(0, x - f); xx <= std::min(w - 1, x + f); ++xx, ++n)
                    s += at(img.data, xx, y);
                tmp[size_t(y * w + x)] = float(s / n);
            }
        // The second pass averages the row means. A clipped window is still a rectangle, so the
        // two passes together equal the mean over the whole window.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double s = 0;
                int n = 0;
                for (int yy = std::max(0, y - f); yy <= std::min(h - 1, y + f); ++yy, ++n)
                    s += at(tmp, x, yy);
                img.data[size_t(y * w + x)] = float(s / n);
            }
    }
    return img;
}

TEST(DeriveMask, GrowShrinkAndFeatherMatchTheDirectWindows) {
    struct Case {
        const char* name;
        float feather;
        int grow;
    };
    // The last two cases use radii larger than 23 x 17, so the windows cover the whole image;
    // shrinking by 50 gives each pixel the smallest value of the plane.
    const Case kCases[] = {
        {"grow 2", 0.0f, 2},
        {"shrink 3", 0.0f, -3},
        {"feather 2", 2.0f, 0},
        {"grow then feather", 1.6f, 1},
        {"radius past the image", 40.0f, 30},
        {"shrink past the image", 0.0f, -50},
    };
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    Image coverage(23, 17, 0);
    // Zeros mixed with random values between 0 and 1 give growing, shrinking and feathering soft
    // as well as hard edges to work on. The seed is fixed, so a failure can be repeated.
    for (float& v : coverage.data) v = u(rng) > 0.6f ? u(rng) : 0.0f;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        DepthAction a;
        a.coverage = coverage;
        a.feather = c.feather;
        a.grow = c.grow;
        Image got;
        lve::deriveMask(a, got);
        const Image want = referencePostProcess(coverage, c.feather, c.grow);
        ASSERT_EQ(got.width, 23);
        ASSERT_EQ(got.height, 17);
        for (size_t i = 0; i < want.data.size(); ++i) ASSERT_NEAR(got.data[i], want.data[i], 1e-6) << i;
    }
}

TEST(DeriveMask, FeatherRoundsAtOneHalf) {
    Image spike(7, 7, 0);
    // Index 24 is the centre, 3 * 7 + 3, and index 16 its diagonal neighbour (2, 2). With 0.49 the
    // radius is int(0.99) = 0 and nothing changes; with 0.5 it is 1 and the spike spreads as 1/9
    // over nine pixels.
    spike.data[24] = 1.0f;
    Image a = spike, b = spike;
    lve::postProcessCoverage(a, 0.49f, 0);
    lve::postProcessCoverage(b, 0.5f, 0);
    EXPECT_TRUE(sameBits(a, spike));
    EXPECT_NEAR(b.data[24], 1.0 / 9.0, 1e-6);
    EXPECT_NEAR(b.data[16], 1.0 / 9.0, 1e-6);
    EXPECT_EQ(b.data[0], 0.0f);
}

TEST(DeriveMask, OnlyTheFirstPlaneIsEditedAnywhere) {
    // Kind 1 gives three channels, stored one plane after the other, so the first planeSize()
    // values are the first channel and all later ones must stay equal.
    Image colour(W, H, 1);
    for (size_t i = 0; i < colour.data.size(); ++i) colour.data[i] = float(i % 5) / 5.0f;
    const Image before = colour;
    const size_t plane = colour.planeSize();
    lve::postProcessCoverage(colour, 2.0f, 1);
    lve::applyActionTo(colour, action(DepthEffect::Offset, 0.3), Image(), Image());
    // Without this check the test would also pass if neither call did anything.
    EXPECT_FALSE(std::equal(colour.data.begin(), colour.data.begin() + long(plane), before.data.begin()));
    EXPECT_TRUE(
        std::equal(colour.data.begin() + long(plane), colour.data.end(), before.data.begin() + long(plane)));
}

TEST(DeriveMask, CopiesTheWholeCoverage) {
    DepthAction a;
    a.coverage = Image(3, 2, 1);
    for (size_t i = 0; i < a.coverage.data.size(); ++i) a.coverage.data[i] = float(i) / 20.0f;
    // Starts with another size and channel count, so the result shows that the output is replaced
    // as a whole, including its kind.
    Image out(50, 50, 0);
    lve::deriveMask(a, out);
    EXPECT_EQ(out.channels, 3);
    EXPECT_EQ(out.kind, 1);
    EXPECT_TRUE(sameBits(out, a.coverage));
}

// ---- Inside distance -----------------------------------------------------

TEST(DistanceInside, BlockWithACentreHole) {
    Image src(5, 5, 0);
    std::fill(src.data.begin(), src.data.end(), 1.0f);
    // Index 12 is the centre, (2, 2), and the only background pixel, so each distance is measured
    // to it.
    src.data[12] = 0.0f;
    Image d;
    lve::distanceInside(src, 0.5f, d);
    ASSERT_EQ(d.width, 5);
    ASSERT_EQ(d.height, 5);
    EXPECT_EQ(d.data[12], 0.0f);
    EXPECT_NEAR(d.data[6], std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(d.data[18], std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(d.data[7], 1.0, 1e-6);
    // The image border does not count as background: the corner is 2 columns and 2 rows from the
    // hole, and not 1 pixel from an edge.
    EXPECT_NEAR(d.data[0], 2.0 * std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(d.data[24], 2.0 * std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(d.data[2], 2.0, 1e-6);
}

TEST(DistanceInside, AllBackgroundAllInsideAndEmpty) {
    Image zeros(6, 4, 0), d;
    lve::distanceInside(zeros, 0.5f, d);
    for (float v : d.data) EXPECT_EQ(v, 0.0f);
    Image ones(6, 4, 0);
    std::fill(ones.data.begin(), ones.data.end(), 1.0f);
    lve::distanceInside(ones, 0.5f, d);
    ASSERT_EQ(d.data.size(), 24u);
    // Without any background there is no distance to measure, and 1e30 stands for unlimited.
    // Callers must allow for it, as a ramp over the distance then reaches its full height.
    for (float v : d.data) EXPECT_EQ(v, 1e30f);
    // The output still holds the 24 values from before, so this also checks that an empty source
    // clears it.
    lve::distanceInside(Image(), 0.5f, d);
    EXPECT_EQ(d.width, 0);
    EXPECT_TRUE(d.data.empty());
}

TEST(DistanceInside, ExactAgainstBruteForce) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    // Besides an ordinary image, a single column and a single row are tried, where one direction
    // of the search has nothing to do.
    for (const auto& [w, h] : {std::pair{31, 19}, std::pair{1, 12}, std::pair{14, 1}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        Image src(w, h, 0);
        for (float& v : src.data) v = u(rng) < 0.9f ? 1.0f : 0.0f;
        // Makes sure there is at least one background pixel; without one the direct search would
        // end at 1e300 and the comparison would mean nothing.
        src.data[0] = 0.0f;
        Image d;
        lve::distanceInside(src, 0.5f, d);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double best = 1e300;
                for (int yy = 0; yy < h; ++yy)
                    for (int xx = 0; xx < w; ++xx)
                        if (src.data[size_t(yy * w + xx)] <= 0.5f)
                            best = std::min(best, std::hypot(double(x - xx), double(y - yy)));
                ASSERT_NEAR(d.data[size_t(y * w + x)], best, 1e-5) << x << "," << y;
            }
    }
}

} // namespace
