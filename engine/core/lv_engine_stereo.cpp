// Stereo outputs: the eye pair with its star layer and post grade, the
// anaglyph and side-by-side pictures, packed pairs, parallax-motion frames and
// the stars-image layer. Every function works on its own scratch images, so the
// frame cache and the video export can run them on many threads at once.
#include "lv_depth.h"
#include "lv_dsp.h"
#include "lv_engine.h"
#include "lv_engine_buffers.h"
#include "lv_engine_parallel.h"
#include "lv_four_doubles.h"
#include "lv_render.h"
#include "lv_stars.h"
#include "lv_stereo_internal.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <utility>

namespace lve {

namespace {

// Limits to 0..1; NaN reads as 0.
inline double clamp01(double v) {
    return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
}

// Sizes `data` to `count` samples (new samples are 0). A buffer that has to
// grow is replaced by a fresh one of exactly that capacity.
void sizeSamples(std::vector<float>& data, size_t count) {
    if (data.capacity() >= count) {
        data.resize(count);
        return;
    }
    std::vector<float> fresh;
    fresh.reserve(count);
    fresh.resize(count);
    data.swap(fresh);
}

// Gives `img` the header of a `width` x `height` image of `kind` (negative
// sizes as 0) and room for its samples, whose values are left as they are.
void shapeImage(Image& img, int width, int height, int kind) {
    img.width = std::max(width, 0);
    img.height = std::max(height, 0);
    img.channels = kind == 1 ? 3 : 1; // as the Image constructor sets them
    img.kind = kind;
    sizeSamples(img.data, img.planeSize() * size_t(img.channels));
}

// Gives `img` the header of `like` and room for as many samples as `like`'s
// header promises, ready for a warp to overwrite.
void shapeLike(Image& img, const Image& like) {
    img.width = like.width;
    img.height = like.height;
    img.channels = like.channels;
    img.kind = like.kind;
    if (like.usable()) sizeSamples(img.data, like.planeSize() * size_t(like.channels));
}

// Runs body(y0, y1) over bands of rows of an image with `samples` samples to
// touch, on a few threads when the image is large. Every row is written by
// exactly one band, so the split never changes a value.
template <class Body> void forRows(int height, size_t samples, const Body& body) {
    const int threads = detail::workerCount(samples);
    detail::runRowBands(height, threads > 1 ? threads * 4 : 1, threads, body);
}

// `out` becomes the result of `warp`, which renders a view of `src` into the
// image it is given (one of the eye warps, with `outDepth` as its depth
// output); when the warp refuses its inputs (a depth map of another size, say)
// `out` becomes a copy of `src`, the view the warp starts from, and `outDepth`
// is emptied. Both are sized before the warp so that fresh buffers land on
// huge pages; the warp overwrites every sample. `out` must not be `src`.
template <class Warp> void warpOrCopy(const Image& src, Image& out, Image* outDepth, const Warp& warp) {
    shapeLike(out, src);
    if (outDepth && src.usable()) shapeImage(*outDepth, src.width, src.height, 0);
    out.width = -1; // a warp that runs always sets the source's size
    warp(out);
    if (out.width == -1) {
        out = src;
        if (outDepth) *outDepth = Image();
    }
}

// Draws the star layer of one view: the stars image with its depth map when
// both are given and the image is usable, else the star sprites, else nothing.
void compositeStarLayer(Image& view, const std::vector<Star>* stars, const Image* starsImage,
                        const Image* starsDepth, double parallax, double convergence, double dx, double dy,
                        double maxDisparity, const Image* viewDepth, float occlusion) {
    if (starsImage && starsDepth && starsImage->usable())
        compositeStarsImage(*starsImage, *starsDepth, view, parallax, convergence, dx, dy, maxDisparity, 0.0,
                            -1.0, -1.0, viewDepth, occlusion);
    else if (stars && !stars->empty())
        drawStarSprites(*stars, view, parallax, convergence, dx, dy, maxDisparity, 0.0, -1.0, -1.0, viewDepth,
                        occlusion);
}

// Gives `band` the header of a `width` x `rows` image of `channels` planes and room for its samples,
// whose values are left as they are.
void shapeBand(Image& band, int width, int rows, int channels, int kind) {
    band.width = width;
    band.height = rows;
    band.channels = channels;
    band.kind = kind;
    sizeSamples(band.data, size_t(width) * size_t(rows) * size_t(channels));
}

// Copies rows y0 .. y1 - 1 of the first `planes` planes of `img` into `band`.
void copyRows(const Image& img, int planes, int y0, int y1, Image& band) {
    band.width = img.width;
    band.height = y1 - y0;
    band.channels = planes;
    band.kind = planes == img.channels ? img.kind : 0;
    const size_t rowSamples = size_t(band.height) * size_t(img.width);
    sizeSamples(band.data, rowSamples * size_t(planes));
    for (int c = 0; c < planes; ++c)
        std::memcpy(band.data.data() + size_t(c) * rowSamples, img.plane(c) + size_t(y0) * size_t(img.width),
                    rowSamples * sizeof(float));
}

// The two eyes are rendered a band of rows at a time: the horizontal warp,
// the post grade and the mix touch each row on its own, and star sprites are
// filed by band, so a band gives exactly the rows that whole eye images
// would. The pair then never needs two full-size eye images, which keeps the
// memory of a stereo frame close to that of its output.
int eyeBandRows(int width) {
    return std::clamp(131072 / std::max(width, 1), 1, 64);
}

// A band of the pair is half as tall: its two views (three planes written between them) then stay in
// the core's own cache from the warp until their sprites and the mix read them again. At full height,
// 24 megapixels' band of the two views was past it and the sprites waited on the view's rows (a fifth
// less sprite time in the window's anaglyph; a quarter of the height loses that to the bands' overhead).
int pairBandRows(int width) {
    return std::max(eyeBandRows(width) / 2, 1);
}

// The progress values of the two eye warps (before every 64th row of the left
// eye, mapped to 0 .. 0.5, then of the right eye, mapped to 0.5 .. 1), handed
// out in step with the bands as they start: no final 1.
class PairProgress {
public:
    PairProgress(const Progress& progress, int height, size_t bands) : progress_(progress), bands_(bands) {
        if (!progress_) return;
        for (int row = 0; row < height; row += 64) values_.push_back(0.5 * (double(row) / double(height)));
        const size_t half = values_.size();
        for (size_t k = 0; k < half; ++k) values_.push_back(0.5 + values_[k]);
    }
    void bandStarts(size_t b) {
        if (!progress_ || bands_ == 0) return;
        const size_t upTo = ((b + 1) * values_.size() + bands_ - 1) / bands_;
        for (; sent_ < upTo && sent_ < values_.size(); ++sent_) progress_(values_[sent_]);
    }

private:
    const Progress& progress_;
    size_t bands_;
    std::vector<double> values_;
    size_t sent_ = 0;
};

// The scratch images of one band. A worker takes one set for every band and
// gives it back afterwards, so the bands cost no fresh memory after the first.
struct BandWork {
    Image src, depth, stars, starsDepth;
    Image eyes[2], eyeDepths[2];
};

// The sets outlive a render: fresh ones for every picture would zero-fill a
// few megabytes per worker each time (a fifth of an anaglyph's time at 24
// megapixels). One pool serves every render of the process, from any thread;
// it keeps as many sets as a render's workers hold at once and frees the ones
// that concurrent renders add beyond that.
class BandWorkPool {
public:
    static BandWorkPool& shared() {
        // Never destroyed: a worker thread may still give a set back while the program exits.
        static BandWorkPool* const pool = new BandWorkPool;
        return *pool;
    }
    std::unique_ptr<BandWork> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) return std::make_unique<BandWork>();
        std::unique_ptr<BandWork> work = std::move(free_.back());
        free_.pop_back();
        // Room only: nothing of an earlier render may pass for this one's (a depth band left from
        // another picture would steer a warp that must refuse).
        for (Image* img : {&work->src, &work->depth, &work->stars, &work->starsDepth, &work->eyes[0],
                           &work->eyes[1], &work->eyeDepths[0], &work->eyeDepths[1]})
            img->width = img->height = 0;
        return work;
    }
    void give(std::unique_ptr<BandWork> work) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.size() < kMostKept) free_.push_back(std::move(work));
    }

