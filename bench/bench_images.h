// Test images shared by the benchmarks: 6000 x 4000, the size of a typical
// astro camera frame.
#pragma once

#include "lv_engine.h"

#include <cmath>
#include <cstdint>

namespace lvbench {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A nebula-like colour image: smooth gradients with fine noise and, when
// `withPoints`, a sprinkling of bright points so every depth cue has something
// to measure. Built once per process and kind.
inline const lve::Image& nebulaImage(bool withPoints) {
    static const auto build = [](bool points) {
        lve::Image out(kWidth, kHeight, 1);
        const size_t n = out.planeSize();
        uint32_t seed = 12345u;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const size_t i = size_t(y) * kWidth + size_t(x);
                seed = seed * 1664525u + 1013904223u;
                const float noise = float(seed >> 8) / float(1u << 24) * 0.05f;
                const float cloud = 0.3f + 0.25f * std::sin(x * 0.003f) * std::cos(y * 0.004f);
                const float star = points && (seed % 4001u) == 0 ? 0.6f : 0.0f;
                out.data[i] = cloud + noise + star;
                out.data[n + i] = cloud * 0.8f + noise + star;
                out.data[2 * n + i] = cloud * 0.6f + noise + star;
            }
        return out;
    };
    if (withPoints) {
        static const lve::Image img = build(true);
        return img;
    }
    static const lve::Image img = build(false);
    return img;
}

// The default-parameter depth map of nebulaImage(withPoints).
inline const lve::Image& nebulaDepth(bool withPoints) {
    static const auto build = [](bool points) {
        lve::Image out;
        lve::buildDepthMap(nebulaImage(points), lve::LVParams(), lve::DepthInputs(), out);
        return out;
    };
    if (withPoints) {
        static const lve::Image depth = build(true);
        return depth;
    }
    static const lve::Image depth = build(false);
    return depth;
}

} // namespace lvbench
