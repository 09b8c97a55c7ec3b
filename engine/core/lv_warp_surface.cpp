// Smooth surfaces in the horizontal warp: folds opened, stretches
// interpolated (see lv_warp_surface.h).
#include "lv_warp_surface.h"

#include "lv_engine_parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace lve::detail {

namespace {

// The step of light between columns x and x + 1 of row y: the largest over
// the planes (a row is warped from itself alone, whatever rows lie around it).
double lightStep(const Image& src, int y, int x) {
    const size_t plane = src.planeSize();
    double most = 0.0;
    for (int c = 0; c < src.channels; ++c) {
        const float* row = src.data.data() + size_t(c) * plane + size_t(y) * size_t(src.width);
        most = std::max(most, std::fabs(double(row[x + 1]) - double(row[x])));
    }
    return most;
}

// Whether row neighbours x and x + 1 of row y are one surface: their depths
// differ little, or the light between them is smooth.
inline bool surfacePair(const SurfaceRow& row, int x) {
    const double z0 = row.depth[x], z1 = row.depth[x + 1];
    if (!std::isfinite(z0) || !std::isfinite(z1)) return false;
    return std::fabs(z0 - z1) <= double(kSurfaceDepthStep) ||
           lightStep(*row.src, row.y, x) <= kSurfaceLightStep;
}

// The same for neighbours whose positions are worked out.
inline bool onSurface(const SurfaceRow& row, const std::vector<double>& pos, int x) {
    return std::isfinite(pos[size_t(x)]) && std::isfinite(pos[size_t(x) + 1]) && surfacePair(row, x);
}

// The warp's cell of a position: floor(v + 0.5) inside the row, else -1.
inline int cellOf(double v, int w) {
    const double f = std::floor(v + 0.5);
    return (f >= 0.0 && f < double(w)) ? int(f) : -1;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define LV_SURFACE_AVX2 1

#define LV_SURFACE_INLINE __attribute__((always_inline))

bool wideLoops() {
    return !SurfacePlainLoops::held() && haveAvx2();
}
// Four columns at a time where the plain loops' work is the same double operations for every column:
// the same operations in the same order (the target has no fused multiply-add, so nothing is
// contracted), so the same bits. Most of a row's pairs are neither folded nor stretched, and a block
// of four that holds none is passed over as the plain loop would pass over each of its pairs.

// pos[x] = x + the (limited) shift of the sources [x, to), four at a time; returns the first not done.
[[gnu::target("avx2")]] int plainPositionsAvx2(const float* depthRow, double shiftPerDepth,
                                               double convergence, double limit, double* pos, int x, int to) {
    const __m256d perDepth = _mm256_set1_pd(shiftPerDepth), centre = _mm256_set1_pd(convergence);
    const __m256d high = _mm256_set1_pd(limit), low = _mm256_set1_pd(-limit), four = _mm256_set1_pd(4.0);
    const bool limited = limit > 0.0;
    __m256d at = _mm256_setr_pd(double(x), double(x + 1), double(x + 2), double(x + 3));
    for (; x + 4 <= to; x += 4) {
        __m256d shift =
            _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(depthRow + x)), centre), perDepth);
        if (limited) {
            // shift < -limit ? -limit : (shift > limit ? limit : shift); NaN stays.
            shift = _mm256_blendv_pd(shift, high, _mm256_cmp_pd(shift, high, _CMP_GT_OQ));
            shift = _mm256_blendv_pd(shift, low, _mm256_cmp_pd(shift, low, _CMP_LT_OQ));
        }
        _mm256_storeu_pd(pos + x, _mm256_add_pd(at, shift));
        at = _mm256_add_pd(at, four);
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return x;
}

// Bit k set for the pairs x + k (k < 8) whose cells both lie inside the row and are not neighbours: the
// pairs that surfaceRowUneven asks whether they are one surface.
[[gnu::target("avx2")]] unsigned apartPairsAvx2(const int* t, int x) {
    const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + x));
    const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + x + 1));
    const __m256i none = _mm256_set1_epi32(-1);
    const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(t0, none), _mm256_cmpgt_epi32(t1, none));
    const __m256i next = _mm256_cmpeq_epi32(_mm256_sub_epi32(t1, t0), _mm256_set1_epi32(1));
    const unsigned apart =
        unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(next, inside))));
    _mm256_zeroupper();
    return apart;
}

