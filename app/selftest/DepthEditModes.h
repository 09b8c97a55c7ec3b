// Command-line checks of the depth editor and the engine's depth-edit actions, run without showing a
// window.
#pragma once

#include <QStringList>

// --selftest-undo-depth: the editor's history, effect None with the deferred gizmo, the Peak steps entry
// and the adjustment rows, each on its own window; the collected failures on standard error, the verdict
// on standard output.
int runUndoDepthMode(const QStringList& args);

// --selftest-contour: the Contour and Posterize shapes and the Effect list against its panels.
int runContourMode(const QStringList& args);

// --selftest-depthres: one region edited at working scales 1, 0.5 and 0.25 comes back at full size with
// its feather and effect; one line per scale on standard output, then the failure count.
int runDepthResMode(const QStringList& args);

// --selftest-depthedit <base>: six effects, the region blob's round trip (also without its amounts) and
// a picture of an editor restored from a blob; the report goes to <base>.txt, the picture to
// <base>_editor.png. A report or picture that cannot be written fails the mode.
int runDepthEditMode(const QStringList& args);
