// Star records and the star operations of the engine: detection, erasure,
// depth assignment and sprite drawing.
#pragma once

#include "lv_erasure.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace lve {

// One measured star with its sprite. The sprite colour is pixel-interleaved:
// channel c of sprite pixel (col, row) is at (row * spriteW + col) * spriteChannels + c.
struct Star {
    double x = 0.0; // centroid column; pixel (i, j) has its centre at (i, j)
    double y = 0.0;
    float depth = 0.0f;      // 0 far .. 1 near; -1 = not drawn
    float brightness = 0.0f; // peak residual above the local background
    float distancePc = 0.0f; // > 0 only for catalog stars
    int spriteX0 = 0;
    int spriteY0 = 0;
    int spriteW = 0;
    int spriteH = 0;
    int spriteChannels = 0;
    bool excluded = false;
    // The light of the star's core as detection measured it (the largest
    // channel above the background over the pixels its sprite's soft edge
    // leaves fully opaque, or its peak when none is): the order in which the
    // plate solver takes stars. 0 = not measured (a star not cut by detection).
    float light = 0.0f;
    std::vector<float> spriteColour; // empty = no sprite
    std::vector<float> spriteAlpha;  // empty = fully opaque
};

// Settings of both star detectors.
struct StarDetectParams {
    float backgroundScale = 6.0f;
    float threshold = 6.0f;
    float minBrightness = 0.1f;
    int maxStarRadius = 14;
    float companionWipe = 0.0f;
    int companionSpacing = 3;
    float companionProminence = 0.02f;
    float splitPersistence = 0.0f;
    int edgePadCap = 8;
    int maxStars = 2000000;
    bool softEdges = true;
    float edgeGlow = 1.0f;
    float edgeSoftness = 1.0f;
};

// Settings of star depth assignment.
struct StarDepthParams {
    int model = 0; // 0 one plane, 1 by brightness, 2 by list-position hash, 3 catalog
    float plane = 0.5f;
    float range = 0.0f;
    float floatation = 0.0f;
    float pop = 0.2f;
    int keepBrightest = 0;
};

// A view over a list of erasures (not owned) with the indices that can touch
// the box last given to its selection.
struct ErasureMask {
    const std::vector<StarErasure>* erasures = nullptr;
    std::vector<int> selected;

    // Replaces `selected` with the erasures whose outer square (radius +
    // feather) can touch the box; selects nothing without a list.
    void select(int x0, int y0, int width, int height);
    // The removal, background and (when asked) blend coverages 0..1 of the
    // selected discs at a point; overlapping discs combine by maximum.
    void coverageAt(double x, double y, float& removal, float& background, float* blend = nullptr) const;
    // True when some selected disc's hard radius contains the point.
    bool covers(double x, double y) const;
    // True when some selected erasure is of kind 2 (blended into glow).
    bool hasBlend() const;
};

// ---- Star erasure and classical detection ----

struct Image;    // lv_engine.h
struct LVParams; // lv_params.h

// The detector settings of a document: the four of `detector` that the star
// panel holds (background scale, threshold, least brightness, largest radius)
// with the companion wipe, cluster split (persistence 0.6 when on), soft
// edges, edge glow and edge softness from the record and the rest at their
// defaults.
StarDetectParams starDetectParamsFor(const LVParams& p, const StarDetectParams& detector = {});

// Thins the star's sprite alpha by the removal coverage of the mask's selected
// discs (an empty alpha list counts as opaque); returns whether any alpha is
// still above 1e-4. The colour list is not touched.
bool applyErasureToSprite(Star& star, const ErasureMask& mask);

// Writes the residual light of every channel at a pixel index into `out`.
using SpriteResidualFn = std::function<void(size_t pixel, float* out)>;
// Whether a pixel index belongs to any region found so far.
using SpriteClaimedFn = std::function<bool(size_t pixel)>;

// Robust statistics of values in 0..1 from a 1024-bin histogram: the median
// and sigma = max(p84.13 - median, 1e-5). An empty list gives 0.5/1024 and 1e-5.
void residualStats(std::span<const float> values, double& median, double& sigma);

// Fills the star's sprite box, colour and alpha from a region (pixel indices,
// row * width + column) and its inclusive bounding box: a glow margin, a
// coverage-feathered alpha and a box-blurred edge when `softEdges` is on.
// Region pixels outside the image are ignored; a box outside it gives no sprite.
void profileSprite(Star& star, std::span<const size_t> region, int x0, int y0, int x1, int y1, int width,
                   int height, int channels, const StarDetectParams& params, const SpriteResidualFn& residual,
                   const SpriteClaimedFn& claimed);

// Keeps, in list order, the stars at least as bright as the maxCount-th
// brightest (ties may keep more); nothing happens when maxCount <= 0 or the
// list is not longer than maxCount.
void capStarsByBrightness(std::vector<Star>& stars, int maxCount);

// What classical detection reads of a photograph that none of its thresholds,
// floors or edge settings change: the blurred background, the light above it,
// the brightest channel and their statistics. A caller that detects on the
// same photograph again (a threshold dragged) keeps one and passes it in:
// detection fills it on first use and reuses it while the photograph's size
// and channels, the background scale and the largest star radius stay what
// it was built with. Whether the pixels are still the same only the caller
// knows: it must clear() the cache when they change. Holds the background
// (a plane per channel), and the residual plane for fewer than three channels;
// the residual and brightest planes are made again for each call, in the
// starless buffer, where it has room for them.
class StarDetectionCache {
public:
    StarDetectionCache();
    ~StarDetectionCache();
    StarDetectionCache(StarDetectionCache&&) noexcept;
    StarDetectionCache& operator=(StarDetectionCache&&) noexcept;
    StarDetectionCache(const StarDetectionCache&) = delete;
    StarDetectionCache& operator=(const StarDetectionCache&) = delete;

