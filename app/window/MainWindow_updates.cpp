// The window's side of updating: the flow is its own class (updates/UpdateFlow);
// the window gives it the status bar, the save question, the clean exit and what an installed star
// pack resets.
#include "window/MainWindow.h"

#include "AppSettings.h"
#include "updates/UpdateFlow.h"

#include <QStatusBar>
#include <QTimer>

void MainWindow::setUpUpdates() {
    updateFlow = new UpdateFlow(this, statusBar());
    updateFlow->maybeSaveChanges = [this] { return maybeSaveChanges(); };
    updateFlow->finishCleanExit = [this] { finishCleanExit(); };
    updateFlow->starPackInstalled = [this] { onStarPackInstalled(); };
    if (appcfg::updateAutoCheck()) QTimer::singleShot(2500, this, [this] { checkForUpdates(false); });
}

void MainWindow::checkForUpdates(bool userInitiated) {
    updateFlow->checkForUpdates(userInitiated);
}

int MainWindow::selftestUpdateCheck(const QString& repository, QString* report) {
    return updateFlow->selftestUpdateCheck(repository, report);
}

void MainWindow::openStarPackDialog() {
    updateFlow->openStarPackDialog();
}

void MainWindow::onStarPackInstalled() {
    // Everything opened, matched or placed from the old catalog set goes; the next render reopens the
    // set with the new file.
    pipeline.dropCatalog();
    pipeline.realDepthMessage.clear();
    ++doc.imageGeneration;
    if (imageLoaded()) onParamsChanged();
}
