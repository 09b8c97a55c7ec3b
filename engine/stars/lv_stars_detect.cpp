// Classical star detection on a photograph: a blurred background, the light
// above it as residual, peaks grown into regions with an explicit stack, one
// soft-edged sprite per region and a starless copy with the star light taken
// out. The sprite profile, the robust statistics and the brightness cap are
// shared with the residual detector.
#include "lv_depth.h"
#include "lv_dsp.h"
#include "lv_dsp_internal.h"
#include "lv_engine_aside.h"
#include "lv_engine_blocks.h"
#include "lv_engine_buffers.h"
#include "lv_engine_parallel.h"
#include "lv_stars.h"
#include "lv_stars_alpha_slabs.h"
#include "lv_stars_basins.h"
#include "lv_stars_clearance.h"
#include "lv_stars_dark_halo.h"
#include "lv_stars_found_stars.h"
#include "lv_stars_glow_rows.h"
#include "lv_stars_internal.h"
#include "lv_stars_likeness.h"
#include "lv_stars_peak_levels.h"
#include "lv_stars_pixel_place.h"
#include "lv_stars_prefetch.h"
#include "lv_stars_profile.h"
#include "lv_stars_residual_rows.h"
#include "lv_stars_seed_rows.h"
#include "lv_stars_sprite_residual.h"
#include "lv_stars_sprite_rows.h"
#include "lv_stars_window_rows.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LV_DETECT_AVX2 1
#endif

namespace lve {

namespace {

constexpr int kHistBins = 1024;
// How much farther than the field's stars of its peak a star's pixels may
// reach (their regions scatter by about a pixel).
constexpr double kLocusSlack = 1.5;
// A channel at this share of the photograph's clip level or above is clipped.
constexpr float kClippedChannel = 0.98f;

// Histogram bin of a 0..1 value; NaN and negatives fall in bin 0, values of 1
// and more in the last bin (no float-to-int conversion out of range). Without
// branches: half the samples of a residual are 0 and the rest scattered, so a
// branch on each guessed wrong as often as right.
inline int histBin(float v) {
    const float above = v > 0.0f ? v : 0.0f; // NaN too
    const float held = above < 1.0f ? above : 1.0f;
    return std::min(int(held * float(kHistBins)), kHistBins - 1);
}

using stars_detail::thresholdWeight;

using Histogram = std::array<size_t, kHistBins>;
// A band's counts, which a band of rows cannot overflow between two flushes (see measureStatistics):
// the eight histograms a band fills at once fit into a core's first-level cache at this width.
using BandCounts = std::array<uint32_t, kHistBins>;
constexpr size_t kWays = 4; // see measureStatistics

// Counts `count` samples of the brightest and residual planes into `level` and `hist` (kWays of each,
// sample k into way k % kWays) and returns the largest brightest value above `top`.
float countRowPlain(const float* brightest, const float* residual, size_t count, BandCounts* level,
                    BandCounts* hist, float top, size_t i = 0) {
    for (; i < count; ++i) {
        top = std::max(top, brightest[i]);
        ++level[i % kWays][size_t(histBin(brightest[i]))];
        ++hist[i % kWays][size_t(histBin(residual[i]))];
    }
    return top;
}

#if LV_DETECT_AVX2
// Eight samples' bins at a time, as histBin gives them: _mm256_max_ps(v, 0) is v > 0 ? v : 0 (NaN
// too), _mm256_min_ps(a, 1) is a < 1 ? a : 1, the conversion truncates; a compiled histBin branched
// on each sample (the residual is half zeros). The largest value goes lane by lane: each lane starts
// at 0 and only takes larger values, so it ends at 0 or at the largest value it saw, and the
// largest of the lanes is what one running std::max gives.
[[gnu::target("avx2")]] float countRowAvx2(const float* brightest, const float* residual, size_t count,
                                           BandCounts* level, BandCounts* hist, float top) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f),
                 bins = _mm256_set1_ps(float(kHistBins));
    const __m256i last = _mm256_set1_epi32(kHistBins - 1);
    __m256 most = zero;
    alignas(32) int32_t lb[8], rb[8];
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 b = _mm256_loadu_ps(brightest + i);
        most = _mm256_max_ps(b, most);
        const __m256 r = _mm256_loadu_ps(residual + i);
        const __m256 heldB = _mm256_min_ps(_mm256_max_ps(b, zero), one);
        const __m256 heldR = _mm256_min_ps(_mm256_max_ps(r, zero), one);
        _mm256_store_si256(reinterpret_cast<__m256i*>(lb),
                           _mm256_min_epi32(_mm256_cvttps_epi32(_mm256_mul_ps(heldB, bins)), last));
        _mm256_store_si256(reinterpret_cast<__m256i*>(rb),
                           _mm256_min_epi32(_mm256_cvttps_epi32(_mm256_mul_ps(heldR, bins)), last));
        for (size_t k = 0; k < 8; ++k) {
            ++level[k % kWays][size_t(lb[k])];
            ++hist[k % kWays][size_t(rb[k])];
        }
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, most);
    _mm256_zeroupper(); // see lv_engine_parallel.h
    for (const float v : lanes) top = std::max(top, v);
    return countRowPlain(brightest, residual, count, level, hist, top, i);
}
#endif

float countRow(const float* brightest, const float* residual, size_t count, BandCounts* level,
               BandCounts* hist, float top) {
#if LV_DETECT_AVX2
    if (detail::haveAvx2()) return countRowAvx2(brightest, residual, count, level, hist, top);
#endif
    return countRowPlain(brightest, residual, count, level, hist, top);
}

// The median and sigma of residualStats from the histogram of n values.
void statsOfHistogram(const Histogram& hist, size_t n, double& median, double& sigma);

// Clamped integer from a real factor product, + 0.5 and truncated; NaN and
// negatives give 0.
inline int roundedFactor(double v, int cap) {
    const double g = v + 0.5;
    if (!(g > 0.0)) return 0;
    if (g >= double(cap)) return cap;
    return int(g);
}

// Drops, in list order, every star fainter than the limit-th brightest.
// The brightness of the limit-th brightest of `count` stars (brightness(i)
// gives the i-th); false when no cap applies (limit <= 0 or no more stars
// than the limit).
template <class Brightness>
bool capThreshold(size_t count, int limit, Brightness brightness, float& threshold) {
    if (limit <= 0 || count <= size_t(limit)) return false;
    std::vector<float> b(count);
    for (size_t i = 0; i < count; ++i) {
        const float v = brightness(i);
        b[i] = std::isnan(v) ? -INFINITY : v; // keeps the ordering strict-weak
    }
    std::nth_element(b.begin(), b.begin() + (limit - 1), b.end(), std::greater<float>());
    threshold = b[size_t(limit) - 1];
    return true;
}

// Gives a container's storage back: `v = {}` would pick the initializer-list assignment, which
// empties it and keeps its storage.
template <class Container> void freeStorage(Container& v) {
    Container().swap(v);
}

// The sprites of the last list, freed on a thread of their own while detection runs: tens of
// thousands of small blocks, most of them cut on other threads, took 15-25 ms of the caller's
// wait (freed side by side, the threads mostly waited for each other's heaps). The list's
// records stay, their room kept for the new list. The sprites are all freed before the detection
// returns.
class SpriteDisposal {
public:
    explicit SpriteDisposal(std::vector<Star>& stars) {
        size_t count = 0;
        for (const Star& s : stars)
            count += (s.spriteColour.capacity() ? 1 : 0) + (s.spriteAlpha.capacity() ? 1 : 0);
        if (!detail::Aside::worthAThread(count)) {
            for (Star& s : stars) {
                freeStorage(s.spriteColour);
                freeStorage(s.spriteAlpha);
            }
            return;
        }
        sprites_.reserve(count);
        for (Star& s : stars) {
            if (s.spriteColour.capacity()) sprites_.push_back(std::move(s.spriteColour));
            if (s.spriteAlpha.capacity()) sprites_.push_back(std::move(s.spriteAlpha));
        }
        freer_.emplace(true, [this] { freeStorage(sprites_); });
    }

private:
    std::vector<std::vector<float>> sprites_;
    std::optional<detail::Aside> freer_; // last: joined before the sprites it frees go
};

// Runs body(y0, y1) over bands of rows as detail::forRowBands does, but in sixteen bands a thread:
// the passes over the glows cost what the stars of a band cost, and the stars gather unevenly
// (with four bands a thread, the threads waited several ms for the densest bands).
void starRowBands(int height, size_t work, const std::function<void(int, int)>& body) {
    if (height <= 0) return;
    const int threads = detail::workerCount(work);
    if (threads <= 1) {
        body(0, height);
        return;
    }
    constexpr int kBandsPerThread = 16;
    detail::runRowBands(height, threads * kBandsPerThread, threads, body);
}

void keepBrightest(std::vector<Star>& stars, int limit) {
    float threshold = 0.0f;
    if (!capThreshold(
            stars.size(), limit, [&](size_t i) { return stars[i].brightness; }, threshold))
        return;
    size_t out = 0;
    for (size_t i = 0; i < stars.size(); ++i) {
        if (stars[i].brightness >= threshold) {
            if (out != i) stars[out] = std::move(stars[i]);
            ++out;
        }
    }
    stars.erase(stars.begin() + std::ptrdiff_t(out), stars.end());
}

} // namespace

void residualStats(std::span<const float> values, double& median, double& sigma) {
    Histogram hist{};
    for (float v : values) ++hist[size_t(histBin(v))];
    statsOfHistogram(hist, values.size(), median, sigma);
}

namespace {

void statsOfHistogram(const Histogram& hist, size_t n, double& median, double& sigma) {
    auto percentile = [&](double fraction) {
        const size_t target = size_t(std::floor(double(n) * fraction));
        size_t run = 0;
        for (int k = 0; k < kHistBins; ++k) {
            run += hist[size_t(k)];
            if (run >= target) return (k + 0.5) / double(kHistBins);
        }
        return 1.0;
    };
    median = percentile(0.5);
    const double p84 = percentile(0.8413);
    sigma = std::max(p84 - median, 1e-5);
}

} // namespace

void capStarsByBrightness(std::vector<Star>& stars, int maxCount) {
    keepBrightest(stars, maxCount);
}

namespace {

// The box (inclusive, clipped to the image) of the sprite profileSprite cuts
// around the region box x0 .. x1, y0 .. y1, and its soft-edge margin; false
// when the box lies outside the image. The sprite reads the image nowhere else.
bool spriteBox(int x0, int y0, int x1, int y1, int width, int height, const StarDetectParams& params,
               int& margin, int& bx0, int& by0, int& bx1, int& by1) {
    const int64_t n = std::max(int64_t(x1) - x0 + 1, int64_t(y1) - y0 + 1);
    const int pad = n > 1 ? int(std::min<int64_t>((n + 3) / 5, std::max(params.edgePadCap, 1))) : 1;
    margin = params.softEdges ? roundedFactor(double(pad) * double(params.edgeGlow), 128) : 0;
    bx0 = int(std::max<int64_t>(int64_t(x0) - margin, 0));
    by0 = int(std::max<int64_t>(int64_t(y0) - margin, 0));
    bx1 = int(std::min<int64_t>(int64_t(x1) + margin, width - 1));
    by1 = int(std::min<int64_t>(int64_t(y1) + margin, height - 1));
    return bx0 <= bx1 && by0 <= by1;
}

// The light of a star's core: the largest channel above the background,
// summed over the sprite pixels that are fully opaque, or the star's peak
// when none is. On nebula a region's rim holds as much of the cloud's light
// as of the star's, and a wide region on a bright cloud would outrank real
// stars by it; the core is the star's own.
// When `own` is given (the star's own pixels, one flag per sprite pixel), their alpha is made
// opaque as each is passed: one pass over the sprite rather than two.
float coreLight(Star& star, size_t area, size_t ch, const uint8_t* own = nullptr) {
    const double sum =
        stars_detail::opaqueLight(star.spriteAlpha.data(), star.spriteColour.data(), area, ch, own);
    return sum > 0.0 ? float(sum) : star.brightness;
}

} // namespace

namespace {

// profileSprite with the residual and the claims as plain callables: detection cuts every sprite
// through here, where a call through a std::function per pixel cost as much as the reads it made.
template <class Residual, class Claimed>
void profileSpriteWith(Star& star, std::span<const size_t> region, int x0, int y0, int x1, int y1, int width,
                       int height, int channels, const StarDetectParams& params, const Residual& residual,
                       const Claimed& claimed, std::vector<double>* scratch = nullptr,
                       const uint8_t* takenPlane = nullptr) {
    star.spriteW = 0;
    star.spriteH = 0;
    star.spriteColour.clear();
    star.spriteAlpha.clear();
    star.spriteChannels = std::max(channels, 0);
    if (width < 1 || height < 1 || channels < 1 || x0 > x1 || y0 > y1) return;

    int margin = 0, bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
    if (!spriteBox(x0, y0, x1, y1, width, height, params, margin, bx0, by0, bx1, by1))
        return; // the region box lies outside the image
    const int W = bx1 - bx0 + 1, H = by1 - by0 + 1;
    const size_t area = size_t(W) * size_t(H);
    const size_t ch = size_t(channels);

    star.spriteX0 = bx0;
    star.spriteY0 = by0;
    star.spriteW = W;
    star.spriteH = H;
    star.spriteColour.assign(area * ch, 0.0f);
    star.spriteAlpha.assign(area, 0.0f);

    std::vector<uint8_t> mask(area, 0);
    const size_t pixels = size_t(width) * size_t(height);
    stars_detail::PixelPlace place{size_t(width)};
    for (size_t idx : region) {
        if (idx >= pixels) continue;
        int px = 0, py = 0;
        place.of(idx, px, py);
        if (px < bx0 || px > bx1 || py < by0 || py > by1) continue;
        mask[size_t(py - by0) * size_t(W) + size_t(px - bx0)] = 1;
    }

    auto pixelIndex = [&](int col, int row) { return size_t(by0 + row) * size_t(width) + size_t(bx0 + col); };
    float* colour = star.spriteColour.data();
    float* alpha = star.spriteAlpha.data();

    if (!params.softEdges || margin == 0) {
        for (int row = 0; row < H; ++row) {
            for (int col = 0; col < W; ++col) {
                const size_t s = size_t(row) * size_t(W) + size_t(col);
                const size_t idx = pixelIndex(col, row);
                if (mask[s]) {
                    alpha[s] = 1.0f;
                    residual(idx, colour + s * ch);
                } else if (params.softEdges && !claimed(idx)) {
                    residual(idx, colour + s * ch);
                }
            }
        }
    } else {
        // Summed-area table of the region mask for the window coverage.
        const size_t sw = size_t(W) + 1;
        std::vector<uint32_t> sat(sw * (size_t(H) + 1), 0);
        for (int row = 0; row < H; ++row) {
            uint32_t run = 0;
            for (int col = 0; col < W; ++col) {
                run += mask[size_t(row) * size_t(W) + size_t(col)];
                sat[size_t(row + 1) * sw + size_t(col + 1)] = sat[size_t(row) * sw + size_t(col + 1)] + run;
            }
        }
        const double window = double(2 * margin + 1) * double(2 * margin + 1);
        // Detection's own residual, with the plane `claimed` reads: the light goes in a row at a time
        // (a pixel at a time, its reads and comparisons were half of the box's instructions).
        constexpr bool kRows = std::is_same_v<Residual, stars_detail::SpriteResidual>;
        // The share of the window around (col, row) that the region covers; rows r0 .. r1 - 1.
        const auto coverage = [&](size_t r0, size_t r1, int col) {
            const size_t c0 = size_t(std::max(col - margin, 0)),
                         c1 = size_t(std::min(col + margin, W - 1)) + 1;
            const uint32_t count =
                sat[r1 * sw + c1] - sat[r0 * sw + c1] - sat[r1 * sw + c0] + sat[r0 * sw + c0];
            return float(double(count) / window);
        };
        // The counts of a row's windows, a column at a time: those of the region's pixels in its
        // window rows left of column clamp(k - margin, 0, W), so that pixel col's window holds
        // counts[col + 2 margin + 1] - counts[col] (the same integers as coverage's four terms).
        std::vector<uint32_t> counts;
        constexpr int kWidestWindow = 4096; // below 2^24 pixels: see coverageRow
        constexpr int kRowsAhead = 4;       // rows of the box asked for before they are read
        if (kRows && takenPlane && 2 * margin + 1 < kWidestWindow) counts.resize(size_t(W + 2 * margin + 1));
        for (int row = 0; row < H; ++row) {
            const size_t r0 = size_t(std::max(row - margin, 0)),
                         r1 = size_t(std::min(row + margin, H - 1)) + 1;
            if constexpr (kRows)
                if (takenPlane) {
                    // Its rows' lines asked for a few rows ahead (see lv_stars_prefetch.h).
                    if (row == 0)
                        for (int ahead = 0; ahead < std::min(kRowsAhead, H); ++ahead)
                            stars_detail::askSpriteRow(residual, pixelIndex(0, ahead), size_t(W), takenPlane);
                    if (row + kRowsAhead < H)
                        stars_detail::askSpriteRow(residual, pixelIndex(0, row + kRowsAhead), size_t(W),
                                                   takenPlane);
                    const size_t s0 = size_t(row) * size_t(W), idx0 = pixelIndex(0, row);
                    if (!counts.empty()) {
                        const uint32_t *top = sat.data() + r0 * sw, *bottom = sat.data() + r1 * sw;
                        // Column clamp(k - margin, 0, W) in three runs: the first margin + 1 read
                        // column 0, the last margin column W, those between their own.
                        uint32_t* const count = counts.data();
                        const uint32_t first = bottom[0] - top[0], last = bottom[W] - top[W];
                        std::fill_n(count, margin + 1, first);
                        for (int j = 1; j < W; ++j) count[j + margin] = bottom[j] - top[j];
                        std::fill_n(count + W + margin, margin + 1, last);
                        stars_detail::coverageRow(counts.data(), mask.data() + s0, W, margin, alpha + s0);
                    } else
                        for (int col = 0; col < W; ++col) {
                            const size_t s = s0 + size_t(col);
                            if (mask[s]) {
                                alpha[s] = 1.0f;
                                continue;
                            }
                            alpha[s] = coverage(r0, r1, col);
                        }
                    // A pixel of another region keeps its light out of this glow.
                    stars_detail::spriteLightRow(residual, idx0, size_t(W), mask.data() + s0,
                                                 takenPlane + idx0, true, colour + s0 * ch);
                    continue;
                }
            for (int col = 0; col < W; ++col) {
                const size_t s = size_t(row) * size_t(W) + size_t(col);
                const size_t idx = pixelIndex(col, row);
                if (mask[s]) {
                    alpha[s] = 1.0f;
                    residual(idx, colour + s * ch);
                    continue;
                }
                alpha[s] = coverage(r0, r1, col);
                // A pixel of another region keeps its light out of this glow.
                if (!claimed(idx)) residual(idx, colour + s * ch);
            }
        }
    }

    // The star's own light is read before its own pixels are made opaque
    // again: only the pixels the blurred edge leaves opaque (its core).
    bool measured = false;
    if (params.softEdges) {
        const int s = margin > 3 ? margin / 2 : 1;
        int r = roundedFactor(double(s) * double(params.edgeSoftness), 16);
        if (r >= 1) {
            r = std::min(r, 16);
            // The running sums of a whole sprite: scratch the caller keeps from sprite to sprite, as
            // a sprite's own took fresh memory for every large one.
            std::vector<double> own;
            std::vector<double>& prefix = scratch ? *scratch : own;
            stars_detail::boxMeanRows(alpha, W, H, r, prefix);
            // Down the columns all at once: a column at a time strode through the sprite.
            stars_detail::boxMeanColumns(alpha, W, H, r, prefix);
            // The blur softens the glow's outer edge only: the star's own
            // pixels stay opaque, or a star of a pixel or two would keep a
            // fifth of its peak wherever its sprite is drawn.
            star.light = coreLight(star, area, ch, mask.data());
            measured = true;
        }
    }
    if (!measured) star.light = coreLight(star, area, ch);
}

} // namespace

