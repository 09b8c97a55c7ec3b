/*
 * Turns a star list into one atlas image plus one draw record per star. packStarAtlas runs first
 * and gives each star a slot, and the other two functions read those slots to copy sprite pixels
 * and to write the records. Slots are matched to stars by list index alone, so the same list in
 * the same order has to go through all three calls. A star without a placed slot adds no texels
 * and keeps a zero box in its record.
 */
#include "render/Gl3DStarAtlas.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace gl3d {

bool hasSampleableSprite(const lve::StarPoint& star) {
    if (star.spriteW <= 0 || star.spriteH <= 0 || star.spriteColour.empty()) return false;
    const size_t channels = size_t(std::max(1, star.spriteChannels));
    // Whole pixels are compared, so a partly filled last pixel does not count: a 4 x 4 sprite with
    // 3 channels and 47 floats gives 15, below the 16 needed. The sides are widened before
    // multiplying, so large ones cannot overflow int.
    return star.spriteColour.size() / channels >= size_t(star.spriteW) * size_t(star.spriteH);
}

AtlasLayout packStarAtlas(const std::vector<lve::StarPoint>& stars, int maxTexture) {
    AtlasLayout layout;
    const int64_t maxTex = maxTexture >= 1 ? maxTexture : kFallbackTextureSize;
    layout.width = int(std::min<int64_t>(maxTex, kMaxAtlasWidth));
    layout.slot.assign(stars.size(), AtlasSlot{});

    // Indices are sorted instead of the stars, so each slot can be written back at its star's own
    // list position.
    std::vector<size_t> order(stars.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // Stable, so that the layout of one star list never changes between runs.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return stars[a].spriteH > stars[b].spriteH; });

    int64_t cursorX = 0, shelfY = 0, shelfHeight = 0;
    for (size_t i : order) {
        const lve::StarPoint& s = stars[i];
        if (!hasSampleableSprite(s) || s.spriteW > layout.width) continue;
        // A full shelf is closed and the next one starts below it. At width 4096, sprites of 3000
        // x 50 and 2000 x 40 end up at (0, 0) and (0, 50).
        if (cursorX + s.spriteW > layout.width) {
            shelfY += shelfHeight;
            shelfHeight = 0;
            cursorX = 0;
        }
        // The loop goes on after a drop because later sprites are no taller and may still fit:
        // with a limit of 100 and shelfY at 60, a height of 50 is dropped but 40 fits.
        if (shelfY + s.spriteH > maxTex) {
            ++layout.dropped;
            continue;
        }
        layout.slot[i] = AtlasSlot{true, int(cursorX), int(shelfY)};
        cursorX += s.spriteW;
        shelfHeight = std::max<int64_t>(shelfHeight, s.spriteH);
    }
    // The minimum of 1 keeps the atlas from having zero height when nothing was placed.
    layout.height = int(std::max<int64_t>(1, shelfY + shelfHeight));
    return layout;
}

std::vector<float> atlasTexels(const std::vector<lve::StarPoint>& stars, const AtlasLayout& layout) {
    const size_t W = size_t(std::max(1, layout.width));
    std::vector<float> texels(W * size_t(std::max(1, layout.height)) * 4, 0.0f);
    for (size_t i = 0; i < stars.size() && i < layout.slot.size(); ++i) {
        const AtlasSlot& slot = layout.slot[i];
        if (!slot.placed) continue;
        const lve::StarPoint& s = stars[i];
        const size_t bw = size_t(s.spriteW), bh = size_t(s.spriteH), n = bw * bh;
        const size_t ch = size_t(std::max(1, s.spriteChannels));
        // With one or two channels both offsets are 0, so the first channel is repeated as grey.
        const size_t c1 = ch >= 3 ? 1 : 0, c2 = ch >= 3 ? 2 : 0;
        const bool masked = s.spriteAlpha.size() >= n;
        for (size_t row = 0; row < bh; ++row) {
            float* t = texels.data() + ((size_t(slot.y) + row) * W + size_t(slot.x)) * 4;
            for (size_t col = 0; col < bw; ++col, t += 4) {
                const size_t p = row * bw + col;
                const float* c = s.spriteColour.data() + p * ch;
                t[0] = c[0];
                t[1] = c[c1];
                t[2] = c[c2];
                t[3] = masked ? s.spriteAlpha[p] : 1.0f;
            }
        }
    }
    return texels;
}

std::vector<float> starRecords(const std::vector<lve::StarPoint>& stars, const AtlasLayout& layout) {
    std::vector<float> records(stars.size() * kStarRecordFloats, 0.0f);
    for (size_t i = 0; i < stars.size(); ++i) {
        const lve::StarPoint& s = stars[i];
        float* r = records.data() + i * kStarRecordFloats;
        r[0] = s.x;
        r[1] = s.y;
        r[2] = s.z;
        r[3] = s.flux[0];
        r[4] = s.flux[1];
        r[5] = s.flux[2];
        if (i < layout.slot.size() && layout.slot[i].placed) {
            r[6] = float(s.spriteW);
            r[7] = float(s.spriteH);
            r[8] = float(layout.slot[i].x);
            r[9] = float(layout.slot[i].y);
        }
    }
    return records;
}

} // namespace gl3d
