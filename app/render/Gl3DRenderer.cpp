/*
 * Draws a cloud-and-star scene offscreen with OpenGL and hands the finished frame back as a float
 * image or a QImage. init has to succeed first; uploadScene then fills the instance buffers and
 * keeps the scalars that drawFrame reads. render and renderToImage both run drawFrame, read the
 * pixels while the framebuffer is still bound, and close with endFrame. Within a frame, light adds
 * up in textureA, may be blurred through textureB and back, gains the stars and is graded into
 * textureB. The uniform locations of the four programs share one array, addressed by the indices
 * of gl3d.
 */
#include "render/Gl3DRenderer.h"

#include "render/Gl3DShaders.h"
#include "render/Gl3DStarAtlas.h"

#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QSurfaceFormat>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace {

// Room for the longest info log reported from the driver (2047 characters)
// and its terminating zero.
constexpr int kLogCapacity = 2048;

// Instance records of one draw call are counted in a GLsizei.
constexpr size_t kMaxInstances = size_t(INT_MAX);

// glUniform writes to the program in use, so the program that owns the location must be selected
// before this call.
void setVec3(QOpenGLFunctions_3_3_Core* gl, int location, const lve::Vec3d& v) {
    gl->glUniform3f(location, float(v.x), float(v.y), float(v.z));
}

// An attribute of `floats` floats at byte `offset` of records `stride`
// bytes long, advancing once per instance.
void instanceAttribute(QOpenGLFunctions_3_3_Core* gl, unsigned index, int floats, int stride, size_t offset) {
    // The enable flag, pointer and divisor are recorded in the bound vertex array, and the pointer
    // also captures the buffer bound to GL_ARRAY_BUFFER, so callers bind both first.
    gl->glEnableVertexAttribArray(index);
    // With a buffer bound, the pointer argument is read as a byte offset into that buffer, hence
    // the cast from an integer.
    gl->glVertexAttribPointer(index, floats, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(offset));
    // With divisor 1, the four vertices of a quad all see the same record; the default of 0 would
    // step to a new record at each vertex.
    gl->glVertexAttribDivisor(index, 1);
}

} // namespace

// Defaulted here and not in the header, because the unique_ptr members hold Qt classes that the
// header only forward-declares.
Gl3DRenderer::Gl3DRenderer() = default;

// Teardown order matters: the GL names can only be deleted while the context lives and can be made
// current on the surface, so the surface goes last.
Gl3DRenderer::~Gl3DRenderer() {
    releaseObjects();
    uniforms.reset();
    context.reset();
    surface.reset();
}

// Null without a context, or when the context cannot supply the 3.3 core functions. init tests for
// that once, and the drawing methods then use the result unchecked.
QOpenGLFunctions_3_3_Core* Gl3DRenderer::functions() const {
    return context ? QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(context.get()) : nullptr;
}

// Deletes the GL objects and zeroes their names, so a second call finds nothing left to delete.
// Returns early when the context cannot be made current, as deletion needs it. Both the destructor
// and init use it.
void Gl3DRenderer::releaseObjects() {
    if (!context || !surface || !context->makeCurrent(surface.get())) return;
    if (QOpenGLFunctions_3_3_Core* gl = functions()) {
        // The helpers take the name by reference, so that the member itself becomes 0 and not a
        // copy of it.
        auto buffer = [&](unsigned& name) {
            if (name) gl->glDeleteBuffers(1, &name);
            name = 0;
        };
        auto vertexArray = [&](unsigned& name) {
            if (name) gl->glDeleteVertexArrays(1, &name);
            name = 0;
        };
        auto program = [&](unsigned& name) {
            if (name) gl->glDeleteProgram(name);
            name = 0;
        };
        auto texture = [&](unsigned& name) {
            if (name) gl->glDeleteTextures(1, &name);
            name = 0;
        };
        buffer(cloudVbo);
        vertexArray(cloudVao);
        program(cloudProgram);
        buffer(starVbo);
        vertexArray(starVao);
        program(starProgram);
        program(blurProgram);
        program(postProgram);
        vertexArray(emptyVao);
        texture(atlasTexture);
        texture(textureA);
        texture(textureB);
        if (framebuffer) gl->glDeleteFramebuffers(1, &framebuffer);
        // A zero name also makes ensureTarget rebuild the target, even if the recorded size still
        // matches the next frame.
        framebuffer = 0;
    }
    context->doneCurrent();
}

