/*
 * Runs small hand-made images and large random ones through applyPost and checks the values that
 * come out. The table tests give a setting, an input and the wanted result; the large-picture
 * tests have no such table and take as reference what gradePixel gives for each pixel in an image
 * of its own. That makes the 1-pixel grade the yardstick: a faster way of grading many samples
 * passes only if it agrees with it exactly. The image is graded in place, so each test keeps or
 * rebuilds its source before comparing.
 */
#include "lv_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <thread>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Compares bytes, not values, because == would call two NaNs different and would let -0 pass for
// +0. The sizes are compared first, so memcmp never reads past the shorter vector.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

struct Rgb {
    float r, g, b;
};

// Grades one colour through the public entry point. In a 1x1 image each plane holds a single
// sample, so r, g and b are simply the three values of data in order.
Rgb gradePixel(const lve::LVParams& p, Rgb in) {
    lve::Image img(1, 1, 1);
    img.data = {in.r, in.g, in.b};
    lve::applyPost(img, p);
    return {img.data[0], img.data[1], img.data[2]};
}

// The samples are planar: eight reds, then eight greens, then eight blues. The NaN is therefore
// the red of pixel (2, 1), and 1.7, -0.3 and 2.0 lie outside [0, 1]. Each call builds a new image,
// so a second call serves as the untouched original after the first was graded.
lve::Image mixedImage() {
    lve::Image img(4, 2, 1);
    img.data = {0.0f, 0.25f, 0.5f, 1.0f, 1.7f, -0.3f, kNaN, 0.9f, //
                0.1f, 0.2f,  0.3f, 0.4f, 0.5f, 0.6f,  0.7f, 0.8f, //
                1.0f, 0.0f,  0.5f, 0.5f, 0.2f, 2.0f,  0.3f, 0.0f};
    return img;
}

// Under neutral settings not even the clamp to [0, 1] may run, or 1.7, -0.3 and the NaN would
// change.
TEST(PostGrade, NeutralSettingsChangeNothing) {
    const lve::LVParams p;
    EXPECT_TRUE(lve::postIsIdentity(p));
    lve::Image img = mixedImage();
    lve::applyPost(img, p);
    EXPECT_TRUE(sameBits(img.data, mixedImage().data)); // out-of-range values and NaN included
}

// Every case moves one field off its default. A tolerance in the identity check would lose the
// 1e-30 tint, and a NaN setting has to count as a change too.
TEST(PostGrade, EachSettingBreaksIdentity) {
    struct Case {
        const char* name;
        std::function<void(lve::LVParams&)> set;
    };
    const Case kCases[] = {
        {"black", [](lve::LVParams& p) { p.postBlack = 0.1f; }},
        {"white", [](lve::LVParams& p) { p.postWhite = 0.9f; }},
        {"gamma", [](lve::LVParams& p) { p.postGamma = 1.2f; }},
        {"brightness", [](lve::LVParams& p) { p.postBrightness = 0.1f; }},
        {"contrast", [](lve::LVParams& p) { p.postContrast = -0.1f; }},
        {"temperature", [](lve::LVParams& p) { p.postTemperature = 0.1f; }},
        {"tint", [](lve::LVParams& p) { p.postTint = 0.1f; }},
        {"saturation", [](lve::LVParams& p) { p.postSaturation = 0.1f; }},
        {"vibrance", [](lve::LVParams& p) { p.postVibrance = 0.1f; }},
        {"hue", [](lve::LVParams& p) { p.postHue = 10.0f; }},
        {"NaN gamma", [](lve::LVParams& p) { p.postGamma = kNaN; }},
        {"NaN hue", [](lve::LVParams& p) { p.postHue = kNaN; }},
        {"tiny but non-zero tint", [](lve::LVParams& p) { p.postTint = 1e-30f; }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::LVParams p;
        c.set(p);
        EXPECT_FALSE(lve::postIsIdentity(p));
        // Whatever the setting, graded values end in [0, 1], NaN inputs included.
        lve::Image img = mixedImage();
        lve::applyPost(img, p);
        for (float v : img.data) {
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 1.0f);
        }
        // The master switch leaves the image alone.
        p.postEnabled = false;
        // The changed setting is still in p here, so only the switch can be what keeps the bits as
        // they were.
        lve::Image off = mixedImage();
        lve::applyPost(off, p);
        EXPECT_TRUE(sameBits(off.data, mixedImage().data));
    }
    lve::LVParams disabled;
    disabled.postEnabled = false;
    EXPECT_TRUE(lve::postIsIdentity(disabled)); // the switch is not part of the question
}

