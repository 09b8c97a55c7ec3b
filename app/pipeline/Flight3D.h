// The 3-D flight side of playback as a stage of the pipeline: the compiled flight with its cameras,
// the point-cloud scene built from the render base, the playback depth and the stars, the key the
// scene was built with and the key of the scene the graphics card holds. The rules that need no
// window live here as functions (the scene key, the compile's scene-shaping test, the stereo eye
// camera, the render settings of a frame, the status texts), so tests reach them directly.
#pragma once

#include "lv_flight3d.h"
#include "lv_render3d.h"

#include <QString>

#include <cstdint>
#include <vector>

struct Flight3DStage {
    // The compiled flight; the defaults until the first successful compile.
    lve::Script3D flight;
    // One camera per frame.
    std::vector<lve::Camera3D> cameras;
    // The point cloud and star points; a scene without cloud points counts as none.
    lve::Scene3D scene;
    // The scene key the scene was last built with (empty: build it).
    QString builtKey;
    // The scene key of the scene last uploaded to the graphics card.
    QString uploadedKey;
    // How often the scene was built (tests and the benchmark read it).
    int sceneBuilds = 0;
    // The flight text the flight and cameras were last compiled from (empty: none): compiling it
    // again changes nothing, so frames being made from them go on.
    QString compiledText;

    bool hasScene() const { return !scene.cloud.empty(); }
    // Leaves flight mode: no cameras, an empty default scene, no built key. The uploaded key stays:
    // the graphics card still holds that scene.
    void leave() {
        cameras.clear();
        scene = lve::Scene3D();
        builtKey.clear();
        compiledText.clear();
    }
};

// Everything the scene is built from, as its key reads it.
struct Scene3DKeyInputs {
    uint64_t finalDepthKey = 0;
    int imageGeneration = 0;
    uint64_t detectionKey = 0;
    int starCount = 0;
    lve::Scene3DParams scene; // depth scale, star depth scale and particle budget are read
    int starDepthModel = 0;
    float starPlane = 0.5f;
    float starRange = 0.9f;
    float starFloatation = 1.0f;
    double convergence = 0.5; // the playback convergence: the scene's reference depth follows it
};

// "%1|%2|%3|%4|%5|%6|%7|sd%8|%9|%10|%11|c%12": the inputs in that order, numbers of the flight in
// their shortest exact form, the convergence with 7 significant digits.
QString scene3DKey(const Scene3DKeyInputs& in);

// The shortest general-format text that reads back as exactly x.
QString shortestNumber(double x);

// True when a recompiled flight must rebuild the scene: its particle budget, depth scale, star
// depth scale, reference distance, star plane, range or floatation differ (a value that is not a
// number counts as changed).
bool sceneShapingChanged(const lve::Script3D& before, const lve::Script3D& after);

// The scene settings of a flight with the reference depth set to the convergence (limited to 0..1).
lve::Scene3DParams flightSceneParams(const lve::Script3D& flight, double convergence);

// The render settings of a flight at w x h. With fallback, a side below 1 keeps the flight's own.
lve::Render3DParams flightRenderParams(const lve::Script3D& flight, int w, int h, bool fallback);

// The unit side axis of a camera's stereo baseline, roll applied: (1, 0, 0) for a camera looking
// at its own position or straight up or down.
lve::Vec3d stereoSideAxis(const lve::Camera3D& camera);

// The baseline between the two eyes: parallax x reference distance (0.96 when the flight's is 0.001
// or less), over the focal length in pixels of the camera's field of view at height h when that is
// above 1.
double stereoBaseline(const lve::Camera3D& camera, double parallaxAmount, double flightRefDist, int h);

// The camera of one eye: moved by -eye x baseline / 2 along the side axis.
lve::Camera3D stereoEyeCamera(const lve::Camera3D& camera, double eye, double parallaxAmount,
                              double flightRefDist, int h);

// Point-cloud render threads of one frame when `workers` frames render at once on `hardware`
// threads (0: ask the system): the share that keeps the total at the hardware count, at least 1.
int render3DThreadShare(int workers, int hardware = 0);

// How the workers of a flight's frame-cache build share the hardware: how many frames render at
// once, and for each the point-cloud renderer's threads and the bands of its one thread. Every
// worker holds a frame's scratch (its float frame, the renderer's splat buffers and the blur's
// plane: about kFlightWorkerBytesPerPixel per pixel for each renderer thread), so at the sizes
// of a large photograph min(frames, hardware) workers would hold gigabytes at once. Past
// kFlightWorkersBytes together, fewer workers render, each on one renderer thread drawn in bands
// over its share of the hardware: the bytes of one thread, a fraction of the memory.
struct FlightWorkerPlan {
    int workers = 1;
    int threads = 1; // the renderer threads of each frame (render3DThreadShare when not capped)
    int bands = 1;   // with one renderer thread, the threads that draw its bands
};
inline constexpr int64_t kFlightWorkerBytesPerPixel = 28;
inline constexpr int64_t kFlightWorkersBytes = int64_t(512) << 20;
FlightWorkerPlan flightWorkerPlan(int cached, int hardware, int64_t framePixels);

// The timeline's path-point suffix of frame i of a flight: ", p%1" with the camera's segment plus
// the point offset when the segment is above 0, else empty.
QString flightTimelineSuffix(const std::vector<lve::Camera3D>& cameras, int i, int pointOffset);

// What the flyby status line says after a 3-D compile: "3D path error - %1" on a parse failure,
// else "Compiled: %1 frames (3D flight)." with the first warning of the editable flight appended.
QString flight3DCompileStatus(const QString& text, bool ok, const std::string& error, int frames);

// What the flyby status line says about a stored flight before it is compiled.
QString flight3DScriptStatus(const QString& text);
