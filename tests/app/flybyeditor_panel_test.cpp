// The flyby editor's point panel and status line, the point preview and its settings, and 3-D flight
// editing: seeding a flight, field of view against zoom, splitting segments, the look-ahead rule, the
// scene rows, deleting and adding cameras, preview windows, and edits that touch one field only.
#include "flybyedit/FlybyEditor.h"

#include "AppSettings.h"
#include "editing/UndoStack.h"
#include "window_test.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include <cmath>

namespace {

// Each test gets a parentless editor with its own backdrop, and no modal box can open for a
// confirmation: the hook records the title in asked and returns the current value of answer at
// once. Tests then read and write the editor's members directly, so a model field changed by hand
// needs an explicit refresh or reload call before the widgets show it.
class FlybyEditorPanelTest : public lvtest::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        editor = std::make_unique<FlybyEditor>(nullptr);
        editor->prompts.confirm = [this](QWidget*, const QString& title, const QString&) {
            asked << title;
            return answer;
        };
        // The pixels are 400 by 200, but positions count in the 4000 by 2000 size passed along.
        // The centre is therefore (2000, 1000), which the coordinate arithmetic in the tests below
        // relies on.
        editor->setBackdrop(QImage(400, 200, QImage::Format_RGB888), 4000, 2000);
    }
    // Each waypoint line must end in a newline, because path_end is appended directly after it.
    // The start line becomes point 0, so the first waypoint given here has index 1. Passing true
    // marks the text as already handed off, so the first hand-off comments stay out of later
    // scripts.
    void path(const QString& waypoints) {
        editor->setScriptText("path_start fps=24 x=1000 y=1000\npath_begin\n" + waypoints + "path_end\n",
                              true);
    }
    // The start text follows fps=24 on the same line, so a caller can add further start options as
    // well as a position and target. As in 2-D, camera 0 is the start, and camera n is
    // path3d.waypoints[n - 1].
    void flight(const QString& waypoints, const QString& start = "pos=0,0,-1 look=0,0,0") {
        editor->setScriptText("path_start version=1 mode=3d fps=24 " + start + "\npath_begin\n" + waypoints +
                                  "path_end\n",
                              true);
    }
    std::unique_ptr<FlybyEditor> editor;
    // Titles in the order they were asked. It keeps growing through a test, so a table test clears
    // it just before the action whose questions it counts.
    QStringList asked;
    bool answer = true;
};

TEST_F(FlybyEditorPanelTest, PanelStatesByPoint) {
    path(" waypoint x=1500 move=stay\n waypoint x=2000 move=moveto\n waypoint x=2500 move=flyto\n");
    // The flags are the expected panel state for one kind of point. Zoom is editable at the start
    // point only, frames for the two moves that travel, and warp for flyto only. Everything about
    // arriving, from the after group to the copy button, is absent at the start point because
    // nothing moves into it.
    struct Case {
        const char* name;
        int index;
        bool action, del, frames, zoom, warp, arrival;
        const char* title;
    } const kCases[] = {
        {"start point", 0, false, false, false, true, false, false, "Initial wiggle / timing"},
        {"stay", 1, true, true, false, false, false, true, "During move"},
        {"moveto", 2, true, true, true, false, false, true, "During move"},
        {"flyto", 3, true, true, true, false, true, true, "During move"},
    };
    FlybyEditor& e = *editor;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        e.canvas->setSelected(c.index);
        // isHidden reads the widget's own hide flag. isVisible would also depend on the parent
        // windows being shown, which these tests don't do.
        EXPECT_EQ(!e.actionBox->isHidden(), c.action);
        EXPECT_EQ(e.deleteButton->isEnabled(), c.del);
        EXPECT_EQ(e.framesSlider->isEnabled(), c.frames);
        EXPECT_EQ(e.zoomSlider->isEnabled(), c.zoom);
        EXPECT_EQ(e.warpSlider->isEnabled(), c.warp);
        EXPECT_EQ(!e.afterGroup->isHidden(), c.arrival);
        EXPECT_EQ(!e.copyDownButton->isHidden(), c.arrival);
        EXPECT_EQ(!e.beforeRows[3].check->isHidden(), c.arrival);
        EXPECT_EQ(e.beforeGroup->title(), c.title);
    }
}

