// The main window of Lumivista Studio: the shell that composes the document, the render pipeline, the
// panels around the preview and the concern controllers, and connects them. Everything runs on the
// user-interface thread. The controllers are made in MainWindow_controllers.cpp, each with its face
// (window/faces/: the window as that controller's host); the members the rest of the program names stay here
// as forwarders, grouped by the class that owns them. The window keeps the preview, the frame, the render
// pass, busy runs and status; the pages and the binding table are the ControlPanel's. Its data is private;
// tests use the accessors at the end. docs/ARCHITECTURE.md has the whole map.
#pragma once

#include "documents/Document.h"
#include "documents/DocumentPrompts.h"
#include "pipeline/RenderPipeline.h"
#include "window/commands/DocumentController.h"
#include "window/commands/MenuBar.h"
#include "window/commands/StatusIndicators.h"
#include "window/commands/Toolbar.h"
#include "window/panels/ControlPanel.h"

#include "lv_engine.h"
#include "lv_starless_ai.h"
#include "lv_stars.h"

#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QSize>
#include <QString>

#include <functional>

namespace lvproj {
// Named only by reference below, so this declaration is enough here; a source file that reads or
// fills a project must include its real header.
struct Project;
}

// These classes appear below only as pointers and references, which need no full definition. The
// members held by value (menus, toolbar, documents, pipeline) and the ControlPanel, whose methods
// are called inline, do need one, hence their includes above. An inline call through one of the
// classes listed here would not compile.
class AstroController;
class DepthEditorController;
class DepthEditorWindow;
class ExportController;
class FlybyEditor;
class FlybyEditorsController;
class Gl3DRenderer;
class PlaybackFlightController;
class PreferencesController;
class PresetsController;
class PreviewView;
class ProgressScope;
class QAction;
class QDoubleSpinBox;
class QLabel;
class QSplitter;
class QStackedLayout;
class QTimer;
class QVBoxLayout;
class RenderScheduler;
class ScriptEditor;
class SplashScreen;
class StarPairController;
class StarToolsController;
class UpdateFlow;

