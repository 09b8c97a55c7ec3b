// The main window of Lumivista Studio: the shell that composes the document, the render pipeline, the
// panels around the preview and the concern controllers, and connects them. Everything runs on the
// user-interface thread.
//
// Who owns what (docs/ARCHITECTURE.md has the whole map):
//   commands/MenuBar, Toolbar, StatusIndicators, DocumentController  the command groups
//   panels/*Panel                         the five tabs of the control panel (through PanelHost)
//   export/ExportController               video and stereo exports and their prompts
//   startools/StarToolsController         the star table and the distance chart
//   startools/StarPairController          starless + stars pairs, external depth maps, their prompts
//   flybyedit/FlybyEditorsController      the flyby and script editors, the depth occupancy
//   depthedit/DepthEditorController       the depth editor
//   documents/PresetsController           presets and colour-depth profiles
//   astro/AstroController                 Locate in the Sky, manual solve, object names
//   prefs/PreferencesController           the value display and flyby choices in force, Preferences
//   updates/UpdateFlow                    update checks and star packs
// The controllers are made in MainWindow_controllers.cpp with the host each needs; the members the
// rest of the program names stay here as forwarders. The window itself keeps the preview, the frame,
// the parameter binding (MainWindow_binding.cpp), the render pass (MainWindow_render.cpp), busy runs
// and status (MainWindow_status.cpp), playback and 3-D flights (MainWindow_playback.cpp,
// MainWindow_flight3d.cpp). Its data is private; tests and self-tests use the accessors below.
#pragma once

#include "ToolbarStyle.h"
#include "documents/Autosave.h"
#include "documents/Document.h"
#include "documents/DocumentPrompts.h"
#include "documents/ProjectFile.h"
#include "pipeline/RenderPipeline.h"
#include "window/ParamBinding.h"
#include "window/commands/DocumentController.h"
#include "window/commands/MenuBar.h"
#include "window/commands/StatusIndicators.h"
#include "window/commands/Toolbar.h"
#include "window/panels/PanelHost.h"

#include "lv_catalog.h"
#include "lv_catdepth.h"
#include "lv_depthedit.h"
#include "lv_engine.h"
#include "lv_params.h"
#include "lv_starless_ai.h"
#include "lv_stars.h"
#include "lv_wcs.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QPair>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace videoexport {
struct FrameSnapshot;
}

class DepthPanel;
class FlybyEditor;
class Gl3DRenderer;
class ParallaxPanel;
class PlaybackController;
class PlaybackFlightController;
class PostPanel;
class SddWindow;
class ScriptEditor;
class ShapingPanel;
class StarToolsController;
class PresetsController;
class AstroController;
class ExportController;
class PreferencesController;
class StarPairController;
class FlybyEditorsController;
class DepthEditorController;
class StarTableWindow;
class StarsPanel;
class TransportBar;
class PreviewView;
class ProgressScope;
class QAction;
class UpdateFlow;
namespace lvpreset {
class PresetMenu;
}
class QActionGroup;
class QColor;
class QIcon;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;
class QSplitter;
class QStackedLayout;
class QTimer;
class QToolButton;
class QVBoxLayout;
class SplashScreen;
struct StarRing;

// Used by the control panel's block of the class.
class QDoubleSpinBox;
class QLineEdit;
class QTabWidget;

// Used by the Depth, Shaping, Parallax and Post tabs.
class AnaglyphGlasses;
class CollapsibleGroupBox;
class QSpinBox;

class DepthEditorWindow;

class MainWindow : public QMainWindow, public PanelHost {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Default split of a first start: control panel and preview widths.
    static constexpr int kDefaultPanelWidth = 400;
    static constexpr int kDefaultPreviewWidth = 760;
    // Render debounce after a parameter change.
    static constexpr int kRenderDebounceMs = 120;
    // Text of every command whose function is not in this version.
    static const QString& notAvailableYetText();

    // ---- lifecycle (MainWindow.cpp) ----
    // Hides every tool window before a new document replaces the current one.
    void closeToolWindows();
    // The clean-exit step: releases what the session holds before the program quits.
    void finishCleanExit();

    // ---- the depth editor (depthedit/DepthEditorController owns the editor; forwarders) ----
    DepthEditorController& depthEditing() const { return *m_depthEditing; }
    // The editor, or null before its first opening.
    ::DepthEditorWindow* depthEditor() const;
    void ensureDepthEditor();
    void syncDepthEditorBase();
    // "No depth model." / "Model active (N actions)" in the Depth Modelling group.
    void refreshDepthModelStatus();
    bool restoreDepthModel(const QByteArray& blob);
    void writeDepthModelTo(lvproj::Project& p) const;