void profileSprite(Star& star, std::span<const size_t> region, int x0, int y0, int x1, int y1, int width,
                   int height, int channels, const StarDetectParams& params, const SpriteResidualFn& residual,
                   const SpriteClaimedFn& claimed) {
    profileSpriteWith(star, region, x0, y0, x1, y1, width, height, channels, params, residual, claimed);
}

namespace {

// The residual of a pixel: the largest light above the background over the
// channels, never negative. Computed where it is needed rather than kept in a
// plane of its own: that would cost four more bytes per pixel, and the
// subtraction is cheaper than the memory traffic.
struct ResidualPlanes {
    const float* src = nullptr;
    const float* bg = nullptr;
    size_t n = 0;
    int c = 0;
    // The whole residual plane when it is already at hand (worked out by row() from the same
    // planes): then it is read rather than worked out again.
    const float* plane = nullptr;

    float at(size_t i) const {
        if (plane) return plane[i];
        float r = std::max(0.0f, src[i] - bg[i]);
        for (int ch = 1; ch < c; ++ch) {
            const size_t k = size_t(ch) * n + i;
            const float d = src[k] - bg[k];
            if (d > r) r = d;
        }
        return r;
    }
    // The residual of `count` pixels from index i0 on: where the whole plane is at hand, in it;
    // else worked out into `scratch`.
    const float* rowAt(size_t i0, size_t count, float* scratch) const {
        if (plane) return plane + i0;
        row(i0, count, scratch);
        return scratch;
    }
    // The residual of `count` pixels from index i0 on, into out.
    void row(size_t i0, size_t count, float* out) const {
        for (int ch = 0; ch < c; ++ch)
            stars_detail::residualStep(ch == 0, src + size_t(ch) * n + i0, bg + size_t(ch) * n + i0, out,
                                       nullptr, count);
    }
};

} // namespace

// The threshold-free planes and statistics of one photograph (see StarDetectionCache).
struct StarDetectionCache::Parts {
    // What the parts were built from, besides the pixels.
    int width = 0, height = 0, channels = 0;
    float backgroundScale = 0.0f;
    int maxStarRadius = 0;

    // The blurred source, of the source's samples (kept in a cache only): every sample is written before
    // it is read, so its storage is not filled first (see makeParts).
    detail::ScratchArray<float> background;
    const float* backgroundOf = nullptr; // where the background is read: `background` or the starless buffer
    // Light above the background, the largest channel, never negative: kept for a photograph of
    // fewer than three channels (see planesFor).
    std::vector<float> residual;
    float top = 0.0f;                 // the highest brightest value
    double sky = 0.0, spread = 0.0;   // robust statistics of the brightest plane
    float clip = 0.0f;                // see LikenessField::clip
    double median = 0.0, sigma = 0.0; // robust statistics of the residual
    bool discsKnown = false;          // clippedDiscs depend only on the above and the largest radius
    std::vector<stars_detail::ClippedDisc> discs;
    bool openSkyKnown = false; // the open sky's level reads only the brightest plane
    double openSky = 0.0;
    // Whether the light around a star's centre pixel falls off like a star's (fallsOffLikeStar), as
    // judged with the field's typical FWHM: it reads nothing else that a threshold changes, and most
    // stars keep their centre pixel and the field one of a few FWHMs from one threshold to the next.
    stars_detail::AnswersByWidth fallsOff;
    // Whether a faint peak stands clear of its surroundings reads only the residual and the FWHM too.
    stars_detail::ClearanceAnswers clearance;
    // The level each core-star candidate stands on reads only the residual and the FWHM's ring.
    stars_detail::PeakLevels peakLevels;
    // The ring medians around each region's peak that its extent read (starExtent): they read only
    // the residual, and most regions keep their peak from one threshold to the next.
    std::unordered_map<size_t, stars_detail::RingMedians> ringMedians;
    // Where the residual and brightest planes are read: for kept parts, the residual above or plane 2
    // of the starless buffer, and the brightest channel in plane 1 of it or, for a grey photograph,
    // the source itself (see planesFor); for parts made for one call, planes 0 and 1 of the starless
    // buffer (see measureBanded).
    const float* residualAt = nullptr;
    const float* brightestAt = nullptr;

    bool fits(const Image& source, const StarDetectParams& params) const {
        return width == source.width && height == source.height && channels == source.channels &&
               backgroundScale == params.backgroundScale && maxStarRadius == params.maxStarRadius && kept();
    }
    // Whether these are kept in a cache from call to call (their background their own) rather than
    // made for one call.
    bool kept() const { return backgroundOf && backgroundOf == background.get(); }
};

StarDetectionCache::StarDetectionCache() = default;
StarDetectionCache::~StarDetectionCache() = default;
StarDetectionCache::StarDetectionCache(StarDetectionCache&&) noexcept = default;
StarDetectionCache& StarDetectionCache::operator=(StarDetectionCache&&) noexcept = default;

void StarDetectionCache::clear() {
    parts.reset();
}

bool StarDetectionCache::empty() const {
    return !parts;
}

namespace {

// Detection's progress: fractions of the whole from 0 to 1 that only grow, at the ends of its
// steps and within the long ones, every one from the calling thread (the callable may let the
// window paint), each at least kLeast past the last one but the whole. The steps' shares are
// those of a 24-megapixel photograph's detection.
class DetectionProgress {
public:
    explicit DetectionProgress(const std::function<void(double)>& to) : to_(to) {}
    // `fraction` of the whole is done.
    void reach(double fraction) {
        if (!to_) return;
        fraction = std::clamp(fraction, 0.0, 1.0);
        if (fraction < 1.0 && fraction < last_ + kLeast) return;
        if (fraction <= last_ && last_ >= 0.0) return;
        last_ = fraction;
        to_(fraction);
    }
    // `share` (0 .. 1) of the step from `from` to `to` of the whole is done.
    void within(double from, double to, double share) { reach(from + (to - from) * share); }

private:
    static constexpr double kLeast = 1.0 / 128.0;
    const std::function<void(double)>& to_;
    double last_ = -1.0;
};

// The steps' ends, as fractions of the whole.
namespace step {
constexpr double kPlanes = 0.06, kRegions = 0.09, kShapes = 0.15, kClearance = 0.20, kKept = 0.25,
                 kBasins = 0.28, kCores = 0.40, kClipped = 0.55, kLikeness = 0.68, kBackground = 0.74,
                 kStarFree = 0.82, kSprites = 0.92, kStarless = 0.94;
} // namespace step

// A region that became a star: its seed (the pixel index it grew from), its
// inclusive box, its centre and its peak. Only these of its star record are
// known before its sprite is cut (starOf makes the record then): a whole Star
// in every region made the lists of every band and step three times as large,
// and their fresh pages a tenth of a threshold change's page faults.
struct FoundRegion {
    size_t seed = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double x = 0.0, y = 0.0; // the star's centre
    float brightness = 0.0f; // its peak residual
    int core = -1;           // a star found inside a region that was not one: its index among the cores
};

// Which of the regions the brightness cap keeps (1) from its floor: those at least as bright.
std::vector<uint8_t> keptStars(const std::vector<FoundRegion>& found, float floor) {
    std::vector<uint8_t> kept(found.size());
    for (size_t i = 0; i < found.size(); ++i) kept[i] = found[i].brightness >= floor ? 1 : 0;
    return kept;
}

// The star record of a region, without its sprite.
Star starOf(const FoundRegion& f) {
    Star star;
    star.x = f.x;
    star.y = f.y;
    star.depth = 0.5f;
    star.brightness = f.brightness;
    star.distancePc = 0.0f;
    star.excluded = false;
    return star;
}

// Which region claimed each pixel, at two bytes a pixel. A claim must name
// the claiming region's seed (the sprites and the starless copy need to know
// whose pixels are whose), but a seed index takes four or eight bytes, and a
// plane of those was the largest working buffer of the detection, as large as
// a grey starless output. So a pixel holds a number that means something only
// within its tile of 128 x 128 pixels, and each tile lists the seeds behind
// its numbers. A region gets a number in a tile when it claims its first pixel
// there, so a tile never hands out more numbers than it has pixels: 1 .. 16384
// always suffice, leaving 0 for kFree and the codes above for the pixels of
// components that cross band edges (see RegionGrower).
class ClaimPlane {
public:
    using Code = uint16_t;
    static constexpr Code kFree = 0;
    static constexpr Code kMaxClaim = 16384; // the pixels of a tile
    // Free, in a crossing component: the number of the piece of it one band
    // holds (kFirstPiece ..), the last one, kCrossing, once they ran out.
    static constexpr Code kFirstPiece = kMaxClaim + 1;
    static constexpr Code kCrossing = std::numeric_limits<Code>::max();

    ClaimPlane(int width, int height)
        : codes_(size_t(width) * size_t(height)), tilesX_(tilesAcross(width)),
          tiles_(tilesX_ * tilesAcross(height)), locks_(tiles_.size()) {}

    Code* codes() const { return codes_.get(); }
    size_t tileCount() const { return tiles_.size(); }
    // Gives the plane's memory back once no claim is read any more.
    void release() {
        codes_ = detail::ScratchArray<Code>();
        std::vector<std::vector<Entry>>().swap(tiles_);
    }
    size_t tileOf(int x, int y) const {
        return (size_t(y) >> kTileShift) * tilesX_ + (size_t(x) >> kTileShift);
    }
    static bool claimed(Code c) { return c != kFree && c <= kMaxClaim; }
    static bool crossing(Code c) { return c > kMaxClaim; }

    // A new number for the region of `seed` in tile t. Bands grow regions
    // side by side and a tile can straddle bands, hence the lock; it is taken
    // once per region and tile, not per pixel.
    Code enter(size_t t, size_t seed) {
        const std::lock_guard<std::mutex> hold(locks_[t]);
        tiles_[t].push_back({seed});
        return Code(tiles_[t].size());
    }

    // The seed of the region that holds `code` at pixel (x, y), and whether
    // that region became a star (see markKept); `code` must be a claim.
    size_t seedAt(int x, int y, Code code) const { return entry(x, y, code).seed; }

    // The seeds behind the numbers of one tile: seeds[code] is seedAt(x, y, code) for every pixel
    // (x, y) of the tile, looked up once for a run of its pixels rather than once per pixel.
    struct Entry {
        size_t seed;
    };
    class TileSeeds {
    public:
        size_t operator[](Code code) const { return entries_[code - 1].seed; }

    private:
        friend class ClaimPlane;
        explicit TileSeeds(const Entry* entries) : entries_(entries) {}
        const Entry* entries_;
    };
    TileSeeds tileSeeds(int x, int y) const { return TileSeeds(tiles_[tileOf(x, y)].data()); }
    // The first column past the tile of column x.
    static int tileEnd(int x) { return ((x >> kTileShift) + 1) << kTileShift; }

private:
    static constexpr int kTileShift = 7;
    static_assert(kMaxClaim == 1 << (2 * kTileShift));
    static size_t tilesAcross(int pixels) {
        return (size_t(pixels) + (size_t(1) << kTileShift) - 1) >> kTileShift;
    }

    const Entry& entry(int x, int y, Code code) const { return tiles_[tileOf(x, y)][code - 1]; }

    detail::ScratchArray<Code> codes_;
    size_t tilesX_;
    std::vector<std::vector<Entry>> tiles_;
    std::vector<std::mutex> locks_;
};

// The numbers the region being grown holds in the tiles it has entered
// (kFree where none yet); one per thread that grows regions.
class RegionCodes {
public:
    explicit RegionCodes(size_t tiles) : inTile_(tiles, ClaimPlane::kFree) {}

    // Starts the region of `seed`.
    void start(size_t seed) {
        for (const size_t t : entered_) inTile_[t] = ClaimPlane::kFree;
        entered_.clear();
        seed_ = seed;
    }
    // The region's code at pixel (x, y). Asked for every pixel a region claims, and nearly always
    // known already: that test is inlined into the growth, the entry into a new tile (a lock and a
    // list) is not: a call for every claimed pixel was a tenth of region growth's instructions.
    [[gnu::always_inline]] ClaimPlane::Code codeAt(ClaimPlane& claims, int x, int y) {
        const size_t t = claims.tileOf(x, y);
        const ClaimPlane::Code code = inTile_[t];
        return code != ClaimPlane::kFree ? code : enter(claims, t);
    }

private:
    [[gnu::noinline]] ClaimPlane::Code enter(ClaimPlane& claims, size_t t) {
        const ClaimPlane::Code code = claims.enter(t, seed_);
        inTile_[t] = code;
        entered_.push_back(t);
        return code;
    }

    std::vector<ClaimPlane::Code> inTile_;
    std::vector<size_t> entered_;
    size_t seed_ = 0;
};

// Seeds are taken in raster order and each grows into the pixels above the
// growth level 4-connected to it that no earlier region claimed; a region
// too wide for a star is abandoned with its pixels left claimed. A growth
// thus only ever claims pixels of the connected component of "residual above
// the growth level" its seed lies in, and the outcome of a component depends
// on nothing outside it. That is what lets bands of rows run on their own:
//
// 1. Each band marks the pixels of components that leave it (through a pixel
//    above the growth level on its first or last row whose neighbour across
//    the band edge is one too) as crossing.
// 2. Each band grows the seeds of its other components in raster order;
//    those components lie wholly inside the band.
// 3. The seeds in crossing components are grown afterwards, in raster order
//    within each component and the components side by side. Each band numbers
//    the pieces of crossing components it marks; two pieces touching across a
//    band edge are of one component.
//
// Every claimed pixel records which seed claimed it (see ClaimPlane), so the
// sprites, cut once every region is known, still see exactly the pixels
// claimed before their own region was (later regions' light may enter a
// glow, earlier ones' may not), and the background stays intact until the
// last sprite is cut. The results are bit for bit those of growing and
// cutting one region after the other, whatever the number of bands.
class RegionGrower {
public:
    using Code = ClaimPlane::Code;

