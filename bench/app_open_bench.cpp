// The moment users judge the program by: opening a 6000 x 4000 image in an offscreen main window and
// seeing its first previews. Each step is timed on its own (one window per iteration, set up outside
// the timing): opening (decode + source view), the first depth-map view, the first anaglyph after it,
// one stereo parameter change, and opening straight into the default anaglyph view.
// The star pipeline on the same image with its point stars: classical detection, each depth stage on
// its own, the anaglyph, a change that touches only the last stage, and a pass where nothing changed
// (the window's run counters prove that an unchanged stage is not rebuilt).
#include "bench_images.h"
#include "lv_xisf.h"
#include "pipeline/StarLayers.h"
#include "window/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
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
        if (f.open(QIODevice::WriteOnly))
            f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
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
            w->doc.params.parallaxAmount += 5.0f;
            w->renderNow();
            break;
        }

        state.PauseTiming();
        if (!w->imageLoaded() || w->doc.sourceImage.width != 6000)
            state.SkipWithError("the image did not open");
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

enum StarStep { Detect, CueStage, AnchorStage, FinalStage, Anaglyph, LastStageChange, Unchanged };

// A window holding the nebula with its point stars, one depth-model region and the anchor on.
std::unique_ptr<MainWindow> starWindow() {
    auto w = makeWindow(2);
    w->pipeline.engines.starlessAvailable = [] { return false; };
    w->pipeline.engines.aiDepthPresent = [] { return false; };
    w->doc.sourceImage = lvbench::nebulaImage(true);
    ++w->doc.imageGeneration;
    lve::DepthAction action;
    action.coverage = lve::Image(w->doc.sourceImage.width, w->doc.sourceImage.height, 0);
    std::fill(action.coverage.data.begin(), action.coverage.data.end(), 0.5f);
    action.effect = 9;
    action.amount = 0.5;
    w->doc.depthActions.push_back(action);
    w->doc.params.resolveDistance = true;
    w->doc.params.objectFit = 0.5f;
    return w;
}

void BM_StarPipeline(benchmark::State& state) {
    const StarStep step = StarStep(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto w = starWindow();
        if (step != Detect) w->prepareInputs();
        if (step == Anaglyph || step == LastStageChange || step == Unchanged) w->cachedDepth();
        const RenderPipeline::Counters before = w->pipeline.counters;
        lve::Image out;
        if (step == AnchorStage || step == FinalStage)
            lve::buildDepthCues(w->pipeline.baseImage(), w->doc.params, w->pipeline.depthInputs(), out);
        lve::Image anchored;
        if (step == FinalStage) lve::applyAnchor(out, w->doc.params, anchored);
        if (step == LastStageChange) w->doc.params.depthModelBlend = 0.5f;
        state.ResumeTiming();

        switch (step) {
        case Detect:
            w->prepareInputs();
            break;
        case CueStage:
            lve::buildDepthCues(w->pipeline.baseImage(), w->doc.params, w->pipeline.depthInputs(), out);
            break;
        case AnchorStage:
            lve::applyAnchor(out, w->doc.params, anchored);
            break;
        case FinalStage: {
            lve::DepthInputs inputs = w->pipeline.depthInputs();
            lve::Image model;
            lve::recomputeDepth(anchored, w->doc.depthActions, w->pipeline.sourceLuma(), model);
            inputs.depthModel = &model;
            lve::compositeDepthModel(anchored, w->doc.params, inputs, out);
            break;
        }
        case Anaglyph:
            w->updatePreview();
            break;
        case LastStageChange:
        case Unchanged:
            w->prepareInputs();
            w->cachedDepth();
            break;
        }

        state.PauseTiming();
        const RenderPipeline::Counters& after = w->pipeline.counters;
        if (step == Detect && (w->pipeline.stars.empty() || after.classicalDetections != 1))
            state.SkipWithError("the detection found no stars");
        const bool earlyStagesKept = after.classicalDetections == before.classicalDetections &&
                                     after.cueBuilds == before.cueBuilds &&
                                     after.anchorBuilds == before.anchorBuilds;
        if (step == LastStageChange && !(earlyStagesKept && after.finalBuilds == before.finalBuilds + 1))
            state.SkipWithError("a change of the depth-model blend rebuilt more than the last stage");
        if (step == Unchanged && !(earlyStagesKept && after.finalBuilds == before.finalBuilds))
            state.SkipWithError("an unchanged pass rebuilt a stage");
        state.counters["stars"] = double(w->pipeline.stars.size());
        w.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StarPipeline)
    ->ArgName("step")
    ->DenseRange(Detect, Unchanged)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