// Bit k set for the pairs x + k (k < 4) that the first two tests of surfaceSpanFills do not pass over:
// the pairs that are squeezed, or do not land on neighbouring cells inside the row.
[[gnu::target("avx2"), gnu::always_inline]] inline unsigned fillPairsMask(const double* pos, const int* t,
                                                                          int x) {
    const __m256d p0 = _mm256_loadu_pd(pos + x), p1 = _mm256_loadu_pd(pos + x + 1);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d span = _mm256_sub_pd(p1, p0);
    const int wide = _mm256_movemask_pd(_mm256_cmp_pd(span, _mm256_set1_pd(kSqueezed), _CMP_GE_OQ));
    const __m256d c0 = _mm256_floor_pd(_mm256_add_pd(p0, half)),
                  c1 = _mm256_floor_pd(_mm256_add_pd(p1, half));
    const int cells =
        _mm256_movemask_pd(_mm256_cmp_pd(_mm256_sub_pd(c1, c0), _mm256_set1_pd(1.0), _CMP_EQ_OQ));
    const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + x));
    const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + x + 1));
    const __m128i none = _mm_set1_epi32(-1);
    const __m128i inside = _mm_and_si128(_mm_cmpgt_epi32(t0, none), _mm_cmpgt_epi32(t1, none));
    const __m128i next = _mm_and_si128(inside, _mm_cmpeq_epi32(_mm_sub_epi32(t1, t0), _mm_set1_epi32(1)));
    const int neighbours = _mm_movemask_ps(_mm_castsi128_ps(next));
    return unsigned(~(wide & (neighbours | cells))) & 0xFu;
}

// The same for the pairs x + k, k < 8, without the second test: a pair that lands on neighbouring
// cells by its positions also does by its cells, unless one of them lies outside the row (a few pairs
// at its ends), and such a pair is passed over by fillPair itself.
[[gnu::target("avx2"), gnu::always_inline]] inline unsigned fillPairsMask8(const double* pos, const int* t,
                                                                           int x) {
    const __m256d least = _mm256_set1_pd(kSqueezed);
    const __m256d low = _mm256_sub_pd(_mm256_loadu_pd(pos + x + 1), _mm256_loadu_pd(pos + x));
    const __m256d high = _mm256_sub_pd(_mm256_loadu_pd(pos + x + 5), _mm256_loadu_pd(pos + x + 4));
    const unsigned wide = unsigned(_mm256_movemask_pd(_mm256_cmp_pd(low, least, _CMP_GE_OQ))) |
                          unsigned(_mm256_movemask_pd(_mm256_cmp_pd(high, least, _CMP_GE_OQ))) << 4;
    const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + x));
    const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + x + 1));
    const __m256i none = _mm256_set1_epi32(-1);
    const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(t0, none), _mm256_cmpgt_epi32(t1, none));
    const __m256i next =
        _mm256_and_si256(inside, _mm256_cmpeq_epi32(_mm256_sub_epi32(t1, t0), _mm256_set1_epi32(1)));
    const unsigned neighbours = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(next)));
    return ~(wide & neighbours) & 0xFFu;
}

// The first x of [x, to) from which pos[x] < pos[x - 1] + kLeastSpacing may hold (the fold test of a
// shift to the right), whole blocks of four in which it holds nowhere passed over: with none of them
// moved, each is tested against the positions it would meet one at a time.
[[gnu::target("avx2")]] int nextFoldAvx2(const double* pos, int x, int to) {
    const __m256d spacing = _mm256_set1_pd(kLeastSpacing);
    for (; x + 4 <= to; x += 4) {
        const __m256d least = _mm256_add_pd(_mm256_loadu_pd(pos + x - 1), spacing);
        if (_mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(pos + x), least, _CMP_LT_OQ)) != 0) break;
    }
    _mm256_zeroupper();
    return x;
}

// The same for a shift to the left, walking down from x: the last x of [from, x] from which
// pos[x] > pos[x + 1] - kLeastSpacing may hold.
[[gnu::target("avx2")]] int previousFoldAvx2(const double* pos, int x, int from) {
    const __m256d spacing = _mm256_set1_pd(kLeastSpacing);
    for (; x - 3 >= from; x -= 4) {
        const __m256d most = _mm256_sub_pd(_mm256_loadu_pd(pos + x - 2), spacing);
        if (_mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(pos + x - 3), most, _CMP_GT_OQ)) != 0) break;
    }
    _mm256_zeroupper();
    return x;
}

