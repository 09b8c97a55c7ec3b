// The 3-D flight-path text: reading it into a Flight3DPath with line-numbered
// messages, writing it back, recognising it among flyby scripts and checking
// its cameras.
#include "lv_flight3d.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace lve {

namespace flight3d {

namespace {

// Turns flight text into a Flight3DPath and back, one line at a time. Each line is cut by
// cleanLine, its first word picks a branch of parseFlight3DPath, and settings are located by
// findKey and converted by readNumber. Comment lines and camera-script code are kept as raw text
// in the record, so that writeFlight3DPath can put them where the reader files them the same way
// again. Script code is stored here but not run. The helpers share no state; the reader's progress
// lives in a few local flags.
constexpr std::string_view kBlanks = " \t\r\n";

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Decides, for a numeral that does not fit a double, whether it is too large
// (true) or too small (false). [b, e) is the numeral without its sign.
bool numeralOverflows(std::string_view s) {
    // Only the power of ten of the first significant digit is worked out, not the value: 1e400
    // gives 0 + 400, too large, and 0.001e-400 gives -3 - 400 = -403, too small. The answer means
    // something only for a numeral already known not to fit a double.
    size_t i = 0;
    long mag = 0;
    bool seenDigit = false;
    bool afterPoint = false;
    long intDigits = 0;
    long leadingFractionZeros = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '.') {
            afterPoint = true;
        } else if (c >= '0' && c <= '9') {
            if (!seenDigit && c == '0') {
                if (afterPoint) ++leadingFractionZeros;
                continue;
            }
            if (!seenDigit) {
                seenDigit = true;
                if (afterPoint) break; // first significant digit lies after the point
            }
            if (!afterPoint) ++intDigits;
        } else {
            break;
        }
    }
    // 250.7 has three integer digits and gives 2; 0.004 has two zeros after the point and gives
    // -3.
    mag = intDigits > 0 ? intDigits - 1 : -(leadingFractionZeros + 1);
    const size_t ePos = s.find_first_of("eE");
    if (ePos != std::string_view::npos) {
        size_t j = ePos + 1;
        bool negative = false;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) negative = s[j++] == '-';
        long exponent = 0;
        // The cap keeps a long run of exponent digits from overflowing: 100000000 * 10 + 9 still
        // fits in 32 bits.
        for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j)
            exponent = std::min(exponent * 10 + (s[j] - '0'), 100000000L);
        mag += negative ? -exponent : exponent;
    }
    return mag >= 0;
}

// Puts line feeds between lines but none at the end, so the writer adds the last one. An empty
// line added to an empty text leaves no trace.
void appendLine(std::string& to, std::string_view line) {
    if (!to.empty()) to += '\n';
    to += line;
}

// Calls fn(line, 1-based number) for each line; a last line without a line
// feed counts, an empty text has no line.
template <typename Fn> bool forEachLine(std::string_view text, Fn&& fn) {
    // The view passed to fn excludes the line feed but keeps a carriage return before it. When fn
    // returns false the walk ends, which is how the reader stops at its first error.
    size_t start = 0;
    int number = 1;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (!fn(text.substr(start, end - start), number)) return false;
        start = end + 1;
        ++number;
    }
    return true;
}

std::string_view firstWord(std::string_view cleaned) {
    const size_t b = cleaned.find_first_not_of(kBlanks);
    if (b == std::string_view::npos) return {};
    const size_t e = cleaned.find_first_of(kBlanks, b);
    return cleaned.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
}

// True when some blank-separated word of the line begins with `token`.
bool hasToken(std::string_view line, std::string_view token) {
    size_t p = line.find(token);
    while (p != std::string_view::npos) {
        if (p == 0 || isBlank(line[p - 1])) return true;
        p = line.find(token, p + 1);
    }
    return false;
}

// Truncates toward zero after bounding, so that no value (NaN included) can
// overflow the conversion; below `lo` reads as `lo`.
int truncBounded(double v, int lo, int hi) {
    // The negated test catches NaN, for which every ordered comparison is false. With bounds 1 and
    // 64, 7.9 gives 7, 0.5 gives 1 and 200 gives 64.
    if (!(v >= double(lo))) return lo;
    if (v > double(hi)) return hi;
    return int(v);
}

