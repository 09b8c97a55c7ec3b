/*
 * Checks stereo eyes, anaglyphs, star layers, packed pairs and parallax-motion frames by rendering
 * small synthetic images and comparing the samples with values worked out by hand or with the same
 * picture built in separate steps. The stepwise picture follows one order: warp the eye, add the
 * stars, grade, then mix the two eyes. Where occlusion is tested on a banded view, the depth
 * written by the warp is what the star step reads, so the warp has to come first. Band tests
 * gather rows under a mutex into a picture filled with -1 and count how often each row arrived.
 * Tests whose output is also an input compute the expected picture before that input is
 * overwritten.
 */
#include "lv_dsp.h"
#include "lv_engine.h"
#include "lv_render.h"
#include "lv_stars.h"
#include "lv_stereo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using lve::Image;
using lve::LVParams;
using lve::Star;

// Samples are planar: plane c comes whole before plane c + 1, and rows are packed without padding.
// In a 40 x 24 image, plane 1 at (3, 2) is sample 960 + 80 + 3 = 1043. There is no bounds check,
// so callers keep c, x and y inside the image.
float at(const Image& img, int c, int x, int y) {
    return img.data[size_t(c) * img.planeSize() + size_t(y) * size_t(img.width) + size_t(x)];
}

// The writable twin of at(), with the same index arithmetic. The reference points into img.data,
// so it is invalid after that vector is resized or reassigned.
float& ref(Image& img, int c, int x, int y) {
    return img.data[size_t(c) * img.planeSize() + size_t(y) * size_t(img.width) + size_t(x)];
}

// Kind 0 gives one grey plane and kind 1 three colour planes; the same v goes into whichever
// planes exist.
Image filled(int w, int h, int kind, float v) {
    Image img(w, h, kind);
    std::fill(img.data.begin(), img.data.end(), v);
    return img;
}

// The three fills meet at n and 2n, the plane boundaries, so each colour takes one whole plane.
// The last fill runs to the end of the data, which works because kind 1 holds exactly three
// planes.
Image uniformColour(int w, int h, float r, float g, float b) {
    Image img(w, h, 1);
    const size_t n = img.planeSize();
    std::fill(img.data.begin(), img.data.begin() + ptrdiff_t(n), r);
    std::fill(img.data.begin() + ptrdiff_t(n), img.data.begin() + ptrdiff_t(2 * n), g);
    std::fill(img.data.begin() + ptrdiff_t(2 * n), img.data.end(), b);
    return img;
}

// The stereo fixture of the self-test: red x / w, green y / h, blue 0.25.
Image gradientSource(int w, int h) {
    // Dividing by w and h rather than by w - 1 and h - 1 keeps red and green below 1: at 40
    // columns the last red is 39 / 40 = 0.975. Each column and each row has its own value, so a
    // sample taken from the wrong place shows up.
    Image img(w, h, 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            ref(img, 0, x, y) = float(x) / float(w);
            ref(img, 1, x, y) = float(y) / float(h);
            ref(img, 2, x, y) = 0.25f;
        }
    return img;
}

// Depth rising left to right, with a near block so that warps open holes.
Image rampDepth(int w, int h) {
    // All four bounds of the near block are strict and use integer division. At 40 x 24 the block
    // covers columns 14 to 19 and rows 7 to 11, where 0.95 stands against a ramp of about 0.35 to
    // 0.48.
    Image d(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ref(d, 0, x, y) =
                (x > w / 3 && x < w / 2 && y > h / 4 && y < h / 2) ? 0.95f : float(x) / float(w);
    return d;
}

// Renders one eye through the horizontal warp, with dx +1 for the left eye and -1 for the right.
// Tests that compare this with a render from default LVParams leave out the last two arguments, so
// 20 and 0 have to agree with the parallax and disparity limit that LVParams starts with.
Image eye(const Image& src, const Image& depth, double convergence, double dx, double parallax = 20,
          double maxDisparity = 0) {
    Image out = src;
    lve::renderEyeHorizontal(src, depth, out, parallax, convergence, dx, maxDisparity);
    return out;
}

// The fatal assertions return from this helper, not from the test that called it, so a test
// carries on after a mismatch. Sizes are compared before samples because the loop indexes both
// vectors by the length of a.
void expectSameImage(const Image& a, const Image& b, double tol = 0.0) {
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    ASSERT_EQ(a.channels, b.channels);
    ASSERT_EQ(a.kind, b.kind);
    ASSERT_EQ(a.data.size(), b.data.size());
    for (size_t i = 0; i < a.data.size(); ++i) {
        // A tolerance of 0 means the == of floats: -0 equals +0, and a NaN fails even against
        // another NaN. Tests that care about the sign of zero compare bits instead.
        if (tol == 0.0)
            ASSERT_EQ(a.data[i], b.data[i]) << "sample " << i;
        else
            ASSERT_NEAR(a.data[i], b.data[i], tol) << "sample " << i;
    }
}

// One column-range of an image (all planes) as its own image.
Image crop(const Image& img, int x0, int y0, int w, int h) {
    // The result has three planes or one, whatever further channels img has. The rectangle must
    // lie inside img, as at() does no checking; the callers use it to cut one eye out of a packed
    // picture.
    Image out(w, h, img.channels >= 3 ? 1 : 0);
    for (int c = 0; c < out.channels; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ref(out, c, x, y) = at(img, c, x0 + x, y0 + y);
    return out;
}

// ---- Anaglyph mixing -----------------------------------------------------------

TEST(Anaglyph, ModesAndGains) {
    // Left (0.2, 0.4, 0.6), right (0.7, 0.5, 0.3); luma Y_L = 0.363, Y_R = 0.537.
    const Image left = uniformColour(3, 2, 0.2f, 0.4f, 0.6f);
    // The luma figures follow from weights 0.299, 0.587 and 0.114: 0.0598 + 0.2348 + 0.0684 =
    // 0.363 for the left eye and 0.2093 + 0.2935 + 0.0342 = 0.537 for the right.
    const Image right = uniformColour(3, 2, 0.7f, 0.5f, 0.3f);
    struct Case {
        const char* name;
        int mode;
        double gr, gg, gb;
        double r, g, b;
    };
    // Red comes from the left eye and green and blue from the right, except in the optimised mix,
    // which weighs both eyes into each plane. The gain row traces as 0.2 x 2 = 0.4, 0.5 x 0.5 =
    // 0.25 and 0.3 x 10 = 3, cut to 1. A gain of -1 on the left luma gives -0.363, cut to 0.
    const Case kCases[] = {
        {"colour", 0, 1, 1, 1, 0.2, 0.5, 0.3},
        {"half-colour", 1, 1, 1, 1, 0.363, 0.5, 0.3},
        {"grey", 2, 1, 1, 1, 0.363, 0.537, 0.537},
        {"optimised (Dubois)", 3, 1, 1, 1, 0.3396, 0.5955, 0.2657},
        {"unknown mode 7 is colour", 7, 1, 1, 1, 0.2, 0.5, 0.3},
        {"negative mode is colour", -1, 1, 1, 1, 0.2, 0.5, 0.3},
        {"gains scale, then clamp to 1", 0, 2, 0.5, 10, 0.4, 0.25, 1.0},
        {"negative gain clamps to 0", 2, -1, 1, 1, 0.0, 0.537, 0.537},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Image out;
        lve::makeAnaglyph(left, right, out, c.mode, c.gr, c.gg, c.gb);
        ASSERT_EQ(out.width, 3);
        ASSERT_EQ(out.height, 2);
        ASSERT_EQ(out.channels, 3);
        EXPECT_EQ(out.kind, 1);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                EXPECT_NEAR(at(out, 0, x, y), c.r, 1e-6);
                EXPECT_NEAR(at(out, 1, x, y), c.g, 1e-6);
                EXPECT_NEAR(at(out, 2, x, y), c.b, 1e-6);
            }
    }
}

// The colour mix bit for bit against its direct computation, float(clamp01(sample x gain)) in double,
// with gains of 1 and others per plane: samples at and past the limits, -0, NaN, infinities, rows of
// every length up to a few vectors.
TEST(Anaglyph, ColourMixIsTheDirectComputation) {
    const float odd[] = {0.0f,   -0.0f,   1.0f, -1.0f,    0.999999f, 1.000001f,
                         1e-30f, -1e-30f, NAN,  INFINITY, -INFINITY, 0.5f};
    const double gains[][3] = {{1, 1, 1}, {1, 0.7, 1}, {1.3, 1, 1}, {0.9, 1.1, 2.0}};
    // Widths from 1 to 27 give rows shorter than a vector, exact multiples of common vector widths
    // and rows with leftovers, so the wide path and the remainder path both have to match the
    // scalar formula.
    for (int w = 1; w <= 27; ++w) {
        Image left(w, 2, 1), right(w, 2, 1);
        for (size_t i = 0; i < left.data.size(); ++i) {
            left.data[i] = i % 3 == 0 ? odd[i % std::size(odd)] : float(std::sin(double(i) * 1.7)) * 1.3f;
            right.data[i] =
                i % 4 == 1 ? odd[(i / 4) % std::size(odd)] : float(std::cos(double(i) * 0.9)) * 1.2f;
        }
        for (const auto& g : gains) {
            Image out;
            lve::makeAnaglyph(left, right, out, 0, g[0], g[1], g[2]);
            ASSERT_EQ(out.data.size(), left.data.size());
            const size_t n = left.planeSize();
            for (size_t i = 0; i < n; ++i)
                for (int ch = 0; ch < 3; ++ch) {
                    // The left eye supplies plane 0 alone, so its index needs no plane offset;
                    // planes 1 and 2 are read from the right eye at the same pixel.
                    const double in = ch == 0 ? double(left.data[i]) : double(right.data[size_t(ch) * n + i]);
                    const double v = in * g[ch];
                    // The order of the comparisons settles the odd values. NaN > 0 and -0 > 0 are
                    // both false, so each becomes +0, while +infinity fails v < 1 and becomes 1.
                    // Writing this as a min and max pair could let NaN or -0 through.
                    const float want = float(v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0);
                    // Bits are compared because a float comparison would accept -0 where +0 is
                    // wanted.
                    EXPECT_EQ(std::bit_cast<uint32_t>(out.data[size_t(ch) * n + i]),
                              std::bit_cast<uint32_t>(want))
                        << "width " << w << ", pixel " << i << ", plane " << ch << ", gain " << g[ch];
                }
        }
    }
}

// A pixel's mix depends on nothing but its own samples: not on where it sits in a row, nor on what
// lies beside it. Eyes with values outside 0..1 and NaN, rows of every length up to a few vectors.
TEST(Anaglyph, EachPixelMixesOnItsOwn) {
    const int w = 11, h = 3;
    Image left(w, h, 1), right(w, h, 1);
    for (size_t i = 0; i < left.data.size(); ++i) {
        left.data[i] = float(std::sin(double(i) * 1.7)) * 1.3f;
        right.data[i] = float(std::cos(double(i) * 0.9)) * 1.2f + 0.1f;
    }
    // Index 5 is the left eye's red at (5, 0), and the next line's index is the right eye's blue
    // at (7, 0). Both samples are read by the colour mix, so a NaN that leaked into a neighbour
    // would show even in mode 0.
    left.data[5] = NAN;
    right.data[2 * left.planeSize() + 7] = NAN;
    for (int mode = 0; mode <= 3; ++mode) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        Image out;
        lve::makeAnaglyph(left, right, out, mode, 1.1, 0.9, 2.0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A 1 x 1 picture has no neighbours and just one possible place in a row, so its
                // mix is the reference for what the pixel gives on its own. Its planes hold one
                // sample each, which is why one.data[ch] is plane ch.
                Image l = uniformColour(1, 1, at(left, 0, x, y), at(left, 1, x, y), at(left, 2, x, y));
                Image r = uniformColour(1, 1, at(right, 0, x, y), at(right, 1, x, y), at(right, 2, x, y));
                Image one;
                lve::makeAnaglyph(l, r, one, mode, 1.1, 0.9, 2.0);
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_EQ(std::bit_cast<uint32_t>(at(out, ch, x, y)),
                              std::bit_cast<uint32_t>(one.data[size_t(ch)]))
                        << "pixel " << x << "," << y << " plane " << ch;
            }
    }
}

