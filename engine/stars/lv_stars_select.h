// The k-th smallest of a few hundred floats, as std::nth_element leaves it at
// position k, at a fraction of its cost: ring medians are asked tens of
// thousands of times per photograph over short rings, where the library's
// branchy partition loses most of its time to mispredicted branches. Not part
// of the engine's interface.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace lve::stars_detail {

// The value std::nth_element(a, a + k, a + n) leaves at a[k] (k < n); the
// values of a are left in another order, some of them overwritten. Among numbers other than zero the k-th
// smallest is one value whatever the algorithm; a NaN (which no order holds) or a zero (whose sign the
// library's order of visits picks) sends the values to the library itself, in the order they came.
inline float selectNth(float* a, size_t n, size_t k) {
    bool plain = true;
    for (size_t i = 0; i < n; ++i) plain &= a[i] < 0.0f || a[i] > 0.0f;
    if (!plain) {
        std::nth_element(a, a + k, a + n);
        return a[k];
    }
    // Each round parts the values left about a pivot: those below stay in
    // place (each is written at or behind the one being read), those above go
    // to the spare buffer, those equal are only counted; every value is
    // written to both sides and only the count of one grows, so no write
    // waits on a comparison.
    thread_local std::vector<float> spare;
    if (spare.size() < n) spare.resize(n);
    float* values = a;
    float* other = spare.data();
    size_t m = n;
    // A bound on the rounds, as the library's own: a run of poor pivots ends
    // in its selection of what is left.
    int rounds = 64;
    while (m > 1) {
        if (--rounds == 0) {
            std::nth_element(values, values + k, values + m);
            return values[k];
        }
        const float x = values[0], y = values[m / 2], z = values[m - 1];
        const float p = std::max(std::min(x, y), std::min(std::max(x, y), z));
        size_t below = 0, above = 0;
        for (size_t i = 0; i < m; ++i) {
            const float v = values[i];
            values[below] = v;
            other[above] = v;
            below += v < p ? 1 : 0;
            above += v > p ? 1 : 0;
        }
        if (k < below) {
            m = below;
            continue;
        }
        const size_t equal = m - below - above;
        if (k < below + equal) return p;
        k -= below + equal;
        m = above;
        std::swap(values, other);
    }
    return values[0];
}

} // namespace lve::stars_detail
