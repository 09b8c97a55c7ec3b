// The menu bar of the main window (see MenuBar.h).
//
// Every command whose function is not in this version is shown, but disabled, with a tooltip that says
// so (see addCommand); wiring a command is a matter of passing its function instead of nullptr.
#include "window/commands/MenuBar.h"

#include "documents/PresetsController.h"
#include "window/MainWindow.h"
#include "window/commands/Toolbar.h"
#include "window/panels/ShapingPanel.h"

#include "AppSettings.h"
#include "Theme.h"
#include "ToolbarStyle.h"
#include "documents/RecentFiles.h"
#include "lv_flight3d.h"
#include "window/PreviewView.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QGroupBox>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>

namespace {

// Pixel size of the menu form of each themed icon. themedMenuIcon draws a second form from
// Toolbar::kButtonSize, so changing this value leaves the toolbar's icons alone.
constexpr int kMenuIconSize = 20;

// Dynamic property that marks a command this version does not have.
constexpr char kNotAvailableProperty[] = "lvNotAvailable";

// Looks up an icon's SVG text by its id. menuIcon records the returned pointer without copying the
// text, and recolourIcons reads it again at a later theme change, so the text must stay alive as
// long as the recorded list.
const char* icon(const char* id) {
    return ToolbarStyle::iconSvg(QString::fromLatin1(id));
}

// The property, not the disabled state, is the lasting mark: commandAvailable reads it, so
// setCommandEnabled keeps the action disabled even when a menu rule asks for it. Calling
// setEnabled(true) directly would get past the mark.
void markNotAvailable(QAction* action) {
    action->setProperty(kNotAvailableProperty, true);
    action->setEnabled(false);
    action->setToolTip(MenuBar::notAvailableYetText());
}

// An entry that runs run when triggered, or a disabled placeholder when run is empty. The tooltip, when
// given, is the command's own; a placeholder keeps saying that it is not available.
QAction* addCommand(QMenu* menu, const QString& text, const std::function<void()>& run,
                    QKeySequence::StandardKey shortcut = QKeySequence::UnknownKey,
                    const QString& tooltip = QString()) {
    // The menu owns the new action, so callers may keep the returned pointer only as long as the
    // menu lives.
    QAction* action = menu->addAction(text);
    // UnknownKey stands for "no shortcut" here, which lets callers skip the shortcut and still
    // pass a tooltip after it.
    if (shortcut != QKeySequence::UnknownKey) action->setShortcut(QKeySequence(shortcut));
    if (!tooltip.isEmpty()) action->setToolTip(tooltip);
    // This comes after the tooltip is set, because markNotAvailable has to overwrite it. The
    // lambda holds its own copy of run, since the caller's function object is usually a temporary
    // that is gone before the first click; with the menu as context, the connection ends when the
    // menu is destroyed.
    if (run)
        QObject::connect(action, &QAction::triggered, menu, [run] { run(); });
    else
        markNotAvailable(action);
    return action;
}

QMenu* addMenu(QMenuBar* bar, const QString& title) {
    QMenu* menu = bar->addMenu(title);
    // A QMenu does not show its actions' tooltips unless told to. Without this, the explanations
    // on the entries, including the one on a placeholder, would not appear in the menu.
    menu->setToolTipsVisible(true);
    return menu;
}

// The html wrapper makes Qt treat the tip as rich text, which it breaks into several lines; a
// plain text this long would be shown as one very wide line.
const QString kStarOverlayTip = QStringLiteral(
    "<html>Show the source image with rings around the detected stars. In Real depth (Catalog) mode: "
    "green = Gaia-matched, cyan = Hipparcos-matched, amber = unmatched. In every other star-depth mode, "
    "there is no catalog cross-match, so every detected star gets an amber ring.</html>");
const QString kRingSpotlightTip = QStringLiteral(
    "<html>Ring only the stars near the mouse pointer, instead of all of them at once. Useful on a "
    "crowded field, where thousands of rings overlap into a solid wash: nothing is filtered out, so "
    "sweeping the pointer reaches every star. Zooming in works too - the rings keep their size on "
    "screen while the stars spread apart.</html>");

} // namespace

