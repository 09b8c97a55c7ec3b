#include "lv_dsp.h"
#include "lv_depth.h"
#include "lv_dsp_internal.h"
#include "lv_dsp_rows_across.h"
#include "lv_engine_buffers.h"
#include "lv_engine_parallel.h"
#include "lv_four_doubles.h"
#include "lv_linearise.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace lve {

namespace {

using detail::forRowBands;
using detail::runChunks;
using detail::ScratchArray;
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
    // A copy, not a reference: callers may pass a temporary (an empty callable).
    Progress progress_;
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

// The blur's inner loops work on short vectors of eight floats; they are
// built twice from lv_dsp_blur_loops.inc: plain, and for x86 processors with
// AVX2 and FMA (eight 256-bit accumulators, fused multiply-adds), chosen once
// at run time.
typedef float Vec8 __attribute__((vector_size(32)));

#define LV_INLINE [[gnu::always_inline]] inline

// Output rows the banded form's vertical pass computes at once (see blurTapsT).
constexpr int kTapRows = 4;

namespace blur_plain {
#define LV_BLUR_FUSED 0
#include "lv_dsp_blur_loops.inc"
#undef LV_BLUR_FUSED
} // namespace blur_plain

#if defined(__x86_64__) && defined(__GNUC__)
#define LV_BLUR_AVX2 1
// Every function of the fused build carries the avx2 + fma target itself: an
// attribute GCC and clang both honour (clang ignores `#pragma GCC target`
// and then refuses the fused intrinsics in functions without the feature).
#undef LV_INLINE
#define LV_INLINE [[gnu::always_inline, gnu::target("avx2,fma")]] inline
namespace blur_fused {
#define LV_BLUR_FUSED 1
#include "lv_dsp_blur_loops.inc"
#undef LV_BLUR_FUSED
} // namespace blur_fused
#undef LV_INLINE
#define LV_INLINE [[gnu::always_inline]] inline

using detail::haveAvx2Fma;
using detail::haveAvx512Vl;

[[gnu::target("avx2,fma")]] void blurRowAvx2(const float* src, int origin, float* out, int width, int x0,
                                             int x1, const float* w, int r) {
    blur_fused::blurRowT<8>(src, origin, out, width, x0, x1, w, r);
}
[[gnu::target("avx2,fma")]] void blurStripAvx2(const float* scratch, float* plane, int width, int height,
                                               int x0, int sw, const float* w, int r) {
    blur_fused::blurStripT<8>(scratch, plane, width, height, x0, sw, w, r);
}
[[gnu::target("avx2,fma")]] void blurTapsAvx2(const float* const* taps, int rows, int x0, int x1,
                                              float* const* out, const float* w, int r) {
    // Eight accumulators either way: four rows of two vectors, or one of eight.
    if (rows == kTapRows) return blur_fused::blurTapsT<kTapRows, 2>(taps, x0, x1, out, w, r);
    blur_fused::blurTapsT<1, 8>(taps, x0, x1, out, w, r);
}

[[gnu::always_inline, gnu::target("avx2,fma,avx512f,avx512vl")]] inline __m512 load(const float* p) {
    return _mm512_loadu_ps(p);
}

// One distance of blurFourTapRowsRolling's block, t steps in (distance r - t): the four rows above
// the centres, mid[t - r .. + 3], and the four below, mid[r - t .. + 3], sit in lo[] and hi[] in
// turn, each row in the place of the one that went out before it came in, so output row j's pair
// is lo[(P + j) % 4] and hi[(Q + j) % 4] with P = t % 4 and Q = -t % 4 known at compile time: no
// vectors move from place to place as the distance falls.
template <int P, int Q>
[[gnu::always_inline, gnu::target("avx2,fma,avx512f,avx512vl")]] inline void
rollingStep(__m512 (&acc)[kTapRows][2], __m512 (&lo)[kTapRows][2], __m512 (&hi)[kTapRows][2],
            const float* const* mid, int x, int r, int t, float wi) {
    constexpr int K = kTapRows;
    const __m512 weight = _mm512_set1_ps(wi);
#pragma GCC unroll 8
    for (int j = 0; j < K; ++j)
#pragma GCC unroll 2
        for (int k = 0; k < 2; ++k)
            acc[j][k] =
                _mm512_fmadd_ps(_mm512_add_ps(lo[(P + j) % K][k], hi[(Q + j) % K][k]), weight, acc[j][k]);
            // The rows of the next distance (inside the taps even after the last: mid[3] and mid[0]).
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) {
        lo[P][k] = load(mid[t - r + K] + x + 16 * k);
        hi[(Q + K - 1) % K][k] = load(mid[r - t - 1] + x + 16 * k);
    }
}

// blurTapsT<kTapRows, 2> of the fused build, step for step the same multiply-adds in the same
// order (so the same bits), but each tap row is loaded once per block instead of once per output
// row: from distance i to i - 1 the pair rows of output row j are those of row j + 1 (above the
// centre) and j - 1 (below) at distance i, so only one new row above and one below come in. The
// 24 vectors this keeps at hand (accumulators and pair rows) need the 32 registers of AVX-512; they
// are 512 bits wide, sixteen lanes each doing the steps of blurTapsT's eight (32 columns a block, the
// rest by blurTapsT): half the loads, adds and multiply-adds of eight-lane vectors. The loads, twice
// the multiply-adds in blurTapsT, bound that form.
[[gnu::target("avx2,fma,avx512f,avx512vl")]] void
blurFourTapRowsRolling(const float* const* taps, int x0, int x1, float* const* out, const float* w, int r) {
    constexpr int K = kTapRows;
    const float* const* mid = taps + r;
    int x = x0;
    for (; x + 32 <= x1; x += 32) {
        __m512 acc[K][2], lo[K][2], hi[K][2];
#pragma GCC unroll 8
        for (int j = 0; j < K; ++j)
#pragma GCC unroll 2
            for (int k = 0; k < 2; ++k) {
                acc[j][k] = _mm512_setzero_ps();
                lo[j][k] = load(mid[j - r] + x + 16 * k);
                hi[j][k] = load(mid[j + r] + x + 16 * k);
            }
        for (int t = 0;;) {
#define LV_DISTANCE(p)                                                                                       \
    if (t == r) break;                                                                                       \
    rollingStep<p, (K - p) % K>(acc, lo, hi, mid, x, r, t, w[r - t]);                                        \
    ++t;
            LV_DISTANCE(0)
            LV_DISTANCE(1)
            LV_DISTANCE(2)
            LV_DISTANCE(3)
#undef LV_DISTANCE
        }
        const __m512 w0 = _mm512_set1_ps(w[0]);
#pragma GCC unroll 8
        for (int j = 0; j < K; ++j)
#pragma GCC unroll 2
            for (int k = 0; k < 2; ++k)
                _mm512_storeu_ps(out[j] + (x - x0) + 16 * k,
                                 _mm512_fmadd_ps(load(mid[j] + x + 16 * k), w0, acc[j][k]));
    }
    if (x < x1) {
        float* at[K];
        for (int j = 0; j < K; ++j) at[j] = out[j] + (x - x0);
        blur_fused::blurTapsT<K, 2>(taps, x, x1, at, w, r);
    }
}
#endif

#if LV_BLUR_AVX2
// V x 16 horizontal-pass samples whose windows lie inside the row (blurRowBlock's steps in vectors
// of sixteen lanes): s at the block's first column of the source row.
template <int V>
[[gnu::always_inline, gnu::target("avx2,fma,avx512f,avx512vl")]] inline void
blurRowBlockWide(const float* s, float* out, const float* w, int r) {
    __m512 acc[V];
#pragma GCC unroll 8
    for (int k = 0; k < V; ++k) acc[k] = _mm512_setzero_ps();
    for (int i = r; i >= 1; --i) {
        const __m512 wi = _mm512_set1_ps(w[i]);
        const float* lo = s - i;
        const float* hi = s + i;
#pragma GCC unroll 8
        for (int k = 0; k < V; ++k)
            acc[k] = _mm512_fmadd_ps(
                _mm512_add_ps(_mm512_loadu_ps(lo + 16 * k), _mm512_loadu_ps(hi + 16 * k)), wi, acc[k]);
    }
    const __m512 w0 = _mm512_set1_ps(w[0]);
#pragma GCC unroll 8
    for (int k = 0; k < V; ++k)
        _mm512_storeu_ps(out + 16 * k, _mm512_fmadd_ps(_mm512_loadu_ps(s + 16 * k), w0, acc[k]));
}

// blurRowAvx2 with the samples inside the row sixteen lanes a vector: each lane does the very steps
// of the eight-lane form (a sum of the pair, then one fused multiply-add per distance), so the same
// bits. The pass reads two unaligned vectors per distance and lane group; the wide vectors halve the
// loads, adds and multiply-adds that bound it (the horizontal passes took over a third of the smoothing).
[[gnu::target("avx2,fma,avx512f,avx512vl")]] void
blurRowAvx512(const float* src, int origin, float* out, int width, int x0, int x1, const float* w, int r) {
    const int in0 = std::clamp(r, x0, x1);
    const int in1 = std::clamp(width - r, in0, x1);
    if (x0 < in0) blur_fused::blurRowEdge(src, origin, out, width, x0, in0, w, r);
    int x = in0;
    for (; x + 64 <= in1; x += 64) blurRowBlockWide<4>(src + (x - origin), out + (x - x0), w, r);
    for (; x + 16 <= in1; x += 16) blurRowBlockWide<1>(src + (x - origin), out + (x - x0), w, r);
    // The last few inside the row and those past its end, as the eight-lane form has them.
    if (x < x1) blur_fused::blurRowT<8>(src, origin, out + (x - x0), width, x, x1, w, r);
}
#endif

// The horizontal pass of the columns [x0, x1) of a row into out[0 .. x1 - x0), from `src` holding its
// columns from `origin` on (see blurRowT); `w` points at the kernel's centre weight.
void blurRowFrom(const float* src, int origin, float* out, int width, int x0, int x1, const float* w, int r) {
#if LV_BLUR_AVX2
    if (haveAvx512Vl()) return blurRowAvx512(src, origin, out, width, x0, x1, w, r);
    if (haveAvx2Fma()) return blurRowAvx2(src, origin, out, width, x0, x1, w, r);
#endif
    blur_plain::blurRowT<4>(src, origin, out, width, x0, x1, w, r);
}

// blurRowFrom of a whole row.
void blurRow(const float* src, float* out, int width, int x0, int x1, const float* w, int r) {
    blurRowFrom(src, 0, out, width, x0, x1, w, r);
}

#if LV_BLUR_AVX2
[[gnu::target("avx2")]] void multiplyRowAvx2(const float* a, const float* b, float* out, size_t from,
                                             size_t to) {
    size_t x = from;
    for (; x + 8 <= to; x += 8)
        _mm256_storeu_ps(out + x, _mm256_mul_ps(_mm256_loadu_ps(a + x), _mm256_loadu_ps(b + x)));
    _mm256_zeroupper(); // see lv_engine_parallel.h
    for (; x < to; ++x) out[x] = a[x] * b[x];
}
#endif

// out[x] = a[x] x b[x] in single precision for x in [from, to): the product rows a blur of a product
// reads (eight at a time where the processor has AVX2: the same single-precision products).
void multiplyRow(const float* a, const float* b, float* out, size_t from, size_t to) {
#if LV_BLUR_AVX2
    if (detail::haveAvx2()) return multiplyRowAvx2(a, b, out, from, to);
#endif
    for (size_t x = from; x < to; ++x) out[x] = a[x] * b[x];
}

// Columns per vertical-pass work item: wide enough that each row segment is
// read as one contiguous run, narrow enough to share the work among threads.
constexpr int kStrip = 256;

void blurStrip(const float* scratch, float* plane, int width, int height, int x0, int sw, const float* w,
               int r) {
#if LV_BLUR_AVX2
    if (haveAvx2Fma()) return blurStripAvx2(scratch, plane, width, height, x0, sw, w, r);
#endif
    blur_plain::blurStripT<4>(scratch, plane, width, height, x0, sw, w, r);
}

