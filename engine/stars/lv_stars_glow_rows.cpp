#include "lv_stars_glow_rows.h"

#include "lv_engine_parallel.h"
#include "lv_stars_mask_moves.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LV_GLOW_ROWS_AVX2 1
#endif

namespace lve::stars_detail {

namespace {

void starlessPlain(const SpriteResidual& residual, float* out, int planes, const uint8_t* taken,
                   const float* glows, size_t i0, size_t k, size_t n) {
    float light[4];
    std::vector<float> wide(residual.channels > 4 ? size_t(residual.channels) : 0);
    float* const into = wide.empty() ? light : wide.data();
    const size_t plane = residual.plane;
    for (; k < n; ++k) {
        if (taken[k]) continue;
        const size_t i = i0 + k;
        const double a = glows[k];
        if (!(a > 0.0)) {
            for (int p = 0; p < planes; ++p)
                out[size_t(p) * plane + i] = residual.source[size_t(p) * plane + i];
            continue;
        }
        residual(i, into);
        for (int p = 0; p < planes; ++p) {
            const size_t at = size_t(p) * plane + i;
            out[at] = float(double(residual.source[at]) - double(into[p]) * a);
        }
    }
}

void ownPlain(float* glows, const float* alpha, const uint8_t* taken, float* colour, int planes,
              const float* source, float* out, size_t plane, size_t i0, size_t k, size_t n) {
    for (; k < n; ++k) {
        if (taken[k] || !(alpha[k] > 0.0f)) continue;
        float& glow = glows[k];
        if (glow > 0.0f && alpha[k] == glow) {
            glow = -glow;
            if (colour)
                for (int p = 0; p < planes; ++p) {
                    const size_t at = size_t(p) * plane + i0 + k;
                    out[at] = source[at] - colour[k * size_t(planes) + size_t(p)];
                }
        } else if (colour)
            std::fill_n(colour + k * size_t(planes), planes, 0.0f);
    }
}

#if LV_GLOW_ROWS_AVX2
// One plane's eight values: lit lanes the source less light x glow in double precision (four at a
// time, no fused multiply-add), the other free lanes the source, the lanes of stars' pixels what
// they held.
[[gnu::target("avx2")]] inline __m256 starlessLanes(__m256 s, __m256 light, __m256 glow, __m256 lit,
                                                    __m256 free, __m256 held) {
    const __m256d lo = _mm256_sub_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(s)),
                                     _mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(light)),
                                                   _mm256_cvtps_pd(_mm256_castps256_ps128(glow))));
    const __m256d hi = _mm256_sub_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(s, 1)),
                                     _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(light, 1)),
                                                   _mm256_cvtps_pd(_mm256_extractf128_ps(glow, 1))));
    const __m256 value = _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo));
    return _mm256_blendv_ps(held, _mm256_blendv_ps(s, value, lit), free);
}

// Channels = planes = Count (1 or 3). The residual: d = s - b per channel; most = std::max(most, d)
// from 0 on, which is max(d, most) (the instruction gives its second operand unless the first
// compares greater, as std::max keeps its first unless it compares less); a channel at or above
// the clip level takes most (that channel itself makes the pixel clipped).
template <int Count>
[[gnu::target("avx2")]] void starlessAvx2(const SpriteResidual& residual, float* out, const uint8_t* taken,
                                          const float* glows, size_t i0, size_t n) {
    const size_t plane = residual.plane;
    const __m256 zero = _mm256_setzero_ps(), clip = _mm256_set1_ps(residual.clipAt);
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const size_t i = i0 + k;
        const __m256i marks =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(taken + k)));
        const __m256 free = _mm256_castsi256_ps(_mm256_cmpeq_epi32(marks, _mm256_setzero_si256()));
        if (!_mm256_movemask_ps(free)) continue;
        const __m256 glow = _mm256_loadu_ps(glows + k);
        const __m256 lit = _mm256_cmp_ps(glow, zero, _CMP_GT_OQ);
        if (!_mm256_movemask_ps(_mm256_and_ps(lit, free))) {
            // Outside every glow (most of a window): the source.
#pragma GCC unroll 3
            for (int c = 0; c < Count; ++c) {
                float* const o = out + size_t(c) * plane + i;
                _mm256_storeu_ps(o, _mm256_blendv_ps(_mm256_loadu_ps(o),
                                                     _mm256_loadu_ps(residual.source + size_t(c) * plane + i),
                                                     free));
            }
            continue;
        }
        __m256 s[Count], d[Count];
        __m256 most = zero;
