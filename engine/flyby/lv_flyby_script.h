// The 2-D flyby script language: diagnostics and source references, the text
// helpers every pass uses to cut lines into tokens, the expression evaluator
// that reads command arguments, the expansion of an Interactive Path block
// into plain commands, the compiler that turns a script into one camera per
// frame, and the rewriting of pixel coordinates for another image size. No
// user-interface dependency.
#pragma once

#include "lv_limits.h"
#include "lv_render_flyby.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace lve {

// One diagnostic of a script pass.
struct LVFlybyError {
    int32_t line = 0;    // 1-based line the message refers to; 0 for a problem of the whole call
    std::string message; // one English sentence, shown to the user unchanged
};

// Where one line of an expanded script came from.
struct LVFlybySrcRef {
    int32_t waypoint = -1; // Interactive Path point that produced the line; -1 for a copied line
    int32_t line = 0;      // 1-based line number in the script as the user wrote it
};

// ---- Text helpers (byte-oriented; letters are ASCII) ------------------------

// Appends the tokens of line to out: everything from the first '#' on is a
// comment; the rest is split at blanks, tabs, CR, LF, commas and colons, and
// empty pieces are dropped.
void Tokenize(const std::string& line, std::vector<std::string>& out);

// Removes leading and trailing blanks, tabs, CRs and LFs in place.
void Trim(std::string& s);

// A copy of s with every ASCII letter folded to lower case.
std::string LowerStr(const std::string& s);

// True when s is a base-10 integer using the whole string (leading white space
// and one sign accepted) that fits a signed 64-bit value; out then holds it.
// False, out untouched, for empty, malformed and out-of-range text.
bool ParseInt(const std::string& s, int64_t& out);

// printf-style formatting that never depends on the locale: numbers always
// use a decimal point. Supports the conversions d i u c s f F e E g G and %%,
// with flags "-+ 0#", a width and a precision (no '*'); length modifiers are
// accepted and ignored because the arguments carry their own types. Numbers
// are written with std::to_chars, so "%.6g" and "%.3f" give exactly what
// printf gives in the C locale. The result is cut to at most 1023 bytes.
struct String {
    // One argument, converted from its C++ type.
    struct FormatArg {
        enum class Kind { Signed, Unsigned, Real, Text };
        Kind kind = Kind::Signed;
        int64_t i = 0;
        uint64_t u = 0;
        double d = 0.0;
        std::string_view s;
    };

    template <class... Args> static std::string Format(const char* fmt, const Args&... args) {
        const FormatArg list[sizeof...(Args) + 1] = {makeArg(args)..., FormatArg{}};
        return FormatArgs(fmt, list, sizeof...(Args));
    }

    // Formats with a prepared argument list; a conversion without an argument
    // left writes nothing.
    static std::string FormatArgs(const char* fmt, const FormatArg* args, size_t count);

    static constexpr size_t kMaxLength = 1023;

private:
    template <class T> static FormatArg makeArg(const T& v) {
        FormatArg a;
        if constexpr (std::is_same_v<T, bool>) {
            a.kind = FormatArg::Kind::Signed;
            a.i = v ? 1 : 0;
        } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
            a.kind = FormatArg::Kind::Signed;
            a.i = int64_t(v);
        } else if constexpr (std::is_integral_v<T>) {
            a.kind = FormatArg::Kind::Unsigned;
            a.u = uint64_t(v);
        } else if constexpr (std::is_floating_point_v<T>) {
            a.kind = FormatArg::Kind::Real;
            a.d = double(v);
        } else if constexpr (std::is_pointer_v<T>) {
            static_assert(std::is_convertible_v<T, const char*>, "String::Format takes text pointers only");
            a.kind = FormatArg::Kind::Text;
            a.s = v ? std::string_view(v) : std::string_view("(null)");
        } else {
            static_assert(std::is_convertible_v<const T&, std::string_view>,
                          "String::Format takes numbers and text only");
            a.kind = FormatArg::Kind::Text;
            a.s = std::string_view(v);
        }
        return a;
    }
};

// ---- Expression evaluator ----------------------------------------------------

// Deepest nesting of parentheses that LVExpr evaluates; deeper text fails with
// "Expression is nested more than 100 levels deep." instead of exhausting the
// stack. Unary signs are read without recursion and need no bound.
inline constexpr int kFlybyExprMaxDepth = 100;

// One evaluation of an arithmetic expression: + - * / with unary signs,
// parentheses, decimal numbers and $variables (names folded to lower case and
// resolved through lookup). Created per expression and never reused.
// A result that is not finite (nan, inf, or an overflow such as 1e308*10) is
// refused with "Expression result is not a finite number.", so nothing that
// reads an argument is ever handed one.
struct LVExpr {
    using Lookup = std::function<bool(const std::string& name, double& value)>;

