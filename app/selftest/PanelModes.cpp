/*
 * Runs one panel check on a new main window and turns its failure count into a status; args must
 * not be empty.
 */
#include "selftest/PanelModes.h"

#include "selftest/SelftestReport.h"
#include "selftest/WindowChecks.h"
#include "window/MainWindow.h"

int runSlidersMode(const QStringList& args) {
    MainWindow window;
    return lvStatusForCount(checkSliderRanges(window, args.at(0)));
}

int runAnchorDistMode(const QStringList& args) {
    MainWindow window;
    return lvStatusForCount(checkAnchorDistance(window, args.at(0)));
}
