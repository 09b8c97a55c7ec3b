// The one list of the processing parameters. The record's fields (LVParams),
// the table of bounded settings (kParamRanges) and the key order of the
// parameter text all come from it, so a new setting is one line here.
//
// LVE_PARAM_LIST(FIELD, SLOT) calls, in the order the parameter text writes
// its keys:
//   FIELD(kind, name, default, bounds)  a record field whose name is its key;
//       kind Real (float), Integer (int32_t), Flag (bool) or Text (std::string);
//       bounds LVE_RANGE(lo, hi) gives it a kParamRanges row, LVE_LIMIT(lo, hi)
//       bounds without a row (kParamLimits only), LVE_FREE none.
//   SLOT(key)  a key of the text that is not a record field (the output mode,
//       the image ids of roles, lines only carried for older projects); the
//       program's project code gives these their meaning.
#pragma once

#include <cstdint>
#include <string>

namespace lve {

// The value bounds of a field: `bounded` false for a field without bounds;
// `tabled` true for a field with a kParamRanges row (a slider's range), false
// for a field that is only kept within bounds when it is read from a file.
struct ParamBounds {
    bool bounded = false;
    double lo = 0.0;
    double hi = 0.0;
    bool tabled = false;
};

using ParamReal = float;
using ParamInteger = int32_t;
using ParamFlag = bool;
using ParamText = std::string;

} // namespace lve

#define LVE_RANGE(lo, hi) (::lve::ParamBounds{true, (lo), (hi), true})
#define LVE_LIMIT(lo, hi) (::lve::ParamBounds{true, (lo), (hi), false})
#define LVE_FREE (::lve::ParamBounds{})

