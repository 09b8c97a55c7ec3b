/*
 * Carries out the star pair controller's requests on the main window. Some concern the session
 * being replaced: asking about unsaved changes, rescaling, and dropping the old pair and depth
 * editor document. Others bring the window up to date once the new image is there, with imageShown
 * doing most of that in one call. No state is kept here, so the controller is responsible for the
 * order of the steps.
 */
#include "window/faces/StarPairFace.h"

#include "window/MainWindow.h"

#include "astro/AstroController.h"
#include "depthedit/DepthEditorController.h"
#include "depthedit/DepthEditorWindow.h"
#include "documents/PresetsController.h"
#include "export/ExportController.h"
#include "flybyedit/FlybyEditorsController.h"
#include "prefs/PreferencesController.h"
#include "startools/StarPairController.h"
#include "startools/StarToolsController.h"
#include "window/PlaybackFlightController.h"
#include "window/PreviewView.h"
#include "window/RenderScheduler.h"
#include "window/SplashScreen.h"
#include "window/panels/ParallaxPanel.h"
#include "window/panels/ShapingPanel.h"
#include "window/panels/StarsPanel.h"
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QSlider>
#include <QStackedLayout>
#include <QStatusBar>
#include <cmath>

const DocumentPrompts& StarPairFace::prompts() {
    return win.documentPrompts();
}

bool StarPairFace::imageLoaded() {
    return win.imageLoaded();
}

bool StarPairFace::pruneMissingRecent(const QString& entry, const QStringList& files) {
    return win.pruneMissingRecent(entry, files);
}

// The answer is passed back as the window's own int code, without being interpreted here.
int StarPairFace::askCarrySession(int newW, int newH) {
    return win.askCarrySession(newW, newH);
}

bool StarPairFace::maybeSaveChanges() {
    return win.maybeSaveChanges();
}

void StarPairFace::rescaleSession(int oldW, int oldH, int newW, int newH) {
    win.rescaleSessionTo(oldW, oldH, newW, newH);
}

// The window's function takes two more pointers that this interface has no counterpart for, so
// they are passed as null.
void StarPairFace::rescaleFlyby(int newW, int newH, bool silent) {
    win.maybeRescaleFlybyForSize(newW, newH, nullptr, nullptr, silent);
}

void StarPairFace::setProjectPath(const QString& path) {
    win.setProjectPath(path);
}

// Goes through the document commands, so there is one place that drops a pair.
void StarPairFace::dropStarPair() {
    win.documentCommands().dropStarPair();
}

void StarPairFace::stopPlayback(const QString& reason) {
    win.stopPlayback(reason);
}

void StarPairFace::forgetDepthSync() {
    win.depthEditing().forgetSyncKey();
}

// Without a depth editor there is nothing to do. The window is hidden before its document is
// forgotten, so the user does not see it emptied, and the editor object is kept.
void StarPairFace::dropDepthEditorDocument() {
    if (::DepthEditorWindow* editor = win.depthEditor()) {
        editor->hide();
        editor->forgetDocument();
    }
}

void StarPairFace::refreshDepthMapLabel() {
    win.refreshDepthMapLabel();
}

void StarPairFace::refreshDepthModelStatus() {
    win.refreshDepthModelStatus();
}

void StarPairFace::resetObjectField() {
    win.resetObjectField();
}

// Does nothing when there is no shaping tab.
void StarPairFace::switchOnExternalDepth() {
    if (win.shapingTab()) win.shapingTab()->switchOnExternalDepth();
}

void StarPairFace::styleMutedLabel(QLabel* label, int px) {
    win.styleMutedLabel(label, px);
}

void StarPairFace::addRecentPair(const QString& starless, const QString& stars) {
    win.addRecentPair(starless, stars);
}

void StarPairFace::addRecentDepthMap(const QString& path) {
    win.addRecentDepthMap(path);
}

void StarPairFace::renderWithProgress(ProgressScope& scope, int percent) {
    win.renderWithProgress(scope, percent);
}

// Puts the window into its image-open state. The gated sections are switched on as a whole first,
// and the star and catalog updates follow so that their finer choices have the last word.
void StarPairFace::imageShown() {
    win.setImageGatedSectionsEnabled(true);
    win.refreshFlybyFrameBoxes();
    win.updateStarControlsEnabled();
    win.updateCatalogControlsVisible();
    win.updateStatusIndicators();
    win.refreshSaveViewLabel();
    // The preview comes to the front after the controls are up to date.
    if (win.previewPages() && win.preview()) win.previewPages()->setCurrentWidget(win.preview());
    if (win.welcome()) win.welcome()->stopAnimating();
}

void StarPairFace::readControls() {
    win.syncParamsFromUi();
}

void StarPairFace::paramsChanged() {
    win.onParamsChanged();
}

void StarPairFace::status(const QString& text, int ms) {
    win.statusBar()->showMessage(text, ms);
}

void StarPairFace::busyStatus(const QString& text) {
    win.busyStatus(text);
}

// Repeats three of the refreshes in imageShown, for a change that leaves the image and the page in
// front as they are.
void StarPairFace::starControlsChanged() {
    win.updateStarControlsEnabled();
    win.updateCatalogControlsVisible();
    win.updateStatusIndicators();
}

// The narrowest of these refreshes: it touches catalog visibility and leaves enabling and the
// indicators alone.
void StarPairFace::catalogControlsChanged() {
    win.updateCatalogControlsVisible();
}

QWidget* StarPairFace::window() const {
    return &win;
}
