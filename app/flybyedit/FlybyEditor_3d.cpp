// 3-D flight editing: the 3-D panel, the flight projected onto the image canvas and read back from
// it, aiming, adding, inserting and deleting cameras, seeding a new flight, and the partial flight a
// point preview plays.
#include "flybyedit/FlybyEditor.h"

#include "widgets/SliderRow.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// An image 1.0 tall fills this view from 0.5 / 0.5206 = 0.96 world units away, which is why the
// Cam Z row starts at -96 steps of 0.01.
constexpr double kHalfRefTan = 0.5205670505517462; // tan 27.5 deg: half the 55-degree reference view
// Least depth by which the aim must lie beyond the camera, in world units. keepLookAhead restores
// the aim when an edit leaves less than this.
constexpr double kMinLead = 0.08;

// Halves go away from zero on both sides, so 2.5 becomes 3 and -2.5 becomes -3 and positions left
// and right of the centre round alike.
int roundHalfAway(double v) {
    return int(std::round(v));
}

// The step a slider ends up on when it is given v: rounded, then limited to its range. The edit
// handlers compare against this to tell a control the user moved from one that merely shows a
// rounded or limited value.
int shownOn(const QSlider* s, double v) {
    return std::clamp(roundHalfAway(v), s->minimum(), s->maximum());
}

// One scene row: how its slider maps to the flight's field.
struct SceneRow {
    // The three integers below are slider steps, and a step times scale is the number shown: Star
    // depth starts at 160 * 0.01 = 1.60.
    const char* label;
    int min, max, start;
    double scale;
    int decimals;
    bool percent;
    const char* tooltip;
};

// A row's place in this table is its identity: sceneSliders, sceneFieldValue and setSceneField all
// use the same index, so a row that is added or moved must change in all of them. The texts are
// only marked for translation here, under the class's own context, so that tr() in buildPanel3d
// finds them.
const SceneRow kSceneRows[10] = {
    {QT_TRANSLATE_NOOP("FlybyEditor", "Structure 3D"), 0, 100, 20, 0.01, 2, true,
     QT_TRANSLATE_NOOP(
         "FlybyEditor",
         "<html>How much 3D the STRUCTURE gets. Stars are always fully 3D; structure depth is "
         "invented, so it can be dialled back - and past a point that reads better.<br><b>1.00</b> "
         "full volume: real parallax inside the structure, but it distorts as you dolly and "
         "keystones as you turn.<br><b>0.20</b> mostly a photo you move through, with a hint of "
         "internal depth.<br><b>0.00</b> a camera-facing billboard: pure pan and zoom, no "
         "distortion ever, while the stars still fly past it in 3D.</html>")},
    {QT_TRANSLATE_NOOP("FlybyEditor", "Structure depth"), 0, 150, 35, 0.01, 2, false,
     QT_TRANSLATE_NOOP(
         "FlybyEditor",
         "<html>How much world depth the structure's depth map occupies. Larger gives more internal "
         "parallax, but lateral moves run off the edge of the data sooner.</html>")},
    {QT_TRANSLATE_NOOP("FlybyEditor", "Star depth"), 0, 500, 160, 0.01, 2, false,
     QT_TRANSLATE_NOOP(
         "FlybyEditor",
         "<html>How much world depth the STARS occupy. Their 0..1 placement comes from the Star "
         "depth model; this stretches it. Well above the structure's depth is the point: a nebula "
         "is a thin shell and a star field is deep.</html>")},
    {QT_TRANSLATE_NOOP("FlybyEditor", "Cloud thickness"), 0, 100, 10, 0.01, 2, false,
     QT_TRANSLATE_NOOP("FlybyEditor",
                       "<html>Spreads each pixel's light along its own line of sight, making the structure a "
                       "volume rather than a sheet. At 0 the depth map's cliffs return as bright ridges that "
                       "exist nowhere in the source. Too high goes soft.</html>")},
    {QT_TRANSLATE_NOOP("FlybyEditor", "Depth samples"), 1, 32, 10, 1, 0, false,
     QT_TRANSLATE_NOOP(
         "FlybyEditor",
         "<html>How finely the thickness is integrated. Fewer looks grainy; noise falls as "
         "1/sqrt(samples). 10 is comfortable, 4 is fine while scouting camera moves, and it is the "
         "main cost dial for render time.</html>")},
    {QT_TRANSLATE_NOOP("FlybyEditor", "Star plane"), 0, 100, 50, 0.01, 2, true,
     QT_TRANSLATE_NOOP(
         "FlybyEditor",
         "<html>Centre of the star depth distribution, 0 (far) to 1 (near). The app's own default "
         "of 0.90 suits a subtle 2.5D pop but collapses a fly-through field onto one plane, so a "
         "flight wants this nearer the middle.</html>")},
    {QT_TRANSLATE_NOOP("FlybyEditor", "Star spread"), 0, 200, 90, 0.01, 2, true,
     QT_TRANSLATE_NOOP(
         "FlybyEditor",
         "<html>How widely stars scatter around the plane above. Wider means they slide past each "
         "other at more visibly different rates as you fly.</html>")},
    {QT_TRANSLATE_NOOP("FlybyEditor", "Star floatation"), 0, 100, 100, 0.01, 2, true,
     QT_TRANSLATE_NOOP(
         "FlybyEditor",
         "<html>1 uses the model's depth outright; lower blends each star back toward the scene "
         "depth beneath it, which flattens the field toward the structure.</html>")},
    {QT_TRANSLATE_NOOP("FlybyEditor", "Focus blur"), 0, 100, 60, 0.01, 2, true,
     QT_TRANSLATE_NOOP(
         "FlybyEditor",
         "<html>Softens the STRUCTURE as the camera closes on it, leaving the stars sharp.<br><br>"
         "Closing in magnifies the source past its own resolution, and what shows there is sampling "
         "structure rather than detail, so softening it is the truer rendering as well as a "
         "convincing loss of focus. It also covers the distortion a high Structure 3D picks up at "
         "close range, and the layering that Depth samples only partly removes.<br><br>0 turns it "
         "off. The softening is measured against the frame height, so a reduced-resolution preview "
         "and a full export soften by the same visible amount.</html>")},
    {QT_TRANSLATE_NOOP("FlybyEditor", "Blur onset"), 25, 800, 100, 0.01, 2, false,
     QT_TRANSLATE_NOOP(
         "FlybyEditor",
         "<html>How close the camera must get before Focus blur starts, as magnification at the "
         "structure: 1.00 is the opening framing, 3.00 is three times into it.<br><br>Raise it to "
         "hold the blur off until you are deeper in, lower it to start sooner. A smaller source "
         "image runs out of real detail earlier, so it wants a lower value.</html>")},
};

