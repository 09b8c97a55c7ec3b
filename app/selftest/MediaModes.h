// Command-line modes that check how media enter the program.
#pragma once

#include <QStringList>

// --selftest-imageload <image file>: decodes one file with the toolkit image
// reader under the start-up allocation limit and prints what it found.
// Status 0 when the image decoded, 1 otherwise.
int runImageLoadMode(const QStringList& args);
