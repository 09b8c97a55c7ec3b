// The flyby script compiler: cutting lines, repeat blocks, diagnostics, frame
// emission with the wiggle latch, loop closing, Validate and the frame limit.
#include "lv_flyby_script.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace {

using lve::FlybyCamera;
using lve::LVFlybyError;
using lve::LVFlybyScript;

// Compiles whole scripts and checks the frames, their source lines and waypoints, the wiggle phase
// and the diagnostics. compile() fills in the call from an Options value and hands back the result
// with its errors as a Compiled; diagsOf turns those errors into pairs that compare with ==, and
// repeatLine builds long scripts. Loop closing is off by default, so frame counts are the script's
// own unless a test sets ongoingAmp. Validate is called directly, since it takes other arguments
// and writes its counts through pointers.
struct Compiled {
    lve::FlybyCompileResult result;
    std::vector<LVFlybyError> errors;
    const std::vector<FlybyCamera>& frames() const { return result.frames; }
};

struct Options {
    int width = 1000;
    int height = 800;
    int fps = 24;
    int defaultPeriod = 12;
    // A negative value keeps loops open; 0 closes one only when the script sets an amplitude
    // itself, and a positive value closes it without that.
    double ongoingAmp = -1.0;
    // With 0 the window is the image divided by the zoom, so at zoom 1 the centre cannot move.
    int frameW = 0;
    int frameH = 0;
};

Compiled compile(const std::string& script, const Options& o = {}) {
    Compiled c;
    c.errors = {{99, "stale"}}; // must be emptied by the call
    c.result = LVFlybyScript::Compile(script, o.width, o.height, o.fps, c.errors, o.defaultPeriod,
                                      o.ongoingAmp, o.frameW, o.frameH);
    return c;
}

using Diags = std::vector<std::pair<int, std::string>>; // (line, message)

Diags diagsOf(const Compiled& c) {
    Diags d;
    for (const LVFlybyError& e : c.errors) d.emplace_back(e.line, e.message);
    return d;
}

std::string repeatLine(const std::string& line, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += line + "\n";
    return s;
}

TEST(FlybyCompile, EmptyScriptIsFineWithNoFrames) {
    for (const char* script : {"", "\n\n", "# only a comment\n   \t\n"}) {
        SCOPED_TRACE(script);
        const Compiled c = compile(script);
        EXPECT_TRUE(c.result.ok);
        EXPECT_TRUE(c.errors.empty());
        EXPECT_TRUE(c.frames().empty());
    }
    std::vector<LVFlybyError> errors;
    int frames = -1;
    double duration = -1.0;
    EXPECT_TRUE(LVFlybyScript::Validate("", 100, 100, 24, errors, &frames, &duration));
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(duration, 0.0);
}

TEST(FlybyCompile, InvalidDimensionsReportAtLineZeroWithoutFrames) {
    struct Case {
        const char* name;
        int w, h;
    } const kCases[] = {{"width 0", 0, 100}, {"height 0", 100, 0}, {"negative width", -5, 100}};
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        Options o;
        o.width = k.w;
        o.height = k.h;
        const Compiled c = compile("update\nhold 3\n", o);
        EXPECT_FALSE(c.result.ok);
        EXPECT_EQ(diagsOf(c), (Diags{{0, "Internal: invalid source dimensions."}}));
        EXPECT_TRUE(c.frames().empty());
    }
}

TEST(FlybyCompile, DiagnosticsCarryLineNumbersAndCompilationGoesOn) {
    const Compiled c =
        compile("\n\nfly 1 2\nhold 2\nscene\nzoom 4 # comment\n  MoveTo 200 300 1\nrender x\n");
    EXPECT_EQ(
        diagsOf(c),
        (Diags{{3, "Unknown command 'fly'."},
               {5, "'scene' belongs to a 3D flight path. Add mode=3d to the path_start line to compile "
                   "this as one."},
               {8, "'render' belongs to a 3D flight path. Add mode=3d to the path_start line to compile "
                   "this as one."}}));
    EXPECT_FALSE(c.result.ok);
    // The valid commands still made their frames; MoveTo is moveto.
    ASSERT_EQ(c.frames().size(), 3u);
    EXPECT_EQ(c.frames()[0].sourceLine, 4);
    EXPECT_EQ(c.frames()[2].sourceLine, 7);
    EXPECT_DOUBLE_EQ(c.frames()[2].centerX, 200.0);
    EXPECT_DOUBLE_EQ(c.frames()[2].centerY, 300.0);
    EXPECT_EQ(c.frames()[2].waypoint, -1);
}

