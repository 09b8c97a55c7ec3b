// Expansion of the Interactive Path block of a flyby script.
#include "lv_flyby_script.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using lve::LVFlybyError;
using lve::LVFlybyScript;
using lve::LVFlybySrcRef;

// Carries what one call returned, so a test can check the result flag, text, diagnostics and line
// references together. The errors list starts empty here, so its contents come from that call
// alone.
struct Expansion {
    bool ok = false;
    std::string out;
    std::vector<LVFlybyError> errors;
    std::vector<LVFlybySrcRef> refs;
};

// Runs one script through fresh containers. Because out starts empty, a failing test that finds
// the script text in it proves that the call wrote it there. The one seeded reference does the
// same for refs: a check for an empty list could not pass if the call left the list alone.
Expansion expand(const std::string& script) {
    Expansion e;
    e.refs = {{7, 7}}; // must be emptied by the call
    e.ok = LVFlybyScript::ExpandGraphicBlock(script, e.out, e.errors, &e.refs);
    return e;
}

// Lines joined with a line feed after each one.
std::string lines(const std::vector<std::string>& ls) {
    std::string s;
    for (const std::string& l : ls) s += l + "\n";
    return s;
}

using Refs = std::vector<std::pair<int, int>>; // (waypoint, line)

// Turns the references into pairs, which gtest can compare and print as a whole list. The order is
// kept, since entry i belongs to output line i.
Refs refsOf(const std::vector<LVFlybySrcRef>& refs) {
    Refs r;
    for (const LVFlybySrcRef& ref : refs) r.emplace_back(ref.waypoint, ref.line);
    return r;
}

using Diags = std::vector<std::pair<int, std::string>>; // (line, message)

// Keeps the order of the diagnostics, so the tests pin down the sequence of messages as well as
// their text and line.
Diags diagsOf(const std::vector<LVFlybyError>& errors) {
    Diags d;
    for (const LVFlybyError& e : errors) d.emplace_back(e.line, e.message);
    return d;
}

// The commands one point expands to, without its header and empty line.
std::string pointBody(const Expansion& e) {
    // The first point is number 2 whether or not the script has a path_start, because number 1 is
    // kept for the start. The search includes the bare "#" line so that the body begins at the
    // first command.
    const std::string header = "# Waypoint #2\n#\n";
    const size_t at = e.out.find(header);
    // A failed expansion leaves the plain script in out, which has no such header. The marker text
    // then makes the comparison fail with a readable value.
    if (at == std::string::npos) return "<no point>";
    const size_t start = at + header.size();
    const size_t end = e.out.find("\n\n", start);
    // Adding 1 keeps the first of the two line feeds, so the last command stays terminated and the
    // result equals what lines() builds. With no empty line after the point, the rest of the text
    // is returned; the test for npos must come first, or the length would be computed from it.
    return e.out.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

// Holds just the four values a start must have: x, y, zoom and ease. As it is one line, the line
// numbers in scripts that begin with it are easy to count.
const char* const kStart = "path_start x=0 y=0 zoom=1 ease=linear";

// A block with one point made of the given waypoint parameters.
std::string withPoint(const std::string& params) {
    return lines({kStart, "path_begin", "waypoint " + params, "path_end"});
}

// Every required waypoint value except move, which each user appends. Leaving move out here lets a
// test choose the command, and it has to be added with a leading space.
const char* const kPoint = "x=10 y=20 frames=5 zoom=1 warp=0 ease=in hold=0";

TEST(FlybyIpath, ScriptWithoutBlockPassesThrough) {
    // The keyword stands behind a "#", so it must not count as the start of a block. The text has
    // to come back byte for byte, empty line included.
    const std::string script = "moveto 1 2 3\n\n# path_start in a comment\nwriteln x\n";
    const Expansion e = expand(script);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.out, script);
    EXPECT_TRUE(e.errors.empty());
    // A waypoint of -1 marks a line that was copied and not generated. Four line feeds make five
    // lines, the fifth being the empty one after the last line feed.
    EXPECT_EQ(refsOf(e.refs), (Refs{{-1, 1}, {-1, 2}, {-1, 3}, {-1, 4}, {-1, 5}}));

    const Expansion empty = expand("");
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.out, "");
    // Even an empty script counts as one empty line, so there is one reference and not zero.
    EXPECT_EQ(refsOf(empty.refs), (Refs{{-1, 1}}));
}

