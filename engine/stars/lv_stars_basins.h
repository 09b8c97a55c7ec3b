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
    // The bands' sorted peaks merged two by two, side by side (one sort of them all took the
    // caller several ms); the order is total, so the list is that of one sort.
    std::vector<std::vector<uint32_t>> lists = std::move(bandPeaks);
    while (lists.size() > 1) {
        std::vector<std::vector<uint32_t>> merged((lists.size() + 1) / 2);
        detail::runBlocks(merged.size(), threads, [&](size_t k) {
            std::vector<uint32_t>& a = lists[2 * k];
            if (2 * k + 1 == lists.size()) {
                merged[k].swap(a);
                return;
            }
            std::vector<uint32_t>& c = lists[2 * k + 1];
            merged[k].resize(a.size() + c.size());
            std::merge(a.begin(), a.end(), c.begin(), c.end(), merged[k].begin(), brighter);
            std::vector<uint32_t>().swap(a);
            std::vector<uint32_t>().swap(c);
        });
        lists.swap(merged);
    }
    peaks.clear();
    if (!lists.empty()) peaks.swap(lists[0]);
}

} // namespace lve::stars_detail
