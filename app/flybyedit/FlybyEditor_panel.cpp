// The point panel (filled from the selected point, written back one field at a time), the status
// line, a new path, playback and the point preview, and the settings the main window hands in.
#include "flybyedit/FlybyEditor.h"

#include "AppSettings.h"
#include "lv_flyby_script.h"
#include "widgets/SliderRow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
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

// Keeps the editor's widgets and its path data in step, for a 2D path held in canvas->points and a
// 3D path held in path3d; mode3d decides which one a method works on. A selection change fills the
// panel from the point, and an edit travels back through onPropsEdited, which refills the panel,
// refreshes the status line and pushes the live sync. The flag fillingPanel keeps the filling
// itself from being taken for an edit. Each OptBinding ties one option row to the FlybyKeyframe
// field it shows, so reading and writing walk the same table. Playback and preview hand script
// text to the outside by signal.
struct OptBinding {
    FlybyEditor::OptRow* row;
    FlybyOpt FlybyKeyframe::*field;
};

namespace {

// Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3. Filling and comparing both round
// through here, which keeps an untouched slider equal to its expected position.
int roundHalfAway(double v) {
    return int(std::round(v));
}

// What a slider shows for a value: the value rounded half away from zero, within its range.
int shownOn(const QSlider* s, double v) {
    // The clamp mirrors what QSlider::setValue does with an out-of-range value: 3000 on a slider
    // that ends at 2000 is expected to read 2000, so it does not count as an edit.
    return std::clamp(roundHalfAway(v), s->minimum(), s->maximum());
}

} // namespace

// The pointers refer to this editor's own rows, so the table is built on demand and must not
// outlive the editor. Row j of beforeRows and afterRows holds sway, amp, period and fps in that
// order; loadPanel relies on index 3 being fps.
std::vector<OptBinding> FlybyEditor::optBindings() {
    return {
        {&rollRow, &FlybyKeyframe::roll},
        {&beforeRows[0], &FlybyKeyframe::sway_before},
        {&beforeRows[1], &FlybyKeyframe::amp_before},
        {&beforeRows[2], &FlybyKeyframe::period_before},
        {&beforeRows[3], &FlybyKeyframe::fps_before},
        {&afterRows[0], &FlybyKeyframe::sway_after},
        {&afterRows[1], &FlybyKeyframe::amp_after},
        {&afterRows[2], &FlybyKeyframe::period_after},
        {&afterRows[3], &FlybyKeyframe::fps_after},
    };
}

void FlybyEditor::onSelectionChanged(int index) {
    if (mode3d) {
        load3dPanel(index);
        if (planView) planView->setSelected(index);
    } else {
        loadPanel(index);
    }
}

void FlybyEditor::onModelChanged() {
    if (mode3d) {
        // Runs before refreshStatus, which in 3D counts frames and warnings from path3d and not
        // from the canvas.
        canvasToPath3d();
        if (planView) planView->update();
    }
    refreshStatus();
    pushLiveSync();
}

