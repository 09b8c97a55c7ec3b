// A pixel's distance from a star's centre held against the dark halo's radii
// and a region's allowances answers as comparing hypot with them does: over every pixel around centres
// at sub-pixel positions, and for offsets a hair inside, on and outside each
// radius, where the squared sum and hypot could round apart.
#include "lv_stars_distance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using lve::stars_detail::DistanceFrom;

// The dark halo's radii, a region's least reach (1) and allowances of any size a lopsided region's
// sides are given.
const double kRadii[] = {1.0, 2.0, 4.0, 4.5, 6.0, 6.5, 9.0, 3.7312509, 7.1 + 1.5, 11.25, INFINITY};

void expectAsHypot(double a, double b) {
    const DistanceFrom d(a, b);
    const double h = std::hypot(a, b);
    for (const double r : kRadii) {
        ASSERT_EQ(d.atLeast(r), h >= r) << a << " " << b << " r " << r;
        ASSERT_EQ(d.atMost(r), h <= r) << a << " " << b << " r " << r;
    }
    const double got = d.distance();
    ASSERT_TRUE(got == h || (std::isnan(got) && std::isnan(h)));
}

TEST(DistanceFrom, EveryPixelAroundSubPixelCentres) {
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> frac(0.0, 1.0);
    std::vector<double> centres = {0.0, 0.5, 0.25, 1.0 / 3.0, 0.999999999};
    for (int i = 0; i < 200; ++i) centres.push_back(frac(rng));
    for (const double fx : centres)
        for (const double fy : centres)
            for (int dy = -10; dy <= 10; ++dy)
                for (int dx = -10; dx <= 10; ++dx) expectAsHypot(double(dx) - fx, double(dy) - fy);
}

TEST(DistanceFrom, OffsetsAHairFromEachRadius) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
    for (const double r : kRadii)
        for (int i = 0; i < 20000 && std::isfinite(r); ++i) {
            const double t = angle(rng);
            double a = r * std::cos(t), b = r * std::sin(t);
            for (int step = 0; step < 4; ++step) {
                expectAsHypot(a, b);
                a = std::nextafter(a, step < 2 ? 1e9 : -1e9);
                b = std::nextafter(b, step < 2 ? -1e9 : 1e9);
            }
        }
    // On the axes and at exact Pythagorean offsets.
    for (const auto& ab : std::vector<std::pair<double, double>>{
             {2.0, 0.0}, {0.0, -4.0}, {2.4, 3.2}, {3.6, 4.8}, {5.4, 7.2}, {4.5, 0.0}, {3.9, 2.5}})
        expectAsHypot(ab.first, ab.second);
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    expectAsHypot(nan, 1.0);
    expectAsHypot(inf, 1.0);
}

} // namespace
