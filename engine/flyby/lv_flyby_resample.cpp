// The flyby frame's resampling: bilinear reads of the eye view at the rolled
// window's positions. Nearly every pixel of a frame reads four neighbours
// inside the view; those take a short path (four or eight at a time where
// the processor allows), the few at the view's border or outside it the general
// one. Every path computes the same operations in the same order in double
// precision, so the output does not depend on the path or the thread count.
#include "lv_flyby_resample.h"

#include "lv_depth.h"
#include "lv_sample_pairs.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LV_FLYBY_AVX2 1
#endif

namespace lve::detail {

namespace {

// floor(v) as an index limited to [-1, limit]: far-off (or NaN) positions are
// clamped before the conversion, so the conversion is always defined.
inline int floorIndex(double v, int limit) {
    const double f = std::floor(v);
    if (!(f >= -1.0)) return -1; // also NaN
    if (f > double(limit)) return limit;
    return int(f);
}

// Where one output sample is read for bilinear sampling with edge clamping:
// the four neighbours' indices are clamped to the w x h plane, the weights
// come from the unclamped position. Computed once per pixel for all planes.
// The samples are held from pixel (ox, oy) of the plane on, `stride` a row.
struct Tap {
    size_t i00 = 0, i01 = 0, i10 = 0, i11 = 0; // (xa, ya), (xb, ya), (xa, yb), (xb, yb)
    double fx = 0.0, fy = 0.0;

    Tap(double sx, double sy, int w, int h) : Tap(sx, sy, w, h, 0, 0, w) {}
    Tap(double sx, double sy, int w, int h, int ox, int oy, int stride) {
        const int x0 = floorIndex(sx, w);
        const int y0 = floorIndex(sy, h);
        fx = weight(sx - double(x0));
        fy = weight(sy - double(y0));
        const size_t xa = size_t(std::clamp(x0, 0, w - 1) - ox),
                     xb = size_t(std::clamp(x0 + 1, 0, w - 1) - ox);
        const size_t ya = size_t(std::clamp(y0, 0, h - 1) - oy),
                     yb = size_t(std::clamp(y0 + 1, 0, h - 1) - oy);
        i00 = ya * size_t(stride) + xa;
        i01 = ya * size_t(stride) + xb;
        i10 = yb * size_t(stride) + xa;
        i11 = yb * size_t(stride) + xb;
    }

    float read(const float* p) const {
        const double top = double(p[i00]) + (double(p[i01]) - double(p[i00])) * fx;
        const double bottom = double(p[i10]) + (double(p[i11]) - double(p[i10])) * fx;
        return float(top + (bottom - top) * fy);
    }

private:
    // Positions clamped by floorIndex (or NaN) give a weight outside 0..1.
    static double weight(double f) { return f >= 0.0 && f <= 1.0 ? f : (f > 1.0 ? 1.0 : 0.0); }
};

// True when the bilinear sample at (sx, sy) has all four neighbours inside a
// w x h plane: then Tap's clamps change nothing and its weights are the
// fractional parts, so the sample can be read without them.
inline bool interiorTap(double sx, double sy, int w, int h) {
    return sx >= 0.0 && sx < double(w - 1) && sy >= 0.0 && sy < double(h - 1);
}

// Tap::read for an interior sample: i00 the top-left neighbour, `row` the
// plane's width, fx / fy the fractional parts.
inline float bilinear(const float* p, size_t i00, size_t row, double fx, double fy) {
    const double a = p[i00], b = p[i00 + 1], c = p[i00 + row], d = p[i00 + row + 1];
    const double top = a + (b - a) * fx;
    const double bottom = c + (d - c) * fx;
    return float(top + (bottom - top) * fy);
}

// The planes of one resampling and the fill's scale: the view is w x h, the
// part held from pixel (ox, oy) on, `stride` samples a row, `held` a plane.
struct Planes {
    std::vector<const float*> view, fill;
    std::vector<float*> out;
    int count = 0;
    int w = 0, h = 0;
    int ox = 0, oy = 0, stride = 0;
    size_t held = 0;
    double fillScaleX = 0.0, fillScaleY = 0.0;

