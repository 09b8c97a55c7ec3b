// The horizontal warp's sixteen-lane loops (where the processor has AVX-512) give the bits of its
// eight-lane ones: both eyes of a band (cells and positions of the pair, the gather of every plane,
// the surfaces' fills) and the fills of spans, on rows whose widths end at every place of a block of
// sixteen, with folds, stretches, squeezes, holes, limits and depths that are not finite.
#include "lv_engine.h"
#include "lv_stereo_internal.h"
#include "lv_warp_surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace {

using lve::Image;

// Runs of one depth (whole spans moved by one shift), smooth ramps (stretched and squeezed surfaces
// under smooth light), jumps, and now and then NaN or an infinity.
void fillRow(float* depth, float* light, int w, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    double z = u(rng), l = u(rng);
    for (int x = 0; x < w; ++x) {
        const double pick = u(rng);
        if (pick < 0.05)
            z = u(rng);
        else if (pick < 0.45)
            z += (u(rng) - 0.5) * 0.3;
        l += (u(rng) - 0.5) * (u(rng) < 0.1 ? 0.4 : 0.02);
        depth[x] = float(z);
        light[x] = float(l);
        const double odd = u(rng);
        if (odd < 0.01)
            depth[x] = std::numeric_limits<float>::quiet_NaN();
        else if (odd < 0.02)
            depth[x] = (odd < 0.015 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
    }
}

void expectSameBits(const Image& a, const Image& b, const char* what) {
    ASSERT_EQ(a.data.size(), b.data.size()) << what;
    EXPECT_EQ(std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)), 0) << what;
}

// Both eyes of rows [0, h) with the eight-lane loops ([0]) and the sixteen-lane ones ([1]); the
// planes of each eye are the ones its mask asks for.
bool renderBothWays(const Image& src, const Image& depth, int h, double parallax, double maxDisparity,
                    unsigned leftPlanes, unsigned rightPlanes, Image (&eyes)[2][2],
                    Image (&eyeDepths)[2][2]) {
    for (int form = 0; form < 2; ++form) {
        const lve::detail::EyeBand left{&eyes[form][0], leftPlanes, &eyeDepths[form][0]};
        const lve::detail::EyeBand right{&eyes[form][1], rightPlanes, &eyeDepths[form][1]};
        std::optional<lve::detail::WarpEightLanes> eight;
        if (form == 0) eight.emplace();
        if (!lve::detail::renderEyePairRows(src, depth, 0, h, parallax, 0.5, maxDisparity, left, right))
            return false;
    }
    return true;
}

const int kWidths[] = {1, 3, 8, 15, 16, 17, 31, 33, 64, 65, 66, 79, 81, 129, 130, 203, 301};

TEST(WarpLanes, BothEyesOfABandAreTheEightLaneBits) {
    std::mt19937 rng(90);
    struct Case {
        double parallax, maxDisparity;
        unsigned leftPlanes, rightPlanes;
    };
    const Case kCases[] = {
        {24.0, 0.0, 1u, 6u}, {40.0, 6.0, 7u, 7u}, {9.0, 0.0, 7u, 2u}, {300.0, 0.0, 5u, 3u}};
    for (const int w : kWidths) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message()
                         << "width " << w << " parallax " << c.parallax << " limit " << c.maxDisparity);
            const int h = 5;
            Image src(w, h, 1), depth(w, h, 0);
            for (int y = 0; y < h; ++y) {
                const size_t row = size_t(y) * size_t(w);
                fillRow(depth.data.data() + row, src.data.data() + row, w, rng);
                for (int ch = 1; ch < 3; ++ch)
                    for (int x = 0; x < w; ++x)
                        src.plane(ch)[row + size_t(x)] = src.plane(0)[row + size_t(x)] + 0.03f * float(ch);
            }
            Image eyes[2][2], eyeDepths[2][2]; // [eight lanes, sixteen][left, right]
            ASSERT_TRUE(renderBothWays(src, depth, h, c.parallax, c.maxDisparity, c.leftPlanes, c.rightPlanes,
                                       eyes, eyeDepths));
            for (int e = 0; e < 2; ++e) {
                const unsigned planes = e == 0 ? c.leftPlanes : c.rightPlanes;
                const size_t n = eyes[0][e].planeSize();
                for (int ch = 0; ch < 3; ++ch) {
                    if (!((planes >> ch) & 1u)) continue; // the planes not asked for are not written
                    EXPECT_EQ(std::memcmp(eyes[0][e].plane(ch), eyes[1][e].plane(ch), n * sizeof(float)), 0)
                        << "eye " << e << ", plane " << ch;
                }
                expectSameBits(eyeDepths[0][e], eyeDepths[1][e], "warped depth");
            }
        }
    }
}

