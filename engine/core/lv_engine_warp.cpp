// Eye view warping: a new view of a photograph in which every pixel moves by a
// disparity proportional to its depth's distance from the convergence depth.
// Nearer pixels hide farther ones and the holes that open behind near objects
// are filled from the background side.
#include "lv_depth.h"
#include "lv_engine.h"
#include "lv_sample_pairs.h"
#include "lv_stereo_internal.h"
#include "lv_warp_rows.h"
#include "lv_warp_surface.h"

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
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LV_WARP_AVX2 1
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
// source's size, or an image too large for 32-bit pixel indices). The outputs
// take the source's shape, or held.x1 - held.x0 x held.y1 - held.y0 pixels
// when `held` is given (a part of the view inside the image).
bool prepareWarp(const Image& src, const Image& depth, Image& out, Image*& outDepth, WarpInputs& in,
                 const detail::PixelRect* held = nullptr) {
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
    const int ow = held ? held->x1 - held->x0 : s.width, oh = held ? held->y1 - held->y0 : s.height;
    const size_t plane = size_t(ow) * size_t(oh);
    out.width = ow;
    out.height = oh;
    out.channels = s.channels;
    out.kind = s.kind;
    out.data.resize(plane * size_t(s.channels));
    if (outDepth) {
        outDepth->width = ow;
        outDepth->height = oh;
        outDepth->channels = 1;
        outDepth->kind = 0;
        outDepth->data.resize(plane);
    }
    return true;
}

// floor(v) as an index when it lies in 0 .. limit - 1, else -1 (also for NaN).
inline int cellIndex(double v, int limit) {
    const double f = std::floor(v);
    return (f >= 0.0 && f < double(limit)) ? int(f) : -1;
}

// The cell each source pixel x in [s0, s1) of a row lands on when shifted horizontally by its depth
// (-1 where it lands outside the row or its shift is not a number): t[x] for those x; with `pos`, its
// position x + shift in pos[x] too (as the surfaces work it out).
void rowTargetsPlain(const float* depthRow, int s0, int s1, double shiftPerDepth, double convergence,
                     double limit, int w, int* t, double* pos) {
    for (int x = s0; x < s1; ++x) {
        double shift = (double(depthRow[x]) - convergence) * shiftPerDepth;
        if (limit > 0.0) shift = shift < -limit ? -limit : (shift > limit ? limit : shift);
        const double at = double(x) + shift;
        if (pos) pos[x] = at;
        t[x] = cellIndex(at + 0.5, w);
    }
}

#if defined(LV_WARP_AVX2)
// The same four pixels at a time: the same double operations in the same order, so the same cells.
[[gnu::target("avx2")]] void rowTargetsAvx2(const float* depthRow, int s0, int s1, double shiftPerDepth,
                                            double convergence, double limit, int w, int* t, double* pos) {
    const __m256d conv = _mm256_set1_pd(convergence), perDepth = _mm256_set1_pd(shiftPerDepth);
    const __m256d low = _mm256_set1_pd(-limit), high = _mm256_set1_pd(limit);
    const __m256d half = _mm256_set1_pd(0.5), zero = _mm256_setzero_pd(), width = _mm256_set1_pd(double(w));
    const __m256d none = _mm256_set1_pd(-1.0), four = _mm256_set1_pd(4.0);
    const bool limited = limit > 0.0;
    int x = s0;
    __m256d xs = _mm256_setr_pd(double(x), double(x) + 1.0, double(x) + 2.0, double(x) + 3.0);
    for (; x + 4 <= s1; x += 4, xs = _mm256_add_pd(xs, four)) {
        const __m256d z = _mm256_cvtps_pd(_mm_loadu_ps(depthRow + x));
        __m256d shift = _mm256_mul_pd(_mm256_sub_pd(z, conv), perDepth);
        if (limited) {
            shift = _mm256_blendv_pd(shift, low, _mm256_cmp_pd(shift, low, _CMP_LT_OQ));
            shift = _mm256_blendv_pd(shift, high, _mm256_cmp_pd(shift, high, _CMP_GT_OQ));
        }
        const __m256d at = _mm256_add_pd(xs, shift);
        if (pos) _mm256_storeu_pd(pos + x, at);
        const __m256d f = _mm256_floor_pd(_mm256_add_pd(at, half));
        const __m256d inside =
            _mm256_and_pd(_mm256_cmp_pd(f, zero, _CMP_GE_OQ), _mm256_cmp_pd(f, width, _CMP_LT_OQ));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + x),
                         _mm256_cvttpd_epi32(_mm256_blendv_pd(none, f, inside)));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    rowTargetsPlain(depthRow, x, s1, shiftPerDepth, convergence, limit, w, t, pos);
}

// Four sources x .. x + 3 at `xs`, their depths' distance from the convergence `offset`, as
// rowTargetsAvx2 lands them: positions and cells.
[[gnu::target("avx2"), gnu::always_inline]] inline void landFour(__m256d xs, __m256d offset, __m256d perDepth,
                                                                 bool limited, __m256d low, __m256d high,
                                                                 int w, int* t, double* pos, int x) {
    const __m256d half = _mm256_set1_pd(0.5), zero = _mm256_setzero_pd(), width = _mm256_set1_pd(double(w));
    __m256d shift = _mm256_mul_pd(offset, perDepth);
    if (limited) {
        shift = _mm256_blendv_pd(shift, low, _mm256_cmp_pd(shift, low, _CMP_LT_OQ));
        shift = _mm256_blendv_pd(shift, high, _mm256_cmp_pd(shift, high, _CMP_GT_OQ));
    }
    const __m256d at = _mm256_add_pd(xs, shift);
    _mm256_storeu_pd(pos + x, at);
    const __m256d f = _mm256_floor_pd(_mm256_add_pd(at, half));
    const __m256d inside =
        _mm256_and_pd(_mm256_cmp_pd(f, zero, _CMP_GE_OQ), _mm256_cmp_pd(f, width, _CMP_LT_OQ));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t + x),
                     _mm256_cvttpd_epi32(_mm256_blendv_pd(_mm256_set1_pd(-1.0), f, inside)));
}

// rowTargetsAvx2 of the sources [0, w) for two eyes of one row at once, shifted by `perDepthA` and
// `perDepthB` per unit of depth: the depth row is read and its distance from the convergence worked
// out once for both (the same operations on the same values as each eye's own, so the same bits).
[[gnu::target("avx2")]] void rowTargetsTwoAvx2(const float* depthRow, double perDepthA, double perDepthB,
                                               double convergence, double limit, int w, int* tA, double* posA,
                                               int* tB, double* posB) {
    const __m256d conv = _mm256_set1_pd(convergence);
    const __m256d scaleA = _mm256_set1_pd(perDepthA), scaleB = _mm256_set1_pd(perDepthB);
    const __m256d low = _mm256_set1_pd(-limit), high = _mm256_set1_pd(limit), four = _mm256_set1_pd(4.0);
    const bool limited = limit > 0.0;
    int x = 0;
    __m256d xs = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    for (; x + 4 <= w; x += 4, xs = _mm256_add_pd(xs, four)) {
        const __m256d offset = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(depthRow + x)), conv);
        landFour(xs, offset, scaleA, limited, low, high, w, tA, posA, x);
        landFour(xs, offset, scaleB, limited, low, high, w, tB, posB, x);
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    rowTargetsPlain(depthRow, x, w, perDepthA, convergence, limit, w, tA, posA);
    rowTargetsPlain(depthRow, x, w, perDepthB, convergence, limit, w, tB, posB);
}

// rowTargetsTwoAvx2 eight sources at a time where the processor has AVX-512: every lane takes landFour's
// double operations in landFour's order (contraction off: the target has fused multiply-add), so the
// same positions and cells; the last few sources are landFour's and the plain loop's.
[[gnu::target("avx2,avx512f,avx512vl"), gnu::optimize("fp-contract=off")]] void
rowTargetsTwoAvx512(const float* depthRow, double perDepthA, double perDepthB, double convergence,
                    double limit, int w, int* tA, double* posA, int* tB, double* posB) {
    const __m512d conv = _mm512_set1_pd(convergence), width = _mm512_set1_pd(double(w));
    const __m512d scale[2] = {_mm512_set1_pd(perDepthA), _mm512_set1_pd(perDepthB)};
    const __m512d low = _mm512_set1_pd(-limit), high = _mm512_set1_pd(limit), eight = _mm512_set1_pd(8.0);
    const __m512d half = _mm512_set1_pd(0.5), zero = _mm512_setzero_pd(), none = _mm512_set1_pd(-1.0);
    int* const t[2] = {tA, tB};
    double* const pos[2] = {posA, posB};
    // Every lane, through the masked forms: the plain ones start from an undefined register, which
    // this compiler takes for one read uninitialised.
    const __mmask8 all = 0xff;
    const bool limited = limit > 0.0;
    int x = 0;
    __m512d xs = _mm512_setr_pd(0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0);
    for (; x + 8 <= w; x += 8, xs = _mm512_add_pd(xs, eight)) {
        const __m512d offset =
            _mm512_sub_pd(_mm512_mask_cvtps_pd(zero, all, _mm256_loadu_ps(depthRow + x)), conv);
        for (int e = 0; e < 2; ++e) {
            __m512d shift = _mm512_mul_pd(offset, scale[e]);
            if (limited) {
                shift = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(shift, low, _CMP_LT_OQ), shift, low);
                shift = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(shift, high, _CMP_GT_OQ), shift, high);
            }
            const __m512d at = _mm512_add_pd(xs, shift);
            _mm512_storeu_pd(pos[e] + x, at);
            const __m512d f = _mm512_floor_pd(_mm512_add_pd(at, half));
            const __mmask8 inside =
                _mm512_cmp_pd_mask(f, zero, _CMP_GE_OQ) & _mm512_cmp_pd_mask(f, width, _CMP_LT_OQ);
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(t[e] + x),
                _mm512_mask_cvttpd_epi32(_mm256_setzero_si256(), all, _mm512_mask_blend_pd(inside, none, f)));
        }
    }
    if (x + 4 <= w) {
        const __m256d xs4 = _mm256_setr_pd(double(x), double(x) + 1.0, double(x) + 2.0, double(x) + 3.0);
        const __m256d offset =
            _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(depthRow + x)), _mm256_set1_pd(convergence));
        const __m256d low4 = _mm256_set1_pd(-limit), high4 = _mm256_set1_pd(limit);
        landFour(xs4, offset, _mm256_set1_pd(perDepthA), limited, low4, high4, w, tA, posA, x);
        landFour(xs4, offset, _mm256_set1_pd(perDepthB), limited, low4, high4, w, tB, posB, x);
        x += 4;
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    rowTargetsPlain(depthRow, x, w, perDepthA, convergence, limit, w, tA, posA);
    rowTargetsPlain(depthRow, x, w, perDepthB, convergence, limit, w, tB, posB);
}

// The block of eight cells from cell i of gatherRowsAvx2 (below).
template <int N>
[[gnu::target("avx2"), gnu::always_inline]] inline void
gatherEight(const float* const* src, float* const* out, const int* index, int i) {
    const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index + i));
    const int first = index[i];
    const __m256i run = _mm256_add_epi32(_mm256_set1_epi32(first), steps);
    if (first >= 0 && _mm256_movemask_epi8(_mm256_cmpeq_epi32(at, run)) == -1) {
        for (int c = 0; c < N; ++c) _mm256_storeu_ps(out[c] + i, _mm256_loadu_ps(src[c] + first));
        return;
    }
    const __m256 placed = _mm256_castsi256_ps(_mm256_cmpgt_epi32(at, _mm256_set1_epi32(-1)));
    for (int c = 0; c < N; ++c)
        _mm256_storeu_ps(out[c] + i, _mm256_mask_i32gather_ps(_mm256_setzero_ps(), src[c], at, placed, 4));
}

// out[c][i] = src[c][index[i]] for i in [0, n) and each of N planes, 0 where index[i] is negative,
// eight at a time. Eight cells that show eight neighbouring sources in order (most of a view: a
// surface moved by one shift) are copied with one load instead of a gather of eight. Each block of
// eight cells is read, and tested for a run of sources, once for all the planes (most of the cost
// of a plane's gather). N is fixed at compile time, so that the planes' loops unroll.
template <int N>
[[gnu::target("avx2")]] void gatherRowsAvx2(const float* const* src, float* const* out, const int* index,
                                            int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) gatherEight<N>(src, out, index, i);
    _mm256_zeroupper(); // see lv_engine_parallel.h
    for (; i < n; ++i)
        for (int c = 0; c < N; ++c) out[c][i] = index[i] >= 0 ? src[c][index[i]] : 0.0f;
}

// The least (Largest false) or the greatest of sixteen integers, through the masked forms over every
// lane: the compiler's own reductions and the plain forms start from an undefined register, which it
// then takes for one read uninitialised.
template <bool Largest>
[[gnu::target("avx2,avx512f,avx512vl"), gnu::always_inline]] inline __m512i pickOf(__m512i a, __m512i b) {
    const __mmask16 all = 0xFFFF;
    if constexpr (Largest)
        return _mm512_mask_max_epi32(a, all, a, b);
    else
        return _mm512_mask_min_epi32(a, all, a, b);
}

template <bool Largest>
[[gnu::target("avx2,avx512f,avx512vl"), gnu::always_inline]] inline int extremeOf(__m512i v) {
    const __mmask16 all = 0xFFFF;
    v = pickOf<Largest>(v, _mm512_mask_shuffle_i32x4(v, all, v, v, 0x4E));
    v = pickOf<Largest>(v, _mm512_mask_shuffle_i32x4(v, all, v, v, 0xB1));
    v = pickOf<Largest>(v, _mm512_mask_shuffle_epi32(v, all, v, _MM_PERM_BADC));
    v = pickOf<Largest>(v, _mm512_mask_shuffle_epi32(v, all, v, _MM_PERM_CDAB));
    return _mm512_cvtsi512_si32(v);
}

// gatherRowsAvx2 sixteen cells at a time where the processor has AVX-512. Sixteen cells that show
// sixteen neighbouring sources in order are one load per plane. Most other blocks (a fold, a stretch,
// the edge of a hole) show sources that lie within 32 of each other: those are picked from two loads
// by one permute per plane instead of sixteen gathered loads (the block's own halves tested for runs
// again gained nothing over the gathers). Copies alone, so the same floats; the last cells are
// gatherRowsAvx2's. `index` holds sources below n, or a negative mark for a cell without one.
template <int N>
[[gnu::target("avx2,avx512f,avx512vl")]] void gatherRowsAvx512(const float* const* src, float* const* out,
                                                               const int* index, int n) {
    const __m512i steps = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i none = _mm512_set1_epi32(-1);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512i at = _mm512_loadu_si512(index + i);
        const int first = index[i];
        if (first >= 0 &&
            _mm512_cmpneq_epi32_mask(at, _mm512_add_epi32(_mm512_set1_epi32(first), steps)) == 0) {
            for (int c = 0; c < N; ++c) _mm512_storeu_ps(out[c] + i, _mm512_loadu_ps(src[c] + first));
            continue;
        }
        const __mmask16 placed = _mm512_cmpgt_epi32_mask(at, none);
        if (placed == 0) {
            for (int c = 0; c < N; ++c) _mm512_storeu_ps(out[c] + i, _mm512_setzero_ps());
            continue;
        }
        const int lo = extremeOf<false>(_mm512_mask_blend_epi32(placed, _mm512_set1_epi32(INT_MAX), at));
        const int hi = extremeOf<true>(_mm512_mask_blend_epi32(placed, _mm512_set1_epi32(INT_MIN), at));
        if (hi - lo < 32) {
            // Sources lo .. lo + 31, those past the row's end not read.
            const int left = n - lo;
            const __mmask16 low = left >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << left) - 1u);
            const __mmask16 high = left >= 32   ? __mmask16(0xFFFF)
                                   : left <= 16 ? __mmask16(0)
                                                : __mmask16((1u << (left - 16)) - 1u);
            const __m512i from = _mm512_sub_epi32(at, _mm512_set1_epi32(lo));
            for (int c = 0; c < N; ++c)
                _mm512_storeu_ps(out[c] + i, _mm512_maskz_permutex2var_ps(
                                                 placed, _mm512_maskz_loadu_ps(low, src[c] + lo), from,
                                                 _mm512_maskz_loadu_ps(high, src[c] + lo + 16)));
            continue;
        }
        for (int c = 0; c < N; ++c)
            _mm512_storeu_ps(out[c] + i,
                             _mm512_mask_i32gather_ps(_mm512_setzero_ps(), placed, at, src[c], 4));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    float* rest[N];
    for (int c = 0; c < N; ++c) rest[c] = out[c] + i;
    gatherRowsAvx2<N>(src, rest, index + i, n - i);
}

// Sources x .. x + 7 placed one by one, as the plain loop places them.
[[gnu::always_inline]] inline void placeEachOfEight(const float* depthRow, const int* t, int x, int* idx,
                                                    float* zb, int& reach) {
    for (int k = x; k < x + 8; ++k) {
        const float zk = depthRow[k];
        const int tk = t[k];
        if (tk >= 0 && zk > zb[tk]) {
            zb[tk] = zk;
            idx[tk] = k;
            if (tk > reach) reach = tk;
        }
    }
}

// Eight sources from x, of depths z, that land on the eight cells from `first` in a row, inside the
// row of w cells, take them all at once; false, nothing written, when their cells are not those.
[[gnu::target("avx2"), gnu::always_inline]] inline bool
placeLinedEight(__m256 z, __m256i cells, int first, int x, int w, int* idx, float* zb, int& reach) {
    const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    if (first > w - 8 || _mm256_movemask_epi8(_mm256_cmpeq_epi32(
                             cells, _mm256_add_epi32(_mm256_set1_epi32(first), steps))) != -1)
        return false;
    _mm256_storeu_ps(zb + first, z);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(idx + first),
                        _mm256_add_epi32(_mm256_set1_epi32(x), steps));
    reach = first + 7;
    return true;
}