    explicit Planes(const FlybyResample& r)
        : count(r.view->channels), w(r.viewW), h(r.viewH), ox(r.heldX), oy(r.heldY), stride(r.view->width),
          held(r.view->planeSize()) {
        for (int c = 0; c < count; ++c) {
            view.push_back(r.view->plane(c));
            fill.push_back(r.fill ? r.fill->plane(c) : nullptr);
            out.push_back(r.out->plane(c));
        }
        if (r.fill) {
            fillScaleX = double(r.fill->width) / double(w);
            fillScaleY = double(r.fill->height) / double(h);
        }
    }
};

// Output sample o read at view position (sx, sy).
inline void resamplePixel(const FlybyResample& r, const Planes& p, size_t o, double sx, double sy) {
    const int w = p.w, h = p.h;
    if (interiorTap(sx, sy, w, h)) {
        const int ix = int(sx), iy = int(sy);
        const double fx = sx - double(ix), fy = sy - double(iy);
        const size_t i00 = size_t(iy - p.oy) * size_t(p.stride) + size_t(ix - p.ox);
        for (int c = 0; c < p.count; ++c)
            p.out[size_t(c)][o] = bilinear(p.view[size_t(c)], i00, size_t(p.stride), fx, fy);
    } else if (!r.fill || (sx >= 0.0 && sx <= double(w - 1) && sy >= 0.0 && sy <= double(h - 1))) {
        const Tap tap(sx, sy, w, h, p.ox, p.oy, p.stride);
        for (int c = 0; c < p.count; ++c) p.out[size_t(c)][o] = tap.read(p.view[size_t(c)]);
    } else {
        const Tap tap((sx + 0.5) * p.fillScaleX - 0.5, (sy + 0.5) * p.fillScaleY - 0.5, r.fill->width,
                      r.fill->height);
        for (int c = 0; c < p.count; ++c) p.out[size_t(c)][o] = tap.read(p.fill[size_t(c)]);
    }
}

// The per-row parts of the positions (see FlybyResample).
struct RowTerms {
    double sy = 0.0, sinV = 0.0, cosV = 0.0;
};

RowTerms rowTerms(const FlybyResample& r, int y) {
    const double oh = double(r.out->height);
    RowTerms t;
    if (!r.rolled) {
        t.sy = (double(y) + 0.5) / oh * r.winHeight + r.winTop - 0.5;
    } else {
        const double v = ((double(y) + 0.5) / oh - 0.5) * r.winHeight;
        t.sinV = r.sinR * v;
        t.cosV = r.cosR * v;
    }
    return t;
}

inline void positionAt(const FlybyResample& r, const RowTerms& t, int x, double& sx, double& sy) {
    if (!r.rolled) {
        sx = r.colA[size_t(x)];
        sy = t.sy;
    } else {
        sx = r.colA[size_t(x)] - t.sinV + r.cx - 0.5;
        sy = r.colB[size_t(x)] + t.cosV + r.cy - 0.5;
    }
}

// Output pixels [x0, x1) of row y.
void resampleRow(const FlybyResample& r, const Planes& p, int y, int x0, int x1) {
    const RowTerms t = rowTerms(r, y);
    const size_t rowStart = size_t(y) * size_t(r.out->width);
    for (int x = x0; x < x1; ++x) {
        double sx, sy;
        positionAt(r, t, x, sx, sy);
        resamplePixel(r, p, rowStart + size_t(x), sx, sy);
    }
}

#if LV_FLYBY_AVX2
// How many output rows ahead the resampling asks for the view's lines.
constexpr int kPrefetchRows = 8;

// The view's and the output's planes, in the caller's own locals when their
// count is known there (Count > 0; see resampleRowAvx2 for why).
template <int Count> constexpr int kKeptPlanes = Count > 0 ? Count : 1;

template <int Count>
inline void keepPlanes(const Planes& p, const float* (&views)[kKeptPlanes<Count>],
                       float* (&outs)[kKeptPlanes<Count>]) {
    if constexpr (Count > 0)
        for (int c = 0; c < Count; ++c) {
            views[c] = p.view[size_t(c)];
            outs[c] = p.out[size_t(c)];
        }
}

// How far ahead of a pixel's first neighbour, in samples of the held part,
// lies the lower taps' line of the pixel kPrefetchRows output rows further
// down (see resampleRowAvx2 for why it is asked for).
inline ptrdiff_t prefetchAhead(const FlybyResample& r, const Planes& p, bool rolled) {
    const double rowStep = r.winHeight / double(r.out->height); // view rows per output row
    const double stepY = (rolled ? r.cosR : 1.0) * rowStep * kPrefetchRows;
    const double stepX = rolled ? -r.sinR * rowStep * kPrefetchRows : 0.0;
    return ptrdiff_t(std::lround(stepY) + 1) * ptrdiff_t(p.stride) + ptrdiff_t(std::lround(stepX));
}

// Whether every line asked for `ahead` of a first neighbour of the inside
// row's pixels [x0, x1), and every `lastRead` samples read from one, lie in
// the held part of the view, so that a loop need not test them: in an inside
// row both coordinates are monotonic along the row (see rowInside), so the
// first neighbours of its two ends bound everyone's.
struct RowReach {
    bool aheadInside = false;
    bool readsInside = false;
};
inline RowReach rowReach(const FlybyResample& r, const Planes& p, const RowTerms& t, int x0, int x1,
                         ptrdiff_t ahead, ptrdiff_t lastRead) {
    RowReach reach;
    if (x1 <= x0) return reach;
    const ptrdiff_t pw = p.stride, last = ptrdiff_t(p.held);
    double sxa, sya, sxb, syb;
    positionAt(r, t, x0, sxa, sya);
    positionAt(r, t, x1 - 1, sxb, syb);
    const int ixa = int(sxa), iya = int(sya), ixb = int(sxb), iyb = int(syb);
    const ptrdiff_t lo = ptrdiff_t(std::min(iya, iyb) - p.oy) * pw + (std::min(ixa, ixb) - p.ox);
    const ptrdiff_t hi = ptrdiff_t(std::max(iya, iyb) - p.oy) * pw + (std::max(ixa, ixb) - p.ox);
    reach.aheadInside = lo + ahead >= 0 && hi + ahead < last;
    reach.readsInside = hi + lastRead <= last;
    return reach;
}

// Four pixels at a time while all four read inside the view, with the same
// double-precision operations in the same order as resamplePixel (this
// target has no fused multiply-add, so nothing is contracted): output pixels
// [x0, x1) of row y. Count = the view's plane count when it is known here
// (0: read from p). Everything the loop reads besides the samples is held in
// locals: the stores (unaligned vector stores, which may alias anything)
// would otherwise make the compiler read the plane pointers and sizes again
// for every plane of every four pixels.
// Inside: every position of [x0, x1) is known to be an interior tap (see
// rowInside), so the four are not tested. Rolled: r.rolled, known here so
// that the loop does not test it for every four pixels.
template <int Count, bool Inside, bool Rolled>
[[gnu::target("avx2")]] void resampleRowAvx2(const FlybyResample& r, const Planes& p, int y, int x0, int x1) {
    const int count = Count > 0 ? Count : p.count;
    const float* views[kKeptPlanes<Count>] = {};
    float* outs[kKeptPlanes<Count>] = {};
    keepPlanes<Count>(p, views, outs);
    const RowTerms t = rowTerms(r, y);
    const int ow = r.out->width, pw = p.stride;
    const size_t rowStart = size_t(y) * size_t(ow);
    constexpr bool rolled = Rolled;
    const double* colA = r.colA.data();
    const double* colB = r.colB.data();
    const __m256d zero = _mm256_setzero_pd(), half = _mm256_set1_pd(0.5);
    const __m256d lastX = _mm256_set1_pd(double(p.w - 1)), lastY = _mm256_set1_pd(double(p.h - 1));
    const __m256d rowSy = _mm256_set1_pd(t.sy), sinV = _mm256_set1_pd(t.sinV), cosV = _mm256_set1_pd(t.cosV);
    const __m256d cx = _mm256_set1_pd(r.cx), cy = _mm256_set1_pd(r.cy);
    // Indices into the held part: (iy - oy) * stride + ix - ox.
    const __m128i width = _mm_set1_epi32(p.stride);
    const __m128i heldFirst = _mm_set1_epi32(p.oy * p.stride + p.ox);
    // The view is read along a line that a roll slants across many of its
    // rows, which the processor's own prefetching does not follow: each
    // group of four asks for the lower taps' line of the pixel
    // kPrefetchRows output rows further down, so it is in the cache when
    // that row comes (the view is written just before and is far larger
    // than the cache). Half of a frame's resampling time was that wait.
    const ptrdiff_t ahead = prefetchAhead(r, p, rolled);
    const ptrdiff_t last = ptrdiff_t(p.held);
    // The eight samples from the first neighbour, on its row and the next,
    // end at most this far after it: within the plane.
    const ptrdiff_t lastRead = ptrdiff_t(pw) + 8;
    const __m128i six = _mm_set1_epi32(6), oneI = _mm_set1_epi32(1);
    // Whether every line asked for, and every eight samples read from a
    // first neighbour, lie in the view, so that the loop need not test them.
    bool aheadInside = false, readsInside = false;
    if constexpr (Inside) {
        const RowReach reach = rowReach(r, p, t, x0, x1, ahead, lastRead);
        aheadInside = reach.aheadInside;
        readsInside = reach.readsInside;
    }
    int x = x0;
    for (; x + 4 <= x1; x += 4) {
        __m256d sx, sy;
        if constexpr (!Rolled) {
            sx = _mm256_loadu_pd(colA + x);
            sy = rowSy;
        } else {
            sx = _mm256_sub_pd(_mm256_add_pd(_mm256_sub_pd(_mm256_loadu_pd(colA + x), sinV), cx), half);
            sy = _mm256_sub_pd(_mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(colB + x), cosV), cy), half);
        }
        if constexpr (!Inside) {
            const __m256d inX =
                _mm256_and_pd(_mm256_cmp_pd(sx, zero, _CMP_GE_OQ), _mm256_cmp_pd(sx, lastX, _CMP_LT_OQ));
            const __m256d inY =
                _mm256_and_pd(_mm256_cmp_pd(sy, zero, _CMP_GE_OQ), _mm256_cmp_pd(sy, lastY, _CMP_LT_OQ));
            if (_mm256_movemask_pd(_mm256_and_pd(inX, inY)) != 0xF) {
                alignas(32) double xs[4], ys[4];
                _mm256_store_pd(xs, sx);
                _mm256_store_pd(ys, sy);
                for (int k = 0; k < 4; ++k) resamplePixel(r, p, rowStart + size_t(x + k), xs[k], ys[k]);
                continue;
            }
        }
        const __m128i ix = _mm256_cvttpd_epi32(sx), iy = _mm256_cvttpd_epi32(sy);
        const __m256d fx = _mm256_sub_pd(sx, _mm256_cvtepi32_pd(ix));
        const __m256d fy = _mm256_sub_pd(sy, _mm256_cvtepi32_pd(iy));
        const __m128i first = _mm_sub_epi32(_mm_add_epi32(_mm_mullo_epi32(iy, width), ix), heldFirst);
        alignas(16) int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), first);
        // A hint only: the lines the rows below will read (see `ahead`),
        // asked for every other group (eight output pixels read less than
        // one line of each row of the view when enlarged).
        if (const ptrdiff_t q = ptrdiff_t(at[0]) + ahead;
            ((x - x0) & 4) == 0 && (aheadInside || (q >= 0 && q < last)))
            for (int c = 0; c < count; ++c)
                _mm_prefetch(reinterpret_cast<const char*>((Count > 0 ? views[c] : p.view[size_t(c)]) + q),
                             _MM_HINT_T0);
        // The common case: the four read the same two view rows, within
        // eight columns of the first one's left neighbour. Then each row's
        // eight samples are loaded once and the neighbours picked out of them
        // (the same samples as the pairs, at a third of the instructions).
        const __m128i rel = _mm_sub_epi32(ix, _mm_shuffle_epi32(ix, 0));
        const __m128i oneRow = _mm_and_si128(_mm_cmpeq_epi32(iy, _mm_shuffle_epi32(iy, 0)),
                                             _mm_cmpeq_epi32(_mm_max_epu32(rel, six), six));
        if (_mm_movemask_ps(_mm_castsi128_ps(oneRow)) == 0xF &&
            (readsInside || ptrdiff_t(at[0]) + lastRead <= last)) {
            const __m256i left = _mm256_castsi128_si256(rel);
            const __m256i right = _mm256_castsi128_si256(_mm_add_epi32(rel, oneI));
#pragma GCC unroll 4
            for (int c = 0; c < count; ++c) {
                const float* v = (Count > 0 ? views[c] : p.view[size_t(c)]) + at[0];
                float* o = Count > 0 ? outs[c] : p.out[size_t(c)];
                const __m256 upper = _mm256_loadu_ps(v), lower = _mm256_loadu_ps(v + pw);
                const __m256d a = pickSamples(upper, left), b = pickSamples(upper, right);
                const __m256d d0 = pickSamples(lower, left), d1 = pickSamples(lower, right);
                const __m256d top = _mm256_add_pd(a, _mm256_mul_pd(_mm256_sub_pd(b, a), fx));
                const __m256d bottom = _mm256_add_pd(d0, _mm256_mul_pd(_mm256_sub_pd(d1, d0), fx));
                const __m256d value = _mm256_add_pd(top, _mm256_mul_pd(_mm256_sub_pd(bottom, top), fy));
                _mm_storeu_ps(o + rowStart + size_t(x), _mm256_cvtpd_ps(value));
            }
            continue;
        }
