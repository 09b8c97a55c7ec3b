#include "blur_sum.h"
#include "lv_dsp.h"
#include "lv_dsp_internal.h"
#include "lv_engine_parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace {

lve::Image randomImage(int w, int h, int kind, unsigned seed) {
    lve::Image img(w, h, kind);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (float& v : img.data) v = u(rng);
    return img;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The blur written the slow, obvious way: one sample at a time, rows then
// columns, borders clamped. The engine's blur must give the same bits;
// `plain` sums each sample's taps one after the other instead of folded.
void referenceBlur(lve::Image& img, float sigma, float tail, bool plain = false) {
    const double k = (tail > 0.0f && tail < 1.0f) ? std::sqrt(-2.0 * std::log(double(tail)))
                                                  : std::sqrt(9.210340416679667);
    const int r = std::max(1, int(std::ceil(double(sigma) * k)));
    std::vector<double> raw;
    double sum = 0.0;
    for (int i = -r; i <= r; ++i) {
        raw.push_back(std::exp(-double(i) * i / (2.0 * double(sigma) * double(sigma))));
        sum += raw.back();
    }
    std::vector<float> w;
    for (double v : raw) w.push_back(float(v) * float(1.0 / sum));
    const int W = img.width, H = img.height;
    std::vector<float> tmp(size_t(W) * H);
    for (int c = 0; c < img.channels; ++c) {
        float* p = img.plane(c);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const auto tap = [&](int i) { return p[y * W + std::clamp(x + i, 0, W - 1)]; };
                tmp[y * W + x] =
                    plain ? lvtest::plainBlurSum(tap, w.data(), r) : lvtest::blurSum(tap, w.data(), r);
            }
        for (int x = 0; x < W; ++x)
            for (int y = 0; y < H; ++y) {
                const auto tap = [&](int i) { return tmp[std::clamp(y + i, 0, H - 1) * W + x]; };
                p[y * W + x] =
                    plain ? lvtest::plainBlurSum(tap, w.data(), r) : lvtest::blurSum(tap, w.data(), r);
            }
    }
}

// Half-width of the blur's footprint: blur a single bright sample in the
// middle of a row and count how far the light spreads.
int footprintRadius(float sigma, float tail) {
    lve::Image img(81, 1, 0);
    img.data[40] = 1.0f;
    lve::gaussianBlur(img, sigma, tail);
    int r = 0;
    for (int x = 0; x < 81; ++x)
        if (img.data[size_t(x)] != 0.0f) r = std::max(r, std::abs(x - 40));
    return r;
}

TEST(GaussianBlur, RadiusFollowsSigmaAndTail) {
    struct Case {
        const char* name;
        float sigma, tail;
        int radius;
    };
    const Case kCases[] = {
        {"small sigma rounds up to 1", 0.3f, 0.01f, 1}, {"sigma 2 at tail 0.01", 2.0f, 0.01f, 7},
        {"sigma 2 at tail 0.5", 2.0f, 0.5f, 3},         {"tail 0 falls back to 0.01", 2.0f, 0.0f, 7},
        {"tail 1 falls back to 0.01", 2.0f, 1.0f, 7},   {"negative tail falls back", 2.0f, -0.5f, 7},
        {"sigma 10 at tail 0.01", 10.0f, 0.01f, 31},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(footprintRadius(c.sigma, c.tail), c.radius);
    }
}

TEST(GaussianBlur, KernelIsGaussianAndNormalised) {
    lve::Image img(41, 1, 0);
    img.data[20] = 1.0f;
    lve::gaussianBlur(img, 2.0f, 0.01f);
    double sum = 0.0;
    for (float v : img.data) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-6);
    EXPECT_NEAR(img.data[21] / img.data[20], std::exp(-1.0 / 8.0), 1e-6);
    EXPECT_NEAR(img.data[24] / img.data[20], std::exp(-16.0 / 8.0), 1e-6);
    EXPECT_EQ(img.data[19], img.data[21]);
}