// The source lines that matter later are 1 for the start, 4 for the waypoint and 6 for the copied
// command. The version value, the comment inside the block and the two block markers leave nothing
// in the output.
const std::vector<std::string> kExample = {
    "path_start version=1 fps=30 x=100.4 y=50.6 zoom=1.5 ease=inout",
    "path_begin",
    "# points",
    "waypoint x=200 y=75 move=flyin frames=60 zoom=2 warp=40 ease=out hold=12 roll=15",
    "path_end",
    "writeln 1",
};

// Coordinates are printed as whole numbers, 100.4 as 100 and 50.6 as 51, while zoom has three
// decimals. The start becomes a moveto of one frame. The flyin arguments are x, y, frames, zoom,
// warp and roll, in that order.
const char* const kExampleOut = "# Waypoint #1\n"
                                "#\n"
                                "videofps: 30\n"
                                "ease: inout\n"
                                "zoom: 1.500\n"
                                "moveto: 100 51 1\n"
                                "\n"
                                "# Waypoint #2\n"
                                "#\n"
                                "ease: out\n"
                                "flyin: 200 75 60 2.000 40 15\n"
                                "hold: 12\n"
                                "\n"
                                "writeln 1\n";

const Refs kExampleRefs = {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1},
                           {2, 4}, {2, 4}, {2, 4}, {2, 4}, {2, 4}, {2, 4}, {-1, 6}};

TEST(FlybyIpath, WorkedExampleExpands) {
    std::string script = lines(kExample);
    // Even without a final line feed in the source, the expected text ends with one: once a block
    // is expanded, each output line is terminated, including the last copied one.
    script.pop_back(); // no final line feed
    const Expansion e = expand(script);
    EXPECT_TRUE(e.ok);
    EXPECT_TRUE(e.errors.empty());
    EXPECT_EQ(e.out, kExampleOut);
    EXPECT_EQ(refsOf(e.refs), kExampleRefs);
}

TEST(FlybyIpath, WorkedExampleWithFinalLineFeed) {
    const Expansion e = expand(lines(kExample));
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.out, std::string(kExampleOut) + "\n");
    Refs refs = kExampleRefs;
    refs.emplace_back(-1, 7);
    EXPECT_EQ(refsOf(e.refs), refs);
}

TEST(FlybyIpath, ReferencesMayBeOmitted) {
    std::vector<LVFlybyError> errors;
    std::string out;
    // A null pointer for the references must not change the text or the result.
    EXPECT_TRUE(LVFlybyScript::ExpandGraphicBlock(lines(kExample), out, errors, nullptr));
    EXPECT_EQ(out, std::string(kExampleOut) + "\n");
}

TEST(FlybyIpath, KeywordsKeysAndWordsInAnyCase) {
    const Expansion e = expand("PATH_START X=1 Y=2 ZOOM=1 EASE=Linear");
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.out, lines({"# Waypoint #1", "#", "ease: linear", "zoom: 1.000", "moveto: 1 2 1", ""}));
    // The parentheses matter: this builds six copies of the pair {1, 1}, one for each output line
    // of the start, the empty one included.
    EXPECT_EQ(refsOf(e.refs), Refs(6, {1, 1}));

    // Values given as words are matched in any case but printed in lower case, so FlyTo comes out
    // as flyto. With hold=0 no hold line is written.
    const Expansion p = expand(withPoint("X=10 Y=20 MOVE=FlyTo FRAMES=5 ZOOM=1 WARP=7 EASE=InOut HOLD=0"));
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(pointBody(p), lines({"ease: inout", "flyto: 10 20 5 7"}));
}

