// The flyby editor window and its history: splitter and preview settings, a silent opening, the New
// menu, navigation, toggles and shortcuts; coalesced undo steps, undo and redo sending the restored
// script, and the history's limits.
#include "flybyedit/FlybyEditor.h"

#include "Theme.h"
#include "editing/UndoStack.h"
#include "flybyedit/FlybyCanvas.h"
#include "window_test.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

// Each test builds an editor without a main window and drives it through its own members instead
// of a full program. An edit changes a canvas point and calls onModelChanged, which starts
// commitTimer; the timer, a direct commitUndoState or an undo then turns the pending change into a
// step on undoStack. Undo and redo put a stored script back and send it out through
// applyRequested. Settings go through QSettings, so a test that depends on one writes it before
// the editor is made.
class FlybyEditorWindowTest : public lvtest::WindowTest {
protected:
    std::unique_ptr<FlybyEditor> make() {
        auto e = std::make_unique<FlybyEditor>(nullptr);
        // The picture is a tenth of the size given after it, so script coordinates run to 4000 x
        // 2000 while the backdrop has only 400 x 200 pixels.
        e->setBackdrop(QImage(400, 200, QImage::Format_RGB888), 4000, 2000);
        return e;
    }
    // Three points at x = 1000, 2000, 3000.
    void threePoints(FlybyEditor& e) {
        // The path_start line supplies point 0, so two waypoints make three points.
        e.setScriptText(QStringLiteral("path_start x=1000 y=1000\npath_begin\n waypoint x=2000 y=1000\n"
                                       " waypoint x=3000 y=1000\npath_end\n"),
                        true);
    }
    // One user edit of point 0, as the canvas reports it.
    void edit(FlybyEditor& e, double dx = 10) {
        // Writing the field tells nobody, so onModelChanged has to follow by hand; without it the
        // editor would not know of a pending change and the timer would not start.
        e.canvas->points[0].x += dx;
        e.onModelChanged();
    }
};

TEST_F(FlybyEditorWindowTest, SplitterStartsAt420To180ThenRestores) {
    {
        auto e = make();
        // A hidden pane of a QSplitter reports size 0, so the plan view is shown before the sizes
        // are read.
        e->planView->show();
        e->show();
        QCoreApplication::processEvents();
        const QList<int> sizes = e->splitter->sizes();
        // The ratio below needs both panes: 420 / (420 + 180) = 0.7, with 0.005 left for rounding
        // to whole pixels.
        ASSERT_EQ(sizes.size(), 2);
        // 420 : 180, scaled to the height the window gives the splitter.
        EXPECT_NEAR(double(sizes.at(0)) / (sizes.at(0) + sizes.at(1)), 0.7, 0.005);
        e->splitter->setSizes({300, 300});
        // QSplitter::setSizes does not emit splitterMoved, which Qt keeps for a handle being
        // moved, so the test emits it to have the new sizes stored.
        emit e->splitter->splitterMoved(300, 1);
    }
    const QByteArray stored = QSettings().value("ui/flybyCanvasSplit").toByteArray();
    ASSERT_FALSE(stored.isEmpty());
    // The first editor is gone by now, so the second can only have taken its split from the
    // settings. It is not shown, so no layout rescales the restored sizes before the comparison.
    auto again = make();
    EXPECT_EQ(again->splitter->saveState(), stored);
}

// At its first size, which a 1366 x 768 screen holds, the side panel shows its points panel whole: no
// horizontal scroll bar, for a 2-D path and for a 3-D flight.
TEST_F(FlybyEditorWindowTest, ThePointPanelIsNotCutOffAtTheFirstSize) {
    const QString flight =
        QStringLiteral("path_start version=1 mode=3d fps=24 pos=0,0,-0.96 look=0,0,0 fov=55\npath_begin\n"
                       "  waypoint pos=0,0,-0.5 look=0,0,0.2 frames=30\npath_end\n");
    for (const bool flight3d : {false, true}) {
        SCOPED_TRACE(flight3d ? "3-D flight" : "2-D path");
        auto e = make();
        if (flight3d)
            e->setScriptText(flight, true);
        else
            threePoints(*e);
        e->show();
        // The layout settles only once events are processed; widths and scroll bar visibility read
        // earlier would not be those the user sees.
        QCoreApplication::processEvents();
        EXPECT_LE(e->width(), 1366);
        EXPECT_LE(e->height(), 768);
        QScrollArea* scroll = e->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible())
            << "panel needs " << scroll->widget()->minimumSizeHint().width() << " px, has "
            << scroll->viewport()->width();
        // A scroll bar can be hidden by its policy while the content is still cut off, so the
        // width the panel needs is also compared with the width it has.
        EXPECT_LE(scroll->widget()->minimumSizeHint().width(), scroll->viewport()->width());
    }
}

