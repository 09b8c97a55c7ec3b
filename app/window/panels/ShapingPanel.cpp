// The Shaping tab of the control panel: colour depth, the external depth map, structure depth (the
// object's distance) and the depth model. The commands behind its buttons that reach beyond the panel
// (loading a map, the depth editor, the object-distance lookup) go out as signals.
#include "window/panels/ShapingPanel.h"

#include "AppSettings.h"
#include "documents/Document.h"
#include "window/panels/PanelHost.h"

#include "widgets/CollapsibleBox.h"
#include "widgets/SliderRow.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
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
#include <QVBoxLayout>

#include <utility>

#include <algorithm>
#include <cmath>

namespace {

// Builds four collapsible sections and keeps their controls tied to the record through PanelHost.
// Parameter rows register themselves, while the remaining controls are bound by field name at the
// end of the constructor, once the section builders have set the member pointers. Most changes
// leave as edited(), but colour depth raises colorDepthEdited() instead and sends edited() only
// from its Apply button. Number fields built here pass what is typed to their slider, which holds
// the value and decides when a change is reported. refreshDepthMapLabel and showColorDepthPending
// update the display without raising a signal.
QString html(const char* text) {
    return QString::fromUtf8(text);
}

// Both mode combos are filled from this list, so a mode's place here is its index in either combo:
// Normal is 0 and Screen is 5. Inserting a mode in the middle shifts the indexes after it.
const char* const kBlendModes[] = {"Normal", "Lighten", "Darken", "Add", "Subtract", "Screen"};

// Call it before connecting currentIndexChanged, as both callers do; filling an empty combo
// changes its index and would otherwise be reported as an edit.
void addBlendModes(QComboBox* combo) {
    for (const char* mode : kBlendModes) combo->addItem(QString::fromLatin1(mode));
    combo->setCurrentIndex(0);
}

// A labelled combo box on a row of its own; the combo stretches.
QComboBox* comboRow(QVBoxLayout* layout, const QString& label, QWidget* parent) {
    // Created without a parent: addLayout below hands the row to the outer layout, while the label
    // and the combo belong to the widget passed in.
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
    // Both are positions on the 0 to 100 sliders of a row, and a larger depth is nearer.
    int range, depth;
};
// Entry i seeds colorDepthRows[i], so the order here is the order on screen. The first colour,
// 0.8627, 0.1373, 0.1882, is RGB 220, 35, 48 once multiplied by 255. The table holds no on/off
// state: the rows start unticked.
const ColorRowDefault kColorRowDefaults[10] = {
    {0.8627, 0.1373, 0.1882, 20, 89}, {0.7020, 0.0941, 0.1373, 45, 77}, {0.4941, 0.0588, 0.0941, 50, 65},
    {0.4549, 0.9961, 1.0, 27, 77},    {0.0706, 0.8353, 0.9490, 20, 69}, {0.0941, 0.3725, 0.6275, 27, 62},
    {0.2784, 0.2353, 0.1765, 20, 50}, {0.2980, 0.2157, 0.1765, 30, 50}, {0.9294, 0.6235, 0.4157, 21, 50},
    {0.7333, 0.3608, 0.2118, 56, 70},
};

// QColor::name() gives the #rrggbb form, so alpha is dropped; RGB 220, 35, 48 becomes
// background:#dc2330. The swatch only displays the colour, and the value itself is kept in the
// row's controls.
void setSwatch(QPushButton* swatch, const QColor& colour) {
    if (swatch) swatch->setStyleSheet(QStringLiteral("background:%1;").arg(colour.name()));
}

} // namespace

