// Keeps every window the program opens inside the screen's available area (the screen without its
// panels and task bars): a dialog or tool window that would come up taller or wider than that area is
// made smaller, down to the smallest size its content allows, and moved so that its frame lies inside
// the area. Content that can be taller than a small screen (the Preferences sections, a large picture)
// scrolls or scales in its own window; this is the safety net for all of them.
//
//   installScreenFit();          // once; the main window does it when it is created
//   fitToScreen(dialog);         // by hand, for a window that grew while shown
#pragma once

#include <QSize>

class QWidget;

// The largest size of window's client area whose frame fits the available area of window's screen.
QSize roomOnScreen(const QWidget* window);

// Shrinks window (not below its minimum size) to roomOnScreen and moves its frame inside the screen's
// available area. Does nothing for a widget that is not a window.
void fitToScreen(QWidget* window);

// Fits every dialog and tool window (not the main window, menus, tooltips or the splash) each time
// it is shown. Idempotent.
void installScreenFit();
