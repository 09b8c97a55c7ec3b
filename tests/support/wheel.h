// A turn of the mouse wheel over a widget, delivered as the window system delivers one: the
// application gives the focus to a widget that takes it by the wheel, and a widget that ignores the
// turn passes it on to its parents (a pane scrolls under a control that does not take it). QTest has
// mouse clicks and moves but no wheel; this is the wheel's counterpart of QTest::mouseClick.
//
//   lvtest::turnWheel(spinBox, spinBox->rect().center(), -120); // one notch towards the user
//
// Header-only; include it from tests that link Qt6::Test.
#pragma once

#include <QApplication>
#include <QPoint>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>
#include <QWidget>

namespace lvtest {

// One wheel event of angleDelta eighths of a degree (120 is one notch) at pos, in widget's
// coordinates. True when some widget took it.
inline bool turnWheel(QWidget* widget, QPoint pos, int angleDelta) {
    QWheelEvent event(QPointF(pos), QPointF(widget->mapToGlobal(pos)), QPoint(), QPoint(0, angleDelta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    const bool taken = qApp->notify(widget, &event);
    QApplication::processEvents();
    return taken;
}

} // namespace lvtest
