// The OpenGL 3-D renderer against the processor renderer: frames of a small
// generated scene (cloud, sprite stars and point stars, focus blur) agree
// with lve::render3D followed by lve::applyPost; single splats land where
// the processor puts them (same random numbers, same kernels); the frame
// comes back top row first; an empty cloud is refused; targets follow the
// frame size; the context is only current while a frame is open.
//
// Runs on a virtual X display (tests/gl_run.sh), where a renderer that cannot
// start fails every case; only without an X server do the cases report SKIP.
#include "render/Gl3DRenderer.h"
#include "render/Gl3DStarAtlas.h"

#include "TempSettings.h"
#include "camera3d.h"
#include "gl_required.h"
#include "lv_render.h"
#include "lv_render3d.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QOpenGLContext>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// A star of a `size` x `size` round sprite, grey (1 channel) or coloured,
// with or without an alpha list; its flux is the alpha-weighted sprite light.
lve::StarPoint makeStar(float x, float y, float z, int size, int channels, bool alpha, float peak) {
    lve::StarPoint s;
    s.x = x;
    s.y = y;
    s.z = z;
    s.spriteW = s.spriteH = size;
    s.spriteChannels = channels;
    s.spriteColour.resize(size_t(size) * size_t(size) * size_t(channels));
    if (alpha) s.spriteAlpha.resize(size_t(size) * size_t(size));
    // The middle lies at index (size - 1) / 2: 3 for a 7-pixel sprite, and between two pixels for
    // an even size. The Gaussian widens with the sprite, sigma 2.1 at size 7.
    const double c = 0.5 * (size - 1), sig = 0.3 * size;
    double flux[3] = {0.0, 0.0, 0.0};
    for (int yy = 0; yy < size; ++yy)
        for (int xx = 0; xx < size; ++xx) {
            const size_t i = size_t(yy) * size_t(size) + size_t(xx);
            const double r2 = (xx - c) * (xx - c) + (yy - c) * (yy - c);
            const double v = peak * std::exp(-r2 / (2.0 * sig * sig));
            // c + 0.5 is half the sprite's width, so alpha is 1 inside the inscribed circle and
            // 0.25 outside it. At size 7 the limit is 12.25: a corner (r2 = 18) gets 0.25, the
            // middle of an edge (r2 = 9) gets 1. At size 3 even the corners (r2 = 2, limit 2.25)
            // stay opaque.
            const double a = alpha ? (r2 <= (c + 0.5) * (c + 0.5) ? 1.0 : 0.25) : 1.0;
            if (alpha) s.spriteAlpha[i] = float(a);
            for (int ch = 0; ch < channels; ++ch) {
                // Coloured sprites get 1, 0.85 and 0.7 in their three channels, so swapped
                // channels would change the picture.
                const double tint = channels >= 3 ? 1.0 - 0.15 * ch : 1.0;
                s.spriteColour[i * size_t(channels) + size_t(ch)] = float(v * tint);
                // The stored colour is not multiplied by alpha; only the flux is. The flux array
                // has three entries, so `channels` must not exceed 3.
                flux[ch] += v * tint * a;
            }
        }
    // A grey sprite has summed only flux[0], which is copied to all three channels.
    for (int ch = 0; ch < 3; ++ch) s.flux[ch] = float(flux[channels >= 3 ? ch : 0]);
    return s;
}

