// Depth map synthesis: cue depth from the photograph (lightness, structure,
// narrowband ratio, AI estimate, colour-depth rows, star mask, external map),
// the distance anchor and the depth model from the depth editor.
//
// The filters spread their own work over threads; the per-pixel passes here
// run in bands of rows on a few threads, which cannot change any sample
// because every pixel is computed on its own.
#include "lv_depth.h"
#include "lv_depth_cues.h"
#include "lv_dsp.h"
#include "lv_engine.h"
#include "lv_power_guess.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace lve {

namespace {

constexpr size_t kColourProgressPixels = 262144; // colour rows report progress this often

using detail::forRowBands;

// A copy of `img` whose samples sit on huge pages (see lv_engine_buffers.h).
Image copyOf(const Image& img) {
    Image c;
    c.width = img.width;
    c.height = img.height;
    c.channels = img.channels;
    c.kind = img.kind;
    detail::assignOnHugePages(c.data, img.data.data(), img.data.data() + img.data.size());
    return c;
}

// Regularisation of every edge-aware smoothing, from the edge-preservation
// setting; never below 0.0002.
float edgeEps(float e) {
    double eps;
    if (e < 0.0f)
        eps = 0.1002;
    else if (e > 1.0f)
        eps = 0.0002;
    else
        eps = 0.1 * (1.0 - e) * (1.0 - e) + 0.0002;
    if (!(eps >= 0.0002)) eps = 0.0002; // NaN setting
    return float(eps);
}

// d x (1 - a) + r with r from the blend mode; modes outside 0..5 are Normal.
inline double blendDepth(double d, double x, double a, int mode) {
    double r;
    switch (mode) {
    case BlendLighten:
        r = std::max(d, x) * a;
        break;
    case BlendDarken:
        r = std::min(d, x) * a;
        break;
    case BlendAdd:
        r = std::min(d + x, 1.0) * a;
        break;
    case BlendSubtract:
        r = std::max(d - x, 0.0) * a;
        break;
    case BlendScreen:
        r = (1.0 - (1.0 - x) * (1.0 - d)) * a;
        break;
    default:
        r = x * a;
        break;
    }
    return d * (1.0 - a) + r;
}

// v limited to 0..1; NaN gives 0.
inline double clamp01(double v) {
    return v > 1.0 ? 1.0 : (v > 0.0 ? v : 0.0);
}

// Nearest-pixel lookup of a map of any size for every pixel of a target size:
// the row (column) is the same when the heights (widths) agree, else
// trunc(mapSize x y / targetSize) limited to mapSize - 1.
struct NearestLookup {
    std::vector<size_t> rowStart; // per target row: offset of the map row
    std::vector<int> col;         // per target column: map column

    NearestLookup(const Image& map, int width, int height) : rowStart(size_t(height)), col(size_t(width)) {
        for (int x = 0; x < width; ++x) {
            int64_t mx = map.width == width ? x : int64_t(map.width) * x / width;
            col[size_t(x)] = int(std::min<int64_t>(mx, map.width - 1));
        }
        for (int y = 0; y < height; ++y) {
            int64_t my = map.height == height ? y : int64_t(map.height) * y / height;
            rowStart[size_t(y)] = size_t(std::min<int64_t>(my, map.height - 1)) * size_t(map.width);
        }
    }
    float at(const float* plane0, int x, int y) const {
        return plane0[rowStart[size_t(y)] + size_t(col[size_t(x)])];
    }
};

// s[j] = |l[j] - b[j]| of n samples, the difference taken in double precision.
void absoluteDifferencePlain(const float* l, const float* b, float* s, size_t n) {
    for (size_t j = 0; j < n; ++j) s[j] = float(std::fabs(double(l[j]) - double(b[j])));
}

#if defined(__x86_64__) && defined(__GNUC__)
#define LV_STRUCTURE_AVX2 1
// The same four samples at a time: the same double subtraction, the sign cleared as fabs clears it
// (of a NaN too), the same rounding to single precision, so the same floats.
[[gnu::target("avx2")]] void absoluteDifferenceAvx2(const float* l, const float* b, float* s, size_t n) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m256d d =
            _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(l + j)), _mm256_cvtps_pd(_mm_loadu_ps(b + j)));
        _mm_storeu_ps(s + j, _mm256_cvtpd_ps(_mm256_andnot_pd(sign, d)));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    absoluteDifferencePlain(l + j, b + j, s + j, n - j);
}
#endif

void absoluteDifference(const float* l, const float* b, float* s, size_t n) {
#if LV_STRUCTURE_AVX2
    if (detail::haveAvx2()) return absoluteDifferenceAvx2(l, b, s, n);
#endif
    absoluteDifferencePlain(l, b, s, n);
}

// A plane of W x H samples and its copy at c written slice by slice on several threads (`work` weighs the
// pass for the thread count): write(j, e) writes samples [j, e) of both, and with `median` each slice of
// the copy is counted while it is in the cache, so *median becomes the copy's median without a pass of
// its own over the plane.
template <class Write>
void writeSlicesWithCopy(int W, int H, size_t work, const float* c, double* median, const Write& write) {
    const int threads = detail::workerCount(work);
    const size_t parts = threads <= 1 ? 1 : size_t(threads) * 4;
    std::vector<detail::HistogramCounts> counts(median ? parts : 0);
    detail::runBlocks(parts, threads, [&](size_t b) {
        const size_t i0 = size_t(int64_t(b) * H / int64_t(parts)) * size_t(W);
        const size_t i1 = size_t(int64_t(b + 1) * H / int64_t(parts)) * size_t(W);
        constexpr size_t kSlice = 8192;
        for (size_t j = i0; j < i1; j += kSlice) {
            const size_t e = std::min(i1, j + kSlice);
            write(j, e);
            if (median) counts[b].count(c + j, e - j);
        }
    });
    if (median) {
        detail::Histogram hist{};
        for (const detail::HistogramCounts& part : counts) part.addInto(hist);
        *median = detail::histogramPercentile(hist, size_t(W) * size_t(H) / 2);
    }
}