private:
    static constexpr size_t kMostKept = 8; // workerCount's most
    std::mutex mutex_;
    std::vector<std::unique_ptr<BandWork>> free_;
};

// What a view rendered in bands draws, for a view of w x h pixels.
struct BandLayers {
    // A depth map of another size cannot steer the warp: the view is then the unwarped source, as
    // the warp leaves it.
    bool warpable;
    // The star layer: the stars image with its depth when both are given and the image is usable
    // (skipped unless both are of the view's size), else the sprites.
    bool imageFits;
    bool spriteForm;
};

BandLayers bandLayers(const Image& depth, int w, int h, const std::vector<Star>* stars,
                      const Image* starsImage, const Image* starsDepth) {
    const bool imageForm = starsImage && starsDepth && starsImage->usable();
    return {detail::wholeImageOfSize(&depth, w, h),
            imageForm && detail::wholeImageOfSize(starsImage, w, h) &&
                detail::wholeImageOfSize(starsDepth, w, h),
            !imageForm && stars && !stars->empty()};
}

// Both eyes of `src`: horizontal warps in opposite directions about the
// (automatic or set) convergence, each with its star layer and the post grade,
// rendered band by band on a few threads. emit(y0, y1, left, right) receives
// every band once (on any thread) with the two eyes' rows y0 .. y1 - 1. A
// source whose samples fall short of its size gives no band (false).
// `postPlanes` holds, per eye, the planes emit reads (bit c for plane c): the grade may skip the others.
// `checks`: see SpriteChecks.
template <class Emit>
bool renderEyeBands(const Image& src, const Image& depth, const LVParams& p, const std::vector<Star>* stars,
                    const Progress& progress, const Image* starsImage, const Image* starsDepth,
                    const Emit& emit, const unsigned (&postPlanes)[2] = {7u, 7u},
                    double depthMedian = std::numeric_limits<double>::quiet_NaN(),
                    SpriteChecks* checks = nullptr) {
    if (!detail::wholeImage(&src)) return false;
    const int w = src.width;
    const int h = src.height;
    const double c = !p.autoConvergence        ? double(p.convergence)
                     : std::isnan(depthMedian) ? medianValue(depth)
                                               : depthMedian;
    const bool occlusion = p.starOcclusion > 0.0f;
    const BandLayers layers = bandLayers(depth, w, h, stars, starsImage, starsDepth);
    const bool warpable = layers.warpable, imageFits = layers.imageFits, spriteForm = layers.spriteForm;
    const int rows = pairBandRows(w);
    detail::SpriteBands leftSprites, rightSprites;
    if (spriteForm)
        detail::layoutStarSpritePair(*stars, w, h, p.parallaxAmount, c, 0.0, p.maxDisparity, 0.0, -1.0, -1.0,
                                     rows, leftSprites, rightSprites, checks);

    // The planes each eye's warp writes and its sprites are drawn into: those the grade and `emit`
    // read (nobody reads the others).
    const bool colour = src.channels >= 3; // a grey view is read from its one plane
    const unsigned warpPlanes[2] = {colour ? postReadPlanes(p, postPlanes[0]) : ~0u,
                                    colour ? postReadPlanes(p, postPlanes[1]) : ~0u};
    const size_t bands = (size_t(h) + size_t(rows) - 1) / size_t(rows);
    PairProgress pairProgress(progress, h, bands);
    BandWorkPool& pool = BandWorkPool::shared();
    const int threads = detail::workerCount(src.planeSize() * size_t(src.channels + 1) * 2);
    detail::runBlocks(
        bands, threads,
        [&](size_t b) {
            const int y0 = int(b) * rows;
            const int y1 = std::min(y0 + rows, h);
            std::unique_ptr<BandWork> work = pool.take();
            Image& bandStars = work->stars;
            Image& bandStarsDepth = work->starsDepth;
            Image* eyes = work->eyes;
            Image* eyeDepths = work->eyeDepths;
            if (imageFits) {
                copyRows(*starsImage, starsImage->channels, y0, y1, bandStars);
                copyRows(*starsDepth, 1, y0, y1, bandStarsDepth);
            }
            // The band's rows are warped straight from the whole source: the warp reads each row
            // alone, so a copy of the band's rows would only be written and read again. Both eyes
            // are warped a row at a time, each row's source and depth read once for the two.
            for (int e = 0; e < 2; ++e) {
                shapeBand(eyes[e], w, y1 - y0, src.channels, src.kind);
                if (occlusion) shapeBand(eyeDepths[e], w, y1 - y0, 1, 0);
            }
            const detail::EyeBand left{&eyes[0], warpPlanes[0], occlusion ? &eyeDepths[0] : nullptr};
            const detail::EyeBand right{&eyes[1], warpPlanes[1], occlusion ? &eyeDepths[1] : nullptr};
            if (!warpable || !detail::renderEyePairRows(src, depth, y0, y1, p.parallaxAmount, c,
                                                        p.maxDisparity, left, right))
                for (int e = 0; e < 2; ++e) {
                    copyRows(src, src.channels, y0, y1, eyes[e]); // the view the warp starts from
                    eyes[e].kind = src.kind;
                    if (occlusion) eyeDepths[e] = Image();
                }
            for (int e = 0; e < 2; ++e) {
                const double dx = e == 0 ? +1.0 : -1.0;
                Image& view = eyes[e];
                Image* viewDepth = occlusion ? &eyeDepths[e] : nullptr;
                const bool haveDepth = viewDepth && viewDepth->usable();
                if (imageFits)
                    compositeStarsImage(bandStars, bandStarsDepth, view, p.parallaxAmount, c, dx, 0.0,
                                        p.maxDisparity, 0.0, -1.0, -1.0, haveDepth ? viewDepth : nullptr,
                                        p.starOcclusion);
                else if (spriteForm)
                    detail::drawStarSpritesBand(*stars, e == 0 ? leftSprites : rightSprites, int(b), view,
                                                haveDepth ? viewDepth->data.data() : nullptr, p.starOcclusion,
                                                warpPlanes[e]);
                applyPost(view, p, postPlanes[e]);
            }
            emit(y0, y1, eyes[0], eyes[1]);
            pool.give(std::move(work)); // a band that throws simply drops its scratch
        },
        [&](size_t b) { pairProgress.bandStarts(b); });
    return true;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define LV_MIX_AVX2 1
#include <immintrin.h>
using MixD4 = detail::D4;
// Limits to 0..1 four at a time as clamp01 does (NaN reads as 0).
[[gnu::target("avx2"), gnu::always_inline]] inline MixD4 clamp01(MixD4 v) {
    const MixD4 one = MixD4{} + 1.0, zero = MixD4{};
    const MixD4 below = v < 1.0 ? v : one;
    return v > 0.0 ? below : zero;
}
#endif

// One pixel's mix of mode M (a compile-time constant) before the gains, from doubles or from vectors
// of four: one text for both forms, so that their operations cannot drift apart.
#define LV_ANAGLYPH_MIX(M, V, Lr, Lg, Lb, Rr, Rg, Rb, r, g, b)                                               \
    do {                                                                                                     \
        if constexpr ((M) == 1) { /* half-colour */                                                          \
            r = 0.299 * Lr + 0.587 * Lg + 0.114 * Lb;                                                        \
            g = Rg;                                                                                          \
            b = Rb;                                                                                          \
        } else if constexpr ((M) == 2) { /* grey */                                                          \
            const V yr = 0.299 * Rr + 0.587 * Rg + 0.114 * Rb;                                               \
            r = 0.299 * Lr + 0.587 * Lg + 0.114 * Lb;                                                        \
            g = yr;                                                                                          \
            b = yr;                                                                                          \
        } else if constexpr ((M) == 3) { /* optimised (Dubois) */                                            \
            r = 0.437 * Lr + 0.449 * Lg + 0.164 * Lb - 0.011 * Rr - 0.032 * Rg - 0.007 * Rb;                 \
            g = -0.062 * Lr - 0.062 * Lg - 0.024 * Lb + 0.377 * Rr + 0.761 * Rg + 0.009 * Rb;                \
            b = -0.048 * Lr - 0.050 * Lg - 0.017 * Lb - 0.026 * Rr - 0.093 * Rg + 1.234 * Rb;                \
        } else { /* colour */                                                                                \
            r = Lr;                                                                                          \
            g = Rg;                                                                                          \
            b = Rb;                                                                                          \
        }                                                                                                    \
    } while (0)

// One mode's mix of pixels [i, count), the mode fixed at compile time so that the loop carries no
// branch on it.
template <int M>
void mixAnaglyphAs(const float* const L[3], const float* const R[3], float* const O[3], size_t i,
                   size_t count, double gainRed, double gainGreen, double gainBlue) {
    for (; i < count; ++i) {
        const double Lr = L[0][i], Lg = L[1][i], Lb = L[2][i];
        const double Rr = R[0][i], Rg = R[1][i], Rb = R[2][i];
        double r, g, b;
        (void)Lg, (void)Lb, (void)Rr; // the colour mode does not read them
        LV_ANAGLYPH_MIX(M, double, Lr, Lg, Lb, Rr, Rg, Rb, r, g, b);
        O[0][i] = float(clamp01(r * gainRed));
        O[1][i] = float(clamp01(g * gainGreen));
        O[2][i] = float(clamp01(b * gainBlue));
    }
}

#if LV_MIX_AVX2
// The same four pixels at a time: the same double operations in the same order (the target has no
// fused multiply-add, so nothing is contracted), so the same floats.
template <int M>
[[gnu::target("avx2")]] void mixAnaglyphAvx2(const float* const L[3], const float* const R[3],
                                             float* const O[3], size_t count, double gainRed,
                                             double gainGreen, double gainBlue) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // The colour mode reads neither the first eye's green and blue nor the second's red.
        const MixD4 Lr = detail::fourAsDouble(L[0] + i), Rg = detail::fourAsDouble(R[1] + i),
                    Rb = detail::fourAsDouble(R[2] + i);
        const MixD4 Lg = M == 0 ? Lr : detail::fourAsDouble(L[1] + i),
                    Lb = M == 0 ? Lr : detail::fourAsDouble(L[2] + i);
        const MixD4 Rr = M == 0 ? Rg : detail::fourAsDouble(R[0] + i);
        MixD4 r, g, b;
        LV_ANAGLYPH_MIX(M, MixD4, Lr, Lg, Lb, Rr, Rg, Rb, r, g, b);
        detail::storeFourAsFloat(O[0] + i, clamp01(r * gainRed));
        detail::storeFourAsFloat(O[1] + i, clamp01(g * gainGreen));
        detail::storeFourAsFloat(O[2] + i, clamp01(b * gainBlue));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    mixAnaglyphAs<M>(L, R, O, i, count, gainRed, gainGreen, gainBlue);
}
#endif
#undef LV_ANAGLYPH_MIX

