#include "lv_depth.h"
#include "lv_depth_cues.h"
#include "lv_dsp.h"
#include "lv_engine.h"
#include "lv_engine_parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using lve::DepthInputs;
using lve::Image;
using lve::LVParams;

// A colour image with smooth gradients, a bright blob and some texture, so
// that lightness and structure are not constant.
Image nebula(int w, int h) {
    Image img(w, h, 1);
    const size_t n = img.planeSize();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            const double dx = x - w * 0.4, dy = y - h * 0.6;
            const double blob = std::exp(-(dx * dx + dy * dy) / (2.0 * (w * 0.15) * (w * 0.15)));
            const double texture = 0.05 * std::sin(x * 0.9) * std::cos(y * 1.3);
            img.data[i] = float(0.1 + 0.6 * blob + texture + 0.002 * x);
            img.data[n + i] = float(0.15 + 0.4 * blob + texture);
            img.data[2 * n + i] = float(0.3 + 0.2 * blob + 0.001 * y);
        }
    return img;
}

Image flat(int w, int h, int kind, float v) {
    Image img(w, h, kind);
    std::fill(img.data.begin(), img.data.end(), v);
    return img;
}

// Parameters with every cue and stage off: the cue depth is all 0.
LVParams noCues() {
    LVParams p;
    p.luminanceEnabled = false;
    p.depthModelEnabled = false;
    return p;
}

Image cues(const Image& src, const LVParams& p, const DepthInputs& in = {}) {
    Image out;
    lve::buildDepthCues(src, p, in, out);
    return out;
}

std::pair<float, float> range(const Image& img) {
    auto [lo, hi] = std::minmax_element(img.data.begin(), img.data.end());
    return {*lo, *hi};
}

TEST(DepthCues, DefaultCuesSpanZeroToOne) {
    const Image src = nebula(64, 48);
    const Image d = cues(src, LVParams());
    EXPECT_EQ(d.width, 64);
    EXPECT_EQ(d.height, 48);
    EXPECT_EQ(d.channels, 1);
    EXPECT_EQ(d.kind, 0);
    auto [lo, hi] = range(d);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 1.0f);
}

TEST(DepthCues, BrighterIsNearer) {
    const Image src = nebula(64, 48);
    const Image d = cues(src, LVParams());
    // The blob centre is brighter than the dim corner.
    EXPECT_GT(d.data[size_t(29 * 64 + 26)], d.data[size_t(2 * 64 + 62)] + 0.3f);
}

TEST(DepthCues, StructureSaturatesAboveIts995thPercentile) {
    // Structure alone, unsmoothed: detail is scaled so that its 99.5th
    // percentile (a bin centre) reaches 1 and clamped there, so the pixels
    // above it, nearly 0.5 % of them, share the top value instead of one single
    // brightest pixel.
    const Image src = nebula(80, 60);
    LVParams p;
    p.luminanceWeight = 0.0f;
    p.structureWeight = 1.0f;
    p.smoothness = 0.0f;
    const Image d = cues(src, p);
    const auto top = std::count(d.data.begin(), d.data.end(), 1.0f);
    EXPECT_GE(top, 10); // 0.5 % of 4800 is 24, less the lower half of the percentile's bin
    EXPECT_EQ(range(d).first, 0.0f);
}

TEST(DepthCues, InvertDepthGivesOneMinusTheDepth) {
    const Image src = nebula(64, 48);
    LVParams p;
    const Image normal = cues(src, p);
    p.invertDepth = true;
    const Image inverted = cues(src, p);
    ASSERT_EQ(normal.data.size(), inverted.data.size());
    for (size_t i = 0; i < normal.data.size(); ++i)
        ASSERT_NEAR(inverted.data[i], 1.0f - normal.data[i], 2e-5) << i;
}

TEST(DepthCues, FlatLightnessGivesExactlyZero) {
    LVParams p;
    p.structureWeight = 0.0f;
    for (float smooth : {0.0f, 2.0f}) {
        SCOPED_TRACE(smooth);
        p.smoothness = smooth;
        const Image d = cues(flat(20, 10, 1, 0.4f), p);
        for (float v : d.data) ASSERT_EQ(v, 0.0f);
    }
}

TEST(DepthCues, ChannelsOutsideTheRangeReadAsRedAndBlue) {
    const Image src = nebula(40, 30);
    LVParams p = noCues();
    p.narrowbandEnabled = true;
    p.narrowbandWeight = 1.0f;
    p.smoothness = 0.0f;
    p.nearChannel = 0;
    p.farChannel = 2;
    const Image expected = cues(src, p);
    struct Case {
        const char* name;
        int nearChannel, farChannel;
    };
    const Case kCases[] = {{"near 7 reads red", 7, 2}, {"far -1 reads blue", 0, -1}, {"both odd", -3, 3}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        p.nearChannel = c.nearChannel;
        p.farChannel = c.farChannel;
        EXPECT_EQ(cues(src, p).data, expected.data);
    }
    // A different valid pair really gives another depth.
    p.nearChannel = 1;
    p.farChannel = 2;
    EXPECT_NE(cues(src, p).data, expected.data);
}

TEST(DepthCues, NarrowbandNeedsAColourBase) {
    Image grey(10, 10, 0);
    for (size_t i = 0; i < grey.data.size(); ++i) grey.data[i] = float(i) / 100.0f;
    LVParams p = noCues();
    p.narrowbandEnabled = true;
    p.narrowbandWeight = 1.0f;
    for (float v : cues(grey, p).data) EXPECT_EQ(v, 0.0f);
}

