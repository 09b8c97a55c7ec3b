#include "lv_depth.h"
#include "lv_engine.h"
#include "lv_engine_parallel.h"
#include "lv_stars.h"
#include "lv_stereo_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using lve::Image;
using lve::Star;

float at(const Image& img, int c, int x, int y) {
    return img.data[size_t(c) * img.planeSize() + size_t(y) * size_t(img.width) + size_t(x)];
}

Image filled(int w, int h, int kind, float v) {
    Image img(w, h, kind);
    std::fill(img.data.begin(), img.data.end(), v);
    return img;
}

// A star at integer centre (x, y) whose w x h sprite box is centred on it;
// every sprite sample of channel c at (col, row) is value(col, row, c).
template <class Fn>
Star spriteStar(double x, double y, int w, int h, int channels, float depth, Fn value,
                bool withAlpha = false) {
    Star s;
    s.x = x;
    s.y = y;
    s.depth = depth;
    s.brightness = 0.5f;
    s.spriteX0 = int(x) - w / 2;
    s.spriteY0 = int(y) - h / 2;
    s.spriteW = w;
    s.spriteH = h;
    s.spriteChannels = channels;
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col)
            for (int c = 0; c < channels; ++c) s.spriteColour.push_back(value(col, row, c));
    if (withAlpha) s.spriteAlpha.assign(size_t(w) * size_t(h), 1.0f);
    return s;
}

Star flatStar(double x, double y, int size, float depth, float v, int channels = 1) {
    return spriteStar(x, y, size, size, channels, depth, [v](int, int, int) { return v; });
}

// Draws with no parallax, no zoom and no occlusion unless given.
void drawPlain(const std::vector<Star>& stars, Image& out, double convergence = 0.5) {
    lve::drawStarSprites(stars, out, 20, convergence, 1, 0, 0, 0, -1, -1, nullptr, 0.0f);
}

// Columns (in row y, plane 0) whose value is above `above`.
std::vector<int> litColumns(const Image& img, int y, float above = 0.0f) {
    std::vector<int> cols;
    for (int x = 0; x < img.width; ++x)
        if (at(img, 0, x, y) > above) cols.push_back(x);
    return cols;
}

// ---- Drawing ---------------------------------------------------------------

