// Internal helpers of the stereo outputs: star sprites drawn band by band, so
// that an eye view can be rendered a few rows at a time. Not part of the
// engine's public interface: only the stereo and warp sources include it.
#pragma once

#include "lv_engine.h"
#include "lv_forced_path.h"

#include <cstdint>
#include <vector>

namespace lve::detail {

// renderEyeHorizontal writing only the planes in `planes` (bit c for plane c; planes past the third
// always): the others keep whatever they held. For views of which only some planes are read.
void renderEyeHorizontalPlanes(const Image& src, const Image& depth, Image& out, double parallax,
                               double convergence, double dx, double maxDisparity, unsigned planes,
                               Image* outDepth = nullptr);

// Rows y0 .. y1 - 1 of renderEyeHorizontalPlanes(src, depth, ...) on the calling thread, read straight
// from the whole source and depth map: `out` (and `outDepth`, when given) becomes an image of those rows
// alone, row 0 being row y0, with the very values of the whole view's rows. False, leaving both alone,
// when the warp would refuse its inputs (renderEyeHorizontalPlanes then leaves its view as it was), the
// rows lie outside the source, or an output is an input.
bool renderEyeHorizontalRows(const Image& src, const Image& depth, int y0, int y1, Image& out,
                             double parallax, double convergence, double dx, double maxDisparity,
                             unsigned planes, Image* outDepth = nullptr);

// Where renderEyePairRows puts one eye's band: the view's rows, the planes written (as for
// renderEyeHorizontalRows) and, when not null, the warped depth.
struct EyeBand {
    Image* out;
    unsigned planes;
    Image* outDepth;
};

// Both eyes of rows y0 .. y1 - 1, the left one warped with dx +1 and the right one with dx -1: each
// band the very one renderEyeHorizontalRows gives, made a row at a time for both eyes so that the
// source and depth rows are read while they are in cache. False, leaving every output alone, when
// renderEyeHorizontalRows would refuse either eye or two outputs are one record.
bool renderEyePairRows(const Image& src, const Image& depth, int y0, int y1, double parallax,
                       double convergence, double maxDisparity, const EyeBand& left, const EyeBand& right);

// The stars of a list that can reach one view, filed under every band of
// `bandRows` rows that their sprite touches, in list order within each band.
struct SpriteBands {
    int width = 0; // the whole view's size
    int height = 0;
    int bandRows = 1;
    double parallax = 0, convergence = 0, dx = 0, dy = 0, maxDisparity = 0, scale = 0, cx = 0, cy = 0;
    std::vector<uint32_t> first; // entries of band b: stars[first[b] .. first[b + 1])
    std::vector<uint32_t> stars; // star indices
    // Per star of the list: 1 when every sample of its sprite is finite (filled for every drawable star;
    // then no band checks the rows it draws again).
    std::vector<uint8_t> finite;
};

// Files the drawable stars of `stars` for a width x height view with the eye
// warp's viewing values (a negative or NaN centre means the view's centre).
// (Both eyes of a pair: layoutStarSpritePair, which checks the sprites' finiteness once for both.)
void layoutStarSprites(const std::vector<Star>& stars, int width, int height, double parallax,
                       double convergence, double dx, double dy, double maxDisparity, double scale, double cx,
                       double cy, int bandRows, SpriteBands& out);

// The layouts of both eyes of a pair, `left` with dx +1 and `right` with dx -1: each the very one
// layoutStarSprites gives, made together (the sprites' finiteness checked once for both).
// `checks`, when given, supplies the finiteness kept for this list or keeps it for the next pair.
void layoutStarSpritePair(const std::vector<Star>& stars, int width, int height, double parallax,
                          double convergence, double dy, double maxDisparity, double scale, double cx,
                          double cy, int bandRows, SpriteBands& left, SpriteBands& right,
                          SpriteChecks* checks = nullptr);

// Adds the sprites filed under band `band` into `bandImage`, whose row 0 is
// row band x bandRows of the view and which holds the band's rows (the last
// band may be shorter). `sceneBand`, when not null, is the scene depth of the
// same rows for the occlusion test with `occlusion`. Every pixel receives its
// stars in list order, exactly as drawStarSprites adds them to a whole view.
// Of the three colour planes only those of `planes` (bit c for plane c) are drawn: a view whose other
// planes nobody reads need not have them drawn. Planes past the third are always drawn.
void drawStarSpritesBand(const std::vector<Star>& stars, const SpriteBands& layout, int band,
                         Image& bandImage, const float* sceneBand, float occlusion, unsigned planes = ~0u);

// Adds one row of a sprite drawn at its own size into `count` view samples: sample j gets the light
// light[j x stride] times the alpha alpha[j] (1 without alpha; skipped unless above 0, at most 1),
// unless scene[j] (when not null) lies above `hideAbove`. A positive light adds up to 1 (a sample
// already above 1 stays), a negative one darkens down to 0. Four samples at a time where the processor
// has AVX2, the same double operations, so the same bits as addSpriteRowPlain.
void addSpriteRow(float* view, const float* light, size_t stride, const float* alpha, const float* scene,
                  float hideAbove, int count);
void addSpriteRowPlain(float* view, const float* light, size_t stride, const float* alpha, const float* scene,
                       float hideAbove, int count);

// A sprite drawn at its own size into a block of view rows, `count` samples per row: view row r takes
// sprite row int(r - row0) (none where that lies outside 0 .. sh - 1) at view sample
// view + planes[q] x viewPlane + (r - rowOffset) x viewRow, from light + (sprite row x lightRow) x stride
// + channels[q], with the alpha of alpha + sprite row x lightRow and the scene of scene + (r -
// rowOffset) x viewRow (each null for none).
struct SpriteRows {
    static constexpr int kMostPlanes = 4;
    float* view;
    size_t viewRow, viewPlane;
    const int* planes;
    const size_t* channels;
    int planeCount; // at most kMostPlanes
    const float* light;
    size_t stride, lightRow;
    const float* alpha;
    const float* scene;
    float hideAbove;
    int count;
};
// addSpriteRow of every row r0 .. r1 and plane of `rows` in one call (addSpriteRowsPlain makes those
// calls): the same bits, without a call per row and plane, and the lanes' alpha and scene test worked
// out once for all planes of a row. Eight samples at a time where the processor has AVX-512, four with
// AVX2: the same bits.
void addSpriteRows(const SpriteRows& rows, int r0, int r1, int rowOffset, double row0, int sh);
void addSpriteRowsPlain(const SpriteRows& rows, int r0, int r1, int rowOffset, double row0, int sh);

// While one lives, addSpriteRows takes at most four samples at a time, never eight: for tests that
// compare the two forms on a processor that has both.
using SpriteFourLanes = ForcedPath<struct SpriteFourLanesTag>;

// One view row of a sprite drawn at a size factor other than 1 (bilinear reads of the sprite): view
// column c of [c0, c1] reads the sprite at column (c + 0.5 - X) / s + ox - 0.5 (none where that lies
// outside 0 .. sw - 1) of its rows ty (weight 1 - fy) and by (weight fy), sample c - colOffset of the
// row `view` + planes[q] x viewPlane starts (and of `scene`, when not null: a sample above hideAbove
// hides the star), from colour + (sprite pixel) x stride + channels[q], with the alpha of `alpha` (1
// when null; skipped unless above 0, at most 1). The light is added as addSpriteRow adds it.
struct ScaledSpriteRow {
    float* view;
    size_t viewPlane;
    const int* planes;
    const size_t* channels;
    int planeCount; // at most SpriteRows::kMostPlanes
    const float* colour;
    size_t stride;
    int sw;
    const float* alpha;
    const float* scene;
    float hideAbove;
    int ty, by;
    double fy;
    double X, s, ox;
    int c0, c1, colOffset;
};
// Eight columns at a time where the processor has AVX-512, every lane making the plain loop's double
// operations in its order: the same bits as addScaledSpriteRowPlain.
void addScaledSpriteRow(const ScaledSpriteRow& row);
void addScaledSpriteRowPlain(const ScaledSpriteRow& row);

} // namespace lve::detail