TEST(DepthCues, ColourRows) {
    // 4 x 1 image: pure red, pure green, a red just off the row colour, grey.
    Image src(4, 1, 1);
    const float px[4][3] = {{1, 0, 0}, {0, 1, 0}, {0.9f, 0, 0}, {0.5f, 0.5f, 0.5f}};
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 3; ++c) src.data[size_t(c * 4 + x)] = px[x][c];
    struct Case {
        const char* name;
        std::string rows;
        float weight, gamma;
        float expected[4];
    };
    const Case kCases[] = {
        {"radius 0 changes only the exact colour, with the full weight",
         "1,1,0,0,0,1",
         0.5f,
         1,
         {0.5f, 0, 0, 0}},
        {"disabled rows do nothing", "0,1,0,0,0,1", 1, 1, {0, 0, 0, 0}},
        {"second of two full-weight rows wins", "1,1,0,0,0,0.8;1,1,0,0,0,0.3", 1, 1, {0.3f, 0, 0, 0}},
        {"soft radius: smoothstep of the distance", "1,1,0,0,0.2,1", 1, 1, {1, 0, 0.5f, 0}},
        {"row gamma applies to the target depth", "1,0,1,0,0,0.5", 1, 2, {0, 0.25f, 0, 0}},
        {"malformed segments are skipped", ";1,1,0;abc;1,0,1,0,0,1", 1, 1, {0, 1, 0, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LVParams p = noCues();
        p.colorDepthEnabled = true;
        p.colorDepthWeight = c.weight;
        p.colorDepthGamma = c.gamma;
        p.colorDepthEntries = c.rows;
        const Image d = cues(src, p);
        for (int x = 0; x < 4; ++x) EXPECT_NEAR(d.data[size_t(x)], c.expected[x], 1e-6) << x;
    }
}

TEST(DepthCues, ColourEdgeFadeAndGaussianKeepUncoveredPixels) {
    // Left half matches the row exactly (coverage 1), right half not at all
    // (coverage 0): uncovered pixels keep their depth from before the rows.
    Image src(16, 8, 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) src.data[size_t(y * 16 + x)] = 1.0f;
    LVParams p = noCues();
    p.colorDepthEnabled = true;
    p.colorDepthWeight = 1.0f;
    p.colorDepthEntries = "1,1,0,0,0,1";
    p.colorDepthSmoothness = 2.0f;
    p.colorDepthGaussian = 1.5f;
    std::vector<std::string> log;
    Image d;
    lve::buildDepthCues(src, p, {}, d, {}, [&](const std::string& s) { log.push_back(s); });
    for (int y = 0; y < 8; ++y)
        for (int x = 8; x < 16; ++x) EXPECT_EQ(d.data[size_t(y * 16 + x)], 0.0f);
    EXPECT_GT(d.data[size_t(3 * 16 + 2)], 0.9f);
    EXPECT_EQ(log, std::vector<std::string>{"Color depth"});
}

TEST(DepthCues, BlendModes) {
    // Current depth 0.6 (a full star mask pulls every pixel to the star plane),
    // other map 0.3, amount 0.5.
    struct Case {
        const char* name;
        int mode;
        float expected;
    };
    const Case kCases[] = {
        {"Normal", 0, 0.45f},
        {"Lighten", 1, 0.6f},
        {"Darken", 2, 0.45f},
        {"Add", 3, 0.75f},
        {"Subtract", 4, 0.45f},
        {"Screen", 5, 0.66f},
        {"mode 9 acts as Normal", 9, 0.45f},
        {"negative mode", -1, 0.45f},
    };
    const Image src = nebula(8, 6);
    const Image mask = flat(8, 6, 0, 1.0f);
    const Image other = flat(8, 6, 0, 0.3f);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LVParams p = noCues();
        p.starInputMode = 1;
        p.starPlane = 0.6f;
        p.depthMapEnabled = true;
        p.depthMapBlend = 0.5f;
        p.depthMapMode = c.mode;
        DepthInputs in;
        in.starMask = &mask;
        in.depthMap = &other;
        for (float v : cues(src, p, in).data) ASSERT_NEAR(v, c.expected, 1e-6);

        // The depth model blends by the same table.
        LVParams q;
        q.depthModelBlend = 0.5f;
        q.depthModelMode = c.mode;
        DepthInputs model;
        model.depthModel = &other;
        Image out;
        lve::compositeDepthModel(flat(8, 6, 0, 0.6f), q, model, out);
        for (float v : out.data) ASSERT_NEAR(v, c.expected, 1e-6);
    }
}

