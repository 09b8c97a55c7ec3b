// The moment users judge the program by: opening a 6000 x 4000 image in an offscreen main window and
// seeing its first previews. Each step is timed on its own (one window per iteration, set up outside
// the timing): opening (decode + source view), the first depth-map view, the first anaglyph after it,
// one stereo parameter change, and opening straight into the default anaglyph view.
#include "bench_images.h"
#include "lv_xisf.h"
#include "window/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// An offscreen application whose settings and data folders live in a temporary folder.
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
    static char arg0[] = "app_open_bench";
    static char* argv[] = {arg0, nullptr};
    new QApplication(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Halvorn Imaging"));
    QCoreApplication::setApplicationName(QStringLiteral("Lumivista Studio bench"));
}

// The 6000 x 4000 nebula written once as a 32-bit float XISF file.
const QString& nebulaFile() {
    static const QString path = [] {
        ensureApp();
        std::vector<uint8_t> bytes;
        lve::writeXisf(lvbench::nebulaImage(true), bytes);
        const QString p = sandbox().filePath(QStringLiteral("nebula.xisf"));
        QFile f(p);
        if (f.open(QIODevice::WriteOnly)) f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        return p;
    }();
    return path;
}

std::unique_ptr<MainWindow> makeWindow(int view) {
    ensureApp();
    auto w = std::make_unique<MainWindow>();
    w->prompts.askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
    w->prompts.askSave = [](QWidget*, const QString&, const QString&) { return DocumentPrompts::Discard; };
    w->prompts.askYesNo = [](QWidget*, const QString&, const QString&) { return false; };
    w->prompts.warn = [](QWidget*, const QString&, const QString&) {};
    w->outputAction(view)->setChecked(true);
    return w;
}

enum Step { Open, FirstDepth, FirstAnaglyph, ParameterChange, OpenToAnaglyph };

void BM_OpenAndPreview(benchmark::State& state) {
    const Step step = Step(state.range(0));
    const QString& file = nebulaFile();
    for (auto _ : state) {
        state.PauseTiming();
        auto w = makeWindow(step == OpenToAnaglyph ? 2 : 0);
        if (step != Open && step != OpenToAnaglyph) w->loadImageFromPath(file);
        if (step == FirstAnaglyph || step == ParameterChange) w->outputAction(1)->trigger();
        if (step == ParameterChange) w->outputAction(2)->trigger();
        state.ResumeTiming();

        switch (step) {
        case Open:
        case OpenToAnaglyph:
            w->loadImageFromPath(file);
            break;
        case FirstDepth:
            w->outputAction(1)->trigger();
            break;
        case FirstAnaglyph:
            w->outputAction(2)->trigger();
            break;
        case ParameterChange:
            w->params.parallaxAmount += 5.0f;
            w->renderNow();
            break;
        }

        state.PauseTiming();
        if (!w->imageLoaded() || w->sourceImage.width != 6000) state.SkipWithError("the image did not open");
        w.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenAndPreview)
    ->ArgName("step")
    ->Arg(Open)
    ->Arg(FirstDepth)
    ->Arg(FirstAnaglyph)
    ->Arg(ParameterChange)
    ->Arg(OpenToAnaglyph)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
