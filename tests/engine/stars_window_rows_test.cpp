// The row loops of the star-free background windows take eight or four samples at a time where the
// processor allows; a sample must come out the same wherever it sits in a row, and as the plain loop
// gives it on its own. Rows of odd lengths with NaN, infinities, signed zeros, shares of 0 and near 0.
#include "lv_stars_window_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace lve::stars_detail;

std::vector<float> oddSamples(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.2f, 1.4f);
    std::vector<float> v(n);
    for (float& x : v) x = u(rng);
    const float odd[] = {NAN, INFINITY, -0.0f, 0.0f, 1e-7f, 0.1f, 0.05f, 2e-6f};
    for (size_t i = 0; i < n; i += 3) v[i] = odd[(i / 3) % 8];
    return v;
}

void expectSameBits(const std::vector<float>& a, const std::vector<float>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(std::bit_cast<uint32_t>(a[i]), std::bit_cast<uint32_t>(b[i])) << "sample " << i;
}

// Shares at and about a tenth, where the blend starts to take the free samples whole: whole blocks of
// one share, so that a block goes one way or the other, give the plain loop's bits, with free and
// plain samples at the ends of the float range (a quotient too large for a float, the smallest
// ones, NaNs of their own payload, infinities, zeros of both signs).
TEST(StarFreeRows, SharesAboutATenthGiveThePlainLoopsBits) {
    const float kShares[] = {
        std::nextafter(0.1f, 0.0f), 0.1f, std::nextafter(0.1f, 1.0f), 0.0999f, 0.09f, 0.100001f, 0.37f, 1.0f,
        std::nextafter(1.0f, 2.0f), NAN};
    const float kEnds[] = {std::numeric_limits<float>::max(),
                           -std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::denorm_min(),
                           -0.0f,
                           0.0f,
                           INFINITY,
                           -INFINITY,
                           std::bit_cast<float>(0x7fc12345u),
                           std::bit_cast<float>(0xffa00001u),
                           0.7f,
                           -3.0f,
                           1e-30f};
    constexpr size_t kEndCount = sizeof kEnds / sizeof kEnds[0];
    for (const float s : kShares) {
        SCOPED_TRACE(testing::Message() << "share " << s);
        for (const size_t planes : {1u, 3u}) {
            for (size_t turn = 0; turn < kEndCount; ++turn) {
                const size_t n = 16;
                std::vector<float> free(planes * n), plain(planes * n);
                for (size_t i = 0; i < free.size(); ++i) {
                    free[i] = kEnds[(i + turn) % kEndCount];
                    plain[i] = kEnds[(i * 5 + turn + 3) % kEndCount];
                }
                const std::vector<float> share(n, s);
                std::vector<float> row(planes * n), alone(planes * n);
                starFreeBackground(free.data(), n, share.data(), plain.data(), row.data(), n, int(planes), n);
                for (size_t i = 0; i < planes * n; ++i)
                    starFreeBackground(&free[i], 1, &share[i % n], &plain[i], &alone[i], 1, 1, 1);
                expectSameBits(row, alone);
            }
        }
    }
}

TEST(StarFreeRows, EverySampleIsWhatItGivesOnItsOwn) {
    for (const size_t n : {1u, 3u, 4u, 8u, 13u, 37u}) {
        SCOPED_TRACE(testing::Message() << "row of " << n);
        const std::vector<float> free = oddSamples(n, 1), share = oddSamples(n, 2), plain = oddSamples(n, 3);
        std::vector<uint8_t> near(n);
        for (size_t i = 0; i < n; ++i) near[i] = uint8_t((i * 7) % 3 == 0);

        std::vector<float> row(n), alone(n);
        starFreeBackground(free.data(), n, share.data(), plain.data(), row.data(), n, 1, n);
        for (size_t i = 0; i < n; ++i)
            starFreeBackground(&free[i], 1, &share[i], &plain[i], &alone[i], 1, 1, 1);
        expectSameBits(row, alone);
        // Three planes with one share: each plane as on its own, the result written over its plain
        // samples too.
        const std::vector<float> frees = oddSamples(3 * n, 4), plains = oddSamples(3 * n, 5);
        std::vector<float> three(3 * n), over = plains, apart(3 * n);
        starFreeBackground(frees.data(), n, share.data(), plains.data(), three.data(), n, 3, n);
        starFreeBackground(frees.data(), n, share.data(), over.data(), over.data(), n, 3, n);
        for (size_t i = 0; i < 3 * n; ++i)
            starFreeBackground(&frees[i], 1, &share[i % n], &plains[i], &apart[i], 1, 1, 1);
        expectSameBits(three, apart);
        expectSameBits(over, apart);

        std::vector<float> kept(n), keptShare(n), keptAlone(n), shareAlone(n);
        keepAwayFromStars(free.data(), near.data(), kept.data(), keptShare.data(), n);
        for (size_t i = 0; i < n; ++i)
            keepAwayFromStars(&free[i], &near[i], &keptAlone[i], &shareAlone[i], 1);
        expectSameBits(kept, keptAlone);
        expectSameBits(keptShare, shareAlone);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(std::bit_cast<uint32_t>(kept[i]), near[i] ? 0u : std::bit_cast<uint32_t>(free[i]));
            EXPECT_EQ(keptShare[i], near[i] ? 0.0f : 1.0f);
        }
    }
}