// Needs the current context. On success the caller owns the shader name; on failure the shader is
// already deleted, 0 is returned and the driver's log is in `error`.
unsigned Gl3DRenderer::compile(unsigned type, const char* source, QString* error) {
    QOpenGLFunctions_3_3_Core* gl = functions();
    const GLuint shader = gl->glCreateShader(type);
    // A null length array tells GL that the source is zero-terminated.
    gl->glShaderSource(shader, 1, &source, nullptr);
    gl->glCompileShader(shader);
    GLint ok = GL_FALSE;
    gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;
    char log[kLogCapacity] = {};
    GLsizei length = 0;
    // The length written back is clamped to 0..2047 below before it is used, so that the text
    // conversion stays within the buffer whatever the driver reports.
    gl->glGetShaderInfoLog(shader, kLogCapacity, &length, log);
    if (error)
        *error =
            QStringLiteral("shader: %1").arg(QString::fromUtf8(log, std::clamp(length, 0, kLogCapacity - 1)));
    gl->glDeleteShader(shader);
    return 0;
}

// Compiles and links one program and returns its name, also when the link
// fails (the caller keeps it for the destructor to free); 0 when a shader
// does not compile. A failure leaves "shader: <log>" or "<linkError>: <log>"
// in `error`.
unsigned Gl3DRenderer::linkProgram(const char* vertex, const char* fragment, const char* linkError,
                                   QString* error) {
    QOpenGLFunctions_3_3_Core* gl = functions();
    const GLuint vs = compile(GL_VERTEX_SHADER, vertex, error);
    if (!vs) return 0;
    const GLuint fs = compile(GL_FRAGMENT_SHADER, fragment, error);
    if (!fs) {
        // No program has taken over the vertex shader yet, so it has to be freed here.
        gl->glDeleteShader(vs);
        return 0;
    }
    const GLuint program = gl->glCreateProgram();
    gl->glAttachShader(program, vs);
    gl->glAttachShader(program, fs);
    gl->glLinkProgram(program);
    // The shaders are still attached, so this only marks them; GL frees them together with the
    // program, and nobody has to keep their names.
    gl->glDeleteShader(vs);
    gl->glDeleteShader(fs);
    GLint ok = GL_FALSE;
    gl->glGetProgramiv(program, GL_LINK_STATUS, &ok);
    // A failed link shows only in `error`, because the returned name is non-zero either way.
    // Callers therefore have to pass a string and test it.
    if (ok != GL_TRUE) {
        char log[kLogCapacity] = {};
        GLsizei length = 0;
        gl->glGetProgramInfoLog(program, kLogCapacity, &length, log);
        if (error)
            *error = QStringLiteral("%1: %2").arg(
                QLatin1String(linkError), QString::fromUtf8(log, std::clamp(length, 0, kLogCapacity - 1)));
    }
    return program;
}

// The index i picks both the name and the slot, so first and count must describe the program's own
// group in the name table. A uniform the linker has dropped yields -1, which glUniform silently
// ignores.
void Gl3DRenderer::lookUpUniforms(unsigned program, int first, int count) {
    QOpenGLFunctions_3_3_Core* gl = functions();
    for (int i = first; i < first + count; ++i)
        uniforms[i] = gl->glGetUniformLocation(program, gl3d::kUniformNames[i]);
}

