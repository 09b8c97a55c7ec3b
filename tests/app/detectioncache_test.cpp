// Classical detection with its threshold-free planes kept (StarDetectionCache) finds exactly what a
// detection from scratch finds: on real photographs through a row of threshold, floor, edge, cap and
// erasure changes; on a small field whose changes of what the planes are built from (background
// scale, largest radius, size, channels) must not be served from the kept planes; and in the window,
// where a threshold typed into the Stars tab leaves the stars, the starless base and the depth bit
// for bit those of a window that was given the value before its first pass. The photographs come
// from the installed stellarium-data package; without them those cases skip.
#include "QtBridge.h"
#include "lv_dsp.h"
#include "lv_engine.h"
#include "lv_stars.h"
#include "panel_widgets.h"
#include "pipeline_probe.h"
#include "real_sky.h"
#include "render_settle.h"
#include "star_bits.h"
#include "star_field.h"
#include "typed_row.h"
#include "window/MainWindow.h"
#include "window/RenderScheduler.h"
#include "window/panels/StarsPanel.h"
#include "window_test.h"

#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Runs lve::detectStars with and without a StarDetectionCache and demands the same bits from both.
// fresh() gives the reference from a run without a cache, expectSame() compares stars and starless
// image with it, and differ() rejects cases whose change would not show in the result. The library
// tests carry one cache, or one kept lightness, from step to step, so each step starts from what
// the step before left. The window test compares a MainWindow that kept its state with a second
// one whose kept state is cleared before prepareInputs() runs again.
struct Detection {
    std::vector<lve::Star> stars;
    lve::Image starless;
};

// No cache is passed, so nothing from an earlier call can reach this result. A null `erasures`
// means the detection runs without an erasure list.
Detection fresh(const lve::Image& image, const lve::StarDetectParams& p,
                const std::vector<lve::StarErasure>* erasures = nullptr) {
    Detection d;
    lve::detectStars(image, d.stars, d.starless, p, erasures);
    return d;
}

// The reference comes first and the result under test second. Floats are compared by their bits
// and not within a tolerance, so a difference in rounding alone fails.
void expectSame(const Detection& expected, const Detection& got) {
    lvtest::expectSameStarBits(got.stars, expected.stars);
    EXPECT_EQ(got.starless.width, expected.starless.width);
    EXPECT_EQ(got.starless.height, expected.starless.height);
    EXPECT_EQ(got.starless.channels, expected.starless.channels);
    EXPECT_TRUE(lvtest::sameFloatBits(got.starless.data, expected.starless.data));
}

// A guard, not a full comparison: of each star only x and spriteColour are read, then the starless
// bits. True proves a difference, while false could miss one in another star field. The size test
// comes first because the loop indexes both lists by the length of `a`.
bool differ(const Detection& a, const Detection& b) {
    if (a.stars.size() != b.stars.size()) return true;
    for (size_t i = 0; i < a.stars.size(); ++i)
        if (std::memcmp(&a.stars[i].x, &b.stars[i].x, sizeof(double)) != 0 ||
            a.stars[i].spriteColour != b.stars[i].spriteColour)
            return true;
    return !lvtest::sameFloatBits(a.starless.data, b.starless.data);
}

// Gives an empty image when the photograph is not installed; callers check usable() and skip.
lve::Image realPhotograph(const char* name) {
    const QString path = QString::fromLatin1(lvtest::kRealSkyPhotos) + QString::fromLatin1(name);
    if (!QFileInfo::exists(path)) return lve::Image();
    return lve_qt::fromQImage(QImage(path));
}