TEST(StarSprites, StarsWithoutDepthOrSpriteDrawNothing) {
    struct Case {
        const char* name;
        void (*spoil)(Star&);
    };
    const Case kCases[] = {
        {"depth -1", [](Star& s) { s.depth = -1.0f; }},
        {"width 0", [](Star& s) { s.spriteW = 0; }},
        {"height 0", [](Star& s) { s.spriteH = 0; }},
        {"no colour list", [](Star& s) { s.spriteColour.clear(); }},
        {"excluded by erasure (depth -1, box kept, lists empty)",
         [](Star& s) {
             s.excluded = true;
             s.depth = -1.0f;
             s.spriteColour.clear();
             s.spriteAlpha.clear();
         }},
        {"colour list short of its box", [](Star& s) { s.spriteColour.resize(s.spriteColour.size() - 1); }},
        {"alpha list short of its box", [](Star& s) { s.spriteAlpha.assign(3, 1.0f); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Star s = flatStar(10, 10, 5, 0.5f, 0.4f);
        c.spoil(s);
        Image out(20, 20, 0);
        drawPlain({s}, out);
        for (float v : out.data) ASSERT_EQ(v, 0.0f);
    }
}

TEST(StarSprites, StarAtConvergenceLandsOneToOneOnItsBox) {
    // Each sprite sample distinct; an opaque-by-default sprite and one with a
    // graded alpha list.
    for (bool withAlpha : {false, true}) {
        SCOPED_TRACE(withAlpha ? "alpha list" : "no alpha list");
        Star s = spriteStar(
            12, 9, 5, 3, 1, 0.5f, [](int col, int row, int) { return 0.05f * float(row * 5 + col); },
            withAlpha);
        if (withAlpha)
            for (size_t i = 0; i < s.spriteAlpha.size(); ++i) s.spriteAlpha[i] = 0.5f + 0.03f * float(i);
        Image out(24, 18, 0);
        drawPlain({s}, out, 0.5);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                const int col = x - s.spriteX0, row = y - s.spriteY0;
                float want = 0.0f;
                if (col >= 0 && col < 5 && row >= 0 && row < 3) {
                    const size_t i = size_t(row * 5 + col);
                    want = s.spriteColour[i] * (withAlpha ? s.spriteAlpha[i] : 1.0f);
                }
                ASSERT_NEAR(at(out, 0, x, y), want, 1e-6) << x << "," << y;
            }
    }
}

TEST(StarSprites, ShiftFollowsTheEyeWarpAndTheDisparityLimit) {
    struct Case {
        const char* name;
        float depth;
        double convergence, dx, parallax, maxDisparity;
        int wantShift;
    };
    const Case kCases[] = {
        {"nearer than convergence moves right for dx +1", 1.0f, 0.5, 1, 20, 0, 5},
        {"nearer than convergence moves left for dx -1", 1.0f, 0.5, -1, 20, 0, -5},
        {"farther than convergence moves the other way", 0.0f, 0.5, 1, 20, 0, -5},
        {"shift of 20 limited to 5 by maxDisparity 10", 1.0f, 0.0, 1, 40, 10, 5},
        {"limit larger than the shift changes nothing", 1.0f, 0.0, 1, 40, 100, 20},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Image out(60, 5, 0);
        const std::vector<Star> stars{flatStar(30, 2, 1, c.depth, 0.7f)};
        lve::drawStarSprites(stars, out, c.parallax, c.convergence, c.dx, 0, c.maxDisparity, 0, -1, -1,
                             nullptr, 0.0f);
        EXPECT_EQ(litColumns(out, 2), std::vector<int>{30 + c.wantShift});
    }
}

TEST(StarSprites, VerticalShiftAndZoomAboutTheCentre) {
    // Depth 1, convergence 0, scale 1: g = 1, size factor 2, and the star moves
    // away from the centre by its offset times g.
    Image out(40, 40, 0);
    const std::vector<Star> stars{flatStar(25, 20, 3, 1.0f, 0.6f)};
    lve::drawStarSprites(stars, out, 0, 0.0, 0, 0, 0, 1.0, -1, -1, nullptr, 0.0f);
    // Centre (20, 20): the star at x 25 goes to 30. Sampling between the
    // sprite's first and last pixel centres (2 pixels apart) spans 4 pixels
    // at size 2: columns 29 to 32.
    EXPECT_EQ(litColumns(out, 20), (std::vector<int>{29, 30, 31, 32}));
    EXPECT_EQ(litColumns(out, 22), (std::vector<int>{29, 30, 31, 32}));
    EXPECT_TRUE(litColumns(out, 17).empty());

    // A vertical eye direction moves the sprite down.
    Image down(10, 30, 0);
    lve::drawStarSprites({flatStar(5, 10, 1, 1.0f, 0.6f)}, down, 20, 0.5, 0, 1, 0, 0, -1, -1, nullptr, 0.0f);
    EXPECT_GT(at(down, 0, 5, 15), 0.0f);
    EXPECT_EQ(at(down, 0, 5, 10), 0.0f);
}

TEST(StarSprites, AdditiveWithACeilingOfOneAndAFloorOfZero) {
    struct Case {
        const char* name;
        int spriteChannels;
        float sprite, before, after;
    };
    const Case kCases[] = {
        {"adds", 1, 0.25f, 0.5f, 0.75f},
        {"caps at 1", 1, 0.8f, 0.5f, 1.0f},
        {"a value already at 1 stays", 1, 0.3f, 1.0f, 1.0f},
        {"a value above 1 is not lowered to 1", 1, 0.3f, 1.4f, 1.4f},
        // A glow darker than the sky it was cut from (a star's dark halo) darkens.
        {"a negative sprite darkens", 1, -0.3f, 0.5f, 0.2f},
        {"down to 0", 1, -0.8f, 0.5f, 0.0f},
        {"a grey sprite lights all three planes of a colour view", 1, 0.2f, 0.1f, 0.3f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Image out = filled(7, 7, 1, c.before);
        drawPlain({flatStar(3, 3, 1, 0.5f, c.sprite, c.spriteChannels)}, out);
        for (int ch = 0; ch < 3; ++ch) EXPECT_FLOAT_EQ(at(out, ch, 3, 3), c.after) << "plane " << ch;
        EXPECT_FLOAT_EQ(at(out, 0, 2, 3), c.before);
    }
}

// A sprite drawn at its own size reads one sprite pixel per view pixel, but the
// drawing weighs the pixel right of it and the one below it too (by 0 there):
// a sample that is not finite spoils each view pixel that weighs it, so those
// keep what they held, and every other pixel gets its sprite pixel's light.
TEST(StarSprites, ASampleThatIsNotFiniteSpoilsThePixelsThatWeighIt) {
    struct Case {
        const char* name;
        bool inAlpha;
        float bad;
    };
    const Case kCases[] = {
        {"NaN colour", false, NAN},
        {"infinite colour", false, INFINITY},
        {"negative infinite colour", false, -INFINITY},
        {"NaN alpha", true, NAN},
        {"infinite alpha", true, INFINITY},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A 5 x 2 sprite whose box starts at view pixel (2, 1); its bad sample is at (2, 1) of the sprite.
        Star st = spriteStar(
            4, 2, 5, 2, 1, 0.5f, [](int, int, int) { return 0.25f; }, true);
        const size_t bad = size_t(1) * 5 + 2;
        (c.inAlpha ? st.spriteAlpha : st.spriteColour)[bad] = c.bad;
        Image out = filled(9, 5, 0, 0.5f);
        drawPlain({st}, out);
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 5; ++col) {
                // Sprite pixels (1, 0), (2, 0), (1, 1) and (2, 1) weigh (2, 1): the one left and those above.
                const bool spoilt = col == 1 || col == 2;
                EXPECT_EQ(at(out, 0, 2 + col, 1 + row), spoilt ? 0.5f : 0.75f)
                    << "sprite pixel " << col << ", " << row;
            }
    }
}

TEST(StarSprites, ANaNAnywhereInALargerSpriteSpoilsOnlyThePixelsThatWeighIt) {
    // A 13 x 3 colour sprite with alpha, a NaN put into each of its samples in turn: a NaN colour
    // spoils its plane of the view pixels that weigh it (the pixel itself, the one left of it and
    // those above, as the drawing's taps reach right and down, repeating the last column and row), a
    // NaN alpha every plane of them; every other pixel gets its sprite pixel's light.
    constexpr int kW = 13, kH = 3;
    for (int channel = 0; channel <= 3; ++channel) // 3: the alpha
        for (int by = 0; by < kH; ++by)
            for (int bx = 0; bx < kW; ++bx) {
                Star st = spriteStar(
                    8, 3, kW, kH, 3, 0.5f, [](int, int, int) { return 0.25f; }, true);
                const size_t pixel = size_t(by) * kW + size_t(bx);
                if (channel == 3)
                    st.spriteAlpha[pixel] = NAN;
                else
                    st.spriteColour[pixel * 3 + size_t(channel)] = NAN;
                Image out = filled(20, 8, 1, 0.5f);
                drawPlain({st}, out);
                for (int row = 0; row < kH; ++row)
                    for (int col = 0; col < kW; ++col) {
                        const bool weighs = (bx == col || bx == std::min(col + 1, kW - 1)) &&
                                            (by == row || by == std::min(row + 1, kH - 1));
                        for (int c = 0; c < 3; ++c) {
                            const bool spoilt = weighs && (channel == 3 || channel == c);
                            ASSERT_EQ(at(out, c, 2 + col, 2 + row), spoilt ? 0.5f : 0.75f)
                                << "NaN in " << (channel == 3 ? "alpha" : "colour") << " at sprite pixel "
                                << bx << ", " << by << "; view plane " << c << ", sprite pixel " << col
                                << ", " << row;
                        }
                    }
            }
}

TEST(StarSprites, ColourSpriteFillsMatchingPlanes) {
    Star s = spriteStar(3, 3, 1, 1, 3, 0.5f, [](int, int, int c) { return 0.1f * float(c + 1); });
    Image colour(7, 7, 1);
    drawPlain({s}, colour);
    EXPECT_FLOAT_EQ(at(colour, 0, 3, 3), 0.1f);
    EXPECT_FLOAT_EQ(at(colour, 1, 3, 3), 0.2f);
    EXPECT_FLOAT_EQ(at(colour, 2, 3, 3), 0.3f);
    // A colour sprite in a grey view adds its channel 0.
    Image grey(7, 7, 0);
    drawPlain({s}, grey);
    EXPECT_FLOAT_EQ(at(grey, 0, 3, 3), 0.1f);
}

TEST(StarSprites, OcclusionHidesFarStarsBehindNearerScenery) {
    // Scene depth, one row: 0.3 (the star's depth), 0.3005 (in front by less
    // than 0.001) and, on the right half, 0.3011 (just over depth + 0.001).
    Image scene(10, 1, 0);
    for (int x = 0; x < 10; ++x) scene.data[size_t(x)] = x < 3 ? 0.3f : (x < 5 ? 0.3005f : 0.3011f);
    std::vector<Star> row;
    for (int x = 0; x < 10; ++x) row.push_back(flatStar(x, 0, 1, 0.3f, 0.5f));

    struct Case {
        const char* name;
        float starDepth, occlusion;
        const Image* scene;
        int wantLit;
    };
    const Image wrongSize(10, 2, 0);
    const Case kCases[] = {
        {"star at 0.3 below threshold 0.5: hidden where scene > 0.301", 0.3f, 0.5f, &scene, 5},
        {"star at 0.6 above the threshold is never hidden", 0.6f, 0.5f, &scene, 10},
        {"occlusion 0 switches the test off", 0.3f, 0.0f, &scene, 10},
        {"a scene depth of another size is ignored", 0.3f, 0.5f, &wrongSize, 10},
        {"no scene depth", 0.3f, 0.5f, nullptr, 10},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<Star> stars = row;
        for (Star& s : stars) s.depth = c.starDepth;
        Image out(10, 1, 0);
        // Convergence at the star depth keeps every star on its own pixel.
        lve::drawStarSprites(stars, out, 20, c.starDepth, 1, 0, 0, 0, -1, -1, c.scene, c.occlusion);
        EXPECT_EQ(int(litColumns(out, 0).size()), c.wantLit);
        if (c.wantLit == 5) {
            EXPECT_EQ(litColumns(out, 0), (std::vector<int>{0, 1, 2, 3, 4}));
        }
    }
}

TEST(StarSprites, SpritesAcrossTheBorderAreClipped) {
    struct Case {
        const char* name;
        double x, y;
        int wantLit;
    };
    const Case kCases[] = {
        {"left edge", 0, 4, 3 * 5},         {"top-left corner", 0, 0, 3 * 3},
        {"bottom-right corner", 9, 9, 9},   {"wholly outside left", -20, 4, 0},
        {"wholly outside below", 4, 40, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Image out(10, 10, 0);
        drawPlain({flatStar(c.x, c.y, 5, 0.5f, 0.5f)}, out);
        int lit = 0;
        for (float v : out.data) lit += v > 0.0f;
        EXPECT_EQ(lit, c.wantLit);
    }
}

TEST(StarSprites, TallViewsDrawWholeSprites) {
    // Sprites are filed by bands of rows; one that straddles a band boundary
    // (or grows across several) is still drawn whole.
    struct Case {
        const char* name;
        double y, scale;
        int wantRows;
    };
    const Case kCases[] = {
        {"5-row sprite around row 31", 31, 0.0, 5},
        {"5-row sprite around row 64", 64, 0.0, 5},
        {"sprite grown to 8 times its size", 100, 7.0, 32},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Image out(40, 200, 0);
        // Depth 1 with convergence 0 and the centre on the star: only the zoom acts.
        lve::drawStarSprites({flatStar(20, c.y, 5, 1.0f, 0.5f)}, out, 0, 0.0, 1, 0, 0, c.scale, 20, c.y,
                             nullptr, 0.0f);
        int rows = 0;
        for (int y = 0; y < out.height; ++y) rows += !litColumns(out, y).empty();
        EXPECT_EQ(rows, c.wantRows);
    }
}

TEST(StarSprites, ManyStarsDrawnTogetherEqualOneByOne) {
    // Enough sprite work to take the banded (multi-threaded) path; overlapping
    // sprites must still be added in list order at every pixel.
    std::vector<Star> stars;
    uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    for (int i = 0; i < 30000; ++i) {
        const double x = next() * 400.0, y = next() * 300.0;
        Star s = spriteStar(
            x, y, 5, 5, 3, float(next()),
            [&](int col, int row, int c) { return float(0.05 + 0.01 * (col + row + c)); }, true);
        s.x = x; // fractional centres: bilinear sampling between sprite pixels
        s.y = y;
        stars.push_back(std::move(s));
    }
    Image together = filled(400, 300, 1, 0.1f);
    lve::drawStarSprites(stars, together, 20, 0.4, 1, 0.3, 6, 0.2, -1, -1, nullptr, 0.0f);
    Image oneByOne = filled(400, 300, 1, 0.1f);
    for (const Star& s : stars)
        lve::drawStarSprites({s}, oneByOne, 20, 0.4, 1, 0.3, 6, 0.2, -1, -1, nullptr, 0.0f);
    ASSERT_EQ(together.data.size(), oneByOne.data.size());
    for (size_t i = 0; i < together.data.size(); ++i) ASSERT_EQ(together.data[i], oneByOne.data[i]) << i;
}

// `count` square colour sprites with alpha, of odd sizes 3 .. 13, at random
// fractional centres over a W x H view and random depths, from a fixed seed.
std::vector<Star> scatteredSprites(int W, int H, int count, uint32_t seed) {
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    std::vector<Star> stars;
    for (int i = 0; i < count; ++i) {
        const double x = next() * W, y = next() * H;
        const int size = 3 + 2 * int(next() * 6);
        stars.push_back(spriteStar(
            x, y, size, size, 3, float(next()),
            [&](int col, int row, int c) { return float(0.05 + 0.01 * (col + row + c)); }, true));
    }
    return stars;
}

// A scene depth of blocks at ten depths.
Image blockyScene(int W, int H) {
    Image scene(W, H, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            scene.data[size_t(y) * W + size_t(x)] = float((x / 7 + y / 5) % 10) / 10.0f;
    return scene;
}

// The sprites `layout` files drawn band by band (`bandRows` rows a band, over the scene's depths) into
// bands of 0.1, put together into a W x H colour picture: what the banded anaglyph draws.
Image drawnBandByBand(const std::vector<Star>& stars, const lve::detail::SpriteBands& layout,
                      const Image& scene, int W, int H, int bandRows) {
    Image got = filled(W, H, 1, 0.1f);
    for (int b = 0; b * bandRows < H; ++b) {
        const int y0 = b * bandRows, rows = std::min(bandRows, H - y0);
        Image band = filled(W, rows, 1, 0.1f);
        lve::detail::drawStarSpritesBand(stars, layout, b, band, scene.data.data() + size_t(y0) * W, 0.6f);
        for (int ch = 0; ch < 3; ++ch)
            std::memcpy(got.data.data() + size_t(ch) * got.planeSize() + size_t(y0) * W,
                        band.data.data() + size_t(ch) * band.planeSize(), size_t(rows) * W * sizeof(float));
    }
    return got;
}

bool sameSamples(const Image& a, const Image& b) {
    return a.data.size() == b.data.size() &&
           std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0;
}

TEST(StarSprites, ARegionOfTheViewGetsExactlyTheWholeViewsSprites) {
    // Overlapping sprites with fractional centres across the region's edges,
    // hidden in part behind a scene depth; a view drawn only in a region
    // holds the whole view's pixels there and its old pixels elsewhere.
    constexpr int W = 300, H = 200;
    const std::vector<Star> stars = scatteredSprites(W, H, 3000, 3);
    const Image scene = blockyScene(W, H);

    struct Case {
        const char* name;
        lve::detail::PixelRect region;
    };
    const Case kCases[] = {
        {"inside", {90, 40, 170, 95}},
        {"a corner", {0, 0, 33, 21}},
        {"past the far edges: clipped", {250, 150, 400, 400}},
        {"one pixel", {123, 77, 124, 78}},
        {"the whole view", {0, 0, W, H}},
        {"empty", {50, 50, 50, 80}},
    };
    Image whole = filled(W, H, 1, 0.1f);
    lve::drawStarSprites(stars, whole, 20, 0.4, 1, 0.3, 6, 0.2, -1, -1, &scene, 0.6f);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Image got = filled(W, H, 1, 0.1f);
        lve::detail::drawStarSpritesRegion(stars, got, 20, 0.4, 1, 0.3, 6, 0.2, -1, -1, c.region, &scene,
                                           0.6f);
        const lve::detail::PixelRect& r = c.region;
        for (int ch = 0; ch < 3; ++ch)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const bool in = x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
                    const float want = in ? at(whole, ch, x, y) : 0.1f;
                    const float have = at(got, ch, x, y);
                    ASSERT_EQ(std::memcmp(&want, &have, sizeof(float)), 0)
                        << x << "," << y << " plane " << ch;
                }
    }
}

// Sprites filed band by band (some stars without depth, some off the view, many straddling bands) and
// drawn one band at a time give the whole view's pixels on any number of threads, with the same filing.
TEST(StarSprites, SpritesFiledInBandsOnAnyNumberOfThreadsDrawTheWholeView) {
    constexpr int W = 300, H = 200, kBandRows = 7;
    std::vector<Star> stars = scatteredSprites(W, H, 3000, 5);
    for (size_t i = 0; i < stars.size(); i += 7) stars[i].depth = -1.0f; // not drawn
    for (size_t i = 3; i < stars.size(); i += 11) stars[i].y += 2.0 * H; // below the view
    const Image scene = blockyScene(W, H);
    Image whole = filled(W, H, 1, 0.1f);
    lve::drawStarSprites(stars, whole, 20, 0.4, -1, 0.3, 6, 0.2, -1, -1, &scene, 0.6f);
    lve::detail::SpriteBands alone;
    {
        const lve::detail::WorkerCountOverride one(1);
        lve::detail::layoutStarSprites(stars, W, H, 20, 0.4, -1, 0.3, 6, 0.2, -1, -1, kBandRows, alone);
    }
    for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        const lve::detail::WorkerCountOverride count(threads);
        lve::detail::SpriteBands layout;
        lve::detail::layoutStarSprites(stars, W, H, 20, 0.4, -1, 0.3, 6, 0.2, -1, -1, kBandRows, layout);
        EXPECT_EQ(layout.first, alone.first);
        EXPECT_EQ(layout.stars, alone.stars);
        ASSERT_TRUE(sameSamples(drawnBandByBand(stars, layout, scene, W, H, kBandRows), whole));
    }
}