#if LV_MIX_AVX2
// One plane of the colour mix, clamp01(in x gain), eight at a time. With a gain of 1 the product is the
// sample itself, and a float widens to a double exactly and compares the same, so limiting the float
// gives the very float the double form gives (NaN as 0, -0 as +0) at half the width's cost.
[[gnu::target("avx2")]] void mixColourPlaneAvx2(const float* in, float* out, size_t count, double gain) {
    size_t i = 0;
    if (gain == 1.0) {
        const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
        for (; i + 8 <= count; i += 8) {
            const __m256 v = _mm256_loadu_ps(in + i);
            const __m256 below = _mm256_blendv_ps(one, v, _mm256_cmp_ps(v, one, _CMP_LT_OQ));
            _mm256_storeu_ps(out + i, _mm256_blendv_ps(zero, below, _mm256_cmp_ps(v, zero, _CMP_GT_OQ)));
        }
    } else {
        for (; i + 4 <= count; i += 4)
            detail::storeFourAsFloat(out + i, clamp01(detail::fourAsDouble(in + i) * gain));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    for (; i < count; ++i) out[i] = float(clamp01(double(in[i]) * gain));
}
#endif

template <int M>
void mixAnaglyphMode(const float* const L[3], const float* const R[3], float* const O[3], size_t count,
                     double gainRed, double gainGreen, double gainBlue) {
#if LV_MIX_AVX2
    if (detail::haveAvx2() && M == 0) {
        // Each output plane of the colour mix reads one plane of one eye alone.
        mixColourPlaneAvx2(L[0], O[0], count, gainRed);
        mixColourPlaneAvx2(R[1], O[1], count, gainGreen);
        mixColourPlaneAvx2(R[2], O[2], count, gainBlue);
        return;
    }
    if (detail::haveAvx2()) return mixAnaglyphAvx2<M>(L, R, O, count, gainRed, gainGreen, gainBlue);
#endif
    mixAnaglyphAs<M>(L, R, O, 0, count, gainRed, gainGreen, gainBlue);
}

// Mixes `count` pixels of two eyes (plane pointers red, green, blue; a grey
// eye repeats its plane) into the three output planes.
void mixAnaglyph(const float* const L[3], const float* const R[3], float* const O[3], size_t count, int mode,
                 double gainRed, double gainGreen, double gainBlue) {
    switch ((mode >= 1 && mode <= 3) ? mode : 0) {
    case 1:
        return mixAnaglyphMode<1>(L, R, O, count, gainRed, gainGreen, gainBlue);
    case 2:
        return mixAnaglyphMode<2>(L, R, O, count, gainRed, gainGreen, gainBlue);
    case 3:
        return mixAnaglyphMode<3>(L, R, O, count, gainRed, gainGreen, gainBlue);
    default:
        return mixAnaglyphMode<0>(L, R, O, count, gainRed, gainGreen, gainBlue);
    }
}

// The planes mixAnaglyph reads of the first eye and of the second (bit c for plane c).
void anaglyphPlanes(int mode, unsigned& first, unsigned& second) {
    const int m = (mode >= 1 && mode <= 3) ? mode : 0;
    first = m == 0 ? 1u : 7u;       // colour: red alone
    second = m <= 1 ? 2u | 4u : 7u; // colour and half-colour: green and blue
}

// Plane pointers of rows y0 .. of an eye read as red, green, blue: plane 0
// three times when it is grey (or when `colour` is false).
void eyePlanes(const Image& eye, bool colour, int y0, const float* planes[3]) {
    const size_t offset = size_t(y0) * size_t(eye.width);
    const bool rgb = colour && eye.channels >= 3;
    for (int c = 0; c < 3; ++c) planes[c] = eye.plane(rgb ? c : 0) + offset;
}

// True when `out` is one of the images a renderer reads.
bool aliases(const Image& out, const Image& src, const Image& depth, const Image* starsImage,
             const Image* starsDepth) {
    return &out == &src || &out == &depth || &out == starsImage || &out == starsDepth;
}

// Replaces `out` with a zero-filled image of the given header (the buffer is
// reused when it is large enough).
void resetImage(Image& out, int width, int height, int kind) {
    shapeImage(out, width, height, kind);
    std::fill(out.data.begin(), out.data.end(), 0.0f);
}

// True when 2 x v still fits an int.
inline bool doubles(int v) {
    return v <= INT_MAX / 2;
}

} // namespace

