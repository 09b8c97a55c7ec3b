// The main window of Lumivista Studio: the shell that composes the document, the render pipeline, the
// panels around the preview and the concern controllers, and connects them. Everything runs on the
// user-interface thread. The controllers are made in MainWindow_controllers.cpp with the host each
// needs; the members the rest of the program names stay here as forwarders, grouped by the class that
// owns them. The window keeps the preview, the frame, the parameter binding, the render pass, busy
// runs and status. Its data is private; tests and self-tests use the accessors at the end.
// docs/ARCHITECTURE.md has the whole map.
#pragma once

#include "documents/Document.h"
#include "documents/DocumentPrompts.h"
#include "pipeline/RenderPipeline.h"
#include "window/ParamBinding.h"
#include "window/commands/DocumentController.h"
#include "window/commands/MenuBar.h"
#include "window/commands/StatusIndicators.h"
#include "window/commands/Toolbar.h"
#include "window/panels/PanelHost.h"

#include "lv_engine.h"
#include "lv_starless_ai.h"
#include "lv_stars.h"

#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QString>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lve {
struct Wcs;
}
namespace lvproj {
struct Project;
}

class AstroController;
class DepthEditorController;
class DepthEditorWindow;
class DepthPanel;
class ExportController;
class FlybyEditor;
class FlybyEditorsController;
class Gl3DRenderer;
class ParallaxPanel;
class PlaybackController;
class PlaybackFlightController;
class PostPanel;
class PreferencesController;
class PresetsController;
class PreviewView;
class ProgressScope;
class QAction;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QMenu;
class QSlider;
class QSplitter;
class QStackedLayout;
class QTabWidget;
class QTimer;
class QVBoxLayout;
class ScriptEditor;
class ShapingPanel;
class SplashScreen;
class StarPairController;
class StarToolsController;
class StarsPanel;
class UpdateFlow;

class MainWindow : public QMainWindow, public PanelHost {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    static constexpr int kDefaultPanelWidth = 400;
    static constexpr int kDefaultPreviewWidth = 760;
    static constexpr int kRenderDebounceMs = 120;
    static const QString& notAvailableYetText();
    // The tool windows behind the Window menu, in its order.
    enum ToolWindow {
        FlybyEditorWindow,
        ScriptEditorWindow,
        DepthEditorWindow,
        DistanceChartWindow,
        StarTableWindow,
        ToolWindowCount
    };

    // ---- the window's own: lifecycle, frame, busy state and status (MainWindow.cpp, _status.cpp) ----
    void closeToolWindows();
    void finishCleanExit();
    void updatePostEnabled();
    void openDroppedFiles(const QStringList& paths);
    void showWelcomePage();
    void showPreviewPage();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void busyRun(const std::function<void()>& fn);
    void busyStatus(const QString& text);
    void progressStatus(const QString& text);
    void endProgressStatus();
    void stageStatus(int percent, const QString& text);
    void refreshSaveViewLabel();
    bool imageLoaded() const;
    bool jobRunning() const;
    int currentOutputView() const;
    static QString outputViewName(int view);
    QString currentViewName() const;
    static bool isLightBackground(const QColor& background);
    QWidget* buildControlPanel();
    void setImageGatedSectionsEnabled(bool on);
    bool colorDepthSectionChecked() const;
    void onStarOverlayToggled(bool on);
    void onOverlayFilterChosen(QAction* action);
    static int selftestGrabOverlayPair(const QString& path, bool dark);

    // ---- commands/MenuBar, Toolbar, StatusIndicators ----
    void buildMenus() { menus.build(); }
    static bool commandAvailable(const QAction* action) { return MenuBar::commandAvailable(action); }
    static void setCommandEnabled(QAction* action, bool on) { MenuBar::setCommandEnabled(action, on); }
    static QIcon themedMenuIcon(const char* svg, bool dark);
    void menuIcon(QAction* action, const char* svg) { menus.menuIcon(action, svg); }
    void syncWindowMenuChecks() { menus.syncWindowMenuChecks(); }
    using EditMenuRules = MenuBar::EditMenuRules;
    static EditMenuRules editMenuRules(bool imageLoaded, const QString& script, bool flight3D,
                                       bool colorDepth);
    void refreshEditMenu() { menus.refreshEditMenu(); }
    static QString rescaleFlybyTip() { return MenuBar::rescaleFlybyTip(); }
    QAction* outputAction(int view) const { return menus.outputAction(view); }
    QWidget* buildMainToolbar() { return toolbar.build(); }
    void applyToolbarGroupVisibility() { toolbar.applyGroupVisibility(); }
    void updateStarOverlayFilterUi() { toolbar.updateStarOverlayFilterUi(); }
    void updateStatusIndicators() { statusIndicators.refresh(); }