// The two eyes' layouts made together are each the layout of that eye made alone, on any number of
// threads, the sprites' finiteness included: sprites with a NaN or an infinity (in colour or in alpha)
// are never taken as finite, and drawn band by band they give the whole view's pixels.
TEST(StarSprites, BothEyesLaidOutTogetherMatchEachEyeLaidOutAlone) {
    constexpr int W = 300, H = 200, kBandRows = 7;
    std::vector<Star> stars = scatteredSprites(W, H, 3000, 9);
    for (size_t i = 0; i < stars.size(); i += 13) stars[i].depth = -1.0f; // not drawn
    const float kBad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    for (size_t i = 5, k = 0; i < stars.size(); i += 17, ++k) {
        Star& st = stars[i];
        const size_t at = size_t(k * 7) % st.spriteAlpha.size();
        if (k % 2 == 0)
            st.spriteColour[at * 3 + k % 3] = kBad[k % 4 / 2];
        else
            st.spriteAlpha[at] = kBad[k % 4 / 2];
    }
    const Image scene = blockyScene(W, H);
    for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        const lve::detail::WorkerCountOverride count(threads);
        lve::detail::SpriteBands left, right, leftAlone, rightAlone;
        lve::detail::layoutStarSpritePair(stars, W, H, 20, 0.4, 0.3, 6, 0.2, -1, -1, kBandRows, left, right);
        lve::detail::layoutStarSprites(stars, W, H, 20, 0.4, +1, 0.3, 6, 0.2, -1, -1, kBandRows, leftAlone);
        lve::detail::layoutStarSprites(stars, W, H, 20, 0.4, -1, 0.3, 6, 0.2, -1, -1, kBandRows, rightAlone);
        const lve::detail::SpriteBands* pairs[2][2] = {{&left, &leftAlone}, {&right, &rightAlone}};
        for (int e = 0; e < 2; ++e) {
            const lve::detail::SpriteBands& got = *pairs[e][0];
            const lve::detail::SpriteBands& want = *pairs[e][1];
            EXPECT_EQ(got.dx, want.dx);
            EXPECT_EQ(got.first, want.first);
            EXPECT_EQ(got.stars, want.stars);
            EXPECT_EQ(got.finite, want.finite);
        }
        for (size_t i = 5; i < stars.size(); i += 17) EXPECT_EQ(left.finite[i], 0) << i;
        const double dxs[2] = {+1, -1};
        for (int e = 0; e < 2; ++e) {
            Image whole = filled(W, H, 1, 0.1f);
            lve::drawStarSprites(stars, whole, 20, 0.4, dxs[e], 0.3, 6, 0.2, -1, -1, &scene, 0.6f);
            ASSERT_TRUE(sameSamples(drawnBandByBand(stars, *pairs[e][0], scene, W, H, kBandRows), whole))
                << "eye " << e;
        }
    }
}

