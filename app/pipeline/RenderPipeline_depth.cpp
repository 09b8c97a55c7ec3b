// The depth map in three cached stages: the cue depth from the starless base, the anchored depth and
// the final depth with the hand-made depth model. Each stage keeps the key of everything it was built
// from (chained from the stage before) and is rebuilt only when that key changed. The AI depth map has a
// cache of its own. Afterwards the stars get their depths, from the catalog's distances in "Real Star depth"
// mode.
#include "pipeline/RenderPipeline.h"
#include "pipeline/StarLayers.h"

#include "lv_depth_cues.h"
#include "lv_dsp.h"
#include "lv_engine_buffers.h"
#include "lv_engine_parallel.h"

#include <algorithm>
#include <initializer_list>
#include <thread>

namespace {

// Planes of `count` samples the next step writes whole, sized while `stage` runs on this thread. A
// fresh plane's zero-fill is one core's bandwidth (about 15 ms for a 24-megapixel plane here): the
// steps that size their planes side by side spent it while every core but one per plane waited. Here
// each plane's fill runs on a worker of its own beside the stage, whose pieces the other cores take.
// The storage is had first, on this thread in the planes' order. Only empty planes (a new image's
// first build) are sized: one that holds samples is the step's to resize, and a small one's fill does
// not matter.
void sizePlanesBeside(std::initializer_list<std::vector<float>*> planes, size_t count,
                      const std::function<void()>& stage) {
    constexpr size_t kMost = 4;
    std::vector<float>* grown[kMost];
    size_t k = 0;
    if (count * sizeof(float) >= lve::detail::kPrefaultFromBytes)
        for (std::vector<float>* v : planes)
            if (v && v->empty() && k < kMost) {
                lve::detail::reserveOnHugePages(*v, count);
                grown[k++] = v;
            }
    // Within their capacity: nothing is allocated on the workers, nothing can throw.
    lve::detail::runBeside(stage, k, [&](size_t i) { grown[i]->resize(count); });
}

} // namespace

void RenderPipeline::startSourceLightness(OutputView view) {
    // Only where this pass will measure the cues' lightness afresh: a view that reads the depth, the
    // luminance cue on, and no lightness of this image measured yet.
    if (sourceLightness.valid() || !doc.imageLoaded() || !viewUsesDepth(view) ||
        !doc.params.luminanceEnabled || cueLightnessImage == doc.imageGeneration || doc.pairWithStarless())
        return;
    // Past the memory budget its plane would be held through the whole detection, beside the sprites
    // at their most: the cues then measure the starless base whole (the same bits), once detection
    // has given its planes back.
    if (!keepsSpeedPlanes()) return;
    // The detection spreads over the workers but leaves cores idle in its serial steps: a thread of
    // its own and a few workers measure the source meanwhile. The source stays as it is until the
    // pass ends, which waits for the measurement.
    const lve::Image& source = doc.sourceImage;
    const int helpers = std::clamp(int(std::thread::hardware_concurrency()) / 4, 1, 3);
    try {
        sourceLightness = std::async(std::launch::async, [&source, helpers] {
            const lve::detail::WorkerCountLimit limit(helpers);
            lve::Image measured;
            lve::getLightness(source, measured);
            return measured;
        });
        sourceLightnessImage = doc.imageGeneration;
    } catch (...) {
        // No thread: the cues measure the base whole, as they would anyway.
        sourceLightness = std::future<lve::Image>();
    }
}

bool RenderPipeline::adoptSourceLightness() {
    if (!sourceLightness.valid()) return false;
    lve::Image measured;
    try {
        measured = sourceLightness.get();
    } catch (...) {
        return false; // the measurement ran out of memory: the base is measured whole
    }
    const size_t n = doc.sourceImage.planeSize();
    if (sourceLightnessImage != doc.imageGeneration || cueLightnessImage == doc.imageGeneration ||
        measured.width != doc.sourceImage.width || measured.height != doc.sourceImage.height ||
        measured.channels != 1 || measured.data.size() != n)
        return false;
    // The lightness of the source itself, which differs from the source nowhere.
    cueLightness = std::move(measured);
    cueLightnessDiffers.assign(n, 0);
    cueLightnessImage = doc.imageGeneration;
    return true;
}

void RenderPipeline::endSourceLightness() noexcept {
    if (!sourceLightness.valid()) return;
    try {
        sourceLightness.get();
    } catch (...) {
    }
}

