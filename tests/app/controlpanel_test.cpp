// The control panel: its frame of five tabs and the Stars tab (the "Max stars" and "Min brightness"
// boxes, the choices that need a sky solution, the profiling section's OK / Cancel / Defaults, the keep
// row, the star controls' enabled states), and the slider check behind --selftest-sliders.
#include "window/MainWindow.h"
#include "window/RenderScheduler.h"
#include "window/panels/StarsPanel.h"

#include "AppSettings.h"
#include "documents/DocumentPrompts.h"
#include "lv_starless_ai.h"
#include "panel_widgets.h"
#include "pipeline_probe.h"
#include "selftest/WindowChecks.h"
#include "widgets/CollapsibleBox.h"
#include "window_test.h"

#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Drives a real MainWindow through its widgets, looked up by name in the Stars tab, and checks
// what comes out: widget states, the document's record, or the render scheduler's count of change
// notices. An edit raises a notice at once, while the record takes the new value when
// syncParamsFromUi or a render pass runs, so tests that read params trigger one of those first.
// Tests that need usable controls call loadImage before touching them. Tests that expect a message
// box call captureMessages before the action, because the texts collect in the fixture's two
// lists.
class ControlPanelTest : public lvtest::WindowTest {
protected:
    // The base set-up runs first, and a fatal assertion there only leaves that function, so the
    // failure is checked before going on. Percent display is switched off because the tests
    // compare box texts such as "0.10" and "1.00".
    void SetUp() override {
        WindowTest::SetUp();
        if (HasFatalFailure()) return;
        appcfg::setShowValuesAsPercent(false);
    }
    // Records the information boxes a window shows instead of showing them.
    void captureMessages(MainWindow& w) {
        // The lambda writes into the fixture through this, which works because each window is a
        // local of a test body and is gone before the fixture is.
        w.controls().informSeam() = [this](const QString& title, const QString& text) {
            titles << title;
            texts << text;
        };
    }
    // An image as the loaders leave it: gated sections on, star controls refreshed.
    static void loadImage(MainWindow& w) {
        // The image is assigned straight to the document, so no file, prompt or render pass is
        // involved and the notice count is not disturbed by a load.
        w.document().sourceImage = lve::Image(32, 24, 1);
        w.setImageGatedSectionsEnabled(true);
        w.updateStarControlsEnabled();
    }
    // Both lists grow in the same call, so entry i of each belongs to the same message. Code that
    // reuses the fixture for several cases must clear them together.
    QStringList titles;
    QStringList texts;
};

