// The Stars tab of the control panel: the star-separation switch, star detection, star depth with its
// real-depth group, star profiling (a small dialog inside the panel with OK and Cancel) and synthetic
// stars. Choices that need a sky solution the image does not have are put back with one explanation.
// The enabling of the star controls follows the document (image, sky solution, a loaded starless and
// stars pair) and the AI model; those functions keep no state apart from the profile snapshot, so
// calling them more often than needed is harmless.
#include "window/panels/StarsPanel.h"

#include "AppSettings.h"
#include "documents/Document.h"
#include "window/panels/PanelHost.h"

#include "widgets/CollapsibleBox.h"
#include "widgets/SliderRow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSizePolicy>
#include <QSlider>
#include <QVBoxLayout>

#include <utility>

#include <algorithm>

namespace {

// Builds the Stars tab and keeps its controls consistent with the document, the AI model and each
// other. The constructor creates the sections and connects them; a user's change first runs the
// functions that settle which controls are enabled, visible or put back, and then emits edited(),
// so a listener reads the final state. Most values are read through the fields bound at the host,
// while detection settings and the foreground pop are read through starDetectParams() and
// starPop(). Where the program moves a control itself, signals are blocked, and any text that
// depends on them is rewritten by hand.
QString html(const char* text) {
    return QString::fromUtf8(text);
}

// The tooltips open with an html tag so that Qt shows them as rich text, which honours the bold
// and line-break tags and wraps long lines; a plain tooltip would run on in one line.
const char kSeparationTip[] =
    "<html>Detect or generate stars and treat them as a separate depth layer, so they float in 3D over the "
    "structure. Turns every section below on or off; turn off to keep stars flattened into the image.</html>";
const char kDetectionTip[] =
    "<html>How stars are found: the detection floors, plus the size and background controls used by "
    "classical detection.<br><br><b>Threshold</b> and <b>Min brightness</b> apply whichever way the stars "
    "are separated, including the AI layer. <b>Max star radius</b> and <b>Background scale</b> belong to "
    "classical detection alone and grey out when AI Star separation is on.</html>";
// The text quotes numbers set by the rows in the constructor: 2.0 is the slider minimum 20 at a
// step of 0.1, and 0.10 is the Min brightness default 10 at a step of 0.01. Change them together.
const char kThresholdTip[] =
    "<html>Detection threshold, in sigma above the background. Lower catches fainter stars; higher keeps "
    "only the brightest.<br><br>2.0 is the lowest floor available, not an off switch: it still rejects "
    "anything below 2 sigma. <b>Min brightness</b> is the control that has no floor at all, at "
    "<b>Any</b>.<br><br><i>This and Min brightness are two floors on the same detection, and the higher "
    "one wins. So raising this appears to do little until it climbs past wherever Min brightness already "
    "sits - which is why it can look inert at the default 0.10 and then bite hard once Min brightness is "
    "at Any.</i></html>";
// "Any" is what the row's value box shows at slider position 0; the constructor's showAny writes
// it.
const char kMinBrightnessTip[] =
    "<html>Minimum peak brightness for a detection. Raises the floor so faint noise specks are not counted "
    "as stars.<br><br>At <b>Any</b> (0) there is no floor at all: every blob is kept whatever its "
    "brightness. This is the control that decides how many faint stars exist, so it is the one to lower "
    "when you want more of them.</html>";
const char kMaxRadiusTip[] =
    "<html>Reject blobs larger than this radius, in pixels, so nebulosity and extended structure stay out "
    "of the star layer.<br><br><i>Not used with AI Star separation: that layer contains only stars, so "
    "every blob is kept whole whatever its size.</i></html>";
const char kCompanionsTip[] =
    "<html>A bright star's glow is wide enough that fainter stars sitting inside it are detected as PART "
    "of it: one sprite, one depth. Those stars then travel with the bright one through every parallax move "
    "and flyby instead of having a parallax of their own.<br><br>This <b>erases</b> them. Their light is "
    "replaced by the glow that would have been underneath, so the bright star stays smooth and the faint "
    "ones are simply not drawn.<br><br><b>0</b> keeps every star, exactly as before. Higher removes "
    "progressively brighter companions; at <b>1</b> only the brightest star in each clump survives. The "
    "removed stars are gone from the render, so how far to take this is your call - there is no right "
    "answer, only the look you want.</html>";
const char kSplitTip[] =
    "<html>In dense starfields, detection welds whole neighbourhoods of similar stars into ONE detected "
    "star: one depth, one parallax for the entire group. This splits such groups back into individual "
    "stars, each with its own depth and its own catalogue match.<br><br>A faint companion genuinely buried "
    "in a bright star's glow is left alone - that case belongs to <b>Remove companions</b> and the Sprite "
    "eraser.<br><br><b>On by default, and recommended.</b> Turn off to reproduce renders made before this "
    "option existed.</html>";
const char kBackgroundTip[] =
    "<html>Scale, in pixels, of the background model subtracted before detection. Larger values follow "
    "smoother, broader gradients.<br><br><i>Not used with AI Star separation: a stars-only layer has no "
    "background to model.</i></html>";
// The model file is chosen in the Preferences section that holds the AI models.
const char kAiSeparationTip[] =
    "<html>Use a trained AI model to separate stars from the image for the de-starred base, instead of "
    "classical detection. <b>On by default, and recommended.</b><br><br>Classical detection has to find "
    "stars in the original starry image, which it does poorly on real data: the largest stars are often "
    "missed entirely, and the stars it does find are rendered at a fairly uniform size, losing the glow of "
    "the brighter ones. The AI model separates the star layer first, so detection runs on a clean "
    "stars-only image.<br><br>Needs a model (Edit &gt; Preferences &gt; Catalogs and AI models); one ships "
    "with the app. Falls back to classical detection automatically when no model is available.</html>";
// The models are described in the order of the combo's rows, 0 to 3. The handlers compare against
// those row numbers, so a new model must not be inserted between them without changing the tests
// for 2 and 3.
const char kDepthModelTip[] =
    "<html>How each star's depth is assigned:<br/><b>Flat</b>: all stars on the "
    "plane.<br/><b>Brightness</b>: "
    "brighter stars nearer (dramatic, but brightness is not real distance).<br/><b>Scattered</b>: each star "
    "gets a random depth (an even volume, no star dominates).<br/><b>Real Star depth</b>: each star placed "
    "at a depth from its real star distance - needs this image located in the sky and the real depth star "
    "catalog; unmatched stars fall back to Scattered.</html>";
const char kOcclusionTip[] =
    "<html>Let the scene hide the stars that lie behind it. A star is occulted wherever the structure in "
    "front of it is nearer, and only over the pixels that are actually covered, so it can be partly cut by "
    "an edge and emerges again as a flyby moves past.<br><br>Stars at or nearer than this threshold are "
    "always drawn, so 0 disables occultation entirely and higher values expose more stars to it.<br><br>"
    "This needs Star floatation above 0 to do anything: at 0 each star sits exactly on the structure "
    "beneath it, so there is nothing for it to be behind. It is most useful with the Catalog model, where "
    "real Gaia distances can genuinely place a star behind a nebula.</html>";
const char kMaxStarsTip[] =
    "<html>Render only the brightest this many of the stars <b>Star detection found</b>, and drop the "
    "faintest. Leftmost is <b>All</b>: no cap.<br><br>This is a second stage, not a second detector. Star "
    "detection decides how many stars there <i>are</i>; this decides how many of them are <i>drawn</i>. So "
    "the most stars this can ever show is however many detection produced - lower the Star detection "
    "floors to raise that number.<br><br>Capped stars are not thrown away: they stay in the Detected stars "
    "table, marked <i>(not rendered)</i>.<br><br>Useful on very dense fields where thousands of faint stars "
    "add clutter without much depth. No effect with the Flat model.</html>";
const char kUnmatchedTip[] =
    "<html>In Real Star depth mode, what to do with stars that did not match the catalog (too faint, or no "
    "reliable parallax). Matched stars always get their real depth. <b>Scattered</b>: random depth; "
    "<b>Brightness</b>: brightness-based depth; <b>Omit</b>: don't paint them, so only matched stars "
    "appear.</html>";
const char kKeepTip[] =
    "<html>Keep some unmatched stars even though Omit is selected, so a star the catalog happens to miss "
    "does not leave a hole where the eye expects one.<br><br>Measured against the unmatched stars of THIS "
    "image - either a count or a share of them. Relative on purpose: a star's peak value means different "
    "things on a detected image and on a loaded stars layer, so a fixed brightness level would be strict "
    "on one and meaningless on the other.<br><br><b>Brightest</b> keeps the top N by peak. Since a kept "
    "star's depth follows its brightness, a large N chosen this way piles the whole kept population into a "
    "thin slab at the front. <b>Balanced</b> spends 30% of N on the outright brightest and samples the "
    "remaining 70% across the depth range in proportion to how the stars actually populate it, so the kept "
    "set spans the depth axis the way the full population does - better when keeping many.<br><br>Kept "
    "stars are placed by BRIGHTNESS either way; the choice is only about WHICH stars are kept. Unchecked, "
    "every unmatched star is omitted.</html>";
const char kDistanceScaleTip[] =
    "<html>In Real Star depth mode, how catalog distances map to the star-layer depth. <b>Relative</b>: the "
    "nearest matched star is pinned to the front and the farthest to the back, so the whole spread is used "
    "(punchy, per-image). <b>Absolute</b>: distances map onto a fixed scale, so a star keeps the same depth "
    "regardless of the frame (faithful, usually subtler - use Depth exaggeration).</html>";
const char kExaggerationTip[] =
    "<html>In Real Star depth mode, amplifies each matched star's depth offset. 1.0 = the true relative "
    "depths; higher pushes near/far stars further apart for a stronger 3D pop. Most useful with the "
    "Absolute distance scale.</html>";
const char kLocateTip[] =
    "<html>This image has no sky-coordinates information yet. Locate it in the sky so real star distances "
    "can be used.</html>";
const char kProfileTip[] =
    "<html>Master switch for star profiling. On gives each star a soft, feathered rim; off leaves "
    "hard-edged, tightly clipped stars.</html>";
const char kSyntheticTip[] =
    "<html>Replace the detected stars with a starfield <b>generated from the real depth star catalog</b>: "
    "real colors (BP-RP) and real distances (each star floats at its true depth). Needs this image located "
    "in the sky and the star catalog; the stars are drawn over the de-starred base.</html>";
const char kFaintBoostTip[] =
    "<html><b>Fidelity vs visualization.</b> At 0, faint stars render at their true (physically accurate) "
    "brightness - which can be nearly invisible even at max Star brightness, since real stellar magnitudes "
    "span a huge range. Raising this gamma-compresses the brightness curve so faint stars are pulled up "
    "disproportionately more than bright ones (without reordering them), so the faintest catalog stars stay "
    "visible - and their parallax motion with them.</html>";

// A label and a widget that takes the rest of the line.
void addLabelledRow(QVBoxLayout* layout, const QString& label, QWidget* widget, QWidget* parent) {
    // The row layout starts without a parent; addLayout() below makes the outer layout its owner.
    // The label has stretch 0 and the widget 1, so extra width goes to the widget.
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(label, parent), 0);
    row->addWidget(widget, 1);
    layout->addLayout(row);
}

