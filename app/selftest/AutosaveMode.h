// Command-line mode that checks autosave and recovery in a hidden main window.
#pragma once

#include <QStringList>

// --selftest-autosave <image file>: runs checkAutosave on the image. Prints the
// findings (standard output when none failed, standard error otherwise) and the verdict line
// "autosave: slim write / guards / recovery / naming OK|FAILED". Status 0 when nothing failed.
int runAutosaveMode(const QStringList& args);
