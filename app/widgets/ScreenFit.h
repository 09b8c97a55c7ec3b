// Keeps every window the program opens inside the screen's available area (the screen without its
// panels and task bars): a dialog or tool window that would come up taller or wider than that area is
// made smaller, down to the smallest size its content allows, and moved so that its frame lies inside
// the area. Content that can be taller than a small screen (the Preferences sections, a large picture)
// scrolls or scales in its own window; this is the safety net for all of them. A dialog that comes to
// show more while it is up (a note, a progress row) grows to it, as far as the area allows.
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

// Makes window as large as its content needs at its width (wrapped text included), wider when that is
// too tall for the screen, never larger than roomOnScreen and never smaller than it is; then fits it to
// the screen. The fitting installed below does it for a shown dialog whenever its layout changes.
void growToFit(QWidget* window);

// What QWidget::adjustSize does for a window (its preferred size, wrapped text at the width it gets),
// without the toolkit's limit of two thirds of the screen: up to roomOnScreen, wider when the
// content is too tall at its preferred width; then fits it to the screen. For a dialog that shows
// or hides a part and takes the size of what remains.
void sizeToContent(QWidget* window);

// Fits every dialog and tool window (not the main window, menus, tooltips or the splash) each time
// it is shown, and grows a shown dialog (not a tool or editor window, whose size is the user's) to
// what it comes to show. Idempotent.
void installScreenFit();