TEST(WarpLanes, SqueezedRowsAreTheEightLaneBits) {
    // Depth ramps steep enough that two to ten neighbouring sources land on one cell (the nearest of
    // them takes it), shifted the other way in the other eye (stretched), with slight noise that
    // changes which of them is nearest; over edges (no surface) and smooth surfaces, with a limit too.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    struct Case {
        double parallax, slope, maxDisparity, light;
    };
    const Case kCases[] = {{12.0, 0.12, 0.0, 0.3},
                           {24.0, 0.06, 0.0, 0.0},
                           {40.0, 0.045, 0.0, 0.3},
                           {12.0, 0.15, 4.0, 0.3},
                           {200.0, 0.0098, 0.0, 0.3}};
    for (const int w : kWidths) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message() << "width " << w << " parallax " << c.parallax << " slope "
                                            << c.slope << " limit " << c.maxDisparity);
            const int h = 4;
            Image src(w, h, 1), depth(w, h, 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const size_t i = size_t(y) * size_t(w) + size_t(x);
                    const double sign = y % 2 ? 1.0 : -1.0;
                    depth.data[i] = float(0.5 + sign * c.slope * (x - w / 2) + 0.2 * c.slope * noise(rng));
                    for (int ch = 0; ch < 3; ++ch)
                        src.plane(ch)[i] = float(0.1 * ch + (x % 2 ? c.light : 0.0) + 0.001 * x);
                }
            Image eyes[2][2], eyeDepths[2][2]; // [eight lanes, sixteen][left, right]
            ASSERT_TRUE(renderBothWays(src, depth, h, c.parallax, c.maxDisparity, 7u, 7u, eyes, eyeDepths));
            for (int e = 0; e < 2; ++e) {
                expectSameBits(eyes[0][e], eyes[1][e], "view");
                expectSameBits(eyeDepths[0][e], eyeDepths[1][e], "warped depth");
            }
        }
    }
}

TEST(WarpLanes, SurfaceFillsOfSpansAreTheEightLaneFills) {
    std::mt19937 rng(16);
    size_t fillsSeen = 0;
    for (const int w : kWidths) {
        for (const double perDepth : {6.0, -6.0, 1.5}) {
            for (const double limit : {0.0, 2.5}) {
                SCOPED_TRACE(testing::Message()
                             << "width " << w << " shift " << perDepth << " limit " << limit);
                Image img(w, 1, 0);
                std::vector<float> depth(static_cast<size_t>(w));
                fillRow(depth.data(), img.data.data(), w, rng);
                const lve::detail::SurfaceRow row{&img, 0, depth.data()};
                // The whole row, and spans that start and end at every place of the last block.
                for (int from = 0; from < std::min(w, 3); ++from) {
                    for (int cut = 0; cut < std::min(w - from, 17); cut += 3) {
                        const int to = w - cut;
                        std::vector<int> index[2];
                        std::vector<float> zb[2];
                        std::vector<lve::detail::SurfaceFill> fills[2];
                        for (int form = 0; form < 2; ++form) {
                            std::vector<int> t(static_cast<size_t>(w));
                            std::vector<double> pos;
                            for (int x = 0; x < w; ++x) {
                                double shift = (double(depth[size_t(x)]) - 0.5) * perDepth;
                                if (limit > 0.0) shift = std::clamp(shift, -limit, limit);
                                const double f = std::floor(double(x) + shift + 0.5);
                                t[size_t(x)] = f >= 0.0 && f < double(w) ? int(f) : -1;
                            }
                            lve::detail::surfaceSpanPositions(row, perDepth, 0.5, limit, pos, t.data(), from,
                                                              to);
                            index[form].assign(size_t(w), -1);
                            zb[form].assign(size_t(w), -1e30f);
                            for (int x = from; x < to; ++x) {
                                const int c = t[size_t(x)];
                                if (c >= 0 && depth[size_t(x)] > zb[form][size_t(c)]) {
                                    zb[form][size_t(c)] = depth[size_t(x)];
                                    index[form][size_t(c)] = x;
                                }
                            }
                            if (form == 0) {
                                const lve::detail::WarpEightLanes eight;
                                lve::detail::surfaceSpanFills(row, pos, t.data(), index[0].data(),
                                                              zb[0].data(), fills[0], from, to);
                            } else {
                                lve::detail::surfaceSpanFills(row, pos, t.data(), index[1].data(),
                                                              zb[1].data(), fills[1], from, to);
                            }
                        }
                        EXPECT_EQ(index[0], index[1]);
                        EXPECT_EQ(std::memcmp(zb[0].data(), zb[1].data(), size_t(w) * sizeof(float)), 0);
                        ASSERT_EQ(fills[0].size(), fills[1].size());
                        for (size_t k = 0; k < fills[0].size(); ++k) {
                            EXPECT_EQ(fills[0][k].cell, fills[1][k].cell);
                            EXPECT_EQ(fills[0][k].a, fills[1][k].a);
                            EXPECT_EQ(std::memcmp(&fills[0][k].weight, &fills[1][k].weight, sizeof(float)),
                                      0);
                        }
                        fillsSeen += fills[0].size();
                    }
                }
            }
        }
    }
    EXPECT_GT(fillsSeen, 1000u) << "the rows must fill stretched and squeezed surfaces";
}

} // namespace
