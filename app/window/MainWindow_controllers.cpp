// The window's side of the concern controllers: it makes each one with the narrow host it needs
// (the preview, the panels, the Window menu) and keeps the forwarders the rest of the program calls.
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
#include <QStackedLayout>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QStatusBar>

#include <cmath>

namespace {

int roundHalfAway(double v) {
    return int(std::lround(v));
}

} // namespace

void MainWindow::setUpControllers() {
    PreferencesHooks prefs;
    prefs.snapshot = [this] {
        return PreferencesSnapshot{starsTab() && starsTab()->aiSeparationOn(), doc.params.starDepthModel,
                                   doc.params.syntheticStarsEnabled, double(doc.params.aiDepthWeight)};
    };
    prefs.dropStarModelResults = [this] {
        pipeline.dropStarModelResults();
        refreshAiAvailability();
    };
    prefs.dropCatalog = [this] { pipeline.dropCatalog(); };
    prefs.refreshDepthModel = [this] { refreshAiDepthAvailability(); };
    prefs.applyToolbarGroups = [this] { applyToolbarGroupVisibility(); };
    prefs.rerender = [this] { onParamsChanged(); };
    m_prefs = new PreferencesController(this, std::move(prefs));

    StarToolsHost stars;
    stars.imageLoaded = [this] { return imageLoaded(); };
    stars.prepareInputs = [this] { prepareInputs(); };
    stars.buildDepth = [this] { cachedDepth(); };
    stars.paramsChanged = [this] { onParamsChanged(); };
    stars.windowCreated = [this](QWidget* window, bool table) {
        menus.toolWindows[table ? MenuBar::StarTableWindow : MenuBar::DistanceChartWindow] = window;
    };
    stars.windowsShown = [this] { syncWindowMenuChecks(); };
    stars.locate = [this](double x, double y) {
        if (!previewView) return;
        previewView->centerOnImagePoint(x, y, 1.0);
        // Centring alone changes nothing when the star is already in the middle at that zoom.
        previewView->markLocation(x, y);
        previewView->setFocus(Qt::OtherFocusReason);
    };
    stars.objectFieldText = [this] { return shapingTab() ? shapingTab()->objectFieldText() : QString(); };
    // A marker dragged on the chart moves the panel's controls; their own handlers write the record and
    // one render follows.
    stars.convergenceDragged = [this](double depth) {
        ParallaxPanel* parallax = parallaxTab();
        if (parallax->autoConvergenceCheck && parallax->autoConvergenceCheck->isChecked())
            parallax->autoConvergenceCheck->setChecked(false);
        if (parallax->convergenceSlider) parallax->convergenceSlider->setValue(roundHalfAway(depth * 100.0));
        onParamsChanged();
    };
    stars.structureDragged = [this](double depth) {
        shapingTab()->anchorAtDraggedDepth(roundHalfAway(depth * 100.0));
        onParamsChanged();
    };
    stars.resolveObjectDistance = [this](const QString& name, double& distancePc, QString& matchedName) {
        return resolveObjectDistance(name, distancePc, matchedName);
    };
    stars.distanceToDepth = [this](double parsecs) { return distanceToDepth(parsecs, nullptr); };
    stars.formatDistance = [](double parsecs) { return fmtDistance(parsecs); };
    stars.prompts = [this] { return prompts; };
    m_starTools = new StarToolsController(this, doc, pipeline, std::move(stars));

    PresetsHost presetsHost;
    presetsHost.window = this;
    presetsHost.prompts = [this]() -> const DocumentPrompts& { return prompts; };
    presetsHost.readControls = [this] { syncParamsFromUi(); };
    presetsHost.showRecord = [this] { syncUiFromParams(); };
    presetsHost.paramsChanged = [this] { onParamsChanged(); };
    presetsHost.status = [this](const QString& text, int ms) { statusBar()->showMessage(text, ms); };
    presetsHost.addRecentFile = [this](const QString& path) { addRecentFile(path); };
    m_presets = new PresetsController(this, doc, std::move(presetsHost));

    DepthEditorHost depth;
    depth.imageLoaded = [this] { return imageLoaded(); };
    depth.prepareInputs = [this] { prepareInputs(); };
    depth.paramsChanged = [this] { onParamsChanged(); };
    depth.modelChanged = [this] { refreshDepthModelStatus(); };
    depth.status = [this](const QString& text) { statusBar()->showMessage(text); };
    depth.windowCreated = [this](QWidget* window) { menus.toolWindows[MenuBar::DepthEditorWindow] = window; };
    depth.windowsShown = [this] { syncWindowMenuChecks(); };
    depth.fillingFromRecord = [this] { return syncingUi; };
    depth.setFillingFromRecord = [this](bool on) { syncingUi = on; };
    m_depthEditing = new DepthEditorController(this, doc, pipeline, std::move(depth));

    AstroHost sky;
    sky.window = this;
    sky.prompts = [this]() -> const DocumentPrompts& { return prompts; };
    sky.imageLoaded = [this] { return imageLoaded(); };
    sky.busyStatus = [this](const QString& text) { busyStatus(text); };
    sky.progressStatus = [this](const QString& text) { progressStatus(text); };
    sky.busyRun = [this](const std::function<void()>& fn) { busyRun(fn); };
    sky.objectField = [this]() -> QLineEdit* {
        return shapingTab() ? shapingTab()->objectNameEdit : nullptr;
    };
    sky.solutionShown = [this] {
        updateCatalogControlsVisible();
        renderNow();
    };
    m_astro = new AstroController(this, doc, pipeline, std::move(sky));

    ExportHost exportHost;
    exportHost.window = this;
    exportHost.imageLoaded = [this] { return imageLoaded(); };
    exportHost.busyRun = [this](const std::function<void()>& fn) { busyRun(fn); };
    exportHost.status = [this](const QString& text) { busyStatus(text); };
    exportHost.stopPlayback = [this](const QString& reason) { stopPlayback(reason); };
    exportHost.openPreferences = [this] { openPreferences(); };
    exportHost.prompts = [this]() -> const DocumentPrompts& { return prompts; };
    exportHost.readPassSettings = [this] { pipeline.setPassSettings(readPassSettings()); };
    exportHost.prepareInputs = [this] { prepareInputs(); };
    exportHost.cachedDepth = [this]() -> const lve::Image& { return cachedDepth(); };
    exportHost.ongoingWiggle = [this] { return m_prefs->ongoingWiggle(); };
    exportHost.rebuildFlybyPath = [this] { rebuildFlybyPath(); };
    exportHost.flybyFrameSize = [this] { return flybyFrameSize(); };
    exportHost.scriptDeclaredFps = [this] { return scriptDeclaredFps(); };
    exportHost.playbackFps = [this] { return playbackFps(); };
    exportHost.exportStartPath = [this](const QString& fileName) { return exportStartPath(fileName); };
    exportHost.rememberExportDir = [this](const QString& path) { rememberExportDir(path); };
    m_exports = new ExportController(this, doc, pipeline, std::move(exportHost));

    StarPairHost pairs;
    pairs.window = this;
    pairs.prompts = [this]() -> const DocumentPrompts& { return prompts; };
    pairs.imageLoaded = [this] { return imageLoaded(); };
    pairs.pruneMissingRecent = [this](const QString& entry, const QStringList& files) {
        return pruneMissingRecent(entry, files);
    };
    pairs.askCarrySession = [this](int newW, int newH) { return askCarrySession(newW, newH); };
    pairs.maybeSaveChanges = [this] { return maybeSaveChanges(); };
    pairs.rescaleSession = [this](int oldW, int oldH, int newW, int newH) {
        rescaleSessionTo(oldW, oldH, newW, newH);
    };
    pairs.rescaleFlyby = [this](int newW, int newH, bool silent) {
        maybeRescaleFlybyForSize(newW, newH, nullptr, nullptr, silent);
    };
    pairs.setProjectPath = [this](const QString& path) { setProjectPath(path); };
    pairs.dropStarPair = [this] { documents.dropStarPair(); };
    pairs.stopPlayback = [this](const QString& reason) { stopPlayback(reason); };
    pairs.forgetDepthSync = [this] { m_depthEditing->forgetSyncKey(); };
    pairs.dropDepthEditorDocument = [this] {
        if (::DepthEditorWindow* editor = depthEditor()) {
            editor->hide();
            editor->forgetDocument();
        }
    };
    pairs.refreshDepthMapLabel = [this] { refreshDepthMapLabel(); };
    pairs.refreshDepthModelStatus = [this] { refreshDepthModelStatus(); };
    pairs.resetObjectField = [this] { resetObjectField(); };
    pairs.starControlsChanged = [this] {
        updateStarControlsEnabled();
        updateCatalogControlsVisible();
        updateStatusIndicators();
    };
    pairs.catalogControlsChanged = [this] { updateCatalogControlsVisible(); };
    pairs.externalDepthBox = [this]() -> QGroupBox* {
        return shapingTab() ? shapingTab()->externalDepthBox : nullptr;
    };
    pairs.styleMutedLabel = [this](QLabel* label, int px) { styleMutedLabel(label, px); };
    pairs.addRecentPair = [this](const QString& starless, const QString& stars) {
        addRecentPair(starless, stars);
    };
    pairs.addRecentDepthMap = [this](const QString& path) { addRecentDepthMap(path); };
    pairs.renderWithProgress = [this](ProgressScope& scope, int percent) {
        renderWithProgress(scope, percent);
    };
    pairs.imageShown = [this] {
        setImageGatedSectionsEnabled(true);
        refreshFlybyFrameBoxes();
        updateStarControlsEnabled();
        updateCatalogControlsVisible();
        updateStatusIndicators();
        refreshSaveViewLabel();
        if (previewStack && previewView) previewStack->setCurrentWidget(previewView);
        if (welcomePage) welcomePage->stopAnimating();
    };
    pairs.readControls = [this] { syncParamsFromUi(); };
    pairs.paramsChanged = [this] { onParamsChanged(); };
    pairs.status = [this](const QString& text, int ms) { statusBar()->showMessage(text, ms); };
    pairs.busyStatus = [this](const QString& text) { busyStatus(text); };
    m_starPairs = new StarPairController(this, doc, pipeline, std::move(pairs));

    FlybyEditorsHost editors;
    editors.window = this;
    editors.imageLoaded = [this] { return imageLoaded(); };
    editors.jobRunning = [this] { return jobRunning() || m_render->running(); };
    editors.busyStatus = [this](const QString& text) { busyStatus(text); };
    editors.windowCreated = [this](QWidget* editor, bool flyby) {
        menus.toolWindows[flyby ? MenuBar::FlybyEditorWindow : MenuBar::ScriptEditorWindow] = editor;
    };
    editors.windowsShown = [this] { syncWindowMenuChecks(); };
    editors.cachedDepth = [this]() -> const lve::Image& { return cachedDepth(); };
    editors.structureDepthMarker = [this] { return structureDepthMarker(); };
    editors.applyScript = [this](const QString& text, bool play) { applyFlybyScript(text, play); };
    editors.previewFromHere = [this](const QString& script, int fromPoint) {
        previewFlybyFromHere(script, fromPoint);
    };
    editors.rescaleScript = [this] { rescaleFlybyScript(); };
    editors.pause = [this] { onPauseClicked(); };
    editors.stop = [this] { onStopClicked(); };
    editors.exportFlyby = [this] { exportFlyby(); };
    editors.previewScale = [this](int percent) { setFlybyPreviewScalePercent(percent); };
    editors.fileUsed = [this](const QString& path) { addRecentFile(path); };
    editors.loopToggled = [this](bool on) { m_prefs->setContinuousLoop(on); };
    editors.ongoingWiggleToggled = [this](bool on) {
        m_prefs->setOngoingWiggle(on);
        if (playFlybyAction && playFlybyAction->isChecked() && imageLoaded())
            busyRun([this] { refreshPlayback(); });
    };
    editors.continuousLoop = [this] { return m_prefs->continuousLoop(); };
    editors.ongoingWiggle = [this] { return m_prefs->ongoingWiggle(); };
    m_flybyEditing = new FlybyEditorsController(this, doc, pipeline, std::move(editors));

    PlaybackHost play;
    play.window = this;
    play.busyRun = [this](const std::function<void()>& fn) { busyRun(fn); };
    play.busy = [this] { return busy; };
    play.busyStatus = [this](const QString& text) { busyStatus(text); };
    play.statusMessage = [this](const QString& text, int ms) { statusBar()->showMessage(text, ms); };
    play.imageLoaded = [this] { return imageLoaded(); };
    play.jobRunning = [this] { return jobRunning(); };
    play.setPreview = [this](const QImage& image) { setPreview(image); };
    play.renderNow = [this] { renderNow(); };
    play.prepareDepth = [this] {
        prepareInputs();
        cachedDepth();
    };
    play.currentOutputMode = [this] { return currentOutputMode(); };
    play.viewportSize = [this] {
        return previewView && previewView->viewport() ? previewView->viewport()->size() : QSize(0, 0);
    };
    play.preview = [this] { return previewView; };
    play.flybyEditor = [this] { return flybyEditor(); };
    play.scriptEditor = [this] { return scriptEditor(); };
    play.openScriptEditor = [this] { openScriptEditor(); };
    play.addRecentFile = [this](const QString& path) { addRecentFile(path); };
    play.continuousLoop = [this] { return m_prefs->continuousLoop(); };
    play.ongoingWiggle = [this] { return m_prefs->ongoingWiggle(); };
    m_playback = new PlaybackFlightController(this, doc, pipeline, prompts, menus.playWiggleAction,
                                              menus.playFlybyAction, std::move(play));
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
    m_prefs->openHelp([this](const QString& text) { statusBar()->showMessage(text); });
}

void MainWindow::refreshValueDisplay() {
    m_prefs->refreshValueDisplay();
}

double MainWindow::spinFrac(QDoubleSpinBox* spin) const {
    return m_prefs->spinFrac(spin);
}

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

void MainWindow::loadStarlessStarsPair(const QString& starlessPath, const QString& starsPath) {
    m_starPairs->loadStarlessStarsPair(starlessPath, starsPath);
}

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

void MainWindow::buildSlimProject(lvproj::Project& out) const {
    documents.buildSlimProject(out);
}

void MainWindow::recoverFrom(const lvproj::Project& autosave, const QString& name) {
    documents.recoverFrom(autosave, name);
}

void MainWindow::applyRecoveredProject(const lvproj::Project& autosave) {
    documents.applyRecoveredProject(autosave);
}