std::string intText(long v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// A value beyond a float's range would turn non-finite in the conversion (which
// is undefined besides), so it reads as 0 like any other non-finite number.
void readFloatKey(std::string_view line, std::string_view name, float& field) {
    double v = 0.0;
    if (!numArg(line, name, v)) return;
    field = std::fabs(v) <= double(std::numeric_limits<float>::max()) ? float(v) : 0.0f;
}

// A missing key leaves the field alone, but an unreadable value arrives from numArg as 0 and is
// raised to `lo`: samples=abc reads as 1.
void readIntKey(std::string_view line, std::string_view name, int& field, int lo, int hi) {
    double v = 0.0;
    if (numArg(line, name, v)) field = truncBounded(v, lo, hi);
}

// Overwrites only what the line names, so the caller must first fill `p` with the camera to
// inherit from: the defaults for path_start, the previous point for a waypoint.
void readCamera(std::string_view line, Flight3DWaypoint& p) {
    vec3Arg(line, "pos", p.posX, p.posY, p.posZ);
    vec3Arg(line, "look", p.lookX, p.lookY, p.lookZ);
    double v = 0.0;
    if (numArg(line, "fov", v)) p.fov = v;
    if (numArg(line, "roll", v)) p.roll = v;
}

// Each word must lead the reader's prefix tests back to the same number; 'linear' matches none of
// them and so becomes 0.
const char* easeName(int ease) {
    switch (ease) {
    case 0:
        return "linear";
    case 1:
        return "in";
    case 2:
        return "out";
    default:
        return "inout";
    }
}

} // namespace

// Trailing blanks stay. The string is changed in place, so a caller that still needs the raw line
// passes a copy.
bool cleanLine(std::string& line) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    const size_t b = line.find_first_not_of(kBlanks);
    if (b == std::string::npos) return false;
    line.erase(0, b);
    return true;
}

std::string num(double x) {
    // to_chars in general format with a precision is specified as printf's %g
    // in the "C" locale, so this is "%.6g" with a decimal point everywhere.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 6);
    return std::string(buf, r.ptr);
}

// No blank may follow the commas, because vec3Arg ends the value at the first space or tab.
std::string vec3(double x, double y, double z) {
    return num(x) + ',' + num(y) + ',' + num(z);
}

// The count returned includes skipped blanks and a leading '+', so that vec3Arg can drop the used
// part and read on.
size_t readNumber(std::string_view text, double& out, bool& finite) {
    out = 0.0;
    finite = true;
    size_t i = 0;
    while (i < text.size() && (isBlank(text[i]) || text[i] == '\v' || text[i] == '\f')) ++i;
    // from_chars takes no leading '+', which the usual conversions accept.
    if (i < text.size() && text[i] == '+') {
        // from_chars accepts a '-' itself, so without this test '+-5' would pass as -5.
        if (i + 1 >= text.size() || text[i + 1] == '-' || text[i + 1] == '+') return 0;
        ++i;
    }
    const char* b = text.data() + i;
    const char* e = text.data() + text.size();
    double v = 0.0;
    const auto r = std::from_chars(b, e, v, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument) return 0;
    const size_t used = size_t(r.ptr - text.data());
    // The numeral is well formed but does not fit; from_chars leaves v alone and points past the
    // numeral, so its text must decide. 1e400 is reported as not finite, 1e-400 as a finite 0.
    if (r.ec == std::errc::result_out_of_range) {
        std::string_view digits(b, size_t(r.ptr - b));
        if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
        finite = !numeralOverflows(digits); // too small a numeral reads as 0
        return used;
    }
    if (!std::isfinite(v)) {
        finite = false;
        return used;
    }
    out = v;
    return used;
}

// In 'star_depth_scale=2 depth_scale=1' a search for depth_scale first hits inside the longer key,
// sees '_' before it and goes on to the second word. When a key is repeated, the first one counts.
size_t findKey(std::string_view line, std::string_view name) {
    size_t p = line.find(name);
    while (p != std::string_view::npos) {
        const size_t eq = p + name.size();
        if (eq < line.size() && line[eq] == '=' && (p == 0 || isBlank(line[p - 1]))) return eq + 1;
        p = line.find(name, p + 1);
    }
    return std::string_view::npos;
}

// The result tells whether the key is there, not whether its number is good: 'fps=abc' gives true
// and 0, so callers with a minimum test the value themselves.
bool numArg(std::string_view line, std::string_view name, double& out) {
    const size_t p = findKey(line, name);
    if (p == std::string_view::npos) return false;
    double v = 0.0;
    bool finite = true;
    readNumber(line.substr(p), v, finite);
    out = finite ? v : 0.0;
    return true;
}

