// exp of many values at once must give every value as std::exp does, wherever it sits in the list:
// the arguments the star windows ask (squared distances over minus twice a variance), arguments
// over the whole range of doubles, and the edges where the library's own steps end.
#include "lv_stars_exp.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using lve::stars_detail::expOfEach;

void expectLibraryBits(const std::vector<double>& x) {
    std::vector<double> got(x.size());
    expOfEach(x.data(), got.data(), x.size());
    size_t wrong = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double want = std::exp(x[i]);
        if (std::bit_cast<uint64_t>(got[i]) != std::bit_cast<uint64_t>(want) &&
            !(std::isnan(want) && std::isnan(got[i]))) {
            if (++wrong <= 5)
                ADD_FAILURE() << "exp(" << std::hexfloat << x[i] << ") gave " << got[i] << ", the library "
                              << want;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(ExpOfEach, WindowArgumentsAreTheLibrarys) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> d2(0.0, 400.0), sigma(0.5, 12.0);
    std::vector<double> x(2'000'003);
    for (double& v : x) {
        const double s = sigma(rng);
        v = -d2(rng) * (1.0 / (2.0 * s * s));
    }
    expectLibraryBits(x);
}

TEST(ExpOfEach, EveryRangeOfDoublesIsTheLibrarys) {
    std::mt19937_64 rng(11);
    std::vector<double> x(1'000'001);
    for (double& v : x) {
        // Exponents from tiny to huge, both signs.
        const uint64_t bits = rng();
        const uint64_t exponent = 0x300 + (bits >> 54) % 0x120; // 2^-255 .. 2^32
        v = std::bit_cast<double>((bits & 0x800fffffffffffffull) | (exponent << 52));
    }
    expectLibraryBits(x);
}

TEST(ExpOfEach, EdgesAndSpecialValuesAreTheLibrarys) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> x = {0.0,           -0.0,         0x1p-54,       -0x1p-54, 0x1.fffffffffffffp-55,
                             0x1p-1074,     -0x1p-1022,   511.9999999,   512.0,    -511.9999999,
                             -512.0,        709.78,       709.79,        -708.39,  -708.40,
                             -745.13,       -745.14,      -1000.0,       1000.0,   inf,
                             -inf,          std::nan(""), -std::nan(""), 1.0,      -1.0,
                             0.5,           -0.5,         1e-10,         -1e-10,   std::log(2.0),
                             -std::log(2.0)};
    // Every position in a block of four, and a tail.
    std::vector<double> shifted;
    for (int lead = 0; lead < 4; ++lead) {
        shifted.assign(size_t(lead), -1.25);
        shifted.insert(shifted.end(), x.begin(), x.end());
        expectLibraryBits(shifted);
    }
    // Near multiples of ln 2 / 128, where the table's index changes.
    std::vector<double> near;
    for (int k = -90000; k <= 90000; k += 7) {
        const double at = double(k) * (std::log(2.0) / 128.0);
        near.push_back(std::nextafter(at, -inf));
        near.push_back(at);
        near.push_back(std::nextafter(at, inf));
    }
    expectLibraryBits(near);
}

TEST(ExpOfEach, WindowWeightsAreThoseOfThePlainExpression) {
    // Pixels of a star's region around a centre off the grid, lists of every length around four.
    std::mt19937_64 rng(3);
    std::uniform_int_distribution<int> at(-14, 14);
    std::uniform_real_distribution<double> off(-0.5, 0.5);
    for (const size_t n : {0u, 1u, 3u, 4u, 5u, 9u, 230u}) {
        std::vector<double> x(n), y(n), got(n);
        const double cx = 812.0 + off(rng), cy = 97.0 + off(rng), sigma = 1.7,
                     inv = 1.0 / (2.0 * sigma * sigma);
        for (size_t i = 0; i < n; ++i) {
            x[i] = 812.0 + double(at(rng));
            y[i] = 97.0 + double(at(rng));
        }
        lve::stars_detail::windowWeights(x.data(), y.data(), n, cx, cy, inv, got.data());
        for (size_t i = 0; i < n; ++i) {
            const double d2 = (x[i] - cx) * (x[i] - cx) + (y[i] - cy) * (y[i] - cy);
            const double want = std::exp(-d2 * inv);
            ASSERT_EQ(std::bit_cast<uint64_t>(got[i]), std::bit_cast<uint64_t>(want))
                << "pixel " << i << " of " << n;
        }
    }
}

