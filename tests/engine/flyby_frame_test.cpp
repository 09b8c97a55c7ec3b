// Flyby frames: the wiggle and eye offset handed to the eye warp, the window
// the camera shows, the roll's corner fill, the star layer, the grade, and the
// built-in circular flyby.
#include "lv_engine_parallel.h"
#include "lv_render.h"
#include "lv_render_flyby.h"
#include "lv_stars.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <numbers>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

using lve::FlybyCamera;
using lve::Image;
using lve::LVParams;

constexpr int kW = 120, kH = 80;

// A camera at (cx, cy) with the given zoom, warp, roll and wiggle phase, the rest as made.
FlybyCamera camera(double cx, double cy, double zoom, double warp, double roll, double phase) {
    FlybyCamera cam;
    cam.centerX = cx;
    cam.centerY = cy;
    cam.zoom = zoom;
    cam.warp = warp;
    cam.roll = roll;
    cam.wigglePhase = phase;
    return cam;
}

// A colour source of uniform noise in 0..1 from a fixed seed, each pixel's three channels drawn in turn.
Image noisyColour(int W, int H, uint32_t seed) {
    Image src(W, H, 1);
    const size_t n = src.planeSize();
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            seed = seed * 1664525u + 1013904223u;
            src.data[size_t(c) * n + i] = float(seed >> 8) / float(1u << 24);
        }
    return src;
}

// A colour source: red rising to the right, green a fine pattern, blue rising downwards.
Image rampColour(int W, int H) {
    Image src(W, H, 1);
    const size_t n = src.planeSize();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + size_t(x);
            src.data[i] = float(x) / W;
            src.data[n + i] = float((x * 13 + y * 7) % 17) / 17.0f;
            src.data[2 * n + i] = float(y) / H;
        }
    return src;
}

// A depth of rolling hills, with steps up on a coarse pattern when asked.
Image hills(int W, int H, bool steps) {
    Image depth(W, H, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            depth.data[size_t(y) * W + size_t(x)] = 0.5f + 0.35f * std::sin(x * 0.09f) * std::cos(y * 0.07f) +
                                                    ((steps && (x / 19 + y / 23) % 3 == 0) ? 0.1f : 0.0f);
    return depth;
}

// Colour source: red x / W, green y / H, blue a fine pattern; depth rises to
// the right so any eye offset moves pixels.
struct Fixture {
    Image src{kW, kH, 1};
    Image depth{kW, kH, 0};
    LVParams params;

    Fixture() {
        const size_t n = src.planeSize();
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const size_t i = size_t(y) * kW + size_t(x);
                src.data[i] = float(x) / kW;
                src.data[n + i] = float(y) / kH;
                src.data[2 * n + i] = float((x * 7 + y * 3) % 11) / 11.0f;
                depth.data[i] = float(x) / kW;
            }
        params.wiggleAmplitude = 2.0f;
    }

    FlybyCamera centred(double zoom = 1.0) const {
        FlybyCamera c;
        c.centerX = kW / 2.0;
        c.centerY = kH / 2.0;
        c.zoom = zoom;
        return c;
    }

    Image frame(const FlybyCamera& cam, bool ongoing = false, double eye = 0.0, int ow = 0, int oh = 0,
                const std::vector<lve::Star>* stars = nullptr) const {
        Image out;
        lve::renderFlybyFrame(src, depth, cam, ongoing, 0.5, params, out, stars, nullptr, nullptr, eye, ow,
                              oh);
        return out;
    }

    Image eyeView(double dx, double dy, double scale = 0.0) const {
        Image out;
        lve::renderEye(src, depth, out, params.parallaxAmount, 0.5, dx, dy, params.maxDisparity, scale,
                       kW / 2.0, kH / 2.0, scale != 0.0);
        return out;
    }
};

double maxDifference(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels ||
        a.data.size() != b.data.size())
        return INFINITY;
    double m = 0.0;
    for (size_t i = 0; i < a.data.size(); ++i) m = std::max(m, double(std::abs(a.data[i] - b.data[i])));
    return m;
}

float at(const Image& img, int c, int x, int y) {
    return img.data[size_t(c) * img.planeSize() + size_t(y) * size_t(img.width) + size_t(x)];
}

// `count` stars with 5 x 5 grey sprites on a slanted line from (x0, y0) in
// steps (dx, dy), near and far by turns.
std::vector<lve::Star> starRow(int count, int x0, int y0, int dx, int dy, float grey) {
    std::vector<lve::Star> stars;
    for (int k = 0; k < count; ++k) {
        lve::Star st;
        st.x = float(x0 + dx * k);
        st.y = float(y0 + dy * k);
        st.depth = k % 2 ? 0.2f : 0.9f;
        st.brightness = 1.0f;
        st.spriteX0 = int(st.x) - 2;
        st.spriteY0 = int(st.y) - 2;
        st.spriteW = st.spriteH = 5;
        st.spriteChannels = 1;
        st.spriteColour.assign(25, grey);
        stars.push_back(st);
    }
    return stars;
}

TEST(FlybyFrame, WholeImageReproducesTheEyeView) {
    Fixture f;
    const Image out = f.frame(f.centred());
    EXPECT_EQ(out.width, kW);
    EXPECT_EQ(out.height, kH);
    EXPECT_EQ(out.channels, 3);
    EXPECT_EQ(out.kind, 1);
    EXPECT_LT(maxDifference(out, f.eyeView(0, 0)), 1e-6);

    // With a warp the forced 2-D path and the camera centre are used.
    FlybyCamera warped = f.centred();
    warped.warp = 0.3;
    EXPECT_LT(maxDifference(f.frame(warped), f.eyeView(0, 0, 0.3)), 1e-6);
}

TEST(FlybyFrame, WiggleAndEyeOffsets) {
    Fixture f;
    const double s = std::sin(1.0);
    const double a = f.params.wiggleAmplitude;
    struct Case {
        const char* name;
        double amp;    // camera wiggleAmp
        double sway;   // camera swayAngle
        bool ongoing;  // ongoing wiggle flag
        bool swapEyes; // project setting
        bool circular; // project setting
        double angle;  // project wigglePathAngle, radians
        double eye;    // eye argument
        double dx, dy; // expected eye offset
    } const kCases[] = {
        {"unset amplitude, no ongoing wiggle", -1, -1e9, false, false, false, 0, 0, 0, 0},
        {"unset amplitude, ongoing wiggle", -1, -1e9, true, false, false, 0, 0, s * a, 0},
        {"amplitude 0 never wiggles", 0, -1e9, true, false, false, 0, 0, 0, 0},
        {"own amplitude without ongoing wiggle", 3, -1e9, false, false, false, 0, 0, s * 3, 0},
        {"sway 90 is vertical", 3, 90, false, false, false, 0, 0, s * 3 * std::cos(std::numbers::pi / 2),
         s * 3},
        {"project angle when sway unset", 3, -1e8 - 1, false, false, false, 0.5, 0,
         s * 3 * std::cos(double(float(0.5 * 180.0 / std::numbers::pi)) * std::numbers::pi / 180.0),
         s * 3 * std::sin(double(float(0.5 * 180.0 / std::numbers::pi)) * std::numbers::pi / 180.0)},
        {"swap eyes reverses the wiggle", 3, -1e9, false, true, false, 0, 0, -s * 3, 0},
        {"circular", 3, -1e9, false, false, true, 0, 0, 3 * std::cos(1.0), s * 3},
        {"left eye", 0, -1e9, false, false, false, 0, -1, -1, 0},
        {"right eye after a swapped wiggle", 3, -1e9, false, true, false, 0, 1, -s * 3 + 1, 0},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        f.params.swapEyes = k.swapEyes;
        f.params.wiggleCircular = k.circular;
        f.params.wigglePathAngle = float(k.angle * 180.0 / std::numbers::pi);
        FlybyCamera cam = f.centred();
        cam.wiggleAmp = k.amp;
        cam.swayAngle = k.sway;
        cam.wigglePhase = 1.0;
        EXPECT_LT(maxDifference(f.frame(cam, k.ongoing, k.eye), f.eyeView(k.dx, k.dy)), 1e-5);
    }
    // The two eyes of a pair differ.
    f.params.swapEyes = false;
    EXPECT_GT(maxDifference(f.frame(f.centred(), false, -1), f.frame(f.centred(), false, 1)), 0.01);
}