void vec3Arg(std::string_view line, std::string_view name, double& x, double& y, double& z) {
    const size_t p = findKey(line, name);
    if (p == std::string_view::npos) return;
    // The value ends at the next space or tab, so 'pos=1, 2, 3' yields only '1,' and changes
    // nothing. When neither follows, npos - p still reaches past the end and substr takes the
    // rest.
    std::string value(line.substr(p, line.find_first_of(" \t", p) - p));
    std::replace(value.begin(), value.end(), ',', ' ');
    // Collected here first, so that a bad third number cannot leave x and y changed.
    double v[3] = {0.0, 0.0, 0.0};
    std::string_view rest(value);
    for (double& out : v) {
        bool finite = true;
        const size_t used = readNumber(rest, out, finite);
        if (used == 0 || !finite) return;
        rest.remove_prefix(used);
    }
    x = v[0];
    y = v[1];
    z = v[2];
}

} // namespace flight3d

using namespace flight3d;

// Works as a small state machine: `started` is set by path_start, `inBlock` holds between
// path_begin and path_end, `begun` and `closed` stay set once those two lines were seen. Settings
// lines are accepted anywhere before path_begin, even ahead of path_start. A text with no block at
// all is still a flight.
bool parseFlight3DPath(std::string_view text, Flight3DPath& path, std::string* error) {
    // Texts and lists are emptied, but scene, render and star settings, fps and startHold are not,
    // so keys absent from the text leave the caller's values in place. A new record, as in
    // parseScript3D, gives the defaults.
    path.waypoints.clear();
    path.codeBefore.clear();
    path.codeAfter.clear();
    path.preamble.clear();
    path.blockTail.clear();
    path.codeBeforeLines.clear();
    path.codeAfterLines.clear();
    path.waypointLines.clear();

    Flight3DWaypoint prev; // start-camera defaults
    // Comment and blank lines inside the block wait here until the next waypoint takes them as
    // leadingText or path_end as blockTail.
    std::string pending;
    bool started = false, inBlock = false, begun = false, closed = false;
    std::string message;

    // Text and numbers grow together, one number per stored line, so that runFlight3DChunk can
    // report errors by their line in the whole text.
    auto addCode = [&](std::string_view raw, int number) {
        if (closed) {
            appendLine(path.codeAfter, raw);
            path.codeAfterLines.push_back(number);
        } else {
            appendLine(path.codeBefore, raw);
            path.codeBeforeLines.push_back(number);
        }
    };

    const bool linesOk = forEachLine(text, [&](std::string_view raw, int number) {
        std::string cleaned(raw);
        auto fail = [&](std::string_view what) {
            message = "line " + intText(number) + ": " + std::string(what);
            return false;
        };
        if (!cleanLine(cleaned)) {
            if (!started) {
                appendLine(path.preamble, raw);
            } else if (inBlock) {
                appendLine(pending, raw);
            } else if (!raw.empty()) {
                // Empty lines are dropped: as the first line of a chunk one would vanish in
                // appendLine yet still add a number, shifting the numbers of the lines after it.
                addCode(raw, number);
            }
            return true;
        }
        const std::string_view word = firstWord(cleaned);
        const bool pathWord = word == "path_start" || word == "scene" || word == "render" ||
                              word == "stars" || word == "path_begin" || word == "waypoint" ||
                              word == "path_end";
        // Outside the block, once path_start was seen, a line not led by a path word is
        // camera-script code. It is stored unchecked, and its errors appear only when it runs.
        // Inside the block or before path_start the same line is an unknown command.
        if (started && !inBlock && !pathWord) {
            addCode(raw, number);
            return true;
        }
        if (word == "path_start") {
            if (started) return fail("a second 'path_start': a script holds one path");
            if (!hasToken(cleaned, "mode=3d"))
                return fail("this is not a 3D path (path_start is missing mode=3d)");
            readCamera(cleaned, prev);
            double fps = 0.0;
            // A value below 1 is ignored, not raised to 1; 29.97 becomes 29.
            if (numArg(cleaned, "fps", fps) && fps >= 1.0) path.fps = truncBounded(fps, 1, kMaxFlightFps);
            path.start = prev;
            started = true;
        } else if (word == "scene" || word == "render" || word == "stars") {
            if (begun) return fail("'" + std::string(word) + "' must come before path_begin");
            if (word == "scene") {
                readFloatKey(cleaned, "depth_scale", path.scene.depthScale);
                readFloatKey(cleaned, "star_depth_scale", path.scene.starDepthScale);
                readFloatKey(cleaned, "ref_dist", path.scene.refDist);
                readIntKey(cleaned, "particles", path.scene.particles, 1, kMaxSceneParticles);
                readFloatKey(cleaned, "floor", path.scene.floor);
            } else if (word == "render") {
                Render3DParams& r = path.render;
                readFloatKey(cleaned, "structure_3d", r.structure3d);
                readFloatKey(cleaned, "thickness", r.thickness);
                readIntKey(cleaned, "samples", r.samples, 1, kMaxRenderSamples);
                readFloatKey(cleaned, "cloud_size", r.cloudSize);
                readFloatKey(cleaned, "star_max_scale", r.starMaxScale);
                readFloatKey(cleaned, "focus_blur", r.focusBlur);
                readFloatKey(cleaned, "focus_onset", r.focusOnset);
                readFloatKey(cleaned, "exposure", r.exposure);
                readFloatKey(cleaned, "star_exposure", r.starExposure);
                readFloatKey(cleaned, "star_size", r.starSize);
                readIntKey(cleaned, "width", r.width, 1, kMaxRenderSize);
                readIntKey(cleaned, "height", r.height, 1, kMaxRenderSize);
            } else {
                readFloatKey(cleaned, "plane", path.starPlane);
                readFloatKey(cleaned, "range", path.starRange);
                readFloatKey(cleaned, "floatation", path.starFloatation);
            }
        } else if (word == "path_begin") {
            if (!started) return fail("'path_begin' before 'path_start'");
            if (begun) return fail("'path_begin' twice");
            readIntKey(cleaned, "hold", path.startHold, 0, kMaxFlightFrames);
            // `begun` is not cleared at path_end, so a second path_begin or a late settings line
            // is refused.
            inBlock = begun = true;
        } else if (word == "waypoint") {
            if (!inBlock) return fail("'waypoint' outside path_begin/path_end");
            double frames = 0.0;
            // The frame count is required on each waypoint and not inherited; frames=abc arrives
            // as 0 and is refused just as 0.5 is.
            if (!numArg(cleaned, "frames", frames) || !(frames >= 1.0))
                return fail("waypoint needs frames=<n>");
            // The copy carries pos, look, fov and roll over from the previous point; frames, ease
            // and hold are set anew below.
            Flight3DWaypoint wp = prev;
            wp.leadingText = std::move(pending);
            pending.clear();
            readCamera(cleaned, wp);
            wp.hold = 0;
            readIntKey(cleaned, "hold", wp.hold, 0, kMaxFlightFrames);
            wp.frames = truncBounded(frames, 1, kMaxFlightFrames);
            const size_t e = findKey(cleaned, "ease");
            if (e == std::string::npos) {
                wp.ease = 3;
            } else {
                const std::string_view v = std::string_view(cleaned).substr(e);
                // 'inout' must be tested before its own prefix 'in'. A value that starts with none
                // of the three words means linear.
                wp.ease = v.starts_with("inout") ? 3 : v.starts_with("in") ? 1 : v.starts_with("out") ? 2 : 0;
            }
            // The list gets its copy before wp is moved into prev.
            path.waypoints.push_back(wp);
            path.waypointLines.push_back(number);
            prev = std::move(wp);
            prev.leadingText.clear();
        } else if (word == "path_end") {
            if (!inBlock) return fail("'path_end' without 'path_begin'");
            path.blockTail = std::move(pending);
            pending.clear();
            closed = true;
            inBlock = false;
        } else {
            return fail("unknown command '" + std::string(word) + "' in a 3D path");
        }
        return true;
    });

    if (linesOk) {
        if (!started)
            message = "no 'path_start ... mode=3d' line";
        else if (inBlock)
            message = "'path_begin' was never closed by 'path_end'";
        else
            return true;
    }
    if (error) *error = message;
    return false;
}

