// Image engine core: the image record, the processing parameters and the
// depth / stereo operations built on them. No user-interface dependency.
#pragma once

#include "lv_params.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace lve {

// Progress of a long operation: called with a fraction from 0 to 1 on the
// caller's thread. An empty callable is allowed and is never called.
using Progress = std::function<void(double)>;

// One engine image: planar 32-bit float samples, nominally 0..1.
// Plane c, pixel (x, y) is data[c * width * height + y * width + x].
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    int32_t kind = 0; // 1 = colour (3 planes); anything else = one plane
    std::vector<float> data;

    Image() = default;
    // Negative sizes are stored as 0; kind 1 gives 3 channels, any other kind 1.
    Image(int w, int h, int k);

    // True when width, height and channels are all at least 1.
    bool usable() const { return width >= 1 && height >= 1 && channels >= 1; }
    size_t planeSize() const { return size_t(width) * size_t(height); }
    float* plane(int c) { return data.data() + size_t(c) * planeSize(); }
    const float* plane(int c) const { return data.data() + size_t(c) * planeSize(); }
};

// True when the image is usable (see Image::usable); absent pointers are not.
inline bool isUsable(const Image* img) {
    return img && img->usable();
}

} // namespace lve

// ---- Depth map synthesis and eye-view warping ----------------------------

namespace lve {

// Optional images that feed depth synthesis; a null pointer or an image that is
// not usable means absent. The caller owns the images; they are only read.
struct DepthInputs {
    const Image* starless = nullptr;   // starless base image (stars removed)
    const Image* starMask = nullptr;   // star mask, 0 (no star) .. 1, plane 0 read
    const Image* depthMap = nullptr;   // external depth map, plane 0 read
    const Image* depthModel = nullptr; // depth model from the depth editor, plane 0 read
    const Image* aiDepth = nullptr;    // AI depth estimate, plane 0 read
    // The cue base's lightness (getLightness of the starless base when the cues read it, else of the
    // source), for callers that keep it across changes of the cue settings; one of another size is
    // not used and the lightness is measured again.
    const Image* lightness = nullptr;
};

// Blend modes of the external depth map and of the depth model (any other
// value acts as Normal).
enum BlendMode : int32_t {
    BlendNormal = 0,
    BlendLighten = 1,
    BlendDarken = 2,
    BlendAdd = 3,
    BlendSubtract = 4,
    BlendScreen = 5,
};

// Receives the name of each optional depth stage as it starts.
using DepthLog = std::function<void(const std::string&)>;

// `out` becomes the cue depth of `src` (single plane, kind 0, the source's size;
// 0 x 0 for an empty source): weighted lightness, structure, narrowband and AI
// cues, normalised and smoothed, then colour-depth rows, star-mask pull and the
// external depth map. Inputs of a size that cannot be used are ignored.
void buildDepthCues(const Image& src, const LVParams& p, const DepthInputs& in, Image& out,
                    const Progress& progress = {}, const DepthLog& log = {});

// `out` becomes `depth`, with the structure above the background floor moved to
// the manual anchor depth when the anchor is switched on. `out` may be `depth`.
void applyAnchor(const Image& depth, const LVParams& p, Image& out);
// applyAnchor, and the anchored depth copied into `copy` (an image of its own) with its median in
// `median` when given: exactly what compositeDepthModel with no depth model makes of `out`, for a
// caller that keeps both. Where the anchor acts and writes `out` from `depth`, the copy is written
// and counted in the anchor's own pass rather than from the anchored plane after.
void applyAnchorWithCopy(const Image& depth, const LVParams& p, Image& out, Image& copy,
                         double* median = nullptr);
// True when applyAnchor changes a depth map under `p` (else it only copies it).
bool anchorActive(const LVParams& p);

// `out` becomes `depth` with the depth model blended in when it is switched on
// and given. `out` may be `depth`. With `median`, *median becomes medianValue(out),
// counted while the samples are copied where the model is off.
void compositeDepthModel(const Image& depth, const LVParams& p, const DepthInputs& in, Image& out,
                         double* median = nullptr);

// The whole depth map: cues, anchor and depth model in that order; progress
// ends with 1.
void buildDepthMap(const Image& src, const LVParams& p, const DepthInputs& in, Image& out,
                   const Progress& progress = {});

// One eye view of `src` warped by `depth` (1 near, 0 far; plane 0 read): the 2-D
// form when dy != 0, scale != 0 or splat, else the horizontal form. `out`
// receives the view at the source's size and channel count; `outDepth`, when
// given, the depth shown at each pixel (-1 where nothing is). Both are left
// untouched when the source is unusable or the depth is not of its size.
void renderEye(const Image& src, const Image& depth, Image& out, double parallax, double convergence,
               double dx, double dy, double maxDisparity, double scale, double cx, double cy, bool splat,
               Image* outDepth = nullptr);

// The horizontal warp: each pixel moves (depth - convergence) x dx x parallax / 2
// columns (limited to +-maxDisparity / 2 when maxDisparity > 0); nearer pixels
// win, holes take the farther neighbour. Progress before every 64th row.
void renderEyeHorizontal(const Image& src, const Image& depth, Image& out, double parallax,
                         double convergence, double dx, double maxDisparity, const Progress& progress = {},
                         Image* outDepth = nullptr);

// The 2-D warp along (dx, dy), with nearer-than-convergence pixels zoomed by
// `scale` away from (cx, cy) (a negative or NaN coordinate means the image
// centre) and, with `splat`, each pixel written into the 2 x 2 block under it.
void renderEye2D(const Image& src, const Image& depth, Image& out, double parallax, double convergence,
                 double dx, double dy, double maxDisparity, double scale, double cx, double cy, bool splat,
                 Image* outDepth = nullptr);

// Median of plane 0 from a 1024-bin histogram (bin centre); 0.5 for an empty image.
double medianValue(const Image& image);

// The p-quantile (p limited to 0..1) of plane 0 from a 1024-bin histogram; 0.5
// for an empty image.
double percentileValue(const Image& image, double p);

} // namespace lve

// Stereo outputs built on the warp above.
#include "lv_stereo.h"
