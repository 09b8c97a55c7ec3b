// The menu bar and the main toolbar: the Edit menu's enabling rules, commands that are not in this
// version staying off whatever the rules say, the star-overlay filter, the Window menu's check marks,
// the ring spotlight setting, toolbar groups and their settings, icon re-colouring for the dark theme,
// the built-in transport glyphs and the image gating of Save Project.
#include "window/MainWindow.h"
#include "window/PlaybackFlightController.h"
#include "window/panels/ShapingPanel.h"
#include "window/panels/StarsPanel.h"

#include "AppSettings.h"
#include "Theme.h"
#include "panel_widgets.h"
#include "selftest/WindowChecks.h"
#include "window/PreviewView.h"
#include "window_test.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// Builds real main windows, mostly without showing them, and checks the menus, the toolbar and the
// icons through the actions and widgets found by object name. State is set on the document, the
// settings or a control, then the signal or update call that carries it to the menus is issued by
// hand where changing the state alone would not do it. Many checks read an action and its toolbar
// button together, because the button follows its default action. The theme is shared by the
// tests, so the fixture puts it to light before and after each one.
const QString kFlatScript = QStringLiteral("path_start x=100 y=80\nwaypoint x=200 y=90\n");
// Starts with an empty line and an indent, so recognising a 3-D script must not depend on
// path_start being the very first text.
const QString k3DScript = QStringLiteral("\n  path_start mode=3d pos=0,0,0 look=0,0,1\n");

class MenuBarTest : public lvtest::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so the failure has to
        // be looked up here before going on.
        if (HasFatalFailure()) return;
        ThemeManager::instance()->setModeTransient(ThemeManager::Mode::Light);
    }
    // The tests share one ThemeManager, so a test that ends in the dark theme would otherwise hand
    // it to the next.
    void TearDown() override { ThemeManager::instance()->setModeTransient(ThemeManager::Mode::Light); }

    // Compares the whole text, including the & of the shortcut letter, and looks at direct entries
    // only, not into submenus. Returns null when nothing matches.
    static QAction* find(QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions())
            if (action->text() == text) return action;
        return nullptr;
    }
    // The toolbar button that shows (or triggers) action.
    static QToolButton* buttonFor(MainWindow& w, const QAction* action) {
        // The link is the button's default action, so a button that merely has a similar text or
        // icon is not found.
        for (QToolButton* button : w.toolbarCommands().strip->findChildren<QToolButton*>())
            if (button->defaultAction() == action) return button;
        return nullptr;
    }
    // Drops the "not in this version" mark, as the later work that builds a command does.
    static void makeAvailable(QAction* action) { action->setProperty("lvNotAvailable", QVariant()); }
};

TEST_F(MenuBarTest, EditMenuRulesFollowImageScriptAndColourDepth) {
    struct Case {
        const char* name;
        bool image;
        QString script;
        bool flight3D;
        bool colourDepth;
        // expected
        bool rescale, rescaleIs3D, loadScript, clear3D, loadProfile, saveVisible, saveProfile, solve;
    };
    // The rows fix these rules: rescale needs an image and a flat script that is not blank; a 3-D
    // script is known by its text, so the active flag changes nothing; clearing a flight needs
    // both an image and a 3-D script. The save command's visibility follows the colour-depth flag
    // even without an image, while its enabling follows the image.
    const Case cases[] = {
        {"no image, nothing loaded", false, QString(), false, false, false, false, false, false, false, false,
         false, false},
        {"no image but a script and a flight", false, kFlatScript, true, true, false, false, false, false,
         false, true, false, false},
        {"image, no script", true, QString(), false, false, false, false, true, false, true, false, true,
         true},
        {"image, blanks only", true, QStringLiteral("  \n\t "), false, false, false, false, true, false, true,
         false, true, true},
        {"image, flat flyby", true, kFlatScript, false, true, true, false, true, false, true, true, true,
         true},
        {"image, 3-D flight script", true, k3DScript, false, false, false, true, true, true, true, false,
         true, true},
        {"image, 3-D flight active", true, k3DScript, true, false, false, true, true, true, true, false, true,
         true},
        {"no image, 3-D script", false, k3DScript, true, false, false, true, false, false, false, false,
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rules are a plain function of four values, so no window is needed to go through the
        // combinations.
        const MenuBar::EditMenuRules r = MenuBar::editMenuRules(c.image, c.script, c.flight3D, c.colourDepth);
        EXPECT_EQ(r.rescale, c.rescale);
        EXPECT_EQ(r.rescaleIs3DFlight, c.rescaleIs3D);
        EXPECT_EQ(r.loadScript, c.loadScript);
        EXPECT_EQ(r.clearFlight3D, c.clear3D);
        EXPECT_EQ(r.loadProfile, c.loadProfile);
        EXPECT_EQ(r.saveProfileVisible, c.saveVisible);
        EXPECT_EQ(r.saveProfile, c.saveProfile);
        EXPECT_EQ(r.manualSolve, c.solve);
    }
}

TEST_F(MenuBarTest, EditMenuAppliesTheRulesEachTimeItOpens) {
    MainWindow w;
    QAction* commands[] = {lvtest::found<QAction>(w, "rescaleFlybyAction"),
                           lvtest::found<QAction>(w, "loadFlybyScriptAction"),
                           lvtest::found<QAction>(w, "loadFlight3DAction"),
                           lvtest::found<QAction>(w, "clearFlight3DAction"),
                           lvtest::found<QAction>(w, "loadColorDepthProfileAction"),
                           lvtest::found<QAction>(w, "manualSolveAction")};
    for (QAction* action : commands) {
        ASSERT_NE(action, nullptr);
        // A command marked as unavailable stays off under any rule, so the mark must go before the
        // effect of the rules can be seen.
        makeAvailable(action);
        action->setEnabled(true); // whatever the state before, the rules decide on opening
    }

    struct Case {
        const char* name;
        bool image;
        QString script;
        bool flight3D;
        // The last flag serves two commands, loading a colour-depth profile and the manual solve,
        // as both ask just for an image.
        bool rescale, loadScript, clear3D, other;
        QString rescaleTip;
    };
    const Case cases[] = {
        {"no image", false, kFlatScript, false, false, false, false, false, MenuBar::rescaleFlybyTip()},
        {"an image", true, QString(), false, false, true, false, true, MenuBar::rescaleFlybyTip()},
        {"an image and a flyby", true, kFlatScript, false, true, true, false, true,
         MenuBar::rescaleFlybyTip()},
        {"a 3-D flight", true, k3DScript, true, false, true, true, true, MenuBar::rescaleFlyby3DTip()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The document is changed directly and nothing is told about it. A default-made image
        // counts as no image.
        w.document().sourceImage = c.image ? lve::Image(16, 8, 3) : lve::Image();
        w.document().flybyScript = c.script;
        w.document().flight3DActive = c.flight3D;
        // Emitting aboutToShow applies the rules as opening the menu would, without a popup that
        // waits for input.
        emit lvtest::found<QMenu>(w, "editMenu")->aboutToShow();
        EXPECT_EQ(lvtest::found<QAction>(w, "rescaleFlybyAction")->isEnabled(), c.rescale);
        // The tooltip changes with the kind of script: a 3-D flight explains why rescaling is off,
        // and the ordinary text comes back for anything else.
        EXPECT_EQ(lvtest::found<QAction>(w, "rescaleFlybyAction")->toolTip(), c.rescaleTip);
        EXPECT_EQ(lvtest::found<QAction>(w, "loadFlybyScriptAction")->isEnabled(), c.loadScript);
        EXPECT_EQ(lvtest::found<QAction>(w, "loadFlight3DAction")->isEnabled(), c.loadScript);
        EXPECT_EQ(lvtest::found<QAction>(w, "clearFlight3DAction")->isEnabled(), c.clear3D);
        EXPECT_EQ(lvtest::found<QAction>(w, "loadColorDepthProfileAction")->isEnabled(), c.other);
        EXPECT_EQ(lvtest::found<QAction>(w, "manualSolveAction")->isEnabled(), c.other);
        // The "Color depth" section starts unchecked, so its save command is not shown.
        EXPECT_FALSE(lvtest::found<QAction>(w, "saveColorDepthProfileAction")->isVisible());
    }

    // The save command shows only while the "Color depth" section is checked.
    ASSERT_NE(lvtest::found<QGroupBox>(w.shapingTab(), "Color depth"), nullptr);
    ASSERT_TRUE(lvtest::found<QGroupBox>(w.shapingTab(), "Color depth")->isCheckable());
    // Checked first, because the section starts unchecked: the command must appear, and then go
    // again when the section is unchecked.
    for (const bool checked : {true, false}) {
        SCOPED_TRACE(checked);
        lvtest::found<QGroupBox>(w.shapingTab(), "Color depth")->setChecked(checked);
        emit lvtest::found<QMenu>(w, "editMenu")->aboutToShow();
        EXPECT_EQ(lvtest::found<QAction>(w, "saveColorDepthProfileAction")->isVisible(), checked);
    }
}

TEST_F(MenuBarTest, CommandsNotInThisVersionStayOffWhateverTheRulesSay) {
    MainWindow w;
    // With an image and a flat script the rules would enable both load commands, so whatever is
    // off below is off because of its mark.
    w.document().sourceImage = lve::Image(16, 8, 3);
    w.document().flybyScript = kFlatScript;
    // The 3-D flight commands are built; marked as not in this version, the rules leave one off.
    EXPECT_TRUE(MenuBar::commandAvailable(lvtest::found<QAction>(w, "loadFlight3DAction")));
    EXPECT_TRUE(MenuBar::commandAvailable(lvtest::found<QAction>(w, "clearFlight3DAction")));
    // The same property that makeAvailable() clears.
    lvtest::found<QAction>(w, "loadFlight3DAction")->setProperty("lvNotAvailable", true);
    emit lvtest::found<QMenu>(w, "editMenu")->aboutToShow();
    EXPECT_FALSE(lvtest::found<QAction>(w, "loadFlight3DAction")->isEnabled());
    // Both load commands follow the same rule, so this one being on shows that the mark holds back
    // a single command and not the rule.
    EXPECT_TRUE(lvtest::found<QAction>(w, "loadFlybyScriptAction")->isEnabled());
    // Loading an image switches Save Project on, and its toolbar button with it.
    w.setImageGatedSectionsEnabled(true);
    EXPECT_TRUE(lvtest::found<QAction>(w, "saveProjectAction")->isEnabled());
    EXPECT_TRUE(buttonFor(w, lvtest::found<QAction>(w, "saveProjectAction"))->isEnabled());
    w.setImageGatedSectionsEnabled(false);
    EXPECT_FALSE(lvtest::found<QAction>(w, "saveProjectAction")->isEnabled());
    EXPECT_FALSE(buttonFor(w, lvtest::found<QAction>(w, "saveProjectAction"))->isEnabled());
}

TEST_F(MenuBarTest, MenusHoldTheirEntriesInOrderWithIcons) {
    MainWindow w;
    const QList<QAction*> menus = w.menuBar()->actions();
    // Must stop the test on a mismatch, as the loop below reads five entries by index.
    ASSERT_EQ(menus.size(), 5);
    const char* titles[] = {"&File", "&Edit", "&View", "&Window", "&Help"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(menus[i]->text(), QLatin1String(titles[i]));

    // Separators become "-", so the comparison covers the grouping as well as the order of the
    // entries.
    QStringList fileEntries;
    for (QAction* action : lvtest::found<QMenu>(w, "fileMenu")->actions())
        fileEntries << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(fileEntries,
              (QStringList{"&New", "-", "&Open Image...", "Open &Recent", "&Export Current View...", "-",
                           "Open &Project...", "Save Pro&ject...", "Save Project &As...", "-",
                           "&Export Parallax Motion...", "Export &Flyby...", "Export &VR180 (stereo pair)...",
                           "Export &Apple Spatial (stereo pair)...", "-", "E&xit"}));
    // Every File, Edit, Window and Help entry carries an icon (Presets excepted).
    for (QMenu* menu : {lvtest::found<QMenu>(w, "fileMenu"), lvtest::found<QMenu>(w, "editMenu"),
                        lvtest::found<QMenu>(w, "windowMenu"), lvtest::found<QMenu>(w, "helpMenu")})
        for (QAction* action : menu->actions()) {
            // The About entry shows the program's window icon, which a test process does not have.
            if (action->isSeparator() || action->menu() == lvtest::found<QMenu>(w, "presetsMenu") ||
                action->text() == QStringLiteral("&About Lumivista Studio..."))
                continue;
            SCOPED_TRACE(action->text().toStdString());
            EXPECT_FALSE(action->icon().isNull());
        }
    // The platform's standard Save key, not a fixed key combination.
    EXPECT_EQ(lvtest::found<QAction>(w, "saveProjectAction")->shortcut(), QKeySequence(QKeySequence::Save));
    QAction* exit = find(lvtest::found<QMenu>(w, "fileMenu"), QStringLiteral("E&xit"));
    ASSERT_NE(exit, nullptr);
    EXPECT_TRUE(exit->isEnabled());
}

TEST_F(MenuBarTest, StarOverlayNeedsASourceOfStars) {
    MainWindow w;
    ASSERT_NE(lvtest::found<QCheckBox>(w.starsTab(), "starSeparationCheck"), nullptr);
    ASSERT_NE(lvtest::found<QGroupBox>(w.starsTab(), "Synthetic real depth stars"), nullptr);
    // Synthetic stars would be a source of their own. With them off, star separation alone decides
    // whether the overlay is offered.
    lvtest::found<QGroupBox>(w.starsTab(), "Synthetic real depth stars")->setChecked(false);
    lvtest::found<QCheckBox>(w.starsTab(), "starSeparationCheck")->setChecked(true);
    w.updateCatalogControlsVisible();
    EXPECT_TRUE(lvtest::found<QAction>(w, "starOverlayAction")->isEnabled());
    EXPECT_TRUE(buttonFor(w, lvtest::found<QAction>(w, "starOverlayAction"))->isEnabled());
    lvtest::found<QAction>(w, "starOverlayAction")->setChecked(true);
    EXPECT_TRUE(w.overlayShown());

    // Without separation, a star pair or synthetic stars there is nothing to ring: off and unchecked.
    lvtest::found<QCheckBox>(w.starsTab(), "starSeparationCheck")->setChecked(false);
    // No update call is made here: unchecking the box has to bring the action up to date by
    // itself. The overlay must also be unchecked, or it would stay on with no way to switch it
    // off.
    EXPECT_FALSE(lvtest::found<QAction>(w, "starOverlayAction")->isEnabled());
    EXPECT_FALSE(lvtest::found<QAction>(w, "starOverlayAction")->isChecked());
    EXPECT_FALSE(w.overlayShown());

    w.document().starPairLoaded = true;
    // A flag set straight on the document sends no signal, so the update has to be asked for.
    w.updateCatalogControlsVisible();
    EXPECT_TRUE(lvtest::found<QAction>(w, "starOverlayAction")->isEnabled());
}

TEST_F(MenuBarTest, ChoosingAStarFilterSwitchesTheOverlayOn) {
    MainWindow w;
    const QList<QAction*> filters = lvtest::found<QActionGroup>(w, "overlayFilterGroup")->actions();
    ASSERT_EQ(filters.size(), 3);
    EXPECT_TRUE(filters[0]->isChecked());
    // The overlay must be off to begin with, or the check below would not show that choosing a
    // filter switches it on.
    ASSERT_FALSE(lvtest::found<QAction>(w, "starOverlayAction")->isChecked());

    lvtest::found<QAction>(w, "playFlybyAction")->setChecked(true); // showing the overlay ends playback
    // trigger() acts like a click and emits triggered, which setChecked() would not do.
    filters[1]->trigger();                                          // "Known stars"
    EXPECT_EQ(w.overlayFilter(), 1);
    EXPECT_TRUE(lvtest::found<QAction>(w, "starOverlayAction")->isChecked());
    EXPECT_TRUE(w.overlayShown());
    EXPECT_FALSE(lvtest::found<QAction>(w, "playFlybyAction")->isChecked());

    // With the overlay already on, another choice only changes the filter.
    filters[2]->trigger(); // "Unknown stars"
    EXPECT_EQ(w.overlayFilter(), 2);
    EXPECT_TRUE(lvtest::found<QAction>(w, "starOverlayAction")->isChecked());
    // The filters exclude each other, so the second choice must also take the check from the
    // first.
    EXPECT_TRUE(filters[2]->isChecked());
    EXPECT_FALSE(filters[1]->isChecked());

    lvtest::found<QAction>(w, "starOverlayAction")->setChecked(false);
    EXPECT_FALSE(w.overlayShown());
}

TEST_F(MenuBarTest, OverlayFilterArrowShowsOnlyForCatalogStarDepth) {
    MainWindow w;
    // The window is never shown, so isVisible() would be false for any widget in it. isVisibleTo()
    // asks whether the arrow would show if the window did.
    EXPECT_FALSE(w.toolbarCommands().starOverlayArrow->isVisibleTo(&w));
    EXPECT_EQ(w.toolbarCommands().starOverlayArrow->toolTip(),
              QStringLiteral("Choose which stars the overlay rings."));
    EXPECT_TRUE(w.toolbarCommands().starOverlayArrow->isEnabled());
    ASSERT_NE(lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo"), nullptr);
    w.document().wcs.valid = true; // the catalog model needs a sky position
    struct Case {
        int model;
        bool arrow;
    };
    // Model 3 comes twice, so the arrow has to return after it was hidden and not just appear the
    // first time.
    for (const Case c : {Case{3, true}, Case{0, false}, Case{1, false}, Case{3, true}, Case{2, false}}) {
        SCOPED_TRACE(c.model);
        lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo")->setCurrentIndex(c.model);
        EXPECT_EQ(w.toolbarCommands().starOverlayArrow->isVisibleTo(&w), c.arrow);
    }
    // Refused without a sky position: the model falls back, and so does the arrow.
    w.controls().informSeam() = [](const QString&, const QString&) {};
    w.document().wcs.valid = false;
    // The loop above ended on model 2, so choosing 3 is a real change and the combo box reports
    // it. Had 3 still been chosen, nothing would happen.
    lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo")->setCurrentIndex(3);
    // Which model it falls back to is left open; it just must not stay on the catalog one.
    EXPECT_NE(lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo")->currentIndex(), 3);
    EXPECT_FALSE(w.toolbarCommands().starOverlayArrow->isVisibleTo(&w));
}

TEST_F(MenuBarTest, WindowMenuChecksFollowTheRealVisibilityOfToolWindows) {
    MainWindow w;
    // The test owns both tool windows and hands over bare pointers, which lets it delete one later
    // while the menu still knows it.
    auto editor = std::make_unique<QWidget>();
    auto table = std::make_unique<QWidget>();
    w.menuCommands().setToolWindow(MenuBar::FlybyEditorWindow, editor.get());
    w.menuCommands().setToolWindow(MenuBar::StarTableWindow, table.get());
    // Checked by an earlier click, though nothing is on screen.
    lvtest::found<QAction>(w, "depthEditorAction")->setChecked(true);

    editor->show();
    // Opening the menu replaces stale checks with the real visibility: the depth editor, checked
    // above with no window behind it, loses its check.
    emit lvtest::found<QMenu>(w, "windowMenu")->aboutToShow();
    EXPECT_TRUE(lvtest::found<QAction>(w, "flybyEditorAction")->isChecked());
    EXPECT_FALSE(lvtest::found<QAction>(w, "starTableAction")->isChecked());
    EXPECT_FALSE(lvtest::found<QAction>(w, "depthEditorAction")->isChecked());

    // Closed by its own close button: the check goes the next time the menu opens.
    editor->close();
    table->show();
    // Neither close() nor show() is expected to touch the checks. They are corrected here, when
    // the menu is about to open.
    emit lvtest::found<QMenu>(w, "windowMenu")->aboutToShow();
    EXPECT_FALSE(lvtest::found<QAction>(w, "flybyEditorAction")->isChecked());
    EXPECT_TRUE(lvtest::found<QAction>(w, "starTableAction")->isChecked());

    // A new document hides the tool windows and clears their checks at once.
    w.closeToolWindows();
    EXPECT_FALSE(table->isVisible());
    EXPECT_FALSE(lvtest::found<QAction>(w, "starTableAction")->isChecked());

    // A window that is gone counts as closed.
    table->show();
    w.syncWindowMenuChecks();
    // Makes sure the check is on before the window is deleted, so its going off afterwards means
    // something.
    ASSERT_TRUE(lvtest::found<QAction>(w, "starTableAction")->isChecked());
    // Deletes the widget without a word to the menu, so the menu must notice a deleted window and
    // not follow its old pointer.
    table.reset();
    w.syncWindowMenuChecks();
    EXPECT_FALSE(lvtest::found<QAction>(w, "starTableAction")->isChecked());
    w.closeToolWindows(); // and is skipped
}

TEST_F(MenuBarTest, StoredRingSpotlightReachesThePreviewAtStart) {
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored);
        // Stored before the window is built, because building it is what reads the setting. Both
        // values are tried, as one of them could pass as a mere default.
        appcfg::setStarRingSpotlight(stored);
        MainWindow w;
        EXPECT_EQ(lvtest::found<QAction>(w, "ringSpotlightAction")->isChecked(), stored);
        EXPECT_EQ(w.preview()->ringSpotlight(), stored);
        // One toggle has to reach two places, the stored setting and the preview. The next window
        // would start wrong if the setting were missed.
        lvtest::found<QAction>(w, "ringSpotlightAction")->toggle();
        EXPECT_EQ(appcfg::starRingSpotlight(), !stored);
        EXPECT_EQ(w.preview()->ringSpotlight(), !stored);
    }
}

TEST_F(MenuBarTest, ToolbarHasSixGroupsOf22ButtonsInOrder) {
    MainWindow w;
    struct Group {
        QWidget* widget;
        QStringList tips;
    };
    // Each list gives the buttons in the order in which findChildren returns them, that is, the
    // order in which they were added to the group.
    const Group groups[] = {
        {w.toolbarCommands().loadSaveGroup,
         {"Open image...", "Export current view...", "Open project...", "Save project"}},
        {w.toolbarCommands().exportGroup,
         {"Export parallax motion...", "Export flyby...", "Export VR180 (stereo pair)..."}},
        {w.toolbarCommands().viewGroup,
         {"Original image", "Depth map", "Anaglyph (red/cyan)", "Side-by-side stereo", "Starless image",
          "Stars only", "Starless + synthetic stars", "Star overlay",
          "Choose which stars the overlay rings."}},
        {w.toolbarCommands().playGroup, {"Play parallax motion", "Play flyby"}},
        {w.toolbarCommands().flybyGroup, {"Edit flyby path...", "Edit flyby script..."}},
        {w.toolbarCommands().toolsGroup,
         {"Star Distance Distribution...", "Detected stars table...", "Load stars + starless..."}},
    };
    int buttons = 0;
    for (const Group& g : groups) {
        ASSERT_NE(g.widget, nullptr);
        const QList<QToolButton*> found = g.widget->findChildren<QToolButton*>();
        // Ends the test on a different count, since the loop reads both lists by the same index.
        ASSERT_EQ(found.size(), g.tips.size());
        for (int i = 0; i < found.size(); ++i) {
            SCOPED_TRACE(g.tips[i].toStdString());
            // Commands not in this version add that they are not available yet.
            EXPECT_TRUE(found[i]->toolTip().startsWith(g.tips[i]));
            // Looked up here for the light theme only; what the dark theme does to the pictures is
            // tested further down.
            EXPECT_FALSE(found[i]->icon().isNull());
            EXPECT_EQ(found[i]->iconSize(),
                      found[i] == w.toolbarCommands().starOverlayArrow ? QSize(12, 12) : QSize(28, 28));
        }
        buttons += found.size();
    }
    // The groups hold 4, 3, 9, 2, 2 and 3, which makes 23.
    EXPECT_EQ(buttons, 23); // 22 buttons and the overlay filter arrow
    // The view buttons take the View menu's output actions over, in order.
    const QList<QAction*> outputs = lvtest::found<QActionGroup>(w, "outputGroup")->actions();
    // The actions carry their position, 0 to 6, as data. Finding the same number through the
    // button shows that the button shares the action and has no copy of its own.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(buttonFor(w, outputs[i])->defaultAction()->data().toInt(), i);
}

TEST_F(MenuBarTest, HiddenExportGroupHidesItsThreeButtonsAcrossRestarts) {
    // Written before the window exists, as if left by an earlier session.
    QSettings().setValue(QStringLiteral("ui/toolbar/export"), false);
    {
        MainWindow w;
        EXPECT_TRUE(w.toolbarCommands().exportGroup->isHidden());
        const QList<QToolButton*> exportButtons =
            w.toolbarCommands().exportGroup->findChildren<QToolButton*>();
        ASSERT_EQ(exportButtons.size(), 3);
        // The buttons are not hidden one by one. They disappear because their group is hidden,
        // which isVisibleTo() takes into account.
        for (QToolButton* button : exportButtons) EXPECT_FALSE(button->isVisibleTo(&w));
        for (QWidget* group :
             {w.toolbarCommands().viewGroup, w.toolbarCommands().loadSaveGroup, w.toolbarCommands().playGroup,
              w.toolbarCommands().flybyGroup, w.toolbarCommands().toolsGroup})
            EXPECT_FALSE(group->isHidden());
        // The gap after a hidden group stays: the strip's layout still holds both.
        auto* layout = w.toolbarCommands().strip->layout();
        const int index = layout->indexOf(w.toolbarCommands().exportGroup);
        ASSERT_GE(index, 0);
        // A gap is a spacer item directly after its group. If it went with the group, the item
        // here would be the next group's widget and have no spacer.
        ASSERT_NE(layout->itemAt(index + 1)->spacerItem(), nullptr);
        EXPECT_EQ(layout->itemAt(index + 1)->spacerItem()->sizeHint().width(), 14);

        // Changed in the preferences while the window is open.
        QSettings().setValue(QStringLiteral("ui/toolbar/export"), true);
        QSettings().setValue(QStringLiteral("ui/toolbar/tools"), false);
        // Writing to the settings tells the window nothing, so the change shows after this call
        // and not before.
        w.applyToolbarGroupVisibility();
        EXPECT_FALSE(w.toolbarCommands().exportGroup->isHidden());
        EXPECT_TRUE(w.toolbarCommands().toolsGroup->isHidden());
    }
    // Built after the first window is gone, so the stored values are its only source for the
    // choice.
    MainWindow next; // a restart reads the stored choice
    EXPECT_FALSE(next.toolbarCommands().exportGroup->isHidden());
    EXPECT_TRUE(next.toolbarCommands().toolsGroup->isHidden());
}

// Pixels of image within tolerance of colour and (nearly) opaque.
int countNear(const QImage& image, QColor colour, int tolerance = 12) {
    // Half-transparent pixels at the edges of a shape are left out, since their colour is a blend.
    // The tolerance holds for each channel and includes its limits: 12 around a red of 31 accepts
    // 19 to 43.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (p.alpha() >= 250 && std::abs(p.red() - colour.red()) <= tolerance &&
                std::abs(p.green() - colour.green()) <= tolerance &&
                std::abs(p.blue() - colour.blue()) <= tolerance)
                ++n;
        }
    return n;
}

// Drawn at the button's own icon size, so the pixels counted are those the button shows.
QImage iconImage(const QAbstractButton* button) {
    return button->icon().pixmap(button->iconSize()).toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST_F(MenuBarTest, DarkThemeRecoloursOutlinesAndKeepsArtworkColours) {
    MainWindow w;
    QToolButton* pause = w.playbackFlights().transportPause();
    ASSERT_NE(pause, nullptr);
    w.applyIconColors();
    // "Open image...": outlines #1F2937, a teal folder. "Star overlay": pink ring.
    QToolButton* open = w.toolbarCommands().loadSaveGroup->findChildren<QToolButton*>().at(0);
    const QColor outline(0x1F, 0x29, 0x37), darkOutline(0xc9, 0xcc, 0xd2), pink(0xD4, 0x53, 0x7E);
    // The tight tolerance of 3 keeps the two outline colours well apart, so one being present and
    // the other absent shows which theme the icon was drawn for.
    EXPECT_GT(countNear(iconImage(open), outline, 3), 0);
    EXPECT_EQ(countNear(iconImage(open), darkOutline, 3), 0);
    // The count is kept as the measure for the dark theme, where the ring must have just as many
    // pink pixels.
    const int pinkLight = countNear(iconImage(w.toolbarCommands().starOverlayButton), pink, 24);
    EXPECT_GT(pinkLight, 0);
    EXPECT_GT(countNear(pause->icon().pixmap(22, 22).toImage(), QColor(0x30, 0x30, 0x33), 2), 0);

    ThemeManager::instance()->setModeTransient(ThemeManager::Mode::Dark); // themeChanged redraws
    // applyIconColors() is not called again: the theme change itself must have the icons redrawn.
    // None of the old outline colour may be left.
    EXPECT_EQ(countNear(iconImage(open), outline, 3), 0);
    EXPECT_GT(countNear(iconImage(open), darkOutline, 3), 0);
    // An equal count, and not merely some pink, shows that the artwork colours were not touched
    // while the outlines were.
    EXPECT_EQ(countNear(iconImage(w.toolbarCommands().starOverlayButton), pink, 24), pinkLight);
    EXPECT_GT(countNear(pause->icon().pixmap(22, 22).toImage(), QColor(0xea, 0xea, 0xea), 2), 0);
    // The glyph changes as a whole from dark grey to light grey, so no pixel of the old colour may
    // remain.
    EXPECT_EQ(countNear(pause->icon().pixmap(22, 22).toImage(), QColor(0x30, 0x30, 0x33), 2), 0);

    // Menu icons follow too, and an action shown by a tool button keeps a picture drawn at its size.
    const QImage menuPicture =
        lvtest::found<QAction>(w, "saveProjectAction")->icon().pixmap(20, 20).toImage();
    // Even with this wide tolerance of 30 the two outlines cannot be mixed up: their red values,
    // 31 and 201, are 170 apart.
    EXPECT_GT(countNear(menuPicture, darkOutline, 30), 0);
    const QList<QSize> sizes = lvtest::found<QAction>(w, "saveProjectAction")->icon().availableSizes();
    // Menu and toolbar share the action's icon, so it needs a picture for each: 20 pixels for the
    // menu and 28 for the button.
    EXPECT_TRUE(sizes.contains(QSize(20, 20)));
    EXPECT_TRUE(sizes.contains(QSize(28, 28)));
}

TEST_F(MenuBarTest, DeletedActionsAreSkippedAndDroppedFromTheMenuIcons) {
    MainWindow w;
    const int before = w.menuCommands().menuIcons.size();
    auto* doomed = new QAction(QStringLiteral("doomed"), &w);
    // Sets the action's icon and also records the action with its picture text, so that a theme
    // change can draw it again.
    w.menuIcon(doomed, ToolbarStyle::iconSvg(QStringLiteral("undo")));
    EXPECT_EQ(w.menuCommands().menuIcons.size(), before + 1);
    // The record stays in the list after its action is deleted, so code that walks the list has to
    // test each action first.
    delete doomed;
    w.applyIconColors(); // skips the dead entry
    w.menuIcon(nullptr, ToolbarStyle::iconSvg(QStringLiteral("undo")));
    // The null action added no record, and the dead one is still there, so the count has not
    // moved.
    EXPECT_EQ(w.menuCommands().menuIcons.size(), before + 1);
    QAction kept(QStringLiteral("kept"));
    w.menuIcon(&kept, ToolbarStyle::iconSvg(QStringLiteral("redo")));
    // The dead record goes when the next one is added, so the list does not grow as actions come
    // and go.
    EXPECT_EQ(w.menuCommands().menuIcons.size(), before + 1); // the dead entry went, the new one came
    EXPECT_FALSE(kept.icon().isNull());
}

TEST_F(MenuBarTest, GlyphIconsDrawTheirShapeOrNothing) {
    struct Case {
        const char* name;
        QPoint inside;  // a pixel the glyph covers (unused when blank)
        QPoint outside; // a pixel it leaves empty
        bool blank;
    };
    // The outside pixels sit close to the shape where they can: for pause (11, 11) is the gap
    // between the bars, for script (10, 9) the space between two lines. A plain filled square
    // would fail there. Names are matched by case, so "Play" draws nothing.
    const Case cases[] = {
        {"play", {9, 11}, {18, 4}, false},
        {"pause", {8, 11}, {11, 11}, false},
        {"stop", {11, 11}, {3, 3}, false},
        {"path", {11, 7}, {3, 3}, false},
        {"script", {10, 11}, {10, 9}, false},
        {"unknown", {}, {}, true},
        {"", {}, {}, true},
        {"Play", {}, {}, true},
    };
    const QColor colour(0xea, 0xea, 0xea);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QIcon icon = glyphIcon(QLatin1String(c.name), colour);
        const QImage image = icon.pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32);
        // An unknown name still gives a picture of full size, only an empty one.
        ASSERT_EQ(image.size(), QSize(22, 22));
        int opaque = 0;
        // Counts a pixel with the faintest cover, so a blank glyph must be transparent throughout.
        for (int y = 0; y < 22; ++y)
            for (int x = 0; x < 22; ++x) opaque += qAlpha(image.pixel(x, y)) > 0;
        if (c.blank) {
            EXPECT_EQ(opaque, 0);
            continue;
        }
        EXPECT_GT(opaque, 0);
        EXPECT_EQ(image.pixelColor(c.inside).rgb(), colour.rgb());
        // Full opacity means that the sample pixel lies well inside the shape and not on a
        // smoothed edge.
        EXPECT_EQ(image.pixelColor(c.inside).alpha(), 255);
        EXPECT_EQ(qAlpha(image.pixel(c.outside)), 0);
    }
}

TEST_F(MenuBarTest, EveryIconIsAResourceThatDraws) {
    MainWindow w;
    int checked = 0;
    // A failed ASSERT leaves the lambda and not the test. That picture then misses its count, and
    // the comparison of totals at the end fails as well.
    const auto check = [&](const char* svg, const QString& what) {
        SCOPED_TRACE(what.toStdString());
        ASSERT_NE(svg, nullptr);
        EXPECT_TRUE(QSvgRenderer(QByteArray(svg)).isValid());
        const QImage picture = ToolbarStyle::svgPixmap(QByteArray(svg), 28, false).toImage();
        int opaque = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) opaque += qAlpha(picture.pixel(x, y)) > 0;
        // A picture can be valid SVG and still draw next to nothing, so more than 40 pixels have
        // to be covered, out of 784 for 28 x 28.
        EXPECT_GT(opaque, 40);
        ++checked;
    };
    for (const ToolbarStyle::ButtonRecord& record : w.toolbarCommands().buttons)
        check(record.svg, record.button ? record.button->toolTip() : QStringLiteral("(gone)"));
    for (const auto& [action, svg] : w.menuCommands().menuIcons)
        check(svg, action ? action->text() : QStringLiteral("(gone)"));
    // Both lists were gone through to the end and no entry gave up early.
    EXPECT_EQ(checked, w.toolbarCommands().buttons.size() + w.menuCommands().menuIcons.size());
    EXPECT_EQ(w.toolbarCommands().buttons.size(), 23);
}

TEST_F(MenuBarTest, IconSheetShowsTheToolbarsOwnPictures) {
    // The shared ids that the toolbar shows: the sheet draws iconSvg(id), so the record must hold the
    // very same text.
    MainWindow w;
    const struct {
        const char* id;
        const char* tip;
    } shared[] = {
        {"openImage", "Open image..."},
        {"saveView", "Export current view..."},
        {"loadProject", "Open project..."},
        {"saveProject", "Save project"},
        {"parallaxExport", "Export parallax motion..."},
        {"flybyExport", "Export flyby..."},
        {"vr180", "Export VR180 (stereo pair)..."},
        {"flybyPlay", "Play flyby"},
        {"flybyEdit", "Edit flyby path..."},
    };
    for (const auto& entry : shared) {
        SCOPED_TRACE(entry.id);
        const ToolbarStyle::ButtonRecord* found = nullptr;
        // The search runs on after a match, so a later button with the same beginning would win.
        // Each tip in the table therefore has to fit one button only.
        for (const ToolbarStyle::ButtonRecord& record : w.toolbarCommands().buttons)
            if (record.button && record.button->toolTip().startsWith(QLatin1String(entry.tip)))
                found = &record;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->svg, ToolbarStyle::iconSvg(QLatin1String(entry.id)));
    }
}

TEST_F(MenuBarTest, AViewButtonTriggersItsMenuEntryAndUnchecksTheOthers) {
    MainWindow w;
    const QList<QAction*> outputs = lvtest::found<QActionGroup>(w, "outputGroup")->actions();
    // A click on the button of a disabled action would do nothing.
    for (QAction* action : outputs) action->setEnabled(true); // as once the views render
    QToolButton* depth = buttonFor(w, outputs[1]);
    QToolButton* anaglyph = buttonFor(w, outputs[2]);
    // The anaglyph is the view chosen at the start. Without that, its losing the check below would
    // prove nothing.
    ASSERT_TRUE(anaglyph->isChecked());
    QSignalSpy triggered(lvtest::found<QActionGroup>(w, "outputGroup"), &QActionGroup::triggered);
    depth->click();
    // One click, one trigger: the button must not set off its action a second time.
    EXPECT_EQ(triggered.count(), 1);
    EXPECT_TRUE(outputs[1]->isChecked());
    EXPECT_TRUE(depth->isChecked());
    // The action group is exclusive, so checking one output unchecks the former one, and the
    // buttons follow their actions.
    EXPECT_FALSE(outputs[2]->isChecked());
    EXPECT_FALSE(anaglyph->isChecked());
    // The button keeps its own tooltip through the action's changes.
    EXPECT_TRUE(depth->toolTip().startsWith(QStringLiteral("Depth map")));
}

TEST_F(MenuBarTest, OverlayPairPictureIsTheButtonAndArrowSixTimesOver) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage pictures[2];
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        const QString path = dir.filePath(dark ? QStringLiteral("dark.png") : QStringLiteral("light.png"));
        // Writes the picture to the path and returns 0, or 1 when it cannot be written, as the
        // last check shows.
        EXPECT_EQ(grabOverlayPair(path, dark), 0);
        // The flag is the index: 0 holds the light picture, 1 the dark one.
        pictures[dark] = QImage(path);
        // A 34-pixel button beside a 20-pixel arrow, both 34 high.
        EXPECT_EQ(pictures[dark].size(), QSize(6 * (34 + 20), 6 * 34));
        // The theme asked for is still in force after the picture is taken. TearDown puts the
        // light one back.
        EXPECT_EQ(ThemeManager::instance()->effectiveDark(), dark);
    }
    // The dark button face is darker than the light one.
    const QPoint face(6 * 3, 6 * 17);
    // The sample is 3 pixels from the left and 17 down, times six: (18, 102), at half height near
    // the button's left edge, to read its face and not the icon.
    EXPECT_LT(qGray(pictures[1].pixel(face)), qGray(pictures[0].pixel(face)));
    // A folder that does not exist must give an error code, not a crash or a false success.
    EXPECT_EQ(grabOverlayPair(dir.filePath(QStringLiteral("no/such/folder/x.png")), false), 1);
}

} // namespace

namespace {

TEST_F(MenuBarTest, PreferencesHelpAndAboutAreAvailable) {
    MainWindow w;
    struct Case {
        const char* name;
        QMenu* menu;
        const char* text;
    };
    const Case cases[] = {
        {"preferences", lvtest::found<QMenu>(w, "editMenu"), "&Preferences..."},
        {"help", lvtest::found<QMenu>(w, "helpMenu"), "Lumivista Studio &Help"},
        {"about", lvtest::found<QMenu>(w, "helpMenu"), "&About Lumivista Studio..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QAction* action = find(c.menu, QLatin1String(c.text));
        ASSERT_NE(action, nullptr);
        EXPECT_TRUE(action->isEnabled());
        EXPECT_TRUE(MenuBar::commandAvailable(action));
        // An entry that works must not keep the tooltip of one that does not.
        EXPECT_NE(action->toolTip(), MenuBar::notAvailableYetText());
    }
    // The test program has no help folder beside it: the status line says where it looked.
    find(lvtest::found<QMenu>(w, "helpMenu"), QStringLiteral("Lumivista Studio &Help"))->trigger();
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Help documentation not found: ") +
                                                   QCoreApplication::applicationDirPath() +
                                                   QStringLiteral("/doc/index.html"));
}

TEST_F(MenuBarTest, ThemeSwitchRestylesMutedLabelsAndKeepsColouredReports) {
    MainWindow w;
    auto* object = w.findChild<QLabel*>(QStringLiteral("objectStatusLabel"));
    ASSERT_NE(lvtest::found<QLabel>(w.shapingTab(), "colorDepthCurrentLabel"), nullptr);
    ASSERT_NE(object, nullptr);
    const QString green = QStringLiteral("color:#2a8a2a; font-size:11px;");
    struct Case {
        const char* name;
        QLabel* label;
        QString style; // before the switch; empty: the muted style it was built with
        bool followsTheme;
    } const cases[] = {
        {"colour-depth current label", lvtest::found<QLabel>(w.shapingTab(), "colorDepthCurrentLabel"),
         QString(), true},
        {"object status label", object, QString(), true},
        {"object status with a found distance", object, green, false},
    };
    // The order counts: the last two cases share one label, and the green style set by the last
    // would spoil the built-in style that the one before needs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.style.isEmpty()) c.label->setStyleSheet(c.style);
        for (ThemeManager::Mode mode : {ThemeManager::Mode::Light, ThemeManager::Mode::Dark}) {
            SCOPED_TRACE(int(mode));
            ThemeManager::instance()->setMode(mode);
            // Judged by the window's own colour, on a scale from 0 to 255, so the test does not
            // simply trust the mode it has just set.
            const bool dark = w.palette().color(QPalette::Current, QPalette::Window).lightness() <= 127;
            EXPECT_EQ(dark, mode == ThemeManager::Mode::Dark);
            // A muted label must get the style of the new theme, at size 11. The green report must
            // come through both switches letter for letter, because its colour carries meaning.
            EXPECT_EQ(c.label->styleSheet(),
                      c.followsTheme ? ThemeManager::mutedLabelStyle(dark, 11) : c.style);
        }
    }
    // setMode was used above and not the transient call, so the mode is put back to following the
    // system before TearDown runs.
    ThemeManager::instance()->setMode(ThemeManager::Mode::System);
}

} // namespace
