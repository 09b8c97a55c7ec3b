// The light a sprite takes from a pixel has loops of its own for one and three channels: each
// must give the bits of the loop over any count, and both what the rule says (the photograph less
// the background, the largest of those on a clipped channel), with NaN, infinities and signed zeros.
#include "lv_stars_sprite_residual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using lve::stars_detail::SpriteResidual;

// The rule, written out for one pixel.
std::vector<float> direct(const std::vector<float>& src, const std::vector<float>& bg, size_t plane,
                          size_t idx, int channels, float clipAt) {
    std::vector<float> out(static_cast<size_t>(channels));
    float most = 0.0f;
    bool clipped = false;
    for (int c = 0; c < channels; ++c) {
        const float s = src[size_t(c) * plane + idx];
        out[size_t(c)] = s - bg[size_t(c) * plane + idx];
        most = std::max(most, out[size_t(c)]);
        clipped = clipped || s >= clipAt;
    }
    for (int c = 0; c < channels && clipped; ++c)
        if (src[size_t(c) * plane + idx] >= clipAt) out[size_t(c)] = most;
    return out;
}

TEST(SpriteResidual, EveryChannelCountGivesTheRulesBits) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.3f, 1.2f);
    const float odd[] = {NAN, INFINITY, -INFINITY, -0.0f, 0.0f, 0.98f, 1.0f};
    constexpr size_t kPlane = 97;
    for (const int channels : {1, 2, 3, 4}) {
        std::vector<float> src(kPlane * size_t(channels)), bg(src.size());
        for (size_t i = 0; i < src.size(); ++i) {
            src[i] = i % 5 == 0 ? odd[(i / 5) % 7] : u(rng);
            bg[i] = i % 7 == 0 ? odd[(i / 7) % 7] : u(rng);
        }
        for (const float clipAt : {0.98f, INFINITY, 0.5f}) {
            const SpriteResidual residual{src.data(), bg.data(), kPlane, channels, clipAt};
            for (size_t idx = 0; idx < kPlane; ++idx) {
                SCOPED_TRACE(testing::Message()
                             << channels << " channels, clip " << clipAt << ", pixel " << idx);
                std::vector<float> fast(static_cast<size_t>(channels)), loop(static_cast<size_t>(channels));
                residual(idx, fast.data());
                residual.of<0>(idx, loop.data());
                const std::vector<float> rule = direct(src, bg, kPlane, idx, channels, clipAt);
                for (int c = 0; c < channels; ++c) {
                    EXPECT_EQ(std::bit_cast<uint32_t>(fast[size_t(c)]),
                              std::bit_cast<uint32_t>(rule[size_t(c)]));
                    EXPECT_EQ(std::bit_cast<uint32_t>(loop[size_t(c)]),
                              std::bit_cast<uint32_t>(rule[size_t(c)]));
                }
            }
        }
    }
}

} // namespace
