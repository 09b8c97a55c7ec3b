/*
 * Links the controller of the flyby and script editors to the main window. Playing, previewing,
 * pausing, stopping and exporting go to the window's own operations, while the loop and wiggle
 * choices are kept in the preferences, where they are both written and read back. The face itself
 * holds no state.
 */
#include "window/faces/FlybyEditorsFace.h"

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
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QStackedLayout>
#include <QStatusBar>
#include <cmath>

bool FlybyEditorsFace::imageLoaded() {
    return win.imageLoaded();
}

// A running render counts as a job here, besides the window's own jobs; PlaybackFace::jobRunning
// asks only about the latter.
bool FlybyEditorsFace::jobRunning() {
    return win.jobRunning() || win.renderScheduling().running();
}

void FlybyEditorsFace::busyStatus(const QString& text) {
    win.busyStatus(text);
}

// The flag picks the menu entry the new window is tied to: true for the flyby editor, false for
// the script editor.
void FlybyEditorsFace::windowCreated(QWidget* editor, bool flyby) {
    win.menuCommands().setToolWindow(flyby ? MenuBar::FlybyEditorWindow : MenuBar::ScriptEditorWindow,
                                     editor);
}

void FlybyEditorsFace::windowsShown() {
    win.syncWindowMenuChecks();
}

const lve::Image& FlybyEditorsFace::cachedDepth() {
    return win.cachedDepth();
}

double FlybyEditorsFace::structureDepthMarker() {
    return win.structureDepthMarker();
}

void FlybyEditorsFace::applyScript(const QString& text, bool play) {
    win.applyFlybyScript(text, play);
}

void FlybyEditorsFace::previewFromHere(const QString& script, int fromPoint) {
    win.previewFlybyFromHere(script, fromPoint);
}

void FlybyEditorsFace::rescaleScript() {
    win.rescaleFlybyScript();
}

void FlybyEditorsFace::pause() {
    win.onPauseClicked();
}

void FlybyEditorsFace::stop() {
    win.onStopClicked();
}

void FlybyEditorsFace::exportFlyby() {
    win.exportFlyby();
}

void FlybyEditorsFace::previewScale(int percent) {
    win.setFlybyPreviewScalePercent(percent);
}

void FlybyEditorsFace::fileUsed(const QString& path) {
    win.addRecentFile(path);
}

// The choice is only stored; unlike the wiggle choice, it refreshes no running playback from here.
void FlybyEditorsFace::loopToggled(bool on) {
    win.preferences().setContinuousLoop(on);
}

void FlybyEditorsFace::ongoingWiggleToggled(bool on) {
    // Stored before the refresh below, so that playback rebuilt there can already find the new
    // value.
    win.preferences().setOngoingWiggle(on);
    const QAction* flyby = win.menuCommands().command(MenuBar::PlayFlybyCommand);
    // Only a flyby that is playing over a loaded image is refreshed; otherwise storing the choice
    // is all that happens.
    if (flyby && flyby->isChecked() && win.imageLoaded()) win.busyRun([this] { win.refreshPlayback(); });
}

bool FlybyEditorsFace::continuousLoop() {
    return win.preferences().continuousLoop();
}

bool FlybyEditorsFace::ongoingWiggle() {
    return win.preferences().ongoingWiggle();
}

QObject* FlybyEditorsFace::window() const {
    return &win;
}
