// The Depth tab of the control panel: the depth filters, the image depth cues and the narrowband
// cue.
#include "window/panels/DepthPanel.h"

#include "window/panels/PanelHost.h"

#include "widgets/CollapsibleBox.h"
#include "widgets/SliderRow.h"

#include "lv_aidepth.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <utility>

namespace {

// The text goes in as UTF-8, and the leading html tag makes Qt take a tooltip as rich text, which
// it wraps at word boundaries. A literal less-than or greater-than sign in such a text therefore
// has to be written as an entity.
QString html(const char* text) {
    return QString::fromUtf8(text);
}

// A labelled combo box on a row of its own; the combo stretches.
QComboBox* comboRow(QVBoxLayout* layout, const QString& label, QWidget* parent) {
    // The layout is created without a parent; addLayout below hands it to the section's layout,
    // which then owns it. The label and the combo belong to the parent widget instead.
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(label, parent));
    auto* combo = new QComboBox(parent);
    row->addWidget(combo, 1);
    layout->addLayout(row);
    return combo;
}

} // namespace

// Builds the three sections from top to bottom. Slider rows come from the host's addParamRow,
// which takes range, step and start position from the field's key and registers the slider itself;
// check boxes, combos and checkable sections are made here and registered at the end. The panel
// does not touch the parameter record: it only announces a change through edited(), and the host's
// binding copies the values.
DepthPanel::DepthPanel(PanelHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    QWidget* page = this;
    auto* layout = new QVBoxLayout(this);
    // Carries no value, only the news that something changed. A check box or section toggled while
    // the record is being shown sends it too, because the fillingFromRecord test sits in
    // writeParamFromControl and not here.
    const std::function<void()> changed = [this] { emit edited(); };
    {
        auto* box = new CollapsibleGroupBox(QStringLiteral("Depth filters"), page, false, true);
        QVBoxLayout* content = box->contentLayout();
        // The key selects the binding row and with it the slider's step. This field is bound in
        // tenths, so position 25 is stored as 2.5, which matches the one decimal passed here.
        smoothnessSlider = host_.addParamRow(
            content, QStringLiteral("Smoothness"), "smoothness", 1, false, box,
            html("<html>Spatial scale, in pixels, of the edge-aware depth smoothing. Reduces noise and harsh "
                 "transitions. 0 disables smoothing.</html>"),
            changed);
        // Bound in hundredths: position 35 is stored as 0.35. The percent argument also passes the
        // host's percentRefreshers list to the row.
        edgePreservationSlider = host_.addParamRow(
            content, QStringLiteral("Edge preservation"), "edgePreservation", 2, true, box,
            html(
                "<html>How strongly the smoothing keeps depth edges aligned to image edges. 0 smooths across "
                "edges like a plain blur; 1 preserves edges strongly, reducing cardboard and halo artifacts. "
                "No effect when Smoothness is 0.</html>"),
            changed);
        depthGammaSlider = host_.addParamRow(
            content, QStringLiteral("Depth gamma"), "depthGamma", 2, false, box,
            html(
                "<html>Gamma applied to the normalized depth. &gt;1 pushes mid-depths toward the background; "
                "&lt;1 pulls them toward the foreground.</html>"),
            changed);
        alignSliderLabels(box);
        layout->addWidget(box);
        host_.addImageGatedSection(box);
    }
    {
        auto* box = new CollapsibleGroupBox(QStringLiteral("Image depth"), page, false, true);
        imageDepthBox = box;
        box->setCheckable(true);
        box->setToolTip(html("<html>The main depth cues that read 3D from the image itself (brightness and "
                             "local contrast). Uncheck to drop these cues entirely.</html>"));
        QVBoxLayout* content = box->contentLayout();
        luminanceWeightSlider = host_.addParamRow(
            content, QStringLiteral("Luminance weight"), "luminanceWeight", 2, true, box,
            html("<html>Weight of the brightness cue. Brighter regions are treated as nearer (use Invert to "
                 "swap).</html>"),
            changed);
        structureWeightSlider = host_.addParamRow(
            content, QStringLiteral("Structure weight"), "structureWeight", 2, true, box,
            html("<html>Weight of the local-contrast (detail) cue. Sharper, more detailed regions read as "
                 "foreground.</html>"),
            changed);
        structureScaleSlider = host_.addParamRow(
            content, QStringLiteral("Structure scale"), "structureScale", 1, false, box,
            html("<html>Sigma, in pixels, of the high-pass used to extract the structure cue. Larger values "
                 "respond to coarser structure.</html>"),
            changed);
        aiDepthWeightSlider = host_.addParamRow(
            content, QStringLiteral("Landscape AI Depth"), "aiDepthWeight", 2, true, box,
            html("<html>Weight of a learned depth cue that infers depth from image content. <b>Not for "
                 "deep-sky</b> - use it for <b>nightscapes</b> / landscapes under the sky, where it reads "
                 "foreground-to-background depth. 0 = off; it blends with the Luminance, Structure and "
                 "Narrowband cues. Needs lv_dmap.onnx next to the app.</html>"),
            changed);
        // Must follow the creation of the slider, and replaces the tooltip just given to it with
        // the one that fits the current state.
        refreshAiDepthAvailability();
        alignSliderLabels(box);
        invertDepthCheck = new QCheckBox(QStringLiteral("Invert depth (swap near / far)"), box);
        invertDepthCheck->setToolTip(
            html("<html>Flip the depth ordering, so bright/detailed regions become far "
                 "instead of near.</html>"));
        content->addWidget(invertDepthCheck);
        connect(invertDepthCheck, &QCheckBox::toggled, this, changed);
        // Set before the connection below, so that the starting state does not send edited().
        box->setChecked(true);
        connect(box, &QGroupBox::toggled, this, changed);
        layout->addWidget(box);
        host_.addImageGatedSection(box);
    }
    // Has to run before the table below is filled, since it sets narrowbandBox and the two channel
    // combos that the table reads.
    CollapsibleGroupBox* narrowband = buildNarrowbandGroup(page);
    layout->addWidget(narrowband);
    host_.addImageGatedSection(narrowband);
    // The record fields of the controls that are not parameter rows (those register themselves).
    const std::pair<const char*, QObject*> bound[] = {
        {"luminanceEnabled", imageDepthBox},  {"invertDepth", invertDepthCheck},
        {"narrowbandEnabled", narrowbandBox}, {"nearChannel", nearChannelCombo},
        {"farChannel", farChannelCombo},
    };
    // The keys must match those of the binding table exactly. A row whose key has no registered
    // control is skipped when reading, showing and connecting, so a mistyped key would leave its
    // field unchanged without a message. The whole "Image depth" section stands for the single
    // flag luminanceEnabled; unchecking it leaves the stored weights as they are.
    for (const auto& [key, control] : bound) host_.bindControl(key, control);
    // Takes up the spare height, so the sections stay together at the top.
    layout->addStretch(1);
}

