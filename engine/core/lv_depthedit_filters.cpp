// The plane filters behind depth editing: grow/shrink, box feather and the
// exact inside-distance transform. They run while the user drags on a
// full-size image, so every pass is linear in the pixel count and column
// passes work on strips of columns copied into contiguous buffers.
#include "lv_depthedit_internal.h"
#include "lv_engine_buffers.h"
#include "lv_engine_parallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace lve::detail {
namespace {

// Columns handled together by a column pass: enough to read whole cache lines
// of each row, few enough that the strip's buffers stay in cache.
constexpr int kStrip = 16;

int threadsFor(size_t samples) {
    return workerCount(samples);
}

// Runs body(c0, c1) over strips of columns [c0, c1) of a plane `width` wide.
template <class Body> void forColumnStrips(int width, size_t work, const Body& body) {
    const size_t strips = size_t(width + kStrip - 1) / kStrip;
    runBlocks(strips, threadsFor(work), [&](size_t s) {
        const int c0 = int(s) * kStrip;
        body(c0, std::min(width, c0 + kStrip));
    });
}

// Sliding maximum (Max) or minimum of n samples at `in` over the window
// [x - r, x + r] clipped to 0 .. n - 1, written to `out`. `dq` holds n ints.
template <bool Max> void slideExtreme(const float* in, float* out, int n, int r, int* dq) {
    int head = 0, tail = 0, next = 0;
    for (int x = 0; x < n; ++x) {
        const int hi = int(std::min<long long>(n - 1, (long long)x + r));
        for (; next <= hi; ++next) {
            const float v = in[next];
            if (Max)
                while (tail > head && in[dq[tail - 1]] <= v) --tail;
            else
                while (tail > head && in[dq[tail - 1]] >= v) --tail;
            dq[tail++] = next;
        }
        const long long lo = (long long)x - r;
        while (dq[head] < lo) ++head;
        out[x] = in[dq[head]];
    }
}

template <bool Max> void growPlane(float* p, int w, int h, int r) {
    const size_t n = size_t(w) * size_t(h);
    ScratchArray<float> tmp(n);
    // Rows into tmp.
    forRowBands(h, n, [&](int y0, int y1) {
        std::vector<int> dq(static_cast<size_t>(w));
        for (int y = y0; y < y1; ++y)
            slideExtreme<Max>(p + size_t(y) * w, tmp.get() + size_t(y) * w, w, std::min(r, w), dq.data());
    });
    // Columns of tmp back into p, a strip at a time: the strip is copied
    // into contiguous columns row by row, so memory is read in whole lines.
    const int rv = std::min(r, h);
    forColumnStrips(w, n, [&](int c0, int c1) {
        const size_t k = size_t(c1 - c0), hh = size_t(h);
        std::vector<float> cols(hh * k), res(hh);
        std::vector<int> dq(hh);
        for (size_t y = 0; y < hh; ++y) {
            const float* row = tmp.get() + y * size_t(w) + size_t(c0);
            for (size_t j = 0; j < k; ++j) cols[j * hh + y] = row[j];
        }
        for (size_t j = 0; j < k; ++j) {
            slideExtreme<Max>(cols.data() + j * hh, res.data(), h, rv, dq.data());
            std::copy(res.begin(), res.end(), cols.begin() + long(j * hh));
        }
        for (size_t y = 0; y < hh; ++y) {
            float* row = p + y * size_t(w) + size_t(c0);
            for (size_t j = 0; j < k; ++j) row[j] = cols[j * hh + y];
        }
    });
}

} // namespace

