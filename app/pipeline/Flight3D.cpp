/*
 * Holds the calculations around rendering a 3-D flight: a text key for the scene inputs, the
 * parameters passed to the renderer, the camera of each stereo eye, the split of processor threads
 * and the status texts. The functions share no state and work from their arguments, apart from
 * asking the machine for its thread count when none is given. For stereo, stereoEyeCamera combines
 * the direction from stereoSideAxis with the distance from stereoBaseline.
 */
#include "pipeline/Flight3D.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <thread>

QString shortestNumber(double x) {
    char buf[64];
    // to_chars writes the shortest digits that read back as the same double, whatever the locale.
    // Different values thus give different texts; a float 0.1 widened to double becomes
    // 0.10000000149011612.
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    return QString::fromLatin1(buf, int(r.ptr - buf));
}

// Two scenes share a key only when all twelve parts agree as text. Convergence is cut to seven
// significant digits, so 0.5 and 0.50000001 count as the same.
QString scene3DKey(const Scene3DKeyInputs& in) {
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|sd%8|%9|%10|%11|c%12")
        .arg(QString::number(in.finalDepthKey), QString::number(in.imageGeneration),
             QString::number(in.detectionKey), QString::number(in.starCount),
             shortestNumber(double(in.scene.depthScale)), shortestNumber(double(in.scene.starDepthScale)),
             shortestNumber(double(in.scene.particles)), QString::number(in.starDepthModel),
             shortestNumber(double(in.starPlane)))
        .arg(shortestNumber(double(in.starRange)), shortestNumber(double(in.starFloatation)),
             QString::number(in.convergence, 'g', 7));
}

// Cameras, frame rate and render settings are not compared, so a change in those alone returns
// false.
bool sceneShapingChanged(const lve::Script3D& a, const lve::Script3D& b) {
    // != is true for a value that is not a number, so such a value always counts as changed.
    const auto differ = [](float x, float y) { return !(x == y); };
    return a.scene.particles != b.scene.particles || differ(a.scene.depthScale, b.scene.depthScale) ||
           differ(a.scene.starDepthScale, b.scene.starDepthScale) ||
           differ(a.scene.refDist, b.scene.refDist) || differ(a.starPlane, b.starPlane) ||
           differ(a.starRange, b.starRange) || differ(a.starFloatation, b.starFloatation);
}

lve::Scene3DParams flightSceneParams(const lve::Script3D& flight, double convergence) {
    lve::Scene3DParams p = flight.scene;
    p.refDepth = float(std::clamp(convergence, 0.0, 1.0));
    return p;
}

// With fallback, a size below 1 keeps the script's own: w 0 and h 1080 change only the height.
// Without it, both values are taken as they are.
lve::Render3DParams flightRenderParams(const lve::Script3D& flight, int w, int h, bool fallback) {
    lve::Render3DParams p = flight.render;
    if (!fallback || w >= 1) p.width = w;
    if (!fallback || h >= 1) p.height = h;
    return p;
}

lve::Vec3d stereoSideAxis(const lve::Camera3D& c) {
    const double dx = c.lookX - c.posX, dy = c.lookY - c.posY, dz = c.lookZ - c.posZ;
    const double len = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (len < 1e-12) return {1.0, 0.0, 0.0};
    const lve::Vec3d f{dx / len, dy / len, dz / len};
    // Length of the view direction's horizontal part. Looking straight up or down leaves it near
    // 0, where the division would fail, so the x axis stands in.
    const double g = std::sqrt(f.x * f.x + f.z * f.z);
    lve::Vec3d s = g >= 1e-9 ? lve::Vec3d{f.z / g, 0.0, -f.x / g} : lve::Vec3d{1.0, 0.0, 0.0};
    if (c.roll != 0.0) {
        const double r = c.roll * std::numbers::pi / 180.0;
        // The cross product of side and view direction is the second axis of the roll plane.
        // Looking along +z, the side is (1, 0, 0) and this is (0, -1, 0), which a roll of 90
        // degrees returns.
        const lve::Vec3d x{s.y * f.z - s.z * f.y, s.z * f.x - s.x * f.z, s.x * f.y - s.y * f.x};
        const double cr = std::cos(r), sr = std::sin(r);
        s = {s.x * cr + x.x * sr, s.y * cr + x.y * sr, s.z * cr + x.z * sr};
    }
    return s;
}

