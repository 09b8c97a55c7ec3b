// Rewriting the literal pixel coordinates of a flyby script for another image
// size. Only the coordinate text changes; comments, spacing, separators, line
// ends and every other argument stay byte for byte.
#include "lv_flyby_script.h"
#include "lv_flyby_script_internal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lve {

namespace {

// One queued replacement within a line's code part.
struct Ed {
    size_t start = 0;
    size_t end = 0;
    std::string text;
};

struct Token {
    std::string_view text;
    size_t start = 0;
    size_t end = 0;
};

bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == ',' || c == ':';
}

std::vector<Token> tokensOf(std::string_view code) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < code.size()) {
        while (i < code.size() && isSeparator(code[i])) ++i;
        const size_t start = i;
        while (i < code.size() && !isSeparator(code[i])) ++i;
        if (i > start) tokens.push_back(Token{code.substr(start, i - start), start, i});
    }
    return tokens;
}

// The literal number text times factor, rounded to the nearest whole number
// with halves away from zero, as decimal text; nothing when text is not a
// literal number or the product has no 64-bit whole value.
std::optional<std::string> scaledText(std::string_view text, double factor) {
    if (text.empty()) return std::nullopt;
    double v = 0.0;
    if (flybytext::readNumberText(text, v) == flybytext::NumberText::Invalid) return std::nullopt;
    const double r = std::round(v * factor);
    // 2^63 is exact as a double; every double below it converts without loss of range.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return std::nullopt;
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, int64_t(r));
    return std::string(buf, res.ptr);
}

void queue(std::vector<Ed>& eds, size_t start, size_t end, std::string_view text, double factor) {
    if (std::optional<std::string> s = scaledText(text, factor)) eds.push_back(Ed{start, end, std::move(*s)});
}

std::string lowerCopy(std::string_view s) {
    return LowerStr(std::string(s));
}

// The code part of one line (the text before its first '#') with its
// coordinates rewritten.
std::string scaleCode(std::string_view code, double sx, double sy) {
    const std::vector<Token> tokens = tokensOf(code);
    std::string result(code);
    if (tokens.empty()) return result;

    std::vector<Ed> eds;
    const std::string command = lowerCopy(tokens[0].text);
    const auto plain = [&](size_t index, double factor) {
        if (index < tokens.size())
            queue(eds, tokens[index].start, tokens[index].end, tokens[index].text, factor);
    };
    if (command == "moveto" || command == "flyto" || command == "flyin" || command == "pan") {
        plain(1, sx);
        plain(2, sy);
    } else if (command == "panl" || command == "panr") {
        plain(1, sx);
    } else if (command == "pant" || command == "panb") {
        plain(1, sy);
    } else if ((command == "waypoint" || command == "path_start") && tokens.size() >= 2) {
        for (size_t t = 1; t < tokens.size(); ++t) {
            const std::string_view token = tokens[t].text;
            const size_t eq = token.find('=');
            const std::string name = lowerCopy(token.substr(0, eq));
            if ((name != "x" && name != "y") || eq == std::string_view::npos) continue;
            queue(eds, tokens[t].start + eq + 1, tokens[t].end, token.substr(eq + 1), name == "x" ? sx : sy);
        }
    }

    // Right to left, so the offsets of the replacements still to come stay valid.
    std::sort(eds.begin(), eds.end(), [](const Ed& a, const Ed& b) { return a.start > b.start; });
    for (const Ed& ed : eds) result.replace(ed.start, ed.end - ed.start, ed.text);
    return result;
}

} // namespace

std::string scaleFlybyScriptCoords(const std::string& script, double sx, double sy) {
    std::string result;
    result.reserve(script.size());
    const std::string_view all(script);
    size_t start = 0;
    for (;;) {
        const size_t nl = all.find('\n', start);
        const std::string_view line =
            nl == std::string_view::npos ? all.substr(start) : all.substr(start, nl - start);
        const size_t hash = std::min(line.find('#'), line.size());
        result += scaleCode(line.substr(0, hash), sx, sy);
        result += line.substr(hash);
        if (nl == std::string_view::npos) break;
        result += '\n';
        start = nl + 1;
    }
    return result;
}

} // namespace lve