TEST(FlybyFrame, TheCameraShowsAWindowKeptInsideTheImage) {
    Fixture f;
    f.params.parallaxAmount = 0.0f; // the view is the source itself
    struct Case {
        const char* name;
        int frameW, frameH;
        double cx, cy, zoom;
        int ow, oh;
        int expectW, expectH;
        double left, top, width, height; // expected window
    } const kCases[] = {
        {"no frame, zoom 1", 0, 0, 60, 40, 1, 0, 0, kW, kH, 0, 0, kW, kH},
        {"zoom 0.5 is clamped to the image", 0, 0, 60, 40, 0.5, 0, 0, kW, kH, 0, 0, kW, kH},
        {"zoom 2 in the corner is pushed back", 0, 0, 0, 0, 2, 0, 0, kW, kH, 0, 0, 60, 40},
        {"zoom 2 in the far corner", 0, 0, kW, kH, 2, 0, 0, kW, kH, 60, 40, 60, 40},
        {"frame 60 x 40 centred", 60, 40, 60, 40, 1, 0, 0, 60, 40, 30, 20, 60, 40},
        {"frame wider than the image uses its width", 500, 40, 30, 40, 1, 0, 0, kW, 40, 0, 20, kW, 40},
        {"explicit output size", 60, 40, 90, 40, 2, 15, 10, 15, 10, 75, 30, 30, 20},
        {"zoom 1.5 centred", 0, 0, 60, 40, 1.5, 0, 0, kW, kH, 20, 40 - 80 / 3.0, 80, 80 / 1.5},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        f.params.flybyFrameW = k.frameW;
        f.params.flybyFrameH = k.frameH;
        FlybyCamera cam = f.centred(k.zoom);
        cam.centerX = k.cx;
        cam.centerY = k.cy;
        const Image out = f.frame(cam, false, 0.0, k.ow, k.oh);
        ASSERT_EQ(out.width, k.expectW);
        ASSERT_EQ(out.height, k.expectH);
        // Red is x / W and green y / H, so the samples tell where they came from.
        for (int y : {0, out.height / 2, out.height - 1})
            for (int x : {0, out.width / 2, out.width - 1}) {
                const double sx = (x + 0.5) / out.width * k.width + k.left - 0.5;
                const double sy = (y + 0.5) / out.height * k.height + k.top - 0.5;
                EXPECT_NEAR(at(out, 0, x, y), std::clamp(sx, 0.0, kW - 1.0) / kW, 1e-5) << x << "," << y;
                EXPECT_NEAR(at(out, 1, x, y), std::clamp(sy, 0.0, kH - 1.0) / kH, 1e-5) << x << "," << y;
            }
    }
}

