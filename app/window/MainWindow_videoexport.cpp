// Video export: parallax motion and the flyby as MP4 or GIF through ffmpeg. The window asks (dialog,
// file), takes one snapshot of what the frames need and hands the frames to the shared frame pipeline
// behind the progress window; the window stays busy for the whole export, so no render pass, edit or
// playback changes what the workers read.
#include "window/MainWindow.h"

#include "AppSettings.h"
#include "export/ExportDialog.h"
#include "export/VideoExportPlan.h"
#include "export/VideoFramePipeline.h"
#include "export/VideoFrameRenderer.h"
#include "export/VideoProgressWindow.h"
#include "pipeline/Flight3D.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStatusBar>

#include "lv_engine_parallel.h"
#include "lv_flight3d.h"

#include <atomic>
#include <new>
#include <optional>

void MainWindow::exportAnimation() {
    encodeVideo(false);
}

void MainWindow::exportFlyby() {
    encodeVideo(true);
}

namespace {

// Everything an export works out before its first frame: the frames, their renderer and the command.
struct VideoJob {
    videoexport::FrameSnapshot snapshot;
    videoexport::EncodeRequest request;
    QString noun; // "flyby" or "parallax motion"
};

} // namespace

void MainWindow::takeFrameInputs(videoexport::FrameSnapshot& snap) {
    prepareInputs();
    snap.depth = cachedDepth();
    const lve::LVParams& params = doc.params;
    snap.params = params;
    snap.convergence = params.autoConvergence ? lve::medianValue(snap.depth) : double(params.convergence);
    snap.amplitude = double(params.wiggleAmplitude);
    snap.ongoingWiggle = ongoingWiggle;
    snap.base = &pipeline.baseImage();
    if (const std::vector<lve::Star>* stars = pipeline.activeStars()) {
        snap.starList = *stars;
        snap.hasStars = true;
    }
    snap.eyeWidth = doc.sourceImage.width;
    snap.eyeHeight = doc.sourceImage.height;
}

void MainWindow::takeFlybyFrames(videoexport::FrameSnapshot& snap, const std::atomic<int>& flightThreads) {
    // The playback depth first: a 3-D flight builds its scene from it when it compiles.
    pipeline.rebuildPlaybackDepth();
    rebuildFlybyPath();
    const PlaybackState& playback = pipeline.playback;
    if (doc.flight3DActive) {
        ensureScene3D();
        snap.kind = videoexport::FrameSnapshot::Kind::Flight3D;
        snap.frameCount = int(playback.flight3D.cameras.size());
        snap.eyeWidth = snap.base->width;
        snap.eyeHeight = snap.base->height;
        // Workers read the flight and its scene, which stay unchanged while the window is busy;
        // each frame gets its share of the point-cloud renderer's threads.
        snap.flight = [this, &flightThreads](int f, int w, int h, double eye, lve::Image& out) {
            if (eye == 0.0)
                render3DInto(f, w, h, out, flightThreads.load());
            else
                render3DEyeInto(f, w, h, eye, out, flightThreads.load());
        };
        return;
    }
    const QString& script = playback.pointPreviewActive ? playback.pointPreviewScript : doc.flybyScript;
    if (lve::isFlight3DScript(script.toStdString())) {
        // A flight script that did not compile has no frames; the cameras of an earlier 2-D
        // flyby must not be exported in its place.
        snap.frameCount = 0;
        return;
    }
    const QSize frame = flybyFrameSize();
    snap.setFlyby(playback.flybyCameras, frame.width(), frame.height());
}

