// The window a video export runs behind: application-modal, "Exporting video", a label, a progress bar
// over the frames, a Cancel button and the long-wait badge. Cancel only raises a flag that the frame
// pipeline reads between its steps; the window never blocks.
#pragma once

#include <QDialog>
#include <QString>

#include <atomic>
#include <memory>

class LongWaitBadge;
class QLabel;
class QProgressBar;
class QPushButton;

class VideoProgressWindow : public QDialog {
    Q_OBJECT
public:
    VideoProgressWindow(const QString& label, int frameCount, QWidget* parent);
    ~VideoProgressWindow() override;

    // Raised by Cancel; handed to the pipeline's hooks.
    const std::atomic<bool>& cancelFlag() const { return m_cancel; }
    void setLabelText(const QString& text);
    // Frames written so far: the bar and the long-wait badge follow it.
    void setFramesWritten(int written);

    QLabel* label() const { return m_label; }
    QProgressBar* bar() const { return m_bar; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    LongWaitBadge* badge() const { return m_badge.get(); }

    // Escape and the window's close button cancel the export instead of hiding the window.
    void reject() override;

private:
    std::atomic<bool> m_cancel{false};
    int m_frameCount = 0;
    QLabel* m_label = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancelButton = nullptr;
    std::unique_ptr<LongWaitBadge> m_badge;
};
