/*
 * Builds the playback bar and keeps user input apart from updates made by code. Drags, groove
 * clicks and keys on the timeline leave as seekRequested, and the buttons forward their clicks
 * without changing any state here. In the other direction, setActive, setPaused and showPosition
 * push state in. The paused flag selects the pause button's glyph, so changes of flag or icons
 * both end in applyGlyphs.
 */
#include "window/TransportBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>

namespace {

QToolButton* transportButton(QWidget* parent, const QString& tip) {
    auto* b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setIconSize(QSize(22, 22));
    b->setToolTip(tip);
    return b;
}

} // namespace

TransportBar::TransportBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("transportBar"));
    setStyleSheet(QStringLiteral("#transportBar{border-top:1px solid palette(mid);}"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);

    m_playing = new QLabel(QStringLiteral("Playing"), this);
    m_timeline = new QSlider(Qt::Horizontal, this);
    m_timeline->setObjectName(QStringLiteral("transportTimeline"));
    // A range of one value leaves nothing to seek to until showPosition sets a real one.
    m_timeline->setRange(0, 0);
    m_timeline->setSingleStep(1);
    m_timeline->setPageStep(1);
    m_timeline->setToolTip(QStringLiteral("Drag to scrub the playback position"));
    m_timeline->setStyleSheet(
        QStringLiteral("QSlider{min-height:16px;}QSlider::groove:horizontal{height:4px;border-radius:2px;  "
                       "background:palette(mid);}QSlider::sub-page:horizontal{height:4px;border-radius:2px;"
                       "background:#7f77dd;}"
                       "QSlider::handle:horizontal{width:6px;height:14px;margin:-5px 0;border-radius:2px;  "
                       "background:#8981e6;border:1px solid #4a4550;}"));
    connect(m_timeline, &QSlider::sliderMoved, this, &TransportBar::seekRequested);
    // Clicks on the groove and keys change the value without moving the handle; a drag is
    // reported by sliderMoved already, and moves made from code block the signals.
    connect(m_timeline, &QSlider::valueChanged, this, [this](int v) {
        if (!m_timeline->signalsBlocked() && !m_timeline->isSliderDown()) emit seekRequested(v);
    });
    m_time = new QLabel(QStringLiteral("0.0s"), this);
    m_time->setMinimumWidth(180);
    m_time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_pause = transportButton(this, QStringLiteral("Pause"));
    m_stop = transportButton(this, QStringLiteral("Stop"));
    connect(m_pause, &QToolButton::clicked, this, &TransportBar::pauseClicked);
    connect(m_stop, &QToolButton::clicked, this, &TransportBar::stopClicked);

    row->addWidget(m_playing);
    row->addWidget(m_timeline, 1);
    row->addWidget(m_time);
    row->addWidget(m_pause);
    row->addWidget(m_stop);
    // Hidden explicitly, so showing the parent does not bring the bar up; only setActive(true)
    // does.
    hide();
}

void TransportBar::setActive(bool active, const QString& what) {
    // Cleared on both paths, so paused() is false once the bar is hidden. The button keeps its old
    // glyph and tooltip until the next activation runs setPaused(false).
    m_paused = false;
    if (!active) {
        hide();
        return;
    }
    setPaused(false);
    m_playing->setText(QStringLiteral("Playing: ") + what);
    show();
}

void TransportBar::setPaused(bool paused) {
    m_paused = paused;
    m_pause->setToolTip(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    applyGlyphs();
}

void TransportBar::setIcons(const QIcon& pause, const QIcon& play, const QIcon& stop) {
    m_pauseIcon = pause;
    m_playIcon = play;
    m_stopIcon = stop;
    applyGlyphs();
}

void TransportBar::applyGlyphs() {
    m_pause->setIcon(m_paused ? m_playIcon : m_pauseIcon);
    m_stop->setIcon(m_stopIcon);
}

void TransportBar::showPosition(int i, int n, const QString& readout) {
    {
        // Both setRange, which clamps the value, and setValue can emit valueChanged, which would
        // come back as a seek. For example, going from 120 frames at 119 to 50 frames clamps the
        // value to 49.
        const QSignalBlocker block(m_timeline); // restores the previous blocking state
        if (n <= 0) {
            m_timeline->setRange(0, 0);
            m_timeline->setValue(0);
        } else {
            if (m_timeline->maximum() != n - 1) m_timeline->setRange(0, n - 1);
            // During a drag the handle stays with the user while the readout below still updates.
            if (!m_timeline->isSliderDown()) m_timeline->setValue(i);
        }
    }
    m_time->setText(n <= 0 ? QStringLiteral("0.0s") : readout);
}
