// Helpers of the flyby self-test modes: the image comparison refuses images of
// different sizes instead of reading past the smaller one, and the wiggle
// cycle is the first frame where the phase wraps.
#include "selftest/FlybyModes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

lve::Image filled(int w, int h, int kind, float v) {
    lve::Image img(w, h, kind);
    for (float& s : img.data) s = v;
    return img;
}

TEST(FlybyModes, DifferenceSumNeedsImagesOfOneSize) {
    struct Case {
        const char* name;
        lve::Image a, b;
        bool comparable;
        double sum;
    } const kCases[] = {
        {"same size colour", filled(4, 3, 1, 0.5f), filled(4, 3, 1, 0.25f), true, 3 * 12 * 0.25},
        {"grey against colour reads the last plane", filled(4, 3, 0, 0.5f), filled(4, 3, 1, 0.5f), true, 0.0},
        {"wider", filled(4, 3, 1, 0.5f), filled(5, 3, 1, 0.5f), false, -1},
        {"shorter", filled(4, 3, 1, 0.5f), filled(4, 2, 1, 0.5f), false, -1},
        {"empty", lve::Image(), lve::Image(), false, -1},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        double sum = -1.0;
        EXPECT_EQ(flybymodes::sumAbsDifference(k.a, k.b, sum), k.comparable);
        EXPECT_DOUBLE_EQ(sum, k.sum);
    }
    // A header that promises more samples than the record holds.
    lve::Image broken = filled(4, 3, 1, 0.5f);
    broken.data.resize(5);
    double sum = -1.0;
    EXPECT_FALSE(flybymodes::sumAbsDifference(filled(4, 3, 1, 0.5f), broken, sum));
}

TEST(FlybyModes, WiggleCycleIsTheFirstWrap) {
    std::vector<lve::FlybyCamera> frames(5);
    const double phases[] = {0.0, 2.0, 4.0, 0.5, 2.5};
    for (size_t i = 0; i < frames.size(); ++i) frames[i].wigglePhase = phases[i];
    EXPECT_EQ(flybymodes::wiggleCycle(frames), 3);
    frames.resize(3);
    EXPECT_EQ(flybymodes::wiggleCycle(frames), -1);
    EXPECT_EQ(flybymodes::wiggleCycle({}), -1);
}

} // namespace
