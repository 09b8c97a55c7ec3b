// The detector keeps its pixel claims in a compact form and grows bands of
// rows side by side; what it finds must be exactly what the plain form of the
// method finds: seeds in raster order, each grown over the free pixels above
// the growth level with its seed index written into a full-size claim plane,
// its sprite cut at once from the claims made so far. The fields are crowded
// (stars touching and overlapping), reach every border, and are larger than
// the detector's claim tiles, so regions straddle tile and band edges.
#include "lv_dsp.h"
#include "lv_engine.h"
#include "lv_engine_parallel.h"
#include "lv_stars.h"
#include "lv_stars_internal.h"
#include "star_bits.h"
#include "star_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct Found {
    std::vector<lve::Star> stars;
    lve::Image starless;
};

// The plain form: one region after another on one thread, every claim the
// claiming seed's index + 1 in a plane of size_t.
Found detectOneRegionAfterAnother(const lve::Image& source, const lve::StarDetectParams& params,
                                  const std::vector<lve::StarErasure>* erasures) {
    const int w = source.width, h = source.height, c = source.channels;
    const size_t n = size_t(w) * size_t(h);
    const float* src = source.data.data();
    lve::Image background = source;
    lve::gaussianBlur(background, params.backgroundScale, 0.01f);
    const float* bg = background.data.data();

    std::vector<float> r(n);
    for (size_t i = 0; i < n; ++i) {
        r[i] = std::max(0.0f, src[i] - bg[i]);
        for (int ch = 1; ch < c; ++ch)
            r[i] = std::max(r[i], src[size_t(ch) * n + i] - bg[size_t(ch) * n + i]);
    }
    double median = 0.0, sigma = 0.0;
    lve::residualStats(r, median, sigma);
    const float detect = float(median + double(params.threshold) * sigma);
    const float grow = float(median + 0.4 * double(params.threshold) * sigma);

    struct Region {
        size_t seed;
        int x0, y0, x1, y1;
    };
    std::vector<size_t> claim(n, 0);
    std::vector<Region> kept;
    Found out;
    out.starless = source;
    for (int y = 1; y < h - 1; ++y) {
        for (int x = 1; x < w - 1; ++x) {
            const size_t seed = size_t(y) * size_t(w) + size_t(x);
            const float v = r[seed];
            bool peak = v >= detect && claim[seed] == 0;
            for (int dy = -1; dy <= 1 && peak; ++dy)
                for (int dx = -1; dx <= 1; ++dx) peak = peak && v >= r[seed + size_t(dy * w + dx)];
            if (!peak) continue;

            // Depth-first growth, neighbours pushed right, left, down, up and
            // claimed when pushed; a region wider than a star stops at once.
            std::vector<size_t> stack{seed};
            claim[seed] = seed + 1;
            Region reg{seed, x, y, x, y};
            double sumX = 0.0, sumY = 0.0, sum = 0.0;
            float brightest = 0.0f;
            bool tooWide = false;
            while (!stack.empty() && !tooWide) {
                const size_t p = stack.back();
                stack.pop_back();
                const int px = int(p % size_t(w)), py = int(p / size_t(w));
                reg.x0 = std::min(reg.x0, px);
                reg.x1 = std::max(reg.x1, px);
                reg.y0 = std::min(reg.y0, py);
                reg.y1 = std::max(reg.y1, py);
                sumX += px * double(r[p]);
                sumY += py * double(r[p]);
                sum += double(r[p]);
                brightest = std::max(brightest, r[p]);
                tooWide =
                    reg.x1 - reg.x0 > 2 * params.maxStarRadius || reg.y1 - reg.y0 > 2 * params.maxStarRadius;
                auto visit = [&](size_t q) {
                    if (!tooWide && r[q] > grow && claim[q] == 0) {
                        claim[q] = seed + 1;
                        stack.push_back(q);
                    }
                };
                if (px + 1 < w) visit(p + 1);
                if (px > 0) visit(p - 1);
                if (py + 1 < h) visit(p + size_t(w));
                if (py > 0) visit(p - size_t(w));
            }
            if (tooWide || !(brightest >= params.minBrightness) || !(sum > 0.0)) continue;
            kept.push_back(reg);

            lve::Star star;
            star.x = sumX / sum;
            star.y = sumY / sum;
            star.depth = 0.5f;
            star.brightness = brightest;
            std::vector<size_t> pixels;
            for (int yy = reg.y0; yy <= reg.y1; ++yy)
                for (int xx = reg.x0; xx <= reg.x1; ++xx)
                    if (claim[size_t(yy) * size_t(w) + size_t(xx)] == seed + 1)
                        pixels.push_back(size_t(yy) * size_t(w) + size_t(xx));
            lve::profileSprite(
                star, pixels, reg.x0, reg.y0, reg.x1, reg.y1, w, h, c, params,
                [&](size_t i, float* light) {
                    for (int ch = 0; ch < c; ++ch)
                        light[ch] = std::max(0.0f, src[size_t(ch) * n + i] - bg[size_t(ch) * n + i]);
                },
                [&](size_t i) { return claim[i] != 0; });
            lve::ErasureMask mask;
            mask.erasures = erasures;
            mask.select(reg.x0, reg.y0, reg.x1 - reg.x0 + 1, reg.y1 - reg.y0 + 1);
            if (!mask.selected.empty() && !lve::applyErasureToSprite(star, mask)) {
                star.excluded = true;
                star.depth = -1.0f;
                star.spriteColour = {};
                star.spriteAlpha = {};
            }
            out.stars.push_back(std::move(star));
        }
    }
    lve::capStarsByBrightness(out.stars, params.maxStars);

    // Every kept region, capped or not, loses its light in the first four planes.
    for (const Region& reg : kept) {
        lve::ErasureMask mask;
        mask.erasures = erasures;
        mask.select(reg.x0, reg.y0, reg.x1 - reg.x0 + 1, reg.y1 - reg.y0 + 1);
        for (int y = reg.y0; y <= reg.y1; ++y)
            for (int x = reg.x0; x <= reg.x1; ++x) {
                const size_t p = size_t(y) * size_t(w) + size_t(x);
                if (claim[p] != reg.seed + 1) continue;
                double weight = lve::stars_detail::thresholdWeight(r[p], grow, detect);
                if (!mask.selected.empty()) {
                    float removal = 0.0f, keep = 0.0f;
                    mask.coverageAt(x, y, removal, keep);
                    weight *= 1.0 - double(keep);
                }
                for (int ch = 0; ch < std::min(c, 4); ++ch) {
                    const size_t k = size_t(ch) * n + p;
                    const double light = std::max(0.0, double(src[k]) - double(bg[k]));
                    out.starless.data[k] = float(std::max(0.0, double(src[k]) - light * weight));
                }
            }
    }
    return out;
}

