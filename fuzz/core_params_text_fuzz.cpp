// The text forms inside the processing parameters: colour-depth rows and
// star erasures. Whatever the text, every value read is a finite number, and
// what the writers make of a list reads back to the same text.
#include "fuzz_check.h"
#include "lv_engine.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::vector<lve::ColorDepthRow> rows;
    lve::parseColorDepthRows(text, rows);
    for (const lve::ColorDepthRow& r : rows) {
        LV_FUZZ_CHECK(std::isfinite(r.r) && std::isfinite(r.g) && std::isfinite(r.b));
        LV_FUZZ_CHECK(std::isfinite(r.radius) && std::isfinite(r.depth));
    }
    const std::string rowText = lve::colorDepthRowsToText(rows);
    std::vector<lve::ColorDepthRow> again;
    lve::parseColorDepthRows(rowText, again);
    LV_FUZZ_CHECK(again.size() == rows.size());
    LV_FUZZ_CHECK(lve::colorDepthRowsToText(again) == rowText);

    std::vector<lve::StarErasure> erasures;
    lve::starErasuresFromText(text, erasures);
    for (const lve::StarErasure& e : erasures) {
        LV_FUZZ_CHECK(std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(e.feather));
        LV_FUZZ_CHECK(std::isfinite(e.radius) && e.radius > 0.0);
        LV_FUZZ_CHECK(e.kind >= 0 && e.kind <= 2);
    }
    const std::string erasureText = lve::starErasuresToText(erasures);
    std::vector<lve::StarErasure> erasuresAgain;
    lve::starErasuresFromText(erasureText, erasuresAgain);
    LV_FUZZ_CHECK(erasuresAgain.size() == erasures.size());
    LV_FUZZ_CHECK(lve::starErasuresToText(erasuresAgain) == erasureText);

    lve::findParamRange(text);
    return 0;
}
