// The Parallax tab of the control panel: stereo strength, the anaglyph mode with the glasses picture
// and their tint (a user setting that only affects the on-screen anaglyph), the parallax-motion
// animation and the flyby frame.
#include "window/panels/ParallaxPanel.h"

#include "documents/Document.h"
#include "window/panels/PanelHost.h"

#include "AppSettings.h"
#include "widgets/AnaglyphGlasses.h"
#include "widgets/CollapsibleBox.h"
#include "widgets/SliderRow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPoint>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

#include <algorithm>
#include <cmath>

namespace {

// Builds a settings page of four groups (stereo depth, anaglyph, parallax motion, flyby frame) and
// keeps its controls in step with the document's record and the application settings. Parameter
// rows and bound controls reach the record through the host, and the page reports their changes
// with edited(). The tint sliders bypass the record: they write application settings, redraw the
// glasses and announce tintCommitted(). The flyby boxes are handled by hand: syncFlybyFrameUi()
// carries them into the record, refreshFlybyFrameBoxes() carries the record back, and
// flybyFrameUpdating mutes the handlers while code sets those controls.
QString html(const char* text) {
    return QString::fromUtf8(text);
}

// A tint setting (-1..1) as a slider position (-50..50), rounded half away from zero.
int tintPosition(double setting) {
    // Rounding rather than truncating keeps a stored position stable: position 29 is saved as
    // 0.58, and if 0.58 * 50 comes out a hair below 29 in floating point, a plain cast would load
    // it as 28.
    return int(std::lround(setting * 50.0));
}

} // namespace