double stereoBaseline(const lve::Camera3D& c, double parallaxAmount, double flightRefDist, int h) {
    const double ref = flightRefDist > 0.001 ? flightRefDist : 0.96;
    // The focal length in pixels. Dividing by it makes a point at the reference distance shift by
    // parallaxAmount pixels between the eyes: height 1080 and fov 90 give 540, so an amount of 27
    // at distance 1 needs a baseline of 0.05.
    const double p = (double(h) * 0.5) / std::tan(c.fov * 0.5 * std::numbers::pi / 180.0);
    double b = parallaxAmount * ref;
    if (p > 1.0) b /= p;
    return b;
}

lve::Camera3D stereoEyeCamera(const lve::Camera3D& c, double eye, double parallaxAmount, double flightRefDist,
                              int h) {
    const lve::Vec3d s = stereoSideAxis(c);
    // Eyes -1 and 1 move half a baseline each, in opposite directions. The look point stays put,
    // so both cameras aim at the same spot.
    const double shift = -eye * 0.5 * stereoBaseline(c, parallaxAmount, flightRefDist, h);
    lve::Camera3D out = c;
    out.posX += s.x * shift;
    out.posY += s.y * shift;
    out.posZ += s.z * shift;
    return out;
}

int render3DThreadShare(int workers, int hardware) {
    const int hw = hardware > 0 ? hardware : std::max(1, int(std::thread::hardware_concurrency()));
    // Rounds down but never below 1: 16 threads for 3 workers give 5 each.
    return std::max(1, hw / std::max(1, workers));
}

// Starts with as many workers as cached and the hardware allow, then tests their memory, counted
// per pixel and thread. With 4 cached and 16 threads that is 4 workers of 4 threads. If only 2
// fit, the plan becomes 2 workers with 1 thread and 8 bands each.
FlightWorkerPlan flightWorkerPlan(int cached, int hardware, int64_t framePixels) {
    const int hw = hardware > 0 ? hardware : std::max(1, int(std::thread::hardware_concurrency()));
    FlightWorkerPlan plan;
    plan.workers = std::max(1, std::min(cached, hw));
    plan.threads = render3DThreadShare(plan.workers, hw);
    const int64_t perWorker = std::max<int64_t>(1, framePixels) * kFlightWorkerBytesPerPixel * plan.threads;
    const int64_t fit = std::max<int64_t>(1, kFlightWorkersBytes / perWorker);
    if (fit >= plan.workers) return plan;
    plan.workers = int(fit);
    plan.threads = 1;
    plan.bands = std::max(1, hw / plan.workers);
    return plan;
}

QString flightTimelineSuffix(const std::vector<lve::Camera3D>& cameras, int i, int pointOffset) {
    // An index outside the list or a segment of 0 or less gives no suffix; segment 2 with offset 1
    // gives ", p3".
    if (i < 0 || size_t(i) >= cameras.size() || cameras[size_t(i)].segment <= 0) return {};
    return QStringLiteral(", p%1").arg(cameras[size_t(i)].segment + pointOffset);
}

QString flight3DCompileStatus(const QString& text, bool ok, const std::string& error, int frames) {
    if (!ok) return QStringLiteral("3D path error - %1").arg(QString::fromStdString(error));
    QString status = QStringLiteral("Compiled: %1 frames (3D flight).").arg(frames);
    lve::Flight3DPath path;
    // Parsed again only to collect warnings; should this fail, the compiled status stands without
    // them.
    if (lve::parseFlight3DPath(text.toStdString(), path)) {
        const std::vector<std::string> warnings = lve::checkFlight3DPath(path);
        if (!warnings.empty()) {
            status += QStringLiteral("  Warning - %1").arg(QString::fromStdString(warnings.front()));
            if (warnings.size() > 1) status += QStringLiteral(" (+%1 more)").arg(warnings.size() - 1);
        }
    }
    return status;
}

QString flight3DScriptStatus(const QString& text) {
    lve::Script3D script;
    std::string error;
    if (!lve::parseScript3D(text.toStdString(), script, &error))
        return QStringLiteral("3D path error - %1").arg(QString::fromStdString(error));
    const int frames = int(script.cameras.size());
    return QStringLiteral("Valid: %1 frames (~%2 s). Turn on View > Play flyby.")
        .arg(frames)
        .arg(QString::number(double(frames) / double(std::max(1, script.fps)), 'f', 1));
}