// Finiteness kept between layouts of one list: whatever the list went through, each eye's layout made
// with the kept answers draws, band by band, exactly the whole view's pixels, and a sprite made
// non-finite is never drawn as a finite one unless its owner keeps the list's number (which it must
// not when it rewrites a sprite).
TEST(StarSprites, KeptFinitenessServesOnlyTheListItWasWorkedOutFor) {
    constexpr int W = 300, H = 200, kBandRows = 7;
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    const Image scene = blockyScene(W, H);
    auto drawnLikeTheWholeView = [&](const std::vector<Star>& stars, lve::SpriteChecks& checks) {
        lve::detail::SpriteBands eyes[2];
        lve::detail::layoutStarSpritePair(stars, W, H, 20, 0.4, 0.3, 6, 0.2, -1, -1, kBandRows, eyes[0],
                                          eyes[1], &checks);
        const double dxs[2] = {+1, -1};
        for (int e = 0; e < 2; ++e) {
            Image whole = filled(W, H, 1, 0.1f);
            lve::drawStarSprites(stars, whole, 20, 0.4, dxs[e], 0.3, 6, 0.2, -1, -1, &scene, 0.6f);
            if (!sameSamples(drawnBandByBand(stars, eyes[e], scene, W, H, kBandRows), whole)) return false;
        }
        return true;
    };
    struct Case {
        const char* name;
        // Changes the list (and the number its owner gives it) after a first layout.
        void (*change)(std::vector<Star>& stars, uint64_t& list);
        bool kept; // the first layout's answers serve the second
    };
    const Case kCases[] = {
        {"the same list", [](std::vector<Star>&, uint64_t&) {}, true},
        {"new depths only",
         [](std::vector<Star>& s, uint64_t&) {
             for (size_t i = 0; i < s.size(); i += 5) s[i].depth = s[i].depth < 0.0f ? 0.5f : -1.0f;
         },
         true},
        {"a colour rewritten in place, new number",
         [](std::vector<Star>& s, uint64_t& list) {
             for (size_t i = 1; i < s.size(); i += 9) s[i].spriteColour[i % s[i].spriteColour.size()] = kNaN;
             ++list;
         },
         false},
        {"an alpha rewritten in place, new number",
         [](std::vector<Star>& s, uint64_t& list) {
             for (size_t i = 2; i < s.size(); i += 9) s[i].spriteAlpha[i % s[i].spriteAlpha.size()] = kNaN;
             ++list;
         },
         false},
        {"a shorter list of the same number",
         [](std::vector<Star>& s, uint64_t&) {
             s.pop_back();
             s[3].spriteColour[0] = kNaN;
         },
         false},
        {"another list of the same number",
         [](std::vector<Star>& s, uint64_t&) {
             std::vector<Star> copy = s;
             copy[4].spriteAlpha[0] = kNaN;
             s.swap(copy);
         },
         false},
        {"no number",
         [](std::vector<Star>& s, uint64_t& list) {
             s[6].spriteColour[0] = kNaN;
             list = 0;
         },
         false},
    };
    for (const int threads : {1, 8}) {
        const lve::detail::WorkerCountOverride count(threads);
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            std::vector<Star> stars = scatteredSprites(W, H, 3000, 21);
            for (size_t i = 0; i < stars.size(); i += 13) stars[i].depth = -1.0f; // not drawn
            for (size_t i = 0; i < stars.size(); i += 29) stars[i].spriteColour[0] = kNaN;
            lve::SpriteChecks checks;
            checks.list = 7;
            ASSERT_TRUE(drawnLikeTheWholeView(stars, checks));
            ASSERT_EQ(checks.checkedList, 7u);
            const std::vector<uint8_t> first = checks.finite;
            c.change(stars, checks.list);
            ASSERT_TRUE(drawnLikeTheWholeView(stars, checks));
            if (c.kept) {
                EXPECT_EQ(checks.finite, first);
            }
            if (checks.list == 0) {
                EXPECT_EQ(checks.checkedList, 7u) << "nothing kept without a number";
                continue;
            }
            EXPECT_EQ(checks.checkedList, checks.list);
            EXPECT_EQ(checks.checkedAt, stars.data());
            ASSERT_EQ(checks.finite.size(), stars.size());
            for (size_t i = 0; i < stars.size(); ++i) {
                const Star& st = stars[i];
                const bool finite = std::all_of(st.spriteColour.begin(), st.spriteColour.end(),
                                                [](float v) { return std::isfinite(v); }) &&
                                    std::all_of(st.spriteAlpha.begin(), st.spriteAlpha.end(),
                                                [](float v) { return std::isfinite(v); });
                ASSERT_EQ(checks.finite[i] != 0, finite) << i;
            }
        }
    }
}

TEST(StarSprites, APartOfTheViewHeldAloneGetsTheWholeViewsSprites) {
    // An image holding only a part of the view (as a flyby frame's eye view
    // does) and the scene depth of that part: drawn in a region, it holds the
    // whole view's pixels there and its old pixels elsewhere. With the zoom
    // the sprites take the general path, without it the whole-pixel one.
    constexpr int W = 300, H = 200;
    const std::vector<Star> stars = scatteredSprites(W, H, 2000, 5);
    const Image scene = blockyScene(W, H);

    using lve::detail::PixelRect;
    struct Case {
        const char* name;
        PixelRect held, region;
    };
    const Case kCases[] = {
        {"the part itself", {70, 30, 190, 110}, {70, 30, 190, 110}},
        {"inside the part", {70, 30, 190, 110}, {90, 40, 170, 95}},
        {"past the part: clipped to it", {70, 30, 190, 110}, {0, 0, W, H}},
        {"a part at the far corner", {211, 143, W, H}, {200, 100, W, H}},
        {"the whole view", {0, 0, W, H}, {20, 10, 280, 190}},
    };
    const double kScales[] = {0.2, 0.0};
    for (const double scale : kScales) {
        Image whole = filled(W, H, 1, 0.1f);
        lve::drawStarSprites(stars, whole, 20, 0.4, 1, 0.3, 6, scale, -1, -1, &scene, 0.6f);
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message() << c.name << ", zoom " << scale);
            const PixelRect& h = c.held;
            const int pw = h.x1 - h.x0, ph = h.y1 - h.y0;
            Image part = filled(pw, ph, 1, 0.1f), partScene(pw, ph, 0);
            for (int y = 0; y < ph; ++y)
                for (int x = 0; x < pw; ++x)
                    partScene.data[size_t(y) * size_t(pw) + size_t(x)] =
                        scene.data[size_t(y + h.y0) * W + size_t(x + h.x0)];
            lve::detail::drawStarSpritesRegion(stars, part, 20, 0.4, 1, 0.3, 6, scale, -1, -1, c.region,
                                               &partScene, 0.6f, &h, W, H);
            const PixelRect& r = c.region;
            for (int ch = 0; ch < 3; ++ch)
                for (int y = 0; y < ph; ++y)
                    for (int x = 0; x < pw; ++x) {
                        const int vx = x + h.x0, vy = y + h.y0;
                        const bool in = vx >= r.x0 && vx < r.x1 && vy >= r.y0 && vy < r.y1;
                        const float want = in ? at(whole, ch, vx, vy) : 0.1f;
                        const float have = at(part, ch, x, y);
                        ASSERT_EQ(std::memcmp(&want, &have, sizeof(float)), 0)
                            << vx << "," << vy << " plane " << ch;
                    }
        }
    }
}

