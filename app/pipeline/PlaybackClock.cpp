/*
 * Times playback and decides which frame comes next. The timer's timeout is passed on as tick;
 * whoever receives it calls step, which returns the frame to show and moves the index on. step
 * only reports that playback should stop, so the caller has to call stop itself.
 */
#include "pipeline/PlaybackClock.h"

#include <algorithm>

int wiggleIntervalMs(int wiggleFps) {
    // The lower bound matters above 1000 frames per second, where the integer division gives 0.
    return wiggleFps > 0 ? std::max(1, 1000 / wiggleFps) : 50;
}

int flybyIntervalMs(int fps) {
    return 1000 / std::max(1, fps);
}

int playbackFpsFor(bool flight3D, int flightFps, const std::vector<lve::FlybyCamera>& cameras,
                   int wiggleFps) {
    // A flight without a rate of its own falls through to wiggleFps, not to the 2-D camera's rate.
    if (flight3D) {
        if (flightFps > 0) return flightFps;
    } else if (!cameras.empty() && cameras.front().fps > 0) {
        return cameras.front().fps;
    }
    return wiggleFps > 0 ? wiggleFps : 24;
}

int seekIndex(int frame, int n) {
    if (n <= 0) return -1;
    return frame < 0 ? 0 : std::min(frame, n - 1);
}

QString flybyTimelineSuffix(const std::vector<lve::FlybyCamera>& cameras, int i, int n, int pointOffset) {
    if (int(cameras.size()) != n || i < 0 || i >= n) return {};
    const lve::FlybyCamera& c = cameras[size_t(i)];
    if (c.waypoint > 0) return QStringLiteral(", p%1").arg(c.waypoint + pointOffset);
    if (c.sourceLine > 0) return QStringLiteral(", s%1").arg(c.sourceLine);
    return {};
}

QString timelineReadout(int i, int n, double fps, const QString& suffix) {
    if (n <= 0) return QStringLiteral("0.0s");
    return QStringLiteral("%1s / %2s  (frame %3/%4%5)")
        .arg(QString::number(i / fps, 'f', 1), QString::number(n / fps, 'f', 1))
        .arg(i + 1)
        .arg(n)
        .arg(suffix);
}

PlaybackClock::PlaybackClock(QObject* parent) : QObject(parent) {
    connect(&m_timer, &QTimer::timeout, this, &PlaybackClock::tick);
}

void PlaybackClock::start(int intervalMs) {
    m_index = 0;
    m_paused = false;
    m_intervalMs = intervalMs;
    m_timer.start(intervalMs);
}

void PlaybackClock::stop() {
    m_timer.stop();
    m_paused = false;
}

bool PlaybackClock::togglePause() {
    m_paused = !m_paused;
    if (m_paused)
        m_timer.stop();
    else
        m_timer.start(m_intervalMs);
    return m_paused;
}

void PlaybackClock::retune(int intervalMs) {
    // A paused clock has no active timer, so it ignores the change and resumes with its earlier
    // interval.
    if (!m_timer.isActive() || intervalMs == m_intervalMs) return;
    m_intervalMs = intervalMs;
    m_timer.setInterval(intervalMs);
}

PlaybackClock::Step PlaybackClock::step(int n, bool stopAtEnd) {
    Step s;
    if (n <= 0) return s;
    // Brings any index into 0..n - 1, also after setIndex or a change of n: with n = 30, index 35
    // gives 5 and -1 gives 29.
    const int i = ((m_index % n) + n) % n;
    s.show = i;
    if (stopAtEnd && i == n - 1) {
        s.stop = true;
        return s;
    }
    m_index = (i + 1) % n;
    return s;
}

int PlaybackClock::seek(int frame, int n) {
    const int i = seekIndex(frame, n);
    if (i >= 0) m_index = i;
    return i;
}
