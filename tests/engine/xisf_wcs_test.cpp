/*
 * Checks how sky positions and image pixels are converted into each other, for the light record
 * that callers copy around and for the shared immutable solution behind it. The first half builds
 * records from a centre, scale and rotation and compares them with closed formulas; the second
 * half builds solutions from a projection plus a linear transform, or from FITS keywords, and
 * checks them by round trips and refusals. A pixel goes through the linear transform to plane
 * degrees and then through the projection to RA and Dec; the reverse path undoes both. Failing
 * calls are expected to leave their output arguments as they were, so many tests preset them with
 * recognisable values.
 */
#include "lv_wcs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Radians per degree: multiply by it to enter the trigonometric functions, divide by it to get
// back to degrees.
constexpr double kDeg = 3.14159265358979323846 / 180.0;

// Inverse gnomonic projection about (ra0, dec0) of the plane point (X east,
// Y north) in degrees, written out independently of the library.
void gnomonicToSky(double ra0, double dec0, double X, double Y, double& ra, double& dec) {
    // The plane point and the reference declination go to radians here; ra0 stays in degrees
    // because it is only added at the end.
    const double x = X * kDeg, y = Y * kDeg, d0 = dec0 * kDeg;
    const double rho = std::hypot(x, y);
    // At the reference point itself rho is 0 and the formulas below would divide 0 by 0, so the
    // answer is given directly. The image centre used in the formula test takes this branch.
    if (rho < 1e-15) {
        ra = ra0;
        dec = dec0;
    } else {
        // On a tangent plane the distance from the origin is the tangent of the angle on the sky,
        // so the angle is the arctangent of rho.
        const double c = std::atan(rho);
        dec = std::asin(std::cos(c) * std::sin(d0) + y * std::sin(c) * std::cos(d0) / rho) / kDeg;
        ra = ra0 +
             std::atan2(x * std::sin(c), rho * std::cos(d0) * std::cos(c) - y * std::sin(d0) * std::sin(c)) /
                 kDeg;
    }
    // atan2 can push the sum below 0 or above 360. Adding two full turns first keeps fmod's
    // argument positive, since fmod keeps the sign of its input: -1 becomes 719 and then 359.
    ra = std::fmod(ra + 720.0, 360.0);
}

// Shortest distance between two right ascensions in degrees, so that values on both sides of the
// 0/360 seam compare as close. For 359.9999 and 0 the sum is 899.9999, fmod gives 179.9999, and
// the result is 0.0001. The difference a - b must stay above -540, which holds for values within
// one turn.
double raDiff(double a, double b) {
    return std::fabs(std::fmod(a - b + 540.0, 360.0) - 180.0);
}

// A record without a solution must refuse each conversion, report zero scale and radius, and not
// touch the caller's variables.
TEST(WcsRecord, DefaultRecordConvertsNothing) {
    const lve::Wcs wcs;
    EXPECT_FALSE(wcs.valid);
    EXPECT_EQ(wcs.arcsecPerPixel, 0.0);
    EXPECT_FALSE(wcs.solution);
    // Arbitrary values that the three refused calls below must leave in place.
    double a = 7, b = 8;
    EXPECT_FALSE(wcs.celestialToImage(10, 10, a, b));
    EXPECT_FALSE(wcs.imageToCelestial(10, 10, a, b));
    EXPECT_FALSE(wcs.centerCelestial(a, b));
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 8);
    EXPECT_EQ(wcs.searchRadiusDeg(), 0.0);
}

