/*
 * Turns JSON text into a JsonValue tree with a recursive-descent reader that passes over the text
 * once. parseJson checks the size, clears the result and runs a Reader; its document() calls
 * value(), which picks a method by the first character, and array() and object() call value()
 * again one level deeper. The methods share the cursor pos_, which never moves back or beyond the
 * text's end. A failure records its reason and ends every level by returning false, so the tree is
 * complete only when parseJson returns true.
 */
#include "applier_json.h"

#include <charconv>
#include <cmath>

namespace {

// Holds a reference to the text, not a copy, so the string must outlive the reader. One instance
// reads one document, since neither the cursor nor the error is reset.
class Reader {
public:
    explicit Reader(const std::string& s) : s_(s) {}

    bool document(JsonValue* out) {
        skipSpace();
        if (!value(out, 0)) return false;
        skipSpace();
        if (pos_ != s_.size()) return fail("text after the document");
        return true;
    }
    std::string error;

private:
    // Keeps only the first reason, so the innermost fault and its byte position survive when a
    // caller reports its own on the way out.
    bool fail(const char* why) {
        if (error.empty()) error = std::string(why) + " at byte " + std::to_string(pos_);
        return false;
    }
    void skipSpace() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    // A cut-off word such as "tru" simply mismatches, because compare clips the range to the text.
    // Letters after the word are left to the caller: "truex" passes here and fails at the x.
    bool literal(const char* word) {
        const std::string w(word);
        if (s_.compare(pos_, w.size(), w) != 0) return fail("unknown word");
        pos_ += w.size();
        return true;
    }
    bool value(JsonValue* out, int depth) {
        // The document itself is at depth 0, so a value at depth 16 is read and one at 17 is
        // refused; a 17th nested array can only be empty. This also bounds the recursion, and so
        // the stack.
        if (depth > kJsonMaxDepth) return fail("nesting too deep");
        if (pos_ >= s_.size()) return fail("unexpected end");
        const char c = s_[pos_];
        if (c == '{') return object(out, depth);
        if (c == '[') return array(out, depth);
        if (c == '"') {
            out->type = JsonValue::Type::String;
            return string(&out->text);
        }
        if (c == 't') {
            out->type = JsonValue::Type::Bool;
            out->boolean = true;
            return literal("true");
        }
        if (c == 'f') {
            // boolean needs no assignment, because each JsonValue handed to value() is freshly
            // built and starts as false.
            out->type = JsonValue::Type::Bool;
            return literal("false");
        }
        if (c == 'n') {
            out->type = JsonValue::Type::Null;
            return literal("null");
        }
        // Any other character ends up here, so a stray "x" or "]" is reported as a bad number.
        return number(out);
    }
    // Walks the JSON grammar first and converts afterwards, because from_chars alone would also
    // take forms that JSON forbids, such as "1." or "inf".
    bool number(JsonValue* out) {
        const std::size_t start = pos_;
        auto digits = [&] {
            const std::size_t from = pos_;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
            return pos_ - from;
        };
        if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
        // A leading zero stands alone: in "012" the cursor stops after the 0, and the caller then
        // fails on the 1.
        if (pos_ < s_.size() && s_[pos_] == '0')
            ++pos_;
        else if (digits() == 0)
            return fail("bad number");
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            if (digits() == 0) return fail("bad number");
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (digits() == 0) return fail("bad number");
        }
        double v = 0;
        const auto r = std::from_chars(s_.data() + start, s_.data() + pos_, v);
        // The conversion must use exactly the scanned span. A number too large for a double, such
        // as 1e999, yields an error code and is refused.
        if (r.ec != std::errc() || r.ptr != s_.data() + pos_ || !std::isfinite(v)) return fail("bad number");
        out->type = JsonValue::Type::Number;
        out->number = v;
        return true;
    }
    bool hex4(unsigned* out) {
        // The subtraction cannot wrap, because pos_ is at most the text's size.
        if (s_.size() - pos_ < 4) return fail("bad escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= unsigned(c - 'A' + 10);
            else
                return fail("bad escape");
        }
        *out = v;
        return true;
    }
    // Encodes cp in one to four bytes; 0x20AC, for example, becomes E2 82 AC. string() has already
    // refused lone surrogates, and a joined pair reaches at most 0x10FFFF, so four bytes suffice.
    static void putUtf8(std::string* s, unsigned cp) {
        if (cp < 0x80) {
            *s += char(cp);
        } else if (cp < 0x800) {
            *s += char(0xC0 | (cp >> 6));
            *s += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *s += char(0xE0 | (cp >> 12));
            *s += char(0x80 | ((cp >> 6) & 0x3F));
            *s += char(0x80 | (cp & 0x3F));
        } else {
            *s += char(0xF0 | (cp >> 18));
            *s += char(0x80 | ((cp >> 12) & 0x3F));
            *s += char(0x80 | ((cp >> 6) & 0x3F));
            *s += char(0x80 | (cp & 0x3F));
        }
    }
    // Expects the cursor on the opening quote, which value() and object() have checked, and leaves
    // it after the closing one.
    bool string(std::string* out) {
        ++pos_; // opening quote
        out->clear();
        while (true) {
            if (pos_ >= s_.size()) return fail("unterminated string");
            // Without the unsigned type, UTF-8 bytes from 0x80 up could be negative and would fail
            // the control character test below.
            const unsigned char c = static_cast<unsigned char>(s_[pos_++]);
            if (c == '"') return true;
            if (c < 0x20) return fail("control character in string");
            if (c != '\\') {
                *out += char(c);
                continue;
            }
            if (pos_ >= s_.size()) return fail("unterminated string");
            const char e = s_[pos_++];
            switch (e) {
            case '"':
                *out += '"';
                break;
            case '\\':
                *out += '\\';
                break;
            case '/':
                *out += '/';
                break;
            case 'b':
                *out += '\b';
                break;
            case 'f':
                *out += '\f';
                break;
            case 'n':
                *out += '\n';
                break;
            case 'r':
                *out += '\r';
                break;
            case 't':
                *out += '\t';
                break;
            case 'u': {
                unsigned cp = 0;
                if (!hex4(&cp)) return false;
                // A high surrogate must be followed at once by an escaped low one. D83D and DE00
                // give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                if (cp >= 0xD800 && cp < 0xDC00) {
                    unsigned lo = 0;
                    if (s_.compare(pos_, 2, "\\u") != 0) return fail("lone surrogate");
                    pos_ += 2;
                    if (!hex4(&lo) || lo < 0xDC00 || lo > 0xDFFF) return fail("lone surrogate");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                } else if (cp >= 0xDC00 && cp < 0xE000) {
                    return fail("lone surrogate");
                }
                putUtf8(out, cp);
                break;
            }
            default:
                return fail("bad escape");
            }
        }
    }
    bool array(JsonValue* out, int depth) {
        ++pos_;
        out->type = JsonValue::Type::Array;
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return true;
        }
        while (true) {
            skipSpace();
            // The element is added first and filled in place. After a trailing comma, value()
            // meets the "]" and fails, so "[1,]" is refused.
            out->items.emplace_back();
            if (!value(&out->items.back(), depth + 1)) return false;
            skipSpace();
            if (pos_ >= s_.size()) return fail("unterminated array");
            const char c = s_[pos_++];
            if (c == ']') return true;
            if (c != ',') return fail("expected , or ]");
        }
    }
    bool object(JsonValue* out, int depth) {
        ++pos_;
        out->type = JsonValue::Type::Object;
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return true;
        }
        while (true) {
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != '"') return fail("expected a key");
            std::string key;
            if (!string(&key)) return false;
            // Must run before the member is appended, or the key would find itself.
            if (out->member(key) != nullptr) return fail("repeated key");
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != ':') return fail("expected :");
            ++pos_;
            skipSpace();
            out->members.push_back(JsonMember{std::move(key), JsonValue{}});
            // The pointer stays valid during the call, because nested reads add only to the new
            // value's own lists, not to this one.
            if (!value(&out->members.back().second, depth + 1)) return false;
            skipSpace();
            if (pos_ >= s_.size()) return fail("unterminated object");
            const char c = s_[pos_++];
            if (c == '}') return true;
            if (c != ',') return fail("expected , or }");
        }
    }

    const std::string& s_;
    std::size_t pos_ = 0;
};

} // namespace

// Linear search. A value that is not an object has no members and gives nullptr, so callers need
// not check the type first. The pointer leads into this value's list and must not be kept once
// that list changes.
const JsonValue* JsonValue::member(const std::string& key) const {
    for (const auto& m : members)
        if (m.first == key) return &m.second;
    return nullptr;
}

bool parseJson(const std::string& text, JsonValue* out, std::string* error) {
    if (text.size() > kJsonMaxBytes) {
        if (error) *error = "document too large";
        return false;
    }
    Reader r(text);
    *out = JsonValue{};
    // On failure *out may hold a partly built tree, which callers must not use.
    if (!r.document(out)) {
        if (error) *error = r.error;
        return false;
    }
    return true;
}
