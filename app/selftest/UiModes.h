// Command-line modes that check pieces of the user interface without a person: the icon sheet and the
// start folders of file dialogs, the star-overlay button pair.
#pragma once

#include <QString>
#include <QStringList>

// Draws the twenty shared icons, labelled, on a 672 x 342 sheet in the light or dark theme and saves it
// to path (format from the suffix); prints "wrote <path>" or "FAILED <path>". 0 when saved, else 1.
int runIconSheet(const QString& path, bool dark);

// Checks appcfg::dialogStartPath against a fixed table in the real settings store under the key
// "selftest/dlgdirs", which it removes again, restoring the user's default work folder on every way
// out. Writes a check report; returns the number of failed checks.
int runDlgDirsSelfTest(const QString& reportPath);

// --selftest-icons <picture> [dark]
int runIconsMode(const QStringList& args);
// --selftest-dlgdirs <report>
int runDlgDirsMode(const QStringList& args);
// --selftest-overlaybtn <picture> [dark]
int runOverlayBtnMode(const QStringList& args);