TEST(DepthCues, ExternalMapIsSampledAtTheNearestPixel) {
    // A 2 x 2 map on a 4 x 4 depth and a 3 x 3 map on the same depth.
    Image half(2, 2, 0);
    half.data = {0.1f, 0.2f, 0.3f, 0.4f};
    Image third(3, 3, 0);
    for (int i = 0; i < 9; ++i) third.data[size_t(i)] = float(i) / 10.0f;
    struct Case {
        const char* name;
        const Image* map;
        std::vector<float> expected;
    };
    const Case kCases[] = {
        {"half size",
         &half,
         {0.1f, 0.1f, 0.2f, 0.2f, 0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f, 0.4f, 0.4f, 0.3f, 0.3f, 0.4f, 0.4f}},
        {"3 x 3: columns 0, 0, 1, 2",
         &third,
         {0, 0, 0.1f, 0.2f, 0, 0, 0.1f, 0.2f, 0.3f, 0.3f, 0.4f, 0.5f, 0.6f, 0.6f, 0.7f, 0.8f}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LVParams p = noCues();
        p.depthMapEnabled = true;
        p.depthMapBlend = 1.0f; // Normal at full amount replaces the depth
        DepthInputs in;
        in.depthMap = c.map;
        EXPECT_EQ(cues(flat(4, 4, 1, 0.5f), p, in).data, c.expected);
    }
}

TEST(DepthCues, PaintedGammaClampsBeforeThePower) {
    const Image map = flat(6, 6, 0, 1.4f);
    LVParams p = noCues();
    p.depthMapEnabled = true;
    p.depthMapBlend = 1.0f;
    DepthInputs in;
    in.depthMap = &map;
    for (float v : cues(flat(6, 6, 1, 0.5f), p, in).data) EXPECT_EQ(v, 1.4f); // no gamma: unclamped
    p.paintedGamma = 2.0f;
    for (float v : cues(flat(6, 6, 1, 0.5f), p, in).data) EXPECT_EQ(v, 1.0f);
}

TEST(DepthCues, ZeroWeightsStillTakeTheLaterStages) {
    const Image src = nebula(12, 8);
    Image mask = flat(12, 8, 0, 0.0f);
    mask.data[5] = 0.5f;
    LVParams p = noCues();
    p.starInputMode = 1;
    p.starPlane = 0.8f;
    DepthInputs in;
    in.starMask = &mask;
    const Image d = cues(src, p, in);
    for (size_t i = 0; i < d.data.size(); ++i) EXPECT_NEAR(d.data[i], i == 5 ? 0.4f : 0.0f, 1e-7);
    p.starMaskPerStar = true; // the per-star path replaces the mask pull
    for (float v : cues(src, p, in).data) EXPECT_EQ(v, 0.0f);
}

TEST(DepthCues, InputsOfTheWrongSizeOrShapeAreHandled) {
    const Image src = nebula(32, 24);
    LVParams p;
    p.aiDepthWeight = 0.5f;
    const Image plain = cues(src, p);

    // AI depth must have exactly the image's pixel count.
    const Image aiSmall = flat(16, 12, 0, 1.0f);
    DepthInputs in;
    in.aiDepth = &aiSmall;
    EXPECT_EQ(cues(src, p, in).data, plain.data);
    Image aiRight(32, 24, 0); // a ramp, so that it survives the normalisation
    for (size_t i = 0; i < aiRight.data.size(); ++i) aiRight.data[i] = float(i % 32) / 31.0f;
    in.aiDepth = &aiRight;
    EXPECT_NE(cues(src, p, in).data, plain.data);

    // Images whose sample array is shorter than their header are ignored.
    Image broken = flat(32, 24, 0, 1.0f);
    broken.data.resize(100);
    LVParams all = noCues();
    all.aiDepthWeight = 1.0f;
    all.starInputMode = 1;
    all.depthMapEnabled = true;
    all.depthMapBlend = 1.0f;
    DepthInputs bad{&broken, &broken, &broken, &broken, &broken};
    for (float v : cues(src, all, bad).data) ASSERT_EQ(v, 0.0f);
    all.starInputMode = 2; // broken starless base: the source is used
    EXPECT_EQ(cues(src, all, bad).width, 32);
    Image out;
    LVParams model;
    lve::compositeDepthModel(flat(4, 4, 0, 0.25f), model, bad, out);
    EXPECT_EQ(out.data, std::vector<float>(16, 0.25f));

    // A mask larger than the depth is sampled, never read past its end.
    const Image bigMask = flat(100, 70, 0, 1.0f);
    LVParams pull = noCues();
    pull.starInputMode = 1;
    pull.starPlane = 0.7f;
    DepthInputs withMask;
    withMask.starMask = &bigMask;
    for (float v : cues(src, pull, withMask).data) ASSERT_NEAR(v, 0.7f, 1e-7);
}

// A caller's kept lightness of the base gives the very depth a measured one gives, in the smoothing
// and in the colour rows that smooth under it; one of another size is not used.
TEST(DepthCues, AKeptLightnessGivesTheDepthOfAMeasuredOne) {
    const Image src = nebula(32, 24);
    LVParams p;
    p.colorDepthEnabled = true;
    p.colorDepthWeight = 0.6f;
    p.colorDepthSmoothness = 2.0f;
    p.colorDepthEntries = "1,0.05,0.05,0.05,0.3,0.9";
    const Image measured = cues(src, p);
    Image kept;
    lve::getLightness(src, kept);
    DepthInputs in;
    in.lightness = &kept;
    EXPECT_EQ(cues(src, p, in).data, measured.data);

    const Image otherSize = flat(16, 12, 0, 0.5f);
    in.lightness = &otherSize;
    EXPECT_EQ(cues(src, p, in).data, measured.data);
    const Image notThisBase = flat(32, 24, 0, 0.5f); // read when given: it is the caller's to keep right
    in.lightness = &notThisBase;
    EXPECT_NE(cues(src, p, in).data, measured.data);
}

// The sum is built in the storage of the one it replaces; what was there, or an output that is one
// of the inputs, never shows in the result.
TEST(DepthCues, TheSumIsTheSameWhateverItsOutputHeldBefore) {
    const Image src = nebula(40, 30);
    LVParams p;
    p.structureWeight = 0.4f;
    p.smoothness = 1.5f;
    Image fresh;
    lve::buildCueSum(src, p, {}, fresh, {}, {});
    ASSERT_EQ(fresh.planeSize(), src.planeSize());

    Image reused = flat(40, 30, 0, 7.0f); // a plane of the size, holding other values
    lve::buildCueSum(src, p, {}, reused, {}, {});
    EXPECT_EQ(reused.data, fresh.data);
    Image larger = flat(50, 50, 1, -1.0f);
    lve::buildCueSum(src, p, {}, larger, {}, {});
    EXPECT_EQ(larger.width, 40);
    EXPECT_EQ(larger.channels, 1);
    EXPECT_EQ(larger.data, fresh.data);

    // The kept lightness passed as the output too: read whole before it is replaced.
    Image lightness;
    lve::getLightness(src, lightness);
    DepthInputs in;
    in.lightness = &lightness;
    lve::buildCueSum(src, p, in, lightness, {}, {});
    EXPECT_EQ(lightness.data, fresh.data);
}

TEST(DepthCues, StarlessBaseIsResampledToTheSourceSize) {
    const Image src = nebula(40, 30);
    const Image starless = nebula(20, 15);
    LVParams p;
    p.starInputMode = 3;
    DepthInputs in;
    in.starless = &starless;
    const Image d = cues(src, p, in);
    EXPECT_EQ(d.width, 40);
    EXPECT_EQ(d.height, 30);
    Image resampled;
    lve::areaResample(starless, 40, 30, resampled);
    EXPECT_EQ(d.data, cues(resampled, p).data);
    p.starInputMode = 1; // mode 1 keeps the source as the base
    EXPECT_EQ(cues(src, p, in).data, cues(src, p).data);
}

TEST(DepthCues, EmptySourceGivesAnEmptyDepth) {
    for (const Image& src : {Image(), Image(0, 5, 1), Image(7, 0, 0)}) {
        std::vector<double> seen;
        Image out = flat(3, 3, 0, 1.0f);
        lve::buildDepthCues(src, LVParams(), {}, out, [&](double f) { seen.push_back(f); });
        EXPECT_EQ(out.width, 0);
        EXPECT_EQ(out.height, 0);
        EXPECT_TRUE(out.data.empty());
        EXPECT_EQ(seen, (std::vector<double>{0.05, 0.85, 0.95}));
    }
}

TEST(DepthCues, ProgressAndLogFollowTheStages) {
    const Image src = nebula(40, 30);
    const Image map = flat(40, 30, 0, 0.5f);
    LVParams p;
    p.colorDepthEnabled = true;
    p.colorDepthWeight = 1.0f;
    p.colorDepthEntries = "1,0.5,0.5,0.5,0.3,1";
    p.colorDepthSmoothness = 1.0f;
    p.depthMapEnabled = true;
    p.depthMapBlend = 0.5f;
    DepthInputs in;
    in.depthMap = &map;
    std::vector<double> seen;
    std::vector<std::string> log;
    Image out;
    lve::buildDepthCues(
        src, p, in, out, [&](double f) { seen.push_back(f); },
        [&](const std::string& s) { log.push_back(s); });
    EXPECT_EQ(log, (std::vector<std::string>{"Smoothing", "Color depth", "External depth map"}));
    ASSERT_GE(seen.size(), 6u);
    EXPECT_EQ(seen.front(), 0.05);
    EXPECT_EQ(seen.back(), 0.95);
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i], seen[i - 1] - 1e-12) << i; // a + b x f rounding
    for (double f : {0.8, 0.85}) EXPECT_NE(std::find(seen.begin(), seen.end(), f), seen.end()) << f;
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double f) { return f > 0.1 && f < 0.8; }));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double f) { return f > 0.9 && f < 0.95; }));

    // With every weight 0 no normalisation runs: 0.8 is not sent.
    seen.clear();
    lve::buildDepthCues(src, noCues(), {}, out, [&](double f) { seen.push_back(f); });
    EXPECT_EQ(seen, (std::vector<double>{0.05, 0.85, 0.95}));
}

