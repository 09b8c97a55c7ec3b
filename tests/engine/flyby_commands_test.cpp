// The flyby script's commands and variable assignment: their effect on the
// camera, the frames they emit and their diagnostics.
#include "lv_flyby_script.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using lve::FlybyCamera;
using lve::LVFlybyError;
using lve::LVFlybyScript;

// A 1000 x 800 image with a 200 x 100 flyby frame, so the centre can move.
struct Script {
    // In emission order. Tests check the count before they call last(), as back() on an empty
    // vector is undefined.
    std::vector<FlybyCamera> frames;
    // Line and message pairs, so that a test can compare the whole list with ==.
    std::vector<std::pair<int, std::string>> diags;

    explicit Script(const std::string& script, int frameW = 200, int frameH = 100) {
        std::vector<LVFlybyError> errors;
        // The -1.0 is the ongoing amplitude, and with it no extra frames are added to close a
        // loop, so the counts below are the script's own. At zoom 1 the 200 x 100 window lets the
        // centre range over x 100 to 900 and y 50 to 750.
        frames = LVFlybyScript::Compile(script, 1000, 800, 24, errors, 12, -1.0, frameW, frameH).frames;
        for (const LVFlybyError& e : errors) diags.emplace_back(e.line, e.message);
    }
    // The last frame after a final `update` appended to the script.
    const FlybyCamera& last() const { return frames.back(); }
};

// The camera state after the script, seen through one final frame.
FlybyCamera stateAfter(const std::string& script) {
    // The leading line break ends a script whose last line has none.
    Script r(script + "\nupdate\n");
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(r.diags.empty()) << r.diags.front().second;
    return r.frames.empty() ? FlybyCamera() : r.frames.back();
}

// Each script runs from the default camera: centre 500, 400, zoom 1, no warp or roll. Panning is
// divided by the zoom, so pan 100 -40 at zoom 2 ends at 500 + 50 and 400 - 20. The zoom is held
// within 0.05 and 32, so zoomd -5 gives 0.05 and not -4.
TEST(FlybyCommands, StateCommands) {
    struct Case {
        const char* name;
        const char* script;
        double x, y, zoom, warp, roll;
    } const kCases[] = {
        {"start", "", 500, 400, 1, 0, 0},
        {"zoom clamps above", "zoom 100", 500, 400, 32, 0, 0},
        {"zoom clamps below", "zoom 0", 500, 400, 0.05, 0, 0},
        {"zoomd", "zoom 2\nzoomd 0.5", 500, 400, 2.5, 0, 0},
        {"zoomd clamps", "zoomd -5", 500, 400, 0.05, 0, 0},
        {"pan divides by zoom", "zoom 2\npan 100 -40", 550, 380, 2, 0, 0},
        {"panl panr", "panl 30\npanr 10", 480, 400, 1, 0, 0},
        {"pant panb", "pant 30\npanb 10", 500, 380, 1, 0, 0},
        {"pan clamps to the frame window", "pan -1000 1000", 100, 750, 1, 0, 0},
        {"roll is absolute", "roll 10\nroll 25", 500, 400, 1, 0, 25},
        {"expressions with variables", "$X = 10\nmoveto $x+5 $h/2 1", 100, 400, 1, 0, 0},
        {"reserved variables follow the state", "zoom 4\nmoveto $vw/2 $cury-$zoom 1", 125, 396, 4, 0, 0},
        {"reset", "zoom 3\nflyto 100 100 1 50\nroll 5\nreset now", 500, 400, 1, 0, 0},
        {"home", "zoom 3\nroll 5\nhome", 500, 400, 1, 0, 0},
    };
    // Two targets depend on more than their arithmetic. $x+5 is 15, but the window stops the
    // centre at 100. At zoom 4, $vw is 1000 / 4 = 250, so $vw/2 is 125, and $cury-$zoom is 400 - 4
    // = 396.
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        const FlybyCamera c = stateAfter(k.script);
        EXPECT_NEAR(c.centerX, k.x, 1e-9);
        EXPECT_NEAR(c.centerY, k.y, 1e-9);
        EXPECT_NEAR(c.zoom, k.zoom, 1e-12);
        EXPECT_NEAR(c.warp, k.warp, 1e-12);
        EXPECT_NEAR(c.roll, k.roll, 1e-12);
    }
}

