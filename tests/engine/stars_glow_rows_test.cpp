// A window row's starless values, and the owners of a sprite row's glows, are worked out eight pixels
// at a time for one and three channels where the processor allows: every sample must be the one the
// rule gives the pixel on its own, at every place in rows of every length, with the background read
// from the very buffer written, stars' pixels left as they are, glows and alphas of 0, -0, NaN,
// infinity and below 0, and clipped channels; the owners through each processor form the machine has.
#include "lv_stars_glow_rows.h"
#include "lv_stars_mask_moves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace {

using lve::stars_detail::Avx2MaskedMoves;
using lve::stars_detail::ownGlows;
using lve::stars_detail::SpriteResidual;
using lve::stars_detail::starlessOfGlows;

// The rule for pixel i, from the background as it was before anything was written.
void starlessOneByOne(const std::vector<float>& src, const std::vector<float>& bg, std::vector<float>& out,
                      size_t plane, int channels, int planes, float clipAt, const std::vector<uint8_t>& taken,
                      const std::vector<float>& glows, size_t i0) {
    for (size_t k = 0; k < taken.size(); ++k) {
        if (taken[k]) continue;
        const size_t i = i0 + k;
        const double a = glows[k];
        std::vector<float> light(static_cast<size_t>(channels));
        float most = 0.0f;
        bool clipped = false;
        for (int c = 0; c < channels; ++c) {
            light[size_t(c)] = src[size_t(c) * plane + i] - bg[size_t(c) * plane + i];
            most = std::max(most, light[size_t(c)]);
            clipped = clipped || src[size_t(c) * plane + i] >= clipAt;
        }
        for (int c = 0; c < channels && clipped; ++c)
            if (src[size_t(c) * plane + i] >= clipAt) light[size_t(c)] = most;
        for (int p = 0; p < planes; ++p) {
            const size_t at = size_t(p) * plane + i;
            out[at] = a > 0.0 ? float(double(src[at]) - double(light[size_t(p)]) * a) : src[at];
        }
    }
}

TEST(GlowRows, EveryStarlessSampleIsTheRulesForItsPixel) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-0.2f, 1.1f);
    const float glowsOf[] = {0.0f, -0.0f, NAN, -0.3f, 1e-45f, 0.5f, 1.0f, 0.125f};
    const float odd[] = {NAN, INFINITY, -0.0f, 0.98f, 1.0f};
    constexpr size_t kPlane = 64;
    for (const int channels : {1, 2, 3, 5}) {
        const int planes = std::min(channels, 4);
        for (int trial = 0; trial < 300; ++trial) {
            const size_t i0 = rng() % 20, n = rng() % (kPlane - i0 + 1);
            SCOPED_TRACE(testing::Message() << channels << " channels, pixels " << i0 << " + " << n);
            std::vector<float> src(kPlane * size_t(channels)), bg(src.size());
            for (size_t i = 0; i < src.size(); ++i) {
                src[i] = rng() % 9 == 0 ? odd[rng() % 5] : u(rng);
                bg[i] = rng() % 11 == 0 ? odd[rng() % 5] : u(rng);
            }
            std::vector<uint8_t> taken(n);
            std::vector<float> glows(n);
            for (size_t k = 0; k < n; ++k) {
                taken[k] = rng() % 4 == 0 ? uint8_t(1 + rng() % 2) : 0;
                glows[k] = glowsOf[rng() % 8];
            }
            const float clipAt = trial % 3 == 0 ? INFINITY : 0.98f;
            // Written over the background it reads, as detection does.
            std::vector<float> buffer = bg, want = bg;
            starlessOneByOne(src, bg, want, kPlane, channels, planes, clipAt, taken, glows, i0);
            const SpriteResidual residual{src.data(), buffer.data(), kPlane, channels, clipAt};
            starlessOfGlows(residual, buffer.data(), planes, taken.data(), glows.data(), i0, n);
            for (size_t i = 0; i < buffer.size(); ++i)
                ASSERT_EQ(std::bit_cast<uint32_t>(buffer[i]), std::bit_cast<uint32_t>(want[i]))
                    << "sample " << i;
        }
    }
}