    // ---- commands/DocumentController: documents, projects, recent files, autosave ----
    void newDocument() { documents.newDocument(); }
    void dropStarPair() { documents.dropStarPair(); }
    bool maybeSaveChanges() { return documents.maybeSaveChanges(); }
    int askCarrySession(int newW, int newH) { return documents.askCarrySession(newW, newH); }
    void rescaleSessionTo(int oldW, int oldH, int newW, int newH);
    void loadImageFromPath(const QString& path) { documents.loadImageFromPath(path); }
    void setProjectPath(const QString& path) { documents.setProjectPath(path); }
    void maybeRescaleFlybyForSize(int newW, int newH, const std::function<void()>& before,
                                  const std::function<void()>& after, bool silent);
    void refreshSaveProjectAction() { documents.refreshSaveProjectAction(); }
    void saveProject() { documents.saveProject(); }
    void saveProjectDirect() { documents.saveProjectDirect(); }
    void openProject() { documents.openProject(); }
    bool loadProjectNow(const QString& path) { return documents.loadProjectNow(path); }
    void recoverNow(const lvproj::Project& autosave, const QString& name);
    void doSaveProject(const QString& path) { documents.doSaveProject(path); }
    void loadProjectFile(const QString& path) { documents.loadProjectFile(path); }
    void openProjectFromCommandLine(const QString& path) { documents.openProjectFromCommandLine(path); }
    void addRecentFile(const QString& path) { documents.addRecentFile(path); }
    void addRecentDepthMap(const QString& path) { documents.addRecentDepthMap(path); }
    void addRecentPair(const QString& starless, const QString& stars);
    static void migrateRecentFiles() { DocumentController::migrateRecentFiles(); }
    bool pruneMissingRecent(const QString& entry, const QList<QString>& files);
    void buildRecentMenu() { documents.buildRecentMenu(); }
    static QString supportedImageExtList() { return DocumentController::supportedImageExtList(); }
    bool canAutosaveNow() const { return documents.canAutosaveNow(); }
    bool autosaveDueAfter(qint64 elapsedMs) const { return documents.autosaveDueAfter(elapsedMs); }
    void startAutosaveTimer() { documents.startAutosaveTimer(); }
    void onAutosaveTick() { documents.onAutosaveTick(); }
    bool autosaveNow(QString* error) { return documents.autosaveNow(error); }
    void buildSlimProject(lvproj::Project& out) const;
    void resetAutosave() { documents.resetAutosave(); }
    void recoverFrom(const lvproj::Project& autosave, const QString& name);
    void applyRecoveredProject(const lvproj::Project& autosave);
    int selftestAutosave(const QString& path, QString* report);

    // ---- the control panel and the parameter binding (MainWindow_panel*.cpp, _binding.cpp) ----
    using BindKind = ::BindKind;
    using ParamBinding = ::ParamBinding;
    static const std::vector<ParamBinding>& paramBindings();
    static const ParamBinding* findParamBinding(const char* key);
    static double anchorUnitParsecs(int unit);
    void syncParamsFromUi();
    void connectParamBindings();
    void writeParamFromControl(const char* key) override;
    void showRecordInControls();
    void syncUiFromParams();
    void onParamsChanged();
    QSlider* addParamRow(QVBoxLayout* layout, const QString& label, const char* key, int decimals,
                         bool percent, QWidget* parent, const QString& tooltip,
                         const std::function<void()>& onChange, QLineEdit** outEdit = nullptr) override;
    Document& document() override { return doc; }
    bool fillingFromRecord() const override { return syncingUi; }
    void setFillingFromRecord(bool on) override { syncingUi = on; }
    void bindControl(const char* key, QObject* control) override;
    void addImageGatedSection(QWidget* section) override { imageGatedSections.append(section); }
    QObject* boundControl(const char* key) const;
    void styleMutedLabel(QLabel* label, int px) const override;
    std::vector<std::function<void()>>& percentRefreshers() override;
    void inform(const QString& title, const QString& text) override;
    bool starSeparationModelAvailable() const override;
    void connectPanels();
    void onStarChoicesChanged();
    void updateStarControlsEnabled();
    void updateCatalogControlsVisible();
    void updateMaxStarsRange();
    void refreshAiAvailability();
    lve::StarDetectParams starDetectParams() const;
    double starPop() const;
    int selftestSliderRanges(const QString& reportPath);
    void refreshAiDepthAvailability();
    void refreshDepthMapLabel();
    void clearDepthMap();
    void viewDepthMap();
    void loadDepthMap();
    void openDepthEditor();
    void matchObjectDistance();
    void applyManualDistance();
    double distanceToDepth(double parsecs, QString* method) const;
    bool resolveObjectDistance(const QString& name, double& distancePc, QString& matchedName) const;
    static QString fmtDistance(double parsecs);
    void refreshFlybyFrameBoxes();
    void onAnaglyphTintCommitted();
    int selftestAnchorDistance(const QString& reportPath);

