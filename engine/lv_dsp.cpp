#include "lv_dsp.h"
#include "lv_depth.h"
#include "lv_engine_buffers.h"
#include "lv_engine_parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace lve {

namespace {

using detail::runChunks;
using detail::workerCount;

// Per-sample passes hand out this many samples at a time.
constexpr size_t kSampleGrain = size_t(1) << 15;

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

// The blur's inner loops work on short vectors of eight floats. Every sample
// still sums its own terms one after the other in the order i = -r..r, each
// term rounded as a product and then added, exactly as a scalar loop would:
// vector code changes the speed, never a bit of the result. (Fused
// multiply-adds would; no code path here is built with them.)
typedef float Vec8 __attribute__((vector_size(32)));

#define LV_INLINE [[gnu::always_inline]] inline

// One sample of the horizontal pass whose window may cross the row's ends:
// dst(x) = sum_i src(clamp(x + i)) * w(i).
LV_INLINE void blurRowSample(const float* src, float* dst, int x, int last, const float* w, int r) {
    float acc = 0.0f;
    for (int i = -r; i <= r; ++i) acc += src[std::clamp(x + i, 0, last)] * w[i + r];
    dst[x] = acc;
}

// 8 x V horizontal-pass samples from x on, whose windows lie inside the row.
template <int V> LV_INLINE void blurRowBlock(const float* src, float* dst, int x, const float* w, int r) {
    Vec8 acc[V];
    for (int k = 0; k < V; ++k) acc[k] = Vec8{};
    for (int i = -r; i <= r; ++i) {
        const float wi = w[i + r];
        const float* s = src + (x + i);
        for (int k = 0; k < V; ++k) {
            Vec8 v;
            std::memcpy(&v, s + 8 * k, sizeof v);
            acc[k] += v * wi;
        }
    }
    for (int k = 0; k < V; ++k) std::memcpy(dst + x + 8 * k, &acc[k], sizeof(Vec8));
}

// Horizontal pass of one row: dst(x) = sum_i src(clamp(x + i)) * w(i), summed
// in single precision in the order i = -r..r.
template <int V> LV_INLINE void blurRowT(const float* src, float* dst, int width, const float* w, int r) {
    const int last = width - 1;
    // Samples whose window stays inside the row, [r, width - r), need no clamping.
    const int in0 = std::min(r, width);
    const int in1 = std::max(in0, width - r);
    int x = 0;
    for (; x < in0; ++x) blurRowSample(src, dst, x, last, w, r);
    for (; x + 8 * V <= in1; x += 8 * V) blurRowBlock<V>(src, dst, x, w, r);
    for (; x + 8 <= in1; x += 8) blurRowBlock<1>(src, dst, x, w, r);
    for (; x < width; ++x) blurRowSample(src, dst, x, last, w, r);
}

// Vertical pass of output row y over 8 x V columns: out(j) = sum_i
// scratch(j, clamp(y + i)) * w(i), with scratch and out at the block's first column.
template <int V>
LV_INLINE void blurColumnBlock(const float* scratch, float* out, size_t width, int last, int y,
                               const float* w, int r) {
    Vec8 acc[V];
    for (int k = 0; k < V; ++k) acc[k] = Vec8{};
    for (int i = -r; i <= r; ++i) {
        const float wi = w[i + r];
        const float* s = scratch + size_t(std::clamp(y + i, 0, last)) * width;
        for (int k = 0; k < V; ++k) {
            Vec8 v;
            std::memcpy(&v, s + 8 * k, sizeof v);
            acc[k] += v * wi;
        }
    }
    for (int k = 0; k < V; ++k) std::memcpy(out + 8 * k, &acc[k], sizeof(Vec8));
}

// Vertical pass over the columns [x0, x0 + sw): plane(x, y) = sum_i
// scratch(x, clamp(y + i)) * w(i), in the order i = -r..r.
template <int V>
LV_INLINE void blurStripT(const float* scratch, float* plane, int width, int height, int x0, int sw,
                          const float* w, int r) {
    const int last = height - 1;
    const size_t stride = size_t(width);
    for (int y = 0; y < height; ++y) {
        const float* s = scratch + size_t(x0);
        float* d = plane + size_t(y) * stride + size_t(x0);
        int j = 0;
        for (; j + 8 * V <= sw; j += 8 * V) blurColumnBlock<V>(s + j, d + j, stride, last, y, w, r);
        for (; j + 8 <= sw; j += 8) blurColumnBlock<1>(s + j, d + j, stride, last, y, w, r);
        for (; j < sw; ++j) {
            float acc = 0.0f;
            for (int i = -r; i <= r; ++i)
                acc += s[size_t(std::clamp(y + i, 0, last)) * stride + size_t(j)] * w[i + r];
            d[j] = acc;
        }
    }
}

// The loops above built for the baseline instruction set (eight vector
// registers of accumulators) and, on x86 processors that have it, for AVX2
// (eight 256-bit accumulators), chosen once at run time.
void blurRowBase(const float* src, float* dst, int width, const float* w, int r) {
    blurRowT<2>(src, dst, width, w, r);
}
void blurStripBase(const float* scratch, float* plane, int width, int height, int x0, int sw, const float* w,
                   int r) {
    blurStripT<4>(scratch, plane, width, height, x0, sw, w, r);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define LV_BLUR_AVX2 1
[[gnu::target("avx2")]] void blurRowAvx2(const float* src, float* dst, int width, const float* w, int r) {
    blurRowT<4>(src, dst, width, w, r);
}
[[gnu::target("avx2")]] void blurStripAvx2(const float* scratch, float* plane, int width, int height, int x0,
                                           int sw, const float* w, int r) {
    blurStripT<8>(scratch, plane, width, height, x0, sw, w, r);
}

bool haveAvx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}
#endif

void blurRow(const float* src, float* dst, int width, const float* w, int r) {
#if LV_BLUR_AVX2
    if (haveAvx2()) return blurRowAvx2(src, dst, width, w, r);
#endif
    blurRowBase(src, dst, width, w, r);
}

// Columns per vertical-pass work item: wide enough that each row segment is
// read as one contiguous run, narrow enough to share the work among threads.
constexpr int kStrip = 256;

void blurStrip(const float* scratch, float* plane, int width, int height, int x0, int sw, const float* w,
               int r) {
#if LV_BLUR_AVX2
    if (haveAvx2()) return blurStripAvx2(scratch, plane, width, height, x0, sw, w, r);
#endif
    blurStripBase(scratch, plane, width, height, x0, sw, w, r);
}

#undef LV_INLINE

// The Gaussian blur of planes of one size, with one scratch plane shared by
// every plane it blurs. Each plane is blurred from a source plane into a
// destination plane (the same plane for an in-place blur): a horizontal pass
// from the source into the scratch plane, then a vertical pass from the
// scratch plane into the destination.
class PlaneBlur {
public:
    PlaneBlur(int width, int height, float sigma, float tail)
        : width_(std::max(width, 0)), height_(std::max(height, 0)), r_(blurRadius(sigma, tail)) {
        if (r_ == 0 || width_ == 0 || height_ == 0) {
            r_ = 0;
            return;
        }
        w_ = gaussianKernel(sigma, r_);
        const size_t n = size_t(width_) * size_t(height_);
        threads_ = workerCount(n * size_t(2 * r_ + 1), kTermsPerThread);
    }

