/*
 * Tests the text form of a 3-D flight: writing a Flight3DPath, reading it back, and the messages
 * for text that cannot be read. Most tests build a small script, parse it and compare fields,
 * while the round-trip tests write a record, read it and write it again, expecting identical text.
 * A script holds settings lines and one path_start line, then optional code, a path_begin/path_end
 * block of waypoints, and more code. Further tests cover script recognition, camera warnings, the
 * number reader and the example in the README.
 */
#include "lv_flight3d.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <locale>
#include <string>

namespace {

using lve::Flight3DPath;
using lve::Flight3DWaypoint;

// The exact text of a default record, including the order of the keys. A changed default or a new
// key that is written unconditionally shows up here first.
const char* const kDefaultText =
    "path_start version=1 mode=3d fps=24 pos=0,0,-0.96 look=0,0,0 fov=55\n"
    "scene depth_scale=0.35 star_depth_scale=1.2 ref_dist=0.96 particles=4000000\n"
    "render structure_3d=1 thickness=0.1 samples=6 cloud_size=1.5 star_max_scale=3 "
    "focus_blur=0.03 focus_onset=1\n"
    "stars plane=0.5 range=0.9 floatation=1\n"
    "path_begin\n"
    "path_end\n";

Flight3DPath parsed(const std::string& text) {
    Flight3DPath p;
    std::string err;
    // An ASSERT cannot be used in a function that returns a value, so a failed parse is reported
    // and the caller goes on with whatever was read.
    EXPECT_TRUE(lve::parseFlight3DPath(text, p, &err)) << err << "\n" << text;
    return p;
}

// The extra text must begin with a blank, or its first key would be glued to the mode value.
std::string header(const std::string& extra = "") {
    return "path_start mode=3d" + extra + "\n";
}

TEST(FlightText, DefaultRecordWritesTheSixLines) {
    EXPECT_EQ(lve::writeFlight3DPath(Flight3DPath{}), kDefaultText);
    // ... and they read back to a record that writes them again.
    EXPECT_EQ(lve::writeFlight3DPath(parsed(kDefaultText)), kDefaultText);
}

TEST(FlightText, NumberTextIsPrintfG6) {
    // The values sit where the %.6g form changes: 100000 stays plain while 999999.5 rounds up to
    // 1e+06, and 0.0001 stays plain while 1e-5 becomes 1e-05. The float 0.96f widens to
    // 0.95999997..., which six digits turn back into 0.96.
    const double kValues[] = {0.35,     3.0,     -0.96,  123456789.0, 1e-5,     0.0001,    100000.0, 999999.0,
                              999999.5, 1e6,     1e100,  -1e-100,     1.5e-7,   0.1 + 0.2, -0.0,     0.0,
                              5e-324,   1.0 / 3, 2.5e15, 123.4500,    1.000001, 65536.0,   0.96f,    1.2f};
    for (double v : kValues) {
        char want[64];
        std::snprintf(want, sizeof want, "%.6g", v); // the test runs in the C locale
        EXPECT_EQ(lve::flight3d::num(v), want) << v;
    }
    EXPECT_EQ(lve::flight3d::num(123456789), "1.23457e+08");
    EXPECT_EQ(lve::flight3d::vec3(0, -0.5, 1e-7), "0,-0.5,1e-07");
}

// Number text must not follow the user's locale.
TEST(FlightText, DecimalPointInADecimalCommaLocale) {
    // Copied into a string because a later setlocale call may overwrite the text the pointer
    // refers to.
    const std::string old = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
    // Sets the C++ global locale as well, so that streams created from here on would also use a
    // decimal comma. The constructor throws for an unknown locale name, which is why the skip
    // comes first.
    std::locale::global(std::locale("de_DE.UTF-8"));
    Flight3DPath p;
    p.scene.depthScale = 0.25f;
    p.start.posZ = -1.5;
    const std::string text = lve::writeFlight3DPath(p);
    Flight3DPath back;
    const bool ok = lve::parseFlight3DPath(text, back);
    // Both locales are restored before the first check. An ASSERT returns from the test at once,
    // and a failure before this point would leave the German locale to the tests that follow.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, old.c_str());
    // The blank after the number proves that it ends there, with no further digits.
    EXPECT_NE(text.find("depth_scale=0.25 "), std::string::npos) << text;
    EXPECT_NE(text.find("pos=0,0,-1.5 "), std::string::npos) << text;
    ASSERT_TRUE(ok);
    EXPECT_FLOAT_EQ(back.scene.depthScale, 0.25f);
    EXPECT_DOUBLE_EQ(back.start.posZ, -1.5);
}

// A record with nearly every setting moved off its default, so that a key lost in writing or
// reading changes the result. The numbers have at most six significant digits, such as 123456,
// because the writer keeps no more and the values could not come back equal otherwise.
Flight3DPath richPath() {
    Flight3DPath p;
    p.preamble = "# my flight\n\n# second comment";
    p.fps = 30;
    // The order of the values is position, look point, fov, roll, frames, ease, hold and leading
    // text. Frames 40, ease 3 and hold 0 are the defaults, since the path_start line as written
    // carries none of them.
    p.start = Flight3DWaypoint{0.1, -0.2, -1.25, 0.05, 0.0, 0.5, 48.5, 7.5, 40, 3, 0, ""};
    p.startHold = 12;
    p.scene.depthScale = 0.5f;
    p.scene.starDepthScale = 0.8f;
    p.scene.refDist = 1.1f;
    p.scene.particles = 250000;
    p.scene.floor = 0.02f;
    p.render.structure3d = 0.5f;
    p.render.thickness = 0.2f;
    p.render.samples = 3;
    p.render.cloudSize = 2.0f;
    p.render.starMaxScale = 4.0f;
    p.render.focusBlur = 0.0f;
    p.render.focusOnset = 0.7f;
    p.render.exposure = 1.6f;
    p.render.starExposure = 0.45f;
    p.render.starSize = 2.25f;
    p.render.width = 1920;
    p.render.height = 1080;
    p.starPlane = 0.3f;
    p.starRange = 0.6f;
    p.starFloatation = 0.0f;
    p.codeBefore = "$r = 0.5   # radius\n  camto 0 0 -1 10";
    // These numbers do not survive a round trip: the reader assigns line numbers from the text it
    // is given.
    p.codeBeforeLines = {5, 6};
    // The first leg repeats the start's fov and roll, the second changes both, and the third
    // changes only the roll. This exercises the rule that the two keys are written on change.
    p.waypoints.push_back({0.2, 0.0, -0.8, 0.0, 0.0, 0.3, 48.5, 7.5, 24, 0, 0, "# first leg"});
    p.waypoints.push_back({0.4, 0.1, -0.5, 0.1, 0.0, 0.6, 40.0, 0.0, 36, 1, 6, ""});
    p.waypoints.push_back({123456.0, -1e-7, 2.0, 3.0, 4.0, 5.0, 40.0, -15.0, 1, 2, 0, "# spaced\n\n# more"});
    p.blockTail = "# end of the block";
    p.codeAfter = "orbit 90 24\nhold 3";
    return p;
}

TEST(FlightText, WriteReadWriteIsAnIdentity) {
    const Flight3DPath p = richPath();
    const std::string t1 = lve::writeFlight3DPath(p);
    const Flight3DPath q = parsed(t1);
    // Equal text alone would not reveal a field that writer and reader both ignore, so the fields
    // are also compared with the source record below.
    EXPECT_EQ(lve::writeFlight3DPath(q), t1);

    // The settings the original writer dropped come back too.
    EXPECT_FLOAT_EQ(q.scene.floor, 0.02f);
    EXPECT_FLOAT_EQ(q.render.exposure, 1.6f);
    EXPECT_FLOAT_EQ(q.render.starExposure, 0.45f);
    EXPECT_FLOAT_EQ(q.render.starSize, 2.25f);
    EXPECT_EQ(q.render.width, 1920);
    EXPECT_EQ(q.render.height, 1080);

    EXPECT_EQ(q.fps, 30);
    EXPECT_EQ(q.startHold, 12);
    EXPECT_DOUBLE_EQ(q.start.roll, 7.5);
    EXPECT_DOUBLE_EQ(q.start.fov, 48.5);
    EXPECT_FLOAT_EQ(q.scene.refDist, 1.1f);
    EXPECT_EQ(q.scene.particles, 250000);
    EXPECT_FLOAT_EQ(q.render.focusBlur, 0.0f);
    EXPECT_FLOAT_EQ(q.starFloatation, 0.0f);
    EXPECT_EQ(q.preamble, p.preamble);
    EXPECT_EQ(q.codeBefore, p.codeBefore);
    EXPECT_EQ(q.codeAfter, p.codeAfter);
    EXPECT_EQ(q.blockTail, p.blockTail);
    // Stops the test here if the count differs, as the loop and the checks after it index three
    // waypoints.
    ASSERT_EQ(q.waypoints.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Flight3DWaypoint& a = p.waypoints[i];
        const Flight3DWaypoint& b = q.waypoints[i];
        EXPECT_DOUBLE_EQ(a.posX, b.posX);
        EXPECT_DOUBLE_EQ(a.posY, b.posY);
        EXPECT_DOUBLE_EQ(a.lookZ, b.lookZ);
        EXPECT_DOUBLE_EQ(a.fov, b.fov);
        EXPECT_DOUBLE_EQ(a.roll, b.roll);
        EXPECT_EQ(a.frames, b.frames);
        EXPECT_EQ(a.ease, b.ease);
        EXPECT_EQ(a.hold, b.hold);
    }
    EXPECT_EQ(q.waypoints[0].leadingText, "# first leg");
    EXPECT_EQ(q.waypoints[2].leadingText, "# spaced\n\n# more");
    // Code lines are numbered where they stand in the written text.
    const std::vector<int> before = {8, 9};
    EXPECT_EQ(q.codeBeforeLines, before);
    ASSERT_EQ(q.codeAfterLines.size(), 2u);
}

TEST(FlightText, WriterPutsKeysOnlyWhereTheyChange) {
    const std::string t = lve::writeFlight3DPath(richPath());
    EXPECT_NE(
        t.find("path_start version=1 mode=3d fps=30 pos=0.1,-0.2,-1.25 look=0.05,0,0.5 fov=48.5 roll=7.5\n"),
        std::string::npos)
        << t;
    EXPECT_NE(t.find("scene depth_scale=0.5 star_depth_scale=0.8 ref_dist=1.1 particles=250000 floor=0.02\n"),
              std::string::npos)
        << t;
    EXPECT_NE(
        t.find("focus_onset=0.7 exposure=1.6 star_exposure=0.45 star_size=2.25 width=1920 height=1080\n"),
        std::string::npos)
        << t;
    // No fov or roll here, because the first waypoint has the same 48.5 and 7.5 as the start.
    EXPECT_NE(t.find("path_begin hold=12\n# first leg\n  waypoint pos=0.2,0,-0.8 look=0,0,0.3 frames=24 "
                     "ease=linear\n"),
              std::string::npos)
        << t;
    // A roll of 0 must be written when the previous point had 7.5; leaving it out would make the
    // reader inherit the old roll.
    EXPECT_NE(t.find("  waypoint pos=0.4,0.1,-0.5 look=0.1,0,0.6 frames=36 ease=in fov=40 roll=0 hold=6\n"),
              std::string::npos)
        << t;
    EXPECT_NE(
        t.find("  waypoint pos=123456,-1e-07,2 look=3,4,5 frames=1 ease=out roll=-15\n# end of the block\n"
               "path_end\norbit 90 24\nhold 3\n"),
        std::string::npos)
        << t;
    // Searching backwards from position 0 can match only there, so this tests that the text starts
    // with the preamble.
    EXPECT_EQ(t.rfind("# my flight\n\n# second comment\npath_start", 0), 0u);
}

TEST(FlightText, KeysMatchOnlyAtTheStartOfAWord) {
    struct Case {
        const char* name;
        const char* line;
        // The expected values after parsing; a case that does not set a key lists its default, so
        // a value landing in the wrong field fails too.
        float depthScale, starDepthScale, exposure, starExposure, starSize;
    };
    // The short keys are tails of longer ones. A plain substring search for depth_scale= would hit
    // star_depth_scale=2 and set the depth scale to 2 instead of leaving 0.35.
    const Case kCases[] = {
        {"star_depth_scale alone", "scene star_depth_scale=2", 0.35f, 2.0f, 1, 1, 1.4f},
        {"both, star key first", "scene star_depth_scale=2 depth_scale=0.7", 0.7f, 2.0f, 1, 1, 1.4f},
        {"star_exposure alone", "render star_exposure=3", 0.35f, 1.2f, 1, 3, 1.4f},
        {"both exposures", "render star_exposure=3 exposure=0.5", 0.35f, 1.2f, 0.5f, 3, 1.4f},
        {"glued key is no key", "render xstar_size=9 star_size=2", 0.35f, 1.2f, 1, 1, 2.0f},
        {"tab before a key", "render\texposure=4", 0.35f, 1.2f, 4, 1, 1.4f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The settings line is put ahead of path_start, which the reader accepts.
        const Flight3DPath p = parsed(std::string(c.line) + "\n" + header());
        EXPECT_FLOAT_EQ(p.scene.depthScale, c.depthScale);
        EXPECT_FLOAT_EQ(p.scene.starDepthScale, c.starDepthScale);
        EXPECT_FLOAT_EQ(p.render.exposure, c.exposure);
        EXPECT_FLOAT_EQ(p.render.starExposure, c.starExposure);
        EXPECT_FLOAT_EQ(p.render.starSize, c.starSize);
    }
}

TEST(FlightText, LineNumberedErrors) {
    struct Case {
        const char* name;
        const char* text;
        const char* message;
    };
    const Case kCases[] = {
        {"empty text", "", "no 'path_start ... mode=3d' line"},
        {"only comments", "# a\n\n  # b\n", "no 'path_start ... mode=3d' line"},
        {"2-D path_start", "# flyby\npath_start fps=30\n",
         "line 2: this is not a 3D path (path_start is missing mode=3d)"},
        {"second path_start", "path_start mode=3d\npath_start mode=3d\n",
         "line 2: a second 'path_start': a script holds one path"},
        {"second path_start after the block",
         "path_start mode=3d\npath_begin\npath_end\npath_start mode=3d\n",
         "line 4: a second 'path_start': a script holds one path"},
        {"scene after path_begin", "path_start mode=3d\npath_begin\nscene depth_scale=1\npath_end\n",
         "line 3: 'scene' must come before path_begin"},
        {"render after the block", "path_start mode=3d\npath_begin\npath_end\nrender samples=2\n",
         "line 4: 'render' must come before path_begin"},
        {"stars in the block", "path_start mode=3d\npath_begin\n  stars plane=1\npath_end\n",
         "line 3: 'stars' must come before path_begin"},
        {"path_begin first", "path_begin\n", "line 1: 'path_begin' before 'path_start'"},
        {"path_begin twice", "path_start mode=3d\npath_begin\npath_end\npath_begin\n",
         "line 4: 'path_begin' twice"},
        {"waypoint outside", "path_start mode=3d\n\n\n\n\n\nwaypoint frames=3\n",
         "line 7: 'waypoint' outside path_begin/path_end"},
        {"waypoint without frames", "path_start mode=3d\npath_begin\nwaypoint pos=1,2,3\n",
         "line 3: waypoint needs frames=<n>"},
        {"waypoint frames 0", "path_start mode=3d\npath_begin\nwaypoint frames=0\n",
         "line 3: waypoint needs frames=<n>"},
        {"waypoint frames unreadable", "path_start mode=3d\npath_begin\nwaypoint frames=x\n",
         "line 3: waypoint needs frames=<n>"},
        {"waypoint frames infinite", "path_start mode=3d\npath_begin\nwaypoint frames=1e999\n",
         "line 3: waypoint needs frames=<n>"},
        {"glued frames key", "path_start mode=3d\npath_begin\nwaypoint xframes=5\n",
         "line 3: waypoint needs frames=<n>"},
        {"path_end without block", "path_start mode=3d\npath_end\n",
         "line 2: 'path_end' without 'path_begin'"},
        {"unknown word before the start", "camto 0 0 1 10\n", "line 1: unknown command 'camto' in a 3D path"},
        {"unknown word in the block", "path_start mode=3d\npath_begin\nhold 3\npath_end\n",
         "line 3: unknown command 'hold' in a 3D path"},
        {"block never closed", "path_start mode=3d\npath_begin\nwaypoint frames=2\n",
         "'path_begin' was never closed by 'path_end'"},
        {"huge cloud splats", "path_start mode=3d\nrender cloud_size=100000\n",
         "line 2: cloud_size=100000 is above its limit of 16"},
        {"huge point stars", "path_start mode=3d\nrender star_size=65\n",
         "line 2: star_size=65 is above its limit of 64"},
        {"huge star sprites", "path_start mode=3d\nrender star_max_scale=1e6\n",
         "line 2: star_max_scale=1e+06 is above its limit of 64"},
        {"focus blur past the frame", "path_start mode=3d\nrender focus_blur=2\n",
         "line 2: focus_blur=2 is above its limit of 1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Flight3DPath p;
        // A preset text makes a failure that forgets to set its message visible.
        std::string err = "untouched";
        EXPECT_FALSE(lve::parseFlight3DPath(c.text, p, &err));
        EXPECT_EQ(err, c.message);
        EXPECT_FALSE(lve::parseFlight3DPath(c.text, p)); // no error text wanted
    }
}

TEST(FlightText, FailedParseKeepsWhatWasReadAndSuccessLeavesErrorAlone) {
    Flight3DPath p;
    std::string err;
    EXPECT_FALSE(lve::parseFlight3DPath(
        "path_start mode=3d fps=12\npath_begin\nwaypoint frames=3\nwaypoint frames=4\nbogus\n", p, &err));
    EXPECT_EQ(err, "line 5: unknown command 'bogus' in a 3D path");
    EXPECT_EQ(p.fps, 12);
    EXPECT_EQ(p.waypoints.size(), 2u);

    err = "kept";
    // Parsing into the same record starts afresh: the two waypoints left from the failed attempt
    // must not be added to this path.
    EXPECT_TRUE(lve::parseFlight3DPath(kDefaultText, p, &err));
    EXPECT_EQ(err, "kept");
    EXPECT_TRUE(p.waypoints.empty());
}

TEST(FlightText, HeaderValues) {
    struct Case {
        const char* name;
        const char* extra;
        int fps;
        double posX, posY, posZ, fov;
    };
    // Refused values leave the default in place, except an unreadable fov, which reads as 0
    // instead of 55. A position is taken as a whole or not at all: in 1,1e999,3 the good first
    // number is dropped as well. A value ends at a blank, so "1, 2, 3" offers only "1," and is
    // incomplete, though one blank directly after the equals sign is skipped.
    const Case kCases[] = {
        {"fps 0 ignored", " fps=0", 24, 0, 0, -0.96, 55},
        {"negative fps ignored", " fps=-5", 24, 0, 0, -0.96, 55},
        {"fractional fps truncated", " fps=29.97", 29, 0, 0, -0.96, 55},
        {"huge fps capped", " fps=1e300", lve::kMaxFlightFps, 0, 0, -0.96, 55},
        {"two numbers leave the position", " pos=1,2", 24, 0, 0, -0.96, 55},
        {"four numbers read three", " pos=1,2,3,4", 24, 1, 2, 3, 55},
        {"blanks after commas stop the value", " pos=1, 2, 3", 24, 0, 0, -0.96, 55},
        {"infinite coordinate refused", " pos=1,1e999,3", 24, 0, 0, -0.96, 55},
        {"comment after a key", " fov=40 # wide", 24, 0, 0, -0.96, 40},
        {"unreadable fov reads 0", " fov=wide", 24, 0, 0, -0.96, 0},
        {"blank before the value is skipped", " fov= 35", 24, 0, 0, -0.96, 35},
        {"plus sign", " fov=+35 pos=+1,-2,+3", 24, 1, -2, 3, 35},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Flight3DPath p = parsed(header(c.extra));
        EXPECT_EQ(p.fps, c.fps);
        EXPECT_DOUBLE_EQ(p.start.posX, c.posX);
        EXPECT_DOUBLE_EQ(p.start.posY, c.posY);
        EXPECT_DOUBLE_EQ(p.start.posZ, c.posZ);
        EXPECT_DOUBLE_EQ(p.start.fov, c.fov);
        // The header gives none of these three, so they keep the defaults of a waypoint.
        EXPECT_EQ(p.start.frames, 40);
        EXPECT_EQ(p.start.ease, 3);
        EXPECT_EQ(p.start.hold, 0);
    }
}

TEST(FlightText, SettingsAreBoundedBeforeConversion) {
    // Converting a double that is out of range for an int is undefined behaviour in C++, so limits
    // have to be applied to the double first. Finite numbers that are too large end at the limit,
    // while 1e999, inf and nan become 0.
    const Flight3DPath p = parsed("scene particles=1e300 depth_scale=1e999 ref_dist=nan\n"
                                  "render width=100000 height=0 samples=1e9 exposure=inf star_size=1e39\n" +
                                  header() +
                                  "path_begin hold=1e30\nwaypoint frames=1e12 hold=-4\n"
                                  "waypoint frames=2.9 hold=1e20\npath_end\n");
    EXPECT_EQ(p.scene.particles, lve::kMaxSceneParticles);
    EXPECT_FLOAT_EQ(p.scene.depthScale, 0.0f); // non-finite numbers read as unreadable
    EXPECT_FLOAT_EQ(p.scene.refDist, 0.0f);
    EXPECT_EQ(p.render.width, lve::kMaxRenderSize);
    // A height of 0 is raised to 1, the smallest size that can be rendered.
    EXPECT_EQ(p.render.height, 1);
    EXPECT_EQ(p.render.samples, lve::kMaxRenderSamples);
    EXPECT_FLOAT_EQ(p.render.exposure, 0.0f);
    EXPECT_FLOAT_EQ(p.render.starSize, 0.0f); // finite as a double, beyond a float
    EXPECT_EQ(p.startHold, lve::kMaxFlightFrames);
    ASSERT_EQ(p.waypoints.size(), 2u);
    // 1e12 is finite and is capped, whereas the error table above shows that frames=1e999 is
    // refused outright.
    EXPECT_EQ(p.waypoints[0].frames, lve::kMaxFlightFrames);
    EXPECT_EQ(p.waypoints[0].hold, 0);
    // The fraction is cut off, not rounded: 2.9 gives 2.
    EXPECT_EQ(p.waypoints[1].frames, 2);
    EXPECT_EQ(p.waypoints[1].hold, lve::kMaxFlightFrames);
}

TEST(FlightText, WaypointKeys) {
    const Flight3DPath p = parsed(header(" pos=1,2,3 look=4,5,6 fov=50 roll=5") +
                                  "path_begin hold=-3\n"
                                  "waypoint frames=10 ease=in\n"
                                  "waypoint frames=10 ease=inout pos=7,8,9 fov=30\n"
                                  "waypoint frames=10 ease=out\n"
                                  "waypoint frames=10 ease=IN roll=1\n"
                                  "waypoint frames=10 ease=\n"
                                  "waypoint frames=10 hold=4\n"
                                  "path_end\n");
    EXPECT_EQ(p.startHold, 0);
    ASSERT_EQ(p.waypoints.size(), 6u);
    // The numbers stand for linear 0, in 1, out 2 and inout 3. The match is case-sensitive, so IN
    // and an empty value fall back to linear, while a missing key gives inout. The last waypoint
    // shows that ease is not inherited, since the one before it is linear.
    const int kEase[] = {1, 3, 2, 0, 0, 3};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(p.waypoints[i].ease, kEase[i]) << i;
    // Missing values keep those of the point before.
    EXPECT_DOUBLE_EQ(p.waypoints[0].posX, 1);
    EXPECT_DOUBLE_EQ(p.waypoints[0].lookZ, 6);
    EXPECT_DOUBLE_EQ(p.waypoints[0].fov, 50);
    EXPECT_DOUBLE_EQ(p.waypoints[0].roll, 5);
    EXPECT_DOUBLE_EQ(p.waypoints[2].posZ, 9);
    EXPECT_DOUBLE_EQ(p.waypoints[2].fov, 30);
    // The roll set on the fourth waypoint passes through the fifth, which names no roll, to the
    // sixth.
    EXPECT_DOUBLE_EQ(p.waypoints[5].roll, 1);
    EXPECT_EQ(p.waypoints[4].hold, 0);
    EXPECT_EQ(p.waypoints[5].hold, 4);

    // fov and roll are written only on change, and read back the same.
    const std::string t = lve::writeFlight3DPath(p);
    // The first waypoint has the start's fov of 50, so nothing may follow its ease. The third
    // search character group cannot match "ease=inout fov", as a blank must come right after "in".
    EXPECT_EQ(t.find("ease=in fov"), std::string::npos) << t;
    EXPECT_EQ(lve::writeFlight3DPath(parsed(t)), t);
}

TEST(FlightText, CodeCommentsAndLineNumbers) {
    const std::string text = "\n\n# preamble\n" + header() +
                             "# comment before the code\n"
                             "  $a = 2   # keep me\n"
                             "\n"
                             "camto 0 0 $a 10\n"
                             "path_begin\n"
                             "\n"
                             "# about the first\n"
                             "waypoint frames=5  # five\n"
                             "# tail\n"
                             "path_end\n"
                             "   \n"
                             "hold 2\n";
    const Flight3DPath p = parsed(text);
    EXPECT_EQ(p.preamble, "# preamble"); // leading empty lines are lost
    EXPECT_EQ(p.codeBefore, "# comment before the code\n  $a = 2   # keep me\ncamto 0 0 $a 10");
    EXPECT_EQ(p.codeBeforeLines, (std::vector<int>{5, 6, 8}));
    // A line of blanks is not an empty line: it is kept as code and has its own number, 15.
    EXPECT_EQ(p.codeAfter, "   \nhold 2");
    EXPECT_EQ(p.codeAfterLines, (std::vector<int>{15, 16}));
    ASSERT_EQ(p.waypoints.size(), 1u);
    // The comment behind the frames value is not part of the leading text; only whole comment
    // lines above a waypoint are kept with it.
    EXPECT_EQ(p.waypoints[0].leadingText, "# about the first");
    EXPECT_EQ(p.waypoints[0].frames, 5);
    EXPECT_EQ(p.blockTail, "# tail");

    // A path line with no block: every code line stays before it.
    const Flight3DPath q = parsed(header() + "hold 3\nupdate\n");
    EXPECT_TRUE(q.waypoints.empty());
    EXPECT_EQ(q.codeBefore, "hold 3\nupdate");
}

TEST(FlightText, WrittenButUnreadableFrames) {
    Flight3DPath p;
    Flight3DWaypoint w;
    w.frames = 0;
    p.waypoints.push_back(w);
    Flight3DPath q;
    std::string err;
    EXPECT_FALSE(lve::parseFlight3DPath(lve::writeFlight3DPath(p), q, &err));
    EXPECT_EQ(err, "line 6: waypoint needs frames=<n>");
}

TEST(FlightText, Recognition) {
    struct Case {
        const char* name;
        const char* text;
        bool is3d;
    };
    // Recognition looks at the first path_start that is not a comment and ignores later ones. It
    // does not need a complete script: a lone path_start line with mode=3d is enough, even without
    // a block.
    const Case kCases[] = {
        {"3-D flight", kDefaultText, true},
        {"2-D flyby", "path_start fps=30\nmoveto: 1 2 3\n", false},
        {"no path line", "moveto: 1 2 3\n", false},
        {"commented path line", "# path_start mode=3d\n", false},
        {"only the first path line counts", "\n  path_start fps=24\npath_start mode=3d\n", false},
        {"indented with a comment", "  path_start mode=3d # 3d\n", true},
        {"glued mode key", "path_start xmode=3d\n", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lve::isFlight3DScript(c.text), c.is3d);
    }
}

TEST(FlightText, Warnings) {
    struct Case {
        const char* name;
        double lookZ;
        size_t warnings;
        const char* text;
    };
    const std::string behind =
        ": the look target is BEHIND the camera, so the view turns to face backward here. "
        "Give look a z greater than pos's z.";
    const std::string almost = ": the look target is almost exactly at the camera, so the view direction is "
                               "unstable. Move them further apart.";
    // With pos z at 0, look z is the gap in front of the camera. A gap of 0.08 is still accepted.
    // Comparisons with NaN are false, so a plain "gap < 0.08" would let it through, yet it must
    // give the warning.
    const Case kCases[] = {
        {"at the threshold", 0.08, 0, ""},
        {"just below", 0.0799, 1, "almost"},
        {"behind", -0.5, 1, "behind"},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 1, "almost"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Flight3DPath p;
        p.start.posZ = -1.0; // a good start camera
        for (int i = 0; i < 3; ++i) {
            Flight3DWaypoint w;
            w.posZ = 0.0;
            // Only the last of three waypoints gets the tested value, which checks that waypoints
            // are numbered from 1 and that the good ones stay silent.
            w.lookZ = i == 2 ? c.lookZ : 1.0;
            p.waypoints.push_back(w);
        }
        const std::vector<std::string> ws = lve::checkFlight3DPath(p);
        ASSERT_EQ(ws.size(), c.warnings);
        if (c.warnings) {
            // The std::string is needed for the comparison, as == on two char pointers would
            // compare addresses.
            EXPECT_EQ(ws[0], "waypoint 3" + (std::string(c.text) == "behind" ? behind : almost));
        }
    }
    Flight3DPath p;
    // The default position has z = -0.96, so a look z of -2 lies behind it, and the message names
    // path_start instead of a waypoint.
    p.start.lookZ = -2.0;
    const std::vector<std::string> ws = lve::checkFlight3DPath(p);
    ASSERT_EQ(ws.size(), 1u);
    EXPECT_EQ(ws[0], "path_start" + behind);
}

TEST(FlightText, ReadNumber) {
    struct Case {
        const char* name;
        const char* text;
        // Characters consumed, including leading blanks and the plus sign; 0 means that no number
        // was found.
        size_t used;
        double value;
        bool finite;
    };
    // Numbers out of range fall into two groups. Too small reads as 0 and counts as finite; too
    // large reads as 0 but is not finite, so callers can refuse it. In the long underflow case the
    // exponent -300 alone would fit a double, and only the mantissa's leading zeros push the value
    // below the smallest one.
    const Case kCases[] = {
        {"plain", "12.5x", 4, 12.5, true},
        {"blanks and plus", "  +3", 4, 3.0, true},
        {"no digits", "abc", 0, 0.0, true},
        {"lone point", ".", 0, 0.0, true},
        {"prefix of a double point", "1.2.3", 3, 1.2, true},
        {"dangling exponent", "1e", 1, 1.0, true},
        {"underflow reads 0", "1e-400", 6, 0.0, true},
        {"long underflow without exponent", "0.0000000000000000000000000000000000000001e-300", 47, 0.0, true},
        {"overflow refused", "1e400", 5, 0.0, false},
        {"negative overflow refused", "-123e999", 8, 0.0, false},
        {"infinity refused", "inf", 3, 0.0, false},
        {"nan refused", "nan", 3, 0.0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Starting values that no case expects for v show that the reader sets it even when
        // nothing is consumed.
        double v = -1;
        bool finite = false;
        EXPECT_EQ(lve::flight3d::readNumber(c.text, v, finite), c.used);
        EXPECT_DOUBLE_EQ(v, c.value);
        EXPECT_EQ(finite, c.finite);
    }
}

} // namespace

// The example flight in README.md reads as the flight it describes.
TEST(FlightText, TheReadmeExampleIsAFlight) {
    std::ifstream readme(std::string(LV_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(readme) << "README.md not found";
    std::string line, example;
    bool inSection = false, inBlock = false;
    while (std::getline(readme, line)) {
        // Each second-level heading opens or closes the section. Deeper headings start with "###",
        // do not match "## " and leave the state alone.
        if (line.rfind("## ", 0) == 0) inSection = line == "## 3-D flight files";
        if (!inSection) continue;
        if (!inBlock && line == "```lvsc") {
            inBlock = true;
            continue;
        }
        // Only the first lvsc block of the section is read; without the closing fence the loop
        // would run on to the end of the file.
        if (inBlock && line == "```") break;
        if (inBlock) example += line + "\n";
    }
    ASSERT_FALSE(example.empty()) << "no ```lvsc block under \"## 3-D flight files\"";
    EXPECT_TRUE(lve::isFlight3DScript(example));
    lve::Flight3DPath path;
    std::string error;
    ASSERT_TRUE(lve::parseFlight3DPath(example, path, &error)) << error;
    EXPECT_EQ(path.fps, 24);
    EXPECT_EQ(path.startHold, 6);
    ASSERT_EQ(path.waypoints.size(), 2u);
    EXPECT_EQ(path.waypoints[1].hold, 12);
    EXPECT_DOUBLE_EQ(path.waypoints[1].fov, 50.0);
    EXPECT_EQ(path.scene.particles, 2000000);
    EXPECT_TRUE(lve::checkFlight3DPath(path).empty());
    lve::Script3D flight;
    ASSERT_TRUE(lve::parseScript3D(example, flight, &error)) << error;
    // The sum is 78 cameras, with the 6 and the 12 being the holds checked above. The lower bound
    // allows for extra cameras beyond those counted here.
    EXPECT_GE(flight.cameras.size(), size_t(6 + 36 + 24 + 12));
}