#pragma GCC unroll 4 // the planes' loop unrolled: its own steps were a tenth of the work
        for (int c = 0; c < count; ++c) {
            const float* v = Count > 0 ? views[c] : p.view[size_t(c)];
            float* o = Count > 0 ? outs[c] : p.out[size_t(c)];
            __m256d a, b, d0, d1;
            samplePairs(v, at, a, b);
            samplePairs(v + pw, at, d0, d1);
            const __m256d top = _mm256_add_pd(a, _mm256_mul_pd(_mm256_sub_pd(b, a), fx));
            const __m256d bottom = _mm256_add_pd(d0, _mm256_mul_pd(_mm256_sub_pd(d1, d0), fx));
            const __m256d value = _mm256_add_pd(top, _mm256_mul_pd(_mm256_sub_pd(bottom, top), fy));
            _mm_storeu_ps(o + rowStart + size_t(x), _mm256_cvtpd_ps(value));
        }
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    resampleRow(r, p, y, x, x1);
}

// Masks of all lanes: the zero-masked forms of the conversions and
// extracts, the same instructions unmasked, do not start from the undefined
// registers this compiler's plain forms warn about.
constexpr __mmask8 kAll = 0xFF;
constexpr __mmask16 kAll16 = 0xFFFF;

// The low (high) eight samples of v as doubles.
[[gnu::always_inline, gnu::target("avx2,avx512f,avx512vl")]] inline __m512d lowEight(__m512 v) {
    return _mm512_maskz_cvtps_pd(
        kAll, _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(kAll, _mm512_castps_pd(v), 0)));
}
[[gnu::always_inline, gnu::target("avx2,avx512f,avx512vl")]] inline __m512d highEight(__m512 v) {
    return _mm512_maskz_cvtps_pd(
        kAll, _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(kAll, _mm512_castps_pd(v), 1)));
}