TEST(FlybyFrame, RollFillsUncoveredCornersFromABlurredCopy) {
    Fixture f;
    f.params.parallaxAmount = 0.0f;
    // Alternate rows 0 and 1: an edge-clamped read of the top row gives 0
    // (as black would); the blurred continuation gives about one half.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) f.src.data[size_t(y) * kW + size_t(x)] = float(y % 2);
    FlybyCamera cam = f.centred();
    cam.roll = 90.0;
    const Image out = f.frame(cam);
    ASSERT_EQ(out.width, kW);
    for (auto [x, y] :
         {std::pair{0, 0}, std::pair{kW - 1, 0}, std::pair{0, kH - 1}, std::pair{kW - 1, kH - 1}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        EXPECT_GT(at(out, 0, x, y), 0.3f);
        EXPECT_LT(at(out, 0, x, y), 0.7f);
    }
    // Inside, the view is rotated a quarter turn about the window centre:
    // output column x shows image row cy + (x + 0.5 - W/2) - 0.5.
    const int x = kW / 2 + 3;
    const int row = int(std::lround(kH / 2.0 + (x + 0.5 - kW / 2.0) - 0.5));
    EXPECT_NEAR(at(out, 0, x, kH / 2), float(row % 2), 1e-5);

    // A small roll of a zoomed window stays inside the image: every pixel is
    // the view rotated about the window centre.
    Fixture g;
    g.params.parallaxAmount = 0.0f;
    FlybyCamera turned = g.centred(2.0);
    turned.centerX = 50;
    turned.roll = 10.0;
    const Image rot = g.frame(turned);
    const double r = 10.0 * std::numbers::pi / 180.0;
    for (int y : {0, 17, kH - 1})
        for (int x : {0, 33, kW - 1}) {
            const double u = ((x + 0.5) / kW - 0.5) * 60, v = ((y + 0.5) / kH - 0.5) * 40;
            const double sx = std::cos(r) * u - std::sin(r) * v + 50 - 0.5;
            const double sy = std::sin(r) * u + std::cos(r) * v + 40 - 0.5;
            EXPECT_NEAR(at(rot, 0, x, y), sx / kW, 1e-5) << x << "," << y;
            EXPECT_NEAR(at(rot, 1, x, y), sy / kH, 1e-5) << x << "," << y;
        }

    // A small image is blurred at half size; nothing reads outside it.
    Fixture tiny;
    tiny.src = Image(3, 2, 1);
    tiny.depth = Image(3, 2, 0);
    for (float& v : tiny.src.data) v = 0.25f;
    FlybyCamera c = tiny.centred();
    c.centerX = 1.5;
    c.centerY = 1.0;
    c.roll = 45;
    Image small;
    lve::renderFlybyFrame(tiny.src, tiny.depth, c, false, 0.5, tiny.params, small);
    ASSERT_EQ(small.data.size(), 18u);
    for (float v : small.data) EXPECT_NEAR(v, 0.25f, 1e-6);
}

TEST(FlybyFrame, StarsAndGradeAreApplied) {
    Fixture f;
    lve::Star star;
    star.x = 60;
    star.y = 40;
    star.depth = 0.5f;
    star.brightness = 1.0f;
    star.spriteX0 = 59;
    star.spriteY0 = 39;
    star.spriteW = star.spriteH = 3;
    star.spriteChannels = 1;
    star.spriteColour.assign(9, 0.4f);
    const std::vector<lve::Star> stars{star};
    const Image plain = f.frame(f.centred());
    const Image starry = f.frame(f.centred(), false, 0.0, 0, 0, &stars);
    EXPECT_GT(at(starry, 1, 60, 40), at(plain, 1, 60, 40) + 0.3f);
    EXPECT_EQ(at(starry, 1, 10, 10), at(plain, 1, 10, 10));
    const std::vector<lve::Star> none;
    EXPECT_EQ(maxDifference(f.frame(f.centred(), false, 0.0, 0, 0, &none), plain), 0.0);

    f.params.postBrightness = 0.1f;
    Image graded = plain;
    lve::applyPost(graded, f.params);
    EXPECT_LT(maxDifference(f.frame(f.centred()), graded), 1e-6);
    EXPECT_GT(maxDifference(graded, plain), 0.05);
}

TEST(FlybyFrame, FramesFromTheRegionTheyReadEqualTheWholeViewFrames) {
    // A scene with hills and steps in depth, so the warp moves, hides and
    // uncovers pixels everywhere, and stars in front of and behind it.
    constexpr int W = 320, H = 200;
    const Image src = rampColour(W, H);
    const Image depth = hills(W, H, true);
    const std::vector<lve::Star> stars = starRow(12, 40, 30, 23, 11, 0.3f);
    LVParams params;
    params.parallaxAmount = 40.0f;
    params.wiggleAmplitude = 1.5f;
    params.wigglePathAngle = 30.0f;
    params.starOcclusion = 0.5f;

    struct Case {
        const char* name;
        double cx, cy, zoom, warp, roll, eye;
        bool ongoing, withStars;
        int ow, oh;
    };
    const Case kCases[] = {
        {"zoom 1.5, centred, horizontal warp", 160, 100, 1.5, 0.0, 0.0, 0.0, false, false, 0, 0},
        {"zoom 2 near the right edge, depth warp", 300, 60, 2.0, 0.1, 0.0, 0.0, false, false, 0, 0},
        {"zoom 3, wiggling along a slant", 120, 120, 3.0, 0.0, 0.0, 0.0, true, false, 0, 0},
        {"zoom 2, rolled inside the image", 160, 100, 2.0, 0.05, 12.0, 0.0, false, false, 0, 0},
        {"rolled with uncovered corners", 160, 100, 1.0, 0.0, 25.0, 0.0, false, false, 0, 0},
        {"stars hidden behind the scene", 150, 90, 2.5, 0.1, 0.0, 1.0, true, true, 0, 0},
        {"left eye, enlarged output", 200, 80, 4.0, 0.0, 0.0, -1.0, false, true, 400, 300},
    };
    lve::FlybyFrameBuffers reused; // one set of buffers for every frame, as playback keeps it
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const FlybyCamera cam = camera(c.cx, c.cy, c.zoom, c.warp, c.roll, 1.0);
        const std::vector<lve::Star>* st = c.withStars ? &stars : nullptr;
        lve::FlybyFrameBuffers whole;
        whole.wholeView = true;
        Image want, got, fresh;
        lve::renderFlybyFrame(src, depth, cam, c.ongoing, 0.5, params, want, st, nullptr, nullptr, c.eye,
                              c.ow, c.oh, &whole);
        lve::renderFlybyFrame(src, depth, cam, c.ongoing, 0.5, params, got, st, nullptr, nullptr, c.eye, c.ow,
                              c.oh, &reused);
        lve::renderFlybyFrame(src, depth, cam, c.ongoing, 0.5, params, fresh, st, nullptr, nullptr, c.eye,
                              c.ow, c.oh);
        ASSERT_EQ(want.data.size(), got.data.size());
        EXPECT_EQ(std::memcmp(want.data.data(), got.data.data(), want.data.size() * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(want.data.data(), fresh.data.data(), want.data.size() * sizeof(float)), 0);
    }
}

TEST(FlybyFrame, TheKeptEyeViewIsOnlyThePartTheFrameReads) {
    // Frames in turn through one set of buffers: a depth-warped frame of part
    // of the image keeps an eye view (and scene depth) of that part alone, a
    // frame of the horizontal warp one of the whole shape; every frame is the
    // whole view's frame.
    constexpr int W = 320, H = 200;
    const Image src = rampColour(W, H);
    const Image depth = hills(W, H, false);
    const std::vector<lve::Star> stars = starRow(12, 40, 30, 23, 11, 0.3f);
    LVParams params;
    params.parallaxAmount = 40.0f;
    params.wiggleAmplitude = 1.5f;
    params.wigglePathAngle = 0.0f; // a wiggle without a warp takes the horizontal warp
    params.starOcclusion = 0.5f;
    struct Case {
        const char* name;
        double cx, cy, zoom, warp, roll;
        bool partOnly;
    };
    const Case kCases[] = {
        {"zoom 2, depth warp", 100, 70, 2.0, 0.1, 0.0, true},
        {"zoom 2, horizontal warp", 100, 70, 2.0, 0.0, 0.0, false},
        {"zoom 2.5, rolled, depth warp", 220, 120, 2.5, 0.05, 8.0, true},
        {"the whole image, depth warp", 160, 100, 1.0, 0.1, 0.0, false},
        {"zoom 3 at the corner, depth warp", 300, 190, 3.0, 0.1, 0.0, true},
    };
    lve::FlybyFrameBuffers kept;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const FlybyCamera cam = camera(c.cx, c.cy, c.zoom, c.warp, c.roll, 1.0);
        lve::FlybyFrameBuffers whole;
        whole.wholeView = true;
        Image want, got;
        lve::renderFlybyFrame(src, depth, cam, true, 0.5, params, want, &stars, nullptr, nullptr, 0.0, 0, 0,
                              &whole);
        lve::renderFlybyFrame(src, depth, cam, true, 0.5, params, got, &stars, nullptr, nullptr, 0.0, 0, 0,
                              &kept);
        ASSERT_EQ(want.data.size(), got.data.size());
        EXPECT_EQ(std::memcmp(want.data.data(), got.data.data(), want.data.size() * sizeof(float)), 0);
        const Image& view = kept.view;
        EXPECT_EQ(view.data.size(), view.planeSize() * 3);
        EXPECT_EQ(kept.viewDepth.width, view.width);
        EXPECT_EQ(kept.viewDepth.height, view.height);
        if (c.partOnly) {
            // The part the window reads: the window (the frame size over the zoom) and a few pixels.
            EXPECT_LE(view.width, int(W / c.zoom * 1.2) + 8);
            EXPECT_LE(view.height, int(H / c.zoom * 1.2) + 8);
        } else {
            EXPECT_EQ(view.width, W);
            EXPECT_EQ(view.height, H);
        }
    }
}