// Takes the place of the normal AI Star separation tooltip while a starless and stars pair is
// loaded; see updateStarControlsEnabled().
const char kPairTip[] =
    "<html>Not used: this image already comes as a separate starless and stars pair, so those layers are "
    "used directly. Star separation would only re-derive - less accurately - what you already "
    "supplied.</html>";

} // namespace

// Check boxes, combos and group boxes get their start values before they are connected, so
// building the panel does not report edits for them. The host's document must already be
// available, because the Keep row reads its start values from the parameters. A control added here
// also needs a way for its value to be read: a parameter row, an entry in the bound list near the
// end, or an accessor of its own.
StarsPanel::StarsPanel(PanelHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    QWidget* page = this;
    auto* layout = new QVBoxLayout(this);
    // One callback shared by the slider rows of all sections: a change in any of them ends in the
    // same edited() signal.
    const std::function<void()> changed = [this] { emit edited(); };
    // ---- Star separation ----
    starSeparationCheck = new QCheckBox(QStringLiteral("Star separation"), page);
    starSeparationCheck->setChecked(true);
    starSeparationCheck->setToolTip(html(kSeparationTip));
    connect(starSeparationCheck, &QCheckBox::toggled, this, &StarsPanel::onStarSeparationToggled);
    layout->addWidget(starSeparationCheck);
    host_.addImageGatedSection(starSeparationCheck);

    // ---- Star detection ----
    {
        auto* box = new CollapsibleGroupBox(QStringLiteral("Star detection"), page, true, true);
        starDetectionBox = box;
        box->setToolTip(html(kDetectionTip));
        QVBoxLayout* content = box->contentLayout();
        // The slider holds whole steps: 20 to 150 at 0.1 means 2.0 to 15.0 sigma, starting at the
        // lowest. starDetectParams() repeats the factor 0.1, so a changed step must be changed
        // there too.
        detectThresholdSlider = addFloatRow(content, QStringLiteral("Threshold"), 20, 150, 20, 0.1, 1, box,
                                            changed, false, nullptr, html(kThresholdTip));
        // Positions 0 to 50 at 0.01 stand for 0.00 to 0.50, with 10 as the default 0.10. The last
        // argument hands back the row's value box, which showAny needs in order to replace the
        // number.
        detectMinBrightnessSlider =
            addFloatRow(content, QStringLiteral("Min brightness"), 0, 50, 10, 0.01, 2, box, changed, false,
                        nullptr, html(kMinBrightnessTip), nullptr, &detectMinBrightnessEdit);
        // At 0 there is no floor: say "Any" rather than "0.00". Connected after the row's own
        // handlers, so it has the last word.
        const auto showAny = [this] {
            if (detectMinBrightnessSlider->value() == 0)
                detectMinBrightnessEdit->setText(QStringLiteral("Any"));
        };
        connect(detectMinBrightnessSlider, &QSlider::valueChanged, box, showAny);
        // Typing 0 while the slider already stands at 0 changes no value, so valueChanged stays
        // silent; the end of the edit is then what brings "Any" back.
        connect(detectMinBrightnessEdit, &QLineEdit::editingFinished, box, showAny);
        showAny();
        detectMaxRadiusSlider = addFloatRow(content, QStringLiteral("Max star radius"), 3, 500, 50, 1.0, 0,
                                            box, changed, false, nullptr, html(kMaxRadiusTip));
        companionWipeSlider =
            host_.addParamRow(content, QStringLiteral("Remove companions"), "starCompanionWipe", 2, true, box,
                              html(kCompanionsTip), changed);
        splitMergedCheck = new QCheckBox(QStringLiteral("Split merged stars"), box);
        splitMergedCheck->setChecked(true);
        splitMergedCheck->setToolTip(html(kSplitTip));
        connect(splitMergedCheck, &QCheckBox::toggled, this, [this] { emit edited(); });
        content->addWidget(splitMergedCheck);
        // Positions 10 to 200 at 0.1 stand for 1.0 to 20.0 pixels, and the default 60 for 6.0.
        detectBackgroundSlider = addFloatRow(content, QStringLiteral("Background scale"), 10, 200, 60, 0.1, 1,
                                             box, changed, false, nullptr, html(kBackgroundTip));
        alignSliderLabels(box);
        layout->addWidget(box);
        host_.addImageGatedSection(box);
    }

    // ---- Star depth ----
    {
        auto* box = new CollapsibleGroupBox(QStringLiteral("Star depth"), page, false, true);
        starDepthBox = box;
        QVBoxLayout* content = box->contentLayout();

        aiStarSeparationCheck = new QCheckBox(QStringLiteral("AI Star separation"), box);
        aiStarSeparationCheck->setChecked(true);
        aiStarSeparationCheck->setToolTip(html(kAiSeparationTip));
        // Kept because updateStarControlsEnabled() swaps the tooltip for the pair explanation and
        // needs the original to put back.
        aiStarSeparationTip = aiStarSeparationCheck->toolTip();
        // Runs for the user's own clicks; the program's changes to this box are made with signals
        // blocked. aiStarSeparationChosen therefore holds what the user wants, even while the box
        // shows something else for lack of a model.
        connect(aiStarSeparationCheck, &QCheckBox::toggled, this, [this](bool on) {
            aiStarSeparationChosen = on;
            updateStarControlsEnabled();
            // Emitted here because updateStarControlsEnabled() does not announce the choice;
            // updateCatalogControlsVisible(), which does, is not called on this path.
            emit starChoicesChanged();
            emit edited();
        });
        content->addWidget(aiStarSeparationCheck);

        starDepthModelCombo = new QComboBox(box);
        starDepthModelCombo->addItems({QStringLiteral("Flat"), QStringLiteral("Brightness"),
                                       QStringLiteral("Scattered"), QStringLiteral("Real Star depth")});
        // Row 2 is Scattered, the model that needs neither sky coordinates nor a catalog. It is
        // also the row the handler below falls back to.
        starDepthModelCombo->setCurrentIndex(2);
        starDepthModelCombo->setToolTip(html(kDepthModelTip));
        addLabelledRow(content, QStringLiteral("Depth model"), starDepthModelCombo, box);
        connect(starDepthModelCombo, &QComboBox::currentIndexChanged, this, [this](int i) {
            // Row 3 is Real Star depth. A record being shown may hold that choice for an image
            // without coordinates; it is then displayed as stored, without the message and without
            // being changed.
            if (i == 3 && !host_.fillingFromRecord() && !host_.document().wcs.valid) {
                host_.inform(QStringLiteral("Real depth needs sky coordinates"),
                             QStringLiteral("<html>This image does not have sky-coordinates information yet. "
                                            "To use <b>Real Star depth</b>, first click <b>Locate in the "
                                            "Sky...</b> to try adding it. The Depth model will stay on "
                                            "<b>Scattered</b> for now.</html>"));
                // Without the blocker, putting the combo back would enter this handler a second
                // time with row 2 and report an edit of its own.
                const QSignalBlocker blocker(starDepthModelCombo);
                starDepthModelCombo->setCurrentIndex(2);
                // Put back by the program: unless the model really moved to Scattered, nothing changed.
                if (host_.document().params.starDepthModel == 2) {
                    // With Scattered in the record, picking Real ends where it began: the controls
                    // are refreshed and no edit is reported. With Brightness (1) in the record,
                    // the combo has moved from 1 to 2, so the code goes on to emit edited() and
                    // the record can follow.
                    updateCatalogControlsVisible();
                    return;
                }
            }
            updateCatalogControlsVisible();
            emit edited();
        });

        starPlaneSlider = host_.addParamRow(
            content, QStringLiteral("Star plane"), "starPlane", 2, true, box,
            QStringLiteral(
                "<html>The depth plane stars are placed at: higher = nearer (pops forward), lower = "
                "farther.</html>"),
            changed);
        starSpreadSlider = host_.addParamRow(
            content, QStringLiteral("Star spread"), "starDepthRange", 2, true, box,
            QStringLiteral(
                "<html>How much depth the stars span around the star plane in Brightness or Scattered "
                "mode. 0 puts them all on the plane; higher gives a deeper starfield.</html>"),
            changed);
        starFloatationSlider = host_.addParamRow(
            content, QStringLiteral("Star floatation"), "starFloatation", 2, true, box,
            QStringLiteral(
                "<html>How strongly stars are pulled to the star plane. 0 disables the star layer; 1 "
                "places stars exactly on the plane.</html>"),
            changed);
        // Positions 0 to 100 at 0.01 stand for 0.00 to 1.00. This row has no record field name,
        // unlike its neighbours; its value is read through starPop().
        starPopSlider = addFloatRow(
            content, QStringLiteral("Foreground pop"), 0, 100, 0, 0.01, 2, box, changed, true,
            &host_.percentRefreshers(),
            QStringLiteral(
                "<html>Lifts detected stars toward the viewer so they sit in front of the nebula or "
                "galaxy structure.</html>"));
        starOcclusionSlider = host_.addParamRow(content, QStringLiteral("Occultation threshold"),
                                                "starOcclusion", 2, true, box, html(kOcclusionTip), changed);

        // "Max stars": whole numbers with "All" at 0, typed or dragged.
        maxStarsSlider = rowShell(content, QStringLiteral("Max stars"), 0, 1000, 0, box, &maxStarsEdit, 5,
                                  html(kMaxStarsTip));
        maxStarsEdit->setText(QStringLiteral("All"));
        // The box follows the slider at every step, also during a drag. Keys, the wheel, typed
        // numbers and calls to setValue() arrive with the slider not held down and so report an
        // edit at once; a drag leaves that to sliderReleased.
        connect(maxStarsSlider, &QSlider::valueChanged, box, [this](int v) {
            maxStarsEdit->setText(v > 0 ? QString::number(v) : QStringLiteral("All"));
            if (!maxStarsSlider->isSliderDown()) emit edited(); // a drag notifies once, at release
        });
        connect(maxStarsSlider, &QSlider::sliderReleased, this, [this] { emit edited(); });
        // textEdited fires for typing only, not for setText(). The handler above can therefore
        // rewrite the box without the text coming back in as a new entry.
        connect(maxStarsEdit, &QLineEdit::textEdited, this, &StarsPanel::onMaxStarsTyped);

        // ---- Real depth stars ----
        auto* group = new QGroupBox(QStringLiteral("Real depth stars"), box);
        realDepthStarsGroup = group;
        auto* groupLayout = new QVBoxLayout(group);

        unmatchedStarsCombo = new QComboBox(group);
        unmatchedStarsCombo->addItems(
            {QStringLiteral("Scattered"), QStringLiteral("Brightness"), QStringLiteral("Omit")});
        unmatchedStarsCombo->setToolTip(html(kUnmatchedTip));
        addLabelledRow(groupLayout, QStringLiteral("Unmatched stars"), unmatchedStarsCombo, group);

        keepRow = new QWidget(group);
        auto* keepLayout = new QHBoxLayout(keepRow);
        keepLayout->setContentsMargins(0, 0, 0, 0);
        keepCheck = new QCheckBox(QStringLiteral("Keep"), keepRow);
        keepCheck->setChecked(true);
        keepPickCombo = new QComboBox(keepRow);
        keepPickCombo->addItems({QStringLiteral("brightest"), QStringLiteral("balanced")});
        keepAmountSpin = new QDoubleSpinBox(keepRow);
        // Wide enough for 100000, the largest count configKeepAmount() allows, with 30 pixels to
        // spare beside the digits.
        keepAmountSpin->setMaximumWidth(
            keepAmountSpin->fontMetrics().horizontalAdvance(QStringLiteral("100000")) + 30);
        // With keyboard tracking off, the value changes when the entry is finished, not at each
        // key: typing 2500 reports one edit instead of one for 2, 25, 250 and 2500.
        keepAmountSpin->setKeyboardTracking(false);
        keepUnitCombo = new QComboBox(keepRow);
        keepUnitCombo->addItems({QStringLiteral("stars"), QStringLiteral("%")});
        // The casts give the braced list a single element type; from pointers to different widget
        // classes the compiler could not deduce one.
        for (QWidget* w : {static_cast<QWidget*>(keepCheck), static_cast<QWidget*>(keepPickCombo),
                           static_cast<QWidget*>(keepAmountSpin), static_cast<QWidget*>(keepUnitCombo)}) {
            w->setToolTip(html(kKeepTip));
            keepLayout->addWidget(w);
        }
        keepLayout->addStretch(1);
        groupLayout->addWidget(keepRow);

        // The record and the combo count in opposite order: metric 0 is the percentage, which is
        // row 1, and any other metric is the star count, row 0. A new unit must respect this
        // mapping on both sides.
        keepUnitCombo->setCurrentIndex(host_.document().params.starCatalogKeepMetric == 0 ? 1 : 0);
        // Called directly because the combo is not connected yet, and because a combo staying on
        // row 0 would send no change anyway. Without it the spin box would keep Qt's default range
        // and step.
        configKeepAmount(keepUnitCombo->currentIndex());
        keepPickCombo->setCurrentIndex(host_.document().params.starCatalogKeepPick == 1 ? 1 : 0);
        // Greys the three fields that only mean something with Keep ticked. It is called once for
        // the start state and then copied into the toggle handler, so it may outlive this block.
        const auto keepEnabled = [this] {
            const bool on = keepCheck->isChecked();
            keepPickCombo->setEnabled(on);
            keepAmountSpin->setEnabled(on);
            keepUnitCombo->setEnabled(on);
        };
        keepEnabled();
        connect(keepCheck, &QCheckBox::toggled, this, [this, keepEnabled] {
            keepEnabled();
            emit edited();
        });
        // Row 2 is Omit, the only treatment under which unmatched stars are dropped and keeping
        // some of them makes sense. A freshly filled combo stands on row 0, so the Keep row starts
        // hidden.
        keepRow->setVisible(unmatchedStarsCombo->currentIndex() == 2);
        connect(unmatchedStarsCombo, &QComboBox::currentIndexChanged, this, [this](int i) {
            keepRow->setVisible(i == 2);
            emit edited();
        });
        // The spin box is set up for the new unit before edited() goes out. In the other order a
        // listener would read the old number under the new unit, for example 500 stars as 500 %.
        connect(keepUnitCombo, &QComboBox::currentIndexChanged, this, [this](int i) {
            configKeepAmount(i);
            emit edited();
        });
        connect(keepPickCombo, &QComboBox::currentIndexChanged, this, [this] { emit edited(); });
        connect(keepAmountSpin, &QDoubleSpinBox::valueChanged, this, [this] { emit edited(); });

        distanceScaleCombo = new QComboBox(group);
        distanceScaleCombo->addItems({QStringLiteral("Relative"), QStringLiteral("Absolute")});
        distanceScaleCombo->setToolTip(html(kDistanceScaleTip));
        addLabelledRow(groupLayout, QStringLiteral("Distance scale"), distanceScaleCombo, group);
        connect(distanceScaleCombo, &QComboBox::currentIndexChanged, this, [this] { emit edited(); });

        depthExaggerationSlider =
            host_.addParamRow(groupLayout, QStringLiteral("Depth exaggeration"), "starDepthExaggeration", 2,
                              false, group, html(kExaggerationTip), changed);

        catalogStatusLabel = new QLabel(group);
        catalogStatusLabel->setWordWrap(true);
        catalogStatusLabel->setStyleSheet(QStringLiteral("color: #6fcf6f;"));
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
        // A newly made policy has height-for-width off, so it must be switched on again here for
        // the layout to ask how tall the wrapped message is at the current width.
        policy.setHeightForWidth(true);
        catalogStatusLabel->setSizePolicy(policy);
        // Two lines are reserved so that the rows below do not jump when a short message replaces
        // one that wraps onto a second line.
        catalogStatusLabel->setMinimumHeight(2 * catalogStatusLabel->fontMetrics().lineSpacing());
        groupLayout->addWidget(catalogStatusLabel);

        locateInSkyButton = new QPushButton(QStringLiteral("Locate in the Sky..."), group);
        locateInSkyButton->setToolTip(html(kLocateTip));
        connect(locateInSkyButton, &QPushButton::clicked, this, &StarsPanel::locateInSkyRequested);
        groupLayout->addWidget(locateInSkyButton);
        alignSliderLabels(group);

        content->addWidget(group);
        // Stays hidden until updateCatalogControlsVisible() decides; the constructor does not call
        // that function itself.
        group->hide();
        alignSliderLabels(box);
        layout->addWidget(box);
        host_.addImageGatedSection(box);
    }

    // ---- Advanced Star Profiling ----
    {
        auto* box = new CollapsibleGroupBox(QStringLiteral("Advanced Star Profiling"), page, true, true);
        starProfileBox = box;
        box->setCheckable(true);
        box->setChecked(true);
        box->setToolTip(html(kProfileTip));
        connect(box, &QGroupBox::toggled, this, [this] { emit edited(); });
        QVBoxLayout* content = box->contentLayout();

        auto* note =
            new QLabel(QStringLiteral("Normally these parameters don't need to be changed. Modify them "
                                      "only when stars look too harsh or too soft."),
                       box);
        note->setWordWrap(true);
        note->setStyleSheet(QStringLiteral("font-style: italic; color: palette(text);"));
        content->addWidget(note);
        // The value boxes of this row and the next are kept because Defaults and Cancel move the
        // sliders with signals blocked and then have to rewrite the text through
        // refreshStarProfileText().
        starGlowSlider = host_.addParamRow(
            content, QStringLiteral("Star glow"), "starEdgeGlow", 2, false, box,
            QStringLiteral(
                "<html>How far each star's soft halo reaches outward. Higher makes stars wider and "
                "glowier.</html>"),
            changed, &starGlowEdit);
        starSoftnessSlider = host_.addParamRow(
            content, QStringLiteral("Star softness"), "starEdgeSoftness", 2, false, box,
            QStringLiteral(
                "<html>How smoothly each star's rim fades. Higher blurs the edge more for a softer "
                "star.</html>"),
            changed, &starSoftnessEdit);
        alignSliderLabels(box);

        auto* buttons = new QHBoxLayout;
        starProfileDefaultsButton = new QPushButton(QStringLiteral("Defaults"), box);
        starProfileOkButton = new QPushButton(QStringLiteral("OK"), box);
        starProfileCancelButton = new QPushButton(QStringLiteral("Cancel"), box);
        buttons->addWidget(starProfileDefaultsButton);
        buttons->addStretch(1);
        buttons->addWidget(starProfileOkButton);
        buttons->addWidget(starProfileCancelButton);
        content->addLayout(buttons);

        // Blocking the three controls turns three changes into a single edit. The blockers live in
        // an inner block so that signals work again before the text is refreshed and edited() is
        // emitted. Position 100 is 1.00 in steps of 0.01. The snapshot is left alone, so Cancel
        // can still undo Defaults.
        connect(starProfileDefaultsButton, &QPushButton::clicked, this, [this] {
            {
                const QSignalBlocker b1(starProfileBox);
                const QSignalBlocker b2(starGlowSlider);
                const QSignalBlocker b3(starSoftnessSlider);
                starProfileBox->setChecked(true);
                starGlowSlider->setValue(100);
                starSoftnessSlider->setValue(100);
            }
            refreshStarProfileText();
            emit edited();
        });
        // The changes are already in effect, since each one reported an edit as it was made. OK
        // only makes them the new state to return to and folds the section.
        connect(starProfileOkButton, &QPushButton::clicked, this, [this, box] {
            snapshotStarProfile();
            box->setCollapsed(true);
        });
        // Goes back to the values at the last snapshot, taken when the section was opened or at
        // the last OK, and reports that as an edit because the changes had already been passed on.
        connect(starProfileCancelButton, &QPushButton::clicked, this, [this, box] {
            restoreStarProfileSnapshot();
            box->setCollapsed(true);
        });
        // Opening the section marks the point Cancel returns to. Folding takes no snapshot, so
        // folding by hand keeps the changes, and the next opening accepts them as the new starting
        // point.
        connect(box, &CollapsibleGroupBox::collapsedChanged, this, [this](bool collapsed) {
            if (!collapsed) snapshotStarProfile();
        });
        layout->addWidget(box);
    }

    // ---- Synthetic real depth stars ----
    {
        auto* box = new CollapsibleGroupBox(QStringLiteral("Synthetic real depth stars"), page, false, true);
        syntheticStarsBox = box;
        box->setCheckable(true);
        // Qt ticks a group box when it is made checkable, so the off state has to be set
        // explicitly, and before the handler is connected.
        box->setChecked(false);
        box->setToolTip(html(kSyntheticTip));
        QVBoxLayout* content = box->contentLayout();
        synthLimitMagSlider = host_.addParamRow(
            content, QStringLiteral("Limiting magnitude"), "starLimitMag", 1, false, box,
            QStringLiteral(
                "<html>Faintest Star catalog G magnitude to include. Higher pulls in more (fainter) "
                "stars - denser and slower; lower keeps only the brighter stars.</html>"),
            changed);
        synthBrightnessSlider = host_.addParamRow(
            content, QStringLiteral("Star brightness"), "starBrightness", 2, false, box,
            QStringLiteral("<html>Overall brightness (flux gain) of the synthetic stars. They carry no image "
                           "flux of their own, so this sets how bright they render.</html>"),
            changed);
        synthSizeSlider = host_.addParamRow(
            content, QStringLiteral("Star size"), "starFwhm", 1, false, box,
            QStringLiteral(
                "<html>Core size (approx FWHM, in working pixels) of the synthetic stars. Larger = "
                "softer, bigger stars.</html>"),
            changed);
        synthFaintBoostSlider =
            host_.addParamRow(content, QStringLiteral("Faint star boost"), "starFaintBoost", 1, false, box,
                              html(kFaintBoostTip), changed);
        synthStatusLabel = new QLabel(box);
        synthStatusLabel->setWordWrap(true);
        synthStatusLabel->setStyleSheet(QStringLiteral("color: #6fcf6f; font-size:11px;"));
        content->addWidget(synthStatusLabel);
        alignSliderLabels(box);

        // Same rule as for Real Star depth: a user cannot switch this on for an image without
        // coordinates, while a record being shown may. The box is put back first, so the two
        // update calls below already see it unticked and leave the detected-star controls
        // available.
        connect(box, &QGroupBox::toggled, this, [this](bool on) {
            if (on && !host_.fillingFromRecord() && !host_.document().wcs.valid) {
                host_.inform(QStringLiteral("Synthetic stars need sky coordinates"),
                             QStringLiteral("<html>This image does not have sky-coordinates information yet. "
                                            "To use <b>Synthetic real depth stars</b>, first click <b>Locate "
                                            "in the Sky...</b> to try adding it.</html>"));
                // Keeps the reset from calling this handler again from within itself.
                const QSignalBlocker blocker(syntheticStarsBox);
                syntheticStarsBox->setChecked(false);
            }
            updateStarControlsEnabled();
            updateCatalogControlsVisible();
            emit edited();
        });
        layout->addWidget(box);
    }
    host_.addImageGatedSection(starProfileBox);
    host_.addImageGatedSection(syntheticStarsBox);

    // Runs once all sections exist, because the state of one depends on the others: the synthetic
    // box, built last, decides over star depth and profiling.
    updateStarControlsEnabled();
    // The record fields of the controls that are not parameter rows (those register themselves).
    const std::pair<const char*, QObject*> bound[] = {
        {"starSeparationEnabled", starSeparationCheck},
        {"starClusterSplit", splitMergedCheck},
        {"starDepthModel", starDepthModelCombo},
        {"starMaxRendered", maxStarsSlider},
        {"starCatalogUnmatched", unmatchedStarsCombo},
        {"starCatalogKeepBright", keepCheck},
        {"starCatalogKeepPick", keepPickCombo},
        {"starCatalogKeepMetric", keepUnitCombo},
        {"starCatalogKeepAmount", keepAmountSpin},
        {"starDepthScale", distanceScaleCombo},
        {"starSoftEdges", starProfileBox},
        {"syntheticStarsEnabled", syntheticStarsBox},
    };
    // The names must match the record's fields, as they are the only link between a control and
    // its value. The detection sliders, the foreground pop and the AI box are not in the list.
    for (const auto& [key, control] : bound) host_.bindControl(key, control);
    layout->addStretch(1);
    nameWidgets();
}