// Parameters under which the anchor acts: distance resolved on a starless base, the anchor set at
// `anchorDepth` with `fit`.
LVParams anchorOn(float anchorDepth, float fit) {
    LVParams p;
    p.resolveDistance = true;
    p.baseIsStarless = true;
    p.manualAnchorOn = true;
    p.manualAnchorDepth = anchorDepth;
    p.objectFit = fit;
    return p;
}

TEST(DepthAnchor, InactiveAnchorCopiesExactly) {
    Image depth(10, 10, 0);
    for (size_t i = 0; i < depth.data.size(); ++i) depth.data[i] = float(i) / 99.0f;
    LVParams p;
    p.resolveDistance = true;
    p.manualAnchorOn = true;
    p.objectFit = 1.0f;
    p.baseIsStarless = false;
    Image out;
    lve::applyAnchor(depth, p, out);
    EXPECT_EQ(out.data, depth.data);
    p.baseIsStarless = true;
    p.objectFit = 0.0f;
    lve::applyAnchor(depth, p, out);
    EXPECT_EQ(out.data, depth.data);
}

TEST(DepthAnchor, FullFitWithZeroThicknessPutsTheStructureOnTheAnchor) {
    // 60 background samples at 0, 35 at 0.5 and 5 at 0.9. Floor 0; the
    // structure's 80th percentile is the centre of 0.5's bin, 512.5 / 1024, so
    // the span is that too: 0.9 lies above it and lands exactly on the anchor.
    Image depth(10, 10, 0);
    for (int i = 0; i < 100; ++i) depth.data[size_t(i)] = i < 60 ? 0.0f : (i < 95 ? 0.5f : 0.9f);
    LVParams p = anchorOn(0.3f, 1.0f);
    p.objectThickness = 0.0f;
    p.floorAuto = false;
    p.backgroundFloor = 0.0f;
    Image out;
    lve::applyAnchor(depth, p, out);
    for (int i = 0; i < 100; ++i) {
        const float v = out.data[size_t(i)];
        if (i < 60)
            EXPECT_EQ(v, 0.0f);
        else if (i < 95)
            EXPECT_NEAR(v, 0.5 + (0.5 / (512.5 / 1024)) * (double(0.3f) - 0.5), 1e-6); // just below the span
        else
            EXPECT_EQ(v, 0.3f);
    }
    // In place gives the same.
    Image same = depth;
    lve::applyAnchor(same, p, same);
    EXPECT_EQ(same.data, out.data);
}

TEST(DepthAnchor, AutomaticFloorKeepsTheBackground) {
    // 20 % of the samples at 0.05: the 10th percentile is their bin (51), so
    // the floor is 51.5 / 1024 and they stay where they are.
    Image depth(10, 10, 0);
    for (int i = 0; i < 100; ++i) depth.data[size_t(i)] = i < 20 ? 0.05f : 0.2f + 0.007f * float(i);
    const LVParams p = anchorOn(2.0f, 0.5f); // the anchor is clamped to 1
    Image out;
    lve::applyAnchor(depth, p, out);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(out.data[size_t(i)], 0.05f);
    for (int i = 20; i < 100; ++i) {
        EXPECT_GT(out.data[size_t(i)], depth.data[size_t(i)]); // pulled toward the anchor at 1
        EXPECT_LE(out.data[size_t(i)], 1.0f);
    }
}

// The histogram counts every sample in the bin histogramBin gives it, whatever the samples, their
// count (runs of four and what is left) and the threads: a smooth ramp (long runs of one bin), samples
// on and beside bin edges, NaN, infinities, negatives and values above 1.
TEST(DepthHistogram, EverySampleCountsInItsOwnBin) {
    const float inf = std::numeric_limits<float>::infinity();
    const float edges[] = {0.0f,
                           -0.0f,
                           std::numeric_limits<float>::denorm_min(),
                           1.0f / 1024.0f,
                           std::nextafter(1.0f / 1024.0f, 0.0f),
                           1023.0f / 1024.0f,
                           std::nextafter(1023.0f / 1024.0f, 0.0f),
                           1.0f,
                           1.5f,
                           -0.25f,
                           inf,
                           -inf,
                           std::numeric_limits<float>::quiet_NaN(),
                           0.5f,
                           std::nextafter(0.5f, 1.0f)};
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> wide(-0.5f, 1.5f);
    std::vector<float> ramp(300001), mixed(100003);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(double(i) / double(ramp.size()));
    for (float& v : mixed) v = rng() % 3 == 0 ? edges[rng() % std::size(edges)] : wide(rng);
    const std::vector<float> kCases[] = {ramp,
                                         mixed,
                                         std::vector<float>(std::begin(edges), std::end(edges)),
                                         std::vector<float>(mixed.begin(), mixed.begin() + 3),
                                         {}};
    for (const std::vector<float>& v : kCases) {
        SCOPED_TRACE(v.size());
        lve::detail::Histogram want{};
        for (const float x : v) ++want[size_t(lve::detail::histogramBin(x))];
        for (const int threads : {1, 3, 8}) {
            SCOPED_TRACE(threads);
            const lve::detail::WorkerCountOverride count(threads);
            lve::detail::Histogram got;
            got.fill(7); // whatever it held
            lve::detail::fillHistogram(v.data(), v.size(), got);
            EXPECT_EQ(got, want);
            // Counted while copied: the same counts, and the copy has the samples' bits.
            std::vector<float> copy(v.size(), 2.0f);
            got.fill(7);
            lve::detail::copyAndFillHistogram(v.data(), v.size(), copy.data(), got);
            EXPECT_EQ(got, want);
            EXPECT_TRUE(v.empty() || std::memcmp(copy.data(), v.data(), v.size() * sizeof(float)) == 0);
        }
    }
}

