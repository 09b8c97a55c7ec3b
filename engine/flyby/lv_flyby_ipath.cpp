// Expansion of the Interactive Path block of a flyby script (path_start,
// path_begin, waypoint lines, path_end) into plain script commands, with one
// source reference per produced line.
//
// Values that the commands print with "%d" must fit 32 bits: a whole number
// or a rounded coordinate outside that range is refused with "'<key>' is out
// of range." rather than wrapped, and numbers that read as infinite or
// not-a-number are refused as not being numbers, so the compiler never sees a
// value that cannot drive a camera.
#include "lv_flyby_script.h"
#include "lv_flyby_script_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string_view>

namespace lve {

namespace {

constexpr double kMinZoom = 0.05;
constexpr double kMaxZoom = 32.0;

constexpr std::string_view kStartKeys[] = {"version", "fps",  "x",   "y",      "zoom", "ease",
                                           "roll",    "sway", "amp", "period", "hold"};
constexpr std::string_view kWaypointKeys[] = {
    "x",           "y",          "move",       "frames",    "zoom",          "warp",
    "away",        "ease",       "hold",       "roll",      "fps_before",    "fps_after",
    "sway_before", "sway_after", "amp_before", "amp_after", "period_before", "period_after"};

bool inInt32(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// x + 0.5 truncated toward zero, when that fits 32 bits.
std::optional<int> roundedCoordinate(double v) {
    const double t = std::trunc(v + 0.5);
    if (!(t >= double(std::numeric_limits<int32_t>::min()) &&
          t <= double(std::numeric_limits<int32_t>::max())))
        return std::nullopt;
    return int(t);
}

// A finite number that uses the whole value, without overflow or underflow.
bool readFiniteNumber(const std::string& text, double& v) {
    double x = 0.0;
    if (flybytext::readNumberText(text, x) != flybytext::NumberText::Ok || !std::isfinite(x)) return false;
    v = x;
    return true;
}

// The name=value parameters of one path_start or waypoint line, read and
// checked against the line kind's keys, with the readers of their values.
// Every problem is reported at the line being read.
class ParamReader {
public:
    template <size_t N>
    ParamReader(const std::vector<std::string>& tokens, const std::string_view (&keys)[N], int line,
                std::vector<LVFlybyError>& errors)
        : line_(line), errors_(errors) {
        for (size_t t = 1; t < tokens.size(); ++t) {
            const std::string& token = tokens[t];
            const size_t eq = token.find('=');
            if (eq == std::string::npos || eq == 0) {
                report(String::Format("'%s' is not a name=value parameter.", token));
                continue;
            }
            const std::string name = LowerStr(token.substr(0, eq));
            if (std::find(std::begin(keys), std::end(keys), name) == std::end(keys)) {
                report(String::Format("Unknown parameter '%s'.", name));
                continue;
            }
            values_[name] = token.substr(eq + 1);
        }
    }

    void report(const std::string& message) { errors_.push_back(LVFlybyError{line_, message}); }

    bool has(const std::string& key) const { return values_.count(key) != 0; }
    const std::string& value(const std::string& key) const { return values_.at(key); }

    bool requiredNumber(const std::string& key, double& v) {
        if (!has(key)) {
            report(String::Format("Missing '%s'.", key));
            return false;
        }
        if (!readFiniteNumber(value(key), v)) {
            report(String::Format("'%s' must be a number.", key));
            return false;
        }
        return true;
    }

    // A required number printed with "%d" after rounding (x + 0.5 truncated).
    bool requiredCoordinate(const std::string& key, int& v) {
        double d = 0.0;
        if (!requiredNumber(key, d)) return false;
        const std::optional<int> r = roundedCoordinate(d);
        if (!r) {
            report(String::Format("'%s' is out of range.", key));
            return false;
        }
        v = *r;
        return true;
    }

    bool requiredWhole(const std::string& key, int& v) {
        if (!has(key)) {
            report(String::Format("Missing '%s'.", key));
            return false;
        }
        int64_t w = 0;
        if (!ParseInt(value(key), w)) {
            report(String::Format("'%s' must be a whole number.", key));
            return false;
        }
        if (!inInt32(w)) {
            report(String::Format("'%s' is out of range.", key));
            return false;
        }
        v = int(w);
        return true;
    }

    // The lower-cased ease word, when given and one of the four.
    bool ease(std::string& word) {
        if (!has("ease")) {
            report("Missing 'ease'.");
            return false;
        }
        word = LowerStr(value("ease"));
        if (word != "linear" && word != "in" && word != "out" && word != "inout") {
            report("'ease' must be linear, in, out, or inout.");
            return false;
        }
        return true;
    }

    // An absent key is simply absent; a bad value is reported and counts as absent.
    std::optional<double> optionalNumber(const std::string& key) {
        if (!has(key)) return std::nullopt;
        double v = 0.0;
        if (!readFiniteNumber(value(key), v)) {
            report(String::Format("'%s' must be a number.", key));
            return std::nullopt;
        }
        return v;
    }

    // An optional number printed with "%d" after rounding (value + 0.5 truncated).
    std::optional<int> optionalRounded(const std::string& key) {
        const std::optional<double> v = optionalNumber(key);
        if (!v) return std::nullopt;
        const std::optional<int> r = roundedCoordinate(*v);
        if (!r) report(String::Format("'%s' is out of range.", key));
        return r;
    }

private:
    int line_;
    std::vector<LVFlybyError>& errors_;
    std::map<std::string, std::string> values_;
};

// The expanded text with one reference per line it holds.
class Output {
public:
    explicit Output(std::vector<LVFlybySrcRef>& refs) : refs_(refs) {}

    // Appends text, which ends with a line feed, and one reference per line feed in it.
    void appendLines(const std::string& text, int waypoint, int line) {
        text_ += text;
        const auto n = std::count(text.begin(), text.end(), '\n');
        for (std::ptrdiff_t i = 0; i < n; ++i) refs_.push_back(LVFlybySrcRef{waypoint, line});
    }
    // Appends one command line: the formatted text and a line feed.
    void command(const std::string& text, int waypoint, int line) {
        appendLines(text + "\n", waypoint, line);
    }

    std::string& text() { return text_; }

private:
    std::string text_;
    std::vector<LVFlybySrcRef>& refs_;
};

std::string zoomRangeMessage() {
    return String::Format("'zoom' must be %.2f to %.0f.", kMinZoom, kMaxZoom);
}

bool zoomInRange(double z) {
    return z >= kMinZoom && z <= kMaxZoom;
}

// The commands of the path_start line: the start point and the settings that
// hold from it on.
void startCommands(const std::vector<std::string>& tokens, int line, Output& out,
                   std::vector<LVFlybyError>& errors) {
    ParamReader p(tokens, kStartKeys, line, errors);
    int x = 0;
    int y = 0;
    double zoom = 0.0;
    std::string ease;
    const bool okX = p.requiredCoordinate("x", x);
    const bool okY = p.requiredCoordinate("y", y);
    const bool okZoom = p.requiredNumber("zoom", zoom);
    const bool okEase = p.ease(ease);
    if (!(okX && okY && okZoom && okEase)) return;

    const int wp = 1;
    if (!zoomInRange(zoom)) p.report(zoomRangeMessage());
    if (p.has("fps")) {
        int64_t fps = 0;
        if (ParseInt(p.value("fps"), fps) && fps >= 1 && fps <= 240)
            out.command(String::Format("videofps: %d", fps), wp, line);
        else
            p.report("'fps' must be 1 to 240.");
    }
    if (const std::optional<double> sway = p.optionalNumber("sway"))
        out.command(String::Format("sway: %.6g", *sway), wp, line);
    if (const std::optional<double> amp = p.optionalNumber("amp"))
        out.command(String::Format("amp: %.6g", *amp), wp, line);
    if (p.has("period")) {
        int64_t period = 0;
        if (!ParseInt(p.value("period"), period))
            p.report("'period' must be a whole number.");
        else if (!inInt32(period))
            p.report("'period' is out of range.");
        else
            out.command(String::Format("period: %d", period), wp, line);
    }
    if (const std::optional<double> roll = p.optionalNumber("roll"))
        out.command(String::Format("roll: %.6g", *roll), wp, line);
    out.command(String::Format("ease: %s", ease), wp, line);
    out.command(String::Format("zoom: %.3f", zoom), wp, line);
    out.command(String::Format("moveto: %d %d 1", x, y), wp, line);
    if (p.has("hold")) {
        int64_t hold = 0;
        if (!ParseInt(p.value("hold"), hold))
            p.report("'hold' must be a whole number.");
        else if (hold > std::numeric_limits<int32_t>::max())
            p.report("'hold' is out of range.");
        else if (hold > 0)
            out.command(String::Format("hold: %d", hold), wp, line);
    }
}

// The commands of one waypoint line, point number k.
void pointCommands(const std::vector<std::string>& tokens, int k, int line, Output& out,
                   std::vector<LVFlybyError>& errors) {
    ParamReader p(tokens, kWaypointKeys, line, errors);
    int x = 0;
    int y = 0;
    const bool okX = p.requiredCoordinate("x", x);
    const bool okY = p.requiredCoordinate("y", y);

    std::string move;
    bool okMove = false;
    if (!p.has("move")) {
        p.report("Missing 'move'.");
    } else {
        move = LowerStr(p.value("move"));
        okMove = move == "moveto" || move == "flyto" || move == "flyin" || move == "zoomto" || move == "stay";
        if (!okMove) p.report("'move' must be moveto, flyto, flyin, zoomto, or stay.");
    }

    int frames = 0;
    const bool okFrames = p.requiredWhole("frames", frames);
    double zoom = 0.0;
    const bool okZoom = p.requiredNumber("zoom", zoom);

    double warp = 0.0;
    bool okWarp = false;
    const char* warpKey = p.has("warp") ? "warp" : (p.has("away") ? "away" : nullptr);
    if (!warpKey) {
        p.report("Missing 'warp'.");
    } else {
        okWarp = readFiniteNumber(p.value(warpKey), warp);
        if (!okWarp) p.report("'warp' must be a number.");
    }

    std::string ease;
    const bool okEase = p.ease(ease);
    int hold = 0;
    const bool okHold = p.requiredWhole("hold", hold);
    if (!(okX && okY && okMove && okFrames && okZoom && okWarp && okEase && okHold)) return;

    if (frames < 1) p.report("'frames' must be >= 1.");
    if (!zoomInRange(zoom)) p.report(zoomRangeMessage());
    if (!(warp >= 0.0 && warp <= 100.0)) p.report("'away' must be 0 to 100.");
    if (hold < 0) p.report("'hold' must be >= 0.");

    if (const std::optional<int> v = p.optionalRounded("fps_before"))
        out.command(String::Format("setfps: %d", *v), k, line);
    if (const std::optional<double> v = p.optionalNumber("sway_before"))
        out.command(String::Format("sway: %.6g", *v), k, line);
    if (const std::optional<double> v = p.optionalNumber("amp_before"))
        out.command(String::Format("amp: %.6g", *v), k, line);
    if (const std::optional<int> v = p.optionalRounded("period_before"))
        out.command(String::Format("period: %d", *v), k, line);

    out.command(String::Format("ease: %s", ease), k, line);
    const std::optional<double> roll = p.optionalNumber("roll");
    const std::string rollSuffix = roll ? String::Format(" %.6g", *roll) : std::string();
    if (move == "moveto") {
        out.command(String::Format("moveto: %d %d %d", x, y, frames) + rollSuffix, k, line);
    } else if (move == "flyto") {
        out.command(String::Format("flyto: %d %d %d %.0f", x, y, frames, warp) + rollSuffix, k, line);
    } else if (move == "flyin") {
        out.command(String::Format("flyin: %d %d %d %.3f %.0f", x, y, frames, zoom, warp) + rollSuffix, k,
                    line);
    } else if (move == "zoomto") {
        out.command(String::Format("zoomto: %.3f %d", zoom, frames) + rollSuffix, k, line);
    } else { // stay
        if (roll) out.command(String::Format("roll: %.6g", *roll), k, line);
        if (frames > 0) out.command(String::Format("hold: %d", frames), k, line);
    }

    if (const std::optional<int> v = p.optionalRounded("fps_after"))
        out.command(String::Format("setfps: %d", *v), k, line);
    if (const std::optional<double> v = p.optionalNumber("sway_after"))
        out.command(String::Format("sway: %.6g", *v), k, line);
    if (const std::optional<double> v = p.optionalNumber("amp_after"))
        out.command(String::Format("amp: %.6g", *v), k, line);
    if (const std::optional<int> v = p.optionalRounded("period_after"))
        out.command(String::Format("period: %d", *v), k, line);
    if (hold > 0) out.command(String::Format("hold: %d", hold), k, line);
}

// The script's lines: the text after the last line feed is a line too.
std::vector<std::string> splitLines(const std::string& script) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t nl = script.find('\n', start);
        if (nl == std::string::npos) {
            lines.emplace_back(script, start);
            return lines;
        }
        lines.emplace_back(script, start, nl - start);
        start = nl + 1;
    }
}

std::vector<std::string> tokensOf(const std::string& line) {
    std::vector<std::string> tokens;
    Tokenize(line, tokens);
    return tokens;
}

// The first token of a line as Tokenize cuts it, lower-cased; empty for a
// blank or comment-only line. Only the first token is copied.
std::string keywordOf(const std::string& line) {
    const size_t end = std::min(line.find('#'), line.size());
    const auto isSeparator = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ':';
    };
    size_t b = 0;
    while (b < end && isSeparator(line[b])) ++b;
    size_t e = b;
    while (e < end && !isSeparator(line[e])) ++e;
    return LowerStr(line.substr(b, e - b));
}