    // ---- updates (MainWindow_updates.cpp; the flow lives in updates/UpdateFlow) ----
    // Starts an update check; a manual one reports every outcome, an automatic one only offers.
    void checkForUpdates(bool userInitiated);
    // The update flow: lastUpdateMessage, updateDialogsSuppressed and the update checker.
    UpdateFlow* updates() const { return updateFlow; }
    // The check behind --selftest-updatecheck: appends findings to *report; returns the failures.
    int selftestUpdateCheck(const QString& repository, QString* report);
    // Makes the flow at the end of construction and schedules the automatic check.
    void setUpUpdates();
    // Enables the Tone and Color sections of the Post tab when an image is loaded and post-processing
    // is on.
    void updatePostEnabled();
    // Hands the first of the dropped files on to be opened; an empty list does nothing.
    void openDroppedFiles(const QStringList& paths);
    // Shows the welcome page (no image) or the preview.
    void showWelcomePage();
    void showPreviewPage();

    // A mouse press anywhere the window filters (the toolbar's buttons) first commits a number still
    // being typed into a slider row's value box; the event is never consumed.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // ---- busy state and status line (MainWindow_status.cpp) ----
    // Runs fn under the wait cursor with busy set; a nested run just calls fn. The cursor and the flag
    // are restored on every way out, also when fn throws (the exception then goes on to the caller).
    // A render that came due during the run is started once the outermost run ends.
    void busyRun(const std::function<void()>& fn);
    // Shows text in the status bar at once, without time-out.
    void busyStatus(const QString& text);
    // Shows the text of work under way ("Detecting stars..."): like busyStatus, but when the outermost
    // busy run ends and the status bar still shows it, the text goes, since the work it names is over.
    void progressStatus(const QString& text);
    // Takes away the text of progressStatus when the status bar still shows it.
    void endProgressStatus();
    // Progress of a long step: to the pipeline's stageProgress when one is installed, else to the status bar.
    void stageStatus(int percent, const QString& text);
    // Retitles the export command after the current view.
    void refreshSaveViewLabel();
    // True when the source image's width, height and channel count are all above 0.
    bool imageLoaded() const;
    // True while a busy run or a progress dialog is under way: a render or a cache build asked for
    // now must wait until that job ends.
    bool jobRunning() const;
    // The current output view (0..6, see outputViewName) from the View menu.
    int currentOutputView() const;
    // Status-bar name of an output view; empty for a number outside 0..6.
    static QString outputViewName(int view);
    // Export name of the current view.
    QString currentViewName() const;
    // True when a window with this background colour counts as light (lightness above 127).
    static bool isLightBackground(const QColor& background);

    QWidget* buildControlPanel();
    void setImageGatedSectionsEnabled(bool on);

    // -- forwarders to the menu bar --
    void buildMenus() { menus.build(); }
    static bool commandAvailable(const QAction* action) { return MenuBar::commandAvailable(action); }
    static void setCommandEnabled(QAction* action, bool on) { MenuBar::setCommandEnabled(action, on); }
    static QIcon themedMenuIcon(const char* svg, bool dark);
    void menuIcon(QAction* action, const char* svg) { menus.menuIcon(action, svg); }
    void syncWindowMenuChecks() { menus.syncWindowMenuChecks(); }
    using EditMenuRules = MenuBar::EditMenuRules;
    static EditMenuRules editMenuRules(bool imageLoaded, const QString& script, bool flight3DActive,
                                       bool colorDepthChecked) {
        return MenuBar::editMenuRules(imageLoaded, script, flight3DActive, colorDepthChecked);
    }
    void refreshEditMenu() { menus.refreshEditMenu(); }
    static QString rescaleFlybyTip() { return MenuBar::rescaleFlybyTip(); }
    static QString rescaleFlyby3DTip() { return MenuBar::rescaleFlyby3DTip(); }
    QAction* windowMenuAction(int which) const { return menus.windowMenuAction(which); }

    // -- forwarders to the toolbar --
    QWidget* buildMainToolbar() { return toolbar.build(); }
    void applyToolbarGroupVisibility() { toolbar.applyGroupVisibility(); }
    void updateStarOverlayFilterUi() { toolbar.updateStarOverlayFilterUi(); }