#pragma GCC unroll 3
        for (int c = 0; c < Count; ++c) {
            s[c] = _mm256_loadu_ps(residual.source + size_t(c) * plane + i);
            d[c] = _mm256_sub_ps(s[c], _mm256_loadu_ps(residual.background + size_t(c) * plane + i));
            most = _mm256_max_ps(d[c], most);
        }
        // Every plane's background is read above, before any plane is written.
        __m256 value[Count];
#pragma GCC unroll 3
        for (int c = 0; c < Count; ++c) {
            const __m256 light = _mm256_blendv_ps(d[c], most, _mm256_cmp_ps(s[c], clip, _CMP_GE_OQ));
            value[c] =
                starlessLanes(s[c], light, glow, lit, free, _mm256_loadu_ps(out + size_t(c) * plane + i));
        }
#pragma GCC unroll 3
        for (int c = 0; c < Count; ++c) _mm256_storeu_ps(out + size_t(c) * plane + i, value[c]);
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    starlessPlain(residual, out, Count, taken, glows, i0, k, n);
}

// The `m` (at most eight) taken marks from `taken` on, one a byte; nothing past them is read.
inline uint64_t takenMarks(const uint8_t* taken, size_t m) {
    uint64_t marks = 0;
    if (m == 8)
        std::memcpy(&marks, taken, 8);
    else
        for (size_t j = 0; j < m; ++j) marks |= uint64_t(taken[j]) << (8 * j);
    return marks;
}

// Eight pixels' interleaved colour, held in three vectors, taken apart into a vector a plane by
// moves only.
[[gnu::target("avx2"), gnu::always_inline]] inline void takeApart(__m256 v0, __m256 v1, __m256 v2,
                                                                  __m256 (&planes)[3]) {
    const __m256i ofRed = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    const __m256i ofGreen = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
    const __m256i ofBlue = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
    planes[0] = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x92), v2, 0x24), ofRed);
    planes[1] = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(v2, v0, 0x92), v1, 0x24), ofGreen);
    planes[2] = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(v1, v2, 0x92), v0, 0x24), ofBlue);
}