// Sections appear in the order they are built. The combos, ticks and hand-built sliders get their
// starting values before their signals are connected, so constructing the panel raises no edit
// through them; keep that order when adding a control.
ShapingPanel::ShapingPanel(PanelHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    QWidget* page = this;
    auto* layout = new QVBoxLayout(this);
    // Unlike the handler in buildColorDepthGroup, this one does not look at fillingFromRecord.
    const std::function<void()> changed = [this] { emit edited(); };
    CollapsibleGroupBox* colour = buildColorDepthGroup(page);
    layout->addWidget(colour);
    host_.addImageGatedSection(colour);
    {
        auto* box = new CollapsibleGroupBox(QStringLiteral("External depth map"), page, true, true);
        externalDepthBox = box;
        // The tick in the section title is the on/off value of the section, bound to
        // depthMapEnabled further down.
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
        // The three clicks are passed on as signals of the panel and change nothing here. After a
        // load or a clear, refreshDepthMapLabel has to be called for the name and the buttons to
        // follow the document.
        connect(viewDepthMapButton, &QPushButton::clicked, this, &ShapingPanel::viewDepthMapRequested);
        connect(load, &QPushButton::clicked, this, &ShapingPanel::loadDepthMapRequested);
        connect(clearDepthMapButton, &QPushButton::clicked, this, &ShapingPanel::clearDepthMapRequested);
        auto* line = new QFrame(box);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        content->addWidget(line);
        // Runs once the label and both buttons exist, so View and Clear start disabled unless the
        // document already holds a usable map.
        refreshDepthMapLabel();
        depthMapBlendSlider =
            host_.addParamRow(content, QStringLiteral("Blend"), "depthMapBlend", 2, true, box,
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
        // The handler takes no arguments, so Qt drops the index carried by the signal; the new
        // mode is to be read from the combo.
        connect(depthMapModeCombo, &QComboBox::currentIndexChanged, this, changed);
        paintedSmoothnessSlider =
            host_.addParamRow(content, QStringLiteral("Smoothness"), "paintedSmoothness", 1, false, box,
                              html("<html>Edge-aware smoothing, in pixels, applied to the external depth map "
                                   "before it is blended "
                                   "in. 0 disables it. Uses the Edge preservation setting.</html>"),
                              changed);
        paintedGammaSlider = host_.addParamRow(
            content, QStringLiteral("Gamma"), "paintedGamma", 2, false, box,
            html("<html>Gamma applied to the external depth map. 1 leaves it literal; &gt;1 pushes it back, "
                 "&lt;1 pulls it forward.</html>"),
            changed);
        alignSliderLabels(box);
        // The external map starts switched off, set ahead of the connection below so that this
        // default is not taken for an edit.
        box->setChecked(false);
        connect(box, &QGroupBox::toggled, this, changed);
        layout->addWidget(box);
        host_.addImageGatedSection(box);
    }
    CollapsibleGroupBox* structure = buildStructureDepthGroup(page);
    layout->addWidget(structure);
    host_.addImageGatedSection(structure);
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
        connect(edit, &QPushButton::clicked, this, &ShapingPanel::depthEditorRequested);
        depthModelModeCombo = comboRow(content, QStringLiteral("Blend mode"), box);
        addBlendModes(depthModelModeCombo);
        depthModelModeCombo->setToolTip(html(
            "<html>How the internal (editor) depth model combines with the computed depth before the blend "
            "amount is applied. Applied after the External depth map.</html>"));
        connect(depthModelModeCombo, &QComboBox::currentIndexChanged, this, changed);
        depthModelBlendSlider =
            host_.addParamRow(content, QStringLiteral("Blend"), "depthModelBlend", 2, true, box,
                              html("<html>How strongly the internal depth model overrides the "
                                   "computed depth. 1 = full override; "
                                   "0 = ignore the model.</html>"),
                              changed);
        alignSliderLabels(box);
        // Starts ticked, unlike the other three sections, so a depth model takes part until the
        // user unticks it.
        box->setChecked(true);
        connect(box, &QGroupBox::toggled, this, changed);
        layout->addWidget(box);
        host_.addImageGatedSection(box);
    }
    // The record fields of the controls that are not parameter rows (those register themselves).
    const std::pair<const char*, QObject*> bound[] = {
        {"resolveDistance", structureDepthBox},  {"floorAuto", floorAutoCheck},
        {"backgroundFloor", floorSlider},        {"colorDepthEnabled", colorDepthGroup},
        {"colorDepthEntries", colorDepthGroup},  {"depthMapEnabled", externalDepthBox},
        {"depthMapMode", depthMapModeCombo},     {"depthModelEnabled", depthModelBox},
        {"depthModelMode", depthModelModeCombo},
    };
    // The list copies the pointers, so it must come after the sections are built. colorDepthGroup
    // is bound twice: its tick serves colorDepthEnabled, and it also stands for colorDepthEntries,
    // the field for the colour rows as a set. The Floor text field is not bound because it only
    // mirrors floorSlider.
    for (const auto& [key, control] : bound) host_.bindControl(key, control);
    layout->addStretch(1);
    nameWidgets();
}