TEST(FlybyFrame, FramesWithTheDepthRowsKeptEqualFramesThatScanTheDepth) {
    // Odd sizes; rows without a finite depth, rows with infinities and NaN,
    // and a few far-reaching spikes, so that each row's own range bounds what
    // reaches the window. Cameras at the edges and corners of the image.
    struct Map {
        Image src, depth;
    };
    auto makeMap = [](int W, int H) {
        Map m{Image(W, H, 1), Image(W, H, 0)};
        const size_t n = m.src.planeSize();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y) * size_t(W) + size_t(x);
                m.src.data[i] = float((x * 5 + y * 3) % 13) / 13.0f;
                m.src.data[n + i] = float(y) / float(H);
                m.src.data[2 * n + i] = float(x) / float(W);
                float z = 0.5f + 0.3f * std::sin(x * 0.11f + y * 0.05f);
                if (y % 17 == 3) z = NAN;                                        // a row with none
                if (y % 11 == 5 && x % 7 == 0) z = x % 2 ? INFINITY : -INFINITY; // lands nowhere
                if (y % 13 == 8 && x % 5 == 4) z = 4.0f;                         // reaches far
                if (y == H - 1 && x % 3 == 0) z = NAN;
                m.depth.data[i] = z;
            }
        return m;
    };
    const Map maps[] = {makeMap(203, 131), makeMap(157, 97)};
    LVParams params;
    params.parallaxAmount = 30.0f;
    params.wiggleAmplitude = 4.0f; // the spikes land well beyond the margin the others need
    params.wigglePathAngle = 20.0f;
    params.starOcclusion = 0.5f;

    struct Case {
        double cx, cy, zoom, warp, roll;
        int ow, oh;
    };
    const Case kCases[] = {
        {0, 0, 2.0, 0.05, 0.0, 0, 0},      // top left corner
        {1e4, 1e4, 2.5, 0.1, 0.0, 0, 0},   // bottom right corner
        {100, 0, 3.0, -0.08, 0.0, 77, 41}, // top rows, odd output
        {100, 1e4, 1.7, 0.2, 7.0, 0, 0},   // bottom rows, rolled
        {0, 60, 4.0, 0.05, 0.0, 101, 63},  // left columns
        {80, 50, 1.0, 0.1, 0.0, 0, 0},     // the whole image
        {90, 60, 2.0, 0.0, 0.0, 0, 0},     // no depth warp
        {110, 70, 3.0, 0.05, 0.0, 0, 0},   // in the middle
    };
    lve::FlybyFrameBuffers kept;
    kept.sameDepth = true;
    for (const Map& m : maps) {
        kept.depthRows.clear(); // a new depth map: its rows are read again
        params.flybyFrameW = m.src.width - 20;
        params.flybyFrameH = m.src.height - 10;
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message() << m.src.width << " x " << m.src.height << " at " << c.cx << ", "
                                            << c.cy << " warp " << c.warp);
            const FlybyCamera cam = camera(c.cx, c.cy, c.zoom, c.warp, c.roll, 0.7);
            Image want, got;
            lve::FlybyFrameBuffers scanned;
            lve::renderFlybyFrame(m.src, m.depth, cam, true, 0.5, params, want, nullptr, nullptr, nullptr,
                                  0.0, c.ow, c.oh, &scanned);
            lve::renderFlybyFrame(m.src, m.depth, cam, true, 0.5, params, got, nullptr, nullptr, nullptr, 0.0,
                                  c.ow, c.oh, &kept);
            ASSERT_EQ(want.data.size(), got.data.size());
            EXPECT_EQ(std::memcmp(want.data.data(), got.data.data(), want.data.size() * sizeof(float)), 0);
            EXPECT_EQ(kept.depthRows.size(), 2 * size_t(m.src.height));
        }
    }
    // A kept list of another height (buffers moved to a smaller image
    // without clearing) is rebuilt, not read out of bounds.
    Image want, got;
    FlybyCamera cam;
    cam.centerX = 60;
    cam.centerY = 40;
    cam.zoom = 2.0;
    cam.warp = 0.1;
    lve::FlybyFrameBuffers scanned;
    lve::renderFlybyFrame(maps[0].src, maps[0].depth, cam, true, 0.5, params, want, nullptr, nullptr, nullptr,
                          0.0, 0, 0, &scanned);
    lve::renderFlybyFrame(maps[0].src, maps[0].depth, cam, true, 0.5, params, got, nullptr, nullptr, nullptr,
                          0.0, 0, 0, &kept);
    EXPECT_EQ(kept.depthRows.size(), 2 * size_t(maps[0].src.height));
    ASSERT_EQ(want.data.size(), got.data.size());
    EXPECT_EQ(std::memcmp(want.data.data(), got.data.data(), want.data.size() * sizeof(float)), 0);
}

// render(buffers) makes a frame with the given buffers (nullptr: fresh ones). Every frame made with
// `others` must have the bits of the frame made from the whole view.
template <typename Render>
void expectWholeViewBits(Render render, std::initializer_list<lve::FlybyFrameBuffers*> others) {
    lve::FlybyFrameBuffers whole;
    whole.wholeView = true;
    const Image want = render(&whole);
    for (lve::FlybyFrameBuffers* b : others) {
        const Image got = render(b);
        ASSERT_EQ(want.data.size(), got.data.size());
        EXPECT_EQ(std::memcmp(want.data.data(), got.data.data(), want.data.size() * sizeof(float)), 0);
    }
}

TEST(FlybyFrame, FramesWhoseHolesAreFilledFromFarAwayEqualTheWholeViewFrames) {
    // Bands of near and far depth a little wider than the hole filling's
    // first reach beyond the window, moved hard by the eye offset and the
    // warp: holes tens of pixels wide open across the window's edges, and
    // their fill comes from pixels beyond that reach. A frame then warps
    // again with the whole margin; its buffers keep warping so. Odd sizes.
    constexpr int W = 233, H = 151;
    Image src(W, H, 1), depth(W, H, 0);
    const size_t n = src.planeSize();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + size_t(x);
            src.data[i] = float((x * 7 + y * 3) % 23) / 23.0f;
            src.data[n + i] = float(x) / W;
            src.data[2 * n + i] = float(y) / H;
            depth.data[i] = ((x / 27 + y / 31) % 2) ? 0.95f : 0.1f;
        }
    LVParams params;
    params.parallaxAmount = 60.0f;
    params.starOcclusion = 0.5f;
    params.flybyFrameW = W - 12;
    params.flybyFrameH = H - 8;

    struct Case {
        double cx, cy, zoom, warp, roll, eye;
        int ow, oh;
    };
    const Case kCases[] = {
        {116, 75, 2.0, 0.3, 0.0, 1.0, 0, 0},    // centred, right eye
        {40, 30, 2.5, 0.25, 0.0, -1.0, 61, 37}, // top left, left eye, odd output
        {190, 120, 3.0, 0.3, 9.0, 1.0, 0, 0},   // bottom right, rolled
        {116, 75, 1.3, -0.2, 0.0, -1.0, 0, 0},  // negative warp
        {116, 75, 2.0, 0.3, 0.0, 0.0, 0, 0},    // no eye offset: the warp alone
    };
    lve::FlybyFrameBuffers reused;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << "at " << c.cx << ", " << c.cy << " warp " << c.warp << " eye " << c.eye);
        const FlybyCamera cam = camera(c.cx, c.cy, c.zoom, c.warp, c.roll, 0.0);
        auto render = [&](lve::FlybyFrameBuffers* buffers) {
            Image out;
            lve::renderFlybyFrame(src, depth, cam, false, 0.5, params, out, nullptr, nullptr, nullptr, c.eye,
                                  c.ow, c.oh, buffers);
            return out;
        };
        expectWholeViewBits(render, {nullptr, &reused});
    }
}