// The final depth's median asked of the depth model's composite is medianValue of the result, with
// the model blended in or not, into fresh storage or into the last result's.
TEST(DepthHistogram, TheCompositesMedianIsTheMedianOfTheResult) {
    const lve::Image depth = [] {
        lve::Image d(130, 90, 0);
        std::mt19937 rng(4);
        std::uniform_real_distribution<float> u(-0.1f, 1.1f);
        for (float& v : d.data) v = u(rng);
        d.data[17] = std::numeric_limits<float>::quiet_NaN();
        return d;
    }();
    lve::Image model(130, 90, 0);
    for (size_t i = 0; i < model.data.size(); ++i) model.data[i] = float(i % 130) / 130.0f;
    for (const bool blended : {false, true}) {
        SCOPED_TRACE(blended);
        lve::LVParams p;
        p.depthModelEnabled = blended;
        p.depthModelBlend = 0.7f;
        lve::DepthInputs in;
        in.depthModel = &model;
        lve::Image out;
        for (int k = 0; k < 2; ++k) { // fresh, then kept storage
            double median = -1.0;
            lve::compositeDepthModel(depth, p, in, out, &median);
            lve::Image plain;
            lve::compositeDepthModel(depth, p, in, plain);
            ASSERT_EQ(out.data.size(), plain.data.size());
            EXPECT_EQ(std::memcmp(out.data.data(), plain.data.data(), plain.data.size() * sizeof(float)), 0);
            EXPECT_EQ(median, lve::medianValue(plain));
        }
    }
}

// One pass tells the histogram above any floor the automatic floor can pick (a bin's centre up to
// 0.15, or 0.15): for every such floor it must be the histogram a pass above that floor counts, with
// samples on the centres, on 0.15, NaN, infinities and negatives among them. Other floors are refused.
TEST(DepthAnchor, SplitHistogramGivesTheHistogramAboveEveryPossibleFloor) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> low(-0.01f, 0.2f), any(0.0f, 1.0f);
    std::vector<float> v(200000);
    for (size_t i = 0; i < v.size(); ++i) {
        const int pick = int(rng() % 8);
        v[i] = pick < 3    ? low(rng)
               : pick < 5  ? any(rng)
               : pick == 5 ? float((int(rng() % 160) + 0.5) / 1024.0) // on a centre
               : pick == 6 ? 0.15f
                           : (i % 3 == 0   ? std::numeric_limits<float>::quiet_NaN()
                              : i % 3 == 1 ? std::numeric_limits<float>::infinity()
                                           : -std::numeric_limits<float>::infinity());
    }
    lve::detail::SplitHistogram split;
    lve::detail::fillSplitHistogram(v.data(), v.size(), 0.15, split);
    lve::detail::Histogram every;
    lve::detail::fillHistogram(v.data(), v.size(), every);
    EXPECT_EQ(split.all, every);
    lve::detail::Histogram all;
    lve::detail::fillHistogram(v.data(), v.size(), all);
    EXPECT_EQ(split.all, all);
    std::vector<double> floors{0.15, double(0.15f)};
    for (int k = 0; k <= 153; ++k) floors.push_back((k + 0.5) / 1024.0);
    for (const double floor : floors) {
        SCOPED_TRACE(floor);
        lve::detail::Histogram want, got;
        const uint64_t wantCount = lve::detail::fillHistogramAbove(v.data(), v.size(), floor, want);
        uint64_t gotCount = 0;
        if (floor == double(0.15f)) {
            EXPECT_FALSE(lve::detail::histogramAboveFromSplit(split, floor, got, gotCount));
            continue;
        }
        ASSERT_TRUE(lve::detail::histogramAboveFromSplit(split, floor, got, gotCount));
        EXPECT_EQ(gotCount, wantCount);
        EXPECT_EQ(got, want);
    }
}

// Written straight from the depth map, or into the map itself: the same samples, for automatic and set
// floors, on a map large enough to be counted on several threads.
TEST(DepthAnchor, WrittenAsideOrInPlaceGivesTheSameSamples) {
    Image depth(700, 500, 0);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (float& x : depth.data) x = u(rng) * u(rng);
    for (const bool automatic : {true, false}) {
        SCOPED_TRACE(automatic);
        LVParams p = anchorOn(0.4f, 0.8f);
        p.objectThickness = 0.3f;
        p.floorAuto = automatic;
        p.backgroundFloor = 0.07f;
        Image aside;
        lve::applyAnchor(depth, p, aside);
        Image same = depth;
        lve::applyAnchor(same, p, same);
        EXPECT_EQ(aside.width, depth.width);
        EXPECT_EQ(aside.height, depth.height);
        EXPECT_EQ(aside.data, same.data);
        EXPECT_NE(aside.data, depth.data);
    }
}

