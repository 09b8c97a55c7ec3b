#include "selftest/PanelModes.h"

#include "selftest/SelftestReport.h"
#include "window/MainWindow.h"

int runSlidersMode(const QStringList& args) {
    MainWindow window;
    return lvStatusForCount(window.selftestSliderRanges(args.at(0)));
}

int runAnchorDistMode(const QStringList& args) {
    MainWindow window;
    return lvStatusForCount(window.selftestAnchorDistance(args.at(0)));
}
