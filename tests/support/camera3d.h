// A 3-D camera from its position, the point it looks at, its roll and its
// field of view. Header-only (engine and GL tests).
#pragma once

#include "lv_render3d.h"

namespace lvtest {

inline lve::Camera3D camera(double px, double py, double pz, double lx, double ly, double lz,
                            double roll = 0.0, double fov = 55.0) {
    lve::Camera3D c;
    c.posX = px;
    c.posY = py;
    c.posZ = pz;
    c.lookX = lx;
    c.lookY = ly;
    c.lookZ = lz;
    c.roll = roll;
    c.fov = fov;
    return c;
}

} // namespace lvtest