// Forwarders to members held by value (menus, toolbar, statusIndicators, documents) can sit
// inline, since those classes are complete here. Work that belongs to a controller behind an m_
// pointer is only declared, and its body goes in a source file that includes the controller's
// header. When adding a command, follow whichever pattern its owner uses.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // ---- the window's own: lifecycle, frame, busy state and status (MainWindow.cpp, _status.cpp) ----
    void closeToolWindows();
    void finishCleanExit();
    void updatePostEnabled();
    void openDroppedFiles(const QStringList& paths);
    void showWelcomePage();
    void showPreviewPage();
    // Qt calls this before the watched object gets its event. Returning true swallows the event,
    // so events not meant for the window have to be passed on.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Callers count on fn having finished when this returns: plateSolveImage() passes a lambda
    // that fills a local star list by reference and reads that list right afterwards. Deferring fn
    // would leave it with an empty list and, later, a dangling reference.
    void busyRun(const std::function<void()>& fn);
    void busyStatus(const QString& text);
    // plateSolveImage() calls this and then processes events, because the detection that follows
    // holds the user-interface thread and the text would otherwise not be painted until it ended.
    void progressStatus(const QString& text);
    void stageStatus(int percent, const QString& text);
    void refreshSaveViewLabel();
    // The guard in front of anything that reads the source image: both ways of locating the image
    // in the sky ask it first and stop with a message when it is false.
    bool imageLoaded() const;
    bool jobRunning() const;
    int currentOutputView() const;
    QString currentViewName() const;
    QWidget* buildControlPanel();
    void setImageGatedSectionsEnabled(bool on);
    void onStarOverlayToggled(bool on);

    // ---- commands/MenuBar, Toolbar, StatusIndicators ----
    void buildMenus() { menus.build(); }
    void menuIcon(QAction* action, const char* svg) { menus.menuIcon(action, svg); }
    void syncWindowMenuChecks() { menus.syncWindowMenuChecks(); }
    QAction* outputAction(int view) const { return menus.outputAction(view); }
    QWidget* buildMainToolbar() { return toolbar.build(); }
    void applyToolbarGroupVisibility() { toolbar.applyGroupVisibility(); }
    void updateStarOverlayFilterUi() { toolbar.updateStarOverlayFilterUi(); }
    void updateStatusIndicators() { statusIndicators.refresh(); }

    // ---- commands/DocumentController: documents, projects, recent files, autosave ----
    void newDocument() { documents.newDocument(); }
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
    void doSaveProject(const QString& path) { documents.doSaveProject(path); }
    void loadProjectFile(const QString& path) { documents.loadProjectFile(path); }
    void openProjectFromCommandLine(const QString& path) { documents.openProjectFromCommandLine(path); }
    void addRecentFile(const QString& path) { documents.addRecentFile(path); }
    void addRecentDepthMap(const QString& path) { documents.addRecentDepthMap(path); }
    void addRecentPair(const QString& starless, const QString& stars);
    // Static here and in DocumentController, so it needs no window and can run before one is made.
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

    // ---- panels/ControlPanel: the record and the controls (MainWindow_panel*.cpp, _starcontrols.cpp) ----
    void syncParamsFromUi();
    void syncUiFromParams();
    void onParamsChanged();
    // Gives out the live record, the same object the pipeline was constructed with. Writing
    // through it neither marks the document dirty nor drops cached results; the writer does that
    // itself, as installSolution() does with documentDirty and imageGeneration.
    Document& document() { return doc; }
    // Qt widgets emit their change signals for values set by code as well as by the user, so a
    // handler can ask this to tell a refill from an edit.
    bool fillingFromRecord() const { return syncingUi; }
    // A plain flag and not a counter: with nested fills, the inner one setting false would end the
    // outer one too. Code that may run inside another fill should put back the value it found.
    void setFillingFromRecord(bool on) { syncingUi = on; }
    void styleMutedLabel(QLabel* label, int px) const;
    void onStarChoicesChanged();
    void updateStarControlsEnabled();
    void updateCatalogControlsVisible();
    void updateMaxStarsRange();
    void refreshAiAvailability();
    lve::StarDetectParams starDetectParams() const;
    double starPop() const;
    void refreshAiDepthAvailability();
    void refreshDepthMapLabel();
    void clearDepthMap();
    void viewDepthMap();
    void loadDepthMap();
    void openDepthEditor();
    void matchObjectDistance();
    void applyManualDistance();
    // Has no way to refuse a distance. The three-argument overload rejects values that are not
    // positive and then calls this one, so use that when the number has not been checked.
    double distanceToDepth(double parsecs, QString* method) const;
    // Must write matchedName as soon as the object is recognised, even if it then returns false
    // for want of a distance. The overload with LookupFail reads that name to tell the two
    // failures apart.
    bool resolveObjectDistance(const QString& name, double& distancePc, QString& matchedName) const;
    static QString fmtDistance(double parsecs);
    void refreshFlybyFrameBoxes();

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
    // Views and output modes are both plain ints, so the compiler cannot catch one passed for the
    // other; convert with this pair wherever a value crosses over.
    static int moduleOutputToView(int mode);
    // Reads the panels for a pass and shows its view; showPassView shows it with the settings read.
    void updatePreview();
    void showPassView();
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

    // ---- updates/UpdateFlow (MainWindow_updates.cpp) ----
    UpdateFlow* updates() const { return updateFlow; }
    void checkForUpdates(bool userInitiated);

    // ---- documents/PresetsController ----
    PresetsController& presets() const { return *m_presets; }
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
    // Dereferences its pointer unchecked, like the other controller accessors that return a
    // reference, so it may be called only once the controllers exist.
    StarPairController& starPairs() const { return *m_starPairs; }
    void loadStarlessStarsFiles();
    void loadStarlessStarsPair(const QString& starlessPath, const QString& starsPath);
    void blendStarlessStars();
    void loadDepthMapFile(const QString& path);
    void openRecentPair(const QString& entry);
    void openRecentDepthMap(const QString& path);

    // ---- astro/AstroController: Locate in the Sky, object names, the extended star catalog ----
    AstroController& astro() const { return *m_astro; }
    // NotFound means that the name matched nothing; NoDistance means that an object was matched
    // but has no distance, in which case matchedName is filled although the lookup returns false.
    enum class LookupFail : int { None = 0, NotFound = 1, NoDistance = 2 };
    // Runs the three-argument lookup on local variables, so a failure leaves distancePc as it was,
    // and matchedName too unless something matched. The reason is reset to None first, and fail
    // may be null when the caller does not need it.
    bool resolveObjectDistance(const QString& name, double& distancePc, QString& matchedName,
                               LookupFail* fail) const;
    // Returns false for zero, negative and NaN distances, leaving depth and method untouched. The
    // test is written as !(distancePc > 0.0) because NaN fails every comparison: distancePc <= 0.0
    // would be false for NaN and let it through.
    bool distanceToDepth(double distancePc, double& depth, QString* method) const;
    // Detects the stars once, before the dialog opens, so repeated solve requests share one list.
    // An existing solution supplies its centre as a hint. Each request that succeeds installs its
    // solution and renders while the dialog is still running. Asking for a manual solve only sets
    // a flag, and openManualSolve() starts after the dialog has returned, so the two do not nest.
    void plateSolveImage();
    // Solves into a local, so the old solution survives a failure. Fewer than three points end the
    // command without a solve: with two points accepted, both are kept in the document and the sky
    // location is unchanged. Replacing an existing solution is confirmed first, with No as the
    // default.
    void openManualSolve();
    // Acts only when the name field is blank apart from spaces. A name filled in by one solve
    // therefore stays after a second solve, even of another region, until resetObjectField()
    // clears it.
    void autofillObjectName();
    // Finds the status label by its object name, objectStatusLabel, so renaming that widget would
    // silently stop its text from being reset. It also calls the star tools controller unchecked,
    // which must exist by then.
    void resetObjectField();
    void openStarPackDialog();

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
    // The pipeline's flight stage.
    QString scene3DKey() const;
    // A reference to a stored string, where scene3DKey() returns a fresh value. Copy it if it has
    // to be compared after the scene may have been rebuilt.
    const QString& builtScene3DKey() const;
    void ensureScene3D();
    void render3DInto(int i, int w, int h, lve::Image& out, int threads = 0) const;
    void render3DEyeInto(int i, int w, int h, double eye, lve::Image& out, int threads = 0) const;

    // ---- flybyedit/FlybyEditorsController ----
    FlybyEditorsController& flybyEditing() const { return *m_flybyEditing; }
    void openFlybyEditor();
    void openScriptEditor();
    void syncFlybyOccupancy();
    FlybyEditor* flybyEditor() const;
    ScriptEditor* scriptEditor() const;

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
    // Qt can deliver a change event while the constructor is still running, for example when the
    // window title is set, so an override cannot assume that the panels and controllers exist.
    void changeEvent(QEvent* event) override;