// The vertical pass of the columns [x0, x1) of `rows` (1 or kTapRows) output
// rows, row j into out[j][0 .. x1 - x0), from the 2r + rows rows of their taps.
void blurTaps(const float* const* taps, int rows, int x0, int x1, float* const* out, const float* w, int r) {
#if LV_BLUR_AVX2
    if (rows == kTapRows && haveAvx512Vl()) return blurFourTapRowsRolling(taps, x0, x1, out, w, r);
    if (haveAvx2Fma()) return blurTapsAvx2(taps, rows, x0, x1, out, w, r);
#endif
    if (rows == kTapRows) return blur_plain::blurTapsT<kTapRows, 1>(taps, x0, x1, out, w, r);
    blur_plain::blurTapsT<1, 4>(taps, x0, x1, out, w, r);
}

#undef LV_INLINE

// One plane of a group blurred together: its source, an optional factor (the
// sample blurred is then src(i) x factor(i), rounded to single precision, as
// if that product had been stored in a plane first) and the destination plane
// (null: the blurred rows only reach the group's row sink).
struct BlurJob {
    const float* src = nullptr;
    const float* factor = nullptr;
    float* dst = nullptr;
};

// Receives the columns [x0, x1) of output row y of every job of a group
// (rows[k][0 .. x1 - x0) for job k, valid during the call). Called once per
// row piece, from any worker thread, after the piece is final; it may write
// the same piece of planes that the group does not read.
using RowSink = std::function<void(int y, int x0, int x1, const float* const* rows)>;

// The rows a band of the banded blur works in, kept by each thread from blur to blur. Made afresh
// for every band, they came from the thread's own heap, where whatever the thread had allocated
// since (a detection's records, kept for the next pass) often sat in the space the last band left,
// so a change of a setting after an open had every worker fault a mebibyte of fresh pages; a thread
// that runs blurs holds its rows instead (about a mebibyte each). Grows only; a band that finds them
// in use (a blur nested in a blur's row sink) takes its own.
template <class Use> class KeptRows {
public:
    explicit KeptRows(size_t floats) {
        Kept& k = kept();
        if (!k.busy) {
            if (k.rows.size() < floats) {
                k.rows = detail::ScratchArray<float>();
                k.rows = detail::ScratchArray<float>(floats);
            }
            k.busy = true;
            held_ = &k;
            data_ = k.rows.get();
        } else {
            own_ = detail::ScratchArray<float>(floats);
            data_ = own_.get();
        }
    }
    ~KeptRows() {
        if (held_) held_->busy = false;
    }
    KeptRows(const KeptRows&) = delete;
    KeptRows& operator=(const KeptRows&) = delete;
    float* get() const { return data_; }

private:
    struct Kept {
        detail::ScratchArray<float> rows;
        bool busy = false;
    };
    static Kept& kept() {
        thread_local Kept k;
        return k;
    }
    Kept* held_ = nullptr;
    detail::ScratchArray<float> own_;
    float* data_ = nullptr;
};
using BandRows = KeptRows<struct BandUse>;
// The guided filter's output rows that wait for the neighbouring bands, kept likewise by the thread
// that calls the filter.
using EdgeRows = KeptRows<struct EdgeUse>;

// The Gaussian blur of planes of one size: a horizontal pass over each source
// row, then a vertical pass over the horizontal results of the 2r + 1 rows
// around each output row. The arithmetic is always that of those two passes;
// only the order in which rows are worked on depends on the form:
//
// - Banded (the usual form): rows are split into bands of at least 4r rows,
//   one band per work item. The horizontal results of the rows within r of a
//   band boundary are computed first, once, into a halo; each band then
//   computes the horizontal results of its other rows into a small ring of
//   rows, just ahead of the output rows that need them, which it works out
//   kTapRows at a time. The source is read once and the destination written
//   once, no plane-sized scratch is needed, and a band may overwrite its own
//   rows of the source (an in-place blur): it reads each of them before it
//   writes it, and everything other bands need of them is in the halo.
//   Several planes can be blurred in one go, a row sink receiving their
//   output rows together.
// - Two passes (for kernels too wide to give every worker a band): the whole
//   horizontal pass into a scratch plane, then the vertical pass in column
//   strips.
class PlaneBlur {
public:
    PlaneBlur(int width, int height, float sigma, float tail)
        : width_(std::max(width, 0)), height_(std::max(height, 0)), r_(blurRadius(sigma, tail)),
          sigma_(sigma), tail_(tail) {
        if (r_ == 0 || width_ == 0 || height_ == 0) {
            r_ = 0;
            return;
        }
        w_ = gaussianKernel(sigma, r_);
        const size_t n = size_t(width_) * size_t(height_);
        threads_ = workerCount(n * size_t(2 * r_ + 1), kTermsPerThread);
        if (threads_ == 1) {
            bands_ = 1;
        } else {
            const int64_t most = int64_t(height_) / (int64_t(4) * int64_t(r_));
            if (most >= threads_) bands_ = int(std::min<int64_t>(most, int64_t(threads_) * 4));
        }
    }

    // False when the blur changes nothing (sigma not above 0, or an empty plane).
    bool active() const { return r_ > 0; }
    // True when the banded form applies (see runGroup).
    bool banded() const { return bands_ > 0; }
    // Lines (rows plus columns) that blurring one plane counts for progress.
    int64_t lines() const { return int64_t(width_) + int64_t(height_); }
    int height() const { return height_; }
    // Kernel radius (0 when inactive) and the threads the blur uses.
    int radius() const { return r_; }
    int threads() const { return threads_; }
    float sigma() const { return sigma_; }
    float tail() const { return tail_; }

    // dst = the blur of src (dst may be src). With `factor` given, the source
    // sample is src(i) x factor(i) in single precision. The finished lines of
    // the plane reach `lp` after `base` lines already counted.
    void run(const float* src, const float* factor, float* dst, LineProgress& lp, int64_t base) {
        if (!active()) return;
        if (banded()) {
            const BlurJob job{src, factor, dst};
            runGroup(&job, 1, {}, [&](int rows) { lp.reach(base, int64_t(rows) * lines() / height_); });
            return;
        }
        runTwoPass(src, factor, dst, lp, base);
    }

    // Blurs `count` (1 .. kMaxJobs) planes band by band; requires banded().
    // Each output row of every job goes to its destination (when given) and
    // then, with all jobs' rows of that y, to `sink` (when given, and only
    // when no destination is also a source of the group), a column strip at
    // a time. onRows(rows), when given, runs on the calling thread
    // with the number of output rows finished so far, and with the height at
    // the end.
    void runGroup(const BlurJob* jobs, int count, const RowSink& sink,
                  const std::function<void(int)>& onRows) {
        const int W = width_, H = height_, r = r_, bands = bands_;
        const size_t w = size_t(W);
        const size_t jobsN = size_t(count);
        bool anyFactor = false, aliased = false;
        for (int k = 0; k < count; ++k) {
            anyFactor = anyFactor || jobs[k].factor;
            for (int m = 0; m < count; ++m)
                aliased =
                    aliased || (jobs[k].dst && (jobs[k].dst == jobs[m].src || jobs[k].dst == jobs[m].factor));
        }
        auto bandStart = [&](int b) { return int(int64_t(b) * H / bands); };
        // The source samples of row q from column a on, with the factor applied.
        auto source = [&](const BlurJob& job, int q, int a, int e, float* product) {
            const float* row = job.src + size_t(q) * w;
            if (!job.factor) return row;
            const float* f = job.factor + size_t(q) * w;
            multiplyRow(row, f, product, size_t(a), size_t(e));
            return static_cast<const float*>(product);
        };

        // Halo j (1 .. bands - 1): full rows [yb - r, yb + r) around boundary
        // yb = bandStart(j), for every job. Bands are at least 4r rows tall,
        // so the halos neither overlap nor reach past the plane.
        // The halo is kept for further runs of the blur.
        const size_t haloRows = size_t(2 * r);
        const size_t haloFloats = size_t(bands - 1) * jobsN * haloRows * w;
        if (halo_.size() < haloFloats) halo_ = detail::ScratchArray<float>(haloFloats);
        float* const halo = halo_.get();
        auto haloRow = [&](int j, int k, int q) {
            const size_t offset = size_t(q - (bandStart(j) - r));
            return halo + ((size_t(j - 1) * jobsN + size_t(k)) * haloRows + offset) * w;
        };
        if (bands > 1)
            detail::runBlocks(size_t(bands - 1), threads_, [&](size_t i) {
                const int j = int(i) + 1;
                const int yb = bandStart(j);
                const detail::ScratchArray<float> product(anyFactor ? w : 0);
                for (int k = 0; k < count; ++k)
                    for (int q = yb - r; q < yb + r; ++q)
                        blurRow(source(jobs[k], q, 0, W, product.get()), haloRow(j, k, q), W, 0, W, centre(),
                                r);
            });

        // Column strips narrow enough that the ring of 2r + kTapRows
        // horizontal rows of every job stays in the core's cache, and at
        // least r wide (an in-place strip holds back r columns for the next
        // one, see below).
        const int slots = std::min(2 * r + kTapRows, H);
        const int64_t fit = kRingFloats / (int64_t(slots) * count);
        const int strip = int(std::min<int64_t>(W, std::max<int64_t>({fit, 64, r})));
        std::atomic<int> finished{0};
        const std::thread::id caller = std::this_thread::get_id();
        detail::runBlocks(size_t(bands), threads_, [&](size_t bi) {
            const int b = int(bi);
            const int y0 = bandStart(b), y1 = bandStart(b + 1);
            const int lo = std::max(0, y0 - r), hi = std::min(H, y1 + r); // rows needed: [lo, hi)
            const size_t span = size_t(hi - lo);
            const size_t sw = size_t(strip);
            // One block: the ring, the product row (with a factor) and the output rows of a job
            // without a destination, for the sink (see `spare`).
            const size_t ringFloats = jobsN * size_t(slots) * sw;
            const size_t productFloats = anyFactor ? w : 0;
            const BandRows scratch(ringFloats + productFloats + jobsN * kTapRows * sw);
            float* const ring = scratch.get();
            float* const product = ring + ringFloats;
            float* const outRows = product + productFloats;
            // In place, a strip's last r columns are written only once the
            // next strip (which reads them as source) is done: `hold` keeps
            // them, a strip's worth after the other.
            const size_t holdCols = size_t(r);
            const size_t bandRows = size_t(y1 - y0);
            const detail::ScratchArray<float> hold(aliased ? 2 * jobsN * bandRows * holdCols : 0);
            auto held = [&](int parity, int k, int y) {
                return hold.get() +
                       ((size_t(parity) * jobsN + size_t(k)) * bandRows + size_t(y - y0)) * holdCols;
            };
            // Writes the held columns [c, c + r) of the strip of `parity`.
            auto release = [&](int parity, int c) {
                for (int k = 0; k < count; ++k)
                    if (jobs[k].dst)
                        for (int y = y0; y < y1; ++y)
                            std::memcpy(jobs[k].dst + size_t(y) * w + size_t(c), held(parity, k, y),
                                        holdCols * sizeof(float));
            };
            std::vector<const float*> rows(jobsN * span);
            std::vector<const float*> taps(size_t(2 * r + kTapRows));
            // Rows within r of an inner boundary come from that boundary's halo.
            auto haloOf = [&](int q) {
                if (b > 0 && q < y0 + r) return b;
                if (b + 1 < bands && q >= y1 - r) return b + 1;
                return 0;
            };
            const float* outs[kMaxJobs] = {};
            int parity = 0;
            for (int x0 = 0; x0 < W; x0 += strip) {
                const int x1 = std::min(W, x0 + strip);
                const int a = std::max(0, x0 - r), e = std::min(W, x1 + r);
                int next = lo;
                for (int y = y0; y < y1;) {
                    // kTapRows output rows at once while the band has them, then one at a time.
                    const int m = y1 - y >= kTapRows ? kTapRows : 1;
                    // The rows of output rows y .. y + m - 1, up to y + m - 1 + r.
                    for (const int need = std::min(H - 1, y + m - 1 + r); next <= need; ++next) {
                        const int j = haloOf(next);
                        for (int k = 0; k < count; ++k) {
                            const float* p;
                            if (j > 0) {
                                p = haloRow(j, k, next) + x0;
                            } else {
                                float* slot = ring + (size_t(k) * size_t(slots) + size_t(next % slots)) * sw;
                                blurRow(source(jobs[k], next, a, e, product), slot, W, x0, x1, centre(), r);
                                p = slot;
                            }
                            rows[size_t(k) * span + size_t(next - lo)] = p;
                        }
                    }
                    const int n = x1 - x0;
                    auto spare = [&](int k, int j) {
                        return outRows + (size_t(k) * kTapRows + size_t(j)) * sw;
                    };
                    for (int k = 0; k < count; ++k) {
                        const float* const* jobRows = rows.data() + size_t(k) * span;
                        for (int t = 0; t < 2 * r + m; ++t)
                            taps[size_t(t)] = jobRows[std::clamp(y - r + t, 0, H - 1) - lo];
                        float* out[kTapRows];
                        if (!jobs[k].dst) {
                            for (int j = 0; j < m; ++j) out[j] = spare(k, j);
                            blurTaps(taps.data(), m, 0, n, out, centre(), r);
                            continue;
                        }
                        for (int j = 0; j < m; ++j) out[j] = jobs[k].dst + size_t(y + j) * w + size_t(x0);
                        // In place, all but the held columns go straight to the destination.
                        const int keep = aliased && x1 < W ? r : 0;
                        blurTaps(taps.data(), m, 0, n - keep, out, centre(), r);
                        if (keep > 0) {
                            for (int j = 0; j < m; ++j) out[j] = held(parity, k, y + j);
                            blurTaps(taps.data(), m, n - keep, n, out, centre(), r);
                        }
                    }
                    if (sink && !aliased) {
                        for (int j = 0; j < m; ++j) {
                            for (int k = 0; k < count; ++k)
                                outs[k] =
                                    jobs[k].dst ? jobs[k].dst + size_t(y + j) * w + size_t(x0) : spare(k, j);
                            sink(y + j, x0, x1, outs);
                        }
                    }
                    y += m;
                }
                // This strip has read the previous strip's held columns: they can go.
                if (aliased && x0 > 0) release(1 - parity, x0 - r);
                parity = 1 - parity;
            }
            const int total = finished.fetch_add(y1 - y0, std::memory_order_acq_rel) + (y1 - y0);
            if (onRows && std::this_thread::get_id() == caller) onRows(total);
        });
        if (onRows) onRows(H);
    }

