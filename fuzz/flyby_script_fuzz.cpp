// The 2-D flyby script's text layer: tokens, the expression evaluator, the
// Interactive Path block expansion, coordinate rescaling and the
// locale-free number formatting. Whatever the text, nothing crashes; an
// expression that succeeds has a finite value; a failed expansion hands the
// script back unchanged with a diagnostic; numbers are formatted exactly as
// printf formats them in the C locale.
#include "fuzz_check.h"
#include "lv_flyby_script.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

void checkFormatting(const uint8_t* data, size_t size) {
    if (size < 8) return;
    double d = 0.0;
    int64_t i = 0;
    std::memcpy(&d, data, 8);
    std::memcpy(&i, data, 8);
    static const char* const kRealFormats[] = {"%.6g", "%.3f", "%.0f", "%g", "%e", "%+.9G", "%12.4f"};
    char expected[2048];
    for (const char* f : kRealFormats) {
        std::snprintf(expected, sizeof expected, f, d);
        std::string want(expected);
        if (want.size() > lve::String::kMaxLength) want.resize(lve::String::kMaxLength);
        LV_FUZZ_CHECK(lve::String::Format(f, d) == want);
    }
    std::snprintf(expected, sizeof expected, "%lld", static_cast<long long>(i));
    LV_FUZZ_CHECK(lve::String::Format("%d", i) == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string script(reinterpret_cast<const char*>(data), size);
    checkFormatting(data, size);

    std::vector<std::string> tokens;
    size_t start = 0;
    while (start <= script.size()) {
        size_t end = script.find('\n', start);
        if (end == std::string::npos) end = script.size();
        const std::string line = script.substr(start, end - start);
        lve::Tokenize(line, tokens);
        std::string trimmed = line;
        lve::Trim(trimmed);
        lve::LowerStr(line);
        int64_t n = 0;
        lve::ParseInt(trimmed, n);

        std::map<std::string, double> variables = {{"a", 2.5}, {"zoom2", 1e300}};
        lve::FlybyLookupContext ctx;
        ctx.width = 640;
        ctx.height = 480;
        ctx.variables = &variables;
        lve::LVExpr expr(line, [&](const std::string& name, double& value) {
            return lve::lookupFlybyVariable(ctx, name, value);
        });
        const double v = expr.parse();
        if (expr.ok)
            LV_FUZZ_CHECK(std::isfinite(v));
        else
            LV_FUZZ_CHECK(!expr.error.empty());
        start = end + 1;
    }

    std::string out;
    std::vector<lve::LVFlybyError> errors;
    std::vector<lve::LVFlybySrcRef> refs;
    if (lve::LVFlybyScript::ExpandGraphicBlock(script, out, errors, &refs)) {
        // One reference per line of the result (a block alone expands to
        // nothing, with no reference).
        if (!out.empty()) LV_FUZZ_CHECK(!refs.empty());
    } else {
        LV_FUZZ_CHECK(out == script);
        LV_FUZZ_CHECK(refs.empty());
        LV_FUZZ_CHECK(!errors.empty());
    }

    lve::scaleFlybyScriptCoords(script, 2.0, 0.5);
    lve::scaleFlybyScriptCoords(script, 1e300, -3.0);
    return 0;
}
