// Command-line modes that check the 2-D flyby machinery on synthetic inputs
// built in memory: the window a flyby frame shows, the wiggle timing under a
// separate script frame rate, and a timing probe for scaling very large
// backdrop pictures.
#pragma once

#include "lv_render_flyby.h"

#include <QStringList>

namespace flybymodes {

// The first frame index i >= 1 whose wiggle phase is lower than that of frame
// i - 1 (the phase wrapped), or -1 when none is.
int wiggleCycle(const std::vector<lve::FlybyCamera>& frames);

// Sum over three planes and every pixel of |a - b|; a plane that either image
// lacks reads its last plane. False (sum untouched) when the two differ in
// width or height or either holds fewer samples than its size.
bool sumAbsDifference(const lve::Image& a, const lve::Image& b, double& sum);

} // namespace flybymodes

// --selftest-flybyframe: a flyby frame shows the window around the camera
// centre (not the whole image squeezed into the frame), the zoom compounds
// with the frame, the window stays inside the image, and the compiler keeps
// authored centres when a frame size is given. Status 1 after any failure.
int runFlybyFrameMode(const QStringList& args);

// --selftest-wigglefps: a wiggle period written for a script frame rate gives
// the same phases as the equivalent period in clip frames, and a period of P
// frames cycles in P frames. Status 1 after any failure.
int runWiggleFpsSelfTest(const QStringList& args);

// --selftest-backdrop: times scaling a 29566 x 14321 picture to a display
// size directly and through a reduced proxy (on standard error). Status 0, or
// 2 when the picture cannot be allocated.
int runBackdropSelfTest(const QStringList& args);