// The host is kept by reference and called both here and from later handlers, so it must outlive
// the panel. Its document must already be available, because parameter rows start at the record's
// values.
ParallaxPanel::ParallaxPanel(PanelHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    QWidget* page = this;
    auto* layout = new QVBoxLayout(this);
    // One callback shared by the parameter rows and the plain check boxes. It only reports the
    // edit; writing the record field is left to the host, which knows each control by its key.
    const std::function<void()> changed = [this] { emit edited(); };
    {
        auto* box = new CollapsibleGroupBox(QStringLiteral("Stereo depth"), page, false, true);
        QVBoxLayout* content = box->contentLayout();
        parallaxAmountSlider = host_.addParamRow(
            content, QStringLiteral("Parallax amount"), "parallaxAmount", 0, false, box,
            html("<html>Maximum total horizontal disparity in pixels: the overall 3D strength. Larger values "
                 "exaggerate depth but increase eye strain and disocclusion artifacts.</html>"),
            changed);
        convergenceSlider = host_.addParamRow(
            content, QStringLiteral("Convergence"), "convergence", 2, false, box,
            html(
                "<html>The depth that sits at the screen plane (zero parallax). Regions nearer than this pop "
                "out; regions farther recede. Disabled while Auto convergence is on.</html>"),
            changed);
        autoConvergenceCheck = new QCheckBox(QStringLiteral("Auto convergence (median depth)"), box);
        // Set before toggled is connected, so the initial state does not count as an edit.
        autoConvergenceCheck->setChecked(true);
        autoConvergenceCheck->setToolTip(html(
            "<html>Place the screen plane (zero parallax) at the median depth of the scene, so the result "
            "opens centered and comfortable. Uncheck to set Convergence manually.</html>"));
        content->addWidget(autoConvergenceCheck);
        maxDisparitySlider = host_.addParamRow(
            content, QStringLiteral("Max disparity"), "maxDisparity", 0, false, box,
            html("<html>Comfort clamp: the maximum total horizontal disparity, in pixels. Pixels that would "
                 "shift farther are capped, keeping a deep scene fusible (0 = off).</html>"),
            changed);
        swapEyesCheck = new QCheckBox(QStringLiteral("Swap eyes (parallel / cross-eyed)"), box);
        swapEyesCheck->setToolTip(
            html("<html>Swap the left and right views: switch between parallel and "
                 "cross-eyed free-viewing, or correct a reversed-depth result.</html>"));
        content->addWidget(swapEyesCheck);
        // This check box needs its own handler instead of the shared callback, because it also
        // switches the Convergence row on and off.
        connect(autoConvergenceCheck, &QCheckBox::toggled, this, [this](bool on) {
            // The binding applies this too when the record is loaded; here it follows the user's click.
            if (convergenceSlider) convergenceSlider->setEnabled(!on);
            emit edited();
        });
        // The initial setChecked ran before the connection, so the slider's state has to be set
        // once by hand. Qt keeps a child's explicit disable when its parent is enabled, so
        // Convergence stays off when the whole section is enabled after an image loads.
        convergenceSlider->setEnabled(!autoConvergenceCheck->isChecked());
        connect(swapEyesCheck, &QCheckBox::toggled, this, changed);
        alignSliderLabels(box);
        layout->addWidget(box);
        host_.addImageGatedSection(box);
    }
    {
        auto* box = new CollapsibleGroupBox(QStringLiteral("Anaglyph"), page, true, true);
        QVBoxLayout* content = box->contentLayout();
        anaglyphModeCombo = new QComboBox(box);
        // The order matters: the item index itself is the mode handed to the glasses, and it is
        // interchangeable with the record's anaglyphMode in refreshAnaglyphGlasses(). Reordering
        // the entries would change the meaning of stored values.
        for (const char* mode : {"Color", "Half-color", "Gray", "Optimized (Dubois)"})
            anaglyphModeCombo->addItem(QString::fromLatin1(mode));
        anaglyphModeCombo->setToolTip(html(
            "<html>How the red/cyan anaglyph is composited: <b>Color</b> keeps full color but saturated reds "
            "cause rivalry; <b>Half-color</b> tames red rivalry; <b>Gray</b> has the least ghosting; "
            "<b>Optimized (Dubois)</b> minimizes ghosting while keeping some color.</html>"));
        auto* modeRow = new QHBoxLayout;
        modeRow->addWidget(new QLabel(QStringLiteral("Mode"), box));
        modeRow->addWidget(anaglyphModeCombo, 1);
        content->addLayout(modeRow);
        // Connected after the items are added, because inserting the first item into an empty
        // combo box moves the index from -1 to 0 and would emit an edit. The glasses are created
        // further down, hence the null check. They take the new index directly and so do not wait
        // for the record.
        connect(anaglyphModeCombo, &QComboBox::currentIndexChanged, this, [this](int i) {
            if (anaglyphGlasses) {
                double r = 1.0, g = 1.0, b = 1.0;
                appcfg::anaglyphTrim(r, g, b);
                anaglyphGlasses->setState(i, r, g, b);
            }
            emit edited();
        });
        content->addSpacing(4);
        auto* tintLabel =
            new QLabel(QStringLiteral("Glasses tint - put the glasses on and even out the two lenses"), box);
        tintLabel->setWordWrap(true);
        tintLabel->setStyleSheet(QStringLiteral("font-size:11px;"));
        tintLabel->setToolTip(html(
            "<html>Corrects anaglyph glasses whose filters are not the ones the encode assumes - a cyan lens "
            "skewed deep blue, say.<br><br>Wearing the glasses, close one eye and then the other: each lens "
            "should look neutral, and the two should look equally bright.<br><br><b>Preview only.</b> This "
            "is "
            "about your glasses, not the picture, so it is never written into an exported image or saved in "
            "a "
            "project.</html>"));
        content->addWidget(tintLabel);
        content->addSpacing(2);
        auto* glassesRow = new QHBoxLayout;
        glassesRow->setContentsMargins(0, 0, 0, 0);
        anaglyphGlasses = new AnaglyphGlasses(box);
        glassesRow->addWidget(anaglyphGlasses);
        glassesRow->addStretch(1);
        content->addLayout(glassesRow);
        content->addSpacing(2);
        // Goes through the method rather than emitting the signal of the same name, so the glasses
        // are redrawn first and nothing is announced while the record fills the controls.
        const std::function<void()> tintCommitted = [this] { onAnaglyphTintCommitted(); };
        // The two tint rows are made with addFloatRow instead of the host's addParamRow, so they
        // are not registered for a record field; their values live in the application settings.
        cyanHueSlider = addFloatRow(
            content, QStringLiteral("Cyan hue"), -50, 50, 0, 1.0, 0, box, tintCommitted, false, nullptr,
            html("<html>Moves the right eye's colour between <b>green</b> (left) and <b>blue</b> (right), by "
                 "changing how much of each that eye receives.<br><br>This is the only real hue control an "
                 "anaglyph has: the cyan lens passes both channels, so their ratio is what the eye behind it "
                 "sees as colour.<br><br>Preview only.</html>"));
        redCyanSlider = addFloatRow(
            content, QStringLiteral("Red / cyan"), -50, 50, 0, 1.0, 0, box, tintCommitted, false, nullptr,
            html(
                "<html>Shifts intensity between the two eyes - toward <b>red</b> (left) or toward "
                "<b>cyan</b> "
                "(right) - for filters that pass different amounts of light.<br><br>Level rather than hue, "
                "because the left eye only ever receives the display's red primary: there is no other colour "
                "to give it.<br><br>Preview only.</html>"));
        auto* resetRow = new QHBoxLayout;
        resetRow->setContentsMargins(0, 0, 0, 0);
        auto* reset = new QPushButton(QStringLiteral("Reset tint"), box);
        reset->setToolTip(html("<html>Back to neutral: both controls at 0.</html>"));
        resetRow->addWidget(reset);
        resetRow->addStretch(1);
        content->addLayout(resetRow);
        alignSliderLabels(box);
        // Every step writes the setting, even while dragging: the glasses follow at once.
        connect(cyanHueSlider, &QSlider::valueChanged, this, [this](int v) {
            appcfg::setAnaglyphCyanHue(v / 50.0);
            refreshAnaglyphGlasses();
        });
        connect(redCyanSlider, &QSlider::valueChanged, this, [this](int v) {
            appcfg::setAnaglyphBalance(v / 50.0);
            refreshAnaglyphGlasses();
        });
        connect(reset, &QPushButton::clicked, this, [this] { resetAnaglyphTint(); });
        // Initial positions from the settings, through the handlers above.
        cyanHueSlider->setValue(tintPosition(appcfg::anaglyphCyanHue()));
        redCyanSlider->setValue(tintPosition(appcfg::anaglyphBalance()));
        // A slider emits valueChanged only when its value really changes, so a stored tint that
        // matches the current position triggers no handler. This call draws the glasses in that
        // case too.
        onAnaglyphTintCommitted();
        layout->addWidget(box);
        host_.addImageGatedSection(box);
    }
    {
        auto* box = new CollapsibleGroupBox(QStringLiteral("Parallax motion (wiggle)"), page, false, true);
        QVBoxLayout* content = box->contentLayout();
        wiggleAmplitudeSlider = host_.addParamRow(
            content, QStringLiteral("Amplitude"), "wiggleAmplitude", 1, false, box,
            html("<html>How far the viewpoint swings. 1 = full left/right eye separation; above "
                 "1 exaggerates the "
                 "parallax motion for a stronger wobble. It multiplies Parallax amount.</html>"),
            changed);
        wiggleFramesSlider =
            host_.addParamRow(content, QStringLiteral("Frames"), "wiggleFrames", 0, false, box,
                              html("<html>Number of viewpoint frames in the parallax-motion "
                                   "sweep. More = smoother motion.</html>"),
                              changed);
        wiggleFpsSlider =
            host_.addParamRow(content, QStringLiteral("Frame rate (fps)"), "wiggleFps", 0, false, box,
                              QStringLiteral("Parallax-motion playback (and video export) frames per "
                                             "second."),
                              changed);
        wigglePathAngleSlider =
            host_.addParamRow(content, QStringLiteral("Path angle"), "wigglePathAngle", 0, false, box,
                              html("<html>Direction of the linear parallax-motion sweep, in degrees: 0 = "
                                   "horizontal, 90 = vertical, "
                                   "any value between for a diagonal. Ignored when Circular is on.</html>"),
                              changed);
        wiggleCircularCheck = new QCheckBox(QStringLiteral("Circular sweep"), box);
        wiggleCircularCheck->setToolTip(html(
            "<html>Orbit the viewpoint in a circle around the scene instead of sweeping back and forth along "
            "a line. Often reads more naturally on round subjects (nebulae, galaxies). Disables Path "
            "angle.</html>"));
        content->addWidget(wiggleCircularCheck);
        // The Path angle row is not touched here; the connection only reports the edit, and the
        // field is bound at the end of the constructor.
        connect(wiggleCircularCheck, &QCheckBox::toggled, this, changed);
        alignSliderLabels(box);
        layout->addWidget(box);
        host_.addImageGatedSection(box);
    }
    {
        auto* box = new CollapsibleGroupBox(QStringLiteral("Flyby frame"), page, true, true);
        QVBoxLayout* content = box->contentLayout();
        auto* note =
            new QLabel(QStringLiteral("The view a flyby renders. Source size renders the whole image."), box);
        note->setWordWrap(true);
        note->setStyleSheet(QStringLiteral("font-size:11px;"));
        content->addWidget(note);
        auto* sizeRow = new QHBoxLayout;
        // Both boxes share the lower limit of 16 that the clamps in onFlybyRatioChosen() and
        // syncFlybyFrameUi() use. With keyboard tracking off, a typed number counts only when it
        // is finished; otherwise typing 1920 would pass through 192, which would be written to the
        // record as a frame width.
        const auto makeSpin = [box] {
            auto* spin = new QSpinBox(box);
            spin->setRange(16, 100000);
            spin->setKeyboardTracking(false);
            return spin;
        };
        flybyFrameWidthSpin = makeSpin();
        flybyFrameHeightSpin = makeSpin();
        sizeRow->addWidget(new QLabel(QStringLiteral("Width"), box));
        sizeRow->addWidget(flybyFrameWidthSpin);
        sizeRow->addSpacing(8);
        sizeRow->addWidget(new QLabel(QStringLiteral("Height"), box));
        sizeRow->addWidget(flybyFrameHeightSpin);
        sizeRow->addStretch(1);
        content->addLayout(sizeRow);
        auto* ratioRow = new QHBoxLayout;
        flybyFrameRatioCombo = new QComboBox(box);
        flybyFrameRatioCombo->setToolTip(
            QStringLiteral("Fit that aspect ratio inside the source image, as large as it goes."));
        // The pair travels as the item's data, so onFlybyRatioChosen() never parses the text. A
        // pair of zeros marks the entry that takes the full source size; it must stay first,
        // because other methods select index 0 to return to it.
        const struct {
            const char* text;
            int x, y;
        } ratios[] = {{"Source size", 0, 0}, {"16:9", 16, 9}, {"4:3", 4, 3},
                      {"1:1", 1, 1},         {"4:5", 4, 5},   {"9:16", 9, 16}};
        for (const auto& r : ratios)
            flybyFrameRatioCombo->addItem(QString::fromLatin1(r.text), QPoint(r.x, r.y));
        auto* reset = new QPushButton(QStringLiteral("Reset to image size"), box);
        reset->setToolTip(QStringLiteral("Render the whole image again - the default."));
        ratioRow->addWidget(new QLabel(QStringLiteral("Ratio"), box));
        ratioRow->addWidget(flybyFrameRatioCombo);
        ratioRow->addSpacing(10);
        ratioRow->addWidget(reset);
        ratioRow->addStretch(1);
        content->addLayout(ratioRow);
        // Kept so that addFlybyFrameStatus() can append a widget below these rows after
        // construction.
        flybyFrameContent = content;
        // Handles a size the user enters. The record is updated before edited() goes out, so a
        // listener already finds the new frame there. The flag drops changes made by the panel
        // itself, which syncs once when it is done.
        const auto boxChanged = [this] {
            if (flybyFrameUpdating) return;
            syncFlybyFrameUi();
            emit edited();
        };
        connect(flybyFrameWidthSpin, &QSpinBox::valueChanged, this, boxChanged);
        connect(flybyFrameHeightSpin, &QSpinBox::valueChanged, this, boxChanged);
        // Connected after the entries are filled in, so populating the combo box does not count as
        // choosing a ratio.
        connect(flybyFrameRatioCombo, &QComboBox::currentIndexChanged, this,
                [this](int index) { onFlybyRatioChosen(index); });
        connect(reset, &QPushButton::clicked, this, [this] { resetFlybyFrameToImage(); });
        layout->addWidget(box);
        host_.addImageGatedSection(box);
    } // The record fields of the controls that are not parameter rows (those register themselves).
    // The flyby boxes are not bound, since syncFlybyFrameUi() writes their fields itself and turns
    // a full side into 0, which a plain copy of the value would not do. The list must come after
    // all groups, when every pointer in it is set.
    const std::pair<const char*, QObject*> bound[] = {
        {"autoConvergence", autoConvergenceCheck},
        {"swapEyes", swapEyesCheck},
        {"anaglyphMode", anaglyphModeCombo},
        {"wiggleCircular", wiggleCircularCheck},
    };
    for (const auto& [key, control] : bound) host_.bindControl(key, control);
    layout->addStretch(1);
}

