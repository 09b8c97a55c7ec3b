/*
 * Chooses the form of masked move at run time; other compilers or processors get false.
 */
#include "lv_stars_mask_moves.h"

#include "lv_engine_parallel.h"

namespace lve::stars_detail {

bool avx512MaskedMoves() {
#if defined(__x86_64__) && defined(__GNUC__)
    return !Avx2MaskedMoves::held() && detail::haveAvx512Vl();
#else
    return false;
#endif
}

} // namespace lve::stars_detail