// The slider value the scene row shows for the flight (field / scale; Focus blur also / 0.05).
double sceneFieldValue(const lve::Flight3DPath& f, int row) {
    switch (row) {
    case 0:
        return f.render.structure3d / 0.01;
    case 1:
        return f.scene.depthScale / 0.01;
    case 2:
        return f.scene.starDepthScale / 0.01;
    case 3:
        return f.render.thickness / 0.01;
    case 4:
        // A whole count with a scale of 1, so it is not divided like its neighbours.
        return f.render.samples;
    case 5:
        return f.starPlane / 0.01;
    case 6:
        return f.starRange / 0.01;
    case 7:
        return f.starFloatation / 0.01;
    case 8:
        // The slider's 0 to 1 covers a stored 0 to 0.05: a stored 0.03 gives 0.03 / 0.05 / 0.01 =
        // step 60.
        return f.render.focusBlur / 0.05 / 0.01;
    default:
        return f.render.focusOnset / 0.01;
    }
}

// The inverse of sceneFieldValue, row by row; the two must use the same factors, or a slider would
// jump when the panel is refilled. Focus blur at step 60 stores 60 * 0.01 * 0.05 = 0.03, and Depth
// samples stores the step itself.
void setSceneField(lve::Flight3DPath& f, int row, int slider) {
    const float v = float(slider * 0.01);
    switch (row) {
    case 0:
        f.render.structure3d = v;
        break;
    case 1:
        f.scene.depthScale = v;
        break;
    case 2:
        f.scene.starDepthScale = v;
        break;
    case 3:
        f.render.thickness = v;
        break;
    case 4:
        f.render.samples = slider;
        break;
    case 5:
        f.starPlane = v;
        break;
    case 6:
        f.starRange = v;
        break;
    case 7:
        f.starFloatation = v;
        break;
    case 8:
        f.render.focusBlur = float(slider * 0.01 * 0.05);
        break;
    default:
        f.render.focusOnset = v;
        break;
    }
}

// Index 0 to 2 is the position and 3 to 5 the aim, the order of camRows and camSliders. No range
// check is made, so i must be 0 to 5. setCamField uses the same order.
double camField(const lve::Flight3DWaypoint& c, int i) {
    const double v[6] = {c.posX, c.posY, c.posZ, c.lookX, c.lookY, c.lookZ};
    return v[i];
}

void setCamField(lve::Flight3DWaypoint& c, int i, double value) {
    double* f[6] = {&c.posX, &c.posY, &c.posZ, &c.lookX, &c.lookY, &c.lookZ};
    *f[i] = value;
}

} // namespace

double FlybyEditor::zoomToFov(double zoom) {
    // Keeps a zero zoom out of the division and gives zero and negative values the widest view,
    // where the formula is heading anyway as zoom shrinks.
    if (zoom < 1e-6) return 120.0;
    // Zoom 1 gives 2 * 27.5 = 55 degrees and zoom 2 gives 2 * atan(0.2603), about 29.2. The clamp
    // is the range of the Field of view slider.
    return std::clamp(2.0 * std::atan(kHalfRefTan / zoom) * 180.0 / kPi, 10.0, 120.0);
}