TEST_F(FlybyEditorPanelTest, OptionalRowsAndCopies) {
    path(" waypoint x=1500\n");
    FlybyEditor& e = *editor;
    e.canvas->setSelected(1);
    // Row 1 is the amplitude row: ticking it sets amp_before on the selected point. The slider has
    // ten steps per unit, so 40 stands for 4.0.
    FlybyEditor::OptRow& amp = e.beforeRows[1];
    EXPECT_FALSE(amp.slider->isEnabled());
    EXPECT_EQ(amp.slider->value(), 40); // the row default 4 while the option is unset
    QSignalSpy applied(&e, &FlybyEditor::applyRequested);
    // Ticking the box alone must store the value the slider already shows, 40 / 10 = 4.0, and send
    // exactly one apply. Otherwise the option would be set without the value the user sees.
    amp.check->setChecked(true);
    EXPECT_EQ(applied.size(), 1);
    EXPECT_TRUE(amp.slider->isEnabled());
    EXPECT_TRUE(e.canvas->points[1].amp_before.set);
    EXPECT_DOUBLE_EQ(e.canvas->points[1].amp_before.value, 4.0);

    // With true the before values go to the after side, and with false they go back the other way.
    // The sway of 70 is written to the point itself, without touching a widget, so the second copy
    // has to read the model.
    e.copyWiggle(true);
    EXPECT_TRUE(e.canvas->points[1].amp_after.set);
    EXPECT_DOUBLE_EQ(e.canvas->points[1].amp_after.value, 4.0);
    e.canvas->points[1].sway_after = {true, 70};
    e.copyWiggle(false);
    EXPECT_TRUE(e.canvas->points[1].sway_before.set);
    EXPECT_DOUBLE_EQ(e.canvas->points[1].sway_before.value, 70);
}

// A change in one control must write only its own field. If the whole panel were written back,
// frames and zoom would be replaced by whatever their sliders hold, and a value outside a slider's
// range would be lost.
TEST_F(FlybyEditorPanelTest, OneControlWritesOneField) {
    path(" waypoint x=1500 y=1000 frames=3000 zoom=40 warp=10\n");
    FlybyEditor& e = *editor;
    e.canvas->setSelected(1);
    e.holdBox->setValue(5);
    // The reference points into the list, so it shows later edits only while the list is neither
    // reallocated nor detached from a shared copy in between.
    const FlybyKeyframe& k = e.canvas->points[1];
    EXPECT_EQ(k.hold, 5);
    EXPECT_EQ(k.frames, 3000);
    EXPECT_DOUBLE_EQ(k.zoom, 40);
    e.framesSlider->setValue(100);
    EXPECT_EQ(k.frames, 100);
    EXPECT_DOUBLE_EQ(k.zoom, 40);
}

TEST_F(FlybyEditorPanelTest, TypedValueReachesThePointBeforeAToolbarClick) {
    path(" waypoint x=1500\n");
    FlybyEditor& e = *editor;
    e.canvas->setSelected(1);
    // The frames field is found by position: it has to stay the first line edit directly under
    // pointGroup, or this test types into another field.
    QLineEdit* frames = e.pointGroup->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly).at(0);
    frames->setText("77");
    // setText does not emit textEdited, which Qt reserves for changes made by the user, so the
    // signal is sent by hand.
    emit frames->textEdited("77");
    // The spy starts after the typing, so the two signals counted below both come from the click.
    QSignalSpy applied(&e, &FlybyEditor::applyRequested);
    // Press and release both land in the middle of the button, since a release outside it would
    // not count as a click. sendEvent delivers them directly, so no event loop has to run.
    const QPointF c(e.playButton->width() / 2.0, e.playButton->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, c, e.playButton->mapToGlobal(c), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, c, e.playButton->mapToGlobal(c), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(e.playButton, &press);
    QCoreApplication::sendEvent(e.playButton, &release);
    EXPECT_EQ(e.canvas->points[1].frames, 77);
    ASSERT_EQ(applied.size(), 2); // the live edit, then the play request
    // The second argument tells the two requests apart: false for the live edit, true for play.
    // The order matters, because a play request sent first would carry the old frame count.
    EXPECT_FALSE(applied.at(0).at(1).toBool());
    EXPECT_TRUE(applied.at(1).at(0).toString().contains("frames=77"));
    EXPECT_TRUE(applied.at(1).at(1).toBool());
    // Committing here must leave a single undo step in total, so the typed value is neither lost
    // from the history nor recorded twice.
    e.commitUndoState(QString());
    EXPECT_EQ(e.undoStack->undoCount(), 1);
}

