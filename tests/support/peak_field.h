// Star-light fixtures with exactly known peaks and saddles: Gaussian peaks and
// one-pixel bridges combined by maximum (so the lowest point between two peaks
// is exactly the bridge level), radial step profiles, and measures over a
// detected star list. Header-only.
#pragma once

#include "lv_engine.h"
#include "lv_stars.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace lvtest {

inline float& pixel(lve::Image& img, int x, int y, int c = 0) {
    return img.plane(c)[size_t(y) * size_t(img.width) + size_t(x)];
}

inline float pixel(const lve::Image& img, int x, int y, int c = 0) {
    return img.plane(c)[size_t(y) * size_t(img.width) + size_t(x)];
}

// Every pixel of every plane becomes max(itself, a * exp(-d^2 / (2 sigma^2))).
inline void maxGaussian(lve::Image& img, double cx, double cy, double amplitude, double sigma) {
    const double inv2s2 = 1.0 / (2.0 * sigma * sigma);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const double dx = x - cx, dy = y - cy;
            const float v = float(amplitude * std::exp(-(dx * dx + dy * dy) * inv2s2));
            for (int c = 0; c < img.channels; ++c) pixel(img, x, y, c) = std::max(pixel(img, x, y, c), v);
        }
}

// Every pixel of row y from column x0 to x1 becomes max(itself, level).
inline void maxBridge(lve::Image& img, int x0, int x1, int y, float level) {
    for (int x = x0; x <= x1; ++x)
        for (int c = 0; c < img.channels; ++c) pixel(img, x, y, c) = std::max(pixel(img, x, y, c), level);
}

// A radially stepped star: every pixel within the profile's reach gets
// steps[trunc(distance / 2)] (the rings of a glow profile), the centre pixel
// gets `centre`; pixels beyond the last step are left alone.
inline void stepStar(lve::Image& img, int cx, int cy, const std::vector<float>& steps, float centre) {
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const int bin = int(std::hypot(double(x - cx), double(y - cy)) * 0.5);
            if (bin >= int(steps.size())) continue;
            for (int c = 0; c < img.channels; ++c) pixel(img, x, y, c) = steps[size_t(bin)];
        }
    for (int c = 0; c < img.channels; ++c) pixel(img, cx, cy, c) = centre;
}

// Sprite pixel index of (x, y) in a star, or -1 when its box or lists do not hold it.
inline long spriteIndex(const lve::Star& s, int x, int y) {
    const int col = x - s.spriteX0, row = y - s.spriteY0;
    if (col < 0 || row < 0 || col >= s.spriteW || row >= s.spriteH) return -1;
    const size_t k = size_t(row) * size_t(s.spriteW) + size_t(col);
    if (s.spriteColour.size() < (k + 1) * size_t(std::max(s.spriteChannels, 1))) return -1;
    return long(k);
}

// Channel c of a star's sprite colour at (x, y); -1 when it does not hold it.
inline float spriteColourAt(const lve::Star& s, int x, int y, int c = 0) {
    const long k = spriteIndex(s, x, y);
    return k < 0 ? -1.0f : s.spriteColour[size_t(k) * size_t(s.spriteChannels) + size_t(c)];
}

// The light of a star list at a pixel: over every star whose sprite holds it,
// the sum of its colour channels there times its alpha there.
inline double lightAt(const std::vector<lve::Star>& stars, int x, int y) {
    double sum = 0.0;
    for (const lve::Star& s : stars) {
        const long k = spriteIndex(s, x, y);
        if (k < 0) continue;
        const float a = s.spriteAlpha.empty() ? 1.0f : s.spriteAlpha[size_t(k)];
        double ch = 0.0;
        for (int c = 0; c < s.spriteChannels; ++c)
            ch += s.spriteColour[size_t(k) * size_t(s.spriteChannels) + size_t(c)];
        sum += ch * a;
    }
    return sum;
}

// The star whose sprite box holds (x, y), or null.
inline const lve::Star* starHolding(const std::vector<lve::Star>& stars, int x, int y) {
    for (const lve::Star& s : stars)
        if (spriteIndex(s, x, y) >= 0) return &s;
    return nullptr;
}

// Detection settings that find every faint structure of a clean star-light
// fixture: threshold 3 sigmas, least peak 0.02, nothing else switched on.
inline lve::StarDetectParams fixtureSettings() {
    lve::StarDetectParams p;
    p.threshold = 3.0f;
    p.minBrightness = 0.02f;
    return p;
}

} // namespace lvtest