// A move of n steps emits n frames, at 1/n to n/n of the way put through the ease, and leaves the
// camera on its target.
TEST(FlybyCommands, TimedMovesEmitOneFramePerStep) {
    {
        const Script r("ease linear\nzoomto 4 2");
        ASSERT_EQ(r.frames.size(), 2u);
        // Zoom grows by equal factors: half way from 1 to 4 is 4^0.5 = 2, not 2.5.
        EXPECT_DOUBLE_EQ(r.frames[0].zoom, 2.0);
        EXPECT_DOUBLE_EQ(r.frames[1].zoom, 4.0);
    }
    {
        // The default ease is inout; the start is not emitted again.
        const Script r("moveto 300 200 4 20");
        ASSERT_EQ(r.frames.size(), 4u);
        // Steps at 1/4, 2/4, 3/4 and 1 after inout: 2 * 0.25^2 = 0.125 at the first, 0.5 in the
        // middle, 1 - 0.125 = 0.875 at the third.
        const double t[] = {0.125, 0.5, 0.875, 1.0};
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(r.frames[i].centerX, 500 - 200 * t[i], 1e-9);
            EXPECT_NEAR(r.frames[i].centerY, 400 - 200 * t[i], 1e-9);
            EXPECT_NEAR(r.frames[i].roll, 20 * t[i], 1e-9);
        }
    }
    {
        const Script r("ease in\nrotate 90 2\nease out\nrotate 90 2");
        ASSERT_EQ(r.frames.size(), 4u);
        // Ease in squares the progress, so half way gives 0.25 * 90 = 22.5. The second rotate adds
        // to the first, and ease out gives 1 - 0.5^2 = 0.75 of it, 67.5.
        EXPECT_NEAR(r.frames[0].roll, 22.5, 1e-9);
        EXPECT_NEAR(r.frames[1].roll, 90, 1e-9);
        EXPECT_NEAR(r.frames[2].roll, 90 + 67.5, 1e-9);
        EXPECT_NEAR(r.frames[3].roll, 180, 1e-9);
    }
    {
        // A refused ease word keeps the previous ease; any letter case is accepted.
        const Script r("ease in\nease fast\nzoomto 4 2\nease InOut\nmoveto 300 400 4");
        // Two zoom frames and four move frames; the refused line emits none. Frame 0 still follows
        // ease in, 4^(0.5^2) = 4^0.25, and frame 2 shows that InOut took hold, with 0.125 rather
        // than the 0.0625 of ease in.
        ASSERT_EQ(r.frames.size(), 6u);
        EXPECT_NEAR(r.frames[0].zoom, std::pow(4.0, 0.25), 1e-12);
        EXPECT_NEAR(r.frames[2].centerX, 500 - 200 * 0.125, 1e-9);
    }
    {
        const Script r("ease linear\nrotate 90 30\nrotate 90 30");
        ASSERT_EQ(r.frames.size(), 60u);
        EXPECT_NEAR(r.frames.back().roll, 180, 1e-9);
    }
    {
        // Warp persists through later moves until a reset.
        const Script r(
            "ease linear\nflyto 400 400 2 50\nmoveto 500 400 1\nzoomto 2 1\nrotate 10 1\nreset\nupdate");
        // 2 + 1 + 1 + 1 frames from the moves and one from update; reset emits none. The script
        // gives warp in percent, so 50 ends at 0.5 and the first of two linear steps is at 0.25.
        ASSERT_EQ(r.frames.size(), 6u);
        EXPECT_NEAR(r.frames[0].warp, 0.25, 1e-12);
        EXPECT_NEAR(r.frames[1].warp, 0.5, 1e-12);
        EXPECT_NEAR(r.frames[2].warp, 0.5, 1e-12);
        EXPECT_NEAR(r.frames[3].warp, 0.5, 1e-12);
        EXPECT_NEAR(r.frames[4].warp, 0.5, 1e-12);
        EXPECT_EQ(r.frames[5].warp, 0.0);
    }
    {
        // flyin: geometric zoom, linear centre and warp, and exact end values.
        const Script r("ease linear\nflyin 700 500 2 9 30 12\nupdate");
        ASSERT_EQ(r.frames.size(), 3u);
        EXPECT_NEAR(r.frames[0].zoom, 3.0, 1e-12);
        EXPECT_NEAR(r.frames[0].centerX, 600.0, 1e-9);
        EXPECT_NEAR(r.frames[0].warp, 0.15, 1e-12);
        EXPECT_NEAR(r.frames[0].roll, 6.0, 1e-12);
        // Frame 2 is the update after the move, so it shows the state left behind. The exact
        // comparison demands that the last step lands on the target without rounding error.
        EXPECT_EQ(r.frames[2].zoom, 9.0);
        EXPECT_EQ(r.frames[2].centerX, 700.0);
        EXPECT_EQ(r.frames[2].warp, 0.3);
        EXPECT_EQ(r.frames[2].roll, 12.0);
    }
    {
        // A target outside the image is clamped frame by frame.
        const Script r("ease linear\nmoveto 5000 -50 1");
        ASSERT_EQ(r.frames.size(), 1u);
        // Half the 200 x 100 window must fit on each side: x stops at 1000 - 100 and y at 50.
        EXPECT_EQ(r.frames[0].centerX, 900.0);
        EXPECT_EQ(r.frames[0].centerY, 50.0);
    }
}

