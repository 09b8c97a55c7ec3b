// Classical star detection on real photographs at the program's default
// settings (the star panel's sliders as built), checked against the Tycho-2
// stars projected with each photograph's reference plate solution: the stars
// a source extractor finds are found, and no star's sprite is much larger
// than those of the photograph's VT 9-10 stars unless a bright star lies
// inside it (a knot or patch of nebula around a faint star is none of its
// sprite). Every solved row of both reference tables is checked.
// The photographs come from the installed stellarium-data package and the
// stars from astrometry-data-tycho2-07-littleendian; without them the test
// says so and skips.
#include "QtBridge.h"
#include "lv_brightstars.h"
#include "lv_engine.h"
#include "lv_stars.h"
#include "window/panels/StarsPanel.h"

#include "panel_host.h"
#include "real_sky.h"
#include "window_test.h"

#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// What one detection looks like: its span (the box of its opaque sprite
// pixels) and its FWHM (from the area at half its peak).
struct DetectionShape {
    int span = 0;
    double fwhm = 0.0;
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1; // box of the opaque pixels
};

DetectionShape shapeOf(const lve::Star& s) {
    DetectionShape d;
    const int ch = std::max(s.spriteChannels, 1);
    if (s.spriteColour.size() < size_t(s.spriteW) * size_t(s.spriteH) * size_t(ch)) return d;
    int half = 0;
    d.x0 = INT32_MAX;
    d.y0 = INT32_MAX;
    d.x1 = d.y1 = INT32_MIN;
    for (int row = 0; row < s.spriteH; ++row)
        for (int col = 0; col < s.spriteW; ++col) {
            const size_t k = size_t(row) * size_t(s.spriteW) + size_t(col);
            const float a = s.spriteAlpha.empty() ? 1.0f : s.spriteAlpha[k];
            if (a < 0.5f) continue;
            d.x0 = std::min(d.x0, s.spriteX0 + col);
            d.x1 = std::max(d.x1, s.spriteX0 + col);
            d.y0 = std::min(d.y0, s.spriteY0 + row);
            d.y1 = std::max(d.y1, s.spriteY0 + row);
            float v = 0.0f;
            for (int c = 0; c < ch; ++c) v = std::max(v, s.spriteColour[k * size_t(ch) + size_t(c)]);
            if (v >= 0.5f * s.brightness) ++half;
        }
    if (d.x1 < d.x0) return d;
    d.span = std::max(d.x1 - d.x0, d.y1 - d.y0) + 1;
    d.fwhm = 2.0 * std::sqrt(double(std::max(half, 1)) / 3.14159265358979323846);
    return d;
}

// A catalog star counts where the 9 x 9 neighbourhood of its position lies
// on the photograph and holds no black pixel (black borders of a mosaic).
bool unmasked(const lve::Image& img, double x, double y) {
    const int cx = int(std::floor(x + 0.5)), cy = int(std::floor(y + 0.5));
    if (cx < 4 || cy < 4 || cx + 4 >= img.width || cy + 4 >= img.height) return false;
    for (int yy = cy - 4; yy <= cy + 4; ++yy)
        for (int xx = cx - 4; xx <= cx + 4; ++xx) {
            float m = 0.0f;
            for (int c = 0; c < img.channels; ++c)
                m = std::max(m, img.plane(c)[size_t(yy) * size_t(img.width) + size_t(xx)]);
            if (m <= 0.0f) return false;
        }
    return true;
}

struct SkyFigures {
    size_t detections = 0;
    double recall10 = 0.0, recall11 = 0.0;
    size_t catalog10 = 0;
    double typicalFootprint = 0.0; // median span of the sprites on Tycho-2 stars of 9 < VT <= 10
    DetectionShape largest;
    double largestX = 0.0, largestY = 0.0;
    std::vector<std::string> oversized; // spans over 2.5 typical with no bright star inside the sprite
    double largestOversized = 0.0;      // the largest of those, in typical spans
};

// Whether a catalog star lies inside the star's sprite box.
bool insideSprite(const lve::Star& s, const lvtest::SkyPixel& c) {
    return c.x >= s.spriteX0 - 0.5 && c.x <= s.spriteX0 + s.spriteW - 0.5 && c.y >= s.spriteY0 - 0.5 &&
           c.y <= s.spriteY0 + s.spriteH - 0.5;
}

