// Stars found on a photograph and drawn back into its eye views: the views
// keep every fine star sharp and at its peak wherever it moves, add up to the
// photograph exactly where nothing moves (Parallax 0, the first frame of a
// parallax motion), and the starless image holds no ring, darker or lighter
// than the sky around it, where a star was lifted, even when the photograph
// holds a dark halo round the star.
#include "lv_engine.h"
#include "lv_stars.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using lve::Image;

struct PlantedStar {
    double x, y, peak;
};

// A faintly coloured sky with a gentle gradient and a little noise, and stars of a
// FWHM of 1.2 to 2 px at sub-pixel places, `halo` times their peak taken
// away in a wide ring round each (the dark halo of a sharpened photograph).
Image field(int w, int h, const std::vector<PlantedStar>& stars, double halo, double noise, uint32_t seed) {
    Image img(w, h, 1);
    std::mt19937 rng(seed);
    std::normal_distribution<double> grain(0.0, noise);
    const size_t n = img.planeSize();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = 0.12 + 0.05 * x / w + 0.03 * y / h + (noise > 0.0 ? grain(rng) : 0.0);
            for (size_t k = 0; k < stars.size(); ++k) {
                const PlantedStar& s = stars[k];
                const double r2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y);
                if (r2 > 144.0) continue;
                const double sigma = 0.5 + 0.35 * double(k % 3);
                v += s.peak * (std::exp(-r2 / (2.0 * sigma * sigma)) - halo * std::exp(-r2 / 8.0));
            }
            for (int c = 0; c < 3; ++c)
                img.data[size_t(c) * n + size_t(y) * size_t(w) + size_t(x)] =
                    float(std::clamp(v * (1.0 - 0.03 * c), 0.0, 1.0));
        }
    return img;
}

// Stars on a grid 16 px apart, each at its own fraction of a pixel.
std::vector<PlantedStar> grid(int w, int h) {
    std::vector<PlantedStar> out;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> frac(0.0, 1.0), peak(0.25, 0.8);
    for (int y = 16; y + 16 <= h; y += 16)
        for (int x = 20; x + 20 <= w; x += 16) out.push_back({x + frac(rng), y + frac(rng), peak(rng)});
    return out;
}

// A depth map that leans across the field, so stars and sky sit at every
// fraction of a pixel of shift.
Image leaningDepth(int w, int h) {
    Image d(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            d.data[size_t(y) * size_t(w) + size_t(x)] = float(0.3 + 0.3 * x / w + 0.1 * y / h);
    return d;
}

float at(const Image& img, int c, int x, int y) {
    return img.data[size_t(c) * img.planeSize() + size_t(y) * size_t(img.width) + size_t(x)];
}

// The photograph split the way the program splits it at its defaults:
// stars found, given depths (scattered about the star plane, pulled forward).
struct Split {
    std::vector<lve::Star> stars;
    Image starless;
};

Split split(const Image& photo, const Image& depth) {
    Split s;
    lve::detectStars(photo, s.stars, s.starless, lve::StarDetectParams{});
    lve::StarDepthParams dp;
    dp.model = 2;
    dp.plane = 0.9f;
    dp.range = 0.6f;
    dp.floatation = 1.0f;
    dp.pop = 0.2f;
    lve::assignStarDepths(depth, s.stars, dp);
    return s;
}

// The largest difference of two views, in 8-bit levels.
double levelsApart(const Image& a, int ax0, const Image& b) {
    double worst = 0.0;
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < b.width; ++x)
                worst =
                    std::max(worst, 255.0 * std::fabs(double(at(a, c, ax0 + x, y)) - double(at(b, c, x, y))));
    return worst;
}

TEST(StarEyeViews, WhereNothingMovesTheViewsAreThePhotograph) {
    const int w = 160, h = 96;
    const Image photo = field(w, h, grid(w, h), 0.08, 0.004, 3);
    const Image depth = leaningDepth(w, h);
    const Split s = split(photo, depth);
    ASSERT_GT(s.stars.size(), 30u);
    lve::LVParams p;
    p.parallaxAmount = 0.0f;
    Image pair;
    lve::renderSideBySide(s.starless, depth, p, pair, &s.stars, {});
    ASSERT_EQ(pair.width, 2 * w);
    EXPECT_LE(levelsApart(pair, 0, photo), 0.01) << "left eye";
    EXPECT_LE(levelsApart(pair, w, photo), 0.01) << "right eye";

    // The first frame of a parallax motion at its defaults: nothing has moved yet.
    const lve::LVParams motion;
    Image frame;
    lve::renderWiggleFrame(s.starless, depth, 0, 30, 3.0, lve::medianValue(depth), motion, frame, &s.stars,
                           nullptr, nullptr, 0.0);
    EXPECT_LE(levelsApart(frame, 0, photo), 0.01) << "first frame";
}

