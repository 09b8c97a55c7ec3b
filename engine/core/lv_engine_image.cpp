#include "lv_engine.h"
#include "lv_engine_buffers.h"

namespace lve {

Image::Image(int w, int h, int k)
    : width(w < 0 ? 0 : w), height(h < 0 ? 0 : h), channels(k == 1 ? 3 : 1), kind(k) {
    // A full-size colour image is 288 MB: its samples are faulted in on huge
    // pages where the kernel allows, which makes the zero fill about twenty
    // times cheaper than on 4 KiB pages.
    detail::assignOnHugePages(data, size_t(width) * size_t(height) * size_t(channels), 0.0f);
}

} // namespace lve