    static constexpr int kMaxJobs = 4;

    // The kernel's centre weight; [i] is the weight of distance i.
    const float* centre() const { return w_.data() + r_; }

private:
    // The two-pass form: horizontal pass into a scratch plane, vertical pass in strips.
    void runTwoPass(const float* src, const float* factor, float* dst, LineProgress& lp, int64_t base) {
        const size_t n = size_t(width_) * size_t(height_);
        if (!scratch_.get()) scratch_ = detail::ScratchArray<float>(n);
        float* const scratch = scratch_.get();
        const size_t w = size_t(width_);
        runChunks(
            size_t(height_), 16, threads_,
            [&](size_t b, size_t e) {
                const detail::ScratchArray<float> product(factor ? w : 0);
                for (size_t y = b; y < e; ++y) {
                    const float* row = src + y * w;
                    if (factor) {
                        const float* f = factor + y * w;
                        float* p = product.get();
                        multiplyRow(row, f, p, 0, w);
                        row = p;
                    }
                    blurRow(row, scratch + y * w, width_, 0, width_, centre(), r_);
                }
            },
            [&](size_t done) { lp.reach(base, int64_t(done)); });
        // Work items are columns, taken a strip at a time.
        runChunks(
            w, kStrip, threads_,
            [&](size_t b, size_t e) {
                blurStrip(scratch, dst, width_, height_, int(b), int(e - b), centre(), r_);
            },
            [&](size_t doneColumns) { lp.reach(base + height_, int64_t(doneColumns)); });
    }

    // Multiply-adds below which a second thread does not pay for its start.
    static constexpr size_t kTermsPerThread = size_t(1) << 18;
    // Floats of horizontal rows a band keeps at hand (1 MiB).
    static constexpr int64_t kRingFloats = int64_t(1) << 18;

    int width_;
    int height_;
    int r_;
    float sigma_;
    float tail_;
    int threads_ = 1;
    int bands_ = 0; // bands of the banded form; 0 when only the two-pass form applies
    std::vector<float> w_;
    detail::ScratchArray<float> scratch_; // the two-pass form's, kept for further planes
    detail::ScratchArray<float> halo_;    // the banded form's, kept likewise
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

// Lightness samples below which a second thread does not pay for its start.
constexpr size_t kLightnessPerThread = size_t(1) << 14;

// The lightness sample of f (the cube root of Y, or its linear stand-in near black).
inline float lightnessFromRoot(double f) {
    const double l = (116.0 * f - 16.0) / 100.0;
    return float(l < 0.0 ? 0.0 : (l > 1.0 ? 1.0 : l));
}

constexpr double kLinearBelow = 0.008856451679035631; // Y at or below this uses the linear segment

// The cube root of y in (kLinearBelow, 64]: a first guess from the bits of y
// (within 4 %), then two Halley steps, which leave a relative error below
// 1e-14 (the filter tests check the result against std::cbrt).
inline double cubeRootEstimate(double y) {
    uint64_t bits;
    std::memcpy(&bits, &y, sizeof bits);
    bits = bits / 3 + 0x2A9F7893782DA1CEull;
    double c;
    std::memcpy(&c, &bits, sizeof c);
    for (int k = 0; k < 2; ++k) {
        const double c3 = c * c * c;
        c = c * (c3 + 2.0 * y) / (2.0 * c3 + y);
    }
    return c;
}

// L* / 100 of the luminance y, clamped to 0..1, with f = std::cbrt(y) above
// the linear segment. The sample never decreases as f grows (each step
// rounds monotonically), and std::cbrt(y) lies within a relative 1e-12 of the
// estimate above (both are within a few 1e-15 of the true root). So when both
// ends of that range give the same single-precision sample, that is the
// sample std::cbrt gives, and the library call, the costliest step, is skipped.
inline float lightnessOf(double y) {
    if (!(y > kLinearBelow)) return lightnessFromRoot((903.2962962962963 * y + 16.0) / 116.0);
    if (y <= 64.0) {
        const double c = cubeRootEstimate(y);
        const float lo = lightnessFromRoot(c * (1.0 - 1e-12));
        const float hi = lightnessFromRoot(c * (1.0 + 1e-12));
        if (lo == hi) return lo;
    }
    return lightnessFromRoot(std::cbrt(y));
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

// The progress of several local means run as one group of blurs, reported
// exactly as if they had run one after the other: step k reports through
// steps[k] the fractions of a blur of a `planes[k]`-plane image, and all of
// them before step k + 1 reports anything.
class GroupProgress {
public:
    GroupProgress(const PlaneBlur& blur, const Progress* steps, const int* planes, int count)
        : lines_(blur.lines()), height_(blur.height()), count_(count) {
        for (int k = 0; k < count; ++k) {
            lp_[k].emplace(steps[k], int64_t(planes[k]) * lines_);
            total_[k] = int64_t(planes[k]) * lines_;
        }
    }
    // `rows` output rows of the group are finished.
    void rows(int rows) {
        const int64_t virtualLines = int64_t(rows) * count_ * lines_ / height_;
        for (int k = 0; k < count_; ++k) {
            const int64_t done = std::clamp<int64_t>(virtualLines - k * lines_, 0, lines_);
            lp_[k]->reach(0, done);
            if (done == lines_ && !closed_[k]) {
                lp_[k]->reach(total_[k], 0); // the planes not blurred count at the end
                closed_[k] = true;
            }
        }
    }

private:
    int64_t lines_;
    int height_;
    int count_;
    static constexpr int kMaxSteps = 6;
    std::optional<LineProgress> lp_[kMaxSteps];
    int64_t total_[kMaxSteps] = {};
    bool closed_[kMaxSteps] = {};
};

} // namespace

void detail::blurPlaneRows(const float* src, int width, int height, float sigma, float tail,
                           const std::function<void(int y, int x0, int x1, const float* blurred)>& sink,
                           float* into) {
    PlaneBlur blur(width, height, sigma, tail);
    const size_t w = size_t(std::max(width, 0));
    const size_t n = w * size_t(std::max(height, 0));
    if (n == 0) return;
    if (blur.banded()) {
        const BlurJob job{src, nullptr, into};
        blur.runGroup(&job, 1,
                      [&](int y, int x0, int x1, const float* const* rows) { sink(y, x0, x1, rows[0]); }, {});
        return;
    }
    // Not blurred at all, or by the two-pass form into a plane of its own (the caller's, when given).
    ScratchArray<float> plane;
    const float* rows = src;
    if (blur.active()) {
        if (!into) plane = ScratchArray<float>(n);
        float* const to = into ? into : plane.get();
        LineProgress none({}, 1);
        blur.run(src, nullptr, to, none, 0);
        rows = to;
    } else if (into) {
        std::memcpy(into, src, n * sizeof(float));
        rows = into;
    }
    forRowBands(height, n, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) sink(y, 0, width, rows + size_t(y) * w);
    });
}

detail::WindowBlur::WindowBlur(int width, int height, float sigma, float tail)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), r_(blurRadius(sigma, tail)) {
    if (width_ == 0 || height_ == 0) r_ = 0;
    if (r_ == 0) return;
    w_ = gaussianKernel(sigma, r_);
    taps_.resize(size_t(2 * r_ + kTapRows));
    tapSlots_.resize(taps_.size());
}

void detail::WindowBlur::reach(int ox0, int oy0, int ox1, int oy1, int& ax0, int& ay0, int& ax1,
                               int& ay1) const {
    ax0 = std::max(ox0 - r_, 0);
    ay0 = std::max(oy0 - r_, 0);
    ax1 = std::min(ox1 + r_, width_);
    ay1 = std::min(oy1 + r_, height_);
}

// The passes of PlaneBlur on the reach of the window only: each sample goes
// through blurRow and blurTaps, whose arithmetic per sample does not depend on
// where the sample lies in the columns or rows they are given, so the window
// comes out as the whole blur has it. A horizontal sample at column x reads
// the columns clamp(x -+ r) of its row: inside the reach, which holds every
// column of the image the window's samples read, so its rows are read where
// they lie.
// The whole reach in, the whole window out: runRows with rows copied from and to the caller's planes.
void detail::WindowBlur::run(const float* in, int planes, int ox0, int oy0, int ox1, int oy1, float* out) {
    if (ox0 >= ox1 || oy0 >= oy1 || planes < 1) return;
    int ax0, ay0, ax1, ay1;
    reach(ox0, oy0, ox1, oy1, ax0, ay0, ax1, ay1);
    const size_t ow = size_t(ox1 - ox0), oh = size_t(oy1 - oy0);
    const size_t aw = size_t(ax1 - ax0), ah = size_t(ay1 - ay0);
    runRows(
        planes, ox0, oy0, ox1, oy1,
        [&](int ay, int count, float* rows, size_t stride) {
            for (int p = 0; p < planes; ++p)
                std::copy_n(in + (size_t(p) * ah + size_t(ay - ay0)) * aw, size_t(count) * aw,
                            rows + size_t(p) * stride);
        },
        [&](int y, int count, const float* rows, size_t stride) {
            for (int p = 0; p < planes; ++p)
                std::copy_n(rows + size_t(p) * stride, size_t(count) * ow,
                            out + (size_t(p) * oh + size_t(y - oy0)) * ow);
        });
}

namespace {

// Scratch of `count` samples at least, every one written before it is read: a vector's resize
// clears every sample it adds, each time a window is larger than the last.
float* scratchOf(std::vector<float>& values, size_t count) {
    if (values.size() < count) values.resize(count);
    return values.data();
}

} // namespace

