// Image engine core: the image record, the processing parameters and the
// depth / stereo operations built on them. No user-interface dependency.
#pragma once

#include "lv_params.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace lve {

// Progress of a long operation: called with a fraction from 0 to 1 on the
// caller's thread. An empty callable is allowed and is never called.
using Progress = std::function<void(double)>;

// One engine image: planar 32-bit float samples, nominally 0..1.
// Plane c, pixel (x, y) is data[c * width * height + y * width + x].
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    int32_t kind = 0; // 1 = colour (3 planes); anything else = one plane
    std::vector<float> data;

    Image() = default;
    // Negative sizes are stored as 0; kind 1 gives 3 channels, any other kind 1.
    Image(int w, int h, int k);

    // True when width, height and channels are all at least 1.
    bool usable() const { return width >= 1 && height >= 1 && channels >= 1; }
    size_t planeSize() const { return size_t(width) * size_t(height); }
    float* plane(int c) { return data.data() + size_t(c) * planeSize(); }
    const float* plane(int c) const { return data.data() + size_t(c) * planeSize(); }
};

// True when the image is usable (see Image::usable); absent pointers are not.
inline bool isUsable(const Image* img) {
    return img && img->usable();
}

} // namespace lve
