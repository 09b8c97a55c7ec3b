// The progress dialog of a playback frame-cache build: "Building preview...", a bar of finished
// frames, the long-wait badge and Cancel. Its poll() is the build's poll callback.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>

class LongWaitBadge;
class QProgressBar;
class QPushButton;

class FrameCacheDialog : public QDialog {
    Q_OBJECT
public:
    // flyby picks the title; cancel runs when Cancel is clicked.
    FrameCacheDialog(QWidget* parent, bool flyby, int cached, std::function<void()> cancel);
    ~FrameCacheDialog() override;

    // Shows done frames, applies the badge rule and processes pending events.
    void poll(int done, int cached);

    QProgressBar* bar() const { return m_bar; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancel = nullptr;
    std::unique_ptr<LongWaitBadge> m_badge;
};
