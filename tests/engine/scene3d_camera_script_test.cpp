/*
 * Turns 3D flights, mostly given as text, into lists of cameras and compares counts, positions,
 * segments and error messages. Text goes through parsed() and expand(), and runBefore() wraps bare
 * script lines in a header and an empty block. Frames come in a fixed order: the code before the
 * block, the start frame with its hold, the waypoints, then the code after, with one script state
 * carried through. A script error ends the expansion but keeps the frames made so far, while
 * parseScript3D hands over nothing on failure. The last tests cover limits on nesting, frames,
 * steps and number range.
 */
#include "lv_flight3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

using lve::Camera3D;
using lve::Flight3DPath;
using lve::flight3d::Expr;
using lve::flight3d::Flight3DState;

// Header of a flight whose start camera stands at (0, 0, -1) looking at the origin.
const std::string kHead = "path_start mode=3d fps=24 pos=0,0,-1 look=0,0,0 fov=50\n";

// A failed parse is recorded without ending the test, so the caller goes on with whatever the path
// holds by then.
Flight3DPath parsed(const std::string& text) {
    Flight3DPath p;
    std::string err;
    EXPECT_TRUE(lve::parseFlight3DPath(text, p, &err)) << err;
    return p;
}

// Expands a flight given as text; `error` receives the camera-script error.
std::vector<Camera3D> expand(const std::string& text, std::string* error = nullptr) {
    std::vector<Camera3D> cams;
    lve::expandFlight3DPath(parsed(text), cams, error);
    return cams;
}

// Runs camera-script lines as the code before an empty block.
std::vector<Camera3D> runBefore(const std::string& code, std::string* error = nullptr) {
    return expand(kHead + code + "path_begin\npath_end\n", error);
}

// Compares the numbers within `eps` but the segment exactly. Segment 0 marks the start frame, its
// hold and scripted moves, and waypoint n gets segment n + 1.
void expectCam(const Camera3D& c, double px, double py, double pz, double lx, double ly, double lz,
               double fov, double roll, int segment, double eps = 1e-12) {
    EXPECT_NEAR(c.posX, px, eps);
    EXPECT_NEAR(c.posY, py, eps);
    EXPECT_NEAR(c.posZ, pz, eps);
    EXPECT_NEAR(c.lookX, lx, eps);
    EXPECT_NEAR(c.lookY, ly, eps);
    EXPECT_NEAR(c.lookZ, lz, eps);
    EXPECT_NEAR(c.fov, fov, eps);
    EXPECT_NEAR(c.roll, roll, eps);
    EXPECT_EQ(c.segment, segment);
}

TEST(FrameExpansion, EmptyFlightIsTheStartCamera) {
    const std::vector<Camera3D> cams = expand(kHead + "path_begin\npath_end\n");
    ASSERT_EQ(cams.size(), 1u);
    expectCam(cams[0], 0, 0, -1, 0, 0, 0, 50, 0, 0);
}

TEST(FrameExpansion, WaypointMovesHoldsAndSegments) {
    const std::vector<Camera3D> cams =
        expand(kHead + "path_begin hold=2\n"
                       "waypoint pos=0,0,0 look=0,0,1 frames=1 fov=40 roll=10\n"
                       "waypoint pos=1,0,0 frames=2 ease=inout hold=1\n"
                       "waypoint pos=2,0,0 frames=4 ease=in\n"
                       "path_end\n"
                       "hold 2\n");
    // 1 start + 2 start hold + 1 + (2 + 1) + 4 + 2 code-after hold.
    ASSERT_EQ(cams.size(), 13u);
    expectCam(cams[2], 0, 0, -1, 0, 0, 0, 50, 0, 0);
    expectCam(cams[3], 0, 0, 0, 0, 0, 1, 40, 10, 2); // waypoint 1 gets segment 2
    // Frame i of a move over n frames stands at i / n of the way, counted from 1. The starting
    // point is therefore not repeated, and the last frame lands on the target.
    EXPECT_NEAR(cams[4].posX, 0.5, 1e-12);           // inout at f = 0.5
    EXPECT_EQ(cams[4].segment, 3);
    EXPECT_NEAR(cams[5].posX, 1.0, 1e-12); // f = 1
    EXPECT_NEAR(cams[6].posX, 1.0, 1e-12); // its hold
    EXPECT_EQ(cams[6].segment, 3);
    // The 'in' easing squares the fraction: frame 1 of 4 gives (1/4)^2 = 1/16, frame 2 gives 4/16.
    const double kIn[] = {1.0 / 16, 4.0 / 16, 9.0 / 16, 1.0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(cams[7 + i].posX, 1.0 + kIn[i], 1e-12) << i;
        EXPECT_EQ(cams[7 + i].segment, 4);
    }
    // Frames appended by hold after the block keep the last waypoint's segment.
    EXPECT_EQ(cams[11].segment, 4);
    EXPECT_EQ(cams[12].segment, 4);
    EXPECT_NEAR(cams[12].posX, 2.0, 1e-12);
}