// Turns the typed text into a slider position; the slider's own handler then rewrites the box and
// reports the edit, provided the position changed. Spaces around the text are ignored, and an
// empty box or "all" in any case means no cap, position 0.
void StarsPanel::onMaxStarsTyped(const QString& text) {
    if (!maxStarsSlider) return;
    const QString t = text.trimmed();
    if (t.isEmpty() || t.compare(QStringLiteral("All"), Qt::CaseInsensitive) == 0) {
        maxStarsSlider->setValue(0);
        return;
    }
    bool ok = false;
    // Parsed in 64 bits so that a number too large for an int is still read and then limited. With
    // a range of 0 to 1000, "250" gives 250, "3000000000" gives 1000 and "-3" gives 0.
    const qlonglong n = t.toLongLong(&ok, 10);
    if (!ok) return; // "12x" and the like change nothing
    // The slider's limits are ints, so the common type is named explicitly. After the clamp the
    // value lies within them, and the conversion back to int loses nothing.
    maxStarsSlider->setValue(
        int(std::clamp<qlonglong>(n, maxStarsSlider->minimum(), maxStarsSlider->maximum())));
}

// Sets the spin box up for one unit, 1 for percent and otherwise a star count, and loads the
// amount the record holds for it. The record keeps both amounts, so switching from 500 stars to
// percent and back does not turn one number into the other.
void StarsPanel::configKeepAmount(int unit) {
    if (!keepAmountSpin) return;
    // A new range can cut the old value, 500 to 100 for instance, which would be reported as the
    // user's edit before the proper amount is loaded.
    const QSignalBlocker blocker(keepAmountSpin);
    if (unit == 1) {
        // The decimals come first because the spin box rounds its limits and value to them: with
        // none, an amount of 0.25 would become 0.
        keepAmountSpin->setDecimals(2);
        keepAmountSpin->setRange(0.0, 100.0);
        keepAmountSpin->setSingleStep(0.25);
        keepAmountSpin->setValue(double(host_.document().params.starCatalogKeepPercent));
    } else {
        keepAmountSpin->setDecimals(0);
        keepAmountSpin->setRange(0.0, 100000.0);
        keepAmountSpin->setSingleStep(10.0);
        keepAmountSpin->setValue(double(host_.document().params.starCatalogKeepCount));
    }
}