// Eight bilinear samples from their neighbours (a, b above, d0, d1 below)
// and weights, as resampleRowAvx2 forms them, stored at o.
[[gnu::always_inline, gnu::target("avx2,avx512f,avx512vl"), gnu::optimize("fp-contract=off")]] inline void
store8(float* o, __m512d a, __m512d b, __m512d d0, __m512d d1, __m512d fx, __m512d fy) {
    const __m512d top = _mm512_add_pd(a, _mm512_mul_pd(_mm512_sub_pd(b, a), fx));
    const __m512d bottom = _mm512_add_pd(d0, _mm512_mul_pd(_mm512_sub_pd(d1, d0), fx));
    const __m512d value = _mm512_add_pd(top, _mm512_mul_pd(_mm512_sub_pd(bottom, top), fy));
    _mm256_storeu_ps(o, _mm512_maskz_cvtpd_ps(kAll, value));
}

// The samples at the low eight of `at` from the 32 of upper then lower, as doubles.
[[gnu::always_inline, gnu::target("avx2,avx512f,avx512vl")]] inline __m512d pick(__m512 upper, __m512i at,
                                                                                 __m512 lower) {
    return _mm512_maskz_cvtps_pd(kAll,
                                 _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(
                                     kAll, _mm512_castps_pd(_mm512_permutex2var_ps(upper, at, lower)), 0)));
}

