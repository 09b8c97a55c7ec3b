// Command-line mode that checks the Apple spatial-video metadata of exports.
#pragma once

#include <QString>
#include <QStringList>

// --selftest-applespatial <base path>: writes a minimal MP4 to base + ".mp4",
// adds the Apple spatial boxes to it (104 degrees, 63.123 mm, side by side),
// reads the boxes back and writes what it found to base + ".txt".
// Status 0 when every check passed, 1 otherwise, 2 (nothing written) when
// either file already exists. The test file stays on disk.
int runAppleSpatialMode(const QStringList& args);

// The same check for one base path.
int runAppleSpatialSelfTest(const QString& basePath);
