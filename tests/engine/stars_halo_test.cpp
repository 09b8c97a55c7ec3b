// How much of a bright star's light classical detection leaves behind in the
// starless image, and how much its sprite carries: whatever the starless image
// keeps near a star is drawn at the scenery's depth in stereo, a dim copy of
// the star beside its sprite.
#include "halo_field.h"
#include "lv_engine.h"
#include "lv_stars.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// One star's figures, as fractions of its planted light.
struct HaloFigures {
    double leftInStarless = 0.0; // light within twice the sprite radius still in the starless image
    double inSprite = 0.0;       // light the sprite draws (colour x alpha)
    double both = 0.0;           // light drawn by the sprite where the starless image still has it
    double spriteRadius = 0.0;
};

const lve::Star* nearest(const std::vector<lve::Star>& stars, double x, double y) {
    const lve::Star* best = nullptr;
    double bestD = 4.0;
    for (const lve::Star& s : stars) {
        const double d = std::hypot(s.x - x, s.y - y);
        if (d < bestD && !s.spriteColour.empty()) {
            bestD = d;
            best = &s;
        }
    }
    return best;
}

std::vector<HaloFigures> measure(const lvtest::HaloField& f, const lve::StarDetectParams& p) {
    std::vector<lve::Star> stars;
    lve::Image starless;
    lve::detectStars(f.image, stars, starless, p);
    const int w = f.image.width, h = f.image.height;
    std::vector<HaloFigures> out;
    for (size_t i = 0; i < f.stars.size(); ++i) {
        HaloFigures fig;
        const lve::Star* s = nearest(stars, f.stars[i].x, f.stars[i].y);
        if (!s) {
            fig.leftInStarless = 1.0;
            out.push_back(fig);
            continue;
        }
        fig.spriteRadius = 0.5 * std::max(s->spriteW, s->spriteH);
        const double reach = 2.0 * fig.spriteRadius;
        // The sprite drawn flat into a black view: exactly what it adds.
        lve::Image drawn(w, h, 0);
        std::vector<lve::Star> one{*s};
        one[0].depth = 0.5f;
        lve::drawStarSprites(one, drawn, 0.0, 0.5, 0.0, 0.0, 0.0, 0.0, -1.0, -1.0, nullptr, 0.0f);
        double left = 0.0, sprite = 0.0, both = 0.0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t k = size_t(y) * size_t(w) + size_t(x);
                const double kept = double(starless.data[k]) - double(f.sky.data[k]);
                sprite += drawn.data[k];
                if (std::hypot(x - s->x, y - s->y) <= reach) {
                    left += kept;
                    both += std::max(0.0, double(starless.data[k]) + double(drawn.data[k]) -
                                              double(f.image.data[k]));
                }
            }
        fig.leftInStarless = left / f.flux[i];
        fig.inSprite = sprite / f.flux[i];
        fig.both = both / f.flux[i];
        out.push_back(fig);
    }
    return out;
}

std::vector<lvtest::HaloStar> brightStars() {
    std::vector<lvtest::HaloStar> s;
    const double core[] = {0.9, 0.6, 0.4, 0.25};
    for (int i = 0; i < 4; ++i) {
        lvtest::HaloStar st;
        st.x = 40.3 + 80 * (i % 2);
        st.y = 40.6 + 80 * (i / 2);
        st.core = core[i];
        s.push_back(st);
    }
    return s;
}

// The figures of classical detection's own method on four bright stars (a
// Gaussian core, a halo of 8 % of the core's peak with a 6-pixel sigma, four
// 18-pixel spikes) over a noisy flat sky. The background estimate (a blur of
// the photograph, star included) and the growth threshold leave a share of
// each star in the starless image however the code is written; the bounds
// are those figures with a little room, so anything that leaves more of a
// star behind, draws less of it, or draws light twice shows at once.
TEST(StarHalo, TheStarlessImageKeepsOnlyWhatTheMethodLeaves) {
    struct Case {
        const char* name;
        float backgroundScale;
        float threshold;
        double maxLeft;   // of each star's light, within twice its sprite radius
        double minSprite; // of each star's light, drawn by its sprite
        double maxTwice;  // of each star's light, both drawn and left behind
    };
    const Case kCases[] = {
        // Measured: left 0.59 .. 0.63, sprite 0.33 .. 0.37, twice at most 0.012.
        {"default settings", 6.0f, 6.0f, 0.66, 0.30, 0.03},
        // The broadest background the panel offers: left 0.25 .. 0.35, sprite 0.68 .. 0.74.
        {"background scale 20", 20.0f, 6.0f, 0.38, 0.64, 0.09},
        // The lowest threshold as well: left 0.22 .. 0.23, sprite 0.75.
        {"background scale 20, threshold 2", 20.0f, 2.0f, 0.26, 0.71, 0.04},
    };
    const lvtest::HaloField f = lvtest::makeHaloField(160, 160, brightStars(), 0.05, 0.005, 7);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::StarDetectParams p;
        p.maxStarRadius = 50; // the panel's default
        p.backgroundScale = c.backgroundScale;
        p.threshold = c.threshold;
        const std::vector<HaloFigures> figures = measure(f, p);
        ASSERT_EQ(figures.size(), f.stars.size());
        for (size_t i = 0; i < figures.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_GT(figures[i].spriteRadius, 0.0) << "the star is found";
            EXPECT_LE(figures[i].leftInStarless, c.maxLeft);
            EXPECT_GE(figures[i].inSprite, c.minSprite);
            EXPECT_LE(figures[i].both, c.maxTwice);
        }
    }
}

} // namespace
