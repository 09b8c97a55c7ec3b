// What the flyby editor's depth view draws behind the path: how the stars and the depth map spread
// over depth, and the structure's depth level; with the cache that spares the depth histogram and
// the marker while their inputs hold.
#pragma once

#include "flybyedit/FlybyPlanView.h"

#include "lv_stars.h"

#include <QString>

#include <vector>

// The star-depth histogram: 64 bins over depth 0..1 (a star at depth 1 in bin 63), the fullest bin
// 1; stars with a negative depth are skipped; empty (not 64 zeros) when no star counted.
std::vector<float> starDepthHistogram(const std::vector<lve::Star>& stars, int* counted);

// The depth histogram and structure marker last computed, with the key of their inputs (empty
// forces a recompute).
struct FlybyOccupancyCache {
    QString key;
    std::vector<float> depthHistogram;
    double structureMarker = -1.0;
};
