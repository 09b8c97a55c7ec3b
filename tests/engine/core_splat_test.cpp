// The 2-D warp's splatting against the pixel rule worked out directly: every
// source, in raster order, offers itself to the 2 x 2 block under its shifted
// position, the cell its rounded position names under the depth test and the
// other three only while empty; each placed pixel then reads its source back
// with bilinear interpolation. Depths that tie (equal values, -0 and +0) and
// depths below 0 check the order of the placements, runs of one depth the
// cells that neighbouring blocks share, blocks at the view's
// edges and at a region's the cells that are written, on one thread and on
// several.
#include "lv_depth.h"
#include "lv_engine.h"
#include "lv_engine_parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using lve::Image;
using lve::detail::PixelRect;

struct Warp {
    const char* name;
    double parallax, convergence, dx, dy, maxDisparity, scale, cx, cy;
};

void shiftOf(const Warp& g, double x, double y, float z, double& sx, double& sy) {
    const double d = double(z) - g.convergence;
    sx = d * g.dx * 0.5 * g.parallax;
    sy = d * g.dy * 0.5 * g.parallax;
    if (g.scale != 0.0) {
        const double k = (d > 0.0 ? d : 0.0) * g.scale;
        sx += (x - g.cx) * k;
        sy += (y - g.cy) * k;
    }
    if (g.maxDisparity > 0.0) {
        const double len = std::sqrt(sx * sx + sy * sy);
        const double lim = g.maxDisparity / 2.0;
        if (len > lim) {
            sx *= lim / len;
            sy *= lim / len;
        }
    }
}

// The source index shown at each view pixel after the splat (-1: none).
std::vector<long> splatIndices(const Image& depth, const Warp& g) {
    const int w = depth.width, h = depth.height;
    std::vector<long> index(depth.planeSize(), -1);
    std::vector<float> buffered(depth.planeSize(), -1e30f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float z = depth.data[size_t(y) * size_t(w) + size_t(x)];
            double sx, sy;
            shiftOf(g, x, y, z, sx, sy);
            const double tx = x + sx, ty = y + sy;
            const double rx = std::floor(tx + 0.5), ry = std::floor(ty + 0.5);
            for (int k = 0; k < 4; ++k) {
                const double px = std::floor(tx) + (k & 1), py = std::floor(ty) + (k >> 1);
                if (px < 0 || py < 0 || px >= w || py >= h) continue;
                const size_t q = size_t(py) * size_t(w) + size_t(px);
                const bool centre = px == rx && py == ry;
                if (centre ? z > buffered[q] : index[q] < 0) {
                    index[q] = long(y) * w + x;
                    buffered[q] = z;
                }
            }
        }
    return index;
}

// The bilinear read-back of view pixel (X, Y), which shows source i.
float readBack(const Image& src, const Image& depth, const Warp& g, long i, int X, int Y, int c) {
    const int w = src.width, h = src.height;
    const int sx0 = int(i % w), sy0 = int(i / w);
    const float z = depth.data[size_t(i)];
    double sx, sy;
    shiftOf(g, sx0, sy0, z, sx, sy);
    double m = 1.0;
    if (g.scale != 0.0) {
        const double dz = double(z) - g.convergence;
        m = 1.0 + (dz > 0.0 ? dz : 0.0) * g.scale;
        if (m <= 0.000001) m = 1.0;
    }
    double u = std::clamp(sx0 + (X - (sx0 + sx)) / m, sx0 - 1.0, sx0 + 1.0);
    double v = std::clamp(sy0 + (Y - (sy0 + sy)) / m, sy0 - 1.0, sy0 + 1.0);
    u = std::clamp(u, 0.0, double(w - 1));
    v = std::clamp(v, 0.0, double(h - 1));
    const int x0 = int(u), y0 = int(v), x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const double ax = u - x0, ay = v - y0;
    const float* p = src.data.data() + size_t(c) * src.planeSize();
    auto row = [&](int y) {
        double s = p[size_t(y) * size_t(w) + size_t(x0)];
        if (ax != 0.0) s = s * (1.0 - ax) + double(p[size_t(y) * size_t(w) + size_t(x1)]) * ax;
        return s;
    };
    double val = row(y0);
    if (ay != 0.0) val = val * (1.0 - ay) + row(y1) * ay;
    return float(val);
}

// Random light, and depths from a few levels (so that many tie) with -0,
// +0 and depths below 0 among them.
void makeScene(int w, int h, unsigned seed, Image& src, Image& depth) {
    src = Image(w, h, 1);
    depth = Image(w, h, 0);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> light(0.0f, 1.0f);
    const float kLevels[] = {-0.0f, 0.0f, -0.25f, 0.25f, 0.5f, 0.75f, 0.75f, 1.0f};
    for (float& v : src.data) v = light(rng);
    for (float& z : depth.data) z = kLevels[rng() % 8];
}