// The order follows the reader's rules: settings must precede path_begin, and the preamble must
// precede path_start, since comments after that line would come back as codeBefore.
std::string writeFlight3DPath(const Flight3DPath& path) {
    const Scene3DParams sceneDefaults;
    const Render3DParams renderDefaults;
    const Scene3DParams& s = path.scene;
    const Render3DParams& r = path.render;
    std::string out;
    if (!path.preamble.empty()) out += path.preamble + '\n';

    const Flight3DWaypoint& st = path.start;
    out += "path_start version=1 mode=3d fps=" + intText(path.fps) +
           " pos=" + vec3(st.posX, st.posY, st.posZ) + " look=" + vec3(st.lookX, st.lookY, st.lookZ) +
           " fov=" + num(st.fov);
    // The reader starts from roll 0, so leaving it out loses nothing.
    if (st.roll != 0.0) out += " roll=" + num(st.roll);
    out += '\n';

    out += "scene depth_scale=" + num(s.depthScale) + " star_depth_scale=" + num(s.starDepthScale) +
           " ref_dist=" + num(s.refDist) + " particles=" + intText(s.particles);
    // Settings the reader accepts are written whenever they differ from a new
    // record's, so that a flight survives being read and written back.
    if (s.floor != sceneDefaults.floor) out += " floor=" + num(s.floor);
    out += '\n';

    out += "render structure_3d=" + num(r.structure3d) + " thickness=" + num(r.thickness) +
           " samples=" + intText(r.samples) + " cloud_size=" + num(r.cloudSize) +
           " star_max_scale=" + num(r.starMaxScale) + " focus_blur=" + num(r.focusBlur) +
           " focus_onset=" + num(r.focusOnset);
    if (r.exposure != renderDefaults.exposure) out += " exposure=" + num(r.exposure);
    if (r.starExposure != renderDefaults.starExposure) out += " star_exposure=" + num(r.starExposure);
    if (r.starSize != renderDefaults.starSize) out += " star_size=" + num(r.starSize);
    if (r.width != renderDefaults.width) out += " width=" + intText(r.width);
    if (r.height != renderDefaults.height) out += " height=" + intText(r.height);
    out += '\n';

    out += "stars plane=" + num(path.starPlane) + " range=" + num(path.starRange) +
           " floatation=" + num(path.starFloatation) + '\n';

    // Stored texts carry no final line feed, so it is added here, and only when there is text.
    if (!path.codeBefore.empty()) out += path.codeBefore + '\n';
    out += "path_begin";
    if (path.startHold > 0) out += " hold=" + intText(path.startHold);
    out += '\n';

    // Follows the point the reader will inherit from, so fov and roll are written only where they
    // change: after a start of 55, waypoints with 55, 55 and 40 write just fov=40 on the third.
    const Flight3DWaypoint* before = &path.start;
    for (const Flight3DWaypoint& w : path.waypoints) {
        if (!w.leadingText.empty()) out += w.leadingText + '\n';
        out += "  waypoint pos=" + vec3(w.posX, w.posY, w.posZ) + " look=" + vec3(w.lookX, w.lookY, w.lookZ) +
               " frames=" + intText(w.frames) + " ease=" + easeName(w.ease);
        if (!(w.fov == before->fov)) out += " fov=" + num(w.fov);
        if (!(w.roll == before->roll)) out += " roll=" + num(w.roll);
        if (w.hold > 0) out += " hold=" + intText(w.hold);
        out += '\n';
        before = &w;
    }
    if (!path.blockTail.empty()) out += path.blockTail + '\n';
    out += "path_end\n";
    if (!path.codeAfter.empty()) out += path.codeAfter + '\n';
    return out;
}

