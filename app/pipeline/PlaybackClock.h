// Playback timing: the animation timer with its interval, the frame shown next, pause, and the
// stepping, seeking and readout rules of the transport.
#pragma once

#include "lv_render_flyby.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <vector>

// Interval of parallax motion: 1000 / wiggleFps (integer division, at least 1), or 50 ms at 0.
int wiggleIntervalMs(int wiggleFps);
// Interval of the flyby at fps frames per second (a rate below 1 counts as 1).
int flybyIntervalMs(int fps);
// The flyby's frame rate: the 3-D flight's when active and above 0, else the first camera's when
// above 0, else wiggleFps when above 0, else 24.
int playbackFpsFor(bool flight3D, int flightFps, const std::vector<lve::FlybyCamera>& cameras, int wiggleFps);
// The frame a seek to frame shows among n frames (n > 0).
int seekIndex(int frame, int n);
// The timeline's path-point suffix of frame i of a 2-D flyby: ", p%1" from the camera's waypoint,
// else ", s%1" from its script line, else empty; only when the cameras match the n frames.
QString flybyTimelineSuffix(const std::vector<lve::FlybyCamera>& cameras, int i, int n, int pointOffset);
// "%1s / %2s  (frame %3/%4%5)" for index i of n frames at fps frames per second; "0.0s" at n = 0.
QString timelineReadout(int i, int n, double fps, const QString& suffix);

class PlaybackClock : public QObject {
    Q_OBJECT
public:
    explicit PlaybackClock(QObject* parent = nullptr);

    // Starts from frame 0 with the interval, not paused.
    void start(int intervalMs);
    void stop();
    // Flips pause; returns true when now paused. Resume restarts with the started interval.
    bool togglePause();
    void clearPause() { m_paused = false; }
    // Gives a running timer a new interval when it differs.
    void retune(int intervalMs);

    // What the tick shows: the frame to show (-1 when nothing) and whether playback stops on it.
    struct Step {
        int show = -1;
        bool stop = false;
    };
    // Shows the next frame of n; a playback that does not loop stops on its last frame.
    Step step(int n, bool stopAtEnd);
    // Moves to frame (clamped into 0..n - 1) and returns it; -1 when n is 0.
    int seek(int frame, int n);
    void setIndex(int i) { m_index = i; }

    int index() const { return m_index; }
    int intervalMs() const { return m_intervalMs; }
    bool paused() const { return m_paused; }
    bool running() const { return m_timer.isActive(); }
    QTimer* timer() { return &m_timer; }

signals:
    void tick();

private:
    QTimer m_timer;
    int m_intervalMs = 50;
    int m_index = 0;
    bool m_paused = false;
};
