/*
 * Builds the export dialog and turns its controls into the result fields. The constructor creates
 * and connects the controls, restores the stored choices, fixes the aspect ratio and then
 * refreshes the enabled states and the note. Later edits take two routes: the three combo boxes go
 * to onSizeChanged, while the two spin boxes first adjust each other through ratio and then
 * refresh the note. OK copies the controls into the public fields, stores the choices and closes;
 * Cancel does neither.
 */
#include "export/ExportDialog.h"

#include "Theme.h"
#include "export/VideoExportPlan.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QSettings>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// These strings are the stored names: renaming one makes users lose that remembered choice.
const QString kFormatKey = QStringLiteral("export/format");
const QString kStereoKey = QStringLiteral("export/stereo3d");
const QString kSizeKey = QStringLiteral("export/sizeIndex");
const QString kCustomWKey = QStringLiteral("export/customW");
const QString kCustomHKey = QStringLiteral("export/customH");
const QString kKeepAspectKey = QStringLiteral("export/keepAspect");
const QString kFpsKey = QStringLiteral("export/fps");

// Sets a spin box without its signals, restoring their previous blocking state.
void setQuietly(QSpinBox* box, int value) {
    const bool was = box->blockSignals(true);
    box->setValue(value);
    box->blockSignals(was);
}

} // namespace

// 0 x 0 stands for no resize. The -1 pair is only a marker, since chosenBox answers the custom
// entry from the spin boxes. The row number is what persist stores, so reordering entries changes
// what a remembered choice means, and the custom entry has to stay at kCustomIndex.
const ExportDialog::Preset ExportDialog::kPresets[9] = {
    {"Original (no resize)", 0, 0},
    {"2160p - 4K UHD (3840x2160)", 3840, 2160},
    {"1440p - QHD (2560x1440)", 2560, 1440},
    {"1080p - Full HD (1920x1080)", 1920, 1080},
    {"720p - HD (1280x720)", 1280, 720},
    {"480p (854x480)", 854, 480},
    {"360p (640x360)", 640, 360},
    {"Phone portrait (1080x1920)", 1080, 1920},
    {"Custom...", -1, -1},
};

