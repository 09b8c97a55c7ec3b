// The fast filters, grade and depth cues against references written the
// slow, obvious way from their definitions, one sample at a time. The engine
// runs its loops in bands, strips, vectors and threads and skips library
// calls where it can prove the result; none of that may change a single bit.
#include "blur_sum.h"
#include "lv_depth.h"
#include "lv_depth_cues.h"
#include "lv_dsp.h"
#include "lv_engine.h"
#include "lv_engine_parallel.h"
#include "lv_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using lve::Image;

// Compares raw bytes rather than using ==, so -0 and +0 count as different and two NaNs with the
// same bits count as equal. The size test comes first because memcmp reads a.size() floats from
// both vectors.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Index of the first sample whose bits differ, or -1.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    // A length mismatch is reported as a difference at index 0, so a result of the wrong size
    // fails the tests' comparison with -1 instead of being read past its end.
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return long(i);
    return -1;
}

// The same arguments give the same samples, since the generator is seeded on each call. The guided
// filter test relies on this when it builds its input a second time to show that the filter left
// it unwritten. Planes are filled one after another, in storage order.
Image randomImage(int w, int h, int kind, unsigned seed, float lo = 0.0f, float hi = 1.0f) {
    Image img(w, h, kind);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(lo, hi);
    for (float& v : img.data) v = u(rng);
    return img;
}

// A smooth field with noise and a few bright points, like a photograph.
Image nebula(int w, int h, unsigned seed) {
    Image img(w, h, 1);
    const size_t n = img.planeSize();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(0.0f, 0.05f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Samples are stored plane after plane: channel c of pixel i lies at c * n + i, with i
            // counted row by row.
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            const float cloud = 0.3f + 0.25f * std::sin(float(x) * 0.031f) * std::cos(float(y) * 0.027f);
            // About one pixel in 397 gets 0.6 added in its three planes. The cloud runs from 0.05
            // to 0.55, so with noise a bright point in plane 0 can reach about 1.2, above the
            // usual 0..1 range. The draw is made before the pixel's three noise draws; another
            // order would give a different picture for the same seed.
            const float star = (rng() % 397u) == 0 ? 0.6f : 0.0f;
            for (int c = 0; c < 3; ++c)
                img.data[size_t(c) * n + i] = cloud * (1.0f - 0.2f * c) + noise(rng) + star;
        }
    return img;
}

// ---- References -----------------------------------------------------------

std::vector<float> refKernel(float sigma, float tail, int& r) {
    // The kernel ends where exp(-k * k / 2) has fallen to the tail, hence k = sqrt(-2 ln tail).
    // Tail 0.01 gives k of about 3.035, so sigma 2 gives a radius of ceil(6.07) = 7 and 15
    // weights. A tail outside (0, 1), or NaN, takes the fixed root, also about 3.035.
    const double k = (tail > 0.0f && tail < 1.0f) ? std::sqrt(-2.0 * std::log(double(tail)))
                                                  : std::sqrt(9.210340416679667);
    // At least one neighbour on each side is kept, so a very small sigma still gives three
    // weights.
    r = std::max(1, int(std::ceil(double(sigma) * k)));
    std::vector<double> raw;
    double sum = 0.0;
    for (int i = -r; i <= r; ++i) {
        raw.push_back(std::exp(-double(i) * i / (2.0 * double(sigma) * double(sigma))));
        sum += raw.back();
    }
    std::vector<float> w;
    // The weights are summed in double, but each one and the reciprocal of the sum are rounded to
    // float before they are multiplied. Dividing in double and rounding once can differ in the
    // last bit, and the tests compare bits.
    for (double v : raw) w.push_back(float(v) * float(1.0 / sum));
    return w;
}

// Blurs one W x H plane in place: rows, then columns, borders clamped.
void refBlurPlane(float* p, int W, int H, float sigma, float tail) {
    // Written as a negated comparison so that NaN is caught along with zero and negative sigmas.
    // In these cases, and for an infinite sigma, the plane keeps its samples.
    if (!(sigma > 0.0f) || !std::isfinite(sigma)) return;
    int r = 0;
    const std::vector<float> w = refKernel(sigma, tail, r);
    // The row pass reads only p and the column pass reads only tmp, so neither meets a sample it
    // has already replaced. That is what lets the result go back into p.
    std::vector<float> tmp(size_t(W) * size_t(H));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Taps beyond the border repeat the edge sample: at x = 1 with radius 7, the taps for
            // i = -7 to -1 all read column 0. The weights therefore need no rescaling near the
            // edges.
            const auto tap = [&](int i) { return p[size_t(y) * W + size_t(std::clamp(x + i, 0, W - 1))]; };
            tmp[size_t(y) * W + size_t(x)] = lvtest::blurSum(tap, w.data(), r);
        }
    for (int x = 0; x < W; ++x)
        for (int y = 0; y < H; ++y) {
            const auto tap = [&](int i) { return tmp[size_t(std::clamp(y + i, 0, H - 1)) * W + size_t(x)]; };
            p[size_t(y) * W + size_t(x)] = lvtest::blurSum(tap, w.data(), r);
        }
}

// The radius serves as the Gaussian's sigma, not as a count of samples: radius 2 reaches 7 samples
// each way. With radius 0 the plane is left alone, so each sample is its own mean.
void refLocalMean(std::vector<float>& plane, int W, int H, double radius) {
    if (radius > 0.0) refBlurPlane(plane.data(), W, H, float(radius), 0.01f);
}

