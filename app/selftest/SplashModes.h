// Command-line modes around the start scene: a picture of the running splash window, and the check
// that its word mark resolves to the compiled-in Raleway faces.
#pragma once

#include <QStringList>

// --selftest-splash <picture>: shows the splash window, lets it animate for 1.6 s, grabs it and saves
// the picture (format from the suffix). 0 when saved; 1 with a message on standard error otherwise.
int runSplashMode(const QStringList& args);

// --selftest-fonts: prints the resolved family and style of the word mark's light and bold fonts and
// a FAIL line for each family that does not contain "Raleway" (any letter case), then the failure
// count. 0 when both are Raleway, else 1.
int runFontsMode(const QStringList& args);
