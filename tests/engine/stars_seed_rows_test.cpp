// A row's seeds are found eight pixels at a time where the processor allows: every seed must be
// the one the pixel-by-pixel test finds, at every place in rows of every length, with ties, NaN,
// infinities and values at the level itself.
#include "lv_stars_seed_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using lve::stars_detail::seedColumns;

// The direct test of each pixel.
std::vector<int> seedsOneByOne(const float* up, const float* mid, const float* down, int width,
                               float detect) {
    std::vector<int> seeds;
    for (int x = 1; x <= width - 2; ++x) {
        const float v = mid[x];
        bool seed = v >= detect;
        for (int d = -1; d <= 1; ++d) seed = seed && v >= up[x + d] && v >= down[x + d];
        seed = seed && v >= mid[x - 1] && v >= mid[x + 1];
        if (seed) seeds.push_back(x);
    }
    return seeds;
}

// Few distinct values, so that ties and plateaus are common; some odd ones among them.
std::vector<float> rowOf(int width, std::mt19937& rng) {
    const float values[] = {0.0f, 0.5f, 1.0f, 1.0f, 2.0f, 2.0f, 3.0f, NAN, INFINITY, -INFINITY, -0.0f, 1.5f};
    std::uniform_int_distribution<int> pick(0, 11);
    std::vector<float> row(size_t(std::max(width, 0)));
    for (float& v : row) v = values[pick(rng)];
    return row;
}

TEST(SeedRows, EverySeedIsThePixelTestsAnswer) {
    std::mt19937 rng(7);
    for (const int width : {0, 1, 2, 3, 8, 9, 10, 11, 17, 33, 64, 101}) {
        for (int trial = 0; trial < 40; ++trial) {
            SCOPED_TRACE(testing::Message() << "width " << width << ", trial " << trial);
            const std::vector<float> up = rowOf(width, rng), mid = rowOf(width, rng),
                                     down = rowOf(width, rng);
            for (const float detect : {1.0f, 2.0f, -INFINITY}) {
                std::vector<int> seeds{-5}; // appended to, never cleared
                seedColumns(up.data(), mid.data(), down.data(), width, detect, seeds);
                std::vector<int> expected{-5};
                const std::vector<int> direct =
                    seedsOneByOne(up.data(), mid.data(), down.data(), width, detect);
                expected.insert(expected.end(), direct.begin(), direct.end());
                EXPECT_EQ(seeds, expected) << "level " << detect;
            }
        }
    }
}

// A flat row at the level is all seeds; one pixel above a flat row is the only one.
TEST(SeedRows, PlateausAndSinglePeaks) {
    for (const int width : {5, 12, 40}) {
        const std::vector<float> flat(size_t(width), 1.0f);
        std::vector<int> seeds;
        seedColumns(flat.data(), flat.data(), flat.data(), width, 1.0f, seeds);
        EXPECT_EQ(seeds.size(), size_t(width - 2));
        for (int peak = 1; peak <= width - 2; ++peak) {
            std::vector<float> mid = flat;
            mid[size_t(peak)] = 3.0f;
            seeds.clear();
            seedColumns(flat.data(), mid.data(), flat.data(), width, 2.0f, seeds);
            EXPECT_EQ(seeds, std::vector<int>{peak}) << "width " << width;
        }
    }
}

} // namespace