TEST(FlybyCompile, CarriageReturnsCountAsWhiteSpace) {
    const Compiled crlf = compile("zoom 2\r\nmoveto: 300, 250, 2\r\n\r\nwriteln: $w\r\nhold 1\r\n");
    const Compiled lf = compile("zoom 2\nmoveto: 300, 250, 2\n\nwriteln: $w\nhold 1\n");
    ASSERT_TRUE(crlf.result.ok) << crlf.errors.front().message;
    ASSERT_EQ(crlf.frames().size(), lf.frames().size());
    for (size_t i = 0; i < lf.frames().size(); ++i) {
        EXPECT_EQ(crlf.frames()[i].centerX, lf.frames()[i].centerX);
        EXPECT_EQ(crlf.frames()[i].sourceLine, lf.frames()[i].sourceLine);
    }
}

// A repeat with a bad count takes its whole block with it, so after a negative count only the
// update outside it makes a frame. The count must be a literal number: $n is refused although it
// is defined.
TEST(FlybyCompile, RepeatBlocks) {
    struct Case {
        const char* name;
        const char* script;
        // In the nested case the inner repeat is refused and the first end closes the outer block:
        // 2 * hold 1 plus hold 5 once gives 7 frames, and the second end is left without a
        // partner.
        size_t frames;
        Diags diags;
    } const kCases[] = {
        {"3 x hold 2", "repeat 3\nhold 2\nend\n", 6, {}},
        {"count 0", "repeat 0\nhold 2\nend\nupdate\n", 1, {}},
        {"negative count",
         "repeat -1\nhold 2\nend\nupdate\n",
         1,
         {{1, "'repeat' needs one non-negative integer count."}}},
        {"variable count",
         "$n = 2\nrepeat $n\nhold 2\nend\n",
         0,
         {{2, "'repeat' needs one non-negative integer count."}}},
        {"no count", "repeat\nhold 2\nend\n", 0, {{1, "'repeat' needs one non-negative integer count."}}},
        {"nested",
         "repeat 2\nrepeat 3\nhold 1\nend\nhold 5\nend\n",
         7,
         {{2, "Nested 'repeat' is not supported."}, {6, "'end' without a matching 'repeat'."}}},
        {"unclosed", "update\nrepeat 2\nhold 4\n", 1, {{2, "'repeat' without a matching 'end'."}}},
        {"end arguments ignored", "repeat 2\nupdate\nend now please\n", 2, {}},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        const Compiled c = compile(k.script);
        EXPECT_EQ(c.frames().size(), k.frames);
        EXPECT_EQ(diagsOf(c), k.diags);
    }
    // Every repetition keeps its own source line.
    const Compiled c = compile("repeat 2\nupdate\nhold 1\nend\n");
    ASSERT_EQ(c.frames().size(), 4u);
    EXPECT_EQ(c.frames()[0].sourceLine, 2);
    EXPECT_EQ(c.frames()[1].sourceLine, 3);
    EXPECT_EQ(c.frames()[2].sourceLine, 2);
    EXPECT_EQ(c.frames()[3].sourceLine, 3);
}

TEST(FlybyCompile, EmittedFramesCarryTheState) {
    const Compiled c = compile("videofps 30\nzoom 2\nroll 15\nflyto 500 400 1 40\namp 3\nsway 90\nperiod 20\n"
                               "update\n");
    ASSERT_TRUE(c.result.ok) << c.errors.front().message;
    ASSERT_EQ(c.frames().size(), 2u);
    const FlybyCamera& f = c.frames()[1];
    EXPECT_DOUBLE_EQ(f.centerX, 500.0);
    EXPECT_DOUBLE_EQ(f.centerY, 400.0);
    EXPECT_DOUBLE_EQ(f.zoom, 2.0);
    EXPECT_DOUBLE_EQ(f.warp, 0.4);
    EXPECT_DOUBLE_EQ(f.roll, 15.0);
    EXPECT_EQ(f.fps, 30);
    EXPECT_EQ(f.wigglePeriod, 20);
    EXPECT_EQ(f.sourceLine, 8);
    // Frame 0 had the default camera's wiggle; the phase advanced by one step
    // of the period in effect at frame 0 (the default 12).
    EXPECT_EQ(c.frames()[0].wiggleAmp, -1.0);
    EXPECT_EQ(c.frames()[0].swayAngle, -1e9);
    EXPECT_EQ(c.frames()[0].wigglePeriod, -1);
    EXPECT_NEAR(f.wigglePhase, 2.0 * std::numbers::pi / 12.0, 1e-12);
}

