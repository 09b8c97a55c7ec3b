// The four permanent indicators of the status bar (see StatusIndicators.h).
#include "window/commands/StatusIndicators.h"

#include "window/MainWindow.h"
#include "window/panels/StarsPanel.h"

#include "AppSettings.h"
#include "Theme.h"
#include "lv_starless_ai.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QStatusBar>

#include <cmath>

namespace {

// Shows the state of the view, star source, AI separation and real depth as four labels in the
// status bar. build creates the labels, and refresh then rewrites all of them from the window's
// current state, remembering nothing between calls. Within refresh the order matters: the AI and
// real depth results are worked out first because the stars text depends on both. Any change to
// the document, star controls, pipeline or theme shows only after another refresh.
const QString kOnColour = QStringLiteral("#3ba55d");

QString mutedIndicatorColour(bool lightBackground) {
    return lightBackground ? QStringLiteral("#6a6f75") : QStringLiteral("#9a9fa6");
}

// Both values go into one arg call, so a percent sequence inside the first is not taken for a
// placeholder when the second is filled in.
QString dotText(const QString& colour, const QString& word) {
    return QStringLiteral("<span style='color:%1'>&#9679;</span> %2").arg(colour, word);
}

} // namespace

// Creates all four labels together, which lets refresh test just one of them. The order of the
// list is their order from left to right, and stretch 0 keeps them from taking spare width.
void StatusIndicators::build() {
    viewStatusLabel = new QLabel(&w);
    starsStatusLabel = new QLabel(&w);
    aiStatusLabel = new QLabel(&w);
    realDepthStatusLabel = new QLabel(&w);
    for (QLabel* label : {viewStatusLabel, starsStatusLabel, aiStatusLabel, realDepthStatusLabel})
        w.statusBar()->addPermanentWidget(label, 0);
}

