// The box mean down a sprite's columns takes every column at once, four at a time where the
// processor allows; each value must come out as the running sums of its own column give it, taken
// one column after the other. Blocks of odd sizes, half-widths wider than the block, NaN, infinities
// and signed zeros. A row of a sprite's light takes eight pixels at a time, and so does the search
// for its opaque pixels; each sample must be the one the pixel's own residual gives, and the opaque
// light the pixel-by-pixel sum.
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

// Every pixel of a row of a sprite takes, channel by channel, what the residual of that one pixel
// gives (or +0 where it takes no light): rows narrower and wider than a block of eight, every
// channel count the detection meets, clipped channels, NaN, infinities and signed zeros, with and
// without the pixels no star holds.
TEST(SpriteRows, LightRowIsThatOfEachPixel) {
    struct Case {
        int channels;
        size_t n;
        bool freeToo;
    };
    const Case cases[] = {{3, 1, true},  {3, 7, true},  {3, 8, true},  {3, 13, true}, {3, 29, false},
                          {1, 1, false}, {1, 5, true},  {1, 16, true}, {1, 21, true}, {2, 11, true},
                          {4, 9, true},  {3, 40, true}, {1, 40, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.n << " pixels"
                                        << (c.freeToo ? ", free pixels too" : ""));
        // A plane longer than the row, which starts inside it, so that nothing past the row is read.
        const size_t plane = c.n + 11, i0 = 5;
        std::vector<float> source = block(plane * size_t(c.channels), unsigned(c.n * 7 + size_t(c.channels)));
        std::vector<float> background = block(plane * size_t(c.channels), unsigned(c.n * 3 + 1));
        const float odd[] = {NAN, -0.0f, INFINITY, -INFINITY, 0.0f, 0.98f, 1.2f};
        for (size_t k = 0; k < source.size(); k += 5) source[k] = odd[(k / 5) % 7];
        for (size_t k = 2; k < background.size(); k += 9) background[k] = odd[(k / 9 + 3) % 7];
        std::vector<uint8_t> mask(c.n), taken(c.n);
        for (size_t k = 0; k < c.n; ++k) {
            mask[k] = (k * 5 + c.n) % 3 == 0 ? 1 : 0;
            taken[k] = mask[k] || (k * 7) % 4 == 1 ? 2 : 0;
        }
        const SpriteResidual residual{source.data(), background.data(), plane, c.channels, 0.98f};
        const size_t ch = size_t(c.channels);
        std::vector<float> expected(c.n * ch, 0.0f);
        for (size_t k = 0; k < c.n; ++k)
            if (mask[k] || (c.freeToo && !taken[k])) residual(i0 + k, expected.data() + k * ch);
        std::vector<float> got(c.n * ch, -3.0f);
        spriteLightRow(residual, i0, c.n, mask.data(), taken.data(), c.freeToo, got.data());
        expectSameBits(got, expected);
    }
}

// The light of a sprite's opaque pixels is their largest samples summed pixel after pixel, and the
// star's own pixels come out opaque: sprites of fewer pixels than a block of eight and of more,
// alphas at, above and below 1 and NaN, one and three channels, with and without own pixels.
TEST(SpriteRows, OpaqueLightSumsPixelAfterPixel) {
    struct Case {
        size_t area, ch;
        bool own;
    };
    const Case cases[] = {{1, 3, true},   {5, 3, true},  {8, 1, true},
                          {21, 3, false}, {30, 1, true}, {64, 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.area << " pixels, " << c.ch << " channels");
        std::vector<float> alpha = block(c.area, unsigned(c.area * 5 + c.ch));
        const float odd[] = {1.0f, NAN, 1.0f, 2.0f, 0.999999f};
        for (size_t k = 1; k < c.area; k += 3) alpha[k] = odd[(k / 3) % 5];
        std::vector<float> colour = block(c.area * c.ch, unsigned(c.area + 9));
        for (size_t k = 0; k < colour.size(); k += 4) colour[k] = k % 8 ? -0.0f : NAN;
        std::vector<uint8_t> own(c.area);
        for (size_t k = 0; k < c.area; ++k) own[k] = k % 7 < 3 ? 1 : 0;
        std::vector<float> expectedAlpha = alpha;
        double expected = 0.0;
        for (size_t k = 0; k < c.area; ++k) {
            if (!(alpha[k] < 1.0f)) {
                float light = 0.0f;
                for (size_t ch = 0; ch < c.ch; ++ch) light = std::max(light, colour[k * c.ch + ch]);
                expected += double(light);
            }
            if (c.own && own[k]) expectedAlpha[k] = 1.0f;
        }
        const double got =
            opaqueLight(alpha.data(), colour.data(), c.area, c.ch, c.own ? own.data() : nullptr);
        EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(expected));
        expectSameBits(alpha, expectedAlpha);
    }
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
