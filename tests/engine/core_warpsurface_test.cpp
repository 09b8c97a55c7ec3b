// The surfaces of the horizontal warp worked out four columns at a time give the bits of the plain
// loops, column by column: positions, cells, the forward pass's winners and depths after the fills,
// and the fills themselves, for rows with folds, stretches, squeezes, limits and samples that are not
// finite, shifted both ways, whole and in spans that start and end at every place of a block.
#include "lv_warp_surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using lve::detail::SurfaceFill;
using lve::detail::SurfaceRow;

// Sends one-row images through the surface steps of the horizontal warp twice, once while a
// SurfacePlainLoops object is alive and once without it, and demands identical bits. run() works
// out the target cells itself, then asks for unevenness, positions and fills, with its own forward
// pass between the last two, because the fills are handed the winners and depths that pass leaves.
// Its results travel in a RowResult, which expectSame compares. The test also counts shifted
// columns and fills, so rows on which nothing happens cannot pass.
struct RowResult {
    bool uneven = false;
    std::vector<double> pos;
    std::vector<int> t, index;
    std::vector<float> zb;
    std::vector<SurfaceFill> fills;
};

// Depth ramps (folds one way, stretches the other), steps and a few samples that are not finite.
std::vector<float> depthRow(int w, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<float> d(static_cast<size_t>(w));
    double z = u(rng);
    for (int x = 0; x < w; ++x) {
        const double pick = u(rng);
        // About 6 in 100 columns jump to a new depth and about half ramp by at most 0.175; the
        // rest keep the last depth, which gives flat runs.
        if (pick < 0.06)
            z = u(rng);
        else if (pick < 0.55)
            z += (u(rng) - 0.5) * 0.35;
        d[size_t(x)] = float(z);
        if (u(rng) < 0.01) d[size_t(x)] = std::numeric_limits<float>::quiet_NaN();
        if (u(rng) < 0.004) d[size_t(x)] = std::numeric_limits<float>::infinity();
    }
    return d;
}

RowResult run(const lve::Image& img, const std::vector<float>& depth, double perDepth, double limit, int from,
              int to) {
    const int w = img.width;
    RowResult r;
    r.t.resize(size_t(w));
    for (int x = 0; x < w; ++x) {
        double shift = (double(depth[size_t(x)]) - 0.5) * perDepth;
        // A limit of 0 means none. A NaN shift fails both comparisons and passes through
        // unchanged, while an infinite one becomes the limit with its sign.
        if (limit > 0.0) shift = shift < -limit ? -limit : (shift > limit ? limit : shift);
        // Rounds to the nearest cell, halves upwards: column 4 shifted by 1.25 gives floor(5.75) =
        // 5. NaN and infinity fail the range test below and become -1 before the conversion to
        // int, which would be undefined for them.
        const double f = std::floor(double(x) + shift + 0.5);
        r.t[size_t(x)] = (f >= 0.0 && f < double(w)) ? int(f) : -1;
    }
    const SurfaceRow row{&img, 0, depth.data()};
    r.uneven = lve::detail::surfaceRowUneven(row, perDepth, r.t.data(), from, to);
    lve::detail::surfaceSpanPositions(row, perDepth, 0.5, limit, r.pos, r.t.data(), from, to);
    r.index.assign(size_t(w), -1);
    r.zb.assign(size_t(w), -std::numeric_limits<float>::infinity());
    for (int x = from; x < to; ++x) {
        const int t = r.t[size_t(x)];
        // The larger depth wins and on a tie the first column stays, since the comparison is
        // strict; a NaN depth never wins.
        if (t >= 0 && depth[size_t(x)] > r.zb[size_t(t)]) {
            r.zb[size_t(t)] = depth[size_t(x)];
            r.index[size_t(t)] = x;
        }
    }
    lve::detail::surfaceSpanFills(row, r.pos, r.t.data(), r.index.data(), r.zb.data(), r.fills, from, to);
    return r;
}

void expectSame(const RowResult& plain, const RowResult& wide, int from, int to) {
    EXPECT_EQ(plain.uneven, wide.uneven);
    // Positions are compared only inside the span, the other arrays over the whole width, so a
    // stray write to a cell outside shows up too. memcmp tells 0 from -0 and accepts equal NaN
    // bits.
    for (int x = from; x < to; ++x)
        ASSERT_EQ(std::memcmp(&plain.pos[size_t(x)], &wide.pos[size_t(x)], sizeof(double)), 0) << "pos " << x;
    EXPECT_EQ(plain.t, wide.t);
    EXPECT_EQ(plain.index, wide.index);
    ASSERT_EQ(plain.zb.size(), wide.zb.size());
    EXPECT_EQ(std::memcmp(plain.zb.data(), wide.zb.data(), plain.zb.size() * sizeof(float)), 0);
    ASSERT_EQ(plain.fills.size(), wide.fills.size());
    for (size_t k = 0; k < plain.fills.size(); ++k) {
        EXPECT_EQ(plain.fills[k].cell, wide.fills[k].cell);
        EXPECT_EQ(plain.fills[k].a, wide.fills[k].a);
        EXPECT_EQ(std::memcmp(&plain.fills[k].weight, &wide.fills[k].weight, sizeof(float)), 0);
    }
}

TEST(WarpSurface, FourColumnsAtATimeGiveTheBitsOfThePlainLoops) {
    std::mt19937 rng(2024);
    int foldsSeen = 0, fillsSeen = 0;
    for (const int w : {3, 5, 8, 13, 37, 64, 301}) {
        for (const double perDepth : {2.5, -2.5, 9.0, -9.0, 0.6}) {
            for (const double limit : {0.0, 3.0}) {
                for (int seed = 0; seed < 6; ++seed) {
                    SCOPED_TRACE(testing::Message() << "width " << w << " shift " << perDepth << " limit "
                                                    << limit << " row " << seed);
                    lve::Image img(w, 1, 1);
                    const std::vector<float> depth = depthRow(w, rng);
                    std::uniform_real_distribution<double> u(0.0, 1.0);
                    double light = u(rng);
                    for (int x = 0; x < w; ++x) {
                        light += (u(rng) - 0.5) * (u(rng) < 0.15 ? 0.4 : 0.03);
                        for (int c = 0; c < 3; ++c) img.plane(c)[x] = float(light + 0.02 * c);
                    }
                    // The whole row, and spans starting and ending at every place of a block.
                    for (int from = 0; from < std::min(w, 5); ++from) {
                        // cut stays below w - from, so a span has at least one column: with w = 3
                        // and from = 2 only [2, 3) is run.
                        for (int cut = 0; cut < std::min(w - from, 5); ++cut) {
                            const int to = w - cut;
                            RowResult plain;
                            {
                                // Must live until run() returns; the closing brace ends it, so
                                // that the second run is free to use the wide loops.
                                const lve::detail::SurfacePlainLoops only;
                                plain = run(img, depth, perDepth, limit, from, to);
                            }
                            const RowResult wide = run(img, depth, perDepth, limit, from, to);
                            expectSame(plain, wide, from, to);
                            // An ASSERT in expectSame leaves only that function, so the test has
                            // to stop itself.
                            if (HasFatalFailure()) return;
                            fillsSeen += int(plain.fills.size());
                            for (int x = from; x < to; ++x)
                                if (plain.pos[size_t(x)] !=
                                    double(x) + (double(depth[size_t(x)]) - 0.5) * perDepth)
                                    ++foldsSeen;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(foldsSeen, 1000) << "the rows must open folds (and limit shifts)";
    EXPECT_GT(fillsSeen, 1000) << "the rows must fill stretched and squeezed surfaces";
}

} // namespace