// The text is made once and kept for the life of the program, so the returned reference stays
// valid for callers.
const QString& MenuBar::notAvailableYetText() {
    static const QString text = QStringLiteral("Not available yet in this version.");
    return text;
}

// An action without the property yields an invalid QVariant, which converts to false. Entries
// added straight to a menu, such as the output views, therefore count as available although
// addCommand did not make them.
bool MenuBar::commandAvailable(const QAction* action) {
    return action && !action->property(kNotAvailableProperty).toBool();
}

void MenuBar::setCommandEnabled(QAction* action, bool on) {
    // Both conditions must hold: a placeholder stays disabled with on = true, and an available
    // command is disabled with on = false.
    if (action) action->setEnabled(on && commandAvailable(action));
}

QString MenuBar::rescaleFlybyTip() {
    return QStringLiteral("Script Coordinates Converter: rescale the flyby path's literal x,y coordinates "
                          "from one image size to another.");
}

QString MenuBar::rescaleFlyby3DTip() {
    return QStringLiteral("Not used by a 3D flight: its coordinates are world units, not image pixels.");
}

// Builds one QIcon that holds the same SVG at two sizes, from which Qt picks the one that fits the
// place where the action is shown. The theme is fixed when the pixmaps are drawn, so a theme
// change needs a new icon (see recolourIcons).
QIcon MenuBar::themedMenuIcon(const char* svg, bool dark) {
    // Neither the menu nor a tool button then scales a picture drawn for the other's size.
    QIcon result;
    ToolbarStyle::addPixmapWithFadedForm(result,
                                         ToolbarStyle::svgPixmap(QByteArray(svg), kMenuIconSize, dark));
    // The size is derived from the toolbar's own constant, so this form follows when the buttons
    // are resized.
    ToolbarStyle::addPixmapWithFadedForm(
        result, ToolbarStyle::svgPixmap(QByteArray(svg), Toolbar::kButtonSize - 6, dark));
    return result;
}

// Recording an action twice is not filtered out: both entries stay, and recolourIcons applies them
// in order, so the later SVG wins. An icon set directly with setIcon is not recorded and keeps its
// look when the theme changes.
void MenuBar::menuIcon(QAction* action, const char* svg) {
    if (!action) return;
    // Drops entries whose action has been destroyed, which the QPointer shows by turning null.
    // Doing it on each call keeps the list from filling with dead entries when a menu's actions
    // are deleted and made again.
    menuIcons.erase(
        std::remove_if(menuIcons.begin(), menuIcons.end(), [](const auto& entry) { return !entry.first; }),
        menuIcons.end());
    menuIcons.append({QPointer<QAction>(action), svg});
    // Drawn for the theme in force now, so an action added after a theme change matches the others
    // without waiting for the next recolourIcons.
    action->setIcon(MenuBar::themedMenuIcon(svg, ThemeManager::instance()->effectiveDark()));
}

