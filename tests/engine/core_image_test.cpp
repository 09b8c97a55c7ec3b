/*
 * Checks how an Image is shaped by its constructor, when it counts as absent, and how its samples
 * are laid out and copied.
 */
#include "lv_engine.h"

#include <gtest/gtest.h>

namespace {

TEST(ImageRecord, ConstructorClampsSizesAndPicksChannels) {
    struct Case {
        const char* name;
        int w, h, kind;
        int ew, eh, ec;
        size_t samples;
    };
    // Only kind 1 gets three planes, and a negative size becomes 0 while the other size is kept:
    // -5 x 10 leaves height 10 and no samples.
    const Case kCases[] = {
        {"negative width", -5, 10, 0, 0, 10, 1, 0},
        {"colour", 4, 3, 1, 4, 3, 3, 36},
        {"kind 2 stays single plane", 4, 4, 2, 4, 4, 1, 16},
        {"negative height", 3, -1, 1, 3, 0, 3, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Image img(c.w, c.h, c.kind);
        EXPECT_EQ(img.width, c.ew);
        EXPECT_EQ(img.height, c.eh);
        EXPECT_EQ(img.channels, c.ec);
        EXPECT_EQ(img.kind, c.kind);
        EXPECT_EQ(img.data.size(), c.samples);
        for (float v : img.data) EXPECT_EQ(v, 0.0f);
    }
}

TEST(ImageRecord, DefaultRecordIsAbsent) {
    lve::Image img;
    EXPECT_FALSE(img.usable());
    EXPECT_FALSE(lve::isUsable(&img));
    EXPECT_FALSE(lve::isUsable(nullptr));
}

} // namespace

namespace {

TEST(ImageRecord, PlanarLayoutAndValueCopy) {
    lve::Image img(3, 2, 1);
    // Plane c, pixel (x, y) lives at c * w * h + y * w + x.
    img.plane(2)[1 * 3 + 2] = 0.75f;
    EXPECT_EQ(img.data[2 * 6 + 1 * 3 + 2], 0.75f);
    lve::Image copy = img;
    // Index 17 is 2 * 6 + 1 * 3 + 2, the sample set above; clearing it after the copy would show
    // in copy if the two shared storage.
    img.data[17] = 0.0f;
    EXPECT_EQ(copy.data[17], 0.75f); // the copy owns its samples
    EXPECT_EQ(copy.width, 3);
    EXPECT_EQ(copy.kind, 1);
}

} // namespace