// Checks the state straight after construction, before an image exists. Other tests start from
// these defaults, so a changed default here usually means changed numbers further down.
TEST_F(ControlPanelTest, FrameHasFiveTabsWithDepthCurrentAndGatedSectionsOff) {
    MainWindow w;
    ASSERT_NE(w.tabs(), nullptr);
    const QStringList titles = {"Stars", "Depth", "Shaping", "Parallax", "Post"};
    // A wrong count ends the test here, since the loop below pairs titles and tabs by index.
    ASSERT_EQ(w.tabs()->count(), titles.size());
    for (int i = 0; i < titles.size(); ++i) {
        SCOPED_TRACE(titles[i].toStdString());
        EXPECT_EQ(w.tabs()->tabText(i), titles[i]);
        EXPECT_FALSE(w.tabs()->tabToolTip(i).isEmpty());
    }
    // Index 1 is "Depth" in the title list above.
    EXPECT_EQ(w.tabs()->currentIndex(), 1);
    EXPECT_EQ(w.controls().minimumWidth(), 20);

    // The order matters: the list is compared position by position with the first five gated
    // sections, not as a set.
    const QList<QWidget*> expected = {lvtest::found<QCheckBox>(w.starsTab(), "starSeparationCheck"),
                                      lvtest::found<QGroupBox>(w.starsTab(), "Star detection"),
                                      lvtest::found<QGroupBox>(w.starsTab(), "Star depth"),
                                      lvtest::found<QGroupBox>(w.starsTab(), "Advanced Star Profiling"),
                                      lvtest::found<QGroupBox>(w.starsTab(), "Synthetic real depth stars")};
    // The Stars tab's sections come first; the other tabs' follow (checked with those tabs).
    EXPECT_EQ(w.controls().gatedSections().mid(0, expected.size()), expected);
    // Runs over the gated sections of all tabs, not just the five listed above.
    for (QWidget* section : w.controls().gatedSections()) EXPECT_FALSE(section->isEnabled());

    // First start: detection folded, depth open, real depth group and keep row hidden.
    EXPECT_TRUE(static_cast<CollapsibleGroupBox*>(lvtest::found<QGroupBox>(w.starsTab(), "Star detection"))
                    ->isCollapsed());
    EXPECT_FALSE(static_cast<CollapsibleGroupBox*>(lvtest::found<QGroupBox>(w.starsTab(), "Star depth"))
                     ->isCollapsed());
    // isHidden() reads the widget's own hidden flag. isVisible() would be no use, since the window
    // is never shown here and it would be false for every child.
    EXPECT_TRUE(lvtest::found<QGroupBox>(w.starsTab(), "realDepthStarsGroup")->isHidden());
    EXPECT_TRUE(lvtest::found<QWidget>(w.starsTab(), "keepRow")->isHidden());
    // "All" is how the box writes a slider value of 0, meaning no limit on the star count.
    EXPECT_EQ(lvtest::found<QLineEdit>(w.starsTab(), "maxStarsEdit")->text(), QStringLiteral("All"));
    // Index 2 is the scattered model and index 3 real depth, as the later tests use them.
    EXPECT_EQ(lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo")->currentIndex(), 2);
    // Filling the controls during construction must not count as an edit.
    EXPECT_FALSE(w.document().documentDirty);
}

TEST_F(ControlPanelTest, TooltipsNameTheRealPreferencesSection) {
    MainWindow w;
    EXPECT_EQ(w.starsTab()->aiStarSeparationTip,
              lvtest::found<QCheckBox>(w.starsTab(), "aiStarSeparationCheck")->toolTip());
    // The tooltip is rich text, so the menu arrows are stored as "&gt;". The status bar message
    // with the same path is plain text and uses ">".
    EXPECT_TRUE(w.starsTab()->aiStarSeparationTip.contains(
        QStringLiteral("Edit &gt; Preferences &gt; Catalogs and AI models")));
    EXPECT_FALSE(w.starsTab()->aiStarSeparationTip.contains(QStringLiteral("Advanced")));
    EXPECT_EQ(
        lvtest::found<QSlider>(w.starsTab(), "starPlaneSlider")->toolTip(),
        QStringLiteral("<html>The depth plane stars are placed at: higher = nearer (pops forward), lower = "
                       "farther.</html>"));
}

// Typing goes through the box to the slider, and the slider's value then rewrites the box. 0 is
// the slider's way of saying "All".
TEST_F(ControlPanelTest, MaxStarsBoxTakesAllWholeNumbersAndIgnoresTheRest) {
    MainWindow w;
    struct Case {
        const char* name;
        const char* typed;
        // The slider's value after typing, having started at 40.
        int slider;
        const char* box; // nullptr: whatever was typed stays
    };
    // "5000" lies above the slider's maximum of 1000, so the slider stops at 1000 and the box is
    // rewritten to match. "12x" is not a whole number, so the slider stays at 40 and the box keeps
    // the typed text.
    const Case kCases[] = {
        {"all", "all", 0, "All"},
        {"ALL", "ALL", 0, "All"},
        {"nothing", "", 0, "All"},
        {"250", "250", 250, "250"},
        {"5000 clamps", "5000", 1000, "1000"},
        {"12x ignored", "12x", 40, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The cases share one window, so each starts again from 40. None of the accepted entries
        // ends on 40, which makes an ignored entry easy to tell from an accepted one.
        lvtest::found<QSlider>(w.starsTab(), "maxStarsSlider")->setValue(40);
        const QString typed = QString::fromLatin1(c.typed);
        lvtest::found<QLineEdit>(w.starsTab(), "maxStarsEdit")->setText(typed);
        // setText() does not emit textEdited, which Qt reserves for edits by the user, so the
        // signal is sent by hand to imitate typing.
        emit lvtest::found<QLineEdit>(w.starsTab(), "maxStarsEdit")->textEdited(typed);
        EXPECT_EQ(lvtest::found<QSlider>(w.starsTab(), "maxStarsSlider")->value(), c.slider);
        EXPECT_EQ(lvtest::found<QLineEdit>(w.starsTab(), "maxStarsEdit")->text(),
                  c.box ? QString::fromLatin1(c.box) : typed);
    }
}

TEST_F(ControlPanelTest, DraggingMaxStarsUpdatesTheBoxAndNotifiesOnceOnRelease) {
    MainWindow w;
    // With the slider marked as held, the setValue() calls below count as steps of a drag.
    lvtest::found<QSlider>(w.starsTab(), "maxStarsSlider")->setSliderDown(true);
    for (int v : {100, 200, 300}) lvtest::found<QSlider>(w.starsTab(), "maxStarsSlider")->setValue(v);
    EXPECT_EQ(lvtest::found<QLineEdit>(w.starsTab(), "maxStarsEdit")->text(), QStringLiteral("300"));
    // Three values have passed and the box already shows the last, but no notice goes out until
    // the handle is released. Otherwise each step of a drag would ask for new work.
    EXPECT_EQ(w.renderScheduling().paramChangeCount(), 0);
    lvtest::found<QSlider>(w.starsTab(), "maxStarsSlider")->setSliderDown(false); // emits sliderReleased
    EXPECT_EQ(w.renderScheduling().paramChangeCount(), 1);
    // The notice does not itself fill the record here. The explicit sync copies the slider's 300
    // into it.
    w.syncParamsFromUi();
    EXPECT_EQ(w.document().params.starMaxRendered, 300);
}

// The slider counts hundredths: 25 reads "0.25" and the starting "0.10" is 10. Only 0 is shown as
// a word.
TEST_F(ControlPanelTest, MinBrightnessAtZeroSaysAny) {
    MainWindow w;
    loadImage(w);
    ASSERT_NE(lvtest::found<QLineEdit>(w.starsTab(), "detectMinBrightnessEdit"), nullptr);
    EXPECT_EQ(lvtest::found<QLineEdit>(w.starsTab(), "detectMinBrightnessEdit")->text(),
              QStringLiteral("0.10"));
    lvtest::found<QSlider>(w.starsTab(), "detectMinBrightnessSlider")->setValue(0);
    EXPECT_EQ(lvtest::found<QLineEdit>(w.starsTab(), "detectMinBrightnessEdit")->text(),
              QStringLiteral("Any"));
    // Moving away from 0 also prepares the typing step: the slider must get back to 0 through the
    // keyboard, not by having stayed there.
    lvtest::found<QSlider>(w.starsTab(), "detectMinBrightnessSlider")->setValue(25);
    EXPECT_EQ(lvtest::found<QLineEdit>(w.starsTab(), "detectMinBrightnessEdit")->text(),
              QStringLiteral("0.25"));

    // Typing 0 and pressing Return.
    lvtest::found<QLineEdit>(w.starsTab(), "detectMinBrightnessEdit")->selectAll();
    // The text was selected just before, so the "0" replaces "0.25" instead of being added to it.
    QTest::keyClicks(lvtest::found<QLineEdit>(w.starsTab(), "detectMinBrightnessEdit"), QStringLiteral("0"));
    // Return ends the edit, after which the slider and the box's wording are checked.
    QTest::keyClick(lvtest::found<QLineEdit>(w.starsTab(), "detectMinBrightnessEdit"), Qt::Key_Return);
    EXPECT_EQ(lvtest::found<QSlider>(w.starsTab(), "detectMinBrightnessSlider")->value(), 0);
    EXPECT_EQ(lvtest::found<QLineEdit>(w.starsTab(), "detectMinBrightnessEdit")->text(),
              QStringLiteral("Any"));
    // "Any" is only the display. The detection settings get a plain 0.
    EXPECT_FLOAT_EQ(w.starDetectParams().minBrightness, 0.0f);
}

// A choice that needs a sky solution is let through when there is one, and otherwise undone with a
// single information box. Both outcomes are checked for the depth model and for the synthetic
// group.
TEST_F(ControlPanelTest, ChoicesThatNeedASkySolutionRevertWithOneNotice) {
    struct Case {
        const char* name;
        bool solved;
        bool synthetic; // else the depth model's "Real Star depth"
        // Number of information boxes expected, which is also the number of entries in titles.
        int messages;
        const char* title;
        int notices; // change notices: a model put back to the Scattered it was is no change
    };
    // Without a solution the two choices differ in notices. The depth model jumps to 3 and is put
    // back to 2, which leaves nothing changed, so 0. The synthetic group ends unchecked again too,
    // but still gives 1.
    const Case kCases[] = {
        {"real depth, no solution", false, false, 1, "Real depth needs sky coordinates", 0},
        {"real depth, solved", true, false, 0, nullptr, 1},
        {"synthetic, no solution", false, true, 1, "Synthetic stars need sky coordinates", 1},
        {"synthetic, solved", true, true, 0, nullptr, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The window is new for each case and its notice count starts at 0, but the two lists
        // belong to the fixture and would carry over.
        titles.clear();
        texts.clear();
        MainWindow w;
        captureMessages(w);
        loadImage(w);
        // The flag alone stands for a solved sky here; no coordinates are filled in. It must be
        // set before the choice is made, because the choice is judged when it happens.
        w.document().wcs.valid = c.solved;
        if (c.synthetic)
            lvtest::found<QGroupBox>(w.starsTab(), "Synthetic real depth stars")->setChecked(true);
        else
            lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo")->setCurrentIndex(3);
        // Fatal on a mismatch, because first() below must not be called on an empty list.
        ASSERT_EQ(titles.size(), c.messages);
        EXPECT_EQ(w.renderScheduling().paramChangeCount(), c.notices);
        if (c.messages) {
            EXPECT_EQ(titles.first(), QString::fromLatin1(c.title));
            EXPECT_TRUE(texts.first().contains(QStringLiteral("<b>Locate in the Sky...</b>")));
        }
        if (c.synthetic) {
            EXPECT_EQ(lvtest::found<QGroupBox>(w.starsTab(), "Synthetic real depth stars")->isChecked(),
                      c.solved);
            w.syncParamsFromUi();
            // Mode 3 is recorded while the synthetic group is on and 0 after it was turned back
            // off.
            EXPECT_EQ(w.document().params.starInputMode, c.solved ? 3 : 0);
            // The star and catalog controls were refreshed for the state it ended in.
            EXPECT_EQ(lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo")->isEnabled(), !c.solved);
        } else {
            // Index 2 is the scattered model the combo started with, so a refused choice lands
            // where it began.
            EXPECT_EQ(lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo")->currentIndex(),
                      c.solved ? 3 : 2);
            EXPECT_EQ(!lvtest::found<QGroupBox>(w.starsTab(), "realDepthStarsGroup")->isHidden(), true)
                << "shown: real depth chosen or no solution";
        }
    }
}

TEST_F(ControlPanelTest, WithoutTheModelAiSeparationCannotBeChosenAndTheStatusSaysWhere) {
    MainWindow w;
    // Whether a model is installed depends on the machine, so the test steps aside when there is
    // one. The next test replaces that answer and runs either way.
    if (lve::StarlessAI::available()) GTEST_SKIP() << "a star-separation model is installed beside the tests";
    loadImage(w);
    w.refreshAiAvailability();
    EXPECT_FALSE(lvtest::found<QCheckBox>(w.starsTab(), "aiStarSeparationCheck")->isEnabled())
        << "falls back to classical detection";
    // Only the start and the end of the message are compared. The reason between them is left
    // open.
    const QString message = w.statusBar()->currentMessage();
    EXPECT_TRUE(message.startsWith(QStringLiteral("AI Star separation disabled - ")))
        << message.toStdString();
    EXPECT_TRUE(message.endsWith(QStringLiteral("   (Edit > Preferences > Catalogs and AI models)")));
    // Classical detection runs, so its size and background rows are usable.
    EXPECT_TRUE(lvtest::found<QSlider>(w.starsTab(), "detectMaxRadiusSlider")->isEnabled());
    EXPECT_TRUE(lvtest::found<QSlider>(w.starsTab(), "detectBackgroundSlider")->isEnabled());
    EXPECT_FALSE(lvtest::found<QCheckBox>(w.starsTab(), "aiStarSeparationCheck")->isChecked())
        << "not shown ticked while it cannot run";
}

// The box shows whether AI separation is in effect; the user's own choice comes back with a model.
TEST_F(ControlPanelTest, AiSeparationBoxShowsTickedOnlyWithAModel) {
    MainWindow w;
    loadImage(w);
    QCheckBox* box = lvtest::found<QCheckBox>(w.starsTab(), "aiStarSeparationCheck");
    // The hook below reads this variable by reference, so a step makes the model come or go by
    // assigning it.
    bool model = false;
    lvtest::pipelineState(w.renderPipeline()).engines.starlessAvailable = [&model] { return model; };
    // The steps run in order on one window and build on each other. After the user unticks the
    // box, the model goes and comes back, and the box is enabled but still unticked. After the
    // user ticks it, the same round trip brings the tick back without a click. A box that merely
    // followed the model would fail the fifth step.
    struct Step {
        const char* name;
        bool model;
        bool click; // the user clicks the box (when it is enabled)
        bool enabled;
        bool ticked;
    } const kSteps[] = {
        {"no model", false, false, false, false},
        {"a model: the default choice", true, false, true, true},
        {"the user unticks it", true, true, true, false},
        {"model gone", false, false, false, false},
        {"model back: still the user's choice", true, false, true, false},
        {"the user ticks it", true, true, true, true},
        {"model gone again", false, false, false, false},
        {"model back again", true, false, true, true},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.name);
        model = s.model;
        // Changing the variable signals nothing, so the controls are refreshed by hand before the
        // click and the checks.
        w.updateStarControlsEnabled();
        // A real mouse click takes the same path as the user, which is what records a choice. It
        // is aimed near the left edge at mid height, where the tick mark is, because a check box
        // ignores clicks on the empty space beside its label.
        if (s.click) QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
        EXPECT_EQ(box->isEnabled(), s.enabled);
        EXPECT_EQ(box->isChecked(), s.ticked);
        // The setting handed to the render pass must agree with what the box shows, including
        // unticked while no model is there.
        EXPECT_EQ(w.readPassSettings().aiSeparation, s.ticked);
    }
}

TEST_F(ControlPanelTest, StarControlsFollowSeparationPairAndSynthetic) {
    MainWindow w;
    // The lookup returns a plain QGroupBox. The static cast has no run-time check and relies on
    // this section having been built as a CollapsibleGroupBox.
    auto* detection =
        static_cast<CollapsibleGroupBox*>(lvtest::found<QGroupBox>(w.starsTab(), "Star detection"));
    loadImage(w);
    // Unfolded first, so that the fold checked below can only come from switching separation off.
    detection->setCollapsed(false);
    EXPECT_TRUE(lvtest::found<QGroupBox>(w.starsTab(), "Star depth")->isEnabled());
    EXPECT_TRUE(lvtest::found<QSlider>(w.starsTab(), "detectThresholdSlider")->isEnabled());

    lvtest::found<QCheckBox>(w.starsTab(), "starSeparationCheck")->setChecked(false);
    EXPECT_TRUE(detection->isCollapsed()) << "switching separation off folds detection";
    EXPECT_FALSE(lvtest::found<QGroupBox>(w.starsTab(), "Star detection")->isEnabled());
    EXPECT_FALSE(lvtest::found<QGroupBox>(w.starsTab(), "Star depth")->isEnabled());
    // Folding and disabling the sections follow from the switch and must not add notices of their
    // own.
    EXPECT_EQ(w.renderScheduling().paramChangeCount(), 1);
    lvtest::found<QCheckBox>(w.starsTab(), "starSeparationCheck")->setChecked(true);

    // A loaded starless and stars pair: detection rows and AI separation are not used.
    w.document().starPairLoaded = true;
    // The pair is set up by hand, flag and layer, without loading files.
    w.document().starsLayer = lve::Image(32, 24, 1);
    w.updateStarControlsEnabled();
    for (QSlider* s : {lvtest::found<QSlider>(w.starsTab(), "detectThresholdSlider"),
                       lvtest::found<QSlider>(w.starsTab(), "detectMinBrightnessSlider"),
                       lvtest::found<QSlider>(w.starsTab(), "detectMaxRadiusSlider"),
                       lvtest::found<QSlider>(w.starsTab(), "detectBackgroundSlider")})
        EXPECT_FALSE(s->isEnabled());
    EXPECT_FALSE(lvtest::found<QCheckBox>(w.starsTab(), "aiStarSeparationCheck")->isEnabled());
    // The tooltip changes along with the enabled state, so the user can read why the box is off.
    EXPECT_TRUE(lvtest::found<QCheckBox>(w.starsTab(), "aiStarSeparationCheck")
                    ->toolTip()
                    .startsWith(QStringLiteral("<html>Not used: this image already")));
    w.document().starPairLoaded = false;
    w.updateStarControlsEnabled();
    // Clearing the flag is enough to bring the normal tooltip back; the stars layer is still
    // filled at this point.
    EXPECT_EQ(lvtest::found<QCheckBox>(w.starsTab(), "aiStarSeparationCheck")->toolTip(),
              w.starsTab()->aiStarSeparationTip);
}

// Unfolding the section stores a snapshot of its values. Cancel writes the snapshot back, OK
// replaces it with the current values, and both fold the section.
TEST_F(ControlPanelTest, ProfilingSectionCancelRestoresAndOkKeeps) {
    MainWindow w;
    loadImage(w);
    auto* box =
        static_cast<CollapsibleGroupBox*>(lvtest::found<QGroupBox>(w.starsTab(), "Advanced Star Profiling"));
    ASSERT_TRUE(box->isCollapsed());

    // Open, change, Cancel: back to the values at opening, folded.
    box->setCollapsed(false);
    lvtest::found<QSlider>(w.starsTab(), "starGlowSlider")->setValue(200);
    QTest::mouseClick(lvtest::found<QPushButton>(w.starsTab(), "starProfileCancelButton"), Qt::LeftButton);
    // The slider was at 100 when the section opened, so 200 goes back to 100 and the box to
    // "1.00".
    EXPECT_EQ(lvtest::found<QSlider>(w.starsTab(), "starGlowSlider")->value(), 100);
    EXPECT_EQ(lvtest::found<QLineEdit>(w.starsTab(), "starGlowEdit")->text(), QStringLiteral("1.00"));
    EXPECT_TRUE(box->isCollapsed());

    // Open, change, OK: kept and becomes the snapshot.
    box->setCollapsed(false);
    lvtest::found<QSlider>(w.starsTab(), "starGlowSlider")->setValue(200);
    QTest::mouseClick(lvtest::found<QPushButton>(w.starsTab(), "starProfileOkButton"), Qt::LeftButton);
    EXPECT_EQ(lvtest::found<QSlider>(w.starsTab(), "starGlowSlider")->value(), 200);
    EXPECT_TRUE(box->isCollapsed());
    // The snapshot holds real values, not slider steps: 200 becomes 2.0.
    EXPECT_DOUBLE_EQ(w.starsTab()->starProfileSnapshot.glow, 2.0);

    // Folding by the chevron neither restores nor commits; reopening takes a fresh snapshot.
    box->setCollapsed(false);
    lvtest::found<QSlider>(w.starsTab(), "starSoftnessSlider")->setValue(250);
    // Uses the fold button itself, a third way to close the section besides OK and Cancel.
    box->chevronButton()->click();
    EXPECT_TRUE(box->isCollapsed());
    EXPECT_EQ(lvtest::found<QSlider>(w.starsTab(), "starSoftnessSlider")->value(), 250);
    box->setCollapsed(false);
    // Softness 250 survived the fold, so the snapshot taken on reopening holds 2.5. A later Cancel
    // would return to this value, not to the one from the first opening.
    EXPECT_DOUBLE_EQ(w.starsTab()->starProfileSnapshot.softness, 2.5);
}

// Defaults moves several controls at once but must give one notice in total, and also gives one
// when nothing had to move.
TEST_F(ControlPanelTest, ProfilingDefaultsNotifyExactlyOnce) {
    struct Case {
        const char* name;
        bool on;
        int glow;
    };
    // (An unchecked section disables its contents, the button with them.)
    const Case kCases[] = {{"changed values", true, 250}, {"already at the defaults", true, 100}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        loadImage(w);
        // Changes made while this flag is set give no notice, so the count is still 0 when the
        // button is pressed. It has to be cleared before the click, or the click's own notice
        // would be lost too.
        w.setFillingFromRecord(true); // set up without notices
        lvtest::found<QGroupBox>(w.starsTab(), "Advanced Star Profiling")->setChecked(c.on);
        lvtest::found<QSlider>(w.starsTab(), "starGlowSlider")->setValue(c.glow);
        w.setFillingFromRecord(false);
        // click() does nothing on a disabled button, which is why the section is checked in both
        // cases.
        lvtest::found<QPushButton>(w.starsTab(), "starProfileDefaultsButton")->click();
        EXPECT_TRUE(lvtest::found<QGroupBox>(w.starsTab(), "Advanced Star Profiling")->isChecked());
        EXPECT_EQ(lvtest::found<QSlider>(w.starsTab(), "starGlowSlider")->value(), 100);
        EXPECT_EQ(lvtest::found<QSlider>(w.starsTab(), "starSoftnessSlider")->value(), 100);
        EXPECT_EQ(lvtest::found<QLineEdit>(w.starsTab(), "starGlowEdit")->text(), QStringLiteral("1.00"));
        // With glow at 250 a slider moves; with glow at 100 none does. The count is 1 either way.
        EXPECT_EQ(w.renderScheduling().paramChangeCount(), 1);
    }
}

TEST_F(ControlPanelTest, KeepRowFollowsOmitAndItsUnitShowsTheRecordsValue) {
    MainWindow w;
    loadImage(w);
    // Needed before the next line, since real depth without a solution is refused and the combo
    // goes back.
    w.document().wcs.valid = true;
    lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo")->setCurrentIndex(3);
    ASSERT_FALSE(lvtest::found<QGroupBox>(w.starsTab(), "realDepthStarsGroup")->isHidden());

    // Index 2 is the choice that brings up the keep row; index 1 hides it again.
    lvtest::found<QComboBox>(w.starsTab(), "unmatchedStarsCombo")->setCurrentIndex(2);
    EXPECT_FALSE(lvtest::found<QWidget>(w.starsTab(), "keepRow")->isHidden());
    lvtest::found<QComboBox>(w.starsTab(), "unmatchedStarsCombo")->setCurrentIndex(1);
    EXPECT_TRUE(lvtest::found<QWidget>(w.starsTab(), "keepRow")->isHidden());
    lvtest::found<QComboBox>(w.starsTab(), "unmatchedStarsCombo")->setCurrentIndex(2);

    // "stars" shows the count; "%" the record's share, not the count converted.
    EXPECT_DOUBLE_EQ(lvtest::found<QDoubleSpinBox>(w.starsTab(), "keepAmountSpin")->value(), 50.0);
    // Index 1 is "%". The spin box now shows the separately stored share of 1.0, not 50 stars
    // turned into a percentage, and takes on a step, maximum and decimals suited to percent.
    lvtest::found<QComboBox>(w.starsTab(), "keepUnitCombo")->setCurrentIndex(1);
    EXPECT_DOUBLE_EQ(lvtest::found<QDoubleSpinBox>(w.starsTab(), "keepAmountSpin")->value(), 1.0);
    EXPECT_DOUBLE_EQ(lvtest::found<QDoubleSpinBox>(w.starsTab(), "keepAmountSpin")->singleStep(), 0.25);
    EXPECT_DOUBLE_EQ(lvtest::found<QDoubleSpinBox>(w.starsTab(), "keepAmountSpin")->maximum(), 100.0);
    EXPECT_EQ(lvtest::found<QDoubleSpinBox>(w.starsTab(), "keepAmountSpin")->decimals(), 2);

    lvtest::found<QCheckBox>(w.starsTab(), "keepCheck")->setChecked(false);
    // The casts give the braced list one element type; a range-for cannot deduce it from different
    // pointer types.
    for (QWidget* c : {static_cast<QWidget*>(lvtest::found<QComboBox>(w.starsTab(), "keepPickCombo")),
                       static_cast<QWidget*>(lvtest::found<QDoubleSpinBox>(w.starsTab(), "keepAmountSpin")),
                       static_cast<QWidget*>(lvtest::found<QComboBox>(w.starsTab(), "keepUnitCombo"))})
        EXPECT_FALSE(c->isEnabled());
    EXPECT_DOUBLE_EQ(lvtest::found<QDoubleSpinBox>(w.starsTab(), "keepAmountSpin")->value(), 1.0)
        << "values kept while disabled";
}

// In these cases the group shows when there is no solution or real depth is chosen, the locate
// button only without a solution, and the unmatched-stars combo is usable only with real depth.
TEST_F(ControlPanelTest, CatalogControlsFollowSolutionAndModel) {
    MainWindow w;
    loadImage(w);
    struct Case {
        const char* name;
        bool solved;
        int model;
        bool groupShown;
        bool locateShown;
        bool unmatchedEnabled;
        const char* status;
    };
    // The second case has a solution but keeps the scattered model, so the whole group is hidden.
    // The label inside it still holds the "Locate" text, which is checked although nobody would
    // see it.
    const Case kCases[] = {
        {"no solution, scattered", false, 2, true, true, false,
         "Click \"Locate in the Sky...\" below to enable real depth here."},
        {"solved, scattered", true, 2, false, false, false,
         "Click \"Locate in the Sky...\" below to enable real depth here."},
        {"solved, real depth, no catalog", true, 3, true, false, true,
         "No Real depth stars catalog found - set one in Preferences, or bundle gaia_lv.cat."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        w.document().wcs.valid = c.solved;
        // The model is set as if filled from a record, without a notice. The call after it brings
        // the controls into line with both the solution and the model.
        w.setFillingFromRecord(true);
        lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo")->setCurrentIndex(c.model);
        w.setFillingFromRecord(false);
        w.updateCatalogControlsVisible();
        EXPECT_EQ(!lvtest::found<QGroupBox>(w.starsTab(), "realDepthStarsGroup")->isHidden(), c.groupShown);
        EXPECT_EQ(!lvtest::found<QPushButton>(w.starsTab(), "locateInSkyButton")->isHidden(), c.locateShown);
        EXPECT_EQ(lvtest::found<QComboBox>(w.starsTab(), "unmatchedStarsCombo")->isEnabled(),
                  c.unmatchedEnabled);
        // With real depth chosen, the status depends on whether the machine has a star catalog, so
        // that text is compared only when none is found. For the other model it is compared
        // regardless.
        if (appcfg::gaiaCatalogResolved().isEmpty() || c.model != 3) {
            EXPECT_EQ(lvtest::found<QLabel>(w.starsTab(), "catalogStatusLabel")->text(),
                      QString::fromLatin1(c.status));
        }
    }
}

TEST_F(ControlPanelTest, MaxStarsRangeFollowsTheStarCount) {
    MainWindow w;
    lvtest::found<QSlider>(w.starsTab(), "maxStarsSlider")->setValue(50);
    // Taken after the slider was set to 50, because that step may already have counted.
    const int before = w.renderScheduling().paramChangeCount();
    // Writes three stars straight into the pipeline's state, so no detection has to run.
    lvtest::pipelineState(w.renderPipeline()).stars.assign(3, lve::Star{});
    w.updateMaxStarsRange();
    EXPECT_EQ(lvtest::found<QSlider>(w.starsTab(), "maxStarsSlider")->maximum(), 3);
    // 50 no longer fits a maximum of 3, so the value drops to 3 and the box follows.
    EXPECT_EQ(lvtest::found<QSlider>(w.starsTab(), "maxStarsSlider")->value(), 3);
    EXPECT_EQ(lvtest::found<QLineEdit>(w.starsTab(), "maxStarsEdit")->text(), QStringLiteral("3"));
    EXPECT_EQ(w.renderScheduling().paramChangeCount(), before) << "no change notice";
    lvtest::pipelineState(w.renderPipeline()).stars.clear();
    lvtest::found<QSlider>(w.starsTab(), "maxStarsSlider")->setValue(0);
    w.updateMaxStarsRange();
    // With no stars the maximum stays at 1, not 0, so the slider keeps a range. Equal ends would
    // make the slider check count it as a failure.
    EXPECT_EQ(lvtest::found<QSlider>(w.starsTab(), "maxStarsSlider")->maximum(), 1);
    EXPECT_EQ(lvtest::found<QLineEdit>(w.starsTab(), "maxStarsEdit")->text(), QStringLiteral("All"));
}

// The check returns its number of failures and writes the details to a report. It is run on a
// panel with too few sliders, on the full panel, and on one with a slider that cannot move.
TEST_F(ControlPanelTest, SliderCheckCountsDegenerateSlidersAndShortPanels) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString report = dir.filePath(QStringLiteral("report.txt"));
    // Opens the file anew on each call, so it returns the report of the latest run.
    const auto readReport = [&] {
        QFile f(report);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
        return QString::fromUtf8(f.readAll());
    };

    MainWindow w;
    // A short panel: sliders lifted out of the window until 18 are left, then put back.
    const QList<QSlider*> all = w.findChildren<QSlider*>();
    // Ensures there are plenty of sliders to lift, so that leaving 18 really makes the panel
    // short.
    ASSERT_GE(all.size(), 40);
    std::vector<std::pair<QSlider*, QWidget*>> lifted;
    // Starts at index 18, so indices 0 to 17 stay in the window. The old parent is saved before
    // the slider is detached.
    for (qsizetype i = 18; i < all.size(); ++i) {
        lifted.emplace_back(all[i], all[i]->parentWidget());
        all[i]->setParent(nullptr);
    }
    EXPECT_EQ(checkSliderRanges(w, report), 1);
    EXPECT_TRUE(readReport().contains(QStringLiteral("TOO_FEW\t18\n")));
    // Puts them back under their old parents, which restores the full count for the next run and
    // lets the window own and delete them again.
    for (auto& [slider, parent] : lifted) slider->setParent(parent);

    // The whole panel, the playback timeline without a range among it: no failure.
    auto* timeline = new QSlider(&w.controls());
    // The object name is what exempts this slider: its range of 0 to 0 would otherwise be reported
    // like the 5 to 5 one below.
    timeline->setObjectName(QStringLiteral("transportTimeline"));
    timeline->setRange(0, 0);
    EXPECT_EQ(checkSliderRanges(w, report), 0);
    // The timeline was added after the list was taken, hence the extra one. Comparing the whole
    // text also shows that the earlier TOO_FEW report was replaced, not added to.
    EXPECT_EQ(readReport(), QStringLiteral("sliders\t%1\nresult\tALL PASS\n").arg(all.size() + 1));

    // Any other slider without a range is named.
    auto* flat = new QSlider(&w.controls());
    // Left without an object name, so the report has to call it "(unnamed)".
    flat->setRange(5, 5);
    EXPECT_EQ(checkSliderRanges(w, report), 1);
    EXPECT_TRUE(readReport().contains(QStringLiteral("DEGENERATE\t(unnamed)\tmin=5\tmax=5\n")));
}

TEST_F(ControlPanelTest, OpeningAnImageEnablesTheStarsTabAndNewDocumentResetsIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("field.png"));
    // This test needs a real file, because it goes through the window's own loading path instead
    // of loadImage.
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(QColor(40, 60, 80));
    ASSERT_TRUE(picture.save(path));

    MainWindow w;
    // The prompts are replaced before anything can ask, since a real dialog would wait for an
    // answer and stall the test. The replies are fixed, with Discard for unsaved changes.
    w.documentPrompts().askSave = [](QWidget*, const QString&, const QString&) {
        return DocumentPrompts::Discard;
    };
    w.documentPrompts().askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
    w.documentPrompts().warn = [](QWidget*, const QString&, const QString&) {};
    w.loadImageFromPath(path);
    ASSERT_TRUE(w.imageLoaded());
    EXPECT_TRUE(lvtest::found<QCheckBox>(w.starsTab(), "starSeparationCheck")->isEnabled());
    EXPECT_TRUE(lvtest::found<QGroupBox>(w.starsTab(), "Star depth")->isEnabled());
    EXPECT_TRUE(lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo")->isEnabled());
    EXPECT_FALSE(lvtest::found<QGroupBox>(w.starsTab(), "realDepthStarsGroup")->isHidden())
        << "no sky solution: the way to locate it is shown";
    EXPECT_FALSE(lvtest::found<QPushButton>(w.starsTab(), "locateInSkyButton")->isHidden());

    // An edit reaches the record through the render pass.
    lvtest::found<QSlider>(w.starsTab(), "starPlaneSlider")->setValue(30);
    // The spy can be created after the edit, because the timer fires only once the event loop
    // runs, and that happens inside wait().
    QSignalSpy fired(w.renderScheduling().timer(), &QTimer::timeout);
    ASSERT_TRUE(fired.wait(5000));
    // Slider 30 is 0.3 in the record. No syncParamsFromUi call is made here; the pass started by
    // the timer did the copying.
    EXPECT_FLOAT_EQ(w.document().params.starPlane, 0.3f);
    EXPECT_TRUE(w.document().documentDirty);

    // A new document puts the record's defaults back into the controls and gates the sections.
    w.newDocument();
    EXPECT_FALSE(w.imageLoaded());
    // 90 is the default plane, so the edit to 30 is gone from the control as well as from the
    // record.
    EXPECT_EQ(lvtest::found<QSlider>(w.starsTab(), "starPlaneSlider")->value(), 90);
    EXPECT_FALSE(lvtest::found<QGroupBox>(w.starsTab(), "Star depth")->isEnabled());
    EXPECT_TRUE(static_cast<CollapsibleGroupBox*>(lvtest::found<QGroupBox>(w.starsTab(), "Star detection"))
                    ->isCollapsed());
    // Writing the defaults into the controls must not count as an edit, or a fresh document would
    // start out dirty.
    EXPECT_FALSE(w.document().documentDirty);
}

} // namespace
