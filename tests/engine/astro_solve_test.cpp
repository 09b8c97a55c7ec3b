// Plate solving: synthetic fields written into a generated catalog must solve
// back to their known solution (also mirrored, around RA 0h and near the
// pole), photographs crowded with false detections against a sparse catalog
// solve right or not at all, the check against chance, the solver's
// refusals and cancellation, and the fit through user-named points with its
// rejections.
#include "lv_solve.h"
#include "lv_solve_internal.h"

#include "catalog_writer.h"
#include "photo_field.h"
#include "sky_field.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// At 2 arcsec per pixel this frame spans 4000 x 3000 arcsec, about 1.11 x 0.83 degrees. Its
// half-diagonal of 1250 pixels is 0.69 degrees; the cone radius in field() has to stay above that.
constexpr int kWidth = 2000, kHeight = 1500;
constexpr double kScale = 2.0, kRotation = 20.0;

struct SkyCentre {
    double ra, dec;
};
constexpr SkyCentre kMidSky{150.0, 30.0};
// Only 0.05 degrees past RA 0h, so the frame has stars with RA just above 0 and others just below
// 360.
constexpr SkyCentre kNearRa0{0.05, 10.0};
// The pole is 0.2 degrees = 720 arcsec = 360 pixels from the centre. That is less than the half
// height of 750 pixels, so the pole itself lies inside the frame and the stars run through the
// whole range of RA.
constexpr SkyCentre kNearPole{40.0, 89.8};

// One catalog with a star disc around each test centre, written once.
class SolveField : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The tests only read the catalog afterwards, so
    // they share it and may run in any order.
    static void SetUpTestSuite() {
        s_dir = std::make_unique<lvtest::TempDir>();
        std::vector<lvtest::CatalogStar> stars;
        uint64_t seed = 11;
        for (SkyCentre c : {kMidSky, kNearRa0, kNearPole}) {
            // The seed goes up with each disc (11, 12, 13), so the three star patterns differ from
            // each other but are the same in every run.
            const auto disc = lvtest::skyDisc(c.ra, c.dec, 2.2, 300.0, 17.0, seed++);
            stars.insert(stars.end(), disc.begin(), disc.end());
        }
        const std::string path = s_dir->file("sky.cat");
        // A failed ASSERT returns from this function at once, so open() is not tried on a file
        // that was not written.
        ASSERT_TRUE(lvtest::writeBytes(path, lvtest::buildCatalog(stars, 6, true)));
        ASSERT_TRUE(s_catalog.open(path));
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    // What a camera with the true solution centred on c would detect.
    static std::vector<lve::SolveDetStar> field(SkyCentre c, bool mirrored, lve::Wcs& truth) {
        // EXPECT and not ASSERT, because ASSERT macros need a function returning void. The truth
        // is built unmirrored in each case; only the detections made from it below are flipped.
        EXPECT_TRUE(lve::makeSyntheticWcs(c.ra, c.dec, kScale, kRotation, kWidth, kHeight, truth));
        std::vector<lve::GaiaRow> rows;
        // A cone of 1.2 degrees covers the 0.69 degrees from the centre to a corner, so no part of
        // the frame is left without stars. The rows come from the same catalog the solver
        // searches, so the detections have their partners there.
        EXPECT_TRUE(s_catalog.cone(c.ra, c.dec, 1.2, 15.0, rows));
        return lvtest::detectionsFrom(rows, truth, kWidth, kHeight, mirrored);
    }

    // The centre of the true field is handed over as the approximate position. A scaleHint of 0
    // stands for no hint, and the tests rely on that default.
    static lve::SolveConfig config(SkyCentre c, double scaleHint = 0.0, int width = kWidth,
                                   int height = kHeight) {
        lve::SolveConfig cfg;
        cfg.width = width;
        cfg.height = height;
        cfg.raDeg = c.ra;
        cfg.decDeg = c.dec;
        cfg.scaleHint = scaleHint;
        return cfg;
    }

    static std::unique_ptr<lvtest::TempDir> s_dir;
    static lve::GaiaCatalog s_catalog;
};
// Static members are only declared inside the class; these two definitions give them storage.
std::unique_ptr<lvtest::TempDir> SolveField::s_dir;
lve::GaiaCatalog SolveField::s_catalog;

// Progress calls as they came.
struct ProgressLog {
    // Text and fraction of each call in order of arrival, so front and back are the first and last
    // progress reports.
    std::vector<std::pair<std::string, double>> calls;
    int cancelAtScan = -1; // answer false at this "Scanning" call (from 0)
    // The returned callback holds a pointer to this log, so the log must outlive the solve and
    // must not be moved or copied while the callback is in use.
    lve::SolveProgress fn() {
        return [this](const std::string& text, double fraction) {
            calls.emplace_back(text, fraction);
            // The call is stored before it is counted, so count - 1 is the index of the current
            // scanning step. With cancelAtScan = 2 the third "Scanning" call gives 3 - 1 = 2 and
            // answers false. The default of -1 is never reached, and calls with other texts answer
            // true.
            return text.rfind("Scanning: ", 0) != 0 || count("Scanning: ") - 1 != cancelAtScan;
        };
    }
    int count(const std::string& prefix) const {
        int n = 0;
        // rfind with position 0 can match only at the start of the text, which makes it a prefix
        // test. The comparison adds 0 or 1.
        for (const auto& c : calls) n += c.first.rfind(prefix, 0) == 0;
        return n;
    }
};