// The forward pass of a row over the sources [0, w): each source x whose cell t[x] is inside takes it
// when its depth is strictly greater than what the cell holds. Cells beyond every cell written so far
// are still empty, so eight sources that land on eight such cells in a row, each with a depth above
// the empty mark, all take theirs, as one by one they would: their depths and indices are stored at
// once (and eight whose cells past those never fall back take them without a cell's depth being read).
// Returns the source from which the plain loop goes on (a multiple of eight below w).
[[gnu::target("avx2")]] int placeRunsAvx2(const float* depthRow, const int* t, int w, int* idx, float* zb,
                                          int& reach) {
    const __m256 empty = _mm256_set1_ps(kEmptyDepth);
    const __m256i previous = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        const int first = t[x];
        const __m256 z = _mm256_loadu_ps(depthRow + x);
        if (first > reach && _mm256_movemask_ps(_mm256_cmp_ps(z, empty, _CMP_GT_OQ)) == 0xFF) {
            const __m256i cells = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + x));
            if (placeLinedEight(z, cells, first, x, w, idx, zb, reach)) continue;
            // Eight sources whose cells never fall back (a stretch leaves cells out, a squeeze puts two
            // on one): each cell is empty until the first of them lands on it, and one that lands where
            // the source before it did takes the cell only when nearer, as one by one they would. No
            // cell's depth is read, and which source takes a cell is selected, not branched on.
            if (_mm256_movemask_epi8(
                    _mm256_cmpgt_epi32(_mm256_permutevar8x32_epi32(cells, previous), cells)) == 0) {
                int cell = -1, shown = 0;
                float nearest = 0.0f;
                for (int k = x; k < x + 8; ++k) {
                    const int tk = t[k];
                    const float zk = depthRow[k];
                    const bool takes = tk != cell || zk > nearest;
                    nearest = takes ? zk : nearest;
                    shown = takes ? k : shown;
                    zb[tk] = nearest;
                    idx[tk] = shown;
                    cell = tk;
                }
                reach = cell;
                continue;
            }
        }
        placeEachOfEight(depthRow, t, x, idx, zb, reach);
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return x;
}

// placeRunsAvx2 where the processor has AVX-512: eight sources whose cells never fall back are placed
// without a loop over them. Each cell then goes to the first of the nearest sources that land on it
// (one by one, a later source takes a cell only when strictly nearer), and neighbouring sources share a
// cell: the winners of each group of lanes on one cell come from a running choice over the lanes, in
// three steps, and each group's last lane stores its cell's (no depth is NaN there, so the choice of the
// first nearest of any two parts is the same whichever way the parts are grouped). The same cells take
// the same depths and sources, so the same bits.
[[gnu::target("avx2,avx512f,avx512vl")]] int placeRunsAvx512(const float* depthRow, const int* t, int w,
                                                             int* idx, float* zb, int& reach) {
    const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 empty = _mm256_set1_ps(kEmptyDepth);
    const __m256i previous = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
    const __m256i noCell = _mm256_set1_epi32(-2), zero = _mm256_setzero_si256();
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        const int first = t[x];
        const __m256 z = _mm256_loadu_ps(depthRow + x);
        if (first > reach && _mm256_movemask_ps(_mm256_cmp_ps(z, empty, _CMP_GT_OQ)) == 0xFF) {
            const __m256i cells = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + x));
            const __m256i sources = _mm256_add_epi32(_mm256_set1_epi32(x), steps);
            if (placeLinedEight(z, cells, first, x, w, idx, zb, reach)) continue;
            if (_mm256_movemask_epi8(
                    _mm256_cmpgt_epi32(_mm256_permutevar8x32_epi32(cells, previous), cells)) == 0) {
                // Lane j takes the choice of lanes j - s and before on its cell (none on lanes below s,
                // whose cells there read -2) when its own is not strictly nearer.
                __m256i nearest = _mm256_castps_si256(z), shown = sources;
#define LV_PLACE_STEP(s)                                                                                     \
    {                                                                                                        \
        const __m256i before = _mm256_alignr_epi32(nearest, zero, 8 - (s));                                  \
        const __mmask8 keeps =                                                                               \
            _mm256_cmpeq_epi32_mask(_mm256_alignr_epi32(cells, noCell, 8 - (s)), cells) &                    \
            ~_mm256_cmp_ps_mask(_mm256_castsi256_ps(nearest), _mm256_castsi256_ps(before), _CMP_GT_OQ);      \
        nearest = _mm256_mask_blend_epi32(keeps, nearest, before);                                           \
        shown = _mm256_mask_blend_epi32(keeps, shown, _mm256_alignr_epi32(shown, zero, 8 - (s)));            \
    }
                LV_PLACE_STEP(1)
                LV_PLACE_STEP(2)
                LV_PLACE_STEP(4)
#undef LV_PLACE_STEP
                // The last lane on each cell (lane 7 always) holds the choice of every source there.
                const __mmask8 last = _mm256_cmpneq_epi32_mask(cells, _mm256_alignr_epi32(noCell, cells, 1));
                _mm256_mask_i32scatter_epi32(zb, last, cells, nearest, 4);
                _mm256_mask_i32scatter_epi32(idx, last, cells, shown, 4);
                reach = t[x + 7];
                continue;
            }
        }
        placeEachOfEight(depthRow, t, x, idx, zb, reach);
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return x;
}

// Whole blocks of eight cells of [i, n) that hold no -1 are passed over: the first i from which
// index[i] may be -1.
[[gnu::target("avx2")]] int nextHoleAvx2(const int* index, int i, int n) {
    const __m256i none = _mm256_set1_epi32(-1);
    for (; i + 8 <= n; i += 8) {
        const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index + i));
        const int holes = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(at, none)));
        if (holes != 0) {
            i += __builtin_ctz(unsigned(holes));
            break;
        }
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return i;
}

// Every sample of [z, z + n) set to the empty mark, eight at a time (the compiler stores one float a
// time for std::fill: four instructions per pixel, most of a row's own work outside its kernels).
[[gnu::target("avx2")]] void emptyDepthsAvx2(float* z, int n) {
    const __m256 empty = _mm256_set1_ps(kEmptyDepth);
    int i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(z + i, empty);
    _mm256_zeroupper(); // see lv_engine_parallel.h
    for (; i < n; ++i) z[i] = kEmptyDepth;
}
#endif

// zbuf cells [from, to) emptied.
void emptyDepths(std::vector<float>& zbuf, int from, int to) {
#if defined(LV_WARP_AVX2)
    if (detail::haveAvx2()) return emptyDepthsAvx2(zbuf.data() + from, to - from);
#endif
    std::fill(zbuf.begin() + from, zbuf.begin() + to, kEmptyDepth);
}

void rowTargets(const float* depthRow, int s0, int s1, double shiftPerDepth, double convergence, double limit,
                int w, int* t, double* pos = nullptr) {
#if defined(LV_WARP_AVX2)
    if (detail::haveAvx2())
        return rowTargetsAvx2(depthRow, s0, s1, shiftPerDepth, convergence, limit, w, t, pos);
#endif
    rowTargetsPlain(depthRow, s0, s1, shiftPerDepth, convergence, limit, w, t, pos);
}

// rowTargets (with positions) of the sources [0, w) for two eyes at once.
void rowTargetsTwo(const float* depthRow, double perDepthA, double perDepthB, double convergence,
                   double limit, int w, int* tA, double* posA, int* tB, double* posB) {
#if defined(LV_WARP_AVX2)
    if (detail::warpSixteenLanes())
        return rowTargetsTwoAvx512(depthRow, perDepthA, perDepthB, convergence, limit, w, tA, posA, tB, posB);
    if (detail::haveAvx2())
        return rowTargetsTwoAvx2(depthRow, perDepthA, perDepthB, convergence, limit, w, tA, posA, tB, posB);
#endif
    rowTargets(depthRow, 0, w, perDepthA, convergence, limit, w, tA, posA);
    rowTargets(depthRow, 0, w, perDepthB, convergence, limit, w, tB, posB);
}

// The first i of [from, n) where index[i] is -1 (a cell nothing landed on), else n.
int nextHole(const int* index, int from, int n) {
    int i = from;
#if defined(LV_WARP_AVX2)
    if (detail::haveAvx2()) i = nextHoleAvx2(index, i, n);
#endif
    while (i < n && index[i] != -1) ++i;
    return i;
}

void gatherRow(const float* src, const int* index, float* out, int n) {
#if defined(LV_WARP_AVX2)
    if (detail::warpSixteenLanes()) return gatherRowsAvx512<1>(&src, &out, index, n);
    if (detail::haveAvx2()) return gatherRowsAvx2<1>(&src, &out, index, n);
#endif
    for (int i = 0; i < n; ++i) out[i] = index[i] >= 0 ? src[index[i]] : 0.0f;
}

// gatherRow of `count` planes: out[c] from src[c], each with the same index.
void gatherRows(const float* const* src, float* const* out, int count, const int* index, int n) {
#if defined(LV_WARP_AVX2)
    if (detail::warpSixteenLanes() && count >= 1 && count <= 3) {
        if (count == 1) return gatherRowsAvx512<1>(src, out, index, n);
        if (count == 2) return gatherRowsAvx512<2>(src, out, index, n);
        return gatherRowsAvx512<3>(src, out, index, n);
    }
    if (detail::haveAvx2() && count >= 1 && count <= 3) {
        if (count == 1) return gatherRowsAvx2<1>(src, out, index, n);
        if (count == 2) return gatherRowsAvx2<2>(src, out, index, n);
        return gatherRowsAvx2<3>(src, out, index, n);
    }
#endif
    for (int c = 0; c < count; ++c) gatherRow(src[c], index, out[c], n);
}

// Whether plane c is among `planes` (bit c for plane c).
inline bool wanted(unsigned planes, int c) {
    return c >= 3 || ((planes >> c) & 1u) != 0;
}

// `index`, `zbuf` and `targets` are the caller's scratch rows of the image's width.
// Only the planes in `planes` (bit c for plane c) are written.
// Row y of the view goes to sample outRow of each plane of `out`, whose planes hold outPlane samples.
void warpRow(const Image& src, const float* depthRow, int y, double shiftPerDepth, double convergence,
             double limit, Image& out, size_t outPlane, size_t outRow, float* depthOut,
             std::vector<int>& index, std::vector<float>& zbuf, std::vector<int>& targets, unsigned planes,
             std::vector<double>& positions, std::vector<detail::SurfaceFill>& fills,
             bool targetsMade = false) {
    const int w = src.width;
    std::fill(index.begin(), index.end(), -1);
    emptyDepths(zbuf, 0, int(zbuf.size()));
    int* idx = index.data();
    float* zb = zbuf.data();
    int* tg = targets.data();

    // The positions are worked out with the cells: nearly every row of a photograph has a surface to
    // open, which reads them. With `targetsMade` the caller has made both (w of each).
    if (!targetsMade) {
        positions.resize(size_t(w));
        rowTargets(depthRow, 0, w, shiftPerDepth, convergence, limit, w, tg, positions.data());
    }
    const detail::SurfaceRow surfaceRow{&src, y, depthRow};
    const bool surfaces =
        detail::surfaceRowPositions(surfaceRow, shiftPerDepth, convergence, limit, positions, tg, true);
    int x = 0;
#if defined(LV_WARP_AVX2)
    int reach = -1; // the last cell written so far
    if (detail::warpSixteenLanes())
        x = placeRunsAvx512(depthRow, tg, w, idx, zb, reach);
    else if (detail::haveAvx2())
        x = placeRunsAvx2(depthRow, tg, w, idx, zb, reach);
#endif
    for (; x < w; ++x) {
        const float z = depthRow[x];
        const int t = tg[x];
        if (t >= 0 && z > zb[t]) {
            zb[t] = z;
            idx[t] = x;
        }
    }
    if (surfaces)
        detail::surfaceFills(surfaceRow, positions, tg, idx, zb, fills);
    else
        fills.clear();

    // The planes asked for are gathered a few at a time, each block of cells read once for them all;
    // then each takes its surfaces' values.
    const size_t plane = src.planeSize();
    const size_t row = size_t(y) * size_t(w);
    constexpr int kGathered = 3;
    for (int c0 = 0; c0 < src.channels; c0 += kGathered) {
        const float* s[kGathered];
        float* o[kGathered];
        int count = 0;
        for (int c = c0; c < std::min(src.channels, c0 + kGathered); ++c) {
            if (!wanted(planes, c)) continue;
            s[count] = src.data.data() + size_t(c) * plane + row;
            o[count] = out.data.data() + size_t(c) * outPlane + outRow;
            ++count;
        }
        if (count == 0) continue;
        gatherRows(s, o, count, idx, w);
        for (int k = 0; k < count; ++k)
            for (const detail::SurfaceFill& f : fills)
                o[k][f.cell] =
                    float(double(s[k][f.a]) + (double(s[k][f.a + 1]) - double(s[k][f.a])) * double(f.weight));
    }
    if (depthOut)
        for (int t = 0; t < w; ++t) depthOut[t] = idx[t] != -1 ? zb[t] : -1.0f;

    // Holes: each run without a source takes the farther of its two
    // neighbours (the left one on equal depth), so the background shows.
    for (int n = nextHole(idx, 0, w); n < w; n = nextHole(idx, n, w)) {
        int e = n;
        while (e < w && idx[e] == -1) ++e;
        int fill = -1;
        if (n > 0) {
            fill = n - 1;
            if (e < w && zb[e] < zb[n - 1]) fill = e;
        } else if (e < w) {
            fill = e;
        }
        if (fill >= 0) {
            for (int c = 0; c < src.channels; ++c) {
                if (!wanted(planes, c)) continue;
                float* o = out.data.data() + size_t(c) * outPlane + outRow;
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

// Where the sources (x, y), x in [c0, c1), of one row land in the splat: for
// source x the cell floor(x + sx), floor(y + sy) in lx[x - c0], ly[x - c0],
// and in lf[x - c0] 0 when it lands nowhere near the view, else
// 1 | ox << 1 | oy << 2, the centre cell floor(x + sx + 0.5), floor(y + sy +
// 0.5) being that cell moved by (ox, oy), each 0 or 1.
void landRowPlain(const Warp2D& g, const float* depthRow, int y, int c0, int c1, int w, int h, int32_t* lx,
                  int32_t* ly, int32_t* lf) {
    for (int x = c0; x < c1; ++x) {
        const size_t j = size_t(x - c0);
        double sx, sy;
        g.shift(x, y, depthRow[x], sx, sy);
        const double tx = x + sx;
        const double ty = y + sy;
        const double fx = std::floor(tx);
        const double fy = std::floor(ty);
        if (!(fx >= -1.0 && fx < double(w) && fy >= -1.0 && fy < double(h))) {
            lf[j] = 0;
            continue;
        }
        lx[j] = int32_t(fx);
        ly[j] = int32_t(fy);
        lf[j] = 1 | int32_t(std::floor(tx + 0.5) - fx) << 1 | int32_t(std::floor(ty + 0.5) - fy) << 2;
    }
}

// The part of the splat's key buffer one band writes: the cells [kx0, kx1) x
// [ky0, ky1) of a buffer kw cells wide whose first cell is (kx0, originY).
struct SplatBox {
    int kx0, kx1, ky0, ky1, originY, kw;
};

// What the splat needs of a source whose 2 x 2 block lies inside the box and
// which is nearer than an empty cell (its depth is above kEmptyDepth): the
// flag bit 8 is set in lf[j], the block's first cell is at po[j] and the
// centre cell at pc[j] in the box's buffer, and pk[j] is the source's key.
// Other sources leave po, pc and pk as anything. landRowPlain's results come
// first, lf's other bits unchanged, except that a source whose block has no
// cell in the box is given lf 0 too: it writes nothing there.
constexpr int32_t kSplatInside = 8;

void splatCellsPlain(const SplatBox& b, const float* depthRow, int y, int w, int c0, int c1,
                     const int32_t* lx, const int32_t* ly, int32_t* lf, int32_t* po, int32_t* pc,
                     uint64_t* pk) {
    for (int x = c0; x < c1; ++x) {
        const size_t j = size_t(x - c0);
        const int32_t x0 = lx[j], y0 = ly[j], f = lf[j];
        if (f == 0) continue;
        if (!(x0 + 1 >= b.kx0 && x0 < b.kx1 && y0 + 1 >= b.ky0 && y0 < b.ky1)) {
            lf[j] = 0;
            continue;
        }
        if (!(x0 >= b.kx0 && x0 + 1 < b.kx1 && y0 >= b.ky0 && y0 + 1 < b.ky1)) continue;
        const float z = depthRow[x];
        if (!(z > kEmptyDepth)) continue;
        lf[j] = f | kSplatInside;
        po[j] = (y0 - b.originY) * b.kw + (x0 - b.kx0);
        pc[j] = po[j] + ((f >> 1) & 1) + ((f >> 2) & 1) * b.kw;
        pk[j] = placeKey(z, uint32_t(size_t(y) * size_t(w) + size_t(x)));
    }
}

#if defined(LV_WARP_AVX2)
// Warp2D::shift four sources at a time, the same operations in the same order
// in double precision (the target has no fused multiply-add, so nothing is
// contracted): d holds their depths minus the convergence, x and y their
// positions.
struct Shift4 {
    __m256d dx, dy, half, parallax, scale, cx, cy, zero, lim;
};

[[gnu::target("avx2")]] inline Shift4 shift4Of(const Warp2D& g) {
    return {_mm256_set1_pd(g.dx),       _mm256_set1_pd(g.dy),    _mm256_set1_pd(0.5),
            _mm256_set1_pd(g.parallax), _mm256_set1_pd(g.scale), _mm256_set1_pd(g.cx),
            _mm256_set1_pd(g.cy),       _mm256_setzero_pd(),     _mm256_set1_pd(g.maxDisparity / 2.0)};
}

// Scaled: the warp zooms (its scale is not 0); Limited: it has a disparity
// limit (above 0). Both are known where the loops that call it are made:
// tested for every four sources, they took registers that the loops'
// constants were then reloaded into.
template <bool Scaled, bool Limited>
[[gnu::target("avx2"), gnu::always_inline]] inline void shift4(const Shift4& s, __m256d d, __m256d x,
                                                               __m256d y, __m256d& sx, __m256d& sy) {
    sx = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(d, s.dx), s.half), s.parallax);
    sy = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(d, s.dy), s.half), s.parallax);
    if constexpr (Scaled) {
        // max(d, 0) is d > 0 ? d : 0, NaN included.
        const __m256d k = _mm256_mul_pd(_mm256_max_pd(d, s.zero), s.scale);
        sx = _mm256_add_pd(sx, _mm256_mul_pd(_mm256_sub_pd(x, s.cx), k));
        sy = _mm256_add_pd(sy, _mm256_mul_pd(_mm256_sub_pd(y, s.cy), k));
    }
    if constexpr (Limited) {
        const __m256d len = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(sx, sx), _mm256_mul_pd(sy, sy)));
        const __m256d over = _mm256_cmp_pd(len, s.lim, _CMP_GT_OQ);
        const __m256d f = _mm256_div_pd(s.lim, len);
        sx = _mm256_blendv_pd(sx, _mm256_mul_pd(sx, f), over);
        sy = _mm256_blendv_pd(sy, _mm256_mul_pd(sy, f), over);
    }
}