// Builds context, surface, programs and vertex arrays in that order, since each step needs the
// ones before it. emptyVao is generated last, so its being non-zero marks a complete setup, which
// uploadScene and drawFrame test as well.
bool Gl3DRenderer::init(QString* error) {
    // A renderer that is ready stays as it is; one whose earlier attempt
    // failed halfway starts again from nothing.
    if (context && emptyVao) return true;
    releaseObjects();
    uniforms.reset();
    context.reset();
    surface.reset();

    // Reports the text and lets go of the context if it was already current. Objects made up to
    // then stay in the members, to be freed by releaseObjects in a later init or in the
    // destructor.
    auto fail = [&](const QString& text) {
        if (error) *error = text;
        if (context && QOpenGLContext::currentContext() == context.get()) context->doneCurrent();
        return false;
    };
    // Contexts and surfaces belong to a GUI application's main thread.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return fail(QStringLiteral("no OpenGL context"));

    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    context = std::make_unique<QOpenGLContext>();
    context->setFormat(format);
    if (!context->create()) return fail(QStringLiteral("no OpenGL context"));
    // The requested version is only a wish. What the driver granted is known after create, so the
    // check below uses the context's own format.
    const QSurfaceFormat actual = context->format();
    const int major = actual.majorVersion(), minor = actual.minorVersion();
    // Minor counts only when major is 3: 3.2 is refused, while 4.0 passes although its minor is
    // below 3.
    if (major < 3 || (major == 3 && minor < 3))
        return fail(QStringLiteral("OpenGL %1.%2 < 3.3").arg(major).arg(minor));

    surface = std::make_unique<QOffscreenSurface>();
    // The surface takes the granted format, not the requested one, because a context can only be
    // made current on a surface compatible with it.
    surface->setFormat(actual);
    surface->create();
    if (!surface->isValid() || !context->makeCurrent(surface.get()))
        return fail(QStringLiteral("offscreen surface failed"));
    QOpenGLFunctions_3_3_Core* gl = functions();
    if (!gl) return fail(QStringLiteral("GL 3.3 core functions unavailable"));

    QString message;
    // The message starts empty and stays so as long as programs build, so one string serves all
    // four calls and any text in it means failure.
    cloudProgram = linkProgram(gl3d::kCloudVertexShader, gl3d::kCloudFragmentShader, "link", &message);
    if (!message.isEmpty()) return fail(message);
    // Slots start at -1, the location GL ignores, so a uniform that has not been looked up never
    // hits a real location by accident.
    uniforms = std::make_unique<int[]>(gl3d::kUniformCount);
    std::fill_n(uniforms.get(), gl3d::kUniformCount, -1);
    lookUpUniforms(cloudProgram, 0, gl3d::kCloudUniformCount);

    starProgram = linkProgram(gl3d::kStarVertexShader, gl3d::kStarFragmentShader, "star link", &message);
    if (!message.isEmpty()) return fail(message);
    lookUpUniforms(starProgram, gl3d::kStarUniformBase, gl3d::kStarUniformCount);

    // The blur and post programs share the full-screen vertex shader and the "pass link" label, so
    // a link failure of either reads the same.
    blurProgram =
        linkProgram(gl3d::kFullScreenVertexShader, gl3d::kBlurFragmentShader, "pass link", &message);
    if (!message.isEmpty()) return fail(message);
    lookUpUniforms(blurProgram, gl3d::kBlurUniformBase, gl3d::kBlurUniformCount);
    postProgram =
        linkProgram(gl3d::kFullScreenVertexShader, gl3d::kPostFragmentShader, "pass link", &message);
    if (!message.isEmpty()) return fail(message);
    lookUpUniforms(postProgram, gl3d::kPostUniformBase, gl3d::kPostUniformCount);

    gl->glGenVertexArrays(1, &cloudVao);
    gl->glGenBuffers(1, &cloudVbo);
    gl->glGenVertexArrays(1, &starVao);
    gl->glGenBuffers(1, &starVbo);
    // A core profile context refuses to draw without a bound vertex array. The full-screen passes
    // have no attributes and bind this one.
    gl->glGenVertexArrays(1, &emptyVao);
    context->doneCurrent();
    return true;
}

