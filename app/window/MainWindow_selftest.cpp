// The self-test checks the mode table reaches through the window; their bodies live in app/selftest/.
#include "window/MainWindow.h"

#include "selftest/WindowChecks.h"

// Forwards the window's self-test entry points to free functions that do the checking, passing the
// window along where the check needs one and returning their int result unchanged.
int MainWindow::selftestOccupancy(const QString& path, QString* report) {
    return checkOccupancy(*this, path, report);
}

int MainWindow::selftestAutosave(const QString& path, QString* report) {
    return checkAutosave(*this, path, report);
}

int MainWindow::selftestSliderRanges(const QString& reportPath) {
    return checkSliderRanges(*this, reportPath);
}

int MainWindow::selftestAnchorDistance(const QString& reportPath) {
    return checkAnchorDistance(*this, reportPath);
}

// Takes no window: this check works with the report string alone.
int MainWindow::selftestRecentFiles(QString* report) {
    return checkRecentFiles(report);
}

int MainWindow::selftestGrabOverlayPair(const QString& path, bool dark) {
    return grabOverlayPair(path, dark);
}
