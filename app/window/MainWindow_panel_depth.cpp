// The Depth and Shaping tabs of the control panel: depth filters, the image depth cues, the narrowband,
// structure-depth and colour-depth groups, the external depth map and depth modelling, plus the
// object-distance commands of the structure-depth group.
#include "window/MainWindow.h"

#include "AppSettings.h"
#include "window/CollapsibleBox.h"
#include "window/SliderRow.h"

#include "astro/NameResolve.h"
#include "lv_aidepth.h"
#include "lv_catdepth.h"
#include "lv_skyobjects.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>
#include <QTextStream>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QString html(const char* text) {
    return QString::fromUtf8(text);
}

const char* const kBlendModes[] = {"Normal", "Lighten", "Darken", "Add", "Subtract", "Screen"};

void addBlendModes(QComboBox* combo) {
    for (const char* mode : kBlendModes) combo->addItem(QString::fromLatin1(mode));
    combo->setCurrentIndex(0);
}

// A labelled combo box on a row of its own; the combo stretches.
QComboBox* comboRow(QVBoxLayout* layout, const QString& label, QWidget* parent) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(label, parent));
    auto* combo = new QComboBox(parent);
    row->addWidget(combo, 1);
    layout->addLayout(row);
    return combo;
}

// Default colour-depth rows: colour (fractions), range and depth as slider positions.
struct ColorRowDefault {
    double r, g, b;
    int range, depth;
};
const ColorRowDefault kColorRowDefaults[10] = {
    {0.8627, 0.1373, 0.1882, 20, 89}, {0.7020, 0.0941, 0.1373, 45, 77}, {0.4941, 0.0588, 0.0941, 50, 65},
    {0.4549, 0.9961, 1.0, 27, 77},    {0.0706, 0.8353, 0.9490, 20, 69}, {0.0941, 0.3725, 0.6275, 27, 62},
    {0.2784, 0.2353, 0.1765, 20, 50}, {0.2980, 0.2157, 0.1765, 30, 50}, {0.9294, 0.6235, 0.4157, 21, 50},
    {0.7333, 0.3608, 0.2118, 56, 70},
};

