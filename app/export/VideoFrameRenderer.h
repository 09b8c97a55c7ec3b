// One video frame of the parallax motion, the 2-D flyby or the 3-D flight, rendered on a worker thread
// from a snapshot taken once per export: mono, or two eyes combined into anaglyph, side-by-side or
// top-bottom. Workers only read the snapshot (and the images it points to, which the window keeps
// unchanged while it is busy with the export).
#pragma once

#include "lv_engine.h"
#include "lv_params.h"
#include "lv_render_flyby.h"
#include "lv_stars.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace videoexport {

// The flyby renderer's eye-view buffers of one export. Each frame render in progress holds a set of
// its own and hands it back when done, so a worker's next frame reuses a full-size eye view instead
// of allocating and clearing one (the pipeline starts its workers afresh for every batch, so the sets
// are kept here rather than by the threads). The sets go when the snapshot goes.
class FlybyBufferPool {
public:
    std::unique_ptr<lve::FlybyFrameBuffers> take();
    void giveBack(std::unique_ptr<lve::FlybyFrameBuffers> buffers);

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<lve::FlybyFrameBuffers>> free_;
};

struct FrameSnapshot {
    enum class Kind { Parallax, Flyby, Flight3D };
    Kind kind = Kind::Parallax;
    lve::LVParams params;
    const lve::Image* base = nullptr; // the starless base every render starts from
    lve::Image depth;                 // the final depth map
    std::vector<lve::FlybyCamera> cameras;
    double convergence = 0.5;
    double amplitude = 0.0;
    bool ongoingWiggle = false;
    std::vector<lve::Star> starList;
    bool hasStars = false; // renders get the star list (else no stars pointer)
    int frameCount = 0;
    int eyeWidth = 0;
    int eyeHeight = 0;
    int stereo3d = 0; // 0 2-D, 1 anaglyph, 2 side-by-side full, 3 side-by-side half, 4 top-bottom
    // 3-D flight frames (frame, width, height, eye value: 0 mono, +1 / -1 the two eyes, out); they
    // must be safe to call from several threads at once.
    std::function<void(int, int, int, double, lve::Image&)> flight;
    // Scratch the workers write (only through the pool's lock), not frame inputs.
    std::shared_ptr<FlybyBufferPool> flybyBuffers = std::make_shared<FlybyBufferPool>();

    // A 2-D flyby of these cameras, each eye frameWidth x frameHeight (the eye size stays as it
    // is when that size is empty).
    void setFlyby(const std::vector<lve::FlybyCamera>& flybyCameras, int frameWidth, int frameHeight);
};

// Renders frame f of the snapshot into out (Format_RGB888). False when the renderer left its output
// empty or the eyes could not be combined.
bool renderFrame(const FrameSnapshot& snapshot, int f, QImage& out);

// Memory one frame's render needs besides its finished 8-bit frame: its float eye images, the
// combined image and the renderer's own work images, for a flyby the eye view of the whole source
// (an estimate that errs high).
std::int64_t workingBytesPerFrame(const FrameSnapshot& snapshot);

// Threads each frame render may use inside the engine while `workers` frames render at once: the
// hardware's threads shared out, at least 1, so the machine is used without being oversubscribed.
int engineThreadsPerWorker(int workers);

// An engine image as 24-bit RGB: planes 0..2 give red, green and blue, a one-plane image is grey; each
// byte is v x 255 + 0.5 truncated and clamped, NaN giving 0. Null when the image is not usable or its
// samples fall short.
QImage toRgb888(const lve::Image& image);

} // namespace videoexport
