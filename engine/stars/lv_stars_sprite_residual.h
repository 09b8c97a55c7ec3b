// The light a sprite takes from one pixel (lv_stars_detect.cpp): each channel of the photograph less
// the star-free background there (signed), except that a channel the photograph clips carries the
// largest of them. It is asked for every pixel of every sprite box, its glow and its halo, so the
// usual channel counts (one and three) have loops of their own, the same operations in the same
// order: the same bits whatever the count. Not part of the engine's interface.
#pragma once

#include <algorithm>
#include <cstddef>

namespace lve::stars_detail {

struct SpriteResidual {
    const float* source = nullptr;     // the photograph, plane p at [p x plane]
    const float* background = nullptr; // the star-free background, laid out alike
    size_t plane = 0;                  // samples of a plane
    int channels = 0;
    float clipAt = 0.0f; // a sample at or above it is clipped

    // Inlined into every caller: a call per pixel cost as much as the reads.
    [[gnu::always_inline]] void operator()(size_t idx, float* out) const {
        if (channels == 3) return of<3>(idx, out);
        if (channels == 1) return of<1>(idx, out);
        return of<0>(idx, out);
    }

    // `Count` channels, or `channels` of them when Count is 0.
    template <int Count> [[gnu::always_inline]] void of(size_t idx, float* out) const {
        const int c = Count > 0 ? Count : channels;
        const float* const at = source + idx;
        const float* const bg = background + idx;
        float most = 0.0f;
        bool clipped = false;
#pragma GCC unroll 4
        for (int ch = 0; ch < c; ++ch) {
            const float s = at[size_t(ch) * plane];
            const float d = s - bg[size_t(ch) * plane];
            out[ch] = d;
            most = std::max(most, d);
            clipped |= s >= clipAt;
        }
        if (clipped)
            for (int ch = 0; ch < c; ++ch)
                if (at[size_t(ch) * plane] >= clipAt) out[ch] = most;
    }
};

} // namespace lve::stars_detail
