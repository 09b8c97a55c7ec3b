#include "lv_engine.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace lve {

namespace {

// The list's bounded fields in list order. A row's default is the record's
// default read back through the field's type, widened.
#define LVE_ROW_Real(name, def, bounds) LVE_ROW(name, float(def), bounds)
#define LVE_ROW_Integer(name, def, bounds) LVE_ROW(name, int32_t(def), bounds)
#define LVE_ROW_Flag(name, def, bounds) LVE_ROW(name, bool(def), bounds)
#define LVE_ROW_Text(name, def, bounds)
#define LVE_ROW(name, def, bounds)                                                                           \
    if ((bounds).bounded && ((bounds).tabled || allBounded))                                                 \
        rows[n++] = ParamRange{#name, (bounds).lo, (bounds).hi, double(def),                                 \
                               [](const LVParams& p) { return double(p.name); }};
#define LVE_ROW_OF(kind, name, def, bounds) LVE_ROW_##kind(name, def, bounds)
#define LVE_NO_ROW(key)

// allBounded: every field with bounds (kParamLimits); otherwise only the tabled ones.
template <size_t N> constexpr std::array<ParamRange, N> rowsSortedFromList(bool allBounded) {
    std::array<ParamRange, N> rows{};
    size_t n = 0;
    LVE_PARAM_LIST(LVE_ROW_OF, LVE_NO_ROW)
    // Insertion sort by key in byte order.
    for (size_t i = 1; i < n; ++i)
        for (size_t j = i; j > 0 && std::string_view(rows[j].key) < std::string_view(rows[j - 1].key); --j) {
            const ParamRange t = rows[j];
            rows[j] = rows[j - 1];
            rows[j - 1] = t;
        }
    return rows;
}

#undef LVE_ROW_Real
#undef LVE_ROW_Integer
#undef LVE_ROW_Flag
#undef LVE_ROW_Text
#undef LVE_ROW
#undef LVE_ROW_OF
#undef LVE_NO_ROW

} // namespace

constexpr std::array<ParamRange, kParamRangeCount> kParamRanges = rowsSortedFromList<kParamRangeCount>(false);
constexpr std::array<ParamRange, kParamLimitCount> kParamLimits = rowsSortedFromList<kParamLimitCount>(true);

namespace {

constexpr bool rowsSortedByKey() {
    for (size_t i = 1; i < kParamRanges.size(); ++i)
        if (!(std::string_view(kParamRanges[i - 1].key) < std::string_view(kParamRanges[i].key)))
            return false;
    return true;
}
static_assert(rowsSortedByKey(), "the tunables must stay sorted by key in byte order");

// Older clang cannot construct libstdc++'s std::string (a member of the
// record) in a constant expression; the gcc build makes the check.
#if !defined(__clang__)
constexpr bool defaultsMatchRecord() {
    const LVParams p;
    for (const ParamRange& r : kParamLimits)
        if (r.get(p) != r.def || r.def < r.lo || r.def > r.hi) return false;
    return true;
}
static_assert(defaultsMatchRecord(),
              "every tunable's default must equal the record's default and lie in range");
#endif

// Whitespace as the C library's "C" locale classifies it.
bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* skipSpace(const char* p, const char* end) {
    while (p < end && isCSpace(*p)) ++p;
    return p;
}

// Reads an integer as "%d" would: leading white space, an optional sign, then
// digits. Returns the position after the number, or nullptr when none is there
// or it does not fit.
const char* scanInt(const char* p, const char* end, int32_t& out) {
    p = skipSpace(p, end);
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) neg = (*p++ == '-');
    if (p >= end || *p < '0' || *p > '9') return nullptr;
    int64_t v = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > int64_t(INT32_MAX) + 1) return nullptr;
    }
    v = neg ? -v : v;
    if (v > INT32_MAX) return nullptr;
    out = int32_t(v);
    return p;
}

// Reads a real as "%f" would in the "C" locale: leading white space, an
// optional sign, then a decimal or hexadecimal number, "inf" or "nan".
// Returns the position after the number, or nullptr when none is there.
const char* scanFloat(const char* p, const char* end, float& out) {
    p = skipSpace(p, end);
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) neg = (*p++ == '-');
    if (p >= end || *p == '+' || *p == '-') return nullptr;
    float v = 0.0f;
    const char* next = nullptr;
    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        auto [q, ec] = std::from_chars(p + 2, end, v, std::chars_format::hex);
        if (ec == std::errc() && q != p + 2 && *(p + 2) != '+' && *(p + 2) != '-') {
            next = q;
        } else {
            v = 0.0f; // only the leading "0" is a number
            next = p + 1;
        }
    } else {
        auto [q, ec] = std::from_chars(p, end, v, std::chars_format::general);
        if (ec == std::errc::result_out_of_range) {
            double d = 0.0;
            auto [q2, ec2] = std::from_chars(p, end, d, std::chars_format::general);
            if (ec2 != std::errc()) return nullptr;
            v = float(d); // overflow becomes infinity, underflow zero, as strtof gives
            q = q2;
        } else if (ec != std::errc()) {
            return nullptr;
        }
        next = q;
    }
    out = neg ? -v : v;
    return next;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isCSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isCSpace(s.back())) s.remove_suffix(1);
    return s;
}

