// Star detection settings the self-test modes use on real photographs.
#pragma once

#include "lv_stars.h"

// A gentle threshold and no limit on star size, so that faint and large
// stars of a real photograph are all found; the rest as the detector's defaults.
inline lve::StarDetectParams lvRealImageDetection() {
    lve::StarDetectParams p;
    p.threshold = 3.0f;
    p.minBrightness = 0.02f;
    p.maxStarRadius = 100000;
    return p;
}
