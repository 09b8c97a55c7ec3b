/*
 * Serves the star table and distance chart through the main window. Their questions about objects
 * and distances are forwarded, a chosen star is centred and marked in the preview, and depths
 * dragged in the chart are written to the panels' controls in hundredths before the window is told
 * that parameters changed. Nothing is remembered here between calls.
 */
#include "window/faces/StarToolsFace.h"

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

namespace {

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3, where a plain int cast would cut both
// to 2 and -2.
int roundHalfAway(double v) {
    return int(std::lround(v));
}

} // namespace

bool StarToolsFace::imageLoaded() {
    return win.imageLoaded();
}

void StarToolsFace::prepareInputs() {
    win.prepareInputs();
}

// The returned map is ignored; the call is made so that the window has it.
void StarToolsFace::buildDepth() {
    win.cachedDepth();
}

void StarToolsFace::paramsChanged() {
    win.onParamsChanged();
}

// The flag picks the menu entry: true for the star table, false for the distance chart.
void StarToolsFace::windowCreated(QWidget* window, bool table) {
    win.menuCommands().setToolWindow(table ? MenuBar::StarTableWindow : MenuBar::DistanceChartWindow, window);
}

void StarToolsFace::windowsShown() {
    win.syncWindowMenuChecks();
}

void StarToolsFace::locate(double x, double y) {
    if (!win.preview()) return;
    win.preview()->centerOnImagePoint(x, y, 1.0);
    // Centring alone changes nothing when the star is already in the middle at that zoom.
    win.preview()->markLocation(x, y);
    // Keyboard input then goes to the preview rather than staying with the window the star was
    // picked in.
    win.preview()->setFocus(Qt::OtherFocusReason);
}

// Without a shaping tab the answer is an empty string, the same as for an empty field.
QString StarToolsFace::objectFieldText() {
    return win.shapingTab() ? win.shapingTab()->objectFieldText() : QString();
}

void StarToolsFace::convergenceDragged(double depth) {
    ParallaxPanel* parallax = win.parallaxTab();
    // Automatic convergence is switched off first, so the dragged value stands as a manual one.
    if (parallax->autoConvergenceCheck && parallax->autoConvergenceCheck->isChecked())
        parallax->autoConvergenceCheck->setChecked(false);
    // The slider counts in hundredths: a depth of 0.374 becomes 37.4 and is set as 37. Qt holds
    // the value within the slider's range.
    if (parallax->convergenceSlider) parallax->convergenceSlider->setValue(roundHalfAway(depth * 100.0));
    // Called outright because setValue emits no change signal when the rounded value equals the
    // current one.
    win.onParamsChanged();
}

void StarToolsFace::structureDragged(double depth) {
    // Uses the same hundredths as the convergence slider, so 0.5 is passed as 50.
    win.shapingTab()->anchorAtDraggedDepth(roundHalfAway(depth * 100.0));
    win.onParamsChanged();
}

// The distance and the matched name come back through the two reference parameters.
bool StarToolsFace::resolveObjectDistance(const QString& name, double& distancePc, QString& matchedName) {
    return win.resolveObjectDistance(name, distancePc, matchedName);
}

double StarToolsFace::distanceToDepth(double parsecs) {
    return win.distanceToDepth(parsecs, nullptr);
}

QString StarToolsFace::formatDistance(double parsecs) {
    return win.fmtDistance(parsecs);
}

// Returns a copy, where the export, presets and star pair faces return a reference.
DocumentPrompts StarToolsFace::prompts() {
    return win.documentPrompts();
}
