// The depth map in three cached stages: the cue depth from the starless base, the anchored depth and
// the final depth with the hand-made depth model. Each stage keeps the key of everything it was built
// from and is rebuilt only when that key changed. The AI depth map has a cache of its own. Afterwards
// the stars get their depths, from the catalog's distances in "Real Star depth" mode.
#include "window/MainWindow.h"
#include "window/StarLayers.h"

#include <QCheckBox>
#include <QLabel>
#include <QStatusBar>

namespace {

// Two values that come out as the same text count as unchanged, so a difference too small to show
// up here does not cause a rebuild.
QString g7(double v) {
    return keyNumber(v, 7);
}

} // namespace

// True when at least one cue that reads the image has a weight above zero. Luminance switched on
// with its three weights at 0 does not count. depthCacheKey uses this to leave the star separation
// details out while no cue depends on them.
bool MainWindow::cuesUseImage() const {
    const lve::LVParams& p = params;
    return (p.luminanceEnabled && (p.luminanceWeight > 0 || p.structureWeight > 0 || p.aiDepthWeight > 0)) ||
           (p.narrowbandEnabled && p.narrowbandWeight > 0) || (p.colorDepthEnabled && p.colorDepthWeight > 0);
}

// Joins a tagged section for each group of settings that is in effect. The flags match the stages:
// (false, false) is the cue depth, (false, true) adds the anchor and (true, true) adds the depth
// model too. A later key therefore contains all of the earlier one, and a change to a cue setting
// renews every stage after it. A new setting that a stage reads must be added here, or the stage
// keeps serving its old result.
QString MainWindow::depthCacheKey(bool withModel, bool withAnchor) const {
    const lve::LVParams& p = params;
    QStringList t;
    t << QStringLiteral("v") << QString::number(imageGeneration);
    // Without the checkbox, separation counts as on only for synthetic stars with a sky solution.
    // ensureAiDepth makes the same choice, so change both together.
    const bool separated = starSeparationCheck ? starSeparationCheck->isChecked()
                                               : (p.syntheticStarsEnabled && hasSkySolution());
    t << (separated ? QStringLiteral("c1") : QStringLiteral("c0"));
    if (separated && cuesUseImage()) {
        const bool pairWithStarless = starPairLoaded && starlessLayer.usable();
        // Ticking the box is not enough: the engine must be present and its result valid. Until
        // then the key names the source really in use, the loaded pair or the measured detection.
        const bool aiRan = aiStarSeparationCheck && aiStarSeparationCheck->isChecked() &&
                           engines.starlessAvailable && engines.starlessAvailable() && aiStarlessValid &&
                           aiStars.usable();
        if (aiRan) {
            t << QStringLiteral("ai1") << (pairWithStarless ? QStringLiteral("ps1") : QStringLiteral("ps0"));
        } else if (pairWithStarless) {
            // With a loaded starless file the detection settings stay out of the key, so moving
            // those sliders does not rebuild the depth.
            t << QStringLiteral("ai0") << QStringLiteral("ps1");
        } else {
            const lve::StarDetectParams d = starDetectParams();
            t << g7(d.backgroundScale) << g7(d.threshold) << g7(d.minBrightness) << g7(d.maxStarRadius)
              << QStringLiteral("ai0") << QStringLiteral("ps0");
        }
        // The erasures change the starless base (and so the AI depth input) of every measured source;
        // synthetic stars leave the base alone.
        t << (syntheticActive ? QStringLiteral("sy") : erasureCacheKey(p.starErasures));
    }
    if (p.luminanceEnabled) t << QStringLiteral("L") << g7(p.luminanceWeight) << g7(p.structureWeight);
    if (p.luminanceEnabled && p.aiDepthWeight > 0 && engines.aiDepthPresent && engines.aiDepthPresent()) {
        // Whether the AI depth map was there: a cue depth built after a failed run must not pass for one
        // built with it.
        t << QStringLiteral("A") << g7(p.aiDepthWeight)
          << (aiDepth.usable() ? QStringLiteral("1") : QStringLiteral("0"));
    }
    // At weight 0 the whole section is missing, so changing the near or far channel then costs no
    // rebuild. The sections below follow the same rule.
    if (p.narrowbandEnabled && p.narrowbandWeight > 0)
        t << QStringLiteral("N") << g7(p.narrowbandWeight) << QString::number(p.nearChannel)
          << QString::number(p.farChannel);
    if (p.colorDepthEnabled && p.colorDepthWeight > 0)
        t << QStringLiteral("C") << g7(p.colorDepthWeight) << g7(p.colorDepthGamma)
          << g7(p.colorDepthSmoothness) << g7(p.colorDepthGaussian)
          << QString::fromStdString(p.colorDepthEntries);
    if (p.depthMapEnabled && p.depthMapBlend > 0 && externalDepthMap.usable())
        t << QStringLiteral("D") << g7(p.depthMapBlend) << QString::number(p.depthMapMode)
          << g7(p.paintedSmoothness) << g7(p.paintedGamma);
    // The revision stands in for the list of regions, which is not compared itself. Whoever
    // changes depthActions must raise depthActionsRevision, or the final depth stays as it was.
    if (withModel && p.depthModelEnabled && p.depthModelBlend > 0 && !depthActions.empty())
        t << QStringLiteral("M") << g7(p.depthModelBlend) << QString::number(p.depthModelMode)
          << QString::number(depthActionsRevision);
    if (withAnchor && p.resolveDistance && p.objectFit > 0)
        t << QStringLiteral("O") << g7(p.objectFit) << g7(p.manualAnchorDepth) << g7(p.objectThickness)
          << (p.floorAuto ? QStringLiteral("fa") : QStringLiteral("fm")) << g7(p.backgroundFloor);
    // These settings belong to every key, so changing one of them, such as the depth gamma,
    // rebuilds all three stages.
    t << QStringLiteral("G") << g7(p.structureScale)
      << (p.invertDepth ? QStringLiteral("1") : QStringLiteral("0")) << g7(p.smoothness)
      << g7(p.edgePreservation) << g7(p.depthGamma);
    return t.join(QLatin1Char('|'));
}

