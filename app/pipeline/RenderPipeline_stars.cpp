// Star inputs of the render pass: the starless base the depth cues are built from and the star list
// drawn back as sprites, from synthetic catalog stars, a loaded starless/stars pair, AI separation or
// classical detection. Each source keeps its result under a hashed key so an unchanged input costs
// nothing; erasure edits on a stars-only image re-measure only the boxes they touched.
#include "pipeline/RenderPipeline.h"
#include "pipeline/StarLayers.h"

#include "lv_engine_blocks.h"
#include "lv_synthstars.h"

#include <QScopedValueRollback>

#include <algorithm>
#include <cmath>

namespace {

bool holdsPixels(const lve::Image& img) {
    return img.usable() && img.data.size() >= img.planeSize() * size_t(img.channels);
}

} // namespace

uint64_t erasuresKey(const std::vector<lve::StarErasure>& erasures) {
    StageKey key;
    key.add(uint64_t(erasures.size()));
    for (const lve::StarErasure& e : erasures) key.add(e.x).add(e.y).add(e.radius).add(e.feather).add(e.kind);
    return key.value();
}

namespace {

bool sameErasure(const lve::StarErasure& a, const lve::StarErasure& b) {
    return a.x == b.x && a.y == b.y && a.radius == b.radius && a.feather == b.feather && a.kind == b.kind;
}

bool hasTwin(const lve::StarErasure& e, const std::vector<lve::StarErasure>& list) {
    return std::any_of(list.begin(), list.end(),
                       [&](const lve::StarErasure& o) { return sameErasure(e, o); });
}

} // namespace

void addErasures(StageKey& key, const std::vector<lve::StarErasure>& erasures) {
    key.add(erasuresKey(erasures));
}

void addDetectSettings(StageKey& key, const lve::StarDetectParams& d) {
    key.add(d.backgroundScale).add(d.threshold).add(d.minBrightness).add(d.maxStarRadius).add(d.softEdges);
    key.add(d.edgeGlow).add(d.edgeSoftness).add(d.edgePadCap).add(d.companionWipe).add(d.splitPersistence);
}

void addImageInto(lve::Image& dst, const lve::Image& src) {
    if (!holdsPixels(dst) || !holdsPixels(src)) return;
    if (dst.width != src.width || dst.height != src.height) return;
    const int planes = std::min(dst.channels, src.channels);
    const size_t n = dst.planeSize();
    for (int c = 0; c < planes; ++c) {
        float* d = dst.plane(c);
        const float* s = src.plane(c);
        for (size_t i = 0; i < n; ++i) d[i] = std::min(d[i] + s[i], 1.0f);
    }
}

lve::Image compositeStarlessStars(const lve::Image& starless, const lve::Image& stars) {
    const int w = std::max(0, starless.width);
    const int h = std::max(0, starless.height);
    const bool colour = starless.channels > 2 || stars.channels > 2;
    lve::Image out(w, h, colour ? 1 : 0);
    if (w == 0 || h == 0) return out;
    const bool haveStarless = holdsPixels(starless);
    const bool haveStars = holdsPixels(stars);
    const bool sameSize = haveStars && stars.width == w && stars.height == h;
    for (int c = 0; c < out.channels; ++c) {
        float* o = out.plane(c);
        const float* a = haveStarless ? starless.plane(starless.channels >= 3 ? c : 0) : nullptr;
        const float* b = haveStars ? stars.plane(stars.channels >= 3 ? c : 0) : nullptr;
        for (int y = 0; y < h; ++y) {
            const int sy =
                sameSize || !b ? y : std::min(int(int64_t(y) * stars.height / h), stars.height - 1);
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                float v = a ? a[i] : 0.0f;
                if (b) {
                    const int sx =
                        sameSize ? x : std::min(int(int64_t(x) * stars.width / w), stars.width - 1);
                    v += b[size_t(sy) * size_t(stars.width) + size_t(sx)];
                }
                o[i] = std::min(v, 1.0f);
            }
        }
    }
    return out;
}

