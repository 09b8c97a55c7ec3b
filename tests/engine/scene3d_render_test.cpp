#include "camera3d.h"
#include "lv_render3d.h"

#include <gtest/gtest.h>

#include <atomic>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using lvtest::camera;

// Settings that draw exactly what a test puts in: no spread, no fade, no blur.
lve::Render3DParams plainParams(int w, int h) {
    lve::Render3DParams p;
    p.width = w;
    p.height = h;
    p.thickness = 0.0f;
    p.nearFade = 0.0f;
    p.samples = 1;
    p.focusBlur = 0.0f;
    p.threads = 1;
    return p;
}

// A scene of one cloud point of colour (v, v, v) at (x, y, z).
lve::Scene3D onePoint(float x, float y, float z, float v, float cellSize = 1e-4f) {
    lve::Scene3D s;
    s.cloud.push_back({x, y, z, v, v, v});
    s.cellSize = cellSize;
    s.pixelSize = cellSize;
    s.refDist = 0.96f;
    s.zMid = 0.0f;
    return s;
}

double planeSum(const lve::Image& img, int c) {
    double s = 0.0;
    const float* p = img.plane(c);
    for (size_t i = 0; i < img.planeSize(); ++i) s += p[i];
    return s;
}

// A textured scene of about 30000 cloud points with depth and a few sprite stars.
lve::Scene3D texturedScene() {
    const int w = 200, h = 150;
    lve::Image img(w, h, 1), depth(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + size_t(x);
            const float v = 0.25f + 0.2f * std::sin(x * 0.11f) * std::cos(y * 0.07f);
            img.data[i] = v;
            img.data[img.planeSize() + i] = v * 0.8f;
            img.data[2 * img.planeSize() + i] = v * 0.6f;
            depth.data[i] = 0.5f + 0.4f * std::sin(x * 0.03f + y * 0.05f);
        }
    std::vector<lve::Star> stars;
    for (int k = 0; k < 12; ++k) {
        lve::Star s;
        s.x = 10 + 15 * k;
        s.y = 20 + 9 * k;
        s.depth = 0.1f * float(k % 10);
        s.spriteW = s.spriteH = 5;
        s.spriteChannels = 3;
        s.spriteColour.assign(75, 0.4f);
        s.spriteAlpha.assign(25, 0.8f);
        stars.push_back(s);
    }
    lve::Scene3D scene;
    lve::buildScene3D(img, depth, stars, {}, scene);
    return scene;
}