TEST(FlybyFrame, LevelFramesOverFoldedSurfacesEqualTheWholeViewFrames) {
    // Frames without a depth warp whose wiggle is level warp each row alone
    // and only around the columns the frame reads. Smooth light over depth
    // ramps that fold and stretch the rows' surfaces across the window's
    // edges, the two eyes (shifts both ways), the disparity limit, windows at
    // the image's edges, zoomed in and out, rolled, odd sizes: each frame is
    // the whole view's, with fresh buffers, reused ones and ones that keep the
    // depth rows.
    constexpr int W = 733, H = 61;
    Image src(W, H, 1), depth(W, H, 0);
    const size_t n = src.planeSize();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + size_t(x);
            src.data[i] = 0.5f + 0.3f * std::sin(float(x) * 0.013f + float(y) * 0.2f);
            src.data[n + i] = 0.4f + 0.2f * std::cos(float(x) * 0.009f);
            src.data[2 * n + i] = 0.3f + 0.002f * float(y);
            const int period = 30 + 11 * (y % 9);
            float z = float((x + 23 * y) % period) / float(period);
            if (y % 3 == 0) z = 1.0f - z;
            depth.data[i] = z;
        }
    LVParams params;
    params.parallaxAmount = 50.0f;
    params.wigglePathAngle = 0.0f;
    params.wiggleAmplitude = 1.0f;
    params.flybyFrameW = 160;
    params.flybyFrameH = 50;

    struct Case {
        double cx, cy, zoom, roll, eye;
        float maxDisparity;
        int ow, oh;
    };
    const Case kCases[] = {
        {366, 30, 1.0, 0.0, 1.0, 0.0f, 0, 0},      // in the middle, right eye
        {366, 30, 1.0, 0.0, -1.0, 0.0f, 0, 0},     // left eye: shifts to the left
        {0, 0, 1.3, 0.0, 1.0, 0.0f, 97, 31},       // top left corner, odd output
        {1e4, 1e4, 2.0, 0.0, -1.0, 0.0f, 0, 0},    // bottom right corner
        {200, 30, 0.7, 0.0, 1.0, 0.0f, 0, 0},      // zoomed out
        {500, 25, 3.1, 0.0, -1.0, 14.0f, 101, 41}, // zoomed in, disparity limited
        {300, 30, 1.2, 6.0, 1.0, 0.0f, 0, 0},      // rolled
    };
    lve::FlybyFrameBuffers reused, kept;
    kept.sameDepth = true;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << "at " << c.cx << ", " << c.cy << " zoom " << c.zoom << " eye " << c.eye);
        params.maxDisparity = c.maxDisparity;
        const FlybyCamera cam = camera(c.cx, c.cy, c.zoom, 0.0, c.roll, 0.0);
        auto render = [&](lve::FlybyFrameBuffers* buffers) {
            Image out;
            lve::renderFlybyFrame(src, depth, cam, false, 0.5, params, out, nullptr, nullptr, nullptr, c.eye,
                                  c.ow, c.oh, buffers);
            return out;
        };
        expectWholeViewBits(render, {nullptr, &reused, &kept});
    }
}

TEST(FlybyFrame, RolledFramesEqualTheWholeViewFrames) {
    // A rolled window reads a slanted rectangle of the view, and only the
    // part of each row between its sides is warped. Rolls of every size and
    // both signs, steep warps of both signs, both eyes, windows close to the
    // image's edges (but inside it: a window that leaves it needs the whole
    // view for its corners), zoomed in and out, odd sizes, with sprites drawn
    // behind the scene's near pixels: each frame is the whole view's.
    constexpr int W = 257, H = 171;
    const Image src = noisyColour(W, H, 11u);
    Image depth(W, H, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            depth.data[size_t(y) * W + size_t(x)] =
                ((x / 19 + y / 13) % 3 == 0 ? 0.8f : 0.3f) + 0.1f * std::sin(float(x + y) * 0.1f);
    const std::vector<lve::Star> stars = starRow(12, 30, 20, 17, 11, 0.6f);
    LVParams params;
    params.parallaxAmount = 24.0f;
    params.wiggleAmplitude = 2.0f;
    params.wigglePathAngle = 30.0f;
    params.starOcclusion = 0.5f;
    params.flybyFrameW = 120;
    params.flybyFrameH = 80;

    struct Case {
        double cx, cy, zoom, warp, roll, eye;
        int ow, oh;
    };
    const Case kCases[] = {
        {128, 85, 1.6, 0.05, 5.0, 0.0, 192, 108},  // as a video frame
        {128, 85, 2.0, 0.2, -11.0, 1.0, 0, 0},     // steep warp, right eye
        {50, 40, 3.0, -0.15, 37.0, -1.0, 77, 41},  // near the top left, zoom out of the warp
        {200, 130, 2.5, 0.1, 90.0, 0.0, 0, 0},     // a quarter turn near the bottom right
        {128, 30, 4.0, 0.12, 135.0, 1.0, 101, 63}, // near the top, odd output
        {230, 85, 3.5, 0.08, -170.0, 0.0, 0, 0},   // nearly upside down near the right edge
        {128, 85, 1.1, 0.05, 2.0, 0.0, 0, 0},      // zoomed out, barely rolled
    };
    lve::FlybyFrameBuffers reused, kept;
    kept.sameDepth = true;
    reused.threads = 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "roll " << c.roll << " zoom " << c.zoom << " warp " << c.warp);
        const FlybyCamera cam = camera(c.cx, c.cy, c.zoom, c.warp, c.roll, 0.4);
        auto render = [&](lve::FlybyFrameBuffers* buffers) {
            Image out;
            lve::renderFlybyFrame(src, depth, cam, true, 0.5, params, out, &stars, nullptr, nullptr, c.eye,
                                  c.ow, c.oh, buffers);
            return out;
        };
        expectWholeViewBits(render, {nullptr, &reused, &kept});
    }
}

TEST(FlybyFrame, RolledFramesWhoseWarpMovesPixelsAcrossManyRowsEqualTheWholeViewFrames) {
    // A smooth depth map (few holes, so the first, narrow try of the warp
    // stands) and a wide window: the depth warp and an upright sway move
    // pixels by more rows than that try's margin, across the window's
    // slanted top and bottom, where its rows widen fast.
    constexpr int W = 400, H = 300;
    const Image src = noisyColour(W, H, 5u);
    Image depth(W, H, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            depth.data[size_t(y) * W + size_t(x)] =
                0.9f + 0.1f * std::sin(float(x) * 0.013f) * std::cos(float(y) * 0.011f);
    LVParams params;
    params.wiggleAmplitude = 1.0f;
    params.flybyFrameW = 360;
    params.flybyFrameH = 270;
    struct Case {
        double zoom, warp, roll;
        float swayAngle, parallax;
        double phase;
    };
    const Case kCases[] = {
        {1.1, 0.3, 5.0, 30.0f, 6.0f, 0.3},     // the warp alone moves rows far
        {1.1, 0.05, -4.0, 90.0f, 100.0f, 4.7}, // swayed up
        {1.2, 0.1, 9.0, 80.0f, 90.0f, 1.6},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "roll " << c.roll << " warp " << c.warp << " sway " << c.swayAngle
                                        << " phase " << c.phase);
        params.wigglePathAngle = c.swayAngle;
        params.parallaxAmount = c.parallax;
        const FlybyCamera cam = camera(W / 2.0, H / 2.0, c.zoom, c.warp, c.roll, c.phase);
        lve::FlybyFrameBuffers oneThread;
        oneThread.threads = 1;
        auto render = [&](lve::FlybyFrameBuffers* buffers) {
            Image out;
            lve::renderFlybyFrame(src, depth, cam, true, 0.5, params, out, nullptr, nullptr, nullptr, 0.0, 0,
                                  0, buffers);
            return out;
        };
        expectWholeViewBits(render, {nullptr, &oneThread});
        EXPECT_TRUE(oneThread.narrowHoles); // the narrow try stood
    }
}

