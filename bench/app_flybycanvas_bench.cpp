// The flyby editor's surfaces repaint on every mouse move of a drag, so each paint must stay well
// inside a 60 Hz frame (16 ms): the image canvas on a 12000 x 6000 backdrop (the first paint builds
// the reduced copy once, later paints and paints during a point drag reuse it), and the depth view
// with a 64-bin occupancy and 100 cameras.
#include "flybyedit/FlybyCanvas.h"
#include "flybyedit/FlybyPlanView.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

QApplication* app() {
    static int argc = 1;
    static char name[] = "app_flybycanvas_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* instance = new QApplication(argc, argv);
    return instance;
}

const QImage& bigBackdrop() {
    static const QImage img = [] {
        QImage i(12000, 6000, QImage::Format_RGB32);
        for (int y = 0; y < i.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(i.scanLine(y));
            for (int x = 0; x < i.width(); ++x) row[x] = qRgb((x * 7) & 255, (y * 3) & 255, (x ^ y) & 255);
        }
        return i;
    }();
    return img;
}

void fillPath(FlybyCanvas& canvas, int count) {
    canvas.points.clear();
    for (int i = 0; i < count; ++i) {
        FlybyKeyframe k;
        k.x = 500 + (i % 20) * 550;
        k.y = 500 + (i / 20) * 500;
        k.move = i == 0 ? flybymove::Stay : flybymove::FlyIn;
        k.zoom = 2.0 + (i % 5) * 0.5;
        canvas.points.append(k);
    }
    canvas.selected = 0;
}

void paintInto(QWidget& w, QImage& target) {
    w.render(&target);
}

// The first paint after a new backdrop: the reduced copy is built here.
void BM_CanvasFirstPaint(benchmark::State& state) {
    app();
    FlybyCanvas canvas;
    canvas.resize(1400, 800);
    QImage target(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        canvas.setBackdrop(bigBackdrop(), 12000, 6000);
        paintInto(canvas, target);
    }
}
BENCHMARK(BM_CanvasFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

// Later paints with a 200-point path, the copy already built.
void BM_CanvasRepaint(benchmark::State& state) {
    app();
    FlybyCanvas canvas;
    canvas.resize(1400, 800);
    canvas.setBackdrop(bigBackdrop(), 12000, 6000);
    fillPath(canvas, int(state.range(0)));
    QImage target(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    paintInto(canvas, target);
    for (auto _ : state) paintInto(canvas, target);
}
BENCHMARK(BM_CanvasRepaint)->Arg(1)->Arg(200)->Unit(benchmark::kMillisecond);

// One move of a point drag (the model edit and its signals) and the paint that follows.
void BM_CanvasDragMove(benchmark::State& state) {
    app();
    FlybyCanvas canvas;
    canvas.resize(1400, 800);
    canvas.setBackdrop(bigBackdrop(), 12000, 6000);
    fillPath(canvas, 200);
    QImage target(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    paintInto(canvas, target);
    const QPointF start = canvas.pointDisplayCenter(57);
    QMouseEvent press(QEvent::MouseButtonPress, start, start, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&canvas, &press);
    int step = 0;
    for (auto _ : state) {
        const QPointF at = start + QPointF(5 + (step++ % 40), 4);
        QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&canvas, &move);
        paintInto(canvas, target);
    }
}
BENCHMARK(BM_CanvasDragMove)->Unit(benchmark::kMillisecond);

// The depth view with a full occupancy and 100 cameras.
void BM_PlanViewPaint(benchmark::State& state) {
    app();
    lve::Flight3DPath flight;
    for (int i = 0; i < 99; ++i) {
        lve::Flight3DWaypoint w;
        w.posX = std::sin(i * 0.3) * 0.5;
        w.posZ = -0.9 + i * 0.01;
        w.lookX = w.posX;
        w.lookZ = w.posZ + 0.5;
        flight.waypoints.push_back(w);
    }
    FlybyPlanView view;
    view.resize(900, 260);
    view.setPath(&flight, 1.5);
    FlybyPlanView::Occupancy o;
    for (int i = 0; i < 64; ++i) {
        const double t = (i + 0.5) / 64.0;
        o.starHistogram.push_back(float(std::exp(-(t - 0.55) * (t - 0.55) / 0.05)));
        o.structureHistogram.push_back(float(std::exp(-(t - 0.12) * (t - 0.12) / 0.002)));
    }
    o.starCount = 812;
    o.structureDepth = 0.75;
    view.occupancy = o;
    QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) paintInto(view, target);
}
BENCHMARK(BM_PlanViewPaint)->Unit(benchmark::kMillisecond);

} // namespace