// Runs the synthetic builder over awkward centres and sizes and checks that the reference position
// lands on the image centre in both directions.
TEST(WcsRecord, SyntheticSolutions) {
    struct Case {
        const char* name;
        double ra, dec, scale, rot;
        int w, h;
    };
    // The polar frame really contains the pole: 0.1 degrees at 3 arcseconds per pixel is 120
    // pixels from the centre of a 4000 by 3000 image. The odd sizes and the single pixel put the
    // centre on a half pixel, for example x = 150.5 for width 301.
    const Case kCases[] = {
        {"self-test frame", 83.822, -5.391, 2.0, 20.0, 2000, 1500},
        {"RA zero", 0.0, 30.0, 1.2, 0.0, 1000, 800},
        {"RA just below 360", 359.9999, -10.0, 5.0, 90.0, 640, 480},
        {"near the pole", 123.0, 89.9, 3.0, -45.0, 4000, 3000},
        {"south, upside down", 250.0, -70.0, 0.8, 180.0, 301, 199},
        {"one pixel", 10.0, 10.0, 60.0, 10.0, 1, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Wcs wcs;
        ASSERT_TRUE(lve::makeSyntheticWcs(c.ra, c.dec, c.scale, c.rot, c.w, c.h, wcs));
        EXPECT_TRUE(wcs.valid);
        ASSERT_TRUE(wcs.solution);
        EXPECT_NEAR(wcs.arcsecPerPixel, c.scale, 1e-12);
        EXPECT_EQ(wcs.solution->width(), c.w);
        EXPECT_EQ(wcs.solution->height(), c.h);
        double ra, dec;
        ASSERT_TRUE(wcs.centerCelestial(ra, dec));
        // The range is checked apart from the closeness, because raDiff would also accept 360 or a
        // tiny negative value for a centre at RA 0.
        EXPECT_GE(ra, 0.0);
        EXPECT_LT(ra, 360.0);
        EXPECT_LT(raDiff(ra, c.ra), 1e-9);
        EXPECT_NEAR(dec, c.dec, 1e-9);
        double x, y;
        ASSERT_TRUE(wcs.celestialToImage(c.ra, c.dec, x, y));
        EXPECT_NEAR(x, c.w * 0.5, 1e-6);
        EXPECT_NEAR(y, c.h * 0.5, 1e-6);
        // Half the diagonal in degrees: 2000 by 1500 pixels at 2 arcseconds give 0.5 * 2500 * 2 /
        // 3600, about 0.694. This is a length on the flat plane, slightly longer than the true
        // angle; for the widest frame here, about 2.08 degrees, the gap is some 0.04 percent,
        // within the relative tolerance of 0.1 percent.
        const double halfDiagonal = 0.5 * std::hypot(c.w, c.h) * c.scale / 3600.0;
        EXPECT_NEAR(wcs.searchRadiusDeg(), halfDiagonal, halfDiagonal * 1e-3);
        // Starts at the wrong value so that the check after the call passes only if rotationDeg
        // writes it.
        bool flipped = true;
        EXPECT_NEAR(wcs.solution->rotationDeg(flipped), c.rot, 1e-9);
        EXPECT_FALSE(flipped);
    }
}

// Compares the library's pixel-to-sky result with gnomonicToSky, which shares no code with it.
// This pins the signs of the rotation terms, which a round trip alone would not notice.
TEST(WcsRecord, SyntheticSolutionFollowsTheGnomonicFormula) {
    // X = c (x - cx) - n (y - cy), Y = n (x - cx) + c (y - cy), degrees.
    const double ra0 = 201.365, dec0 = -43.019, scale = 2.0, rot = 20.0;
    const int w = 2000, h = 1500;
    lve::Wcs wcs;
    ASSERT_TRUE(lve::makeSyntheticWcs(ra0, dec0, scale, rot, w, h, wcs));
    // c and n are the cosine and sine of the rotation already scaled to degrees per pixel, so the
    // products below are plane degrees.
    const double s = scale / 3600.0, c = s * std::cos(rot * kDeg), n = s * std::sin(rot * kDeg);
    // The four outer corners, the exact centre, where the offsets are 0, and one fractional
    // position off the axes of symmetry.
    const double pts[][2] = {{0, 0}, {2000, 0}, {0, 1500}, {2000, 1500}, {1000, 750}, {17.5, 1234.25}};
    for (const auto& p : pts) {
        const double dx = p[0] - w * 0.5, dy = p[1] - h * 0.5;
        double era, edec, ra, dec;
        gnomonicToSky(ra0, dec0, c * dx - n * dy, n * dx + c * dy, era, edec);
        ASSERT_TRUE(wcs.imageToCelestial(p[0], p[1], ra, dec));
        EXPECT_LT(raDiff(ra, era), 1e-10) << p[0] << "," << p[1];
        EXPECT_NEAR(dec, edec, 1e-10);
    }
}

// At 36 arcseconds, or 0.01 degrees, per pixel, the 100 pixels from the centre to either side edge
// span 1 degree, hence the expected 359 and 1. The projection bends this by about 0.0001 degrees,
// which the tolerance of 1e-3 covers.
TEST(WcsRecord, RightAscensionIsWrappedIntoRange) {
    lve::Wcs wcs;
    ASSERT_TRUE(lve::makeSyntheticWcs(0.0, 0.0, 36.0, 0.0, 200, 100, wcs));
    // With rotation 0, X (east) grows with x: the left half lies west of
    // RA 0, that is just below 360.
    double ra, dec;
    ASSERT_TRUE(wcs.imageToCelestial(0.0, 50.0, ra, dec));
    EXPECT_NEAR(ra, 359.0, 1e-3);
    ASSERT_TRUE(wcs.imageToCelestial(200.0, 50.0, ra, dec));
    EXPECT_NEAR(ra, 1.0, 1e-3);
    // Any turn of RA projects to the same place.
    ASSERT_TRUE(wcs.imageToCelestial(0.0, 50.0, ra, dec));
    // The start value is about 359, so the inputs are about -1, 359 and 719: the sky-to-image
    // direction has to accept RA outside 0 to 360.
    for (double turn : {-360.0, 0.0, 360.0}) {
        double x, y;
        ASSERT_TRUE(wcs.celestialToImage(ra + turn, dec, x, y));
        EXPECT_NEAR(x, 0.0, 1e-7);
        EXPECT_NEAR(y, 50.0, 1e-7);
    }
}

// A refused build must leave a record that already holds a good solution exactly as it was.
TEST(WcsRecord, RefusedSyntheticSolutionsLeaveTheRecord) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        double ra, dec, scale, rot;
        int w, h;
    };
    // Each row spoils one argument and keeps the others valid, so a refusal can only come from
    // that argument.
    const Case kCases[] = {
        {"scale 0", 10, 20, 0.0, 0, 100, 100},
        {"width 0", 10, 20, 2.0, 0, 0, 100},
        {"negative height", 10, 20, 2.0, 0, 100, -5},
        {"declination beyond the pole", 10, 91, 2.0, 0, 100, 100},
        {"NaN centre", nan, 20, 2.0, 0, 100, 100},
        {"infinite scale", 10, 20, INFINITY, 0, 100, 100},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Wcs wcs;
        ASSERT_TRUE(lve::makeSyntheticWcs(1, 2, 3, 0, 10, 10, wcs));
        // Holding a second reference keeps the first solution alive, so an equal pointer
        // afterwards really means the same object and not a new one at a reused address.
        const auto before = wcs.solution;
        EXPECT_FALSE(lve::makeSyntheticWcs(c.ra, c.dec, c.scale, c.rot, c.w, c.h, wcs));
        EXPECT_TRUE(wcs.valid);
        EXPECT_EQ(wcs.solution, before);
        EXPECT_EQ(wcs.arcsecPerPixel, 3.0);
    }
}