// Replaces the previous scene. The counts, scalars and buffers set here are what drawFrame works
// from until the next upload.
bool Gl3DRenderer::uploadScene(const lve::Scene3D& scene) {
    if (!context || !surface || !emptyVao) return false;
    // Checked before the sizes are narrowed to int below, where a larger count could turn
    // negative.
    if (scene.cloud.size() > kMaxInstances || scene.stars.size() > kMaxInstances) {
        // Nothing of an earlier scene may be drawn in place of this one.
        cloudCount = 0;
        starCount = 0;
        return false;
    }
    if (!context->makeCurrent(surface.get())) return false;
    QOpenGLFunctions_3_3_Core* gl = functions();
    gl->glBindVertexArray(cloudVao);
    gl->glBindBuffer(GL_ARRAY_BUFFER, cloudVbo);
    // glBufferData allocates a new store, so the size may differ from the last upload. An empty
    // cloud is accepted here, but drawFrame then refuses to draw.
    gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(scene.cloud.size() * sizeof(lve::CloudPoint)),
                     scene.cloud.data(), GL_STATIC_DRAW);
    // The layout of lve::CloudPoint is relied on: three position floats from byte 0, then three
    // colour floats from byte 12, matching aPos and aCol in the cloud shader.
    instanceAttribute(gl, 0, 3, int(sizeof(lve::CloudPoint)), 0);
    instanceAttribute(gl, 1, 3, int(sizeof(lve::CloudPoint)), 3 * sizeof(float));
    gl->glBindVertexArray(0);
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    cloudCount = int(scene.cloud.size());
    cellSize = scene.cellSize;
    // The shaders divide by this distance, so zero, negative, tiny and NaN values are replaced by
    // 0.96.
    refDist = scene.refDist > 0.001f ? scene.refDist : 0.96f;
    zMid = scene.zMid;
    pixelSize = scene.pixelSize;
    // Has to run before doneCurrent, as it issues GL calls without making the context current
    // itself.
    const bool ok = uploadStars(scene);
    context->doneCurrent();
    return ok;
}

// Packs the star sprites into one texture and writes one record per star that says where its patch
// lies. Both are built from the same layout, so they have to be replaced together.
bool Gl3DRenderer::uploadStars(const lve::Scene3D& scene) {
    starCount = int(std::min(scene.stars.size(), kMaxInstances));
    droppedStars = 0;
    // The previous atlas and buffer may remain, but with a count of 0 drawFrame skips the stars
    // and does not read them.
    if (starCount == 0) return true;
    QOpenGLFunctions_3_3_Core* gl = functions();

    GLint maxTexture = 0;
    gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    if (maxTexture <= 0) maxTexture = gl3d::kFallbackTextureSize;
    const gl3d::AtlasLayout layout = gl3d::packStarAtlas(scene.stars, maxTexture);
    droppedStars = layout.dropped;
    {
        // The block ends the life of the texel copy before the star records are built, so the two
        // are not held in memory at once.
        const std::vector<float> texels = gl3d::atlasTexels(scene.stars, layout);
        if (!atlasTexture) gl->glGenTextures(1, &atlasTexture);
        gl->glActiveTexture(GL_TEXTURE0);
        gl->glBindTexture(GL_TEXTURE_2D, atlasTexture);
        // The star shader filters by itself with texelFetch. The default minifying filter expects
        // mipmaps, and with only level 0 present the texture would count as incomplete.
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, layout.width, layout.height, 0, GL_RGBA, GL_FLOAT,
                         texels.data());
        gl->glBindTexture(GL_TEXTURE_2D, 0);
    }

    const std::vector<float> records = gl3d::starRecords(scene.stars, layout);
    // The byte step between records has to agree with what starRecords writes for each star.
    constexpr int stride = gl3d::kStarRecordFloats * int(sizeof(float));
    gl->glBindVertexArray(starVao);
    gl->glBindBuffer(GL_ARRAY_BUFFER, starVbo);
    gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(records.size() * sizeof(float)), records.data(),
                     GL_STATIC_DRAW);
    // Ten floats are read per star: position at byte 0, flux at byte 12, and at byte 24 the patch
    // width, patch height and atlas corner that the shader takes as aMeta.
    instanceAttribute(gl, 0, 3, stride, 0);
    instanceAttribute(gl, 1, 3, stride, 3 * sizeof(float));
    instanceAttribute(gl, 2, 4, stride, 6 * sizeof(float));
    gl->glBindVertexArray(0);
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    return true;
}

