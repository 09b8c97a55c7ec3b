// The window's forwarders for playback and 3-D flights (window/PlaybackFlightController owns them),
// and the pipeline's flight stage.
#include "window/MainWindow.h"

#include "window/PlaybackFlightController.h"

// Hands playback, script and flight calls to m_playback with arguments and results unchanged, so
// callers need only the window while the controller does the work. No forwarder checks m_playback
// for null, so it must be set before the first call, including one that arrives from a timer or a
// signal. The scene key, the built key, the scene build and the two 3-D renders go to pipeline
// instead.
bool MainWindow::buildFrameCache(bool flyby) {
    return m_playback->buildFrameCache(flyby);
}

QString MainWindow::frameCacheKey(bool flyby) const {
    return m_playback->frameCacheKey(flyby);
}

void MainWindow::rebuildWiggleCache() {
    m_playback->rebuildWiggleCache();
}

void MainWindow::refreshPlayback() {
    m_playback->refreshPlayback();
}

QString MainWindow::playbackCacheMessage(const QString& base) const {
    return m_playback->playbackCacheMessage(base);
}

QImage MainWindow::renderPlaybackFrame(int i) {
    return m_playback->renderPlaybackFrame(i);
}

int MainWindow::playbackFps() const {
    return m_playback->playbackFps();
}

// While a play action is checked, renderNow returns without drawing. onOutputModeChanged unchecks
// the action and returns at once, leaving what must follow to the toggle handlers.
void MainWindow::onPlayWiggleToggled(bool on) {
    m_playback->onPlayWiggleToggled(on);
}

void MainWindow::onPlayFlybyToggled(bool on) {
    m_playback->onPlayFlybyToggled(on);
}

void MainWindow::onPauseClicked() {
    m_playback->onPauseClicked();
}

void MainWindow::onStopClicked() {
    m_playback->onStopClicked();
}

void MainWindow::onTimelineSeek(int frame) {
    m_playback->onTimelineSeek(frame);
}

void MainWindow::onAnimTick() {
    m_playback->onAnimTick();
}

void MainWindow::onPreviewViewResized() {
    m_playback->onPreviewViewResized();
}

void MainWindow::stopPlayback(const QString& reason) {
    m_playback->stopPlayback(reason);
}

void MainWindow::rebuildFlybyPath() {
    m_playback->rebuildFlybyPath();
}

int MainWindow::scriptDeclaredFps() const {
    return m_playback->scriptDeclaredFps();
}

void MainWindow::updateFlybyScriptStatus() {
    m_playback->updateFlybyScriptStatus();
}

void MainWindow::applyFlybyScript(const QString& text, bool play) {
    m_playback->applyFlybyScript(text, play);
}

void MainWindow::openFlybyScriptFile() {
    m_playback->openFlybyScriptFile();
}

void MainWindow::loadFlybyScriptFile(const QString& path) {
    m_playback->loadFlybyScriptFile(path);
}

void MainWindow::rescaleFlybyScript() {
    m_playback->rescaleFlybyScript();
}

QSize MainWindow::flybyFrameSize() const {
    return m_playback->flybyFrameSize();
}

void MainWindow::pushWiggleToEditor() {
    m_playback->pushWiggleToEditor();
}

void MainWindow::previewFlybyFromHere(const QString& partialScript, int fromPoint) {
    m_playback->previewFlybyFromHere(partialScript, fromPoint);
}

void MainWindow::setFlybyPreviewScalePercent(int percent) {
    m_playback->setFlybyPreviewScalePercent(percent);
}

double MainWindow::flybyPreviewFraction() const {
    return m_playback->flybyPreviewFraction();
}

// Passes on the controller's raw pointer without a null check.
Gl3DRenderer* MainWindow::gl3dRenderer() {
    return m_playback->gl3dRenderer();
}

bool MainWindow::gpuLiveReady() {
    return m_playback->gpuLiveReady();
}

QImage MainWindow::renderGpu3DFrame(int i, int w, int h) {
    return m_playback->renderGpu3DFrame(i, w, h);
}

void MainWindow::loadFlight3DPath() {
    m_playback->loadFlight3DPath();
}

void MainWindow::clearFlight3DPath() {
    m_playback->clearFlight3DPath();
}

QString MainWindow::scene3DKey() const {
    return pipeline.scene3DKey();
}

// Returns a reference into the pipeline's state, not a copy, so it shows later changes to
// builtKey. Copy the string first to compare the key before and after a build.
const QString& MainWindow::builtScene3DKey() const {
    return pipeline.state().playback.flight3D.builtKey;
}

// Not const, unlike the two renders below, and neither of them calls it here. A caller that needs
// the scene brought up to date makes this call first.
void MainWindow::ensureScene3D() {
    pipeline.ensureScene3D();
}

void MainWindow::render3DInto(int i, int w, int h, lve::Image& out, int threads) const {
    pipeline.render3DInto(i, w, h, out, threads);
}

// The eye value stands before out, so the argument order differs from render3DInto from the fourth
// place on.
void MainWindow::render3DEyeInto(int i, int w, int h, double eye, lve::Image& out, int threads) const {
    pipeline.render3DEyeInto(i, w, h, eye, out, threads);
}

// Const on the window, yet the timer it returns can be started and stopped by the caller.
QTimer* MainWindow::animationTimer() const {
    return m_playback->animationTimer();
}