void makeAnaglyph(const Image& left, const Image& right, Image& out, int mode, double gainRed,
                  double gainGreen, double gainBlue) {
    if (&out == &left || &out == &right) {
        Image mixed;
        makeAnaglyph(left, right, mixed, mode, gainRed, gainGreen, gainBlue);
        out = std::move(mixed);
        return;
    }
    // Both eyes must be whole images of one size; anything else is refused
    // (the picture stays black) rather than read past an eye's end.
    if (!detail::wholeImage(&left) || !detail::wholeImageOfSize(&right, left.width, left.height)) {
        resetImage(out, left.width, left.height, 1);
        return;
    }
    shapeImage(out, left.width, left.height, 1); // every sample is written below

    const int w = left.width;
    const bool colour = left.channels >= 3;
    float* const outPlanes[3] = {out.plane(0), out.plane(1), out.plane(2)};
    forRows(left.height, left.planeSize() * 6, [&](int y0, int y1) {
        const float* l[3];
        const float* r[3];
        // A grey right eye beside a colour left eye is read as grey, not past its end.
        eyePlanes(left, colour, y0, l);
        eyePlanes(right, colour, y0, r);
        const size_t offset = size_t(y0) * size_t(w);
        float* const o[3] = {outPlanes[0] + offset, outPlanes[1] + offset, outPlanes[2] + offset};
        mixAnaglyph(l, r, o, size_t(y1 - y0) * size_t(w), mode, gainRed, gainGreen, gainBlue);
    });
}

