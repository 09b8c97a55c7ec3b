// Companion removal: faint stars sitting in a bright star's glow are found as
// secondary peaks of the clump, and the basin of each one that is faint enough,
// prominent enough and small enough is refilled with the glow level that lies
// under it (the main star's radial profile, shifted to meet the basin's rim).
// All floods use explicit queues and heaps.
#include "lv_stars_internal.h"

#include <algorithm>
#include <cstdlib>

namespace lve::stars_detail {

namespace {

// 4-neighbours of a box pixel that lie inside the box, in the order right,
// left, down, up.
template <class Fn> inline void forEachNeighbour(const PixelBox& box, uint32_t li, Fn fn) {
    const int bw = box.w();
    const int lx = int(li % uint32_t(bw)), ly = int(li / uint32_t(bw));
    if (lx + 1 < bw) fn(li + 1);
    if (lx > 0) fn(li - 1);
    if (ly + 1 < box.h()) fn(li + uint32_t(bw));
    if (ly > 0) fn(li - uint32_t(bw));
}

struct Flood {
    const ResidualScene& sc;
    CompanionWipe& cw;

    size_t imageIndex(uint32_t li) const {
        const int bw = cw.box.w();
        return size_t(cw.box.y0 + int(li / uint32_t(bw))) * size_t(sc.width) +
               size_t(cw.box.x0 + int(li % uint32_t(bw)));
    }
    float rAt(uint32_t li) const { return sc.r[imageIndex(li)]; }
    double distance(uint32_t li, int x, int y) const {
        const int bw = cw.box.w();
        return std::hypot(double(cw.box.x0 + int(li % uint32_t(bw)) - x),
                          double(cw.box.y0 + int(li / uint32_t(bw)) - y));
    }

    // Starts a fresh highest-first flood at one box pixel.
    void start(uint32_t li) {
        if (++cw.generation == 0) {
            std::fill(cw.stamp.begin(), cw.stamp.end(), 0u);
            cw.generation = 1;
        }
        cw.heap.clear();
        push(li);
    }
    void push(uint32_t li) {
        cw.stamp[li] = cw.generation;
        cw.heap.emplace_back(rAt(li), li);
        std::push_heap(cw.heap.begin(), cw.heap.end());
    }
    // Brightest pixel still waiting (the larger index first among equals).
    std::pair<float, uint32_t> pop() {
        std::pop_heap(cw.heap.begin(), cw.heap.end());
        const auto top = cw.heap.back();
        cw.heap.pop_back();
        return top;
    }
    void pushNeighbours(uint32_t li) {
        forEachNeighbour(cw.box, li, [&](uint32_t n) {
            if (cw.inRegion[n] && cw.stamp[n] != cw.generation) push(n);
        });
    }

    // Light of the peak's basin: everything the flood pops before it reaches
    // a pixel brighter than the peak.
    double basinFlux(uint32_t peak) {
        const float top = rAt(peak);
        start(peak);
        double sum = 0.0;
        while (!cw.heap.empty()) {
            const auto [v, li] = pop();
            if (li != peak && v > top) break;
            sum += v;
            pushNeighbours(li);
        }
        return sum;
    }

    // The lowest level the flood from a peak passes before it meets a pixel
    // at least as bright as the peak or one of an erased companion; false when
    // it meets neither.
    bool saddle(uint32_t peak, float& level) {
        const float top = rAt(peak);
        start(peak);
        level = top;
        while (!cw.heap.empty()) {
            const auto [v, li] = pop();
            if (li != peak && (v >= top || cw.owner[li] >= 1)) return true;
            level = std::min(level, v);
            pushNeighbours(li);
        }
        return false;
    }

    bool inBasin(uint32_t li) const { return cw.basinStamp[li] == cw.basinGeneration; }
    void addToBasin(uint32_t li) {
        cw.basinStamp[li] = cw.basinGeneration;
        cw.basinPos[li] = int(cw.basin.size());
        cw.basin.push_back(li);
    }
    void newBasin() {
        if (++cw.basinGeneration == 0) {
            std::fill(cw.basinStamp.begin(), cw.basinStamp.end(), 0u);
            cw.basinGeneration = 1;
        }
        cw.basin.clear();
    }

