// Star depths and the star-list operations of the sprite layer: depth
// assignment, recolouring sprites from the source, scaling a list to a preview
// scale and splicing re-detected stars into a list. Drawing the sprites into
// rendered views is in lv_engine_stereo_sprites.cpp.
#include "lv_engine.h"
#include "lv_engine_parallel.h"
#include "lv_stars.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace lve {

namespace {

// Limits to 0..1; NaN reads as 0.
inline double clamp01(double v) {
    return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
}

// trunc(v + 0.5) limited to 0 .. limit - 1; NaN and negative values read 0.
inline int pixelIndex(double v, int limit) {
    const double t = std::trunc(v + 0.5);
    if (t >= double(limit - 1)) return limit - 1;
    return t > 0.0 ? int(t) : 0;
}

// True when plane 0 of the depth map can be sampled at every pixel.
bool depthMapUsable(const Image& depth) {
    return depth.usable() && depth.data.size() >= depth.planeSize();
}

// Stars per chunk of the depth assignment, and the work one star counts for in the thread count (a
// read that misses the caches: a few thousand stars are worth a thread).
constexpr size_t kDepthGrain = 1024;
constexpr size_t kDepthWork = 256;

inline float depthUnder(const Image& depth, const Star& s) {
    const int col = pixelIndex(s.x, depth.width);
    const int row = pixelIndex(s.y, depth.height);
    return depth.data[size_t(row) * size_t(depth.width) + size_t(col)];
}

// A NaN brightness ranks below every real one, so the cut-off stays well
// defined (and such a star never outranks a measured one).
inline float rankValue(float b) {
    return b == b ? b : -std::numeric_limits<float>::infinity();
}

// The spread of model 2: bits 8 to 23 of the 32-bit product i x 2654435761.
inline double hashSpread(size_t i) {
    const uint32_t prod = uint32_t(i) * 2654435761u;
    return double((prod >> 8) & 0xFFFFu) / 65535.0;
}

// Samples per sprite channel layout: a channel count below 1 counts as one.
inline size_t spriteStride(const Star& s) {
    return size_t(std::max(s.spriteChannels, 1));
}

// round() (halves away from zero) as an int, limited to the int range.
inline int roundToInt(double v) {
    const double r = std::round(v);
    if (!(r > double(std::numeric_limits<int>::min()))) return r == r ? std::numeric_limits<int>::min() : 0;
    if (r >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return int(r);
}

// Block [first, last) of source cells that output cell `o` of `outSize` covers
// in a source of `srcSize` cells.
inline void coveredCells(int o, int outSize, int srcSize, int& first, int& last) {
    double a = std::floor(double(o) / double(outSize) * double(srcSize));
    double b = std::ceil(double(o + 1) / double(outSize) * double(srcSize));
    a = std::clamp(a, 0.0, double(srcSize));
    b = std::clamp(b, 0.0, double(srcSize));
    first = int(a);
    last = int(b);
    if (last <= first) last = first + 1;
}

// Area average of an interleaved sprite plane set (`planes` values per pixel)
// from w x h to nw x nh.
std::vector<float> areaAverage(const std::vector<float>& src, int w, int h, size_t planes, int nw, int nh) {
    std::vector<float> out(size_t(nw) * size_t(nh) * planes);
    std::vector<int> c0(static_cast<size_t>(nw)), c1(static_cast<size_t>(nw));
    for (int c = 0; c < nw; ++c) coveredCells(c, nw, w, c0[size_t(c)], c1[size_t(c)]);
    std::vector<double> sum(planes);
    for (int r = 0; r < nh; ++r) {
        int r0 = 0, r1 = 0;
        coveredCells(r, nh, h, r0, r1);
        for (int c = 0; c < nw; ++c) {
            std::fill(sum.begin(), sum.end(), 0.0);
            // A block that starts on the last cell can reach one past it; only
            // cells inside the sprite are summed, the area stays the block's.
            for (int y = r0; y < std::min(r1, h); ++y)
                for (int x = c0[size_t(c)]; x < std::min(c1[size_t(c)], w); ++x) {
                    const float* px = src.data() + (size_t(y) * size_t(w) + size_t(x)) * planes;
                    for (size_t k = 0; k < planes; ++k) sum[k] += double(px[k]);
                }
            const double area = double(r1 - r0) * double(c1[size_t(c)] - c0[size_t(c)]);
            float* o = out.data() + (size_t(r) * size_t(nw) + size_t(c)) * planes;
            for (size_t k = 0; k < planes; ++k) o[k] = float(sum[k] / area);
        }
    }
    return out;
}

// Sprites scaled past this many pixels per side are dropped rather than
// allocated: no preview scale comes near it, only a corrupt factor does.
constexpr double kMaxScaledSide = 1 << 16;

} // namespace

void assignStarDepths(const Image& depth, std::vector<Star>& stars, const StarDepthParams& params) {
    if (!depthMapUsable(depth)) return;
    const double plane = clamp01(params.plane);
    const double floatation = clamp01(params.floatation);
    const double pop = clamp01(params.pop);
    const double range = params.range;

    // Only the keepBrightest brightest stars get a depth; ties at the cut-off
    // all keep theirs.
    bool haveCut = false;
    float cut = 0.0f;
    if (params.keepBrightest > 0 && size_t(params.keepBrightest) < stars.size()) {
        std::vector<float> bright;
        bright.reserve(stars.size());
        for (const Star& s : stars)
            if (!s.excluded) bright.push_back(rankValue(s.brightness));
        const size_t keep = size_t(params.keepBrightest);
        if (keep < bright.size()) {
            std::nth_element(bright.begin(), bright.begin() + ptrdiff_t(keep - 1), bright.end(),
                             [](float a, float b) { return a > b; });
            cut = bright[keep - 1];
            haveCut = true;
        }
    }

    // Each star by itself, on several threads: a star's depth sample is a read of its own far from
    // the last one's, and on the calling thread alone the list kept the other cores waiting 3-5 ms
    // in every render at 24 MP.
    detail::runChunks(
        stars.size(), kDepthGrain, detail::workerCount(stars.size() * kDepthWork),
        [&](size_t first, size_t last) {
            for (size_t i = first; i < last; ++i) {
                Star& s = stars[i];
                if (s.excluded || (haveCut && rankValue(s.brightness) < cut)) {
                    s.depth = -1.0f;
                    continue;
                }
                const double v = depthUnder(depth, s);
                double model = plane;
                if (params.model == 1)
                    model = plane + range * (std::clamp(double(rankValue(s.brightness)), 0.0, 1.0) - 0.5);
                else if (params.model == 2)
                    model = plane + range * (hashSpread(i) - 0.5);
                double e = (1.0 - floatation) * v + floatation * clamp01(model);
                e = e + (1.0 - e) * pop;
                s.depth = float(clamp01(e));
            }
        });
}

void assignStarDepths(const Image& depth, std::vector<Star>& stars, float floatation) {
    if (!depthMapUsable(depth)) return;
    const double f = clamp01(floatation);
    detail::runChunks(stars.size(), kDepthGrain, detail::workerCount(stars.size() * kDepthWork),
                      [&](size_t first, size_t last) {
                          for (size_t i = first; i < last; ++i) {
                              Star& s = stars[i];
                              if (s.excluded) {
                                  s.depth = -1.0f;
                                  continue;
                              }
                              const double v = depthUnder(depth, s);
                              s.depth = float(v + (1.0 - v) * f);
                          }
                      });
}

namespace {

// The sprite's colours take the source's hue at each of its pixels, keeping their own lightness.
void recolorSprite(Star& s, const float* sr, const float* sg, const float* sb, int64_t sw, int64_t sh) {
    if (s.spriteChannels < 3 || s.spriteColour.empty() || s.spriteW <= 0 || s.spriteH <= 0) return;
    const size_t ch = size_t(s.spriteChannels);
    const size_t pixels = size_t(s.spriteW) * size_t(s.spriteH);
    if (s.spriteColour.size() / ch < pixels) return; // colour list short of its box
    for (int row = 0; row < s.spriteH; ++row) {
        const int64_t y = int64_t(s.spriteY0) + row;
        for (int col = 0; col < s.spriteW; ++col) {
            float* px = s.spriteColour.data() + (size_t(row) * size_t(s.spriteW) + size_t(col)) * ch;
            const double l = 0.2126 * px[0] + 0.7152 * px[1] + 0.0722 * px[2];
            if (!(l > 1e-5)) continue;
            const int64_t x = int64_t(s.spriteX0) + col;
            if (x < 0 || y < 0 || x >= sw || y >= sh) continue;
            const size_t i = size_t(y) * size_t(sw) + size_t(x);
            const double r = sr[i], g = sg[i], b = sb[i];
            const double ls = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            if (!(ls > 1e-5)) continue;
            const double k = l / ls;
            px[0] = float(clamp01(r * k));
            px[1] = float(clamp01(g * k));
            px[2] = float(clamp01(b * k));
        }
    }
}

} // namespace

void recolorStarSpritesFromSource(std::vector<Star>& stars, const Image& source) {
    if (source.channels < 3 || !source.usable()) return;
    const size_t n = source.planeSize();
    if (source.data.size() / 3 < n) return; // header promises planes the record does not hold
    const float* sr = source.data.data();
    const float* sg = sr + n;
    const float* sb = sg + n;
    const int64_t sw = source.width;
    const int64_t sh = source.height;
    // Each star's sprite is its own, so stars are recoloured side by side: a few thousand sprites of a
    // 24-megapixel field took ten milliseconds on one thread after every detection. A sprite sample
    // reads the source far from the last one (each sprite row lands in other rows of three planes), so
    // it counts as sixteen samples of a streaming pass when the threads are chosen.
    size_t work = 0;
    for (const Star& s : stars) work += s.spriteColour.size();
    const size_t perThread = detail::kWorkPerThread / 16;
    detail::runChunks(stars.size(), 16, detail::workerCount(work, perThread), [&](size_t first, size_t last) {
        for (size_t k = first; k < last; ++k) recolorSprite(stars[k], sr, sg, sb, sw, sh);
    });
}

void scaleStarSprites(const std::vector<Star>& stars, double sx, double sy, std::vector<Star>& out) {
    out.clear();
    out.reserve(stars.size());
    if (!(sx > 0.0) || !(sy > 0.0)) return;
    for (const Star& s : stars) {
        Star c;
        c.x = s.x * sx;
        c.y = s.y * sy;
        c.depth = s.depth;
        c.brightness = s.brightness;
        c.distancePc = s.distancePc;
        c.spriteX0 = roundToInt(double(s.spriteX0) * sx);
        c.spriteY0 = roundToInt(double(s.spriteY0) * sy);
        c.spriteChannels = s.spriteChannels;
        c.excluded = s.excluded;

        const size_t planes = spriteStride(s);
        const bool sized = s.spriteW >= 1 && s.spriteH >= 1 &&
                           s.spriteColour.size() / planes >= size_t(s.spriteW) * size_t(s.spriteH);
        const double nwD = std::round(double(s.spriteW) * sx);
        const double nhD = std::round(double(s.spriteH) * sy);
        if (!sized || !(nwD <= kMaxScaledSide) || !(nhD <= kMaxScaledSide)) {
            out.push_back(std::move(c)); // no sprite: box 0 x 0, empty lists
            continue;
        }
        const int nw = std::max(int(nwD), 1);
        const int nh = std::max(int(nhD), 1);
        c.spriteW = nw;
        c.spriteH = nh;
        c.spriteColour = areaAverage(s.spriteColour, s.spriteW, s.spriteH, planes, nw, nh);
        if (s.spriteAlpha.size() >= size_t(s.spriteW) * size_t(s.spriteH))
            c.spriteAlpha = areaAverage(s.spriteAlpha, s.spriteW, s.spriteH, 1, nw, nh);
        out.push_back(std::move(c));
    }
}

int spliceStarsByCentroid(std::vector<Star>& target, std::vector<Star>& patch) {
    if (target.empty()) return 0;
    int replaced = 0;
    for (Star& p : patch) {
        size_t best = target.size();
        double bestD2 = 0.25; // only strictly nearer stars count
        for (size_t i = 0; i < target.size(); ++i) {
            const double ddx = target[i].x - p.x;
            if (!(std::fabs(ddx) < 0.5)) continue; // cannot be within 0.5 pixels
            const double ddy = target[i].y - p.y;
            const double d2 = ddx * ddx + ddy * ddy;
            if (d2 < bestD2) { // strict: the first of equally near stars stays
                bestD2 = d2;
                best = i;
            }
        }
        if (best == target.size()) continue;
        Star& t = target[best];
        ++replaced;
        if (&t == &p) continue; // a list spliced into itself: every star is its own match
        const float keptDepth = t.depth;
        t.x = p.x;
        t.y = p.y;
        t.brightness = p.brightness;
        t.distancePc = p.distancePc;
        t.spriteX0 = p.spriteX0;
        t.spriteY0 = p.spriteY0;
        t.spriteW = p.spriteW;
        t.spriteH = p.spriteH;
        t.spriteChannels = p.spriteChannels;
        t.excluded = p.excluded;
        t.spriteColour = std::move(p.spriteColour);
        t.spriteAlpha = std::move(p.spriteAlpha);
        p.spriteColour.clear();
        p.spriteAlpha.clear();
        t.depth = keptDepth;
    }
    return replaced;
}

} // namespace lve