namespace {

// The anaglyph band by band: target(y0, y1, o) gives the three planes the band's rows y0 .. y1 - 1
// are mixed into, done(y0, y1) runs once they are (on the band's thread). False when the source
// cannot be read (nothing is mixed).
template <class Target, class Done>
bool renderAnaglyphMixed(const Image& src, const Image& depth, const LVParams& p,
                         const std::vector<Star>* stars, const Progress& progress, const Image* starsImage,
                         const Image* starsDepth, const Target& target, const Done& done, double gainRed,
                         double gainGreen, double gainBlue,
                         double depthMedian = std::numeric_limits<double>::quiet_NaN(),
                         const UnlimitedBandSink& unlimited = {}, SpriteChecks* checks = nullptr) {
    const bool colour = src.channels >= 3;
    unsigned firstPlanes, secondPlanes;
    anaglyphPlanes(p.anaglyphMode, firstPlanes, secondPlanes);
    // The colour mix at unit gains is each plane limited to 0..1, which such a caller's picture does.
    const int mode = (p.anaglyphMode >= 1 && p.anaglyphMode <= 3) ? p.anaglyphMode : 0;
    const bool unmixed = unlimited && mode == 0 && gainRed == 1.0 && gainGreen == 1.0 && gainBlue == 1.0;
    return renderEyeBands(
        src, depth, p, stars, progress, starsImage, starsDepth,
        [&](int y0, int y1, const Image& left, const Image& right) {
            const Image& first = p.swapEyes ? right : left;
            const Image& second = p.swapEyes ? left : right;
            const float* l[3];
            const float* r[3];
            eyePlanes(first, colour, 0, l);
            eyePlanes(second, colour, 0, r);
            if (unmixed) return unlimited(y0, y1, l[0], r[1], r[2]);
            float* o[3];
            target(y0, y1, o);
            mixAnaglyph(l, r, o, size_t(y1 - y0) * size_t(src.width), p.anaglyphMode, gainRed, gainGreen,
                        gainBlue);
            done(y0, y1);
        },
        {p.swapEyes ? secondPlanes : firstPlanes, p.swapEyes ? firstPlanes : secondPlanes}, depthMedian,
        checks);
}

} // namespace

