// The frames of a 2-D flyby: one camera per frame over the 2.5-D image.
#pragma once

#include "lv_engine.h"

#include <cstdint>
#include <vector>

namespace lve {

struct Star; // lv_stars.h

// The camera of one flyby frame. The defaults are the template from which the
// script compiler and makeSimpleFlyby start every frame.
struct FlybyCamera {
    double centerX = 0.0;      // view centre, image pixels from the left edge
    double centerY = 0.0;      // view centre, image pixels from the top edge
    double zoom = 1.0;         // 1 shows the whole frame window
    double warp = 0.0;         // depth warp handed to the eye renderer as its scale; 0 = none
    double roll = 0.0;         // rotation of the view, degrees
    double swayAngle = -1e9;   // wiggle direction, degrees; <= -1e8 = the project's wigglePathAngle
    double wiggleAmp = -1.0;   // wiggle amplitude in eye-offset units; negative = not set
    int32_t wigglePeriod = -1; // period in script frames as last set; -1 = not set (not read here)
    double wigglePhase = 0.0;  // radians, in [0, 2 pi)
    int32_t fps = 24;          // frame rate of the clip
    int32_t waypoint = -1;     // Interactive Path point that produced the frame; -1 = plain code
    int32_t sourceLine = 0;    // 1-based script line that produced the frame; 0 = built in
};

// Buffers a caller keeps from one flyby frame to the next (one per thread that
// renders frames), so that a run of frames reuses them instead of allocating
// and clearing a full-size eye view for every frame.
struct FlybyFrameBuffers {
    Image view;                     // the eye view, or (2-D warp) only the part the last frame read
    Image viewDepth;                // its depth, when stars are hidden behind the scene
    std::vector<uint64_t> warpKeys; // the depth warp's working buffer
    // Warp the whole eye view instead of only the part the frame reads (the
    // frame is the same either way; this only costs time).
    bool wholeView = false;
    // Set by a caller whose every frame through these buffers reads the same
    // depth map, unchanged (an export, a benchmark): the depth map's row
    // ranges, which bound how far the depth warp moves pixels, are then read
    // once and kept in `depthRows` instead of from the whole map every frame.
    // Frames are the same either way. Leave it false when the map can change
    // in place between frames (a kept list of another height is rebuilt, but
    // changed samples cannot be seen).
    bool sameDepth = false;
    std::vector<float> depthRows; // see sameDepth; empty until the first frame
    // Whether the depth warp may first place only the pixels a few beyond
    // the part of the view the frame reads; cleared by the first frame one
    // of whose holes is filled from farther away, which is then warped again
    // (see detail::renderEyeRegion). Frames are the same either way.
    bool narrowHoles = true;
    // The most threads one frame's passes use: 0 or less as many as each
    // pass is worth (a frame rendered alone, shown while the user waits)
    // within any cap the calling thread already has (a frame cache worker's
    // share of the threads); 1 the calling thread only, for a caller that
    // renders frames on several threads at once, one per core (an export, a
    // frame cache): the frame is the same, its processor time lower.
    int threads = 0;
};

// `out` becomes one finished flyby frame of `source` (depth map `depth`, of the
// source's size): the eye view warped by the camera's warp and wiggle (plus
// `eye` in x: -1 / +1 for the two eyes of a stereo pair), its star layer (the
// stars image pair when both are given and the first is usable, else the
// sprites of `stars`), the camera's window of the image (the project's flyby
// frame size divided by the zoom, kept inside the image) resampled to
// outWidth x outHeight (0 or less: the frame size) and rolled, with the
// corners a roll uncovers filled from a blurred copy, then the post grade.
// `ongoingWiggle` lets frames without an amplitude of their own wiggle with
// the project's amplitude. Keeps no state: any number of threads may render
// frames at once, each into its own output (and its own `buffers`, when
// given). Only the part of the eye view the frame reads is warped. An
// unusable source gives an empty output.
void renderFlybyFrame(const Image& source, const Image& depth, const FlybyCamera& camera, bool ongoingWiggle,
                      double convergence, const LVParams& params, Image& out,
                      const std::vector<Star>* stars = nullptr, const Image* starsImage = nullptr,
                      const Image* starsDepth = nullptr, double eye = 0.0, int outWidth = 0,
                      int outHeight = 0, FlybyFrameBuffers* buffers = nullptr);

// `cameras` becomes the built-in flyby of `frameCount` frames (at least 1) for
// a width x height image: one circle around the centre with the zoom rising
// from 1 to 1.7 and back, a light warp and three wiggle cycles, looping
// without a seam.
void makeSimpleFlyby(int frameCount, int width, int height, std::vector<FlybyCamera>& cameras);

} // namespace lve
