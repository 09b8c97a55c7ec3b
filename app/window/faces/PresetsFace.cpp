/*
 * Lets the presets controller work on the main window's controls and parameter record. Values
 * travel both ways, from the controls into the record and from the record back to the controls,
 * and the controller decides when each happens. Prompts, messages and the recent list go to the
 * window unchanged.
 */
#include "window/faces/PresetsFace.h"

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

const DocumentPrompts& PresetsFace::prompts() {
    return win.documentPrompts();
}

// Copies the controls into the record. Calling it between filling the record and showRecord would
// put the controls' old values over the new ones.
void PresetsFace::readControls() {
    win.syncParamsFromUi();
}

void PresetsFace::showRecord() {
    win.syncUiFromParams();
}

void PresetsFace::paramsChanged() {
    win.onParamsChanged();
}

void PresetsFace::status(const QString& text, int ms) {
    win.statusBar()->showMessage(text, ms);
}

void PresetsFace::addRecentFile(const QString& path) {
    win.addRecentFile(path);
}

QWidget* PresetsFace::window() const {
    return &win;
}
