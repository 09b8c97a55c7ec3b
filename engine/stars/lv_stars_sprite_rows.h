// The loops over a sprite's rows and columns and over the glow rows (lv_stars_detect.cpp): the box
// mean that softens a sprite's alpha down its columns, and the glows made positive again. Each has
// an AVX2 form with the same operations, chosen at run time, so every sample is the same. Not part
// of the engine's interface.
#pragma once

#include "lv_stars_sprite_residual.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lve::stars_detail {

// The box mean of half-width r down every column of a w x h block of values (rows of w, one after
// the other), counting only the taps inside the column: for each column, the running sum of its
// values in double from the top, and each value the difference of two sums over the taps' count,
// rounded to float. The very sums and quotients of taking the columns one at a time, all of them
// at once. `sums` is scratch (grown to (h + 1) x w values when shorter, every one written before it
// is read).
void boxMeanColumns(float* values, int w, int h, int r, std::vector<double>& sums);

// The same box mean along every row of the block: for each row, the running sum of its values in
// double from its start, each value the difference of two sums over the taps' count (the values
// whose taps all lie inside the row four at a time where the processor allows).
void boxMeanRows(float* values, int w, int h, int r, std::vector<double>& sums);

// The light of one row of a sprite: for every pixel k in [0, n) (pixel index i0 + k) that is the
// star's own (mask[k] set) or, with `freeToo`, no star's at all (taken[k] zero), residual(i0 + k)
// into colour + k x channels; the other pixels get +0 in every channel. One and three channels take
// eight pixels at a time where the processor allows, with the same comparisons and subtractions, so
// every sample is the one residual() gives.
void spriteLightRow(const SpriteResidual& residual, size_t i0, size_t n, const uint8_t* mask,
                    const uint8_t* taken, bool freeToo, float* colour);

// The light of a sprite's opaque pixels: over k in [0, area) with !(alpha[k] < 1), in that order, the
// sum in double of the largest of 0 and the pixel's `ch` colour samples (colour + k x ch); where
// `own` is given, alpha[k] becomes 1 at every pixel with own[k] set, after it was read. The
// processor's vectors, where it has them, find the opaque pixels and the star's own eight at a
// time; the sum is taken pixel after pixel all the same.
double opaqueLight(float* alpha, const float* colour, size_t area, size_t ch, const uint8_t* own);

// row[x] = |row[x]| for x in [0, n).
void absoluteRow(float* row, size_t n);

} // namespace lve::stars_detail
