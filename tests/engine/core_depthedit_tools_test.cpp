/*
 * Checks the mask and measuring functions of the depth editor on small synthetic images whose
 * right answers can be worked out by hand. The helpers build single-plane images and turn a
 * resulting mask into a pixel list or a count, with a sample above 0.5 read as selected. Wand and
 * shape tests compare selected pixels, while gizmo tests compare samples, and the boxed update is
 * held to the exact result of the whole-image path. Ruler and sampling tests check interpolation,
 * clamping and what is reported on refusal. Many outputs start with stale content, so a call that
 * merely leaves its output alone fails.
 */
#include "lv_depthedit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace {

using lve::DPoint;
using lve::Image;

// The selected pixels of `out` as "x,y" strings, in row order.
std::vector<std::string> selected(const Image& out) {
    // Row order matters to callers: they compare this vector with a literal list, so the same
    // pixels in another order would not match.
    std::vector<std::string> s;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            if (out.data[size_t(y * out.width + x)] > 0.5f)
                s.push_back(std::to_string(x) + "," + std::to_string(y));
    return s;
}

// Used where only the size of the selection matters, or where a list of strings would be far too
// long.
int countSelected(const Image& out) {
    int n = 0;
    for (size_t i = 0; i < out.planeSize(); ++i) n += out.data[i] > 0.5f ? 1 : 0;
    return n;
}

Image filled(int w, int h, float v) {
    Image img(w, h, 0);
    std::fill(img.data.begin(), img.data.end(), v);
    return img;
}

// ---- Magic wand ------------------------------------------------------------

TEST(WandFill, ToleranceBandAroundTheSeed) {
    // A ramp rising by 1/64 per column: every neighbour differs by far less
    // than the tolerance, so only comparing against the seed keeps the
    // selection to the band of 0.1 around it (6.4 columns).
    Image ramp(50, 4, 0);
    // Dividing by 64 keeps every value exact in a float, so the band's edge does not depend on
    // rounding: 6/64 = 0.094 lies within the tolerance of 0.1 and 7/64 = 0.109 does not. Columns
    // 19 to 31 are therefore expected.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 50; ++x) ramp.data[size_t(y * 50 + x)] = float(x) / 64.0f;
    Image out(50, 4, 0);
    lve::wandFill(ramp, 25, 1, 0.1, out);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 50; ++x)
            EXPECT_EQ(out.data[size_t(y * 50 + x)], std::abs(x - 25) <= 6 ? 1.0f : 0.0f) << x << "," << y;
}

TEST(WandFill, NegativeToleranceSelectsTheSeedsConnectedEqualPixels) {
    // Two areas of 0.3 split by a wall of 0.31; the wand stays in the seed's area.
    Image img = filled(6, 3, 0.3f);
    // The wall fills column 3 over the full height, so columns 4 and 5 equal the seed but cannot
    // be reached from it, not even diagonally.
    for (int y = 0; y < 3; ++y) img.data[size_t(y * 6 + 3)] = 0.31f;
    Image out = filled(6, 3, 1.0f); // an earlier selection is cleared first
    // A tolerance below zero has to behave like zero. Taken literally, no difference could be
    // within -1, and even the seed would be left out.
    lve::wandFill(img, 1, 1, -1.0, out);
    EXPECT_EQ(selected(out),
              (std::vector<std::string>{"0,0", "1,0", "2,0", "0,1", "1,1", "2,1", "0,2", "1,2", "2,2"}));
}