// Samples for every branch of the additive blend: mostly ordinary values, often one of the odd
// ones (above 1, negative, -0, NaN, infinite, tiny), drawn from a seeded generator.
struct BlendSamples {
    static constexpr float kOdd[] = {0.0f,
                                     -0.0f,
                                     1.0f,
                                     1.5f,
                                     -0.25f,
                                     std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     0.999999f,
                                     1e-30f};
    explicit BlendSamples(unsigned seed) : rng(seed) {}
    float operator()() {
        const int k = pick(rng);
        return k < int(std::size(kOdd)) ? kOdd[k] : unit(rng);
    }
    std::mt19937 rng;
    std::uniform_real_distribution<float> unit{-0.3f, 1.2f};
    std::uniform_int_distribution<int> pick{0, 3 * int(std::size(kOdd))};
};

TEST(StarSprites, ARowOfASpriteAddsTheSameBitsFourSamplesAtATime) {
    // Rows of every length up to a few blocks of four, with light and view values that take each
    // branch of the additive blend: above 1, negative, -0, NaN and infinite samples, alphas that are
    // 0, negative, capped or NaN, and a scene hiding some samples (NaN hides none).
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        size_t stride;
        bool alpha;
        bool scene;
    };
    const Case cases[] = {
        {"grey sprite, no alpha", 1, false, false},
        {"grey sprite with alpha", 1, true, false},
        {"colour sprite with alpha and scene", 3, true, true},
        {"colour sprite, scene only", 3, false, true},
        {"two channels with alpha", 2, true, false},
    };
    BlendSamples sample(7);
    auto& rng = sample.rng;
    auto& unit = sample.unit;
    const float hideAbove = 0.501f;
    for (const Case& c : cases)
        for (int count = 0; count <= 19; ++count)
            for (int round = 0; round < 20; ++round) {
                const size_t n = static_cast<size_t>(count);
                // Three samples past the row, which must stay as they are, and light to draw them.
                std::vector<float> view(n + 3), light((n + 3) * c.stride), alpha(n + 3), scene(n + 3);
                for (float& v : view) v = sample();
                for (float& v : light) v = sample();
                for (float& v : alpha) v = sample();
                for (float& v : scene) v = round % 2 ? hideAbove : unit(rng) * 0.5f + 0.3f;
                if (count > 0) scene[0] = nan;
                for (size_t j = n; j < n + 3; ++j) {
                    view[j] = 0.25f;
                    alpha[j] = 1.0f;
                    scene[j] = 0.0f;
                    for (size_t k = 0; k < c.stride; ++k) light[j * c.stride + k] = 0.5f;
                }
                const std::vector<float> before = view;
                std::vector<float> plain = view, wide = view;
                const float* a = c.alpha ? alpha.data() : nullptr;
                const float* sc = c.scene ? scene.data() : nullptr;
                lve::detail::addSpriteRowPlain(plain.data(), light.data(), c.stride, a, sc, hideAbove, count);
                lve::detail::addSpriteRow(wide.data(), light.data(), c.stride, a, sc, hideAbove, count);
                ASSERT_EQ(std::memcmp(plain.data(), wide.data(), plain.size() * sizeof(float)), 0)
                    << c.name << ", " << count << " samples, round " << round;
                ASSERT_EQ(std::memcmp(wide.data() + n, before.data() + n, 3 * sizeof(float)), 0)
                    << c.name << ": a sample past the row changed, " << count << " samples, round " << round;
            }
}

// A sprite drawn into the planes a case names with the light of the channels it names, with or
// without alpha and a scene depth to hide behind.
struct SpritePlanesCase {
    const char* name;
    size_t stride;
    std::vector<int> planes;
    std::vector<size_t> channels;
    bool alpha;
    bool scene;
};

TEST(StarSprites, ASpriteDrawnInOneCallAddsTheBitsOfItsRowsOneByOne) {
    // A sprite of four rows over six view rows (the first and last read no sprite row), drawn into
    // the planes each case names with the light of the channels it names: one call, four and (where
    // the processor has them) eight samples at a time, against a call per row and plane, with the
    // light, view and alpha values that take each branch of the blend, rows of every length up to a
    // few blocks of eight, and light of one to five channels a pixel (picked out of loaded samples,
    // or gathered where the eight lie too far apart).
    using Case = SpritePlanesCase;
    const Case cases[] = {
        {"grey sprite into one plane", 1, {0}, {0}, true, false},
        {"first eye of the colour mix: red alone", 3, {0}, {0}, true, true},
        {"second eye of the colour mix: green and blue", 3, {1, 2}, {1, 2}, true, false},
        {"all three planes, scene, no alpha", 3, {0, 1, 2}, {0, 1, 2}, false, true},
        {"grey sprite into three planes and a fourth", 1, {0, 1, 2, 3}, {0, 0, 0, 0}, true, true},
        {"two channels, the second into one plane", 2, {0}, {1}, true, true},
        {"four channels, the last two into two planes", 4, {2, 0}, {3, 2}, true, false},
        {"five channels a pixel, two of them", 5, {1, 3}, {4, 0}, false, true},
    };
    BlendSamples sample(11);
    auto& rng = sample.rng;
    auto& unit = sample.unit;
    constexpr int kViewRows = 6, kSpriteRows = 4, kPlanes = 4;
    const float hideAbove = 0.501f;
    for (const Case& c : cases)
        for (int count = 0; count <= 27; ++count)
            for (int round = 0; round < 8; ++round) {
                // Columns around the drawn ones, which must stay as they are.
                const size_t viewRow = size_t(count) + 5, viewPlane = viewRow * kViewRows;
                const size_t lightRow = size_t(count) + 2;
                std::vector<float> view(viewPlane * kPlanes), light(lightRow * kSpriteRows * c.stride);
                std::vector<float> alpha(lightRow * kSpriteRows), scene(viewPlane);
                for (float& v : view) v = sample();
                for (float& v : light) v = sample();
                for (float& v : alpha) v = sample();
                for (float& v : scene) v = round % 2 ? hideAbove : unit(rng) * 0.5f + 0.3f;
                std::vector<float> plain = view, four = view, wide = view;
                auto rows = [&](std::vector<float>& out) {
                    return lve::detail::SpriteRows{out.data() + 2,
                                                   viewRow,
                                                   viewPlane,
                                                   c.planes.data(),
                                                   c.channels.data(),
                                                   int(c.planes.size()),
                                                   light.data() + c.stride,
                                                   c.stride,
                                                   lightRow,
                                                   c.alpha ? alpha.data() + 1 : nullptr,
                                                   c.scene ? scene.data() + 2 : nullptr,
                                                   hideAbove,
                                                   count};
                };
                lve::detail::addSpriteRowsPlain(rows(plain), 0, kViewRows - 1, 0, 1.0, kSpriteRows);
                {
                    const lve::detail::SpriteFourLanes atMostFour;
                    lve::detail::addSpriteRows(rows(four), 0, kViewRows - 1, 0, 1.0, kSpriteRows);
                }
                lve::detail::addSpriteRows(rows(wide), 0, kViewRows - 1, 0, 1.0, kSpriteRows);
                ASSERT_EQ(std::memcmp(plain.data(), four.data(), plain.size() * sizeof(float)), 0)
                    << c.name << ", four at a time, " << count << " samples a row, round " << round;
                ASSERT_EQ(std::memcmp(plain.data(), wide.data(), plain.size() * sizeof(float)), 0)
                    << c.name << ", widest form, " << count << " samples a row, round " << round;
            }
}

