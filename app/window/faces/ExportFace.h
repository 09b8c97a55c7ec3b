// The window as the ExportHost of its controller: each operation the controller asks for, carried out
// on the window.
#pragma once

#include "export/ExportController.h"

class MainWindow;

class ExportFace final : public ExportHost {
public:
    explicit ExportFace(MainWindow& window) : win(window) {}
    QWidget* window() const override;
    bool imageLoaded() override;
    void busyRun(const std::function<void()>& fn) override;
    void status(const QString& text) override;
    void stopPlayback(const QString& reason) override;
    void openPreferences() override;
    const DocumentPrompts& prompts() override;
    void readPassSettings() override;
    void prepareInputs() override;
    const lve::Image& cachedDepth() override;
    bool ongoingWiggle() override;
    void rebuildFlybyPath() override;
    QSize flybyFrameSize() override;
    int scriptDeclaredFps() override;
    int playbackFps() override;
    QString exportStartPath(const QString& fileName) override;
    void rememberExportDir(const QString& path) override;

private:
    MainWindow& win;
};