    // ---- the render pass and the preview (MainWindow_render.cpp, _export.cpp) ----
    void renderNow();
    void renderWithProgress(ProgressScope& scope, int percent);
    PassSettings readPassSettings() const;
    void prepareInputs();
    const lve::Image& cachedDepth();
    bool depthInUse() const;
    void refreshColorDepthStatus();
    void onColorDepthChanged();
    int activeColorRows() const;
    int currentOutputMode() const;
    static int viewToModuleOutput(int view);
    static int moduleOutputToView(int mode);
    void updatePreview();
    void setPreview(const QImage& image);
    void onOutputModeChanged();
    void renderStarOverlay();
    bool renderCurrentViewFullRes(lve::Image& floatImage, QImage& display, bool& isFloat);
    QString exportStartPath(const QString& fileName) const;
    void rememberExportDir(const QString& path);

    // ---- prefs/PreferencesController ----
    PreferencesController& preferences() const { return *m_prefs; }
    void openPreferences();
    void openAboutDialog();
    void openHelp();
    void refreshValueDisplay();
    double spinFrac(QDoubleSpinBox* spin) const;
    void setSpinFrac(QDoubleSpinBox* spin, double fraction) const;
    void configFractionSpin(QDoubleSpinBox* spin) const;

    // ---- depthedit/DepthEditorController ----
    DepthEditorController& depthEditing() const { return *m_depthEditing; }
    ::DepthEditorWindow* depthEditor() const;
    void ensureDepthEditor();
    void syncDepthEditorBase();
    void refreshDepthModelStatus();
    bool restoreDepthModel(const QByteArray& blob);
    void writeDepthModelTo(lvproj::Project& p) const;

    // ---- updates/UpdateFlow (MainWindow_updates.cpp) ----
    UpdateFlow* updates() const { return updateFlow; }
    void checkForUpdates(bool userInitiated);
    int selftestUpdateCheck(const QString& repository, QString* report);
    void setUpUpdates();

    // ---- documents/PresetsController ----
    PresetsController& presets() const { return *m_presets; }
    void setUpPresetsMenu(QMenu* menu);
    void buildPresetsMenu();
    void applyPresetFile(const QString& path);
    void savePresetBundle();
    void loadColorDepthProfile();
    void saveColorDepthProfile();
    void loadColorDepthProfileFile(const QString& path);

    // ---- startools/StarToolsController and StarPairController ----
    StarToolsController& starTools() const { return *m_starTools; }
    void openStarTableWindow();
    void refreshStarTableWindow(bool force);
    void openSddWindow();
    void updateSdd();
    double structureDepthMarker() const;
    void onSddConvergenceDragged(double depth);
    void onSddStructureDragged(double depth);
    bool depthToolWindowShown() const;
    void refreshAfterRenderPass();
    StarPairController& starPairs() const { return *m_starPairs; }
    void loadStarlessStarsFiles();
    void loadStarlessStarsPair(const QString& starlessPath, const QString& starsPath);
    void blendStarlessStars();
    void loadDepthMapFile(const QString& path);
    void openRecentPair(const QString& entry);
    void openRecentDepthMap(const QString& path);
    static int selftestRecentFiles(QString* report);