// The histogram of samples that a pass on several threads counts as it writes them: each thread
// counts into counts of its own, added up at the end (sums of counts, so neither the split among the
// threads nor the order of the pieces changes the histogram).
class CountsPerThread {
public:
    detail::HistogramCounts& ofThisThread() {
        // A thread keeps the counts it took for the pass it last counted for.
        thread_local uint64_t pass = 0;
        thread_local detail::HistogramCounts* counts = nullptr;
        if (pass != serial_) {
            const std::lock_guard<std::mutex> lock(mutex_);
            counts = all_.emplace_back(std::make_unique<detail::HistogramCounts>()).get();
            pass = serial_;
        }
        return *counts;
    }
    // The histogram of every sample counted (hist is overwritten).
    void histogram(detail::Histogram& hist) const {
        hist.fill(0);
        for (const std::unique_ptr<detail::HistogramCounts>& c : all_) c->addInto(hist);
    }

private:
    static inline std::atomic<uint64_t> passes_{0};
    const uint64_t serial_ = ++passes_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<detail::HistogramCounts>> all_;
};

// S = |L - blur(L, scale)|, the local detail of the lightness, written as
// the blur's rows arrive. The blurred plane is stored only into `mean` when
// given (a plane of L's samples). Every sample is written, so storage of the
// right size is used as it is (a fill of a full-size plane costs as much as
// the blur). With `counts`, every sample of S is counted there as it is written, while it is in
// the cache (the plane is not read again for its histogram).
void structureInto(const Image& L, float scale, Image& S, float* mean = nullptr,
                   CountsPerThread* counts = nullptr) {
    const size_t n = L.planeSize();
    if (S.data.size() != n) detail::assignOnHugePages(S.data, n, 0.0f);
    S.width = L.width;
    S.height = L.height;
    S.channels = 1;
    S.kind = 0;
    const float* l = L.data.data();
    float* s = S.data.data();
    const size_t w = size_t(L.width);
    // The kept blur is written by the blur itself, not copied from its rows.
    detail::blurPlaneRows(
        l, L.width, L.height, scale > 0.0f ? scale : 0.0f, 0.01f,
        [&](int y, int x0, int x1, const float* blurred) {
            const size_t at = size_t(y) * w + size_t(x0);
            absoluteDifference(l + at, blurred, s + at, size_t(x1 - x0));
            if (counts) counts->ofThisThread().count(s + at, size_t(x1 - x0));
        },
        mean);
}