// The anchored depth and its copy written in one pass: both are applyAnchor's samples, and the median
// is the one the plain copy counts, for automatic and set floors, an anchor that is off, and a depth
// anchored in place, on a map large enough to be pulled on several threads.
TEST(DepthAnchor, AnchoredWithItsCopyGivesTheSamplesAndMedianOfTheCopyMadeAfter) {
    Image depth(900, 700, 0);
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (float& x : depth.data) x = u(rng) * u(rng);
    depth.data[77] = std::nanf("");
    struct Case {
        const char* name;
        bool automatic, on, inPlace;
    };
    for (const Case c : {Case{"automatic floor", true, true, false}, Case{"set floor", false, true, false},
                         Case{"anchor off", true, false, false}, Case{"in place", true, true, true}}) {
        SCOPED_TRACE(c.name);
        LVParams p = anchorOn(0.4f, c.on ? 0.8f : 0.0f);
        p.objectThickness = 0.3f;
        p.floorAuto = c.automatic;
        p.backgroundFloor = 0.07f;
        Image want;
        lve::applyAnchor(depth, p, want);
        Image wantCopy;
        double wantMedian = -1.0;
        lve::compositeDepthModel(want, p, {}, wantCopy, &wantMedian);

        Image out = c.inPlace ? depth : Image(3, 3, 0), copy(5, 5, 1);
        double median = -1.0;
        lve::applyAnchorWithCopy(c.inPlace ? out : depth, p, out, copy, &median);
        const auto sameSamples = [](const Image& a, const Image& b) { // NaN kept where the anchor is off
            return a.data.size() == b.data.size() &&
                   std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0;
        };
        EXPECT_TRUE(sameSamples(out, want));
        EXPECT_EQ(copy.width, want.width);
        EXPECT_EQ(copy.height, want.height);
        EXPECT_EQ(copy.channels, 1);
        EXPECT_TRUE(sameSamples(copy, want));
        EXPECT_EQ(median, wantMedian);
    }
}

// A sample takes the same pull wherever it lies in the map: at the end of a row, where the last few
// samples are taken one at a time, as among the others, which are taken several at once. Values on,
// beside and beyond the floor and the span's top, NaN, signed zeros, infinities, and samples the pull
// sends below 0 or above 1.
TEST(DepthAnchor, EverySampleTakesThePullItTakesAtTheEndOfARow) {
    const float inf = std::numeric_limits<float>::infinity();
    const float floorAt = 0.25f;
    const std::vector<std::vector<float>> groups = {
        {floorAt, std::nextafter(floorAt, 0.0f), std::nextafter(floorAt, 1.0f), 0.33f,
         std::nextafter(0.33f, 1.0f), std::nextafter(0.33f, 0.0f), 0.5f},
        {std::nanf(""), -0.0f, 0.0f, inf, -inf, 1.0f, 2.5f},
        {-0.4f, 0.999f, 0.01f, 0.7f, 0.26f, 0.3f, 0.9f},
    };
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (const float thickness : {0.0f, 0.3f, 3.0f}) {
        for (const std::vector<float>& group : groups) {
            SCOPED_TRACE(thickness);
            const int w = 8 * 64 + 7; // one row: its last seven samples are taken one at a time
            Image depth(w, 1, 0);
            for (float& x : depth.data) x = u(rng) * u(rng);
            for (size_t k = 0; k < group.size(); ++k) {
                depth.data[8 * k + 3] = group[k];
                depth.data[size_t(w) - group.size() + k] = group[k];
            }
            LVParams p = anchorOn(0.6f, 0.9f);
            p.objectThickness = thickness;
            p.floorAuto = false;
            p.backgroundFloor = floorAt;
            Image out;
            lve::applyAnchor(depth, p, out);
            for (size_t k = 0; k < group.size(); ++k) {
                const float among = out.data[8 * k + 3], atEnd = out.data[size_t(w) - group.size() + k];
                EXPECT_EQ(std::memcmp(&among, &atEnd, sizeof among), 0)
                    << group[k] << " " << among << " " << atEnd;
                EXPECT_TRUE(among >= 0.0f && among <= 1.0f) << group[k];
            }
        }
    }
}

TEST(DepthMap, IsTheThreeStagesInOrder) {
    const Image src = nebula(48, 32);
    const Image model = flat(24, 16, 0, 0.9f);
    LVParams p;
    p.resolveDistance = true;
    p.baseIsStarless = true;
    p.manualAnchorOn = true;
    p.objectFit = 0.7f;
    p.depthModelBlend = 0.4f;
    p.depthModelMode = lve::BlendScreen;
    DepthInputs in;
    in.depthModel = &model;
    Image staged, anchored, composed;
    lve::buildDepthCues(src, p, in, staged);
    lve::applyAnchor(staged, p, anchored);
    lve::compositeDepthModel(anchored, p, in, composed);
    std::vector<double> seen;
    Image whole;
    lve::buildDepthMap(src, p, in, whole, [&](double f) { seen.push_back(f); });
    EXPECT_EQ(whole.data, composed.data);
    EXPECT_NE(whole.data, staged.data);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 1.0);
}

TEST(DepthMap, ModelMayBeTheOutputRecord) {
    const Image src = nebula(20, 20);
    LVParams p;
    p.depthModelBlend = 1.0f;
    Image model = flat(20, 20, 0, 0.25f);
    DepthInputs in;
    in.depthModel = &model;
    lve::buildDepthMap(src, p, in, model);
    for (float v : model.data) EXPECT_EQ(v, 0.25f); // Normal at full amount
}

TEST(DepthMap, SameResultFromSeveralThreadsAtOnce) {
    const Image src = nebula(1200, 900); // large enough for the banded passes
    LVParams p;
    p.colorDepthEnabled = true;
    p.colorDepthWeight = 0.5f;
    p.colorDepthEntries = "1,0.4,0.3,0.3,0.2,0.9";
    Image reference;
    lve::buildDepthMap(src, p, {}, reference);
    std::vector<Image> outs(4);
    std::vector<std::thread> threads;
    for (Image& o : outs) threads.emplace_back([&] { lve::buildDepthMap(src, p, {}, o); });
    for (std::thread& t : threads) t.join();
    for (const Image& o : outs) EXPECT_TRUE(o.data == reference.data);
}

TEST(DepthHelpers, BlocksAnnounceInOrderOnTheCallingThread) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<size_t> announced;
        std::vector<int> done(50, 0);
        lve::detail::runBlocks(
            50, threads, [&](size_t b) { done[b] += 1; },
            [&](size_t b) {
                EXPECT_EQ(std::this_thread::get_id(), caller);
                announced.push_back(b);
            });
        EXPECT_EQ(done, std::vector<int>(50, 1));
        ASSERT_EQ(announced.size(), 50u);
        for (size_t i = 0; i < 50; ++i) EXPECT_EQ(announced[i], i);
    }
}

TEST(DepthHelpers, ExceptionsReachTheCaller) {
    EXPECT_THROW(lve::detail::runBlocks(20, 4,
                                        [](size_t b) {
                                            if (b == 13) throw std::runtime_error("block");
                                        }),
                 std::runtime_error);
}

} // namespace

