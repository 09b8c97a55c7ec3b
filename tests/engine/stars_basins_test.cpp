// The pixels above the growth level are split into basins as if they were
// placed brightest first (equal residuals in raster order), each joining the
// basin of its brightest neighbour already placed (the first of right, left,
// below, above among equals) or starting one. The split runs in bands of rows
// and, where the processor allows, eight pixels at a time; whatever the split,
// every basin and peak must be the one that order gives. The fields are noise
// on few levels (ties everywhere), with NaN, infinity, taken pixels and widths
// that are no multiple of eight.
#include "lv_stars_basins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace {

struct Field {
    int w, h;
    float grow;
    std::vector<float> residual;
    std::vector<uint8_t> taken;
};

Field noiseField(int w, int h, unsigned seed, int levels) {
    Field f{w, h, 0.3f, std::vector<float>(size_t(w) * size_t(h)),
            std::vector<uint8_t>(size_t(w) * size_t(h))};
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> level(0, levels - 1);
    std::uniform_int_distribution<int> odd(0, 99);
    for (size_t i = 0; i < f.residual.size(); ++i) {
        f.residual[i] = float(level(rng)) / float(levels - 1);
        const int o = odd(rng);
        if (o == 0) f.residual[i] = NAN;
        if (o == 1) f.residual[i] = INFINITY;
        if (o == 2) f.residual[i] = f.grow; // on the level: not above it
        f.taken[i] = odd(rng) < 7 ? 1 : 0;
    }
    return f;
}

// The split by its definition: the set's pixels placed one by one, brightest first.
void placeInOrder(const Field& f, std::vector<int32_t>& basin, std::vector<uint32_t>& peaks, float detect) {
    const size_t n = f.residual.size();
    auto inSet = [&](size_t q) { return !f.taken[q] && f.residual[q] > f.grow; };
    std::vector<uint32_t> order;
    for (size_t i = 0; i < n; ++i)
        if (inSet(i)) order.push_back(uint32_t(i));
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return f.residual[a] > f.residual[b]; });
    basin.assign(n, -1);
    std::vector<uint8_t> placed(n, 0);
    peaks.clear();
    for (const uint32_t i : order) {
        const int x = int(i % uint32_t(f.w)), y = int(i / uint32_t(f.w));
        int32_t best = -1;
        float bestR = -INFINITY;
        auto look = [&](bool inside, size_t q) {
            if (inside && placed[q] && f.residual[q] > bestR) {
                bestR = f.residual[q];
                best = int32_t(q);
            }
        };
        look(x + 1 < f.w, i + 1);
        look(x > 0, i - 1);
        look(y + 1 < f.h, i + size_t(f.w));
        look(y > 0, i - size_t(f.w));
        placed[i] = 1;
        if (best >= 0) {
            basin[i] = basin[size_t(best)];
            continue;
        }
        basin[i] = int32_t(i);
        if (f.residual[i] >= detect && x > 0 && y > 0 && x + 1 < f.w && y + 1 < f.h) peaks.push_back(i);
    }
}

TEST(StarBasins, EveryPixelJoinsTheBasinThatPlacingBrightestFirstGives) {
    struct Case {
        int w, h, levels;
    };
    const Case cases[] = {{37, 23, 5}, {64, 40, 3}, {129, 17, 9}, {9, 31, 4},
                          {2, 5, 3},   {50, 1, 4},  {1, 12, 3},   {200, 150, 6}};
    const float detect = 0.7f;
    for (const Case& c : cases)
        for (unsigned seed = 1; seed <= 3; ++seed) {
            const Field f = noiseField(c.w, c.h, seed * 31 + unsigned(c.w), c.levels);
            std::vector<int32_t> expected;
            std::vector<uint32_t> expectedPeaks;
            placeInOrder(f, expected, expectedPeaks, detect);
            for (const int threads : {1, 3, 8}) {
                SCOPED_TRACE(testing::Message()
                             << c.w << "x" << c.h << " seed " << seed << " threads " << threads);
                std::vector<int32_t> basin(f.residual.size(), 12345);
                std::vector<uint32_t> peaks;
                lve::stars_detail::splitIntoBasins(f.residual.data(), f.taken.data(), f.grow, f.w, f.h,
                                                   threads, basin.data(), peaks, [&](size_t i, int x, int y) {
                                                       return f.residual[i] >= detect && x > 0 && y > 0 &&
                                                              x + 1 < f.w && y + 1 < f.h;
                                                   });
                EXPECT_EQ(basin, expected);
                EXPECT_EQ(peaks, expectedPeaks);
            }
        }
}

} // namespace