// The horizontal pass in blocks of eight rows of the reach counted from its top, then single rows;
// the vertical pass four window rows at a time, then single rows; all planes of a block at once.
// The horizontal rows go round a ring just deep enough for the taps of the next window rows and
// one block more: a box as tall as the image needs no more scratch than a short one, so callers may
// blur tall boxes, whose reach rows above and below are a smaller share of their rows (holding every
// row of the reach, the scratch of a box 256 samples wide and four tiles tall outgrew the
// processor's second-level cache).
void detail::WindowBlur::runRows(int planes, int ox0, int oy0, int ox1, int oy1, const ReachRows& fill,
                                 const WindowRows& take) {
    if (ox0 >= ox1 || oy0 >= oy1 || planes < 1) return;
    int ax0, ay0, ax1, ay1;
    reach(ox0, oy0, ox1, oy1, ax0, ay0, ax1, ay1);
    const size_t ow = size_t(ox1 - ox0), aw = size_t(ax1 - ax0), ah = size_t(ay1 - ay0);
    constexpr int kBlock = 8;
    const size_t inStride = size_t(kBlock) * aw;
    float* const in = scratchOf(in_, size_t(planes) * inStride);
    if (r_ == 0) {
        // Nothing blurred: the reach is the window.
        for (int y = oy0; y < oy1; y += kBlock) {
            const int count = std::min(kBlock, oy1 - y);
            fill(y, count, in, inStride);
            take(y, count, in, inStride);
        }
        return;
    }
    const int r = r_, last = height_ - 1;
    const float* centre = w_.data() + r;
    // Reach rows held at once: the 2r + kTapRows rows a step of window rows reads, and the rest of
    // the block of eight that brought in the newest of them. Blocks start at multiples of kBlock
    // rows, as does the ring, so no block wraps round it.
    const size_t deep = std::min(ah, size_t(2 * r + kTapRows + kBlock - 1));
    const size_t ringRows = (deep + size_t(kBlock) - 1) / kBlock * kBlock;
    const size_t planeRows = ringRows * ow;
    float* const rows = scratchOf(rows_, size_t(planes) * planeRows);
    const bool eightAcross = detail::haveEightRowsAcross();
    size_t made = 0; // reach rows through the horizontal pass
    const auto makeBlock = [&] {
        const size_t count = std::min(size_t(kBlock), ah - made);
        fill(ay0 + int(made), int(count), in, inStride);
        const size_t slot = made % ringRows;
        for (int p = 0; p < planes;) {
            const float* block = in + size_t(p) * inStride;
            float* dst = rows + size_t(p) * planeRows + slot * ow;
            if (eightAcross && count == size_t(kBlock) && p + 1 < planes) {
                // Two planes at a time: their rows fill the halves of wider vectors.
                detail::blurEightRowsOfTwoAcross(block, block + inStride, aw, ax0, int(aw), width_, ox0, ox1,
                                                 dst, dst + planeRows, ow, centre, r, across_);
                p += 2;
                continue;
            }
            if (eightAcross && count == size_t(kBlock))
                detail::blurEightRowsAcross(block, aw, ax0, int(aw), width_, ox0, ox1, dst, ow, centre, r,
                                            across_);
            else
                for (size_t j = 0; j < count; ++j)
                    blurRowFrom(block + j * aw, ax0, dst + j * ow, width_, ox0, ox1, centre, r);
            ++p;
        }
        made += count;
    };
    const size_t outStride = size_t(kTapRows) * ow;
    float* const out = scratchOf(out_, size_t(planes) * outStride);
    for (int y = oy0; y < oy1;) {
        const int m = oy1 - y >= kTapRows ? kTapRows : 1;
        const size_t needed = size_t(std::min(y + m - 1 + r, last) - ay0) + 1;
        while (made < needed) makeBlock();
        // The taps' places in the ring, the same for every plane: a row below the one before sits
        // in the next slot round the ring, and the ends repeat their row.
        size_t slot = size_t(std::clamp(y - r, 0, last) - ay0) % ringRows;
        tapSlots_[0] = slot;
        for (int t = 1; t < 2 * r + m; ++t) {
            if (y - r + t > 0 && y - r + t <= last) slot = slot + 1 == ringRows ? 0 : slot + 1;
            tapSlots_[size_t(t)] = slot * ow;
        }
        tapSlots_[0] *= ow;
        for (int p = 0; p < planes; ++p) {
            const float* plane = rows + size_t(p) * planeRows;
            for (int t = 0; t < 2 * r + m; ++t) taps_[size_t(t)] = plane + tapSlots_[size_t(t)];
            float* rowsOut[kTapRows];
            for (int j = 0; j < m; ++j) rowsOut[j] = out + size_t(p) * outStride + size_t(j) * ow;
            blurTaps(taps_.data(), m, 0, int(ow), rowsOut, centre, r);
        }
        take(y, m, out, outStride);
        y += m;
    }
}

void gaussianBlur(Image& image, float sigma, float tail, const Progress& progress) {
    if (!image.usable() || !holdsPlanes(image, image.channels)) return;
    blurPlanes(image.data.data(), image.width, image.height, image.channels, image.channels, sigma, tail,
               progress);
}

// linearise() of values seen before, per thread: its power is the costliest step of a lightness,
// and a decoded picture repeats its values (8- and 16-bit levels, which the starless image keeps
// outside the stars). The memo hands back the very value linearise() gave, so no bit changes.
class LineariseMemo {
public:
    float operator()(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        const uint64_t key = (uint64_t(1) << 32) | bits; // bit 32 marks a filled entry
        const size_t slot = size_t((bits * 2654435761u) >> (32 - kBits));
        if (keys_[slot] == key) return values_[slot];
        const float l = detail::linearise(v);
        keys_[slot] = key;
        values_[slot] = l;
        return l;
    }

    // The calling thread's memo, made on its first use rather than held in every thread's storage.
    static LineariseMemo& ofThisThread() {
        static thread_local std::unique_ptr<LineariseMemo> memo;
        if (!memo) memo = std::make_unique<LineariseMemo>();
        return *memo;
    }

private:
    static constexpr int kBits = 14;
    uint64_t keys_[size_t(1) << kBits] = {};
    float values_[size_t(1) << kBits] = {};
};

// The lightness sample of pixel i of one grey plane or three colour planes (red, green, blue).
inline float lightnessAt(const float* const* p, int planes, size_t i, LineariseMemo& lin) {
    if (planes == 3) {
        const double y =
            0.7152 * double(lin(p[1][i])) + 0.2126 * double(lin(p[0][i])) + 0.0722 * double(lin(p[2][i]));
        return lightnessOf(y);
    }
    return lightnessOf(double(lin(p[0][i])));
}

// The lightness sample of pixels measured in a batch, from their decoded values (the sum of
// lightnessAt, in its order).
inline float lightnessOfDecoded(const float* const* lin, int planes, size_t k) {
    if (planes == 3)
        return lightnessOf(0.7152 * double(lin[1][k]) + 0.2126 * double(lin[0][k]) +
                           0.0722 * double(lin[2][k]));
    return lightnessOf(double(lin[0][k]));
}

#if LV_BLUR_AVX2
// lightnessFromRoot of four roots.
[[gnu::target("avx2"), gnu::always_inline]] inline detail::F4 fromRoot(detail::D4 f) {
    const detail::D4 zero = detail::D4{}, one = detail::D4{} + 1.0;
    const detail::D4 l = (116.0 * f - 16.0) / 100.0;
    return __builtin_convertvector(l < 0.0 ? zero : (l > 1.0 ? one : l), detail::F4);
}