void FlybyEditor::loadPanel(int i) {
    if (mode3d || !canvas) return;
    // With no valid index only the label changes and the controls keep their old contents.
    // onPropsEdited makes the same range check, so those leftovers are not written to a point.
    if (i < 0 || i >= canvas->points.size()) {
        pointLabel->setText(tr("No point selected"));
        return;
    }
    // Setting the controls below can emit change signals while the panel is half filled.
    // onPropsEdited returns while this flag is set, and the rollback restores it on leaving the
    // function.
    QScopedValueRollback<bool> filling(fillingPanel, true);
    const FlybyKeyframe& k = canvas->points.at(i);
    if (i == 0)
        pointLabel->setText(
            tr("Start point (#1)  -  %1, %2 px").arg(roundHalfAway(k.x)).arg(roundHalfAway(k.y)));
    else
        pointLabel->setText(
            tr("Point #%1  -  %2, %3 px").arg(i + 1).arg(roundHalfAway(k.x)).arg(roundHalfAway(k.y)));
    actionBox->setCurrentIndex(std::clamp(k.move, 0, 4));
    framesSlider->setValue(k.frames);
    // The slider counts hundredths, so a zoom of 1.25 sits at 125.
    zoomSlider->setValue(roundHalfAway(k.zoom / 0.01));
    warpSlider->setValue(k.warp);
    easeBox->setCurrentIndex(std::clamp(k.ease, 0, 3));
    holdBox->setValue(k.hold);
    for (const OptBinding& b : optBindings()) {
        const FlybyOpt& o = k.*(b.field);
        b.row->check->setChecked(o.set);
        // An option that is off and holds 0 shows the row's default, giving a useful starting
        // value once it is ticked. An option that is on with 0 shows a real 0.
        const double v = (!o.set && o.value == 0.0) ? b.row->defaultValue : o.value;
        b.row->slider->setValue(roundHalfAway(v / b.row->step));
        b.row->slider->setEnabled(o.set);
    }
    const bool start = i == 0;
    actionBox->setVisible(!start);
    actionLabel->setVisible(!start);
    deleteButton->setEnabled(!start);
    // Sliders are enabled by what the move uses. The start point has no move into it, so it keeps
    // zoom but loses warp and frames.
    setSliderRowEnabled(zoomSlider, start || k.move == flybymove::FlyIn || k.move == flybymove::ZoomTo);
    setSliderRowEnabled(warpSlider, !start && (k.move == flybymove::FlyTo || k.move == flybymove::FlyIn));
    setSliderRowEnabled(framesSlider, !start && k.move != flybymove::Stay);
    beforeGroup->setTitle(start ? tr("Initial wiggle / timing") : tr("During move"));
    afterGroup->setVisible(!start);
    copyUpButton->setVisible(!start);
    copyDownButton->setVisible(!start);
    // For the start point the before group serves as the initial wiggle, without its fps row.
    beforeRows[3].check->setVisible(!start);
    beforeRows[3].slider->setVisible(!start);
    beforeRows[3].edit->setVisible(!start);
}

void FlybyEditor::onPropsEdited() {
    if (fillingPanel || mode3d || !canvas) return;
    const int i = canvas->selected;
    if (i < 0 || i >= canvas->points.size()) return;
    FlybyKeyframe& k = canvas->points[i];
    // Only a control that no longer shows what loadPanel gave it is written back: writing every control
    // would round or clamp the other fields to what their controls can show (3000 frames would become
    // 2000, a dragged position would snap to the slider's steps).
    if (actionBox->currentIndex() != std::clamp(k.move, 0, 4)) k.move = actionBox->currentIndex();
    if (framesSlider->value() != shownOn(framesSlider, k.frames)) k.frames = framesSlider->value();
    // A stored zoom of 1.234 shows as 123 and stays 1.234 while the slider remains there; moving
    // it to 130 stores 1.3.
    if (zoomSlider->value() != shownOn(zoomSlider, k.zoom / 0.01)) k.zoom = zoomSlider->value() * 0.01;
    if (warpSlider->value() != shownOn(warpSlider, k.warp)) k.warp = warpSlider->value();
    if (easeBox->currentIndex() != std::clamp(k.ease, 0, 3)) k.ease = easeBox->currentIndex();
    if (holdBox->value() != std::clamp(k.hold, holdBox->minimum(), holdBox->maximum()))
        k.hold = holdBox->value();
    for (const OptBinding& b : optBindings()) {
        FlybyOpt& o = k.*(b.field);
        // Must repeat the default rule of loadPanel exactly, and be worked out before o.set
        // changes below. Otherwise an untouched row showing its default would look edited.
        const double shown = (!o.set && o.value == 0.0) ? b.row->defaultValue : o.value;
        const bool checkChanged = b.row->check->isChecked() != o.set;
        const bool valueChanged = b.row->slider->value() != shownOn(b.row->slider, shown / b.row->step);
        if (checkChanged) o.set = b.row->check->isChecked();
        // A toggled check also stores the shown value. With a step of 0.5 and a default of 3, the
        // slider stands at 6, and ticking the row stores 3.0 in place of the 0 held before.
        if (checkChanged || valueChanged) o.value = b.row->slider->value() * b.row->step;
    }
    // Refilling brings the enabled sliders and rows in line with a changed move or check.
    loadPanel(i);
    canvas->update();
    refreshStatus();
    pushLiveSync();
}