// landRowPlain and then splatCellsPlain, four sources at a time in one pass:
// the same double operations in the same order (so every source lands on
// the same cells), then integer arithmetic and one float comparison, so the
// same results; what the first part finds stays in registers for the second
// instead of going through lx, ly and lf.
template <bool Scaled, bool Limited>
[[gnu::target("avx2")]] void landCellsAvx2(const Warp2D& g, const SplatBox& b, const float* depthRow, int y,
                                           int c0, int c1, int w, int h, int32_t* lx, int32_t* ly,
                                           int32_t* lf, int32_t* po, int32_t* pc, uint64_t* pk) {
    const Shift4 shift = shift4Of(g);
    const __m256d convergence = _mm256_set1_pd(g.convergence), half = _mm256_set1_pd(0.5);
    const __m256d yd = _mm256_set1_pd(double(y));
    const __m256d minusOne = _mm256_set1_pd(-1.0), wd = _mm256_set1_pd(double(w)),
                  hd = _mm256_set1_pd(double(h));
    const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m128i zero = _mm_setzero_si128(), inside = _mm_set1_epi32(kSplatInside);
    const __m128i one = _mm_set1_epi32(1), sign = _mm_set1_epi32(int32_t(0x80000000u));
    const __m128i left = _mm_set1_epi32(b.kx0 - 1), right = _mm_set1_epi32(b.kx1 - 1);
    const __m128i top = _mm_set1_epi32(b.ky0 - 1), bottom = _mm_set1_epi32(b.ky1 - 1);
    const __m128i kx0 = _mm_set1_epi32(b.kx0), originY = _mm_set1_epi32(b.originY), kw = _mm_set1_epi32(b.kw);
    const __m128i nearLeft = _mm_set1_epi32(b.kx0 - 2), nearTop = _mm_set1_epi32(b.ky0 - 2);
    const __m128i kx1 = _mm_set1_epi32(b.kx1), ky1 = _mm_set1_epi32(b.ky1);
    const __m128 empty = _mm_set1_ps(kEmptyDepth), zeroF = _mm_setzero_ps();
    // The source indices of (x, y) .. (x + 3, y); placeKey's low 32 bits are their complements.
    const uint32_t rowStart = uint32_t(size_t(y) * size_t(w));
    __m128i index =
        _mm_add_epi32(_mm_set1_epi32(int32_t(rowStart + uint32_t(c0))), _mm_setr_epi32(0, 1, 2, 3));
    const __m128i fourI = _mm_set1_epi32(4);
    // The columns x .. x + 3 (whole numbers: the steps are exact).
    const __m256d four = _mm256_set1_pd(4.0);
    __m256d xd = _mm256_setr_pd(double(c0), double(c0) + 1.0, double(c0) + 2.0, double(c0) + 3.0);
    int x = c0;
    for (; x + 4 <= c1; x += 4, xd = _mm256_add_pd(xd, four), index = _mm_add_epi32(index, fourI)) {
        const size_t j = size_t(x - c0);
        const __m128 z = _mm_loadu_ps(depthRow + x);
        // landRowPlain.
        const __m256d d = _mm256_sub_pd(_mm256_cvtps_pd(z), convergence);
        __m256d sx, sy;
        shift4<Scaled, Limited>(shift, d, xd, yd, sx, sy);
        const __m256d tx = _mm256_add_pd(xd, sx);
        const __m256d ty = _mm256_add_pd(yd, sy);
        const __m256d fx = _mm256_floor_pd(tx);
        const __m256d fy = _mm256_floor_pd(ty);
        const __m256d lands = _mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(fx, minusOne, _CMP_GE_OQ), _mm256_cmp_pd(fx, wd, _CMP_LT_OQ)),
            _mm256_and_pd(_mm256_cmp_pd(fy, minusOne, _CMP_GE_OQ), _mm256_cmp_pd(fy, hd, _CMP_LT_OQ)));
        const __m128i mask =
            _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(lands), evens));
        const __m128i ox = _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_floor_pd(_mm256_add_pd(tx, half)), fx));
        const __m128i oy = _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_floor_pd(_mm256_add_pd(ty, half)), fy));
        // Lanes that land nowhere keep garbage cells; their flags are 0.
        const __m128i f = _mm_and_si128(
            _mm_or_si128(one, _mm_or_si128(_mm_slli_epi32(ox, 1), _mm_slli_epi32(oy, 2))), mask);
        const __m128i x0 = _mm256_cvttpd_epi32(fx), y0 = _mm256_cvttpd_epi32(fy);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lx + j), x0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ly + j), y0);
        // splatCellsPlain. x0 >= kx0, x0 + 1 < kx1 (x0 < kx1 - 1), rows
        // alike: no sum can overflow.
        __m128i in = _mm_and_si128(_mm_cmpgt_epi32(x0, left), _mm_cmpgt_epi32(right, x0));
        in = _mm_and_si128(in, _mm_and_si128(_mm_cmpgt_epi32(y0, top), _mm_cmpgt_epi32(bottom, y0)));
        in = _mm_and_si128(in, _mm_castps_si128(_mm_cmpgt_ps(z, empty)));
        in = _mm_andnot_si128(_mm_cmpeq_epi32(f, zero), in);
        // x0 + 1 >= kx0 (x0 > kx0 - 2), x0 < kx1, rows alike: some cell of the block is in the box.
        __m128i touches = _mm_and_si128(_mm_cmpgt_epi32(x0, nearLeft), _mm_cmpgt_epi32(kx1, x0));
        touches =
            _mm_and_si128(touches, _mm_and_si128(_mm_cmpgt_epi32(y0, nearTop), _mm_cmpgt_epi32(ky1, y0)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lf + j),
                         _mm_or_si128(_mm_and_si128(f, touches), _mm_and_si128(in, inside)));
        const __m128i first =
            _mm_add_epi32(_mm_mullo_epi32(_mm_sub_epi32(y0, originY), kw), _mm_sub_epi32(x0, kx0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(po + j), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pc + j),
                         _mm_add_epi32(first, _mm_add_epi32(ox, _mm_mullo_epi32(oy, kw))));
        // placeKey: the depth's bits (-0 counted as +0) ordered as unsigned
        // integers, above the complement of the source index.
        const __m128i bits = _mm_castps_si128(_mm_add_ps(z, zeroF));
        const __m128i negative = _mm_srai_epi32(bits, 31);
        const __m128i ordered =
            _mm_blendv_epi8(_mm_or_si128(bits, sign), _mm_xor_si128(bits, _mm_set1_epi32(-1)), negative);
        const __m128i low = _mm_xor_si128(index, _mm_set1_epi32(-1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pk + j), _mm_unpacklo_epi32(low, ordered));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pk + j + 2), _mm_unpackhi_epi32(low, ordered));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    const size_t j = size_t(x - c0);
    landRowPlain(g, depthRow, y, x, c1, w, h, lx + j, ly + j, lf + j);
    splatCellsPlain(b, depthRow, y, w, x, c1, lx + j, ly + j, lf + j, po + j, pc + j, pk + j);
}

// shift4 eight sources at a time where the processor has AVX-512, the same operations in the same
// order (its callers turn contraction off), through the masked forms over every lane (max and square
// root): the plain ones start from an undefined register, which this compiler takes for one read
// uninitialised.
struct Shift8 {
    __m512d dx, dy, half, parallax, scale, cx, cy, zero, lim;
};

[[gnu::target("avx2,avx512f,avx512vl")]] inline Shift8 shift8Of(const Warp2D& g) {
    return {_mm512_set1_pd(g.dx),       _mm512_set1_pd(g.dy),    _mm512_set1_pd(0.5),
            _mm512_set1_pd(g.parallax), _mm512_set1_pd(g.scale), _mm512_set1_pd(g.cx),
            _mm512_set1_pd(g.cy),       _mm512_setzero_pd(),     _mm512_set1_pd(g.maxDisparity / 2.0)};
}

template <bool Scaled, bool Limited>
[[gnu::target("avx2,avx512f,avx512vl"), gnu::optimize("fp-contract=off"), gnu::always_inline]] inline void
shift8(const Shift8& s, __m512d d, __m512d x, __m512d y, __m512d& sx, __m512d& sy) {
    const __mmask8 all = 0xff;
    sx = _mm512_mul_pd(_mm512_mul_pd(_mm512_mul_pd(d, s.dx), s.half), s.parallax);
    sy = _mm512_mul_pd(_mm512_mul_pd(_mm512_mul_pd(d, s.dy), s.half), s.parallax);
    if constexpr (Scaled) {
        const __m512d k = _mm512_mul_pd(_mm512_maskz_max_pd(all, d, s.zero), s.scale);
        sx = _mm512_add_pd(sx, _mm512_mul_pd(_mm512_sub_pd(x, s.cx), k));
        sy = _mm512_add_pd(sy, _mm512_mul_pd(_mm512_sub_pd(y, s.cy), k));
    }
    if constexpr (Limited) {
        const __m512d len =
            _mm512_maskz_sqrt_pd(all, _mm512_add_pd(_mm512_mul_pd(sx, sx), _mm512_mul_pd(sy, sy)));
        const __mmask8 over = _mm512_cmp_pd_mask(len, s.lim, _CMP_GT_OQ);
        const __m512d f = _mm512_div_pd(s.lim, len);
        sx = _mm512_mask_blend_pd(over, sx, _mm512_mul_pd(sx, f));
        sy = _mm512_mask_blend_pd(over, sy, _mm512_mul_pd(sy, f));
    }
}

// landCellsAvx2 eight sources at a time where the processor has AVX-512: every lane takes its double
// operations in its order (contraction off: the target has fused multiply-add), then the same integer
// steps and float comparison on eight lanes, so the same cells, flags and keys; the last few sources
// are landCellsAvx2's.
template <bool Scaled, bool Limited>
[[gnu::target("avx2,avx512f,avx512vl"), gnu::optimize("fp-contract=off")]] void
landCellsAvx512(const Warp2D& g, const SplatBox& b, const float* depthRow, int y, int c0, int c1, int w,
                int h, int32_t* lx, int32_t* ly, int32_t* lf, int32_t* po, int32_t* pc, uint64_t* pk,
                ptrdiff_t ahead) {
    const Shift8 shift = shift8Of(g);
    const __m512d convergence = _mm512_set1_pd(g.convergence);
    const __m512d zeroD = _mm512_setzero_pd(), yd = _mm512_set1_pd(double(y));
    const __m512d minusOne = _mm512_set1_pd(-1.0), wd = _mm512_set1_pd(double(w)),
                  hd = _mm512_set1_pd(double(h));
    const __m256i zero = _mm256_setzero_si256(), inside = _mm256_set1_epi32(kSplatInside);
    const __m256i one = _mm256_set1_epi32(1), sign = _mm256_set1_epi32(int32_t(0x80000000u));
    const __m256i ones = _mm256_set1_epi32(-1);
    const __m256i kx0 = _mm256_set1_epi32(b.kx0), originY = _mm256_set1_epi32(b.originY);
    const __m256i kw = _mm256_set1_epi32(b.kw);
    // splatCellsPlain's tests on a landing cell (x0, y0), each pair of comparisons as one unsigned
    // one: x0 >= kx0 and x0 + 1 < kx1 is x0 - kx0 below kx1 - kx0 - 1 (not negative: the box has a
    // column), x0 + 1 >= kx0 and x0 < kx1 is x0 - kx0 + 1 below kx1 - kx0 + 1; rows alike. The
    // cells of sources that land are within a few image sizes of the box, so nothing wraps; the
    // lanes of those that land nowhere are masked off.
    const __m256i ky0 = _mm256_set1_epi32(b.ky0);
    const __m256i insideX = _mm256_set1_epi32(b.kx1 - b.kx0 - 1),
                  insideY = _mm256_set1_epi32(b.ky1 - b.ky0 - 1);
    const __m256i touchX = _mm256_set1_epi32(b.kx1 - b.kx0 + 1),
                  touchY = _mm256_set1_epi32(b.ky1 - b.ky0 + 1);
    const __m256 empty = _mm256_set1_ps(kEmptyDepth), zeroF = _mm256_setzero_ps();
    // Every lane, through the masked forms (conversions, max and square roots): the plain ones start
    // from an undefined register, which this compiler takes for one read uninitialised.
    const __mmask8 all = 0xff;
    const uint32_t rowStart = uint32_t(size_t(y) * size_t(w));
    __m256i index = _mm256_add_epi32(_mm256_set1_epi32(int32_t(rowStart + uint32_t(c0))),
                                     _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i eightI = _mm256_set1_epi32(8);
    const __m512d eight = _mm512_set1_pd(8.0);
    __m512d xd =
        _mm512_add_pd(_mm512_set1_pd(double(c0)), _mm512_setr_pd(0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0));
    int x = c0;
    for (; x + 8 <= c1; x += 8, xd = _mm512_add_pd(xd, eight), index = _mm256_add_epi32(index, eightI)) {
        const size_t j = size_t(x - c0);
        // A hint only: the depths the next source row will read (see landCells).
        if (ahead != 0) _mm_prefetch(reinterpret_cast<const char*>(depthRow + x + ahead), _MM_HINT_T0);
        const __m256 z = _mm256_loadu_ps(depthRow + x);
        // landRowPlain, with shift4's steps.
        const __m512d d = _mm512_sub_pd(_mm512_mask_cvtps_pd(zeroD, all, z), convergence);
        __m512d sx, sy;
        shift8<Scaled, Limited>(shift, d, xd, yd, sx, sy);
        const __m512d tx = _mm512_add_pd(xd, sx);
        const __m512d ty = _mm512_add_pd(yd, sy);
        const __m512d fx = _mm512_floor_pd(tx);
        const __m512d fy = _mm512_floor_pd(ty);
        const __mmask8 lands =
            _mm512_cmp_pd_mask(fx, minusOne, _CMP_GE_OQ) & _mm512_cmp_pd_mask(fx, wd, _CMP_LT_OQ) &
            _mm512_cmp_pd_mask(fy, minusOne, _CMP_GE_OQ) & _mm512_cmp_pd_mask(fy, hd, _CMP_LT_OQ);
        const __m256i ox = _mm512_mask_cvttpd_epi32(
            zero, all, _mm512_sub_pd(_mm512_floor_pd(_mm512_add_pd(tx, shift.half)), fx));
        const __m256i oy = _mm512_mask_cvttpd_epi32(
            zero, all, _mm512_sub_pd(_mm512_floor_pd(_mm512_add_pd(ty, shift.half)), fy));
        // Lanes that land nowhere keep garbage cells; their flags are 0.
        const __m256i x0 = _mm512_mask_cvttpd_epi32(zero, all, fx),
                      y0 = _mm512_mask_cvttpd_epi32(zero, all, fy);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lx + j), x0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ly + j), y0);
        // splatCellsPlain, as in landCellsAvx2, on the lanes that land.
        const __m256i atX = _mm256_sub_epi32(x0, kx0), atY = _mm256_sub_epi32(y0, ky0);
        const __mmask8 in = _mm256_mask_cmplt_epu32_mask(lands, atX, insideX) &
                            _mm256_cmplt_epu32_mask(atY, insideY) & _mm256_cmp_ps_mask(z, empty, _CMP_GT_OS);
        const __mmask8 touches = _mm256_mask_cmplt_epu32_mask(lands, _mm256_add_epi32(atX, one), touchX) &
                                 _mm256_cmplt_epu32_mask(_mm256_add_epi32(atY, one), touchY);
        const __m256i f = _mm256_maskz_or_epi32(
            touches, one, _mm256_or_si256(_mm256_slli_epi32(ox, 1), _mm256_slli_epi32(oy, 2)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lf + j), _mm256_mask_or_epi32(f, in, f, inside));
        const __m256i first = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(y0, originY), kw), atX);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(po + j), first);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pc + j),
                            _mm256_add_epi32(first, _mm256_add_epi32(ox, _mm256_mullo_epi32(oy, kw))));
        // placeKey, as in landCellsAvx2; the unpacks pair lanes within each half, the permutes put the
        // halves in order.
        const __m256i bits = _mm256_castps_si256(_mm256_add_ps(z, zeroF));
        const __m256i negative = _mm256_srai_epi32(bits, 31);
        const __m256i ordered =
            _mm256_blendv_epi8(_mm256_or_si256(bits, sign), _mm256_xor_si256(bits, ones), negative);
        const __m256i low = _mm256_xor_si256(index, ones);
        const __m256i lo = _mm256_unpacklo_epi32(low, ordered), hi = _mm256_unpackhi_epi32(low, ordered);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pk + j), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pk + j + 4), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    const size_t j = size_t(x - c0);
    landCellsAvx2<Scaled, Limited>(g, b, depthRow, y, x, c1, w, h, lx + j, ly + j, lf + j, po + j, pc + j,
                                   pk + j);
}
#endif

