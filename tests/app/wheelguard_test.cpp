// The mouse wheel over a spin box, slider or combo box in a scrolling pane scrolls the pane and
// leaves the setting alone unless that control has the keyboard focus; a focused one takes the wheel
// and the pane stays. For the Preferences sections, the control panel's tabs and the flyby editor's
// side panel, with wheel turns delivered to the window as the window system delivers them.
#include "window/MainWindow.h"

#include "flybyedit/FlybyCanvas.h"
#include "flybyedit/FlybyEditor.h"
#include "panel_widgets.h"
#include "prefs/PreferencesDialog.h"
#include "render_settle.h"
#include "wheel.h"
#include "widgets/CollapsibleBox.h"
#include "widgets/WheelGuard.h"
#include "window/panels/DepthPanel.h"
#include "window/panels/StarsPanel.h"
#include "window_test.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

QScrollArea* paneAround(QWidget* control) {
    for (QWidget* w = control->parentWidget(); w; w = w->parentWidget())
        if (auto* pane = qobject_cast<QScrollArea*>(w)) return pane;
    return nullptr;
}

// What the control holds: a spin box's or slider's value, a combo box's current item.
double settingOf(QWidget* control) {
    if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentIndex();
    if (auto* slider = qobject_cast<QAbstractSlider*>(control)) return slider->value();
    return control->property("value").toDouble();
}

void unfoldAll(QWidget* root) {
    for (CollapsibleGroupBox* box : root->findChildren<CollapsibleGroupBox*>()) box->setCollapsed(false);
}

// Scrolls the pane until the control shows with room to scroll on, and returns the wheel direction
// that scrolls on (a notch down, towards the user, where the pane can go further down).
int notchTowardsMore(QScrollArea* pane, QWidget* control) {
    lvtest::showInPanes(control);
    return pane->verticalScrollBar()->value() < pane->verticalScrollBar()->maximum() ? -120 : 120;
}

// The turn over the unfocused control scrolls the pane only; over the focused one it changes the
// setting only.
void expectWheelGoesToFocusedControlOnly(QWidget* control) {
    QScrollArea* pane = paneAround(control);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(control->isVisible() && control->isEnabled());
    ASSERT_GT(pane->verticalScrollBar()->maximum(), 0) << "the pane has something to scroll";
    pane->window()->activateWindow();
    pane->setFocus(Qt::OtherFocusReason);
    ASSERT_FALSE(control->hasFocus());

    int notch = notchTowardsMore(pane, control);
    double setting = settingOf(control);
    int scrolled = pane->verticalScrollBar()->value();
    ASSERT_TRUE(lvtest::turnWheel(control, control->rect().center(), notch)) << "the pointer is over it";
    EXPECT_EQ(settingOf(control), setting) << "an unfocused control keeps its setting";
    EXPECT_NE(pane->verticalScrollBar()->value(), scrolled) << "the pane scrolls";
    EXPECT_FALSE(control->hasFocus()) << "the wheel gives no focus";

    control->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(control->hasFocus());
    lvtest::showInPanes(control);
    setting = settingOf(control);
    scrolled = pane->verticalScrollBar()->value();
    // A notch towards the user lowers a slider or spin box and picks a combo box's next item; at the
    // end of the range the notch goes the other way (at its end a control passes the wheel on, as the
    // toolkit's controls do). When items that are off leave nothing that way, the other way too.
    bool atEnd = false;
    if (auto* combo = qobject_cast<QComboBox*>(control)) atEnd = combo->currentIndex() == combo->count() - 1;
    if (auto* slider = qobject_cast<QAbstractSlider*>(control)) atEnd = slider->value() == slider->minimum();
    if (auto* spin = qobject_cast<QSpinBox*>(control)) atEnd = spin->value() == spin->minimum();
    for (int turn : {atEnd ? 120 : -120, atEnd ? -120 : 120}) {
        ASSERT_TRUE(lvtest::turnWheel(control, control->rect().center(), turn));
        if (settingOf(control) != setting) break;
    }
    EXPECT_NE(settingOf(control), setting) << "the focused control takes the wheel";
    EXPECT_EQ(pane->verticalScrollBar()->value(), scrolled) << "and the pane stays";
}

class WheelGuardTest : public lvtest::WindowDirTest {};

