// The window's side of the stereo exports for headsets (VR180, Apple spatial video) and of the
// start-up reminder that ffmpeg is missing. The commands themselves live in export/StereoExport.
#include "window/MainWindow.h"

#include "AppSettings.h"
#include "export/StereoExport.h"
#include "export/VideoExportPlan.h"
#include "export/VideoFramePipeline.h"
#include "export/VideoFrameRenderer.h"
#include "export/VideoProgressWindow.h"
#include "pipeline/Flight3D.h"

#include "lv_engine_parallel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSettings>

#include <atomic>
#include <new>
#include <optional>

namespace {

// Connects the main window to the stereo export commands and shows the ffmpeg reminder. Each
// export command gets a fresh set of hooks, through which it reads window state, renders a still
// pair or asks for a motion clip. A motion clip is built inside one busy run: the frame inputs are
// taken into a snapshot, an encode request is made from it, and encodeFrames renders from that
// snapshot while a progress window offers Cancel. The reminder is separate and depends on the
// ffmpeg lookup and one stored setting.
const QString kWarnDismissedKey = QStringLiteral("ffmpeg/warnDismissed");

} // namespace

// Nearly all hooks capture this window, so the returned set must not be used after the window is
// gone. They read the document when called, not when the set is built.
StereoExportHooks MainWindow::stereoExportHooks() {
    StereoExportHooks h;
    h.imageLoaded = [this] { return imageLoaded(); };
    h.status = [this](const QString& text) { busyStatus(text); };
    h.stopPlayback = [this](const QString& reason) { stopPlayback(reason); };
    h.hasFlybyScript = [this] { return !doc.flybyScript.trimmed().isEmpty(); };
    // Returns a null image when renderView fails, so the caller has to test for that. The pass
    // settings are read again right before rendering, so the pair follows the current controls.
    h.renderPair = [this] {
        QImage pair;
        busyRun([&] {
            pipeline.settings = readPassSettings();
            ViewResult result;
            if (pipeline.renderView(OutputView::SideBySide, RenderPipeline::Purpose::Export, result))
                pair = result.display;
        });
        return pair;
    };
    h.encodeMotion = [this](const QString& ffmpeg, const QString& out, bool flyby, const QStringList& extra,
                            QString* error) { return encodeSbsMotionMp4(ffmpeg, out, flyby, extra, error); };
    h.ffmpeg = [] { return appcfg::ffmpegResolved(); };
    h.exportStartPath = [this](const QString& fileName) { return exportStartPath(fileName); };
    h.rememberExportDir = [this](const QString& path) { rememberExportDir(path); };
    h.openPreferences = [this] { openPreferences(); };
    return h;
}

void MainWindow::exportVR180() {
    stereoexport::exportVr180(this, stereoExportHooks(), stereoPrompts);
}

void MainWindow::exportAppleSpatial() {
    stereoexport::exportAppleSpatial(this, stereoExportHooks(), stereoPrompts);
}