// The canvas keeps its place in the window as points come and go: the side panel beside it keeps
// its width whichever point it shows, the start point's longer title included. In the program's own
// theme, in a window wide enough that the picture stands centred in the canvas; for a 2-D path and a
// 3-D flight.
TEST_F(FlybyEditorWindowTest, TheCanvasKeepsItsPlaceAsPointsComeAndGo) {
    ThemeManager::instance()->init();
    const QString kStarts[] = {
        QString(),
        QStringLiteral("path_start version=1 mode=3d fps=24 pos=0,0,-0.96 look=0,0,0 fov=55\npath_begin\n"
                       "path_end\n"),
    };
    for (const QString& start : kStarts) {
        SCOPED_TRACE(start.isEmpty() ? "2-D path" : "3-D flight");
        FlybyEditor e(nullptr);
        e.setBackdrop(QImage(600, 400, QImage::Format_RGB888), 6000, 4000);
        e.setScriptText(start, true);
        e.resize(1300, 600);
        e.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&e));
        QTest::qWait(50);
        // A 2-D path keeps its points in the canvas, a 3-D flight in path3d. The checks count
        // upwards from the first value, so they hold whether or not the start is among those
        // counted.
        const auto count = [&e, &start] {
            return start.isEmpty() ? int(e.canvas->points.size()) : int(e.path3d.waypoints.size());
        };
        const int first = count();
        // Where the canvas and the picture in it stand, in the window's coordinates.
        const auto place = [&e] {
            // The origin is taken relative to the window, so a side panel that changes its width
            // shows up as a moved or resized canvas.
            const QPoint origin = e.canvas->mapTo(&e, QPoint(0, 0));
            const QPointF picture = e.canvas->imgToWidget(0, 0) + QPointF(origin);
            const QPointF far = e.canvas->imgToWidget(6000, 4000) + QPointF(origin);
            // Both opposite corners of the picture are recorded, which catches a change of scale
            // as well as a shift. One decimal hides floating-point noise, and comparing text makes
            // a failure print both placements in full.
            return QString::asprintf("canvas %d,%d %dx%d, picture %.1f,%.1f to %.1f,%.1f", origin.x(),
                                     origin.y(), e.canvas->width(), e.canvas->height(), picture.x(),
                                     picture.y(), far.x(), far.y())
                .toStdString();
        };
        const std::string empty = place();

        QTest::mouseClick(e.canvas, Qt::LeftButton, {}, e.canvas->rect().center() + QPoint(40, 10));
        QTest::qWait(50);
        ASSERT_EQ(count(), first + 1) << "a point added";
        EXPECT_EQ(place(), empty) << "adding the first point";
        // This click lands 120 pixels left of and 20 below the first, clear of the point just
        // added.
        QTest::mouseClick(e.canvas, Qt::LeftButton, {}, e.canvas->rect().center() + QPoint(-80, 30));
        QTest::qWait(50);
        ASSERT_EQ(count(), first + 2);
        EXPECT_EQ(place(), empty) << "adding another";
        // The loop runs back to the starting count. No click on the canvas comes between the two
        // deletions, so the second relies on a point still being selected after the first.
        for (int left : {first + 1, first}) {
            QTest::mouseClick(e.deleteButton, Qt::LeftButton);
            QTest::qWait(50);
            ASSERT_EQ(count(), left) << "the selected point deleted";
            EXPECT_EQ(place(), empty) << left << " left";
        }
    }
}

