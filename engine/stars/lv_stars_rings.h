// The pixels of a ring around a centre (squared distance between ringIn^2 and
// ringOut^2, both included) as a list of offsets in raster order, so that a
// ring statistic reads the ring's pixels alone rather than every pixel of the
// square around it. Not part of the engine's interface.
#pragma once

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

namespace lve::stars_detail {

struct RingOffsets {
    std::vector<int> dx, dy; // raster order: rows down, then columns across

    RingOffsets(int ringIn, int ringOut) {
        for (int y = -ringOut; y <= ringOut; ++y)
            for (int x = -ringOut; x <= ringOut; ++x) {
                const int d2 = x * x + y * y;
                if (d2 >= ringIn * ringIn && d2 <= ringOut * ringOut) {
                    dx.push_back(x);
                    dy.push_back(y);
                }
            }
    }

    // The ring of these radii (built once per thread).
    static const RingOffsets& of(int ringIn, int ringOut) {
        thread_local std::map<std::pair<int, int>, RingOffsets> made;
        auto it = made.find({ringIn, ringOut});
        if (it == made.end())
            it = made.emplace(std::make_pair(ringIn, ringOut), RingOffsets(ringIn, ringOut)).first;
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
    const bool inside = py + offsets.dy.front() >= 0 && py + offsets.dy.back() < h;
    for (size_t k = 0; k < n; ++k) {
        const int x = px + offsets.dx[k], y = py + offsets.dy[k];
        if (!inside && (y < 0 || y >= h)) continue;
        if (x < 0 || x >= w) continue;
        ring.push_back(value(size_t(y) * size_t(w) + size_t(x)));
    }
}

} // namespace lve::stars_detail