namespace {

// The depth gamma raises every sample of the normalised cue sum to a power; on processors with
// vector units that power is a checked guess, with the library's power where the guess could round
// otherwise. Every sample must keep the bits of the library's power of its normalised value.
TEST(DepthCues, DepthGammaGivesTheLibraryPowerOfEverySample) {
    Image src = nebula(320, 210);
    unsigned state = 7;
    for (float& v : src.data) {
        state = state * 1103515245u + 12345u;
        v += float((state >> 8) % 1000) * 1e-5f; // texture, so that the sum takes many values
    }
    const LVParams base;
    Image sum;
    lve::buildCueSum(src, base, DepthInputs{}, sum);
    ASSERT_EQ(sum.data.size(), src.planeSize());
    const auto [lo, hi] = range(sum);
    ASSERT_LT(lo, hi);
    for (const float gamma : {0.3f, 1.1f, 2.5f, 9.0f}) {
        SCOPED_TRACE(gamma);
        LVParams p = base;
        p.depthGamma = gamma;
        Image depth;
        lve::finishDepthCues(src, p, DepthInputs{}, sum, depth);
        ASSERT_EQ(depth.data.size(), sum.data.size());
        const double inv = 1.0 / (double(hi) - double(lo));
        size_t differing = 0;
        for (size_t i = 0; i < sum.data.size(); ++i) {
            const float expected = float(std::pow((double(sum.data[i]) - double(lo)) * inv, double(gamma)));
            differing += std::memcmp(&expected, &depth.data[i], sizeof expected) != 0;
        }
        EXPECT_EQ(differing, 0u);
    }
}

} // namespace

namespace {

// The weighted sum of the lightness, narrowband and AI cues (no structure, no smoothing), both ways
// round, on a picture whose rows are not a whole number of the processor's vector width: each sample
// is the sum as its definition computes it in double precision.
TEST(DepthCues, WeightedSumOfEveryCueHasTheBitsOfItsDefinition) {
    Image src = nebula(37, 23);
    Image ai(37, 23, 0);
    for (size_t i = 0; i < ai.data.size(); ++i) ai.data[i] = float(i % 37) / 36.0f;
    Image light;
    lve::getLightness(src, light);
    for (const bool invert : {false, true}) {
        SCOPED_TRACE(invert);
        LVParams p;
        p.structureWeight = 0.0f;
        p.smoothness = 0.0f;
        p.luminanceWeight = 0.6f;
        p.narrowbandEnabled = true;
        p.narrowbandWeight = 0.7f;
        p.nearChannel = 1;
        p.farChannel = 2;
        p.aiDepthWeight = 0.4f;
        p.invertDepth = invert;
        DepthInputs in;
        in.aiDepth = &ai;
        Image sum;
        lve::buildCueSum(src, p, in, sum);
        ASSERT_EQ(sum.data.size(), src.planeSize());
        const double wL = p.luminanceWeight, wN = p.narrowbandWeight, wA = p.aiDepthWeight;
        const double invT = 1.0 / (wA + (wL + double(p.structureWeight)) + wN);
        size_t differing = 0;
        for (size_t i = 0; i < sum.data.size(); ++i) {
            double s = double(light.data[i]) * wL;
            const double nv = double(src.plane(1)[i]);
            s += nv / (double(src.plane(2)[i]) + nv + 0.000001) * wN;
            s += double(ai.data[i]) * wA;
            const double v = s * invT;
            const float want = float(invert ? 1.0 - v : v);
            differing += std::memcmp(&want, &sum.data[i], sizeof want) != 0;
        }
        EXPECT_EQ(differing, 0u);
    }
}

} // namespace

