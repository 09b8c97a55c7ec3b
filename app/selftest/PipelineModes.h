// Command-line checks of the preview pipeline in a hidden main window.
#pragma once

#include <QStringList>

// --selftest-occupancy <image>: preview behaviours on a real image; the findings go to standard output
// (standard error when a check failed), then the summary line.
int runOccupancyMode(const QStringList& args);
// --selftest-flybyopen <project>: the timed opening of the flyby editor on standard output; 1 when the
// project gives no source image.
int runFlybyOpenMode(const QStringList& args);
