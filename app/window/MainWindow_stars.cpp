// Star inputs of the render pass: the starless base the depth cues are built from and the star list
// drawn back as sprites, from synthetic catalog stars, a loaded starless/stars pair, AI separation or
// classical detection. Each source keeps its result under a text key so an unchanged input costs
// nothing; erasure edits on a stars-only image re-measure only the boxes they touched.
#include "window/MainWindow.h"
#include "window/StarLayers.h"

#include "AppSettings.h"
#include "lv_synthstars.h"

#include <QCheckBox>
#include <QLabel>
#include <QScopedValueRollback>

#include <algorithm>
#include <cmath>

namespace {

// Picks the star source for a render pass and leaves two results: renderBase, the picture without
// stars, and stars, the sprites to draw back. prepareInputs tries the sources in a fixed order and
// returns from the first that applies: separation off, catalog, loaded pair, then AI or classical
// detection. A source that makes stars first compares a text key of its inputs with the stored
// one. When only erasures differ, tryIncrementalErasureUpdate can patch the list, relying on
// appliedErasures to name the erasures the list already reflects. Light the detector returns in
// erasedLight is added to a freshly set base.
bool holdsPixels(const lve::Image& img) {
    return img.usable() && img.data.size() >= img.planeSize() * size_t(img.channels);
}

// The settings the star panel does not hold itself come from the parameter record.
lve::StarDetectParams withRecordFields(lve::StarDetectParams p, const lve::LVParams& r) {
    p.companionWipe = r.starCompanionWipe;
    p.companionSpacing = 3;
    p.companionProminence = 0.02f;
    // The on/off setting becomes a number, 0.6 or 0, and that number goes into the keys, so
    // toggling it leads to a new measurement.
    p.splitPersistence = r.starClusterSplit ? 0.6f : 0.0f;
    p.edgePadCap = 8;
    p.maxStars = 2000000;
    p.softEdges = r.starSoftEdges;
    p.edgeGlow = r.starEdgeGlow;
    p.edgeSoftness = r.starEdgeSoftness;
    return p;
}

// The comparison is exact: an erasure moved by the smallest amount counts as another one and its
// box is measured again.
bool sameErasure(const lve::StarErasure& a, const lve::StarErasure& b) {
    return a.x == b.x && a.y == b.y && a.radius == b.radius && a.feather == b.feather && a.kind == b.kind;
}

// Tests membership, not count: going from two identical erasures to one is no change.
bool hasTwin(const lve::StarErasure& e, const std::vector<lve::StarErasure>& list) {
    return std::any_of(list.begin(), list.end(),
                       [&](const lve::StarErasure& o) { return sameErasure(e, o); });
}

} // namespace

// Digits are significant digits, so values that differ further down share a key. With 6 digits,
// 0.5 gives "0.5" and 1234567 gives "1.23457e+06".
QString keyNumber(double value, int digits) {
    return QString::number(value, 'g', digits);
}

// One erasure at 10, 20.5 with radius 3, feather 1 and kind 0 gives "e1:10,20.5,3,1,0". The order
// of the list is part of the key.
QString erasureCacheKey(const std::vector<lve::StarErasure>& erasures) {
    if (erasures.empty()) return QStringLiteral("e0");
    QString key = QStringLiteral("e") + QString::number(erasures.size());
    for (const lve::StarErasure& e : erasures)
        key +=
            QStringLiteral(":%1,%2,%3,%4,%5")
                .arg(keyNumber(e.x, 10), keyNumber(e.y, 10), keyNumber(e.radius, 6), keyNumber(e.feather, 6))
                .arg(e.kind);
    return key;
}

void addImageInto(lve::Image& dst, const lve::Image& src) {
    // An empty or unequal source is skipped without a message. That is the normal case when no
    // light was erased: the base stays as it is.
    if (!holdsPixels(dst) || !holdsPixels(src)) return;
    if (dst.width != src.width || dst.height != src.height) return;
    const int planes = std::min(dst.channels, src.channels);
    const size_t n = dst.planeSize();
    for (int c = 0; c < planes; ++c) {
        float* d = dst.plane(c);
        const float* s = src.plane(c);
        // The sum is capped at full scale: 0.8 + 0.5 is stored as 1.
        for (size_t i = 0; i < n; ++i) d[i] = std::min(d[i] + s[i], 1.0f);
    }
}

