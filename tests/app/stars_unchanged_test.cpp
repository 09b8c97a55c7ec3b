// Classical star detection gives, bit for bit, the stars, sprites and
// starless image pinned below for a table of photographs and settings: real
// photographs of the stellarium-data package (as they are, and a galaxy field
// enlarged until its stars are 15-20 pixels wide) and seeded synthetic fields.
// Faster forms of the detection must not change what it finds; a change of
// the detection itself changes these figures on purpose, and then they are
// pinned again (the test prints every case's figure).
#include "QtBridge.h"
#include "lv_engine.h"
#include "lv_stars.h"
#include "window/panels/StarsPanel.h"

#include "panel_host.h"
#include "real_sky.h"
#include "star_field.h"
#include "window_test.h"

#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// FNV-1a over bytes.
class Hash {
public:
    // Each byte is folded into the running state before the multiply, so the result depends on the
    // order of the bytes as well as their values. The unsigned 64-bit product wraps, which is well
    // defined.
    void bytes(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) {
            h_ ^= b[i];
            h_ *= 0x100000001b3ull;
        }
    }
    // Hashes the object's bytes as they lie in memory, so the width of T counts and 0.0 differs
    // from -0.0. Pass plain numbers one at a time: a struct with padding would bring in bytes of
    // unspecified value.
    template <class T> void value(const T& v) { bytes(&v, sizeof v); }
    // The length goes in first, so that neighbouring vectors cannot trade elements unnoticed:
    // lengths 3 and 1 hash differently from 2 and 2 even when the four floats are the same.
    void floats(const std::vector<float>& v) {
        value(v.size());
        if (!v.empty()) bytes(v.data(), v.size() * sizeof(float));
    }
    uint64_t result() const { return h_; }

private:
    // The starting value enters into every pinned figure, as does the multiplier above; changing
    // either means pinning the whole table again.
    uint64_t h_ = 0xcbf29ce484222325ull;
};

// Reduces a whole detection to one figure. Stars are hashed in the order of the vector, so the
// same stars in another order count as a change. Adding, dropping or reordering a field here
// alters the figures in kCases even if the detection is the same.
uint64_t hashOf(const std::vector<lve::Star>& stars, const lve::Image& starless) {
    Hash h;
    h.value(stars.size());
    for (const lve::Star& s : stars) {
        h.value(s.x);
        h.value(s.y);
        h.value(s.depth);
        h.value(s.brightness);
        h.value(s.distancePc);
        h.value(s.spriteX0);
        h.value(s.spriteY0);
        h.value(s.spriteW);
        h.value(s.spriteH);
        h.value(s.spriteChannels);
        // The cast fixes the flag at one byte of 0 or 1, whatever type the field has.
        h.value(uint8_t(s.excluded));
        h.floats(s.spriteColour);
        h.floats(s.spriteAlpha);
    }
    h.value(starless.width);
    h.value(starless.height);
    h.value(starless.channels);
    h.floats(starless.data);
    return h.result();
}

// A photograph that cannot be read gives an empty image instead of an error here; the width check
// in SetUp then reports it by name.
lve::Image photograph(const char* name) {
    const QImage q(QString::fromLatin1(lvtest::kRealSkyPhotos) + QString::fromLatin1(name));
    return q.isNull() ? lve::Image() : lve_qt::fromQImage(q);
}

// The square of side `side` about the photograph's centre, enlarged `times`
// times by bilinear interpolation: the stars become `times` times as wide.
lve::Image enlargedCentre(const lve::Image& src, int side, int times) {
    lve::Image out;
    // A source smaller than the square, including an empty one from a failed load, gives an empty
    // image, so no read below can leave the source.
    if (src.width < side || src.height < side) return out;
    out.width = out.height = side * times;
    out.channels = src.channels;
    out.kind = src.kind;
    out.data.assign(size_t(out.width) * size_t(out.height) * size_t(out.channels), 0.0f);
    const int ox = (src.width - side) / 2, oy = (src.height - side) / 2;
    const size_t inPlane = size_t(src.width) * size_t(src.height),
                 outPlane = size_t(out.width) * size_t(out.height);
    for (int c = 0; c < src.channels; ++c)
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                // Maps pixel centres to pixel centres. With side 160 and times 6, x = 4 gives 4.5
                // / 6 - 0.5 = 0.25, a quarter of the way from source pixel 0 to 1. At the borders
                // x = 0 gives about -0.42, clamped to 0, and x = 959 gives about 159.42, clamped
                // to 159.
                const double sx = std::clamp((x + 0.5) / times - 0.5, 0.0, double(side - 1));
                const double sy = std::clamp((y + 0.5) / times - 0.5, 0.0, double(side - 1));
                // The clamp has made sx and sy non-negative, so the cast rounds down. On the last
                // column x0 is side - 1 and x1 is held there too, which keeps the read inside the
                // square.
                const int x0 = int(sx), y0 = int(sy), x1 = std::min(x0 + 1, side - 1),
                          y1 = std::min(y0 + 1, side - 1);
                const double fx = sx - x0, fy = sy - y0;
                // Takes coordinates within the square and adds its offset in the source; the
                // channels lie as whole planes one after another.
                auto at = [&](int xx, int yy) {
                    return double(src.data[size_t(c) * inPlane + size_t(oy + yy) * size_t(src.width) +
                                           size_t(ox + xx)]);
                };
                // Blends along x on both rows, then along y, in double, so that rounding to float
                // happens once, at the store.
                const double v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                                 (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
                out.data[size_t(c) * outPlane + size_t(y) * size_t(out.width) + size_t(x)] = float(v);
            }
    return out;
}