// About 50,000 cloud points from a 300 x 168 source (one per pixel) with
// smooth colour and relief, plus sprite stars of several sizes and stars
// drawn as points (a 1-pixel sprite, an empty sprite).
lve::Scene3D testScene() {
    lve::Scene3D scene;
    const int w = 300, h = 168;
    const float depthScale = 0.35f;
    scene.cellSize = 1.0f / float(h);
    scene.pixelSize = 1.0f / float(h);
    scene.refDist = 0.96f;
    // Half the depth scale, 0.175. The relief below spans z = 0.07 to 0.28, which is centred on
    // it.
    scene.zMid = 0.5f * depthScale;
    scene.cloud.reserve(size_t(w) * size_t(h));
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            // d stays within 0.2 and 0.8, since the product of sine and cosine lies between -1 and
            // 1.
            const float d = 0.5f + 0.3f * std::sin(i * 0.031f) * std::cos(j * 0.047f);
            lve::CloudPoint p;
            // Pixel centres measured from the middle in units of the source height, for x as well
            // as y, which keeps pixels square: x runs from about -0.89 to 0.89, y from about -0.5
            // to 0.5.
            p.x = (float(i) + 0.5f - 0.5f * float(w)) / float(h);
            p.y = (float(j) + 0.5f - 0.5f * float(h)) / float(h);
            // A larger d gives a smaller z. The cameras here stand at negative z and look towards
            // z = 0.3, so a larger d is nearer to them.
            p.z = (1.0f - d) * depthScale;
            p.r = 0.15f + 0.35f * (0.5f + 0.5f * std::sin(i * 0.05f + j * 0.02f));
            p.g = 0.10f + 0.25f * (0.5f + 0.5f * std::cos(j * 0.06f));
            p.b = 0.20f + 0.30f * (0.5f + 0.5f * std::sin(i * 0.013f - j * 0.07f));
            scene.cloud.push_back(p);
        }
    struct S {
        float x, y, z;
        int size, channels;
        bool alpha;
        float peak;
    };
    // The mix covers grey and coloured sprites, with and without alpha, at depths in front of,
    // within and behind the cloud's relief. The star of size 1 is the 1-pixel sprite that is drawn
    // as a point.
    const S stars[] = {
        {-0.55f, -0.30f, 0.30f, 7, 3, true, 0.9f}, {0.40f, -0.20f, 0.10f, 5, 1, false, 0.8f},
        {0.10f, 0.25f, 0.45f, 9, 3, false, 0.7f},  {-0.20f, 0.10f, 0.20f, 3, 3, true, 1.0f},
        {0.70f, 0.35f, 0.05f, 1, 3, false, 0.9f},  {-0.70f, 0.38f, 0.25f, 11, 1, true, 0.6f},
        {0.25f, -0.40f, 0.60f, 5, 3, true, 0.8f},
    };
    for (const S& s : stars)
        scene.stars.push_back(makeStar(s.x, s.y, s.z, s.size, s.channels, s.alpha, s.peak));
    lve::StarPoint bare = makeStar(-0.05f, -0.12f, 0.15f, 1, 3, false, 1.0f);
    bare.spriteColour.clear(); // drawn as a point by both renderers
    // Without sprite colours the flux is the star's only light, so it is set by hand instead of
    // keeping the sum from makeStar.
    bare.flux[0] = bare.flux[1] = bare.flux[2] = 1.5f;
    scene.stars.push_back(bare);
    return scene;
}

// Each view looks at (0, 0, 0.3), so a test varies only the position and the roll.
lve::Camera3D camera(double x, double y, double z, double roll = 0.0) {
    return lvtest::camera(x, y, z, 0.0, 0.0, 0.3, roll);
}

// The processor's frame of the same request, graded as the GPU grades it.
lve::Image cpuFrame(const lve::Scene3D& scene, const lve::Camera3D& cam, const lve::Render3DParams& p,
                    const lve::LVParams* post) {
    lve::Image out;
    lve::render3D(scene, cam, p, out);
    // A null `post` means no grading at all; the same pointer goes to the GPU renderer, so both
    // sides take the same path.
    if (post) lve::applyPost(out, *post);
    return out;
}

// Differences and light totals are kept apart because they catch different errors: small
// deviations of one sign hardly move the mean difference but add up in the ratio of the totals.
struct Agreement {
    double meanAbs = 0.0; // mean absolute difference per value
    double maxAbs = 0.0;
    double lightGpu = 0.0; // sum of every value
    double lightCpu = 0.0;
};

Agreement compare(const lve::Image& gpu, const lve::Image& cpu) {
    Agreement a;
    // EXPECT instead of ASSERT, because the fatal form returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(gpu.width, cpu.width);
    EXPECT_EQ(gpu.height, cpu.height);
    EXPECT_EQ(gpu.channels, 3);
    EXPECT_EQ(gpu.data.size(), cpu.data.size());
    // The checks above do not stop the function, so this return prevents reading past the shorter
    // frame and dividing by zero. The caller then gets zeros.
    if (gpu.data.size() != cpu.data.size() || gpu.data.empty()) return a;
    for (size_t i = 0; i < gpu.data.size(); ++i) {
        const double d = std::fabs(double(gpu.data[i]) - double(cpu.data[i]));
        a.meanAbs += d;
        a.maxAbs = std::max(a.maxAbs, d);
        a.lightGpu += gpu.data[i];
        a.lightCpu += cpu.data[i];
    }
    a.meanAbs /= double(gpu.data.size());
    return a;
}

