// The Preferences, About and Help commands.
#include "window/MainWindow.h"
#include "window/panels/StarsPanel.h"

#include "Theme.h"
#include "prefs/AboutDialog.h"
#include "prefs/HelpPage.h"
#include "prefs/PreferencesSession.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QStatusBar>

// Gives the preferences session its access to the window as a set of callbacks, and opens the
// About and Help pages. The snapshot is a callback too, so each call reads the settings as they
// are then, and a panel or check box that does not exist yet counts as off.
void MainWindow::openPreferences() {
    PreferencesHooks hooks;
    hooks.snapshot = [this] {
        return PreferencesSnapshot{
            starsPanel && starsPanel->aiStarSeparationCheck && starsPanel->aiStarSeparationCheck->isChecked(),
            doc.params.starDepthModel, doc.params.syntheticStarsEnabled, double(doc.params.aiDepthWeight)};
    };
    // Results go first, so that the availability refresh sees the state without them.
    hooks.dropStarModelResults = [this] {
        pipeline.dropStarModelResults();
        refreshAiAvailability();
    };
    hooks.dropCatalog = [this] { pipeline.dropCatalog(); };
    hooks.refreshDepthModel = [this] { refreshAiDepthAvailability(); };
    hooks.applyToolbarGroups = [this] { applyToolbarGroupVisibility(); };
    hooks.rerender = [this] { onParamsChanged(); };
    hooks.refreshValueDisplay = [this] { refreshValueDisplay(); };
    runPreferences(this, hooks);
}

void MainWindow::openAboutDialog() {
    showAboutDialog(this);
}

void MainWindow::openHelp() {
    const HelpOpenResult r =
        openHelpPage(QCoreApplication::applicationDirPath(), ThemeManager::instance()->effectiveDark());
    // An empty message leaves the status bar text as it was.
    if (!r.statusMessage.isEmpty()) statusBar()->showMessage(r.statusMessage);
}