TEST_F(FlybyEditorWindowTest, PreviewResolutionFromTheSettings) {
    struct Case {
        const char* name;
        int stored;
        // A stored 30 has no entry of its own, so the box shows "Optimized".
        QString shown;
    } const kCases[] = {{"a listed percent", 50, "50%"}, {"an unlisted percent", 30, "Optimized"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QSettings().setValue("preview/flybyScalePercent", c.stored);
        auto e = make();
        EXPECT_EQ(e->previewScaleBox->currentText(), c.shown);
        // Opening must not write the shown choice back: the 30 stays stored although the box shows
        // something else.
        EXPECT_EQ(QSettings().value("preview/flybyScalePercent").toInt(), c.stored);
        QSignalSpy changed(e.get(), &FlybyEditor::previewScaleChanged);
        // Entry 4 is 25 percent, which neither case starts with, so the index really changes and
        // the signal comes exactly once.
        e->previewScaleBox->setCurrentIndex(4);
        ASSERT_EQ(changed.size(), 1);
        EXPECT_EQ(changed.at(0).at(0).toInt(), 25);
    }
}

TEST_F(FlybyEditorWindowTest, OpeningEmitsNothing) {
    FlybyEditor e(nullptr);
    // The spies are attached before the first backdrop and script, so a signal sent at any stage
    // of the loading is counted.
    QSignalSpy applied(&e, &FlybyEditor::applyRequested);
    QSignalSpy scale(&e, &FlybyEditor::previewScaleChanged);
    e.setBackdrop(QImage(400, 200, QImage::Format_RGB888), 4000, 2000);
    e.setScriptText(QStringLiteral("path_start fps=30\npath_begin\n waypoint x=5\npath_end\n"), false);
    // A second backdrop of half the size arrives with a script already loaded; it must neither
    // request an apply nor lose the start point and the waypoint.
    e.setBackdrop(QImage(200, 100, QImage::Format_RGB888), 2000, 1000);
    EXPECT_EQ(applied.size(), 0);
    EXPECT_EQ(scale.size(), 0);
    EXPECT_EQ(e.canvas->points.size(), 2);
}

TEST_F(FlybyEditorWindowTest, NewOpensItsMenuOnly) {
    auto e = make();
    threePoints(*e);
    e->newButton->click();
    EXPECT_TRUE(e->newMenu->isVisible());
    // An open popup takes mouse and keyboard input, so it is closed before the test goes on. The
    // three points and the 2-D mode must have survived the click itself.
    e->newMenu->hide();
    EXPECT_EQ(e->canvas->points.size(), 3);
    EXPECT_FALSE(e->mode3d);
}

TEST_F(FlybyEditorWindowTest, NavigationClamps) {
    auto e = make();
    threePoints(*e);
    struct Case {
        const char* name;
        int from;
        // A pointer to member lets the table name a button without an editor at hand; it is
        // resolved on the editor when the case runs.
        QToolButton* FlybyEditor::*button;
        int to;
    } const kCases[] = {
        {"previous at the start", 0, &FlybyEditor::prevButton, 0},
        {"next at the end", 2, &FlybyEditor::nextButton, 2},
        {"previous with nothing selected", -1, &FlybyEditor::prevButton, 0},
        {"next with nothing selected", -1, &FlybyEditor::nextButton, 0},
        {"last", 0, &FlybyEditor::lastButton, 2},
        {"first", 2, &FlybyEditor::firstButton, 0},
        {"next", 0, &FlybyEditor::nextButton, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Every case sets its own start, so none depends on where the one before it ended. From
        // -1, no selection, both previous and next go to point 0.
        e->canvas->setSelected(c.from);
        ((*e).*(c.button))->click();
        EXPECT_EQ(e->canvas->selected, c.to);
    }
}

TEST_F(FlybyEditorWindowTest, TogglesEmitOnChangeOnly) {
    auto e = make();
    QSignalSpy wiggle(e.get(), &FlybyEditor::ongoingWiggleToggled);
    QSignalSpy loop(e.get(), &FlybyEditor::loopToggled);
    e->setOngoingWiggle(true);
    // The repeated value must stay silent. The counts of one and two also require both toggles to
    // be off in a fresh editor.
    e->setOngoingWiggle(true);
    e->setContinuousLoop(true);
    e->setContinuousLoop(false);
    ASSERT_EQ(wiggle.size(), 1);
    EXPECT_TRUE(wiggle.at(0).at(0).toBool());
    ASSERT_EQ(loop.size(), 2);
    EXPECT_FALSE(loop.at(1).at(0).toBool());
}

TEST_F(FlybyEditorWindowTest, UndoAndRedoShortcutsWithoutAmbiguity) {
    auto e = make();
    QList<QKeySequence> keys;
    // Qt does not activate a shortcut whose keys are also claimed by another one active in the
    // same place; it reports the keys as ambiguous. Each sequence must therefore be registered
    // exactly once.
    for (QShortcut* s : e->findChildren<QShortcut*>()) keys += s->keys();
    for (const QKeySequence& k : QKeySequence::keyBindings(QKeySequence::Undo)) EXPECT_EQ(keys.count(k), 1);
    for (const QKeySequence& k : QKeySequence::keyBindings(QKeySequence::Redo)) EXPECT_EQ(keys.count(k), 1);
    // Checked by name because the platform's Redo bindings may or may not include it. Where they
    // do, it must not be registered a second time.
    EXPECT_EQ(keys.count(QKeySequence(QStringLiteral("Ctrl+Shift+Z"))), 1);
}

TEST_F(FlybyEditorWindowTest, BurstOfEditsIsOneStepAfterTheTimer) {
    auto e = make();
    threePoints(*e);
    for (int i = 0; i < 5; ++i) {
        edit(*e);
        EXPECT_TRUE(e->commitTimer->isActive());
    }
    // Nothing in the loop waits for events, so the timer has had no chance to fire and the five
    // edits are still one pending change.
    EXPECT_EQ(e->undoStack->undoCount(), 0);
    // The wait runs the event loop until the timer commits; 20 seconds is only the upper limit for
    // a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(e->undoStack->undoCount(), 1, 20000);
    EXPECT_EQ(e->undoStack->undoText(), "edit");
}

TEST_F(FlybyEditorWindowTest, AnEditAndItsReversalMakeNoStep) {
    auto e = make();
    threePoints(*e);
    QSignalSpy changed(e->undoStack, &UndoStack::changed);
    edit(*e, 10);
    edit(*e, -10);
    // Committing directly avoids the wait for the timer. The point went 1000, 1010, 1000, so the
    // script equals the last committed one, and neither a step nor a changed signal may result.
    e->commitUndoState(QString());
    EXPECT_EQ(e->undoStack->undoCount(), 0);
    EXPECT_EQ(changed.size(), 0);
}

TEST_F(FlybyEditorWindowTest, UndoAndRedo) {
    auto e = make();
    threePoints(*e);
    const QString before = e->fullScript();
    edit(*e);
    const QString after = e->fullScript();
    QSignalSpy applied(e.get(), &FlybyEditor::applyRequested);

    e->onUndo(); // commits the pending edit first
    EXPECT_EQ(e->fullScript(), before);
    // Committing the pending edit on the way sends nothing of its own: the one request carries the
    // restored script.
    ASSERT_EQ(applied.size(), 1);
    EXPECT_EQ(applied.at(0).at(0).toString(), before);
    EXPECT_FALSE(applied.at(0).at(1).toBool());
    EXPECT_EQ(e->undoStack->redoCount(), 1);

    e->onRedo();
    EXPECT_EQ(e->fullScript(), after);
    EXPECT_EQ(applied.last().at(0).toString(), after);
    EXPECT_EQ(e->undoStack->undoCount(), 1);

    e->onUndo();
    edit(*e, 50); // a new edit, then Redo: the edit is committed and the redo side is gone
    e->onRedo();
    EXPECT_EQ(e->undoStack->redoCount(), 0);
    // The first edit of 10 stays undone and only the new one counts: 1000 + 50 = 1050.
    EXPECT_DOUBLE_EQ(e->canvas->points[0].x, 1050);

    // Loading a script empties both sides of the history, so an undo cannot lead back into the
    // script edited before.
    e->setScriptText(before, false);
    EXPECT_FALSE(e->undoStack->canUndo());
    EXPECT_FALSE(e->undoStack->canRedo());
}

TEST_F(FlybyEditorWindowTest, HistoryKeepsFiftySteps) {
    auto e = make();
    threePoints(*e);
    // Each pass moves the point by another 10, so all 51 commits have a real change to store, and
    // the limit of 50 is passed by one.
    for (int i = 0; i < 51; ++i) {
        edit(*e);
        e->commitUndoState(QString());
    }
    EXPECT_EQ(e->undoStack->undoCount(), 50);
    EXPECT_TRUE(e->undoButton->toolTip().contains("50 steps available"));
}

TEST_F(FlybyEditorWindowTest, StepCostsTheBytesOfBothTexts) {
    auto e = make();
    e->setScriptText(QString(), false);
    const int bare = int(e->fullScript().size()); // the block alone; code after it adds its text and "\n"
    // The block takes bare characters and the line break one, so 1000 - bare - 1 letters bring the
    // script to exactly 1000.
    e->setScriptText(e->fullScript() + QString(1000 - bare - 1, QLatin1Char('x')), false);
    ASSERT_EQ(e->fullScript().size(), 1000);
    e->postBlockCode = QString(1200 - bare - 1, QLatin1Char('y'));
    ASSERT_EQ(e->fullScript().size(), 1200);
    e->commitUndoState(QString());
    // A step is charged for the text before and the text after, at two bytes per QString
    // character: (1000 + 1200) * 2 = 4400.
    EXPECT_EQ(e->undoStack->totalBytes(), 4400);
}

TEST_F(FlybyEditorWindowTest, UndoWaitsForTheEndOfADrag) {
    auto e = make();
    threePoints(*e);
    edit(*e);
    e->commitUndoState(QString());
    // While dragIndex names a point, both undo and delete are ignored: the one step and the three
    // points stay. Setting it back to -1 ends the drag, and the same undo then works.
    e->canvas->dragIndex = 2; // a point held by the mouse
    e->onUndo();
    e->onDeletePoint();
    EXPECT_EQ(e->undoStack->undoCount(), 1);
    EXPECT_EQ(e->canvas->points.size(), 3);
    e->canvas->dragIndex = -1;
    e->onUndo();
    EXPECT_EQ(e->undoStack->undoCount(), 0);
}

} // namespace