class Gl3DRendererTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without a display the xcb platform cannot start at all; offscreen
        // then lets init report that there is no GL.
        if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("xcb") &&
            qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Must follow the platform choice above: Qt reads QT_QPA_PLATFORM when the application
        // object is constructed, and later changes have no effect.
        lvtest::ensureApp();
    }

    void SetUp() override {
        renderer = std::make_unique<Gl3DRenderer>();
        QString error;
        if (!renderer->init(&error)) LV_GL_UNAVAILABLE(error);
    }

    // Declared before the renderer on purpose of order: members are destroyed in reverse, so the
    // renderer goes while the temporary settings and environment are still in place.
    lvtest::TempSettings settings;
    std::unique_ptr<Gl3DRenderer> renderer;
};

TEST_F(Gl3DRendererTest, FramesMatchTheProcessorRendererFollowedByTheGrade) {
    const lve::Scene3D scene = testScene();
    ASSERT_TRUE(renderer->uploadScene(scene));
    // One instance per cloud point, 300 x 168 = 50,400, and one per star, the two point stars
    // included.
    EXPECT_EQ(renderer->cloudInstances(), int(scene.cloud.size()));
    EXPECT_EQ(renderer->starInstances(), int(scene.stars.size()));
    EXPECT_EQ(renderer->droppedStarCount(), 0);

    lve::LVParams graded;
    graded.postBlack = 0.02f;
    graded.postWhite = 0.9f;
    graded.postGamma = 1.4f;
    graded.postBrightness = 0.03f;
    graded.postContrast = 0.2f;
    graded.postTemperature = 0.3f;
    graded.postTint = -0.1f;
    graded.postSaturation = 0.4f;
    graded.postVibrance = 0.2f;
    graded.postHue = 30.0f;
    // Keeps the strong grading values and clears only the switch, so a renderer that ignored
    // postEnabled would give a visibly different frame.
    lve::LVParams switchedOff = graded;
    switchedOff.postEnabled = false;
    const lve::LVParams neutral;

    // `post` points at the local parameter sets above, which must outlive the table; null asks for
    // a frame without grading.
    struct Case {
        const char* name;
        lve::Camera3D cam;
        lve::Render3DParams p;
        const lve::LVParams* post;
        bool blurs; // the frame takes the near-focus blur
    };
    lve::Render3DParams base;
    base.width = 320;
    base.height = 180;
    base.threads = 1;
    // Each variant starts as a copy of `base`, so frame size and thread count stay equal and only
    // the fields named here differ.
    lve::Render3DParams flat = base;
    flat.structure3d = 0.4f;
    flat.thickness = 0.0f;
    flat.samples = 3;
    lve::Render3DParams close = base;
    close.exposure = 3.0f;
    close.focusBlur = 0.08f;
    close.nearFade = 0.3f;
    lve::Render3DParams tiny = base;
    tiny.cloudSize = 0.4f;
    tiny.samples = 1;
    tiny.focusBlur = 0.0f;
    tiny.starSize = 0.5f;
    const Case cases[] = {
        {"focus blur, no grade", camera(0.03, -0.02, -0.5), base, nullptr, true},
        {"focus blur, neutral grade", camera(0.03, -0.02, -0.5), base, &neutral, true},
        {"graded", camera(0.03, -0.02, -0.5), base, &graded, true},
        {"grade switched off", camera(0.03, -0.02, -0.5), base, &switchedOff, true},
        {"flat card, rolled, no thickness", camera(-0.05, 0.04, -0.65, 20.0), flat, nullptr, true},
        {"close, faded and overexposed", camera(0.02, 0.01, -0.12), close, nullptr, true},
        {"sharp, bilinear splats", camera(0.0, 0.0, -0.96), tiny, &graded, false},
    };
    // The scene is uploaded once and drawn for each case in turn, so a frame that left altered
    // state behind would show up in the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Asks the engine itself whether this view blurs, so a changed default cannot quietly move
        // a case onto the other path.
        EXPECT_EQ(lve::render3d::focusBlurSigma(scene, c.cam, c.p) > 0.0, c.blurs);
        lve::Image gpu;
        ASSERT_TRUE(renderer->render(c.cam, c.p, &gpu, c.post));
        const lve::Image cpu = cpuFrame(scene, c.cam, c.p, c.post);
        const Agreement a = compare(gpu, cpu);
        // Two black frames would agree perfectly, so the average value must exceed 0.02 before the
        // agreement means anything.
        EXPECT_GT(a.lightCpu / double(cpu.data.size()), 0.02) << "the frame must not be black";
        // 0.001 is about a quarter of one 8-bit step (1/255 = 0.0039).
        EXPECT_LE(a.meanAbs, 1e-3) << "largest difference " << a.maxAbs;
        EXPECT_NEAR(a.lightGpu / a.lightCpu, 1.0, 0.005);
        // Written as a positive range test so that NaN fails too. ASSERT stops at the first bad
        // value instead of reporting up to 172,800 of them.
        for (float v : gpu.data) ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << v;
    }
}

