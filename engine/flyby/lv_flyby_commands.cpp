// The command table of the flyby script language and its variable
// assignment. Every command checks its argument count, then evaluates its
// arguments left to right, then checks ranges; the first failure reports one
// diagnostic and the command changes nothing and emits nothing.
#include "lv_flyby_compile_internal.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

namespace lve::flybycompile {

namespace {

double clampZoom(double z) {
    return std::clamp(z, kMinZoom, kMaxZoom);
}

// An optional trailing argument: absent (nullopt inside), or evaluated.
struct Optional {
    bool failed = false;
    std::optional<double> value;
};

Optional optionalNumber(Compiler& c, size_t i) {
    Optional o;
    if (c.cmd->args.size() > i) {
        o.value = c.number(i);
        o.failed = !o.value;
    }
    return o;
}

// Argument i into out: a number, or for an integer output a whole number;
// false (reported) when it does not evaluate.
bool evaluateArg(Compiler& c, size_t i, double& out) {
    const auto v = c.number(i);
    if (v) out = *v;
    return bool(v);
}

bool evaluateArg(Compiler& c, size_t i, int64_t& out) {
    const auto v = c.integer(i);
    if (v) out = *v;
    return bool(v);
}

// The leading arguments into outs, left to right, stopping at the first that
// does not evaluate.
template <class... T> bool leadingArgs(Compiler& c, T&... outs) {
    size_t i = 0;
    return (evaluateArg(c, i++, outs) && ...);
}

// Steps 1 .. n of a timed move: apply(t) sets the state for eased time t and
// one frame is emitted; the starting camera is not emitted again.
template <class Apply> void timedMove(Compiler& c, int64_t steps, const Apply& apply) {
    for (int64_t i = 1; i <= steps; ++i) {
        apply(EaseT(double(i) / double(steps), c.ease));
        c.emitFrame();
    }
}

// The step count of a timed move, checked after all its arguments.
bool stepsUsable(Compiler& c, int64_t steps) {
    if (steps < 1) {
        c.report("'" + c.cmd->name + "' steps must be >= 1.");
        return false;
    }
    return c.roomFor(steps);
}

void cmdZoom(Compiler& c) {
    if (!c.exactArgs(1)) return;
    const auto z = c.number(0);
    if (!z) return;
    c.zoom = clampZoom(*z);
    c.clampCentre();
}

void cmdZoomd(Compiler& c) {
    if (!c.exactArgs(1)) return;
    const auto d = c.number(0);
    if (!d) return;
    c.zoom = clampZoom(c.zoom + *d);
    c.clampCentre();
}

void cmdPan(Compiler& c) {
    double dx = 0.0, dy = 0.0;
    if (!c.exactArgs(2) || !leadingArgs(c, dx, dy)) return;
    c.cx += dx / c.zoom;
    c.cy += dy / c.zoom;
    c.clampCentre();
}

// panl, panr, pant, panb: one axis, one sign.
template <int SignX, int SignY> void cmdPanSide(Compiler& c) {
    if (!c.exactArgs(1)) return;
    const auto v = c.number(0);
    if (!v) return;
    c.cx += SignX * *v / c.zoom;
    c.cy += SignY * *v / c.zoom;
    c.clampCentre();
}

void cmdReset(Compiler& c) {
    c.zoom = 1.0;
    c.warp = 0.0;
    c.roll = 0.0;
    c.cx = c.imageW / 2.0;
    c.cy = c.imageH / 2.0;
    c.clampCentre();
}

void cmdRoll(Compiler& c) {
    if (!c.exactArgs(1)) return;
    const auto r = c.number(0);
    if (!r) return;
    c.roll = *r;
}

void cmdEase(Compiler& c) {
    if (!c.exactArgs(1)) return;
    const std::string word = LowerStr(c.cmd->args[0]);
    if (word == "linear")
        c.ease = Ease::Linear;
    else if (word == "in")
        c.ease = Ease::In;
    else if (word == "out")
        c.ease = Ease::Out;
    else if (word == "inout")
        c.ease = Ease::InOut;
    else
        c.report("'ease' must be linear, in, out, or inout.");
}

// setfps and videofps: a frame rate of 1 to 240.
std::optional<int> frameRate(Compiler& c) {
    if (!c.exactArgs(1)) return std::nullopt;
    const auto n = c.integer(0);
    if (!n) return std::nullopt;
    if (*n < 1 || *n > 240) {
        c.report("'" + c.cmd->name + "' must be between 1 and 240.");
        return std::nullopt;
    }
    return int(*n);
}

void cmdSetfps(Compiler& c) {
    if (const auto n = frameRate(c)) c.scriptRate = *n;
}

void cmdVideofps(Compiler& c) {
    if (const auto n = frameRate(c)) c.clipRate = *n;
}

double requestedAmp(double a) {
    return a < 0.0 ? -1.0 : std::min(a, 20.0);
}

int requestedPeriod(int64_t p) {
    return p >= 2 ? int(std::min<int64_t>(p, 600)) : -1;
}

void cmdSway(Compiler& c) {
    if (!c.exactArgs(1)) return;
    if (const auto a = c.number(0)) c.reqSway = *a;
}

void cmdAmp(Compiler& c) {
    if (!c.exactArgs(1)) return;
    if (const auto a = c.number(0)) c.reqAmp = requestedAmp(*a);
}

void cmdPeriod(Compiler& c) {
    if (!c.exactArgs(1)) return;
    if (const auto p = c.integer(0)) c.reqPeriod = requestedPeriod(*p);
}

void cmdMotion(Compiler& c) {
    const size_t n = c.cmd->args.size();
    if (n < 1 || n > 3) {
        c.report("'motion' expects 1 to 3 arguments: <amp> [<period>] [<sway>].");
        return;
    }
    const auto a = c.number(0);
    if (!a) return;
    std::optional<int64_t> p;
    if (n >= 2 && !(p = c.integer(1))) return;
    std::optional<double> s;
    if (n >= 3 && !(s = c.number(2))) return;
    c.reqAmp = requestedAmp(*a);
    if (p) c.reqPeriod = requestedPeriod(*p);
    if (s) c.reqSway = *s;
}

void cmdHold(Compiler& c) {
    if (!c.exactArgs(1)) return;
    const auto n = c.integer(0);
    if (!n) return;
    if (*n < 0) {
        c.report("'hold' frames must be >= 0.");
        return;
    }
    if (!c.roomFor(*n)) return;
    for (int64_t i = 0; i < *n; ++i) c.emitFrame();
}

void cmdUpdate(Compiler& c) {
    if (!c.cmd->args.empty()) {
        c.report("'update' takes no arguments.");
        return;
    }
    if (c.roomFor(1)) c.emitFrame();
}

// Where a timed move goes: each target given is eased to from its value at
// the start; zoom eases geometrically. Zoom, warp and roll end exactly on
// their targets; the centre keeps where the last step put it.
struct Leg {
    std::optional<double> x{}, y{}, zoom{}, warp{}, roll{};
};

void flyLeg(Compiler& c, int64_t steps, const Leg& to) {
    const double x0 = c.cx, y0 = c.cy, z0 = c.zoom, w0 = c.warp, r0 = c.roll;
    timedMove(c, steps, [&](double t) {
        if (to.x) c.cx = x0 + (*to.x - x0) * t;
        if (to.y) c.cy = y0 + (*to.y - y0) * t;
        if (to.zoom) c.zoom = z0 * std::pow(*to.zoom / z0, t);
        if (to.warp) c.warp = w0 + (*to.warp - w0) * t;
        if (to.roll) c.roll = r0 + (*to.roll - r0) * t;
    });
    if (to.zoom) c.zoom = *to.zoom;
    if (to.warp) c.warp = *to.warp;
    if (to.roll) c.roll = *to.roll;
}

void cmdMoveto(Compiler& c) {
    double x = 0.0, y = 0.0;
    int64_t steps = 0;
    if (!c.argRange(3, 4) || !leadingArgs(c, x, y, steps)) return;
    const Optional r = optionalNumber(c, 3);
    if (r.failed || !stepsUsable(c, steps)) return;
    flyLeg(c, steps, {.x = x, .y = y, .roll = r.value});
}

void cmdZoomto(Compiler& c) {
    double z = 0.0;
    int64_t steps = 0;
    if (!c.argRange(2, 3) || !leadingArgs(c, z, steps)) return;
    const Optional r = optionalNumber(c, 2);
    if (r.failed || !stepsUsable(c, steps)) return;
    flyLeg(c, steps, {.zoom = clampZoom(z), .roll = r.value});
}

void cmdRotate(Compiler& c) {
    double degrees = 0.0;
    int64_t steps = 0;
    if (!c.exactArgs(2) || !leadingArgs(c, degrees, steps) || !stepsUsable(c, steps)) return;
    const double r0 = c.roll;
    timedMove(c, steps, [&](double t) { c.roll = r0 + degrees * t; });
}

void cmdFlyto(Compiler& c) {
    double x = 0.0, y = 0.0, warp = 0.0;
    int64_t steps = 0;
    if (!c.argRange(4, 5) || !leadingArgs(c, x, y, steps, warp)) return;
    const Optional r = optionalNumber(c, 4);
    if (r.failed || !stepsUsable(c, steps)) return;
    flyLeg(c, steps, {.x = x, .y = y, .warp = warp / 100.0, .roll = r.value});
}

void cmdFlyin(Compiler& c) {
    double x = 0.0, y = 0.0, zoom = 0.0, warp = 0.0;
    int64_t steps = 0;
    if (!c.argRange(5, 6) || !leadingArgs(c, x, y, steps, zoom, warp)) return;
    const Optional r = optionalNumber(c, 5);
    if (r.failed || !stepsUsable(c, steps)) return;
    flyLeg(c, steps, {.x = x, .y = y, .zoom = clampZoom(zoom), .warp = warp / 100.0, .roll = r.value});
    // The centre as given, before clamping; the next frame clamps it again.
    c.cx = x;
    c.cy = y;
}

// write and writeln show nothing here; a lone $expression is still checked.
void cmdWrite(Compiler& c) {
    std::string text = c.cmd->text;
    Trim(text);
    if (text.empty() || text[0] != '$' || text.find_first_of(" \t") != std::string::npos) return;
    c.evaluate(text);
}

struct Entry {
    std::string_view name;
    void (*run)(Compiler&);
};

constexpr Entry kCommands[] = {
    {"zoom", cmdZoom},           {"zoomd", cmdZoomd},        {"pan", cmdPan},
    {"panl", cmdPanSide<-1, 0>}, {"panr", cmdPanSide<1, 0>}, {"pant", cmdPanSide<0, -1>},
    {"panb", cmdPanSide<0, 1>},  {"reset", cmdReset},        {"home", cmdReset},
    {"roll", cmdRoll},           {"ease", cmdEase},          {"setfps", cmdSetfps},
    {"videofps", cmdVideofps},   {"sway", cmdSway},          {"amp", cmdAmp},
    {"period", cmdPeriod},       {"motion", cmdMotion},      {"hold", cmdHold},
    {"update", cmdUpdate},       {"moveto", cmdMoveto},      {"zoomto", cmdZoomto},
    {"rotate", cmdRotate},       {"flyto", cmdFlyto},        {"flyin", cmdFlyin},
    {"write", cmdWrite},         {"writeln", cmdWrite},
};

bool isNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isNameChar(char c) {
    return isNameStart(c) || (c >= '0' && c <= '9');
}

} // namespace

bool Compiler::runTableCommand() {
    for (const Entry& e : kCommands) {
        if (e.name == cmd->name) {
            e.run(*this);
            return true;
        }
    }
    return false;
}

void Compiler::assign() {
    const std::string& target = cmd->target;
    const std::string name = LowerStr(target.size() > 1 ? target.substr(1) : std::string());
    if (name.empty() || !isNameStart(name[0]) || !std::all_of(name.begin(), name.end(), isNameChar)) {
        report("Invalid variable name '" + target + "'.");
        return;
    }
    if (isReservedFlybyVariable(name)) {
        report("'$" + name + "' is a reserved variable; it cannot be assigned.");
        return;
    }
    if (cmd->text.empty()) {
        report("Assignment has no value to the right of '='.");
        return;
    }
    const auto v = evaluate(cmd->text);
    if (!v) return;
    variables[name] = *v;
}

} // namespace lve::flybycompile
