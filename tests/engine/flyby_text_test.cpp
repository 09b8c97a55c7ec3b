// Text helpers, locale-independent formatting and the expression evaluator of
// the flyby script language.
#include "lv_flyby_script.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using lve::LVExpr;
using lve::String;

// ---- Tokenize, Trim, LowerStr, ParseInt ----

TEST(FlybyText, TokenizeSplitsAtSeparatorsAndDropsComments) {
    struct Case {
        const char* name;
        const char* line;
        std::vector<std::string> tokens;
    };
    // The separators are blank, tab, carriage return, line feed, comma and colon, and a run of
    // them yields no empty token. A '#' ends the line even in the middle of a token: "a#b c" gives
    // "a" and nothing of what follows.
    const Case kCases[] = {
        {"trailing comment", "zoom 2   # closer now", {"zoom", "2"}},
        {"empty pieces dropped", "a,,b::c", {"a", "b", "c"}},
        {"comment only", "   # nothing here", {}},
        {"colon and comma", "moveto: 100,200 40", {"moveto", "100", "200", "40"}},
        {"tabs and line ends", "\tx\r\n", {"x"}},
        {"hash inside a token", "a#b c", {"a"}},
        {"empty line", "", {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh vector for each row, since Tokenize adds to the vector it is given and earlier
        // tokens would spoil the comparison.
        std::vector<std::string> out;
        lve::Tokenize(c.line, out);
        EXPECT_EQ(out, c.tokens);
    }
}

// Tokenize does not clear its output, so a caller that reuses one vector for several lines must
// empty it between calls.
TEST(FlybyText, TokenizeAppendsToWhatIsThere) {
    std::vector<std::string> out = {"kept"};
    lve::Tokenize("one two", out);
    EXPECT_EQ(out, (std::vector<std::string>{"kept", "one", "two"}));
}

TEST(FlybyText, TrimRemovesBlanksTabsAndLineEnds) {
    struct Case {
        const char* name;
        const char* in;
        const char* out;
    };
    // The trimmed set is blank, tab, carriage return and line feed. The vertical tab row sets it
    // apart from isspace(), which would count that character as white space.
    const Case kCases[] = {
        {"only white space", " \t\r\n", ""},
        {"both ends", "  a b \r\n", "a b"},
        {"empty", "", ""},
        {"inner kept", "x\ty", "x\ty"},
        {"vertical tab is not trimmed", "\vx", "\vx"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string s = c.in;
        lve::Trim(s);
        EXPECT_EQ(s, c.out);
    }
}

TEST(FlybyText, LowerStrFoldsAsciiOnly) {
    EXPECT_EQ(lve::LowerStr("MoveTo_9 ZOOM"), "moveto_9 zoom");
    // In UTF-8 the first pair of bytes is a capital letter and the last pair is its small form, so
    // folding that went beyond ASCII would make the two equal.
    EXPECT_EQ(lve::LowerStr("\xC3\x89t\xC3\xA9"), "\xC3\x89t\xC3\xA9"); // bytes beyond ASCII stay
}

TEST(FlybyText, ParseIntAcceptsWholeBase10Text) {
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        int64_t value;
    };
    // White space is accepted before the number but not after it, and a single sign is allowed.
    // The limits are those of int64_t: 9223372036854775807 passes, while one more is refused
    // instead of being wrapped or clamped.
    const Case kCases[] = {
        {"plain", "42", true, 42},
        {"plus sign", "+7", true, 7},
        {"minus sign", "-3", true, -3},
        {"leading white space", " \t\n12", true, 12},
        {"leading zeros", "007", true, 7},
        {"largest", "9223372036854775807", true, std::numeric_limits<int64_t>::max()},
        {"smallest", "-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
        {"trailing letter", "4x", false, 0},
        {"empty", "", false, 0},
        {"decimal", "1.5", false, 0},
        {"above range", "9223372036854775808", false, 0},
        {"below range", "-9223372036854775809", false, 0},
        {"far above range", "99999999999999999999999", false, 0},
        {"trailing blank", "12 ", false, 0},
        {"two signs", "+-3", false, 0},
        {"double minus", "--3", false, 0},
        {"sign only", "-", false, 0},
        {"blank only", " ", false, 0},
        {"hexadecimal", "0x10", false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // No row expects 12345, so a failed parse that still wrote to its output, even a 0, would
        // show up below.
        int64_t v = 12345;
        EXPECT_EQ(lve::ParseInt(c.text, v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : 12345); // untouched on failure
    }
}

// ---- String::Format ----

// printf in the C locale is the reference for every number conversion.
TEST(FlybyFormat, NumbersMatchPrintfInTheCLocale) {
    // The list mixes ties, style switches and extremes. With "%.0f" the ties 0.5, 2.5 and 40.5 go
    // to the even neighbour: 0, 2 and 40. With "%g" 0.0001 stays in fixed notation while 0.00001
    // turns to an exponent, and 999999.5 rounds up to 1e+06. 5e-324 is the smallest positive
    // double.
    const double values[] = {0.0,       -0.0,      1.0,
                             -1.0,      0.5,       2.5,
                             40.5,      41.5,      15.0,
                             0.1,       1.0 / 3,   99999.95,
                             999999.5,  9999995.0, 1e6,
                             123456789, 0.0001,    0.00001,
                             1.5e-5,    0.00015,   123.456,
                             1e21,      1e300,     -1e300,
                             1e-320,    5e-324,    1.7976931348623157e308,
                             100.4,     -2.5,      0.05,
                             32.0,      0.0005,    3.14159265358979};
    const char* formats[] = {"%.6g",  "%g",    "%.0g",   "%.1g",     "%.10g",   "%.17g",   "%.3f",  "%.0f",
                             "%.2f",  "%f",    "%e",     "%.0e",     "%.3E",    "%G",      "%#.0f", "%#.0e",
                             "%+.2f", "% .3g", "%10.3f", "%-10.2f|", "%010.3f", "%+012.4e"};
    for (const char* f : formats) {
        for (double v : values) {
            // The longest text here is the largest double under "%f": 309 digits, a point and 6
            // decimals, 316 characters, so nothing is cut.
            char expected[512];
            // snprintf follows the process locale. A program starts in the C locale, and the test
            // below that changes it puts it back, so this reference keeps its decimal point.
            std::snprintf(expected, sizeof expected, f, v);
            EXPECT_EQ(String::Format(f, v), expected) << "format " << f << " value " << v;
        }
    }
}

TEST(FlybyFormat, AlternateFormKeepsTrailingZeros) {
    struct Case {
        const char* format;
        double value;
        const char* text;
    };
    // With '#', the 'g' conversion keeps as many significant digits as the precision asks: 0.0001
    // at 3 digits gives 0.000100, and 100000 at the default 6 gives all six digits and a bare
    // point. 123456 at 3 digits has exponent 5, not below the precision, so it takes exponent
    // form.
    const Case kCases[] = {
        {"%#g", 1.0, "1.00000"},
        {"%#g", 100000.0, "100000."},
        {"%#g", 0.0, "0.00000"},
        {"%#.3g", 0.0001, "0.000100"},
        {"%#.3g", 123456.0, "1.23e+05"},
        {"%#.1g", 5.0, "5."},
        // Rounding up into the next power of ten keeps every digit, as the C
        // standard asks (glibc's printf prints "1.e+06" here).
        {"%#g", 999999.5, "1.00000e+06"},
        {"%#.0f", 2.5, "2."},
        {"%#.0e", 3.0, "3.e+00"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(String::Format(c.format, c.value), c.text);
    }
}

TEST(FlybyFormat, SpecialValuesMatchPrintf) {
    const double values[] = {std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    // "%08.2f" is here because printf pads infinities and NaN with blanks even when the zero flag
    // is set.
    const char* formats[] = {"%.6g", "%.3f", "%e", "%G", "%08.2f", "%+f", "%-6g|"};
    for (const char* f : formats) {
        for (double v : values) {
            char expected[64];
            std::snprintf(expected, sizeof expected, f, v);
            EXPECT_EQ(String::Format(f, v), expected) << "format " << f;
        }
    }
}

TEST(FlybyFormat, IntegersAndTextMatchPrintf) {
    struct Case {
        const char* name;
        const char* format;
        long long value;
    };
    const Case kCases[] = {
        {"plain", "%d", 42},
        {"negative", "%d", -17},
        {"width", "%5d|", 3},
        {"left", "%-5d|", 3},
        {"zero pad", "%05d", -42},
        {"plus", "%+d", 9},
        {"space", "% d", 9},
        {"precision", "%.4d", 7},
        {"precision zero", "%.0d|", 0},
        {"i", "%i", -8},
        {"unsigned", "%u", 12},
        {"long", "%lld", -9223372036854775807LL},
        {"char", "[%c]", 'q'},
        {"zero ignored with precision", "%08.3d", 5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        char expected[64];
        // snprintf reads its argument by the format alone, so "%lld" must get a long long and the
        // other formats an int; a mismatch is undefined behaviour. String::Format gets the long
        // long in each row, which also shows that it takes the type from the argument.
        if (std::string(c.format).find("ll") != std::string::npos)
            std::snprintf(expected, sizeof expected, c.format, c.value);
        else
            std::snprintf(expected, sizeof expected, c.format, int(c.value));
        EXPECT_EQ(String::Format(c.format, c.value), expected);
    }
    // A std::string cannot be handed to snprintf, so the expected text is written out. The width 5
    // pads "ab" on the left, -4 pads "c" on the right, and the precision 2 cuts "xyz" to "xy".
    EXPECT_EQ(String::Format("'%s' is %5s|%-4s|%.2s", std::string("x"), "ab", "c", "xyz"),
              "'x' is    ab|c   |xy");
    EXPECT_EQ(String::Format("100%% of %d", 3), "100% of 3");
}

// Cut to 32 bits, 5000000000 would print as 705032704, which is what is left after taking away
// 4294967296.
TEST(FlybyFormat, WholeNumbersKeepTheirFullWidth) {
    // Arguments carry their types, so a 64-bit value printed with %d is not cut to 32 bits.
    EXPECT_EQ(String::Format("%d", int64_t(5000000000)), "5000000000");
    EXPECT_EQ(String::Format("%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(String::Format("%u", uint64_t(18446744073709551615ULL)), "18446744073709551615");
}

TEST(FlybyFormat, MismatchedAndMissingArgumentsAreSafe) {
    // A conversion with no argument left prints nothing, and the literal text around it stays.
    EXPECT_EQ(String::Format("%d|%d", 1), "1|");
    EXPECT_EQ(String::Format("%d", 2.9), "2");
    // A double too large for an integer prints as the largest unsigned 64-bit value, even under
    // the signed "%d", whereas NaN prints as 0. Converting either directly to an integer would be
    // undefined in C++, so both need a path of their own.
    EXPECT_EQ(String::Format("%d", 1e300), "18446744073709551615");
    EXPECT_EQ(String::Format("%d", std::numeric_limits<double>::quiet_NaN()), "0");
    EXPECT_EQ(String::Format("%.1f", 3), "3.0");
    EXPECT_EQ(String::Format("%s", 2.5), "2.5");
    // An unknown conversion and a '%' at the end of the format are copied as they stand, and the
    // argument is left unused.
    EXPECT_EQ(String::Format("%y and %", 1), "%y and %");
    EXPECT_EQ(String::Format("%s", static_cast<const char*>(nullptr)), "(null)");
}

TEST(FlybyFormat, NeverReturnsMoreThan1023Characters) {
    EXPECT_EQ(String::Format("%s", std::string(5000, 'a')).size(), 1023u);
    EXPECT_EQ(String::Format("%2000d", 1).size(), 1023u);
    // This one is below the cap and must come out whole: 301 digits, the point and 3 decimals make
    // 305. The other rows reach the cap by argument length, width, precision and plain format
    // text.
    EXPECT_EQ(String::Format("%.3f", 1e300).size(), 305u);
    EXPECT_EQ(String::Format("%.2000f", 1.0).size(), 1023u);
    EXPECT_EQ(String::Format(std::string(3000, 'z').c_str()).size(), 1023u);
}

// Restores the process locale when a test changed it.
class LocaleScope {
public:
    // A null name only asks for the current locale. The answer is copied into a string at once
    // because the next setlocale call may overwrite the buffer it points to, and this initializer
    // runs before the constructor body makes that call.
    explicit LocaleScope(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) {
        // setlocale returns null and changes nothing when the named locale is not installed;
        // active() passes that on, so the test can skip.
        active_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    // Runs on each way out of the test, including the early returns made by GTEST_SKIP and a
    // failed ASSERT, so that later tests get their decimal point back.
    ~LocaleScope() { std::setlocale(LC_ALL, saved_.c_str()); }
    bool active() const { return active_; }

private:
    std::string saved_;
    bool active_ = false;
};

TEST(FlybyFormat, DecimalCommaLocaleChangesNothing) {
    LocaleScope scope("de_DE.UTF-8");
    if (!scope.active()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.3f", 1.5);
    ASSERT_STREQ(printed, "1,500"); // the locale really is in effect
    EXPECT_EQ(String::Format("zoom: %.3f roll: %.6g", 1.5, 2.25), "zoom: 1.500 roll: 2.25");
    // A reader that followed the locale would stop at the point, take 2 and leave ".5*2" behind.
    LVExpr e("2.5*2");
    EXPECT_DOUBLE_EQ(e.parse(), 5.0);
    EXPECT_TRUE(e.ok);
    // Covers both reading and writing of numbers: 1.5 and 2.5 double to 3 and 5, and the last
    // argument is not a coordinate and stays 4.
    EXPECT_EQ(lve::scaleFlybyScriptCoords("moveto 1.5 2.5 4", 2.0, 2.0), "moveto 3 5 4");
}

// ---- LVExpr ----

struct ExprResult {
    bool ok = false;
    double value = 0.0;
    std::string error;
};

// Evaluates the whole of `text` and copies out what the evaluator holds afterwards. Without a
// lookup the default is an empty function object, which makes all variables undefined.
ExprResult evaluate(const std::string& text, const LVExpr::Lookup& lookup = {}) {
    LVExpr e(text.data(), text.data() + text.size(), lookup);
    ExprResult r;
    // parse() has to run before ok and error are read, since they report how that run ended.
    r.value = e.parse();
    r.ok = e.ok;
    r.error = e.error;
    return r;
}

TEST(FlybyExpr, Values) {
    // Script variables are stored under lower-case names because the evaluator lowers a name
    // before looking it up: "$X" finds "x". The entry "w" is there to lose against the reserved
    // name and would give -1 if it won.
    const std::map<std::string, double> vars = {{"x", 10.0}, {"big_1", 1e308}, {"w", -1.0}};
    lve::FlybyLookupContext ctx;
    ctx.width = 640;
    ctx.height = 480;
    ctx.curX = 100;
    ctx.curY = 50;
    ctx.zoom = 2;
    // The context holds only a pointer to the map, so the map must outlive it.
    ctx.variables = &vars;
    const LVExpr::Lookup lookup = [&](const std::string& name, double& v) {
        return lve::lookupFlybyVariable(ctx, name, v);
    };
    struct Case {
        const char* name;
        const char* text;
        double value;
    };
    // The view size is the image size divided by the zoom: 640 / 2 = 320 and 480 / 2 = 240, so
    // "$vw*1000+$vh" is 320240. The centre of the image gives 320 + 240 = 560. A literal too small
    // for a double counts as 0, not as an error.
    const Case kCases[] = {
        {"unary minus after times", "2*-3", -6},
        {"double minus", "--3", 3},
        {"mixed signs", "+-+3", -3},
        {"precedence", "1+2*3", 7},
        {"grouping", "(1+2)*3", 9},
        {"division left to right", "8/4/2", 1},
        {"subtraction left to right", "10-4-3", 3},
        {"blank and tab around operator", "1 \t+ 2", 3},
        {"blanks everywhere", "  ( 1 + 2 ) * - 3  ", -9},
        {"negation binds tighter than times", "-2*3+1", -5},
        {"exponent", "2.5e-3", 0.0025},
        {"leading point", ".5+5.", 5.5},
        {"underflowing literal reads as zero", "1e-999+1", 1},
        {"largest finite literal", "1e308", 1e308},
        {"upper-case name", "$W", 640},
        {"lower-case name", "$w", 640},
        {"long name", "$Width", 640},
        {"reserved name beats script variable", "$w+0", 640},
        {"height", "$h+$HEIGHT", 960},
        {"current centre", "$curx-$cury", 50},
        {"zoom", "$zoom", 2},
        {"centre of image", "$centerx+$centery", 560},
        {"view size", "$vw*1000+$vh", 320240},
        {"script variable", "$X+5", 15},
        {"variable with digit and underscore", "$big_1/1e300", 1e8},
        {"long run of signs", "------------3", 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ExprResult r = evaluate(c.text, lookup);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.error.empty());
        EXPECT_DOUBLE_EQ(r.value, c.value);
    }
}

TEST(FlybyExpr, EveryErrorMessage) {
    const LVExpr::Lookup lookup = [](const std::string& name, double& v) {
        if (name != "one") return false;
        v = 1.0;
        return true;
    };
    struct Case {
        const char* name;
        const char* text;
        const char* error;
    };
    // The first error normally stays, as in "(1/0)*$nope", but a missing ')' replaces an error
    // found inside the parentheses. A literal stops at the first character that does not fit, so
    // "0x10" reads 0 and "1e" reads 1, and the rest is unexpected. The words nan and inf are read
    // as numbers and refused by the final check, which also catches infinity minus infinity.
    const Case kCases[] = {
        {"empty text", "", "Unexpected end of expression."},
        {"only blanks", " \t ", "Unexpected end of expression."},
        {"dangling plus", "1 +", "Unexpected end of expression."},
        {"sign at the end", "2*-", "Unexpected end of expression."},
        {"starts with times", "*3", "Expected a number, variable, or '('."},
        {"letter", "abc", "Expected a number, variable, or '('."},
        {"empty parentheses", "()", "Expected a number, variable, or '('."},
        {"line feed is not a blank", "\n1", "Expected a number, variable, or '('."},
        {"lone dollar", "$", "Expected a variable name after '$'."},
        {"dollar then blank", "$ x", "Expected a variable name after '$'."},
        {"undefined variable", "$nope", "Undefined variable $nope"},
        {"undefined variable lower-cased", "2*$NoPe", "Undefined variable $nope"},
        {"division by zero", "1/0", "Division by zero."},
        {"division by negative zero", "1/-0", "Division by zero."},
        {"division by computed zero", "4/(2-2)", "Division by zero."},
        {"division by zero inside closed parentheses", "(1/0)", "Division by zero."},
        {"division by zero inside unclosed parenthesis", "(1/0", "Missing ')'."},
        {"first error kept outside parentheses", "(1/0)*$nope", "Division by zero."},
        {"missing close", "(1+2", "Missing ')'."},
        {"missing close after blanks", "(1+2   ", "Missing ')'."},
        {"undefined inside unclosed", "($nope", "Missing ')'."},
        {"two numbers", "1 2", "Unexpected characters in expression."},
        {"stray close", "1)", "Unexpected characters in expression."},
        {"trailing exponent letter", "1e", "Unexpected characters in expression."},
        {"hexadecimal is not decimal", "0x10", "Unexpected characters in expression."},
        {"power is not an operator", "2^3", "Unexpected characters in expression."},
        {"nan literal", "nan", "Expression result is not a finite number."},
        {"inf literal", "-inf", "Expression result is not a finite number."},
        {"overflowing literal", "1e999", "Expression result is not a finite number."},
        {"overflowing product", "1e308*10", "Expression result is not a finite number."},
        {"nan from arithmetic", "1e308*10-1e308*10", "Expression result is not a finite number."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ExprResult r = evaluate(c.text, lookup);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
    }
}

TEST(FlybyExpr, NoLookupMeansEveryVariableIsUndefined) {
    const ExprResult r = evaluate("$w");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Undefined variable $w");
}

TEST(FlybyExpr, NestingIsBounded) {
    const auto nested = [](int depth) {
        return std::string(size_t(depth), '(') + "1" + std::string(size_t(depth), ')');
    };
    const ExprResult deepest = evaluate(nested(lve::kFlybyExprMaxDepth));
    EXPECT_TRUE(deepest.ok) << deepest.error;
    EXPECT_EQ(deepest.value, 1.0);

    const std::string tooDeep = "Expression is nested more than 100 levels deep.";
    EXPECT_EQ(evaluate(nested(lve::kFlybyExprMaxDepth + 1)).error, tooDeep);
    // Hostile text: far deeper than any stack would allow, closed or not.
    EXPECT_EQ(evaluate(nested(1000000)).error, tooDeep);
    // Too deep a nesting is reported as such even though the parentheses are never closed, so
    // unlike other errors it is not replaced by the missing ')'.
    EXPECT_EQ(evaluate(std::string(1000000, '(')).error, tooDeep);
    // The signs in front use up none of the depth; the 201 parentheses after them do.
    EXPECT_EQ(evaluate(std::string(500000, '-') + "(" + std::string(200, '(')).error, tooDeep);
    // Unary signs need no bound: a million of them still evaluate.
    const ExprResult signs = evaluate(std::string(1000001, '-') + "3");
    EXPECT_TRUE(signs.ok);
    EXPECT_EQ(signs.value, -3.0);
}

TEST(FlybyExpr, ReadsOnlyItsRangeAndConsumesIt) {
    const std::string text = "2*3+99";
    // The text goes on after the limit. Reading past it would give 6 + 99 = 105, and a successful
    // parse leaves pos exactly at limit.
    LVExpr e(text.data(), text.data() + 3); // "2*3"
    EXPECT_EQ(e.parse(), 6.0);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.pos, e.limit);
}

TEST(FlybyExpr, ReservedNames) {
    for (const char* name :
         {"w", "width", "h", "height", "curx", "cury", "zoom", "centerx", "centery", "vw", "vh"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(lve::isReservedFlybyVariable(name));
    }
    // The match is exact and case-sensitive, so "W" is not reserved here; a caller has to lower
    // the name first, as the evaluator does for "$W". Longer names and mere beginnings of a name
    // do not match either.
    for (const char* name : {"x", "W", "widths", "", "center"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(lve::isReservedFlybyVariable(name));
    }
    lve::FlybyLookupContext ctx; // no variables map
    double v = 0.0;
    EXPECT_FALSE(lve::lookupFlybyVariable(ctx, "x", v));
}

} // namespace
