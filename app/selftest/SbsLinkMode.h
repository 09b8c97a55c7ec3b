// Command-line check of the linked side-by-side preview: both eyes of a pair shown together, zoomed and
// panned as one.
#pragma once

#include <QString>
#include <QStringList>

// Shows a 400 x 200 pair with a red square in the left eye and a green one at the same place in the
// right eye in an 800 x 400 preview, and checks grabs of it at fit, with the linked camera on, and
// after panning. Writes a check report; returns the number of failed checks.
int runSbsLinkSelfTest(const QString& reportPath);

// --selftest-sbslink <report>
int runSbsLinkMode(const QStringList& args);