TEST(WandFill, RefusedCallsSelectNothing) {
    struct Case {
        const char* name;
        Image src;
        int x, y;
    };
    // Width and height still say 8 x 8 while only 10 of the 64 samples exist, so a fill that
    // trusted the dimensions would read past the end of the data.
    Image shortData = filled(8, 8, 0.5f);
    shortData.data.resize(10);
    // The last seed has y = 8, the first row past an image whose rows run from 0 to 7. The two
    // size mismatches cover both directions, since a larger source could be read without overrun
    // and still has to be refused.
    const Case kCases[] = {
        {"source smaller than the selection", filled(4, 8, 0.5f), 1, 1},
        {"source larger than the selection", filled(16, 16, 0.5f), 1, 1},
        {"empty source", Image(), 1, 1},
        {"source with missing samples", shortData, 1, 1},
        {"seed left of the image", filled(8, 8, 0.5f), -1, 1},
        {"seed below the image", filled(8, 8, 0.5f), 1, 8},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Starting fully selected shows that a refused call clears the selection instead of
        // returning early and leaving the old one.
        Image out = filled(8, 8, 1.0f);
        lve::wandFill(c.src, c.x, c.y, 0.5, out);
        EXPECT_EQ(countSelected(out), 0);
    }
}

TEST(WandFill, SelectsMillionsOfPixelsWithoutRecursion) {
    // A serpentine one-pixel corridor is the worst case for a recursive fill.
    const int w = 1201, h = 1201;
    Image img = filled(w, h, 0.0f);
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; ++x) img.data[size_t(y) * w + size_t(x)] = 1.0f;
    // Joins neighbouring full rows by one pixel, at alternating ends: row 1 opens at the right
    // edge, row 3 at the left, row 5 at the right again. The fill must run the length of each row
    // to reach the next.
    for (int y = 1; y < h; y += 2) img.data[size_t(y) * w + size_t((y / 2) % 2 == 0 ? w - 1 : 0)] = 1.0f;
    Image out(w, h, 0);
    lve::wandFill(img, 0, 0, 0.0, out);
    // The even rows 0 to 1200 are 601 full rows, and each of the 600 odd rows between them adds
    // its one joining pixel.
    EXPECT_EQ(countSelected(out), 601 * w + 600);
    Image all = filled(w, h, 0.4f);
    // Reuses the output that still holds the corridor. The seed is in the middle of a uniform
    // image, so the fill has to spread in all directions and reach all 1,442,401 pixels.
    lve::wandFill(all, 600, 600, 0.0, out);
    EXPECT_EQ(countSelected(out), w * h);
}

// ---- Shapes ----------------------------------------------------------------

