// The window's side of the concern controllers: it makes each one with its face (window/faces/: the
// window as the host the controller needs) and keeps the forwarders the rest of the program calls.
#include "window/MainWindow.h"
#include "window/faces/AstroFace.h"
#include "window/faces/DepthEditorFace.h"
#include "window/faces/ExportFace.h"
#include "window/faces/FlybyEditorsFace.h"
#include "window/faces/PlaybackFace.h"
#include "window/faces/PreferencesFace.h"
#include "window/faces/PresetsFace.h"
#include "window/faces/StarPairFace.h"
#include "window/faces/StarToolsFace.h"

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
#include <QStackedLayout>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QStatusBar>

#include <cmath>

// Each controller is created with new and used by the forwarders below without a null test, so
// this must run before any menu, panel or recovery step can reach one of them. Every constructor
// takes over its face through a unique_ptr. The face is built on a reference to this window, so no
// controller may call its face once the window is gone.
void MainWindow::setUpControllers() {
    m_prefs = new PreferencesController(this, std::make_unique<PreferencesFace>(*this));

    m_starTools = new StarToolsController(this, doc, pipeline, std::make_unique<StarToolsFace>(*this));

    // Presets get the document but not the pipeline, unlike most controllers here, so a render or
    // a depth rebuild after applying a preset has to be asked for through the face.
    m_presets = new PresetsController(this, doc, std::make_unique<PresetsFace>(*this));

    m_depthEditing = new DepthEditorController(this, doc, pipeline, std::make_unique<DepthEditorFace>(*this));

    m_astro = new AstroController(this, doc, pipeline, std::make_unique<AstroFace>(*this));

    m_exports = new ExportController(this, doc, pipeline, std::make_unique<ExportFace>(*this));

    m_starPairs = new StarPairController(this, doc, pipeline, std::make_unique<StarPairFace>(*this));

    m_flybyEditing =
        new FlybyEditorsController(this, doc, pipeline, std::make_unique<FlybyEditorsFace>(*this));

    m_playback = new PlaybackFlightController(this, doc, pipeline, prompts, menus,
                                              std::make_unique<PlaybackFace>(*this));
}

// ---- star tools ----

void MainWindow::openStarTableWindow() {
    m_starTools->openStarTableWindow();
}

void MainWindow::refreshStarTableWindow(bool force) {
    m_starTools->refreshStarTableWindow(force);
}

void MainWindow::openSddWindow() {
    m_starTools->openSddWindow();
}

void MainWindow::updateSdd() {
    m_starTools->updateSdd();
}

double MainWindow::structureDepthMarker() const {
    return m_starTools->structureDepthMarker();
}

// ---- presets and colour-depth profiles ----

void MainWindow::buildPresetsMenu() {
    m_presets->buildPresetsMenu();
}

void MainWindow::applyPresetFile(const QString& path) {
    m_presets->applyPresetFile(path);
}

void MainWindow::savePresetBundle() {
    m_presets->savePresetBundle();
}

void MainWindow::loadColorDepthProfile() {
    m_presets->loadColorDepthProfile();
}

void MainWindow::saveColorDepthProfile() {
    m_presets->saveColorDepthProfile();
}

void MainWindow::loadColorDepthProfileFile(const QString& path) {
    m_presets->loadColorDepthProfileFile(path);
}

// ---- the depth editor ----

::DepthEditorWindow* MainWindow::depthEditor() const {
    return m_depthEditing->editor();
}

void MainWindow::ensureDepthEditor() {
    m_depthEditing->ensureDepthEditor();
}

void MainWindow::openDepthEditor() {
    m_depthEditing->openDepthEditor();
}

void MainWindow::syncDepthEditorBase() {
    m_depthEditing->syncDepthEditorBase();
}

void MainWindow::refreshDepthModelStatus() {
    // The tab may be null, and then there is no status to show. The count is read from the
    // document and not from the editor window, so it is also right when regions exist but the
    // editor was never opened.
    if (shapingTab()) shapingTab()->showDepthModelStatus(doc.depthActions.size());
}

// ---- the sky commands ----

void MainWindow::plateSolveImage() {
    m_astro->plateSolveImage();
}

void MainWindow::openManualSolve() {
    m_astro->openManualSolve();
}

void MainWindow::autofillObjectName() {
    m_astro->autofillObjectName();
}

// ---- video and stereo exports ----

void MainWindow::exportAnimation() {
    // Both export commands run the same encoder and differ only in this flag: false encodes the
    // animation, true the flyby.
    m_exports->encodeVideo(false);
}

void MainWindow::exportFlyby() {
    m_exports->encodeVideo(true);
}

void MainWindow::encodeVideo(bool flyby) {
    m_exports->encodeVideo(flyby);
}

void MainWindow::exportVR180() {
    m_exports->exportVR180();
}

void MainWindow::exportAppleSpatial() {
    m_exports->exportAppleSpatial();
}

bool MainWindow::encodeSbsMotionMp4(const QString& ffmpeg, const QString& outPath, bool flyby,
                                    const QStringList& extraArgs, QString* error) {
    return m_exports->encodeSbsMotionMp4(ffmpeg, outPath, flyby, extraArgs, error);
}

