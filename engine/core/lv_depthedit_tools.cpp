// The depth editor's selection and measuring tools: magic wand, shape
// rasterising, the move/rotate/resize gizmo and the depth ruler.
#include "lv_depthedit_internal.h"
#include "lv_engine_parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace lve {
namespace {

// True when `out` can take a selection: a usable image whose first plane is
// all there. Its first plane is cleared.
bool clearSelection(Image& out) {
    if (!detail::hasWholePlane(out)) return false;
    std::fill(out.plane(0), out.plane(0) + out.planeSize(), 0.0f);
    return true;
}

// The flood fill itself, with pixel indices of type Index (32 bits whenever
// the image allows, halving the stack's memory). Every pixel is marked before
// it is pushed, so it is pushed at most once and the stack never holds more
// than the image's pixels; no recursion.
template <class Index> void floodBand(const float* src, float* out, int w, int h, Index seedIndex, double t) {
    const double seed = src[seedIndex];
    std::vector<Index> stack;
    stack.push_back(seedIndex);
    out[seedIndex] = 1.0f;
    const auto take = [&](Index i) {
        if (out[i] > 0.5f) return;
        if (!(std::fabs(double(src[i]) - seed) <= t)) return;
        out[i] = 1.0f;
        stack.push_back(i);
    };
    const Index W = Index(w);
    while (!stack.empty()) {
        const Index i = stack.back();
        stack.pop_back();
        const int x = int(i % W), y = int(i / W);
        if (x > 0) take(i - 1);
        if (x < w - 1) take(i + 1);
        if (y > 0) take(i - W);
        if (y < h - 1) take(i + W);
    }
}

} // namespace

void wandFill(const Image& src, int x, int y, double tolerance, Image& out) {
    if (!clearSelection(out)) return;
    const int w = out.width, h = out.height;
    // Both images are indexed alike, so a source of another size (or one that
    // is incomplete) selects nothing rather than reading out of bounds.
    if (!detail::hasWholePlane(src) || src.width != w || src.height != h) return;
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    const double t = std::max(tolerance, 0.0);
    const size_t seed = size_t(y) * size_t(w) + size_t(x);
    if (src.planeSize() <= std::numeric_limits<uint32_t>::max())
        floodBand<uint32_t>(src.plane(0), out.plane(0), w, h, uint32_t(seed), t);
    else
        floodBand<uint64_t>(src.plane(0), out.plane(0), w, h, uint64_t(seed), t);
}

