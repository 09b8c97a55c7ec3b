// Command-line modes that check the residual star detector: the companion-wipe
// dial on synthetic clumps (console checks) and the splitting of merged stars
// (a measurement table).
#pragma once

#include <QString>
#include <QStringList>

// The companion-wipe checks on synthetic fields, and measurements of the
// XISF image at imagePath when it is not empty. Prints on standard output,
// failures on standard error; returns the number of failed checks.
int runWipeSelfTest(const QString& imagePath);
// --selftest-wipe [image]: status 0 when every check passed, else 1.
int runWipeMode(const QStringList& args);

// The merged-star splitting table, written to reportPath (overwritten).
// Always returns 0: the table is for reading, nothing is checked.
int runSplitSelfTest(const QString& reportPath);
// --selftest-split <report>
int runSplitMode(const QStringList& args);