TEST(Render3D, EmptySceneAndSizeLimits) {
    struct Case {
        const char* name;
        int width, height;
        int expectW, expectH;
    };
    const Case kCases[] = {
        {"requested size", 64, 36, 64, 36},
        {"width 0 gives one pixel wide", 0, 20, 1, 20},
        {"height below 1 gives one pixel high", 20, -5, 20, 1},
        {"an oversized width is lowered before allocating", 1000000, 1, lve::kMaxRenderSize, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Render3DParams p;
        p.width = c.width;
        p.height = c.height;
        lve::Image out(3, 3, 0);
        out.data.assign(9, 0.7f);
        lve::render3D(lve::Scene3D{}, camera(0, 0, -0.96, 0, 0, 0), p, out);
        EXPECT_EQ(out.width, c.expectW);
        EXPECT_EQ(out.height, c.expectH);
        EXPECT_EQ(out.channels, 3);
        ASSERT_EQ(out.data.size(), size_t(c.expectW) * size_t(c.expectH) * 3);
        EXPECT_TRUE(std::all_of(out.data.begin(), out.data.end(), [](float v) { return v == 0.0f; }));
    }
}

TEST(Render3D, ThreadCountSetting) {
    const int hw = int(std::thread::hardware_concurrency());
    const int hwExpect = hw < 2 ? 1 : std::min(hw, 8);
    EXPECT_EQ(lve::render3d::threadCount(0), hwExpect);
    EXPECT_EQ(lve::render3d::threadCount(-3), hwExpect);
    EXPECT_EQ(lve::render3d::threadCount(1), 1);
    EXPECT_EQ(lve::render3d::threadCount(5), 5);
    EXPECT_EQ(lve::render3d::threadCount(20), 8);
}

TEST(Render3D, SmallSplatKeepsItsWholeLightAndNearFadeScalesIt) {
    // One point 1 unit ahead of the camera, moved so that its camera depth is
    // cz; the splat is far below a pixel, so the frame holds all of its light:
    // exposure x spacing^2 x colour x nearK with spacing = focal x cellSize / cz.
    struct Case {
        const char* name;
        double cz;
        float nearFade;
        double nearK; // -1: nothing drawn
    };
    const Case kCases[] = {
        {"no fade", 0.125, 0.0f, 1.0},
        {"half the fade depth gives half the light", 0.125, 0.25f, 0.5},
        {"a quarter of it", 0.0625, 0.25f, 0.15625},
        {"beyond the fade depth", 0.3, 0.25f, 1.0},
        {"exactly 0.001 ahead is skipped", 0.001, 0.0f, -1.0},
        {"behind the camera is skipped", -0.5, 0.0f, -1.0},
    };
    const int W = 64, H = 48;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Render3DParams p = plainParams(W, H);
        p.nearFade = c.nearFade;
        p.exposure = 2.0f;
        // Point at z = 0 (scale 1); the camera stands cz in front of it.
        const lve::Scene3D scene = onePoint(0.0f, 0.0f, 0.0f, 0.5f, 1e-4f);
        lve::Image out;
        lve::render3D(scene, camera(0, 0, -c.cz, 0, 0, 1), p, out);
        const double total = planeSum(out, 0);
        if (c.nearK < 0) {
            EXPECT_EQ(total, 0.0);
            continue;
        }
        const double focal = lve::focalPixels(55.0, H);
        const double spacing = focal * double(scene.cellSize) / c.cz;
        EXPECT_NEAR(total, 2.0 * spacing * spacing * 0.5 * c.nearK, 1e-6 * total + 1e-12);
        EXPECT_EQ(planeSum(out, 0), planeSum(out, 2));
    }
}

TEST(Render3D, RandomDrawsFollowTheSeedAndTheirOrder) {
    // p = 0, k = 0 seeds 1; the first draws are fixed numbers.
    lve::SampleRandom r(0, 0);
    EXPECT_EQ(r.draw(), float(270369u & 0xFFFFFFu) / 16777216.0f);
    lve::SampleRandom q(3, 2);
    EXPECT_EQ(q.s, 3u * 2654435761u + 2u * 40503u + 1u);

    // With thickness 0 the jitter of x and y takes draws 1 and 2; with a
    // thickness draw 1 goes to the depth and x and y take draws 2 and 3. The
    // light's centroid is the splat position.
    const int W = 200, H = 200;
    const float cell = 0.02f; // jitter spans several pixels
    for (const bool thick : {false, true}) {
        SCOPED_TRACE(thick ? "thickness above 0" : "thickness 0");
        lve::Render3DParams p = plainParams(W, H);
        p.thickness = thick ? 1e-9f : 0.0f;
        p.cloudSize = 0.01f; // keeps the splat bilinear
        const lve::Scene3D scene = onePoint(0.0f, 0.0f, 0.0f, 0.001f, cell);
        lve::Image out;
        const lve::Camera3D cam = camera(0, 0, -0.96, 0, 0, 0);
        lve::render3D(scene, cam, p, out);
        double sum = 0.0, mx = 0.0, my = 0.0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double v = out.plane(0)[size_t(y) * W + size_t(x)];
                sum += v;
                mx += v * (x + 0.5);
                my += v * (y + 0.5);
            }
        ASSERT_GT(sum, 0.0);
        lve::SampleRandom rng(0, 0);
        if (thick) rng.draw();
        const double jx = (double(rng.draw()) - 0.5) * cell;
        const double jy = (double(rng.draw()) - 0.5) * cell;
        const double focal = lve::focalPixels(55.0, H);
        EXPECT_NEAR(mx / sum, 0.5 * W + focal * jx / 0.96, 1e-3);
        EXPECT_NEAR(my / sum, 0.5 * H + focal * jy / 0.96, 1e-3);
    }
}

