/*
 * Builds small synthetic masks, runs them through the depth-edit functions and compares a few
 * sampled pixels with values worked out by hand. Most blocks fill a DepthAction, derive its mask,
 * apply it to a known depth map and read the result back; the distance field and the saved form
 * are exercised directly. The blocks are independent and share only the failure counter, so one
 * failure does not stop the later ones.
 */
#include "lv_depthedit_checks.h"

#include "lv_depthedit.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

namespace lve {
namespace {

// Odd, so pixel (100, 100) is the exact centre with 100 pixels on each side; the literal
// coordinates below depend on it.
constexpr int N = 201;

// No bounds check: the image must be N wide, and x and y must lie in 0 .. N - 1.
float at(const Image& img, int x, int y) {
    return img.data[size_t(y) * N + size_t(x)];
}

// A hard-edged disc of radius 60: on row 100 it covers x = 40 .. 160 inclusive.
Image disc() {
    Image img(N, N, 0);
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x)
            img.data[size_t(y) * N + size_t(x)] = std::hypot(x - 100.0, y - 100.0) <= 60.0 ? 1.0f : 0.0f;
    return img;
}

// Both ranges are inclusive, so rows 95 .. 105 make a band 11 pixels high.
Image rows(int x0, int x1, int y0, int y1) {
    Image img(N, N, 0);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) img.data[size_t(y) * N + size_t(x)] = 1.0f;
    return img;
}

// A Contour region applied to a depth map filled with `level`.
Image contour(const Image& mask, float level, double p1, double p2, double smoothness, int option) {
    DepthAction a;
    a.coverage = mask;
    a.effect = 7;
    a.p1 = p1;
    a.p2 = p2;
    a.option = option;
    a.p3 = smoothness;
    Image derived;
    // Must come before applyActionTo, which takes the derived mask as input.
    deriveMask(a, derived);
    Image depth(N, N, 0);
    std::fill(depth.data.begin(), depth.data.end(), level);
    applyActionTo(depth, a, derived, Image());
    return depth;
}

// Sums absolute second differences along the centre row: a straight slope adds nothing and each
// kink adds its change of slope. Columns 45 .. 154 stay inside the disc, so the step at its rim is
// not counted.
double roughness(const Image& d) {
    double s = 0.0;
    for (int x = 45; x <= 154; ++x)
        s += std::fabs(at(d, x - 1, 100) - 2.0 * at(d, x, 100) + at(d, x + 1, 100));
    return s;
}

// The shortest general form of a number.
std::string num(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

} // namespace

