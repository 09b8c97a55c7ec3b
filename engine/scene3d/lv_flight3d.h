// 3-D flights: the flight-path text (start camera, scene and render settings,
// a block of waypoints and free camera-script code around it), its reader and
// writer, and the expansion of a flight into one camera per frame.
#pragma once

#include "lv_limits.h"
#include "lv_render3d.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lve {

// One point of a flight; the start camera has the same type. Note that fov
// comes before roll here, unlike Camera3D.
struct Flight3DWaypoint {
    double posX = 0.0;
    double posY = 0.0;
    double posZ = -0.96;
    double lookX = 0.0;
    double lookY = 0.0;
    double lookZ = 0.0;
    double fov = 55.0;
    double roll = 0.0;
    int frames = 40;         // frames of the move that ends here; at least 1 in parsed text
    int ease = 3;            // 0 linear, 1 in, 2 out, 3 inout
    int hold = 0;            // frames held here after arriving
    std::string leadingText; // comment and blank lines before it in the block; never run
};

// A parsed 3-D flight.
struct Flight3DPath {
    Scene3DParams scene;
    Render3DParams render;
    float starPlane = 0.5f; // star depth model used for the scene's stars
    float starRange = 0.9f;
    float starFloatation = 1.0f;
    int fps = 24;
    Flight3DWaypoint start; // start camera
    int startHold = 0;      // frames held on the start camera before the first move
    std::vector<Flight3DWaypoint> waypoints;
    std::string codeBefore;           // camera-script lines between the header and path_begin
    std::string codeAfter;            // camera-script lines after path_end
    std::vector<int> codeBeforeLines; // 1-based source line of each codeBefore line
    std::vector<int> codeAfterLines;
    std::vector<int> waypointLines; // 1-based source line of each waypoint (empty when built in code)
    std::string preamble;           // comment and blank lines before path_start
    std::string blockTail;          // comment and blank lines after the last waypoint
};

// A flight compiled for rendering: its settings and one camera per frame.
struct Script3D {
    Scene3DParams scene;
    Render3DParams render;
    std::vector<Camera3D> cameras;
    float starPlane = 0.5f;
    float starRange = 0.9f;
    float starFloatation = 1.0f;
    int fps = 24;
};

// Cameras one expansion may produce: the limit every camera path shares.
constexpr int kMaxFlightFrames = kMaxClipFrames;

// Bounds that keep a flight's text and camera script from asking for unbounded
// work or memory.
constexpr int kMaxRepeatCount = 100000;       // count of one camera-script loop
constexpr long kMaxScriptSteps = 2000000;     // camera-script lines one chunk may run
constexpr long kMaxScriptWork = 24000000;     // characters (one more per line) one chunk may run
constexpr int kMaxExprNesting = 64;           // nested operands in one expression
constexpr int kMaxFlightFps = 1000;           // fps and setfps
constexpr int kMaxSceneParticles = 100000000; // particle budget
// Output width and height: kMaxRenderSize (lv_render3d.h).
constexpr int kMaxRenderSamples = 64;         // samples per cloud point

// Reads a flight from its text into `path`. False at the first error, with
// "line N: <message>" (or an end-of-text message) in `error`; `path` then holds
// what was read before the failing line.
bool parseFlight3DPath(std::string_view text, Flight3DPath& path, std::string* error = nullptr);

// The whole text of a flight, every line ended by a line feed.
std::string writeFlight3DPath(const Flight3DPath& path);

// True when the first non-blank line beginning with path_start names mode=3d.
bool isFlight3DScript(std::string_view text);

// Warnings about cameras that look backward or almost at themselves; empty when none.
std::vector<std::string> checkFlight3DPath(const Flight3DPath& path);

// Expands a flight into one camera per frame: the code before, the start frame
// and its hold, the waypoint moves and holds, then the code after. `cameras` is
// emptied first; after an error it keeps the frames made before it, and the
// first error goes to `error`. A move whose cameras are not finite (positions
// near the limits of a double interpolate to infinity) is an error on its line.
void expandFlight3DPath(const Flight3DPath& path, std::vector<Camera3D>& cameras,
                        std::string* error = nullptr);

// Parses and expands a flight. True and `script` filled when the flight has at
// least one frame; false with the message (a parse error, a camera-script
// error or "the path has no frames") and `script` untouched otherwise.
bool parseScript3D(std::string_view text, Script3D& script, std::string* error = nullptr);

// Line, number and camera-script pieces shared by the reader and the expansion.
namespace flight3d {

// Cuts the line at the first '#' and removes leading blanks; false (the line
// cut but otherwise kept) when nothing is left.
bool cleanLine(std::string& line);

// A number as printf's "%.6g" writes it, with a decimal point in every locale.
std::string num(double x);

// Three numbers joined by commas: "x,y,z".
std::string vec3(double x, double y, double z);

// Position of the value of key `name` (just after "name="), found where the
// key starts a blank-separated word; npos when absent.
size_t findKey(std::string_view line, std::string_view name);

// Reads number key `name`; true when present. An unreadable or non-finite
// value reads as 0.
bool numArg(std::string_view line, std::string_view name, double& out);

// Reads three-number key `name` ("name=x,y,z"); the outputs change only when
// all three numbers are read.
void vec3Arg(std::string_view line, std::string_view name, double& x, double& y, double& z);

// Reads a number the way the camera script and the flight text do: leading
// blanks skipped, the longest numeric prefix taken. Returns the characters used
// (0 when there is no number, value 0); `finite` is false when the text names
// a number too large for a double, or an infinity or NaN.
size_t readNumber(std::string_view text, double& out, bool& finite);

// The interpreter state of one expansion.
struct Flight3DState {
    Camera3D cam;
    int fps = 24;
    int ease = 3;
    double aspect = 1.0;
    double depthScale = 0.35;
    double starDepthScale = 1.2;
    double refDist = 0.96;
    std::map<std::string, double> variables; // keyed by the whole name, '$' included
};

// The evaluator of one camera-script expression.
class Expr {
public:
    Expr(std::string_view text, const Flight3DState& state) : text_(text), state_(state) {}

    // Evaluates the whole text; `valid` tells whether it was one finite expression.
    double whole(bool& valid);
    // expression: term, then any number of (+ or -, term)
    double sum();
    // operand: - operand | ( expression ) | $name | number
    double atom();

    bool valid() const { return valid_; }
    size_t position() const { return pos_; }

private:
    double term();
    void skipBlanks();
    double checked(double v);

    std::string_view text_;
    const Flight3DState& state_;
    size_t pos_ = 0;
    bool valid_ = true;
    int depth_ = 0;
};

// Runs one chunk of camera-script text, changing `state` and appending to
// `cameras`. False at the first error, with "line N: <message>" in `error`.
bool runFlight3DChunk(std::string_view code, Flight3DState& state, std::vector<Camera3D>& cameras,
                      std::string* error, const std::vector<int>& lineNumbers);

} // namespace flight3d

} // namespace lve
