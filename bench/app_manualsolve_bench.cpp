// The manual solve canvas is repainted on every mouse move while a marker is dragged or the image
// panned: one paint of a 6000 x 4000 image in a 1600 x 1000 canvas at fit, 1:1 and 8x, with the
// display stretch off and on, must stay well inside a 16 ms frame. The solve dialog rebuilds its
// name suggestions on every keystroke: one rebuild for a few typical texts must stay under 5 ms.
#include "astro/ManualSolveCanvas.h"
#include "astro/SolveDialog.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <random>

namespace {

QApplication* app() {
    static int argc = 1;
    static char name[] = "app_manualsolve_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* instance = new QApplication(argc, argv);
    return instance;
}

// A dark star field, as a linear photograph looks.
const QImage& photo() {
    static const QImage img = [] {
        QImage im(6000, 4000, QImage::Format_RGB32);
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> noise(0, 6);
        for (int y = 0; y < im.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(im.scanLine(y));
            for (int x = 0; x < im.width(); ++x) {
                const int v = 8 + noise(rng);
                row[x] = qRgb(v, v, v + 1);
            }
        }
        QPainter p(&im);
        std::uniform_int_distribution<int> px(0, 5999), py(0, 3999);
        for (int i = 0; i < 3000; ++i) p.fillRect(px(rng), py(rng), 3, 3, QColor(200, 200, 190));
        return im;
    }();
    return img;
}

// state.range(0): 0 fit, 1 for 1:1, 8 for 8x; range(1): stretch.
void BM_CanvasPaint(benchmark::State& state) {
    app();
    ManualSolveCanvas canvas;
    canvas.resize(1600, 1000);
    canvas.setImage(photo(), 6000, 4000);
    canvas.fitToWindow();
    if (state.range(0) > 0) canvas.setZoomAbout(double(state.range(0)), 800, 500);
    canvas.setStretch(state.range(1) != 0);
    for (int i = 0; i < 12; ++i) {
        ManualRefPoint p;
        p.x = 500.0 * i;
        p.y = 300.0 * i;
        p.name = QStringLiteral("Star %1").arg(i);
        canvas.points.append(p);
    }
    QImage target(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    canvas.render(&target); // the reduced copy is made once, on the first paint
    for (auto _ : state) {
        canvas.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_CanvasPaint)
    ->ArgsProduct({{0, 1, 8}, {0, 1}})
    ->ArgNames({"zoom", "stretch"})
    ->Unit(benchmark::kMillisecond);

void BM_SuggestionsPerKeystroke(benchmark::State& state) {
    app();
    SolveDialog dialog(6000, 4000, 0, 0, false);
    const QString texts[] = {QStringLiteral("m4"), QStringLiteral("ngc 70"), QStringLiteral("orion"),
                             QStringLiteral("andromeda galaxy"), QStringLiteral("ic 14")};
    size_t i = 0;
    for (auto _ : state) dialog.onNameEdited(texts[i++ % 5]);
}
BENCHMARK(BM_SuggestionsPerKeystroke)->Unit(benchmark::kMicrosecond);

} // namespace