TEST_F(FlybyEditorPanelTest, StatusLine) {
    path(" waypoint x=1500 frames=48\n waypoint x=2000 frames=24\n");
    const QString status = editor->statusLabel->text();
    // The start point is counted, so two waypoints make three points.
    EXPECT_TRUE(status.startsWith("3 points  -  ")) << status.toStdString();
    EXPECT_TRUE(status.contains(" frames  (~")) << status.toStdString();

    // A flyin with no frames and no warp does not compile, and the status line then shows the
    // error in place of the count.
    path(" waypoint x=1500 frames=0 move=flyin warp=0 zoom=1\n");
    EXPECT_TRUE(editor->statusLabel->text().startsWith("Error: "))
        << editor->statusLabel->text().toStdString();
    EXPECT_EQ(editor->statusLabel->textFormat(), Qt::PlainText);

    // Two cameras looking backward: the first warning and a count of the others.
    flight("  waypoint pos=0,0,0 look=0,0,-1 frames=10\n", "pos=0,0,-1 look=0,0,-2 fps=0");
    const QString warn = editor->statusLabel->text();
    EXPECT_TRUE(warn.startsWith("2 waypoints  -  ")) << warn.toStdString();
    EXPECT_TRUE(warn.contains("   Warning - ")) << warn.toStdString();
    EXPECT_TRUE(warn.endsWith(" (+1 more)")) << warn.toStdString();
}

TEST_F(FlybyEditorPanelTest, StatusTimesAFlightAtOneFrameASecondWithoutARate) {
    flight("  waypoint pos=0,0,-0.5 look=0,0,0.5 frames=9\n");
    // The rate is changed in the model behind the editor's back, so refreshStatus has to be called
    // before the label is read.
    editor->path3d.fps = 0;
    editor->refreshStatus();
    std::vector<lve::Camera3D> cams;
    lve::expandFlight3DPath(editor->path3d, cams);
    // At one frame a second the seconds equal the frame count. The expected number comes from
    // expanding the same path, so the test does not depend on how many frames the expansion yields
    // for frames=9.
    EXPECT_EQ(
        editor->statusLabel->text(),
        QString("2 waypoints  -  %1 frames  (~%2 s)").arg(cams.size()).arg(double(cams.size()), 0, 'f', 1));
}

TEST_F(FlybyEditorPanelTest, PointPreviewWindow) {
    QString wps;
    // Nine waypoints and the start make ten points, indices 0 to 9, enough for the four-ahead
    // window to stop short of the end.
    for (int i = 1; i < 10; ++i) wps += QString(" waypoint x=%1\n").arg(1000 + 200 * i);
    path(wps);
    QSignalSpy preview(editor.get(), &FlybyEditor::previewFromHereRequested);
    struct Case {
        const char* name;
        bool toEnd;
        // The preview starts one point before the selected one, so the move into it is seen. With
        // point 1 selected, point 0 becomes the start line and four ahead gives waypoints 1 to 5,
        // which is five. To the end gives 1 to 9, which is nine.
        int waypoints;
    } const kCases[] = {{"four ahead", false, 5}, {"to the end", true, 9}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        preview.clear();
        appcfg::setPlayPointPreviewAhead(4);
        appcfg::setPlayPointPreviewToEnd(c.toEnd);
        editor->canvas->setSelected(1);
        editor->onPlayPointPreview();
        ASSERT_EQ(preview.size(), 1);
        EXPECT_EQ(preview.at(0).at(1).toInt(), 0);
        EXPECT_EQ(preview.at(0).at(0).toString().count("waypoint"), c.waypoints);
    }
}

