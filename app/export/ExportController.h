// Video and stereo exports of the window: parallax motion and the flyby as MP4 or GIF, the stereo
// exports for headsets (VR180, Apple spatial video) and the start-up reminder that ffmpeg is missing.
// The controller owns the prompts of these commands (tests replace them), takes one snapshot of what
// the frames need from the Document and the RenderPipeline and hands the frames to the shared frame
// pipeline; what it needs of the window (busy runs, the status line, the flyby and flight stages,
// folders) comes through ExportHost.
#pragma once

#include "export/StereoExport.h"
#include "export/VideoExportPrompts.h"

#include "lv_engine.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class Document;
class RenderPipeline;
struct DocumentPrompts;
class QWidget;
namespace videoexport {
struct FrameSnapshot;
}

// What the exports need of the window around them.
class ExportHost {
public:
    virtual ~ExportHost() = default;

    // Parent of the dialogs, boxes and progress windows.
    virtual QWidget* window() const = 0;
    virtual bool imageLoaded() = 0;
    // The window's busy run (wait cursor, no render pass meanwhile) and its status line.
    virtual void busyRun(const std::function<void()>&) = 0;
    virtual void status(const QString&) = 0;
    virtual void stopPlayback(const QString& reason) = 0;
    virtual void openPreferences() = 0;
    // The window's file questions and boxes.
    virtual const DocumentPrompts& prompts() = 0;
    // Puts into the pipeline's settings what the panels and menus say for a pass.
    virtual void readPassSettings() = 0;
    // The star inputs and the final depth map after reading the panels.
    virtual void prepareInputs() = 0;
    virtual const lve::Image& cachedDepth() = 0;
    // The ongoing-wiggle preference.
    virtual bool ongoingWiggle() = 0;
    // The flyby stage: compiles the script into the cameras or the 3-D flight, and says so.
    virtual void rebuildFlybyPath() = 0;
    virtual QSize flybyFrameSize() = 0;
    virtual int scriptDeclaredFps() = 0;
    virtual int playbackFps() = 0;
    virtual QString exportStartPath(const QString& fileName) = 0;
    virtual void rememberExportDir(const QString& path) = 0;
};

class ExportController : public QObject {
    Q_OBJECT
public:
    ExportController(QObject* owner, Document& doc, RenderPipeline& pipeline,
                     std::unique_ptr<ExportHost> host);

    // File > "Export Parallax Motion..." (flyby false) and "Export Flyby..." (flyby true): the dialog,
    // the file, the frames through ffmpeg behind the progress window (the window busy throughout), the
    // outcome in the status bar or a box.
    void encodeVideo(bool flyby);
    // File > "Export VR180 (stereo pair)..." and "Export Apple Spatial (stereo pair)...".
    void exportVR180();
    void exportAppleSpatial();
    // The parallax motion (flyby false) or the flyby as full side-by-side stereo frames, left eye then
    // right eye each at full size, encoded by ffmpeg as H.264 MP4 with extraArgs after the encoder's
    // options, behind the "Exporting stereo video" window with Cancel. True when the file is complete;
    // false with *error set on a failure, false with *error empty when cancelled (error may be null).
    // Checks no image, stops no playback and shows no box: the caller does.
    bool encodeSbsMotionMp4(const QString& ffmpeg, const QString& outPath, bool flyby,
                            const QStringList& extraArgs, QString* error);
    // Tells once per start that no ffmpeg was found, unless "ffmpeg/warnDismissed" is set.
    void warnIfNoFfmpeg();

    // What every exported frame reads, copied once before the workers start: the depth, the record,
    // the convergence, the wiggle amplitude, the base image, the stars and the eye size. Throws what
    // the depth build throws.
    void takeFrameInputs(videoexport::FrameSnapshot& snap);
    // The flyby's frames as its script compiles now (the whole script, or the tail a point preview
    // plays): the 3-D flight (rendered with flightThreads threads a frame, read when a frame renders)
    // or the 2-D flyby's cameras; no frames when the script is a 3-D flight that did not compile, so
    // that an earlier 2-D flyby's cameras are never exported in its place. After takeFrameInputs.
    void takeFlybyFrames(videoexport::FrameSnapshot& snap, const std::atomic<int>& flightThreads);

    // The "ffmpeg required" box, the export dialog and the progress window; tests replace them.
    VideoExportPrompts videoPrompts = VideoExportPrompts::interactive();
    // The stereo exports' questions and boxes and the ffmpeg notice; tests replace them.
    StereoExportPrompts stereoPrompts = StereoExportPrompts::interactive();

private:
    // What the stereo export commands reach of the window.
    StereoExportHooks stereoHooks();

    Document& doc;
    RenderPipeline& pipeline;
    std::unique_ptr<ExportHost> hostFace;
    ExportHost& host;
};