void expectSame(const Found& expected, const std::vector<lve::Star>& stars, const lve::Image& starless) {
    lvtest::expectSameStarBits(stars, expected.stars);
    EXPECT_EQ(starless.width, expected.starless.width);
    EXPECT_EQ(starless.height, expected.starless.height);
    EXPECT_TRUE(lvtest::sameFloatBits(starless.data, expected.starless.data));
}

TEST(DetectStarsClaims, CrowdedFieldsMatchGrowingOneRegionAfterAnother) {
    struct Case {
        const char* name;
        int width, height, kind, count;
        uint64_t seed;
        float threshold;
        int maxStarRadius;
        int maxStars;
        bool erasures;
        bool ring; // a thin bright ring of radius 100: one region spanning several tiles
    };
    const Case kCases[] = {
        {"grey, stars touching and overlapping up to the borders", 389, 301, 0, 700, 21, 3.0f, 14, 0, false,
         false},
        {"colour, crowded, with erasures", 300, 290, 1, 600, 22, 2.5f, 14, 0, true, false},
        {"grey, low threshold and small radius: many regions abandoned", 270, 400, 0, 1500, 23, 1.0f, 3, 0,
         false, false},
        {"colour, no radius limit: a ring many tiles wide", 420, 260, 1, 900, 24, 1.5f, 100000, 0, false,
         true},
        {"grey, capped to 100 stars", 260, 260, 0, 1200, 25, 3.0f, 14, 100, false, false},
        {"five channels, one row of tiles", 700, 90, 2, 700, 26, 5.0f, 14, 0, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvtest::StarFieldSpec plan;
        plan.width = c.width;
        plan.height = c.height;
        plan.kind = c.kind == 2 ? 0 : c.kind;
        plan.count = c.count;
        plan.seed = c.seed;
        plan.minAmplitude = 0.03;
        plan.maxAmplitude = 1.0;
        plan.minSigma = 0.6;
        plan.maxSigma = 3.0;
        plan.minSpacing = 0.0;
        plan.margin = 0;
        plan.background = 0.05;
        plan.cloudAmplitude = 0.3;
        plan.clouds = 4;
        lvtest::StarField field = lvtest::makeStarField(plan);
        lve::Image image = field.image;
        if (c.kind == 2) { // the grey plane repeated into five, the last ones dimmer
            image.channels = 5;
            image.data.resize(image.data.size() * 5);
            const size_t n = image.planeSize();
            for (int ch = 1; ch < 5; ++ch)
                for (size_t i = 0; i < n; ++i)
                    image.data[size_t(ch) * n + i] = image.data[i] * (1.0f - 0.15f * ch);
        }
        // Stars centred on the very edge pixels and in the corners.
        const lvtest::FieldStar edges[] = {{0, 0, 0.9, 1.2},
                                           {double(c.width - 1), 0, 0.8, 2.0},
                                           {0, double(c.height - 1), 0.7, 1.0},
                                           {double(c.width - 1), double(c.height - 1), 0.9, 1.5},
                                           {double(c.width / 2), 0, 0.9, 1.0},
                                           {double(c.width / 2), 1, 0.6, 0.8},
                                           {0, double(c.height / 2), 0.9, 2.5},
                                           {double(c.width - 2), double(c.height / 3), 0.9, 1.0},
                                           {double(c.width / 3), double(c.height - 2), 0.9, 1.1}};
        for (const lvtest::FieldStar& s : edges) lvtest::addGaussianStar(image, s);
        if (c.ring) {
            const size_t n = image.planeSize();
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    if (std::abs(std::hypot(x - c.width / 2.0, y - c.height / 2.0) - 100.0) < 1.5)
                        for (int ch = 0; ch < image.channels; ++ch)
                            image.data[size_t(ch) * n + size_t(y) * size_t(c.width) + size_t(x)] += 0.5f;
        }
        lvtest::SeededRandom noise(c.seed * 31);
        for (float& v : image.data) v += float(noise.uniform(0.0, 0.02));

        const std::vector<lve::StarErasure> erasures = {
            lvtest::disc(40, 50, 18, 5, 0), lvtest::disc(150, 120, 25, 8, 1), lvtest::disc(0, 0, 10, 4, 0)};
        lve::StarDetectParams params;
        params.threshold = c.threshold;
        params.maxStarRadius = c.maxStarRadius;
        params.maxStars = c.maxStars;
        const std::vector<lve::StarErasure>* list = c.erasures ? &erasures : nullptr;

        const Found expected = detectOneRegionAfterAnother(image, params, list);
        ASSERT_GT(expected.stars.size(), 20u);
        for (const int threads : {1, 3, 8}) {
            SCOPED_TRACE(threads);
            const lve::detail::WorkerCountOverride limit(threads);
            std::vector<lve::Star> stars;
            lve::Image starless;
            lve::detectStars(image, stars, starless, params, list);
            expectSame(expected, stars, starless);
        }
    }
}

} // namespace
