// The split of the pixels above the growth level into basins (see
// splitIntoBasins), shared by the detector and its tests. Not part of the
// engine's interface.
#pragma once

#include "lv_engine_parallel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lve::stars_detail {

// The parents of the pixels of row y (see splitIntoBasins) into b: a pixel's own index when no
// neighbour comes before it, -1 for a pixel outside the set. The row's roots (pixels that are their
// own parent) are appended to `roots`, the other pixels of the set to `children`, in index order.
void basinParentsOfRow(const float* residual, const uint8_t* taken, float grow, int w, int h, int y,
                       int32_t* b, std::vector<uint32_t>& roots, std::vector<uint32_t>& children);

// Points each of `children` at the root its parents lead to, and the pixels on its way too (other
// bands may read them meanwhile: whatever they read is still a pixel on the way to the same root).
void basinRootsOf(int32_t* b, const std::vector<uint32_t>& children);

// How many items of `a` the first `d` items of the merge of the sorted lists a and c hold
// (std::merge's: of equal items, a's first).
template <class Less>
size_t mergeSplit(const std::vector<uint32_t>& a, const std::vector<uint32_t>& c, size_t d,
                  const Less& less) {
    size_t lo = d > c.size() ? d - c.size() : 0, hi = std::min(d, a.size());
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (less(c[d - mid - 1], a[mid]))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// The pixels not taken with a residual above `grow`, split into basins: were they taken brightest
// first (equal residuals in index order), each would join the basin of its brightest neighbour
// already placed (the first of right, left, below, above among equals), or start one. `b` (w x h
// items, every one written here) becomes each such pixel's basin (the index of its brightest pixel), -1
// elsewhere; `peaks` the basins' own pixels that pass `isPeak(i, x, y)`, brightest first, equal
// residuals in index order.
//
// No pixel has to wait for its turn: the neighbours placed before a pixel are those brighter than
// it, or as bright and earlier in the image, so each pixel's parent (the neighbour it joins) is
// known from its neighbours alone, and its basin is the root its parents lead to. Both steps run
// in bands of rows; the result does not depend on how the rows are split.
template <class IsPeak>
void splitIntoBasins(const float* residual, const uint8_t* taken, float grow, int w, int h, int threads,
                     int32_t* b, std::vector<uint32_t>& peaks, const IsPeak& isPeak) {
    const int bands = threads > 1 ? std::min(threads * 4, h) : 1;
    // Brightest first, ties in raster order: a total order.
    const auto brighter = [&](uint32_t a, uint32_t c) {
        return residual[a] > residual[c] || (residual[a] == residual[c] && a < c);
    };
    std::vector<std::vector<uint32_t>> bandPeaks(static_cast<size_t>(bands)), bandChildren(bandPeaks.size());
    auto rowOf = [&](size_t band) { return int(size_t(h) * band / size_t(bands)); };
    detail::runBlocks(size_t(bands), threads, [&](size_t band) {
        std::vector<uint32_t>& bandPeak = bandPeaks[band];
        std::vector<uint32_t> roots;
        for (int y = rowOf(band); y < rowOf(band + 1); ++y) {
            roots.clear();
            basinParentsOfRow(residual, taken, grow, w, h, y, b, roots, bandChildren[band]);
            for (const uint32_t i : roots)
                if (isPeak(size_t(i), int(i - uint32_t(y) * uint32_t(w)), y)) bandPeak.push_back(i);
        }
        std::sort(bandPeak.begin(), bandPeak.end(), brighter);
    });
    detail::runBlocks(size_t(bands), threads, [&](size_t band) { basinRootsOf(b, bandChildren[band]); });
    // The bands' sorted peaks merged two by two, each merge cut into spans merged side by side: the last
    // merges, fewer than the threads, held the caller alone for several ms of every detection (one sort of
    // them all took longer still). The order is total, so the list is that of one sort.
    std::vector<std::vector<uint32_t>> lists = std::move(bandPeaks);
    while (lists.size() > 1) {
        const size_t merges = lists.size() / 2;
        std::vector<std::vector<uint32_t>> merged((lists.size() + 1) / 2);
        if (lists.size() % 2) merged.back().swap(lists.back()); // the odd one out goes up as it is
        // About two spans a thread at every level: the lists are long, and a span costs two bisections.
        const size_t spans =
            threads > 1 ? std::max<size_t>(1, (2 * size_t(threads) + merges - 1) / merges) : 1;
        detail::runBlocks(merges, threads,
                          [&](size_t k) { merged[k].resize(lists[2 * k].size() + lists[2 * k + 1].size()); });
        detail::runBlocks(merges * spans, threads, [&](size_t block) {
            const size_t k = block / spans, span = block % spans;
            const std::vector<uint32_t>&a = lists[2 * k], &c = lists[2 * k + 1];
            const size_t total = a.size() + c.size();
            const size_t d0 = total * span / spans, d1 = total * (span + 1) / spans;
            const size_t a0 = mergeSplit(a, c, d0, brighter), a1 = mergeSplit(a, c, d1, brighter);
            std::merge(a.begin() + std::ptrdiff_t(a0), a.begin() + std::ptrdiff_t(a1),
                       c.begin() + std::ptrdiff_t(d0 - a0), c.begin() + std::ptrdiff_t(d1 - a1),
                       merged[k].begin() + std::ptrdiff_t(d0), brighter);
        });
        lists.swap(merged);
    }
    peaks.clear();
    if (!lists.empty()) peaks.swap(lists[0]);
}

} // namespace lve::stars_detail