// The sRGB decoding curve, computed in float throughout. Negative values take the straight part,
// and NaN fails the comparison and passes through the power as NaN. The threshold itself belongs
// to the straight part: 0.04045 gives about 0.00313.
float refLinearise(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float refLightnessOf(double y) {
    const double f = y > 0.008856451679035631 ? std::cbrt(y) : (903.2962962962963 * y + 16.0) / 116.0;
    const double l = 116.0 * f - 16.0;
    const double v = l / 100.0;
    return float(v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v));
}

Image refLightness(const Image& src) {
    Image out(src.width, src.height, 0);
    for (size_t i = 0; i < src.planeSize(); ++i) {
        double y;
        // Green is added first, then red, then blue. Floating-point addition depends on its order,
        // so rearranging the terms could change the last bit. An image with fewer than three
        // planes uses plane 0 as its luminance.
        if (src.channels >= 3)
            y = 0.7152 * double(refLinearise(src.plane(1)[i])) +
                0.2126 * double(refLinearise(src.plane(0)[i])) +
                0.0722 * double(refLinearise(src.plane(2)[i]));
        else
            y = refLinearise(src.plane(0)[i]);
        out.data[i] = refLightnessOf(y);
    }
    return out;
}

// The guided filter of plane 0 of `image` (of the guide's geometry) under plane 0 of `guide`.
void refGuided(const Image& guide, Image& image, double radius, float eps) {
    const int W = guide.width, H = guide.height;
    const size_t n = guide.planeSize();
    // Only the first n samples are copied, so a colour guide acts through plane 0 alone. P is a
    // copy as well, and the image needs at least as many samples as one plane of the guide.
    std::vector<float> I(guide.data.begin(), guide.data.begin() + std::ptrdiff_t(n));
    std::vector<float> P(image.data.begin(), image.data.begin() + std::ptrdiff_t(n));
    std::vector<float> meanI = I, meanP = P, ii(n), ip(n);
    refLocalMean(meanI, W, H, radius);
    // The image's own mean is blurred in the image's width and height, whereas the product and the
    // coefficients below use the guide's. This matters when the shapes differ, as with a 300 x 200
    // guide and a 200 x 300 image: samples are paired by index, not by position.
    refLocalMean(meanP, image.width, image.height, radius);
    for (size_t i = 0; i < n; ++i) {
        // The products are rounded to float before they are blurred, so the variance and
        // covariance below start from rounded values.
        ii[i] = I[i] * I[i];
        ip[i] = P[i] * I[i];
    }
    refLocalMean(ii, W, H, radius);
    refLocalMean(ip, W, H, radius);
    std::vector<float> a(n), b(n);
    for (size_t i = 0; i < n; ++i) {
        const double mi = meanI[i], mp = meanP[i];
        // The slope is the covariance of image and guide over the guide's variance plus eps. With
        // an image equal to its guide, a variance of 0.01 and eps 0.01 give a slope of 0.5,
        // halfway between the sample and its mean. Where the guide is flat the slope is near 0 and
        // the local mean takes over.
        const double av = (double(ip[i]) - mi * mp) / (double(ii[i]) - mi * mi + double(eps));
        a[i] = float(av);
        b[i] = float(mp - av * mi);
    }
    // Averaging the coefficients is a second blur on top of the first, so an output sample depends
    // on inputs up to two kernel radii away: 14 samples for radius 2.
    refLocalMean(a, W, H, radius);
    refLocalMean(b, W, H, radius);
    for (size_t i = 0; i < n; ++i) image.data[i] = float(double(I[i]) * double(a[i]) + double(b[i]));
}

float refEdgeEps(float e) {
    double eps = e < 0.0f ? 0.1002 : (e > 1.0f ? 0.0002 : 0.1 * (1.0 - e) * (1.0 - e) + 0.0002);
    if (!(eps >= 0.0002)) eps = 0.0002;
    return float(eps);
}