TEST(Render3D, WideSplatIsATruncatedGaussian) {
    // A splat of radius 20 pixels deposits about 1 - e^-2 of its light.
    const int W = 101, H = 101;
    lve::Render3DParams p = plainParams(W, H);
    p.cloudSize = 1.0f;
    const double focal = lve::focalPixels(55.0, H);
    const float cell = float(20.0 * 0.96 / focal); // spacing 20 px seen from the reference camera
    const lve::Scene3D scene = onePoint(0.0f, 0.0f, 0.0f, 1e-4f, cell);
    // Samples 1 with thickness 0: jitter of up to half a cell; centre the
    // camera on the jittered point so the whole disc lies in the frame.
    lve::SampleRandom rng(0, 0);
    const double jx = (double(rng.draw()) - 0.5) * cell, jy = (double(rng.draw()) - 0.5) * cell;
    lve::Image out;
    lve::render3D(scene, camera(jx, jy, -0.96, jx, jy, 0), p, out);
    const double light = 1e-4 * 400.0;
    EXPECT_NEAR(planeSum(out, 1) / light, 1.0 - std::exp(-2.0), 0.01);
    // The centre pixel is the brightest, and the corners get nothing.
    EXPECT_GT(out.plane(1)[50 * W + 50], out.plane(1)[50 * W + 60]);
    EXPECT_EQ(out.plane(1)[0], 0.0f);
}

TEST(Render3D, ValuesAreClampedAndNaNBecomesBlack) {
    lve::Scene3D scene = onePoint(0.0f, 0.0f, 0.0f, 1000.0f, 0.01f);
    scene.cloud.push_back({0.2f, 0.1f, 0.0f, NAN, NAN, NAN});
    lve::Image out;
    lve::render3D(scene, camera(0, 0, -0.96, 0, 0, 0), plainParams(64, 64), out);
    const auto [lo, hi] = std::minmax_element(out.data.begin(), out.data.end());
    EXPECT_EQ(*hi, 1.0f);
    EXPECT_EQ(*lo, 0.0f);
    EXPECT_TRUE(std::none_of(out.data.begin(), out.data.end(), [](float v) { return std::isnan(v); }));
}

TEST(Render3D, SamplesBelowOneBehaveAsOne) {
    const lve::Scene3D scene = texturedScene();
    lve::Render3DParams p = plainParams(96, 72);
    p.thickness = 0.1f;
    lve::Image a, b;
    p.samples = 0;
    lve::render3D(scene, camera(0.02, 0, -0.7, 0, 0, 0.2), p, a);
    p.samples = 1;
    lve::render3D(scene, camera(0.02, 0, -0.7, 0, 0, 0.2), p, b);
    EXPECT_EQ(a.data, b.data);
}

