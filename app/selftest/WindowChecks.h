// The self-test checks that run on a constructed main window (or, for the recent-file lists, on the
// settings store alone). The window keeps one-line forwarders under the names the mode table uses.
#pragma once

#include <QString>

class MainWindow;

// --selftest-occupancy on the image at path: findings appended to *report; the failure count.
int checkOccupancy(MainWindow& w, const QString& path, QString* report);
// --selftest-flybyopen on the project at path: the timed opening of the flyby editor appended to
// *report; 1 when the project gives no source image, else 0.
int checkFlybyOpen(MainWindow& w, const QString& projectPath, QString* report);
// --selftest-autosave on the image at path: findings appended to *report; the failure count.
int checkAutosave(MainWindow& w, const QString& path, QString* report);
// --selftest-sliders: writes a check report; the failure count.
int checkSliderRanges(MainWindow& w, const QString& reportPath);
// --selftest-anchordist: writes a check report; the failure count.
int checkAnchorDistance(MainWindow& w, const QString& reportPath);
// --selftest-recent, in a settings store of its own: one line per failure appended to *report (when
// given); the failure count.
int checkRecentFiles(QString* report);
// --selftest-overlaybtn: the star-overlay button pair enlarged six times in the light or dark theme,
// saved to path; prints "overlaybtn: <theme> -> <path or FAILED>". 0 when saved, else 1.
int grabOverlayPair(const QString& path, bool dark);