// A whole field as a double; 0 when it is not exactly one number.
double fieldDouble(std::string_view s) {
    s = trimmed(s);
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) return 0.0;
    }
    double v = 0.0;
    auto [q, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec != std::errc() || q != s.data() + s.size()) return 0.0;
    return v;
}

// A whole field as a decimal int; `fallback` when it is not exactly one.
int32_t fieldInt(std::string_view s, int32_t fallback) {
    s = trimmed(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return fallback;
    int32_t v = 0;
    auto [q, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (ec != std::errc() || q != s.data() + s.size()) return fallback;
    return v;
}

// Calls `fn` with every piece of `text` between separators `sep`.
template <class Fn> void forEachPiece(std::string_view text, char sep, Fn&& fn) {
    size_t start = 0;
    while (true) {
        const size_t cut = text.find(sep, start);
        fn(text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
        if (cut == std::string_view::npos) break;
        start = cut + 1;
    }
}

void appendFixed4(std::string& out, float v) {
    char buf[64];
    auto [q, ec] = std::to_chars(buf, buf + sizeof buf, double(v), std::chars_format::fixed, 4);
    if (ec == std::errc()) out.append(buf, q);
}

void appendGeneral9(std::string& out, double v) {
    char buf[64];
    auto [q, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 9);
    if (ec == std::errc()) out.append(buf, q);
}

void appendInt(std::string& out, int v) {
    char buf[16];
    auto [q, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec == std::errc()) out.append(buf, q);
}

} // namespace

const ParamRange* findParamRange(std::string_view key) {
    for (const ParamRange& r : kParamRanges)
        if (key == r.key) return &r;
    return nullptr;
}

const ParamRange* findParamLimit(std::string_view key) {
    for (const ParamRange& r : kParamLimits)
        if (key == r.key) return &r;
    return nullptr;
}

namespace {

int sliderBound(const std::string& key, double step, bool high) {
    const ParamRange* r = findParamRange(key);
    if (!r || !(step > 0.0)) return 0;
    const double v = std::round((high ? r->hi : r->lo) / step); // half away from zero
    return int(v);
}

} // namespace

int paramLo(const std::string& key, double step) {
    return sliderBound(key, step, false);
}

int paramHi(const std::string& key, double step) {
    return sliderBound(key, step, true);
}

void parseColorDepthRows(std::string_view text, std::vector<ColorDepthRow>& rows) {
    rows.clear();
    forEachPiece(text, ';', [&rows](std::string_view seg) {
        if (seg.empty() || rows.size() >= kMaxColorDepthRows) return;
        const char* p = seg.data();
        const char* end = seg.data() + seg.size();
        int32_t enabled = 0;
        float v[5] = {};
        p = scanInt(p, end, enabled);
        for (int i = 0; i < 5 && p; ++i) {
            if (p >= end || *p != ',') return;
            p = scanFloat(p + 1, end, v[i]);
            // "nan", "inf" and numbers beyond a float's range read as 0 like
            // the other number texts, so no row can make every depth
            // non-finite.
            if (p && !std::isfinite(v[i])) v[i] = 0.0f;
        }
        if (!p) return;
        rows.push_back(ColorDepthRow{enabled != 0, v[0], v[1], v[2], v[3], v[4]});
    });
}

std::string colorDepthRowsToText(const std::vector<ColorDepthRow>& rows) {
    std::string out;
    for (size_t i = 0; i < rows.size(); ++i) {
        const ColorDepthRow& r = rows[i];
        if (i) out += ';';
        appendInt(out, r.enabled ? 1 : 0);
        for (float v : {r.r, r.g, r.b, r.radius, r.depth}) {
            out += ',';
            appendFixed4(out, v);
        }
    }
    return out;
}

std::string starErasuresToText(const std::vector<StarErasure>& erasures) {
    std::string out;
    for (size_t i = 0; i < erasures.size(); ++i) {
        const StarErasure& e = erasures[i];
        if (i) out += ';';
        for (double v : {e.x, e.y, e.radius, e.feather}) {
            appendGeneral9(out, v);
            out += ',';
        }
        appendInt(out, e.kind);
    }
    return out;
}

void starErasuresFromText(std::string_view text, std::vector<StarErasure>& erasures) {
    erasures.clear();
    forEachPiece(text, ';', [&erasures](std::string_view entry) {
        if (entry.empty()) return;
        std::string_view f[5];
        int n = 0;
        forEachPiece(entry, ',', [&](std::string_view field) {
            if (n < 5) f[n] = field;
            ++n;
        });
        if (n < 5) return;
        // A field that is not a finite number ("nan", "inf") reads as 0 like
        // other text, so an unbounded circle never reaches the sprite eraser.
        const auto finite = [](std::string_view t) {
            const double v = fieldDouble(t);
            return std::isfinite(v) ? v : 0.0;
        };
        StarErasure e;
        e.x = finite(f[0]);
        e.y = finite(f[1]);
        e.radius = finite(f[2]);
        e.feather = finite(f[3]);
        const int32_t kind = fieldInt(f[4], 0);
        e.kind = (kind == 1 || kind == 2) ? kind : 0;
        if (!(e.radius > 0.0)) return;
        erasures.push_back(e);
    });
}

} // namespace lve
