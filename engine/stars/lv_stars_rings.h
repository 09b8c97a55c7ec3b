// The pixels of a ring around a centre (squared distance between ringIn^2 and
// ringOut^2, both included) as a list of offsets in raster order, so that a
// ring statistic reads the ring's pixels alone rather than every pixel of the
// square around it. Not part of the engine's interface.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace lve::stars_detail {

struct RingOffsets {
    std::vector<int> dx, dy; // raster order: rows down, then columns across
    int reach = 0;           // the largest offset along either axis

    RingOffsets(int ringIn, int ringOut) {
        for (int y = -ringOut; y <= ringOut; ++y)
            for (int x = -ringOut; x <= ringOut; ++x) {
                const int d2 = x * x + y * y;
                if (d2 >= ringIn * ringIn && d2 <= ringOut * ringOut) {
                    dx.push_back(x);
                    dy.push_back(y);
                    reach = std::max(reach, std::max(std::abs(x), std::abs(y)));
                }
            }
    }

    // The ring of these radii (built once per thread; a run of asks for the
    // same ring finds it without a search).
    static const RingOffsets& of(int ringIn, int ringOut) {
        thread_local std::map<std::pair<int, int>, RingOffsets> made;
        thread_local const RingOffsets* last = nullptr;
        thread_local std::pair<int, int> lastKey;
        const std::pair<int, int> key{ringIn, ringOut};
        if (last && lastKey == key) return *last;
        auto it = made.find(key);
        if (it == made.end()) it = made.emplace(key, RingOffsets(ringIn, ringOut)).first;
        last = &it->second;
        lastKey = key;
        return it->second;
    }
};

// The values of `plane` (w x h) on the ring around (px, py), cut by the
// plane's edges, appended in raster order to `ring`: the order and values of
// scanning the square around the centre.
template <class Value, class Out>
void appendRing(const Value& value, int w, int h, int px, int py, const RingOffsets& offsets, Out& ring) {
    const size_t n = offsets.dx.size();
    if (n == 0) return;
    if (px - offsets.reach >= 0 && px + offsets.reach < w && py - offsets.reach >= 0 &&
        py + offsets.reach < h) {
        // The whole ring lies inside the plane: no pixel of it to leave out.
        const size_t at = ring.size();
        ring.resize(at + n);
        for (size_t k = 0; k < n; ++k)
            ring[at + k] = value(size_t(py + offsets.dy[k]) * size_t(w) + size_t(px + offsets.dx[k]));
        return;
    }
    const bool inside = py + offsets.dy.front() >= 0 && py + offsets.dy.back() < h;
    for (size_t k = 0; k < n; ++k) {
        const int x = px + offsets.dx[k], y = py + offsets.dy[k];
        if (!inside && (y < 0 || y >= h)) continue;
        if (x < 0 || x >= w) continue;
        ring.push_back(value(size_t(y) * size_t(w) + size_t(x)));
    }
}

} // namespace lve::stars_detail
