// The depth editor window's face: its fresh state and remembered resolution, typed values in the
// parameter rows, the gradient dial, which controls each effect shows and how they snap, when a control
// change reaches the region, navigation and status, theme, underlay echo, Apply, "Reset from cues" and
// the undo keys while a value box has focus.
#include "depth_editor.h"

#include "AppSettings.h"
#include "Theme.h"
#include "depthedit/DepthEditorIcons.h"
#include "depthedit/GradientAngleDial.h"
#include "editing/UndoStack.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <limits>

namespace {

using lvtest::rampDepth;
using lvtest::rectMask;
using Effect = lve::DepthEffect;

// Fixture for the editor window on its own, without a main window. Controls are found by object
// name, so these names are a contract: renaming a slider in the editor breaks the tests. A slider
// row's value box carries the slider's name with "Box" added.
class DepthWindowTest : public lvtest::DepthEditorTest {
protected:
    // A wrong name or widget type is reported with the name looked for, and the result is then
    // null. The lookup goes through editor each time, so it follows a test that replaces the
    // window.
    template <class T> T* child(const char* name) const {
        T* w = editor->findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QSlider* slider(const char* name) const { return child<QSlider>(name); }
    QLineEdit* box(const char* name) const { return child<QLineEdit>(name); }
    static void type(QLineEdit* edit, const QString& text) {
        edit->setText(text);
        // Setting text from code does not make Qt send editingFinished, which normally comes with
        // Enter or the loss of focus. Without this line the typed value would never be taken over.
        emit edit->editingFinished();
    }
    // A loaded 60 x 40 depth with `count` small regions, the last one current.
    void withRegions(int count) {
        // The scale is set before the base is loaded, so the working size is 60 x 40 and the masks
        // below fit it.
        editor->setWorkingScale(1.0);
        editor->resetToBase(rampDepth(60, 40));
        // The regions start 10 pixels apart and are 8 wide, at x 0, 10 and 20 for three of them,
        // so they do not overlap. Each one adds an undo step, which the undo tests count on.
        for (int i = 0; i < count; ++i) editor->addAction(rectMask(60, 40, i * 10, 0, i * 10 + 8, 8));
    }
    // The list's index equals the effect's enum value. Choosing the entry that is already current
    // changes no index, so Qt then sends no change signal.
    void chooseEffect(Effect e) { child<QComboBox>("effectList")->setCurrentIndex(int(e)); }
};

TEST_F(DepthWindowTest, FreshWindowShowsNothingToEdit) {
    EXPECT_TRUE(child<QToolButton>("toolLasso")->isChecked());
    EXPECT_EQ(child<QComboBox>("effectList")->currentText(), QStringLiteral("None"));
    EXPECT_EQ(child<QLabel>("regionCounter")->text(), QStringLiteral("0 / 0"));
    EXPECT_EQ(child<QLabel>("status")->text(), QStringLiteral("No depth loaded."));
    EXPECT_FALSE(editor->undoButton()->isEnabled());
    EXPECT_FALSE(editor->redoButton()->isEnabled());
    EXPECT_FALSE(slider("Level")->isEnabled());
    // isHidden() is asked because this window is never shown: isVisible() would be false for all
    // its controls. For the brush size the whole row is hidden, so the flag sits on the slider's
    // parent.
    EXPECT_TRUE(slider("Brush size")->parentWidget()->isHidden());
    EXPECT_TRUE(slider("firstValue")->isHidden());
}

TEST_F(DepthWindowTest, RememberedResolutionOpensWithoutWriting) {
    struct Case {
        const char* name;
        int stored;
        const char* shown;
        double scale;
    };
    // The list has no entry for 33 percent, so that window falls back to Optimized, which is scale
    // 0.0.
    const Case kCases[] = {{"50 %", 50, "50%", 0.5}, {"no such item", 33, "Optimized", 0.0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        appcfg::setDepthEditPreviewScalePercent(c.stored);
        DepthEditorWindow w;
        auto* res = w.findChild<QComboBox*>(QStringLiteral("resList"));
        ASSERT_NE(res, nullptr);
        EXPECT_EQ(res->currentText(), QLatin1String(c.shown));
        EXPECT_EQ(w.workingScaleSetting(), c.scale);
        // Building the window must not write the setting back, or the 33 would turn into 0 just by
        // opening the editor.
        EXPECT_EQ(appcfg::depthEditPreviewScalePercent(), c.stored);
    }
    // The setting still holds 33 here, so this window starts at Optimized and picking 50% is a
    // real change, which is written.
    DepthEditorWindow w;
    auto* res = w.findChild<QComboBox*>(QStringLiteral("resList"));
    res->setCurrentIndex(res->findText(QStringLiteral("50%")));
    EXPECT_EQ(appcfg::depthEditPreviewScalePercent(), 50);
    EXPECT_EQ(w.workingScaleSetting(), 0.5);
    // The first entry is Optimized and is stored as 0.
    res->setCurrentIndex(0);
    EXPECT_EQ(appcfg::depthEditPreviewScalePercent(), 0);
    EXPECT_EQ(w.workingScaleSetting(), 0.0);
}

TEST_F(DepthWindowTest, TypedValuesLandOnTheSliderGrid) {
    struct Case {
        const char* name;
        const char* row;
        const char* typed;
        int position;
        const char* shown;
    };
    // The rows run in order on one window, and a rejected text restores the value left by the row
    // before: 1.5 is cut to 1.00, and the five rejected texts after it must show 1.00 again.
    // Amount has 100 steps, so 0.125 gives 12.5 and rounds to 13. The brush sizes exceed what an
    // int holds, so they must be limited before they are converted.
    const Case kCases[] = {
        {"amount halves round away from zero", "Amount", "0.125", 13, "0.13"},
        {"amount above the range", "Amount", "1.5", 100, "1.00"},
        {"amount not a number restores", "Amount", "abc", 100, "1.00"},
        {"amount with a comma restores", "Amount", "0,5", 100, "1.00"},
        {"amount infinite restores", "Amount", "inf", 100, "1.00"},
        {"amount NaN restores", "Amount", "nan", 100, "1.00"},
        {"amount overflowing restores", "Amount", "1e400", 100, "1.00"},
        {"grow above", "Grow/shrink", "70", 50, "50"},
        {"grow below", "Grow/shrink", "-80", -50, "-50"},
        {"feather rounds", "Feather", "12.5", 13, "13"},
        {"brush size beyond int", "Brush size", "3000000000", 512, "512"},
        {"brush size below int", "Brush size", "-3000000000", 1, "1"},
        {"peak steps 20 px", "Peak steps", "20", 156, "20"},
        {"peak steps below 1 px", "Peak steps", "0.5", 0, "1"},
        {"peak steps far beyond", "Peak steps", "1000000", 1000, "5000"},
        {"peak steps 2500 px", "Peak steps", "2500", 794, "2503"},
        {"peak steps 626 px", "Peak steps", "626", 500, "626"},
        {"levels below", "Levels", "1", 2, "2"},
        {"levels above", "Levels", "100", 64, "64"},
    };
    // The peak distance follows a cubic scale, 1 + 4999 * (position / 1000)^3, which gives short
    // distances finer steps. The default sits at position 156, which is 19.978 and shows as 20.
    // Typing 2500 lands on position 794, whose value is 2503, so the box shows that and not the
    // typed number.
    EXPECT_EQ(box("Peak stepsBox")->text(), QStringLiteral("20"));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QSlider* s = slider(c.row);
        // The joined string is a temporary that lives until the end of this statement, so its
        // c_str() stays valid during the lookup.
        QLineEdit* b = box((std::string(c.row) + "Box").c_str());
        type(b, QString::fromLatin1(c.typed));
        EXPECT_EQ(s->value(), c.position);
        EXPECT_EQ(b->text(), QLatin1String(c.shown));
    }
}

TEST_F(DepthWindowTest, AngleBoxWrapsAndRejects) {
    struct Case {
        const char* name;
        const char* typed;
        const char* shown;
    };
    // Angles wrap into the range from 0 up to but not including 360: -90 becomes 270, 725 becomes
    // 725 - 720 = 5, and 360 becomes 0. The 45 row sets the value that the four rejected texts
    // after it must bring back.
    const Case kCases[] = {{"negative", "-90", "270"},  {"beyond a turn", "725", "5"},
                           {"a full turn", "360", "0"}, {"back to 45", "45", "45"},
                           {"not a number", "x", "45"}, {"infinite", "inf", "45"},
                           {"NaN", "nan", "45"},        {"overflow", "1e400", "45"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        type(box("angleBox"), QString::fromLatin1(c.typed));
        EXPECT_EQ(box("angleBox")->text(), QLatin1String(c.shown));
        EXPECT_GE(editor->currentSettings().gradientAngle, 0.0);
        EXPECT_LT(editor->currentSettings().gradientAngle, 360.0);
    }
}

TEST_F(DepthWindowTest, DialTakesAnyAngleAndFollowsPresses) {
    struct SetCase {
        const char* name;
        double set;
        double stored;
    };
    // The dial wraps in the same way. The last two rows are not finite, so they must leave the
    // angle of the 1e300 row in place.
    const SetCase kSets[] = {
        {"negative", -90, 270},
        {"beyond a turn", 725, 5},
        {"a full turn", 360, 0},
        {"huge", 1e300, std::fmod(1e300, 360.0)},
        {"infinite is ignored", std::numeric_limits<double>::infinity(), std::fmod(1e300, 360.0)},
        {"NaN is ignored", std::numeric_limits<double>::quiet_NaN(), std::fmod(1e300, 360.0)}};
    GradientAngleDial dial;
    for (const SetCase& c : kSets) {
        SCOPED_TRACE(c.name);
        dial.setAngleDeg(c.set);
        EXPECT_NEAR(dial.angleDeg(), c.stored, 1e-9);
    }
    struct PressCase {
        const char* name;
        QPoint at;
        double angle;
    };
    // The points lie 20 pixels from (28, 28), the dial's centre. Widget y grows downward, so 90
    // degrees points down and angles increase clockwise.
    const PressCase kPresses[] = {
        {"right", {48, 28}, 0}, {"down", {28, 48}, 90}, {"left", {8, 28}, 180}, {"up", {28, 8}, 270}};
    std::vector<std::pair<double, bool>> reports;
    dial.onChanged = [&](double a, bool dragging) { reports.emplace_back(a, dragging); };
    for (const PressCase& c : kPresses) {
        SCOPED_TRACE(c.name);
        reports.clear();
        QTest::mousePress(&dial, Qt::LeftButton, {}, c.at);
        QTest::mouseRelease(&dial, Qt::LeftButton, {}, c.at);
        EXPECT_NEAR(dial.angleDeg(), c.angle, 1e-9);
        // One click gives exactly two reports: the press with the dragging flag set and the
        // release without it. The flag lets a listener tell a passing angle from the final one.
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_TRUE(reports[0].second);
        EXPECT_FALSE(reports[1].second);
    }
}

TEST_F(DepthWindowTest, EachEffectShowsItsControls) {
    struct Case {
        Effect effect;
        const char* first;  // label, nullptr hidden
        const char* second; // label, nullptr hidden
        int options;
        const char* panel; // the one panel shown (a slider inside it), nullptr none
    };
    const Case kCases[] = {
        {Effect::Offset, "Raise / lower:", nullptr, 0, nullptr},
        {Effect::Blur, "Radius:", nullptr, 0, nullptr},
        {Effect::Spherize, "Strength:", nullptr, 2, nullptr},
        {Effect::BumpDark, "Target depth:", "Threshold:", 0, nullptr},
        {Effect::Flatten, "Target:", nullptr, 2, nullptr},
        {Effect::Gradient, "Near:", "Far:", 0, "angleBox"},
        {Effect::Histogram, nullptr, nullptr, 0, "Shadows"},
        {Effect::Contour, "Strength:", nullptr, 2, "Peak steps"},
        {Effect::Posterize, nullptr, nullptr, 0, "Levels"},
        {Effect::None, nullptr, nullptr, 0, nullptr},
    };
    // An effect is written to the current region, so there has to be one for the regions()[0]
    // check below.
    withRegions(1);
    // Each panel is identified by one control inside it. "Low" stands for a second Histogram
    // panel, which must appear together with the one holding "Shadows".
    const char* panels[] = {"angleBox", "Shadows", "Low", "Peak steps", "Levels"};
    for (const Case& c : kCases) {
        SCOPED_TRACE(int(c.effect));
        chooseEffect(c.effect);
        EXPECT_EQ(editor->regions()[0].effect, int(c.effect));
        EXPECT_EQ(!slider("firstValue")->isHidden(), c.first != nullptr);
        EXPECT_EQ(!slider("secondValue")->isHidden(), c.second != nullptr);
        if (c.first) {
            EXPECT_EQ(child<QLabel>("firstValueLabel")->text(), QLatin1String(c.first));
        }
        if (c.second) {
            EXPECT_EQ(child<QLabel>("secondValueLabel")->text(), QLatin1String(c.second));
        }
        auto* options = child<QComboBox>("optionList");
        EXPECT_EQ(options->count(), c.options);
        EXPECT_EQ(!options->isHidden(), c.options > 0);
        for (const char* p : panels) {
            QWidget* w = editor->findChild<QWidget*>(QLatin1String(p));
            ASSERT_NE(w, nullptr);
            const bool expected = c.panel && (std::string(p) == c.panel ||
                                              (std::string(c.panel) == "Shadows" && std::string(p) == "Low"));
            // The panel itself is hidden and not the control in it, so the flag is read from the
            // control's parent.
            EXPECT_EQ(!w->parentWidget()->isHidden(), expected) << p;
        }
    }
}

TEST_F(DepthWindowTest, ChoosingAnEffectSnapsItsValues) {
    withRegions(1);
    chooseEffect(Effect::Posterize);
    EXPECT_EQ(slider("Levels")->value(), 6);
    EXPECT_EQ(editor->regions()[0].p1, 6);
    chooseEffect(Effect::Offset);
    // The effects share p1: it held the 6 levels of Posterize and is brought down to 1.0 when
    // Offset takes it over.
    EXPECT_EQ(editor->regions()[0].p1, 1.0);

    // Choosing Contour raises a distance below 1 px to 20 and snaps it to the slider's grid.
    chooseEffect(Effect::Contour);
    EXPECT_EQ(slider("Peak steps")->value(), 156);
    // Position 156 stands for 1 + 4999 * 0.156^3 = 19.978, and the region gets this snapped value,
    // not the plain 20.
    EXPECT_NEAR(editor->regions()[0].p2, 19.978, 0.0005);
    // A region loaded with 300 px shows its position and the current settings snap.
    DepthEditorWindow::ActionParams p = editor->currentSettings();
    p.p2 = 300;
    editor->setCurrentSettings(p);
    // This puts the 300 into the region; selecting the region then loads it back into the
    // controls.
    editor->applyParamsToCurrent();
    editor->selectAction(0);
    EXPECT_EQ(slider("Peak steps")->value(), 391);
    EXPECT_NEAR(editor->currentSettings().p2, 299.82, 0.005);
    // Selecting a region snaps only the editor's current settings, to position 391 or 299.82. The
    // region keeps its 300, so merely looking at it does not alter the model.
    EXPECT_EQ(editor->regions()[0].p2, 300);
    // A new effect starts from its first option and angle 0.
    child<QComboBox>("optionList")->setCurrentIndex(1);
    type(box("angleBox"), QStringLiteral("90"));
    EXPECT_EQ(editor->regions()[0].option, 1);
    chooseEffect(Effect::Spherize);
    EXPECT_EQ(editor->regions()[0].option, 0);
    EXPECT_EQ(editor->regions()[0].gradientAngle, 0);
}

TEST_F(DepthWindowTest, ControlChangesReachTheRegionAsSingleSteps) {
    withRegions(1);
    UndoStack* h = editor->history();
    const int start = h->undoCount();
    QSlider* amount = slider("Amount");
    // This marks the slider as held, as in a mouse drag. The six values set meanwhile must not
    // reach the region, which keeps 1.0 until the release.
    amount->setSliderDown(true);
    for (int v = 90; v >= 40; v -= 10) amount->setValue(v);
    EXPECT_EQ(editor->regions()[0].amount, 1.0);
    amount->setSliderDown(false);
    EXPECT_DOUBLE_EQ(editor->regions()[0].amount, 0.4);
    // The whole drag counts as one undo step, holding the value at release, 40 / 100 = 0.4.
    EXPECT_EQ(h->undoCount(), start + 1);
    // Key presses have no release to wait for, so each one is a step of its own: one for the drag
    // plus four makes five.
    for (int i = 0; i < 4; ++i) QTest::keyClick(amount, Qt::Key_Right);
    EXPECT_EQ(h->undoCount(), start + 5);
    editor->addAction(rectMask(60, 40, 30, 30, 40, 40));
    const int before = h->undoCount();
    editor->selectAction(0);
    editor->selectAction(1);
    // Moving between regions loads their values into the controls, and this must not be taken for
    // an edit and recorded as an undo step.
    EXPECT_EQ(h->undoCount(), before);
}

TEST_F(DepthWindowTest, NavigationFollowsTheCurrentRegion) {
    withRegions(3);
    // The middle of three regions is current, so there is somewhere to go in both directions and
    // all the buttons are enabled.
    editor->selectAction(1);
    EXPECT_EQ(child<QLabel>("regionCounter")->text(), QStringLiteral("2 / 3"));
    for (const char* b : {"first", "previous", "next", "last", "delete", "clearAll"})
        EXPECT_TRUE(child<QToolButton>(b)->isEnabled()) << b;
    struct Case {
        const char* button;
        int expect;
    };
    // Each click starts from where the one before ended: from index 1 to 0, then 1, 2 and back to
    // 1.
    const Case kCases[] = {{"first", 0}, {"next", 1}, {"last", 2}, {"previous", 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.button);
        child<QToolButton>(c.button)->click();
        EXPECT_EQ(editor->currentIndex(), c.expect);
    }
    editor->onClearAll();
    EXPECT_EQ(child<QLabel>("regionCounter")->text(), QStringLiteral("0 / 0"));
    EXPECT_FALSE(child<QToolButton>("delete")->isEnabled());
    EXPECT_FALSE(child<QToolButton>("clearAll")->isEnabled());
}

TEST_F(DepthWindowTest, StatusHintsAtSlowRecomputes) {
    struct Case {
        const char* name;
        int w, h, regions;
        bool hint;
    };
    // The hint depends on pixels times regions and starts at 16 million: 4000 * 4000 * 1 and 2000
    // * 2000 * 4 both reach it exactly, while 3999 * 4000 = 15,996,000 stays just below.
    const Case kCases[] = {{"4000 x 4000, one region", 4000, 4000, 1, true},
                           {"3999 x 4000, one region", 3999, 4000, 1, false},
                           {"2000 x 2000, four regions", 2000, 2000, 4, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        editor = std::make_unique<DepthEditorWindow>();
        // At scale 1.0 the working size equals the base, so the sizes in the table are the ones
        // being counted.
        editor->setWorkingScale(1.0);
        editor->resetToBase(lvtest::flatDepth(c.w, c.h, 0.5f));
        for (int i = 0; i < c.regions; ++i) editor->addAction(rectMask(c.w, c.h, 0, 0, 4, 4));
        const QString status = child<QLabel>("status")->text();
        EXPECT_TRUE(
            status.startsWith(QStringLiteral("Depth %1 x %2  -  %3 selection(s)  -  edit, then Apply.")
                                  .arg(c.w)
                                  .arg(c.h)
                                  .arg(c.regions)));
        EXPECT_EQ(status.endsWith(QStringLiteral("  Each edit takes a moment to recompute.")), c.hint);
    }
}

TEST_F(DepthWindowTest, DarkThemeLightensOnlyTheThemeStrokes) {
    struct Case {
        const char* name;
        const char* svg;
        bool dark;
        const char* present;
        const char* absent;
    };
    // Only the dark stroke colours #1F2937 and #303030 are swapped for the light #c9ccd2, and only
    // in the dark theme. Colours that carry meaning, such as the red cross, have to stay.
    const Case kCases[] = {
        {"dark lasso stroke", depthicons::kTools[0], true, "#c9ccd2", "#1F2937"},
        {"light lasso stroke", depthicons::kTools[0], false, "#1F2937", "#c9ccd2"},
        {"dark bin strokes", depthicons::kClearAll, true, "#c9ccd2", "#303030"},
        {"red cross kept", depthicons::kDelete, true, "#c0392b", "#c9ccd2"},
        {"underlay picture kept", depthicons::kUnderlay, true, "#2b2b2b", "#c9ccd2"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const QString svg = DepthEditorWindow::themedSvg(c.svg, c.dark);
        EXPECT_TRUE(svg.contains(QLatin1String(c.present)));
        EXPECT_FALSE(svg.contains(QLatin1String(c.absent)));
    }
    ThemeManager::instance()->setModeTransient(ThemeManager::Mode::Dark);
    // The icon is looked at after each theme switch while the window is alive; a null icon would
    // mean that it was lost in the change. The theme manager is one shared instance, so it is left
    // on Light.
    EXPECT_FALSE(child<QToolButton>("toolLasso")->icon().isNull());
    ThemeManager::instance()->setModeTransient(ThemeManager::Mode::Light);
    EXPECT_FALSE(child<QToolButton>("toolLasso")->icon().isNull());
}

TEST_F(DepthWindowTest, UnderlayEchoesOnlyTheUsersChanges) {
    QSignalSpy changed(editor.get(), &DepthEditorWindow::sourceUnderlayChanged);
    // A strength of 1.7 is limited to 1.0. Values set from code must send no signal: the main
    // window takes the signal as a user's change and marks the document dirty.
    editor->setSourceUnderlay(true, 1.7);
    EXPECT_TRUE(child<QToolButton>("underlay")->isChecked());
    EXPECT_EQ(slider("Source")->value(), 100);
    EXPECT_EQ(box("SourceBox")->text(), QStringLiteral("1.00"));
    EXPECT_EQ(editor->underlayStrength(), 1.0);
    EXPECT_EQ(changed.count(), 0);
    child<QToolButton>("underlay")->click();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toBool(), false);
    slider("Source")->setValue(40);
    ASSERT_EQ(changed.count(), 2);
    // The signal carries both the switch and the strength, so moving the slider repeats that the
    // underlay is still off.
    EXPECT_EQ(changed.at(1).at(0).toBool(), false);
    EXPECT_DOUBLE_EQ(changed.at(1).at(1).toDouble(), 0.4);
}

TEST_F(DepthWindowTest, ApplyAndResetTalkToTheMainWindow) {
    QSignalSpy applied(editor.get(), &DepthEditorWindow::depthModelUpdated);
    QSignalSpy reset(editor.get(), &DepthEditorWindow::resetFromCuesRequested);
    int asked = 0;
    bool answer = false;
    // The answer is captured by reference, so the test can change it between clicks.
    editor->askDiscard = [&](QWidget*, const QString&, const QString&) {
        ++asked;
        return answer;
    };
    // With no depth loaded, Apply sends nothing. Reset still sends its request, and without a
    // question, since there are no regions to lose.
    child<QPushButton>("apply")->click();
    EXPECT_EQ(applied.count(), 0);
    child<QPushButton>("reset")->click();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(reset.count(), 1);
    withRegions(1);
    child<QPushButton>("apply")->click();
    EXPECT_EQ(applied.count(), 1);
    child<QPushButton>("reset")->click();
    EXPECT_EQ(asked, 1);
    // The refused question stops the reset, so the count stays at 1 until the answer turns to
    // true.
    EXPECT_EQ(reset.count(), 1);
    answer = true;
    child<QPushButton>("reset")->click();
    EXPECT_EQ(reset.count(), 2);
}

TEST_F(DepthWindowTest, UndoKeysActFromAValueBox) {
    withRegions(3);
    editor->show();
    editor->activateWindow();
    // The keys depend on focus, which the box has only while its window is active, so the test
    // stops here if that does not happen.
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor.get()));
    QLineEdit* focus = box("FeatherBox");
    focus->setFocus();
    UndoStack* h = editor->history();
    struct Case {
        const char* name;
        QKeySequence keys;
        int undo, redo;
    };
    // The three added regions give 3 undo steps and no redo at the start, and the rows then move
    // back and forth between 3/0 and 2/1. A platform may bind several keys to redo; the first one
    // is used.
    const Case kCases[] = {
        {"standard undo", QKeySequence(QKeySequence::Undo), 2, 1},
        {"standard redo", QKeySequence::keyBindings(QKeySequence::Redo).value(0), 3, 0},
        {"undo again", QKeySequence(QKeySequence::Undo), 2, 1},
        {"Ctrl+Shift+Z", QKeySequence(QStringLiteral("Ctrl+Shift+Z")), 3, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A line edit has an undo of its own for its text and would normally keep these keys. The
        // editor has to get them first, so that they act on the regions.
        QTest::keySequence(focus, c.keys);
        EXPECT_EQ(h->undoCount(), c.undo);
        EXPECT_EQ(h->redoCount(), c.redo);
    }
    editor->hide();
}

} // namespace