// Copying a record shares the solution by pointer. Rebuilding one record must give it a new
// solution instead of changing the shared one, or the copy would move to the new centre too.
TEST(WcsRecord, CopiesShareAndKeepTheirSolution) {
    lve::Wcs wcs;
    ASSERT_TRUE(lve::makeSyntheticWcs(10, 20, 2, 0, 100, 100, wcs));
    const lve::Wcs copy = wcs;
    EXPECT_EQ(copy.solution, wcs.solution);
    ASSERT_TRUE(lve::makeSyntheticWcs(200, -30, 4, 0, 50, 50, wcs));
    EXPECT_NE(copy.solution, wcs.solution);
    double ra, dec;
    ASSERT_TRUE(copy.centerCelestial(ra, dec));
    EXPECT_NEAR(ra, 10, 1e-9);
    EXPECT_NEAR(dec, 20, 1e-9);
    ASSERT_TRUE(wcs.centerCelestial(ra, dec));
    EXPECT_NEAR(ra, 200, 1e-9);
    EXPECT_EQ(copy.arcsecPerPixel, 2.0);
    EXPECT_DOUBLE_EQ(wcs.arcsecPerPixel, 4.0);
}

// Compares the whole report text, so a change of wording, order or number of decimals in
// wcsBuildSpike fails here as well as a wrong value.
TEST(WcsRecord, BuildSpikeReport) {
    // Corner (0, 0): X = -1000/1800, Y = 750/1800 degrees about (45, 2.4).
    double ra, dec;
    // The scale of 2 arcseconds per pixel is 1/1800 degree, and the centre is at (1000, 750). Y is
    // positive at y = 0, so north is up in this frame, unlike the synthetic solutions with
    // rotation 0, where Y grows with y.
    gnomonicToSky(45.0, 2.4, -1000.0 / 1800.0, 750.0 / 1800.0, ra, dec);
    char corner[96];
    std::snprintf(corner, sizeof corner, "corner(0,0)->RA=%.5f Dec=%.5f; ", ra, dec);
    EXPECT_EQ(lve::wcsBuildSpike(), std::string("proj=Gnomonic OK; linear wt OK; astro built valid=1; "
                                                "resolution=2.0000 as/px; center->RA=45.00000 Dec=2.40000; "
                                                "img(cx,cy)->RA=45.00000 Dec=2.40000; "
                                                "RA/Dec->img=(1000.00,750.00); ") +
                                        corner + "PASS");
}

