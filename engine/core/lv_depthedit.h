// Depth editing: user-drawn regions with an effect that reshapes the depth map
// inside them, the tools that make and measure those regions, and the byte
// form a list of them is saved in. Depth values run from 0 (far) to 1 (near);
// everything here reads and writes only the first plane of an image.
#pragma once

#include "lv_engine.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lve {

// The effect of a depth-edit action (DepthAction::effect holds its number;
// the numbers are stored in saved files).
enum class DepthEffect : int32_t {
    Offset = 0,    // p1: signed offset
    Blur = 1,      // p1: radius as a fraction of a tenth of the smaller side
    Spherize = 2,  // p1: strength; option 1 pinches in, else bulges out
    BumpDark = 3,  // p1: target depth, p2: luminance threshold (source image)
    Flatten = 4,   // p1: target; option 1 flattens to the region's mean
    Gradient = 5,  // p1: near value, p2: far value, gradientAngle: direction
    Histogram = 6, // p1/p2: input low/high, p3: midtones, outLow/outHigh
    Contour = 7,   // p1: height, p2: ramp length (px), p3: smoothness; option 1 lowers
    Posterize = 8, // p1: number of levels
    None = 9,      // leaves the depth unchanged
};

// One region of the depth editor with the effect applied inside it.
struct DepthAction {
    Image coverage;             // the region: one plane, 0..1, normally the depth map's size
    float feather = 0.0f;       // feather radius in pixels (deriveMask)
    int32_t grow = 0;           // grow (> 0) or shrink (< 0) radius in pixels (deriveMask)
    int32_t effect = 0;         // a DepthEffect number
    double p1 = 0.2;            // first effect parameter
    double p2 = 0.5;            // second effect parameter
    int32_t option = 0;         // 1 selects the effect's alternative behaviour
    double p3 = 0.5;            // Histogram midtones; Contour smoothness
    double outLow = 0.0;        // Histogram output low
    double outHigh = 1.0;       // Histogram output high
    double gradientAngle = 0.0; // Gradient direction in degrees (0: left to right, 90: top to bottom)
    double amount = 1.0;        // strength of the whole action, 0..1
};

// A point in pixel coordinates; pixel (i, j) covers (i, j) .. (i + 1, j + 1).
struct DPoint {
    double x = 0.0;
    double y = 0.0;
};

// A rectangle of pixels x0 .. x1 by y0 .. y1, both ends included; empty while
// x1 < x0 or y1 < y0.
struct PixelBox {
    int x0 = 0;
    int y0 = 0;
    int x1 = -1;
    int y1 = -1;
    bool empty() const { return x1 < x0 || y1 < y0; }
};

// The smallest box holding every sample of the first plane that is not 0
// (empty for an empty image or one that is 0 everywhere).
PixelBox nonzeroBox(const Image& img);

// ---- Actions and effects ---------------------------------------------------

// `out` becomes a copy of the action's coverage, grown or shrunk and feathered
// by postProcessCoverage.
void deriveMask(const DepthAction& action, Image& out);

// Grows (grow > 0) or shrinks (grow < 0) the first plane of `image` with a
// square window of radius |grow|, then box-feathers it with radius
// trunc(feather + 0.5) when that is at least 1. Nothing for an empty image.
void postProcessCoverage(Image& image, float feather, int grow);

// Applies the action's effect to `depth` in place, weighted by `mask` (normally
// deriveMask's output; a mask of another size covers the whole image at weight
// 1) and the action's amount. `source` is the luminance read by BumpDark; it
// may be empty. An empty depth map, effect None or out of range, an amount of
// 0 or less, or a mask with nothing above 0.001 leave `depth` unchanged.
void applyActionTo(Image& depth, const DepthAction& action, const Image& mask, const Image& source);

// `out` becomes `base` with every action applied in list order (each one sees
// the result of those before it); an empty image when `base` is empty.
void recomputeDepth(const Image& base, const std::vector<DepthAction>& actions, const Image& source,
                    Image& out);

