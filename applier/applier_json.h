// A strict, bounded JSON reader for the update manifest (RFC 8259; no
// comments, no trailing commas, no duplicate keys, nesting and size capped).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct JsonMember;

struct JsonValue {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text; // UTF-8
    std::vector<JsonValue> items;
    // A vector of a type declared later, as `items` is: clang refuses a std::pair of the incomplete
    // JsonValue here.
    std::vector<JsonMember> members;

    // The member named key, or nullptr.
    const JsonValue* member(const std::string& key) const;
};

// One member of an object: its key and its value.
struct JsonMember {
    std::string first;
    JsonValue second;
};

inline constexpr std::size_t kJsonMaxBytes = 1024 * 1024;
inline constexpr int kJsonMaxDepth = 16;

// Parses the whole of text; false (with one sentence in *error) on any fault,
// on text over kJsonMaxBytes or nesting deeper than kJsonMaxDepth.
bool parseJson(const std::string& text, JsonValue* out, std::string* error);