// A pixel is next to a star when it or a neighbour along the row is one (the row's ends repeated),
// and the three rows around it are combined likewise: the flags (a region's 1 or a core star's 2)
// ORed, at every place of rows shorter and longer than the blocks they are taken in.
TEST(StarFreeRows, FlagsReachOnePixelAcross) {
    std::mt19937 rng(3);
    for (const int width : {1, 2, 29, 31, 32, 33, 64, 65, 100, 257}) {
        std::vector<uint8_t> t(static_cast<size_t>(width));
        for (uint8_t& f : t) f = rng() % 5 == 0 ? uint8_t(1 + rng() % 2) : 0;
        for (int trial = 0; trial < 40; ++trial) {
            const int x0 = trial == 0 ? 0 : int(rng() % size_t(width));
            const int x1 = trial == 0 ? width : x0 + int(rng() % size_t(width - x0 + 1));
            std::vector<uint8_t> out(size_t(x1 - x0));
            flagsAcross(t.data(), width, x0, x1, out.data());
            for (int x = x0; x < x1; ++x) {
                const int want =
                    t[size_t(std::max(x - 1, 0))] | t[size_t(x)] | t[size_t(std::min(x + 1, width - 1))];
                ASSERT_EQ(out[size_t(x - x0)], want)
                    << "x " << x << " of " << x0 << ".." << x1 << " in " << width;
            }
        }
        const size_t n = size_t(width);
        std::vector<uint8_t> a(n), b(n), c(n), any(n);
        for (size_t i = 0; i < n; ++i) {
            a[i] = uint8_t(i % 5 == 0);
            b[i] = uint8_t(i % 7 == 3 ? 2 : 0);
            c[i] = uint8_t(i + 1 == n || i % 11 == 4);
        }
        flagsOfThree(a.data(), b.data(), c.data(), any.data(), n);
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(any[i], uint8_t(a[i] | b[i] | c[i])) << "i " << i << " of " << n;
    }
}

} // namespace

namespace {

// The next flag one by one, as the starless pass scanned for the runs between stars.
size_t nextFlagOneByOne(const std::vector<uint8_t>& flags, size_t i, size_t e, bool set) {
    while (i < e && (flags[i] != 0) != set) ++i;
    return i;
}

TEST(StarFreeRows, NextFlagIsTheOneAFlagAtATimeFinds) {
    // Marks of 0, 1 and 2 (a region's pixel, a core star's) in runs of every length around the
    // eight-flag words, and lone flags at every place in a word.
    std::mt19937 rng(5);
    std::vector<uint8_t> flags;
    for (int run = 0; run < 400; ++run) {
        const size_t length = rng() % 23;
        const uint8_t value = run % 2 ? uint8_t(1 + rng() % 2) : 0;
        flags.insert(flags.end(), length, value);
    }
    for (int k = 0; k < 16; ++k) {
        flags.insert(flags.end(), size_t(k), 0);
        flags.push_back(uint8_t(1 + k % 2));
        flags.insert(flags.end(), size_t(k), 1);
        flags.push_back(0);
    }
    const size_t n = flags.size();
    for (size_t i = 0; i < n; i += 1 + rng() % 5)
        for (const size_t e : {i, std::min(n, i + 1), std::min(n, i + 9), std::min(n, i + 64), n})
            for (const bool set : {false, true})
                ASSERT_EQ(nextFlag(flags.data(), i, e, set), nextFlagOneByOne(flags, i, e, set))
                    << "from " << i << " to " << e << (set ? ", set" : ", clear");
}

} // namespace

namespace {

TEST(StarFreeRows, RaisedGlowsAreTheLargerOfGlowAndAlphaOffTheStars) {
    // Rows of every length; glows and alphas of 0, -0, NaN, equal values, marked (negative) glows;
    // a star's own pixel keeps its glow whatever the alpha.
    std::mt19937 rng(11);
    const float valuesOf[] = {0.0f, -0.0f, NAN, 0.25f, 0.5f, 1.0f, -0.5f, 1e-45f};
    for (int trial = 0; trial < 3000; ++trial) {
        const size_t n = rng() % 40;
        std::vector<uint8_t> taken(n, 0);
        std::vector<float> glows(n), alpha(n);
        for (size_t x = 0; x < n; ++x) {
            if (rng() % 5 == 0) taken[x] = uint8_t(1 + rng() % 2);
            glows[x] = valuesOf[rng() % 8];
            alpha[x] = valuesOf[rng() % 8];
        }
        std::vector<float> want = glows;
        for (size_t x = 0; x < n; ++x)
            if (!taken[x]) want[x] = std::max(want[x], alpha[x]);
        raiseGlows(glows.data(), alpha.data(), taken.data(), n);
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        expectSameBits(glows, want);
    }
}

} // namespace
