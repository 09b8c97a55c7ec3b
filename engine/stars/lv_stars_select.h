// The k-th smallest of a few hundred floats, as std::nth_element leaves it at
// position k, at a fraction of its cost: ring medians are asked tens of
// thousands of times per photograph over short rings, where the library's
// branchy partition loses most of its time to mispredicted branches. Not part
// of the engine's interface.
#pragma once

#include <algorithm>
#include <cstddef>

namespace lve::stars_detail {

// The value std::nth_element(a, a + k, a + n) leaves at a[k] (k < n); the
// order of a is changed. Among numbers other than zero the k-th smallest is
// one value whatever the algorithm; a NaN (which no order holds) or a zero
// (whose sign the library's order of visits picks) sends the values to the
// library itself, in the order they came.
inline float selectNth(float* a, size_t n, size_t k) {
    bool plain = true;
    for (size_t i = 0; i < n; ++i) plain &= a[i] < 0.0f || a[i] > 0.0f;
    if (!plain) {
        std::nth_element(a, a + k, a + n);
        return a[k];
    }
    size_t lo = 0, hi = n;
    // A bound on the rounds, as the library's own: a run of poor pivots ends
    // in its selection of what is left.
    int rounds = 64;
    while (hi - lo > 1) {
        if (--rounds == 0) {
            std::nth_element(a + lo, a + k, a + hi);
            return a[k];
        }
        const float x = a[lo], y = a[lo + (hi - lo) / 2], z = a[hi - 1];
        const float p = std::max(std::min(x, y), std::min(std::max(x, y), z));
        // Those below the pivot to the front, without a branch on each value.
        size_t m = lo;
        for (size_t i = lo; i < hi; ++i) {
            const float v = a[i];
            a[i] = a[m];
            a[m] = v;
            m += v < p ? 1 : 0;
        }
        if (k < m) {
            hi = m;
            continue;
        }
        // Then those equal to it: k may fall among them.
        size_t e = m;
        for (size_t i = m; i < hi; ++i) {
            const float v = a[i];
            a[i] = a[e];
            a[e] = v;
            e += v == p ? 1 : 0;
        }
        if (k < e) return p;
        lo = e;
    }
    return a[k];
}

} // namespace lve::stars_detail
