// Clipped light at the star panel's default settings: a star's clipped core
// is a star wherever the photograph clips (at its top or, stretched, a little
// below it), and light the photograph clips that is no star's core (a ridge
// or a flat sheet of nebula) is neither cut into "stars" nor taken as the
// core of a star standing on it.
#include "lv_engine.h"
#include "lv_engine_parallel.h"
#include "lv_stars.h"
#include "lv_stars_likeness.h"
#include "star_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

using lvtest::panelDefaults;

using lvtest::spriteFootprint;

// A 128 x 96 photograph: a faint sky, 16 plain stars along the top and bottom
// (so that the field's stars are known) and `light` in the middle, the sum
// clipped at `clip`, with `over` (light the stretch leaves above the clip)
// and the sky's grain on top; where the clip lies below 1.0, a few single
// pixels (hot pixels, small stars' peaks) still reach 1.0.
lve::Image clippedPhotograph(const std::function<double(double, double)>& light, double clip,
                             const std::function<double(double, double)>& over) {
    const int w = 128, h = 96;
    lve::Image img(w, h, 0);
    lvtest::SeededRandom noise(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = 0.1 + light(x, y);
            for (int i = 0; i < 16; ++i) {
                const double px = 8.3 + 16.0 * (i % 8), py = i < 8 ? 10.6 : 86.4;
                v += 0.3 * std::exp(-((x - px) * (x - px) + (y - py) * (y - py)) / (2.0 * 1.2 * 1.2));
            }
            v = std::min(v, clip) + over(x, y) + noise.uniform(-0.004, 0.0);
            img.data[size_t(y) * size_t(w) + size_t(x)] = float(std::clamp(v, 0.0, 1.0));
        }
    if (clip < 1.0)
        for (const int i : {3, 700, 5000, 9000}) img.data[size_t(i)] = 1.0f;
    return img;
}

double gaussian(double x, double y, double cx, double cy, double sigma) {
    return std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2.0 * sigma * sigma));
}

TEST(ClippedLight, AStarClippedOnBrightNebulaIsFound) {
    // A bright star on a bright nebula (0.7 around it), its core flattened at
    // the photograph's clip: at the top, or where a stretch flattens the
    // stars a little below it while a few single pixels still reach it.
    const double sx = 64.3, sy = 48.6;
    for (const double clip : {1.0, 0.92}) {
        SCOPED_TRACE(testing::Message() << "clip " << clip);
        const lve::Image img = clippedPhotograph(
            [&](double x, double y) {
                return 0.75 * gaussian(x, y, 62.0, 50.0, 20.0) + 1.2 * gaussian(x, y, sx, sy, 2.2);
            },
            clip, [](double, double) { return 0.0; });
        std::vector<lve::Star> stars;
        lve::Image starless;
        lve::detectStars(img, stars, starless, panelDefaults());
        int near = 0;
        for (const lve::Star& s : stars)
            if (!s.excluded && std::hypot(s.x - sx, s.y - sy) <= 1.5) ++near;
        EXPECT_EQ(near, 1);
    }
}

