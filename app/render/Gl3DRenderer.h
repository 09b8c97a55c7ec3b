// 3-D flight frames drawn on the graphics processor: an offscreen OpenGL 3.3
// core context holds one uploaded scene (cloud and star instance buffers, a
// shelf-packed star sprite atlas) and renders frames from it into two RGBA32F
// ping-pong textures: instanced cloud splats per sample slice, the near-focus
// box blur, the stars, then the post grade, which also clamps to 0..1. The
// frame matches lve::render3D followed by lve::applyPost, with the same
// random numbers.
//
// Used from one thread; its context is current only inside init,
// uploadScene, between drawFrame and endFrame, and in the destructor. A
// renderer whose init failed is discarded, not retried; callers use the
// processor renderer whenever a call returns false.
#pragma once

#include "lv_params.h"
#include "lv_render3d.h"

#include <QString>

#include <memory>

class QImage;
class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFunctions_3_3_Core;

class Gl3DRenderer {
public:
    Gl3DRenderer();
    ~Gl3DRenderer();
    Gl3DRenderer(const Gl3DRenderer&) = delete;
    Gl3DRenderer& operator=(const Gl3DRenderer&) = delete;

    // Creates the context, surface, programs and vertex arrays. False, with
    // one of the texts "no OpenGL context", "OpenGL %1.%2 < 3.3", "offscreen
    // surface failed", "GL 3.3 core functions unavailable", "shader: %1",
    // "link: %1", "star link: %1", "pass link: %1" in `error`, when OpenGL
    // cannot serve. Once it has succeeded, a further call does nothing and
    // returns true.
    bool init(QString* error = nullptr);

    // Uploads the cloud and the stars of `scene` and keeps its scalars. False
    // when there is no context, it cannot be made current, or the scene has
    // more points or stars than one draw call can hold.
    bool uploadScene(const lve::Scene3D& scene);

    // Builds and uploads the star atlas and star buffer; the context must be
    // current. Returns true.
    bool uploadStars(const lve::Scene3D& scene);

    // Makes sure the framebuffer and both target textures exist at w x h; the
    // context must be current. False when the driver cannot hold a texture of
    // that size or the framebuffer is incomplete.
    bool ensureTarget(int w, int h);

    // Draws one frame into the target, leaving the context current and the
    // framebuffer bound with the finished frame in its colour attachment; the
    // caller reads it back and calls endFrame. False, with nothing to read,
    // when there is no context, the cloud is empty, the context cannot be made
    // current or the target cannot be made.
    bool drawFrame(const lve::Camera3D& camera, const lve::Render3DParams& params, const lve::LVParams* post,
                   int& outWidth, int& outHeight);

    // drawFrame, then (when `out` is given) the frame read back as a colour
    // image of 3 planes, rows top-down, then endFrame.
    bool render(const lve::Camera3D& camera, const lve::Render3DParams& params, lve::Image* out,
                const lve::LVParams* post = nullptr);

    // drawFrame, then the frame read back into a new RGBA8888 `out`, rows
    // top-down, then endFrame.
    bool renderToImage(const lve::Camera3D& camera, const lve::Render3DParams& params, QImage& out,
                       const lve::LVParams* post = nullptr);

    // Re-attaches textureA, binds the default framebuffer and releases the context.
    void endFrame();

    // Instances of the last upload, and the stars of it that took part in the
    // atlas packing but found no room below the driver's texture height
    // (drawn as points).
    int cloudInstances() const { return cloudCount; }
    int starInstances() const { return starCount; }
    int droppedStarCount() const { return droppedStars; }
    // Size the target textures were last made for (0 x 0 before the first frame).
    int targetFrameWidth() const { return targetWidth; }
    int targetFrameHeight() const { return targetHeight; }

private:
    QOpenGLFunctions_3_3_Core* functions() const;
    unsigned compile(unsigned type, const char* source, QString* error);
    unsigned linkProgram(const char* vertex, const char* fragment, const char* linkError, QString* error);
    void lookUpUniforms(unsigned program, int first, int count);
    void releaseObjects();
    void setPostUniforms(const lve::LVParams* post);

    std::unique_ptr<QOffscreenSurface> surface;
    std::unique_ptr<QOpenGLContext> context;
    unsigned cloudProgram = 0;
    unsigned cloudVao = 0;
    unsigned cloudVbo = 0;
    unsigned starProgram = 0;
    unsigned starVao = 0;
    unsigned starVbo = 0;
    unsigned atlasTexture = 0;
    unsigned blurProgram = 0;
    unsigned postProgram = 0;
    unsigned emptyVao = 0;
    unsigned framebuffer = 0;
    unsigned textureA = 0;
    unsigned textureB = 0;
    int targetWidth = 0;
    int targetHeight = 0;
    int cloudCount = 0;
    int starCount = 0;
    int droppedStars = 0;
    float cellSize = 0.0f;
    float refDist = 0.96f;
    float zMid = 0.0f;
    float pixelSize = 0.0f;
    std::unique_ptr<int[]> uniforms;
};