// The first point is the exact opposite of the centre (10, 20), which a tangent plane cannot show;
// the other two are a declination past the pole and a NaN. Each refusal must leave x and y alone.
TEST(WcsRecord, FarHemisphereDoesNotProject) {
    lve::Wcs wcs;
    ASSERT_TRUE(lve::makeSyntheticWcs(10, 20, 2, 0, 100, 100, wcs));
    double x = -1, y = -2;
    EXPECT_FALSE(wcs.celestialToImage(190, -20, x, y));
    EXPECT_FALSE(wcs.celestialToImage(10, 95, x, y));
    EXPECT_FALSE(wcs.celestialToImage(std::nan(""), 20, x, y));
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -2);
}

// Wraps a solution in a record by hand, for transforms the synthetic builder cannot express. A
// null solution gives an invalid record with scale 0. The pointer is moved last because the two
// lines before it still read it.
lve::Wcs recordOf(std::shared_ptr<const lve::AstrometricSolution> s) {
    lve::Wcs w;
    w.valid = s != nullptr;
    w.arcsecPerPixel = s ? 3600.0 * s->resolutionDeg() : 0.0;
    w.solution = std::move(s);
    return w;
}

// Tells apart two fallbacks of the search radius: 180 degrees when the centre converts but the
// corners do not, and 0 when there is no centre to search around.
TEST(WcsRecord, SearchRadiusWhenCornersOrCentreHaveNoSkyPosition) {
    // Orthographic: plane points beyond 1 radian from the origin have no sky.
    lve::ProjectionSpec sin;
    ASSERT_TRUE(lve::makeProjection("Orthographic", 30, 40, sin));
    lve::LinearTransform big; // 1 degree per pixel, origin at the centre
    big.a02 = -50;
    big.a12 = -50;
    // The corners lie at 50 degrees in both plane directions, so 70.7 degrees or 1.23 radians from
    // the origin, past the limit of 1, while the centre pixel (50, 50) falls on the origin and
    // converts.
    const lve::Wcs corners = recordOf(lve::AstrometricSolution::create(sin, big, 100, 100));
    ASSERT_TRUE(corners.valid);
    EXPECT_EQ(corners.searchRadiusDeg(), 180.0);

    lve::LinearTransform away = big; // origin 1000 pixels left of the image
    away.a02 = 1000;
    // The centre pixel now has X = 50 + 1000 = 1050 degrees, far outside the projection's disc.
    // Creation still succeeds, so a valid record does not guarantee that its centre converts.
    const lve::Wcs centre = recordOf(lve::AstrometricSolution::create(sin, away, 100, 100));
    ASSERT_TRUE(centre.valid);
    EXPECT_EQ(centre.searchRadiusDeg(), 0.0);
    double ra = 5, dec = 6;
    EXPECT_FALSE(centre.centerCelestial(ra, dec));
    EXPECT_EQ(ra, 5);
}

