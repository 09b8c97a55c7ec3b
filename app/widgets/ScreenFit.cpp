#include "widgets/ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QObject>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

// The available area of the screen that shows window (or the primary screen).
QRect availableArea(const QWidget* window) {
    const QScreen* screen = window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

bool isFittedWindow(const QWidget* widget) {
    // The main window keeps its own size and the user's; its panels scroll.
    if (!widget->isWindow() || qobject_cast<const QMainWindow*>(widget)) return false;
    switch (widget->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Drawer:
    case Qt::Tool:
        return true;
    default: // popups (menus, completers), tooltips, the splash screen, the desktop
        return false;
    }
}

class ScreenFitFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (isFittedWindow(widget)) fitToScreen(widget);
        }
        return false;
    }
};

} // namespace

QSize roomOnScreen(const QWidget* window) {
    const QRect area = availableArea(window);
    if (area.isEmpty()) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // Before the window system has framed the window the frame is unknown; a title bar and thin
    // borders are allowed for then.
    QSize frame = window->frameGeometry().size() - window->size();
    if (frame.width() <= 0 && frame.height() <= 0) frame = QSize(8, 38);
    return (area.size() - frame).expandedTo(QSize(1, 1));
}

void fitToScreen(QWidget* window) {
    if (!window || !window->isWindow()) return;
    const QRect area = availableArea(window);
    if (area.isEmpty()) return;
    const QSize room = roomOnScreen(window);
    const QSize size = window->size().boundedTo(room).expandedTo(window->minimumSize());
    if (size != window->size()) window->resize(size);
    const QSize frame = window->frameGeometry().size();
    const QPoint at = window->frameGeometry().topLeft();
    const int x = frame.width() >= area.width()
                      ? area.left()
                      : std::clamp(at.x(), area.left(), area.right() + 1 - frame.width());
    const int y = frame.height() >= area.height()
                      ? area.top()
                      : std::clamp(at.y(), area.top(), area.bottom() + 1 - frame.height());
    if (QPoint(x, y) != at) window->move(x, y);
}

void installScreenFit() {
    static ScreenFitFilter* filter = nullptr;
    if (filter || !qApp) return;
    filter = new ScreenFitFilter(qApp);
    qApp->installEventFilter(filter);
}