TEST(FlybyCompile, NewAmplitudeAndDirectionWaitForAZeroCrossing) {
    // Period 8: the eye passes its centre at frames 0, 4, 8, ...
    const Compiled c = compile("period 8\namp 2\nsway 30\nhold 2\namp 5\nsway 60\nhold 7\n");
    ASSERT_TRUE(c.result.ok);
    ASSERT_EQ(c.frames().size(), 9u);
    // The request for 5 and 60 comes before frame 2, but there the phase is half pi, off the
    // centre. Frames 2 and 3 keep the old pair and frame 4, at phase pi, takes the new one.
    const double expectAmp[] = {2, 2, 2, 2, 5, 5, 5, 5, 5};
    const double expectSway[] = {30, 30, 30, 30, 60, 60, 60, 60, 60};
    for (size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c.frames()[i].wiggleAmp, expectAmp[i]);
        EXPECT_EQ(c.frames()[i].swayAngle, expectSway[i]);
        EXPECT_NEAR(c.frames()[i].wigglePhase,
                    std::fmod(double(i) * std::numbers::pi / 4.0, 2 * std::numbers::pi), 1e-9);
    }
    // A new period takes effect at once.
    const Compiled p = compile("period 8\nhold 2\nperiod 4\nhold 1\n");
    ASSERT_EQ(p.frames().size(), 3u);
    EXPECT_EQ(p.frames()[2].wigglePeriod, 4);
    // The phase does not jump with the period: frames 0 and 1 each added a step of 2 * pi / 8, and
    // the new period can only change the steps after this frame.
    EXPECT_NEAR(p.frames()[2].wigglePhase, 2 * std::numbers::pi / 8.0 * 2, 1e-12);
}

// The period counts script frames at the setfps rate and is stretched to the clip's rate: 20
// frames at 10 per second last 2 seconds, which is 60 frames at 30. With setfps 120 in a 60 clip,
// 40 becomes 20. Script b states the stretched period directly and must give the same phases.
TEST(FlybyCompile, ScriptRateStretchesThePeriodAndTheCycleIsExact) {
    struct Case {
        const char* name;
        std::string a, b;
        int cycle;
    } const kCases[] = {
        {"setfps 10 in 30", "videofps 30\nsetfps 10\namp 5\nperiod 20\nhold 400\n",
         "videofps 30\namp 5\nperiod 60\nhold 400\n", 60},
        {"setfps 120 in 60", "videofps 60\nsetfps 120\namp 5\nperiod 40\nhold 400\n",
         "videofps 60\namp 5\nperiod 20\nhold 400\n", 20},
        {"period 12 without a rate", "amp 5\nperiod 12\nhold 400\n", "amp 5\nperiod 12\nhold 400\n", 12},
        // Periods whose steps add up to a hair under a full turn still wrap
        // on their last frame, not one frame late.
        {"period 24", "amp 5\nperiod 24\nhold 400\n", "amp 5\nperiod 24\nhold 400\n", 24},
        {"period 6", "amp 5\nperiod 6\nhold 400\n", "amp 5\nperiod 6\nhold 400\n", 6},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        const Compiled a = compile(k.a), b = compile(k.b);
        ASSERT_TRUE(a.result.ok && b.result.ok);
        ASSERT_EQ(a.frames().size(), b.frames().size());
        int cycle = -1;
        for (size_t i = 0; i < a.frames().size(); ++i) {
            EXPECT_LT(std::abs(a.frames()[i].wigglePhase - b.frames()[i].wigglePhase), 1e-12);
            // Only the first drop in phase is kept, which is the length of one cycle; i >= 1 keeps
            // the look back inside the vector.
            if (cycle < 0 && i >= 1 && a.frames()[i].wigglePhase < a.frames()[i - 1].wigglePhase)
                cycle = int(i);
        }
        EXPECT_EQ(cycle, k.cycle);
    }
}

