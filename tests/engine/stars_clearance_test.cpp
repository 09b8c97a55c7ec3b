// The clearance test of faint peaks read from a blurred plane answers as the
// direct test (a Gaussian window of exponentials at every ring pixel) does,
// at every peak and at pixels by the photograph's edges, for small and large
// star widths, whether many peaks are asked about at once or a few far apart.
#include "lv_stars_clearance.h"
#include "lv_stars_likeness.h"

#include "star_field.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

using lve::stars_detail::ClearanceTest;
using lve::stars_detail::LikenessField;

struct Plane {
    std::vector<float> residual;
    int width = 0, height = 0;
};

// A field of stars over clouds and seeded noise, as a residual plane.
Plane noisyField(double sigma, uint64_t seed) {
    lvtest::StarFieldSpec plan;
    plan.width = 300;
    plan.height = 220;
    plan.count = 60;
    plan.seed = seed;
    plan.minAmplitude = 0.002;
    plan.maxAmplitude = 0.3;
    plan.minSigma = sigma;
    plan.maxSigma = sigma * 1.3;
    plan.margin = 0;
    plan.background = 0.02;
    plan.cloudAmplitude = 0.05;
    plan.clouds = 4;
    const lvtest::StarField f = lvtest::makeStarField(plan);
    Plane p;
    p.width = f.image.width;
    p.height = f.image.height;
    p.residual.assign(f.image.data.begin(), f.image.data.begin() + std::ptrdiff_t(f.image.planeSize()));
    lvtest::SeededRandom rng(seed * 31 + 7);
    for (float& v : p.residual) v = std::max(0.0f, v + float(rng.uniform(-0.004, 0.004)));
    return p;
}

// The likeness field over the plane (its residual read as the brightest channel too).
LikenessField fieldOf(const Plane& plane) {
    LikenessField field;
    field.residual = plane.residual.data();
    field.brightest = plane.residual.data();
    field.width = plane.width;
    field.height = plane.height;
    return field;
}

// Every local maximum of the plane inside its edge (stars and noise grains).
std::vector<size_t> localMaxima(const Plane& plane) {
    const int w = plane.width, h = plane.height;
    std::vector<size_t> peaks;
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            bool top = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    top = top &&
                          plane.residual[i] >= plane.residual[size_t(y + dy) * size_t(w) + size_t(x + dx)];
            if (top) peaks.push_back(i);
        }
    return peaks;
}

TEST(StarsClearance, AnswersAsTheDirectTestDoes) {
    struct Case {
        double sigma;
        double fwhm;
    };
    for (const Case c : {Case{1.0, 2.5}, Case{3.0, 7.0}, Case{7.0, 17.0}}) {
        SCOPED_TRACE(c.fwhm);
        const Plane plane = noisyField(c.sigma, uint64_t(c.fwhm * 10));
        const LikenessField field = fieldOf(plane);
        const int w = plane.width, h = plane.height;
        // Every local maximum, and every 7th pixel of the edge rows and columns.
        std::vector<size_t> peaks = localMaxima(plane);
        for (int x = 0; x < w; x += 7) {
            peaks.push_back(size_t(x));
            peaks.push_back(size_t(h - 1) * size_t(w) + size_t(x));
        }
        for (int y = 0; y < h; y += 7) {
            peaks.push_back(size_t(y) * size_t(w));
            peaks.push_back(size_t(y) * size_t(w) + size_t(w - 1));
        }
        ClearanceTest unasked(field, c.fwhm);
        ClearanceTest answered(field, c.fwhm);
        answered.answer(peaks, 4);
        // A few peaks far apart, as a threshold step adds them to kept answers: each group of rows
        // holds one or two of them.
        std::vector<size_t> few;
        for (size_t i = 0; i < peaks.size(); i += 97) few.push_back(peaks[i]);
        ClearanceTest sparse(field, c.fwhm);
        sparse.answer(few, 4);
        int clear = 0;
        for (const size_t p : peaks) {
            SCOPED_TRACE(p);
            const bool direct = lve::stars_detail::standsClear(field, p, c.fwhm);
            clear += direct;
            ASSERT_EQ(unasked(p), direct);
            ASSERT_EQ(answered(p), direct);
            ASSERT_EQ(answered.exact(p), direct);
            ASSERT_EQ(sparse(p), direct);
        }
        // Both answers occur.
        EXPECT_GT(clear, 0);
        EXPECT_LT(size_t(clear), peaks.size());
    }
}

