// Command-line modes that check the control panel of a main window that is never shown.
#pragma once

#include <QStringList>

// --selftest-sliders <report>: every slider has a range and there are enough of them; returns the
// number of failures.
int runSlidersMode(const QStringList& args);

// --selftest-anchordist <report>: the object-distance controls convert every unit and place the
// structure; returns the number of failures.
int runAnchorDistMode(const QStringList& args);