// Full solves with the result compared to the known truth: first the figures in SolveResult, then
// the written Wcs by projecting the centre back to pixels.
TEST_F(SolveField, SyntheticFieldsSolveBackToTheirSolution) {
    struct Case {
        const char* name;
        SkyCentre centre;
        bool mirrored;
        double scaleHint;
    } const kCases[] = {
        {"mid-sky, no hint", kMidSky, false, 0.0},
        {"mid-sky mirrored", kMidSky, true, 2.0},
        {"mid-sky with a scale hint", kMidSky, false, 2.0},
        {"straddling RA 0h", kNearRa0, false, 0.0},
        {"0.2 degrees from the pole", kNearPole, false, 0.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Wcs truth;
        const std::vector<lve::SolveDetStar> stars = field(c.centre, c.mirrored, truth);
        // Guards the test itself: with a nearly empty field the star share demanded below would
        // mean little.
        ASSERT_GE(stars.size(), 100u);
        lve::Wcs out;
        ProgressLog log;
        // The Wcs handed to the solver is a fresh one, so the checks on it below can pass only
        // through what this solve has written.
        const lve::SolveResult r =
            lve::solveImage(config(c.centre, c.scaleHint), stars, s_catalog, out, log.fn());
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.message.rfind("Solved: ", 0), 0u) << r.message;
        // 0.02 degrees is 72 arcsec, or 36 pixels here. The check through celestialToImage further
        // down is tighter, at 3 pixels.
        EXPECT_LT(lve::angularDistanceDeg(r.raDeg, r.decDeg, c.centre.ra, c.centre.dec), 0.02);
        EXPECT_NEAR(r.arcsecPerPx, kScale, 0.05);
        EXPECT_EQ(r.flipped, c.mirrored);
        // The angle is compared only for unmirrored fields; for a mirrored one the test relies on
        // the flipped flag and on the centre check.
        if (!c.mirrored) {
            EXPECT_NEAR(r.rotationDeg, kRotation, 0.1);
        }
        // At least 70 percent of the detections must have found a partner: 100 detections need 70
        // pairs.
        EXPECT_GE(r.stars, int(0.7 * double(stars.size())));
        EXPECT_LT(r.rmsArcsec, 1.0);
        EXPECT_GT(r.searchRadiusDeg, 0.0);
        EXPECT_GT(r.catalogStars, 10);
        // The last report must be exactly this pair. Comparing the fraction with == is sound
        // because 1.0 has an exact double value.
        EXPECT_EQ(log.calls.back(), std::make_pair(std::string("Done."), 1.0));

        // The written solution puts the stars where they were detected.
        ASSERT_TRUE(out.valid);
        EXPECT_NEAR(out.arcsecPerPixel, r.arcsecPerPx, 1e-9);
        double cx, cy;
        // Goes through the written solution and not through the reported centre, so a result with
        // good figures but a wrong transform fails here. The hint position must land at pixel
        // (1000, 750), give or take 3.
        ASSERT_TRUE(out.celestialToImage(c.centre.ra, c.centre.dec, cx, cy));
        EXPECT_NEAR(cx, kWidth / 2.0, 3.0);
        EXPECT_NEAR(cy, kHeight / 2.0, 3.0);
    }
}

// Reads the scan order from the progress log and ties it to the search radius in the result, so a
// change of the first step, the step ratio or the margin shows up here.
TEST_F(SolveField, WithoutHintScanningStopsAtTheFirstGoodStep) {
    lve::Wcs truth, out;
    const auto stars = field(kMidSky, false, truth);
    ProgressLog log;
    const lve::SolveResult r = lve::solveImage(config(kMidSky), stars, s_catalog, out, log.fn());
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_GE(log.calls.size(), 2u);
    EXPECT_EQ(log.calls[0], std::make_pair(std::string("Scanning: 0.15 deg field, mag <= 16.5..."), 0.05));
    // Steps are tried from the smallest up, 1.5 times apart (no scale falls
    // between two), and none after the one used; each catalog cone reaches
    // a degree beyond the field for a rough centre.
    const int steps = log.count("Scanning: ");
    ASSERT_GE(steps, 1);
    // With one step the radius is 0.15 + 1 = 1.15 degrees; with five it is 0.15 x 1.5^4 + 1 =
    // 1.759. The exponent is steps - 1 because the first step is not enlarged.
    EXPECT_NEAR(r.searchRadiusDeg, 0.15 * std::pow(1.5, steps - 1) + 1.0, 1e-9);
    EXPECT_EQ(log.count("Near-match"), 0);
    // The refinement over the whole frame is reported once, so it is not repeated for each scan
    // step.
    EXPECT_EQ(log.count("Refining across the full frame..."), 1);
}

// Uses a field that cannot solve, so the scan runs to its end and the number of steps is not cut
// short by a success.
TEST_F(SolveField, ScaleHintGivesOneScanStep) {
    // 2"/px on 6000 x 4000: a diagonal of about 14422", one step for a field
    // of about 2 degrees half-diagonal down to magnitude 11. Random "stars"
    // match nothing.
    lvtest::SeededRandom rng(5);
    // Twelve points are enough to reach the scan; nine are turned away before it, as the refusal
    // test shows.
    std::vector<lve::SolveDetStar> stars;
    for (int i = 0; i < 12; ++i)
        stars.push_back({rng.uniform(0, 6000), rng.uniform(0, 4000), rng.uniform(1, 100)});
    lve::Wcs out;
    ProgressLog log;
    const lve::SolveResult r =
        lve::solveImage(config(kMidSky, 2.0, 6000, 4000), stars, s_catalog, out, log.fn());
    EXPECT_FALSE(r.ok);
    // The advice at the end depends on the hint: with one given, the user is told to verify the
    // scale. Without one the text suggests providing it, see the noise case in the refusal test.
    EXPECT_EQ(r.message,
              "No astrometric match found. Verify the scale (focal length / pixel size), or use Manual "
              "solve to identify objects yourself.");
    ASSERT_GE(log.calls.size(), 1u);
    // Half of the 14422 arcsec diagonal is 7211 arcsec = 2.003 degrees, printed as 2.00.
    EXPECT_EQ(log.calls[0], std::make_pair(std::string("Scanning: 2.00 deg field, mag <= 11.0..."), 0.05));
    EXPECT_EQ(log.count("Scanning: "), 1);
    EXPECT_FALSE(out.valid);
}