TEST(FlybyCompile, LoopClosingHoldsTheLastCameraUntilTheWiggleWraps) {
    const std::string loop = repeatLine("update", 62);
    Options o;
    o.ongoingAmp = 3.0;
    const Compiled c = compile(loop, o);
    ASSERT_TRUE(c.result.ok);
    // 62 frames leave the phase two steps into a 12-frame cycle: ten more
    // frames bring it back to its start.
    EXPECT_EQ(c.frames().size(), 72u);
    EXPECT_LT(c.frames().back().wigglePhase, 1e-9 + 2 * std::numbers::pi / 12.0 * 11);
    EXPECT_EQ(c.frames().back().sourceLine, 62);

    struct Case {
        const char* name;
        std::string script;
        double ongoing;
        // The loop closes only when the last camera is near the first. One pixel off, or a zoom of
        // 1.02 against 1, leaves it open; half a pixel still closes. The pixel cases start with
        // zoom 2, as at zoom 1 without a frame size the centre could not move. 24 frames are two
        // whole cycles and need nothing more.
        size_t frames;
    } const kCases[] = {
        {"ongoing amplitude -1", loop, -1.0, 62},
        {"ongoing amplitude 0 and none set", loop, 0.0, 62},
        {"script amplitude counts", "amp 2\n" + loop, 0.0, 72},
        {"end one pixel away", "zoom 2\nupdate\nmoveto 501 400 1\n" + repeatLine("update", 60), 3.0, 62},
        {"end 0.5 pixel away closes", "zoom 2\nupdate\nmoveto 500.5 400 1\n" + repeatLine("update", 60), 3.0,
         72},
        {"zoom changed", "update\nzoom 1.02\n" + repeatLine("update", 61), 3.0, 62},
        {"single frame", "update\n", 3.0, 1},
        {"already on a whole cycle", repeatLine("update", 24), 3.0, 24},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        Options ok;
        ok.ongoingAmp = k.ongoing;
        EXPECT_EQ(compile(k.script, ok).frames().size(), k.frames);
    }

    // Never more than the period plus two frames, whatever the period.
    for (int period : {2, 3, 7, 12, 600}) {
        SCOPED_TRACE(period);
        const Compiled p = compile("period " + std::to_string(period) + "\nupdate\nupdate\n", o);
        EXPECT_LE(p.frames().size(), 2u + size_t(std::max(period, 2)) + 2u);
        EXPECT_LT(p.frames().back().wigglePhase, 2 * std::numbers::pi);
    }
}

TEST(FlybyCompile, ValidateReportsFramesAndDuration) {
    struct Case {
        const char* name;
        const char* script;
        // A rate of 0 or less is taken as 24, so 12 frames at -3 last 12 / 24 = 0.5 seconds.
        int fps;
        int frames;
        // The sum of each frame's own time: 24 frames at 24 and 12 at 12 make 1 + 1 seconds, not
        // 36 / 24.
        double seconds;
    } const kCases[] = {
        {"48 at 24", "hold 48\n", 24, 48, 2.0},
        {"clip rate 0 is 24", "hold 48\n", 0, 48, 2.0},
        {"negative clip rate is 24", "hold 12\n", -3, 12, 0.5},
        {"videofps changes later frames", "hold 24\nvideofps 12\nhold 12\n", 24, 36, 2.0},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        std::vector<LVFlybyError> errors;
        int frames = -1;
        double seconds = -1.0;
        EXPECT_TRUE(LVFlybyScript::Validate(k.script, 640, 480, k.fps, errors, &frames, &seconds));
        EXPECT_EQ(frames, k.frames);
        EXPECT_NEAR(seconds, k.seconds, 1e-9);
    }
    // Validate never closes a loop, and a failing script is not valid.
    std::vector<LVFlybyError> errors;
    int frames = -1;
    // These are the 62 updates that Compile can stretch to 72. The duration pointer is left out
    // here, so it is optional.
    EXPECT_TRUE(LVFlybyScript::Validate(repeatLine("update", 62), 640, 480, 24, errors, &frames));
    EXPECT_EQ(frames, 62);
    EXPECT_FALSE(LVFlybyScript::Validate("update\nbogus\n", 640, 480, 24, errors, &frames));
    // The count is written even when the script fails, and covers the valid update.
    EXPECT_EQ(frames, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].line, 2);
}

