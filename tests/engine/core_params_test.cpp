/*
 * Checks the engine's parameter record, its table of tunable ranges, and the two text forms that
 * hold star erasures and color-depth rows. The table is compared row by row with an independent
 * list of expected values, and its getters are run on a default record so that table and record
 * cannot drift apart. Reading and writing of the text forms are driven by small case lists, and
 * the parsed results go through shared helpers that compare element by element without tolerance.
 * The closing test repeats both text forms under a fixture that switches the process-wide locale
 * and restores it afterwards, because later tests share that state.
 */
#include "lv_engine.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale>
#include <set>
#include <string>

namespace {

// The tunables as the control panel and the presets know them, written out
// independently of the engine's table.
struct Row {
    const char* key;
    // Kept as double because the bounds are compared exactly: a float 0.1 widened to double is not
    // equal to the literal 0.1.
    double lo, hi, def;
};
// Rows are matched with the engine's table by index, so a new tunable has to be inserted here at
// the same position, in byte order of its key.
const Row kExpectedRows[] = {
    {"aiDepthWeight", 0, 1, 0},
    {"anaglyphMode", 0, 3, 0},
    {"colorDepthGamma", 0.1, 5, 1},
    {"colorDepthGaussian", 0, 50, 0},
    {"colorDepthSmoothness", 0, 50, 0},
    {"colorDepthWeight", 0, 1, 0},
    {"convergence", 0, 1, 0.5},
    {"depthGamma", 0.1, 5, 1},
    {"depthMapBlend", 0, 1, 0},
    {"depthMapMode", 0, 5, 0},
    {"depthModelBlend", 0, 1, 1},
    {"depthModelMode", 0, 5, 0},
    {"edgePreservation", 0, 1, 0.5},
    {"farChannel", 0, 2, 2},
    {"luminanceWeight", 0, 1, 1},
    {"manualAnchorDepth", 0, 1, 0.5},
    {"maxDisparity", 0, 200, 0},
    {"narrowbandWeight", 0, 1, 0},
    {"nearChannel", 0, 2, 0},
    {"objectFit", 0, 1, 0},
    {"objectThickness", 0, 1, 1},
    {"paintedGamma", 0.1, 5, 1},
    {"paintedSmoothness", 0, 50, 0},
    {"parallaxAmount", 0, 100, 20},
    {"postBlack", 0, 1, 0},
    {"postBrightness", -1, 1, 0},
    {"postContrast", -1, 1, 0},
    {"postGamma", 0.1, 5, 1},
    {"postHue", -180, 180, 0},
    {"postSaturation", -1, 1, 0},
    {"postTemperature", -1, 1, 0},
    {"postTint", -1, 1, 0},
    {"postVibrance", -1, 1, 0},
    {"postWhite", 0, 1, 1},
    {"smoothness", 0, 50, 2},
    {"starBrightness", 0.05, 8, 1},
    {"starCatalogKeepCount", 0, 100000, 50},
    {"starCatalogKeepMetric", 0, 1, 1},
    {"starCatalogKeepPercent", 0, 100, 1},
    {"starCatalogKeepPick", 0, 1, 0},
    {"starCatalogUnmatched", 0, 2, 0},
    {"starCompanionWipe", 0, 1, 0},
    {"starDepthExaggeration", 1, 4, 1},
    {"starDepthModel", 0, 3, 2},
    {"starDepthRange", 0, 1, 0.6},
    {"starDepthScale", 0, 1, 0},
    {"starEdgeGlow", 0, 3, 1},
    {"starEdgeSoftness", 0, 3, 1},
    {"starFaintBoost", 0, 3, 0},
    {"starFloatation", 0, 1, 1},
    {"starFwhm", 0.6, 16, 1.5},
    {"starLimitMag", 6, 20, 15},
    {"starOcclusion", 0, 1, 0},
    {"starPlane", 0, 1, 0.9},
    {"structureScale", 0.5, 50, 2},
    {"structureWeight", 0, 1, 0.3},
    {"wiggleAmplitude", 0, 20, 3},
    {"wiggleFps", 1, 60, 20},
    {"wiggleFrames", 2, 120, 30},
    {"wigglePathAngle", 0, 360, 0},
};

TEST(ParamTable, RowsMatchTheKnownTunablesInOrder) {
    // Fatal on purpose: the loop indexes both arrays with one counter, so a longer engine table
    // would run past the end of kExpectedRows.
    ASSERT_EQ(lve::kParamRanges.size(), std::size(kExpectedRows));
    const lve::LVParams defaults;
    std::set<std::string> seen;
    for (size_t i = 0; i < lve::kParamRanges.size(); ++i) {
        const lve::ParamRange& r = lve::kParamRanges[i];
        const Row& e = kExpectedRows[i];
        SCOPED_TRACE(e.key);
        EXPECT_STREQ(r.key, e.key);
        EXPECT_EQ(r.lo, e.lo);
        EXPECT_EQ(r.hi, e.hi);
        // Fields are single precision: the default is the float nearest the decimal.
        EXPECT_EQ(r.def, double(float(e.def)));
        // Stops the test before the next line would call through a null getter.
        ASSERT_NE(r.get, nullptr);
        // Ties the table's default to the one a fresh record carries. Changing either alone fails
        // here, as would a getter wired to a field with another default.
        EXPECT_EQ(r.get(defaults), r.def);
        EXPECT_GE(r.def, r.lo);
        EXPECT_LE(r.def, r.hi);
        // The insert reports false when the key is already present. The strict ordering below also
        // rules out equal neighbours, but this gives a duplicate its own message.
        EXPECT_TRUE(seen.insert(r.key).second) << "duplicate key";
        if (i > 0) {
            EXPECT_LT(std::strcmp(lve::kParamRanges[i - 1].key, r.key), 0) << "not in byte order";
        }
    }
    EXPECT_STREQ(lve::kParamRanges.back().key, "wigglePathAngle");
}

// The three values differ from the defaults 20, 30 and 0.3, so a getter that returns a constant
// fails. All of them are exact in single precision, which is why plain equality works after
// conversion to double.
TEST(ParamTable, ReadersFollowTheRecord) {
    lve::LVParams p;
    p.parallaxAmount = 42.5f;
    p.wiggleFrames = 77;
    p.structureWeight = 0.25f;
    struct Case {
        const char* key;
        double expected;
    };
    const Case kCases[] = {{"parallaxAmount", 42.5}, {"wiggleFrames", 77}, {"structureWeight", 0.25}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.key);
        const lve::ParamRange* r = lve::findParamRange(c.key);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->get(p), c.expected);
    }
}

