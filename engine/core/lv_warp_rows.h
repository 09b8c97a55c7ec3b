// The source rows the 2-D warp's read-back works out from source indices
// (internal, for tests that hold them against the division).
#pragma once

#include <cstddef>
#include <cstdint>

namespace lve::detail {

// rows[k] = floor(indices[k] / w) as the read-back's widest loop the
// processor allows works it out (see warpSixteenLanes and WarpEightLanes),
// for indices in [0, 2^31) and w >= 1.
void sourceRows(const int32_t* indices, size_t count, int w, double* rows);

} // namespace lve::detail