TEST(DetectionCache, RealPhotographsGiveTheBitsOfAFreshDetectionThroughARowOfChanges) {
    const lve::Image first = realPhotograph("n7000.png");
    const lve::Image second = realPhotograph("m42.png");
    if (!first.usable() || !second.usable()) GTEST_SKIP() << "stellarium-data photographs not installed";
    const std::vector<lve::StarErasure> erasures = {lvtest::disc(300, 310, 20, 6, 0),
                                                    lvtest::disc(700, 500, 30, 8, 1)};
    struct Step {
        const char* name;
        std::function<void(lve::StarDetectParams&)> change;
        bool erase;
    };
    // The changes add up, because one `p` runs through the row: "capped" still has the threshold
    // 3.0, the least brightness 0.03 and the edge values set before it. The threshold goes down to
    // 4.5, up to 9.0 and down to 3.0, so the kept planes are met from both directions.
    const Step kSteps[] = {
        {"defaults", [](lve::StarDetectParams&) {}, false},
        {"threshold down", [](lve::StarDetectParams& p) { p.threshold = 4.5f; }, false},
        {"threshold up", [](lve::StarDetectParams& p) { p.threshold = 9.0f; }, false},
        {"threshold low", [](lve::StarDetectParams& p) { p.threshold = 3.0f; }, false},
        {"least brightness", [](lve::StarDetectParams& p) { p.minBrightness = 0.03f; }, false},
        {"edges", [](lve::StarDetectParams& p) { p.edgeGlow = 2.0f, p.edgeSoftness = 0.5f; }, false},
        {"split and wipe",
         [](lve::StarDetectParams& p) { p.splitPersistence = 0.6f, p.companionWipe = 0.5f; }, false},
        {"capped", [](lve::StarDetectParams& p) { p.maxStars = 40; }, false},
        {"erasures", [](lve::StarDetectParams&) {}, true},
    };
    for (const lve::Image* image : {&first, &second}) {
        SCOPED_TRACE(image == &first ? "n7000" : "m42");
        // One cache for the whole row of an image: the first step finds it empty, the later ones
        // find what the steps before left. Declared inside the step loop, it would start empty
        // each time and no reuse would be tested.
        lve::StarDetectionCache cache;
        lve::StarDetectParams p = lve::starDetectParamsFor(lve::LVParams{});
        for (const Step& step : kSteps) {
            SCOPED_TRACE(step.name);
            step.change(p);
            const std::vector<lve::StarErasure>* list = step.erase ? &erasures : nullptr;
            Detection kept;
            lve::detectStars(*image, kept.stars, kept.starless, p, list, &cache);
            // Without this check the row would also pass if detectStars never kept anything.
            EXPECT_FALSE(cache.empty());
            expectSame(fresh(*image, p, list), kept);
        }
    }
}

TEST(DetectionCache, TheLightnessOfEachNewStarlessBaseKeptWhereItEqualsTheSourceIsMeasuredWhole) {
    const lve::Image photo = realPhotograph("n7000.png");
    if (!photo.usable()) GTEST_SKIP() << "stellarium-data photographs not installed";
    lve::StarDetectParams p = lve::starDetectParamsFor(lve::LVParams{});
    // Writes the threshold into the shared `p`, so the starless bases differ from one another by
    // the threshold alone.
    auto starless = [&](float threshold) {
        p.threshold = threshold;
        return fresh(photo, p).starless;
    };
    lve::Image grey = photo;
    grey.channels = 1;
    grey.kind = 0;
    // Cutting the data to one plane keeps the first channel's values, so the grey image has the
    // photograph's size but not its channel count.
    grey.data.resize(grey.planeSize());
    lve::Image small = lve::Image(200, 100, 1);
    // The order matters, since each step updates what the previous one left: the source itself, a
    // grey image and another size are each followed by a starless base, which must not inherit
    // anything from them.
    const struct {
        const char* name;
        lve::Image image;
    } kSteps[] = {{"starless at 6", starless(6.0f)}, {"starless at 4", starless(4.0f)},
                  {"starless at 9", starless(9.0f)}, {"the source itself", photo},
                  {"starless at 3", starless(3.0f)}, {"grey", grey},
                  {"another size", small},           {"starless at 5", starless(5.0f)}};
    // Both buffers outlive the loop, so every call after the first is given the previous step's
    // lightness to update. `photo` stays the source throughout, even for the grey and the small
    // image.
    std::vector<uint8_t> differs;
    lve::Image kept;
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.name);
        lve::updateLightness(step.image, photo, differs, kept);
        lve::Image whole;
        // The reference: the lightness of the same image measured in full into a new buffer.
        lve::getLightness(step.image, whole);
        EXPECT_EQ(kept.width, whole.width);
        EXPECT_EQ(kept.height, whole.height);
        EXPECT_TRUE(lvtest::sameFloatBits(kept.data, whole.data));
    }
}

