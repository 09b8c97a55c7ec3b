/*
 * Passes the document commands' requests on to the main window and keeps no state, so each answer
 * is what the window holds at the time of the call. Nearly all methods are one forwarded call. The
 * few that do more end playback, choose an output view or switch between the welcome page and the
 * preview, and they test the window's actions and widgets for null first, so a missing one makes
 * its step do nothing.
 */
#include "window/faces/DocumentFace.h"

#include "window/MainWindow.h"

#include "window/PreviewView.h"
#include "window/SplashScreen.h"

#include <QAction>
#include <QStackedLayout>
#include <QStatusBar>
#include <QTimer>

QWidget* DocumentFace::window() const {
    return &win;
}

void DocumentFace::status(const QString& text, int ms) {
    // Qt removes the message after ms milliseconds; 0 leaves it up until it is cleared or
    // replaced.
    win.statusBar()->showMessage(text, ms);
}

void DocumentFace::busyStatus(const QString& text) {
    win.busyStatus(text);
}

bool DocumentFace::busy() const {
    return win.busyFlag();
}

bool DocumentFace::playing() const {
    return win.menuCommands().playbackChecked();
}

void DocumentFace::endPlay() {
    // Each play action's own handler ends its playback.
    const MenuBar& menus = win.menuCommands();
    // Unchecking emits toggled, which runs the handler; an action that is null or already
    // unchecked is passed over.
    for (QAction* play :
         {menus.command(MenuBar::PlayWiggleCommand), menus.command(MenuBar::PlayFlybyCommand)})
        if (play && play->isChecked()) play->setChecked(false);
    // The timer is stopped directly too, so it goes quiet even when neither action was checked.
    if (win.animationTimer()) win.animationTimer()->stop();
}

PlaybackFlightController& DocumentFace::playbackFlights() {
    return win.playbackFlights();
}

DepthEditorController& DocumentFace::depthEditing() {
    return win.depthEditing();
}

FlybyEditorsController& DocumentFace::flybyEditing() {
    return win.flybyEditing();
}

StarPairController& DocumentFace::starPairs() {
    return win.starPairs();
}

PresetsController& DocumentFace::presets() {
    return win.presets();
}

void DocumentFace::closeToolWindows() {
    win.closeToolWindows();
}

void DocumentFace::syncUiFromParams() {
    win.syncUiFromParams();
}

void DocumentFace::setImageGatedSectionsEnabled(bool on) {
    win.setImageGatedSectionsEnabled(on);
}

void DocumentFace::updateStarControlsEnabled() {
    win.updateStarControlsEnabled();
}

void DocumentFace::updateCatalogControlsVisible() {
    win.updateCatalogControlsVisible();
}

void DocumentFace::refreshDepthMapLabel() {
    win.refreshDepthMapLabel();
}

void DocumentFace::refreshDepthModelStatus() {
    win.refreshDepthModelStatus();
}

void DocumentFace::refreshFlybyFrameBoxes() {
    win.refreshFlybyFrameBoxes();
}

void DocumentFace::resetObjectField() {
    win.resetObjectField();
}

void DocumentFace::autofillObjectName() {
    win.autofillObjectName();
}

void DocumentFace::updateStatusIndicators() {
    win.updateStatusIndicators();
}

void DocumentFace::refreshSaveViewLabel() {
    win.refreshSaveViewLabel();
}

int DocumentFace::currentOutputMode() const {
    return win.currentOutputMode();
}

// Checks the menu action for the view; a view without an action changes nothing.
void DocumentFace::selectOutputView(int view, bool quietly) {
    QAction* action = win.outputAction(view);
    if (!action) return;
    if (!quietly) {
        action->setChecked(true);
        return;
    }
    // The old flag is put back rather than false: if a fill from the record was already under way,
    // the flag stays true and that fill is not cut short.
    const bool wasSyncing = win.fillingFromRecord();
    win.setFillingFromRecord(true);
    action->setChecked(true);
    win.setFillingFromRecord(wasSyncing);
}

// The two steps are tested apart, so the welcome animation stops even when there is no page to
// switch.
void DocumentFace::showOpenedImage() {
    if (win.previewPages() && win.preview()) win.previewPages()->setCurrentWidget(win.preview());
    if (win.welcome()) win.welcome()->stopAnimating();
}

void DocumentFace::stopWelcomeAnimation() {
    if (win.welcome()) win.welcome()->stopAnimating();
}

void DocumentFace::showWelcomePage() {
    if (win.previewPages() && win.welcome()) win.previewPages()->setCurrentWidget(win.welcome());
}

void DocumentFace::renderNow() {
    win.renderNow();
}

void DocumentFace::renderWithProgress(ProgressScope& scope, int percent) {
    win.renderWithProgress(scope, percent);
}