// lightnessOfDecoded of pixels [0, m) into out[0, m): the same double steps four lanes at a time (the
// target has no fused multiply-add, so nothing is contracted), hence the same floats; lanes that
// lightnessOf would hand to the library's cube root go the scalar way.
[[gnu::target("avx2")]] void lightnessOfDecodedAvx2(const float* const* lin, int planes, size_t m,
                                                    float* out) {
    using detail::D4;
    using detail::fourAsDouble;
    using detail::I4;
    using detail::U4;
    size_t k = 0;
    for (; k + 4 <= m; k += 4) {
        const D4 y = planes == 3 ? 0.7152 * fourAsDouble(lin[1] + k) + 0.2126 * fourAsDouble(lin[0] + k) +
                                       0.0722 * fourAsDouble(lin[2] + k)
                                 : fourAsDouble(lin[0] + k);
        const I4 linear = !(y > kLinearBelow);
        // Each way is taken only for lanes that read it: the divisions are most of the time here,
        // and a quad of a photograph is mostly all above the linear segment (the dark sky of a
        // faint one all in it).
        const int linearLanes = _mm256_movemask_pd(__m256d(linear));
        const detail::F4 near =
            linearLanes != 0 ? fromRoot((903.2962962962963 * y + 16.0) / 116.0) : detail::F4{};
        if (linearLanes == 0xf) {
            std::memcpy(out + k, &near, sizeof near);
            continue;
        }
        // cubeRootEstimate, lane by lane the same steps.
        D4 c = (D4)((U4)y / 3 + 0x2A9F7893782DA1CEull);
        for (int j = 0; j < 2; ++j) {
            const D4 c3 = c * c * c;
            c = c * (c3 + 2.0 * y) / (2.0 * c3 + y);
        }
        const detail::F4 lo = fromRoot(c * (1.0 - 1e-12));
        const detail::F4 hi = fromRoot(c * (1.0 + 1e-12));
        const I4 sure =
            linear | ((y <= 64.0) & (__builtin_convertvector(lo, D4) == __builtin_convertvector(hi, D4)));
        const D4 got = linear ? __builtin_convertvector(near, D4) : __builtin_convertvector(lo, D4);
        if (_mm256_movemask_pd(__m256d(sure)) == 0xf) {
            detail::storeFourAsFloat(out + k, got); // floats widened and back: the same floats
            continue;
        }
        for (int j = 0; j < 4; ++j) out[k + size_t(j)] = sure[j] ? float(got[j]) : lightnessOf(y[j]);
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    for (; k < m; ++k) out[k] = lightnessOfDecoded(lin, planes, k);
}

// The eight-lane forms below keep the four-lane form's double steps, nothing contracted (their target
// has fused multiply-adds, hence no fp-contract).
#define LV_WIDE                                                                                              \
    [[gnu::target("avx2,fma,avx512f,avx512vl"), gnu::optimize("fp-contract=off"), gnu::always_inline]]

// Conversions and tests through the intrinsics: the compiler builds the vector extensions' eight-lane
// conversions from two of four, and the tests want only masks (a float test is the test of the float
// widened, and the masked forms cover every lane).
constexpr __mmask8 kEveryLane = 0xff;

// Eight floats from p as doubles.
LV_WIDE inline detail::D8 eightAsDouble(const float* p) {
    return detail::D8(_mm512_maskz_cvtps_pd(kEveryLane, _mm256_loadu_ps(p)));
}

// fromRoot of eight roots.
LV_WIDE inline __m256 fromRootEight(detail::D8 f) {
    const detail::D8 zero = detail::D8{}, one = detail::D8{} + 1.0;
    const detail::D8 l = (116.0 * f - 16.0) / 100.0;
    return _mm512_maskz_cvtpd_ps(kEveryLane, __m512d(l < 0.0 ? zero : (l > 1.0 ? one : l)));
}

// x / 3 of each lane, x below 2^63, as the four-lane form's 64-bit division gives it (which the compiler
// builds from one scalar multiplication per lane): with x = h 2^32 + l and 2^32 = 3 x 0x55555555 + 1,
// x / 3 = (h / 3) 2^32 + (h % 3) 0x55555555 + l / 3 + ((h % 3) + (l % 3)) / 3, the divisions of 32-bit
// numbers by 3 taken as (n x 0xAAAAAAAB) >> 33 (exact for every n below 2^32) in 32 x 32-bit products.
LV_WIDE inline detail::U8 thirdOf(detail::U8 x) {
    using detail::U8;
    const __m512i magic = _mm512_set1_epi64(0xAAAAAAABll);
    const U8 h = x >> 32, l = x & 0xFFFFFFFFull;
    const U8 qh = U8(_mm512_maskz_mul_epu32(0xff, __m512i(h), magic)) >> 33;
    const U8 ql = U8(_mm512_maskz_mul_epu32(0xff, __m512i(l), magic)) >> 33;
    const U8 rh = h - (qh + qh + qh), rl = l - (ql + ql + ql);
    const U8 q =
        (qh << 32) + U8(_mm512_maskz_mul_epu32(0xff, __m512i(rh), _mm512_set1_epi64(0x55555555ll))) + ql;
    return q - U8(rh + rl >= 3); // a true comparison's lane is all ones: -1
}

// lightnessOfDecodedAvx2's steps for the 8 K pixels from k on, each lane as a lane of that form: the
// K vectors side by side, so that the processor overlaps their chains of dependent divisions (each
// vector alone waited on them: the four-lane loop ran at a quarter of the divider's pace).
template <int K>
LV_WIDE inline void lightnessEights(const float* const* lin, int planes, size_t k, float* out) {
    using detail::D8;
    using detail::U8;
    D8 y[K];
    __mmask8 linear[K];
    unsigned anyLinear = 0;
#pragma GCC unroll 4
    for (int j = 0; j < K; ++j) {
        const size_t at = k + size_t(8 * j);
        y[j] = planes == 3 ? 0.7152 * eightAsDouble(lin[1] + at) + 0.2126 * eightAsDouble(lin[0] + at) +
                                 0.0722 * eightAsDouble(lin[2] + at)
                           : eightAsDouble(lin[0] + at);
        linear[j] = _mm512_cmp_pd_mask(__m512d(y[j]), _mm512_set1_pd(kLinearBelow), _CMP_NGT_UQ); // NaN too
        anyLinear |= linear[j];
    }
    __m256 near[K];
#pragma GCC unroll 4
    for (int j = 0; j < K; ++j)
        near[j] = anyLinear ? fromRootEight((903.2962962962963 * y[j] + 16.0) / 116.0) : _mm256_setzero_ps();
    D8 c[K];
#pragma GCC unroll 4
    for (int j = 0; j < K; ++j) c[j] = (D8)(thirdOf((U8)y[j]) + 0x2A9F7893782DA1CEull);
    for (int step = 0; step < 2; ++step)
#pragma GCC unroll 4
        for (int j = 0; j < K; ++j) {
            const D8 c3 = c[j] * c[j] * c[j];
            c[j] = c[j] * (c3 + 2.0 * y[j]) / (2.0 * c3 + y[j]);
        }
#pragma GCC unroll 4
    for (int j = 0; j < K; ++j) {
        const __m256 lo = fromRootEight(c[j] * (1.0 - 1e-12));
        const __m256 hi = fromRootEight(c[j] * (1.0 + 1e-12));
        const __mmask8 sure =
            linear[j] | (_mm512_cmp_pd_mask(__m512d(y[j]), _mm512_set1_pd(64.0), _CMP_LE_OQ) &
                         _mm256_cmp_ps_mask(lo, hi, _CMP_EQ_OQ));
        float* const o = out + k + size_t(8 * j);
        _mm256_storeu_ps(o, _mm256_mask_blend_ps(linear[j], lo, near[j]));
        // The few lanes left to the library's cube root put right.
        for (unsigned left = ~unsigned(sure) & 0xffu; left != 0; left &= left - 1) {
            const int i = __builtin_ctz(left);
            o[i] = lightnessOf(y[j][i]);
        }
    }
}

// lightnessOfDecodedAvx2 eight lanes a vector where the processor has AVX-512, the last pixels of a
// run from a copy padded with zeros rather than one by one: the same floats.
[[gnu::target("avx2,fma,avx512f,avx512vl"), gnu::optimize("fp-contract=off")]] void
lightnessOfDecodedWide(const float* const* lin, int planes, size_t m, float* out) {
    size_t k = 0;
    for (; k + 32 <= m; k += 32) lightnessEights<4>(lin, planes, k, out);
    for (; k + 8 <= m; k += 8) lightnessEights<1>(lin, planes, k, out);
    if (k < m) {
        float last[3][8] = {}, got[8];
        const float* at[3] = {last[0], last[1], last[2]};
        for (int c = 0; c < planes; ++c) std::memcpy(last[c], lin[c] + k, (m - k) * sizeof(float));
        lightnessEights<1>(at, planes, 0, got);
        std::memcpy(out + k, got, (m - k) * sizeof(float));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
}
#undef LV_WIDE
#endif

// lightnessOfDecoded of pixels [0, m) into out[0, m).
void lightnessOfDecodedRun(const float* const* lin, int planes, size_t m, float* out) {
#if LV_BLUR_AVX2
    if (detail::haveAvx512Vl()) return lightnessOfDecodedWide(lin, planes, m, out);
    if (detail::haveAvx2()) return lightnessOfDecodedAvx2(lin, planes, m, out);
#endif
    for (size_t k = 0; k < m; ++k) out[k] = lightnessOfDecoded(lin, planes, k);
}

// Pixels whose values are decoded together by lineariseRun.
constexpr size_t kDecodeBatch = 256;

// Pixels measured in batches: the values of each batch are gathered per plane and decoded by one
// lineariseRun, the same bits as lightnessAt gives them.
class LightnessBatch {
public:
    LightnessBatch(const float* const* p, int planes, float* dst) : p_(p), planes_(planes), dst_(dst) {}
    ~LightnessBatch() { flush(); }
    void add(size_t i) {
        at_[count_++] = i;
        if (count_ == kDecodeBatch) flush();
    }
    void flush() {
        if (count_ == 0) return;
        float* lin[3] = {decoded_[0], decoded_[1], decoded_[2]};
        for (int c = 0; c < planes_; ++c) {
            for (size_t k = 0; k < count_; ++k) lin[c][k] = p_[c][at_[k]];
            detail::lineariseRun(lin[c], lin[c], count_);
        }
        lightnessOfDecodedRun(lin, planes_, count_, decoded_[0]); // plane 0's values are read first
        for (size_t k = 0; k < count_; ++k) dst_[at_[k]] = decoded_[0][k];
        count_ = 0;
    }

    // Pixels [b, b + m) measured at once, m at most kDecodeBatch: their values are decoded straight
    // from the planes, with no list of places to gather them by and scatter them back.
    void measureSpan(size_t b, size_t m) {
        float* lin[3] = {decoded_[0], decoded_[1], decoded_[2]};
        for (int c = 0; c < planes_; ++c) detail::lineariseRun(p_[c] + b, lin[c], m);
        lightnessOfDecodedRun(lin, planes_, m, dst_ + b);
    }

private:
    const float* const* p_;
    int planes_;
    float* dst_;
    size_t count_ = 0;
    size_t at_[kDecodeBatch];
    alignas(64) float decoded_[3][kDecodeBatch]; // see LightnessRuns
};

// Whole runs of pixels that updateLightness measures, joined while they follow one another: a
// star's pixels lie in stretches along each row, each measured as one span rather than pixel by pixel.
class LightnessSpans {
public:
    explicit LightnessSpans(LightnessBatch& batch) : batch_(batch) {}
    ~LightnessSpans() { flush(); }
    void add(size_t b, size_t m) {
        if (end_ != b || end_ - start_ + m > kDecodeBatch) {
            flush();
            start_ = b;
        }
        end_ = b + m;
    }
    void flush() {
        if (end_ > start_) batch_.measureSpan(start_, end_ - start_);
        start_ = end_ = 0;
    }

private:
    LightnessBatch& batch_;
    size_t start_ = 0, end_ = 0;
};

void getLightness(const Image& src, Image& out) {
    Image result(src.width, src.height, 0);
    const int planes = src.channels >= 3 ? 3 : 1;
    if (src.usable() && holdsPlanes(src, planes)) {
        const size_t n = src.planeSize();
        float* dst = result.plane(0);
        const float* p[3] = {src.plane(0), planes == 3 ? src.plane(1) : nullptr,
                             planes == 3 ? src.plane(2) : nullptr};
        const bool batched = detail::lineariseRunIsVector();
        runChunks(n, kSampleGrain, workerCount(n, kLightnessPerThread), [&](size_t s, size_t e) {
            if (batched) {
                // Whole runs of pixels: each plane's values are decoded straight from the plane.
                alignas(64) float decoded[3][kDecodeBatch]; // see LightnessRuns
                const float* lin[3] = {decoded[0], decoded[1], decoded[2]};
                for (size_t b = s; b < e; b += kDecodeBatch) {
                    const size_t m = std::min(kDecodeBatch, e - b);
                    for (int c = 0; c < planes; ++c) detail::lineariseRun(p[c] + b, decoded[c], m);
                    lightnessOfDecodedRun(lin, planes, m, dst + b);
                }
                return;
            }
            LineariseMemo& lin = LineariseMemo::ofThisThread();
            for (size_t i = s; i < e; ++i) dst[i] = lightnessAt(p, planes, i, lin);
        });
    }
    out = std::move(result);
}

// Pixels compared as one run by updateLightness.
constexpr size_t kEqualRun = 16;

// True when the kEqualRun pixels from i on are the same bits in both images and none of them was
// marked as differing before.
inline bool sameRun(const float* const* s, const float* const* f, const uint8_t* d, int planes, size_t i) {
    uint8_t none[kEqualRun] = {};
    if (std::memcmp(d + i, none, kEqualRun) != 0) return false;
    for (int k = 0; k < planes; ++k)
        if (std::memcmp(s[k] + i, f[k] + i, kEqualRun * sizeof(float)) != 0) return false;
    return true;
}

#if LV_BLUR_AVX2
// Of the kEqualRun pixels from i on, bit j of `other` for pixel i + j when its bits differ in the two
// images in any plane (integers compared, as memcmp compares: -0 and +0 differ, so do NaNs of other
// payloads), bit j of `marked` when its mark is set.
[[gnu::target("avx2")]] void runMasksAvx2(const float* const* s, const float* const* f, const uint8_t* d,
                                          int planes, size_t i, uint32_t& other, uint32_t& marked) {
    static_assert(kEqualRun == 16);
    const __m128i marks = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    marked = ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(marks, _mm_setzero_si128()))) & 0xFFFFu;
    __m256i same0 = _mm256_set1_epi32(-1), same1 = same0;
    for (int k = 0; k < planes; ++k) {
        const auto* a = reinterpret_cast<const __m256i*>(s[k] + i);
        const auto* b = reinterpret_cast<const __m256i*>(f[k] + i);
        same0 = _mm256_and_si256(same0, _mm256_cmpeq_epi32(_mm256_loadu_si256(a), _mm256_loadu_si256(b)));
        same1 =
            _mm256_and_si256(same1, _mm256_cmpeq_epi32(_mm256_loadu_si256(a + 1), _mm256_loadu_si256(b + 1)));
    }
    const uint32_t same = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(same0))) |
                          uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(same1))) << 8;
    other = ~same & 0xFFFFu;
}

// d[i + j] = bit j of `other` for the kEqualRun marks from i on, in one store.
[[gnu::target("avx2")]] void storeMarksAvx2(uint8_t* d, size_t i, uint32_t other) {
    static_assert(kEqualRun == 16);
    // Byte j takes the mask's byte j / 8, keeps its bit j % 8 and becomes 1 where it is set.
    const __m128i spread = _mm_shuffle_epi8(_mm_cvtsi32_si128(int(other)),
                                            _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
    const __m128i bits = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(spread, bits), bits);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_and_si128(set, _mm_set1_epi8(1)));
}
#endif

// The pixels of runs that updateLightness measures in part, gathered a run at a time where the
// processor has AVX-512: each plane's values of a run's pixels are packed into the batch with one
// store, and their samples unpacked back into the run with one (a list of places to gather them by
// and scatter them back, one pixel at a time, cost a fifth of the update at 24 megapixels). The
// values are decoded and measured as LightnessBatch decodes them, so the same bits.
struct LightnessRuns {
    LightnessRuns(const float* const* planeValues, int planeCount, float* samples)
        : p(planeValues), planes(planeCount), dst(samples) {}
    const float* const* p;
    int planes;
    float* dst;
    size_t count = 0, runs = 0;
    // On whole cache lines: the decode's wide loads and stores then never straddle two. A run's
    // values are unpacked by a whole vector's load, which may read up to a run past the batch.
    alignas(64) float decoded[3][kDecodeBatch + kEqualRun];
    size_t at[kDecodeBatch];
    uint32_t mask[kDecodeBatch];
};

void flushRuns(LightnessRuns& r);

#if LV_BLUR_AVX2
// The pixels of `mask` of the kEqualRun pixels from `run` on added to the batch.
[[gnu::target("avx2,avx512f")]] void addRun(LightnessRuns& r, size_t run, uint32_t mask) {
    static_assert(kEqualRun == 16);
    if (r.count + kEqualRun > kDecodeBatch) flushRuns(r);
    // Packed in a register and stored whole: the lanes past the run's pixels fall where the next
    // run's go (or past the batch's count, never read). A compressing store straight to memory is
    // many times slower on some processors (about a quarter of the update at 24 megapixels on one).
    for (int c = 0; c < r.planes; ++c)
        _mm512_storeu_ps(r.decoded[c] + r.count,
                         _mm512_maskz_compress_ps(__mmask16(mask), _mm512_loadu_ps(r.p[c] + run)));
    r.at[r.runs] = run;
    r.mask[r.runs] = mask;
    ++r.runs;
    r.count += size_t(__builtin_popcount(mask));
    _mm256_zeroupper(); // see lv_engine_parallel.h
}

