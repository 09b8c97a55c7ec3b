// The button strip above the preview: six groups of themed tool buttons, their visibility settings,
// icon re-colouring on theme changes and the switch of everything that needs a loaded image.
//
// Commands whose function is not in this version are shown disabled with a tooltip that says so.
#include "window/MainWindow.h"

#include "Theme.h"

#include <QAction>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QSettings>
#include <QToolButton>

namespace {

// Edge length passed to every button maker in this file and to the overlay's menu arrow, so the
// strip keeps one height.
constexpr int kButtonSize = 34;
constexpr int kGroupGap = 14;

// Icons drawn for the light theme with the shared outline colour (#1F2937), which the dark theme
// swaps; the other colours stay as drawn.
constexpr char kViewOriginalSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<rect x="10" y="16" width="60" height="48" rx="4" fill="#93C5FD" stroke="#1F2937" stroke-width="4"/>
<circle cx="56" cy="30" r="6" fill="#FBBF24"/>
<path d="M14 60 L32 36 L44 50 L52 42 L66 60 Z" fill="#2563EB"/></svg>)";
// The darkest band shares the outline colour, so the dark theme swaps it together with the frame,
// while the three greys below it stay as drawn.
constexpr char kViewDepthSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<rect x="12" y="16" width="56" height="12" fill="#1F2937"/><rect x="12" y="28" width="56" height="12" fill="#555b66"/>
<rect x="12" y="40" width="56" height="12" fill="#9aa0aa"/><rect x="12" y="52" width="56" height="12" fill="#dde0e5"/>
<rect x="10" y="14" width="60" height="52" rx="3" fill="none" stroke="#1F2937" stroke-width="4"/></svg>)";
constexpr char kViewAnaglyphSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<rect x="8" y="30" width="26" height="20" rx="6" fill="#E24B4A" stroke="#1F2937" stroke-width="4"/>
<rect x="46" y="30" width="26" height="20" rx="6" fill="#5DCAA5" stroke="#1F2937" stroke-width="4"/>
<path d="M34 38 q6 -6 12 0" fill="none" stroke="#1F2937" stroke-width="4"/></svg>)";
constexpr char kViewSideBySideSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<rect x="8" y="20" width="36" height="40" rx="3" fill="#93C5FD" stroke="#1F2937" stroke-width="4"/>
<rect x="36" y="20" width="36" height="40" rx="3" fill="#378ADD" fill-opacity="0.8" stroke="#1F2937" stroke-width="4"/></svg>)";
constexpr char kViewStarlessSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<path d="M40 12 L47 32 L68 32 L51 45 L58 66 L40 53 L22 66 L29 45 L12 32 L33 32 Z" fill="#378ADD" stroke="#1F2937" stroke-width="3"/>
<path d="M12 68 L68 12" stroke="#E24B4A" stroke-width="6" stroke-linecap="round"/></svg>)";
constexpr char kViewStarsOnlySvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<path d="M36 14 L42 32 L61 32 L46 43 L52 61 L36 50 L20 61 L26 43 L11 32 L30 32 Z" fill="#378ADD" stroke="#1F2937" stroke-width="3"/>
<circle cx="64" cy="58" r="4" fill="#2563EB"/><circle cx="60" cy="70" r="3" fill="#2563EB"/></svg>)";
constexpr char kViewSyntheticSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<path d="M36 14 L42 32 L61 32 L46 43 L52 61 L36 50 L20 61 L26 43 L11 32 L30 32 Z" fill="#378ADD" stroke="#1F2937" stroke-width="3"/>
<path d="M62 50 L65 60 L75 63 L65 66 L62 76 L59 66 L49 63 L59 60 Z" fill="#FBBF24"/></svg>)";
constexpr char kStarOverlaySvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<circle cx="40" cy="40" r="24" fill="none" stroke="#D4537E" stroke-width="4"/>
<path d="M40 8 v10 M40 62 v10 M8 40 h10 M62 40 h10" stroke="#D4537E" stroke-width="4"/>
<path d="M40 28 L43 37 L52 37 L45 42 L48 51 L40 46 L32 51 L35 42 L28 37 L37 37 Z" fill="#ED93B1" stroke="#993556" stroke-width="1.5"/></svg>)";
constexpr char kPlayParallaxSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<circle cx="28" cy="20" r="5" fill="#7F77DD"/><circle cx="52" cy="20" r="5" fill="#7F77DD"/>
<path d="M10 38 H70 M10 38 l8 -7 M10 38 l8 7 M70 38 l-8 -7 M70 38 l-8 7" fill="none" stroke="#1F2937" stroke-width="4" stroke-linecap="round"/>
<path d="M32 50 L52 61 L32 72 Z" fill="#534AB7"/></svg>)";
constexpr char kEditScriptSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<path d="M16 8 H50 L64 22 V72 H16 Z" fill="#ffffff" stroke="#1F2937" stroke-width="4" stroke-linejoin="round"/>
<path d="M50 8 V22 H64" fill="none" stroke="#1F2937" stroke-width="4"/>
<path d="M34 36 L24 46 L34 56 M46 36 L56 46 L46 56" fill="none" stroke="#D85A30" stroke-width="5" stroke-linecap="round"/></svg>)";
constexpr char kDistanceChartSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<path d="M40 6 L43 15 L52 15 L45 20 L48 29 L40 24 L32 29 L35 20 L28 15 L37 15 Z" fill="#FBBF24"/>
<rect x="12" y="52" width="12" height="20" fill="#ED93B1" stroke="#1F2937" stroke-width="2"/>
<rect x="26" y="38" width="12" height="34" fill="#D4537E" stroke="#1F2937" stroke-width="2"/>
<rect x="40" y="44" width="12" height="28" fill="#ED93B1" stroke="#1F2937" stroke-width="2"/>
<rect x="54" y="58" width="12" height="14" fill="#D4537E" stroke="#1F2937" stroke-width="2"/></svg>)";
constexpr char kStarTableSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<rect x="10" y="14" width="60" height="54" rx="3" fill="#ffffff" stroke="#D4537E" stroke-width="4"/>
<rect x="10" y="14" width="60" height="12" fill="#ED93B1"/>
<path d="M10 40 H70 M10 54 H70 M28 26 V68" stroke="#D4537E" stroke-width="2"/>
<circle cx="19" cy="47" r="3" fill="#993556"/><circle cx="19" cy="61" r="3" fill="#993556"/>
<path d="M19 28 L21 33 L26 33 L22 36 L24 41 L19 38 L14 41 L16 36 L12 33 L17 33 Z" fill="#FBBF24"/></svg>)";
constexpr char kLoadStarPairSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<rect x="8" y="12" width="40" height="36" rx="3" fill="#ED93B1" fill-opacity="0.5" stroke="#D4537E" stroke-width="4"/>
<rect x="24" y="28" width="40" height="36" rx="3" fill="#ED93B1" fill-opacity="0.7" stroke="#D4537E" stroke-width="4"/>
<circle cx="36" cy="40" r="2.5" fill="#993556"/><circle cx="50" cy="50" r="2" fill="#993556"/><circle cx="42" cy="56" r="1.8" fill="#993556"/>
<path d="M66 58 v16 M58 66 h16" stroke="#1F2937" stroke-width="5" stroke-linecap="round"/></svg>)";