// One bright point per case, far from the others' light: where a sample
// lands depends on every random draw, so the GPU must draw the processor's
// numbers and deposit with its kernels.
TEST_F(Gl3DRendererTest, SingleSplatsLandWhereTheProcessorPutsThem) {
    lve::Scene3D scene;
    scene.cellSize = 0.02f;
    // One pixel of the 180-row frame drawn below.
    scene.pixelSize = 1.0f / 180.0f;
    scene.refDist = 0.96f;
    scene.zMid = 0.1f;
    const float spots[][2] = {{-0.5f, -0.2f}, {0.3f, 0.25f}, {0.05f, -0.3f}, {-0.2f, 0.3f}, {0.6f, -0.1f}};
    for (size_t i = 0; i < std::size(spots); ++i) {
        lve::CloudPoint p;
        p.x = spots[i][0];
        p.y = spots[i][1];
        // Depths run from 0.05 to 0.25 in steps of 0.05, on both sides of zMid, so the points
        // differ in distance as well as position.
        p.z = 0.05f + 0.05f * float(i);
        p.r = 0.6f;
        p.g = 0.4f;
        p.b = 0.2f;
        scene.cloud.push_back(p);
    }
    ASSERT_TRUE(renderer->uploadScene(scene));

    struct Case {
        const char* name;
        float cloudSize;
        int samples;
        float thickness;
        float exposure;
    };
    // A bilinear splat puts its light on very few pixels, so those cases use a fortieth of the
    // Gaussian ones' exposure (0.02 against 0.8). Frame values end at 1, and clipped pixels would
    // hide differences.
    const Case cases[] = {
        {"bilinear, radius about 0.4", 0.11f, 1, 0.1f, 0.02f},
        {"bilinear, no thickness (two draws)", 0.11f, 1, 0.0f, 0.02f},
        {"Gaussian, radius about 3", 0.85f, 1, 0.1f, 0.8f},
        {"Gaussian, four samples through the thickness", 0.85f, 4, 0.3f, 0.8f},
    };
    const lve::Camera3D cam = camera(0.0, 0.0, -0.96);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lve::Render3DParams p;
        p.width = 320;
        p.height = 180;
        p.threads = 1;
        p.cloudSize = c.cloudSize;
        p.samples = c.samples;
        p.thickness = c.thickness;
        p.exposure = c.exposure;
        p.focusBlur = 0.0f;
        lve::Image gpu;
        ASSERT_TRUE(renderer->render(cam, p, &gpu, nullptr));
        const lve::Image cpu = cpuFrame(scene, cam, p, nullptr);
        const Agreement a = compare(gpu, cpu);
        EXPECT_GT(a.lightCpu, 0.5);
        // The largest difference is what counts here. In a frame that is mostly black, one value
        // wrong by 0.5 shifts the mean over 172,800 values by only 3e-6.
        EXPECT_LE(a.maxAbs, 2e-5);
        EXPECT_NEAR(a.lightGpu / a.lightCpu, 1.0, 1e-4);
    }
}

