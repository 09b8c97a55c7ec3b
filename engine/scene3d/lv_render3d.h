// 3-D flight rendering: the camera of one frame, the point-cloud scene and the
// settings that build and render it, plus the one camera basis and projection
// that the processor renderer, the OpenGL renderer and the frame expansion share.
//
// World frame: the source image is one unit high and width / height units wide,
// centred on the origin in the plane z = 0; x grows to the right, y downward
// (the image's row direction) and z away from the viewer (greater z is farther).
#pragma once

#include "lv_engine.h"
#include "lv_stars.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace lve {

// One 3-D camera (one frame of a flight).
struct Camera3D {
    double posX = 0.0; // position in world units
    double posY = 0.0;
    double posZ = 0.0;
    double lookX = 0.0; // the point the camera looks at
    double lookY = 0.0;
    double lookZ = 0.0;
    double roll = 0.0; // degrees about the viewing axis
    double fov = 55.0; // vertical field of view, degrees
    int segment = 0;   // flight-path segment of the frame; renderers ignore it
};

// One particle of the cloud. Exactly six consecutive floats: the OpenGL
// renderer uploads a list of them as it lies in memory.
struct CloudPoint {
    float x = 0.0f; // position as on the z = 0 plane (see frustumScale)
    float y = 0.0f;
    float z = 0.0f;
    float r = 0.0f; // mean colour of the grid cell, source 0..1 values
    float g = 0.0f;
    float b = 0.0f;
};
static_assert(sizeof(CloudPoint) == 24, "CloudPoint must be six packed floats");

// One star of the scene with a copy of its sprite.
struct StarPoint {
    float x = 0.0f; // centre as on the z = 0 plane
    float y = 0.0f;
    float z = 0.0f;                     // depth in world units
    float flux[3] = {0.0f, 0.0f, 0.0f}; // total alpha-weighted sprite light per channel
    int spriteW = 0;                    // sprite box in source pixels
    int spriteH = 0;
    int spriteChannels = 1;          // channels of spriteColour, at least 1
    std::vector<float> spriteColour; // pixel-interleaved sprite colour
    std::vector<float> spriteAlpha;  // empty = opaque
};

// The point-cloud scene built from an image, its depth map and its stars.
struct Scene3D {
    std::vector<CloudPoint> cloud; // grid order: cell rows top to bottom, cells left to right
    std::vector<StarPoint> stars;  // source star order; stars without depth or light left out
    float cellSize = 0.0f;         // world size of one grid cell on z = 0: step / source height
    float pixelSize = 0.0f;        // world size of one source pixel on z = 0: 1 / source height
    float refDist = 0.96f;         // reference distance the scene was built with
    float zMid = 0.0f;             // world z of the reference depth
};

// Settings that build a scene.
struct Scene3DParams {
    int particles = 4000000;     // particle budget; below 1 reads as 1
    float depthScale = 0.35f;    // world depth of the cloud per unit of depth-map value
    float floor = 0.0f;          // cells whose mean r + g + b is below 3 x floor are dropped
    float refDepth = -1.0f;      // depth-map value on the reference plane; negative = median
    float starDepthScale = 1.2f; // world depth of the stars per unit of star depth
    float refDist = 0.96f;       // reference camera distance; 0.001 or less reads as 0.96
};

// Settings of one rendered frame.
struct Render3DParams {
    int width = 1280;          // output pixels; below 1 reads as 1
    int height = 720;          // output pixels; below 1 reads as 1
    float cloudSize = 1.5f;    // splat radius as a multiple of a cell's on-screen spacing
    float starSize = 1.4f;     // point-like star splat radius, output pixels per source pixel
    float starMaxScale = 3.0f; // largest sprite magnification, output pixels per source pixel
    float exposure = 1.0f;     // cloud light factor
    float starExposure = 1.0f; // star light factor
    float thickness = 0.1f;    // world depth over which samples spread a cloud point; <= 0 none
    float nearFade = 0.25f;    // camera depth below which cloud splats fade; <= 0 none
    int samples = 6;           // stratified samples per cloud point; below 1 reads as 1
    float focusBlur = 0.03f;   // near-focus blur as a fraction of the output height; <= 0 off
    float focusOnset = 1.0f;   // closeness at which the focus blur begins; 0.001 or less reads as 1
    float structure3d = 1.0f;  // 1 world-fixed relief .. 0 flat camera-facing card
    int threads = 0;           // renderer threads; below 1 = hardware count; at most 8
    // With one renderer thread: that thread's frame made on this many threads (at most 8), each
    // filling its own rows of the one buffer in the same order, so the bytes stay those of one.
    int bands = 1;
    // When set, the thousandths of the frame's cloud drawn so far are stored here while it is drawn
    // (from a renderer thread; another thread reads it to show how far a long frame is).
    std::atomic<int>* progressPermille = nullptr;
};