double FlybyEditor::fovToZoom(double fov) {
    // This constant and the next are the formula's own results at 1 and 179 degrees, so the curve
    // has no jump at the limits. They keep the tangent away from 0 and from its pole at 180
    // degrees.
    if (fov < 1.0) return 59.65107562452068;
    if (fov > 179.0) return 0.004542919826390317;
    return kHalfRefTan / std::tan(fov / 2.0 * kPi / 180.0);
}

// Builds both 3-D groups with fixed starting values and leaves them hidden; path3d is not read
// here. load3dPanel later fills the controls from the flight and updateMode3dUi shows the groups.
// The waypoint controls all report to on3dPropsEdited and the scene sliders to on3dSceneEdited,
// neither of which is told which control moved.
void FlybyEditor::buildPanel3d(QWidget* parent, QVBoxLayout* layout) {
    waypointGroup = new QGroupBox(tr("3D waypoint"), parent);
    auto* wl = new QVBoxLayout(waypointGroup);
    nav3dRow = new QWidget(waypointGroup);
    nav3dLayout = new QHBoxLayout(nav3dRow);
    nav3dLayout->setContentsMargins(0, 0, 0, 0);
    nav3dLayout->setSpacing(3);
    title3dLabel = new QLabel(QStringLiteral("-"), nav3dRow);
    title3dLabel->setStyleSheet(QStringLiteral("font-weight:bold;"));
    title3dLabel->setWordWrap(true); // as the point title: the side panel's width is not the title's
    nav3dLayout->addWidget(title3dLabel);
    nav3dLayout->addStretch();
    wl->addWidget(nav3dRow);

    auto props = [this] { on3dPropsEdited(); };
    struct CamRow {
        const char* label;
        int start;
        const char* tip;
    } const camRows[6] = {
        {QT_TR_NOOP("Cam X"), 0,
         QT_TR_NOOP(
             "<html>Camera position across the image, in world units where the image is 1.0 tall. You can "
             "also drag the point on the canvas to set this, which carries the aim along with it; this "
             "slider moves the camera alone, so the framing swings.</html>")},
        {QT_TR_NOOP("Cam Y"), 0,
         QT_TR_NOOP(
             "<html>Camera position up/down. Draggable on the canvas as well, which carries the aim with "
             "it; this slider moves the camera alone.</html>")},
        {QT_TR_NOOP("Cam Z"), -96,
         QT_TR_NOOP(
             "<html>Camera DEPTH. The structure sits between 0 and the scene's Structure depth, so "
             "negative values are in front of it: -0.96 is the distance at which the image exactly fills "
             "a 55 degree frame. Increasing it flies in. This is the axis the canvas cannot show.</html>")},
        {QT_TR_NOOP("Look X"), 0,
         QT_TR_NOOP(
             "<html>What the camera is aimed at. Move it away from the camera's own x/y to look off to one "
             "side. This is the cyan crosshair on the canvas: drag it, or Alt-click anywhere, to aim the "
             "selected waypoint there.</html>")},
        {QT_TR_NOOP("Look Y"), 0,
         QT_TR_NOOP("<html>Aim point, up/down. Also the cyan crosshair on the canvas.</html>")},
        {QT_TR_NOOP("Look Z"), 0,
         QT_TR_NOOP("<html>Depth of the aim point. Keeping it inside the structure's depth range points the "
                    "camera into the scene rather than past it.</html>")},
    };
    // Whole steps of 0.01, so the sliders cover -3.00 to 3.00 world units. A camera outside that
    // range can still exist in path3d; the slider then rests at its end.
    for (int i = 0; i < 6; ++i)
        camSliders[i] = addFloatRow(wl, tr(camRows[i].label), -300, 300, camRows[i].start, 0.01, 2,
                                    waypointGroup, props, false, nullptr, tr(camRows[i].tip));
    fovSlider =
        addFloatRow(wl, tr("Field of view"), 10, 120, 55, 1, 0, waypointGroup, props, false, nullptr,
                    tr("<html>Vertical field of view in degrees. Narrower is a longer lens: it magnifies "
                       "without moving the camera, and flattens the sense of depth. 55 is the reference."
                       "</html>"));
    rollSlider =
        addFloatRow(wl, tr("Roll"), -360, 360, 0, 1, 0, waypointGroup, props, false, nullptr,
                    tr("<html>Rotate the view about the axis it is looking along, in degrees. Absolute, "
                       "not a relative turn.</html>"));
    frames3dSlider =
        addFloatRow(wl, tr("Frames"), 1, 2000, 40, 1, 0, waypointGroup, props, false, nullptr,
                    tr("<html>How many frames the move INTO this waypoint takes. Not used by the start "
                       "camera, which has no move.</html>"));
    auto labelled = [&](const QString& text, QWidget* control, const QString& tip) {
        auto* row = new QHBoxLayout;
        auto* label = new QLabel(text, waypointGroup);
        label->setMinimumWidth(74);
        row->addWidget(label);
        row->addWidget(control, 1);
        control->setToolTip(tip);
        wl->addLayout(row);
    };
    ease3dBox = new QComboBox(waypointGroup);
    // The item's position is the number stored as the waypoint's ease, so the order of these
    // entries must not change.
    ease3dBox->addItems({tr("Linear"), tr("Ease in"), tr("Ease out"), tr("Ease in-out")});
    labelled(
        tr("Ease"), ease3dBox,
        tr("<html>Speed curve of the move into this waypoint. Ease in-out is the most natural for a camera "
           "that starts and stops.</html>"));
    hold3dBox = new QSpinBox(waypointGroup);
    // on3dPropsEdited repeats these limits when it decides whether the hold was edited; change
    // both together.
    hold3dBox->setRange(0, 2000);
    labelled(tr("Hold"), hold3dBox,
             tr("<html>Still frames on arrival, before the next move. Exactly this many - the count is never "
                "rounded up.</html>"));
    // Connected only after the items and the range are in place, so setting up the two controls
    // does not report an edit.
    connect(ease3dBox, &QComboBox::currentIndexChanged, this, &FlybyEditor::on3dPropsEdited);
    connect(hold3dBox, &QSpinBox::valueChanged, this, &FlybyEditor::on3dPropsEdited);
    alignSliderLabels(waypointGroup);
    layout->addWidget(waypointGroup);

    sceneGroup = new QGroupBox(tr("3D scene"), parent);
    sceneGroup->setToolTip(
        tr("<html>These apply to the WHOLE flight, not to one waypoint: the scene cannot change "
           "shape mid-flight.</html>"));
    auto* sl = new QVBoxLayout(sceneGroup);
    for (int i = 0; i < 10; ++i) {
        const SceneRow& r = kSceneRows[i];
        // Only rows marked percent hand over the refreshers list.
        sceneSliders[i] = addFloatRow(
            sl, tr(r.label), r.min, r.max, r.start, r.scale, r.decimals, sceneGroup,
            [this] { on3dSceneEdited(); }, r.percent, r.percent ? &refreshers : nullptr, tr(r.tooltip));
    }
    alignSliderLabels(sceneGroup);
    layout->addWidget(sceneGroup);
    waypointGroup->hide();
    sceneGroup->hide();
}

