// OpenGL tests run on a virtual X display (tests/gl_run.sh starts one with xvfb-run). There a
// renderer that cannot start is a failure; only a run without any X server (no Xvfb installed:
// the offscreen platform, which has no OpenGL) may skip, and it says so.
//
//   if (!renderer.init(&error)) LV_GL_UNAVAILABLE(error);
//
// Header-only; needs a QGuiApplication.
#pragma once

#include <QGuiApplication>
#include <QString>

#include <gtest/gtest.h>

namespace lvtest {

// True when the program talks to an X server, where OpenGL is expected to work.
inline bool onXServer() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace lvtest

// Fails the test on an X server, else skips it visibly; both end the test.
#define LV_GL_UNAVAILABLE(error)                                                                             \
    do {                                                                                                     \
        if (lvtest::onXServer())                                                                             \
            FAIL() << "OpenGL did not start on this X server: " << (error).toStdString();                    \
        GTEST_SKIP() << "no X server, so no OpenGL: " << (error).toStdString();                              \
    } while (false)