// Eight pixels at a time (AVX-512), for a row every position of which is an
// interior tap: each lane takes resampleRowAvx2's steps in its order, so the
// samples are the same bits. The eight read from at most three view rows and
// sixteen columns from the top-left neighbour of their smallest row and
// column (the base): those rows are loaded once per plane and every
// neighbour picked out of two of them, where the AVX2 loop gathers the four
// of a group that straddles two rows (a sixth of them at a 5 degree roll and
// zoom 1.5) pair by pair. Sixteen: sixteen at a time first (see groupFit). A
// group reaching farther (zoomed out, rolled steeply) or whose rows end past
// the plane takes the narrower loop. Nothing is contracted (fp-contract):
// AVX-512 has fused multiply-add.
template <int Count, bool Rolled, bool Sixteen>
[[gnu::target("avx2,avx512f,avx512vl"), gnu::optimize("fp-contract=off")]] void
resampleRowAvx512(const FlybyResample& r, const Planes& p, int y, int x0, int x1) {
    const int count = Count > 0 ? Count : p.count;
    const float* views[kKeptPlanes<Count>] = {};
    float* outs[kKeptPlanes<Count>] = {};
    keepPlanes<Count>(p, views, outs);
    const RowTerms t = rowTerms(r, y);
    const int pw = p.stride;
    const size_t rowStart = size_t(y) * size_t(r.out->width);
    const double* colA = r.colA.data();
    const double* colB = r.colB.data();
    const __m512d half = _mm512_set1_pd(0.5);
    const __m512d rowSy = _mm512_set1_pd(t.sy), sinV = _mm512_set1_pd(t.sinV), cosV = _mm512_set1_pd(t.cosV);
    const __m512d cx = _mm512_set1_pd(r.cx), cy = _mm512_set1_pd(r.cy);
    const __m256i width = _mm256_set1_epi32(p.stride);
    const __m256i heldFirst = _mm256_set1_epi32(p.oy * p.stride + p.ox);
    const __m256i lastLane = _mm256_set1_epi32(7), oneI = _mm256_set1_epi32(1),
                  widest = _mm256_set1_epi32(14);
    // The prefetch of resampleRowAvx2, once per eight pixels as there.
    const ptrdiff_t ahead = prefetchAhead(r, p, Rolled);
    const ptrdiff_t last = ptrdiff_t(p.held);
    // The three rows of sixteen samples loaded from a base end this far after it.
    const ptrdiff_t lastRead = 2 * ptrdiff_t(pw) + 16;
    const auto [aheadInside, readsInside] = rowReach(r, p, t, x0, x1, ahead, lastRead);
    int x = x0;
    // Sixteen at a time, as the eight below but each row's sixteen samples
    // loaded once for all of them, every step taken on the two halves.
    if constexpr (Sixteen) {
        const __m512i widest16 = _mm512_set1_epi32(14), one16 = _mm512_set1_epi32(1);
        for (; x + 16 <= x1; x += 16) {
            __m512d sxLo, syLo, sxHi, syHi;
            if constexpr (!Rolled) {
                sxLo = _mm512_loadu_pd(colA + x);
                sxHi = _mm512_loadu_pd(colA + x + 8);
                syLo = syHi = rowSy;
            } else {
                sxLo = _mm512_sub_pd(_mm512_add_pd(_mm512_sub_pd(_mm512_loadu_pd(colA + x), sinV), cx), half);
                syLo = _mm512_sub_pd(_mm512_add_pd(_mm512_add_pd(_mm512_loadu_pd(colB + x), cosV), cy), half);
                sxHi = _mm512_sub_pd(_mm512_add_pd(_mm512_sub_pd(_mm512_loadu_pd(colA + x + 8), sinV), cx),
                                     half);
                syHi = _mm512_sub_pd(_mm512_add_pd(_mm512_add_pd(_mm512_loadu_pd(colB + x + 8), cosV), cy),
                                     half);
            }
            const __m256i ixLo = _mm512_maskz_cvttpd_epi32(kAll, sxLo),
                          iyLo = _mm512_maskz_cvttpd_epi32(kAll, syLo);
            const __m256i ixHi = _mm512_maskz_cvttpd_epi32(kAll, sxHi),
                          iyHi = _mm512_maskz_cvttpd_epi32(kAll, syHi);
            const __m256i baseX = _mm256_min_epi32(_mm256_broadcastd_epi32(_mm256_castsi256_si128(ixLo)),
                                                   _mm256_permutevar8x32_epi32(ixHi, lastLane));
            const __m256i baseY = _mm256_min_epi32(_mm256_broadcastd_epi32(_mm256_castsi256_si128(iyLo)),
                                                   _mm256_permutevar8x32_epi32(iyHi, lastLane));
            const __m512i across =
                _mm512_sub_epi32(_mm512_maskz_inserti64x4(kAll, _mm512_castsi256_si512(ixLo), ixHi, 1),
                                 _mm512_maskz_broadcastd_epi32(kAll16, _mm256_castsi256_si128(baseX)));
            const __m512i down =
                _mm512_sub_epi32(_mm512_maskz_inserti64x4(kAll, _mm512_castsi256_si512(iyLo), iyHi, 1),
                                 _mm512_maskz_broadcastd_epi32(kAll16, _mm256_castsi256_si128(baseY)));
            const ptrdiff_t base = _mm256_cvtsi256_si32(
                _mm256_sub_epi32(_mm256_add_epi32(_mm256_mullo_epi32(baseY, width), baseX), heldFirst));
            if ((_mm512_cmple_epu32_mask(across, widest16) & _mm512_cmple_epu32_mask(down, one16)) !=
                    0xFFFF ||
                !(readsInside || base + lastRead <= last)) {
                resampleRowAvx512<Count, Rolled, false>(r, p, y, x, x + 16);
                continue;
            }
            const __m512d fxLo = _mm512_sub_pd(sxLo, _mm512_maskz_cvtepi32_pd(kAll, ixLo));
            const __m512d fyLo = _mm512_sub_pd(syLo, _mm512_maskz_cvtepi32_pd(kAll, iyLo));
            const __m512d fxHi = _mm512_sub_pd(sxHi, _mm512_maskz_cvtepi32_pd(kAll, ixHi));
            const __m512d fyHi = _mm512_sub_pd(syHi, _mm512_maskz_cvtepi32_pd(kAll, iyHi));
            if (const ptrdiff_t q = base + ahead; aheadInside || (q >= 0 && q < last))
                for (int c = 0; c < count; ++c)
                    _mm_prefetch(
                        reinterpret_cast<const char*>((Count > 0 ? views[c] : p.view[size_t(c)]) + q),
                        _MM_HINT_T0);
            const __m512i left = _mm512_add_epi32(across, _mm512_maskz_slli_epi32(kAll16, down, 4));
            const __m512i right = _mm512_add_epi32(left, one16);
#pragma GCC unroll 4
            for (int c = 0; c < count; ++c) {
                const float* v = (Count > 0 ? views[c] : p.view[size_t(c)]) + base;
                float* o = (Count > 0 ? outs[c] : p.out[size_t(c)]) + rowStart + size_t(x);
                const __m512 row0 = _mm512_loadu_ps(v), row1 = _mm512_loadu_ps(v + pw),
                             row2 = _mm512_loadu_ps(v + 2 * ptrdiff_t(pw));
                const __m512 a = _mm512_permutex2var_ps(row0, left, row1);
                const __m512 b = _mm512_permutex2var_ps(row0, right, row1);
                const __m512 d0 = _mm512_permutex2var_ps(row1, left, row2);
                const __m512 d1 = _mm512_permutex2var_ps(row1, right, row2);
                store8(o, lowEight(a), lowEight(b), lowEight(d0), lowEight(d1), fxLo, fyLo);
                store8(o + 8, highEight(a), highEight(b), highEight(d0), highEight(d1), fxHi, fyHi);
            }
        }
    }
    for (; x + 8 <= x1; x += 8) {
        __m512d sx, sy;
        if constexpr (!Rolled) {
            sx = _mm512_loadu_pd(colA + x);
            sy = rowSy;
        } else {
            sx = _mm512_sub_pd(_mm512_add_pd(_mm512_sub_pd(_mm512_loadu_pd(colA + x), sinV), cx), half);
            sy = _mm512_sub_pd(_mm512_add_pd(_mm512_add_pd(_mm512_loadu_pd(colB + x), cosV), cy), half);
        }
        const __m256i ix = _mm512_maskz_cvttpd_epi32(kAll, sx), iy = _mm512_maskz_cvttpd_epi32(kAll, sy);
        // The base from the group's ends; every lane is tested against it.
        const __m256i baseX = _mm256_min_epi32(_mm256_broadcastd_epi32(_mm256_castsi256_si128(ix)),
                                               _mm256_permutevar8x32_epi32(ix, lastLane));
        const __m256i baseY = _mm256_min_epi32(_mm256_broadcastd_epi32(_mm256_castsi256_si128(iy)),
                                               _mm256_permutevar8x32_epi32(iy, lastLane));
        const __m256i across = _mm256_sub_epi32(ix, baseX), down = _mm256_sub_epi32(iy, baseY);
        const ptrdiff_t base = _mm256_cvtsi256_si32(
            _mm256_sub_epi32(_mm256_add_epi32(_mm256_mullo_epi32(baseY, width), baseX), heldFirst));
        if ((_mm256_cmple_epu32_mask(across, widest) & _mm256_cmple_epu32_mask(down, oneI)) != 0xFF ||
            !(readsInside || base + lastRead <= last)) {
            resampleRowAvx2<Count, true, Rolled>(r, p, y, x, x + 8);
            continue;
        }
        const __m512d fx = _mm512_sub_pd(sx, _mm512_maskz_cvtepi32_pd(kAll, ix));
        const __m512d fy = _mm512_sub_pd(sy, _mm512_maskz_cvtepi32_pd(kAll, iy));
        if (const ptrdiff_t q = base + ahead; aheadInside || (q >= 0 && q < last))
            for (int c = 0; c < count; ++c)
                _mm_prefetch(reinterpret_cast<const char*>((Count > 0 ? views[c] : p.view[size_t(c)]) + q),
                             _MM_HINT_T0);
        // Lane k's left neighbours: sample `across` of the base's row (first
        // register) or of the next (second), down the lane's row offset.
        const __m256i left8 = _mm256_add_epi32(across, _mm256_slli_epi32(down, 4));
        const __m512i left = _mm512_castsi256_si512(left8);
        const __m512i right = _mm512_castsi256_si512(_mm256_add_epi32(left8, oneI));
#pragma GCC unroll 4
        for (int c = 0; c < count; ++c) {
            const float* v = (Count > 0 ? views[c] : p.view[size_t(c)]) + base;
            float* o = Count > 0 ? outs[c] : p.out[size_t(c)];
            const __m512 row0 = _mm512_loadu_ps(v), row1 = _mm512_loadu_ps(v + pw),
                         row2 = _mm512_loadu_ps(v + 2 * ptrdiff_t(pw));
            const __m512d a = pick(row0, left, row1), b = pick(row0, right, row1);
            const __m512d d0 = pick(row1, left, row2), d1 = pick(row1, right, row2);
            const __m512d top = _mm512_add_pd(a, _mm512_mul_pd(_mm512_sub_pd(b, a), fx));
            const __m512d bottom = _mm512_add_pd(d0, _mm512_mul_pd(_mm512_sub_pd(d1, d0), fx));
            const __m512d value = _mm512_add_pd(top, _mm512_mul_pd(_mm512_sub_pd(bottom, top), fy));
            _mm256_storeu_ps(o + rowStart + size_t(x), _mm512_maskz_cvtpd_ps(kAll, value));
        }
    }
    if (x < x1)
        resampleRowAvx2<Count, true, Rolled>(r, p, y, x, x1);
    else
        _mm256_zeroupper(); // see lv_engine_parallel.h
}