// Wraps a set of widgets in one container, so that a single setVisible on the returned widget
// shows or hides the whole group. Adding the widgets to the container's layout moves them from the
// strip to the container. They stay descendants of the strip, which is why the recursive
// findChildren at the end of buildMainToolbar still reaches them.
QWidget* makeGroup(QWidget* strip, QHBoxLayout* stripLayout, const QList<QWidget*>& widgets) {
    auto* group = new QWidget(strip);
    auto* layout = new QHBoxLayout(group);
    // A nested layout would otherwise bring its own default margins on top of those the strip
    // sets.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    for (QWidget* w : widgets) layout->addWidget(w);
    stripLayout->addWidget(group);
    // The gap belongs to the strip's layout and not to the group, so it stays in place when the
    // group is hidden.
    stripLayout->addSpacing(kGroupGap);
    return group;
}

QString unavailableTip(const QString& tip) {
    return tip + QStringLiteral(" - ") + MainWindow::notAvailableYetText();
}

} // namespace

// Builds the strip from left to right and returns it for the caller to place; the window is its
// parent and owns it. The menu actions, outputGroup and overlayFilterMenu have to exist before
// this runs, because they are read once here: an action still null at that point leaves its button
// without a command. The group pointers stored along the way are what applyToolbarGroupVisibility
// works on later, and toolbarButtons is the list that applyIconColors re-themes.
QWidget* MainWindow::buildMainToolbar() {
    auto* strip = new QWidget(this);
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(6, 4, 6, 4);
    stripLayout->setSpacing(3);

    // A button for a command that does not exist yet.
    const auto unavailable = [&](const char* svg, const QString& tip, bool checkable) {
        QToolButton* button =
            ToolbarStyle::makeButton(strip, svg, kButtonSize, unavailableTip(tip), checkable, toolbarButtons);
        // No action stands behind this button, so its enabled state is set on the button itself
        // and no action's state change can turn it on.
        button->setEnabled(false);
        return button;
    };
    // A button that takes over a (for now disabled) menu action.
    const auto forAction = [&](const char* svg, const QString& tip, QAction* action) {
        // The tooltip and the checkable flag are settled from the action's state at this call. A
        // null or disabled action gets the "not available" wording; a null one also gives a plain,
        // non-checkable button, since both tests check the pointer first.
        QToolButton* button =
            ToolbarStyle::makeButton(strip, svg, kButtonSize,
                                     action && action->isEnabled() ? tip : unavailableTip(tip),
                                     action && action->isCheckable(), toolbarButtons, action);
        return button;
    };
    // Fetches a drawing that ToolbarStyle keeps under an id, for the buttons whose picture is not
    // among the constants above.
    const auto icon = [](const char* id) { return ToolbarStyle::iconSvg(QString::fromLatin1(id)); };

    // Made without an action, so its click is connected directly to openImage. It is left enabled,
    // since opening an image is what makes the image-dependent commands usable.
    QToolButton* openImageButton = ToolbarStyle::makeButton(strip, icon("openImage"), kButtonSize,
                                                            QStringLiteral("Open image..."), false,
                                                            toolbarButtons);
    connect(openImageButton, &QToolButton::clicked, this, &MainWindow::openImage);
    exportViewButton = forAction(icon("saveView"), QStringLiteral("Export current view..."), exportViewAction);
    QToolButton* openProjectButton =
        forAction(icon("loadProject"), QStringLiteral("Open project..."), openProjectAction);
    QToolButton* saveProjectButton =
        forAction(icon("saveProject"), QStringLiteral("Save project"), saveProjectAction);
    // Order in the list is the order on screen, here and in the groups below.
    toolbarLoadSaveGroup = makeGroup(
        strip, stripLayout, {openImageButton, exportViewButton, openProjectButton, saveProjectButton});

    toolbarExportGroup =
        makeGroup(strip, stripLayout,
                  {unavailable(icon("parallaxExport"), QStringLiteral("Export parallax motion..."), false),
                   unavailable(icon("flybyExport"), QStringLiteral("Export flyby..."), false),
                   unavailable(icon("vr180"), QStringLiteral("Export VR180 (stereo pair)..."), false)});

    // Matched by position with the actions of outputGroup: icon 0 goes to its first action, icon 1
    // to its second, and so on. Reordering either side alone would put the wrong picture on a
    // command.
    const char* viewIcons[] = {kViewOriginalSvg, kViewDepthSvg,     kViewAnaglyphSvg, kViewSideBySideSvg,
                               kViewStarlessSvg, kViewStarsOnlySvg, kViewSyntheticSvg};
    QList<QWidget*> viewWidgets;
    // Without an outputGroup the list is empty, so the loop below still makes its seven buttons,
    // each with a null action.
    const QList<QAction*> outputActions = outputGroup ? outputGroup->actions() : QList<QAction*>();
    for (int i = 0; i < 7; ++i) {
        // Guards against a group with fewer actions than icons. With five actions, i = 5 and i = 6
        // get nullptr, an empty name and the "not available" wording. Actions past the seventh get
        // no button. The loop bound has to change along with the icon array.
        QAction* action = i < outputActions.size() ? outputActions[i] : nullptr;
        viewWidgets << forAction(viewIcons[i], action ? action->text() : QString(), action);
    }
    starOverlayButton = forAction(kStarOverlaySvg, QStringLiteral("Star overlay"), starOverlayAction);
    starOverlayArrow = ToolbarStyle::makeMenuArrow(strip, kButtonSize,
                                                   QStringLiteral("Choose which stars the overlay rings."),
                                                   toolbarButtons, overlayFilterMenu);
    // The arrow is disabled by hand because, unlike the button beside it, it is made from a menu
    // and not from an action.
    starOverlayArrow->setEnabled(false);
    starOverlayArrow->setToolTip(unavailableTip(QStringLiteral("Choose which stars the overlay rings.")));
    // Button and arrow enter the group as one widget, the eighth in the row after the seven views.
    viewWidgets << ToolbarStyle::pairWithArrow(strip, starOverlayButton, starOverlayArrow);
    toolbarViewGroup = makeGroup(strip, stripLayout, viewWidgets);

    toolbarPlayGroup =
        makeGroup(strip, stripLayout,
                  {forAction(kPlayParallaxSvg, QStringLiteral("Play parallax motion"), playWiggleAction),
                   forAction(icon("flybyPlay"), QStringLiteral("Play flyby"), playFlybyAction)});

    toolbarFlybyGroup =
        makeGroup(strip, stripLayout,
                  {unavailable(icon("flybyEdit"), QStringLiteral("Edit flyby path..."), false),
                   unavailable(kEditScriptSvg, QStringLiteral("Edit flyby script..."), false)});

    toolbarToolsGroup =
        makeGroup(strip, stripLayout,
                  {unavailable(kDistanceChartSvg, QStringLiteral("Star Distance Distribution..."), false),
                   unavailable(kStarTableSvg, QStringLiteral("Detected stars table..."), false),
                   unavailable(kLoadStarPairSvg, QStringLiteral("Load stars + starless..."), false)});

    // A press on any button first applies a number still being typed into a slider row.
    for (QToolButton* button : strip->findChildren<QToolButton*>()) button->installEventFilter(this);
    // Takes up the width left over, so the groups stay packed to the left when the window is wider
    // than the strip needs.
    stripLayout->addStretch();
    return strip;
}

