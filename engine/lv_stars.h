// Star records and the star operations of the engine: detection, erasure,
// depth assignment and sprite drawing.
#pragma once

#include <vector>

namespace lve {

// One measured star with its sprite. The sprite colour is pixel-interleaved:
// channel c of sprite pixel (col, row) is at (row * spriteW + col) * spriteChannels + c.
struct Star {
    double x = 0.0; // centroid column; pixel (i, j) has its centre at (i, j)
    double y = 0.0;
    float depth = 0.0f; // 0 far .. 1 near; -1 = not drawn
    float brightness = 0.0f; // peak residual above the local background
    float distancePc = 0.0f; // > 0 only for catalog stars
    int spriteX0 = 0;
    int spriteY0 = 0;
    int spriteW = 0;
    int spriteH = 0;
    int spriteChannels = 0;
    bool excluded = false;
    std::vector<float> spriteColour; // empty = no sprite
    std::vector<float> spriteAlpha; // empty = fully opaque
};

// Settings of both star detectors.
struct StarDetectParams {
    float backgroundScale = 6.0f;
    float threshold = 6.0f;
    float minBrightness = 0.1f;
    int maxStarRadius = 14;
    float companionWipe = 0.0f;
    int companionSpacing = 3;
    float companionProminence = 0.02f;
    float splitPersistence = 0.0f;
    int edgePadCap = 8;
    int maxStars = 2000000;
    bool softEdges = true;
    float edgeGlow = 1.0f;
    float edgeSoftness = 1.0f;
};

// Settings of star depth assignment.
struct StarDepthParams {
    int model = 0; // 0 one plane, 1 by brightness, 2 by list-position hash, 3 catalog
    float plane = 0.5f;
    float range = 0.0f;
    float floatation = 0.0f;
    float pop = 0.2f;
    int keepBrightest = 0;
};

// One disc painted with the sprite eraser.
struct StarErasure {
    double x = 0.0;
    double y = 0.0;
    double radius = 0.0;
    double feather = 0.0;
    int kind = 0; // 0 removed, 1 moved to background, 2 blended into glow
};

// A view over a list of erasures (not owned) with the indices that can touch
// the box last given to its selection.
struct ErasureMask {
    const std::vector<StarErasure>* erasures = nullptr;
    std::vector<int> selected;
};

} // namespace lve