TEST(ExpOfEach, InPlaceGivesTheSame) {
    std::vector<double> x(37);
    for (size_t i = 0; i < x.size(); ++i) x[i] = -0.37 * double(i);
    std::vector<double> want(x.size());
    for (size_t i = 0; i < x.size(); ++i) want[i] = std::exp(x[i]);
    expOfEach(x.data(), x.data(), x.size());
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_EQ(std::bit_cast<uint64_t>(x[i]), std::bit_cast<uint64_t>(want[i]));
}

// The window's sums take their products four at a time: every sum must be the one the pixel loop
// adds, in its order, from sums already under way, over every length, with weights of 0 and values
// of very different sizes (so that another order of the additions would round apart).
TEST(WindowSums, TheSumsOfThePixelLoopInItsOrder) {
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (size_t n = 0; n <= 41; ++n) {
        std::vector<double> v(n), w(n), x(n), y(n);
        for (size_t i = 0; i < n; ++i) {
            v[i] = u(rng) * std::pow(10.0, double(int(rng() % 13) - 6));
            w[i] = i % 5 == 0 ? 0.0 : u(rng);
            x[i] = double(rng() % 6000);
            y[i] = double(rng() % 4000) + u(rng);
        }
        double sum = 0.25, sx = 1e-3, sy = 17.0;
        double wantSum = sum, wantX = sx, wantY = sy;
        for (size_t i = 0; i < n; ++i) {
            const double wv = v[i] * w[i];
            wantSum += wv;
            wantX += wv * x[i];
            wantY += wv * y[i];
        }
        lve::stars_detail::windowSums(v.data(), w.data(), x.data(), y.data(), n, sum, sx, sy);
        EXPECT_EQ(std::bit_cast<uint64_t>(sum), std::bit_cast<uint64_t>(wantSum)) << n << " pixels";
        EXPECT_EQ(std::bit_cast<uint64_t>(sx), std::bit_cast<uint64_t>(wantX)) << n << " pixels";
        EXPECT_EQ(std::bit_cast<uint64_t>(sy), std::bit_cast<uint64_t>(wantY)) << n << " pixels";
    }
}

// A star centre's passes take the weights and the sums together: each sum must be the one of the
// weights and then the sums over them, over every length around the blocks of four and eight, from
// sums already under way, with a centre on a pixel (an argument of 0, which the library answers) and
// pixels so far out that their weights underflow.
TEST(WindowSums, WithTheirWeightsAreTheWeightsThenTheSums) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    struct Case {
        double cx, cy, sigma, spread;
    };
    for (const Case c :
         {Case{812.3, 97.6, 1.7, 14.0}, Case{812.0, 97.0, 3.2, 9.0}, Case{40.5, 3000.25, 0.5, 90.0}})
        for (size_t n = 0; n <= 43; ++n) {
            std::vector<double> v(n), x(n), y(n), weight(n);
            for (size_t i = 0; i < n; ++i) {
                v[i] = u(rng) * std::pow(10.0, double(int(rng() % 13) - 6));
                x[i] = std::round(c.cx + (2.0 * u(rng) - 1.0) * c.spread);
                y[i] = std::round(c.cy + (2.0 * u(rng) - 1.0) * c.spread);
            }
            if (n > 2) {
                x[2] = std::round(c.cx);
                y[2] = std::round(c.cy);
            }
            const double inv = 1.0 / (2.0 * c.sigma * c.sigma);
            double wantSum = 0.5, wantX = 3.0, wantY = -2.0;
            lve::stars_detail::windowWeights(x.data(), y.data(), n, c.cx, c.cy, inv, weight.data());
            lve::stars_detail::windowSums(v.data(), weight.data(), x.data(), y.data(), n, wantSum, wantX,
                                          wantY);
            double sum = 0.5, sx = 3.0, sy = -2.0;
            std::vector<double> room(n);
            lve::stars_detail::windowCentroidSums(x.data(), y.data(), v.data(), n, c.cx, c.cy, inv,
                                                  room.data(), sum, sx, sy);
            EXPECT_EQ(std::bit_cast<uint64_t>(sum), std::bit_cast<uint64_t>(wantSum)) << n << " pixels";
            EXPECT_EQ(std::bit_cast<uint64_t>(sx), std::bit_cast<uint64_t>(wantX)) << n << " pixels";
            EXPECT_EQ(std::bit_cast<uint64_t>(sy), std::bit_cast<uint64_t>(wantY)) << n << " pixels";
        }
}

} // namespace
