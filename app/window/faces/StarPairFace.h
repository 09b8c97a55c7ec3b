// The window as the StarPairHost of its controller: each operation the controller asks for, carried out
// on the window.
#pragma once

#include "startools/StarPairController.h"

class MainWindow;

class StarPairFace final : public StarPairHost {
public:
    // Holds no copy of the window's state, only a reference that must stay valid as long as this
    // object.
    explicit StarPairFace(MainWindow& window) : win(window) {}
    QWidget* window() const override;
    const DocumentPrompts& prompts() override;
    bool imageLoaded() override;
    bool pruneMissingRecent(const QString& entry, const QStringList& files) override;
    // Takes the new image's size in width, height order, as do the two rescale calls below.
    int askCarrySession(int newW, int newH) override;
    bool maybeSaveChanges() override;
    // Needs both sizes, old then new, while rescaleFlyby is given only the new one.
    void rescaleSession(int oldW, int oldH, int newW, int newH) override;
    void rescaleFlyby(int newW, int newH, bool silent) override;
    void setProjectPath(const QString& path) override;
    void dropStarPair() override;
    void stopPlayback(const QString& reason) override;
    void forgetDepthSync() override;
    // Hides the editor and clears its document without deleting it.
    void dropDepthEditorDocument() override;
    void refreshDepthMapLabel() override;
    void refreshDepthModelStatus() override;
    void resetObjectField() override;
    void switchOnExternalDepth() override;
    void styleMutedLabel(QLabel* label, int px) override;
    void addRecentPair(const QString& starless, const QString& stars) override;
    void addRecentDepthMap(const QString& path) override;
    void renderWithProgress(ProgressScope& scope, int percent) override;
    // Covers starControlsChanged as well, so the two need not be called together.
    void imageShown() override;
    void readControls() override;
    void paramsChanged() override;
    void status(const QString& text, int ms) override;
    void busyStatus(const QString& text) override;

    // For a change to the star controls with the same image still open.
    void starControlsChanged() override;
    void catalogControlsChanged() override;

private:
    MainWindow& win;
};
