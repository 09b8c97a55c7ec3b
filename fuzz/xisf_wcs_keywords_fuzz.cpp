// Plate solutions from FITS keywords as a file carries them. The input is
// lines of NAME=VALUE (a first line "size W H" sets the image size). Whatever
// the keywords, building a solution never crashes, and a solution it gives
// has its centre on the sky, finite keywords, and rebuilds from them.
#include "fuzz_check.h"
#include "lv_wcs.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    int width = 640, height = 480;
    std::vector<lve::FitsKeyword> keywords;
    size_t start = 0;
    bool first = true;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (first && line.starts_with("size ")) {
            const char* p = line.data() + 5;
            const char* e = line.data() + line.size();
            auto r = std::from_chars(p, e, width);
            if (r.ptr < e) std::from_chars(r.ptr + 1, e, height);
        } else {
            const size_t eq = line.find('=');
            const size_t slash = line.find(" / ", eq == std::string_view::npos ? 0 : eq);
            lve::FitsKeyword k;
            k.name = std::string(line.substr(0, eq));
            if (eq != std::string_view::npos)
                k.value = std::string(
                    line.substr(eq + 1, slash == std::string_view::npos ? slash : slash - eq - 1));
            if (slash != std::string_view::npos) k.comment = std::string(line.substr(slash + 3));
            keywords.push_back(std::move(k));
        }
        first = false;
    }

    std::string error;
    auto sol = lve::AstrometricSolution::fromFitsKeywords(keywords, width, height, &error);
    if (!sol) {
        LV_FUZZ_CHECK(!error.empty());
        return 0;
    }
    LV_FUZZ_CHECK(sol->centreOnSky());
    LV_FUZZ_CHECK(std::isfinite(sol->resolutionDeg()) && sol->resolutionDeg() > 0.0);
    const std::vector<lve::FitsKeyword> written = sol->wcsKeywords();
    for (const lve::FitsKeyword& k : written) {
        LV_FUZZ_CHECK(k.value.find("nan") == std::string::npos);
        LV_FUZZ_CHECK(k.value.find("inf") == std::string::npos);
    }
    bool flipped = false;
    LV_FUZZ_CHECK(std::isfinite(sol->rotationDeg(flipped)));
    double radius = 0.0;
    LV_FUZZ_CHECK(sol->searchRadius(radius) && radius >= 0.0 && radius <= 180.0);
    // A solution that was written must read back: otherwise saving the image
    // would lose it.
    auto again = lve::AstrometricSolution::fromFitsKeywords(written, width, height, &error);
    LV_FUZZ_CHECK(again);
    LV_FUZZ_CHECK(again->projection().code == sol->projection().code);
    return 0;
}