// Lookup has to match the whole key byte for byte. A miss is reported as a null pointer, and that
// includes record fields that exist but have no row.
TEST(ParamTable, FindParamRange) {
    struct Case {
        const char* name;
        const char* key;
        bool found;
    };
    const Case kCases[] = {
        {"first row", "aiDepthWeight", true},
        {"last row", "wigglePathAngle", true},
        {"field without a row", "syntheticStarsEnabled", false},
        {"boolean without a row", "postEnabled", false},
        {"empty key", "", false},
        {"case matters", "ParallaxAmount", false},
        {"prefix only", "parallax", false},
        {"trailing space", "parallaxAmount ", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const lve::ParamRange* r = lve::findParamRange(c.key);
        EXPECT_EQ(r != nullptr, c.found);
        // The check above is not fatal, so a missing row reaches this point as null and must not
        // be dereferenced.
        if (r) {
            EXPECT_STREQ(r->key, c.key);
        }
    }
    const lve::ParamRange* r = lve::findParamRange("parallaxAmount");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->lo, 0.0);
    EXPECT_EQ(r->hi, 100.0);
    EXPECT_EQ(r->def, 20.0);
}

// Slider positions are integers, so a bound is expressed as a count of steps: postHue's 180 at
// step 0.01 becomes 18000. The count is rounded, not truncated, since 0.6 / 0.1 in double
// arithmetic falls just under 6. Half a step goes away from zero: 0.05 at step 0.1 is 0.5 and
// gives 1, where rounding half to even would give 0. An unknown key or a zero step yields 0 for
// both bounds.
TEST(ParamTable, SliderBoundsFollowTheTable) {
    struct Case {
        const char* name;
        const char* key;
        // Parameter units covered by one slider position.
        double step;
        int lo;
        int hi;
    };
    const Case kCases[] = {
        {"hundredths of a 0..100 row", "parallaxAmount", 0.01, 0, 10000},
        {"negative bound", "postHue", 0.01, -18000, 18000},
        {"tenths", "starLimitMag", 0.1, 60, 200},
        {"fractional low bound", "starBrightness", 0.01, 5, 800},
        {"0.6 in tenths is 6, not 5", "starFwhm", 0.1, 6, 160},
        {"0.05 at a coarse step rounds half away from zero", "starBrightness", 0.1, 1, 80},
        {"whole steps", "wiggleFrames", 1.0, 2, 120},
        {"unknown key", "noSuchKey", 0.01, 0, 0},
        {"zero step", "parallaxAmount", 0.0, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lve::paramLo(c.key, c.step), c.lo);
        EXPECT_EQ(lve::paramHi(c.key, c.step), c.hi);
    }
}