// Where the sources [c0, c1) of row y land (landRowPlain) and what the splat
// needs of them (splatCellsPlain). `ahead`, when not 0, is how far after
// depthRow the next source row's depths lie, which are asked for meanwhile:
// the rows are read a stretch of each at a time, which the processor's own
// prefetching does not follow, and waiting for them was a ninth of the widest
// loop's time.
void landCells(const Warp2D& g, const SplatBox& b, const float* depthRow, int y, int c0, int c1, int w, int h,
               int32_t* lx, int32_t* ly, int32_t* lf, int32_t* po, int32_t* pc, uint64_t* pk,
               ptrdiff_t ahead) {
#if defined(LV_WARP_AVX2)
    if (detail::warpSixteenLanes()) {
        const auto land =
            g.scale != 0.0
                ? (g.maxDisparity > 0.0 ? &landCellsAvx512<true, true> : &landCellsAvx512<true, false>)
                : (g.maxDisparity > 0.0 ? &landCellsAvx512<false, true> : &landCellsAvx512<false, false>);
        land(g, b, depthRow, y, c0, c1, w, h, lx, ly, lf, po, pc, pk, ahead);
        return;
    }
    if (detail::haveAvx2()) {
        const auto land =
            g.scale != 0.0
                ? (g.maxDisparity > 0.0 ? &landCellsAvx2<true, true> : &landCellsAvx2<true, false>)
                : (g.maxDisparity > 0.0 ? &landCellsAvx2<false, true> : &landCellsAvx2<false, false>);
        land(g, b, depthRow, y, c0, c1, w, h, lx, ly, lf, po, pc, pk);
        return;
    }
#endif
    landRowPlain(g, depthRow, y, c0, c1, w, h, lx, ly, lf);
    splatCellsPlain(b, depthRow, y, w, c0, c1, lx, ly, lf, po, pc, pk);
}

// A source's depth test at its centre: a placed key is above cur | low
// exactly when its depth (the upper half) is nearer than cur's.
[[gnu::always_inline]] inline void splatNearer(uint64_t& cell, uint64_t kz) {
    const uint64_t cur = cell;
    cell = kz > (cur | 0xFFFFFFFFu) ? kz : cur;
}

[[gnu::always_inline]] inline void splatWhileEmpty(uint64_t& cell, uint64_t kz) {
    cell = cell != 0 ? cell : kz;
}

// One source inside the box (block's first cell `first`, centre `centre`):
// the depth test, then the block's cells taken while empty, its left column
// only when the block last placed (first cell `previous`) is not just left
// of it, since that block's right column is this one's left.
[[gnu::always_inline]] inline void splatSourceInside(uint64_t* keys, size_t kw, int32_t first, int32_t centre,
                                                     uint64_t kz, int64_t& previous) {
    uint64_t* const p = keys + first;
    splatNearer(keys[centre], kz);
    if (int64_t(first) != previous + 1) {
        splatWhileEmpty(p[0], kz);
        splatWhileEmpty(p[kw], kz);
    }
    splatWhileEmpty(p[1], kz);
    splatWhileEmpty(p[kw + 1], kz);
    previous = first;
}

// Source j taken on its own and j moved past it: placed when it lands inside the box, passed over
// when it lands nowhere (lf 0); false, j unmoved, for any other source, which ends the run.
[[gnu::always_inline]] inline bool splatAlone(uint64_t* keys, size_t kw, const int32_t* lf, const int32_t* po,
                                              const int32_t* pc, const uint64_t* pk, size_t& j,
                                              int64_t& previous) {
    const int32_t f = lf[j];
    if ((f & kSplatInside) == 0) {
        if (f != 0) return false;
        ++j;
        return true;
    }
    splatSourceInside(keys, kw, po[j], pc[j], pk[j], previous);
    ++j;
    return true;
}

// The end of a run of lined-up sources, its last source j - 1: that source's depth test, then its
// right column, cells `next` and `next` + kw, taken while empty.
[[gnu::always_inline]] inline void splatRunEnd(uint64_t* keys, size_t kw, const int32_t* pc,
                                               const uint64_t* pk, size_t j, int64_t next) {
    const uint64_t kz = pk[j - 1];
    splatNearer(keys[pc[j - 1]], kz);
    uint64_t* const right = keys + next;
    splatWhileEmpty(right[0], kz);
    splatWhileEmpty(right[kw], kz);
}

// The sources j, j + 1, ... below n of one row that landCells marked
// kSplatInside, placed into the key buffer `keys` (kw cells a row), and those
// that land nowhere (lf 0) passed over, until the first other source, whose
// j is returned (n when none is left). Its own small function, so that the
// loop keeps everything it reads in registers. The centre takes the depth
// test (a placed source's key is above 0 | low, so it takes an empty
// centre), then the four cells take the source while empty, which leaves
// the centre as it is now, never empty.
[[gnu::noinline]] size_t splatInsideRun(uint64_t* keys, size_t kw, const int32_t* lf, const int32_t* po,
                                        const int32_t* pc, const uint64_t* pk, size_t j, size_t n) {
    // The first cell of the block last placed here. A cell once taken is
    // never empty again, so when this block starts one cell right of that
    // one, its left column (that block's right one) is taken already and
    // only its right column can still be empty: the common case, since
    // neighbouring sources land on neighbouring cells.
    int64_t previous = INT64_MIN;
    while (j < n && splatAlone(keys, kw, lf, po, pc, pk, j, previous)) {
    }
    return j;
}

#if defined(LV_WARP_AVX2)
// One source's operation on four cells of the splat at once (see
// splatInsideRunAvx2): with the source's key k in each lane, the depth test
// where `centre` is set, else the take-while-empty. Lane masks are read
// from their top bit only, so the depth test compares the keys' upper
// halves: a placed key is above cur | low exactly when its upper half (the
// depth) is above cur's, an unsigned order taken by the signed comparison
// with the sign bits flipped (kFlipped is k with its sign bit flipped). A key
// of 0 changes nothing.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d
splatOnFour(__m256d cur, __m256d k, __m256i kFlipped, __m256d centre, __m256i sign) {
    const __m256i c = _mm256_castpd_si256(cur);
    const __m256d empty = _mm256_castsi256_pd(_mm256_cmpeq_epi64(c, _mm256_setzero_si256()));
    const __m256d nearer = _mm256_castsi256_pd(_mm256_cmpgt_epi32(kFlipped, _mm256_xor_si256(c, sign)));
    return _mm256_blendv_pd(cur, k, _mm256_blendv_pd(empty, nearer, centre));
}

// Whether the four sources j .. j + 3 lie inside with their blocks side by
// side in one row (their first cells po[j] .. po[j] + 3).
[[gnu::target("avx2"), gnu::always_inline]] inline bool splatLined(const int32_t* lf, const int32_t* po,
                                                                   size_t j) {
    const __m128i insideFlag = _mm_set1_epi32(kSplatInside);
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lf + j));
    const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(po + j));
    const __m128i ok =
        _mm_and_si128(_mm_cmpeq_epi32(_mm_and_si128(f, insideFlag), insideFlag),
                      _mm_cmpeq_epi32(_mm_sub_epi32(o, _mm_shuffle_epi32(o, 0)), _mm_setr_epi32(0, 1, 2, 3)));
    return _mm_movemask_ps(_mm_castsi128_ps(ok)) == 0xF;
}

// Four cells of one row: first the operations of the sources before (keys
// kBefore, centres atBefore, the cells their right columns), then those of
// the sources whose left columns they are (k, at); a source's centre is the
// cell where its offset equals rightAt, leftAt respectively.
[[gnu::target("avx2"), gnu::always_inline]] inline void
splatRowOfFour(uint64_t* cells, __m256d kBefore, __m256i kBeforeFlipped, __m256i atBefore, __m256i rightAt,
               __m256d k, __m256i kFlipped, __m256i at, __m256i leftAt, __m256i sign) {
    __m256d cur = _mm256_loadu_pd(reinterpret_cast<const double*>(cells));
    cur = splatOnFour(cur, kBefore, kBeforeFlipped,
                      _mm256_castsi256_pd(_mm256_cmpeq_epi64(atBefore, rightAt)), sign);
    cur = splatOnFour(cur, k, kFlipped, _mm256_castsi256_pd(_mm256_cmpeq_epi64(at, leftAt)), sign);
    _mm256_storeu_pd(reinterpret_cast<double*>(cells), cur);
}

// splatInsideRun where sources land on neighbouring blocks of one row, four
// at a time (their first cells po[j] .. po[j] + 3 and on, most of a view):
// each cell then receives from each source one operation, the depth test
// when it is that source's centre, else the take-while-empty, and only the
// order of the operations on one cell matters. Cell i of four (in both
// rows) is the right column of source i - 1 (the last of the four before,
// for the first cell; none at the start of a run) and the left column of
// source i: it takes their operations in that order, four lanes at once.
// The right column of a run's last source is done on its own at the end.
// Sources that do not line up are taken one at a time, as splatInsideRun
// does.
[[gnu::target("avx2"), gnu::noinline]] size_t splatInsideRunAvx2(uint64_t* keys, size_t kw, const int32_t* lf,
                                                                 const int32_t* po, const int32_t* pc,
                                                                 const uint64_t* pk, size_t j, size_t n) {
    const __m256i sign = _mm256_set1_epi64x(INT64_MIN);
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi64x(1),
                  below = _mm256_set1_epi64x(int64_t(kw)), belowRight = _mm256_set1_epi64x(int64_t(kw) + 1);
    // As in splatInsideRun.
    int64_t previous = INT64_MIN;
    while (j < n) {
        if (j + 4 <= n && splatLined(lf, po, j)) {
            // The last source's key and centre (its offset in its block: 0,
            // 1, kw or kw + 1) before these four; none (key 0) at first.
            __m256i lastKey = zero, lastAt = _mm256_set1_epi64x(-1);
            int32_t first = po[j];
            for (;;) {
                uint64_t* const p = keys + first;
                const __m256i at = _mm256_cvtepi32_epi64(
                    _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pc + j)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(po + j))));
                const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pk + j));
                // Lane i: source i - 1 of these four, or the last one before.
                const __m256i kBefore =
                    _mm256_blend_epi32(_mm256_permute4x64_epi64(k, _MM_SHUFFLE(2, 1, 0, 0)), lastKey, 0x03);
                const __m256i atBefore =
                    _mm256_blend_epi32(_mm256_permute4x64_epi64(at, _MM_SHUFFLE(2, 1, 0, 0)), lastAt, 0x03);
                const __m256i kf = _mm256_xor_si256(k, sign), kBeforeF = _mm256_xor_si256(kBefore, sign);
                const __m256d kd = _mm256_castsi256_pd(k), kBeforeD = _mm256_castsi256_pd(kBefore);
                splatRowOfFour(p, kBeforeD, kBeforeF, atBefore, one, kd, kf, at, zero, sign);
                splatRowOfFour(p + kw, kBeforeD, kBeforeF, atBefore, belowRight, kd, kf, at, below, sign);
                lastKey = _mm256_permute4x64_epi64(k, _MM_SHUFFLE(3, 3, 3, 3));
                lastAt = _mm256_permute4x64_epi64(at, _MM_SHUFFLE(3, 3, 3, 3));
                j += 4;
                if (!(j + 4 <= n && po[j] == first + 4 && splatLined(lf, po, j))) break;
                first += 4;
            }
            // The right column of the run's last source.
            splatRunEnd(keys, kw, pc, pk, j, int64_t(first) + 4);
            previous = first + 3;
            continue;
        }
        if (!splatAlone(keys, kw, lf, po, pc, pk, j, previous)) break;
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return j;
}

// One source's operation on eight cells of the splat at once, as splatOnFour: with the source's key
// k in each lane, the depth test where `centre` is set (k above cur | low), else the take-while-empty.
// A key of 0 changes nothing.
[[gnu::target("avx2,avx512f,avx512vl"), gnu::always_inline]] inline __m512i
splatOnEight(__m512i cur, __m512i k, __mmask8 centre, __m512i low) {
    const __mmask8 empty = _mm512_cmpeq_epi64_mask(cur, _mm512_setzero_si512());
    const __mmask8 nearer = _mm512_cmpgt_epu64_mask(k, _mm512_or_si512(cur, low));
    return _mm512_mask_mov_epi64(cur, __mmask8((centre & nearer) | (~centre & empty)), k);
}

// splatInsideRunAvx2 where the processor has AVX-512, in steps over up to eight cells of a row: from
// source j, the k sources (1 to 8) that lie inside with their blocks side by side (first cells
// po[j] .. po[j] + k - 1). Cell i of the step is the right column of source i - 1 (for the first
// cell, of the source last placed when its block lay just left; none else) and the left column of
// source i, and takes their operations in that order, eight lanes at once; fewer than eight
// sources also take the right column of their last one, at cell k. Eight leave their last one's
// right column for the next step, or for its own operations before the next source (whose block
// lies elsewhere). A source that lines up with none after it is a step of one. Every cell so
// receives the same operations in the same order as on the narrower loops, so the same keys. The
// cells, keys and flags past those taken are masked off, as are sources at or past n.
[[gnu::target("avx2,avx512f,avx512vl"), gnu::noinline]] size_t
splatInsideRunAvx512(uint64_t* keys, size_t kw, const int32_t* lf, const int32_t* po, const int32_t* pc,
                     const uint64_t* pk, size_t j, size_t n) {
    const __m512i low = _mm512_set1_epi64(int64_t(0xFFFFFFFFu));
    const __m512i zero8 = _mm512_setzero_si512(), one8 = _mm512_set1_epi64(1),
                  below8 = _mm512_set1_epi64(int64_t(kw)), belowRight8 = _mm512_set1_epi64(int64_t(kw) + 1);
    const __m256i insideFlag = _mm256_set1_epi32(kSplatInside);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Lane i: lane i - 1 (lane 0 is replaced by the source before).
    const __m512i before = _mm512_setr_epi64(0, 0, 1, 2, 3, 4, 5, 6);
    // The source whose right column is still to take (the last of eight), or none (SIZE_MAX):
    // its key, its centre's offset in its block and its right column's first cell.
    size_t pending = SIZE_MAX;
    uint64_t lastKey = 0;
    int64_t lastAt = -1;
    int32_t next = 0;
    while (j < n) {
        const int32_t f = lf[j];
        if ((f & kSplatInside) == 0) {
            if (f != 0) break; // another source: the caller takes it
            ++j;               // lands nowhere
            continue;
        }
        const int32_t first = po[j];
        if (pending != SIZE_MAX && first != next) {
            splatRunEnd(keys, kw, pc, pk, pending + 1, next);
            pending = SIZE_MAX;
        }
        const __mmask8 valid = n - j >= 8 ? __mmask8(0xff) : __mmask8((1u << (n - j)) - 1u);
        const __m256i o = _mm256_maskz_loadu_epi32(valid, po + j);
        const __m256i fl = _mm256_maskz_loadu_epi32(valid, lf + j);
        const __mmask8 lined = _mm256_mask_test_epi32_mask(valid, fl, insideFlag) &
                               _mm256_cmpeq_epi32_mask(_mm256_sub_epi32(o, _mm256_set1_epi32(first)), lanes);
        // Lane 0 is lined, so 1 <= k <= 8.
        const unsigned k = unsigned(__builtin_ctz(~unsigned(lined)));
        const __mmask8 sources = __mmask8((1u << k) - 1u);
        const __mmask8 cells = k < 8 ? __mmask8((1u << (k + 1)) - 1u) : __mmask8(0xff);
        const __m512i at = _mm512_maskz_cvtepi32_epi64(
            sources, _mm256_sub_epi32(_mm256_maskz_loadu_epi32(sources, pc + j), o));
        const __m512i key = _mm512_maskz_loadu_epi64(sources, pk + j);
        const bool carried = pending != SIZE_MAX;
        const __m512i kBefore = _mm512_mask_permutexvar_epi64(
            _mm512_set1_epi64(carried ? int64_t(lastKey) : 0), 0xfe, before, key);
        const __m512i atBefore =
            _mm512_mask_permutexvar_epi64(_mm512_set1_epi64(carried ? lastAt : -1), 0xfe, before, at);
        // The upper row, then the lower, as splatRowOfFour.
        uint64_t* const p = keys + first;
        __m512i cur = _mm512_maskz_loadu_epi64(cells, p);
        cur = splatOnEight(cur, kBefore, _mm512_cmpeq_epi64_mask(atBefore, one8), low);
        cur = splatOnEight(cur, key, _mm512_cmpeq_epi64_mask(at, zero8), low);
        _mm512_mask_storeu_epi64(p, cells, cur);
        cur = _mm512_maskz_loadu_epi64(cells, p + kw);
        cur = splatOnEight(cur, kBefore, _mm512_cmpeq_epi64_mask(atBefore, belowRight8), low);
        cur = splatOnEight(cur, key, _mm512_cmpeq_epi64_mask(at, below8), low);
        _mm512_mask_storeu_epi64(p + kw, cells, cur);
        pending = SIZE_MAX;
        if (k == 8) {
            pending = j + 7;
            lastKey = pk[j + 7];
            lastAt = int64_t(pc[j + 7] - po[j + 7]);
            next = first + 8;
        }
        j += k;
    }
    if (pending != SIZE_MAX) splatRunEnd(keys, kw, pc, pk, pending + 1, next);
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return j;
}
#endif

