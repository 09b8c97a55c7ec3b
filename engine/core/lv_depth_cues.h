// The cue depth (buildDepthCues) in two halves, for callers that keep the first across changes that
// only the second reads.
#pragma once

#include "lv_dsp.h"
#include "lv_engine.h"

namespace lve {

// The structure's gain (1 / its 99.5th percentile, step 3 of the cue sum): it reads only the lightness
// and the structure scale, so a caller that keeps the lightness keeps the gain beside it and hands it
// back while neither changed. buildCueSum fills one that is not `known` when it measures the gain.
struct StructureGain {
    bool known = false;
    double gain = 0.0;
};

// buildCueSum gives the weighted cue sum after the edge-aware smoothing: what the lightness,
// structure, narrowband and AI weights, the structure scale, the inversion, the smoothness and the
// edge preservation make of the image (0 x 0 for an empty source). finishDepthCues normalises that
// sum and applies the depth gamma, the colour-depth rows, the star-mask pull and the external depth
// map. Run one after the other on the same inputs they give exactly buildDepthCues's result.
void buildCueSum(const Image& src, const LVParams& p, const DepthInputs& in, Image& sum,
                 const Progress& progress = {}, const DepthLog& log = {}, StructureGain* keptGain = nullptr);
// buildCueSum in two steps, for a caller that keeps the sum before the smoothing across changes of the
// smoothness and the edge preservation, which only the smoothing reads: buildUnsmoothedCueSum gives the
// weighted sum of the cues (everything buildCueSum does but the smoothing), smoothCueSum smooths such a
// sum into `sum` (`raw` is left as it is unless it is `sum`). One after the other on the same inputs
// they give exactly buildCueSum's result. The smoothing's mean of its guide (the lightness blurred at
// the smoothness) is the structure's own blur when the smoothness is the structure scale: given
// `guideMean` (the storage of the coming `sum`, not one of the inputs), buildUnsmoothedCueSum keeps
// that blur there and returns true when it did, and smoothCueSum told so (`sumHoldsGuideMean`) reads
// it rather than blurring the lightness again. The same bits either way. With `range`, smoothCueSum
// gives the smallest and largest sample of `sum` as the smoothing writes them (known only where it
// found them), which the finishing then takes rather than reading the sum again for them.
bool buildUnsmoothedCueSum(const Image& src, const LVParams& p, const DepthInputs& in, Image& raw,
                           const Progress& progress = {}, const DepthLog& log = {},
                           StructureGain* keptGain = nullptr, Image* guideMean = nullptr);
void smoothCueSum(const Image& src, const LVParams& p, const DepthInputs& in, const Image& raw, Image& sum,
                  const Progress& progress = {}, const DepthLog& log = {}, bool sumHoldsGuideMean = false,
                  SampleRange* range = nullptr);
// `sumRange`, when known, is the smallest and largest sample of `sum` (as smoothCueSum gives them).
void finishDepthCues(const Image& src, const LVParams& p, const DepthInputs& in, const Image& sum, Image& out,
                     const Progress& progress = {}, const DepthLog& log = {},
                     const SampleRange* sumRange = nullptr);
// finishDepthCues, and the finished depth copied into `copy` (an image of its own) with its median in
// `median` when given: exactly what compositeDepthModel with no depth model makes of it, for a caller
// that keeps both. Where no step after the normalisation changes the depth, the copy is written and
// counted in the normalisation's own pass rather than from the finished plane after.
void finishDepthCuesWithCopy(const Image& src, const LVParams& p, const DepthInputs& in, const Image& sum,
                             Image& out, Image& copy, double* median = nullptr, const Progress& progress = {},
                             const DepthLog& log = {}, const SampleRange* sumRange = nullptr);

} // namespace lve