// Hands out pointers to the members, not copies. Fetch the inputs again after ensureAiDepth, which
// may replace or empty the AI map.
lve::DepthInputs MainWindow::depthInputs() const {
    lve::DepthInputs in;
    if (externalDepthMap.usable()) in.depthMap = &externalDepthMap;
    if (aiDepth.usable()) in.aiDepth = &aiDepth;
    return in;
}

void MainWindow::ensureAiDepth() {
    const lve::Image& base = baseImage();
    if (!(params.luminanceEnabled && params.aiDepthWeight > 0 && engines.aiDepthPresent &&
          engines.aiDepthPresent() && base.usable())) {
        // Dropping the map together with its key means that a pass at weight 0 forgets it: raising
        // the weight again runs the engine anew.
        aiDepth = lve::Image();
        aiDepthKey.clear();
        return;
    }
    // For generation 4, a 1920 x 1080 base and no separation the key reads "v4|1920x1080|c0|dk"
    // followed by the detection key. A new detection thus also reruns the AI depth.
    QString key = QStringLiteral("v%1|%2x%3").arg(imageGeneration).arg(base.width).arg(base.height);
    const bool separated = starSeparationCheck ? starSeparationCheck->isChecked()
                                               : (params.syntheticStarsEnabled && hasSkySolution());
    if (separated) {
        const bool aiRan = aiStarSeparationCheck && aiStarSeparationCheck->isChecked() &&
                           engines.starlessAvailable && engines.starlessAvailable() && aiStarlessValid;
        key += QStringLiteral("|c1") + (aiRan ? QStringLiteral("|ai1") : QStringLiteral("|ai0"));
    } else {
        key += QStringLiteral("|c0");
    }
    key += QStringLiteral("|dk") + detectionKey;
    if (key == aiDepthKey && aiDepth.usable()) return;

    busyStatus(QStringLiteral("Running AI depth..."));
    std::string why;
    lve::Image out;
    // Counts attempts, so a run that fails is included.
    ++pipelineCounters.aiDepthRuns;
    if (engines.aiDepthCompute && engines.aiDepthCompute(base, base.width, base.height, out, &why)) {
        aiDepth = std::move(out);
        aiDepthKey = key;
    } else {
        // With the key cleared, a failed run is tried again on the next call, and the cue key
        // records that no AI map was there.
        aiDepth = lve::Image();
        aiDepthKey.clear();
        statusBar()->showMessage(QStringLiteral("AI depth failed: %1").arg(QString::fromStdString(why)));
    }
}

