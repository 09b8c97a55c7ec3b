// The OpenGL 3-D renderer where no GL can serve it (the offscreen platform):
// init reports one of its exact texts, and a renderer that was never made
// ready refuses every call without touching GL.
#include "render/Gl3DRenderer.h"

#include "TempSettings.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRegularExpression>

namespace {

// Contexts need a GUI application; without one init says there is no context
// instead of aborting. (CTest runs each case in its own process, so no other
// case has made the application yet.)
TEST(Gl3DRendererState, InitWithoutGuiApplicationReportsNoContext) {
    if (QCoreApplication::instance()) GTEST_SKIP() << "an application already exists in this process";
    Gl3DRenderer r;
    QString error;
    EXPECT_FALSE(r.init(&error));
    EXPECT_EQ(error, QStringLiteral("no OpenGL context"));
}

TEST(Gl3DRendererState, UnreadyRendererRefusesEveryCall) {
    lvtest::ensureApp();
    Gl3DRenderer r;
    lve::Scene3D scene;
    scene.cloud.resize(4);
    EXPECT_FALSE(r.uploadScene(scene));
    EXPECT_EQ(r.cloudInstances(), 0);
    lve::Render3DParams p;
    p.width = 32;
    p.height = 18;
    int w = -1, h = -1;
    EXPECT_FALSE(r.drawFrame(lve::Camera3D{}, p, nullptr, w, h));
    EXPECT_EQ(w, -1);
    lve::Image frame;
    EXPECT_FALSE(r.render(lve::Camera3D{}, p, &frame, nullptr));
    QImage image;
    EXPECT_FALSE(r.renderToImage(lve::Camera3D{}, p, image, nullptr));
    EXPECT_TRUE(image.isNull());
    r.endFrame(); // nothing open: harmless
}

TEST(Gl3DRendererState, InitFailureGivesOneOfItsTexts) {
    lvtest::ensureApp();
    lvtest::TempSettings settings;
    Gl3DRenderer r;
    QString error;
    if (r.init(&error)) GTEST_SKIP() << "this platform offers OpenGL; the GL tests cover it";
    static const QRegularExpression known(
        QStringLiteral("^(no OpenGL context|OpenGL \\d+\\.\\d+ < 3\\.3|offscreen surface failed|"
                       "GL 3\\.3 core functions unavailable|(shader|link|star link|pass link): .*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    EXPECT_TRUE(known.match(error).hasMatch()) << error.toStdString();
    lve::Scene3D scene;
    scene.cloud.resize(4);
    EXPECT_FALSE(r.uploadScene(scene));
}

} // namespace