    const char* pos = nullptr;   // next character to read
    const char* limit = nullptr; // end of the text (exclusive)
    bool ok = true;              // true until the first error
    std::string error;           // message of the error, empty while ok
    Lookup lookup;               // supplies $name values; may be empty

    LVExpr(const char* begin, const char* end, Lookup lookupFn = {});
    LVExpr(std::string_view text, Lookup lookupFn = {});

    // Evaluates the whole range; afterwards ok tells whether it succeeded and
    // error holds the message when it did not. The value means something only
    // when ok.
    double parse();

private:
    double parseExpression();
    double parseTerm();
    double parseFactor();
    double parsePrimary();
    void skipBlanks();
    void fail(const std::string& message);

    int depth_ = 0;
    bool tooDeep_ = false;
};

// What the compiler's variable lookup sees at one moment of a compile.
struct FlybyLookupContext {
    double width = 0.0;  // image width given to the compiler (pixels)
    double height = 0.0; // image height
    double curX = 0.0;   // current view centre
    double curY = 0.0;
    double zoom = 1.0;                                        // current zoom
    const std::map<std::string, double>* variables = nullptr; // script variables by lower-cased name
};

// The compiler's lookup of a lower-cased variable name: the reserved names
// (w, width, h, height, curx, cury, zoom, centerx, centery, vw, vh) first, so a
// script variable can never hide them, then the script's variables. False when
// the name has no value.
bool lookupFlybyVariable(const FlybyLookupContext& ctx, const std::string& name, double& value);

// True when the lower-cased name is one of the reserved variables above, which
// a script cannot assign.
bool isReservedFlybyVariable(const std::string& name);

// ---- Interactive Path block and coordinate rescaling ------------------------

// What Compile returns.
struct FlybyCompileResult {
    // Every emitted frame, in order; also filled when diagnostics were raised.
    std::vector<FlybyCamera> frames;
    // True when the diagnostics list is empty at the end.
    bool ok = false;
};

// Commands one compile may run after its repeat blocks are unrolled: a
// script asking for more is refused at the repeat that overflows.
inline constexpr int kMaxFlybyCommands = 10000000;

// The flyby script as a whole.
class LVFlybyScript {
public:
    // Compiles script for a width x height image into one camera per frame.
    // `fps` is the clip's frame rate (24 when 0 or less). errors is emptied
    // first and receives every problem with its line in the expanded text; the
    // frames of the valid commands are returned all the same. Wiggle periods
    // that the script leaves unset are `defaultWigglePeriod` frames.
    // `ongoingAmplitude` below 0 switches loop closing off; otherwise a path
    // that ends where it started is held until its wiggle ends a whole cycle,
    // with this amplitude where the script sets none. frameW x frameH is the
    // project's flyby frame size (0 or larger than the image: the image).
    // At most kMaxClipFrames frames are made; a script asking for more gets a
    // diagnostic.
    static FlybyCompileResult Compile(const std::string& script, int width, int height, int fps,
                                      std::vector<LVFlybyError>& errors, int defaultWigglePeriod = 12,
                                      double ongoingAmplitude = -1.0, int frameW = 0, int frameH = 0);

    // Compiles like Compile (wiggle period 12, no loop closing) only to tell
    // whether the script is usable: *frameCount and *duration (seconds, the
    // sum of 1 / fps over the frames), when given, receive the clip's length.
    // Returns true when no diagnostic was raised.
    static bool Validate(const std::string& script, int width, int height, int fps,
                         std::vector<LVFlybyError>& errors, int* frameCount = nullptr,
                         double* duration = nullptr, int frameW = 0, int frameH = 0);

    // Expands the Interactive Path block of script (path_start, path_begin,
    // waypoint lines, path_end) into plain commands. On success returns true
    // with out = the expanded text and *srcRefs (when given) = one reference
    // per line of out. On failure appends diagnostics to errors (entries
    // already there stay), sets out to a copy of script, leaves *srcRefs empty
    // and returns false. A script without the block comes back unchanged.
    static bool ExpandGraphicBlock(const std::string& script, std::string& out,
                                   std::vector<LVFlybyError>& errors, std::vector<LVFlybySrcRef>* srcRefs);
};

// The script with every literal pixel coordinate multiplied by sx (x) or sy
// (y) and rounded to a whole number (halves away from zero); everything else
// stays byte for byte. Never fails: tokens that are not literal numbers, or
// whose scaled value is not finite or does not fit 64 bits, are left alone.
std::string scaleFlybyScriptCoords(const std::string& script, double sx, double sy);

} // namespace lve