public:
    // ---- state reached by the command groups, the self-test modes and the widget tests ----
    const Document& document() const { return doc; }
    RenderPipeline& renderPipeline() { return pipeline; }
    const RenderPipeline& renderPipeline() const { return pipeline; }
    // Returned by reference, so a test can change the prompts in place; the sky commands then put
    // their warnings and notices through the changed ones.
    DocumentPrompts& documentPrompts() { return prompts; }
    MenuBar& menuCommands() { return menus; }
    const MenuBar& menuCommands() const { return menus; }
    Toolbar& toolbarCommands() { return toolbar; }
    StatusIndicators& indicators() { return statusIndicators; }
    DocumentController& documentCommands() { return documents; }
    const DocumentController& documentCommands() const { return documents; }
    // The const on these accessors covers the window only: the widget they return can still be
    // changed. It is null until the widgets have been built.
    PreviewView* preview() const { return previewView; }
    SplashScreen* welcome() const { return welcomePage; }
    QStackedLayout* previewPages() const { return previewStack; }
    QSplitter* panelSplitter() const { return splitter; }
    QVBoxLayout* frameLayout() const { return centralLayout; }
    ControlPanel& controls() const { return *controlPanel; }
    // This and the tab accessors below go through controlPanel without a null check, so they are
    // usable only once the panel has been set.
    QTabWidget* tabs() const { return controlPanel->tabs(); }
    StarsPanel* starsTab() const { return controlPanel->stars(); }
    DepthPanel* depthTab() const { return controlPanel->depth(); }
    ShapingPanel* shapingTab() const { return controlPanel->shaping(); }
    ParallaxPanel* parallaxTab() const { return controlPanel->parallax(); }
    PostPanel* postTab() const { return controlPanel->post(); }
    RenderScheduler& renderScheduling() const { return *m_render; }
    bool busyFlag() const { return busy; }
    // The star overlay in place of the view (its action's toggle sets it) and what it shows: 0 all
    // stars, 1 known, 2 unknown ones; each pass reads them into its PassSettings.
    bool overlayShown() const { return starOverlayShown; }
    int overlayFilter() const { return starOverlayFilter; }
    // Stores the number without checking its range or starting a render. The caller keeps to 0, 1
    // or 2 and asks for a pass, which is when the new filter is read.
    void setOverlayFilter(int filter) { starOverlayFilter = filter; }