void renderAnaglyph(const Image& src, const Image& depth, const LVParams& p, Image& out,
                    const std::vector<Star>* stars, const Progress& progress, const Image* starsImage,
                    const Image* starsDepth, double gainRed, double gainGreen, double gainBlue) {
    // The picture is written band by band while the inputs are read, so an
    // output that is one of the inputs is rendered aside first.
    if (aliases(out, src, depth, starsImage, starsDepth)) {
        Image picture;
        renderAnaglyph(src, depth, p, picture, stars, progress, starsImage, starsDepth, gainRed, gainGreen,
                       gainBlue);
        out = std::move(picture);
        return;
    }
    shapeImage(out, src.width, src.height, 1); // every sample is written below
    const bool drawn = renderAnaglyphMixed(
        src, depth, p, stars, progress, starsImage, starsDepth,
        [&](int y0, int, float*(&o)[3]) {
            const size_t offset = size_t(y0) * size_t(src.width);
            for (int c = 0; c < 3; ++c) o[c] = out.plane(c) + offset;
        },
        [](int, int) {}, gainRed, gainGreen, gainBlue);
    if (!drawn) resetImage(out, src.width, src.height, 1); // a source that cannot be read stays black
}

bool renderAnaglyphBands(const Image& src, const Image& depth, const LVParams& p, const BandSink& emit,
                         const std::vector<Star>* stars, const Progress& progress, double gainRed,
                         double gainGreen, double gainBlue, double depthMedian,
                         const UnlimitedBandSink& unlimited, SpriteChecks* checks) {
    // Each thread mixes its bands into a band image of its own, kept for its next band and call.
    thread_local Image band;
    return renderAnaglyphMixed(
        src, depth, p, stars, progress, nullptr, nullptr,
        [&](int y0, int y1, float*(&o)[3]) {
            shapeImage(band, src.width, y1 - y0, 1); // every sample is written by the mix
            for (int c = 0; c < 3; ++c) o[c] = band.plane(c);
        },
        [&](int y0, int y1) { emit(y0, y1, band); }, gainRed, gainGreen, gainBlue, depthMedian, unlimited,
        checks);
}

void renderSideBySide(const Image& src, const Image& depth, const LVParams& p, Image& out,
                      const std::vector<Star>* stars, const Progress& progress, const Image* starsImage,
                      const Image* starsDepth) {
    if (aliases(out, src, depth, starsImage, starsDepth)) {
        Image picture;
        renderSideBySide(src, depth, p, picture, stars, progress, starsImage, starsDepth);
        out = std::move(picture);
        return;
    }
    const int w = std::max(src.width, 0);
    const int h = std::max(src.height, 0);
    const int kind = src.channels >= 3 ? 1 : 0;
    if (!doubles(w)) {
        resetImage(out, 0, 0, kind); // no picture that wide can exist
        return;
    }
    shapeImage(out, 2 * w, h, kind); // every sample is written below
    const size_t outPlane = out.planeSize();
    const bool drawn = renderEyeBands(src, depth, p, stars, progress, starsImage, starsDepth,
                                      [&](int y0, int y1, const Image& left, const Image& right) {
                                          const Image& first = p.swapEyes ? right : left;
                                          const Image& second = p.swapEyes ? left : right;
                                          const size_t eyePlane = first.planeSize();
                                          for (int c = 0; c < out.channels; ++c) {
                                              const int ec = first.channels >= 3 ? c : 0;
                                              const float* a = first.data.data() + size_t(ec) * eyePlane;
                                              const float* b = second.data.data() + size_t(ec) * eyePlane;
                                              float* o = out.data.data() + size_t(c) * outPlane;
                                              for (int y = y0; y < y1; ++y) {
                                                  float* row = o + size_t(y) * size_t(2 * w);
                                                  const size_t from = size_t(y - y0) * size_t(w);
                                                  std::memcpy(row, a + from, size_t(w) * sizeof(float));
                                                  std::memcpy(row + w, b + from, size_t(w) * sizeof(float));
                                              }
                                          }
                                      });
    if (!drawn) resetImage(out, 2 * w, h, kind); // a source that cannot be read stays black
}