// ownGlows eight pixels at a time, the last ones of a row through masks (nothing past the row is
// read or written): a sprite's row within a tile is mostly shorter than two blocks of eight, and a pixel
// at a time the owner test went one way or the other at random where glows overlap. Three planes of
// colour are taken apart into planes (and the lanes' masks spread over the samples) by moves only.
template <int Count, bool Coloured>
[[gnu::target("avx2")]] void ownAvx2(float* glows, const float* alpha, const uint8_t* taken, float* colour,
                                     const float* source, float* out, size_t plane, size_t i0, size_t n) {
    const __m256 zero = _mm256_setzero_ps(), sign = _mm256_set1_ps(-0.0f);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Which pixel each sample of three interleaved vectors belongs to, and the samples of each plane
    // in a blend of the three.
    const __m256i first = _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2);
    const __m256i second = _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5);
    const __m256i third = _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7);
    for (size_t k = 0; k < n; k += 8) {
        const size_t m = std::min<size_t>(8, n - k);
        const uint64_t marks = takenMarks(taken + k, m);
        const __m256i in = _mm256_cmpgt_epi32(_mm256_set1_epi32(int(m)), lanes);
        const __m256i flags = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(marks)));
        // Lanes past the row's end take no part.
        const __m256 free =
            _mm256_castsi256_ps(_mm256_and_si256(_mm256_cmpeq_epi32(flags, _mm256_setzero_si256()), in));
        const __m256 a = _mm256_maskload_ps(alpha + k, in), g = _mm256_maskload_ps(glows + k, in);
        const __m256 lit = _mm256_and_ps(free, _mm256_cmp_ps(a, zero, _CMP_GT_OQ));
        if (!_mm256_movemask_ps(lit)) continue;
        const __m256 own = _mm256_and_ps(
            lit, _mm256_and_ps(_mm256_cmp_ps(g, zero, _CMP_GT_OQ), _mm256_cmp_ps(a, g, _CMP_EQ_OQ)));
        const __m256i owned = _mm256_castps_si256(own);
        const bool any = _mm256_movemask_ps(own) != 0;
        if (any) _mm256_maskstore_ps(glows + k, owned, _mm256_xor_ps(g, sign));
        if constexpr (Coloured) {
            const __m256i other = _mm256_castps_si256(_mm256_andnot_ps(own, lit));
            float* const row = colour + k * size_t(Count);
            const size_t i = i0 + k;
            if constexpr (Count == 1) {
                if (any)
                    _mm256_maskstore_ps(
                        out + i, owned,
                        _mm256_sub_ps(_mm256_maskload_ps(source + i, owned), _mm256_maskload_ps(row, owned)));
                _mm256_maskstore_ps(row, other, zero);
            } else {
                if (any) {
                    const __m256 v0 = _mm256_maskload_ps(row, _mm256_permutevar8x32_epi32(owned, first));
                    const __m256 v1 = _mm256_maskload_ps(row + 8, _mm256_permutevar8x32_epi32(owned, second));
                    const __m256 v2 = _mm256_maskload_ps(row + 16, _mm256_permutevar8x32_epi32(owned, third));
                    __m256 drawn[3];
                    takeApart(v0, v1, v2, drawn);
#pragma GCC unroll 3
                    for (int c = 0; c < 3; ++c) {
                        const size_t at = size_t(c) * plane + i;
                        _mm256_maskstore_ps(out + at, owned,
                                            _mm256_sub_ps(_mm256_maskload_ps(source + at, owned), drawn[c]));
                    }
                }
                _mm256_maskstore_ps(row, _mm256_permutevar8x32_epi32(other, first), zero);
                _mm256_maskstore_ps(row + 8, _mm256_permutevar8x32_epi32(other, second), zero);
                _mm256_maskstore_ps(row + 16, _mm256_permutevar8x32_epi32(other, third), zero);
            }
        }
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
}

// For each of eight pixels' bits, that bit three times: the lanes of a pixel's three interleaved samples.
constexpr std::array<uint32_t, 256> kThreeEach = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t m = 0; m < 256; ++m)
        for (uint32_t j = 0; j < 8; ++j)
            if (m >> j & 1u) t[m] |= 7u << (3 * j);
    return t;
}();

