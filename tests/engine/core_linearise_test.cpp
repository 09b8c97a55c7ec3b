// The sRGB decoding over runs must give every float the one-value decoding gives: the lightness,
// and through it every depth, is pinned bit for bit.
#include "lv_linearise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

uint32_t bitsOf(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Every float in [from, to] through lineariseRun, in runs of `run` values at a time, compared with
// linearise(); the count of values that differ, and the first of them.
struct Mismatch {
    uint64_t count = 0;
    float first = 0.0f;
};
Mismatch compareEvery(float from, float to, size_t run) {
    Mismatch m;
    std::vector<float> in(run), out(run);
    float v = from;
    bool done = false;
    while (!done) {
        size_t n = 0;
        for (; n < run && !done; ++n) {
            in[n] = v;
            if (v >= to)
                done = true;
            else
                v = std::nextafter(v, to);
        }
        lve::detail::lineariseRun(in.data(), out.data(), n);
        for (size_t i = 0; i < n; ++i) {
            if (bitsOf(out[i]) == bitsOf(lve::detail::linearise(in[i]))) continue;
            if (m.count++ == 0) m.first = in[i];
        }
    }
    return m;
}

// The whole range the power is taken over, every float of it: the guess is trusted only as far as
// this shows it to agree with the library's power.
TEST(LineariseRun, EveryPoweredFloatAsTheLibraryGivesIt) {
    const Mismatch m = compareEvery(0.04045f, 1.0f, 4096);
    EXPECT_EQ(m.count, 0u) << "first at " << m.first;
}

TEST(LineariseRun, ValuesOutsideThePowerAndOddRunLengths) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> values = {0.0f, -0.0f,  -0.5f, 1e-40f, 0.04045f, 0.0404501f,   0.999999f, 1.0f,
                                       1.5f, 100.0f, inf,   -inf,   nan,      0.5f,         0.2f,      0.0f,
                                       0.7f, 3e38f,  0.3f,  0.04f,  0.9f,     0.123456789f, 0.6f};
    for (size_t n = 0; n <= values.size(); ++n) {
        SCOPED_TRACE(n);
        std::vector<float> out(n, -1.0f);
        lve::detail::lineariseRun(values.data(), out.data(), n);
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(bitsOf(out[i]), bitsOf(lve::detail::linearise(values[i]))) << values[i];
    }
    // In place, as the batches of the lightness decode.
    std::vector<float> same = values;
    lve::detail::lineariseRun(same.data(), same.data(), same.size());
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(bitsOf(same[i]), bitsOf(lve::detail::linearise(values[i]))) << values[i];
}

TEST(LineariseRun, SpecialValuesAtEveryPlaceOfLongRuns) {
    // Runs of every length around the vectors the decoding guesses together (one, several side by
    // side, the last values of a run), each special value at every place of them in turn.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float special[] = {inf, -inf, nan, -0.0f, 1e-40f, 0.04045f, 1.0f, 1.5f, 0.0404501f};
    for (const size_t n :
         {size_t(31), size_t(32), size_t(33), size_t(47), size_t(64), size_t(71), size_t(100)})
        for (size_t place = 0; place < n; ++place) {
            SCOPED_TRACE(testing::Message() << "run " << n << ", place " << place);
            std::vector<float> values(n), out(n, -1.0f);
            for (size_t i = 0; i < n; ++i) values[i] = 0.05f + 0.9f * float(i) / float(n);
            for (size_t k = 0; k < std::size(special); ++k) values[(place + 5 * k) % n] = special[k];
            lve::detail::lineariseRun(values.data(), out.data(), n);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(bitsOf(out[i]), bitsOf(lve::detail::linearise(values[i]))) << values[i];
        }
}

// Values of 8- and 16-bit samples (as the file decoders scale them), which the decoding may take
// from a table: every one of them, whole runs of one depth, of both depths mixed, and with one value
// of neither (its neighbouring float, -0, a sample past the depth's range) at each place, in place
// too.
TEST(LineariseRun, EverySampleValueOfBothDepths) {
    const auto sample = [](int k, int depth) {
        return depth == 8 ? float(k) * (1.0f / 255.0f) : float(k) * (1.0f / 65535.0f);
    };
    std::vector<float> all;
    for (int k = 0; k <= 65535; ++k) all.push_back(sample(k, 16));
    for (int k = 0; k <= 255; ++k) all.push_back(sample(k, 8));
    const auto check = [](const std::vector<float>& values) {
        std::vector<float> out(values.size(), -1.0f), same = values;
        lve::detail::lineariseRun(values.data(), out.data(), values.size());
        lve::detail::lineariseRun(same.data(), same.data(), same.size());
        for (size_t i = 0; i < values.size(); ++i) {
            ASSERT_EQ(bitsOf(out[i]), bitsOf(lve::detail::linearise(values[i]))) << values[i] << " at " << i;
            ASSERT_EQ(bitsOf(same[i]), bitsOf(lve::detail::linearise(values[i]))) << values[i] << " at " << i;
        }
    };
    check(all);
    // 8-bit runs with 16-bit values among them, every other one and one in sixteen.
    for (const int every : {2, 16}) {
        std::vector<float> mixed;
        for (int k = 0; k < 4096; ++k)
            mixed.push_back(k % every == 0 ? sample(k * 13, 16) : sample(k % 256, 8));
        check(mixed);
    }
    const float odd[] = {std::nextafter(sample(77, 8), 1.0f),
                         std::nextafter(sample(30000, 16), 0.0f),
                         -0.0f,
                         sample(256, 8),
                         sample(65536, 16),
                         -sample(3, 8)};
    for (const float o : odd)
        for (size_t place = 0; place < 48; ++place) {
            SCOPED_TRACE(testing::Message() << o << " at " << place);
            std::vector<float> values(48);
            for (size_t i = 0; i < values.size(); ++i) values[i] = sample(int(i * 5 + 40), 8);
            values[place] = o;
            check(values);
        }
}

} // namespace