// Redraws the glasses from the current mode and the tint settings. The tint handlers call it on
// each slider step, after they have stored the new value.
void ParallaxPanel::refreshAnaglyphGlasses() {
    if (!anaglyphGlasses) return;
    double r = 1.0, g = 1.0, b = 1.0;
    appcfg::anaglyphTrim(r, g, b);
    // The combo, not the record: the record only catches up at the next render.
    anaglyphGlasses->setState(anaglyphModeCombo ? anaglyphModeCombo->currentIndex()
                                                : host_.document().params.anaglyphMode,
                              r, g, b);
}

void ParallaxPanel::onAnaglyphTintCommitted() {
    refreshAnaglyphGlasses();
    // Preview only: no dirty mark and no status text; the window re-renders the anaglyph view alone.
    if (!host_.fillingFromRecord()) emit tintCommitted();
}

// Moving the sliders, rather than clearing the settings, lets the valueChanged handlers store the
// zeros and keeps controls and settings equal. The last call announces the tint even when both
// sliders were already at 0 and emitted nothing.
void ParallaxPanel::resetAnaglyphTint() {
    if (cyanHueSlider) cyanHueSlider->setValue(0);
    if (redCyanSlider) redCyanSlider->setValue(0);
    onAnaglyphTintCommitted();
}