// A field with clipped, welded stars (the kept planes include the clipped discs) and faint ones.
lve::Image clippedField(int width, int height, int kind) {
    lvtest::StarFieldSpec plan;
    plan.width = width;
    plan.height = height;
    plan.kind = kind;
    plan.count = 160;
    plan.seed = 75;
    plan.minAmplitude = 0.03;
    plan.maxAmplitude = 1.6;
    plan.minSigma = 0.7;
    plan.maxSigma = 3.5;
    plan.background = 0.06;
    plan.cloudAmplitude = 0.25;
    plan.clouds = 3;
    lve::Image image = lvtest::makeStarField(plan).image;
    // The first two stars lie 8 pixels apart on one axis and 1 on the other, close enough for
    // their discs to run together; the third stands alone.
    for (const lvtest::FieldStar& s :
         {lvtest::FieldStar{60, 60, 3.0, 4.0}, lvtest::FieldStar{68, 61, 3.0, 4.0},
          lvtest::FieldStar{150, 100, 2.5, 5.0}})
        lvtest::addGaussianStar(image, s);
    lvtest::SeededRandom noise(7);
    // The noise is never negative and is added before the cap, so a core already at 1.0 or more
    // ends at exactly 1.0 and stays flat. The fixed seed gives the same field on each call with
    // the same arguments.
    for (float& v : image.data) v = std::min(v + float(noise.uniform(0.0, 0.02)), 1.0f);
    return image;
}

TEST(DetectionCache, AChangeOfWhatTheKeptPlanesAreBuiltFromIsNotServedFromThem) {
    const lve::Image colour = clippedField(220, 170, 1);
    lve::StarDetectParams base;
    base.threshold = 4.0f;
    base.minBrightness = 0.05f;
    struct Case {
        const char* name;
        lve::Image image;
        std::function<void(lve::StarDetectParams&)> change;
    };
    lve::Image grey = colour;
    grey.channels = 1;
    grey.kind = 0;
    grey.data.resize(grey.planeSize());
    // Keeps the left 200 of the 220 columns. The row strides differ, so pixel x = 5, y = 2 goes
    // from index 445 to index 405.
    lve::Image cropped(200, 170, 1);
    for (int ch = 0; ch < 3; ++ch)
        for (int y = 0; y < 170; ++y)
            for (int x = 0; x < 200; ++x)
                cropped.plane(ch)[size_t(y) * 200 + size_t(x)] =
                    colour.plane(ch)[size_t(y) * 220 + size_t(x)];
    const Case kCases[] = {
        {"background scale", colour, [](lve::StarDetectParams& p) { p.backgroundScale = 12.0f; }},
        {"largest radius", colour, [](lve::StarDetectParams& p) { p.maxStarRadius = 4; }},
        {"channels", grey, [](lve::StarDetectParams&) {}},
        {"size", cropped, [](lve::StarDetectParams&) {}},
    };
    const Detection before = fresh(colour, base);
    ASSERT_GT(before.stars.size(), 20u);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::StarDetectParams changed = base;
        c.change(changed);
        const Detection expected = fresh(c.image, changed);
        // If the change left the result as it was, planes wrongly served from the cache would pass
        // unnoticed.
        ASSERT_TRUE(differ(expected, before)) << "the case changes nothing";
        lve::StarDetectionCache cache;
        Detection warm;
        // Fills the cache from the unchanged field first, so that the changed call below meets
        // planes that do not belong to it.
        lve::detectStars(colour, warm.stars, warm.starless, base, nullptr, &cache);
        expectSame(before, warm);
        Detection kept;
        lve::detectStars(c.image, kept.stars, kept.starless, changed, nullptr, &cache);
        expectSame(expected, kept);
    }
}

