// The window's menu bar: File, Edit, View, Window and Help, the star-overlay filter menu that the toolbar
// opens, the enabling rules of the Edit menu, the Window menu's check marks and the themed menu icons.
//
// It owns the menus and their actions; the commands themselves are the window's (the shell connects
// each entry to its slot). A command that is not in this version carries a mark: it stays disabled,
// with a tooltip that says so, whatever the enabling rules say.
#pragma once

#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>

class MainWindow;
class QAction;
class QActionGroup;
class QIcon;
class QMenu;

class MenuBar {
public:
    explicit MenuBar(MainWindow& window) : w(window) {}
    MenuBar(const MenuBar&) = delete;
    MenuBar& operator=(const MenuBar&) = delete;

    // Fills the window's menu bar and makes the overlay filter menu.
    void build();

    // The tooltip mark of a command this version does not have.
    static const QString& notAvailableYetText();
    // False for a command this version does not have (and for null).
    static bool commandAvailable(const QAction* action);
    // Enables action when on and its command is available; disables it otherwise. Null is ignored.
    static void setCommandEnabled(QAction* action, bool on);
    // A menu icon in the theme: drawn at the menu's size and at the toolbar's, so that an action shown
    // by a tool button stays crisp there too.
    static QIcon themedMenuIcon(const char* svg, bool dark);
    // Gives action a themed SVG icon and records it for re-colouring.
    void menuIcon(QAction* action, const char* svg);
    // Draws every recorded menu icon again in the theme.
    void recolourIcons(bool dark);

    // What the Edit menu allows for a document state (see refreshEditMenu).
    struct EditMenuRules {
        bool rescale = false;           // "Rescale flyby coordinates..."
        bool rescaleIs3DFlight = false; // its tooltip explains that 3-D coordinates are world units
        bool loadScript = false;        // "Load flyby script..." and "Load 3D flight path..."
        bool clearFlight3D = false;     // "Clear 3D flight path"
        bool loadProfile = false;       // "Load color depth profile..."
        bool saveProfileVisible = false;
        bool saveProfile = false; // "Save color depth profile..."
        bool manualSolve = false; // "Manual solve..."
    };
    // The rules from whether an image is loaded, the flyby script text (blanks around it ignored),
    // whether a 3-D flight is active and whether the "Color depth" section is checked.
    static EditMenuRules editMenuRules(bool imageLoaded, const QString& script, bool flight3DActive,
                                       bool colorDepthChecked);
    // Applies editMenuRules to the Edit menu; runs each time the menu is about to show.
    void refreshEditMenu();
    // File > Save Project: usable with an image; named for a project without a file yet ("Save
    // Project...", it asks where) or for the file it saves over (projectFileName).
    void enableSaveProject(bool on);
    void nameSaveProject(const QString& projectFileName);
    // File > Export: named after the view shown (empty: no image, "Export Current View..."); returns
    // its tooltip, which the toolbar button takes over (empty without the command).
    QString nameExportCommand(const QString& viewName);
    // Edit > Blend starless + stars: usable while a pair with a stars layer is loaded.
    void enableBlendStars(bool on);
    static QString rescaleFlybyTip();
    static QString rescaleFlyby3DTip();

    // The tool windows behind the Window menu, in its order.
    enum ToolWindow {
        FlybyEditorWindow,
        ScriptEditorWindow,
        DepthEditorWindow,
        DistanceChartWindow,
        StarTableWindow,
        ToolWindowCount
    };
    // The Window menu's entry of a tool window (ToolWindow), or null.
    QAction* windowMenuAction(int which) const;
    // True when a tool window that draws from the depth map is on screen (the script editor does not).
    bool depthToolWindowShown() const;
    // The Window menu's check marks follow the tool windows' real visibility.
    void syncWindowMenuChecks();
    // The View menu's entry of an output view (0..6), or null.
    QAction* outputAction(int view) const;

