// Playback and 3-D flights in the window: the play actions, the transport bar under the preview, the
// frame-cache build behind its dialog, the flyby script's files, status line and rescaling, the point
// preview, the flyby preview resolution, and the OpenGL renderer of live flight frames (created on
// first use, never retried after a failure). The frames, buckets, compiled flyby and flight live in
// the pipeline's playback record and PlaybackController (timer, index, pause); this class owns the
// wiring between them and the window, reached through PlaybackHost. It sits beside PlaybackController
// and TransportBar, which it composes.
#pragma once

#include "pipeline/ShownFrame.h"
#include "window/PlaybackController.h"

#include "lv_engine.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

class Document;
class DocumentPrompts;
class FlybyEditor;
class Gl3DRenderer;
class PreviewView;
class QAction;
class QIcon;
class QLabel;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QWidget;
class RenderPipeline;
class ScriptEditor;
class TransportBar;

// What playback needs of the window around it.
class MenuBar;
class PlaybackHost {
public:
    virtual ~PlaybackHost() = default;

    // Parent of dialogs and messages; raised when a flyby starts from an editor.
    virtual QWidget* window() const = 0;
    virtual void busyRun(const std::function<void()>&) = 0;
    virtual bool busy() = 0;
    virtual void busyStatus(const QString&) = 0;
    // A timed status-bar message (text, milliseconds).
    virtual void statusMessage(const QString&, int) = 0;
    virtual bool imageLoaded() = 0;
    virtual bool jobRunning() = 0;
    virtual void setPreview(const QImage&) = 0;
    virtual void renderNow() = 0;
    // The pipeline's star inputs and final depth, read from the panels.
    virtual void prepareDepth() = 0;
    virtual int currentOutputMode() = 0;
    // The preview's viewport size (0 x 0 without one).
    virtual QSize viewportSize() = 0;
    // The preview itself (null without one): playback shows frames kept at its size in it.
    virtual PreviewView* preview() = 0;
    virtual FlybyEditor* flybyEditor() = 0;
    virtual ScriptEditor* scriptEditor() = 0;
    virtual void openScriptEditor() = 0;
    virtual void addRecentFile(const QString& path) = 0;
    virtual bool continuousLoop() = 0;
    virtual bool ongoingWiggle() = 0;
};

class PlaybackFlightController : public QObject, private PlaybackController::Hooks {
    Q_OBJECT
public:
    // wiggle and flyby are the menu's play actions, read when used (the menus are built later).
    PlaybackFlightController(QObject* owner, Document& doc, RenderPipeline& pipeline,
                             DocumentPrompts& prompts, const MenuBar& menus,
                             std::unique_ptr<PlaybackHost> host);
    ~PlaybackFlightController() override;

    // Creates the playback controller and the transport bar at the foot of column, and wires the play
    // actions.
    void setUp(QVBoxLayout* column);
    // The label made for the Parallax tab's flyby section.
    QLabel* makeFlybyStatusLabel(QWidget* parent);
    // The transport's glyphs in the theme's colours.
    void recolour(const QIcon& pause, const QIcon& play, const QIcon& stop);

    // ---- playback ----
    // Prepares the frame cache of parallax motion or the flyby behind the "Preparing ..." dialog;
    // false only when the user cancelled. Runs inside busyRun; a build asked for during a build is
    // refused.
    bool buildFrameCache(bool flyby);
    QString frameCacheKey(bool flyby) const;
    // The playback depth and convergence from the current final depth map.
    void rebuildWiggleCache();
    // Re-runs the running playback's preparation after a parameter change (the render pass).
    void refreshPlayback();
    QString playbackCacheMessage(const QString& base) const;
    QImage renderPlaybackFrame(int i);
    int playbackFps() const;
    void onPlayWiggleToggled(bool on);
    void onPlayFlybyToggled(bool on);
    void onPauseClicked();
    void onStopClicked();
    void onTimelineSeek(int frame);
    void onAnimTick();
    void onPreviewViewResized();
    // Stops running playback and says why in the status bar; nothing when none runs.
    void stopPlayback(const QString& reason);