// The seed is fixed so that each call with the same arguments asks for the same field, which the
// pinned figures rely on. The spacing follows the largest sigma: 2.5 asks for 10 pixels, 8 for 32.
lve::Image syntheticField(int kind, double minSigma, double maxSigma, int count) {
    lvtest::StarFieldSpec plan;
    plan.width = 900;
    plan.height = 600;
    plan.kind = kind;
    plan.count = count;
    plan.seed = 77;
    plan.minAmplitude = 0.03;
    plan.maxAmplitude = 1.0;
    plan.minSigma = minSigma;
    plan.maxSigma = maxSigma;
    plan.minSpacing = 4.0 * maxSigma;
    plan.background = 0.05;
    plan.cloudAmplitude = 0.3;
    plan.clouds = 6;
    return lvtest::makeStarField(plan).image;
}

struct Case {
    const char* image;
    const char* settings;
    uint64_t hash;
};

// Figures of the detection as it stands.
constexpr Case kCases[] = {
    {"n7000.png", "defaults", 0xb26b1f928f27eafdull},     // 30094 stars
    {"n7000.png", "faint", 0x92e69714ae618cd9ull},        // 45743 stars
    {"n7000.png", "strict", 0x073cfbfb139aa427ull},       // 413 stars
    {"m42.png", "defaults", 0xe6824944fcaa367bull},       // 366 stars
    {"pleiades.png", "defaults", 0xdf413e9dc1089bd1ull},  // 4380 stars
    {"pleiades.png", "hard", 0x4b967d50566703d2ull},      // 300 stars
    {"m20.png", "defaults", 0xc61c659e02a6ebc7ull},       // 3573 stars
    {"m16.png", "defaults", 0xf097cd272818d183ull},       // 11513 stars
    {"m33.png", "defaults", 0x3e8e0132b086e522ull},       // 3981 stars
    {"m33.png", "erased", 0x268ed0c1c1d89c1aull},         // 3981 stars
    {"m51-vasey.png", "defaults", 0x3206101a7778ad4aull}, // 6565 stars
    {"m51-vasey x6", "defaults", 0x040ce77368fb4c18ull},  // 84 stars
    {"m51-vasey x6", "faint", 0xa94bce6a9fb9717full},     // 1476 stars
    {"m33 x4", "defaults", 0xaf941804c5ee0cf2ull},        // 589 stars
    {"grey field", "defaults", 0x00f99d7e21667c60ull},    // 833 stars
    {"grey field", "wide", 0xd1b43c9da5faddf0ull},        // 833 stars
    {"colour field", "defaults", 0xaf21596db36f8f27ull},  // 833 stars
    {"big stars", "defaults", 0x0cace754783e3d48ull},     // 128 stars
    {"big stars", "faint", 0x66448bd00a8d5a88ull},        // 162 stars
};

// The table's images and settings, made once for every test here.
struct Inputs {
    std::map<std::string, lve::StarDetectParams> settings;
    std::map<std::string, lve::Image> images;
    std::vector<lve::StarErasure> erasures;
};

// Built on the first call and shared read-only afterwards. That call comes from SetUp, after the
// base fixture's own SetUp and the check for the photographs, so a skipped run builds nothing.
const Inputs& inputs() {
    static const Inputs made = [] {
        Inputs in;
        // The program's defaults, as in the star panel, and variations of them.
        lvtest::PanelHostStub host;
        StarsPanel panel(host);
        const lve::StarDetectParams defaults =
            lve::starDetectParamsFor(lve::LVParams{}, panel.starDetectParams());
        auto& settings = in.settings;
        settings["defaults"] = defaults;
        // Each variation starts again from the defaults; without the reset, the changes of the one
        // before would leak into the next.
        lve::StarDetectParams p = defaults;
        p.threshold = 1.2f;
        p.minBrightness = 0.02f;
        settings["faint"] = p;
        p = defaults;
        p.threshold = 9.0f;
        p.maxStarRadius = 8;
        p.backgroundScale = 12.0f;
        settings["strict"] = p;
        p = defaults;
        p.softEdges = false;
        // The cap shows in the table: the pleiades row with these settings has exactly 300 stars,
        // against 4380 with the defaults.
        p.maxStars = 300;
        settings["hard"] = p;
        p = defaults;
        p.edgeGlow = 2.5f;
        p.edgeSoftness = 2.0f;
        p.maxStarRadius = 80;
        settings["wide"] = p;
        // The parameters equal the defaults; what sets this case apart is the list of erasures,
        // which the table test passes only under this name.
        settings["erased"] = defaults;
        in.erasures = {lvtest::disc(300, 300, 40, 8, 0), lvtest::disc(600, 500, 60, 10, 1),
                       lvtest::disc(700, 200, 30, 5, 2)};
        auto& images = in.images;
        for (const char* name :
             {"n7000.png", "m42.png", "pleiades.png", "m20.png", "m16.png", "m33.png", "m51-vasey.png"})
            images[name] = photograph(name);
        // The enlargements read photographs from the map, so they must follow the loop that loads
        // them. Both come out 960 pixels square: 160 x 6 and 240 x 4.
        images["m51-vasey x6"] = enlargedCentre(images["m51-vasey.png"], 160, 6);
        images["m33 x4"] = enlargedCentre(images["m33.png"], 240, 4);
        images["grey field"] = syntheticField(0, 0.8, 2.5, 900);
        images["colour field"] = syntheticField(1, 0.8, 2.5, 900);
        images["big stars"] = syntheticField(1, 6.0, 8.0, 150);
        return in;
    }();
    return made;
}