// Turns the chosen ratio into the largest frame of that shape within the source, fills both boxes
// and reports a single edit. It ignores index changes made by resetFlybyFrameToImage() and
// refreshFlybyFrameBoxes(), which hold the flag, and does nothing without an image to fit into.
void ParallaxPanel::onFlybyRatioChosen(int index) {
    if (flybyFrameUpdating || !host_.document().imageLoaded() || !flybyFrameRatioCombo) return;
    const int W = host_.document().sourceImage.width;
    const int H = host_.document().sourceImage.height;
    const QPoint ratio = flybyFrameRatioCombo->itemData(index).toPoint();
    int w = W;
    int h = H;
    if (ratio.x() > 0 && ratio.y() > 0) {
        // The smaller scale is the side that runs out first. For a 6000 x 4000 source and 16:9,
        // 4000 / 9 is about 444 and 6000 / 16 is 375, so 375 wins and the frame becomes 6000 x
        // 3375.
        const double s = std::min(double(H) / ratio.y(), double(W) / ratio.x());
        // Adding 0.5 rounds to the nearest pixel: 16:9 in a 1000 x 1000 source gives a height of
        // 562.5, stored as 563. The floor of 16 is applied last, so it wins over the source size
        // when a side is smaller than that.
        w = std::max(std::min(int(ratio.x() * s + 0.5), W), 16);
        h = std::max(std::min(int(ratio.y() * s + 0.5), H), 16);
    }
    // Without the flag, setting the width would run the box handler with the new width and the old
    // height, and each box would report its own edit.
    flybyFrameUpdating = true;
    flybyFrameWidthSpin->setValue(w);
    flybyFrameHeightSpin->setValue(h);
    flybyFrameUpdating = false;
    syncFlybyFrameUi();
    emit edited();
}

