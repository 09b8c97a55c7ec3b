// Command-line mode that checks the building and use of a plate solution.
#pragma once

#include <QStringList>

// --selftest-wcsbuild <report file>: builds a fixed gnomonic solution,
// converts a few points and writes the engine's report text and a line end to
// the report file; when that path already exists it refuses to overwrite it
// and prints the text, without the line end, on standard output instead.
// Status 0 when the text contains "PASS", 1 otherwise (also when the report
// cannot be written).
int runWcsBuildMode(const QStringList& args);
