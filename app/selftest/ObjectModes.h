// Command-line mode that checks the built-in sky-object distance table.
#pragma once

#include <QStringList>

// --selftest-objects: named objects must resolve to distances in their known ranges, every row of the
// table must be found again by its own designation, and a nonsense designation must not resolve.
// Prints each failure and a summary on standard output. Status 0 when nothing failed, 1 otherwise.
int runObjectsMode(const QStringList& args);
