#include "window/PlaybackController.h"

#include "window/TransportBar.h"

#include <algorithm>

PlaybackController::PlaybackController(FrameCache& cache, Hooks& hooks, QObject* parent)
    : QObject(parent), m_cache(cache), m_hooks(hooks), m_clock(this) {
    connect(&m_clock, &PlaybackClock::tick, this, &PlaybackController::tick);
}

void PlaybackController::setTransportBar(TransportBar* bar) {
    m_bar = bar;
    if (!bar) return;
    connect(bar, &TransportBar::pauseClicked, this, &PlaybackController::togglePause);
    connect(bar, &TransportBar::stopClicked, this, &PlaybackController::stop);
    connect(bar, &TransportBar::seekRequested, this, &PlaybackController::seek);
}

int PlaybackController::intervalFor(Mode mode) const {
    if (mode == Mode::Parallax) return wiggleIntervalMs(m_hooks.wiggleFps());
    return flybyIntervalMs(m_hooks.flybyFps());
}

void PlaybackController::cancelled() {
    const Mode was = m_mode;
    m_clock.stop();
    m_cache.clearFrames();
    m_mode = Mode::None;
    m_endedByCancel = true;
    if (m_bar) m_bar->setActive(false, QString());
    m_hooks.status(QStringLiteral("Playback cancelled."));
    if (was != Mode::None) m_hooks.ended(was);
}

bool PlaybackController::start(Mode mode) {
    if (mode == Mode::None) {
        stop();
        return true;
    }
    // Switching modes: the old mode's timer stops; its frames are replaced by the new build.
    m_clock.stop();
    m_endedByCancel = false;
    m_mode = mode;
    // The bar takes its room under the preview before the frames are made: frames kept at the size
    // the preview shows them are made for the view that plays them.
    if (m_bar)
        m_bar->setActive(true,
                         mode == Mode::Flyby ? QStringLiteral("flyby") : QStringLiteral("parallax motion"));
    if (!m_hooks.prepare(mode)) {
        m_mode = Mode::None;
        m_cache.clearFrames();
        if (m_bar) m_bar->setActive(false, QString());
        m_hooks.status(QStringLiteral("Playback cancelled."));
        return false;
    }
    m_clock.start(intervalFor(mode));
    updateTimeline();
    m_hooks.status(m_cache.message(mode == Mode::Flyby ? QStringLiteral("Flyby playing...")
                                                       : QStringLiteral("Parallax motion playing...")));
    return true;
}

void PlaybackController::startPrepared(Mode mode) {
    if (mode == Mode::None) {
        stop();
        return;
    }
    m_clock.stop();
    m_endedByCancel = false;
    m_mode = mode;
    m_clock.start(intervalFor(mode));
    if (m_bar)
        m_bar->setActive(true,
                         mode == Mode::Flyby ? QStringLiteral("flyby") : QStringLiteral("parallax motion"));
    updateTimeline();
}

void PlaybackController::stop() {
    if (m_mode == Mode::None) return;
    const Mode was = m_mode;
    m_clock.stop();
    m_cache.clearFrames();
    m_mode = Mode::None;
    if (m_bar) m_bar->setActive(false, QString());
    m_hooks.ended(was);
}

void PlaybackController::stopFor(const QString& reason) {
    if (m_mode == Mode::None) return;
    stop();
    m_hooks.status(QStringLiteral("Preview stopped for %1.").arg(reason));
}

void PlaybackController::refresh() {
    if (m_mode == Mode::None) return;
    if (!m_hooks.prepare(m_mode)) {
        // Playing on with no frames would show nothing until the user noticed and stopped it.
        cancelled();
        return;
    }
    if (m_mode == Mode::Parallax) m_clock.retune(intervalFor(Mode::Parallax));
    updateTimeline();
}

void PlaybackController::togglePause() {
    if (m_mode == Mode::None) return;
    const bool paused = m_clock.togglePause();
    if (m_bar) m_bar->setPaused(paused);
    m_hooks.status(paused ? QStringLiteral("Paused.") : QStringLiteral("Playing..."));
}

void PlaybackController::showFrame(int i) {
    const QVector<QImage>& frames = m_cache.frames();
    // A frame the build's workers have not made yet is neither read nor rendered a second time here.
    if (i < 0 || i >= frames.size() || !m_cache.frameReady(i)) return;
    if (!frames[i].isNull()) {
        const ShownGeometry& g = m_cache.shown();
        if (!g.valid() || frames[i].size() != g.viewport) {
            m_hooks.show(frames[i]);
            return;
        }
        if (m_hooks.showAsShown(frames[i], g)) return;
        // Shown under another view the kept frame would not be the frame's own pixels: the whole
        // frame is rendered for it until the frames are made again for the view.
        m_hooks.viewChanged();
    }
    const QImage live = m_hooks.renderLive(i);
    if (!live.isNull()) m_hooks.show(live);
}

void PlaybackController::tick() {
    if (m_hooks.busy() || m_cache.frames().isEmpty()) return;
    const int n = int(m_cache.frames().size());
    const bool stopAtEnd = m_mode == Mode::Flyby && !m_hooks.continuousLoop();
    const int i = ((m_clock.index() % n) + n) % n;
    m_clock.setIndex(i);
    // The first loop of a build still running plays as its frames are made: the tick waits on a
    // frame not made yet rather than skipping it.
    if (!m_cache.frameReady(i)) return;
    showFrame(i);
    updateTimeline();
    if (stopAtEnd && i == n - 1) {
        stop(); // the last frame stays on screen until the window re-renders the preview
        return;
    }
    m_clock.setIndex((i + 1) % n);
}

void PlaybackController::seek(int frame) {
    const int n = int(m_cache.frames().size());
    const int i = m_clock.seek(frame, n);
    if (i < 0) return;
    showFrame(i);
    updateTimeline();
}

double PlaybackController::timelineFps() const {
    if (m_mode == Mode::Flyby) return std::max(1, m_hooks.flybyFps());
    return m_clock.intervalMs() > 0 ? 1000.0 / m_clock.intervalMs() : 24.0;
}

QString PlaybackController::readout() const {
    const int n = int(m_cache.frames().size());
    if (n <= 0) return QStringLiteral("0.0s");
    const int i = ((m_clock.index() % n) + n) % n;
    const QString suffix = m_mode == Mode::Flyby ? m_hooks.suffix(i, n) : QString();
    return timelineReadout(i, n, timelineFps(), suffix);
}

void PlaybackController::updateTimeline() {
    if (!m_bar) return;
    const int n = int(m_cache.frames().size());
    m_bar->showPosition(n > 0 ? ((m_clock.index() % n) + n) % n : 0, n, readout());
}
