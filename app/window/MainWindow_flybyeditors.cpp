// The check behind --selftest-flybyopen (the editors themselves are flybyedit/FlybyEditorsController's).
#include "window/MainWindow.h"

#include "selftest/WindowChecks.h"

int MainWindow::selftestFlybyOpen(const QString& projectPath, QString* report) {
    return checkFlybyOpen(*this, projectPath, report);
}