// deriveMask for a coverage known to be 0 outside `covered`, written into
// `out` only over the box that can differ from 0 (`covered` grown by the
// grow and feather radii, within the image), which it returns; every other
// sample of `out` is left as it was. The samples written are exactly those
// deriveMask gives. `out` is first made a zero image of the coverage's size
// when it has another size; an empty image and box for an empty coverage.
PixelBox deriveMaskInBox(const DepthAction& action, PixelBox covered, Image& out);

// `out` becomes a one-plane image of `src`'s size holding, for each pixel above
// `threshold`, the exact Euclidean distance in pixels to the nearest pixel at
// or below it (0 for those pixels). When no pixel is at or below the
// threshold, every sample is 1e30.
void distanceInside(const Image& src, float threshold, Image& out);

// ---- Selection tools -------------------------------------------------------

// Clears the first plane of `out` and sets to 1 the pixels 4-connected to
// (x, y) whose `src` value lies within `tolerance` of the value at (x, y).
// Selects nothing when `src` is empty, the sizes of `src` and `out` differ, or
// (x, y) lies outside the image.
void wandFill(const Image& src, int x, int y, double tolerance, Image& out);

// Clears the first plane of `out` and sets to 1 the pixels whose centres lie
// inside the shape: the ellipse inscribed in the box of the first two points
// (`ellipse` true) or the closed polygon through all points, even-odd rule.
// Fewer than two points, or a point that is not finite, select nothing.
void rasterizeShape(const std::vector<DPoint>& points, bool ellipse, Image& out);

// `out` becomes `src` scaled by (scaleX, scaleY) about `centre` (scales below
// 0.02 count as 0.02), rotated by `angle` radians about it, then moved by
// `shift`; bilinear, with zeros outside the source. `out` is resized to
// `src`'s size (one plane, zeros) unless it already has it; an empty image
// when `src` is empty.
void transformMask(const Image& src, DPoint centre, double angle, double scaleX, double scaleY, DPoint shift,
                   Image& out);

// transformMask written only over `box` (within the image) of an `out` that
// already has `src`'s size; other samples are left as they were. Nothing when
// `src` is empty or `out` has another size.
void transformMaskInBox(const Image& src, DPoint centre, double angle, double scaleX, double scaleY,
                        DPoint shift, PixelBox box, Image& out);

// The box of a width x height image outside which transformMask gives 0 for
// a source that is 0 outside `sourceBox` (the whole image when a setting is
// not finite; empty for an empty source box).
PixelBox transformedBox(PixelBox sourceBox, int width, int height, DPoint centre, double angle, double scaleX,
                        double scaleY, DPoint shift);

// Samples `depth` along a..b: `length` becomes |b - a|, `profile` one value
// per pixel of length (at least 2), each the mean of three points one pixel
// apart across the line, clamped to 0..1. False with an empty profile when
// `depth` is empty (length untouched) or the segment is shorter than 1 pixel.
bool rulerProfile(const Image& depth, DPoint a, DPoint b, std::vector<float>& profile, double& length);

// The bilinear sample of the first plane at (x, y), where (i, j) is pixel
// (i, j)'s sample; coordinates are clamped to the image. 0 for an empty image
// or a coordinate that is not a number.
double sampleGray(const Image& img, double x, double y);

// ---- Saved form ------------------------------------------------------------

// The byte form of `actions` made for a `width` x `height` depth map: header,
// one record per action with its run-length coded coverage, then the gradient
// angles and amounts. Empty for an empty list.
std::vector<uint8_t> serializeActions(const std::vector<DepthAction>& actions, int width, int height);

// The most memory the fitted coverages of one read list may take together: a
// few bytes of records can each ask for a whole depth-map plane.
inline constexpr uint64_t kMaxActionCoverageBytes = uint64_t(4096) << 20;

// Reads a list written by serializeActions (or an older form) into `out`,
// fitting every coverage to `width` x `height` (nearest sample). False, with
// `out` empty, when the data is not such a list at all or the target size is
// below 1, and when its coverages would take more than
// kMaxActionCoverageBytes at that size (*error then says how much); a
// damaged list gives true with the actions that could be read. A setting
// stored as NaN or infinity reads as that setting's default.
bool deserializeActions(const uint8_t* data, uint64_t size, int width, int height,
                        std::vector<DepthAction>& out, std::string* error = nullptr);

} // namespace lve
