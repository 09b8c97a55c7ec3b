// The playback transport bar under the preview: what plays, a scrub timeline, the time readout,
// Pause/Resume and Stop. It shows what it is given and reports the user's requests as signals.
#pragma once

#include <QIcon>
#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;

class TransportBar : public QWidget {
    Q_OBJECT
public:
    explicit TransportBar(QWidget* parent = nullptr);

    // Shown with "Playing: " + what (not paused), or hidden.
    void setActive(bool active, const QString& what);
    // The pause button's tooltip and glyph for the paused state.
    void setPaused(bool paused);
    // Glyphs from the window's icon set; applied at once.
    void setIcons(const QIcon& pause, const QIcon& play, const QIcon& stop);
    // Moves the timeline to frame i of n (range 0..n - 1) without seeking, and sets the readout.
    void showPosition(int i, int n, const QString& readout);

    bool paused() const { return m_paused; }
    QLabel* playingLabel() const { return m_playing; }
    QSlider* timeline() const { return m_timeline; }
    QLabel* timeLabel() const { return m_time; }
    QToolButton* pauseButton() const { return m_pause; }
    QToolButton* stopButton() const { return m_stop; }

signals:
    void pauseClicked();
    void stopClicked();
    void seekRequested(int frame);

private:
    void applyGlyphs();

    QLabel* m_playing = nullptr;
    QSlider* m_timeline = nullptr;
    QLabel* m_time = nullptr;
    QToolButton* m_pause = nullptr;
    QToolButton* m_stop = nullptr;
    QIcon m_pauseIcon, m_playIcon, m_stopIcon;
    bool m_paused = false;
};