// Creates the menus from left to right and fills the action members that the other methods use;
// until then those members are null. The order inside matters: each call back into the window or
// to refreshEditMenu comes after the actions it concerns exist. The handlers capture this, so the
// MenuBar must outlive the menus and connections made here. It is meant to run once, as a second
// run would add every menu again and leave the members pointing to the new set.
void MenuBar::build() {
    QMenuBar* bar = w.menuBar();

    // ---- File ----
    fileMenu = addMenu(bar, QStringLiteral("&File"));
    QMenu* file = fileMenu;
    menuIcon(addCommand(
                 file, QStringLiteral("&New"), [this] { w.newDocument(); }, QKeySequence::New,
                 QStringLiteral("Discard everything and start fresh, as if the app had just launched.")),
             icon("newDocument"));
    file->addSeparator();
    menuIcon(addCommand(
                 file, QStringLiteral("&Open Image..."), [this] { w.openImage(); }, QKeySequence::Open),
             icon("openImage"));
    recentMenu = file->addMenu(QStringLiteral("Open &Recent"));
    // A submenu made with QMenu::addMenu does not go through the addMenu helper above, so its
    // tooltips have to be switched on here.
    recentMenu->setToolTipsVisible(true);
    menuIcon(recentMenu->menuAction(), icon("openRecent"));
    // Runs after recentMenu is set, because setRecentEntries does nothing before that menu exists.
    // The migration comes before the menu is filled.
    w.migrateRecentFiles();
    w.buildRecentMenu();
    exportViewAction = addCommand(file, QStringLiteral("&Export Current View..."), [this] { w.saveImage(); });
    menuIcon(exportViewAction, icon("saveView"));
    file->addSeparator();
    openProjectAction = addCommand(file, QStringLiteral("Open &Project..."), [this] { w.openProject(); });
    openProjectAction->setToolTip(QStringLiteral("Open project..."));
    menuIcon(openProjectAction, icon("loadProject"));
    saveProjectAction = addCommand(
        file, QStringLiteral("Save Pro&ject"), [this] { w.saveProjectDirect(); }, QKeySequence::Save);
    // Starts disabled, then the refresh below sets the real state. A disabled action ignores its
    // shortcut as well, so this state matters even while the menu is closed.
    saveProjectAction->setEnabled(false);
    w.refreshSaveProjectAction();
    // Refreshes again just before the menu appears, so the entry reflects the project's state at
    // that moment and not at its last change.
    QObject::connect(file, &QMenu::aboutToShow, &w, [this] { w.refreshSaveProjectAction(); });
    menuIcon(saveProjectAction, icon("saveProject"));
    saveProjectAsAction =
        addCommand(file, QStringLiteral("Save Project &As..."), [this] { w.saveProject(); });
    menuIcon(saveProjectAsAction, icon("saveProjectAs"));
    file->addSeparator();
    menuIcon(addCommand(file, QStringLiteral("&Export Parallax Motion..."), [this] { w.exportAnimation(); }),
             icon("parallaxExport"));
    menuIcon(addCommand(file, QStringLiteral("Export &Flyby..."), [this] { w.exportFlyby(); }),
             icon("flybyExport"));
    menuIcon(addCommand(file, QStringLiteral("Export &VR180 (stereo pair)..."), [this] { w.exportVR180(); }),
             icon("vr180"));
    menuIcon(addCommand(file, QStringLiteral("Export &Apple Spatial (stereo pair)..."),
                        [this] { w.exportAppleSpatial(); }),
             icon("appleSpatial"));
    file->addSeparator();
    // Goes through the window's close(), which sends a close event that the window can refuse,
    // instead of ending the application directly.
    menuIcon(addCommand(
                 file, QStringLiteral("E&xit"), [this] { w.close(); }, QKeySequence::Quit),
             icon("exit"));

    // ---- Edit ----
    editMenu = addMenu(bar, QStringLiteral("&Edit"));
    QMenu* edit = editMenu;
    // This tooltip is only the starting one: refreshEditMenu swaps it for the 3D text and back,
    // depending on the script.
    rescaleFlybyAction = addCommand(
        edit, QStringLiteral("Rescale flyby &coordinates..."), [this] { w.rescaleFlybyScript(); },
        QKeySequence::UnknownKey, rescaleFlybyTip());
    menuIcon(rescaleFlybyAction, icon("rescaleFlyby"));
    blendStarsAction = addCommand(
        edit, QStringLiteral("&Blend starless and stars"), [this] { w.blendStarlessStars(); },
        QKeySequence::UnknownKey,
        QStringLiteral("Merge the separate starless and stars layers into a single image, so the normal star "
                       "controls apply again."));
    // editMenuRules has no rule for this entry, so refreshEditMenu leaves it as it is;
    // enableBlendStars is what changes it.
    blendStarsAction->setEnabled(false);
    menuIcon(blendStarsAction, icon("blendStars"));
    edit->addSeparator();
    loadFlybyScriptAction = addCommand(
        edit, QStringLiteral("Load flyby script..."), [this] { w.openFlybyScriptFile(); },
        QKeySequence::UnknownKey,
        QStringLiteral("Load a flyby path or script (.lvsc, .txt, .flyby). Either kind of path is accepted, "
                       "including a 3D flight."));
    menuIcon(loadFlybyScriptAction, icon("flybyPathLoad"));
    loadFlight3DAction = addCommand(
        edit, QStringLiteral("Load 3D flight path..."), [this] { w.loadFlight3DPath(); },
        QKeySequence::UnknownKey,
        QStringLiteral(
            "<html>Fly a true 3D camera through the image as a particle cloud, with the stars placed "
            "by the Star depth model. Uses the depth map and stars you already have.</html>"));
    menuIcon(loadFlight3DAction, icon("load3dFlight"));
    clearFlight3DAction = addCommand(
        edit, QStringLiteral("Clear 3D flight path"), [this] { w.clearFlight3DPath(); },
        QKeySequence::UnknownKey, QStringLiteral("Return to the ordinary flyby."));
    menuIcon(clearFlight3DAction, icon("clear3dFlight"));
    edit->addSeparator();
    loadColorDepthProfileAction = addCommand(edit, QStringLiteral("Load color depth profile..."),
                                             [this] { w.loadColorDepthProfile(); });
    menuIcon(loadColorDepthProfileAction, icon("loadColorProfile"));
    saveColorDepthProfileAction = addCommand(edit, QStringLiteral("Save color depth profile..."),
                                             [this] { w.saveColorDepthProfile(); });
    menuIcon(saveColorDepthProfileAction, icon("saveColorProfile"));
    presetsMenu = edit->addMenu(QStringLiteral("&Presets"));
    // The presets controller fills this submenu, so it must already exist in the window when build
    // runs.
    w.presets().setUpPresetsMenu(presetsMenu);
    edit->addSeparator();
    manualSolveAction = addCommand(
        edit, QStringLiteral("&Manual solve..."), [this] { w.openManualSolve(); }, QKeySequence::UnknownKey,
        QStringLiteral("Locate the image in the sky by clicking and naming known objects, when the automatic "
                       "solver cannot."));
    menuIcon(manualSolveAction, icon("manualSolve"));
    edit->addSeparator();
    menuIcon(addCommand(
                 edit, QStringLiteral("&Preferences..."), [this] { w.openPreferences(); },
                 QKeySequence::Preferences),
             icon("preferences"));
    QObject::connect(edit, &QMenu::aboutToShow, &w, [this] { refreshEditMenu(); });
    // Applied once now as well, because addCommand leaves working commands enabled and they would
    // stay so until the menu is first opened. The window's document must therefore be readable by
    // this point.
    refreshEditMenu();

    // ---- View ----
    viewMenu = addMenu(bar, QStringLiteral("&View"));
    QMenu* view = viewMenu;
    outputGroup = new QActionGroup(&w);
    outputGroup->setExclusive(true);
    // The position in this array is the view's number, stored as the action's data below and used
    // by outputAction to find it. Reordering the titles would change which view each number means.
    const QString viewTitles[] = {
        QStringLiteral("Original image"),
        QStringLiteral("Depth map"),
        QStringLiteral("Anaglyph (red/cyan)"),
        QStringLiteral("Side-by-side stereo"),
        QStringLiteral("Starless image"),
        QStringLiteral("Stars only"),
        QStringLiteral("Starless + synthetic stars"),
    };
    for (int i = 0; i < 7; ++i) {
        // A trigger of any of them reaches onOutputModeChanged through the group.
        QAction* action = view->addAction(viewTitles[i]);
        action->setCheckable(true);
        // The toolbar gives the views their icons; in the menu an icon would take the check mark's
        // place, and the check mark is what tells the current view.
        action->setIconVisibleInMenu(false);
        // View 2, "Anaglyph (red/cyan)", is checked at start. The group is not connected yet, so
        // this does not run a view change.
        action->setChecked(i == 2);
        action->setData(i);
        outputGroup->addAction(action);
        // Number 6 is "Starless + synthetic stars", kept separately because its enabling changes
        // on its own. It is tied to the array's order, so it has to move with that title.
        if (i == 6) syntheticViewAction = action;
    }
    // Enabled while synthetic stars are on (updateCatalogControlsVisible).
    syntheticViewAction->setEnabled(false);
    // triggered fires when the user chooses an entry, not on setChecked, so code can move the
    // check mark without running the view change.
    QObject::connect(outputGroup, &QActionGroup::triggered, &w, [this] { w.onOutputModeChanged(); });
    view->addSeparator();
    starOverlayAction = view->addAction(QStringLiteral("Star &overlay"));
    starOverlayAction->setCheckable(true);
    starOverlayAction->setIconVisibleInMenu(false);
    starOverlayAction->setChecked(false);
    starOverlayAction->setToolTip(kStarOverlayTip);
    // Enabled once there are stars to ring.
    starOverlayAction->setEnabled(false);
    // Connected to toggled and not to triggered, so that setChecked from code also takes effect;
    // the overlay filter handler further down relies on this.
    QObject::connect(starOverlayAction, &QAction::toggled, &w,
                     [this](bool on) { w.onStarOverlayToggled(on); });
    ringSpotlightAction = view->addAction(QStringLiteral("Ring only near the &pointer"));
    ringSpotlightAction->setCheckable(true);
    ringSpotlightAction->setToolTip(kRingSpotlightTip);
    menuIcon(ringSpotlightAction, icon("ringSpotlight"));
    QObject::connect(ringSpotlightAction, &QAction::toggled, &w, [this](bool on) {
        appcfg::setStarRingSpotlight(on);
        // The setting is stored in any case, while the preview is told only when there is one.
        if (w.preview()) w.preview()->setRingSpotlight(on, 150.0);
    });
    // After connecting, so that a stored "on" reaches the preview at start.
    ringSpotlightAction->setChecked(appcfg::starRingSpotlight());
    view->addSeparator();
    // Their toggled handlers start and stop playback (PlaybackFlightController::setUp connects them).
    // Like the views, they take their icons from the toolbar, which would hide their check marks here.
    playWiggleAction = view->addAction(QStringLiteral("Play parallax motion"));
    playWiggleAction->setCheckable(true);
    playWiggleAction->setIconVisibleInMenu(false);
    playFlybyAction = view->addAction(QStringLiteral("Play flyby"));
    playFlybyAction->setCheckable(true);
    playFlybyAction->setIconVisibleInMenu(false);
    view->addSeparator();
    locateInSkyAction = addCommand(
        view, QStringLiteral("&Locate in the Sky..."), [this] { w.plateSolveImage(); },
        QKeySequence::UnknownKey,
        QStringLiteral("Find this image's position in the sky, so the real depth features can use it."));
    menuIcon(locateInSkyAction, icon("locateSky"));

    // The star-overlay filter is not on the menu bar: the toolbar's overlay button opens it.
    overlayFilterMenu = new QMenu(QStringLiteral("Star overlay shows"), &w);
    // This menu is made without the addMenu helper, so it needs its own call to show the tips on
    // the three filters.
    overlayFilterMenu->setToolTipsVisible(true);
    overlayFilterGroup = new QActionGroup(&w);
    overlayFilterGroup->setExclusive(true);
    // The row's position is the filter's number: it is compared with w.overlayFilter(), stored as
    // the action's data and passed to setOverlayFilter. For example, choosing "Known stars" sets
    // filter 1.
    const struct {
        const char* title;
        const char* tip;
    } filters[] = {
        {"All", "Every detected star: catalogued ones and the rest."},
        {"Known stars", "Only stars matched to a catalog - the ones carrying a real distance."},
        {"Unknown stars", "Only stars with no catalog match, which are given a synthetic depth."},
    };
    for (int i = 0; i < 3; ++i) {
        QAction* action = overlayFilterMenu->addAction(QString::fromLatin1(filters[i].title));
        action->setToolTip(QString::fromLatin1(filters[i].tip));
        action->setCheckable(true);
        // If the window's filter is outside 0..2, no entry starts checked.
        action->setChecked(i == w.overlayFilter());
        action->setData(i);
        overlayFilterGroup->addAction(action);
    }
    // The filter is stored first, so that the drawing that follows already uses it. With the
    // overlay off, setChecked(true) fires toggled and that leads to the drawing; with it already
    // on, setChecked would change nothing and fire nothing, hence the direct renderNow.
    QObject::connect(overlayFilterGroup, &QActionGroup::triggered, &w, [this](QAction* action) {
        if (!action) return;
        w.setOverlayFilter(action->data().toInt());
        // Choosing what the overlay shows means wanting to see it: switch it on (its toggle renders).
        if (starOverlayAction && !starOverlayAction->isChecked())
            starOverlayAction->setChecked(true);
        else
            w.renderNow();
    });

    // ---- Window ----
    windowMenu = addMenu(bar, QStringLiteral("&Window"));
    // One row per tool window. member points to the field that receives the action, so a single
    // loop can fill all five; windowMenuAction later maps the ToolWindow numbers to these fields
    // by name, not by row.
    const struct {
        const char* title;
        QAction** member;
        const char* icon;
        void (MainWindow::*opener)(); // null while the tool window is not in this version
    } windowEntries[] = {
        {"&Flyby Editor...", &flybyEditorAction, "flybyEdit", &MainWindow::openFlybyEditor},
        {"&Script Editor...", &scriptEditorAction, "editScript", &MainWindow::openScriptEditor},
        {"&Depth Modelling Editor...", &depthEditorAction, "depthEditor", &MainWindow::openDepthEditor},
        {"Star &Distance Distribution...", &distanceChartAction, "distanceChart", &MainWindow::openSddWindow},
        {"Detected stars &table...", &starTableAction, "starTable", &MainWindow::openStarTableWindow},
    };
    for (const auto& entry : windowEntries) {
        // Copied out of the row because the table is a local of build: the lambda runs long after
        // it is gone, so capturing entry by reference would leave it dangling.
        const auto opener = entry.opener;
        QAction* action = addCommand(windowMenu, QString::fromLatin1(entry.title),
                                     opener ? std::function<void()>([this, opener] {
                                         (w.*opener)();
                                         // Clicking a checkable entry flips its check mark before
                                         // the opener runs. If the window was already open, the
                                         // click has just unticked it, and this puts the tick
                                         // back; if no window came up, it takes the tick away.
                                         syncWindowMenuChecks();
                                     })
                                            : std::function<void()>());
        action->setCheckable(true);
        *entry.member = action;
        menuIcon(action, icon(entry.icon));
    }
    // A tool window can also be closed by its own close button, which does not touch the menu, so
    // the marks are brought up to date before they are seen.
    QObject::connect(windowMenu, &QMenu::aboutToShow, &w, [this] { syncWindowMenuChecks(); });

    // ---- Help ----
    helpMenu = addMenu(bar, QStringLiteral("&Help"));
    QMenu* help = helpMenu;
    menuIcon(addCommand(
                 help, QStringLiteral("Lumivista Studio &Help"), [this] { w.openHelp(); },
                 QKeySequence::HelpContents),
             icon("help"));
    menuIcon(addCommand(help, QStringLiteral("Check for &Updates..."), [this] { w.checkForUpdates(true); }),
             icon("checkUpdates"));
    starPackAction =
        addCommand(help, QStringLiteral("&Extended Star Catalog..."), [this] { w.openStarPackDialog(); });
    menuIcon(starPackAction, icon("starCatalog"));
    help->addSeparator();
    QAction* about =
        addCommand(help, QStringLiteral("&About Lumivista Studio..."), [this] { w.openAboutDialog(); });
    // Uses the application's own icon and bypasses menuIcon, so a theme change leaves it as it is.
    about->setIcon(QApplication::windowIcon());
    // Comes last because the menus, groups and actions it names must all exist by now.
    nameWidgets();
}