// Derives the enabled state of the star controls from the document, the AI model and the two
// switches. It computes everything afresh and emits no signal, so handlers may call it before they
// emit their own. Disabling a section's box also disables what is inside it, whatever the rows are
// set to individually.
void StarsPanel::updateStarControlsEnabled() {
    const bool separationOn =
        host_.document().imageLoaded() && starSeparationCheck && starSeparationCheck->isChecked();
    // The flag alone is not enough: the pair counts only while its stars layer can be used. If the
    // layer is unusable, the controls behave as for a single image.
    const bool pairPresent = host_.document().starPairLoaded && host_.document().starsLayer.usable();
    const bool syntheticOn = syntheticStarsBox && syntheticStarsBox->isChecked();
    const bool classic = !pairPresent;
    const bool aiAllowed = separationOn && !pairPresent;
    const bool aiModel = host_.starSeparationModelAvailable();

    if (starDetectionBox) {
        starDetectionBox->setEnabled(separationOn);
        // Folds the section when separation goes off. Switching it on again enables the section
        // but leaves it folded.
        if (!separationOn)
            if (auto* box = qobject_cast<CollapsibleGroupBox*>(starDetectionBox)) box->setCollapsed(true);
    }
    bool radiusAndBackground = classic;
    if (aiStarSeparationCheck && aiStarSeparationCheck->isChecked())
        radiusAndBackground = !(aiModel || pairPresent);
    // The two floors depend on the pair alone: they stay usable with AI separation and grey out
    // only when a loaded pair supplies the stars.
    setSliderRowEnabled(detectThresholdSlider, classic);
    setSliderRowEnabled(detectMinBrightnessSlider, classic);
    setSliderRowEnabled(detectMaxRadiusSlider, radiusAndBackground);
    setSliderRowEnabled(detectBackgroundSlider, radiusAndBackground);

    if (starDepthBox) starDepthBox->setEnabled(separationOn);
    // Profiling is also switched off by synthetic stars, which replace the detected ones. The
    // synthetic box itself depends on separation only; otherwise ticking it would leave no way to
    // untick it.
    if (starProfileBox) starProfileBox->setEnabled(separationOn && !syntheticOn);
    if (syntheticStarsBox) syntheticStarsBox->setEnabled(separationOn);

    if (aiStarSeparationCheck) {
        aiStarSeparationCheck->setEnabled(aiAllowed && aiModel);
        // Without a model the separation is not in effect, so the box does not show it ticked.
        if (aiStarSeparationCheck->isChecked() != (aiModel && aiStarSeparationChosen)) {
            // Without the blocker the toggle handler would store the forced state as the user's
            // choice. With the choice on and no model, the box shows unticked while
            // aiStarSeparationChosen stays true, so a later call with a model present ticks it
            // again.
            const QSignalBlocker blocker(aiStarSeparationCheck);
            aiStarSeparationCheck->setChecked(aiModel && aiStarSeparationChosen);
        }
        // A loaded pair gets its own explanation of why the box is grey. In the other cases, a
        // missing model included, the normal tooltip is put back.
        aiStarSeparationCheck->setToolTip(!aiAllowed && pairPresent ? QString::fromUtf8(kPairTip)
                                                                    : aiStarSeparationTip);
    }
    // Synthetic stars have depths and numbers of their own, so the depth model, the floatation and
    // the cap on detected stars have nothing to act on while they are shown.
    const bool starWidgets = separationOn && !syntheticOn;
    if (starDepthModelCombo) starDepthModelCombo->setEnabled(starWidgets);
    if (starFloatationSlider) starFloatationSlider->setEnabled(starWidgets);
    if (maxStarsSlider) maxStarsSlider->setEnabled(starWidgets);
}

