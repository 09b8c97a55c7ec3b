// Flyby script text helpers, locale-independent formatting and the expression
// evaluator.
#include "lv_flyby_script.h"
#include "lv_flyby_script_internal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace lve {

namespace {

// Matches isSeparator of the coordinate rescaling except for LF, which that pass never sees
// because it cuts the script at LF first. The two sets have to stay in step, or rescaling would
// count arguments differently from Tokenize.
bool isTokenSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ':';
}

// Commas and colons are left out on purpose: Trim strips only white space, so a separator at
// either end of the text survives it.
bool isTrimmed(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// White space as the C library's isspace sees it in the "C" locale.
bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A digit may also come first, so $1a is a valid variable name.
bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_';
}

char lowerChar(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

char upperChar(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// Decides whether an out-of-range decimal literal [b, e) is too large (true)
// or too small (false) for a double: the position of its first significant
// digit plus its exponent is positive only for the large ones.
bool literalOverflows(const char* b, const char* e) {
    // Called only after std::from_chars has reported the literal as out of range, so the sign of
    // the estimate is enough. For 1e400 it is 1 + 400, too large; for 0.001e-400 it is -2 - 400,
    // too small.
    const char* q = b;
    long long intDigits = 0;
    long long leadingFractionZeros = 0;
    bool significant = false;
    while (q < e && isDigit(*q)) {
        // Leading zeros are not counted: 000123 has three integer digits.
        if (significant || *q != '0') {
            significant = true;
            ++intDigits;
        }
        ++q;
    }
    if (q < e && *q == '.') {
        ++q;
        while (q < e && isDigit(*q)) {
            // Zeros count only until the first significant digit, here or before the point; later
            // digits do not move the magnitude.
            if (!significant) {
                if (*q == '0')
                    ++leadingFractionZeros;
                else
                    significant = true;
            }
            ++q;
        }
    }
    long long exponent = 0;
    if (q < e && (*q == 'e' || *q == 'E')) {
        ++q;
        bool negative = false;
        if (q < e && (*q == '+' || *q == '-')) {
            negative = *q == '-';
            ++q;
        }
        // Saturate: anything beyond a billion decides the question already.
        while (q < e && isDigit(*q)) {
            // The last step taken starts below a billion, so the exponent stays below about ten
            // billion and neither the negation nor the sum below can overflow.
            if (exponent < 1000000000LL) exponent = exponent * 10 + (*q - '0');
            ++q;
        }
        if (negative) exponent = -exponent;
    }
    const long long magnitude = intDigits > 0 ? intDigits : -leadingFractionZeros;
    return magnitude + exponent > 0;
}

// ---- Formatting ----

struct Conversion {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    int width = 0;
    // A '.' with no digits after it gives 0, which differs from -1: "%.f" prints no fraction, "%f"
    // prints six digits.
    int precision = -1; // -1: not given
    char conv = 0;
};

using Arg = String::FormatArg;

// The sign comes apart from the body so that zero padding can go between them: -42 with "%05d"
// becomes -0042. The '-' flag wins over '0', and callers pass zeroPadAllowed = false where zeros
// would make no sense, as for text or inf.
void appendPadded(std::string& out, std::string_view sign, std::string_view body, const Conversion& sp,
                  bool zeroPadAllowed) {
    const size_t len = sign.size() + body.size();
    const size_t width = size_t(sp.width);
    if (len >= width) {
        out += sign;
        out += body;
        return;
    }
    const size_t fill = width - len;
    if (sp.left) {
        out += sign;
        out += body;
        out.append(fill, ' ');
    } else if (sp.zero && zeroPadAllowed) {
        out += sign;
        out.append(fill, '0');
        out += body;
    } else {
        out.append(fill, ' ');
        out += sign;
        out += body;
    }
}

std::string digitsOf(uint64_t v) {
    // The largest 64-bit value has 20 digits, so the buffer always suffices and the result code
    // needs no check.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// An argument as a sign and a magnitude for the integer conversions; a real
// number is truncated toward zero and saturated, so no conversion is undefined.
void integerOf(const Arg& a, bool& negative, uint64_t& magnitude) {
    negative = false;
    magnitude = 0;
    switch (a.kind) {
    case Arg::Kind::Signed:
        negative = a.i < 0;
        // The subtraction is done unsigned because negating the smallest int64_t would overflow;
        // this way it gives 2^63 exactly.
        magnitude = negative ? uint64_t(0) - uint64_t(a.i) : uint64_t(a.i);
        break;
    case Arg::Kind::Unsigned:
        magnitude = a.u;
        break;
    case Arg::Kind::Real: {
        if (std::isnan(a.d)) break;
        const double t = std::trunc(a.d);
        // Tested after truncation, so -0.5 becomes a plain 0 without a minus sign.
        negative = t < 0;
        const double m = std::fabs(t);
        // The constant rounds to 2^64 as a double, so every m below it fits uint64_t. Larger
        // values, infinity included, take the maximum, since converting them would be undefined.
        magnitude = m >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max() : uint64_t(m);
        break;
    }
    case Arg::Kind::Text:
        break;
    }
}

double realOf(const Arg& a) {
    switch (a.kind) {
    case Arg::Kind::Signed:
        return double(a.i);
    case Arg::Kind::Unsigned:
        return double(a.u);
    case Arg::Kind::Real:
        return a.d;
    case Arg::Kind::Text:
        break;
    }
    return 0.0;
}

// Callers pass a finite magnitude and a precision of at least 0. The slack of 400 covers the
// integer digits, the point and an exponent, so the conversion cannot run out of room.
std::string charsOf(double v, std::chars_format fmt, int precision) {
    // Fixed notation of the largest double has 309 integer digits.
    std::string buf(size_t(precision) + 400, '\0');
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, fmt, precision);
    buf.resize(size_t(r.ptr - buf.data()));
    return buf;
}

void formatInteger(std::string& out, const Conversion& sp, const Arg& a) {
    bool negative = false;
    uint64_t magnitude = 0;
    integerOf(a, negative, magnitude);
    const bool isUnsigned = sp.conv == 'u';
    if (isUnsigned && negative) { // printf shows the two's complement value
        // Wraps at 64 bits whatever length modifier the format had: -1 with "%u" gives
        // 18446744073709551615.
        magnitude = uint64_t(0) - magnitude;
        negative = false;
    }
    // As in printf, an explicit precision of 0 writes no digits for the value 0; a sign or padding
    // may still appear.
    std::string body = (sp.precision == 0 && magnitude == 0) ? std::string() : digitsOf(magnitude);
    // Precision is a minimum digit count: 42 with "%.5d" becomes 00042.
    if (sp.precision > 0 && body.size() < size_t(sp.precision))
        body.insert(0, size_t(sp.precision) - body.size(), '0');
    std::string_view sign;
    if (negative)
        sign = "-";
    else if (!isUnsigned && sp.plus)
        sign = "+";
    else if (!isUnsigned && sp.space)
        sign = " ";
    // A given precision switches the '0' flag off, so the width is then filled with blanks.
    appendPadded(out, sign, body, sp, sp.precision < 0);
}

void formatReal(std::string& out, const Conversion& sp, const Arg& a) {
    const double v = realOf(a);
    // Reads the sign bit instead of comparing with 0, so that -0.0 keeps its minus sign. The
    // digits are then made from the absolute value, and the sign is added once, in appendPadded.
    const bool negative = std::signbit(v);
    const double m = std::fabs(v);
    const char conv = lowerChar(sp.conv);
    std::string body;
    bool finite = std::isfinite(m);
    if (!finite) {
        body = std::isnan(m) ? "nan" : "inf";
    } else {
        const int precision = sp.precision < 0 ? 6 : sp.precision;
        if (conv == 'f') {
            body = charsOf(m, std::chars_format::fixed, precision);
            if (sp.alt && precision == 0) body += '.';
        } else if (conv == 'e') {
            body = charsOf(m, std::chars_format::scientific, precision);
            // Scientific notation has exactly one digit before the exponent, so the point belongs
            // at index 1: 5e+03 becomes 5.e+03.
            if (sp.alt && precision == 0) body.insert(1, 1, '.');
        } else { // 'g'
            // %g counts significant digits, and printf treats 0 of them as 1.
            const int p = precision == 0 ? 1 : precision;
            if (!sp.alt) {
                body = charsOf(m, std::chars_format::general, p);
            } else {
                // Alternate form keeps trailing zeros: choose the style by the
                // decimal exponent as printf does, then keep every digit.
                std::string sci = charsOf(m, std::chars_format::scientific, p - 1);
                // The exponent is read from the rounded text, because rounding can raise it:
                // 999999.9 at six digits is 1.00000e+06, so x is 6, not 5.
                const size_t epos = sci.find('e');
                int x = 0;
                // std::from_chars accepts a '-' but not a '+', so the plus sign is skipped first.
                std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0),
                                sci.data() + sci.size(), x);
                // The fixed style keeps p significant digits in all. For 100 with "%#g", p is 6
                // and x is 2, so three decimals are written: 100.000.
                if (p > x && x >= -4) {
                    body = charsOf(m, std::chars_format::fixed, p - 1 - x);
                    if (body.find('.') == std::string::npos) body += '.';
                } else {
                    body = sci;
                    if (body.find('.') == std::string::npos) body.insert(1, 1, '.');
                }
            }
        }
    }
    // Covers the exponent letter as well as INF and NAN; digits and signs pass through unchanged.
    if (sp.conv >= 'A' && sp.conv <= 'Z') std::transform(body.begin(), body.end(), body.begin(), upperChar);
    std::string_view sign;
    if (negative)
        sign = "-";
    else if (sp.plus)
        sign = "+";
    else if (sp.space)
        sign = " ";
    // inf and nan are padded with blanks even under the '0' flag.
    appendPadded(out, sign, body, sp, finite);
}