void StatusIndicators::refresh() {
    if (!viewStatusLabel) return;
    // The muted grey is chosen from the live palette each time, so a theme change needs only a
    // refresh.
    const bool light =
        ThemeManager::isLightBackground(w.palette().color(QPalette::Current, QPalette::Window));
    const QString muted = mutedIndicatorColour(light);
    const QString mutedStyle = QStringLiteral("color: %1;").arg(muted);
    viewStatusLabel->setStyleSheet(mutedStyle);
    starsStatusLabel->setStyleSheet(mutedStyle);

    const bool image = w.imageLoaded();

    // View.
    QString viewText;
    if (image) {
        const QString name = w.currentViewName();
        const QString size = QStringLiteral(" (%1 x %2)")
                                 .arg(w.document().sourceImage.width)
                                 .arg(w.document().sourceImage.height);
        // A view called Depth on a 6000 by 4000 image reads "View: Depth (6000 x 4000)  |". With
        // no image or no view name the label is left empty, separator included.
        if (!name.isEmpty()) viewText = QStringLiteral("View: %1%2  |").arg(name, size);
    }
    viewStatusLabel->setText(viewText);

    // AI star separation.
    const bool aiOn = w.starsTab() && w.starsTab()->aiSeparationOn() && lve::StarlessAI::available();
    // AI counts as on only if the switch is set and the model is available. The stars text below
    // uses the same flag to name its source.
    aiStatusLabel->setText(dotText(aiOn ? kOnColour : muted, QStringLiteral("AI")));
    aiStatusLabel->setToolTip(aiOn ? QStringLiteral("AI Star separation: ON")
                                   : QStringLiteral("AI Star separation: off"));

    // Real depth.
    const bool selected = w.starsTab() && w.starsTab()->starDepthModelIndex() == 3;
    const bool synthetic = w.document().params.syntheticStarsEnabled;
    const bool solved = w.document().wcs.valid;
    const bool catalog = !appcfg::gaiaCatalogResolved().isEmpty();
    bool realOn = false;
    QString realTip;
    // Real depth needs both a valid astrometric solution and a catalog. If either is missing the
    // dot stays muted even when the user has selected real depth, and the tooltip then says what
    // is lacking.
    if (!solved || !catalog) {
        realTip = (selected || synthetic)
                      ? QStringLiteral("Real depth: selected but no astrometric solution / catalog")
                      : QStringLiteral("Real depth: off");
    } else {
        realOn = selected || synthetic;
        if (!realOn) {
            // Synthetic stars are tested before the match count, so their wording wins when the
            // catalog depth model is selected too.
            realTip = QStringLiteral("Real depth: off");
        } else if (synthetic) {
            realTip = QStringLiteral("Real depth: ON (synthetic starfield)");
        } else {
            const int matched = w.renderPipeline().state().catalogMatch.matched;
            // The count is left out below two: 1 match gives plain "ON", 57 give "ON (57 stars
            // matched)".
            realTip = matched < 2 ? QStringLiteral("Real depth: ON")
                                  : QStringLiteral("Real depth: ON (%1 stars matched)").arg(matched);
        }
        if (realOn && !w.renderPipeline().state().catalogStatus.isEmpty())
            realTip += QStringLiteral("\n") + w.renderPipeline().state().catalogStatus;
    }
    QString realText = dotText(realOn ? kOnColour : muted, QStringLiteral("Real depth"));
    // The catalog size is shown in millions with one decimal, so 12345678 stars read "12.3M
    // stars". It is added only while real depth is on and the set has at least one file.
    if (realOn && w.renderPipeline().state().catalogSet.fileCount() > 0)
        realText +=
            QStringLiteral(" (%1M stars)")
                .arg(double(w.renderPipeline().state().catalogSet.totalStars()) / 1000000.0, 0, 'f', 1);
    realDepthStatusLabel->setText(realText);
    realDepthStatusLabel->setToolTip(realTip);

    // Stars.
    QString starsText;
    QString starsTip;
    if (image) {
        if (!w.starsTab() || !w.starsTab()->starSeparationOn()) {
            starsText = QStringLiteral("Stars: off");
            starsTip = QStringLiteral(
                "Star separation is off: stars stay flattened into the image, no separate depth layer.");
        } else if (synthetic && solved && realOn) {
            starsText = QStringLiteral("Stars: Synthetic");
            starsTip =
                QStringLiteral("Stars generated from the Gaia catalog, placed at their real distance.");
        } else {
            QString source;
            // A loaded stars layer with a real size comes before the AI switch: the stars are then
            // not separated here, whatever the switch says. Classical detection is what remains
            // when neither applies.
            if (w.document().starPairLoaded && w.document().starsLayer.width > 0 &&
                w.document().starsLayer.height > 0) {
                source = QStringLiteral("Starless+stars");
                starsTip =
                    QStringLiteral("Stars come from the loaded stars-only layer (project, or Load stars + "
                                   "starless) - not our own separation.");
            } else if (aiOn) {
                source = QStringLiteral("AI");
                starsTip = QStringLiteral("Stars separated from the image by the AI model.");
            } else {
                source = QStringLiteral("Detected");
                starsTip =
                    QStringLiteral("Stars found by classical detection (background model + threshold).");
            }
            const int modelIndex = w.starsTab() ? w.starsTab()->starDepthModelIndex() : -1;
            // Index 3 is the catalog depth model, the same number as kCatalogStarDepthIndex in
            // Toolbar.cpp, so the two must change together. Its name is left out here because the
            // real depth indicator already covers it.
            if (modelIndex == 3) {
                starsText = QStringLiteral("Stars: %1").arg(source);
            } else {
                // Index 0 is flat and 1 is brightness; any other value that reaches this point is
                // shown as scattered.
                const QString model = modelIndex == 0   ? QStringLiteral("Flat")
                                      : modelIndex == 1 ? QStringLiteral("Brightness")
                                                        : QStringLiteral("Scattered");
                starsText = QStringLiteral("Stars: %1 / %2").arg(source, model);
                starsTip += QStringLiteral("\nDepth model: %1").arg(model);
            }
        }
    }
    if (!w.renderPipeline().state().stars.empty()) {
        // Stars read from a loaded layer have no detector: no empty field for one.
        if (!w.renderPipeline().state().detectorName.isEmpty()) {
            starsText += QStringLiteral("  /  ") + w.renderPipeline().state().detectorName;
            starsTip +=
                w.renderPipeline().state().detectorName == QStringLiteral("classical")
                    ? QStringLiteral("\nDetector: classical - companion removal does NOT run on this path")
                    : QStringLiteral("\nDetector: %1").arg(w.renderPipeline().state().detectorName);
        }
        if (w.document().params.starCompanionWipe > 0) {
            // The fraction is rounded, not cut: 0.29 times 100 comes out just under 29 in floating
            // point and would otherwise show as 28.
            const int wipe = int(std::lround(w.document().params.starCompanionWipe * 100.0));
            starsText += QStringLiteral("  /  wipe %1%").arg(wipe);
            starsTip +=
                QStringLiteral("\nCompanion removal at %1%: faint stars buried in a brighter star's glow "
                               "are erased rather than kept")
                    .arg(wipe);
        }
    }
    // The separator is added only after actual text, so an empty indicator leaves no stray bar.
    starsStatusLabel->setText(starsText.isEmpty() ? QString() : starsText + QStringLiteral("  |"));
    starsStatusLabel->setToolTip(starsTip);
}