// The new state is not taken from the argument: both update functions read the check box
// themselves. They run before edited() so that listeners find the controls settled.
void StarsPanel::onStarSeparationToggled(bool) {
    updateStarControlsEnabled();
    updateCatalogControlsVisible();
    emit edited();
}

// Decides what the real-depth group shows and which message stands in it, then emits
// starChoicesChanged() on every call, whether or not anything differed.
void StarsPanel::updateCatalogControlsVisible() {
    const Document& doc = host_.document();
    const bool syntheticOn = syntheticStarsBox && syntheticStarsBox->isChecked();
    const bool realChosen = starDepthModelCombo && starDepthModelCombo->currentIndex() == 3;
    // An image without coordinates also shows the group, because the Locate button sits inside it.
    // With Scattered chosen, no synthetic stars and no coordinates, the user sees greyed rows and
    // the button; once the image is located, the whole group disappears until Real or synthetic is
    // chosen.
    if (realDepthStarsGroup) realDepthStarsGroup->setVisible(syntheticOn || realChosen || !doc.wcs.valid);
    // Unmatched stars exist only where detected stars are matched with the catalog. The distance
    // scale and the exaggeration also shape synthetic stars, so those two stay usable in both
    // modes.
    if (unmatchedStarsCombo) unmatchedStarsCombo->setEnabled(realChosen);
    if (distanceScaleCombo) distanceScaleCombo->setEnabled(realChosen || syntheticOn);
    if (depthExaggerationSlider) setSliderRowEnabled(depthExaggerationSlider, realChosen || syntheticOn);
    if (locateInSkyButton) locateInSkyButton->setVisible(!doc.wcs.valid);

    if (catalogStatusLabel) {
        QString text;
        // The last star-depth assignment's own message outlives later refreshes.
        const QString lastAssignment = realDepthMessage ? realDepthMessage() : QString();
        // Real Star depth takes precedence when synthetic stars are on as well. Within it, the
        // last assignment's message comes first, then missing coordinates, then whether a catalog
        // was found: an image that is not located cannot use a catalog, so that is reported before
        // the catalog is looked up.
        if (realChosen) {
            if (!lastAssignment.isEmpty())
                text = lastAssignment;
            else if (!host_.document().wcs.valid)
                text = QStringLiteral("Image has no sky-coordinates information - will use random spread.");
            else if (!appcfg::gaiaCatalogResolved().isEmpty())
                text = QStringLiteral("Ready: image located in the sky + Real depth stars catalog found.");
            else
                text = QStringLiteral(
                    "No Real depth stars catalog found - set one in Preferences, or bundle gaia_lv.cat.");
        } else if (syntheticOn) {
            text = QStringLiteral(
                "Synthetic mode: Distance scale and Depth exaggeration shape the real-distance placement.");
        } else {
            // Reached with neither mode chosen. The group is then visible only if the image has no
            // coordinates, which is also when the button named in the text is shown.
            text = QStringLiteral("Click \"Locate in the Sky...\" below to enable real depth here.");
        }
        catalogStatusLabel->setText(text);
    }
    emit starChoicesChanged();
}

