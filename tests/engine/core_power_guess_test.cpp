// The vector guess of t^e behind the post and depth gammas: callers trust its stated error bound to
// decide which samples keep the guess, so a bound that is too small would silently change pixels.
#include "lv_engine_parallel.h"
#include "lv_power_guess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

#if defined(__x86_64__) && defined(__GNUC__)

struct Worst {
    double ratio = 0.0; // largest |guess - t^e| / (t^e x bound) seen
    double t = 0.0;
};

// Guesses t^e for every value (sixteen at a time, as the callers do) and keeps the largest error
// measured against the long-double power, in units of the stated bound.
[[gnu::target("avx2,fma")]] Worst worstError(const std::vector<double>& ts, double e) {
    using lve::detail::D4;
    Worst worst;
    for (size_t i = 0; i + 16 <= ts.size(); i += 16) {
        D4 t[4], L[4], P[4];
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 4; ++j) t[k][j] = ts[i + size_t(4 * k + j)];
        lve::detail::powerGuess<4>(t, e, L, P);
        for (int k = 0; k < 4; ++k) {
            const D4 bound = lve::detail::powerGuessError(L[k], e);
            for (int j = 0; j < 4; ++j) {
                if (!(L[k][j] > -1000.0)) continue; // outside the guess's range: callers go the exact way
                const long double exact = powl((long double)t[k][j], (long double)e);
                const double ratio =
                    double(fabsl((long double)P[k][j] - exact) / (exact * (long double)bound[j]));
                if (ratio > worst.ratio) worst = {ratio, t[k][j]};
            }
        }
    }
    return worst;
}

TEST(PowerGuess, StaysWithinItsStatedErrorForEveryExponentAndRange) {
    if (!lve::detail::haveAvx2Fma()) GTEST_SKIP() << "this processor has no AVX2 with FMA";
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> ts;
    // Values all over (0, 1): uniform, spread over the binary exponents, just below 1 and at the
    // ends of the mantissa range the logarithm's series splits on (sqrt(1/2)).
    for (int i = 0; i < 40000; ++i) ts.push_back(unit(rng));
    for (int i = 0; i < 40000; ++i) ts.push_back(std::ldexp(0.5 + 0.5 * unit(rng), -int(rng() % 1000)));
    for (int i = 0; i < 8000; ++i) ts.push_back(1.0 - std::ldexp(unit(rng), -int(rng() % 50)));
    for (int i = -4000; i < 4000; ++i) ts.push_back(std::nextafter(std::sqrt(0.5), 1.0) + i * 1e-17);
    for (double& t : ts) t = std::clamp(t, 0x1p-1000, std::nextafter(1.0, 0.0));
    for (const double e : {1.0 / 1.1, 1.1, 0.5, 2.2, 1.0 / 2.2, 0.01, 9.0, 100.0}) {
        const Worst w = worstError(ts, e);
        EXPECT_LT(w.ratio, 1.0) << "e " << e << " t " << w.t;
    }
}

// A plain power as the depth gamma has it: the float of ((s - offset) x scale)^e.
struct PlainPowerRule {
    double offset, scale, e;
    [[gnu::target("avx2,fma"), gnu::always_inline]] void
    bounds(lve::detail::D4 P, lve::detail::D4 L, lve::detail::F4& low, lve::detail::F4& high) const {
        const lve::detail::D4 margin = 4.0 * P * lve::detail::powerGuessError(L, e);
        low = __builtin_convertvector(P - margin, lve::detail::F4);
        high = __builtin_convertvector(P + margin, lve::detail::F4);
    }
    [[gnu::target("avx2,fma,avx512f,avx512vl"), gnu::always_inline]] void
    boundsWide(lve::detail::D8 P, lve::detail::D8 L, __m256& low, __m256& high) const {
        const lve::detail::D8 margin = 4.0 * P * lve::detail::powerGuessError(L, e);
        low = _mm512_maskz_cvtpd_ps(0xff, __m512d(P - margin));
        high = _mm512_maskz_cvtpd_ps(0xff, __m512d(P + margin));
    }
    float exact(float s) const { return float(std::pow((double(s) - offset) * scale, e)); }
};

[[gnu::target("avx2,fma")]] void fourLaneRun(const float* s, float* d, size_t n, const PlainPowerRule& r) {
    lve::detail::checkedPowerRun(s, d, 0, n, r.offset, r.scale, r.e, r);
}
[[gnu::target("avx2,fma,avx512f,avx512vl")]] void eightLaneRun(const float* s, float* d, size_t n,
                                                               const PlainPowerRule& r) {
    lve::detail::checkedPowerRunWide(s, d, 0, n, r.offset, r.scale, r.e, r);
}

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The eight-lane run takes the floats the four-lane run and the library's power give, sample for
// sample: values all over the range and outside it (where the library's power is taken), NaN,
// signed zeros, runs of every length around the vector widths, and in place.
TEST(CheckedPowerRun, EightLanesGiveTheFloatsOfFourLanesAndOfTheLibrary) {
    if (!lve::detail::haveAvx512Vl()) GTEST_SKIP() << "this processor has no AVX-512";
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> anywhere(-0.2f, 1.2f);
    std::vector<float> source(4099);
    for (float& v : source) v = anywhere(rng);
    source[3] = std::nanf("");
    source[4] = -0.0f;
    source[5] = 0.0f;
    source[6] = 1.0f;
    source[40] = std::numeric_limits<float>::infinity();
    source[41] = std::numeric_limits<float>::denorm_min();
    for (const PlainPowerRule rule : {PlainPowerRule{0.0, 1.0, 1.0 / 1.03}, PlainPowerRule{0.1, 1.25, 2.2},
                                      PlainPowerRule{-0.05, 0.9, 0.1}, PlainPowerRule{0.0, 1.0, 9.0}}) {
        SCOPED_TRACE(rule.e);
        for (const size_t n :
             {size_t(0), size_t(7), size_t(8), size_t(31), size_t(33), size_t(47), source.size()}) {
            std::vector<float> four(n), eight(n), inPlace(source.begin(), source.begin() + ptrdiff_t(n));
            fourLaneRun(source.data(), four.data(), n, rule);
            eightLaneRun(source.data(), eight.data(), n, rule);
            eightLaneRun(inPlace.data(), inPlace.data(), n, rule);
            for (size_t i = 0; i < n; ++i) {
                const float library = rule.exact(source[i]);
                ASSERT_TRUE(sameBits(four[i], library)) << n << " " << i << " " << source[i];
                ASSERT_TRUE(sameBits(eight[i], library)) << n << " " << i << " " << source[i];
                ASSERT_TRUE(sameBits(inPlace[i], library)) << n << " " << i << " " << source[i];
            }
        }
    }
}

#endif

} // namespace
