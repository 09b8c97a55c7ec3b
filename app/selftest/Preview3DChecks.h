// The checks of the 3-D side of the preview, run on a hidden main window on a real image: the OpenGL
// renderer against the processor renderer (gl3d), depth cues and a raised area reaching the 3-D
// scene (struct3d), the post grade reaching 3-D frames and dropped files opening (post3d), and the
// playback frame cache of a flight built on the graphics card (gpulive). Each appends its findings
// to *report (when given) and returns the failure count.
#pragma once

#include <QString>

class MainWindow;

int checkGl3D(MainWindow& w, const QString& path, QString* report);
int checkStruct3D(MainWindow& w, const QString& path, QString* report);
int checkPost3D(MainWindow& w, const QString& path, QString* report);
int checkGpuLive(MainWindow& w, const QString& path, QString* report);

// What the four checks share (Preview3DCommon.cpp).
namespace preview3d {

// The test flights: G with a particle count (gl3d), S (struct3d and post3d), L (gpulive).
QString flightG(int particles);
QString flightS();
QString flightL();

// Loads the image, installs the flight and lets the pipeline compile it and build the scene.
// False, with "  could not load <path>" appended, when the image did not load.
bool commonStart(MainWindow& w, const QString& path, const QString& flight, QString* report);

// Timing loops end after their count or after this many seconds, whichever comes first: on a
// software rasteriser one frame of millions of particles takes seconds.
constexpr double kTimingBudgetSeconds = 20.0;

} // namespace preview3d
