// The erasure record of the sprite eraser. It lives with the parameter record,
// which stores the erasure list of a document; the stars area acts on it.
#pragma once

namespace lve {

// One disc painted with the sprite eraser.
struct StarErasure {
    double x = 0.0;
    double y = 0.0;
    double radius = 0.0;
    double feather = 0.0;
    int kind = 0; // 0 removed, 1 moved to background, 2 blended into glow
};

} // namespace lve
