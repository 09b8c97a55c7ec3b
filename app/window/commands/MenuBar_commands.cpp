// The commands the toolbar, the playback and the window follow, the tool windows behind the Window
// menu, and the stable names by which the widget tests find the menus.
#include "window/commands/MenuBar.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include <utility>

// Links the actions and menus built elsewhere in MenuBar to the rest of the window. Other parts
// ask for an action by command or read the checked view and playback state, so the QAction itself
// holds that state and no copy is kept here. Members may still be null: the getters then return
// null, an empty list, false or -1, and the setters do nothing. Tool windows are registered one by
// one in toolWindows and later hidden together.
QAction* MenuBar::command(Command which) const {
    switch (which) {
    case ExportViewCommand:
        return exportViewAction;
    case OpenProjectCommand:
        return openProjectAction;
    case SaveProjectCommand:
        return saveProjectAction;
    case StarOverlayCommand:
        return starOverlayAction;
    case PlayWiggleCommand:
        return playWiggleAction;
    case PlayFlybyCommand:
        return playFlybyAction;
    }
    return nullptr;
}

QList<QAction*> MenuBar::viewActions() const {
    return outputGroup ? outputGroup->actions() : QList<QAction*>();
}

// Returns the number stored as the checked action's data, the same number by which Toolbar matches
// its view buttons. -1 means there is no group or nothing in it is checked.
int MenuBar::checkedView() const {
    if (outputGroup)
        if (const QAction* checked = outputGroup->checkedAction()) return checked->data().toInt();
    return -1;
}

void MenuBar::setViewChecked(int view) {
    if (QAction* action = outputAction(view)) action->setChecked(true);
}

QMenu* MenuBar::overlayFilterChoices() const {
    return overlayFilterMenu;
}

bool MenuBar::playbackChecked() const {
    return (playWiggleAction && playWiggleAction->isChecked()) ||
           (playFlybyAction && playFlybyAction->isChecked());
}

void MenuBar::allowStarOverlay(bool possible) {
    if (!starOverlayAction) return;
    starOverlayAction->setEnabled(possible);
    // Disabling a QAction leaves its checked state alone, so the overlay is switched off
    // explicitly. The isChecked test limits this to an overlay that is on.
    if (!possible && starOverlayAction->isChecked()) starOverlayAction->setChecked(false);
}

// Returns true when the synthetic view has just been disabled while it is still the checked one.
// The action is not unchecked here, so moving to another view is left to the caller.
bool MenuBar::allowSyntheticView(bool on) {
    if (!syntheticViewAction) return false;
    syntheticViewAction->setEnabled(on);
    return !on && syntheticViewAction->isChecked();
}

void MenuBar::setToolWindow(int which, QWidget* window) {
    // An index outside 0 to ToolWindowCount - 1 is ignored. A second call for the same index
    // replaces the earlier window.
    if (which >= 0 && which < ToolWindowCount) toolWindows[static_cast<size_t>(which)] = window;
}

void MenuBar::hideToolWindows() {
    // A QPointer turns null when its widget is destroyed, so a window that is already gone is
    // skipped.
    for (const QPointer<QWidget>& window : toolWindows)
        if (window) window->hide();
}

void MenuBar::nameWidgets() {
    const std::pair<QObject*, const char*> named[] = {
        {fileMenu, "fileMenu"},
        {recentMenu, "recentMenu"},
        {editMenu, "editMenu"},
        {viewMenu, "viewMenu"},
        {windowMenu, "windowMenu"},
        {helpMenu, "helpMenu"},
        {presetsMenu, "presetsMenu"},
        {outputGroup, "outputGroup"},
        {exportViewAction, "exportViewAction"},
        {openProjectAction, "openProjectAction"},
        {saveProjectAction, "saveProjectAction"},
        {saveProjectAsAction, "saveProjectAsAction"},
        {rescaleFlybyAction, "rescaleFlybyAction"},
        {blendStarsAction, "blendStarsAction"},
        {loadFlybyScriptAction, "loadFlybyScriptAction"},
        {loadFlight3DAction, "loadFlight3DAction"},
        {clearFlight3DAction, "clearFlight3DAction"},
        {loadColorDepthProfileAction, "loadColorDepthProfileAction"},
        {saveColorDepthProfileAction, "saveColorDepthProfileAction"},
        {manualSolveAction, "manualSolveAction"},
        {starOverlayAction, "starOverlayAction"},
        {ringSpotlightAction, "ringSpotlightAction"},
        {syntheticViewAction, "syntheticViewAction"},
        {playWiggleAction, "playWiggleAction"},
        {playFlybyAction, "playFlybyAction"},
        {locateInSkyAction, "locateInSkyAction"},
        {overlayFilterGroup, "overlayFilterGroup"},
        {overlayFilterMenu, "overlayFilterMenu"},
        {flybyEditorAction, "flybyEditorAction"},
        {scriptEditorAction, "scriptEditorAction"},
        {depthEditorAction, "depthEditorAction"},
        {distanceChartAction, "distanceChartAction"},
        {starTableAction, "starTableAction"},
        {starPackAction, "starPackAction"},
    };
    // Entries are read when this runs, so an action or menu created afterwards stays unnamed.
    for (const auto& [object, name] : named)
        if (object) object->setObjectName(QLatin1String(name));
}