bool RenderPipeline::cuesUseImage() const {
    const lve::LVParams& p = doc.params;
    return (p.luminanceEnabled && (p.luminanceWeight > 0 || p.structureWeight > 0 || p.aiDepthWeight > 0)) ||
           (p.narrowbandEnabled && p.narrowbandWeight > 0) || (p.colorDepthEnabled && p.colorDepthWeight > 0);
}

void RenderPipeline::addSeparationKey(StageKey& key) const {
    const lve::LVParams& p = doc.params;
    const bool separated = p.starSeparationEnabled;
    key.add(separated);
    if (!separated || !cuesUseImage()) return;
    const bool pairWithStarless = doc.pairWithStarless();
    const bool aiRan = settings.aiSeparation && engines.starlessAvailable && engines.starlessAvailable() &&
                       aiStarlessValid && aiStars.usable();
    key.add(aiRan).add(pairWithStarless);
    // Every setting the detector reads can change the base it leaves (the record's star edges,
    // glow and companion wipe as much as the panel's four).
    if (!aiRan && !pairWithStarless) addDetectSettings(key, detectParams());
    // The erasures change the starless base (and so the AI depth input) of every measured source;
    // synthetic stars leave the base alone.
    key.add(syntheticActive);
    if (!syntheticActive) key.add(erasuresKey(p.starErasures));
}

uint64_t RenderPipeline::inputsStageKey() const {
    StageKey key;
    key.add(doc.imageGeneration);
    addSeparationKey(key);
    return key.value();
}

uint64_t RenderPipeline::cueUnsmoothedSumStageKey() const {
    const lve::LVParams& p = doc.params;
    StageKey key(inputsStageKey());
    key.add(p.luminanceEnabled);
    if (p.luminanceEnabled) key.add(p.luminanceWeight).add(p.structureWeight);
    const bool aiCue =
        p.luminanceEnabled && p.aiDepthWeight > 0 && engines.aiDepthPresent && engines.aiDepthPresent();
    key.add(aiCue);
    // Whether the AI depth map was there: a cue depth built after a failed run must not pass for one
    // built with it.
    if (aiCue) key.add(p.aiDepthWeight).add(aiDepth.usable());
    const bool narrowband = p.narrowbandEnabled && p.narrowbandWeight > 0;
    key.add(narrowband);
    if (narrowband) key.add(p.narrowbandWeight).add(p.nearChannel).add(p.farChannel);
    key.add(p.structureScale).add(p.invertDepth);
    return key.value();
}

uint64_t RenderPipeline::cueSumStageKey() const {
    const lve::LVParams& p = doc.params;
    return StageKey(cueUnsmoothedSumStageKey()).add(p.smoothness).add(p.edgePreservation).value();
}

// The finished cue depth: the kept cue sum with what finishing it reads.
uint64_t RenderPipeline::cueStageKey() const {
    const lve::LVParams& p = doc.params;
    StageKey key(cueSumStageKey());
    key.add(colorDepthKey());
    const bool external = p.depthMapEnabled && p.depthMapBlend > 0 && doc.externalDepthMap.usable();
    key.add(external);
    if (external)
        key.add(p.depthMapBlend)
            .add(p.depthMapMode)
            .add(p.paintedSmoothness)
            .add(p.paintedGamma)
            .add(doc.depthMapPath);
    key.add(p.depthGamma);
    return key.value();
}

uint64_t RenderPipeline::anchorStageKey() const {
    const lve::LVParams& p = doc.params;
    StageKey key(cueStageKey());
    const bool anchor = p.resolveDistance && p.objectFit > 0;
    key.add(anchor).add(baseIsStarless);
    if (anchor)
        key.add(p.objectFit)
            .add(p.manualAnchorDepth)
            .add(p.objectThickness)
            .add(p.floorAuto)
            .add(p.backgroundFloor);
    return key.value();
}

uint64_t RenderPipeline::finalStageKey() const {
    const lve::LVParams& p = doc.params;
    StageKey key(anchorStageKey());
    const bool model = p.depthModelEnabled && p.depthModelBlend > 0 && !doc.depthActions.empty();
    key.add(model);
    if (model) key.add(p.depthModelBlend).add(p.depthModelMode).add(doc.depthActionsRevision);
    return key.value();
}

lve::DepthInputs RenderPipeline::depthInputs() const {
    lve::DepthInputs in;
    if (doc.externalDepthMap.usable()) in.depthMap = &doc.externalDepthMap;
    if (aiDepth.usable()) in.aiDepth = &aiDepth;
    return in;
}

