// The k-th smallest of a few hundred floats, as std::nth_element leaves it at
// position k, at a fraction of its cost: ring medians are asked tens of
// thousands of times per photograph over short rings, where the library's
// branchy partition loses most of its time to mispredicted branches. Not part
// of the engine's interface.
#pragma once

#include "lv_engine_parallel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LV_SELECT_AVX512 1
#endif

namespace lve::stars_detail {

namespace select_detail {

// The values checked and parted sixteen at a time where the processor has AVX-512: the scalar
// loops below spent two to three cycles a value on their compares and stores.
#if LV_SELECT_AVX512
#define LV_SELECT_TARGET gnu::target("avx2,avx512f,avx512vl,popcnt")

// True when none of a[0 .. n) is a NaN and zeros of both signs are not both among them.
[[LV_SELECT_TARGET]] inline bool plainAvx512(const float* a, size_t n) {
    const __m512i plusZero = _mm512_setzero_si512(), minusZero = _mm512_set1_epi32(int(0x80000000u));
    __mmask16 nan = 0, plus = 0, minus = 0;
    for (size_t i = 0; i < n; i += 16) {
        const __mmask16 in = n - i >= 16 ? __mmask16(0xffff) : __mmask16((1u << (n - i)) - 1u);
        const __m512i u = _mm512_maskz_loadu_epi32(in, a + i);
        const __m512 v = _mm512_castsi512_ps(u);
        nan |= _mm512_mask_cmp_ps_mask(in, v, v, _CMP_UNORD_Q);
        plus |= _mm512_mask_cmpeq_epi32_mask(in, u, plusZero);
        minus |= _mm512_mask_cmpeq_epi32_mask(in, u, minusZero);
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return nan == 0 && !(plus != 0 && minus != 0);
}

// One round of selectNth's partition: values[0 .. m) below p to low, above it to high, each side
// in the values' order, as the scalar loop writes them; their counts into below and above. Each
// side is written sixteen samples at a time, so low and high need room for sixteen past m; low may
// be values itself (a block is read before it is written, at or behind its own place).
[[LV_SELECT_TARGET]] inline void partAvx512(const float* values, size_t m, float p, float* low, float* high,
                                            size_t& below, size_t& above) {
    const __m512 pivot = _mm512_set1_ps(p);
    size_t lo = 0, hi = 0;
    for (size_t i = 0; i < m; i += 16) {
        const __mmask16 in = m - i >= 16 ? __mmask16(0xffff) : __mmask16((1u << (m - i)) - 1u);
        const __m512 v = _mm512_maskz_loadu_ps(in, values + i);
        const __mmask16 less = _mm512_mask_cmp_ps_mask(in, v, pivot, _CMP_LT_OQ);
        const __mmask16 more = _mm512_mask_cmp_ps_mask(in, v, pivot, _CMP_GT_OQ);
        _mm512_storeu_ps(low + lo, _mm512_maskz_compress_ps(less, v));
        _mm512_storeu_ps(high + hi, _mm512_maskz_compress_ps(more, v));
        lo += size_t(__builtin_popcount(less));
        hi += size_t(__builtin_popcount(more));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    below = lo;
    above = hi;
}

#undef LV_SELECT_TARGET
#endif

// True when none of a[0 .. n) is a NaN and zeros of both signs are not both among them (`wide`:
// by plainAvx512).
inline bool plain(const float* a, size_t n, [[maybe_unused]] bool wide) {
#if LV_SELECT_AVX512
    if (wide) return plainAvx512(a, n);
#endif
    bool nan = false, plusZero = false, minusZero = false;
    for (size_t i = 0; i < n; ++i) {
        uint32_t u;
        std::memcpy(&u, a + i, sizeof u);
        nan |= (u & 0x7fffffffu) > 0x7f800000u;
        plusZero |= u == 0u;
        minusZero |= u == 0x80000000u;
    }
    return !nan && !(plusZero && minusZero);
}

} // namespace select_detail

// The value std::nth_element(a, a + k, a + n) leaves at a[k] (k < n). The
// k-th smallest is one value whatever the algorithm, and a is left as it is,
// unless a NaN (which no order holds) or zeros of both signs (of which the
// library's order of visits picks one) are among the values: those go to the
// library itself, which reorders a as it always does; so do more values than
// the spare buffers below keep room for (a thread keeps them).
inline constexpr size_t kMostSpare = 16384;
inline float selectNth(float* a, size_t n, size_t k) {
    bool plain = n <= kMostSpare;
#if LV_SELECT_AVX512
    const bool wide = detail::haveAvx512Vl();
#else
    constexpr bool wide = false;
#endif
    if (plain) plain = select_detail::plain(a, n, wide);
    if (!plain) {
        std::nth_element(a, a + k, a + n);
        return a[k];
    }
    // Each round parts the values left about a pivot: those below go to one
    // buffer (in place from the second round on: each is written at or
    // behind the one being read), those above to the other, those equal are
    // only counted; every value is written to both sides and only the count
    // of one grows, so no write waits on a comparison.
    // Room for the vector rounds' sixteen samples past the end of each side.
    constexpr size_t kSlack = 16;
    thread_local std::vector<float> spare;
    if (spare.size() < 2 * (n + kSlack)) spare.resize(2 * (n + kSlack));
    float* const first = spare.data();
    float* const second = first + n + kSlack;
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
#if LV_SELECT_AVX512
        if (wide)
            select_detail::partAvx512(values, m, p, low, high, below, above);
        else
#endif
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