class DetectionCacheWindowTest : public lvtest::WindowDirTest {
protected:
    // Waits until no render is pending or running.
    static void settle(MainWindow& w) { lvtest::settleRenders(w, 60000); }
    // The photograph opened from disk, the window shown and active, its first renders done.
    static void open(MainWindow& w, const QString& path) {
        // Set before the image is opened, so that the first render already finds no starless
        // engine and no AI depth and takes the classical detection this test counts.
        lvtest::pipelineState(w.renderPipeline()).engines.starlessAvailable = [] { return false; };
        lvtest::pipelineState(w.renderPipeline()).engines.aiDepthPresent = [] { return false; };
        lvtest::openShownAndSettled(w, path, 60000);
    }
    // Types `value` into the threshold row's box and presses Return, as a user does.
    static void typeThreshold(MainWindow& w, double value) {
        lvtest::typeIntoRow(w, lvtest::found<QSlider>(w.starsTab(), "detectThresholdSlider"), value);
        settle(w);
    }
};

TEST_F(DetectionCacheWindowTest, ATypedThresholdGivesTheStarsStarlessAndDepthOfADetectionFromScratch) {
    QString path = QString::fromLatin1(lvtest::kRealSkyPhotos) + QStringLiteral("m8.png");
    if (!QFileInfo::exists(path)) {
        path = dir.filePath(QStringLiteral("field.png"));
        ASSERT_TRUE(lve_qt::toQImage(clippedField(300, 240, 1)).save(path));
    }
    MainWindow warm;
    open(warm, path);
    if (HasFatalFailure()) return;
    const size_t starsAtDefault = warm.renderPipeline().state().stars.size();
    // Both values go into the same warm window, so 8.0 starts from what the pass at 3.5 kept.
    for (const double typed : {3.5, 8.0}) {
        SCOPED_TRACE(typed);
        const int detections = warm.renderPipeline().state().counters.classicalDetections;
        typeThreshold(warm, typed);
        if (HasFatalFailure()) return;
        // Exactly one more detection: none would mean the typed value was ignored, two that the
        // work was done twice.
        ASSERT_EQ(warm.renderPipeline().state().counters.classicalDetections, detections + 1);
        EXPECT_FALSE(warm.renderPipeline().state().detectionCache.empty());
        // Only 3.5 has to change the number of stars; for 8.0 the comparison with the cold window
        // is the whole check.
        if (typed < 4.0) {
            EXPECT_NE(warm.renderPipeline().state().stars.size(), starsAtDefault)
                << "the threshold did not act";
        }
        // The same value in another window, detected again with nothing kept.
        MainWindow cold;
        open(cold, path);
        if (HasFatalFailure()) return;
        typeThreshold(cold, typed);
        if (HasFatalFailure()) return;
        // The slider may hold a rounded value, so both windows must stand at the same position
        // before their results are compared.
        ASSERT_EQ(lvtest::found<QSlider>(warm.starsTab(), "detectThresholdSlider")->value(),
                  lvtest::found<QSlider>(cold.starsTab(), "detectThresholdSlider")->value());
        // Nothing of the earlier pass kept: the detection's planes and the cue lightness measured anew.
        lvtest::pipelineState(cold.renderPipeline()).detectionCache.clear();
        // The keys are reset together with the data, so that prepareInputs() cannot take the pass
        // typeThreshold() has just run as still valid.
        lvtest::pipelineState(cold.renderPipeline()).detectionKey = 0;
        lvtest::pipelineState(cold.renderPipeline()).cueLightness = lve::Image();
        lvtest::pipelineState(cold.renderPipeline()).cueSumKey = 0;
        lvtest::pipelineState(cold.renderPipeline()).cueStructureGainKey = 0;
        // Must come after the resets and before the cold results are read, or the comparison would
        // use the earlier pass.
        cold.prepareInputs();
        const lve::Image coldDepth = cold.cachedDepth();
        lvtest::expectSameStarBits(warm.renderPipeline().state().stars, cold.renderPipeline().state().stars);
        EXPECT_TRUE(lvtest::sameFloatBits(warm.renderPipeline().baseImage().data,
                                          cold.renderPipeline().baseImage().data));
        EXPECT_TRUE(lvtest::sameFloatBits(warm.cachedDepth().data, coldDepth.data));
    }
}

} // namespace
