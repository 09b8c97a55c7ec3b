/*
 * Renders small synthetic images through the stereo functions and judges the result by two
 * measures, the mean difference of two images and a count of isolated bright pixels. The first
 * check compares the wiggle renderer's still pair with the direct eye warp and then packs both
 * eyes side by side and top and bottom. The second warps a slanted depth ridge under several depth
 * encodings and counts the specks. Both include a control that shows the measure itself can tell
 * good from bad, so an agreement or a zero count means something.
 */
#include "selftest/StereoModes.h"

#include "lv_dsp.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

// printf's "%.<prec>g" and "%.<prec>f" with a decimal point whatever the
// locale the toolkit set up.
std::string general(double v, int prec) {
    char buf[64];
    // An infinite difference, as meanDifference returns for images that do not fit together,
    // prints as "inf".
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, prec);
    return std::string(buf, r.ptr);
}

std::string fixed(double v, int prec) {
    // Fixed notation writes out every digit: the largest double has 309 before the point, hence
    // the bigger buffer.
    char buf[512];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, prec);
    return std::string(buf, r.ptr);
}

// Left-aligns text in a field of `width` characters ("%-<width>s").
std::string padRight(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Right-aligns text in a field of `width` characters ("%<width>s").
std::string padLeft(const std::string& text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

void out(const std::string& text) {
    // Flushing each line keeps standard output in step with the failure messages on standard
    // error.
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

float sample(const lve::Image& img, int c, int x, int y) {
    // Planes are stored one after another, each row by row. The indices are not clamped, so
    // callers check the image's size first.
    return img.data[size_t(c) * img.planeSize() + size_t(y) * size_t(img.width) + size_t(x)];
}

bool whole(const lve::Image& img) {
    // usable() is tested before the division by the channel count. The quotient is the number of
    // samples per plane, which must cover the whole plane.
    return img.usable() && img.data.size() / size_t(img.channels) >= img.planeSize();
}

// ---- --selftest-stereo3d -------------------------------------------------------

int stereo3d() {
    int failures = 0;
    auto fail = [&failures](const char* line) {
        out(std::string(line) + "\n");
        ++failures;
    };

    constexpr int kW = 64, kH = 48;
    lve::Image src(kW, kH, 1);
    lve::Image depth(kW, kH, 0);
    const size_t n = src.planeSize();
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const size_t i = size_t(y) * kW + size_t(x);
            // Plane 0 rises by 1/64 per column, so a sideways shift of one pixel changes it by
            // about 0.016. Plane 1 does the same for rows, and the depth equals plane 0.
            src.data[i] = float(x) / kW;
            src.data[n + i] = float(y) / kH;
            src.data[2 * n + i] = 0.25f;
            depth.data[i] = float(x) / kW;
        }
    const lve::LVParams params;

    // The still pair: frame 0 of 30 swings nothing (amplitude 0), so each
    // still is the eye offset alone.
    lve::Image left, right;
    lve::renderWiggleFrame(src, depth, 0, 30, 0.0, 0.5, params, left, nullptr, nullptr, nullptr, +1.0);
    lve::renderWiggleFrame(src, depth, 0, 30, 0.0, 0.5, params, right, nullptr, nullptr, nullptr, -1.0);

    lve::Image eyeA = src, eyeB = src;
    // Uses the parallax and disparity limit of the same params the wiggle renderer received, since
    // the two can only agree with equal settings.
    lve::renderEyeHorizontal(src, depth, eyeA, params.parallaxAmount, 0.5, +1.0, params.maxDisparity);
    lve::renderEyeHorizontal(src, depth, eyeB, params.parallaxAmount, 0.5, -1.0, params.maxDisparity);

    const double dl = stereomodes::meanDifference(left, eyeA);
    const double dr = stereomodes::meanDifference(right, eyeB);
    const double lr = stereomodes::meanDifference(left, right);
    out("stereo3d: eye-vs-still identity L " + general(dl, 3) + " R " + general(dr, 3) +
        ", L-vs-R difference " + fixed(lr, 4) + "\n");
    // The negated comparisons also fail on NaN, and an infinite difference from mismatched sizes
    // exceeds the limit too.
    if (!(dl <= 1e-7) || !(dr <= 1e-7)) fail("  FAIL: eyeVx does not reproduce the still pair's warp");
    if (!(lr >= 1e-4)) fail("  FAIL: the two eyes are identical (no stereo)");

    lve::Image packed;
    lve::packEyes(left, right, packed, true, kW, kH);
    // The dimensions are tested first because the samples read below are only in range when they
    // are right. Pixel 5 of the left eye stays at 5, and pixel 5 of the right eye lands at 64 + 5
    // = 69.
    if (packed.width != 2 * kW || packed.height != kH) {
        fail("  FAIL: SBS dims");
    } else if (!whole(left) || !whole(right) || sample(packed, 0, 5, 10) != sample(left, 0, 5, 10) ||
               sample(packed, 0, 69, 10) != sample(right, 0, 5, 10)) {
        fail("  FAIL: SBS placement");
    }

    // Half-width packing: two eyes of 32 columns make 64 again, at the full height of 48.
    lve::packEyes(left, right, packed, true, kW / 2, kH);
    if (packed.width != kW || packed.height != kH) fail("  FAIL: HSBS dims");

    lve::packEyes(left, right, packed, false, kW, kH / 2);
    if (packed.width != kW || packed.height != kH) {
        fail("  FAIL: TB dims");
    } else {
        double sum = 0.0;
        // Each eye is 24 rows high, so packed rows 0 and 24 are the top rows of the two eyes, and
        // a zero sum would mean the same eye twice.
        for (int x = 0; x < kW; ++x)
            sum += std::fabs(double(sample(packed, 0, x, 0)) - sample(packed, 0, x, 24));
        if (!(sum > 0.0)) fail("  FAIL: TB halves identical");
    }

    // Tripwire: the left still must not match the right reference, or the
    // identity above would prove nothing.
    if (!(stereomodes::meanDifference(left, eyeB) >= 1e-4))
        fail("  FAIL: tripwire - L matched the RIGHT reference");

    out(failures == 0 ? "stereo3d: OK\n" : "stereo3d: FAIL\n");
    return failures == 0 ? 0 : 1;
}

// ---- --selftest-warpcomb --------------------------------------------------------

struct CombCase {
    const char* name;
    double parallax;
    double direction;
    int levels;  // 0 = unquantised
    float sigma; // 0 = no blur
    // Sets the depth to 0.95 everywhere; the source keeps its dark band.
    bool flat;
    bool splat;
};

// The first two cases are controls that must show no specks. The others are measurements and
// cannot fail the run.
constexpr CombCase kCombCases[] = {
    {"control: parallax 0", 0, +1, 0, 0, false, false},
    {"control: flat depth", 40, +1, 0, 0, true, false},
    {"SMOOTH depth, par 40", 40, -1, 0, 0, false, false},
    {"SMOOTH depth, par 80", 80, -1, 0, 0, false, false},
    {"8-bit depth (1/255), par 20", 20, -1, 255, 0, false, false},
    {"8-bit depth (1/255), par 40", 40, -1, 255, 0, false, false},
    {"8-bit depth (1/255), par 80", 80, -1, 255, 0, false, false},
    {"6-bit depth (1/64),  par 40", 40, -1, 64, 0, false, false},
    {"8-bit + Smoothness 2px, par 40", 40, -1, 255, 2, false, false},
    {"8-bit + Smoothness 5px, par 40", 40, -1, 255, 5, false, false},
    {"8-bit + SPLAT (no smoothing), par 40", 40, -1, 255, 0, false, true},
};

int warpcomb() {
    constexpr int kW = 800, kH = 400;
    int failures = 0;

    lve::Image control(kW, kH, 0);
    // Bright columns at multiples of 5 with four dark ones between. The columns 5 to 795 count in
    // each of the 400 rows, 159 x 400 = 63600 specks, well above the 56880 required; column 0 is
    // outside the scanned range.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) control.data[size_t(y) * kW + size_t(x)] = x % 5 == 0 ? 0.9f : 0.2f;
    const long long found = stereomodes::countSpecks(control);
    const bool detectorOk = found > 56880;
    if (!detectorOk) ++failures;
    out("  detector positive control: " + std::to_string(found) + " specks (~" + std::to_string(63200) +
        " injected)  " + (detectorOk ? "OK" : "DETECTOR BROKEN") + "\n");

    out("\n  " + padRight("case", 38) + " " + padLeft("specks", 8) + "\n");
    for (const CombCase& c : kCombCases) {
        // A ridge 220 pixels wide with 30-pixel ramps, slanted by 0.12 pixel
        // per row; the source is dark on the ridge's top, bright elsewhere.
        lve::Image source(kW, kH, 0), depth(kW, kH, 0);
        for (int y = 0; y < kH; ++y) {
            const double a = 300.0 + 0.12 * y;
            const double b = 520.0 + 0.12 * y;
            for (int x = 0; x < kW; ++x) {
                // t climbs from 0 at a to 1 thirty pixels further in, and falls the same way
                // towards b. In row 0, x = 315 gives t = 0.5 and a depth of 0.55, and x = 330 to
                // 490 gives 0.95.
                const double t = std::clamp(std::min((x - a) / 30.0, (b - x) / 30.0), 0.0, 1.0);
                double d = c.flat ? 0.95 : 0.15 + (0.95 - 0.15) * t;
                // Rounds to the nearest of the given steps: 0.55 with 64 levels is 35.2, rounded
                // to 35, which gives 0.546875.
                if (c.levels > 0) d = std::floor(d * c.levels + 0.5) / c.levels;
                const size_t i = size_t(y) * kW + size_t(x);
                depth.data[i] = float(d);
                // The unwarped source has one dark band with bright on the outside only, so it
                // holds no specks and any that are counted come from the warp.
                source.data[i] = t > 0.5 ? 0.2f : 0.9f;
            }
        }
        // Blurring follows the quantising, so that it softens the steps the rounding left. The
        // source image is not blurred.
        if (c.sigma > 0.0f) lve::gaussianBlur(depth, c.sigma, 0.01f);
        lve::Image view = source;
        lve::renderEye(source, depth, view, c.parallax, 0.5, c.direction, c.splat ? 0.35 : 0.0, 0.0, 0.0,
                       -1.0, -1.0, c.splat);
        const long long specks = stereomodes::countSpecks(view);
        out("  " + padRight(c.name, 38) + " " + padLeft(std::to_string(specks), 8) + "\n");
        // With no parallax or no depth edge nothing should tear, so specks here mean the
        // measurements in the table cannot be relied on.
        if ((c.parallax == 0.0 || c.flat) && specks > 0) {
            std::fputs("  FAIL: a control reported specks\n", stderr);
            std::fflush(stderr);
            ++failures;
        }
    }

    out(std::string("warpcomb: ") + (failures > 0 ? "DETECTOR BROKEN" : "measured") + "\n");
    return failures > 0 ? 1 : 0;
}

} // namespace

namespace stereomodes {

double meanDifference(const lve::Image& a, const lve::Image& b) {
    if (!whole(a) || !whole(b) || a.width != b.width || a.height != b.height)
        return std::numeric_limits<double>::infinity();
    const size_t n = a.planeSize();
    double sum = 0.0;
    for (int p = 0; p < 3; ++p) {
        // A missing plane is replaced by the last one: a one-channel image is compared with planes
        // 0, 1 and 2 of a three-channel one.
        const float* pa = a.data.data() + size_t(std::min(p, a.channels - 1)) * n;
        const float* pb = b.data.data() + size_t(std::min(p, b.channels - 1)) * n;
        for (size_t i = 0; i < n; ++i) sum += std::fabs(double(pa[i]) - double(pb[i]));
    }
    return sum / (3.0 * double(n));
}

long long countSpecks(const lve::Image& image) {
    if (!whole(image)) return 0;
    const int w = image.width;
    long long count = 0;
    for (int y = 0; y < image.height; ++y) {
        const float* row = image.data.data() + size_t(y) * size_t(w);
        // Keeps x - 4 and x + 4 inside the row; an image narrower than 9 pixels yields 0.
        for (int x = 4; x < w - 4; ++x) {
            if (!(double(row[x]) > 0.6)) continue;
            bool darkLeft = false, darkRight = false;
            for (int k = 1; k <= 4; ++k) {
                darkLeft = darkLeft || double(row[x - k]) < 0.4;
                darkRight = darkRight || double(row[x + k]) < 0.4;
            }
            // Counts pixels, not groups: a bright run 4 wide between dark pixels adds 4, one 7
            // wide adds only its middle pixel, and one 8 wide adds none.
            count += darkLeft && darkRight;
        }
    }
    return count;
}

} // namespace stereomodes

int runStereo3dMode(const QStringList&) {
    return stereo3d();
}

int runWarpCombMode(const QStringList&) {
    return warpcomb();
}
