// Command-line mode that checks the rescaling of flyby script coordinates.
#pragma once

#include <QStringList>

// --selftest-scc <report file>: scales a fixed script by 2 in x and y and
// checks that exactly its pixel coordinates doubled. Writes the scaled text,
// "---" and "ALL PASS" or "FAIL" to the report file; when that path already
// exists it refuses to overwrite it and prints the same text on standard
// output instead. Status 0 when every check passed, 1 otherwise (also when
// the report cannot be written).
int runSccMode(const QStringList& args);