SkyFigures measure(const lve::Image& img, const std::vector<lve::Star>& stars,
                   const std::vector<lvtest::SkyPixel>& catalog,
                   const std::vector<lvtest::SkyPixel>& bright) {
    SkyFigures f;
    std::vector<const lve::Star*> drawn;
    for (const lve::Star& s : stars)
        if (!s.excluded) drawn.push_back(&s);
    f.detections = drawn.size();
    // Detections sorted by column for the 2-pixel match.
    std::sort(drawn.begin(), drawn.end(), [](const lve::Star* a, const lve::Star* b) { return a->x < b->x; });
    auto nearest = [&](double x, double y) -> const lve::Star* {
        auto it = std::lower_bound(drawn.begin(), drawn.end(), x - 2.0,
                                   [](const lve::Star* s, double v) { return s->x < v; });
        const lve::Star* best = nullptr;
        double bestD = 2.0;
        for (; it != drawn.end() && (*it)->x <= x + 2.0; ++it) {
            const double d = std::hypot((*it)->x - x, (*it)->y - y);
            if (d <= bestD) {
                bestD = d;
                best = *it;
            }
        }
        return best;
    };
    size_t n10 = 0, hit10 = 0, n11 = 0, hit11 = 0;
    std::vector<double> footprints;
    for (const lvtest::SkyPixel& c : catalog) {
        if (c.vt > 11.0f || !unmasked(img, c.x, c.y)) continue;
        const lve::Star* s = nearest(c.x, c.y);
        ++n11;
        if (s) {
            ++hit11;
            if (c.vt > 9.0f && c.vt <= 10.0f) footprints.push_back(shapeOf(*s).span);
        }
        if (c.vt <= 10.0f) {
            ++n10;
            if (s) ++hit10;
        }
    }
    f.catalog10 = n10;
    f.recall10 = n10 ? double(hit10) / double(n10) : 1.0;
    f.recall11 = n11 ? double(hit11) / double(n11) : 1.0;
    if (!footprints.empty()) {
        std::nth_element(footprints.begin(), footprints.begin() + std::ptrdiff_t(footprints.size() / 2),
                         footprints.end());
        f.typicalFootprint = footprints[footprints.size() / 2];
    }
    for (const lve::Star* s : drawn) {
        const DetectionShape d = shapeOf(*s);
        if (d.span > f.largest.span) {
            f.largest = d;
            f.largestX = s->x;
            f.largestY = s->y;
        }
        if (f.typicalFootprint > 0.0 && d.span > 2.5 * f.typicalFootprint) {
            bool holdsBright = false;
            for (const lvtest::SkyPixel& c : catalog)
                holdsBright = holdsBright || (c.vt <= 8.5f && insideSprite(*s, c));
            for (const lvtest::SkyPixel& c : bright) holdsBright = holdsBright || insideSprite(*s, c);
            if (!holdsBright) {
                char text[160];
                std::snprintf(text, sizeof text, "%d px (%.1f x) at (%.0f, %.0f) b %.3f box %d-%d,%d-%d",
                              d.span, d.span / f.typicalFootprint, s->x, s->y, s->brightness, d.x0, d.x1,
                              d.y0, d.y1);
                f.oversized.push_back(text);
                f.largestOversized = std::max(f.largestOversized, d.span / f.typicalFootprint);
            }
        }
    }
    return f;
}

// The stars of the program's bright-star table (V <= 5) as a catalog to project.
lvtest::TychoStars brightStarTable() {
    lvtest::TychoStars out;
    const double d2r = 3.14159265358979323846 / 180.0;
    for (const lve::BrightStar& b : lve::s_lvBrightStars) {
        double ra = 0.0, dec = 0.0;
        lve::brightStarPositionAt(b, 2000.0, ra, dec);
        out.x.push_back(std::cos(dec * d2r) * std::cos(ra * d2r));
        out.y.push_back(std::cos(dec * d2r) * std::sin(ra * d2r));
        out.z.push_back(std::sin(dec * d2r));
        out.vt.push_back(b.vmag);
    }
    return out;
}

// Places on a photograph that hold no star: a knot of nebula, galaxies. No
// star much larger than the photograph's VT 9-10 stars is drawn over the
// place, and, where `clear` is above 0, no star at all is centred within
// `clear` px of it (a galaxy's core is as small as a bright star's sprite).
struct NoStarPlace {
    const char* photograph;
    double x, y;
    const char* what;
    double clear;
};
constexpr NoStarPlace kNoStarPlaces[] = {
    {"m16.png", 344, 474, "knot of nebula", 0.0},
    {"coma_cluster.png", 927, 25, "core of a bright galaxy", 3.0},
    {"coma_cluster.png", 934, 30, "core of the bright galaxy beside it", 3.0},
};

// Bright stars clipped at their core in bright nebulosity, each one star (not
// one per piece of its clipped core) at its catalog position (the Tycho-2
// star of VT <= 8 within 3 px of the place).
struct OneStarPlace {
    const char* photograph;
    double x, y;
    const char* what;
};
constexpr OneStarPlace kOneStarPlaces[] = {
    {"m20.png", 228, 190, "VT 7.4 star with an orange halo in blue nebulosity"},
};

class RealSkyStars : public lvtest::WindowTest {};