void RenderPipeline::ensureAiDepth() {
    const lve::Image& base = baseImage();
    if (!(doc.params.luminanceEnabled && doc.params.aiDepthWeight > 0 && engines.aiDepthPresent &&
          engines.aiDepthPresent() && base.usable())) {
        aiDepth = lve::Image();
        aiDepthKey = 0;
        return;
    }
    const bool separated = doc.params.starSeparationEnabled;
    const bool aiRan = separated && settings.aiSeparation && engines.starlessAvailable &&
                       engines.starlessAvailable() && aiStarlessValid;
    const uint64_t key = StageKey()
                             .add(doc.imageGeneration)
                             .add(base.width)
                             .add(base.height)
                             .add(separated)
                             .add(aiRan)
                             .add(detectionKey)
                             .value();
    if (key == aiDepthKey && aiDepth.usable()) return;

    status(QStringLiteral("Running AI depth..."));
    std::string why;
    lve::Image out;
    ++counters.aiDepthRuns;
    if (engines.aiDepthCompute && engines.aiDepthCompute(base, base.width, base.height, out, &why)) {
        aiDepth = std::move(out);
        aiDepthKey = key;
    } else {
        aiDepth = lve::Image();
        aiDepthKey = 0;
        if (hooks.message)
            hooks.message(QStringLiteral("AI depth failed: %1").arg(QString::fromStdString(why)), 0);
    }
}

void RenderPipeline::computeCleanDepth(lve::Image& out) {
    ensureAiDepth();
    if (cueDepthStale()) buildCueDepth({}, {});
    refreshAnchoredDepth();
    out = anchoredView();
}

bool RenderPipeline::cueDepthStale() const {
    return cueStageKey() != cueDepthKey || !cueDepth.usable();
}

void RenderPipeline::buildCueDepth(const lve::Progress& progress, const lve::DepthLog& log, bool withFinal) {
    // The keys are taken before the build, which may report progress to outside code.
    const uint64_t key = cueStageKey();
    const uint64_t finalKey = withFinal ? finalStageKey() : 0;
    const lve::LVParams params = renderParams();
    lve::DepthInputs inputs = depthInputs();
    // The smoothed sum is kept: a change that only the finishing steps read starts from it.
    const uint64_t sumKey = cueSumStageKey();
    const bool sumStale = sumKey != cueSumKey || !cueSum.usable();
    // With no starless picture of their own the cues read the base, whose lightness is kept under the
    // key of the inputs that make the base.
    const uint64_t lightKey = inputsStageKey();
    if (!inputs.starless) {
        if (sumStale && (lightKey != cueLightnessKey || !cueLightness.usable())) {
            // A new starless base differs from the last one only where the stars were: the samples of
            // the pixels that equal the source in both are kept.
            cueLightnessKey = 0;
            if (cueLightnessImage != doc.imageGeneration) cueLightnessDiffers.clear();
            adoptSourceLightness();
            if (!keepsSpeedPlanes() && cueLightnessDiffers.empty()) {
                // Past the memory budget the mask would go at once: the base is measured whole, as an
                // update with no mask measures it, without reading the source to mark where they differ.
                lve::getLightness(baseImage(), cueLightness);
            } else {
                // The sum before its smoothing and the smoothed sum (an open's first build) are written
                // whole next: sized beside the lightness.
                const bool unsmoothedNext =
                    keepsSpeedPlanes() && params.smoothness > 0.0f &&
                    (cueUnsmoothedSumStageKey() != cueUnsmoothedSumKey || !cueUnsmoothedSum.usable());
                sizePlanesBeside({unsmoothedNext ? &cueUnsmoothedSum.data : nullptr,
                                  unsmoothedNext ? &cueSum.data : nullptr},
                                 baseImage().planeSize(), [&] {
                                     lve::updateLightness(baseImage(), doc.sourceImage, cueLightnessDiffers,
                                                          cueLightness);
                                 });
                ++counters.lightnessComparisons;
            }
            releaseLightnessMaskPastBudget();
            cueLightnessImage = doc.imageGeneration;
            ++counters.lightnessMeasures;
            cueLightnessKey = lightKey;
        }
        if (lightKey == cueLightnessKey && cueLightness.usable()) inputs.lightness = &cueLightness;
    }
    if (sumStale) {
        // Built in the last sum's storage; until it is whole it counts as stale.
        cueSumKey = 0;
        cueSumRange = lve::SampleRange();
        // The structure's gain reads only the kept lightness and the structure scale.
        lve::StructureGain* gain = nullptr;
        if (inputs.lightness) {
            const uint64_t gainKey = StageKey(lightKey).add(params.structureScale).value();
            if (gainKey != cueStructureGainKey) cueStructureGain = lve::StructureGain();
            cueStructureGainKey = gainKey;
            gain = &cueStructureGain;
        }
        const bool gainKnown = gain && gain->known;
        if (keepsSpeedPlanes() && params.smoothness > 0.0f) {
            // The sum before its smoothing is kept beside the smoothed one: the smoothness and the
            // edge preservation change nothing before the smoothing.
            const uint64_t unsmoothedKey = cueUnsmoothedSumStageKey();
            // The smoothed sum's storage, about to be written, holds the structure's blur meanwhile:
            // at the structure scale it is the smoothing's mean of the lightness too.
            bool sumHoldsMean = false;
            if (unsmoothedKey != cueUnsmoothedSumKey || !cueUnsmoothedSum.usable()) {
                cueUnsmoothedSumKey = 0;
                sumHoldsMean = lve::buildUnsmoothedCueSum(baseImage(), params, inputs, cueUnsmoothedSum,
                                                          progress, log, gain, &cueSum);
                ++counters.unsmoothedSums;
                cueUnsmoothedSumKey = unsmoothedKey;
            } else if (progress) {
                progress(0.05); // what the weighing of the cues would have reported
            }
            // The cue depth and the final depth (an open's first build) are written whole next: sized
            // beside the smoothing.
            sizePlanesBeside({&cueDepth.data, withFinal ? &finalDepth.data : nullptr},
                             baseImage().planeSize(), [&] {
                                 lve::smoothCueSum(baseImage(), params, inputs, cueUnsmoothedSum, cueSum,
                                                   progress, log, sumHoldsMean, &cueSumRange);
                             });
        } else {
            cueUnsmoothedSum = lve::Image();
            cueUnsmoothedSumKey = 0;
            lve::buildCueSum(baseImage(), params, inputs, cueSum, progress, log, gain);
        }
        if (gain && gain->known && !gainKnown) ++counters.structureGains;
        ++counters.cueSumBuilds;
        cueSumKey = sumKey;
    }
    // Past the memory budget the lightness goes before the cue depth takes its room.
    if (releaseCueLightnessPastBudget()) inputs.lightness = nullptr;
    // Finished into the cue depth's own storage; until it is whole it counts as stale.
    cueDepthKey = 0;
    if (withFinal) {
        // The final depth is a copy of the cue depth: written, and its median counted, as the cue
        // depth is, rather than from it in a pass of its own.
        finalDepthKey = 0;
        const bool median = finalMedianWanted();
        double measured = 0.5;
        lve::finishDepthCuesWithCopy(baseImage(), params, inputs, cueSum, cueDepth, finalDepth,
                                     median ? &measured : nullptr, progress, log, &cueSumRange);
        ++counters.cueBuilds;
        cueDepthKey = key;
        ++counters.finalsWithCues;
        finalDepthBuilt(finalKey, median, measured);
    } else {
        lve::finishDepthCues(baseImage(), params, inputs, cueSum, cueDepth, progress, log, &cueSumRange);
        ++counters.cueBuilds;
        cueDepthKey = key;
    }
    // Nothing after the cue depth reads the cues' planes: past the memory budget the final depth
    // takes their room rather than coming on top of them.
    releaseSpeedPlanes();
}

