// Controls moved from the keyboard, as a user does with the focus on them: Space ticks a check box or
// a checkable section, Home and the arrow keys walk a slider. Used where a test changes a control of
// a window that is not on screen (a click needs a laid-out widget under the pointer; a key does not).
//
// Header-only; include it from tests that link Qt6::Test.
#pragma once

#include <QAbstractSlider>
#include <QWidget>
#include <QtTest/QTest>

#include <algorithm>

namespace lvtest {

// Space on a check box or a checkable group box: it toggles.
inline void pressSpace(QWidget* control) {
    QTest::keyClick(control, Qt::Key_Space);
}

// Home, then Right until the slider shows `value` (clamped to its range, as the slider would).
inline void keySliderTo(QAbstractSlider* slider, int value) {
    const int target = std::clamp(value, slider->minimum(), slider->maximum());
    QTest::keyClick(slider, Qt::Key_Home);
    for (int guard = slider->maximum() - slider->minimum(); slider->value() < target && guard >= 0; --guard)
        QTest::keyClick(slider, Qt::Key_Right);
}

} // namespace lvtest
