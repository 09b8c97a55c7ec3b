// The star settings of a document, read from its parameter record.
#include "lv_engine.h"
#include "lv_stars.h"
#include "lv_synthstars.h"

namespace lve {

// Background scale, threshold, minimum brightness and largest radius come from `detector`, the
// rest from the document; any field not assigned here keeps its StarDetectParams default.
StarDetectParams starDetectParamsFor(const LVParams& p, const StarDetectParams& detector) {
    StarDetectParams d;
    d.backgroundScale = detector.backgroundScale;
    d.threshold = detector.threshold;
    d.minBrightness = detector.minBrightness;
    d.maxStarRadius = detector.maxStarRadius;
    d.companionWipe = p.starCompanionWipe;
    // The document holds a switch, the detector a number: on gives 0.6, off gives 0.
    d.splitPersistence = p.starClusterSplit ? 0.6f : 0.0f;
    d.softEdges = p.starSoftEdges;
    d.edgeGlow = p.starEdgeGlow;
    d.edgeSoftness = p.starEdgeSoftness;
    return d;
}

// Values pass across unscaled and unchecked; any field not assigned keeps its SyntheticParams
// default.
SyntheticParams syntheticParamsFor(const LVParams& p) {
    SyntheticParams s;
    s.limitMag = p.starLimitMag;
    s.brightness = p.starBrightness;
    s.fwhm = p.starFwhm;
    s.plane = p.starPlane;
    s.depthRange = p.starDepthRange;
    s.exaggeration = p.starDepthExaggeration;
    s.depthScale = p.starDepthScale;
    s.nearPc = p.starAbsNearPc;
    s.farPc = p.starAbsFarPc;
    s.faintBoost = p.starFaintBoost;
    return s;
}

} // namespace lve
