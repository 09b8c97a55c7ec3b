// Square themed tool buttons with SVG icons that follow the light or dark theme.
//
// Icon SVG texts are drawn in light-theme colours; for the dark theme a fixed set of exact colour texts
// is swapped for lighter ones (see svgPixmap). A window creates its buttons with makeButton /
// makeMenuArrow, lays them out (pairWithArrow where a button has a menu), then calls applyTheme once and
// again whenever ThemeManager::themeChanged arrives.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>

class QAction;
class QIcon;
class QMenu;
class QToolButton;
class QWidget;

namespace ToolbarStyle {

// One themed button. The SVG text must outlive the record (icons are static constants); the button and
// action are guarded so that a record whose widget is already gone is skipped rather than used.
struct ButtonRecord {
    QPointer<QToolButton> button;
    const char* svg = nullptr;
    int iconSize = 0;
    QPointer<QAction> action; // icon follows the button's icon; may be null
};
using ButtonRecords = QList<ButtonRecord>;

// A size x size icon-only button without keyboard focus, icon (size - 6) square; the action, when
// given, becomes its default action; the tooltip is set after it. Recorded; no icon is drawn yet.
QToolButton* makeButton(QWidget* parent, const char* svg, int size, const QString& tooltip, bool checkable,
                        ButtonRecords& records, QAction* action = nullptr);

// A 20 x height drop-down arrow (12-pixel icon) that opens menu below itself when clicked; a null menu
// makes the click do nothing.
QToolButton* makeMenuArrow(QWidget* parent, int height, const QString& tooltip, ButtonRecords& records,
                           QMenu* menu);

// A container holding button and arrow side by side, without margins or spacing.
QWidget* pairWithArrow(QWidget* parent, QToolButton* button, QToolButton* arrow);

// The icon as a size x size pixmap; in the dark theme the light-theme outline colours are swapped first.
// An SVG that does not parse gives a fully transparent pixmap.
QPixmap svgPixmap(const QByteArray& svg, int size, bool dark);

// Adds the pixmap to the icon for its enabled look and a faded copy of it for its disabled look.
void addPixmapWithFadedForm(QIcon& icon, const QPixmap& pixmap);

// Re-renders every recorded button (and its action) and gives it the current theme's style sheet; a
// disabled button shows its icon faded.
void applyTheme(ButtonRecords& records);

QString lightStyle();
QString darkStyle();

// SVG text of one of the program's shared icons, by id ("openImage", "saveView", "loadProject",
// "saveProject", "parallaxExport", "flybyExport", "vr180", "flybyPlay", "flybyEdit", "fly:play",
// "fly:playHere", "fly:pause", "fly:stop", "load3dFlight", "clear3dFlight", "blendStars",
// "flybyPathLoad", "flybyPathSave", "undo", "redo"), so that the toolbars, menus, editors and the icon
// sheet draw the same pictures. The text lives until exit, as makeButton wants; an unknown id gives an
// empty text, which draws nothing.
const char* iconSvg(const QString& id);

} // namespace ToolbarStyle