TEST(RasterizeShape, EllipsesAndPolygons) {
    // For an ellipse, `points` holds two opposite corners of its bounding box, in either order;
    // otherwise it holds the polygon's vertices, with the closing edge implied.
    struct Case {
        const char* name;
        std::vector<DPoint> points;
        bool ellipse;
        std::vector<std::string> want;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A pixel belongs to a shape when its centre, at +0.5 in x and y, does, so the square from 2
    // to 6 covers pixels 2 to 5. A centre exactly on an edge counts as inside: in the bow tie's
    // row 0, at y = 0.5, the edges cross at x = 0, 0.5, 3.5 and 4, which selects pixels 0 and 3
    // through centres lying on the diagonals.
    const Case kCases[] = {
        {"ellipse of one point has no pixel centre", {{10, 10}, {10, 10}}, true, {}},
        {"ellipse over one pixel", {{10, 10}, {11, 11}}, true, {"10,10"}},
        {"ellipse from reversed corners",
         {{13, 12}, {10, 10}},
         true,
         {"10,10", "11,10", "12,10", "10,11", "11,11", "12,11"}},
        {"square polygon",
         {{2, 2}, {6, 2}, {6, 6}, {2, 6}},
         false,
         {"2,2", "3,2", "4,2", "5,2", "2,3", "3,3", "4,3", "5,3", "2,4", "3,4", "4,4", "5,4", "2,5", "3,5",
          "4,5", "5,5"}},
        {"bow tie fills both lobes",
         {{0, 0}, {4, 4}, {4, 0}, {0, 4}},
         false,
         {"0,0", "3,0", "0,1", "1,1", "2,1", "3,1", "0,2", "1,2", "2,2", "3,2", "0,3", "3,3"}},
        {"polygon partly outside the image", {{-5, -5}, {2, -5}, {2, 1}, {-5, 1}}, false, {"0,0", "1,0"}},
        {"polygon wholly outside", {{30, 30}, {40, 30}, {40, 40}}, false, {}},
        {"one point", {{3, 3}}, false, {}},
        {"a point that is not a number", {{2, 2}, {nan, 2}, {6, 6}}, false, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Begins fully selected, so the cases that expect no pixels also prove that the old mask
        // is cleared.
        Image out = filled(16, 16, 1.0f);
        lve::rasterizeShape(c.points, c.ellipse, out);
        EXPECT_EQ(selected(out), c.want);
    }
}

TEST(RasterizeShape, PentagramLeavesItsCentreOpen) {
    // A five-pointed star drawn in one stroke: by the even-odd rule its inner
    // pentagon is outside, its arms inside.
    std::vector<DPoint> star;
    for (int k = 0; k < 5; ++k) {
        // Steps of 144 degrees join every second corner of a regular pentagon, which makes the
        // outline cross itself. With y growing downwards, -90 degrees puts the first tip at the
        // top, at (10, 0).
        const double a = (-90.0 + 144.0 * k) * std::numbers::pi / 180.0;
        star.push_back({10 + 10 * std::cos(a), 10 + 10 * std::sin(a)});
    }
    Image out(20, 20, 0);
    lve::rasterizeShape(star, false, out);
    std::vector<int> row9;
    for (int x = 0; x < 20; ++x)
        if (out.data[size_t(9 * 20 + x)] > 0.5f) row9.push_back(x);
    // Row 9 is sampled at y = 9.5, where the outline crosses at about x = 4.05, 6.91, 13.09 and
    // 15.95. Centres between the first pair and the last pair are inside; columns 7 to 12 lie in
    // the open pentagon.
    EXPECT_EQ(row9, (std::vector<int>{4, 5, 6, 13, 14, 15}));
    // At y = 2.5 the top arm reaches about 0.81 to either side of x = 10, so the centre 9.5 is
    // inside and 11.5 is outside.
    EXPECT_EQ(out.data[size_t(2 * 20 + 9)], 1.0f);
    EXPECT_EQ(out.data[size_t(2 * 20 + 11)], 0.0f);
}

TEST(RasterizeShape, LargeEllipseMatchesItsEquation) {
    Image out(200, 100, 0);
    lve::rasterizeShape({{20, 10}, {180, 90}}, true, out);
    for (int j = 0; j < 100; ++j)
        for (int i = 0; i < 200; ++i) {
            // The corners (20, 10) and (180, 90) give the centre (100, 50) and half-axes of 80 and
            // 40. The equation is evaluated at pixel centres, with points on the curve counted as
            // inside.
            const double u = (i + 0.5 - 100) / 80, v = (j + 0.5 - 50) / 40;
            ASSERT_EQ(out.data[size_t(j * 200 + i)], u * u + v * v <= 1 ? 1.0f : 0.0f) << i << "," << j;
        }
}

// ---- Gizmo -----------------------------------------------------------------

Image numbered(int w, int h) {
    Image img(w, h, 0);
    // The values run from 0.05 to about 0.91, so a zero in a result can only have come from
    // outside the image. The period of 7 does not divide the width of 9, so rows differ from one
    // another as well.
    for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = float(i % 7) / 7.0f + 0.05f;
    return img;
}

TEST(TransformMask, IdentityShiftScaleAndRotation) {
    const Image src = numbered(9, 6);
    Image out;
    // The arguments after the source are the pivot, the angle in radians, the two scales and the
    // shift. With nothing to move, the samples must come back bit for bit, without interpolation
    // error.
    lve::transformMask(src, {0, 0}, 0.0, 1.0, 1.0, {0, 0}, out);
    ASSERT_EQ(out.width, 9);
    ASSERT_EQ(out.height, 6);
    EXPECT_EQ(out.data, src.data);

    lve::transformMask(src, {0, 0}, 0.0, 1.0, 1.0, {0.5, 0}, out);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x) {
            // Half a pixel to the right mixes each sample equally with its left neighbour. Beyond
            // the border the mask counts as 0 instead of repeating the edge, so column 0 drops to
            // half its value.
            const double left = x > 0 ? src.data[size_t(y * 9 + x - 1)] : 0.0;
            EXPECT_NEAR(out.data[size_t(y * 9 + x)], 0.5 * left + 0.5 * src.data[size_t(y * 9 + x)], 1e-6);
        }

    // Half a turn about the image centre mirrors it in both directions.
    lve::transformMask(src, {4.5, 3}, std::numbers::pi, 1.0, 1.0, {0, 0}, out);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_NEAR(out.data[size_t(y * 9 + x)], src.data[size_t((5 - y) * 9 + (8 - x))], 1e-5);
}

TEST(TransformMask, ScalesBelowTheFloorAndEmptySources) {
    const Image src = numbered(9, 6);
    Image zero, floor;
    // Zero and negative scales are both raised to the floor of 0.02, so a negative one does not
    // mirror the mask. The result has to equal that of asking for 0.02 directly.
    lve::transformMask(src, {4, 3}, 0.3, 0.0, -2.0, {1, 0}, zero);
    lve::transformMask(src, {4, 3}, 0.3, 0.02, 0.02, {1, 0}, floor);
    EXPECT_EQ(zero.data, floor.data);

    Image out = numbered(3, 3);
    lve::transformMask(Image(), {0, 0}, 0.0, 1.0, 1.0, {0, 0}, out);
    EXPECT_EQ(out.width, 0);
    EXPECT_TRUE(out.data.empty());

    // Transforming an image into itself reads the unmoved samples.
    Image self = src;
    // The shift of one pixel to the right exposes overwriting: writing left to right in place
    // would put 0 into sample 0 before sample 1 reads it, and the zero would spread along the row.
    lve::transformMask(self, {0, 0}, 0.0, 1.0, 1.0, {1, 0}, self);
    EXPECT_EQ(self.data[1], src.data[0]);
    EXPECT_EQ(self.data[0], 0.0f);
}

// A soft blob 0 outside the box x0..x1, y0..y1 of a w x h image.
Image blob(int w, int h, lve::PixelBox b) {
    Image img(w, h, 0);
    // The box includes its last row and column. Samples inside it are at least 0.3, so the box of
    // nonzero samples is the given box itself.
    for (int y = b.y0; y <= b.y1; ++y)
        for (int x = b.x0; x <= b.x1; ++x)
            img.data[size_t(y) * size_t(w) + size_t(x)] =
                float(0.3 + 0.7 * std::fabs(std::sin(x * 0.37 + y * 0.11)));
    return img;
}

// The gizmo's boxed update (the moved region's box only) gives the very samples of the whole-image
// transform and mask, also next to the image's edges and with grow, shrink and feather.
TEST(BoxedUpdates, MatchTheWholeImageExactly) {
    struct Case {
        const char* name;
        lve::PixelBox box;
        double angle, scaleX, scaleY;
        DPoint shift;
        float feather;
        int grow;
    };
    const Case kCases[] = {
        {"moved", {30, 20, 70, 50}, 0.0, 1.0, 1.0, {13.4, -7.2}, 4.0f, 0},
        {"rotated and scaled", {30, 20, 70, 50}, 0.7, 1.6, 0.8, {0, 0}, 2.6f, 3},
        {"shrunk region", {30, 20, 70, 50}, -0.3, 0.5, 1.2, {5, 5}, 1.0f, -2},
        {"at the top left edge", {0, 0, 25, 18}, 0.2, 1.3, 1.3, {-4, -3}, 6.0f, 2},
        {"past the right edge", {90, 60, 119, 79}, 0.0, 1.0, 1.0, {17, 9}, 3.0f, -1},
        {"feather wider than the image", {40, 30, 60, 50}, 0.1, 1.0, 1.0, {2, 2}, 300.0f, 0},
        {"no feather", {40, 30, 60, 50}, 1.2, 0.9, 1.1, {0, 0}, 0.0f, 0},
    };
    const int w = 120, h = 80;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Image src = blob(w, h, c.box);
        const lve::PixelBox found = lve::nonzeroBox(src);
        EXPECT_EQ(found.x0, c.box.x0);
        EXPECT_EQ(found.y1, c.box.y1);
        // The +1 accounts for the inclusive far edge: columns 30 to 70 span 30 to 71 in pixel
        // coordinates, with their middle at 50.5.
        const DPoint centre{(c.box.x0 + c.box.x1 + 1) / 2.0, (c.box.y0 + c.box.y1 + 1) / 2.0};

        Image whole;
        lve::transformMask(src, centre, c.angle, c.scaleX, c.scaleY, c.shift, whole);
        // The boxed transform starts from stale samples outside the box, as a drag does.
        Image boxed = src;
        const lve::PixelBox moved =
            lve::transformedBox(found, w, h, centre, c.angle, c.scaleX, c.scaleY, c.shift);
        std::fill(boxed.data.begin(), boxed.data.end(), 0.0f);
        lve::transformMaskInBox(src, centre, c.angle, c.scaleX, c.scaleY, c.shift, moved, boxed);
        // Compares the full plane, so a `moved` box that is too small also fails here: coverage
        // beyond it would be missing from `boxed`.
        EXPECT_EQ(boxed.data, whole.data);

        lve::DepthAction a;
        a.coverage = whole;
        a.feather = c.feather;
        a.grow = c.grow;
        Image maskWhole, maskBoxed(w, h, 0);
        lve::deriveMask(a, maskWhole);
        // The box passed in bounds the coverage before grow and feather; the returned one has to
        // allow for how far those spread the mask.
        const lve::PixelBox written = lve::deriveMaskInBox(a, lve::nonzeroBox(whole), maskBoxed);
        EXPECT_EQ(maskBoxed.data, maskWhole.data);
        const lve::PixelBox nonzero = lve::nonzeroBox(maskWhole);
        // Only containment is required: the returned box may be larger than the nonzero area, but
        // a mask sample outside it would be missed by a caller that refreshes just that box.
        EXPECT_TRUE(nonzero.x0 >= written.x0 && nonzero.y0 >= written.y0 && nonzero.x1 <= written.x1 &&
                    nonzero.y1 <= written.y1);
    }
}

