// The Post tab of the control panel: tone and colour grading applied to every output and export.
#include "window/panels/PostPanel.h"

#include "documents/Document.h"
#include "window/panels/PanelHost.h"

#include "widgets/CollapsibleBox.h"
#include "widgets/SliderRow.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace {

// Builds the ten grading sliders from one table, kPostRows, whose index also picks the slot in
// postSliders and the section a row goes into. The constructor ties each control to its record
// field through the host and routes changes to edited(). updatePostEnabled greys or frees the two
// sections from the document state and the check box. resetPostDefaults moves the sliders with the
// host's filling flag raised, then writes the fields itself and emits edited() once.
QString html(const char* text) {
    return QString::fromUtf8(text);
}

// The table rows must stay in step with postSliders. Rows 3 to 8 are built without reading
// decimals or percent, while the other rows pass both to the host. neutral is a slider position,
// not a field value: for a row whose field is position / 100, position 100 means 1.0.
struct PostRow {
    const char* label;
    const char* key;
    int decimals;
    bool percent;
    int neutral; // slider position meaning "no change"
    const char* tooltip;
};

// In the order of postSliders: five tone rows, then five colour rows. The key is the record field.
const PostRow kPostRows[10] = {
    {"Black point", "postBlack", 2, true, 0,
     "<html>Clip the darkest tones to black. Raise to deepen the sky background and kill residual "
     "glow.</html>"},
    {"White point", "postWhite", 2, true, 100,
     "<html>Clip the brightest tones to white. Lower to roll off blown highlights.</html>"},
    {"Gamma (midtones)", "postGamma", 2, false, 100,
     "<html>Midtone brightness. Above 1 lifts faint detail (nebulosity) without blowing the stars; below 1 "
     "darkens midtones.</html>"},
    {"Brightness", "postBrightness", 0, false, 0, "<html>Overall lightness of the final image.</html>"},
    {"Contrast", "postContrast", 0, false, 0,
     "<html>Spread tones away from mid-gray (positive) or compress them toward it (negative).</html>"},
    {"Temperature", "postTemperature", 0, false, 0,
     "<html>White balance along blue-amber: positive is warmer (more red, less blue), negative is "
     "cooler.</html>"},
    {"Tint", "postTint", 0, false, 0,
     "<html>White balance along green-magenta: positive is magenta, negative is green.</html>"},
    {"Saturation", "postSaturation", 0, false, 0,
     "<html>Color intensity of every pixel. Negative desaturates toward gray, positive boosts all "
     "colors.</html>"},
    {"Vibrance", "postVibrance", 0, false, 0,
     "<html>Like Saturation but gentler on already-vivid pixels (star cores), so it brings up muted nebula "
     "color without oversaturating.</html>"},
    {"Hue", "postHue", 0, false, 0, "<html>Rotate every hue around the color wheel, in degrees.</html>"},
};

} // namespace

PostPanel::PostPanel(PanelHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    QWidget* page = this;
    auto* layout = new QVBoxLayout(this);
    const std::function<void()> changed = [this] { emit edited(); };
    postEnableCheck = new QCheckBox(QStringLiteral("Enable post-processing"), page);
    // Ticked before the toggled handler is connected, so the handler does not run while toneBox
    // and colorBox are still to be created.
    postEnableCheck->setChecked(true);
    postEnableCheck->setToolTip(
        html("<html>Apply the tone and color adjustments below to the final image - every output (anaglyph, "
             "stereo pair, and each parallax-motion or flyby frame) and every export. Turn off for a quick "
             "before/after; the sliders keep their values.</html>"));
    layout->addWidget(postEnableCheck);
    host_.bindControl("postEnabled", postEnableCheck);
    connect(postEnableCheck, &QCheckBox::toggled, this, [this] {
        // The sections change state before the signal goes out, so whoever handles edited() finds
        // the panel already consistent with the check box.
        updatePostEnabled();
        emit edited();
    });

    auto* tone = new CollapsibleGroupBox(QStringLiteral("Tone"), page, false, true);
    auto* colour = new CollapsibleGroupBox(QStringLiteral("Color"), page, false, true);
    toneBox = tone;
    colorBox = colour;
    for (int i = 0; i < 10; ++i) {
        const PostRow& row = kPostRows[i];
        CollapsibleGroupBox* box = i < 5 ? tone : colour;
        const QString label = QString::fromLatin1(row.label);
        // Brightness to Vibrance take this path. Hue also shows whole numbers but goes through
        // addParamRow with the other four rows, so moving a row in the table can change how it is
        // built.
        if (i >= 3 && i <= 8) {
            // Shown as whole numbers -100..100 while the field is the position / 100.
            postSliders[size_t(i)] = addFloatRow(box->contentLayout(), label, lve::paramLo(row.key, 0.01),
                                                 lve::paramHi(row.key, 0.01), row.neutral, 1.0, 0, box,
                                                 changed, false, nullptr, html(row.tooltip));
            // Rows from addParamRow register themselves with the host; a row built directly with
            // addFloatRow has to be bound here or its field would have no control.
            host_.bindControl(row.key, postSliders[size_t(i)]);
        } else {
            postSliders[size_t(i)] = host_.addParamRow(box->contentLayout(), label, row.key, row.decimals,
                                                       row.percent, box, html(row.tooltip), changed);
        }
    }
    alignSliderLabels(tone);
    alignSliderLabels(colour);
    layout->addWidget(tone);
    layout->addWidget(colour);

    auto* defaultsRow = new QHBoxLayout;
    auto* defaults = new QPushButton(QStringLiteral("Defaults"), page);
    defaults->setToolTip(QStringLiteral("Reset all post-processing to no change."));
    defaultsRow->addWidget(defaults);
    defaultsRow->addStretch(1);
    layout->addLayout(defaultsRow);
    connect(defaults, &QPushButton::clicked, this, [this] { resetPostDefaults(); });
    layout->addStretch(1);
    // Sets the starting state: without a loaded image both sections are greyed although the check
    // box is ticked.
    updatePostEnabled();
}

// Both conditions must hold, so this has to run again whenever an image is loaded or closed, not
// just on a toggle. The check box itself is left alone, which keeps it usable for switching the
// sections back on.
void PostPanel::updatePostEnabled() {
    const bool on = host_.document().imageLoaded() && postEnableCheck && postEnableCheck->isChecked();
    if (toneBox) toneBox->setEnabled(on);
    if (colorBox) colorBox->setEnabled(on);
}

void PostPanel::resetPostDefaults() {
    // The previous flag is kept and put back, so a reset that runs inside a fill does not end that
    // fill early.
    const bool was = host_.fillingFromRecord();
    host_.setFillingFromRecord(true); // ten value changes, one edit
    for (int i = 0; i < 10; ++i)
        if (QSlider* slider = postSliders[size_t(i)]) slider->setValue(kPostRows[i].neutral);
    host_.setFillingFromRecord(was);
    // The user's reset: each slider writes its field, as a move by hand would.
    for (const PostRow& row : kPostRows) host_.writeParamFromControl(row.key);
    emit edited();
}