TEST_F(Gl3DRendererTest, DisplayImageComesBackTopRowFirst) {
    // Light only in the upper left quarter of the frame.
    lve::Scene3D scene = testScene();
    // Negative y is up. The limit of -0.1 leaves a dark margin before the middle and keeps 133
    // columns by 67 rows of the source, 8,911 points.
    std::vector<lve::CloudPoint> upperLeft;
    for (const lve::CloudPoint& p : scene.cloud)
        if (p.x < -0.1f && p.y < -0.1f) upperLeft.push_back(p);
    scene.cloud = upperLeft;
    // The stars lie in other quarters too and would light the bottom half.
    scene.stars.clear();
    ASSERT_TRUE(renderer->uploadScene(scene));
    lve::Render3DParams p;
    p.width = 160;
    p.height = 90;
    p.focusBlur = 0.0f;
    const lve::Camera3D cam = camera(0.0, 0.0, -0.96);

    lve::Image frame;
    ASSERT_TRUE(renderer->render(cam, p, &frame, nullptr));
    QImage image;
    ASSERT_TRUE(renderer->renderToImage(cam, p, image, nullptr));
    ASSERT_EQ(image.format(), QImage::Format_RGBA8888);
    ASSERT_EQ(image.width(), 160);
    ASSERT_EQ(image.height(), 90);

    double top = 0.0, bottom = 0.0;
    int worst = 0;
    for (int y = 0; y < 90; ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < 160; ++x) {
            for (int c = 0; c < 3; ++c) {
                const int byte = row[x * 4 + c];
                // The float frame holds one plane per channel, while the QImage interleaves four
                // bytes per pixel; both are read with row 0 at the top.
                const double v = frame.plane(c)[size_t(y) * 160 + size_t(x)];
                worst = std::max(worst, std::abs(byte - int(std::lround(v * 255.0))));
                (y < 45 ? top : bottom) += byte;
            }
            EXPECT_EQ(row[x * 4 + 3], 255);
        }
    }
    // One step of slack for rounding: 0.5 becomes 127.5, which may be stored as 127 or 128.
    EXPECT_LE(worst, 1);
    EXPECT_GT(top, 1000.0);
    // An upside-down image would swap the two sums and fail here; 1 % is allowed for stray light.
    EXPECT_LT(bottom, top * 0.01);
}

TEST_F(Gl3DRendererTest, SceneWithoutCloudPointsIsNotDrawn) {
    lve::Render3DParams p;
    p.width = 64;
    p.height = 36;
    const lve::Camera3D cam = camera(0.0, 0.0, -0.96);
    // Values no frame can have, so the check further down shows that a refused draw leaves the
    // size outputs untouched.
    int w = -1, h = -1;
    EXPECT_FALSE(renderer->drawFrame(cam, p, nullptr, w, h)) << "nothing uploaded yet";

    lve::Scene3D starsOnly = testScene();
    starsOnly.cloud.clear();
    // Uploading a scene without cloud points succeeds; it is the drawing that is refused, even
    // though stars are present.
    ASSERT_TRUE(renderer->uploadScene(starsOnly));
    EXPECT_EQ(renderer->cloudInstances(), 0);
    EXPECT_FALSE(renderer->drawFrame(cam, p, nullptr, w, h));
    EXPECT_EQ(w, -1);
    lve::Image frame;
    EXPECT_FALSE(renderer->render(cam, p, &frame, nullptr));
    EXPECT_TRUE(frame.data.empty());
    QImage image;
    EXPECT_FALSE(renderer->renderToImage(cam, p, image, nullptr));
    EXPECT_TRUE(image.isNull());
    // A refused draw opens no frame, so the context must be released without a call to endFrame.
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);
}

TEST_F(Gl3DRendererTest, ContextIsCurrentOnlyWhileAFrameIsOpen) {
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr) << "after init";
    ASSERT_TRUE(renderer->uploadScene(testScene()));
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr) << "after the upload";
    lve::Render3DParams p;
    p.width = 64;
    p.height = 36;
    int w = 0, h = 0;
    // A successful drawFrame leaves the frame open with the context current until endFrame is
    // called.
    ASSERT_TRUE(renderer->drawFrame(camera(0.0, 0.0, -0.96), p, nullptr, w, h));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 36);
    EXPECT_NE(QOpenGLContext::currentContext(), nullptr) << "between drawFrame and endFrame";
    renderer->endFrame();
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr) << "after endFrame";
    renderer->endFrame(); // nothing open: harmless
    // The image pointer may be null; render still draws, and closes its frame itself.
    ASSERT_TRUE(renderer->render(camera(0.0, 0.0, -0.96), p, nullptr, nullptr));
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr) << "after render";
    renderer.reset(); // frees its GL objects with its own context current
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr) << "after destruction";
}

