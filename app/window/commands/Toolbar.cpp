// The button strip above the preview (see Toolbar.h) and the built-in transport glyphs.
//
// Icons are SVG resources drawn for the light theme (outlines #1F2937, dark details #0B1622, violet
// #534AB7 / #7F77DD); ToolbarStyle swaps exactly those colours for the dark theme.
#include "window/commands/Toolbar.h"

#include "window/MainWindow.h"
#include "window/commands/MenuBar.h"
#include "window/panels/StarsPanel.h"

#include "Theme.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSettings>
#include <QToolButton>

namespace {

// Builds the strip of tool buttons in groups and keeps it in step with the menus, the star depth
// model and the preferences. A button either runs a window operation directly or takes over a menu
// action, whose checked and enabled state it then follows. The finished buttons are collected in
// one shared record, which is what recolourIcons works through on a theme change. build must run
// first; until then the visibility methods find null pointers and do nothing. Drawing the
// transport glyphs is separate and uses no toolbar state.
constexpr int kButtonSize = Toolbar::kButtonSize;
constexpr int kGroupGap = 14;
// Star depth from the star catalog: the index of that model in the star depth selector.
constexpr int kCatalogStarDepthIndex = 3;

const char* icon(const char* id) {
    return ToolbarStyle::iconSvg(QString::fromLatin1(id));
}

// Adding the buttons to the group's layout makes them children of the group, so hiding the group
// hides them all. The order of the list is the order on screen.
QWidget* makeGroup(QWidget* strip, QHBoxLayout* stripLayout, const QList<QWidget*>& widgets) {
    auto* group = new QWidget(strip);
    auto* layout = new QHBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    for (QWidget* w : widgets) layout->addWidget(w);
    stripLayout->addWidget(group);
    stripLayout->addSpacing(kGroupGap);
    return group;
}

QString unavailableTip(const QString& tip) {
    return tip + QStringLiteral(" - ") + MenuBar::notAvailableYetText();
}

} // namespace

// The shapes are laid out on the 22 pixel square around its middle at 11. Play, pause and stop are
// filled without an outline, while path and script use the round-ended pen.
QIcon glyphIcon(const QString& name, const QColor& colour) {
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (name == QLatin1String("play")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        const QPointF triangle[] = {{7, 5}, {17, 11}, {7, 17}};
        painter.drawPolygon(triangle, 3);
    } else if (name == QLatin1String("pause")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        // The bars cover 7 to 10 and 12 to 15, leaving a gap of 2 centred on 11.
        painter.drawRoundedRect(QRectF(7, 5, 3, 12), 1.2, 1.2);
        painter.drawRoundedRect(QRectF(12, 5, 3, 12), 1.2, 1.2);
    } else if (name == QLatin1String("stop")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(6, 6, 10, 10), 1.5, 1.5);
    } else if (name == QLatin1String("path")) {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const QPointF line[] = {{5, 16}, {11, 7}, {17, 13}};
        painter.drawPolyline(line, 3);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        // Each dot is 4.6 wide, so its corner lies 2.3 up and left of a point of the line: (5, 16)
        // gives (2.7, 13.7). Moving a point of the line means moving its corner as well.
        for (const QPointF corner : {QPointF(2.7, 13.7), QPointF(8.7, 4.7), QPointF(14.7, 10.7)})
            painter.drawEllipse(QRectF(corner, QSizeF(4.6, 4.6)));
    } else if (name == QLatin1String("script")) {
        painter.setPen(pen);
        painter.drawLine(QPointF(6, 7), QPointF(16, 7));
        painter.drawLine(QPointF(6, 11), QPointF(15, 11));
        painter.drawLine(QPointF(6, 15), QPointF(13, 15));
    }
    // Painting is ended before the pixmap is handed to the icon, so the icon gets the finished
    // drawing and no painter is still active on it.
    painter.end();
    return QIcon(pixmap);
}