// ownAvx2 with the lanes' masks in mask registers (see lv_stars_mask_moves.h): the owner pass is
// mostly masked moves, and an AVX2 masked store cost this processor four times an AVX-512 one. The
// same lanes are read and written, with the same values: the sign flip and the very subtractions.
template <int Count, bool Coloured>
[[gnu::target("avx2,avx512f,avx512vl")]] void
ownAvx512(float* glows, const float* alpha, const uint8_t* taken, float* colour, const float* source,
          float* out, size_t plane, size_t i0, size_t n) {
    const __m256 zero = _mm256_setzero_ps(), sign = _mm256_set1_ps(-0.0f);
    for (size_t k = 0; k < n; k += 8) {
        const size_t m = std::min<size_t>(8, n - k);
        const uint64_t marks = takenMarks(taken + k, m);
        // Lanes past the row's end take no part.
        const __mmask8 in = __mmask8((1u << m) - 1u);
        const __m256i flags = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(marks)));
        const __mmask8 free = _mm256_mask_cmpeq_epi32_mask(in, flags, _mm256_setzero_si256());
        const __m256 a = _mm256_maskz_loadu_ps(in, alpha + k), g = _mm256_maskz_loadu_ps(in, glows + k);
        const __mmask8 lit = _mm256_mask_cmp_ps_mask(free, a, zero, _CMP_GT_OQ);
        if (!lit) continue;
        const __mmask8 own =
            _mm256_mask_cmp_ps_mask(_mm256_mask_cmp_ps_mask(lit, g, zero, _CMP_GT_OQ), a, g, _CMP_EQ_OQ);
        if (own) _mm256_mask_storeu_ps(glows + k, own, _mm256_xor_ps(g, sign));
        if constexpr (Coloured) {
            const __mmask8 other = __mmask8(lit & ~own);
            float* const row = colour + k * size_t(Count);
            const size_t i = i0 + k;
            if constexpr (Count == 1) {
                if (own)
                    _mm256_mask_storeu_ps(out + i, own,
                                          _mm256_sub_ps(_mm256_maskz_loadu_ps(own, source + i),
                                                        _mm256_maskz_loadu_ps(own, row)));
                _mm256_mask_storeu_ps(row, other, zero);
            } else {
                if (own) {
                    const uint32_t owned = kThreeEach[own];
                    const __m256 v0 = _mm256_maskz_loadu_ps(__mmask8(owned), row);
                    const __m256 v1 = _mm256_maskz_loadu_ps(__mmask8(owned >> 8), row + 8);
                    const __m256 v2 = _mm256_maskz_loadu_ps(__mmask8(owned >> 16), row + 16);
                    __m256 drawn[3];
                    takeApart(v0, v1, v2, drawn);
#pragma GCC unroll 3
                    for (int c = 0; c < 3; ++c) {
                        const size_t at = size_t(c) * plane + i;
                        _mm256_mask_storeu_ps(
                            out + at, own, _mm256_sub_ps(_mm256_maskz_loadu_ps(own, source + at), drawn[c]));
                    }
                }
                if (other) {
                    const uint32_t others = kThreeEach[other];
                    _mm256_mask_storeu_ps(row, __mmask8(others), zero);
                    _mm256_mask_storeu_ps(row + 8, __mmask8(others >> 8), zero);
                    _mm256_mask_storeu_ps(row + 16, __mmask8(others >> 16), zero);
                }
            }
        }
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
}
#endif

} // namespace

void starlessOfGlows(const SpriteResidual& residual, float* out, int planes, const uint8_t* taken,
                     const float* glows, size_t i0, size_t n) {
#if LV_GLOW_ROWS_AVX2
    if (detail::haveAvx2() && planes == residual.channels) {
        if (planes == 3) return starlessAvx2<3>(residual, out, taken, glows, i0, n);
        if (planes == 1) return starlessAvx2<1>(residual, out, taken, glows, i0, n);
    }
#endif
    starlessPlain(residual, out, planes, taken, glows, i0, 0, n);
}

void ownGlows(float* glows, const float* alpha, const uint8_t* taken, float* colour, int planes,
              const float* source, float* out, size_t plane, size_t i0, size_t n) {
#if LV_GLOW_ROWS_AVX2
    if (avx512MaskedMoves()) {
        if (!colour) return ownAvx512<1, false>(glows, alpha, taken, nullptr, source, out, plane, i0, n);
        if (planes == 3) return ownAvx512<3, true>(glows, alpha, taken, colour, source, out, plane, i0, n);
        if (planes == 1) return ownAvx512<1, true>(glows, alpha, taken, colour, source, out, plane, i0, n);
    }
    if (detail::haveAvx2()) {
        if (!colour) return ownAvx2<1, false>(glows, alpha, taken, nullptr, source, out, plane, i0, n);
        if (planes == 3) return ownAvx2<3, true>(glows, alpha, taken, colour, source, out, plane, i0, n);
        if (planes == 1) return ownAvx2<1, true>(glows, alpha, taken, colour, source, out, plane, i0, n);
    }
#endif
    ownPlain(glows, alpha, taken, colour, planes, source, out, plane, i0, 0, n);
}

} // namespace lve::stars_detail