// Runs the first two stages only and copies the result, so the depth editor starts from a base
// without its own regions in it. ensureAiDepth comes first because the test for a stale cue depth
// looks at whether the AI map is usable.
void MainWindow::computeCleanDepth(lve::Image& out) {
    ensureAiDepth();
    if (cueDepthStale()) buildCueDepth({}, {});
    refreshAnchoredDepth();
    out = anchoredDepth;
}

bool MainWindow::cueDepthStale() const {
    return depthCacheKey(false, false) != cueDepthKey || !cueDepth.usable();
}

void MainWindow::buildCueDepth(const lve::Progress& progress, const lve::DepthLog& log) {
    // The key is taken before the build, which may report progress to outside code.
    const QString key = depthCacheKey(false, false);
    // Built in a local image and moved in at the end, so code reached through the progress
    // callbacks still finds the previous cue depth whole.
    lve::Image cues;
    lve::buildDepthCues(baseImage(), params, depthInputs(), cues, progress, log);
    ++pipelineCounters.cueBuilds;
    cueDepth = std::move(cues);
    cueDepthKey = key;
}

// Expects the cue depth to be up to date already. Its key includes all cue settings, so a cue
// depth rebuilt for a changed setting also renews the anchor.
void MainWindow::refreshAnchoredDepth() {
    const QString key = depthCacheKey(false, true);
    if (key != anchoredDepthKey || !anchoredDepth.usable()) {
        lve::applyAnchor(cueDepth, params, anchoredDepth);
        ++pipelineCounters.anchorBuilds;
        anchoredDepthKey = key;
    }
}

void MainWindow::syncDepthEditorBase() {
    // The depth editor window is not in this version; there is no base to keep supplied.
}

