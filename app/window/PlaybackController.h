// The playback state machine: Idle, Playing and Paused for parallax motion or the flyby, the tick
// that shows one frame per interval, seeking, pausing, and the refresh after a parameter change.
// The window supplies the work through hooks (building the frame cache, rendering a frame live,
// showing a frame, status text), so the rules run and are tested without a window.
#pragma once

#include "pipeline/FrameCache.h"
#include "pipeline/PlaybackClock.h"

#include <QObject>

#include <functional>

class TransportBar;

class PlaybackController : public QObject {
    Q_OBJECT
public:
    enum class Mode { None, Parallax, Flyby };

    // What the controller needs of its owner (PlaybackFlightController in the window).
    class Hooks {
    public:
        virtual ~Hooks() = default;
        // Prepares the frames of a mode (playback depth, the flyby's cameras, the frame cache) inside
        // the window's busy wrapper; false when the user cancelled the build.
        virtual bool prepare(Mode mode) = 0;
        // True while the window is busy (a cache build runs): the tick then shows nothing.
        virtual bool busy() = 0;
        // Renders a frame the cache does not hold; null when there is nothing to show.
        virtual QImage renderLive(int i) = 0;
        virtual void show(const QImage& image) = 0;
        // Shows a frame the cache keeps at the size the preview shows it (made under the geometry
        // given); false when the preview no longer paints under it (zoomed, panned, resized).
        virtual bool showAsShown(const QImage& frame, const ShownGeometry& g) = 0;
        // The cached frames no longer fit the view: the owner makes them again for the new one.
        virtual void viewChanged() = 0;
        virtual void status(const QString& text) = 0;
        // The flyby's frame rate (playbackFps) and the parameters' wiggleFps.
        virtual int flybyFps() = 0;
        virtual int wiggleFps() = 0;
        virtual bool continuousLoop() = 0;
        // The timeline's path-point suffix of frame i of n (flyby only).
        virtual QString suffix(int i, int n) = 0;
        // Playback went idle by itself (Stop, the last frame, a cancelled refresh): the window
        // unchecks its action and shows the ordinary preview again.
        virtual void ended(Mode mode) = 0;
    };

    // hooks outlives the controller.
    PlaybackController(FrameCache& cache, Hooks& hooks, QObject* parent = nullptr);

    void setTransportBar(TransportBar* bar);

    // Starts mode (switching from the other one); false when the build was cancelled, which
    // leaves playback idle with "Playback cancelled.".
    bool start(Mode mode);
    // Plays mode from frame 0 on frames its caller has just prepared (the point preview): no
    // second build, no status text.
    void startPrepared(Mode mode);
    // Ends playback; the frames are dropped.
    void stop();
    // Stop for another job: "Preview stopped for %1." when something played.
    void stopFor(const QString& reason);
    // After a parameter change: rebuilds the running mode's frames; parallax motion retunes its
    // interval. A cancelled rebuild stops playback with "Playback cancelled.".
    void refresh();
    void togglePause();
    void seek(int frame);
    void tick();

    Mode mode() const { return m_mode; }
    // True when the last end of playback was a cancelled rebuild.
    bool endedByCancel() const { return m_endedByCancel; }
    bool playing() const { return m_mode != Mode::None; }
    PlaybackClock& clock() { return m_clock; }
    QString readout() const;

private:
    void showFrame(int i);
    void updateTimeline();
    int intervalFor(Mode mode) const;
    double timelineFps() const;
    void cancelled();

    FrameCache& m_cache;
    Hooks& m_hooks;
    PlaybackClock m_clock;
    TransportBar* m_bar = nullptr;
    Mode m_mode = Mode::None;
    bool m_endedByCancel = false;
};
