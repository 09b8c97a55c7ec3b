// The menu bar of the main window. Every command whose function is not in this version is shown, but
// disabled, with a tooltip that says so; only leaving the program works from here yet.
#include "window/MainWindow.h"

#include "Theme.h"
#include "ToolbarStyle.h"
#include "documents/RecentFiles.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>

namespace {

// A disabled placeholder entry for a command this version does not have.
QAction* addUnavailable(QMenu* menu, const QString& text,
                        QKeySequence::StandardKey shortcut = QKeySequence::UnknownKey) {
    QAction* action = menu->addAction(text);
    // UnknownKey, the default, means no shortcut. One that is given still shows beside the entry,
    // but a disabled action doesn't respond to it.
    if (shortcut != QKeySequence::UnknownKey) action->setShortcut(QKeySequence(shortcut));
    action->setEnabled(false);
    action->setToolTip(MainWindow::notAvailableYetText());
    return action;
}

QMenu* addMenu(QMenuBar* bar, const QString& title) {
    QMenu* menu = bar->addMenu(title);
    // QMenu hides the tooltips of its actions by default; without this the text set by
    // addUnavailable would not be seen.
    menu->setToolTipsVisible(true);
    return menu;
}

QMenu* addUnavailableSubmenu(QMenu* parent, const QString& title) {
    QMenu* menu = parent->addMenu(title);
    // Disabling the menu also disables its entry in the parent, so it can't be opened. The tooltip
    // goes on menuAction because that is the item the parent menu shows.
    menu->setEnabled(false);
    menu->menuAction()->setToolTip(MainWindow::notAvailableYetText());
    return menu;
}

} // namespace

// Draws the icon for the theme in force now and records the action with its SVG in menuIcons. A
// null action is ignored.
void MainWindow::menuIcon(QAction* action, const char* svg) {
    if (!action) return;
    // A QPointer turns null when its action is deleted. Dropping those entries on each call keeps
    // the list from growing: with ten entries, three of them dead, it holds eight after this call.
    menuIcons.erase(
        std::remove_if(menuIcons.begin(), menuIcons.end(), [](const auto& entry) { return !entry.first; }),
        menuIcons.end());
    menuIcons.append({QPointer<QAction>(action), svg});
    action->setIcon(ToolbarStyle::svgPixmap(QByteArray(svg), 20, ThemeManager::instance()->effectiveDark()));
}