TEST(StarSprites, AScaledSpriteRowAddsTheSameBitsEightColumnsAtATime) {
    // A row of a sprite drawn grown or shrunk (bilinear taps of two sprite rows), eight columns at a
    // time against column by column: size factors whose eight taps lie close together and ones
    // spread so far that the taps are gathered, sprites one pixel wide, columns past either side of
    // the sprite and on its last column exactly, every tail length, positions that are not numbers,
    // and the light, view and alpha values that take each branch of the blend.
    using Case = SpritePlanesCase;
    const Case cases[] = {
        {"colour sprite, all three planes, alpha and scene", 3, {0, 1, 2}, {0, 1, 2}, true, true},
        {"second eye of the colour mix: green and blue", 3, {1, 2}, {1, 2}, true, false},
        {"grey sprite into three planes and a fourth, no alpha", 1, {0, 1, 2, 3}, {0, 0, 0, 0}, false, true},
        {"two channels into one plane", 2, {0}, {1}, true, false},
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Size factors, and sprite columns the first view column reads (view column c reads the
    // sprite at (c + 0.5 - X) / s + ox - 0.5).
    const double factors[] = {1.0, 2.0, 1.05, 0.97, 1.6, 3.0, 0.7, 0.5, 0.3, 0.12, 0.0, -1.0, nan};
    BlendSamples sample(13);
    auto& rng = sample.rng;
    auto& unit = sample.unit;
    std::uniform_int_distribution<int> side(1, 24), height(1, 4), tail(0, 21);
    std::uniform_real_distribution<double> shift(-6.0, 6.0);
    constexpr int kPlanes = 4;
    const float hideAbove = 0.501f;
    for (const Case& c : cases)
        for (const double s : factors)
            for (int round = 0; round < 40; ++round) {
                const int sw = round % 8 == 0 ? 1 : side(rng), sh = height(rng);
                const int count = tail(rng), colOffset = 3;
                const int c0 = colOffset + 2 + round % 5;
                const size_t viewRow = size_t(c0 - colOffset + count + 4);
                std::vector<float> light(size_t(sw) * size_t(sh) * c.stride), alpha(size_t(sw) * size_t(sh));
                std::vector<float> view(viewRow * kPlanes), scene(viewRow);
                for (float& v : view) v = sample();
                for (float& v : light) v = sample();
                for (float& v : alpha) v = sample();
                for (float& v : scene) v = round % 2 ? hideAbove : unit(rng) * 0.5f + 0.3f;
                const int ty = round % sh, by = std::min(ty + 1, sh - 1);
                // Every fourth round the columns read whole sprite columns (the last one too).
                const bool whole = round % 4 == 1;
                const double X = round == 5 ? nan : whole ? double(c0) + 0.5 : double(c0) + shift(rng);
                const double ox = whole ? 0.5 : double(sw) / 2.0 + shift(rng) * 0.25;
                std::vector<float> plain = view, wide = view;
                auto row = [&](std::vector<float>& out) {
                    return lve::detail::ScaledSpriteRow{out.data(),
                                                        viewRow,
                                                        c.planes.data(),
                                                        c.channels.data(),
                                                        int(c.planes.size()),
                                                        light.data(),
                                                        c.stride,
                                                        sw,
                                                        c.alpha ? alpha.data() : nullptr,
                                                        c.scene ? scene.data() : nullptr,
                                                        hideAbove,
                                                        ty,
                                                        by,
                                                        round % 3 == 0 ? 0.0 : unit(rng) * 0.8 + 0.1,
                                                        X,
                                                        s,
                                                        ox,
                                                        c0,
                                                        c0 + count - 1,
                                                        colOffset};
                };
                const lve::detail::ScaledSpriteRow b = row(plain);
                lve::detail::ScaledSpriteRow bw = b;
                bw.view = wide.data();
                lve::detail::addScaledSpriteRowPlain(b);
                lve::detail::addScaledSpriteRow(bw);
                ASSERT_EQ(std::memcmp(plain.data(), wide.data(), plain.size() * sizeof(float)), 0)
                    << c.name << ", size factor " << s << ", " << count << " columns, sprite " << sw << " x "
                    << sh << ", round " << round;
            }
}

TEST(StarSprites, ARowOfASpriteBlendsAsTheDrawingDoes) {
    // The plain row against the blend worked out by hand: light x alpha added up to 1, a darker light
    // taken away down to 0, a hidden or transparent sample untouched.
    const float view[] = {0.5f, 0.9f, 0.5f, 0.2f, 0.5f, 0.5f, 1.5f};
    const float light[] = {0.25f, 0.5f, -0.25f, -0.5f, 0.25f, 0.25f, 0.25f};
    const float alpha[] = {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 2.0f, 1.0f};
    const float scene[] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.9f, 0.0f};
    const float want[] = {0.75f, 1.0f, 0.25f, 0.0f, 0.5f, 0.5f, 1.5f};
    for (bool wide : {false, true}) {
        std::vector<float> out(std::begin(view), std::end(view));
        (wide ? lve::detail::addSpriteRow : lve::detail::addSpriteRowPlain)(out.data(), light, 1, alpha,
                                                                            scene, 0.5f, int(out.size()));
        for (size_t j = 0; j < out.size(); ++j)
            EXPECT_EQ(out[j], want[j]) << "sample " << j << ", wide " << wide;
    }
}

TEST(StarSprites, UnusableOutputIsLeftAlone) {
    Image empty;
    drawPlain({flatStar(0, 0, 3, 0.5f, 0.5f)}, empty);
    EXPECT_TRUE(empty.data.empty());
    Image shortData(10, 10, 1);
    shortData.data.resize(50); // header promises 300 samples
    drawPlain({flatStar(1, 1, 3, 0.5f, 0.5f)}, shortData);
    for (float v : shortData.data) EXPECT_EQ(v, 0.0f);
}

// ---- Depth assignment --------------------------------------------------------

Star bareStar(double x, double y, float brightness) {
    Star s;
    s.x = x;
    s.y = y;
    s.brightness = brightness;
    s.depth = 0.5f;
    return s;
}

TEST(StarDepths, KeepBrightestKeepsTiesAtTheCutOff) {
    struct Case {
        const char* name;
        std::vector<float> brightness;
        std::vector<bool> excluded;
        int keep;
        std::vector<bool> wantDepth;
    };
    const Case kCases[] = {
        {"keep 2 of 0.9, 0.5, 0.5, 0.1: ties at 0.5 both stay",
         {0.9f, 0.5f, 0.5f, 0.1f},
         {},
         2,
         {true, true, true, false}},
        {"keep 1", {0.2f, 0.9f, 0.5f}, {}, 1, {false, true, false}},
        {"keep as many as there are stars: all", {0.2f, 0.9f}, {}, 2, {true, true}},
        {"keep 0 means all", {0.2f, 0.9f}, {}, 0, {true, true}},
        {"excluded stars are not ranked and get -1",
         {0.9f, 0.8f, 0.1f, 0.2f},
         {true, false, false, false},
         2,
         {false, true, false, true}},
        {"fewer unexcluded stars than kept: no cut-off",
         {0.9f, 0.8f, 0.1f},
         {true, true, false},
         2,
         {false, false, true}},
    };
    const Image depth = filled(4, 4, 0, 0.25f);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<Star> stars;
        for (size_t i = 0; i < c.brightness.size(); ++i) {
            stars.push_back(bareStar(1, 1, c.brightness[i]));
            if (i < c.excluded.size()) stars.back().excluded = c.excluded[i];
        }
        lve::StarDepthParams p;
        p.keepBrightest = c.keep;
        lve::assignStarDepths(depth, stars, p);
        for (size_t i = 0; i < stars.size(); ++i)
            EXPECT_EQ(stars[i].depth >= 0.0f, bool(c.wantDepth[i])) << "star " << i;
    }
}