// The position (u, v) of the source that a view pixel (X, Y) showing source
// pixel i reads with bilinear interpolation: the view pixel's offset from
// where i landed, divided by i's zoom, limited to one pixel around i and to
// the image.
void readPositionPlain(const Warp2D& g, const float* dep, int w, int h, uint32_t i, int X, int Y, double& u,
                       double& v) {
    const int sx0 = int(i % uint32_t(w));
    const int sy0 = int(i / uint32_t(w));
    const float z = dep[i];
    double sx, sy;
    g.shift(sx0, sy0, z, sx, sy);
    const double fx = sx0 + sx;
    const double fy = sy0 + sy;
    double m = 1.0;
    if (g.scale != 0.0) {
        const double dz = double(z) - g.convergence;
        m = 1.0 + (dz > 0.0 ? dz : 0.0) * g.scale;
        if (m <= 0.000001) m = 1.0;
    }
    u = std::clamp(sx0 + (X - fx) / m, sx0 - 1.0, sx0 + 1.0);
    v = std::clamp(sy0 + (Y - fy) / m, sy0 - 1.0, sy0 + 1.0);
    if (u != u) u = sx0; // cannot happen for a placed pixel; keeps the index in range
    if (v != v) v = sy0;
    u = std::clamp(u, 0.0, double(w - 1));
    v = std::clamp(v, 0.0, double(h - 1));
}

// readPositionPlain for the view pixels (X0 + j, Y), j < count, whose keys
// are keys[j]; pixels without a source (key 0) get any position.
void readPositionsPlain(const Warp2D& g, const float* dep, int w, int h, const uint64_t* keys, int X0,
                        int count, int Y, double* us, double* vs) {
    for (int j = 0; j < count; ++j)
        if (keys[j] != 0) readPositionPlain(g, dep, w, h, sourceOf(keys[j]), X0 + j, Y, us[j], vs[j]);
}

#if defined(LV_WARP_AVX2)
// std::clamp(v, lo, hi) four at a time: lo below lo, hi above hi, else v (NaN too).
// The processor's max(a, b) is a > b ? a : b and its min(a, b) a < b ? a : b
// (the second operand on NaN or equal zeros), so max(lo, v) is v < lo ? lo : v
// and min(hi, that) takes hi only above hi: the same two choices as two
// comparisons and two blends, in half the instructions.
[[gnu::target("avx2")]] inline __m256d clamp4(__m256d v, __m256d lo, __m256d hi) {
    return _mm256_min_pd(hi, _mm256_max_pd(lo, v));
}

// The rows floor(i / w) of source indices i below 2^31 (as doubles), with
// `inverse` = 1 / w rounded, where the processor's divider took longer than
// the rest of readPositions' steps: i * inverse lies within (i / w) 2^-51 of
// i / w, closer than 1 / w (as i < 2^31), so its floor is the quotient q, or
// q - 1 where w divides i and the product falls just short; i - floor * w is
// exact (whole numbers below 2^53) and reaches w only in that case, which
// adds the one back. The division's own quotient lies within half an ulp of
// i / w, also closer than 1 / w, so its floor is q too: the same bits.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d sourceRows4(__m256d i, __m256d w,
                                                                       __m256d inverse) {
    const __m256d q = _mm256_floor_pd(_mm256_mul_pd(i, inverse));
    const __m256d under = _mm256_cmp_pd(_mm256_sub_pd(i, _mm256_mul_pd(q, w)), w, _CMP_GE_OQ);
    return _mm256_add_pd(q, _mm256_and_pd(under, _mm256_set1_pd(1.0)));
}

[[gnu::target("avx2,avx512f,avx512vl"), gnu::optimize("fp-contract=off"), gnu::always_inline]] inline __m512d
sourceRows8(__m512d i, __m512d w, __m512d inverse) {
    const __m512d q = _mm512_floor_pd(_mm512_mul_pd(i, inverse));
    const __mmask8 under = _mm512_cmp_pd_mask(_mm512_sub_pd(i, _mm512_mul_pd(q, w)), w, _CMP_GE_OQ);
    return _mm512_mask_add_pd(q, under, q, _mm512_set1_pd(1.0));
}

// readPositionsPlain four pixels at a time: the same operations in the same
// order in double precision (the source's row and column come from an exact
// quotient, see sourceRows4: the index is below 2^31).
template <bool Scaled, bool Limited>
[[gnu::target("avx2")]] void readPositionsAvx2(const Warp2D& g, const float* dep, int w, int h,
                                               const uint64_t* keys, int X0, int count, int Y, double* us,
                                               double* vs) {
    const Shift4 shift = shift4Of(g);
    const __m256d convergence = _mm256_set1_pd(g.convergence), scale = _mm256_set1_pd(g.scale);
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0), tiny = _mm256_set1_pd(0.000001);
    const __m256d wd = _mm256_set1_pd(double(w)), inverse = _mm256_set1_pd(1.0 / double(w));
    const __m256d right = _mm256_set1_pd(double(w - 1)), bottom = _mm256_set1_pd(double(h - 1));
    const __m256d yd = _mm256_set1_pd(double(Y));
    const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m256i odds = _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7);
    const __m128i sign = _mm_set1_epi32(int32_t(0x80000000u));
    // The view columns X0 + j .. X0 + j + 3 (whole numbers: the steps are exact).
    const __m256d four = _mm256_set1_pd(4.0);
    __m256d xd = _mm256_setr_pd(double(X0), double(X0) + 1.0, double(X0) + 2.0, double(X0) + 3.0);
    int j = 0;
    for (; j + 4 <= count; j += 4, xd = _mm256_add_pd(xd, four)) {
        const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + j));
        const __m128i low = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(k, evens));
        const __m128i empty = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(_mm256_cmpeq_epi64(k, _mm256_setzero_si256()), evens));
        // sourceOf, with index 0 for pixels without a source.
        const __m128i idx = _mm_andnot_si128(empty, _mm_xor_si128(low, _mm_set1_epi32(-1)));
        // The source's depth is the key's upper half, placeKey's order undone,
        // not a load from the depth map: four loads there, scattered over
        // the rows the sources come from, were most of this function's time.
        // It is the depth map's value, with -0 as +0, which gives the same
        // position (a zero d only ever adds to a whole column or row).
        const __m128i ordered = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(k, odds));
        const __m128 zf =
            _mm_blendv_ps(_mm_castsi128_ps(_mm_xor_si128(ordered, _mm_set1_epi32(-1))),
                          _mm_castsi128_ps(_mm_xor_si128(ordered, sign)), _mm_castsi128_ps(ordered));
        const __m256d zd = _mm256_cvtps_pd(zf);
        const __m256d id = _mm256_cvtepi32_pd(idx);
        const __m256d sy0 = sourceRows4(id, wd, inverse);
        const __m256d sx0 = _mm256_sub_pd(id, _mm256_mul_pd(sy0, wd));
        const __m256d d = _mm256_sub_pd(zd, convergence);
        __m256d sx, sy;
        shift4<Scaled, Limited>(shift, d, sx0, sy0, sx, sy);
        __m256d m = one;
        if constexpr (Scaled) {
            m = _mm256_add_pd(one, _mm256_mul_pd(_mm256_max_pd(d, zero), scale));
            m = _mm256_blendv_pd(m, one, _mm256_cmp_pd(m, tiny, _CMP_LE_OQ));
        }
        const __m256d fx = _mm256_add_pd(sx0, sx);
        const __m256d fy = _mm256_add_pd(sy0, sy);
        __m256d du = _mm256_sub_pd(xd, fx), dv = _mm256_sub_pd(yd, fy);
        // A division by 1 gives its dividend exactly: four sources at or
        // behind the convergence depth (a zoom of 1) skip the divider, which
        // this loop otherwise waits for.
        if (Scaled && _mm256_movemask_pd(_mm256_cmp_pd(m, one, _CMP_NEQ_UQ)) != 0) {
            du = _mm256_div_pd(du, m);
            dv = _mm256_div_pd(dv, m);
        }
        __m256d u = _mm256_add_pd(sx0, du);
        __m256d v = _mm256_add_pd(sy0, dv);
        u = clamp4(u, _mm256_sub_pd(sx0, one), _mm256_add_pd(sx0, one));
        v = clamp4(v, _mm256_sub_pd(sy0, one), _mm256_add_pd(sy0, one));
        u = _mm256_blendv_pd(u, sx0, _mm256_cmp_pd(u, u, _CMP_UNORD_Q));
        v = _mm256_blendv_pd(v, sy0, _mm256_cmp_pd(v, v, _CMP_UNORD_Q));
        _mm256_storeu_pd(us + j, clamp4(u, zero, right));
        _mm256_storeu_pd(vs + j, clamp4(v, zero, bottom));
    }
    readPositionsPlain(g, dep, w, h, keys + j, X0 + j, count - j, Y, us + j, vs + j);
}

// readPositionsAvx2 eight pixels at a time where the processor has AVX-512: every lane takes its
// double operations in its order (contraction off: the target has fused multiply-add; the
// processor's max, min and floor pick as the four-lane ones do), so the same positions; the last
// few pixels are readPositionsAvx2's.
template <bool Scaled, bool Limited>
[[gnu::target("avx2,avx512f,avx512vl"), gnu::optimize("fp-contract=off")]] void
readPositionsAvx512(const Warp2D& g, const float* dep, int w, int h, const uint64_t* keys, int X0, int count,
                    int Y, double* us, double* vs, ptrdiff_t ahead) {
    const Shift8 shift = shift8Of(g);
    const __m512d convergence = _mm512_set1_pd(g.convergence);
    const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0), tiny = _mm512_set1_pd(0.000001);
    const __m512d wd = _mm512_set1_pd(double(w)), inverse = _mm512_set1_pd(1.0 / double(w));
    const __m512d right = _mm512_set1_pd(double(w - 1)), bottom = _mm512_set1_pd(double(h - 1));
    const __m512d yd = _mm512_set1_pd(double(Y)), eight = _mm512_set1_pd(8.0);
    const __m256i ones = _mm256_set1_epi32(-1), sign = _mm256_set1_epi32(int32_t(0x80000000u));
    // Every lane, through the masked forms (conversions, shifts, max, min and square roots): the
    // plain ones start from an undefined register, which this compiler takes for one read
    // uninitialised.
    const __mmask8 all = 0xff;
    __m512d xd =
        _mm512_add_pd(_mm512_set1_pd(double(X0)), _mm512_setr_pd(0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0));
    int j = 0;
    for (; j + 8 <= count; j += 8, xd = _mm512_add_pd(xd, eight)) {
        // A hint only: the keys the next row will read, into the second
        // cache (see readPositions).
        if (ahead != 0) _mm_prefetch(reinterpret_cast<const char*>(keys + j + ahead), _MM_HINT_T1);
        const __m512i k = _mm512_loadu_si512(keys + j);
        const __mmask8 empty = _mm512_cmpeq_epi64_mask(k, _mm512_setzero_si512());
        // sourceOf, with index 0 for pixels without a source.
        const __m256i idx =
            _mm256_maskz_xor_epi32(__mmask8(~empty), _mm512_maskz_cvtepi64_epi32(all, k), ones);
        // The source's depth from the key's upper half, as in readPositionsAvx2.
        const __m256i ordered = _mm512_maskz_cvtepi64_epi32(all, _mm512_maskz_srli_epi64(all, k, 32));
        const __m256 zf = _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_xor_si256(ordered, ones)),
                                           _mm256_castsi256_ps(_mm256_xor_si256(ordered, sign)),
                                           _mm256_castsi256_ps(ordered));
        const __m512d zd = _mm512_mask_cvtps_pd(zero, all, zf);
        const __m512d id = _mm512_mask_cvtepi32_pd(zero, all, idx);
        const __m512d sy0 = sourceRows8(id, wd, inverse);
        const __m512d sx0 = _mm512_sub_pd(id, _mm512_mul_pd(sy0, wd));
        const __m512d d = _mm512_sub_pd(zd, convergence);
        __m512d sx, sy;
        shift8<Scaled, Limited>(shift, d, sx0, sy0, sx, sy);
        __m512d m = one;
        if constexpr (Scaled) {
            m = _mm512_add_pd(one, _mm512_mul_pd(_mm512_maskz_max_pd(all, d, zero), shift.scale));
            m = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(m, tiny, _CMP_LE_OQ), m, one);
        }
        const __m512d fx = _mm512_add_pd(sx0, sx);
        const __m512d fy = _mm512_add_pd(sy0, sy);
        __m512d du = _mm512_sub_pd(xd, fx), dv = _mm512_sub_pd(yd, fy);
        // As in readPositionsAvx2, a zoom of 1 in every lane skips the divider.
        if (Scaled && _mm512_cmp_pd_mask(m, one, _CMP_NEQ_UQ) != 0) {
            du = _mm512_div_pd(du, m);
            dv = _mm512_div_pd(dv, m);
        }
        __m512d u = _mm512_add_pd(sx0, du);
        __m512d v = _mm512_add_pd(sy0, dv);
        u = _mm512_maskz_min_pd(all, _mm512_add_pd(sx0, one),
                                _mm512_maskz_max_pd(all, _mm512_sub_pd(sx0, one), u));
        v = _mm512_maskz_min_pd(all, _mm512_add_pd(sy0, one),
                                _mm512_maskz_max_pd(all, _mm512_sub_pd(sy0, one), v));
        u = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(u, u, _CMP_UNORD_Q), u, sx0);
        v = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(v, v, _CMP_UNORD_Q), v, sy0);
        _mm512_storeu_pd(us + j, _mm512_maskz_min_pd(all, right, _mm512_maskz_max_pd(all, zero, u)));
        _mm512_storeu_pd(vs + j, _mm512_maskz_min_pd(all, bottom, _mm512_maskz_max_pd(all, zero, v)));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    readPositionsAvx2<Scaled, Limited>(g, dep, w, h, keys + j, X0 + j, count - j, Y, us + j, vs + j);
}
#endif

#if defined(LV_WARP_AVX2)
// One bilinear read of four pixels from their taps a, b (upper row) and c0, d
// (lower row): a zero weight's tap is taken unweighted, as the one-pixel path
// does.
struct TapWeights {
    __m256d ax, bx, ay, by, flatX, flatY;
};

[[gnu::target("avx2"), gnu::always_inline]] inline __m256d blendTaps(__m256d a, __m256d b, __m256d c0,
                                                                     __m256d d, const TapWeights& t) {
    __m256d top = _mm256_add_pd(_mm256_mul_pd(a, t.bx), _mm256_mul_pd(b, t.ax));
    top = _mm256_blendv_pd(top, a, t.flatX);
    __m256d bot = _mm256_add_pd(_mm256_mul_pd(c0, t.bx), _mm256_mul_pd(d, t.ax));
    bot = _mm256_blendv_pd(bot, c0, t.flatX);
    const __m256d val = _mm256_add_pd(_mm256_mul_pd(top, t.by), _mm256_mul_pd(bot, t.ay));
    return _mm256_blendv_pd(val, top, t.flatY);
}

// The bilinear read-back of four neighbouring view pixels dst .. dst + 3 at
// the source positions us[0..3], vs[0..3] (see eye2D's sampleTo), when all
// four lie left of the last column and above the last row, so that both
// neighbours of each tap exist: the same double operations in the same
// order, a zero weight's tap skipped by taking the unweighted sample, as the
// one-pixel path does. False, with nothing written, when a position lies
// on the last column or row. Channels is the plane count when it is known
// here (0: `channels`): a known count unrolls the planes' loop, whose own
// steps were a sixth of the instructions. The planes of `out` hold outPlane
// samples each.
template <int Channels>
[[gnu::target("avx2")]] bool sample4Avx2(const float* src, size_t plane, int channels, int w, int h,
                                         const double* us, const double* vs, float* out, size_t outPlane,
                                         size_t dst) {
    if constexpr (Channels > 0) channels = Channels;
    const __m256d u = _mm256_loadu_pd(us), v = _mm256_loadu_pd(vs);
    const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(u, _mm256_set1_pd(double(w - 1)), _CMP_LT_OQ),
                                         _mm256_cmp_pd(v, _mm256_set1_pd(double(h - 1)), _CMP_LT_OQ));
    if (_mm256_movemask_pd(inside) != 0xF) return false;
    // The positions are at least 0, so truncation is the floor.
    const __m128i ix = _mm256_cvttpd_epi32(u), iy = _mm256_cvttpd_epi32(v);
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    const __m256d ax = _mm256_sub_pd(u, _mm256_cvtepi32_pd(ix));
    const __m256d ay = _mm256_sub_pd(v, _mm256_cvtepi32_pd(iy));
    const __m256d bx = _mm256_sub_pd(one, ax), by = _mm256_sub_pd(one, ay);
    const TapWeights weights{
        ax, bx, ay, by, _mm256_cmp_pd(ax, zero, _CMP_EQ_OQ), _mm256_cmp_pd(ay, zero, _CMP_EQ_OQ)};
    alignas(16) int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at),
                    _mm_add_epi32(_mm_mullo_epi32(iy, _mm_set1_epi32(w)), ix));
    // The common case: the four read the same two source rows, within eight
    // columns of the first one's left tap. Then each row's eight samples are
    // loaded once and the taps picked out of them (the same samples as the
    // pairs). The eight end within the plane.
    const __m128i six = _mm_set1_epi32(6);
    const __m128i rel = _mm_sub_epi32(ix, _mm_shuffle_epi32(ix, 0));
    const __m128i oneRow = _mm_and_si128(_mm_cmpeq_epi32(iy, _mm_shuffle_epi32(iy, 0)),
                                         _mm_cmpeq_epi32(_mm_max_epu32(rel, six), six));
    if (_mm_movemask_ps(_mm_castsi128_ps(oneRow)) == 0xF && size_t(at[0]) + size_t(w) + 8 <= plane) {
        const __m256i left = _mm256_castsi128_si256(rel);
        const __m256i right = _mm256_castsi128_si256(_mm_add_epi32(rel, _mm_set1_epi32(1)));
#pragma GCC unroll 4
        for (int c = 0; c < channels; ++c) {
            const float* sp = src + size_t(c) * plane + at[0];
            const __m256 upper = _mm256_loadu_ps(sp), lower = _mm256_loadu_ps(sp + w);
            const __m256d a = detail::pickSamples(upper, left), b = detail::pickSamples(upper, right);
            const __m256d c0 = detail::pickSamples(lower, left), d = detail::pickSamples(lower, right);
            _mm_storeu_ps(out + size_t(c) * outPlane + dst, _mm256_cvtpd_ps(blendTaps(a, b, c0, d, weights)));
        }
        return true;
    }