// Brings the window in line with mode3d, path3d and selected3d, so these must be set first. It can
// run at any time after a change: in 3-D mode it also refills the panel, and most controls are
// checked for null.
void FlybyEditor::updateMode3dUi() {
    reparentNavRow();
    if (pointGroup) pointGroup->setVisible(!mode3d);
    if (waypointGroup) waypointGroup->setVisible(mode3d);
    if (sceneGroup) sceneGroup->setVisible(mode3d);
    if (canvas) {
        canvas->pointPathMode = !mode3d;
        // Aim marks belong to a 3-D flight alone. Clearing them together with the drag flag ends
        // an aim drag whose mark has just gone.
        if (!mode3d && !canvas->aimPoints.isEmpty()) {
            canvas->aimPoints.clear();
            canvas->aimDragging = false;
            canvas->update();
        }
    }
    // Index 0 is the start camera, which a flight cannot do without.
    if (deleteButton) deleteButton->setEnabled(!mode3d || selected3d > 0);
    if (planView) {
        planView->setVisible(mode3d);
        const int w = canvas ? canvas->imageWidth : 0;
        const int h = canvas ? canvas->imageHeight : 0;
        // The depth view gets a pointer to the member path3d, not a copy, so later edits need only
        // an update() to show. Without an image size the aspect falls back to 1, which avoids a
        // division by zero.
        planView->setPath(mode3d ? &path3d : nullptr, (w >= 1 && h >= 1) ? double(w) / h : 1.0);
    }
    if (convertButton) convertButton->setEnabled(!mode3d);
    if (sccButton) sccButton->setEnabled(!mode3d);
    // With the start camera alone there is no move to preview.
    if (previewButton) previewButton->setEnabled(!mode3d || !path3d.waypoints.empty());
    if (mode3d) {
        load3dPanel(selected3d);
        hintLabel->setText(
            tr("3D flight path. On the image, drag a camera across the frame. In the depth view "
               "below it, drag for depth, double-click to add a waypoint and Del to remove one - "
               "depth is the axis the image cannot show, and for a fly-in it is where most of the "
               "motion is."));
    } else if (hintLabel) {
        hintLabel->setText(
            tr("Click the image to drop path points. Drag a point to move it. Click a point to edit "
               "it here."));
    }
}