// Fits the slider to the number of stars available. The cap may shrink with it: at 800 of 1000, a
// count of 500 gives 500, and a later count of 1000 widens the range but leaves the cap at 500.
// Position 0 remains "All" throughout.
void StarsPanel::updateMaxStarsRange(size_t starCount) {
    if (!maxStarsSlider) return;
    // The count is limited before it is narrowed to int, so a huge one cannot turn negative. The
    // lower limit of 1 leaves the slider a range even with no stars at all.
    const int n = std::max<int>(1, int(std::min<size_t>(starCount, size_t(INT32_MAX))));
    if (n == maxStarsSlider->maximum()) return;
    // Shrinking the range moves the slider, which would otherwise be reported as a user's edit.
    // The blocker also silences the handler that writes the box, hence the text set by hand at the
    // end.
    const QSignalBlocker blocker(maxStarsSlider);
    const int v = std::min(maxStarsSlider->value(), n);
    maxStarsSlider->setMaximum(n);
    maxStarsSlider->setValue(v);
    if (maxStarsEdit) maxStarsEdit->setText(v > 0 ? QString::number(v) : QStringLiteral("All"));
}

// Stores the values in the units shown, so position 100 becomes 1.00. restoreStarProfileSnapshot()
// multiplies by 100 again; the two factors must stay in step.
void StarsPanel::snapshotStarProfile() {
    if (starProfileBox) starProfileSnapshot.on = starProfileBox->isChecked();
    if (starGlowSlider) starProfileSnapshot.glow = starGlowSlider->value() * 0.01;
    if (starSoftnessSlider) starProfileSnapshot.softness = starSoftnessSlider->value() * 0.01;
}

