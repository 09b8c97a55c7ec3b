// The binding between the control panel and the parameter record: every row carries its field to the
// control and back within the row's step, the special rows follow their own rules, changes are
// debounced into one render, filling the controls from the record is silent, and the percent display
// re-renders without touching a value.
#include "prefs/PreferencesController.h"
#include "window/MainWindow.h"
#include "window/RenderScheduler.h"
#include "window/panels/ShapingPanel.h"
#include "window/panels/StarsPanel.h"

#include "AppSettings.h"
#include "lv_params.h"
#include "panel_widgets.h"
#include "window_test.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

namespace {

// Adds nothing to WindowTest. It exists so that these tests run under a suite name of their own
// with the base fixture's set-up.
class ParamBindingTest : public lvtest::WindowTest {};

using BK = BindKind;

// A value inside the field's range that is not on the default: 37% of the way from lo to hi, or for
// fields without a range row something a slider of that step can hold.
double probeValue(const ParamBinding& row) {
    // The result need not fall on a slider step. A range of 0 to 4 gives 1.48, which a tenths
    // slider holds as 15 and hands back as 1.5, so callers must allow for half a step of rounding.
    if (const lve::ParamRange* r = lve::findParamRange(row.key)) return r->lo + 0.37 * (r->hi - r->lo);
    // Of the slider rows, just starMaxRendered and backgroundFloor may lack a range row, as
    // EveryStarsTabFieldHasItsControl checks. A whole-number row then gets 250, and a hundredths
    // row gets 0.37, which is slider position 37.
    return row.kind == BK::WholeInt ? 250.0 : 0.37;
}

// A Check row may be bound to a checkable group box or to a button. QGroupBox does not derive from
// QAbstractButton, so each needs its own cast. Any other control, or null, records a failure that
// does not stop the test and reads as unchecked.
bool controlChecked(QObject* control) {
    if (auto* box = qobject_cast<QGroupBox*>(control)) return box->isChecked();
    if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->isChecked();
    ADD_FAILURE() << "not a check control";
    return false;
}

// Each row makes the same trip: a non-default value goes into a fresh record, the controls are
// filled and compared, the record is put back to its defaults, and the controls are copied back
// and compared with the field.
TEST_F(ParamBindingTest, EveryBoundRowCarriesItsFieldToTheControlAndBack) {
    MainWindow w;
    int present = 0;
    for (const ParamBinding& row : ControlPanel::bindings()) {
        SCOPED_TRACE(row.key);
        // A row may have no control bound in this window. Such rows are skipped without a failure,
        // so the count in present is what stops the loop from passing by skipping everything.
        QObject* control = w.controls().boundControl(row.key);
        if (!control || row.kind == BK::Custom) continue;
        ++present;
        // A fresh record for each row, so that this row's field is the one difference from the
        // defaults and earlier rows leave nothing behind.
        lve::LVParams p;
        switch (row.kind) {
        case BK::Hundredths:
        case BK::Tenths:
        case BK::Whole: {
            const double v = probeValue(row);
            // floatField is a pointer to member, so the row itself picks which field of the record
            // is written. The same line serves every float row.
            p.*row.floatField = float(v);
            w.document().params = p;
            w.syncUiFromParams();
            auto* slider = qobject_cast<QSlider*>(control);
            // The casts are asserted because the slider is dereferenced next. A failed assert
            // leaves the whole test, so the rows after it are not tried.
            ASSERT_NE(slider, nullptr);
            // The slider holds whole steps: the value times the divisor, rounded to the nearest
            // integer. With a divisor of 100, 0.37 becomes position 37.
            EXPECT_EQ(slider->value(), std::lround(v * row.divisor())) << "field -> control";
            // The slider's ends must be the range table's ends counted in steps. Rows without a
            // range entry have nothing to be compared with here.
            if (lve::findParamRange(row.key)) {
                EXPECT_EQ(slider->minimum(), lve::paramLo(row.key, row.step()));
                EXPECT_EQ(slider->maximum(), lve::paramHi(row.key, row.step()));
            }
            // Without this reset the field would still hold the probe value, and the comparison
            // below would pass even if the control were never read.
            w.document().params = lve::LVParams();
            w.syncParamsFromUi();
            // Rounding to a slider position moves a value by at most half a step, which is 0.005
            // for hundredths. The extra 1e-6 leaves room for float storage.
            EXPECT_NEAR(w.document().params.*row.floatField, v, row.step() / 2 + 1e-6) << "control -> field";
            break;
        }
        case BK::WholeInt: {
            auto* slider = qobject_cast<QSlider*>(control);
            ASSERT_NE(slider, nullptr);
            const int v = int(std::lround(probeValue(row)));
            // QSlider clamps values outside its limits, so a probe that does not fit would come
            // back changed and look like a binding error.
            ASSERT_TRUE(v >= slider->minimum() && v <= slider->maximum());
            p.*row.intField = v;
            w.document().params = p;
            w.syncUiFromParams();
            EXPECT_EQ(slider->value(), v);
            w.document().params = lve::LVParams();
            w.syncParamsFromUi();
            EXPECT_EQ(w.document().params.*row.intField, v);
            break;
        }
        case BK::Check: {
            // The opposite of the field's default, so that the value differs from the default
            // record put in place before the copy back.
            const bool v = !(p.*row.boolField);
            p.*row.boolField = v;
            w.document().params = p;
            w.syncUiFromParams();
            EXPECT_EQ(controlChecked(control), v);
            w.document().params = lve::LVParams();
            w.syncParamsFromUi();
            EXPECT_EQ(w.document().params.*row.boolField, v);
            break;
        }
        case BK::Index: {
            auto* combo = qobject_cast<QComboBox*>(control);
            ASSERT_NE(combo, nullptr);
            // The last entry, or the first one when the default is already last. In a list of
            // four, a default of 1 gives 3 and a default of 3 gives 0.
            const int v = p.*row.intField == combo->count() - 1 ? 0 : combo->count() - 1;
            p.*row.intField = v;
            w.document().params = p;
            w.syncUiFromParams();
            EXPECT_EQ(combo->currentIndex(), v);
            w.document().params = lve::LVParams();
            w.syncParamsFromUi();
            EXPECT_EQ(w.document().params.*row.intField, v);
            break;
        }
        // Custom rows have already been skipped above. The case is here so that the switch names
        // each kind.
        case BK::Custom:
            break;
        }
    }
    // Checked once after the loop, so an edit wrongly noted by any one of the rows shows up here.
    EXPECT_FALSE(w.document().documentDirty) << "filling the controls is not an edit";
    // A lower bound and not an exact count, so rows can be added without touching this test.
    EXPECT_GE(present, 18) << "the Stars tab's plain rows are all bound";
}

TEST_F(ParamBindingTest, EveryStarsTabFieldHasItsControl) {
    MainWindow w;
    const char* const kStarsKeys[] = {
        "starSeparationEnabled",
        "starDepthModel",
        "starPlane",
        "starDepthRange",
        "starFloatation",
        "starOcclusion",
        "starMaxRendered",
        "starSoftEdges",
        "starCompanionWipe",
        "starClusterSplit",
        "starEdgeGlow",
        "starEdgeSoftness",
        "syntheticStarsEnabled",
        "starLimitMag",
        "starBrightness",
        "starFwhm",
        "starFaintBoost",
        "starCatalogUnmatched",
        "starCatalogKeepBright",
        "starCatalogKeepPick",
        "starCatalogKeepMetric",
        "starCatalogKeepAmount",
        "starDepthScale",
        "starDepthExaggeration",
    };
    std::set<std::string> keys;
    // The set holds std::string, so two rows with equal text count as duplicates even when their
    // key pointers differ. insert reports false in second for a key that is already there.
    for (const ParamBinding& row : ControlPanel::bindings()) {
        EXPECT_TRUE(keys.insert(row.key).second) << "one row per field: " << row.key;
        // Every tabled key a row names is a real key of the engine's table or a known special row.
        if (row.kind != BK::Custom && row.kind != BK::Check && !lve::findParamRange(row.key)) {
            // Copied into a std::string so that the comparisons below look at the text and not at
            // the address of the literal.
            const std::string k = row.key;
            EXPECT_TRUE(k == "starMaxRendered" || k == "backgroundFloor") << k;
        }
    }
    for (const char* key : kStarsKeys) {
        SCOPED_TRACE(key);
        const ParamBinding* row = ControlPanel::findBinding(key);
        // An assert, because the row is dereferenced next. The key in the trace tells which entry
        // of the list was not found.
        ASSERT_NE(row, nullptr);
        EXPECT_NE(w.controls().boundControl(row->key), nullptr);
    }
    // An unknown key gives null and not some fallback row, so callers have to check the result
    // before they use it.
    EXPECT_EQ(ControlPanel::findBinding("noSuchKey"), nullptr);
}

TEST_F(ParamBindingTest, RoundTripKeepsFieldsUpToTheSliderStep) {
    MainWindow w;
    struct Case {
        const char* name;
        float lve::LVParams::*field;
        float value;
        float back;
    };
    // The trip is value times steps, rounded, then divided again: 0.346 gives 34.6, then 35, then
    // 0.35; 2.34 gives 23.4, then 23, then 2.3. 12.25 is exact in a float and gives a true tie at
    // 122.5, which must go to 123 and not to the even 122.
    const Case kCases[] = {
        {"hundredths", &lve::LVParams::starPlane, 0.346f, 0.35f},
        {"tenths", &lve::LVParams::starFwhm, 2.34f, 2.3f},
        {"tenths round half away from zero", &lve::LVParams::starLimitMag, 12.25f, 12.3f},
        {"hundredths at the top", &lve::LVParams::starDepthExaggeration, 4.0f, 4.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        w.document().params = lve::LVParams();
        w.document().params.*c.field = c.value;
        w.syncUiFromParams();
        w.syncParamsFromUi();
        // The tolerance is far below a slider step, so landing on the neighbouring position fails.
        EXPECT_NEAR(w.document().params.*c.field, c.back, 1e-5);
    }
}

TEST_F(ParamBindingTest, SpecialRowsFollowTheirOwnRules) {
    MainWindow w;
    struct Case {
        const char* name;
        int unmatched;
        int expectIndex;
        bool keepRowShown;
    };
    // The combo index is the record's number held within 0 to 2, but the keep row goes by the
    // number itself: 2 and 7 both select the last entry, and just the exact 2 shows the row.
    const Case kCases[] = {
        {"omit", 2, 2, true},
        {"below zero", -1, 0, false},
        {"brightness", 1, 1, false},
        {"past the list: last entry, no keep row", 7, 2, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        w.document().params = lve::LVParams();
        w.document().params.starCatalogUnmatched = c.unmatched;
        w.syncUiFromParams();
        EXPECT_EQ(lvtest::found<QComboBox>(w.starsTab(), "unmatchedStarsCombo")->currentIndex(),
                  c.expectIndex);
        // isHidden asks for the widget's own hidden state. isVisible would also need the window
        // above it to be shown, which this test does not do.
        EXPECT_EQ(!lvtest::found<QWidget>(w.starsTab(), "keepRow")->isHidden(), c.keepRowShown);
    }

    // Keep amount: a share on "%", a count (rounded) on "stars"; the other field is left alone.
    w.document().params = lve::LVParams();
    // The unit list runs opposite to the field: metric 0, the percentage, is entry 1, and metric
    // 1, the star count, is entry 0.
    w.document().params.starCatalogKeepMetric = 0;
    w.syncUiFromParams();
    ASSERT_EQ(lvtest::found<QComboBox>(w.starsTab(), "keepUnitCombo")->currentIndex(), 1);
    lvtest::found<QDoubleSpinBox>(w.starsTab(), "keepAmountSpin")->setValue(12.5);
    w.syncParamsFromUi();
    EXPECT_FLOAT_EQ(w.document().params.starCatalogKeepPercent, 12.5f);
    // 50 is the default count. It has to survive the copy, because with "%" selected the spin box
    // speaks for the percentage alone.
    EXPECT_EQ(w.document().params.starCatalogKeepCount, 50);
    EXPECT_EQ(w.document().params.starCatalogKeepMetric, 0);

    w.document().params = lve::LVParams();
    // The metric stays at its default of 1 here, so the spin box shows the count of 7.
    w.document().params.starCatalogKeepCount = 7;
    w.syncUiFromParams();
    ASSERT_EQ(lvtest::found<QComboBox>(w.starsTab(), "keepUnitCombo")->currentIndex(), 0);
    EXPECT_DOUBLE_EQ(lvtest::found<QDoubleSpinBox>(w.starsTab(), "keepAmountSpin")->value(), 7.0);
    // A half goes up, so 49.5 ends as 50 stars. The record held 7 before, so finding 50 afterwards
    // proves the write, although 50 is also the default.
    lvtest::found<QDoubleSpinBox>(w.starsTab(), "keepAmountSpin")->setValue(49.5);
    w.syncParamsFromUi();
    EXPECT_EQ(w.document().params.starCatalogKeepCount, 50);
    EXPECT_FLOAT_EQ(w.document().params.starCatalogKeepPercent, 1.0f);
    EXPECT_EQ(w.document().params.starCatalogKeepMetric, 1);

    // Pick and distance scale going back.
    w.document().params.starCatalogKeepPick = 5;
    w.document().params.starDepthScale = 3;
    w.syncUiFromParams();
    EXPECT_EQ(lvtest::found<QComboBox>(w.starsTab(), "keepPickCombo")->currentIndex(), 0)
        << "only 1 is balanced";
    EXPECT_EQ(lvtest::found<QComboBox>(w.starsTab(), "distanceScaleCombo")->currentIndex(), 1)
        << "anything above 0 is absolute";

    // A depth model outside the list lands on the nearest entry, never on "no selection".
    for (const auto& [model, index] : {std::pair{9, 3}, std::pair{-4, 0}}) {
        w.document().params.starDepthModel = model;
        w.syncUiFromParams();
        EXPECT_EQ(lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo")->currentIndex(), index);
        // Copying back stores the entry that was selected, so a record that held 9 now holds 3,
        // and one that held -4 now holds 0.
        w.syncParamsFromUi();
        EXPECT_EQ(w.document().params.starDepthModel, index);
    }
}

TEST_F(ParamBindingTest, SyntheticStarsDecideTheStarInput) {
    MainWindow w;
    struct Case {
        const char* name;
        bool flag;
        int mode;
        bool pair;
        bool checked;
        int modeBack;
    };
    // The box is checked if either the flag or mode 3 asks for it, and copying back then sets
    // both. Unchecked, the mode goes back to 2 when a star pair is loaded and to 0 when none is,
    // which is why mode 1 returns as 0.
    const Case kCases[] = {
        {"flag", true, 0, false, true, 3},
        {"mode 3 alone", false, 3, false, true, 3},
        {"off with a pair", false, 2, true, false, 2},
        {"off without a pair", false, 1, false, false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        w.document().params = lve::LVParams();
        w.document().params.syntheticStarsEnabled = c.flag;
        w.document().params.starInputMode = c.mode;
        // This flag sits on the document and not in the parameters, so resetting the record above
        // does not clear it. Each case must set it itself.
        w.document().starPairLoaded = c.pair;
        w.syncUiFromParams();
        EXPECT_EQ(lvtest::found<QGroupBox>(w.starsTab(), "Synthetic real depth stars")->isChecked(),
                  c.checked);
        w.syncParamsFromUi();
        EXPECT_EQ(w.document().params.syntheticStarsEnabled, c.checked);
        EXPECT_EQ(w.document().params.starInputMode, c.modeBack);
    }
    EXPECT_EQ(w.renderScheduling().paramChangeCount(), 0) << "set from the record: no guard, no notice";
}

TEST_F(ParamBindingTest, ThreeChangesWithinTheDebounceGiveOneRender) {
    MainWindow w;
    // The count has to start at 0, because the check after the wait expects exactly one pass.
    ASSERT_EQ(w.renderScheduling().passCount(), 0);
    // A change made through the control is an edit: it marks the document, shows the message and
    // starts the timer, all before any rendering.
    lvtest::found<QSlider>(w.starsTab(), "starPlaneSlider")->setValue(50);
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Updating..."));
    EXPECT_TRUE(w.document().documentDirty);
    EXPECT_TRUE(w.renderScheduling().timer()->isActive());
    EXPECT_EQ(w.renderScheduling().timer()->interval(), RenderScheduler::kRenderDebounceMs);
    lvtest::found<QSlider>(w.starsTab(), "starPlaneSlider")->setValue(51);
    // This slider belongs to starDepthRange, so position 20 is the 0.2 expected in the record at
    // the end.
    lvtest::found<QSlider>(w.starsTab(), "starSpreadSlider")->setValue(20);
    // Changes are counted one by one even when they share a render, so two moves of the same
    // slider count twice.
    EXPECT_EQ(w.renderScheduling().paramChangeCount(), 3);
    EXPECT_EQ(w.renderScheduling().passCount(), 0) << "nothing renders before the interval has passed";

    // The spy is connected before the wait so that the timeout cannot be missed. wait runs an
    // event loop, which the timer needs in order to fire, and gives up after 5 seconds.
    QSignalSpy fired(w.renderScheduling().timer(), &QTimer::timeout);
    ASSERT_TRUE(fired.wait(5000));
    EXPECT_EQ(w.renderScheduling().passCount(), 1);
    EXPECT_FALSE(w.renderScheduling().timer()->isActive()) << "single shot: no second render queued";
    // The plane slider moved to 50 and then 51. The single pass reads the controls when it runs,
    // so the last position counts.
    EXPECT_FLOAT_EQ(w.document().params.starPlane, 0.51f) << "the pass copied the controls into the record";
    EXPECT_FLOAT_EQ(w.document().params.starDepthRange, 0.2f);
}

TEST_F(ParamBindingTest, FillingTheControlsFromTheRecordIsSilent) {
    MainWindow w;
    w.document().params.starPlane = 0.2f;
    w.document().params.starSeparationEnabled = false;
    w.document().params.starDepthModel = 3; // no sky solution: the guard must not run while filling
    w.document().params.starMaxRendered = 300;
    int messages = 0;
    // Replaces the way messages reach the user with a counter, so a notice raised during the fill
    // is seen by the test.
    w.controls().informSeam() = [&](const QString&, const QString&) { ++messages; };
    w.syncUiFromParams();
    // The filled values differ from the controls' previous state, so the widgets do change. None
    // of that may count as an edit, start the timer or raise a message.
    EXPECT_FALSE(w.document().documentDirty);
    EXPECT_FALSE(w.renderScheduling().timer()->isActive());
    EXPECT_EQ(w.renderScheduling().paramChangeCount(), 0);
    EXPECT_EQ(messages, 0);
    EXPECT_EQ(lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo")->currentIndex(), 3)
        << "the record's choice is kept";
    EXPECT_EQ(lvtest::found<QLineEdit>(w.starsTab(), "maxStarsEdit")->text(), QStringLiteral("300"));
    EXPECT_FALSE(w.fillingFromRecord());

    // Nested: an outer fill stays a fill after an inner one ends.
    w.setFillingFromRecord(true);
    // This call opens and closes a fill of its own inside the outer one. If its end simply cleared
    // the state, the slider move below would count as an edit.
    w.syncUiFromParams();
    EXPECT_TRUE(w.fillingFromRecord());
    lvtest::found<QSlider>(w.starsTab(), "starPlaneSlider")->setValue(70);
    EXPECT_FALSE(w.document().documentDirty);
    // Closes the outer fill. Each call with true needs its matching call with false, or later
    // edits would go on being taken for filling.
    w.setFillingFromRecord(false);
}

TEST_F(ParamBindingTest, PercentDisplayRerendersWithoutChangingValues) {
    // Written before the window is built, so that the window starts out in percent display.
    appcfg::setShowValuesAsPercent(true);
    MainWindow w;
    ASSERT_TRUE(w.preferences().percentShown());
    QLineEdit* planeEdit = nullptr;
    // The edit is found by its text, since the star plane's slider stands at 90 and shows as 90%.
    // If several edits match, the last one found is kept.
    for (QLineEdit* edit : w.controls().findChildren<QLineEdit*>())
        if (edit->text() == QStringLiteral("90%")) planeEdit = edit;
    ASSERT_NE(planeEdit, nullptr) << "Star plane shows as percent";

    QDoubleSpinBox spin;
    w.configFractionSpin(&spin);
    // The value passed in is a fraction whatever the display is. In percent display the box itself
    // holds 25 for 0.25, so code that wants the fraction has to go through spinFrac and not value.
    w.setSpinFrac(&spin, 0.25);
    EXPECT_DOUBLE_EQ(spin.value(), 25.0);
    EXPECT_EQ(spin.suffix(), QStringLiteral("%"));
    // Registered before the display switches, so that the refresh below converts this box from 25
    // to 0.25 as well.
    w.preferences().followValueDisplay(&spin);

    appcfg::setShowValuesAsPercent(false);
    // Writing the setting does not redraw anything here. This call takes up the new setting and
    // rewrites the texts and spin boxes.
    w.refreshValueDisplay();
    EXPECT_FALSE(w.preferences().percentShown());
    EXPECT_EQ(planeEdit->text(), QStringLiteral("0.90"));
    EXPECT_EQ(lvtest::found<QSlider>(w.starsTab(), "starPlaneSlider")->value(), 90);
    EXPECT_DOUBLE_EQ(spin.value(), 0.25);
    EXPECT_DOUBLE_EQ(w.spinFrac(&spin), 0.25);
    EXPECT_EQ(spin.suffix(), QString());
    // The spin box's number went from 25 to 0.25, yet the fraction behind it is the same, so the
    // switch must not pass for an edit.
    EXPECT_FALSE(w.document().documentDirty);
    EXPECT_EQ(w.renderScheduling().paramChangeCount(), 0);
    // The box is a local declared after the window and is destroyed before it, so the following
    // has to end here while the box still exists.
    w.preferences().stopFollowingValueDisplay(&spin);

    // A missing spin box is accepted.
    w.setSpinFrac(nullptr, 0.5);
    EXPECT_DOUBLE_EQ(w.spinFrac(nullptr), 0.0);
}

// A row names its field by key; the member comes from the engine's parameter list.
TEST_F(ParamBindingTest, EveryRowFindsItsFieldInTheEnginesList) {
    for (const ParamBinding& row : ControlPanel::bindings()) {
        SCOPED_TRACE(row.key);
        // The kind decides which member pointer the copy code goes through. A null one here would
        // mean that the key was not found among the fields of that type.
        switch (row.kind) {
        case BK::Hundredths:
        case BK::Tenths:
        case BK::Whole:
            EXPECT_NE(row.floatField, nullptr);
            break;
        case BK::WholeInt:
        case BK::Index:
            EXPECT_NE(row.intField, nullptr);
            break;
        case BK::Check:
            EXPECT_NE(row.boolField, nullptr);
            break;
        case BK::Custom:
            // A Custom row has no plain field copy to fall back on, so it must bring both
            // directions itself.
            EXPECT_TRUE(row.toRecord && row.toControl);
            break;
        }
    }
    struct Case {
        const char* key;
        float lve::LVParams::*real;
        int32_t lve::LVParams::*integer;
        bool lve::LVParams::*flag;
    };
    // Each case names one member and leaves the other two null. All three are compared, so a row
    // that also carried a field of another type would fail.
    const Case kCases[] = {
        {"structureWeight", &lve::LVParams::structureWeight, nullptr, nullptr},
        {"postHue", &lve::LVParams::postHue, nullptr, nullptr},
        {"wiggleFrames", nullptr, &lve::LVParams::wiggleFrames, nullptr},
        {"anaglyphMode", nullptr, &lve::LVParams::anaglyphMode, nullptr},
        {"swapEyes", nullptr, nullptr, &lve::LVParams::swapEyes},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.key);
        const ParamBinding* row = ControlPanel::findBinding(c.key);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->floatField, c.real);
        EXPECT_EQ(row->intField, c.integer);
        EXPECT_EQ(row->boolField, c.flag);
    }
}

TEST_F(ParamBindingTest, ObjectDistanceUnitsConvertToParsecs) {
    struct Case {
        int unit;
        double value;
        double parsecs;
    };
    // Units 0, 1 and 2 lie a factor of 1000 apart: 1000 / 3261.56 is about 0.3066 parsecs for unit
    // 0, so 5.5 of unit 1 are 5.5 x 306.6, about 1686.3. Units 3 and 4 have the factors 1 and
    // 1000.
    const Case kCases[] = {
        {0, 3261.56, 1000.0}, {1, 5.5, 1686.3103}, {2, 2.0, 613203.6}, {3, 1500, 1500}, {4, 2.5, 2500}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.unit);
        // The tolerance grows with the result, 0.1 at 1000 parsecs and about 61 at 613203.6,
        // because one fixed limit would not suit both sizes.
        EXPECT_NEAR(c.value * ControlPanel::anchorUnitParsecs(c.unit), c.parsecs, c.parsecs * 1e-4);
    }
    // A unit outside 0 to 4 gives the factor 0, so a distance multiplied by it becomes 0.
    EXPECT_EQ(ControlPanel::anchorUnitParsecs(5), 0.0);
    EXPECT_EQ(ControlPanel::anchorUnitParsecs(-1), 0.0);
}

TEST_F(ParamBindingTest, ColourDepthRowsTravelAsTextAndOnlyWithTheirGroup) {
    MainWindow w;
    const ShapingPanel* shaping = w.shapingTab();
    QGroupBox* group = lvtest::found<QGroupBox>(shaping, "Color depth");
    QSlider* weight = lvtest::found<QSlider>(shaping, "colorDepthWeightSlider");
    ASSERT_NE(group, nullptr);
    ASSERT_NE(weight, nullptr);
    // The colour a row's swatch shows.
    const auto swatchColour = [shaping](int row) {
        // The colour is read back from the style sheet text: once "background:" and the semicolon
        // are removed, what is left must be a colour that QColor can parse.
        QString style = lvtest::colorRowSwatch(shaping, row)->styleSheet();
        style.remove(QStringLiteral("background:")).remove(QLatin1Char(';'));
        return QColor(style);
    };

    // Without the group (as before the panel builds it) its fields keep their values through a copy.
    const char* const kGroupKeys[] = {"colorDepthEnabled", "colorDepthEntries",    "colorDepthWeight",
                                      "colorDepthGamma",   "colorDepthSmoothness", "colorDepthGaussian"};
    for (const char* key : kGroupKeys) w.controls().bindControl(key, nullptr);
    w.document().params.colorDepthEntries = "keep me";
    w.document().params.colorDepthWeight = 0.7f;
    // With no control to read, the copy has to leave these fields alone and not write defaults or
    // blanks over a loaded setup.
    w.syncParamsFromUi();
    EXPECT_EQ(w.document().params.colorDepthEntries, "keep me");
    EXPECT_FLOAT_EQ(w.document().params.colorDepthWeight, 0.7f);

    // The group's own controls again.
    w.controls().bindControl("colorDepthEnabled", group);
    // The group box stands for both the enabled flag and the entries. Gamma, smoothness and
    // gaussian stay unbound for the rest of the test.
    w.controls().bindControl("colorDepthEntries", group);
    w.controls().bindControl("colorDepthWeight", weight);
    struct Shown {
        QColor colour;
        int range;
    };
    // The state of the rows before loading, for comparison with the rows that the short text below
    // does not reach.
    std::vector<Shown> before;
    for (int i = 0; i < ShapingPanel::kColorRows; ++i)
        before.push_back({swatchColour(i), lvtest::colorRowRange(shaping, i)->value()});

    w.document().params = lve::LVParams();
    w.document().params.colorDepthEnabled = true;
    w.document().params.colorDepthWeight = 0.4f;
    // One part describes one row: enabled, red, green, blue, range and depth. The last two are
    // fractions of their sliders, so 0.3 and 0.9 become positions 30 and 90.
    w.document().params.colorDepthEntries = "1,0.5,0.5,0.5,0.3,0.9";
    w.syncUiFromParams();
    EXPECT_TRUE(group->isChecked());
    EXPECT_EQ(weight->value(), 40);
    EXPECT_TRUE(lvtest::colorRowEnable(shaping, 0)->isChecked());
    // The tolerance leaves room for colours held in 8-bit channels, where 0.5 becomes 128/255,
    // about 0.502.
    EXPECT_NEAR(swatchColour(0).redF(), 0.5, 0.01);
    EXPECT_NEAR(swatchColour(0).blueF(), 0.5, 0.01);
    EXPECT_EQ(lvtest::colorRowRange(shaping, 0)->value(), 30);
    EXPECT_EQ(lvtest::colorRowDepth(shaping, 0)->value(), 90);
    for (int i = 1; i < ShapingPanel::kColorRows; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(swatchColour(i), before[size_t(i)].colour) << "rows past the text keep their state";
        EXPECT_EQ(lvtest::colorRowRange(shaping, i)->value(), before[size_t(i)].range);
    }
    EXPECT_EQ(w.renderPipeline().state().appliedColorDepthKey, w.renderPipeline().colorDepthKey())
        << "a loaded setup counts as applied";

    // Back: all ten rows, disabled ones too.
    w.document().params.colorDepthEntries.clear();
    // The text was emptied just before, so what is read below was built from the rows.
    w.syncParamsFromUi();
    const QStringList rows =
        QString::fromStdString(w.document().params.colorDepthEntries).split(QLatin1Char(';'));
    // An assert, because the rows are indexed below.
    ASSERT_EQ(rows.size(), 10);
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("1,0.50"))) << rows[0].toStdString();
    EXPECT_TRUE(rows[0].endsWith(QStringLiteral(",0.3000,0.9000"))) << rows[0].toStdString();
    EXPECT_TRUE(rows[1].startsWith(QStringLiteral("0,"))) << rows[1].toStdString();
    // The expected ending is worked out from the sliders themselves, since row 2 was not in the
    // loaded text. Position 30 would be written as 0.3000.
    const QString rowTwoSliders = QStringLiteral(",%1,%2")
                                      .arg(lvtest::colorRowRange(shaping, 1)->value() / 100.0, 0, 'f', 4)
                                      .arg(lvtest::colorRowDepth(shaping, 1)->value() / 100.0, 0, 'f', 4);
    EXPECT_TRUE(rows[1].endsWith(rowTwoSliders)) << rows[1].toStdString();

    // Damaged text: short parts are skipped, non-numbers read as 0, out-of-range values land on the
    // range ends.
    w.document().params.colorDepthEntries = "1,2;x,nan,-3,0.25,1e300,-1e300";
    // The short part "1,2" still takes up its place, so the second part goes to row 2. There x
    // reads as 0 and unchecks the row, nan and -3 give channels of 0, and 1e300 and -1e300 land on
    // 100 and 0.
    w.syncUiFromParams();
    EXPECT_TRUE(lvtest::colorRowEnable(shaping, 0)->isChecked()) << "a short part leaves row 1 alone";
    EXPECT_FALSE(lvtest::colorRowEnable(shaping, 1)->isChecked());
    EXPECT_TRUE(swatchColour(1).isValid());
    EXPECT_NEAR(swatchColour(1).blueF(), 0.25, 0.01);
    EXPECT_EQ(lvtest::colorRowRange(shaping, 1)->value(), 100);
    EXPECT_EQ(lvtest::colorRowDepth(shaping, 1)->value(), 0);
}

} // namespace
