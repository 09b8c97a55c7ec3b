// The window's side of the flyby script, as functions a test reaches without a window: the declared
// frame rate, compiling a 2-D script into cameras with the built-in fallback, the status line, the
// flyby frame size and the preview resolution.
#pragma once

#include "lv_render_flyby.h"

#include <QSize>
#include <QString>

#include <vector>

// The frame rate declared on the script's first path_start line (fps=N, 1..240), or 0; for a 3-D
// flight the rate it plays at (24 when it names none).
int scriptDeclaredFps(const QString& script);

// The loop amplitude handed to the compiler: -1 with the loop off, 0 with the loop on but no ongoing
// wiggle, else the wiggle amplitude.
double flybyLoopAmplitude(bool continuousLoop, bool ongoingWiggle, double wiggleAmplitude);

// A 2-D flyby compile and what the status line says about it.
struct FlybyCompile {
    std::vector<lve::FlybyCamera> cameras;
    bool builtIn = false; // the built-in circular flyby stands in
    QString status;
};

// Compiles text for a width x height image (no image: 0 x 0); a blank text, no image, a failing
// compile or one with no cameras gives the built-in flyby of wiggleFrames frames (60 below 1).
FlybyCompile compileFlyby2D(const QString& text, int width, int height, const lve::LVParams& p,
                            bool continuousLoop, bool ongoingWiggle);

// The status line of the stored script: empty, waiting for an image, valid with its length, or the
// first diagnostic.
QString flybyScriptStatus(const QString& text, int width, int height, const lve::LVParams& p);

// The effective flyby frame of a width x height image with the caps frameW, frameH (0 = full);
// each side at least 16; invalid without an image.
QSize flybyFrameSize(int width, int height, int frameW, int frameH);

// The flyby preview resolution: percent / 100 when the setting is above 0; otherwise twice the
// height the image occupies when fitted into the viewport, over the image height, in 0.05..1
// (1 without an image or with no viewport above 119 pixels a side).
double flybyPreviewFraction(int percent, QSize image, QSize viewport);

// The preview resize debounce: true when the automatic fraction f moved more than 15 % away from the
// fraction the frame cache was built with (cacheFraction, 0 = none yet).
bool previewResizeNeedsRebuild(double f, double cacheFraction);

// The status text of a point preview started from point fromPoint (negative counts as 0).
QString pointPreviewMessage(int fromPoint);