// The buttons follow the map and the text follows the map and its name together: a name left over
// without a usable map shows as None, and so does a usable map that has no name.
void ShapingPanel::refreshDepthMapLabel() {
    const Document& doc = host_.document();
    const bool loaded = doc.externalDepthMap.usable();
    if (depthMapNameLabel) depthMapNameLabel->setTextFormat(Qt::PlainText); // a file name is never markup
    if (depthMapNameLabel)
        depthMapNameLabel->setText(
            QStringLiteral("Current: %1")
                .arg(loaded && !doc.depthMapName.isEmpty() ? doc.depthMapName : QStringLiteral("None")));
    if (viewDepthMapButton) viewDepthMapButton->setEnabled(loaded);
    if (clearDepthMapButton) clearDepthMapButton->setEnabled(loaded);
}

// Button and label take turns in the section's footer: while changes are pending the button is
// offered, otherwise the label says the depth map is up to date. Only visibility changes, so
// calling it again with the same value has no further effect.
void ShapingPanel::showColorDepthPending(bool pending) {
    if (colorDepthApplyButton) colorDepthApplyButton->setVisible(pending);
    if (colorDepthCurrentLabel) colorDepthCurrentLabel->setVisible(!pending);
}

// Counts the ticked rows, giving 0 to 10. The tick of the section itself and its Weight are not
// considered, so a positive count does not mean that colour depth is in use.
int ShapingPanel::activeColorRows() const {
    int n = 0;
    for (const ColorDepthRowControls& row : colorDepthRows)
        if (row.enable && row.enable->isChecked()) ++n;
    return n;
}

