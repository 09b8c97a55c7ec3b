#include "export/VideoFrameRenderer.h"

#include "export/VideoExportPlan.h"

#include "lv_stereo.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

namespace videoexport {

namespace {

// v x 255 + 0.5 truncated and clamped to 0..255, NaN giving 0; written without branches so the row
// loop vectorises (a NaN fails the first comparison).
inline uchar toByte(float v) {
    float s = v * 255.0f + 0.5f;
    s = s > 0.0f ? s : 0.0f;
    s = s < 255.0f ? s : 255.0f;
    return uchar(int(s));
}

// One eye (eye value 0 for mono) of frame f.
void renderEye(const FrameSnapshot& s, int f, double eye, lve::Image& out) {
    const std::vector<lve::Star>* stars = s.hasStars ? &s.starList : nullptr;
    switch (s.kind) {
    case FrameSnapshot::Kind::Flight3D:
        if (s.flight && s.base) s.flight(f, s.base->width, s.base->height, eye, out);
        break;
    case FrameSnapshot::Kind::Flyby:
        if (s.base && f >= 0 && size_t(f) < s.cameras.size()) {
            // A set of buffers for this render only; the frame is the same with or without them.
            std::unique_ptr<lve::FlybyFrameBuffers> buffers =
                s.flybyBuffers ? s.flybyBuffers->take() : std::make_unique<lve::FlybyFrameBuffers>();
            lve::renderFlybyFrame(*s.base, s.depth, s.cameras[size_t(f)], s.ongoingWiggle, s.convergence,
                                  s.params, out, stars, nullptr, nullptr, eye, s.eyeWidth, s.eyeHeight,
                                  buffers.get());
            if (s.flybyBuffers) s.flybyBuffers->giveBack(std::move(buffers));
        }
        break;
    case FrameSnapshot::Kind::Parallax:
        if (s.base)
            lve::renderWiggleFrame(*s.base, s.depth, f, s.frameCount, s.amplitude, s.convergence, s.params,
                                   out, stars, nullptr, nullptr, eye);
        break;
    }
}

} // namespace

void FrameSnapshot::setFlyby(const std::vector<lve::FlybyCamera>& flybyCameras, int frameWidth,
                             int frameHeight) {
    kind = Kind::Flyby;
    cameras = flybyCameras;
    frameCount = int(cameras.size());
    if (frameWidth > 0 && frameHeight > 0) {
        eyeWidth = frameWidth;
        eyeHeight = frameHeight;
    }
}

std::unique_ptr<lve::FlybyFrameBuffers> FlybyBufferPool::take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) {
        auto buffers = std::make_unique<lve::FlybyFrameBuffers>();
        // A pool lives with one snapshot, whose depth map never changes: its row ranges are read once.
        buffers->sameDepth = true;
        return buffers;
    }
    std::unique_ptr<lve::FlybyFrameBuffers> buffers = std::move(free_.back());
    free_.pop_back();
    return buffers;
}

void FlybyBufferPool::giveBack(std::unique_ptr<lve::FlybyFrameBuffers> buffers) {
    if (!buffers) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(buffers));
}

QImage toRgb888(const lve::Image& image) {
    if (!image.usable()) return {};
    const size_t plane = image.planeSize();
    const bool colour = image.channels >= 3;
    if (image.data.size() < plane * size_t(colour ? 3 : 1)) return {};
    QImage out(image.width, image.height, QImage::Format_RGB888);
    if (out.isNull()) return {};
    const float* r = image.plane(0);
    const float* g = colour ? image.plane(1) : r;
    const float* b = colour ? image.plane(2) : r;
    for (int y = 0; y < image.height; ++y) {
        uchar* line = out.scanLine(y);
        const size_t row = size_t(y) * size_t(image.width);
        for (int x = 0; x < image.width; ++x) {
            line[3 * x] = toByte(r[row + x]);
            line[3 * x + 1] = toByte(g[row + x]);
            line[3 * x + 2] = toByte(b[row + x]);
        }
    }
    return out;
}

bool renderFrame(const FrameSnapshot& s, int f, QImage& out) {
    lve::Image frame;
    if (s.stereo3d == Mono) {
        renderEye(s, f, 0.0, frame);
    } else {
        lve::Image a, b;
        renderEye(s, f, 1.0, a);
        renderEye(s, f, -1.0, b);
        if (!a.usable() || !b.usable()) return false;
        const lve::Image& left = s.params.swapEyes ? b : a;
        const lve::Image& right = s.params.swapEyes ? a : b;
        const int w = s.eyeWidth, h = s.eyeHeight;
        switch (s.stereo3d) {
        case Anaglyph:
            lve::makeAnaglyph(left, right, frame, s.params.anaglyphMode, 1.0, 1.0, 1.0);
            break;
        case SideBySideFull:
            lve::packEyes(left, right, frame, true, w, h);
            break;
        case SideBySideHalf:
            lve::packEyes(left, right, frame, true, w / 2, h);
            break;
        case TopBottom:
            lve::packEyes(left, right, frame, false, w, h / 2);
            break;
        default:
            return false;
        }
    }
    out = toRgb888(frame);
    return !out.isNull();
}

int engineThreadsPerWorker(int workers) {
    const int hardware = std::max(1, int(std::thread::hardware_concurrency()));
    return std::max(1, hardware / std::max(1, workers));
}

std::int64_t workingBytesPerFrame(const FrameSnapshot& s) {
    const std::int64_t eye = std::int64_t(std::max(0, s.eyeWidth)) * std::max(0, s.eyeHeight) * 3 * 4;
    // Mono: the frame and about two work images of the renderer; stereo: two eyes, their work images
    // and the combined frame.
    std::int64_t bytes = eye * (s.stereo3d == Mono ? 3 : 6);
    // A flyby render also holds an eye view of the whole source (and its depth when stars can be
    // hidden), whatever the frame's size.
    if (s.kind == FrameSnapshot::Kind::Flyby && s.base && s.base->usable())
        bytes += std::int64_t(s.base->planeSize()) *
                 (s.base->channels + (s.params.starOcclusion > 0.0f ? 1 : 0)) * std::int64_t(sizeof(float));
    return bytes;
}

} // namespace videoexport
