// Command-line checks of the depth editor and the engine's depth-edit actions, run without showing a
// window.
#pragma once

#include <QStringList>

// --selftest-depthres: one region edited at working scales 1, 0.5 and 0.25 comes back at full size with
// its feather and effect; one line per scale on standard output, then the failure count.
int runDepthResMode(const QStringList& args);

// --selftest-depthedit <base>: six effects, the region blob's round trip (also without its amounts) and
// a picture of an editor restored from a blob; the report goes to <base>.txt, the picture to
// <base>_editor.png. A report or picture that cannot be written fails the mode.
int runDepthEditMode(const QStringList& args);
