// The Depth, Shaping, Parallax and Post tabs: the flyby frame ratios, the glasses tint settings, the
// Post "Defaults" button, the colour-depth rows and their "Apply to preview", the floor value box, the
// object-distance placement and the anaglyph glasses picture.
#include "window/MainWindow.h"
#include "window/RenderScheduler.h"
#include "window/panels/DepthPanel.h"
#include "window/panels/ParallaxPanel.h"
#include "window/panels/PostPanel.h"
#include "window/panels/ShapingPanel.h"
#include "window/panels/StarsPanel.h"

#include "AppSettings.h"
#include "key_gestures.h"
#include "panel_widgets.h"
#include "widgets/AnaglyphGlasses.h"
#include "window_test.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Tests here use a whole MainWindow, so a change runs from the panel's control through the window
// to the document record and the render scheduler, where notices, passes and the timer can be
// read.
class PanelTabsTest : public lvtest::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // A fatal failure in the base SetUp() only returns from that function, so it has to be
        // asked for here before going on.
        if (HasFatalFailure()) return;
        // Value boxes show either fractions or percentages depending on this setting. Fractions
        // are fixed here because tests compare texts such as "0.42".
        appcfg::setShowValuesAsPercent(false);
    }
    // An image as the loaders leave it (size only matters here), gated sections on.
    static void loadImage(MainWindow& w, int width, int height) {
        // Writes the image directly without reading a file, so the two calls below have to do the
        // follow-up work: enable the gated sections and give the flyby boxes the new size.
        w.document().sourceImage = lve::Image(width, height, 1);
        w.setImageGatedSectionsEnabled(true);
        w.refreshFlybyFrameBoxes();
    }
};

TEST_F(PanelTabsTest, EveryBoundFieldHasItsControlNow) {
    MainWindow w;
    for (const ParamBinding& row : ControlPanel::bindings()) {
        // Here the window builds the panels itself, so a panel it failed to create shows up as
        // missing controls for that panel's rows.
        SCOPED_TRACE(row.key);
        // The control its panel registered when it built the row.
        EXPECT_NE(w.controls().boundControl(row.key), nullptr);
    }
}