#pragma GCC unroll 4
    for (int c = 0; c < channels; ++c) {
        const float* sp = src + size_t(c) * plane;
        __m256d a, b, c0, d;
        detail::samplePairs(sp, at, a, b);
        detail::samplePairs(sp + w, at, c0, d);
        _mm_storeu_ps(out + size_t(c) * outPlane + dst, _mm256_cvtpd_ps(blendTaps(a, b, c0, d, weights)));
    }
    return true;
}

// The view pixels j, j + 1, ... of one row, four at a time while all four
// have a source (keys[j + k] not 0) and sample4Avx2 takes them, up to
// `count`; returns the first j it did not take. Written at index first + j
// of the output planes (outPlane samples each), with the source depths into
// od when it is given. Its own function, so that the loop calls sample4Avx2
// directly.
template <int Channels>
[[gnu::target("avx2")]] int sampleRunAvx2(const float* src, size_t plane, int channels, int w, int h,
                                          const uint64_t* keys, const float* dep, const double* us,
                                          const double* vs, float* out, size_t outPlane, float* od,
                                          size_t first, int j, int count) {
    for (; j + 4 <= count; j += 4) {
        const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + j));
        if (_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(k, _mm256_setzero_si256()))) != 0)
            break;
        const size_t p = first + size_t(j);
        if (!sample4Avx2<Channels>(src, plane, channels, w, h, us + j, vs + j, out, outPlane, p)) break;
        if (od)
            for (int q = 0; q < 4; ++q) od[p + size_t(q)] = dep[sourceOf(keys[j + q])];
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return j;
}
#endif

#if defined(LV_WARP_AVX2)
// The smallest of the eight lanes of v, in every lane.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i lanesMin(__m256i v) {
    v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm256_min_epi32(v, _mm256_permute2x128_si256(v, v, 1));
}

// The samples at the low eight of `at` from the 32 of upper then lower, as doubles (a function of its
// own, not a lambda: one compiler gives lambdas none of their function's target).
[[gnu::target("avx2,avx512f,avx512vl"), gnu::always_inline]] inline __m512d
pickEight(__m512 upper, __m512i at, __m512 lower) {
    const __mmask8 all = 0xff;
    return _mm512_maskz_cvtps_pd(all,
                                 _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(
                                     all, _mm512_castps_pd(_mm512_permutex2var_ps(upper, at, lower)), 0)));
}

// sample4Avx2 eight view pixels at a time where the processor has AVX-512, for eight whose taps
// lie within two neighbouring source rows and sixteen columns from their smallest row and column
// (the base): then the three rows of sixteen samples from the base are loaded once per plane and
// every tap picked out of two of them, where the four-pixel form gathers the taps of a group that
// straddles two rows pair by pair. Every lane takes blendTaps' double operations in their order
// (contraction off: the target has fused multiply-add), so the same samples. False, with nothing
// written, when a position lies on the last column or row, the eight reach farther, or the rows
// loaded would end past the plane. Masked forms over every lane: the plain ones start from an
// undefined register, which this compiler takes for one read uninitialised.
template <int Channels>
[[gnu::target("avx2,avx512f,avx512vl"), gnu::optimize("fp-contract=off"), gnu::always_inline]] inline bool
sample8Avx512(const float* src, size_t plane, int channels, int w, int h, const double* us, const double* vs,
              float* out, size_t outPlane, size_t dst) {
    if constexpr (Channels > 0) channels = Channels;
    const __mmask8 all = 0xff;
    const __m512d u = _mm512_loadu_pd(us), v = _mm512_loadu_pd(vs);
    const __mmask8 inside = _mm512_cmp_pd_mask(u, _mm512_set1_pd(double(w - 1)), _CMP_LT_OQ) &
                            _mm512_cmp_pd_mask(v, _mm512_set1_pd(double(h - 1)), _CMP_LT_OQ);
    if (inside != all) return false;
    // The positions are at least 0, so truncation is the floor.
    const __m256i ix = _mm512_maskz_cvttpd_epi32(all, u), iy = _mm512_maskz_cvttpd_epi32(all, v);
    const __m256i baseX = lanesMin(ix), baseY = lanesMin(iy);
    const __m256i across = _mm256_sub_epi32(ix, baseX), down = _mm256_sub_epi32(iy, baseY);
    // Left taps at most 14 columns right of the base, so that the right taps fall within the
    // sixteen samples too.
    const __mmask8 near = _mm256_cmple_epu32_mask(across, _mm256_set1_epi32(14)) &
                          _mm256_cmple_epu32_mask(down, _mm256_set1_epi32(1));
    const size_t base = size_t(uint32_t(_mm256_cvtsi256_si32(baseY))) * size_t(w) +
                        size_t(uint32_t(_mm256_cvtsi256_si32(baseX)));
    if (near != all || base + 2 * size_t(w) + 16 > plane) return false;
    // A hint only: the source row below the three, which the next view row
    // is the first to read, into the second cache: waiting for the first
    // loads of each new source row was a sixth of this loop's time.
    if (base + 3 * size_t(w) + 16 <= plane)
        for (int c = 0; c < channels; ++c)
            _mm_prefetch(reinterpret_cast<const char*>(src + size_t(c) * plane + base + 3 * size_t(w)),
                         _MM_HINT_T1);
    const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0);
    const __m512d ax = _mm512_sub_pd(u, _mm512_mask_cvtepi32_pd(zero, all, ix));
    const __m512d ay = _mm512_sub_pd(v, _mm512_mask_cvtepi32_pd(zero, all, iy));
    const __m512d bx = _mm512_sub_pd(one, ax), by = _mm512_sub_pd(one, ay);
    const __mmask8 flatX = _mm512_cmp_pd_mask(ax, zero, _CMP_EQ_OQ);
    const __mmask8 flatY = _mm512_cmp_pd_mask(ay, zero, _CMP_EQ_OQ);
    // A lane's left tap: sample `across` of the first of two rows, or of the second.
    const __m256i left8 = _mm256_add_epi32(across, _mm256_slli_epi32(down, 4));
    const __m512i left = _mm512_castsi256_si512(left8);
    const __m512i right = _mm512_castsi256_si512(_mm256_add_epi32(left8, _mm256_set1_epi32(1)));
#pragma GCC unroll 4
    for (int c = 0; c < channels; ++c) {
        const float* sp = src + size_t(c) * plane + base;
        const __m512 row0 = _mm512_loadu_ps(sp), row1 = _mm512_loadu_ps(sp + w),
                     row2 = _mm512_loadu_ps(sp + 2 * size_t(w));
        const __m512d a = pickEight(row0, left, row1), b = pickEight(row0, right, row1);
        const __m512d c0 = pickEight(row1, left, row2), d = pickEight(row1, right, row2);
        // blendTaps.
        __m512d top = _mm512_add_pd(_mm512_mul_pd(a, bx), _mm512_mul_pd(b, ax));
        top = _mm512_mask_blend_pd(flatX, top, a);
        __m512d bot = _mm512_add_pd(_mm512_mul_pd(c0, bx), _mm512_mul_pd(d, ax));
        bot = _mm512_mask_blend_pd(flatX, bot, c0);
        __m512d val = _mm512_add_pd(_mm512_mul_pd(top, by), _mm512_mul_pd(bot, ay));
        val = _mm512_mask_blend_pd(flatY, val, top);
        _mm256_storeu_ps(out + size_t(c) * outPlane + dst, _mm512_maskz_cvtpd_ps(all, val));
    }
    return true;
}

// sampleRunAvx2 eight pixels at a time where sample8Avx512 takes them, else four at a time where
// sample4Avx2 does (so a run goes on past a group the wider loop leaves); the same samples.
template <int Channels>
[[gnu::target("avx2,avx512f,avx512vl"), gnu::optimize("fp-contract=off")]] int
sampleRunAvx512(const float* src, size_t plane, int channels, int w, int h, const uint64_t* keys,
                const float* dep, const double* us, const double* vs, float* out, size_t outPlane, float* od,
                size_t first, int j, int count) {
    for (;;) {
        const size_t p = first + size_t(j);
        int taken = 0;
        if (j + 8 <= count) {
            const __m512i k = _mm512_loadu_si512(keys + j);
            if (_mm512_test_epi64_mask(k, k) == 0xff &&
                sample8Avx512<Channels>(src, plane, channels, w, h, us + j, vs + j, out, outPlane, p))
                taken = 8;
        }
        if (taken == 0 && j + 4 <= count) {
            const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + j));
            if (_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(k, _mm256_setzero_si256()))) == 0 &&
                sample4Avx2<Channels>(src, plane, channels, w, h, us + j, vs + j, out, outPlane, p))
                taken = 4;
        }
        if (taken == 0) break;
        if (od)
            for (int q = 0; q < taken; ++q) od[p + size_t(q)] = dep[sourceOf(keys[j + q])];
        j += taken;
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return j;
}
#endif

#if defined(LV_WARP_AVX2)
// detail::sourceRows eight indices at a time, then four, as readPositionsAvx512 and readPositionsAvx2
// take them; k, the first index not taken, moves on past those taken.
[[gnu::target("avx2,avx512f,avx512vl"), gnu::optimize("fp-contract=off")]] void
sourceRowsAvx512(const int32_t* indices, size_t count, int w, double* rows, size_t& k) {
    const __m512d wd = _mm512_set1_pd(double(w)), inverse = _mm512_set1_pd(1.0 / double(w));
    for (; k + 8 <= count; k += 8) {
        const __m256i i = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(indices + k));
        _mm512_storeu_pd(rows + k, sourceRows8(_mm512_maskz_cvtepi32_pd(0xff, i), wd, inverse));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
}

[[gnu::target("avx2")]] void sourceRowsAvx2(const int32_t* indices, size_t count, int w, double* rows,
                                            size_t& k) {
    const __m256d wd = _mm256_set1_pd(double(w)), inverse = _mm256_set1_pd(1.0 / double(w));
    for (; k + 4 <= count; k += 4) {
        const __m128i i = _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices + k));
        _mm256_storeu_pd(rows + k, sourceRows4(_mm256_cvtepi32_pd(i), wd, inverse));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
}
#endif

} // namespace

void detail::sourceRows(const int32_t* indices, size_t count, int w, double* rows) {
    size_t k = 0;
#if defined(LV_WARP_AVX2)
    if (detail::warpSixteenLanes()) sourceRowsAvx512(indices, count, w, rows, k);
    if (detail::haveAvx2()) sourceRowsAvx2(indices, count, w, rows, k);
#endif
    for (; k < count; ++k) rows[k] = std::floor(double(indices[k]) / double(w));
}