    void clear();
    bool empty() const;

    struct Parts; // lv_stars_detect.cpp
    std::unique_ptr<Parts> parts;
};

// Finds the stars of a photograph: `stars` is refilled (detection order, then
// the brightness cap) and `starless` becomes the source with the star light
// taken out. The erasures, when given, thin or remove sprites and decide how
// much light stays in the starless copy. A source without pixels, or whose
// samples do not match its size, yields no stars and is copied unchanged.
// With a cache (see StarDetectionCache) the results are bit for bit those
// without one. `progress` (a Progress of lv_engine.h), when given, hears the
// share of the work done, from 0 to 1, growing, on the calling thread only
// (so it may let a window paint), at most a few dozen times and at the end
// of each step of the detection, whose longest steps report within.
void detectStars(const Image& source, std::vector<Star>& stars, Image& starless,
                 const StarDetectParams& params, const std::vector<StarErasure>* erasures = nullptr,
                 StarDetectionCache* cache = nullptr, const std::function<void(double)>& progress = {});

// ---- Star depths and sprite drawing ----

// Sets the depth of every star: the depth map (plane 0) under the star, weighed
// by `floatation` against the model depth (plane, spread by brightness or by a
// fixed hash of the list position), then pulled toward the viewer by `pop`.
// Excluded stars, and all but the `keepBrightest` brightest, get -1. Nothing
// changes when the depth map has no pixels.
void assignStarDepths(const Image& depth, std::vector<Star>& stars, const StarDepthParams& params);

// Simple variant: depth = v + (1 - v) x floatation (clamped to 0..1) with v the
// depth map under the star; excluded stars get -1. Nothing changes when the
// depth map has no pixels.
void assignStarDepths(const Image& depth, std::vector<Star>& stars, float floatation);

// Adds the sprite of every star with a depth of 0 or more into `out`, shifted
// by the eye warp's parallax (same eight viewing values as renderEye), grown by
// the zoom term and hidden where `sceneDepth` (used when occlusion > 0 and it
// has the output's size) lies in front of a star farther than `occlusion`.
// Blending is additive with a ceiling of 1 and never darkens. Stars whose
// sprite lists do not match their box are skipped. Keeps no state: several
// threads may draw the same list into their own outputs at once.
void drawStarSprites(const std::vector<Star>& stars, Image& out, double parallax, double convergence,
                     double dx, double dy, double maxDisparity, double scale, double cx, double cy,
                     const Image* sceneDepth = nullptr, float occlusion = 0.0f);

// Gives the colour sprites the hue of `source` under them while keeping each
// sprite pixel's luminance; alpha is untouched. Needs a source of 3 or more
// channels; grey sprites and malformed sprites are left alone.
void recolorStarSpritesFromSource(std::vector<Star>& stars, const Image& source);

// `out` becomes a copy of `stars` scaled by (sx, sy): positions, boxes and
// area-averaged sprites. Empty when sx or sy is not above 0. A star whose
// colour list is short of its box loses its sprite.
void scaleStarSprites(const std::vector<Star>& stars, double sx, double sy, std::vector<Star>& out);

// For every patch star, the target star whose centroid is nearest (squared
// distance below 0.25) takes all its fields but keeps its own depth; the
// patch star's sprite lists are moved out. Returns how many replacements
// were made.
int spliceStarsByCentroid(std::vector<Star>& target, std::vector<Star>& patch);

// ---- Residual detection, merged-star splitting, companion removal and glow blending ----

// Splits a region (pixel indices, row * width + column, into `residual`, one
// value per image pixel) by peak persistence: two peaks stay apart only when
// the fainter is at least `leastPeak` and the pixels joining them dip below
// `persistence` times its value. Sub-regions keep the region's pixel order
// and are numbered by their first pixel. A region with an index outside the
// residual, or a width below 1, comes back whole.
std::vector<std::vector<size_t>> splitRegionByPersistence(std::span<const size_t> region,
                                                          std::span<const float> residual, int width,
                                                          float persistence, float leastPeak);

// Finds the stars of an image that holds only star light: `stars` is refilled
// (detection order, then the brightness cap). Merged stars are split when
// `splitPersistence` is above 0, faint companions in a bright star's glow are
// erased when `companionWipe` is above 0, and "Area blended into glow" discs
// show the glow's level. `source`, when it has the input's size, lends its
// fine texture to the replaced light. `background`, when given, is reset to the
// input's shape and receives the light of "Area moved to background" discs.
// With `roiMask` (one byte per input pixel) only regions touching a non-zero
// byte make stars and no cap applies; a mask of any other size is refused and
// no star is found. An input whose samples do not match its size finds no star.
void detectStarsFromResidual(const Image& starsOnly, std::vector<Star>& stars, const StarDetectParams& params,
                             const Image* source = nullptr,
                             const std::vector<StarErasure>* erasures = nullptr, Image* background = nullptr,
                             const std::vector<unsigned char>* roiMask = nullptr);

} // namespace lve
