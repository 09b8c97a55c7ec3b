// Eye view warping: a new view of a photograph in which every pixel moves by a
// disparity proportional to its depth's distance from the convergence depth.
// Nearer pixels hide farther ones and the holes that open behind near objects
// are filled from the background side.
#include "lv_depth.h"
#include "lv_engine.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lve {

namespace {

constexpr float kEmptyDepth = -1e30f; // z-buffer value of a pixel nothing landed on
constexpr int kProgressRows = 64;     // progress is reported before every 64th row

// Working copies for the case where an output record is also an input record.
struct WarpInputs {
    const Image* src;
    const Image* depth;
    Image srcCopy;
    Image depthCopy;
};

// Checks the inputs and prepares the outputs; false leaves both outputs
// untouched (unusable source, or a depth map that is not a whole image of the
// source's size, or an image too large for 32-bit pixel indices).
bool prepareWarp(const Image& src, const Image& depth, Image& out, Image*& outDepth, WarpInputs& in) {
    if (!detail::wholeImage(&src) || !detail::wholeImageOfSize(&depth, src.width, src.height)) return false;
    if (src.planeSize() > size_t(INT32_MAX)) return false;
    if (outDepth == &out) outDepth = nullptr; // one record cannot hold both results; the view wins
    in.src = &src;
    in.depth = &depth;
    if (&out == &src || outDepth == &src) {
        in.srcCopy = src;
        in.src = &in.srcCopy;
    }
    if (&out == &depth || outDepth == &depth) {
        in.depthCopy = depth;
        in.depth = &in.depthCopy;
    }
    const Image& s = *in.src;
    // Every sample is overwritten, so only the header has to match the source.
    out.width = s.width;
    out.height = s.height;
    out.channels = s.channels;
    out.kind = s.kind;
    out.data.resize(s.planeSize() * size_t(s.channels));
    if (outDepth) {
        outDepth->width = s.width;
        outDepth->height = s.height;
        outDepth->channels = 1;
        outDepth->kind = 0;
        outDepth->data.resize(s.planeSize());
    }
    return true;
}

// floor(v) as an index when it lies in 0 .. limit - 1, else -1 (also for NaN).
inline int cellIndex(double v, int limit) {
    const double f = std::floor(v);
    return (f >= 0.0 && f < double(limit)) ? int(f) : -1;
}

void warpRow(const Image& src, const float* depthRow, int y, double shiftPerDepth, double convergence,
             double limit, Image& out, float* depthOut, std::vector<int>& index, std::vector<float>& zbuf) {
    const int w = src.width;
    std::fill(index.begin(), index.end(), -1);
    std::fill(zbuf.begin(), zbuf.end(), kEmptyDepth);
    int* idx = index.data();
    float* zb = zbuf.data();

    for (int x = 0; x < w; ++x) {
        const float z = depthRow[x];
        double shift = (double(z) - convergence) * shiftPerDepth;
        if (limit > 0.0) shift = shift < -limit ? -limit : (shift > limit ? limit : shift);
        const int t = cellIndex(double(x) + shift + 0.5, w);
        if (t >= 0 && z > zb[t]) {
            zb[t] = z;
            idx[t] = x;
        }
    }

    const size_t plane = src.planeSize();
    const size_t row = size_t(y) * size_t(w);
    for (int c = 0; c < src.channels; ++c) {
        const float* s = src.data.data() + size_t(c) * plane + row;
        float* o = out.data.data() + size_t(c) * plane + row;
        for (int t = 0; t < w; ++t) o[t] = idx[t] >= 0 ? s[idx[t]] : 0.0f;
    }
    if (depthOut)
        for (int t = 0; t < w; ++t) depthOut[t] = idx[t] >= 0 ? zb[t] : -1.0f;

    // Holes: each run without a source takes the farther of its two
    // neighbours (the left one on equal depth), so the background shows.
    for (int n = 0; n < w;) {
        if (idx[n] >= 0) {
            ++n;
            continue;
        }
        int e = n;
        while (e < w && idx[e] < 0) ++e;
        int fill = -1;
        if (n > 0) {
            fill = n - 1;
            if (e < w && zb[e] < zb[n - 1]) fill = e;
        } else if (e < w) {
            fill = e;
        }
        if (fill >= 0) {
            for (int c = 0; c < src.channels; ++c) {
                float* o = out.data.data() + size_t(c) * plane + row;
                std::fill(o + n, o + e, o[fill]);
            }
            if (depthOut) std::fill(depthOut + n, depthOut + e, zb[fill]);
        }
        n = e;
    }
}

// Entry of a placed pixel in the 2-D warp's buffer: the depth, mapped to an
// unsigned integer that sorts like the float (-0 counted as +0), above the
// complement of the source index. A larger entry is a nearer source or, on
// equal depth, an earlier one in raster order; every entry is above 0.
inline uint64_t placeKey(float z, uint32_t source) {
    const float zn = z + 0.0f; // -0 becomes +0
    uint32_t bits;
    std::memcpy(&bits, &zn, sizeof bits);
    const uint32_t ordered = (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
    return (uint64_t(ordered) << 32) | uint64_t(0xFFFFFFFFu - source);
}

inline uint32_t sourceOf(uint64_t key) {
    return 0xFFFFFFFFu - uint32_t(key);
}

// Geometry of the 2-D warp shared by the forward and the resample pass, so the
// resample pass recomputes each shift exactly as the forward pass made it.
struct Warp2D {
    double parallax, convergence, dx, dy, maxDisparity, scale, cx, cy;

    void shift(double x, double y, float z, double& sx, double& sy) const {
        const double d = double(z) - convergence;
        sx = d * dx * 0.5 * parallax;
        sy = d * dy * 0.5 * parallax;
        if (scale != 0.0) {
            const double k = (d > 0.0 ? d : 0.0) * scale;
            sx += (x - cx) * k;
            sy += (y - cy) * k;
        }
        if (maxDisparity > 0.0) {
            const double len = std::sqrt(sx * sx + sy * sy);
            const double lim = maxDisparity / 2.0;
            if (len > lim) {
                const double f = lim / len;
                sx *= f;
                sy *= f;
            }
        }
    }
};

// The smallest and largest finite values of p[0 .. n); lo > hi when there are
// none. The whole depth map is read for every region warped, so four values
// are taken at a time where the processor allows (min and max are exact, so
// the order does not change the result).
void finiteRange(const float* p, size_t n, float& lo, float& hi) {
    float l = INFINITY, u = -INFINITY;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 largest = _mm_set1_ps(FLT_MAX);
    const __m128 up = _mm_set1_ps(INFINITY), down = _mm_set1_ps(-INFINITY);
    __m128 vl = up, vu = down;
    for (; i + 4 <= n; i += 4) {
        const __m128 z = _mm_loadu_ps(p + i);
        const __m128 finite = _mm_cmple_ps(_mm_and_ps(z, absMask), largest); // false for inf and NaN
        const __m128 zf = _mm_and_ps(finite, z);
        vl = _mm_min_ps(vl, _mm_or_ps(zf, _mm_andnot_ps(finite, up)));
        vu = _mm_max_ps(vu, _mm_or_ps(zf, _mm_andnot_ps(finite, down)));
    }
    float ls[4], us[4];
    _mm_storeu_ps(ls, vl);
    _mm_storeu_ps(us, vu);
    for (int k = 0; k < 4; ++k) {
        l = std::min(l, ls[k]);
        u = std::max(u, us[k]);
    }
#endif
    for (; i < n; ++i) {
        const float z = p[i];
        if (std::isfinite(z)) {
            l = std::min(l, z);
            u = std::max(u, z);
        }
    }
    lo = l;
    hi = u;
}

// The largest |shift| any pixel of the row can take, plus two for the
// rounding to a cell: a pixel at x lands within x +- the result. -1 when the
// row's depths give no useful bound (then the whole row has to be warped).
int rowReach(const float* depthRow, int w, double shiftPerDepth, double convergence, double limit) {
    double reach = limit; // a limited shift: every pixel, whatever its depth
    if (!(limit > 0.0)) {
        // Non-finite depths shift by an infinite or NaN amount: they land nowhere.
        float lo, hi;
        finiteRange(depthRow, size_t(w), lo, hi);
        if (!(lo <= hi)) return 0;
        // The shift is (z - convergence) x shiftPerDepth, rounded the same
        // way here; rounding is monotonic, so no pixel of the row exceeds this.
        reach = std::max(std::fabs((double(lo) - convergence) * shiftPerDepth),
                         std::fabs((double(hi) - convergence) * shiftPerDepth));
    }
    if (!(reach < double(w))) return -1;
    return int(std::ceil(reach)) + 2;
}

// Columns beyond the region warped with it, so that the hole runs that reach
// into the region usually end inside the warped span.
constexpr int kHoleSlack = 32;

// The pixels [x0, x1) of one row exactly as warpRow gives them, warping only
// the span around them; false (nothing written) when a hole run reaching into
// the columns does not end inside the span, or the row gives no bound: then
// the caller warps the whole row.
bool warpRowColumns(const Image& src, const float* depthRow, int y, double shiftPerDepth, double convergence,
                    double limit, int x0, int x1, Image& out, float* depthOut, std::vector<int>& index,
                    std::vector<float>& zbuf, std::vector<int>& shown) {
    const int w = src.width;
    const int reach = rowReach(depthRow, w, shiftPerDepth, convergence, limit);
    if (reach < 0) return false;
    // Targets [t0, t1), and every source that can land on them.
    const int t0 = std::max(0, x0 - kHoleSlack), t1 = std::min(w, x1 + kHoleSlack);
    const int s0 = std::max(0, t0 - reach), s1 = std::min(w, t1 + reach);
    std::fill(index.begin() + t0, index.begin() + t1, -1);
    std::fill(zbuf.begin() + t0, zbuf.begin() + t1, kEmptyDepth);
    int* idx = index.data();
    float* zb = zbuf.data();
    // The sources in the same order as warpRow visits them, so every target
    // ends with the same winner.
    for (int x = s0; x < s1; ++x) {
        const float z = depthRow[x];
        double shift = (double(z) - convergence) * shiftPerDepth;
        if (limit > 0.0) shift = shift < -limit ? -limit : (shift > limit ? limit : shift);
        const int t = cellIndex(double(x) + shift + 0.5, w);
        if (t >= t0 && t < t1 && z > zb[t]) {
            zb[t] = z;
            idx[t] = x;
        }
    }

    // Which target each pixel of [x0, x1) shows: itself when placed, else
    // the farther neighbour of its hole run (the left one on equal depth),
    // -1 for a row without any placed pixel.
    shown.resize(size_t(x1 - x0));
    for (int n = x0; n < x1;) {
        if (idx[n] >= 0) {
            shown[size_t(n - x0)] = n;
            ++n;
            continue;
        }
        int b = n;
        while (b > t0 && idx[b - 1] < 0) --b;
        int e = n;
        while (e < t1 && idx[e] < 0) ++e;
        if ((b == t0 && t0 > 0) || (e == t1 && t1 < w)) return false; // the run leaves the span
        int fill = -1;
        if (b > 0) {
            fill = b - 1;
            if (e < w && zb[e] < zb[b - 1]) fill = e;
        } else if (e < w) {
            fill = e;
        }
        for (; n < std::min(e, x1); ++n) shown[size_t(n - x0)] = fill;
    }

    const size_t plane = src.planeSize();
    const size_t row = size_t(y) * size_t(w);
    for (int c = 0; c < src.channels; ++c) {
        const float* s = src.data.data() + size_t(c) * plane + row;
        float* o = out.data.data() + size_t(c) * plane + row;
        for (int x = x0; x < x1; ++x) {
            const int t = shown[size_t(x - x0)];
            o[x] = t >= 0 ? s[idx[t]] : 0.0f;
        }
    }
    if (depthOut)
        for (int x = x0; x < x1; ++x) {
            const int t = shown[size_t(x - x0)];
            depthOut[x] = t >= 0 ? zb[t] : -1.0f;
        }
    return true;
}

// The horizontal warp of the rows [rowFrom, rowTo) (each row is warped on its
// own); of those rows only the columns [colFrom, colTo) are asked for.
void eyeHorizontal(const Image& src, const Image& depth, Image& out, double parallax, double convergence,
                   double dx, double maxDisparity, const Progress& progress, Image* outDepth, int rowFrom,
                   int rowTo, int colFrom, int colTo) {
    WarpInputs in;
    if (!prepareWarp(src, depth, out, outDepth, in)) return;
    const Image& s = *in.src;
    const float* d = in.depth->data.data();
    const int w = s.width;
    const int h = std::clamp(rowTo, 0, s.height);
    const int first = std::clamp(rowFrom, 0, h);
    const int c1 = std::clamp(colTo, 0, w);
    const int c0 = std::clamp(colFrom, 0, c1);
    if (c0 == c1) return;
    // A narrow region warps only the span around it in each row.
    const bool narrow = c1 - c0 + 2 * kHoleSlack < w / 2;
    const double shiftPerDepth = dx * 0.5 * parallax;
    const double limit = maxDisparity > 0.0 ? maxDisparity / 2.0 : 0.0;

    const int rows = h - first;
    const size_t blocks = (size_t(rows) + kProgressRows - 1) / kProgressRows;
    const size_t rowWork = narrow ? size_t(w) + size_t(c1 - c0) * size_t(s.channels + 1) * 2
                                  : size_t(w) * size_t(s.channels + 1);
    const int threads = detail::workerCount(size_t(rows) * rowWork);
    detail::runBlocks(
        blocks, threads,
        [&](size_t b) {
            std::vector<int> index(static_cast<size_t>(w));
            std::vector<float> zbuf(static_cast<size_t>(w));
            std::vector<int> shown;
            const int y0 = first + int(b) * kProgressRows;
            const int y1 = std::min(h, y0 + kProgressRows);
            for (int y = y0; y < y1; ++y) {
                const size_t row = size_t(y) * size_t(w);
                float* rowDepthOut = outDepth ? outDepth->data.data() + row : nullptr;
                if (narrow && warpRowColumns(s, d + row, y, shiftPerDepth, convergence, limit, c0, c1, out,
                                             rowDepthOut, index, zbuf, shown))
                    continue;
                warpRow(s, d + row, y, shiftPerDepth, convergence, limit, out, rowDepthOut, index, zbuf);
            }
        },
        [&](size_t b) {
            if (progress) progress(double(b * kProgressRows) / double(h));
        });
}

} // namespace

void renderEyeHorizontal(const Image& src, const Image& depth, Image& out, double parallax,
                         double convergence, double dx, double maxDisparity, const Progress& progress,
                         Image* outDepth) {
    eyeHorizontal(src, depth, out, parallax, convergence, dx, maxDisparity, progress, outDepth, 0, INT_MAX, 0,
                  INT_MAX);
}

namespace {

// The reach of the 2-D warp's hole filling, in steps of one pixel.
int holeSteps(double parallax, double dx, double dy, double maxDisparity, double scale, int w, int h) {
    const double eyeLen = std::sqrt(dx * dx + dy * dy);
    double reach = 8.0;
    if (eyeLen > 1e-9) {
        const double r = std::ceil(parallax * 0.5 * eyeLen) + 4.0;
        if (r > reach) reach = r;
    }
    if (scale != 0.0) {
        const double diag = std::sqrt(double(w) * w + double(h) * h);
        const double r = std::ceil(0.5 * diag * std::fabs(scale)) + 4.0;
        if (r > reach) reach = r;
    }
    if (maxDisparity > 0.0) {
        const double r = std::ceil(maxDisparity * 0.5) + 4.0;
        if (r < reach) reach = r;
    }
    if (!(reach <= 96.0)) reach = 96.0;
    return int(reach);
}

// How far (in whole pixels, per axis) a source pixel can land from where it
// is in the 2-D warp, plus two for rounding and the 2 x 2 splat; -1 when no
// useful bound exists (then every source has to be visited).
void landingReach(const Warp2D& g, const float* dep, size_t n, int w, int h, int& mx, int& my) {
    mx = my = -1;
    double limit = g.maxDisparity > 0.0 ? g.maxDisparity / 2.0 : INFINITY;
    double bx = limit, by = limit;
    if (!(limit < 1e6)) {
        // The depths' range bounds the shift: finite depths only (others land nowhere).
        float lo = INFINITY, hi = -INFINITY;
        std::mutex merge;
        detail::runChunks(n, size_t(1) << 18, detail::workerCount(n), [&](size_t b, size_t e) {
            float l, u;
            finiteRange(dep + b, e - b, l, u);
            const std::lock_guard<std::mutex> lock(merge);
            lo = std::min(lo, l);
            hi = std::max(hi, u);
        });
        if (!(lo <= hi)) {
            mx = my = 0;
            return;
        }
        const double dAbs =
            std::max(std::fabs(double(lo) - g.convergence), std::fabs(double(hi) - g.convergence));
        const double dPos = std::max(0.0, double(hi) - g.convergence);
        const double ax = std::max(std::fabs(g.cx), std::fabs(double(w) - g.cx));
        const double ay = std::max(std::fabs(g.cy), std::fabs(double(h) - g.cy));
        bx = dAbs * std::fabs(g.dx * 0.5 * g.parallax) + ax * dPos * std::fabs(g.scale);
        by = dAbs * std::fabs(g.dy * 0.5 * g.parallax) + ay * dPos * std::fabs(g.scale);
    }
    if (!(bx < 1e6) || !(by < 1e6)) return;
    mx = int(std::ceil(bx * (1.0 + 1e-9))) + 2;
    my = int(std::ceil(by * (1.0 + 1e-9))) + 2;
}

// The 2-D warp of the view's pixels inside `region` (the whole view when it
// covers the image).
void eye2D(const Image& src, const Image& depth, Image& out, double parallax, double convergence, double dx,
           double dy, double maxDisparity, double scale, double cx, double cy, bool splat, Image* outDepth,
           const detail::PixelRect& region, std::vector<uint64_t>* keyStore) {
    WarpInputs in;
    if (!prepareWarp(src, depth, out, outDepth, in)) return;
    const Image& s = *in.src;
    const float* dep = in.depth->data.data();
    const int w = s.width;
    const int h = s.height;
    const size_t n = s.planeSize();

    Warp2D g{parallax, convergence, dx, dy, maxDisparity, scale, cx, cy};
    if (!(g.cx >= 0.0)) g.cx = w / 2.0; // negative or NaN: the image centre
    if (!(g.cy >= 0.0)) g.cy = h / 2.0;
    const int steps = holeSteps(parallax, dx, dy, maxDisparity, scale, w, h);

    // The pixels asked for (R), the pixels whose placement they can depend on
    // (K: hole filling looks up to `steps` pixels away) and the sources that
    // can land in K (S). For the whole view all three are the image.
    const detail::PixelRect R{std::clamp(region.x0, 0, w), std::clamp(region.y0, 0, h),
                              std::clamp(region.x1, 0, w), std::clamp(region.y1, 0, h)};
    if (R.x0 >= R.x1 || R.y0 >= R.y1) return;
    const bool whole = R.x0 == 0 && R.y0 == 0 && R.x1 == w && R.y1 == h;
    detail::PixelRect K{0, 0, w, h}, S{0, 0, w, h};
    const int m = steps + 2;
    if (!whole)
        K = {std::max(0, R.x0 - m), std::max(0, R.y0 - m), std::min(w, R.x1 + m), std::min(h, R.y1 + m)};
    const int kw = K.x1 - K.x0, kh = K.y1 - K.y0;
    const size_t kn = size_t(kw) * size_t(kh);
    // Key index of the view pixel (x, y) of K.
    auto kAt = [&](int x, int y) { return size_t(y - K.y0) * size_t(kw) + size_t(x - K.x0); };

    const int threads = detail::workerCount(kn * size_t(s.channels + 1));
    const int bands = threads > 1 ? threads * 4 : 1;

    // The reach of a landing also lets the splat pass be split by rows.
    int mx = -1, my = -1;
    if (!whole || (splat && threads > 1)) landingReach(g, dep, n, w, h, mx, my);
    if (!whole && mx >= 0 && my >= 0)
        S = {std::max(0, K.x0 - mx), std::max(0, K.y0 - my), std::min(w, K.x1 + mx), std::min(h, K.y1 + my)};

    // One entry per pixel of K: 0 while nothing has landed there, else
    // placeKey of the source shown. Filled on all threads: first touching a
    // large block of fresh memory can cost more than the fill itself (a
    // caller that warps many views keeps the block).
    detail::ScratchArray<uint64_t> keys;
    uint64_t* key = nullptr;
    if (keyStore) {
        detail::resizeOnHugePages(*keyStore, kn);
        key = keyStore->data();
    } else {
        keys = detail::ScratchArray<uint64_t>(kn);
        key = keys.get();
    }
    detail::runRowBands(kh, bands, threads, [&](int y0, int y1) {
        std::fill(key + size_t(y0) * size_t(kw), key + size_t(y1) * size_t(kw), uint64_t(0));
    });

    if (!splat) {
        // Forward pass. In raster order a source replaces the buffered one
        // only when strictly nearer, so each pixel ends up showing the nearest
        // source and, among equally near ones, the first in raster order: the
        // largest key. Taking the maximum gives that result in any order,
        // which lets the rows be spread over threads.
        detail::runRowBands(S.y1 - S.y0, bands, threads, [&](int b0, int b1) {
            for (int y = S.y0 + b0; y < S.y0 + b1; ++y) {
                for (int x = S.x0; x < S.x1; ++x) {
                    const size_t i = size_t(y) * size_t(w) + size_t(x);
                    const float z = dep[i];
                    if (!(z > kEmptyDepth)) continue;
                    double sx, sy;
                    g.shift(x, y, z, sx, sy);
                    const int rx = cellIndex(x + sx + 0.5, w);
                    const int ry = cellIndex(y + sy + 0.5, h);
                    if (rx < K.x0 || ry < K.y0 || rx >= K.x1 || ry >= K.y1) continue;
                    const uint64_t k = placeKey(z, uint32_t(i));
                    std::atomic_ref<uint64_t> slot(key[kAt(rx, ry)]);
                    uint64_t cur = slot.load(std::memory_order_relaxed);
                    while (k > cur && !slot.compare_exchange_weak(cur, k, std::memory_order_relaxed)) {
                    }
                }
            }
        });
    } else {
        // Splatting: the centre pixel takes the depth test, the other three
        // are taken only while empty. That rule depends on the order, so every
        // pixel must see its sources in raster order. Split into bands of K's
        // rows, each band visits in raster order the sources that can land in
        // it and writes only its own pixels: each pixel then sees the same
        // sources in the same order as on one thread.
        auto splatRows = [&](int ky0, int ky1) {
            const int y0 = my >= 0 ? std::max(S.y0, ky0 - my) : S.y0;
            const int y1 = my >= 0 ? std::min(S.y1, ky1 + my) : S.y1;
            for (int y = y0; y < y1; ++y) {
                for (int x = S.x0; x < S.x1; ++x) {
                    const size_t i = size_t(y) * size_t(w) + size_t(x);
                    const float z = dep[i];
                    double sx, sy;
                    g.shift(x, y, z, sx, sy);
                    const double tx = x + sx;
                    const double ty = y + sy;
                    const int rx = cellIndex(tx + 0.5, w);
                    const int ry = cellIndex(ty + 0.5, h);
                    const double fx = std::floor(tx);
                    const double fy = std::floor(ty);
                    if (!(fx >= -1.0 && fx < double(w) && fy >= -1.0 && fy < double(h))) continue;
                    const int x0 = int(fx);
                    const int y0p = int(fy);
                    for (int k = 0; k < 4; ++k) {
                        const int px = x0 + (k & 1);
                        const int py = y0p + (k >> 1);
                        if (px < K.x0 || px >= K.x1 || py < ky0 || py >= ky1) continue;
                        const size_t p = kAt(px, py);
                        const bool centre = px == rx && py == ry;
                        const float buffered = key[p] ? dep[sourceOf(key[p])] : kEmptyDepth;
                        if (centre ? z > buffered : key[p] == 0) key[p] = placeKey(z, uint32_t(i));
                    }
                }
            }
        };
        // Bands at least twice as tall as the reach, so that the sources
        // each band visits besides its own rows cost at most as much again.
        const int splatBands = my > 0 ? std::min(threads, kh / (2 * my)) : 1;
        if (splatBands > 1)
            detail::runRowBands(kh, splatBands, splatBands,
                                [&](int b0, int b1) { splatRows(K.y0 + b0, K.y0 + b1); });
        else
            splatRows(K.y0, K.y1);
    }

    float* od = outDepth ? outDepth->data.data() : nullptr;

    // Each shown pixel is read back from the source with bilinear
    // interpolation, so sub-pixel shifts and zoom stay smooth: the samples of
    // view pixel (X, Y) of K, whose key kp is not 0, written at view index
    // `dst`; returns the depth shown.
    auto resampleTo = [&](int X, int Y, uint64_t kp, size_t dst) {
        const uint32_t i = sourceOf(kp);
        const int sx0 = int(i % uint32_t(w));
        const int sy0 = int(i / uint32_t(w));
        const float z = dep[i];
        double sx, sy;
        g.shift(sx0, sy0, z, sx, sy);
        const double fx = sx0 + sx;
        const double fy = sy0 + sy;
        double m = 1.0;
        if (scale != 0.0) {
            const double dz = double(z) - convergence;
            m = 1.0 + (dz > 0.0 ? dz : 0.0) * scale;
            if (m <= 0.000001) m = 1.0;
        }
        double u = std::clamp(sx0 + (X - fx) / m, sx0 - 1.0, sx0 + 1.0);
        double v = std::clamp(sy0 + (Y - fy) / m, sy0 - 1.0, sy0 + 1.0);
        if (u != u) u = sx0; // cannot happen for a placed pixel; keeps the index in range
        if (v != v) v = sy0;
        u = std::clamp(u, 0.0, double(w - 1));
        v = std::clamp(v, 0.0, double(h - 1));
        const int x0 = int(u);
        const int y0 = int(v);
        const int x1 = std::min(x0 + 1, w - 1);
        const int y1 = std::min(y0 + 1, h - 1);
        const double ax = u - x0;
        const double ay = v - y0;
        const size_t r0 = size_t(y0) * size_t(w);
        const size_t r1 = size_t(y1) * size_t(w);
        for (int c = 0; c < s.channels; ++c) {
            const float* sp = s.data.data() + size_t(c) * n;
            // Zero weights skip their tap, so a whole-pixel position
            // reproduces the source sample exactly.
            double top = sp[r0 + size_t(x0)];
            if (ax != 0.0) top = top * (1.0 - ax) + double(sp[r0 + size_t(x1)]) * ax;
            double val = top;
            if (ay != 0.0) {
                double bot = sp[r1 + size_t(x0)];
                if (ax != 0.0) bot = bot * (1.0 - ax) + double(sp[r1 + size_t(x1)]) * ax;
                val = top * (1.0 - ay) + bot * ay;
            }
            out.data[size_t(c) * n + dst] = float(val);
        }
        return z;
    };

    // Resample pass over R; its holes stay black unless filled below.
    detail::runRowBands(R.y1 - R.y0, bands, threads, [&](int yb0, int yb1) {
        for (int Y = R.y0 + yb0; Y < R.y0 + yb1; ++Y) {
            for (int X = R.x0; X < R.x1; ++X) {
                const size_t p = size_t(Y) * size_t(w) + size_t(X);
                const uint64_t kp = key[kAt(X, Y)];
                if (kp == 0) {
                    for (int c = 0; c < s.channels; ++c) out.data[size_t(c) * n + p] = 0.0f;
                    if (od) od[p] = -1.0f;
                    continue;
                }
                const float z = resampleTo(X, Y, kp, p);
                if (od) od[p] = z;
            }
        }
    });

    const double eyeLen = std::sqrt(dx * dx + dy * dy);
    const bool haveEye = eyeLen > 1e-9;
    if (!haveEye && scale == 0.0) return;

    const double ex = haveEye ? dx / eyeLen : 0.0;
    const double ey = haveEye ? dy / eyeLen : 0.0;

    // Hole filling reads only the keys of pixels placed by the forward pass
    // and writes only holes, so rows can be filled in any order.
    detail::runRowBands(R.y1 - R.y0, bands, threads, [&](int yb0, int yb1) {
        for (int Y = R.y0 + yb0; Y < R.y0 + yb1; ++Y) {
            for (int X = R.x0; X < R.x1; ++X) {
                const size_t p = size_t(Y) * size_t(w) + size_t(X);
                if (key[kAt(X, Y)] != 0) continue;
                double dirs[2][2];
                int ndirs = 0;
                if (haveEye) {
                    dirs[ndirs][0] = ex;
                    dirs[ndirs][1] = ey;
                    ++ndirs;
                }
                if (scale != 0.0) {
                    const double rx = X - g.cx;
                    const double ry = Y - g.cy;
                    const double dist = std::sqrt(rx * rx + ry * ry);
                    if (dist > 0.000001) {
                        dirs[ndirs][0] = rx / dist;
                        dirs[ndirs][1] = ry / dist;
                        ++ndirs;
                    }
                }
                size_t best = 0;
                float bestZ = 0.0f;
                bool found = false;
                // q is a view pixel of K.
                auto consider = [&](size_t q) {
                    const float zq = dep[sourceOf(key[kAt(int(q % size_t(w)), int(q / size_t(w)))])];
                    if (!found || zq < bestZ) {
                        best = q;
                        bestZ = zq;
                        found = true;
                    }
                };
                for (int di = 0; di < ndirs; ++di) {
                    const double ux = dirs[di][0];
                    const double uy = dirs[di][1];
                    bool fwdDone = false, bwdDone = false;
                    size_t fwd = 0, bwd = 0;
                    bool fwdFound = false, bwdFound = false;
                    for (int l = 1; l <= steps && !(fwdDone && bwdDone); ++l) {
                        if (!fwdDone) {
                            const int px = cellIndex(X + l * ux + 0.5, w);
                            const int py = cellIndex(Y + l * uy + 0.5, h);
                            if (px >= 0 && py >= 0) {
                                const size_t q = size_t(py) * size_t(w) + size_t(px);
                                if (key[kAt(px, py)] != 0) {
                                    fwd = q;
                                    fwdFound = fwdDone = true;
                                }
                            }
                        }
                        if (!bwdDone) {
                            const int px = cellIndex(X - l * ux + 0.5, w);
                            const int py = cellIndex(Y - l * uy + 0.5, h);
                            if (px >= 0 && py >= 0) {
                                const size_t q = size_t(py) * size_t(w) + size_t(px);
                                if (key[kAt(px, py)] != 0) {
                                    bwd = q;
                                    bwdFound = bwdDone = true;
                                }
                            }
                        }
                    }
                    if (fwdFound) consider(fwd);
                    if (bwdFound) consider(bwd);
                }
                if (!found) continue;
                // What the placed pixel `best` shows (it may lie outside R,
                // where nothing was resampled).
                const int bx = int(best % size_t(w)), by = int(best / size_t(w));
                resampleTo(bx, by, key[kAt(bx, by)], p);
                if (od) od[p] = bestZ;
            }
        }
    });
}

} // namespace

void renderEye2D(const Image& src, const Image& depth, Image& out, double parallax, double convergence,
                 double dx, double dy, double maxDisparity, double scale, double cx, double cy, bool splat,
                 Image* outDepth) {
    eye2D(src, depth, out, parallax, convergence, dx, dy, maxDisparity, scale, cx, cy, splat, outDepth,
          {0, 0, INT_MAX, INT_MAX}, nullptr);
}

void detail::renderEyeRegion(const Image& src, const Image& depth, Image& out, double parallax,
                             double convergence, double dx, double dy, double maxDisparity, double scale,
                             double cx, double cy, bool splat, const PixelRect& region, Image* outDepth,
                             std::vector<uint64_t>* keyStore) {
    if (dy != 0.0 || scale != 0.0 || splat)
        eye2D(src, depth, out, parallax, convergence, dx, dy, maxDisparity, scale, cx, cy, splat, outDepth,
              region, keyStore);
    else
        eyeHorizontal(src, depth, out, parallax, convergence, dx, maxDisparity, Progress(), outDepth,
                      region.y0, region.y1, region.x0, region.x1);
}

void renderEye(const Image& src, const Image& depth, Image& out, double parallax, double convergence,
               double dx, double dy, double maxDisparity, double scale, double cx, double cy, bool splat,
               Image* outDepth) {
    if (dy != 0.0 || scale != 0.0 || splat)
        renderEye2D(src, depth, out, parallax, convergence, dx, dy, maxDisparity, scale, cx, cy, splat,
                    outDepth);
    else
        renderEyeHorizontal(src, depth, out, parallax, convergence, dx, maxDisparity, Progress(), outDepth);
}

double medianValue(const Image& image) {
    const size_t n = image.planeSize();
    if (n == 0) return 0.5;
    if (!detail::wholeImage(&image)) return 0.5; // header promises samples it does not hold
    detail::Histogram hist;
    detail::fillHistogram(image.data.data(), n, hist);
    return detail::histogramPercentile(hist, n / 2);
}

double percentileValue(const Image& image, double p) {
    const size_t n = image.planeSize();
    if (n == 0) return 0.5;
    if (!detail::wholeImage(&image)) return 0.5;
    const double q = p >= 1.0 ? 1.0 : (p > 0.0 ? p : 0.0); // NaN counts as 0
    detail::Histogram hist;
    detail::fillHistogram(image.data.data(), n, hist);
    return detail::histogramPercentile(hist, uint64_t(q * double(n)));
}

} // namespace lve
