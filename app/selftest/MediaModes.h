// Command-line modes that check how media enter the program.
#pragma once

#include <QStringList>

// --selftest-imageload <image file>: decodes one file with the toolkit image
// reader under the start-up allocation limit and prints what it found.
// Status 0 when the image decoded, 1 otherwise.
int runImageLoadMode(const QStringList& args);

// --selftest-ort <report> [model folder]: asks both AI modules whether ONNX
// Runtime and their model files can be used (with a folder, the models
// "lv_dmap.onnx" and "lv_stls.onnx" in it) and writes both answers to the
// report. A missing model file passes; a runtime that cannot be loaded fails.
// Status 0 when both pass, 1 otherwise, 2 when the report path already exists
// (nothing is checked then).
int runOrtMode(const QStringList& args);
