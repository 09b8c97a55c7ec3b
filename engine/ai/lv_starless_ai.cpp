/*
 * Takes the stars out of an image by passing it through an ONNX model tile by tile and blending
 * the results into one picture. The tiling code knows nothing of the runtime: it reaches the
 * network through a TileModel callback, and the run method supplies one that wraps the shared
 * binding. Each tile is cut out, zero-padded, run, then added to a weighted sum, which is divided
 * by the summed weights once the last tile is in. The session must be open before the first tile,
 * so run opens it before the tiling starts.
 */
#include "lv_starless_ai.h"

#include "lv_ort.h"

#include <algorithm>
#include <cstring>

namespace lve {

namespace {

constexpr char kModelFile[] = "lv_stls.onnx";
constexpr int kPadMultiple = 16;

// Built on first use and then shared by the static methods, so a session opened by one run serves
// the next until a reset or a path change.
ortdetail::OrtBinding& binding() {
    static ortdetail::OrtBinding b("AI star separation", ortload::besideExe(kModelFile));
    return b;
}

// Rounds up to the next multiple of 16: 500 becomes 515 / 16 * 16 = 512, while 512 stays 512.
int padded(int extent) {
    return (extent + kPadMultiple - 1) / kPadMultiple * kPadMultiple;
}

} // namespace

// Capping the overlap at half the tile keeps the stride at half a tile or more, so the loop over
// tile starts always advances. The defaults 512 and 64 give a stride of 448.
StarlessTiling starlessTiling(int tile, int overlap) {
    StarlessTiling t;
    t.tile = std::max(tile, 64);
    t.overlap = overlap < 0 ? 0 : std::min(overlap, t.tile / 2);
    t.stride = t.tile - t.overlap;
    return t;
}

// Stops at the first tile that reaches the end of the axis. With n = 1000, tile 512 and stride 448
// the starts are 0, 448 and 896, and the caller clips the last tile to 104.
std::vector<int> starlessTileStarts(int n, const StarlessTiling& t) {
    std::vector<int> starts;
    if (n < 1) return starts;
    int s = 0;
    starts.push_back(s);
    // 64-bit sums: a start near INT_MAX plus the tile side must not wrap.
    while (int64_t(s) + t.tile < n && int64_t(s) + t.stride < n) {
        s += t.stride;
        starts.push_back(s);
    }
    return starts;
}

// The ramp starts at 1 / (overlap + 1), not 0, so outermost pixels still carry weight. With
// overlap 64, two full neighbouring tiles weigh (64 - j) / 65 and (j + 1) / 65 at shared index j,
// which add up to 1. In an extent shorter than two overlaps the smaller ramp wins.
float starlessRamp(int i, int n, int overlap) {
    if (n < 2 || overlap < 1) return 1.0f;
    float w = 1.0f;
    const float denom = float(overlap + 1);
    if (i < overlap) w = std::min(w, float(i + 1) / denom);
    if (i >= n - overlap) w = std::min(w, float(n - i) / denom);
    return w;
}

bool separateInTiles(const Image& src, Image& out, const TileModel& model, std::string* why,
                     const TileProgress& progress, int tile, int overlap) {
    if (!src.usable()) {
        if (why) *why = "empty source image.";
        return false;
    }
    const StarlessTiling t = starlessTiling(tile, overlap);
    const std::vector<int> xs = starlessTileStarts(src.width, t);
    const std::vector<int> ys = starlessTileStarts(src.height, t);
    const int total = int(xs.size() * ys.size());
    if (progress) progress(0, total);

    // The result is built aside and handed over only when every tile ran, so a
    // failing tile never leaves unnormalised sums in the caller's image.
    Image acc(src.width, src.height, 1);
    std::vector<float> weight(acc.planeSize(), 0.0f);
    const size_t W = size_t(src.width);
    const int inPlanes = src.channels >= 3 ? 3 : 1;

    std::vector<float> input;
    std::vector<float> output;
    std::vector<float> wx, wy;
    int done = 0;
    for (int y0 : ys) {
        for (int x0 : xs) {
            const int tw = std::min(t.tile, src.width - x0);
            const int th = std::min(t.tile, src.height - y0);
            const int pw = padded(tw);
            const int ph = padded(th);
            const size_t plane = size_t(pw) * size_t(ph);
            // Refilling with zeros also wipes the previous tile, so the padding at the right and
            // bottom holds no old pixels.
            input.assign(3 * plane, 0.0f);
            for (int c = 0; c < 3; ++c) {
                // An image with fewer than three channels feeds its first plane to all three
                // inputs.
                const float* sp = src.plane(c < inPlanes ? c : 0);
                float* dp = input.data() + size_t(c) * plane;
                for (int r = 0; r < th; ++r)
                    std::memcpy(dp + size_t(r) * pw, sp + size_t(y0 + r) * W + size_t(x0),
                                size_t(tw) * sizeof(float));
            }
            // Emptied so that a model that writes nothing fails the size check instead of passing
            // off the previous tile's result.
            output.clear();
            if (!model(input, pw, ph, output, why)) return false;
            if (output.size() < 3 * plane) {
                if (why) *why = "unexpected model output shape.";
                return false;
            }

            wx.resize(size_t(tw));
            wy.resize(size_t(th));
            for (int k = 0; k < tw; ++k) wx[size_t(k)] = starlessRamp(k, tw, t.overlap);
            for (int r = 0; r < th; ++r) wy[size_t(r)] = starlessRamp(r, th, t.overlap);
            for (int r = 0; r < th; ++r) {
                const size_t row = size_t(y0 + r) * W + size_t(x0);
                float* wrow = weight.data() + row;
                for (int k = 0; k < tw; ++k) wrow[k] += wy[size_t(r)] * wx[size_t(k)];
                for (int c = 0; c < 3; ++c) {
                    // Rows are pw apart but only tw values are read, which drops the padding.
                    const float* op = output.data() + size_t(c) * plane + size_t(r) * pw;
                    float* ap = acc.plane(c) + row;
                    for (int k = 0; k < tw; ++k) ap[k] += op[k] * (wy[size_t(r)] * wx[size_t(k)]);
                }
            }
            ++done;
            if (progress) progress(done, total);
        }
    }

    const size_t n = acc.planeSize();
    for (int c = 0; c < 3; ++c) {
        float* p = acc.plane(c);
        for (size_t i = 0; i < n; ++i) {
            float v = p[i];
            // Needed because image borders and clipped tiles have weights that do not add up to 1.
            if (weight[i] > 1e-6f) v /= weight[i];
            p[i] = std::clamp(v, 0.0f, 1.0f);
        }
    }
    // src is read until the last tile, so replacing out only here lets both name the same image.
    out = std::move(acc);
    return true;
}

const std::string& StarlessAI::modelPath() {
    return binding().modelPath();
}

void StarlessAI::setModelPath(const std::string& path) {
    binding().setModelPath(path);
}

void StarlessAI::reset() {
    binding().reset();
}

bool StarlessAI::available(std::string* why) {
    return binding().usable("no model file at ", why);
}

bool StarlessAI::run(const Image& src, Image& out, std::string* why, const TileProgress& progress, int tile,
                     int overlap) {
    if (!src.usable()) {
        if (why) *why = "empty source image.";
        return false;
    }
    auto& b = binding();
    if (!b.openModelSession("Lumivista", why)) return false;

    const TileModel model = [&b](const std::vector<float>& input, int pw, int ph, std::vector<float>& output,
                                 std::string* err) {
        const int64_t shape[4] = {1, 3, ph, pw};
        const size_t plane = size_t(pw) * size_t(ph);
        return b.runOne(
            input.data(), input.size(), shape,
            [&](const ortdetail::OutputView& o, std::string* e) {
                // Dimensions are counted from the end, so a leading batch dimension may be present
                // or absent; dimCount is tested first to keep those indices valid.
                const bool shapeOk = o.elementType == 1 && o.dimCount >= 3 && o.dims[o.dimCount - 3] >= 3 &&
                                     o.dims[o.dimCount - 2] == ph && o.dims[o.dimCount - 1] == pw &&
                                     o.count >= 3 * plane;
                if (!shapeOk) {
                    if (e) *e = "unexpected model output shape.";
                    return false;
                }
                // Copied because the runtime's output is released before runOne returns; channels
                // past the third are dropped.
                output.assign(o.data, o.data + 3 * plane);
                return true;
            },
            err);
    };
    return separateInTiles(src, out, model, why, progress, tile, overlap);
}

} // namespace lve