// Adds the stars onto the starless picture at the starless size, taking the nearest lower stars
// pixel where the sizes differ. A layer without pixels counts as black.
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
        // A layer with fewer than three channels lends its first plane to all output planes, so
        // grey stars can be laid over a colour picture.
        const float* a = haveStarless ? starless.plane(starless.channels >= 3 ? c : 0) : nullptr;
        const float* b = haveStars ? stars.plane(stars.channels >= 3 ? c : 0) : nullptr;
        for (int y = 0; y < h; ++y) {
            // With 100 output rows and 50 stars rows, row 99 reads row 99 * 50 / 100 = 49. The
            // product is formed in 64 bits so that large images do not overflow it.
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

// Without the check box the answer is false, so separation counts as on.
bool MainWindow::starSeparationOff() const {
    return starSeparationCheck && !starSeparationCheck->isChecked();
}

bool MainWindow::hasSkySolution() const {
    return wcs.valid;
}

// For a stars-only picture these four values replace those of the star panel. That is why the
// pair's key below leaves them out; if one became adjustable, it would have to join the key.
lve::StarDetectParams MainWindow::starsLayerDetectParams() const {
    lve::StarDetectParams p = withRecordFields(starDetectParams(), params);
    p.backgroundScale = 6.0f;
    p.threshold = 3.0f;
    p.minBrightness = 0.02f;
    p.maxStarRadius = 100000;
    return p;
}

// Whichever path is taken must leave renderBase, stars and params.baseIsStarless in agreement, and
// must void the keys of the other sources when it overwrites their results. The star count range
// is refreshed on all ways out.
void MainWindow::prepareInputs() {
    // Steps below may report progress through a hook that lets events run: no pass may start then.
    const QScopedValueRollback<bool> preparing(inputsInProgress, true);

    // The controls go into params first, because the choices and keys below are read from there.
    syncParamsFromUi();

    if (starSeparationOff()) {
        // Keys and flag are dropped along with the list, so switching separation back on cannot
        // match a key whose stars are gone.
        syntheticActive = false;
        syntheticKey.clear();
        detectionKey.clear();
        stars.clear();
        // The base is the source itself (baseImage falls back to it) rather than a copy of it.
        renderBase = lve::Image();
        params.baseIsStarless = false;
        layerStarsValid = false;
        updateMaxStarsRange();
        return;
    }

    const bool pairWithStarless = starPairLoaded && starlessLayer.usable();
    const lve::StarDetectParams detect = withRecordFields(starDetectParams(), params);

    // Synthetic stars from the catalog.
    if (params.syntheticStarsEnabled && hasSkySolution() && imageLoaded() && ensureCatalog()) {
        // The catalog replaces the stars of the picture, so the base must be free of them: the
        // pair's own layer is preferred, then the AI result, then classical removal.
        if (pairWithStarless) {
            renderBase = starlessLayer;
        } else if (ensureAiStarless() && aiStarlessMatchesSource()) {
            renderBase = aiStarless;
        } else {
            stageStatus(64, QStringLiteral("Removing stars..."));
            // Only the cleaned picture is wanted here; the stars found on the way are replaced by
            // catalog ones.
            std::vector<lve::Star> discarded;
            lve::Image base;
            lve::detectStars(sourceImage, discarded, base, detect, nullptr);
            ++pipelineCounters.classicalDetections;
            renderBase = std::move(base);
        }
        params.baseIsStarless = true;
        // Must follow the assignment of renderBase, since the size of that base goes into the key
        // and the star positions.
        const lve::Image& base = baseImage();
        // Holds the settings that are copied into sp below. A new setting there must be added here
        // too, or changing it would leave the old stars on show.
        const QString key =
            QStringLiteral("v%1|%2x%3|%4|%5|%6|%7|%8|%9|%10|%11|%12|%13")
                .arg(imageGeneration)
                .arg(base.width)
                .arg(base.height)
                .arg(keyNumber(params.starLimitMag, 6), keyNumber(params.starBrightness, 6),
                     keyNumber(params.starFwhm, 6), keyNumber(params.starPlane, 6),
                     keyNumber(params.starDepthRange, 6), keyNumber(params.starDepthExaggeration, 6))
                .arg(params.starDepthScale)
                .arg(keyNumber(params.starAbsNearPc, 6), keyNumber(params.starAbsFarPc, 6),
                     keyNumber(params.starFaintBoost, 6));
        // An empty list is rebuilt even under the same key, so a catalog query that gave nothing
        // is tried again on the next pass.
        if (key != syntheticKey || stars.empty()) {
            stars.clear();
            double ra = 0.0, dec = 0.0;
            if (wcs.centerCelestial(ra, dec)) {
                stageStatus(64, QStringLiteral("Generating synthetic stars..."));
                std::vector<lve::GaiaRow> rows;
                std::string err;
                // The query reaches 5% past the search radius and is at least 0.05: a radius of 1
                // asks for 1.05, while 0.01 would give 0.0105 and is raised to 0.05.
                catalogSet.cone(ra, dec, std::max(1.05 * wcs.searchRadiusDeg(), 0.05), params.starLimitMag,
                                rows, &err);
                lve::SyntheticParams sp;
                sp.limitMag = params.starLimitMag;
                sp.brightness = params.starBrightness;
                sp.fwhm = params.starFwhm;
                sp.plane = params.starPlane;
                sp.depthRange = params.starDepthRange;
                sp.exaggeration = params.starDepthExaggeration;
                sp.depthScale = params.starDepthScale;
                sp.nearPc = params.starAbsNearPc;
                sp.farPc = params.starAbsFarPc;
                sp.epoch = 2016.0f;
                sp.faintBoost = params.starFaintBoost;
                lve::buildSyntheticStars(rows, wcs, base.width, base.height, base.channels > 2 ? 3 : 1, sp,
                                         stars);
                ++pipelineCounters.syntheticBuilds;
            }
            syntheticKey = key;
            if (synthStatusLabel)
                synthStatusLabel->setText(QStringLiteral("%1 synthetic stars generated.").arg(stars.size()));
        }
        syntheticActive = true;
        // The list and the base now belong to the catalog, so neither detection nor the pair may
        // take them for its own cached result.
        detectionKey.clear();
        layerStarsValid = false;
        updateMaxStarsRange();
        return;
    }

    syntheticActive = false;
    // From here on the list gets filled from pictures, so a later return to catalog stars has to
    // generate them again.
    syntheticKey.clear();
    if (synthStatusLabel)
        synthStatusLabel->setText(
            params.syntheticStarsEnabled
                ? QStringLiteral("Needs the image located in the sky and the Real depth "
                                 "stars catalog - using detected stars for now.")
                : QString());

    // A loaded starless and stars-only pair.
    if (pairWithStarless) {
        renderBase = starlessLayer;
        params.baseIsStarless = true;
        const lve::StarDetectParams settings = starsLayerDetectParams();
        const bool trueColor = appcfg::starTrueColor();
        // Everything that shapes the sprites except the erasures. An equal full key reuses the
        // list, an equal base key alone allows a partial update, and anything else measures the
        // whole layer. The image generation is not in it: code that swaps the layers must clear
        // layerStarsValid.
        const QString base =
            QStringLiteral("%1|%2|%3|tc%4|cs%5|cw%6")
                .arg(settings.softEdges ? 1 : 0)
                .arg(keyNumber(settings.edgeGlow, 7), keyNumber(settings.edgeSoftness, 7))
                .arg(trueColor ? 1 : 0)
                .arg(keyNumber(settings.splitPersistence, 3), keyNumber(settings.companionWipe, 4));
        const QString full = base + QLatin1Char('|') + erasureCacheKey(params.starErasures);
        bool reuse = layerStarsValid && full == starsLayerKey;
        if (!reuse && layerStarsValid && base == starsLayerBaseKey &&
            tryIncrementalErasureUpdate(starsLayer, starlessLayer.usable() ? &starlessLayer : nullptr,
                                        settings, trueColor)) {
            // The update has brought the list to the current erasures, so the keys move along and
            // the full measurement is skipped.
            starsLayerKey = full;
            starsLayerBaseKey = base;
            reuse = true;
        }
        if (!reuse) {
            stars.clear();
            if (starsLayer.usable()) {
                stageStatus(64, QStringLiteral("Reading stars layer..."));
                // Emptied first so that light from earlier erasures is not carried into the new
                // measurement.
                erasedLight = lve::Image();
                lve::detectStarsFromResidual(
                    starsLayer, stars, settings, starlessLayer.usable() ? &starlessLayer : nullptr,
                    params.starErasures.empty() ? nullptr : &params.starErasures, &erasedLight, nullptr);
                ++pipelineCounters.residualMeasures;
                if (trueColor) lve::recolorStarSpritesFromSource(stars, sourceImage);
            }
            // Recorded together with the keys: the next partial update works out its changes
            // against this copy.
            appliedErasures = params.starErasures;
            layerStarsValid = true;
            starsLayerKey = full;
            starsLayerBaseKey = base;
        }
        // renderBase was copied anew from the layer above, so the light goes in once per pass;
        // adding it to a kept base would brighten it again each time.
        addImageInto(renderBase, erasedLight);
        detectionKey.clear();
        updateMaxStarsRange();
        return;
    }

    if (!imageLoaded()) {
        stars.clear();
        erasedLight = lve::Image();
        renderBase = lve::Image();
        params.baseIsStarless = false;
        updateMaxStarsRange();
        return;
    }

    // AI separation or classical detection.
    const bool aiUsable = ensureAiStarless() && aiStars.usable() && aiStarlessMatchesSource();
    // Only the AI base is set here. A classical base comes out of detection itself, so on a key
    // match the one from the earlier pass has to be still in place.
    if (aiUsable) {
        renderBase = aiStarless;
        params.baseIsStarless = true;
    }
    const bool trueColor = appcfg::starTrueColor();
    // The "ai" or "cl" part makes the key differ when the AI result appears or goes away, so stars
    // of one method are not paired with the base of the other.
    const QString base = QStringLiteral("v%1|%2|%3|%4|%5|%6|%7|%8|%9")
                             .arg(imageGeneration)
                             .arg(aiUsable ? QStringLiteral("ai") : QStringLiteral("cl"))
                             .arg(keyNumber(detect.backgroundScale, 7), keyNumber(detect.threshold, 7),
                                  keyNumber(detect.minBrightness, 7))
                             .arg(detect.maxStarRadius)
                             .arg(detect.softEdges ? 1 : 0)
                             .arg(keyNumber(detect.edgeGlow, 7), keyNumber(detect.edgeSoftness, 7)) +
                         QStringLiteral("|tc%1|sp%2|fc%3|cs%4")
                             .arg(trueColor ? 1 : 0)
                             .arg(detect.edgePadCap)
                             .arg(keyNumber(detect.companionWipe, 4), keyNumber(detect.splitPersistence, 3));
    const QString full = base + QLatin1Char('|') + erasureCacheKey(params.starErasures);

    // An empty list does not count as a match, so a picture in which no star was found is examined
    // again on the next pass.
    if (full == detectionKey && !stars.empty()) {
        if (aiUsable) addImageInto(renderBase, erasedLight);
        updateMaxStarsRange();
        return;
    }
    // Partial updates are for AI layers only: they need a separate stars picture to measure, while
    // classical detection produces stars and base in one go.
    if (full != detectionKey && aiUsable && !stars.empty() && base == detectionBaseKey &&
        tryIncrementalErasureUpdate(aiStars, &aiStarless, detect, trueColor)) {
        detectionKey = full;
        detectionBaseKey = base;
        addImageInto(renderBase, erasedLight);
        updateMaxStarsRange();
        return;
    }

    erasedLight = lve::Image();
    const std::vector<lve::StarErasure>* erasures =
        params.starErasures.empty() ? nullptr : &params.starErasures;
    if (aiUsable) {
        stageStatus(64, QStringLiteral("Locating stars (AI)..."));
        lve::detectStarsFromResidual(aiStars, stars, detect, &aiStarless, erasures, &erasedLight, nullptr);
        ++pipelineCounters.residualMeasures;
        starSourceIsAi = true;
        starSourceName = QStringLiteral("AI");
    } else {
        stageStatus(64, QStringLiteral("Detecting stars..."));
        lve::Image starless;
        // Erasures are handed to the detector itself, which returns the base with the stars;
        // erasedLight stays empty on this path.
        lve::detectStars(sourceImage, stars, starless, detect, erasures);
        ++pipelineCounters.classicalDetections;
        renderBase = std::move(starless);
        params.baseIsStarless = true;
        starSourceIsAi = false;
        starSourceName = QStringLiteral("classical");
    }
    detectorName = starSourceName;
    if (trueColor) lve::recolorStarSpritesFromSource(stars, sourceImage);
    // Stored after the list is complete, recolouring included, so the keys describe a finished
    // result.
    appliedErasures = params.starErasures;
    detectionKey = full;
    detectionBaseKey = base;
    if (aiUsable) addImageInto(renderBase, erasedLight);
    updateMaxStarsRange();
}

// Brings the star list up to the current erasures by measuring just the boxes around changed ones.
// A false return has altered nothing and tells the caller to measure in full; true means stars,
// erasedLight and appliedErasures agree with params.
bool MainWindow::tryIncrementalErasureUpdate(const lve::Image& starsImage, const lve::Image* starless,
                                             const lve::StarDetectParams& settings, bool trueColor) {
    if (stars.empty() || !starsImage.usable()) return false;
    const std::vector<lve::StarErasure>& current = params.starErasures;
    std::vector<lve::StarErasure> changed;
    // Added and removed erasures both count. With A and B applied and B and C current, the list
    // becomes C and A: C has to take effect and the stars under A have to come back.
    for (const lve::StarErasure& e : current)
        if (!hasTwin(e, appliedErasures)) changed.push_back(e);
    for (const lve::StarErasure& e : appliedErasures)
        if (!hasTwin(e, current)) changed.push_back(e);
    // Erasures of kind 1 are included even when unchanged. A new one is then listed twice, which
    // does no harm because the mask marks a pixel once.
    for (const lve::StarErasure& e : current)
        if (e.kind == 1) changed.push_back(e);
    // Reached, for example, when the erasures were merely reordered: the key differs, but there is
    // nothing to measure.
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
        // The box is rounded outwards to whole pixels: x = 10.5 with a reach of 3 gives left 7 and
        // right 14, both included.
        const double left = std::trunc(e.x - reach), right = std::trunc(e.x + reach) + 1.0;
        const double top = std::trunc(e.y - reach), bottom = std::trunc(e.y + reach) + 1.0;
        // Work in doubles first: a far-off or non-finite erasure must not overflow the integer box.
        if (!(right >= 0.0 && bottom >= 0.0 && left <= w - 1.0 && top <= h - 1.0)) continue;
        // Clipped to the picture before the conversion to int: in a picture 100 wide, a box from
        // 95 to 103 becomes 95 to 99.
        const int x0 = int(std::max(0.0, left)), x1 = int(std::min(w - 1.0, right));
        const int y0 = int(std::max(0.0, top)), y1 = int(std::min(h - 1.0, bottom));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                unsigned char& m = mask[size_t(y) * size_t(w) + size_t(x)];
                // Counts a pixel once even where boxes overlap; the number goes into the pipeline
                // counters and does not steer the update.
                if (!m) ++marked;
                m = 1;
            }
    }

    stageStatus(64, QStringLiteral("Updating edited sprites..."));
    erasedLight = lve::Image();
    std::vector<lve::Star> fresh;
    // The whole current list is passed, not just the changes, because an unchanged erasure may
    // reach into a marked box. The mask limits the work to those boxes.
    lve::detectStarsFromResidual(starsImage, fresh, settings, starless, current.empty() ? nullptr : &current,
                                 &erasedLight, &mask);
    ++pipelineCounters.partialMeasures;
    pipelineCounters.lastPartialMaskPixels = marked;
    // Done before the merge, so the sprites already in the list are not recoloured a second time.
    if (trueColor) lve::recolorStarSpritesFromSource(fresh, sourceImage);
    lve::spliceStarsByCentroid(stars, fresh);
    // Updated last, when the list really reflects these erasures; the next comparison starts from
    // here.
    appliedErasures = current;
    return true;
}
