// The side of a pixel around a star's centre, one of a few equal sectors of the
// circle, without the arc tangent where the answer cannot differ from its.
// Not part of the engine's interface.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace lve::stars_detail {

// min(int((atan2(dy, dx) + pi) / (2 pi) x K), K - 1): sector 0 starts at -pi.
// A polynomial arc tangent (within 1e-5 radians, Abramowitz and Stegun 4.4.48)
// places the offset; only where that lands within a thousandth of a sector of a
// boundary, where the two could fall on different sides, is atan2 itself asked.
template <int K> int sectorOf(double dx, double dy) {
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kMargin = 1e-3; // in sectors: 4e-4 radians at K = 16, forty times the error
    auto exact = [](double a, double b) {
        const double t = std::atan2(b, a) + kPi; // 0 .. 2 pi
        return std::min(int(t / (2.0 * kPi) * K), K - 1);
    };
    const double ax = std::abs(dx), ay = std::abs(dy);
    const double lo = std::min(ax, ay), hi = std::max(ax, ay);
    if (!(hi > 0.0) || !(hi < INFINITY) || !(lo >= 0.0)) return exact(dx, dy);
    const double z = lo / hi, z2 = z * z;
    double t = z * (0.9998660 + z2 * (-0.3302995 + z2 * (0.1801410 + z2 * (-0.0851330 + z2 * 0.0208351))));
    if (ay > ax) t = 0.5 * kPi - t;
    if (dx < 0.0) t = kPi - t;
    if (dy < 0.0) t = -t;
    const double f = (t + kPi) / (2.0 * kPi) * K;
    if (std::abs(f - std::round(f)) > kMargin) return std::min(int(f), K - 1);
    return exact(dx, dy);
}

// sectorOf<16>(double(x[i]) - cx, double(y[i]) - cy) into out[i] for i in [0, n): the sides of a
// region's pixels around its centre. Where the processor has AVX-512 eight at a time, by the same
// operations in the same order (the branches by quadrant become selections), and only the offsets
// sectorOf leaves to atan2 go to it one by one: the per-pixel branches of the quadrants were
// mispredicted about as often as not.
void sixteenthsOf(const int* x, const int* y, size_t n, double cx, double cy, int8_t* out);

} // namespace lve::stars_detail
