// The depth editor on a 6000 x 4000 depth with three regions (Offset, Blur, Contour), its window never
// shown: undo and redo of a mask step and of a settings step, at the Optimized working size of a
// 1600 x 1000 canvas and at 100 %, with the resident size the document and its history hold.
#include "bench_images.h"
#include "bench_measure.h"
#include "depthedit/DepthCanvas.h"
#include "depthedit/DepthEditorWindow.h"
#include "editing/UndoStack.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace {

QTemporaryDir& sandbox() {
    static QTemporaryDir dir;
    return dir;
}

void ensureApp() {
    if (QCoreApplication::instance()) return;
    const QString root = sandbox().path();
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(var, (root + QLatin1Char('/') + QLatin1String(var)).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char arg0[] = "app_depthedit_bench";
    static char* argv[] = {arg0, nullptr};
    new QApplication(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Halvorn Imaging"));
    QCoreApplication::setApplicationName(QStringLiteral("Lumivista Studio bench"));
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
