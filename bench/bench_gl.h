// The OpenGL renderer the GPU benchmarks ran on, for their labels.
#pragma once

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>

#include <string>

namespace lvbench {

// The GL_RENDERER text of a 3.3 core context like the 3-D renderer's own; "no GL" without one.
inline std::string glRendererName() {
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    QOpenGLContext context;
    context.setFormat(format);
    if (!context.create()) return "no GL";
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!context.makeCurrent(&surface)) return "no GL";
    const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    std::string name = text ? text : "unknown";
    context.doneCurrent();
    return name;
}

} // namespace lvbench