// The first line beginning with path_start decides alone, so one without mode=3d gives false even
// if a 3D one follows. True does not promise that the text parses.
bool isFlight3DScript(std::string_view text) {
    bool result = false;
    forEachLine(text, [&](std::string_view raw, int) {
        std::string cleaned(raw);
        if (!cleanLine(cleaned) || !std::string_view(cleaned).starts_with("path_start")) return true;
        result = hasToken(cleaned, "mode=3d");
        return false;
    });
    return result;
}

// Compares depth only, for the start camera and the waypoints; cameras set by script code are not
// looked at. The default start gives 0 - (-0.96) = 0.96 and passes, while pos z -0.96 with look z
// -0.9 gives 0.06, under 0.08, and is reported as almost at the camera.
std::vector<std::string> checkFlight3DPath(const Flight3DPath& path) {
    std::vector<std::string> warnings;
    auto check = [&](const Flight3DWaypoint& p, const std::string& label) {
        const double dz = p.lookZ - p.posZ;
        if (dz >= 0.08) return;
        if (dz < 0.0)
            warnings.push_back(label +
                               ": the look target is BEHIND the camera, so the view turns to face backward "
                               "here. Give look a z greater than pos's z.");
        else
            warnings.push_back(label +
                               ": the look target is almost exactly at the camera, so the view direction is "
                               "unstable. Move them further apart.");
    };
    check(path.start, "path_start");
    for (size_t i = 0; i < path.waypoints.size(); ++i)
        check(path.waypoints[i], "waypoint " + intText(long(i + 1)));
    return warnings;
}

} // namespace lve