namespace {

// The view offset of frame `frame` of a parallax-motion sweep (see renderWiggleFrame).
void wiggleOffset(int frame, int frameCount, double amplitude, const LVParams& p, double xOffset, double& dx,
                  double& dy) {
    const double a = frameCount >= 1 ? 2.0 * std::numbers::pi * double(frame) / double(frameCount) : 0.0;
    const double s = std::sin(a);
    if (p.wiggleCircular) {
        dx = std::cos(a) * amplitude;
        dy = s * amplitude;
    } else {
        const double t = double(p.wigglePathAngle) * std::numbers::pi / 180.0;
        dx = s * amplitude * std::cos(t);
        dy = s * amplitude * std::sin(t);
    }
    if (p.swapEyes) {
        dx = -dx;
        dy = -dy;
    }
    dx += xOffset;
}

} // namespace

void renderWiggleFrame(const Image& src, const Image& depth, int frame, int frameCount, double amplitude,
                       double convergence, const LVParams& p, Image& out, const std::vector<Star>* stars,
                       const Image* starsImage, const Image* starsDepth, double xOffset) {
    // The frame is rendered into a scratch image when `out` is one of the
    // inputs, so the inputs stay intact while they are read.
    if (&out == &src || &out == &depth || &out == starsImage || &out == starsDepth) {
        Image frameImage;
        renderWiggleFrame(src, depth, frame, frameCount, amplitude, convergence, p, frameImage, stars,
                          starsImage, starsDepth, xOffset);
        out = std::move(frameImage);
        return;
    }
    double dx, dy;
    wiggleOffset(frame, frameCount, amplitude, p, xOffset, dx, dy);

    const bool occlusion = p.starOcclusion > 0.0f;
    Image viewDepth;
    warpOrCopy(src, out, occlusion ? &viewDepth : nullptr, [&](Image& o) {
        renderEye(src, depth, o, p.parallaxAmount, convergence, dx, dy, p.maxDisparity, 0.0, -1.0, -1.0,
                  false, occlusion ? &viewDepth : nullptr);
    });
    compositeStarLayer(out, stars, starsImage, starsDepth, p.parallaxAmount, convergence, dx, dy,
                       p.maxDisparity, occlusion ? &viewDepth : nullptr, p.starOcclusion);
    applyPost(out, p);
}

bool renderWiggleFrameBands(const Image& src, const Image& depth, int frame, int frameCount, double amplitude,
                            double convergence, const LVParams& p, const WiggleBandSink& emit,
                            const std::vector<Star>* stars, const Image* starsImage, const Image* starsDepth,
                            double xOffset) {
    double dx, dy;
    wiggleOffset(frame, frameCount, amplitude, p, xOffset, dx, dy);
    // A vertical offset takes the 2-D warp, whose rows depend on their neighbours.
    if (dy != 0.0 || !detail::wholeImage(&src)) return false;
    const int w = src.width;
    const int h = src.height;
    const bool occlusion = p.starOcclusion > 0.0f;
    const BandLayers layers = bandLayers(depth, w, h, stars, starsImage, starsDepth);
    const bool warpable = layers.warpable, imageFits = layers.imageFits, spriteForm = layers.spriteForm;
    const int rows = eyeBandRows(w);
    detail::SpriteBands sprites;
    if (spriteForm)
        detail::layoutStarSprites(*stars, w, h, p.parallaxAmount, convergence, dx, dy, p.maxDisparity, 0.0,
                                  -1.0, -1.0, rows, sprites);

    const size_t bands = (size_t(h) + size_t(rows) - 1) / size_t(rows);
    BandWorkPool& pool = BandWorkPool::shared();
    const int threads = detail::workerCount(src.planeSize() * size_t(src.channels + 1));
    detail::runBlocks(bands, threads, [&](size_t b) {
        const int y0 = int(b) * rows;
        const int y1 = std::min(y0 + rows, h);
        std::unique_ptr<BandWork> work = pool.take();
        copyRows(src, src.channels, y0, y1, work->src);
        if (warpable) copyRows(depth, 1, y0, y1, work->depth);
        if (imageFits) {
            copyRows(*starsImage, starsImage->channels, y0, y1, work->stars);
            copyRows(*starsDepth, 1, y0, y1, work->starsDepth);
        }
        Image& view = work->eyes[0];
        Image* viewDepth = occlusion ? &work->eyeDepths[0] : nullptr;
        warpOrCopy(work->src, view, viewDepth, [&](Image& o) {
            renderEyeHorizontal(work->src, work->depth, o, p.parallaxAmount, convergence, dx, p.maxDisparity,
                                {}, viewDepth);
        });
        const bool haveDepth = viewDepth && viewDepth->usable();
        if (imageFits)
            compositeStarsImage(work->stars, work->starsDepth, view, p.parallaxAmount, convergence, dx, dy,
                                p.maxDisparity, 0.0, -1.0, -1.0, haveDepth ? viewDepth : nullptr,
                                p.starOcclusion);
        else if (spriteForm)
            detail::drawStarSpritesBand(*stars, sprites, int(b), view,
                                        haveDepth ? viewDepth->data.data() : nullptr, p.starOcclusion);
        applyPost(view, p);
        emit(y0, y1, view);
        pool.give(std::move(work)); // a band that throws simply drops its scratch
    });
    return true;
}

