// The residual and brightest planes are made eight samples at a time where the processor allows; a
// sample must come out as the direct computation gives it, wherever it sits in a row. Rows of odd
// lengths with NaN, infinities and signed zeros, one plane after another, and a row's planes all at
// once, its outputs starting anywhere in a 32-byte block (apart or together).
#include "lv_stars_residual_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using lve::stars_detail::residualRow;
using lve::stars_detail::residualStep;

std::vector<float> oddSamples(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.3f, 1.2f);
    std::vector<float> v(n);
    for (float& x : v) x = u(rng);
    const float odd[] = {NAN, INFINITY, -INFINITY, -0.0f, 0.0f, 1e-7f, 0.5f, -1e-7f};
    for (size_t i = seed % 3; i < n; i += 3) v[i] = odd[(i / 3 + seed) % 8];
    return v;
}

void expectSameBits(const std::vector<float>& a, const std::vector<float>& b, const char* what) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(std::bit_cast<uint32_t>(a[i]), std::bit_cast<uint32_t>(b[i])) << what << " sample " << i;
}

TEST(ResidualRows, EveryPlaneStepIsTheDirectComputation) {
    for (const size_t n : {1u, 7u, 8u, 9u, 16u, 37u}) {
        for (const int planes : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "row of " << n << ", " << planes << " planes");
            std::vector<std::vector<float>> s, b;
            for (int p = 0; p < planes; ++p) {
                s.push_back(oddSamples(n, unsigned(2 * p + 1)));
                b.push_back(oddSamples(n, unsigned(2 * p + 2)));
            }
            // The direct computation: the largest light above the background, never negative, and
            // the brightest channel.
            std::vector<float> wantR(n), wantBright(n);
            for (size_t i = 0; i < n; ++i) {
                wantR[i] = std::max(0.0f, s[0][i] - b[0][i]);
                wantBright[i] = s[0][i];
                for (int p = 1; p < planes; ++p) {
                    const float d = s[size_t(p)][i] - b[size_t(p)][i];
                    if (d > wantR[i]) wantR[i] = d;
                    wantBright[i] = std::max(wantBright[i], s[size_t(p)][i]);
                }
            }
            std::vector<float> r(n, 7.0f), bright(n, 7.0f), rAlone(n, 7.0f), brightOnly(n, 7.0f);
            for (int p = 0; p < planes; ++p) {
                residualStep(p == 0, s[size_t(p)].data(), b[size_t(p)].data(), r.data(), bright.data(), n);
                for (size_t i = 0; i < n; ++i)
                    residualStep(p == 0, &s[size_t(p)][i], &b[size_t(p)][i], &rAlone[i], nullptr, 1);
                residualStep(p == 0, s[size_t(p)].data(), b[size_t(p)].data(), nullptr, brightOnly.data(), n);
            }
            expectSameBits(r, wantR, "residual");
            expectSameBits(bright, wantBright, "brightest");
            expectSameBits(rAlone, wantR, "residual one at a time");
            expectSameBits(brightOnly, wantBright, "brightest alone");
        }
    }
}

// The direct computation of sample i of a row whose planes lie `plane` apart.
void direct(const std::vector<float>& s, const std::vector<float>& b, size_t plane, int planes, size_t i,
            float& r, float& bright) {
    r = std::max(0.0f, s[i] - b[i]);
    bright = s[i];
    for (int p = 1; p < planes; ++p) {
        const float d = s[size_t(p) * plane + i] - b[size_t(p) * plane + i];
        if (d > r) r = d;
        bright = std::max(bright, s[size_t(p) * plane + i]);
    }
}

TEST(ResidualRows, ARowsPlanesAtOnceAreTheDirectComputationWhereverTheOutputsStart) {
    for (const size_t n : {1u, 5u, 8u, 15u, 16u, 40u, 77u}) {
        for (const int planes : {1, 2, 3, 4}) {
            const size_t plane = n + 13;
            const std::vector<float> s = oddSamples(plane * size_t(planes), unsigned(n + size_t(planes)));
            const std::vector<float> b = oddSamples(plane * size_t(planes), unsigned(3 * n + 1));
            for (const size_t rAt : {0u, 1u, 3u, 7u})
                for (const size_t brightAt : {0u, 2u, 7u}) {
                    SCOPED_TRACE(testing::Message() << "row of " << n << ", " << planes
                                                    << " planes, outputs at " << rAt << " and " << brightAt);
                    // Room for the outputs on a 32-byte boundary and 0 .. 7 samples past it, and past
                    // their end: nothing outside a row is written.
                    alignas(32) float rRoom[96], brightRoom[96];
                    std::fill(std::begin(rRoom), std::end(rRoom), 7.0f);
                    std::fill(std::begin(brightRoom), std::end(brightRoom), 7.0f);
                    residualRow(s.data(), b.data(), plane, planes, rRoom + rAt, brightRoom + brightAt, n);
                    for (size_t i = 0; i < 96; ++i) {
                        float r = 7.0f, bright = 7.0f, unused = 0.0f;
                        if (i >= rAt && i < rAt + n) direct(s, b, plane, planes, i - rAt, r, unused);
                        if (i >= brightAt && i < brightAt + n)
                            direct(s, b, plane, planes, i - brightAt, unused, bright);
                        EXPECT_EQ(std::bit_cast<uint32_t>(rRoom[i]), std::bit_cast<uint32_t>(r))
                            << "residual " << i;
                        EXPECT_EQ(std::bit_cast<uint32_t>(brightRoom[i]), std::bit_cast<uint32_t>(bright))
                            << "brightest " << i;
                    }
                    // Either output alone.
                    std::fill(std::begin(rRoom), std::end(rRoom), 7.0f);
                    residualRow(s.data(), b.data(), plane, planes, rRoom + rAt, nullptr, n);
                    std::fill(std::begin(brightRoom), std::end(brightRoom), 7.0f);
                    residualRow(s.data(), b.data(), plane, planes, nullptr, brightRoom + brightAt, n);
                    for (size_t i = 0; i < n; ++i) {
                        float r = 0.0f, bright = 0.0f;
                        direct(s, b, plane, planes, i, r, bright);
                        EXPECT_EQ(std::bit_cast<uint32_t>(rRoom[rAt + i]), std::bit_cast<uint32_t>(r));
                        EXPECT_EQ(std::bit_cast<uint32_t>(brightRoom[brightAt + i]),
                                  std::bit_cast<uint32_t>(bright));
                    }
                }
        }
    }
}

} // namespace
