// The box mean down a sprite's columns takes every column at once, four at a time where the
// processor allows; each value must come out as the running sums of its own column give it, taken
// one column after the other. Blocks of odd sizes, half-widths wider than the block, NaN, infinities
// and signed zeros.
#include "lv_stars_sprite_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace lve::stars_detail;

std::vector<float> block(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.5f, 1.5f);
    std::vector<float> v(n);
    for (float& x : v) x = u(rng);
    return v;
}

// One column at a time: the running sum from the top, each value the sum over its taps / their count.
void columnAtATime(float* values, int w, int h, int r) {
    std::vector<double> sums(size_t(h) + 1);
    for (int col = 0; col < w; ++col) {
        sums[0] = 0.0;
        for (int i = 0; i < h; ++i)
            sums[size_t(i) + 1] = sums[size_t(i)] + double(values[size_t(i) * size_t(w) + size_t(col)]);
        for (int i = 0; i < h; ++i) {
            const int lo = std::max(i - r, 0), hi = std::min(i + r, h - 1);
            values[size_t(i) * size_t(w) + size_t(col)] =
                float((sums[size_t(hi) + 1] - sums[size_t(lo)]) / double(hi - lo + 1));
        }
    }
}

// One row at a time: the running sum from its start, each value the sum over its taps / their count.
void rowAtATime(float* values, int w, int h, int r) {
    std::vector<double> sums(size_t(w) + 1);
    for (int y = 0; y < h; ++y) {
        float* row = values + size_t(y) * size_t(w);
        sums[0] = 0.0;
        for (int i = 0; i < w; ++i) sums[size_t(i) + 1] = sums[size_t(i)] + double(row[i]);
        for (int i = 0; i < w; ++i) {
            const int lo = std::max(i - r, 0), hi = std::min(i + r, w - 1);
            row[i] = float((sums[size_t(hi) + 1] - sums[size_t(lo)]) / double(hi - lo + 1));
        }
    }
}

void expectSameBits(const std::vector<float>& a, const std::vector<float>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(a[i]), std::bit_cast<uint32_t>(b[i])) << "value " << i;
}

TEST(SpriteRows, ColumnMeansAreThoseOfOneColumnAfterTheOther) {
    struct Case {
        int w, h, r;
    };
    const Case cases[] = {{1, 1, 1},  {1, 9, 2},   {3, 5, 1},   {4, 4, 3},
                          {7, 13, 2}, {13, 7, 16}, {37, 29, 4}, {64, 3, 1}};
    std::vector<double> scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", half-width " << c.r);
        const std::vector<float> start = block(size_t(c.w) * size_t(c.h), unsigned(c.w * 31 + c.h));
        std::vector<float> expected = start, got = start;
        columnAtATime(expected.data(), c.w, c.h, c.r);
        boxMeanColumns(got.data(), c.w, c.h, c.r, scratch);
        expectSameBits(got, expected);
    }
}

TEST(SpriteRows, RowMeansAreThoseOfOneRowAfterTheOther) {
    struct Case {
        int w, h, r;
    };
    const Case cases[] = {{1, 1, 1},   {9, 1, 2},   {5, 3, 1},  {4, 4, 3}, {13, 7, 2},
                          {7, 13, 16}, {37, 29, 4}, {64, 3, 1}, {11, 2, 5}};
    std::vector<double> scratch(100, -7.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", half-width " << c.r);
        std::vector<float> start = block(size_t(c.w) * size_t(c.h), unsigned(c.w * 17 + c.h));
        if (start.size() > 6) {
            start[2] = NAN;
            start[5] = -0.0f;
        }
        std::vector<float> expected = start, got = start;
        rowAtATime(expected.data(), c.w, c.h, c.r);
        boxMeanRows(got.data(), c.w, c.h, c.r, scratch);
        expectSameBits(got, expected);
    }
}

TEST(SpriteRows, ColumnMeansCarryNaNsInfinitiesAndSignedZeros) {
    const int w = 11, h = 6;
    std::vector<float> start(size_t(w) * size_t(h), -0.0f);
    start[3] = NAN;
    start[size_t(w) + 6] = INFINITY;
    start[size_t(4 * w) + 9] = -INFINITY;
    start[size_t(5 * w) + 2] = 1e-30f;
    std::vector<double> scratch(3, 12345.0); // left over from another sprite: never read
    std::vector<float> expected = start, got = start;
    columnAtATime(expected.data(), w, h, 2);
    boxMeanColumns(got.data(), w, h, 2, scratch);
    expectSameBits(got, expected);
}

TEST(SpriteRows, AbsoluteRowClearsEverySign) {
    for (const size_t n : {1u, 7u, 8u, 9u, 24u, 29u}) {
        std::vector<float> row = block(n, unsigned(n));
        const float odd[] = {-0.0f, NAN, -NAN, -INFINITY, -1e-40f};
        for (size_t i = 0; i < n; i += 2) row[i] = odd[(i / 2) % 5];
        std::vector<float> expected = row;
        for (float& v : expected) v = std::fabs(v);
        absoluteRow(row.data(), n);
        expectSameBits(row, expected);
    }
}

} // namespace
