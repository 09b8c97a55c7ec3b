/*
 * Turns an image into a relative depth map with one run of a neural network. compute drives the
 * steps: it opens the model session, fits the image into a centred block of the square input,
 * fills the normalised tensor, runs the model, and maps the prediction back to the requested size.
 * The same letterbox serves both ends, so the crop on the way out matches the placement on the way
 * in. The model path and open session live in one process-wide binding that the static methods of
 * AiDepth share.
 */
#include "lv_aidepth.h"

#include "lv_ort.h"

#include <algorithm>
#include <cmath>

namespace lve {

namespace {

constexpr char kModelFile[] = "lv_dmap.onnx";
constexpr double kMean[3] = {0.485, 0.456, 0.406};
constexpr double kStd[3] = {0.229, 0.224, 0.225};
constexpr double kFlatRange = 1e-12;

// Built on first use and kept until exit. If the executable's directory can't be found the default
// path is empty, which modelReadable rejects.
ortdetail::OrtBinding& binding() {
    static ortdetail::OrtBinding b("AI depth", ortload::besideExe(kModelFile));
    return b;
}

// Source index pair and blend fraction of destination index i along an axis.
struct Tap {
    int i0 = 0;
    int i1 = 0;
    double f = 0.0;
};

// Maps the first and last destination samples exactly onto the first and last source samples. With
// srcN 4 and dstN 3, i = 1 gives s = 3 * 1 / 2 = 1.5, so i0 = 1, i1 = 2 and f = 0.5. A single
// destination sample takes source index 0, which also avoids dividing by zero.
Tap tapFor(int i, int srcN, int dstN) {
    const double s = dstN == 1 ? 0.0 : double(srcN - 1) * double(i) / double(dstN - 1);
    Tap t;
    t.i0 = int(s);
    // On the last source sample both taps coincide, so the blend never reads past the end.
    t.i1 = t.i0 + 1 < srcN ? t.i0 + 1 : t.i0;
    if (t.i0 >= srcN) t.i0 = t.i1 = srcN - 1;
    t.f = s - double(t.i0);
    return t;
}

} // namespace

void aiDepthResample(const float* src, int sw, int sh, float* dst, int dw, int dh) {
    if (sw < 1 || sh < 1 || dw < 1 || dh < 1) return;
    // Column taps are the same for each row, so they are worked out once up front.
    std::vector<Tap> cols(static_cast<size_t>(dw));
    for (int j = 0; j < dw; ++j) cols[size_t(j)] = tapFor(j, sw, dw);
    for (int i = 0; i < dh; ++i) {
        const Tap r = tapFor(i, sh, dh);
        const float* row0 = src + size_t(r.i0) * size_t(sw);
        const float* row1 = src + size_t(r.i1) * size_t(sw);
        float* out = dst + size_t(i) * size_t(dw);
        for (int j = 0; j < dw; ++j) {
            const Tap& c = cols[size_t(j)];
            const double top = double(row0[c.i0]) + (double(row0[c.i1]) - double(row0[c.i0])) * c.f;
            const double bottom = double(row1[c.i0]) + (double(row1[c.i1]) - double(row1[c.i0])) * c.f;
            out[j] = float(top + (bottom - top) * r.f);
        }
    }
}

// A 6000 x 4000 image has scale 518 / 6000, giving a 518 x 345 block with offsetX 0 and offsetY
// 86, the odd spare row falling below it. An empty image keeps the default 1 x 1 block.
AiDepthLetterbox aiDepthLetterbox(int width, int height) {
    AiDepthLetterbox lb;
    const double m = double(std::max(width, height));
    if (m < 1.0) return lb;
    const double scale = double(kAiDepthSide) / m;
    // The lower bound matters for very thin images: a height of 5 beside a width of 6000 rounds to
    // 0 and is raised to 1.
    lb.width = int(std::clamp(std::lround(double(width) * scale), 1L, long(kAiDepthSide)));
    lb.height = int(std::clamp(std::lround(double(height) * scale), 1L, long(kAiDepthSide)));
    lb.offsetX = (kAiDepthSide - lb.width) / 2;
    lb.offsetY = (kAiDepthSide - lb.height) / 2;
    return lb;
}

void aiDepthInput(const Image& src, const AiDepthLetterbox& lb, std::vector<float>& input) {
    const size_t side = size_t(kAiDepthSide);
    input.assign(3 * side * side, 0.0f);
    std::vector<float> resampled(size_t(lb.width) * size_t(lb.height));
    for (int c = 0; c < 3; ++c) {
        // Images with fewer than three channels feed plane 0 to all three inputs.
        aiDepthResample(src.plane(src.channels >= 3 ? c : 0), src.width, src.height, resampled.data(),
                        lb.width, lb.height);
        float* plane = input.data() + size_t(c) * side * side;
        // The border is black after normalisation, about -2.12 in the first channel; a plain 0
        // would stand for the mean colour instead.
        std::fill(plane, plane + side * side, float((0.0 - kMean[c]) / kStd[c]));
        for (int y = 0; y < lb.height; ++y) {
            float* dst = plane + size_t(lb.offsetY + y) * side + size_t(lb.offsetX);
            const float* sp = resampled.data() + size_t(y) * size_t(lb.width);
            for (int x = 0; x < lb.width; ++x) {
                const double v = std::clamp(double(sp[x]), 0.0, 1.0);
                dst[x] = float((v - kMean[c]) / kStd[c]);
            }
        }
    }
}

void aiDepthOutput(const float* pred, int predW, int predH, const AiDepthLetterbox& lb, int outW, int outH,
                   Image& out) {
    int kw = predW, kh = predH, x0 = 0, y0 = 0;
    // The offsets count input pixels, so they fit only a prediction of the input's size; any other
    // size is used whole.
    if (predW == kAiDepthSide && predH == kAiDepthSide) {
        kw = lb.width;
        kh = lb.height;
        x0 = lb.offsetX;
        y0 = lb.offsetY;
    }
    std::vector<float> kept(size_t(kw) * size_t(kh));
    for (int y = 0; y < kh; ++y)
        std::copy_n(pred + size_t(y0 + y) * size_t(predW) + size_t(x0), size_t(kw),
                    kept.data() + size_t(y) * kw);

    // The range is taken after cropping so border values can't stretch it. lov is copied out
    // because lo points into kept, which the loop overwrites.
    const auto [lo, hi] = std::minmax_element(kept.begin(), kept.end());
    const double lov = *lo, range = double(*hi) - double(*lo);
    if (range > kFlatRange) {
        const float inv = float(1.0 / range);
        for (float& v : kept) v = (v - float(lov)) * inv;
    } else {
        std::fill(kept.begin(), kept.end(), 0.5f);
    }
    out = Image(outW, outH, 0);
    aiDepthResample(kept.data(), kw, kh, out.plane(0), outW, outH);
}

const std::string& AiDepth::modelPath() {
    return binding().modelPath();
}

void AiDepth::setModelPath(const std::string& path) {
    binding().setModelPath(path);
}

void AiDepth::reset() {
    binding().reset();
}

bool AiDepth::modelPresent() {
    return ortload::modelReadable(binding().modelPath());
}

bool AiDepth::available(std::string* why) {
    return binding().usable("no AI-depth model at ", why);
}

bool AiDepth::compute(const Image& src, int outW, int outH, Image& out, std::string* why) {
    if (!src.usable()) {
        if (why) *why = "empty source image.";
        return false;
    }
    if (outW < 1 || outH < 1) {
        if (why) *why = "bad output size.";
        return false;
    }
    auto& b = binding();
    if (!b.openModelSession("LumivistaAIDepth", why)) return false;

    const AiDepthLetterbox lb = aiDepthLetterbox(src.width, src.height);
    std::vector<float> input;
    aiDepthInput(src, lb, input);
    const int64_t shape[4] = {1, 3, kAiDepthSide, kAiDepthSide};
    std::vector<float> pred;
    int predW = 0, predH = 0;
    const bool ran = b.runOne(
        input.data(), input.size(), shape,
        [&](const ortdetail::OutputView& o, std::string* e) {
            // The type is tested first because the view exposes its data as floats whatever the
            // tensor holds.
            bool ok = o.elementType == 1 && o.dimCount >= 2;
            // Height and width are read from the end, so leading dimensions don't matter: both [1,
            // 518, 518] and [1, 1, 518, 518] give 518 x 518.
            int64_t h = ok ? o.dims[o.dimCount - 2] : 0;
            int64_t w = ok ? o.dims[o.dimCount - 1] : 0;
            // Both sides must fit an image and their product the output's data.
            ok = ok && h >= 1 && w >= 1 && h <= INT32_MAX && w <= INT32_MAX && uint64_t(h) <= o.count &&
                 uint64_t(w) <= o.count / uint64_t(h);
            if (!ok) {
                if (e) *e = "unexpected AI-depth output shape.";
                return false;
            }
            predW = int(w);
            predH = int(h);
            // The values must be copied here, since runOne releases the output tensor once this
            // callback returns.
            pred.assign(o.data, o.data + size_t(h) * size_t(w));
            return true;
        },
        why);
    if (!ran) return false;
    Image result;
    aiDepthOutput(pred.data(), predW, predH, lb, outW, outH, result);
    out = std::move(result);
    return true;
}

} // namespace lve