// The names the widget tests and benchmarks find the Stars and Shaping tabs' controls by, and the
// menu commands: each names one control of its kind in the whole window, shown where its tab is.
TEST_F(PanelTabsTest, TabControlsAndMenuCommandsAreFoundByTheirNamesOnce) {
    MainWindow w;
    struct Case {
        const QWidget* tab; // null: a menu command of the window
        const char* name;
        const char* kind; // the class it is found as
    };
    const Case kCases[] = {
        {w.starsTab(), "detectThresholdSlider", "QSlider"},
        {w.starsTab(), "maxStarsEdit", "QLineEdit"},
        {w.starsTab(), "keepRow", "QWidget"},
        {w.starsTab(), "Star detection", "QGroupBox"},
        {w.starsTab(), "Synthetic real depth stars", "QGroupBox"},
        {w.shapingTab(), "objectNameEdit", "QLineEdit"},
        {w.shapingTab(), "Structure depth", "QGroupBox"},
        {w.shapingTab(), "colorDepthRow0Enable", "QCheckBox"},
        {w.shapingTab(), "colorDepthRow9Swatch", "QPushButton"},
        {w.shapingTab(), "colorDepthRow9Depth", "QSlider"},
        {nullptr, "playFlybyAction", "QAction"},
        {nullptr, "overlayFilterGroup", "QActionGroup"},
        {nullptr, "viewMenu", "QMenu"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Searches for plain QObject rather than the expected class, so a second object of another
        // kind with the same name also breaks the count.
        const QList<QObject*> inWindow = w.findChildren<QObject*>(QLatin1String(c.name));
        // Fatal, because front() below needs a list that is not empty.
        ASSERT_EQ(inWindow.size(), 1) << "one control of the window carries the name";
        // Subclasses pass too, so a row made from a more specific widget still counts as a
        // QWidget.
        EXPECT_TRUE(inWindow.front()->inherits(c.kind));
        // Menu commands are not widgets inside a tab, so the ancestor check is left out for them.
        if (c.tab) {
            auto* widget = qobject_cast<QWidget*>(inWindow.front());
            ASSERT_NE(widget, nullptr);
            EXPECT_TRUE(c.tab->isAncestorOf(widget)) << "in its own tab";
        }
    }
}

TEST_F(PanelTabsTest, RatioPresetsFitInsideTheImageAndNotifyOnce) {
    MainWindow w;
    loadImage(w, 6000, 4000);
    w.renderScheduling().timer()->stop();
    struct Case {
        const char* text;
        int width, height;
        // A side that fills the image is stored as 0 instead of its pixel count, although the box
        // shows the real number.
        int storedW, storedH; // 0 = the whole dimension
    };
    // The largest frame of the ratio that fits is expected. For 16:9 the full width gives 6000 * 9
    // / 16 = 3375, which fits. For 4:3 it would give 4500, more than 4000, so the height is kept
    // and the width becomes 4000 * 4 / 3 = 5333.
    const Case cases[] = {{"16:9", 6000, 3375, 0, 3375}, {"9:16", 2250, 4000, 2250, 0},
                          {"1:1", 4000, 4000, 4000, 0},  {"4:3", 5333, 4000, 5333, 0},
                          {"4:5", 3200, 4000, 3200, 0},  {"Source size", 6000, 4000, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const int index = w.parallaxTab()->flybyFrameRatioCombo->findText(QString::fromLatin1(c.text));
        ASSERT_GE(index, 0);
        // Selecting the current index again emits nothing, so the combo is first moved elsewhere.
        // The notice count is taken after that move, which keeps it out of the difference.
        if (w.parallaxTab()->flybyFrameRatioCombo->currentIndex() == index)
            w.parallaxTab()->flybyFrameRatioCombo->setCurrentIndex(index == 0 ? 1 : 0);
        const int before = w.renderScheduling().paramChangeCount();
        w.parallaxTab()->flybyFrameRatioCombo->setCurrentIndex(index);
        // A preset can change both boxes, yet the scheduler must hear of it once.
        EXPECT_EQ(w.renderScheduling().paramChangeCount() - before, 1);
        EXPECT_EQ(w.parallaxTab()->flybyFrameWidthSpin->value(), c.width);
        EXPECT_EQ(w.parallaxTab()->flybyFrameHeightSpin->value(), c.height);
        EXPECT_EQ(w.document().params.flybyFrameW, c.storedW);
        EXPECT_EQ(w.document().params.flybyFrameH, c.storedH);
    }
}

TEST_F(PanelTabsTest, FrameBoxesClampToTheImageAndResetRestoresIt) {
    MainWindow w;
    loadImage(w, 300, 200);
    // 5000 is cut to the image width of 300, and since that is the whole width the record stores
    // 0.
    w.parallaxTab()->flybyFrameWidthSpin->setValue(5000);
    EXPECT_EQ(w.parallaxTab()->flybyFrameWidthSpin->value(), 300);
    EXPECT_EQ(w.document().params.flybyFrameW, 0);
    w.parallaxTab()->flybyFrameHeightSpin->setValue(120);
    EXPECT_EQ(w.document().params.flybyFrameH, 120);
    w.parallaxTab()->flybyFrameRatioCombo->setCurrentIndex(3); // 1:1
    // The preset fits the ratio to the image and not to the height of 120 typed before: the
    // shorter side of 300 x 200 gives 200.
    EXPECT_EQ(w.parallaxTab()->flybyFrameWidthSpin->value(), 200);
    const int before = w.renderScheduling().paramChangeCount();
    for (QPushButton* b : w.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Reset to image size")) b->click();
    // The reset changes the boxes, the record and the ratio combo together but counts as one
    // change. It also proves that the button was found, as the difference would otherwise be 0.
    EXPECT_EQ(w.renderScheduling().paramChangeCount() - before, 1);
    EXPECT_EQ(w.parallaxTab()->flybyFrameWidthSpin->value(), 300);
    EXPECT_EQ(w.parallaxTab()->flybyFrameHeightSpin->value(), 200);
    EXPECT_EQ(w.parallaxTab()->flybyFrameRatioCombo->currentIndex(), 0);
    EXPECT_EQ(w.document().params.flybyFrameW, 0);
    EXPECT_EQ(w.document().params.flybyFrameH, 0);
}

TEST_F(PanelTabsTest, WithoutAnImageRatioAndResetChangeNothing) {
    MainWindow w;
    // Whatever the box holds before an image exists is the reference; the ratio and the reset have
    // nothing to measure against and must leave it alone.
    const int width = w.parallaxTab()->flybyFrameWidthSpin->value();
    const int before = w.renderScheduling().paramChangeCount();
    w.parallaxTab()->flybyFrameRatioCombo->setCurrentIndex(1);
    for (QPushButton* b : w.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Reset to image size")) b->click();
    EXPECT_EQ(w.renderScheduling().paramChangeCount(), before);
    EXPECT_EQ(w.parallaxTab()->flybyFrameWidthSpin->value(), width);
    // Qt shows the special text in place of the number when a spin box stands at its minimum, so
    // the dash appears while there is no size.
    EXPECT_EQ(w.parallaxTab()->flybyFrameWidthSpin->specialValueText(), QStringLiteral("-"));
}

TEST_F(PanelTabsTest, TintSettingsShowRoundedHalfAwayFromZero) {
    // A slider step is 1/50, so position = setting * 50: 0.3 gives 15, -0.31 gives -15.5 and
    // rounds to -16, and 0.01 gives 0.5 and rounds to 1.
    const struct {
        double setting;
        int position;
    } cases[] = {{0.3, 15}, {-0.31, -16}, {0.01, 1}, {-0.01, -1}, {1.0, 50}, {-1.0, -50}, {0.0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // Written before the window exists, because the sliders take their starting positions from
        // the settings when it is built.
        appcfg::setAnaglyphCyanHue(c.setting);
        // The opposite sign goes into the balance, so one row tests rounding in both directions
        // and would also reveal the two sliders being swapped.
        appcfg::setAnaglyphBalance(-c.setting);
        MainWindow w;
        EXPECT_EQ(w.parallaxTab()->cyanHueSlider->value(), c.position);
        EXPECT_EQ(w.parallaxTab()->redCyanSlider->value(), -c.position);
    }
}

TEST_F(PanelTabsTest, TintWritesTheSettingAndRerendersOnlyTheAnaglyphView) {
    MainWindow w;
    loadImage(w, 64, 48);
    w.document().documentDirty = false;
    w.outputAction(1)->setChecked(true); // depth view
    w.renderScheduling().timer()->stop();
    const int notices = w.renderScheduling().paramChangeCount();
    // A single step acts like a key press on the slider and moves it from 0 to 1, which is stored
    // as 1/50 = 0.02.
    w.parallaxTab()->cyanHueSlider->triggerAction(QSlider::SliderSingleStepAdd);
    EXPECT_DOUBLE_EQ(appcfg::anaglyphCyanHue(), 1.0 / 50.0);
    // The depth view does not use the tint, so the setting is saved without starting a render.
    EXPECT_FALSE(w.renderScheduling().timer()->isActive());

    w.outputAction(2)->setChecked(true); // anaglyph view
    // Stopped after switching views, so that a running timer further down can come only from the
    // slider step.
    w.renderScheduling().timer()->stop();
    w.parallaxTab()->redCyanSlider->triggerAction(QSlider::SliderSingleStepSub);
    EXPECT_DOUBLE_EQ(appcfg::anaglyphBalance(), -1.0 / 50.0);
    EXPECT_TRUE(w.renderScheduling().timer()->isActive());
    EXPECT_FALSE(w.document().documentDirty);
    // The tint is a setting and not a document field: neither step may count as a parameter change
    // or mark the document as modified.
    EXPECT_EQ(w.renderScheduling().paramChangeCount(), notices);

    // Reset with both already at 0 changes no setting but still refreshes and restarts the timer.
    w.parallaxTab()->resetAnaglyphTint();
    EXPECT_EQ(appcfg::anaglyphCyanHue(), 0.0);
    EXPECT_EQ(appcfg::anaglyphBalance(), 0.0);
    // Stopped again so that the second reset alone has to restart it.
    w.renderScheduling().timer()->stop();
    w.parallaxTab()->resetAnaglyphTint();
    EXPECT_TRUE(w.renderScheduling().timer()->isActive());
    EXPECT_FALSE(w.document().documentDirty);
}

TEST_F(PanelTabsTest, GlassesFollowTheModeAndTheTint) {
    MainWindow w;
    w.parallaxTab()->anaglyphModeCombo->setCurrentIndex(2);
    EXPECT_EQ(w.parallaxTab()->anaglyphGlasses->mode(), 2);
    double r = 0, g = 0, b = 0;
    w.parallaxTab()->cyanHueSlider->setValue(25);
    appcfg::anaglyphTrim(r, g, b);
    // The right lens shows what the right eye receives with the current gains.
    const QColor right = w.parallaxTab()->anaglyphGlasses->bandColour(false, 0);
    w.parallaxTab()->cyanHueSlider->setValue(-25);
    EXPECT_NE(w.parallaxTab()->anaglyphGlasses->bandColour(false, 0), right);
}

TEST_F(PanelTabsTest, PostDefaultsNeutraliseEverySliderWithOneRender) {
    MainWindow w;
    loadImage(w, 64, 48);
    // Each value differs from its neutral position below, so a slider that the button missed
    // cannot pass by chance.
    const int positions[10] = {10, 80, 150, 20, -30, 40, -50, 60, -70, 90};
    for (int i = 0; i < 10; ++i) w.postTab()->postSliders[size_t(i)]->setValue(positions[i]);
    // Switched off to show that the button resets the sliders but leaves the enable switch as the
    // user set it.
    w.postTab()->postEnableCheck->setChecked(false);
    w.renderScheduling().timer()->stop();
    const int before = w.renderScheduling().paramChangeCount();
    const int passes = w.renderScheduling().passCount();
    // The caption alone may belong to several buttons, so the tooltip picks out the one for
    // post-processing.
    for (QPushButton* b : w.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Defaults") &&
            b->toolTip().contains(QStringLiteral("post-processing")))
            b->click();
    // Ten sliders move, but the scheduler must get one notice and not ten.
    EXPECT_EQ(w.renderScheduling().paramChangeCount() - before, 1);
    const int neutral[10] = {0, 100, 100, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(w.postTab()->postSliders[size_t(i)]->value(), neutral[i]) << i;
    EXPECT_FALSE(w.postTab()->postEnableCheck->isChecked());
    // Fatal, because without a running timer the wait below would only use up its five seconds.
    ASSERT_TRUE(w.renderScheduling().timer()->isActive());
    QSignalSpy fired(w.renderScheduling().timer(), &QTimer::timeout);
    ASSERT_TRUE(fired.wait(5000));
    // Lets work queued by the timeout finish before the passes are counted.
    QApplication::processEvents();
    EXPECT_EQ(w.renderScheduling().passCount() - passes, 1);
    // Read after the pass, when the record has taken over the sliders: position 100 is stored as
    // 1.0 and position 0 as 0.0.
    EXPECT_FLOAT_EQ(w.document().params.postWhite, 1.0f);
    EXPECT_FLOAT_EQ(w.document().params.postBrightness, 0.0f);
}

TEST_F(PanelTabsTest, PostWholeNumberRowsStoreHundredthsAndHueDegrees) {
    MainWindow w;
    w.postTab()->postSliders[3]->setValue(25);  // Brightness
    w.postTab()->postSliders[9]->setValue(-90); // Hue
    // Copies the controls into the record at once, so the test does not have to wait for the
    // render timer.
    w.syncParamsFromUi();
    EXPECT_FLOAT_EQ(w.document().params.postBrightness, 0.25f);
    // Hue is the exception to the hundredths: its position is stored as whole degrees, so -90
    // stays -90 where the brightness row turns 25 into 0.25.
    EXPECT_FLOAT_EQ(w.document().params.postHue, -90.0f);
    EXPECT_EQ(w.postTab()->postSliders[3]->minimum(), -100);
    EXPECT_EQ(w.postTab()->postSliders[9]->maximum(), 180);
}

TEST_F(PanelTabsTest, PostSectionsNeedAnImageAndTheSwitch) {
    MainWindow w;
    EXPECT_FALSE(w.postTab()->toneBox->isEnabled());
    loadImage(w, 64, 48);
    // The image alone is enough here because the switch starts on; turning it off below disables
    // both sections again although the image is still there.
    EXPECT_TRUE(w.postTab()->toneBox->isEnabled());
    EXPECT_TRUE(w.postTab()->colorBox->isEnabled());
    w.postTab()->postEnableCheck->setChecked(false);
    EXPECT_FALSE(w.postTab()->toneBox->isEnabled());
    EXPECT_FALSE(w.postTab()->colorBox->isEnabled());
}

TEST_F(PanelTabsTest, SingleColourRowTextUpdatesRowOneOnly) {
    MainWindow w;
    // Remembered before the record is loaded, to show that a text with a single entry leaves the
    // second row as it was.
    const int secondRange = lvtest::colorRowRange(w.shapingTab(), 1)->value();
    // An entry holds the enable flag, red, green, blue, range and depth. Range 0.3 becomes slider
    // 30, depth 0.9 becomes 90, and 0.5 * 255 = 127.5 rounds to 128, the 80 of the swatch.
    w.document().params.colorDepthEntries = "1,0.5,0.5,0.5,0.3,0.9";
    w.syncUiFromParams();
    EXPECT_TRUE(lvtest::colorRowEnable(w.shapingTab(), 0)->isChecked());
    EXPECT_EQ(lvtest::colorRowRange(w.shapingTab(), 0)->value(), 30);
    EXPECT_EQ(lvtest::colorRowDepth(w.shapingTab(), 0)->value(), 90);
    EXPECT_EQ(lvtest::colorRowSwatch(w.shapingTab(), int(0))->styleSheet(),
              QStringLiteral("background:#808080;"));
    EXPECT_EQ(lvtest::colorRowRange(w.shapingTab(), int(1))->value(), secondRange);
    EXPECT_FALSE(lvtest::colorRowEnable(w.shapingTab(), int(1))->isChecked());
    w.syncParamsFromUi();
    const QStringList rows =
        QString::fromStdString(w.document().params.colorDepthEntries).split(QLatin1Char(';'));
    // Writing back lists all ten rows, also those the loaded text did not mention, and the fatal
    // check protects the two indexed reads below.
    ASSERT_EQ(rows.size(), 10);
    // The colour returns as 0.5000 and not 128 / 255 = 0.5020, so the row keeps the exact value
    // and does not read it back from the swatch.
    EXPECT_EQ(rows[0], QStringLiteral("1,0.5000,0.5000,0.5000,0.3000,0.9000"));
    EXPECT_EQ(rows[1], QStringLiteral("0,0.7020,0.0941,0.1373,0.4500,0.7700"));
}

TEST_F(PanelTabsTest, ColourEditsRenderOnlyAfterApplyToPreview) {
    MainWindow w;
    loadImage(w, 64, 48);
    w.outputAction(2)->setChecked(true);
    lvtest::found<QGroupBox>(w.shapingTab(), "Color depth")->setChecked(true);
    lvtest::found<QSlider>(w.shapingTab(), "colorDepthWeightSlider")
        ->setValue(100); // the group counts only with a weight
    // The setup above goes through the normal render path, so the timer, the modified flag and the
    // notice count are all given a known start before the row edits.
    w.renderScheduling().timer()->stop();
    w.document().documentDirty = false;
    const int notices = w.renderScheduling().paramChangeCount();

    QSlider* rowDepth = lvtest::colorRowDepth(w.shapingTab(), 2);
    lvtest::pressSpace(lvtest::colorRowEnable(w.shapingTab(), 2));
    lvtest::keySliderTo(lvtest::colorRowRange(w.shapingTab(), 2), 70);
    QLineEdit* edit = nullptr;
    // The depth box is recognised by showing the slider's current value, so this search has to
    // come before the depth is changed.
    for (QLineEdit* e : lvtest::found<QGroupBox>(w.shapingTab(), "Color depth")->findChildren<QLineEdit*>())
        if (e->text() == QString::number(rowDepth->value())) edit = e;
    ASSERT_NE(edit, nullptr);
    edit->setText(QStringLiteral("12"));
    // setText() does not emit textEdited(), which Qt keeps for typing by the user, so the signal
    // is sent by hand.
    emit edit->textEdited(QStringLiteral("12"));
    EXPECT_EQ(rowDepth->value(), 12);
    // Takes the place of the colour dialog, which would block the test. Red 10, green 200 and blue
    // 30 are 0a, c8 and 1e in the swatch style.
    w.shapingTab()->pickColour = [](const QColor&) { return QColor(10, 200, 30); };
    lvtest::colorRowSwatch(w.shapingTab(), int(2))->click();
    EXPECT_EQ(lvtest::colorRowSwatch(w.shapingTab(), 2)->styleSheet(), QStringLiteral("background:#0ac81e;"));

    EXPECT_EQ(w.renderScheduling().paramChangeCount(), notices);
    EXPECT_FALSE(w.renderScheduling().timer()->isActive());
    // The edits do belong to the document and mark it as modified, even though no render has been
    // asked for yet.
    EXPECT_TRUE(w.document().documentDirty);
    // isHidden() is used because the window is never shown. With edits waiting, the Apply button
    // takes the place of the label that reports the preview as current.
    EXPECT_FALSE(lvtest::found<QPushButton>(w.shapingTab(), "colorDepthApplyButton")->isHidden());
    EXPECT_TRUE(lvtest::found<QLabel>(w.shapingTab(), "colorDepthCurrentLabel")->isHidden());

    lvtest::found<QPushButton>(w.shapingTab(), "colorDepthApplyButton")->click();
    EXPECT_EQ(w.renderScheduling().paramChangeCount() - notices, 1);
    EXPECT_TRUE(w.renderScheduling().timer()->isActive());
}

TEST_F(PanelTabsTest, CancelledColourPickChangesNothing) {
    MainWindow w;
    w.document().documentDirty = false;
    const QString style = lvtest::colorRowSwatch(w.shapingTab(), int(0))->styleSheet();
    // An invalid colour is what a cancelled colour dialog returns; the row has to keep its swatch
    // and leave the document unmodified.
    w.shapingTab()->pickColour = [](const QColor&) { return QColor(); };
    lvtest::colorRowSwatch(w.shapingTab(), int(0))->click();
    EXPECT_EQ(lvtest::colorRowSwatch(w.shapingTab(), int(0))->styleSheet(), style);
    EXPECT_FALSE(w.document().documentDirty);
    EXPECT_EQ(style, QStringLiteral("background:#dc2330;"));
}

TEST_F(PanelTabsTest, FloorBoxTypingTable) {
    // With percentages on, "35%" and "35" both mean 35. With them off the number is a fraction:
    // 0.35 gives 35, 0.355 gives 35.5 and rounds to 36, while 250 and -3 are held at the ends, 100
    // and 0.
    const struct {
        bool percent;
        const char* text;
        int position; // -1: unchanged
    } cases[] = {{true, "35%", 35}, {true, "35", 35},   {false, "0.35", 35}, {false, "250", 100},
                 {false, "-3", 0},  {false, "abc", -1}, {true, "%%", -1},    {false, "0.355", 36}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        appcfg::setShowValuesAsPercent(c.percent);
        MainWindow w;
        // No row expects 7, so a text that is refused can be told apart from one that was read as
        // 0.
        lvtest::found<QSlider>(w.shapingTab(), "floorSlider")->setValue(7);
        w.shapingTab()->onFloorTyped(QString::fromLatin1(c.text));
        EXPECT_EQ(lvtest::found<QSlider>(w.shapingTab(), "floorSlider")->value(),
                  c.position < 0 ? 7 : c.position);
    }
}

TEST_F(PanelTabsTest, FloorAutoSwitchesTheSliderAndSchedulesARender) {
    MainWindow w;
    loadImage(w, 64, 48);
    // The section is switched on first, so that the floor controls are disabled by Auto alone.
    lvtest::found<QGroupBox>(w.shapingTab(), "Structure depth")->setChecked(true);
    EXPECT_FALSE(lvtest::found<QSlider>(w.shapingTab(), "floorSlider")->isEnabled());
    EXPECT_FALSE(lvtest::found<QLineEdit>(w.shapingTab(), "floorEdit")->isEnabled());
    const int before = w.renderScheduling().paramChangeCount();
    lvtest::found<QCheckBox>(w.shapingTab(), "floorAutoCheck")->setChecked(false);
    EXPECT_TRUE(lvtest::found<QSlider>(w.shapingTab(), "floorSlider")->isEnabled());
    EXPECT_TRUE(lvtest::found<QLineEdit>(w.shapingTab(), "floorEdit")->isEnabled());
    // Clearing Auto enables both floor controls and still counts as one change.
    EXPECT_EQ(w.renderScheduling().paramChangeCount() - before, 1);
    lvtest::found<QSlider>(w.shapingTab(), "floorSlider")->setValue(42);
    // The box follows the slider and shows a fraction because the fixture turned percentages off.
    EXPECT_EQ(lvtest::found<QLineEdit>(w.shapingTab(), "floorEdit")->text(), QStringLiteral("0.42"));
    lvtest::found<QCheckBox>(w.shapingTab(), "floorAutoCheck")->setChecked(true);
    EXPECT_FALSE(lvtest::found<QSlider>(w.shapingTab(), "floorSlider")->isEnabled());
}

TEST_F(PanelTabsTest, ManualDistancePlacesTheStructureAndRefusesZero) {
    MainWindow w;
    lvtest::found<QComboBox>(w.shapingTab(), "manualDistanceUnitCombo")->setCurrentIndex(3); // pc
    lvtest::found<QDoubleSpinBox>(w.shapingTab(), "manualDistanceSpin")->setValue(10.0);
    // Applying the distance also switches the structure section on and sets the fit to 100, so the
    // placement takes effect without further steps by the user.
    w.applyManualDistance();
    EXPECT_TRUE(lvtest::found<QGroupBox>(w.shapingTab(), "Structure depth")->isChecked());
    EXPECT_EQ(lvtest::found<QSlider>(w.shapingTab(), "objectFitSlider")->value(), 100);
    // 10 pc is the zero point of the distance scale worked out in the M 42 test: (log10(10) - 1) /
    // log10(2e6) = 0.
    EXPECT_EQ(lvtest::found<QSlider>(w.shapingTab(), "anchorDepthSlider")->value(), 0);
    EXPECT_FLOAT_EQ(w.document().params.anchorDistancePc, 10.0f);
    EXPECT_EQ(w.document().params.anchorDistanceUnit, 3);
    EXPECT_TRUE(lvtest::found<QLabel>(w.shapingTab(), "objectStatusLabel")
                    ->text()
                    .endsWith(QStringLiteral(" - outside the fitted range, clamped")))
        << lvtest::found<QLabel>(w.shapingTab(), "objectStatusLabel")->text().toStdString();

    // Zero is not a distance: the earlier 10 pc stays in the record and only the status line tells
    // the user why.
    lvtest::found<QDoubleSpinBox>(w.shapingTab(), "manualDistanceSpin")->setValue(0.0);
    w.applyManualDistance();
    EXPECT_FLOAT_EQ(w.document().params.anchorDistancePc, 10.0f);
    EXPECT_TRUE(lvtest::found<QLabel>(w.shapingTab(), "objectStatusLabel")
                    ->text()
                    .contains(QStringLiteral("greater than zero")));
}

TEST_F(PanelTabsTest, MatchObjectDistanceUsesTheBuiltInTablesAndSaysWhenNothingIsKnown) {
    // An unknown name must not reach the internet: the online service points at a closed loopback port.
    appcfg::setSimbadTapUrl(QStringLiteral("http://127.0.0.1:9/sync"));
    MainWindow w;
    // Spaces around the name and lower case must not matter; the entry is still found as the Great
    // Orion Nebula.
    lvtest::found<QLineEdit>(w.shapingTab(), "objectNameEdit")->setText(QStringLiteral("  m 42 "));
    w.matchObjectDistance();
    EXPECT_TRUE(lvtest::found<QGroupBox>(w.shapingTab(), "Structure depth")->isChecked());
    EXPECT_EQ(lvtest::found<QSlider>(w.shapingTab(), "objectFitSlider")->value(), 100);
    // 412 pc on the distance scale: (log10(412) - 1) / log10(2e6) = 0.2563 -> slider 26.
    EXPECT_EQ(lvtest::found<QSlider>(w.shapingTab(), "anchorDepthSlider")->value(), 26);
    // The status gives light years: 412 pc * 3.26156 is about 1344 ly, shown as 1.3 kly, and the
    // depth 0.2563 is rounded to 0.26.
    EXPECT_EQ(lvtest::found<QLabel>(w.shapingTab(), "objectStatusLabel")->text(),
              QStringLiteral("Great Orion Nebula: 1.3 kly -> depth 0.26 (distance scale)"));

    lvtest::found<QLineEdit>(w.shapingTab(), "objectNameEdit")->setText(QStringLiteral("Qzx Nonexistent 9"));
    w.matchObjectDistance();
    // Read straight after the call, so the failed lookup has to be finished by then and not report
    // later.
    EXPECT_EQ(lvtest::found<QLabel>(w.shapingTab(), "objectStatusLabel")->text(),
              QStringLiteral("No catalogued distance for \"Qzx Nonexistent 9\"."));
    // An unknown name leaves the structure where the last successful match put it.
    EXPECT_EQ(lvtest::found<QSlider>(w.shapingTab(), "anchorDepthSlider")->value(), 26);
}

TEST_F(PanelTabsTest, DistanceTextTable) {
    // One parsec is about 3.26156 ly. The pair around 1000 ly shows where the unit changes: 306.6
    // pc is 999.99 ly and still prints as ly, 306.61 pc is 1000.03 ly and prints as kly.
    const struct {
        double pc;
        const char* text;
    } cases[] = {{100, "326 ly"},
                 {306.6, "1000 ly"},
                 {306.61, "1.0 kly"},
                 {1686.31, "5.5 kly"},
                 {306601.75, "1.0 Mly"}};
    for (const auto& c : cases) EXPECT_EQ(MainWindow::fmtDistance(c.pc), QString::fromLatin1(c.text)) << c.pc;
}

TEST_F(PanelTabsTest, ExternalDepthMapButtonsOnlyWithAMap) {
    MainWindow w;
    loadImage(w, 64, 48);
    // The section is on, so the missing map is the only thing left that disables the buttons.
    lvtest::found<QGroupBox>(w.shapingTab(), "External depth map")->setChecked(true);
    EXPECT_EQ(lvtest::found<QLabel>(w.shapingTab(), "depthMapNameLabel")->text(),
              QStringLiteral("Current: None"));
    EXPECT_FALSE(lvtest::found<QPushButton>(w.shapingTab(), "viewDepthMapButton")->isEnabled());
    EXPECT_FALSE(lvtest::found<QPushButton>(w.shapingTab(), "clearDepthMapButton")->isEnabled());
    w.document().externalDepthMap = lve::Image(8, 8, 0);
    w.document().depthMapName = QStringLiteral("map.png");
    w.refreshDepthMapLabel();
    EXPECT_EQ(lvtest::found<QLabel>(w.shapingTab(), "depthMapNameLabel")->text(),
              QStringLiteral("Current: map.png"));
    EXPECT_TRUE(lvtest::found<QPushButton>(w.shapingTab(), "clearDepthMapButton")->isEnabled());
    // The click passes from the panel through the window to the document: the map is dropped and
    // the button then disables itself, with no refresh called from the test.
    lvtest::found<QPushButton>(w.shapingTab(), "clearDepthMapButton")->click();
    EXPECT_FALSE(w.document().externalDepthMap.usable());
    EXPECT_FALSE(lvtest::found<QPushButton>(w.shapingTab(), "clearDepthMapButton")->isEnabled());
}

// The record's defaults are the one source: the panel starts out showing the record, as after New.
TEST_F(PanelTabsTest, StartingPositionsAreQuietAndFollowTheRecordsDefaults) {
    // Building the window fills the controls from the record, and that filling must not look like
    // user edits: no modified flag, no notice and no waiting render.
    MainWindow w;
    EXPECT_FALSE(w.document().documentDirty);
    EXPECT_EQ(w.renderScheduling().paramChangeCount(), 0);
    EXPECT_FALSE(w.renderScheduling().timer()->isActive());
    const struct {
        QSlider* slider;
        int position;
    } cases[] = {{w.depthTab()->smoothnessSlider, 20},
                 {w.depthTab()->structureWeightSlider, 30},
                 {w.depthTab()->structureScaleSlider, 20},
                 {lvtest::found<QSlider>(w.shapingTab(), "depthMapBlendSlider"), 0},
                 {w.depthTab()->narrowbandWeightSlider, 0},
                 {lvtest::found<QSlider>(w.shapingTab(), "colorDepthWeightSlider"), 0},
                 {w.parallaxTab()->parallaxAmountSlider, 20},
                 {w.parallaxTab()->wiggleFramesSlider, 30},
                 {w.parallaxTab()->wiggleFpsSlider, 20},
                 {lvtest::found<QSlider>(w.shapingTab(), "anchorDepthSlider"), 50},
                 {lvtest::found<QSlider>(w.shapingTab(), "floorSlider"), 5},
                 {w.postTab()->postSliders[1], 100}};
    // The table has no names, so the slider's tooltip tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(c.slider->value(), c.position) << c.slider->toolTip().toStdString();
    EXPECT_TRUE(w.depthTab()->imageDepthBox->isChecked());
    EXPECT_TRUE(lvtest::found<QGroupBox>(w.shapingTab(), "Depth Modelling")->isChecked());
    EXPECT_FALSE(lvtest::found<QGroupBox>(w.shapingTab(), "External depth map")->isChecked());
    EXPECT_FALSE(w.depthTab()->narrowbandBox->isChecked());
    EXPECT_EQ(w.depthTab()->farChannelCombo->currentIndex(), 2);
    EXPECT_TRUE(w.parallaxTab()->autoConvergenceCheck->isChecked());
    // Automatic convergence starts on, which keeps the manual slider disabled.
    EXPECT_FALSE(w.parallaxTab()->convergenceSlider->isEnabled());
    // The gated sections after the Stars tab's, in their tabs' order.
    ASSERT_EQ(w.controls().gatedSections().size(), 16);
    // Positions 6 to 11 are compared as widgets, so their order counts as well as their presence.
    EXPECT_EQ(w.controls().gatedSections().mid(6, 6),
              (QList<QWidget*>{w.depthTab()->imageDepthBox, w.depthTab()->narrowbandBox,
                               lvtest::found<QGroupBox>(w.shapingTab(), "Color depth"),
                               lvtest::found<QGroupBox>(w.shapingTab(), "External depth map"),
                               lvtest::found<QGroupBox>(w.shapingTab(), "Structure depth"),
                               lvtest::found<QGroupBox>(w.shapingTab(), "Depth Modelling")}));
    const char* titles[] = {"Depth filters", "Stereo depth", "Anaglyph", "Parallax motion (wiggle)",
                            "Flyby frame"};
    // Positions in the gated list that belong to the titles above, on both sides of the block from
    // 6 to 11. A new section in an earlier tab shifts them all.
    const int at[] = {5, 12, 13, 14, 15};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(static_cast<QGroupBox*>(w.controls().gatedSections()[at[i]])->title(),
                  QString::fromLatin1(titles[i]));
}

TEST_F(PanelTabsTest, BlendModeCombosListTheSameModes) {
    MainWindow w;
    // The lengths are checked first, so the loop compares real entries; reading past the end of a
    // combo gives an empty text, and two of those would match.
    ASSERT_EQ(lvtest::found<QComboBox>(w.shapingTab(), "depthMapModeCombo")->count(), 6);
    ASSERT_EQ(lvtest::found<QComboBox>(w.shapingTab(), "depthModelModeCombo")->count(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(lvtest::found<QComboBox>(w.shapingTab(), "depthMapModeCombo")->itemText(i),
                  lvtest::found<QComboBox>(w.shapingTab(), "depthModelModeCombo")->itemText(i));
    EXPECT_EQ(w.depthTab()->structureScaleSlider->minimum(), 5);
    EXPECT_EQ(w.depthTab()->depthGammaSlider->minimum(), 10);
    EXPECT_EQ(w.depthTab()->depthGammaSlider->maximum(), 500);
}

TEST_F(PanelTabsTest, GlassesModeZeroPaintsRedAndCyanLenses) {
    AnaglyphGlasses glasses;
    glasses.resize(300, 148);
    // grab() paints the widget into a picture without showing it.
    const QImage picture = glasses.grab().toImage();
    // The outline is laid out on a 320 x 158 canvas, so the scale turns it into the size given to
    // the widget above.
    const QPointF scale(300.0 / 320.0, 148.0 / 158.0);
    // A point inside each lens in the top band (full grey), away from the outline.
    const QRectF left = AnaglyphGlasses::lensPath(true, scale).boundingRect();
    const QRectF right = AnaglyphGlasses::lensPath(false, scale).boundingRect();
    const QPoint inLeft(int(left.center().x()), int(left.top() + left.height() * 0.18));
    const QPoint inRight(int(right.center().x()), int(right.top() + right.height() * 0.18));
    // Makes sure the sample points lie inside the lenses, so that a wrong colour below means wrong
    // painting and not a missed lens.
    ASSERT_TRUE(AnaglyphGlasses::lensPath(true, scale).contains(inLeft));
    ASSERT_TRUE(AnaglyphGlasses::lensPath(false, scale).contains(inRight));
    EXPECT_EQ(QColor(picture.pixel(inLeft)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(picture.pixel(inRight)), QColor(0, 255, 255));
    // Bottom band: a quarter.
    const QPoint lowLeft(int(left.center().x()), int(left.top() + left.height() * 0.80));
    ASSERT_TRUE(AnaglyphGlasses::lensPath(true, scale).contains(lowLeft));
    // A quarter of full red is 255 / 4 = 63.75, rounded to 64.
    EXPECT_EQ(QColor(picture.pixel(lowLeft)), QColor(64, 0, 0));
}

TEST_F(PanelTabsTest, GlassesRepaintOnlyOnARealChangeAndFadeWhenDisabled) {
    AnaglyphGlasses glasses;
    glasses.resize(150, 74);
    // This equals the state a new widget starts with, so it must not count as a repaint.
    glasses.setState(0, 1.0, 1.0, 1.0);
    EXPECT_EQ(glasses.stateRepaints(), 0);
    glasses.setState(3, 1.0, 0.9, 1.0);
    // The same values a second time: only the first of the two calls may repaint, which leaves the
    // count at 1.
    glasses.setState(3, 1.0, 0.9, 1.0);
    EXPECT_EQ(glasses.stateRepaints(), 1);
    EXPECT_EQ(glasses.sizeHint(), QSize(150, 74));

    // Back to mode 0, where the left lens is painted in red, so the red part of one pixel can be
    // compared before and after disabling. It follows the repaint check because it is a change of
    // its own.
    glasses.setState(0, 1.0, 1.0, 1.0);
    const QPointF scale(150.0 / 320.0, 74.0 / 158.0);
    const QRectF left = AnaglyphGlasses::lensPath(true, scale).boundingRect();
    const QPoint p(int(left.center().x()), int(left.top() + left.height() * 0.18));
    const QColor bright(glasses.grab().toImage().pixel(p));
    glasses.setEnabled(false);
    const QColor faded(glasses.grab().toImage().pixel(p));
    EXPECT_LT(faded.red(), bright.red());
}

} // namespace