// Works only from its arguments and touches no action, so the rules can be checked without a
// window. For example, with an image loaded, a script of blanks only and no active flight, loading
// and manual solving are allowed, while rescaling and clearing a flight are not. With an ordinary
// flyby script instead, rescaling becomes allowed too.
MenuBar::EditMenuRules MenuBar::editMenuRules(bool imageLoaded, const QString& script, bool flight3DActive,
                                              bool colorDepthChecked) {
    const QString trimmed = script.trimmed();
    // Text of blanks only counts as no script, so the flight check is made only on real text.
    const bool is3D = !trimmed.isEmpty() && lve::isFlight3DScript(trimmed.toStdString());
    EditMenuRules rules;
    rules.rescale = imageLoaded && !trimmed.isEmpty() && !is3D;
    // Set from the text alone, even without an image, because it chooses the tooltip; whether the
    // entry can be used is decided by rescale, which a 3D script turns off.
    rules.rescaleIs3DFlight = is3D;
    rules.loadScript = imageLoaded;
    // A flight text waiting for its compile (made in an editor) is as much a flight as a playing one.
    rules.clearFlight3D = imageLoaded && (flight3DActive || is3D);
    rules.loadProfile = imageLoaded;
    // Visibility follows the checked section and enabling follows the image, so with the section
    // checked and no image loaded the entry is shown but disabled.
    rules.saveProfileVisible = colorDepthChecked;
    rules.saveProfile = imageLoaded;
    rules.manualSolve = imageLoaded;
    return rules;
}

