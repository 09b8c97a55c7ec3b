#include "widgets/ScreenFit.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLayout>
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

// A dialog proper, not a tool or editor window that the user sizes: those keep the user's size.
bool isGrownDialog(const QWidget* widget) {
    return widget->isWindow() && widget->isVisible() && qobject_cast<const QDialog*>(widget) &&
           (widget->windowType() == Qt::Dialog || widget->windowType() == Qt::Sheet);
}

class ScreenFitFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && isFittedWindow(widget)) fitToScreen(widget);
        // What a shown dialog shows has changed (a note appeared, a row was shown): its layout asks
        // to be laid out again.
        if (event->type() == QEvent::LayoutRequest && isGrownDialog(widget)) growToFit(widget);
        return false;
    }
};

// The height the window's layout needs at the given width.
int neededHeight(QLayout* layout, int width) {
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                       : layout->totalMinimumSize().height();
}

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

namespace {

// The size the window's content needs, starting from the given width: as tall as the layout needs at
// that width (at least `height`), wider when that is too tall for the screen, never larger than the
// room on the screen.
QSize contentSize(QWidget* window, QLayout* layout, int width, int height) {
    // The layout's own minimum leaves out wrapped text, whose height depends on the width it gets:
    // the toolkit keeps a window at its old size and squeezes every row to make room for the text.
    layout->activate();
    const QSize room = roomOnScreen(window);
    width = std::min(width, room.width());
    int needed = neededHeight(layout, width);
    // Too tall for the screen: wider, the text wraps into fewer lines.
    while (needed > room.height() && width < room.width()) {
        width = std::min(room.width(), width + std::max(40, width / 8));
        needed = neededHeight(layout, width);
    }
    return QSize(width, std::max(needed, height)).expandedTo(window->minimumSize()).boundedTo(room);
}

void resizeAndFit(QWidget* window, QSize size) {
    if (size != window->size()) window->resize(size);
    fitToScreen(window);
}

} // namespace

void growToFit(QWidget* window) {
    if (!window || !window->isWindow() || !window->layout()) return;
    const QSize wanted =
        contentSize(window, window->layout(), window->width(), window->height()).expandedTo(window->size());
    if (wanted != window->size()) resizeAndFit(window, wanted.boundedTo(roomOnScreen(window)));
}

void sizeToContent(QWidget* window) {
    if (!window || !window->isWindow()) return;
    QLayout* layout = window->layout();
    if (!layout) {
        window->adjustSize();
        fitToScreen(window);
        return;
    }
    layout->activate();
    const QSize hint = layout->totalSizeHint();
    resizeAndFit(window, contentSize(window, layout, hint.width(), hint.height()));
}

void installScreenFit() {
    static ScreenFitFilter* filter = nullptr;
    if (filter || !qApp) return;
    filter = new ScreenFitFilter(qApp);
    qApp->installEventFilter(filter);
}
