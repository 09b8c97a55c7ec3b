#include "widgets/WheelGuard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

namespace {

// The control a widget belongs to: itself or the nearest spin box, slider or combo box above it (a
// spin box's field, a combo box's editor). A scroll bar is the pane's own and no control.
QWidget* controlOf(const QWidget* widget) {
    for (auto* w = const_cast<QWidget*>(widget); w && !w->isWindow(); w = w->parentWidget()) {
        if (qobject_cast<QScrollBar*>(w) || qobject_cast<QAbstractScrollArea*>(w)) return nullptr;
        if (qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QAbstractSlider*>(w) ||
            qobject_cast<QComboBox*>(w))
            return w;
    }
    return nullptr;
}

QScrollArea* paneOf(const QWidget* control) {
    for (QWidget* w = control->parentWidget(); w; w = w->parentWidget()) {
        if (auto* pane = qobject_cast<QScrollArea*>(w)) return pane;
        if (w->isWindow()) break;
    }
    return nullptr;
}

QWidget* widgetOfWindow(const QWindow* window) {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowHandle() == window) return top;
    return nullptr;
}

class WheelGuardFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The turn as the window receives it: no widget has seen it yet, none has taken the focus.
        if (event->type() != QEvent::Wheel || watched->isWidgetType()) return false;
        auto* window = qobject_cast<QWindow*>(watched);
        QWidget* top = window ? widgetOfWindow(window) : nullptr;
        if (!top) return false;
        // A window behind a modal dialog or an open popup gets no wheel at all: the toolkit drops it.
        const QWidget* modal = QApplication::activeModalWidget();
        if (QApplication::activePopupWidget() || (modal && modal != top && !modal->isAncestorOf(top)))
            return false;
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QWidget* under = top->childAt(wheel->position().toPoint());
        if (!under || !wheelGoesToPane(under)) return false;
        QWidget* viewport = paneOf(controlOf(under))->viewport();
        QWheelEvent turn(viewport->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
                         wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                         wheel->phase(), wheel->inverted(), Qt::MouseEventNotSynthesized,
                         wheel->pointingDevice());
        turn.setTimestamp(wheel->timestamp());
        QCoreApplication::sendEvent(viewport, &turn);
        return true;
    }
};

} // namespace

bool wheelGoesToPane(const QWidget* widget) {
    const QWidget* control = widget ? controlOf(widget) : nullptr;
    return control && !control->hasFocus() && paneOf(control);
}

void installWheelGuard() {
    static WheelGuardFilter* filter = nullptr;
    if (filter || !qApp) return;
    filter = new WheelGuardFilter(qApp);
    qApp->installEventFilter(filter);
}