// Collects the state from the window, lets editMenuRules decide and then applies the result.
// setCommandEnabled has the last word, so a rule cannot enable a placeholder.
void MenuBar::refreshEditMenu() {
    // The shaping panel may be null; the "Color depth" section then counts as unchecked and the
    // save entry is hidden.
    const ShapingPanel* shaping = w.shapingTab();
    const bool colorDepthChecked = shaping && shaping->colorDepthOn();
    const EditMenuRules rules = editMenuRules(w.imageLoaded(), w.document().flybyScript,
                                              w.document().flight3DActive, colorDepthChecked);
    setCommandEnabled(rescaleFlybyAction, rules.rescale);
    // The check protects a placeholder's "not available" tooltip from being overwritten, and
    // covers a null action as well.
    if (commandAvailable(rescaleFlybyAction))
        rescaleFlybyAction->setToolTip(rules.rescaleIs3DFlight ? rescaleFlyby3DTip() : rescaleFlybyTip());
    setCommandEnabled(loadFlybyScriptAction, rules.loadScript);
    setCommandEnabled(loadFlight3DAction, rules.loadScript);
    setCommandEnabled(clearFlight3DAction, rules.clearFlight3D);
    setCommandEnabled(loadColorDepthProfileAction, rules.loadProfile);
    // Needs its own null check, unlike the setCommandEnabled calls around it, which handle null
    // themselves.
    if (saveColorDepthProfileAction) saveColorDepthProfileAction->setVisible(rules.saveProfileVisible);
    setCommandEnabled(saveColorDepthProfileAction, rules.saveProfile);
    setCommandEnabled(manualSolveAction, rules.manualSolve);
}

