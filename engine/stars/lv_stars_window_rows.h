// The row loops of the star-free background windows (lv_stars_detect.cpp): which pixels lie next to a
// star, the samples kept away from the stars, the background they give, the runs of pixels
// between the stars, the glows a sprite raises in them, and the alpha of a sprite's soft edge. The float
// loops have an AVX2 form with the same operations, chosen at run time, so every sample is the same. Not part
// of the engine's interface.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lve::stars_detail {

// out[x] = t[x - 1] | t[x] | t[x + 1] for x in [x0, x1) of a row of `width` flags, the row's ends
// repeated; out is indexed from x0.
void flagsAcross(const uint8_t* t, int width, int x0, int x1, uint8_t* out);

// out[x] = a[x] | b[x] | c[x] for x in [0, n).
void flagsOfThree(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out, size_t n);

// The first index in [i, e) whose flag is set (nonzero), or clear (zero) when `set` is false; e when
// there is none.
size_t nextFlag(const uint8_t* flags, size_t i, size_t e, bool set);

// glows[x] = std::max(glows[x], alpha[x]) for every x in [0, n) whose taken[x] is zero (a star's own
// pixel keeps its glow): a sprite's row of alphas raising the glows under it.
void raiseGlows(float* glows, const float* alpha, const uint8_t* taken, size_t n);

// d[x] = near[x] ? 0 : s[x], and share[x] = near[x] ? 0 : 1 when share is given, for x in [0, n).
void keepAwayFromStars(const float* s, const uint8_t* near, float* d, float* share, size_t n);

// The background of n pixels of `planes` planes from the blurred star-free samples `free` of each
// plane (plane p at free + p x freeStride) and the blurred share of star-free pixels, one for all
// planes: with t = clamp(share / 0.1, 0, 1),
// out = t x (free / share, 0 where share <= 1e-6) + (1 - t) x plain, in double precision (plain and
// out of plane p at p x planeStride; out may be plain itself).
void starFreeBackground(const float* free, size_t freeStride, const float* share, const float* plain,
                        float* out, size_t planeStride, int planes, size_t n);

// The alpha of a row of `width` pixels of a sprite's soft edge: 1 where own[x] is set, else the
// share of the window of (2 margin + 1)^2 pixels around pixel x that the star's region covers,
// counts[x + 2 margin + 1] - counts[x] of them (counts holds width + 2 margin + 1 running counts).
// The share is the single-precision quotient of the two integers, the very value their quotient in
// double rounded to single is (53 >= 2 x 24 + 2 bits: the second rounding never changes the first),
// for windows below 2^24 pixels (2 margin + 1 < 4096).
void coverageRow(const uint32_t* counts, const uint8_t* own, int width, int margin, float* alpha);

} // namespace lve::stars_detail