[[gnu::target("avx2,avx512f")]] void unpackRuns(LightnessRuns& r) {
    size_t from = 0;
    for (size_t k = 0; k < r.runs; ++k) {
        const __mmask16 m = __mmask16(r.mask[k]);
        _mm512_mask_storeu_ps(r.dst + r.at[k], m,
                              _mm512_maskz_expand_ps(m, _mm512_loadu_ps(r.decoded[0] + from)));
        from += size_t(__builtin_popcount(r.mask[k]));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
}
#else
void addRun(LightnessRuns&, size_t, uint32_t) {} // only with the vector scan
void unpackRuns(LightnessRuns&) {}
#endif

void flushRuns(LightnessRuns& r) {
    if (r.count == 0) return;
    float* lin[3] = {r.decoded[0], r.decoded[1], r.decoded[2]};
    for (int c = 0; c < r.planes; ++c) detail::lineariseRun(lin[c], lin[c], r.count);
    lightnessOfDecodedRun(lin, r.planes, r.count, r.decoded[0]); // plane 0's values are read first
    unpackRuns(r);
    r.count = r.runs = 0;
}

void updateLightness(const Image& src, const Image& reference, std::vector<uint8_t>& differs, Image& out) {
    const int planes = src.channels >= 3 ? 3 : 1;
    const size_t n = src.planeSize();
    const bool readable = src.usable() && holdsPlanes(src, planes);
    const bool comparable = readable && reference.width == src.width && reference.height == src.height &&
                            (reference.channels >= 3 ? 3 : 1) == planes && holdsPlanes(reference, planes);
    const bool kept = comparable && differs.size() == n && out.width == src.width &&
                      out.height == src.height && out.channels == 1 && out.data.size() == n;
    if (!kept) getLightness(src, out);
    if (!comparable) {
        differs.clear();
        return;
    }
    differs.resize(n);
    float* dst = out.plane(0);
    const float* s[3] = {src.plane(0), planes == 3 ? src.plane(1) : nullptr,
                         planes == 3 ? src.plane(2) : nullptr};
    const float* f[3] = {reference.plane(0), planes == 3 ? reference.plane(1) : nullptr,
                         planes == 3 ? reference.plane(2) : nullptr};
    uint8_t* d = differs.data();
#if LV_BLUR_AVX2
    const bool vector = detail::haveAvx2();
#else
    const bool vector = false;
    const auto runMasksAvx2 = [](const float* const*, const float* const*, const uint8_t*, int, size_t,
                                 uint32_t&, uint32_t&) {};
    const auto storeMarksAvx2 = [](uint8_t*, size_t, uint32_t) {};
#endif
    const bool packed = vector && detail::haveAvx512Vl();
    runChunks(n, kSampleGrain, workerCount(n, kLightnessPerThread), [&](size_t b, size_t e) {
        std::optional<LightnessBatch> batch;
        if (detail::lineariseRunIsVector()) batch.emplace(s, planes, dst);
        std::optional<LightnessRuns> runs;
        if (batch && packed) runs.emplace(s, planes, dst);
        // Its last runs are measured before the chunk ends (nothing else measures their pixels).
        struct FlushRuns {
            std::optional<LightnessRuns>& runs;
            ~FlushRuns() {
                if (runs) flushRuns(*runs);
            }
        } flushLast{runs};
        // Declared after the batch: its last span is measured before the batch goes.
        std::optional<LightnessSpans> spans;
        if (batch) spans.emplace(*batch);
        LineariseMemo* lin = batch ? nullptr : &LineariseMemo::ofThisThread();
        for (size_t i = b; i < e; ++i) {
            // A starless base equals the source almost everywhere: a run of pixels equal in both
            // images that matched last time too keeps its samples and its marks, and is passed
            // over whole instead of pixel by pixel.
            if (vector && i % kEqualRun == 0 && i + kEqualRun <= e) {
                // The same steps for the run's pixels that differ now or did before, found at once.
                uint32_t other = 0, marked = 0;
                runMasksAvx2(s, f, d, planes, i, other, marked);
                const uint32_t todo = other | marked;
                i += kEqualRun - 1;
                if (todo == 0) continue;
                const size_t run = i + 1 - kEqualRun;
                if (spans && kept && todo == 0xFFFFu) {
                    // Every pixel of the run is measured: with the runs beside it, in one span.
                    spans->add(run, kEqualRun);
                } else if (kept && runs) {
                    addRun(*runs, run, todo);
                } else if (kept) {
                    for (uint32_t left = todo; left != 0; left &= left - 1) {
                        const size_t at = run + size_t(__builtin_ctz(left));
                        if (batch)
                            batch->add(at);
                        else
                            dst[at] = lightnessAt(s, planes, at, *lin);
                    }
                }
                // A mark outside `todo` is 0 and stays 0: the whole run's marks are stored at once.
                storeMarksAvx2(d, run, other);
                continue;
            }
            if (i % kEqualRun == 0 && i + kEqualRun <= e && sameRun(s, f, d, planes, i)) {
                i += kEqualRun - 1;
                continue;
            }
            bool other = false;
            for (int k = 0; k < planes; ++k)
                other = other || std::memcmp(s[k] + i, f[k] + i, sizeof(float)) != 0;
            // A pixel kept equal to the reference in both images keeps its sample; the rest are measured
            // exactly as getLightness measures them.
            if (kept && (other || d[i])) {
                if (batch)
                    batch->add(i);
                else
                    dst[i] = lightnessAt(s, planes, i, *lin);
            }
            d[i] = other ? 1 : 0;
        }
    });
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

namespace {

// The guided filter's coefficients of n samples from the local means of the
// guide (mI), the input (mP), the guide squared (cI) and guide times input
// (cIP): a = cov(I, P) / (var(I) + e), b = mP - a mI. a may be cIP and b cI.
inline void guidedCoefficientsPlain(const float* mI, const float* mP, const float* cI, const float* cIP,
                                    double e, float* a, float* b, size_t n) {
    for (size_t j = 0; j < n; ++j) {
        const double mi = mI[j];
        const double mp = mP[j];
        const double av = (double(cIP[j]) - mi * mp) / (double(cI[j]) - mi * mi + e);
        const double bv = mp - av * mi;
        a[j] = float(av);
        b[j] = float(bv);
    }
}

// The guided filter's output of n samples: guide times the mean of a plus the
// mean of b. out may be any of the inputs.
inline void guidedOutputPlain(const float* g, const float* mA, const float* mB, float* out, size_t n) {
    for (size_t j = 0; j < n; ++j) out[j] = float(double(g[j]) * double(mA[j]) + double(mB[j]));
}

// The smallest and largest of n samples written by one piece of the output, NaN passed over (a sample
// replaces the smallest so far only when it is smaller): lo and hi are lowered and raised to them.
inline void pieceRangePlain(const float* v, size_t n, float& lo, float& hi) {
    for (size_t j = 0; j < n; ++j) {
        if (v[j] < lo) lo = v[j];
        if (v[j] > hi) hi = v[j];
    }
}

// The output's range gathered from the pieces that threads write side by side: each piece's
// smallest and largest sample joined in by compare-and-swap. Apart from a zero's sign (which of -0
// and +0 comes first), the smallest and largest of a set do not depend on the order the pieces come
// in; a range with a zero end is not handed out.
class OutputRange {
public:
    void join(float lo, float hi) {
        float l = lo_.load(std::memory_order_relaxed);
        while (lo < l && !lo_.compare_exchange_weak(l, lo, std::memory_order_relaxed)) {
        }
        float h = hi_.load(std::memory_order_relaxed);
        while (hi > h && !hi_.compare_exchange_weak(h, hi, std::memory_order_relaxed)) {
        }
    }
    void handOut(SampleRange& range) const {
        range.lo = lo_.load();
        range.hi = hi_.load();
        range.known = range.lo != 0.0f && range.hi != 0.0f;
    }

private:
    std::atomic<float> lo_{INFINITY}, hi_{-INFINITY};
};

#if LV_BLUR_AVX2
using detail::D4;
using detail::fourAsDouble;
using detail::storeFourAsFloat;

// The same four samples at a time: the same double operations in the same order (the target has no
// fused multiply-add, so nothing is contracted), so the same floats.
[[gnu::target("avx2")]] void guidedCoefficientsAvx2(const float* mI, const float* mP, const float* cI,
                                                    const float* cIP, double e, float* a, float* b,
                                                    size_t n) {
    size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const D4 mi = fourAsDouble(mI + j);
        const D4 mp = fourAsDouble(mP + j);
        const D4 av = (fourAsDouble(cIP + j) - mi * mp) / (fourAsDouble(cI + j) - mi * mi + e);
        const D4 bv = mp - av * mi;
        storeFourAsFloat(a + j, av);
        storeFourAsFloat(b + j, bv);
    }
    guidedCoefficientsPlain(mI + j, mP + j, cI + j, cIP + j, e, a + j, b + j, n - j);
}

[[gnu::target("avx2")]] void guidedOutputAvx2(const float* g, const float* mA, const float* mB, float* out,
                                              size_t n) {
    size_t j = 0;
    for (; j + 4 <= n; j += 4)
        storeFourAsFloat(out + j, fourAsDouble(g + j) * fourAsDouble(mA + j) + fourAsDouble(mB + j));
    guidedOutputPlain(g + j, mA + j, mB + j, out + j, n - j);
}

// The end of a vector output-and-range loop: the samples from j on in the plain loop, then the
// lanes' running minima and maxima (ls, hs) and those samples joined into `range`.
void guidedOutputRangeTail(const float* ls, const float* hs, size_t lanes, const float* g, const float* mA,
                           const float* mB, float* out, size_t j, size_t n, OutputRange& range) {
    guidedOutputPlain(g + j, mA + j, mB + j, out + j, n - j);
    float lo = INFINITY, hi = -INFINITY;
    pieceRangePlain(ls, lanes, lo, hi);
    pieceRangePlain(hs, lanes, lo, hi);
    pieceRangePlain(out + j, n - j, lo, hi);
    range.join(lo, hi);
}

// guidedOutputAvx2 with the piece's range joined into `range`: each four samples are read back as
// they were stored (while in the first cache) into running minima and maxima (the vector min and max
// keep the running value on NaN and on equal values, as the plain loop does).
[[gnu::target("avx2")]] void guidedOutputRangeAvx2(const float* g, const float* mA, const float* mB,
                                                   float* out, size_t n, OutputRange& range) {
    __m128 lo4 = _mm_set1_ps(INFINITY), hi4 = _mm_set1_ps(-INFINITY);
    size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        storeFourAsFloat(out + j, fourAsDouble(g + j) * fourAsDouble(mA + j) + fourAsDouble(mB + j));
        const __m128 v = _mm_loadu_ps(out + j);
        lo4 = _mm_min_ps(v, lo4); // v < lo ? v : lo
        hi4 = _mm_max_ps(v, hi4); // v > hi ? v : hi
    }
    float ls[4], hs[4];
    _mm_storeu_ps(ls, lo4);
    _mm_storeu_ps(hs, hi4);
    _mm256_zeroupper(); // see lv_engine_parallel.h
    guidedOutputRangeTail(ls, hs, 4, g, mA, mB, out, j, n, range);
}

// guidedOutputAvx2 eight samples at a time where the processor has AVX-512: the same double
// operations on each sample, uncontracted, so the same floats. Half the instructions of the four-lane
// form, whose conversions and arithmetic (not memory) bound the filter's last step.
[[gnu::target("avx2,fma,avx512f,avx512vl"), gnu::optimize("fp-contract=off")]] void
guidedOutputAvx512(const float* g, const float* mA, const float* mB, float* out, size_t n) {
    size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const detail::D8 v = eightAsDouble(g + j) * eightAsDouble(mA + j) + eightAsDouble(mB + j);
        _mm256_storeu_ps(out + j, _mm512_maskz_cvtpd_ps(kEveryLane, __m512d(v)));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    guidedOutputPlain(g + j, mA + j, mB + j, out + j, n - j);
}

// guidedOutputRangeAvx2 eight samples at a time where the processor has AVX-512: the same floats, and
// the running minima and maxima kept over eight lanes (min and max keep the running value on NaN and
// on equal values, as there; the lanes' grouping changes at most which zero's sign ends a range, and
// a range with a zero end is not handed out).
[[gnu::target("avx2,fma,avx512f,avx512vl"), gnu::optimize("fp-contract=off")]] void
guidedOutputRangeAvx512(const float* g, const float* mA, const float* mB, float* out, size_t n,
                        OutputRange& range) {
    __m256 lo8 = _mm256_set1_ps(INFINITY), hi8 = _mm256_set1_ps(-INFINITY);
    size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const detail::D8 v = eightAsDouble(g + j) * eightAsDouble(mA + j) + eightAsDouble(mB + j);
        const __m256 f = _mm512_maskz_cvtpd_ps(kEveryLane, __m512d(v));
        _mm256_storeu_ps(out + j, f);
        lo8 = _mm256_min_ps(f, lo8); // f < lo ? f : lo
        hi8 = _mm256_max_ps(f, hi8); // f > hi ? f : hi
    }
    float ls[8], hs[8];
    _mm256_storeu_ps(ls, lo8);
    _mm256_storeu_ps(hs, hi8);
    _mm256_zeroupper(); // see lv_engine_parallel.h
    guidedOutputRangeTail(ls, hs, 8, g, mA, mB, out, j, n, range);
}
#endif