private:
    void connectPipeline();
    // Takes the work as a callable that receives the progress callback, so the dialog can be up
    // before the work starts and be updated from inside it.
    void runAiSeparationDialog(const std::function<void(const lve::TileProgress&)>& run);
    void restoreSplitter();
    void setUpControllers();

    // ---- the window's own state, in construction order ----
    MenuBar menus{*this};
    // Like the menus, this gets a reference to a window still under construction: the document,
    // pipeline and panel pointers declared further down are not initialised yet. Its constructor
    // may keep the reference but must not read them; build() is the place for that.
    Toolbar toolbar{*this};
    StatusIndicators statusIndicators{*this};

    PreviewView* previewView = nullptr;
    SplashScreen* welcomePage = nullptr;
    QStackedLayout* previewStack = nullptr;
    QSplitter* splitter = nullptr;
    QVBoxLayout* centralLayout = nullptr;
    ControlPanel* controlPanel = nullptr;

    // Must stay above the pipeline. Members are constructed in declaration order, and
    // pipeline{doc} would otherwise be handed a document that does not exist yet.
    Document doc;
    bool busy = false;
    bool starOverlayShown = false;
    int starOverlayFilter = 0;
    bool syncingUi = false;
    // Keeps results derived from the document, so a change made around it must clear them.
    // installSolution() empties catalogMatchCache, zeroes finalDepthKey and raises
    // imageGeneration; a new star pack goes through dropCatalog().
    RenderPipeline pipeline{doc};
    DocumentPrompts prompts = DocumentPrompts::interactive();
    // Made by the constructor with its face, after the document, pipeline and prompts it works on.
    DocumentController documents;

    // The concern controllers (children of the window).
    StarToolsController* m_starTools = nullptr;
    // Null until the controllers are made. As child objects they are deleted by the QObject base,
    // after doc, pipeline and the other value members are gone, so unless the window's destructor
    // deletes them earlier, their destructors must not touch those members.
    PresetsController* m_presets = nullptr;
    DepthEditorController* m_depthEditing = nullptr;
    AstroController* m_astro = nullptr;
    ExportController* m_exports = nullptr;
    PreferencesController* m_prefs = nullptr;
    StarPairController* m_starPairs = nullptr;
    FlybyEditorsController* m_flybyEditing = nullptr;
    PlaybackFlightController* m_playback = nullptr;
    UpdateFlow* updateFlow = nullptr;
    RenderScheduler* m_render = nullptr;
};
