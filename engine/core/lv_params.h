// The processing parameter record of one document and the table of its bounded
// numeric settings. Included by lv_engine.h; no user-interface dependency.
#pragma once

#include "lv_erasure.h"
#include "lv_params_fields.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lve {

// Every processing setting of one document, declared by the field list of
// lv_params_fields.h. A field's name is its text key in project and preset
// text, except the two flags marked "no key". Booleans are one byte, ints
// 32-bit signed, floats 32-bit.
struct LVParams {
#define LVE_DECLARE_FIELD(kind, name, def, bounds) Param##kind name = def;
#define LVE_SKIP_SLOT(key)
    LVE_PARAM_LIST(LVE_DECLARE_FIELD, LVE_SKIP_SLOT)
#undef LVE_DECLARE_FIELD
#undef LVE_SKIP_SLOT

    bool syntheticStarsEnabled = false; // no key
    bool baseIsStarless = false;        // no key; set while the base has had its stars removed

    std::vector<StarErasure> starErasures; // text form: see starErasuresToText
};

// One bounded numeric setting: its key, limits, default and a reader that
// returns the field of a record widened to double.
struct ParamRange {
    const char* key = nullptr;
    double lo = 0.0;
    double hi = 0.0;
    double def = 0.0;
    double (*get)(const LVParams&) = nullptr;
};

// How many fields of the list have a kParamRanges row, and how many have bounds.
#define LVE_COUNT_TABLED(kind, name, def, bounds) +((bounds).bounded && (bounds).tabled ? 1 : 0)
#define LVE_COUNT_BOUNDED(kind, name, def, bounds) +((bounds).bounded ? 1 : 0)
#define LVE_COUNT_NONE(key)
inline constexpr size_t kParamRangeCount = 0 LVE_PARAM_LIST(LVE_COUNT_TABLED, LVE_COUNT_NONE);
inline constexpr size_t kParamLimitCount = 0 LVE_PARAM_LIST(LVE_COUNT_BOUNDED, LVE_COUNT_NONE);
#undef LVE_COUNT_TABLED
#undef LVE_COUNT_BOUNDED
#undef LVE_COUNT_NONE

// The bounded settings (60), one row per field of the list with bounds, sorted
// by key in byte order; each def equals the record's constructor default.
extern const std::array<ParamRange, kParamRangeCount> kParamRanges;

// The row whose key equals `key` (case-sensitive), or nullptr when none does.
const ParamRange* findParamRange(std::string_view key);

// Every field with bounds, sorted by key: the kParamRanges rows and the fields
// that are only kept within bounds when read from a file (the absolute star
// distances, the star cap). Whatever reads a value from a file bounds it by
// this table.
extern const std::array<ParamRange, kParamLimitCount> kParamLimits;
const ParamRange* findParamLimit(std::string_view key);

// The most colour-depth rows a record holds (the section shows this many);
// rows past it are not read.
inline constexpr size_t kMaxColorDepthRows = 10;

// Slider bounds of a tabled setting shown in steps of `step`: the row's lo or hi
// divided by step and rounded half away from zero; 0 when no row has that key
// or step is not above 0.
int paramLo(const std::string& key, double step);
int paramHi(const std::string& key, double step);

// One parsed row of `colorDepthEntries`.
struct ColorDepthRow {
    bool enabled = false;
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float radius = 0.0f; // colour distance at which the row stops acting
    float depth = 0.0f;
};

// Clears `rows`, then reads the ";"-separated segments of `text`, each
// "enabled,r,g,b,radius,depth" (an integer and five reals, as "%d,%f,%f,%f,%f,%f"
// would scan them); a segment that does not yield all six numbers is skipped.
// At most kMaxColorDepthRows rows are read: each row costs a pass over every
// pixel, so a file's rows must not set the work.
// Disabled rows are kept. The decimal separator is always a point. A real that
// is not finite ("nan", "inf", beyond a float's range) reads as 0.
void parseColorDepthRows(std::string_view text, std::vector<ColorDepthRow>& rows);

// The text form of `rows`: each row "%d,%.4f,%.4f,%.4f,%.4f,%.4f", rows joined by
// ";", with a decimal point whatever the locale.
std::string colorDepthRowsToText(const std::vector<ColorDepthRow>& rows);

// The text form of an erasure list: entries joined by ";", each
// "x,y,radius,feather,kind" with the four reals in 9-significant-digit general
// notation and the kind as a decimal integer; empty for an empty list.
std::string starErasuresToText(const std::vector<StarErasure>& erasures);

// Replaces `erasures` by the list read from `text`: empty entries are skipped,
// an entry with fewer than five comma-separated fields or a radius not greater
// than 0 is dropped, a real that is not a number reads as 0 and a kind other
// than 1 or 2 (or not a number) reads as 0.
void starErasuresFromText(std::string_view text, std::vector<StarErasure>& erasures);

} // namespace lve
