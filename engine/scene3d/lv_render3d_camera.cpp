// Camera basis and projection shared by every 3-D renderer and the frame
// expansion, so that all of them agree on what a camera sees.
#include "lv_render3d.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lve {

namespace {

double length(const Vec3d& v) {
    return std::sqrt(dot(v, v));
}

Vec3d scaled(const Vec3d& v, double s) {
    return {v.x * s, v.y * s, v.z * s};
}

Vec3d cross(const Vec3d& a, const Vec3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

} // namespace

CameraBasis cameraBasis(const Camera3D& cam) {
    CameraBasis b;
    Vec3d f{cam.lookX - cam.posX, cam.lookY - cam.posY, cam.lookZ - cam.posZ};
    const double fl = length(f);
    f = fl < 1e-12 ? Vec3d{0.0, 0.0, 1.0} : scaled(f, 1.0 / fl);

    // World up (0, 1, 0) x forward; degenerate when looking straight along y.
    Vec3d r{f.z, 0.0, -f.x};
    const double rl = length(r);
    r = rl < 1e-9 ? Vec3d{1.0, 0.0, 0.0} : scaled(r, 1.0 / rl);

    Vec3d u = cross(r, f);
    if (cam.roll != 0.0) {
        const double a = cam.roll * std::numbers::pi / 180.0;
        const double c = std::cos(a), s = std::sin(a);
        const Vec3d r2{r.x * c + u.x * s, r.y * c + u.y * s, r.z * c + u.z * s};
        const Vec3d u2{u.x * c - r.x * s, u.y * c - r.y * s, u.z * c - r.z * s};
        r = r2;
        u = u2;
    }
    b.right = r;
    b.up = u;
    b.forward = f;
    return b;
}

CameraBasis rollFreeBasis(const Camera3D& cam) {
    Camera3D flat = cam;
    flat.roll = 0.0;
    return cameraBasis(flat);
}

Projector::Projector(const Camera3D& cam, int outWidth, int outHeight)
    : pos{cam.posX, cam.posY, cam.posZ}, basis(cameraBasis(cam)) {
    const int w = std::max(1, outWidth);
    const int h = std::max(1, outHeight);
    focal = focalPixels(cam.fov, h);
    halfW = 0.5 * w;
    halfH = 0.5 * h;
}

} // namespace lve
