// The dark halo round a star: processed photographs often hold a ring a few
// pixels out that is darker than the sky around it (what sharpening leaves).
// It belongs to the star: where the starless image kept it, the ring would
// stay behind when the star's sprite moves to its stereo place, and crawl
// over the sky in a wiggle. A star whose ring is darker than the sky further
// out carries it in its sprite instead: the sprite grows to the ring
// and takes there the signed difference of the photograph from the
// sky round it, with an opaque alpha that fades out past the ring; the
// starless image then holds that sky there.
#pragma once

#include "lv_stars.h"
#include "lv_stars_distance.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lve::stars_detail {

// How far (in pixels) from its centre a star's dark halo is looked for.
inline constexpr double kDarkHaloOuter = 4.0;
inline constexpr double kDarkHaloInner = 2.0;
// Where the halo's alpha has faded to 0, and the box margin that holds it.
inline constexpr double kDarkHaloFade = 6.5;
inline constexpr int kDarkHaloReach = 7;
// The sky the ring is measured against.
inline constexpr double kDarkHaloSkyInner = 6.0;
inline constexpr double kDarkHaloSkyOuter = 9.0;
// How far from a star's centre pixel carryDarkHalo reads the image.
inline constexpr int kDarkHaloReads = 10;
// How much darker than that sky (mean over the ring and the channels) a ring must be.
inline constexpr double kDarkHaloDepth = 1.0 / 255.0;

// Grows `star`'s sprite (cut from `region`, pixel indices of a width x
// height image) over its dark halo when it has one; `residual` gives a
// pixel's signed light above the star-free background per channel, `taken`
// marks the pixels of every star. The sprite then holds the star's light
// above the sky round the halo (the background there is pulled down by the
// halo itself), over its region and the halo's disc. When it grows the
// sprite, `skyOut` (if given) gets that sky's level per channel: the sprite's
// colour is then the residual less it, where it is not another star's pixel.
void carryDarkHalo(Star& star, std::span<const size_t> region, int width, int height,
                   const SpriteResidualFn& residual, const std::vector<uint8_t>& taken,
                   std::vector<float>* skyOut = nullptr);

namespace dark_halo_detail {

// The halo's alpha at distance d from the star's centre: all but opaque over
// the ring (alpha 1 marks the star's own pixels, which the star table
// counts as its light), fading out smoothly to kDarkHaloFade.
inline double haloAlpha(const DistanceFrom& from) {
    constexpr double kMost = 0.99;
    const double inner = kDarkHaloOuter + 0.5;
    if (from.atMost(inner)) return kMost;
    if (from.atLeast(kDarkHaloFade)) return 0.0;
    const double d = from.distance();
    const double t = (kDarkHaloFade - d) / (kDarkHaloFade - inner);
    return kMost * (3.0 - 2.0 * t) * t * t;
}

// The ring's and the sky's sums of a star centred at (x, y): the residual per channel summed over
// the pixels no star holds, each channel's in the pixels' order, with their counts. `Count`
// channels, or `ch` of them when Count is 0: the usual counts (one and three) keep their sums in
// registers, the same additions in the same order.
template <int Count, class Residual>
[[gnu::always_inline]] inline void
ringAndSkySums(const Residual& residual, const std::vector<uint8_t>& taken, int width, int height, double x,
               double y, int ch, double* ringSum, double* skySum, float* light, size_t& ring, size_t& sky) {
    const int c = Count > 0 ? Count : ch;
    double ringAt[Count > 0 ? Count : 1] = {}, skyAt[Count > 0 ? Count : 1] = {};
    double* const ringOf = Count > 0 ? ringAt : ringSum;
    double* const skyOf = Count > 0 ? skyAt : skySum;
    const int cx = int(std::floor(x + 0.5)), cy = int(std::floor(y + 0.5));
    const int r = kDarkHaloReads;
    for (int yy = std::max(0, cy - r); yy <= std::min(height - 1, cy + r); ++yy) {
        // Only the columns that may lie within the sky's outer radius are classified: a pixel
        // farther than that by far more than any rounding is in neither the ring nor the sky.
        const double b = yy - y;
        const double room = kDarkHaloSkyOuter * kDarkHaloSkyOuter * (1.0 + 1e-9) - b * b;
        if (!(room >= 0.0)) continue;
        const double half = std::sqrt(room) + 1e-6;
        const int xa = std::max({0, cx - r, int(std::ceil(x - half))});
        const int xb = std::min({width - 1, cx + r, int(std::floor(x + half))});
        for (int xx = xa; xx <= xb; ++xx) {
            const DistanceFrom d(xx - x, yy - y);
            const bool inRing = d.atLeast(kDarkHaloInner) && d.atMost(kDarkHaloOuter);
            const bool inSky = d.atLeast(kDarkHaloSkyInner) && d.atMost(kDarkHaloSkyOuter);
            if (!inRing && !inSky) continue;
            const size_t idx = size_t(yy) * size_t(width) + size_t(xx);
            if (taken[idx]) continue;
            residual(idx, light);
            double* const sum = inRing ? ringOf : skyOf;
            for (int k = 0; k < c; ++k) sum[k] += light[k];
            (inRing ? ring : sky) += 1;
        }
    }
    if constexpr (Count > 0)
        for (int k = 0; k < Count; ++k) {
            ringSum[k] = ringAt[k];
            skySum[k] = skyAt[k];
        }
}

} // namespace dark_halo_detail

