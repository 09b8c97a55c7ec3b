#include "lv_render3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A w x h image whose every plane holds `value`; kind 1 is colour.
lve::Image flat(int w, int h, int kind, float value) {
    lve::Image img(w, h, kind);
    for (float& v : img.data) v = value;
    return img;
}

// A star at (x, y) with a w x h sprite of `channels` channels filled with
// `colour` and, when alphaCount is not 0, that many alpha values of `alpha`.
lve::Star star(double x, double y, float depth, int w, int h, int channels, float colour,
               size_t alphaCount = 0, float alpha = 1.0f) {
    lve::Star s;
    s.x = x;
    s.y = y;
    s.depth = depth;
    s.spriteW = w;
    s.spriteH = h;
    s.spriteChannels = channels;
    s.spriteColour.assign(size_t(w > 0 ? w : 0) * size_t(h > 0 ? h : 0) * size_t(channels > 0 ? channels : 1),
                          colour);
    s.spriteAlpha.assign(alphaCount, alpha);
    return s;
}

TEST(BuildScene3D, GridStepStaysWithinBudget) {
    struct Case {
        const char* name;
        int w, h, particles;
        float floor;
        size_t points;
        float cellSize; // in units of 1 / h
    };
    const Case kCases[] = {
        {"fits the budget: one point per pixel", 40, 30, 1200, 0.0f, 1200, 1.0f},
        {"1000 x 1000 at 250000: step 2", 1000, 1000, 250000, 0.0f, 250000, 2.0f},
        {"5 x 1 at 2: step 2 and three (edge-clipped) cells", 5, 1, 2, 0.0f, 3, 2.0f},
        {"a budget below 1 reads as 1", 3, 3, -7, 0.0f, 1, 3.0f},
        {"floor above the image's light drops every cell", 10, 10, 100, 0.6f, 0, 1.0f},
        {"floor 0 keeps black cells", 10, 10, 100, 0.0f, 100, 1.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const lve::Image img = flat(c.w, c.h, 1, c.floor > 0.0f ? 0.5f : 0.0f);
        const lve::Image depth = flat(c.w, c.h, 0, 0.5f);
        lve::Scene3DParams p;
        p.particles = c.particles;
        p.floor = c.floor;
        lve::Scene3D scene;
        lve::buildScene3D(img, depth, {}, p, scene);
        EXPECT_EQ(scene.cloud.size(), c.points);
        EXPECT_FLOAT_EQ(scene.cellSize, c.cellSize / float(c.h));
        EXPECT_FLOAT_EQ(scene.pixelSize, 1.0f / float(c.h));
    }
}

TEST(BuildScene3D, CellsAverageColourAndDepthInGridOrder) {
    // 4 x 2 colour image at step 2 (budget 2): two cells, left and right.
    lve::Image img(4, 2, 1);
    lve::Image depth(4, 2, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const size_t i = size_t(y) * 4 + size_t(x);
            img.data[i] = x < 2 ? 0.2f : 0.8f;           // red
            img.data[8 + i] = float(y) * 0.5f;           // green: rows 0 and 0.5
            img.data[16 + i] = 0.1f;                     // blue
            depth.data[i] = x < 2 ? 1.0f : float(x) / 4; // near on the left
        }
    lve::Scene3DParams p;
    p.particles = 2;
    p.depthScale = 0.5f;
    p.refDepth = 0.25f;
    lve::Scene3D scene;
    lve::buildScene3D(img, depth, {}, p, scene);
    ASSERT_EQ(scene.cloud.size(), 2u);
    const lve::CloudPoint& a = scene.cloud[0];
    const lve::CloudPoint& b = scene.cloud[1];
    // Centres: x = (x0 + step / 2) / h - aspect / 2 with aspect 2.
    EXPECT_FLOAT_EQ(a.x, 0.5f - 1.0f);
    EXPECT_FLOAT_EQ(b.x, 1.5f - 1.0f);
    EXPECT_FLOAT_EQ(a.y, 0.0f);
    EXPECT_FLOAT_EQ(a.r, 0.2f);
    EXPECT_FLOAT_EQ(b.r, 0.8f);
    EXPECT_FLOAT_EQ(a.g, 0.25f);
    EXPECT_FLOAT_EQ(a.b, 0.1f);
    EXPECT_FLOAT_EQ(a.z, 0.0f);                         // depth 1 lies on z = 0
    EXPECT_FLOAT_EQ(b.z, 0.5f * (1.0f - 0.625f));       // mean of 0.5, 0.75
    EXPECT_FLOAT_EQ(scene.zMid, 0.5f * (1.0f - 0.25f)); // from the given reference depth
    EXPECT_FLOAT_EQ(scene.refDist, 0.96f);
}

TEST(BuildScene3D, GreyImagesAndForeignDepthMaps) {
    // A grey image gives r = g = b; a depth map of another size gives a flat
    // cloud at depth 0.5, while the reference depth still comes from its median.
    lve::Image img(3, 1, 0);
    img.data = {0.1f, 0.4f, 0.7f};
    const lve::Image depth = flat(7, 5, 0, 0.8f);
    lve::Scene3DParams p;
    p.depthScale = 0.4f;
    p.refDist = 0.0f; // 0.001 or less reads as 0.96
    lve::Scene3D scene;
    lve::buildScene3D(img, depth, {}, p, scene);
    ASSERT_EQ(scene.cloud.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(scene.cloud[i].r, scene.cloud[i].g);
        EXPECT_EQ(scene.cloud[i].r, scene.cloud[i].b);
        EXPECT_FLOAT_EQ(scene.cloud[i].z, 0.2f);
        // A one-pixel cell at column c lands at (c + 0.5) / h - aspect / 2.
        EXPECT_FLOAT_EQ(scene.cloud[i].x, float(i) + 0.5f - 1.5f);
    }
    EXPECT_NEAR(scene.zMid, 0.4 * (1.0 - lve::medianValue(depth)), 1e-6);
    EXPECT_FLOAT_EQ(scene.refDist, 0.96f);
}

TEST(BuildScene3D, UnusableInputsLeaveAnEmptySceneWithItsScalars) {
    lve::Image shortData(4, 4, 1);
    shortData.data.resize(10); // samples that do not cover the size
    const lve::Image good = flat(4, 4, 1, 0.5f);
    const lve::Image depth = flat(4, 4, 0, 0.5f);
    struct Case {
        const char* name;
        const lve::Image* image;
        const lve::Image* depth;
    };
    const lve::Image none;
    const Case kCases[] = {
        {"no image", &none, &depth},
        {"no depth map", &good, &none},
        {"image samples short of its size", &shortData, &depth},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Scene3D scene;
        scene.cloud.resize(5);
        scene.stars.resize(2);
        scene.cellSize = 7.0f;
        scene.pixelSize = 8.0f;
        scene.refDist = 9.0f;
        scene.zMid = 10.0f;
        lve::buildScene3D(*c.image, *c.depth, {star(1, 1, 0.5f, 3, 3, 3, 1.0f)}, {}, scene);
        EXPECT_TRUE(scene.cloud.empty());
        EXPECT_TRUE(scene.stars.empty());
        EXPECT_EQ(scene.cellSize, 7.0f);
        EXPECT_EQ(scene.pixelSize, 8.0f);
        EXPECT_EQ(scene.refDist, 9.0f);
        EXPECT_EQ(scene.zMid, 10.0f);
    }
}

TEST(BuildScene3D, StarPointsKeepDrawableStarsWithTheirLight) {
    // 8 x 4 image: aspect 2, h = 4.
    const lve::Image img = flat(8, 4, 1, 0.2f);
    const lve::Image depth = flat(8, 4, 0, 0.5f);
    lve::Scene3DParams p;
    p.starDepthScale = 2.0f;

    std::vector<lve::Star> stars;
    stars.push_back(star(2, 1, 1.0f, 3, 3, 3, 0.5f));           // 0: opaque colour, near
    stars.push_back(star(4, 2, 0.0f, 2, 2, 1, 0.25f, 4, 0.5f)); // 1: grey, alpha-weighted, far
    stars.push_back(star(1, 1, -1.0f, 3, 3, 3, 1.0f));          // excluded: no depth
    stars.push_back(star(1, 1, 0.5f, 0, 3, 3, 1.0f));           // empty box
    stars.push_back(star(1, 1, 0.5f, 3, 3, 3, 0.0f));           // no light
    stars.push_back(star(1, 1, 0.5f, 2, 2, 3, 1.0f, 4, 0.0f));  // alpha 0 everywhere: no light
    lve::Star shortColour = star(1, 1, 0.5f, 3, 3, 3, 1.0f);
    shortColour.spriteColour.resize(26);
    stars.push_back(shortColour);                              // colour short of its box
    stars.push_back(star(6, 3, 0.5f, 2, 2, 3, 0.1f, 3, 0.0f)); // 2: alpha short of the box: opaque

    lve::Scene3D scene;
    lve::buildScene3D(img, depth, stars, p, scene);
    ASSERT_EQ(scene.stars.size(), 3u);

    const lve::StarPoint& a = scene.stars[0];
    // A star whose x is c lands at c / h - aspect / 2, half a source pixel
    // left of the cloud cell of the same column.
    EXPECT_FLOAT_EQ(a.x, 2.0f / 4.0f - 1.0f);
    EXPECT_FLOAT_EQ(a.y, 1.0f / 4.0f - 0.5f);
    EXPECT_FLOAT_EQ(a.z, 0.0f);
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(a.flux[c], 9 * 0.5f);
    EXPECT_EQ(a.spriteChannels, 3);
    EXPECT_EQ(a.spriteColour.size(), 27u);
    EXPECT_TRUE(a.spriteAlpha.empty());

    const lve::StarPoint& b = scene.stars[1];
    EXPECT_FLOAT_EQ(b.z, 2.0f);
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(b.flux[c], 4 * 0.25f * 0.5f);
    EXPECT_EQ(b.spriteChannels, 1);
    EXPECT_EQ(b.spriteAlpha.size(), 4u);

    const lve::StarPoint& c = scene.stars[2];
    EXPECT_TRUE(c.spriteAlpha.empty());
    EXPECT_FLOAT_EQ(c.flux[0], 4 * 0.1f);
    EXPECT_FLOAT_EQ(c.z, 1.0f);

    // A cloud cell of one pixel at column 2 sits half a pixel right of star 0.
    const size_t cell = 1 * 8 + 2;
    EXPECT_FLOAT_EQ(scene.cloud[cell].x - a.x, 0.5f / 4.0f);
    EXPECT_FLOAT_EQ(scene.cloud[cell].y - a.y, 0.5f / 4.0f);
}

} // namespace