// Fills the menu bar from left to right and keeps in members the actions and menus that other
// methods need. An ampersand in a title marks the letter that opens the entry from the keyboard.
void MainWindow::buildMenus() {
    QMenuBar* bar = menuBar();

    QMenu* file = addMenu(bar, QStringLiteral("&File"));
    QAction* newAction = file->addAction(QStringLiteral("&New"));
    newAction->setShortcut(QKeySequence(QKeySequence::New));
    connect(newAction, &QAction::triggered, this, &MainWindow::newDocument);
    file->addSeparator();
    QAction* openImageAction = file->addAction(QStringLiteral("&Open Image..."));
    openImageAction->setShortcut(QKeySequence(QKeySequence::Open));
    connect(openImageAction, &QAction::triggered, this, &MainWindow::openImage);
    menuIcon(openImageAction, ToolbarStyle::iconSvg(QStringLiteral("openImage")));
    recentMenu = file->addMenu(QStringLiteral("Open &Recent"));
    recentMenu->setToolTipsVisible(true);
    menuIcon(recentMenu->menuAction(), recentCat(RecentOther).icon);
    // recentMenu has to exist by now, and the migration runs before the menu is built so that the
    // build works from the migrated list.
    migrateRecentFiles();
    buildRecentMenu();
    exportViewAction = file->addAction(QStringLiteral("&Export Current View..."));
    connect(exportViewAction, &QAction::triggered, this, &MainWindow::saveImage);
    menuIcon(exportViewAction, ToolbarStyle::iconSvg(QStringLiteral("saveView")));
    file->addSeparator();
    openProjectAction = file->addAction(QStringLiteral("Open &Project..."));
    connect(openProjectAction, &QAction::triggered, this, &MainWindow::openProject);
    openProjectAction->setToolTip(QStringLiteral("Open project..."));
    menuIcon(openProjectAction, ToolbarStyle::iconSvg(QStringLiteral("loadProject")));
    saveProjectAction = file->addAction(QStringLiteral("Save Pro&ject"));
    saveProjectAction->setShortcut(QKeySequence(QKeySequence::Save));
    // Disabled until refreshSaveProjectAction decides. It runs once right away and again each time
    // the File menu is about to open, so the entry is up to date when it is seen.
    saveProjectAction->setEnabled(false);
    connect(saveProjectAction, &QAction::triggered, this, &MainWindow::saveProjectDirect);
    refreshSaveProjectAction();
    connect(file, &QMenu::aboutToShow, this, &MainWindow::refreshSaveProjectAction);
    menuIcon(saveProjectAction, ToolbarStyle::iconSvg(QStringLiteral("saveProject")));
    saveProjectAsAction = file->addAction(QStringLiteral("Save Project &As..."));
    connect(saveProjectAsAction, &QAction::triggered, this, &MainWindow::saveProject);
    file->addSeparator();
    // addUnavailable returns its action, so a placeholder can be given its icon in the same
    // statement.
    menuIcon(addUnavailable(file, QStringLiteral("&Export Parallax Motion...")),
             ToolbarStyle::iconSvg(QStringLiteral("parallaxExport")));
    menuIcon(addUnavailable(file, QStringLiteral("Export &Flyby...")),
             ToolbarStyle::iconSvg(QStringLiteral("flybyExport")));
    menuIcon(addUnavailable(file, QStringLiteral("Export &VR180 (stereo pair)...")),
             ToolbarStyle::iconSvg(QStringLiteral("vr180")));
    addUnavailable(file, QStringLiteral("Export &Apple Spatial (stereo pair)..."));
    file->addSeparator();
    QAction* exitAction = file->addAction(QStringLiteral("E&xit"));
    exitAction->setShortcut(QKeySequence(QKeySequence::Quit));
    // Exit closes the window instead of quitting the application, so it passes through the
    // window's close event, which can still refuse.
    connect(exitAction, &QAction::triggered, this, &QWidget::close);

    QMenu* edit = addMenu(bar, QStringLiteral("&Edit"));
    addUnavailable(edit, QStringLiteral("Rescale flyby &coordinates..."));
    // Kept in a member although it is disabled, like the other placeholders assigned in this
    // method, so code elsewhere in the window can reach it.
    blendStarsAction = addUnavailable(edit, QStringLiteral("&Blend starless and stars"));
    menuIcon(blendStarsAction, ToolbarStyle::iconSvg(QStringLiteral("blendStars")));
    edit->addSeparator();
    menuIcon(addUnavailable(edit, QStringLiteral("Load flyby script...")),
             ToolbarStyle::iconSvg(QStringLiteral("flybyPathLoad")));
    menuIcon(addUnavailable(edit, QStringLiteral("Load 3D flight path...")),
             ToolbarStyle::iconSvg(QStringLiteral("load3dFlight")));
    menuIcon(addUnavailable(edit, QStringLiteral("Clear 3D flight path")),
             ToolbarStyle::iconSvg(QStringLiteral("clear3dFlight")));
    edit->addSeparator();
    addUnavailable(edit, QStringLiteral("Load color depth profile..."));
    saveColorDepthProfileAction = addUnavailable(edit, QStringLiteral("Save color depth profile..."));
    presetsMenu = addUnavailableSubmenu(edit, QStringLiteral("&Presets"));
    edit->addSeparator();
    addUnavailable(edit, QStringLiteral("&Manual solve..."));
    edit->addSeparator();
    addUnavailable(edit, QStringLiteral("&Preferences..."), QKeySequence::Preferences);

    QMenu* view = addMenu(bar, QStringLiteral("&View"));
    outputGroup = new QActionGroup(this);
    outputGroup->setExclusive(true);
    // The position here is the view's number, stored as the action's data: 0 is the original
    // image, 6 the synthetic stars. Reordering the titles would change those numbers, and the
    // loop's limits of 7, 5 and 6 depend on the same order.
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
        // Every view renders except the synthetic-stars view, which is not in this version.
        QAction* action = i <= 5 ? view->addAction(viewTitles[i]) : addUnavailable(view, viewTitles[i]);
        action->setCheckable(true);
        // Starts on view 2, the anaglyph. setChecked does not emit triggered, so building the menu
        // never calls onOutputModeChanged.
        action->setChecked(i == 2);
        action->setData(i);
        outputGroup->addAction(action);
        if (i == 6) syntheticViewAction = action;
    }
    // One connection on the group serves all the views; the handler receives the chosen action and
    // can read its number from the data.
    connect(outputGroup, &QActionGroup::triggered, this, &MainWindow::onOutputModeChanged);
    view->addSeparator();
    starOverlayAction = addUnavailable(view, QStringLiteral("Star &overlay"));
    starOverlayAction->setCheckable(true);
    ringSpotlightAction = addUnavailable(view, QStringLiteral("Ring only near the &pointer"));
    ringSpotlightAction->setCheckable(true);
    view->addSeparator();
    playWiggleAction = addUnavailable(view, QStringLiteral("Play parallax motion"));
    playWiggleAction->setCheckable(true);
    playFlybyAction = addUnavailable(view, QStringLiteral("Play flyby"));
    // Checkable although disabled: code can still set the check, and loadFlight3DPath and
    // leaveFlight3DMode use it to switch flyby playback on and off.
    playFlybyAction->setCheckable(true);
    menuIcon(playFlybyAction, ToolbarStyle::iconSvg(QStringLiteral("flybyPlay")));
    view->addSeparator();
    addUnavailable(view, QStringLiteral("&Locate in the Sky..."));

    // The star-overlay filter is not on the menu bar: the toolbar's overlay button opens it.
    overlayFilterMenu = new QMenu(QStringLiteral("Star overlay shows"), this);
    // This menu is not made by addMenu, so its tooltips have to be switched on here.
    overlayFilterMenu->setToolTipsVisible(true);
    overlayFilterGroup = new QActionGroup(this);
    overlayFilterGroup->setExclusive(true);
    const QString filterTitles[] = {QStringLiteral("All"), QStringLiteral("Known stars"),
                                    QStringLiteral("Unknown stars")};
    for (int i = 0; i < 3; ++i) {
        QAction* action = addUnavailable(overlayFilterMenu, filterTitles[i]);
        action->setCheckable(true);
        // The mark follows starOverlayFilter, numbered as in filterTitles: 0 for all, 1 for known,
        // 2 for unknown stars.
        action->setChecked(i == starOverlayFilter);
        action->setData(i);
        overlayFilterGroup->addAction(action);
    }

    QMenu* window = addMenu(bar, QStringLiteral("&Window"));
    // Each row holds the title, the address of the member that receives the action, and an icon
    // name or nullptr for none. A new tool window needs a row here and its member in
    // syncWindowMenuChecks.
    const struct {
        const char* title;
        QAction** member;
        const char* icon;
    } windowEntries[] = {
        {"&Flyby Editor...", &flybyEditorAction, "flybyEdit"},
        {"&Script Editor...", &scriptEditorAction, nullptr},
        {"&Depth Modelling Editor...", &depthEditorAction, nullptr},
        {"Star &Distance Distribution...", &distanceChartAction, nullptr},
        {"Detected stars &table...", &starTableAction, nullptr},
    };
    for (const auto& entry : windowEntries) {
        QAction* action = addUnavailable(window, QString::fromLatin1(entry.title));
        action->setCheckable(true);
        *entry.member = action;
        if (entry.icon) menuIcon(action, ToolbarStyle::iconSvg(QString::fromLatin1(entry.icon)));
    }
    // The check marks are set again at every opening, so they need not be kept current while the
    // menu is closed.
    connect(window, &QMenu::aboutToShow, this, &MainWindow::syncWindowMenuChecks);

    QMenu* help = addMenu(bar, QStringLiteral("&Help"));
    addUnavailable(help, QStringLiteral("Lumivista Studio &Help"), QKeySequence::HelpContents);
    addUnavailable(help, QStringLiteral("Check for &Updates..."));
    addUnavailable(help, QStringLiteral("&Extended Star Catalog..."));
    help->addSeparator();
    QAction* about = addUnavailable(help, QStringLiteral("&About Lumivista Studio..."));
    // Uses the application's icon directly rather than menuIcon, so it is not recorded in
    // menuIcons. It is read once, so the application icon must be set before the menus are built.
    about->setIcon(QApplication::windowIcon());
}

// Runs each time the Window menu is about to open. A member that is still null is skipped.
void MainWindow::syncWindowMenuChecks() {
    // No tool window exists yet, so none is visible.
    for (QAction* action :
         {flybyEditorAction, scriptEditorAction, depthEditorAction, distanceChartAction, starTableAction})
        if (action) action->setChecked(false);
}