// Answers kept across tests of one residual (a threshold dragged) are those of
// the direct test for the FWHM asked about: kept ones serve a later test of
// the same FWHM, and a test of another FWHM works its own out.
TEST(StarsClearance, KeptAnswersServeOnlyTheWidthTheyWereWorkedOutFor) {
    const Plane plane = noisyField(3.0, 70);
    const LikenessField field = fieldOf(plane);
    const std::vector<size_t> peaks = localMaxima(plane);
    const std::vector<size_t> half(peaks.begin(), peaks.begin() + std::ptrdiff_t(peaks.size() / 2));
    lve::stars_detail::ClearanceAnswers kept;
    struct Step {
        const char* name;
        double fwhm;
        const std::vector<size_t>* asked;
    };
    const Step kSteps[] = {
        {"half the peaks", 7.0, &half},
        {"all, half of them kept", 7.0, &peaks},
        {"another width", 4.0, &peaks},
        {"the first width again", 7.0, &peaks},
    };
    int differing = 0;
    std::vector<uint8_t> last; // the direct answers of the step before, for all the peaks
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.name);
        ClearanceTest test(field, step.fwhm, &kept);
        test.answer(*step.asked, 4);
        EXPECT_EQ(kept.answers.size(), step.asked->size());
        std::vector<uint8_t> answers;
        for (const size_t p : *step.asked) {
            SCOPED_TRACE(p);
            const bool direct = lve::stars_detail::standsClear(field, p, step.fwhm);
            ASSERT_EQ(test(p), direct);
            answers.push_back(direct ? 1 : 0);
        }
        if (last.size() == answers.size())
            for (size_t i = 0; i < answers.size(); ++i) differing += answers[i] != last[i];
        last = answers;
    }
    // The two widths answer differently somewhere, or the test could not tell them apart.
    EXPECT_GT(differing, 0);
}

// A field's FWHM goes back and forth between neighbouring values as a threshold is dragged: the
// answers of a width asked about a few widths before are there again when it comes back, those of
// one asked about longer ago are gone (the kept answers stay bounded), and whatever is kept, every
// answer is the direct test's.
TEST(StarsClearance, AnswersOfARecentWidthComeBackWithIt) {
    const Plane plane = noisyField(3.0, 71);
    const LikenessField field = fieldOf(plane);
    std::vector<size_t> peaks; // every fourth local maximum: the direct test is slow
    const std::vector<size_t> maxima = localMaxima(plane);
    for (size_t i = 0; i < maxima.size(); i += 4) peaks.push_back(maxima[i]);
    struct Case {
        const char* name;
        std::vector<double> widths; // asked about in turn
        bool backWithLast;          // the last width's answers are kept when it comes
    };
    const Case kCases[] = {
        {"the same width again", {7.0, 7.0}, true},
        {"back and forth", {7.0, 6.5, 7.0}, true},
        {"back after three others", {7.0, 6.5, 6.0, 5.5, 7.0}, true},
        {"back after four others", {7.0, 6.5, 6.0, 5.5, 5.0, 7.0}, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::stars_detail::ClearanceAnswers kept;
        for (size_t k = 0; k + 1 < c.widths.size(); ++k)
            ClearanceTest(field, c.widths[k], &kept).answer(peaks, 4);
        const double last = c.widths.back();
        ClearanceTest test(field, last, &kept);
        EXPECT_EQ(kept.answers.size(), c.backWithLast ? peaks.size() : 0u);
        test.answer(peaks, 4);
        EXPECT_EQ(kept.answers.size(), peaks.size());
        for (const size_t p : peaks) {
            SCOPED_TRACE(p);
            ASSERT_EQ(test(p), lve::stars_detail::standsClear(field, p, last));
        }
    }
}

} // namespace