TEST(StarDepths, ModelsFloatationAndPop) {
    // Depth map: 0.2 everywhere except 0.8 at (3, 1).
    Image depth = filled(5, 3, 0, 0.2f);
    depth.data[1 * 5 + 3] = 0.8f;
    // Model 2's spread of star 1: bits 8..23 of 2654435761 = 0x3779 = 14201.
    const double h1 = 14201.0 / 65535.0;
    struct Case {
        const char* name;
        int model;
        float plane, range, floatation, pop, brightness;
        size_t index; // list position of the star under test
        double x, y;
        double want;
    };
    const Case kCases[] = {
        {"model 0: the plane", 0, 0.7f, 0.6f, 1, 0, 0.9f, 0, 1, 1, 0.7},
        {"unknown model acts as 0", 9, 0.7f, 0.6f, 1, 0, 0.9f, 0, 1, 1, 0.7},
        {"model 1: by brightness", 1, 0.5f, 0.6f, 1, 0, 0.9f, 0, 1, 1, 0.5 + 0.6 * 0.4},
        {"model 1: brightness clamped to 1", 1, 0.5f, 0.6f, 1, 0, 3.0f, 0, 1, 1, 0.8},
        {"model 2: star 0 hashes to 0 (plane - range / 2)", 2, 0.5f, 0.6f, 1, 0, 0.9f, 0, 1, 1, 0.2},
        {"model 2: star 1", 2, 0.5f, 0.6f, 1, 0, 0.9f, 1, 1, 1, 0.5 + 0.6 * (h1 - 0.5)},
        {"model value clamped to 0..1", 1, 0.9f, 1.0f, 1, 0, 1.0f, 0, 1, 1, 1.0},
        {"floatation 0: the depth map under the star", 0, 0.7f, 0, 0, 0, 0.9f, 0, 3, 1, 0.8},
        {"pixel under the star rounds half up", 0, 0.7f, 0, 0, 0, 0.9f, 0, 2.5, 0.5, 0.8},
        {"negative position reads column and row 0", 0, 0.7f, 0, 0, 0, 0.9f, 0, -7, -3, 0.2},
        {"position past the edge reads the last pixel", 0, 0.7f, 0, 0, 0, 0.9f, 0, 99, 99, 0.2},
        {"floatation blends map and model", 0, 1.0f, 0, 0.25f, 0, 0.9f, 0, 3, 1, 0.75 * 0.8 + 0.25},
        {"pop pulls toward the viewer", 0, 0.5f, 0, 1, 0.5f, 0.9f, 0, 1, 1, 0.75},
        {"plane above 1 clamps", 0, 1.7f, 0, 1, 0, 0.9f, 0, 1, 1, 1.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<Star> stars(c.index + 1, bareStar(1, 1, 0.1f));
        stars[c.index] = bareStar(c.x, c.y, c.brightness);
        lve::StarDepthParams p;
        p.model = c.model;
        p.plane = c.plane;
        p.range = c.range;
        p.floatation = c.floatation;
        p.pop = c.pop;
        lve::assignStarDepths(depth, stars, p);
        EXPECT_NEAR(stars[c.index].depth, c.want, 1e-6);
    }
}

TEST(StarDepths, ModelTwoSpreadDependsOnlyOnListPosition) {
    const Image depth = filled(8, 8, 0, 0.5f);
    std::vector<Star> a, b;
    for (int i = 0; i < 50; ++i) {
        a.push_back(bareStar(i % 8, i / 8, 0.1f * float(i % 7)));
        b.push_back(bareStar(7 - i % 8, 2, 0.9f)); // other positions and brightnesses
    }
    lve::StarDepthParams p;
    p.model = 2;
    p.plane = 0.5f;
    p.range = 0.6f;
    p.floatation = 1;
    p.pop = 0;
    lve::assignStarDepths(depth, a, p);
    lve::assignStarDepths(depth, b, p);
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].depth, b[i].depth) << i;
}

TEST(StarDepths, EmptyDepthMapChangesNothing) {
    std::vector<Star> stars{bareStar(1, 1, 0.5f)};
    stars[0].depth = 0.33f;
    lve::assignStarDepths(Image(), stars, lve::StarDepthParams());
    lve::assignStarDepths(Image(0, 5, 0), stars, 0.5f);
    Image shortMap(4, 4, 0);
    shortMap.data.resize(3);
    lve::assignStarDepths(shortMap, stars, lve::StarDepthParams());
    EXPECT_EQ(stars[0].depth, 0.33f);
}

TEST(StarDepths, FloatationOnlyVariant) {
    const Image depth = filled(3, 3, 0, 0.4f);
    std::vector<Star> stars{bareStar(1, 1, 0.5f), bareStar(1, 1, 0.5f)};
    stars[1].excluded = true;
    lve::assignStarDepths(depth, stars, 0.5f);
    EXPECT_NEAR(stars[0].depth, 0.7, 1e-6);
    EXPECT_EQ(stars[1].depth, -1.0f);
    lve::assignStarDepths(depth, stars, 7.0f); // clamped to 1
    EXPECT_NEAR(stars[0].depth, 1.0, 1e-6);
}

// ---- Recolouring -------------------------------------------------------------

TEST(StarRecolour, SpritesTakeTheSourceHueAndKeepTheirLuminance) {
    Image source(4, 4, 1);
    const size_t n = source.planeSize();
    for (size_t i = 0; i < n; ++i) {
        source.data[i] = 0.6f;         // red
        source.data[n + i] = 0.3f;     // green
        source.data[2 * n + i] = 0.1f; // blue
    }
    // A 2 x 1 colour sprite: the left pixel inside the source, the right one
    // just outside it.
    Star s = spriteStar(3, 1, 2, 1, 3, 0.5f, [](int, int, int) { return 0.2f; });
    s.spriteX0 = 3;
    s.spriteAlpha = {0.5f, 0.25f};
    std::vector<Star> stars{s};
    lve::recolorStarSpritesFromSource(stars, source);
    const std::vector<float>& c = stars[0].spriteColour;
    const double l = 0.2126 * 0.2 + 0.7152 * 0.2 + 0.0722 * 0.2;
    const double ls = 0.2126 * 0.6 + 0.7152 * 0.3 + 0.0722 * 0.1;
    EXPECT_NEAR(c[0], 0.6 * l / ls, 1e-6);
    EXPECT_NEAR(c[1], 0.3 * l / ls, 1e-6);
    EXPECT_NEAR(c[2], 0.1 * l / ls, 1e-6);
    EXPECT_NEAR(0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2], l, 1e-6);
    for (int k = 3; k < 6; ++k) EXPECT_EQ(c[size_t(k)], 0.2f) << "outside the source: unchanged";
    EXPECT_EQ(stars[0].spriteAlpha, (std::vector<float>{0.5f, 0.25f}));
}

TEST(StarRecolour, LeavesWhatItCannotRecolour) {
    Image colourSource = filled(4, 4, 1, 0.5f);
    colourSource.data[0] = 1.0f; // pixel (0, 0) reddish
    struct Case {
        const char* name;
        Star star;
        Image source;
    };
    Star dark = spriteStar(0, 0, 1, 1, 3, 0.5f, [](int, int, int) { return 0.0f; });
    dark.spriteX0 = dark.spriteY0 = 0;
    Star grey = flatStar(0, 0, 1, 0.5f, 0.4f, 1);
    grey.spriteX0 = grey.spriteY0 = 0;
    Star colour = spriteStar(0, 0, 1, 1, 3, 0.5f, [](int, int, int) { return 0.4f; });
    colour.spriteX0 = colour.spriteY0 = 0;
    Star shortList = colour;
    shortList.spriteW = 2; // box larger than its colour list
    const Case kCases[] = {
        {"grey sprite", grey, colourSource},
        {"black sprite pixel (luma below 1e-5)", dark, colourSource},
        {"grey source", colour, filled(4, 4, 0, 0.5f)},
        {"black source pixel", colour, filled(4, 4, 1, 0.0f)},
        {"colour list short of its box", shortList, colourSource},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<Star> stars{c.star};
        lve::recolorStarSpritesFromSource(stars, c.source);
        EXPECT_EQ(stars[0].spriteColour, c.star.spriteColour);
    }
}

TEST(StarRecolour, AListOfStarsIsRecolouredStarByStarOnAnyNumberOfThreads) {
    // A colour field and a few thousand sprites of every kind (grey, off the picture, short lists,
    // some sprite pixels black): each star comes out as it does recoloured on its own.
    Image source(97, 61, 1);
    for (size_t i = 0; i < source.data.size(); ++i) source.data[i] = float((i * 7919) % 1000) / 999.0f;
    std::vector<Star> stars;
    for (int k = 0; k < 3000; ++k) {
        const int size = 1 + k % 9;
        Star s =
            spriteStar(double((k * 37) % 120) - 10.0, double((k * 53) % 80) - 10.0, size, size, 3, 0.5f,
                       [k](int col, int row, int c) { return (col + row + c + k) % 5 == 0 ? 0.0f : 0.3f; });
        if (k % 11 == 0) s = flatStar(s.x, s.y, size, 0.5f, 0.4f, 1);
        if (k % 13 == 0) s.spriteW += 1; // the box larger than its colour list
        stars.push_back(s);
    }
    std::vector<Star> alone = stars;
    for (Star& s : alone) {
        std::vector<Star> one{s};
        lve::recolorStarSpritesFromSource(one, source);
        s = one[0];
    }
    for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        const lve::detail::WorkerCountOverride workers(threads);
        std::vector<Star> all = stars;
        lve::recolorStarSpritesFromSource(all, source);
        for (size_t k = 0; k < all.size(); ++k) ASSERT_EQ(all[k].spriteColour, alone[k].spriteColour) << k;
    }
}