// With down set, the before options overwrite the after ones of the same point; otherwise the
// reverse. The arrays pair up by index, and each copy takes the whole FlybyOpt, so an option that
// is off switches its partner off too.
void FlybyEditor::copyWiggle(bool down) {
    if (!canvas || canvas->selected < 0 || canvas->selected >= canvas->points.size()) return;
    FlybyKeyframe& k = canvas->points[canvas->selected];
    FlybyOpt* before[] = {&k.sway_before, &k.amp_before, &k.period_before, &k.fps_before};
    FlybyOpt* after[] = {&k.sway_after, &k.amp_after, &k.period_after, &k.fps_after};
    for (int j = 0; j < 4; ++j) {
        if (down)
            *after[j] = *before[j];
        else
            *before[j] = *after[j];
    }
    loadPanel(canvas->selected);
    canvas->update();
    refreshStatus();
    pushLiveSync();
}

void FlybyEditor::refreshStatus() {
    if (!statusLabel) return;
    if (mode3d) {
        std::vector<lve::Camera3D> cameras;
        // The path is expanded in full just to count its cameras, one per frame. At 24 fps, 120
        // cameras read as 5.0 s.
        lve::expandFlight3DPath(path3d, cameras, nullptr);
        // Keeps the division below from running with a zero or negative rate.
        const int fps = std::max(1, path3d.fps);
        // The start is not among the waypoints, hence the extra one in the count.
        QString text = tr("%1 waypoints  -  %2 frames  (~%3 s)")
                           .arg(path3d.waypoints.size() + 1)
                           .arg(cameras.size())
                           .arg(double(cameras.size()) / fps, 0, 'f', 1);
        const std::vector<std::string> warnings = lve::checkFlight3DPath(path3d);
        if (!warnings.empty()) {
            // Only the first warning is spelled out; three warnings show the first and "(+2
            // more)".
            text += tr("   Warning - %1").arg(QString::fromStdString(warnings.front()));
            if (warnings.size() > 1) text += tr(" (+%1 more)").arg(warnings.size() - 1);
        }
        statusLabel->setText(text);
        return;
    }
    const QString script = buildScript(0, false, -1);
    if (script.isEmpty()) {
        statusLabel->setText(tr("No path yet."));
        return;
    }
    std::vector<lve::LVFlybyError> diagnostics;
    int frames = 0;
    double seconds = 0.0;
    const bool ok = lve::LVFlybyScript::Validate(
        script.toStdString(), canvas ? canvas->imageWidth : 0, canvas ? canvas->imageHeight : 0,
        fpsBox ? fpsBox->value() : 24, diagnostics, &frames, &seconds, 0, 0);
    // Counts appear only when validation succeeds without any diagnostic. A single diagnostic
    // replaces them, even if ok is true, and the last branch covers a failure that gave no
    // message.
    if (ok && diagnostics.empty())
        statusLabel->setText(tr("%1 points  -  %2 frames  (~%3 s)")
                                 .arg(canvasPointCount())
                                 .arg(frames)
                                 .arg(seconds, 0, 'f', 1));
    else if (!diagnostics.empty())
        statusLabel->setText(tr("Error: %1").arg(QString::fromStdString(diagnostics.front().message)));
    else
        statusLabel->setText(tr("Error: %1").arg(tr("invalid path")));
}

void FlybyEditor::onNew() {
    handedOff = false;
    // Has to be cleared before loadPanel at the end, which returns at once in 3D mode.
    mode3d = false;
    path3d = lve::Flight3DPath();
    updateMode3dUi();
    preBlockCode.clear();
    postBlockCode.clear();
    if (canvas) canvas->resetPath();
    loadPanel(0);
}

void FlybyEditor::onPlay() {
    emit applyRequested(fullScript(), true);
}

void FlybyEditor::onPlayPointPreview() {
    const bool toEnd = appcfg::playPointPreviewToEnd();
    const int ahead = appcfg::playPointPreviewAhead();
    if (mode3d) {
        const int n = int(path3d.waypoints.size());
        if (n == 0) {
            onPlay();
            return;
        }
        // Index 0 is the start and n the last waypoint, so the clamp also turns a selection of -1
        // into the start.
        const int s = std::clamp(selected3d, 0, n);
        const int from = s > 0 ? s - 1 : 0;
        const int to = toEnd ? n : std::min(s + ahead, n);
        emit previewFromHereRequested(
            QString::fromStdString(lve::writeFlight3DPath(windowed3dPath(from, to))), from);
        return;
    }
    if (!canvas) return;
    const int s = canvas->selected;
    const int last = int(canvas->points.size()) - 1;
    if (s < 0 || s > last) return;
    // Begins one point early so that the move into the selected point is seen. With point 4
    // selected, 2 ahead and a last index of 9, the preview runs from 3 to 6. The signal carries
    // from as well, telling the receiver which point the shortened script begins at.
    const int from = s > 0 ? s - 1 : 0;
    const int to = toEnd ? last : std::min(s + ahead, last);
    emit previewFromHereRequested(buildScript(from, false, to), from);
}

