// Bit-for-bit comparison of detected stars, for tests that check a faster or
// parallel detection against a plain one: positions and brightness compared as
// bits (so -0 and NaN payloads count), sprites byte for byte.
#pragma once

#include "lv_stars.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace lvtest {

inline bool sameFloatBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

inline void expectSameStarBits(const std::vector<lve::Star>& a, const std::vector<lve::Star>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        const lve::Star &s = a[i], &t = b[i];
        EXPECT_EQ(std::memcmp(&s.x, &t.x, sizeof s.x), 0);
        EXPECT_EQ(std::memcmp(&s.y, &t.y, sizeof s.y), 0);
        EXPECT_EQ(std::memcmp(&s.brightness, &t.brightness, sizeof s.brightness), 0);
        EXPECT_EQ(s.depth, t.depth);
        EXPECT_EQ(s.excluded, t.excluded);
        EXPECT_EQ(s.spriteX0, t.spriteX0);
        EXPECT_EQ(s.spriteY0, t.spriteY0);
        EXPECT_EQ(s.spriteW, t.spriteW);
        EXPECT_EQ(s.spriteH, t.spriteH);
        EXPECT_EQ(s.spriteChannels, t.spriteChannels);
        EXPECT_TRUE(sameFloatBits(s.spriteColour, t.spriteColour));
        EXPECT_TRUE(sameFloatBits(s.spriteAlpha, t.spriteAlpha));
    }
}

// Detects the stars of `image` from scratch and through `cache`, and expects the same bits of both;
// `fewest` guards against a field on which nothing is found.
inline void expectCachedAsFresh(const lve::Image& image, const lve::StarDetectParams& params,
                                lve::StarDetectionCache& cache, size_t fewest) {
    std::vector<lve::Star> expected, got;
    lve::Image expectedStarless, starless;
    lve::detectStars(image, expected, expectedStarless, params);
    ASSERT_GE(expected.size(), fewest);
    lve::detectStars(image, got, starless, params, nullptr, &cache);
    expectSameStarBits(expected, got);
    EXPECT_TRUE(sameFloatBits(starless.data, expectedStarless.data));
}

// Detects the stars of `image` without a cache and with a fresh one, and expects the bits of
// `reference` and `referenceStarless` from both.
inline void expectDetectionGives(const lve::Image& image, const lve::StarDetectParams& params,
                                 const std::vector<lve::Star>& reference,
                                 const lve::Image& referenceStarless) {
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cached" : "uncached");
        lve::StarDetectionCache cache;
        std::vector<lve::Star> stars;
        lve::Image starless;
        lve::detectStars(image, stars, starless, params, nullptr, cached ? &cache : nullptr);
        expectSameStarBits(reference, stars);
        EXPECT_TRUE(sameFloatBits(starless.data, referenceStarless.data));
    }
}

} // namespace lvtest