// Shows one camera in the panel. Index 0 is path3d.start and index i is waypoints[i - 1], a
// numbering used throughout the 3-D code; titles count from 1, so index 2 reads "Waypoint #3". An
// index out of range is limited, and the result becomes the selection even when the panel has not
// been built.
void FlybyEditor::load3dPanel(int index) {
    const int n = int(path3d.waypoints.size());
    index = std::clamp(index, 0, n);
    selected3d = index;
    if (!waypointGroup) return;
    // The setValue calls below fire the change signals. While this flag is up the edit handlers
    // return at once; otherwise a half-filled panel would be written back into the flight.
    QScopedValueRollback<bool> filling(fillingPanel, true);
    const lve::Flight3DWaypoint& c = index == 0 ? path3d.start : path3d.waypoints[size_t(index - 1)];
    title3dLabel->setText(index == 0 ? tr("Start camera (#1)") : tr("Waypoint #%1").arg(index + 1));
    for (int i = 0; i < 6; ++i) camSliders[i]->setValue(roundHalfAway(camField(c, i) / 0.01));
    fovSlider->setValue(roundHalfAway(c.fov));
    rollSlider->setValue(roundHalfAway(c.roll));
    frames3dSlider->setValue(c.frames);
    ease3dBox->setCurrentIndex(std::clamp(c.ease, 0, 3));
    // The start camera's still frames are kept on the path as startHold, not in the camera's own
    // hold field.
    hold3dBox->setValue(index == 0 ? path3d.startHold : c.hold);
    // Frames and ease describe the move into a camera, and nothing leads into the start.
    setSliderRowEnabled(frames3dSlider, index > 0);
    ease3dBox->setEnabled(index > 0);
    for (int i = 0; i < 10; ++i) sceneSliders[i]->setValue(roundHalfAway(sceneFieldValue(path3d, i)));
    if (deleteButton && mode3d) deleteButton->setEnabled(index > 0);
}

// Keeps the aim in front of the camera after an edit; returns true when it had to move the aim.
// The old offset from camera to aim is carried to the new position, so the view direction stays.
// With the camera at z -0.96 and the aim at 0, moving the camera to 0.10 leaves a lead of -0.10,
// so the aim goes to 0.10 + 0.96 = 1.06.
bool FlybyEditor::keepLookAhead(lve::Flight3DWaypoint& c, const lve::Flight3DWaypoint& before) {
    if (c.lookZ - c.posZ >= kMinLead) return false;
    c.lookX = c.posX + (before.lookX - before.posX);
    c.lookY = c.posY + (before.lookY - before.posY);
    // An old lead that was itself too short is raised to the minimum, so the result meets the rule
    // in either case.
    c.lookZ = c.posZ + std::max(kMinLead, before.lookZ - before.posZ);
    return true;
}

// Writes the panel back into the selected camera, then redraws both views and sends the script.
// The order matters: the camera fields come first, then the aim correction, which needs the camera
// as it was before them.
void FlybyEditor::on3dPropsEdited() {
    const int n = int(path3d.waypoints.size());
    if (fillingPanel || !mode3d || selected3d < 0 || selected3d > n) return;
    lve::Flight3DWaypoint& c = selected3d == 0 ? path3d.start : path3d.waypoints[size_t(selected3d - 1)];
    // A copy, not a reference, because the loop below changes c and keepLookAhead needs the old
    // offset.
    const lve::Flight3DWaypoint before = c;
    // Only a control that no longer shows what load3dPanel gave it is written back, so a camera placed
    // on the canvas keeps its exact position when another value changes.
    for (int i = 0; i < 6; ++i)
        if (camSliders[i]->value() != shownOn(camSliders[i], camField(c, i) / 0.01))
            setCamField(c, i, camSliders[i]->value() * 0.01);
    if (keepLookAhead(c, before)) {
        // Rows 3 to 5 are the aim. Their signals are blocked because the new values are already in
        // c, and each setValue would otherwise run this handler again from inside itself.
        for (int i = 3; i < 6; ++i) {
            const QSignalBlocker block(camSliders[i]);
            camSliders[i]->setValue(roundHalfAway(camField(c, i) / 0.01));
        }
    }
    // A view of 54.6 degrees is shown as 55 and stays 54.6 until the slider leaves 55.
    if (fovSlider->value() != shownOn(fovSlider, c.fov)) c.fov = fovSlider->value();
    if (rollSlider->value() != shownOn(rollSlider, c.roll)) c.roll = rollSlider->value();
    if (selected3d > 0) {
        if (frames3dSlider->value() != shownOn(frames3dSlider, c.frames)) c.frames = frames3dSlider->value();
        if (ease3dBox->currentIndex() != std::clamp(c.ease, 0, 3)) c.ease = ease3dBox->currentIndex();
        if (hold3dBox->value() != std::clamp(c.hold, 0, 2000)) c.hold = hold3dBox->value();
    } else if (hold3dBox->value() != std::clamp(path3d.startHold, 0, 2000)) {
        path3d.startHold = hold3dBox->value();
    }
    showPath3dOnCanvas();
    if (planView) {
        planView->setSelected(selected3d);
        planView->update();
    }
    refreshStatus();
    pushLiveSync();
}

