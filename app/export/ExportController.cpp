// Video and stereo exports. The controller asks (dialog, file), takes one snapshot of what the frames
// need and hands the frames to the shared frame pipeline behind the progress window; the window stays
// busy for the whole export, so no render pass, edit or playback changes what the workers read.
#include "export/ExportController.h"

#include "AppSettings.h"
#include "documents/Document.h"
#include "documents/DocumentPrompts.h"
#include "export/ExportDialog.h"
#include "export/VideoExportPlan.h"
#include "export/VideoFramePipeline.h"
#include "export/VideoFrameRenderer.h"
#include "export/VideoProgressWindow.h"
#include "pipeline/Flight3D.h"
#include "pipeline/RenderPipeline.h"

#include "lv_engine_parallel.h"
#include "lv_flight3d.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSettings>

#include <atomic>
#include <functional>
#include <new>
#include <optional>

namespace {

const QString kWarnDismissedKey = QStringLiteral("ffmpeg/warnDismissed");

} // namespace

ExportController::ExportController(QObject* owner, Document& document, RenderPipeline& renderPipeline,
                                   std::unique_ptr<ExportHost> windowHost)
    : QObject(owner), doc(document), pipeline(renderPipeline), hostFace(std::move(windowHost)),
      host(*hostFace) {}

namespace {

// Everything an export works out before its first frame: the frames, their renderer and the command.
struct VideoJob {
    videoexport::FrameSnapshot snapshot;
    videoexport::EncodeRequest request;
    QString noun; // "flyby" or "parallax motion"
};

// The part of a request every video export fills alike: which frames, how large, and where to.
void describeFrames(videoexport::EncodeRequest& req, const videoexport::FrameSnapshot& snap,
                    const QString& targetPath, int width, int height) {
    req.targetPath = targetPath;
    req.width = width;
    req.height = height;
    req.frameCount = snap.frameCount;
    req.workingBytesPerFrame = videoexport::workingBytesPerFrame(snap);
    req.render = [&snap](int f, QImage& out) { return videoexport::renderFrame(snap, f, out); };
}

// Encodes behind the shown progress window until the frames are written, the user cancels or it
// fails. shown runs once the window is up; started is told how many workers render.
videoexport::EncodeResult encodeBehind(VideoProgressWindow& progress, const videoexport::EncodeRequest& req,
                                       std::atomic<int>& flightThreads,
                                       const std::function<void(VideoProgressWindow&)>& shown,
                                       const std::function<void(int)>& started) {
    progress.show();
    // The busy cursor is for the window behind; Cancel must look clickable.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    struct RestoreCursor {
        ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
    } restoreCursor;
    if (shown) shown(progress);

    videoexport::EncodeHooks hooks;
    hooks.cancel = &progress.cancelFlag();
    hooks.pump = [] { QCoreApplication::processEvents(); };
    hooks.frameWritten = [&progress](int written) { progress.setFramesWritten(written); };
    // Each render shares the hardware threads with the other workers instead of taking them all.
    std::optional<lve::detail::WorkerCountOverride> engineThreads;
    hooks.started = [&](int threads) {
        engineThreads.emplace(videoexport::engineThreadsPerWorker(threads));
        flightThreads.store(render3DThreadShare(threads));
        if (started) started(threads);
    };
    const videoexport::EncodeResult result = videoexport::encodeFrames(req, hooks);
    progress.hide();
    return result;
}

} // namespace

void ExportController::takeFrameInputs(videoexport::FrameSnapshot& snap) {
    host.prepareInputs();
    snap.depth = host.cachedDepth();
    const lve::LVParams& params = doc.params;
    snap.params = params;
    snap.convergence = params.autoConvergence ? lve::medianValue(snap.depth) : double(params.convergence);
    snap.amplitude = double(params.wiggleAmplitude);
    snap.ongoingWiggle = host.ongoingWiggle();
    snap.base = &pipeline.baseImage();
    if (const std::vector<lve::Star>* stars = pipeline.activeStars()) {
        snap.starList = *stars;
        snap.hasStars = true;
    }
    snap.eyeWidth = doc.sourceImage.width;
    snap.eyeHeight = doc.sourceImage.height;
}