// The bilinear read of `view` plane c at (sx, sy) with edge clamping, as the
// frame's resampling defines it: the neighbours' indices are clamped to the
// plane, the weights come from the unclamped position.
float clampedBilinear(const Image& view, int c, double sx, double sy) {
    const int w = view.width, h = view.height;
    const double fx0 = std::clamp(std::floor(sx), -1.0, double(w));
    const double fy0 = std::clamp(std::floor(sy), -1.0, double(h));
    const double fx = std::clamp(sx - fx0, 0.0, 1.0), fy = std::clamp(sy - fy0, 0.0, 1.0);
    const int xa = std::clamp(int(fx0), 0, w - 1), xb = std::clamp(int(fx0) + 1, 0, w - 1);
    const int ya = std::clamp(int(fy0), 0, h - 1), yb = std::clamp(int(fy0) + 1, 0, h - 1);
    auto p = [&](int x, int y) { return double(at(view, c, x, y)); };
    const double top = p(xa, ya) + (p(xb, ya) - p(xa, ya)) * fx;
    const double bottom = p(xa, yb) + (p(xb, yb) - p(xa, yb)) * fx;
    return float(top + (bottom - top) * fy);
}

TEST(FlybyFrame, EveryPixelIsTheBilinearReadOfTheViewAtItsWindowPosition) {
    // Without parallax and warp the view is the source; a noisy source makes
    // any other weight or neighbour show. Pixels near the border read clamped
    // neighbours, interior ones do not: both kinds are in every frame. Output
    // widths that are not a multiple of eight end rows part way through a
    // group, rolls slant the rows read across groups either way, windows at
    // the bottom edge read the view's last rows; colour and grey sources.
    constexpr int W = 160, H = 100;
    Image colour(W, H, 1), grey(W, H, 0), depth(W, H, 0);
    uint32_t seed = 7u;
    for (Image* img : {&colour, &grey})
        for (float& v : img->data) {
            seed = seed * 1664525u + 1013904223u;
            v = float(seed >> 8) / float(1u << 24);
        }
    for (float& d : depth.data) d = 0.5f;
    LVParams params;
    params.parallaxAmount = 0.0f;
    params.wiggleAmplitude = 0.0f;

    struct Case {
        const char* name;
        int frameW, frameH;
        double cx, cy, zoom, roll;
        int ow, oh;
        bool border; // some pixels read clamped neighbours
    };
    const Case kCases[] = {
        {"zoom 1, the whole image", 0, 0, 80, 50, 1.0, 0.0, 0, 0, true},
        {"zoom 1.5, centred, enlarged", 0, 0, 80, 50, 1.5, 0.0, 192, 108, false},
        {"zoom below 1: a window larger than the frame", 100, 60, 70, 45, 0.8, 0.0, 0, 0, false},
        {"zoom 3 against the right edge", 0, 0, 159, 30, 3.0, 0.0, 150, 90, true},
        {"zoom 1.5, rolled 5 degrees", 0, 0, 80, 50, 1.5, 5.0, 192, 108, false},
        {"zoom 0.9, rolled -30 degrees, corners uncovered", 120, 80, 80, 50, 0.9, -30.0, 77, 51, false},
        {"zoom 2, rolled a quarter turn", 0, 0, 60, 55, 2.0, 90.0, 0, 0, false},
        {"zoom 1, turned upside down", 0, 0, 80, 50, 1.0, 180.0, 0, 0, true},
        {"zoom 7.3, rolled 12 degrees, odd output size", 0, 0, 33, 71, 7.3, 12.0, 37, 23, false},
        {"zoom 1.5, rolled -5 degrees, 8 k + 5 columns", 0, 0, 80, 50, 1.5, -5.0, 197, 111, false},
        {"zoom 1.5, rolled 3 degrees, 8 k + 1 columns", 0, 0, 80, 50, 1.5, 3.0, 201, 119, false},
        {"zoom 2 against the bottom edge, 8 k + 3 columns", 0, 0, 80, 99, 2.0, 0.0, 163, 97, true},
        {"zoom 8, rolled 60 degrees, 8 k + 5 columns", 0, 0, 80, 50, 8.0, 60.0, 165, 93, false},
        {"zoom 8, rolled -120 degrees, 8 k + 3 columns", 0, 0, 80, 50, 8.0, -120.0, 171, 77, false},
    };
    for (const Case& k : kCases)
        for (const Image* source : {&colour, &grey}) {
            const Image& src = *source;
            SCOPED_TRACE(testing::Message() << k.name << (source == &grey ? ", grey" : ", colour"));
            params.flybyFrameW = k.frameW;
            params.flybyFrameH = k.frameH;
            FlybyCamera cam;
            cam.centerX = k.cx;
            cam.centerY = k.cy;
            cam.zoom = k.zoom;
            cam.roll = k.roll;
            Image one, many;
            {
                const lve::detail::WorkerCountOverride threads(1);
                lve::renderFlybyFrame(src, depth, cam, false, 0.5, params, one, nullptr, nullptr, nullptr,
                                      0.0, k.ow, k.oh);
            }
            {
                const lve::detail::WorkerCountOverride threads(8);
                lve::renderFlybyFrame(src, depth, cam, false, 0.5, params, many, nullptr, nullptr, nullptr,
                                      0.0, k.ow, k.oh);
            }
            ASSERT_EQ(one.data.size(), many.data.size());
            EXPECT_EQ(std::memcmp(one.data.data(), many.data.data(), one.data.size() * sizeof(float)), 0);

            // The window: frame size / zoom, centred on the camera, kept inside.
            const int fw = k.frameW > 0 ? k.frameW : W, fh = k.frameH > 0 ? k.frameH : H;
            auto axis = [](double centre, double size, int limit, double& start, double& extent) {
                start = std::clamp(centre - size / 2.0, 0.0, double(limit) - size);
                extent = size;
            };
            double left, top, ww, wh;
            axis(k.cx, fw / k.zoom, W, left, ww);
            axis(k.cy, fh / k.zoom, H, top, wh);
            const int ow = k.ow > 0 ? k.ow : fw, oh = k.oh > 0 ? k.oh : fh;
            ASSERT_EQ(one.width, ow);
            ASSERT_EQ(one.height, oh);
            const double r = k.roll * std::numbers::pi / 180.0;
            const double cx = left + ww / 2.0, cy = top + wh / 2.0;
            int compared = 0, clamped = 0;
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x) {
                    double sx, sy;
                    if (k.roll == 0.0) {
                        sx = (x + 0.5) / ow * ww + left - 0.5;
                        sy = (y + 0.5) / oh * wh + top - 0.5;
                    } else {
                        const double u = ((x + 0.5) / ow - 0.5) * ww, v = ((y + 0.5) / oh - 0.5) * wh;
                        sx = std::cos(r) * u - std::sin(r) * v + cx - 0.5;
                        sy = std::sin(r) * u + std::cos(r) * v + cy - 0.5;
                    }
                    const bool inside = sx >= 0.0 && sx <= W - 1.0 && sy >= 0.0 && sy <= H - 1.0;
                    if (k.roll != 0.0 && !inside) continue; // the blurred continuation fills these
                    clamped += !(sx >= 0.0 && sx < W - 1.0 && sy >= 0.0 && sy < H - 1.0);
                    ++compared;
                    for (int c = 0; c < src.channels; ++c) {
                        const float want = clampedBilinear(src, c, sx, sy);
                        const float got = at(one, c, x, y);
                        ASSERT_EQ(std::memcmp(&want, &got, sizeof(float)), 0)
                            << "pixel " << x << "," << y << " plane " << c << ": " << got << " != " << want;
                    }
                }
            EXPECT_GT(compared, ow * oh / 2);
            if (k.roll == -30.0) {
                EXPECT_LT(compared, ow * oh); // and the corner fill was used
            }
            EXPECT_EQ(clamped > 0, k.border);
        }
}