// clang-format off
#define LVE_PARAM_LIST(FIELD, SLOT) \
    /* Depth cues. */ \
    FIELD(Real, luminanceWeight, 1.0f, LVE_RANGE(0, 1)) \
    FIELD(Real, aiDepthWeight, 0.0f, LVE_RANGE(0, 1)) \
    FIELD(Real, structureWeight, 0.3f, LVE_RANGE(0, 1)) \
    FIELD(Real, structureScale, 2.0f, LVE_RANGE(0.5, 50)) /* sigma in pixels of the structure background */ \
    FIELD(Flag, invertDepth, false, LVE_FREE) \
    FIELD(Real, smoothness, 2.0f, LVE_RANGE(0, 50)) /* guided-filter radius of the cue depth; 0 = none */ \
    FIELD(Real, edgePreservation, 0.5f, LVE_RANGE(0, 1)) \
    FIELD(Real, depthGamma, 1.0f, LVE_RANGE(0.1, 5)) \
    FIELD(Real, colorDepthSmoothness, 0.0f, LVE_RANGE(0, 50)) \
    FIELD(Real, colorDepthGaussian, 0.0f, LVE_RANGE(0, 50)) \
    FIELD(Real, colorDepthGamma, 1.0f, LVE_RANGE(0.1, 5)) \
    FIELD(Real, paintedSmoothness, 0.0f, LVE_RANGE(0, 50)) \
    FIELD(Real, paintedGamma, 1.0f, LVE_RANGE(0.1, 5)) \
    /* Distance anchor. */ \
    SLOT(objectId) \
    FIELD(Real, objectFit, 0.0f, LVE_RANGE(0, 1)) \
    FIELD(Real, objectThickness, 1.0f, LVE_RANGE(0, 1)) \
    FIELD(Flag, manualAnchorOn, false, LVE_FREE) \
    FIELD(Flag, resolveDistance, false, LVE_FREE) \
    FIELD(Real, manualAnchorDepth, 0.5f, LVE_RANGE(0, 1)) \
    FIELD(Real, anchorDistancePc, 0.0f, LVE_FREE) \
    FIELD(Integer, anchorDistanceUnit, 1, LVE_FREE) /* 0 ly, 1 kly, 2 Mly, 3 pc, 4 kpc */ \
    FIELD(Flag, floorAuto, true, LVE_FREE) \
    FIELD(Real, backgroundFloor, 0.05f, LVE_FREE) \
    /* Stereo geometry. */ \
    SLOT(outputMode) \
    FIELD(Real, parallaxAmount, 20.0f, LVE_RANGE(0, 100)) \
    FIELD(Real, convergence, 0.5f, LVE_RANGE(0, 1)) \
    FIELD(Flag, swapEyes, false, LVE_FREE) \
    FIELD(Flag, autoConvergence, true, LVE_FREE) \
    FIELD(Real, maxDisparity, 0.0f, LVE_RANGE(0, 200)) /* 0 = off */ \
    FIELD(Integer, anaglyphMode, 0, LVE_RANGE(0, 3)) /* 0 colour, 1 half-colour, 2 grey, 3 optimised */ \
    /* Star layer. */ \
    FIELD(Integer, starInputMode, 0, LVE_FREE) /* 1 mask pull, 2/3 cues from the starless base, 0 neither */ \
    SLOT(starMaskId) \
    SLOT(starlessId) \
    SLOT(starsId) \
    FIELD(Flag, starMaskPerStar, false, LVE_FREE) \
    FIELD(Flag, starSoftEdges, true, LVE_FREE) \
    FIELD(Real, starEdgeGlow, 1.0f, LVE_RANGE(0, 3)) \
    FIELD(Real, starEdgeSoftness, 1.0f, LVE_RANGE(0, 3)) \
    FIELD(Real, starCompanionWipe, 0.0f, LVE_RANGE(0, 1)) \
    FIELD(Flag, starClusterSplit, true, LVE_FREE) \
    FIELD(Integer, starMaxRendered, 0, LVE_LIMIT(0, 10000000)) /* 0 = all */ \
    FIELD(Real, starPlane, 0.9f, LVE_RANGE(0, 1)) \
    FIELD(Real, starFloatation, 1.0f, LVE_RANGE(0, 1)) \
    FIELD(Real, starOcclusion, 0.0f, LVE_RANGE(0, 1)) \
    FIELD(Integer, starDepthModel, 2, LVE_RANGE(0, 3)) /* 0 flat, 1 brightness, 2 scattered, 3 catalog */ \
    FIELD(Real, starDepthRange, 0.6f, LVE_RANGE(0, 1)) \
    FIELD(Integer, starCatalogUnmatched, 0, LVE_RANGE(0, 2)) \
    FIELD(Flag, starCatalogKeepBright, true, LVE_FREE) \
    FIELD(Integer, starCatalogKeepPick, 0, LVE_RANGE(0, 1)) \
    FIELD(Integer, starCatalogKeepMetric, 1, LVE_RANGE(0, 1)) \
    FIELD(Real, starCatalogKeepPercent, 1.0f, LVE_RANGE(0, 100)) \
    FIELD(Integer, starCatalogKeepCount, 50, LVE_RANGE(0, 100000)) \
    FIELD(Integer, starDepthScale, 0, LVE_RANGE(0, 1)) /* 0 relative, 1 absolute */ \
    FIELD(Real, starDepthExaggeration, 1.0f, LVE_RANGE(1, 4)) \
    FIELD(Real, starLimitMag, 15.0f, LVE_RANGE(6, 20)) \
    FIELD(Real, starBrightness, 1.0f, LVE_RANGE(0.05, 8)) \
    FIELD(Real, starFwhm, 1.5f, LVE_RANGE(0.6, 16)) \
    FIELD(Real, starAbsNearPc, 3.0f, LVE_LIMIT(0.01, 1e6)) /* parsecs: the nearest star to the farthest galaxy */ \
    FIELD(Real, starAbsFarPc, 5000.0f, LVE_LIMIT(0.01, 1e9)) \
    /* Narrowband and colour-depth cues. */ \
    FIELD(Real, narrowbandWeight, 0.0f, LVE_RANGE(0, 1)) \
    FIELD(Integer, nearChannel, 0, LVE_RANGE(0, 2)) /* 0 red, 1 green, 2 blue */ \
    FIELD(Integer, farChannel, 2, LVE_RANGE(0, 2)) \
    FIELD(Real, colorDepthWeight, 0.0f, LVE_RANGE(0, 1)) \
    FIELD(Text, colorDepthEntries, {}, LVE_FREE) /* text form: see parseColorDepthRows */ \
    /* External depth map and depth model. */ \
    SLOT(depthMapId) \
    FIELD(Real, depthMapBlend, 0.0f, LVE_RANGE(0, 1)) \
    FIELD(Integer, depthMapMode, 0, LVE_RANGE(0, 5)) \
    FIELD(Real, depthModelBlend, 1.0f, LVE_RANGE(0, 1)) \
    FIELD(Integer, depthModelMode, 0, LVE_RANGE(0, 5)) \
    FIELD(Flag, depthEditShowSource, false, LVE_FREE) \
    FIELD(Real, depthEditSourceOpacity, 0.7f, LVE_FREE) \
    /* Switches of the depth inputs. */ \
    FIELD(Flag, luminanceEnabled, true, LVE_FREE) \
    SLOT(starlessOnly) \
    SLOT(starFillCatalog) \
    FIELD(Flag, narrowbandEnabled, false, LVE_FREE) \
    FIELD(Flag, colorDepthEnabled, false, LVE_FREE) \
    FIELD(Flag, depthMapEnabled, false, LVE_FREE) \
    /* Parallax-motion animation. */ \
    FIELD(Integer, wiggleFrames, 30, LVE_RANGE(2, 120)) \
    FIELD(Integer, wiggleFps, 20, LVE_RANGE(1, 60)) \
    FIELD(Real, wiggleAmplitude, 3.0f, LVE_RANGE(0, 20)) \
    FIELD(Real, wigglePathAngle, 0.0f, LVE_RANGE(0, 360)) /* degrees */ \
    FIELD(Flag, wiggleCircular, false, LVE_FREE) \
    FIELD(Flag, depthModelEnabled, true, LVE_FREE) \
    FIELD(Flag, starSeparationEnabled, true, LVE_FREE) \
    FIELD(Real, starFaintBoost, 0.0f, LVE_RANGE(0, 3)) \
    /* Post colour grade. */ \
    FIELD(Flag, postEnabled, true, LVE_FREE) \
    FIELD(Real, postBlack, 0.0f, LVE_RANGE(0, 1)) \
    FIELD(Real, postWhite, 1.0f, LVE_RANGE(0, 1)) \
    FIELD(Real, postGamma, 1.0f, LVE_RANGE(0.1, 5)) \
    FIELD(Real, postBrightness, 0.0f, LVE_RANGE(-1, 1)) \
    FIELD(Real, postContrast, 0.0f, LVE_RANGE(-1, 1)) \
    FIELD(Real, postTemperature, 0.0f, LVE_RANGE(-1, 1)) \
    FIELD(Real, postTint, 0.0f, LVE_RANGE(-1, 1)) \
    FIELD(Real, postSaturation, 0.0f, LVE_RANGE(-1, 1)) \
    FIELD(Real, postVibrance, 0.0f, LVE_RANGE(-1, 1)) \
    FIELD(Real, postHue, 0.0f, LVE_RANGE(-180, 180)) /* degrees */ \
    /* Flyby output. */ \
    FIELD(Integer, flybyFrameW, 0, LVE_FREE) /* 0 = no cap */ \
    FIELD(Integer, flybyFrameH, 0, LVE_FREE)
// clang-format on
