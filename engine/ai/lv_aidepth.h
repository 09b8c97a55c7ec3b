// AI depth: a monocular depth network (518 x 518 input) run through ONNX
// Runtime gives a relative depth map, one of the cues that depth synthesis
// blends.
//
// Model contract: first input float [1, 3, 518, 518], normalised per channel
// with the ImageNet mean and deviation; first output with at least two
// dimensions whose last two are its height and width.
#pragma once

#include "lv_engine.h"

#include <string>
#include <vector>

namespace lve {

class AiDepth {
public:
    // The configured model file; by default "lv_dmap.onnx" beside the executable.
    static const std::string& modelPath();
    // Stores a different path and releases the open session; an equal path
    // changes nothing. Only an absolute path can name a usable model.
    static void setModelPath(const std::string& path);
    // Releases the open session and its options; the runtime stays bound.
    static void reset();
    // True when the model file can be read (ONNX Runtime is not asked).
    static bool modelPresent();
    // True when ONNX Runtime is bound and the model file can be read; otherwise
    // false with the binding's reason or "no AI-depth model at <path>".
    static bool available(std::string* why = nullptr);
    // out becomes the depth map of src at outW x outH (one channel, kind 0,
    // 0..1, the model's orientation kept). False with the reason in *why on
    // failure; out is then untouched.
    static bool compute(const Image& src, int outW, int outH, Image& out, std::string* why = nullptr);
};

// ---- Pre- and post-processing, shared by compute and its benchmark ----------

inline constexpr int kAiDepthSide = 518;

// Where the image sits inside the square model input: the longer side fills
// 518 and the image is centred.
struct AiDepthLetterbox {
    int width = 1;   // nw
    int height = 1;  // nh
    int offsetX = 0; // offX
    int offsetY = 0; // offY
};
AiDepthLetterbox aiDepthLetterbox(int width, int height);

// input becomes the 3 x 518 x 518 normalised tensor of src (usable) placed by lb.
void aiDepthInput(const Image& src, const AiDepthLetterbox& lb, std::vector<float>& input);

// out becomes the depth map from a prediction of predW x predH floats: cropped
// to the letterboxed block when the prediction is 518 x 518, normalised to
// 0..1 (0.5 everywhere when flat) and resampled to outW x outH.
void aiDepthOutput(const float* pred, int predW, int predH, const AiDepthLetterbox& lb, int outW, int outH,
                   Image& out);

// Corner-aligned bilinear resampling of one plane of sw x sh floats to dw x dh.
void aiDepthResample(const float* src, int sw, int sh, float* dst, int dw, int dh);

} // namespace lve