namespace {

// The detection cache for the document's source: emptied when the source is another. None where
// the pipeline keeps no planes for speed (keepsSpeedPlanes): detection without a cache finds the
// same stars, from the source alone.
lve::StarDetectionCache* keptFor(lve::StarDetectionCache& cache, int& cacheImage, int imageGeneration,
                                 bool kept) {
    if (cacheImage != imageGeneration) {
        cache.clear();
        cacheImage = imageGeneration;
    }
    if (!kept) {
        cache.clear();
        return nullptr;
    }
    return &cache;
}

// Classical detection's progress for a stage hook: fraction f of the detection is the percent
// int(64 + 8 f), truncated, between the star stage's 64 and the depth cues' 72, with the stage's
// text; a percent is passed on once. Without a hook, none (the status line shows the text alone).
lve::Progress detectionProgress(const std::function<void(int, const QString&)>& hook, const QString& text) {
    if (!hook) return {};
    return [hook, text, last = -1](double f) mutable {
        const int percent = int(64.0 + 8.0 * f);
        if (percent == last) return;
        last = percent;
        hook(percent, text);
    };
}

} // namespace

bool RenderPipeline::starSeparationOff() const {
    return !doc.params.starSeparationEnabled;
}

lve::StarDetectParams RenderPipeline::detectParams() const {
    return lve::starDetectParamsFor(doc.params, settings.detect);
}

lve::StarDetectParams RenderPipeline::starsLayerDetectParams() const {
    lve::StarDetectParams p = detectParams();
    p.backgroundScale = 6.0f;
    p.threshold = 3.0f;
    p.minBrightness = 0.02f;
    p.maxStarRadius = 100000;
    return p;
}

