// --spike3d: renders a 3-D flight over an astrophotograph to numbered PNG
// frames without a window.
#pragma once

#include "selftest/StarlessCache.h"

#include <QString>
#include <QStringList>

// Renders every frame of the flight script at scriptPath over the XISF image
// at imagePath into outDir as "frame_NNNN.png". The starless layer comes from
// starlessPath when it is not empty, else from the AI cache beside the image,
// else from `ai`, else from classical star detection. Returns 0 when every
// frame was written, 2 for an input error, 1 when a frame cannot be written.
int runSpike3D(const QString& scriptPath, const QString& imagePath, const QString& outDir,
               const QString& starlessPath, const AiStarSeparation& ai = programAiStarSeparation());

// The mode: args are the script, the image, the output folder and, optionally,
// the starless image.
int runSpike3DMode(const QStringList& args);
