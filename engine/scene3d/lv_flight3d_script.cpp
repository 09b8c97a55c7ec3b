// The camera script of 3-D flights (variables, arithmetic, loops and camera
// moves) and the expansion of a whole flight into one camera per frame.
#include "lv_flight3d.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace lve {

namespace flight3d {

namespace {

// Runs camera-script text and turns a whole flight into its list of cameras. parseScript3D reads
// the text, expandFlight3DPath lays out the frames, and runFlight3DChunk executes the free code
// before and after the waypoints, evaluating arguments with Expr. One Flight3DState carries the
// camera and variables from the first chunk to the second, so the order of these steps decides the
// result. Frames are appended to one shared list, and a move that leaves the finite range has its
// frames taken back. The first error ends the expansion.
const std::string kTooManyFrames = "the flight has more than " + std::to_string(kMaxFlightFrames) + " frames";

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Signs are left out because they belong to a number only right after its e or E; atom tests for
// that itself.
bool isDigitRunChar(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E';
}

// Maps progress 0..1 onto 0..1, and s = 1 gives 1 in each case, so a move ends on its target. For
// case 3 the halves meet at 0.5: 0.25 gives 0.125, and 0.75 gives 1 - 2 * 0.0625 = 0.875.
double easeValue(int ease, double s) {
    switch (ease) {
    case 1:
        return s * s;
    case 2:
        return 1.0 - (1.0 - s) * (1.0 - s);
    case 3:
        return s < 0.5 ? 2.0 * s * s : 1.0 - 2.0 * (1.0 - s) * (1.0 - s);
    default:
        return s;
    }
}

bool finiteCamera(const Camera3D& c) {
    return std::isfinite(c.posX) && std::isfinite(c.posY) && std::isfinite(c.posZ) &&
           std::isfinite(c.lookX) && std::isfinite(c.lookY) && std::isfinite(c.lookZ) &&
           std::isfinite(c.roll) && std::isfinite(c.fov);
}

// True when the cameras from `first` on are all finite.
bool finiteFrom(const std::vector<Camera3D>& cameras, size_t first) {
    for (size_t i = first; i < cameras.size(); ++i)
        if (!finiteCamera(cameras[i])) return false;
    return true;
}

const std::string kNotFinite = "the camera leaves the range of finite numbers";

// Frames still allowed before the list reaches kMaxFlightFrames.
double roomLeft(const std::vector<Camera3D>& cameras) {
    // A double, so that a count from a script can be compared before it is converted; a huge value
    // would overflow an int.
    return double(kMaxFlightFrames) - double(cameras.size());
}

// Appends the n frames of an eased move from `from` to `to` (the start itself
// is not repeated; the last frame is computed at f = 1).
void appendMove(const Camera3D& from, const Camera3D& to, int n, int ease, int segment,
                std::vector<Camera3D>& cameras) {
    // n must be at least 1, which the callers see to. A linear move from 0 to 8 in 4 frames gives
    // 2, 4, 6 and 8. Each frame is computed from the two ends, not from the frame before, so
    // rounding does not add up.
    for (int i = 1; i <= n; ++i) {
        const double f = easeValue(ease, double(i) / double(n));
        Camera3D c;
        c.posX = from.posX + (to.posX - from.posX) * f;
        c.posY = from.posY + (to.posY - from.posY) * f;
        c.posZ = from.posZ + (to.posZ - from.posZ) * f;
        c.lookX = from.lookX + (to.lookX - from.lookX) * f;
        c.lookY = from.lookY + (to.lookY - from.lookY) * f;
        c.lookZ = from.lookZ + (to.lookZ - from.lookZ) * f;
        c.roll = from.roll + (to.roll - from.roll) * f;
        c.fov = from.fov + (to.fov - from.fov) * f;
        c.segment = segment;
        cameras.push_back(c);
    }
}

// Splits a command's arguments at spaces and tabs outside parentheses.
std::vector<std::string_view> splitArguments(std::string_view rest) {
    // '1 (2 + 3) 4' gives three arguments. '1 + 2' also gives three, and the lone '+' is no valid
    // expression, so arithmetic containing blanks needs parentheses. The views point into the
    // caller's line.
    std::vector<std::string_view> tokens;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if ((c == ' ' || c == '\t') && depth <= 0) {
            if (i > start) tokens.push_back(rest.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < rest.size()) tokens.push_back(rest.substr(start)); // an unclosed '(' runs to the end
    return tokens;
}

// `needs` is the least number of arguments. Extra ones are ignored, but they too must evaluate
// when `needs` is above 0. With 0 a failed argument does no harm, which lets 'ease in' through
// although 'in' is no expression.
struct Command {
    const char* name;
    size_t needs;
    const char* usage;
};

// The command table, in lookup order. `ease` checks its own word.
constexpr Command kCommands[] = {
    {"repeat", 1, "repeat <count>"},
    {"end", 0, ""},
    {"campos", 3, "campos <x> <y> <z>"},
    {"lookat", 3, "lookat <x> <y> <z>"},
    {"fov", 1, "fov <degrees>"},
    {"roll", 1, "roll <degrees>"},
    {"setfps", 1, "setfps <n>"},
    {"ease", 0, ""},
    {"update", 0, ""},
    {"hold", 1, "hold <frames>"},
    {"camto", 4, "camto: <x> <y> <z> <frames>"},
    {"lookto", 4, "lookto: <x> <y> <z> <frames>"},
    {"flyto", 7, "flyto: <camx> <camy> <camz> <lookx> <looky> <lookz> <frames>"},
    {"fovto", 2, "fovto: <degrees> <frames>"},
    {"rollto", 2, "rollto: <degrees> <frames>"},
    {"dolly", 2, "dolly: <distance> <frames>"},
    {"orbit", 2, "orbit: <degrees> <frames>"},
};

} // namespace

void Expr::skipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
}

// Keeps infinity and NaN out of further arithmetic: the expression is marked invalid and
// evaluation goes on with 0.
double Expr::checked(double v) {
    if (std::isfinite(v)) return v;
    valid_ = false;
    return 0.0;
}

// Resets the cursor first, so the same Expr can be evaluated again. Text left over after the sum
// makes it invalid: '1 2' stops at the 2.
double Expr::whole(bool& valid) {
    pos_ = 0;
    valid_ = true;
    depth_ = 0;
    const double v = sum();
    skipBlanks();
    valid = valid_ && pos_ == text_.size();
    return v;
}

// Looping gives left-to-right order, 8 - 3 - 2 = 3, and keeps long sums from using up nesting.
// Products bind tighter because each operand here is a whole term.
double Expr::sum() {
    double v = term();
    for (;;) {
        skipBlanks();
        if (pos_ >= text_.size() || (text_[pos_] != '+' && text_[pos_] != '-')) return v;
        const bool plus = text_[pos_++] == '+';
        const double r = term();
        v = checked(plus ? v + r : v - r);
    }
}

double Expr::term() {
    double v = atom();
    for (;;) {
        skipBlanks();
        if (pos_ >= text_.size() || (text_[pos_] != '*' && text_[pos_] != '/')) return v;
        const bool times = text_[pos_++] == '*';
        const double r = atom();
        // Dividing by zero gives 0 and is not an error; an overflowing quotient or product makes
        // the expression invalid.
        v = times ? checked(v * r) : (r == 0.0 ? 0.0 : checked(v / r));
    }
}

double Expr::atom() {
    // Nesting (parentheses, repeated signs) is bounded so that no text can
    // exhaust the stack.
    if (depth_ >= kMaxExprNesting) {
        // Moving to the end of the text makes the waiting calls of sum, term and atom find nothing
        // more to read and return.
        valid_ = false;
        pos_ = text_.size();
        return 0.0;
    }
    ++depth_;
    // Undoes the count on every way out, so depth_ measures nesting and not the number of
    // operands: 1 + 1 + 1 never goes beyond depth 1.
    struct Leave {
        int& d;
        ~Leave() { --d; }
    } leave{depth_};

    skipBlanks();
    if (pos_ >= text_.size()) {
        valid_ = false;
        return 0.0;
    }
    const char c = text_[pos_];
    if (c == '-') {
        ++pos_;
        // The minus takes just the next operand, so -2 * 3 is (-2) * 3, and 2 * -3 works too.
        return -atom();
    }
    if (c == '(') {
        ++pos_;
        const double v = sum();
        skipBlanks();
        if (pos_ < text_.size() && text_[pos_] == ')')
            ++pos_;
        else
            valid_ = false;
        return v;
    }
    if (c == '$') {
        const size_t start = pos_++;
        while (pos_ < text_.size() && isNameChar(text_[pos_])) ++pos_;
        const std::string name(text_.substr(start, pos_ - start));
        const auto it = state_.variables.find(name);
        // Script variables come first, so a script can replace a built-in name such as $pi. The
        // names below read the state at this moment: $camx follows the camera.
        if (it != state_.variables.end()) return it->second;
        const Camera3D& cam = state_.cam;
        if (name == "$camx") return cam.posX;
        if (name == "$camy") return cam.posY;
        if (name == "$camz") return cam.posZ;
        if (name == "$lookx") return cam.lookX;
        if (name == "$looky") return cam.lookY;
        if (name == "$lookz") return cam.lookZ;
        if (name == "$fov") return cam.fov;
        if (name == "$roll") return cam.roll;
        if (name == "$fps") return double(state_.fps);
        if (name == "$aspect") return state_.aspect;
        if (name == "$depth") return state_.depthScale;
        if (name == "$stardepth") return state_.starDepthScale;
        if (name == "$refdist") return state_.refDist;
        if (name == "$pi") return std::numbers::pi;
        valid_ = false;
        return 0.0;
    }
    const size_t start = pos_;
    while (pos_ < text_.size()) {
        const char d = text_[pos_];
        // A sign is part of the number only straight after an e: '1e-3' is one number, while '1-3'
        // stops before the minus and leaves it to sum.
        const bool sign =
            (d == '+' || d == '-') && pos_ > start && (text_[pos_ - 1] == 'e' || text_[pos_ - 1] == 'E');
        if (!isDigitRunChar(d) && !sign) break;
        ++pos_;
    }
    if (pos_ == start) {
        valid_ = false;
        return 0.0;
    }
    double v = 0.0;
    bool finite = true;
    readNumber(text_.substr(start, pos_ - start), v, finite);
    // A numeral too large for a double spoils the expression, while one too small counts as 0.
    if (!finite) valid_ = false;
    return v;
}

// Executes the lines with `i` as the program counter and state.cam as the current camera. A line
// starting with '$' assigns a variable; others are a command word and its arguments. After an
// error, frames and state changes from earlier lines remain.
bool runFlight3DChunk(std::string_view code, Flight3DState& state, std::vector<Camera3D>& cameras,
                      std::string* error, const std::vector<int>& lineNumbers) {
    std::vector<std::string_view> lines;
    for (size_t start = 0;;) {
        const size_t end = code.find('\n', start);
        lines.push_back(
            code.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }

    bool loopOpen = false;
    int loopCount = 0;
    size_t loopStart = 0;
    long steps = 0;
    long work = 0;
    size_t i = 0;
    int lineNo = 0;

    auto fail = [&](const std::string& what) {
        if (error) *error = "line " + std::to_string(lineNo) + ": " + what;
        return false;
    };

    while (i < lines.size()) {
        // Advancing before the line runs lets 'repeat' store `i` as the first line of its body and
        // 'end' jump there by setting `i`.
        const size_t index = i++;
        // The line in the whole flight text when known; code without numbers falls back to its own
        // count from 1.
        lineNo = index < lineNumbers.size() ? lineNumbers[index] : int(index + 1);
        // Every visited line counts, blank ones too, so that a loop cannot run
        // unbounded work.
        if (++steps > kMaxScriptSteps)
            return fail("the camera script runs more than " + std::to_string(kMaxScriptSteps) + " lines");
        // A line's work grows with its length (every argument is evaluated
        // on every pass), so long lines in a loop are bounded by their
        // characters as well.
        work += long(lines[index].size()) + 1;
        if (work > kMaxScriptWork)
            return fail("the camera script evaluates more than " + std::to_string(kMaxScriptWork) +
                        " characters");
        std::string line(lines[index]);
        if (!cleanLine(line)) continue;

        if (line[0] == '$') {
            const size_t eq = line.find('=');
            if (eq == std::string::npos) return fail("a $variable line needs '='");
            std::string name = line.substr(0, eq);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
            const std::string exprText = line.substr(eq + 1);
            bool ok = false;
            // Evaluated before the variable is stored, so '$x = $x + 1' uses the old value and
            // fails if $x was never set.
            const double v = Expr(exprText, state).whole(ok);
            if (!ok) return fail("could not evaluate '" + exprText + "'");
            state.variables[name] = v;
            continue;
        }

        const size_t wordEnd = line.find_first_of(" \t");
        std::string word = line.substr(0, wordEnd);
        if (!word.empty() && word.back() == ':') word.pop_back();
        // `rest` and the tokens are views into `line`, which must stay unchanged until the command
        // is done.
        const std::string_view rest =
            wordEnd == std::string::npos ? std::string_view() : std::string_view(line).substr(wordEnd + 1);
        const std::vector<std::string_view> tokens = splitArguments(rest);
        std::vector<double> args;
        bool argsValid = true;
        for (std::string_view t : tokens) {
            bool ok = false;
            const double v = Expr(t, state).whole(ok);
            if (!ok) {
                argsValid = false;
                break;
            }
            args.push_back(v);
        }

        const Command* cmd = nullptr;
        for (const Command& c : kCommands)
            if (word == c.name) {
                cmd = &c;
                break;
            }
        if (!cmd) return fail("unknown command '" + word + "'");
        if (cmd->needs > 0 && (!argsValid || args.size() < cmd->needs))
            return fail(std::string("usage: ") + cmd->usage);

        Camera3D& cam = state.cam;
        // A frame count: truncated, at least 1, and refused beyond the frame
        // budget before it becomes an integer.
        auto moveFrames = [&](double v, int& n) {
            if (v > roomLeft(cameras)) return false;
            n = std::max(1, int(std::max(v, 0.0)));
            return true;
        };
        // Sets the camera to the exact target after the frames are made, so the next command does
        // not start from a rounded value. The frames carry segment 0, while the camera keeps the
        // segment it had.
        auto move = [&](const Camera3D& target, double frames) {
            int n = 0;
            if (!moveFrames(frames, n)) return fail(kTooManyFrames);
            appendMove(cam, target, n, state.ease, 0, cameras);
            const int segment = cam.segment;
            cam = target;
            cam.segment = segment;
            return true;
        };

        const size_t framesBefore = cameras.size();
        const Camera3D camBefore = cam;
        // Moves between values near the limits of a double interpolate to
        // infinity: such a line is refused and its frames are taken back.
        auto finiteAfter = [&] {
            if (finiteCamera(cam) && finiteFrom(cameras, framesBefore)) return true;
            cameras.resize(framesBefore);
            cam = camBefore;
            return fail(kNotFinite);
        };

        const std::string_view w = word;
        if (w == "repeat") {
            if (loopOpen) return fail("'repeat' cannot be nested");
            // Tested as a double because the conversion to int below could not hold a huge count.
            if (args[0] > double(kMaxRepeatCount))
                return fail("'repeat' count above " + std::to_string(kMaxRepeatCount));
            loopOpen = true;
            loopCount = std::max(1, int(std::max(args[0], 0.0)));
            loopStart = i;
        } else if (w == "end") {
            if (!loopOpen) return fail("'end' without 'repeat'");
            // With 'repeat 3' the count goes 3, 2, 1, 0, so 'end' jumps back twice and the body
            // runs three times. 'repeat 0' is raised to 1 and still runs once.
            if (--loopCount > 0)
                i = loopStart;
            else
                loopOpen = false;
        } else if (w == "campos") {
            // Changes the camera without making a frame; a later 'update', 'hold' or move does
            // that.
            cam.posX = args[0];
            cam.posY = args[1];
            cam.posZ = args[2];
        } else if (w == "lookat") {
            cam.lookX = args[0];
            cam.lookY = args[1];
            cam.lookZ = args[2];
        } else if (w == "fov") {
            cam.fov = args[0];
        } else if (w == "roll") {
            cam.roll = args[0];
        } else if (w == "setfps") {
            const double v = args[0];
            // Changes what $fps reads from here on; parseScript3D takes the finished script's fps
            // from the path.
            state.fps = v >= double(kMaxFlightFps) ? kMaxFlightFps : std::max(1, int(std::max(v, 0.0)));
        } else if (w == "ease") {
            const std::string_view e = tokens.empty() ? std::string_view() : tokens[0];
            if (e == "linear")
                state.ease = 0;
            else if (e == "in")
                state.ease = 1;
            else if (e == "out")
                state.ease = 2;
            else if (e == "inout")
                state.ease = 3;
            else
                return fail("ease expects linear, in, out or inout");
        } else if (w == "update") {
            if (roomLeft(cameras) < 1.0) return fail(kTooManyFrames);
            cameras.push_back(cam);
        } else if (w == "hold") {
            const double v = args[0];
            if (v >= 1.0) {
                if (v > roomLeft(cameras)) return fail(kTooManyFrames);
                // The count is truncated, so 'hold 2.7' adds 2 frames. Below 1 nothing is added,
                // unlike a move, which has at least one frame.
                cameras.insert(cameras.end(), size_t(v), cam);
            }
        } else if (w == "camto" || w == "lookto" || w == "flyto") {
            Camera3D target = cam;
            // All three commands require at least 4 arguments, so this index exists. For flyto it
            // is the look x, and `frames` is replaced below.
            double frames = args[3];
            if (w == "lookto") {
                target.lookX = args[0];
                target.lookY = args[1];
                target.lookZ = args[2];
            } else {
                target.posX = args[0];
                target.posY = args[1];
                target.posZ = args[2];
            }
            if (w == "flyto") {
                target.lookX = args[3];
                target.lookY = args[4];
                target.lookZ = args[5];
                frames = args[6];
            }
            if (!move(target, frames)) return false;
        } else if (w == "fovto" || w == "rollto") {
            Camera3D target = cam;
            (w == "fovto" ? target.fov : target.roll) = args[0];
            if (!move(target, args[1])) return false;
        } else if (w == "dolly") {
            // Camera and look target shift equally along the line of sight, so the view direction
            // stays. From z -0.96 looking at z 0, 'dolly 0.5 10' ends at z -0.46 looking at z 0.5.
            Vec3d d{cam.lookX - cam.posX, cam.lookY - cam.posY, cam.lookZ - cam.posZ};
            const double len = std::sqrt(dot(d, d));
            // With both points almost equal there is no direction to normalise, so the z axis is
            // used and a division by zero avoided.
            d = len < 1e-9 ? Vec3d{0.0, 0.0, 1.0} : Vec3d{d.x / len, d.y / len, d.z / len};
            Camera3D target = cam;
            const double dist = args[0];
            target.posX += d.x * dist;
            target.posY += d.y * dist;
            target.posZ += d.z * dist;
            target.lookX += d.x * dist;
            target.lookY += d.y * dist;
            target.lookZ += d.z * dist;
            if (!move(target, args[1])) return false;
        } else if (w == "orbit") {
            // Turns the camera around its look target in the x/z plane and leaves its height
            // alone. With the target at the origin and the camera at z -1, 90 degrees end at x 1,
            // z 0.
            int n = 0;
            if (!moveFrames(args[1], n)) return fail(kTooManyFrames);
            const double a = args[0] * std::numbers::pi / 180.0;
            const double dx = cam.posX - cam.lookX;
            const double dz = cam.posZ - cam.lookZ;
            Camera3D frame = cam;
            for (int k = 1; k <= n; ++k) {
                const double b = easeValue(state.ease, double(k) / double(n)) * a;
                // Each frame turns the unchanged starting camera by its whole angle so far, so
                // `cam` must not be updated before the loop ends.
                frame = cam;
                frame.posX = cam.lookX + dx * std::cos(b) - dz * std::sin(b);
                frame.posZ = cam.lookZ + dx * std::sin(b) + dz * std::cos(b);
                cameras.push_back(frame);
            }
            cam.posX = frame.posX;
            cam.posZ = frame.posZ;
        }
        // Reached after plain settings as well as moves, so a refused line leaves neither frames
        // nor a changed camera behind.
        if (!finiteAfter()) return false;
    }
    // By now the body has run once, and its frames stay in the list. The message names no line.
    if (loopOpen) {
        if (error) *error = "'repeat' was never closed by 'end'";
        return false;
    }
    return true;
}

} // namespace flight3d

using namespace flight3d;

// The code before may move the camera ahead of the start frame, the waypoints go on from there,
// and the code after continues at the last waypoint with the same variables. Failure shows only in
// `error`, which is not written on success, so a caller should pass it in empty.
void expandFlight3DPath(const Flight3DPath& path, std::vector<Camera3D>& cameras, std::string* error) {
    cameras.clear();
    Flight3DState state;
    state.cam.posX = path.start.posX;
    state.cam.posY = path.start.posY;
    state.cam.posZ = path.start.posZ;
    state.cam.lookX = path.start.lookX;
    state.cam.lookY = path.start.lookY;
    state.cam.lookZ = path.start.lookZ;
    state.cam.roll = path.start.roll;
    state.cam.fov = path.start.fov;
    state.cam.segment = 0;
    state.fps = path.fps;
    state.ease = 3;
    // Guards the division for a record built in code; the reader raises a given height to at least
    // 1.
    state.aspect = path.render.height < 1 ? 1.0 : double(path.render.width) / double(path.render.height);
    state.depthScale = path.scene.depthScale;
    state.starDepthScale = path.scene.starDepthScale;
    state.refDist = path.scene.refDist;

    auto tooMany = [&] {
        if (error) *error = kTooManyFrames;
    };

    if (!path.codeBefore.empty() &&
        !runFlight3DChunk(path.codeBefore, state, cameras, error, path.codeBeforeLines))
        return;

    // The start camera has one frame of its own besides the hold, so hold=24 makes 25.
    const double startFrames = 1.0 + double(std::max(0, path.startHold));
    if (startFrames > roomLeft(cameras)) return tooMany();
    cameras.insert(cameras.end(), size_t(startFrames), state.cam);

    // Taken from the state and not from path.start, because the code before may have moved the
    // camera.
    Camera3D prev = state.cam;
    for (size_t k = 0; k < path.waypoints.size(); ++k) {
        const Flight3DWaypoint& w = path.waypoints[k];
        const int segment = int(k) + 2; // waypoint number k + 1 (from 1) is segment k + 2
        Camera3D target;
        target.posX = w.posX;
        target.posY = w.posY;
        target.posZ = w.posZ;
        target.lookX = w.lookX;
        target.lookY = w.lookY;
        target.lookZ = w.lookZ;
        target.roll = w.roll;
        target.fov = w.fov;
        target.segment = segment;
        const int n = std::max(1, w.frames);
        const int hold = std::max(0, w.hold);
        // Added as doubles, since the sum of two large ints could overflow.
        if (double(n) + double(hold) > roomLeft(cameras)) return tooMany();
        const size_t first = cameras.size();
        appendMove(prev, target, n, w.ease, segment, cameras);
        if (!finiteFrom(cameras, first)) {
            cameras.resize(first);
            if (error) {
                *error = k < path.waypointLines.size()
                             ? "line " + std::to_string(path.waypointLines[k]) + ": " + kNotFinite
                             : "waypoint " + std::to_string(k + 1) + ": " + kNotFinite;
            }
            return;
        }
        // The next move starts from the exact waypoint, not the last computed frame, and the held
        // frames carry this waypoint's segment.
        prev = target;
        cameras.insert(cameras.end(), size_t(hold), prev);
    }

    // Without this the code after would run from the camera as it was before the first waypoint.
    state.cam = prev;
    if (!path.codeAfter.empty()) runFlight3DChunk(path.codeAfter, state, cameras, error, path.codeAfterLines);
}

// Works on local records and fills `script` only at the end, which is what leaves it untouched
// after a failure at any stage.
bool parseScript3D(std::string_view text, Script3D& script, std::string* error) {
    Flight3DPath path;
    if (!parseFlight3DPath(text, path, error)) return false;
    std::vector<Camera3D> cameras;
    std::string message;
    // Collected locally because an empty message is the only sign of success here, and the
    // caller's `error` may be null or already hold text.
    expandFlight3DPath(path, cameras, &message);
    // A camera-script error fails the compile: rendering the frames made
    // before it would show a flight the user did not write.
    if (!message.empty()) {
        if (error) *error = message;
        return false;
    }
    if (cameras.empty()) {
        if (error) *error = "the path has no frames";
        return false;
    }
    script.scene = path.scene;
    script.render = path.render;
    script.starPlane = path.starPlane;
    script.starRange = path.starRange;
    script.starFloatation = path.starFloatation;
    script.fps = path.fps;
    script.cameras = std::move(cameras);
    return true;
}

} // namespace lve
