// Preset text as a user's file brings it. Whatever the bytes: read either
// refuses and leaves the record exactly as it was, or accepts with every
// applied setting a finite number inside its range; the signature state is
// one of the four; a preset written from the result reads back to the same
// record; a name as the menu shows it passes for no signature state.
#include "documents/Presets.h"
#include "fuzz_check.h"

#include "ProjectParams.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // A name shown in the menu (any text) can neither hide characters nor end in a remark that reads
    // as the program's own signature label.
    for (const QString& name : {text, text + QStringLiteral("   (signed)")}) {
        const QString shown = lvpreset::cleanName(name);
        LV_FUZZ_CHECK(!shown.endsWith(QLatin1String("(signed)")));
        for (const char32_t c : shown.toUcs4())
            LV_FUZZ_CHECK(QChar::category(c) != QChar::Other_Format &&
                          QChar::category(c) != QChar::Other_Control);
    }
    lve::LVParams params;
    const QString before = lvproj::paramsToText(params, 0, {}, {});
    const lvpreset::LoadResult r = lvpreset::read(text, params);
    LV_FUZZ_CHECK(int(r.sig) >= 0 && int(r.sig) <= 3);
    if (!r.ok) {
        LV_FUZZ_CHECK(!r.error.isEmpty());
        LV_FUZZ_CHECK(lvproj::paramsToText(params, 0, {}, {}) == before);
        return 0;
    }
    LV_FUZZ_CHECK(!r.header.scopes.isEmpty());
    for (const lve::ParamRange& range : lve::kParamRanges) {
        if (!lvpreset::anyScopeHasKey(r.header.scopes, QString::fromLatin1(range.key))) continue;
        const double v = range.get(params);
        LV_FUZZ_CHECK(std::isfinite(v));
        // A float field holds the nearest float to a bound.
        const double slack = 1e-6 * std::max(1.0, std::max(std::fabs(range.lo), std::fabs(range.hi)));
        LV_FUZZ_CHECK(v >= range.lo - slack && v <= range.hi + slack);
    }
    const QString written = lvpreset::write(params, r.header.scopes, r.header);
    lve::LVParams again;
    const lvpreset::LoadResult back = lvpreset::read(written, again);
    LV_FUZZ_CHECK(back.ok);
    for (lvpreset::Scope s : r.header.scopes)
        for (int i = 0; i < lvpreset::scopeKeyCount(s); ++i) {
            const QString key = QString::fromLatin1(lvpreset::scopeKeys(s)[i]);
            if (const lve::ParamRange* range = lve::findParamRange(key.toStdString()))
                LV_FUZZ_CHECK(range->get(again) == range->get(params));
        }
    lvpreset::canonicalBytes(text);
    return 0;
}