// Puts the full source size into the boxes and the ratio back to its first entry under the flag,
// then syncs once. Since both sides equal the source, the sync stores 0 for each.
void ParallaxPanel::resetFlybyFrameToImage() {
    if (!host_.document().imageLoaded() || !flybyFrameWidthSpin || !flybyFrameHeightSpin) return;
    flybyFrameUpdating = true;
    flybyFrameWidthSpin->setValue(host_.document().sourceImage.width);
    flybyFrameHeightSpin->setValue(host_.document().sourceImage.height);
    if (flybyFrameRatioCombo) flybyFrameRatioCombo->setCurrentIndex(0);
    flybyFrameUpdating = false;
    syncFlybyFrameUi();
    emit edited();
}

// Carries the boxes into the record, clamped to the source when its size is known. It emits
// flybyFrameChanged() but not edited(); the handlers that call it add that themselves.
void ParallaxPanel::syncFlybyFrameUi() {
    if (!flybyFrameWidthSpin || !flybyFrameHeightSpin) return;
    const int W = host_.document().sourceImage.width;
    const int H = host_.document().sourceImage.height;
    int w = flybyFrameWidthSpin->value();
    int h = flybyFrameHeightSpin->value();
    if (W > 0 && H > 0) {
        // The previous state is restored instead of being cleared, so a caller that already holds
        // the flag keeps it after this call. The flag is needed because correcting a box would
        // otherwise re-enter this method through its handler.
        const bool was = flybyFrameUpdating;
        flybyFrameUpdating = true;
        const int cw = std::max(std::min(w, W), 16);
        const int ch = std::max(std::min(h, H), 16);
        if (cw != w) flybyFrameWidthSpin->setValue(cw);
        if (ch != h) flybyFrameHeightSpin->setValue(ch);
        flybyFrameUpdating = was;
        // A side as large as the source is stored as 0, meaning the whole side, which
        // refreshFlybyFrameBoxes() shows as the current source size. With a 6000 x 4000 source,
        // boxes of 7000 and 2000 are clamped to 6000 and 2000 and stored as 0 and 2000.
        host_.document().params.flybyFrameW = cw < W ? cw : 0;
        host_.document().params.flybyFrameH = ch < H ? ch : 0;
    } else {
        // With no source size there is nothing to clamp against or compare with, so the box values
        // are stored as they are.
        host_.document().params.flybyFrameW = w;
        host_.document().params.flybyFrameH = h;
    }
    emit flybyFrameChanged();
}