    // -- forwarders to the status indicators --
    void updateStatusIndicators() { statusIndicators.refresh(); }
    // -- forwarders to the document commands --
    void newDocument() { documents.newDocument(); }
    void dropStarPair() { documents.dropStarPair(); }
    bool maybeSaveChanges() { return documents.maybeSaveChanges(); }
    int askCarrySession(int newW, int newH) { return documents.askCarrySession(newW, newH); }
    void rescaleSessionTo(int oldW, int oldH, int newW, int newH) {
        documents.rescaleSessionTo(oldW, oldH, newW, newH);
    }
    void loadImageFromPath(const QString& path) { documents.loadImageFromPath(path); }
    void setProjectPath(const QString& path) { documents.setProjectPath(path); }
    void maybeRescaleFlybyForSize(int newW, int newH, const std::function<void()>& before,
                                  const std::function<void()>& after, bool silent) {
        documents.maybeRescaleFlybyForSize(newW, newH, before, after, silent);
    }
    void refreshSaveProjectAction() { documents.refreshSaveProjectAction(); }
    void saveProject() { documents.saveProject(); }
    void saveProjectDirect() { documents.saveProjectDirect(); }
    void openProject() { documents.openProject(); }
    void loadImageNow(const QString& path) { documents.loadImageNow(path); }
    bool loadProjectNow(const QString& path) { return documents.loadProjectNow(path); }
    void recoverNow(const lvproj::Project& autosave, const QString& name) {
        documents.recoverNow(autosave, name);
    }
    void doSaveProject(const QString& path) { documents.doSaveProject(path); }
    void loadProjectFile(const QString& path) { documents.loadProjectFile(path); }
    void openProjectFromCommandLine(const QString& path) { documents.openProjectFromCommandLine(path); }
    void addRecentFile(const QString& path) { documents.addRecentFile(path); }
    void addRecentDepthMap(const QString& path) { documents.addRecentDepthMap(path); }
    void addRecentPair(const QString& starless, const QString& stars) {
        documents.addRecentPair(starless, stars);
    }
    static void migrateRecentFiles() { DocumentController::migrateRecentFiles(); }
    bool pruneMissingRecent(const QString& entry, const QList<QString>& files) {
        return documents.pruneMissingRecent(entry, files);
    }
    void buildRecentMenu() { documents.buildRecentMenu(); }
    static QString supportedImageExtList() { return DocumentController::supportedImageExtList(); }
    bool canAutosaveNow() const { return documents.canAutosaveNow(); }
    bool autosaveDueAfter(qint64 elapsedMs) const { return documents.autosaveDueAfter(elapsedMs); }
    void startAutosaveTimer() { documents.startAutosaveTimer(); }
    void onAutosaveTick() { documents.onAutosaveTick(); }
    bool autosaveNow(QString* error) { return documents.autosaveNow(error); }
    void buildSlimProject(lvproj::Project& out) const { documents.buildSlimProject(out); }
    void resetAutosave() { documents.resetAutosave(); }
    void recoverFrom(const lvproj::Project& autosave, const QString& name) {
        documents.recoverFrom(autosave, name);
    }
    void applyRecoveredProject(const lvproj::Project& autosave) { documents.applyRecoveredProject(autosave); }
    // ==== end of command groups ====

    // True while the "Color depth" section exists and is checked.
    bool colorDepthSectionChecked() const;
    // The star-overlay toggle: keeps the state, retitles the export command and renders again.
    void onStarOverlayToggled(bool on);
    // A choice in the toolbar's star-overlay drop-down: keeps the filter and shows the overlay.
    void onOverlayFilterChosen(QAction* action);

    // The tool windows behind the Window menu, in its order. Each opener stores its window here; the
    // menu's check marks follow their real visibility.
    enum ToolWindow {
        FlybyEditorWindow,
        ScriptEditorWindow,
        DepthEditorWindow,
        DistanceChartWindow,
        StarTableWindow,
        ToolWindowCount
    };