void boxBlurPlane(float* p, int w, int h, int r) {
    if (r < 1 || w < 1 || h < 1) return;
    const size_t n = size_t(w) * size_t(h);
    // A radius beyond the image makes every window the whole line, exactly as
    // a radius equal to the image's side does.
    const int rh = std::min(r, w), rv = std::min(r, h);
    ScratchArray<float> tmp(n);
    forRowBands(h, n, [&](int y0, int y1) {
        std::vector<double> s(size_t(w) + 1);
        for (int y = y0; y < y1; ++y) {
            const float* row = p + size_t(y) * w;
            float* o = tmp.get() + size_t(y) * w;
            s[0] = 0.0;
            for (int x = 0; x < w; ++x) s[size_t(x) + 1] = s[size_t(x)] + double(row[x]);
            for (int x = 0; x < w; ++x) {
                const int lo = std::max(0, x - rh), hi = std::min(w, x + rh + 1);
                o[x] = float((s[size_t(hi)] - s[size_t(lo)]) / double(hi - lo));
            }
        }
    });
    forColumnStrips(w, n, [&](int c0, int c1) {
        const size_t k = size_t(c1 - c0);
        std::vector<double> s((size_t(h) + 1) * k, 0.0);
        for (int y = 0; y < h; ++y) {
            const float* row = tmp.get() + size_t(y) * w + c0;
            const double* prev = s.data() + size_t(y) * k;
            double* cur = s.data() + (size_t(y) + 1) * k;
            for (size_t j = 0; j < k; ++j) cur[j] = prev[j] + double(row[j]);
        }
        for (int y = 0; y < h; ++y) {
            const int lo = std::max(0, y - rv), hi = std::min(h, y + rv + 1);
            const double* a = s.data() + size_t(lo) * k;
            const double* b = s.data() + size_t(hi) * k;
            const double cnt = double(hi - lo);
            float* o = p + size_t(y) * w + c0;
            for (size_t j = 0; j < k; ++j) o[j] = float((b[j] - a[j]) / cnt);
        }
    });
}

void edt1d(const double* f, int n, double* d, int* v, double* z) {
    if (n < 1) return;
    if (n == 1) {
        d[0] = f[0];
        return;
    }
    int k = 0;
    v[0] = 0;
    z[0] = -1e30;
    z[1] = 1e30;
    for (int q = 1; q < n; ++q) {
        const double fq = f[q] + double(q) * double(q);
        double s = 0.0;
        for (;;) {
            const double vk = double(v[k]);
            s = (fq - (f[v[k]] + vk * vk)) / (2.0 * double(q) - 2.0 * vk);
            // The first boundary stands for minus infinity; a parabola is
            // never dropped past it.
            if (s <= z[k] && k > 0)
                --k;
            else
                break;
        }
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = 1e30;
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        while (z[k + 1] < double(q)) ++k;
        const double dq = double(q - v[k]);
        d[q] = dq * dq + f[v[k]];
    }
}

void distancePlane(const float* src, int w, int h, float threshold, float* out) {
    if (w < 1 || h < 1) return;
    const size_t n = size_t(w) * size_t(h);
    ScratchArray<double> f(n);
    std::atomic<bool> anyBackground{false};
    forRowBands(h, n, [&](int y0, int y1) {
        bool background = false;
        for (size_t i = size_t(y0) * size_t(w), e = size_t(y1) * size_t(w); i < e; ++i) {
            const bool inside = src[i] > threshold;
            f[i] = inside ? 1e30 : 0.0;
            background = background || !inside;
        }
        if (background) anyBackground.store(true, std::memory_order_relaxed);
    });
    if (!anyBackground.load()) {
        std::fill(out, out + n, 1e30f);
        return;
    }
    forColumnStrips(w, n, [&](int c0, int c1) {
        const size_t k = size_t(c1 - c0), hh = size_t(h);
        std::vector<double> cols(hh * k), d(hh), z(hh + 1);
        std::vector<int> v(hh);
        for (size_t y = 0; y < hh; ++y) {
            const double* row = f.get() + y * size_t(w) + size_t(c0);
            for (size_t j = 0; j < k; ++j) cols[j * hh + y] = row[j];
        }
        for (size_t j = 0; j < k; ++j) {
            edt1d(cols.data() + j * hh, h, d.data(), v.data(), z.data());
            std::copy(d.begin(), d.end(), cols.begin() + long(j * hh));
        }
        for (size_t y = 0; y < hh; ++y) {
            double* row = f.get() + y * size_t(w) + size_t(c0);
            for (size_t j = 0; j < k; ++j) row[j] = cols[j * hh + y];
        }
    });
    forRowBands(h, n, [&](int y0, int y1) {
        std::vector<double> d(static_cast<size_t>(w)), z(static_cast<size_t>(w) + 1);
        std::vector<int> v(static_cast<size_t>(w));
        for (int y = y0; y < y1; ++y) {
            const double* row = f.get() + size_t(y) * w;
            edt1d(row, w, d.data(), v.data(), z.data());
            float* o = out + size_t(y) * w;
            for (int x = 0; x < w; ++x) o[x] = d[size_t(x)] >= 5e29 ? 0.0f : float(std::sqrt(d[size_t(x)]));
        }
    });
}

} // namespace lve::detail