// Sets structureDepthBox and the slider, floor and object members, then returns the box for the
// caller to place and gate. The object name and the typed distance do not move anything here: they
// only raise requests, and the depth they lead to belongs in the Depth row, manualAnchorDepth.
CollapsibleGroupBox* ShapingPanel::buildStructureDepthGroup(QWidget* page) {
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
    const std::function<void()> changed = [this] { emit edited(); };
    objectFitSlider = host_.addParamRow(
        content, QStringLiteral("Weight"), "objectFit", 2, true, box,
        html("<html>How strongly the structure is moved to the object's real distance. 0 leaves the depth as "
             "the "
             "cues produced it; 1 anchors the whole relief at the object's distance among the stars. The cue "
             "shape is preserved either way.</html>"),
        changed);
    anchorDepthSlider =
        host_.addParamRow(content, QStringLiteral("Depth"), "manualAnchorDepth", 2, true, box,
                          html("<html>Target depth for the structure's mean: 0 = farthest, 1 = "
                               "nearest. \"Match object distance\" "
                               "sets this from the object's real distance.</html>"),
                          changed);
    objectThicknessSlider = host_.addParamRow(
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
    // rowShell returns the slider and passes back the text field and the row layout through
    // pointers; the layout is needed to append the auto check box. Since this row does not come
    // from addParamRow, its text, its signals and its record binding are all wired by hand.
    floorSlider =
        rowShell(content, QStringLiteral("Floor"), 0, 100, 5, box, &floorEdit, 4, floorTip, &floorRow);
    // Matches the auto tick set just below. That tick is made before its handler is connected, so
    // the handler would not disable these two by itself.
    floorSlider->setEnabled(false);
    floorEdit->setEnabled(false);
    floorAutoCheck = new QCheckBox(QStringLiteral("auto"), box);
    floorAutoCheck->setChecked(true);
    floorAutoCheck->setToolTip(floorTip);
    if (floorRow) floorRow->addWidget(floorAutoCheck);
    floorEdit->setText(fmtFracStr(floorSlider->value() / 100.0, 2));
    // A switch between fractions and percent leaves the slider where it is, so valueChanged cannot
    // refresh the text; the host runs this callback for that. It captures this, so it must not be
    // run after the panel is gone.
    host_.percentRefreshers().push_back([this] {
        if (floorSlider && floorEdit) floorEdit->setText(fmtFracStr(floorSlider->value() / 100.0, 2));
    });
    // The text follows each step of a drag, but edited() waits for the release. Dragging from 20
    // to 45 updates the field all the way and reports one edit at the end, while a key press, a
    // wheel step or setValue reports at once.
    connect(floorSlider, &QSlider::valueChanged, this, [this](int v) {
        floorEdit->setText(fmtFracStr(v / 100.0, 2));
        if (!floorSlider->isSliderDown()) emit edited();
    });
    // Reports the end of a drag, which the handler above held back. Releasing the handle without
    // having moved it also emits.
    connect(floorSlider, &QSlider::sliderReleased, this, [this] { emit edited(); });
    // textEdited is raised by typing and not by setText, so the text written back from the slider
    // does not come round to this handler again.
    connect(floorEdit, &QLineEdit::textEdited, this, [this](const QString& text) { onFloorTyped(text); });
    // Auto only locks the slider and its field. The position is kept, so unticking returns to the
    // last manual floor, and the controls are switched before the edit is reported.
    connect(floorAutoCheck, &QCheckBox::toggled, this, [this](bool on) {
        floorSlider->setEnabled(!on);
        floorEdit->setEnabled(!on);
        emit edited();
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
        content->addLayout(row);
        // The button has a row of its own, right-aligned like "Use this distance": beside the field
        // it left too little of the panel's default width to show the field's hint whole.
        auto* matchRow = new QHBoxLayout;
        matchRow->addStretch(1);
        auto* match = new QPushButton(QStringLiteral("Match object distance"), box);
        match->setToolTip(
            html("<html>Look up the object's distance (built-in catalog, SIMBAD fallback) and place "
                 "the structure at that depth among the stars.</html>"));
        matchRow->addWidget(match);
        content->addLayout(matchRow);
        connect(match, &QPushButton::clicked, this, &ShapingPanel::matchObjectDistanceRequested);
        connect(objectNameEdit, &QLineEdit::returnPressed, this, &ShapingPanel::matchObjectDistanceRequested);
        // Raised for typing only. A name filled in with setText does not raise it, which lets the
        // receiver tell a typed name from an automatic one.
        connect(objectNameEdit, &QLineEdit::textEdited, this, &ShapingPanel::objectNameEdited);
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
        // With tracking off, the spin box reports a value when the entry is finished instead of
        // after each digit.
        manualDistanceSpin->setKeyboardTracking(false);
        // The upper limit has fourteen characters, 1000000000.000, and the size hint would make
        // room for it. The cap fits a ten-character sample plus 30 pixels, which keeps the row
        // narrow; longer values can still be entered.
        manualDistanceSpin->setMaximumWidth(
            QFontMetrics(manualDistanceSpin->font()).horizontalAdvance(QStringLiteral("000000.000")) + 30);
        manualDistanceSpin->setToolTip(tip);
        row->addWidget(manualDistanceSpin);
        manualDistanceUnitCombo = new QComboBox(box);
        for (const char* unit : {"ly", "kly", "Mly", "pc", "kpc"})
            manualDistanceUnitCombo->addItem(QString::fromLatin1(unit));
        // Index 1 is kly, so until the unit is changed an entry of 1.5 means 1500 light years.
        // Reordering the units above changes this default.
        manualDistanceUnitCombo->setCurrentIndex(1);
        manualDistanceUnitCombo->setToolTip(tip);
        row->addWidget(manualDistanceUnitCombo);
        row->addStretch(1);
        auto* use = new QPushButton(QStringLiteral("Use this distance"), box);
        use->setToolTip(tip);
        row->addWidget(use);
        content->addLayout(row);
        // Neither the spin box nor the unit combo has a change handler here, so the click is the
        // one moment at which the distance is handed on; the receiver reads both controls then.
        connect(use, &QPushButton::clicked, this, &ShapingPanel::manualDistanceRequested);
    }
    objectStatusLabel = new QLabel(box);
    objectStatusLabel->setWordWrap(true);
    objectStatusLabel->setTextFormat(Qt::PlainText); // it repeats the name as typed
    host_.styleMutedLabel(objectStatusLabel, 11);
    content->addWidget(objectStatusLabel);

    // Off by default, and set before the connection so that it raises no edit.
    box->setChecked(false);
    connect(box, &QGroupBox::toggled, this, [this] { emit edited(); });
    return box;
}

// Moves the slider and lets its valueChanged handler report the edit, so typing a value equal to
// the current one reports nothing. Empty or unreadable text returns early and leaves the last
// floor in place. The percent display setting decides the scale, not the % sign: with it on, both
// 35 and 35% give 0.35 and position 35.
void ShapingPanel::onFloorTyped(const QString& text) {
    if (!floorSlider) return;
    QString cleaned = text;
    cleaned.remove(QLatin1Char('%'));
    bool ok = false;
    double value = cleaned.trimmed().toDouble(&ok); // QString::toDouble always reads a decimal point
    if (!ok || !std::isfinite(value)) return;
    if (appcfg::showValuesAsPercent()) value /= 100.0;
    // Rounds to the nearest whole position, so 0.357 becomes 36, and limits the result while it is
    // still a double: 1.4 ends at 100, and a huge entry cannot overflow the conversion to int.
    const double pos = std::clamp(std::round(value * 100.0), 0.0, 100.0);
    floorSlider->setValue(int(pos));
}

// Sets colorDepthGroup and fills colorDepthRows and colorRowSwatch, then returns the box for the
// caller to place. Each control here reports through the local handler, which raises
// colorDepthEdited() and stays silent during a fill, so adjusting colours does not by itself ask
// for a new depth map.
CollapsibleGroupBox* ShapingPanel::buildColorDepthGroup(QWidget* page) {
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
        if (!host_.fillingFromRecord()) emit colorDepthEdited();
    };
    colorDepthWeightSlider = host_.addParamRow(
        content, QStringLiteral("Weight"), "colorDepthWeight", 2, true, box,
        html("<html>Overall influence of the color-depth cue. At 1 matched pixels are fully set to their "
             "entry "
             "depth; lower values blend the assigned depth with the rest of the depth result.</html>"),
        changed);
    colorDepthGammaSlider =
        host_.addParamRow(content, QStringLiteral("Gamma"), "colorDepthGamma", 2, false, box,
                          html("<html>Gamma applied to the color-assigned depth. 1 leaves the "
                               "picked depths literal; &gt;1 pushes "
                               "them back, &lt;1 pulls them forward.</html>"),
                          changed);
    colorDepthEdgeFadeSlider = host_.addParamRow(
        content, QStringLiteral("Edge fade"), "colorDepthSmoothness", 1, false, box,
        html(
            "<html><b>Edge fade</b>: edge-aware feathering, in pixels, of the color-assigned depth "
            "boundaries "
            "only. Softens crisp color edges while respecting luminance edges. For a plain uniform blur, use "
            "Smoothness below. 0 disables it.</html>"),
        changed);
    colorDepthSmoothnessSlider = host_.addParamRow(
        content, QStringLiteral("Smoothness"), "colorDepthGaussian", 1, false, box,
        html("<html><b>Smoothness</b>: a plain Gaussian blur, in pixels, of the color-assigned "
             "depth. Unlike Edge "
             "fade, it is uniform and ignores luminance edges. 0 disables it.</html>"),
        changed);
    alignSliderLabels(box);

    {
        auto* header = new QHBoxLayout;
        // Spacing, the 18 pixel first column and the equal stretch of the last two columns repeat
        // the layout of the rows below, so that the headings stand over their columns. Change the
        // two together.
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
    // Without this the style's default margins would indent the rows and move them out of line
    // with the headings.
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(1);
    // Adds a number field and a slider to a row and returns the slider, which holds the value; the
    // field is reached only through the captures below. changed is captured by copy because the
    // connections outlive this function, and a reference to it would dangle.
    const auto valueRow = [this, rowsWidget, changed](QHBoxLayout* rowLayout, int value, const QString& tip) {
        auto* cell = new QHBoxLayout;
        cell->setContentsMargins(0, 0, 0, 0);
        cell->setSpacing(2);
        auto* edit = new QLineEdit(rowsWidget);
        edit->setToolTip(tip);
        // The validator belongs to the field and is deleted with it. It does not keep out every
        // value above 100: 999 has as many digits as 100 and can count as an unfinished entry, so
        // the text handler clamps as well.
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
            // Text that already means the new value is left alone, so typing 07 moves the slider
            // to 7 without rewriting the field under the cursor. An empty field also reads as 0,
            // hence the second test: clearing a field that held 7 sends the slider to 0 and puts 0
            // in the field.
            if (edit->text().toInt() != v || edit->text().isEmpty()) {
                const QSignalBlocker blocker(edit);
                edit->setText(QString::number(v));
            }
            // Same rule as the Floor slider: silent while the handle is held, with the release
            // handler below reporting the final value.
            if (!slider->isSliderDown()) changed();
        });
        connect(slider, &QSlider::sliderReleased, this, changed);
        connect(edit, &QLineEdit::textEdited, this, [slider](const QString& text) {
            bool ok = false;
            const int v = text.toInt(&ok);
            // Text that is not a number, including an empty field, counts as 0. If the slider is
            // already at 0, no valueChanged follows and the field stays as typed.
            slider->setValue(std::clamp(ok ? v : 0, 0, 100));
        });
        return slider;
    };
    for (int i = 0; i < 10; ++i) {
        const ColorRowDefault& d = kColorRowDefaults[i];
        ColorDepthRowControls& c = colorDepthRows[size_t(i)];
        // QColor::fromRgbF takes float in Qt 6, so the casts make the narrowing from double
        // explicit.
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
        // In each row, first is the colour range and second is the depth. Both are plain sliders
        // of the same scale, so swapping them would compile without complaint.
        c.first = valueRow(rowLayout, d.range,
                           html("<html>Color range: how far a pixel's color may differ from the picked color "
                                "and still be matched.</html>"));
        c.second = valueRow(rowLayout, d.depth,
                            html("<html>Depth assigned to pixels matching this color (0 = far, 1 = "
                                 "near).</html>"));
        rowsLayout->addLayout(rowLayout);
        connect(c.enable, &QCheckBox::toggled, this, changed);
        // The index is captured by value and the row is looked up at the click, so the dialog
        // opens with the colour the row has now and not with its default.
        connect(swatch, &QPushButton::clicked, this, [this, i, changed] {
            ColorDepthRowControls& row = colorDepthRows[size_t(i)];
            // pickColour replaces the modal dialog when it is set. It receives the current colour
            // and must return an invalid QColor to cancel, as QColorDialog::getColor does.
            const QColor chosen =
                pickColour ? pickColour(row.colour)
                           : QColorDialog::getColor(row.colour, this, QStringLiteral("Pick a color"));
            // A cancelled choice leaves the colour and the swatch as they were and reports
            // nothing.
            if (!chosen.isValid()) return;
            // Stored before changed() runs, so a receiver that reads colorDepthRows gets the new
            // colour.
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
    host_.styleMutedLabel(colorDepthCurrentLabel, 11);
    colorDepthCurrentLabel->setToolTip(QStringLiteral("The depth map already reflects these colors."));
    footer->addWidget(colorDepthCurrentLabel);
    content->addLayout(footer);
    // The one control in this section that raises edited(). Ticks, sliders and swatches raise
    // colorDepthEdited(), and their effect on the depth map waits for this click.
    connect(colorDepthApplyButton, &QPushButton::clicked, this, [this] { emit edited(); });

    // Off by default. The handler is connected afterwards, so the default is not reported as a
    // colour change.
    box->setChecked(false);
    connect(box, &QGroupBox::toggled, this, changed);
    return box;
}
