// The moment users judge the program by: opening a 6000 x 4000 image in an offscreen main window and
// seeing its first previews. Each step is timed on its own (one window per iteration, set up outside
// the timing): opening (decode + source view), the first depth-map view, the first anaglyph after it,
// one stereo parameter change, opening straight into the default anaglyph view, and the parameter
// change again in a shown window, up to the new picture painted in the preview.
// The star pipeline on the same image with its point stars: classical detection, each depth stage on
// its own, the anaglyph, a change that touches only the last stage, and a pass where nothing changed
// (the pipeline's run counters prove that an unchanged stage is not rebuilt). The star pipeline runs
// on a Document and its RenderPipeline without a window; the open steps go through the window.
#include "bench_app.h"
#include "bench_images.h"
#include "bench_window.h"
#include "lv_xisf.h"
#include "pipeline/RenderPipeline.h"
#include "pipeline/StarLayers.h"
#include "window/MainWindow.h"
#include "window/PreviewView.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {

using lvbench::sandbox;

void ensureApp() {
    lvbench::ensureApp("app_open_bench");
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
    lvbench::answerPrompts(*w);
    w->outputAction(view)->setChecked(true);
    return w;
}

enum Step { Open, FirstDepth, FirstAnaglyph, ParameterChange, OpenToAnaglyph, ParameterChangePainted };

// Page faults of the whole process so far (minor and major), and its peak
// resident size in bytes.
double processFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_minflt) + double(u.ru_majflt);
}
double processPeakBytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) * 1024.0;
}

void BM_OpenAndPreview(benchmark::State& state) {
    const Step step = Step(state.range(0));
    const QString& file = nebulaFile();
    double faults = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto w = makeWindow(step == OpenToAnaglyph ? 2 : 0);
        if (step != Open && step != OpenToAnaglyph) w->loadImageFromPath(file);
        const bool change = step == ParameterChange || step == ParameterChangePainted;
        if (step == FirstAnaglyph || change) w->outputAction(1)->trigger();
        if (change) w->outputAction(2)->trigger();
        if (step == ParameterChangePainted) {
            // A shown window of a common laptop size: the new picture is painted into the
            // preview's viewport before the step ends.
            w->resize(1600, 1000);
            w->show();
            QCoreApplication::processEvents();
            w->preview()->viewport()->repaint();
        }
        const double faultsBefore = processFaults();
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
            w->document().params.parallaxAmount += 5.0f;
            w->renderNow();
            break;
        case ParameterChangePainted:
            w->document().params.parallaxAmount += 5.0f;
            w->renderNow();
            w->preview()->viewport()->repaint();
            break;
        }

        state.PauseTiming();
        faults += processFaults() - faultsBefore;
        if (!w->imageLoaded() || w->document().sourceImage.width != 6000)
            state.SkipWithError("the image did not open");
        w.reset();
        state.ResumeTiming();
    }
    // Page faults of the timed step, and the process's peak so far (the
    // steps run in order in one process, so the last step's is the largest).
    state.counters["page_faults"] = faults / double(state.iterations());
    state.counters["peak_MB"] = processPeakBytes() / 1e6;
}
BENCHMARK(BM_OpenAndPreview)
    ->ArgName("step")
    ->Arg(Open)
    ->Arg(FirstDepth)
    ->Arg(FirstAnaglyph)
    ->Arg(ParameterChange)
    ->Arg(OpenToAnaglyph)
    ->Arg(ParameterChangePainted)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

enum StarStep {
    Detect,
    CueStage,
    AnchorStage,
    FinalStage,
    Anaglyph,
    LastStageChange,
    StereoChange,
    Unchanged
};

// The nebula with its point stars, one depth-model region and the anchor on, in a document and its
// pipeline - no window: what a pass costs without the widgets.
struct StarScene {
    Document doc;
    RenderPipeline pipeline{doc};
};

std::unique_ptr<StarScene> starScene() {
    auto s = std::make_unique<StarScene>();
    RenderPipeline::Engines engines = RenderPipeline::realEngines();
    engines.starlessAvailable = [] { return false; };
    engines.aiDepthPresent = [] { return false; };
    s->pipeline.setEngines(engines);
    PassSettings settings;
    settings.view = OutputView::Anaglyph;
    s->pipeline.setPassSettings(settings);
    s->doc.sourceImage = lvbench::nebulaImage(true);
    s->doc.sourceQImage = QImage(s->doc.sourceImage.width, s->doc.sourceImage.height, QImage::Format_RGB888);
    ++s->doc.imageGeneration;
    lve::DepthAction action;
    action.coverage = lve::Image(s->doc.sourceImage.width, s->doc.sourceImage.height, 0);
    std::fill(action.coverage.data.begin(), action.coverage.data.end(), 0.5f);
    action.effect = 9;
    action.amount = 0.5;
    s->doc.depthActions.push_back(action);
    s->doc.params.resolveDistance = true;
    s->doc.params.objectFit = 0.5f;
    return s;
}

void BM_StarPipeline(benchmark::State& state) {
    const StarStep step = StarStep(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto s = starScene();
        RenderPipeline& p = s->pipeline;
        if (step != Detect) p.prepareInputs();
        if (step == Anaglyph || step == LastStageChange || step == StereoChange || step == Unchanged)
            p.cachedDepth();
        const RenderPipeline::Counters before = p.state().counters;
        const lve::LVParams params = p.renderParams();
        lve::Image out;
        if (step == AnchorStage || step == FinalStage)
            lve::buildDepthCues(p.baseImage(), params, p.depthInputs(), out);
        lve::Image anchored;
        if (step == FinalStage) lve::applyAnchor(out, params, anchored);
        if (step == LastStageChange) s->doc.params.depthModelBlend = 0.5f;
        if (step == StereoChange) s->doc.params.parallaxAmount += 5.0f;
        ViewResult result;
        state.ResumeTiming();

        switch (step) {
        case Detect:
            p.prepareInputs();
            break;
        case CueStage:
            lve::buildDepthCues(p.baseImage(), params, p.depthInputs(), out);
            break;
        case AnchorStage:
            lve::applyAnchor(out, params, anchored);
            break;
        case FinalStage: {
            lve::DepthInputs inputs = p.depthInputs();
            lve::Image model;
            lve::recomputeDepth(anchored, s->doc.depthActions, p.sourceLuma(), model);
            inputs.depthModel = &model;
            lve::compositeDepthModel(anchored, params, inputs, out);
            break;
        }
        case Anaglyph:
        case StereoChange:
            p.renderView(OutputView::Anaglyph, RenderPipeline::Purpose::Preview, result);
            break;
        case LastStageChange:
        case Unchanged:
            p.prepareInputs();
            p.cachedDepth();
            break;
        }

        state.PauseTiming();
        const RenderPipeline::Counters& after = p.state().counters;
        if (step == Detect && (p.state().stars.empty() || after.classicalDetections != 1))
            state.SkipWithError("the detection found no stars");
        const bool earlyStagesKept = after.classicalDetections == before.classicalDetections &&
                                     after.cueBuilds == before.cueBuilds &&
                                     after.anchorBuilds == before.anchorBuilds;
        if (step == LastStageChange && !(earlyStagesKept && after.finalBuilds == before.finalBuilds + 1))
            state.SkipWithError("a change of the depth-model blend rebuilt more than the last stage");
        if ((step == Unchanged || step == StereoChange) &&
            !(earlyStagesKept && after.finalBuilds == before.finalBuilds))
            state.SkipWithError("an unchanged depth rebuilt a stage");
        state.counters["stars"] = double(p.state().stars.size());
        s.reset();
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