    // ---- astro/AstroController: Locate in the Sky, object names, the extended star catalog ----
    AstroController& astro() const { return *m_astro; }
    enum class LookupFail : int { None = 0, NotFound = 1, NoDistance = 2 };
    bool resolveObjectDistance(const QString& name, double& distancePc, QString& matchedName,
                               LookupFail* fail) const;
    bool distanceToDepth(double distancePc, double& depth, QString* method) const;
    void plateSolveImage();
    void openManualSolve();
    void installSolution(const lve::Wcs& solution);
    void autofillObjectName();
    void resetObjectField();
    void openStarPackDialog();
    void onStarPackInstalled();

    // ---- window/PlaybackFlightController: playback, the flyby script, 3-D flights ----
    PlaybackFlightController& playbackFlights() const { return *m_playback; }
    QTimer* animationTimer() const;
    bool buildFrameCache(bool flyby);
    QString frameCacheKey(bool flyby) const;
    void rebuildWiggleCache();
    void refreshPlayback();
    QString playbackCacheMessage(const QString& base) const;
    void rebuildFlybyPath();
    void applyFlybyScript(const QString& text, bool play);
    int scriptDeclaredFps() const;
    void updateFlybyScriptStatus();
    void openFlybyScriptFile();
    void loadFlybyScriptFile(const QString& path);
    void rescaleFlybyScript();
    QSize flybyFrameSize() const;
    void pushWiggleToEditor();
    void previewFlybyFromHere(const QString& partialScript, int fromPoint);
    void setFlybyPreviewScalePercent(int percent);
    double flybyPreviewFraction() const;
    void onPlayWiggleToggled(bool on);
    void onPlayFlybyToggled(bool on);
    void onPauseClicked();
    void onStopClicked();
    void onTimelineSeek(int frame);
    QImage renderPlaybackFrame(int i);
    int playbackFps() const;
    void stopPlayback(const QString& reason);
    Gl3DRenderer* gl3dRenderer();
    bool gpuLiveReady();
    QImage renderGpu3DFrame(int i, int w, int h);
    void loadFlight3DPath();
    void clearFlight3DPath();
    void leaveFlight3DMode();
    // The pipeline's flight stage, and the 3-D self-test checks.
    QString scene3DKey() const;
    const QString& builtScene3DKey() const;
    void ensureScene3D();
    void render3DInto(int i, int w, int h, lve::Image& out, int threads = 0) const;
    void render3DEyeInto(int i, int w, int h, double eye, lve::Image& out, int threads = 0) const;
    int selftestGl3D(const QString& path, QString* report);
    int selftestStruct3D(const QString& path, QString* report);
    int selftestPost3D(const QString& path, QString* report);
    int selftestGpuLive(const QString& path, QString* report);

    // ---- flybyedit/FlybyEditorsController ----
    FlybyEditorsController& flybyEditing() const { return *m_flybyEditing; }
    void openFlybyEditor();
    void openScriptEditor();
    void syncFlybyOccupancy();
    FlybyEditor* flybyEditor() const;
    ScriptEditor* scriptEditor() const;
    void ensureFlybyEditor();
    int selftestFlybyOpen(const QString& projectPath, QString* report);
    int selftestOccupancy(const QString& path, QString* report);