bool isBlockKeyword(const std::string& kw) {
    return kw == "path_start" || kw == "path_begin" || kw == "path_end" || kw == "waypoint";
}

} // namespace

bool LVFlybyScript::ExpandGraphicBlock(const std::string& script, std::string& out,
                                       std::vector<LVFlybyError>& errors,
                                       std::vector<LVFlybySrcRef>* srcRefs) {
    if (srcRefs) srcRefs->clear();
    const std::vector<std::string> lines = splitLines(script);
    const int count = int(std::min<size_t>(lines.size(), size_t(std::numeric_limits<int32_t>::max())));

    std::vector<std::string> keywords(static_cast<size_t>(count), std::string());
    bool anyBlockKeyword = false;
    for (int i = 0; i < count; ++i) {
        keywords[size_t(i)] = keywordOf(lines[size_t(i)]);
        anyBlockKeyword = anyBlockKeyword || isBlockKeyword(keywords[size_t(i)]);
    }

    if (!anyBlockKeyword) {
        out = script;
        if (srcRefs) {
            srcRefs->reserve(size_t(count));
            for (int n = 1; n <= count; ++n) srcRefs->push_back(LVFlybySrcRef{-1, n});
        }
        return true;
    }

    // Structure: at most one of each block line, begin and end paired and in
    // order, and path_start the first command of the script.
    const size_t errorsOnEntry = errors.size();
    int firstKeywordLine = 0;
    int startCount = 0, beginCount = 0, endCount = 0;
    int startLine = 0, beginLine = 0, endLine = 0;
    for (int i = 0; i < count; ++i) {
        const std::string& kw = keywords[size_t(i)];
        const int n = i + 1;
        if (!kw.empty() && firstKeywordLine == 0) firstKeywordLine = n;
        if (kw == "path_start" && startCount++ == 0) startLine = n;
        if (kw == "path_begin" && beginCount++ == 0) beginLine = n;
        if (kw == "path_end" && endCount++ == 0) endLine = n;
    }
    if (startCount > 1) errors.push_back({startLine, "Only one 'path_start' is allowed."});
    if (beginCount > 1) errors.push_back({beginLine, "Only one 'path_begin' is allowed."});
    if (endCount > 1) errors.push_back({endLine, "Only one 'path_end' is allowed."});
    if ((beginCount > 0) != (endCount > 0))
        errors.push_back(
            {beginCount > 0 ? beginLine : endLine, "'path_begin' and 'path_end' must be paired."});
    if (beginCount > 0 && endCount > 0 && endLine < beginLine)
        errors.push_back({endLine, "'path_end' appears before 'path_begin'."});
    if (startCount > 0 && firstKeywordLine != startLine)
        errors.push_back(
            {firstKeywordLine, "No code may appear above 'path_start' (it must be the first command)."});
    if (errors.size() != errorsOnEntry) {
        out = script;
        return false;
    }

    // Walk: the start line and each waypoint become commands, every other
    // line outside the block is copied.
    std::vector<LVFlybySrcRef> refs;
    Output result(refs);
    const std::string header = "# Waypoint #%d\n#\n";
    for (int n = 1; n <= count; ++n) {
        const size_t i = size_t(n - 1);
        if (n == startLine) {
            result.appendLines(String::Format(header.c_str(), 1), 1, n);
            startCommands(tokensOf(lines[i]), n, result, errors);
            result.appendLines("\n", 1, n);
        } else if (n == beginLine) {
            int k = 2;
            for (int m = beginLine + 1; m < endLine; ++m) {
                const std::string& kw = keywords[size_t(m - 1)];
                if (kw.empty()) continue;
                if (kw != "waypoint") {
                    errors.push_back({m, "Only 'waypoint' lines are allowed inside path_begin/path_end."});
                    continue;
                }
                result.appendLines(String::Format(header.c_str(), k), k, m);
                pointCommands(tokensOf(lines[size_t(m - 1)]), k, m, result, errors);
                result.appendLines("\n", k, m);
                ++k;
            }
        } else if (beginLine > 0 && n > beginLine && n <= endLine) {
            // Inside the block: already produced when path_begin was reached.
        } else if (keywords[i] == "waypoint") {
            errors.push_back({n, "'waypoint' must be inside path_begin/path_end."});
        } else {
            result.appendLines(lines[i] + "\n", -1, n);
        }
    }

    if (errors.size() != errorsOnEntry) {
        out = script;
        return false;
    }
    out = std::move(result.text());
    if (srcRefs) *srcRefs = std::move(refs);
    return true;
}

} // namespace lve