// The table test sees only fields that have a getter, so defaults of the remaining fields are
// pinned here one at a time.
TEST(ParamRecord, DefaultsOfFieldsWithoutATableRow) {
    const lve::LVParams p;
    // Flags.
    EXPECT_TRUE(p.luminanceEnabled);
    EXPECT_FALSE(p.narrowbandEnabled);
    EXPECT_FALSE(p.invertDepth);
    EXPECT_FALSE(p.colorDepthEnabled);
    EXPECT_TRUE(p.starSeparationEnabled);
    EXPECT_FALSE(p.starMaskPerStar);
    EXPECT_FALSE(p.syntheticStarsEnabled);
    EXPECT_TRUE(p.starSoftEdges);
    EXPECT_TRUE(p.starClusterSplit);
    EXPECT_TRUE(p.starCatalogKeepBright);
    EXPECT_FALSE(p.depthMapEnabled);
    EXPECT_TRUE(p.depthModelEnabled);
    EXPECT_FALSE(p.depthEditShowSource);
    EXPECT_FALSE(p.resolveDistance);
    EXPECT_FALSE(p.manualAnchorOn);
    EXPECT_FALSE(p.baseIsStarless);
    EXPECT_TRUE(p.floorAuto);
    EXPECT_TRUE(p.autoConvergence);
    EXPECT_FALSE(p.swapEyes);
    EXPECT_TRUE(p.postEnabled);
    EXPECT_FALSE(p.wiggleCircular);
    // Numbers outside the table.
    EXPECT_EQ(p.starInputMode, 0);
    EXPECT_EQ(p.starMaxRendered, 0);
    EXPECT_EQ(p.starAbsNearPc, 3.0f);
    EXPECT_EQ(p.starAbsFarPc, 5000.0f);
    // The float suffix matters: 0.7f and the double 0.7 are different values, so an exact
    // comparison with the unsuffixed literal would fail for a single precision field.
    EXPECT_EQ(p.depthEditSourceOpacity, 0.7f);
    EXPECT_EQ(p.anchorDistancePc, 0.0f);
    EXPECT_EQ(p.anchorDistanceUnit, 1);
    EXPECT_EQ(p.backgroundFloor, 0.05f);
    EXPECT_EQ(p.flybyFrameW, 0);
    EXPECT_EQ(p.flybyFrameH, 0);
    EXPECT_TRUE(p.colorDepthEntries.empty());
    EXPECT_TRUE(p.starErasures.empty());
}

TEST(ParamRecord, CopyTakesTextAndList) {
    lve::LVParams a;
    a.colorDepthEntries = "1,0.5,0.5,0.5,0.1,0.9";
    a.starErasures.push_back({1, 2, 3, 4, 1});
    a.postHue = 33.0f;
    lve::LVParams b = a;
    // Emptying the source after the copy shows that the copy owns its text and list. If the two
    // records shared storage, the checks below would find them empty.
    a.colorDepthEntries.clear();
    a.starErasures.clear();
    EXPECT_EQ(b.colorDepthEntries, "1,0.5,0.5,0.5,0.1,0.9");
    ASSERT_EQ(b.starErasures.size(), 1u);
    EXPECT_EQ(b.starErasures[0].radius, 3.0);
    EXPECT_EQ(b.postHue, 33.0f);
}