// The cue depth for settings without colour rows, star mask, external map,
// anchor or depth model.
Image refDepth(const Image& src, const lve::LVParams& p) {
    const int W = src.width, H = src.height;
    const size_t N = src.planeSize();
    const Image L = refLightness(src);
    double wL = 0, wS = 0, wN = 0;
    int nearC = 0, farC = 2;
    // The narrowband part needs three planes and a positive weight, otherwise wN stays 0 and the
    // term is skipped below. A channel number outside 0..2 falls back to plane 0 for near and
    // plane 2 for far.
    if (p.narrowbandEnabled && p.narrowbandWeight > 0.0f && src.channels >= 3) {
        nearC = (p.nearChannel >= 0 && p.nearChannel <= 2) ? p.nearChannel : 0;
        farC = (p.farChannel >= 0 && p.farChannel <= 2) ? p.farChannel : 2;
        wN = p.narrowbandWeight;
    }
    if (p.luminanceEnabled) {
        wL = p.luminanceWeight;
        wS = p.structureWeight;
    }
    const double T = (wL + wS) + wN;
    Image D(W, H, 0);
    // With no positive total weight there is nothing to divide by, so the depth is returned before
    // any cue is computed.
    if (T <= 0.0) return D;
    std::vector<float> S = L.data;
    if (p.structureScale > 0.0f) refBlurPlane(S.data(), W, H, p.structureScale, 0.01f);
    // Structure is the absolute difference between the lightness and its own blur. With a
    // structure scale of 0, S is still the lightness itself and finite samples give 0.
    for (size_t i = 0; i < N; ++i) S[i] = float(std::fabs(double(L.data[i]) - double(S[i])));
    std::vector<uint64_t> hist(1024, 0);
    for (float v : S) {
        const double b = double(v) * 1024.0;
        // Values from 1023/1024 upward share the last bin. Zero, and NaN, which fails both
        // comparisons, go to bin 0, so the index stays inside the table.
        ++hist[b >= 1023.0 ? 1023 : (b > 0.0 ? size_t(b) : 0)];
    }
    double q = 1.0;
    uint64_t run = 0;
    for (int k = 0; k < 1024; ++k) {
        run += hist[size_t(k)];
        // Finds the first bin at which 99.5 % of the samples are counted and takes its middle as
        // the reference strength. Bin 51 gives 51.5 / 1024, about 0.0503, and so a gain near 19.9.
        // Using a high percentile keeps a few bright points from setting the scale.
        if (run >= uint64_t(double(N) * 0.995)) {
            q = (k + 0.5) / 1024.0;
            break;
        }
    }
    const double gain = q > 0.000001 ? 1.0 / q : 0.0;
    for (size_t i = 0; i < N; ++i) {
        double sum = double(L.data[i]) * wL;
        // Structure above the reference strength is held at 1, so the strongest samples cannot
        // outweigh the other cues.
        if (wS != 0.0) sum += std::min(double(S[i]) * gain, 1.0) * wS;
        if (wN != 0.0) {
            const double nv = src.plane(nearC)[i];
            // The near channel's share of both: near 0.6 and far 0.2 give about 0.75. The small
            // constant keeps the quotient at 0 when both are 0.
            sum += nv / (double(src.plane(farC)[i]) + nv + 0.000001) * wN;
        }
        // The sum is multiplied by the reciprocal of T rather than divided by T, which can round
        // differently. Inversion happens in double, before the rounding to float and before the
        // smoothing.
        const double v = sum * (1.0 / T);
        D.data[i] = float(p.invertDepth ? 1.0 - v : v);
    }
    if (p.smoothness > 0.0f) refGuided(L, D, p.smoothness, refEdgeEps(p.edgePreservation));
    // With the running value as first argument, std::min and std::max keep it when v is NaN, so
    // NaN samples do not affect the range. Of two equal zeros, the one met first stays.
    float lo = INFINITY, hi = -INFINITY;
    for (float v : D.data) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    const double span = double(hi) - double(lo);
    for (float& v : D.data) {
        // A depth without any spread becomes 0 throughout instead of dividing by zero. The gamma
        // follows the normalisation, so its base lies in 0..1 and a positive gamma leaves both
        // ends where they are.
        double x = span > 0.0 ? (double(v) - double(lo)) * (1.0 / span) : 0.0;
        if (p.depthGamma != 1.0f) x = std::pow(x, double(p.depthGamma));
        v = float(x);
    }
    return D;
}

// NaN fails the first comparison and becomes 0, and -0 becomes +0. A NaN sample therefore leaves
// the grade's level step as 0 and does not spread to the other channels.
double clamp01(double v) {
    return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
}

// The post grade of one pixel, step by step.
void refGradePixel(const lve::LVParams& p, float& rf, float& gf, float& bf, bool colour) {
    const double lo = p.postBlack;
    const double range = double(p.postWhite) - double(p.postBlack);
    // A range below 0.0001, reversed levels included, is replaced by a gain of 10000, which is
    // nearly a threshold. With black and white both 0.2, a value of 0.2001 already reaches about 1
    // and anything at or below 0.2 gives 0.
    const double gain = range < 0.0001 ? 10000.0 : 1.0 / range;
    // A post gamma of 1.2 gives an exponent of about 0.833. At 0.01 and below the exponent is held
    // at 100, which also avoids a division by zero.
    const double expo = p.postGamma > 0.01f ? 1.0 / double(p.postGamma) : 100.0;
    auto tone = [&](double v) {
        double t = clamp01((v - lo) * gain);
        if (p.postGamma != 1.0f) t = std::pow(t, expo);
        // Brightness is added first and contrast then stretches about 0.5, so contrast scales the
        // brightness shift too. With contrast 0.1 and no brightness, 0.7 becomes 0.2 * 1.1 + 0.5 =
        // 0.72.
        return clamp01((t + double(p.postBrightness) - 0.5) * (1.0 + double(p.postContrast)) + 0.5);
    };
    // A one-plane image gets the tone curve only. gf and bf are neither read nor written here, so
    // the caller may pass the same dummy for both.
    if (!colour) {
        rf = float(tone(rf));
        return;
    }
    double r = tone(rf), g = tone(gf), b = tone(bf);
    if (p.postTemperature != 0.0f || p.postTint != 0.0f) {
        r = clamp01(r * (1.0 + 0.3 * double(p.postTemperature)));
        g = clamp01(g * (1.0 - 0.3 * double(p.postTint)));
        b = clamp01(b * (1.0 - 0.3 * double(p.postTemperature)));
    }
    if (p.postSaturation != 0.0f || p.postVibrance != 0.0f) {
        const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
        const double s0 = mx > 1e-9 ? (mx - mn) / mx : 0.0;
        // Vibrance counts for less the more saturated the pixel already is. At a saturation of
        // 0.25, vibrance 0.1 and saturation 0.2 give 1.075 * 1.2 = 1.29, the factor by which each
        // channel moves away from the luminance y. A grey pixel has no distance to scale.
        const double k = (1.0 + double(p.postVibrance) * (1.0 - s0)) * (1.0 + double(p.postSaturation));
        r = clamp01(y + (r - y) * k);
        g = clamp01(y + (g - y) * k);
        b = clamp01(y + (b - y) * k);
    }
    if (p.postHue != 0.0f) {
        const double v = std::max({r, g, b});
        const double c = v - std::min({r, g, b});
        const double s = v > 1e-9 ? c / v : 0.0;
        double h = 0.0;
        // A pixel with almost no chroma has no usable hue, so h stays 0 and the division by c is
        // avoided.
        if (c >= 1e-9) {
            if (v == r) {
                h = (g - b) / c;
                // With red largest, blue above green gives a negative hue, and adding 6 brings it
                // to the end of the circle: -0.5 becomes 5.5 sixths.
                if (b > g) h += 6.0;
            } else if (v == g) {
                h = (b - r) / c + 2.0;
            } else {
                h = (r - g) / c + 4.0;
            }
            h /= 6.0;
        }
        h += double(p.postHue) / 360.0;
        // Subtracting the floor wraps the hue into one turn in either direction: 0.1 turned by
        // -120 degrees is about -0.233 and becomes about 0.767.
        h -= std::floor(h);
        const double h6 = 6.0 * h;
        const double fl = std::floor(h6);
        // A tiny negative hue can round to exactly 1 when wrapped, which makes fl equal to 6; the
        // remainder sends it back to sector 0. The range test also keeps the conversion to int
        // within bounds.
        const int sector = fl >= 0.0 && fl <= 6.0 ? int(fl) % 6 : 0;
        const double f = h6 - fl;
        // Rebuilds the colour from hue, saturation and value. For (0.8, 0.4, 0.4) turned by 120
        // degrees, v is 0.8, s is 0.5, the sector is 2 and f is 0, so pp and t are both 0.4 and
        // the result is (0.4, 0.8, 0.4).
        const double pp = v * (1.0 - s), q = v * (1.0 - f * s), t = v * (1.0 - (1.0 - f) * s);
        switch (sector) {
        case 0:
            r = v, g = t, b = pp;
            break;
        case 1:
            r = q, g = v, b = pp;
            break;
        case 2:
            r = pp, g = v, b = t;
            break;
        case 3:
            r = pp, g = q, b = v;
            break;
        case 4:
            r = t, g = pp, b = v;
            break;
        default:
            r = v, g = pp, b = q;
            break;
        }
    }
    rf = float(clamp01(r));
    gf = float(clamp01(g));
    bf = float(clamp01(b));
}

