// Every value of the "Color depth" section reaches the record and offers "Apply to preview" however
// the user changes it: a number typed into its box and Return, a drag of the handle, the wheel or an
// arrow key on the focused slider. "Apply to preview" then rebuilds the depth map from that value.
// On a real photograph (the Trifid nebula, red and blue), in the depth-map view.
#include "window/MainWindow.h"

#include "panel_widgets.h"
#include "render_settle.h"
#include "slider_value_box.h"
#include "wheel.h"
#include "widgets/CollapsibleBox.h"
#include "window/panels/ShapingPanel.h"
#include "window_test.h"

#include <QAction>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QStyleOptionSlider>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

const QString kPhoto = QStringLiteral("/usr/share/stellarium/nebulae/default/m20.png");

enum class Gesture { TypedReturn, Drag, Wheel, ArrowKey };

const char* gestureName(Gesture g) {
    switch (g) {
    case Gesture::TypedReturn:
        return "typed and Return";
    case Gesture::Drag:
        return "drag";
    case Gesture::Wheel:
        return "wheel on the focused slider";
    case Gesture::ArrowKey:
        return "arrow key on the focused slider";
    }
    return "";
}

using lvtest::sliderHandle;

// A click on a checkable section's title, where its check box is drawn.
void clickSectionCheck(QGroupBox* box) {
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxCheckBox | QStyle::SC_GroupBoxLabel;
    option.state |= box->isChecked() ? QStyle::State_On : QStyle::State_Off;
    const QRect check =
        box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxCheckBox, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, check.center());
}

// Changes the slider the way the gesture does; the slider ends at a position it did not hold.
void change(QSlider* slider, Gesture gesture) {
    const int before = slider->value();
    switch (gesture) {
    case Gesture::TypedReturn: {
        QLineEdit* box = lvtest::valueBoxOf(slider);
        ASSERT_NE(box, nullptr);
        // The number the box shows for a position a third along, written the box's own way.
        const int target = slider->minimum() + (slider->maximum() - slider->minimum()) / 3;
        ASSERT_NE(target, before);
        QString text = QString::number(target);
        if (box->text().endsWith(QLatin1Char('%'))) {
            text += QLatin1Char('%');
        } else if (box->text().contains(QLatin1Char('.'))) {
            const int decimals = int(box->text().size() - box->text().indexOf(QLatin1Char('.')) - 1);
            // The row shows position x scale; its scale is 10^-decimals.
            double value = target;
            for (int i = 0; i < decimals; ++i) value /= 10.0;
            text = QString::number(value, 'f', decimals);
        }
        QTest::mouseClick(box, Qt::LeftButton);
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, text);
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_EQ(slider->value(), target) << "typed " << text.toStdString();
        break;
    }
    case Gesture::Drag: {
        const QPoint from = sliderHandle(slider);
        const int step = before > (slider->minimum() + slider->maximum()) / 2 ? -12 : 12;
        QTest::mousePress(slider, Qt::LeftButton, {}, from);
        QTest::mouseMove(slider, from + QPoint(step, 0));
        QTest::mouseMove(slider, from + QPoint(2 * step, 0));
        QTest::mouseRelease(slider, Qt::LeftButton, {}, from + QPoint(2 * step, 0));
        break;
    }
    case Gesture::Wheel:
        slider->setFocus(Qt::TabFocusReason);
        lvtest::showInPanes(slider);
        EXPECT_TRUE(
            lvtest::turnWheel(slider, slider->rect().center(), before == slider->minimum() ? 120 : -120));
        break;
    case Gesture::ArrowKey:
        slider->setFocus(Qt::TabFocusReason);
        QTest::keyClick(slider, before == slider->minimum() ? Qt::Key_Right : Qt::Key_Left);
        break;
    }
    EXPECT_NE(slider->value(), before) << "the gesture moved the slider";
}

class ColorDepthEditsTest : public lvtest::WindowTest {
protected:
    static int settle(MainWindow& w) { return lvtest::settleRenders(w, 60000); }

    static bool applyOffered(MainWindow& w) {
        return !lvtest::found<QPushButton>(w.shapingTab(), "colorDepthApplyButton")->isHidden() &&
               lvtest::found<QLabel>(w.shapingTab(), "colorDepthCurrentLabel")->isHidden();
    }

    static size_t depthHash(const MainWindow& w) {
        const lve::Image& depth = w.renderPipeline().state().finalDepth;
        return std::hash<std::string>()(
            std::string(reinterpret_cast<const char*>(depth.data.data()), depth.data.size() * sizeof(float)));
    }
};