TEST(FlybyIpath, CodeAroundTheBlockIsCopiedInPlace) {
    // Puts a command between path_start and path_begin, which is allowed: code is forbidden above
    // the start and inside the block, but not between the two. The copied "zoom 2" must stay
    // between the two generated groups.
    const std::string script =
        lines({"# intro", "", "path_start x=1 y=2 zoom=1 ease=in", "zoom 2", "path_begin",
               "waypoint x=3 y=4 move=moveto frames=2 zoom=1 warp=0 ease=in hold=0", "path_end", "hold 5"});
    const Expansion e = expand(script);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.out,
              lines({"# intro", "", "# Waypoint #1", "#", "ease: in", "zoom: 1.000", "moveto: 1 2 1", "",
                     "zoom 2", "# Waypoint #2", "#", "ease: in", "moveto: 3 4 2", "", "hold 5", ""}));
    EXPECT_EQ(refsOf(e.refs), (Refs{{-1, 1},
                                    {-1, 2},
                                    {1, 3},
                                    {1, 3},
                                    {1, 3},
                                    {1, 3},
                                    {1, 3},
                                    {1, 3},
                                    {-1, 4},
                                    {2, 6},
                                    {2, 6},
                                    {2, 6},
                                    {2, 6},
                                    {2, 6},
                                    {-1, 8},
                                    {-1, 9}}));
}

TEST(FlybyIpath, BlockWithoutStartNumbersFromTwo) {
    const Expansion e =
        expand(lines({"zoom 2", "path_begin", "waypoint " + std::string(kPoint) + " move=stay", "",
                      "waypoint " + std::string(kPoint) + " move=moveto", "path_end"}));
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.out, lines({"zoom 2", "# Waypoint #2", "#", "ease: in", "hold: 5", "", "# Waypoint #3", "#",
                            "ease: in", "moveto: 10 20 5", "", ""}));
    EXPECT_EQ(refsOf(e.refs), (Refs{{-1, 1},
                                    {2, 3},
                                    {2, 3},
                                    {2, 3},
                                    {2, 3},
                                    {2, 3},
                                    {3, 5},
                                    {3, 5},
                                    {3, 5},
                                    {3, 5},
                                    {3, 5},
                                    {-1, 7}}));
}

TEST(FlybyIpath, EmptyBlockProducesNothing) {
    // A block without waypoints is no error. Both markers disappear, and the following command
    // comes straight after the group of the start.
    const Expansion e = expand(lines({kStart, "path_begin", "path_end", "hold 1"}));
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.out, lines({"# Waypoint #1", "#", "ease: linear", "zoom: 1.000", "moveto: 0 0 1", "",
                            "hold 1", ""}));
}