void RenderPipeline::prepareInputs() {
    // Steps below may report progress through a hook that lets events run: no pass may start then.
    const QScopedValueRollback<bool> preparing(inputsInProgress, true);
    // Every way through but those that keep the star list as it stands counts a new list (also when a
    // step throws halfway through rewriting it).
    bool listKept = false;
    struct CountNewList {
        PipelineState& state;
        const bool& kept;
        ~CountNewList() {
            if (!kept) state.starListWritten();
        }
    } countNewList{*this, listKept};

    if (starSeparationOff()) {
        syntheticActive = false;
        syntheticKey = 0;
        detectionKey = 0;
        detectionCache.clear();
        stars.clear();
        // The base is the source itself (baseImage falls back to it) rather than a copy of it.
        renderBase = lve::Image();
        baseIsStarless = false;
        layerStarsValid = false;
        starsChanged();
        return;
    }

    const bool pairWithStarless = doc.starPairLoaded && doc.starlessLayer.usable();
    const lve::StarDetectParams detect = detectParams();

    // Synthetic stars from the catalog.
    if (doc.params.syntheticStarsEnabled && doc.hasSkySolution() && doc.imageLoaded() && ensureCatalog()) {
        if (pairWithStarless) {
            renderBase = doc.starlessLayer;
        } else if (ensureAiStarless() && aiStarlessMatchesSource()) {
            renderBase = aiStarless;
        } else {
            const QString text = QStringLiteral("Removing stars...");
            stageStatus(64, text);
            std::vector<lve::Star> discarded;
            lve::Image base = std::move(renderBase); // its storage takes the new starless image
            renderBase = lve::Image();
            baseIsStarless = false;
            const lve::detail::GiveBackFreedBlocks givingBack(!keepsSpeedPlanes()); // as for the stars below
            lve::detectStars(
                doc.sourceImage, discarded, base, detect, nullptr,
                keptFor(detectionCache, detectionCacheImage, doc.imageGeneration, keepsSpeedPlanes()),
                detectionProgress(stageProgress, text));
            ++counters.classicalDetections;
            renderBase = std::move(base);
        }
        baseIsStarless = true;
        const lve::Image& base = baseImage();
        const lve::SyntheticParams sp = lve::syntheticParamsFor(doc.params);
        const uint64_t key = StageKey()
                                 .add(doc.imageGeneration)
                                 .add(base.width)
                                 .add(base.height)
                                 .add(sp.limitMag)
                                 .add(sp.brightness)
                                 .add(sp.fwhm)
                                 .add(sp.plane)
                                 .add(sp.depthRange)
                                 .add(sp.exaggeration)
                                 .add(sp.depthScale)
                                 .add(sp.nearPc)
                                 .add(sp.farPc)
                                 .add(sp.faintBoost)
                                 .value();
        if (key != syntheticKey || stars.empty()) {
            stars.clear();
            double ra = 0.0, dec = 0.0;
            if (doc.wcs.centerCelestial(ra, dec)) {
                stageStatus(64, QStringLiteral("Generating synthetic stars..."));
                std::vector<lve::GaiaRow> rows;
                std::string err;
                catalogSet.cone(ra, dec, std::max(1.05 * doc.wcs.searchRadiusDeg(), 0.05),
                                doc.params.starLimitMag, rows, &err);
                lve::buildSyntheticStars(rows, doc.wcs, base.width, base.height, base.channels > 2 ? 3 : 1,
                                         sp, stars);
                ++counters.syntheticBuilds;
            }
            syntheticKey = key;
            if (hooks.syntheticStatus)
                hooks.syntheticStatus(QStringLiteral("%1 synthetic stars generated.").arg(stars.size()));
        } else {
            listKept = true;
        }
        syntheticActive = true;
        detectionKey = 0;
        layerStarsValid = false;
        starsChanged();
        return;
    }

    syntheticActive = false;
    syntheticKey = 0;
    if (hooks.syntheticStatus)
        hooks.syntheticStatus(doc.params.syntheticStarsEnabled
                                  ? QStringLiteral("Needs the image located in the sky and the Real depth "
                                                   "stars catalog - using detected stars for now.")
                                  : QString());

    // A loaded starless and stars-only pair.
    if (pairWithStarless) {
        renderBase = doc.starlessLayer;
        baseIsStarless = true;
        const lve::StarDetectParams layerDetect = starsLayerDetectParams();
        const bool trueColor = settings.trueColor;
        StageKey baseKey;
        baseKey.add(doc.imageGeneration).add(QStringLiteral("pair")).add(trueColor);
        addDetectSettings(baseKey, layerDetect);
        const uint64_t base = baseKey.value();
        StageKey fullKey(base);
        addErasures(fullKey, doc.params.starErasures);
        const uint64_t full = fullKey.value();
        bool reuse = layerStarsValid && full == starsLayerKey;
        listKept = reuse; // an erasure update below splices fresh sprites in
        if (!reuse && layerStarsValid && base == starsLayerBaseKey &&
            tryIncrementalErasureUpdate(doc.starsLayer,
                                        doc.starlessLayer.usable() ? &doc.starlessLayer : nullptr,
                                        layerDetect, trueColor)) {
            starsLayerKey = full;
            starsLayerBaseKey = base;
            reuse = true;
        }
        if (!reuse) {
            stars.clear();
            if (doc.starsLayer.usable()) {
                stageStatus(64, QStringLiteral("Reading stars layer..."));
                erasedLight = lve::Image();
                lve::detectStarsFromResidual(doc.starsLayer, stars, layerDetect,
                                             doc.starlessLayer.usable() ? &doc.starlessLayer : nullptr,
                                             doc.params.starErasures.empty() ? nullptr
                                                                             : &doc.params.starErasures,
                                             &erasedLight, nullptr);
                ++counters.residualMeasures;
                if (trueColor) lve::recolorStarSpritesFromSource(stars, doc.sourceImage);
            }
            appliedErasures = doc.params.starErasures;
            layerStarsValid = true;
            starsLayerKey = full;
            starsLayerBaseKey = base;
        }
        addImageInto(renderBase, erasedLight);
        detectionKey = 0;
        starsChanged();
        return;
    }

    if (!doc.imageLoaded()) {
        stars.clear();
        erasedLight = lve::Image();
        renderBase = lve::Image();
        baseIsStarless = false;
        starsChanged();
        return;
    }

    // AI separation or classical detection.
    const bool aiUsable = ensureAiStarless() && aiStars.usable() && aiStarlessMatchesSource();
    if (aiUsable) {
        renderBase = aiStarless;
        baseIsStarless = true;
    }
    const bool trueColor = settings.trueColor;
    StageKey baseKey;
    baseKey.add(doc.imageGeneration).add(aiUsable).add(trueColor);
    addDetectSettings(baseKey, detect);
    const uint64_t base = baseKey.value();
    StageKey fullKey(base);
    addErasures(fullKey, doc.params.starErasures);
    const uint64_t full = fullKey.value();

    if (full == detectionKey && !stars.empty()) {
        listKept = true;
        if (aiUsable) addImageInto(renderBase, erasedLight);
        starsChanged();
        return;
    }
    if (full != detectionKey && aiUsable && !stars.empty() && base == detectionBaseKey &&
        tryIncrementalErasureUpdate(aiStars, &aiStarless, detect, trueColor)) {
        detectionKey = full;
        detectionBaseKey = base;
        addImageInto(renderBase, erasedLight);
        starsChanged();
        return;
    }

    erasedLight = lve::Image();
    const std::vector<lve::StarErasure>* erasures =
        doc.params.starErasures.empty() ? nullptr : &doc.params.starErasures;
    if (aiUsable) {
        stageStatus(64, QStringLiteral("Locating stars (AI)..."));
        lve::detectStarsFromResidual(aiStars, stars, detect, &aiStarless, erasures, &erasedLight, nullptr);
        ++counters.residualMeasures;
        starSourceIsAi = true;
        starSourceName = QStringLiteral("AI");
    } else {
        const QString text = QStringLiteral("Detecting stars...");
        stageStatus(64, text);
        // The new starless image is written into the last one's storage rather than beside it: one
        // image-sized block less while the stars are found. Until it is done the base is the source.
        lve::Image starless = std::move(renderBase);
        renderBase = lve::Image();
        baseIsStarless = false;
        // Past the memory budget what detection frees goes back to the system at once: the sprites it
        // cuts meanwhile come from the heap, and its freed planes kept for reuse stayed resident beside
        // them until it returned (at 100 megapixels a tenth of the open's peak).
        const lve::detail::GiveBackFreedBlocks givingBack(!keepsSpeedPlanes());
        lve::detectStars(
            doc.sourceImage, stars, starless, detect, erasures,
            keptFor(detectionCache, detectionCacheImage, doc.imageGeneration, keepsSpeedPlanes()),
            detectionProgress(stageProgress, text));
        ++counters.classicalDetections;
        renderBase = std::move(starless);
        giveBackFreedPastBudget();
        baseIsStarless = true;
        starSourceIsAi = false;
        starSourceName = QStringLiteral("classical");
    }
    detectorName = starSourceName;
    // Sprites cut from the photograph itself already carry its colours: each is exactly the light the
    // starless image lost there, so a recoloured one would no longer add up to the photograph.
    if (trueColor && aiUsable) lve::recolorStarSpritesFromSource(stars, doc.sourceImage);
    appliedErasures = doc.params.starErasures;
    detectionKey = full;
    detectionBaseKey = base;
    if (aiUsable) addImageInto(renderBase, erasedLight);
    starsChanged();
}