bool Gl3DRenderer::ensureTarget(int w, int h) {
    // Frames of an unchanged size reuse the textures, so a running animation allocates nothing
    // here.
    if (framebuffer && w == targetWidth && h == targetHeight) return true;
    QOpenGLFunctions_3_3_Core* gl = functions();
    GLint maxTexture = 0;
    GLint maxViewport[2] = {0, 0};
    gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    gl->glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
    // A limit is applied only if the driver reported a positive one. Refusing at this point leaves
    // the existing textures and their recorded size untouched.
    if (w < 1 || h < 1 || (maxTexture > 0 && (w > maxTexture || h > maxTexture)) ||
        (maxViewport[0] > 0 && w > maxViewport[0]) || (maxViewport[1] > 0 && h > maxViewport[1]))
        return false;

    if (!framebuffer) gl->glGenFramebuffers(1, &framebuffer);
    if (!textureA) gl->glGenTextures(1, &textureA);
    if (!textureB) gl->glGenTextures(1, &textureB);
    for (const unsigned texture : {textureA, textureB}) {
        gl->glBindTexture(GL_TEXTURE_2D, texture);
        // Float texels let the summed light exceed 1 until the post pass clamps it. The null
        // pointer only reserves storage, so the contents are undefined until something clears or
        // draws them.
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // Testing with textureA is enough, as textureB has just been given the same format and size.
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textureA, 0);
    const GLenum status = gl->glCheckFramebufferStatus(GL_FRAMEBUFFER);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        // The textures no longer have the size recorded: the next frame,
        // whatever its size, makes them again.
        targetWidth = 0;
        targetHeight = 0;
        return false;
    }
    targetWidth = w;
    targetHeight = h;
    return true;
}

// Expects postProgram to be in use already, since the values go to the current program.
void Gl3DRenderer::setPostUniforms(const lve::LVParams* post) {
    QOpenGLFunctions_3_3_Core* gl = functions();
    const int* u = uniforms.get();
    // With uPostOn at 0 the shader returns before it reads the other uniforms, so they may keep
    // the values of an earlier frame.
    if (!gl3d::postGrades(post)) {
        gl->glUniform1i(u[gl3d::PostOn], 0);
        return;
    }
    const gl3d::PostConstants c = gl3d::postConstants(*post);
    gl->glUniform1i(u[gl3d::PostOn], 1);
    gl->glUniform1f(u[gl3d::PostLo], c.lo);
    gl->glUniform1f(u[gl3d::PostInvRange], c.invRange);
    gl->glUniform1f(u[gl3d::PostInvGamma], c.invGamma);
    gl->glUniform1f(u[gl3d::PostBright], c.bright);
    gl->glUniform1f(u[gl3d::PostCfac], c.cfac);
    // The flags are int uniforms in GLSL and must be set with glUniform1i; glUniform1f on them is
    // a GL error that leaves the old value.
    gl->glUniform1i(u[gl3d::PostDoGamma], c.doGamma);
    gl->glUniform1f(u[gl3d::PostRGain], c.rGain);
    gl->glUniform1f(u[gl3d::PostGGain], c.gGain);
    gl->glUniform1f(u[gl3d::PostBGain], c.bGain);
    gl->glUniform1f(u[gl3d::PostSatMul], c.satMul);
    gl->glUniform1f(u[gl3d::PostVib], c.vib);
    gl->glUniform1f(u[gl3d::PostHueRot], c.hueRot);
    gl->glUniform1i(u[gl3d::PostDoWB], c.doWB);
    gl->glUniform1i(u[gl3d::PostDoSat], c.doSat);
    gl->glUniform1i(u[gl3d::PostDoHue], c.doHue);
}

