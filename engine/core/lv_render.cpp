#include "lv_render.h"

#include "lv_engine_parallel.h"
#include "lv_power_guess.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

namespace lve {

namespace {

// NaN clamps to 0, as the GPU's clamp does, so a graded value always ends in [0, 1].
inline double clamp01(double v) {
    return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
}

// Everything the grade derives from the parameters, computed once per call.
struct Grade {
    double lo = 0.0;
    double gain = 1.0;
    bool gammaStep = false;
    double gammaExp = 1.0;
    double brightness = 0.0;
    double contrast = 1.0;
    bool whiteBalance = false;
    double temperature = 0.0;
    double tint = 0.0;
    bool saturate = false;
    double saturation = 0.0;
    double vibrance = 0.0;
    bool hue = false;
    double hueTurns = 0.0;

    explicit Grade(const LVParams& p) {
        lo = double(p.postBlack);
        const double range = double(p.postWhite) - double(p.postBlack);
        gain = range < 0.0001 ? 10000.0 : 1.0 / range;
        gammaExp = p.postGamma > 0.01f ? 1.0 / double(p.postGamma) : 100.0;
        gammaStep = p.postGamma != 1.0f;
        contrast = 1.0 + double(p.postContrast);
        brightness = double(p.postBrightness);
        temperature = double(p.postTemperature);
        tint = double(p.postTint);
        whiteBalance = p.postTemperature != 0.0f || p.postTint != 0.0f;
        saturation = double(p.postSaturation);
        vibrance = double(p.postVibrance);
        saturate = p.postSaturation != 0.0f || p.postVibrance != 0.0f;
        hue = p.postHue != 0.0f; // NaN counts as non-zero
        hueTurns = double(p.postHue) / 360.0;
    }

    // A gamma step and nothing after the tone curve, with settings the checked guess can work from.
    bool powerToneOnly() const {
        return gammaStep && !whiteBalance && !saturate && !hue && std::isfinite(lo) && std::isfinite(gain) &&
               std::isfinite(gammaExp) && gammaExp > 0.0 && std::isfinite(brightness) &&
               std::isfinite(contrast);
    }

    double tone(double v) const {
        double t = clamp01((v - lo) * gain);
        if (gammaStep) t = std::pow(t, gammaExp);
        return clamp01((t + brightness - 0.5) * contrast + 0.5);
    }

    // The calling thread's tone memo, emptied when it holds the tones of other settings; null when the
    // tone is cheap (no gamma step). Taken once per range of samples.
    struct ToneMemo {
        static constexpr int kBits = 13;
        double settings[5] = {}; // lo, gain, gammaExp, brightness, contrast of the tones held
        uint64_t keys[size_t(1) << kBits] = {};
        double values[size_t(1) << kBits] = {};
    };
    ToneMemo* memo() const {
        if (!gammaStep) return nullptr;
        // Made on a thread's first graded range, not held in the thread's own storage: every thread the
        // program starts (most never grade) would clear a memo-sized block of fresh memory at its start.
        static thread_local std::unique_ptr<ToneMemo> kept;
        if (!kept) kept = std::make_unique<ToneMemo>();
        ToneMemo& held = *kept;
        const double settings[5] = {lo, gain, gammaExp, brightness, contrast};
        if (std::memcmp(held.settings, settings, sizeof settings) != 0) {
            std::fill(std::begin(held.keys), std::end(held.keys), uint64_t(0));
            std::memcpy(held.settings, settings, sizeof settings);
        }
        return &held;
    }

    // tone() of a sample, through the memo when there is one: the gamma step costs a power per sample,
    // and a picture repeats its sample values (decoded 8- and 16-bit levels, moved by the warp without
    // being changed). The memo hands back the very value tone() gave before, so no bit changes.
    double toneOf(float v, ToneMemo* memo) const {
        if (!memo) return tone(double(v));
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        const uint64_t key = (uint64_t(1) << 32) | bits; // bit 32 marks a filled entry
        const size_t slot = size_t((bits * 2654435761u) >> (32 - ToneMemo::kBits));
        if (memo->keys[slot] == key) return memo->values[slot];
        const double t = tone(double(v));
        memo->keys[slot] = key;
        memo->values[slot] = t;
        return t;
    }