// Flipped goes with the sign of the determinant: the three plain rows have a positive one, the two
// mirrored rows a negative one. The quarter turn has a01 = -s and a10 = s, the same sign
// convention as the synthetic solutions.
TEST(WcsSolution, RotationAndFlip) {
    struct Case {
        const char* name;
        lve::LinearTransform t;
        double rotation;
        bool flipped;
    };
    const double s = 1e-3;
    // Each transform lists a00, a01, a02, then a10, a11, a12, so the third and sixth numbers are
    // the offsets.
    const Case kCases[] = {
        {"east right, north down", {s, 0, 0, 0, s, 0}, 0.0, false},
        {"north up, east left", {-s, 0, 0, 0, -s, 0}, 180.0, false},
        {"quarter turn", {0, -s, 0, s, 0, 0}, 90.0, false},
        {"mirrored, north up, east right", {s, 0, 0, 0, -s, 0}, 180.0, true},
        {"mirrored, north down, east left", {-s, 0, 0, 0, s, 0}, 0.0, true},
    };
    lve::ProjectionSpec tan;
    ASSERT_TRUE(lve::makeProjection("Gnomonic", 10, 10, tan));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto sol = lve::AstrometricSolution::create(tan, c.t, 10, 10);
        ASSERT_TRUE(sol);
        // Preset to the opposite of the expected answer, so a call that leaves it unwritten fails
        // in each row.
        bool flipped = !c.flipped;
        EXPECT_NEAR(sol->rotationDeg(flipped), c.rotation, 1e-9);
        EXPECT_EQ(flipped, c.flipped);
    }
}