    // One list of File > Open Recent: a submenu with an entry for each file (its text, its tooltip,
    // what choosing it opens) and "Clear this list".
    struct RecentEntry {
        QString text;
        QString toolTip;
        std::function<void()> open;
    };
    struct RecentList {
        QString title;
        const char* icon = nullptr;
        QList<RecentEntry> entries;
        std::function<void()> clear;
    };
    // Fills File > Open Recent with one submenu per list and "Clear all lists" (clearAll), or with a
    // disabled "(no recent files)" when there is no list; nothing before the menu exists.
    void setRecentEntries(const QList<RecentList>& lists, const std::function<void()>& clearAll);

    // ---- the commands that other parts mirror or follow ----
    // A command that the toolbar shows as a button too, or whose toggle a controller follows.
    enum Command {
        ExportViewCommand,
        OpenProjectCommand,
        SaveProjectCommand,
        StarOverlayCommand,
        PlayWiggleCommand,
        PlayFlybyCommand
    };
    // Its action, null before build.
    QAction* command(Command which) const;
    // The View menu's output views (0..6) in order, as the toolbar's view buttons show them.
    QList<QAction*> viewActions() const;
    // The output view checked in the View menu, -1 before build or with none; checks view (0..6)
    // there without running the view change (the caller does).
    int checkedView() const;
    void setViewChecked(int view);
    // What the star overlay shows (all, known, unknown stars): the menu the toolbar's overlay button
    // opens.
    QMenu* overlayFilterChoices() const;
    // Either play command is checked.
    bool playbackChecked() const;
    // "Star overlay" is usable when there are stars to ring; without them it is also unticked.
    void allowStarOverlay(bool possible);
    // The synthetic-stars view is usable with synthetic stars; true when it is shown without them and
    // has to give way.
    bool allowSyntheticView(bool on);
    // Records a tool window (ToolWindow) once its opener has made it.
    void setToolWindow(int which, QWidget* window);
    // Hides every tool window made so far.
    void hideToolWindows();

    // Actions with the SVG text of their icon, redrawn on a theme change.
    QList<QPair<QPointer<QAction>, const char*>> menuIcons;

private:
    // Gives the menus, groups and actions the stable names by which the widget tests find them.
    void nameWidgets();

    QMenu* fileMenu = nullptr;
    QMenu* recentMenu = nullptr; // File > Open Recent
    QMenu* editMenu = nullptr;
    QMenu* viewMenu = nullptr;
    QMenu* windowMenu = nullptr;
    QMenu* helpMenu = nullptr;
    QMenu* presetsMenu = nullptr;
    QActionGroup* outputGroup = nullptr;

    // File.
    QAction* exportViewAction = nullptr;
    QAction* openProjectAction = nullptr;
    QAction* saveProjectAction = nullptr;
    QAction* saveProjectAsAction = nullptr;
    // Edit.
    QAction* rescaleFlybyAction = nullptr;
    QAction* blendStarsAction = nullptr;
    QAction* loadFlybyScriptAction = nullptr;
    QAction* loadFlight3DAction = nullptr;
    QAction* clearFlight3DAction = nullptr;
    QAction* loadColorDepthProfileAction = nullptr;
    QAction* saveColorDepthProfileAction = nullptr;
    QAction* manualSolveAction = nullptr;
    // View.
    QAction* starOverlayAction = nullptr;
    QAction* ringSpotlightAction = nullptr;
    QAction* syntheticViewAction = nullptr;
    QAction* playWiggleAction = nullptr;
    QAction* playFlybyAction = nullptr;
    QAction* locateInSkyAction = nullptr;
    QActionGroup* overlayFilterGroup = nullptr;
    QMenu* overlayFilterMenu = nullptr;
    // Window.
    QAction* flybyEditorAction = nullptr;
    QAction* scriptEditorAction = nullptr;
    QAction* depthEditorAction = nullptr;
    QAction* distanceChartAction = nullptr;
    QAction* starTableAction = nullptr;
    // Help.
    QAction* starPackAction = nullptr;

    // The tool windows, once their openers have made them (by ToolWindow).
    std::array<QPointer<QWidget>, ToolWindowCount> toolWindows{};

    MainWindow& w;
};