// Returns 0 for a pair that is not in the table, so a step naming such a pair fails its comparison
// unless its hash happens to be 0.
uint64_t pinned(const char* image, const char* settings) {
    for (const Case& c : kCases)
        if (std::string(c.image) == image && std::string(c.settings) == settings) return c.hash;
    return 0;
}

class DetectionUnchanged : public lvtest::WindowTest {
protected:
    void SetUp() override {
        lvtest::WindowTest::SetUp();
        // One photograph stands for the package: if it is absent the test skips, but if it is
        // present and another is missing, the check below fails.
        if (!QFileInfo::exists(QString::fromLatin1(lvtest::kRealSkyPhotos) + QStringLiteral("n7000.png")))
            GTEST_SKIP() << "stellarium-data is not installed: no real photographs to detect stars on";
        for (const auto& [name, img] : inputs().images) ASSERT_GT(img.width, 0) << name;
    }
};

TEST_F(DetectionUnchanged, PinnedOnPhotographsAndFields) {
    const auto& settings = inputs().settings;
    const auto& images = inputs().images;
    const std::vector<lve::StarErasure>& erasures = inputs().erasures;
    int differing = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.image) + " / " + c.settings);
        // Looking up with at() throws on a name that inputs() did not make, so a misspelt row
        // cannot run on an empty image.
        const lve::Image& img = images.at(c.image);
        std::vector<lve::Star> stars;
        lve::Image starless;
        const bool erased = std::string(c.settings) == "erased";
        lve::detectStars(img, stars, starless, settings.at(c.settings), erased ? &erasures : nullptr);
        const uint64_t h = hashOf(stars, starless);
        // Printed in the form of a kCases row, ready to paste when pinning again; the padding to
        // 16 digits keeps leading zeros. The expectation below does not stop the loop, so the rows
        // after a mismatch are printed too.
        std::printf("    {\"%s\", \"%s\", 0x%016" PRIx64 "ull}, // %zu stars\n", c.image, c.settings, h,
                    stars.size());
        if (h != c.hash) ++differing;
        EXPECT_EQ(h, c.hash);
    }
    EXPECT_EQ(differing, 0);
}

// A threshold dragged back and forth, then the background scale and the
// largest radius changed, with the one cache the window keeps for the
// photograph: every detection is the one without a cache.
TEST_F(DetectionUnchanged, SameWithTheCacheOfADraggedThreshold) {
    const auto& settings = inputs().settings;
    struct Step {
        const char* image;
        const char* settings;
    };
    // The order matters: settings return after others have used the cache, as when n7000 goes back
    // to faint after strict, which also changes the background scale and the largest radius.
    // Entries left from earlier settings would show there.
    const Step steps[] = {{"n7000.png", "defaults"},    {"n7000.png", "faint"},    {"n7000.png", "defaults"},
                          {"n7000.png", "strict"},      {"n7000.png", "faint"},    {"m51-vasey x6", "faint"},
                          {"m51-vasey x6", "defaults"}, {"m51-vasey x6", "faint"}, {"big stars", "faint"},
                          {"big stars", "defaults"}};
    lve::StarDetectionCache cache;
    std::string cachedImage;
    // Both outputs are reused from step to step, so results left over from a longer list, such as
    // 45743 stars before 30094, would change the hash.
    std::vector<lve::Star> stars;
    lve::Image starless;
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.image) + " / " + s.settings);
        if (cachedImage != s.image) cache.clear(); // another photograph, as the window does
        cachedImage = s.image;
        // No erasures are passed, so a step with the erased settings would not match its pinned
        // figure.
        lve::detectStars(inputs().images.at(s.image), stars, starless, settings.at(s.settings), nullptr,
                         &cache);
        // The pinned figures come from runs without a cache, so equality here means the cache
        // changed nothing. After a deliberate change of the detection, this test fails until the
        // table is pinned again.
        EXPECT_EQ(hashOf(stars, starless), pinned(s.image, s.settings));
    }
}

} // namespace