TEST_F(FlybyEditorPanelTest, PreviewSettingsDialog) {
    appcfg::setPlayPointPreviewAhead(6);
    struct Case {
        const char* name;
        bool accept;
        int ahead;
        bool toEnd;
    } const kCases[] = {{"cancel changes nothing", false, 6, false}, {"ok stores both", true, 20, true}};
    // The cancel case runs first, while the stored values are still 6 and false; the ok case then
    // overwrites them.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The hook plays the user: it finds the controls by object name, changes them and returns
        // whether the dialog was accepted, so nothing blocks on a real dialog.
        editor->prompts.runDialog = [&](QDialog& d) {
            auto* spin = d.findChild<QSpinBox*>("pointsAhead");
            EXPECT_EQ(spin->minimum(), 1);
            EXPECT_EQ(spin->maximum(), 20);
            // The spin box clamps 50 to its maximum, which is why the accepted case expects 20.
            // That number is stored even though ticking the other box has disabled the field.
            spin->setValue(50);
            d.findChild<QCheckBox*>("toEnd")->setChecked(true);
            EXPECT_FALSE(spin->isEnabled());
            return c.accept;
        };
        editor->onPlayPointPreviewSettings();
        EXPECT_EQ(appcfg::playPointPreviewAhead(), c.ahead);
        EXPECT_EQ(appcfg::playPointPreviewToEnd(), c.toEnd);
    }
}

