// The horizontal pass of eight rows turned across, of one plane or of two at once, gives every
// sample the bits of the sum written out sample by sample, at the plane's ends (where its edge samples
// repeat), inside, for windows narrower than a block and not whole blocks wide, for every radius modulo four,
// and leaves the output outside its columns alone.
#include "blur_sum.h"
#include "lv_dsp_rows_across.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Normalised weights of distance -r .. r (any symmetric kernel sums the same way).
std::vector<float> kernel(int r) {
    std::vector<float> w(size_t(2 * r + 1));
    double sum = 0.0;
    for (int i = -r; i <= r; ++i) sum += std::exp(-0.5 * double(i * i) / double(r * r) * 9.0);
    for (int i = -r; i <= r; ++i)
        w[size_t(i + r)] = float(std::exp(-0.5 * double(i * i) / double(r * r) * 9.0) / sum);
    return w;
}

bool sameBits(float a, float b) {
    uint32_t x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return x == y;
}

TEST(BlurAcross, EightRowsHaveTheBitsOfTheSumSampleBySample) {
    if (!lve::detail::haveEightRowsAcross()) GTEST_SKIP() << "the processor has no AVX-512VL";
    struct Case {
        const char* name;
        int width, x0, x1, r;
    };
    const Case kCases[] = {
        {"inside, whole blocks", 300, 100, 164, 19},  {"left end repeated", 300, 0, 40, 19},
        {"right end repeated", 300, 250, 300, 19},    {"not whole blocks wide", 300, 37, 60, 19},
        {"narrower than a block", 300, 130, 133, 19}, {"plane narrower than the kernel", 13, 0, 13, 19},
        {"one column at each end", 90, 89, 90, 6},    {"narrow kernel", 64, 3, 61, 1},
    };
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-1.0f, 2.0f);
    // One plane on its own, and two planes at once (each must come out as it does alone).
    for (const int planes : {1, 2})
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(planes == 1 ? "one plane" : "two planes");
            const std::vector<float> w = kernel(c.r);
            // The input holds only the columns the window's samples read, as a window's reach does.
            const int origin = std::max(c.x0 - c.r, 0), end = std::min(c.x1 + c.r, c.width);
            const int columns = end - origin;
            const size_t stride = size_t(columns) + 3; // rows apart, as in a taller plane
            std::vector<float> in(stride * 8 * size_t(planes));
            for (float& v : in) v = value(random);
            for (size_t i = 0; i < in.size(); i += 5) in[i] = 0.0f; // runs of masked samples
            const int ow = c.x1 - c.x0;
            const size_t outStride = size_t(ow) + 5;
            const float kUntouched = -7.0f;
            std::vector<float> out(outStride * 8 * size_t(planes), kUntouched);
            std::vector<float> scratch;
            const size_t inPlane = stride * 8, outPlane = outStride * 8;
            if (planes == 1)
                lve::detail::blurEightRowsAcross(in.data(), stride, origin, columns, c.width, c.x0, c.x1,
                                                 out.data(), outStride, w.data() + c.r, c.r, scratch);
            else
                lve::detail::blurEightRowsOfTwoAcross(in.data(), in.data() + inPlane, stride, origin, columns,
                                                      c.width, c.x0, c.x1, out.data(), out.data() + outPlane,
                                                      outStride, w.data() + c.r, c.r, scratch);
            for (int p = 0; p < planes; ++p)
                for (int j = 0; j < 8; ++j) {
                    const float* row = in.data() + size_t(p) * inPlane + size_t(j) * stride;
                    const float* got = out.data() + size_t(p) * outPlane + size_t(j) * outStride;
                    for (int x = c.x0; x < c.x1; ++x) {
                        const float expected = lvtest::blurSum(
                            [&](int i) { return row[std::clamp(x + i, 0, c.width - 1) - origin]; }, w.data(),
                            c.r);
                        ASSERT_TRUE(sameBits(got[x - c.x0], expected))
                            << "plane " << p << " row " << j << " column " << x << ": " << got[x - c.x0]
                            << " instead of " << expected;
                    }
                    for (size_t x = size_t(ow); x < outStride; ++x)
                        ASSERT_EQ(got[x], kUntouched)
                            << "plane " << p << " row " << j << " past column " << x;
                }
        }
}

} // namespace