TEST(Render3D, FlatCardMatchesTheReliefOnlyFromTheReferenceView) {
    const lve::Scene3D scene = texturedScene();
    lve::Render3DParams p = plainParams(96, 72);
    p.samples = 2;
    p.thickness = 0.1f;
    struct Case {
        const char* name;
        lve::Camera3D cam;
        bool same;
    };
    const Case kCases[] = {
        {"reference camera", camera(0, 0, -0.96, 0, 0, 0), true},
        {"moved sideways", camera(0.3, 0.1, -0.8, 0, 0, 0.2), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Image relief, card;
        p.structure3d = 1.0f;
        lve::render3D(scene, c.cam, p, relief);
        p.structure3d = -2.0f; // clamped to 0
        lve::render3D(scene, c.cam, p, card);
        double diff = 0.0;
        for (size_t i = 0; i < relief.data.size(); ++i)
            diff = std::max(diff, double(std::fabs(relief.data[i] - card.data[i])));
        if (c.same)
            EXPECT_LT(diff, 1e-4);
        else
            EXPECT_GT(diff, 1e-2);
    }
}

TEST(Render3D, FocusBlurSigmaFollowsCloseness) {
    lve::Scene3D scene = onePoint(0.0f, 0.0f, 0.0f, 0.5f);
    scene.zMid = 0.25f;
    lve::Render3DParams p;
    p.height = 720;
    struct Case {
        const char* name;
        double camZ;
        float blur, onset;
        double sigma;
    };
    const Case kCases[] = {
        {"half the reference distance: closeness 2", 0.25 - 0.48, 0.03f, 1.0f, 10.8},
        {"at the reference distance: no blur", 0.25 - 0.96, 0.03f, 1.0f, 0.0},
        {"onset 0.001 or less reads as 1", 0.25 - 0.48, 0.03f, 0.0f, 10.8},
        {"onset 1.5 starts later", 0.25 - 0.48, 0.03f, 1.5f, 720 * 0.03 * 0.25},
        {"blur off", 0.25 - 0.48, 0.0f, 1.0f, 0.0},
        {"reference plane behind the camera", 0.5, 0.03f, 1.0f, 0.0},
        {"sigma below half a pixel", 0.25 - 0.95, 0.03f, 1.0f, 0.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        p.focusBlur = c.blur;
        p.focusOnset = c.onset;
        EXPECT_NEAR(lve::render3d::focusBlurSigma(scene, camera(0, 0, c.camZ, 0, 0, 1), p), c.sigma, 1e-6);
    }
    p.focusBlur = 0.03f;
    p.focusOnset = 1.0f;
    EXPECT_EQ(lve::render3d::focusBlurSigma(lve::Scene3D{}, camera(0, 0, 0.25 - 0.48, 0, 0, 1), p), 0.0)
        << "an empty cloud is never blurred";
    EXPECT_EQ(lve::render3d::boxBlurRadius(10.8), 10);
    EXPECT_EQ(lve::render3d::boxBlurRadius(0.5), 1);
    EXPECT_EQ(lve::render3d::boxBlurRadius(100.0), 100);
}

TEST(Render3D, BoxBlurKeepsLightAndRepeatsEdges) {
    // A flat plane stays flat (edges repeat), and an impulse in the middle
    // spreads but keeps its sum.
    const int W = 41, H = 31;
    std::vector<float> planes(size_t(W) * H * 2, 0.25f);
    float* impulse = planes.data() + size_t(W) * H;
    std::fill(impulse, impulse + size_t(W) * H, 0.0f);
    impulse[15 * W + 20] = 1.0f;
    lve::render3d::boxBlurPlanes(planes.data(), 2, W, H, 2);
    for (size_t i = 0; i < size_t(W) * H; ++i) ASSERT_NEAR(planes[i], 0.25f, 1e-6f);
    double sum = 0.0;
    for (size_t i = 0; i < size_t(W) * H; ++i) sum += impulse[i];
    EXPECT_NEAR(sum, 1.0, 1e-5);
    // Three passes of width 5 reach 6 pixels from the impulse, not 7.
    EXPECT_GT(impulse[15 * W + 26], 0.0f);
    EXPECT_EQ(impulse[15 * W + 27], 0.0f);
    EXPECT_GT(impulse[15 * W + 20], impulse[15 * W + 23]);
}

TEST(Render3D, BlurredFrameSoftensTheCloudButNotTheStars) {
    lve::Scene3D scene = onePoint(0.0f, 0.0f, 0.0f, 0.5f, 1e-4f);
    lve::StarPoint st;
    st.x = 0.05f;
    st.flux[0] = st.flux[1] = st.flux[2] = 1.0f;
    st.spriteW = st.spriteH = 1;
    scene.stars.push_back(st);
    scene.pixelSize = 1e-4f;
    lve::Render3DParams p = plainParams(200, 200);
    p.starSize = 1.0f / (1e-4f * 200); // point star radius 1 px
    const lve::Camera3D cam = camera(0, 0, -0.48, 0, 0, 0);
    lve::Image sharp, blurred;
    lve::render3D(scene, cam, p, sharp);
    p.focusBlur = 0.03f;
    lve::render3D(scene, cam, p, blurred);
    auto peakNear = [](const lve::Image& img, int cx, int cy) {
        float m = 0.0f;
        for (int y = cy - 3; y <= cy + 3; ++y)
            for (int x = cx - 3; x <= cx + 3; ++x) m = std::max(m, img.plane(0)[size_t(y) * 200 + size_t(x)]);
        return m;
    };
    const double focal = lve::focalPixels(55.0, 200);
    const int starX = int(100 + focal * 0.05 / 0.48);
    EXPECT_LT(peakNear(blurred, 100, 100), 0.2f * peakNear(sharp, 100, 100)) << "cloud spread by the blur";
    EXPECT_EQ(peakNear(blurred, starX, 100), peakNear(sharp, starX, 100)) << "star drawn sharp on top";
}

TEST(Render3D, StarSpritesAndPoints) {
    // A 9 x 9 sprite with a disc-shaped alpha at the origin, seen from 0.02:
    // want = focal x pixelSize / 0.02.
    const int W = 256, H = 256;
    const float pixel = 1.0f / 1024;
    auto sceneWith = [&](bool masked, int size) {
        lve::Scene3D s;
        s.pixelSize = s.cellSize = pixel;
        lve::StarPoint st;
        st.flux[0] = st.flux[1] = st.flux[2] = 1.0f;
        st.spriteW = st.spriteH = size;
        st.spriteChannels = 3;
        st.spriteColour.assign(size_t(size) * size * 3, 1.0f);
        if (masked) {
            st.spriteAlpha.assign(size_t(size) * size, 0.0f);
            const int c = size / 2;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    if ((x - c) * (x - c) + (y - c) * (y - c) <= (c / 2) * (c / 2))
                        st.spriteAlpha[size_t(y) * size + x] = 1.0f;
        }
        s.stars.push_back(st);
        return s;
    };
    lve::Render3DParams p = plainParams(W, H);
    p.starMaxScale = 40.0f;
    const lve::Camera3D cam = camera(0, 0, -0.02, 0, 0, 0.5);

    // Through its alpha: the corners of the magnified box stay dark.
    lve::Image masked;
    lve::render3D(sceneWith(true, 21), cam, p, masked);
    const float peak = *std::max_element(masked.data.begin(), masked.data.end());
    EXPECT_GT(peak, 0.5f);
    EXPECT_EQ(masked.plane(1)[size_t(128 - 90) * W + (128 - 90)], 0.0f);

    // Opaque: the border fades over one sprite pixel instead of a cliff.
    lve::Image solid;
    lve::render3D(sceneWith(false, 21), cam, p, solid);
    const float* row = solid.plane(1) + size_t(128) * W;
    float step = 0.0f;
    for (int x = 1; x < W; ++x) step = std::max(step, std::fabs(row[x] - row[x - 1]));
    EXPECT_GT(row[128], 0.9f);
    EXPECT_LT(step, 0.25f * row[128]);

    // Capped magnification: the sprite keeps its drawn size and brightens by
    // (want / draw)^2, so its light still grows as want^2.
    p.starMaxScale = 3.0f;
    p.starExposure = 0.001f; // keeps every pixel below the clamp
    lve::Image nearer, farther;
    lve::render3D(sceneWith(false, 9), camera(0, 0, -0.02, 0, 0, 0.5), p, nearer);
    lve::render3D(sceneWith(false, 9), camera(0, 0, -0.04, 0, 0, 0.5), p, farther);
    EXPECT_NEAR(planeSum(nearer, 0) / planeSum(farther, 0), 4.0, 1e-4);

    // Narrower than 2 pixels on screen: a point of radius starSize x unit
    // carrying flux x starExposure x want^2.
    p.starExposure = 1.0f;
    p.starSize = 1.4f;
    lve::Image point;
    const lve::Camera3D farCam = camera(0, 0, -10.0, 0, 0, 0.5);
    lve::Scene3D tiny = sceneWith(false, 1);
    lve::render3D(tiny, farCam, p, point);
    const double want = lve::focalPixels(55.0, H) * pixel / 10.0;
    EXPECT_NEAR(planeSum(point, 0), want * want, 1e-6 * want * want);
    EXPECT_LE(std::count_if(point.data.begin(), point.data.end(), [](float v) { return v > 0.0f; }), 12);
}

TEST(Render3D, ReproducibleForAThreadCountAndCloseAcrossCounts) {
    const lve::Scene3D scene = texturedScene();
    lve::Render3DParams p;
    p.width = 160;
    p.height = 90;
    const lve::Camera3D cam = camera(0.05, -0.02, -0.5, 0, 0, 0.3);
    ASSERT_GT(lve::render3d::focusBlurSigma(scene, cam, p), 0.0) << "the blurred path is part of the check";
    lve::Image one, eightA, eightB;
    p.threads = 8;
    lve::render3D(scene, cam, p, eightA);
    lve::render3D(scene, cam, p, eightB);
    p.threads = 1;
    lve::render3D(scene, cam, p, one);
    EXPECT_EQ(eightA.data, eightB.data);
    // Between thread counts only the order of float additions differs.
    double worst = 0.0;
    for (size_t i = 0; i < one.data.size(); ++i)
        worst = std::max(worst, double(std::fabs(one.data[i] - eightA.data[i])));
    EXPECT_LT(worst, 1e-5);
    EXPECT_GT(planeSum(one, 0), 1.0);
}

TEST(Render3D, OneThreadsFrameMadeInBandsHasItsBytes) {
    // Wide and narrow splats, sprites and points, sharp and blurred, bands splitting splats and
    // sprites: every pixel gets its light in one thread's order.
    const lve::Scene3D scene = texturedScene();
    struct Case {
        const char* name;
        lve::Camera3D camera;
        float cloudSize;
        float starMaxScale;
    };
    const Case kCases[] = {
        {"blurred near view", camera(0.05, -0.02, -0.5, 0, 0, 0.3), 1.5f, 3.0f},
        {"sharp far view, wide splats", camera(0.0, 0.0, -1.5, 0, 0, 0.3), 6.0f, 40.0f},
        {"sharp oblique view", camera(0.3, 0.2, -1.2, 0, 0, 0.2), 0.5f, 10.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Render3DParams p;
        p.width = 161;
        p.height = 93;
        p.threads = 1;
        p.cloudSize = c.cloudSize;
        p.starMaxScale = c.starMaxScale;
        lve::Image one;
        lve::render3D(scene, c.camera, p, one);
        ASSERT_GT(planeSum(one, 0), 1.0);
        for (const int bands : {2, 3, 8, 50}) {
            SCOPED_TRACE(bands);
            p.bands = bands;
            lve::Image banded;
            lve::render3D(scene, c.camera, p, banded);
            EXPECT_EQ(banded.data, one.data);
        }
    }
}

TEST(Render3D, AFrameWithAProgressCounterHasTheSameBytesAndEndsAtTheWhole) {
    // Long frames tell a waiting window how far they are; the counter must not change a byte.
    const lve::Scene3D scene = texturedScene();
    struct Case {
        const char* name;
        int threads;
        int bands;
    };
    const Case kCases[] = {{"one thread", 1, 1}, {"one thread in bands", 1, 8}, {"three threads", 3, 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Render3DParams p;
        p.width = 161;
        p.height = 93;
        p.threads = c.threads;
        p.bands = c.bands;
        const lve::Camera3D cam = camera(0.05, -0.02, -0.5, 0, 0, 0.3);
        lve::Image plain;
        lve::render3D(scene, cam, p, plain);
        std::atomic<int> drawn{0};
        p.progressPermille = &drawn;
        lve::Image counted;
        lve::render3D(scene, cam, p, counted);
        EXPECT_EQ(counted.data, plain.data);
        EXPECT_EQ(drawn.load(), 1000);
    }
}

} // namespace
