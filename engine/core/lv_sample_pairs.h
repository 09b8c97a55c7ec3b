// Four bilinear reads' horizontal neighbours at once, for the AVX2 loops of
// the warps and the resamplers (internal; x86-64 with GCC-compatible
// compilers only).
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#include <cstdint>

#include <immintrin.h>

namespace lve::detail {

// The samples base[at[k]] (`left`) and base[at[k] + 1] (`right`) of four
// positions k = 0 .. 3 as doubles: each pair is adjacent, so one 64-bit load
// takes both (cheaper than gathering the eight samples one by one).
[[gnu::target("avx2")]] inline void samplePairs(const float* base, const int32_t* at, __m256d& left,
                                                __m256d& right) {
    auto pair = [&](int k) { // unaligned, and allowed to alias the floats
        return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i_u*>(base + at[k])));
    };
    const __m128 lo = _mm_movelh_ps(pair(0), pair(1)); // left0 right0 left1 right1
    const __m128 hi = _mm_movelh_ps(pair(2), pair(3));
    left = _mm256_cvtps_pd(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
    right = _mm256_cvtps_pd(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
}

// The samples row[at4[k]], k = 0 .. 3 (the low four indices), as doubles:
// for four reads that fall within the eight samples of one row loaded at once.
[[gnu::target("avx2")]] inline __m256d pickSamples(__m256 row, __m256i at4) {
    return _mm256_cvtps_pd(_mm256_castps256_ps128(_mm256_permutevar8x32_ps(row, at4)));
}

} // namespace lve::detail
#endif