TEST(FlybyCompile, FrameSizeDecidesHowFarTheCentreMayGo) {
    // The centre's range is the image less half a window on each side. A 1920 window in 6000
    // allows x from 960 to 5040, which holds both targets.
    const char* script = "moveto: 1500 1096 2\nmoveto: 4500 1096 2\n";
    Options framed;
    framed.width = 6000;
    framed.height = 2192;
    framed.frameW = 1920;
    framed.frameH = 1080;
    const Compiled c = compile(script, framed);
    ASSERT_TRUE(c.result.ok);
    ASSERT_EQ(c.frames().size(), 4u);
    EXPECT_DOUBLE_EQ(c.frames()[1].centerX, 1500.0);
    EXPECT_DOUBLE_EQ(c.frames()[3].centerX, 4500.0);

    Options unframed = framed;
    unframed.frameW = unframed.frameH = 0;
    const Compiled pinned = compile(script, unframed);
    ASSERT_EQ(pinned.frames().size(), 4u);
    for (const FlybyCamera& f : pinned.frames()) EXPECT_DOUBLE_EQ(f.centerX, 3000.0);
    Options tooLarge = framed;
    // A window wider than the image leaves no range at all, so x stays at the middle, 3000, as it
    // does without a frame size.
    tooLarge.frameW = 7000;
    const Compiled wide = compile(script, tooLarge);
    ASSERT_EQ(wide.frames().size(), 4u);
    for (const FlybyCamera& f : wide.frames()) EXPECT_DOUBLE_EQ(f.centerX, 3000.0);
}

TEST(FlybyCompile, InteractivePathFramesCarryTheirWaypoint) {
    const Compiled c = compile(
        "path_start x=300 y=250 zoom=2 ease=linear\npath_begin\n"
        "waypoint x=400 y=300 move=moveto frames=3 zoom=2 warp=0 ease=linear hold=0\npath_end\nupdate\n");
    ASSERT_TRUE(c.result.ok) << c.errors.front().message;
    std::vector<std::pair<int, int>> refs; // (waypoint, line) of every frame
    for (const FlybyCamera& f : c.frames()) refs.emplace_back(f.waypoint, f.sourceLine);
    EXPECT_EQ(refs, (std::vector<std::pair<int, int>>{{1, 1}, {2, 3}, {2, 3}, {2, 3}, {-1, 5}}));
    EXPECT_DOUBLE_EQ(c.frames()[3].centerX, 400.0);

    // A block that does not expand gives no frames.
    const Compiled bad = compile("path_start x=abc\npath_begin\npath_end\nupdate\n");
    EXPECT_FALSE(bad.result.ok);
    EXPECT_FALSE(bad.errors.empty());
    EXPECT_TRUE(bad.frames().empty());
}

