/*
 * Carries out on the main window what the depth editor asks of its host: preparing inputs,
 * reacting to changes, showing messages and keeping the Window menu in step. It stores only a
 * reference to the window, so all state stays there.
 */
#include "window/faces/DepthEditorFace.h"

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

bool DepthEditorFace::imageLoaded() {
    return win.imageLoaded();
}

void DepthEditorFace::prepareInputs() {
    win.prepareInputs();
}

void DepthEditorFace::paramsChanged() {
    win.onParamsChanged();
}

void DepthEditorFace::modelChanged() {
    win.refreshDepthModelStatus();
}

// No timeout is given, so the message stays until another replaces it or it is cleared.
void DepthEditorFace::status(const QString& text) {
    win.statusBar()->showMessage(text);
}

// Registering the window with the menu bar also puts it among those that hideToolWindows hides.
void DepthEditorFace::windowCreated(QWidget* window) {
    win.menuCommands().setToolWindow(MenuBar::DepthEditorWindow, window);
}

void DepthEditorFace::windowsShown() {
    win.syncWindowMenuChecks();
}

// The flag lives in the window, so this reads the same value that other users of the window see.
// Whoever sets it through setFillingFromRecord changes it for them too.
bool DepthEditorFace::fillingFromRecord() {
    return win.fillingFromRecord();
}

void DepthEditorFace::setFillingFromRecord(bool on) {
    win.setFillingFromRecord(on);
}