// nextFoldAvx2 eight positions at a time where the processor has AVX-512, two blocks a turn (most of
// a row holds no fold): the same tests on the same values, and the first position of a block that
// may fold is handed back rather than the block's start (the plain loop passes over the ones before
// it too). The last blocks are nextFoldAvx2's.
[[gnu::target("avx2,avx512f,avx512vl")]] int nextFoldAvx512(const double* pos, int x, int to) {
    const __m512d spacing = _mm512_set1_pd(kLeastSpacing);
    for (; x + 16 <= to; x += 16) {
        const __m512d least0 = _mm512_add_pd(_mm512_loadu_pd(pos + x - 1), spacing);
        const __m512d least1 = _mm512_add_pd(_mm512_loadu_pd(pos + x + 7), spacing);
        const unsigned folds = unsigned(_mm512_cmp_pd_mask(_mm512_loadu_pd(pos + x), least0, _CMP_LT_OQ)) |
                               unsigned(_mm512_cmp_pd_mask(_mm512_loadu_pd(pos + x + 8), least1, _CMP_LT_OQ))
                                   << 8;
        if (folds != 0) {
            _mm256_zeroupper(); // see lv_engine_parallel.h
            return x + __builtin_ctz(folds);
        }
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return nextFoldAvx2(pos, x, to);
}

// previousFoldAvx2 likewise, walking down: the last position of a block that may fold is handed back.
[[gnu::target("avx2,avx512f,avx512vl")]] int previousFoldAvx512(const double* pos, int x, int from) {
    const __m512d spacing = _mm512_set1_pd(kLeastSpacing);
    for (; x - 15 >= from; x -= 16) {
        // Positions x - 15 .. x against their right neighbours x - 14 .. x + 1.
        const __m512d most0 = _mm512_sub_pd(_mm512_loadu_pd(pos + x - 14), spacing);
        const __m512d most1 = _mm512_sub_pd(_mm512_loadu_pd(pos + x - 6), spacing);
        const unsigned folds =
            unsigned(_mm512_cmp_pd_mask(_mm512_loadu_pd(pos + x - 15), most0, _CMP_GT_OQ)) |
            unsigned(_mm512_cmp_pd_mask(_mm512_loadu_pd(pos + x - 7), most1, _CMP_GT_OQ)) << 8;
        if (folds != 0) {
            _mm256_zeroupper(); // see lv_engine_parallel.h
            return x - 15 + (31 - __builtin_clz(folds));
        }
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return previousFoldAvx2(pos, x, from);
}

#else
#define LV_SURFACE_INLINE
#endif

} // namespace

bool surfaceRowUneven(const SurfaceRow& row, double shiftPerDepth, const int* t, int from, int to) {
    const int w = row.src->width;
    if (w < 2 || shiftPerDepth == 0.0 || !std::isfinite(shiftPerDepth)) return false;
    // A row whose surface pairs all land on neighbouring cells has nothing to
    // open, fill or resample (a fold or a squeeze of more than a few pixels
    // puts two on one cell, a stretch leaves a cell between two): most rows.
    const int end = std::min(to, w);
    int x = std::max(from, 0);
#if LV_SURFACE_AVX2
    // Eight pairs' cells at a time; only the pairs that land apart are asked whether they are one
    // surface (the test has no side effects, so the answer is the plain loop's).
    if (wideLoops())
        for (; x + 9 <= end; x += 8)
            for (unsigned apart = apartPairsAvx2(t, x); apart != 0; apart &= apart - 1)
                if (surfacePair(row, x + __builtin_ctz(apart))) return true;
#endif
    for (; x + 1 < end; ++x)
        if (t[x + 1] - t[x] != 1 && t[x] >= 0 && t[x + 1] >= 0 && surfacePair(row, x)) return true;
    return false;
}

namespace {

// The folds of the sources [from, to) opened (see surfaceSpanPositions).
void openFolds(const SurfaceRow& row, double shiftPerDepth, std::vector<double>& pos, int* t, int from,
               int to) {
    const int w = row.src->width;
#if LV_SURFACE_AVX2
    const bool wide = wideLoops();
    const bool wider = wide && warpSixteenLanes();
#endif
    // Nearer pixels move farther in the eye's direction, so a fold has its
    // near side behind (left of it for a shift to the right): the far side
    // gives way, each pixel at least kLeastSpacing past its nearer neighbour.
    if (shiftPerDepth > 0.0) {
        for (int x = from + 1; x < to; ++x) {
#if LV_SURFACE_AVX2
            if (wide &&
                (x = wider ? nextFoldAvx512(pos.data(), x, to) : nextFoldAvx2(pos.data(), x, to)) >= to)
                break;
#endif
            if (pos[size_t(x)] < pos[size_t(x) - 1] + kLeastSpacing && onSurface(row, pos, x - 1)) {
                pos[size_t(x)] = pos[size_t(x) - 1] + kLeastSpacing;
                t[x] = cellOf(pos[size_t(x)], w);
            }
        }
    } else {
        for (int x = to - 2; x >= from; --x) {
#if LV_SURFACE_AVX2
            if (wide && (x = wider ? previousFoldAvx512(pos.data(), x, from)
                                   : previousFoldAvx2(pos.data(), x, from)) < from)
                break;
#endif
            if (pos[size_t(x)] > pos[size_t(x) + 1] - kLeastSpacing && onSurface(row, pos, x)) {
                pos[size_t(x)] = pos[size_t(x) + 1] - kLeastSpacing;
                t[x] = cellOf(pos[size_t(x)], w);
            }
        }
    }
}

} // namespace

void surfaceSpanPositions(const SurfaceRow& row, double shiftPerDepth, double convergence, double limit,
                          std::vector<double>& pos, int* t, int from, int to) {
    const float* depthRow = row.depth;
    const int w = row.src->width;
    from = std::clamp(from, 0, w);
    to = std::clamp(to, from, w);
    pos.resize(size_t(w));
    int first = from;
#if LV_SURFACE_AVX2
    if (wideLoops())
        first = plainPositionsAvx2(depthRow, shiftPerDepth, convergence, limit, pos.data(), from, to);
#endif
    for (int x = first; x < to; ++x) {
        double shift = (double(depthRow[x]) - convergence) * shiftPerDepth;
        if (limit > 0.0) shift = shift < -limit ? -limit : (shift > limit ? limit : shift);
        pos[size_t(x)] = double(x) + shift;
    }
    openFolds(row, shiftPerDepth, pos, t, from, to);
}

bool surfaceRowPositions(const SurfaceRow& row, double shiftPerDepth, double convergence, double limit,
                         std::vector<double>& pos, int* t, bool positionsMade) {
    const int w = row.src->width;
    if (!surfaceRowUneven(row, shiftPerDepth, t, 0, w)) return false;
    if (positionsMade && pos.size() == size_t(w))
        openFolds(row, shiftPerDepth, pos, t, 0, w);
    else
        surfaceSpanPositions(row, shiftPerDepth, convergence, limit, pos, t, 0, w);
    return true;
}

void surfaceFills(const SurfaceRow& row, const std::vector<double>& pos, const int* t, int* index, float* zb,
                  std::vector<SurfaceFill>& fills) {
    surfaceSpanFills(row, pos, t, index, zb, fills, 0, row.src->width);
}

namespace {

// What surfaceSpanFills works on: the row, its positions and cells, the forward pass's winners and
// their depths, and the fills found so far.
struct FillRow {
    const SurfaceRow& row;
    const std::vector<double>& pos;
    const int* t;
    int* index;
    float* zb;
    std::vector<SurfaceFill>& fills;
    int w;
};

// The fills of the pair (x, x + 1), in the order surfaceSpanFills makes them.
inline void fillPair(const FillRow& f, int x) {
    const SurfaceRow& row = f.row;
    const std::vector<double>& pos = f.pos;
    const int* t = f.t;
    int* index = f.index;
    float* zb = f.zb;
    std::vector<SurfaceFill>& fills = f.fills;
    const int w = f.w;
    const float* depthRow = row.depth;
    const double p0 = pos[size_t(x)], p1 = pos[size_t(x) + 1];
    const double span = p1 - p0;
    // Neither squeezed nor leaving a cell between them (most pairs).
    const bool inside = t[x] >= 0 && t[x + 1] >= 0;
    if (span >= kSqueezed && inside && t[x + 1] - t[x] == 1) return;
    const double c0 = std::floor(p0 + 0.5), c1 = std::floor(p1 + 0.5);
    if (span >= kSqueezed && c1 - c0 == 1.0) return;
    if (!onSurface(row, pos, x)) return;
    const double z0 = depthRow[x], z1 = depthRow[x + 1];
    if (span >= kSqueezed && c1 == c0) {
        // Slightly squeezed, the two on one cell: it shows the value
        // between them at its centre rather than one of them (the other
        // would drop out, a step of two).
        const int cell = inside ? t[x] : -1;
        if (cell < 0 || index[cell] < 0 || std::abs(index[cell] - x) > 1) return;
        const double weight = std::clamp((double(cell) - p0) / span, 0.0, 1.0);
        fills.push_back({cell, x, float(weight)});
        return;
    }
    if (span < kSqueezed) {
        // Squeezed: a cell whose centre lies between the two shows the
        // value between them there (one source in a few would otherwise
        // drop out, a step of two), unless something else hides it.
        for (double X = std::ceil(p0); X < p1; X += 1.0) {
            if (X < 0.0 || X >= double(w)) continue;
            const int cell = int(X);
            if (index[cell] < 0 || std::abs(index[cell] - x) > 2) continue;
            const double weight = std::clamp((X - p0) / span, 0.0, 1.0);
            zb[cell] = float(z0 + (z1 - z0) * weight);
            fills.push_back({cell, x, float(weight)});
        }
        return;
    }
    if (!(c1 - c0 >= 2.0)) return;
    const int from = int(std::max(c0 + 1.0, 0.0));
    const int to = int(std::min(c1 - 1.0, double(w - 1)));
    for (int X = from; X <= to; ++X) {
        if (index[X] >= 0) continue; // a pixel landed here: it is shown
        const double weight = std::clamp((double(X) - p0) / span, 0.0, 1.0);
        const float z = float(z0 + (z1 - z0) * weight);
        if (!(z > zb[X])) continue; // a nearer surface fills it
        zb[X] = z;
        index[X] = kSurfaceCell;
        fills.push_back({X, x, float(weight)});
    }
}

#if LV_SURFACE_AVX2
// fillPair in the three forms that nearly every pair the four-column tests leave takes: two on one
// cell, a squeeze (narrower than a pixel, so over at most one cell's centre) and a stretch over one
// cell. Which form a pair takes follows no pattern the processor could guess, so the three are worked
// out as one: the cell, its weight and depth, and whether the cell takes them, selected rather than
// branched on (and rounded by the processor's own instruction, which the plain target lacks). The
// same operations on the same values as fillPair, so the same bits; any other pair (a stretch over
// more cells, cells apart outside the row) is fillPair's.
[[gnu::target("avx2"), gnu::always_inline]] inline void fillPairOfThree(const FillRow& f, int x) {
    const double p0 = f.pos[size_t(x)], p1 = f.pos[size_t(x) + 1];
    const double span = p1 - p0;
    const double c0 = std::floor(p0 + 0.5), c1 = std::floor(p1 + 0.5);
    const double apart = c1 - c0;
    const bool squeeze = !(span >= kSqueezed);
    if (!squeeze && apart != 0.0 && apart != 2.0) return fillPair(f, x);
    if (!onSurface(f.row, f.pos, x)) return;
    const bool stretch = !squeeze && apart == 2.0; // else, not squeezed, the two on one cell
    const bool same = !squeeze && !stretch;
    const bool inside = f.t[x] >= 0 && f.t[x + 1] >= 0;
    const double X = squeeze ? std::ceil(p0) : stretch ? c0 + 1.0 : double(f.t[x]);
    const bool valid = squeeze   ? X < p1 && X >= 0.0 && X < double(f.w)
                       : stretch ? X >= 0.0 && X <= double(f.w - 1)
                                 : inside;
    const int cell = valid ? int(X) : 0; // read, and taken only when valid
    const int shown = f.index[cell];
    const double weight = std::clamp((X - p0) / span, 0.0, 1.0);
    const double z0 = f.row.depth[x], z1 = f.row.depth[x + 1];
    const float z = float(z0 + (z1 - z0) * weight);
    const bool near = shown >= 0 && std::abs(shown - x) <= (squeeze ? 2 : 1);
    const bool takes = valid && (stretch ? shown < 0 && z > f.zb[cell] : near);
    if (!takes) return;
    f.zb[cell] = same ? f.zb[cell] : z;
    f.index[cell] = stretch ? kSurfaceCell : shown;
    f.fills.push_back({cell, x, float(weight)});
}

// The pairs from x on, four at a time while x + 5 <= end: those the first two tests pass over are
// skipped without a branch each (whether a pair is passed over follows no pattern either): the tests
// of sixty-four pairs, eight at a time, are gathered into one mask before its pairs are visited.
// Returns the first x past the blocks.
[[gnu::target("avx2")]] int fillPairsAvx2(const FillRow& f, int x, int end) {
    const double* pos = f.pos.data();
    const int* t = f.t;
    for (; x + 65 <= end; x += 64) {
        uint64_t left = 0;
        for (int k = 0; k < 8; ++k) left |= uint64_t(fillPairsMask8(pos, t, x + 8 * k)) << (8 * k);
        for (; left != 0; left &= left - 1) fillPairOfThree(f, x + __builtin_ctzll(left));
    }
    for (; x + 5 <= end; x += 4)
        for (unsigned left = fillPairsMask(pos, t, x); left != 0; left &= left - 1)
            fillPairOfThree(f, x + __builtin_ctz(left));
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return x;
}

// fillPairsAvx2 where the processor has AVX-512: the tests of sixty-four pairs gathered sixteen at a
// time (the cells of sixteen pairs in one compare, the spans of eight), the same tests on the same
// values, so the same mask; its pairs are visited as there, and the last blocks are fillPairsAvx2's.
// (No contraction: fillPairOfThree's sums must stay the plain loop's.)
[[gnu::target("avx2,avx512f,avx512vl"), gnu::optimize("fp-contract=off")]] int
fillPairsAvx512(const FillRow& f, int x, int end) {
    const double* pos = f.pos.data();
    const int* t = f.t;
    const __m512d least = _mm512_set1_pd(kSqueezed);
    const __m512i none = _mm512_set1_epi32(-1), one = _mm512_set1_epi32(1);
    for (; x + 65 <= end; x += 64) {
        uint64_t left = 0;
        for (int k = 0; k < 64; k += 16) {
            const double* p = pos + x + k;
            const unsigned low = _mm512_cmp_pd_mask(_mm512_sub_pd(_mm512_loadu_pd(p + 1), _mm512_loadu_pd(p)),
                                                    least, _CMP_GE_OQ);
            const unsigned high = _mm512_cmp_pd_mask(
                _mm512_sub_pd(_mm512_loadu_pd(p + 9), _mm512_loadu_pd(p + 8)), least, _CMP_GE_OQ);
            const __m512i t0 = _mm512_loadu_si512(t + x + k), t1 = _mm512_loadu_si512(t + x + k + 1);
            const __mmask16 inside = _mm512_cmpgt_epi32_mask(t0, none) & _mm512_cmpgt_epi32_mask(t1, none);
            const unsigned next = _mm512_mask_cmpeq_epi32_mask(inside, _mm512_sub_epi32(t1, t0), one);
            left |= uint64_t(~((low | high << 8) & next) & 0xFFFFu) << k;
        }
        for (; left != 0; left &= left - 1) fillPairOfThree(f, x + __builtin_ctzll(left));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return fillPairsAvx2(f, x, end);
}
#endif

} // namespace

bool warpSixteenLanes() {
#if LV_SURFACE_AVX2
    return !WarpEightLanes::held() && haveAvx512Vl();
#else
    return false;
#endif
}

void surfaceSpanFills(const SurfaceRow& row, const std::vector<double>& pos, const int* t, int* index,
                      float* zb, std::vector<SurfaceFill>& fills, int from, int to) {
    fills.clear();
    const int w = row.src->width;
    const int end = std::min(to, w);
    const FillRow f{row, pos, t, index, zb, fills, w};
    int x = std::max(from, 0);
#if LV_SURFACE_AVX2
    if (wideLoops()) x = warpSixteenLanes() ? fillPairsAvx512(f, x, end) : fillPairsAvx2(f, x, end);
#endif
    for (; x + 1 < end; ++x) fillPair(f, x);
}

} // namespace lve::detail