// carryDarkHalo with the residual as a plain callable (detection's own, called for every pixel read).
template <class Residual>
void carryDarkHaloWith(Star& star, std::span<const size_t> region, int width, int height,
                       const Residual& residual, const std::vector<uint8_t>& taken,
                       std::vector<float>* skyOut = nullptr) {
    using dark_halo_detail::haloAlpha;
    const int ch = star.spriteChannels;
    const int W = star.spriteW, H = star.spriteH;
    if (ch < 1 || W < 1 || H < 1 || width < 1 || height < 1) return;
    const size_t area = size_t(W) * size_t(H);
    if (star.spriteColour.size() < area * size_t(ch) || star.spriteAlpha.size() < area) return;
    const double x = star.x, y = star.y;
    if (!std::isfinite(x) || !std::isfinite(y) || x < 0.0 || y < 0.0 || x > width - 1.0 || y > height - 1.0)
        return;
    const size_t pixels = size_t(width) * size_t(height);
    if (taken.size() < pixels) return;

    // The ring's light above the background against the sky's further out,
    // over the pixels no star holds.
    // Up to four channels on the stack: three vectors per star were three calls to the heap each.
    constexpr int kFew = 4;
    const bool few = ch <= kFew;
    float lightFew[kFew];
    double ringFew[kFew] = {}, skyFew[kFew] = {};
    std::vector<float> lightMany(few ? 0 : static_cast<size_t>(ch));
    std::vector<double> ringMany(few ? 0 : static_cast<size_t>(ch), 0.0),
        skyMany(few ? 0 : static_cast<size_t>(ch), 0.0);
    float* const light = few ? lightFew : lightMany.data();
    double* const ringSum = few ? ringFew : ringMany.data();
    double* const skySum = few ? skyFew : skyMany.data();
    size_t ring = 0, sky = 0;
    const int cx = int(std::floor(x + 0.5)), cy = int(std::floor(y + 0.5));
    static_assert(kDarkHaloReads >= kDarkHaloSkyOuter + 1.0 && kDarkHaloReads >= kDarkHaloReach);
    using dark_halo_detail::ringAndSkySums;
    if (ch == 3)
        ringAndSkySums<3>(residual, taken, width, height, x, y, ch, ringSum, skySum, light, ring, sky);
    else if (ch == 1)
        ringAndSkySums<1>(residual, taken, width, height, x, y, ch, ringSum, skySum, light, ring, sky);
    else
        ringAndSkySums<0>(residual, taken, width, height, x, y, ch, ringSum, skySum, light, ring, sky);
    if (ring < 8 || sky < 16) return;
    double darker = 0.0;
    for (int c = 0; c < ch; ++c)
        darker += skySum[size_t(c)] / double(sky) - ringSum[size_t(c)] / double(ring);
    if (!(darker / ch > kDarkHaloDepth)) return;
    // The sky the halo lies in, above the background (which the halo itself pulls down).
    std::vector<float> skyLevel(static_cast<size_t>(ch));
    for (int c = 0; c < ch; ++c) skyLevel[size_t(c)] = float(skySum[size_t(c)] / double(sky));

    // The sprite's box grown to hold the halo.
    const int x0 = std::min(star.spriteX0, std::max(0, cx - kDarkHaloReach));
    const int y0 = std::min(star.spriteY0, std::max(0, cy - kDarkHaloReach));
    const int x1 = std::max(star.spriteX0 + W - 1, std::min(width - 1, cx + kDarkHaloReach));
    const int y1 = std::max(star.spriteY0 + H - 1, std::min(height - 1, cy + kDarkHaloReach));
    const int nw = x1 - x0 + 1, nh = y1 - y0 + 1;
    std::vector<uint8_t> own(size_t(nw) * size_t(nh), 0);
    for (size_t idx : region) {
        if (idx >= pixels) continue;
        const int px = int(idx % size_t(width)), py = int(idx / size_t(width));
        if (px >= x0 && px <= x1 && py >= y0 && py <= y1)
            own[size_t(py - y0) * size_t(nw) + size_t(px - x0)] = 1;
    }
    std::vector<float> colour(size_t(nw) * size_t(nh) * size_t(ch), 0.0f);
    std::vector<float> alpha(size_t(nw) * size_t(nh), 0.0f);
    for (int row = 0; row < nh; ++row)
        for (int col = 0; col < nw; ++col) {
            const int px = x0 + col, py = y0 + row;
            const size_t k = size_t(row) * size_t(nw) + size_t(col);
            const size_t idx = size_t(py) * size_t(width) + size_t(px);
            const bool inOld = px >= star.spriteX0 && px < star.spriteX0 + W && py >= star.spriteY0 &&
                               py < star.spriteY0 + H;
            if (inOld)
                alpha[k] =
                    star.spriteAlpha[size_t(py - star.spriteY0) * size_t(W) + size_t(px - star.spriteX0)];
            // Another star's pixel is that star's light; the rest is this
            // star's light above the sky round it.
            if (taken[idx] && !own[k]) continue;
            float* out = colour.data() + k * size_t(ch);
            residual(idx, out);
            for (int c = 0; c < ch; ++c) out[c] -= skyLevel[size_t(c)];
            if (!own[k]) alpha[k] = std::max(alpha[k], float(haloAlpha(DistanceFrom(px - x, py - y))));
        }
    star.spriteX0 = x0;
    star.spriteY0 = y0;
    star.spriteW = nw;
    star.spriteH = nh;
    star.spriteColour = std::move(colour);
    star.spriteAlpha = std::move(alpha);
    if (skyOut) *skyOut = std::move(skyLevel);
}

} // namespace lve::stars_detail
