// The k-th smallest of a few hundred floats, as std::nth_element leaves it at
// position k, at a fraction of its cost: ring medians are asked tens of
// thousands of times per photograph over short rings, where the library's
// branchy partition loses most of its time to mispredicted branches. Not part
// of the engine's interface.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lve::stars_detail {

// The value std::nth_element(a, a + k, a + n) leaves at a[k] (k < n). The
// k-th smallest is one value whatever the algorithm, and a is left as it is,
// unless a NaN (which no order holds) or zeros of both signs (of which the
// library's order of visits picks one) are among the values: those go to the
// library itself, which reorders a as it always does; so do more values than
// the spare buffers below keep room for (a thread keeps them).
inline constexpr size_t kMostSpare = 16384;
inline float selectNth(float* a, size_t n, size_t k) {
    bool plain = n <= kMostSpare;
    if (plain) {
        bool nan = false, plusZero = false, minusZero = false;
        for (size_t i = 0; i < n; ++i) {
            uint32_t u;
            std::memcpy(&u, a + i, sizeof u);
            nan |= (u & 0x7fffffffu) > 0x7f800000u;
            plusZero |= u == 0u;
            minusZero |= u == 0x80000000u;
        }
        plain = !nan && !(plusZero && minusZero);
    }
    if (!plain) {
        std::nth_element(a, a + k, a + n);
        return a[k];
    }
    // Each round parts the values left about a pivot: those below go to one
    // buffer (in place from the second round on: each is written at or
    // behind the one being read), those above to the other, those equal are
    // only counted; every value is written to both sides and only the count
    // of one grows, so no write waits on a comparison.
    thread_local std::vector<float> spare;
    if (spare.size() < 2 * n) spare.resize(2 * n);
    float* const first = spare.data();
    float* const second = first + n;
    const float* values = a;
    float* low = first;
    float* high = second;
    size_t m = n;
    // A bound on the rounds, as the library's own: a run of poor pivots ends
    // in its selection of what is left.
    int rounds = 64;
    while (m > 1) {
        const float x = values[0], y = values[m / 2], z = values[m - 1];
        const float p = std::max(std::min(x, y), std::min(std::max(x, y), z));
        size_t below = 0, above = 0;
        for (size_t i = 0; i < m; ++i) {
            const float v = values[i];
            low[below] = v;
            high[above] = v;
            below += v < p ? 1 : 0;
            above += v > p ? 1 : 0;
        }
        if (k < below) {
            m = below;
            values = low;
        } else {
            const size_t equal = m - below - above;
            if (k < below + equal) return p;
            k -= below + equal;
            m = above;
            values = high;
            low = high;
        }
        high = low == first ? second : first;
        if (--rounds == 0) {
            std::nth_element(low, low + k, low + m);
            return low[k];
        }
    }
    return values[0];
}

} // namespace lve::stars_detail