// With all samples at 1, each output is the sum of that plane's weights over both eyes. Red and
// blue reach the ceiling, while green adds up to 0.999 and stays below it, which shows that the
// result is not rounded up to white.
TEST(Anaglyph, DuboisOnWhiteEyes) {
    const Image white = filled(2, 2, 1, 1.0f);
    Image out;
    lve::makeAnaglyph(white, white, out, 3, 1, 1, 1);
    EXPECT_EQ(at(out, 0, 0, 0), 1.0f); // clamped from just above 1
    EXPECT_FLOAT_EQ(at(out, 1, 1, 1), 0.999f);
    EXPECT_EQ(at(out, 2, 1, 0), 1.0f);
}

// Multiples of 1/16 are exact in a float, so equality can be tested without a tolerance. One-plane
// eyes still have to produce a three-plane picture, with the single plane serving as red, green
// and blue.
TEST(Anaglyph, IdenticalGreyEyesGiveGreyInColourMode) {
    Image grey(17, 1, 0);
    for (int x = 0; x < 17; ++x) ref(grey, 0, x, 0) = float(x) / 16.0f;
    Image out;
    lve::makeAnaglyph(grey, grey, out, 0, 1, 1, 1);
    ASSERT_EQ(out.channels, 3);
    for (int x = 0; x < 17; ++x)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(at(out, c, x, 0), float(x) / 16.0f);
}