TEST(FrameExpansion, CodeBeforeMovesTheStartFrame) {
    const std::vector<Camera3D> cams = expand(kHead + "camto 0 0 0 10\npath_begin\n"
                                                      "waypoint pos=0,0,1 look=0,0,2 frames=2 ease=linear\n"
                                                      "path_end\n");
    // 10 frames of camto, the start frame and 2 frames of the waypoint.
    ASSERT_EQ(cams.size(), 13u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(cams[i].segment, 0);
    // inout easing is the script's default: frame 5 of 10 sits halfway.
    EXPECT_NEAR(cams[4].posZ, -0.5, 1e-12);
    expectCam(cams[10], 0, 0, 0, 0, 0, 0, 50, 0, 0); // the start frame at the moved position
    EXPECT_NEAR(cams[11].posZ, 0.5, 1e-12);          // the waypoint move starts there
    EXPECT_NEAR(cams[11].lookZ, 1.0, 1e-12);
}

TEST(CameraScript, OrbitWithEasingEndsAtTheQuarterTurn) {
    const std::vector<Camera3D> cams = runBefore("orbit 90 4\n");
    ASSERT_EQ(cams.size(), 5u);
    // The default inout easing over 4 frames gives 0.125, 0.5, 0.875 and 1. Below the middle it is
    // 2 * s * s, so s = 0.25 gives 0.125, and 90 degrees times that is 11.25. The second half
    // mirrors the first.
    const double kDegrees[] = {11.25, 45.0, 78.75, 90.0};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // The camera starts at (0, 0, -1) and circles the origin at radius 1, so the angle counts
        // from the -z axis towards +x: x is the sine and z the negated cosine.
        const double b = kDegrees[i] * std::numbers::pi / 180.0;
        EXPECT_NEAR(cams[i].posX, std::sin(b), 1e-12);
        EXPECT_NEAR(cams[i].posZ, -std::cos(b), 1e-12);
        EXPECT_EQ(cams[i].segment, 0);
    }
    expectCam(cams[3], 1, 0, 0, 0, 0, 0, 50, 0, 0, 1e-12);
    expectCam(cams[4], 1, 0, 0, 0, 0, 0, 50, 0, 0, 1e-12); // the start frame follows
}

TEST(CameraScript, RepeatAndHoldCounts) {
    struct Case {
        const char* name;
        const char* code;
        size_t frames; // cameras before the start frame
    };
    // Counts are cut towards zero first. A repeat then runs at least once and a move makes at
    // least one frame, but a hold may add none. Variables keep their values from pass to pass, so
    // the last row holds 1 + 2 + 3 + 4 = 10 frames.
    const Case kCases[] = {
        {"repeat 3 of hold 2", "repeat 3\nhold 2\nend\n", 6},
        {"count 0 runs once", "repeat 0\nhold 2\nend\n", 2},
        {"count 0.9 runs once", "repeat 0.9\nhold 2\nend\n", 2},
        {"count 2.9 runs twice", "repeat 2.9\nhold 2\nend\n", 4},
        {"negative count runs once", "repeat -4\nupdate\nend\n", 1},
        {"negative hold adds nothing", "hold -3\n", 0},
        {"fractional hold truncates", "hold 2.7\n", 2},
        {"hold below one adds nothing", "hold 0.5\n", 0},
        {"zero frames make one", "camto 1 0 0 0\n", 1},
        {"loop with a variable", "$n = 0\nrepeat 4\n$n = $n + 1\nhold $n\nend\n", 10},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string err;
        const std::vector<Camera3D> cams = runBefore(c.code, &err);
        EXPECT_EQ(err, "");
        EXPECT_EQ(cams.size(), c.frames + 1);
    }
}