// FNV-1a of a frame's shape and sample bits.
uint64_t frameDigest(const Image& img) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    const int shape[] = {img.width, img.height, img.channels, img.kind};
    mix(shape, sizeof shape);
    mix(img.data.data(), img.data.size() * sizeof(float));
    return h;
}

TEST(FlybyFrame, FramesKeepTheirExactSamples) {
    // The frames' samples are fixed: speed work on the warp and the
    // resampling must not move a single bit. Odd sizes; depth with rows of NaN,
    // infinities, spikes, steps, negative zero and depths at or below the
    // warp's empty mark; a source with infinities and negative zeros; cameras
    // at the edges and corners, rolled, zoomed out, splatting and not; one
    // buffer set reused across both sizes, one keeping the depth rows, fresh
    // buffers, and one and eight threads: every way gives the same frame.
    struct Map {
        Image src, depth;
    };
    auto makeMap = [](int W, int H, bool extremes) {
        Map m{Image(W, H, 1), Image(W, H, 0)};
        const size_t n = m.src.planeSize();
        uint32_t seed = uint32_t(W * 131 + H);
        auto next = [&] {
            seed = seed * 1664525u + 1013904223u;
            return float(seed >> 8) / float(1u << 24);
        };
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y) * size_t(W) + size_t(x);
                for (int c = 0; c < 3; ++c) m.src.data[size_t(c) * n + i] = next();
                if ((x * 7 + y * 3) % 97 == 0) m.src.data[i] = INFINITY;
                if ((x + y * 5) % 89 == 0) m.src.data[n + i] = -0.0f;
                float z = 0.3f + 0.4f * float((x * x * 3 + y * 7) % 101) / 101.0f;
                if (((x / 17 + y / 13) % 3) == 0) z += 0.25f; // steps: occlusion and holes
                if (y % 19 == 4) z = NAN;
                if (y % 11 == 6 && x % 6 == 0) z = x % 12 ? INFINITY : -INFINITY;
                if (y % 13 == 9 && x % 5 == 2) z = 3.0f;
                if (y % 23 == 10 && x % 4 == 1) z = -0.0f;
                if (extremes && y % 29 == 12 && x % 9 == 3) z = -2e30f; // below the empty mark
                if (extremes && y % 29 == 12 && x % 9 == 4) z = -1e30f; // at it
                if (y == H - 1 && x % 3 == 1) z = NAN;
                m.depth.data[i] = z;
            }
        return m;
    };
    // The second map's extreme depths leave only the disparity limit to bound
    // how far pixels move, and with it they land.
    const Map maps[] = {makeMap(211, 137, false), makeMap(149, 89, true)};
    const std::vector<lve::Star> stars = starRow(9, 20, 10, 17, 9, 0.4f);
    LVParams params;
    params.parallaxAmount = 30.0f;
    params.wiggleAmplitude = 3.0f;
    params.wigglePathAngle = 25.0f;
    params.starOcclusion = 0.5f;

    struct Case {
        double cx, cy, zoom, warp, roll, eye;
        int ow, oh;
        bool withStars;
    };
    const Case kCases[] = {
        {0, 0, 2.0, 0.05, 0.0, 0.0, 0, 0, false},       // top left corner
        {1e4, 1e4, 2.5, 0.1, 0.0, 1.0, 0, 0, true},     // bottom right corner, right eye
        {100, 0, 3.0, -0.08, 0.0, 0.0, 77, 41, false},  // top rows, negative warp, odd output
        {100, 1e4, 1.7, 0.2, 7.0, 0.0, 0, 0, true},     // bottom rows, rolled
        {0, 60, 4.0, 0.05, 0.0, -1.0, 101, 63, false},  // left columns, left eye
        {80, 50, 1.0, 0.1, 0.0, 0.0, 0, 0, true},       // the whole image
        {80, 50, 0.8, 0.05, -30.0, 0.0, 93, 57, false}, // zoomed out, corners uncovered
        {90, 60, 2.0, 0.0, 0.0, 0.0, 0, 0, false},      // no depth warp
        {110, 70, 1.5, 0.05, 5.0, 0.0, 192, 108, true}, // enlarged, rolled, as a video frame
    };
    // Digests of the frames, case by case, for the first map then the second.
    const uint64_t kWant[] = {
        0x42ca90f6bff32664ull, 0xdeb0f84222f9cb94ull, 0xa307384f2cd04b4aull, 0xf3f77f9b530f7338ull,
        0x155be9ebd8ecfe15ull, 0x391f5a751cd3ced6ull, 0x48c36b6f024d6619ull, 0xfd5802ac1170db86ull,
        0xc453886089b7cd79ull, 0xa132cd280b47c9c6ull, 0x6f223c8bb23077e5ull, 0x9783e6ef57a4cbbfull,
        0xbd166242cebe043full, 0x50d175318001258bull, 0xeffedb4bc824df2bull, 0xa2bcbd7640489383ull,
        0xcdf0a701249eb709ull, 0x136bb6374442c5aeull,
    };
    lve::FlybyFrameBuffers reused, kept, own;
    kept.sameDepth = true;
    own.threads = 1;
    size_t k = 0;
    for (const Map& m : maps) {
        kept.depthRows.clear();
        params.maxDisparity = &m == &maps[1] ? 14.0f : 0.0f;
        params.flybyFrameW = m.src.width - 20;
        params.flybyFrameH = m.src.height - 10;
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message() << m.src.width << " x " << m.src.height << " case " << k % 9);
            const FlybyCamera cam = camera(c.cx, c.cy, c.zoom, c.warp, c.roll, 0.7);
            const std::vector<lve::Star>* st = c.withStars ? &stars : nullptr;
            auto render = [&](lve::FlybyFrameBuffers* buffers) {
                Image out;
                lve::renderFlybyFrame(m.src, m.depth, cam, true, 0.5, params, out, st, nullptr, nullptr,
                                      c.eye, c.ow, c.oh, buffers);
                return frameDigest(out);
            };
            const uint64_t want = k < std::size(kWant) ? kWant[k] : 0;
            EXPECT_EQ(render(&reused), want) << std::hex << "0x" << render(&reused) << "ull";
            EXPECT_EQ(render(&kept), want);
            for (int threads : {1, 8}) {
                const lve::detail::WorkerCountOverride count(threads);
                EXPECT_EQ(render(nullptr), want) << threads << " threads";
                EXPECT_EQ(render(&own), want) << threads << " threads, the frame on its own thread";
            }
            ++k;
        }
    }
}

