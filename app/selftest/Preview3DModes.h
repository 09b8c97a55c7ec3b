// Command-line modes of the 3-D preview, each on a hidden main window and one image:
// --selftest-gl3d, --selftest-struct3d, --selftest-post3d and --selftest-gpulive.
#pragma once

#include <QStringList>

int runGl3DMode(const QStringList& args);
int runStruct3DMode(const QStringList& args);
int runPost3DMode(const QStringList& args);
int runGpuLiveMode(const QStringList& args);
