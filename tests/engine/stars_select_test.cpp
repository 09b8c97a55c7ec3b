// The selection of ring medians gives the value the library's nth_element
// leaves at the asked position, bit for bit: odd and even counts, every
// position, many equal values, sorted and reversed runs, zeros of one sign or
// both and NaN among the values; and the values are left as the library would
// leave them wherever their order could tell.
#include "lv_stars_select.h"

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

using lve::stars_detail::selectNth;

enum class Values { Noise, FewLevels, Sorted, Reversed, Negative, Zeros, SignedZeros, Holes };

std::vector<float> values(Values kind, size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) {
        const float u = float(rng() >> 8) / float(1 << 24) + 1e-6f;
        switch (kind) {
        case Values::Noise:
            v[i] = u;
            break;
        case Values::FewLevels:
            v[i] = 0.25f + std::floor(u * 3.0f) * 0.25f;
            break;
        case Values::Sorted:
            v[i] = float(i) + 1.0f;
            break;
        case Values::Reversed:
            v[i] = float(n - i);
            break;
        case Values::Negative:
            v[i] = u - 0.5f;
            break;
        case Values::Zeros:
            v[i] = u < 0.4f ? 0.0f : u;
            break;
        case Values::SignedZeros:
            v[i] = u < 0.3f ? 0.0f : u < 0.6f ? -0.0f : u;
            break;
        case Values::Holes:
            v[i] = u < 0.1f ? std::numeric_limits<float>::quiet_NaN() : u;
            break;
        }
    }
    return v;
}

struct Case {
    const char* name;
    Values kind;
};

class SelectNth : public ::testing::TestWithParam<Case> {};

TEST_P(SelectNth, GivesTheLibrarysValueAtEveryPosition) {
    for (const size_t n : {1, 2, 3, 4, 7, 8, 31, 32, 33, 100, 101, 257, 1000, 16384, 16385})
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            const std::vector<float> v = values(GetParam().kind, n, seed * 977 + uint32_t(n));
            for (size_t k = 0; k < n; k += std::max<size_t>(1, n / 17)) {
                std::vector<float> library = v, ours = v;
                std::nth_element(library.begin(), library.begin() + std::ptrdiff_t(k), library.end());
                const float got = selectNth(ours.data(), n, k);
                EXPECT_EQ(0, std::memcmp(&got, &library[k], sizeof(float))) << "n " << n << " k " << k;
                // The values stay as they came, or, where a NaN or zeros of both signs sent them to the
                // library, in the library's order: what is read of them after reads the same.
                const bool bothZeros =
                    std::any_of(v.begin(), v.end(), [](float x) { return x == 0.0f && std::signbit(x); }) &&
                    std::any_of(v.begin(), v.end(), [](float x) { return x == 0.0f && !std::signbit(x); });
                const bool plain = n <= lve::stars_detail::kMostSpare && !bothZeros &&
                                   std::none_of(v.begin(), v.end(), [](float x) { return std::isnan(x); });
                EXPECT_EQ(0, std::memcmp(ours.data(), plain ? v.data() : library.data(), n * sizeof(float)))
                    << "n " << n << " k " << k;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Runs, SelectNth,
                         ::testing::Values(Case{"Noise", Values::Noise}, Case{"FewLevels", Values::FewLevels},
                                           Case{"Sorted", Values::Sorted}, Case{"Reversed", Values::Reversed},
                                           Case{"Negative", Values::Negative}, Case{"Zeros", Values::Zeros},
                                           Case{"SignedZeros", Values::SignedZeros},
                                           Case{"Holes", Values::Holes}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
