// 24-megapixel copies of real reference photographs, as the window benchmarks open them: a photograph
// of the stellarium-data package cropped 3:2 about its centre, resized to 6000 x 4000 with a Lanczos
// (a = 3) filter and given light Gaussian noise from a fixed seed, so every run reads the same pixels.
// A synthetic field hides what real nebulosity and big bright stars cost; these do not.
#pragma once

#include <QImage>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace lvbench {

constexpr int kPhotoW = 6000;
constexpr int kPhotoH = 4000;

// Where the package installs the photographs.
inline QString referencePhotoPath(const QString& name) {
    return QStringLiteral("/usr/share/stellarium/nebulae/default/") + name + QStringLiteral(".png");
}

namespace photo_detail {

inline double lanczos3(double x) {
    if (x == 0.0) return 1.0;
    if (x <= -3.0 || x >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Per output sample: the first input index and the normalised weights of the taps it reads.
struct Taps {
    std::vector<int> first;
    std::vector<float> weights;
    int count = 0;
};

inline Taps lanczosTaps(int inSize, int outSize) {
    Taps t;
    const double scale = double(inSize) / double(outSize);
    const double support = 3.0 * std::max(1.0, scale); // widened when shrinking
    const double stretch = std::max(1.0, scale);
    t.count = int(std::ceil(2.0 * support)) + 1;
    t.first.resize(size_t(outSize));
    t.weights.assign(size_t(outSize) * size_t(t.count), 0.0f);
    for (int o = 0; o < outSize; ++o) {
        const double centre = (o + 0.5) * scale - 0.5;
        const int first = int(std::floor(centre - support)) + 1;
        t.first[size_t(o)] = first;
        double sum = 0.0;
        std::vector<double> w(size_t(t.count));
        for (int k = 0; k < t.count; ++k) {
            w[size_t(k)] = lanczos3((first + k - centre) / stretch);
            sum += w[size_t(k)];
        }
        for (int k = 0; k < t.count; ++k)
            t.weights[size_t(o) * size_t(t.count) + size_t(k)] = float(w[size_t(k)] / sum);
    }
    return t;
}

} // namespace photo_detail

// The copy of photograph `name` ("n7000", "pleiades", ...) as interleaved RGB samples 0..1 of
// kPhotoW x kPhotoH; empty when the photograph cannot be read.
inline std::vector<float> referencePhoto24(const QString& name) {
    QImage src(referencePhotoPath(name));
    if (src.isNull()) return {};
    src = src.convertToFormat(QImage::Format_RGB888);
    // The largest 3:2 window about the centre.
    int cw = src.width(), ch = int(std::lround(double(cw) * 2.0 / 3.0));
    if (ch > src.height()) {
        ch = src.height();
        cw = int(std::lround(double(ch) * 3.0 / 2.0));
    }
    const int x0 = (src.width() - cw) / 2, y0 = (src.height() - ch) / 2;
    std::vector<float> crop(size_t(cw) * size_t(ch) * 3);
    for (int y = 0; y < ch; ++y) {
        const uchar* s = src.constScanLine(y0 + y) + size_t(x0) * 3;
        for (int i = 0; i < 3 * cw; ++i) crop[size_t(y) * size_t(cw) * 3 + size_t(i)] = s[i] / 255.0f;
    }
    // Rows first (to kPhotoW), then columns (to kPhotoH); taps beyond an edge read the edge.
    const photo_detail::Taps tx = photo_detail::lanczosTaps(cw, kPhotoW);
    const photo_detail::Taps ty = photo_detail::lanczosTaps(ch, kPhotoH);
    std::vector<float> wide(size_t(kPhotoW) * size_t(ch) * 3);
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < kPhotoW; ++x) {
            float acc[3] = {0, 0, 0};
            for (int k = 0; k < tx.count; ++k) {
                const int sx = std::clamp(tx.first[size_t(x)] + k, 0, cw - 1);
                const float w = tx.weights[size_t(x) * size_t(tx.count) + size_t(k)];
                const float* p = &crop[(size_t(y) * size_t(cw) + size_t(sx)) * 3];
                for (int c = 0; c < 3; ++c) acc[c] += w * p[c];
            }
            float* d = &wide[(size_t(y) * kPhotoW + size_t(x)) * 3];
            for (int c = 0; c < 3; ++c) d[c] = acc[c];
        }
    std::vector<float> out(size_t(kPhotoW) * kPhotoH * 3, 0.0f);
    for (int y = 0; y < kPhotoH; ++y) {
        float* d = &out[size_t(y) * kPhotoW * 3];
        for (int k = 0; k < ty.count; ++k) {
            const int sy = std::clamp(ty.first[size_t(y)] + k, 0, ch - 1);
            const float w = ty.weights[size_t(y) * size_t(ty.count) + size_t(k)];
            const float* s = &wide[size_t(sy) * kPhotoW * 3];
            for (int i = 0; i < kPhotoW * 3; ++i) d[i] += w * s[i];
        }
    }
    // Light Gaussian noise (sigma 0.004) from a fixed seed (Box-Muller over a 32-bit LCG).
    uint32_t seed = 20240601u;
    auto uniform = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (double(seed >> 8) + 0.5) / double(1u << 24);
    };
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
        const double r = std::sqrt(-2.0 * std::log(uniform())), a = 2.0 * std::numbers::pi * uniform();
        out[i] = std::clamp(out[i] + float(0.004 * r * std::cos(a)), 0.0f, 1.0f);
        out[i + 1] = std::clamp(out[i + 1] + float(0.004 * r * std::sin(a)), 0.0f, 1.0f);
    }
    return out;
}

} // namespace lvbench