TEST(BoxedUpdates, EmptyAndBrokenInput) {
    EXPECT_TRUE(lve::nonzeroBox(Image()).empty());
    EXPECT_TRUE(lve::nonzeroBox(Image(5, 5, 0)).empty());
    EXPECT_TRUE(lve::transformedBox({}, 10, 10, {5, 5}, 0, 1, 1, {0, 0}).empty());
    // An angle that is not a number gives no usable corners, so the answer falls back to the whole
    // 10 x 8 image, in inclusive coordinates 0 to 9 and 0 to 7.
    const lve::PixelBox all = lve::transformedBox({2, 2, 3, 3}, 10, 8, {5, 5},
                                                  std::numeric_limits<double>::quiet_NaN(), 1, 1, {0, 0});
    EXPECT_EQ(all.x0, 0);
    EXPECT_EQ(all.y0, 0);
    EXPECT_EQ(all.x1, 9);
    EXPECT_EQ(all.y1, 7);
    // A region shifted wholly out of the image gives an empty box, not one clamped to the border.
    EXPECT_TRUE(lve::transformedBox({2, 2, 3, 3}, 10, 8, {5, 5}, 0, 1, 1, {500, 0}).empty());
    Image out(4, 4, 0);
    lve::DepthAction none;
    EXPECT_TRUE(lve::deriveMaskInBox(none, {0, 0, 3, 3}, out).empty());
    // The output, 4 x 4 before the call, is emptied too, so no stale mask survives.
    EXPECT_EQ(out.width, 0);
}