TEST(FlybyIpath, PointCommandsForEachMove) {
    struct Case {
        const char* name;
        std::string params;
        std::string body;
    };
    // Coordinates behave as if one half were added and the fraction then cut off: 99.5 gives 100,
    // -2.5 gives -2 and -0.7 gives 0. Warp rounds differently, halves going to the even number, so
    // 40.5 prints 40 and 41.5 prints 42 below. Using one rounding for both would break these rows.
    const std::string common = "x=99.5 y=-2.5 frames=24 zoom=2.5 ease=out hold=0 ";
    // Roll is added as a last argument only when given, except for stay, where it gets its own
    // line. The zoomto line takes zoom before frames and has no coordinates. In the last row the
    // parameters are shuffled on purpose: the output order is fixed, with the "before" values as
    // fps, sway, amp, period, then ease and the move, then the "after" values in the same order,
    // then hold.
    const Case kCases[] = {
        {"moveto", common + "move=moveto warp=10", lines({"ease: out", "moveto: 100 -2 24"})},
        {"moveto with roll", common + "move=moveto warp=10 roll=-7.5",
         lines({"ease: out", "moveto: 100 -2 24 -7.5"})},
        {"flyto", common + "move=flyto warp=40.5", lines({"ease: out", "flyto: 100 -2 24 40"})},
        {"flyin", common + "move=flyin warp=41.5 roll=0.1",
         lines({"ease: out", "flyin: 100 -2 24 2.500 42 0.1"})},
        {"zoomto", common + "move=zoomto warp=0 roll=90", lines({"ease: out", "zoomto: 2.500 24 90"})},
        {"stay with roll", common + "move=stay warp=0 roll=10", lines({"ease: out", "roll: 10", "hold: 24"})},
        {"away stands in for warp", common + "move=flyto away=30",
         lines({"ease: out", "flyto: 100 -2 24 30"})},
        {"warp wins over away", common + "move=flyto away=30 warp=60",
         lines({"ease: out", "flyto: 100 -2 24 60"})},
        {"hold after the point", "x=1 y=1 frames=3 zoom=1 warp=0 ease=linear hold=12 move=moveto",
         lines({"ease: linear", "moveto: 1 1 3", "hold: 12"})},
        {"negative coordinate rounds toward zero",
         "x=-0.7 y=0 frames=1 zoom=1 warp=0 ease=in hold=0 move=moveto",
         lines({"ease: in", "moveto: 0 0 1"})},
        {"every optional row in order",
         "move=moveto x=5 y=6 frames=2 zoom=1 warp=0 ease=in hold=3 period_after=7.5 amp_after=2 "
         "sway_after=45 fps_after=29.97 period_before=11.6 amp_before=0.25 sway_before=-30 fps_before=12.4 "
         "roll=5",
         lines({"setfps: 12", "sway: -30", "amp: 0.25", "period: 12", "ease: in", "moveto: 5 6 2 5",
                "setfps: 30", "sway: 45", "amp: 2", "period: 8", "hold: 3"})},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Expansion e = expand(withPoint(c.params));
        EXPECT_TRUE(e.ok);
        // Compares whole lists instead of testing for emptiness, so a failure prints the
        // unexpected messages.
        EXPECT_EQ(diagsOf(e.errors), Diags{});
        EXPECT_EQ(pointBody(e), c.body);
    }
}

TEST(FlybyIpath, StartCommandsInOrder) {
    // The parameters are given in almost the reverse of the output order, to show that their order
    // in the script does not matter. The version value is not a number and is still accepted, so
    // it is a known key whose value goes unchecked.
    const Expansion e = expand("path_start hold=24 roll=-3 period=18 amp=1.5 sway=90 fps=240 ease=OUT "
                               "zoom=0.05 y=7 x=8 version=abc");
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.out, lines({"# Waypoint #1", "#", "videofps: 240", "sway: 90", "amp: 1.5", "period: 18",
                            "roll: -3", "ease: out", "zoom: 0.050", "moveto: 8 7 1", "hold: 24", ""}));

    // On the start, a hold of zero or less just drops the hold line. This differs from a waypoint,
    // where hold=-5 is refused with a diagnostic.
    for (const char* hold : {"hold=0", "hold=-5"}) {
        SCOPED_TRACE(hold);
        const Expansion h = expand(std::string("path_start x=1 y=1 zoom=32 ease=in ") + hold);
        EXPECT_TRUE(h.ok);
        EXPECT_EQ(h.out.find("hold"), std::string::npos);
    }
}

