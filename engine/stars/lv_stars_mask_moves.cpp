#include "lv_stars_mask_moves.h"

#include "lv_engine_parallel.h"

#include <atomic>

namespace lve::stars_detail {

namespace {
std::atomic<int> avx2Only{0}; // Avx2MaskedMoves alive
} // namespace

bool avx512MaskedMoves() {
#if defined(__x86_64__) && defined(__GNUC__)
    return avx2Only.load(std::memory_order_relaxed) == 0 && detail::haveAvx512Vl();
#else
    return false;
#endif
}

Avx2MaskedMoves::Avx2MaskedMoves() {
    avx2Only.fetch_add(1);
}

Avx2MaskedMoves::~Avx2MaskedMoves() {
    avx2Only.fetch_sub(1);
}

} // namespace lve::stars_detail
