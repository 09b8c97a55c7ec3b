// The 3-D flight scene shared by the renderer benchmarks: the default scene
// (4,000,000 particles from a 2000 x 2000 nebula with smooth relief, 2000
// sprite stars) and a camera partway into the flight, close enough to the
// reference plane for the near-focus blur.
#pragma once

#include "bench_images.h"
#include "lv_render3d.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace lvbench {

// A depth map of the benchmark frame's size: smooth relief from 0.2 to 0.8.
inline const lve::Image& benchDepth() {
    static const lve::Image depth = [] {
        lve::Image d(kWidth, kHeight, 0);
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x)
                d.data[size_t(y) * size_t(d.width) + size_t(x)] =
                    0.5f + 0.3f * std::sin(x * 0.0011f) * std::cos(y * 0.0017f);
        return d;
    }();
    return depth;
}

// Star sprites the size detection gives bright and faint stars, with a round
// coverage alpha, spread over the frame at varied depths.
inline std::vector<lve::Star> benchStars(int width, int height, int count) {
    std::vector<lve::Star> stars;
    uint32_t seed = 777u;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    for (int k = 0; k < count; ++k) {
        lve::Star s;
        s.x = next() * width;
        s.y = next() * height;
        s.depth = float(next());
        const int size = 5 + 2 * int(next() * 8); // 5 .. 19
        s.spriteW = s.spriteH = size;
        s.spriteChannels = 3;
        s.spriteColour.resize(size_t(size) * size_t(size) * 3);
        s.spriteAlpha.resize(size_t(size) * size_t(size));
        const double c = 0.5 * (size - 1), sig = 0.25 * size;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const double r2 = (x - c) * (x - c) + (y - c) * (y - c);
                const float v = float(std::exp(-r2 / (2 * sig * sig)));
                const size_t i = size_t(y) * size_t(size) + size_t(x);
                s.spriteColour[i * 3] = v;
                s.spriteColour[i * 3 + 1] = v * 0.9f;
                s.spriteColour[i * 3 + 2] = v * 0.8f;
                s.spriteAlpha[i] = r2 <= c * c ? 1.0f : 0.0f;
            }
        stars.push_back(std::move(s));
    }
    return stars;
}

// The default scene: a 2000 x 2000 nebula (one cloud point per pixel, so
// exactly 4,000,000 particles at the default budget) and 2000 sprite stars.
inline const lve::Scene3D& defaultScene() {
    static const lve::Scene3D scene = [] {
        const int n = 2000;
        const lve::Image& big = nebulaImage(true);
        lve::Image img(n, n, 1), depth(n, n, 0);
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                    img.plane(c)[size_t(y) * n + size_t(x)] = big.plane(c)[size_t(y) * big.width + size_t(x)];
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                depth.data[size_t(y) * n + size_t(x)] =
                    benchDepth().data[size_t(y) * benchDepth().width + size_t(x)];
        lve::Scene3D s;
        lve::buildScene3D(img, depth, benchStars(n, n, 2000), lve::Scene3DParams{}, s);
        return s;
    }();
    return scene;
}

// A camera partway into the flight: close enough to the reference plane for
// the focus blur, looking slightly aside so the relief shows.
inline lve::Camera3D flightCamera() {
    lve::Camera3D cam;
    cam.posX = 0.04;
    cam.posY = -0.02;
    cam.posZ = -0.55;
    cam.lookX = 0.0;
    cam.lookY = 0.0;
    cam.lookZ = 0.3;
    cam.fov = 55.0;
    return cam;
}

// Times the processor renderer on defaultScene() from flightCamera() with the
// default settings on state.range(0) threads, counting frames per second.
// Returns the settings it rendered with.
inline lve::Render3DParams renderDefaultFlight(benchmark::State& state) {
    const lve::Scene3D& scene = defaultScene();
    lve::Render3DParams p; // 1280 x 720, 6 samples, focus blur 0.03
    p.threads = int(state.range(0));
    const lve::Camera3D cam = flightCamera();
    lve::Image out;
    for (auto _ : state) {
        lve::render3D(scene, cam, p, out);
        benchmark::DoNotOptimize(out.data.data());
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    return p;
}

} // namespace lvbench