// The long names, a three-letter code and a lower-case spelling must all lead to the standard FITS
// code, with the reference position stored unchanged.
TEST(WcsSolution, ProjectionNames) {
    struct Case {
        const char* name;
        const char* code;
    };
    const Case kCases[] = {{"Gnomonic", "TAN"},     {"Stereographic", "STG"}, {"PlateCarree", "CAR"},
                           {"Mercator", "MER"},     {"HammerAitoff", "AIT"},  {"ZenithalEqualArea", "ZEA"},
                           {"Orthographic", "SIN"}, {"TAN", "TAN"},           {"gnomonic", "TAN"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::ProjectionSpec p;
        ASSERT_TRUE(lve::makeProjection(c.name, 12.5, -7.5, p));
        EXPECT_EQ(p.code, c.code);
        EXPECT_EQ(p.refRa, 12.5);
        EXPECT_EQ(p.refDec, -7.5);
    }
    // Refusals: a code outside the supported set, an empty name, and a known name with a
    // declination past the pole.
    lve::ProjectionSpec p;
    EXPECT_FALSE(lve::makeProjection("ZPN", 0, 0, p));
    EXPECT_FALSE(lve::makeProjection("", 0, 0, p));
    EXPECT_FALSE(lve::makeProjection("Gnomonic", 0, -90.5, p));
}

// Writes a solution out as keywords, reads them back and requires both to agree, so writer and
// reader must use the same pixel origin, signs and pole for each projection.
TEST(WcsSolution, KeywordsRebuildTheSameSolutionForEveryProjection) {
    const char* names[] = {"Gnomonic",     "Stereographic",     "PlateCarree", "Mercator",
                           "HammerAitoff", "ZenithalEqualArea", "Orthographic"};
    lve::LinearTransform t;
    // 0.01 degrees per pixel turned by 25 degrees and mirrored. The factor 1.01 on one element
    // adds a little skew, so the result matches only if all four matrix elements survive, not just
    // a scale and an angle.
    const double s = 0.01, th = 25 * kDeg;
    t.a00 = -s * std::cos(th);
    t.a01 = s * std::sin(th);
    t.a10 = s * std::sin(th) * 1.01;
    t.a11 = s * std::cos(th);
    // Offsets that keep the reference point away from pixel (0, 0), so an error in carrying the
    // reference pixel across shows up.
    t.a02 = 3.0;
    t.a12 = -2.0;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        lve::ProjectionSpec p;
        ASSERT_TRUE(lve::makeProjection(name, 140.0, 35.0, p));
        std::string err;
        auto a = lve::AstrometricSolution::create(p, t, 640, 480, &err);
        ASSERT_TRUE(a) << err;
        auto b = lve::AstrometricSolution::fromFitsKeywords(a->wcsKeywords(), 640, 480, &err);
        ASSERT_TRUE(b) << err;
        EXPECT_EQ(b->projection().code, a->projection().code);
        EXPECT_NEAR(b->resolutionDeg(), a->resolutionDeg(), 1e-15);
        const double pts[][2] = {{0, 0}, {640, 480}, {320, 240}, {600.5, 20.25}};
        for (const auto& q : pts) {
            double ra1, dec1, ra2, dec2, x, y;
            ASSERT_TRUE(a->imageToCelestial(q[0], q[1], ra1, dec1));
            ASSERT_TRUE(b->imageToCelestial(q[0], q[1], ra2, dec2));
            EXPECT_LT(raDiff(ra1, ra2), 1e-10);
            EXPECT_NEAR(dec1, dec2, 1e-10);
            // Takes the sky position from the first solution back through the second one, which
            // also tests the inverse transform of the rebuilt solution.
            ASSERT_TRUE(b->celestialToImage(ra1, dec1, x, y));
            EXPECT_NEAR(x, q[0], 1e-7);
            EXPECT_NEAR(y, q[1], 1e-7);
        }
    }
}