void packEyes(const Image& left, const Image& right, Image& out, bool sideBySide, int width, int height) {
    const int w = std::max(width, 0);
    const int h = std::max(height, 0);
    Image packed;
    if (!(sideBySide ? doubles(w) : doubles(h))) {
        resetImage(out, 0, 0, 1); // no picture that large can exist
        return;
    }
    resetImage(packed, sideBySide ? 2 * w : w, sideBySide ? h : 2 * h, 1);

    const Image* eyes[2] = {&left, &right};
    Image resampled[2];
    const size_t outPlane = packed.planeSize();
    for (int e = 0; e < 2; ++e) {
        const Image* eye = eyes[e];
        if (eye->width != width || eye->height != height) {
            areaResample(*eye, width, height, resampled[e]);
            eye = &resampled[e];
        }
        // An eye that is not usable, or whose samples fall short of its size,
        // leaves its half black instead of being read past its end.
        if (!detail::wholeImageOfSize(eye, w, h)) continue;
        const size_t eyePlane = eye->planeSize();
        const size_t x0 = sideBySide && e == 1 ? size_t(w) : 0;
        const size_t y0 = !sideBySide && e == 1 ? size_t(h) : 0;
        forRows(h, eyePlane * 3, [&](int ya, int yb) {
            for (int c = 0; c < 3; ++c) {
                const float* sp = eye->data.data() + size_t(std::min(c, eye->channels - 1)) * eyePlane;
                float* dp = packed.data.data() + size_t(c) * outPlane;
                for (int y = ya; y < yb; ++y)
                    std::memcpy(dp + (y0 + size_t(y)) * size_t(packed.width) + x0, sp + size_t(y) * size_t(w),
                                size_t(w) * sizeof(float));
            }
        });
    }
    out = std::move(packed);
}

void compositeStarsImage(const Image& starsImage, const Image& starsDepth, Image& eye, double parallax,
                         double convergence, double dx, double dy, double maxDisparity, double scale,
                         double cx, double cy, const Image* eyeDepth, float occlusion) {
    if (!starsImage.usable() || !starsDepth.usable() || !eye.usable()) return;
    const int w = eye.width;
    const int h = eye.height;
    // A stars image of another size than the view (or a stars depth of another
    // size than the stars image) cannot be laid over it: skipped.
    if (!detail::wholeImage(&eye) || !detail::wholeImageOfSize(&starsImage, w, h) ||
        !detail::wholeImageOfSize(&starsDepth, w, h))
        return;
    const bool test = eyeDepth && occlusion > 0.0f && detail::wholeImageOfSize(eyeDepth, w, h);

    Image warpedDepth;
    Image warped;
    warpOrCopy(starsImage, warped, test ? &warpedDepth : nullptr, [&](Image& o) {
        renderEye(starsImage, starsDepth, o, parallax, convergence, dx, dy, maxDisparity, scale, cx, cy,
                  scale != 0.0, test ? &warpedDepth : nullptr);
    });
    const float* sd =
        test && detail::wholeImageOfSize(&warpedDepth, w, h) ? warpedDepth.data.data() : nullptr;
    const float* ed = test ? eyeDepth->data.data() : nullptr;

    const size_t n = eye.planeSize();
    const int shared = std::min(eye.channels, warped.channels);
    float* e = eye.data.data();
    const float* s = warped.data.data();
    forRows(h, n * size_t(eye.channels + 2), [&](int y0, int y1) {
        const size_t i0 = size_t(y0) * size_t(w);
        const size_t i1 = size_t(y1) * size_t(w);
        for (size_t j = i0; j < i1; ++j) {
            // A star farther than the threshold is hidden wherever the scene
            // lies in front of it.
            if (sd && occlusion > sd[j] && ed[j] > sd[j] + 0.001f) continue;
            for (int c = 0; c < eye.channels; ++c) {
                const float add = s[size_t(c < shared ? c : 0) * n + j];
                float& v = e[size_t(c) * n + j];
                v = std::min(1.0f, v + add);
            }
        }
    });
}

} // namespace lve
