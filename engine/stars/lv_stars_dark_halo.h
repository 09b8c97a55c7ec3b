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

} // namespace lve::stars_detail
