// The side of a pixel around a star's centre is the side the arc tangent gives: over every pixel
// around centres at sub-pixel positions, and for offsets a hair either side of each boundary and on
// it, where the polynomial and atan2 could fall apart.
#include "lv_stars_sectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using lve::stars_detail::sectorOf;

constexpr double kPi = 3.14159265358979323846;

template <int K> int byArcTangent(double dx, double dy) {
    const double a = std::atan2(dy, dx) + kPi;
    return std::min(int(a / (2.0 * kPi) * K), K - 1);
}

void expectAsArcTangent(double dx, double dy) {
    ASSERT_EQ(sectorOf<16>(dx, dy), byArcTangent<16>(dx, dy)) << dx << " " << dy;
    ASSERT_EQ(sectorOf<7>(dx, dy), byArcTangent<7>(dx, dy)) << dx << " " << dy;
}

TEST(SectorOf, EveryPixelAroundSubPixelCentres) {
    std::mt19937_64 rng(23);
    std::uniform_real_distribution<double> frac(0.0, 1.0);
    std::vector<double> centres = {0.0, 0.5, 0.25, 1.0 / 3.0, 0.999999999};
    for (int i = 0; i < 100; ++i) centres.push_back(frac(rng));
    for (const double fx : centres)
        for (const double fy : centres)
            for (int dy = -30; dy <= 30; ++dy)
                for (int dx = -30; dx <= 30; ++dx) expectAsArcTangent(double(dx) - fx, double(dy) - fy);
}

TEST(SectorOf, OffsetsAHairFromEachBoundary) {
    // Boundaries of 16 and of 7 sectors, at radii from a pixel to a large star's reach, and offsets
    // turned by less than the polynomial's error and by more.
    const double turns[] = {0.0, 1e-12, -1e-12, 1e-9, -1e-9, 3e-6, -3e-6, 1e-5, -1e-5, 4e-5, -4e-5};
    for (const int k : {16, 7})
        for (int b = 0; b <= k; ++b)
            for (const double r : {1.0, 2.5, 17.0, 300.0})
                for (const double turn : turns) {
                    const double t = -kPi + 2.0 * kPi * b / k + turn;
                    double dx = r * std::cos(t), dy = r * std::sin(t);
                    for (int step = 0; step < 4; ++step) {
                        expectAsArcTangent(dx, dy);
                        dx = std::nextafter(dx, step < 2 ? 1e9 : -1e9);
                        dy = std::nextafter(dy, step < 2 ? -1e9 : 1e9);
                    }
                }
    // On the axes and diagonals, signed zeros too.
    for (const auto& d : std::vector<std::pair<double, double>>{{1.0, 0.0},
                                                                {-1.0, 0.0},
                                                                {-1.0, -0.0},
                                                                {0.0, 1.0},
                                                                {0.0, -1.0},
                                                                {-0.0, -1.0},
                                                                {2.0, 2.0},
                                                                {-2.0, 2.0},
                                                                {-2.0, -2.0},
                                                                {2.0, -2.0},
                                                                {0.0, 0.0}})
        expectAsArcTangent(d.first, d.second);
}

TEST(SectorOf, RandomOffsetsOfEveryLength) {
    std::mt19937_64 rng(41);
    std::uniform_real_distribution<double> angle(-kPi, kPi), length(-3.0, 4.0);
    for (int i = 0; i < 400000; ++i) {
        const double t = angle(rng), r = std::pow(10.0, length(rng));
        expectAsArcTangent(r * std::cos(t), r * std::sin(t));
    }
}

// A region's sides all at once are each pixel's own: pixels around centres on the grid (whose axes
// and diagonals fall on boundaries, which atan2 answers), on half pixels and off the grid, near the
// photograph's origin and far from it, in lists of every length around the blocks of eight.
TEST(SectorOf, AllPixelsOfARegionAtOnce) {
    std::mt19937_64 rng(59);
    std::uniform_real_distribution<double> frac(0.0, 1.0);
    struct Centre {
        double x, y;
    };
    std::vector<Centre> centres = {{40.0, 40.0}, {40.5, 40.5}, {5000.25, 3999.75}, {0.0, 0.0}};
    for (int i = 0; i < 20; ++i) centres.push_back({100.0 + 5000.0 * frac(rng), 100.0 + 3000.0 * frac(rng)});
    for (const Centre c : centres) {
        std::vector<int> x, y;
        const int ox = int(std::floor(c.x)), oy = int(std::floor(c.y));
        for (int dy = -24; dy <= 24; ++dy)
            for (int dx = -24; dx <= 24; ++dx) {
                x.push_back(ox + dx);
                y.push_back(oy + dy);
            }
        for (const size_t n : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(17), x.size()}) {
            std::vector<int8_t> got(n, 99);
            lve::stars_detail::sixteenthsOf(x.data(), y.data(), n, c.x, c.y, got.data());
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(int(got[i]), sectorOf<16>(double(x[i]) - c.x, double(y[i]) - c.y))
                    << "pixel " << x[i] << ", " << y[i] << " around " << c.x << ", " << c.y;
        }
    }
}

} // namespace
