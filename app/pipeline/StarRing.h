// One ring of the star overlay, in image pixels: the pipeline collects them, the preview draws them.
#pragma once

#include <cstdint>

struct StarRing {
    float x = 0.0f;      // centre column
    float y = 0.0f;      // centre row
    float radius = 0.0f; // ring radius
    uint32_t rgb = 0;    // 0xRRGGBB; the top byte is ignored
};