TEST(GaussianBlur, MatchesTheSampleBySampleDefinitionExactly) {
    struct Case {
        const char* name;
        int w, h, kind;
        float sigma, tail;
    };
    const Case kCases[] = {
        {"small colour image", 37, 23, 1, 1.7f, 0.01f},
        {"kernel wider than the image", 5, 4, 0, 3.0f, 0.01f},
        {"large enough to be split over threads", 301, 263, 1, 2.5f, 0.01f},
        {"one row", 150, 1, 0, 4.0f, 0.2f},
        {"width not a multiple of the strip", 130, 520, 0, 1.0f, 0.01f},
        // The star-free background's blur (radius 19), columns past whole blocks of sixteen.
        {"star-free background's sigma, odd size", 203, 97, 0, 6.0f, 0.01f},
        {"wide kernel, colour, rows not a multiple of four", 77, 263, 1, 6.0f, 0.01f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Image a = randomImage(c.w, c.h, c.kind, 7);
        lve::Image b = a;
        lve::gaussianBlur(a, c.sigma, c.tail);
        referenceBlur(b, c.sigma, c.tail);
        EXPECT_TRUE(sameBits(a.data, b.data));
    }
}

// A window of the blur worked out from the samples in its reach alone has the
// bits of the whole blur, wherever it lies: at each edge and corner (where the
// image's edge samples repeat, not the window's), inside, as one sample or the
// whole image, narrower and wider than the vector blocks; whichever form the
// whole blur takes; and so does the window made and taken a few rows at a time.
TEST(GaussianBlur, AWindowHasTheBitsOfTheWholeBlur) {
    struct Case {
        const char* name;
        int w, h, threads;
        float sigma;
    };
    const Case kCases[] = {
        {"two passes (a kernel taller than a band)", 203, 61, 8, 6.0f},
        {"bands of rows", 157, 700, 8, 6.0f},
        {"one thread", 90, 80, 1, 6.0f},
        {"image smaller than the kernel", 13, 9, 8, 6.0f},
        {"narrow kernel, wide rows", 300, 40, 8, 1.5f},
        {"no blur", 20, 10, 8, 0.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const lve::detail::WorkerCountOverride threads(c.threads);
        lve::Image image = randomImage(c.w, c.h, 1, 11);
        // Runs of zeros, as where a plane is masked.
        for (size_t i = 0; i < image.data.size(); i += 7) image.data[i] = 0.0f;
        lve::Image whole = image;
        lve::gaussianBlur(whole, c.sigma, 0.01f);
        const size_t n = image.planeSize();
        auto spans = [](int size) {
            std::vector<std::pair<int, int>> out = {{0, size}};
            for (const int want : {1, 8, 9, 70}) {
                const int k = std::min(want, size);
                out.push_back({0, k});
                out.push_back({size - k, size});
                out.push_back({(size - k) / 2, (size - k) / 2 + k});
            }
            return out;
        };
        lve::detail::WindowBlur blur(c.w, c.h, c.sigma, 0.01f);
        for (const auto& [x0, x1] : spans(c.w))
            for (const auto& [y0, y1] : spans(c.h)) {
                SCOPED_TRACE(testing::Message()
                             << "window " << x0 << ".." << x1 << " x " << y0 << ".." << y1);
                int ax0, ay0, ax1, ay1;
                blur.reach(x0, y0, x1, y1, ax0, ay0, ax1, ay1);
                ASSERT_EQ(ax0, std::max(x0 - blur.radius(), 0));
                ASSERT_EQ(ay1, std::min(y1 + blur.radius(), c.h));
                std::vector<float> in;
                for (int p = 0; p < 3; ++p)
                    for (int y = ay0; y < ay1; ++y)
                        for (int x = ax0; x < ax1; ++x)
                            in.push_back(image.data[size_t(p) * n + size_t(y) * size_t(c.w) + size_t(x)]);
                std::vector<float> out(size_t(3 * (x1 - x0) * (y1 - y0)), -1.0f), expected;
                blur.run(in.data(), 3, x0, y0, x1, y1, out.data());
                for (int p = 0; p < 3; ++p)
                    for (int y = y0; y < y1; ++y)
                        for (int x = x0; x < x1; ++x)
                            expected.push_back(
                                whole.data[size_t(p) * n + size_t(y) * size_t(c.w) + size_t(x)]);
                ASSERT_TRUE(sameBits(out, expected));
                // Made and taken a few rows at a time: the reach's rows come from `in`, the
                // window's go where run() put them.
                const size_t aw = size_t(ax1 - ax0), ah = size_t(ay1 - ay0), ow = size_t(x1 - x0),
                             oh = size_t(y1 - y0);
                std::vector<float> rowsOut(out.size(), -1.0f);
                int nextReachRow = ay0, nextRow = y0;
                blur.runRows(
                    3, x0, y0, x1, y1,
                    [&](int ay, int count, float* rows, size_t stride) {
                        ASSERT_EQ(ay, nextReachRow);
                        nextReachRow += count;
                        for (int p = 0; p < 3; ++p)
                            for (int j = 0; j < count; ++j)
                                std::copy_n(in.data() + (size_t(p) * ah + size_t(ay - ay0 + j)) * aw, aw,
                                            rows + size_t(p) * stride + size_t(j) * aw);
                    },
                    [&](int y, int count, const float* rows, size_t stride) {
                        ASSERT_EQ(y, nextRow);
                        nextRow += count;
                        for (int p = 0; p < 3; ++p)
                            for (int j = 0; j < count; ++j)
                                std::copy_n(rows + size_t(p) * stride + size_t(j) * ow, ow,
                                            rowsOut.data() + (size_t(p) * oh + size_t(y - y0 + j)) * ow);
                    });
                ASSERT_EQ(nextRow, y1);
                ASSERT_TRUE(sameBits(rowsOut, expected));
            }
    }
}

TEST(GaussianBlur, StaysWithinAMillionthOfThePlainSum) {
    // Folding the symmetric taps and fusing the multiply-adds rounds
    // differently from summing every tap one after the other; the results may
    // move only in the last bits.
    struct Case {
        const char* name;
        int w, h, kind;
        float sigma;
    };
    const Case kCases[] = {
        {"narrow kernel", 97, 61, 1, 2.0f},
        {"wide kernel", 180, 150, 0, 6.0f},
        {"kernel wider than the image", 9, 7, 0, 5.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Image a = randomImage(c.w, c.h, c.kind, 11);
        lve::Image b = a;
        lve::gaussianBlur(a, c.sigma, 0.01f);
        referenceBlur(b, c.sigma, 0.01f, /*plain=*/true);
        float worst = 0.0f;
        for (size_t i = 0; i < a.data.size(); ++i) worst = std::max(worst, std::abs(a.data[i] - b.data[i]));
        EXPECT_LE(worst, 1e-6f);
    }
}

TEST(GaussianBlur, DegenerateInputs) {
    lve::Image constant(30, 20, 1);
    std::fill(constant.data.begin(), constant.data.end(), 0.37f);
    lve::gaussianBlur(constant, 3.0f, 0.01f);
    for (float v : constant.data) ASSERT_NEAR(v, 0.37f, 1e-6f);

    lve::Image one(1, 1, 0);
    one.data[0] = 0.8f;
    lve::gaussianBlur(one, 5.0f, 0.01f);
    EXPECT_NEAR(one.data[0], 0.8f, 1e-6f);

    struct Case {
        const char* name;
        float sigma;
    };
    const Case kNoOp[] = {{"zero sigma", 0.0f},
                          {"negative sigma", -2.0f},
                          {"NaN sigma", std::numeric_limits<float>::quiet_NaN()},
                          {"infinite sigma", std::numeric_limits<float>::infinity()}};
    for (const Case& c : kNoOp) {
        SCOPED_TRACE(c.name);
        lve::Image img = randomImage(9, 7, 1, 3);
        const lve::Image before = img;
        int calls = 0;
        lve::gaussianBlur(img, c.sigma, 0.01f, [&](double) { ++calls; });
        EXPECT_TRUE(sameBits(img.data, before.data));
        EXPECT_EQ(calls, 0);
    }

    lve::Image empty(0, 5, 1);
    lve::gaussianBlur(empty, 2.0f, 0.01f);
    EXPECT_EQ(empty.width, 0);
    EXPECT_TRUE(empty.data.empty());
}

TEST(GaussianBlur, ProgressEverySixtyFourLines) {
    struct Case {
        const char* name;
        int w, h, kind;
    };
    const Case kCases[] = {
        {"3 planes of 100 x 100", 100, 100, 1},
        {"one large plane split over threads", 300, 300, 0},
        {"uneven sizes", 70, 190, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Image img(c.w, c.h, c.kind);
        std::vector<double> got;
        lve::gaussianBlur(img, 1.0f, 0.01f, [&](double f) { got.push_back(f); });
        const int total = img.channels * (c.w + c.h);
        std::vector<double> want;
        for (int k = 64; k <= total; k += 64) want.push_back(double(k) / double(total));
        EXPECT_EQ(got, want);
    }
    std::vector<double> got;
    lve::Image img(100, 100, 1);
    lve::gaussianBlur(img, 1.0f, 0.01f, [&](double f) { got.push_back(f); });
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got.front(), 64.0 / 600.0);
    EXPECT_EQ(got.back(), 576.0 / 600.0);
}

TEST(Lightness, KnownColours) {
    struct Case {
        const char* name;
        int kind;
        std::vector<float> pixel; // one value per plane
        float expected;
        float tolerance;
    };
    const Case kCases[] = {
        {"white", 1, {1, 1, 1}, 1.0f, 0.0f},
        {"black", 1, {0, 0, 0}, 0.0f, 0.0f},
        {"mid grey", 1, {0.5f, 0.5f, 0.5f}, 0.533890f, 2e-6f},
        {"pure red", 1, {1, 0, 0}, 0.532329f, 2e-6f},
        {"pure green", 1, {0, 1, 0}, 0.877370f, 2e-6f},
        {"pure blue", 1, {0, 0, 1}, 0.323026f, 2e-6f},
        {"dark value on the linear segment", 1, {0.02f, 0.02f, 0.02f}, 0.0139829f, 2e-7f},
        {"brighter than white clamps", 1, {2, 2, 2}, 1.0f, 0.0f},
        {"negative clamps", 1, {-0.5f, -0.5f, -0.5f}, 0.0f, 0.0f},
        {"grey plane", 0, {0.5f}, 0.533890f, 2e-6f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Image src(1, 1, c.kind);
        for (int p = 0; p < src.channels; ++p) src.data[size_t(p)] = c.pixel[size_t(p)];
        lve::Image out;
        lve::getLightness(src, out);
        ASSERT_EQ(out.channels, 1);
        EXPECT_EQ(out.kind, 0);
        ASSERT_EQ(out.data.size(), 1u);
        EXPECT_NEAR(out.data[0], c.expected, c.tolerance);
    }
}

// The lightness written the obvious way: sRGB decoding by the library's power, the cube root by the
// library's, one pixel at a time.
float directLightness(const lve::Image& img, size_t i) {
    auto lin = [](float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
    const double y = img.channels >= 3
                         ? 0.7152 * double(lin(img.plane(1)[i])) + 0.2126 * double(lin(img.plane(0)[i])) +
                               0.0722 * double(lin(img.plane(2)[i]))
                         : double(lin(img.plane(0)[i]));
    const double f = y > 0.008856451679035631 ? std::cbrt(y) : (903.2962962962963 * y + 16.0) / 116.0;
    const double l = (116.0 * f - 16.0) / 100.0;
    return float(l < 0.0 ? 0.0 : (l > 1.0 ? 1.0 : l));
}

// Random samples with the values whose decoding or cube root takes another way mixed in: the
// linear segments' ends, zero, one, negatives, brighter than white (a luminance past 64), NaN.
lve::Image mixedImage(int w, int h, int kind, unsigned seed) {
    lve::Image img(w, h, kind);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const float odd[] = {
        0.0f,      1.0f, -0.25f, 0.04045f, 0.0404501f, 0.0999f, 0.1f,
        0.099987f, 5.0f, 20.0f,  1e-9f,    0.9999f,    1.0001f, std::numeric_limits<float>::quiet_NaN()};
    for (float& v : img.data) v = u(rng) < 0.1f ? odd[rng() % std::size(odd)] : u(rng) * 1.2f;
    return img;
}

// How many of a kept lightness's marks are not the bitwise comparison of the base with the image.
size_t wrongMarks(const lve::Image& base, const lve::Image& img, const std::vector<uint8_t>& differs) {
    size_t wrong = 0;
    for (size_t i = 0; i < img.planeSize(); ++i) {
        bool other = false;
        for (int c = 0; c < base.channels; ++c)
            other = other || std::memcmp(base.plane(c) + i, img.plane(c) + i, sizeof(float)) != 0;
        wrong += differs[i] != (other ? 1 : 0);
    }
    return wrong;
}

// How many samples of a kept lightness are not the direct formula's for the base, bit for bit.
size_t wrongSamples(const lve::Image& base, const lve::Image& kept) {
    size_t wrong = 0;
    for (size_t i = 0; i < base.planeSize(); ++i) {
        const float direct = directLightness(base, i);
        wrong += std::memcmp(&kept.data[i], &direct, sizeof direct) != 0;
    }
    return wrong;
}

TEST(Lightness, EverySampleAsTheDirectFormulaGivesIt) {
    for (const int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        const lve::Image img = mixedImage(301, 203, kind, 5);
        lve::Image whole;
        lve::getLightness(img, whole);
        // A base that differs from the image in some pixels, measured only there after the image.
        lve::Image base = img;
        std::mt19937 rng(9);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        for (int c = 0; c < base.channels; ++c)
            for (size_t i = 0; i < base.planeSize(); ++i)
                if ((i / 37) % 3 == 0) base.plane(c)[i] = u(rng);
        lve::Image kept = whole;
        std::vector<uint8_t> differs(img.planeSize(), 0);
        lve::updateLightness(base, img, differs, kept);
        ASSERT_EQ(whole.data.size(), img.planeSize());
        ASSERT_EQ(kept.data.size(), img.planeSize());
        size_t wrongWhole = 0, wrongKept = 0;
        for (size_t i = 0; i < img.planeSize(); ++i) {
            const float a = directLightness(img, i), b = directLightness(base, i);
            wrongWhole += std::memcmp(&whole.data[i], &a, sizeof a) != 0;
            wrongKept += std::memcmp(&kept.data[i], &b, sizeof b) != 0;
        }
        EXPECT_EQ(wrongWhole, 0u);
        EXPECT_EQ(wrongKept, 0u);
    }
}

// Pictures of many sizes, so that the measure's vectors of pixels (one, several side by side, the last
// pixels short of a vector) meet every remainder, with the values that leave a pixel to the library's
// cube root or to the linear segment at every place of them: every sample as the direct formula gives it.
TEST(Lightness, SpecialValuesAtEveryPlaceOfPicturesOfManySizes) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float special[] = {inf, -inf, nan, -0.0f, 0.0f, -1.0f, 0.04045f, 1.0f, 30.0f, 1e-30f, 0.5f};
    for (const int kind : {0, 1})
        for (const int w : {1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 63, 64, 65, 97}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", width " << w);
            lve::Image img = mixedImage(w, 29, kind, unsigned(w));
            for (int c = 0; c < img.channels; ++c)
                for (size_t i = 0; i < img.planeSize(); ++i)
                    if ((i + size_t(c)) % 3 == 0)
                        img.plane(c)[i] = special[(i / 3 + size_t(c)) % std::size(special)];
            lve::Image out;
            lve::getLightness(img, out);
            ASSERT_EQ(out.data.size(), img.planeSize());
            size_t wrong = 0;
            for (size_t i = 0; i < img.planeSize(); ++i) {
                const float want = directLightness(img, i);
                wrong += std::memcmp(&out.data[i], &want, sizeof want) != 0;
            }
            EXPECT_EQ(wrong, 0u);
        }
}

// A kept lightness follows a base that changes from step to step: a pixel that differs from the image
// in any one plane, at any place in a run of pixels compared together (the first, the last, one
// between), by its bits alone (-0 for 0, a NaN of another payload), and a pixel that differed the
// step before and is the image's again. Every sample is the whole measurement's and every mark the
// bitwise comparison's.
TEST(Lightness, AKeptLightnessFollowsEveryChangeOfTheBase) {
    const auto otherNaN = [] {
        uint32_t bits = 0x7fc00001u;
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    };
    for (const int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        lve::Image img = mixedImage(160, 7, kind, 3);
        const size_t n = img.planeSize();
        img.data[40] = 0.0f;
        img.data[41] = std::numeric_limits<float>::quiet_NaN();
        lve::Image kept;
        lve::getLightness(img, kept);
        std::vector<uint8_t> differs(n, 0);
        lve::Image base = img;
        for (int step = 0; step < 4; ++step) {
            SCOPED_TRACE(step);
            base = img;
            // Pixels of step s: every position of a run of 16 in turn, plane by plane; the pixels of the
            // step before are the image's again.
            for (size_t i = size_t(step); i < n; i += 17) {
                const int plane = int(i / 17) % base.channels;
                base.plane(plane)[i] += 0.125f;
            }
            if (step == 1) {
                base.data[40] = -0.0f;
                base.data[41] = otherNaN();
            }
            lve::updateLightness(base, img, differs, kept);
            lve::Image whole;
            lve::getLightness(base, whole);
            ASSERT_EQ(kept.data.size(), n);
            size_t unlikeWhole = 0;
            for (size_t i = 0; i < n; ++i)
                unlikeWhole += std::memcmp(&kept.data[i], &whole.data[i], sizeof(float)) != 0;
            EXPECT_EQ(unlikeWhole, 0u);
            EXPECT_EQ(wrongMarks(base, img, differs), 0u);
        }
    }
}

// A kept lightness follows a base that changes in long stretches, as a starless base does where the
// stars were: stretches that start and end anywhere in a run of pixels compared together and cross
// rows, their values bright or all in the dark segment, stretches that differed the step before and
// differ again or are the image's again, and a step that gives the image back whole. Every sample is
// the direct formula's and every mark the bitwise comparison's, on one thread and on several.
TEST(Lightness, AKeptLightnessFollowsStretchesOfChange) {
    struct Step {
        unsigned seed;
        int stretches; // 0: the image itself
        float darkest, brightest;
    };
    const Step steps[] = {{11, 40, 0.0f, 1.1f},
                          {12, 40, 0.0f, 0.09f},
                          {13, 25, 0.05f, 1.0f},
                          {0, 0, 0, 0},
                          {14, 60, -0.1f, 0.3f}};
    for (const int threads : {1, 4}) {
        const lve::detail::WorkerCountLimit limit(threads);
        for (const int kind : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "threads " << threads << " kind " << kind);
            const lve::Image img = mixedImage(203, 61, kind, 21);
            const size_t n = img.planeSize();
            lve::Image kept;
            lve::getLightness(img, kept);
            std::vector<uint8_t> differs(n, 0);
            lve::Image base = img;
            for (const Step& step : steps) {
                SCOPED_TRACE(step.seed);
                std::mt19937 rng(step.seed);
                std::uniform_real_distribution<float> value(step.darkest, step.brightest);
                // Half of the last step's stretches stay as they were; the rest of the base is the
                // image's again before this step's stretches are laid over it.
                for (size_t i = 0; i < n; ++i)
                    if ((i / 97) % 2 == 0 || step.stretches == 0)
                        for (int c = 0; c < base.channels; ++c) base.plane(c)[i] = img.plane(c)[i];
                for (int k = 0; k < step.stretches; ++k) {
                    const size_t start = rng() % n;
                    const size_t end = std::min(n, start + 1 + rng() % 300);
                    for (size_t i = start; i < end; ++i)
                        for (int c = 0; c < base.channels; ++c) base.plane(c)[i] = value(rng);
                }
                lve::updateLightness(base, img, differs, kept);
                ASSERT_EQ(kept.data.size(), n);
                EXPECT_EQ(wrongSamples(base, kept), 0u);
                EXPECT_EQ(wrongMarks(base, img, differs), 0u);
            }
        }
    }
}

// A kept lightness follows a base whose runs of pixels compared together differ in part, each in a
// count of its own from 1 to 15 at a place of its own, so that the runs packed for one decode fill it
// to every count short of full, its last run ending at the batch's end and short of it: every sample
// is the direct formula's and every mark the bitwise comparison's.
TEST(Lightness, AKeptLightnessFollowsRunsThatDifferInPart) {
    constexpr size_t kRun = 16;
    for (const int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        const lve::Image img = mixedImage(512, 41, kind, 31);
        const size_t n = img.planeSize();
        lve::Image kept;
        lve::getLightness(img, kept);
        std::vector<uint8_t> differs(n, 0);
        // Step 0: run r differs in 1 + r % 15 pixels from place r % 7 on (wrapping in the run), step 1
        // in 15 - r % 15 from place r % 5 on: a run differs in part in both, in other pixels.
        for (int step = 0; step < 2; ++step) {
            SCOPED_TRACE(step);
            lve::Image base = img;
            for (size_t run = 0; run * kRun < n; ++run) {
                const size_t count = step == 0 ? 1 + run % 15 : 15 - run % 15;
                const size_t first = step == 0 ? run % 7 : run % 5;
                for (size_t j = 0; j < count; ++j) {
                    const size_t i = run * kRun + (first + j) % kRun;
                    if (i < n) base.plane(int(j) % base.channels)[i] += 0.25f;
                }
            }
            lve::updateLightness(base, img, differs, kept);
            ASSERT_EQ(kept.data.size(), n);
            EXPECT_EQ(wrongSamples(base, kept), 0u);
            EXPECT_EQ(wrongMarks(base, img, differs), 0u);
        }
    }
}

TEST(Lightness, TwoPlanesUseThePlaneZeroOnly) {
    lve::Image src(2, 1, 0);
    src.channels = 2;
    src.data = {0.5f, 1.0f, 0.0f, 0.0f}; // plane 0, then plane 1
    lve::Image out;
    lve::getLightness(src, out);
    ASSERT_EQ(out.data.size(), 2u);
    EXPECT_NEAR(out.data[0], 0.533890f, 2e-6f);
    EXPECT_EQ(out.data[1], 1.0f);
}

TEST(Lightness, UnusableSourceGivesZeroPlaneOfItsSize) {
    lve::Image src(4, 3, 1);
    src.channels = 0;
    lve::Image out(9, 9, 1);
    lve::getLightness(src, out);
    EXPECT_EQ(out.width, 4);
    EXPECT_EQ(out.height, 3);
    EXPECT_EQ(out.channels, 1);
    EXPECT_EQ(out.kind, 0);
    ASSERT_EQ(out.data.size(), 12u);
    for (float v : out.data) EXPECT_EQ(v, 0.0f);
}

TEST(Lightness, SourceAndOutputMayBeOneRecord) {
    lve::Image img = randomImage(300, 250, 1, 11); // large enough to be split over threads
    lve::Image separate;
    lve::getLightness(img, separate);
    lve::getLightness(img, img);
    EXPECT_EQ(img.channels, 1);
    EXPECT_TRUE(sameBits(img.data, separate.data));
}

TEST(AreaResample, Cases) {
    struct Case {
        const char* name;
        int sw, sh, kind;
        std::vector<float> src; // plane 0
        int w, h;
        std::vector<float> want; // plane 0
    };
    const Case kCases[] = {
        {"halving averages 2 x 2 blocks",
         4,
         4,
         0,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         2,
         2,
         {2.5f, 4.5f, 10.5f, 12.5f}},
        {"2 x 2 to 3 x 3 repeats samples", 2, 2, 0, {1, 2, 3, 4}, 3, 3, {1, 1, 2, 1, 1, 2, 3, 3, 4}},
        {"3 to 2 columns uses uneven blocks", 3, 1, 0, {1, 2, 6}, 2, 1, {1, 4}},
        {"whole image to one sample", 3, 2, 0, {1, 2, 3, 4, 5, 6}, 1, 1, {3.5f}},
        {"zero-size target", 3, 2, 0, {1, 2, 3, 4, 5, 6}, 0, 4, {}},
        {"negative target size reads as 0", 3, 2, 0, {1, 2, 3, 4, 5, 6}, -2, 2, {}},
        {"empty source gives zeros", 0, 0, 0, {}, 2, 1, {0, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Image src(c.sw, c.sh, c.kind);
        std::copy(c.src.begin(), c.src.end(), src.data.begin());
        lve::Image out;
        lve::areaResample(src, c.w, c.h, out);
        EXPECT_EQ(out.width, std::max(c.w, 0));
        EXPECT_EQ(out.height, std::max(c.h, 0));
        EXPECT_EQ(out.channels, 1);
        EXPECT_EQ(out.kind, 0);
        EXPECT_EQ(out.data, c.want);
    }
}

TEST(AreaResample, ChannelsAndKind) {
    struct Case {
        const char* name;
        int channels, kind;
        int w, h; // target
        int wantChannels, wantKind;
    };
    const Case kCases[] = {
        {"colour stays colour", 3, 1, 2, 2, 3, 1},
        {"two planes become one", 2, 7, 2, 2, 1, 0},
        {"same size copies even two planes", 2, 7, 4, 4, 2, 7},
        {"same size copies kind", 1, 5, 4, 4, 1, 5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Image src(4, 4, 0);
        src.channels = c.channels;
        src.kind = c.kind;
        src.data.resize(16 * size_t(c.channels));
        for (size_t i = 0; i < src.data.size(); ++i) src.data[i] = float(i);
        lve::Image out;
        lve::areaResample(src, c.w, c.h, out);
        EXPECT_EQ(out.channels, c.wantChannels);
        EXPECT_EQ(out.kind, c.wantKind);
        if (c.w == 4) {
            EXPECT_EQ(out.data, src.data);
        } else {
            ASSERT_EQ(out.data.size(), size_t(c.w * c.h * c.wantChannels));
            EXPECT_EQ(out.data[0], 2.5f); // plane 0, first block
            if (c.wantChannels == 3) {
                EXPECT_EQ(out.data[4], 18.5f); // plane 1, first block
            }
        }
    }
}

TEST(AreaResample, ReducesALargeImageWithTheSameResultAsBlocks) {
    lve::Image src = randomImage(400, 300, 1, 5);
    lve::Image out;
    lve::areaResample(src, 100, 75, out);
    ASSERT_EQ(out.data.size(), size_t(100 * 75 * 3));
    for (int c = 0; c < 3; c += 2)
        for (int oy = 0; oy < 75; oy += 37)
            for (int ox = 0; ox < 100; ox += 33) {
                double sum = 0.0;
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x) sum += src.plane(c)[(oy * 4 + y) * 400 + ox * 4 + x];
                EXPECT_EQ(out.plane(c)[oy * 100 + ox], float(sum / 16.0));
            }
    lve::areaResample(src, 100, 75, src); // source and output may be one record
    EXPECT_TRUE(sameBits(src.data, out.data));
}

TEST(LocalMean, RadiusAboveZeroIsTheBlur) {
    const lve::Image src = randomImage(20, 15, 1, 9);
    for (double radius : {0.0, -1.0}) {
        SCOPED_TRACE(radius);
        lve::Image img = src;
        lve::localMean(img, radius);
        EXPECT_TRUE(sameBits(img.data, src.data));
    }
    lve::Image a = src, b = src;
    lve::localMean(a, 2.2);
    lve::gaussianBlur(b, 2.2f, 0.01f);
    EXPECT_TRUE(sameBits(a.data, b.data));
}

TEST(GuidedFilter, RadiusZeroReturnsTheInput) {
    const lve::Image guide = randomImage(16, 12, 0, 1);
    const lve::Image input = randomImage(16, 12, 0, 2);
    lve::Image img = input;
    lve::guidedFilter(guide, img, 0.0, 0.01f);
    for (size_t i = 0; i < img.data.size(); ++i) ASSERT_NEAR(img.data[i], input.data[i], 1e-6f);
}

TEST(GuidedFilter, KeepsEdgesOfTheGuideThatABlurSmears) {
    // A vertical step edge with noise on both sides; the guide is the clean step.
    lve::Image guide(64, 32, 0);
    lve::Image img(64, 32, 0);
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            const float step = x < 32 ? 0.2f : 0.8f;
            guide.data[size_t(y * 64 + x)] = step;
            img.data[size_t(y * 64 + x)] = step + noise(rng);
        }
    lve::Image blurred = img;
    lve::localMean(blurred, 4.0);
    lve::guidedFilter(guide, img, 4.0, 0.0002f);
    const int y = 16;
    // Next to the edge the blur mixes both sides; the guided filter does not.
    EXPECT_GT(std::abs(blurred.data[size_t(y * 64 + 31)] - 0.2f), 0.1f);
    EXPECT_NEAR(img.data[size_t(y * 64 + 31)], 0.2f, 0.03f);
    EXPECT_NEAR(img.data[size_t(y * 64 + 32)], 0.8f, 0.03f);
    // Away from the edge the noise is smoothed.
    float spread = 0.0f;
    for (int x = 4; x < 24; ++x) spread = std::max(spread, std::abs(img.data[size_t(y * 64 + x)] - 0.2f));
    EXPECT_LT(spread, 0.03f);
}

TEST(GuidedFilter, ProgressRunsThroughSixStepsThenOne) {
    lve::Image guide(200, 180, 0);
    lve::Image img(200, 180, 0);
    std::vector<double> got;
    lve::guidedFilter(guide, img, 3.0, 0.01f, [&](double f) { got.push_back(f); });
    // Each of the six local means reports its own blur's fractions within its sixth.
    std::vector<double> want;
    for (int k = 0; k < 6; ++k)
        for (int n = 64; n <= 380; n += 64) want.push_back((double(k) + double(n) / 380.0) / 6.0);
    want.push_back(1.0);
    EXPECT_EQ(got, want);
}

TEST(GuidedFilter, TallPlaneReportsTheSameProgressAsAnyOther) {
    // Tall enough to be filtered in chunks of rows; the reports are still
    // those of six whole-plane local means one after the other.
    lve::Image guide = randomImage(64, 1400, 0, 4);
    lve::Image img = randomImage(64, 1400, 0, 5);
    std::vector<double> got;
    lve::guidedFilter(guide, img, 2.0, 0.01f, [&](double f) { got.push_back(f); });
    std::vector<double> want;
    for (int k = 0; k < 6; ++k)
        for (int n = 64; n <= 1464; n += 64) want.push_back((double(k) + double(n) / 1464.0) / 6.0);
    want.push_back(1.0);
    EXPECT_EQ(got, want);
}

TEST(GuidedFilter, ColourGuideFiltersPlaneZeroWithWholeImageProgress) {
    // A 3-plane guide: only its first plane guides, but each local mean
    // reports progress as a blur of the whole 3-plane copy.
    lve::Image guide = randomImage(40, 30, 1, 3);
    lve::Image grey(40, 30, 0);
    std::copy(guide.data.begin(), guide.data.begin() + 1200, grey.data.begin());
    const lve::Image input = randomImage(40, 30, 0, 8);
    lve::Image a = input, b = input;
    std::vector<double> got;
    lve::guidedFilter(guide, a, 2.0, 0.001f, [&](double f) { got.push_back(f); });
    lve::guidedFilter(grey, b, 2.0, 0.001f);
    EXPECT_TRUE(sameBits(a.data, b.data));
    std::vector<double> sixth0;
    for (double f : got)
        if (f < 1.0 / 6.0) sixth0.push_back(f);
    std::vector<double> want;
    for (int n = 64; n <= 3 * 70; n += 64) want.push_back(double(n) / 210.0 / 6.0);
    EXPECT_EQ(sixth0, want);
}

TEST(GuidedFilter, MismatchedSizesLeaveTheImageAlone) {
    struct Case {
        const char* name;
        int gw, gh, iw, ih;
    };
    const Case kCases[] = {
        {"image smaller than the guide", 10, 10, 5, 5},
        {"empty guide", 0, 10, 10, 10},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const lve::Image guide = randomImage(c.gw, c.gh, 0, 1);
        lve::Image img = randomImage(c.iw, c.ih, 0, 2);
        const lve::Image before = img;
        lve::guidedFilter(guide, img, 2.0, 0.01f);
        EXPECT_TRUE(sameBits(img.data, before.data));
    }
}

// The smallest and largest output sample, found as the filter writes them: exactly what a plain loop
// over the output finds (NaN passed over), and the output the same bits as without them, for a plane
// filtered whole and one filtered in chunks of rows, with the guide's mean given or blurred, on one
// thread or several. Where a zero would be an end (its sign then depends on the order of the samples)
// or the filter does not take its banded form, the range is not known.
TEST(GuidedFilter, TheRangeFoundAsItWritesIsThePlainLoopsOverTheOutput) {
    struct Case {
        const char* name;
        int w, h;
        double radius;
        bool mean, nan, zero, known;
    };
    const Case kCases[] = {
        {"whole plane", 700, 500, 2.0, false, false, false, true},
        {"chunks of rows", 120, 3000, 2.0, false, false, false, true},
        {"chunks over the guide's mean", 120, 3000, 2.0, true, false, false, true},
        {"whole plane over the guide's mean", 700, 500, 3.0, true, false, false, true},
        {"a NaN in the input", 700, 500, 2.0, false, true, false, true},
        {"an output of zeros", 700, 500, 2.0, false, false, true, false},
        {"radius 0: no banded form", 60, 50, 0.0, false, false, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const lve::Image guide = randomImage(c.w, c.h, 0, 3);
        lve::Image input = randomImage(c.w, c.h, 0, 4);
        for (size_t i = 0; i < input.data.size(); ++i) input.data[i] -= 0.5f; // ends below and above 0
        if (c.nan) input.data[input.data.size() / 2 + 7] = std::numeric_limits<float>::quiet_NaN();
        if (c.zero) std::fill(input.data.begin(), input.data.end(), 0.0f);
        lve::Image want;
        lve::guidedFilter(guide, input, want, c.radius, 0.01f);
        float lo = INFINITY, hi = -INFINITY;
        for (const float v : want.data) {
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
        for (const int threads : {1, 3, 8}) {
            SCOPED_TRACE(threads);
            const lve::detail::WorkerCountOverride count(threads);
            lve::Image got;
            lve::SampleRange range;
            range.known = !c.known; // overwritten
            if (c.mean) {
                got = guide;
                lve::gaussianBlur(got, float(c.radius), 0.01f);
                ASSERT_TRUE(lve::guidedFilterTakesGuideMean(guide, c.radius));
                lve::guidedFilterOverGuideMean(guide, input, got, c.radius, 0.01f, {}, &range);
            } else {
                lve::guidedFilter(guide, input, got, c.radius, 0.01f, {}, &range);
            }
            EXPECT_TRUE(sameBits(got.data, want.data));
            EXPECT_EQ(range.known, c.known);
            if (!c.known || !range.known) continue;
            EXPECT_EQ(std::memcmp(&range.lo, &lo, sizeof lo), 0) << range.lo << " " << lo;
            EXPECT_EQ(std::memcmp(&range.hi, &hi, sizeof hi), 0) << range.hi << " " << hi;
        }
    }
}

} // namespace