    // ---- export/ExportController ----
    ExportController& exports() const { return *m_exports; }
    void encodeVideo(bool flyby);
    bool encodeSbsMotionMp4(const QString& ffmpeg, const QString& outPath, bool flyby,
                            const QStringList& extraArgs, QString* error);

public slots:
    void runStartupNotices();
    void checkForRecovery() { documents.checkForRecovery(); }
    void openRecentFile(const QString& path) { documents.openRecentFile(path); }
    void openImage() { documents.openImage(); }
    void onRenderTimer();
    void onAnimTick();
    void onPreviewViewResized();
    void applyIconColors();
    void saveImage();
    void exportAnimation();
    void exportFlyby();
    void exportVR180();
    void exportAppleSpatial();
    void warnIfNoFfmpeg();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

public:
    // ---- state reached by the command groups, the self-test modes and the widget tests ----
    const Document& document() const { return doc; }
    RenderPipeline& renderPipeline() { return pipeline; }
    const RenderPipeline& renderPipeline() const { return pipeline; }
    DocumentPrompts& documentPrompts() { return prompts; }
    MenuBar& menuCommands() { return menus; }
    const MenuBar& menuCommands() const { return menus; }
    Toolbar& toolbarCommands() { return toolbar; }
    StatusIndicators& indicators() { return statusIndicators; }
    DocumentController& documentCommands() { return documents; }
    const DocumentController& documentCommands() const { return documents; }
    std::array<QPointer<QWidget>, ToolWindowCount>& toolWindowTable() { return toolWindows; }
    PreviewView* preview() const { return previewView; }
    SplashScreen* welcome() const { return welcomePage; }
    QStackedLayout* previewPages() const { return previewStack; }
    QSplitter* panelSplitter() const { return splitter; }
    QVBoxLayout* frameLayout() const { return centralLayout; }
    QWidget* controlPanelWidget() const { return controlPanel; }
    const QList<QWidget*>& gatedSections() const { return imageGatedSections; }
    QTabWidget* tabs() const { return panelTabs; }
    StarsPanel* starsTab() const { return starsPanel; }
    DepthPanel* depthTab() const { return depthPanel; }
    ShapingPanel* shapingTab() const { return shapingPanel; }
    ParallaxPanel* parallaxTab() const { return parallaxPanel; }
    PostPanel* postTab() const { return postPanel; }
    // Information boxes the user must acknowledge (title, rich text); tests replace it.
    std::function<void(const QString& title, const QString& text)>& informSeam() { return informUser; }
    QTimer* renderDebounce() const { return renderTimer; }
    bool& busyFlag() { return busy; }
    bool renderIsDeferred() const { return renderDeferred; }
    bool renderRunning() const { return renderInProgress; }
    int renderPassCount() const { return renderPassesRun; }
    int paramChangeCount() const { return paramChangesNotified; }
    bool& overlayShown() { return starOverlayShown; }
    int& overlayFilter() { return starOverlayFilter; }

private:
    void connectPipeline();
    void runAiSeparationDialog(const std::function<void(const lve::TileProgress&)>& run);
    void restoreSplitter();
    void setUpControllers();

    // ---- the window's own state, in construction order ----
    MenuBar menus{*this};
    Toolbar toolbar{*this};
    StatusIndicators statusIndicators{*this};
    DocumentController documents{*this};
    QAction*& playWiggleAction = menus.playWiggleAction;
    QAction*& playFlybyAction = menus.playFlybyAction;
    std::array<QPointer<QWidget>, ToolWindowCount> toolWindows{};

    PreviewView* previewView = nullptr;
    SplashScreen* welcomePage = nullptr;
    QStackedLayout* previewStack = nullptr;
    QSplitter* splitter = nullptr;
    QVBoxLayout* centralLayout = nullptr;
    QWidget* controlPanel = nullptr;
    QList<QWidget*> imageGatedSections;
    QTabWidget* panelTabs = nullptr;
    StarsPanel* starsPanel = nullptr;
    DepthPanel* depthPanel = nullptr;
    ShapingPanel* shapingPanel = nullptr;
    ParallaxPanel* parallaxPanel = nullptr;
    PostPanel* postPanel = nullptr;
    std::function<void(const QString& title, const QString& text)> informUser;
    QTimer* renderTimer = nullptr;
    // Controls registered by the panels, by record field; the text progressStatus last showed.
    std::map<std::string, QPointer<QObject>> boundControls;
    QString progressText;

    Document doc;
    bool busy = false;
    bool renderDeferred = false; // a render came due during a job; it starts when the job ends
    bool renderInProgress = false;
    int renderPassesRun = 0;
    int paramChangesNotified = 0; // onParamsChanged calls that took effect
    bool starOverlayShown = false;
    int starOverlayFilter = 0;
    bool syncingUi = false;
    RenderPipeline pipeline{doc};
    DocumentPrompts prompts = DocumentPrompts::interactive();

    // The concern controllers (children of the window).
    StarToolsController* m_starTools = nullptr;
    PresetsController* m_presets = nullptr;
    DepthEditorController* m_depthEditing = nullptr;
    AstroController* m_astro = nullptr;
    ExportController* m_exports = nullptr;
    PreferencesController* m_prefs = nullptr;
    StarPairController* m_starPairs = nullptr;
    FlybyEditorsController* m_flybyEditing = nullptr;
    PlaybackFlightController* m_playback = nullptr;
    UpdateFlow* updateFlow = nullptr;
};