// A plain 3-vector of doubles.
struct Vec3d {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

inline double dot(const Vec3d& a, const Vec3d& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Screen right, screen up and forward unit vectors of a camera.
struct CameraBasis {
    Vec3d right{1.0, 0.0, 0.0};
    Vec3d up{0.0, -1.0, 0.0};
    Vec3d forward{0.0, 0.0, 1.0};
};

// The basis of the camera, roll applied. A camera whose look point equals its
// position looks along +z; one looking straight along y gets right = +x.
CameraBasis cameraBasis(const Camera3D& cam);

// The basis of a copy of the camera whose roll is 0.
CameraBasis rollFreeBasis(const Camera3D& cam);

// Focal length in output pixels of a vertical field of view (degrees) over an
// output height in pixels.
inline double focalPixels(double fovDegrees, int outHeight) {
    return 0.5 * double(outHeight) / std::tan(0.5 * fovDegrees * std::numbers::pi / 180.0);
}

// A world point is seen when its camera-space depth is greater than this.
constexpr double kMinViewDepth = 0.001;

// Projects world points for one camera and output size. Screen coordinates
// start at the output's top-left corner with y downward; pixel (i, j) covers
// [i, i+1) x [j, j+1). Sizes below 1 read as 1.
struct Projector {
    Vec3d pos;
    CameraBasis basis;
    double focal = 0.0;
    double halfW = 0.5;
    double halfH = 0.5;

    Projector() = default;
    Projector(const Camera3D& cam, int outWidth, int outHeight);

    // Screen position (sx, sy) and camera-space depth cz of world point
    // (wx, wy, wz); false, with cz still set, when cz is not above kMinViewDepth.
    bool project(double wx, double wy, double wz, double& sx, double& sy, double& cz) const {
        const double dx = wx - pos.x, dy = wy - pos.y, dz = wz - pos.z;
        cz = dx * basis.forward.x + dy * basis.forward.y + dz * basis.forward.z;
        if (!(cz > kMinViewDepth)) return false;
        const double cr = dx * basis.right.x + dy * basis.right.y + dz * basis.right.z;
        const double cu = dx * basis.up.x + dy * basis.up.y + dz * basis.up.z;
        sx = halfW + focal * cr / cz;
        sy = halfH - focal * cu / cz;
        return true;
    }
};

// Frustum scale: a scene point stored at (x, y, z) stands in the world at
// (x s, y s, z) with s = (z + refDist) / refDist, so the reference camera sees
// every point where the source image had it, whatever its depth.
inline double frustumScale(double z, double refDist) {
    return (z + refDist) / refDist;
}

// Output pixels covered by one source pixel in the reference view:
// pixelSize x output height when the scene's pixelSize is above 0, else 1.
inline double outputPixelUnit(const Scene3D& scene, int outHeight) {
    return scene.pixelSize > 0.0f ? double(scene.pixelSize) * double(outHeight) : 1.0;
}

// Largest output width and height of a 3-D frame; larger requests are lowered
// to it before anything is allocated.
constexpr int kMaxRenderSize = 8192;

// ---- Scene building and the processor renderer ----------------------------

// Fills `scene` from a source image (1 or 3+ planes, 0..1), its depth map
// (plane 0, 0 far .. 1 near) and its stars: one cloud point per grid cell of
// a step chosen so the cells stay within the particle budget (cells darker
// than the floor dropped), and one star point per star with a depth and some
// sprite light. Both lists are emptied first; when the image or the depth map
// is not usable (or its samples do not cover its size) the scene stays empty
// and its scalars keep their values. A depth map of another size than the
// image gives a flat cloud at depth 0.5.
void buildScene3D(const Image& image, const Image& depth, const std::vector<Star>& stars,
                  const Scene3DParams& params, Scene3D& scene);

// Renders one frame of the scene through the camera into `out`, a colour image
// of max(1, width) x max(1, height) pixels (each at most kMaxRenderSize) with
// values clamped to 0..1 and no colour grade. Cloud points are splatted with
// stratified samples through the thickness, stars as magnified sprites or
// point splats, and the cloud is blurred when the camera comes close to the
// reference plane. Work is spread over `threads` workers (at most 8), each
// with its own buffer: a fixed thread count gives the same bytes on every run.
void render3D(const Scene3D& scene, const Camera3D& camera, const Render3DParams& params, Image& out);

// Random stream of one cloud point sample: seeded by the point's index and the
// sample number, each draw a value in [0, 1) exact in single precision. The
// OpenGL renderer draws the same numbers.
struct SampleRandom {
    uint32_t s = 0;
    SampleRandom(uint32_t point, uint32_t sample) : s(point * 2654435761u + sample * 40503u + 1u) {}
    float draw() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return float(s & 0xFFFFFFu) / 16777216.0f;
    }
};

// Building blocks of the renderer that tests and the OpenGL renderer check against.
namespace render3d {

// Worker threads a frame uses for a `threads` setting: below 1 the hardware's
// count, at most 8, and 1 when that count is below 2.
int threadCount(int threads);

// Sigma in output pixels of the near-focus blur of a frame, or 0 when the
// frame is drawn sharp (blur off, empty cloud, reference plane behind the
// camera, or a sigma below 0.5).
double focusBlurSigma(const Scene3D& scene, const Camera3D& camera, const Render3DParams& params);

// Radius of the box passes that stand in for a Gaussian blur of sigma:
// max(1, floor(0.5 sqrt(4 sigma^2 + 1))).
int boxBlurRadius(double sigma);

// Three box passes of radius `radius` along rows then columns, in place, over
// each plane of `planes` planar planes of width x height (ends repeat the edge
// value; running sums in double).
void boxBlurPlanes(float* planes, int count, int width, int height, int radius);

} // namespace render3d

} // namespace lve