namespace {

// The read positions of view pixels (X0 + j, Y), j < count, whose keys are
// keys[j]; `ahead`, when not 0, is how far after keys the next row's keys
// lie, which are asked for meanwhile: the splat wrote the key rows long
// before, and waiting for them was a sixth of the widest loop's time.
void readPositions(const Warp2D& g, const float* dep, int w, int h, const uint64_t* keys, int X0, int count,
                   int Y, double* us, double* vs, ptrdiff_t ahead) {
#if defined(LV_WARP_AVX2)
    if (detail::warpSixteenLanes()) {
        const auto read = g.scale != 0.0 ? (g.maxDisparity > 0.0 ? &readPositionsAvx512<true, true>
                                                                 : &readPositionsAvx512<true, false>)
                                         : (g.maxDisparity > 0.0 ? &readPositionsAvx512<false, true>
                                                                 : &readPositionsAvx512<false, false>);
        read(g, dep, w, h, keys, X0, count, Y, us, vs, ahead);
        return;
    }
    if (detail::haveAvx2()) {
        const auto read =
            g.scale != 0.0
                ? (g.maxDisparity > 0.0 ? &readPositionsAvx2<true, true> : &readPositionsAvx2<true, false>)
                : (g.maxDisparity > 0.0 ? &readPositionsAvx2<false, true> : &readPositionsAvx2<false, false>);
        read(g, dep, w, h, keys, X0, count, Y, us, vs);
        return;
    }
#endif
    readPositionsPlain(g, dep, w, h, keys, X0, count, Y, us, vs);
}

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
// `kept`, when given, holds the row's finite range (lo, hi) as finiteRange gives it.
int rowReach(const float* depthRow, int w, double shiftPerDepth, double convergence, double limit,
             const float* kept = nullptr) {
    double reach = limit; // a limited shift: every pixel, whatever its depth
    if (!(limit > 0.0)) {
        // Non-finite depths shift by an infinite or NaN amount: they land nowhere.
        float lo, hi;
        if (kept) {
            lo = kept[0];
            hi = kept[1];
        } else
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
                    std::vector<float>& zbuf, std::vector<int>& targets, std::vector<int>& shown,
                    std::vector<double>& positions, std::vector<detail::SurfaceFill>& fills,
                    std::vector<float>& cells, const float* keptRange) {
    const int w = src.width;
    const int reach = rowReach(depthRow, w, shiftPerDepth, convergence, limit, keptRange);
    if (reach < 0) return false;
    // Whether the row has surfaces to open is a matter of the whole row: its
    // cells are made a piece at a time until one shows a surface to open,
    // and beyond that only as far as the span needs them.
    targets.resize(size_t(w));
    int* tg = targets.data();
    const detail::SurfaceRow surfaceRow{&src, y, depthRow};
    bool surfaces = false;
    int made = 0; // tg[0 .. made) are made
    constexpr int kPiece = 512;
    while (made < w && !surfaces) {
        const int to = std::min(w, made + kPiece);
        rowTargets(depthRow, made, to, shiftPerDepth, convergence, limit, w, tg);
        surfaces = detail::surfaceRowUneven(surfaceRow, shiftPerDepth, tg, std::max(0, made - 1), to);
        made = to;
    }
    // An opened fold moves a pixel at most the row's spread of shifts (below
    // 2 x reach) farther, and a fold reaches less than four spreads on.
    const int pushed = surfaces ? 2 * reach + 2 : 0;
    const int chain = 8 * reach + 4;
    // Targets [t0, t1), and every source that can land on them (or fill them
    // as a surface).
    const int t0 = std::max(0, x0 - kHoleSlack), t1 = std::min(w, x1 + kHoleSlack);
    const int s0 = std::max(0, t0 - reach - pushed), s1 = std::min(w, t1 + reach + pushed);
    // The cells of the sources that can reach the span (the folds' run-up
    // before them only moves positions).
    if (s1 > made) rowTargets(depthRow, made, s1, shiftPerDepth, convergence, limit, w, tg);
    if (surfaces) {
        if (shiftPerDepth > 0.0)
            detail::surfaceSpanPositions(surfaceRow, shiftPerDepth, convergence, limit, positions, tg,
                                         std::max(0, s0 - chain), s1 + 1);
        else
            detail::surfaceSpanPositions(surfaceRow, shiftPerDepth, convergence, limit, positions, tg, s0 - 1,
                                         std::min(w, s1 + chain));
    }
    std::fill(index.begin() + t0, index.begin() + t1, -1);
    emptyDepths(zbuf, t0, t1);
    int* idx = index.data();
    float* zb = zbuf.data();
    // The sources in the same order as warpRow visits them, so every target
    // ends with the same winner.
    for (int x = s0; x < s1; ++x) {
        const float z = depthRow[x];
        const int t = tg[x];
        if (t >= t0 && t < t1 && z > zb[t]) {
            zb[t] = z;
            idx[t] = x;
        }
    }
    // The surfaces' cells among the targets (the pairs of the sources above
    // reach every one of them; cells outside are not read).
    if (surfaces)
        detail::surfaceSpanFills(surfaceRow, positions, tg, idx, zb, fills, s0, s1);
    else
        fills.clear();

    // Which target each pixel of [x0, x1) shows: itself when placed (or
    // filled as a surface), else the farther neighbour of its hole run (the
    // left one on equal depth), -1 for a row without any placed pixel.
    shown.resize(size_t(x1 - x0));
    for (int n = x0; n < x1;) {
        if (idx[n] != -1) {
            shown[size_t(n - x0)] = n;
            ++n;
            continue;
        }
        int b = n;
        while (b > t0 && idx[b - 1] == -1) --b;
        int e = n;
        while (e < t1 && idx[e] == -1) ++e;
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
    if (!fills.empty()) cells.resize(size_t(t1 - t0));
    for (int c = 0; c < src.channels; ++c) {
        const float* s = src.data.data() + size_t(c) * plane + row;
        float* o = out.data.data() + size_t(c) * plane + row;
        if (fills.empty()) {
            for (int x = x0; x < x1; ++x) {
                const int t = shown[size_t(x - x0)];
                o[x] = t >= 0 ? s[idx[t]] : 0.0f;
            }
            continue;
        }
        // The targets' values as warpRow leaves them before the holes: the
        // source shown, then the surfaces' values in their order.
        float* v = cells.data() - t0;
        for (int t = t0; t < t1; ++t) v[t] = idx[t] >= 0 ? s[idx[t]] : 0.0f;
        for (const detail::SurfaceFill& f : fills)
            if (f.cell >= t0 && f.cell < t1)
                v[f.cell] = float(double(s[f.a]) + (double(s[f.a + 1]) - double(s[f.a])) * double(f.weight));
        for (int x = x0; x < x1; ++x) {
            const int t = shown[size_t(x - x0)];
            o[x] = t >= 0 ? v[t] : 0.0f;
        }
    }
    if (depthOut)
        for (int x = x0; x < x1; ++x) {
            const int t = shown[size_t(x - x0)];
            depthOut[x] = t >= 0 ? zb[t] : -1.0f;
        }
    return true;
}

// The scratch rows of the horizontal warp on one thread, kept from call to call: an eye band of a few
// rows would otherwise allocate and zero three image-wide rows every time (every row fills what it
// reads of them). The warp's blocks never wait on other work, so a thread uses them for one row at a
// time.
struct RowScratch {
    std::vector<int> index, targets, shown;
    std::vector<float> zbuf, cells;
    std::vector<double> positions;
    std::vector<int> secondTargets; // the second eye's of a pair made at once
    std::vector<double> secondPositions;
    std::vector<detail::SurfaceFill> fills;
};

RowScratch& rowScratchOfThisThread(size_t width) {
    thread_local RowScratch scratch;
    scratch.index.resize(width);
    scratch.targets.resize(width);
    scratch.zbuf.resize(width);
    return scratch;
}

// The horizontal warp of the rows [rowFrom, rowTo) (each row is warped on its
// own); of those rows only the columns [colFrom, colTo) are asked for.
// Only the planes in `planes` are written (all of them where a narrow region is asked for).
void eyeHorizontal(const Image& src, const Image& depth, Image& out, double parallax, double convergence,
                   double dx, double maxDisparity, const Progress& progress, Image* outDepth, int rowFrom,
                   int rowTo, int colFrom, int colTo, unsigned planes = ~0u,
                   const float* keptRows = nullptr) {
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
            RowScratch& scratch = rowScratchOfThisThread(size_t(w));
            std::vector<int>& index = scratch.index;
            std::vector<int>& targets = scratch.targets;
            std::vector<float>& zbuf = scratch.zbuf;
            std::vector<int>& shown = scratch.shown;
            const int y0 = first + int(b) * kProgressRows;
            const int y1 = std::min(h, y0 + kProgressRows);
            for (int y = y0; y < y1; ++y) {
                const size_t row = size_t(y) * size_t(w);
                float* rowDepthOut = outDepth ? outDepth->data.data() + row : nullptr;
                float range[2] = {0.0f, 0.0f};
                if (keptRows) {
                    range[0] = keptRows[y];
                    range[1] = keptRows[size_t(s.height) + size_t(y)];
                }
                if (narrow && warpRowColumns(s, d + row, y, shiftPerDepth, convergence, limit, c0, c1, out,
                                             rowDepthOut, index, zbuf, targets, shown, scratch.positions,
                                             scratch.fills, scratch.cells, keptRows ? range : nullptr))
                    continue;
                warpRow(s, d + row, y, shiftPerDepth, convergence, limit, out, s.planeSize(), row,
                        rowDepthOut, index, zbuf, targets, planes, scratch.positions, scratch.fills);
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

void detail::renderEyeHorizontalPlanes(const Image& src, const Image& depth, Image& out, double parallax,
                                       double convergence, double dx, double maxDisparity, unsigned planes,
                                       Image* outDepth) {
    eyeHorizontal(src, depth, out, parallax, convergence, dx, maxDisparity, {}, outDepth, 0, INT_MAX, 0,
                  INT_MAX, planes);
}

namespace {

// Whether rows y0 .. y1 - 1 of `src` can be warped into `out` (and `outDepth`) as a band, as
// renderEyeHorizontalRows asks.
bool bandWarpable(const Image& src, const Image& depth, int y0, int y1, const Image& out,
                  const Image* outDepth) {
    if (!detail::wholeImage(&src) || !detail::wholeImageOfSize(&depth, src.width, src.height)) return false;
    if (y0 < 0 || y1 > src.height || y0 > y1) return false; // columns index a row alone: no 32-bit limit
    return &out != &src && &out != &depth && outDepth != &src && outDepth != &depth && outDepth != &out;
}

// `out` (and `outDepth`) shaped as the band of rows y0 .. y1 - 1 of `src`. Every sample of the planes
// asked for is overwritten, so only the header has to be set.
void shapeBandOutputs(const Image& src, int y0, int y1, Image& out, Image* outDepth) {
    const size_t outPlane = size_t(y1 - y0) * size_t(src.width);
    out.width = src.width;
    out.height = y1 - y0;
    out.channels = src.channels;
    out.kind = src.kind;
    if (out.data.size() != outPlane * size_t(src.channels)) out.data.resize(outPlane * size_t(src.channels));
    if (outDepth) {
        outDepth->width = src.width;
        outDepth->height = y1 - y0;
        outDepth->channels = 1;
        outDepth->kind = 0;
        if (outDepth->data.size() != outPlane) outDepth->data.resize(outPlane);
    }
}

// One eye of a band: the warp's values and where the band's rows go.
struct BandEye {
    double shiftPerDepth, limit;
    unsigned planes;
    Image* out;
    Image* outDepth;
};

BandEye bandEye(double parallax, double dx, double maxDisparity, unsigned planes, Image& out,
                Image* outDepth) {
    return {dx * 0.5 * parallax, maxDisparity > 0.0 ? maxDisparity / 2.0 : 0.0, planes, &out, outDepth};
}

// Row y of the band starting at row y0, for each of the `count` eyes in turn: the eyes of one row read
// the same source and depth row while it is in cache (each eye's row depends on its own warp alone).
void warpBandRows(const Image& src, const Image& depth, int y0, int y1, double convergence,
                  const BandEye* eyes, int count) {
    const int w = src.width;
    const size_t outPlane = size_t(y1 - y0) * size_t(w);
    RowScratch& scratch = rowScratchOfThisThread(size_t(w));
    const float* d = depth.data.data();
    // Two eyes of one disparity limit have their cells and positions made in one pass over the row.
    const bool pair = count == 2 && eyes[0].limit == eyes[1].limit;
    if (pair) {
        scratch.positions.resize(size_t(w));
        scratch.secondTargets.resize(size_t(w));
        scratch.secondPositions.resize(size_t(w));
    }
    for (int y = y0; y < y1; ++y) {
        const size_t outRow = size_t(y - y0) * size_t(w);
        const float* depthRow = d + size_t(y) * size_t(w);
        if (pair)
            rowTargetsTwo(depthRow, eyes[0].shiftPerDepth, eyes[1].shiftPerDepth, convergence, eyes[0].limit,
                          w, scratch.targets.data(), scratch.positions.data(), scratch.secondTargets.data(),
                          scratch.secondPositions.data());
        for (int e = 0; e < count; ++e) {
            const BandEye& eye = eyes[e];
            const bool second = pair && e == 1;
            warpRow(src, depthRow, y, eye.shiftPerDepth, convergence, eye.limit, *eye.out, outPlane, outRow,
                    eye.outDepth ? eye.outDepth->data.data() + outRow : nullptr, scratch.index, scratch.zbuf,
                    second ? scratch.secondTargets : scratch.targets, eye.planes,
                    second ? scratch.secondPositions : scratch.positions, scratch.fills, pair);
        }
    }
}

} // namespace

bool detail::renderEyeHorizontalRows(const Image& src, const Image& depth, int y0, int y1, Image& out,
                                     double parallax, double convergence, double dx, double maxDisparity,
                                     unsigned planes, Image* outDepth) {
    if (!bandWarpable(src, depth, y0, y1, out, outDepth)) return false;
    shapeBandOutputs(src, y0, y1, out, outDepth);
    const BandEye eye = bandEye(parallax, dx, maxDisparity, planes, out, outDepth);
    warpBandRows(src, depth, y0, y1, convergence, &eye, 1);
    return true;
}

bool detail::renderEyePairRows(const Image& src, const Image& depth, int y0, int y1, double parallax,
                               double convergence, double maxDisparity, const EyeBand& left,
                               const EyeBand& right) {
    if (left.out == right.out || (left.outDepth && left.outDepth == right.outDepth) ||
        left.outDepth == right.out || right.outDepth == left.out)
        return false;
    if (!bandWarpable(src, depth, y0, y1, *left.out, left.outDepth) ||
        !bandWarpable(src, depth, y0, y1, *right.out, right.outDepth))
        return false;
    shapeBandOutputs(src, y0, y1, *left.out, left.outDepth);
    shapeBandOutputs(src, y0, y1, *right.out, right.outDepth);
    const BandEye eyes[2] = {bandEye(parallax, +1.0, maxDisparity, left.planes, *left.out, left.outDepth),
                             bandEye(parallax, -1.0, maxDisparity, right.planes, *right.out, right.outDepth)};
    warpBandRows(src, depth, y0, y1, convergence, eyes, 2);
    return true;
}

namespace {

// The margin of keys around a region that a first try of the 2-D warp
// makes (see renderEyeRegion's narrowHoles): nearly every hole finds a
// placed pixel within it, while the full margin is the hole filling's whole
// reach (up to 98 pixels on each side, most of a small region's keys).
constexpr int kNarrowHoleMargin = 8;

// The part of the view that a 2-D warp of only the region left in out: the
// region clipped to the image when the warp wrote it, else nothing.
detail::PixelRect heldPart(bool written, const Image& src, const detail::PixelRect& region) {
    if (!written) return {};
    return {std::clamp(region.x0, 0, src.width), std::clamp(region.y0, 0, src.height),
            std::clamp(region.x1, 0, src.width), std::clamp(region.y1, 0, src.height)};
}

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
// is in the 2-D warp, plus two for rounding and the 2 x 2 splat: mx, my for
// every source, -1 when no useful bound exists (then every source has to be
// visited). Without a disparity limit the bound comes from the depths, and
// each source row also gets its own, usually much tighter one: the shift
// grows with the distance from the zoom centre, so rows and columns near it
// move little.
struct LandingReach {
    int mx = -1, my = -1;
    bool perRow = false;       // rowY and rowColumns tighten mx, my
    std::vector<float> lo, hi; // each source row's finite depth range (lo > hi: none)
    double ex = 0.0, ey = 0.0, es = 0.0, convergence = 0.0, cx = 0.0, cy = 0.0;

    // The whole-pixel bound of a shift of at most b, as mx and my are made.
    static int whole(double b) { return int(std::ceil(b * (1.0 + 1e-9))) + 2; }

    bool rowDepths(int y, double& dAbs, double& dPos) const {
        if (!(lo[size_t(y)] <= hi[size_t(y)])) return false;
        const double l = double(lo[size_t(y)]) - convergence, u = double(hi[size_t(y)]) - convergence;
        dAbs = std::max(std::fabs(l), std::fabs(u));
        dPos = std::max(0.0, u);
        return true;
    }

    // The vertical reach of source row y; -1 when nothing of it lands anywhere.
    int rowY(int y) const {
        if (!perRow) return my;
        double dAbs, dPos;
        if (!rowDepths(y, dAbs, dPos)) return -1;
        return std::min(my, whole(dAbs * ey + std::fabs(double(y) - cy) * dPos * es));
    }

    // The columns [c0, c1) of source row y that can land in the columns
    // [k0, k1); empty when nothing of the row lands anywhere.
    void rowColumns(int y, int k0, int k1, int w, int& c0, int& c1) const {
        c0 = std::max(0, k0 - mx);
        c1 = std::min(w, k1 + mx);
        if (!perRow) return;
        double dAbs, dPos;
        if (!rowDepths(y, dAbs, dPos)) {
            c1 = c0;
            return;
        }
        // The columns left of k0 that the row-wide bound leaves lie within
        // mx of it; the farthest of them from the centre bounds their reach
        // (and likewise on the right).
        auto reachWithin = [&](double a, double b) {
            const double far = std::max(std::fabs(a - cx), std::fabs(b - cx));
            return std::min(mx, whole(dAbs * ex + far * dPos * es));
        };
        c0 = std::max(c0, k0 - reachWithin(double(k0 - mx), double(k0)));
        c1 = std::min(c1, k1 + reachWithin(double(k1), double(k1 + mx)));
    }
};

// Each row's finite depth range of a w x h depth map: lo[y], hi[y].
void scanRowRanges(const float* dep, int w, int h, float* lo, float* hi) {
    detail::runChunks(size_t(h), std::max<size_t>(1, (size_t(1) << 18) / size_t(std::max(w, 1))),
                      detail::workerCount(size_t(w) * size_t(h)), [&](size_t b, size_t e) {
                          for (size_t y = b; y < e; ++y)
                              finiteRange(dep + y * size_t(w), size_t(w), lo[y], hi[y]);
                      });
}

// `kept`, when given, holds scanRowRanges' result for this depth map (lo
// rows then hi rows), so the map is not read again.
LandingReach landingReach(const Warp2D& g, const float* dep, int w, int h, const float* kept) {
    LandingReach r;
    double limit = g.maxDisparity > 0.0 ? g.maxDisparity / 2.0 : INFINITY;
    double bx = limit, by = limit;
    if (!(limit < 1e6)) {
        // The depths' range bounds the shift: finite depths only (others land nowhere).
        if (kept) {
            r.lo.assign(kept, kept + h);
            r.hi.assign(kept + h, kept + 2 * size_t(h));
        } else {
            r.lo.resize(size_t(h));
            r.hi.resize(size_t(h));
            scanRowRanges(dep, w, h, r.lo.data(), r.hi.data());
        }
        float lo = INFINITY, hi = -INFINITY;
        for (int y = 0; y < h; ++y) {
            lo = std::min(lo, r.lo[size_t(y)]);
            hi = std::max(hi, r.hi[size_t(y)]);
        }
        if (!(lo <= hi)) {
            r.mx = r.my = 0;
            return r;
        }
        const double dAbs =
            std::max(std::fabs(double(lo) - g.convergence), std::fabs(double(hi) - g.convergence));
        const double dPos = std::max(0.0, double(hi) - g.convergence);
        const double ax = std::max(std::fabs(g.cx), std::fabs(double(w) - g.cx));
        const double ay = std::max(std::fabs(g.cy), std::fabs(double(h) - g.cy));
        r.ex = std::fabs(g.dx * 0.5 * g.parallax);
        r.ey = std::fabs(g.dy * 0.5 * g.parallax);
        r.es = std::fabs(g.scale);
        r.convergence = g.convergence;
        r.cx = g.cx;
        r.cy = g.cy;
        bx = dAbs * r.ex + ax * dPos * r.es;
        by = dAbs * r.ey + ay * dPos * r.es;
        r.perRow = bx < 1e6 && by < 1e6;
    }
    if (!(bx < 1e6) || !(by < 1e6)) return r;
    r.mx = LandingReach::whole(bx);
    r.my = LandingReach::whole(by);
    return r;
}

// The 2-D warp of the view's pixels inside `region` (the whole view when it
// covers the image). With `regionOnly`, out and outDepth hold only the
// region clipped to the image (their pixel (x, y) is the view's pixel
// (x0 + x, y0 + y)); nothing is written when that is empty. False when
// nothing was written (see prepareWarp).
bool eye2D(const Image& src, const Image& depth, Image& out, double parallax, double convergence, double dx,
           double dy, double maxDisparity, double scale, double cx, double cy, bool splat, Image* outDepth,
           const detail::PixelRect& region, std::vector<uint64_t>* keyStore, const float* keptRows = nullptr,
           int margin = INT_MAX, std::atomic<bool>* escaped = nullptr,
           const std::vector<int>* rowSpans = nullptr, bool regionOnly = false) {
    const detail::PixelRect clipped{std::clamp(region.x0, 0, src.width), std::clamp(region.y0, 0, src.height),
                                    std::clamp(region.x1, 0, src.width),
                                    std::clamp(region.y1, 0, src.height)};
    if (regionOnly && (clipped.x0 >= clipped.x1 || clipped.y0 >= clipped.y1)) return false;
    WarpInputs in;
    if (!prepareWarp(src, depth, out, outDepth, in, regionOnly ? &clipped : nullptr)) return false;
    const Image& s = *in.src;
    const float* dep = in.depth->data.data();
    const int w = s.width;
    const int h = s.height;
    const size_t n = s.planeSize();
    // Where view pixel (X, Y) lies in out's planes (of `on` samples each).
    const int vx0 = regionOnly ? clipped.x0 : 0, vy0 = regionOnly ? clipped.y0 : 0;
    const size_t vw = size_t(out.width), on = out.planeSize();
    auto outAt = [vx0, vy0, vw](int X, int Y) { return size_t(Y - vy0) * vw + size_t(X - vx0); };

    Warp2D g{parallax, convergence, dx, dy, maxDisparity, scale, cx, cy};
    if (!(g.cx >= 0.0)) g.cx = w / 2.0; // negative or NaN: the image centre
    if (!(g.cy >= 0.0)) g.cy = h / 2.0;
    const int steps = holeSteps(parallax, dx, dy, maxDisparity, scale, w, h);

    // The pixels asked for (R), the pixels whose placement they can depend on
    // (K: hole filling looks up to `steps` pixels away) and the sources that
    // can land in K (S). For the whole view all three are the image.
    const detail::PixelRect R = clipped;
    if (R.x0 >= R.x1 || R.y0 >= R.y1) return true;
    // Spans are given for the region's rows as asked; any other list is ignored.
    if (rowSpans && (R.y0 != region.y0 || rowSpans->size() != 2 * size_t(R.y1 - R.y0))) rowSpans = nullptr;
    const bool whole = R.x0 == 0 && R.y0 == 0 && R.x1 == w && R.y1 == h;
    detail::PixelRect K{0, 0, w, h}, S{0, 0, w, h};
    const int m = std::min(steps + 2, margin);
    if (!whole)
        K = {std::max(0, R.x0 - m), std::max(0, R.y0 - m), std::min(w, R.x1 + m), std::min(h, R.y1 + m)};
    const int kw = K.x1 - K.x0, kh = K.y1 - K.y0;
    const size_t kn = size_t(kw) * size_t(kh);
    // Key index of the view pixel (x, y) of K.
    auto kAt = [&](int x, int y) { return size_t(y - K.y0) * size_t(kw) + size_t(x - K.x0); };
    // With spans, a slanted band of R is read, and K's row ky is needed only
    // within m of it: the columns [kSpan[2 (ky - K.y0)], kSpan[2 (ky - K.y0) + 1]),
    // all the pixels any read pixel's hole search reaches without leaving K
    // (a rolled frame's box holds a sixth more). Only they are cleared and
    // placed (the others, never read, keep anything) and a search that leaves
    // them leaves K.
    std::vector<int> kSpan;
    if (rowSpans && !whole) {
        kSpan.resize(2 * size_t(kh));
        for (int ky = K.y0; ky < K.y1; ++ky) {
            int lo = INT_MAX, hi = INT_MIN;
            for (int Y = std::max(R.y0, ky - m); Y <= std::min(R.y1 - 1, ky + m); ++Y) {
                const int s0 = std::clamp((*rowSpans)[2 * size_t(Y - R.y0)], R.x0, R.x1);
                const int s1 = std::clamp((*rowSpans)[2 * size_t(Y - R.y0) + 1], s0, R.x1);
                if (s0 < s1) {
                    lo = std::min(lo, s0);
                    hi = std::max(hi, s1);
                }
            }
            int* span = kSpan.data() + 2 * size_t(ky - K.y0);
            span[0] = lo < hi ? std::max(K.x0, lo - m) : K.x0;
            span[1] = lo < hi ? std::min(K.x1, hi + m) : K.x0;
        }
    }
    auto inK = [&](int px, int py) {
        if (px < K.x0 || px >= K.x1 || py < K.y0 || py >= K.y1) return false;
        if (kSpan.empty()) return true;
        const int* span = kSpan.data() + 2 * size_t(py - K.y0);
        return px >= span[0] && px < span[1];
    };

    const int threads = detail::workerCount(kn * size_t(s.channels + 1));
    const int bands = threads > 1 ? threads * 4 : 1;

    // The reach of a landing also lets the splat pass be split by rows.
    LandingReach reach;
    if (!whole || (splat && threads > 1)) reach = landingReach(g, dep, w, h, keptRows);
    const int mx = reach.mx, my = reach.my;
    const bool bounded = mx >= 0 && my >= 0;
    if (bounded)
        S = {std::max(0, K.x0 - mx), std::max(0, K.y0 - my), std::min(w, K.x1 + mx), std::min(h, K.y1 + my)};
    // Whether source row y can land in the rows [ky0, ky1), and which of its
    // columns can land in K's: visiting a source that lands elsewhere only
    // costs time, skipping one that lands would change the result.
    auto rowLands = [&](int y, int ky0, int ky1) {
        if (my < 0) return true;
        const int ry = reach.rowY(y);
        return ry >= 0 && y >= ky0 - ry && y < ky1 + ry;
    };
    auto rowColumns = [&](int y, int& c0, int& c1) {
        if (!bounded) {
            c0 = S.x0, c1 = S.x1;
            return;
        }
        int k0 = K.x0, k1 = K.x1;
        if (!kSpan.empty()) {
            // The columns of the rows of K that row y can land on (a row more either side).
            const int ry = reach.rowY(y);
            k0 = INT_MAX, k1 = INT_MIN;
            for (int ky = std::max(K.y0, y - ry - 1); ky <= std::min(K.y1 - 1, y + ry + 1); ++ky) {
                const int* span = kSpan.data() + 2 * size_t(ky - K.y0);
                if (span[0] < span[1]) {
                    k0 = std::min(k0, span[0]);
                    k1 = std::max(k1, span[1]);
                }
            }
            if (!(k0 < k1)) {
                c0 = c1 = 0;
                return;
            }
        }
        reach.rowColumns(y, k0, k1, w, c0, c1);
    };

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
    auto clearKeys = [&](int y0, int y1) {
        if (kSpan.empty()) {
            std::fill(key + size_t(y0) * size_t(kw), key + size_t(y1) * size_t(kw), uint64_t(0));
            return;
        }
        for (int y = y0; y < y1; ++y) {
            const int* span = kSpan.data() + 2 * size_t(y);
            uint64_t* row = key + size_t(y) * size_t(kw);
            std::fill(row + (span[0] - K.x0), row + (span[1] - K.x0), uint64_t(0));
        }
    };

    // Bands of the splat pass (see below): each band clears its own rows
    // first, which leaves them in its cache.
    int splatBands = 1;
    if (splat) {
        // Bands at least twice as tall as the reach, so that the sources
        // each band visits besides its own rows cost at most as much again.
        int reachY = my;
        if (my > 0 && reach.perRow && threads > 1) {
            reachY = 0;
            for (int y = std::max(0, K.y0 - my); y < std::min(h, K.y1 + my); ++y)
                reachY = std::max(reachY, reach.rowY(y));
        }
        splatBands = reachY > 0 ? std::min(threads, kh / (2 * reachY)) : 1;
    }
    // One band of splatting on one thread clears each key row just before
    // the first source row that can land on it (see splatRows), so that the
    // row is still in the cache when the sources land; everything else
    // clears all of K first.
    const bool clearAhead = splat && splatBands <= 1 && threads == 1 && my >= 0;
    if (splatBands <= 1 && !clearAhead) detail::runRowBands(kh, bands, threads, clearKeys);

    if (!splat) {
        // Forward pass. In raster order a source replaces the buffered one
        // only when strictly nearer, so each pixel ends up showing the nearest
        // source and, among equally near ones, the first in raster order: the
        // largest key. Taking the maximum gives that result in any order,
        // which lets the rows be spread over threads.
        detail::runRowBands(S.y1 - S.y0, bands, threads, [&](int b0, int b1) {
            for (int y = S.y0 + b0; y < S.y0 + b1; ++y) {
                if (!rowLands(y, K.y0, K.y1)) continue;
                int c0, c1;
                rowColumns(y, c0, c1);
                for (int x = c0; x < c1; ++x) {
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
            std::vector<int32_t> landing(5 * size_t(w));
            std::vector<uint64_t> landingKeys(static_cast<size_t>(w));
            int32_t* lx = landing.data();
            int32_t* ly = lx + w;
            int32_t* lf = ly + w;
            int32_t* po = lf + w;
            int32_t* pc = po + w;
            uint64_t* pk = landingKeys.data();
            // Held in locals so that the inner loop keeps them in registers.
            const int kx0 = K.x0, kx1 = K.x1, ky0k = K.y0;
            const size_t kwz = size_t(kw);
            uint64_t* const keys0 = key;
            const SplatBox box{kx0, kx1, ky0, ky1, ky0k, kw};
#if defined(LV_WARP_AVX2)
            const auto insideRun = detail::warpSixteenLanes() ? &splatInsideRunAvx512
                                   : detail::haveAvx2()       ? &splatInsideRunAvx2
                                                              : &splatInsideRun;
#else
            const auto insideRun = &splatInsideRun;
#endif
            int cleared = ky0; // with clearAhead: K's rows [ky0, cleared) are cleared
            for (int y = y0; y < y1; ++y) {
                if (!rowLands(y, ky0, ky1)) continue;
                if (clearAhead) {
                    // Row y lands on rows below y + rowY(y).
                    const int to = std::min(ky1, y + reach.rowY(y));
                    if (to > cleared) {
                        clearKeys(cleared - K.y0, to - K.y0);
                        cleared = to;
                    }
                }
                int c0, c1;
                rowColumns(y, c0, c1);
                if (c0 >= c1) continue;
                const float* depthRow = dep + size_t(y) * size_t(w);
                landCells(g, box, depthRow, y, c0, c1, w, h, lx, ly, lf, po, pc, pk,
                          y + 1 < y1 ? ptrdiff_t(w) : 0);
                for (int x = c0; x < c1; ++x) {
                    // The common case first, up to the next source that is not.
                    const size_t n = size_t(c1 - c0);
                    size_t j = insideRun(keys0, kwz, lf, po, pc, pk, size_t(x - c0), n);
                    if (j >= n) break;
                    x = c0 + int(j);
                    const int32_t f = lf[j];
                    if (f == 0) continue;
                    const int x0 = lx[j], y0p = ly[j];
                    const float z = depthRow[x];
                    // Placed sources have finite depths, whose keys order
                    // like the depths: a key above cur | low is a nearer
                    // source than the one cur holds.
                    const uint64_t kz = placeKey(z, uint32_t(size_t(y) * size_t(w) + size_t(x)));
                    const bool nearerThanEmpty = z > kEmptyDepth;
                    const int centre = ((f >> 1) & 1) | ((f >> 2) & 1) << 1;
                    auto place = [&](uint64_t& kp, bool isCentre) {
                        const uint64_t cur = kp;
                        const bool take =
                            isCentre ? (cur == 0 ? nearerThanEmpty : kz > (cur | 0xFFFFFFFFu)) : cur == 0;
                        kp = take ? kz : cur;
                    };
                    if (x0 >= kx0 && x0 + 1 < kx1 && y0p >= ky0 && y0p + 1 < ky1) {
                        uint64_t* p = keys0 + size_t(y0p - ky0k) * kwz + size_t(x0 - kx0);
                        if (nearerThanEmpty) {
                            // The same rule without branches on where the
                            // centre lies (which follows no pattern): the
                            // centre first (a placed source's key is above
                            // 0 | low, so it takes an empty centre), then
                            // the four pixels taken while empty, which leaves
                            // the centre as it is now, never empty.
                            uint64_t* c = p + size_t((f >> 1) & 1) + size_t((f >> 2) & 1) * kwz;
                            const uint64_t cur = *c;
                            *c = kz > (cur | 0xFFFFFFFFu) ? kz : cur;
                            auto fillEmpty = [kz](uint64_t& q) { q = q != 0 ? q : kz; };
                            fillEmpty(p[0]);
                            fillEmpty(p[1]);
                            fillEmpty(p[kwz]);
                            fillEmpty(p[kwz + 1]);
                            continue;
                        }
                        place(p[0], centre == 0);
                        place(p[1], centre == 1);
                        place(p[kwz], centre == 2);
                        place(p[kwz + 1], centre == 3);
                        continue;
                    }
                    for (int k = 0; k < 4; ++k) {
                        const int px = x0 + (k & 1);
                        const int py = y0p + (k >> 1);
                        if (px < K.x0 || px >= K.x1 || py < ky0 || py >= ky1) continue;
                        place(key[kAt(px, py)], k == centre);
                    }
                }
            }
            if (clearAhead && cleared < ky1) clearKeys(cleared - K.y0, ky1 - K.y0);
        };
        if (splatBands > 1)
            detail::runRowBands(kh, splatBands, splatBands, [&](int b0, int b1) {
                clearKeys(b0, b1);
                splatRows(K.y0 + b0, K.y0 + b1);
            });
        else
            splatRows(K.y0, K.y1);
    }

    float* od = outDepth ? outDepth->data.data() : nullptr;

    // Each shown pixel is read back from the source with bilinear
    // interpolation, so sub-pixel shifts and zoom stay smooth: the samples at
    // the source position (u, v) (see readPositionPlain) written at index
    // `dst` of out's planes (see outAt).
    auto sampleTo = [&](double u, double v, size_t dst) {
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
            out.data[size_t(c) * on + dst] = float(val);
        }
    };
    // The samples of view pixel (X, Y) of K, whose key kp is not 0.
    auto resampleTo = [&](int X, int Y, uint64_t kp, size_t dst) {
        double u, v;
        readPositionPlain(g, dep, w, h, sourceOf(kp), X, Y, u, v);
        sampleTo(u, v, dst);
    };

    const double eyeLen = std::sqrt(dx * dx + dy * dy);
    const bool haveEye = eyeLen > 1e-9;
    const bool fills = haveEye || scale != 0.0;
    const double ex = haveEye ? dx / eyeLen : 0.0;
    const double ey = haveEye ? dy / eyeLen : 0.0;

    // Hole filling: the hole (X, Y) at view index p shows what the farther
    // of the nearest placed pixels along the eye's direction (and the
    // zoom's) shows; false when none lies within reach. It reads only the
    // keys, so it needs nothing of the resample pass.
    // A search that leaves a narrowed K (see `margin`) marks the call for
    // another run with the full margin; what it writes is then replaced.
    auto outsideK = [&](int px, int py) {
        if (inK(px, py)) return false;
        if (escaped) escaped->store(true, std::memory_order_relaxed);
        return true;
    };
    auto fillHole = [&](int X, int Y, size_t p) {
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
                        if (outsideK(px, py)) return false;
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
                        if (outsideK(px, py)) return false;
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
        if (!found) return false;
        // What the placed pixel `best` shows (it may lie outside R,
        // where nothing was resampled).
        const int bx = int(best % size_t(w)), by = int(best / size_t(w));
        resampleTo(bx, by, key[kAt(bx, by)], p);
        if (od) od[p] = bestZ;
        return true;
    };

    // One pass over R: placed pixels are resampled, holes filled or left black.
#if defined(LV_WARP_AVX2)
    const bool avx2 = detail::haveAvx2();
    const auto sampleRun = detail::warpSixteenLanes()
                               ? (s.channels == 3 ? &sampleRunAvx512<3> : &sampleRunAvx512<0>)
                               : (s.channels == 3 ? &sampleRunAvx2<3> : &sampleRunAvx2<0>);
#endif
    detail::runRowBands(R.y1 - R.y0, bands, threads, [&](int yb0, int yb1) {
        std::vector<double> positions(2 * size_t(R.x1 - R.x0));
        double* us = positions.data();
        double* vs = us + (R.x1 - R.x0);
        for (int Y = R.y0 + yb0; Y < R.y0 + yb1; ++Y) {
            if (escaped && escaped->load(std::memory_order_relaxed)) return;
            // The row's columns [rx0, rx1): R's, or the span the caller reads.
            int rx0 = R.x0, rx1 = R.x1;
            if (rowSpans) {
                rx0 = std::clamp((*rowSpans)[2 * size_t(Y - R.y0)], R.x0, R.x1);
                rx1 = std::clamp((*rowSpans)[2 * size_t(Y - R.y0) + 1], rx0, R.x1);
            }
            const uint64_t* rowKeys = key + kAt(rx0, Y);
            // The next row of this band (of K: a hint must not point past the keys).
            const ptrdiff_t ahead = Y + 1 < R.y0 + yb1 && Y + 1 < K.y1 ? ptrdiff_t(kw) : 0;
            readPositions(g, dep, w, h, rowKeys, rx0, rx1 - rx0, Y, us, vs, ahead);
            for (int X = rx0; X < rx1;) {
                const size_t j = size_t(X - rx0);
                const size_t p = outAt(X, Y);
#if defined(LV_WARP_AVX2)
                // Four placed pixels at a time where they read inside the source.
                if (avx2 && X + 4 <= rx1) {
                    const int taken = sampleRun(s.data.data(), n, s.channels, w, h, rowKeys, dep, us, vs,
                                                out.data.data(), on, od, p - j, int(j), rx1 - rx0);
                    if (taken > int(j)) {
                        X = rx0 + taken;
                        continue;
                    }
                }
#endif
                const uint64_t kp = rowKeys[j];
                ++X;
                if (kp == 0) {
                    if (fills && fillHole(X - 1, Y, p)) continue;
                    for (int c = 0; c < s.channels; ++c) out.data[size_t(c) * on + p] = 0.0f;
                    if (od) od[p] = -1.0f;
                    continue;
                }
                sampleTo(us[j], vs[j], p);
                if (od) od[p] = dep[sourceOf(kp)];
            }
        }
    });
    return true;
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
                             std::vector<uint64_t>* keyStore, const std::vector<float>* depthRows,
                             bool* narrowHoles, const std::vector<int>* rowSpans, PixelRect* held) {
    const bool keptFits = depthRows && detail::wholeImageOfSize(&depth, src.width, src.height) &&
                          depthRows->size() == 2 * size_t(depth.height);
    if (dy != 0.0 || scale != 0.0 || splat) {
        const float* kept = keptFits ? depthRows->data() : nullptr;
        const bool regionOnly = held != nullptr;
        if (narrowHoles && *narrowHoles) {
            std::atomic<bool> escaped{false};
            const bool written =
                eye2D(src, depth, out, parallax, convergence, dx, dy, maxDisparity, scale, cx, cy, splat,
                      outDepth, region, keyStore, kept, kNarrowHoleMargin, &escaped, rowSpans, regionOnly);
            if (!escaped.load()) {
                if (held) *held = heldPart(written, src, region);
                return;
            }
            *narrowHoles = false;
        }
        const bool written =
            eye2D(src, depth, out, parallax, convergence, dx, dy, maxDisparity, scale, cx, cy, splat,
                  outDepth, region, keyStore, kept, INT_MAX, nullptr, rowSpans, regionOnly);
        if (held) *held = heldPart(written, src, region);
    } else {
        eyeHorizontal(src, depth, out, parallax, convergence, dx, maxDisparity, Progress(), outDepth,
                      region.y0, region.y1, region.x0, region.x1, ~0u,
                      keptFits ? depthRows->data() : nullptr);
        // The horizontal warp keeps the whole view's shape (when it writes at all).
        if (held)
            *held = detail::wholeImageOfSize(&out, src.width, src.height) && out.channels == src.channels
                        ? PixelRect{0, 0, src.width, src.height}
                        : PixelRect{};
    }
}

void detail::depthRowRanges(const Image& depth, std::vector<float>& rows) {
    rows.clear();
    if (!detail::wholeImage(&depth) || depth.planeSize() == 0) return;
    rows.resize(2 * size_t(depth.height));
    scanRowRanges(depth.data.data(), depth.width, depth.height, rows.data(), rows.data() + depth.height);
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