int checkContourShapes(const std::function<void(const std::string&)>& fail) {
    int failures = 0;
    // Counts the failure even when `fail` is empty, so a caller can rely on the return value
    // alone.
    const auto report = [&](const std::string& message) {
        ++failures;
        if (fail) fail(message);
    };

    // Distance field.
    {
        Image dist;
        distanceInside(disc(), 0.5f, dist);
        double worst = 0.0;
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x) {
                const double r = std::hypot(x - 100.0, y - 100.0);
                // Skips the rim and the outside, where 60 - r no longer describes the distance.
                // The 1.5 px allowance below covers the pixelated edge.
                if (r <= 59.0) worst = std::max(worst, std::fabs(at(dist, x, y) - (60.0 - r)));
            }
        if (worst > 1.5) report("disc distance is off by up to " + num(worst) + " px (expect < 1.5)");
        // Both points lie about 30 px from the centre, so a Euclidean field gives nearly equal
        // values. A city-block metric would give 31 and 36 and fail.
        if (std::fabs(at(dist, 70, 100) - at(dist, 79, 79)) > 2)
            report("contours are not round: " + num(at(dist, 70, 100)) + " px on the axis, " +
                   num(at(dist, 79, 79)) + " on the diagonal");
        if (at(dist, 0, 0) != 0.0f) report("distance is non-zero outside the region");
    }
    // Ramp.
    {
        const Image r = contour(disc(), 0.25f, 0.5, 20, 0, 0);
        if (std::fabs(at(r, 0, 0) - 0.25) > 1e-6) report("depth outside the region changed");
        // The centre is about 60 px deep, well past the 20 px peak, so the full strength applies:
        // 0.25 + 0.5 = 0.75.
        if (std::fabs(at(r, 100, 100) - 0.75) > 1e-4)
            report("centre is " + num(at(r, 100, 100)) + ", expected " + num(0.75));
        double prev = -1.0;
        // Needed because a single hard step would also pass the monotonic test.
        bool intermediate = false;
        for (int x = 41; x <= 100; ++x) {
            const double v = at(r, x, 100);
            if (v < prev - 1e-6) {
                report("the ramp is not monotonic from the rim inwards");
                break;
            }
            intermediate = intermediate || (v > 0.250001 && v < 0.749999);
            prev = v;
        }
        if (!intermediate) report("the ramp has no intermediate steps - it is a hard edge");
        // This pixel is about 1.4 px from the background; the limit allows it a tenth of the 0.5
        // rise.
        if (at(r, 41, 100) > 0.3) report("the outermost contour is already raised to " + num(at(r, 41, 100)));
    }
    // Pinch mirrors bulge.
    {
        // Starting at 0.5 leaves room for 0.3 both ways (0.8 and 0.2), so the two offsets should
        // cancel.
        const Image b = contour(disc(), 0.5f, 0.3, 20, 0, 0);
        const Image p = contour(disc(), 0.5f, 0.3, 20, 0, 1);
        if (std::fabs((at(b, 100, 100) - 0.5) + (at(p, 100, 100) - 0.5)) > 1e-4)
            report("pinch is not the mirror of bulge: " + num(at(b, 100, 100)) + " up, " +
                   num(at(p, 100, 100)) + " down");
    }
    // Thin region.
    {
        // The middle row is 6 px from the nearest background row, so with a peak of 20 it should
        // rise 6 / 20 = 0.3. Strength 1.0 makes the rise read directly as a fraction.
        const Image t = contour(rows(20, 179, 95, 105), 0.25f, 1.0, 20, 0, 0);
        const double rise = at(t, 100, 100) - 0.25;
        if (rise > 0.45)
            report("a thin region reached " + num(rise) +
                   " of full strength; it cannot exceed its half-width / peak steps");
        if (rise < 0.15) report("a thin region reached only " + num(rise) + "; expected about 0.3");
    }
    // Smoothing.
    {
        const Image a = contour(disc(), 0.25f, 0.5, 30, 0, 0);
        const Image s = contour(disc(), 0.25f, 0.5, 30, 1.0, 0);
        if (std::fabs(at(s, 0, 0) - 0.25) > 1e-6) report("smoothing leaked outside the region");
        // Written as a negated comparison so that equal or NaN roughness also fails.
        if (!(roughness(a) > roughness(s)))
            report("smoothing did not round the profile: " + num(roughness(s)) + " vs " + num(roughness(a)));
    }
    // Saved form.
    {
        DepthAction a;
        a.coverage = disc();
        a.feather = 2.0f;
        a.grow = -1;
        a.effect = 7;
        a.p1 = 0.62;
        a.p2 = 37;
        a.option = 1;
        a.p3 = 0.8;
        const std::vector<uint8_t> blob = serializeActions({a}, N, N);
        std::vector<DepthAction> back;
        if (!deserializeActions(blob.data(), blob.size(), N, N, back) || back.size() != 1) {
            report("a Contour action does not round-trip through the project blob");
        } else {
            const DepthAction& b = back.front();
            if (b.effect != 7) report("saved effect 7 reloaded as " + std::to_string(b.effect));
            // The tolerance is finer than float precision: 0.8 stored as a float is off by about
            // 1.2e-8, so a narrowed parameter is caught.
            if (std::fabs(b.p1 - 0.62) > 1e-9 || std::fabs(b.p2 - 37) > 1e-9 ||
                std::fabs(b.p3 - 0.8) > 1e-9 || b.option != 1)
                report("parameters did not survive the round trip: " + num(b.p1) + " / " + num(b.p2) + " / " +
                       num(b.p3) + " / " + std::to_string(b.option));
        }
    }
    // Posterize.
    for (const int levels : {2, 5, 12}) {
        DepthAction a;
        // A full-width band: row 100 lies inside it and row 2 outside, and each row ramps from 0
        // to 1.
        a.coverage = rows(0, N - 1, 20, 180);
        a.effect = 8;
        a.p1 = levels;
        a.p2 = 0.5;
        Image depth(N, N, 0);
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x) depth.data[size_t(y) * N + size_t(x)] = float(x) / 200.0f;
        // Read before the action runs, because applyActionTo changes `depth` in place.
        const float outside = at(depth, 100, 2);
        Image derived;
        deriveMask(a, derived);
        applyActionTo(depth, a, derived, Image());
        std::vector<float> row(depth.data.begin() + 100 * N, depth.data.begin() + 101 * N);
        // Sorting brings equal depths together, so one pass counts the levels, and the first and
        // last entries are the row's extremes.
        std::sort(row.begin(), row.end());
        std::vector<float> distinct;
        for (const float v : row)
            if (distinct.empty() || v - distinct.back() > 1e-6f) distinct.push_back(v);
        if (int(distinct.size()) != levels)
            report("posterize to " + std::to_string(levels) + " levels produced " +
                   std::to_string(distinct.size()) + " distinct depths");
        if (!distinct.empty() && (distinct.front() > 0.02f || distinct.back() < 0.98f))
            report("posterize moved the range to " + num(distinct.front()) + ".." + num(distinct.back()) +
                   "; the endpoints should survive");
        if (std::fabs(double(at(depth, 100, 2)) - double(outside)) > 1e-9)
            report("posterize changed depth outside the region");
    }
    return failures;
}

} // namespace lve
