// The GLSL 330 programs of the OpenGL 3-D renderer and the values of their
// uniforms that do not depend on GL: the cloud program (instanced splats of
// the cloud samples), the star program (point splats and atlas sprites), and
// the full-screen box-blur and post-grade passes, which share one vertex
// shader. Each repeats a step of lve::render3D or lve::applyPost in single
// precision.
#pragma once

#include "lv_params.h"

namespace gl3d {

extern const char* const kCloudVertexShader;
extern const char* const kCloudFragmentShader;
extern const char* const kStarVertexShader;
extern const char* const kStarFragmentShader;
extern const char* const kFullScreenVertexShader;
extern const char* const kBlurFragmentShader;
extern const char* const kPostFragmentShader;

// Uniform names of the four programs, in the order of the renderer's
// location table: the cloud program's, then the star program's, the blur
// program's and the post program's.
constexpr int kCloudUniformCount = 20;
constexpr int kStarUniformCount = 13;
constexpr int kBlurUniformCount = 3;
constexpr int kPostUniformCount = 17;
constexpr int kUniformCount = kCloudUniformCount + kStarUniformCount + kBlurUniformCount + kPostUniformCount;
constexpr int kStarUniformBase = kCloudUniformCount;
constexpr int kBlurUniformBase = kStarUniformBase + kStarUniformCount;
constexpr int kPostUniformBase = kBlurUniformBase + kBlurUniformCount;
extern const char* const kUniformNames[kUniformCount];

// Index of each uniform in the location table.
enum Uniform : int {
    // cloud program
    CloudCamPos,
    CloudR,
    CloudU,
    CloudF,
    CloudBbR,
    CloudBbU,
    CloudBbF,
    CloudSize,
    CloudFocal,
    CloudZMid,
    CloudRefD,
    CloudFootprint,
    CloudK3d,
    CloudThickness,
    CloudNSamp,
    CloudK,
    CloudExposure,
    CloudCloudSize,
    CloudNearFade,
    CloudSampScale,
    // star program
    StarCamPos,
    StarR,
    StarU,
    StarF,
    StarSize,
    StarFocal,
    StarRefD,
    StarPixelSize,
    StarUnit,
    StarStarExposure,
    StarStarSize,
    StarStarMaxScale,
    StarAtlas,
    // blur program
    BlurSrc,
    BlurR,
    BlurDir,
    // post program
    PostSrc,
    PostOn,
    PostLo,
    PostInvRange,
    PostInvGamma,
    PostBright,
    PostCfac,
    PostDoGamma,
    PostRGain,
    PostGGain,
    PostBGain,
    PostSatMul,
    PostVib,
    PostHueRot,
    PostDoWB,
    PostDoSat,
    PostDoHue,
};
static_assert(PostDoHue + 1 == kUniformCount, "one enumerator per uniform");

// The post program's uniform values for grade settings, prepared on the
// processor as lve::applyPost prepares them.
struct PostConstants {
    float lo = 0.0f;
    float invRange = 1.0f;
    float invGamma = 1.0f;
    int doGamma = 0;
    float bright = 0.0f;
    float cfac = 1.0f;
    float rGain = 1.0f;
    float gGain = 1.0f;
    float bGain = 1.0f;
    float satMul = 1.0f;
    float vib = 0.0f;
    float hueRot = 0.0f;
    int doWB = 0;
    int doSat = 0;
    int doHue = 0;
};

PostConstants postConstants(const lve::LVParams& p);

// True when the post pass grades with `post`: given, enabled and not neutral.
// Otherwise the pass only clamps to 0..1.
bool postGrades(const lve::LVParams* post);

} // namespace gl3d