bool RenderPipeline::finalMedianWanted() const {
    // The anaglyph's automatic convergence reads the new depth's median: counted as the depth is
    // written rather than in a pass of its own (RenderPipeline::keptDepthMedian keeps it).
    return settings.view == OutputView::Anaglyph && !settings.starOverlay && doc.params.autoConvergence;
}

void RenderPipeline::finalDepthBuilt(uint64_t key, bool median, double measured) {
    ++counters.finalBuilds;
    finalDepthKey = key;
    if (median && finalDepth.usable()) {
        finalDepthMedian = measured;
        finalDepthMedianBuild = counters.finalBuilds;
        finalDepthMedianOf = finalDepth.data.data();
        ++counters.depthMedians;
    }
    releaseCueDepthPastBudget();
}

void RenderPipeline::refreshAnchoredDepth(bool withFinal) {
    const uint64_t key = anchorStageKey();
    const lve::LVParams params = renderParams();
    const bool off = !lve::anchorActive(params);
    if (key == anchoredDepthKey && off == anchorOff && (off || anchoredDepth.usable())) return;
    // An anchor that is off would only copy the cue depth: the stage then holds no plane of its own
    // and the cue depth serves in its place (a depth plane less, and a copy less per build).
    const bool final = withFinal && !off;
    const bool median = final && finalMedianWanted();
    double measured = 0.5;
    if (off) {
        anchoredDepth = lve::Image();
    } else if (final) {
        // The final depth is a copy of the anchored depth: written, and its median counted, as the
        // anchored depth is, rather than from it in a pass of its own.
        finalDepthKey = 0;
        lve::applyAnchorWithCopy(cueDepth, params, anchoredDepth, finalDepth, median ? &measured : nullptr);
    } else {
        lve::applyAnchor(cueDepth, params, anchoredDepth);
    }
    anchorOff = off;
    ++counters.anchorBuilds;
    anchoredDepthKey = key;
    if (final) {
        ++counters.finalsWithAnchor;
        finalDepthBuilt(finalStageKey(), median, measured);
    }
}

