// A turn of the mouse wheel over a widget, delivered as the window system delivers one: to the
// widget's window at the pointer's place, from where the toolkit finds the widget under the pointer,
// gives the focus to one that takes it by the wheel and passes a turn a widget ignores on to its
// parents. QTest has mouse clicks and moves but no wheel; this is the wheel's counterpart.
//
//   lvtest::showInPanes(spinBox);
//   EXPECT_TRUE(lvtest::turnWheel(spinBox, spinBox->rect().center(), -120)); // a notch towards the user
//
// Header-only; include it from tests that link Qt6::Test.
#pragma once

#include <QApplication>
#include <QPoint>
#include <QScrollArea>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

namespace lvtest {

// Scrolls every pane around widget so that it shows.
inline void showInPanes(QWidget* widget) {
    for (QWidget* w = widget->parentWidget(); w && !w->isWindow(); w = w->parentWidget())
        if (auto* pane = qobject_cast<QScrollArea*>(w)) pane->ensureWidgetVisible(widget, 0, 0);
    QApplication::processEvents();
}

// One wheel event of angleDelta eighths of a degree (120 is one notch, negative towards the user)
// at pos in widget's coordinates. False, with nothing sent, when the pointer there would not be over
// widget (it is covered or scrolled out of sight).
inline bool turnWheel(QWidget* widget, QPoint pos, int angleDelta) {
    QWidget* top = widget->window();
    QWindow* window = top->windowHandle();
    const QPoint at = widget->mapTo(top, pos);
    const QWidget* under = top->childAt(at);
    if (!window || !under || (under != widget && !widget->isAncestorOf(under))) return false;
    QWheelEvent event(QPointF(at), QPointF(widget->mapToGlobal(pos)), QPoint(), QPoint(0, angleDelta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(window, &event);
    QApplication::processEvents();
    return true;
}

} // namespace lvtest