// ---- Scaling -----------------------------------------------------------------

TEST(StarScaling, SpritesAreAreaAveragedToTheRoundedSize) {
    // 5 x 5 sprite whose value is its column: at half size it becomes 3 x 3
    // (2.5 rounds up); output columns cover source columns 0-1, 1-3 and 3-4.
    Star s = spriteStar(
        10, 10, 5, 5, 1, 0.4f, [](int col, int, int) { return float(col); }, true);
    s.spriteX0 = 5;
    s.spriteY0 = -5;
    s.spriteAlpha[0] = 0.0f; // top-left alpha: the first output cell averages it over 2 x 2
    std::vector<Star> out;
    lve::scaleStarSprites({s}, 0.5, 0.5, out);
    ASSERT_EQ(out.size(), 1u);
    const Star& c = out[0];
    EXPECT_EQ(c.spriteW, 3);
    EXPECT_EQ(c.spriteH, 3);
    EXPECT_DOUBLE_EQ(c.x, 5.0);
    EXPECT_DOUBLE_EQ(c.y, 5.0);
    EXPECT_EQ(c.spriteX0, 3);  // 2.5 rounds away from zero
    EXPECT_EQ(c.spriteY0, -3); // -2.5 too
    EXPECT_EQ(c.depth, s.depth);
    ASSERT_EQ(c.spriteColour.size(), 9u);
    for (int row = 0; row < 3; ++row) {
        EXPECT_FLOAT_EQ(c.spriteColour[size_t(row * 3 + 0)], 0.5f);
        EXPECT_FLOAT_EQ(c.spriteColour[size_t(row * 3 + 1)], 2.0f);
        EXPECT_FLOAT_EQ(c.spriteColour[size_t(row * 3 + 2)], 3.5f);
    }
    ASSERT_EQ(c.spriteAlpha.size(), 9u);
    EXPECT_FLOAT_EQ(c.spriteAlpha[0], 0.75f);
    EXPECT_FLOAT_EQ(c.spriteAlpha[4], 1.0f);
}

TEST(StarScaling, EnlargingRepeatsAndChannelsStayInterleaved) {
    Star s = spriteStar(1, 1, 2, 1, 3, 0.4f, [](int col, int, int c) { return float(col * 10 + c); });
    std::vector<Star> out;
    lve::scaleStarSprites({s}, 2.0, 3.0, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].spriteW, 4);
    EXPECT_EQ(out[0].spriteH, 3);
    EXPECT_TRUE(out[0].spriteAlpha.empty());
    const std::vector<float> row = {0, 1, 2, 0, 1, 2, 10, 11, 12, 10, 11, 12};
    for (int r = 0; r < 3; ++r)
        for (size_t i = 0; i < row.size(); ++i)
            EXPECT_FLOAT_EQ(out[0].spriteColour[size_t(r) * 12 + i], row[i]);
}

TEST(StarScaling, BadFactorsAndMalformedSprites) {
    const Star good = flatStar(4, 4, 3, 0.5f, 0.5f);
    struct Case {
        const char* name;
        double sx, sy;
        Star star;
        size_t wantStars;
        int wantW;
        bool wantAlpha;
    };
    Star shortColour = good;
    shortColour.spriteColour.pop_back();
    shortColour.spriteAlpha.assign(9, 1.0f);
    Star shortAlpha = good;
    shortAlpha.spriteAlpha.assign(4, 1.0f);
    Star noBox = good;
    noBox.spriteW = 0;
    Star tiny = good;
    const Case kCases[] = {
        {"sx 0 gives an empty list", 0.0, 1.0, good, 0, 0, false},
        {"negative sy gives an empty list", 1.0, -1.0, good, 0, 0, false},
        {"colour list short of its box: the copy loses its sprite", 0.5, 0.5, shortColour, 1, 0, false},
        {"alpha list short of its box: the copy has no alpha", 0.5, 0.5, shortAlpha, 1, 2, false},
        {"no box: no sprite", 0.5, 0.5, noBox, 1, 0, false},
        {"a tiny factor still keeps one pixel", 0.01, 0.01, tiny, 1, 1, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<Star> out{good, good}; // replaced, not appended to
        lve::scaleStarSprites({c.star}, c.sx, c.sy, out);
        ASSERT_EQ(out.size(), c.wantStars);
        if (c.wantStars == 0) continue;
        EXPECT_EQ(out[0].spriteW, c.wantW);
        EXPECT_EQ(out[0].spriteColour.empty(), c.wantW == 0);
        EXPECT_EQ(!out[0].spriteAlpha.empty(), c.wantAlpha);
        if (c.wantW > 0) {
            EXPECT_EQ(out[0].spriteColour.size(), size_t(out[0].spriteW) * size_t(out[0].spriteH));
        }
    }
}

// ---- Splicing ----------------------------------------------------------------

TEST(StarSplice, ReplacesTheNearestStarWithinHalfAPixelAndKeepsItsDepth) {
    struct Case {
        const char* name;
        double px, py;
        int wantReplaced;
        int wantIndex; // target star that took the patch, -1 for none
    };
    const Case kCases[] = {
        {"0.3 pixels from star 1", 10.3, 5.0, 1, 1},
        {"0.6 pixels from every star: nothing (0.36 is not below 0.25)", 9.4, 5.0, 0, -1},
        {"exactly 0.5 away: not strictly below", 9.5, 5.0, 0, -1},
        {"nearer to star 2 than to star 1", 10.4, 5.3, 1, 2},
        {"equally near stars 1 and 3: the first wins", 10.0, 5.0, 1, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<Star> target{flatStar(2, 2, 3, 0.1f, 0.2f), flatStar(10, 5, 3, 0.2f, 0.2f),
                                 flatStar(10.4, 5.4, 3, 0.3f, 0.2f), flatStar(10, 5, 3, 0.4f, 0.2f)};
        Star patchStar = flatStar(c.px, c.py, 5, 0.9f, 0.7f);
        patchStar.brightness = 0.77f;
        patchStar.spriteAlpha.assign(25, 0.5f);
        std::vector<Star> patch{patchStar};
        EXPECT_EQ(lve::spliceStarsByCentroid(target, patch), c.wantReplaced);
        for (int i = 0; i < 4; ++i) {
            const float depthBefore = 0.1f * float(i + 1);
            EXPECT_FLOAT_EQ(target[size_t(i)].depth, depthBefore) << "depth survives, star " << i;
            if (i == c.wantIndex) {
                EXPECT_EQ(target[size_t(i)].x, c.px);
                EXPECT_EQ(target[size_t(i)].brightness, 0.77f);
                EXPECT_EQ(target[size_t(i)].spriteW, 5);
                EXPECT_EQ(target[size_t(i)].spriteColour, patchStar.spriteColour);
                EXPECT_EQ(target[size_t(i)].spriteAlpha, patchStar.spriteAlpha);
            } else {
                EXPECT_EQ(target[size_t(i)].spriteW, 3) << "star " << i << " untouched";
            }
        }
        if (c.wantIndex >= 0) {
            EXPECT_TRUE(patch[0].spriteColour.empty());
            EXPECT_TRUE(patch[0].spriteAlpha.empty());
        } else {
            EXPECT_EQ(patch[0].spriteColour, patchStar.spriteColour);
        }
    }
}

TEST(StarSplice, EmptyTargetAndSelfSplice) {
    std::vector<Star> empty;
    std::vector<Star> patch{flatStar(1, 1, 3, 0.5f, 0.5f)};
    EXPECT_EQ(lve::spliceStarsByCentroid(empty, patch), 0);
    EXPECT_FALSE(patch[0].spriteColour.empty());
    // A list spliced into itself keeps every sprite.
    std::vector<Star> list{flatStar(1, 1, 3, 0.5f, 0.5f), flatStar(5, 5, 3, 0.5f, 0.5f)};
    EXPECT_EQ(lve::spliceStarsByCentroid(list, list), 2);
    EXPECT_EQ(list[0].spriteColour.size(), 9u);
    EXPECT_EQ(list[1].spriteColour.size(), 9u);
}

} // namespace