void formatText(std::string& out, const Conversion& sp, const Arg& a) {
    // Holds the text of a number given to %s; s may point into it, so it has to live until
    // appendPadded has copied the bytes.
    std::string owned;
    std::string_view s;
    switch (a.kind) {
    case Arg::Kind::Text:
        s = a.s;
        break;
    case Arg::Kind::Signed:
    case Arg::Kind::Unsigned: {
        // A fresh Conversion is used so that the width and precision of the %s apply once, to the
        // finished text, and not to the number as well.
        Conversion d;
        d.conv = 'd';
        formatInteger(owned, d, a);
        s = owned;
        break;
    }
    case Arg::Kind::Real: {
        Conversion g;
        g.conv = 'g';
        formatReal(owned, g, a);
        s = owned;
        break;
    }
    }
    // Precision is a maximum here and counts bytes: "%.2s" of the number 12345 gives 12.
    if (sp.precision >= 0 && s.size() > size_t(sp.precision)) s = s.substr(0, size_t(sp.precision));
    appendPadded(out, {}, s, sp, false);
}

void formatChar(std::string& out, const Conversion& sp, const Arg& a) {
    bool negative = false;
    uint64_t magnitude = 0;
    integerOf(a, negative, magnitude);
    // Keeps only the low byte, in two's complement for negative values. The explicit length 1
    // below means that a zero byte is written too instead of ending the text.
    const char c = char(negative ? uint64_t(0) - magnitude : magnitude);
    appendPadded(out, {}, std::string_view(&c, 1), sp, false);
}

