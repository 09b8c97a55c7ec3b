// A star's dark halo carried in its sprite (see lv_stars_dark_halo.h).
#include "lv_stars_dark_halo.h"

namespace lve::stars_detail {

void carryDarkHalo(Star& star, std::span<const size_t> region, int width, int height,
                   const SpriteResidualFn& residual, const std::vector<uint8_t>& taken,
                   std::vector<float>* skyOut) {
    carryDarkHaloWith(star, region, width, height, residual, taken, skyOut);
}

} // namespace lve::stars_detail