void FlybyEditor::onPlayPointPreviewSettings() {
    QDialog dialog(this);
    dialog.setWindowTitle(tr("Play point preview"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(16, 14, 16, 12);
    layout->setSpacing(10);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Points ahead:"), &dialog));
    auto* spin = new QSpinBox(&dialog);
    spin->setObjectName(QStringLiteral("pointsAhead"));
    spin->setRange(1, 20);
    spin->setValue(appcfg::playPointPreviewAhead());
    spin->setToolTip(
        tr("<html>How many points after the selected one the preview renders before stopping. The "
           "preview always enters from the arrival of the point before the selected one, so you see "
           "the move into it as well.</html>"));
    row->addWidget(spin);
    row->addStretch();
    layout->addLayout(row);
    auto* check = new QCheckBox(tr("Play until the end"), &dialog);
    check->setObjectName(QStringLiteral("toEnd"));
    check->setChecked(appcfg::playPointPreviewToEnd());
    check->setToolTip(
        tr("Ignore the count and preview from the selected point through to the last point of the "
           "flyby."));
    layout->addWidget(check);
    // Sets the initial state by hand, because the check box was given its value before the
    // connection below existed.
    spin->setEnabled(!check->isChecked());
    connect(check, &QCheckBox::toggled, spin, [spin](bool on) { spin->setEnabled(!on); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // The settings are stored only after the dialog is accepted; cancelling leaves both as they
    // were. The count is saved even while the spin box is disabled, so it is still there when
    // playing to the end is switched off.
    if (!prompts.runDialog(dialog)) return;
    appcfg::setPlayPointPreviewAhead(spin->value());
    appcfg::setPlayPointPreviewToEnd(check->isChecked());
}

void FlybyEditor::onDeletePoint() {
    // A drag holds its point by index; deleting under it waits for the release.
    if (dragInProgress()) return;
    if (mode3d)
        delete3dPoint(selected3d);
    else if (canvas)
        canvas->deleteSelected();
}

void FlybyEditor::setBackdrop(const QImage& image, int width, int height) {
    if (!canvas) return;
    {
        // A fresh editor's canvas resets its path here; that is no edit of the user's and sends nothing.
        QScopedValueRollback<bool> quiet(loadingScript, true);
        canvas->setBackdrop(image, width, height);
        // In 3D the canvas points only mirror path3d, so they are laid out again for the new
        // backdrop, still under the quiet flag.
        if (mode3d) showPath3dOnCanvas();
    }
    loadPanel(canvas->selected);
    refreshStatus();
}

void FlybyEditor::setFlybyFrame(int width, int height) {
    if (!canvas) return;
    canvas->frameWidth = width;
    canvas->frameHeight = height;
    canvas->update();
}

// The values are kept in the editor as well as passed to the canvas, so refreshWiggleArrows can
// apply them again without the caller.
void FlybyEditor::setWiggleDefaults(double angle, double amp, bool on) {
    wiggleAngle = angle;
    wiggleAmp = amp;
    wiggleOn = on;
    refreshWiggleArrows();
}

void FlybyEditor::refreshWiggleArrows() {
    if (!canvas) return;
    canvas->defaultSway = wiggleAngle;
    canvas->defaultAmp = wiggleAmp;
    // The arrows belong to the 2D path, so 3D mode hides them without losing the wiggleOn setting.
    canvas->showWiggleArrows = wiggleOn && !mode3d;
    canvas->update();
}

void FlybyEditor::setOngoingWiggle(bool on) {
    // QAbstractButton emits toggled only when the state really changes, so passing the current
    // state again is silent.
    if (wiggleButton) wiggleButton->setChecked(on);
}

void FlybyEditor::setContinuousLoop(bool on) {
    if (loopButton) loopButton->setChecked(on);
}

void FlybyEditor::refreshValueDisplay() {
    // Empty entries in the list are skipped rather than called.
    for (const auto& f : refreshers)
        if (f) f();
}

void FlybyEditor::commitPendingEdit() {
    // While the panel is being filled or a script loaded, the rows are changing under program
    // control, so text pending in them is not committed then.
    if (fillingPanel || loadingScript) return;
    commitPendingRowEdits(this);
}
