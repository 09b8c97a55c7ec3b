// What one playback frame is rendered from, and the key of a frame-cache build.
#pragma once

#include "pipeline/InputBuckets.h"
#include "pipeline/ShownFrame.h"

#include "lv_render_flyby.h"

#include <QImage>
#include <QString>

#include <functional>
#include <vector>

// The render set of one cache build, taken on the user-interface thread before any worker starts
// and only read while they run. Image and star pointers are borrowed from the document, the
// pipeline or the scaled inputs, which stay unchanged during the build.
struct PlaybackRenderSet {
    enum class Kind { Parallax, Flyby2D, Flight3D };
    Kind kind = Kind::Parallax;
    const lve::Image* base = nullptr;
    const lve::Image* depth = nullptr;
    const std::vector<lve::Star>* stars = nullptr; // null: none
    lve::LVParams params;                          // private copy
    std::vector<lve::FlybyCamera> cameras;         // private copy (flyby)
    int width = 0;                                 // frame size W x H
    int height = 0;
    int total = 0;
    double amplitude = 0.0;
    double convergence = 0.0;
    bool ongoingWiggle = false;
    std::vector<BucketRef> buckets; // one per cached frame, or empty; entries may be null
    // 3-D flight frames (thread-safe): renders frame i at w x h into out; false on failure.
    std::function<bool(int, int, int, lve::Image&)> render3D;
    // Valid when the cache keeps its frames at the size the preview shows them.
    ShownGeometry shown;
};

// Frame size of a playback: the depth image's size, and for a 2-D flyby each side lowered to the
// parameters' flyby frame cap when that is above 0 and smaller.
void playbackFrameSize(const lve::Image& depth, const lve::LVParams& p, bool flyby2D, int& w, int& h);

// Frames of a playback: parallax motion wiggleFrames (30 below 1); a flyby the 3-D flight's camera
// count when a flight is active, else the 2-D camera count.
int playbackTotalFrames(bool flyby, int wiggleFrames, bool flight3D, int flightCameras, int flybyCameras);

// Frame i of the set as a display image; null when it cannot be rendered. Thread-safe as long as each
// thread passes its own buffers (or none): a 2-D flyby frame keeps its eye view in them, so the next
// frame rendered with them reuses the memory instead of allocating a full-size view again.
QImage renderPlaybackSetFrame(const PlaybackRenderSet& set, int i, lve::FlybyFrameBuffers* buffers = nullptr);
// The same, the float frame rendered into *frame (its memory reused from the thread's last frame)
// and, when reuse is given, the display picture written into *reuse when nothing else holds it.
// Without `frame`, a parallax frame whose sweep is horizontal goes band by band straight into the
// picture: no float frame at all.
QImage renderPlaybackSetFrame(const PlaybackRenderSet& set, int i, lve::FlybyFrameBuffers* buffers,
                              lve::Image* frame, QImage* reuse);

// Frame i rendered whole into picture (reused when nothing else holds it; a worker's own) and painted
// as set.shown shows it: the frame the cache keeps. Null when the frame cannot be rendered.
QImage renderShownPlaybackFrame(const PlaybackRenderSet& set, int i, lve::FlybyFrameBuffers* buffers,
                                lve::Image* frame, QImage& picture);

// Everything a cache build depends on, gathered by its owner.
struct FrameKeyInputs {
    QString paramsText; // parameter text (frame rate of parallax motion already zeroed)
    int imageGeneration = 0;
    bool flyby = false;
    bool flight3D = false;
    int frameCount = 0; // 0 for parallax motion
    double previewFraction = 1.0;
    double convergence = 0.0;
    bool ongoingWiggle = false;
    QString sceneKey;
    QString finalDepthKey;
    QString flybyScript;
    bool pointPreviewActive = false;
    QString pointPreviewScript;
    int pointPreviewFrom = 0;
    int starCount = 0;
    bool syntheticActive = false;
    QString shownKey; // the preview geometry the frames are kept for; empty for full pictures
};

QString frameCacheKey(const FrameKeyInputs& in);
