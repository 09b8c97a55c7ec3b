// Command-line modes that drive the flyby editor and its depth view without
// showing them. The editor they build has a 400 x 200 backdrop standing for a
// 4000 x 2000 image and loads the script as text from a file.
#pragma once

#include <QStringList>

// --selftest-planview: zoom, Fit and drag framing of a standalone depth view.
// Prints "planview: zoom / Fit / drag framing OK" (or FAILED, with the
// failures on standard error). Status 1 after any failure.
int runPlanViewMode(const QStringList& args);

// --selftest-undo-flyby FILE...: scripted edits of each script or flight are
// undone and redone step by step. Status 1 after any failure.
int runUndoFlybyMode(const QStringList& args);

// --selftest-scriptidentity FILE...: the editor's text of each script, loaded
// again, gives the same text. Status 1 after any failure.
int runScriptIdentityMode(const QStringList& args);

// --selftest-flybyparse INPUT REPORT: a project's (.lvproj) or a script file's
// flyby keeps its path block through the editor. Status 0 kept, 1 lost,
// 2 input unreadable.
int runFlybyParseMode(const QStringList& args);

// --selftest-flyby3dedit FILE: a 3-D flight survives the editor, its partial
// flights, its panels and edits on both surfaces. Status 0 pass, 1 any failure
// or a text that does not parse, 2 file unreadable.
int runFlyby3DEditSelfTest(const QStringList& args);