TEST_F(WheelGuardTest, PreferencesMaxRamForThePreviewCacheStaysWhileTheSectionsScroll) {
    MainWindow w; // installs the guard, as at start-up
    PreferencesDialog prefs(&w, PrefsPrompts{});
    unfoldAll(&prefs);
    prefs.resize(prefs.width(), 400);
    prefs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&prefs));
    QSpinBox* cache = nullptr;
    for (QSpinBox* spin : prefs.findChildren<QSpinBox*>())
        if (spin->suffix() == QStringLiteral(" %") && spin->minimum() == 20 && spin->maximum() == 80)
            cache = spin;
    ASSERT_NE(cache, nullptr) << "\"Max RAM for preview cache:\"";
    expectWheelGoesToFocusedControlOnly(cache);

    // Every spin box, slider and combo box the sections hold, unfocused, keeps its setting as the
    // wheel passes over it.
    int passed = 0;
    for (QWidget* control : prefs.findChildren<QWidget*>()) {
        if (!qobject_cast<QAbstractSpinBox*>(control) && !qobject_cast<QComboBox*>(control) &&
            !(qobject_cast<QAbstractSlider*>(control) && !qobject_cast<QScrollBar*>(control)))
            continue;
        if (!control->isVisibleTo(&prefs) || !control->isEnabled()) continue;
        QScrollArea* pane = paneAround(control);
        lvtest::showInPanes(control);
        pane->setFocus(Qt::OtherFocusReason);
        const double setting = settingOf(control);
        if (!lvtest::turnWheel(control, control->rect().center(), -120)) continue;
        EXPECT_EQ(settingOf(control), setting) << control->toolTip().left(60).toStdString();
        ++passed;
    }
    EXPECT_GE(passed, 3);
}

TEST_F(WheelGuardTest, TheControlPanelsTabsScrollUnderTheWheel) {
    QImage image(96, 64, QImage::Format_RGB32);
    image.fill(qRgb(30, 30, 40));
    const QString path = dir.filePath(QStringLiteral("sky.png"));
    ASSERT_TRUE(image.save(path));
    MainWindow w;
    w.resize(1100, 480);
    lvtest::openShownAndSettled(w, path, 30000);
    if (HasFatalFailure()) return;
    struct Case {
        const char* name;
        std::function<QWidget*()> control;
    };
    const std::vector<Case> cases = {
        {"Depth tab, \"Smoothness\" slider", [&w] { return w.depthTab()->smoothnessSlider; }},
        {"Stars tab, \"Depth model\" combo box",
         [&w] { return lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* control = c.control();
        ASSERT_NE(control, nullptr);
        for (int i = 0; i < w.tabs()->count(); ++i)
            if (w.tabs()->widget(i)->isAncestorOf(control)) w.tabs()->setCurrentIndex(i);
        unfoldAll(w.tabs()->currentWidget());
        QApplication::processEvents();
        expectWheelGoesToFocusedControlOnly(control);
        lvtest::settleRenders(w, 30000);
    }
}

TEST_F(WheelGuardTest, TheFlybyEditorsSidePanelScrollsUnderTheWheel) {
    MainWindow w;
    FlybyEditor editor(&w);
    editor.setBackdrop(QImage(400, 200, QImage::Format_RGB888), 4000, 2000);
    editor.setScriptText(QStringLiteral("path_start x=1000 y=1000\npath_begin\n waypoint x=2000 y=1000\n"
                                        " waypoint x=3000 y=1000\npath_end\n"),
                         true);
    editor.resize(900, 500);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    editor.canvas->setSelected(1);
    QApplication::processEvents();
    // The last slider of the point's rows that a notch either way would move.
    QSlider* row = nullptr;
    for (QSlider* slider : editor.sideScroll->widget()->findChildren<QSlider*>())
        if (slider->isVisibleTo(&editor) && slider->isEnabled() && slider->value() > slider->minimum() &&
            slider->value() < slider->maximum())
            row = slider;
    ASSERT_NE(row, nullptr);
    expectWheelGoesToFocusedControlOnly(row);
}

// A control outside any scrolling pane takes the wheel as before.
TEST_F(WheelGuardTest, AControlOutsideAPaneTakesTheWheel) {
    MainWindow w;
    FlybyEditor editor(&w);
    editor.setBackdrop(QImage(400, 200, QImage::Format_RGB888), 4000, 2000);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    QSpinBox* fps = nullptr; // the toolbar's "FPS:" box
    for (QSpinBox* spin : editor.findChildren<QSpinBox*>())
        if (spin->isVisible() && !paneAround(spin) && spin->maximum() == 240) fps = spin;
    ASSERT_NE(fps, nullptr);
    EXPECT_FALSE(wheelGoesToPane(fps));
    const int before = fps->value();
    ASSERT_TRUE(lvtest::turnWheel(fps, fps->rect().center(), before > fps->minimum() ? -120 : 120));
    EXPECT_NE(fps->value(), before);
}

} // namespace
