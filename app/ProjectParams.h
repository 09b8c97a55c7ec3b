// The parameter text: the one key=value text form of the processing parameter
// record, shared by project files, autosaves, presets and the frame-cache key.
// One line per key in a fixed order, so equal inputs give identical text; lines
// this build does not know travel unchanged from the reader to the writer.
#pragma once

#include "lv_engine.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <string>

namespace lvproj {

// How the value of one key is written and read.
enum class ParamKind {
    Real,        // float field: 9 significant digits, read as C-locale decimal text
    Integer,     // int32 field: decimal
    Flag,        // bool field: 1 or 0, read as an integer (non-zero = true)
    Text,        // text field: the value unchanged
    OutputMode,  // the output-mode argument, read like an integer
    RoleId,      // the image id of a role: written from the role map, ignored when read
    CarriedOnly, // never written from the record nor read: only places a carried line
};

// One slot of the key order. Exactly one field pointer is set, matching the
// kind, for Real, Integer, Flag and Text; role is set for RoleId.
struct ParamKey {
    const char* key = nullptr;
    ParamKind kind = ParamKind::CarriedOnly;
    float lve::LVParams::*real = nullptr;
    int32_t lve::LVParams::*integer = nullptr;
    bool lve::LVParams::*flag = nullptr;
    std::string lve::LVParams::*text = nullptr;
    const char* role = nullptr;
};

// Every key of the parameter text in the order the writer emits it: 90 record
// fields, outputMode, four role ids and three carried-only slots. The record's
// star erasures travel under "starErasures", which is not in this order.
#define LV_COUNT_ONE(...) +1
#define LV_COUNT_NONE(...)
// The record fields in the text (90) and all keys of the order (98).
inline constexpr int kParamFieldKeyCount = 0 LVE_PARAM_LIST(LV_COUNT_ONE, LV_COUNT_NONE);
inline constexpr size_t kParamKeyCount = 0 LVE_PARAM_LIST(LV_COUNT_ONE, LV_COUNT_ONE);
#undef LV_COUNT_ONE
#undef LV_COUNT_NONE

// The order comes from the engine's parameter list (lv_params_fields.h).
extern const std::array<ParamKey, kParamKeyCount> kParamOrder;

// The parameter text of params: every field of kParamOrder, outputMode and the
// four role ids (roles maps a role name - "starmask", "starless", "stars",
// "depthmap" - to an image id; a missing role gives an empty id) in table order;
// then "starErasures" when the record has erasures and every carried line of
// extraLines whose key the text does not already hold, sorted by key. A carried
// line with no "=" or with "=" first is dropped; of two with the same key the
// later wins. Lines are joined by "\n" and the text ends with "\n". Numbers use
// a decimal point whatever the locale.
QString paramsToText(const lve::LVParams& params, int outputMode, const QMap<QString, QString>& roles,
                     const QStringList& extraLines);

// The values a read did not take as written, by key in text order: brought to the nearer bound of
// their field, or not a number the field can hold.
struct ParamReadReport {
    QStringList clamped;
    QStringList refused;
};

// Reads parameter text into params and outputMode, changing only what the text
// names (the last line of a key wins; nothing is reset). carried is
// cleared and receives, in text order, every line whose key is not a field,
// outputMode, a role id or starErasures. Lines are trimmed; empty lines and
// lines without "=" at position 1 or later are dropped. A real that is not a
// number reads as 0 and one that is not finite ("nan", "inf", beyond the float
// range) as the field's default; an integer that is not a 32-bit decimal reads
// as 0. Every field with bounds (lve::kParamLimits) is then kept within them,
// so no file can set a value the controls and the renderer do not allow.
// *report (when given) lists the clamped and the refused values.
void paramsFromText(const QString& text, lve::LVParams& params, int& outputMode, QStringList& carried,
                    ParamReadReport* report = nullptr);

// "N value(s) were out of range and clamped" and "M value(s) could not be read
// and <refusedOutcome>", joined by "; "; empty when both counts are 0.
QString valueNotes(qsizetype clamped, qsizetype refused, const QString& refusedOutcome);

} // namespace lvproj