// Reads a decimal count of a format, saturating far above any useful value.
int readCount(const char*& p) {
    int v = 0;
    while (isDigit(*p)) {
        // Stops growing once six digits are reached, so the result is at most 999999 and adding to
        // it cannot overflow an int. The remaining digits are still consumed, or they would be
        // taken for the conversion letter.
        if (v < 100000) v = v * 10 + (*p - '0');
        ++p;
    }
    return v;
}

} // namespace

// ---- Text helpers ----

void Tokenize(const std::string& line, std::vector<std::string>& out) {
    // find gives npos when there is no comment, and min turns that into the end of the line.
    const size_t end = std::min(line.find('#'), line.size());
    size_t i = 0;
    while (i < end) {
        while (i < end && isTokenSeparator(line[i])) ++i;
        const size_t start = i;
        while (i < end && !isTokenSeparator(line[i])) ++i;
        // Skips the empty piece that trailing separators leave. Tokens are added after whatever
        // out already holds, so a caller wanting only this line's tokens must clear it first.
        if (i > start) out.emplace_back(line, start, i - start);
    }
}

// For text made only of white space, b reaches e and the result is empty; the second loop stops at
// b, so the length never goes below zero.
void Trim(std::string& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && isTrimmed(s[b])) ++b;
    while (e > b && isTrimmed(s[e - 1])) --e;
    s = s.substr(b, e - b);
}