void ExportController::takeFlybyFrames(videoexport::FrameSnapshot& snap,
                                       const std::atomic<int>& flightThreads) {
    // The playback depth first: a 3-D flight builds its scene from it when it compiles.
    pipeline.rebuildPlaybackDepth();
    host.rebuildFlybyPath();
    const PlaybackState& playback = pipeline.state().playback;
    if (doc.flight3DActive) {
        pipeline.ensureScene3D();
        snap.kind = videoexport::FrameSnapshot::Kind::Flight3D;
        snap.frameCount = int(playback.flight3D.cameras.size());
        snap.eyeWidth = snap.base->width;
        snap.eyeHeight = snap.base->height;
        // Workers read the flight and its scene, which stay unchanged while the window is busy;
        // each frame gets its share of the point-cloud renderer's threads.
        snap.flight = [this, &flightThreads](int f, int w, int h, double eye, lve::Image& out) {
            if (eye == 0.0)
                pipeline.render3DInto(f, w, h, out, flightThreads.load());
            else
                pipeline.render3DEyeInto(f, w, h, eye, out, flightThreads.load());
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
    const QSize frame = host.flybyFrameSize();
    snap.setFlyby(playback.flybyCameras, frame.width(), frame.height());
}

void ExportController::encodeVideo(bool flyby) {
    if (!host.imageLoaded()) {
        host.status(QStringLiteral("Open an image first."));
        return;
    }
    // The whole script is exported, not the tail a point preview plays.
    pipeline.endPointPreview();

    const QString ffmpeg = appcfg::ffmpegResolved();
    if (ffmpeg.isEmpty()) {
        if (videoPrompts.askFfmpegMissing && videoPrompts.askFfmpegMissing(host.window()))
            host.openPreferences();
        return;
    }
    host.stopPlayback(QStringLiteral("video export"));

    const lve::LVParams& params = doc.params;
    const int proposedFps =
        videoexport::proposedFps(flyby, params.wiggleFps, flyby ? host.scriptDeclaredFps() : 0);
    const double aspect = double(doc.sourceImage.width) / double(doc.sourceImage.height);
    ExportDialog dialog(flyby, proposedFps, aspect, host.window());
    // The eye the frames will have, so the dialog can tell when a choice is too large for H.264.
    const bool flight = flyby && lve::isFlight3DScript(doc.flybyScript.toStdString());
    const QSize eye =
        flyby && !flight ? host.flybyFrameSize() : QSize(doc.sourceImage.width, doc.sourceImage.height);
    dialog.setEyeSize(eye.width(), eye.height());
    if (!videoPrompts.runDialog || !videoPrompts.runDialog(dialog)) return;
    const bool gif = dialog.format == 1;
    const int stereo = videoexport::effectiveStereo(gif, dialog.stereo3d);

    const QString fileName = videoexport::proposedFileName(doc.projectPath, flyby, stereo, gif);
    const QString path = host.prompts().saveFileName(
        host.window(), flyby ? QStringLiteral("Export Flyby") : QStringLiteral("Export Parallax Motion"),
        host.exportStartPath(fileName),
        gif ? QStringLiteral("Animated GIF (*.gif)") : QStringLiteral("MP4 video (*.mp4)"), QString());
    if (path.isEmpty()) return;
    host.rememberExportDir(path);

    QString failure; // shown once the window is no longer busy
    host.busyRun([&] {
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
            host.status(QStringLiteral("No flyby frames to export."));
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
        describeFrames(req, snap, path, frame.width(), frame.height());

        VideoProgressWindow progress(flyby ? QStringLiteral("Encoding flyby...")
                                           : QStringLiteral("Encoding parallax motion..."),
                                     snap.frameCount, host.window());
        const videoexport::EncodeResult result =
            encodeBehind(progress, req, flightThreads, videoPrompts.progressShown, [&](int threads) {
                const QString text = QStringLiteral("Saving %1 using %2 thread%3...")
                                         .arg(job.noun)
                                         .arg(threads)
                                         .arg(threads == 1 ? QString() : QStringLiteral("s"));
                host.status(text);
                progress.setLabelText(text);
            });
        switch (result.outcome) {
        case videoexport::EncodeOutcome::Finished:
            host.status(QStringLiteral("Exported %1 frames -> %2").arg(snap.frameCount).arg(path));
            break;
        case videoexport::EncodeOutcome::Canceled:
            host.status(result.message);
            break;
        default:
            // A failure is never reported as a cancel: the box says what went wrong.
            host.status(QStringLiteral("Export failed."));
            failure = result.message;
            break;
        }
    });
    if (!failure.isEmpty()) host.prompts().warn(host.window(), QStringLiteral("Export failed"), failure);
}

StereoExportHooks ExportController::stereoHooks() {
    StereoExportHooks h;
    h.imageLoaded = [this] { return host.imageLoaded(); };
    h.status = [this](const QString& text) { host.status(text); };
    h.stopPlayback = [this](const QString& reason) { host.stopPlayback(reason); };
    h.hasFlybyScript = [this] { return !doc.flybyScript.trimmed().isEmpty(); };
    h.renderPair = [this] {
        QImage pair;
        host.busyRun([&] {
            host.readPassSettings();
            ViewResult result;
            if (pipeline.renderView(OutputView::SideBySide, RenderPipeline::Purpose::Export, result))
                pair = result.display;
        });
        return pair;
    };
    h.encodeMotion = [this](const QString& ffmpeg, const QString& out, bool flyby, const QStringList& extra,
                            QString* error) { return encodeSbsMotionMp4(ffmpeg, out, flyby, extra, error); };
    h.ffmpeg = [] { return appcfg::ffmpegResolved(); };
    h.exportStartPath = [this](const QString& fileName) { return host.exportStartPath(fileName); };
    h.rememberExportDir = [this](const QString& path) { host.rememberExportDir(path); };
    h.openPreferences = [this] { host.openPreferences(); };
    return h;
}

void ExportController::exportVR180() {
    stereoexport::exportVr180(host.window(), stereoHooks(), stereoPrompts);
}

void ExportController::exportAppleSpatial() {
    stereoexport::exportAppleSpatial(host.window(), stereoHooks(), stereoPrompts);
}

bool ExportController::encodeSbsMotionMp4(const QString& ffmpeg, const QString& outPath, bool flyby,
                                          const QStringList& extraArgs, QString* error) {
    if (error) error->clear();
    QString failure;
    bool finished = false;
    host.busyRun([&] {
        std::atomic<int> flightThreads{0};
        videoexport::FrameSnapshot snap;
        int fps = 0;
        try {
            takeFrameInputs(snap);
            const lve::LVParams& params = doc.params;
            if (!flyby) {
                snap.kind = videoexport::FrameSnapshot::Kind::Parallax;
                snap.frameCount = params.wiggleFrames > 0 ? params.wiggleFrames : 30;
                fps = params.wiggleFps > 0 ? params.wiggleFps : 20;
            } else {
                // A point preview still in force is left as it is: its tail of the script is encoded.
                takeFlybyFrames(snap, flightThreads);
                fps = host.playbackFps() > 0 ? host.playbackFps() : 1;
            }
        } catch (const std::bad_alloc&) {
            failure = QStringLiteral("Not enough memory to export the stereo video.");
            return;
        }
        if (snap.frameCount <= 0) {
            failure = QStringLiteral("No flyby frames to export.");
            return;
        }
        snap.stereo3d = videoexport::SideBySideFull;

        const int width = 2 * snap.eyeWidth;
        const int height = snap.eyeHeight;
        videoexport::EncodeRequest request;
        request.program = ffmpeg;
        request.arguments = videoexport::rawInputArguments(width, height, fps);
        // Even sides, and no larger than H.264's largest frame (a large photograph's pair is).
        const QSize box = videoexport::h264Box(width, height, 0, 0, videoexport::SideBySideFull);
        request.arguments << QStringLiteral("-vf")
                          << videoexport::videoFilter(width, height, box.width(), box.height(),
                                                      videoexport::SideBySideFull, snap.hasStars, false)
                          << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-pix_fmt")
                          << QStringLiteral("yuv420p") << QStringLiteral("-crf") << QStringLiteral("18")
                          << QStringLiteral("-preset") << QStringLiteral("medium") << extraArgs;
        request.muxer = QStringLiteral("mp4");
        describeFrames(request, snap, outPath, width, height);

        VideoProgressWindow progress(flyby ? QStringLiteral("Encoding stereo flyby...")
                                           : QStringLiteral("Encoding stereo parallax motion..."),
                                     snap.frameCount, host.window());
        progress.setWindowTitle(QStringLiteral("Exporting stereo video"));
        const videoexport::EncodeResult result = encodeBehind(progress, request, flightThreads, {}, {});
        switch (result.outcome) {
        case videoexport::EncodeOutcome::Finished:
            finished = true;
            break;
        case videoexport::EncodeOutcome::Canceled:
            break; // the caller says nothing
        default:
            if (result.outcome == videoexport::EncodeOutcome::EncoderFailed && result.exitCode != 0) {
                failure = QStringLiteral("ffmpeg failed:\n") + result.errorTail;
                break;
            }
            // A frame that could not be rendered is a failure, never passed off as a cancel.
            failure = result.message;
            break;
        }
    });
    if (error) *error = failure;
    return finished;
}

void ExportController::warnIfNoFfmpeg() {
    if (appcfg::ffmpegAvailable()) return;
    if (QSettings().value(kWarnDismissedKey, false).toBool()) return;
    bool dontRemind = false;
    const bool openPrefs = stereoPrompts.ffmpegNotice(
        host.window(), QStringLiteral("ffmpeg not found"),
        QStringLiteral("ffmpeg was not found on your PATH."),
        QStringLiteral("It is required for MP4 / video export. Point Lumivista at your ffmpeg executable in "
                       "Edit > Preferences. Everything else works without it.\n\nYou can turn this reminder "
                       "off or back on at any time under Edit > Preferences > Video export."),
        &dontRemind);
    if (dontRemind) QSettings().setValue(kWarnDismissedKey, true);
    if (openPrefs) host.openPreferences();
}
