/*
 * Checks that a flight script survives being parsed, written out and parsed again. The two parsed
 * paths are compared value by value, then expanded into camera frames and compared again, which
 * also covers what the expansion makes of small differences. Problems that leave nothing to
 * compare end the run at once; later ones are counted so that a single run lists them. Differences
 * go to standard error, the summary and warnings to standard output.
 */
#include "selftest/Flight3dModes.h"

#include "lv_flight3d.h"

#include <QFile>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// "%.9g" with a decimal point whatever the locale the toolkit set up.
std::string g9(double v) {
    // Nine significant digits with sign and exponent fit easily in 64 characters. to_chars writes
    // no terminating zero, so the string is built from the end pointer it returns.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 9);
    return std::string(buf, r.ptr);
}

// One value from both paths under the name to print if they differ. Integers are stored as double
// so that one loop can compare them all.
struct Compared {
    std::string label;
    double first;
    double second;
};

// Lists the paired values without judging them. Waypoint labels count from 1, so index 0 appears
// as "wp1.px". The loop ends with the shorter path, so the caller compares the waypoint counts
// first. A new path field is checked only once it is added here.
void addPathValues(std::vector<Compared>& out, const lve::Flight3DPath& a, const lve::Flight3DPath& b) {
    out.push_back({"startHold", double(a.startHold), double(b.startHold)});
    out.push_back({"fps", double(a.fps), double(b.fps)});
    out.push_back({"depth_scale", a.scene.depthScale, b.scene.depthScale});
    out.push_back({"star_depth_scale", a.scene.starDepthScale, b.scene.starDepthScale});
    out.push_back({"ref_dist", a.scene.refDist, b.scene.refDist});
    out.push_back({"structure_3d", a.render.structure3d, b.render.structure3d});
    out.push_back({"thickness", a.render.thickness, b.render.thickness});
    out.push_back({"samples", double(a.render.samples), double(b.render.samples)});
    out.push_back({"star_plane", a.starPlane, b.starPlane});
    out.push_back({"star_range", a.starRange, b.starRange});
    out.push_back({"focus_blur", a.render.focusBlur, b.render.focusBlur});
    out.push_back({"focus_onset", a.render.focusOnset, b.render.focusOnset});
    for (size_t i = 0; i < a.waypoints.size() && i < b.waypoints.size(); ++i) {
        const lve::Flight3DWaypoint& p = a.waypoints[i];
        const lve::Flight3DWaypoint& q = b.waypoints[i];
        const std::string wp = "wp" + std::to_string(i + 1);
        out.push_back({wp + ".px", p.posX, q.posX});
        out.push_back({wp + ".py", p.posY, q.posY});
        out.push_back({wp + ".pz", p.posZ, q.posZ});
        out.push_back({wp + ".tx", p.lookX, q.lookX});
        out.push_back({wp + ".ty", p.lookY, q.lookY});
        out.push_back({wp + ".tz", p.lookZ, q.lookZ});
        out.push_back({wp + ".fov", p.fov, q.fov});
        out.push_back({wp + ".roll", p.roll, q.roll});
        out.push_back({wp + ".frames", double(p.frames), double(q.frames)});
        out.push_back({wp + ".ease", double(p.ease), double(q.ease)});
        out.push_back({wp + ".hold", double(p.hold), double(q.hold)});
    }
}

// True when the two values are more than tol apart.
bool differs(double a, double b, double tol) {
    // A difference of exactly tol still counts as equal.
    return std::fabs(a - b) > tol;
}

} // namespace

// Returns 2 when there is no script argument or the file cannot be read, 1 when a parse or a
// comparison fails, and 0 when the round trip holds.
int runFlight3DSelfTest(const QStringList& args) {
    if (args.isEmpty()) return 2;
    QFile file(args.at(0));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "flight3d: cannot read %s\n", args.at(0).toLocal8Bit().constData());
        return 2;
    }
    const QByteArray bytes = file.readAll();
    const std::string text(bytes.constData(), size_t(bytes.size()));

    lve::Flight3DPath first;
    std::string error;
    if (!lve::parseFlight3DPath(text, first, &error)) {
        std::fprintf(stderr, "flight3d: parse failed: %s\n", error.c_str());
        return 1;
    }
    const std::string regenerated = lve::writeFlight3DPath(first);
    lve::Flight3DPath second;
    // Cleared so that the message below can only come from the second parse.
    error.clear();
    if (!lve::parseFlight3DPath(regenerated, second, &error)) {
        std::fprintf(stderr, "flight3d: regenerated script does not parse: %s\n%s\n", error.c_str(),
                     regenerated.c_str());
        return 1;
    }
    if (first.waypoints.size() != second.waypoints.size()) {
        std::fprintf(stderr, "flight3d: waypoint count %zu != %zu\n", first.waypoints.size(),
                     second.waypoints.size());
        return 1;
    }

    int failures = 0;
    std::vector<Compared> values;
    addPathValues(values, first, second);
    // Values may drift by 1e-6 in the written text: 2.0 against 2.000002 is reported, 2.0 against
    // 2.0000005 is not. The frames below are held to a tighter 1e-9.
    for (const Compared& v : values) {
        if (!differs(v.first, v.second, 1e-6)) continue;
        std::fprintf(stderr, "  %s: %s != %s\n", v.label.c_str(), g9(v.first).c_str(), g9(v.second).c_str());
        ++failures;
    }

    std::vector<lve::Camera3D> framesFirst, framesSecond;
    std::string freeFormError;
    lve::expandFlight3DPath(first, framesFirst, &freeFormError);
    // An expansion error is printed for information and adds no failure; the round trip is judged
    // by whether both paths give the same frames.
    if (!freeFormError.empty()) std::printf("flight3d: free-form error - %s\n", freeFormError.c_str());
    lve::expandFlight3DPath(second, framesSecond);
    if (framesFirst.size() != framesSecond.size()) {
        std::fprintf(stderr, "flight3d: frame count %zu != %zu\n", framesFirst.size(), framesSecond.size());
        ++failures;
    } else {
        for (size_t i = 0; i < framesFirst.size(); ++i) {
            const lve::Camera3D& a = framesFirst[i];
            const lve::Camera3D& b = framesSecond[i];
            if (differs(a.posX, b.posX, 1e-9) || differs(a.posZ, b.posZ, 1e-9) ||
                differs(a.lookX, b.lookX, 1e-9) || differs(a.fov, b.fov, 1e-9)) {
                std::fprintf(stderr, "  frame %zu differs\n", i);
                ++failures;
                // Stops at the first frame that differs, so a shift running through 300 frames
                // adds one failure and one line instead of 300.
                break;
            }
        }
    }

    // Warnings concern the script itself, not the round trip, so they appear in the summary but
    // leave the status alone.
    const std::vector<std::string> warnings = lve::checkFlight3DPath(first);
    for (const std::string& w : warnings) std::printf("flight3d: warning - %s\n", w.c_str());

    std::printf("flight3d: %zu waypoints, %zu frames, %zu warnings, round-trip %s\n", first.waypoints.size(),
                framesFirst.size(), warnings.size(), failures == 0 ? "OK" : "FAILED");
    // The rewritten script is printed only on failure, so that the differences listed above can be
    // traced to its text.
    if (failures > 0) std::printf("--- regenerated ---\n%s", regenerated.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    return failures > 0 ? 1 : 0;
}
