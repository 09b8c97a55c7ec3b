// The window's side of the star controls: what the window itself shows about them (the star-overlay
// command and its filter, the status indicators, the AI model's status line) and the forwarders the
// rest of the window, the self-tests and the tools call. The Stars tab itself is StarsPanel.
#include "window/MainWindow.h"

#include "lv_starless_ai.h"
#include "window/panels/StarsPanel.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QStatusBar>

#include <string>

void MainWindow::updateStarControlsEnabled() {
    if (starsTab()) starsTab()->updateStarControlsEnabled();
    // Blending needs the two layers of a loaded pair.
    menus.enableBlendStars(doc.starPairLoaded && doc.starsLayer.usable());
}

void MainWindow::updateCatalogControlsVisible() {
    // The panel's part ends in starChoicesChanged, which runs the window's part.
    if (starsTab()) starsTab()->updateCatalogControlsVisible();
}

void MainWindow::onStarChoicesChanged() {
    updateStarOverlayFilterUi();
    updateStatusIndicators();
    // The overlay rings stars, so it needs a source of stars; switching it off also hides it.
    if (starsTab()) {
        const bool separationOn = starsTab()->starSeparationOn();
        const bool syntheticOn = starsTab()->syntheticStarsOn();
        menus.allowStarOverlay(separationOn || doc.starPairLoaded || syntheticOn);
    }
    // The synthetic-stars view needs synthetic stars; shown without them it gives way to the anaglyph.
    if (menus.allowSyntheticView(starsTab() && starsTab()->syntheticStarsOn())) {
        menus.setViewChecked(2); // the anaglyph
        onOutputModeChanged();
    }
}

void MainWindow::updateMaxStarsRange() {
    if (starsTab()) starsTab()->updateMaxStarsRange(pipeline.state().stars.size());
}

void MainWindow::refreshAiAvailability() {
    std::string reason;
    const bool available = lve::StarlessAI::available(&reason);
    updateStarControlsEnabled();
    // The model file is chosen in the Preferences section that holds the AI models.
    statusBar()->showMessage(
        available ? QStringLiteral("AI Star separation model ready. Open an image to begin.")
                  : QStringLiteral(
                        "AI Star separation disabled - %1   (Edit > Preferences > Catalogs and AI models)")
                        .arg(QString::fromStdString(reason)));
}

lve::StarDetectParams MainWindow::starDetectParams() const {
    return starsTab() ? starsTab()->starDetectParams() : lve::StarDetectParams{};
}

double MainWindow::starPop() const {
    return starsTab() ? starsTab()->starPop() : 0.2;
}

void MainWindow::onStarOverlayToggled(bool on) {
    starOverlayShown = on;
    refreshSaveViewLabel();
    // The overlay is a still picture: showing it ends playback.
    if (on) {
        for (QAction* play :
             {menus.command(MenuBar::PlayWiggleCommand), menus.command(MenuBar::PlayFlybyCommand)})
            if (play && play->isChecked()) play->setChecked(false);
    }
    renderNow();
}
