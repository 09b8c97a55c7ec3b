// Basic image filters the rest of the engine is built from: Gaussian blur,
// perceptual lightness, area resample, local mean and the guided filter.
#pragma once

#include "lv_engine.h"

#include <cstdint>
#include <vector>

namespace lve {

// Blurs every plane of `image` in place with a separable Gaussian of `sigma`
// pixels, cut off where the kernel falls to `tail` (0.01 when `tail` is not in
// (0, 1)); borders repeat the edge sample. Does nothing for sigma <= 0 or an
// unusable image.
void gaussianBlur(Image& image, float sigma, float tail, const Progress& progress = {});

// `out` becomes a single-plane image of the CIE lightness L*/100 of `src`
// (0..1); all zeros of the source's size when `src` is not usable.
void getLightness(const Image& src, Image& out);

// `out` becomes the lightness of `src`, as getLightness gives it, measuring
// only what it must: `out` holds the lightness of an earlier image of the
// same size and `differs` marks (one byte a pixel) where that image differed
// from `reference`; a pixel equal to the reference (bit for bit, in the planes
// the lightness reads) in both keeps its sample. Afterwards `differs` marks
// where `src` differs from `reference`. Anything that does not fit (sizes,
// planes, an empty mask) is measured whole; `differs` is left empty when
// `reference` cannot be compared with `src`.
void updateLightness(const Image& src, const Image& reference, std::vector<uint8_t>& differs, Image& out);

// `out` becomes `src` resampled by area averaging to `width` x `height`; an
// exact copy when the size already matches.
void areaResample(const Image& src, int width, int height, Image& out);

// In place: a Gaussian blur of sigma `radius` (tail 0.01) when radius > 0,
// otherwise nothing.
void localMean(Image& image, double radius, const Progress& progress = {});

// The smallest and largest sample of a plane (NaN ignored), found by a pass as it writes the plane
// rather than by a pass of their own. `known` is false where the pass did not find them, and where
// either is a zero: which zero's sign a plain loop keeps depends on the order it meets them, so such a
// caller finds them itself.
struct SampleRange {
    bool known = false;
    float lo = 0.0f, hi = 0.0f;
};

// Replaces the first plane of `image` by its edge-aware guided-filter smoothing
// under the first plane of `guide`. Does nothing when `image` holds fewer
// samples than `guide` has pixels or `guide` is not usable.
void guidedFilter(const Image& guide, Image& image, double radius, float eps, const Progress& progress = {});

// `out` becomes `input` with its first plane replaced by the guided-filter
// smoothing under `guide`, as guidedFilter on a copy of `input` gives it; a
// single plane of the guide's size is filtered straight into `out`'s storage. With `range`, the
// smallest and largest sample of `out` as they are written, where the filter takes its banded form.
void guidedFilter(const Image& guide, const Image& input, Image& out, double radius, float eps,
                  const Progress& progress = {}, SampleRange* range = nullptr);

// Whether guidedFilterOverGuideMean reads the mean it is given for this guide and radius: a single
// plane whose blur at that radius takes the banded form.
bool guidedFilterTakesGuideMean(const Image& guide, double radius);

// guidedFilter(guide, input, meanAndOut, ...) when `meanAndOut` already holds the guide's local mean at
// `radius` (the Gaussian blur of tail 0.01 at that sigma, one sample per guide pixel): that mean is
// read instead of blurred again, and the result written over it. The same bits. Where
// guidedFilterTakesGuideMean is false the mean is not read. `range` as for guidedFilter.
void guidedFilterOverGuideMean(const Image& guide, const Image& input, Image& meanAndOut, double radius,
                               float eps, const Progress& progress = {}, SampleRange* range = nullptr);

} // namespace lve