TEST(ClippedLight, ClippedNebulaIsNoStarsCore) {
    // A star standing on clipped nebula: beside a clipped ridge, or faint on a
    // broad sheet of nebula that a stretch flattens below the top (so that the
    // sheet, not the few single pixels at the top, is where the photograph
    // clips). The clipped nebula is no star: it stays in the starless image,
    // and no star's sprite spreads over it.
    struct Case {
        const char* what;
        double sx, sy, peak, clip;
        bool overClip; // the star stands above the clipped nebula
        std::function<double(double, double)> nebula;
        std::vector<std::pair<int, int>> stays; // points of the nebula well away from the star
    };
    const Case cases[] = {
        {"a ridge 4 px wide from x = 46 to 100",
         50.2,
         44.4,
         0.5,
         1.0,
         false,
         [](double x, double y) {
             return x >= 46 && x <= 100 ? 1.5 * std::exp(-(y - 48.5) * (y - 48.5) / (2.0 * 1.6 * 1.6)) : 0.0;
         },
         {{75, 48}, {85, 48}, {95, 48}}},
        {"a sheet flattened at 0.89, a faint star on it",
         64.3,
         48.6,
         0.015,
         0.89,
         true,
         [](double x, double y) { return 1.2 * gaussian(x, y, 64.0, 48.0, 25.0); },
         {{54, 48}, {64, 38}, {74, 58}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto star = [&](double x, double y) { return c.peak * gaussian(x, y, c.sx, c.sy, 1.5); };
        const lve::Image img = clippedPhotograph(
            [&](double x, double y) { return c.nebula(x, y) + (c.overClip ? 0.0 : star(x, y)); }, c.clip,
            [&](double x, double y) { return c.overClip ? star(x, y) : 0.0; });
        std::vector<lve::Star> stars;
        lve::Image starless;
        lve::detectStars(img, stars, starless, panelDefaults());
        for (const lve::Star& s : stars) {
            if (s.excluded) continue;
            EXPECT_LE(spriteFootprint(s), 16) << "star at " << s.x << ", " << s.y;
        }
        for (const auto& [x, y] : c.stays) {
            const size_t i = size_t(y) * size_t(img.width) + size_t(x);
            EXPECT_NEAR(starless.data[i], img.data[i], 0.1) << "at " << x << ", " << y;
        }
    }
}

} // namespace

namespace {

// The clip level is the largest value a 2 x 2 block of pixels all reach; counted in bands of rows on
// several threads it must be the same, NaN samples never counting, blocks across band edges included.
TEST(ClippedLight, ClipLevelIsTheSameOnAnyNumberOfThreads) {
    const int w = 301, h = 203;
    std::vector<float> brightest(size_t(w) * size_t(h));
    unsigned state = 17;
    for (float& v : brightest) {
        state = state * 1103515245u + 12345u;
        v = float((state >> 8) % 1000) / 2000.0f; // below 0.5
    }
    brightest[size_t(50) * w + 7] = std::numeric_limits<float>::quiet_NaN();
    // A 2 x 2 block at 0.75 straddling rows 120 and 121, and a lone brighter pixel that is no block.
    for (const int y : {120, 121})
        for (const int x : {200, 201}) brightest[size_t(y) * w + size_t(x)] = 0.75f;
    brightest[size_t(10) * w + 10] = 0.95f;
    for (const int threads : {1, 2, 3, 8, 64}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(lve::stars_detail::clipLevel(brightest.data(), w, h, threads), 0.75f);
    }
}

} // namespace

namespace {

// Clipped discs are found in every run of rows that holds plateau, and runs of plateau rows are
// measured side by side: the discs (centres, radii and their order) are those of one thread, for
// plateaus in runs of their own, welded pairs, runs that touch the picture's first and last rows
// and runs one row apart.
TEST(ClippedLight, ClippedDiscsAreTheSameOnAnyNumberOfThreads) {
    const int w = 160, h = 120;
    std::vector<float> brightest(size_t(w) * size_t(h), 0.1f);
    auto disc = [&](double cx, double cy, double r) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (std::hypot(x - cx, y - cy) <= r) brightest[size_t(y) * w + size_t(x)] = 1.0f;
    };
    disc(20, 20, 6);                  // alone
    disc(60, 20, 5), disc(69, 21, 5); // welded pair on the same rows
    disc(120, 40, 7);                 // a run of its own
    disc(30, 4, 6);                   // reaches the first row
    disc(100, 116, 6);                // reaches the last row
    disc(20, 62, 4), disc(20, 72, 4); // runs one row apart (rows 66 .. 67 hold no plateau)
    for (int x = 5; x < 155; ++x) brightest[size_t(90) * w + size_t(x)] = 1.0f; // a one-row ridge
    lve::stars_detail::LikenessField field;
    field.brightest = brightest.data();
    field.width = w;
    field.height = h;
    field.clip = 1.0f;
    field.maxRadius = 12;
    std::vector<lve::stars_detail::ClippedDisc> one;
    {
        const lve::detail::WorkerCountOverride single(1);
        one = lve::stars_detail::clippedDiscs(field);
    }
    ASSERT_GE(one.size(), 7u);
    for (const int threads : {2, 3, 8, 64}) {
        SCOPED_TRACE(threads);
        const lve::detail::WorkerCountOverride many(threads);
        const std::vector<lve::stars_detail::ClippedDisc> got = lve::stars_detail::clippedDiscs(field);
        ASSERT_EQ(got.size(), one.size());
        for (size_t i = 0; i < one.size(); ++i) {
            EXPECT_EQ(got[i].index, one[i].index);
            EXPECT_EQ(got[i].radius, one[i].radius);
        }
    }
}

} // namespace
