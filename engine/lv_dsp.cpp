#include "lv_dsp.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace lve {

namespace {

// Work below this many samples per pass stays on the caller's thread: starting
// threads would cost more than it saves.
constexpr size_t kParallelMinSamples = size_t(1) << 16;

int workerCount(size_t samples) {
    if (samples < kParallelMinSamples) return 1;
    const unsigned hw = std::thread::hardware_concurrency();
    return int(std::clamp(hw, 1u, 8u));
}

// Runs body(begin, end) over the items [0, count) in chunks of `grain` items on
// `threads` threads, the caller's among them. Chunks are independent, so the
// result does not depend on the thread count. `tick(done)` is called on the
// caller's thread only, with the number of items finished so far: after each
// chunk the caller itself finishes, and once more with `count` at the end.
template <class Body, class Tick>
void runChunks(int64_t count, int64_t grain, int threads, const Body& body, const Tick& tick) {
    if (count <= 0) return;
    grain = std::max<int64_t>(grain, 1);
    const int64_t chunks = (count + grain - 1) / grain;
    threads = int(std::min<int64_t>(threads, chunks));
    std::atomic<int64_t> next{0};
    std::atomic<int64_t> done{0};
    auto work = [&](bool caller) {
        for (;;) {
            const int64_t c = next.fetch_add(1, std::memory_order_relaxed);
            if (c >= chunks) break;
            const int64_t b = c * grain;
            const int64_t e = std::min(count, b + grain);
            body(b, e);
            const int64_t total = done.fetch_add(e - b, std::memory_order_acq_rel) + (e - b);
            if (caller) tick(total);
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(size_t(std::max(threads - 1, 0)));
    // When the system refuses another thread, the ones running take its share.
    try {
        for (int t = 1; t < threads; ++t) pool.emplace_back(work, false);
    } catch (const std::system_error&) {
    }
    work(true);
    for (std::thread& t : pool) t.join();
    tick(count);
}

// Reports the blur's progress: one counter of finished lines (rows of
// horizontal passes, columns of vertical passes) over all planes; every time
// it passes a multiple of 64 the callable gets counter / total.
class LineProgress {
public:
    LineProgress(const Progress& progress, int64_t total) : progress_(progress), total_(total) {}
    // The lines before the current pass are `base`; `done` of the pass are finished.
    void reach(int64_t base, int64_t done) {
        if (!progress_) return;
        const int64_t counter = base + done;
        while (next_ <= counter) {
            progress_(double(next_) / double(total_));
            next_ += 64;
        }
    }

private:
    const Progress& progress_;
    int64_t total_;
    int64_t next_ = 64;
};

// Normalised kernel weights w(-r..r) of a Gaussian of `sigma` with reach k.
std::vector<float> gaussianKernel(float sigma, int r) {
    std::vector<float> w(size_t(2 * r + 1));
    const double s = double(sigma);
    double sum = 0.0;
    for (int i = -r; i <= r; ++i) {
        const double v = std::exp(-double(i) * double(i) / (2.0 * s * s));
        sum += v;
        w[size_t(i + r)] = float(v);
    }
    const float inv = float(1.0 / sum);
    for (float& v : w) v *= inv;
    return w;
}

// Kernel radius of the blur, or 0 when the blur does nothing. A radius beyond
// any sensible image (sigma above about 345000) is refused rather than
// allocating and running a kernel of that size.
int blurRadius(float sigma, float tail) {
    if (!(sigma > 0.0f) || !std::isfinite(sigma)) return 0;
    const double k = (tail > 0.0f && tail < 1.0f) ? std::sqrt(-2.0 * std::log(double(tail)))
                                                  : std::sqrt(9.210340416679667);
    const double r = std::ceil(double(sigma) * k);
    if (!(r <= double(1 << 20))) return 0;
    return std::max(1, int(r));
}

// Columns summed together in one block. Blocks have a fixed width so that
// the compiler turns the inner loops into vector code; each sample still sums
// its own terms one after the other in the order i = -r..r, so vectorising
// changes no result.
constexpr int kBlock = 16;

// One block of kBlock horizontal-pass samples starting at x, whose windows lie
// inside the row.
inline void blurRowBlock(const float* src, float* dst, int x, const float* w, int r) {
    float acc[kBlock] = {};
    for (int i = -r; i <= r; ++i) {
        const float wi = w[i + r];
        const float* s = src + (x + i);
#pragma GCC unroll 16
        for (int j = 0; j < kBlock; ++j) acc[j] += s[j] * wi;
    }
    for (int j = 0; j < kBlock; ++j) dst[x + j] = acc[j];
}

// Horizontal pass of one row: dst(x) = sum_i src(clamp(x + i)) * w(i), summed
// in single precision in the order i = -r..r.
void blurRow(const float* src, float* dst, int width, const float* w, int r) {
    const int last = width - 1;
    auto clamped = [&](int x) {
        float acc = 0.0f;
        for (int i = -r; i <= r; ++i) acc += src[std::clamp(x + i, 0, last)] * w[i + r];
        dst[x] = acc;
    };
    // Samples whose window stays inside the row, [r, width - r), need no clamping.
    const int in0 = std::min(r, width);
    const int in1 = std::max(in0, width - r);
    int x = 0;
    for (; x < in0; ++x) clamped(x);
    for (; x + kBlock <= in1; x += kBlock) blurRowBlock(src, dst, x, w, r);
    for (; x < width; ++x) clamped(x);
}

// Columns per vertical-pass work item: wide enough that each row segment is
// read as one contiguous run, narrow enough to share the work among threads.
constexpr int kStrip = 256;

// Vertical pass of output row y over `n` columns starting at scratch/out
// (n = N when N > 0, so that full strips get vector code).
template <int N>
inline void blurColumns(const float* scratch, float* out, float* acc, int width, int last, int y,
                        const float* w, int r, int n) {
    const int cols = N > 0 ? N : n;
    for (int j = 0; j < cols; ++j) acc[j] = 0.0f;
    for (int i = -r; i <= r; ++i) {
        const float wi = w[i + r];
        const float* s = scratch + size_t(std::clamp(y + i, 0, last)) * size_t(width);
        for (int j = 0; j < cols; ++j) acc[j] += s[j] * wi;
    }
    for (int j = 0; j < cols; ++j) out[j] = acc[j];
}

// Vertical pass over the columns [x0, x0 + sw): plane(x, y) = sum_i
// scratch(x, clamp(y + i)) * w(i), in the order i = -r..r.
void blurStrip(const float* scratch, float* plane, int width, int height, int x0, int sw, const float* w,
               int r) {
    alignas(64) float acc[kStrip];
    const int last = height - 1;
    for (int y = 0; y < height; ++y) {
        float* d = plane + size_t(y) * size_t(width) + size_t(x0);
        if (sw == kStrip)
            blurColumns<kStrip>(scratch + x0, d, acc, width, last, y, w, r, sw);
        else
            blurColumns<0>(scratch + x0, d, acc, width, last, y, w, r, sw);
    }
}

// Blurs the first `blurPlanes` planes of `data`; the progress counter runs
// as if `progressPlanes` planes were blurred (the planes not blurred add
// their lines at the end), so a caller that needs only plane 0 of a
// multi-plane copy reports what blurring the whole copy would.
void blurPlanes(float* data, int width, int height, int blurPlanes, int progressPlanes, float sigma,
                float tail, const Progress& progress) {
    const int r = blurRadius(sigma, tail);
    if (r == 0 || width < 1 || height < 1 || progressPlanes < 1) return;
    const std::vector<float> w = gaussianKernel(sigma, r);
    const size_t n = size_t(width) * size_t(height);
    // Every scratch sample is written by the horizontal pass before it is read.
    const std::unique_ptr<float[]> scratchStore = std::make_unique_for_overwrite<float[]>(n);
    float* const scratch = scratchStore.get();
    const int threads = workerCount(n);
    const int64_t lines = int64_t(width) + int64_t(height);
    LineProgress lp(progress, int64_t(progressPlanes) * lines);
    for (int c = 0; c < blurPlanes; ++c) {
        float* plane = data + size_t(c) * n;
        const int64_t base = int64_t(c) * lines;
        runChunks(
            height, 16, threads,
            [&](int64_t b, int64_t e) {
                for (int64_t y = b; y < e; ++y)
                    blurRow(plane + size_t(y) * size_t(width), scratch + size_t(y) * size_t(width), width,
                            w.data(), r);
            },
            [&](int64_t done) { lp.reach(base, done); });
        // Work items are columns, taken a strip at a time.
        runChunks(
            width, kStrip, threads,
            [&](int64_t b, int64_t e) {
                blurStrip(scratch, plane, width, height, int(b), int(e - b), w.data(), r);
            },
            [&](int64_t doneColumns) { lp.reach(base + height, doneColumns); });
    }
    lp.reach(int64_t(progressPlanes) * lines, 0);
}

bool holdsPlanes(const Image& img, int planes) {
    return img.data.size() >= img.planeSize() * size_t(std::max(planes, 0));
}

// Single-precision sRGB decoding of one colour value.
inline float linearise(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

inline float lightnessOf(double y) {
    const double f = y > 0.008856451679035631 ? std::cbrt(y) : (903.2962962962963 * y + 16.0) / 116.0;
    const double l = (116.0 * f - 16.0) / 100.0;
    return float(l < 0.0 ? 0.0 : (l > 1.0 ? 1.0 : l));
}

// Plane 0 of `src` (whose planes hold `src.planeSize()` samples), blurred in
// the geometry of `src` as localMean would blur a whole copy of it.
std::vector<float> meanOfPlane(const float* plane, int width, int height, int channels, double radius,
                               const Progress& progress) {
    std::vector<float> out(plane, plane + size_t(width) * size_t(height));
    if (radius > 0.0) blurPlanes(out.data(), width, height, 1, channels, float(radius), 0.01f, progress);
    return out;
}

// The progress of guided-filter step k (0..5) of six: (k + f) / 6.
Progress sixth(const Progress& progress, int k) {
    if (!progress) return {};
    return [&progress, k](double f) { progress((double(k) + f) / 6.0); };
}

} // namespace

void gaussianBlur(Image& image, float sigma, float tail, const Progress& progress) {
    if (!image.usable() || !holdsPlanes(image, image.channels)) return;
    blurPlanes(image.data.data(), image.width, image.height, image.channels, image.channels, sigma, tail,
               progress);
}

void getLightness(const Image& src, Image& out) {
    Image result(src.width, src.height, 0);
    const int planes = src.channels >= 3 ? 3 : 1;
    if (src.usable() && holdsPlanes(src, planes)) {
        const size_t n = src.planeSize();
        float* dst = result.plane(0);
        const float* r = src.plane(0);
        if (planes == 3) {
            const float* g = src.plane(1);
            const float* b = src.plane(2);
            runChunks(
                int64_t(n), 1 << 15, workerCount(n),
                [&](int64_t s, int64_t e) {
                    for (int64_t i = s; i < e; ++i) {
                        const double y = 0.7152 * double(linearise(g[i])) + 0.2126 * double(linearise(r[i])) +
                                         0.0722 * double(linearise(b[i]));
                        dst[i] = lightnessOf(y);
                    }
                },
                [](int64_t) {});
        } else {
            runChunks(
                int64_t(n), 1 << 15, workerCount(n),
                [&](int64_t s, int64_t e) {
                    for (int64_t i = s; i < e; ++i) dst[i] = lightnessOf(double(linearise(r[i])));
                },
                [](int64_t) {});
        }
    }
    out = std::move(result);
}

void areaResample(const Image& src, int width, int height, Image& out) {
    if (width == src.width && height == src.height) {
        out = src;
        return;
    }
    Image result(width, height, src.channels >= 3 ? 1 : 0);
    const int64_t sw = src.width;
    const int64_t sh = src.height;
    const int64_t ow = result.width;
    const int64_t oh = result.height;
    const size_t srcPlane = src.planeSize();
    // Only planes the source really holds are read.
    const int held = srcPlane ? int(std::min<size_t>(src.data.size() / srcPlane, size_t(INT32_MAX))) : 0;
    const int planes = std::min({result.channels, std::max(src.channels, 0), held});
    if (ow == 0 || oh == 0 || planes == 0) {
        out = std::move(result);
        return;
    }
    auto span = [](int64_t o, int64_t srcSize, int64_t outSize, int64_t& a, int64_t& b) {
        a = o * srcSize / outSize;
        b = (o + 1) * srcSize / outSize;
        if (b <= a) b = a + 1;
        b = std::min(b, srcSize);
    };
    std::vector<int64_t> cx0(static_cast<size_t>(ow)), cx1(static_cast<size_t>(ow));
    for (int64_t ox = 0; ox < ow; ++ox) span(ox, sw, ow, cx0[size_t(ox)], cx1[size_t(ox)]);
    for (int c = 0; c < planes; ++c) {
        const float* sp = src.plane(c);
        float* dp = result.plane(c);
        runChunks(
            oh, 8, workerCount(result.planeSize() + srcPlane),
            [&](int64_t b, int64_t e) {
                for (int64_t oy = b; oy < e; ++oy) {
                    int64_t y0 = 0, y1 = 0;
                    span(oy, sh, oh, y0, y1);
                    for (int64_t ox = 0; ox < ow; ++ox) {
                        const int64_t x0 = cx0[size_t(ox)];
                        const int64_t x1 = cx1[size_t(ox)];
                        double sum = 0.0;
                        for (int64_t y = y0; y < y1; ++y) {
                            const float* row = sp + y * sw;
                            for (int64_t x = x0; x < x1; ++x) sum += double(row[x]);
                        }
                        const int64_t count = (y1 - y0) * (x1 - x0);
                        dp[oy * ow + ox] = count > 0 ? float(sum / double(count)) : 0.0f;
                    }
                }
            },
            [](int64_t) {});
    }
    out = std::move(result);
}

void localMean(Image& image, double radius, const Progress& progress) {
    if (radius > 0.0) gaussianBlur(image, float(radius), 0.01f, progress);
}

void guidedFilter(const Image& guide, Image& image, double radius, float eps, const Progress& progress) {
    const size_t n = guide.planeSize();
    // Only the first n samples of each image are used; images that do not
    // hold them are left alone instead of being read past their end.
    if (!guide.usable() || guide.data.size() < n || image.data.size() < n) return;
    const int gw = guide.width;
    const int gh = guide.height;
    const int gc = guide.channels;
    const float* I = guide.data.data();
    float* P = image.data.data();

    std::vector<float> meanI = meanOfPlane(I, gw, gh, gc, radius, sixth(progress, 0));

    // meanP is the local mean of a whole copy of `image`, in its own geometry.
    std::vector<float> meanP;
    const Progress p1 = sixth(progress, 1);
    if (image.usable() && image.planeSize() == n) {
        meanP = meanOfPlane(P, image.width, image.height, image.channels, radius, p1);
    } else {
        Image copy = image;
        localMean(copy, radius, p1);
        meanP.assign(copy.data.begin(), copy.data.begin() + std::ptrdiff_t(n));
    }

    std::vector<float> ii(n), ip(n);
    for (size_t i = 0; i < n; ++i) {
        ii[i] = I[i] * I[i];
        ip[i] = P[i] * I[i];
    }
    if (radius > 0.0) {
        blurPlanes(ii.data(), gw, gh, 1, gc, float(radius), 0.01f, sixth(progress, 2));
        blurPlanes(ip.data(), gw, gh, 1, gc, float(radius), 0.01f, sixth(progress, 3));
    }
    // a and b reuse the storage of the correlations.
    std::vector<float>& a = ip;
    std::vector<float>& b = ii;
    const double e = double(eps);
    for (size_t i = 0; i < n; ++i) {
        const double mi = meanI[i];
        const double mp = meanP[i];
        const double av = (double(ip[i]) - mi * mp) / (double(ii[i]) - mi * mi + e);
        const double bv = mp - av * mi;
        a[i] = float(av);
        b[i] = float(bv);
    }
    if (radius > 0.0) {
        blurPlanes(a.data(), gw, gh, 1, gc, float(radius), 0.01f, sixth(progress, 4));
        blurPlanes(b.data(), gw, gh, 1, gc, float(radius), 0.01f, sixth(progress, 5));
    }
    for (size_t i = 0; i < n; ++i) P[i] = float(double(I[i]) * double(a[i]) + double(b[i]));
    if (progress) progress(1.0);
}

} // namespace lve