    RegionGrower(const ResidualPlanes& res, ClaimPlane& claims, int width, int height, float detect,
                 float grow, const StarDetectParams& params)
        : res_(res), claims_(claims), code_(claims.codes()), w_(width), h_(height), detect_(detect),
          grow_(grow), maxSpan_(2 * int64_t(params.maxStarRadius)) {}

    // Steps 1 and 2 for the rows [y0, y1): kept regions go to `found`, seeds
    // in crossing components to `deferred`, both in raster order.
    void runBand(int y0, int y1, bool crossingPossible, std::vector<FoundRegion>& found,
                 std::vector<size_t>& deferred) {
        const size_t w = size_t(w_);
        // The band's rows of the claims start free here, while the band is the only one to read or
        // write them (see above): a pass of its own over the plane beforehand cost as much again.
        std::fill(code_ + size_t(y0) * w, code_ + size_t(y1) * w, ClaimPlane::kFree);
        std::vector<size_t> stack;
        if (crossingPossible) {
            std::vector<float> inside(w), outside(w);
            auto markEdge = [&](int row, int across) {
                const float* in = res_.rowAt(size_t(row) * w, w, inside.data());
                const float* out = res_.rowAt(size_t(across) * w, w, outside.data());
                for (int x = 0; x < w_; ++x)
                    if (in[size_t(x)] > grow_ && out[size_t(x)] > grow_)
                        markCrossing(size_t(row) * w + size_t(x), y0, y1, stack);
            };
            if (y0 > 0) markEdge(y0, y0 - 1);
            if (y1 < h_) markEdge(y1 - 1, y1);
        }

        // Seeds lie on rows 1 .. h - 2; a ring of three residual rows.
        const int first = std::max(y0, 1), last = std::min(y1, h_ - 1);
        if (first >= last) return;
        RegionCodes codes(claims_.tileCount());
        std::vector<float> ring(res_.plane ? 0 : 3 * w);
        auto slot = [&](int k) { return ring.empty() ? nullptr : ring.data() + size_t(k) * w; };
        int su = 0, sc = 1, sd = 2; // the ring rows the three rows are worked out into
        const float* ru = res_.rowAt(size_t(first - 1) * w, w, slot(su));
        const float* rc = res_.rowAt(size_t(first) * w, w, slot(sc));
        std::vector<int> rowSeeds;
        rowSeeds.reserve(w);
        for (int y = first; y < last; ++y) {
            const float* rd = res_.rowAt(size_t(y + 1) * w, w, slot(sd));
            rowSeeds.clear();
            stars_detail::seedColumns(ru, rc, rd, w_, detect_, rowSeeds);
            for (const int x : rowSeeds) {
                const size_t seed = size_t(y) * w + size_t(x);
                const Code claim = code_[seed];
                if (ClaimPlane::crossing(claim)) {
                    deferred.push_back(seed);
                    continue;
                }
                if (claim != ClaimPlane::kFree) continue;
                FoundRegion region;
                if (growRegion(seed, kFreeClaim, codes, stack, region)) found.push_back(std::move(region));
            }
            ru = rc;
            rc = rd;
            const int t = su;
            su = sc;
            sc = sd;
            sd = t;
        }
    }

    // Step 3: the deferred seeds (in raster order) of bands starting at the rows `bandStarts`; the
    // regions kept go to `found` in raster order of their seeds.
    void runDeferred(const std::vector<size_t>& seeds, const std::vector<int>& bandStarts, int threads,
                     std::vector<FoundRegion>& found) {
        // Pieces past the last number share kCrossing: all components with one of them are then
        // one, grown on one thread in raster order.
        const uint32_t pieces =
            std::min(nextPiece_.load(), uint32_t(ClaimPlane::kCrossing) + 1u) - ClaimPlane::kFirstPiece;
        // Pieces above one another across a band edge are one component. No deferred region has
        // claimed a pixel yet, and every pixel above the growth level on an edge row whose
        // neighbour across the edge is one too holds its piece's number.
        std::vector<uint32_t> parent(pieces);
        for (uint32_t k = 0; k < pieces; ++k) parent[k] = k;
        auto root = [&](uint32_t k) {
            while (parent[k] != k) k = parent[k] = parent[parent[k]];
            return k;
        };
        const size_t w = size_t(w_);
        for (const int y : bandStarts) {
            if (y <= 0 || y >= h_) continue;
            const Code* above = code_ + size_t(y - 1) * w;
            const Code* below = code_ + size_t(y) * w;
            for (size_t x = 0; x < w; ++x)
                if (ClaimPlane::crossing(above[x]) && ClaimPlane::crossing(below[x])) {
                    const uint32_t a = root(uint32_t(above[x] - ClaimPlane::kFirstPiece));
                    const uint32_t b = root(uint32_t(below[x] - ClaimPlane::kFirstPiece));
                    if (a != b) parent[std::max(a, b)] = std::min(a, b);
                }
        }
        // The seeds of each component together, each component's in raster order.
        constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
        std::vector<uint32_t> componentOf(pieces, kNone), seedComponent(seeds.size());
        std::vector<size_t> start(1, 0);
        for (size_t i = 0; i < seeds.size(); ++i) {
            uint32_t& c = componentOf[root(uint32_t(code_[seeds[i]] - ClaimPlane::kFirstPiece))];
            if (c == kNone) {
                c = uint32_t(start.size() - 1);
                start.push_back(0);
            }
            seedComponent[i] = c;
            ++start[c + 1];
        }
        for (size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
        std::vector<uint32_t> order(seeds.size());
        {
            std::vector<size_t> next(start.begin(), start.end() - 1);
            for (size_t i = 0; i < seeds.size(); ++i) order[next[seedComponent[i]]++] = uint32_t(i);
        }
        // Components share no pixel above the growth level, so they grow side by side; a seed's
        // region lands at the seed's place in the list.
        std::vector<FoundRegion> grown(seeds.size());
        std::vector<uint8_t> kept(seeds.size(), 0);
        detail::runChunks(start.size() - 1, 16, threads, [&](size_t b, size_t e) {
            std::vector<size_t> stack;
            RegionCodes codes(claims_.tileCount());
            for (size_t k = start[b]; k < start[e]; ++k) {
                const size_t i = order[k];
                if (!ClaimPlane::crossing(code_[seeds[i]])) continue; // claimed by an earlier region
                kept[i] = growRegion(seeds[i], kCrossingClaim, codes, stack, grown[i]);
            }
        });
        for (size_t i = 0; i < seeds.size(); ++i)
            if (kept[i]) found.push_back(grown[i]);
    }

private:
    // Marks the pixels above the growth level 4-connected to `start` within
    // the rows [y0, y1) as crossing, with a number of their own.
    void markCrossing(size_t start, int y0, int y1, std::vector<size_t>& stack) {
        if (code_[start] != ClaimPlane::kFree) return;
        const size_t w = size_t(w_);
        const uint32_t piece = nextPiece_.fetch_add(1, std::memory_order_relaxed);
        const Code mark = piece < ClaimPlane::kCrossing ? Code(piece) : ClaimPlane::kCrossing;
        code_[start] = mark;
        stack.assign(1, start);
        while (!stack.empty()) {
            const size_t p = stack.back();
            stack.pop_back();
            const int px = int(p % w), py = int(p / w);
            auto visit = [&](size_t q) {
                if (code_[q] == ClaimPlane::kFree && res_.at(q) > grow_) {
                    code_[q] = mark;
                    stack.push_back(q);
                }
            };
            if (px + 1 < w_) visit(p + 1);
            if (px > 0) visit(p - 1);
            if (py + 1 < y1) visit(p + w);
            if (py > y0) visit(p - w);
        }
    }

    // Grows the region of `seed` over pixels whose claim is free(claim), claiming
    // each when it is pushed; true with the region's record when it is kept.
    // Neighbours are pushed right, left, down, up. The residual is tested
    // before the claim: a neighbour outside a band can only be above the
    // growth level in a crossing component, so another band's claims are
    // never read.
    template <typename Free>
    bool growRegion(size_t seed, Free free, RegionCodes& codes, std::vector<size_t>& stack,
                    FoundRegion& out) {
        const size_t w = size_t(w_);
        codes.start(seed);
        stack.clear();
        // The stack holds each pixel's column and row (the row in the upper half), not its index:
        // the index is a multiplication away, the column and row of an index a division.
        auto at = [](int x, int y) { return size_t(uint32_t(y)) << 32 | uint32_t(x); };
        int minX = int(seed % w), maxX = minX, minY = int(seed / w), maxY = minY;
        stack.push_back(at(minX, minY));
        code_[seed] = codes.codeAt(claims_, minX, minY);
        double sumX = 0.0, sumY = 0.0, sum = 0.0;
        float peak = 0.0f;
        while (!stack.empty()) {
            const int px = int(uint32_t(stack.back())), py = int(stack.back() >> 32);
            stack.pop_back();
            const size_t p = size_t(py) * w + size_t(px);
            minX = std::min(minX, px);
            maxX = std::max(maxX, px);
            minY = std::min(minY, py);
            maxY = std::max(maxY, py);
            const float rp = res_.at(p);
            const double rv = rp;
            sumX += px * rv;
            sumY += py * rv;
            sum += rv;
            peak = std::max(peak, rp);
            if (int64_t(maxX) - minX > maxSpan_ || int64_t(maxY) - minY > maxSpan_)
                return false; // too wide for a star; its pixels stay claimed
            auto visit = [&](size_t q, int qx, int qy) {
                if (res_.at(q) > grow_ && free(code_[q])) {
                    code_[q] = codes.codeAt(claims_, qx, qy);
                    stack.push_back(at(qx, qy));
                }
            };
            if (px + 1 < w_) visit(p + 1, px + 1, py);
            if (px > 0) visit(p - 1, px - 1, py);
            if (py + 1 < h_) visit(p + w, px, py + 1);
            if (py > 0) visit(p - w, px, py - 1);
        }
        // No floor on the peak yet: the floor is set against the field's
        // stars once they are known (findStarsByLikeness).
        if (!(sum > 0.0)) return false;
        out.seed = seed;
        out.x0 = minX;
        out.y0 = minY;
        out.x1 = maxX;
        out.y1 = maxY;
        out.x = sumX / sum;
        out.y = sumY / sum;
        out.brightness = peak;
        return true;
    }

    const ResidualPlanes& res_;
    ClaimPlane& claims_;
    Code* code_;
    int w_, h_;
    float detect_, grow_;
    int64_t maxSpan_;
    std::atomic<uint32_t> nextPiece_{ClaimPlane::kFirstPiece}; // see markCrossing
    // What a growth takes: free pixels within a band, a crossing component's afterwards.
    static constexpr auto kFreeClaim = [](Code c) { return c == ClaimPlane::kFree; };
    static constexpr auto kCrossingClaim = [](Code c) { return ClaimPlane::crossing(c); };
};

// Asks for the cache lines of the claims of one row of the box of `f`. (Inlined at once: a function
// of its own has no effect the compiler sees, and its calls were dropped.)
[[gnu::always_inline]] inline void askClaimRow(const ClaimPlane::Code* row, const FoundRegion& f) {
    for (int x = f.x0; x < f.x1; x += 32) __builtin_prefetch(row + x);
    __builtin_prefetch(row + f.x1);
}

// Appends the pixels of the box claimed by the region of `f` to `region`, in
// raster order.
void regionPixels(const ClaimPlane& claims, int width, const FoundRegion& f, std::vector<size_t>& region) {
    region.clear();
    const ClaimPlane::Code* code = claims.codes();
    // The box's rows lie a whole row of the plane apart, each in cache lines no earlier read brought
    // in, and the scan of one row waited for them before the next row's were asked for: they are
    // asked for a few rows ahead, so that the reads overlap.
    constexpr int kAhead = 8;
    for (int y = f.y0; y <= f.y1 && y < f.y0 + kAhead; ++y) askClaimRow(code + size_t(y) * size_t(width), f);
    for (int y = f.y0; y <= f.y1; ++y) {
        if (y + kAhead <= f.y1) askClaimRow(code + size_t(y + kAhead) * size_t(width), f);
        const size_t row = size_t(y) * size_t(width);
        for (int x = f.x0; x <= f.x1;) {
            const int end = std::min(f.x1 + 1, ClaimPlane::tileEnd(x));
            const ClaimPlane::TileSeeds seeds = claims.tileSeeds(x, y);
            // A tile's number names one seed: the last number found to be the region's, and the last
            // found to be another's, are told apart without looking their seeds up again.
            int mine = -1, other = -1;
            for (; x < end; ++x) {
                const ClaimPlane::Code c = code[row + size_t(x)];
                if (c == mine) {
                    region.push_back(row + size_t(x));
                } else if (c != other && ClaimPlane::claimed(c)) {
                    if (seeds[c] == f.seed) {
                        mine = c;
                        region.push_back(row + size_t(x));
                    } else {
                        other = c;
                    }
                }
            }
        }
    }
}

// Drops the stars of `kept` whose light does not fall off from their centre
// like a star's of this field (a galaxy core: as pointed as a star, but its
// light keeps falling far beyond a star's wings); their pixels go back to the
// starless image. The clipped stars of `cores` (from `firstClipped` on) are
// judged by their clipped discs already: the light around each fell well
// below the clip on every side. The verdicts judged here are filed into the kept ones by `filing`,
// which the caller waits for before it reads them again (or lets the cache go).
void dropExtendedSources(const stars_detail::LikenessField& field, StarDetectionCache::Parts& basis,
                         const ClaimPlane& claims, double fwhm, int threads,
                         const std::vector<stars_detail::CoreStar>& cores, size_t firstClipped,
                         std::vector<FoundRegion>& kept, std::vector<uint8_t>& taken,
                         std::optional<detail::Aside>& filing, DetectionProgress& progress) {
    const size_t w = size_t(field.width);
    if (!basis.openSkyKnown) {
        basis.openSky = stars_detail::openSkyLevel(field.brightest, field.width, field.height);
        basis.openSkyKnown = true;
    }
    const double sky = basis.openSky;
    // Verdicts are kept only by parts that outlive this call, by FWHM (and not without bound).
    const bool keeping = basis.kept();
    basis.fallsOff.use(fwhm);
    if (basis.fallsOff.answers.size() > 4 * kept.size() + 1024) basis.fallsOff.answers.clear();
    const std::unordered_map<size_t, uint8_t>& known = basis.fallsOff.answers;
    constexpr uint8_t kUnjudged = 2; // judged here, not kept
    std::vector<uint8_t> starLike(kept.size(), 1);
    std::vector<size_t> centre(kept.size(), 0);
    detail::runChunks(
        kept.size(), 64, threads,
        [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) {
                if (kept[i].core >= 0 && size_t(kept[i].core) >= firstClipped) continue;
                const FoundRegion& s = kept[i];
                const size_t x = size_t(std::clamp(std::floor(s.x + 0.5), 0.0, double(field.width - 1)));
                const size_t y = size_t(std::clamp(std::floor(s.y + 0.5), 0.0, double(field.height - 1)));
                centre[i] = y * w + x;
                const auto it = known.find(centre[i]);
                if (it != known.end()) {
                    starLike[i] = it->second;
                    continue;
                }
                starLike[i] = stars_detail::fallsOffLikeStar(field, centre[i], fwhm, sky) ? 1 : 0;
                starLike[i] |= kUnjudged;
            }
        },
        [&](size_t done) {
            progress.within(step::kClipped, step::kLikeness, double(done) / double(kept.size()));
        });
    // A first detection judges every star here: filed on a thread of its own beside the passes that
    // follow (on this thread, every other core waited 10-15 ms at 24 megapixels for the map).
    if (keeping) {
        size_t fresh = 0;
        for (const uint8_t v : starLike) fresh += v >> 1;
        filing.emplace(detail::Aside::worthAThread(fresh),
                       [&answers = basis.fallsOff.answers, verdicts = starLike, centres = std::move(centre)] {
                           for (size_t i = 0; i < verdicts.size(); ++i)
                               if (verdicts[i] & kUnjudged)
                                   answers.emplace(centres[i], uint8_t(verdicts[i] & 1));
                       });
    }
    std::vector<size_t> region;
    size_t out = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (!(starLike[i] & 1)) {
            const FoundRegion& f = kept[i];
            if (f.core >= 0)
                for (const size_t p : cores[size_t(f.core)].pixels) taken[p] = 0;
            else {
                regionPixels(claims, field.width, f, region);
                for (const size_t p : region) taken[p] = 0;
            }
            continue;
        }
        if (out != i) kept[out] = std::move(kept[i]);
        ++out;
    }
    kept.resize(out);
}

