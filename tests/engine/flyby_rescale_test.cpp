// Rewriting the pixel coordinates of a flyby script for another image size.
#include "lv_flyby_script.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using lve::scaleFlybyScriptCoords;

TEST(FlybyRescale, WorkedExampleDoublesOnlyCoordinates) {
    // Mixes each kind of line that holds pixels with lines that only look as if they did. For
    // moveto and flyto only the first two arguments are positions, so frames and warp stay. A
    // variable is neither followed nor changed at its assignment, yet the plain 250 beside $v is
    // still scaled.
    const std::string script = "path_start x=100 y=50 zoom=1.5\n"
                               "waypoint x=200 y=75 zoom=2*1.1\n"
                               "moveto 300 150 40\n"
                               "panl 20\n"
                               "pant 30\n"
                               "flyto 400.5 200 60 15\n"
                               "pan 10 20\n"
                               "# comment x=999 y=999\n"
                               "writeln \"x=1 y=2\"\n"
                               "$v = 100\n"
                               "moveto $v 250 40\n";
    const std::string expected = "path_start x=200 y=100 zoom=1.5\n"
                                 "waypoint x=400 y=150 zoom=2*1.1\n"
                                 "moveto 600 300 40\n"
                                 "panl 40\n"
                                 "pant 60\n"
                                 "flyto 801 400 60 15\n"
                                 "pan 20 40\n"
                                 "# comment x=999 y=999\n"
                                 "writeln \"x=1 y=2\"\n"
                                 "$v = 100\n"
                                 "moveto $v 500 40\n";
    EXPECT_EQ(scaleFlybyScriptCoords(script, 2.0, 2.0), expected);
}

