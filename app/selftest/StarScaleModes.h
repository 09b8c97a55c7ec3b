// Command-line modes that check how the point-cloud renderer draws stars.
#pragma once

#include <QStringList>

// --selftest-starbox [image]: renders a masked and a solid test sprite and
// checks that the sprite's square box never shows; with an XISF image it also
// measures the light on the outer ring of the detected sprites' boxes and how
// crowded the boxes are. Status 0 pass, 1 failed, 2 image not loadable.
int runStarBoxMode(const QStringList& args);

// --selftest-scale <image>: checks that a frame rendered at a quarter of the
// size holds the same light and the same star size, relative to the frame, as
// the full-size frame, and measures the preview path that scales its inputs
// first. Status 0 pass, 1 failed, 2 image not loadable.
int runScaleMode(const QStringList& args);