// ---- Tests ----------------------------------------------------------------

TEST(BlurReference, EveryFormOfTheBlurGivesTheSameBits) {
    struct Case {
        const char* name;
        int w, h, kind;
        float sigma;
    };
    // At tail 0.01 the radii are 7 for sigma 2, 10 for sigma 3, 16 for sigma 5 and 31 for sigma
    // 10. In the single row and the single column, one of the two passes finds the same sample
    // under each tap.
    const Case kCases[] = {
        {"many bands blurred in place", 600, 800, 1, 2.0f},
        {"kernel too wide for bands: two passes", 300, 100, 0, 5.0f},
        {"bands and two column strips", 4300, 1000, 0, 10.0f},
        {"a single row", 5000, 1, 0, 3.0f},
        {"a single column", 1, 3000, 0, 3.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Image img = randomImage(c.w, c.h, c.kind, 21);
        Image want = img;
        // The reference knows nothing of threads, so it is computed once per case and serves each
        // thread count. The engine blurs a whole image, the reference one plane at a time.
        for (int p = 0; p < want.channels; ++p) refBlurPlane(want.plane(p), c.w, c.h, c.sigma, 0.01f);
        // Any thread count: the plane splits into other bands and strips.
        for (const int threads : {1, 3, 8}) {
            SCOPED_TRACE(threads);
            const lve::detail::WorkerCountOverride count(threads);
            Image out = img;
            lve::gaussianBlur(out, c.sigma, 0.01f);
            EXPECT_EQ(firstDifference(out.data, want.data), -1);
        }
    }
}

TEST(BlurReference, RowBlocksBordersAndOddSizesGiveTheSameBits) {
    // The vertical pass works on a few output rows at once and the horizontal
    // one on blocks of samples, its clamped ends too: planes shorter than the
    // kernel or than one block, bands that end in a short remainder, odd
    // widths and kernels wider than the row must still give the bits of the
    // sample-by-sample blur,
    // both in place, through the row sink that keeps no plane and through the sink while the rows
    // are stored in a plane of the caller's.
    struct Case {
        const char* name;
        int w, h;
        float sigma;
    };
    // The sizes are set against the kernel: sigma 2 has 15 weights, as many as the 15-row plane
    // has rows, and sigma 6 has 39 over three rows. Sigma 12 has 75 across 61 columns and sigma 95
    // has 579 across 600. Changing a sigma or a size can move a case off the edge it was chosen
    // for.
    const Case kCases[] = {
        {"two rows", 45, 2, 2.0f},
        {"three rows under a kernel taller than the plane", 33, 3, 6.0f},
        {"five rows", 29, 5, 1.0f},
        {"one row past a block", 70, 17, 2.0f},
        {"as tall as the kernel", 41, 15, 2.0f},
        {"a few rows taller than the kernel", 41, 21, 2.0f},
        {"odd width and height", 257, 131, 2.0f},
        {"tall narrow plane in bands", 9, 1203, 1.5f},
        {"wide kernel over rows in no whole number of blocks", 150, 203, 6.0f},
        {"rows whose clamped ends are wider than a block", 61, 9, 12.0f},
        {"clamped ends too long for the stack", 600, 6, 95.0f},
        {"no blur at all", 37, 11, 0.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Image img = randomImage(c.w, c.h, 0, 5);
        Image want = img;
        refBlurPlane(want.data.data(), c.w, c.h, c.sigma, 0.01f);
        for (const int threads : {1, 3, 8}) {
            SCOPED_TRACE(threads);
            const lve::detail::WorkerCountOverride count(threads);
            Image out = img;
            lve::gaussianBlur(out, c.sigma, 0.01f);
            EXPECT_EQ(firstDifference(out.data, want.data), -1);

            // Filled with NaN beforehand because the reference holds none here: a sample that the
            // sink never receives fails the comparison instead of passing by chance.
            std::vector<float> rows(img.data.size(), std::numeric_limits<float>::quiet_NaN());
            // The sink gets a piece of row y covering columns x0 up to but not including x1, and
            // blurred points at the sample for x0. A row may arrive in several pieces, hence the
            // copy by offset.
            lve::detail::blurPlaneRows(img.data.data(), c.w, c.h, c.sigma, 0.01f,
                                       [&](int y, int x0, int x1, const float* blurred) {
                                           std::memcpy(rows.data() + size_t(y) * size_t(c.w) + size_t(x0),
                                                       blurred, size_t(x1 - x0) * sizeof(float));
                                       });
            EXPECT_EQ(firstDifference(rows, want.data), -1);

            std::vector<float> stored(img.data.size(), std::numeric_limits<float>::quiet_NaN());
            std::vector<float> passed(img.data.size(), std::numeric_limits<float>::quiet_NaN());
            // Records whether the pointer handed to the sink is the address of that very sample in
            // the caller's plane, not of a copy elsewhere. Matching contents alone would not show
            // this.
            bool readFromStore = true;
            lve::detail::blurPlaneRows(
                img.data.data(), c.w, c.h, c.sigma, 0.01f,
                [&](int y, int x0, int x1, const float* blurred) {
                    const size_t at = size_t(y) * size_t(c.w) + size_t(x0);
                    readFromStore = readFromStore && blurred == stored.data() + at;
                    std::memcpy(passed.data() + at, blurred, size_t(x1 - x0) * sizeof(float));
                },
                stored.data());
            EXPECT_EQ(firstDifference(stored, want.data), -1);
            EXPECT_EQ(firstDifference(passed, want.data), -1);
            EXPECT_TRUE(readFromStore);
        }
    }
}

TEST(LightnessReference, SameBitsOverEveryKindOfValue) {
    // Every 16-bit grey level, random colours, values far outside 0..1, and
    // the special values.
    Image grey(65536, 1, 1);
    for (int k = 0; k < 65536; ++k)
        for (int c = 0; c < 3; ++c) grey.plane(c)[k] = float(k) / 65535.0f;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Image special(8, 1, 1);
    // The planes read this list shifted by one place each, so a pixel mixes neighbouring values:
    // pixel 0 has 0, -0 and 0.04045, and pixel 6 has infinity, NaN and 0. The value 0.04045 sits
    // on the branch of the decoding curve. Results are compared as bits, so NaN outputs must match
    // in their bits too.
    const float values[8] = {0.0f, -0.0f, 0.04045f, 1.0f, 25.0f, 400.0f, inf, nan};
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 3; ++c) special.plane(c)[k] = values[(k + c) % 8];
    struct Case {
        const char* name;
        Image src;
    };
    const Case kCases[] = {
        {"16-bit grey levels", grey},
        {"random colours", randomImage(700, 500, 1, 3)},
        {"bright and negative values", randomImage(300, 200, 1, 4, -2.0f, 30.0f)},
        {"one plane", randomImage(400, 300, 0, 5)},
        {"special values", special},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Image out;
        lve::getLightness(c.src, out);
        EXPECT_EQ(firstDifference(out.data, refLightness(c.src).data), -1);
    }
}

TEST(GuidedFilterReference, SameBitsInEveryLayout) {
    struct Case {
        const char* name;
        int gw, gh, guideKind;
        int iw, ih; // the filtered image's geometry (same pixel count as the guide)
        double radius;
        float eps;
    };
    // Radius 2 reaches 14 samples over both blurs and radius 6 reaches 38 in a plane of only 60
    // rows. The differently shaped pair holds 60000 samples on each side, which the pairing by
    // index needs.
    const Case kCases[] = {
        {"bands of a large plane", 640, 480, 0, 640, 480, 2.0, 0.01f},
        {"colour guide", 500, 400, 1, 500, 400, 3.0, 0.001f},
        {"radius too wide for bands", 200, 60, 0, 200, 60, 6.0, 0.01f},
        {"image of another shape", 300, 200, 0, 200, 300, 2.0, 0.01f},
        {"radius 0", 120, 90, 0, 120, 90, 0.0, 0.01f},
        {"small image", 17, 11, 0, 17, 11, 1.5, 0.05f},
        {"tall plane, filtered in chunks of rows", 96, 1400, 0, 96, 1400, 2.0, 0.01f},
        {"tall plane with a colour guide and a wider kernel", 80, 1300, 1, 80, 1300, 3.0, 0.001f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Image guide = nebula(c.gw, c.gh, 8);
        Image g = guide;
        // For a one-plane guide, only the first plane of the three-plane picture is kept. The
        // filter then sees the same guide values as it would from the colour picture.
        if (c.guideKind == 0) {
            g = Image(c.gw, c.gh, 0);
            std::copy(guide.data.begin(), guide.data.begin() + std::ptrdiff_t(g.data.size()), g.data.begin());
        }
        const Image input = randomImage(c.iw, c.ih, 0, 9);
        Image want = input;
        refGuided(g, want, c.radius, c.eps);
        // Any thread count: the plane splits into other bands and chunks.
        for (const int threads : {1, 3, 8}) {
            SCOPED_TRACE(threads);
            const lve::detail::WorkerCountOverride count(threads);
            Image img = input;
            lve::guidedFilter(g, img, c.radius, c.eps);
            EXPECT_EQ(firstDifference(img.data, want.data), -1);
            // Into an image of its own, whatever that held; the input stays as it was.
            Image out = randomImage(7, 5, 1, 3);
            lve::guidedFilter(g, input, out, c.radius, c.eps);
            EXPECT_EQ(firstDifference(out.data, want.data), -1);
            // The shape is checked on its own because equal samples cannot tell a 300 x 200 image
            // from a 200 x 300 one.
            EXPECT_EQ(out.width, input.width);
            EXPECT_EQ(out.height, input.height);
            EXPECT_EQ(out.channels, input.channels);
            EXPECT_EQ(firstDifference(input.data, randomImage(c.iw, c.ih, 0, 9).data), -1);
        }
    }
}

TEST(DepthReference, CueDepthMatchesTheStepByStepDefinition) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. Each case
        // changes only the settings it names, on a freshly made LVParams.
        void (*set)(lve::LVParams&);
    };
    const Case kCases[] = {
        {"default settings", [](lve::LVParams&) {}},
        {"narrowband, inverted, gamma",
         [](lve::LVParams& p) {
             p.narrowbandEnabled = true;
             p.narrowbandWeight = 0.7f;
             p.nearChannel = 1;
             p.invertDepth = true;
             p.depthGamma = 1.3f;
         }},
        {"wide structure and smoothing",
         [](lve::LVParams& p) {
             p.structureScale = 6.0f;
             p.smoothness = 7.0f;
             p.edgePreservation = 0.2f;
         }},
        {"no smoothing", [](lve::LVParams& p) { p.smoothness = 0.0f; }},
    };
    const Image src = nebula(520, 390, 12);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::LVParams p;
        c.set(p);
        Image out;
        lve::buildDepthMap(src, p, {}, out);
        EXPECT_EQ(firstDifference(out.data, refDepth(src, p).data), -1);

        // The sum before the smoothing, weighed under another smoothness and edge preservation (which
        // it does not read), smoothed and finished under these settings: the same depth.
        lve::LVParams other = p;
        other.smoothness = p.smoothness + 1.5f;
        other.edgePreservation = 0.9f;
        Image unsmoothed, sum, cues;
        lve::buildUnsmoothedCueSum(src, other, {}, unsmoothed);
        // A copy taken before the smoothing, so that a write into its input shows up as a
        // difference.
        const Image weighed = unsmoothed;
        lve::smoothCueSum(src, p, {}, unsmoothed, sum);
        EXPECT_EQ(firstDifference(unsmoothed.data, weighed.data), -1) << "the kept sum is left as it was";
        lve::finishDepthCues(src, p, {}, sum, cues);
        EXPECT_EQ(firstDifference(cues.data, refDepth(src, p).data), -1);
    }
}

