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

// The decodings of every value an 8- or 16-bit sample becomes (k x (1 / 255) or k x (1 / 65535) in
// single precision, as the file decoders scale them): a photograph of either depth holds only those,
// and looking them up costs a fraction of the guess. Each entry is the guess's own (checked) result,
// so a value found here decodes to the same float as by the guess.
struct SampleDecodings {
    alignas(64) float of8[256];
    alignas(64) float of16[65536];
};

[[gnu::target("avx2,fma,avx512f,avx512vl")]] SampleDecodings* madeSampleDecodings() {
    auto* d = new SampleDecodings;
    alignas(64) float in[32];
    for (size_t k = 0; k < 65536; k += 32) {
        for (size_t j = 0; j < 32; ++j) in[j] = float(k + j) * (1.0f / 65535.0f);
        guessEights<4>(in, d->of16 + k);
    }
    for (size_t k = 0; k < 256; k += 32) {
        for (size_t j = 0; j < 32; ++j) in[j] = float(k + j) * (1.0f / 255.0f);
        guessEights<4>(in, d->of8 + k);
    }
    return d;
}

const SampleDecodings& sampleDecodings() {
    static const SampleDecodings* const made = madeSampleDecodings(); // kept for the process
    return *made;
}

// The lanes of x that are sample values k x (1 / top) for k in [0, top] (the same bits, -0 and NaNs
// included, compared as integers), with each lane's k in `at` (out-of-range and NaN lanes give a large
// or negative one). The masked forms of the conversions: every lane, without the unmasked forms'
// undefined source.
[[gnu::target("avx2,fma,avx512f,avx512vl"), gnu::always_inline]] inline __mmask16
samplesOf(__m512 x, float top, __m512i& at) {
    at = _mm512_maskz_cvtps_epi32(0xffff, _mm512_mul_ps(x, _mm512_set1_ps(top)));
    const __m512 back = _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(0xffff, at), _mm512_set1_ps(1.0f / top));
    return _mm512_cmple_epu32_mask(at, _mm512_set1_epi32(int(top))) &
           _mm512_cmpeq_epi32_mask(_mm512_castps_si512(back), _mm512_castps_si512(x));
}

// True when the sixteen values at v are all sample values of one depth: `table` is then that depth's
// table and `at` their places in it.
[[gnu::target("avx2,fma,avx512f,avx512vl"), gnu::always_inline]] inline bool
samplesOfOneDepth(const SampleDecodings& d, const float* v, __m512i& at, const float*& table) {
    const __m512 x = _mm512_loadu_ps(v);
    if (samplesOf(x, 255.0f, at) == 0xffff) {
        table = d.of8;
        return true;
    }
    if (samplesOf(x, 65535.0f, at) == 0xffff) {
        table = d.of16;
        return true;
    }
    return false;
}

// lineariseGuessed with vectors of eight doubles where the processor has AVX-512: half the vector
// steps (the 64-bit shifts native rather than built from 32-bit ones, and no vectors spilled to the
// stack), and the last values of a run guessed too, from a padded copy, rather than each one through
// the library's power. The same floats, each one checked as before. Values of 8- or 16-bit samples,
// sixteen at a time, are looked up instead (see SampleDecodings).
[[gnu::target("avx2,fma,avx512f,avx512vl")]] void lineariseGuessedWide(const float* v, float* out, size_t n) {
    size_t i = 0;
    const SampleDecodings& table = sampleDecodings();
    for (; i + 32 <= n; i += 32) {
        // Both halves are looked up, or the 32 values are guessed together (four vectors side by side
        // keep the guess's chains overlapped; two took half as long again over any floats).
        __m512i at0, at1;
        const float *table0 = nullptr, *table1 = nullptr;
        if (samplesOfOneDepth(table, v + i, at0, table0) &&
            samplesOfOneDepth(table, v + i + 16, at1, table1)) {
            // Both read before either is written (out may be v).
            const __m512 first = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), 0xffff, at0, table0, 4);
            const __m512 second = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), 0xffff, at1, table1, 4);
            _mm512_storeu_ps(out + i, first);
            _mm512_storeu_ps(out + i + 16, second);
            continue;
        }
        guessEights<4>(v + i, out + i);
    }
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
