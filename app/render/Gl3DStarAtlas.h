// The star side of the OpenGL 3-D renderer, without any GL: which star
// sprites go into the sprite atlas and where (shelf packing), the atlas
// texels, and the per-star instance records the star program draws.
#pragma once

#include "lv_render3d.h"

#include <vector>

namespace gl3d {

// Widest atlas ever made, whatever the driver allows.
constexpr int kMaxAtlasWidth = 4096;

// Largest texture side assumed when the driver leaves the query unset.
constexpr int kFallbackTextureSize = 2048;

// Floats of one star instance record: x, y, z, flux r, g, b, bw, bh, atlasX, atlasY.
constexpr int kStarRecordFloats = 10;

// Where one star's sprite lies in the atlas.
struct AtlasSlot {
    bool placed = false;
    int x = 0; // top-left texel of the patch
    int y = 0;
};

// The atlas of one star list.
struct AtlasLayout {
    int width = 1;               // min(maxTexture, kMaxAtlasWidth)
    int height = 1;              // at least 1
    int dropped = 0;             // stars that took part but found no room below maxTexture
    std::vector<AtlasSlot> slot; // one per star, in the star list's order
};

// True when the star's sprite can be sampled from the atlas: a box of at
// least one pixel whose colour list covers it (the processor renderer draws
// any other star as a point, and so does the GPU).
bool hasSampleableSprite(const lve::StarPoint& star);

// Shelf-packs the sprites, tallest first, into an atlas at most `maxTexture`
// texels high (kFallbackTextureSize when it is below 1) and
// min(maxTexture, kMaxAtlasWidth) wide. A sprite wider than the atlas is
// left out without being counted; one that no longer fits below the height
// limit is counted in `dropped`. Unplaced stars are drawn as points.
AtlasLayout packStarAtlas(const std::vector<lve::StarPoint>& stars, int maxTexture);

// The RGBA float texels of the atlas, rows top-down: a placed star's sprite
// pixel (col, row) at (x + col, y + row) as (c0, c1, c2, alpha) with three or
// more channels and (c0, c0, c0, alpha) otherwise, alpha 1 when the star's
// alpha list does not cover its box; every other texel 0.
std::vector<float> atlasTexels(const std::vector<lve::StarPoint>& stars, const AtlasLayout& layout);

// kStarRecordFloats floats per star in list order; bw, bh and the atlas
// origin are 0 for a star whose sprite was not placed.
std::vector<float> starRecords(const std::vector<lve::StarPoint>& stars, const AtlasLayout& layout);

} // namespace gl3d