    // False when the blur changes nothing (sigma not above 0, or an empty plane).
    bool active() const { return r_ > 0; }
    // Lines (rows plus columns) that blurring one plane counts for progress.
    int64_t lines() const { return int64_t(width_) + int64_t(height_); }

    // dst = the blur of src (dst may be src). With `factor` given, the source
    // sample is src(i) x factor(i) in single precision. The finished lines of
    // both passes reach `lp` after `base` lines already counted.
    void run(const float* src, const float* factor, float* dst, LineProgress& lp, int64_t base) {
        if (!active()) return;
        const size_t n = size_t(width_) * size_t(height_);
        if (!scratch_.get()) scratch_ = detail::ScratchArray<float>(n);
        float* const scratch = scratch_.get();
        const size_t w = size_t(width_);
        runChunks(
            size_t(height_), 16, threads_,
            [&](size_t b, size_t e) {
                detail::ScratchArray<float> product;
                if (factor) product = detail::ScratchArray<float>(w);
                for (size_t y = b; y < e; ++y) {
                    const float* row = src + y * w;
                    if (factor) {
                        const float* f = factor + y * w;
                        float* p = product.get();
                        for (size_t x = 0; x < w; ++x) p[x] = row[x] * f[x];
                        row = p;
                    }
                    blurRow(row, scratch + y * w, width_, w_.data(), r_);
                }
            },
            [&](size_t done) { lp.reach(base, int64_t(done)); });
        // Work items are columns, taken a strip at a time.
        runChunks(
            w, kStrip, threads_,
            [&](size_t b, size_t e) {
                blurStrip(scratch, dst, width_, height_, int(b), int(e - b), w_.data(), r_);
            },
            [&](size_t doneColumns) { lp.reach(base + height_, int64_t(doneColumns)); });
    }

private:
    // Multiply-adds below which a second thread does not pay for its start.
    static constexpr size_t kTermsPerThread = size_t(1) << 18;

