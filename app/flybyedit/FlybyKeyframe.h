// One point of a 2.5-D flyby path and its optional values. The fields carry the names of their keys
// in the script's Interactive Path block; "before" values apply during the move into the point,
// "after" values from the arrival on. The start point keeps its start wiggle in its "before" values.
#pragma once

// An optional value: unset means the point leaves what is already in effect alone.
struct FlybyOpt {
    bool set = false;
    double value = 0.0;
};

struct FlybyKeyframe {
    double x = 0.0; // full-image pixels
    double y = 0.0;
    int move = 2;      // 0 moveto, 1 flyto, 2 flyin, 3 zoomto, 4 stay
    int frames = 60;   // frames of the move into the point
    double zoom = 1.5; // zoom on arrival; only flyin and zoomto change the zoom in effect
    int warp = 30;     // depth warp of the move, percent
    int ease = 3;      // 0 linear, 1 in, 2 out, 3 inout
    int hold = 0;      // frames held after arriving
    FlybyOpt roll;
    FlybyOpt sway_before;
    FlybyOpt amp_before;
    FlybyOpt period_before;
    FlybyOpt fps_before;
    FlybyOpt sway_after;
    FlybyOpt amp_after;
    FlybyOpt period_after;
    FlybyOpt fps_after;
};

namespace flybymove {
constexpr int MoveTo = 0;
constexpr int FlyTo = 1;
constexpr int FlyIn = 2;
constexpr int ZoomTo = 3;
constexpr int Stay = 4;
} // namespace flybymove
