// The star atlas of the OpenGL 3-D renderer, without GL: shelf packing
// (tallest first, new shelf when a row is full, the width and height limits
// and what counts as dropped), the atlas texels and the star instance records.
#include "render/Gl3DStarAtlas.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A star with a w x h sprite of `channels` channels, every sample `value`.
lve::StarPoint sprite(int w, int h, int channels = 3, float value = 0.5f) {
    // Position, flux and alpha keep their defaults. The record test counts on the first two being
    // zero where it does not set them.
    lve::StarPoint s;
    s.spriteW = w;
    s.spriteH = h;
    s.spriteChannels = channels;
    // Without an area the sample list stays empty, which is how the 0 x 3 and 3 x 0 cases come to
    // have nothing to read.
    if (w > 0 && h > 0) s.spriteColour.assign(size_t(w) * size_t(h) * size_t(channels), value);
    return s;
}

// The expected place of one star. The position counts only when placed is true.
struct Slot {
    bool placed;
    int x, y;
};

// Each case packs a list of stars and compares the atlas size, the dropped count and each star's
// slot. Slots follow the order of the input, not of the packing: in the first case the 4 x 6
// sprite is second in the list yet sits at x = 0, because it is the tallest.
TEST(Gl3DStarAtlas, ShelfPacking) {
    lve::StarPoint noColour = sprite(4, 4);
    noColour.spriteColour.clear();
    lve::StarPoint shortColour = sprite(4, 4);
    // 47 samples where 4 x 4 x 3 = 48 are needed: a list that is one short must count as no sprite
    // at all.
    shortColour.spriteColour.resize(4 * 4 * 3 - 1);

    struct Case {
        const char* name;
        std::vector<lve::StarPoint> stars;
        int maxTexture;
        int width, height, dropped;
        std::vector<Slot> slots;
    };
    // Two cases traced. New shelf: 6 + 6 = 12 of 16 columns are used, a third 6 would end at 18,
    // so it starts a shelf at y = 5 and the height is 5 + 3 = 8. Height limit: two sprites of 8 x
    // 10 fill the first row, the third would end at y = 20 and is dropped, while the one of height
    // 6 ends at exactly 16 and fits.
    const Case cases[] = {
        {"tallest first on one shelf",
         {sprite(4, 4), sprite(4, 6), sprite(4, 2)},
         16,
         16,
         6,
         0,
         {{true, 4, 0}, {true, 0, 0}, {true, 8, 0}}},
        {"a full row opens a new shelf below the tallest",
         {sprite(6, 5), sprite(6, 4), sprite(6, 3)},
         16,
         16,
         8,
         0,
         {{true, 0, 0}, {true, 6, 0}, {true, 0, 5}}},
        {"wider than the atlas: left out, not counted",
         {sprite(17, 2), sprite(3, 3)},
         16,
         16,
         3,
         0,
         {{false, 0, 0}, {true, 0, 0}}},
        {"no room below the height limit: counted; a lower sprite still fits",
         {sprite(8, 10), sprite(8, 10), sprite(8, 10), sprite(8, 6)},
         16,
         16,
         16,
         1,
         {{true, 0, 0}, {true, 8, 0}, {false, 0, 0}, {true, 0, 10}}},
        {"sprites without samples to read are points",
         {noColour, shortColour, sprite(0, 3), sprite(3, 0), sprite(2, 2)},
         16,
         16,
         2,
         0,
         {{false, 0, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}, {true, 0, 0}}},
        {"width capped at 4096", {sprite(5, 5)}, 16384, 4096, 5, 0, {{true, 0, 0}}},
        {"unset texture limit reads as 2048", {sprite(5, 5)}, 0, 2048, 5, 0, {{true, 0, 0}}},
        {"no stars", {}, 4096, 4096, 1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const gl3d::AtlasLayout layout = gl3d::packStarAtlas(c.stars, c.maxTexture);
        EXPECT_EQ(layout.width, c.width);
        EXPECT_EQ(layout.height, c.height);
        EXPECT_EQ(layout.dropped, c.dropped);
        // This must stop the test on a mismatch, since the loop below indexes both lists by the
        // same i.
        ASSERT_EQ(layout.slot.size(), c.slots.size());
        for (size_t i = 0; i < c.slots.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(layout.slot[i].placed, c.slots[i].placed);
            if (c.slots[i].placed) {
                EXPECT_EQ(layout.slot[i].x, c.slots[i].x);
                EXPECT_EQ(layout.slot[i].y, c.slots[i].y);
            }
        }
    }
}

TEST(Gl3DStarAtlas, TexelsHoldEachPlacedSpriteWithItsCoverage) {
    // A grey 2 x 2 sprite with alpha, a colour 2 x 1 sprite without, and a
    // star that is not placed (its colour list is empty).
    lve::StarPoint grey = sprite(2, 2, 1);
    // One sample per pixel, row by row, so the third value belongs to texel (0, 1). The expected
    // texels repeat it in red, green and blue.
    grey.spriteColour = {0.1f, 0.2f, 0.3f, 0.4f};
    grey.spriteAlpha = {1.0f, 0.5f, 0.25f, 0.0f};
    lve::StarPoint colour = sprite(2, 1, 3);
    colour.spriteColour = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    colour.spriteAlpha = {0.7f}; // shorter than the box: opaque
    lve::StarPoint none = sprite(3, 3);
    none.spriteColour.clear();
    const std::vector<lve::StarPoint> stars = {grey, colour, none};
    const gl3d::AtlasLayout layout = gl3d::packStarAtlas(stars, 8);
    // The texel helper below has the width 8 built in, so another width would make it read the
    // wrong places.
    ASSERT_EQ(layout.width, 8);
    ASSERT_EQ(layout.height, 2);
    const std::vector<float> t = gl3d::atlasTexels(stars, layout);
    ASSERT_EQ(t.size(), size_t(8 * 2 * 4));
    // Four floats per texel in row order: texel (2, 1) starts at (1 * 8 + 2) * 4 = 40.
    auto texel = [&](int x, int y) {
        return std::vector<float>(t.begin() + (y * 8 + x) * 4, t.begin() + (y * 8 + x) * 4 + 4);
    };

    struct Case {
        const char* name;
        int x, y;
        std::vector<float> rgba;
    };
    const Case cases[] = {
        {"grey (0, 0)", 0, 0, {0.1f, 0.1f, 0.1f, 1.0f}},   {"grey (1, 0)", 1, 0, {0.2f, 0.2f, 0.2f, 0.5f}},
        {"grey (0, 1)", 0, 1, {0.3f, 0.3f, 0.3f, 0.25f}},  {"grey (1, 1)", 1, 1, {0.4f, 0.4f, 0.4f, 0.0f}},
        {"colour (0, 0)", 2, 0, {0.1f, 0.2f, 0.3f, 1.0f}}, {"colour (1, 0)", 3, 0, {0.4f, 0.5f, 0.6f, 1.0f}},
        {"unused beside", 4, 0, {0.0f, 0.0f, 0.0f, 0.0f}}, {"unused below", 2, 1, {0.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared exactly, so samples must arrive unchanged. Colour is not multiplied by
        // coverage: grey (1, 1) keeps 0.4 at alpha 0.
        EXPECT_EQ(texel(c.x, c.y), c.rgba);
    }
}

TEST(Gl3DStarAtlas, RecordsCarryPositionFluxAndPatch) {
    lve::StarPoint a = sprite(3, 4);
    a.x = 0.25f;
    a.y = -0.5f;
    a.z = 0.125f;
    a.flux[0] = 1.0f;
    a.flux[1] = 2.0f;
    a.flux[2] = 3.0f;
    lve::StarPoint b = sprite(5, 2);
    b.x = -1.0f;
    // Wider than the 16 texel atlas, so it gets no slot, but its flux must still reach its record.
    lve::StarPoint wide = sprite(20, 2);
    wide.flux[0] = 7.0f;
    const std::vector<lve::StarPoint> stars = {a, b, wide};
    const gl3d::AtlasLayout layout = gl3d::packStarAtlas(stars, 16);
    const std::vector<float> r = gl3d::starRecords(stars, layout);
    ASSERT_EQ(r.size(), size_t(3 * gl3d::kStarRecordFloats));
    // The slices assume ten floats per record and have to change together with kStarRecordFloats.
    const std::vector<float> first(r.begin(), r.begin() + 10), second(r.begin() + 10, r.begin() + 20),
        third(r.begin() + 20, r.end());
    // The order is position, flux, sprite size, then the sprite's corner in the atlas. The second
    // star's corner is x = 3, right after the 3 texels of the first.
    EXPECT_EQ(first, (std::vector<float>{0.25f, -0.5f, 0.125f, 1, 2, 3, 3, 4, 0, 0}));
    EXPECT_EQ(second, (std::vector<float>{-1.0f, 0, 0, 0, 0, 0, 5, 2, 3, 0}));
    EXPECT_EQ(third, (std::vector<float>{0, 0, 0, 7, 0, 0, 0, 0, 0, 0})) << "not placed: drawn as a point";
}

} // namespace