TEST(CameraScript, ErrorsCarrySourceLineNumbers) {
    struct Case {
        const char* name;
        const char* code; // placed on lines 2.. of the text
        const char* message;
        size_t frames; // cameras left after the error
    };
    // Comments and blank lines count towards the line number. An unclosed repeat has no single
    // line to blame and its message names none, yet its body has run once and left 3 frames. An
    // argument that cannot be evaluated is answered with the usage text, just like a missing one,
    // whereas a bad assignment quotes its expression with the blanks that follow the '='.
    const Case kCases[] = {
        {"nested repeat", "repeat 2\nhold 1\nrepeat 2\nend\nend\n", "line 4: 'repeat' cannot be nested", 1},
        {"end alone", "# nothing\n\nend\n", "line 4: 'end' without 'repeat'", 0},
        {"unclosed repeat", "repeat 2\nhold 3\n", "'repeat' was never closed by 'end'", 3},
        {"variable without =", "$a 3\n", "line 2: a $variable line needs '='", 0},
        {"bad expression", "$a = 2+\n", "line 2: could not evaluate ' 2+'", 0},
        {"comment cut before evaluation", "$a =  # nothing\n", "line 2: could not evaluate '  '", 0},
        {"too few arguments", "campos 1 2\n", "line 2: usage: campos <x> <y> <z>", 0},
        {"unknown variable argument", "campos 1 2 $nothing\n", "line 2: usage: campos <x> <y> <z>", 0},
        {"invalid later argument", "flyto 1 2 3 4 5 6 (7\n",
         "line 2: usage: flyto: <camx> <camy> <camz> <lookx> <looky> <lookz> <frames>", 0},
        {"ease word", "ease fast\n", "line 2: ease expects linear, in, out or inout", 0},
        {"ease alone", "ease\n", "line 2: ease expects linear, in, out or inout", 0},
        {"unknown command", "zoom 2\n", "line 2: unknown command 'zoom'", 0},
        {"unknown command with colon", "zoom: 2\n", "line 2: unknown command 'zoom'", 0},
        {"usage of repeat", "repeat\n", "line 2: usage: repeat <count>", 0},
        {"usage of orbit", "hold 1\norbit 90\n", "line 3: usage: orbit: <degrees> <frames>", 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string err;
        const std::vector<Camera3D> cams = runBefore(c.code, &err);
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(cams.size(), c.frames); // the expansion ends before the start frame
    }
}

TEST(CameraScript, ErrorAfterTheBlockKeepsTheWaypointFrames) {
    std::string err;
    const std::vector<Camera3D> cams = expand(
        kHead + "path_begin\nwaypoint pos=0,0,0 frames=3\npath_end\nhold 2\n\nbogus 1\nhold 5\n", &err);
    EXPECT_EQ(err, "line 7: unknown command 'bogus'");
    EXPECT_EQ(cams.size(), 1u + 3u + 2u);
}

TEST(CameraScript, ExpressionsAndVariables) {
    struct Case {
        const char* name;
        const char* code;
        double x, y, z; // camera position after the code
    };
    // Division by zero gives 0 here and is no error. The scene values are floats widened to
    // double, so the expected ones are written as double(0.35f): a plain 0.35 differs by far more
    // than the tolerance. "1.2.3" is taken as one run of which the leading 1.2 counts. A variable
    // set by the script hides the built-in of the same name.
    const Case kCases[] = {
        {"precedence and parentheses", "$a = 2*(3+1)\ncampos $a -$a 1+2*3\n", 8, -8, 7},
        {"division by zero is zero", "$a = 1/0\ncampos $a 1 -(-2)\n", 0, 1, 2},
        {"blanks inside parentheses do not split", "$a = 1\ncamto ($a + 1) 0 0 1\n", 2, 0, 0},
        {"colon form", "camto: 0 0 1 24\n", 0, 0, 1},
        {"built-ins", "campos $lookz+$fov/10 $pi-$pi $fps/24\n", 5, 0, 1},
        {"scene built-ins", "campos $depth $stardepth $refdist+$aspect\n", double(0.35f), double(1.2f),
         double(0.96f) + 1280.0 / 720.0},
        {"shadowed built-in", "$camx = 7\ncampos $camx 0 0\n", 7, 0, 0},
        {"setfps 0 reads 1", "setfps 0\ncampos $fps 0 0\n", 1, 0, 0},
        {"setfps truncates", "setfps 29.97\ncampos $fps 0 0\n", 29, 0, 0},
        {"huge setfps capped", "setfps 1e300\ncampos $fps 0 0\n", lve::kMaxFlightFps, 0, 0},
        {"left-to-right subtraction", "campos 10-4-3 8/4/2 2*3/4\n", 3, 1, 1.5},
        {"number runs", "campos 1.2.3 1e2 2.5E-1\n", 1.2, 100, 0.25},
        {"extra arguments ignored", "campos 1 2 3 4 5\n", 1, 2, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string err;
        // Two code-after updates show the state camera where the code left it.
        const std::vector<Camera3D> cams = expand(kHead + c.code + "update\npath_begin\npath_end\n", &err);
        ASSERT_EQ(err, "");
        ASSERT_GE(cams.size(), 2u);
        // With an empty block the last camera is the start frame, which stands where the code left
        // the camera.
        const Camera3D& last = cams.back();
        EXPECT_NEAR(last.posX, c.x, 1e-12);
        EXPECT_NEAR(last.posY, c.y, 1e-12);
        EXPECT_NEAR(last.posZ, c.z, 1e-12);
    }
}

TEST(CameraScript, StateCarriesIntoTheCodeAfter) {
    // Variables, easing and fps survive; the camera is the last waypoint's.
    const std::vector<Camera3D> cams = expand(kHead + "$camx = 7\nease linear\nsetfps 12\n"
                                                      "path_begin\nwaypoint pos=0,0,0.5 frames=1\npath_end\n"
                                                      "camto $camx 0 $fps 2\n");
    ASSERT_EQ(cams.size(), 4u);
    // The move starts at the waypoint (0, 0, 0.5) and heads for (7, 0, 12), since $camx and $fps
    // were set before the block. Halfway is x = 3.5 and z = (0.5 + 12) / 2 = 6.25. With the
    // default inout easing the midpoint would be the same.
    EXPECT_NEAR(cams[2].posX, 3.5, 1e-12); // linear: halfway at frame 1 of 2
    EXPECT_NEAR(cams[2].posZ, 6.25, 1e-12);
    EXPECT_NEAR(cams[3].posX, 7.0, 1e-12);
    EXPECT_NEAR(cams[3].posZ, 12.0, 1e-12);
    EXPECT_EQ(cams[3].segment, 0); // script moves are segment 0
}

TEST(CameraScript, MovesDollyAndLook) {
    std::string err;
    // A position equal to the look target gives no direction to travel in, so dolly falls back to
    // +z. Position and look target shift together, and the distance between them is kept.
    std::vector<Camera3D> cams = runBefore("campos 0 0 0\nlookat 0 0 0\ndolly 1 5\n", &err);
    ASSERT_EQ(err, "");
    ASSERT_EQ(cams.size(), 6u);
    expectCam(cams[4], 0, 0, 1, 0, 0, 1, 50, 0, 0); // along +z when position equals look

    cams = runBefore("dolly -1 1\n", &err);
    ASSERT_EQ(cams.size(), 2u);
    expectCam(cams[0], 0, 0, -2, 0, 0, -1, 50, 0, 0); // negative moves away from the look target

    // lookto makes 2 frames, fovto and rollto 1 each. The plain fov and roll commands make none
    // and take effect at once, so their values first show in the start frame.
    cams = runBefore("ease out\nlookto 1 2 3 2\nfovto 30 1\nrollto 45 1\nfov 20\nroll 5\n", &err);
    ASSERT_EQ(cams.size(), 5u);
    expectCam(cams[0], 0, 0, -1, 0.75, 1.5, 2.25, 50, 0, 0); // out: 1 - 0.25 at s = 0.5
    expectCam(cams[1], 0, 0, -1, 1, 2, 3, 50, 0, 0);
    expectCam(cams[2], 0, 0, -1, 1, 2, 3, 30, 0, 0);
    expectCam(cams[3], 0, 0, -1, 1, 2, 3, 30, 45, 0);
    expectCam(cams[4], 0, 0, -1, 1, 2, 3, 20, 5, 0); // the start frame

    cams = runBefore("flyto 1 1 1 2 2 2 1\n", &err);
    ASSERT_EQ(cams.size(), 2u);
    expectCam(cams[0], 1, 1, 1, 2, 2, 2, 50, 0, 0);
}

TEST(CameraScript, ExpressionRules) {
    struct Case {
        const char* name;
        const char* text;
        bool valid;
        double value;
    };
    // This evaluator has its own rules: a run of minus signs is fine, but a leading plus is an
    // error. A result or literal that overflows makes the whole expression invalid, and so does
    // text left over after a complete expression, as in "2 3".
    const Case kCases[] = {
        {"sum", " 1 + 2 * 3 ", true, 7},
        {"repeated sign", "--2", true, 2},
        {"negated group", "-(1+2)*3", true, -9},
        {"two numbers", "2 3", false, 0},
        {"stray parenthesis", "2)", false, 0},
        {"missing parenthesis", "(2", false, 0},
        {"unary plus", "+2", false, 0},
        {"empty", "", false, 0},
        {"operator at the end", "2*", false, 0},
        {"a run without a numeric start reads 0", "e", true, 0},
        {"exponent sign", "1e+2-1E-1", true, 99.9},
        {"unknown variable", "$nope", false, 0},
        {"a lone dollar", "$", false, 0},
        {"overflowing literal", "1e999", false, 0},
        {"overflowing product", "1e200*1e200", false, 0},
        {"overflowing quotient", "1e300/1e-300", false, 0},
    };
    Flight3DState st;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of what is expected, so whole() must set the flag on success as
        // well as on failure.
        bool ok = !c.valid;
        const double v = Expr(c.text, st).whole(ok);
        EXPECT_EQ(ok, c.valid);
        if (c.valid) {
            EXPECT_NEAR(v, c.value, 1e-12);
        }
    }
}

TEST(CameraScript, ExpressionNestingIsBounded) {
    Flight3DState st;
    auto nested = [](int depth) {
        return std::string(size_t(depth), '(') + "1" + std::string(size_t(depth), ')');
    };
    bool ok = false;
    // The deepest nesting accepted is one pair of parentheses below kMaxExprNesting; at the
    // constant itself the expression is refused.
    EXPECT_DOUBLE_EQ(Expr(nested(lve::kMaxExprNesting - 1), st).whole(ok), 1.0);
    EXPECT_TRUE(ok);
    Expr(nested(lve::kMaxExprNesting), st).whole(ok);
    EXPECT_FALSE(ok);
    // Far deeper than any stack would take unbounded.
    Expr(nested(1000000), st).whole(ok);
    EXPECT_FALSE(ok);
    // A long run of minus signs is refused as well, although short runs are valid.
    Expr(std::string(1000000, '-') + "1", st).whole(ok);
    EXPECT_FALSE(ok);

    std::string err;
    runBefore("$a = " + nested(200) + "\n", &err);
    EXPECT_EQ(err, "line 2: could not evaluate ' " + nested(200) + "'");
}

TEST(CameraScript, CountsAreBounded) {
    struct Case {
        const char* name;
        std::string code;
        std::string message;
    };
    const std::string tooMany =
        "line 2: the flight has more than " + std::to_string(lve::kMaxFlightFrames) + " frames";
    // A count such as 1e300 fits no integer type, so it has to be checked while still a double.
    // "1e999" never becomes a number at all, which is why it gets the usage text and not the frame
    // limit. The last row shows that the limit covers the whole flight: three passes of 400000
    // frames make 1200000, and the error names the hold line inside the loop.
    const Case kCases[] = {
        {"huge hold", "hold 1e12\n", tooMany},
        {"infinite hold", "hold 1e999\n", "line 2: usage: hold <frames>"},
        {"huge move", "camto 0 0 0 1e300\n", tooMany},
        {"huge orbit", "orbit 10 1e10\n", tooMany},
        {"huge repeat", "repeat 1e9\nend\n",
         "line 2: 'repeat' count above " + std::to_string(lve::kMaxRepeatCount)},
        {"frames add up", "repeat 3\nhold 400000\nend\n",
         "line 3: the flight has more than " + std::to_string(lve::kMaxFlightFrames) + " frames"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string err;
        const std::vector<Camera3D> cams = runBefore(c.code, &err);
        EXPECT_EQ(err, c.message);
        EXPECT_LE(cams.size(), size_t(lve::kMaxFlightFrames));
    }
}

TEST(CameraScript, WaypointFramesAreBounded) {
    Flight3DPath p = parsed(kHead + "path_begin\npath_end\n");
    lve::Flight3DWaypoint w;
    // A waypoint with as many frames as a whole flight may have is one too many, because the start
    // frame already counts. The check comes before any of its frames are added, so only the start
    // camera is left. The message has no line number, as this waypoint did not come from text.
    w.frames = lve::kMaxFlightFrames;
    p.waypoints.push_back(w);
    std::vector<Camera3D> cams;
    std::string err;
    lve::expandFlight3DPath(p, cams, &err);
    EXPECT_EQ(err, "the flight has more than " + std::to_string(lve::kMaxFlightFrames) + " frames");
    EXPECT_EQ(cams.size(), 1u);
}

TEST(CameraScript, RunningStepsAreBounded) {
    // 100000 passes of a 100-line body run more lines than one chunk may;
    // comment lines count as well as assignments.
    std::string body;
    // Each turn adds two lines, so the body has 100 lines and the loop asks for 10 million.
    for (int i = 0; i < 50; ++i) body += "$a = " + std::to_string(i) + "\n# a note\n";
    std::string err;
    const std::vector<Camera3D> cams = runBefore("repeat 100000\n" + body + "end\n", &err);
    // Only the beginning is compared, since the limit may be reached on any line of the body.
    EXPECT_EQ(err.rfind("line ", 0), 0u) << err;
    EXPECT_NE(err.find("the camera script runs more than " + std::to_string(lve::kMaxScriptSteps) + " lines"),
              std::string::npos)
        << err;
    // The body only assigns variables and makes no frames, so the frame limit could not have
    // stopped this loop.
    EXPECT_TRUE(cams.empty());
}

TEST(CameraScript, LongLinesInLoopsAreBoundedByTheirLength) {
    // A few thousand arguments on one line, run 100000 times, would take
    // tens of seconds: the characters run are bounded as well as the lines.
    std::string line = "campos";
    // The line grows to 6 + 3000 * 5 = 15006 characters, although campos uses just its first three
    // arguments.
    for (int i = 0; i < 3000; ++i) line += " 1.25";
    std::string err;
    const std::vector<Camera3D> cams = runBefore("repeat 100000\n" + line + "\nupdate\nend\n", &err);
    EXPECT_EQ(err.rfind("line 3: ", 0), 0u) << err;
    EXPECT_NE(err.find("the camera script evaluates more than " + std::to_string(lve::kMaxScriptWork) +
                       " characters"),
              std::string::npos)
        << err;
    // The update in each pass leaves one frame, so the number of cameras tells how many passes
    // ran. It cannot exceed the character budget divided by the length of the line, plus one.
    EXPECT_LT(cams.size(), size_t(lve::kMaxScriptWork) / line.size() + 1);

    // The same line a hundred times is ordinary work.
    err.clear();
    // 100 passes with one update each, and the start frame.
    EXPECT_EQ(runBefore("repeat 100\n" + line + "\nupdate\nend\n", &err).size(), 101u);
    EXPECT_EQ(err, "");
}

TEST(CameraScript, CamerasBeyondTheRangeOfNumbersAreRefused) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
        size_t framesKept;
    };
    const std::string notFinite = "the camera leaves the range of finite numbers";
    // Both ends of these moves are finite, but the way between them is not: from -1e308 to 1e308
    // is 2e308, beyond the largest double of about 1.8e308. The frames made before the failing
    // move stay. In the first row these are the start frame and two of a waypoint that does not
    // move, and in the dolly row the one frame of the first dolly.
    const Case kCases[] = {
        {"waypoint move between the limits of a double",
         "path_start mode=3d pos=-1e308,0,0 look=0,0,0\npath_begin\nwaypoint frames=2\n"
         "waypoint pos=1e308,0,0 frames=10\npath_end\n",
         "line 4: " + notFinite, 3},
        {"look target of a waypoint",
         "path_start mode=3d look=0,-1.5e308,0\npath_begin\nwaypoint look=0,1.5e308,0 frames=3\npath_end\n",
         "line 3: " + notFinite, 1},
        {"camto", kHead + "campos -1e308 0 0\nupdate\ncamto 1e308 0 0 10\npath_begin\npath_end\n",
         "line 4: " + notFinite, 1},
        {"flyto", kHead + "campos -1e308 0 0\nflyto 1e308 0 0 0 0 0 3\npath_begin\npath_end\n",
         "line 3: " + notFinite, 0},
        {"dolly past the limit", kHead + "dolly 1.7e308 1\ndolly 1.7e308 1\npath_begin\npath_end\n",
         "line 3: " + notFinite, 1},
        {"orbit about a far look target",
         kHead + "campos 1e308 0 0\nlookat -1e308 0 0\norbit 90 4\npath_begin\npath_end\n",
         "line 4: " + notFinite, 0},
        {"fov", kHead + "fov -1.7e308\nfovto 1.7e308 2\npath_begin\npath_end\n", "line 3: " + notFinite, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string err;
        const std::vector<Camera3D> cams = expand(c.text, &err);
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(cams.size(), c.framesKept);
        for (const Camera3D& cam : cams) {
            EXPECT_TRUE(std::isfinite(cam.posX) && std::isfinite(cam.lookY) && std::isfinite(cam.fov));
        }
        lve::Script3D script;
        err.clear();
        // parseScript3D reports the same message as the expansion but returns false, where
        // expandFlight3DPath keeps the frames it has.
        EXPECT_FALSE(lve::parseScript3D(c.text, script, &err));
        EXPECT_EQ(err, c.message);
    }

    // A path built in code names the waypoint by its number.
    Flight3DPath p = parsed(kHead + "path_begin\npath_end\n");
    p.start.posX = -1e308;
    lve::Flight3DWaypoint w;
    w.posX = 1e308;
    p.waypoints.push_back(w);
    std::vector<Camera3D> cams;
    std::string err;
    lve::expandFlight3DPath(p, cams, &err);
    // Waypoints count from 1 in this message, so the first entry of the list is "waypoint 1".
    EXPECT_EQ(err, "waypoint 1: " + notFinite);
}

TEST(ParseScript3D, FillsTheScriptFromAGoodFlight) {
    lve::Script3D s;
    // A success must not write to the error string, so this text has to survive the call.
    std::string err = "untouched";
    ASSERT_TRUE(lve::parseScript3D(kHead +
                                       "scene depth_scale=0.5\nrender width=640 height=480\nstars plane=0.2\n"
                                       "setfps 0\npath_begin\nwaypoint pos=0,0,0 frames=4\npath_end\n",
                                   s, &err));
    EXPECT_EQ(err, "untouched");
    // The start frame and the 4 frames of the waypoint; setfps makes none.
    EXPECT_EQ(s.cameras.size(), 5u);
    EXPECT_FLOAT_EQ(s.scene.depthScale, 0.5f);
    EXPECT_EQ(s.render.width, 640);
    EXPECT_EQ(s.render.height, 480);
    EXPECT_FLOAT_EQ(s.starPlane, 0.2f);
    // The stars line sets only the plane, so the range keeps its default.
    EXPECT_FLOAT_EQ(s.starRange, 0.9f);
    EXPECT_EQ(s.fps, 24); // setfps changes only what $fps reads
}

TEST(ParseScript3D, FailuresLeaveTheScriptUntouched) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    // One row for each stage that can fail: reading the text, the code before the block and the
    // code after it. The last two have already made frames when the error comes, and these must
    // not reach the caller.
    const Case kCases[] = {
        {"parse error", "path_start fps=30\n",
         "line 1: this is not a 3D path (path_start is missing mode=3d)"},
        {"camera-script error before the block", kHead + "hold 2\ncampos 1\npath_begin\npath_end\n",
         "line 3: usage: campos <x> <y> <z>"},
        {"camera-script error after the block", kHead + "path_begin\npath_end\nhold 2\nrepeat 2\n",
         "'repeat' was never closed by 'end'"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Script3D s;
        // A value that no flight here would set, so a script overwritten before the failure was
        // known would show.
        s.fps = -7;
        std::string err;
        EXPECT_FALSE(lve::parseScript3D(c.text, s, &err));
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(s.fps, -7);
        EXPECT_TRUE(s.cameras.empty());
    }
}

} // namespace
