/*
 * Checks the camera maths of the 3-D scene with hand-computed numbers: first the right, up and
 * forward vectors of a camera, then the projection of points to pixels, then the pixel unit and
 * the default records. World y grows downward, so an unrolled camera has up = (0, -1, 0), and the
 * projection cases rest on that convention. Cameras come from lvtest::camera, called with
 * position, look point, roll and field of view in degrees.
 */
#include "camera3d.h"
#include "lv_render3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double kEps = 1e-12;

// The trace adds the vector's name to a failure, since the three checks look alike for each
// vector.
void expectVec(const lve::Vec3d& v, double x, double y, double z, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_NEAR(v.x, x, kEps);
    EXPECT_NEAR(v.y, y, kEps);
    EXPECT_NEAR(v.z, z, kEps);
}

using lvtest::camera;

TEST(CameraBasis, FixedCases) {
    struct Case {
        const char* name;
        lve::Camera3D cam;
        lve::Vec3d r, u, f;
    };
    // Two cases have no natural answer and pin the fallback: a look point on the position gives
    // forward +z, and a view along y, where no horizontal right follows from the direction, gives
    // right +x and up +z.
    const Case kCases[] = {
        {"unrolled along +z: screen up is the image top",
         camera(0, 0, -1, 0, 0, 0),
         {1, 0, 0},
         {0, -1, 0},
         {0, 0, 1}},
        {"look point equals position", camera(2, 3, 4, 2, 3, 4), {1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
        {"straight down the y axis", camera(0, -2, 0, 0, 3, 0), {1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {"looking along +x", camera(0, 0, 0, 5, 0, 0), {0, 0, -1}, {0, -1, 0}, {1, 0, 0}},
        {"roll 90 turns R into U and U into -R",
         camera(0, 0, -1, 0, 0, 0, 90.0),
         {0, -1, 0},
         {-1, 0, 0},
         {0, 0, 1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const lve::CameraBasis b = lve::cameraBasis(c.cam);
        expectVec(b.right, c.r.x, c.r.y, c.r.z, "right");
        expectVec(b.up, c.u.x, c.u.y, c.u.z, "up");
        expectVec(b.forward, c.f.x, c.f.y, c.f.z, "forward");
    }
}

TEST(CameraBasis, ObliqueCameraIsOrthonormalAndRollFreeBasisIgnoresRoll) {
    const lve::Camera3D cam = camera(0.3, -0.2, -1.1, -0.1, 0.4, 0.7, 33.0);
    const lve::CameraBasis b = lve::cameraBasis(cam);
    EXPECT_NEAR(lve::dot(b.right, b.right), 1.0, 1e-12);
    EXPECT_NEAR(lve::dot(b.up, b.up), 1.0, 1e-12);
    EXPECT_NEAR(lve::dot(b.forward, b.forward), 1.0, 1e-12);
    EXPECT_NEAR(lve::dot(b.right, b.up), 0.0, 1e-12);
    EXPECT_NEAR(lve::dot(b.right, b.forward), 0.0, 1e-12);
    EXPECT_NEAR(lve::dot(b.up, b.forward), 0.0, 1e-12);

    // Clearing the roll on a copy must give the same right and up vectors as rollFreeBasis gives
    // for the camera rolled by 33 degrees.
    lve::Camera3D flat = cam;
    flat.roll = 0.0;
    const lve::CameraBasis rf = lve::rollFreeBasis(cam);
    const lve::CameraBasis fb = lve::cameraBasis(flat);
    expectVec(rf.right, fb.right.x, fb.right.y, fb.right.z, "right");
    expectVec(rf.up, fb.up.x, fb.up.y, fb.up.z, "up");
    // The unrolled right vector stays horizontal.
    EXPECT_NEAR(rf.right.y, 0.0, 1e-15);
}

TEST(Projection, ReferenceCameraSeesEveryDepthWhereTheImageHadIt) {
    const double refDist = 0.96;
    // This angle makes the focal length H * refDist: 360 / (0.5 / 0.96) = 691.2 = 720 * 0.96. The
    // plane z = 0 then fills the frame height exactly.
    const double fov = 2.0 * std::atan(0.5 / refDist) * 180.0 / std::numbers::pi;
    EXPECT_NEAR(fov, 55.02, 0.005);
    const int W = 1280, H = 720;
    const lve::Projector p(camera(0, 0, -refDist, 0, 0, 0, 0.0, fov), W, H);
    EXPECT_NEAR(p.focal, H * refDist, 1e-9);

    struct Case {
        const char* name;
        double x, y, z; // stored scene point
    };
    const Case kCases[] = {
        {"centre on the plane", 0.0, 0.0, 0.0},
        {"top-left quarter on the plane", -0.4, -0.25, 0.0},
        {"far point", 0.3, 0.2, 0.8},
        {"near point", -0.1, 0.45, -0.5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Scaling x and y with depth cancels the perspective division. For the far point s = 1.76
        // / 0.96, so x becomes 0.55 and sx = 640 + 691.2 * 0.55 / 1.76 = 856, which is 640 + 0.3 *
        // 720.
        const double s = lve::frustumScale(c.z, refDist);
        double sx = 0, sy = 0, cz = 0;
        ASSERT_TRUE(p.project(c.x * s, c.y * s, c.z, sx, sy, cz));
        EXPECT_NEAR(cz, c.z + refDist, 1e-12);
        EXPECT_NEAR(sy / H, c.y + 0.5, 1e-9); // same fraction of the frame height as in the image
        EXPECT_NEAR(sx, 0.5 * W + c.x * H, 1e-9);
    }
}

TEST(Projection, PointsAtOrBehindTheNearLimitAreNotSeen) {
    const lve::Projector p(camera(0, 0, 0, 0, 0, 1), 100, 100);
    double sx = 0, sy = 0, cz = 0;
    EXPECT_FALSE(p.project(0, 0, -1, sx, sy, cz));
    // The limit itself is excluded: depth 0.001 is refused and 0.0011 is accepted.
    EXPECT_FALSE(p.project(0, 0, 0.001, sx, sy, cz));
    EXPECT_TRUE(p.project(0, 0, 0.0011, sx, sy, cz));
    EXPECT_NEAR(sx, 50.0, 1e-9);
    EXPECT_NEAR(sy, 50.0, 1e-9);
}

TEST(Projection, RollAndScreenAxes) {
    // A point to the world's right and one above (negative y) the axis.
    const lve::Projector p(camera(0, 0, -1, 0, 0, 0, 0.0, 90.0), 200, 100);
    // With 90 degrees over a height of 100 the focal length is 50, so an offset of 0.5 at distance
    // 1 moves a point 25 pixels.
    double sx = 0, sy = 0, cz = 0;
    ASSERT_TRUE(p.project(0.5, 0, 0, sx, sy, cz));
    EXPECT_NEAR(sx, 100.0 + 50.0 * 0.5, 1e-9);
    EXPECT_NEAR(sy, 50.0, 1e-9);
    ASSERT_TRUE(p.project(0, -0.5, 0, sx, sy, cz));
    EXPECT_NEAR(sy, 50.0 - 25.0, 1e-9); // up on screen is toward the image top

    // Rolled 90 degrees, screen right is the old screen up (world -y), so the
    // world's right lands below the centre.
    const lve::Projector rolled(camera(0, 0, -1, 0, 0, 0, 90.0, 90.0), 200, 100);
    ASSERT_TRUE(rolled.project(0.5, 0, 0, sx, sy, cz));
    EXPECT_NEAR(sx, 100.0, 1e-9);
    EXPECT_NEAR(sy, 75.0, 1e-9);
    ASSERT_TRUE(rolled.project(0, -0.5, 0, sx, sy, cz));
    EXPECT_NEAR(sx, 125.0, 1e-9);
    EXPECT_NEAR(sy, 50.0, 1e-9);
}

TEST(Projection, SizesBelowOneReadAsOne) {
    // Both sizes become 1, so the halves are 0.5 and the focal length is 0.5 / tan(45°) = 0.5.
    const lve::Projector p(camera(0, 0, -1, 0, 0, 0, 0.0, 90.0), 0, -5);
    EXPECT_DOUBLE_EQ(p.halfW, 0.5);
    EXPECT_DOUBLE_EQ(p.halfH, 0.5);
    EXPECT_NEAR(p.focal, 0.5, 1e-12);
}

TEST(OutputPixelUnit, FollowsThePixelSize) {
    lve::Scene3D scene;
    EXPECT_DOUBLE_EQ(lve::outputPixelUnit(scene, 720), 1.0);
    scene.pixelSize = 1.0f / 1000.0f;
    // 720 rows times 0.001 is 0.72; the tolerance leaves room for the float rounding of pixelSize.
    EXPECT_NEAR(lve::outputPixelUnit(scene, 720), 0.72, 1e-6);
}

TEST(SceneRecords, DefaultsAndLayout) {
    // Six floats and no padding: code that handles the points as a packed float array depends on
    // this size.
    EXPECT_EQ(sizeof(lve::CloudPoint), 6 * sizeof(float));
    const lve::Scene3DParams s;
    EXPECT_EQ(s.particles, 4000000);
    EXPECT_FLOAT_EQ(s.depthScale, 0.35f);
    EXPECT_FLOAT_EQ(s.refDepth, -1.0f);
    EXPECT_FLOAT_EQ(s.refDist, 0.96f);
    const lve::Render3DParams r;
    EXPECT_EQ(r.width, 1280);
    EXPECT_EQ(r.height, 720);
    EXPECT_EQ(r.samples, 6);
    EXPECT_FLOAT_EQ(r.nearFade, 0.25f);
    EXPECT_EQ(r.threads, 0);
}

} // namespace
