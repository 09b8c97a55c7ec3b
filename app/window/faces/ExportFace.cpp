/*
 * Answers the export controller's questions and carries out its requests through the main window,
 * its render pipeline and its preferences. Nothing is stored here, so a value asked for twice can
 * differ if the window changed in between. Each method is a single forwarded call, and the order
 * of calls is left to the controller.
 */
#include "window/faces/ExportFace.h"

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

bool ExportFace::imageLoaded() {
    return win.imageLoaded();
}

void ExportFace::busyRun(const std::function<void()>& fn) {
    win.busyRun(fn);
}

void ExportFace::status(const QString& text) {
    win.busyStatus(text);
}

void ExportFace::stopPlayback(const QString& reason) {
    win.stopPlayback(reason);
}

void ExportFace::openPreferences() {
    win.openPreferences();
}

const DocumentPrompts& ExportFace::prompts() {
    return win.documentPrompts();
}

// Despite its name this also writes: the settings read from the window are handed to the render
// pipeline as they stand at this moment.
void ExportFace::readPassSettings() {
    win.renderPipeline().setPassSettings(win.readPassSettings());
}

void ExportFace::prepareInputs() {
    win.prepareInputs();
}

// The caller gets a reference, not a copy.
const lve::Image& ExportFace::cachedDepth() {
    return win.cachedDepth();
}

bool ExportFace::ongoingWiggle() {
    return win.preferences().ongoingWiggle();
}

void ExportFace::rebuildFlybyPath() {
    win.rebuildFlybyPath();
}

QSize ExportFace::flybyFrameSize() {
    return win.flybyFrameSize();
}

int ExportFace::scriptDeclaredFps() {
    return win.scriptDeclaredFps();
}

int ExportFace::playbackFps() {
    return win.playbackFps();
}

QString ExportFace::exportStartPath(const QString& fileName) {
    return win.exportStartPath(fileName);
}

void ExportFace::rememberExportDir(const QString& path) {
    win.rememberExportDir(path);
}

// A const method can hand out a non-const pointer here because constness does not reach through
// the reference member.
QWidget* ExportFace::window() const {
    return &win;
}
