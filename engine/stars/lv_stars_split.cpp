// Splitting of regions that weld several stars together, by peak persistence:
// pixels are added from the brightest down, each joining the component of its
// brightest labelled neighbour; two components meeting at a pixel stay apart
// only while the fainter one is a real star (at least the least peak) and the
// pixel where they meet lies below `persistence` times that star's peak.
#include "lv_stars_internal.h"

#include <algorithm>
#include <climits>

namespace lve {

namespace stars_detail {

PixelBox boxOf(std::span<const size_t> pixels, int width) {
    PixelBox box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    if (pixels.empty() || width < 1) return PixelBox{};
    for (size_t idx : pixels) {
        const int x = int(idx % size_t(width)), y = int(idx / size_t(width));
        box.x0 = std::min(box.x0, x);
        box.x1 = std::max(box.x1, x);
        box.y0 = std::min(box.y0, y);
        box.y1 = std::max(box.y1, y);
    }
    return box;
}

namespace {

// Root of a component, halving the path on the way.
inline int findRoot(std::vector<int>& parent, int a) {
    while (parent[size_t(a)] != a) {
        parent[size_t(a)] = parent[size_t(parent[size_t(a)])];
        a = parent[size_t(a)];
    }
    return a;
}

} // namespace

void splitByPersistence(std::span<const size_t> region, const float* residual, int width, float persistence,
                        float leastPeak, SplitScratch& s, std::vector<size_t>& outPixels,
                        std::vector<size_t>& offsets) {
    outPixels.clear();
    offsets.clear();
    offsets.push_back(0);
    if (region.empty()) return;
    const PixelBox box = boxOf(region, width);
    const int bw = box.w();
    const size_t n = region.size();

    s.label.assign(box.area(), -2);
    for (size_t idx : region) {
        const int x = int(idx % size_t(width)), y = int(idx / size_t(width));
        s.label[box.local(x, y)] = -1;
    }

    // Brightest first; equal values keep the region's order so the result
    // does not depend on the sort's whims.
    s.order.resize(n);
    for (size_t i = 0; i < n; ++i) s.order[i] = {residual[region[i]], uint32_t(i)};
    std::sort(s.order.begin(), s.order.end(), [](const auto& a, const auto& b) {
        return a.first > b.first || (a.first == b.first && a.second < b.second);
    });

    s.parent.clear();
    s.peak.clear();
    const double p = persistence, least = leastPeak;
    for (const auto& [v, pos] : s.order) {
        const size_t idx = region[pos];
        const int x = int(idx % size_t(width)), y = int(idx / size_t(width));
        const size_t li = box.local(x, y);

        // Labelled 4-neighbours (right, left, down, up): their distinct roots,
        // and the root of the brightest of them.
        int roots[4];
        int nroots = 0;
        int chosen = -1;
        float chosenValue = -INFINITY;
        auto consider = [&](int nx, int ny, size_t nli, size_t nidx) {
            if (!box.contains(nx, ny)) return;
            const int lab = s.label[nli];
            if (lab < 0) return;
            const int root = findRoot(s.parent, lab);
            bool seen = false;
            for (int k = 0; k < nroots; ++k) seen = seen || roots[k] == root;
            if (!seen) roots[nroots++] = root;
            if (residual[nidx] > chosenValue) {
                chosenValue = residual[nidx];
                chosen = root;
            }
        };
        consider(x + 1, y, li + 1, idx + 1);
        consider(x - 1, y, li - 1, idx - 1);
        consider(x, y + 1, li + size_t(bw), idx + size_t(width));
        consider(x, y - 1, li - size_t(bw), idx - size_t(width));

        if (nroots == 0) {
            const int id = int(s.parent.size());
            s.parent.push_back(id);
            s.peak.push_back(v);
            s.label[li] = id;
            continue;
        }
        s.label[li] = chosen;
        for (int k = 0; k < nroots; ++k) {
            const int a = roots[k];
            const int b = findRoot(s.parent, chosen);
            if (a == b) continue;
            const float pa = s.peak[size_t(a)], pb = s.peak[size_t(b)];
            const double lo = std::min(pa, pb);
            if (lo < least || double(v) >= p * lo) {
                s.parent[size_t(a)] = b;
                s.peak[size_t(b)] = std::max(pa, pb);
            }
        }
    }

    // Sub-regions numbered by their first pixel in region order; a stable
    // counting sort keeps that order inside each.
    s.subOf.assign(s.parent.size(), -1);
    s.subOfPixel.resize(n);
    s.count.clear();
    for (size_t i = 0; i < n; ++i) {
        const size_t idx = region[i];
        const int x = int(idx % size_t(width)), y = int(idx / size_t(width));
        const int root = findRoot(s.parent, s.label[box.local(x, y)]);
        int& sub = s.subOf[size_t(root)];
        if (sub < 0) {
            sub = int(s.count.size());
            s.count.push_back(0);
        }
        ++s.count[size_t(sub)];
        s.subOfPixel[i] = uint32_t(sub);
    }
    offsets.resize(s.count.size() + 1);
    offsets[0] = 0;
    for (size_t k = 0; k < s.count.size(); ++k) offsets[k + 1] = offsets[k] + s.count[k];
    outPixels.resize(n);
    for (size_t k = 0; k < s.count.size(); ++k) s.count[k] = offsets[k];
    for (size_t i = 0; i < n; ++i) outPixels[s.count[s.subOfPixel[i]]++] = region[i];
}

} // namespace stars_detail

std::vector<std::vector<size_t>> splitRegionByPersistence(std::span<const size_t> region,
                                                          std::span<const float> residual, int width,
                                                          float persistence, float leastPeak) {
    std::vector<std::vector<size_t>> subs;
    if (region.empty()) return subs;
    // Indices that do not address the residual cannot be split; the region
    // comes back whole.
    const bool valid = width >= 1 && std::all_of(region.begin(), region.end(),
                                                 [&](size_t idx) { return idx < residual.size(); });
    if (!valid) {
        subs.emplace_back(region.begin(), region.end());
        return subs;
    }
    stars_detail::SplitScratch scratch;
    std::vector<size_t> pixels, offsets;
    stars_detail::splitByPersistence(region, residual.data(), width, persistence, leastPeak, scratch, pixels,
                                     offsets);
    for (size_t k = 0; k + 1 < offsets.size(); ++k)
        subs.emplace_back(pixels.begin() + std::ptrdiff_t(offsets[k]),
                          pixels.begin() + std::ptrdiff_t(offsets[k + 1]));
    return subs;
}

} // namespace lve