// The same levels in runs of 3 to 12 pixels along each row, so that most
// neighbouring sources land on neighbouring blocks, with their centres
// wherever their shifts' fractions put them: equal depths in a run tie at
// the cells two blocks share. Some light is -0 or infinite, which a tap of
// weight 0 must not touch (a weighted sum would make +0 or NaN of it).
void makeRunScene(int w, int h, unsigned seed, Image& src, Image& depth) {
    makeScene(w, h, seed, src, depth);
    for (size_t i = 0; i < src.data.size(); i += 7) src.data[i] = i % 3 ? -0.0f : INFINITY;
    std::mt19937 rng(seed + 1);
    const float kLevels[] = {-0.0f, 0.0f, -0.25f, 0.25f, 0.5f, 0.75f, 0.625f, 1.0f};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w;) {
            const int run = 3 + int(rng() % 10);
            const float z = kLevels[rng() % 8];
            for (const int end = std::min(w, x + run); x < end; ++x)
                depth.data[size_t(y) * size_t(w) + size_t(x)] = z;
        }
}

// Runs of every length from 1 to 9 along each row, each at a depth a whole
// or half a cell nearer or farther than the one before, or far enough to
// land nowhere near the view: shifted sideways, neighbouring runs' blocks lie
// a cell apart, overlap or change their centres, so the runs of blocks side
// by side that the splat takes together end at every place of a group of
// eight, before sources that land nowhere, and at the ends of rows.
void makeGapScene(int w, int h, unsigned seed, Image& src, Image& depth) {
    makeScene(w, h, seed, src, depth);
    const float kLevels[] = {0.0f, 1.0f, 0.5f, 1.0f, 1e6f, 0.0f, 2.0f, 1.5f};
    for (int y = 0; y < h; ++y) {
        int run = 1 + y % 9, level = y % 8;
        for (int x = 0; x < w; run = 1 + run % 9, level = (level + 1) % 8)
            for (const int end = std::min(w, x + run); x < end; ++x)
                depth.data[size_t(y) * size_t(w) + size_t(x)] = kLevels[level];
    }
}

TEST(EyeWarpSplat, PlacedPixelsFollowThePixelRule) {
    const Warp kWarps[] = {
        {"zoom about a point", 12.0, 0.375, 0.5, 0.0, 0.0, 0.4, 20.0, 14.0},
        {"zoom out, sideways", 10.0, 0.25, 1.0, -0.5, 0.0, -0.3, -1.0, -1.0},
        {"diagonal, disparity limited", 9.0, 0.5, 0.7, 0.7, 3.0, 0.0, -1.0, -1.0},
        {"half-pixel shifts", 2.0, 0.0, 1.0, 1.0, 0.0, 0.0, -1.0, -1.0},
        {"half-pixel shifts up and right", 2.0, 0.0, 1.0, -1.0, 0.0, 0.0, -1.0, -1.0},
        {"slight zoom", 1.5, 0.25, 0.5, 0.25, 0.0, 0.05, 30.0, 18.0},
        {"sideways by whole and half cells", 2.0, 0.0, 1.0, 0.0, 0.0, 0.0, -1.0, -1.0},
    };
    struct Scene {
        const char* name;
        void (*make)(int, int, unsigned, Image&, Image&);
    };
    const Scene kScenes[] = {
        {"random levels", makeScene}, {"runs of levels", makeRunScene}, {"runs split by gaps", makeGapScene}};
    const PixelRect kRegions[] = {
        {0, 0, 61, 37},  // the whole view
        {9, 5, 47, 30},  // inside, cells of the splat buffer's edges inside the view
        {0, 20, 30, 37}, // a corner
    };
    for (const Scene& scene : kScenes)
        for (const Warp& g : kWarps) {
            SCOPED_TRACE(testing::Message() << scene.name << ", " << g.name);
            Image src, depth;
            scene.make(61, 37, 11, src, depth);
            Warp resolved = g;
            if (resolved.cx < 0) resolved.cx = 61 / 2.0;
            if (resolved.cy < 0) resolved.cy = 37 / 2.0;
            const std::vector<long> index = splatIndices(depth, resolved);
            for (const int threads : {1, 4}) {
                const lve::detail::WorkerCountOverride forced(threads);
                for (const PixelRect& r : kRegions) {
                    SCOPED_TRACE(testing::Message() << threads << " threads, region " << r.x0 << "," << r.y0);
                    Image got = src, gotDepth;
                    std::vector<uint64_t> keys;
                    lve::detail::renderEyeRegion(src, depth, got, g.parallax, g.convergence, g.dx, g.dy,
                                                 g.maxDisparity, g.scale, g.cx, g.cy, true, r, &gotDepth,
                                                 &keys);
                    int placed = 0, wrong = 0;
                    for (int Y = r.y0; Y < r.y1; ++Y)
                        for (int X = r.x0; X < r.x1; ++X) {
                            const size_t q = size_t(Y) * 61 + size_t(X);
                            if (index[q] < 0) continue; // a hole: the hole filling's
                            ++placed;
                            bool same = std::memcmp(&gotDepth.data[q], &depth.data[size_t(index[q])], 4) == 0;
                            for (int c = 0; c < 3; ++c) {
                                const float want = readBack(src, depth, resolved, index[q], X, Y, c);
                                same = same &&
                                       std::memcmp(&got.data[size_t(c) * got.planeSize() + q], &want, 4) == 0;
                            }
                            wrong += same ? 0 : 1;
                        }
                    EXPECT_GT(placed, (r.x1 - r.x0) * (r.y1 - r.y0) / 2);
                    EXPECT_EQ(wrong, 0);
                }
            }
        }
}

} // namespace
