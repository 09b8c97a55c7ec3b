/*
 * Checks how settings held in an lve::LVParams record are turned into the parameter structs for
 * star detection and for synthetic stars. Both tests walk a table: a case edits one field of a
 * fresh record, the conversion runs, and the case's own predicate reads the result. The detector
 * conversion also takes a second struct, whose values partly pass through and partly give way to
 * defaults. No image is processed here.
 */
#include "lv_engine.h"
#include "lv_stars.h"
#include "lv_synthstars.h"

#include <gtest/gtest.h>

namespace {

// Each record field reaches its detector setting; the panel's four settings
// come from the given detector record and the rest stay at their defaults.
TEST(StarSettingsFromRecord, DetectorTakesTheRecordFields) {
    struct Case {
        const char* name;
        // Plain function pointers, so the table's lambdas fit only as long as they capture
        // nothing.
        void (*edit)(lve::LVParams&);
        // Exact == on floats works because the predicate repeats the literal that edit stored; a
        // conversion that did arithmetic on the value could miss it by a rounding.
        bool (*check)(const lve::StarDetectParams&);
    };
    // The cluster split is a bool in the record but a number in the detector settings: true must
    // arrive as 0.6 and false as 0, hence a case for each state.
    const Case kCases[] = {
        {"companion wipe", [](lve::LVParams& p) { p.starCompanionWipe = 0.4f; },
         [](const lve::StarDetectParams& d) { return d.companionWipe == 0.4f; }},
        {"cluster split on", [](lve::LVParams& p) { p.starClusterSplit = true; },
         [](const lve::StarDetectParams& d) { return d.splitPersistence == 0.6f; }},
        {"cluster split off", [](lve::LVParams& p) { p.starClusterSplit = false; },
         [](const lve::StarDetectParams& d) { return d.splitPersistence == 0.0f; }},
        {"soft edges off", [](lve::LVParams& p) { p.starSoftEdges = false; },
         [](const lve::StarDetectParams& d) { return !d.softEdges; }},
        {"edge glow", [](lve::LVParams& p) { p.starEdgeGlow = 2.5f; },
         [](const lve::StarDetectParams& d) { return d.edgeGlow == 2.5f; }},
        {"edge softness", [](lve::LVParams& p) { p.starEdgeSoftness = 0.25f; },
         [](const lve::StarDetectParams& d) { return d.edgeSoftness == 0.25f; }},
    };
    lve::StarDetectParams panel;
    panel.backgroundScale = 9.0f;
    panel.threshold = 3.5f;
    panel.minBrightness = 0.05f;
    panel.maxStarRadius = 20;
    panel.maxStars = 7; // not a panel setting: back to the default
    // Read from a fresh struct rather than written as numbers, so the expectations follow when a
    // default changes.
    const lve::StarDetectParams defaults;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new record for each case keeps one edit from carrying over into the next.
        lve::LVParams p;
        c.edit(p);
        const lve::StarDetectParams d = lve::starDetectParamsFor(p, panel);
        EXPECT_TRUE(c.check(d));
        // These four must survive whichever record field the case edited.
        EXPECT_EQ(d.backgroundScale, 9.0f);
        EXPECT_EQ(d.threshold, 3.5f);
        EXPECT_EQ(d.minBrightness, 0.05f);
        EXPECT_EQ(d.maxStarRadius, 20);
        // The value went in as 7, so a plain copy of panel would show here.
        EXPECT_EQ(d.maxStars, defaults.maxStars);
        EXPECT_EQ(d.companionSpacing, defaults.companionSpacing);
        EXPECT_EQ(d.companionProminence, defaults.companionProminence);
        EXPECT_EQ(d.edgePadCap, defaults.edgePadCap);
    }
}

// This conversion takes the record alone, with no second struct to merge.
TEST(StarSettingsFromRecord, SyntheticStarsTakeTheRecordFields) {
    struct Case {
        const char* name;
        void (*edit)(lve::LVParams&);
        bool (*check)(const lve::SyntheticParams&);
    };
    const Case kCases[] = {
        {"limit magnitude", [](lve::LVParams& p) { p.starLimitMag = 12.5f; },
         [](const lve::SyntheticParams& s) { return s.limitMag == 12.5f; }},
        {"brightness", [](lve::LVParams& p) { p.starBrightness = 3.0f; },
         [](const lve::SyntheticParams& s) { return s.brightness == 3.0f; }},
        {"fwhm", [](lve::LVParams& p) { p.starFwhm = 2.25f; },
         [](const lve::SyntheticParams& s) { return s.fwhm == 2.25f; }},
        {"plane", [](lve::LVParams& p) { p.starPlane = 0.3f; },
         [](const lve::SyntheticParams& s) { return s.plane == 0.3f; }},
        {"depth range", [](lve::LVParams& p) { p.starDepthRange = 0.2f; },
         [](const lve::SyntheticParams& s) { return s.depthRange == 0.2f; }},
        {"exaggeration", [](lve::LVParams& p) { p.starDepthExaggeration = 2.0f; },
         [](const lve::SyntheticParams& s) { return s.exaggeration == 2.0f; }},
        {"depth scale", [](lve::LVParams& p) { p.starDepthScale = 1; },
         [](const lve::SyntheticParams& s) { return s.depthScale == 1; }},
        {"near", [](lve::LVParams& p) { p.starAbsNearPc = 10.0f; },
         [](const lve::SyntheticParams& s) { return s.nearPc == 10.0f; }},
        {"far", [](lve::LVParams& p) { p.starAbsFarPc = 800.0f; },
         [](const lve::SyntheticParams& s) { return s.farPc == 800.0f; }},
        {"faint boost", [](lve::LVParams& p) { p.starFaintBoost = 1.5f; },
         [](const lve::SyntheticParams& s) { return s.faintBoost == 1.5f; }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::LVParams p;
        c.edit(p);
        const lve::SyntheticParams s = lve::syntheticParamsFor(p);
        EXPECT_TRUE(c.check(s));
        // No case edits an epoch, so it must come out as 2016 each time.
        EXPECT_EQ(s.epoch, 2016.0f);
    }
}

} // namespace