// ---- Text forms -------------------------------------------------------------

struct Erasure {
    double x, y, radius, feather;
    int kind;
};

// A fatal size mismatch leaves only this helper, not the calling test, so callers must not index
// the list afterwards on the strength of it. The size check keeps got[i] in range. Comparison is
// exact, and since NaN equals nothing, a NaN that slipped through parsing would fail too.
void expectErasures(const std::vector<lve::StarErasure>& got, std::initializer_list<Erasure> want) {
    ASSERT_EQ(got.size(), want.size());
    size_t i = 0;
    for (const Erasure& w : want) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].x, w.x);
        EXPECT_EQ(got[i].y, w.y);
        EXPECT_EQ(got[i].radius, w.radius);
        EXPECT_EQ(got[i].feather, w.feather);
        EXPECT_EQ(got[i].kind, w.kind);
        ++i;
    }
}

// Semicolons separate entries and commas separate fields. An entry survives only with at least
// five fields and a finite radius above zero; other unreadable or non-finite numbers become 0
// instead of dropping the entry. In "1,5;2,5,3,5,4" the first entry has two fields and is dropped,
// while the second reads as x 2, y 5, radius 3, feather 5, and its kind 4 is not accepted and
// becomes 0.
TEST(StarErasureText, Reading) {
    struct Case {
        const char* name;
        const char* text;
        // The backing arrays live as long as kCases because the cases are brace-initialized in
        // place. Building a Case elsewhere and copying it in would leave this list dangling.
        std::initializer_list<Erasure> want;
    };
    const Case kCases[] = {
        {"short entry, zero radius and unknown kind",
         "1,2,3,4,0;9,9;0,0,0,1,0;5,6,7,8,99",
         {{1, 2, 3, 4, 0}, {5, 6, 7, 8, 0}}},
        {"empty text", "", {}},
        {"empty entries are skipped", ";;1.5,2.5,3.5,0.5,2;;", {{1.5, 2.5, 3.5, 0.5, 2}}},
        {"fields after the fifth are ignored", "1,2,3,4,1,extra,7", {{1, 2, 3, 4, 1}}},
        {"negative radius dropped", "1,2,-3,4,1", {}},
        {"radius that is not a number dropped", "1,2,abc,4,1;1,2,nan,4,1", {}},
        {"not-a-number coordinates read as 0", "x,2.5e1,3,junk,1", {{0, 25, 3, 0, 1}}},
        {"infinite radius dropped", "1,2,inf,4,1;1,2,1e999,4,1", {}},
        {"non-finite centre and feather read as 0", "nan,-inf,3,inf,2", {{0, 0, 3, 0, 2}}},
        {"kind as text reads as 0", "1,2,3,4,two", {{1, 2, 3, 4, 0}}},
        {"kind with fraction reads as 0", "1,2,3,4,1.5", {{1, 2, 3, 4, 0}}},
        {"surrounding spaces and plus sign", " 1 ,+2, 3,4 , 2 ", {{1, 2, 3, 4, 2}}},
        {"decimal comma is not a decimal separator", "1,5;2,5,3,5,4", {{2, 5, 3, 5, 0}}},
        {"exponent notation", "1e+10,-2.5e-3,0.125,0,1", {{1e10, -0.0025, 0.125, 0, 1}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<lve::StarErasure> list = {{9, 9, 9, 9, 1}}; // replaced, never appended to
        lve::starErasuresFromText(c.text, list);
        expectErasures(list, c.want);
    }
}

// Numbers are written with nine significant digits and no trailing zeros, switching to an exponent
// for very large or small values. So 123456789.5 becomes 123456790 and 0.1 + 0.2 becomes 0.3.
// Entries are joined by semicolons with none at the end.
TEST(StarErasureText, Writing) {
    struct Case {
        const char* name;
        std::vector<lve::StarErasure> list;
        const char* text;
    };
    const Case kCases[] = {
        {"empty list", {}, ""},
        {"one erasure", {{120.5, 80, 3, 1.5, 1}}, "120.5,80,3,1.5,1"},
        {"nine significant digits",
         {{1.0 / 3.0, 123456789.5, 0.1 + 0.2, 1e-7, 0}, {1e10, -2.25, 4, 0, 2}},
         "0.333333333,123456790,0.3,1e-07,0;1e+10,-2.25,4,0,2"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lve::starErasuresToText(c.list), c.text);
    }
}

// The first x has ten significant digits and is written as 1021.12346, about 4e-6 off, hence the
// 1e-5 tolerance. The other numbers are short and exact in binary, so they must come back
// unchanged.
TEST(StarErasureText, RoundTripKeepsNineDigits) {
    const std::vector<lve::StarErasure> list = {{1021.123456, 17.25, 6.5, 2.125, 1}, {0.5, 0.75, 12, 0, 2}};
    std::vector<lve::StarErasure> back;
    lve::starErasuresFromText(lve::starErasuresToText(list), back);
    ASSERT_EQ(back.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_NEAR(back[i].x, list[i].x, 1e-5);
        EXPECT_EQ(back[i].y, list[i].y);
        EXPECT_EQ(back[i].radius, list[i].radius);
        EXPECT_EQ(back[i].feather, list[i].feather);
        EXPECT_EQ(back[i].kind, list[i].kind);
    }
}

struct CRow {
    bool enabled;
    // Single precision, so that a literal such as 0.1f is the same value a correctly parsed row
    // holds.
    float r, g, b, radius, depth;
};

// Same contract as expectErasures: the fatal size check guards the indexing but returns only from
// this helper.
void expectRows(const std::vector<lve::ColorDepthRow>& got, std::initializer_list<CRow> want) {
    ASSERT_EQ(got.size(), want.size());
    size_t i = 0;
    for (const CRow& w : want) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].enabled, w.enabled);
        EXPECT_EQ(got[i].r, w.r);
        EXPECT_EQ(got[i].g, w.g);
        EXPECT_EQ(got[i].b, w.b);
        EXPECT_EQ(got[i].radius, w.radius);
        EXPECT_EQ(got[i].depth, w.depth);
        ++i;
    }
}

