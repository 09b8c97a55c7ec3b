// The parameter text of projects, autosaves and presets. Whatever the text,
// reading it leaves every real field a finite number, and the text written
// from what was read reads back to the same text.
#include "ProjectParams.h"
#include "fuzz_check.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    lve::LVParams params;
    int outputMode = 0;
    QStringList carried;
    lvproj::paramsFromText(text, params, outputMode, carried);
    for (const lvproj::ParamKey& k : lvproj::kParamOrder) {
        if (k.kind == lvproj::ParamKind::Real) LV_FUZZ_CHECK(std::isfinite(params.*(k.real)));
    }
    for (const lve::StarErasure& e : params.starErasures)
        LV_FUZZ_CHECK(std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(e.radius));

    const QString written = lvproj::paramsToText(params, outputMode, {}, carried);
    lve::LVParams again;
    int againMode = 0;
    QStringList againCarried;
    lvproj::paramsFromText(written, again, againMode, againCarried);
    LV_FUZZ_CHECK(lvproj::paramsToText(again, againMode, {}, againCarried) == written);
    return 0;
}