// Writes changed scene rows into the flight. All ten rows are compared because the callback does
// not say which slider moved. The canvas is not redrawn, since nothing it draws from the flight
// depends on the scene values.
void FlybyEditor::on3dSceneEdited() {
    if (fillingPanel || !mode3d) return;
    for (int i = 0; i < 10; ++i) {
        const int v = sceneSliders[i]->value();
        // A value the slider cannot show (a depth scale of 2.0 from text) stays until its own row moves.
        if (v != shownOn(sceneSliders[i], sceneFieldValue(path3d, i))) setSceneField(path3d, i, v);
    }
    if (planView) planView->update();
    refreshStatus();
    pushLiveSync();
}

// For a change already made in path3d itself: the views, the status and the script follow it, and
// no control is read.
void FlybyEditor::on3dPropsEditedFromModel() {
    showPath3dOnCanvas();
    if (planView) planView->update();
    refreshStatus();
    pushLiveSync();
}

// Rebuilds the canvas points from the flight, one per camera and in the same order, so a canvas
// index is also a flight index. This is a projection: depth is not shown, and path3d remains the
// real data. canvasToPath3d is the way back.
void FlybyEditor::showPath3dOnCanvas() {
    if (!canvas) return;
    // Keeps the rebuild from being reported by the canvas as an edit by the user.
    const QSignalBlocker block(canvas);
    canvas->resetPath();
    const int W = canvas->imageWidth, H = canvas->imageHeight;
    if (W < 1 || H < 1) return;
    canvas->points.clear();
    QList<QPointF> aims;
    const int n = int(path3d.waypoints.size());
    for (int i = 0; i <= n; ++i) {
        const lve::Flight3DWaypoint& c = i == 0 ? path3d.start : path3d.waypoints[size_t(i - 1)];
        FlybyKeyframe k;
        // World units have their origin at the image centre and the image height as 1.0, so both
        // axes scale by H. On a 1600 x 1000 image a posX of 0.25 lands at 0.25 * 1000 + 800 =
        // 1050.
        k.x = c.posX * H + W / 2.0;
        k.y = c.posY * H + H / 2.0;
        k.move = i == 0 ? flybymove::Stay : flybymove::FlyIn;
        k.frames = i == 0 ? 0 : c.frames;
        // The canvas knows zoom, not angle: 55 degrees becomes zoom 1, and a narrower view becomes
        // a larger zoom.
        k.zoom = fovToZoom(c.fov);
        k.warp = 30;
        k.ease = c.ease;
        k.hold = c.hold;
        k.roll = {true, c.roll};
        canvas->points.append(k);
        // One aim for each point, in the same order, on the same scale.
        aims.append(QPointF(c.lookX * H + W / 2.0, c.lookY * H + H / 2.0));
    }
    canvas->setSelected(std::clamp(selected3d, 0, int(canvas->points.size()) - 1));
    canvas->setAimPoints(aims);
    canvas->update();
}

// Takes position, view angle and roll from the canvas points back into the flight. Depth, frames,
// ease and hold are left alone, because the canvas cannot change the first and path3d holds the
// rest. It relies on points and cameras having the same order.
void FlybyEditor::canvasToPath3d() {
    if (!canvas) return;
    const int W = canvas->imageWidth, H = canvas->imageHeight;
    if (W < 1 || H < 1 || canvas->points.isEmpty()) return;
    // Stops at the shorter of the two lists, so a point without a camera is ignored and a camera
    // without a point stays as it is.
    const int last = std::min(int(path3d.waypoints.size()), int(canvas->points.size()) - 1);
    for (int k = 0; k <= last; ++k) {
        lve::Flight3DWaypoint& c = k == 0 ? path3d.start : path3d.waypoints[size_t(k - 1)];
        const FlybyKeyframe& p = canvas->points.at(k);
        const double x = (p.x - W / 2.0) / H;
        const double y = (p.y - H / 2.0) / H;
        // The aim moves by as much as the camera, which keeps the framing: posX from 0 to 0.1
        // takes lookX from 0.05 to 0.15. This must come before posX and posY are overwritten, as
        // the shift is measured from their old values.
        c.lookX += x - c.posX;
        c.lookY += y - c.posY;
        c.posX = x;
        c.posY = y;
        c.fov = zoomToFov(p.zoom);
        if (p.roll.set) c.roll = std::clamp(p.roll.value, -360.0, 360.0);
    }
}

// Aims the selected camera at an image position. Only lookX and lookY change, so the depth between
// camera and aim stays the same and keepLookAhead is not needed.
void FlybyEditor::set3dAimAt(double ix, double iy) {
    const int n = int(path3d.waypoints.size());
    if (!mode3d || !canvas || selected3d < 0 || selected3d > n) return;
    const int W = canvas->imageWidth, H = canvas->imageHeight;
    if (W < 1 || H < 1) return;
    lve::Flight3DWaypoint& c = selected3d == 0 ? path3d.start : path3d.waypoints[size_t(selected3d - 1)];
    c.lookX = (ix - W / 2.0) / H;
    c.lookY = (iy - H / 2.0) / H;
    showPath3dOnCanvas();
    if (planView) planView->update();
    refreshStatus();
    pushLiveSync();
}