// Whether every position of output row y is an interior tap: those of its
// first and last pixels are. Along a row both coordinates are monotonic in
// x (each is a column term, increasing with x times a fixed factor, plus the
// same row terms, each step rounded, and rounding keeps the order), and the
// interior is a product of two intervals, so the pixels between the two ends
// lie inside it too.
bool rowInside(const FlybyResample& r, const Planes& p, int y) {
    const int ow = r.out->width;
    if (ow <= 0) return false;
    const RowTerms t = rowTerms(r, y);
    double sx0, sy0, sx1, sy1;
    positionAt(r, t, 0, sx0, sy0);
    positionAt(r, t, ow - 1, sx1, sy1);
    return interiorTap(sx0, sy0, p.w, p.h) && interiorTap(sx1, sy1, p.w, p.h);
}

// How many pixels resampleRowAvx512 takes at a time, 8 or 16, or 4 for
// resampleRowAvx2: the most whose groups nearly all reach within its rows
// and columns (else its fallback for every group would cost more than it
// saves), judged by the view's steps per output pixel along a row. Only the
// speed depends on it.
int groupFit(const FlybyResample& r) {
    const size_t n = r.colA.size();
    if (n < 2) return 4;
    const double across = std::fabs(r.colA[n - 1] - r.colA[0]) / double(n - 1);
    const double down = r.rolled ? std::fabs(r.colB[n - 1] - r.colB[0]) / double(n - 1) : 0.0;
    for (const int lanes : {16, 8})
        if (double(lanes - 1) * across < 13.0 && double(lanes - 1) * down < 0.9) return lanes;
    return 4;
}
#endif

} // namespace

