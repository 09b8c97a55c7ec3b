/*
 * Passes the requests of the astrometry controller on to the main window, so the controller
 * depends only on the AstroHost interface. It holds nothing but a reference to the window, which
 * must outlive it.
 */
#include "window/faces/AstroFace.h"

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

const DocumentPrompts& AstroFace::prompts() {
    return win.documentPrompts();
}

bool AstroFace::imageLoaded() {
    return win.imageLoaded();
}

void AstroFace::busyStatus(const QString& text) {
    win.busyStatus(text);
}

void AstroFace::progressStatus(const QString& text) {
    win.progressStatus(text);
}

void AstroFace::busyRun(const std::function<void()>& fn) {
    win.busyRun(fn);
}

// Without a shaping tab the answer is false, not true: there is no field to fill, and
// fillObjectField would do nothing.
bool AstroFace::objectFieldEmpty() {
    return win.shapingTab() && win.shapingTab()->objectFieldEmpty();
}

void AstroFace::fillObjectField(const QString& name) {
    if (win.shapingTab()) win.shapingTab()->fillObjectField(name);
}

// The catalog controls are brought up to date before the render is requested, so they already
// match the new solution when it starts.
void AstroFace::solutionShown() {
    win.updateCatalogControlsVisible();
    win.renderNow();
}

QWidget* AstroFace::window() const {
    return &win;
}