// The groups appear in the order they are made here. The event filter is installed near the end by
// searching the strip at all depths, so a button added after that loop would not get it. The
// window is the strip's parent and so owns it.
QWidget* Toolbar::build() {
    strip = new QWidget(&w);
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(6, 4, 6, 4);
    stripLayout->setSpacing(3);

    // A button that runs run when clicked, or a disabled placeholder when run is empty.
    const auto command = [&](const char* svg, const QString& tip, const std::function<void()>& run) {
        QToolButton* button = ToolbarStyle::makeButton(strip, svg, kButtonSize,
                                                       run ? tip : unavailableTip(tip), false, buttons);
        if (run)
            QObject::connect(button, &QToolButton::clicked, &w, [run] { run(); });
        else
            button->setEnabled(false);
        return button;
    };
    // A button that takes a menu action over: it triggers the action and shows its checked and enabled
    // state.
    // The button keeps its own tooltip: the toolkit hands it the action's each time the action changes,
    // so it is put back after every change.
    const auto forAction = [&](const char* svg, const QString& tip, QAction* action) {
        // The tip is captured by value because the change handler below goes on using it long
        // after build has returned.
        const auto tipFor = [tip](const QAction* a) {
            return MenuBar::commandAvailable(a) ? tip : unavailableTip(tip);
        };
        QToolButton* button = ToolbarStyle::makeButton(strip, svg, kButtonSize, tipFor(action),
                                                       action && action->isCheckable(), buttons, action);
        // The button is the context of the connection, so the handler is dropped with the button
        // and cannot reach a deleted one.
        if (action)
            QObject::connect(action, &QAction::changed, button,
                             [button, action, tipFor] { button->setToolTip(tipFor(action)); });
        return button;
    };

    // The assignment inside the list keeps a pointer to the export button while still placing it
    // second in the group.
    loadSaveGroup =
        makeGroup(strip, stripLayout,
                  {command(icon("openImage"), QStringLiteral("Open image..."), [this] { w.openImage(); }),
                   exportViewButton = forAction(icon("saveView"), QStringLiteral("Export current view..."),
                                                w.menuCommands().command(MenuBar::ExportViewCommand)),
                   forAction(icon("loadProject"), QStringLiteral("Open project..."),
                             w.menuCommands().command(MenuBar::OpenProjectCommand)),
                   forAction(icon("saveProject"), QStringLiteral("Save project"),
                             w.menuCommands().command(MenuBar::SaveProjectCommand))});

    exportGroup = makeGroup(
        strip, stripLayout,
        {command(icon("parallaxExport"), QStringLiteral("Export parallax motion..."),
                 [this] { w.exportAnimation(); }),
         command(icon("flybyExport"), QStringLiteral("Export flyby..."), [this] { w.exportFlyby(); }),
         command(icon("vr180"), QStringLiteral("Export VR180 (stereo pair)..."),
                 [this] { w.exportVR180(); })});

    // The position in this table is the view number, counted from 0: entry 3 is side-by-side
    // stereo. A new view needs its entry at the matching position and a higher limit in the loop
    // below.
    const struct {
        const char* icon;
        const char* tip;
    } views[] = {
        {"viewOriginal", "Original image"},
        {"viewDepth", "Depth map"},
        {"viewAnaglyph", "Anaglyph (red/cyan)"},
        {"viewSideBySide", "Side-by-side stereo"},
        {"viewStarless", "Starless image"},
        {"viewStarsOnly", "Stars only"},
        {"viewSynthetic", "Starless + synthetic stars"},
    };
    QList<QWidget*> viewWidgets;
    const QList<QAction*> outputActions = w.menuCommands().viewActions();
    for (int i = 0; i < 7; ++i) {
        QAction* action = nullptr;
        // Actions are matched by the number in their data, not by their place in the group, so the
        // menu may list the views in another order. If no action carries the number, the button is
        // made without one.
        for (QAction* candidate : outputActions)
            if (candidate->data().toInt() == i) action = candidate;
        viewWidgets << forAction(icon(views[i].icon), QString::fromLatin1(views[i].tip), action);
    }
    starOverlayButton = forAction(icon("starOverlay"), QStringLiteral("Star overlay"),
                                  w.menuCommands().command(MenuBar::StarOverlayCommand));
    // The arrow opens the same filter menu that the menu bar holds, so there is only one set of
    // choices to keep up to date.
    starOverlayArrow = ToolbarStyle::makeMenuArrow(strip, kButtonSize,
                                                   QStringLiteral("Choose which stars the overlay rings."),
                                                   buttons, w.menuCommands().overlayFilterChoices());
    viewWidgets << ToolbarStyle::pairWithArrow(strip, starOverlayButton, starOverlayArrow);
    viewGroup = makeGroup(strip, stripLayout, viewWidgets);
    // Sets the arrow's first visibility, which is possible only once the arrow exists. Later
    // changes of the star depth model need another call.
    updateStarOverlayFilterUi();

    playGroup = makeGroup(strip, stripLayout,
                          {forAction(icon("playParallax"), QStringLiteral("Play parallax motion"),
                                     w.menuCommands().command(MenuBar::PlayWiggleCommand)),
                           forAction(icon("flybyPlay"), QStringLiteral("Play flyby"),
                                     w.menuCommands().command(MenuBar::PlayFlybyCommand))});

    flybyGroup = makeGroup(
        strip, stripLayout,
        {command(icon("flybyEdit"), QStringLiteral("Edit flyby path..."), [this] { w.openFlybyEditor(); }),
         command(icon("editScript"), QStringLiteral("Edit flyby script..."),
                 [this] { w.openScriptEditor(); })});

    toolsGroup = makeGroup(strip, stripLayout,
                           {command(icon("distanceChart"), QStringLiteral("Star Distance Distribution..."),
                                    [this] { w.openSddWindow(); }),
                            command(icon("starTable"), QStringLiteral("Detected stars table..."),
                                    [this] { w.openStarTableWindow(); }),
                            command(icon("loadStarPair"), QStringLiteral("Load stars + starless..."),
                                    [this] { w.loadStarlessStarsFiles(); })});

    // A press on any button first applies a number still being typed into a slider row.
    for (QToolButton* button : strip->findChildren<QToolButton*>()) button->installEventFilter(&w);
    // The stretch takes up the spare width, which keeps the groups packed to the left.
    stripLayout->addStretch();
    return strip;
}

void Toolbar::updateStarOverlayFilterUi() {
    if (!starOverlayArrow) return;
    // Without a stars tab the model counts as not being the catalog one, and the arrow is hidden.
    const bool catalogDepth = w.starsTab() && w.starsTab()->starDepthModelIndex() == kCatalogStarDepthIndex;
    starOverlayArrow->setVisible(catalogDepth);
}

// The settings are read afresh on each call, so a changed preference takes effect with the next
// one. Setting "ui/toolbar/view" to false, for example, hides the view buttons, while a key that
// was never written leaves its group shown.
void Toolbar::applyGroupVisibility() {
    const QSettings settings;
    const std::pair<QWidget*, const char*> groups[] = {
        {viewGroup, "view"}, {loadSaveGroup, "loadSave"}, {exportGroup, "export"},
        {playGroup, "play"}, {flybyGroup, "flyby"},       {toolsGroup, "tools"},
    };
    for (const auto& [group, word] : groups) {
        if (!group) continue;
        group->setVisible(settings.value(QStringLiteral("ui/toolbar/") + QLatin1String(word), true).toBool());
    }
}

void Toolbar::recolourIcons() {
    ToolbarStyle::applyTheme(buttons);
}