void setSwatch(QPushButton* swatch, const QColor& colour) {
    if (swatch) swatch->setStyleSheet(QStringLiteral("background:%1;").arg(colour.name()));
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Depth tab

void MainWindow::buildDepthPage(QWidget* page, QVBoxLayout* layout) {
    const std::function<void()> changed = [this] { onParamsChanged(); };
    {
        auto* box = new CollapsibleGroupBox(QStringLiteral("Depth filters"), page, false, true);
        QVBoxLayout* content = box->contentLayout();
        smoothnessSlider = addParamRow(
            content, QStringLiteral("Smoothness"), "smoothness", 1, false, box,
            html("<html>Spatial scale, in pixels, of the edge-aware depth smoothing. Reduces noise and harsh "
                 "transitions. 0 disables smoothing.</html>"),
            changed);
        edgePreservationSlider = addParamRow(
            content, QStringLiteral("Edge preservation"), "edgePreservation", 2, true, box,
            html(
                "<html>How strongly the smoothing keeps depth edges aligned to image edges. 0 smooths across "
                "edges like a plain blur; 1 preserves edges strongly, reducing cardboard and halo artifacts. "
                "No effect when Smoothness is 0.</html>"),
            changed);
        depthGammaSlider = addParamRow(
            content, QStringLiteral("Depth gamma"), "depthGamma", 2, false, box,
            html(
                "<html>Gamma applied to the normalized depth. &gt;1 pushes mid-depths toward the background; "
                "&lt;1 pulls them toward the foreground.</html>"),
            changed);
        alignSliderLabels(box);
        layout->addWidget(box);
        imageGatedSections.append(box);
    }
    {
        auto* box = new CollapsibleGroupBox(QStringLiteral("Image depth"), page, false, true);
        imageDepthBox = box;
        box->setCheckable(true);
        box->setToolTip(html("<html>The main depth cues that read 3D from the image itself (brightness and "
                             "local contrast). Uncheck to drop these cues entirely.</html>"));
        QVBoxLayout* content = box->contentLayout();
        luminanceWeightSlider = addParamRow(
            content, QStringLiteral("Luminance weight"), "luminanceWeight", 2, true, box,
            html("<html>Weight of the brightness cue. Brighter regions are treated as nearer (use Invert to "
                 "swap).</html>"),
            changed);
        structureWeightSlider = addParamRow(
            content, QStringLiteral("Structure weight"), "structureWeight", 2, true, box,
            html("<html>Weight of the local-contrast (detail) cue. Sharper, more detailed regions read as "
                 "foreground.</html>"),
            changed);
        structureScaleSlider = addParamRow(
            content, QStringLiteral("Structure scale"), "structureScale", 1, false, box,
            html("<html>Sigma, in pixels, of the high-pass used to extract the structure cue. Larger values "
                 "respond to coarser structure.</html>"),
            changed);
        aiDepthWeightSlider = addParamRow(
            content, QStringLiteral("Landscape AI Depth"), "aiDepthWeight", 2, true, box,
            html("<html>Weight of a learned depth cue that infers depth from image content. <b>Not for "
                 "deep-sky</b> - use it for <b>nightscapes</b> / landscapes under the sky, where it reads "
                 "foreground-to-background depth. 0 = off; it blends with the Luminance, Structure and "
                 "Narrowband cues. Needs lv_dmap.onnx next to the app.</html>"),
            changed);
        refreshAiDepthAvailability();
        alignSliderLabels(box);
        invertDepthCheck = new QCheckBox(QStringLiteral("Invert depth (swap near / far)"), box);
        invertDepthCheck->setToolTip(
            html("<html>Flip the depth ordering, so bright/detailed regions become far "
                 "instead of near.</html>"));
        content->addWidget(invertDepthCheck);
        connect(invertDepthCheck, &QCheckBox::toggled, this, changed);
        box->setChecked(true);
        connect(box, &QGroupBox::toggled, this, changed);
        layout->addWidget(box);
        imageGatedSections.append(box);
    }
    CollapsibleGroupBox* narrowband = buildNarrowbandGroup(page);
    layout->addWidget(narrowband);
    imageGatedSections.append(narrowband);
}

void MainWindow::refreshAiDepthAvailability() {
    if (!aiDepthWeightSlider) return;
    const bool present = lve::AiDepth::modelPresent();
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

CollapsibleGroupBox* MainWindow::buildNarrowbandGroup(QWidget* page) {
    auto* box = new CollapsibleGroupBox(QStringLiteral("Narrowband depth"), page, true, true);
    narrowbandBox = box;
    box->setCheckable(true);
    box->setToolTip(
        html("<html>A depth cue for narrowband (SHO/HOO) images: the balance between two emission "
             "channels drives depth. Needs a color (RGB) source.</html>"));
    QVBoxLayout* content = box->contentLayout();
    narrowbandWeightSlider = addParamRow(
        content, QStringLiteral("Weight"), "narrowbandWeight", 2, true, box,
        html("<html>Weight of the narrowband color cue: the balance between the foreground and background "
             "channels drives depth. 0 disables it. Needs a color (RGB) source.</html>"),
        [this] { onParamsChanged(); });
    const QStringList channels{QStringLiteral("Red"), QStringLiteral("Green"), QStringLiteral("Blue")};
    nearChannelCombo = comboRow(content, QStringLiteral("Near channel (foreground)"), box);
    nearChannelCombo->addItems(channels);
    nearChannelCombo->setCurrentIndex(0);
    nearChannelCombo->setToolTip(
        html("<html>Channel holding the foreground emission (commonly Ha). Pixels where "
             "this channel dominates are pushed toward the viewer.</html>"));
    connect(nearChannelCombo, &QComboBox::currentIndexChanged, this, [this] { onParamsChanged(); });
    farChannelCombo = comboRow(content, QStringLiteral("Far channel (background)"), box);
    farChannelCombo->addItems(channels);
    farChannelCombo->setCurrentIndex(2);
    farChannelCombo->setToolTip(html("<html>Channel holding the background emission (commonly OIII). Pixels "
                                     "where this channel dominates are pushed away.</html>"));
    connect(farChannelCombo, &QComboBox::currentIndexChanged, this, [this] { onParamsChanged(); });
    box->setChecked(false);
    connect(box, &QGroupBox::toggled, this, [this] { onParamsChanged(); });
    alignSliderLabels(box);
    return box;
}

// ---------------------------------------------------------------------------------------------------
// Shaping tab

void MainWindow::buildShapingPage(QWidget* page, QVBoxLayout* layout) {
    const std::function<void()> changed = [this] { onParamsChanged(); };
    CollapsibleGroupBox* colour = buildColorDepthGroup(page);
    layout->addWidget(colour);
    imageGatedSections.append(colour);
    {
        auto* box = new CollapsibleGroupBox(QStringLiteral("External depth map"), page, true, true);
        externalDepthBox = box;
        box->setCheckable(true);
        box->setToolTip(
            html("<html>Load a hand-edited or externally produced grayscale depth map and blend it "
                 "over the computed depth (white = nearest).</html>"));
        QVBoxLayout* content = box->contentLayout();
        depthMapNameLabel = new QLabel(QStringLiteral("Current: None"), box);
        depthMapNameLabel->setStyleSheet(QStringLiteral("color:#888;"));
        content->addWidget(depthMapNameLabel);
        auto* buttons = new QHBoxLayout;
        viewDepthMapButton = new QPushButton(QStringLiteral("View"), box);
        viewDepthMapButton->setToolTip(QStringLiteral("Show the loaded depth map, as loaded."));
        auto* load = new QPushButton(QStringLiteral("Load..."), box);
        load->setToolTip(QStringLiteral("Load a grayscale depth-map image (white = nearest). Its pixels are "
                                        "stored in the project, so the project keeps working if the file "
                                        "moves."));
        clearDepthMapButton = new QPushButton(QStringLiteral("Clear"), box);
        clearDepthMapButton->setToolTip(QStringLiteral("Remove the loaded depth map."));
        buttons->addWidget(viewDepthMapButton);
        buttons->addStretch(1);
        buttons->addWidget(load);
        buttons->addWidget(clearDepthMapButton);
        content->addLayout(buttons);
        connect(viewDepthMapButton, &QPushButton::clicked, this, [this] { viewDepthMap(); });
        connect(load, &QPushButton::clicked, this, [this] { loadDepthMap(); });
        connect(clearDepthMapButton, &QPushButton::clicked, this, [this] { clearDepthMap(); });
        auto* line = new QFrame(box);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        content->addWidget(line);
        refreshDepthMapLabel();
        depthMapBlendSlider = addParamRow(content, QStringLiteral("Blend"), "depthMapBlend", 2, true, box,
                                          html("<html>How strongly the external depth map overrides the "
                                               "computed depth. 0 ignores it; 1 uses "
                                               "it fully. No effect until a map is loaded.</html>"),
                                          changed);
        depthMapModeCombo = comboRow(content, QStringLiteral("Combine"), box);
        addBlendModes(depthMapModeCombo);
        depthMapModeCombo->setToolTip(html(
            "<html>How the external depth map combines with the current depth before the <i>Blend</i> "
            "amount is applied (white = nearest): <b>Normal</b> replaces; <b>Lighten</b> keeps whichever "
            "is nearer, <b>Darken</b> whichever is farther; <b>Add</b>/<b>Subtract</b> push "
            "nearer/farther; <b>Screen</b> pulls forward without clipping.</html>"));
        connect(depthMapModeCombo, &QComboBox::currentIndexChanged, this, changed);
        paintedSmoothnessSlider =
            addParamRow(content, QStringLiteral("Smoothness"), "paintedSmoothness", 1, false, box,
                        html("<html>Edge-aware smoothing, in pixels, applied to the external depth map "
                             "before it is blended "
                             "in. 0 disables it. Uses the Edge preservation setting.</html>"),
                        changed);
        paintedGammaSlider = addParamRow(
            content, QStringLiteral("Gamma"), "paintedGamma", 2, false, box,
            html("<html>Gamma applied to the external depth map. 1 leaves it literal; &gt;1 pushes it back, "
                 "&lt;1 pulls it forward.</html>"),
            changed);
        alignSliderLabels(box);
        box->setChecked(false);
        connect(box, &QGroupBox::toggled, this, changed);
        layout->addWidget(box);
        imageGatedSections.append(box);
    }
    CollapsibleGroupBox* structure = buildStructureDepthGroup(page);
    layout->addWidget(structure);
    imageGatedSections.append(structure);
    {
        auto* box = new CollapsibleGroupBox(QStringLiteral("Depth Modelling"), page, false, true);
        depthModelBox = box;
        box->setCheckable(true);
        box->setToolTip(
            html("<html>Composite the internal, editor-produced depth model over the computed depth. "
                 "Uncheck to drop it without losing the sculpted model.</html>"));
        QVBoxLayout* content = box->contentLayout();
        auto* row = new QHBoxLayout;
        depthModelStatusLabel = new QLabel(QStringLiteral("No depth model."), box);
        depthModelStatusLabel->setStyleSheet(QStringLiteral("color:#808090;"));
        row->addWidget(depthModelStatusLabel, 1);
        row->addStretch(1);
        auto* edit = new QPushButton(QStringLiteral("Edit depth map..."), box);
        edit->setToolTip(
            html("<html>Open the Depth Modelling editor: reshape regions of the computed depth (blur, "
                 "spherize, offset, and more). On Update the result becomes the internal depth "
                 "model.</html>"));
        row->addWidget(edit);
        content->addLayout(row);
        connect(edit, &QPushButton::clicked, this, [this] { openDepthEditor(); });
        depthModelModeCombo = comboRow(content, QStringLiteral("Blend mode"), box);
        addBlendModes(depthModelModeCombo);
        depthModelModeCombo->setToolTip(html(
            "<html>How the internal (editor) depth model combines with the computed depth before the blend "
            "amount is applied. Applied after the External depth map.</html>"));
        connect(depthModelModeCombo, &QComboBox::currentIndexChanged, this, changed);
        depthModelBlendSlider = addParamRow(content, QStringLiteral("Blend"), "depthModelBlend", 2, true, box,
                                            html("<html>How strongly the internal depth model overrides the "
                                                 "computed depth. 1 = full override; "
                                                 "0 = ignore the model.</html>"),
                                            changed);
        alignSliderLabels(box);
        box->setChecked(true);
        connect(box, &QGroupBox::toggled, this, changed);
        layout->addWidget(box);
        imageGatedSections.append(box);
    }
}

void MainWindow::refreshDepthMapLabel() {
    const bool loaded = doc.externalDepthMap.usable();
    if (depthMapNameLabel) depthMapNameLabel->setTextFormat(Qt::PlainText); // a file name is never markup
    if (depthMapNameLabel)
        depthMapNameLabel->setText(
            QStringLiteral("Current: %1")
                .arg(loaded && !doc.depthMapName.isEmpty() ? doc.depthMapName : QStringLiteral("None")));
    if (viewDepthMapButton) viewDepthMapButton->setEnabled(loaded);
    if (clearDepthMapButton) clearDepthMapButton->setEnabled(loaded);
}

void MainWindow::clearDepthMap() {
    if (!doc.externalDepthMap.usable()) return;
    doc.externalDepthMap = lve::Image();
    doc.depthMapName.clear();
    doc.depthMapPath.clear();
    ++doc.imageGeneration;
    refreshDepthMapLabel();
    onParamsChanged();
}

// Loading and viewing external depth maps: MainWindow_depthmap.cpp; the depth editor:
// MainWindow_depthedit.cpp.

// ---------------------------------------------------------------------------------------------------
// Structure depth group

CollapsibleGroupBox* MainWindow::buildStructureDepthGroup(QWidget* page) {
    auto* box = new CollapsibleGroupBox(QStringLiteral("Structure depth"), page, true, true);
    structureDepthBox = box;
    box->setCheckable(true);
    box->setToolTip(html(
        "<html>Place the structure (the depth map) at a chosen distance among the stars: set the "
        "<b>Depth</b> "
        "below, or - with a catalogued object named - click <b>Match object distance</b>. <b>Weight</b> and "
        "<b>Thickness</b> control how strongly and how thick. Off leaves the structure at its natural "
        "cue-based position. Applies in starless + stars mode.</html>"));
    QVBoxLayout* content = box->contentLayout();
    const std::function<void()> changed = [this] { onParamsChanged(); };
    objectFitSlider = addParamRow(
        content, QStringLiteral("Weight"), "objectFit", 2, true, box,
        html("<html>How strongly the structure is moved to the object's real distance. 0 leaves the depth as "
             "the "
             "cues produced it; 1 anchors the whole relief at the object's distance among the stars. The cue "
             "shape is preserved either way.</html>"),
        changed);
    anchorDepthSlider = addParamRow(content, QStringLiteral("Depth"), "manualAnchorDepth", 2, true, box,
                                    html("<html>Target depth for the structure's mean: 0 = farthest, 1 = "
                                         "nearest. \"Match object distance\" "
                                         "sets this from the object's real distance.</html>"),
                                    changed);
    objectThicknessSlider = addParamRow(
        content, QStringLiteral("Thickness"), "objectThickness", 2, false, box,
        html("<html>Physical depth span of the object's internal relief around the anchor. Larger = more "
             "front-to-back depth; smaller flattens it toward a single plane. Most meaningful at higher "
             "Weight.</html>"),
        changed);

    const QString floorTip = html(
        "<html>Deep-sky floor depth (0 = farthest). Pixels at or below this stay at the back; pixels above "
        "ramp toward the fitted depth - so the sky stays deep when the structure is anchored. <b>auto</b> "
        "estimates it from the image; uncheck to set it by hand.</html>");
    QHBoxLayout* floorRow = nullptr;
    floorSlider =
        rowShell(content, QStringLiteral("Floor"), 0, 100, 5, box, &floorEdit, 4, floorTip, &floorRow);
    floorSlider->setEnabled(false);
    floorEdit->setEnabled(false);
    floorAutoCheck = new QCheckBox(QStringLiteral("auto"), box);
    floorAutoCheck->setChecked(true);
    floorAutoCheck->setToolTip(floorTip);
    if (floorRow) floorRow->addWidget(floorAutoCheck);
    floorEdit->setText(fmtFracStr(floorSlider->value() / 100.0, 2));
    valueRefreshers.push_back([this] {
        if (floorSlider && floorEdit) floorEdit->setText(fmtFracStr(floorSlider->value() / 100.0, 2));
    });
    connect(floorSlider, &QSlider::valueChanged, this, [this](int v) {
        floorEdit->setText(fmtFracStr(v / 100.0, 2));
        if (!floorSlider->isSliderDown()) onParamsChanged();
    });
    connect(floorSlider, &QSlider::sliderReleased, this, [this] { onParamsChanged(); });
    connect(floorEdit, &QLineEdit::textEdited, this, [this](const QString& text) { onFloorTyped(text); });
    connect(floorAutoCheck, &QCheckBox::toggled, this, [this](bool on) {
        floorSlider->setEnabled(!on);
        floorEdit->setEnabled(!on);
        onParamsChanged();
    });
    alignSliderLabels(box);

    {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Object:"), box));
        objectNameEdit = new QLineEdit(box);
        objectNameEdit->setPlaceholderText(QStringLiteral("auto-filled from the solve, or type a name"));
        objectNameEdit->setToolTip(html(
            "<html>Identify the imaged object so its catalogued distance can anchor the structure. Type a "
            "catalog id or name (e.g. <i>M42</i>, <i>NGC 7000</i>, <i>Orion</i>) and press Enter. Once the "
            "image is located in the sky, it auto-fills with the object at the field center.</html>"));
        row->addWidget(objectNameEdit, 1);
        auto* match = new QPushButton(QStringLiteral("Match object distance"), box);
        match->setToolTip(
            html("<html>Look up the object's distance (built-in catalog, SIMBAD fallback) and place "
                 "the structure at that depth among the stars.</html>"));
        row->addWidget(match);
        content->addLayout(row);
        connect(match, &QPushButton::clicked, this, [this] { matchObjectDistance(); });
        connect(objectNameEdit, &QLineEdit::returnPressed, this, [this] { matchObjectDistance(); });
        connect(objectNameEdit, &QLineEdit::textEdited, this, [this] {
            resolvedObjectDistance = 0.0;
            resolvedObjectName.clear();
        });
    }
    {
        const QString tip =
            html("<html>Place the structure at a distance you supply, for when no catalogue has one - an "
                 "object can "
                 "be perfectly well known and still have no published distance. This anchors the structure "
                 "only; it "
                 "is independent of <b>Real star depth</b>, which needs the image located in the sky "
                 "instead.<br><br>The distance is mapped to a depth exactly as <b>Match object distance</b> "
                 "maps a "
                 "catalogued one, so the two always agree. The line below reports which mapping was used: "
                 "with Real "
                 "star depth matched it is the fit against the actual stars in your image; otherwise it is a "
                 "general "
                 "distance scale, and the placement is correspondingly approximate.<br><br>Nothing happens "
                 "until you "
                 "click the button. The figure is saved with the project and shown again when it reopens, "
                 "but is not "
                 "re-applied on its own - the depth-to-distance mapping shifts when the star set or the star "
                 "depth "
                 "model changes, so re-anchoring stays your decision.</html>");
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Distance:"), box));
        manualDistanceSpin = new QDoubleSpinBox(box);
        manualDistanceSpin->setDecimals(3);
        manualDistanceSpin->setRange(0.0, 1000000000.0);
        manualDistanceSpin->setSingleStep(0.1);
        manualDistanceSpin->setKeyboardTracking(false);
        manualDistanceSpin->setMaximumWidth(
            QFontMetrics(manualDistanceSpin->font()).horizontalAdvance(QStringLiteral("000000.000")) + 30);
        manualDistanceSpin->setToolTip(tip);
        row->addWidget(manualDistanceSpin);
        manualDistanceUnitCombo = new QComboBox(box);
        for (const char* unit : {"ly", "kly", "Mly", "pc", "kpc"})
            manualDistanceUnitCombo->addItem(QString::fromLatin1(unit));
        manualDistanceUnitCombo->setCurrentIndex(1);
        manualDistanceUnitCombo->setToolTip(tip);
        row->addWidget(manualDistanceUnitCombo);
        row->addStretch(1);
        auto* use = new QPushButton(QStringLiteral("Use this distance"), box);
        use->setToolTip(tip);
        row->addWidget(use);
        content->addLayout(row);
        connect(use, &QPushButton::clicked, this, [this] { applyManualDistance(); });
    }
    anchorStatusLabel = new QLabel(box);
    anchorStatusLabel->setObjectName(QStringLiteral("objectStatusLabel"));
    anchorStatusLabel->setWordWrap(true);
    styleMutedLabel(anchorStatusLabel, 11);
    content->addWidget(anchorStatusLabel);

    box->setChecked(false);
    connect(box, &QGroupBox::toggled, this, [this] { onParamsChanged(); });
    return box;
}

void MainWindow::onFloorTyped(const QString& text) {
    if (!floorSlider) return;
    QString cleaned = text;
    cleaned.remove(QLatin1Char('%'));
    bool ok = false;
    double value = cleaned.trimmed().toDouble(&ok); // QString::toDouble always reads a decimal point
    if (!ok || !std::isfinite(value)) return;
    if (appcfg::showValuesAsPercent()) value /= 100.0;
    const double pos = std::clamp(std::round(value * 100.0), 0.0, 100.0);
    floorSlider->setValue(int(pos));
}

double MainWindow::distanceToDepth(double parsecs, QString* method) const {
    const double logD = std::log10(parsecs);
    double depth = 0.0;
    bool fitted = false;
    // Matched catalogue stars tie distance to depth in this very image; prefer their fit.
    if (doc.params.starDepthModel == 3 && !pipeline.catalogMatch.distances.empty() &&
        pipeline.catalogMatch.distances.size() == pipeline.stars.size()) {
        double slope = 0.0, intercept = 0.0, dMin = 0.0, dMax = 0.0, pMin = 0.0, pMax = 0.0;
        if (lve::catalogDepthDistanceFit(pipeline.stars, pipeline.catalogMatch, slope, intercept, dMin, dMax,
                                         pMin, pMax) &&
            slope != 0.0) {
            depth = (logD - intercept) / slope;
            fitted = true;
        }
    } else if (pipeline.syntheticActive && !pipeline.stars.empty()) {
        // Synthetic stars carry their catalogue distances: a least-squares line over them.
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const lve::Star& st : pipeline.stars) {
            if (!(st.depth >= 0.0f) || !(st.distancePc > 0.0f)) continue;
            const double x = st.depth, y = std::log10(double(st.distancePc));
            n += 1;
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
        const double den = n * sxx - sx * sx;
        if (n >= 2 && std::fabs(den) > 1e-12) {
            const double slope = (n * sxy - sx * sy) / den;
            const double intercept = (sy - slope * sx) / n;
            if (slope != 0.0) {
                depth = (logD - intercept) / slope;
                fitted = true;
            }
        }
    }
    if (fitted) {
        if (method) *method = QStringLiteral("Real depth stars catalog fit");
    } else {
        // The distance scale maps 10 pc to 0 and 20 million pc to 1 on a log scale.
        depth = (logD - 1.0) / 6.301029995663981;
        if (method) *method = QStringLiteral("distance scale");
    }
    if (!std::isfinite(depth)) depth = 0.0;
    return std::clamp(depth, 0.0, 1.0);
}

bool MainWindow::resolveObjectDistance(const QString& name, double& distancePc, QString& matchedName) const {
    const QByteArray utf8 = name.toUtf8();
    auto fromRow = [&](int row) {
        const lve::LVSkyObject& o = lve::s_lvSkyObjects[row];
        matchedName = QString::fromUtf8(o.commonName && *o.commonName ? o.commonName : o.designation);
        if (!(o.distancePc > 0.0f)) return false;
        distancePc = double(o.distancePc);
        return true;
    };
    float dist = 0.0f;
    const int direct = lve::LVResolveObjectDistance(utf8.constData(), dist);
    if (direct >= 0) return fromRow(direct);

    // A name the distance table lacks may still have a sky position: take the object with a
    // known distance nearest to it.
    double ra = 0.0, dec = 0.0;
    char key[lve::kQueryKeyMax + 1];
    lve::objectLookupKey(utf8.constData(), std::size_t(utf8.size()), key, lve::kQueryKeyMax);
    const int object = key[0] ? lve::findNameKeyObject(key) : -1;
    if (object >= 0 && object < lve::s_lvNameObjectCount) {
        ra = lve::s_lvNameObjects[object].ra;
        dec = lve::s_lvNameObjects[object].dec;
    } else {
        // The online lookup waits while processing events; never start a second one meanwhile.
        if (lvname::lookupInProgress()) return false;
        if (lvname::resolveObjectName(name, ra, dec, nullptr) == lvname::NotResolved) return false;
    }
    double limit = 0.5625; // (0.75 degrees) squared
    int best = -1;
    const double cosDec = std::cos(dec * M_PI / 180.0);
    for (int i = 0; i < lve::s_lvSkyObjectCount; ++i) {
        double dRa = lve::s_lvSkyObjects[i].ra - ra;
        while (dRa > 180.0) dRa -= 360.0;
        while (dRa < -180.0) dRa += 360.0;
        const double dDec = lve::s_lvSkyObjects[i].dec - dec;
        const double d2 = (dRa * cosDec) * (dRa * cosDec) + dDec * dDec;
        if (d2 < limit) {
            limit = d2;
            best = i;
        }
    }
    return best >= 0 && fromRow(best);
}

QString MainWindow::fmtDistance(double parsecs) {
    const double ly = parsecs * 3.26156;
    if (ly >= 1000000.0) return QString::number(ly / 1000000.0, 'f', 1) + QStringLiteral(" Mly");
    if (ly >= 1000.0) return QString::number(ly / 1000.0, 'f', 1) + QStringLiteral(" kly");
    return QString::number(ly, 'f', 0) + QStringLiteral(" ly");
}

void MainWindow::matchObjectDistance() {
    if (!anchorStatusLabel || !objectNameEdit) return;
    const QString name = objectNameEdit->text().trimmed();
    styleMutedLabel(anchorStatusLabel, 11);
    if (name.isEmpty()) {
        anchorStatusLabel->setText(
            QStringLiteral("Type an object name (or plate-solve the image to auto-fill it)."));
        return;
    }
    anchorStatusLabel->setText(QStringLiteral("Looking up \"%1\"...").arg(name));
    double d = 0.0;
    QString matched;
    if (!resolveObjectDistance(name, d, matched)) {
        anchorStatusLabel->setStyleSheet(QStringLiteral("color:#b04040; font-size:11px;"));
        anchorStatusLabel->setText(QStringLiteral("No catalogued distance for \"%1\".").arg(name));
        return;
    }
    QString method;
    const double depth = distanceToDepth(d, &method);
    // The widgets' own handlers copy the change into the parameters and schedule the render.
    if (structureDepthBox && !structureDepthBox->isChecked()) structureDepthBox->setChecked(true);
    if (objectFitSlider && objectFitSlider->value() == 0) objectFitSlider->setValue(100);
    if (anchorDepthSlider) anchorDepthSlider->setValue(int(100.0 * depth + 0.5));
    anchorStatusLabel->setStyleSheet(QStringLiteral("color:#2a8a2a; font-size:11px;"));
    anchorStatusLabel->setText(QStringLiteral("%1: %2 -> depth %3 (%4)")
                                   .arg(matched, fmtDistance(d), QString::number(depth, 'f', 2), method));
}

void MainWindow::applyManualDistance() {
    if (!anchorStatusLabel || !manualDistanceSpin || !manualDistanceUnitCombo) return;
    int index = manualDistanceUnitCombo->currentIndex();
    if (index < 0 || index > 4) index = 1;
    const double v = manualDistanceSpin->value();
    if (!(v > 0.0)) {
        styleMutedLabel(anchorStatusLabel, 11);
        anchorStatusLabel->setText(
            QStringLiteral("Type a distance greater than zero, then click \"Use this distance\"."));
        return;
    }
    const double d = v * anchorUnitParsecs(index);
    QString method;
    const double depth = distanceToDepth(d, &method);
    if (structureDepthBox && !structureDepthBox->isChecked()) structureDepthBox->setChecked(true);
    if (objectFitSlider && objectFitSlider->value() == 0) objectFitSlider->setValue(100);
    if (anchorDepthSlider) anchorDepthSlider->setValue(int(100.0 * depth + 0.5));
    doc.params.anchorDistanceUnit = index;
    doc.documentDirty = true;
    doc.params.anchorDistancePc = float(d);
    const bool clamped = depth <= 0.0 || depth >= 1.0;
    anchorStatusLabel->setStyleSheet(clamped ? QStringLiteral("color:#b07030; font-size:11px;")
                                             : QStringLiteral("color:#2a8a2a; font-size:11px;"));
    anchorStatusLabel->setText(
        QStringLiteral("Manual: %1 -> depth %2 (%3)%4")
            .arg(fmtDistance(d), QString::number(depth, 'f', 2), method,
                 clamped ? QStringLiteral(" - outside the fitted range, clamped") : QString()));
}

// ---------------------------------------------------------------------------------------------------
// Colour depth group

CollapsibleGroupBox* MainWindow::buildColorDepthGroup(QWidget* page) {
    auto* box = new CollapsibleGroupBox(QStringLiteral("Color depth"), page, false, true);
    colorDepthGroup = box;
    box->setCheckable(true);
    box->setToolTip(
        html("<html>Assign depth by color: pick colors and push matching pixels toward a chosen depth. "
             "Useful for SHO/HOO palettes where specific hues should sit nearer or farther.</html>"));
    QVBoxLayout* content = box->contentLayout();
    // Filling the panel from the record is not an edit: the colour handlers stay quiet meanwhile (the
    // fill itself refreshes the colour-depth status at its end).
    const std::function<void()> changed = [this] {
        if (!syncingUi) onColorDepthChanged();
    };
    colorDepthWeightSlider = addParamRow(
        content, QStringLiteral("Weight"), "colorDepthWeight", 2, true, box,
        html("<html>Overall influence of the color-depth cue. At 1 matched pixels are fully set to their "
             "entry "
             "depth; lower values blend the assigned depth with the rest of the depth result.</html>"),
        changed);
    colorDepthGammaSlider = addParamRow(content, QStringLiteral("Gamma"), "colorDepthGamma", 2, false, box,
                                        html("<html>Gamma applied to the color-assigned depth. 1 leaves the "
                                             "picked depths literal; &gt;1 pushes "
                                             "them back, &lt;1 pulls them forward.</html>"),
                                        changed);
    colorDepthEdgeFadeSlider = addParamRow(
        content, QStringLiteral("Edge fade"), "colorDepthSmoothness", 1, false, box,
        html(
            "<html><b>Edge fade</b>: edge-aware feathering, in pixels, of the color-assigned depth "
            "boundaries "
            "only. Softens crisp color edges while respecting luminance edges. For a plain uniform blur, use "
            "Smoothness below. 0 disables it.</html>"),
        changed);
    colorDepthSmoothnessSlider =
        addParamRow(content, QStringLiteral("Smoothness"), "colorDepthGaussian", 1, false, box,
                    html("<html><b>Smoothness</b>: a plain Gaussian blur, in pixels, of the color-assigned "
                         "depth. Unlike Edge "
                         "fade, it is uniform and ignores luminance edges. 0 disables it.</html>"),
                    changed);
    alignSliderLabels(box);

    {
        auto* header = new QHBoxLayout;
        header->setSpacing(4);
        auto* on = new QLabel(QStringLiteral("On"), box);
        on->setFixedWidth(18);
        auto* col = new QLabel(QStringLiteral("Col"), box);
        col->setFixedWidth(20);
        col->setAlignment(Qt::AlignCenter);
        auto* range = new QLabel(QStringLiteral("Range"), box);
        range->setAlignment(Qt::AlignCenter);
        auto* depth = new QLabel(QStringLiteral("Depth"), box);
        depth->setAlignment(Qt::AlignCenter);
        header->addWidget(on);
        header->addWidget(col);
        header->addWidget(range, 1);
        header->addWidget(depth, 1);
        content->addLayout(header);
    }

    auto* rowsWidget = new QWidget(box);
    auto* rowsLayout = new QVBoxLayout(rowsWidget);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(1);
    const auto valueRow = [this, rowsWidget, changed](QHBoxLayout* rowLayout, int value, const QString& tip) {
        auto* cell = new QHBoxLayout;
        cell->setContentsMargins(0, 0, 0, 0);
        cell->setSpacing(2);
        auto* edit = new QLineEdit(rowsWidget);
        edit->setToolTip(tip);
        edit->setValidator(new QIntValidator(0, 100, edit));
        edit->setMaxLength(3);
        edit->setFixedWidth(34);
        edit->setAlignment(Qt::AlignRight);
        edit->setProperty("sliderEdit", true);
        edit->setText(QString::number(value));
        auto* slider = new QSlider(Qt::Horizontal, rowsWidget);
        slider->setRange(0, 100);
        slider->setValue(value);
        slider->setToolTip(tip);
        slider->setMinimumWidth(40);
        cell->addWidget(edit);
        cell->addWidget(slider, 1);
        rowLayout->addLayout(cell, 1);
        connect(slider, &QSlider::valueChanged, this, [slider, edit, changed](int v) {
            if (edit->text().toInt() != v || edit->text().isEmpty()) {
                const QSignalBlocker blocker(edit);
                edit->setText(QString::number(v));
            }
            if (!slider->isSliderDown()) changed();
        });
        connect(slider, &QSlider::sliderReleased, this, changed);
        connect(edit, &QLineEdit::textEdited, this, [slider](const QString& text) {
            bool ok = false;
            const int v = text.toInt(&ok);
            slider->setValue(std::clamp(ok ? v : 0, 0, 100));
        });
        return slider;
    };
    for (int i = 0; i < 10; ++i) {
        const ColorRowDefault& d = kColorRowDefaults[i];
        ColorDepthRowControls& c = colorDepthRows[size_t(i)];
        c.colour = QColor::fromRgbF(float(d.r), float(d.g), float(d.b));
        auto* rowLayout = new QHBoxLayout;
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(4);
        c.enable = new QCheckBox(rowsWidget);
        c.enable->setFixedWidth(18);
        c.enable->setToolTip(QStringLiteral("Enable this color-to-depth entry."));
        rowLayout->addWidget(c.enable);
        auto* swatch = new QPushButton(rowsWidget);
        swatch->setFixedSize(18, 18);
        swatch->setToolTip(QStringLiteral("Pick the color this entry maps to a depth."));
        setSwatch(swatch, c.colour);
        colorRowSwatch[size_t(i)] = swatch;
        rowLayout->addWidget(swatch);
        c.first = valueRow(rowLayout, d.range,
                           html("<html>Color range: how far a pixel's color may differ from the picked color "
                                "and still be matched.</html>"));
        c.second = valueRow(rowLayout, d.depth,
                            html("<html>Depth assigned to pixels matching this color (0 = far, 1 = "
                                 "near).</html>"));
        rowsLayout->addLayout(rowLayout);
        connect(c.enable, &QCheckBox::toggled, this, changed);
        connect(swatch, &QPushButton::clicked, this, [this, i, changed] {
            ColorDepthRowControls& row = colorDepthRows[size_t(i)];
            const QColor chosen =
                pickColour ? pickColour(row.colour)
                           : QColorDialog::getColor(row.colour, this, QStringLiteral("Pick a color"));
            if (!chosen.isValid()) return;
            row.colour = chosen;
            setSwatch(colorRowSwatch[size_t(i)], chosen);
            changed();
        });
    }
    content->addWidget(rowsWidget);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(0, 2, 0, 0);
    footer->addStretch(1);
    colorDepthApplyButton = new QPushButton(QStringLiteral("Apply to preview"), box);
    colorDepthApplyButton->setToolTip(
        html("<html>Rebuild the depth map with these colors. Color depth is the "
             "slowest cue, so it is not rebuilt while you adjust it.</html>"));
    footer->addWidget(colorDepthApplyButton);
    colorDepthCurrentLabel = new QLabel(QStringLiteral("Current"), box);
    styleMutedLabel(colorDepthCurrentLabel, 11);
    colorDepthCurrentLabel->setToolTip(QStringLiteral("The depth map already reflects these colors."));
    footer->addWidget(colorDepthCurrentLabel);
    content->addLayout(footer);
    connect(colorDepthApplyButton, &QPushButton::clicked, this, [this] { onParamsChanged(); });

    box->setChecked(false);
    connect(box, &QGroupBox::toggled, this, changed);
    refreshColorDepthStatus();
    return box;
}