TEST_F(SolveField, RefusalsLeaveTheSolutionAlone) {
    lve::Wcs truth;
    const auto stars = field(kMidSky, false, truth);
    // Nine real stars of a solvable field, so that their number is the only ground for the
    // refusal.
    const std::vector<lve::SolveDetStar> nine(stars.begin(), stars.begin() + 9);
    // Never opened, which stands for a program without an installed catalog.
    lve::GaiaCatalog closed;
    lvtest::SeededRandom rng(9);
    std::vector<lve::SolveDetStar> noise;
    for (int i = 0; i < 12; ++i)
        noise.push_back({rng.uniform(0, 2000), rng.uniform(0, 1500), rng.uniform(1, 100)});

    // Each row breaks one condition or cancels at one step. The stars and catalogs are held by
    // pointer, so the locals above must outlive the table.
    struct Case {
        const char* name;
        const std::vector<lve::SolveDetStar>* stars;
        const lve::GaiaCatalog* catalog;
        SkyCentre hint;
        int cancelAtScan;
        const char* message;
        // Zero means the refusal comes before any progress is reported. Cancelling at the third
        // scanning step gives five calls: three scanning steps and two other reports between them.
        int progressCalls; // -1: any
    } const kCases[] = {
        {"no catalog", &stars, &closed, kMidSky, -1, "No solving catalog available.", 0},
        {"nine stars", &nine, &s_catalog, kMidSky, -1, "Too few detected stars to attempt a solution.", 0},
        {"hint not on the sky",
         &stars,
         &s_catalog,
         {10.0, 95.0},
         -1,
         "Unable to create the sky projection.",
         0},
        {"cancelled at the first step", &stars, &s_catalog, kMidSky, 0, "Cancelled.", 1},
        {"cancelled at the third step", &noise, &s_catalog, kMidSky, 2, "Cancelled.",
         5}, // noise: no step solves
        {"noise, no hint", &noise, &s_catalog, kMidSky, -1,
         "No astrometric match found. Try providing a scale hint, check the approximate center, or use "
         "Manual "
         "solve to identify objects yourself.",
         -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Wcs out;
        // The output starts with a valid solution of 3 arcsec per pixel, so both clearing it and
        // overwriting it would be noticed. An empty Wcs would hide the first.
        ASSERT_TRUE(lve::makeSyntheticWcs(1.0, 2.0, 3.0, 0.0, 10, 10, out));
        const auto before = out.solution;
        ProgressLog log;
        log.cancelAtScan = c.cancelAtScan;
        const lve::SolveResult r = lve::solveImage(config(c.hint), *c.stars, *c.catalog, out, log.fn());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        // The noise case runs the whole scan; its number of reports is left open with -1 and only
        // the outcome is checked.
        if (c.progressCalls >= 0) {
            EXPECT_EQ(int(log.calls.size()), c.progressCalls);
        }
        EXPECT_TRUE(out.valid);
        EXPECT_EQ(out.solution, before);
        EXPECT_EQ(out.arcsecPerPixel, 3.0);
    }
}

TEST_F(SolveField, StarsWithoutFinitePositionsAreIgnored) {
    lve::Wcs truth, out;
    auto stars = field(kMidSky, false, truth);
    // The flux of 1e9 would put these entries ahead of real stars in an order by brightness, so
    // they would do harm if they were kept. One sits in front and two at the end, so the filter
    // cannot rely on position.
    stars.insert(stars.begin(), {std::nan(""), 10.0, 1e9});
    stars.push_back({10.0, INFINITY, 1e9});
    // Here the position is fine and the flux is not a number; such a value cannot be ordered by
    // brightness, since every comparison with it is false.
    stars.push_back({10.0, 10.0, std::nan("")});
    // No progress callback is passed: the argument is optional.
    const lve::SolveResult r = lve::solveImage(config(kMidSky, 2.0), stars, s_catalog, out);
    EXPECT_TRUE(r.ok) << r.message;
}

TEST_F(SolveField, LargeImagesMatchWithinAWiderRadius) {
    // 10000 x 7500 pixels (a diagonal of 12500): stars match within 0.0004 x
    // the diagonal = 5 pixels. Every detected star is 3.6 pixels off its
    // catalog place, which a 3-pixel radius would never accept.
    const int width = 10000, height = 7500;
    lve::Wcs truth, out;
    // The half-diagonal is 6250 pixels x 0.3 = 1875 arcsec = 0.52 degrees, inside the 0.6 degree
    // cone used below.
    ASSERT_TRUE(lve::makeSyntheticWcs(kMidSky.ra, kMidSky.dec, 0.3, 10.0, width, height, truth));
    std::vector<lve::GaiaRow> rows;
    ASSERT_TRUE(s_catalog.cone(kMidSky.ra, kMidSky.dec, 0.6, 15.5, rows));
    std::vector<lve::SolveDetStar> stars = lvtest::detectionsFrom(rows, truth, width, height);
    ASSERT_GE(stars.size(), 100u);
    for (size_t i = 0; i < stars.size(); ++i) {
        // Each star is pushed the same distance, but the direction turns by 2.39996 radians, about
        // 137.5 degrees, from one to the next. The shifts therefore spread around the circle and
        // do not add up to a common offset, which a fit would absorb and so bring the stars back
        // within 3 pixels.
        stars[i].x += 3.6 * std::cos(2.39996 * double(i));
        stars[i].y += 3.6 * std::sin(2.39996 * double(i));
    }
    const lve::SolveResult r = lve::solveImage(config(kMidSky, 0.3, width, height), stars, s_catalog, out);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_NEAR(r.arcsecPerPx, 0.3, 0.003);
    // 0.001 degrees is 3.6 arcsec, or 12 pixels at this scale.
    EXPECT_LT(lve::angularDistanceDeg(r.raDeg, r.decDeg, kMidSky.ra, kMidSky.dec), 0.001);
    // Asking for 90 percent of the stars is what proves the wider radius; a solve that paired only
    // a few lucky stars would not reach it.
    EXPECT_GE(r.stars, int(0.9 * double(stars.size())));
}

TEST_F(SolveField, SolvesSharingOneCatalogRunOnSeveralThreads) {
    // The program solves on a worker thread; several solves may share one
    // catalog and must give what they give alone.
    struct Job {
        SkyCentre centre;
        bool mirrored;
        // Results of the same job solved alone and among other threads. Each thread writes only
        // the threaded member of its own job, so the jobs need no lock.
        lve::SolveResult serial, threaded;
        std::vector<lve::SolveDetStar> stars;
    };
    // The threads keep references to these elements, so the vector must not grow or shrink until
    // they are joined.
    std::vector<Job> jobs{
        {kMidSky, false, {}, {}, {}}, {kMidSky, true, {}, {}, {}}, {kNearRa0, false, {}, {}, {}}};
    for (Job& j : jobs) {
        lve::Wcs truth, out;
        j.stars = field(j.centre, j.mirrored, truth);
        j.serial = lve::solveImage(config(j.centre, kScale), j.stars, s_catalog, out);
    }
    std::vector<std::thread> threads;
    for (Job& j : jobs)
        threads.emplace_back([&j] {
            // The output is local to the thread; the catalog is the one object that all the solves
            // share.
            lve::Wcs out;
            j.threaded = lve::solveImage(config(j.centre, kScale), j.stars, s_catalog, out);
        });
    // The join must come before the results are read, and before the vector is destroyed:
    // destroying a thread that is still joinable ends the program.
    for (std::thread& t : threads) t.join();
    for (const Job& j : jobs) {
        // Without this check two equal refusals would pass as agreement.
        ASSERT_TRUE(j.serial.ok) << j.serial.message;
        EXPECT_EQ(j.threaded.message, j.serial.message);
        // Compared for exact equality, since the same input must give the same arithmetic whether
        // or not other solves run beside it.
        EXPECT_EQ(j.threaded.raDeg, j.serial.raDeg);
        EXPECT_EQ(j.threaded.decDeg, j.serial.decDeg);
        EXPECT_EQ(j.threaded.flipped, j.serial.flipped);
    }
}

// ---- Photographs crowded with false detections ----------------------------------

// The solver refuses with one of its two no-solution messages, never with
// an answer it cannot stand behind.
bool isRefusal(const std::string& message) {
    // The first prefix covers both endings of that message, with and without a scale hint. Other
    // failures, such as a cancelled solve or a catalog that is not available, do not count as a
    // refusal here.
    return message.rfind("No astrometric match found.", 0) == 0 ||
           message.rfind("Could not locate this image by the info you provided.", 0) == 0;
}

struct Photo {
    lvtest::PhotoField field;
    // Members are destroyed in reverse order, so the catalog goes first, while the directory with
    // its file still exists. Keep dir declared before catalog.
    std::unique_ptr<lvtest::TempDir> dir;
    lve::GaiaCatalog catalog;
};

// The field, its catalog written and opened (the catalog of `catalogFrom`
// when given: an unrelated sky of the same density).
std::unique_ptr<Photo> photo(const lvtest::PhotoFieldSetup& setup,
                             const lvtest::PhotoFieldSetup* catalogFrom = nullptr) {
    auto p = std::make_unique<Photo>();
    p->field = lvtest::makePhotoField(setup);
    // Only the star list is taken from the other setup; the detections and the truth stay those of
    // `setup`. This gives a frame whose stars are not in the catalog.
    const std::vector<lvtest::CatalogStar> stars =
        catalogFrom ? lvtest::makePhotoField(*catalogFrom).catalog : p->field.catalog;
    p->dir = std::make_unique<lvtest::TempDir>();
    const std::string path = p->dir->file("photo.cat");
    EXPECT_TRUE(lvtest::writeBytes(path, lvtest::buildCatalog(stars, 6, true)));
    EXPECT_TRUE(p->catalog.open(path));
    return p;
}

// The hint position is the true centre of the field, so in these tests only the scale hint can
// mislead the solver.
lve::SolveConfig photoConfig(const lvtest::PhotoFieldSetup& s, double scaleHint) {
    lve::SolveConfig cfg;
    cfg.width = s.width;
    cfg.height = s.height;
    cfg.raDeg = s.ra;
    cfg.decDeg = s.dec;
    cfg.scaleHint = scaleHint;
    return cfg;
}

TEST(SolvePhotograph, FalseDetectionsNeitherHideNorFakeTheSolution) {
    struct Case {
        const char* name;
        double ra, dec;
        bool mirrored;
        double scaleHint;
    } const kCases[] = {
        {"galaxy, no hint", 150.0, 30.0, false, 0.0},  {"galaxy, scale hint", 150.0, 30.0, false, 10.0},
        {"mirrored, no hint", 150.0, 30.0, true, 0.0}, {"mirrored, scale hint", 150.0, 30.0, true, 10.0},
        {"straddling RA 0h", 0.3, 20.0, false, 10.0},  {"near the pole", 40.0, 89.5, false, 0.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvtest::PhotoFieldSetup setup;
        setup.ra = c.ra;
        setup.dec = c.dec;
        setup.mirrored = c.mirrored;
        const auto p = photo(setup);
        // The conditions of the photographs that were solved wrong: a few
        // hundred stars, a sparse catalog, thousands of false detections.
        ASSERT_GE(p->field.trueInFrame, 200);
        ASSERT_LE(p->field.catalogInFrame, 110);
        ASSERT_GE(p->field.detections.size(), 6000u);

        lve::Wcs out;
        ProgressLog log;
        const lve::SolveResult r =
            lve::solveImage(photoConfig(setup, c.scaleHint), p->field.detections, p->catalog, out, log.fn());
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_LT(lve::angularDistanceDeg(r.raDeg, r.decDeg, c.ra, c.dec) * 3600.0, 10.0);
        // Half a percent of the true scale: at 10 arcsec per pixel that would be 0.05.
        EXPECT_NEAR(r.arcsecPerPx, setup.arcsecPerPx, 0.005 * setup.arcsecPerPx);
        EXPECT_EQ(r.flipped, c.mirrored);
        // The pairs must have a probability below 1 in 10^9 of arising by chance.
        EXPECT_LT(r.log10Chance, -9.0);
        EXPECT_GT(r.chancePairs, 0.0);
        // Fewer than a fifth of the pairs may be expected by chance: with 80 pairs the expected
        // number must stay below 16.
        EXPECT_LT(r.chancePairs, 0.2 * r.stars);
        // The chance figure is in the progress text.
        EXPECT_EQ(log.count("Verifying: " + std::to_string(r.stars) + " star pairs, "), 1);
    }
}

TEST(SolvePhotograph, WrongSolutionsAreRefusedNotReported) {
    lvtest::PhotoFieldSetup galaxy, elsewhere, small;
    elsewhere.seed = 77; // the same density, other stars
    // An 18' field whose catalog holds 15 stars in the frame.
    small.arcsecPerPx = 18.0 * 60.0 / 1024.0;
    // 18 arcminutes are 0.3 degrees, so 15 stars in 0.09 square degrees make a density of about
    // 167 per square degree.
    small.catalogPerSqDeg = 15.0 / (0.3 * 0.3);
    small.skyRadiusDeg = 1.5;
    small.falseDetections = 3000;
    small.seed = 11;

    struct Case {
        const char* name;
        const lvtest::PhotoFieldSetup* field;
        const lvtest::PhotoFieldSetup* catalogFrom;
        double scaleHint;
        // Set where the catalog does belong to the field and only the hint is wrong: the solver
        // may then find the true solution in spite of it. Where it is false, any success fails the
        // test.
        bool mayBeRight; // a right solution is fine, a wrong one never
    } const kCases[] = {
        {"random catalog of the same density, no hint", &galaxy, &elsewhere, 0.0, false},
        {"random catalog of the same density, scale hint", &galaxy, &elsewhere, 10.0, false},
        {"scale hint 2x too large", &galaxy, nullptr, 20.0, true},
        {"scale hint 8x too large", &galaxy, nullptr, 80.0, true},
        {"18' field, 15 catalog stars, no hint", &small, nullptr, 0.0, false},
        {"18' field, 15 catalog stars, scale hint", &small, nullptr, small.arcsecPerPx, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto p = photo(*c.field, c.catalogFrom);
        // The frame must hold exactly the 15 stars the case is named after; the random draw could
        // give another number if the generator or seed changed.
        if (c.field == &small) {
            ASSERT_EQ(p->field.catalogInFrame, 15);
        }
        lve::Wcs out;
        const lve::SolveResult r =
            lve::solveImage(photoConfig(*c.field, c.scaleHint), p->field.detections, p->catalog, out);
        // A success is held to the same limits as in the test before and the refusal checks are
        // skipped. If the solver refuses, these cases go on to the checks below like the others.
        if (r.ok && c.mayBeRight) {
            EXPECT_LT(lve::angularDistanceDeg(r.raDeg, r.decDeg, c.field->ra, c.field->dec) * 3600.0, 10.0);
            EXPECT_NEAR(r.arcsecPerPx, c.field->arcsecPerPx, 0.005 * c.field->arcsecPerPx);
            continue;
        }
        EXPECT_FALSE(r.ok) << r.message << " at " << r.arcsecPerPx << "\"/px";
        EXPECT_TRUE(isRefusal(r.message)) << r.message;
        EXPECT_FALSE(out.valid);
    }
}

// A small field of a sparse catalog (m78's case: a dozen catalog stars among
// a couple of thousand detections): the hits within the match radius are
// too few to pass the chance test, but their close agreement with a map
// fitted to the hits around them is not. Its own catalog solves it right;
// another sky's catalog of the same density is refused.
TEST(SolvePhotograph, SparseFieldsSolveWithTheirOwnStarsOnly) {
    lvtest::PhotoFieldSetup sparse, elsewhere;
    sparse.width = sparse.height = 512;
    // 3000 arcsec over 512 pixels, about 5.86 arcsec per pixel.
    sparse.arcsecPerPx = 50.0 * 60.0 / 512.0; // a 50' field
    // 50 arcminutes are 0.833 degrees, so ten stars in 0.694 square degrees make 14.4 per square
    // degree.
    sparse.catalogPerSqDeg = 10.0 / (50.0 / 60.0 * 50.0 / 60.0);
    sparse.skyRadiusDeg = 2.5;
    sparse.falseDetections = 1500;
    sparse.seed = 11;
    // Copied only after all the settings are in place, so the two skies differ in nothing but the
    // seed.
    elsewhere = sparse;
    elsewhere.seed = 111;
    struct Case {
        const char* name;
        const lvtest::PhotoFieldSetup* catalogFrom;
        double scaleHint;
    } const kCases[] = {
        {"own catalog, no hint", nullptr, 0.0},
        {"own catalog, scale hint", nullptr, sparse.arcsecPerPx},
        {"another sky's catalog, no hint", &elsewhere, 0.0},
        {"another sky's catalog, scale hint", &elsewhere, sparse.arcsecPerPx},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto p = photo(sparse, c.catalogFrom);
        // Counts the stars of the field's own catalog, also in the cases that solve against the
        // other sky. The density gives ten on average; this seed gives eleven.
        ASSERT_EQ(p->field.catalogInFrame, 11);
        lve::Wcs out;
        const lve::SolveResult r =
            lve::solveImage(photoConfig(sparse, c.scaleHint), p->field.detections, p->catalog, out);
        if (c.catalogFrom) {
            EXPECT_FALSE(r.ok) << r.message;
            EXPECT_TRUE(isRefusal(r.message)) << r.message;
            continue;
        }
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_LT(lve::angularDistanceDeg(r.raDeg, r.decDeg, sparse.ra, sparse.dec) * 3600.0, 10.0);
        EXPECT_NEAR(r.arcsecPerPx, sparse.arcsecPerPx, 0.005 * sparse.arcsecPerPx);
        EXPECT_LT(r.log10Chance, -9.0);
    }
}

// The pixel -> plane transform (about the frame centre) of a solution.
void planeTransform(const lve::Wcs& truth, int width, int height,
                    const lve::solve_detail::PlaneProjection& proj, double T[6]) {
    std::vector<lve::solve_detail::Pt> px, plane;
    for (double fx : {0.1, 0.5, 0.9})
        for (double fy : {0.1, 0.5, 0.9}) {
            double ra, dec, X, Y;
            ASSERT_TRUE(truth.imageToCelestial(fx * width, fy * height, ra, dec));
            ASSERT_TRUE(proj.toPlane(ra, dec, X, Y));
            px.push_back({fx * width, fy * height});
            plane.push_back({X, Y});
        }
    ASSERT_TRUE(lve::solve_detail::affineFit(px, plane, T));
}

// Tests the chance check on its own, without a solve: the true transform and three wrongly scaled
// ones are paired with the same detections, and only the true one may get past the limit.
TEST(SolvePhotograph, ChanceExplainsTheWrongTransformsPairs) {
    // The wrong solutions reported for real photographs were 2.3 and 8.6
    // times off in scale: with every detected point of a crowded frame, many
    // of any transform's stars land on one. Paired with the brightest or with
    // all of them, the wrong transforms' pairs are what chance gives.
    namespace sd = lve::solve_detail;
    lvtest::PhotoFieldSetup setup;
    setup.falseDetections = 12000;
    const lvtest::PhotoField f = lvtest::makePhotoField(setup);
    sd::PlaneProjection proj;
    ASSERT_TRUE(proj.init(setup.ra, setup.dec));
    std::vector<sd::Pt> detected, catalog;
    std::vector<lve::SolveDetStar> sorted = f.detections;
    // Brightest first, because the calls below take the list together with a number of detections
    // to use, and that number has to select the brightest.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.flux > b.flux; });
    for (const auto& d : sorted) detected.push_back({d.x, d.y});
    for (const auto& s : f.catalog) {
        sd::Pt p;
        // The distance is tested first, so only stars within 2.3 degrees of the centre are
        // projected.
        if (lve::angularDistanceDeg(s.ra, s.dec, setup.ra, setup.dec) < 2.3 &&
            proj.toPlane(s.ra, s.dec, p.x, p.y))
            catalog.push_back(p);
    }
    double truthT[6];
    planeTransform(f.truth, setup.width, setup.height, proj, truthT);

    struct Case {
        const char* name;
        // Above 1 the frame covers more sky and so takes in more catalog stars: 2 gives four times
        // the area. At 1/2.3 it covers about a fifth.
        double scale; // about the frame centre
        bool chanceExplains;
    } const kCases[] = {
        {"the true transform", 1.0, false},
        {"scaled 2x", 2.0, true},
        {"scaled 8x", 8.0, true},
        {"scaled 1/2.3", 1.0 / 2.3, true},
    };
    const double cx = setup.width / 2.0, cy = setup.height / 2.0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // T'(p) = T(centre + (p - centre) * scale).
        double T[6] = {truthT[0] * c.scale, truthT[1] * c.scale, 0.0,
                       truthT[3] * c.scale, truthT[4] * c.scale, 0.0};
        // The offsets keep the frame centre in place. At x = cx the first terms add up to T[0] cx
        // scale + T[0] cx (1 - scale) = T[0] cx, the unscaled value. With scale 1 the additions
        // vanish and the true transform remains.
        T[2] = truthT[0] * cx * (1 - c.scale) + truthT[1] * cy * (1 - c.scale) + truthT[2];
        T[5] = truthT[3] * cx * (1 - c.scale) + truthT[4] * cy * (1 - c.scale) + truthT[5];
        lve::LinearTransform inv;
        // T leads from pixels to the plane, but the pairing puts catalog stars into the frame and
        // looks for detections near them, so it needs the inverse.
        ASSERT_TRUE(sd::toLinear(T).inverse(inv));
        const int brightest =
            sd::brightestForPairing(detected, catalog, T, setup.width, setup.height, 6.0, 6.0);
        // Both choices are tested because more detections raise the number of hits and the number
        // expected by chance together; the verdict must be the same either way.
        for (int used : {brightest, int(detected.size())}) {
            SCOPED_TRACE(used == brightest ? "brightest detections" : "every detection");
            sd::CellGrid grid;
            grid.build(detected, size_t(used), 6.0);
            sd::ChanceMap chance;
            chance.build(detected, size_t(used), 3.0);
            const sd::PairCheck check = sd::checkPairs(grid, chance, catalog, inv, 3.0, used);
            // A value above the limit means that chance is a sufficient explanation. The
            // comparison gives a bool that has to agree with the table, so it fails both when the
            // truth is rejected and when a wrong transform is accepted.
            EXPECT_EQ(check.log10Chance > sd::kMaxLog10Chance, c.chanceExplains)
                << check.pairs << " pairs, " << check.expected << " by chance, 10^" << check.log10Chance;
        }
    }
}

TEST(SolveChance, PoissonTailAndItsText) {
    namespace sd = lve::solve_detail;
    // Probability of k or more events, as 1 minus the terms for 0 to k - 1. Each term follows from
    // the last by mu / (j + 1). For k = 3, mu = 5 the terms 0.0067, 0.0337 and 0.0842 add up to
    // 0.1247, which leaves 0.8753 or -0.058 as a logarithm. The subtraction loses digits when the
    // tail is tiny, so it serves only the moderate cases.
    auto direct = [](int k, double mu) {
        double lower = 0.0, term = std::exp(-mu);
        for (int j = 0; j < k; ++j) {
            lower += term;
            term *= mu / double(j + 1);
        }
        return std::log10(1.0 - lower);
    };
    struct Case {
        const char* name;
        int k;
        double mu;
        // For eighty pairs the tail is near 10^-199, and 1 minus the lower terms would come out as
        // 0 in a double. That value is therefore built from the logarithm of the first tail term
        // and the first three terms of the series 1 + mu/(k+1) + mu^2/((k+1)(k+2)).
        double want; // log10
    } const kCases[] = {
        {"no pairs needed", 0, 2.0, 0.0},
        {"one pair at mean 1", 1, 1.0, std::log10(1.0 - std::exp(-1.0))},
        {"below the mean", 3, 5.0, direct(3, 5.0)},
        {"ten pairs at mean 0.5", 10, 0.5, direct(10, 0.5)},
        {"eighty pairs at mean 0.1", 80, 0.1,
         (-0.1 + 80 * std::log(0.1) - std::lgamma(81.0) + std::log(1.0 + 0.1 / 81.0 + 0.01 / (81.0 * 82.0))) /
             std::log(10.0)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The tolerance is absolute up to 1 and relative beyond: 1e-6 near zero, about 2e-4 for a
        // value near -199.
        EXPECT_NEAR(sd::poissonTailLog10(c.k, c.mu), c.want, 1e-6 * std::max(1.0, std::fabs(c.want)));
    }
    // Extreme input must still give a usable number: the result may be cut off, but not above
    // -300. A mean of 0 has no finite logarithm, yet the result must be finite.
    EXPECT_LE(sd::poissonTailLog10(5000, 1e-3), -300.0);
    EXPECT_TRUE(std::isfinite(sd::poissonTailLog10(5000, 0.0)));
    EXPECT_EQ(lve::chanceText(0.0), "1");
    EXPECT_EQ(lve::chanceText(-9.0), "1.0e-9");
    EXPECT_EQ(lve::chanceText(std::log10(3.16e-13)), "3.2e-13");
    // 9.99 rounds to 10.0 with one decimal, so the mantissa has to go back to 1.0 and the exponent
    // up from -5 to -4.
    EXPECT_EQ(lve::chanceText(std::log10(9.99e-5)), "1.0e-4");
}

// ---- Solving from named points ------------------------------------------------

// Reference points at pixel positions of an image with a known solution.
std::vector<lve::SolveRefPoint> namedPoints(const lve::Wcs& truth,
                                            const std::vector<std::pair<double, double>>& px) {
    std::vector<lve::SolveRefPoint> out;
    for (const auto& [x, y] : px) {
        lve::SolveRefPoint p;
        p.x = x;
        p.y = y;
        EXPECT_TRUE(truth.imageToCelestial(x, y, p.raDeg, p.decDeg));
        out.push_back(p);
    }
    return out;
}

// Points without any error must give back the solution they came from, and the written Wcs must
// put each of them on its own pixel.
TEST(SolveFromPoints, ExactPointsFitWithoutResidual) {
    struct Case {
        const char* name;
        double ra, dec, scale, rotation;
        std::vector<std::pair<double, double>> px;
    } const kCases[] = {
        {"three points", 83.822, -5.391, 1.85, 0.0, {{400, 300}, {3600, 300}, {2000, 1500}}},
        {"five points, rotated",
         210.0,
         54.0,
         3.2,
         -35.0,
         {{400, 300}, {3600, 300}, {2000, 1500}, {400, 2700}, {3600, 2700}}},
        {"straddling RA 0h", 0.02, 20.0, 2.0, 0.0, {{100, 200}, {3900, 200}, {2000, 2900}}},
        {"around the pole", 0.0, 89.9, 2.0, 45.0, {{100, 200}, {3900, 200}, {2000, 2900}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Wcs truth, out;
        ASSERT_TRUE(lve::makeSyntheticWcs(c.ra, c.dec, c.scale, c.rotation, 4000, 3000, truth));
        const auto points = namedPoints(truth, c.px);
        const lve::SolveResult r = lve::solveFromPoints(points, 4000, 3000, out);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.stars, int(points.size()));
        EXPECT_NEAR(r.arcsecPerPx, c.scale, 1e-3 * c.scale);
        EXPECT_LT(r.rmsArcsec, 1e-3);
        // The tangent point lies among the points, not at the image centre:
        // a small mismatch of projections, no residual.
        EXPECT_LT(lve::angularDistanceDeg(r.raDeg, r.decDeg, c.ra, c.dec), 1e-3);
        // The reported RA has to be brought into 0 to 360. The field around RA 0h has points on
        // both sides, so a plain average or an unwrapped value would show here or in the distance
        // above.
        EXPECT_GE(r.raDeg, 0.0);
        EXPECT_LT(r.raDeg, 360.0);
        EXPECT_FALSE(r.flipped);
        // No catalog takes part in this kind of solution, so both catalog figures stay at zero.
        EXPECT_EQ(r.searchRadiusDeg, 0.0);
        EXPECT_EQ(r.catalogStars, 0);
        // The scale is formatted with the solver's own helper, so the text is compared exactly
        // without repeating the rounding rules. A residual below 0.001 prints as 0.00.
        EXPECT_EQ(r.message, "Manual solution from " + std::to_string(points.size()) + " reference points: " +
                                 lve::solve_detail::fixed(r.arcsecPerPx, 4) + "\"/px, RMS 0.00\".");
        ASSERT_TRUE(out.valid);
        for (const lve::SolveRefPoint& p : points) {
            double x, y;
            ASSERT_TRUE(out.celestialToImage(p.raDeg, p.decDeg, x, y));
            EXPECT_NEAR(x, p.x, 0.01);
            EXPECT_NEAR(y, p.y, 0.01);
        }
    }
}

TEST(SolveFromPoints, RefusesWhatCannotBeASolution) {
    lve::Wcs truth, huge;
    ASSERT_TRUE(lve::makeSyntheticWcs(83.822, -5.391, 1.85, 0.0, 4000, 3000, truth));
    // 5000 arcsec per pixel on 4 x 3 pixels: the points fit together perfectly, so only the scale
    // itself can be the ground for refusal.
    ASSERT_TRUE(lve::makeSyntheticWcs(83.822, -5.391, 5000.0, 0.0, 4, 3, huge));
    const auto clean = namedPoints(truth, {{400, 300}, {3600, 300}, {2000, 1500}, {400, 2700}, {3600, 2700}});
    // One of five points is moved by 3 degrees in RA and 2 in declination, more than the whole
    // image, which is about 2.06 degrees wide.
    auto misnamed = clean;
    misnamed[2].raDeg += 3.0;
    misnamed[2].decDeg -= 2.0;
    auto farSide = namedPoints(truth, {{400, 300}, {3600, 300}, {2000, 1500}});
    // RA plus 180 and the declination negated give the opposite point of the sky, which has no
    // image on a tangent plane around the other points.
    farSide[2].raDeg += 180.0;
    farSide[2].decDeg = -farSide[2].decDeg;
    auto notANumber = clean;
    notANumber[1].decDeg = std::nan("");

    // The rows also fix the order of the checks: two points without an image are refused for their
    // number, not for the geometry. The slanted line uses fractional pixels whose third point is
    // the exact midpoint of the others, so the test for collinear points cannot count on an exact
    // zero.
    struct Case {
        const char* name;
        std::vector<lve::SolveRefPoint> points;
        int width, height;
        // Exactly one of message and prefix is set in each row; the prefix serves texts that go on
        // with computed numbers.
        const char* message; // nullptr: checked by prefix below
        const char* prefix;
    } const kCases[] = {
        {"two points",
         {clean[0], clean[1]},
         4000,
         3000,
         "At least 3 reference points are required.",
         nullptr},
        {"two points, no image",
         {clean[0], clean[1]},
         0,
         0,
         "At least 3 reference points are required.",
         nullptr},
        {"no image", clean, 0, 3000, "Invalid image geometry.", nullptr},
        {"a position that is no number", notANumber, 4000, 3000, "Unable to create the sky projection.",
         nullptr},
        {"one point on the far side", farSide, 4000, 3000,
         "Reference points could not be projected; check the coordinates.", nullptr},
        {"three distinct points on one line", namedPoints(truth, {{400, 1500}, {3600, 1500}, {2000, 1500}}),
         4000, 3000, "Reference points are collinear or degenerate; cannot fit a solution.", nullptr},
        {"a diagonal line", namedPoints(truth, {{100, 100}, {1100, 850}, {3900, 2950}}), 4000, 3000,
         "Reference points are collinear or degenerate; cannot fit a solution.", nullptr},
        {"a slanted line at sub-pixel places",
         namedPoints(truth, {{400.3, 300.1}, {3600.7, 2700.2}, {2000.5, 1500.15}}), 4000, 3000,
         "Reference points are collinear or degenerate; cannot fit a solution.", nullptr},
        {"a repeated point", namedPoints(truth, {{400, 1500}, {3600, 1500}, {400, 1500}}), 4000, 3000,
         "Reference points are collinear or degenerate; cannot fit a solution.", nullptr},
        {"5000 arcsec per pixel", namedPoints(huge, {{0, 0}, {4, 0}, {2, 3}}), 4, 3, nullptr,
         "Rejected: implied scale "},
        {"one misidentified object", misnamed, 4000, 3000, nullptr,
         "Rejected: reference points disagree on scale ("},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new Wcs for each case, so a solution written before the refusal would show as valid
        // below.
        lve::Wcs out;
        const lve::SolveResult r = lve::solveFromPoints(c.points, c.width, c.height, out);
        EXPECT_FALSE(r.ok);
        if (c.message) {
            EXPECT_EQ(r.message, c.message);
        } else {
            EXPECT_EQ(r.message.rfind(c.prefix, 0), 0u) << r.message;
        }
        EXPECT_FALSE(out.valid);
        EXPECT_FALSE(out.solution);
    }
}

TEST(SolveFromPoints, RejectionsNameTheScales) {
    lve::Wcs huge, truth, out;
    ASSERT_TRUE(lve::makeSyntheticWcs(10.0, 10.0, 5000.0, 0.0, 4, 3, huge));
    const lve::SolveResult far = lve::solveFromPoints(namedPoints(huge, {{0, 0}, {4, 0}, {2, 3}}), 4, 3, out);
    const std::string lead = "Rejected: implied scale ";
    ASSERT_EQ(far.message.rfind(lead, 0), 0u) << far.message;
    // stod reads the number that follows the lead and stops at the first character that does not
    // belong to it. The tolerance of 5 is 0.1 percent.
    EXPECT_NEAR(std::stod(far.message.substr(lead.size())), 5000.0, 5.0);
    EXPECT_NE(far.message.find(" \"/px is out of range - check the identifications."), std::string::npos);

    // Point 3 lies 1000 px below point 1 but is named as an object only
    // 200" away: pair scales of 0.2 and 1.0 "/px.
    ASSERT_TRUE(lve::makeSyntheticWcs(10.0, 10.0, 1.0, 0.0, 4000, 3000, truth));
    auto pts = namedPoints(truth, {{1000, 1000}, {3000, 1000}, {1000, 2000}});
    // The place 200 pixels below point 1 is used only for its sky position: at 1 arcsec per pixel
    // it is 200 arcsec away.
    const lve::SolveRefPoint moved = namedPoints(truth, {{1000, 1200}})[0];
    // Only the sky position is replaced and the pixel stays. Points 1 and 3 give 200 / 1000 = 0.2,
    // points 1 and 2 give 2000 / 2000 = 1.0, and points 2 and 3 give 2010 / 2236 = 0.9, so the
    // message has to name 0.200 and 1.000 as the extremes.
    pts[2].raDeg = moved.raDeg;
    pts[2].decDeg = moved.decDeg;
    const lve::SolveResult r = lve::solveFromPoints(pts, 4000, 3000, out);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message,
              "Rejected: reference points disagree on scale (0.200 to 1.000 \"/px) - one is likely "
              "misidentified.");
}

} // namespace
