// Star sprites shared by the benchmarks that draw stars over nebulaImage().
#pragma once

#include "bench_images.h"
#include "lv_engine.h"
#include "lv_stars.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace lvbench {

// 2,000 colour stars with Gaussian sprites of 7 to 31 pixels and soft alpha,
// given depths on nebulaDepth(false) by the scattered model. Built once per
// process.
inline const std::vector<lve::Star>& spriteStars() {
    static const std::vector<lve::Star> stars = [] {
        std::vector<lve::Star> out;
        uint32_t seed = 987u;
        auto next = [&seed] {
            // Unsigned overflow wraps modulo 2^32, and the fixed seed gives the same stars in
            // every run.
            seed = seed * 1664525u + 1013904223u;
            // The upper 24 bits over 2^24 give a value from 0 up to but not including 1.
            return double(seed >> 8) / double(1u << 24);
        };
        for (int i = 0; i < 2000; ++i) {
            lve::Star s;
            // The 20-pixel margin exceeds the largest half-width, 14, so sprites stay inside the
            // frame. Reordering these draws changes every star.
            s.x = 20 + next() * (kWidth - 40);
            s.y = 20 + next() * (kHeight - 40);
            s.brightness = float(0.1 + 0.9 * next());
            // Runs from 3 to 14, so sides are odd, 7 to 29 pixels.
            const int half = 3 + int(next() * 12);
            s.spriteW = s.spriteH = 2 * half + 1;
            s.spriteX0 = int(s.x) - half;
            s.spriteY0 = int(s.y) - half;
            s.spriteChannels = 3;
            const double sigma = 0.4 * half;
            for (int row = 0; row < s.spriteH; ++row)
                for (int col = 0; col < s.spriteW; ++col) {
                    // Measured from the fractional centre, so the peak may fall between pixels.
                    const double dx = s.spriteX0 + col - s.x, dy = s.spriteY0 + row - s.y;
                    const double v = s.brightness * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
                    s.spriteColour.push_back(float(v));
                    s.spriteColour.push_back(float(v * 0.9));
                    s.spriteColour.push_back(float(v * 0.8));
                    // Brightness is at least 0.1, so the division is defined. Alpha stays 1 until
                    // the Gaussian drops below a third, about 0.59 of half.
                    s.spriteAlpha.push_back(float(std::min(1.0, 3.0 * v / s.brightness)));
                }
            out.push_back(std::move(s));
        }
        lve::StarDepthParams dp;
        dp.model = 2;
        dp.plane = 0.9f;
        dp.range = 0.6f;
        dp.floatation = 1.0f;
        // Fills in depths in place, so it runs after the list is complete.
        lve::assignStarDepths(nebulaDepth(false), out, dp);
        return out;
    }();
    return stars;
}

} // namespace lvbench