// Keeps the regions of `found` that look like stars of this field and adds
// the stars found inside the others (and inside regions too wide for a
// star), in seed order; `taken` marks their pixels (1 for a region's, 2 for
// a core star's). Nothing is judged when the field has too few compact,
// round detections to say what its stars look like.
// `spare`, when given, is room for n 32-bit values that nothing reads meanwhile (a plane of the
// starless buffer): the basins are worked out there. `filing` files the verdicts of
// dropExtendedSources into the cache's kept ones: the caller waits for it.
void findStarsByLikeness(const Image& source, StarDetectionCache::Parts& basis, const ClaimPlane& claims,
                         const StarDetectParams& params, float detect, float grow, int threads,
                         std::vector<FoundRegion>& found, std::vector<uint8_t>& taken,
                         std::vector<stars_detail::CoreStar>& cores, void* spare,
                         std::optional<detail::Aside>& filing, DetectionProgress& progress) {
    using namespace stars_detail;
    const int w = source.width, h = source.height, c = source.channels;
    const size_t n = size_t(w) * size_t(h), rowLength = size_t(w);
    (void)c;
    const float* const residual = basis.residualAt;
    const float* const brightest = basis.brightestAt;
    const double sky = basis.sky; // the photograph's typical level
    LikenessField field;
    field.residual = residual;
    field.brightest = brightest;
    field.width = w;
    field.height = h;
    field.detect = detect;
    field.grow = grow;
    field.threshold = params.threshold;
    field.minBrightness = params.minBrightness;
    field.top = basis.top;
    field.clip = basis.clip;
    field.maxRadius = std::max(params.maxStarRadius, 1);

    // Regions grow without a floor on their peak; the field's stars are
    // known from those at or above the floor as set.
    const float floorAsSet = params.minBrightness;
    std::vector<RegionShape> shapes(found.size());
    auto measureFrom = [&](float least, float below, double from, double to) {
        detail::runChunks(
            found.size(), 64, threads,
            [&](size_t b, size_t e) {
                std::vector<size_t> region;
                for (size_t i = b; i < e; ++i) {
                    const float peak = found[i].brightness;
                    if (!(peak >= least) || !(peak < below)) continue;
                    regionPixels(claims, w, found[i], region);
                    shapes[i] = measureShape(field, region, 0.0);
                }
            },
            [&](size_t done) { progress.within(from, to, double(done) / double(found.size())); });
    };
    measureFrom(floorAsSet, INFINITY, step::kRegions, step::kShapes);
    progress.reach(step::kShapes);
    std::vector<RegionShape> overFloor;
    overFloor.reserve(size_t(std::count_if(found.begin(), found.end(), [&](const FoundRegion& f) {
        return f.brightness >= floorAsSet;
    }))); // one block of its size, not one after the other as it grows
    for (size_t i = 0; i < found.size(); ++i)
        if (found[i].brightness >= floorAsSet) overFloor.push_back(shapes[i]);
    const double fwhm = typicalFwhm(overFloor, detect);
    // The floor in the photograph's own range of star peaks; a region below
    // the floor as set is a candidate only when it stands clear of its
    // surroundings.
    field.leastBrightness = float(
        std::min(double(floorAsSet), starRangeFloor(overFloor, fwhm, double(grow), double(floorAsSet))));
    freeStorage(overFloor);
    // Answers are kept only by parts that outlive this call.
    ClearanceTest clear(field, fwhm, basis.kept() ? &basis.clearance : nullptr);
    {
        const float least = field.leastBrightness;
        if (least < floorAsSet) measureFrom(least, floorAsSet, step::kShapes, step::kShapes);
        std::vector<uint8_t> candidate(found.size(), 0);
        std::vector<size_t> faint; // the peaks that must stand clear
        for (size_t i = 0; i < found.size(); ++i) {
            const float peak = found[i].brightness;
            if (!(peak >= floorAsSet) && peak >= least && looksLikeFaintStar(shapes[i], fwhm))
                faint.push_back(shapes[i].peakIndex);
        }
        clear.answer(faint, threads);
        progress.reach(step::kClearance);
        freeStorage(faint);
        detail::runChunks(found.size(), 64, threads, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) {
                const float peak = found[i].brightness;
                candidate[i] = peak >= floorAsSet || (peak >= least && looksLikeFaintStar(shapes[i], fwhm) &&
                                                      clear(shapes[i].peakIndex));
            }
        });
        size_t out = 0;
        for (size_t i = 0; i < found.size(); ++i)
            if (candidate[i]) {
                if (out != i) {
                    found[out] = std::move(found[i]);
                    shapes[out] = shapes[i];
                }
                ++out;
            }
        found.resize(out);
        shapes.resize(out);
    }
    const StarLocus locus = starLocus(shapes, detect);
    // A region holding two or more discs of clipped plateau is welded clipped
    // stars, not one star: it leaves the list and its discs become stars.
    // (They read only the brightest plane, its clip level and the largest radius: kept with them.)
    if (fwhm > 0.0 && !basis.discsKnown) {
        basis.discs = clippedDiscs(field);
        basis.discsKnown = true;
    }
    static const std::vector<ClippedDisc> kNoDiscs;
    const std::vector<ClippedDisc>& discs = fwhm > 0.0 ? basis.discs : kNoDiscs;
    // The discs' centres, in raster order: a photograph has few, and an image-sized plane of marks
    // cost a clearing of the whole plane on every detection.
    std::vector<size_t> discCentres;
    discCentres.reserve(discs.size());
    for (const ClippedDisc& d : discs) discCentres.push_back(d.index);
    std::sort(discCentres.begin(), discCentres.end());
    discCentres.erase(std::unique(discCentres.begin(), discCentres.end()), discCentres.end());

    // Regions own disjoint pixels, so they are judged and marked side by side.
    std::vector<uint8_t> keep(found.size(), 0);
    std::vector<std::vector<size_t>> cutAway(found.size()); // pixels a lopsided region gives up
    // The ring medians kept from earlier detections are only read side by side; those read afresh
    // are kept after (only by parts that outlive this call, and not without bound).
    const bool keepMedians = basis.kept();
    if (basis.ringMedians.size() > 4 * found.size() + 1024) basis.ringMedians.clear();
    std::vector<RingMedians> freshMedians(keepMedians ? found.size() : 0);
    detail::runChunks(
        found.size(), 64, threads,
        [&](size_t b, size_t e) {
            std::vector<size_t> region;
            for (size_t i = b; i < e; ++i) {
                if (!looksLikeStar(shapes[i], fwhm, grow)) continue;
                regionPixels(claims, w, found[i], region);
                if (!discs.empty() && shapes[i].clippedPixels > 0) {
                    int centres = 0;
                    for (const size_t p : region)
                        centres += std::binary_search(discCentres.begin(), discCentres.end(), p) ? 1 : 0;
                    if (centres > 1) continue;
                }
                double extent = INFINITY, base = 0.0;
                if (fwhm > 0.0) {
                    // The star's own light ends where the light around it meets
                    // the growth level or levels out on the nebula it stands on;
                    // a star standing on nebula is judged by its light above it.
                    const double coreRadius =
                        std::sqrt(double(shapes[i].clippedPixels) / 3.14159265358979323846);
                    const RingMedians* kept = nullptr;
                    if (keepMedians) {
                        const auto it = basis.ringMedians.find(shapes[i].peakIndex);
                        if (it != basis.ringMedians.end()) kept = &it->second;
                    }
                    RingMedians read;
                    extent =
                        starExtent(field, shapes[i].peakIndex, fwhm, coreRadius, double(grow),
                                   shapes[i].radius * 2.0 + 2.0, base, kept, keepMedians ? &read : nullptr);
                    // Kept when it tells more than what was kept.
                    if (keepMedians &&
                        (!kept || read.first != kept->first || read.medians.size() > kept->medians.size() ||
                         (read.endsShort && !kept->endsShort)))
                        freshMedians[i] = std::move(read);
                    // ... and no farther than the stars of its peak reach (the
                    // field's stellar locus): what lies beyond is the knot or
                    // patch of nebula it sits on.
                    // Spikes and halos of stars brighter than any the locus knows
                    // reach beyond the ring where their light falls to the growth
                    // level: their regions bound them (one-sided reaches are trimmed below).
                    const double known = locusRadius(locus, shapes[i].peak);
                    if (base == 0.0 && !std::isfinite(known)) extent = INFINITY;
                    if (shapes[i].clippedPixels == 0) extent = std::min(extent, kLocusSlack * known + 1.0);
                    if (base > 0.0) {
                        std::vector<size_t> own;
                        const size_t pk = shapes[i].peakIndex;
                        for (const size_t p : region) {
                            const double dx = double(p % rowLength) - double(pk % rowLength),
                                         dy = double(p / rowLength) - double(pk / rowLength);
                            if (dx * dx + dy * dy <= extent * extent) own.push_back(p);
                        }
                        if (!looksLikeStar(measureShape(field, own, base), fwhm, grow)) continue;
                    }
                }
                keep[i] = 1;
                if (fwhm > 0.0) {
                    // The centre from the star's own light around its peak, not the
                    // whole region's (which leans into the nebula or halo it spreads on).
                    FoundRegion& f = found[i];
                    const double starFwhm = std::max(shapes[i].fwhm, fwhm);
                    f.x = double(shapes[i].peakIndex % rowLength);
                    f.y = double(shapes[i].peakIndex / rowLength);
                    windowedCentroid(field, region, double(grow), starFwhm, f.x, f.y);
                    // A one-sided strand stays in the starless image; the box
                    // shrinks to what the star keeps.
                    // No pixel lies farther than its peak's light reaches.
                    const double farthest =
                        std::min(starReach(shapes[i].peak, shapes[i].clippedPixels, fwhm, grow), extent);
                    if (trimLopsided(field, region, f.x, f.y, starFwhm, cutAway[i], farthest)) {
                        windowedCentroid(field, region, double(grow), starFwhm, f.x, f.y);
                        f.x0 = f.y0 = std::numeric_limits<int>::max();
                        f.x1 = f.y1 = -1;
                        for (const size_t p : region) {
                            const int x = int(p % rowLength), y = int(p / rowLength);
                            f.x0 = std::min(f.x0, x);
                            f.x1 = std::max(f.x1, x);
                            f.y0 = std::min(f.y0, y);
                            f.y1 = std::max(f.y1, y);
                        }
                    }
                }
                for (const size_t p : region) taken[p] = 1;
            }
        },
        [&](size_t done) {
            progress.within(step::kClearance, step::kKept, double(done) / double(found.size()));
        });
    // Filed beside the passes below, which never read them (see Aside): a first detection reads
    // every region's medians afresh. Regions own disjoint pixels, so no two share a peak and the
    // map's contents do not depend on the order of the filing.
    std::vector<size_t> freshPeaks(freshMedians.size());
    size_t freshCount = 0;
    for (size_t i = 0; i < freshMedians.size(); ++i) {
        freshPeaks[i] = shapes[i].peakIndex;
        freshCount += !freshMedians[i].medians.empty() || freshMedians[i].endsShort ? 1 : 0;
    }
    detail::Aside mediansFiled(detail::Aside::worthAThread(freshCount),
                               [&kept = basis.ringMedians, fresh = std::move(freshMedians),
                                peaks = std::move(freshPeaks)]() mutable {
                                   for (size_t i = 0; i < fresh.size(); ++i)
                                       if (!fresh[i].medians.empty() || fresh[i].endsShort)
                                           kept.insert_or_assign(peaks[i], std::move(fresh[i]));
                                   freeStorage(fresh);
                               });
    // The pixels cut away belong to no star (read after the regions above).
    // Regions own disjoint pixels: side by side.
    detail::runChunks(cutAway.size(), 256, threads, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            for (const size_t p : cutAway[i]) claims.codes()[p] = ClaimPlane::kFree;
            freeStorage(cutAway[i]);
        }
    });
    freeStorage(cutAway);
    // The kept regions and the core stars go into one list of their exact size (the cores are
    // known only below; nothing reads the regions meanwhile).
    std::vector<FoundRegion> kept;
    const auto keepRegions = [&](size_t more) {
        kept.reserve(size_t(std::count(keep.begin(), keep.end(), uint8_t(1))) + more);
        for (size_t i = 0; i < found.size(); ++i)
            if (keep[i]) kept.push_back(std::move(found[i]));
    };
    if (!(fwhm > 0.0)) keepRegions(0);
    if (fwhm > 0.0) {
        // The pixels above the growth level left by the regions that were no
        // star, split into basins: taken brightest first, each joins the
        // basin of its brightest neighbour already placed, or starts one.
        // Fresh pages are faulted in by the bands that first write them, side by side.
        detail::ScratchArray<int32_t> own(spare ? 0 : n, detail::Prefault::Later);
        int32_t* const basin = spare ? ::new (spare) int32_t[n] : own.get();
        std::vector<uint32_t> peaks;
        splitIntoBasins(residual, taken.data(), grow, w, h, threads, basin, peaks,
                        [&](size_t i, int x, int y) {
                            return residual[i] >= detect && residual[i] >= field.leastBrightness && x > 0 &&
                                   y > 0 && x + 1 < w && y + 1 < h;
                        });
        // Basin peaks bright enough to be stars, brightest first.
        std::vector<size_t> candidates(peaks.begin(), peaks.end());
        field.basin = basin;
        progress.reach(step::kBasins);
        cores =
            findCoreStars(field, candidates, fwhm, taken, clear, basis.kept() ? &basis.peakLevels : nullptr);
        // No basin is read from here on. A plane of their own goes back to the system: kept for
        // reuse, it would stay resident beside the sprites, which are small allocations.
        field.basin = nullptr;
        own.releaseToSystem();
        progress.reach(step::kCores);
        const size_t firstClipped = cores.size();
        {
            std::vector<CoreStar> clipped = findClippedStars(field, discs, fwhm, float(sky), taken);
            std::move(clipped.begin(), clipped.end(), std::back_inserter(cores));
        }
        // A trim reads only the field and changes only its own star's pixel list: side by side.
        std::vector<std::vector<size_t>> trimmed(cores.size());
        detail::runChunks(cores.size(), 64, threads, [&](size_t b, size_t e) {
            for (size_t k = b; k < e; ++k)
                trimLopsided(field, cores[k].pixels, cores[k].x, cores[k].y, fwhm, trimmed[k]);
        });
        for (const std::vector<size_t>& cut : trimmed)
            for (const size_t p : cut) taken[p] = 0;
        freeStorage(trimmed);
        keepRegions(cores.size());
        // The cores' records side by side (their boxes read every pixel of every core).
        const size_t firstCore = kept.size();
        kept.resize(firstCore + cores.size());
        detail::runChunks(cores.size(), 256, threads, [&](size_t b, size_t e) {
            for (size_t k = b; k < e; ++k) {
                const CoreStar& cs = cores[k];
                FoundRegion f;
                f.seed = cs.peakIndex;
                f.core = int(k);
                f.x0 = f.y0 = std::numeric_limits<int>::max();
                f.x1 = f.y1 = -1;
                for (const size_t p : cs.pixels) {
                    const int x = int(p % rowLength), y = int(p / rowLength);
                    f.x0 = std::min(f.x0, x);
                    f.x1 = std::max(f.x1, x);
                    f.y0 = std::min(f.y0, y);
                    f.y1 = std::max(f.y1, y);
                }
                f.x = cs.x;
                f.y = cs.y;
                f.brightness = cs.brightness;
                kept[firstCore + k] = f;
            }
        });
        std::sort(kept.begin(), kept.end(),
                  [](const FoundRegion& a, const FoundRegion& b) { return a.seed < b.seed; });
        progress.reach(step::kClipped);
        dropExtendedSources(field, basis, claims, fwhm, threads, cores, firstClipped, kept, taken, filing,
                            progress);
    }
    found.swap(kept);
    mediansFiled.wait();
}

// The background of every plane blurred from the pixels that are neither a
// star's nor next to one, each divided by the blurred share of such pixels;
// where stars leave almost nothing to blur, the plain background. It is read
// only inside the stars' sprite boxes (the sprites, the starless values of
// the stars' pixels and their glows), so it is worked out only there: in each
// tile of 64 x 64 pixels, over the box around the parts of sprite boxes that
// fall in it (its window; the windows of tiles side by side that meet at
// their common edge are one), from the pixels within the blur's reach alone.
// WindowBlur gives those samples bit for bit as the blur of whole planes
// would, so the values are those of the whole image, without building and
// blurring four image-sized planes on every change of the threshold.
// The background samples go into the caller's planes, at the pixels' own places (in the starless
// buffer, whose samples there are written only after the last read of them): a plane set of their
// own beside it held as much as the photograph again wherever sprites are dense. Each window holds
// only the glow of its pixels (see detectFromBackground).
std::atomic<size_t> glowBlockOverride{0};
// Rows and columns of the glow pass's pieces while a test overrides them (0: the usual ones).
std::atomic<int> glowPieceRowsOverride{0}, glowPieceColumnsOverride{0};

class StarFreeWindows {
public:
    struct Window {
        int x0 = std::numeric_limits<int>::max(), y0 = std::numeric_limits<int>::max();
        int x1 = std::numeric_limits<int>::min(), y1 = std::numeric_limits<int>::min(); // exclusive
        size_t offset = 0;
        // The columns of the window's own tiles: the window is widened to whole blocks of eight
        // columns for the blur, but writes its background only here, where no other window does.
        int ownX0 = 0, ownX1 = 0;
        bool empty() const { return x0 >= x1 || y0 >= y1; }
        bool holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
        size_t plane() const { return empty() ? 0 : size_t(x1 - x0) * size_t(y1 - y0); }
    };