bool Gl3DRenderer::drawFrame(const lve::Camera3D& camera, const lve::Render3DParams& params,
                             const lve::LVParams* post, int& outWidth, int& outHeight) {
    // A scene with stars but no cloud point is refused too.
    if (!context || !surface || !emptyVao || cloudCount < 1) return false;
    if (!context->makeCurrent(surface.get())) return false;
    QOpenGLFunctions_3_3_Core* gl = functions();
    // Sizes are lowered to the largest frame, as the processor renderer does.
    const int W = std::clamp(params.width, 1, lve::kMaxRenderSize);
    const int H = std::clamp(params.height, 1, lve::kMaxRenderSize);
    if (!ensureTarget(W, H)) {
        // On false the callers do not reach endFrame, so the context has to be released here.
        context->doneCurrent();
        return false;
    }
    const int* u = uniforms.get();
    // The first basis projects points to the screen. The second only orients the flat card to
    // which the cloud shader blends points when k3d is below 1.
    const lve::CameraBasis basis = lve::cameraBasis(camera);
    const lve::CameraBasis card = lve::rollFreeBasis(camera);
    const lve::Vec3d pos{camera.posX, camera.posY, camera.posZ};
    const double focal = lve::focalPixels(camera.fov, H);

    gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textureA, 0);
    gl->glViewport(0, 0, W, H);
    // Splats are summed with factors of one and no depth test, so nothing hides anything else and
    // drawing order matters only for float rounding.
    gl->glDisable(GL_DEPTH_TEST);
    gl->glEnable(GL_BLEND);
    gl->glBlendEquation(GL_FUNC_ADD);
    gl->glBlendFunc(GL_ONE, GL_ONE);
    gl->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    // Needed because blending adds to whatever the texture holds, which would otherwise be the
    // last frame or undefined data.
    gl->glClear(GL_COLOR_BUFFER_BIT);

    // Cloud: one instanced draw per sample slice.
    const int N = std::max(1, params.samples);
    // Limits the value to 0..1. NaN fails both comparisons and becomes 0.
    const float k3d =
        params.structure3d >= 1.0f ? 1.0f : (params.structure3d > 0.0f ? params.structure3d : 0.0f);
    gl->glUseProgram(cloudProgram);
    setVec3(gl, u[gl3d::CloudCamPos], pos);
    setVec3(gl, u[gl3d::CloudR], basis.right);
    setVec3(gl, u[gl3d::CloudU], basis.up);
    setVec3(gl, u[gl3d::CloudF], basis.forward);
    setVec3(gl, u[gl3d::CloudBbR], card.right);
    setVec3(gl, u[gl3d::CloudBbU], card.up);
    setVec3(gl, u[gl3d::CloudBbF], card.forward);
    gl->glUniform2f(u[gl3d::CloudSize], float(W), float(H));
    gl->glUniform1f(u[gl3d::CloudFocal], float(focal));
    gl->glUniform1f(u[gl3d::CloudZMid], zMid);
    gl->glUniform1f(u[gl3d::CloudRefD], refDist);
    gl->glUniform1f(u[gl3d::CloudFootprint], cellSize);
    gl->glUniform1f(u[gl3d::CloudK3d], k3d);
    gl->glUniform1f(u[gl3d::CloudThickness], params.thickness);
    gl->glUniform1i(u[gl3d::CloudNSamp], N);
    gl->glUniform1f(u[gl3d::CloudExposure], params.exposure);
    gl->glUniform1f(u[gl3d::CloudCloudSize], params.cloudSize);
    gl->glUniform1f(u[gl3d::CloudNearFade], params.nearFade);
    // Each slice carries 1/N of the light, 0.25 for N = 4, so the sample count changes the noise
    // and not the brightness.
    gl->glUniform1f(u[gl3d::CloudSampScale], float(1.0 / double(N)));
    gl->glBindVertexArray(cloudVao);
    for (int k = 0; k < N; ++k) {
        // The slice number seeds the random stream and picks the depth layer: with N = 4 and k = 2
        // the shader's u lies in 0.5..0.75, an offset of 0 to a quarter of the thickness.
        gl->glUniform1i(u[gl3d::CloudK], k);
        gl->glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, cloudCount);
    }
    gl->glBindVertexArray(0);

    // Near-focus blur of the cloud, as the processor renderer decides it.
    double sigma = 0.0;
    if (params.focusBlur > 0.0f) {
        // Depth, along the viewing direction, of the point (0, 0, zMid) as seen from the camera.
        const double dRef = (0.0 - pos.x) * basis.forward.x + (0.0 - pos.y) * basis.forward.y +
                            (double(zMid) - pos.z) * basis.forward.z;
        // With that point behind or almost at the camera the division would blow up or change
        // sign, so no blur is applied.
        if (dRef > 0.001) {
            const double closeness = double(refDist) / dRef;
            const double onset = params.focusOnset > 0.001f ? double(params.focusOnset) : 1.0;
            // Example: refDist 0.96 and dRef 0.48 give closeness 2; with onset 1, f is 0.5, and H
            // = 1000 with focusBlur 0.01 yields a sigma of 5 pixels. At or below the onset f is 0.
            const double f = closeness > onset ? 1.0 - onset / closeness : 0.0;
            sigma = double(H) * double(params.focusBlur) * f;
        }
    }
    if (sigma >= 0.5) {
        // Each pass has to replace its target; with additive blending left on, it would add to the
        // previous contents.
        gl->glDisable(GL_BLEND);
        gl->glUseProgram(blurProgram);
        gl->glUniform1i(u[gl3d::BlurSrc], 0);
        gl->glUniform1i(u[gl3d::BlurR], lve::render3d::boxBlurRadius(sigma));
        gl->glActiveTexture(GL_TEXTURE0);
        gl->glBindVertexArray(emptyVao);
        // Three box blurs in a row come close to a Gaussian. A texture must not be read while it
        // is drawn to, so x goes from A to B and y from B to A. Every round thus ends in textureA,
        // where the stars are added next.
        for (int pass = 0; pass < 3; ++pass) {
            gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textureB, 0);
            gl->glBindTexture(GL_TEXTURE_2D, textureA);
            gl->glUniform1i(u[gl3d::BlurDir], 0);
            gl->glDrawArrays(GL_TRIANGLES, 0, 3);
            gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textureA, 0);
            gl->glBindTexture(GL_TEXTURE_2D, textureB);
            gl->glUniform1i(u[gl3d::BlurDir], 1);
            gl->glDrawArrays(GL_TRIANGLES, 0, 3);
        }
        gl->glBindVertexArray(0);
        gl->glBindTexture(GL_TEXTURE_2D, 0);
        gl->glEnable(GL_BLEND);
    }

    // Stars, sharp, on top of the (possibly blurred) cloud.
    if (starCount > 0) {
        // Scales star sizes with the frame height: pixelSize 0.001 at H = 2000 gives 2, so a
        // starSize of 1.5 becomes a radius of 3 pixels. Without a positive pixelSize, sizes are
        // plain pixels.
        const double unit = pixelSize > 0.0f ? double(pixelSize) * double(H) : 1.0;
        gl->glUseProgram(starProgram);
        setVec3(gl, u[gl3d::StarCamPos], pos);
        setVec3(gl, u[gl3d::StarR], basis.right);
        setVec3(gl, u[gl3d::StarU], basis.up);
        setVec3(gl, u[gl3d::StarF], basis.forward);
        gl->glUniform2f(u[gl3d::StarSize], float(W), float(H));
        gl->glUniform1f(u[gl3d::StarFocal], float(focal));
        gl->glUniform1f(u[gl3d::StarRefD], refDist);
        gl->glUniform1f(u[gl3d::StarPixelSize], pixelSize);
        gl->glUniform1f(u[gl3d::StarUnit], float(unit));
        gl->glUniform1f(u[gl3d::StarStarExposure], params.starExposure);
        gl->glUniform1f(u[gl3d::StarStarSize], params.starSize);
        gl->glUniform1f(u[gl3d::StarStarMaxScale], params.starMaxScale);
        gl->glUniform1i(u[gl3d::StarAtlas], 0);
        gl->glActiveTexture(GL_TEXTURE0);
        gl->glBindTexture(GL_TEXTURE_2D, atlasTexture);
        gl->glBindVertexArray(starVao);
        gl->glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, starCount);
        gl->glBindVertexArray(0);
        gl->glBindTexture(GL_TEXTURE_2D, 0);
    }

    // Post: grade (or only clamp) textureA into textureB.
    gl->glDisable(GL_BLEND);
    // Swapping the attachment to textureB first avoids reading and writing textureA in the same
    // draw.
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textureB, 0);
    gl->glUseProgram(postProgram);
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, textureA);
    gl->glUniform1i(u[gl3d::PostSrc], 0);
    setPostUniforms(post);
    gl->glBindVertexArray(emptyVao);
    gl->glDrawArrays(GL_TRIANGLES, 0, 3);
    gl->glBindVertexArray(0);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    gl->glUseProgram(0);

    // The size may differ from the one in params because of the clamping, so callers must size
    // their buffers from these values.
    outWidth = W;
    outHeight = H;
    return true;
}

