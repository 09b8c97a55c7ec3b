// A compact glow whose depth rises with its brightness (a reflection halo
// round a bright star, a galaxy core): every eye view and parallax-motion
// frame keeps it soft. Along each row through it no step between neighbours
// is larger than 1.5 times the largest step of the source's row, and no pixel
// is darker than the darkest of the source's row: no hard cut where the near
// core folds over the slope, no streaks or dark slashes where the slope is
// torn open.
#include "lv_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using lve::Image;

constexpr int kW = 120, kH = 41;

// A grey glow on a dim sky, centred at (60, 20), and a depth map that follows
// its brightness (0.2 on the sky, 0.9 at the core).
void glow(Image& src, Image& depth) {
    src = Image(kW, kH, 0);
    depth = Image(kW, kH, 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double r2 = (x - 60.0) * (x - 60.0) + (y - 20.0) * (y - 20.0);
            const double b = std::exp(-r2 / (2.0 * 7.0 * 7.0));
            src.data[size_t(y) * kW + size_t(x)] = float(0.05 + 0.8 * b);
            depth.data[size_t(y) * kW + size_t(x)] = float(0.2 + 0.7 * b);
        }
}

struct RowFigures {
    double largestStep = 0.0, darkest = 1.0;
};

RowFigures rowOf(const Image& img, int y) {
    RowFigures f;
    const float* row = img.data.data() + size_t(y) * size_t(img.width);
    for (int x = 0; x < img.width; ++x) {
        f.darkest = std::min(f.darkest, double(row[x]));
        if (x > 0) f.largestStep = std::max(f.largestStep, std::fabs(double(row[x]) - double(row[x - 1])));
    }
    return f;
}

// Every row through the glow of `view` against the source's.
void expectSoft(const Image& src, const Image& view) {
    ASSERT_EQ(view.width, kW);
    ASSERT_EQ(view.height, kH);
    for (int y = 8; y <= 32; ++y) {
        const RowFigures s = rowOf(src, y), v = rowOf(view, y);
        EXPECT_LE(v.largestStep, 1.5 * s.largestStep) << "row " << y;
        EXPECT_GE(v.darkest, s.darkest - 1e-6) << "row " << y;
    }
}

TEST(GlowWarp, EyeViewsKeepASteepGlowSoft) {
    Image src, depth;
    glow(src, depth);
    struct Case {
        const char* name;
        double parallax, dx;
    };
    const Case kCases[] = {
        {"left eye", 20.0, +1.0},
        {"right eye", 20.0, -1.0},
        {"left eye, parallax 40", 40.0, +1.0},
        {"right eye, parallax 60", 60.0, -1.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Image eye = src;
        lve::renderEyeHorizontal(src, depth, eye, c.parallax, lve::medianValue(depth), c.dx, 0.0);
        expectSoft(src, eye);
    }
}

TEST(GlowWarp, ParallaxMotionFramesKeepASteepGlowSoft) {
    Image src, depth;
    glow(src, depth);
    lve::LVParams p;
    // File > Export Parallax Motion: amplitude 3, frames of a sweep of 30, mono and both eyes.
    for (int frame : {4, 8, 15, 23, 27})
        for (double offset : {0.0, +1.0, -1.0}) {
            SCOPED_TRACE(testing::Message() << "frame " << frame << " eye offset " << offset);
            Image out;
            lve::renderWiggleFrame(src, depth, frame, 30, 3.0, lve::medianValue(depth), p, out, nullptr,
                                   nullptr, nullptr, offset);
            expectSoft(src, out);
        }
}

} // namespace
