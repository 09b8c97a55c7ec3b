// The window as the PlaybackHost of its controller: each operation the controller asks for, carried out
// on the window.
#pragma once

#include "window/PlaybackFlightController.h"

// The header needs only the name, since the window is held by reference.
class MainWindow;

class PlaybackFace final : public PlaybackHost {
public:
    // The reference is fixed for the object's life and must stay valid throughout it.
    explicit PlaybackFace(MainWindow& window) : win(window) {}
    QWidget* window() const override;
    void busyRun(const std::function<void()>& fn) override;
    bool busy() override;
    void busyStatus(const QString& text) override;
    void statusMessage(const QString& text, int ms) override;
    bool imageLoaded() override;
    bool jobRunning() override;
    void setPreview(const QImage& image) override;
    void renderNow() override;
    // Meant to come before work that needs the depth map; it returns nothing, so the map is
    // fetched elsewhere.
    void prepareDepth() override;
    int currentOutputMode() override;
    QSize viewportSize() override;
    // The pointer is borrowed from the window and may be null, as viewportSize allows for.
    PreviewView* preview() override;
    FlybyEditor* flybyEditor() override;
    ScriptEditor* scriptEditor() override;
    void openScriptEditor() override;
    void addRecentFile(const QString& path) override;
    bool continuousLoop() override;
    bool ongoingWiggle() override;

private:
    MainWindow& win;
};