TEST(StarEyeViews, FineStarsKeepTheirPeakWhereverTheyMove) {
    const int w = 200, h = 112;
    const std::vector<PlantedStar> planted = grid(w, h);
    const Image photo = field(w, h, planted, 0.0, 0.0, 1);
    const Image depth = leaningDepth(w, h);
    const Split s = split(photo, depth);
    for (float parallax : {20.0f, 13.0f, 35.0f}) {
        lve::LVParams p;
        p.parallaxAmount = parallax;
        Image pair;
        lve::renderSideBySide(s.starless, depth, p, pair, &s.stars, {});
        for (int eye = 0; eye < 2; ++eye) {
            SCOPED_TRACE(testing::Message() << "parallax " << parallax << (eye ? " right eye" : " left eye"));
            for (const PlantedStar& star : planted) {
                // The star's peak pixel above the sky in the photograph, and the tallest one
                // within reach of where it went in the eye (green plane).
                const int px = int(std::floor(star.x + 0.5)), py = int(std::floor(star.y + 0.5));
                double top = 0.0;
                for (int y = py - 1; y <= py + 1; ++y)
                    for (int x = px - 1; x <= px + 1; ++x) top = std::max(top, double(at(photo, 1, x, y)));
                const double sky = at(photo, 1, px - 7, py);
                double moved = 0.0;
                const int reach = int(std::ceil(parallax * 0.5)) + 1;
                for (int y = py - 1; y <= py + 1; ++y)
                    for (int x = px - reach; x <= px + reach; ++x)
                        moved = std::max(moved, double(at(pair, 1, eye * w + x, y)));
                EXPECT_GE(moved - sky, 0.95 * (top - sky)) << "star at (" << star.x << ", " << star.y << ")";
            }
        }
    }
}

// Mean of the pixels at distance lo .. hi from (x, y) (green plane).
double ringMean(const Image& img, double x, double y, double lo, double hi) {
    double sum = 0.0;
    int n = 0;
    for (int yy = int(y) - 10; yy <= int(y) + 10; ++yy)
        for (int xx = int(x) - 10; xx <= int(x) + 10; ++xx) {
            const double d = std::hypot(xx - x, yy - y);
            if (d < lo || d > hi) continue;
            sum += at(img, 1, xx, yy);
            ++n;
        }
    return sum / n;
}

TEST(StarEyeViews, TheStarlessImageHoldsNoRingWhereAStarWasLifted) {
    struct Case {
        const char* name;
        double halo;
    };
    const Case kCases[] = {{"plain stars on a grainy sky", 0.0}, {"stars in a dark halo", 0.15}};
    const int w = 200, h = 112;
    const std::vector<PlantedStar> planted = grid(w, h);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Image photo = field(w, h, planted, c.halo, 0.008, 9);
        const Split s = split(photo, leaningDepth(w, h));
        for (const PlantedStar& star : planted) {
            const double ring = ringMean(s.starless, star.x, star.y, 2.0, 4.0);
            const double sky = ringMean(s.starless, star.x, star.y, 6.0, 9.0);
            const double photoSky = ringMean(photo, star.x, star.y, 6.0, 9.0);
            EXPECT_NEAR(255.0 * ring, 255.0 * sky, 1.5) << "star at (" << star.x << ", " << star.y << ")";
            EXPECT_NEAR(255.0 * sky, 255.0 * photoSky, 1.0) << "star at (" << star.x << ", " << star.y << ")";
        }
        // Lifted and drawn back where it was, every star is the photograph again.
        Image back = s.starless;
        lve::drawStarSprites(s.stars, back, 0.0, 0.5, 0.0, 0.0, 0.0, 0.0, -1.0, -1.0, nullptr, 0.0f);
        EXPECT_LE(levelsApart(back, 0, photo), 0.01);
    }
}

} // namespace