    StarFreeWindows(int width, int height, int channels)
        : w_(width), h_(height), c_(channels), tilesX_(tilesAcross(width)),
          tiles_(tilesX_ * tilesAcross(height)), windows_(1), tileWindow_(tiles_.size(), 0) {}

    int tileRows() const { return int(tiles_.size() / tilesX_); }

    // The inclusive box x0 .. x1, y0 .. y1 (inside the image) will be read: its part in the rows of
    // tiles tyBegin .. tyEnd - 1. Bands of tile rows take every box side by side, and a tile's window
    // (the least and largest of its boxes' edges) is the same whatever the order.
    void coverWithin(int x0, int y0, int x1, int y1, int tyBegin, int tyEnd) {
        for (int ty = std::max(y0 >> kTileShift, tyBegin); ty <= std::min(y1 >> kTileShift, tyEnd - 1); ++ty)
            for (int tx = x0 >> kTileShift; tx <= x1 >> kTileShift; ++tx) {
                Window& win = tiles_[size_t(ty) * tilesX_ + size_t(tx)];
                win.x0 = std::min(win.x0, std::max(x0, tx << kTileShift));
                win.y0 = std::min(win.y0, std::max(y0, ty << kTileShift));
                win.x1 = std::max(win.x1, std::min(x1 + 1, (tx + 1) << kTileShift));
                win.y1 = std::max(win.y1, std::min(y1 + 1, (ty + 1) << kTileShift));
            }
    }

    // Works out every covered window: the star-free background of each
    // plane into `planes` (planes of the image's size, one after the other;
    // they may be the background's own: each sample is read only where it is
    // written). The glows are made later (startGlows).
    void compute(const Image& source, const float* background, const std::vector<uint8_t>& taken, float sigma,
                 int threads, float* planes, const std::function<void(double)>& share) {
        // A tile's window joins the one on its left when both reach their
        // common edge, up to kMostColumns: they share the blur's reach.
        size_t total = 0;
        for (size_t ty = 0; ty < tiles_.size() / tilesX_; ++ty)
            for (size_t tx = 0; tx < tilesX_;) {
                const size_t first = ty * tilesX_;
                Window win = tiles_[first + tx];
                size_t end = tx + 1;
                for (; !win.empty() && end < tilesX_; ++end) {
                    const Window& next = tiles_[first + end];
                    const int edge = int(end) << kTileShift;
                    if (next.empty() || win.x1 != edge || next.x0 != edge || next.x1 - win.x0 > kMostColumns)
                        break;
                    win.x1 = next.x1;
                    win.y0 = std::min(win.y0, next.y0);
                    win.y1 = std::max(win.y1, next.y1);
                }
                if (win.empty()) {
                    tx = end;
                    continue;
                }
                win.ownX0 = win.x0;
                win.ownX1 = win.x1;
                // Whole blocks of eight columns: the blur's vector steps take
                // eight samples for the price of one (the values do not change).
                const int wide = (win.x1 - win.x0 + 7) / 8 * 8;
                win.x1 = std::min(w_, win.x0 + wide);
                win.x0 = std::max(0, win.x1 - wide);
                // A window never straddles two blocks of glows.
                if (total % block_ + win.plane() > block_) total = (total / block_ + 1) * block_;
                win.offset = total;
                total += win.plane();
                for (; tx < end; ++tx) tileWindow_[first + tx] = uint32_t(windows_.size());
                windows_.push_back(win);
            }
        glowSamples_ = total;
        if (windows_.size() == 1) return;
        const int w = w_, h = h_, c = c_;
        const size_t n = size_t(w) * size_t(h);
        const float* src = source.data.data();
        const float* bg = background;
        // Each thread takes window after window with one blur and one set of scratch rows: made
        // afresh for every window, they cost a kernel, an image-wide row and the clearing of every
        // scratch sample (all of which are written before they are read) each time.
        std::vector<uint32_t> members;
        const std::vector<Stack> stacks = stacked(detail::WindowBlur(w, h, sigma, 0.01f).radius(), members);
        // A window whose columns meet two strips counts in both.
        const size_t windows = members.size();
        std::atomic<size_t> next{0}, done{0};
        const std::thread::id caller = std::this_thread::get_id();
        detail::runBlocks(size_t(std::max(threads, 1)), threads, [&](size_t) {
            detail::WindowBlur blur(w, h, sigma, 0.01f);
            std::vector<uint8_t> across, near;
            constexpr int kAhead = 4;
            for (size_t u = next.fetch_add(1); u < stacks.size(); u = next.fetch_add(1)) {
                const Window& win = stacks[u].box;
                int ax0, ay0, ax1, ay1;
                blur.reach(win.x0, win.y0, win.x1, win.y1, ax0, ay0, ax1, ay1);
                const size_t aw = size_t(ax1 - ax0);
                // A pixel is near a star when a taken pixel lies within one
                // pixel of it (inside the image): taken pixels next to each
                // pixel along its row first (rows ay0 - 1 .. ay1, those in the
                // image), then those rows around each row.
                // Grown only (a resize clears what it adds): every flag read is written first.
                if (across.size() < aw * size_t(ay1 - ay0 + 2)) across.resize(aw * size_t(ay1 - ay0 + 2));
                if (near.size() < aw) near.resize(aw);
                auto acrossRow = [&](int y) { return across.data() + size_t(y - ay0 + 1) * aw; };
                for (int y = std::max(ay0 - 1, 0); y < std::min(ay1 + 1, h); ++y)
                    stars_detail::flagsAcross(taken.data() + size_t(y) * size_t(w), w, ax0, ax1,
                                              acrossRow(y));
                // The samples kept away from the stars and their share are made a few rows at a
                // time as the blur takes them, and each window's background is written as its
                // rows come out: neither the reach nor the blurred window of c + 1 planes goes
                // through memory (they were more than the processor's cache holds).
                const auto keptAway = [&](int ay, int count, float* rows, size_t stride) {
                    for (int j = 0; j < count; ++j) {
                        const int y = ay + j;
                        stars_detail::flagsOfThree(acrossRow(std::max(y - 1, 0)), acrossRow(y),
                                                   acrossRow(std::min(y + 1, h - 1)), near.data(), aw);
                        const size_t i = size_t(y) * size_t(w) + size_t(ax0);
                        float* share = rows + size_t(c) * stride + size_t(j) * aw;
                        for (int ch = 0; ch < c; ++ch) {
                            const float* s = src + size_t(ch) * n + i;
                            // The rows a little further down come from memory
                            // meanwhile (short rows far apart defeat the
                            // processor's own prefetching).
                            if (y + kAhead < ay1)
                                for (size_t x = 0; x < aw; x += 16)
                                    __builtin_prefetch(s + kAhead * size_t(w) + x);
                            stars_detail::keepAwayFromStars(s, near.data(),
                                                            rows + size_t(ch) * stride + size_t(j) * aw,
                                                            ch == 0 ? share : nullptr, aw);
                        }
                    }
                };
                const size_t ww = size_t(win.x1 - win.x0);
                // Each window of the stack writes its own columns of its rows that lie in the
                // stack's columns.
                const auto background = [&](int y0, int count, const float* rows, size_t stride) {
                    for (uint32_t m = 0; m < stacks[u].count; ++m) {
                        const Window& part = windows_[members[stacks[u].first + m]];
                        const int from = std::max(part.ownX0, stacks[u].x0),
                                  to = std::min(part.ownX1, stacks[u].x1);
                        if (from >= to) continue;
                        const size_t own = size_t(to - from);
                        for (int y = std::max(y0, part.y0); y < std::min(y0 + count, part.y1); ++y) {
                            const size_t i0 = size_t(y) * size_t(w) + size_t(from);
                            const size_t k0 = size_t(y - y0) * ww + size_t(from - win.x0);
                            // The plain background and the samples to be written a few rows
                            // further down come from memory meanwhile, as the reach's rows do
                            // above: this loop waited on them most of its time.
                            if (y + kAhead < part.y1)
                                for (int ch = 0; ch < c; ++ch) {
                                    const size_t ahead = size_t(ch) * n + i0 + kAhead * size_t(w);
                                    for (size_t x = 0; x < own; x += 16) {
                                        __builtin_prefetch(bg + ahead + x);
                                        __builtin_prefetch(planes + ahead + x, 1);
                                    }
                                }
                            stars_detail::starFreeBackground(rows + k0, stride,
                                                             rows + size_t(c) * stride + k0, bg + i0,
                                                             planes + i0, n, c, own);
                        }
                    }
                };
                blur.runRows(c + 1, win.x0, win.y0, win.x1, win.y1, keptAway, background);
                const size_t finished = done.fetch_add(stacks[u].count) + stacks[u].count;
                if (share && std::this_thread::get_id() == caller) share(double(finished) / double(windows));
            }
        });
        if (share) share(1.0);
    }

    // Every window's glow, 0 once clearPixels has cleared its pixels (made only once the glows are
    // drawn: until then the claims hold memory of the same order).
    // They are held in blocks of block_ samples, not in one: a block of that size fits into the
    // memory the planes freed before it (the claims, the basins, the core search's marks), which the
    // program keeps for reuse, where one block of all the glows found no freed range large enough
    // and took fresh memory beside them.
    void startGlows() {
        values_.clear();
        // Fresh pages of a block are faulted in by the bands that clear its rows, not one by one on
        // the caller as each block is taken.
        for (size_t at = 0; at < glowSamples_; at += block_)
            values_.emplace_back(std::min(block_, glowSamples_ - at), detail::Prefault::Later);
    }

    // Clears the glows of the pixels [x0, x1) x [y0, y1) (every glow read is a pixel's of its tile's
    // window): each piece of the glow pass clears its own pixels before it draws them (a pass of
    // its own over the blocks beforehand left threads idle, its blocks fewer than the threads).
    void clearPixels(int x0, int y0, int x1, int y1) {
        forPixelsOfWindows(x0, y0, x1, y1, [](float* row, size_t across) { std::fill_n(row, across, 0.0f); });
    }

    // Every glow of the pixels [x0, x1) x [y0, y1) made its magnitude: the glows start at zero and
    // only grow, so the negative ones are exactly those a piece marked, and a pass over its pixels
    // unmarks them (a list of the marked ones, as many as a fifth of the image's pixels, took
    // fresh pages of heap on every detection).
    void unmarkPixels(int x0, int y0, int x1, int y1) {
        forPixelsOfWindows(x0, y0, x1, y1,
                           [](float* row, size_t across) { stars_detail::absoluteRow(row, across); });
    }

    size_t tilesAcrossRow() const { return tilesX_; }
    static constexpr int kTileShift = 6;
    // The window of the tile of pixel (x, y), and of tile tx of tile row ty.
    const Window& windowAt(int x, int y) const { return tile(x >> kTileShift, y >> kTileShift); }
    const Window& tile(int tx, int ty) const {
        return windows_[tileWindow_[size_t(ty) * tilesX_ + size_t(tx)]];
    }
    // The glows of row y of window `win` (which must hold the row), from its first column x0 on:
    // the glow of pixel (x, y) is at [x - win.x0]. Looked up once per piece of a row, the block's
    // division is not paid for every pixel.
    float* glowRow(const Window& win, int y) const {
        return values_[win.offset / block_].get() + win.offset % block_ +
               size_t(y - win.y0) * size_t(win.x1 - win.x0);
    }

private:
    static size_t tilesAcross(int pixels) {
        return (size_t(pixels) + (size_t(1) << kTileShift) - 1) >> kTileShift;
    }

    // visit(glows, across) for the glows of the pixels [x0, x1) x [y0, y1) that lie in their tile's
    // window, a run of a row of one window at a time.
    template <class Visit> void forPixelsOfWindows(int x0, int y0, int x1, int y1, const Visit& visit) {
        if (x0 >= x1 || y0 >= y1 || windows_.size() < 2) return;
        for (int y = y0; y < y1; ++y)
            for (int tx = x0 >> kTileShift; tx <= (x1 - 1) >> kTileShift;) {
                const uint32_t v = tileWindow_[size_t(y >> kTileShift) * tilesX_ + size_t(tx)];
                const Window& win = windows_[v];
                // The tiles of one window side by side are one run.
                int last = tx;
                while (last + 1 <= (x1 - 1) >> kTileShift &&
                       tileWindow_[size_t(y >> kTileShift) * tilesX_ + size_t(last + 1)] == v)
                    ++last;
                const int a = std::max({win.x0, tx << kTileShift, x0});
                const int b = std::min({win.x1, (last + 1) << kTileShift, x1});
                if (v != 0 && y >= win.y0 && y < win.y1 && a < b)
                    visit(glowRow(win, y) + (a - win.x0), size_t(b - a));
                tx = last + 1;
            }
    }

    // The windows' samples blurred a strip of columns at a time: each stack's box takes the columns
    // [x0, x1) of one strip of kStripColumns, where every window whose own columns meet it writes
    // those it has there, over tile rows one under the other, blurred as one box: the box's blur
    // gives every sample the bits of its own window's (each sample's passes read the same samples
    // of the same rows and columns whatever the box, see WindowBlur), and the rows the windows'
    // reaches share go through the horizontal pass once. Windows of a photograph cover most of its
    // tiles, side by side in rows that end at different columns from one tile row to the next:
    // stacked as whole windows, few met their neighbours below in columns, and a third of the
    // horizontal pass was the reach rows above and below each box, made twice.
    // The windows' members[first .. first + count).
    struct Stack {
        Window box;
        int x0 = 0, x1 = 0; // the strip's columns, which the members write
        uint32_t first = 0, count = 0;
    };
    // Tile rows a stack spans: a box of four spent a tenth of its horizontal pass on the reach
    // above and below it; taller ones leave the threads fewer stacks to share.
    static constexpr int kMostStackTiles = 16;
    // Columns of a strip: the reach columns on both sides of a strip are read, kept away from the
    // stars and blurred across once for each strip that meets them (with a blur reach of 19
    // pixels, as the usual background scale has, 38 columns on top of 256 made a seventh of that
    // work again; on top of 384, a tenth). Wider strips leave the threads fewer stacks and the ring of
    // horizontal rows of four planes (about 56 rows) is then some 350 KB, still inside a core's second-level
    // cache.
    static constexpr int kStripColumns = 384;

    // The work of blurring box b with a blur of radius r: both passes per sample, and the
    // preparation of its reach.
    double boxCost(const Window& b, int r) const {
        const double ow = double(b.x1 - b.x0), oh = double(b.y1 - b.y0);
        const double ah = double(std::min(b.y1 + r, h_) - std::max(b.y0 - r, 0));
        const double aw = double(std::min(b.x1 + r, w_) - std::max(b.x0 - r, 0));
        return ow * (ah + oh) + aw * ah / 8.0;
    }

    // The stacks of the windows, the cheaper of the two ways below by boxCost: in strips, which
    // suits windows that cover most tiles, or whole windows one under the other, which suits
    // sparse ones (split at the strips' edges, their boxes took more reach rows and columns).
    std::vector<Stack> stacked(int radius, std::vector<uint32_t>& members) const {
        std::vector<uint32_t> whole;
        std::vector<Stack> a = stackedInStrips(radius, members), b = stackedWhole(radius, whole);
        double ca = 0.0, cb = 0.0;
        for (const Stack& t : a) ca += boxCost(t.box, radius);
        for (const Stack& t : b) cb += boxCost(t.box, radius);
        if (ca <= cb) return a;
        members.swap(whole);
        return b;
    }

    // The box around two windows.
    static Window joined(const Window& a, const Window& b) {
        Window u = a;
        u.x0 = std::min(a.x0, b.x0);
        u.x1 = std::max(a.x1, b.x1);
        u.y0 = std::min(a.y0, b.y0);
        u.y1 = std::max(a.y1, b.y1);
        return u;
    }

    // The windows of tile row ty are [rowBegin[ty], rowBegin[ty + 1]) (they come row by row).
    std::vector<size_t> windowsByTileRow() const {
        const size_t count = windows_.size();
        const size_t tileRows = tiles_.size() / tilesX_;
        std::vector<size_t> rowBegin(tileRows + 1, count);
        for (size_t v = count; v-- > 1;) rowBegin[size_t(windows_[v].y0 >> kTileShift)] = v;
        for (size_t ty = tileRows; ty-- > 0;) rowBegin[ty] = std::min(rowBegin[ty], rowBegin[ty + 1]);
        return rowBegin;
    }