inline void guidedCoefficients(const float* mI, const float* mP, const float* cI, const float* cIP, double e,
                               float* a, float* b, size_t n) {
#if LV_BLUR_AVX2
    if (detail::haveAvx2()) return guidedCoefficientsAvx2(mI, mP, cI, cIP, e, a, b, n);
#endif
    guidedCoefficientsPlain(mI, mP, cI, cIP, e, a, b, n);
}

inline void guidedOutput(const float* g, const float* mA, const float* mB, float* out, size_t n) {
#if LV_BLUR_AVX2
    if (haveAvx512Vl()) return guidedOutputAvx512(g, mA, mB, out, n);
    if (detail::haveAvx2()) return guidedOutputAvx2(g, mA, mB, out, n);
#endif
    guidedOutputPlain(g, mA, mB, out, n);
}

// guidedOutput with the piece's range joined into `range` when given.
inline void guidedOutput(const float* g, const float* mA, const float* mB, float* out, size_t n,
                         OutputRange* range) {
    if (!range) return guidedOutput(g, mA, mB, out, n);
#if LV_BLUR_AVX2
    if (haveAvx512Vl()) return guidedOutputRangeAvx512(g, mA, mB, out, n, *range);
    if (detail::haveAvx2()) return guidedOutputRangeAvx2(g, mA, mB, out, n, *range);
#endif
    guidedOutputPlain(g, mA, mB, out, n);
    float lo = INFINITY, hi = -INFINITY;
    pieceRangePlain(out, n, lo, hi);
    range->join(lo, hi);
}

// The guided filter as one pass of bands of rows, each carried by one thread through both blur groups
// a column strip at a time: the strip's rows of the four local means turn into rows of a and b, whose
// horizontal blur goes at once into a second small ring of rows, whose vertical blur turns into output
// rows. Neither the means nor a and b are ever stored beyond those rings, which stay in the core's
// cache; the coefficient planes of the two-group forms went to memory and back (8 bytes a pixel each
// way) and every group's end left threads waiting. A band recomputes the rows of its neighbours' reach
// (4r horizontal rows and 2r mean rows) and a strip the columns of its own (2r): a few hundredths more
// arithmetic. Every sample's taps are those of the whole-plane blurs in the same order (rows and
// columns clamped to the plane's ends, never a band's or a strip's), so the bits are those of the other
// forms whatever the split. When the output is also read (the input, the guide's mean or the guide),
// the rows within 2r of an inner band boundary wait in a buffer until every band is done, and the
// columns within 2r of an inner strip boundary of the other rows either until every piece is done
// (strips taken as pieces of their own) or until the band's next strip has read them. False (nothing
// done) when the plane is too short to give every thread a band of 8r rows.
bool guidedFilterFused(const PlaneBlur& blur, const float* I, int guidePlanes, const float* P, float* out,
                       int imagePlanes, int width, int height, float eps, const Progress& progress,
                       const float* M, OutputRange* range) {
    const int r = blur.radius(), W = width, H = height;
    const int threads = std::max(blur.threads(), 1);
    if (r < 1) return false;
    // Two bands a thread even out the threads' unequal speeds, where bands of 32r rows leave the rows
    // recomputed for the neighbours' reach few; a band a thread otherwise, of at least 8r rows.
    const int64_t even = std::min<int64_t>(int64_t(threads) * 2, int64_t(H) / (int64_t(32) * r));
    const int most = int(std::min<int64_t>(INT32_MAX, int64_t(H) / (int64_t(8) * r)));
    if (most < 1 || (most < 2 && threads > 1)) return false;
    const size_t w = size_t(W);
    const bool aliased = out == P || out == M || out == I;
    const int jobs = M ? 3 : 4;
    // Strips whose rings and rows fit a core's cache beside what streams through it, and at least the
    // reach wide (a strip holds back that many columns for the next one).
    constexpr int64_t kStripFloats = int64_t(3) << 16;
    const int slots1 = 2 * r + kTapRows;                // horizontal rows of the four means
    const int slots2 = 2 * r + kTapRows + kTapRows - 1; // horizontal rows of a and b (made ahead)
    const int64_t perColumn = int64_t(jobs) * slots1 + 6 * kTapRows + 2 * slots2 + 2 * kTapRows;
    const int reach = 2 * r; // of the output's samples into what it reads
    const int strip = int(std::min<int64_t>(W, std::max<int64_t>({kStripFloats / perColumn, 64, reach})));
    const int strips = int((int64_t(W) + strip - 1) / strip);
    // A band's strips are pieces of their own, which any thread may take: a strip reads only its own
    // band's rows and columns and their reach. Pieces of a band by a strip each, four or more a
    // thread, leave the last piece's wait shorter (two bands a thread, one piece each, kept every
    // thread but one waiting for the slowest band, a fifth of the pass at 24 MP) and need few more
    // bands than there are threads, whose edge rows are worked twice. When the output is also read,
    // the columns within the reach of an inner strip boundary wait beside the edge rows until every
    // piece is done (strips narrower than twice the reach keep to one thread a band, strip after strip).
    const bool byStrip = strips > 1 && (!aliased || strip >= 2 * reach);
    const bool holdColumns = aliased && byStrip;
    const int64_t wanted = byStrip ? std::max<int64_t>(threads, (int64_t(4) * threads + strips - 1) / strips)
                                   : std::max<int64_t>(threads, even);
    // Pieces of one size left every thread but one waiting for up to a piece at the end (a band a
    // thread in four strips: an eighth of the pass at 24 MP). Where the plane holds four units of
    // 8r rows a thread, the bands taper instead: the first three quarters of the units in bands of
    // about four, then a band of one unit for each thread, whose strips are handed out last.
    const int units = 4 * threads;
    const bool taper = byStrip && threads > 1 && units <= most;
    const int headBands = std::max(1, 3 * threads / 4);
    const int bands = taper ? headBands + threads : int(std::min<int64_t>(wanted, most));
    const int pieces = byStrip ? bands * strips : bands;
    auto unitStart = [&](int u) { return int(int64_t(u) * H / units); };
    auto bandStart = [&](int b) {
        if (!taper) return int(int64_t(b) * H / bands);
        return b <= headBands ? unitStart(b * 3 * threads / headBands)
                              : unitStart(3 * threads + b - headBands);
    };
    // Output rows within the reach of an inner boundary, kept until every band is done, and after them
    // the columns within the reach of an inner strip boundary of the other rows.
    const size_t edgeRows = size_t(2 * reach);
    const size_t edgeFloats = aliased && bands > 1 ? size_t(bands) * edgeRows * w : 0;
    const size_t heldColumns = size_t(2 * reach);
    const EdgeRows edges(edgeFloats + (holdColumns ? size_t(strips - 1) * size_t(H) * heldColumns : 0));
    // Columns k x strip - reach .. k x strip + reach - 1 of row y, for inner strip boundary k.
    auto columnsHeld = [&](int k, int y) {
        return edges.get() + edgeFloats + (size_t(k - 1) * size_t(H) + size_t(y)) * heldColumns;
    };
    auto edgeRow = [&](int b, int y) -> float* {
        if (!aliased || bands < 2) return nullptr;
        const int y0 = bandStart(b), y1 = bandStart(b + 1);
        if (b > 0 && y < y0 + reach) return edges.get() + (size_t(b) * edgeRows + size_t(y - y0)) * w;
        if (b + 1 < bands && y >= y1 - reach)
            return edges.get() + (size_t(b) * edgeRows + size_t(reach + y - (y1 - reach))) * w;
        return nullptr;
    };

    const int widest = std::min(W, strip + 2 * r);
    const double e = double(eps);

    const Progress steps[6] = {sixth(progress, 0), sixth(progress, 1), sixth(progress, 2),
                               sixth(progress, 3), sixth(progress, 4), sixth(progress, 5)};
    const int stepPlanes[6] = {guidePlanes, imagePlanes, guidePlanes, guidePlanes, guidePlanes, guidePlanes};
    GroupProgress reporter(blur, steps, stepPlanes, 6);
    std::atomic<int64_t> finished{0}; // output samples
    const std::thread::id caller = std::this_thread::get_id();
    const float* const kw = blur.centre();

    detail::runBlocks(size_t(pieces), threads, [&](size_t piece) {
        const int b = byStrip ? int(piece / size_t(strips)) : int(piece);
        const int firstX = byStrip ? int(piece % size_t(strips)) * strip : 0;
        const int lastX = byStrip ? std::min(W, firstX + strip) : W;
        const int y0 = bandStart(b), y1 = bandStart(b + 1);
        const int m0 = std::max(0, y0 - r), m1 = std::min(H, y1 + r); // rows of a and b needed
        const size_t sw = size_t(strip), aw = size_t(widest);
        const size_t ring1Floats = size_t(jobs) * size_t(slots1) * aw;
        const size_t ring2Floats = size_t(2) * size_t(slots2) * sw;
        const size_t bandRows = size_t(y1 - y0);
        const size_t holdFloats = aliased && !holdColumns ? 2 * bandRows * size_t(reach) : 0;
        const BandRows scratch(ring1Floats + w + size_t(6 * kTapRows) * aw + ring2Floats +
                               size_t(2 * kTapRows) * sw + holdFloats);
        float* const ring1 = scratch.get();
        float* const product = ring1 + ring1Floats;
        float* const means = product + w;                              // jobs x kTapRows rows of aw
        float* const coefficients = means + size_t(4 * kTapRows) * aw; // a, b x kTapRows rows of aw
        float* const ring2 = coefficients + size_t(2 * kTapRows) * aw;
        float* const blurred = ring2 + ring2Floats; // mean of a, of b x kTapRows rows of sw
        float* const hold = blurred + size_t(2 * kTapRows) * sw;
        auto held = [&](int parity, int y) {
            return hold + (size_t(parity) * bandRows + size_t(y - y0)) * size_t(reach);
        };
        const BlurJob all[4] = {
            {I, nullptr, nullptr}, {P, nullptr, nullptr}, {I, I, nullptr}, {P, I, nullptr}};
        const BlurJob* const job = M ? all + 1 : all;
        std::vector<const float*> tapRows(size_t(2 * r + kTapRows));
        int parity = 0;
        for (int x0 = firstX; x0 < lastX; x0 += strip) {
            const int x1 = std::min(W, x0 + strip);
            const int ax0 = std::max(0, x0 - r), ax1 = std::min(W, x1 + r); // columns of a and b
            const int sa = std::max(0, ax0 - r), se = std::min(W, ax1 + r); // columns of the sources
            const int an = ax1 - ax0, n = x1 - x0;
            auto slot1 = [&](int k, int q) { return ring1 + (size_t(k) * slots1 + size_t(q % slots1)) * aw; };
            auto slot2 = [&](int k, int q) { return ring2 + (size_t(k) * slots2 + size_t(q % slots2)) * sw; };
            int next1 = std::max(0, m0 - r); // next horizontal row of the means
            int next2 = m0;                  // next row of a and b
            // Rows [q, q + m) of a and b: their means' vertical pass, the coefficients and their
            // horizontal pass into the second ring.
            auto makeCoefficients = [&](int q, int m) {
                for (const int need = std::min(H - 1, q + m - 1 + r); next1 <= need; ++next1)
                    for (int k = 0; k < jobs; ++k) {
                        const float* row = job[k].src + size_t(next1) * w;
                        if (job[k].factor) {
                            multiplyRow(row, job[k].factor + size_t(next1) * w, product, size_t(sa),
                                        size_t(se));
                            row = product;
                        }
                        blurRow(row, slot1(k, next1), W, ax0, ax1, kw, r);
                    }
                float* meanRows[4][kTapRows];
                for (int k = 0; k < jobs; ++k) {
                    for (int t = 0; t < 2 * r + m; ++t)
                        tapRows[size_t(t)] = slot1(k, std::clamp(q - r + t, 0, H - 1));
                    for (int j = 0; j < m; ++j) meanRows[k][j] = means + size_t(k * kTapRows + j) * aw;
                    blurTaps(tapRows.data(), m, 0, an, meanRows[k], kw, r);
                }
                for (int j = 0; j < m; ++j) {
                    float* const a = coefficients + size_t(j) * aw;
                    float* const bb = coefficients + size_t(kTapRows + j) * aw;
                    if (M)
                        guidedCoefficients(M + size_t(q + j) * w + size_t(ax0), meanRows[0][j],
                                           meanRows[1][j], meanRows[2][j], e, a, bb, size_t(an));
                    else
                        guidedCoefficients(meanRows[0][j], meanRows[1][j], meanRows[2][j], meanRows[3][j], e,
                                           a, bb, size_t(an));
                    blurRowFrom(a, ax0, slot2(0, q + j), W, x0, x1, kw, r);
                    blurRowFrom(bb, ax0, slot2(1, q + j), W, x0, x1, kw, r);
                }
            };
            for (int y = y0; y < y1;) {
                const int m = y1 - y >= kTapRows ? kTapRows : 1;
                for (const int need = std::min(H - 1, y + m - 1 + r); next2 <= need;) {
                    const int mm = m1 - next2 >= kTapRows ? kTapRows : 1;
                    makeCoefficients(next2, mm);
                    next2 += mm;
                }
                float* meanA[kTapRows];
                float* meanB[kTapRows];
                for (int j = 0; j < m; ++j) {
                    meanA[j] = blurred + size_t(j) * sw;
                    meanB[j] = blurred + size_t(kTapRows + j) * sw;
                }
                for (int t = 0; t < 2 * r + m; ++t)
                    tapRows[size_t(t)] = slot2(0, std::clamp(y - r + t, 0, H - 1));
                blurTaps(tapRows.data(), m, 0, n, meanA, kw, r);
                for (int t = 0; t < 2 * r + m; ++t)
                    tapRows[size_t(t)] = slot2(1, std::clamp(y - r + t, 0, H - 1));
                blurTaps(tapRows.data(), m, 0, n, meanB, kw, r);
                for (int j = 0; j < m; ++j) {
                    const size_t at = size_t(y + j) * w + size_t(x0);
                    if (float* edge = edgeRow(b, y + j)) {
                        guidedOutput(I + at, meanA[j], meanB[j], edge + x0, size_t(n), range);
                        continue;
                    }
                    if (holdColumns) {
                        // The columns a neighbouring strip reads wait (all of a last strip narrower
                        // than the reach).
                        const int right = x1 < W ? reach : 0, left = x0 > 0 ? std::min(reach, n - right) : 0;
                        if (left > 0)
                            guidedOutput(I + at, meanA[j], meanB[j], columnsHeld(x0 / strip, y + j) + reach,
                                         size_t(left), range);
                        guidedOutput(I + at + size_t(left), meanA[j] + left, meanB[j] + left,
                                     out + at + size_t(left), size_t(n - left - right), range);
                        if (right > 0)
                            guidedOutput(I + at + size_t(n - right), meanA[j] + (n - right),
                                         meanB[j] + (n - right), columnsHeld(x1 / strip, y + j),
                                         size_t(right), range);
                        continue;
                    }
                    // Aliased, the columns the next strip reads wait.
                    const int keep = aliased && x1 < W ? reach : 0;
                    guidedOutput(I + at, meanA[j], meanB[j], out + at, size_t(n - keep), range);
                    if (keep > 0)
                        guidedOutput(I + at + size_t(n - keep), meanA[j] + (n - keep), meanB[j] + (n - keep),
                                     held(parity, y + j), size_t(keep), range);
                }
                y += m;
            }
            // This strip has read the previous strip's held columns: they can go.
            if (aliased && !holdColumns && x0 > 0)
                for (int y = y0; y < y1; ++y)
                    if (!edgeRow(b, y))
                        std::memcpy(out + size_t(y) * w + size_t(x0 - reach), held(1 - parity, y),
                                    size_t(reach) * sizeof(float));
            parity = 1 - parity;
        }
        const int64_t done = int64_t(y1 - y0) * (lastX - firstX);
        const int64_t total = finished.fetch_add(done, std::memory_order_acq_rel) + done;
        if (std::this_thread::get_id() == caller) reporter.rows(int(total / W));
    });
    // The samples that waited go in band by band on every thread (8 MB at 24 MP, a few milliseconds
    // on one thread while the others wait).
    if (aliased && (bands > 1 || holdColumns))
        detail::runBlocks(size_t(bands), threads, [&](size_t bi) {
            const int b = int(bi);
            for (int y = bandStart(b); y < bandStart(b + 1); ++y) {
                if (const float* edge = edgeRow(b, y)) {
                    std::memcpy(out + size_t(y) * w, edge, w * sizeof(float));
                    continue;
                }
                if (holdColumns)
                    for (int k = 1; k < strips; ++k)
                        std::memcpy(out + size_t(y) * w + size_t(k * strip - reach), columnsHeld(k, y),
                                    size_t(std::min(2 * reach, W - k * strip + reach)) * sizeof(float));
            }
        });
    reporter.rows(height);
    if (progress) progress(1.0);
    return true;
}