// The cue depth normalises its sum between the sum's smallest and largest sample as a plain loop
// finds them, NaN passed over: wherever in the plane they lie, in sums of any length, and of -0 and +0
// the one met first (its sign reaches the depth of a sample that is itself a zero).
TEST(DepthReference, TheSumIsNormalisedBetweenItsFirstSmallestAndLargestSamples) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        int w, h;
        // Applied in list order after the random fill. The indices count row by row, so 426 is the
        // last sample of the 61 x 7 plane and 19999 the last of the 50 x 400 one.
        std::vector<std::pair<int, float>> set; // sample index, value
    };
    const Case kCases[] = {
        {"extremes in the middle", 64, 8, {{200, -0.5f}, {77, 3.0f}}},
        {"extremes in the last samples", 61, 7, {{426, -0.5f}, {425, 3.0f}}},
        {"NaN first and around the extremes", 64, 8, {{0, nan}, {1, nan}, {300, -0.5f}, {301, nan}}},
        {"+0 met before -0 as the smallest", 64, 8, {{9, 0.0f}, {33, -0.0f}, {34, -0.0f}}},
        {"-0 met before +0 as the smallest", 64, 8, {{9, -0.0f}, {33, 0.0f}}},
        {"-0 before +0 as the largest", 64, 8, {{9, -0.0f}, {40, 0.0f}}},
        {"a tall plane over many bands", 50, 400, {{15000, -1.0f}, {19999, 2.0f}, {3, 0.0f}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Image src = nebula(c.w, c.h, 4);
        Image sum = randomImage(c.w, c.h, 0, 6, 0.1f, 0.9f);
        // The case's name decides this, so renaming a case to include or drop "largest" changes
        // what it tests. The samples must be made negative before the listed zeros are set, or a
        // zero would not be the largest.
        const bool largestIsZero = std::string(c.name).find("largest") != std::string::npos;
        if (largestIsZero)
            for (float& v : sum.data) v = -v; // all below 0: a zero is the largest
        for (const auto& [at, v] : c.set) sum.data[size_t(at)] = v;
        float lo = INFINITY, hi = -INFINITY;
        for (const float v : sum.data) {
            // Strict comparisons do both jobs: NaN never replaces a bound, and a zero of the other
            // sign does not replace the zero met first.
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
        std::vector<float> want(sum.data.size());
        const double inv = 1.0 / (double(hi) - double(lo));
        // Shows why the first zero matters: a sample of -0 less a minimum of +0 is -0, but less a
        // minimum of -0 it is +0. The bit comparison sees that difference.
        for (size_t i = 0; i < want.size(); ++i) want[i] = float((double(sum.data[i]) - double(lo)) * inv);
        const lve::LVParams p; // depth gamma 1: normalised only
        for (const int threads : {1, 3, 8}) {
            SCOPED_TRACE(threads);
            const lve::detail::WorkerCountOverride count(threads);
            Image out;
            lve::finishDepthCues(src, p, {}, sum, out);
            EXPECT_EQ(firstDifference(out.data, want), -1);
        }
    }
}

// The smoothing's mean of its guide is the structure's blur when the smoothness is the structure
// scale: kept by the unsmoothed sum's build in the coming sum's storage and read by the smoothing, the
// cue depth is still the step-by-step one, in bands and in chunks of rows, on any thread count.
TEST(DepthReference, SmoothingOverTheKeptStructureBlurGivesTheSameCueDepth) {
    struct Shape {
        const char* name;
        int w, h;
    };
    const Shape kShapes[] = {
        {"bands of a large plane", 520, 390},
        {"tall plane, filtered in chunks of rows", 96, 1400},
        {"small image", 17, 11},
    };
    struct Scales {
        float structure, smoothness;
    };
    // The last pair differs on purpose: the structure blur at 2 is not the guide's mean at 3, so
    // nothing may be kept and the smoothing has to compute the mean itself.
    const Scales kScales[] = {{2.0f, 2.0f}, {3.0f, 3.0f}, {2.0f, 3.0f}};
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const Image src = nebula(shape.w, shape.h, 21);
        Image lightness;
        lve::getLightness(src, lightness);
        for (const Scales& scales : kScales) {
            SCOPED_TRACE(scales.smoothness);
            lve::LVParams p;
            p.structureScale = scales.structure;
            p.smoothness = scales.smoothness;
            const Image want = refDepth(src, p);
            for (const int threads : {1, 3, 8}) {
                SCOPED_TRACE(threads);
                const lve::detail::WorkerCountOverride count(threads);
                // Kept where the smoothing's blur takes the banded form (a large plane's always does).
                const bool shared = scales.structure == scales.smoothness &&
                                    lve::guidedFilterTakesGuideMean(lightness, p.smoothness);
                // For the wide shape the expected answer is fixed here. Without this, a query that
                // always said no would leave the shared path untested while the results still
                // matched.
                if (shape.w > 100) {
                    EXPECT_EQ(shared, scales.structure == scales.smoothness);
                }
                Image unsmoothed, cues;
                Image sum = randomImage(9, 4, 0, 2); // whatever the last sum's storage held
                // With the last argument given, sum receives the structure blur when the call
                // returns true. Otherwise its contents must not be taken for a mean.
                const bool kept = lve::buildUnsmoothedCueSum(src, p, {}, unsmoothed, {}, {}, nullptr, &sum);
                EXPECT_EQ(kept, shared);
                const Image weighed = unsmoothed;
                // sum is both input and output: when kept is true it arrives holding the guide's
                // mean and leaves holding the smoothed sum. The flag must be the one the build
                // returned, since true with other contents would feed the filter a wrong mean.
                lve::smoothCueSum(src, p, {}, unsmoothed, sum, {}, {}, kept);
                EXPECT_EQ(firstDifference(unsmoothed.data, weighed.data), -1)
                    << "the kept sum is left as it was";
                lve::finishDepthCues(src, p, {}, sum, cues);
                EXPECT_EQ(firstDifference(cues.data, want.data), -1);
            }
        }
    }
}

// Planes wide enough to be filtered in several column strips and tall enough for several bands of
// rows: in place, into an image of its own and over the guide's mean (whose storage the output
// overwrites), every sample is the reference's, whatever the split into bands and strips.
TEST(GuidedFilterReference, StripsAndBandsGiveTheSameBits) {
    struct Case {
        const char* name;
        int w, h;
        double radius;
        float eps;
    };
    // The radii give kernels reaching 7 samples for 2, 5 for 1.5 and 16 for 5, and the filter's
    // two blurs double that. The widths and heights are tied to how the engine splits a plane, so
    // they need choosing again if that split changes.
    const Case kCases[] = {
        {"two strips", 1601, 301, 2.0, 0.01f},
        {"three strips of a wider kernel", 1603, 701, 5.0, 0.001f},
        {"one strip of an odd size", 333, 517, 1.5, 0.05f},
        // A last strip of 5 columns, narrower than the reach of 14 (the guide's mean given or not).
        {"a last strip narrower than the reach", 1351, 301, 2.0, 0.01f},
        {"a last strip narrower than the reach over the guide's mean", 1541, 301, 2.0, 0.01f},
        // Tall enough for bands that taper to one short band a thread at the end (3 threads; 2 and 8
        // in the taller one), of row counts that do not divide evenly.
        {"bands tapering to the end", 1601, 701, 2.0, 0.01f},
        {"bands tapering to the end for eight threads", 1543, 1811, 2.0, 0.01f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Image guide = randomImage(c.w, c.h, 0, 21);
        const Image input = randomImage(c.w, c.h, 0, 22);
        Image want = input;
        refGuided(guide, want, c.radius, c.eps);
        // The guide's mean is the same Gaussian the reference takes, with the radius as sigma and
        // tail 0.01. Another tail would give another mean and other bits.
        Image mean = guide;
        lve::gaussianBlur(mean, float(c.radius), 0.01f);
        for (const int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(threads);
            const lve::detail::WorkerCountOverride count(threads);
            Image inPlace = input;
            lve::guidedFilter(guide, inPlace, c.radius, c.eps);
            EXPECT_EQ(firstDifference(inPlace.data, want.data), -1);
            Image own;
            lve::guidedFilter(guide, input, own, c.radius, c.eps);
            EXPECT_EQ(firstDifference(own.data, want.data), -1);
            // Checked first, and fatal to the test, because the call below is made only for guides
            // and radii that can take a given mean.
            ASSERT_TRUE(lve::guidedFilterTakesGuideMean(guide, c.radius));
            // A new copy for each thread count, since the filter replaces the mean with its
            // output.
            Image overMean = mean;
            lve::guidedFilterOverGuideMean(guide, input, overMean, c.radius, c.eps);
            EXPECT_EQ(firstDifference(overMean.data, want.data), -1);
        }
    }
}

// The guided filter over a given mean of its guide reads that mean: with the guide's own mean it gives
// the filter's bits, and a mean off by one sample changes the result around that sample.
TEST(GuidedFilterReference, OverTheGuidesMeanReadsThatMean) {
    for (const auto& [w, h] : {std::pair{520, 390}, std::pair{96, 1400}}) {
        SCOPED_TRACE(h);
        const Image src = nebula(w, h, 5);
        Image lightness;
        lve::getLightness(src, lightness);
        lve::LVParams p; // structure scale and smoothness 2
        Image unsmoothed, mean;
        // The mean comes from the cue build's own output rather than from a separate blur, which
        // ties what that build keeps to what the filter expects. The test stops here if nothing
        // was kept.
        ASSERT_TRUE(lve::buildUnsmoothedCueSum(src, p, {}, unsmoothed, {}, {}, nullptr, &mean));
        const Image input = randomImage(w, h, 0, 9);
        for (const int threads : {1, 3, 8}) {
            SCOPED_TRACE(threads);
            const lve::detail::WorkerCountOverride count(threads);
            Image want;
            lve::guidedFilter(lightness, input, want, 2.0, 0.01f);
            Image out = mean;
            lve::guidedFilterOverGuideMean(lightness, input, out, 2.0, 0.01f);
            EXPECT_EQ(firstDifference(out.data, want.data), -1);
            Image off = mean;
            const size_t at = size_t(h / 2) * size_t(w) + size_t(w / 2);
            // Shifts the mean at the plane's centre by far more than rounding could, so a filter
            // that ignored the given mean and computed its own would still match and fail the next
            // check.
            off.data[at] += 0.25f;
            lve::guidedFilterOverGuideMean(lightness, input, off, 2.0, 0.01f);
            EXPECT_NE(firstDifference(off.data, want.data), -1);
            // The altered mean changes the coefficients at that one sample, and the last blur
            // spreads them by its radius of 7 rows. The compared part ends 8 rows above the
            // sample, so it must be untouched.
            EXPECT_EQ(
                firstDifference(std::vector<float>(off.data.begin(), off.data.begin() + long(at) - 8 * w),
                                std::vector<float>(want.data.begin(), want.data.begin() + long(at) - 8 * w)),
                -1)
                << "rows far above the changed sample keep their values";
        }
    }
}

TEST(PostGradeReference, SameBitsAsTheStepByStepGrade) {
    struct Case {
        const char* name;
        void (*set)(lve::LVParams&);
    };
    // The third case reaches both special branches of the tone curve: equal black and white give
    // the gain of 10000, and gamma 0.005 gives the exponent of 100. The second has a gain of about
    // 1 / 0.7 and a negative hue turn.
    const Case kCases[] = {
        {"everything at once",
         [](lve::LVParams& p) {
             p.postGamma = 1.2f;
             p.postContrast = 0.1f;
             p.postTemperature = 0.1f;
             p.postSaturation = 0.2f;
             p.postVibrance = 0.1f;
             p.postHue = 15.0f;
         }},
        {"levels and hue turned back",
         [](lve::LVParams& p) {
             p.postBlack = 0.1f;
             p.postWhite = 0.8f;
             p.postHue = -120.0f;
             p.postTint = 0.2f;
         }},
        {"threshold and low gamma",
         [](lve::LVParams& p) {
             p.postWhite = 0.2f;
             p.postBlack = 0.2f;
             p.postGamma = 0.005f;
             p.postBrightness = 0.05f;
         }},
    };
    // The range runs past both ends of 0..1 so that the clamps take effect, and the NaN put into
    // plane 0 below must come out as the reference has it.
    Image src = randomImage(900, 700, 1, 14, -0.2f, 1.3f);
    src.data[5] = std::numeric_limits<float>::quiet_NaN();
    for (int k = 0; k < 300; ++k)
        src.data[size_t(k) * 7 + 11] = src.data[src.planeSize() + size_t(k) * 7 + 11];
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::LVParams p;
        c.set(p);
        for (int kind : {1, 0}) {
            SCOPED_TRACE(kind);
            Image img = src;
            // The one-plane image takes plane 0 of the colour source, so it carries the same
            // out-of-range values and the NaN.
            if (kind == 0) {
                img = Image(src.width, src.height, 0);
                std::copy(src.data.begin(), src.data.begin() + std::ptrdiff_t(img.data.size()),
                          img.data.begin());
            }
            Image want = img;
            const size_t n = want.planeSize();
            for (size_t i = 0; i < n; ++i) {
                float dummy = 0.0f;
                if (kind == 1)
                    refGradePixel(p, want.data[i], want.data[n + i], want.data[2 * n + i], true);
                else
                    refGradePixel(p, want.data[i], dummy, dummy, false);
            }
            lve::applyPost(img, p);
            EXPECT_TRUE(sameBits(img.data, want.data));
        }
    }
}

} // namespace