// Values outside the five windows, ToolWindowCount included, give null, and so does a valid one
// before build. A new tool window needs a case here, or syncWindowMenuChecks will skip its entry.
QAction* MenuBar::windowMenuAction(int which) const {
    switch (which) {
    case FlybyEditorWindow:
        return flybyEditorAction;
    case ScriptEditorWindow:
        return scriptEditorAction;
    case DepthEditorWindow:
        return depthEditorAction;
    case DistanceChartWindow:
        return distanceChartAction;
    case StarTableWindow:
        return starTableAction;
    default:
        return nullptr;
    }
}

void MenuBar::syncWindowMenuChecks() {
    // The check shows whether the window is really on screen, not what the last click toggled.
    for (int i = 0; i < ToolWindowCount; ++i) {
        QAction* action = windowMenuAction(i);
        if (!action) continue;
        // The QPointer turns null when the window is destroyed, so a window that was never made
        // and one already deleted both lead to an unticked entry.
        const QWidget* window = toolWindows[static_cast<size_t>(i)];
        // setChecked does not fire triggered, so correcting the mark does not run the window's
        // opener.
        action->setChecked(window && window->isVisible());
    }
}

// The windows are listed by hand, so a new one that uses the depth map must be added here. Qt
// counts a minimised window as visible, so it still gives true; windows not made yet or destroyed
// are null and are skipped.
bool MenuBar::depthToolWindowShown() const {
    for (const QPointer<QWidget>& window : {toolWindows[FlybyEditorWindow], toolWindows[DepthEditorWindow],
                                            toolWindows[DistanceChartWindow], toolWindows[StarTableWindow]})
        if (window && window->isVisible()) return true;
    return false;
}

// Searches by the number stored in the action's data, not by position in the group. Before build,
// or for a number without an entry such as 7, the result is null.
QAction* MenuBar::outputAction(int view) const {
    if (!outputGroup) return nullptr;
    for (QAction* action : outputGroup->actions())
        if (action->data().toInt() == view) return action;
    return nullptr;
}

// Redraws from the recorded SVG text, because the pixmaps in an existing icon are already
// coloured. Destroyed actions are skipped here and removed from the list at the next menuIcon
// call.
void MenuBar::recolourIcons(bool dark) {
    for (const auto& [action, svg] : menuIcons)
        if (action) action->setIcon(themedMenuIcon(svg, dark));
}