// The smallest and largest of samples [b, e) as the plain loop finds them: a sample replaces the
// smallest so far only when it is smaller (NaN never), so of -0 and +0 the first one met stays.
void minMaxPlain(const float* d, size_t b, size_t e, float& lo, float& hi) {
    float l = INFINITY, h = -INFINITY;
    for (size_t i = b; i < e; ++i) {
        const float v = d[i];
        if (v < l) l = v;
        if (v > h) h = v;
    }
    lo = l;
    hi = h;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define LV_MIN_MAX_AVX2 1
// The same 32 samples at a time in 32 running minima and maxima (the vector min and max keep the
// running value on NaN and on equal values, as the plain loop does), taken together in their order
// at the end. Only a smallest or largest value of 0 can come out otherwise (another zero's sign:
// which of -0 and +0 was met first): those ranges are counted again by the plain loop.
[[gnu::target("avx2")]] void minMaxAvx2(const float* d, size_t b, size_t e, float& lo, float& hi) {
    __m256 l[4], h[4];
    for (int k = 0; k < 4; ++k) {
        l[k] = _mm256_set1_ps(INFINITY);
        h[k] = _mm256_set1_ps(-INFINITY);
    }
    size_t i = b;
    for (; i + 32 <= e; i += 32)
        for (int k = 0; k < 4; ++k) {
            const __m256 v = _mm256_loadu_ps(d + i + size_t(8 * k));
            l[k] = _mm256_min_ps(v, l[k]); // v < l ? v : l
            h[k] = _mm256_max_ps(v, h[k]); // v > h ? v : h
        }
    float ls[32], hs[32];
    for (int k = 0; k < 4; ++k) {
        _mm256_storeu_ps(ls + 8 * k, l[k]);
        _mm256_storeu_ps(hs + 8 * k, h[k]);
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    float lv = INFINITY, hv = -INFINITY;
    for (int k = 0; k < 32; ++k) {
        if (ls[k] < lv) lv = ls[k];
        if (hs[k] > hv) hv = hs[k];
    }
    for (; i < e; ++i) {
        const float v = d[i];
        if (v < lv) lv = v;
        if (v > hv) hv = v;
    }
    if (lv == 0.0f || hv == 0.0f) return minMaxPlain(d, b, e, lo, hi);
    lo = lv;
    hi = hv;
}
#endif

// Smallest and largest sample, NaN ignored (+inf / -inf when there is none).
void minMaxOf(const Image& plane, float& lo, float& hi) {
    const int bands = std::max(1, detail::workerCount(plane.planeSize()) * 2);
    std::vector<float> los(size_t(bands), INFINITY), his(size_t(bands), -INFINITY);
    const float* d = plane.data.data();
    const size_t w = size_t(plane.width);
    detail::runBlocks(size_t(bands), detail::workerCount(plane.planeSize()), [&](size_t b) {
        const size_t y0 = size_t(int64_t(b) * plane.height / bands);
        const size_t y1 = size_t(int64_t(b + 1) * plane.height / bands);
#if LV_MIN_MAX_AVX2
        if (detail::haveAvx2()) return minMaxAvx2(d, y0 * w, y1 * w, los[b], his[b]);
#endif
        minMaxPlain(d, y0 * w, y1 * w, los[b], his[b]);
    });
    lo = *std::min_element(los.begin(), los.end());
    hi = *std::max_element(his.begin(), his.end());
}

// Colour-depth rows after parsing, with their targets worked out once.
struct ColourRow {
    double r, g, b, radius, target;
};

void applyColourRows(const Image& base, const Image& L, const LVParams& p, Image& D, const Progress& progress,
                     const DepthLog& log) {
    std::vector<ColorDepthRow> parsed;
    parseColorDepthRows(p.colorDepthEntries, parsed);
    std::vector<ColourRow> rows;
    for (const ColorDepthRow& r : parsed) {
        if (!r.enabled) continue;
        double target = r.depth;
        if (p.colorDepthGamma != 1.0f) target = std::pow(target, double(p.colorDepthGamma));
        rows.push_back({r.r, r.g, r.b, r.radius, target});
    }
    if (rows.empty()) return;
    if (log) log("Color depth");

    const size_t n = D.planeSize();
    const double weight = p.colorDepthWeight;
    const bool keepCoverage = p.colorDepthSmoothness > 0.0f || p.colorDepthGaussian > 0.0f;
    Image before;
    std::vector<float> cover;
    if (keepCoverage) {
        before = copyOf(D);
        detail::assignOnHugePages(cover, n, 0.0f);
    }
    const float* R = base.plane(0);
    const float* G = base.plane(1);
    const float* B = base.plane(2);
    float* d = D.data.data();

    const size_t blocks = (n + kColourProgressPixels - 1) / kColourProgressPixels;
    detail::runBlocks(
        blocks, detail::workerCount(n * rows.size()),
        [&](size_t blk) {
            const size_t i0 = blk * kColourProgressPixels;
            const size_t i1 = std::min(n, i0 + kColourProgressPixels);
            for (size_t i = i0; i < i1; ++i) {
                double t = d[i];
                double c = 0.0;
                for (const ColourRow& row : rows) {
                    const double er = double(R[i]) - row.r;
                    const double eg = double(G[i]) - row.g;
                    const double eb = double(B[i]) - row.b;
                    const double dist = std::sqrt(er * er + eg * eg + eb * eb);
                    double w;
                    if (row.radius <= 0.0001) {
                        if (!(dist <= 0.0001)) continue;
                        w = weight;
                    } else {
                        if (!(dist < row.radius)) continue;
                        const double u = 1.0 - dist / row.radius;
                        const double s = (3.0 - 2.0 * u) * u * u;
                        if (!(s > 0.0)) continue;
                        w = s * weight;
                    }
                    t = row.target * w + (1.0 - w) * t;
                    c = w + c - w * c;
                }
                d[i] = float(t);
                if (keepCoverage) cover[i] = float(c);
            }
        },
        [&](size_t blk) {
            if (progress) progress(0.85 + 0.05 * double(blk * kColourProgressPixels) / double(n));
        });

    const float eps = edgeEps(p.edgePreservation);
    if (p.colorDepthSmoothness > 0.0f) {
        // Edge fade: the covered pixels take the edge-aware smoothing of the
        // new depth, the others keep the depth from before the rows.
        Image smoothed = copyOf(D);
        Progress sub;
        if (progress) sub = [&](double f) { progress(0.9 + 0.05 * f); };
        guidedFilter(L, smoothed, p.colorDepthSmoothness, eps, sub);
        forRowBands(D.height, n, [&](int y0, int y1) {
            for (size_t i = size_t(y0) * size_t(D.width); i < size_t(y1) * size_t(D.width); ++i) {
                const double c = cover[i];
                d[i] = float((1.0 - c) * double(before.data[i]) + double(smoothed.data[i]) * c);
            }
        });
    }
    if (p.colorDepthGaussian > 0.0f) {
        Image blurred = copyOf(D);
        localMean(blurred, p.colorDepthGaussian);
        forRowBands(D.height, n, [&](int y0, int y1) {
            for (size_t i = size_t(y0) * size_t(D.width); i < size_t(y1) * size_t(D.width); ++i) {
                const double c = cover[i];
                d[i] = float((1.0 - c) * double(d[i]) + double(blurred.data[i]) * c);
            }
        });
    }
}

} // namespace

namespace {

// The image the cues read: the starless layer (resampled to the source's size when it differs) when
// the cues are to ignore the stars, else the source.
const Image* cueBase(const Image& src, const LVParams& p, const DepthInputs& in, Image& resampled) {
    if ((p.starInputMode == 2 || p.starInputMode == 3) && detail::wholeImage(in.starless)) {
        if (in.starless->width != src.width || in.starless->height != src.height) {
            areaResample(*in.starless, src.width, src.height, resampled);
            return &resampled;
        }
        return in.starless;
    }
    return &src;
}

// The base's lightness: the caller's kept one when it has the base's size, else measured into
// `measured`.
const Image& cueLightness(const Image& base, const DepthInputs& in, Image& measured) {
    if (detail::wholeImageOfSize(in.lightness, base.width, base.height) && in.lightness->channels <= 1)
        return *in.lightness;
    getLightness(base, measured);
    return measured;
}

// The cue weights of step 4 and their total.
struct CueWeights {
    double wL = 0.0, wS = 0.0, wN = 0.0, wA = 0.0, total = 0.0;
    int nearC = 0, farC = 2;
    const float* ai = nullptr;
};

CueWeights cueWeights(const Image& base, const LVParams& p, const DepthInputs& in) {
    CueWeights c;
    const size_t N = base.planeSize();
    if (p.narrowbandEnabled && p.narrowbandWeight > 0.0f && base.channels >= 3) {
        c.nearC = (p.nearChannel >= 0 && p.nearChannel <= 2) ? p.nearChannel : 0;
        c.farC = (p.farChannel >= 0 && p.farChannel <= 2) ? p.farChannel : 2;
        c.wN = p.narrowbandWeight;
    }
    if (p.luminanceEnabled) {
        c.wL = p.luminanceWeight;
        c.wS = p.structureWeight;
        // The AI estimate is read sample for sample, so it must have exactly
        // the base's pixel count; anything else is ignored.
        if (p.aiDepthWeight > 0.0f && detail::wholeImage(in.aiDepth) && in.aiDepth->planeSize() == N) {
            c.wA = p.aiDepthWeight;
            c.ai = in.aiDepth->data.data();
        }
    }
    c.total = c.wA + (c.wL + c.wS) + c.wN;
    return c;
}

} // namespace

namespace {

// The inputs of the weighted cue sum.
struct CueTerms {
    const float *l, *S, *nearP, *farP, *ai;
    double wL, wS, wN, wA, gain, invT;
    bool structure, invert;
};

// d[i] for i in [b, e) (d may be the structure plane S itself).
void cueSumPlain(const CueTerms& t, float* d, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
        double sum = double(t.l[i]) * t.wL;
        if (t.structure) sum += std::min(double(t.S[i]) * t.gain, 1.0) * t.wS;
        if (t.wN != 0.0) {
            const double nv = double(t.nearP[i]);
            sum += nv / (double(t.farP[i]) + nv + 0.000001) * t.wN;
        }
        if (t.ai) sum += double(t.ai[i]) * t.wA;
        const double v = sum * t.invT;
        d[i] = float(t.invert ? 1.0 - v : v);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define LV_CUE_SUM_AVX2 1
// The same four samples at a time: the same double operations in the same order (no fused steps), so
// the same floats.
[[gnu::target("avx2")]] void cueSumAvx2(const CueTerms& t, float* d, size_t b, size_t e) {
    using detail::D4;
    const D4 one = D4{} + 1.0;
    size_t i = b;
    for (; i + 4 <= e; i += 4) {
        D4 sum = detail::fourAsDouble(t.l + i) * t.wL;
        if (t.structure) {
            const D4 s = detail::fourAsDouble(t.S + i) * t.gain;
            sum += (s > 1.0 ? one : s) * t.wS; // std::min(s, 1.0), NaN kept
        }
        if (t.wN != 0.0) {
            const D4 nv = detail::fourAsDouble(t.nearP + i);
            sum += nv / (detail::fourAsDouble(t.farP + i) + nv + 0.000001) * t.wN;
        }
        if (t.ai) sum += detail::fourAsDouble(t.ai + i) * t.wA;
        D4 v = sum * t.invT;
        if (t.invert) v = 1.0 - v;
        detail::storeFourAsFloat(d + i, v);
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    cueSumPlain(t, d, i, e);
}
#endif

} // namespace

namespace {

// Steps 1 to 6 of the cue sum into `sum`; with `smooth`, step 7 too, in place. With `guideMean` (no
// smoothing here), the blur of the structure is kept there when it is the smoothing's mean of its
// guide too; true when it was.
bool cueSumSteps(const Image& src, const LVParams& p, const DepthInputs& in, Image& sum,
                 const Progress& progress, const DepthLog& log, StructureGain* keptGain, bool smooth,
                 Image* guideMean = nullptr) {
    auto report = [&](double f) {
        if (progress) progress(f);
    };

    // 1. Base image: the starless layer when the cues are to ignore the stars.
    Image resampled;
    const Image* base = cueBase(src, p, in, resampled);
    if (!detail::wholeImage(base)) {
        // Empty source (or one whose samples do not match its header).
        report(0.05);
        sum = Image(0, 0, 0);
        return false;
    }
    const int W = base->width;
    const int H = base->height;
    const size_t N = base->planeSize();

    // 2. Lightness.
    report(0.05);
    Image measured;
    const Image& L = cueLightness(*base, in, measured);

    // 4. Weights (the structure of step 3 is measured only when it counts).
    const CueWeights c = cueWeights(*base, p, in);
    const double T = c.total;

    // 3. Structure, scaled so that its 99.5th percentile maps to 1. The depth
    // is then written over the structure, sample by sample.
    const bool useStructure = T > 0.0 && c.wS != 0.0;
    // The smoothing's guide is this lightness and its mean the blur at the smoothness: at the
    // structure scale it is the structure's blur, kept rather than made twice.
    const bool keepMean = guideMean && !smooth && useStructure && p.smoothness > 0.0f &&
                          p.smoothness == p.structureScale && guideMean != &sum && guideMean != &src &&
                          guideMean != base && guideMean != &L && guideMean != in.starless &&
                          guideMean != in.starMask && guideMean != in.depthMap &&
                          guideMean != in.depthModel && guideMean != in.aiDepth &&
                          guideMean != in.lightness && guidedFilterTakesGuideMean(L, p.smoothness);
    if (keepMean) {
        guideMean->width = W;
        guideMean->height = H;
        guideMean->channels = 1;
        guideMean->kind = 0;
    }
    // The structure's histogram, for its percentile, is counted as the structure is written.
    const bool measureGain = useStructure && !(keptGain && keptGain->known);
    CountsPerThread structureCounts;
    Image D;
    if (useStructure) {
        // The last sum's storage, unless the caller passed one of the inputs as the output.
        const bool input = &sum == &src || &sum == base || &sum == &L || &sum == in.starless ||
                           &sum == in.starMask || &sum == in.depthMap || &sum == in.depthModel ||
                           &sum == in.aiDepth || &sum == in.lightness;
        if (!input) D.data = std::move(sum.data);
        // Every sample of both is written: fresh ones (an open's first build) are sized side by side.
        detail::resizePlanesOnHugePages({keepMean ? &guideMean->data : nullptr, &D.data}, N);
        structureInto(L, p.structureScale, D, keepMean ? guideMean->data.data() : nullptr,
                      measureGain ? &structureCounts : nullptr);
    } else {
        D = Image(W, H, 0);
    }
    float* d = D.data.data();
    if (T > 0.0) {
        const float* S = d;
        double gain = 0.0;
        if (useStructure && keptGain && keptGain->known) {
            gain = keptGain->gain; // the caller's, of this lightness and structure scale
        } else if (useStructure) {
            detail::Histogram hist;
            structureCounts.histogram(hist);
            const double q = detail::histogramPercentile(hist, uint64_t(double(N) * 0.995));
            gain = q > 0.000001 ? 1.0 / q : 0.0;
            if (keptGain) *keptGain = StructureGain{true, gain};
        }

        // 6. Weighted cue sum.
        CueTerms terms{};
        terms.l = L.data.data();
        terms.S = S;
        terms.nearP = base->channels >= 3 ? base->plane(c.nearC) : nullptr;
        terms.farP = base->channels >= 3 ? base->plane(c.farC) : nullptr;
        terms.ai = c.ai;
        terms.wL = c.wL;
        terms.wS = c.wS;
        terms.wN = c.wN;
        terms.wA = c.wA;
        terms.gain = gain;
        terms.invT = 1.0 / T;
        terms.structure = useStructure;
        terms.invert = p.invertDepth;
        forRowBands(H, N * 2, [&](int y0, int y1) {
            const size_t b = size_t(y0) * size_t(W), e = size_t(y1) * size_t(W);
#if LV_CUE_SUM_AVX2
            if (detail::haveAvx2()) return cueSumAvx2(terms, d, b, e);
#endif
            cueSumPlain(terms, d, b, e);
        });
        // 7. Edge-aware smoothing under the lightness.
        if (smooth && p.smoothness > 0.0f) {
            if (log) log("Smoothing");
            Progress sub;
            if (progress) sub = [&](double f) { progress(0.1 + 0.7 * f); };
            guidedFilter(L, D, p.smoothness, edgeEps(p.edgePreservation), sub);
        }
    }
    sum = std::move(D);
    return keepMean;
}

} // namespace

void buildCueSum(const Image& src, const LVParams& p, const DepthInputs& in, Image& sum,
                 const Progress& progress, const DepthLog& log, StructureGain* keptGain) {
    cueSumSteps(src, p, in, sum, progress, log, keptGain, true);
}

bool buildUnsmoothedCueSum(const Image& src, const LVParams& p, const DepthInputs& in, Image& raw,
                           const Progress& progress, const DepthLog& log, StructureGain* keptGain,
                           Image* guideMean) {
    return cueSumSteps(src, p, in, raw, progress, log, keptGain, false, guideMean);
}

void smoothCueSum(const Image& src, const LVParams& p, const DepthInputs& in, const Image& raw, Image& sum,
                  const Progress& progress, const DepthLog& log, bool sumHoldsGuideMean, SampleRange* range) {
    if (range) *range = SampleRange();
    Image resampled;
    const Image* base = cueBase(src, p, in, resampled);
    // Only a sum of the weights above 0 is smoothed (a sum of weights 0 is all 0 and stays so).
    if (&sum != &raw && (!detail::wholeImageOfSize(&raw, base->width, base->height) || raw.channels != 1 ||
                         !(p.smoothness > 0.0f) || !(cueWeights(*base, p, in).total > 0.0))) {
        sum.width = raw.width;
        sum.height = raw.height;
        sum.channels = raw.channels;
        sum.kind = raw.kind;
        detail::assignOnHugePages(sum.data, raw.data.data(), raw.data.data() + raw.data.size());
        return;
    }
    if (&sum == &raw && !(p.smoothness > 0.0f && cueWeights(*base, p, in).total > 0.0)) return;
    if (log) log("Smoothing");
    Image measured;
    const Image& L = cueLightness(*base, in, measured);
    Progress sub;
    if (progress) sub = [&](double f) { progress(0.1 + 0.7 * f); };
    if (sumHoldsGuideMean && &sum != &raw && &sum != &L)
        guidedFilterOverGuideMean(L, raw, sum, p.smoothness, edgeEps(p.edgePreservation), sub, range);
    else if (&sum != &raw)
        guidedFilter(L, raw, sum, p.smoothness, edgeEps(p.edgePreservation), sub, range);
    else
        guidedFilter(L, raw, sum, p.smoothness, edgeEps(p.edgePreservation), sub);
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
#define LV_DEPTH_POWER_GUESS 1
// d[i] = float(pow((s[i] - m) x inv, gamma)) as the plain loop has it.
[[gnu::noinline]] float exactNormalisedPower(float s, double m, double inv, double gamma) {
    return float(std::pow((double(s) - m) * inv, gamma));
}

// The same over [b, e), sixteen samples at a time from a checked guess of the power (lv_power_guess.h):
// the library's power only where the guess, within its error, could round to another float.
struct NormalisedPowerRule {
    double m, inv, gamma;
    [[gnu::target("avx2,fma"), gnu::always_inline]] void bounds(detail::D4 P, detail::D4 L, detail::F4& low,
                                                                detail::F4& high) const {
        const detail::D4 margin = 4.0 * P * detail::powerGuessError(L, gamma);
        low = __builtin_convertvector(P - margin, detail::F4);
        high = __builtin_convertvector(P + margin, detail::F4);
    }
    [[gnu::target("avx2,fma,avx512f,avx512vl"), gnu::always_inline]] void
    boundsWide(detail::D8 P, detail::D8 L, __m256& low, __m256& high) const {
        const detail::D8 margin = 4.0 * P * detail::powerGuessError(L, gamma);
        low = _mm512_maskz_cvtpd_ps(0xff, __m512d(P - margin));
        high = _mm512_maskz_cvtpd_ps(0xff, __m512d(P + margin));
    }
    float exact(float s) const { return exactNormalisedPower(s, m, inv, gamma); }
};

[[gnu::target("avx2,fma")]] void normalisedPowerAvx2(const float* s, float* d, size_t b, size_t e, double m,
                                                     double inv, double gamma) {
    detail::checkedPowerRun(s, d, b, e, m, inv, gamma, NormalisedPowerRule{m, inv, gamma});
}

// The same eight samples a vector where the processor has AVX-512: the same floats.
[[gnu::target("avx2,fma,avx512f,avx512vl")]] void
normalisedPowerWide(const float* s, float* d, size_t b, size_t e, double m, double inv, double gamma) {
    detail::checkedPowerRunWide(s, d, b, e, m, inv, gamma, NormalisedPowerRule{m, inv, gamma});
    _mm256_zeroupper(); // see lv_engine_parallel.h
}

// d[i] = float((s[i] - m) x inv) over [b, e), four samples at a time: the same double operations as the
// plain loop (the target has no fused multiply-add, so nothing is contracted), so the same floats.
[[gnu::target("avx2")]] void normalisedAvx2(const float* s, float* d, size_t b, size_t e, double m,
                                            double inv) {
    size_t i = b;
    for (; i + 4 <= e; i += 4) detail::storeFourAsFloat(d + i, (detail::fourAsDouble(s + i) - m) * inv);
    _mm256_zeroupper(); // see lv_engine_parallel.h
    for (; i < e; ++i) d[i] = float((double(s[i]) - m) * inv);
}

// normalisedAvx2 eight samples at a time where the processor has AVX-512, each result stored in d
// and, when c is given, in c too: the same double operations, uncontracted, so the same floats, and
// the copy written from the register rather than read back from d.
[[gnu::target("avx2,avx512f,avx512vl"), gnu::optimize("fp-contract=off")]] void
normalisedAvx512(const float* s, float* d, float* c, size_t b, size_t e, double m, double inv) {
    const __m512d mv = _mm512_set1_pd(m), iv = _mm512_set1_pd(inv);
    size_t i = b;
    for (; i + 8 <= e; i += 8) {
        // The masked forms: every lane, without the unmasked forms' undefined source.
        const __m512d v = _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(s + i));
        const __m256 f = _mm512_maskz_cvtpd_ps(0xFF, _mm512_mul_pd(_mm512_sub_pd(v, mv), iv));
        _mm256_storeu_ps(d + i, f);
        if (c) _mm256_storeu_ps(c + i, f);
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    for (; i < e; ++i) {
        d[i] = float((double(s[i]) - m) * inv);
        if (c) c[i] = d[i];
    }
}
#endif

} // namespace

namespace {

// finishDepthCues into `out`; with `copy`, the finished depth copied there as well (and its median
// counted into `median` when given) as compositeDepthModel copies a depth with no model, in the
// normalisation's own pass when no later step changes the depth.
void finishDepthCuesInto(const Image& src, const LVParams& p, const DepthInputs& in, const Image& sum,
                         Image& out, Image* copy, double* median, const Progress& progress,
                         const DepthLog& log, const SampleRange* sumRange) {
    auto report = [&](double f) {
        if (progress) progress(f);
    };
    Image resampled;
    const Image* base = cueBase(src, p, in, resampled);
    if (!detail::wholeImage(base) || !detail::wholeImageOfSize(&sum, base->width, base->height)) {
        report(0.85);
        report(0.95);
        out = Image(0, 0, 0);
        return;
    }
    const int W = base->width;
    const int H = base->height;
    const size_t N = base->planeSize();
    // The lightness again, only for the steps that smooth under it (cheaper than keeping it).
    Image measured;
    const bool colourRows = p.colorDepthEnabled && p.colorDepthWeight > 0.0f && base->channels >= 3;
    const bool external = p.depthMapEnabled && p.depthMapBlend > 0.0f && detail::wholeImage(in.depthMap);
    const Image& L = (colourRows && p.colorDepthSmoothness > 0.0f) || (external && p.paintedSmoothness > 0.0f)
                         ? cueLightness(*base, in, measured)
                         : measured;

    // Every sample is written below: `out`'s storage serves when it has room (a caller that keeps
    // its cue depth finishes into it again without fresh memory).
    Image D;
    if (&out != &sum) D = std::move(out);
    D.width = W;
    D.height = H;
    D.channels = 1;
    D.kind = 0;
    const bool starPull = p.starInputMode == 1 && p.starFloatation > 0.0f && !p.starMaskPerStar &&
                          detail::wholeImage(in.starMask);
    // Only an output of its own is written beside the finished depth.
    const bool copying = copy && copy != &out && copy != &sum && copy != &src && copy != base &&
                         copy != in.starless && copy != in.starMask && copy != in.depthMap &&
                         copy != in.depthModel && copy != in.aiDepth && copy != in.lightness;
    // The copy is written whole below (or by compositeDepthModel at the end) when nothing after the
    // normalisation changes the depth: fresh storage for both (an open's first build) is sized side
    // by side.
    const bool copyAsWritten = copying && !colourRows && !starPull && !external;
    detail::resizePlanesOnHugePages({&D.data, copyAsWritten ? &copy->data : nullptr}, N);
    float* d = D.data.data();
    const float* s = sum.data.data();
    bool copied = false;
    if (cueWeights(*base, p, in).total > 0.0) {
        // 8. Normalisation to 0..1 and gamma.
        report(0.8);
        float lo, hi;
        // The range the smoothing found as it wrote the sum, when the caller has it (the finishing
        // may write over the sum, so it is taken before anything is written).
        if (sumRange && sumRange->known) {
            lo = sumRange->lo;
            hi = sumRange->hi;
        } else {
            minMaxOf(sum, lo, hi);
        }
        const double gamma = p.depthGamma;
        const bool power = p.depthGamma != 1.0f;
        const double span = double(hi) - double(lo);
        if (span > 0.0) {
            const double inv = 1.0 / span;
            const double m = lo;
            const bool guessed = power && gamma > 0.0 && std::isfinite(gamma) && detail::haveAvx2Fma();
            const bool guessedWide = guessed && detail::haveAvx512Vl();
            // Every sample by itself: any split of the samples gives the same floats.
            const auto normalise = [&](size_t i0, size_t i1) {
#if LV_DEPTH_POWER_GUESS
                if (guessedWide) return normalisedPowerWide(s, d, i0, i1, m, inv, gamma);
                if (guessed) return normalisedPowerAvx2(s, d, i0, i1, m, inv, gamma);
                if (!power && detail::haveAvx512Vl()) return normalisedAvx512(s, d, nullptr, i0, i1, m, inv);
                if (!power && detail::haveAvx2()) return normalisedAvx2(s, d, i0, i1, m, inv);
#endif
                for (size_t i = i0; i < i1; ++i) {
                    double v = (double(s[i]) - m) * inv;
                    if (power) v = std::pow(v, gamma);
                    d[i] = float(v);
                }
            };
            const size_t work = power ? N * 16 : N;
            if (copyAsWritten) {
                // Nothing below changes the depth: each slice is copied, and counted, while it is in
                // the cache, rather than the finished plane being read again for the copy.
                copy->width = W;
                copy->height = H;
                copy->channels = 1;
                copy->kind = 0;
                detail::resizeOnHugePages(copy->data, N); // sized above already
                float* c = copy->data.data();
#if LV_DEPTH_POWER_GUESS
                // Without a power the slice and its copy are stored together.
                const bool wideCopy = !power && detail::haveAvx512Vl();
#endif
                writeSlicesWithCopy(W, H, work, c, median, [&](size_t j, size_t e) {
#if LV_DEPTH_POWER_GUESS
                    if (wideCopy) return normalisedAvx512(s, d, c, j, e, m, inv);
#endif
                    normalise(j, e);
                    std::memcpy(c + j, d + j, (e - j) * sizeof(float));
                });
                copied = true;
            } else {
                forRowBands(H, work, [&](int y0, int y1) {
                    normalise(size_t(y0) * size_t(W), size_t(y1) * size_t(W));
                });
            }
            (void)guessed;
        } else {
            std::fill(d, d + N, power ? float(std::pow(0.0, gamma)) : 0.0f);
        }
    } else {
        std::copy_n(s, N, d);
    }

    // 9. Colour-depth rows.
    report(0.85);
    if (colourRows) applyColourRows(*base, L, p, D, progress, log);

    // 10. Star-mask pull toward the star plane. The mask may have any size; it
    // is sampled at the nearest pixel.
    if (starPull) {
        const NearestLookup look(*in.starMask, W, H);
        const float* mask = in.starMask->data.data();
        const double floatation = p.starFloatation;
        const double plane = p.starPlane;
        forRowBands(H, N, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                float* row = d + size_t(y) * size_t(W);
                for (int x = 0; x < W; ++x) {
                    const double m = double(look.at(mask, x, y)) * floatation;
                    if (m > 0.0) row[x] = float(m * plane + (1.0 - m) * double(row[x]));
                }
            }
        });
    }

    // 11. External depth map, sampled at the nearest pixel.
    if (external) {
        if (log) log("External depth map");
        const NearestLookup look(*in.depthMap, W, H);
        const float* map = in.depthMap->data.data();
        const double amount = p.depthMapBlend;
        const int mode = p.depthMapMode;
        const bool gammaOn = p.paintedGamma != 1.0f;
        if (p.paintedSmoothness > 0.0f || gammaOn) {
            Image E(W, H, 0);
            float* e = E.data.data();
            forRowBands(H, N, [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y)
                    for (int x = 0; x < W; ++x) e[size_t(y) * size_t(W) + size_t(x)] = look.at(map, x, y);
            });
            if (p.paintedSmoothness > 0.0f)
                guidedFilter(L, E, p.paintedSmoothness, edgeEps(p.edgePreservation));
            const double g = p.paintedGamma;
            forRowBands(H, gammaOn ? N * 16 : N, [&](int y0, int y1) {
                for (size_t i = size_t(y0) * size_t(W); i < size_t(y1) * size_t(W); ++i) {
                    double x = e[i];
                    if (gammaOn) x = std::pow(clamp01(x), g);
                    d[i] = float(blendDepth(d[i], x, amount, mode));
                }
            });
        } else {
            forRowBands(H, N, [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y) {
                    float* row = d + size_t(y) * size_t(W);
                    for (int x = 0; x < W; ++x)
                        row[x] = float(blendDepth(row[x], look.at(map, x, y), amount, mode));
                }
            });
        }
    }

    // 12. The cue depth has the lightness header: base size, one plane, kind 0.
    report(0.95);
    out = std::move(D);
    if (copying && !copied) compositeDepthModel(out, p, DepthInputs{}, *copy, median);
}

} // namespace