bool Gl3DRenderer::render(const lve::Camera3D& camera, const lve::Render3DParams& params, lve::Image* out,
                          const lve::LVParams* post) {
    int W = 0, H = 0;
    if (!drawFrame(camera, params, post, W, H)) return false;
    QOpenGLFunctions_3_3_Core* gl = functions();
    if (out) {
        // Widened to size_t before multiplying, so that the product is not computed in int.
        std::vector<float> pixels(size_t(W) * size_t(H) * 4);
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl->glReadPixels(0, 0, W, H, GL_RGBA, GL_FLOAT, pixels.data());
        *out = lve::Image(W, H, 1);
        float* planes[3] = {out->plane(0), out->plane(1), out->plane(2)};
        for (int y = 0; y < H; ++y) {
            // The GL's bottom row is the image's top row.
            const float* src = pixels.data() + size_t(H - 1 - y) * size_t(W) * 4;
            // The read-back starts with the bottom row, so the order is reversed: with H = 3,
            // image rows 0, 1, 2 take read rows 2, 1, 0.
            const size_t row = size_t(y) * size_t(W);
            for (int x = 0; x < W; ++x, src += 4) {
                planes[0][row + size_t(x)] = src[0];
                planes[1][row + size_t(x)] = src[1];
                planes[2][row + size_t(x)] = src[2];
            }
        }
    } else {
        // Without a read-back nothing would wait for the driver; glFinish makes the call return
        // only once the frame has been drawn.
        gl->glFinish();
    }
    endFrame();
    return true;
}