void prepareFlybyColumns(FlybyResample& r, int ow, double left, double width) {
    r.colA.assign(size_t(std::max(ow, 0)), 0.0);
    r.colB.assign(size_t(std::max(ow, 0)), 0.0);
    for (int x = 0; x < ow; ++x) {
        if (!r.rolled) {
            r.colA[size_t(x)] = (double(x) + 0.5) / double(ow) * width + left - 0.5;
        } else {
            const double u = ((double(x) + 0.5) / double(ow) - 0.5) * width;
            r.colA[size_t(x)] = r.cosR * u;
            r.colB[size_t(x)] = r.sinR * u;
        }
    }
}

void resampleFlybyRows(const FlybyResample& r, int y0, int y1) {
    const Planes p(r);
#if LV_FLYBY_AVX2
    // The indices are 32-bit.
    if (haveAvx2() && size_t(p.w) * size_t(p.h) <= size_t(INT32_MAX)) {
        // Whole output rows, one after the other: the output is written in
        // the order it lies in memory, and the view rows one output row reads
        // (a slanted line when rolled; a frame's width of them fits the
        // nearest caches) are still there for the next one. Tiles of 256
        // columns taken row after row measured slower (bench/flyby_bench).
        const int lanes = haveAvx512Vl() ? groupFit(r) : 4;
        auto rows = [&](auto inside, auto eight, auto sixteen, auto tested) {
            auto fast = lanes == 16 ? sixteen : lanes == 8 ? eight : inside;
            for (int y = y0; y < y1; ++y) (rowInside(r, p, y) ? fast : tested)(r, p, y, 0, r.out->width);
        };
        auto planes = [&](auto rolled) {
            constexpr bool kRolled = decltype(rolled)::value;
            if (p.count == 3)
                rows(resampleRowAvx2<3, true, kRolled>, resampleRowAvx512<3, kRolled, false>,
                     resampleRowAvx512<3, kRolled, true>, resampleRowAvx2<3, false, kRolled>);
            else if (p.count == 1)
                rows(resampleRowAvx2<1, true, kRolled>, resampleRowAvx512<1, kRolled, false>,
                     resampleRowAvx512<1, kRolled, true>, resampleRowAvx2<1, false, kRolled>);
            else
                rows(resampleRowAvx2<0, true, kRolled>, resampleRowAvx512<0, kRolled, false>,
                     resampleRowAvx512<0, kRolled, true>, resampleRowAvx2<0, false, kRolled>);
        };
        if (r.rolled)
            planes(std::true_type{});
        else
            planes(std::false_type{});
        return;
    }
#endif
    for (int y = y0; y < y1; ++y) resampleRow(r, p, y, 0, r.out->width);
}

} // namespace lve::detail