// ---- Ruler and sampling ----------------------------------------------------

TEST(RulerProfile, SampleCountsAndShortSegments) {
    const Image depth = filled(40, 30, 0.25f);
    struct Case {
        const char* name;
        DPoint a, b;
        bool ok;
        size_t samples;
        double length;
    };
    // The count is the length rounded up: the step (6, 8) has length 10 and gives 10 samples, and
    // 1.2 gives 2. The segment of 0.5 is refused, yet its length is still reported.
    const Case kCases[] = {
        {"length 10", {5, 5}, {11, 13}, true, 10, 10.0},
        {"length 1.2", {5, 5}, {6.2, 5}, true, 2, 1.2},
        {"length 0.5", {5, 5}, {5, 5.5}, false, 0, 0.5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<float> profile(3, 9.0f);
        double length = -1;
        EXPECT_EQ(lve::rulerProfile(depth, c.a, c.b, profile, length), c.ok);
        EXPECT_EQ(profile.size(), c.samples);
        EXPECT_NEAR(length, c.length, 1e-12);
        for (float v : profile) EXPECT_FLOAT_EQ(v, 0.25f);
    }
    std::vector<float> profile(3, 9.0f);
    double length = -1;
    EXPECT_FALSE(lve::rulerProfile(Image(), {0, 0}, {10, 0}, profile, length));
    EXPECT_TRUE(profile.empty());
    // Unlike a segment that is too short, a missing depth image leaves `length` untouched, while
    // the profile is cleared in both cases.
    EXPECT_EQ(length, -1.0);
}

TEST(RulerProfile, AveragesAcrossTheLineAndClamps) {
    // Rows hold y / 10 (and more than 1 from row 12 on): a horizontal ruler on
    // row 5 averages rows 4, 5 and 6.
    Image depth(20, 15, 0);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 20; ++x) depth.data[size_t(y * 20 + x)] = float(y) / 10.0f;
    std::vector<float> profile;
    double length = 0;
    ASSERT_TRUE(lve::rulerProfile(depth, {2, 5}, {12, 5}, profile, length));
    ASSERT_EQ(profile.size(), 10u);
    for (float v : profile) EXPECT_NEAR(v, 0.5, 1e-6);
    // Rows 12 to 14 hold 1.2, 1.3 and 1.4, so without clamping the average would be 1.3.
    ASSERT_TRUE(lve::rulerProfile(depth, {2, 13}, {12, 13}, profile, length));
    for (float v : profile) EXPECT_EQ(v, 1.0f);
}

TEST(SampleGray, BilinearWithClampedCoordinates) {
    Image img(4, 6, 0);
    // Each value spells its position as 10 * y + x, which is linear, so a bilinear result can be
    // read off directly: (1.25, 2.5) gives 25 + 1.25 = 26.25.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 4; ++x) img.data[size_t(y * 4 + x)] = float(10 * y + x);
    struct Case {
        const char* name;
        double x, y, want;
    };
    // Sample x sits at coordinate x here, not at x + 0.5 as in the shape tests. Coordinates clamp
    // separately: x = -5 becomes 0 while y = 3.5 still blends 30 and 40 into 35, and (50, 50)
    // becomes the last sample, 53.
    const Case kCases[] = {
        {"left of the image between rows 3 and 4", -5, 3.5, 35.0},
        {"exact sample", 2, 1, 12.0},
        {"between four samples", 1.25, 2.5, 26.25},
        {"past the bottom right corner", 50, 50, 53.0},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 1, 0.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(lve::sampleGray(img, c.x, c.y), c.want, 1e-9);
    }
    EXPECT_EQ(lve::sampleGray(Image(), 1, 1), 0.0);
}

} // namespace
