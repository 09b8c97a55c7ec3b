// The depth editor on a 6000 x 4000 depth with three regions (Offset, Blur, Contour), its window never
// shown, driven through its canvas calls: undo and redo of a mask step and of a settings step, brush
// moves, gizmo moves, repaints and a stroke's release, at the Optimized working size of a 1600 x 1000
// canvas (argument 0) and at 100 %, with the resident size the document and its history hold.
#include "bench_app.h"
#include "bench_images.h"
#include "bench_measure.h"
#include "depthedit/DepthCanvas.h"
#include "depthedit/DepthEditorWindow.h"
#include "editing/UndoStack.h"

#include <QApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <QToolButton>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace {

using lvbench::sandbox;

void ensureApp() {
    lvbench::ensureApp("app_depthedit_bench");
}

// A smooth 6000 x 4000 depth with some fine structure.
const lve::Image& baseDepth() {
    static const lve::Image img = [] {
        lve::Image out(lvbench::kWidth, lvbench::kHeight, 0);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                out.data[size_t(y) * size_t(out.width) + size_t(x)] =
                    0.4f + 0.3f * std::sin(x * 0.002f) * std::cos(y * 0.003f) + 0.05f * std::sin(x * 0.05f);
        return out;
    }();
    return img;
}

// An elliptic full-resolution region with a soft edge.
lve::DepthAction ellipseRegion(double cx, double cy, double rx, double ry, lve::DepthEffect effect, double p1,
                               double p2) {
    lve::DepthAction a;
    a.coverage = lve::Image(lvbench::kWidth, lvbench::kHeight, 0);
    for (int y = 0; y < lvbench::kHeight; ++y)
        for (int x = 0; x < lvbench::kWidth; ++x) {
            const double dx = (x - cx) / rx, dy = (y - cy) / ry;
            if (dx * dx + dy * dy <= 1) a.coverage.data[size_t(y) * lvbench::kWidth + size_t(x)] = 1.0f;
        }
    a.effect = int(effect);
    a.p1 = p1;
    a.p2 = p2;
    a.feather = 8;
    return a;
}

const std::vector<unsigned char>& regionsBlob() {
    static const std::vector<unsigned char> blob =
        lve::serializeActions({ellipseRegion(1500, 1200, 900, 700, lve::DepthEffect::Offset, 0.2, 0.5),
                               ellipseRegion(3500, 2000, 1200, 900, lve::DepthEffect::Blur, 0.3, 0.5),
                               ellipseRegion(4500, 2800, 1000, 800, lve::DepthEffect::Contour, 0.4, 200)},
                              lvbench::kWidth, lvbench::kHeight);
    return blob;
}

// An editor at `percent` (0: Optimized on a 1600 x 1000 canvas) holding the three regions.
std::unique_ptr<DepthEditorWindow> makeEditor(int percent) {
    ensureApp();
    auto editor = std::make_unique<DepthEditorWindow>();
    editor->canvas()->setFixedSize(1600, 1000);
    editor->setWorkingScale(percent * 0.01);
    editor->loadActions(baseDepth(), lve::Image(), regionsBlob());
    return editor;
}

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Times undo and redo of one step made by `edit`, reporting each and the resident size.
// Arguments: working percent (0 Optimized), the region edited (0 Offset, first; 2 Contour, last).
void undoRedo(benchmark::State& state, void (*edit)(DepthEditorWindow&, int)) {
    const long rssBefore = lvbench::statusKb("VmRSS");
    auto editor = makeEditor(int(state.range(0)));
    edit(*editor, int(state.range(1)));
    double undoMs = 0, redoMs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        editor->onUndo();
        const double u = msSince(t0);
        t0 = std::chrono::steady_clock::now();
        editor->onRedo();
        const double r = msSince(t0);
        undoMs += u;
        redoMs += r;
        state.SetIterationTime((u + r) / 1000.0);
    }
    state.counters["undo_ms"] = benchmark::Counter(undoMs, benchmark::Counter::kAvgIterations);
    state.counters["redo_ms"] = benchmark::Counter(redoMs, benchmark::Counter::kAvgIterations);
    state.counters["work_w"] = editor->workingBase().width;
    state.counters["rss_MB"] = double(lvbench::statusKb("VmRSS") - rssBefore) / 1024.0;
}

void maskEdit(DepthEditorWindow& editor, int index) {
    const lve::Image& old = editor.regions()[size_t(index)].coverage;
    lve::Image moved;
    lve::transformMask(old, {old.width * 0.25, old.height * 0.3}, 0.2, 1.1, 0.9, {old.width * 0.05, 0},
                       moved);
    editor.commitCoverage(index, std::move(moved));
}

void settingsEdit(DepthEditorWindow& editor, int index) {
    editor.selectAction(index);
    DepthEditorWindow::ActionParams p = editor.currentSettings();
    p.p1 = 0.6;
    editor.setCurrentSettings(p);
    editor.applyParamsToCurrent();
}

void BM_UndoRedoMaskStep(benchmark::State& state) {
    undoRedo(state, maskEdit);
}
void BM_UndoRedoSettingsStep(benchmark::State& state) {
    undoRedo(state, settingsEdit);
}