TEST(FlybyIpath, StructureDiagnostics) {
    struct Case {
        const char* name;
        std::vector<std::string> script;
        Diags diags;
    };
    const Case kCases[] = {
        {"two starts",
         {kStart, "path_start x=1 y=1 zoom=1 ease=in"},
         {{1, "Only one 'path_start' is allowed."}}},
        {"two begins",
         {kStart, "path_begin", "path_begin", "path_end"},
         {{2, "Only one 'path_begin' is allowed."}}},
        {"two ends",
         {kStart, "path_begin", "path_end", "path_end"},
         {{3, "Only one 'path_end' is allowed."}}},
        {"begin alone",
         {kStart, "zoom 1", "path_begin"},
         {{3, "'path_begin' and 'path_end' must be paired."}}},
        {"end alone", {kStart, "path_end"}, {{2, "'path_begin' and 'path_end' must be paired."}}},
        {"end before begin",
         {kStart, "path_end", "path_begin"},
         {{2, "'path_end' appears before 'path_begin'."}}},
        {"code above start",
         {"# fine", "", "zoom 2", kStart},
         {{3, "No code may appear above 'path_start' (it must be the first command)."}}},
        {"block above start",
         {"path_begin", "path_end", kStart},
         {{1, "No code may appear above 'path_start' (it must be the first command)."}}},
        {"every rule at once, in order",
         {"hold 1", kStart, kStart, "path_end", "path_end", "path_begin", "path_begin"},
         {{2, "Only one 'path_start' is allowed."},
          {6, "Only one 'path_begin' is allowed."},
          {4, "Only one 'path_end' is allowed."},
          {4, "'path_end' appears before 'path_begin'."},
          {1, "No code may appear above 'path_start' (it must be the first command)."}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string script = lines(c.script);
        const Expansion e = expand(script);
        EXPECT_FALSE(e.ok);
        EXPECT_EQ(diagsOf(e.errors), c.diags);
        // A refused script comes back unchanged, never half expanded, and the references are empty
        // since no generated line exists to refer to.
        EXPECT_EQ(e.out, script);
        EXPECT_TRUE(e.refs.empty());
    }
}

// Diagnostics of the walk, each case a whole script.
struct WalkCase {
    const char* name;
    std::string script;
    Diags diags;
};

// Shared by the tests for bad values, where failure means the same each time: the flag is false,
// the text is returned as it was and no references remain. The trace ends with this function, so
// each failure names only its own case.
void expectDiagnostics(const WalkCase& c) {
    SCOPED_TRACE(c.name);
    const Expansion e = expand(c.script);
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(diagsOf(e.errors), c.diags);
    EXPECT_EQ(e.out, c.script);
    EXPECT_TRUE(e.refs.empty());
}

TEST(FlybyIpath, WalkDiagnostics) {
    // A complete point apart from move, so that a case built on it contains just the problem it is
    // about.
    const std::string p = kPoint;
    // Within one waypoint, malformed or unknown tokens come first, then missing or unreadable
    // values in a fixed order, and range checks only once the required values can be read. So a
    // missing x hides frames=0 and zoom=99. A comma separates tokens: "y=1,5" is a valid y=1
    // followed by a stray "5". A range error of warp is reported under the name 'away', while a
    // bad away value is reported as 'warp'. A waypoint outside the block gets only the message
    // about its place, not those about its parameters.
    const WalkCase kCases[] = {
        {"waypoint without block",
         lines({"zoom 2", "waypoint " + p + " move=stay"}),
         {{2, "'waypoint' must be inside path_begin/path_end."}}},
        {"waypoint after block",
         lines({kStart, "path_begin", "path_end", "waypoint " + p + " move=stay"}),
         {{4, "'waypoint' must be inside path_begin/path_end."}}},
        {"command inside block",
         lines({kStart, "path_begin", "zoom 2", "path_end"}),
         {{3, "Only 'waypoint' lines are allowed inside path_begin/path_end."}}},
        {"not a name=value token",
         withPoint(p + " move=stay =5 flag"),
         {{3, "'=5' is not a name=value parameter."}, {3, "'flag' is not a name=value parameter."}}},
        {"unknown parameter", withPoint(p + " move=stay Speed=3"), {{3, "Unknown parameter 'speed'."}}},
        {"start key unknown on a point",
         withPoint(p + " move=stay fps=30"),
         {{3, "Unknown parameter 'fps'."}}},
        {"blanks around equals",
         withPoint("x = 100 y=20 move=stay frames=5 zoom=1 warp=0 ease=in hold=0"),
         {{3, "'x' is not a name=value parameter."},
          {3, "'=' is not a name=value parameter."},
          {3, "'100' is not a name=value parameter."},
          {3, "Missing 'x'."}}},
        {"empty value",
         withPoint("x= y=20 move=stay frames=5 zoom=1 warp=0 ease=in hold=0"),
         {{3, "'x' must be a number."}}},
        {"missing x hides range checks",
         withPoint("y=20 move=stay frames=0 zoom=99 warp=0 ease=in hold=0"),
         {{3, "Missing 'x'."}}},
        {"every required value missing",
         withPoint(""),
         {{3, "Missing 'x'."},
          {3, "Missing 'y'."},
          {3, "Missing 'move'."},
          {3, "Missing 'frames'."},
          {3, "Missing 'zoom'."},
          {3, "Missing 'warp'."},
          {3, "Missing 'ease'."},
          {3, "Missing 'hold'."}}},
        {"every required value bad",
         withPoint("x=a y=1,5 move=jump frames=2.5 zoom=z warp=w ease=fast hold=h"),
         {{3, "'5' is not a name=value parameter."},
          {3, "'x' must be a number."},
          {3, "'move' must be moveto, flyto, flyin, zoomto, or stay."},
          {3, "'frames' must be a whole number."},
          {3, "'zoom' must be a number."},
          {3, "'warp' must be a number."},
          {3, "'ease' must be linear, in, out, or inout."},
          {3, "'hold' must be a whole number."}}},
        {"bad away",
         withPoint("x=1 y=1 move=stay frames=5 zoom=1 away=far ease=in hold=0"),
         {{3, "'warp' must be a number."}}},
        {"every range check",
         withPoint("x=1 y=1 move=flyto frames=0 zoom=32.01 warp=150 ease=in hold=-5"),
         {{3, "'frames' must be >= 1."},
          {3, "'zoom' must be 0.05 to 32."},
          {3, "'away' must be 0 to 100."},
          {3, "'hold' must be >= 0."}}},
        {"negative warp",
         withPoint("x=1 y=1 move=flyto frames=1 zoom=0.04 warp=-1 ease=in hold=0"),
         {{3, "'zoom' must be 0.05 to 32."}, {3, "'away' must be 0 to 100."}}},
        {"bad optional numbers, in row order",
         withPoint(p + " move=moveto roll=r period_after=p fps_before=f sway_before=s amp_after=a"),
         {{3, "'fps_before' must be a number."},
          {3, "'sway_before' must be a number."},
          {3, "'roll' must be a number."},
          {3, "'amp_after' must be a number."},
          {3, "'period_after' must be a number."}}},
        {"start zoom and fps",
         lines({"path_start x=1 y=1 zoom=40 ease=in fps=241"}),
         {{1, "'zoom' must be 0.05 to 32."}, {1, "'fps' must be 1 to 240."}}},
        {"start fixed-point fps",
         lines({"path_start x=1 y=1 zoom=1 ease=in fps=24.5"}),
         {{1, "'fps' must be 1 to 240."}}},
        {"start period, hold, numbers",
         lines({"path_start x=1 y=1 zoom=1 ease=in period=2.5 hold=x sway=s amp=a roll=r"}),
         {{1, "'sway' must be a number."},
          {1, "'amp' must be a number."},
          {1, "'period' must be a whole number."},
          {1, "'roll' must be a number."},
          {1, "'hold' must be a whole number."}}},
        {"start required values",
         lines({"path_start version=2 Zoom=1 ease=any warp=3"}),
         {{1, "Unknown parameter 'warp'."},
          {1, "Missing 'x'."},
          {1, "Missing 'y'."},
          {1, "'ease' must be linear, in, out, or inout."}}},
        {"problems on several lines are all reported",
         lines({"path_start x=1 y=1 zoom=1", "path_begin", "waypoint x=1", "hold 2", "path_end",
                "waypoint x=1"}),
         {{1, "Missing 'ease'."},
          {3, "Missing 'y'."},
          {3, "Missing 'move'."},
          {3, "Missing 'frames'."},
          {3, "Missing 'zoom'."},
          {3, "Missing 'warp'."},
          {3, "Missing 'ease'."},
          {3, "Missing 'hold'."},
          {4, "Only 'waypoint' lines are allowed inside path_begin/path_end."},
          {6, "'waypoint' must be inside path_begin/path_end."}}},
    };
    for (const WalkCase& c : kCases) expectDiagnostics(c);
}

TEST(FlybyIpath, BoundaryValuesPass) {
    struct Case {
        const char* name;
        std::string script;
    };
    // The limits themselves are allowed: 0.05 and 32 for zoom, 1 and 240 for fps, 100 for warp. A
    // leading plus sign is accepted in fps. Keys that differ only in case are the same key, so X=1
    // x=2 sets x twice.
    const Case kCases[] = {
        {"zoom 32", "path_start x=1 y=1 zoom=32 ease=in"},
        {"zoom 0.05", "path_start x=1 y=1 zoom=0.05 ease=in"},
        {"fps 240", "path_start x=1 y=1 zoom=1 ease=in fps=240"},
        {"fps 1", "path_start x=1 y=1 zoom=1 ease=in fps=+1"},
        {"warp 0 and 100", withPoint("x=1 y=1 move=flyto frames=1 zoom=1 warp=100 ease=in hold=0")},
        {"later value replaces earlier",
         withPoint("X=1 x=2 y=1 move=moveto frames=1 zoom=1 warp=0 ease=in hold=0")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Expansion e = expand(c.script);
        EXPECT_TRUE(e.ok);
        EXPECT_EQ(diagsOf(e.errors), Diags{});
    }
    // Picks the repeated-key case by its index, so a row inserted above it needs a new index here.
    // Success alone would not tell which value was used; the 2 in the moveto line does.
    const Expansion later = expand(kCases[5].script);
    EXPECT_EQ(pointBody(later), lines({"ease: in", "moveto: 2 1 1"}));
}

TEST(FlybyIpath, ExistingDiagnosticsAreKept) {
    // Unlike the references, this list is added to and not cleared, so the caller can collect the
    // diagnostics of several steps. The old text in out is there to show that a failing call still
    // replaces it with the script.
    std::vector<LVFlybyError> errors = {{9, "earlier"}};
    std::string out = "old";
    EXPECT_FALSE(LVFlybyScript::ExpandGraphicBlock("waypoint x=1", out, errors, nullptr));
    EXPECT_EQ(diagsOf(errors),
              (Diags{{9, "earlier"}, {1, "'waypoint' must be inside path_begin/path_end."}}));
    EXPECT_EQ(out, "waypoint x=1");

    // A call that adds nothing succeeds even when the list was not empty.
    EXPECT_TRUE(LVFlybyScript::ExpandGraphicBlock(kStart, out, errors, nullptr));
}

TEST(FlybyIpath, ScriptMayBeItsOwnOutput) {
    std::string text = lines(kExample);
    std::vector<LVFlybyError> errors;
    // Input and output are the same string, so the function must not overwrite its output while it
    // still needs to read the script. Writing to it early would destroy the lines not yet
    // expanded.
    EXPECT_TRUE(LVFlybyScript::ExpandGraphicBlock(text, text, errors, nullptr));
    EXPECT_EQ(text, std::string(kExampleOut) + "\n");
}

// Values no camera can use, and whole numbers the "%d" lines cannot carry,
// are refused with a diagnostic rather than passed on or wrapped.
TEST(FlybyIpath, PathologicalValuesGiveDiagnostics) {
    // All required values except the coordinates, which the cases supply. It begins with a space
    // so that it can follow a value directly.
    const std::string rest = " move=moveto frames=1 zoom=1 warp=0 ease=in hold=0";
    // Two kinds of refusal are kept apart. Text without a finite value, such as nan, inf, 1e999 or
    // 1e-999, is "not a number"; a readable value that does not fit 32 bits is "out of range". For
    // whole numbers 3000000000 is out of range, but twenty nines cannot be read even with 64 bits.
    // The y of -2147483650 is used because -2147483649 would still round to the lowest 32-bit
    // value.
    const WalkCase kCases[] = {
        {"huge coordinate", withPoint("x=1e308 y=1" + rest), {{3, "'x' is out of range."}}},
        {"coordinate just past 32 bits",
         withPoint("x=2147483647 y=-2147483650" + rest),
         {{3, "'y' is out of range."}}},
        {"overflowing coordinate", withPoint("x=1e999 y=1" + rest), {{3, "'x' must be a number."}}},
        {"underflowing coordinate", withPoint("x=1e-999 y=1" + rest), {{3, "'x' must be a number."}}},
        {"nan coordinate",
         withPoint("x=nan y=NaN" + rest),
         {{3, "'x' must be a number."}, {3, "'y' must be a number."}}},
        {"infinite zoom",
         withPoint("x=1 y=1 move=zoomto frames=1 zoom=inf warp=0 ease=in hold=0"),
         {{3, "'zoom' must be a number."}}},
        {"nan warp",
         withPoint("x=1 y=1 move=flyto frames=1 zoom=1 warp=nan ease=in hold=0"),
         {{3, "'warp' must be a number."}}},
        {"huge frame count",
         withPoint("x=1 y=1 move=moveto frames=3000000000 zoom=1 warp=0 ease=in hold=0"),
         {{3, "'frames' is out of range."}}},
        {"frame count beyond 64 bits",
         withPoint("x=1 y=1 move=moveto frames=99999999999999999999 zoom=1 warp=0 ease=in hold=0"),
         {{3, "'frames' must be a whole number."}}},
        {"huge hold",
         withPoint("x=1 y=1 move=moveto frames=1 zoom=1 warp=0 ease=in hold=2147483648"),
         {{3, "'hold' is out of range."}}},
        {"huge rounded optionals",
         withPoint("x=1 y=1" + rest + " fps_before=1e300 period_after=-1e10 roll=inf"),
         {{3, "'fps_before' is out of range."},
          {3, "'roll' must be a number."},
          {3, "'period_after' is out of range."}}},
        {"start values",
         lines({"path_start x=1 y=1e10 zoom=nan ease=in"}),
         {{1, "'y' is out of range."}, {1, "'zoom' must be a number."}}},
        {"start whole numbers",
         lines({"path_start x=1 y=1 zoom=1 ease=in fps=1e308 period=99999999999 hold=4294967296 sway=-inf"}),
         {{1, "'fps' must be 1 to 240."},
          {1, "'sway' must be a number."},
          {1, "'period' is out of range."},
          {1, "'hold' is out of range."}}},
    };
    for (const WalkCase& c : kCases) expectDiagnostics(c);

    // The largest values that fit pass and print whole.
    const Expansion big = expand(withPoint(
        "x=2147483646.4 y=-2147483648.9 move=moveto frames=2147483647 zoom=1 warp=0 ease=in hold=0"));
    EXPECT_TRUE(big.ok);
    // Checks that the range test looks at the rounded value. Adding one half to -2147483648.9
    // gives -2147483648.4, which is cut to -2147483648 and just fits.
    EXPECT_EQ(pointBody(big), lines({"ease: in", "moveto: 2147483646 -2147483648 2147483647"}));
    // A negative hold on the start means no hold line, so even a value far below 32 bits passes,
    // whereas 4294967296 is refused above.
    const Expansion negativeHold = expand("path_start x=1 y=1 zoom=1 ease=in hold=-99999999999");
    EXPECT_TRUE(negativeHold.ok);
}

TEST(FlybyIpath, LargeScriptsExpandLinearly) {
    // Many points and many copied lines; nothing here may be quadratic.
    std::string script = lines({kStart, "path_begin"});
    // No time is measured; work that grew with the square of the script length would show up as a
    // very slow test.
    for (int i = 0; i < 20000; ++i)
        script += "waypoint x=1 y=2 move=moveto frames=1 zoom=1 warp=0 ease=in hold=0\n";
    script += "path_end\n";
    for (int i = 0; i < 20000; ++i) script += "hold 1\n";
    const Expansion e = expand(script);
    EXPECT_TRUE(e.ok);
    // Six lines come from the start and five from each point: two header lines, ease, moveto and
    // an empty one. Then follow the 20000 copied lines and the empty line after the last line
    // feed. This has to be an ASSERT, because the next statement indexes into the list.
    ASSERT_EQ(e.refs.size(), size_t(6 + 20000 * 5 + 20000 + 1));
    const LVFlybySrcRef last = e.refs[6 + 5 * 19999]; // first line of the last point
    EXPECT_EQ(last.waypoint, 20001);
    EXPECT_EQ(last.line, 20002);
}

} // namespace
