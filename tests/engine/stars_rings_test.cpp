// The median rings around a centre, read through a table of offsets by ring
// and grown from the rings asked before, give the very bits of scanning the
// square around the centre with a square root per pixel: at the middle, the
// edges and the corners, for every radius, over noise, over many equal values
// and over a plane with holes of NaN. The pixels of a thin ring are appended
// as that scan meets them, inside the plane and by its edges.
#include "lv_stars_likeness.h"
#include "lv_stars_profile.h"
#include "lv_stars_rings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using lve::stars_detail::LikenessField;
using lve::stars_detail::Rings;
using lve::stars_detail::ringsAround;

struct Scanned {
    std::vector<double> level, radius;
};

// The rings as the square's scan gives them: a square root per pixel, each
// ring's values in raster order, its median the upper one of an even count.
Scanned scanned(const LikenessField& field, int px, int py, int R) {
    const int w = field.width, h = field.height;
    std::vector<std::vector<float>> values(size_t(R) + 1);
    std::vector<double> distance(size_t(R) + 1, 0.0);
    const int reach2 = (R + 1) * (R + 1);
    for (int y = std::max(py - R, 0); y <= std::min(py + R, h - 1); ++y)
        for (int x = std::max(px - R, 0); x <= std::min(px + R, w - 1); ++x) {
            const int d2 = (x - px) * (x - px) + (y - py) * (y - py);
            if (d2 >= reach2) continue;
            const double d = std::sqrt(double(d2));
            const int r = std::min(int(d), R);
            values[size_t(r)].push_back(field.brightest[size_t(y) * size_t(w) + size_t(x)]);
            distance[size_t(r)] += d;
        }
    Scanned out;
    for (int r = 0; r <= R; ++r) {
        std::vector<float>& v = values[size_t(r)];
        if (v.empty()) break;
        const size_t k = v.size() / 2;
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
        out.level.push_back(v[k]);
        out.radius.push_back(distance[size_t(r)] / double(v.size()));
    }
    return out;
}

// The levels of every ring, asked from the outermost in (each is worked out when first asked for),
// and the radii.
Scanned read(Rings& rings) {
    Scanned out;
    out.level.resize(rings.size());
    for (size_t r = rings.size(); r-- > 0;) out.level[r] = rings.level(r);
    for (size_t r = 0; r < rings.size(); ++r) out.radius.push_back(rings.radius(r));
    return out;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

enum class Plane { Noise, FewLevels, Holes };

std::vector<float> plane(Plane kind, int w, int h) {
    std::mt19937 rng(uint32_t(w * 7919 + h) + uint32_t(kind));
    std::vector<float> p(size_t(w) * size_t(h));
    for (float& v : p) {
        const float u = float(rng() >> 8) / float(1 << 24);
        switch (kind) {
        case Plane::Noise:
            v = u;
            break;
        case Plane::FewLevels:
            v = std::floor(u * 3.0f) * 0.25f;
            break; // many equal values, zeros among them
        case Plane::Holes:
            v = u < 0.05f ? std::numeric_limits<float>::quiet_NaN() : u;
            break;
        }
    }
    return p;
}

struct Case {
    const char* name;
    Plane kind;
};

class RingsAround : public ::testing::TestWithParam<Case> {};

TEST_P(RingsAround, GiveTheScansBitsAtEveryCentreAndRadius) {
    const int w = 61, h = 47;
    const std::vector<float> values = plane(GetParam().kind, w, h);
    LikenessField field;
    field.brightest = values.data();
    field.width = w;
    field.height = h;
    const int centres[][2] = {{30, 23}, {0, 0}, {w - 1, h - 1}, {0, h - 1}, {3, 20}, {w - 2, 5}, {30, 1}};
    for (const auto& c : centres)
        for (int R = 0; R <= 70; R += (R < 12 ? 1 : 7)) {
            const Scanned want = scanned(field, c[0], c[1], R);
            Rings once;
            ringsAround(field, c[0], c[1], R, once);
            const Scanned got = read(once);
            EXPECT_TRUE(sameBits(got.level, want.level)) << c[0] << "," << c[1] << " R " << R;
            EXPECT_TRUE(sameBits(got.radius, want.radius)) << c[0] << "," << c[1] << " R " << R;
            // Grown from a smaller radius (some of whose levels were asked for already), and cut
            // back from a larger one.
            for (const int before : {R / 3, R + 9}) {
                Rings grown;
                ringsAround(field, c[0], c[1], before, grown);
                for (size_t r = 0; r < grown.size(); r += 2) grown.level(r);
                ringsAround(field, c[0], c[1], R, grown);
                const Scanned again = read(grown);
                EXPECT_TRUE(sameBits(again.level, want.level))
                    << c[0] << "," << c[1] << " R " << before << "->" << R;
                EXPECT_TRUE(sameBits(again.radius, want.radius))
                    << c[0] << "," << c[1] << " R " << before << "->" << R;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Planes, RingsAround,
                         ::testing::Values(Case{"Noise", Plane::Noise}, Case{"FewLevels", Plane::FewLevels},
                                           Case{"Holes", Plane::Holes}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// A ring's pixels as the scan of the square around the centre meets them, cut by the plane's edges.
std::vector<float> squareScan(const std::vector<float>& plane, int w, int h, int px, int py, int in,
                              int out) {
    std::vector<float> ring;
    for (int y = py - out; y <= py + out; ++y)
        for (int x = px - out; x <= px + out; ++x) {
            const int d2 = (x - px) * (x - px) + (y - py) * (y - py);
            if (d2 < in * in || d2 > out * out || x < 0 || y < 0 || x >= w || y >= h) continue;
            ring.push_back(plane[size_t(y) * size_t(w) + size_t(x)]);
        }
    return ring;
}

TEST(RingOffsets, AppendTheSquaresPixelsInItsOrderInsideAndByTheEdges) {
    const int w = 61, h = 47;
    const std::vector<float> values = plane(Plane::Noise, w, h);
    for (const auto& radii : {std::pair{0, 0}, std::pair{2, 4}, std::pair{7, 9}, std::pair{12, 14}})
        for (int py = 0; py < h; py += 3)
            for (int px = 0; px < w; px += 2) {
                std::vector<float> got = {-1.0f}; // appended after what the list holds
                lve::stars_detail::appendRing([&](size_t i) { return values[i]; }, w, h, px, py,
                                              lve::stars_detail::RingOffsets::of(radii.first, radii.second),
                                              got);
                std::vector<float> want = squareScan(values, w, h, px, py, radii.first, radii.second);
                want.insert(want.begin(), -1.0f);
                ASSERT_EQ(got, want) << px << "," << py << " rings " << radii.first << ".." << radii.second;
            }
}

} // namespace
