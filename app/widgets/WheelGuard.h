// Spin boxes, sliders and combo boxes inside a scrolling pane (the Preferences sections, the control
// panel's tabs, the editors' side panels) take the mouse wheel only while they have the keyboard focus.
// A turn over one that has not is the pane's: the pane scrolls, the setting stays. Without this, a user
// scrolling a pane changed every setting that passed under the pointer on the way.
//
//   installWheelGuard(); // once; the main window does it when it is created
//
// The guard watches the wheel where it enters a window, before the toolkit picks the widget under the
// pointer (which would also take the keyboard focus for a spin box): it applies to every window, made
// before or after, and to controls added to a pane at any time.
#pragma once

class QWidget;

// True when a wheel turn over `widget` (a control, or a part of one such as a spin box's field) goes
// to the scrolling pane around it instead of to the control.
bool wheelGoesToPane(const QWidget* widget);

// Installs the guard on the application. Idempotent.
void installWheelGuard();