// Asks for the model anew on each call, so a later call picks up a model that has been added or
// removed since.
void DepthPanel::refreshAiDepthAvailability() {
    if (!aiDepthWeightSlider) return;
    const bool present = lve::AiDepth::modelPresent();
    // Disabling changes no value: the slider keeps its position and the record its aiDepthWeight,
    // and the binding still copies between them. Qt also keeps a widget that was disabled on its
    // own disabled when its parent is enabled again.
    aiDepthWeightSlider->setEnabled(present);
    aiDepthWeightSlider->setToolTip(
        present
            ? html("<html>Weight of a learned depth cue that infers depth from image content. <b>Not for "
                   "deep-sky</b> - use it for <b>nightscapes</b> / landscapes under the sky, where it reads "
                   "foreground-to-background depth. 0 = off; it blends with the Luminance, Structure and "
                   "Narrowband cues.</html>")
            : html("<html>AI depth is unavailable: no <b>lv_dmap.onnx</b> (Depth-Anything V2 Small) beside "
                   "the application, and none set in <b>Edit &gt; Preferences &gt; Catalogs and AI "
                   "models</b>. <b>libonnxruntime.so</b> is needed too.</html>"));
}

// Returns the section without placing it; the constructor adds it to the page, gates it and
// registers its check state and combos. Only the weight slider is registered from here, through
// addParamRow.
CollapsibleGroupBox* DepthPanel::buildNarrowbandGroup(QWidget* page) {
    auto* box = new CollapsibleGroupBox(QStringLiteral("Narrowband depth"), page, true, true);
    narrowbandBox = box;
    box->setCheckable(true);
    box->setToolTip(
        html("<html>A depth cue for narrowband (SHO/HOO) images: the balance between two emission "
             "channels drives depth. Needs a color (RGB) source.</html>"));
    QVBoxLayout* content = box->contentLayout();
    narrowbandWeightSlider = host_.addParamRow(
        content, QStringLiteral("Weight"), "narrowbandWeight", 2, true, box,
        html("<html>Weight of the narrowband color cue: the balance between the foreground and background "
             "channels drives depth. 0 disables it. Needs a color (RGB) source.</html>"),
        [this] { emit edited(); });
    // The record stores the position in this list (Red 0, Green 1, Blue 2), so reordering the
    // entries would change the meaning of stored values. A stored index outside the list is
    // clamped when shown: 5 selects Blue, -1 selects Red.
    const QStringList channels{QStringLiteral("Red"), QStringLiteral("Green"), QStringLiteral("Blue")};
    nearChannelCombo = comboRow(content, QStringLiteral("Near channel (foreground)"), box);
    nearChannelCombo->addItems(channels);
    nearChannelCombo->setCurrentIndex(0);
    nearChannelCombo->setToolTip(
        html("<html>Channel holding the foreground emission (commonly Ha). Pixels where "
             "this channel dominates are pushed toward the viewer.</html>"));
    connect(nearChannelCombo, &QComboBox::currentIndexChanged, this, [this] { emit edited(); });
    farChannelCombo = comboRow(content, QStringLiteral("Far channel (background)"), box);
    farChannelCombo->addItems(channels);
    // A starting choice of Blue against Red for the near channel, made before the connection so it
    // sends no edited(). Showing the record later replaces both.
    farChannelCombo->setCurrentIndex(2);
    farChannelCombo->setToolTip(html("<html>Channel holding the background emission (commonly OIII). Pixels "
                                     "where this channel dominates are pushed away.</html>"));
    connect(farChannelCombo, &QComboBox::currentIndexChanged, this, [this] { emit edited(); });
    // A group box becomes checked when it is made checkable, so this really toggles it; connecting
    // afterwards keeps that toggle from being announced as an edit.
    box->setChecked(false);
    connect(box, &QGroupBox::toggled, this, [this] { emit edited(); });
    alignSliderLabels(box);
    return box;
}