BENCHMARK(BM_UndoRedoMaskStep)
    ->ArgsProduct({{0, 100}, {0, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_UndoRedoSettingsStep)
    ->ArgsProduct({{0, 100}, {0, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace

namespace {

// The whole edited depth rebuilt from the working base and the three regions; every step pays it once.
void BM_Recompute(benchmark::State& state) {
    auto editor = makeEditor(int(state.range(0)));
    for (auto _ : state) editor->recompute();
}
BENCHMARK(BM_Recompute)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DeriveMask(benchmark::State& state) {
    auto editor = makeEditor(int(state.range(0)));
    lve::Image out;
    for (auto _ : state)
        for (const lve::DepthAction& r : editor->regions()) lve::deriveMask(r, out);
}
BENCHMARK(BM_DeriveMask)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

namespace {

// The canvas painted once into an image of its size, as a paint event would.
void repaint(DepthEditorWindow& editor, QImage& target) {
    QPainter p(&target);
    editor.canvasPaint(p);
}

QImage canvasImage() {
    return QImage(1600, 1000, QImage::Format_RGB32);
}

void chooseTool(DepthEditorWindow& editor, const char* name) {
    editor.findChild<QToolButton*>(QLatin1String(name))->click();
}

// A 100 px brush move at diameter 64 (its stamps and the repaint with the stroke preview). Argument 1: 1
// measures late in a stroke whose dirty box already spans most of the image.
void BM_BrushMove(benchmark::State& state) {
    auto editor = makeEditor(int(state.range(0)));
    QImage target = canvasImage();
    repaint(*editor, target);
    chooseTool(*editor, "toolSelectionBrush");
    const QPoint start = editor->imageToCanvas({100, 100});
    editor->canvasMousePress(start, Qt::LeftButton);
    if (state.range(1)) {
        const QPoint far = editor->imageToCanvas(
            {editor->editedDepth().width - 100.0, editor->editedDepth().height - 100.0});
        editor->canvasMouseMove(far);
        editor->canvasMouseMove(editor->imageToCanvas({100, editor->editedDepth().height - 100.0}));
        editor->canvasMouseMove(editor->imageToCanvas({editor->editedDepth().width - 100.0, 100}));
    }
    // The first paint after the stroke's new region rebuilt the picture scales it to its drawn size once;
    // the moves measured here repaint from that.
    repaint(*editor, target);
    const double step = 100 * editor->displayScale();
    int i = 0;
    double stampMs = 0, paintMs = 0;
    for (auto _ : state) {
        const lve::DPoint at = {800.0 + 100 * (i % 2), 800.0};
        ++i;
        auto t0 = std::chrono::steady_clock::now();
        editor->canvasMouseMove(editor->imageToCanvas(at));
        stampMs += msSince(t0);
        t0 = std::chrono::steady_clock::now();
        repaint(*editor, target);
        paintMs += msSince(t0);
    }
    state.counters["stamps_ms"] = benchmark::Counter(stampMs, benchmark::Counter::kAvgIterations);
    state.counters["paint_ms"] = benchmark::Counter(paintMs, benchmark::Counter::kAvgIterations);
    state.counters["stamps"] = editor->strokeStamps();
    state.counters["move_canvas_px"] = step;
    editor->canvasMouseRelease(start, Qt::LeftButton);
}

// A gizmo move: the region's coverage resampled, its mask derived, the picture rebuilt and repainted.
void BM_GizmoMove(benchmark::State& state) {
    auto editor = makeEditor(int(state.range(0)));
    QImage target = canvasImage();
    editor->selectAction(0);
    chooseTool(*editor, "toolGizmo");
    repaint(*editor, target);
    const QPoint grab = editor->imageToCanvas(editor->gizmoCentre());
    editor->canvasMousePress(grab, Qt::LeftButton);
    int i = 0;
    double moveMs = 0, paintMs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        editor->canvasMouseMove(grab + QPoint(20 + 10 * (i++ % 2), 10));
        moveMs += msSince(t0);
        t0 = std::chrono::steady_clock::now();
        repaint(*editor, target);
        paintMs += msSince(t0);
    }
    state.counters["move_ms"] = benchmark::Counter(moveMs, benchmark::Counter::kAvgIterations);
    state.counters["paint_ms"] = benchmark::Counter(paintMs, benchmark::Counter::kAvgIterations);
    editor->canvasMouseRelease(grab, Qt::LeftButton);
}

// A repaint at zoom 1 (argument 1 = 1) or 16, with nothing else changed.
void BM_Repaint(benchmark::State& state) {
    auto editor = makeEditor(int(state.range(0)));
    QImage target = canvasImage();
    repaint(*editor, target);
    editor->zoomAt(double(state.range(1)), 800, 500);
    repaint(*editor, target);
    for (auto _ : state) repaint(*editor, target);
}

// Releasing a brush stroke with three regions: coverage, its step, recompute, mask, picture, repaint.
void BM_StrokeRelease(benchmark::State& state) {
    auto editor = makeEditor(int(state.range(0)));
    QImage target = canvasImage();
    repaint(*editor, target);
    chooseTool(*editor, "toolSelectionBrush");
    for (auto _ : state) {
        state.PauseTiming();
        const QPoint a = editor->imageToCanvas({3000, 2000});
        editor->canvasMousePress(a, Qt::LeftButton);
        editor->canvasMouseMove(a + QPoint(60, 20));
        state.ResumeTiming();
        editor->canvasMouseRelease(a + QPoint(60, 20), Qt::LeftButton);
        repaint(*editor, target);
    }
}

void BM_RebuildBitmap(benchmark::State& state) {
    auto editor = makeEditor(int(state.range(0)));
    for (auto _ : state) editor->rebuildBitmap();
}

// The picture rebuilt and the first repaint after it, which scales the picture to its drawn size.
void BM_RebuildAndRepaint(benchmark::State& state) {
    auto editor = makeEditor(int(state.range(0)));
    QImage target = canvasImage();
    for (auto _ : state) {
        editor->rebuildBitmap();
        repaint(*editor, target);
    }
}

BENCHMARK(BM_BrushMove)
    ->Args({0, 0})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_GizmoMove)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Repaint)->ArgsProduct({{0, 100}, {1, 16}})->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_StrokeRelease)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RebuildBitmap)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RebuildAndRepaint)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