namespace lve {

void postProcessCoverage(Image& image, float feather, int grow) {
    if (image.width < 1 || image.height < 1 || image.channels < 1 || !detail::hasWholePlane(image)) return;
    const int w = image.width, h = image.height;
    float* p = image.plane(0);
    if (grow != 0) {
        // A radius past the image's larger side reaches every sample of a
        // line, exactly as that side does.
        const long long r = std::min<long long>(std::llabs((long long)grow), std::max(w, h));
        if (grow > 0)
            detail::growPlane<true>(p, w, h, int(r));
        else
            detail::growPlane<false>(p, w, h, int(r));
    }
    const int f = detail::clampToInt(std::trunc(double(feather) + 0.5), 0, std::max(w, h));
    if (f >= 1) detail::boxBlurPlane(p, w, h, f);
}

PixelBox deriveMaskInBox(const DepthAction& action, PixelBox covered, Image& out) {
    const Image& cov = action.coverage;
    if (cov.width < 1 || cov.height < 1 || cov.channels < 1 || !detail::hasWholePlane(cov)) {
        out = Image();
        return PixelBox{};
    }
    const int w = cov.width, h = cov.height;
    if (out.width != w || out.height != h || !detail::hasWholePlane(out)) out = Image(w, h, 0);
    covered = PixelBox{std::max(covered.x0, 0), std::max(covered.y0, 0), std::min(covered.x1, w - 1),
                       std::min(covered.y1, h - 1)};
    if (covered.empty()) return PixelBox{};
    // The radii postProcessCoverage uses on the whole image.
    const int grow = action.grow;
    const int r = grow == 0 ? 0 : int(std::min<long long>(std::llabs((long long)grow), std::max(w, h)));
    const int f = detail::clampToInt(std::trunc(double(action.feather) + 0.5), 0, std::max(w, h));
    const long long reach = (long long)r + (f >= 1 ? f : 0);
    const auto grown = [&](long long by) {
        return PixelBox{int(std::max<long long>(0, covered.x0 - by)),
                        int(std::max<long long>(0, covered.y0 - by)),
                        int(std::min<long long>(w - 1, covered.x1 + by)),
                        int(std::min<long long>(h - 1, covered.y1 + by))};
    };
    // The filters run on a crop with room for twice the reach around the covered box. The coverage is 0
    // outside that box, so every window that meets the crop's edge away from the image's edge holds only
    // zeros, and every prefix sum starts from an exact 0: the crop's samples equal the whole image's.
    const PixelBox crop = grown(2 * reach + 2);
    const int cw = crop.x1 - crop.x0 + 1, ch = crop.y1 - crop.y0 + 1;
    std::vector<float> p(size_t(cw) * size_t(ch));
    for (int y = 0; y < ch; ++y) {
        const float* from = cov.plane(0) + size_t(crop.y0 + y) * size_t(w) + size_t(crop.x0);
        std::copy(from, from + cw, p.begin() + long(size_t(y) * size_t(cw)));
    }
    if (r > 0) {
        if (grow > 0)
            detail::growPlane<true>(p.data(), cw, ch, r);
        else
            detail::growPlane<false>(p.data(), cw, ch, r);
    }
    if (f >= 1) detail::boxBlurPlane(p.data(), cw, ch, f);
    const PixelBox written = grown(reach);
    for (int y = written.y0; y <= written.y1; ++y) {
        const float* from = p.data() + size_t(y - crop.y0) * size_t(cw) + size_t(written.x0 - crop.x0);
        std::copy(from, from + (written.x1 - written.x0 + 1),
                  out.plane(0) + size_t(y) * size_t(w) + size_t(written.x0));
    }
    return written;
}

void distanceInside(const Image& src, float threshold, Image& out) {
    Image result(std::max(0, src.width), std::max(0, src.height), 0);
    if (result.width >= 1 && result.height >= 1 && src.channels >= 1 && detail::hasWholePlane(src))
        detail::distancePlane(src.plane(0), src.width, src.height, threshold, result.plane(0));
    out = std::move(result);
}

} // namespace lve