    // Draws the star-overlay button pair enlarged six times in the light or dark theme and saves it;
    // prints "overlaybtn: <theme> -> <path or FAILED>". 0 when saved, else 1.
    static int selftestGrabOverlayPair(const QString& path, bool dark);

public slots:
    // Raises and activates the window once the event loop runs, then the ffmpeg reminder.
    void runStartupNotices();
    // Forwarders of the document commands that are connected or queued as slots.
    void checkForRecovery() { documents.checkForRecovery(); }
    void openRecentFile(const QString& path) { documents.openRecentFile(path); }
    void openImage() { documents.openImage(); }
    // The render debounce ran out: renders now, or once the job under way has ended.
    void onRenderTimer();
    void onAnimTick();
    void onPreviewViewResized();
    // Redraws the window's icons in the current theme's colours.
    void applyIconColors();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

public:
    // ==== Control panel: frame, Stars tab and parameter binding ====
    // (MainWindow_panel.cpp, MainWindow_panel_stars.cpp, MainWindow_starcontrols.cpp,
    //  MainWindow_binding.cpp)
    // -- binding of controls to params (MainWindow_binding.cpp) --
    // The binding table (window/ParamBinding.h), in the order in which syncParamsFromUi copies.
    using BindKind = ::BindKind;
    using ParamBinding = ::ParamBinding;
    static const std::vector<ParamBinding>& paramBindings();
    // The row bound to key, or null.
    static const ParamBinding* findParamBinding(const char* key);

    // Parsecs in one unit of the object-distance selector (0 ly, 1 kly, 2 Mly, 3 pc, 4 kpc); 0 for
    // another number.
    static double anchorUnitParsecs(int unit);

    // Copies every existing bound control into params, in table order (tests and tools; the panel
    // itself writes a field only when the user changes its control).
    void syncParamsFromUi();
    // Connects every bound control so that a change by the user writes its field (and only that).
    void connectParamBindings();
    // Writes the field bound to key from its control; nothing while syncingUi.
    void writeParamFromControl(const char* key) override;
    // Puts every bound field of the record into its control, quietly (the panel when it is built).
    void showRecordInControls();
    // Copies params into the controls after the record was replaced; changes made meanwhile neither
    // mark the document changed nor schedule a render. Safe to nest.
    void syncUiFromParams();
    // Common slot of every control that edits params: marks the document changed, shows
    // "Updating..." and (re)starts the render debounce. Nothing while syncingUi is set.
    void onParamsChanged();
    // Preferences window with its live effects, the About box, and the themed help page; the value
    // display and the flyby choices in force (prefs/PreferencesController owns them; forwarders).
    PreferencesController& preferences() const { return *m_prefs; }
    void openPreferences();
    void openAboutDialog();
    void openHelp();
    // Re-applies the percent display setting to every percent row and fraction spin box.
    void refreshValueDisplay();
    // A fraction spin box's value as 0..1 (its value / 100 in percent mode).
    double spinFrac(QDoubleSpinBox* spin) const;
    // Sets a fraction spin box from a fraction without emitting (x 100 in percent mode).
    void setSpinFrac(QDoubleSpinBox* spin, double fraction) const;
    // Puts a fraction spin box into the current display mode without emitting.
    void configFractionSpin(QDoubleSpinBox* spin) const;
    // A slider row for the bound field key: bounds from the engine's range table at the row's step,
    // starting at the record's default, percent rows registered in valueRefreshers, the change
    // going to onChange. Falls back to 0..100 for a key without a range row.
    QSlider* addParamRow(QVBoxLayout* layout, const QString& label, const char* key, int decimals,
                         bool percent, QWidget* parent, const QString& tooltip,
                         const std::function<void()>& onChange, QLineEdit** outEdit = nullptr) override;
    // ---- PanelHost ----
    Document& document() override { return doc; }
    bool fillingFromRecord() const override { return syncingUi; }
    void setFillingFromRecord(bool on) override { syncingUi = on; }
    void bindControl(const char* key, QObject* control) override;
    void addImageGatedSection(QWidget* section) override { imageGatedSections.append(section); }
    // The control a panel registered for key, or null.
    QObject* boundControl(const char* key) const;
    void styleMutedLabel(QLabel* label, int px) const override;
    std::vector<std::function<void()>>& percentRefreshers() override;
    void inform(const QString& title, const QString& text) override;
    // The pipeline's answer, so a stand-in model counts as one.
    bool starSeparationModelAvailable() const override;

    // Connects the panels' signals to the window (MainWindow_panel.cpp).
    void connectPanels();
    // A star choice the overlay command, its filter and the status indicators follow changed.
    void onStarChoicesChanged();

