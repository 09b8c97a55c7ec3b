// How far a star's own light reaches (starExtent) from the ring medians an earlier call read around
// the same peak is what reading the rings afresh gives: at every level (the threshold's growth level
// moves it), from another core radius (the medians then start at another ring), for a star that levels
// out on nebula, and for peaks by the edge whose rings run short. The medians a call reads are those
// it would read afresh, however many of them were known.
#include "lv_stars_likeness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using lve::stars_detail::LikenessField;
using lve::stars_detail::RingMedians;
using lve::stars_detail::starExtent;

struct Plane {
    int w = 160, h = 120;
    std::vector<float> residual;
    LikenessField field() const {
        LikenessField f;
        f.residual = residual.data();
        f.width = w;
        f.height = h;
        f.maxRadius = 40;
        return f;
    }
};

// Stars on a ramp of nebula with noise: some fall to nothing, others level out on the ramp.
Plane starsOnNebula() {
    Plane p;
    p.residual.assign(size_t(p.w) * size_t(p.h), 0.0f);
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> noise(0.0f, 0.004f);
    struct Star {
        double x, y, peak, sigma;
    };
    const Star stars[] = {{40, 40, 0.8, 1.6}, {110, 60, 0.3, 2.4}, {3, 60, 0.6, 1.2}, {150, 116, 0.5, 1.8}};
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            double v = x > 80 ? 0.002 * (x - 80) : 0.0;
            for (const Star& s : stars) {
                const double d2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y);
                v += s.peak * std::exp(-d2 / (2.0 * s.sigma * s.sigma));
            }
            p.residual[size_t(y) * size_t(p.w) + size_t(x)] = float(v) + noise(rng);
        }
    return p;
}

TEST(StarExtent, KeptRingMediansGiveTheExtentOfFreshRings) {
    const Plane plane = starsOnNebula();
    const LikenessField field = plane.field();
    // Two stars, one by the edge and one near a corner, and the corners themselves.
    const size_t peaks[] = {
        size_t(40) * 160 + 40, size_t(60) * 160 + 110, size_t(60) * 160 + 3, size_t(116) * 160 + 150, 0,
        size_t(120) * 160 - 1};
    const double levels[] = {0.0005, 0.003, 0.01, 0.05, 0.2};
    const double cores[] = {0.0, 1.5, 3.2};
    int leveledOut = 0, ranShort = 0, fellToLevel = 0;
    for (const size_t p : peaks)
        for (const double keptLevel : levels)
            for (const double keptCore : cores) {
                // What an earlier detection kept: the medians its own call read.
                RingMedians kept;
                double keptBase = 0.0;
                starExtent(field, p, 3.0, keptCore, keptLevel, 30.0, keptBase, nullptr, &kept);
                for (const double level : levels)
                    for (const double core : cores) {
                        SCOPED_TRACE(testing::Message()
                                     << "peak " << p << ", level " << level << " after " << keptLevel
                                     << ", core " << core << " after " << keptCore);
                        double freshBase = -1.0, base = -1.0;
                        RingMedians freshRead, read;
                        const double fresh =
                            starExtent(field, p, 3.0, core, level, 30.0, freshBase, nullptr, &freshRead);
                        const double got = starExtent(field, p, 3.0, core, level, 30.0, base, &kept, &read);
                        EXPECT_EQ(std::isinf(got), std::isinf(fresh));
                        if (!std::isinf(fresh)) {
                            EXPECT_EQ(got, fresh);
                        }
                        leveledOut += freshBase > 0.0 ? 1 : 0;
                        ranShort += freshRead.endsShort ? 1 : 0;
                        fellToLevel += freshBase == 0.0 && !std::isinf(fresh) ? 1 : 0;
                        EXPECT_EQ(base, freshBase);
                        EXPECT_EQ(read.first, freshRead.first);
                        EXPECT_EQ(read.medians, freshRead.medians);
                        EXPECT_EQ(read.endsShort, freshRead.endsShort);
                        // Without a record of what it read, the same answer.
                        double plainBase = -1.0;
                        EXPECT_EQ(starExtent(field, p, 3.0, core, level, 30.0, plainBase), fresh);
                        EXPECT_EQ(plainBase, freshBase);
                    }
            }
    // Every way out of the rings was taken.
    EXPECT_GT(leveledOut, 0);
    EXPECT_GT(ranShort, 0);
    EXPECT_GT(fellToLevel, 0);
}

} // namespace