void finishDepthCues(const Image& src, const LVParams& p, const DepthInputs& in, const Image& sum, Image& out,
                     const Progress& progress, const DepthLog& log, const SampleRange* sumRange) {
    finishDepthCuesInto(src, p, in, sum, out, nullptr, nullptr, progress, log, sumRange);
}

void finishDepthCuesWithCopy(const Image& src, const LVParams& p, const DepthInputs& in, const Image& sum,
                             Image& out, Image& copy, double* median, const Progress& progress,
                             const DepthLog& log, const SampleRange* sumRange) {
    finishDepthCuesInto(src, p, in, sum, out, &copy, median, progress, log, sumRange);
}

void buildDepthCues(const Image& src, const LVParams& p, const DepthInputs& in, Image& out,
                    const Progress& progress, const DepthLog& log) {
    Image sum;
    buildCueSum(src, p, in, sum, progress, log);
    finishDepthCues(src, p, in, sum, out, progress, log);
}

bool anchorActive(const LVParams& p) {
    return p.resolveDistance && p.baseIsStarless && p.manualAnchorOn && p.objectFit > 0.0f;
}

namespace {

// The anchor's pull on samples [i0, i1) of v into o (o may be v): w by the sample's place against the
// floor f and the span s, then x moved toward its target by w, clamped to 0 .. 1 (NaN to 0).
struct AnchorPull {
    double f, s, fit, a, r, thickness;
    float of(double x) const {
        double w;
        if (x <= f)
            w = 0.0;
        else if (x >= f + s)
            w = fit;
        else
            w = (x - f) / s * fit;
        const double target = a + (x - r) * thickness;
        return float(clamp01(x + w * (target - x)));
    }
};

void pullPlain(const AnchorPull& pull, const float* v, float* o, size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i) o[i] = pull.of(v[i]);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Eight samples at a time where the processor has AVX-512: every branch worked out and the one the
// sample takes picked, each by the plain loop's double operations in its order (no fused multiply-add),
// so the same floats. The branches on each sample's place mispredicted along every star's edge.
[[gnu::target("avx2,avx512f,avx512vl")]] void pullAvx512(const AnchorPull& pull, const float* v, float* o,
                                                         size_t i0, size_t i1) {
    const __m512d f = _mm512_set1_pd(pull.f), top = _mm512_set1_pd(pull.f + pull.s);
    const __m512d s = _mm512_set1_pd(pull.s), fit = _mm512_set1_pd(pull.fit), a = _mm512_set1_pd(pull.a);
    const __m512d r = _mm512_set1_pd(pull.r), thickness = _mm512_set1_pd(pull.thickness);
    const __m512d one = _mm512_set1_pd(1.0), zero = _mm512_setzero_pd();
    size_t i = i0;
    for (; i + 8 <= i1; i += 8) {
        // The masked forms of the conversions: every lane, without the unmasked forms' undefined source.
        const __m512d x = _mm512_maskz_cvtps_pd(0xff, _mm256_loadu_ps(v + i));
        __m512d w = _mm512_mul_pd(_mm512_div_pd(_mm512_sub_pd(x, f), s), fit);
        w = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(x, top, _CMP_GE_OQ), w, fit);
        w = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(x, f, _CMP_LE_OQ), w, zero);
        const __m512d target = _mm512_add_pd(a, _mm512_mul_pd(_mm512_sub_pd(x, r), thickness));
        const __m512d y = _mm512_add_pd(x, _mm512_mul_pd(w, _mm512_sub_pd(target, x)));
        const __m512d below = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(y, one, _CMP_LT_OQ), one, y);
        const __m512d clamped = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(y, zero, _CMP_GT_OQ), below);
        _mm256_storeu_ps(o + i, _mm512_maskz_cvtpd_ps(0xff, clamped));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    pullPlain(pull, v, o, i, i1);
}
#endif

} // namespace

