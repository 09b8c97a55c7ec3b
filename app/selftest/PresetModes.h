// Command-line mode that checks the preset code without a window.
#pragma once

#include <QString>
#include <QStringList>

// --selftest-presets <report>: the scope table, writing, reading with clamping and refusals, the
// limits, the section switches, header peeking, scope lists, bundles and the signed fixture.
// Status 0 when every check passed, 1 otherwise, 2 when the report path already exists.
int runPresetsMode(const QStringList& args);

// The checks for one report path (no guard on the path).
int runPresetsSelfTest(const QString& reportPath);

// The signed fixture the self-test verifies (its signature line included).
QString presetSignedFixture();
