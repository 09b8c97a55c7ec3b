// Command-line modes for the extended star-catalog download.
#pragma once

#include <QStringList>

// --selftest-starpack <word> <word> <destination folder> <report>: downloads
// the pack from the service (LVS_PACK_URL or the built-in one) into the
// folder, waiting at most 120 s, and reports endpoint, folder, progress, the
// outcome, the installed file's size and SHA-256, and the catalogs and
// partial files in the folder. The first two words are not used (the mode
// table has always taken four). Status 0 installed, 1 otherwise.
int runStarPackMode(const QStringList& args);

// --selftest-starpackui <picture> [dark] [downloading]: saves a picture of the
// star pack dialog, in the dark or light theme, at rest or downloading.
// Prints "starpackui: <theme> -> <picture or FAILED>". Status 0 saved.
int runStarPackUiMode(const QStringList& args);