namespace {

// applyAnchor, and with `copy` the same samples written there too, with their median in `median` when
// given (see applyAnchorWithCopy).
void anchorInto(const Image& depth, const LVParams& p, Image& out, Image* copy, double* median) {
    const bool active = anchorActive(p);
    const size_t N = depth.planeSize();
    // Written from the depth in one pass where it can be, rather than copied first and changed after:
    // a depth map's copy is a pass of its own.
    const bool direct = active && &out != &depth && detail::wholeImage(&depth) && depth.data.size() == N;
    if (copy && (!direct || copy == &out || copy == &depth)) {
        anchorInto(depth, p, out, nullptr, nullptr);
        compositeDepthModel(out, p, DepthInputs{}, *copy, median);
        return;
    }
    if (!direct) {
        detail::copyImageOnHugePages(out, depth);
        if (!active || !detail::wholeImage(&out)) return;
    }
    const float* v = direct ? depth.data.data() : out.data.data();

    const double a = clamp01(p.manualAnchorDepth);

    // Background floor: the 10th percentile (at most 0.15), or the setting. The floor is not known
    // before the histogram is, so the pass that counts it also splits the bins a floor can lie in.
    constexpr double kHighestFloor = 0.15;
    detail::SplitHistogram split;
    double f;
    if (p.floorAuto) {
        detail::fillSplitHistogram(v, N, kHighestFloor, split);
        f = std::min(kHighestFloor, detail::histogramPercentile(split.all, uint64_t(double(N) * 0.1)));
    } else {
        f = p.backgroundFloor;
    }
    f = f > 0.98 ? 0.98 : (f > 0.0 ? f : 0.0);

    // Reference: the 80th percentile of the structure above the floor.
    detail::Histogram above{};
    uint64_t count = 0;
    if (!p.floorAuto || !detail::histogramAboveFromSplit(split, f, above, count))
        count = detail::fillHistogramAbove(v, N, f, above);
    const double r = count == 0 ? a : detail::histogramPercentile(above, uint64_t(double(count) * 0.8));
    const double s = std::max(r - f, 0.08);

    for (Image* shaped : {&out, copy}) {
        if (!shaped || !direct) continue;
        shaped->width = depth.width;
        shaped->height = depth.height;
        shaped->channels = depth.channels;
        shaped->kind = depth.kind;
        detail::resizeOnHugePages(shaped->data, N); // every sample is written below
    }
    float* o = out.data.data();
    const AnchorPull pull{f, s, double(p.objectFit), a, r, double(p.objectThickness)};
    const auto pullRange = [&](size_t i0, size_t i1) {
#if defined(__x86_64__) && defined(__GNUC__)
        if (detail::haveAvx512Vl()) return pullAvx512(pull, v, o, i0, i1);
#endif
        pullPlain(pull, v, o, i0, i1);
    };
    if (!copy) {
        forRowBands(out.height, N, [&](int y0, int y1) {
            pullRange(size_t(y0) * size_t(out.width), size_t(y1) * size_t(out.width));
        });
        return;
    }
    // Each slice copied, and counted, while it is in the cache, rather than the anchored plane being
    // read again for the copy.
    float* c = copy->data.data();
    writeSlicesWithCopy(out.width, out.height, N, c, median, [&](size_t j, size_t e) {
        pullRange(j, e);
        std::memcpy(c + j, o + j, (e - j) * sizeof(float));
    });
}

} // namespace

