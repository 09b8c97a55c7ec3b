// Asking for the cache lines of a sprite's rows before they are read (lv_stars_detect.cpp). A
// sprite's rows lie a whole image row apart, each in lines no earlier read brought in: read one row
// after another, every row waited for its own lines; asked for a few rows ahead, they arrive while
// the rows before them are read. Nothing is read or written: every sample stays the same. Inline
// so that the requests stay in their callers (a function of its own that only asks has no effect
// the compiler sees). Not part of the engine's interface.
#pragma once

#include "lv_stars_sprite_residual.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace lve::stars_detail {

// Asks for every cache line of the `bytes` bytes from `first` on, to be read (or written).
[[gnu::always_inline]] inline void askLines(const void* first, size_t bytes, bool write = false) {
    constexpr uintptr_t kLine = 64;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(first) & ~(kLine - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(first) + bytes;
    for (uintptr_t at = begin; at < end; at += kLine) {
        if (write)
            __builtin_prefetch(reinterpret_cast<const void*>(at), 1);
        else
            __builtin_prefetch(reinterpret_cast<const void*>(at), 0);
    }
}

// The lines spriteLightRow reads for the pixels [i0, i0 + n): every channel's photograph and
// background samples, and their claims in `taken` when given.
[[gnu::always_inline]] inline void askSpriteRow(const SpriteResidual& residual, size_t i0, size_t n,
                                                const uint8_t* taken) {
    if (n == 0) return;
    const int planes = std::max(residual.channels, 1);
    for (int ch = 0; ch < planes; ++ch) {
        askLines(residual.source + size_t(ch) * residual.plane + i0, n * sizeof(float));
        askLines(residual.background + size_t(ch) * residual.plane + i0, n * sizeof(float));
    }
    if (taken) askLines(taken + i0, n);
}

// The lines ownGlows reads and writes for the pixels [i0, i0 + n) of `planes` planes of `plane`
// samples: the photograph's and those of the starless buffer `out` it writes.
[[gnu::always_inline]] inline void askGlowRow(const float* source, const float* out, size_t plane, int planes,
                                              size_t i0, size_t n) {
    for (int ch = 0; ch < planes; ++ch) {
        askLines(source + size_t(ch) * plane + i0, n * sizeof(float));
        askLines(out + size_t(ch) * plane + i0, n * sizeof(float), true);
    }
}

} // namespace lve::stars_detail
