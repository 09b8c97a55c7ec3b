// The window as the DocumentHost of its document commands: each operation they ask for, carried out
// on the window.
#pragma once

#include "window/commands/DocumentController.h"

// A forward declaration is enough for the reference member; the full type is needed where the
// methods are defined.
class MainWindow;

class DocumentFace final : public DocumentHost {
public:
    // Only a reference is kept, so the window must outlive this object.
    explicit DocumentFace(MainWindow& window) : win(window) {}
    QWidget* window() const override;
    void status(const QString& text, int ms) override;
    void busyStatus(const QString& text) override;
    bool busy() const override;
    bool playing() const override;
    void endPlay() override;
    // This and the next four hand out references to controllers reached through the window; the
    // face owns none of them.
    PlaybackFlightController& playbackFlights() override;
    DepthEditorController& depthEditing() override;
    FlybyEditorsController& flybyEditing() override;
    StarPairController& starPairs() override;
    PresetsController& presets() override;
    void closeToolWindows() override;
    void syncUiFromParams() override;
    void setImageGatedSectionsEnabled(bool on) override;
    void updateStarControlsEnabled() override;
    void updateCatalogControlsVisible() override;
    void refreshDepthMapLabel() override;
    void refreshDepthModelStatus() override;
    void refreshFlybyFrameBoxes() override;
    void resetObjectField() override;
    void autofillObjectName() override;
    void updateStatusIndicators() override;
    void refreshSaveViewLabel() override;
    int currentOutputMode() const override;
    // With quietly set, the action is checked while the window is marked as filling from the
    // record, so a handler can tell it from a user's choice.
    void selectOutputView(int view, bool quietly) override;
    void showOpenedImage() override;
    void showWelcomePage() override;
    // Leaves the current page in front, unlike showOpenedImage.
    void stopWelcomeAnimation() override;
    void renderNow() override;
    void renderWithProgress(ProgressScope& scope, int percent) override;

private:
    MainWindow& win;
};
