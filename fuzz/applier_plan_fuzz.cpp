// The updater's plan reader and path rule. Whatever the text, every action
// read has a known kind and its fields hold no line break; a path that passes
// the rule has no "..", empty or absolute part.
#include "applier_plan.h"
#include "fuzz_check.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Plan plan = parsePlanText(text);
    for (const Action& a : plan.actions) {
        LV_FUZZ_CHECK(a.kind == "replace" || a.kind == "delete");
        LV_FUZZ_CHECK(a.path.find('\n') == std::string::npos && a.path.find('\r') == std::string::npos);
        if (isSafeRelativePath(a.path)) {
            LV_FUZZ_CHECK(a.path.front() != '/');
            LV_FUZZ_CHECK(("/" + a.path + "/").find("/../") == std::string::npos);
            LV_FUZZ_CHECK(a.path.find("//") == std::string::npos);
        }
    }
    return 0;
}
