// The flyby editor's reader of 2-D script text (a path file, a script handed
// over by the script editor). Whatever the text, reading it never fails, the
// path has points exactly when the text has a path_start line, every number
// read is finite, and kept code has no leading or trailing line breaks.
#include "flybyedit/FlybyScriptText.h"
#include "fuzz_check.h"

#include <cmath>
#include <cstdint>

namespace {

bool finite(const FlybyOpt& o) {
    return std::isfinite(o.value);
}

bool trimmed(const QString& code) {
    auto isBreak = [](QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); };
    return code.isEmpty() || (!isBreak(code.front()) && !isBreak(code.back()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const flybytext::BlockText block = flybytext::readBlock(text);
    LV_FUZZ_CHECK(block.hasStart == !block.points.isEmpty());
    LV_FUZZ_CHECK(trimmed(block.preBlockCode) && trimmed(block.postBlockCode));
    for (const FlybyKeyframe& k : block.points) {
        LV_FUZZ_CHECK(std::isfinite(k.x) && std::isfinite(k.y) && std::isfinite(k.zoom));
        LV_FUZZ_CHECK(k.move >= 0 && k.move <= 4 && k.ease >= 0 && k.ease <= 3);
        LV_FUZZ_CHECK(finite(k.roll) && finite(k.sway_before) && finite(k.amp_before) &&
                      finite(k.period_before) && finite(k.fps_before) && finite(k.sway_after) &&
                      finite(k.amp_after) && finite(k.period_after) && finite(k.fps_after));
    }
    if (block.hasStart) LV_FUZZ_CHECK(block.points.first().move == flybymove::Stay);
    return 0;
}