TEST_F(FlybyEditorPanelTest, NewFlightDefaultsAndQuestion) {
    struct Case {
        const char* name;
        QString waypoints;
        bool asks;
        bool yes;
        bool replaced;
    } const kCases[] = {
        {"start point only: no question", "", false, true, true},
        {"a path with points: asked, cancelled", " waypoint x=5\n", true, false, false},
        {"a path with points: asked, yes", " waypoint x=5\n", true, true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        editor->onNew();
        path(c.waypoints);
        // Reading the path sets the box to its fps=24, so 30 has to be entered afterwards. The new
        // flight must take its rate from the box.
        editor->fpsBox->setValue(30);
        // Cleared only now, so a question raised while the case was being set up is not counted.
        asked.clear();
        answer = c.yes;
        editor->onNew3DFlight();
        EXPECT_EQ(asked.size(), c.asks ? 1 : 0);
        EXPECT_EQ(editor->mode3d, c.replaced);
        if (!c.replaced) continue;
        const lve::Flight3DPath& f = editor->path3d;
        // The f suffix matters: the start position has float precision, and -0.96f differs from
        // the double -0.96 by more than EXPECT_DOUBLE_EQ allows.
        EXPECT_DOUBLE_EQ(f.start.posZ, -0.96f);
        ASSERT_EQ(f.waypoints.size(), 1u);
        EXPECT_DOUBLE_EQ(f.waypoints[0].posZ, -0.55);
        EXPECT_DOUBLE_EQ(f.waypoints[0].lookZ, 0.05);
        EXPECT_EQ(f.waypoints[0].hold, 6);
        EXPECT_EQ(f.startHold, 10);
        EXPECT_EQ(f.fps, 30);
        EXPECT_EQ(editor->title3dLabel->text(), "Start camera (#1)");
        EXPECT_FALSE(editor->planView->isHidden());
        EXPECT_FALSE(editor->convertButton->isEnabled());
        EXPECT_FALSE(editor->sccButton->isEnabled());
        EXPECT_FALSE(editor->deleteButton->isEnabled());
    }
    // In 3-D mode with a waypoint the question comes again; Cancel keeps the flight.
    asked.clear();
    answer = false;
    // 99 marks the present flight. A fresh one would have a hold of 6, so the value shows whether
    // Cancel really kept the old one.
    editor->path3d.waypoints[0].hold = 99;
    editor->onNew3DFlight();
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(editor->path3d.waypoints[0].hold, 99);
}

TEST(FlybyEditorFov, ZoomAndFieldOfView) {
    struct Case {
        double zoom, fov;
    } const toFov[] = {{1, 55}, {2, 29.18}, {0.5, 92.31}, {0.25, 120}, {0, 120}};
    for (const Case& c : toFov) {
        SCOPED_TRACE(c.zoom);
        EXPECT_NEAR(FlybyEditor::zoomToFov(c.zoom), c.fov, 0.005);
    }
    struct Back {
        double fov, zoom;
    } const toZoom[] = {
        {30, 1.943}, {120, 0.3005}, {55, 1.0}, {0.5, 59.65107562452068}, {180, 0.004542919826390317}};
    for (const Back& c : toZoom) {
        SCOPED_TRACE(c.fov);
        EXPECT_NEAR(FlybyEditor::fovToZoom(c.fov), c.zoom, 0.0005);
    }
}

TEST_F(FlybyEditorPanelTest, InsertSplitsTheSegmentFrames) {
    struct Case {
        const char* name;
        int frames;
        double t;
        int inserted, end;
    } const kCases[] = {
        {"a quarter", 40, 0.25, 10, 30},
        {"at the start", 40, 0, 1, 39},
        {"at the end", 40, 1, 39, 1},
        {"a one-frame end counts as two", 1, 0.5, 1, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        flight(QString("  waypoint pos=0.2,0,-0.5 look=0.2,0,0.5 frames=%1\n").arg(c.frames));
        // Segment 0 runs from the start camera to the first waypoint. The new camera goes between
        // them, so it becomes waypoints[0], and the selection moves to it as camera 1.
        editor->insert3dPointOnSegment(0, c.t, 2000, 1000);
        ASSERT_EQ(editor->path3d.waypoints.size(), 2u);
        EXPECT_EQ(editor->path3d.waypoints[0].frames, c.inserted);
        EXPECT_EQ(editor->path3d.waypoints[1].frames, c.end);
        EXPECT_EQ(editor->selected3d, 1);
    }
}

// A camera must look forward, so its target has to stay ahead of it in Z. The lead here is 0.5 -
// (-0.5) = 1.0, and both edits below must restore exactly that lead.
TEST_F(FlybyEditorPanelTest, LookAheadSnapsTheTargetBack) {
    flight("  waypoint pos=0,0,-0.5 look=0,0,0.5 frames=10\n");
    editor->canvas->setSelected(1);
    // The sliders count in hundredths, so -60 puts the target at -0.6, behind the camera at -0.5.
    // The target returns to -0.5 + 1.0 = 0.5, and the slider must follow to 50 or it would show a
    // value the model does not hold.
    editor->camSliders[5]->setValue(-60); // Look Z behind the camera
    const lve::Flight3DWaypoint& w = editor->path3d.waypoints[0];
    EXPECT_NEAR(w.lookZ, -0.5 + 1.0, 1e-9); // back at the previous lead
    EXPECT_EQ(editor->camSliders[5]->value(), 50);
    // The camera goes to 0.8, past the target at 0.5. Here the camera keeps its new place and the
    // target moves on to 1.8.
    editor->camSliders[2]->setValue(80); // camera past its target: the target comes along
    EXPECT_NEAR(w.lookZ - w.posZ, 1.0, 1e-9);
}

TEST_F(FlybyEditorPanelTest, FocusBlurRowShowsTwentyTimesTheStoredValue) {
    flight("");
    editor->path3d.render.focusBlur = 0.03f;
    // The blur was written straight into the model, so the panel has to be loaded again. The row
    // shows 0.03 * 20 = 0.6, in hundredths 60; on the way back, 20 gives 0.2 / 20 = 0.01.
    editor->load3dPanel(0);
    EXPECT_EQ(editor->sceneSliders[8]->value(), 60);
    editor->sceneSliders[8]->setValue(20);
    EXPECT_NEAR(editor->path3d.render.focusBlur, 0.01, 1e-7);
}

TEST_F(FlybyEditorPanelTest, OneControlWritesOneFieldIn3d) {
    flight("  waypoint pos=0.123456,0,-0.5 look=0,0,0.5 frames=3000\n");
    // The depth scale is changed by editing the written text. The replacement does nothing if the
    // writer words its default differently, so the assertion below checks that the 2 arrived
    // before the rest relies on it.
    editor->setScriptText(QString::fromStdString(lve::writeFlight3DPath(editor->path3d))
                              .replace("depth_scale=0.35", "depth_scale=2"),
                          true);
    ASSERT_FLOAT_EQ(editor->path3d.scene.depthScale, 2.0f);
    editor->canvas->setSelected(1);
    editor->rollSlider->setValue(15);
    editor->hold3dBox->setValue(4);
    const lve::Flight3DWaypoint& w = editor->path3d.waypoints[0];
    // Six decimals would not survive a trip through a slider counting in hundredths, so an exact
    // match shows that the roll and hold edits left the position alone.
    EXPECT_DOUBLE_EQ(w.posX, 0.123456);
    EXPECT_EQ(w.frames, 3000);
    EXPECT_DOUBLE_EQ(w.roll, 15);
    EXPECT_EQ(w.hold, 4);
    editor->sceneSliders[5]->setValue(70); // Star plane
    EXPECT_FLOAT_EQ(editor->path3d.scene.depthScale, 2.0f);
    EXPECT_FLOAT_EQ(editor->path3d.starPlane, 0.7f);
}

TEST_F(FlybyEditorPanelTest, DeletingAndAddingCameras) {
    flight("  waypoint pos=0,0,-0.5 look=0,0,0.5 frames=10\n");
    // The argument is a camera number, so 1 removes waypoints[0]. The selection falls back to the
    // start camera, which cannot be deleted, and without a waypoint there is nothing to preview.
    editor->delete3dPoint(1);
    EXPECT_TRUE(editor->path3d.waypoints.empty());
    EXPECT_EQ(editor->selected3d, 0);
    EXPECT_FALSE(editor->deleteButton->isEnabled());
    EXPECT_FALSE(editor->previewButton->isEnabled());

    flight("  waypoint pos=0.3,0,-0.5 look=0.3,0,0.5 frames=10\n");
    // The new camera goes in after the selected one. With the start selected it lands before the
    // existing waypoint, which moves to index 1.
    editor->canvas->setSelected(0);
    // Positions are measured from the image centre in units of the image height: (1000 - 2000) /
    // 2000 = -0.5 and (500 - 1000) / 2000 = -0.25.
    editor->add3dPointAt(1000, 500);
    ASSERT_EQ(editor->path3d.waypoints.size(), 2u);
    EXPECT_DOUBLE_EQ(editor->path3d.waypoints[0].posX, -0.5);
    EXPECT_DOUBLE_EQ(editor->path3d.waypoints[0].posY, -0.25);
    EXPECT_DOUBLE_EQ(editor->path3d.waypoints[1].posX, 0.3);
    EXPECT_EQ(editor->selected3d, 1);
}

TEST_F(FlybyEditorPanelTest, PreviewWindowFromCameraTwoToFour) {
    flight("# first\n  waypoint pos=0,0,-0.8 look=0,0,0.5 frames=10 hold=3\n"
           "  waypoint pos=0.1,0,-0.6 look=0.1,0,0.5 frames=11 hold=7\n"
           "  waypoint pos=0.2,0,-0.4 look=0.2,0,0.5 frames=12\n  waypoint pos=0.3,0,-0.2 look=0,0,0.5 "
           "frames=13\n");
    // Camera 2, the second waypoint, becomes the start and brings its hold of 7. Its own 11 frames
    // are dropped, since nothing travels into a start. Cameras 3 and 4 remain as waypoints with 12
    // and 13 frames.
    const lve::Flight3DPath w = editor->windowed3dPath(2, 4);
    EXPECT_DOUBLE_EQ(w.start.posZ, -0.6);
    EXPECT_EQ(w.startHold, 7);
    ASSERT_EQ(w.waypoints.size(), 2u);
    EXPECT_EQ(w.waypoints[0].frames, 12);
    EXPECT_TRUE(w.codeBefore.empty() && w.codeAfter.empty() && w.start.leadingText.empty());
}

TEST_F(FlybyEditorPanelTest, LeavingThreeDEmptiesTheAimPoints) {
    flight("  waypoint pos=0,0,-0.5 look=0.2,0,0.5 frames=10\n");
    // Checked first, so that the empty list after onNew means the points were removed and not that
    // they were never there.
    EXPECT_FALSE(editor->canvas->aimPoints.isEmpty());
    editor->onNew();
    EXPECT_TRUE(editor->canvas->aimPoints.isEmpty());
    EXPECT_FALSE(editor->mode3d);
    EXPECT_EQ(editor->canvas->points.size(), 1);
}

TEST_F(FlybyEditorPanelTest, UndoDuringAThreeDDragWaits) {
    flight("  waypoint pos=0,0,-0.5 look=0,0,0.5 frames=10\n");
    editor->path3d.start.roll = 4;
    // The roll was set directly in the model. This call reports it as an edit, and the commit
    // after it turns it into the one undo step the test counts.
    editor->on3dPropsEditedFromModel();
    editor->commitUndoState(QString());
    // An index of 0 or more stands for a drag in progress and -1 for none. Undo and delete must
    // both do nothing meanwhile, because either could take away the camera being dragged.
    editor->planView->dragIndex = 1;
    editor->onUndo();
    editor->delete3dPoint(1);
    EXPECT_EQ(editor->undoStack->undoCount(), 1);
    EXPECT_EQ(editor->path3d.waypoints.size(), 1u);
    editor->planView->dragIndex = -1;
    // With the drag over, the same call takes the step back and the roll returns to 0.
    editor->onUndo();
    EXPECT_DOUBLE_EQ(editor->path3d.start.roll, 0);
}

} // namespace

namespace {

TEST_F(FlybyEditorPanelTest, CanvasDragInThreeDMovesTheCameraLive) {
    flight("  waypoint pos=0.2,0,-0.5 look=0.2,0,0.5 frames=10\n");
    FlybyCanvas* c = editor->canvas;
    c->resize(800, 400);
    // Worked out after the resize, because the mapping from image to widget depends on the canvas
    // size.
    const QPointF p = c->imgToWidget(c->points[1].x, c->points[1].y);
    QSignalSpy applied(editor.get(), &FlybyEditor::applyRequested);
    auto send = [&](QEvent::Type t, const QPointF& at, Qt::MouseButtons held) {
        // In Qt a move event names no button of its own; the held ones are passed separately.
        // Press and release do name the left button.
        QMouseEvent e(t, at, c->mapToGlobal(at), t == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(c, &e);
    };
    send(QEvent::MouseButtonPress, p, Qt::LeftButton);
    send(QEvent::MouseMove, p + QPointF(40, 0), Qt::LeftButton);
    // This position is 80 pixels from the press, not from the previous move. If the two moves were
    // added up as 40 and 80, the camera would end at 0.5 instead of 0.4.
    send(QEvent::MouseMove, p + QPointF(80, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, p + QPointF(80, 0), Qt::NoButton);
    // One request for each move is the least expected, so the view follows while the button is
    // still down; the release may add another.
    EXPECT_GE(applied.size(), 2);
    // 80 widget pixels at 0.2 widget pixels per image pixel, in units of the 2000-pixel image height.
    EXPECT_NEAR(editor->path3d.waypoints[0].posX, 0.2 + 400.0 / 2000.0, 1e-9);
    EXPECT_NEAR(editor->path3d.waypoints[0].lookX, 0.4, 1e-9); // the aim travels with the camera
}

} // namespace
