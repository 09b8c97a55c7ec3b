// 3-D flight text and its camera script. Whatever the text, reading it and
// expanding it ends (within the script's work bounds) with a result or a
// message; every camera is a finite one; the frame count stays within its
// bound; and a flight that reads back writes the same text again.
#include "fuzz_check.h"
#include "lv_flight3d.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool finite(const lve::Camera3D& c) {
    return std::isfinite(c.posX) && std::isfinite(c.posY) && std::isfinite(c.posZ) &&
           std::isfinite(c.lookX) && std::isfinite(c.lookY) && std::isfinite(c.lookZ) &&
           std::isfinite(c.roll) && std::isfinite(c.fov);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    lve::isFlight3DScript(text);

    lve::Flight3DPath path;
    std::string error;
    if (!lve::parseFlight3DPath(text, path, &error)) {
        LV_FUZZ_CHECK(!error.empty());
        return 0;
    }
    lve::checkFlight3DPath(path);

    std::vector<lve::Camera3D> cameras;
    std::string expandError;
    lve::expandFlight3DPath(path, cameras, &expandError);
    LV_FUZZ_CHECK(cameras.size() <= size_t(lve::kMaxFlightFrames));
    for (const lve::Camera3D& c : cameras) LV_FUZZ_CHECK(finite(c));

    // The one-call compile agrees with the expansion (checked on flights
    // without loops and with fewer frames: the others run up to the script's
    // bounds, and running them twice would halve the fuzzer's speed).
    if (cameras.size() <= 100000 && text.find("repeat") == std::string_view::npos) {
        lve::Script3D script;
        std::string scriptError;
        if (lve::parseScript3D(text, script, &scriptError)) {
            LV_FUZZ_CHECK(expandError.empty());
            LV_FUZZ_CHECK(script.cameras.size() == cameras.size());
            LV_FUZZ_CHECK(script.fps >= 1 && script.fps <= lve::kMaxFlightFps);
        } else {
            LV_FUZZ_CHECK(!scriptError.empty());
        }
    }

    const std::string written = lve::writeFlight3DPath(path);
    lve::Flight3DPath again;
    LV_FUZZ_CHECK(lve::parseFlight3DPath(written, again, &error));
    LV_FUZZ_CHECK(lve::writeFlight3DPath(again) == written);
    return 0;
}