// A row needs an integer flag followed by five numbers, and is dropped whole if the scan stops
// early. Space is skipped before a number but not before a comma. The flag "1.0" fails because the
// integer ends at the point, where a comma is required.
TEST(ColorDepthText, Reading) {
    struct Case {
        const char* name;
        const char* text;
        std::initializer_list<CRow> want;
    };
    // Unlike an erasure's radius, a non-finite number here never drops the row; it is stored as 0.
    // That covers overflow as well: 1e39 is a valid double but exceeds the single precision
    // maximum of about 3.4e38.
    const Case kCases[] = {
        {"enabled, empty, disabled, two numbers",
         "1,0.5,0.25,0.125,0.1,0.9;;0,1,0,0,0.2,0.3;1,2",
         {{true, 0.5f, 0.25f, 0.125f, 0.1f, 0.9f}, {false, 1, 0, 0, 0.2f, 0.3f}}},
        {"empty text", "", {}},
        {"any non-zero flag enables",
         "-3,0,0,0,0,0;7,1,1,1,1,1",
         {{true, 0, 0, 0, 0, 0}, {true, 1, 1, 1, 1, 1}}},
        {"space after a comma is allowed",
         "1, 0.5,\t0.5, 0.5,0.1,0.2",
         {{true, 0.5f, 0.5f, 0.5f, 0.1f, 0.2f}}},
        {"space before a comma stops the scan", "1 ,0.5,0.5,0.5,0.1,0.2", {}},
        {"text after the sixth number is ignored",
         "1,0.5,0.5,0.5,0.1,0.2xyz",
         {{true, 0.5f, 0.5f, 0.5f, 0.1f, 0.2f}}},
        {"flag with a fraction stops the scan", "1.0,0.5,0.5,0.5,0.1,0.2", {}},
        {"signs, exponents and hexadecimal",
         "+1,+.5,-0.25,5e-1,0x1p-2,1E0",
         {{true, 0.5f, -0.25f, 0.5f, 0.25f, 1.0f}}},
        {"a word is not a number", "1,red,0,0,0.1,0.5", {}},
        {"five numbers only", "1,0.5,0.5,0.5,0.1", {}},
        {"decimal commas misread as six numbers", "1,0,5,0,5,0", {{true, 0, 5, 0, 5, 0}}},
        {"non-finite numbers read as 0",
         "1,nan,-inf,INFINITY,1e39,NaN;0,0.5,-nan(1),+inf,0.1,-1e300",
         {{true, 0, 0, 0, 0, 0}, {false, 0.5f, 0, 0, 0.1f, 0}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<lve::ColorDepthRow> rows = {{true, 9, 9, 9, 9, 9}}; // cleared first
        lve::parseColorDepthRows(c.text, rows);
        expectRows(rows, c.want);
    }
}

// Four fixed decimals make this form lossy: 0.123456 is written as 0.1235, 0.99996 rounds up to
// 1.0000 and 0.00004 vanishes to 0.0000.
TEST(ColorDepthText, WritingUsesFourDecimals) {
    const std::vector<lve::ColorDepthRow> rows = {{true, 0.5f, 0.25f, 1.0f, 0.1f, 0.8f},
                                                  {false, 0.123456f, 0.0f, 0.99996f, 0.00004f, 1.0f}};
    EXPECT_EQ(lve::colorDepthRowsToText(rows),
              "1,0.5000,0.2500,1.0000,0.1000,0.8000;0,0.1235,0.0000,1.0000,0.0000,1.0000");
    EXPECT_EQ(lve::colorDepthRowsToText({}), "");
}

// A process whose locale writes decimal commas must still read and write points.
class DecimalCommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // A null locale name only queries the current setting. The result is copied into a string
        // because later setlocale calls may overwrite the returned buffer.
        savedC_ = std::setlocale(LC_ALL, nullptr);
        savedCpp_ = std::locale();
        // A failed setlocale changes nothing, so skipping here needs no cleanup. Skipping in SetUp
        // also keeps the test body from running.
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
        try {
            std::locale::global(std::locale("de_DE.UTF-8"));
        } catch (const std::exception&) {
            // The C locale has already been switched at this point and active_ is still false, so
            // TearDown will not undo it; it has to be restored here.
            std::setlocale(LC_ALL, savedC_.c_str());
            GTEST_SKIP() << "C++ locale de_DE.UTF-8 is not available";
        }
        // Set before the assertion below, so that TearDown restores the locales even when that
        // assertion fails.
        active_ = true;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", 0.5);
        ASSERT_STREQ(buf, "0,5") << "the locale should really write decimal commas";
    }
    void TearDown() override {
        if (!active_) return;
        // Setting a named global C++ locale also sets the C locale, so the saved C locale is
        // restored last to have the final say.
        std::locale::global(savedCpp_);
        std::setlocale(LC_ALL, savedC_.c_str());
    }

private:
    std::string savedC_;
    std::locale savedCpp_;
    // True only once both locales have been switched; it tells TearDown whether there is anything
    // to restore.
    bool active_ = false;
};

// Both directions are checked for both forms because the comma is also the field separator: a
// writer that followed the locale would turn 120.5 into "120,5", which reads back as two fields.
TEST_F(DecimalCommaLocale, TextFormsKeepDecimalPoints) {
    EXPECT_EQ(lve::starErasuresToText({{120.5, 80.25, 3.5, 1.5, 1}}), "120.5,80.25,3.5,1.5,1");
    std::vector<lve::StarErasure> list;
    lve::starErasuresFromText("120.5,80.25,3.5,1.5,1", list);
    expectErasures(list, {{120.5, 80.25, 3.5, 1.5, 1}});

    EXPECT_EQ(lve::colorDepthRowsToText({{true, 0.5f, 0.25f, 0.125f, 0.1f, 0.9f}}),
              "1,0.5000,0.2500,0.1250,0.1000,0.9000");
    std::vector<lve::ColorDepthRow> rows;
    lve::parseColorDepthRows("1,0.5,0.25,0.125,0.1,0.9", rows);
    expectRows(rows, {{true, 0.5f, 0.25f, 0.125f, 0.1f, 0.9f}});
}

} // namespace