void MainWindow::encodeVideo(bool flyby) {
    if (!imageLoaded()) {
        busyStatus(QStringLiteral("Open an image first."));
        return;
    }
    // The whole script is exported, not the tail a point preview plays.
    pipeline.playback.pointPreviewActive = false;

    const QString ffmpeg = appcfg::ffmpegResolved();
    if (ffmpeg.isEmpty()) {
        if (videoPrompts.askFfmpegMissing && videoPrompts.askFfmpegMissing(this)) openPreferences();
        return;
    }
    stopPlayback(QStringLiteral("video export"));

    const lve::LVParams& params = doc.params;
    const int proposedFps =
        videoexport::proposedFps(flyby, params.wiggleFps, flyby ? scriptDeclaredFps() : 0);
    const double aspect = double(doc.sourceImage.width) / double(doc.sourceImage.height);
    ExportDialog dialog(flyby, proposedFps, aspect, this);
    // The eye the frames will have, so the dialog can tell when a choice is too large for H.264.
    const bool flight = flyby && lve::isFlight3DScript(doc.flybyScript.toStdString());
    const QSize eye =
        flyby && !flight ? flybyFrameSize() : QSize(doc.sourceImage.width, doc.sourceImage.height);
    dialog.setEyeSize(eye.width(), eye.height());
    if (!videoPrompts.runDialog || !videoPrompts.runDialog(dialog)) return;
    const bool gif = dialog.format == 1;
    const int stereo = videoexport::effectiveStereo(gif, dialog.stereo3d);

    const QString fileName = videoexport::proposedFileName(doc.projectPath, flyby, stereo, gif);
    const QString path = prompts.saveFileName(
        this, flyby ? QStringLiteral("Export Flyby") : QStringLiteral("Export Parallax Motion"),
        exportStartPath(fileName),
        gif ? QStringLiteral("Animated GIF (*.gif)") : QStringLiteral("MP4 video (*.mp4)"), QString());
    if (path.isEmpty()) return;
    rememberExportDir(path);

    QString failure; // shown once the window is no longer busy
    busyRun([&] {
        std::atomic<int> flightThreads{0}; // set before the first worker starts
        VideoJob job;
        videoexport::FrameSnapshot& snap = job.snapshot;
        job.noun = flyby ? QStringLiteral("flyby") : QStringLiteral("parallax motion");
        try {
            takeFrameInputs(snap);
            if (!flyby) {
                snap.kind = videoexport::FrameSnapshot::Kind::Parallax;
                snap.frameCount = params.wiggleFrames > 0 ? params.wiggleFrames : 30;
            } else {
                takeFlybyFrames(snap, flightThreads);
            }
        } catch (const std::bad_alloc&) {
            failure = QStringLiteral("Not enough memory to export the %1.").arg(job.noun);
            return;
        }
        if (snap.frameCount <= 0) {
            busyStatus(QStringLiteral("No flyby frames to export."));
            return;
        }
        snap.stereo3d = stereo;

        const QSize frame = videoexport::frameSizeFor(stereo, snap.eyeWidth, snap.eyeHeight);
        // An MP4 keeps within H.264's largest frame (the dialog said so when the choice was larger).
        const QSize box = gif ? QSize(dialog.outWidth, dialog.outHeight)
                              : videoexport::h264Box(frame.width(), frame.height(), dialog.outWidth,
                                                     dialog.outHeight, stereo);
        const QString filter = videoexport::videoFilter(frame.width(), frame.height(), box.width(),
                                                        box.height(), stereo, snap.hasStars, gif);
        videoexport::EncodeRequest& req = job.request;
        req.program = ffmpeg;
        req.arguments = videoexport::commandArguments(frame.width(), frame.height(), dialog.fps, filter, gif);
        req.muxer = videoexport::muxerFor(gif);
        req.targetPath = path;
        req.width = frame.width();
        req.height = frame.height();
        req.frameCount = snap.frameCount;
        req.workingBytesPerFrame = videoexport::workingBytesPerFrame(snap);
        req.render = [&snap](int f, QImage& out) { return videoexport::renderFrame(snap, f, out); };

        VideoProgressWindow progress(flyby ? QStringLiteral("Encoding flyby...")
                                           : QStringLiteral("Encoding parallax motion..."),
                                     snap.frameCount, this);
        progress.show();
        // The busy cursor is for the window behind; Cancel must look clickable.
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        struct RestoreCursor {
            ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
        } restoreCursor;
        if (videoPrompts.progressShown) videoPrompts.progressShown(progress);

        videoexport::EncodeHooks hooks;
        hooks.cancel = &progress.cancelFlag();
        hooks.pump = [] { QCoreApplication::processEvents(); };
        hooks.frameWritten = [&progress](int written) { progress.setFramesWritten(written); };
        // Each render shares the hardware threads with the other workers instead of taking them all.
        std::optional<lve::detail::WorkerCountOverride> engineThreads;
        hooks.started = [&](int threads) {
            engineThreads.emplace(videoexport::engineThreadsPerWorker(threads));
            flightThreads.store(render3DThreadShare(threads));
            const QString text = QStringLiteral("Saving %1 using %2 thread%3...")
                                     .arg(job.noun)
                                     .arg(threads)
                                     .arg(threads == 1 ? QString() : QStringLiteral("s"));
            busyStatus(text);
            progress.setLabelText(text);
        };
        const videoexport::EncodeResult result = videoexport::encodeFrames(req, hooks);
        progress.hide();
        switch (result.outcome) {
        case videoexport::EncodeOutcome::Finished:
            busyStatus(QStringLiteral("Exported %1 frames -> %2").arg(snap.frameCount).arg(path));
            break;
        case videoexport::EncodeOutcome::Canceled:
            busyStatus(result.message);
            break;
        default:
            // A failure is never reported as a cancel: the box says what went wrong.
            busyStatus(QStringLiteral("Export failed."));
            failure = result.message;
            break;
        }
    });
    if (!failure.isEmpty()) prompts.warn(this, QStringLiteral("Export failed"), failure);
}