TEST(Anaglyph, EyesThatBreakThePreconditionsAreNotReadPastTheirEnd) {
    const Image colour = uniformColour(4, 3, 0.2f, 0.4f, 0.6f);
    Image shortEye = colour;
    // The size fields still say 4 x 3 with three channels, which calls for 36 samples, but just 20
    // remain. A mixer that trusted the fields would read past the end of the vector.
    shortEye.data.resize(20);
    struct Case {
        const char* name;
        Image left, right;
        int wantW, wantH;
        bool black;
    };
    // The black picture takes its size from the left eye even when the right one is at fault: a 5
    // x 3 right eye beside a 4 x 3 left eye gives 4 x 3. An empty left eye leaves no size to take,
    // so the result is 0 x 0 with three channels.
    const Case kCases[] = {
        {"right eye of another size: refused", colour, uniformColour(5, 3, 1, 1, 1), 4, 3, true},
        {"left eye short of its samples: refused", shortEye, colour, 4, 3, true},
        {"right eye short of its samples: refused", colour, shortEye, 4, 3, true},
        {"unusable left eye: empty picture", Image(), colour, 0, 0, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The output starts at another size and at 0.5, so a refusal that merely returned early
        // would leave both the size and the samples wrong.
        Image out = filled(2, 2, 1, 0.5f);
        lve::makeAnaglyph(c.left, c.right, out, 3, 1, 1, 1);
        EXPECT_EQ(out.width, c.wantW);
        EXPECT_EQ(out.height, c.wantH);
        EXPECT_EQ(out.channels, 3);
        ASSERT_EQ(out.data.size(), size_t(c.wantW) * size_t(c.wantH) * 3);
        for (float v : out.data) ASSERT_EQ(v, 0.0f);
    }

    // A grey right eye beside a colour left eye is read as grey.
    Image greyRight = filled(4, 3, 0, 0.7f);
    Image out;
    // In the colour mix the green and blue roles fall to the right eye. With one plane there, both
    // read the same 0.7, and neither may look for planes 1 and 2.
    lve::makeAnaglyph(colour, greyRight, out, 0, 1, 1, 1);
    EXPECT_FLOAT_EQ(at(out, 0, 1, 1), 0.2f);
    EXPECT_FLOAT_EQ(at(out, 1, 1, 1), 0.7f);
    EXPECT_FLOAT_EQ(at(out, 2, 1, 1), 0.7f);
}

TEST(Anaglyph, OutputMayBeOneOfTheEyes) {
    Image left = uniformColour(3, 3, 0.2f, 0.4f, 0.6f);
    const Image right = uniformColour(3, 3, 0.7f, 0.5f, 0.3f);
    // The expected picture has to be made first, because the second call overwrites left. Mode 2
    // needs all three left planes for the luma in red, so storing results into left before its
    // samples have been read would change the outcome.
    Image want;
    lve::makeAnaglyph(left, right, want, 2);
    lve::makeAnaglyph(left, right, left, 2);
    expectSameImage(left, want);
}

// ---- Eye pair: side by side and anaglyph -------------------------------------

LVParams stereoParams(bool swap) {
    LVParams p;
    p.swapEyes = swap;
    return p;
}

TEST(StereoPair, SideBySideHoldsTheTwoEyesAndSwapExchangesThem) {
    const Image src = gradientSource(40, 24);
    const Image depth = rampDepth(40, 24);
    // The pair renderer works out its own convergence from the depth map, while eye() needs it
    // passed in. Using the same median here is what makes an exact comparison possible.
    const double c = lve::medianValue(depth); // automatic convergence is on by default
    const Image leftEye = eye(src, depth, c, +1);
    const Image rightEye = eye(src, depth, c, -1);
    struct Case {
        const char* name;
        bool swap;
        const Image* first;
        const Image* second;
    };
    // Swapping changes where a finished eye is placed, not how it is warped: the first half then
    // holds the eye rendered with dx -1. Negating dx as well would cancel the swap and give the
    // unswapped picture.
    const Case kCases[] = {
        {"parallel layout: left eye on the left", false, &leftEye, &rightEye},
        {"swapEyes: halves exchanged, warp directions kept", true, &rightEye, &leftEye},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        Image out;
        lve::renderSideBySide(src, depth, stereoParams(k.swap), out);
        ASSERT_EQ(out.width, 80);
        ASSERT_EQ(out.height, 24);
        EXPECT_EQ(out.channels, 3);
        EXPECT_EQ(out.kind, 1);
        expectSameImage(crop(out, 0, 0, 40, 24), *k.first);
        expectSameImage(crop(out, 40, 0, 40, 24), *k.second);
    }
}

TEST(StereoPair, SideBySideOfAGreySourceIsGrey) {
    Image src(30, 10, 0);
    for (int x = 0; x < 30; ++x)
        for (int y = 0; y < 10; ++y) ref(src, 0, x, y) = float(x % 7) / 7.0f;
    const Image depth = rampDepth(30, 10);
    LVParams p;
    // With automatic convergence on, the value set on the next line would give way to the depth
    // median. The expected eyes below take 0.3f, not 0.3, since the float widened to double
    // differs slightly from the double constant and the comparison is exact.
    p.autoConvergence = false;
    p.convergence = 0.3f;
    Image out;
    lve::renderSideBySide(src, depth, p, out);
    ASSERT_EQ(out.width, 60);
    EXPECT_EQ(out.channels, 1);
    EXPECT_EQ(out.kind, 0);
    expectSameImage(crop(out, 0, 0, 30, 10), eye(src, depth, 0.3f, +1));
    expectSameImage(crop(out, 30, 0, 30, 10), eye(src, depth, 0.3f, -1));
}

// Each mode and eye order, without a grade, with a gamma-only grade (each eye grades just the planes
// the mix reads) and with one that mixes the planes: always the mix of the fully graded eyes.
// A grey source's eyes are read from their one plane in every role.
Star dotStar(double x, double y, float depth, float v) {
    // Builds the smallest sprite: one grey pixel with no alpha list. The sprite's corner is the
    // position cut to whole pixels, so (7.3, 0.4) gives (7, 0). Callers that enlarge the sprite
    // must replace the colour list to match, and set the corner again if the star is to sit in its
    // middle.
    Star s;
    s.x = x;
    s.y = y;
    s.depth = depth;
    s.spriteX0 = int(x);
    s.spriteY0 = int(y);
    s.spriteW = s.spriteH = 1;
    s.spriteChannels = 1;
    s.spriteColour = {v};
    return s;
}

TEST(StereoPair, AnaglyphMixesTheEyesInTheirRoles) {
    const Image colour = gradientSource(40, 24);
    Image grey(40, 24, 0);
    // The index runs over one plane, so just the red plane of the colour image is read. Red from 0
    // to 0.975 becomes grey from 0.1 to 0.88, which stays off both limits before grading.
    for (size_t i = 0; i < grey.data.size(); ++i) grey.data[i] = 0.1f + 0.8f * colour.data[i];
    const Image depth = rampDepth(40, 24);
    const double c = lve::medianValue(depth);
    struct Grade {
        float gamma, contrast, saturation;
    };
    // Colour sprites of another light in each plane, near and far, one across the border: each eye
    // has them drawn into every plane its mix or grade reads.
    std::vector<Star> sprites;
    for (int i = 0; i < 5; ++i) {
        Star s = dotStar(4.0 + 8.0 * i, 3.0 + 4.0 * i, 0.2f * float(i), 0.0f);
        s.spriteW = s.spriteH = 3;
        s.spriteChannels = 3;
        s.spriteColour.clear();
        // Sprite colours are interleaved, red, green and blue of one pixel together, unlike the
        // planes of an Image. Nine pixels of three channels make 27 values, from 0.05 up to 0.15 +
        // 0.16 = 0.31, and the three channels of a pixel all differ.
        for (int k = 0; k < 9; ++k)
            for (int ch = 0; ch < 3; ++ch) s.spriteColour.push_back(0.05f * float(ch + 1) + 0.02f * float(k));
        s.spriteAlpha.assign(9, 0.8f);
        sprites.push_back(s);
    }
    // The last sprite is 3 pixels wide from column 38, so it covers columns 38, 39 and 40 before
    // its shift, and column 40 lies outside the 40-column view. Drawing has to clip it there
    // rather than run on into the next row.
    sprites.back().x = 39.0, sprites.back().spriteX0 = 38;
    const std::vector<Star>* const kSprites = &sprites;
    const Image* const sources[] = {&colour, &grey};
    // The cast gives both entries of the braced list the same pointer type, without which the
    // loop's list cannot be deduced. The five loops make 2 x 2 x 3 x 4 x 2 = 96 combinations.
    for (const std::vector<Star>* stars : {static_cast<const std::vector<Star>*>(nullptr), kSprites})
        for (const Image* source : sources)
            for (const Grade g : {Grade{1.0f, 0.0f, 0.0f}, Grade{1.3f, 0.2f, 0.0f}, Grade{0.8f, 0.0f, 0.4f}})
                for (int mode = 0; mode <= 3; ++mode)
                    for (bool swap : {false, true}) {
                        const Image& src = *source;
                        SCOPED_TRACE(testing::Message()
                                     << (stars ? "sprites, " : "") << (source == &grey ? "grey " : "colour ")
                                     << "gamma " << g.gamma << " saturation " << g.saturation << " mode "
                                     << mode << (swap ? " swapped" : ""));
                        LVParams p = stereoParams(swap);
                        p.anaglyphMode = mode;
                        p.postGamma = g.gamma;
                        p.postContrast = g.contrast;
                        p.postSaturation = g.saturation;
                        // Here the eyes are built whole and in all their planes, the slow way
                        // round: warp, sprites, grade. The renderer under test may skip planes
                        // that its mix does not read, and the exact comparison shows whether it
                        // skipped one that mattered.
                        Image leftEye = eye(src, depth, c, +1);
                        Image rightEye = eye(src, depth, c, -1);
                        if (stars) {
                            lve::drawStarSprites(*stars, leftEye, p.parallaxAmount, c, +1, 0, p.maxDisparity,
                                                 0, -1, -1);
                            lve::drawStarSprites(*stars, rightEye, p.parallaxAmount, c, -1, 0, p.maxDisparity,
                                                 0, -1, -1);
                        }
                        lve::applyPost(leftEye, p);
                        lve::applyPost(rightEye, p);
                        Image out, want;
                        lve::renderAnaglyph(src, depth, p, out, stars, {}, nullptr, nullptr, 0.9, 1.0, 1.1);
                        // A swap exchanges which eye plays the first role in the mix; the warps
                        // and sprites keep the direction of their own eye. The gains belong to the
                        // output planes and so are not exchanged.
                        lve::makeAnaglyph(swap ? rightEye : leftEye, swap ? leftEye : rightEye, want, mode,
                                          0.9, 1.0, 1.1);
                        expectSameImage(out, want);
                    }
}

// Each eye's bands look once for the pair at whether a sprite's samples are all finite; a sample that
// is not finite must still spoil, in every band a sprite crosses, the very pixels it spoils when the
// whole eyes are drawn.
TEST(StereoPair, ASpriteSampleThatIsNotFiniteSpoilsTheSamePixelsInTheAnaglyphBands) {
    // 3000 pixels wide: bands of 43 rows, and the sprites cross the first band's last row.
    const int w = 3000, h = 100;
    const Image src = gradientSource(w, h);
    const Image depth = rampDepth(w, h);
    const double c = lve::medianValue(depth);
    struct Case {
        const char* name;
        bool inAlpha;
        float bad;
    };
    // The finite row is the control: it replaces the same sample with an ordinary 0.3, so a
    // failure there points at the banding and not at the handling of NaN or infinity.
    const Case kCases[] = {
        {"all finite", false, 0.3f},          {"NaN colour", false, NAN},
        {"infinite colour", false, INFINITY}, {"NaN alpha", true, NAN},
        {"infinite alpha", true, -INFINITY},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        std::vector<Star> stars;
        for (int i = 0; i < 6; ++i) {
            // Sprites start at rows 41, 42 and 43 in turn and are 4 rows high. With bands of 43
            // rows the first band ends at row 42, so a sprite from row 41 has two rows in that
            // band and two in the next.
            Star s = dotStar(100.0 + 450.0 * i, 41.0 + i % 3, 0.15f * float(i), 0.0f);
            s.spriteW = 5;
            s.spriteH = 4;
            s.spriteChannels = 3;
            s.spriteColour.clear();
            for (int px = 0; px < 20; ++px)
                for (int ch = 0; ch < 3; ++ch) s.spriteColour.push_back(0.1f + 0.03f * float(ch + px % 5));
            s.spriteAlpha.assign(20, 0.7f);
            stars.push_back(s);
        }
        // One sprite keeps its samples finite, the others have the bad one at (2, 2) of the sprite.
        for (size_t i = 1; i < stars.size(); ++i) {
            // Pixel (2, 2) of a sprite 5 wide is entry 2 x 5 + 2 = 12. Alpha has one value per
            // pixel, so 12 is the index itself; colour has three, so the index is 36 plus a
            // channel that changes with i. In a sprite starting at row 41 the bad pixel lies in
            // row 43, past the band edge.
            if (k.inAlpha)
                stars[i].spriteAlpha[2 * 5 + 2] = k.bad;
            else
                stars[i].spriteColour[(2 * 5 + 2) * 3 + i % 3] = k.bad;
        }
        const LVParams p = stereoParams(false);
        Image leftEye = eye(src, depth, c, +1);
        Image rightEye = eye(src, depth, c, -1);
        lve::drawStarSprites(stars, leftEye, p.parallaxAmount, c, +1, 0, p.maxDisparity, 0, -1, -1);
        lve::drawStarSprites(stars, rightEye, p.parallaxAmount, c, -1, 0, p.maxDisparity, 0, -1, -1);
        lve::applyPost(leftEye, p);
        lve::applyPost(rightEye, p);
        Image out, want;
        lve::renderAnaglyph(src, depth, p, out, &stars, {}, nullptr, nullptr, 1.0, 1.0, 1.0);
        // The exact comparison below fails on any NaN, even one present in both pictures. It
        // therefore relies on the steps up to the mix turning spoiled samples into ordinary
        // limited values.
        lve::makeAnaglyph(leftEye, rightEye, want, p.anaglyphMode, 1.0, 1.0, 1.0);
        expectSameImage(out, want);
    }
}

TEST(StereoPair, SetConvergenceDisparityLimitAndPostGradeApply) {
    const Image src = gradientSource(40, 24);
    const Image depth = rampDepth(40, 24);
    LVParams p;
    p.autoConvergence = false;
    p.convergence = 0.2f;
    p.maxDisparity = 6;
    p.parallaxAmount = 30;
    p.postBrightness = 0.1f;
    p.postSaturation = -0.5f;
    // The parallax of 30, the limit of 6 and the convergence repeat what p holds, because eye()
    // does not see p. A saturation change mixes the planes of a pixel, so it has to be applied to
    // each eye as a whole and not plane by plane.
    Image left = eye(src, depth, 0.2f, +1, 30, 6);
    Image right = eye(src, depth, 0.2f, -1, 30, 6);
    lve::applyPost(left, p);
    lve::applyPost(right, p);
    Image out;
    lve::renderSideBySide(src, depth, p, out);
    expectSameImage(crop(out, 0, 0, 40, 24), left);
    expectSameImage(crop(out, 40, 0, 40, 24), right);
}

TEST(StereoPair, UnusableInputsAndAnOutputThatIsAnInput) {
    const Image src = gradientSource(30, 12);
    const Image depth = rampDepth(30, 12);
    const LVParams p;
    Image wantAnaglyph, wantSbs;
    lve::renderAnaglyph(src, depth, p, wantAnaglyph);
    lve::renderSideBySide(src, depth, p, wantSbs);
    {
        SCOPED_TRACE("output is the source");
        // Separate copies are needed because each call replaces its own source. The side-by-side
        // result is also twice as wide, so its input image changes size while serving as the
        // output.
        Image a = src, b = src;
        lve::renderAnaglyph(a, depth, p, a);
        lve::renderSideBySide(b, depth, p, b);
        expectSameImage(a, wantAnaglyph);
        expectSameImage(b, wantSbs);
    }
    {
        SCOPED_TRACE("depth map of another size: the eyes are the unwarped source");
        Image out;
        // A depth map one column too narrow cannot be indexed like the source, so no warp takes
        // place. The exact match with src also shows that default parameters leave the grade
        // neutral.
        lve::renderSideBySide(src, rampDepth(29, 12), p, out);
        expectSameImage(crop(out, 0, 0, 30, 12), src);
        expectSameImage(crop(out, 30, 0, 30, 12), src);
    }
    {
        SCOPED_TRACE("source short of its samples: black pictures of its size");
        Image shortSrc = src;
        // The picture needs 30 x 12 x 3 = 1080 samples and keeps 100, while its width and height
        // stay as they were. Those fields still decide the size of the black results, 30 columns
        // for the anaglyph and 60 for the pair.
        shortSrc.data.resize(100);
        Image a, b;
        lve::renderAnaglyph(shortSrc, depth, p, a);
        lve::renderSideBySide(shortSrc, depth, p, b);
        EXPECT_EQ(a.width, 30);
        EXPECT_EQ(b.width, 60);
        ASSERT_EQ(a.data.size(), size_t(30 * 12 * 3));
        ASSERT_EQ(b.data.size(), size_t(60 * 12 * 3));
        for (float v : a.data) ASSERT_EQ(v, 0.0f);
        for (float v : b.data) ASSERT_EQ(v, 0.0f);
    }
}

TEST(StereoPair, ProgressIsSplitBetweenTheEyesWithoutAFinalOne) {
    const Image src = gradientSource(20, 200); // 4 progress reports per eye
    const Image depth = rampDepth(20, 200);
    std::vector<double> seen;
    Image out;
    // The callback appends to a plain vector without a lock, so the test also relies on the
    // reports coming one at a time and in rising order.
    lve::renderAnaglyph(src, depth, LVParams(), out, nullptr, [&](double f) { seen.push_back(f); });
    // Each eye reports after every 64 of its 200 rows, beginning at 0: 0, 0.32, 0.64 and 0.96 of
    // the eye. Halved, these are 0 to 0.48 for the first eye, and the second adds 0.5. No report
    // of 1 follows, so a caller has to mark completion itself.
    const std::vector<double> want = {0.0, 0.16, 0.32, 0.48, 0.5, 0.66, 0.82, 0.98};
    ASSERT_EQ(seen.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(seen[i], want[i], 1e-12);
}

// ---- Star layer of the pair --------------------------------------------------

TEST(StereoPair, StarLayerPicksTheStarsImageOrTheList) {
    // Black scene at depth 0.5 (the convergence), so only stars light pixels.
    const Image src = filled(40, 10, 1, 0.0f);
    const Image depth = filled(40, 10, 0, 0.5f);
    // The shift is (depth - convergence) x dx x 0.5 x parallax, here (1 - 0.5) x 0.5 x 20 = 5
    // columns. The star at column 20 therefore appears at 25 in the left eye and at 15 in the
    // right.
    const std::vector<Star> stars{dotStar(20, 5, 1.0f, 0.8f)}; // shifts +-5 columns
    Image starsImage = filled(40, 10, 0, 0.0f);
    ref(starsImage, 0, 10, 5) = 0.6f;
    const Image starsDepth = filled(40, 10, 0, 0.5f); // stays in place
    const Image wrongSizeStars = filled(20, 10, 0, 0.6f);

    struct Case {
        const char* name;
        const std::vector<Star>* stars;
        const Image* starsImage;
        const Image* starsDepth;
        int leftLit, rightLit; // lit column in each eye of row 5, -1 for none
    };
    const Image unusable;
    // A stars image that cannot be used, or one that comes without its depth, leaves the list in
    // charge. One that is usable but of the wrong size is still the chosen source and is then
    // skipped, so no star appears at all, not even from the list.
    const Case kCases[] = {
        {"sprites at their own depth", &stars, nullptr, nullptr, 25, 15},
        {"stars image with its depth wins over the list", &stars, &starsImage, &starsDepth, 10, 10},
        {"unusable stars image falls back to the list", &stars, &unusable, &starsDepth, 25, 15},
        {"stars image without its depth falls back to the list", &stars, &starsImage, nullptr, 25, 15},
        {"stars image of another size is skipped", &stars, &wrongSizeStars, &starsDepth, -1, -1},
        {"no star input", nullptr, nullptr, nullptr, -1, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LVParams p;
        p.autoConvergence = false;
        Image out;
        lve::renderSideBySide(src, depth, p, out, c.stars, {}, c.starsImage, c.starsDepth);
        for (int half = 0; half < 2; ++half) {
            const int want = half == 0 ? c.leftLit : c.rightLit;
            for (int x = 0; x < 40; ++x) {
                const float v = at(out, 0, half * 40 + x, 5);
                // Comparing the two conditions for each column checks the lit column and the dark
                // ones together. A wanted column of -1 matches no x, so the whole row has to be
                // black.
                EXPECT_EQ(v > 0.0f, x == want) << (half ? "right" : "left") << " eye, column " << x;
            }
        }
    }
}

TEST(StereoPair, StarsBehindNearerSceneryAreOccluded) {
    // Scene: far (0.1) on the left half, near (0.9) on the right half. A star
    // at depth 0.2 sits in each half; convergence 0.2 keeps the stars in place.
    const Image src = filled(40, 6, 1, 0.0f);
    // The scenery does move: near pixels by (0.9 - 0.2) x 10 = 7 columns and far ones by 1, in
    // opposite directions in the two eyes. Columns 8 and 32 lie far enough from the edge between
    // them to keep far and near scenery behind the stars in both eyes.
    Image depth = filled(40, 6, 0, 0.1f);
    for (int y = 0; y < 6; ++y)
        for (int x = 20; x < 40; ++x) ref(depth, 0, x, y) = 0.9f;
    const std::vector<Star> stars{dotStar(8, 3, 0.2f, 0.8f), dotStar(32, 3, 0.2f, 0.8f)};
    struct Case {
        const char* name;
        float occlusion;
        bool farStarShown, nearStarShown;
    };
    // The threshold picks which stars are tested at all: with 0.5, stars at 0.2 fall below it and
    // are compared with the scene. The star over scenery at 0.9 is then hidden, while the one over
    // 0.1 is in front and stays. With 0.15 both stars lie above the threshold and are exempt.
    const Case kCases[] = {
        {"occlusion off: both stars drawn", 0.0f, true, true},
        {"threshold above the stars: the one behind near scenery is hidden", 0.5f, true, false},
        {"threshold below the stars: neither hidden", 0.15f, true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LVParams p;
        p.autoConvergence = false;
        p.convergence = 0.2f;
        p.starOcclusion = c.occlusion;
        Image out;
        lve::renderAnaglyph(src, depth, p, out, &stars);
        EXPECT_EQ(at(out, 0, 8, 3) > 0.0f, c.farStarShown);
        EXPECT_EQ(at(out, 0, 32, 3) > 0.0f, c.nearStarShown);
    }
}

// A wide view rendered in bands: a gradient, a wavy depth map, 60 sprite stars straddling the bands
// and a stars image with its depth.
struct WideScene {
    Image src, depth, starsImage, starsDepth;
    std::vector<Star> stars;
};

WideScene wideScene(int w, int h) {
    WideScene scene;
    scene.src = gradientSource(w, h);
    Image& depth = scene.depth;
    // The wave stays between 0.1 and 0.9 and repeats about every 628 columns and 126 rows, so the
    // shift varies smoothly across a band edge as well as along each row.
    depth = Image(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ref(depth, 0, x, y) = 0.5f + 0.4f * std::sin(x * 0.01f + y * 0.05f);
    std::vector<Star>& stars = scene.stars;
    for (int i = 0; i < 60; ++i) {
        // Stars lie 2.5 rows apart and their sprites are 9 rows high, so several sprites cross any
        // band edge within the view. At 150 rows the first sprite starts at row -4 and the last
        // ends at row 151, which brings in clipping at the top and bottom too.
        Star s = dotStar(50.0 * i + 7.3, 2.5 * i + 0.4, float(i % 10) / 10.0f, 0.0f);
        s.spriteW = s.spriteH = 9;
        s.spriteX0 = int(s.x) - 4;
        s.spriteY0 = int(s.y) - 4;
        s.spriteColour.assign(81, 0.3f);
        s.spriteAlpha.assign(81, 0.8f);
        stars.push_back(s);
    }
    Image& starsImage = scene.starsImage;
    Image& starsDepth = scene.starsDepth;
    starsImage = Image(w, h, 0);
    starsDepth = Image(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Thin lit lines on every 97th column and every 41st row cross the bands both ways.
            // Their depths step along diagonals from 0 to 12 / 13, so neighbouring pixels of one
            // line are shifted by different amounts.
            ref(starsImage, 0, x, y) = (x % 97 == 0 || y % 41 == 0) ? 0.5f : 0.0f;
            ref(starsDepth, 0, x, y) = float((x + y) % 13) / 13.0f;
        }
    return scene;
}

TEST(StereoPair, WideImagesGiveTheSameEyesAsWholeImageSteps) {
    // 3000 pixels wide: the pair is rendered a few dozen rows at a time, and
    // sprites straddle those bands. Each half must still equal the whole-image
    // steps: warp, star layer (with occlusion), post grade.
    const int w = 3000, h = 150;
    const WideScene scene = wideScene(w, h);
    const Image& src = scene.src;
    const Image& depth = scene.depth;
    const std::vector<Star>& stars = scene.stars;
    const Image& starsImage = scene.starsImage;
    const Image& starsDepth = scene.starsDepth;
    LVParams p;
    p.starOcclusion = 0.5f;
    p.postGamma = 1.3f;
    const double c = lve::medianValue(depth);

    struct Case {
        const char* name;
        bool useImage;
    };
    for (const Case& k : {Case{"star sprites", false}, Case{"stars image", true}}) {
        SCOPED_TRACE(k.name);
        Image out;
        // Both star inputs are handed over in the image case, where the image takes precedence
        // over the list. That is why the expected eye below draws one of the two layers and not
        // both.
        lve::renderSideBySide(src, depth, p, out, &stars, {}, k.useImage ? &starsImage : nullptr,
                              k.useImage ? &starsDepth : nullptr);
        for (int e = 0; e < 2; ++e) {
            const double dx = e == 0 ? +1.0 : -1.0;
            Image want = src, wantDepth;
            // Besides the eye, the warp fills wantDepth with the depth shown at each pixel of that
            // view. The star step needs this warped depth for occlusion; the source depth map
            // would hide stars at the places where scenery stood before it moved.
            lve::renderEyeHorizontal(src, depth, want, p.parallaxAmount, c, dx, p.maxDisparity, {},
                                     &wantDepth);
            if (k.useImage)
                lve::compositeStarsImage(starsImage, starsDepth, want, p.parallaxAmount, c, dx, 0,
                                         p.maxDisparity, 0, -1, -1, &wantDepth, p.starOcclusion);
            else
                lve::drawStarSprites(stars, want, p.parallaxAmount, c, dx, 0, p.maxDisparity, 0, -1, -1,
                                     &wantDepth, p.starOcclusion);
            // The grade comes after the stars, so they are graded along with the scene. Swapping
            // the two steps would give other values wherever a star adds light, since gamma is not
            // linear.
            lve::applyPost(want, p);
            expectSameImage(crop(out, e * w, 0, w, h), want);
        }
    }
}

// ---- Stars image layer -------------------------------------------------------

TEST(StarsImage, AddsTheWarpedStarsWithACeiling) {
    Image eyeImg = uniformColour(12, 4, 0.1f, 0.5f, 0.9f);
    Image stars = filled(12, 4, 0, 0.0f);
    ref(stars, 0, 3, 1) = 0.3f;
    Image starsDepth = filled(12, 4, 0, 0.5f);
    // The shift is (0.9 - 0.5) x 0.5 x 20 = 4, which takes the star from column 3 to column 7. The
    // other depths equal the convergence and stay put. Light is added to what the eye holds: 0.1 +
    // 0.3 = 0.4 and 0.5 + 0.3 = 0.8.
    ref(starsDepth, 0, 3, 1) = 0.9f; // 0.4 in front of convergence: moves 4 columns at parallax 20
    lve::compositeStarsImage(stars, starsDepth, eyeImg, 20, 0.5, 1, 0, 0, 0, -1, -1);
    // A grey stars image lights every plane of a colour eye.
    EXPECT_FLOAT_EQ(at(eyeImg, 0, 7, 1), 0.4f);
    EXPECT_FLOAT_EQ(at(eyeImg, 1, 7, 1), 0.8f);
    EXPECT_FLOAT_EQ(at(eyeImg, 2, 7, 1), 1.0f); // 1.2 capped
    EXPECT_FLOAT_EQ(at(eyeImg, 0, 3, 1), 0.1f); // the star left its place
    EXPECT_FLOAT_EQ(at(eyeImg, 0, 0, 0), 0.1f);
}

TEST(StarsImage, OcclusionThresholdAgainstTheSceneDepth) {
    // One row: stars of value 0.5 at depth 0.3 everywhere, kept in place by
    // convergence 0.3; scene depth 0.3 on the left, 0.3005 (in front, but by
    // less than 0.001) in the middle, 0.3011 on the right.
    Image stars = filled(10, 1, 0, 0.5f);
    Image scene(10, 1, 0);
    // Against stars at 0.3 the scene is nearer by 0, 0.0005 and 0.0011. Only the last exceeds the
    // margin of 0.001, so columns 0 to 4 stay lit and columns 5 to 9 go dark.
    for (int x = 0; x < 10; ++x) ref(scene, 0, x, 0) = x < 3 ? 0.3f : (x < 5 ? 0.3005f : 0.3011f);
    const Image wrongScene = filled(10, 2, 0, 0.9f);
    struct Case {
        const char* name;
        float starDepth, occlusion;
        const Image* scene;
        int wantLit;
    };
    const Case kCases[] = {
        {"star depth below the threshold: hidden where the scene exceeds it by 0.001", 0.3f, 0.5f, &scene, 5},
        {"star depth above the threshold: never hidden", 0.6f, 0.5f, &scene, 10},
        {"occlusion 0: test off", 0.3f, 0.0f, &scene, 10},
        {"eye depth of another size: test off", 0.3f, 0.5f, &wrongScene, 10},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Image sd = filled(10, 1, 0, c.starDepth);
        Image eyeImg(10, 1, 0);
        // Passing the star depth as the convergence makes the shift 0 in each case, so a star that
        // goes missing was hidden and not moved away.
        lve::compositeStarsImage(stars, sd, eyeImg, 20, c.starDepth, 1, 0, 0, 0, -1, -1, c.scene,
                                 c.occlusion);
        int lit = 0;
        for (int x = 0; x < 10; ++x) lit += at(eyeImg, 0, x, 0) > 0.0f;
        EXPECT_EQ(lit, c.wantLit);
        // A count of 5 could come from any five columns. These two checks pin the boundary between
        // column 4, inside the margin, and column 5, beyond it.
        if (c.wantLit == 5) {
            EXPECT_GT(at(eyeImg, 0, 4, 0), 0.0f);
            EXPECT_EQ(at(eyeImg, 0, 5, 0), 0.0f);
        }
    }
}

TEST(StarsImage, InputsOfAnotherSizeAreSkipped) {
    const Image eyeImg = filled(8, 6, 1, 0.25f);
    Image shortStars = filled(8, 6, 0, 0.5f);
    // The fields still describe 8 x 6, so a test of width and height would pass; just the length
    // of the data, 10 instead of 48, gives the shortage away.
    shortStars.data.resize(10);
    struct Case {
        const char* name;
        Image stars, starsDepth;
    };
    const Case kCases[] = {
        {"stars image wider than the eye", filled(9, 6, 0, 0.5f), filled(9, 6, 0, 0.5f)},
        {"stars image shorter than the eye", filled(8, 5, 0, 0.5f), filled(8, 5, 0, 0.5f)},
        {"stars depth of another size", filled(8, 6, 0, 0.5f), filled(4, 3, 0, 0.5f)},
        {"stars image short of its samples", shortStars, filled(8, 6, 0, 0.5f)},
        {"unusable stars depth", filled(8, 6, 0, 0.5f), Image()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy, since the layer adds into its output. A skipped
        // layer must leave the 0.25 untouched, not clear it.
        Image out = eyeImg;
        lve::compositeStarsImage(c.stars, c.starsDepth, out, 20, 0.5, 1, 0, 0, 0, -1, -1);
        expectSameImage(out, eyeImg);
    }
}

TEST(StarsImage, ColourStarsOnAColourEyeAndZoomedLayers) {
    Image eyeImg(9, 9, 1);
    Image stars = uniformColour(9, 9, 0.1f, 0.2f, 0.3f);
    const Image starsDepth = filled(9, 9, 0, 0.5f);
    // At the convergence nothing moves, even with zoom (which splats).
    lve::compositeStarsImage(stars, starsDepth, eyeImg, 20, 0.5, 0.4, 0.3, 0, 0.5, -1, -1);
    expectSameImage(eyeImg, stars, 1e-7);
}

// ---- Packed pairs ---------------------------------------------------------------

TEST(PackEyes, PlacesBothEyesSideBySideOrOverUnder) {
    const Image left = gradientSource(64, 48);
    Image right = gradientSource(64, 48);
    // Inverting the second eye makes the two differ nearly everywhere, so an eye put in the wrong
    // half, or drawn twice, is caught.
    for (float& v : right.data) v = 1.0f - v;
    struct Case {
        const char* name;
        bool sbs;
        int w, h, wantW, wantH;
    };
    // The size passed in is that of one eye, not of the packed picture. Half side by side shrinks
    // each eye from 64 to 32 columns so that the pair is again 64 wide; over/under doubles the
    // height instead.
    const Case kCases[] = {
        {"side by side, full size", true, 64, 48, 128, 48},
        {"half side by side", true, 32, 48, 64, 48},
        {"over/under, half height", false, 64, 24, 64, 48},
        {"over/under, enlarged", false, 100, 60, 100, 120},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Image out;
        lve::packEyes(left, right, out, c.sbs, c.w, c.h);
        ASSERT_EQ(out.width, c.wantW);
        ASSERT_EQ(out.height, c.wantH);
        ASSERT_EQ(out.channels, 3);
        EXPECT_EQ(out.kind, 1);
        Image l, r;
        lve::areaResample(left, c.w, c.h, l);
        lve::areaResample(right, c.w, c.h, r);
        expectSameImage(crop(out, 0, 0, c.w, c.h), l);
        // The second eye begins one eye width to the right or one eye height down, depending on
        // the layout. Its samples must equal a separate resampling bit for bit, so no light may
        // bleed across the seam.
        expectSameImage(crop(out, c.sbs ? c.w : 0, c.sbs ? 0 : c.h, c.w, c.h), r);
    }
}

TEST(PackEyes, GreyEyesFillAllPlanesAndBadEyesStayBlack) {
    Image grey(6, 4, 0);
    for (size_t i = 0; i < grey.data.size(); ++i) grey.data[i] = float(i) / 24.0f;
    const Image colour = uniformColour(6, 4, 0.2f, 0.4f, 0.6f);
    Image shortEye = colour;
    shortEye.data.resize(7);
    // The image keeps a valid width and height but has no plane to read. A packer that repeats
    // plane 0 for grey must not assume that such a plane exists.
    Image noChannels(6, 4, 0);
    noChannels.channels = 0;
    noChannels.data.clear();

    {
        SCOPED_TRACE("grey left eye, colour right eye");
        Image out;
        lve::packEyes(grey, colour, out, true, 6, 4);
        ASSERT_EQ(out.channels, 3);
        for (int c = 0; c < 3; ++c) {
            for (int x = 0; x < 6; ++x) EXPECT_EQ(at(out, c, x, 2), at(grey, 0, x, 2));
            // Column 8 is column 2 of the right half, as the first eye takes columns 0 to 5. The
            // eye colours 0.2, 0.4 and 0.6 are 0.2 times the plane number counted from 1.
            EXPECT_FLOAT_EQ(at(out, c, 8, 2), 0.2f * float(c + 1));
        }
    }
    struct Case {
        const char* name;
        const Image* left;
    };
    const Image empty;
    const Case kCases[] = {
        {"left eye short of its samples", &shortEye},
        {"left eye without channels", &noChannels},
        {"empty left eye", &empty},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Image out;
        // The layout is over/under, so the first eye owns rows 0 to 3 and the second rows 4 to 7.
        // One bad eye blanks its own part and leaves the other drawn, unlike the anaglyph, which
        // refuses the whole picture.
        lve::packEyes(*c.left, colour, out, false, 6, 4);
        ASSERT_EQ(out.width, 6);
        ASSERT_EQ(out.height, 8);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(at(out, ch, 3, 1), 0.0f) << "left half black";
            EXPECT_FLOAT_EQ(at(out, ch, 3, 5), 0.2f * float(ch + 1)) << "right half drawn";
        }
    }
    {
        SCOPED_TRACE("negative size");
        Image out = colour;
        // The negative width counts as 0 while the height is kept, which leaves an empty picture
        // instead of a huge allocation from a negative number turned unsigned.
        lve::packEyes(colour, colour, out, true, -3, 4);
        EXPECT_EQ(out.width, 0);
        EXPECT_EQ(out.height, 4);
        EXPECT_TRUE(out.data.empty());
    }
    {
        SCOPED_TRACE("output is one of the eyes");
        Image l = colour, want;
        // The packed size, 6 x 2, differs from the 6 x 4 eye. Resizing the output before both eyes
        // have been read would destroy the first one, which the next call would reveal.
        lve::packEyes(l, grey, want, true, 3, 2);
        lve::packEyes(l, grey, l, true, 3, 2);
        expectSameImage(l, want);
    }
}

// ---- Parallax-motion frames -----------------------------------------------------

TEST(Wiggle, FrameZeroReproducesTheStillPair) {
    const Image src = gradientSource(64, 48);
    Image depth(64, 48, 0);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) ref(depth, 0, x, y) = float(x) / 64.0f;
    const LVParams p;
    for (double offset : {+1.0, -1.0}) {
        SCOPED_TRACE(offset > 0 ? "left still" : "right still");
        Image still;
        // At an amplitude of 0 the sweep adds nothing, so the offset alone sets the view: +1 gives
        // the left eye and -1 the right. The convergence of 0.5 is passed directly, which is why
        // the expected eye takes 0.5 and not the depth median.
        lve::renderWiggleFrame(src, depth, 0, 30, 0.0, 0.5, p, still, nullptr, nullptr, nullptr, offset);
        expectSameImage(still, eye(src, depth, 0.5, offset, p.parallaxAmount, p.maxDisparity));
    }
}

TEST(Wiggle, PathDirectionPhaseAndSwap) {
    const Image src = gradientSource(48, 40);
    const Image depth = rampDepth(48, 40);
    struct Case {
        const char* name;
        int frame, frameCount;
        double amplitude, xOffset;
        bool circular, swap;
        float angle;
        double wantDx, wantDy;
    };
    // A quarter period is frame 5 of 20, where the sine is 1 and the cosine 0: the linear sweep is
    // at its full amplitude, the circular one purely vertical. Frame 15 turns the sine to -1. In
    // the swap row the sweep of 2 becomes -2 and the offset of 1 then gives -1; flipping after the
    // addition would give -3.
    const Case kCases[] = {
        {"frameCount 0, linear: unshifted view plus the offset", 3, 0, 2.0, 0.5, false, false, 0, 0.5, 0},
        {"frameCount 0, circular: shifted by the amplitude", 3, 0, 2.0, 0.0, true, false, 0, 2.0, 0},
        {"quarter period, linear at 0 degrees", 5, 20, 2.0, 0.0, false, false, 0, 2.0, 0},
        {"quarter period, linear at 90 degrees moves vertically", 5, 20, 1.5, 0.0, false, false, 90, 0.0,
         1.5},
        {"three-quarter period swings the other way", 15, 20, 2.0, 0.0, false, false, 0, -2.0, 0},
        {"swapEyes flips the sweep before the offset is added", 5, 20, 2.0, 1.0, false, true, 0, -1.0, 0},
        {"circular at a quarter period", 5, 20, 1.5, 0.0, true, false, 0, 0.0, 1.5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LVParams p;
        p.wiggleCircular = c.circular;
        p.wigglePathAngle = c.angle;
        p.swapEyes = c.swap;
        Image frame;
        lve::renderWiggleFrame(src, depth, c.frame, c.frameCount, c.amplitude, 0.4, p, frame, nullptr,
                               nullptr, nullptr, c.xOffset);
        Image want = src;
        lve::renderEye2D(src, depth, want, p.parallaxAmount, 0.4, c.wantDx, c.wantDy, 0, 0, -1, -1, false);
        // A view without vertical movement is expected to come from the horizontal warp, so that
        // result replaces the two-dimensional one. The tolerance absorbs the tiny remainders that
        // sines and cosines leave at 90 degrees or at a quarter period.
        if (c.wantDy == 0) lve::renderEyeHorizontal(src, depth, want, p.parallaxAmount, 0.4, c.wantDx, 0);
        expectSameImage(frame, want, 1e-5);
    }
}

TEST(Wiggle, StarLayerAndPostGradeAndAliasedOutput) {
    Image src = filled(40, 8, 1, 0.2f);
    const Image depth = filled(40, 8, 0, 0.5f);
    const std::vector<Star> stars{dotStar(20, 4, 1.0f, 0.5f)};
    LVParams p;
    p.postBrightness = 0.1f;
    Image frame;
    // Quarter period at amplitude 1: one eye's offset, +5 columns for depth 1.
    lve::renderWiggleFrame(src, depth, 1, 4, 1.0, 0.5, p, frame, &stars);
    // The star moved to column 25 adds 0.5 to the scene's 0.2, and the brightness adds 0.1, giving
    // 0.8. Column 20, its old place, keeps 0.2 + 0.1 = 0.3.
    EXPECT_NEAR(at(frame, 0, 25, 4), 0.8, 1e-6);
    EXPECT_NEAR(at(frame, 0, 20, 4), 0.3, 1e-6);

    Image want = frame;
    lve::renderWiggleFrame(src, depth, 1, 4, 1.0, 0.5, p, src, &stars); // out is the source
    expectSameImage(src, want);
}

TEST(Wiggle, BandsGiveTheRowsOfTheWholeFrame) {
    // 3000 pixels wide: a few dozen rows per band, sprites straddling the bands. Every band's rows
    // must be those of the whole frame: warp, star layer (with occlusion), post grade; a frame whose
    // sweep moves vertically is refused and left to the whole-frame renderer.
    const int w = 3000, h = 150;
    const WideScene scene = wideScene(w, h);
    const Image& src = scene.src;
    const Image& depth = scene.depth;
    const std::vector<Star>& stars = scene.stars;
    const Image& starsImage = scene.starsImage;
    const Image& starsDepth = scene.starsDepth;
    const Image otherDepth = filled(w / 2, h, 0, 0.7f);

    struct Case {
        const char* name;
        int frame;
        bool useImage, occlusion, swap, grey, depthFits;
        float angle;
        double xOffset;
        bool banded;
    };
    // What decides banding is the vertical movement of the frame at hand, not the path angle: at
    // 30 degrees frame 0 has no displacement and is banded, while frame 4 moves up or down and is
    // refused. A depth map of the wrong size does not prevent banding.
    const Case cases[] = {
        {"sprites, occlusion", 7, false, true, false, false, true, 0.0f, 0.0, true},
        {"stars image, occlusion", 3, true, true, false, false, true, 0.0f, 0.0, true},
        {"sprites, swapped eyes, stereo offset", 22, false, false, true, false, true, 0.0f, -1.0, true},
        {"grey source", 11, false, false, false, true, true, 0.0f, 0.0, true},
        {"diagonal sweep at its still frame", 0, false, true, false, false, true, 30.0f, 0.0, true},
        {"depth map of another size", 5, false, false, false, false, false, 0.0f, 0.0, true},
        {"diagonal sweep", 4, false, false, false, false, true, 30.0f, 0.0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LVParams p;
        p.starOcclusion = k.occlusion ? 0.5f : 0.0f;
        p.postGamma = 1.3f;
        p.swapEyes = k.swap;
        p.wigglePathAngle = k.angle;
        const Image source = k.grey ? filled(w, h, 0, 0.3f) : src;
        const Image& d = k.depthFits ? depth : otherDepth;
        const Image* si = k.useImage ? &starsImage : nullptr;
        const Image* sd = k.useImage ? &starsDepth : nullptr;
        Image want;
        lve::renderWiggleFrame(source, d, k.frame, 30, 3.0, 0.45, p, want, &stars, si, sd, k.xOffset);

        // Copying want gives the right size and channels; the -1 then replaces its samples, so
        // that a row no band delivered cannot pass as correct.
        Image got = want;
        std::fill(got.data.begin(), got.data.end(), -1.0f);
        std::vector<int> seen(size_t(h), 0);
        std::mutex m;
        const bool banded = lve::renderWiggleFrameBands(
            source, d, k.frame, 30, 3.0, 0.45, p,
            [&](int y0, int y1, const Image& band) {
                // A failed assertion leaves this callback alone, not the test. The band's rows
                // then stay uncounted, so the row check after the call fails as well.
                ASSERT_EQ(band.width, w);
                ASSERT_EQ(band.height, y1 - y0);
                ASSERT_EQ(band.channels, got.channels);
                // Bands may arrive from several threads and in any order, so both the picture and
                // the counters are guarded. The row range passed with a band says where it
                // belongs, and the band's own rows start at 0.
                const std::lock_guard<std::mutex> hold(m);
                for (int c = 0; c < got.channels; ++c)
                    for (int y = y0; y < y1; ++y) {
                        ++seen[size_t(y)];
                        for (int x = 0; x < w; ++x) ref(got, c, x, y) = at(band, c, x, y - y0);
                    }
            },
            &stars, si, sd, k.xOffset);
        ASSERT_EQ(banded, k.banded);
        if (!banded) {
            EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), h); // nothing emitted
            continue;
        }
        // The counter sits inside the channel loop, so a row delivered once counts one per plane:
        // 3 for colour and 1 for grey. A larger number would mean overlapping bands, a smaller one
        // a gap.
        for (int y = 0; y < h; ++y) ASSERT_EQ(seen[size_t(y)], got.channels) << "row " << y;
        expectSameImage(got, want);
    }
}

TEST(Anaglyph, BandsGiveTheRowsOfTheWholePicture) {
    // Every band's rows must be those of the whole anaglyph: both warps, the sprites straddling the
    // bands (with occlusion), the grade, each mix with the glasses gains, swapped eyes, a grey source;
    // a source whose samples fall short of its size emits nothing.
    const int w = 3000, h = 150;
    const WideScene scene = wideScene(w, h);
    struct Case {
        const char* name;
        int mode;
        bool swap, grey, occlusion, shortSource;
    };
    const Case cases[] = {
        {"colour, occlusion", 0, false, false, true, false},
        {"half-colour, swapped eyes", 1, true, false, false, false},
        {"grey mix of a grey source", 2, false, true, true, false},
        {"optimised", 3, false, false, false, false},
        {"optimised, grey source, swapped", 3, true, true, false, false},
        {"samples short of the size", 0, false, false, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LVParams p;
        p.anaglyphMode = k.mode;
        p.swapEyes = k.swap;
        p.starOcclusion = k.occlusion ? 0.5f : 0.0f;
        p.postGamma = 1.3f;
        p.postContrast = 0.1f;
        Image source = k.grey ? filled(w, h, 0, 0.3f) : scene.src;
        // Half of the samples are dropped while the size fields stay, so the source no longer fits
        // its own description. The whole-picture call still yields a picture, but the banded one
        // has to report false without calling back.
        if (k.shortSource) source.data.resize(source.data.size() / 2);
        Image want;
        lve::renderAnaglyph(source, scene.depth, p, want, &scene.stars, {}, nullptr, nullptr, 0.9, 1.0, 0.8);

        Image got = want;
        std::fill(got.data.begin(), got.data.end(), -1.0f);
        std::vector<int> seen(size_t(h), 0);
        std::mutex m;
        const bool banded = lve::renderAnaglyphBands(
            source, scene.depth, p,
            [&](int y0, int y1, const Image& band) {
                ASSERT_EQ(band.width, w);
                ASSERT_EQ(band.height, y1 - y0);
                ASSERT_EQ(band.channels, 3);
                const std::lock_guard<std::mutex> hold(m);
                for (int y = y0; y < y1; ++y) {
                    // Here the count is taken once per row, outside the channel loop, so the value
                    // expected afterwards is 1 whatever the source.
                    ++seen[size_t(y)];
                    for (int c = 0; c < 3; ++c)
                        for (int x = 0; x < w; ++x) ref(got, c, x, y) = at(band, c, x, y - y0);
                }
            },
            &scene.stars, {}, 0.9, 1.0, 0.8);
        ASSERT_EQ(banded, !k.shortSource);
        if (!banded) {
            EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), h); // nothing emitted
            continue;
        }
        for (int y = 0; y < h; ++y) ASSERT_EQ(seen[size_t(y)], 1) << "row " << y;
        expectSameImage(got, want);
    }
}

TEST(Anaglyph, UnmixedBandsAreTheColourMixBeforeItsLimits) {
    // A caller that limits the samples itself takes the colour mix at gains of 1 unmixed: the first
    // eye's red and the second eye's green and blue, which limited to 0..1 (NaN to 0, -0 to +0) are
    // the bits of the whole anaglyph, swapped eyes and a grey source too. Another mix or gain goes
    // to the mixed bands as before. The source has samples above 1, below 0 and not a number.
    const int w = 3000, h = 150;
    WideScene scene = wideScene(w, h);
    // Every 97th sample over all three planes becomes 1.7, -0.4 or NaN in turn. The stride does
    // not divide the width of 3000, so the odd samples fall on different columns from row to row.
    for (size_t i = 0; i < scene.src.data.size(); i += 97)
        scene.src.data[i] = (i / 97) % 3 == 0 ? 1.7f : ((i / 97) % 3 == 1 ? -0.4f : std::nanf(""));
    struct Case {
        const char* name;
        int mode;
        bool swap, grey;
        double gainGreen;
        bool unmixed;
    };
    const Case cases[] = {
        {"colour", 0, false, false, 1.0, true},
        {"colour, swapped eyes", 0, true, false, 1.0, true},
        {"colour of a grey source", 0, false, true, 1.0, true},
        {"an unknown mode mixes as colour", 7, false, false, 1.0, true},
        {"colour with a gain", 0, false, false, 0.9, false},
        {"half-colour", 1, false, false, 1.0, false},
    };
    // This is the limiting that a caller of the unmixed path has to do itself. NaN and -0 both
    // fail v > 0 and become +0, matching the bits that the mixed path stores.
    const auto limited = [](float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LVParams p;
        p.anaglyphMode = k.mode;
        p.swapEyes = k.swap;
        Image source = scene.src;
        if (k.grey) {
            source = Image(w, h, 0);
            // The count is the length of the grey image, one plane, so the copy takes the red
            // plane and with it the out-of-range samples placed there.
            std::copy_n(scene.src.data.begin(), source.data.size(), source.data.begin());
        }
        Image want;
        lve::renderAnaglyph(source, scene.depth, p, want, &scene.stars, {}, nullptr, nullptr, 1.0,
                            k.gainGreen, 1.0);
        Image got = want;
        std::fill(got.data.begin(), got.data.end(), -1.0f);
        std::vector<int> mixed(size_t(h), 0), unmixed(size_t(h), 0);
        std::mutex m;
        // Two callbacks are offered and the renderer picks between them: the first receives
        // finished pictures, the second three bare planes before their limits. Both write into the
        // same picture and keep separate counters, so the route taken can be checked afterwards.
        const bool banded = lve::renderAnaglyphBands(
            source, scene.depth, p,
            [&](int y0, int y1, const Image& band) {
                const std::lock_guard<std::mutex> hold(m);
                for (int y = y0; y < y1; ++y) {
                    ++mixed[size_t(y)];
                    for (int c = 0; c < 3; ++c)
                        for (int x = 0; x < w; ++x) ref(got, c, x, y) = at(band, c, x, y - y0);
                }
            },
            &scene.stars, {}, 1.0, k.gainGreen, 1.0, std::nan(""),
            [&](int y0, int y1, const float* r, const float* g, const float* b) {
                const std::lock_guard<std::mutex> hold(m);
                const float* planes[3] = {r, g, b};
                for (int y = y0; y < y1; ++y) {
                    ++unmixed[size_t(y)];
                    for (int c = 0; c < 3; ++c)
                        for (int x = 0; x < w; ++x)
                            ref(got, c, x, y) = limited(planes[c][size_t(y - y0) * size_t(w) + size_t(x)]);
                }
            });
        ASSERT_TRUE(banded);
        for (int y = 0; y < h; ++y) {
            // Each row must come through exactly one of the two routes. A row sent through both
            // would still give the right picture, and just these counters would show it.
            ASSERT_EQ(unmixed[size_t(y)], k.unmixed ? 1 : 0) << "row " << y;
            ASSERT_EQ(mixed[size_t(y)], k.unmixed ? 0 : 1) << "row " << y;
        }
        ASSERT_EQ(got.data.size(), want.data.size());
        // Bytes are compared so that a -0 surviving the limits counts as a mismatch, which a float
        // comparison would let pass. The sizes are asserted first because memcmp trusts the length
        // it is given.
        EXPECT_EQ(std::memcmp(got.data.data(), want.data.data(), got.data.size() * sizeof(float)), 0);
    }
}

// ---- Concurrency -----------------------------------------------------------------

TEST(StereoThreads, ManyWorkersShareTheInputsAndGetTheSameFrames) {
    const Image src = gradientSource(120, 80);
    const Image depth = rampDepth(120, 80);
    std::vector<Star> stars;
    for (int i = 0; i < 40; ++i) stars.push_back(dotStar(3 * i, 2 * i, float(i) / 40.0f, 0.5f));
    LVParams p;
    p.starOcclusion = 0.6f;
    p.anaglyphMode = 3;
    p.postContrast = 0.2f;
    Image wantAnaglyph, wantWiggle;
    // The reference pictures are made before any worker starts, so they come from calls that had
    // no competition for shared state inside the renderers.
    lve::renderAnaglyph(src, depth, p, wantAnaglyph, &stars);
    lve::renderWiggleFrame(src, depth, 7, 30, 2.0, 0.5, p, wantWiggle, &stars);

    constexpr int kWorkers = 6;
    // The result vectors get their full length before the threads start. Each worker then writes
    // its own element and the vectors do not reallocate, so the results need no lock.
    std::vector<Image> anaglyphs(kWorkers), wiggles(kWorkers);
    std::vector<std::thread> workers;
    for (int t = 0; t < kWorkers; ++t)
        workers.emplace_back([&, t] {
            lve::renderAnaglyph(src, depth, p, anaglyphs[size_t(t)], &stars);
            lve::renderWiggleFrame(src, depth, 7, 30, 2.0, 0.5, p, wiggles[size_t(t)], &stars);
        });
    // All workers must have finished before the results are read below, and a std::thread
    // destroyed while still joinable would end the program.
    for (std::thread& w : workers) w.join();
    for (int t = 0; t < kWorkers; ++t) {
        SCOPED_TRACE(t);
        expectSameImage(anaglyphs[size_t(t)], wantAnaglyph);
        expectSameImage(wiggles[size_t(t)], wantWiggle);
    }
}

} // namespace
