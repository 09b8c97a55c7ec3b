// The flyby editor's built-in checks, run by the self-test modes on an editor that is never shown:
// the undo history of scripted edits, and (for a 3-D flight) the scene panel, aiming, canvas zoom,
// panel layout, segment insertion and the persistence of waypoint values.
#include "flybyedit/FlybyEditor.h"

#include "editing/UndoStack.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>

#include <cmath>

namespace {

// Drives a live editor through its model, sliders and synthetic mouse events, then compares the
// state it ends up in with what was expected. Each check sends its failures to a Report, which
// counts them and appends their text to the caller's string if there is one; the returned count is
// zero on success. The checks work on the editor's real document and change it, and within a check
// later blocks build on the selection, sizes and positions left by earlier ones, so their order
// matters.
class Report {
public:
    explicit Report(QString* out) : m_out(out) {}
    void fail(const QString& msg) {
        ++m_count;
        note(msg);
    }
    void note(const QString& msg) {
        if (m_out) *m_out += msg + QLatin1Char('\n');
    }
    int count() const { return m_count; }

private:
    QString* m_out;
    int m_count = 0;
};

// A move names no button of its own and tells through held which ones are down; a release passes
// NoButton as held because the button is already up. sendEvent delivers before returning, so
// callers can inspect the model on the next line.
void mouse(QWidget* w, QEvent::Type type, const QPointF& pos, Qt::MouseButtons held,
           Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const Qt::MouseButton b = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, pos, w->mapToGlobal(pos), b, held, mods);
    QCoreApplication::sendEvent(w, &e);
}

void clickButton(QToolButton* b) {
    const QPointF c(b->width() / 2.0, b->height() / 2.0);
    mouse(b, QEvent::MouseButtonPress, c, Qt::LeftButton);
    mouse(b, QEvent::MouseButtonRelease, c, Qt::NoButton);
}