    // -- star controls (MainWindow_starcontrols.cpp; the Stars tab is StarsPanel) --
    void updateStarControlsEnabled();
    // The star controls' visibility plus what the window shows about them: the overlay command and
    // filter, the status indicators.
    void updateCatalogControlsVisible();
    // Limits "Max stars" to the number of stars now known (at least 1) without a change notice.
    void updateMaxStarsRange();
    // Checks the star-separation model, updates the star controls and says so in the status bar.
    void refreshAiAvailability();
    // Star detection settings read from the panel.
    lve::StarDetectParams starDetectParams() const;
    // "Foreground pop" as 0..1.
    double starPop() const;
    // The check behind --selftest-sliders: writes a check report; returns the failure count.
    int selftestSliderRanges(const QString& reportPath);

    // ==== end of control panel ====

    // ==== Window commands behind the Depth, Shaping and Parallax tabs ====
    // (MainWindow_panel_depth.cpp; the tabs are DepthPanel, ShapingPanel, ParallaxPanel)
    void refreshAiDepthAvailability();
    void refreshDepthMapLabel();
    void clearDepthMap();
    void viewDepthMap();
    void loadDepthMap();
    void openDepthEditor();
    // "Match object distance" and "Use this distance".
    void matchObjectDistance();
    void applyManualDistance();
    // Depth 0..1 for a distance in parsecs; method names the mapping used.
    double distanceToDepth(double parsecs, QString* method) const;
    // Distance of a named object from the built-in tables (or the nearest object with a known distance to
    // the position the name resolves to); false when none is known.
    bool resolveObjectDistance(const QString& name, double& distancePc, QString& matchedName) const;
    // "12.3 kly" style text of a distance in parsecs.
    static QString fmtDistance(double parsecs);
    void refreshFlybyFrameBoxes();
    // The glasses tint changed: only the anaglyph view shows it, so only that view renders again.
    void onAnaglyphTintCommitted();
    // The check behind --selftest-anchordist: writes a check report; returns the failure count.
    int selftestAnchorDistance(const QString& reportPath);

    // ==== end of the Depth, Shaping and Parallax commands ====

    // ==== Render pass and preview ====
    // (MainWindow_render.cpp; documents are DocumentController's)
public:
    // Stops running playback and says why in the status bar; nothing when none runs.
    void stopPlayback(const QString& reason);

    // -- recent pairs and depth maps (startools/StarPairController; forwarders) --
    void openRecentPair(const QString& entry);
    void openRecentDepthMap(const QString& path);
    // The check behind --selftest-recent, in a settings store of its own: appends one line per failure
    // to *report (when given) and returns the failure count.
    static int selftestRecentFiles(QString* report);

    // -- presets and colour-depth profiles (documents/PresetsController; forwarders) --
    PresetsController& presets() const { return *m_presets; }
    void setUpPresetsMenu(QMenu* menu);
    void buildPresetsMenu();
    void applyPresetFile(const QString& path);
    void savePresetBundle();
    void loadColorDepthProfile();
    void saveColorDepthProfile();
    void loadColorDepthProfileFile(const QString& path);

    // -- render pass (MainWindow_render.cpp) --
    // One render pass: the panels read once into the pipeline's settings, the pipeline renders the
    // checked view, the preview shows it. Never runs inside another pass or a depth build: such a
    // request is deferred until that work ends.
    void renderNow();
    // A render pass whose stage progress shows in scope from percent on (opening an image or a pair).
    void renderWithProgress(ProgressScope& scope, int percent);
    // What the panels and menus say for a pass (view, overlay, detection sliders, AI separation...).
    PassSettings readPassSettings() const;
    // The pipeline's star inputs and final depth after reading the panels (tests and tools call these).
    void prepareInputs();
    const lve::Image& cachedDepth();
    // True when the checked view (without the star overlay) is drawn from the depth map.
    bool depthInUse() const;
    // Shows "Apply to preview" while the depth map does not reflect the colour-depth controls yet.
    void refreshColorDepthStatus();
    // Slot of every colour-depth control: marks the document changed, no render.
    void onColorDepthChanged();
    // Colour-depth rows whose enable box is checked.
    int activeColorRows() const;

    // -- preview per output view (MainWindow_render.cpp) --
    int currentOutputMode() const;
    QAction* outputAction(int view) const { return menus.outputAction(view); }
    static int viewToModuleOutput(int view);
    static int moduleOutputToView(int mode);
    // Renders the checked view into the preview and writes the status line.
    void updatePreview();
    void setPreview(const QImage& image);
    void onOutputModeChanged();
    // Shows the source with the pipeline's overlay rings and the overlay status line.
    void renderStarOverlay();