void applyAnchor(const Image& depth, const LVParams& p, Image& out) {
    anchorInto(depth, p, out, nullptr, nullptr);
}

void applyAnchorWithCopy(const Image& depth, const LVParams& p, Image& out, Image& copy, double* median) {
    anchorInto(depth, p, out, &copy, median);
}

void compositeDepthModel(const Image& depth, const LVParams& p, const DepthInputs& in, Image& out,
                         double* median) {
    const bool active = p.depthModelEnabled && p.depthModelBlend > 0.0f && detail::wholeImage(in.depthModel);
    // The model may be the output record itself; keep it before `out` changes.
    Image modelCopy;
    const Image* model = in.depthModel;
    if (active && model == &out && &out != &depth) {
        modelCopy = *model;
        model = &modelCopy;
    }
    // The median's histogram counted from the samples as they are copied: the plane is read once.
    const size_t n = depth.planeSize();
    if (median && !active && &out != &depth && n > 0 && detail::wholeImage(&depth) &&
        out.data.size() == depth.data.size()) {
        out.width = depth.width;
        out.height = depth.height;
        out.channels = depth.channels;
        out.kind = depth.kind;
        detail::Histogram hist;
        detail::copyAndFillHistogram(depth.data.data(), n, out.data.data(), hist);
        if (depth.data.size() > n)
            std::copy(depth.data.begin() + std::ptrdiff_t(n), depth.data.end(),
                      out.data.begin() + std::ptrdiff_t(n));
        *median = detail::histogramPercentile(hist, n / 2);
        return;
    }
    detail::copyImageOnHugePages(out, depth);
    if (active && detail::wholeImage(&out)) {
        const int W = out.width;
        const int H = out.height;
        const NearestLookup look(*model, W, H);
        const float* m = model->data.data();
        float* d = out.data.data();
        const double amount = p.depthModelBlend;
        const int mode = p.depthModelMode;
        forRowBands(H, out.planeSize(), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                float* row = d + size_t(y) * size_t(W);
                for (int x = 0; x < W; ++x)
                    row[x] = float(blendDepth(row[x], look.at(m, x, y), amount, mode));
            }
        });
    }
    if (median) *median = medianValue(out);
}

void buildDepthMap(const Image& src, const LVParams& p, const DepthInputs& in, Image& out,
                   const Progress& progress) {
    Image depth;
    buildDepthCues(src, p, in, depth, progress, {});
    applyAnchor(depth, p, depth);
    compositeDepthModel(depth, p, in, depth);
    out = std::move(depth);
    if (progress) progress(1.0);
}

} // namespace lve