// Renders the widget without needing it on screen and keeps a full-height slice starting at 55% of
// the width and 30% wide. For a 400 by 200 widget that is x from 220, 120 pixels wide.
QImage strip(QWidget* w) {
    QImage img(w->size(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    w->render(&img);
    return img.copy(int(0.55 * w->width()), 0, int(0.3 * w->width()), w->height());
}

} // namespace

// Makes a series of edits, walks the history back to the start and forward to the end, and
// compares the full script text at each stop. It finishes by reloading the first snapshot, which
// restores the original text and must also empty the history.
int FlybyEditor::selftestUndoRedo(QString* out) {
    Report r(out);
    if (!undoStack) {
        r.fail(QStringLiteral("  no undo stack"));
        return r.count();
    }
    // Entry k holds the document after k edits, so entry 0 is the untouched one. The undo and redo
    // loops below rely on this numbering.
    QStringList snapshots{fullScript()};
    struct Step {
        QString name;
        std::function<void()> edit;
    };
    std::vector<Step> steps;
    if (!mode3d) {
        if (!canvas || canvas->points.isEmpty()) {
            r.fail(QStringLiteral("  2.5D path is empty"));
            return r.count();
        }
        // Prefers the point after the start, and falls back to the start itself when the path has
        // a single point.
        const int p = canvas->points.size() > 1 ? 1 : 0;
        steps = {
            {QStringLiteral("move a point"),
             [this, p] {
                 canvas->points[p].x += 37;
                 onModelChanged();
             }},
            {QStringLiteral("retime a point"),
             [this, p] {
                 canvas->points[p].frames += 11;
                 onModelChanged();
             }},
            {QStringLiteral("add a point"),
             [this] {
                 FlybyKeyframe k = canvas->points.last();
                 k.y += 51;
                 canvas->points.append(k);
                 onModelChanged();
             }},
            {QStringLiteral("delete a point"),
             [this] {
                 canvas->setSelected(1);
                 canvas->deleteSelected();
             }},
        };
    } else {
        steps = {
            {QStringLiteral("scene depth"),
             [this] {
                 path3d.scene.depthScale += 0.11f;
                 on3dPropsEditedFromModel();
             }},
            {QStringLiteral("start camera"),
             [this] {
                 path3d.start.posZ -= 0.17;
                 on3dPropsEditedFromModel();
             }},
        };
        // front() and back() need a waypoint to work on. A path without any is tested with the two
        // scene and camera steps alone.
        if (!path3d.waypoints.empty()) {
            steps.push_back({QStringLiteral("move a waypoint"), [this] {
                                 path3d.waypoints.front().posZ += 0.13;
                                 on3dPropsEditedFromModel();
                             }});
            steps.push_back({QStringLiteral("add a waypoint"), [this] {
                                 lve::Flight3DWaypoint w = path3d.waypoints.back();
                                 w.frames = 33;
                                 // The copied waypoint would otherwise repeat the text that
                                 // belongs to the original.
                                 w.leadingText.clear();
                                 w.posZ += 0.4;
                                 w.lookZ += 0.4;
                                 path3d.waypoints.push_back(w);
                                 on3dPropsEditedFromModel();
                             }});
            // Follows the added waypoint, so at least one remains after the deletion. Point 1 is
            // waypoints[0], since point 0 is the start camera.
            steps.push_back({QStringLiteral("delete a waypoint"), [this] { delete3dPoint(1); }});
        }
    }
    for (const Step& s : steps) {
        s.edit();
        // An edit is expected to start the timer that leads to a commit. The commit itself is then
        // made directly, as no event loop runs here to let the timer fire.
        if (commitTimer && !commitTimer->isActive())
            r.fail(QStringLiteral("  '%1' did not arm a history commit").arg(s.name));
        commitUndoState(QString());
        const QString now = fullScript();
        // An edit that leaves the text unchanged could not show whether undo works, so it counts
        // as a failure.
        if (now == snapshots.last())
            r.fail(QStringLiteral("  '%1' changed nothing - the step is untestable").arg(s.name));
        snapshots.append(now);
    }
    // One less than the snapshots, as the first precedes any edit. The 2.5-D list gives 4; the 3-D
    // list gives 2, or 5 when the path has waypoints.
    const int n = int(snapshots.size()) - 1;
    if (undoStack->undoCount() != n)
        r.fail(QStringLiteral("  %1 edits produced %2 history steps").arg(n).arg(undoStack->undoCount()));
    for (int k = n - 1; k >= 0; --k) {
        undoStack->undo();
        const QString now = fullScript();
        // Only the first mismatch is reported in detail, because later stops would mostly repeat
        // the same difference.
        if (now == snapshots.at(k)) continue;
        r.fail(QStringLiteral("  undo to step %1 did not restore the document").arg(k));
        const QStringList want = snapshots.at(k).split(QLatin1Char('\n'));
        const QStringList got = now.split(QLatin1Char('\n'));
        // Runs to the length of the longer text and pads the shorter with empty lines, so added or
        // missing lines show up as well.
        for (qsizetype i = 0; i < std::max(want.size(), got.size()); ++i) {
            const QString a = i < want.size() ? want.at(i) : QString();
            const QString b = i < got.size() ? got.at(i) : QString();
            if (a != b)
                r.note(QStringLiteral("    line %1:\n      want [%2]\n      got  [%3]").arg(i + 1).arg(a, b));
        }
        break;
    }
    if (undoStack->canUndo()) r.fail(QStringLiteral("  history did not empty"));
    for (int k = 1; k <= n; ++k) {
        undoStack->redo();
        if (fullScript() != snapshots.at(k)) {
            r.fail(QStringLiteral("  redo to step %1 did not restore the document").arg(k));
            break;
        }
    }
    if (undoStack->canRedo()) r.fail(QStringLiteral("  redo branch did not empty"));
    // Steps back once to create a redo branch. The edit that follows must then remove it.
    undoStack->undo();
    if (!undoStack->canRedo()) r.fail(QStringLiteral("  an undo left nothing to redo"));
    if (!mode3d) {
        canvas->points[0].x += 9;
        onModelChanged();
    } else {
        path3d.start.roll += 5;
        on3dPropsEditedFromModel();
    }
    commitUndoState(QString());
    if (undoStack->canRedo()) r.fail(QStringLiteral("  a new edit did not discard the redo branch"));
    // Loads as an external document, the route that clears the history when the stack is not busy.
    setScriptText(snapshots.first(), true);
    if (undoStack->canUndo() || undoStack->canRedo())
        r.fail(QStringLiteral("  loading another document left the old history in place"));
    return r.count();
}

// Needs a 3-D path, the depth view and the structure depth slider, and returns early without them.
// It overwrites the start camera, cuts the path to one waypoint and leaves the scene sliders
// moved, so the document is not the same afterwards.
int FlybyEditor::selftestScenePanel(QString* out) {
    Report r(out);
    if (!mode3d) {
        r.fail(QStringLiteral("  not a 3D path"));
        return r.count();
    }
    if (!planView || !sceneSliders[1]) {
        r.fail(QStringLiteral("  no scene panel"));
        return r.count();
    }
    // Divides pixel distances on both axes when they are turned into path units. With a height of
    // 1000, a shift of 40 pixels across and 25 down is 0.04 and 0.025.
    const double H = canvas->imageHeight;
    // Leaves exactly one waypoint whatever the path held before, so the indexes used below are
    // valid.
    auto oneWaypoint = [this] {
        if (path3d.waypoints.empty()) path3d.waypoints.push_back(lve::Flight3DWaypoint());
        path3d.waypoints.resize(1);
    };

    // Aim follows camera.
    canvas->resize(480, 320);
    oneWaypoint();
    path3d.start.posX = -0.3;
    path3d.start.posY = 0;
    path3d.start.lookX = -0.3;
    path3d.start.lookY = 0;
    path3d.start.lookZ = 0.5;
    showPath3dOnCanvas();
    const double lx0 = path3d.start.lookX, ly0 = path3d.start.lookY;
    // Moves the point on the canvas and lets canvasToPath3d carry the change back, as an edit in
    // the view would. The look point must shift by the same amount, which keeps the viewing
    // direction.
    canvas->points[0].x += 40;
    canvas->points[0].y += 25;
    canvasToPath3d();
    const double mx = path3d.start.lookX - lx0, my = path3d.start.lookY - ly0;
    if (std::abs(mx - 40 / H) > 1e-9 || std::abs(my - 25 / H) > 1e-9)
        r.fail(QStringLiteral("  the aim did not travel with the camera: moved (%1,%2), expected (%3,%4)")
                   .arg(mx)
                   .arg(my)
                   .arg(40 / H)
                   .arg(25 / H));

    // Aim without moving.
    canvas->setSelected(0);
    {
        const double px = path3d.start.posX, py = path3d.start.posY;
        set3dAimAt(100, 200);
        if (std::abs(path3d.start.posX - px) > 1e-9 || std::abs(path3d.start.posY - py) > 1e-9)
            r.fail(QStringLiteral("  aiming moved the camera"));
        // The 0.5 was set in the block above. Aiming on the image may change only the look point's
        // X and Y.
        if (std::abs(path3d.start.lookZ - 0.5) > 1e-9)
            r.fail(QStringLiteral("  aiming changed the aim's DEPTH, which belongs to the depth view"));
    }

    // Alt-click aims the selected camera.
    canvas->resize(480, 320);
    oneWaypoint();
    path3d.start.posX = -0.3;
    path3d.start.posY = 0;
    // Camera and aim start at the same X and Y, so any shift of the aim must come from the click.
    path3d.start.lookX = -0.3;
    path3d.start.lookY = 0;
    path3d.waypoints[0].posX = 0.3;
    path3d.waypoints[0].posY = 0.2;
    selected3d = 0;
    showPath3dOnCanvas();
    canvas->setSelected(0);
    // In widget pixels, 90 to the right and 50 up, since Y grows downwards. The aim must therefore
    // gain in X and fall in Y.
    const QPointF target = canvas->pointDisplayCenter(0) + QPointF(90, -50);
    {
        const double px = path3d.start.posX, py = path3d.start.posY, pz = path3d.start.posZ;
        mouse(canvas, QEvent::MouseButtonPress, target, Qt::LeftButton, Qt::AltModifier);
        mouse(canvas, QEvent::MouseButtonRelease, target, Qt::NoButton, Qt::AltModifier);
        // The limits sit just past the starting values of -0.3 and 0, so the slightest move in the
        // right direction passes and no move fails.
        if (!(path3d.start.lookX > -0.299999) || !(path3d.start.lookY < -1e-06))
            r.fail(QStringLiteral("  Alt-click did not aim up and to the right: aim (%1,%2)")
                       .arg(path3d.start.lookX)
                       .arg(path3d.start.lookY));
        if (std::abs(path3d.start.posX - px) > 1e-9 || std::abs(path3d.start.posY - py) > 1e-9 ||
            std::abs(path3d.start.posZ - pz) > 1e-9)
            r.fail(QStringLiteral("  Alt-click moved the camera"));
        if (path3d.waypoints.size() != 1) r.fail(QStringLiteral("  Alt-click also added a waypoint"));

        // Dragging the crosshair.
        showPath3dOnCanvas();
        // Depends on the Alt-click having placed the aim at target: a plain press there should
        // land on the crosshair. The drag then goes 120 pixels left.
        mouse(canvas, QEvent::MouseButtonPress, target, Qt::LeftButton);
        mouse(canvas, QEvent::MouseMove, target - QPointF(120, 0), Qt::LeftButton);
        mouse(canvas, QEvent::MouseButtonRelease, target - QPointF(120, 0), Qt::NoButton);
        if (!(path3d.start.lookX < -0.05))
            r.fail(QStringLiteral("  dragging the crosshair left did not move the aim: %1")
                       .arg(path3d.start.lookX));
        if (std::abs(path3d.start.posX - px) > 1e-9 || std::abs(path3d.start.posY - py) > 1e-9)
            r.fail(QStringLiteral("  dragging the crosshair moved the camera"));
    }

    // Only the selected camera's crosshair can be grabbed.
    canvas->setSelected(1);
    showPath3dOnCanvas();
    {
        const double a = path3d.start.lookX, b = path3d.waypoints[0].lookX;
        // Takes the start camera's crosshair while point 1 is selected. Image coordinates are
        // converted to widget ones because the mouse events use those.
        const QPointF aim = canvas->imgToWidget(canvas->aimPoints.at(0).x(), canvas->aimPoints.at(0).y());
        mouse(canvas, QEvent::MouseButtonPress, aim, Qt::LeftButton);
        mouse(canvas, QEvent::MouseMove, aim - QPointF(100, 0), Qt::LeftButton);
        mouse(canvas, QEvent::MouseButtonRelease, aim - QPointF(100, 0), Qt::NoButton);
        // Both aims are checked, so a drag that grabs the wrong one is caught too.
        if (std::abs(path3d.start.lookX - a) > 1e-9 || std::abs(path3d.waypoints[0].lookX - b) > 1e-9)
            r.fail(QStringLiteral("  an unselected waypoint's crosshair was grabbable"));
    }
    canvas->setSelected(0);

    // The canvas zooms out past the fit and keeps a small image centred.
    canvas->resize(400, 300);
    canvas->fitView();
    // The zoom at which the image fits, kept as the mark the zoom-outs must get below.
    const double fitted = canvas->viewZoom;
    for (int i = 0; i < 12; ++i) canvas->zoomOut();
    if (!(canvas->viewZoom < fitted - 1e-9))
        r.fail(QStringLiteral("  the canvas will not zoom out past the fit (%1 -> %2)")
                   .arg(fitted)
                   .arg(canvas->viewZoom));
    // Pushes the view off centre on purpose. An image smaller than the canvas should stay centred
    // in spite of the pan.
    canvas->pan += QPointF(90, 70);
    canvas->update();
    {
        const FlybyCanvas::Fit f = canvas->fit();
        const double w = canvas->imageWidth * f.scale, h = canvas->imageHeight * f.scale;
        if (w < canvas->width() && h < canvas->height()) {
            // Distance between the image's centre and the canvas's. An image drawn 200 wide on a
            // 400 wide canvas needs an offset of about 100; the 0.51 limit allows for half a pixel
            // of rounding.
            const double dx = f.offsetX + w / 2 - canvas->width() / 2.0;
            const double dy = f.offsetY + h / 2 - canvas->height() / 2.0;
            if (std::abs(dx) > 0.51 || std::abs(dy) > 0.51)
                r.fail(QStringLiteral("  a zoomed-out image is off centre by (%1,%2)").arg(dx).arg(dy));
        } else {
            r.fail(QStringLiteral("  12 zoom-outs did not make the image smaller than the canvas"));
        }
    }
    canvas->fitView();

    // Title rows hold the navigation and Delete buttons, right of the title, in both modes.
    const bool wasMode3d = mode3d;
    // The same five buttons serve both modes, so each pass switches the mode and expects them to
    // have moved into that mode's title row.
    for (bool threeD : {false, true}) {
        mode3d = threeD;
        refreshWiggleArrows();
        updateMode3dUi();
        const QString panel = threeD ? QStringLiteral("3D waypoint") : QStringLiteral("2.5D Point");
        QWidget* row = threeD ? nav3dRow : pointNavRow;
        QLabel* title = threeD ? title3dLabel : pointLabel;
        QToolButton* buttons[5] = {firstButton, prevButton, nextButton, lastButton, deleteButton};
        bool inRow = true;
        // The null test comes before parentWidget, so an absent button is reported as a failure
        // without being dereferenced.
        for (QToolButton* b : buttons) inRow = inRow && b && b->parentWidget() == row;
        if (!inRow) {
            r.fail(QStringLiteral("  a nav/delete button is not in the %1 title row").arg(panel));
            // The position tests below use these pointers, so they are skipped for this mode.
            continue;
        }
        // A window that is never shown gets no layout pass of its own. The row is given its
        // preferred size and laid out by hand so that the x positions mean something.
        row->resize(row->sizeHint());
        row->layout()->setGeometry(QRect(QPoint(0, 0), row->sizeHint()));
        for (QToolButton* b : buttons) {
            if (b->x() < title->x() + title->width()) {
                r.fail(QStringLiteral("  nav/delete is not right of the %1 title").arg(panel));
                break;
            }
        }
        if (deleteButton->x() <= lastButton->x())
            r.fail(QStringLiteral("  delete is not right of the nav buttons (%1)").arg(panel));
    }
    // Puts back the mode the check started in, along with the interface that goes with it.
    mode3d = wasMode3d;
    refreshWiggleArrows();
    updateMode3dUi();

    // The New path button's drop-down.
    if (!newArrow) {
        r.fail(QStringLiteral("  New path has no drop-down button"));
    } else {
        QWidget* parent = newArrow->parentWidget();
        QToolButton* button = nullptr;
        // The partner is taken to be the first other tool button under the same parent.
        for (QToolButton* b : parent->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
            if (b != newArrow) {
                button = b;
                break;
            }
        if (!button) {
            r.fail(QStringLiteral("  the drop-down is not paired with a button"));
        } else {
            if (newArrow->parentWidget() == button)
                r.fail(QStringLiteral("  the drop-down is a child of the New path button"));
            parent->resize(parent->sizeHint());
            if (parent->layout()) parent->layout()->setGeometry(QRect(QPoint(0, 0), parent->sizeHint()));
            if (button->geometry().intersects(newArrow->geometry()))
                r.fail(QStringLiteral("  the drop-down overlaps the New path button"));
            // QRect::right() is the last column inside the rectangle, hence the 1. A button at x 0
            // that is 80 wide ends at 79, and the arrow must start at 80.
            if (newArrow->x() != button->geometry().right() + 1)
                r.fail(QStringLiteral("  the drop-down is not flush: button ends at %1, arrow starts at %2")
                           .arg(button->geometry().right())
                           .arg(newArrow->x()));
        }
        if (!newArrow->styleSheet().contains(QLatin1String("QToolButton")))
            r.fail(QStringLiteral("  the drop-down does not use the shared toolbar button style"));
        if (newArrow->icon().isNull()) r.fail(QStringLiteral("  the drop-down has no arrow icon"));
    }

    // Aim crosshairs belong to 3-D mode only.
    canvas->resize(480, 320);
    oneWaypoint();
    // Camera and aim are set well apart before the crosshairs are looked for.
    path3d.start.posX = -0.3;
    path3d.start.lookX = 0.3;
    showPath3dOnCanvas();
    // Proves that crosshairs exist first; otherwise finding none after the switch to 2.5-D would
    // show nothing.
    if (canvas->aimPoints.isEmpty())
        r.fail(QStringLiteral("  no aim crosshairs in 3D - the check below would pass for the wrong reason"));
    mode3d = false;
    refreshWiggleArrows();
    updateMode3dUi();
    if (!canvas->aimPoints.isEmpty())
        r.fail(QStringLiteral("  %1 aim crosshair(s) survived into 2.5D").arg(canvas->aimPoints.size()));
    mode3d = true;
    refreshWiggleArrows();
    updateMode3dUi();
    showPath3dOnCanvas();

    // A click on a path line inserts a waypoint that splits the segment.
    if (path3d.waypoints.empty()) {
        r.note(QStringLiteral("  (no waypoints in this path - the segment insert is untested here)"));
    } else {
        canvas->resize(480, 320);
        oneWaypoint();
        lve::Flight3DWaypoint& w = path3d.waypoints[0];
        w.posX = 0.3;
        w.posY = 0;
        w.posZ = -0.1;
        path3d.start.posX = -0.3;
        path3d.start.posY = 0;
        path3d.start.posZ = -0.9;
        // Copied before the click, because inserting into the vector can move its elements and
        // leave w dangling.
        const int F = w.frames;
        showPath3dOnCanvas();
        // Halfway between the two drawn points, so the click falls on the line and not on either
        // end.
        const QPointF mid = (canvas->pointDisplayCenter(0) + canvas->pointDisplayCenter(1)) / 2.0;
        mouse(canvas, QEvent::MouseButtonPress, mid, Qt::LeftButton);
        mouse(canvas, QEvent::MouseButtonRelease, mid, Qt::NoButton);
        if (path3d.waypoints.size() != 2) {
            r.fail(QStringLiteral("  clicking a path line did not insert: %1 -> %2 waypoints")
                       .arg(1)
                       .arg(path3d.waypoints.size()));
        } else {
            // The new waypoint takes index 0 and pushes the old one to index 1. With ends at -0.9
            // and -0.1 the expected depth is -0.5, and anything from -0.54 to -0.46 passes.
            const double want = (path3d.start.posZ + path3d.waypoints[1].posZ) / 2;
            if (std::abs(path3d.waypoints[0].posZ - want) > 0.04)
                r.fail(QStringLiteral("  inserted depth %1, expected about %2 (ends %3 and %4)")
                           .arg(path3d.waypoints[0].posZ)
                           .arg(want)
                           .arg(path3d.start.posZ)
                           .arg(path3d.waypoints[1].posZ));
            // The two legs together must last as long as the old one. Of 60 frames, 29 and 31
            // pass, while 60 and 0 fail because each leg needs at least one.
            const int a = path3d.waypoints[0].frames, b = path3d.waypoints[1].frames;
            if (a + b != F) r.fail(QStringLiteral("  frames not split: %1 + %2 != %3").arg(a).arg(b).arg(F));
            if (a < 1 || b < 1) r.fail(QStringLiteral("  a split leg got zero frames"));
            // Canvas index 0 is the start camera, so the first waypoint is 1.
            if (canvas->selected != 1)
                r.fail(QStringLiteral("  the new waypoint is not selected (sel = %1)").arg(canvas->selected));
            // Takes the inserted waypoint out again, leaving a single one.
            delete3dPoint(1);
        }
    }

    // The splitter.
    auto* split = qobject_cast<QSplitter*>(planView->parentWidget());
    if (!split || split->orientation() != Qt::Vertical) {
        r.fail(QStringLiteral("  the depth view is not in a vertical splitter"));
    } else {
        if (split->indexOf(canvas) < 0) r.fail(QStringLiteral("  the image canvas is not in that splitter"));
        if (split->isCollapsible(0) || split->isCollapsible(1))
            r.fail(QStringLiteral("  the splitter can collapse a pane to nothing"));
        if (canvas->minimumHeight() < 80 || planView->minimumHeight() < 80)
            r.fail(QStringLiteral("  panes can shrink below readable: canvas %1, depth view %2")
                       .arg(canvas->minimumHeight())
                       .arg(planView->minimumHeight()));
    }

    // The scene sliders reach the model and the depth view.
    planView->resize(400, 200);
    struct SceneCheck {
        const char* name;
        QSlider* slider;
        // Points into path3d itself, so each read shows what the slider has just written. The two
        // numbers are slider positions in hundredths: 90 stands for 0.9 and 200 for 2.0.
        float* model;
        int first, second;
    } const checks[] = {
        {"Structure depth", sceneSliders[1], &path3d.scene.depthScale, 20, 90},
        {"Star depth", sceneSliders[2], &path3d.scene.starDepthScale, 60, 200},
    };
    for (const SceneCheck& c : checks) {
        const QString name = QLatin1String(c.name);
        if (!c.slider) {
            r.fail(QStringLiteral("  %1 has no slider").arg(name));
            continue;
        }
        // Two different positions are set in turn, since setting a slider to the value it already
        // has emits no change.
        c.slider->setValue(c.first);
        const double before = *c.model;
        const QImage a = strip(planView);
        c.slider->setValue(c.second);
        const double now = *c.model;
        if (std::abs(now - before) < 1e-6) {
            r.fail(QStringLiteral("  moving %1 did not change the model (%2)").arg(name).arg(now));
            continue;
        }
        // The model holds a float, so the comparison with the double product leaves a small
        // margin.
        if (std::abs(now - c.second * 0.01) > 1e-4)
            r.fail(QStringLiteral("  %1 slider at %2 set the model to %3, expected %4")
                       .arg(name)
                       .arg(c.second)
                       .arg(now)
                       .arg(c.second * 0.01));
        if (a == strip(planView))
            r.fail(QStringLiteral("  moving %1 did not repaint the depth view").arg(name));
    }
    return r.count();
}

// Counts points from 1, as 0 is the start camera, so the waypoint is found at point - 1. Values
// are set in the panel and then looked for in three places: the reloaded panel, the model and the
// script parsed back. The waypoint keeps the test values afterwards.
int FlybyEditor::selftestParamPersistence(int point, QString* out) {
    Report r(out);
    if (!mode3d) {
        r.fail(QStringLiteral("  not a 3D path - nothing to check"));
        return r.count();
    }
    const int n = int(path3d.waypoints.size());
    if (point < 1 || point > n) {
        r.fail(QStringLiteral("  waypoint %1 out of range").arg(point));
        return r.count();
    }
    load3dPanel(point);
    struct Row {
        const char* name;
        QSlider* slider;
        int value;
        // What the slider really took, filled in by the loop below. A slider clamps to its range,
        // so comparing with the requested value could fail for the wrong reason.
        int accepted;
    } rows[] = {
        {"Cam X", camSliders[0], -37, 0},  {"Cam Y", camSliders[1], 26, 0},
        {"Cam Z", camSliders[2], -155, 0}, {"Look X", camSliders[3], 14, 0},
        {"Look Y", camSliders[4], -22, 0}, {"Look Z", camSliders[5], 33, 0},
        {"FOV", fovSlider, 47, 0},         {"Roll", rollSlider, 19, 0},
        {"Frames", frames3dSlider, 77, 0},
    };
    for (Row& row : rows) {
        row.slider->setValue(row.value);
        row.accepted = row.slider->value();
    }
    // The next entry, wrapping at the end, so the choice differs from the current one. With four
    // entries, 3 goes to 0.
    const int ease = (ease3dBox->currentIndex() + 1) % ease3dBox->count();
    ease3dBox->setCurrentIndex(ease);
    hold3dBox->setValue(13);

    // Goes to the previous point and back, so that the panel has to reload its values. For point 1
    // the previous one is the start camera.
    canvas->setSelected(point > 1 ? point - 1 : 0);
    canvas->setSelected(point);
    for (const Row& row : rows)
        if (row.slider->value() != row.accepted)
            r.fail(QStringLiteral("  %1: set %2 -> reads back %3")
                       .arg(QLatin1String(row.name))
                       .arg(row.accepted)
                       .arg(row.slider->value()));
    if (ease3dBox->currentIndex() != ease)
        r.fail(QStringLiteral("  Ease: set %1 -> reads back %2").arg(ease).arg(ease3dBox->currentIndex()));
    if (hold3dBox->value() != 13)
        r.fail(QStringLiteral("  Hold: set %1 -> reads back %2").arg(13).arg(hold3dBox->value()));

    const lve::Flight3DWaypoint& w = path3d.waypoints[size_t(point - 1)];
    if (w.frames != 77) r.fail(QStringLiteral("  model: frames = %1, expected 77").arg(w.frames));
    if (w.hold != 13) r.fail(QStringLiteral("  model: hold = %1, expected %2").arg(w.hold).arg(13));
    if (w.ease != ease) r.fail(QStringLiteral("  model: ease = %1, expected %2").arg(w.ease).arg(ease));
    // The slider counts hundredths, so -155 stands for -1.55. Rounding comes before the cast
    // because the division may land just short of a whole number, which the cast would cut to
    // -154.
    if (int(std::round(w.posZ / 0.01)) != camSliders[2]->value())
        r.fail(
            QStringLiteral("  model: pz = %1, expected %2").arg(w.posZ).arg(camSliders[2]->value() * 0.01));

    // Parses the generated script into a separate path, so the values read below come from the
    // text and not from the editor's model.
    lve::Flight3DPath parsed;
    std::string error;
    const std::string text = fullScript().toStdString();
    if (!lve::parseFlight3DPath(text, parsed, &error)) {
        r.fail(QStringLiteral("  generated script does not parse: %1").arg(QString::fromStdString(error)));
    } else if (int(parsed.waypoints.size()) >= point) {
        const lve::Flight3DWaypoint& p = parsed.waypoints[size_t(point - 1)];
        if (p.frames != 77) r.fail(QStringLiteral("  script: frames = %1, expected 77").arg(p.frames));
        if (p.hold != 13) r.fail(QStringLiteral("  script: hold = %1, expected %2").arg(p.hold).arg(13));
        if (p.ease != ease) r.fail(QStringLiteral("  script: ease = %1, expected %2").arg(p.ease).arg(ease));
    }

    // A value typed but not confirmed survives a selection change made with the focus-less arrows.
    QToolButton* next = nullptr;
    QToolButton* prev = nullptr;
    // The arrows are recognised by their translated tooltips, so a change to that wording has to
    // be repeated here.
    for (QToolButton* b : findChildren<QToolButton*>()) {
        if (b->toolTip() == tr("Next point")) next = b;
        if (b->toolTip() == tr("Previous point")) prev = b;
    }
    if (!next || !prev) {
        r.fail(QStringLiteral("  nav arrows not found - typed-value path unchecked"));
        return r.count();
    }
    // Direct children only, which keeps out the line edits inside spin boxes. Index 8 is the ninth
    // box, the place Frames has in the rows above.
    const QList<QLineEdit*> boxes = waypointGroup->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly);
    if (boxes.size() > 8) {
        QLineEdit* frames = boxes.at(8);
        canvas->setSelected(point);
        frames->setText(QStringLiteral("123"));
        // setText does not emit textEdited, so it is sent by hand to imitate typing.
        // editingFinished is not sent, which leaves the value unconfirmed.
        emit frames->textEdited(QStringLiteral("123"));
        // Leaves the point and returns to it through the buttons. The typed value has to reach the
        // model on the way out to be there on the way back.
        clickButton(prev);
        clickButton(next);
        const int model = path3d.waypoints[size_t(point - 1)].frames;
        if (frames3dSlider->value() != 123 || model != 123)
            r.fail(QStringLiteral("  Frames typed 123 -> panel %1, model %2 (a typed value is lost when the "
                                  "selection moves via a focus-less toolbar button)")
                       .arg(frames3dSlider->value())
                       .arg(model));
    }
    return r.count();
}