    void colour(float& rf, float& gf, float& bf, ToneMemo* memo) const {
        double r = toneOf(rf, memo);
        double g = toneOf(gf, memo);
        double b = toneOf(bf, memo);
        if (whiteBalance) {
            r = clamp01(r * (1.0 + 0.3 * temperature));
            g = clamp01(g * (1.0 - 0.3 * tint));
            b = clamp01(b * (1.0 - 0.3 * temperature));
        }
        if (saturate) {
            const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            const double mx = std::max({r, g, b});
            const double mn = std::min({r, g, b});
            const double s0 = mx > 1e-9 ? (mx - mn) / mx : 0.0;
            const double k = (1.0 + vibrance * (1.0 - s0)) * (1.0 + saturation);
            r = clamp01(y + (r - y) * k);
            g = clamp01(y + (g - y) * k);
            b = clamp01(y + (b - y) * k);
        }
        if (hue) rotateHue(r, g, b);
        rf = float(clamp01(r));
        gf = float(clamp01(g));
        bf = float(clamp01(b));
    }

    void rotateHue(double& r, double& g, double& b) const {
        const double v = std::max({r, g, b});
        const double c = v - std::min({r, g, b});
        const double s = v > 1e-9 ? c / v : 0.0;
        double h = 0.0;
        if (c >= 1e-9) {
            if (v == r) {
                h = (g - b) / c;
                if (b > g) h += 6.0;
            } else if (v == g) {
                h = (b - r) / c + 2.0;
            } else {
                h = (r - g) / c + 4.0;
            }
            h /= 6.0;
        }
        h += hueTurns;
        h -= std::floor(h);
        const double h6 = 6.0 * h;
        const double fl = std::floor(h6);
        // h lies in [0, 1], so fl is 0..6; a NaN (only from a NaN or infinite
        // setting) takes sector 0.
        const int sector = fl >= 0.0 && fl <= 6.0 ? int(fl) % 6 : 0;
        const double f = h6 - fl;
        const double p = v * (1.0 - s);
        const double q = v * (1.0 - f * s);
        const double t = v * (1.0 - (1.0 - f) * s);
        // The sector picks (R, G, B) from (V, q, p, t) by table rather than
        // by branches, which mispredict on every hue boundary.
        static constexpr unsigned char kPick[6][3] = {{0, 3, 2}, {1, 0, 2}, {2, 0, 3},
                                                      {2, 1, 0}, {3, 2, 0}, {0, 2, 1}};
        const double values[4] = {v, q, p, t};
        r = values[kPick[sector][0]];
        g = values[kPick[sector][1]];
        b = values[kPick[sector][2]];
    }
};

// Samples graded per work item, and the samples below which a second thread
// does not pay for its start. Every sample is graded on its own, so the split
// does not change any value.
constexpr size_t kGradeGrain = size_t(1) << 15;
constexpr size_t kGradePerThread = size_t(1) << 16;

template <class Body> void forRanges(size_t count, const Body& body) {
    detail::runChunks(count, kGradeGrain, detail::workerCount(count, kGradePerThread), body);
}

// The per-sample loops, built for the baseline instruction set and, on x86
// processors that have it, for AVX2 (which rounds down and picks the larger
// of two values in single instructions), chosen once at run time. Both give
// the same bits: no fused multiply-adds are used.
[[gnu::always_inline]] inline void gradeTone(const Grade& grade, float* v, size_t b, size_t e) {
    Grade::ToneMemo* memo = grade.memo();
    for (size_t i = b; i < e; ++i) v[i] = float(grade.toneOf(v[i], memo));
}
[[gnu::always_inline]] inline void gradeColour(const Grade& grade, float* r, float* g, float* b, size_t s,
                                               size_t e) {
    Grade::ToneMemo* memo = grade.memo();
    for (size_t i = s; i < e; ++i) grade.colour(r[i], g[i], b[i], memo);
}
void gradeToneBase(const Grade& grade, float* v, size_t b, size_t e) {
    gradeTone(grade, v, b, e);
}
void gradeColourBase(const Grade& grade, float* r, float* g, float* b, size_t s, size_t e) {
    gradeColour(grade, r, g, b, s, e);
}
#if defined(__x86_64__) && defined(__GNUC__)
#define LV_GRADE_AVX2 1
[[gnu::target("avx2")]] void gradeToneAvx2(const Grade& grade, float* v, size_t b, size_t e) {
    gradeTone(grade, v, b, e);
}
[[gnu::target("avx2")]] void gradeColourAvx2(const Grade& grade, float* r, float* g, float* b, size_t s,
                                             size_t e) {
    gradeColour(grade, r, g, b, s, e);
}

// The tone of samples with a gamma step and nothing after it (no white balance, saturation or hue),
// sixteen at a time: the power is guessed from a logarithm and an exponential series on vectors, far
// cheaper than the library's power per sample, and each guess is checked. The guess's error is below
// powerGuessError of the power; a sample whose float could differ from tone()'s within that
// error (its value lies that close to a rounding boundary or to the clamp), or whose power is out of
// the guess's range, is graded the exact way. So every sample gets the bits tone() gives it.
using detail::absOf;
using detail::D4;
using detail::D8;
using detail::F4;
using detail::powerGuessError;

[[gnu::noinline]] float exactTone(const Grade& grade, float v) {
    return float(grade.tone(double(v)));
}

[[gnu::target("avx2,fma"), gnu::always_inline]] inline D4 clamp01Of(D4 y) {
    const D4 r = y < 1.0 ? y : D4{} + 1.0;
    return y > 0.0 ? r : D4{};
}
[[gnu::target("avx2,fma,avx512f,avx512vl"), gnu::always_inline]] inline D8 clamp01OfWide(D8 y) {
    const D8 r = y < 1.0 ? y : D8{} + 1.0;
    return y > 0.0 ? r : D8{};
}

// The tone's bounds for the guessed powers: brightness and contrast applied to both ends of the guess's
// error, with the rounding of those two steps, then the clamp.
struct PowerToneRule {
    const Grade& grade;
    double br, c, absC, ex;
    [[gnu::target("avx2,fma"), gnu::always_inline]] void bounds(D4 P, D4 L, F4& low, F4& high) const {
        const D4 a1 = P + br;
        const D4 a3 = (a1 - 0.5) * c;
        const D4 y = a3 + 0.5;
        const D4 margin = 4.0 * (absC * (P * powerGuessError(L, ex) + (absOf(a1) + 1.0) * 0x1p-51) +
                                 (absOf(a3) + 1.0) * 0x1p-51);
        low = __builtin_convertvector(clamp01Of(y - margin), F4);
        high = __builtin_convertvector(clamp01Of(y + margin), F4);
    }
    // The same bounds for eight guesses, each lane's steps as above.
    [[gnu::target("avx2,fma,avx512f,avx512vl"), gnu::always_inline]] void boundsWide(D8 P, D8 L, __m256& low,
                                                                                     __m256& high) const {
        const D8 a1 = P + br;
        const D8 a3 = (a1 - 0.5) * c;
        const D8 y = a3 + 0.5;
        const D8 margin = 4.0 * (absC * (P * powerGuessError(L, ex) + (absOf(a1) + 1.0) * 0x1p-51) +
                                 (absOf(a3) + 1.0) * 0x1p-51);
        low = _mm512_maskz_cvtpd_ps(0xff, __m512d(clamp01OfWide(y - margin)));
        high = _mm512_maskz_cvtpd_ps(0xff, __m512d(clamp01OfWide(y + margin)));
    }
    float exact(float v) const { return exactTone(grade, v); }
};

[[gnu::target("avx2,fma")]] void gradePowerToneAvx2(const Grade& grade, float* v, size_t b, size_t e) {
    // As tone() has it, before its clamp: (v - lo) x gain raised to gammaExp.
    const PowerToneRule rule{grade, grade.brightness, grade.contrast, std::fabs(grade.contrast),
                             grade.gammaExp};
    detail::checkedPowerRun(v, v, b, e, grade.lo, grade.gain, grade.gammaExp, rule);
}

// The same eight samples a vector where the processor has AVX-512: the gamma step was most of an
// anaglyph's time with a post gamma, and half the vector steps take the same floats.
[[gnu::target("avx2,fma,avx512f,avx512vl")]] void gradePowerToneWide(const Grade& grade, float* v, size_t b,
                                                                     size_t e) {
    const PowerToneRule rule{grade, grade.brightness, grade.contrast, std::fabs(grade.contrast),
                             grade.gammaExp};
    detail::checkedPowerRunWide(v, v, b, e, grade.lo, grade.gain, grade.gammaExp, rule);
    _mm256_zeroupper(); // see lv_engine_parallel.h
}
using detail::haveAvx2;
#endif

// True when applyPost grades each plane on its own (the power-and-tone grade on processors with AVX2 and
// FMA); every other grade reads and writes the three planes together.
bool gradesPlanesApart(const Grade& grade) {
#if LV_GRADE_AVX2
    return grade.powerToneOnly() && detail::haveAvx2Fma();
#else
    (void)grade;
    return false;
#endif
}

} // namespace

bool postIsIdentity(const LVParams& p) {
    return p.postBlack == 0.0f && p.postWhite == 1.0f && p.postGamma == 1.0f && p.postBrightness == 0.0f &&
           p.postContrast == 0.0f && p.postTemperature == 0.0f && p.postTint == 0.0f &&
           p.postSaturation == 0.0f && p.postVibrance == 0.0f && p.postHue == 0.0f;
}

void applyPost(Image& image, const LVParams& p) {
    applyPost(image, p, 7u);
}

unsigned postReadPlanes(const LVParams& p, unsigned planes) {
    if (!p.postEnabled || postIsIdentity(p)) return planes;
    return gradesPlanesApart(Grade(p)) ? planes : 7u;
}

void applyPost(Image& image, const LVParams& p, unsigned read) {
    if (!p.postEnabled || postIsIdentity(p) || !image.usable()) return;
    const size_t n = image.planeSize();
    const int planes = image.channels >= 3 ? 3 : 1;
    if (image.data.size() < n * size_t(planes)) return; // a record whose samples do not match its header
    const Grade grade(p);
#if LV_GRADE_AVX2
    if (gradesPlanesApart(grade)) {
        // Each plane takes its own tone here, so planes nobody reads are left alone.
        float* graded[3] = {};
        int count = 0;
        for (int k = 0; k < planes; ++k)
            if (planes == 1 || (read >> k) & 1u) graded[count++] = image.plane(k);
        const bool wide = detail::haveAvx512Vl();
        forRanges(n, [&](size_t b, size_t e) {
            for (int k = 0; k < count; ++k)
                wide ? gradePowerToneWide(grade, graded[k], b, e)
                     : gradePowerToneAvx2(grade, graded[k], b, e);
        });
        return;
    }
#endif
    if (planes == 1) {
        float* v = image.plane(0);
        forRanges(n, [&](size_t b, size_t e) {
#if LV_GRADE_AVX2
            if (haveAvx2()) return gradeToneAvx2(grade, v, b, e);
#endif
            gradeToneBase(grade, v, b, e);
        });
        return;
    }
    float* r = image.plane(0);
    float* g = image.plane(1);
    float* b = image.plane(2);
    forRanges(n, [&](size_t s, size_t e) {
#if LV_GRADE_AVX2
        if (haveAvx2()) return gradeColourAvx2(grade, r, g, b, s, e);
#endif
        gradeColourBase(grade, r, g, b, s, e);
    });
}

} // namespace lve
