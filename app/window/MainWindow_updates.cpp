// The window's side of updating: the flow is its own class (updates/UpdateFlow), made by the window's
// constructor with the status bar, the save question, the clean exit and what an installed star pack
// resets.
#include "window/MainWindow.h"

#include "updates/UpdateFlow.h"

#include <QStatusBar>

void MainWindow::checkForUpdates(bool userInitiated) {
    updateFlow->checkForUpdates(userInitiated);
}

void MainWindow::openStarPackDialog() {
    updateFlow->openStarPackDialog();
}