    // The stacks of the windows, each window in one: a window takes the next one down that shares
    // columns with the stack when the blur reaches of both meet and the box costs less than the two
    // apart (a wide box over narrow windows costs more than it saves). `radius` is the blur's.
    std::vector<Stack> stackedWhole(int radius, std::vector<uint32_t>& members) const {
        const int r = radius;
        const auto cost = [&](const Window& b) { return boxCost(b, r); };
        const size_t count = windows_.size();
        const size_t tileRows = tiles_.size() / tilesX_;
        const std::vector<size_t> rowBegin = windowsByTileRow();
        std::vector<uint8_t> placed(count, 0);
        std::vector<Stack> stacks;
        members.clear();
        for (size_t u = 1; u < count; ++u) {
            if (placed[u]) continue;
            Stack s;
            s.box = windows_[u];
            s.x1 = w_;
            s.first = uint32_t(members.size());
            members.push_back(uint32_t(u));
            placed[u] = 1;
            for (size_t ty = size_t(s.box.y0 >> kTileShift) + 1, tiles = 1;
                 ty < tileRows && tiles < size_t(kMostStackTiles); ++ty, ++tiles) {
                size_t taken = 0;
                for (size_t v = rowBegin[ty]; v < rowBegin[ty + 1] && !taken; ++v) {
                    const Window& b = windows_[v];
                    if (placed[v] || b.x0 >= s.box.x1 || b.x1 <= s.box.x0 || b.y0 - s.box.y1 >= 2 * r)
                        continue;
                    if (cost(joined(s.box, b)) < cost(s.box) + cost(b)) taken = v;
                }
                if (!taken) break;
                s.box = joined(s.box, windows_[taken]);
                members.push_back(uint32_t(taken));
                placed[taken] = 1;
            }
            s.count = uint32_t(members.size()) - s.first;
            // Whole blocks of eight columns, as a window's.
            const int wide = (s.box.x1 - s.box.x0 + 7) / 8 * 8;
            s.box.x1 = std::min(w_, s.box.x0 + wide);
            s.box.x0 = std::max(0, s.box.x1 - wide);
            stacks.push_back(s);
        }
        return stacks;
    }

    // The stacks, strip by strip, each from the top down: the windows of a tile row that meet the
    // strip join the stack above them when their blur's reach meets the stack's (they start less
    // than 2 x `radius`, the blur's, below it) and one box costs less than the two apart, up to
    // kMostStackTiles. Windows of one tile row far apart in the strip, which one box would cost
    // more than they do apart, are blurred each on its own (as are those of sparse fields).
    std::vector<Stack> stackedInStrips(int radius, std::vector<uint32_t>& members) const {
        const int r = radius;
        const auto cost = [&](const Window& b) { return boxCost(b, r); };
        const size_t tileRows = tiles_.size() / tilesX_;
        const std::vector<size_t> rowBegin = windowsByTileRow();
        std::vector<Stack> stacks;
        members.clear();
        std::vector<uint32_t> rowMembers;
        std::vector<Window> parts;
        for (int sx0 = 0; sx0 < w_; sx0 += kStripColumns) {
            const int sx1 = std::min(w_, sx0 + kStripColumns);
            Stack s;
            size_t tiles = 0;
            const auto push = [&](Stack t) {
                // Whole blocks of eight columns, as a window's.
                const int wide = (t.box.x1 - t.box.x0 + 7) / 8 * 8;
                t.box.x1 = std::min(w_, t.box.x0 + wide);
                t.box.x0 = std::max(0, t.box.x1 - wide);
                stacks.push_back(t);
            };
            const auto close = [&] {
                if (tiles == 0) return;
                s.count = uint32_t(members.size()) - s.first;
                push(s);
                tiles = 0;
            };
            for (size_t ty = 0; ty < tileRows; ++ty) {
                Window row;
                rowMembers.clear();
                parts.clear();
                double apart = 0.0;
                for (size_t v = rowBegin[ty]; v < rowBegin[ty + 1]; ++v) {
                    Window part = windows_[v];
                    part.x0 = std::max(part.ownX0, sx0);
                    part.x1 = std::min(part.ownX1, sx1);
                    if (part.x0 >= part.x1) continue;
                    row = joined(row, part);
                    apart += cost(part);
                    parts.push_back(part);
                    rowMembers.push_back(uint32_t(v));
                }
                if (rowMembers.empty()) {
                    close();
                    continue;
                }
                // What the row's box adds: to the stack above when it can join it, else a box.
                const bool joins = tiles > 0 && tiles < size_t(kMostStackTiles) &&
                                   row.y0 - s.box.y1 < 2 * r &&
                                   cost(joined(s.box, row)) < cost(s.box) + cost(row);
                const double together = joins ? cost(joined(s.box, row)) - cost(s.box) : cost(row);
                if (parts.size() > 1 && together >= apart) {
                    close();
                    for (size_t k = 0; k < parts.size(); ++k) {
                        Stack t;
                        t.box = parts[k];
                        t.x0 = sx0;
                        t.x1 = sx1;
                        t.first = uint32_t(members.size());
                        t.count = 1;
                        members.push_back(rowMembers[k]);
                        push(t);
                    }
                    continue;
                }
                if (!joins) close();
                if (tiles == 0) {
                    s = Stack();
                    s.box = row;
                    s.x0 = sx0;
                    s.x1 = sx1;
                    s.first = uint32_t(members.size());
                } else {
                    s.box = joined(s.box, row);
                }
                members.insert(members.end(), rowMembers.begin(), rowMembers.end());
                ++tiles;
            }
            close();
        }
        return stacks;
    }

    int w_, h_, c_;
    static constexpr int kMostColumns = 256;
    // A window spans at most kMostColumns (whole blocks of eight) and one tile's rows.
    static constexpr size_t kMostWindowSamples = size_t(kMostColumns) << kTileShift;
    size_t tilesX_;
    std::vector<Window> tiles_;        // what each tile's pixels need
    std::vector<Window> windows_;      // [0] empty, then the windows worked out
    std::vector<uint32_t> tileWindow_; // the window of each tile's pixels
    size_t glowSamples_ = 0;
    // Samples of glow a block holds (stars_detail::glowBlockSamples), never fewer than a window's.
    const size_t block_ = std::max(stars_detail::glowBlockSamples(), kMostWindowSamples);
    std::vector<detail::ScratchArray<float>> values_; // the glows
};

// The statistics of the residual and brightest planes the parts point at, in one pass over both.
void measureStatistics(int w, int h, StarDetectionCache::Parts& basis, int threads) {
    const size_t n = size_t(w) * size_t(h), rowLength = size_t(w);
    const float* const residual = basis.residualAt;
    const float* const brightest = basis.brightestAt;
    // Level and residual statistics from one histogram of each per band of rows (counts and the
    // largest level add up the same whatever the split), and the clip level from the same rows while
    // they are at hand. Most samples of a photograph fall in a few bins: each band counts into
    // kWays histograms of each in turn, so that an increment does not wait for the one before it in
    // the same bin; they hold 32-bit counts (eight of 64 bits were twice the first-level cache),
    // added into the band's own before any could overflow.
    const int parts = threads > 1 ? std::min(threads * 4, h) : 1;
    std::vector<Histogram> levels(size_t(parts), Histogram{}), hists(size_t(parts), Histogram{});
    std::vector<float> tops(size_t(parts), 0.0f), clips(size_t(parts), 0.0f);
    detail::runBlocks(size_t(parts), threads, [&](size_t b) {
        const int y0 = int(int64_t(b) * h / parts), y1 = int(int64_t(b + 1) * h / parts);
        std::vector<BandCounts> level(kWays, BandCounts{}), hist(kWays, BandCounts{});
        Histogram& levelOf = levels[b];
        Histogram& histOf = hists[b];
        const auto flush = [&] {
            for (size_t k = 0; k < kWays; ++k)
                for (size_t bin = 0; bin < size_t(kHistBins); ++bin) {
                    levelOf[bin] += level[k][bin];
                    histOf[bin] += hist[k][bin];
                    level[k][bin] = hist[k][bin] = 0;
                }
        };
        constexpr size_t kMostCounted = size_t(1) << 31;
        size_t counted = 0;
        float top = 0.0f, clip = 0.0f;
        for (int y = y0; y < y1; ++y) {
            if (counted + rowLength > kMostCounted) {
                flush();
                counted = 0;
            }
            const size_t i0 = size_t(y) * rowLength;
            top = countRow(brightest + i0, residual + i0, rowLength, level.data(), hist.data(), top);
            counted += rowLength;
            clip = stars_detail::clipLevelOfRows(brightest, w, h, y, y + 1, clip);
        }
        flush();
        tops[b] = top;
        clips[b] = clip;
    });
    float top = 0.0f, clip = 0.0f;
    for (size_t k = 0; k < size_t(parts); ++k) {
        top = std::max(top, tops[k]);
        clip = std::max(clip, clips[k]);
    }
    for (size_t k = 1; k < size_t(parts); ++k)
        for (int b = 0; b < kHistBins; ++b) {
            levels[0][size_t(b)] += levels[k][size_t(b)];
            hists[0][size_t(b)] += hists[k][size_t(b)];
        }
    basis.top = top;
    statsOfHistogram(levels[0], n, basis.sky, basis.spread);
    basis.clip = clip;
    statsOfHistogram(hists[0], n, basis.median, basis.sigma);
}

// The residual and brightest planes of kept parts for one call, made from the source and the whole
// background the parts hold (a pass over them costs less than the planes' share of an open's peak):
// the brightest channel into plane 1 of the starless buffer `planes` or, for a grey photograph, the
// source itself; the residual into plane 2 of it, or, for fewer than three channels, into the
// parts' own plane, made once. Nothing writes those planes of the starless buffer before they are
// read for the last time (as for parts made for one call).
void planesFor(const Image& source, StarDetectionCache::Parts& basis, float* planes) {
    const int w = source.width, h = source.height, c = source.channels;
    const size_t n = size_t(w) * size_t(h), rowLength = size_t(w);
    const float* src = source.data.data();
    const ResidualPlanes res{src, basis.backgroundOf, n, c};
    float* const brightest = c > 1 ? planes + n : nullptr;
    float* residual = c >= 3 ? planes + 2 * n : nullptr;
    if (!residual && basis.residual.size() != n) {
        // Plane-sized buffers faulted in on several threads: fresh pages cost more to fault in on one
        // thread than the pass itself.
        detail::resizeOnHugePages(basis.residual, n);
        residual = basis.residual.data();
    }
    // Row by row, every plane of a row while the row is at hand; in many bands a thread (with four,
    // the caller waited a tenth of the pass for the threads' last bands).
    if (residual || brightest)
        starRowBands(h, n * size_t(c), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const size_t i0 = size_t(y) * rowLength;
                stars_detail::residualRow(res.src + i0, res.bg + i0, n, c, residual ? residual + i0 : nullptr,
                                          brightest ? brightest + i0 : nullptr, rowLength);
            }
        });
    basis.residualAt = c >= 3 ? planes + 2 * n : basis.residual.data();
    basis.brightestAt = brightest ? brightest : src;
}

// Kept parts made afresh, with the starless buffer that `sizeStarless` sizes: the background, every
// plane of the source blurred straight into it (no copy of the source blurred in place), then the
// residual and brightest planes planesFor makes from it (the blur gives the bits gaussianBlur gives
// a copy).
void makeParts(const Image& source, float sigma, const std::function<void()>& sizeStarless, Image& starless,
               StarDetectionCache::Parts& made) {
    const int w = source.width, h = source.height, c = source.channels;
    const size_t n = size_t(w) * size_t(h);
    // The buffers' storage is taken (and its pages faulted in) on this thread: taken side by side on
    // the workers, they left each threshold step after taking thousands more fresh pages on the
    // workers. The background's samples are all written by the blur, so they are not filled first.
    // The starless buffer's are zeroed (its vector's resize) on a thread of its own while the
    // background is blurred: nothing reads or writes them before planesFor below. Zeroed first, on
    // one thread (and the background's on another), they held an open's first detection up for
    // 70 ms at 24 megapixels while the other cores waited, and the residual and brightest rows
    // made in the blur's pass waited for them.
    made.background = detail::ScratchArray<float>(source.data.size());
    detail::reserveOnHugePages(starless.data, source.data.size());
    detail::Aside starlessSized(detail::Aside::worthAThread(source.data.size()), sizeStarless);
    float* const background = made.background.get();
    // Samples past the planes are the source's, as in a copy of it.
    std::copy(source.data.begin() + std::ptrdiff_t(n * size_t(c)), source.data.end(),
              background + n * size_t(c));
    for (int ch = 0; ch < c; ++ch)
        detail::blurPlaneRows(
            source.data.data() + size_t(ch) * n, w, h, sigma, 0.01f, [](int, int, int, const float*) {},
            background + size_t(ch) * n);
    starlessSized.wait();
    made.backgroundOf = background;
    planesFor(source, made, starless.data.data());
}

// Parts for one detection, without a whole background: each plane is blurred
// a band of rows at a time and its rows turn into the residual at once, so the
// background is never held whole beside the planes made from it. The residual
// goes into plane 0 of `planes` (the starless buffer, of the source's shape),
// the brightest channel into plane 1, or, for a grey photograph, is the source
// itself. The values are those planesFor makes from a whole background.
void measureBanded(const Image& source, StarDetectionCache::Parts& basis, float sigma, float* planes,
                   int threads, DetectionProgress& progress) {
    const int w = source.width, h = source.height, c = source.channels;
    const size_t n = size_t(w) * size_t(h), rowLength = size_t(w);
    const float* src = source.data.data();
    float* const residual = planes;
    float* const brightest = c > 1 ? planes + n : nullptr;
    for (int ch = 0; ch < c; ++ch) {
        const float* plane = src + size_t(ch) * n;
        // The operations of ResidualPlanes::row, plane after plane.
        detail::blurPlaneRows(plane, w, h, sigma, 0.01f, [&](int y, int x0, int x1, const float* blurred) {
            const size_t i0 = size_t(y) * rowLength + size_t(x0), count = size_t(x1 - x0);
            stars_detail::residualStep(ch == 0, plane + i0, blurred, residual + i0,
                                       brightest ? brightest + i0 : nullptr, count);
        });
        progress.within(0.0, step::kPlanes, double(ch + 1) / double(c + 1));
    }
    basis.residualAt = residual;
    basis.brightestAt = brightest ? brightest : src;
    measureStatistics(w, h, basis, threads);
}

// The background (every plane of the source blurred) into `planes`, of the source's shape: the
// blur writes its rows there itself (rows it wrote into its own scratch and a copy of them into the
// planes were a pass over three planes more, with the same bits).
void blurInto(const Image& source, float sigma, float* planes, DetectionProgress& progress) {
    const int w = source.width, h = source.height, c = source.channels;
    const size_t n = size_t(w) * size_t(h);
    for (int ch = 0; ch < c; ++ch) {
        detail::blurPlaneRows(
            source.data.data() + size_t(ch) * n, w, h, sigma, 0.01f, [](int, int, int, const float*) {},
            planes + size_t(ch) * n);
        progress.within(step::kLikeness, step::kBackground, double(ch + 1) / double(c));
    }
}

