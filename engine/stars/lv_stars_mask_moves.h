// Which masked moves the glow rows take (lv_stars_glow_rows.cpp): the pixels a sprite owns and the
// ends of rows are read and written through masks, with AVX-512's masked loads and stores where the
// processor has them (AVX2's masked stores cost some processors several times as much). Both forms
// move the very same lanes. Not part of the engine's interface.
#pragma once

#include "lv_forced_path.h"

namespace lve::stars_detail {

// True where the rows take AVX-512's masked moves: the processor has AVX-512F and VL, and no
// Avx2MaskedMoves lives.
bool avx512MaskedMoves();

// While one lives, the rows keep to AVX2's masked moves: for tests that compare the two forms on a
// processor that has both.
using Avx2MaskedMoves = detail::ForcedPath<struct Avx2MaskedMovesTag>;

} // namespace lve::stars_detail