// The banded forms of the guided filter of the first plane P of an image of
// `imagePlanes` planes in the guide's geometry into `out` (which may be P):
// false, with nothing done, when the blur does not take the banded form.
bool guidedFilterBanded(PlaneBlur& blur, const float* I, int gc, const float* P, float* out, int imagePlanes,
                        int gw, int gh, size_t n, float eps, const Progress& progress,
                        const float* M = nullptr, SampleRange* range = nullptr) {
    if (!blur.banded()) return false;
    // The output's range, gathered as its pieces are written and handed out once the output is whole.
    OutputRange found;
    OutputRange* const gather = range ? &found : nullptr;
    if (guidedFilterFused(blur, I, gc, P, out, imagePlanes, gw, gh, eps, progress, M, gather)) {
        if (range) found.handOut(*range);
        return true;
    }
    // A plane too short for a band per thread: the four local means of step 1 run as one group of
    // blurs whose rows turn straight into a and b, and the two of step 2 as one group whose rows turn
    // straight into the result, so that no mean is ever stored as a plane.
    {
        const size_t w = size_t(gw);
        const double e = double(eps);
        ScratchArray<float> aPlane(n), bPlane(n);
        float* const A = aPlane.get();
        float* const B = bPlane.get();
        const Progress first[4] = {sixth(progress, 0), sixth(progress, 1), sixth(progress, 2),
                                   sixth(progress, 3)};
        const int firstPlanes[4] = {gc, imagePlanes, gc, gc};
        GroupProgress firstProgress(blur, first, firstPlanes, 4);
        const BlurJob means[4] = {
            {I, nullptr, nullptr}, {P, nullptr, nullptr}, {I, I, nullptr}, {P, I, nullptr}};
        // The whole first group runs before the output is written: a mean given in the output's
        // storage is read in full first.
        blur.runGroup(
            M ? means + 1 : means, M ? 3 : 4,
            [&](int y, int x0, int x1, const float* const* rows) {
                const size_t at = size_t(y) * w + size_t(x0);
                if (M)
                    guidedCoefficients(M + at, rows[0], rows[1], rows[2], e, A + at, B + at, size_t(x1 - x0));
                else
                    guidedCoefficients(rows[0], rows[1], rows[2], rows[3], e, A + at, B + at,
                                       size_t(x1 - x0));
            },
            [&](int rows) { firstProgress.rows(rows); });
        const Progress second[2] = {sixth(progress, 4), sixth(progress, 5)};
        const int secondPlanes[2] = {gc, gc};
        GroupProgress secondProgress(blur, second, secondPlanes, 2);
        const BlurJob coefficients[2] = {{A, nullptr, nullptr}, {B, nullptr, nullptr}};
        blur.runGroup(
            coefficients, 2,
            [&](int y, int x0, int x1, const float* const* rows) {
                const size_t at = size_t(y) * w + size_t(x0);
                guidedOutput(I + at, rows[0], rows[1], out + at, size_t(x1 - x0), gather);
            },
            [&](int rows) { secondProgress.rows(rows); });
        if (range) found.handOut(*range);
        if (progress) progress(1.0);
        return true;
    }
}

} // namespace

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

    PlaneBlur blur(gw, gh, sigma, 0.01f);
    if (image.usable() && image.planeSize() == n && image.width == gw &&
        guidedFilterBanded(blur, I, gc, P, P, image.channels, gw, gh, n, eps, progress))
        return;

    // Any other case, one local mean after the other. Four working planes;
    // the six local means share the blur's scratch plane.
    ScratchArray<float> meanI(n), meanP(n), corrI(n), corrIP(n);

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
        guidedCoefficients(meanI.get() + s0, meanP.get() + s0, b + s0, a + s0, e, a + s0, b + s0, s1 - s0);
    });
    meanOfPlane(blur, gc, a, nullptr, a, n, sixth(progress, 4));
    meanOfPlane(blur, gc, b, nullptr, b, n, sixth(progress, 5));
    runChunks(n, kSampleGrain, workerCount(n),
              [&](size_t s0, size_t s1) { guidedOutput(I + s0, a + s0, b + s0, P + s0, s1 - s0); });
    if (progress) progress(1.0);
}

void guidedFilter(const Image& guide, const Image& input, Image& out, double radius, float eps,
                  const Progress& progress, SampleRange* range) {
    if (range) *range = SampleRange();
    if (&out == &input) return guidedFilter(guide, out, radius, eps, progress);
    const size_t n = guide.planeSize();
    const float sigma = radius > 0.0 ? float(radius) : 0.0f;
    // A single plane of the guide's geometry goes straight from the input into `out`: no copy of the
    // input is made first.
    if (&out != &guide && guide.usable() && guide.data.size() >= n && input.usable() && input.channels == 1 &&
        input.width == guide.width && input.planeSize() == n && input.data.size() == n) {
        PlaneBlur blur(guide.width, guide.height, sigma, 0.01f);
        if (blur.banded()) {
            out.width = input.width;
            out.height = input.height;
            out.channels = 1;
            out.kind = input.kind;
            detail::resizeOnHugePages(out.data, n); // every sample is written
            if (guidedFilterBanded(blur, guide.data.data(), guide.channels, input.data.data(),
                                   out.data.data(), 1, guide.width, guide.height, n, eps, progress, nullptr,
                                   range))
                return;
        }
    }
    Image copy = input; // `out` may be the guide
    guidedFilter(guide, copy, radius, eps, progress);
    out = std::move(copy);
}

bool guidedFilterTakesGuideMean(const Image& guide, double radius) {
    const size_t n = guide.planeSize();
    const float sigma = radius > 0.0 ? float(radius) : 0.0f;
    return n > 0 && guide.usable() && guide.channels == 1 && guide.data.size() == n &&
           PlaneBlur(guide.width, guide.height, sigma, 0.01f).banded();
}

void guidedFilterOverGuideMean(const Image& guide, const Image& input, Image& meanAndOut, double radius,
                               float eps, const Progress& progress, SampleRange* range) {
    if (range) *range = SampleRange();
    const size_t n = guide.planeSize();
    const float sigma = radius > 0.0 ? float(radius) : 0.0f;
    if (guidedFilterTakesGuideMean(guide, radius) && &meanAndOut != &guide && &meanAndOut != &input &&
        input.usable() && input.channels == 1 && input.width == guide.width && input.planeSize() == n &&
        input.data.size() == n && meanAndOut.data.size() == n) {
        PlaneBlur blur(guide.width, guide.height, sigma, 0.01f);
        meanAndOut.width = input.width;
        meanAndOut.height = input.height;
        meanAndOut.channels = 1;
        meanAndOut.kind = input.kind;
        float* out = meanAndOut.data.data();
        if (guidedFilterBanded(blur, guide.data.data(), 1, input.data.data(), out, 1, guide.width,
                               guide.height, n, eps, progress, out, range))
            return;
    }
    guidedFilter(guide, input, meanAndOut, radius, eps, progress, range); // the mean is not read
}

} // namespace lve
