// The side-by-side motion encoder of the VR180 and spatial exports next to the video export of the same
// frames: a 1920 x 1080 parallax motion of 30 frames encoded by the real ffmpeg as a 3840 x 1080 H.264
// stream. Both run the video frame pipeline with the same renderer; the figure is frames per second
// ("fps"), which should stay within 10 % of each other.
#include "bench_app.h"
#include "export/VideoExportPlan.h"
#include "export/VideoFramePipeline.h"
#include "export/VideoFrameRenderer.h"
#include "export/VideoProgressWindow.h"
#include "lv_engine_parallel.h"
#include "lv_xisf.h"
#include "window/MainWindow.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace {

using lvbench::sandbox;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 30;
constexpr int kFps = 20;

// A smooth colour field with fine noise, written once as XISF.
const QString& sourceFile() {
    static const QString path = [] {
        lve::Image image(kWidth, kHeight, 1); // colour
        std::mt19937 rng(11);
        std::normal_distribution<float> noise(0.0f, 0.01f);
        for (int c = 0; c < 3; ++c) {
            float* plane = image.plane(c);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const float dx = float(x - kWidth / 2) / kWidth, dy = float(y - kHeight / 2) / kHeight;
                    const float glow = std::exp(-(dx * dx + dy * dy) * (6.0f + 2.0f * c));
                    plane[size_t(y) * kWidth + x] = std::clamp(0.1f + 0.7f * glow + noise(rng), 0.0f, 1.0f);
                }
        }
        std::vector<uint8_t> bytes;
        lve::writeXisf(image, bytes);
        const QString p = sandbox().filePath(QStringLiteral("source.xisf"));
        QFile f(p);
        if (f.open(QIODevice::WriteOnly))
            f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        return p;
    }();
    return path;
}

MainWindow& window() {
    static std::unique_ptr<MainWindow> w = [] {
        lvbench::ensureApp("app_stereoexport_bench");
        auto m = std::make_unique<MainWindow>();
        m->documentPrompts().askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
        m->documentPrompts().warn = [](QWidget*, const QString&, const QString&) {};
        m->loadImageFromPath(sourceFile());
        m->document().params.wiggleFrames = kFrames;
        m->document().params.wiggleFps = kFps;
        return m;
    }();
    return *w;
}

QString ffmpeg() {
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

void BM_SbsMotionEncoder(benchmark::State& state) {
    MainWindow& w = window();
    const QString program = ffmpeg();
    if (program.isEmpty() || !w.imageLoaded()) {
        state.SkipWithError("ffmpeg or the image is missing");
        return;
    }
    const QString out = sandbox().filePath(QStringLiteral("sbs.mp4"));
    for (auto _ : state) {
        QString error;
        if (!w.encodeSbsMotionMp4(program, out, false, {}, &error)) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
    }
    state.counters["fps"] =
        benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

// The video export's road for the same frames: its frame size, filter ("Original" size) and command line
// for full side-by-side MP4, the same snapshot and renderer, the same pipeline, behind its progress
// window with events pumped after each frame, as the export runs it.
void BM_VideoExportSideBySide(benchmark::State& state) {
    MainWindow& w = window();
    const QString program = ffmpeg();
    if (program.isEmpty() || !w.imageLoaded()) {
        state.SkipWithError("ffmpeg or the image is missing");
        return;
    }
    videoexport::FrameSnapshot snap;
    w.prepareInputs();
    snap.depth = w.cachedDepth();
    snap.params = w.document().params;
    snap.convergence =
        snap.params.autoConvergence ? lve::medianValue(snap.depth) : double(snap.params.convergence);
    snap.amplitude = double(snap.params.wiggleAmplitude);
    snap.base = &w.renderPipeline().baseImage();
    if (const std::vector<lve::Star>* stars = w.renderPipeline().activeStars()) {
        snap.starList = *stars;
        snap.hasStars = true;
    }
    snap.kind = videoexport::FrameSnapshot::Kind::Parallax;
    snap.frameCount = kFrames;
    snap.eyeWidth = kWidth;
    snap.eyeHeight = kHeight;
    snap.stereo3d = videoexport::SideBySideFull;
    const QSize frame = videoexport::frameSizeFor(snap.stereo3d, kWidth, kHeight);
    videoexport::EncodeRequest request;
    request.program = program;
    request.arguments = videoexport::commandArguments(
        frame.width(), frame.height(), kFps,
        videoexport::videoFilter(frame.width(), frame.height(), 0, 0, snap.stereo3d, snap.hasStars, false),
        false);
    request.muxer = videoexport::muxerFor(false);
    request.targetPath = sandbox().filePath(QStringLiteral("video.mp4"));
    request.width = frame.width();
    request.height = frame.height();
    request.frameCount = kFrames;
    request.workingBytesPerFrame = videoexport::workingBytesPerFrame(snap);
    request.render = [&snap](int f, QImage& out) { return videoexport::renderFrame(snap, f, out); };
    VideoProgressWindow progress(QStringLiteral("x"), kFrames, &w);
    progress.show();
    videoexport::EncodeHooks hooks;
    hooks.frameWritten = [&progress](int written) { progress.setFramesWritten(written); };
    hooks.pump = [] { QCoreApplication::processEvents(); };
    // Each render shares the hardware threads with the other workers, as the export does.
    std::optional<lve::detail::WorkerCountOverride> engineThreads;
    hooks.started = [&engineThreads](int threads) {
        engineThreads.reset();
        engineThreads.emplace(videoexport::engineThreadsPerWorker(threads));
    };
    for (auto _ : state) {
        const videoexport::EncodeResult r = videoexport::encodeFrames(request, hooks);
        if (r.outcome != videoexport::EncodeOutcome::Finished) {
            state.SkipWithError(r.message.toStdString().c_str());
            return;
        }
    }
    state.counters["fps"] =
        benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_SbsMotionEncoder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_VideoExportSideBySide)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace
