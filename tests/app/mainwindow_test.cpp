// The main window: construction (title, size, split, welcome page, status line, commands that are not
// available yet), drops and command-line files, busy runs and renders deferred past a running job, the
// status indicators, and a clean close that leaves no timer or thread behind.
#include "window/MainWindow.h"
#include "window/RenderScheduler.h"
#include "window/panels/StarsPanel.h"

#include "AppSettings.h"
#include "lv_aidepth.h"
#include "lv_starless_ai.h"
#include "panel_widgets.h"
#include "pipeline_probe.h"
#include "render_settle.h"
#include "typed_row.h"
#include "widgets/ProgressScope.h"
#include "widgets/SliderRow.h"
#include "window/PreviewView.h"
#include "window/SplashScreen.h"
#include "window_test.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QSettings>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QSlider>
#include <QSplitter>
#include <QStackedLayout>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// Exercises whole MainWindow objects on the shared window fixture, from construction to deletion.
// Most tests build a window, replace a prompt or set document and pipeline state directly, trigger
// one action and read back widgets, timers or settings. Settings are read while a window is being
// built, so tests that depend on one store it first. Renders are followed through the scheduler's
// timer, its deferred flag and its pass count.
class MainWindowTest : public lvtest::WindowTest {};

// Drags the splitter handle by dx pixels, the way a user does.
void dragSplitter(QSplitter* splitter, int dx) {
    // Handle 0 of a QSplitter is a hidden one at the left edge; handle 1 is the divider between
    // the two panes.
    QSplitterHandle* handle = splitter->handle(1);
    // A fatal assertion in a helper returns from the helper alone, so the calling test goes on and
    // has to notice for itself that nothing moved.
    ASSERT_NE(handle, nullptr);
    const QPointF centre = QRectF(handle->rect()).center();
    const QPointF global = handle->mapToGlobal(centre);
    // The events are sent straight to the handle and are handled before sendEvent returns, so the
    // caller can read the new sizes at once, without an event loop.
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &press);
    const QPointF to = centre + QPointF(dx, 0);
    // No button causes a move, hence NoButton first, but the left one must be listed as held: a
    // splitter handle ignores moves without it.
    QMouseEvent move(QEvent::MouseMove, to, handle->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, handle->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &release);
}

TEST_F(MainWindowTest, ConstructionGivesTitleSizeWelcomePageAndIdleTimers) {
    MainWindow w;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Lumivista Studio"));
    EXPECT_EQ(w.size(), QSize(1100, 720));
    ASSERT_NE(w.previewPages(), nullptr);
    EXPECT_EQ(w.previewPages()->currentWidget(), w.welcome());
    EXPECT_TRUE(w.welcome()->isWelcomePage());
    EXPECT_TRUE(w.welcome()->acceptDrops());
    // The two pages are the welcome page and the preview, and the window starts on the first.
    EXPECT_EQ(w.previewPages()->count(), 2);

    ASSERT_NE(w.renderScheduling().timer(), nullptr);
    ASSERT_NE(w.animationTimer(), nullptr);
    // Single shot means that one start gives at most one timeout; a render that has to wait needs
    // the timer started again. With no image open, nothing may be queued yet.
    EXPECT_TRUE(w.renderScheduling().timer()->isSingleShot());
    EXPECT_FALSE(w.renderScheduling().timer()->isActive());
    EXPECT_FALSE(w.animationTimer()->isActive());
    EXPECT_FALSE(w.busyFlag());
    EXPECT_FALSE(w.imageLoaded());

    // The toolbar strip sits above the splitter.
    EXPECT_EQ(w.frameLayout()->indexOf(w.toolbarCommands().strip), 0);
    EXPECT_EQ(w.frameLayout()->indexOf(w.panelSplitter()), 1);
    EXPECT_EQ(lvtest::found<QAction>(w, "exportViewAction")->text(),
              QStringLiteral("&Export Current View..."));
    // View 2 is where a fresh window starts. The indicator and export tests further down see such
    // a window name its view Anaglyph.
    EXPECT_EQ(w.currentOutputView(), 2);
}

TEST_F(MainWindowTest, ConstructionPointsTheAiModelsAtTheirFiles) {
    struct Case {
        const char* name;
        QString configured;
        QString expected;
    };
    const Case kCases[] = {
        {"nothing configured: beside the program", QString(),
         QCoreApplication::applicationDirPath() + QStringLiteral("/lv_stls.onnx")},
        {"configured file", QStringLiteral("/models/custom_stls.onnx"),
         QStringLiteral("/models/custom_stls.onnx")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Stored before the window is built, because the model paths are read back right after
        // construction with no further call on the window. They are read through static functions,
        // so they belong to the process and not to one window.
        appcfg::setAiModelConfigured(c.configured);
        MainWindow w;
        EXPECT_EQ(QString::fromStdString(lve::StarlessAI::modelPath()), c.expected);
        // The depth model has no column of its own in the table; its path is compared with what
        // the settings resolve at that moment.
        EXPECT_EQ(QString::fromStdString(lve::AiDepth::modelPath()), appcfg::aiDepthModelResolved());
    }
    // Goes back to the unconfigured state of the first case, so that the custom path of the last
    // one does not stay in the settings.
    appcfg::setAiModelConfigured(QString());
}

TEST_F(MainWindowTest, CommandsThatDoNotExistYetAreVisiblyDisabled) {
    MainWindow w;
    // Leaving, New, opening images (also from the recent lists), projects, exporting the view, the six
    // rendered views, the ring spotlight and playback work; the star overlay exists and follows the star
    // controls.
    static const QStringList kWorking = {QStringLiteral("E&xit"),
                                         QStringLiteral("&New"),
                                         QStringLiteral("&Open Image..."),
                                         QStringLiteral("Open &Recent"),
                                         QStringLiteral("&Export Current View..."),
                                         QStringLiteral("&Export Parallax Motion..."),
                                         QStringLiteral("Export &Flyby..."),
                                         QStringLiteral("Export &VR180 (stereo pair)..."),
                                         QStringLiteral("Export &Apple Spatial (stereo pair)..."),
                                         QStringLiteral("Open &Project..."),
                                         QStringLiteral("Save Project &As..."),
                                         QStringLiteral("Original image"),
                                         QStringLiteral("Depth map"),
                                         QStringLiteral("Anaglyph (red/cyan)"),
                                         QStringLiteral("Side-by-side stereo"),
                                         QStringLiteral("Starless image"),
                                         QStringLiteral("Stars only"),
                                         QStringLiteral("Ring only near the &pointer"),
                                         QStringLiteral("Play parallax motion"),
                                         QStringLiteral("Play flyby"),
                                         QStringLiteral("&Flyby Editor..."),
                                         QStringLiteral("&Script Editor..."),
                                         QStringLiteral("&Preferences..."),
                                         QStringLiteral("Lumivista Studio &Help"),
                                         QStringLiteral("&About Lumivista Studio..."),
                                         QStringLiteral("Check for &Updates..."),
                                         QStringLiteral("&Presets"),
                                         QStringLiteral("&Depth Modelling Editor..."),
                                         QStringLiteral("Star &Distance Distribution..."),
                                         QStringLiteral("Detected stars &table..."),
                                         QStringLiteral("&Locate in the Sky..."),
                                         QStringLiteral("&Extended Star Catalog...")};
    // Counts the commands that reach the last branch of the loop. A new menu command that is in
    // none of the groups above it lands there and makes the count differ from 0.
    int disabled = 0;
    for (QAction* menuAction : w.menuBar()->actions()) {
        // Each top-level entry must open a menu, as the inner loop uses that menu without another
        // check.
        ASSERT_NE(menuAction->menu(), nullptr);
        for (QAction* action : menuAction->menu()->actions()) {
            if (action->isSeparator()) continue;
            SCOPED_TRACE(action->text().toStdString());
            // The match is on the exact text, including the ampersand and the dots, so a reworded
            // command drops out of this group and has to be changed in the list too.
            if (kWorking.contains(action->text())) {
                // Two separate states are checked throughout: commandAvailable tells whether the
                // command is built at all, isEnabled whether it can be used right now. A command
                // waiting for an image is available but disabled.
                EXPECT_TRUE(MenuBar::commandAvailable(action));
                EXPECT_TRUE(action->isEnabled());
                continue;
            }
            if (action == lvtest::found<QAction>(w, "saveProjectAction")) {
                EXPECT_TRUE(MenuBar::commandAvailable(action));
                // Works, but only once there is an image to save.
                EXPECT_FALSE(action->isEnabled());
                // The tooltip has to explain the missing project file, and must not fall back on
                // the text for commands that are not available yet.
                EXPECT_EQ(action->toolTip(),
                          QStringLiteral("No project file yet - this will ask where to save it."));
                continue;
            }
            // These are looked up by object name instead of by text, so rewording them does not
            // affect the test.
            if (action == lvtest::found<QAction>(w, "manualSolveAction") ||
                action == lvtest::found<QAction>(w, "rescaleFlybyAction") ||
                action == lvtest::found<QAction>(w, "loadFlybyScriptAction") ||
                action == lvtest::found<QAction>(w, "loadFlight3DAction") ||
                action == lvtest::found<QAction>(w, "clearFlight3DAction")) {
                EXPECT_TRUE(MenuBar::commandAvailable(action));
                EXPECT_FALSE(action->isEnabled()); // works once an image is open
                continue;
            }
            // Working commands that wait for their state (an image, a loaded pair, synthetic stars).
            if (action == lvtest::found<QAction>(w, "starOverlayAction") ||
                action == lvtest::found<QAction>(w, "loadColorDepthProfileAction") ||
                action == lvtest::found<QAction>(w, "saveColorDepthProfileAction") ||
                action == lvtest::found<QAction>(w, "blendStarsAction") ||
                action == lvtest::found<QAction>(w, "syntheticViewAction")) {
                EXPECT_TRUE(MenuBar::commandAvailable(action));
                EXPECT_FALSE(action->isEnabled());
                continue;
            }
            EXPECT_FALSE(MenuBar::commandAvailable(action));
            EXPECT_FALSE(action->isEnabled());
            EXPECT_TRUE(action->toolTip().contains(QStringLiteral("not available yet"), Qt::CaseInsensitive));
            ++disabled;
        }
    }
    EXPECT_EQ(disabled, 0); // every menu command is built now
    // The search goes through nested widgets as well, so it finds the buttons inside the strip's
    // groups.
    const QList<QToolButton*> buttons = w.toolbarCommands().strip->findChildren<QToolButton*>();
    EXPECT_EQ(buttons.size(), 23); // 22 buttons and the overlay filter arrow
    static const QStringList kWorkingButtons = {QStringLiteral("Open image..."),
                                                QStringLiteral("Export current view..."),
                                                QStringLiteral("Export parallax motion..."),
                                                QStringLiteral("Export flyby..."),
                                                QStringLiteral("Export VR180 (stereo pair)..."),
                                                QStringLiteral("Open project..."),
                                                QStringLiteral("Original image"),
                                                QStringLiteral("Depth map"),
                                                QStringLiteral("Anaglyph (red/cyan)"),
                                                QStringLiteral("Side-by-side stereo"),
                                                QStringLiteral("Starless image"),
                                                QStringLiteral("Stars only"),
                                                QStringLiteral("Star Distance Distribution..."),
                                                QStringLiteral("Detected stars table..."),
                                                QStringLiteral("Play parallax motion"),
                                                QStringLiteral("Play flyby"),
                                                QStringLiteral("Load stars + starless..."),
                                                QStringLiteral("Edit flyby path..."),
                                                QStringLiteral("Edit flyby script...")};
    int working = 0;
    for (QToolButton* button : buttons) {
        SCOPED_TRACE(button->toolTip().toStdString());
        // Both overlay parts are left out here because their state follows the star controls. The
        // button itself is checked after the loop, with its own tooltip, which says nothing about
        // availability.
        if (button == w.toolbarCommands().starOverlayArrow || button == w.toolbarCommands().starOverlayButton)
            continue;
        if (kWorkingButtons.contains(button->toolTip())) {
            EXPECT_TRUE(button->isEnabled());
            ++working;
            continue;
        }
        // Recognised by the action behind the button, which makes the check independent of the
        // tooltip.
        if (button->defaultAction() == lvtest::found<QAction>(w, "saveProjectAction") ||
            button->defaultAction() == lvtest::found<QAction>(w, "syntheticViewAction")) {
            EXPECT_FALSE(button->isEnabled()); // no image yet
            continue;
        }
        EXPECT_FALSE(button->isEnabled());
        EXPECT_TRUE(button->toolTip().contains(QStringLiteral("not available yet"), Qt::CaseInsensitive));
    }
    // Equality shows that each listed tooltip was met. The 19 working buttons, the overlay button
    // with its arrow and the buttons for saving the project and for the synthetic view make 19 + 2
    // + 2 = 23, the number found above.
    EXPECT_EQ(working, kWorkingButtons.size());
    EXPECT_FALSE(w.toolbarCommands().starOverlayButton->isEnabled());
    EXPECT_EQ(w.toolbarCommands().starOverlayButton->toolTip(), QStringLiteral("Star overlay"));
}

TEST_F(MainWindowTest, FirstStartUsesTheDefaultSplitAndAMovedSplitIsRestored) {
    {
        // The panel keeps its 400 px; the preview takes what the window leaves it.
        MainWindow first;
        // The panes get their real sizes when the window is shown, so the sizes are read after
        // this.
        first.show();
        EXPECT_EQ(first.panelSplitter()->sizes().value(0), 400);
        // The handle takes its share too: in a splitter 1100 px wide with a 5 px handle, the
        // preview would get 1100 - 400 - 5 = 695.
        EXPECT_EQ(first.panelSplitter()->sizes().value(1),
                  first.panelSplitter()->width() - 400 - first.panelSplitter()->handleWidth());
        EXPECT_FALSE(first.panelSplitter()->childrenCollapsible());
        // Showing the window at its default split must not store anything, otherwise the default
        // would be frozen as if the user had chosen it.
        EXPECT_FALSE(QSettings().contains(QStringLiteral("ui/splitterState")));
    }
    // Declared outside the block because the sizes have to outlive the window that was dragged;
    // the next window is compared with them.
    QList<int> moved;
    {
        MainWindow w;
        w.show();
        const QList<int> before = w.panelSplitter()->sizes();
        dragSplitter(w.panelSplitter(), 60);
        moved = w.panelSplitter()->sizes();
        ASSERT_NE(moved, before) << "the drag moved the divider";
        // The first pane grows by exactly the drag distance, so a start at the default 400 px ends
        // at 460.
        EXPECT_EQ(moved.at(0), before.at(0) + 60);
        // The state is checked while the window is still open: the drag itself stores it, not the
        // close.
        EXPECT_TRUE(QSettings().contains(QStringLiteral("ui/splitterState")));
    }
    MainWindow next;
    next.show();
    // This window shares nothing with the dragged one but the settings, so equal sizes mean that
    // the stored state was read and applied.
    EXPECT_EQ(next.panelSplitter()->sizes(), moved);
}

TEST_F(MainWindowTest, AStoredSplitThatDoesNotParseLeavesTheToolkitSplit) {
    // The value has to be in place before the window is built. QSplitter refuses a state it cannot
    // parse and leaves its sizes alone, so the window must cope with a restore that fails.
    QSettings().setValue(QStringLiteral("ui/splitterState"), QByteArray("not a splitter state"));
    MainWindow w;
    w.show();
    const QList<int> sizes = w.panelSplitter()->sizes();
    ASSERT_EQ(sizes.size(), 2);
    // No exact sizes are expected, since the toolkit divides the space here; what counts is that
    // neither pane ends up with zero width.
    EXPECT_GT(sizes.at(0), 0);
    EXPECT_GT(sizes.at(1), 0);
}

TEST_F(MainWindowTest, DroppingSeveralFilesHandsOnTheFirstOnly) {
    MainWindow w;
    // The dropped files do not exist: opening the first one says so, through the warning seam.
    QString warned;
    // The text is appended, not assigned, so a warning for a second file would show up next to the
    // first one and fail the checks on the other names.
    w.documentPrompts().warn = [&](QWidget*, const QString&, const QString& text) { warned += text; };
    struct Case {
        const char* name;
        QList<QUrl> urls;
        const char* opened; // nullptr: nothing happens
    };
    const Case kCases[] = {
        {"three files",
         {QUrl::fromLocalFile("/data/first.xisf"), QUrl::fromLocalFile("/data/second.png"),
          QUrl::fromLocalFile("/data/third.lvproj")},
         "first.xisf"},
        {"web addresses only", {QUrl("https://example.org/a.png")}, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        warned.clear();
        QMimeData data;
        data.setUrls(c.urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.welcome(), &enter);
        // A new drag event starts out ignored, so it is accepted only if the page took it. Files
        // on disk are taken, a list of web addresses alone is not.
        EXPECT_EQ(enter.isAccepted(), c.opened != nullptr);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // The drop is delivered even when the drag before it was refused, so the drop handler has
        // to sort out the web address by itself.
        QCoreApplication::sendEvent(w.welcome(), &event);
        if (!c.opened) {
            EXPECT_TRUE(warned.isEmpty());
            continue;
        }
        EXPECT_TRUE(warned.contains(QLatin1String(c.opened))) << warned.toStdString();
        EXPECT_TRUE(warned.startsWith(QStringLiteral("This file could not be found:")))
            << "no pretend success";
        EXPECT_FALSE(warned.contains(QStringLiteral("second"))) << warned.toStdString();
        EXPECT_FALSE(warned.contains(QStringLiteral("third"))) << warned.toStdString();
    }
    warned.clear();
    // An empty list has no first file to take; the call must return without a warning and without
    // leaving the welcome page.
    w.openDroppedFiles({});
    EXPECT_TRUE(warned.isEmpty());
    EXPECT_EQ(w.previewPages()->currentWidget(), w.welcome()) << "nothing was opened";
}

TEST_F(MainWindowTest, OnlyAnExistingProjectFileNamedOnTheCommandLineIsTaken) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Creates an empty file and returns its full path. It uses EXPECT because a fatal assertion
    // cannot be used in a function that returns a value; the file is closed when f goes out of
    // scope.
    const auto touch = [&](const QString& name) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return f.fileName();
    };
    // A folder with the project suffix exists and has the right name, so neither a check for
    // existence nor one for the suffix is enough to turn it away.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.lvproj")));
    struct Case {
        const char* name;
        QString path;
        bool taken;
    };
    // A path is taken when it ends in the project suffix, in capitals or not, and names an
    // existing file. Each rejected row breaks one of these conditions: wrong suffix, nothing
    // there, or a folder.
    const Case kCases[] = {
        {"project, capital suffix", touch(QStringLiteral("night.LVPROJ")), true},
        {"project", touch(QStringLiteral("night.lvproj")), true},
        {"image", touch(QStringLiteral("m42.png")), false},
        {"missing project", dir.filePath(QStringLiteral("absent.lvproj")), false},
        {"folder with the suffix", dir.filePath(QStringLiteral("folder.lvproj")), false},
    };
    MainWindow w;
    QStringList warnings;
    w.documentPrompts().warn = [&](QWidget*, const QString& title, const QString& text) {
        warnings << title + QStringLiteral(": ") + text;
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        warnings.clear();
        // A message left by the construction or by the previous case would spoil the check for an
        // empty status line.
        w.statusBar()->clearMessage();
        w.openProjectFromCommandLine(c.path);
        if (c.taken) {
            // The empty file is handed to the project reader, which says why it cannot be read.
            ASSERT_EQ(warnings.size(), 1);
            EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("Open Project: Could not load project:\n")))
                << warnings[0].toStdString();
        } else {
            // A path that is not taken is passed over in silence, with neither a warning nor a
            // status message.
            EXPECT_TRUE(warnings.isEmpty());
            EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
        }
    }
}

TEST_F(MainWindowTest, BusyRunRestoresCursorAndFlagOnEveryWayOut) {
    MainWindow w;
    struct Case {
        const char* name;
        bool nested;
        bool throws;
    };
    const Case kCases[] = {
        {"plain", false, false},
        {"throwing", false, true},
        {"nested", true, false},
        {"nested, inner throws", true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        bool ran = false;
        bool busyInside = false;
        int cursorDepthInside = 0;
        // Runs inside busyRun and notes what it sees there. The outcomes go into locals, because
        // they are compared after the run has ended, whether by return or by exception.
        const auto job = [&] {
            ran = true;
            busyInside = w.busyFlag();
            ASSERT_NE(QApplication::overrideCursor(), nullptr);
            EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
            // Count the stacked override cursors: a nested run must not push another one.
            int depth = 0;
            // QApplication does not tell how many override cursors are stacked, so they are taken
            // off one by one until none is left.
            while (QApplication::overrideCursor()) {
                QApplication::restoreOverrideCursor();
                ++depth;
            }
            // Puts back as many cursors as were taken off. The busy run removes its own cursor
            // when it ends, and has to find the stack as it left it.
            for (int i = 0; i < depth; ++i) QApplication::setOverrideCursor(Qt::WaitCursor);
            cursorDepthInside = depth;
            // Thrown last, after the observations are recorded, so the throwing cases are held to
            // the same checks as the others.
            if (c.throws) throw std::runtime_error("job failed");
        };
        const auto run = [&] {
            if (c.nested)
                w.busyRun([&] { w.busyRun(job); });
            else
                w.busyRun(job);
        };
        // The exception has to come out of busyRun with its type intact, through both levels in
        // the nested case.
        if (c.throws)
            EXPECT_THROW(run(), std::runtime_error);
        else
            EXPECT_NO_THROW(run());
        EXPECT_TRUE(ran);
        EXPECT_TRUE(busyInside);
        // One cursor in the nested cases as well: the inner run finds the window already busy and
        // adds none.
        EXPECT_EQ(cursorDepthInside, 1);
        // The flag and the cursor are checked together after each case, so a run that cleans up
        // just on the normal way out fails in the two throwing cases.
        EXPECT_FALSE(w.busyFlag());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

TEST_F(MainWindowTest, RenderDueDuringABusyRunStartsOnceTheRunEnds) {
    MainWindow w;
    // The handler is called directly, which reproduces a timer firing in the middle of a job
    // without waiting for one.
    w.busyRun([&] {
        // A progress loop inside the job lets the debounce timer fire.
        w.onRenderTimer();
        EXPECT_EQ(w.renderScheduling().passCount(), 0) << "no render inside another job";
        EXPECT_TRUE(w.renderScheduling().deferred());
    });
    // Still no pass right after the job: ending the run only queues the render, which then starts
    // from the event loop.
    EXPECT_EQ(w.renderScheduling().passCount(), 0);
    ASSERT_TRUE(w.renderScheduling().timer()->isActive())
        << "the deferred render is queued for after the job";
    // The timer is already running here, but it cannot fire before wait enters the event loop, so
    // the spy does not come too late.
    QSignalSpy fired(w.renderScheduling().timer(), &QTimer::timeout);
    ASSERT_TRUE(fired.wait(5000));
    // The wait ends after the handlers of the timeout have run, so the pass is already counted.
    // Exactly one pass shows that the render was neither lost nor repeated.
    EXPECT_EQ(w.renderScheduling().passCount(), 1);
    EXPECT_FALSE(w.renderScheduling().deferred());
}

TEST_F(MainWindowTest, RenderDueWhileAProgressDialogRunsWaitsForIt) {
    MainWindow w;
    {
        // Lives in its own block because the render waits for as long as the scope exists; it has
        // to end before the wait below.
        ProgressScope scope(&w, QStringLiteral("Loading"));
        // Unlike in the busy run, the timer is running again while the obstacle is still there:
        // the handler looks, finds the progress scope and starts the timer for another try.
        w.onRenderTimer();
        EXPECT_EQ(w.renderScheduling().passCount(), 0);
        EXPECT_TRUE(w.renderScheduling().timer()->isActive()) << "checked again later";
    }
    // With the scope gone, the next timeout finds nothing in the way and renders.
    QSignalSpy fired(w.renderScheduling().timer(), &QTimer::timeout);
    ASSERT_TRUE(fired.wait(5000));
    EXPECT_EQ(w.renderScheduling().passCount(), 1);
}

TEST_F(MainWindowTest, StageStatusGoesToTheHookWhenOneIsInstalled) {
    MainWindow w;
    // No hook is installed yet, so the text goes to the status line; the percentage has no place
    // there.
    w.stageStatus(10, QStringLiteral("Depth cues"));
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Depth cues"));
    int seenPercent = -1;
    QString seenText;
    lvtest::pipelineState(w.renderPipeline()).stageProgress = [&](int percent, const QString& text) {
        seenPercent = percent;
        seenText = text;
    };
    // Uses a different text and percentage from the first call, so that values from the two calls
    // cannot be confused.
    w.stageStatus(55, QStringLiteral("Anchoring"));
    EXPECT_EQ(seenPercent, 55);
    EXPECT_EQ(seenText, QStringLiteral("Anchoring"));
    // The line still shows the first text: the hook takes the place of the status line and does
    // not run in addition to it.
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Depth cues"));
}

TEST_F(MainWindowTest, StatusIndicatorsFollowTheDocument) {
    MainWindow w;
    // The tab's own controls, held quiet: the line is read from them, not from what they start.
    QCheckBox* separation = lvtest::found<QCheckBox>(w.starsTab(), "starSeparationCheck");
    QComboBox* model = lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo");
    ASSERT_NE(separation, nullptr);
    ASSERT_NE(model, nullptr);
    // Lasts until the end of the test, so the changes made to the controls in the loop do not
    // reach the tab's handlers.
    const QSignalBlocker quietSeparation(separation);
    const QSignalBlocker quietModel(model);
    struct Case {
        const char* name;
        bool image;
        bool separationControl;
        bool separationOn;
        int modelIndex; // -1: no choice
        int starCount;
        float wipe;
        const char* detector;
        const char* viewText;
        const char* starsText;
    };
    // The wipe is shown as a whole percentage: 0.125 gives 12.5, rounded to 13%, and a wipe of 0
    // is left out. Model 0 reads Flat and 1 reads Brightness, while model 3 adds no name, as real
    // depth has its own indicator. Without an image the view text is empty, but a detector is
    // still named when there are stars.
    const Case kCases[] = {
        {"no image", false, false, false, -1, 0, 0.0f, "", "", ""},
        {"image, no panel", true, false, false, -1, 0, 0.0f, "", "View: Anaglyph (30 x 20)  |",
         "Stars: off  |"},
        {"separation off", true, true, false, 1, 0, 0.0f, "", "View: Anaglyph (30 x 20)  |", "Stars: off  |"},
        {"detected, brightness", true, true, true, 1, 0, 0.0f, "", "View: Anaglyph (30 x 20)  |",
         "Stars: Detected / Brightness  |"},
        {"detected, real depth model", true, true, true, 3, 0, 0.0f, "", "View: Anaglyph (30 x 20)  |",
         "Stars: Detected  |"},
        {"stars with companion wipe", true, true, true, 0, 2, 0.125f, "classical",
         "View: Anaglyph (30 x 20)  |", "Stars: Detected / Flat  /  classical  /  wipe 13%  |"},
        {"stars without an image", false, false, false, -1, 1, 0.0f, "ai", "", "  /  ai  |"},
        // Stars read from a loaded layer name no detector: no empty field for one.
        {"stars without a detector", true, true, true, 1, 2, 0.0f, "", "View: Anaglyph (30 x 20)  |",
         "Stars: Detected / Brightness  |"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A default-made image stands for no image, and its size is what the view text prints,
        // here 30 x 20.
        w.document().sourceImage = c.image ? lve::Image(30, 20, 1) : lve::Image();
        // Ticked when both columns are true, so the cases without the control and with separation
        // off both leave the box clear and must both read as off.
        separation->setChecked(c.separationControl && c.separationOn);
        // Index -1 clears the choice in the combo box, so the text has to be built without a
        // model.
        model->setCurrentIndex(c.modelIndex);
        // Replaces the whole list, so no stars are carried over from the case before. The stars
        // are default ones, as the texts depend on there being some and not on their values.
        lvtest::pipelineState(w.renderPipeline()).stars.assign(size_t(c.starCount), lve::Star{});
        w.document().params.starCompanionWipe = c.wipe;
        lvtest::pipelineState(w.renderPipeline()).detectorName = QString::fromLatin1(c.detector);
        // Has to be called by hand: the controls are silenced and the other values are written
        // straight into the state, so nothing else refreshes the labels.
        w.updateStatusIndicators();
        EXPECT_EQ(w.indicators().viewStatusLabel->text(), QString::fromLatin1(c.viewText));
        EXPECT_EQ(w.indicators().starsStatusLabel->text(), QString::fromLatin1(c.starsText));
    }
}

TEST_F(MainWindowTest, IndicatorsTakeTheirMutedColourFromTheWindowBackground) {
    MainWindow w;
    struct Case {
        const char* name;
        QColor background;
        const char* style;
    };
    // The border lies at an HSL lightness of 128 out of 255. The dark colour (40, 42, 46) has the
    // lightness (46 + 40) / 2 = 43 and gets the lighter text; the two grey rows pin the border
    // from both sides.
    const Case kCases[] = {
        {"light background", QColor(240, 240, 240), "color: #6a6f75;"},
        {"dark background", QColor(40, 42, 46), "color: #9a9fa6;"},
        {"lightness 127 counts as dark", QColor::fromHsl(0, 0, 127), "color: #9a9fa6;"},
        {"lightness 128 counts as light", QColor::fromHsl(0, 0, 128), "color: #6a6f75;"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Starts from a copy of the window's palette, so the background is the one role that
        // changes.
        QPalette palette = w.palette();
        palette.setColor(QPalette::Window, c.background);
        w.setPalette(palette); // the palette change alone refreshes the indicators
        EXPECT_EQ(w.indicators().viewStatusLabel->styleSheet(), QLatin1String(c.style));
        EXPECT_EQ(w.indicators().starsStatusLabel->styleSheet(), QLatin1String(c.style));
    }
}

TEST_F(MainWindowTest, RealDepthIndicatorWithoutSolutionExplainsWhy) {
    MainWindow w;
    // Held quiet: without a solution the tab itself would take the choice back.
    QComboBox* model = lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo");
    ASSERT_NE(model, nullptr);
    const QSignalBlocker quiet(model);
    // Model 3 is the choice that needs an astrometric solution; a fresh window has none, so the
    // indicator must give the reason instead of looking active.
    model->setCurrentIndex(3);
    w.updateStatusIndicators();
    EXPECT_EQ(w.indicators().realDepthStatusLabel->toolTip(),
              QStringLiteral("Real depth: selected but no astrometric solution / catalog"));
    EXPECT_FALSE(w.indicators().realDepthStatusLabel->text().contains(QStringLiteral("#3ba55d")));
    // The label's text carries colour markup before the words, so the ending is compared and not
    // the whole string.
    EXPECT_TRUE(w.indicators().realDepthStatusLabel->text().endsWith(QStringLiteral("Real depth")));
    // Going back to model 0 must also replace the explanation, or the tooltip would complain about
    // a choice that is no longer made.
    model->setCurrentIndex(0);
    w.updateStatusIndicators();
    EXPECT_EQ(w.indicators().realDepthStatusLabel->toolTip(), QStringLiteral("Real depth: off"));
    EXPECT_EQ(w.indicators().aiStatusLabel->toolTip(), QStringLiteral("AI Star separation: off"));
}

TEST_F(MainWindowTest, ExportCommandIsNamedAfterTheCurrentView) {
    MainWindow w;
    EXPECT_EQ(lvtest::found<QAction>(w, "exportViewAction")->text(),
              QStringLiteral("&Export Current View..."));
    EXPECT_EQ(w.toolbarCommands().exportViewButton->toolTip(), QStringLiteral("Export current view..."));
    // The button stays usable without an image; what changes with an image is its wording.
    EXPECT_TRUE(w.toolbarCommands().exportViewButton->isEnabled());
    // Writing the image straight into the document bypasses the normal opening, so the label has
    // to be refreshed by the call that follows.
    w.document().sourceImage = lve::Image(8, 8, 1);
    w.refreshSaveViewLabel();
    EXPECT_EQ(lvtest::found<QAction>(w, "exportViewAction")->text(), QStringLiteral("&Export Anaglyph..."));
    // Compares just the beginning, which leaves the rest of the tooltip free to change.
    EXPECT_TRUE(w.toolbarCommands().exportViewButton->toolTip().startsWith(
        QStringLiteral("Export Anaglyph... (full resolution)")));
}

TEST_F(MainWindowTest, ToolbarGroupsFollowTheirSettings) {
    // Written before the window is built, so that the construction already finds the group
    // switched off.
    QSettings().setValue(QStringLiteral("ui/toolbar/export"), false);
    MainWindow w;
    // Asks isHidden and not isVisible: the window is not shown in this test, so isVisible would be
    // false for each group, whatever its setting.
    EXPECT_TRUE(w.toolbarCommands().exportGroup->isHidden());
    // These groups have no stored value in this test, so they also show that a missing setting
    // means shown.
    for (QWidget* group :
         {w.toolbarCommands().viewGroup, w.toolbarCommands().loadSaveGroup, w.toolbarCommands().playGroup,
          w.toolbarCommands().flybyGroup, w.toolbarCommands().toolsGroup})
        EXPECT_FALSE(group->isHidden());
}

TEST_F(MainWindowTest, ToolbarPressCommitsATypedSliderValueFirst) {
    MainWindow w;
    // The first button opens images: its file dialog is answered with a cancel.
    w.documentPrompts().openFileName = [](QWidget*, const QString&, const QString&, const QString&) {
        return QString();
    };
    // The extra row goes into the real control panel, where the window's handling of toolbar
    // presses has to find it.
    auto* layout = qobject_cast<QVBoxLayout*>(w.controls().layout());
    ASSERT_NE(layout, nullptr);
    int commits = 0;
    QLineEdit* edit = nullptr;
    // The slider runs from 0 to 100 in steps worth 0.01, so it starts at 10, shown as 0.10, and a
    // typed 0.75 has to end at 0.75 / 0.01 = 75.
    QSlider* slider = addFloatRow(
        layout, QStringLiteral("Strength"), 0, 100, 10, 0.01, 2, &w.controls(), [&] { ++commits; }, false,
        nullptr, QString(), nullptr, &edit);
    ASSERT_NE(edit, nullptr);
    // Selects the old value, so that the typing replaces it and is not inserted into it.
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("0.75"));
    ASSERT_EQ(commits, 0) << "typing alone does not commit";

    // A command that exists reads the committed value when it runs.
    QToolButton* button = w.toolbarCommands().strip->findChild<QToolButton*>();
    ASSERT_NE(button, nullptr);
    button->setEnabled(true);
    int commitsSeenByCommand = -1;
    // Records the count at the moment the click is reported. Reading it after the click would not
    // show whether the commit came before the command or after it.
    QObject::connect(button, &QToolButton::clicked, [&] { commitsSeenByCommand = commits; });
    // A full click is a press followed by a release, and clicked is emitted on the release; a
    // commit made on the press is therefore in time.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(commitsSeenByCommand, 1);
    EXPECT_EQ(slider->value(), 75);
    EXPECT_EQ(edit->text(), QStringLiteral("0.75"));

    // The filter never swallows the press, and with nothing pending it commits nothing.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // Calls the filter directly with a bare press. Returning false lets the event travel on to the
    // button; returning true would make the button dead.
    EXPECT_FALSE(w.eventFilter(button, &press));
    EXPECT_EQ(commits, 1);
}

TEST_F(MainWindowTest, DropsOnThePreviewAreHandedOnLikeDropsOnTheWelcomePage) {
    MainWindow w;
    QString message;
    w.documentPrompts().warn = [&](QWidget*, const QString&, const QString& text) { message += text; };
    w.showPreviewPage();
    EXPECT_EQ(w.previewPages()->currentWidget(), w.preview());
    // Emits the preview's own signal, so this covers the connection to the window and the choice
    // of the first file, not the preview's handling of drag events.
    emit w.preview()->filesDropped({QStringLiteral("/data/one.png"), QStringLiteral("/data/two.png")});
    EXPECT_TRUE(message.contains(QStringLiteral("one.png"))) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("two.png"))) << message.toStdString();
    w.showWelcomePage();
    EXPECT_EQ(w.previewPages()->currentWidget(), w.welcome());
}

TEST_F(MainWindowTest, CloseLeavesNoTimerOrThreadBehind) {
    // A QPointer turns null when its object is destroyed, so these lists can be checked after the
    // window is gone, which plain pointers would not allow.
    QList<QPointer<QTimer>> timers;
    QList<QPointer<QThread>> threads;
    // Made on the heap so that the test decides when it is destroyed and can look at what remains.
    auto* w = new MainWindow;
    w->show();
    for (QTimer* timer : w->findChildren<QTimer*>()) timers << timer;
    for (QThread* thread : w->findChildren<QThread*>()) threads << thread;
    // With an empty list the loop over the timers at the end would pass without checking anything.
    ASSERT_FALSE(timers.isEmpty());
    w->renderScheduling().timer()->start(
        RenderScheduler::kRenderDebounceMs); // a render came due just before closing
    // True means that the close was accepted; a refused close would leave the window open and its
    // timer rightly running.
    EXPECT_TRUE(w->close());
    EXPECT_FALSE(w->isVisible());
    // Has to be read before the delete, as the scheduler goes away with the window.
    EXPECT_FALSE(w->renderScheduling().timer()->isActive()) << "nothing renders after the close was accepted";
    delete w;
    for (const auto& timer : timers) EXPECT_TRUE(timer.isNull());
    for (const auto& thread : threads) EXPECT_TRUE(thread.isNull());
    // The toolkit converts large pictures in segments on its thread pool; a worker can still be
    // winding down a finished segment here. Any job that keeps running fails the bounded wait.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    // Read after the wait, since a job may still be finishing just before it.
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
}

// A value typed into a row's box and not committed yet is committed when the box loses its focus;
// the window going away takes that focus too, and the commit must not reach parts already gone.
TEST_F(MainWindowTest, AWindowGoingAwayWithATypedValueInItsBoxEndsCleanly) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("small.png"));
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(40, 50, 60));
    ASSERT_TRUE(picture.save(path));
    // The two orders take the focus away at different moments: by the close, while the window is
    // still whole, or during the destruction itself.
    for (const bool closedFirst : {false, true}) {
        SCOPED_TRACE(closedFirst ? "closed, then deleted" : "deleted while shown");
        auto* w = new MainWindow;
        // Both AI engines are reported as absent, so opening the picture behaves the same whether
        // or not model files are installed.
        lvtest::pipelineState(w->renderPipeline()).engines.starlessAvailable = [] { return false; };
        lvtest::pipelineState(w->renderPipeline()).engines.aiDepthPresent = [] { return false; };
        lvtest::openShownAndSettled(*w, path, 60000);
        // A fatal failure inside the helper ends the helper and not this test, so it has to be
        // asked for before the window is used further.
        if (HasFatalFailure()) return;
        // The control is looked up by its parameter name; the cast gives null if it is not a
        // slider, which the next check catches.
        auto* slider = qobject_cast<QSlider*>(w->controls().boundControl("parallaxAmount"));
        ASSERT_NE(slider, nullptr);
        QLineEdit* box = lvtest::shownValueBox(*w, slider);
        ASSERT_NE(box, nullptr);
        QTest::mouseClick(box, Qt::LeftButton);
        // The commit is set off by losing the focus, so without the focus here the test would pass
        // without trying anything.
        ASSERT_TRUE(box->hasFocus());
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        // Typed over the selected text and left without Enter, so the 7 is still uncommitted when
        // the window goes away.
        QTest::keyClicks(box, QStringLiteral("7"));
        if (closedFirst) {
            // Closing hides the window but keeps the object, so the delete below is still needed
            // and runs as a second step.
            EXPECT_TRUE(w->close());
        }
        delete w; // crashed here: the commit ran into the window's parts already destroyed
    }
}

} // namespace
