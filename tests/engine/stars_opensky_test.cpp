// The open sky's level, counted on every core, is the bits of the library's
// selection over the photograph's sample: on noise, on the few levels of an
// 8-bit photograph, below zero, on a black sky, with zeros of both signs or
// NaN among the samples, and on planes of a handful of pixels.
#include "lv_stars_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using lve::stars_detail::openSkyLevel;

// Every 7th pixel and the library's selection at 5 % of the way up.
double selected(const std::vector<float>& plane) {
    std::vector<float> sample;
    for (size_t i = 0; i < plane.size(); i += 7) sample.push_back(plane[i]);
    const size_t k = size_t(double(sample.size() - 1) * 0.05);
    std::nth_element(sample.begin(), sample.begin() + std::ptrdiff_t(k), sample.end());
    return sample[k];
}

enum class Sky { Noise, EightBit, BelowZero, Black, Zeros, Holes };

std::vector<float> sky(Sky kind, size_t n) {
    std::mt19937 rng(uint32_t(n) * 13u + uint32_t(kind));
    std::vector<float> p(n);
    for (float& v : p) {
        const float u = float(rng() >> 8) / float(1 << 24);
        switch (kind) {
        case Sky::Noise:
            v = 0.02f + u;
            break;
        case Sky::EightBit:
            v = std::floor((0.05f + 0.2f * u * u) * 255.0f) / 255.0f;
            break;
        case Sky::BelowZero:
            v = u - 0.03f;
            break;
        case Sky::Black:
            v = u < 0.2f ? 0.0f : u;
            break;
        case Sky::Zeros:
            v = u < 0.2f ? (u < 0.1f ? 0.0f : -0.0f) : u;
            break;
        case Sky::Holes:
            v = u < 0.01f ? std::numeric_limits<float>::quiet_NaN() : u;
            break;
        }
    }
    return p;
}

struct Case {
    const char* name;
    Sky kind;
};

class OpenSky : public ::testing::TestWithParam<Case> {};

TEST_P(OpenSky, IsTheLibrarysSelectionOfTheSample) {
    const int sizes[][2] = {{1, 1}, {7, 1}, {8, 1}, {15, 3}, {64, 64}, {641, 479}, {2000, 1500}};
    for (const auto& wh : sizes) {
        const std::vector<float> plane = sky(GetParam().kind, size_t(wh[0]) * size_t(wh[1]));
        const double want = selected(plane), got = openSkyLevel(plane.data(), wh[0], wh[1]);
        EXPECT_EQ(0, std::memcmp(&want, &got, sizeof want))
            << wh[0] << "x" << wh[1] << ": " << got << " for " << want;
    }
}

INSTANTIATE_TEST_SUITE_P(Skies, OpenSky,
                         ::testing::Values(Case{"Noise", Sky::Noise}, Case{"EightBit", Sky::EightBit},
                                           Case{"BelowZero", Sky::BelowZero}, Case{"Black", Sky::Black},
                                           Case{"Zeros", Sky::Zeros}, Case{"Holes", Sky::Holes}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