// Detection from the background (read where `basis` points: its own kept
// plane, or `starless` itself, which then becomes the starless image) on;
// see RegionGrower.
void detectFromBackground(const Image& source, std::vector<Star>& stars, Image& starless,
                          const StarDetectParams& params, const std::vector<StarErasure>* erasures,
                          StarDetectionCache::Parts& basis, DetectionProgress& progress) {
    const int w = source.width, h = source.height, c = source.channels;
    const size_t n = size_t(w) * size_t(h);
    const float* src = source.data.data();
    float* buf = starless.data.data();
    const float* const background = basis.backgroundOf;
    ResidualPlanes res{src, background, n, c};
    res.plane = basis.residualAt;
    const size_t rowLength = size_t(w);
    const int threads = detail::workerCount(n * size_t(c));

    {
        const double median = basis.median, sigma = basis.sigma;
        const float detect = float(median + double(params.threshold) * sigma);
        const float grow = float(median + 0.4 * double(params.threshold) * sigma);

        ClaimPlane claims(w, h);
        // Each band clears its own rows of the claims first (see RegionGrower::runBand).

        // Bands of at least 8 rows; one band (the plain raster scan) on one
        // thread, or when a seed may lie at or below the growth level (then
        // a region is not confined to one component).
        constexpr int kMinBandRows = 8;
        int bands = 1;
        if (threads > 1 && detect > grow) bands = std::clamp(h / kMinBandRows, 1, threads * 4);
        auto bandStart = [&](int b) { return int(int64_t(b) * h / bands); };

        RegionGrower grower(res, claims, w, h, detect, grow, params);
        std::vector<std::vector<FoundRegion>> bandFound(static_cast<size_t>(bands));
        std::vector<std::vector<size_t>> bandDeferred(static_cast<size_t>(bands));
        // The marks of the stars' pixels (1: a kept region's, 2: a core star's) start clear in
        // block 0, beside the bands: on the calling thread after them, clearing the plane was a
        // millisecond and more that no other thread shared.
        std::vector<uint8_t> taken;
        detail::runBlocks(size_t(bands) + 1, threads, [&](size_t b) {
            if (b == 0) {
                detail::assignOnHugePages(taken, n, uint8_t(0));
                return;
            }
            --b;
            grower.runBand(bandStart(int(b)), bandStart(int(b) + 1), bands > 1, bandFound[b],
                           bandDeferred[b]);
        });
        std::vector<size_t> deferred;
        std::vector<FoundRegion> found;
        {
            size_t regions = 0, seeds = 0;
            for (size_t b = 0; b < size_t(bands); ++b) {
                regions += bandFound[b].size();
                seeds += bandDeferred[b].size();
            }
            found.reserve(regions);
            deferred.reserve(seeds);
        }
        for (size_t b = 0; b < size_t(bands); ++b) {
            deferred.insert(deferred.end(), bandDeferred[b].begin(), bandDeferred[b].end());
            std::move(bandFound[b].begin(), bandFound[b].end(), std::back_inserter(found));
        }
        freeStorage(bandDeferred);
        freeStorage(bandFound);
        if (!deferred.empty()) {
            std::vector<int> starts(static_cast<size_t>(bands));
            for (int k = 0; k < bands; ++k) starts[size_t(k)] = bandStart(k);
            std::vector<FoundRegion> late;
            grower.runDeferred(deferred, starts, threads, late);
            std::vector<FoundRegion> merged;
            merged.reserve(found.size() + late.size());
            std::merge(std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()),
                       std::make_move_iterator(late.begin()), std::make_move_iterator(late.end()),
                       std::back_inserter(merged),
                       [](const FoundRegion& a, const FoundRegion& b) { return a.seed < b.seed; });
            found.swap(merged);
        }
        progress.reach(step::kRegions);

        // Star-likeness: regions that are no star of this field leave the
        // list, and the stars inside them are found by their own light.
        std::vector<stars_detail::CoreStar> cores;
        // The basins are worked out in a plane of the starless buffer that holds nothing yet (the
        // third, past the residual and brightest planes of parts made for this call alone).
        const bool ownParts = !basis.kept();
        void* spare = !ownParts ? static_cast<void*>(buf)
                      : c >= 3  ? static_cast<void*>(buf + 2 * n)
                                : nullptr;
        // The verdicts dropExtendedSources files into the cache, waited for once the star-free
        // background is worked out (nothing reads them before the next detection).
        std::optional<detail::Aside> verdictsFiled;
        findStarsByLikeness(source, basis, claims, params, detect, grow, threads, found, taken, cores, spare,
                            verdictsFiled, progress);
        // Of the core stars only their pixel lists are read from here on (by their sprites' cuts):
        // the records around them held three times the lists' room through every sprite cut.
        std::vector<std::vector<size_t>> corePixels(cores.size());
        for (size_t k = 0; k < cores.size(); ++k) corePixels[k] = std::move(cores[k].pixels);
        freeStorage(cores);
        progress.reach(step::kLikeness);
        if (ownParts) {
            // The planes of parts made for this call alone are read no more: the starless buffer
            // takes the background, which the star-free background below falls back to.
            res.plane = nullptr;
            basis.residualAt = nullptr;
            basis.brightestAt = nullptr;
            blurInto(source, params.backgroundScale, buf, progress);
        }
        progress.reach(step::kBackground);

        // The light under every star goes back to the level around it: the
        // background blurred from the pixels outside the stars (and a pixel
        // around them), so that neither the starless image nor a sprite keeps
        // a star's own light blurred into its background.
        // It is read only inside the sprite boxes (see StarFreeWindows).
        StarFreeWindows starFree(w, h, c);
        constexpr int kHalo = stars_detail::kDarkHaloReads;
        // Each star's box side by side, then each band of tile rows takes them all side by side:
        // one star after another on one thread, the other cores waited for them on every
        // detection. A box with x0 > x1 covers nothing.
        struct Covered {
            int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
        };
        std::vector<Covered> covered(found.size());
        detail::runChunks(found.size(), 1024, threads, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) {
                const FoundRegion& f = found[i];
                int margin = 0, bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
                if (!(f.x0 <= f.x1 && f.y0 <= f.y1 &&
                      spriteBox(f.x0, f.y0, f.x1, f.y1, w, h, params, margin, bx0, by0, bx1, by1)))
                    continue;
                // Room for a dark halo, which is read and drawn round the star's centre: the centre of
                // a big clipped star is its flat top's, which can lie beyond the pixels it keeps.
                int x0 = bx0, y0 = by0, x1 = bx1, y1 = by1;
                if (std::isfinite(f.x) && std::isfinite(f.y) && f.x >= 0.0 && f.y >= 0.0 && f.x <= w - 1.0 &&
                    f.y <= h - 1.0) {
                    const int cx = int(std::floor(f.x + 0.5)), cy = int(std::floor(f.y + 0.5));
                    x0 = std::min(x0, cx);
                    y0 = std::min(y0, cy);
                    x1 = std::max(x1, cx);
                    y1 = std::max(y1, cy);
                }
                covered[i] = {std::max(x0 - kHalo, 0), std::max(y0 - kHalo, 0), std::min(x1 + kHalo, w - 1),
                              std::min(y1 + kHalo, h - 1)};
            }
        });
        {
            const int tileRows = starFree.tileRows();
            const int bands = std::max(1, std::min(threads, tileRows));
            detail::runBlocks(size_t(bands), bands, [&](size_t k) {
                const int ty0 = int(int64_t(k) * tileRows / bands),
                          ty1 = int(int64_t(k + 1) * tileRows / bands);
                for (const Covered& b : covered)
                    if (b.x0 <= b.x1) starFree.coverWithin(b.x0, b.y0, b.x1, b.y1, ty0, ty1);
            });
        }
        freeStorage(covered);
        // Into the starless buffer: its samples inside the sprite boxes are read as background until
        // they are written as starless values.
        starFree.compute(source, background, taken, params.backgroundScale, threads, buf,
                         [&](double share) { progress.within(step::kBackground, step::kStarFree, share); });
        if (verdictsFiled) verdictsFiled->wait();

        // Every kept star gets its sprite, capped or not: the glow of each
        // leaves the starless image (below); the cap thins the list after.
        float floor = 0.0f;
        const bool capping = capThreshold(
            found.size(), params.maxStars, [&](size_t i) { return found[i].brightness; }, floor);

        // Sprites, before any starless value is written (without a cache the
        // starless buffer holds the background the residual reads); each glow's alpha (before erasures thin
        // it, less the share "moved to background" discs keep) is kept for the starless image.
        // A star the cap leaves out is held only as far as the glows and the starless image read it
        // (stars_detail::FoundStars): its colour was a quarter of the sprites' memory, and whole
        // records with side arrays sized by every star found held 380 MB more through the glows (at
        // 96 megapixels, 890,000 of 2,890,000 stars left out).
        stars_detail::FoundStars cut(stars, found.size(),
                                     capping ? keptStars(found, floor) : std::vector<uint8_t>());
        // A channel the photograph clips holds no colour: the star's light
        // there is at least what its brightest channel shows, and its
        // difference from the background is no hue of the star's (white
        // less a blue nebula is olive yellow). Clipped channels carry the
        // light of the brightest one, so a white clipped core stays white.
        // (A clip level far below the top is a flat sky's, not a clip.)
        const float clipAt =
            basis.clip > 0.0f && basis.clip >= 0.5f * basis.top ? kClippedChannel * basis.clip : INFINITY;
        // Signed: a glow pixel darker than the background is drawn back as dark as it was, so the
        // starless image keeps no dip there. The star-free background is read from the starless
        // buffer, which holds it inside the sprite boxes until the starless values are written.
        const stars_detail::SpriteResidual spriteResidual{src, buf, n, c, clipAt};
        // Starless values of every kept star (capped or not): its light goes
        // whole, as its sprite (opaque on the star's own pixels) draws it back
        // whole; "moved to background" discs keep their share of it. Each star's are written as soon
        // as its sprite is cut, while its pixels are still in the processor's caches (a pass of their
        // own found every region's pixels again and read them from memory): they are the star's own
        // pixels, and neither another sprite nor its glow or dark halo reads the background at a
        // pixel of another star.
        const int starlessPlanes = std::min(c, 4);
        const auto starlessOfStar = [&](size_t i, std::span<const size_t> region, ErasureMask& mask,
                                        float* light) {
            const FoundRegion& f = found[i];
            mask.select(f.x0, f.y0, f.x1 - f.x0 + 1, f.y1 - f.y0 + 1);
            const bool erasing = !mask.selected.empty();
            const Star* const sprite = cut.kept(i); // the sprite cut from this region, if kept
            const stars_detail::FoundStars::Box box = cut.box(i);
            const size_t spriteArea = size_t(box.w) * size_t(box.h);
            const float* const sky = cut.skyOf(i);
            const float* const spriteColour = sprite && sprite->spriteColour.size() == spriteArea * size_t(c)
                                                  ? sprite->spriteColour.data()
                                                  : nullptr;
            stars_detail::PixelPlace place(rowLength);
            // Without an erasure every weight is 1, and a product by 1 is the value itself: that loop
            // leaves the products out, and writes the usual three planes without a loop of its own.
            const auto eachPixel = [&](auto erasingHere) {
                constexpr bool kErasing = decltype(erasingHere)::value;
                for (const size_t p : region) {
                    [[maybe_unused]] double weight = 1.0;
                    if constexpr (kErasing) {
                        float removal = 0.0f, keep = 0.0f;
                        mask.coverageAt(double(p % rowLength), double(p / rowLength), removal, keep);
                        weight *= 1.0 - double(keep);
                    }
                    // The very light the sprite draws back (a clipped channel's too).
                    int px = 0, py = 0;
                    place.of(p, px, py);
                    const bool inBox =
                        px >= box.x0 && py >= box.y0 && px < box.x0 + box.w && py < box.y0 + box.h;
                    // Read where it lies (a copy of a few samples was a library call per pixel).
                    const float* drawn = light;
                    if (spriteColour && inBox)
                        drawn = spriteColour +
                                (size_t(py - box.y0) * size_t(box.w) + size_t(px - box.x0)) * size_t(c);
                    else {
                        spriteResidual(p, light);
                        if (inBox && sky)
                            for (int ch = 0; ch < c; ++ch) light[ch] -= sky[ch];
                    }
                    const auto starlessAt = [&](int ch) {
                        const size_t k = size_t(ch) * n + p;
                        if constexpr (kErasing)
                            buf[k] = float(std::max(0.0, double(src[k]) - double(drawn[ch]) * weight));
                        else
                            buf[k] = float(std::max(0.0, double(src[k]) - double(drawn[ch])));
                    };
                    if (!kErasing && starlessPlanes == 3) {
                        starlessAt(0);
                        starlessAt(1);
                        starlessAt(2);
                    } else
                        for (int ch = 0; ch < starlessPlanes; ++ch) starlessAt(ch);
                }
            };
            if (erasing)
                eachPixel(std::true_type{});
            else
                eachPixel(std::false_type{});
        };
        // Each sprite is cut on its own, so the stars go in blocks of the image rather than in rows
        // across it: a run of stars then reads pixels still in the processor's caches (across a
        // wide mosaic a run of rows does not stay there).
        std::vector<size_t> nearby(found.size());
        {
            constexpr int kBlockRows = 6, kBlockColumns = 8; // shifts: 64 x 256 pixels
            const size_t across = (size_t(w) >> kBlockColumns) + 1;
            auto blockOf = [&](size_t i) {
                const FoundRegion& f = found[i];
                return size_t(std::clamp(f.y0, 0, h - 1) >> kBlockRows) * across +
                       size_t(std::clamp(f.x0, 0, w - 1) >> kBlockColumns);
            };
            std::vector<size_t> start(across * ((size_t(h) >> kBlockRows) + 1) + 1, 0);
            for (size_t i = 0; i < found.size(); ++i) ++start[blockOf(i) + 1];
            for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
            for (size_t i = 0; i < found.size(); ++i) nearby[start[blockOf(i)]++] = i;
        }
        detail::runChunks(
            found.size(), 64, threads,
            [&](size_t b, size_t e) {
                std::vector<size_t> region;
                // The sprites' running sums (see profileSpriteWith): the thread's own from step to
                // step, so that a threshold step takes no fresh memory for them; one grown past a
                // large sprite's goes back at the end of the chunk.
                thread_local std::vector<double> sums;
                ErasureMask mask;
                mask.erasures = erasures;
                std::vector<float> light(static_cast<size_t>(c));
                for (size_t k = b; k < e; ++k) {
                    const size_t i = nearby[k];
                    const FoundRegion& f = found[i];
                    Star star = starOf(f);
                    star.spriteChannels = c;
                    // A core star's pixel list is read by its own cut alone: taken rather than copied,
                    // its heap goes as the cut goes on, for the sprites that follow (held to the end,
                    // the lists of a million core stars stood beside every sprite cut).
                    if (f.core >= 0)
                        region = std::move(corePixels[size_t(f.core)]);
                    else
                        regionPixels(claims, w, f, region);
                    // Another star's pixel, found before this one or after, is
                    // that star's light: drawn by its own sprite, so no glow
                    // draws it a second time.
                    const auto claimedBefore = [&](size_t idx) { return taken[idx] != 0; };
                    profileSpriteWith(star, region, f.x0, f.y0, f.x1, f.y1, w, h, c, params, spriteResidual,
                                      claimedBefore, &sums, taken.data());
                    // A sprite with soft edges reaches over its star's dark halo too.
                    std::vector<float> sky; // round the dark halo, when the sprite carries one
                    if (params.softEdges)
                        stars_detail::carryDarkHaloWith(star, region, w, h, spriteResidual, taken, &sky);
                    // Without an erasure over the sprite its glow is its alpha, read there (glowOf of
                    // the star), not copied: a copy of every alpha was as large as the star list's alphas.
                    const size_t spriteArea = size_t(star.spriteW) * size_t(star.spriteH);
                    mask.select(star.spriteX0, star.spriteY0, star.spriteW, star.spriteH);
                    if (!mask.selected.empty() || star.spriteAlpha.size() != spriteArea) {
                        std::vector<float> glowOf = star.spriteAlpha;
                        if (glowOf.empty()) glowOf.assign(spriteArea, 1.0f);
                        if (!mask.selected.empty())
                            for (int row = 0; row < star.spriteH; ++row)
                                for (int col = 0; col < star.spriteW; ++col) {
                                    float removal = 0.0f, keep = 0.0f;
                                    mask.coverageAt(star.spriteX0 + col, star.spriteY0 + row, removal, keep);
                                    glowOf[size_t(row) * size_t(star.spriteW) + size_t(col)] *= 1.0f - keep;
                                }
                        cut.setGlow(i, glowOf);
                    }
                    mask.select(f.x0, f.y0, f.x1 - f.x0 + 1, f.y1 - f.y0 + 1);
                    if (!mask.selected.empty() && !applyErasureToSprite(star, mask)) {
                        star.excluded = true;
                        star.depth = -1.0f;
                        freeStorage(star.spriteColour);
                        freeStorage(star.spriteAlpha);
                    }
                    // A star left out goes here, its sprite's heap blocks for the thread's next sprite.
                    cut.take(i, std::move(star), sky);
                    starlessOfStar(i, region, mask, light.data());
                }
                constexpr size_t kKeptSums = size_t(1) << 16;
                if (sums.capacity() > kKeptSums) std::vector<double>().swap(sums);
            },
            [&](size_t done) {
                progress.within(step::kStarFree, step::kSprites, double(done) / double(found.size()));
            });
        freeStorage(nearby);

        // The regions are read no more (as large as half their star records, they held memory
        // through the glows, where the detection is at its largest).
        freeStorage(found);
        freeStorage(corePixels);
        progress.reach(step::kStarless);
        // No claim is read from here on: the glows take the claims' memory.
        claims.release();
        // Past the memory budget the heap's free pages among the sprites (the left-out stars' and the
        // cut's scratch) go back before the glows take their memory: at 100 megapixels they held
        // about 130 MB resident beside the glows.
        detail::giveBackFreedHeap();
        starFree.startGlows();
        auto glowOf = [&](size_t i) { return cut.glow(i); };
        const size_t total = cut.count(); // every star found, kept or left out

        // The glow a sprite draws around its star (its faint wings, below the
        // growth level) leaves the starless image as the sprite's alpha fades
        // out, so that neither a wing nor a step is left where the star was,
        // and nothing is drawn twice. Where glows overlap the most opaque wins.
        // The glow lives in the star-free windows, which hold every sprite box.
        // A pixel's glow, its owner and its background depend only on the sprites that hold it, in
        // list order, so pieces of the image go side by side, each taking the stars in list order:
        // pieces of 32 rows and 1024 columns (stars_detail::glowPieces: whole tiles of the windows), whose
        // photograph and background samples stay in the processor's caches while their stars go
        // through (a band of whole rows swept its width once per row of stars, and the owners' samples
        // came from memory).
        // A piece visits only the stars whose sprites reach its pixels, still in list order (a visit
        // of every star from every band grew with the stars times the bands).
        // By the sprites' top rows, in list order within a row: counted into place (the order of a
        // stable sort by top row, without its passes over the list on the caller).
        std::vector<size_t> byTop(total);
        int tallest = 0, lowestTop = 0, highestTop = -1;
        for (size_t i = 0; i < total; ++i) {
            const stars_detail::FoundStars::Box box = cut.box(i);
            tallest = std::max(tallest, box.h);
            lowestTop = i == 0 ? box.y0 : std::min(lowestTop, box.y0);
            highestTop = i == 0 ? box.y0 : std::max(highestTop, box.y0);
        }
        {
            std::vector<size_t> rowStart(size_t(int64_t(highestTop) - lowestTop + 2), 0);
            for (size_t i = 0; i < total; ++i) ++rowStart[size_t(cut.box(i).y0 - lowestTop) + 1];
            for (size_t r = 1; r < rowStart.size(); ++r) rowStart[r] += rowStart[r - 1];
            for (size_t i = 0; i < total; ++i) byTop[rowStart[size_t(cut.box(i).y0 - lowestTop)]++] = i;
        }
        // The glows of the pixels [x0, x1) x [y0, y1).
        const auto glowPiece = [&](int x0, int y0, int x1, int y1) {
            starFree.clearPixels(x0, y0, x1, y1);
            std::vector<size_t> band;
            for (auto it = std::lower_bound(byTop.begin(), byTop.end(), y0 - tallest,
                                            [&](size_t i, int y) { return cut.box(i).y0 < y; });
                 it != byTop.end() && cut.box(*it).y0 < y1; ++it) {
                const stars_detail::FoundStars::Box box = cut.box(*it);
                if (box.y0 + box.h > y0 && box.x0 < x1 && box.x0 + box.w > x0) band.push_back(*it);
            }
            std::sort(band.begin(), band.end());
            // visit(glow, k, x, y) for every pixel (x, y) of star i's sprite in the piece that is no
            // star's pixel, its glow sample and its alpha index k, row by row, a tile's columns at a time:
            // the tile's window and the row of its glows are looked up once per piece of a row.
            auto eachSpritePixel = [&](const stars_detail::FoundStars::Box& st, auto&& visit) {
                const int r0 = std::max(y0 - st.y0, 0), r1 = std::min(y1 - st.y0, st.h);
                const int xBegin = std::max(st.x0, x0), xEnd = std::min(st.x0 + st.w, x1);
                for (int row = r0; row < r1; ++row) {
                    const int y = st.y0 + row;
                    const uint8_t* takenRow = taken.data() + size_t(y) * rowLength;
                    const size_t k0 = size_t(row) * size_t(st.w);
                    for (int x = xBegin; x < xEnd;) {
                        const int pieceEnd = std::min(xEnd, ((x >> StarFreeWindows::kTileShift) + 1)
                                                                << StarFreeWindows::kTileShift);
                        const StarFreeWindows::Window& win = starFree.windowAt(x, y);
                        float* const glows = starFree.glowRow(win, y);
                        for (; x < pieceEnd; ++x)
                            if (!takenRow[x]) visit(glows[x - win.x0], k0 + size_t(x - st.x0), x, y);
                    }
                }
            };
            for (const size_t i : band) {
                const stars_detail::FoundStars::Box box = cut.box(i);
                const std::span<const float> alpha = glowOf(i);
                if (alpha.size() != size_t(box.w) * size_t(box.h)) continue;
                // As eachSpritePixel visits them, a piece of a row at a time.
                const int r0 = std::max(y0 - box.y0, 0), r1 = std::min(y1 - box.y0, box.h);
                const int xBegin = std::max(box.x0, x0), xEnd = std::min(box.x0 + box.w, x1);
                for (int row = r0; row < r1; ++row) {
                    const int y = box.y0 + row;
                    const uint8_t* takenRow = taken.data() + size_t(y) * rowLength;
                    const float* alphaRow = alpha.data() + size_t(row) * size_t(box.w);
                    for (int x = xBegin; x < xEnd;) {
                        const int pieceEnd = std::min(xEnd, ((x >> StarFreeWindows::kTileShift) + 1)
                                                                << StarFreeWindows::kTileShift);
                        const StarFreeWindows::Window& win = starFree.windowAt(x, y);
                        stars_detail::raiseGlows(starFree.glowRow(win, y) + (x - win.x0),
                                                 alphaRow + (x - box.x0), takenRow + x, size_t(pieceEnd - x));
                        x = pieceEnd;
                    }
                }
            }
            // Where glows overlap, the light leaves the starless image once
            // (by the most opaque glow), so it is drawn back once: by the
            // first star whose glow is the most opaque there; the other
            // sprites keep no colour at that pixel. The owner is marked by a
            // negative glow until every star of the piece has been through
            // (the glows start at zero and only grow, so the negative ones are
            // exactly those marked: they are kept in a list and made positive
            // again at the end by a pass over the piece's windows, without another visit of every sprite).
            std::vector<float> light(static_cast<size_t>(c));
            std::vector<float> noColour;
            for (const size_t i : band) {
                Star* const kept = cut.kept(i);
                const stars_detail::FoundStars::Box box = cut.box(i);
                const std::span<const float> alpha = glowOf(i);
                if (alpha.size() != size_t(box.w) * size_t(box.h)) continue;
                std::vector<float>& colour = kept ? kept->spriteColour : noColour;
                const size_t ch = size_t(std::max(kept ? kept->spriteChannels : c, 1));
                const bool readsLight = cut.readsLight(i);
                const float* const sky = cut.skyOf(i);
                // A sprite with a colour at every pixel, of every channel, or one with none that reads
                // no light: its rows go through a tile's columns at a time (stars_detail::ownGlows), by the
                // rule the pixel loop below follows.
                const bool allColoured = colour.size() == alpha.size() * ch && ch == size_t(c);
                if (allColoured || (colour.empty() && !readsLight)) {
                    const int r0 = std::max(y0 - box.y0, 0), r1 = std::min(y1 - box.y0, box.h);
                    const int xBegin = std::max(box.x0, x0), xEnd = std::min(box.x0 + box.w, x1);
                    // An owner's samples of the photograph and the starless buffer are read a row of
                    // the sprite at a time, a whole image row apart: asked for a few rows ahead (see
                    // lv_stars_prefetch.h).
                    constexpr int kAhead = 4;
                    const bool ask = allColoured && xBegin < xEnd;
                    const auto askFor = [&](int row) {
                        stars_detail::askGlowRow(src, buf, n, c,
                                                 size_t(box.y0 + row) * rowLength + size_t(xBegin),
                                                 size_t(xEnd - xBegin));
                    };
                    if (ask)
                        for (int row = r0; row < std::min(r0 + kAhead, r1); ++row) askFor(row);
                    for (int row = r0; row < r1; ++row) {
                        if (ask && row + kAhead < r1) askFor(row + kAhead);
                        const int y = box.y0 + row;
                        const size_t rowStart = size_t(y) * rowLength;
                        const size_t k0 = size_t(row) * size_t(box.w);
                        for (int x = xBegin; x < xEnd;) {
                            const int tileEnd = std::min(xEnd, ((x >> StarFreeWindows::kTileShift) + 1)
                                                                   << StarFreeWindows::kTileShift);
                            const StarFreeWindows::Window& win = starFree.windowAt(x, y);
                            const size_t k = k0 + size_t(x - box.x0);
                            stars_detail::ownGlows(starFree.glowRow(win, y) + (x - win.x0), alpha.data() + k,
                                                   taken.data() + rowStart + size_t(x),
                                                   allColoured ? colour.data() + k * ch : nullptr, c, src,
                                                   buf, n, rowStart + size_t(x), size_t(tileEnd - x));
                            x = tileEnd;
                        }
                    }
                    continue;
                }
                // The owner's colour is the light the starless image loses there:
                // the pixel's background becomes the photograph less that colour.
                eachSpritePixel(box, [&](float& glow, size_t k, int x, int y) {
                    if (!(alpha[k] > 0.0f)) return;
                    const bool coloured = colour.size() >= (k + 1) * ch;
                    if (glow > 0.0f && alpha[k] == glow) {
                        glow = -glow;
                        const size_t idx = size_t(y) * rowLength + size_t(x);
                        if (coloured && ch == size_t(c)) {
                            const float* const drawn = colour.data() + k * ch;
                            if (c == 3) { // the usual count, its loop unrolled: the same subtractions
                                buf[idx] = src[idx] - drawn[0];
                                buf[n + idx] = src[n + idx] - drawn[1];
                                buf[2 * n + idx] = src[2 * n + idx] - drawn[2];
                            } else
                                for (int p = 0; p < c; ++p)
                                    buf[size_t(p) * n + idx] = src[size_t(p) * n + idx] - drawn[p];
                        } else if (readsLight) {
                            // Only this pixel's owner writes it, so the background there is still unwritten.
                            spriteResidual(idx, light.data());
                            if (sky)
                                for (int p = 0; p < c; ++p) light[size_t(p)] -= sky[p];
                            for (int p = 0; p < c; ++p)
                                buf[size_t(p) * n + idx] = src[size_t(p) * n + idx] - light[size_t(p)];
                        }
                        return;
                    }
                    if (coloured) std::fill_n(colour.begin() + std::ptrdiff_t(k * ch), ch, 0.0f);
                });
            }
            starFree.unmarkPixels(x0, y0, x1, y1);
        };
        const stars_detail::GlowPieces pieces = stars_detail::glowPieces();
        const size_t glowAcross = size_t((w + pieces.columns - 1) / pieces.columns);
        detail::runBlocks(size_t((h + pieces.rows - 1) / pieces.rows) * glowAcross, detail::workerCount(n),
                          [&](size_t piece) {
                              const int x0 = int(piece % glowAcross) * pieces.columns;
                              const int y0 = int(piece / glowAcross) * pieces.rows;
                              glowPiece(x0, y0, std::min(w, x0 + pieces.columns),
                                        std::min(h, y0 + pieces.rows));
                          });
        freeStorage(byTop);
        cut.release();
        // The list holds the kept stars alone; room a longer list before it left is given back (the
        // records it would hold beside the list for as long as it is held).
        if (capping) stars.shrink_to_fit();

        // Everything that is not a kept star's pixel (and every plane past
        // the fourth) gets the source back in place of the background, less
        // the glows.
        // A pixel outside every window has no glow.
        // Outside the windows there is no glow: the pixels that are no star's take the source in runs.
        auto copyFree = [&](size_t i, size_t e) {
            const uint8_t* const marks = taken.data();
            while (i < e) {
                i = stars_detail::nextFlag(marks, i, e, false);
                const size_t j = stars_detail::nextFlag(marks, i, e, true);
                for (int ch = 0; ch < starlessPlanes; ++ch)
                    std::memcpy(buf + size_t(ch) * n + i, src + size_t(ch) * n + i, (j - i) * sizeof(float));
                i = j;
            }
        };
        starRowBands(h, n * size_t(c), [&](int y0, int y1) {
            const size_t i0 = size_t(y0) * rowLength, i1 = size_t(y1) * rowLength;
            const int tileW = 1 << StarFreeWindows::kTileShift;
            for (int y = y0; y < y1; ++y)
                for (int tx = 0, x = 0; x < w; ++tx) {
                    const StarFreeWindows::Window& win = starFree.tile(tx, y >> StarFreeWindows::kTileShift);
                    const bool rowIn = y >= win.y0 && y < win.y1;
                    const int xe = std::min(w, x + tileW);
                    // The tile's columns inside its window: [wa, wb).
                    const int wa = rowIn ? std::clamp(win.x0, x, xe) : xe;
                    const int wb = rowIn ? std::clamp(win.x1, wa, xe) : xe;
                    const size_t row = size_t(y) * rowLength;
                    copyFree(row + size_t(x), row + size_t(wa));
                    // Most of a window's pixels lie outside every glow: they take the source.
                    if (wa < wb)
                        stars_detail::starlessOfGlows(
                            spriteResidual, buf, starlessPlanes, taken.data() + row + size_t(wa),
                            starFree.glowRow(win, y) + (wa - win.x0), row + size_t(wa), size_t(wb - wa));
                    copyFree(row + size_t(wb), row + size_t(xe));
                    x = xe;
                }
            for (int ch = starlessPlanes; ch < c; ++ch)
                std::copy(src + size_t(ch) * n + i0, src + size_t(ch) * n + i1, buf + size_t(ch) * n + i0);
        });
    }
}

} // namespace

