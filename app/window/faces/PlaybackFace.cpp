/*
 * Gives the playback and flight controller its access to the main window: the preview to draw
 * into, the editors, the render and depth steps, and the loop and wiggle preferences. Frames come
 * in through setPreview, and everything else is a question or a request passed straight on. No
 * state is kept between calls.
 */
#include "window/faces/PlaybackFace.h"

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

void PlaybackFace::busyRun(const std::function<void()>& fn) {
    win.busyRun(fn);
}

// This reads the window's busy flag, a separate question from jobRunning.
bool PlaybackFace::busy() {
    return win.busyFlag();
}

void PlaybackFace::busyStatus(const QString& text) {
    win.busyStatus(text);
}

void PlaybackFace::statusMessage(const QString& text, int ms) {
    win.statusBar()->showMessage(text, ms);
}

bool PlaybackFace::imageLoaded() {
    return win.imageLoaded();
}

bool PlaybackFace::jobRunning() {
    return win.jobRunning();
}

void PlaybackFace::setPreview(const QImage& image) {
    win.setPreview(image);
}

void PlaybackFace::renderNow() {
    win.renderNow();
}

// The inputs are prepared first so the depth map is asked for with them in place. The map itself
// is not used here; the call is made for its effect on the window.
void PlaybackFace::prepareDepth() {
    win.prepareInputs();
    win.cachedDepth();
}

int PlaybackFace::currentOutputMode() {
    return win.currentOutputMode();
}

// Measures the viewport, the area inside the view's frame and scroll bars. Without a preview the
// answer is 0 by 0, so a caller must test for an empty size before dividing by it.
QSize PlaybackFace::viewportSize() {
    return win.preview() && win.preview()->viewport() ? win.preview()->viewport()->size() : QSize(0, 0);
}

PreviewView* PlaybackFace::preview() {
    return win.preview();
}

// Can be null; the control panel tests the same pointer before using it.
FlybyEditor* PlaybackFace::flybyEditor() {
    return win.flybyEditor();
}

ScriptEditor* PlaybackFace::scriptEditor() {
    return win.scriptEditor();
}

void PlaybackFace::openScriptEditor() {
    win.openScriptEditor();
}

void PlaybackFace::addRecentFile(const QString& path) {
    win.addRecentFile(path);
}

bool PlaybackFace::continuousLoop() {
    return win.preferences().continuousLoop();
}

bool PlaybackFace::ongoingWiggle() {
    return win.preferences().ongoingWiggle();
}

QWidget* PlaybackFace::window() const {
    return &win;
}
