// Number reading shared by the flyby script passes (not part of the engine's
// interface). Locale-independent: built on std::from_chars.
#pragma once

#include <string_view>

namespace lve::flybytext {

// Reads the longest decimal floating-point literal at the start of [b, e):
// digits with an optional '.' fraction and exponent, or inf, infinity, nan,
// nan(...), in any letter case. No leading sign and no white space. Like the C
// string-to-double conversion, a value too large gives +inf and a value too
// small gives 0, with *rangeError set. Returns the end of the literal, or b
// when none starts there (v untouched).
const char* scanDouble(const char* b, const char* e, double& v, bool* rangeError);

// Result of reading a whole token as a number.
enum class NumberText { Ok, Invalid, OutOfRange };

// Reads all of text as a number the way the C string-to-double conversion
// does with a check that every character was consumed: leading white space,
// one optional sign, then a literal as scanDouble reads it. OutOfRange when
// the literal overflows or underflows (v is then +-inf or +-0).
NumberText readNumberText(std::string_view text, double& v);

} // namespace lve::flybytext