    int width_;
    int height_;
    int r_;
    int threads_ = 1;
    std::vector<float> w_;
    detail::ScratchArray<float> scratch_;
};

// Blurs the first `blurPlanes` planes of `data`; the progress counter runs
// as if `progressPlanes` planes were blurred (the planes not blurred add
// their lines at the end), so a caller that needs only plane 0 of a
// multi-plane copy reports what blurring the whole copy would.
void blurPlanes(float* data, int width, int height, int blurPlanes, int progressPlanes, float sigma,
                float tail, const Progress& progress) {
    PlaneBlur blur(width, height, sigma, tail);
    if (!blur.active() || progressPlanes < 1) return;
    const size_t n = size_t(width) * size_t(height);
    LineProgress lp(progress, int64_t(progressPlanes) * blur.lines());
    for (int c = 0; c < blurPlanes; ++c) {
        float* plane = data + size_t(c) * n;
        blur.run(plane, nullptr, plane, lp, int64_t(c) * blur.lines());
    }
    lp.reach(int64_t(progressPlanes) * blur.lines(), 0);
}

bool holdsPlanes(const Image& img, int planes) {
    return img.data.size() >= img.planeSize() * size_t(std::max(planes, 0));
}

// Single-precision sRGB decoding of one colour value.
inline float linearise(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// Lightness samples below which a second thread does not pay for its start.
constexpr size_t kLightnessPerThread = size_t(1) << 14;

inline float lightnessOf(double y) {
    const double f = y > 0.008856451679035631 ? std::cbrt(y) : (903.2962962962963 * y + 16.0) / 116.0;
    const double l = (116.0 * f - 16.0) / 100.0;
    return float(l < 0.0 ? 0.0 : (l > 1.0 ? 1.0 : l));
}

// Copies (or, with `factor`, multiplies by it) `n` samples, threaded.
void copyPlane(const float* src, const float* factor, float* dst, size_t n) {
    if (src == dst && !factor) return;
    runChunks(n, kSampleGrain, workerCount(n), [&](size_t b, size_t e) {
        if (factor)
            for (size_t i = b; i < e; ++i) dst[i] = src[i] * factor[i];
        else
            std::copy(src + b, src + e, dst + b);
    });
}

// dst = the local mean of one plane whose image has `planes` planes, in that
// image's geometry: the blur of `blur` when it does anything (its progress
// counted as if the whole image were blurred), else the samples themselves.
// With `factor`, the plane is first multiplied by it sample by sample.
void meanOfPlane(PlaneBlur& blur, int planes, const float* src, const float* factor, float* dst, size_t n,
                 const Progress& progress) {
    if (!blur.active()) {
        copyPlane(src, factor, dst, n);
        return;
    }
    LineProgress lp(progress, int64_t(planes) * blur.lines());
    blur.run(src, factor, dst, lp, 0);
    lp.reach(int64_t(planes) * blur.lines(), 0);
}

// The progress of guided-filter step k (0..5) of six: (k + f) / 6.
Progress sixth(const Progress& progress, int k) {
    if (!progress) return {};
    return [&progress, k](double f) { progress((double(k) + f) / 6.0); };
}

} // namespace

void detail::blurPlaneInto(const float* src, float* dst, int width, int height, float sigma, float tail) {
    PlaneBlur blur(width, height, sigma, tail);
    meanOfPlane(blur, 1, src, nullptr, dst, size_t(std::max(width, 0)) * size_t(std::max(height, 0)), {});
}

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
            runChunks(n, kSampleGrain, workerCount(n, kLightnessPerThread), [&](size_t s, size_t e) {
                for (size_t i = s; i < e; ++i) {
                    const double y = 0.7152 * double(linearise(g[i])) + 0.2126 * double(linearise(r[i])) +
                                     0.0722 * double(linearise(b[i]));
                    dst[i] = lightnessOf(y);
                }
            });
        } else {
            runChunks(n, kSampleGrain, workerCount(n, kLightnessPerThread), [&](size_t s, size_t e) {
                for (size_t i = s; i < e; ++i) dst[i] = lightnessOf(double(linearise(r[i])));
            });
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
        runChunks(size_t(oh), 8, workerCount(result.planeSize() + srcPlane), [&](size_t b, size_t e) {
            for (int64_t oy = int64_t(b); oy < int64_t(e); ++oy) {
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
        });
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
    // A radius of 0 or less (or NaN) gives a sigma at which the blur does nothing.
    const float sigma = radius > 0.0 ? float(radius) : 0.0f;

    // Four working planes; the six local means share the blur's scratch plane.
    PlaneBlur blur(gw, gh, sigma, 0.01f);
    detail::ScratchArray<float> meanI(n), meanP(n), corrI(n), corrIP(n);

    meanOfPlane(blur, gc, I, nullptr, meanI.get(), n, sixth(progress, 0));

    // meanP is the local mean of a whole copy of `image`, in its own geometry.
    const Progress p1 = sixth(progress, 1);
    if (image.usable() && image.planeSize() == n) {
        if (image.width == gw) {
            meanOfPlane(blur, image.channels, P, nullptr, meanP.get(), n, p1);
        } else {
            PlaneBlur own(image.width, image.height, sigma, 0.01f);
            meanOfPlane(own, image.channels, P, nullptr, meanP.get(), n, p1);
        }
    } else {
        Image copy = image;
        localMean(copy, radius, p1);
        std::copy(copy.data.begin(), copy.data.begin() + std::ptrdiff_t(n), meanP.get());
    }

    // The correlations: local means of I x I and P x I (products in single precision).
    meanOfPlane(blur, gc, I, I, corrI.get(), n, sixth(progress, 2));
    meanOfPlane(blur, gc, P, I, corrIP.get(), n, sixth(progress, 3));

    // a and b reuse the storage of the correlations.
    float* const a = corrIP.get();
    float* const b = corrI.get();
    const double e = double(eps);
    runChunks(n, kSampleGrain, workerCount(n), [&](size_t s0, size_t s1) {
        const float* mI = meanI.get();
        const float* mP = meanP.get();
        for (size_t i = s0; i < s1; ++i) {
            const double mi = mI[i];
            const double mp = mP[i];
            const double av = (double(a[i]) - mi * mp) / (double(b[i]) - mi * mi + e);
            const double bv = mp - av * mi;
            a[i] = float(av);
            b[i] = float(bv);
        }
    });
    meanOfPlane(blur, gc, a, nullptr, a, n, sixth(progress, 4));
    meanOfPlane(blur, gc, b, nullptr, b, n, sixth(progress, 5));
    runChunks(n, kSampleGrain, workerCount(n), [&](size_t s0, size_t s1) {
        for (size_t i = s0; i < s1; ++i) P[i] = float(double(I[i]) * double(a[i]) + double(b[i]));
    });
    if (progress) progress(1.0);
}

} // namespace lve
