// The window as the FlybyEditorsHost of its controller: each operation the controller asks for, carried out
// on the window.
#pragma once

#include "flybyedit/FlybyEditorsController.h"

class MainWindow;

class FlybyEditorsFace final : public FlybyEditorsHost {
public:
    // The window is not owned and must outlive this object.
    explicit FlybyEditorsFace(MainWindow& window) : win(window) {}
    QObject* window() const override;
    bool imageLoaded() override;
    // True during a render as well as during a window job.
    bool jobRunning() override;
    void busyStatus(const QString& text) override;
    // The editor stays the caller's concern; only its menu entry is set up here.
    void windowCreated(QWidget* editor, bool flyby) override;
    void windowsShown() override;
    const lve::Image& cachedDepth() override;
    double structureDepthMarker() override;
    void applyScript(const QString& text, bool play) override;
    void previewFromHere(const QString& script, int fromPoint) override;
    void rescaleScript() override;
    void pause() override;
    void stop() override;
    void exportFlyby() override;
    void previewScale(int percent) override;
    void fileUsed(const QString& path) override;
    // The two toggles write the same preferences that continuousLoop and ongoingWiggle read, so
    // the editors need no copy of either choice.
    void loopToggled(bool on) override;
    void ongoingWiggleToggled(bool on) override;
    bool continuousLoop() override;
    bool ongoingWiggle() override;

private:
    MainWindow& win;
};
