// Typing into a row of the window's panels as a user does: the row's tab made current and its
// sections unfolded, its value box clicked, its whole text replaced and Return pressed.
#pragma once

#include "slider_value_box.h"
#include "widgets/CollapsibleBox.h"
#include "window/MainWindow.h"

#include <QLineEdit>
#include <QLocale>
#include <QSlider>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace lvtest {

// Makes the row of `slider` reachable: its tab current, every section around it unfolded.
inline void showRow(MainWindow& w, const QSlider* slider) {
    for (int i = 0; i < w.tabs()->count(); ++i) {
        if (w.tabs()->widget(i)->isAncestorOf(slider)) w.tabs()->setCurrentIndex(i);
    }
    for (QWidget* p = slider->parentWidget(); p; p = p->parentWidget()) {
        if (auto* group = qobject_cast<CollapsibleGroupBox*>(p)) group->setCollapsed(false);
    }
}

// The row's value box once reachable, or null (with a failure) where the user could not type into it.
inline QLineEdit* shownValueBox(MainWindow& w, QSlider* slider) {
    EXPECT_NE(slider, nullptr);
    if (!slider) return nullptr;
    showRow(w, slider);
    QLineEdit* box = valueBoxOf(slider);
    EXPECT_TRUE(box && box->isVisible() && box->isEnabled());
    return box && box->isVisible() && box->isEnabled() ? box : nullptr;
}

// Types `text` over the row's value box and presses Return. Returns what the box showed before, or
// a null string where it could not be reached.
inline QString typeIntoRow(MainWindow& w, QSlider* slider, const QString& text) {
    QLineEdit* box = shownValueBox(w, slider);
    if (!box) return QString();
    const QString before = box->text();
    QTest::mouseClick(box, Qt::LeftButton);
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
    return before;
}

// Types `value` with as many decimals as the row's box shows.
inline QString typeIntoRow(MainWindow& w, QSlider* slider, double value) {
    QLineEdit* box = shownValueBox(w, slider);
    if (!box) return QString();
    const QString shown = box->text();
    const int dot = int(shown.indexOf(QLatin1Char('.')));
    const int decimals = dot < 0 ? 0 : int(shown.size()) - dot - 1;
    return typeIntoRow(w, slider, QLocale::c().toString(value, 'f', decimals));
}

} // namespace lvtest