// Without an inverse the sky-to-image direction cannot work, so both the inverse and the creation
// must refuse, and creation must say why.
TEST(WcsSolution, SingularOrBrokenTransformsAreRefused) {
    lve::ProjectionSpec tan;
    ASSERT_TRUE(lve::makeProjection("Gnomonic", 10, 10, tan));
    struct Case {
        const char* name;
        lve::LinearTransform t;
    };
    // The rank-one matrix has determinant 1e-3 * 4e-3 - 2e-3 * 2e-3 = 0 although none of its four
    // elements is zero.
    const Case kCases[] = {
        {"zero matrix", {0, 0, 0, 0, 0, 0}},
        {"rank one", {1e-3, 2e-3, 0, 2e-3, 4e-3, 0}},
        {"NaN offset", {1e-3, 0, std::nan(""), 0, 1e-3, 0}},
        {"infinite element", {INFINITY, 0, 0, 0, 1e-3, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::LinearTransform inv;
        EXPECT_FALSE(c.t.inverse(inv));
        std::string err;
        EXPECT_FALSE(lve::AstrometricSolution::create(tan, c.t, 10, 10, &err));
        EXPECT_FALSE(err.empty());
    }
}

// Eight threads convert through one shared solution and must get the same results as a single
// thread did beforehand.
TEST(WcsSolution, ConversionsAreSafeFromSeveralThreads) {
    lve::Wcs wcs;
    ASSERT_TRUE(lve::makeSyntheticWcs(83.822, -5.391, 2.0, 20.0, 2000, 1500, wcs));
    const int kPoints = 2000;
    std::vector<double> ra(kPoints), dec(kPoints);
    // Reference values are computed before the threads start. The fatal assertions stay in this
    // part too, since returning early with running threads would destroy joinable std::thread
    // objects and end the program.
    for (int i = 0; i < kPoints; ++i)
        ASSERT_TRUE(wcs.imageToCelestial(i, (i * 7) % 1500, ra[size_t(i)], dec[size_t(i)]));
    // One counter per thread, so no lock is needed. The main thread reads them only after the
    // joins.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest can
        // be taken by reference because it outlives the joins and is not modified meanwhile, apart
        // from each thread's own counter.
        threads.emplace_back([&, t] {
            const lve::Wcs local = wcs; // copies share the solution
            for (int round = 0; round < 5; ++round) {
                for (int i = 0; i < kPoints; ++i) {
                    double r, d, x, y;
                    // Exact comparison on purpose: the same input through the same solution must
                    // give identical bits, and any difference points to state shared between
                    // calls.
                    if (!local.imageToCelestial(i, (i * 7) % 1500, r, d) || r != ra[size_t(i)] ||
                        d != dec[size_t(i)])
                        ++mismatches[size_t(t)];
                    if (!local.celestialToImage(ra[size_t(i)], dec[size_t(i)], x, y) ||
                        std::fabs(x - i) > 1e-6)
                        ++mismatches[size_t(t)];
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

// A complete gnomonic solution in CD form, as a file would carry it.
std::vector<lve::FitsKeyword> tanKeywords() {
    // FITS counts pixels from 1 at the pixel centre, while the image coordinates here start at 0
    // on the outer edge. CRPIX 320.5 and 240.5 therefore mean image point (320, 240), the middle
    // of a 640 by 480 image, which must convert to RA 150 and Dec 20.
    return {{"CTYPE1", "'RA---TAN'", ""}, {"CTYPE2", "'DEC--TAN'", ""}, {"CRPIX1", "320.5", ""},
            {"CRPIX2", "240.5", ""},      {"CRVAL1", "150.0", ""},      {"CRVAL2", "20.0", ""},
            {"CD1_1", "-2.0E-4", ""},     {"CD1_2", "0.0", ""},         {"CD2_1", "0.0", ""},
            {"CD2_2", "2.0E-4", ""}};
}

// Returns base with the cards of more laid over it: a card with the same name is replaced in
// place, at every occurrence, and a new name is appended. Both lists are taken by value, so the
// caller's are untouched.
std::vector<lve::FitsKeyword> with(std::vector<lve::FitsKeyword> base, std::vector<lve::FitsKeyword> more) {
    for (lve::FitsKeyword& k : more) {
        bool replaced = false;
        for (lve::FitsKeyword& b : base)
            if (b.name == k.name) {
                b = k;
                replaced = true;
            }
        if (!replaced) base.push_back(k);
    }
    return base;
}

// Keywords from a file reach the solution only after our own checks: broken
// cards, exotic keywords and values that give no usable solution end in a
// refusal (or are ignored), never in a crash or a "valid" solution that
// converts nowhere.
TEST(WcsSolution, HostileKeywordsAreCheckedBeforeTheLibrarySeesThem) {
    struct Case {
        const char* name;
        std::vector<lve::FitsKeyword> keywords;
        bool solved;
    };
    // Bad values lead to a refusal only in keywords the solution reads. Broken cards elsewhere,
    // such as OBJECT or the plate keywords, must not cost an otherwise good solution. The D
    // exponent row is the same number as the plain -2.0E-4, and the LONPOLE value is still a
    // finite double, so a test for finite input alone would let it through.
    const Case kCases[] = {
        {"plain solution", tanKeywords(), true},
        {"axis type with an unclosed quote", with(tanKeywords(), {{"CTYPE1", "'", ""}}), false},
        {"unclosed quote on a keyword the solution does not read",
         with(tanKeywords(), {{"OBJECT", "'M31", ""}, {"DATE-OBS", "'", ""}}), true},
        {"DSS plate keywords with text and logical values",
         with(tanKeywords(), {{"CNPIX1", "'x'", ""},
                              {"CNPIX2", "'abc'", ""},
                              {"PLTRAH", "T", ""},
                              {"PLTDECSN", "'-'", ""},
                              {"XPIXELSZ", "'wide'", ""},
                              {"PPO3", "F", ""}}),
         true},
        {"number with text after it", with(tanKeywords(), {{"CRVAL1", "150.0 deg", ""}}), false},
        {"malformed frame name, which the solution does not need",
         with(tanKeywords(), {{"RADESYS", "'IC RS'", ""}, {"EQUINOX", "'J2000'", ""}}), true},
        {"NaN matrix element", with(tanKeywords(), {{"CD1_1", "nan", ""}}), false},
        {"FITS D exponent", with(tanKeywords(), {{"CD1_1", "-2.0D-4", ""}}), true},
        {"distortion suffix on the axis types",
         with(tanKeywords(), {{"CTYPE1", "'RA---TAN-SIP'", ""}, {"CTYPE2", "'DEC--TAN-SIP'", ""}}), true},
        {"absurd reference right ascension", with(tanKeywords(), {{"CRVAL1", "-5.49E303", ""}}), false},
        {"pole that the set-up turns into NaN",
         with(tanKeywords(),
              {{"CTYPE1", "'RA---AIT'", ""}, {"CTYPE2", "'DEC--AIT'", ""}, {"LONPOLE", "-1.78E308", ""}}),
         false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string err;
        auto sol = lve::AstrometricSolution::fromFitsKeywords(c.keywords, 640, 480, &err);
        // The error text is attached so that an unexpected refusal shows its reason.
        EXPECT_EQ(bool(sol), c.solved) << err;
        if (!sol) continue;
        double ra = 0.0, dec = 0.0;
        // None of the accepted variants changes the reference pixel or position, so one expected
        // answer serves them all.
        ASSERT_TRUE(sol->imageToCelestial(320.0, 240.0, ra, dec));
        EXPECT_NEAR(ra, 150.0, 1e-9);
        EXPECT_NEAR(dec, 20.0, 1e-9);
    }
}

// A solution built in code must be able to write itself back: a pole that
// wcslib's set-up turns into NaN is refused.
TEST(WcsSolution, SolutionsWithNonFiniteValuesAreRefused) {
    // 0.001 degrees per pixel with offsets that put the reference point at 320 and 240, the middle
    // of the image, so nothing but the pole is unusual.
    lve::LinearTransform t;
    t.a00 = 1e-3;
    t.a11 = 1e-3;
    t.a02 = -0.32;
    t.a12 = -0.24;
    // All of these are finite doubles close to the largest one, about 1.8e308; the overflow arises
    // only when the projection is set up.
    const double poles[][2] = {{1e308, 0.0}, {-1.78e308, -1.78e308}};
    for (const auto& pole : poles) {
        SCOPED_TRACE(pole[0]);
        lve::ProjectionSpec p;
        ASSERT_TRUE(lve::makeProjection("HammerAitoff", 150.0, 20.0, p));
        // The pole is filled in after makeProjection has succeeded, so the refusal has to come
        // from create.
        p.hasPole = true;
        p.lonPole = pole[0];
        p.latPole = pole[1];
        std::string err;
        auto s = lve::AstrometricSolution::create(p, t, 640, 480, &err);
        EXPECT_FALSE(s);
        // Reached only when the expectation above has already failed; it then shows whether NaN
        // got into the written keywords.
        if (s) {
            for (const lve::FitsKeyword& k : s->wcsKeywords())
                EXPECT_EQ(k.value.find("nan"), std::string::npos);
        }
    }
}

} // namespace
