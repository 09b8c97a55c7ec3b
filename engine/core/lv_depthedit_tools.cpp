// The depth editor's selection and measuring tools: magic wand, shape
// rasterising, the move/rotate/resize gizmo and the depth ruler.
#include "lv_depthedit_internal.h"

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
    float* o = out.plane(0);
    const double sx = std::max(scaleX, 0.02), sy = std::max(scaleY, 0.02);
    const double sn = std::sin(angle), cs = std::cos(angle);
    const auto at = [&](long long i, long long j) -> double {
        if (i < 0 || j < 0 || i >= w || j >= h) return 0.0;
        return s[size_t(j) * size_t(w) + size_t(i)];
    };
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const double dx = i + 0.5 - centre.x - shift.x, dy = j + 0.5 - centre.y - shift.y;
            const double u = (cs * dx + sn * dy) / sx + centre.x - 0.5;
            const double v = (-sn * dx + cs * dy) / sy + centre.y - 0.5;
            float& dst = o[size_t(j) * size_t(w) + size_t(i)];
            const double fu = std::floor(u), fv = std::floor(v);
            // Also false for NaN, so a broken gizmo gives an empty mask.
            if (!(fu >= -1.0 && fv >= -1.0 && fu < double(w) && fv < double(h))) {
                dst = 0.0f;
                continue;
            }
            const long long i0 = (long long)fu, j0 = (long long)fv;
            const double fx = u - fu, fy = v - fv;
            const double top = at(i0, j0) * (1.0 - fx) + at(i0 + 1, j0) * fx;
            const double bottom = at(i0, j0 + 1) * (1.0 - fx) + at(i0 + 1, j0 + 1) * fx;
            dst = float(top * (1.0 - fy) + bottom * fy);
        }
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