// The opposite direction to syncFlybyFrameUi(): fills the boxes from the record without changing
// it and without reporting an edit. The flag keeps the box handlers from writing the values
// straight back.
void ParallaxPanel::refreshFlybyFrameBoxes() {
    if (!flybyFrameWidthSpin || !flybyFrameHeightSpin) return;
    const bool was = flybyFrameUpdating;
    flybyFrameUpdating = true;
    const int W = host_.document().sourceImage.width;
    const int H = host_.document().sourceImage.height;
    // A spin box shows its special text in place of its minimum. Without an image, the minimum of
    // 16 therefore reads as a dash; with one, the empty string switches this off so that a real 16
    // is shown as a number.
    flybyFrameWidthSpin->setSpecialValueText(W > 0 ? QString() : QStringLiteral("-"));
    flybyFrameHeightSpin->setSpecialValueText(H > 0 ? QString() : QStringLiteral("-"));
    // A positive record value wins, then the source size, then the minimum. A stored 0 thus
    // appears as 6000 for a 6000 pixel wide source, and as the dash when there is no image.
    flybyFrameWidthSpin->setValue(host_.document().params.flybyFrameW > 0
                                      ? host_.document().params.flybyFrameW
                                      : (W > 0 ? W : flybyFrameWidthSpin->minimum()));
    flybyFrameHeightSpin->setValue(host_.document().params.flybyFrameH > 0
                                       ? host_.document().params.flybyFrameH
                                       : (H > 0 ? H : flybyFrameHeightSpin->minimum()));
    // No ratio is read from the record, so the combo box returns to its first entry. This must
    // happen while the flag is set, or onFlybyRatioChosen() would replace the sizes just shown
    // with the full source size.
    if (flybyFrameRatioCombo) flybyFrameRatioCombo->setCurrentIndex(0);
    flybyFrameUpdating = was;
    emit flybyFrameChanged();
}

// Appends the widget as the last row of the flyby group. Adding it to the layout reparents it to
// the widget that layout manages, which then owns it; a null status is ignored.
void ParallaxPanel::addFlybyFrameStatus(QWidget* status) {
    if (flybyFrameContent && status) flybyFrameContent->addWidget(status);
}
