// The start scene is redrawn whole every 33 ms while it animates: one frame at the splash window's
// size and one at a full-HD welcome page must stay well inside that budget.
#include "window/SplashScreen.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

QApplication* app() {
    static int argc = 1;
    static char name[] = "app_splash_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* instance = new QApplication(argc, argv);
    return instance;
}

// One frame of the scene at scale s (1 = the 800 x 480 splash), late enough that every layer shows.
void BM_SceneFrame(benchmark::State& state) {
    app();
    const double s = state.range(0) / 100.0;
    SplashScreen page(true, nullptr);
    page.stopAnimating();
    QImage target(int(800 * s), int(480 * s), QImage::Format_ARGB32_Premultiplied);
    double t = 2.0;
    for (auto _ : state) {
        QPainter p(&target);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.scale(s, s);
        page.paintScene(p, t, SplashScreen::wordmarkIntro(t), SplashScreen::taglineFade(t));
        t += 0.033;
    }
}
BENCHMARK(BM_SceneFrame)->Arg(100)->Arg(225)->Unit(benchmark::kMillisecond);

} // namespace
