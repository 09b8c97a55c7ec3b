// A synthetic star field from catalog rows: the built-in bright stars and the
// rows of a catalog cone, projected through an image's plate solution and
// drawn as Gaussian sprites with a colour from their colour index and a depth
// from their distance.
#pragma once

#include "lv_gaiarow.h"
#include "lv_stars.h"
#include "lv_wcs.h"

#include <cstddef>
#include <vector>

namespace lve {

// Settings of the synthetic star field.
struct SyntheticParams {
    float limitMag = 15.0f;    // faintest catalog magnitude used (not applied to bright stars)
    float brightness = 1.0f;   // flux scale: a magnitude-11 star has this peak
    float fwhm = 1.5f;         // star profile full width at half maximum, pixels
    float plane = 0.9f;        // centre of the depth interval
    float depthRange = 0.6f;   // width of that interval before exaggeration
    float exaggeration = 1.0f; // multiplier of the width
    int depthScale = 0;        // 1: absolute distances nearPc .. farPc; otherwise relative to the stars
    float nearPc = 3.0f;       // nearest distance of the absolute scale, parsecs
    float farPc = 5000.0f;     // farthest distance of the absolute scale, parsecs
    float epoch = 2016.0f;     // year to which bright-star positions are moved
    float faintBoost = 0.0f;   // above 0 compresses the flux range
};

// Projection margin beyond every image edge, pixels.
inline constexpr double kSyntheticMargin = 200.0;
// Most candidates kept (the brightest by magnitude).
inline constexpr std::size_t kSyntheticMaxCandidates = 50000;
// Largest distance taken as known, parsecs.
inline constexpr double kSyntheticMaxDistancePc = 50000.0;
// Largest sprite half-size, pixels (sprites are at most 341 x 341).
inline constexpr int kSyntheticMaxHalfSize = 170;

// Appends to `out` one star per bright-table star and per catalog row (rows
// fainter than limitMag skipped) that projects within the margin of a
// width x height image and is bright enough to draw; existing entries stay.
// Sprites have 3 channels when `channels` > 2, else 1. Nothing is appended
// when the solution is not valid or width or height is below 1.
void buildSyntheticStars(const std::vector<GaiaRow>& rows, const Wcs& wcs, int width, int height,
                         int channels, const SyntheticParams& params, std::vector<Star>& out);

// Display colour (0..1 each) for a BP-RP colour index; -90 or below (unknown)
// gives white.
void colorFromBpRp(float bpRp, float& r, float& g, float& b);

} // namespace lve