TEST_F(Gl3DRendererTest, SecondInitKeepsTheRendererAsItIs) {
    const lve::Scene3D scene = testScene();
    ASSERT_TRUE(renderer->uploadScene(scene));
    lve::Render3DParams p;
    p.width = 96;
    p.height = 54;
    const lve::Camera3D cam = camera(0.02, 0.0, -0.6);
    lve::Image first, second;
    ASSERT_TRUE(renderer->render(cam, p, &first, nullptr));
    // A marker text: a repeated init that succeeds must not write to the error string.
    QString error = QStringLiteral("untouched");
    EXPECT_TRUE(renderer->init(&error));
    EXPECT_EQ(error, QStringLiteral("untouched"));
    EXPECT_EQ(renderer->cloudInstances(), int(scene.cloud.size()));
    ASSERT_TRUE(renderer->render(cam, p, &second, nullptr));
    // Exact equality, with no tolerance: the same scene and view must give the same random draws
    // and the same sums, so any rebuilt or lost state would show.
    EXPECT_EQ(first.data, second.data);
}

TEST_F(Gl3DRendererTest, TargetsFollowTheFrameSize) {
    const lve::Scene3D scene = testScene();
    ASSERT_TRUE(renderer->uploadScene(scene));
    struct Case {
        const char* name;
        int width, height;
        int gotWidth, gotHeight;
    };
    // Returning to 64 x 36 after the larger frame shows that the targets shrink again instead of
    // staying at the largest size.
    const Case cases[] = {
        {"first size", 64, 36, 64, 36},
        {"larger", 96, 54, 96, 54},
        {"first size again", 64, 36, 64, 36},
        {"width 0 reads as 1", 0, 40, 1, 40},
        {"height below 0 reads as 1", 30, -5, 30, 1},
    };
    const lve::Camera3D cam = camera(0.01, -0.01, -0.8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lve::Render3DParams p;
        p.width = c.width;
        p.height = c.height;
        p.focusBlur = 0.0f; // the GPU also blurs frames one pixel wide; the processor does not
        lve::Image gpu;
        ASSERT_TRUE(renderer->render(cam, p, &gpu, nullptr));
        EXPECT_EQ(gpu.width, c.gotWidth);
        EXPECT_EQ(gpu.height, c.gotHeight);
        EXPECT_EQ(renderer->targetFrameWidth(), c.gotWidth);
        EXPECT_EQ(renderer->targetFrameHeight(), c.gotHeight);
        // The processor gets the same raw sizes, so 0 and -5 must be raised to 1 on both sides or
        // the size checks in compare fail.
        const Agreement a = compare(gpu, cpuFrame(scene, cam, p, nullptr));
        EXPECT_LE(a.meanAbs, 1e-3) << "largest difference " << a.maxAbs;
    }
}

TEST_F(Gl3DRendererTest, SpriteWiderThanTheAtlasIsDrawnAsAPoint) {
    lve::Scene3D scene = testScene();
    scene.stars.clear();
    lve::StarPoint wide = makeStar(0.1f, -0.1f, 0.2f, 3, 3, false, 0.5f);
    // Only the width grows; the height stays 3, so the colour list below needs width x 3 rows x 3
    // channels.
    wide.spriteW = gl3d::kMaxAtlasWidth + 4;
    wide.spriteColour.assign(size_t(wide.spriteW) * 3 * 3, 0.5f);
    // makeStar summed the flux of the small sprite, so it is replaced by a known value, the light
    // the point must carry.
    wide.flux[0] = wide.flux[1] = wide.flux[2] = 2.0f;
    scene.stars.push_back(wide);
    ASSERT_TRUE(renderer->uploadScene(scene));
    EXPECT_EQ(renderer->droppedStarCount(), 0) << "a star wider than the atlas is not counted";

    // The processor draws the same star as a point once it has no sprite.
    lve::Scene3D asPoint = scene;
    // Changes only the copy; the uploaded scene keeps its wide sprite. Position and flux are the
    // same in both.
    asPoint.stars[0].spriteColour.clear();
    lve::Render3DParams p;
    p.width = 160;
    p.height = 90;
    p.focusBlur = 0.0f;
    const lve::Camera3D cam = camera(0.0, 0.0, -0.96);
    lve::Image gpu;
    ASSERT_TRUE(renderer->render(cam, p, &gpu, nullptr));
    const Agreement a = compare(gpu, cpuFrame(asPoint, cam, p, nullptr));
    EXPECT_LE(a.meanAbs, 1e-3);
    // The star covers few of the 43,200 values, so a missing or misplaced one could pass the mean;
    // the limit on the largest difference catches it.
    EXPECT_LE(a.maxAbs, 1e-3);
}

} // namespace