TEST(FlybyRescale, LinesAndCases) {
    struct Case {
        const char* name;
        const char* in;
        double sx, sy;
        const char* out;
    };
    // Results are rounded to whole numbers with halves going away from zero: 1.25 times 2 is 2.5
    // and becomes 3, and -1.25 becomes -3. A result of -0.4 must print as 0 and not -0. A factor
    // of 1 still rounds, so 100.4 becomes 100. Only the digits of a scaled number are replaced;
    // separators, carriage returns, comments and the case of names stay. Sideways pans use sx, and
    // pant and panb use sy.
    const Case kCases[] = {
        {"separators and comment survive", "moveto: 10, 20, 30 # go", 3, 2, "moveto: 30, 40, 30 # go"},
        {"comment keeps its coordinates", "moveto 10 20 5 # moveto 10 20 x=3", 2, 2,
         "moveto 20 40 5 # moveto 10 20 x=3"},
        {"comment on a block line", "path_start x=1 y=3 #  y=3 x=1", 2, 3, "path_start x=2 y=9 #  y=3 x=1"},
        {"upper-case command", "MOVETO 10 20 5", 2, 2, "MOVETO 20 40 5"},
        {"upper-case key", "WAYPOINT X=10 Y=4", 2, 3, "WAYPOINT X=20 Y=12"},
        {"flyin", "flyin 10 20 30 2 50", 2, 3, "flyin 20 60 30 2 50"},
        {"panl uses sx", "panl 10", 2, 3, "panl 20"},
        {"panr uses sx", "panr 10", 2, 3, "panr 20"},
        {"pant uses sy", "pant 10", 2, 3, "pant 30"},
        {"panb uses sy", "panb 10", 2, 3, "panb 30"},
        {"half rounds away from zero", "pan 1.25 -1.25", 2, 2, "pan 3 -3"},
        {"small value rounds to zero", "pan 0.2 -0.2", 2, 2, "pan 0 0"},
        {"decimals come back whole at factor 1", "moveto 100.4 50 10", 1, 1, "moveto 100 50 10"},
        {"shrinking", "moveto 1000 600 10", 0.5, 0.25, "moveto 500 150 10"},
        {"explicit plus sign", "pan +5 -5", 2, 2, "pan 10 -10"},
        {"exponent", "pan 1e2 2.5E1", 2, 2, "pan 200 50"},
        {"variables and expressions untouched", "moveto $x+1 (100) 5", 2, 2, "moveto $x+1 (100) 5"},
        {"one argument only", "moveto 7", 2, 2, "moveto 14"},
        {"command alone", "moveto", 2, 2, "moveto"},
        {"other commands untouched", "zoomto 2 30\nhold 100\nrotate 90 10", 2, 2,
         "zoomto 2 30\nhold 100\nrotate 90 10"},
        {"empty value and bare key left alone", "waypoint x= y x=4", 2, 2, "waypoint x= y x=8"},
        {"value with more equals left alone", "waypoint x=1=2 y=3", 2, 2, "waypoint x=1=2 y=6"},
        {"other keys untouched", "waypoint zoom=2 frames=10 hold=5 xx=3 x=1", 2, 2,
         "waypoint zoom=2 frames=10 hold=5 xx=3 x=2"},
        {"keyword alone", "waypoint", 2, 2, "waypoint"},
        {"length of a value changes", "waypoint x=9 y=99 move=flyto", 100, 100,
         "waypoint x=900 y=9900 move=flyto"},
        {"carriage return stays", "moveto 10 20 5\r\npan 1 1\r", 2, 2, "moveto 20 40 5\r\npan 2 2\r"},
        {"blank and comment lines", "\n   \n# moveto 1 2 3\n", 2, 2, "\n   \n# moveto 1 2 3\n"},
        {"empty script", "", 2, 2, ""},
        {"one line feed", "\n", 2, 2, "\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scaleFlybyScriptCoords(c.in, c.sx, c.sy), c.out);
    }
}

// Numbers without a meaningful rounded value are left as they are.
TEST(FlybyRescale, PathologicalTokensAreLeftAlone) {
    // Factors can be bad as well as tokens. Each axis is handled on its own, so a nan for sx
    // leaves x alone while y is still scaled.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        const char* in;
        double sx, sy;
        const char* out;
    };
    // The limit is the signed 64-bit range. 4611686018427387904 is 2 to the power 62; doubled and
    // negative it is exactly the lowest 64-bit value and fits, while the positive double would be
    // one too large, so that axis uses factor 1. The token 9.3e18 is beyond the limit even
    // unscaled. A token too small for a double counts as 0 here, although the block expansion
    // refuses it.
    const Case kCases[] = {
        {"nan and inf tokens", "moveto nan inf 5", 2, 2, "moveto nan inf 5"},
        {"overflowing token", "moveto 1e999 -1e999 5", 2, 2, "moveto 1e999 -1e999 5"},
        {"product beyond 64 bits", "moveto 1e308 9.3e18 5", 10, 1, "moveto 1e308 9.3e18 5"},
        {"largest product that fits", "pan 4611686018427387904 -4611686018427387904", 1, 2,
         "pan 4611686018427387904 -9223372036854775808"},
        {"underflowing token reads as zero", "pan 1e-999 3", 2, 2, "pan 0 6"},
        {"nan factor", "moveto 10 20 5", nan, 2, "moveto 10 40 5"},
        {"infinite factor", "waypoint x=10 y=0", inf, 2, "waypoint x=10 y=0"},
        {"hexadecimal is not a decimal literal", "pan 0x10 2", 2, 2, "pan 0x10 4"},
        {"two signs", "pan --5 +-5", 2, 2, "pan --5 +-5"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scaleFlybyScriptCoords(c.in, c.sx, c.sy), c.out);
    }
}

TEST(FlybyRescale, LongScriptsKeepEveryByte) {
    std::string script;
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        script += "moveto: " + std::to_string(i) + ", 3, 10 # point " + std::to_string(i) + "\r\n";
        expected += "moveto: " + std::to_string(2 * i) + ", 9, 10 # point " + std::to_string(i) + "\r\n";
    }
    EXPECT_EQ(scaleFlybyScriptCoords(script, 2.0, 3.0), expected);
}

} // namespace
