// Command-line modes that check project files and the project parameter text without opening a
// window.
#pragma once

#include <QString>
#include <QStringList>

// --selftest-project <project> <report>: describes the project, decodes its embedded images, saves a
// copy beside the report (report + ".roundtrip.lvproj"), reads it back and compares the two.
// 0 when every round-trip check passed, 1 when one failed, 2 when the project or its copy could not
// be read or written.
int runProjectSelfTest(const QString& projectPath, const QString& reportPath);
int runProjectMode(const QStringList& args);

// --selftest-eraseio <report>: round-trips star erasures and a few catalog and anchor fields through
// the parameter text; writes a value report and returns 0.
int runEraseIoSelfTest(const QString& reportPath);
int runEraseIoMode(const QStringList& args);