// Adds a camera straight after the selected one, as a copy of it at the clicked position. Depth,
// aim, view, roll and ease are inherited, so the new camera looks at the same spot from another
// place.
void FlybyEditor::add3dPointAt(double ix, double iy) {
    if (!mode3d || !canvas) return;
    const int W = canvas->imageWidth, H = canvas->imageHeight;
    if (W < 1 || H < 1) return;
    const int n = int(path3d.waypoints.size());
    const int k = std::max(0, std::min(selected3d, n));
    const lve::Flight3DWaypoint& base = k == 0 ? path3d.start : path3d.waypoints[size_t(k - 1)];
    // Copied before the insert, which may move the vector's storage and leave base dangling.
    lve::Flight3DWaypoint w = base;
    // The text and the still frames stay with the camera they came from and are not doubled.
    w.leadingText.clear();
    w.hold = 0;
    w.posX = (ix - W / 2.0) / H;
    w.posY = (iy - H / 2.0) / H;
    // The first waypoint has no earlier move to take its length from, so it gets 40 frames, as in
    // a new flight.
    if (k == 0 && n == 0) w.frames = 40;
    // Vector slot k is flight index k + 1. With camera 2 selected, the new one goes into slot 2
    // and becomes camera 3, and the later ones move up by one.
    path3d.waypoints.insert(path3d.waypoints.begin() + k, w);
    selected3d = k + 1;
    showPath3dOnCanvas();
    if (planView) {
        planView->setSelected(selected3d);
        planView->update();
    }
    load3dPanel(selected3d);
    updateMode3dUi();
    refreshStatus();
    pushLiveSync();
}

// Splits the move from camera seg to camera seg + 1 at fraction t. Across the image the new camera
// goes where the user clicked; depth, aim, view and roll are blended between the two ends. The
// last camera starts no move, so seg equal to n is refused.
void FlybyEditor::insert3dPointOnSegment(int seg, double t, double ix, double iy) {
    const int n = int(path3d.waypoints.size());
    if (!mode3d || !canvas || seg < 0 || seg >= n) return;
    const int W = canvas->imageWidth, H = canvas->imageHeight;
    if (W < 1 || H < 1) return;
    t = std::clamp(t, 0.0, 1.0);
    const lve::Flight3DWaypoint& A = seg == 0 ? path3d.start : path3d.waypoints[size_t(seg - 1)];
    lve::Flight3DWaypoint& B = path3d.waypoints[size_t(seg)];
    // Starting from B passes on its ease, so both halves keep the speed curve the move had. B's
    // hold stays with B, since the flight still arrives there.
    lve::Flight3DWaypoint w = B;
    w.leadingText.clear();
    w.hold = 0;
    w.posX = (ix - W / 2.0) / H;
    w.posY = (iy - H / 2.0) / H;
    auto lerp = [t](double a, double b) { return a + t * (b - a); };
    w.posZ = lerp(A.posZ, B.posZ);
    w.lookX = lerp(A.lookX, B.lookX);
    w.lookY = lerp(A.lookY, B.lookY);
    w.lookZ = lerp(A.lookZ, B.lookZ);
    w.fov = lerp(A.fov, B.fov);
    w.roll = lerp(A.roll, B.roll);
    // The two halves share the old length, with at least one frame each. 40 frames at t 0.25
    // become 10 and 30, and at t 1 they become 39 and 1. A move of one frame counts as two, so it
    // grows to 1 and 1.
    const int S = std::max(2, B.frames);
    const int U = std::max(1, roundHalfAway(S * t));
    w.frames = U < S ? U : S - 1;
    B.frames = U < S ? S - U : 1;
    // B's frames must be set before this line: the insert can move the storage, after which A and
    // B may no longer be used.
    path3d.waypoints.insert(path3d.waypoints.begin() + seg, w);
    selected3d = seg + 1;
    showPath3dOnCanvas();
    if (planView) {
        planView->setSelected(selected3d);
        planView->update();
    }
    load3dPanel(selected3d);
    updateMode3dUi();
    refreshStatus();
    pushLiveSync();
}

void FlybyEditor::delete3dPoint(int index) {
    const int n = int(path3d.waypoints.size());
    if (!mode3d || index < 1 || index > n) return;
    // A drag holds its camera by index; deleting under it waits for the release.
    if (dragInProgress()) return;
    path3d.waypoints.erase(path3d.waypoints.begin() + (index - 1));
    // The camera that followed takes over the index and is selected. After deleting the last of
    // three waypoints the selection falls to index 2, and after deleting the only one to the start
    // camera.
    selected3d = std::min(index, int(path3d.waypoints.size()));
    showPath3dOnCanvas();
    if (planView) {
        planView->setSelected(selected3d);
        planView->update();
    }
    load3dPanel(selected3d);
    updateMode3dUi();
    refreshStatus();
    pushLiveSync();
}