// Bytes outside A to Z, those of UTF-8 letters included, pass through unchanged and the length
// stays the same.
std::string LowerStr(const std::string& s) {
    std::string r = s;
    std::transform(r.begin(), r.end(), r.begin(), lowerChar);
    return r;
}

bool ParseInt(const std::string& s, int64_t& out) {
    const char* p = s.data();
    const char* e = p + s.size();
    while (p < e && isCSpace(*p)) ++p;
    bool negative = false;
    if (p < e && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // Requires a digit right after the sign, so "+-5" and a lone "-" are refused.
    if (p >= e || !isDigit(*p)) return false;
    uint64_t magnitude = 0;
    // The magnitude is read unsigned because that of the smallest int64_t, 2^63, does not fit the
    // signed type.
    const auto r = std::from_chars(p, e, magnitude, 10);
    // Stopping before the end means stray characters; trailing blanks count as such, though
    // leading ones are accepted.
    if (r.ec != std::errc() || r.ptr != e) return false;
    constexpr uint64_t kMaxPositive = uint64_t(std::numeric_limits<int64_t>::max());
    if (negative) {
        if (magnitude > kMaxPositive + 1) return false;
        // Converting 2^63 to int64_t before negating would not give a valid positive value, so the
        // smallest integer is returned directly.
        out = magnitude == kMaxPositive + 1 ? std::numeric_limits<int64_t>::min() : -int64_t(magnitude);
    } else {
        if (magnitude > kMaxPositive) return false;
        out = int64_t(magnitude);
    }
    return true;
}

std::string String::FormatArgs(const char* fmt, const FormatArg* args, size_t count) {
    std::string out;
    if (!fmt) return out;
    size_t next = 0;
    const char* p = fmt;
    // The length is checked between pieces, so one conversion may overshoot the limit; the resize
    // at the end makes the final cut.
    while (*p && out.size() <= kMaxLength) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        const char* specStart = p++;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        Conversion sp;
        // Flags may come in any order and may repeat. A '0' here is always taken as a flag, so the
        // width starts at the first other digit.
        for (;; ++p) {
            if (*p == '-')
                sp.left = true;
            else if (*p == '+')
                sp.plus = true;
            else if (*p == ' ')
                sp.space = true;
            else if (*p == '#')
                sp.alt = true;
            else if (*p == '0')
                sp.zero = true;
            else
                break;
        }
        sp.width = readCount(p);
        if (*p == '.') {
            ++p;
            sp.precision = readCount(p);
        }
        while (*p == 'h' || *p == 'l' || *p == 'L' || *p == 'q' || *p == 'j' || *p == 'z' || *p == 't') ++p;
        sp.conv = *p;
        if (!sp.conv) { // format ends inside a conversion: keep its text
            out.append(specStart, p);
            break;
        }
        ++p;
        const bool known = std::string_view("diucsfFeEgG").find(sp.conv) != std::string_view::npos;
        if (!known) {
            // An unknown conversion is copied as written and uses up no argument, so the
            // conversions after it still get the right ones.
            out.append(specStart, p);
            continue;
        }
        // Only this conversion is dropped; literal text after it is still written.
        if (next >= count) continue; // no argument left: nothing is written
        const FormatArg& a = args[next++];
        switch (sp.conv) {
        case 'd':
        case 'i':
        case 'u':
            formatInteger(out, sp, a);
            break;
        case 'c':
            formatChar(out, sp, a);
            break;
        case 's':
            formatText(out, sp, a);
            break;
        default:
            formatReal(out, sp, a);
            break;
        }
    }
    if (out.size() > kMaxLength) out.resize(kMaxLength);
    return out;
}

// ---- Number reading ----