// `out` is assigned only at the very end, so a failed call leaves the caller's image as it was.
bool Gl3DRenderer::renderToImage(const lve::Camera3D& camera, const lve::Render3DParams& params, QImage& out,
                                 const lve::LVParams* post) {
    int W = 0, H = 0;
    if (!drawFrame(camera, params, post, W, H)) return false;
    QImage image(W, H, QImage::Format_RGBA8888);
    // QImage reports a failed allocation as a null image. The frame is already open by then and
    // must be ended.
    if (image.isNull()) {
        endFrame();
        return false;
    }
    QOpenGLFunctions_3_3_Core* gl = functions();
    const size_t rowBytes = size_t(W) * 4;
    std::vector<unsigned char> pixels(rowBytes * size_t(H));
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // GL converts the clamped 0..1 floats to 0..255. The post pass writes alpha 1, so every pixel
    // comes out as opaque 255.
    gl->glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    for (int i = 0; i < H; ++i)
        std::memcpy(image.scanLine(i), pixels.data() + size_t(H - 1 - i) * rowBytes, rowBytes);
    out = std::move(image);
    endFrame();
    return true;
}

void Gl3DRenderer::endFrame() {
    // Only a frame in progress holds the context; otherwise there is nothing to end.
    if (!context || QOpenGLContext::currentContext() != context.get()) return;
    // Runs after the pixels are read, since it takes the finished textureB off the framebuffer.
    if (QOpenGLFunctions_3_3_Core* gl = functions(); gl && framebuffer) {
        gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textureA, 0);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    context->doneCurrent();
}