TEST(FlybyFrame, OutputIsReusedOrReplacedAndBadInputsStaySafe) {
    Fixture f;
    Image out;
    lve::renderFlybyFrame(f.src, f.depth, f.centred(), false, 0.5, f.params, out);
    const float* buffer = out.data.data();
    FlybyCamera zoomed = f.centred(2.0);
    lve::renderFlybyFrame(f.src, f.depth, zoomed, false, 0.5, f.params, out);
    EXPECT_EQ(out.data.data(), buffer); // same size and channels: no reallocation
    EXPECT_LT(maxDifference(out, f.frame(zoomed)), 1e-7);

    // A grey output is replaced by a colour one.
    Image grey(kW, kH, 0);
    lve::renderFlybyFrame(f.src, f.depth, f.centred(), false, 0.5, f.params, grey);
    EXPECT_EQ(grey.channels, 3);
    EXPECT_EQ(grey.data.size(), size_t(kW) * kH * 3);

    // A depth map of another size: the view is the unwarped source and the
    // window uses the view's size.
    Image smallDepth(10, 10, 0);
    Image out2;
    lve::renderFlybyFrame(f.src, smallDepth, f.centred(), true, 0.5, f.params, out2);
    ASSERT_EQ(out2.width, kW);
    EXPECT_LT(maxDifference(out2, f.src), 1e-6);

    // No source: an empty output.
    Image out3(5, 5, 1);
    lve::renderFlybyFrame(Image(), f.depth, f.centred(), false, 0.5, f.params, out3);
    EXPECT_FALSE(out3.usable());

    // A camera with non-finite values renders something finite.
    FlybyCamera wild = f.centred();
    wild.centerX = NAN;
    wild.zoom = 0.0;
    wild.roll = 1e300;
    Image out4;
    lve::renderFlybyFrame(f.src, f.depth, wild, false, 0.5, f.params, out4);
    ASSERT_EQ(out4.width, kW);
}

TEST(FlybyFrame, ConcurrentFramesMatchFramesRenderedAlone) {
    Fixture f;
    f.params.starOcclusion = 0.5f;
    std::vector<FlybyCamera> cams;
    lve::makeSimpleFlyby(8, kW, kH, cams);
    for (size_t i = 0; i < cams.size(); ++i) cams[i].roll = double(i) * 7.0;
    std::vector<Image> alone(cams.size()), together(cams.size());
    for (size_t i = 0; i < cams.size(); ++i) alone[i] = f.frame(cams[i], true);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < cams.size(); ++i)
        threads.emplace_back([&, i] {
            for (int rep = 0; rep < 3; ++rep) together[i] = f.frame(cams[i], true);
        });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < cams.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(maxDifference(alone[i], together[i]), 0.0);
    }
}

TEST(FlybyFrame, AFrameLimitedToOneThreadRunsOnTheCallersThreadAlone) {
    // A caller that renders frames on every core at once asks each frame to
    // stay on its own thread: then no other thread of the process does any
    // of its work (processor time of every other thread stays where it was),
    // and the frame is the one its passes spread over the cores give.
    const int w = 1200, h = 800;
    Image src(w, h, 1), depth(w, h, 0);
    const size_t n = src.planeSize();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            for (int c = 0; c < 3; ++c)
                src.data[size_t(c) * n + i] = float((x * (c + 3) + y * 7) % 101) / 101.0f;
            depth.data[i] = float((x / 9 + y / 7) % 13) / 13.0f;
        }
    LVParams params;
    params.flybyFrameW = 960;
    params.flybyFrameH = 540;
    params.postEnabled = true;
    params.postGamma = 1.2f;
    const std::vector<lve::Star> stars = starRow(20, 40, 40, 60, 11, 0.6f);
    const FlybyCamera cam = camera(600, 400, 1.2, 0.05, 5.0, 0.4);
    auto cpuMs = [](clockid_t clock) {
        timespec t{};
        clock_gettime(clock, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
    };
    Image spread, alone;
    {
        // Spread over eight threads (also where the hardware has fewer).
        const lve::detail::WorkerCountOverride eight(8);
        lve::renderFlybyFrame(src, depth, cam, true, 0.5, params, spread, &stars, nullptr, nullptr, 0.0, 1920,
                              1080);
        // Asked by the frame's buffers, or by a cap the calling thread already has (a frame cache
        // worker's share of the threads) with buffers that ask for none.
        for (const bool callersCap : {false, true}) {
            SCOPED_TRACE(callersCap ? "the caller's cap" : "the buffers' cap");
            lve::FlybyFrameBuffers own;
            own.threads = callersCap ? 0 : 1;
            std::optional<lve::detail::WorkerCountLimit> cap;
            if (callersCap) cap.emplace(1);
            const double process0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID), thread0 = cpuMs(CLOCK_THREAD_CPUTIME_ID);
            for (int rep = 0; rep < 3; ++rep)
                lve::renderFlybyFrame(src, depth, cam, true, 0.5, params, alone, &stars, nullptr, nullptr,
                                      0.0, 1920, 1080, &own);
            const double others =
                (cpuMs(CLOCK_PROCESS_CPUTIME_ID) - process0) - (cpuMs(CLOCK_THREAD_CPUTIME_ID) - thread0);
            const double mine = cpuMs(CLOCK_THREAD_CPUTIME_ID) - thread0;
            EXPECT_LT(others, 0.05 * mine)
                << "other threads " << others << " ms, the caller's " << mine << " ms";
            EXPECT_EQ(frameDigest(alone), frameDigest(spread));
        }
    }
}

TEST(FlybyFrame, SimpleFlybyCirclesTheCentre) {
    std::vector<FlybyCamera> cams{FlybyCamera(), FlybyCamera()};
    lve::makeSimpleFlyby(4, 1000, 500, cams);
    ASSERT_EQ(cams.size(), 4u);
    const double r = 0.06 * 500;
    const double zooms[] = {1.0, 1.35, 1.7, 1.35};
    const double warps[] = {0.0, 0.05, 0.1, 0.05};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const double a = std::numbers::pi / 2 * i;
        EXPECT_NEAR(cams[i].centerX, 500 + r * std::cos(a), 1e-9);
        EXPECT_NEAR(cams[i].centerY, 250 + r * std::sin(a), 1e-9);
        EXPECT_NEAR(cams[i].zoom, zooms[i], 1e-12);
        EXPECT_NEAR(cams[i].warp, warps[i], 1e-12);
        EXPECT_NEAR(cams[i].wigglePhase, 3 * a, 1e-12);
        EXPECT_EQ(cams[i].fps, 24);
        EXPECT_EQ(cams[i].sourceLine, 0);
        EXPECT_EQ(cams[i].waypoint, -1);
        EXPECT_EQ(cams[i].wiggleAmp, -1.0);
        EXPECT_EQ(cams[i].swayAngle, -1e9);
    }
    for (int n : {0, -3}) {
        lve::makeSimpleFlyby(n, 1000, 500, cams);
        ASSERT_EQ(cams.size(), 1u);
        EXPECT_EQ(cams[0].centerX, 530.0);
        EXPECT_EQ(cams[0].centerY, 250.0);
        EXPECT_EQ(cams[0].zoom, 1.0);
        EXPECT_EQ(cams[0].warp, 0.0);
    }
}

} // namespace