void detectStars(const Image& source, std::vector<Star>& stars, Image& starless,
                 const StarDetectParams& params, const std::vector<StarErasure>* erasures,
                 StarDetectionCache* cache, const std::function<void(double)>& progress) {
    if (&starless == &source) {
        // The starless buffer doubles as working space below, so it must not
        // be the source itself.
        const Image copy = source;
        detectStars(copy, stars, starless, params, erasures, cache, progress);
        return;
    }
    // A detection with a cache is what the user waits for on every threshold step, and its passes
    // spread evenly: all of the machine's cores take part, not only the eight of other passes. One
    // without keeps to eight: its memory beyond its input grows with the threads' own heaps and
    // buffers (a grey 24 MP photograph's, from 7.4 to 8.7 bytes a pixel with fifteen threads).
    std::optional<detail::EveryCore> everyCore;
    if (cache) everyCore.emplace();
    const SpriteDisposal lastSprites(stars);
    stars.clear();
    const int w = source.width, h = source.height, c = source.channels;
    const size_t n = size_t(w) * size_t(h);
    // No pixel can seed a region, or a record whose sample list does not match its header (not read).
    DetectionProgress steps(progress);
    steps.reach(0.0);
    if (w < 3 || h < 3 || c < 1 || source.data.size() < n * size_t(c)) {
        detail::copyImageOnHugePages(starless, source);
        steps.reach(1.0);
        return;
    }
    const int threads = detail::workerCount(n * size_t(c));

    // Background: every plane blurred on its own (the blur keeps planes apart).
    // A cache keeps it whole, with the residual and brightest planes made from
    // it. Without a cache nothing of the kind is kept: the starless buffer is
    // the working space. It first holds the residual and brightest planes,
    // made from the background a band of rows at a time (measureBanded), and
    // the basins; once they are read no more, the background (detectFromBackground),
    // then the star-free background inside the sprite boxes, until every sprite
    // is cut; then the kept regions' pixels get their starless values and every
    // other pixel gets the source back, less the glows. Either way every sample
    // of its planes is written below, so it is not filled first. Samples past
    // the planes (a record with more than its header says) are the source's,
    // as a copy of it would have them.
    starless.width = w;
    starless.height = h;
    starless.channels = c;
    starless.kind = source.kind;
    const auto sizeStarless = [&] {
        detail::resizeOnHugePages(starless.data, source.data.size());
        std::copy(source.data.begin() + std::ptrdiff_t(n * size_t(c)), source.data.end(),
                  starless.data.begin() + std::ptrdiff_t(n * size_t(c)));
    };
    StarDetectionCache::Parts local;
    StarDetectionCache::Parts* basis = &local;
    if (cache) {
        if (!cache->parts || !cache->parts->fits(source, params)) {
            cache->parts.reset();
            auto made = std::make_unique<StarDetectionCache::Parts>();
            made->width = w;
            made->height = h;
            made->channels = c;
            made->backgroundScale = params.backgroundScale;
            made->maxStarRadius = params.maxStarRadius;
            makeParts(source, params.backgroundScale, sizeStarless, starless, *made);
            measureStatistics(w, h, *made, threads);
            cache->parts = std::move(made);
        } else {
            sizeStarless();
            planesFor(source, *cache->parts, starless.data.data());
        }
        basis = cache->parts.get();
    } else {
        sizeStarless();
        local.backgroundOf = starless.data.data();
        measureBanded(source, local, params.backgroundScale, starless.data.data(), threads, steps);
    }
    steps.reach(step::kPlanes);
    detectFromBackground(source, stars, starless, params, erasures, *basis, steps);
    // The planes of the starless buffer hold the starless image now.
    basis->residualAt = basis->brightestAt = nullptr;
    steps.reach(1.0);
}

namespace stars_detail {

size_t glowBlockSamples() {
    const size_t forced = glowBlockOverride.load(std::memory_order_relaxed);
    return forced ? forced : detail::kLargeBlockBytes / sizeof(float);
}

GlowBlockSamplesOverride::GlowBlockSamplesOverride(size_t samples)
    : before_(glowBlockOverride.exchange(samples)) {}

GlowBlockSamplesOverride::~GlowBlockSamplesOverride() {
    glowBlockOverride.store(before_);
}

GlowPieces glowPieces() {
    // Tall enough that few sprites straddle two pieces, wide enough that a piece's rows are long
    // runs of memory, small enough that a piece's planes stay in a core's own cache.
    constexpr int kRows = 32, kColumns = 1024;
    const int rows = glowPieceRowsOverride.load(std::memory_order_relaxed);
    const int columns = glowPieceColumnsOverride.load(std::memory_order_relaxed);
    return {rows > 0 ? rows : kRows, columns > 0 ? columns : kColumns};
}

GlowPiecesOverride::GlowPiecesOverride(int rows, int columns)
    : before_{glowPieceRowsOverride.exchange(std::max(rows, 1)),
              glowPieceColumnsOverride.exchange(std::max(columns, 1))} {}

GlowPiecesOverride::~GlowPiecesOverride() {
    glowPieceRowsOverride.store(before_.rows);
    glowPieceColumnsOverride.store(before_.columns);
}

} // namespace stars_detail

} // namespace lve