// Applies the stored choice for each group. The settings are read afresh on every call, so calling
// it again after a change is enough to update the strip. Before buildMainToolbar has run, the
// group pointers have nothing to show, and null ones are skipped.
void MainWindow::applyToolbarGroupVisibility() {
    const QSettings settings;
    const std::pair<QWidget*, const char*> groups[] = {
        {toolbarViewGroup, "view"}, {toolbarLoadSaveGroup, "loadSave"}, {toolbarExportGroup, "export"},
        {toolbarPlayGroup, "play"}, {toolbarFlybyGroup, "flyby"},       {toolbarToolsGroup, "tools"},
    };
    for (const auto& [group, word] : groups) {
        if (!group) continue;
        // The word completes the settings key, for example "ui/toolbar/loadSave". A key that was
        // never written counts as true, so a group is visible until it is switched off. Renaming a
        // word would lose the stored choice.
        group->setVisible(settings.value(QStringLiteral("ui/toolbar/") + QLatin1String(word), true).toBool());
    }
}

// Redraws the icons for the theme in effect, so it has to run again after each theme change.
// Toolbar buttons are handled by ToolbarStyle through the shared list, whereas menu actions get
// new 20-pixel icons here.
void MainWindow::applyIconColors() {
    const bool dark = ThemeManager::instance()->effectiveDark();
    ToolbarStyle::applyTheme(toolbarButtons);
    // Each icon is rendered from its SVG text and not recoloured from the current pixmap, so
    // switching back and forth between themes loses nothing.
    for (const auto& [action, svg] : menuIcons)
        if (action) action->setIcon(ToolbarStyle::svgPixmap(QByteArray(svg), 20, dark));
}

// Switches the registered sections and the save command together, with true meaning that an image
// is there to work on. Disabling a section also disables the controls inside it; enabling it again
// brings back only those that were not disabled on their own.
void MainWindow::setImageGatedSectionsEnabled(bool on) {
    for (QWidget* section : imageGatedSections)
        if (section) section->setEnabled(on);
    // Comes after the loop, so that the loop's blanket setEnabled cannot overwrite what this call
    // decides.
    updatePostEnabled();
    // Set on the action and not on a button, so whatever presents the action follows the same
    // state.
    if (saveProjectAction) saveProjectAction->setEnabled(on);
}