// Builds the flight from fixed values, without touching the editor. The scene numbers equal the
// starting steps of the matching sliders, for example 0.35 for step 35. The two blur settings are
// not set here and keep the defaults of their type.
lve::Flight3DPath FlybyEditor::newFlight3DPath(int fps) {
    lve::Flight3DPath path;
    path.fps = fps;
    path.render.structure3d = 0.2f;
    path.scene.depthScale = 0.35f;
    path.scene.starDepthScale = 1.6f;
    path.render.thickness = 0.1f;
    path.render.samples = 10;
    path.starPlane = 0.5f;
    path.starRange = 0.9f;
    path.starFloatation = 1.0f;
    lve::Flight3DWaypoint start;
    start.posX = 0;
    start.posY = 0;
    // In front of the structure, which begins at depth 0, and aimed straight at its centre.
    start.posZ = -double(path.scene.refDist);
    start.lookX = start.lookY = start.lookZ = 0;
    start.fov = 55;
    start.roll = 0;
    start.frames = 40;
    start.ease = 3;
    start.hold = 0;
    path.start = start;
    path.startHold = 10;
    lve::Flight3DWaypoint w;
    w.posX = 0;
    w.posY = 0;
    // The camera glides in along the axis to -0.55 with the aim at 0.05, a lead of 0.60 and so
    // well above the 0.08 that keepLookAhead asks for.
    w.posZ = -0.55;
    w.lookX = 0;
    w.lookY = 0;
    w.lookZ = 0.05;
    w.fov = 55;
    w.roll = 0;
    w.frames = 40;
    w.ease = 3;
    w.hold = 6;
    path.waypoints.push_back(w);
    return path;
}

// Replaces whatever path is loaded with the new flight. It asks first only when there is something
// to lose: a 3-D flight with a waypoint, or a point path with more than one point. Cancel returns
// before anything has changed.
void FlybyEditor::onNew3DFlight() {
    const QString title = tr("New 3D flight");
    if (mode3d && !path3d.waypoints.empty()) {
        if (!prompts.confirm(this, title, tr("This replaces the 3D flight path you have now.\n\nContinue?")))
            return;
    } else if (!mode3d && canvasPointCount() > 1) {
        if (!prompts.confirm(
                this, title,
                tr("This replaces the flyby path you have now with a new 3D flight.\n\nA path is "
                   "either an ordinary flyby or a 3D flight - the two cannot be mixed.\n\n"
                   "Continue?")))
            return;
    }
    path3d = newFlight3DPath(fpsBox ? std::max(1, fpsBox->value()) : 24);
    // Must be set before the calls below, since updateMode3dUi chooses the panel by it.
    mode3d = true;
    refreshWiggleArrows();
    handedOff = true;
    selected3d = 0;
    // The code kept around the old path goes with it, so none of it is carried into the new
    // flight.
    preBlockCode.clear();
    postBlockCode.clear();
    showPath3dOnCanvas();
    updateMode3dUi();
    refreshStatus();
    pushLiveSync();
}

// Cuts cameras from..to out as a flight of their own, with 0 as the start camera. Camera from
// becomes the new start. With four waypoints, from 2 and to 3 give camera 2 as start and camera 3
// as the only waypoint. If to is not beyond from, only the start remains. The scene values are
// copied whole, as they apply to the entire flight.
lve::Flight3DPath FlybyEditor::windowed3dPath(int from, int to) const {
    lve::Flight3DPath w;
    w.scene = path3d.scene;
    w.render = path3d.render;
    w.starPlane = path3d.starPlane;
    w.starRange = path3d.starRange;
    w.starFloatation = path3d.starFloatation;
    w.fps = path3d.fps;
    const int n = int(path3d.waypoints.size());
    const int last = std::min(to, n);
    const int first = std::clamp(from, 0, n);
    const lve::Flight3DWaypoint& s = first == 0 ? path3d.start : path3d.waypoints[size_t(first - 1)];
    w.start = s;
    w.start.leadingText.clear();
    // A waypoint that becomes the start must bring its still frames along in startHold, where a
    // start camera keeps them.
    w.startHold = first > 0 ? s.hold : path3d.startHold;
    for (int i = first + 1; i <= last; ++i) w.waypoints.push_back(path3d.waypoints[size_t(i - 1)]);
    return w;
}

// The data lives in the depth view alone; without that view it is dropped, and
// occupancyForSelftest then returns an empty one.
void FlybyEditor::setOccupancy(const FlybyPlanView::Occupancy& occupancy) {
    if (!planView) return;
    planView->occupancy = occupancy;
    planView->update();
}

FlybyPlanView::Occupancy FlybyEditor::occupancyForSelftest() const {
    if (!planView) return FlybyPlanView::Occupancy();
    return planView->occupancy;
}
