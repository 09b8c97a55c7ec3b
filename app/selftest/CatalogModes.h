// Command-line modes that check the star-distance catalog reader: one file's
// cone query against a scan of every chunk, and a catalog set of a base file
// with its supplements.
#pragma once

#include <QStringList>

// --selftest-catalog <catalog> <ra> <dec> <radius> <report>: opens the
// catalog, runs the cone (magnitude 18) once choosing chunks as usual and once
// reading every chunk, and reports both hit counts with a few sample rows.
// Status 0 when the counts agree, 1 when they differ, 2 when the catalog
// cannot be opened or queried.
int runCatalogSelfTest(const QStringList& args);

// --selftest-catalogset <base> <ra> <dec> <radius> <report> [extra folder]:
// queries the base file alone, then the set of the base and its supplements,
// and, with an extra folder, the set that also looks there (every file must be
// opened once, and no fewer files than without it). Status 0 when the set
// returns at least the base's rows, 1 otherwise, 2 when a catalog cannot be
// opened or queried or a check of the extra folder failed.
int runCatalogSetSelfTest(const QStringList& args);
