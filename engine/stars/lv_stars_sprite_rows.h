// The loops over a sprite's rows and columns and over the glow rows (lv_stars_detect.cpp): the box
// mean that softens a sprite's alpha down its columns, and the glows made positive again. Each has
// an AVX2 form with the same operations, chosen at run time, so every sample is the same. Not part
// of the engine's interface.
#pragma once

#include <cstddef>
#include <vector>

namespace lve::stars_detail {

// The box mean of half-width r down every column of a w x h block of values (rows of w, one after
// the other), counting only the taps inside the column: for each column, the running sum of its
// values in double from the top, and each value the difference of two sums over the taps' count,
// rounded to float. The very sums and quotients of taking the columns one at a time, all of them
// at once. `sums` is scratch ((h + 1) x w values, every one written before it is read).
void boxMeanColumns(float* values, int w, int h, int r, std::vector<double>& sums);

// The same box mean along every row of the block: for each row, the running sum of its values in
// double from its start, each value the difference of two sums over the taps' count (the values
// whose taps all lie inside the row four at a time where the processor allows).
void boxMeanRows(float* values, int w, int h, int r, std::vector<double>& sums);

// row[x] = |row[x]| for x in [0, n).
void absoluteRow(float* row, size_t n);

} // namespace lve::stars_detail
