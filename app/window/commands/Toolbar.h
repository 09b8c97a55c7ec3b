// The button strip above the preview: six groups of themed tool buttons (load/save, export, views,
// playback, flyby, tools), their visibility settings and the icon re-colouring of a theme change.
//
// Buttons of menu commands take the menu's action over (checked and enabled state follow it); a
// button whose command is not in this version is shown disabled with a tooltip that says so.
#pragma once

#include "ToolbarStyle.h"

class MainWindow;
class QColor;
class QIcon;
class QString;
class QToolButton;
class QWidget;

class Toolbar {
public:
    explicit Toolbar(MainWindow& window) : w(window) {}
    Toolbar(const Toolbar&) = delete;
    Toolbar& operator=(const Toolbar&) = delete;

    // Side of a tool button in pixels.
    static constexpr int kButtonSize = 34;

    // Builds the strip from the menu bar's actions (build the menus first) and returns it.
    QWidget* build();
    // Shows each group as the preferences say ("ui/toolbar/<group>", on by default).
    void applyGroupVisibility();
    // Shows the overlay filter arrow only while star depth comes from the star catalog.
    void updateStarOverlayFilterUi();
    // Draws the buttons' icons again in the current theme.
    void recolourIcons();

    QWidget* strip = nullptr;
    QWidget* viewGroup = nullptr;
    QWidget* loadSaveGroup = nullptr;
    QWidget* exportGroup = nullptr;
    QWidget* playGroup = nullptr;
    QWidget* flybyGroup = nullptr;
    QWidget* toolsGroup = nullptr;
    ToolbarStyle::ButtonRecords buttons;
    QToolButton* exportViewButton = nullptr;
    QToolButton* starOverlayButton = nullptr;
    QToolButton* starOverlayArrow = nullptr;

private:
    MainWindow& w;
};

// A 22 x 22 icon of a built-in glyph ("play", "pause", "stop", "path", "script") in colour; any other
// name gives a fully transparent icon.
QIcon glyphIcon(const QString& name, const QColor& colour);
