// What playback keeps between frames: the compiled flyby, the point preview, the playback depth's
// convergence, the scaled inputs with their buckets, the frame cache and the render set of its last
// build. The render pipeline owns one; the window only forwards to it.
#pragma once

#include "pipeline/Flight3D.h"
#include "pipeline/FrameCache.h"
#include "pipeline/InputBuckets.h"
#include "pipeline/PlaybackFrames.h"

#include "lv_render_flyby.h"

#include <QString>

#include <vector>

struct PlaybackState {
    // The compiled 2-D flyby, one camera per frame.
    std::vector<lve::FlybyCamera> flybyCameras;
    // The compiled 3-D flight and its point-cloud scene (in use while the document's flight3DActive).
    Flight3DStage flight3D;
    // Added to the path-point numbers the timeline shows: the point preview's first point, else 0.
    int flybyPointOffset = 0;
    // A point preview plays a partial script from one path point without touching the stored one.
    bool pointPreviewActive = false;
    QString pointPreviewScript;
    int pointPreviewFrom = 0;
    // The depth shown at screen depth in playback frames.
    double convergence = 0.5;
    // Set while the window pushes text into an editor: apply requests arriving meanwhile are ignored.
    bool suppressFlybyApply = false;
    // What the flyby status line says after the last compile or change of the script.
    QString flybyStatus;
    // A status text for after the next render pass (a cancelled rebuild says so over the preview's).
    QString notice;

    // The single scaled inputs at the preview fraction and the buckets of zooming frames.
    ScaledInputs scaled;
    bool scaledInputsInUse = false;
    double frameCacheFraction = 0.0; // fraction of the last flyby build (0: none)
    InputBuckets buckets;

    FrameCache frames;
    // The inputs of the last build, kept for the frames the budget left to render live.
    PlaybackRenderSet renderSet;
    // The flyby buffers of the frames rendered live (on the user-interface thread), kept from one
    // frame to the next while a playback runs.
    lve::FlybyFrameBuffers liveBuffers;
    // The float frame and the two display pictures (taking turns) of the live frames, kept from one
    // frame to the next: a 24-megapixel frame in fresh memory costs more than rendering it.
    lve::Image liveFrame;
    QImage liveShown[2];
    int liveTurn = 0;

    PlaybackState() = default;
    PlaybackState(const PlaybackState&) = delete;
    PlaybackState& operator=(const PlaybackState&) = delete;
    // Workers still making frames read the flight, the scene and the render set: they stop before
    // any of these goes.
    ~PlaybackState() { frames.halt(); }

    // Forgets the scaled inputs and buckets (flyby playback stopped).
    void clearScaledInputs() {
        frames.halt();
        scaled.clear();
        scaledInputsInUse = false;
        frameCacheFraction = 0.0;
        buckets.clear();
        renderSet.buckets.clear();
        frames.forgetKey();
        liveBuffers = lve::FlybyFrameBuffers();
        liveFrame = lve::Image();
        liveShown[0] = liveShown[1] = QImage();
    }
    // A new document: no flyby, no point preview, no frames.
    void reset() {
        frames.clearFrames();
        flybyCameras.clear();
        flight3D.leave();
        flybyPointOffset = 0;
        pointPreviewActive = false;
        pointPreviewScript.clear();
        pointPreviewFrom = 0;
        convergence = 0.5;
        flybyStatus.clear();
        clearScaledInputs();
        frames.clearFrames();
    }
};
