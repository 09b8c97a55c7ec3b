// The saved form of depth-edit actions, read with its coverages fitted to a
// target size. The first two bytes choose the target (1 to 64 pixels each
// way), the rest is the saved list. Whatever the bytes, every action read has
// an effect number in range and a coverage that is either empty or exactly
// the target size with samples in 0..1; writing what was read and reading it
// back is an identity; and applying the actions to a depth map keeps its size.
#include "fuzz_check.h"
#include "lv_depthedit.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

bool coverageFits(const lve::Image& c, int w, int h) {
    if (c.width == 0 && c.height == 0) return c.data.empty();
    if (c.width != w || c.height != h || c.channels < 1 || c.data.size() < c.planeSize()) return false;
    const float* p = c.plane(0);
    for (size_t i = 0; i < c.planeSize(); ++i)
        if (!(p[i] >= 0.0f && p[i] <= 1.0f)) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int w = 1 + data[0] % 64, h = 1 + data[1] % 64;
    std::vector<lve::DepthAction> actions;
    if (!lve::deserializeActions(data + 2, size - 2, w, h, actions)) {
        LV_FUZZ_CHECK(actions.empty());
        return 0;
    }
    for (const lve::DepthAction& a : actions) {
        LV_FUZZ_CHECK(a.effect >= 0 && a.effect <= 9);
        LV_FUZZ_CHECK(coverageFits(a.coverage, w, h));
        LV_FUZZ_CHECK(std::isfinite(a.feather) && std::isfinite(a.p1) && std::isfinite(a.p2) &&
                      std::isfinite(a.p3) && std::isfinite(a.outLow) && std::isfinite(a.outHigh) &&
                      std::isfinite(a.gradientAngle) && std::isfinite(a.amount));
    }

    // Written at the target size, the list reads back to the same list.
    const std::vector<uint8_t> written = lve::serializeActions(actions, w, h);
    LV_FUZZ_CHECK(written.empty() == actions.empty());
    if (!written.empty()) {
        std::vector<lve::DepthAction> again;
        LV_FUZZ_CHECK(lve::deserializeActions(written.data(), written.size(), w, h, again));
        LV_FUZZ_CHECK(again.size() == actions.size());
        LV_FUZZ_CHECK(lve::serializeActions(again, w, h) == written);
        for (size_t i = 0; i < actions.size(); ++i)
            LV_FUZZ_CHECK(again[i].coverage.data == actions[i].coverage.data);
    }

    // What the editor does with a loaded list: derive each mask, apply it.
    lve::Image base(w, h, 0);
    for (size_t i = 0; i < base.planeSize(); ++i) base.data[i] = float((i * 37) % 101) / 100.0f;
    lve::Image out;
    lve::recomputeDepth(base, actions, lve::Image(), out);
    LV_FUZZ_CHECK(out.width == w && out.height == h && out.data.size() >= out.planeSize());
    return 0;
}