TEST_F(ColorDepthEditsTest, EveryGestureOnEveryValueOffersApplyAndApplyRebuildsTheDepthMap) {
    if (!QFileInfo::exists(kPhoto)) GTEST_FAIL() << kPhoto.toStdString() << " (stellarium-data) is missing";
    MainWindow w;
    lvtest::openShownAndSettled(w, kPhoto, 60000);
    if (HasFatalFailure()) return;
    // View > Depth map.
    w.outputAction(1)->trigger();
    settle(w);
    ShapingPanel* shaping = w.shapingTab();
    for (int i = 0; i < w.tabs()->count(); ++i)
        if (w.tabs()->widget(i)->isAncestorOf(lvtest::found<QGroupBox>(shaping, "Color depth")))
            w.tabs()->setCurrentIndex(i);
    static_cast<CollapsibleGroupBox*>(lvtest::found<QGroupBox>(shaping, "Color depth"))->setCollapsed(false);
    ASSERT_TRUE(lvtest::found<QGroupBox>(shaping, "Color depth")->isVisible());
    ASSERT_FALSE(applyOffered(w)) << "nothing to apply yet";

    // The issue as a user met it: "Color depth" ticked, colour row 2 (the red of the nebula) on, 50
    // typed into "Weight:" and Return. At weight 0 the section changes no depth, so only the typed
    // weight has something to apply.
    clickSectionCheck(lvtest::found<QGroupBox>(shaping, "Color depth"));
    ASSERT_TRUE(lvtest::found<QGroupBox>(shaping, "Color depth")->isChecked());
    EXPECT_TRUE(w.document().params.colorDepthEnabled);
    QCheckBox* row2 = lvtest::colorRowEnable(shaping, int(1));
    QTest::mouseClick(row2, Qt::LeftButton, {}, row2->rect().center());
    ASSERT_TRUE(row2->isChecked());
    QLineEdit* weightBox = lvtest::valueBoxOf(lvtest::found<QSlider>(shaping, "colorDepthWeightSlider"));
    ASSERT_NE(weightBox, nullptr);
    const size_t plainDepth = depthHash(w);
    QTest::mouseClick(weightBox, Qt::LeftButton);
    QTest::keyClick(weightBox, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(weightBox, QStringLiteral("50"));
    QTest::keyClick(weightBox, Qt::Key_Return);
    EXPECT_FLOAT_EQ(w.document().params.colorDepthWeight, 0.5f);
    EXPECT_TRUE(applyOffered(w)) << "50 typed into \"Weight:\"";
    EXPECT_EQ(settle(w), 0) << "colour depth waits for \"Apply to preview\"";
    QTest::mouseClick(lvtest::found<QPushButton>(shaping, "colorDepthApplyButton"), Qt::LeftButton);
    EXPECT_EQ(settle(w), 1);
    ASSERT_FALSE(applyOffered(w)) << "applied";
    EXPECT_NE(depthHash(w), plainDepth) << "the red of the nebula moved in depth";

    struct Value {
        const char* name;
        QSlider* slider;
        std::function<double()> field; // what the record holds for it
    };
    const lve::LVParams& p = w.document().params;
    const Value values[] = {
        {"Weight", lvtest::found<QSlider>(shaping, "colorDepthWeightSlider"),
         [&p] { return double(p.colorDepthWeight); }},
        {"Gamma", lvtest::found<QSlider>(shaping, "colorDepthGammaSlider"),
         [&p] { return double(p.colorDepthGamma); }},
        {"Edge fade", lvtest::found<QSlider>(shaping, "colorDepthEdgeFadeSlider"),
         [&p] { return double(p.colorDepthSmoothness); }},
        {"Smoothness", lvtest::found<QSlider>(shaping, "colorDepthSmoothnessSlider"),
         [&p] { return double(p.colorDepthGaussian); }},
        {"row 2 range", lvtest::colorRowRange(shaping, int(1)),
         [&p] { return double(std::hash<std::string>()(p.colorDepthEntries)); }},
        {"row 2 depth", lvtest::colorRowDepth(shaping, int(1)),
         [&p] { return double(std::hash<std::string>()(p.colorDepthEntries)); }},
    };
    int rebuilt = 0;
    for (const Value& value : values) {
        SCOPED_TRACE(value.name);
        ASSERT_NE(value.slider, nullptr);
        for (Gesture gesture : {Gesture::TypedReturn, Gesture::Drag, Gesture::Wheel, Gesture::ArrowKey}) {
            SCOPED_TRACE(gestureName(gesture));
            const double before = value.field();
            const size_t depthBefore = depthHash(w);
            change(value.slider, gesture);
            if (HasFatalFailure()) return;
            EXPECT_NE(value.field(), before) << "the record holds the new value";
            EXPECT_TRUE(applyOffered(w)) << "\"Apply to preview\" is offered";
            EXPECT_TRUE(w.document().documentDirty);
            EXPECT_EQ(settle(w), 0) << "no render before \"Apply to preview\"";
            EXPECT_EQ(depthHash(w), depthBefore);
            QTest::mouseClick(lvtest::found<QPushButton>(shaping, "colorDepthApplyButton"), Qt::LeftButton);
            EXPECT_EQ(settle(w), 1) << "applied once";
            EXPECT_FALSE(applyOffered(w)) << "\"Current\" again";
            if (depthHash(w) != depthBefore) ++rebuilt;
        }
    }
    // The section's own check is an edit too: unticked, the depth map no longer reflects the section
    // (the button greys with the rest of it); ticked again, the map is the one applied last.
    clickSectionCheck(lvtest::found<QGroupBox>(shaping, "Color depth"));
    ASSERT_FALSE(lvtest::found<QGroupBox>(shaping, "Color depth")->isChecked());
    EXPECT_FALSE(w.document().params.colorDepthEnabled);
    EXPECT_TRUE(applyOffered(w)) << "unticked";
    clickSectionCheck(lvtest::found<QGroupBox>(shaping, "Color depth"));
    ASSERT_TRUE(lvtest::found<QGroupBox>(shaping, "Color depth")->isChecked());
    EXPECT_TRUE(w.document().params.colorDepthEnabled);
    EXPECT_FALSE(applyOffered(w)) << "ticked again: \"Current\"";
    EXPECT_EQ(settle(w), 0);
    // A small step of a blur or a gamma may leave a depth map the same to the bit; most change it.
    EXPECT_GE(rebuilt, 18) << "applying rebuilt the depth map from the new value";
}

} // namespace