namespace flybytext {

const char* scanDouble(const char* b, const char* e, double& v, bool* rangeError) {
    if (rangeError) *rangeError = false;
    // std::from_chars would take a '-' itself. Refusing signs here leaves them to the callers, so
    // "--5" is not a number for readNumberText, which has already read one sign.
    if (b >= e || *b == '+' || *b == '-') return b;
    double x = 0.0;
    const auto r = std::from_chars(b, e, x, std::chars_format::general);
    if (r.ec == std::errc()) {
        v = x;
        return r.ptr;
    }
    if (r.ec == std::errc::result_out_of_range) {
        // std::from_chars leaves its value alone when out of range, so the direction has to be
        // worked out from the literal's text. The literal still counts as read, and its end is
        // returned.
        v = literalOverflows(b, r.ptr) ? std::numeric_limits<double>::infinity() : 0.0;
        if (rangeError) *rangeError = true;
        return r.ptr;
    }
    return b;
}

NumberText readNumberText(std::string_view text, double& v) {
    const char* p = text.data();
    const char* e = p + text.size();
    while (p < e && isCSpace(*p)) ++p;
    bool negative = false;
    if (p < e && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    double x = 0.0;
    bool rangeError = false;
    const char* q = scanDouble(p, e, x, &rangeError);
    // Refuses both text with no number at its start and text with something left over, such as
    // 12px. v is then untouched.
    if (q == p || q != e) return NumberText::Invalid;
    v = negative ? -x : x;
    return rangeError ? NumberText::OutOfRange : NumberText::Ok;
}

} // namespace flybytext

// ---- Expression evaluator ----

LVExpr::LVExpr(const char* begin, const char* end, Lookup lookupFn)
    : pos(begin), limit(end), lookup(std::move(lookupFn)) {
    // A null or reversed range becomes an empty one, which parse reports as an unexpected end. The
    // text itself is not copied: it must stay alive until parse has returned.
    if (!pos || !limit || limit < pos) limit = pos;
}

LVExpr::LVExpr(std::string_view text, Lookup lookupFn)
    : LVExpr(text.data(), text.data() + text.size(), std::move(lookupFn)) {}

// The first error wins: failures reported while the recursion unwinds do not replace it. The
// missing ')' case in parsePrimary sets its message directly to get past this.
void LVExpr::fail(const std::string& message) {
    if (!ok) return;
    ok = false;
    error = message;
}

void LVExpr::skipBlanks() {
    while (pos < limit && (*pos == ' ' || *pos == '\t')) ++pos;
}

double LVExpr::parse() {
    const double v = parseExpression();
    if (ok) {
        skipBlanks();
        // Catches what the grammar could not use, such as the 3 in "2 3", a stray ')' or a line
        // break, which skipBlanks does not skip.
        if (pos < limit) fail("Unexpected characters in expression.");
    }
    // Only the final value is tested, so an infinite intermediate may still lead to a finite
    // result: 1/(1e308*10) gives 0.
    if (ok && !std::isfinite(v)) fail("Expression result is not a finite number.");
    return v;
}

// Sums terms in a loop, which makes the operators group to the left: 10-4-3 is 3. Products bind
// tighter because each operand is a whole parseTerm. After an error the value returned has no
// meaning.
double LVExpr::parseExpression() {
    double v = parseTerm();
    while (ok) {
        skipBlanks();
        if (pos >= limit || (*pos != '+' && *pos != '-')) break;
        const char op = *pos++;
        const double r = parseTerm();
        if (!ok) break;
        v = op == '+' ? v + r : v - r;
    }
    return v;
}

double LVExpr::parseTerm() {
    double v = parseFactor();
    while (ok) {
        skipBlanks();
        if (pos >= limit || (*pos != '*' && *pos != '/')) break;
        const char op = *pos++;
        const double r = parseFactor();
        if (!ok) break;
        if (op == '*') {
            v *= r;
        } else {
            // Also true for -0.0. Without this test the quotient would be infinite or nan and
            // would get the less helpful message about finite numbers.
            if (r == 0.0) {
                fail("Division by zero.");
                break;
            }
            v /= r;
        }
    }
    return v;
}

double LVExpr::parseFactor() {
    // Leading signs are read in a loop, not by recursion, so a long run of
    // them cannot exhaust the stack; each '-' negates once more.
    bool negate = false;
    for (;;) {
        skipBlanks();
        if (pos >= limit) {
            // Also guarantees that a character is left when parsePrimary runs, which reads *pos
            // without testing the limit.
            fail("Unexpected end of expression.");
            return 0.0;
        }
        if (*pos == '+') {
            ++pos;
        } else if (*pos == '-') {
            ++pos;
            // A sign after an operator ends up here as well, so 2--3 is 2 - (-3) = 5.
            negate = !negate;
        } else {
            break;
        }
    }
    const double v = parsePrimary();
    return negate ? -v : v;
}

double LVExpr::parsePrimary() {
    const char c = *pos;
    if (c == '(') {
        // depth_ counts the parentheses open now, not all of them in the text: 100 may be open at
        // once and the next one fails, while any number may follow one another.
        if (depth_ >= kFlybyExprMaxDepth) {
            fail(String::Format("Expression is nested more than %d levels deep.", kFlybyExprMaxDepth));
            // Tells the enclosing levels, which find no ')' as they return, to keep the nesting
            // message.
            tooDeep_ = true;
            return 0.0;
        }
        ++pos;
        ++depth_;
        const double v = parseExpression();
        --depth_;
        skipBlanks();
        if (pos < limit && *pos == ')') {
            ++pos;
            return v;
        }
        // A missing ')' names the problem even when the inside failed first;
        // only the nesting limit keeps its own message.
        if (!tooDeep_) {
            ok = false;
            // Written without fail so that it replaces an earlier error: "(1/0" reports the
            // missing parenthesis, while "(1/0)" reports the division by zero.
            error = "Missing ')'.";
        }
        return v;
    }
    if (c == '$') {
        ++pos;
        const char* start = pos;
        while (pos < limit && isNameChar(*pos)) ++pos;
        if (pos == start) {
            fail("Expected a variable name after '$'.");
            return 0.0;
        }
        // Folded because script variables are stored under lower-case names: $CurX and $curx are
        // the same.
        const std::string name = LowerStr(std::string(start, pos));
        double value = 0.0;
        // Testing lookup first matters: calling an empty std::function throws. Without a lookup,
        // every variable is undefined.
        if (!lookup || !lookup(name, value)) {
            fail("Undefined variable $" + name);
            return 0.0;
        }
        return value;
    }
    double v = 0.0;
    // Range errors are not asked for: a literal that is too large arrives as infinity, which parse
    // refuses if the result is not finite, and one that is too small counts as 0.
    const char* end = flybytext::scanDouble(pos, limit, v, nullptr);
    if (end == pos) {
        fail("Expected a number, variable, or '('.");
        return 0.0;
    }
    pos = end;
    return v;
}

// ---- The compiler's variable lookup ----

namespace {
// Has to list the same names as the chain in lookupFlybyVariable. A name handled only there could
// be assigned by a script, yet reading it would never give the assigned value.
constexpr std::string_view kReservedNames[] = {"w",    "width",   "h",       "height", "curx", "cury",
                                               "zoom", "centerx", "centery", "vw",     "vh"};
}

bool isReservedFlybyVariable(const std::string& name) {
    return std::find(std::begin(kReservedNames), std::end(kReservedNames), name) != std::end(kReservedNames);
}

bool lookupFlybyVariable(const FlybyLookupContext& ctx, const std::string& name, double& value) {
    if (name == "w" || name == "width") {
        value = ctx.width;
    } else if (name == "h" || name == "height") {
        value = ctx.height;
    } else if (name == "curx") {
        value = ctx.curX;
    } else if (name == "cury") {
        value = ctx.curY;
    } else if (name == "zoom") {
        value = ctx.zoom;
    } else if (name == "centerx") {
        value = ctx.width / 2.0;
    } else if (name == "centery") {
        value = ctx.height / 2.0;
    } else if (name == "vw") {
        // The part of the image width visible at the current zoom: 1920 pixels at zoom 2 give 960.
        value = ctx.width / ctx.zoom;
    } else if (name == "vh") {
        value = ctx.height / ctx.zoom;
    } else {
        if (!ctx.variables) return false;
        // The match is exact, so both the map's keys and name must already be in lower case. When
        // nothing is found, value is left untouched.
        const auto it = ctx.variables->find(name);
        if (it == ctx.variables->end()) return false;
        value = it->second;
    }
    return true;
}

} // namespace lve