// Needs a snapshot taken before, which opening the section does. The three controls move silently
// and the whole return is reported as one edit.
void StarsPanel::restoreStarProfileSnapshot() {
    {
        // QSignalBlocker accepts a null pointer, so the blockers can stand ahead of the checks
        // below.
        const QSignalBlocker b1(starProfileBox);
        const QSignalBlocker b2(starGlowSlider);
        const QSignalBlocker b3(starSoftnessSlider);
        if (starProfileBox) starProfileBox->setChecked(starProfileSnapshot.on);
        // Rounded rather than cut: a product such as 0.29 * 100.0 comes out just under 29, and
        // cutting it would put the slider at 28.
        if (starGlowSlider) starGlowSlider->setValue(int(std::lround(starProfileSnapshot.glow * 100.0)));
        if (starSoftnessSlider)
            starSoftnessSlider->setValue(int(std::lround(starProfileSnapshot.softness * 100.0)));
    }
    refreshStarProfileText();
    emit edited();
}

void StarsPanel::refreshStarProfileText() {
    // The rows rewrite their value box on a value change, which a signal blocker holds back.
    if (starGlowSlider && starGlowEdit)
        starGlowEdit->setText(QString::number(starGlowSlider->value() * 0.01, 'f', 2));
    // Two decimals match the slider's step of 0.01: position 85 shows as "0.85".
    if (starSoftnessSlider && starSoftnessEdit)
        starSoftnessEdit->setText(QString::number(starSoftnessSlider->value() * 0.01, 'f', 2));
}

// Converts slider positions to the detector's units with the same steps the rows were built with.
// A slider that does not exist leaves the structure's own default in place.
lve::StarDetectParams StarsPanel::starDetectParams() const {
    lve::StarDetectParams p;
    if (detectBackgroundSlider) p.backgroundScale = float(detectBackgroundSlider->value() * 0.1);
    // At the start positions, 20 gives a threshold of 2.0, 10 a minimum brightness of 0.10 and 60
    // a background scale of 6.0. The radius needs no factor, as its slider counts whole pixels.
    if (detectThresholdSlider) p.threshold = float(detectThresholdSlider->value() * 0.1);
    if (detectMinBrightnessSlider) p.minBrightness = float(detectMinBrightnessSlider->value() * 0.01);
    if (detectMaxRadiusSlider) p.maxStarRadius = detectMaxRadiusSlider->value();
    return p;
}

double StarsPanel::starPop() const {
    // The 0.2 stands in only when there is no slider; the slider itself starts at 0, which gives
    // 0.0.
    return starPopSlider ? starPopSlider->value() * 0.01 : 0.2;
}
