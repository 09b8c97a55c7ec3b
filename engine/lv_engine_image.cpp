/*
 * Builds zero-filled images, treating negative sizes as 0.
 */
#include "lv_engine.h"

namespace lve {

Image::Image(int w, int h, int k)
    : width(w < 0 ? 0 : w), height(h < 0 ? 0 : h), channels(k == 1 ? 3 : 1), kind(k) {
    // Widened before multiplying, so large sizes cannot overflow int.
    data.assign(size_t(width) * size_t(height) * size_t(channels), 0.0f);
}

} // namespace lve
