// Command-line modes that check plate solving: a synthetic field made from
// the catalog, a real photograph, and the fit through named points.
#pragma once

#include <QString>
#include <QStringList>

// --selftest-solve-synth <catalog> <ra> <dec> <report>: places the catalog's
// stars (magnitude 15 and brighter) into a 2000 x 1500 frame at 2"/px rotated
// 20 degrees around (ra, dec), solves it without a scale hint and compares.
// Status 0 when the centre is found again within 0.02 degrees, the scale
// within 0.05"/px and at least 70% of the stars matched; 1 when not, when the
// field has fewer than 20 stars or nothing solved; 2 when the catalog cannot
// be opened, the true solution cannot be built, the report path exists
// already or the report cannot be written.
int runSolveSynthTest(const QString& catalogPath, double raDeg, double decDeg, const QString& reportPath);
int runSolveSynthMode(const QStringList& args);

// --selftest-solve <catalog> <xisf image> <ra hint> <dec hint> <report>:
// detects the image's stars, solves them around the hint and reports the
// solution. Status 0 solved, 1 not solved, 2 when the image or the catalog
// cannot be read, the report path exists already or the report cannot be
// written.
int runSolveSelfTest(const QString& catalogPath, const QString& imagePath, double raDeg, double decDeg,
                     const QString& reportPath);
int runSolveMode(const QStringList& args);

// --selftest-manualsolve: fits named points of a 4000 x 3000 fixture (clean
// sets of five and three, and the two points, collinear points and the
// misidentified object that must be refused). Lines on standard output,
// failures on standard error; status 0 when every check passed, else 1.
int runManualSolveSelfTest();
int runManualSolveMode(const QStringList& args);