TEST(FlybyCommands, FrameCommands) {
    struct Case {
        const char* name;
        const char* script;
        size_t frames;
    } const kCases[] = {
        {"hold 0", "hold 0", 0},
        {"hold 3", "hold 3", 3},
        {"hold rounds halves away from zero", "hold 2.5", 3},
        {"hold of an expression", "$n = 4\nhold $n/2", 2},
        {"update", "update\nupdate", 2},
        {"moveto 1 step", "moveto 10 10 1", 1},
        {"zoomto 3 steps", "zoomto 2 3", 3},
        {"flyto 2 steps", "flyto 10 10 2 0", 2},
        {"settings emit nothing",
         "zoom 2\nsway 5\namp 2\nperiod 8\nmotion 1 2 3\nsetfps 12\nvideofps 30\nease in", 0},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        // No update is appended here, so the count is only what the commands emit.
        const Script r(k.script);
        EXPECT_TRUE(r.diags.empty());
        EXPECT_EQ(r.frames.size(), k.frames);
    }
}

TEST(FlybyCommands, WiggleSettings) {
    struct Case {
        const char* name;
        const char* script;
        // The expected values are listed as amplitude, sway, period, while motion takes amplitude,
        // period, sway. -1 for amp and period and -1e9 for sway mean that the script asks for
        // none.
        double amp, sway;
        int period;
    } const kCases[] = {
        {"amp caps at 20", "amp 25", 20, -1e9, -1},
        {"negative amp clears", "amp 3\namp -5", -1, -1e9, -1},
        {"period 1 clears", "period 8\nperiod 1", -1, -1e9, -1},
        {"period caps at 600", "period 601", -1, -1e9, 600},
        {"sway has no range", "sway 725", -1, 725, -1},
        {"motion sets all three", "motion 3 24 45", 3, 45, 24},
        {"motion amp only", "motion 2", 2, -1e9, -1},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        // The first frame is at a zero crossing, so it shows the request.
        const FlybyCamera c = stateAfter(k.script);
        EXPECT_EQ(c.wiggleAmp, k.amp);
        EXPECT_EQ(c.swayAngle, k.sway);
        EXPECT_EQ(c.wigglePeriod, k.period);
    }
    EXPECT_EQ(stateAfter("videofps 50").fps, 50);
}

