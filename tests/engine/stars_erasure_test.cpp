/*
 * Checks erasure masks: which discs a box selects, how strongly the selected discs cover a point,
 * and how that coverage thins a star sprite's alpha. A mask points at a caller's list of discs and
 * keeps indices into it; select() fills those indices, and coverageAt(), covers() and hasBlend()
 * answer from them. Selection therefore has to come before any query, and some tests write the
 * indices by hand to reach states select() would not produce. Kinds 0 and 1 remove, kind 1 also
 * counts as background, and kind 2 only blends.
 */
#include "lv_stars.h"
#include "star_field.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using lvtest::disc;

// A mask over `list` with every erasure selected.
lve::ErasureMask maskOver(const std::vector<lve::StarErasure>& list) {
    // The mask stores the address of the list, so the list must outlive the returned mask; passing
    // a temporary would leave it dangling. The box spans -1000 to 1000 on both axes, so a disc
    // lying wholly outside it would not be selected.
    lve::ErasureMask m;
    m.erasures = &list;
    m.select(-1000, -1000, 2000, 2000);
    return m;
}

// The feather falls along a smoothstep, t * t * (3 - 2t), where t is the distance in from the
// outer edge divided by the feather. At 4.5 with radius 4 and feather 2, t = (6 - 4.5) / 2 = 0.75,
// giving 0.5625 * 1.5 = 0.84375; a linear ramp would give 0.75. The midpoint is 0.5 under either
// curve, so the quarter case is the one that pins the shape.
TEST(ErasureCoverage, FeatheredDiscAtDistances) {
    struct Case {
        const char* name;
        lve::StarErasure e;
        double px;
        float removal, background, blend;
    };
    // Disc at the origin, radius 4, feather 2: full to 4, half at 5, none from 6.
    const Case kCases[] = {
        {"centre", disc(0, 0, 4, 2, 0), 0.0, 1.0f, 0.0f, 0.0f},
        {"at the radius", disc(0, 0, 4, 2, 0), 4.0, 1.0f, 0.0f, 0.0f},
        {"mid feather", disc(0, 0, 4, 2, 0), 5.0, 0.5f, 0.0f, 0.0f},
        {"quarter into the feather", disc(0, 0, 4, 2, 0), 4.5, 0.84375f, 0.0f, 0.0f},
        {"outer edge", disc(0, 0, 4, 2, 0), 6.0, 0.0f, 0.0f, 0.0f},
        {"beyond", disc(0, 0, 4, 2, 0), 9.0, 0.0f, 0.0f, 0.0f},
        {"no feather: radius included", disc(0, 0, 4, 0, 0), 4.0, 1.0f, 0.0f, 0.0f},
        {"no feather: just beyond is a step", disc(0, 0, 4, 0, 0), 4.001, 0.0f, 0.0f, 0.0f},
        {"kind 1 counts as removal and background", disc(0, 0, 4, 2, 1), 5.0, 0.5f, 0.5f, 0.0f},
        {"kind 2 only blends", disc(0, 0, 4, 2, 2), 5.0, 0.0f, 0.0f, 0.5f},
        {"kind 7 acts as kind 0", disc(0, 0, 4, 2, 7), 5.0, 0.5f, 0.0f, 0.0f},
        {"negative kind acts as kind 0", disc(0, 0, 4, 2, -3), 0.0, 1.0f, 0.0f, 0.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<lve::StarErasure> list{c.e};
        const lve::ErasureMask m = maskOver(list);
        // Coverage lies in 0 to 1, so starting at -1 makes an output that was left unwritten fail
        // even where zero is expected.
        float removal = -1, background = -1, blend = -1;
        m.coverageAt(c.px, 0.0, removal, background, &blend);
        EXPECT_NEAR(removal, c.removal, 1e-6);
        EXPECT_NEAR(background, c.background, 1e-6);
        EXPECT_NEAR(blend, c.blend, 1e-6);
        // Without a blend output the other two are the same.
        float r2 = -1, b2 = -1;
        m.coverageAt(c.px, 0.0, r2, b2);
        EXPECT_EQ(r2, removal);
        EXPECT_EQ(b2, background);
    }
}

TEST(ErasureCoverage, OverlappingDiscsCombineByMaximum) {
    // Kind 0 fully covers the point; the kind-1 disc covers it by half.
    const std::vector<lve::StarErasure> list{disc(0, 0, 6, 2, 0), disc(10, 0, 4, 2, 1)};
    // The point (5, 0) is inside the first disc's full radius of 6 and 5 away from the second's
    // centre, halfway through its feather. The second disc's removal of 0.5 disappears under the
    // first's 1, but its background of 0.5 stands, because each output takes its own maximum.
    const lve::ErasureMask m = maskOver(list);
    float removal = 0, background = 0;
    m.coverageAt(5.0, 0.0, removal, background);
    EXPECT_FLOAT_EQ(removal, 1.0f);
    EXPECT_FLOAT_EQ(background, 0.5f);
    // Two half coverages of one kind give a half, not a whole.
    const std::vector<lve::StarErasure> twin{disc(0, 0, 4, 2, 0), disc(10, 0, 4, 2, 0)};
    // Adding the two halves would give 1 and multiplying what each leaves would give a removal of
    // 0.75; only the maximum gives 0.5.
    const lve::ErasureMask t = maskOver(twin);
    t.coverageAt(5.0, 0.0, removal, background);
    EXPECT_FLOAT_EQ(removal, 0.5f);
}

TEST(ErasureCoverage, NothingWithoutListOrSelection) {
    const std::vector<lve::StarErasure> list{disc(0, 0, 4, 2, 1)};
    lve::ErasureMask none;
    // The outputs start at 1, so the zeros below show that coverageAt() clears them even when
    // there is no list to read.
    float removal = 1, background = 1, blend = 1;
    none.coverageAt(0, 0, removal, background, &blend);
    EXPECT_EQ(removal, 0.0f);
    EXPECT_EQ(background, 0.0f);
    EXPECT_EQ(blend, 0.0f);
    none.select(0, 0, 10, 10);
    EXPECT_TRUE(none.selected.empty());

    lve::ErasureMask far;
    far.erasures = &list;
    // The box starts at 100 while the disc reaches only to 6, so nothing is selected. The queries
    // then find nothing at the disc's own centre, since they go by the selection and not by the
    // whole list.
    far.select(100, 100, 5, 5);
    EXPECT_TRUE(far.selected.empty());
    far.coverageAt(0, 0, removal, background);
    EXPECT_EQ(removal, 0.0f);
    EXPECT_FALSE(far.covers(0, 0));
}

TEST(ErasureCoverage, StaleSelectionIndicesAreIgnored) {
    std::vector<lve::StarErasure> list{disc(0, 0, 4, 2, 0), disc(0, 0, 4, 2, 2)};
    lve::ErasureMask m;
    m.erasures = &list;
    // Of these indices only 1 exists in the two-entry list; 5 is past its end and -2 is below its
    // start. The valid one is the kind 2 disc, so blend is 1 while removal stays 0.
    m.selected = {1, 5, -2}; // the list shrank after a selection
    float removal = 0, background = 0, blend = 0;
    m.coverageAt(0, 0, removal, background, &blend);
    EXPECT_EQ(removal, 0.0f);
    EXPECT_EQ(blend, 1.0f);
    EXPECT_TRUE(m.hasBlend());
    EXPECT_FALSE(m.covers(100, 100));
}

// A disc is selected when the square of its reach meets the box, with both borders inclusive: 7 +
// 3 = 10 touches the left edge and 23 - 3 = 20 touches the right, while a shift of 0.001 outwards
// misses.
TEST(ErasureSelection, OuterSquareAgainstBox) {
    struct Case {
        const char* name;
        lve::StarErasure e;
        bool selected;
    };
    // Box: columns 10..20 (x0 10, width 10), rows 10..20. Reach = radius + feather = 3.
    const Case kCases[] = {
        {"inside", disc(15, 15, 2, 1, 0), true},
        {"left edge touches", disc(7, 15, 2, 1, 0), true},
        {"left just misses", disc(6.999, 15, 2, 1, 0), false},
        {"right edge touches (x - reach == x0 + width)", disc(23, 15, 2, 1, 0), true},
        {"right just misses", disc(23.001, 15, 2, 1, 0), false},
        {"above touches", disc(15, 7, 2, 1, 0), true},
        {"below misses", disc(15, 23.5, 2, 1, 0), false},
        {"diagonal corner square overlaps", disc(22, 22, 2, 1, 0), true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<lve::StarErasure> list{disc(500, 500, 1, 0, 0), c.e};
        lve::ErasureMask m;
        m.erasures = &list;
        // Index 0 is the far disc at (500, 500). Presetting it shows that select() replaces the
        // old selection instead of adding to it, and the expected 1 shows that indices refer to
        // positions in the full list.
        m.selected = {0};
        m.select(10, 10, 10, 10);
        EXPECT_EQ(m.selected, c.selected ? std::vector<int>{1} : std::vector<int>{});
    }
}

TEST(ErasureSelection, HardContainmentAndBlendTest) {
    const std::vector<lve::StarErasure> list{disc(0, 0, 3, 5, 0), disc(20, 0, 1, 1, 2)};
    lve::ErasureMask m;
    m.erasures = &list;
    m.select(-5, -5, 10, 10);
    // The second disc spans x from 18 to 22, beyond this box's right edge at 5. Widening the box
    // to 35 below brings it in, and with it the blend.
    ASSERT_EQ(m.selected, std::vector<int>{0});
    EXPECT_TRUE(m.covers(3, 0));     // boundary included
    EXPECT_FALSE(m.covers(3.01, 0)); // feather ignored
    EXPECT_FALSE(m.hasBlend());
    m.select(-5, -5, 40, 10);
    EXPECT_EQ(m.selected, (std::vector<int>{0, 1}));
    EXPECT_TRUE(m.hasBlend());
}

// A 5 x 5 grey sprite at (10, 10) with alpha 1 everywhere.
lve::Star opaqueSprite() {
    lve::Star s;
    s.x = 12;
    s.y = 12;
    s.spriteX0 = 10;
    s.spriteY0 = 10;
    s.spriteW = 5;
    s.spriteH = 5;
    s.spriteChannels = 1;
    // Colour holds width * height * channels values, here 5 * 5 * 1, and alpha holds one per
    // pixel.
    s.spriteColour.assign(25, 0.5f);
    s.spriteAlpha.assign(25, 1.0f);
    return s;
}

TEST(ErasureSprite, ThinsAlphaByRemovalCoverage) {
    struct Case {
        const char* name;
        lve::StarErasure e;
        bool left;
    };
    const Case kCases[] = {
        {"kind 0 covers the whole sprite", disc(12, 12, 4, 1, 0), false},
        {"kind 1 covers the whole sprite", disc(12, 12, 4, 1, 1), false},
        {"kind 2 takes nothing", disc(12, 12, 4, 1, 2), true},
        {"feather edge clips one corner", disc(9, 9, 1, 2, 0), true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<lve::StarErasure> list{c.e};
        lve::ErasureMask m;
        m.erasures = &list;
        m.select(10, 10, 5, 5);
        lve::Star s = opaqueSprite();
        const std::vector<float> colourBefore = s.spriteColour;
        // The return value tells whether any visible alpha remains, so one surviving pixel is
        // enough for true.
        EXPECT_EQ(lve::applyErasureToSprite(s, m), c.left);
        EXPECT_EQ(s.spriteColour, colourBefore); // colour is never touched
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) {
                float removal = 0, background = 0;
                // Alpha is stored row by row, and entry i * 5 + j belongs to image point (10 + j,
                // 10 + i), the sprite's origin plus the offset. As alpha began at 1, what remains
                // is exactly 1 - removal.
                m.coverageAt(10 + j, 10 + i, removal, background);
                EXPECT_NEAR(s.spriteAlpha[size_t(i * 5 + j)], 1.0f - removal, 1e-6) << j << "," << i;
            }
    }
    // The clipped corner: (10, 10) lies sqrt(2) from the disc at (9, 9), 0.79 of
    // the way in from its outer edge; (11, 11) barely inside the reach of 3.
    const std::vector<lve::StarErasure> list{disc(9, 9, 1, 2, 0)};
    lve::ErasureMask m;
    m.erasures = &list;
    m.select(10, 10, 5, 5);
    lve::Star s = opaqueSprite();
    lve::applyErasureToSprite(s, m);
    // Here t = (3 - 1.41421) / 2 = 0.79289, whose smoothstep is 0.88909, leaving 0.11091. Pixel
    // (12, 12) is 4.24 away, past the reach of 3, so its alpha stays exactly 1.
    EXPECT_NEAR(s.spriteAlpha[0], 0.11091f, 1e-4);
    EXPECT_NEAR(s.spriteAlpha[1 * 5 + 1], 0.97919f, 1e-4);
    EXPECT_EQ(s.spriteAlpha[2 * 5 + 2], 1.0f);
}

TEST(ErasureSprite, EdgeCasesOfTheSpriteLists) {
    const std::vector<lve::StarErasure> far{disc(100, 100, 1, 1, 0)};
    lve::ErasureMask m;
    m.erasures = &far;
    // Set by hand because select() over the sprite's box would skip this disc. It covers no sprite
    // pixel, so the results using this mask depend on the sprite's own lists and size.
    m.selected = {0};

    lve::Star noRows = opaqueSprite();
    noRows.spriteH = 0;
    // The alpha list still holds 25 ones, so it is the zero height that makes the sprite count as
    // gone.
    EXPECT_FALSE(lve::applyErasureToSprite(noRows, m));

    // An empty alpha list means opaque: an untouched sprite is still there.
    lve::Star opaque = opaqueSprite();
    opaque.spriteAlpha.clear();
    EXPECT_TRUE(lve::applyErasureToSprite(opaque, m));
    // The empty list is written out at full size, one entry per pixel.
    EXPECT_EQ(opaque.spriteAlpha.size(), 25u);

    // A short alpha list is read only as far as it goes.
    lve::Star shortAlpha = opaqueSprite();
    shortAlpha.spriteAlpha.resize(7);
    const std::vector<lve::StarErasure> all{disc(12, 12, 10, 1, 0)};
    lve::ErasureMask m2;
    m2.erasures = &all;
    m2.selected = {0};
    // The disc clears the seven entries present, and the 18 missing ones count as gone, not as
    // opaque the way a wholly empty list does. The list is not extended either.
    EXPECT_FALSE(lve::applyErasureToSprite(shortAlpha, m2));
    EXPECT_EQ(shortAlpha.spriteAlpha.size(), 7u);

    // Alpha at or below 1e-4 counts as gone.
    lve::Star faint = opaqueSprite();
    // This is just under the limit, and the mask removes nothing, so the threshold alone decides
    // the result.
    faint.spriteAlpha.assign(25, 1e-4f * 0.99f);
    EXPECT_FALSE(lve::applyErasureToSprite(faint, m));
}

} // namespace