void MainWindow::warnIfNoFfmpeg() {
    m_exports->warnIfNoFfmpeg();
}

// ---- preferences ----

void MainWindow::openPreferences() {
    m_prefs->openPreferences();
}

void MainWindow::openAboutDialog() {
    m_prefs->openAboutDialog();
}

void MainWindow::openHelp() {
    // The callback lets the help code report a problem or hint without knowing the status bar. It
    // captures the window, so it must not be called after the window is destroyed. With no timeout
    // given, the text stays until another message replaces or clears it.
    m_prefs->openHelp([this](const QString& text) { statusBar()->showMessage(text); });
}

void MainWindow::refreshValueDisplay() {
    m_prefs->refreshValueDisplay();
}

double MainWindow::spinFrac(QDoubleSpinBox* spin) const {
    return m_prefs->spinFrac(spin);
}

// This can be const because the window itself does not change: the controller and the spin box are
// both reached through pointers, so the value in the box may still be altered.
void MainWindow::setSpinFrac(QDoubleSpinBox* spin, double fraction) const {
    m_prefs->setSpinFrac(spin, fraction);
}

void MainWindow::configFractionSpin(QDoubleSpinBox* spin) const {
    m_prefs->configFractionSpin(spin);
}

// ---- star pairs and external depth maps ----

void MainWindow::loadStarlessStarsFiles() {
    m_starPairs->loadStarlessStarsFiles();
}

// Both arguments are plain strings, so swapping them still compiles. The starless path comes
// first, here as in addRecentPair and in the entry that openRecentPair takes.
void MainWindow::loadStarlessStarsPair(const QString& starlessPath, const QString& starsPath) {
    m_starPairs->loadStarlessStarsPair(starlessPath, starsPath);
}

// The entry carries both paths in one string, starless first, with a newline between them;
// recovery joins basePath, '\n' and starsPath in just this way. Nothing is returned, so a caller
// that depends on the result has to test imageLoaded() afterwards, as recovery does before it
// falls back to the starless file alone.
void MainWindow::openRecentPair(const QString& entry) {
    m_starPairs->openRecentPair(entry);
}

void MainWindow::blendStarlessStars() {
    m_starPairs->blendStarlessStars();
}

void MainWindow::loadDepthMap() {
    m_starPairs->loadDepthMap();
}

void MainWindow::loadDepthMapFile(const QString& path) {
    m_starPairs->loadDepthMapFile(path);
}

// Recovery calls this before it applies the recovered settings. The order matters: parameters that
// loading a map may change are then overwritten by the recovered ones, not the other way round.
void MainWindow::openRecentDepthMap(const QString& path) {
    m_starPairs->openRecentDepthMap(path);
}

void MainWindow::viewDepthMap() {
    m_starPairs->viewDepthMap();
}

// ---- the flyby and script editors ----

FlybyEditor* MainWindow::flybyEditor() const {
    return m_flybyEditing->flybyEditor();
}

ScriptEditor* MainWindow::scriptEditor() const {
    return m_flybyEditing->scriptEditor();
}

void MainWindow::openFlybyEditor() {
    m_flybyEditing->openFlybyEditor();
}

void MainWindow::openScriptEditor() {
    m_flybyEditing->openScriptEditor();
}

void MainWindow::syncFlybyOccupancy() {
    m_flybyEditing->syncFlybyOccupancy();
}

// ---- document commands whose forwarders take more than a line ----

void MainWindow::rescaleSessionTo(int oldW, int oldH, int newW, int newH) {
    // The old size comes first, then the new one, each as width and height. Four ints compile in
    // any order, so check the call: going from 4000 x 3000 to 2000 x 1500 is (4000, 3000, 2000,
    // 1500).
    documents.rescaleSessionTo(oldW, oldH, newW, newH);
}

void MainWindow::maybeRescaleFlybyForSize(int newW, int newH, const std::function<void()>& before,
                                          const std::function<void()>& after, bool silent) {
    documents.maybeRescaleFlybyForSize(newW, newH, before, after, silent);
}

void MainWindow::addRecentPair(const QString& starless, const QString& stars) {
    documents.addRecentPair(starless, stars);
}

bool MainWindow::pruneMissingRecent(const QString& entry, const QList<QString>& files) {
    return documents.pruneMissingRecent(entry, files);
}

// Autosave passes in an empty project to be filled here and then writes it to disk, so what is
// left out here cannot be recovered later.
void MainWindow::buildSlimProject(lvproj::Project& out) const {
    documents.buildSlimProject(out);
}

// The name travels with the project because the save path for the recovered work is made from it
// and from the folder of the project file recorded in the autosave.
void MainWindow::recoverFrom(const lvproj::Project& autosave, const QString& name) {
    documents.recoverFrom(autosave, name);
}

// Call this only after the image has been loaded: the settings are taken over in any case, but the
// depth model is kept only while an image is open.
void MainWindow::applyRecoveredProject(const lvproj::Project& autosave) {
    documents.applyRecoveredProject(autosave);
}
