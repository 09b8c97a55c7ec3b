// Depth-edit actions: deriving a region's final mask and applying its effect
// to the depth map, one action or a whole list.
#include "lv_depthedit_internal.h"
#include "lv_engine_buffers.h"
#include "lv_engine_parallel.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace lve {
namespace {

// Turns a region and its settings into new depth values. recomputeDepth copies the base map and
// takes the actions in list order: deriveMask builds each mask, then applyActionTo turns mask and
// amount into a weight plane plus the box of covered pixels, packs both into a Pass and calls one
// effect function. The effects write into the depth plane in place, blending by weight, so a later
// action works on what earlier ones left. Effects that need neighbouring or region-wide values
// gather them before their first write.
constexpr double kCovered = 0.001; // weights at or below this count as uncovered

// NaN fails both comparisons and comes back unchanged, so this bounds ordinary numbers but does
// not remove NaN.
double clamp01(double v) {
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

// Inclusive pixel rectangle.
struct Box {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    bool empty() const { return x1 < x0 || y1 < y0; }
};

// Everything one effect needs: the depth plane, the weights and the covered box.
struct Pass {
    float* d;
    const float* wt;
    int w, h;
    Box box;
    const DepthAction& a;
};

// Runs fn(i, x, y) for every pixel of rows y0 .. y1 and columns x0 .. x1,
// spread over a few threads (pixels are independent).
template <class Fn> void forBox(int w, const Box& b, const Fn& fn) {
    // Bands are numbered from 0 within the box, hence the added b.y0, while i indexes the full
    // plane. Since bands can run at the same time, fn may write only to its own pixel i and must
    // not read depth at another index.
    if (b.empty()) return;
    const size_t work = size_t(b.x1 - b.x0 + 1) * size_t(b.y1 - b.y0 + 1);
    detail::forRowBands(b.y1 - b.y0 + 1, work, [&](int r0, int r1) {
        for (int y = b.y0 + r0; y < b.y0 + r1; ++y) {
            const size_t row = size_t(y) * size_t(w);
            for (int x = b.x0; x <= b.x1; ++x) fn(row + size_t(x), x, y);
        }
    });
}

Box wholeBox(int w, int h) {
    return Box{0, 0, w - 1, h - 1};
}

void offsetEffect(const Pass& p) {
    const double off = p.a.p1;
    forBox(p.w, wholeBox(p.w, p.h),
           [&](size_t i, int, int) { p.d[i] = float(clamp01(double(p.d[i]) + double(p.wt[i]) * off)); });
}

void blurEffect(const Pass& p) {
    // The radius follows the image size: with a smaller side of 1000 and p1 = 0.2 it is floor(1000
    // * 0.02 + 0.5) = 20 pixels. Small results still give a radius of 1.
    const double want = std::floor(double(std::min(p.w, p.h)) * (p.a.p1 * 0.1) + 0.5);
    const int r = std::max(1, detail::clampToInt(want, 1, std::max(p.w, p.h)));
    const size_t n = size_t(p.w) * size_t(p.h);
    detail::ScratchArray<float> blurred(n);
    // The blur runs on a copy because the mix below needs the original depth as well. It covers
    // the whole plane, so depth from outside the region bleeds in near its edge.
    std::copy(p.d, p.d + n, blurred.get());
    detail::boxBlurPlane(blurred.get(), p.w, p.h, r);
    forBox(p.w, wholeBox(p.w, p.h), [&](size_t i, int, int) {
        const float wi = p.wt[i];
        p.d[i] = (1.0f - wi) * p.d[i] + wi * blurred[i];
    });
}

void spherizeEffect(const Pass& p) {
    if (p.box.empty()) return;
    const double cx = (p.box.x0 + p.box.x1) * 0.5, cy = (p.box.y0 + p.box.y1) * 0.5;
    // The half-size is kept at 1 or more so that a box one pixel wide or high does not divide by
    // zero.
    const double rx = std::max((p.box.x1 - p.box.x0) * 0.5, 1.0);
    const double ry = std::max((p.box.y1 - p.box.y0) * 0.5, 1.0);
    const double s = p.a.option == 1 ? -1.0 : 1.0;
    const double k = p.a.p1 * s;
    forBox(p.w, p.box, [&](size_t i, int x, int y) {
        const double u = (x - cx) / rx, v = (y - cy) / ry;
        const double q = u * u + v * v;
        // The height profile is a half ellipsoid over the covered box, whatever the region's own
        // shape. At 0.6 of the half-width on the centre row, q = 0.36 and the root is 0.8, so p1 =
        // 0.2 at weight 1 adds 0.16. Pixels with q of 1 or more, such as the box corners, keep
        // their depth.
        if (q < 1.0) p.d[i] = float(clamp01(double(p.d[i]) + k * std::sqrt(1.0 - q) * double(p.wt[i])));
    });
}

void bumpDarkEffect(const Pass& p, const Image& source) {
    const double t = clamp01(p.a.p2), s = clamp01(p.a.p1);
    const bool haveSource = source.channels >= 1 && detail::hasWholePlane(source);
    const int sw = source.width, sh = source.height;
    const float* lum = haveSource ? source.plane(0) : nullptr;
    forBox(p.w, p.box, [&](size_t i, int x, int y) {
        const double wi = p.wt[i];
        // Written as a negated test so that a NaN weight is skipped too.
        if (!(wi > kCovered)) return;
        // Without a usable source image the pixel's own depth stands in for the luminance.
        double l = p.d[i];
        if (lum) {
            // The source may have another size, so its pixel is found by scaling: column 99 of 100
            // reads column 49 of a source 50 wide. The min keeps the index inside the plane.
            const int sx = std::min(sw - 1, int(double(x) * sw / p.w));
            const int sy = std::min(sh - 1, int(double(y) * sh / p.h));
            l = lum[size_t(sy) * size_t(sw) + size_t(sx)];
        }
        // Only luminance strictly below the threshold is changed. Black maps to s itself; with s =
        // 0.2 the slope is 0.2, so l = 0.4 gives 0.28 before blending by weight.
        if (l < t) p.d[i] = float(clamp01(((0.5 - 1.5 * s) * l + s) * wi + double(p.d[i]) * (1.0 - wi)));
    });
}

void flattenEffect(const Pass& p) {
    double target = p.a.p1;
    const size_t n = size_t(p.w) * size_t(p.h);
    if (p.a.option == 1) {
        // The mean is weighted and must be complete before any depth is overwritten. Weights 1 and
        // 0.5 on depths 0.8 and 0.2 give 0.9 / 1.5 = 0.6. If the weights sum to 0, p1 remains the
        // target.
        double sw = 0.0, swd = 0.0;
        for (size_t i = 0; i < n; ++i) {
            sw += double(p.wt[i]);
            swd += double(p.wt[i] * p.d[i]);
        }
        if (sw > 0.0) target = swd / sw;
    }
    forBox(p.w, wholeBox(p.w, p.h), [&](size_t i, int, int) {
        const double wi = p.wt[i];
        p.d[i] = float(clamp01((1.0 - wi) * double(p.d[i]) + wi * target));
    });
}

void gradientEffect(const Pass& p) {
    if (p.box.empty()) return;
    const double rad = p.a.gradientAngle * 0.017453292519943295;
    const double sn = std::sin(rad), cs = std::cos(rad);
    // Position along the gradient is x * cs + y * sn, which is linear, so its extremes over the
    // box lie at corners. Taking the minimum and maximum of all four works for any angle.
    const double corners[4] = {p.box.x0 * cs + p.box.y0 * sn, p.box.x1 * cs + p.box.y0 * sn,
                               p.box.x0 * cs + p.box.y1 * sn, p.box.x1 * cs + p.box.y1 * sn};
    const double lo = *std::min_element(corners, corners + 4);
    const double hi = *std::max_element(corners, corners + 4);
    const double range = std::max(hi - lo, 1e-6);
    const double near = p.a.p1, far = p.a.p2;
    forBox(p.w, p.box, [&](size_t i, int x, int y) {
        const float wi = p.wt[i];
        if (!(wi > kCovered)) return;
        // At angle 0 with box columns 10 to 30, column 15 gives t = 0.25; p1 = 0.2 and p2 = 0.5
        // then yield 0.275. At 180 degrees the projections are negative and column 30 becomes the
        // start.
        const double t = (x * cs + y * sn - lo) / range;
        const double v = near + t * (far - near);
        const float keep = (1.0f - wi) * p.d[i];
        p.d[i] = float(clamp01(v * double(wi) + double(keep)));
    });
}

void histogramEffect(const Pass& p) {
    const double lo = p.a.p1, hi = p.a.p2, m = p.a.p3;
    // When high is not above low the tiny range turns the mapping into a step at lo instead of
    // dividing by zero.
    const double range = hi > lo ? hi - lo : 1e-6;
    const double outLo = p.a.outLow, outHi = p.a.outHigh;
    forBox(p.w, p.box, [&](size_t i, int, int) {
        const double wi = p.wt[i];
        if (!(wi > kCovered)) return;
        const double d = p.d[i];
        // The ends are settled first, so 0 and 1 stay fixed for any midtone. Between them the
        // curve sends t = m to 0.5: with m = 0.25, t = 0.25 gives -0.1875 / -0.375 = 0.5, so a low
        // m raises the middle depths.
        double t = (d - lo) / range;
        if (t <= 0.0)
            t = 0.0;
        else if (t >= 1.0)
            t = 1.0;
        else if (m <= 0.0)
            t = 1.0;
        else if (m >= 1.0)
            t = 0.0;
        else if (std::fabs(m - 0.5) < 1e-5)
            ; // the identity
        else
            t = (m - 1.0) * t / ((2.0 * m - 1.0) * t - m);
        const double v = clamp01(outLo + (outHi - outLo) * t);
        p.d[i] = float(wi * v + (1.0 - wi) * d);
    });
}

void contourEffect(const Pass& p) {
    const double ramp = p.a.p2 >= 1.0 ? p.a.p2 : 1.0;
    const double sm = clamp01(p.a.p3);
    const double lift = (p.a.option == 1 ? -1.0 : 1.0) * p.a.p1;
    const size_t n = size_t(p.w) * size_t(p.h);
    detail::ScratchArray<float> r(n);
    detail::distancePlane(p.wt, p.w, p.h, 0.5f, r.get());
    const float rampF = float(ramp);
    // Distance becomes a ramp that levels off at 1: with a ramp of 10, a distance of 4 gives 0.4,
    // and p1 = 0.2 then lifts that pixel by 0.08 at weight 1.
    forBox(p.w, wholeBox(p.w, p.h), [&](size_t i, int, int) { r[i] = std::min(r[i] / rampF, 1.0f); });
    if (sm > kCovered) {
        const int radius =
            std::max(1, detail::clampToInt(std::floor(ramp * sm + 0.5), 1, std::max(p.w, p.h)));
        detail::boxBlurPlane(r.get(), p.w, p.h, radius);
    }
    // Multiplying by the weight again keeps the smoothed ramp from changing pixels of weight 0
    // outside the region.
    forBox(p.w, wholeBox(p.w, p.h), [&](size_t i, int, int) {
        p.d[i] = float(clamp01(double(p.d[i]) + double(r[i]) * lift * double(p.wt[i])));
    });
}

void posterizeEffect(const Pass& p) {
    const double levels = p.a.p1;
    // Counts the intervals between levels: 4 levels make 3 steps, so depth 0.4 becomes floor(1.7)
    // / 3 = 0.333. Fewer than 2 levels, or NaN, leave one step, which yields only 0 and 1.
    double steps = 1.0;
    if (levels > 256.0)
        steps = 255.0;
    else if (levels >= 2.0)
        steps = std::trunc(levels + 0.5) - 1.0;
    forBox(p.w, p.box, [&](size_t i, int, int) {
        const double wi = p.wt[i];
        if (!(wi > kCovered)) return;
        const double d = p.d[i];
        const double v = std::floor(clamp01(d) * steps + 0.5) / steps;
        p.d[i] = float(v * wi + (1.0 - wi) * d);
    });
}

} // namespace

// Works on a copy, so the action's stored coverage stays as drawn and the mask can be derived
// again after feather or grow changes.
void deriveMask(const DepthAction& action, Image& out) {
    out = action.coverage;
    postProcessCoverage(out, action.feather, action.grow);
}

void applyActionTo(Image& depth, const DepthAction& action, const Image& mask, const Image& source) {
    if (!detail::hasWholePlane(depth)) return;
    // Every early return below leaves the depth untouched, so the cheap tests
    // come first.
    if (action.effect < 0 || action.effect > 8) return;
    if (action.amount <= 0.0) return;
    const int w = depth.width, h = depth.height;
    const size_t n = depth.planeSize();
    detail::ScratchArray<float> wt(n);
    Box box = wholeBox(w, h);
    // The weight map (mask times amount) and the covered box in one pass over
    // bands of rows; each band merges its own box under the lock.
    const bool useMask =
        mask.width == w && mask.height == h && mask.channels >= 1 && detail::hasWholePlane(mask);
    // Amounts above 1 count as 1, and so does NaN, which also passes the test above.
    const double amount = action.amount < 1.0 ? action.amount : 1.0;
    if (useMask) {
        const float* m = mask.plane(0);
        // Starts inverted so that the first min and max take over any covered pixel's position,
        // and it still reads as empty if none is found.
        box = Box{w, h, -1, -1};
        std::mutex merge;
        detail::forRowBands(h, n, [&](int y0, int y1) {
            Box band{w, h, -1, -1};
            for (int y = y0; y < y1; ++y) {
                const size_t row = size_t(y) * size_t(w);
                int first = -1, last = -1;
                for (int x = 0; x < w; ++x) {
                    const float v = m[row + size_t(x)];
                    // The box is judged on the mask before the amount is applied, so a pixel
                    // inside it can still weigh less than kCovered: 0.01 at amount 0.05 weighs
                    // 0.0005.
                    if (v > kCovered) {
                        if (first < 0) first = x;
                        last = x;
                    }
                    // Stored for uncovered pixels too, because the whole-plane effects read every
                    // weight. Bands write separate rows, so only the box merge needs the lock.
                    wt[row + size_t(x)] = amount < 1.0 ? float(double(v) * amount) : v;
                }
                if (first < 0) continue;
                band.x0 = std::min(band.x0, first);
                band.x1 = std::max(band.x1, last);
                band.y0 = std::min(band.y0, y);
                band.y1 = std::max(band.y1, y);
            }
            if (band.empty()) return;
            const std::lock_guard<std::mutex> lock(merge);
            box.x0 = std::min(box.x0, band.x0);
            box.x1 = std::max(box.x1, band.x1);
            box.y0 = std::min(box.y0, band.y0);
            box.y1 = std::max(box.y1, band.y1);
        });
        if (box.empty()) return;
    } else {
        std::fill(wt.get(), wt.get() + n, amount < 1.0 ? float(amount) : 1.0f);
    }

    const Pass p{depth.plane(0), wt.get(), w, h, box, action};
    switch (DepthEffect(action.effect)) {
    case DepthEffect::Offset:
        offsetEffect(p);
        break;
    case DepthEffect::Blur:
        blurEffect(p);
        break;
    case DepthEffect::Spherize:
        spherizeEffect(p);
        break;
    case DepthEffect::BumpDark:
        bumpDarkEffect(p, source);
        break;
    case DepthEffect::Flatten:
        flattenEffect(p);
        break;
    case DepthEffect::Gradient:
        gradientEffect(p);
        break;
    case DepthEffect::Histogram:
        histogramEffect(p);
        break;
    case DepthEffect::Contour:
        contourEffect(p);
        break;
    case DepthEffect::Posterize:
        posterizeEffect(p);
        break;
    case DepthEffect::None:
        break;
    }
}

void recomputeDepth(const Image& base, const std::vector<DepthAction>& actions, const Image& source,
                    Image& out) {
    if (!detail::hasWholePlane(base)) {
        out = Image();
        return;
    }
    // Building in a local copy lets `out` be the same object as `base` or `source`.
    Image result = base;
    Image mask;
    // Order matters: depth 0.4 offset by 0.2 and then posterized to 2 levels gives 1, while the
    // reverse order gives 0.2. An action with empty coverage yields an empty mask and so acts on
    // the whole image.
    for (const DepthAction& a : actions) {
        deriveMask(a, mask);
        applyActionTo(result, a, mask, source);
    }
    out = std::move(result);
}

} // namespace lve