    // ==== end of documents, render pass and preview ====

public:
    // The check behind --selftest-occupancy: appends findings to *report and returns the failures.
    int selftestOccupancy(const QString& path, QString* report);

    // ==== Projects and still export ====
    // (MainWindow_export.cpp, export/StillExport.cpp; projects are DocumentController's)
public slots:
    // File > Export Current View: renders the view at full size and writes it as an image file.
    void saveImage();

public:
    // Renders the current view at the source's full size. floatImage receives the float rendering of
    // views that have one (isFloat then true); display always receives the 8-bit form. False when
    // nothing could be rendered.
    bool renderCurrentViewFullRes(lve::Image& floatImage, QImage& display, bool& isFloat);
    // fileName joined to the folder export dialogs start in.
    QString exportStartPath(const QString& fileName) const;
    // Remembers the folder of a file chosen in an export dialog.
    void rememberExportDir(const QString& path);

    // ==== end of projects and still export ====

    // ==== Autosave and recovery ====
    // (the commands are DocumentController's; documents/Autosave.cpp)
public:
    // The check behind --selftest-autosave on the image at path: appends its findings to *report
    // and returns the failure count.
    int selftestAutosave(const QString& path, QString* report);

    // ==== end of autosave and recovery ====

    // ==== Star tools: the Detected Stars table and the star distance chart ====
    // (startools/StarToolsController)
public:
    // The star table and the distance chart are startools/StarToolsController's; forwarders:
    StarToolsController& starTools() const { return *m_starTools; }
    void openStarTableWindow();
    void refreshStarTableWindow(bool force);
    void openSddWindow();
    void updateSdd();
    double structureDepthMarker() const;
    // The chart's dragged lines: convergence and structure depth set through their controls.
    void onSddConvergenceDragged(double depth);
    void onSddStructureDragged(double depth);
    // True when a visible tool window draws from the depth map.
    bool depthToolWindowShown() const;
    // The dependants refreshed at the end of every render pass.
    void refreshAfterRenderPass();

    // -- starless + stars pairs and external depth maps (startools/StarPairController; forwarders) --
    StarPairController& starPairs() const { return *m_starPairs; }
    void loadStarlessStarsFiles();
    void loadStarlessStarsPair(const QString& starlessPath, const QString& starsPath);
    void blendStarlessStars();
    void loadDepthMapFile(const QString& path);

    // ==== end of star tools ====

    // ==== Locate in the Sky (astro/AstroController), object names, the extended star catalog ====
public:
    // Why an object-distance lookup found nothing.
    enum class LookupFail : int { None = 0, NotFound = 1, NoDistance = 2 };
    // The distance of a named object; on failure *fail (when given) says why, and NoDistance also
    // gives the object's name.
    bool resolveObjectDistance(const QString& name, double& distancePc, QString& matchedName,
                               LookupFail* fail) const;
    // Depth 0..1 of a distance in parsecs; false (depth and method untouched) for a distance <= 0.
    bool distanceToDepth(double distancePc, double& depth, QString* method) const;
    // The sky commands are astro/AstroController's; forwarders:
    AstroController& astro() const { return *m_astro; }
    void plateSolveImage();
    void openManualSolve();
    void installSolution(const lve::Wcs& solution);
    void autofillObjectName();
    // Empties the "Object:" field and its resolved distance (new document, loads, clean exit).
    void resetObjectField();
    // Help > "Extended Star Catalog...": the download dialog.
    void openStarPackDialog();
    // A star pack was installed: the catalog set is reopened by the next render (one, with an image).
    void onStarPackInstalled();

    // ==== end of Locate in the Sky ====