const lve::Image& RenderPipeline::anchoredView() const {
    return anchorOff ? cueDepth : anchoredDepth;
}

const lve::Image& RenderPipeline::cachedDepth() {
    appliedColorDepthKey = colorDepthKey();
    if (!doc.imageLoaded()) {
        finalDepth = lve::Image();
        finalDepthKey = 0;
        return finalDepth;
    }
    depthBuildInProgress = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{depthBuildInProgress};

    ensureAiDepth();

    // Stage 1: the depth cues.
    const bool finalCurrent = finalDepthCurrent();
    const bool model =
        doc.params.depthModelEnabled && doc.params.depthModelBlend > 0 && !doc.depthActions.empty();
    if (!finalCurrent && cueDepthStale()) {
        QString label = QStringLiteral("Building depth map...");
        lve::Progress progress;
        lve::DepthLog log;
        if (stageProgress) {
            int lastPercent = -1;
            progress = [this, &label, lastPercent](double f) mutable {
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
            status(label);
            log = [this](const std::string& m) {
                status(QStringLiteral("Building depth map: %1...").arg(QString::fromStdString(m)));
            };
        }
        // Neither an anchor nor a depth model: the final depth is the cue depth as it is finished
        // (not past the memory budget, where the final depth takes the cues' planes' room instead).
        buildCueDepth(progress, log, keepsSpeedPlanes() && !lve::anchorActive(renderParams()) && !model);
    }

    // Stage 2: the anchor; with no depth model the final depth is its copy, written as it is.
    if (!finalCurrent) refreshAnchoredDepth(keepsSpeedPlanes() && !model);

    // Stage 3: the depth model.
    const uint64_t k3 = finalStageKey();
    if (k3 != finalDepthKey || !finalDepth.usable()) {
        lve::DepthInputs inputs = depthInputs();
        lve::Image model;
        if (doc.params.depthModelEnabled && doc.params.depthModelBlend > 0 && !doc.depthActions.empty()) {
            lve::recomputeDepth(anchoredView(), doc.depthActions, sourceLuma(), model);
            inputs.depthModel = &model;
        }
        const bool median = finalMedianWanted();
        double measured = 0.5;
        lve::compositeDepthModel(anchoredView(), renderParams(), inputs, finalDepth,
                                 median ? &measured : nullptr);
        finalDepthBuilt(k3, median, measured);
    }

    // Star depths.
    if (syntheticActive) {
        catalogMatch = lve::CatalogMatchResult();
        return finalDepth;
    }
    lve::StarDepthParams sp;
    sp.model = doc.params.starDepthModel;
    sp.plane = doc.params.starPlane;
    sp.range = doc.params.starDepthRange;
    sp.floatation = doc.params.starFloatation;
    sp.pop = float(settings.starPop);
    sp.keepBrightest = doc.params.starMaxRendered;
    if (sp.model != 3) {
        catalogMatch = lve::CatalogMatchResult();
        lve::assignStarDepths(finalDepth, stars, sp);
        return finalDepth;
    }

    bool fallBack = true;
    if (!doc.hasSkySolution()) {
        catalogMatch = lve::CatalogMatchResult();
        realDepthMessage =
            QStringLiteral("Real depth: image has no astrometric solution; using random spread");
    } else if (!ensureCatalog()) {
        catalogMatch = lve::CatalogMatchResult();
        realDepthMessage = QStringLiteral("Real depth: no Star catalog found; using random spread");
    } else {
        stageStatus(90, QStringLiteral("Reading Real depth star catalog..."));
        const lve::CatalogDepthParams cp = lve::catalogDepthParamsFor(doc.params);
        lve::CatalogMatchResult result;
        if (lve::assignCatalogStarDepths(finalDepth, stars, sp, cp, doc.wcs, catalogSet, 2016.0, &result,
                                         &catalogMatchCache)) {
            catalogMatch = result;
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
        sp.model = 2;
        lve::assignStarDepths(finalDepth, stars, sp);
    }
    if (hooks.realDepthStatus) hooks.realDepthStatus(realDepthMessage);
    return finalDepth;
}