// Brings each stage up to date in order and returns a reference to the finalDepth member, whose
// content may change with the next call. The star depths are not cached like the stages: they are
// assigned again on each call, unless the stars are synthetic.
const lve::Image& MainWindow::cachedDepth() {
    appliedColorDepthKey = colorDepthKey();
    if (!imageLoaded()) {
        finalDepth = lve::Image();
        finalDepthKey.clear();
        return finalDepth;
    }
    depthBuildInProgress = true;
    // The function has several return points; the destructor lowers the flag at each of them and
    // also when an exception passes through.
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{depthBuildInProgress};

    ensureAiDepth();

    // Stage 1: the depth cues.
    if (cueDepthStale()) {
        // Both callbacks hold this label by reference, so a log message changes the text that
        // later progress shows. They must not be kept beyond the build.
        QString label = QStringLiteral("Building depth map...");
        lve::Progress progress;
        lve::DepthLog log;
        if (stageProgressHook) {
            int lastPercent = -1;
            progress = [this, &label, lastPercent](double f) mutable {
                // Maps progress from 0 to 1 onto 72 to 90 percent: 0.5 gives 81. The fraction is
                // cut off, and a repeated percentage is not reported again.
                const int percent = int(72.0 + 18.0 * f);
                if (percent == lastPercent) return;
                lastPercent = percent;
                stageStatus(percent, label);
            };
            log = [this, &label](const std::string& m) {
                label = QStringLiteral("Building depth map: %1...").arg(QString::fromStdString(m));
                stageStatus(72, label);
            };
        } else {
            busyStatus(label);
            log = [this](const std::string& m) {
                busyStatus(QStringLiteral("Building depth map: %1...").arg(QString::fromStdString(m)));
            };
        }
        buildCueDepth(progress, log);
    }

    // Stage 2: the anchor.
    refreshAnchoredDepth();

    // Stage 3: the depth model.
    const QString k3 = depthCacheKey(true, true);
    if (k3 != finalDepthKey || !finalDepth.usable()) {
        lve::DepthInputs inputs = depthInputs();
        lve::Image model;
        // The same test as for the "M" section of the key; the two must stay alike. The local
        // model has to outlive the call below, which reads it through a pointer.
        if (params.depthModelEnabled && params.depthModelBlend > 0 && !depthActions.empty()) {
            lve::recomputeDepth(anchoredDepth, depthActions, sourceLuma(), model);
            inputs.depthModel = &model;
        }
        lve::compositeDepthModel(anchoredDepth, params, inputs, finalDepth);
        ++pipelineCounters.finalBuilds;
        finalDepthKey = k3;
    }

    // Star depths.
    if (syntheticActive) {
        catalogMatch = lve::CatalogMatchResult();
        return finalDepth;
    }
    lve::StarDepthParams sp;
    sp.model = params.starDepthModel;
    sp.plane = params.starPlane;
    sp.range = params.starDepthRange;
    sp.floatation = params.starFloatation;
    sp.pop = float(starPop());
    sp.keepBrightest = params.starMaxRendered;
    if (sp.model != 3) {
        catalogMatch = lve::CatalogMatchResult();
        lve::assignStarDepths(finalDepth, stars, sp);
        return finalDepth;
    }

    // Stays true until a catalog match succeeds, so a missing solution, a missing catalog and a
    // failed match all end in the same random spread.
    bool fallBack = true;
    if (!hasSkySolution()) {
        catalogMatch = lve::CatalogMatchResult();
        realDepthMessage =
            QStringLiteral("Real depth: image has no astrometric solution; using random spread");
    } else if (!ensureCatalog()) {
        catalogMatch = lve::CatalogMatchResult();
        realDepthMessage = QStringLiteral("Real depth: no Star catalog found; using random spread");
    } else {
        stageStatus(90, QStringLiteral("Reading Real depth star catalog..."));
        lve::CatalogDepthParams cp;
        cp.unmatched = params.starCatalogUnmatched;
        cp.keepBright = params.starCatalogKeepBright;
        cp.keepPick = params.starCatalogKeepPick;
        cp.keepMetric = params.starCatalogKeepMetric;
        cp.keepPercent = params.starCatalogKeepPercent;
        cp.keepCount = params.starCatalogKeepCount;
        cp.depthScale = params.starDepthScale;
        cp.exaggeration = params.starDepthExaggeration;
        cp.absNearPc = params.starAbsNearPc;
        cp.absFarPc = params.starAbsFarPc;
        cp.limitMag = 18.0f;
        lve::CatalogMatchResult result;
        if (lve::assignCatalogStarDepths(finalDepth, stars, sp, cp, wcs, catalogSet, 2016.0, &result,
                                         &catalogMatchCache)) {
            catalogMatch = result;
            // The distances are rounded to whole parsecs: 44.6 and 1200.2 add "; 45 to 1200 pc" to
            // the summary.
            realDepthMessage =
                QString::fromStdString(result.summary) +
                QStringLiteral("; %1 to %2 pc").arg(result.nearPc, 0, 'f', 0).arg(result.farPc, 0, 'f', 0);
            fallBack = false;
        } else {
            catalogMatch = lve::CatalogMatchResult();
            realDepthMessage =
                QStringLiteral("Real depth unavailable (no match / no catalog); using random spread");
        }
        if (!catalogStatus.isEmpty())
            realDepthMessage += QStringLiteral("  (") + catalogStatus + QStringLiteral(")");
    }
    if (fallBack) {
        // Only the local copy is switched to the random spread. The chosen mode in params stays,
        // so the next call tries the catalog again.
        sp.model = 2;
        lve::assignStarDepths(finalDepth, stars, sp);
    }
    if (catalogStatusLabel) catalogStatusLabel->setText(realDepthMessage);
    return finalDepth;
}