// Returns true only for a finished encode. False with an empty error means the user cancelled;
// false with a text means a failure to report.
bool MainWindow::encodeSbsMotionMp4(const QString& ffmpeg, const QString& outPath, bool flyby,
                                    const QStringList& extraArgs, QString* error) {
    if (error) error->clear();
    QString failure;
    bool finished = false;
    busyRun([&] {
        std::atomic<int> flightThreads{0};
        videoexport::FrameSnapshot snap;
        int fps = 0;
        try {
            takeFrameInputs(snap);
            const lve::LVParams& params = doc.params;
            if (!flyby) {
                snap.kind = videoexport::FrameSnapshot::Kind::Parallax;
                // Unset or negative values fall back to 30 frames at 20 fps, a clip of 1.5
                // seconds.
                snap.frameCount = params.wiggleFrames > 0 ? params.wiggleFrames : 30;
                fps = params.wiggleFps > 0 ? params.wiggleFps : 20;
            } else {
                // A point preview still in force is left as it is: its tail of the script is encoded.
                takeFlybyFrames(snap, flightThreads);
                fps = playbackFps() > 0 ? playbackFps() : 1;
            }
        } catch (const std::bad_alloc&) {
            // This return leaves only the busy-run lambda; the text still reaches the caller
            // through the assignment at the end.
            failure = QStringLiteral("Not enough memory to export the stereo video.");
            return;
        }
        // Only a flyby can get here with no frames, since the parallax count is always positive.
        if (snap.frameCount <= 0) {
            failure = QStringLiteral("No flyby frames to export.");
            return;
        }
        snap.stereo3d = videoexport::SideBySideFull;

        // Both eyes sit next to each other: two 1920x1080 eyes make a 3840x1080 frame.
        const int width = 2 * snap.eyeWidth;
        const int height = snap.eyeHeight;
        videoexport::EncodeRequest request;
        request.program = ffmpeg;
        request.arguments = videoexport::rawInputArguments(width, height, fps);
        // Even sides, and no larger than H.264's largest frame (a large photograph's pair is).
        const QSize box = videoexport::h264Box(width, height, 0, 0, videoexport::SideBySideFull);
        // These are output options, so they follow the raw input arguments. The caller's extra
        // arguments come last, where ffmpeg lets a repeated option override the earlier one.
        request.arguments << QStringLiteral("-vf")
                          << videoexport::videoFilter(width, height, box.width(), box.height(),
                                                      videoexport::SideBySideFull, snap.hasStars, false)
                          << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-pix_fmt")
                          << QStringLiteral("yuv420p") << QStringLiteral("-crf") << QStringLiteral("18")
                          << QStringLiteral("-preset") << QStringLiteral("medium") << extraArgs;
        request.muxer = QStringLiteral("mp4");
        request.targetPath = outPath;
        // The size of the raw frames sent in, matching rawInputArguments, not the fitted box that
        // the filter gets.
        request.width = width;
        request.height = height;
        request.frameCount = snap.frameCount;
        request.workingBytesPerFrame = videoexport::workingBytesPerFrame(snap);
        // Holds the snapshot by reference, so it must stay alive and in place until encodeFrames
        // returns.
        request.render = [&snap](int f, QImage& out) { return videoexport::renderFrame(snap, f, out); };

        VideoProgressWindow progress(flyby ? QStringLiteral("Encoding stereo flyby...")
                                           : QStringLiteral("Encoding stereo parallax motion..."),
                                     snap.frameCount, this);
        progress.setWindowTitle(QStringLiteral("Exporting stereo video"));
        progress.show();
        // The busy cursor is for the window behind; Cancel must look clickable.
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        // Takes off just the arrow cursor, uncovering the wait cursor that busyRun removes later.
        struct RestoreCursor {
            ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
        } restoreCursor;

        videoexport::EncodeHooks hooks;
        hooks.cancel = &progress.cancelFlag();
        // Runs the event loop during the encode, so the progress window repaints and a click on
        // Cancel arrives.
        hooks.pump = [] { QCoreApplication::processEvents(); };
        hooks.frameWritten = [&progress](int written) { progress.setFramesWritten(written); };
        // Each render shares the hardware threads with the other workers instead of taking them all.
        std::optional<lve::detail::WorkerCountOverride> engineThreads;
        // The worker count is known only once encoding starts, hence the optional and the atomic
        // that begins at zero.
        hooks.started = [&engineThreads, &flightThreads](int threads) {
            engineThreads.emplace(videoexport::engineThreadsPerWorker(threads));
            flightThreads.store(render3DThreadShare(threads));
        };
        const videoexport::EncodeResult result = videoexport::encodeFrames(request, hooks);
        progress.hide();
        switch (result.outcome) {
        case videoexport::EncodeOutcome::Finished:
            finished = true;
            break;
        case videoexport::EncodeOutcome::Canceled:
            break; // the caller says nothing
        default:
            // A non-zero exit code shows ffmpeg's own last output; an encoder failure with exit
            // code 0 uses the general message below.
            if (result.outcome == videoexport::EncodeOutcome::EncoderFailed && result.exitCode != 0) {
                failure = QStringLiteral("ffmpeg failed:\n") + result.errorTail;
                break;
            }
            // A frame that could not be rendered is a failure, never passed off as a cancel.
            failure = result.message;
            break;
        }
    });
    // Still empty after a finished or cancelled run.
    if (error) *error = failure;
    return finished;
}

void MainWindow::warnIfNoFfmpeg() {
    if (appcfg::ffmpegAvailable()) return;
    if (QSettings().value(kWarnDismissedKey, false).toBool()) return;
    bool dontRemind = false;
    const bool openPrefs = stereoPrompts.ffmpegNotice(
        this, QStringLiteral("ffmpeg not found"), QStringLiteral("ffmpeg was not found on your PATH."),
        QStringLiteral("It is required for MP4 / video export. Point Lumivista at your ffmpeg executable in "
                       "Edit > Preferences. Everything else works without it.\n\nYou can turn this reminder "
                       "off or back on at any time under Edit > Preferences > Video export."),
        &dontRemind);
    // Stored before Preferences opens, so this write cannot overwrite a change made there.
    if (dontRemind) QSettings().setValue(kWarnDismissedKey, true);
    if (openPrefs) openPreferences();
}
