// The post program's uniform values, prepared on the processor as the
// processor's grade prepares them, and when the pass grades at all; and the
// uniform table's layout.
#include "render/Gl3DShaders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>

namespace {

// Each case starts from default parameters, changes one or two settings and compares the whole
// PostConstants result, so a setting that leaks into an unrelated uniform fails as well as a wrong
// value.
TEST(Gl3DShaders, PostConstantsFollowTheGradeSettings) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the setters capture nothing.
        void (*set)(lve::LVParams&);
        gl3d::PostConstants want;
    };
    // Starts from a default PostConstants and changes only what the case names; the fields left
    // alone must come back at their defaults.
    auto expected = [](auto edit) {
        gl3d::PostConstants c;
        edit(c);
        return c;
    };
    // The wanted numbers are worked out by hand: contrast -0.5 gives the factor 1 - 0.5 = 0.5, hue
    // 90 of 360 degrees gives 0.25 turn, and gamma 0.005 is held at 0.01, giving 1 / 0.01 = 100.
    // The levels case subtracts in double before narrowing to float, about 1 / 0.5 = 2.
    const Case cases[] = {
        {"neutral", [](lve::LVParams&) {}, gl3d::PostConstants{}},
        {"levels", [](lve::LVParams& p) { p.postBlack = 0.2f, p.postWhite = 0.7f; },
         expected([](gl3d::PostConstants& c) {
             c.lo = 0.2f, c.invRange = float(1.0 / (double(0.7f) - double(0.2f)));
         })},
        {"white below black: hard threshold",
         [](lve::LVParams& p) { p.postBlack = 0.6f, p.postWhite = 0.4f; },
         expected([](gl3d::PostConstants& c) { c.lo = 0.6f, c.invRange = 10000.0f; })},
        {"gamma 2", [](lve::LVParams& p) { p.postGamma = 2.0f; },
         expected([](gl3d::PostConstants& c) { c.invGamma = 0.5f, c.doGamma = 1; })},
        {"gamma 0.01 or lower", [](lve::LVParams& p) { p.postGamma = 0.005f; },
         expected([](gl3d::PostConstants& c) { c.invGamma = 100.0f, c.doGamma = 1; })},
        {"brightness and contrast", [](lve::LVParams& p) { p.postBrightness = 0.1f, p.postContrast = -0.5f; },
         expected([](gl3d::PostConstants& c) { c.bright = 0.1f, c.cfac = 0.5f; })},
        {"temperature", [](lve::LVParams& p) { p.postTemperature = 0.5f; },
         expected([](gl3d::PostConstants& c) { c.rGain = 1.15f, c.bGain = 0.85f, c.doWB = 1; })},
        {"tint", [](lve::LVParams& p) { p.postTint = -1.0f; },
         expected([](gl3d::PostConstants& c) { c.gGain = 1.3f, c.doWB = 1; })},
        {"vibrance only", [](lve::LVParams& p) { p.postVibrance = 0.25f; },
         expected([](gl3d::PostConstants& c) { c.vib = 0.25f, c.doSat = 1; })},
        {"saturation", [](lve::LVParams& p) { p.postSaturation = -1.0f; },
         expected([](gl3d::PostConstants& c) { c.satMul = 0.0f, c.doSat = 1; })},
        {"hue", [](lve::LVParams& p) { p.postHue = 90.0f; },
         expected([](gl3d::PostConstants& c) { c.hueRot = 0.25f, c.doHue = 1; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lve::LVParams p;
        c.set(p);
        const gl3d::PostConstants got = gl3d::postConstants(p);
        // Floats may differ by a few units in the last place; the do flags below must match
        // exactly.
        EXPECT_FLOAT_EQ(got.lo, c.want.lo);
        EXPECT_FLOAT_EQ(got.invRange, c.want.invRange);
        EXPECT_FLOAT_EQ(got.invGamma, c.want.invGamma);
        EXPECT_EQ(got.doGamma, c.want.doGamma);
        EXPECT_FLOAT_EQ(got.bright, c.want.bright);
        EXPECT_FLOAT_EQ(got.cfac, c.want.cfac);
        EXPECT_FLOAT_EQ(got.rGain, c.want.rGain);
        EXPECT_FLOAT_EQ(got.gGain, c.want.gGain);
        EXPECT_FLOAT_EQ(got.bGain, c.want.bGain);
        EXPECT_FLOAT_EQ(got.satMul, c.want.satMul);
        EXPECT_FLOAT_EQ(got.vib, c.want.vib);
        EXPECT_FLOAT_EQ(got.hueRot, c.want.hueRot);
        EXPECT_EQ(got.doWB, c.want.doWB);
        EXPECT_EQ(got.doSat, c.want.doSat);
        EXPECT_EQ(got.doHue, c.want.doHue);
    }
    // Kept out of the table because a NaN hueRot would fail any float comparison, even with
    // itself; only the flag is checked.
    lve::LVParams nanHue;
    nanHue.postHue = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(gl3d::postConstants(nanHue).doHue, 1) << "a NaN counts as not 0";
}

TEST(Gl3DShaders, PostPassGradesOnlyWhenEnabledAndNotNeutral) {
    lve::LVParams neutral;
    lve::LVParams graded;
    graded.postContrast = 0.1f;
    // A copy of graded that differs only in the switch, so its false result can come from nothing
    // but postEnabled. The last check also relies on that switch being on by default.
    lve::LVParams off = graded;
    off.postEnabled = false;
    EXPECT_FALSE(gl3d::postGrades(nullptr));
    EXPECT_FALSE(gl3d::postGrades(&neutral));
    EXPECT_FALSE(gl3d::postGrades(&off));
    EXPECT_TRUE(gl3d::postGrades(&graded));
}

// The programs share one flat name table, each owning the slice that begins at its base and runs
// for its count.
TEST(Gl3DShaders, UniformTableNamesEachUniformOncePerProgram) {
    struct Program {
        const char* name;
        int first, count;
        const char* vertex;
        const char* fragment;
    };
    const Program programs[] = {
        {"cloud", 0, gl3d::kCloudUniformCount, gl3d::kCloudVertexShader, gl3d::kCloudFragmentShader},
        {"star", gl3d::kStarUniformBase, gl3d::kStarUniformCount, gl3d::kStarVertexShader,
         gl3d::kStarFragmentShader},
        {"blur", gl3d::kBlurUniformBase, gl3d::kBlurUniformCount, gl3d::kFullScreenVertexShader,
         gl3d::kBlurFragmentShader},
        {"post", gl3d::kPostUniformBase, gl3d::kPostUniformCount, gl3d::kFullScreenVertexShader,
         gl3d::kPostFragmentShader},
    };
    // A uniform added or removed must change this number too.
    EXPECT_EQ(gl3d::kUniformCount, 53);
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(std::strncmp(p.vertex, "#version 330 core\n", 18), 0);
        EXPECT_EQ(std::strncmp(p.fragment, "#version 330 core\n", 18), 0);
        // Both stages are joined because a uniform may be declared in either one.
        const std::string source = std::string(p.vertex) + p.fragment;
        // Fresh for each program, so two programs may use the same name.
        std::set<std::string> seen;
        for (int i = p.first; i < p.first + p.count; ++i) {
            const std::string name = gl3d::kUniformNames[i];
            EXPECT_TRUE(seen.insert(name).second) << name << " twice";
            // The leading space and the semicolon make the whole name match, so a name that is
            // only the tail or the start of a longer one is not taken for it.
            EXPECT_NE(source.find(" " + name + ";"), std::string::npos) << name << " not declared";
        }
    }
}

} // namespace
