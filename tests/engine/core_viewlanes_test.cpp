// The 2-D warp's sixteen-lane loops (where the processor has AVX-512) give the bits of its eight-lane
// ones: views shifted along a slant, rolled, zoomed and limited, with and without the splat, on
// rows whose widths end at every place of a block of eight, over holes and depths that are not
// finite, and over gentle slopes whose sources land on long runs of neighbouring cells.
#include "lv_engine.h"
#include "lv_warp_surface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <random>

namespace {

using lve::Image;

// Patches of one depth, ramps and jumps (which open holes), now and then NaN or an infinity.
// z, or for a draw `odd` below `rate` NaN, below twice `rate` an infinity of either sign.
float withOddDepths(float z, double odd, double rate) {
    if (odd < rate) return std::numeric_limits<float>::quiet_NaN();
    if (odd < 2.0 * rate) return (odd < 1.5 * rate ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
    return z;
}

void fillScene(Image& src, Image& depth, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const size_t n = depth.planeSize();
    double z = u(rng);
    for (size_t i = 0; i < n; ++i) {
        const double pick = u(rng);
        if (pick < 0.06)
            z = u(rng);
        else if (pick < 0.4)
            z += (u(rng) - 0.5) * 0.2;
        depth.data[i] = withOddDepths(float(z), u(rng), 0.01);
        for (int c = 0; c < src.channels; ++c) src.plane(c)[i] = float(u(rng));
    }
}

void expectSameBits(const Image& a, const Image& b, const char* what) {
    ASSERT_EQ(a.data.size(), b.data.size()) << what;
    EXPECT_EQ(std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)), 0) << what;
}

struct EyeView {
    double parallax, dx, dy, maxDisparity, scale, cx, cy;
};

// The eye view of the scene, and its depths, rendered with the eight-lane loops and with the wider
// ones: the same bits.
void expectEightLaneBits(const Image& src, const Image& depth, const EyeView& v, bool splat) {
    Image views[2], viewDepths[2]; // [eight lanes, sixteen]
    for (int form = 0; form < 2; ++form) {
        std::optional<lve::detail::WarpEightLanes> eight;
        if (form == 0) eight.emplace();
        lve::renderEye2D(src, depth, views[form], v.parallax, 0.5, v.dx, v.dy, v.maxDisparity, v.scale, v.cx,
                         v.cy, splat, &viewDepths[form]);
    }
    expectSameBits(views[0], views[1], "view");
    expectSameBits(viewDepths[0], viewDepths[1], "view depth");
}

TEST(ViewLanes, SlantedRolledAndZoomedViewsAreTheEightLaneBits) {
    std::mt19937 rng(2026);
    struct Case {
        double parallax, dx, dy, maxDisparity, scale, cx, cy;
    };
    const Case kCases[] = {
        {24.0, 1.0, 0.0, 0.0, 0.0, -1.0, -1.0},  // level
        {30.0, 0.8, 0.6, 0.0, 0.0, -1.0, -1.0},  // rolled
        {40.0, 0.6, -0.8, 6.0, 0.0, -1.0, -1.0}, // rolled, limited
        {20.0, 0.7, 0.7, 0.0, 0.8, -1.0, -1.0},  // zoomed about the centre
        {60.0, -1.0, 0.3, 5.0, 1.5, 2.0, 1.0},   // zoomed off the centre, limited
        {10.0, 0.0, 1.0, 0.0, 4.0, -1.0, -1.0},  // strong zoom
    };
    const int kWidths[] = {1, 3, 7, 8, 9, 15, 16, 17, 23, 33, 66, 131};
    for (const int w : kWidths) {
        for (const Case& c : kCases) {
            for (const int kind : {1, 0}) {
                for (const bool splat : {true, false}) {
                    SCOPED_TRACE(testing::Message()
                                 << "width " << w << " parallax " << c.parallax << " dx " << c.dx << " dy "
                                 << c.dy << " limit " << c.maxDisparity << " scale " << c.scale << " kind "
                                 << kind << " splat " << splat);
                    const int h = 9;
                    Image src(w, h, kind), depth(w, h, 0);
                    fillScene(src, depth, rng);
                    expectEightLaneBits(src, depth,
                                        {c.parallax, c.dx, c.dy, c.maxDisparity, c.scale, c.cx, c.cy}, splat);
                }
            }
        }
    }
}

// Gentle slopes: neighbouring sources land side by side on long runs of cells, and the positions
// the view reads back cross source rows along a row; a step in the slope opens holes, and now and
// then a depth is not finite.
void fillSlope(Image& src, Image& depth, double tiltX, double tiltY, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int y = 0; y < depth.height; ++y)
        for (int x = 0; x < depth.width; ++x) {
            const size_t i = size_t(y) * size_t(depth.width) + size_t(x);
            double z = 0.3 + tiltX * x + tiltY * y;
            if (x > depth.width * 2 / 3) z += 0.25;
            depth.data[i] = withOddDepths(float(z), u(rng), 0.004);
            for (int c = 0; c < src.channels; ++c) src.plane(c)[i] = float(u(rng));
        }
}

TEST(ViewLanes, ViewsOfGentleSlopesAreTheEightLaneBits) {
    std::mt19937 rng(90);
    struct Case {
        double parallax, dx, dy, scale, tiltX, tiltY;
    };
    const Case kCases[] = {
        {3.0, 1.0, 0.0, 0.0, 0.004, 0.0},     // level, the slope across
        {4.0, 0.8, 0.6, 0.0, 0.003, 0.01},    // rolled
        {2.0, 0.3, 0.95, 0.05, 0.002, 0.02},  // nearly upright, slightly zoomed
        {5.0, -0.6, 0.8, 0.3, -0.003, 0.006}, // zoomed, the slope falling
    };
    const int kWidths[] = {19, 40, 77, 130};
    for (const int w : kWidths) {
        for (const Case& c : kCases) {
            for (const int kind : {1, 0}) {
                for (const bool splat : {true, false}) {
                    SCOPED_TRACE(testing::Message()
                                 << "width " << w << " parallax " << c.parallax << " dx " << c.dx << " dy "
                                 << c.dy << " scale " << c.scale << " kind " << kind << " splat " << splat);
                    const int h = 23;
                    Image src(w, h, kind), depth(w, h, 0);
                    fillSlope(src, depth, c.tiltX, c.tiltY, rng);
                    expectEightLaneBits(src, depth, {c.parallax, c.dx, c.dy, 0.0, c.scale, -1.0, -1.0},
                                        splat);
                }
            }
        }
    }
}

} // namespace