TEST(FlybyCompile, DiagnosticsNameTheLineAsWrittenAfterAnInteractivePath) {
    // The block's three lines expand to many; the lines after it keep their own numbers.
    const std::string block = "path_start x=300 y=250 zoom=2 ease=linear\npath_begin\n"
                              "waypoint x=400 y=300 move=moveto frames=3 zoom=2 warp=0 ease=linear hold=0\n"
                              "waypoint x=500 y=300 move=flyto frames=4 zoom=2 warp=0 ease=inout hold=2\n"
                              "waypoint x=600 y=350 move=flyin frames=5 zoom=3 warp=0 ease=out hold=1\n"
                              "path_end\n";
    struct Case {
        const char* name;
        std::string tail; // starts on line 7
        Diags diags;
    } const kCases[] = {
        {"unknown command", "update\n# note\nbogus 1 2\n", {{9, "Unknown command 'bogus'."}}},
        {"end without repeat", "\nend\n", {{8, "'end' without a matching 'repeat'."}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Compiled out = compile(block + c.tail);
        EXPECT_EQ(diagsOf(out), c.diags);
    }
}

TEST(FlybyCompile, FrameAndRepeatLimitsStopRunawayScripts) {
    const std::string tooMany = "The flyby would have more than " + std::to_string(lve::kMaxClipFrames) +
                                " frames; the rest is left out.";
    struct Case {
        const char* name;
        std::string script;
        // A command that would pass the limit is dropped whole and the script goes on: hold 1e12
        // adds nothing, yet the update after it still counts. After 999999 frames hold 2 and hold
        // 5 both go too far, but only the first is reported, and the update then makes frame
        // number 1000000.
        size_t frames;
        // In the last case the block holds 11 commands, so 1000000 passes would run 11000000, over
        // the limit of 10000000. The error names the line of the repeat.
        Diags diags;
    } const kCases[] = {
        {"hold beyond the limit", "update\nhold 1e12\nupdate\n", 2, {{2, tooMany}}},
        {"steps beyond the limit", "moveto 1 1 3000000000\n", 0, {{1, tooMany}}},
        {"total passes the limit once", "hold 999999\nhold 2\nhold 5\nupdate\n", 1000000, {{2, tooMany}}},
        {"repeat count beyond the limit",
         "repeat 1000001\nupdate\nend\n",
         0,
         {{1, "'repeat' count must be at most 1000000."}}},
        {"repeat count beyond 64 bits",
         "repeat 99999999999999999999\nupdate\nend\n",
         0,
         {{1, "'repeat' needs one non-negative integer count."}}},
        {"repeat block runs too many commands",
         "repeat 1000000\nzoom 1\nzoom 1\nzoom 1\nzoom 1\nzoom 1\nzoom 1\n"
         "zoom 1\nzoom 1\nzoom 1\nzoom 1\nzoom 1\nend\nupdate\n",
         1,
         {{1, "The script would run more than 10000000 commands."}}},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        const Compiled c = compile(k.script);
        EXPECT_EQ(c.frames().size(), k.frames);
        EXPECT_EQ(diagsOf(c), k.diags);
    }
}

TEST(FlybyCompile, WorkIsBoundedByTheCharactersRunNotTheCommands) {
    // About 600 characters that emit no frames. A million passes would stay within the ten million
    // commands but evaluate some 600 million characters, so only the limit of 8000000 can stop
    // them; a thousand passes come to about 600000 and are allowed.
    std::string sum = "$a = 1";
    for (int i = 0; i < 100; ++i) sum += "+1.5*2";
    struct Case {
        const char* name;
        std::string script;
        Diags diags;
    } const kCases[] = {
        {"long expressions in a long repeat",
         "repeat 1000000\n" + sum + "\nend\n",
         {{1, "The script would evaluate more than 8000000 characters."}}},
        {"the same expression a thousand times", "repeat 1000\n" + sum + "\nend\n", {}},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(diagsOf(compile(k.script)), k.diags);
    }
}

TEST(FlybyCompile, DiagnosticsKeepTheFirstOnesAndCountTheRest) {
    const std::string longWord(100000, 'q');
    // A quoted word is cut to the limit and gets three dots. In the assignment case the $ is part
    // of the quoted text and takes one place, which leaves room for one q fewer.
    const std::string cut = std::string(lve::kMaxFlybyQuotedWord, 'q') + "...";
    struct Case {
        const char* name;
        std::string script;
        // 100 diagnostics are kept and one more entry counts the rest: 1000000 - 100 = 999900.
        size_t kept;
        std::string first;
        std::string last;
    } const kCases[] = {
        {"an unknown command repeated", "repeat 1000000\nx\nend\n", 101, "Unknown command 'x'.",
         "... and 999900 more problems not shown."},
        {"a long unknown word", longWord + "\n", 1, "Unknown command '" + cut + "'.",
         "Unknown command '" + cut + "'."},
        {"a long unknown word on many lines", repeatLine(longWord, 10), 10, "Unknown command '" + cut + "'.",
         "Unknown command '" + cut + "'."},
        {"a long undefined variable", "zoom $" + longWord + "\n", 1, "Undefined variable $" + cut,
         "Undefined variable $" + cut},
        {"a long invalid assignment target", "$" + longWord + "! = 1\n", 1,
         "Invalid variable name '$" + std::string(lve::kMaxFlybyQuotedWord - 1, 'q') + "...'.",
         "Invalid variable name '$" + std::string(lve::kMaxFlybyQuotedWord - 1, 'q') + "...'."},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        const Compiled c = compile(k.script);
        ASSERT_EQ(c.errors.size(), k.kept);
        EXPECT_EQ(c.errors.front().message, k.first);
        EXPECT_EQ(c.errors.back().message, k.last);
        EXPECT_FALSE(c.result.ok);
    }
}

TEST(FlybyCompile, LoopClosingStopsAtTheFrameLimit) {
    Options o;
    o.ongoingAmp = 3.0;
    // 999999 frames are 3 past a whole cycle of 12 and would need 9 more, but the limit leaves
    // room for one. Being cut short here is not an error, so ok stays true.
    const Compiled c = compile("hold 999999\n", o);
    ASSERT_TRUE(c.result.ok);
    EXPECT_EQ(c.frames().size(), size_t(lve::kMaxClipFrames));
}

} // namespace