void rasterizeShape(const std::vector<DPoint>& points, bool ellipse, Image& out) {
    if (!clearSelection(out)) return;
    if (points.size() < 2) return;
    for (const DPoint& p : points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    const int w = out.width, h = out.height;
    float* o = out.plane(0);
    if (ellipse) {
        const double x0 = std::min(points[0].x, points[1].x), x1 = std::max(points[0].x, points[1].x);
        const double y0 = std::min(points[0].y, points[1].y), y1 = std::max(points[0].y, points[1].y);
        const double cx = (x0 + x1) / 2.0, cy = (y0 + y1) / 2.0;
        const double rx = std::max((x1 - x0) / 2.0, 0.5), ry = std::max((y1 - y0) / 2.0, 0.5);
        if (std::ceil(y1) < 0.0 || std::ceil(x1) < 0.0) return;
        const int j0 = detail::clampToInt(std::floor(y0), 0, h - 1),
                  j1 = detail::clampToInt(std::ceil(y1), 0, h - 1);
        const int i0 = detail::clampToInt(std::floor(x0), 0, w - 1),
                  i1 = detail::clampToInt(std::ceil(x1), 0, w - 1);
        if (std::floor(y0) > h - 1 || std::floor(x0) > w - 1) return;
        for (int j = j0; j <= j1; ++j) {
            const double v = (j + 0.5 - cy) / ry;
            for (int i = i0; i <= i1; ++i) {
                const double u = (i + 0.5 - cx) / rx;
                if (u * u + v * v <= 1.0) o[size_t(j) * size_t(w) + size_t(i)] = 1.0f;
            }
        }
        return;
    }
    double minY = points[0].y, maxY = points[0].y;
    for (const DPoint& p : points) {
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    if (std::ceil(maxY) < 0.0 || std::floor(minY) > h - 1) return;
    const int j0 = detail::clampToInt(std::floor(minY), 0, h - 1);
    const int j1 = detail::clampToInt(std::ceil(maxY), 0, h - 1);
    const size_t n = points.size();
    std::vector<double> xs;
    for (int j = j0; j <= j1; ++j) {
        const double yc = j + 0.5;
        xs.clear();
        for (size_t k = 0; k < n; ++k) {
            const DPoint& a = points[k];
            const DPoint& b = points[k == 0 ? n - 1 : k - 1];
            if ((a.y <= yc && yc < b.y) || (b.y <= yc && yc < a.y))
                xs.push_back(a.x + (yc - a.y) / (b.y - a.y) * (b.x - a.x));
        }
        std::sort(xs.begin(), xs.end());
        float* row = o + size_t(j) * size_t(w);
        for (size_t k = 0; k + 1 < xs.size(); k += 2) {
            const double from = std::ceil(xs[k] - 0.5), to = std::floor(xs[k + 1] - 0.5);
            if (to < 0.0 || from > w - 1 || from > to) continue;
            const int a = detail::clampToInt(from, 0, w - 1), b = detail::clampToInt(to, 0, w - 1);
            std::fill(row + a, row + b + 1, 1.0f);
        }
    }
}

namespace {

// The resampling behind transformMask: samples of `out` (src's size) in `box` from `s`, rows on a few
// threads (each sample depends only on the source).
void transformSamples(const float* s, int w, int h, DPoint centre, double angle, double scaleX, double scaleY,
                      DPoint shift, PixelBox box, float* o) {
    if (box.empty()) return;
    const double sx = std::max(scaleX, 0.02), sy = std::max(scaleY, 0.02);
    const double sn = std::sin(angle), cs = std::cos(angle);
    const auto at = [&](long long i, long long j) -> double {
        if (i < 0 || j < 0 || i >= w || j >= h) return 0.0;
        return s[size_t(j) * size_t(w) + size_t(i)];
    };
    const int rows = box.y1 - box.y0 + 1;
    // Each sample costs a few dozen operations: weigh it so that a gizmo's box already spreads.
    const size_t work = size_t(rows) * size_t(box.x1 - box.x0 + 1) * 32;
    detail::forRowBands(rows, work, [&](int r0, int r1) {
        for (int j = box.y0 + r0; j < box.y0 + r1; ++j) {
            const double dy = j + 0.5 - centre.y - shift.y;
            const double snDy = sn * dy, csDy = cs * dy;
            float* row = o + size_t(j) * size_t(w);
            for (int i = box.x0; i <= box.x1; ++i) {
                const double dx = i + 0.5 - centre.x - shift.x;
                const double u = (cs * dx + snDy) / sx + centre.x - 0.5;
                const double v = (-sn * dx + csDy) / sy + centre.y - 0.5;
                // floor(u) >= -1 and floor(u) < w hold exactly when u does; also false for NaN, so a
                // broken gizmo gives an empty mask.
                if (!(u >= -1.0 && v >= -1.0 && u < double(w) && v < double(h))) {
                    row[i] = 0.0f;
                    continue;
                }
                // floor without a library call: the values are in range for the cast.
                long long i0 = (long long)u, j0 = (long long)v;
                if (double(i0) > u) --i0;
                if (double(j0) > v) --j0;
                const double fx = u - double(i0), fy = v - double(j0);
                double top, bottom;
                if (i0 >= 0 && j0 >= 0 && i0 + 1 < w && j0 + 1 < h) {
                    const float* p = s + size_t(j0) * size_t(w) + size_t(i0);
                    top = p[0] * (1.0 - fx) + p[1] * fx;
                    bottom = p[w] * (1.0 - fx) + p[w + 1] * fx;
                } else {
                    top = at(i0, j0) * (1.0 - fx) + at(i0 + 1, j0) * fx;
                    bottom = at(i0, j0 + 1) * (1.0 - fx) + at(i0 + 1, j0 + 1) * fx;
                }
                row[i] = float(top * (1.0 - fy) + bottom * fy);
            }
        }
    });
}

PixelBox clipBox(PixelBox b, int w, int h) {
    return PixelBox{std::max(b.x0, 0), std::max(b.y0, 0), std::min(b.x1, w - 1), std::min(b.y1, h - 1)};
}

} // namespace

void transformMask(const Image& src, DPoint centre, double angle, double scaleX, double scaleY, DPoint shift,
                   Image& out) {
    if (!detail::hasWholePlane(src)) {
        out = Image();
        return;
    }
    const int w = src.width, h = src.height;
    // Reading and writing the same image would mix moved and unmoved samples.
    const Image copy = &src == &out ? src : Image();
    const float* s = &src == &out ? copy.plane(0) : src.plane(0);
    if (out.width != w || out.height != h || !detail::hasWholePlane(out)) out = Image(w, h, 0);
    transformSamples(s, w, h, centre, angle, scaleX, scaleY, shift, PixelBox{0, 0, w - 1, h - 1},
                     out.plane(0));
}

void transformMaskInBox(const Image& src, DPoint centre, double angle, double scaleX, double scaleY,
                        DPoint shift, PixelBox box, Image& out) {
    if (!detail::hasWholePlane(src) || &src == &out) return;
    const int w = src.width, h = src.height;
    if (out.width != w || out.height != h || !detail::hasWholePlane(out)) return;
    transformSamples(src.plane(0), w, h, centre, angle, scaleX, scaleY, shift, clipBox(box, w, h),
                     out.plane(0));
}

PixelBox transformedBox(PixelBox sourceBox, int width, int height, DPoint centre, double angle, double scaleX,
                        double scaleY, DPoint shift) {
    const PixelBox whole{0, 0, width - 1, height - 1};
    if (sourceBox.empty() || width < 1 || height < 1) return PixelBox{};
    const double sx = std::max(scaleX, 0.02), sy = std::max(scaleY, 0.02);
    if (!std::isfinite(angle) || !std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(centre.x) ||
        !std::isfinite(centre.y) || !std::isfinite(shift.x) || !std::isfinite(shift.y))
        return whole;
    const double sn = std::sin(angle), cs = std::cos(angle);
    // A sample reads the source's 2 x 2 neighbourhood at (u, v), so it can differ from 0 only for u in
    // (x0 - 1, x1 + 1) and v in (y0 - 1, y1 + 1); the corners of that area map to the output's.
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (const double u : {sourceBox.x0 - 1.0, sourceBox.x1 + 1.0})
        for (const double v : {sourceBox.y0 - 1.0, sourceBox.y1 + 1.0}) {
            const double a = (u + 0.5 - centre.x) * sx, b = (v + 0.5 - centre.y) * sy;
            const double p[2] = {cs * a - sn * b + centre.x + shift.x - 0.5,
                                 sn * a + cs * b + centre.y + shift.y - 0.5};
            for (int k = 0; k < 2; ++k) {
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
        }
    // One pixel more on each side for rounding in the inverse map.
    const PixelBox box{detail::clampToInt(std::floor(lo[0]) - 1, -1, width),
                       detail::clampToInt(std::floor(lo[1]) - 1, -1, height),
                       detail::clampToInt(std::ceil(hi[0]) + 1, -1, width),
                       detail::clampToInt(std::ceil(hi[1]) + 1, -1, height)};
    const PixelBox clipped = clipBox(box, width, height);
    return clipped.empty() ? PixelBox{} : clipped;
}

PixelBox nonzeroBox(const Image& img) {
    PixelBox box{img.width, img.height, -1, -1};
    if (!detail::hasWholePlane(img)) return PixelBox{};
    const int w = img.width;
    const float* p = img.plane(0);
    for (int y = 0; y < img.height; ++y) {
        const float* row = p + size_t(y) * size_t(w);
        int first = -1, last = -1;
        for (int x = 0; x < w; ++x)
            if (row[x] != 0.0f) {
                if (first < 0) first = x;
                last = x;
            }
        if (first < 0) continue;
        box.x0 = std::min(box.x0, first);
        box.x1 = std::max(box.x1, last);
        box.y0 = std::min(box.y0, y);
        box.y1 = y;
    }
    return box.empty() ? PixelBox{} : box;
}

bool rulerProfile(const Image& depth, DPoint a, DPoint b, std::vector<float>& profile, double& length) {
    profile.clear();
    if (!detail::hasWholePlane(depth)) return false;
    const double dx = b.x - a.x, dy = b.y - a.y;
    length = std::sqrt(dx * dx + dy * dy);
    // Not-a-number and infinite segments measure nothing either.
    if (!(length >= 1.0) || !std::isfinite(length)) return false;
    // One sample per pixel of length; no image is anywhere near 2^24 pixels
    // across, so the cap only stops absurd input from exhausting memory.
    const size_t n = size_t(std::max(2, detail::clampToInt(std::trunc(length + 0.5), 2, 1 << 24)));
    const double nx = -dy / length, ny = dx / length;
    profile.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const double f = double(i) / double(n - 1);
        const double px = a.x + f * dx, py = a.y + f * dy;
        const double v = (sampleGray(depth, px, py) + sampleGray(depth, px + nx, py + ny) +
                          sampleGray(depth, px - nx, py - ny)) /
                         3.0;
        profile.push_back(float(std::clamp(v, 0.0, 1.0)));
    }
    return true;
}

double sampleGray(const Image& img, double x, double y) {
    if (!detail::hasWholePlane(img)) return 0.0;
    if (std::isnan(x) || std::isnan(y)) return 0.0;
    const int w = img.width, h = img.height;
    x = std::clamp(x, 0.0, double(w - 1));
    y = std::clamp(y, 0.0, double(h - 1));
    const int i0 = int(std::floor(x)), j0 = int(std::floor(y));
    const int i1 = std::min(w - 1, i0 + 1), j1 = std::min(h - 1, j0 + 1);
    const double fx = x - i0, fy = y - j0;
    const float* p = img.plane(0);
    const auto at = [&](int i, int j) { return double(p[size_t(j) * size_t(w) + size_t(i)]); };
    return (at(i0, j0) * (1.0 - fx) + at(i1, j0) * fx) * (1.0 - fy) +
           (at(i0, j1) * (1.0 - fx) + at(i1, j1) * fx) * fy;
}

} // namespace lve