    // Interpolated main-profile level at a box pixel; missing or negative is 0.
    double mainLevel(uint32_t li) const {
        double level = 0.0;
        if (!profileInterpolated(cw.profile.r, distance(li, cw.px, cw.py), level) || !(level > 0.0))
            return 0.0;
        return level;
    }
};

} // namespace

bool analyseCompanions(const ResidualScene& sc, std::span<const size_t> sub, const PixelBox& box,
                       CompanionWipe& cw) {
    const StarDetectParams& P = *sc.params;
    const int w = sc.width, h = sc.height;
    const float* r = sc.r;
    cw.erased = 0;
    cw.box = box;
    if (sub.size() < 2 || box.empty()) return false;

    // 1. Candidate peaks: local maxima off the image border, at least D.
    cw.candidates.clear();
    for (size_t idx : sub) {
        const int x = sc.xOf(idx), y = sc.yOf(idx);
        if (x < 1 || y < 1 || x > w - 2 || y > h - 2) continue;
        const float v = r[idx];
        if (!(v >= sc.detect)) continue;
        const float* up = r + idx - size_t(w);
        const float* dn = r + idx + size_t(w);
        if (v >= up[-1] && v >= up[0] && v >= up[1] && v >= r[idx - 1] && v >= r[idx + 1] && v >= dn[-1] &&
            v >= dn[0] && v >= dn[1])
            cw.candidates.push_back(idx);
    }
    if (cw.candidates.size() < 2) return false;

    // 2. Brightest first; a candidate within the spacing of a kept one is the
    // same peak. A coarse grid of kept peaks keeps the test local.
    std::stable_sort(cw.candidates.begin(), cw.candidates.end(),
                     [&](size_t a, size_t b) { return r[a] > r[b]; });
    const int64_t spacing = P.companionSpacing;
    const double spacing2 = double(spacing) * double(spacing);
    const int64_t cell = std::max<int64_t>(std::llabs(spacing), 1);
    const int64_t gw = int64_t(box.w()) / cell + 1, gh = int64_t(box.h()) / cell + 1;
    cw.gridHead.assign(size_t(gw * gh), -1);
    cw.gridNext.clear();
    cw.kept.clear();
    for (size_t idx : cw.candidates) {
        const int x = sc.xOf(idx), y = sc.yOf(idx);
        const int64_t cx = (x - box.x0) / cell, cy = (y - box.y0) / cell;
        bool clear = true;
        for (int64_t yy = std::max<int64_t>(cy - 1, 0); yy <= std::min(cy + 1, gh - 1) && clear; ++yy)
            for (int64_t xx = std::max<int64_t>(cx - 1, 0); xx <= std::min(cx + 1, gw - 1) && clear; ++xx)
                for (int k = cw.gridHead[size_t(yy * gw + xx)]; k >= 0; k = cw.gridNext[size_t(k)]) {
                    const size_t o = cw.kept[size_t(k)];
                    const double dx = x - sc.xOf(o), dy = y - sc.yOf(o);
                    if (!(dx * dx + dy * dy > spacing2)) {
                        clear = false;
                        break;
                    }
                }
        if (!clear) continue;
        const size_t g = size_t(cy * gw + cx);
        cw.gridNext.push_back(cw.gridHead[g]);
        cw.gridHead[g] = int(cw.kept.size());
        cw.kept.push_back(idx);
    }
    if (cw.kept.size() < 2) return false;
    const size_t n = cw.kept.size();

    // Box maps.
    const size_t area = box.area();
    cw.inRegion.assign(area, 0);
    for (size_t idx : sub) cw.inRegion[box.local(sc.xOf(idx), sc.yOf(idx))] = 1;
    cw.owner.assign(area, -1);
    cw.glow.assign(area, 0.0f);
    cw.stamp.assign(area, 0u);
    cw.generation = 0;
    cw.basinStamp.assign(area, 0u);
    cw.basinGeneration = 0;
    cw.basinPos.assign(area, -1);

    // 3. Claims: the square of the spacing around each kept peak, first come.
    cw.claim.assign(area, -1);
    if (spacing >= 0) {
        for (size_t k = 0; k < n; ++k) {
            const int64_t px = sc.xOf(cw.kept[k]), py = sc.yOf(cw.kept[k]);
            const int64_t ya = std::max<int64_t>(py - spacing, box.y0),
                          yb = std::min<int64_t>(py + spacing, box.y1);
            const int64_t xa = std::max<int64_t>(px - spacing, box.x0),
                          xb = std::min<int64_t>(px + spacing, box.x1);
            for (int64_t y = ya; y <= yb; ++y)
                for (int64_t x = xa; x <= xb; ++x) {
                    int& c = cw.claim[box.local(int(x), int(y))];
                    if (c < 0) c = int(k);
                }
        }
    }

    // 4. The main star's profile from pixels no companion claims.
    cw.px = sc.xOf(cw.kept[0]);
    cw.py = sc.yOf(cw.kept[0]);
    cw.pixels.clear();
    for (size_t idx : sub)
        if (cw.claim[box.local(sc.xOf(idx), sc.yOf(idx))] <= 0) cw.pixels.push_back(idx);
    buildGlowProfile(sc, cw.pixels, cw.px, cw.py, cw.profile, cw.binScratch);

    // 5. A quarter of the clump's light may go; the dial sets how faint a
    // companion must be.
    double total = 0.0;
    for (size_t idx : sub) total += r[idx];
    const double budget = 0.25 * total;
    const double dialLevel = double(P.companionWipe) * double(r[cw.kept[0]]);
    const double prominence = P.companionProminence;
    double removedTotal = 0.0;

    Flood fl{sc, cw};
    auto localOf = [&](size_t idx) { return uint32_t(box.local(sc.xOf(idx), sc.yOf(idx))); };
    const double mainFlux = fl.basinFlux(localOf(cw.kept[0]));

    // 7. Faintest companion first.
    for (size_t k = n - 1; k >= 1; --k) {
        const uint32_t peak = localOf(cw.kept[k]);
        const float top = fl.rAt(peak);
        if (cw.owner[peak] >= 1) continue;
        if (double(top) >= dialLevel) continue;
        if (fl.basinFlux(peak) > 0.5 * mainFlux) continue;

        float saddle = 0.0f;
        if (!fl.saddle(peak, saddle)) continue;
        if (double(top) - double(saddle) < prominence) continue;

        // Core basin: connected pixels strictly between the saddle and the peak.
        fl.newBasin();
        fl.addToBasin(peak);
        for (size_t i = 0; i < cw.basin.size(); ++i) {
            forEachNeighbour(box, cw.basin[i], [&](uint32_t nb) {
                if (!cw.inRegion[nb] || cw.owner[nb] >= 0 || fl.inBasin(nb)) return;
                const float v = fl.rAt(nb);
                if (v > saddle && v < top) fl.addToBasin(nb);
            });
        }
        const int kx = sc.xOf(cw.kept[k]), ky = sc.yOf(cw.kept[k]);
        double radius = 1.0;
        for (uint32_t li : cw.basin) radius = std::max(radius, fl.distance(li, kx, ky));

        // Growth down the companion's flanks, never uphill by more than half
        // the prominence, never into another peak's claim, within 4R + 6.
        const double reach = 4.0 * radius + 6.0;
        const double halfProminence = 0.5 * prominence;
        for (size_t i = 0; i < cw.basin.size(); ++i) {
            const double from = fl.rAt(cw.basin[i]);
            forEachNeighbour(box, cw.basin[i], [&](uint32_t nb) {
                if (!cw.inRegion[nb] || cw.owner[nb] >= 0 || fl.inBasin(nb)) return;
                const float v = fl.rAt(nb);
                if (!(v < top) || !(double(v) <= from + halfProminence)) return;
                if (cw.claim[nb] >= 0 && cw.claim[nb] != int(k)) return;
                if (!(fl.distance(nb, kx, ky) <= reach)) return;
                fl.addToBasin(nb);
            });
        }

        // Offset of the glow at the rim: how far the light just outside the
        // basin stands above or below the main profile.
        const size_t nb = cw.basin.size();
        cw.offset.assign(nb, 0.0);
        cw.reached.assign(nb, 0);
        cw.queue.clear();
        for (size_t i = 0; i < nb; ++i) {
            double sum = 0.0;
            int count = 0;
            forEachNeighbour(box, cw.basin[i], [&](uint32_t o) {
                if (fl.inBasin(o)) return;
                const double value = cw.owner[o] >= 1 ? double(cw.glow[o]) : double(fl.rAt(o));
                sum += value - fl.mainLevel(o);
                ++count;
            });
            if (count > 0) {
                cw.offset[i] = sum / count;
                cw.reached[i] = 1;
                cw.queue.push_back(uint32_t(i));
            }
        }
        // Inner pixels take the offset of the rim pixel that reaches them first.
        for (size_t q = 0; q < cw.queue.size(); ++q) {
            const uint32_t i = cw.queue[q];
            forEachNeighbour(box, cw.basin[i], [&](uint32_t o) {
                if (!fl.inBasin(o)) return;
                const uint32_t j = uint32_t(cw.basinPos[o]);
                if (cw.reached[j]) return;
                cw.reached[j] = 1;
                cw.offset[j] = cw.offset[i];
                cw.queue.push_back(j);
            });
        }

        // Glow under the companion and the light that erasing it removes.
        cw.basinGlow.resize(nb);
        double removed = 0.0;
        for (size_t i = 0; i < nb; ++i) {
            const double v = fl.rAt(cw.basin[i]);
            const double g = std::min(v, std::max(0.0, fl.mainLevel(cw.basin[i]) + cw.offset[i]));
            cw.basinGlow[i] = float(g);
            removed += std::max(0.0, v - double(cw.basinGlow[i]));
        }
        if (removedTotal + removed > budget) continue;
        const int m = ++cw.erased;
        for (size_t i = 0; i < nb; ++i) {
            cw.owner[cw.basin[i]] = m;
            cw.glow[cw.basin[i]] = cw.basinGlow[i];
        }
        removedTotal += removed;
    }
    return cw.erased > 0;
}

namespace {

// Box index of an image pixel owned by an erased companion, or -1.
inline long ownedLocal(const ResidualScene& sc, const CompanionWipe& cw, size_t idx) {
    if (cw.erased == 0) return -1;
    const int x = sc.xOf(idx), y = sc.yOf(idx);
    if (!cw.box.contains(x, y)) return -1;
    const size_t li = cw.box.local(x, y);
    return cw.owner[li] >= 1 ? long(li) : -1;
}

} // namespace

double companionWeight(const ResidualScene& sc, const CompanionWipe& cw, size_t idx) {
    const long li = ownedLocal(sc, cw, idx);
    const double v = sc.r[idx];
    if (li < 0 || !(v > 0.0)) return 1.0;
    return std::min(1.0, double(cw.glow[size_t(li)]) / v);
}

bool companionColour(const ResidualScene& sc, const CompanionWipe& cw, size_t idx, float* out) {
    const long li = ownedLocal(sc, cw, idx);
    const double v = sc.r[idx];
    if (li < 0 || !(v > 0.0)) return false;
    const double G = std::min(v, double(cw.glow[size_t(li)]));
    const double dist = std::hypot(double(sc.xOf(idx) - cw.px), double(sc.yOf(idx) - cw.py));
    double d = 0.0;
    const bool haveD = profileInterpolated(cw.profile.r, dist, d) && d > 1e-5;
    for (int k = 0; k < sc.channels; ++k) {
        double e = -1.0, value = 0.0;
        if (haveD && profileInterpolated(cw.profile.channel[size_t(k)], dist, e) && e >= 0.0)
            value = std::min(e / d, 4.0) * G;
        else
            value = double(sc.inputAt(k, idx)) / v * G;
        out[k] = value > 0.0 ? float(value) : 0.0f;
    }
    return true;
}

double companionTextureWeight(const ResidualScene& sc, const CompanionWipe& cw, size_t idx) {
    const long li = ownedLocal(sc, cw, idx);
    const double v = sc.r[idx];
    if (li < 0 || !(v > 0.0)) return 0.0;
    return 1.0 - double(cw.glow[size_t(li)]) / v;
}

} // namespace lve::stars_detail