ExportDialog::ExportDialog(bool flyby, int fps, double srcAspect, QWidget* parent)
    : QDialog(parent), flyby(flyby), srcAspect(srcAspect > 0.0 ? srcAspect : 0.0) {
    setWindowTitle(flyby ? QStringLiteral("Export Flyby") : QStringLiteral("Export Parallax Motion"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    formatBox = new QComboBox(this);
    formatBox->addItem(QStringLiteral("MP4 video (H.264)"), 0);
    formatBox->addItem(QStringLiteral("Animated GIF"), 1);
    form->addRow(QStringLiteral("Format"), formatBox);

    stereoBox = new QComboBox(this);
    // The data values are the codes handed out in stereo3d, and here they equal the row numbers.
    // onSizeChanged relies on that when it disables rows 2 to 4 and selects row 1.
    stereoBox->addItem(QStringLiteral("2D (standard)"), 0);
    stereoBox->addItem(QStringLiteral("Anaglyph (red/cyan)"), 1);
    stereoBox->addItem(QStringLiteral("Side-by-side (full width)"), 2);
    stereoBox->addItem(QStringLiteral("Side-by-side (half width)"), 3);
    stereoBox->addItem(QStringLiteral("Top-bottom"), 4);
    stereoBox->setToolTip(QStringLiteral(
        "<html>Render the video in 3D. Every format renders a true left/right eye pair per frame; depth "
        "strength "
        "and convergence come from the Stereo depth section's own parameters, so the video agrees with your "
        "anaglyph stills. <b>Anaglyph</b> plays on any screen with red/cyan glasses. <b>Side-by-side "
        "full</b> "
        "keeps each eye at the chosen output size (the file is twice as wide); <b>half</b> squeezes the pair "
        "into the chosen size, the form 3D TVs auto-detect. <b>Top-bottom</b> squeezes them vertically "
        "instead. A GIF can only carry the 2D or anaglyph forms.</html>"));
    form->addRow(QStringLiteral("3D format"), stereoBox);

    sizeBox = new QComboBox(this);
    for (int i = 0; i < 9; ++i) sizeBox->addItem(QString::fromUtf8(kPresets[i].label), i);
    form->addRow(QStringLiteral("Output size"), sizeBox);

    auto* custom = new QWidget(this);
    auto* row = new QHBoxLayout(custom);
    row->setContentsMargins(0, 0, 0, 0);
    widthSpin = new QSpinBox(custom);
    heightSpin = new QSpinBox(custom);
    for (QSpinBox* box : {widthSpin, heightSpin}) {
        // The range has to come before the values: a new spin box stops at 99 and would cut 1920
        // down. The step of 2 keeps the arrows on even sizes, but an odd number can still be
        // typed; chosenBox rounds it down.
        box->setRange(16, 16384);
        box->setSingleStep(2);
    }
    widthSpin->setValue(1920);
    heightSpin->setValue(1080);
    row->addWidget(widthSpin);
    row->addWidget(new QLabel(QStringLiteral("x"), custom));
    row->addWidget(heightSpin);
    row->addStretch();
    form->addRow(QStringLiteral("Custom size (px)"), custom);

    keepAspect = new QCheckBox(QStringLiteral("Keep aspect ratio"), this);
    // The parameter hides the field of the same name, and only the field has had negative values
    // replaced by 0, hence this->.
    if (this->srcAspect > 0.0)
        keepAspect->setToolTip(
            QStringLiteral(
                "<html>Hold the custom box to the source image's shape (%1:1), so one side follows the "
                "other as you type. The export then fills the box with no letterbox bars. Uncheck to "
                "set width and height independently.</html>")
                .arg(this->srcAspect, 0, 'f', 3));
    else
        keepAspect->setToolTip(QStringLiteral(
            "<html>Hold the custom box to its current shape, so one side follows the other as you "
            "type. Uncheck to set width and height independently.</html>"));
    form->addRow(QString(), keepAspect);

    fpsSpin = new QSpinBox(this);
    fpsSpin->setRange(1, 120);
    // A proposed rate of 0 or less falls back to 24 for a flyby and 20 for parallax motion. The
    // range then limits it, so 240 becomes 120. For parallax motion load() may still replace it
    // with the stored rate.
    fpsSpin->setValue(fps > 0 ? fps : (flyby ? 24 : 20));
    form->addRow(QStringLiteral("Frame rate (fps)"), fpsSpin);

    note = new QLabel(this);
    note->setWordWrap(true);
    note->setStyleSheet(ThemeManager::mutedLabelStyle(ThemeManager::instance()->effectiveDark(), 11));
    layout->addWidget(note);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &ExportDialog::onAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(sizeBox, &QComboBox::currentIndexChanged, this, &ExportDialog::onSizeChanged);
    connect(formatBox, &QComboBox::currentIndexChanged, this, &ExportDialog::onSizeChanged);
    connect(stereoBox, &QComboBox::currentIndexChanged, this, &ExportDialog::onSizeChanged);
    // These two connections must stay ahead of the note's refresh below, because slots run in the
    // order they were connected. The other side is set without signals, so a refresh that ran
    // first would work out the note from its old value and nothing would correct it.
    connect(widthSpin, &QSpinBox::valueChanged, this, &ExportDialog::syncFromWidth);
    connect(heightSpin, &QSpinBox::valueChanged, this, &ExportDialog::syncFromHeight);
    // A custom box changes what the note says about H.264's size limit.
    for (QSpinBox* box : {widthSpin, heightSpin})
        connect(box, &QSpinBox::valueChanged, this, [this] {
            // Until setEyeSize has supplied a size, the note does not depend on the box.
            if (eyeW > 0) onSizeChanged();
        });
    // Ticking the box keeps the width and recomputes the height: with a source ratio of 1.5, 1000
    // x 1000 becomes 1000 x 667. Unticking leaves both sides alone.
    connect(keepAspect, &QCheckBox::toggled, this, [this](bool on) {
        if (!on) return;
        captureRatio();
        syncFromWidth();
    });

    // captureRatio comes after load because, with an unknown source shape, it reads the ratio from
    // the restored spin boxes.
    load();
    captureRatio();
    onSizeChanged();
}

ExportDialog::~ExportDialog() = default;

// Brings the enabled controls, the permitted 3D formats and the note in line with the current
// choices. It may change stereoBox itself and so be entered again from there.
void ExportDialog::onSizeChanged() {
    const bool custom = sizeBox->currentIndex() == kCustomIndex;
    widthSpin->setEnabled(custom);
    heightSpin->setEnabled(custom);
    keepAspect->setEnabled(custom);

    const bool gif = formatBox->currentData().toInt() == 1;
    if (auto* model = qobject_cast<QStandardItemModel*>(stereoBox->model()))
        for (int row = 2; row <= 4; ++row)
            if (QStandardItem* item = model->item(row)) item->setEnabled(!gif);
    if (!gif) {
        QString text =
            QStringLiteral("Frames are fitted into the chosen box and letterboxed; the source is never "
                           "upscaled. \"Original\" keeps the image's native size.");
        // Follows the same path as onAccept: the eye size becomes the size of the whole stereo
        // frame, which is then fitted into the chosen box. The H.264 limit is checked on that
        // result, not on the box.
        if (eyeW > 0 && eyeH > 0) {
            const int stereo = stereoBox->currentData().toInt();
            const QSize frame = videoexport::frameSizeFor(stereo, eyeW, eyeH);
            const QSize box = chosenBox();
            const QSize out =
                videoexport::outputSize(frame.width(), frame.height(), box.width(), box.height(), stereo);
            if (!videoexport::h264Fits(out.width(), out.height())) {
                const QSize fit = videoexport::h264FitSize(out.width(), out.height());
                text +=
                    QStringLiteral(
                        "\n\n%1 x %2 is larger than H.264 allows (%3 blocks of 16 x 16 pixels, at most "
                        "%4 along a side, where this needs %5): most players would not open it. It "
                        "is exported at %6 x %7.")
                        .arg(out.width())
                        .arg(out.height())
                        .arg(QLocale::c().toString(videoexport::kH264MaxMacroblocks))
                        .arg(videoexport::kH264MaxSideMacroblocks)
                        .arg(QLocale::c().toString(videoexport::h264Macroblocks(out.width(), out.height())))
                        .arg(fit.width())
                        .arg(fit.height());
            }
        }
        note->setText(text);
        return;
    }
    // Disabling an item does not deselect it, so a side-by-side or top-bottom choice falls back to
    // anaglyph here. The change calls this slot again; that inner call stops at this test, as 1 is
    // not above 1.
    if (stereoBox->currentData().toInt() > 1) stereoBox->setCurrentIndex(1);
    note->setText(QStringLiteral("GIF is widely compatible but large and 256-color. For smooth, full-color "
                                 "playback prefer MP4. Big sizes make big files."));
}

// Negative sizes become 0, which means unknown and turns off the H.264 check both in the note and
// in onAccept.
void ExportDialog::setEyeSize(int width, int height) {
    eyeW = std::max(0, width);
    eyeH = std::max(0, height);
    onSizeChanged();
}

QSize ExportDialog::chosenBox() const {
    const int index = sizeBox->currentIndex();
    // Each custom side is rounded down to an even number, 1921 giving 1920. The spin boxes start
    // at 16, so the result never falls below that.
    if (index == kCustomIndex)
        return {widthSpin->value() - widthSpin->value() % 2, heightSpin->value() - heightSpin->value() % 2};
    // The clamp turns the -1 of an empty selection into the first entry, which means no resize.
    const Preset& p = kPresets[std::clamp(index, 0, kCustomIndex)];
    return {p.width, p.height};
}

// The source's shape wins; otherwise the current box sets the ratio, 1920 x 1080 giving about
// 1.778. Typing does not update it, so rounding errors do not build up from edit to edit. A ratio
// of 0 switches both sync methods off.
void ExportDialog::captureRatio() {
    if (srcAspect > 0.0)
        ratio = srcAspect;
    else if (heightSpin->value() > 0)
        ratio = double(widthSpin->value()) / heightSpin->value();
    else
        ratio = 0.0;
}

// Derives the height from the width: at a ratio of 1.5, 1000 gives 667. The result is clamped to
// the spin box's range, so near the limits the shape is no longer exact. The ratio test also
// prevents a division by zero.
void ExportDialog::syncFromWidth() {
    if (syncing || !keepAspect->isChecked() || !(ratio > 0.0)) return;
    syncing = true;
    const long h = std::lround(widthSpin->value() / ratio);
    setQuietly(heightSpin, int(std::clamp<long>(h, heightSpin->minimum(), heightSpin->maximum())));
    syncing = false;
}

// The mirror of syncFromWidth, multiplying instead: at 1.5, a height of 1080 gives 1620, while
// 16384 would give 24576 and is clamped to 16384.
void ExportDialog::syncFromHeight() {
    if (syncing || !keepAspect->isChecked() || !(ratio > 0.0)) return;
    syncing = true;
    const long w = std::lround(heightSpin->value() * ratio);
    setQuietly(widthSpin, int(std::clamp<long>(w, widthSpin->minimum(), widthSpin->maximum())));
    syncing = false;
}

void ExportDialog::load() {
    QSettings s;
    // A stored code that matches no item gives -1 and leaves the current selection in place.
    const int formatIndex = formatBox->findData(s.value(kFormatKey, 0).toInt());
    if (formatIndex >= 0) formatBox->setCurrentIndex(formatIndex);
    const int stereoIndex = stereoBox->findData(s.value(kStereoKey, 0).toInt());
    // Format is restored first, so if it is GIF, restoring a side-by-side code here makes
    // onSizeChanged switch it to anaglyph at once.
    if (stereoIndex >= 0) stereoBox->setCurrentIndex(stereoIndex);
    int sizeIndex = s.value(kSizeKey, 0).toInt();
    if (sizeIndex < 0 || sizeIndex > kCustomIndex) sizeIndex = 0;
    sizeBox->setCurrentIndex(sizeIndex);
    setQuietly(widthSpin, s.value(kCustomWKey, 1920).toInt());
    setQuietly(heightSpin, s.value(kCustomHKey, 1080).toInt());
    // An unblocked toggle would run captureRatio and syncFromWidth and could overwrite the height
    // just restored.
    const bool was = keepAspect->blockSignals(true);
    keepAspect->setChecked(s.value(kKeepAspectKey, true).toBool());
    keepAspect->blockSignals(was);
    // The stored rate is parallax motion's: a flyby is exported at the rate it plays at, which the
    // caller proposes.
    if (!flyby && s.contains(kFpsKey)) fpsSpin->setValue(s.value(kFpsKey).toInt());
}

// Reads the controls rather than the result fields, so a size reduced for H.264 is not remembered
// in place of the user's choice. The custom sides are stored even while a preset is selected.
void ExportDialog::persist() const {
    QSettings s;
    s.setValue(kFormatKey, formatBox->currentData().toInt());
    s.setValue(kStereoKey, stereoBox->currentData().toInt());
    s.setValue(kSizeKey, sizeBox->currentIndex());
    s.setValue(kCustomWKey, widthSpin->value());
    s.setValue(kCustomHKey, heightSpin->value());
    s.setValue(kKeepAspectKey, keepAspect->isChecked());
    if (!flyby) s.setValue(kFpsKey, fpsSpin->value());
}

// Fills the result fields, which stay at their defaults if the dialog is cancelled. They must be
// complete before accept(), which ends exec() and lets the caller read them.
void ExportDialog::onAccept() {
    format = formatBox->currentData().toInt();
    stereo3d = stereoBox->currentData().toInt();
    fps = fpsSpin->value();
    QSize box = chosenBox();
    // The size the note proposed when the choice is too large for H.264.
    if (format == 0 && eyeW > 0 && eyeH > 0) {
        const QSize frame = videoexport::frameSizeFor(stereo3d, eyeW, eyeH);
        box = videoexport::h264Box(frame.width(), frame.height(), box.width(), box.height(), stereo3d);
    }
    outWidth = box.width();
    outHeight = box.height();
    accepted = true;
    persist();
    accept();
}