TEST(FlybyCommands, DiagnosticsLeaveTheStateAlone) {
    using Diags = std::vector<std::pair<int, std::string>>;
    struct Case {
        const char* name;
        const char* script;
        Diags diags;
    } const kCases[] = {
        {"zoom count", "zoom", {{1, "'zoom' expects 1 argument(s)."}}},
        {"pan count", "pan 1", {{1, "'pan' expects 2 argument(s)."}}},
        {"moveto count", "moveto 1 2", {{1, "'moveto' expects 3 to 4 argument(s)."}}},
        {"flyin count", "flyin 1 2 3 4 5 6 7", {{1, "'flyin' expects 5 to 6 argument(s)."}}},
        {"blanks split an argument", "zoom $w / 2", {{1, "'zoom' expects 1 argument(s)."}}},
        {"moveto steps 0", "moveto 1 2 0", {{1, "'moveto' steps must be >= 1."}}},
        {"zoomto steps", "zoomto 2 -1", {{1, "'zoomto' steps must be >= 1."}}},
        {"rotate steps", "rotate 2 0", {{1, "'rotate' steps must be >= 1."}}},
        {"flyto steps", "flyto 1 2 0 5", {{1, "'flyto' steps must be >= 1."}}},
        {"flyin steps", "flyin 1 2 0 5 5", {{1, "'flyin' steps must be >= 1."}}},
        {"argument errors come before step checks", "moveto 1 $nope 0", {{1, "Undefined variable $nope"}}},
        {"hold negative", "hold -1", {{1, "'hold' frames must be >= 0."}}},
        {"update with an argument", "update 1", {{1, "'update' takes no arguments."}}},
        {"ease word", "ease fast", {{1, "'ease' must be linear, in, out, or inout."}}},
        {"setfps 0", "setfps 0", {{1, "'setfps' must be between 1 and 240."}}},
        {"videofps 241", "videofps 241", {{1, "'videofps' must be between 1 and 240."}}},
        {"motion count",
         "motion 1 2 3 4",
         {{1, "'motion' expects 1 to 3 arguments: <amp> [<period>] [<sway>]."}}},
        {"motion applies nothing on a bad argument", "motion 3 24 $nope", {{1, "Undefined variable $nope"}}},
        {"division by zero", "zoom 1/0", {{1, "Division by zero."}}},
        {"reserved variable", "$zoom = 2", {{1, "'$zoom' is a reserved variable; it cannot be assigned."}}},
        {"invalid name", "$1x = 2", {{1, "Invalid variable name '$1x'."}}},
        {"no value", "$x", {{1, "Assignment has no value to the right of '='."}}},
        {"empty value", "$x =   # nothing", {{1, "Assignment has no value to the right of '='."}}},
        {"incomplete value", "$x = 1 +", {{1, "Unexpected end of expression."}}},
        {"writeln checks a lone variable", "writeln $missing", {{1, "Undefined variable $missing"}}},
        {"write: checks too", "write: $missing", {{1, "Undefined variable $missing"}}},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        const Script r(std::string("zoom 2\nroll 7\n") + k.script + "\nupdate\n");
        Diags expected;
        for (const auto& [line, message] : k.diags) expected.emplace_back(line + 2, message);
        EXPECT_EQ(r.diags, expected);
        ASSERT_EQ(r.frames.size(), 1u); // only the final update
        EXPECT_EQ(r.last().zoom, 2.0);
        EXPECT_EQ(r.last().roll, 7.0);
        EXPECT_EQ(r.last().centerX, 500.0);
        // Catches motion 3 24 $nope taking its valid amplitude before the bad argument is found.
        EXPECT_EQ(r.last().wiggleAmp, -1.0);
        EXPECT_EQ(r.last().fps, 24);
    }
}

TEST(FlybyCommands, WriteTextIsNotAnExpressionUnlessItIsOne) {
    // None of these may give a diagnostic. $x is undefined, but in writeln $x + 1 it is part of a
    // longer text, unlike a lone $missing, which is checked as a variable.
    for (const char* script : {"writeln hello # not a comment", "write: \"x=1 y=2\"", "writeln $x + 1",
                               "writeln", "WriteLn: $w"}) {
        SCOPED_TRACE(script);
        EXPECT_TRUE(Script(script).diags.empty());
    }
}

TEST(FlybyCommands, AssignmentsAreCaseBlindAndMayHoldBlanks) {
    // (10 + 5) * 2 = 30, then 40 through another spelling of the same name, so the target is 400,
    // 400. Only x proves it, as y starts at 400.
    const FlybyCamera c =
        stateAfter("$Step = ( 10 + 5 ) * 2\n$step = $STEP + 10\nmoveto $step*10 $Step*10 1");
    EXPECT_EQ(c.centerX, 400.0);
    EXPECT_EQ(c.centerY, 400.0);
}

TEST(FlybyCommands, HugeOrNonFiniteIntegerArgumentsAreRefusedOrClamped) {
    using Diags = std::vector<std::pair<int, std::string>>;
    struct Case {
        const char* name;
        const char* script;
        Diags diags;
        int period;
        int fps;
    } const kCases[] = {
        {"infinite hold", "hold inf", {{1, "Expression result is not a finite number."}}, -1, 24},
        {"nan steps", "moveto 1 1 nan", {{1, "Expression result is not a finite number."}}, -1, 24},
        {"overflowing steps",
         "zoomto 2 1e308*10",
         {{1, "Expression result is not a finite number."}},
         -1,
         24},
        {"huge period is capped", "period 1e300", {}, 600, 24},
        {"huge negative period clears", "period -1e300", {}, -1, 24},
        {"huge frame rate is out of range",
         "videofps 1e300",
         {{1, "'videofps' must be between 1 and 240."}},
         -1,
         24},
        {"negative huge hold", "hold -1e19", {{1, "'hold' frames must be >= 0."}}, -1, 24},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        const Script r(std::string(k.script) + "\nupdate\n");
        EXPECT_EQ(r.diags, k.diags);
        ASSERT_EQ(r.frames.size(), 1u);
        // 1e300 does not fit an int and converting it would be undefined, so the cap of 600 has to
        // be applied to the double. The same holds for videofps 1e300 and its range check.
        EXPECT_EQ(r.last().wigglePeriod, k.period);
        EXPECT_EQ(r.last().fps, k.fps);
    }
}

} // namespace