bool RenderPipeline::tryIncrementalErasureUpdate(const lve::Image& starsImage, const lve::Image* starless,
                                                 const lve::StarDetectParams& settings, bool trueColor) {
    if (stars.empty() || !starsImage.usable()) return false;
    const std::vector<lve::StarErasure>& current = doc.params.starErasures;
    std::vector<lve::StarErasure> changed;
    for (const lve::StarErasure& e : current)
        if (!hasTwin(e, appliedErasures)) changed.push_back(e);
    for (const lve::StarErasure& e : appliedErasures)
        if (!hasTwin(e, current)) changed.push_back(e);
    for (const lve::StarErasure& e : current)
        if (e.kind == 1) changed.push_back(e);
    if (changed.empty()) {
        appliedErasures = current;
        return true;
    }

    const int w = starsImage.width;
    const int h = starsImage.height;
    std::vector<unsigned char> mask(size_t(w) * size_t(h), 0);
    int marked = 0;
    for (const lve::StarErasure& e : changed) {
        const double reach = e.radius + e.feather;
        const double left = std::trunc(e.x - reach), right = std::trunc(e.x + reach) + 1.0;
        const double top = std::trunc(e.y - reach), bottom = std::trunc(e.y + reach) + 1.0;
        // Work in doubles first: a far-off or non-finite erasure must not overflow the integer box.
        if (!(right >= 0.0 && bottom >= 0.0 && left <= w - 1.0 && top <= h - 1.0)) continue;
        const int x0 = int(std::max(0.0, left)), x1 = int(std::min(w - 1.0, right));
        const int y0 = int(std::max(0.0, top)), y1 = int(std::min(h - 1.0, bottom));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                unsigned char& m = mask[size_t(y) * size_t(w) + size_t(x)];
                if (!m) ++marked;
                m = 1;
            }
    }

    stageStatus(64, QStringLiteral("Updating edited sprites..."));
    erasedLight = lve::Image();
    std::vector<lve::Star> fresh;
    lve::detectStarsFromResidual(starsImage, fresh, settings, starless, current.empty() ? nullptr : &current,
                                 &erasedLight, &mask);
    ++counters.partialMeasures;
    counters.lastPartialMaskPixels = marked;
    if (trueColor) lve::recolorStarSpritesFromSource(fresh, doc.sourceImage);
    lve::spliceStarsByCentroid(stars, fresh);
    appliedErasures = current;
    return true;
}