    // ---- the flyby script ----
    void rebuildFlybyPath();
    int scriptDeclaredFps() const;
    // The flyby status line in the Parallax tab.
    void updateFlybyScriptStatus();
    // The editors' applyRequested: stores the script, marks the document changed when the text
    // changed, and with play starts the flyby.
    void applyFlybyScript(const QString& text, bool play);
    void openFlybyScriptFile();
    void loadFlybyScriptFile(const QString& path);
    // "Rescale flyby coordinates...": the Script Coordinates Converter.
    void rescaleFlybyScript();
    QSize flybyFrameSize() const;
    // Gives the flyby editor, when it exists, the record's wiggle angle and amplitude and the
    // ongoing-wiggle state.
    void pushWiggleToEditor();
    void previewFlybyFromHere(const QString& partialScript, int fromPoint);
    void setFlybyPreviewScalePercent(int percent);
    double flybyPreviewFraction() const;

    // ---- 3-D flights ----
    // The renderer, created on first use; none after a failed creation (one status message).
    Gl3DRenderer* gl3dRenderer();
    // True when flight frames can be rendered on the graphics card now (uploads a changed scene).
    bool gpuLiveReady();
    // A live flight frame from the graphics card; null when nothing was rendered.
    QImage renderGpu3DFrame(int i, int w, int h);
    // Edit > "Load 3D flight path...": checks, installs and plays a flight file.
    void loadFlight3DPath();
    // Edit > "Clear 3D flight path": leaves flight mode and drops the flight text, so the ordinary
    // flyby plays from then on.
    void clearFlight3DPath();
    // Leaves flight mode only (a loaded flight that cannot start playing); the script stays.
    void leaveFlight3DMode();

    // ---- state the window and the tests read ----
    PlaybackController* playback() const { return m_playback; }
    TransportBar* transport() const { return m_transport; }
    QPointer<QToolButton> transportPause() const { return m_pauseButton; }
    QPointer<QToolButton> transportStop() const { return m_stopButton; }
    bool paused() const { return m_paused; }
    QLabel* flybyStatus() const { return m_statusLabel; }
    // The playback clock's timer (null before setUp).
    QTimer* animationTimer() const { return m_animTimer; }

    // The converter dialog seam: prefill in, the sizes entered out; false unless Convert.
    std::function<bool(QWidget* parent, QSize prefill, QSize& oldSize, QSize& newSize)> askScriptCoordinates;
    // Starts a new renderer; tests replace it to stand in for a machine without OpenGL.
    std::function<bool(Gl3DRenderer&, QString* error)> initGl3DRenderer;

private:
    // ---- PlaybackController::Hooks: what the playback clock asks of the window ----
    bool prepare(PlaybackController::Mode mode) override;
    bool busy() override;
    QImage renderLive(int i) override;
    void show(const QImage& image) override;
    bool showAsShown(const QImage& frame, const ShownGeometry& g) override;
    void viewChanged() override;
    void status(const QString& text) override;
    int flybyFps() override;
    int wiggleFps() override;
    bool continuousLoop() override;
    QString suffix(int i, int n) override;
    void ended(PlaybackController::Mode mode) override;

    void raiseWindow();
    // The geometry the preview paints the frames of a parallax or flight build with (invalid for a
    // 2-D flyby, or when the preview does not show a picture of their size).
    ShownGeometry shownGeometryFor(bool flyby) const;
    // After the view changed under frames kept at its size: makes them again for the new view, once
    // the view has been still for a moment.
    void rebuildForView();

    Document& doc;
    RenderPipeline& pipeline;
    DocumentPrompts& prompts;
    const MenuBar& menus; // the play actions, read when used
    std::unique_ptr<PlaybackHost> hostFace;
    PlaybackHost& host;

    PlaybackController* m_playback = nullptr;
    QTimer* m_animTimer = nullptr;
    TransportBar* m_transport = nullptr;
    // The transport's Pause and Stop buttons (null until the transport exists) and whether playback
    // is paused: recolour draws their glyphs.
    QPointer<QToolButton> m_pauseButton;
    QPointer<QToolButton> m_stopButton;
    bool m_paused = false;
    QLabel* m_statusLabel = nullptr;
    QTimer* m_resizeTimer = nullptr;
    QTimer* m_viewTimer = nullptr;
    std::shared_ptr<Gl3DRenderer> m_gpu;
    bool m_gpuFailed = false;
};
