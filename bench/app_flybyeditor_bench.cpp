// Each mouse move of a drag in the flyby editor runs the editor's whole reaction (model update,
// canvas projection, status line with its validation or flight expansion, live send of the script),
// which must stay inside a 60 Hz frame (16 ms): a point of a 200-point path, and a camera of a
// 100-waypoint 3-D flight dragged on the canvas and in the depth view.
#include "flybyedit/FlybyEditor.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

namespace {

// Made on the first call and shared by the benchmarks. It is held by a static pointer and not
// deleted, so no widget outlives it.
QApplication* app() {
    // QApplication keeps references to argc and argv, so they must be static rather than locals of
    // the call.
    static int argc = 1;
    static char name[] = "app_flybyeditor_bench";
    static char* argv[] = {name, nullptr};
    // The platform is read when QApplication is constructed, so this must come first; a value
    // already set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* instance = new QApplication(argc, argv);
    return instance;
}

std::unique_ptr<FlybyEditor> editorWith(const QString& script) {
    auto e = std::make_unique<FlybyEditor>(nullptr);
    e->canvas->resize(1400, 800);
    e->setBackdrop(QImage(1200, 600, QImage::Format_RGB32), 12000, 6000);
    e->setScriptText(script, true);
    return e;
}

// The path_start line supplies the first point, so the loop starts at 1 and writes points - 1
// waypoints. They fill rows of 20: i = 57 gives x = 500 + 17 * 550 = 9850 and y = 500 + 2 * 500 =
// 1500, and i = 199 ends at 10950, 5000, inside the 12000 x 6000 backdrop.
QString pointPath(int points) {
    QString s = QStringLiteral("path_start version=1 fps=24 x=500 y=500 zoom=1.000 ease=inout\npath_begin\n");
    for (int i = 1; i < points; ++i)
        s +=
            QStringLiteral("  waypoint x=%1 y=%2 move=flyin frames=24 zoom=2.000 warp=30 ease=inout hold=0\n")
                .arg(500 + (i % 20) * 550)
                .arg(500 + (i / 20) * 500);
    return s + QStringLiteral("path_end\n");
}

// Cameras weave across x from -0.3 to 0.3 in cycles of seven while z advances 0.008 each, looking
// 0.5 ahead: i = 40 gives x = 0.2, z = -0.58 and look z = -0.08.
QString flight(int waypoints) {
    QString s = QStringLiteral("path_start version=1 mode=3d fps=24 pos=0,0,-0.96 look=0,0,0\npath_begin\n");
    for (int i = 0; i < waypoints; ++i)
        s += QStringLiteral("  waypoint pos=%1,0,%2 look=%1,0,%3 frames=12\n")
                 .arg(0.3 * ((i % 7) - 3) / 3.0)
                 .arg(-0.9 + i * 0.008)
                 .arg(-0.9 + i * 0.008 + 0.5);
    return s + QStringLiteral("path_end\n");
}

// Press and release stay outside the timed loop; sendEvent delivers synchronously, so each
// iteration includes the handler's direct work.
void drag(FlybyEditor& e, QWidget* w, const QPointF& start, benchmark::State& state) {
    int sent = 0;
    QObject::connect(&e, &FlybyEditor::applyRequested, [&sent] { ++sent; });
    QMouseEvent press(QEvent::MouseButtonPress, start, start, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    int step = 0;
    for (auto _ : state) {
        // The x offset cycles through 5 to 44, so every move lands on a different position from
        // the last.
        const QPointF at = start + QPointF(5 + (step++ % 40), 4);
        QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, start, start, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

void BM_DragPointOf200PointPath(benchmark::State& state) {
    app();
    auto e = editorWith(pointPath(200));
    drag(*e, e->canvas, e->canvas->pointDisplayCenter(57), state);
}
BENCHMARK(BM_DragPointOf200PointPath)->Unit(benchmark::kMillisecond);

void BM_DragCameraOf100WaypointFlightOnCanvas(benchmark::State& state) {
    app();
    auto e = editorWith(flight(100));
    drag(*e, e->canvas, e->canvas->imgToWidget(e->canvas->points[40].x, e->canvas->points[40].y), state);
}
BENCHMARK(BM_DragCameraOf100WaypointFlightOnCanvas)->Unit(benchmark::kMillisecond);

void BM_DragCameraOf100WaypointFlightInDepthView(benchmark::State& state) {
    app();
    auto e = editorWith(flight(100));
    // Resized before toWidget, so the grab position is computed for the size the drag uses.
    e->planView->resize(1400, 260);
    const lve::Flight3DWaypoint& w = e->path3d.waypoints[40];
    drag(*e, e->planView, e->planView->toWidget(w.posX, w.posZ), state);
}
BENCHMARK(BM_DragCameraOf100WaypointFlightInDepthView)->Unit(benchmark::kMillisecond);

} // namespace