    // ==== Playback and the flyby script (MainWindow_playback.cpp) ====
    // The state lives in pipeline.playback (frame cache, buckets, compiled flyby, point preview) and
    // in the playback controller (timer, index, pause); these are the window's forwarders.
public:
    // Creates the controller and the transport bar under the preview, and wires the play actions.
    void setUpPlayback();
    // Prepares the frame cache of parallax motion or the flyby behind the "Preparing ..." dialog;
    // false only when the user cancelled. Runs inside busyRun; a build asked for during a build
    // is refused.
    bool buildFrameCache(bool flyby);
    QString frameCacheKey(bool flyby) const;
    // The playback depth and convergence from the current final depth map.
    void rebuildWiggleCache();
    // Re-runs the running playback's preparation after a parameter change (the render pass).
    void refreshPlayback();
    QString playbackCacheMessage(const QString& base) const;
    void rebuildFlybyPath();
    // Slot of the editors' applyRequested: stores the script, marks the document changed when the
    // text changed, and with play starts the flyby.
    void applyFlybyScript(const QString& text, bool play);
    int scriptDeclaredFps() const;
    // The flyby status line in the Parallax tab.
    void updateFlybyScriptStatus();
    void openFlybyScriptFile();
    void loadFlybyScriptFile(const QString& path);
    // "Rescale flyby coordinates...": the Script Coordinates Converter.
    void rescaleFlybyScript();
    QSize flybyFrameSize() const;
    // Gives the flyby editor, when it exists, the record's wiggle angle and amplitude and the
    // ongoing-wiggle state; called whenever the record takes a new angle or amplitude.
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
    // The label made for the Parallax tab's flyby section.
    QLabel* makeFlybyStatusLabel(QWidget* parent);

    // ==== end of playback and the flyby script ====

    // ==== Flyby and script editors (flybyedit/FlybyEditorsController owns them; forwarders) ====
    FlybyEditorsController& flybyEditing() const { return *m_flybyEditing; }
    void openFlybyEditor();
    void openScriptEditor();
    void syncFlybyOccupancy();
    FlybyEditor* flybyEditor() const;
    ScriptEditor* scriptEditor() const;
    void ensureFlybyEditor();
    // The check behind --selftest-flybyopen: the timed opening on a project; 1 without a source.
    int selftestFlybyOpen(const QString& projectPath, QString* report);
    // ==== end of flyby and script editors ====

    // ==== 3-D flights and the live GPU preview (MainWindow_flight3d.cpp) ====
    // The flight, its scene and keys live in pipeline.playback.flight3D; the window owns the OpenGL
    // renderer. Forwarders for the pipeline's flight stage:
public:
    QString scene3DKey() const;
    const QString& builtScene3DKey() const;
    void ensureScene3D();
    // Flight camera i at w x h (a side below 1: the flight's own), post grade applied; out untouched
    // for a bad index or an empty scene. Callable from worker threads while the flight, the scene and
    // the parameters stay unchanged; threads = the point-cloud renderer's threads (0: automatic),
    // callers rendering frames in parallel pass render3DThreadShare(workers).
    void render3DInto(int i, int w, int h, lve::Image& out, int threads = 0) const;
    // One stereo eye (-1.0 or +1.0) of camera i at exactly w x h; same rules.
    void render3DEyeInto(int i, int w, int h, double eye, lve::Image& out, int threads = 0) const;
    // The renderer, created on first use; none after a failed creation (one status message).
    Gl3DRenderer* gl3dRenderer();
    // True when flight frames can be rendered on the graphics card now (uploads a changed scene).
    bool gpuLiveReady();
    // A live flight frame from the graphics card; null when nothing was rendered.
    QImage renderGpu3DFrame(int i, int w, int h);
    // Edit > "Load 3D flight path...": checks, installs and plays a flight file.
    void loadFlight3DPath();
    // Edit > "Clear 3D flight path": leaves flight mode and drops the flight text, whichever command
    // or editor made it, so the ordinary flyby plays from then on.
    void clearFlight3DPath();
    // Leaves flight mode only (a loaded flight that cannot start playing); the script stays.
    void leaveFlight3DMode();
    // The checks behind --selftest-gl3d, -struct3d, -post3d and -gpulive: append findings to *report
    // and return the failures.
    int selftestGl3D(const QString& path, QString* report);
    int selftestStruct3D(const QString& path, QString* report);
    int selftestPost3D(const QString& path, QString* report);
    int selftestGpuLive(const QString& path, QString* report);

    // ==== end of 3-D flights ====