// The owner rule for one pixel of a sprite row: a free pixel the sprite's alpha reaches is the
// sprite's when its glow is that very alpha (marked by its sign, its colour drawn back into `out`),
// and keeps no colour of the sprite otherwise.
void ownOneByOne(std::vector<float>& glows, const std::vector<float>& alpha,
                 const std::vector<uint8_t>& taken, std::vector<float>* colour, int planes,
                 const std::vector<float>& src, std::vector<float>& out, size_t plane, size_t i0) {
    for (size_t k = 0; k < taken.size(); ++k) {
        if (taken[k] || !(alpha[k] > 0.0f)) continue;
        if (glows[k] > 0.0f && alpha[k] == glows[k]) {
            glows[k] = -glows[k];
            for (int p = 0; colour && p < planes; ++p)
                out[size_t(p) * plane + i0 + k] =
                    src[size_t(p) * plane + i0 + k] - (*colour)[k * size_t(planes) + size_t(p)];
        } else if (colour)
            for (int p = 0; p < planes; ++p) (*colour)[k * size_t(planes) + size_t(p)] = 0.0f;
    }
}

TEST(GlowRows, EveryOwnerAndColourIsTheRulesForItsPixel) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-0.2f, 1.1f);
    // Alphas and glows meet: many pixels of a row share values, so that glow == alpha is common.
    const float levels[] = {0.0f, -0.0f, NAN, INFINITY, -0.3f, 1e-45f, 0.25f, 0.5f, 1.0f};
    constexpr size_t kPlane = 64;
    struct Case {
        int planes;
        bool coloured;
    };
    // Where the processor has AVX-512, its masked moves and AVX2's are each held to the rule.
    for (const bool avx2Moves : {false, true})
        for (const Case& cs : {Case{1, true}, Case{3, true}, Case{2, true}, Case{3, false}, Case{1, false}}) {
            std::optional<Avx2MaskedMoves> keepToAvx2;
            if (avx2Moves) keepToAvx2.emplace();
            for (int trial = 0; trial < 400; ++trial) {
                const size_t i0 = rng() % 20, n = rng() % (kPlane - i0 + 1);
                SCOPED_TRACE(testing::Message()
                             << cs.planes << " planes, coloured " << cs.coloured << ", pixels " << i0 << " + "
                             << n << (avx2Moves ? ", AVX2 moves" : ""));
                std::vector<float> src(kPlane * size_t(cs.planes)), out(src.size());
                for (size_t i = 0; i < src.size(); ++i) {
                    src[i] = rng() % 9 == 0 ? levels[rng() % 9] : u(rng);
                    out[i] = u(rng);
                }
                std::vector<uint8_t> taken(n);
                std::vector<float> glows(n), alpha(n), colour(n * size_t(cs.planes));
                for (size_t k = 0; k < n; ++k) {
                    taken[k] = rng() % 5 == 0 ? uint8_t(1 + rng() % 2) : 0;
                    alpha[k] = levels[rng() % 9];
                    glows[k] = rng() % 2 == 0 ? alpha[k] : levels[rng() % 9];
                }
                for (float& v : colour) v = rng() % 9 == 0 ? levels[rng() % 9] : u(rng);
                std::vector<float> wantGlows = glows, wantColour = colour, wantOut = out;
                ownOneByOne(wantGlows, alpha, taken, cs.coloured ? &wantColour : nullptr, cs.planes, src,
                            wantOut, kPlane, i0);
                ownGlows(glows.data(), alpha.data(), taken.data(), cs.coloured ? colour.data() : nullptr,
                         cs.planes, src.data(), out.data(), kPlane, i0, n);
                const auto same = [](const std::vector<float>& got, const std::vector<float>& want,
                                     const char* what) {
                    for (size_t i = 0; i < got.size(); ++i)
                        ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i]))
                            << what << " " << i;
                };
                same(glows, wantGlows, "glow");
                same(colour, wantColour, "colour sample");
                same(out, wantOut, "starless sample");
            }
        }
}

} // namespace