TEST_F(RealSkyStars, FindsTheCatalogStarsAndNoNebula) {
    std::vector<lvtest::RealSkyRef> refs = lvtest::readRealSkyRefs(lvtest::kRealSkyRefs);
    ASSERT_FALSE(refs.empty()) << lvtest::kRealSkyRefs;
    const std::vector<lvtest::RealSkyRef> more = lvtest::readRealSkyRefs(lvtest::kRealSkyRefsMore);
    ASSERT_FALSE(more.empty()) << lvtest::kRealSkyRefsMore;
    refs.insert(refs.end(), more.begin(), more.end());
    if (!QFileInfo::exists(QString::fromLatin1(lvtest::kRealSkyPhotos) + QStringLiteral("m42.png")))
        GTEST_SKIP() << "stellarium-data is not installed: no real photographs to detect stars on";
    const lvtest::TychoStars tycho = lvtest::readTychoStars(lvtest::kTychoIndex);
    if (tycho.empty()) GTEST_SKIP() << "astrometry-data-tycho2-07-littleendian is not installed: no catalog";
    const lvtest::TychoStars brightTable = brightStarTable();

    // The program's defaults: the star panel's sliders as it builds them, the record's star fields.
    lvtest::PanelHostStub host;
    StarsPanel panel(host);
    const lve::StarDetectParams params = lve::starDetectParamsFor(lve::LVParams{}, panel.starDetectParams());

    int solved = 0;
    for (const lvtest::RealSkyRef& ref : refs) {
        if (!ref.solved) continue;
        ++solved;
        SCOPED_TRACE(ref.name);
        const QImage q(QString::fromLatin1(lvtest::kRealSkyPhotos) + QString::fromStdString(ref.name));
        ASSERT_FALSE(q.isNull());
        const lve::Image img = lve_qt::fromQImage(q);
        ASSERT_EQ(img.width, ref.width);
        std::vector<lve::Star> stars;
        lve::Image starless;
        lve::detectStars(img, stars, starless, params);
        const std::vector<lvtest::SkyPixel> catalog = lvtest::catalogOnImage(ref, tycho, 11.0);
        const SkyFigures f = measure(img, stars, catalog, lvtest::catalogOnImage(ref, brightTable, 5.0));
        std::printf("%-18s detections %6zu  recall VT<=10 %.2f (of %zu, floor %.2f)  VT<=11 %.2f  "
                    "footprint %.0f  largest %d px at (%.0f, %.0f)  oversized %zu\n",
                    ref.name.c_str(), f.detections, f.recall10, f.catalog10, ref.image2xyRecallVt10 - 0.03,
                    f.recall11, f.typicalFootprint, f.largest.span, f.largestX, f.largestY,
                    f.oversized.size());
        for (const std::string& o : f.oversized)
            std::printf("%-18s oversized: %s\n", ref.name.c_str(), o.c_str());
        EXPECT_GE(f.recall10, ref.image2xyRecallVt10 - 0.03);
        EXPECT_GT(f.typicalFootprint, 0.0);
        EXPECT_LE(f.oversized.size(), 2u)
            << f.oversized.size() << " sprites over 2.5 x the footprint " << f.typicalFootprint
            << " of the VT 9-10 stars with no bright star inside, the first "
            << (f.oversized.empty() ? std::string() : f.oversized.front());
        EXPECT_LE(f.largestOversized, 4.0);
        for (const OneStarPlace& place : kOneStarPlaces) {
            if (ref.name != place.photograph) continue;
            const lvtest::SkyPixel* at = nullptr;
            for (const lvtest::SkyPixel& c : catalog)
                if (c.vt <= 8.0f && std::hypot(c.x - place.x, c.y - place.y) <= 3.0) at = &c;
            ASSERT_NE(at, nullptr) << place.what;
            int near = 0, on = 0;
            for (const lve::Star& s : stars) {
                if (s.excluded) continue;
                const double d = std::hypot(s.x - at->x, s.y - at->y);
                near += d <= 5.0;
                on += d <= 2.0;
            }
            EXPECT_EQ(on, 1) << place.what << " at (" << at->x << ", " << at->y << ")";
            EXPECT_EQ(near, 1) << place.what << " at (" << at->x << ", " << at->y << ")";
        }
        for (const NoStarPlace& place : kNoStarPlaces) {
            if (ref.name != place.photograph) continue;
            for (const lve::Star& s : stars) {
                if (s.excluded) continue;
                const DetectionShape d = shapeOf(s);
                EXPECT_FALSE(place.x >= d.x0 - 1 && place.x <= d.x1 + 1 && place.y >= d.y0 - 1 &&
                             place.y <= d.y1 + 1 && d.span > 1.5 * f.typicalFootprint)
                    << "a " << d.span << " px star at (" << s.x << ", " << s.y << ") drawn over the "
                    << place.what << " at (" << place.x << ", " << place.y << ")";
                EXPECT_FALSE(std::hypot(s.x - place.x, s.y - place.y) <= place.clear)
                    << "a " << d.span << " px star at (" << s.x << ", " << s.y << ") on the " << place.what
                    << " at (" << place.x << ", " << place.y << ")";
            }
        }
    }
    EXPECT_EQ(solved, 20);
}

} // namespace