namespace {

// The cue depth finished with the final depth beside it must give both planes and the median exactly
// as finishing the cue depth and then compositing it with no depth model do: where the copy is
// written in the finishing pass (any depth gamma, on one thread or several, into fresh storage or a
// last final depth of another size) and where a later step changes the depth first (colour rows, the
// star-mask pull), or there is nothing to normalise (a flat sum, no cue weights).
TEST(DepthCues, FinishingWithTheFinalDepthGivesTheFinishedDepthAndItsComposite) {
    const Image src = nebula(700, 500);
    Image sum;
    lve::buildCueSum(src, LVParams{}, DepthInputs{}, sum);
    ASSERT_EQ(sum.data.size(), src.planeSize());
    Image flatSum = sum;
    std::fill(flatSum.data.begin(), flatSum.data.end(), 0.25f);
    Image mask(350, 250, 0);
    for (size_t i = 0; i < mask.data.size(); ++i) mask.data[i] = float(i % 7) / 6.0f;
    struct Case {
        const char* name;
        float gamma;
        bool colourRows, starPull, flat, noWeights;
    };
    const Case kCases[] = {
        {"plain", 1.0f, false, false, false, false},      {"depth gamma", 2.5f, false, false, false, false},
        {"colour rows", 1.0f, true, false, false, false}, {"star-mask pull", 0.7f, false, true, false, false},
        {"flat sum", 1.0f, false, false, true, false},    {"no cue weights", 1.0f, false, false, false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LVParams p;
        p.depthGamma = c.gamma;
        p.colorDepthEnabled = c.colourRows;
        p.colorDepthWeight = c.colourRows ? 0.5f : 0.0f;
        p.colorDepthEntries = "1,0.8,0.2,0.1,0.6,0.9";
        p.starInputMode = c.starPull ? 1 : 0;
        if (c.noWeights) {
            p.luminanceEnabled = false;
            p.narrowbandEnabled = false;
        }
        DepthInputs in;
        if (c.starPull) in.starMask = &mask;
        const Image& cues = c.flat ? flatSum : sum;
        Image wantCues, wantFinal;
        lve::finishDepthCues(src, p, in, cues, wantCues);
        double wantMedian = -1.0;
        lve::compositeDepthModel(wantCues, p, DepthInputs{}, wantFinal, &wantMedian);
        for (const int threads : {1, 3, 8}) {
            SCOPED_TRACE(threads);
            const lve::detail::WorkerCountOverride count(threads);
            Image got, final(3, 2, 0);
            for (int k = 0; k < 2; ++k) { // another size's storage, then the last one's
                double median = -1.0;
                lve::finishDepthCuesWithCopy(src, p, in, cues, got, final, &median);
                ASSERT_EQ(got.data.size(), wantCues.data.size());
                EXPECT_EQ(std::memcmp(got.data.data(), wantCues.data.data(), got.data.size() * sizeof(float)),
                          0);
                EXPECT_EQ(final.width, wantFinal.width);
                EXPECT_EQ(final.height, wantFinal.height);
                EXPECT_EQ(final.channels, wantFinal.channels);
                ASSERT_EQ(final.data.size(), wantFinal.data.size());
                EXPECT_EQ(
                    std::memcmp(final.data.data(), wantFinal.data.data(), final.data.size() * sizeof(float)),
                    0);
                EXPECT_EQ(median, wantMedian);
            }
            Image alone;
            lve::finishDepthCuesWithCopy(src, p, in, cues, got, alone); // no median asked
            EXPECT_EQ(alone.data, wantFinal.data);
        }
    }
}

} // namespace

namespace {

// The structure's gain (1 over its 99.5th percentile) is counted as the structure is written: it must
// be what the histogram of the whole structure plane gives, and the sum what its definition makes of
// that gain, on one thread or several and for a picture small enough for the plain blur and one tall
// enough for the banded one.
TEST(DepthCues, TheStructureGainIsThePercentileOfTheWholeStructure) {
    struct Case {
        int w, h;
        float scale;
    };
    const Case kCases[] = {{64, 48, 1.5f}, {700, 900, 2.0f}, {613, 1201, 5.0f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " at " << c.scale);
        Image src = nebula(c.w, c.h);
        unsigned state = 11;
        for (float& v : src.data) {
            state = state * 1103515245u + 12345u;
            v += float((state >> 8) % 1000) * 1e-4f; // detail at every scale
        }
        LVParams p;
        p.structureScale = c.scale;
        p.luminanceWeight = 0.6f;
        p.structureWeight = 0.9f;
        p.smoothness = 0.0f;
        // The structure and its gain as their definition has them.
        Image light;
        lve::getLightness(src, light);
        Image blurred = light;
        lve::gaussianBlur(blurred, c.scale, 0.01f);
        std::vector<float> structure(light.data.size());
        for (size_t i = 0; i < structure.size(); ++i)
            structure[i] = float(std::fabs(double(light.data[i]) - double(blurred.data[i])));
        lve::detail::Histogram hist;
        lve::detail::fillHistogram(structure.data(), structure.size(), hist);
        const double q = lve::detail::histogramPercentile(hist, uint64_t(double(structure.size()) * 0.995));
        ASSERT_GT(q, 0.000001);
        const double wantGain = 1.0 / q;
        for (const int threads : {1, 3, 8}) {
            SCOPED_TRACE(threads);
            const lve::detail::WorkerCountOverride count(threads);
            lve::StructureGain gain;
            Image sum;
            lve::buildUnsmoothedCueSum(src, p, DepthInputs{}, sum, {}, {}, &gain);
            ASSERT_TRUE(gain.known);
            EXPECT_EQ(gain.gain, wantGain);
            ASSERT_EQ(sum.data.size(), structure.size());
            const double wL = p.luminanceWeight, wS = p.structureWeight;
            const double invT = 1.0 / (0.0 + (wL + wS) + 0.0);
            size_t differing = 0;
            for (size_t i = 0; i < sum.data.size(); ++i) {
                double s = double(light.data[i]) * wL;
                s += std::min(double(structure[i]) * wantGain, 1.0) * wS;
                const float want = float(s * invT);
                differing += std::memcmp(&want, &sum.data[i], sizeof want) != 0;
            }
            EXPECT_EQ(differing, 0u);
        }
    }
}

} // namespace

namespace {

// The smoothing hands the finishing the smoothed sum's range as it writes the sum: the cue depth, the
// final depth and its median finished from that range are those finished from the sum alone, at
// either depth gamma, where the finishing writes the copy itself and where colour rows come first, with
// the guide's mean kept from the structure or blurred again, on one thread or several.
TEST(DepthCues, FinishingFromTheSmoothingsRangeGivesTheSameDepth) {
    Image src = nebula(700, 900);
    unsigned state = 5;
    for (float& v : src.data) {
        state = state * 1103515245u + 12345u;
        v += float((state >> 8) % 1000) * 1e-5f;
    }
    struct Case {
        const char* name;
        float gamma, smoothness;
        bool colourRows;
    };
    const Case kCases[] = {
        {"plain, the structure's blur as the mean", 1.0f, 2.0f, false},
        {"depth gamma, the mean blurred again", 2.5f, 3.0f, false},
        {"colour rows", 1.0f, 2.0f, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LVParams p;
        p.structureScale = 2.0f;
        p.smoothness = c.smoothness;
        p.depthGamma = c.gamma;
        p.colorDepthEnabled = c.colourRows;
        p.colorDepthWeight = c.colourRows ? 0.5f : 0.0f;
        p.colorDepthEntries = "1,0.8,0.2,0.1,0.6,0.9";
        for (const int threads : {1, 3, 8}) {
            SCOPED_TRACE(threads);
            const lve::detail::WorkerCountOverride count(threads);
            Image raw, sum;
            const bool holdsMean =
                lve::buildUnsmoothedCueSum(src, p, DepthInputs{}, raw, {}, {}, nullptr, &sum);
            lve::SampleRange range;
            lve::smoothCueSum(src, p, DepthInputs{}, raw, sum, {}, {}, holdsMean, &range);
            ASSERT_TRUE(range.known);
            Image wantCues, wantFinal, gotCues, gotFinal;
            double wantMedian = -1.0, gotMedian = -2.0;
            lve::finishDepthCuesWithCopy(src, p, DepthInputs{}, sum, wantCues, wantFinal, &wantMedian);
            lve::finishDepthCuesWithCopy(src, p, DepthInputs{}, sum, gotCues, gotFinal, &gotMedian, {}, {},
                                         &range);
            EXPECT_TRUE(wantCues.data == gotCues.data);
            EXPECT_TRUE(wantFinal.data == gotFinal.data);
            EXPECT_EQ(gotMedian, wantMedian);
            Image alone;
            lve::finishDepthCues(src, p, DepthInputs{}, sum, alone, {}, {}, &range);
            EXPECT_EQ(std::memcmp(alone.data.data(), wantCues.data.data(), alone.data.size() * sizeof(float)),
                      0);
        }
    }
}

} // namespace
