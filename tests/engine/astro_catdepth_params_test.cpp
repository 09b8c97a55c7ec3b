/*
 * Checks the step from the general parameter record to the settings for catalogue star depths. A
 * table pairs an edit of one record field with a check of the setting it should reach; the loop
 * applies the edit to a fresh record, converts it with catalogDepthParamsFor and runs the check. A
 * field left out of the conversion, or wired to the wrong setting, fails under its own name.
 */
#include "lv_catdepth.h"

#include <gtest/gtest.h>

namespace {

// Each record field reaches its catalogue star-depth setting.
TEST(CatalogDepthSettingsFromRecord, TakeTheRecordFields) {
    // The lambdas capture nothing, so they convert to plain function pointers.
    struct Case {
        const char* name;
        void (*edit)(lve::LVParams&);
        bool (*check)(const lve::CatalogDepthParams&);
    };
    const Case kCases[] = {
        {"unmatched", [](lve::LVParams& p) { p.starCatalogUnmatched = 2; },
         [](const lve::CatalogDepthParams& c) { return c.unmatched == 2; }},
        {"keep bright", [](lve::LVParams& p) { p.starCatalogKeepBright = false; },
         [](const lve::CatalogDepthParams& c) { return !c.keepBright; }},
        {"keep pick", [](lve::LVParams& p) { p.starCatalogKeepPick = 1; },
         [](const lve::CatalogDepthParams& c) { return c.keepPick == 1; }},
        {"keep metric", [](lve::LVParams& p) { p.starCatalogKeepMetric = 0; },
         [](const lve::CatalogDepthParams& c) { return c.keepMetric == 0; }},
        {"keep percent", [](lve::LVParams& p) { p.starCatalogKeepPercent = 2.5f; },
         [](const lve::CatalogDepthParams& c) { return c.keepPercent == 2.5f; }},
        {"keep count", [](lve::LVParams& p) { p.starCatalogKeepCount = 125; },
         [](const lve::CatalogDepthParams& c) { return c.keepCount == 125; }},
        {"depth scale", [](lve::LVParams& p) { p.starDepthScale = 1; },
         [](const lve::CatalogDepthParams& c) { return c.depthScale == 1; }},
        {"exaggeration", [](lve::LVParams& p) { p.starDepthExaggeration = 3.0f; },
         [](const lve::CatalogDepthParams& c) { return c.exaggeration == 3.0f; }},
        {"near", [](lve::LVParams& p) { p.starAbsNearPc = 10.0f; },
         [](const lve::CatalogDepthParams& c) { return c.absNearPc == 10.0f; }},
        {"far", [](lve::LVParams& p) { p.starAbsFarPc = 800.0f; },
         [](const lve::CatalogDepthParams& c) { return c.absFarPc == 800.0f; }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new record for each case keeps an earlier edit from hiding a missing one.
        lve::LVParams p;
        c.edit(p);
        const lve::CatalogDepthParams d = lve::catalogDepthParamsFor(p);
        EXPECT_TRUE(c.check(d));
        // The limit magnitude stays 18 under each of these edits.
        EXPECT_EQ(d.limitMag, 18.0f);
    }
}

} // namespace