TEST(PostGrade, ColourCases) {
    struct Case {
        const char* name;
        std::function<void(lve::LVParams&)> set;
        Rgb in, want;
        // Largest allowed difference per channel; 0 asks for the exact value.
        float tolerance;
    };
    // The wanted numbers can be worked out by hand. Luma of (0.8, 0.3, 0.1) is 0.2126 * 0.8 +
    // 0.7152 * 0.3 + 0.0722 * 0.1 = 0.39186, and of (0.6, 0.5, 0.4) it is 0.51404, so saturation 1
    // takes that red to 1.2 - 0.51404 = 0.68596. A hue turn of 120 moves red to green, green to
    // blue and blue to red, which takes (0.8, 0.8, 0.2) to (0.2, 0.8, 0.8) although two channels
    // tie for the largest.
    const Case kCases[] = {
        {"hue -120 turns red to blue",
         [](lve::LVParams& p) { p.postHue = -120.0f; },
         {1, 0, 0},
         {0, 0, 1},
         1e-6f},
        {"hue 120 turns red to green",
         [](lve::LVParams& p) { p.postHue = 120.0f; },
         {1, 0, 0},
         {0, 1, 0},
         1e-6f},
        {"hue 360 keeps the colour",
         [](lve::LVParams& p) { p.postHue = 360.0f; },
         {0.8f, 0.3f, 0.1f},
         {0.8f, 0.3f, 0.1f},
         1e-6f},
        {"hue 120 on a red-green tie",
         [](lve::LVParams& p) { p.postHue = 120.0f; },
         {0.8f, 0.8f, 0.2f},
         {0.2f, 0.8f, 0.8f},
         1e-6f},
        {"hue keeps grey grey",
         [](lve::LVParams& p) { p.postHue = 90.0f; },
         {0.4f, 0.4f, 0.4f},
         {0.4f, 0.4f, 0.4f},
         0},
        {"hue keeps black black", [](lve::LVParams& p) { p.postHue = 45.0f; }, {0, 0, 0}, {0, 0, 0}, 0},
        {"saturation -1 gives Rec. 709 luma",
         [](lve::LVParams& p) { p.postSaturation = -1.0f; },
         {0.8f, 0.3f, 0.1f},
         {0.39186f, 0.39186f, 0.39186f},
         1e-6f},
        {"saturation keeps grey grey",
         [](lve::LVParams& p) { p.postSaturation = 1.0f; },
         {0.4f, 0.4f, 0.4f},
         {0.4f, 0.4f, 0.4f},
         1e-7f},
        {"saturation 1 doubles the distance from luma",
         [](lve::LVParams& p) { p.postSaturation = 1.0f; },
         {0.6f, 0.5f, 0.4f},
         {2 * 0.6f - 0.51404f, 2 * 0.5f - 0.51404f, 2 * 0.4f - 0.51404f},
         1e-5f},
        {"vibrance leaves a fully saturated colour",
         [](lve::LVParams& p) { p.postVibrance = 1.0f; },
         {1, 0, 0},
         {1, 0, 0},
         0},
        {"temperature warms red and cools blue",
         [](lve::LVParams& p) { p.postTemperature = 1.0f; },
         {0.5f, 0.5f, 0.5f},
         {0.65f, 0.5f, 0.35f},
         1e-6f},
        {"tint reduces green",
         [](lve::LVParams& p) { p.postTint = 1.0f; },
         {0.5f, 0.5f, 0.5f},
         {0.5f, 0.35f, 0.5f},
         1e-6f},
        {"white balance clamps",
         [](lve::LVParams& p) { p.postTemperature = 1.0f; },
         {0.9f, 0, 0},
         {1, 0, 0},
         0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::LVParams p;
        c.set(p);
        const Rgb got = gradePixel(p, c.in);
        EXPECT_NEAR(got.r, c.want.r, c.tolerance);
        EXPECT_NEAR(got.g, c.want.g, c.tolerance);
        EXPECT_NEAR(got.b, c.want.b, c.tolerance);
    }
}

TEST(PostGrade, ToneCurveCases) {
    struct Case {
        const char* name;
        std::function<void(lve::LVParams&)> set;
        float in, want, tolerance;
    };
    // The cases pin the order of the steps. Levels come first: (0.4 - 0.2) / (0.6 - 0.2) = 0.5.
    // The clamp follows, before brightness, so -0.5 becomes 0 and then 0.1. Contrast 1 doubles the
    // distance from one half: 0.6 gives 0.7, while 0.8 gives 1.1 and is clamped to 1. The gamma
    // exponent is 1 / gamma but stops at 100, so gamma 0 divides by nothing. With black 0.6 and
    // white 0.3 a plain ramp would turn 0.4 into about 0.67; the threshold gives 0.
    const Case kCases[] = {
        {"above white clamps before gamma", [](lve::LVParams& p) { p.postGamma = 2.0f; }, 1.7f, 1.0f, 0},
        {"gamma 2 raises to 1/2", [](lve::LVParams& p) { p.postGamma = 2.0f; }, 0.25f, 0.5f, 1e-7f},
        {"gamma at 0.01 uses exponent 100", [](lve::LVParams& p) { p.postGamma = 0.01f; }, 0.9f,
         float(std::pow(double(0.9f), 100.0)), 1e-9f},
        {"gamma 0 uses exponent 100", [](lve::LVParams& p) { p.postGamma = 0.0f; }, 0.95f,
         float(std::pow(double(0.95f), 100.0)), 1e-9f},
        {"levels stretch", [](lve::LVParams& p) { p.postBlack = 0.2f, p.postWhite = 0.6f; }, 0.4f, 0.5f,
         1e-6f},
        {"white equal to black thresholds below",
         [](lve::LVParams& p) { p.postBlack = 0.5f, p.postWhite = 0.5f; }, 0.49f, 0.0f, 0},
        {"white equal to black thresholds above",
         [](lve::LVParams& p) { p.postBlack = 0.5f, p.postWhite = 0.5f; }, 0.51f, 1.0f, 0},
        {"white below black is a threshold, not a ramp",
         [](lve::LVParams& p) { p.postBlack = 0.6f, p.postWhite = 0.3f; }, 0.7f, 1.0f, 0},
        {"white below black, value between them",
         [](lve::LVParams& p) { p.postBlack = 0.6f, p.postWhite = 0.3f; }, 0.4f, 0.0f, 0},
        {"brightness adds", [](lve::LVParams& p) { p.postBrightness = 0.1f; }, 0.5f, 0.6f, 1e-6f},
        {"contrast about one half", [](lve::LVParams& p) { p.postContrast = 1.0f; }, 0.6f, 0.7f, 1e-6f},
        {"contrast clamps", [](lve::LVParams& p) { p.postContrast = 1.0f; }, 0.8f, 1.0f, 0},
        {"negative input clamps", [](lve::LVParams& p) { p.postBrightness = 0.1f; }, -0.5f, 0.1f, 1e-6f},
        {"NaN input becomes black", [](lve::LVParams& p) { p.postGamma = 1.5f; }, kNaN, 0.0f, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::LVParams p;
        c.set(p);
        // The tone curve is the same for a grey plane and for each colour channel.
        lve::Image grey(1, 1, 0);
        grey.data[0] = c.in;
        lve::applyPost(grey, p);
        EXPECT_NEAR(grey.data[0], c.want, c.tolerance);
        const Rgb rgb = gradePixel(p, {c.in, c.in, c.in});
        EXPECT_NEAR(rgb.r, c.want, c.tolerance);
        EXPECT_NEAR(rgb.b, c.want, c.tolerance);
    }
}

TEST(PostGrade, SinglePlaneIgnoresColourSettings) {
    lve::LVParams p;
    p.postSaturation = 1.0f;
    p.postHue = 90.0f;
    p.postTemperature = 0.5f;
    // Makes sure the colour settings count as a change, so that applyPost does not return early
    // and the clamping below really comes from the grade.
    ASSERT_FALSE(lve::postIsIdentity(p));
    lve::Image img(5, 1, 0);
    img.data = {0.0f, 0.3f, 1.0f, 1.7f, -0.2f};
    lve::applyPost(img, p);
    // 0.3 must come back exactly, while 1.7 and -0.2 are clamped: the tone step still runs on a
    // single plane when only colour settings are set.
    EXPECT_EQ(img.data, (std::vector<float>{0.0f, 0.3f, 1.0f, 1.0f, 0.0f}));

    // A two-plane image grades only its first plane.
    lve::Image two(2, 1, 0);
    // Set by hand, since the constructor makes only one or three planes. Each plane has two
    // samples, so the last two values of data are the second plane and must keep 1.5 and -1.0.
    two.channels = 2;
    two.data = {1.5f, 0.5f, 1.5f, -1.0f};
    lve::applyPost(two, p);
    EXPECT_EQ(two.data, (std::vector<float>{1.0f, 0.5f, 1.5f, -1.0f}));
}

TEST(PostGrade, UnusableOrInconsistentImagesAreLeftAlone) {
    lve::LVParams p;
    // A setting that does change pixels, so an untouched image shows that its shape was refused
    // and not that there was nothing to do.
    p.postContrast = 0.5f;
    lve::Image empty;
    lve::applyPost(empty, p);
    EXPECT_TRUE(empty.data.empty());
    lve::Image shortData(4, 4, 1);
    // Three planes of 4x4 need 48 samples. The value 2.0 would be clamped if any sample were
    // graded, so even a partial pass would show.
    shortData.data.assign(20, 2.0f); // fewer samples than three planes need
    lve::applyPost(shortData, p);
    EXPECT_EQ(shortData.data, std::vector<float>(20, 2.0f));
}

TEST(PostGrade, LargeImageMatchesPixelByPixel) {
    // Large enough to be graded on several threads; every pixel must come out
    // as when graded alone.
    lve::LVParams p;
    p.postGamma = 1.3f;
    p.postContrast = 0.2f;
    p.postTemperature = -0.3f;
    p.postVibrance = 0.4f;
    p.postHue = 33.0f;
    lve::Image img(1100, 700, 1);
    std::mt19937 rng(2);
    // Reaches past both ends of [0, 1], so the clamps are exercised along with the curve.
    std::uniform_real_distribution<float> u(-0.1f, 1.1f);
    for (float& v : img.data) v = u(rng);
    const lve::Image src = img;
    lve::applyPost(img, p);
    const size_t n = img.planeSize();
    // Checks 773 of the 770,000 pixels. The step shares no factor with the width of 1100, so the
    // checked pixels wander over the columns instead of staying in a few.
    for (size_t i = 0; i < n; i += 997) {
        const Rgb one = gradePixel(p, {src.data[i], src.data[n + i], src.data[2 * n + i]});
        ASSERT_EQ(img.data[i], one.r);
        ASSERT_EQ(img.data[n + i], one.g);
        ASSERT_EQ(img.data[2 * n + i], one.b);
    }
}

} // namespace

namespace {

// A large picture that repeats its sample values (the grade keeps the tones of values it has seen)
// gets, sample for sample, the bits each value gets graded on its own on a thread that has graded
// nothing before; also after grading under other settings on the same thread.
TEST(PostGrade, RepeatedValuesGetTheBitsOfAValueGradedAlone) {
    lve::LVParams p;
    p.postGamma = 1.37f;
    p.postBrightness = 0.05f;
    p.postContrast = 0.2f;
    const int w = 512, h = 256;
    lve::Image img(w, h, 1);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> level(0, 65535);
    // The 393,216 samples share 3,000 levels, about 130 samples to each, all below 0.046.
    for (float& v : img.data) v = float(level(rng) % 3000) / 65535.0f; // 3,000 levels, many repeats
    // Three reds that a memory of tones could get wrong: NaN does not equal itself, -0 equals +0
    // with other bits, and 1.5 lies above the range.
    img.data[5] = kNaN;
    img.data[6] = -0.0f;
    img.data[7] = 1.5f;
    lve::LVParams other = p;
    other.postGamma = 0.8f;
    lve::Image warmUp = img;
    lve::applyPost(warmUp, other); // fills this thread's memory of tones with other settings
    const lve::Image source = img;
    lve::applyPost(img, p);

    std::vector<float> alone(img.data.size());
    // A new thread starts without anything that this one remembers from warmUp or img. It is
    // joined at once, so alone is complete before it is compared.
    std::thread([&] {
        const size_t n = source.planeSize();
        for (size_t i = 0; i < n; ++i) {
            const Rgb g = gradePixel(p, {source.data[i], source.data[n + i], source.data[2 * n + i]});
            alone[i] = g.r;
            alone[n + i] = g.g;
            alone[2 * n + i] = g.b;
        }
    }).join();
    EXPECT_TRUE(sameBits(img.data, alone));
}

} // namespace

namespace {

// With a gamma step and only tone settings, large pictures are graded four samples at a time from a
// checked guess of the power: every sample must still get the bits it gets graded on its own (a
// 1-pixel picture takes the exact way), across gammas that brighten and darken strongly, black and
// white points, brightness and contrast, for values all over the range (and next to the black and
// white points, where the power's guess is far from 1).
TEST(PostGrade, PowerToneOfLargePicturesHasTheBitsOfEachSampleAlone) {
    struct Case {
        float gamma, black, white, brightness, contrast;
    };
    const Case kCases[] = {
        {1.03f, 0.0f, 1.0f, 0.0f, 0.0f}, {0.5f, 0.0f, 1.0f, 0.0f, 0.0f},    {2.2f, 0.1f, 0.9f, 0.0f, 0.0f},
        {0.1f, 0.0f, 1.0f, 0.05f, 0.3f}, {7.0f, 0.02f, 0.6f, -0.1f, -0.4f}, {1.37f, 0.0f, 1.0f, 0.05f, 0.2f},
    };
    // One generator runs through all the cases, so adding or reordering cases changes the samples
    // of those after them.
    std::mt19937 rng(23);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.gamma);
        lve::LVParams p;
        p.postGamma = c.gamma;
        p.postBlack = c.black;
        p.postWhite = c.white;
        p.postBrightness = c.brightness;
        p.postContrast = c.contrast;
        lve::Image img(400, 250, 1);
        std::uniform_real_distribution<float> anywhere(-0.05f, 1.05f);
        // Spreads to both sides of the black or white point, so some samples fall just outside the
        // range and are clamped while others fall just inside it.
        std::uniform_real_distribution<float> nearEnds(-1e-6f, 1e-6f);
        for (size_t i = 0; i < img.data.size(); ++i) {
            // Of every five samples three lie anywhere, one lies near black and one near white. A
            // plane has 100,000 samples, a multiple of five, so the three channels of a pixel get
            // the same kind.
            const int pick = int(i % 5);
            img.data[i] = pick == 3   ? c.black + nearEnds(rng)
                          : pick == 4 ? c.white + nearEnds(rng)
                                      : anywhere(rng);
        }
        img.data[7] = kNaN;
        img.data[8] = -0.0f;
        // With black at 0 this is the smallest positive float; with a black point above 0 the sum
        // rounds back to the black point itself.
        img.data[9] = std::numeric_limits<float>::denorm_min() + c.black;
        const lve::Image source = img;
        lve::applyPost(img, p);
        const size_t n = source.planeSize();
        // Counts the differing samples instead of stopping at the first, so a failure tells a
        // stray sample from a curve that is wrong throughout.
        size_t differing = 0;
        for (size_t i = 0; i < n; ++i) {
            const Rgb one = gradePixel(p, {source.data[i], source.data[n + i], source.data[2 * n + i]});
            differing += std::memcmp(&one.r, &img.data[i], sizeof(float)) != 0;
            differing += std::memcmp(&one.g, &img.data[n + i], sizeof(float)) != 0;
            differing += std::memcmp(&one.b, &img.data[2 * n + i], sizeof(float)) != 0;
        }
        EXPECT_EQ(differing, 0u);
        // The grey form too.
        lve::Image grey(n, 1, 0);
        // The first n samples are the red plane, so the grey picture gets the same mix of ordinary
        // and special values.
        std::copy_n(source.data.begin(), n, grey.data.begin());
        lve::applyPost(grey, p);
        // 13 shares no factor with 4 or 5, so the checked samples reach each place in a group of
        // four and each of the five kinds of input.
        for (size_t i = 0; i < n; i += 13) {
            lve::Image alone(1, 1, 0);
            alone.data = {source.data[i]};
            lve::applyPost(alone, p);
            ASSERT_EQ(std::memcmp(&alone.data[0], &grey.data[i], sizeof(float)), 0) << i;
        }
    }
}

} // namespace
