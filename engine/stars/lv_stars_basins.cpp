// Parents and roots of the basin split (lv_stars_basins.h). About a fifth of
// a star field's pixels lie above the growth level, scattered through the
// noise, so the plain loop's branches are hard to predict: where the
// processor has AVX2 the parents are worked out eight pixels at a time
// without branches, with the same comparisons, so every parent is the same.
#include "lv_stars_basins.h"

#include <atomic>
#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LV_BASINS_AVX2 1
#endif

namespace lve::stars_detail {

namespace {

// The parent of pixel i = (x, y), or -1 outside the set.
inline int32_t parentOf(const float* residual, const uint8_t* taken, float grow, int w, int h, int x, int y,
                        size_t i) {
    auto inSet = [&](size_t q) { return !taken[q] && residual[q] > grow; };
    if (!inSet(i)) return -1;
    const size_t rowLength = size_t(w);
    const float r = residual[i];
    int32_t best = -1;
    float bestR = -INFINITY;
    auto look = [&](size_t q) {
        const float rq = residual[q];
        if (inSet(q) && (rq > r || (rq == r && q < i)) && rq > bestR) {
            bestR = rq;
            best = int32_t(q);
        }
    };
    if (x + 1 < w) look(i + 1);
    if (x > 0) look(i - 1);
    if (y + 1 < h) look(i + rowLength);
    if (y > 0) look(i - rowLength);
    return best >= 0 ? best : int32_t(i);
}

// Pixels [x0, x1) of row y, one at a time.
void parentsPlain(const float* residual, const uint8_t* taken, float grow, int w, int h, int y, int x0,
                  int x1, int32_t* b, std::vector<uint32_t>& roots, std::vector<uint32_t>& children) {
    const size_t row = size_t(y) * size_t(w);
    for (int x = x0; x < x1; ++x) {
        const size_t i = row + size_t(x);
        const int32_t p = parentOf(residual, taken, grow, w, h, x, y, i);
        b[i] = p;
        if (p == int32_t(i))
            roots.push_back(uint32_t(i));
        else if (p >= 0)
            children.push_back(uint32_t(i));
    }
}

#if LV_BASINS_AVX2
// Eight flags of `taken` from p as lanes of all ones where the pixel is free.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i freeLanes(const uint8_t* p) {
    const __m256i t = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    return _mm256_cmpeq_epi32(t, _mm256_setzero_si256());
}

// Neighbour q = i + offset of the eight pixels from i becomes their best when it is in the set, placed
// before the pixel (brighter, or as bright and `earlier` in the image) and brighter than the best so far.
[[gnu::target("avx2"), gnu::always_inline]] inline void lookAt(const float* residual, const uint8_t* taken,
                                                               __m256 g, __m256 r, __m256i self, size_t i,
                                                               ptrdiff_t offset, bool earlier, __m256i& best,
                                                               __m256& bestR) {
    const size_t q = size_t(ptrdiff_t(i) + offset);
    const __m256 rq = _mm256_loadu_ps(residual + q);
    const __m256 before = earlier ? _mm256_cmp_ps(rq, r, _CMP_GE_OQ) : _mm256_cmp_ps(rq, r, _CMP_GT_OQ);
    const __m256 inQ =
        _mm256_and_ps(_mm256_cmp_ps(rq, g, _CMP_GT_OQ), _mm256_castsi256_ps(freeLanes(taken + q)));
    const __m256 take = _mm256_and_ps(_mm256_and_ps(inQ, before), _mm256_cmp_ps(rq, bestR, _CMP_GT_OQ));
    best = _mm256_blendv_epi8(best, _mm256_add_epi32(self, _mm256_set1_epi32(int32_t(offset))),
                              _mm256_castps_si256(take));
    bestR = _mm256_blendv_ps(bestR, rq, take);
}

// Pixels [x0, x1) of an inner row (0 < y < h - 1) with 0 < x0 and x1 < w, eight at a time, the rest
// one at a time.
[[gnu::target("avx2")]] void parentsAvx2(const float* residual, const uint8_t* taken, float grow, int w,
                                         int h, int y, int x0, int x1, int32_t* b,
                                         std::vector<uint32_t>& roots, std::vector<uint32_t>& children) {
    const size_t rowLength = size_t(w);
    const size_t row = size_t(y) * rowLength;
    const __m256 g = _mm256_set1_ps(grow);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i none = _mm256_set1_epi32(-1);
    int x = x0;
    for (; x + 8 <= x1; x += 8) {
        const size_t i = row + size_t(x);
        const __m256 r = _mm256_loadu_ps(residual + i);
        const __m256i in =
            _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(r, g, _CMP_GT_OQ)), freeLanes(taken + i));
        if (_mm256_testz_si256(in, in)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + i), none);
            continue;
        }
        const __m256i self = _mm256_add_epi32(_mm256_set1_epi32(int32_t(i)), lane);
        __m256i best = none;
        __m256 bestR = _mm256_set1_ps(-INFINITY);
        // Right, left, below, above: the earlier two are placed before the pixel when as bright.
        lookAt(residual, taken, g, r, self, i, 1, false, best, bestR);
        lookAt(residual, taken, g, r, self, i, -1, true, best, bestR);
        lookAt(residual, taken, g, r, self, i, ptrdiff_t(rowLength), false, best, bestR);
        lookAt(residual, taken, g, r, self, i, -ptrdiff_t(rowLength), true, best, bestR);
        const __m256i own = _mm256_cmpeq_epi32(best, none);
        const __m256i parent = _mm256_blendv_epi8(best, self, own);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + i), _mm256_blendv_epi8(none, parent, in));
        // In index order, each to its list.
        const unsigned inBits = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(in)));
        const unsigned ownBits = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(own)));
        for (unsigned bits = inBits; bits; bits &= bits - 1) {
            const int k = __builtin_ctz(bits);
            ((ownBits >> k) & 1u ? roots : children).push_back(uint32_t(i) + uint32_t(k));
        }
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    parentsPlain(residual, taken, grow, w, h, y, x, x1, b, roots, children);
}
#endif

} // namespace

void basinParentsOfRow(const float* residual, const uint8_t* taken, float grow, int w, int h, int y,
                       int32_t* b, std::vector<uint32_t>& roots, std::vector<uint32_t>& children) {
#if LV_BASINS_AVX2
    if (y > 0 && y + 1 < h && w > 2 && detail::haveAvx2()) {
        parentsPlain(residual, taken, grow, w, h, y, 0, 1, b, roots, children);
        parentsAvx2(residual, taken, grow, w, h, y, 1, w - 1, b, roots, children);
        parentsPlain(residual, taken, grow, w, h, y, w - 1, w, b, roots, children);
        return;
    }
#endif
    parentsPlain(residual, taken, grow, w, h, y, 0, w, b, roots, children);
}

void basinRootsOf(int32_t* b, const std::vector<uint32_t>& children) {
    std::vector<int32_t> path;
    for (const uint32_t i : children) {
        int32_t at = std::atomic_ref<int32_t>(b[i]).load(std::memory_order_relaxed);
        path.clear();
        for (;;) {
            const int32_t next = std::atomic_ref<int32_t>(b[size_t(at)]).load(std::memory_order_relaxed);
            if (next == at) break;
            path.push_back(at);
            at = next;
        }
        std::atomic_ref<int32_t>(b[i]).store(at, std::memory_order_relaxed);
        for (const int32_t p : path)
            std::atomic_ref<int32_t>(b[size_t(p)]).store(at, std::memory_order_relaxed);
    }
}

} // namespace lve::stars_detail