    // ==== Video and stereo exports (export/ExportController owns them and their prompts) ====
    ExportController& exports() const { return *m_exports; }
public slots:
    // File > "Export Parallax Motion...", "Export Flyby...", "Export VR180 (stereo pair)...",
    // "Export Apple Spatial (stereo pair)..." and their buttons.
    void exportAnimation();
    void exportFlyby();
    void exportVR180();
    void exportAppleSpatial();
    // Tells once per start that no ffmpeg was found, unless "ffmpeg/warnDismissed" is set.
    void warnIfNoFfmpeg();

public:
    void encodeVideo(bool flyby);
    bool encodeSbsMotionMp4(const QString& ffmpeg, const QString& outPath, bool flyby,
                            const QStringList& extraArgs, QString* error);

private:
    // Gives the pipeline its ways out: status line, messages, the AI separation dialog, panel texts.
    void connectPipeline();
    // The modal dialog with a progress bar and the long-wait badge the AI star separation runs under.
    void runAiSeparationDialog(const std::function<void(const lve::TileProgress&)>& run);
    // Stored splitter state, or the default split on a first start.
    void restoreSplitter();
    // Makes the concern controllers (before the panels, whose signals reach them).
    void setUpControllers();

    // Controls registered by the panels, by record field.
    std::map<std::string, QPointer<QObject>> boundControls;
    // The last text of work under way shown by progressStatus; cleared with it.
    QString progressText;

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

public:
    // ==== State reached from outside: the command groups, the self-test modes and the widget tests ====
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
    // The seam of information boxes the user must acknowledge.
    std::function<void(const QString& title, const QString& text)>& informSeam() { return informUser; }
    QTimer* animationTimer() const;
    QTimer* renderDebounce() const { return renderTimer; }
    // Flags of the busy state, the render pass and the star overlay (tests set some to stage a state).
    bool& busyFlag() { return busy; }
    bool renderIsDeferred() const { return renderDeferred; }
    bool renderRunning() const { return renderInProgress; }
    int renderPassCount() const { return renderPassesRun; }
    int paramChangeCount() const { return paramChangesNotified; }
    bool& overlayShown() { return starOverlayShown; }
    int& overlayFilter() { return starOverlayFilter; }
    PlaybackFlightController& playbackFlights() const { return *m_playback; }
    PlaybackController* playback() const;
    TransportBar* transport() const;
    QPointer<QToolButton>& transportPause();
    QPointer<QToolButton>& transportStop();
    bool playbackIsPaused() const;
    QLabel* flybyStatus() const;
    std::function<bool(QWidget*, QSize, QSize&, QSize&)>& scriptCoordinatesSeam();
    std::function<bool(Gl3DRenderer&, QString*)>& gl3dInitSeam();

private:
    // ---- the window's own state, in construction order ----
    // The command groups (window/commands/), made first and connected to the window's slots.
    MenuBar menus{*this};
    Toolbar toolbar{*this};
    StatusIndicators statusIndicators{*this};
    DocumentController documents{*this};

    QAction*& playWiggleAction = menus.playWiggleAction;
    QAction*& playFlybyAction = menus.playFlybyAction;

    std::array<QPointer<QWidget>, ToolWindowCount> toolWindows{};

    // ---- widgets ----
    PreviewView* previewView = nullptr;
    SplashScreen* welcomePage = nullptr;
    QStackedLayout* previewStack = nullptr;
    QSplitter* splitter = nullptr;
    QVBoxLayout* centralLayout = nullptr;
    QWidget* controlPanel = nullptr;
    QList<QWidget*> imageGatedSections;

    // The pages of the control panel, each its own class; null until the panel is built.
    StarsPanel* starsPanel = nullptr;
    DepthPanel* depthPanel = nullptr;
    ShapingPanel* shapingPanel = nullptr;
    ParallaxPanel* parallaxPanel = nullptr;
    PostPanel* postPanel = nullptr;

    // Information boxes the user must acknowledge (title, rich text). Tests replace it.
    std::function<void(const QString& title, const QString& text)> informUser;

    // -- binding state --
    int paramChangesNotified = 0; // onParamsChanged calls that took effect (tests read it)
    QTabWidget* panelTabs = nullptr;

    // Timers owned by the window.
    QTimer* renderTimer = nullptr;

    // ---- document and state ----
    // The piece of work being edited.
    Document doc;
    bool busy = false;
    // A render came due while a job was running; it starts when the job ends.
    bool renderDeferred = false;
    // Render passes started so far.
    int renderPassesRun = 0;
    bool starOverlayShown = false;
    int starOverlayFilter = 0;
    bool syncingUi = false;

    // The render pipeline of the document: star inputs, depth stages, the output views.
    RenderPipeline pipeline{doc};

    DocumentPrompts prompts = DocumentPrompts::interactive();
    bool renderInProgress = false;
};
