#include "lv_linearise.h"

#include "lv_engine_parallel.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define LV_LINEARISE_GUESS 1
#include "lv_power_guess.h"
#endif

#include <cstring>

namespace lve::detail {

namespace {

void linearisePlain(const float* v, float* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = linearise(v[i]);
}

#if LV_LINEARISE_GUESS
// How far the library's single-precision power may lie from t^2.4 before its rounding, relative:
// its power rounds a double-precision result whose error the library states as below 0.82 float
// units in the worst case over all inputs, but over the values this decoding raises (t in
// [0.0905, 1)) every result lies within 2^-32.8 of the true power's rounding boundary or rounds as
// the true power does. 2^-31 is kept; a unit test checks every float the guess takes against the
// library's call, so a library that rounds otherwise is caught there.
constexpr double kLibraryError = 0x1p-31;

[[gnu::target("avx2,fma")]] void lineariseGuessed(const float* v, float* out, size_t n) {
    constexpr int K = 4; // vectors of four guessed together
    const double e = double(2.4f);
    size_t i = 0;
    for (; i + 4 * K <= n; i += 4 * K) {
        F4 x[K];
        D4 t[K], L[K], P[K];
        I4 sure[K];
        std::memcpy(x, v + i, sizeof x);
#pragma GCC unroll 4
        for (int k = 0; k < K; ++k) {
            // The very float operations of linearise(), four lanes at a time.
            const F4 tf = (x[k] + 0.055f) / 1.055f;
            const D4 td = __builtin_convertvector(tf, D4);
            sure[k] = (__builtin_convertvector(x[k], D4) > double(0.04045f)) & (td < 1.0);
            t[k] = sure[k] ? td : D4{} + 0.5;
        }
        powerGuess<K>(t, e, L, P);
#pragma GCC unroll 4
        for (int k = 0; k < K; ++k) {
            const D4 margin = P[k] * (powerGuessError(L[k], e) * 4.0 + kLibraryError);
            const F4 low = __builtin_convertvector(P[k] - margin, F4);
            const F4 high = __builtin_convertvector(P[k] + margin, F4);
            const I4 ok = sure[k] & (__builtin_convertvector(low, D4) == __builtin_convertvector(high, D4));
            if (_mm256_movemask_pd(__m256d(ok)) == 0xf) {
                std::memcpy(out + i + size_t(4 * k), &low, sizeof low);
                continue;
            }
            for (int j = 0; j < 4; ++j) out[i + size_t(4 * k + j)] = ok[j] ? low[j] : linearise(x[k][j]);
        }
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    linearisePlain(v + i, out + i, n - i);
}

// lineariseGuessed's steps for eight lanes a vector: each lane does what a lane of the four-lane form
// does, and is checked the same way (see checkedGuessEights).
struct LineariseStart {
    // Conversions and tests through the intrinsics: the compiler builds the vector extensions' eight-lane
    // conversions from two of four, and the tests want only masks. Every lane as the four-lane form has it:
    // a float test is the test of the float widened, and the masked forms cover every lane.
    [[gnu::target("avx2,fma,avx512f,avx512vl"), gnu::always_inline]] void operator()(__m256 x, D8& t,
                                                                                     __mmask8& sure) const {
        const __m256 tf = _mm256_div_ps(_mm256_add_ps(x, _mm256_set1_ps(0.055f)), _mm256_set1_ps(1.055f));
        const __m512d td = _mm512_maskz_cvtps_pd(0xff, tf);
        sure = _mm256_cmp_ps_mask(x, _mm256_set1_ps(0.04045f), _CMP_GT_OQ) &
               _mm512_cmp_pd_mask(td, _mm512_set1_pd(1.0), _CMP_LT_OQ);
        t = D8(_mm512_mask_blend_pd(sure, _mm512_set1_pd(0.5), td));
    }
};
struct LineariseRule {
    [[gnu::target("avx2,fma,avx512f,avx512vl"), gnu::always_inline]] void boundsWide(D8 P, D8 L, __m256& low,
                                                                                     __m256& high) const {
        const D8 margin = P * (powerGuessError(L, double(2.4f)) * 4.0 + kLibraryError);
        low = _mm512_maskz_cvtpd_ps(0xff, __m512d(P - margin));
        high = _mm512_maskz_cvtpd_ps(0xff, __m512d(P + margin));
    }
    float exact(float v) const { return linearise(v); }
};

template <int K>
[[gnu::target("avx2,fma,avx512f,avx512vl"), gnu::always_inline]] inline void guessEights(const float* v,
                                                                                         float* out) {
    checkedGuessEights<K>(v, out, double(2.4f), LineariseStart{}, LineariseRule{});
}

// lineariseGuessed with vectors of eight doubles where the processor has AVX-512: half the vector
// steps (the 64-bit shifts native rather than built from 32-bit ones, and no vectors spilled to the
// stack), and the last values of a run guessed too, from a padded copy, rather than each one through
// the library's power. The same floats, each one checked as before.
[[gnu::target("avx2,fma,avx512f,avx512vl")]] void lineariseGuessedWide(const float* v, float* out, size_t n) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) guessEights<4>(v + i, out + i);
    for (; i + 8 <= n; i += 8) guessEights<1>(v + i, out + i);
    if (i < n) {
        float last[8] = {}; // zeros past the run: decoded by the plain way, and dropped
        std::memcpy(last, v + i, (n - i) * sizeof(float));
        guessEights<1>(last, last);
        std::memcpy(out + i, last, (n - i) * sizeof(float));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
}
#endif

} // namespace

bool lineariseRunIsVector() {
#if LV_LINEARISE_GUESS
    return haveAvx2Fma();
#else
    return false;
#endif
}

void lineariseRun(const float* v, float* out, size_t n) {
#if LV_LINEARISE_GUESS
    if (haveAvx512Vl()) return lineariseGuessedWide(v, out, n);
    if (haveAvx2Fma()) return lineariseGuessed(v, out, n);
#endif
    linearisePlain(v, out, n);
}

} // namespace lve::detail
