// The processing parameter record of one document and the table of its bounded
// numeric settings. Included by lv_engine.h; no user-interface dependency.
#pragma once

#include "lv_erasure.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lve {

// Every processing setting of one document. A field's name is its text key in
// project and preset text, except the two flags marked "no key". Booleans are
// one byte, ints 32-bit signed, floats 32-bit.
struct LVParams {
    // Depth cues.
    bool luminanceEnabled = true;
    float luminanceWeight = 1.0f;
    float structureWeight = 0.3f;
    float structureScale = 2.0f; // sigma in pixels of the structure background
    float aiDepthWeight = 0.0f;
    bool narrowbandEnabled = false;
    float narrowbandWeight = 0.0f;
    int32_t nearChannel = 0; // 0 red, 1 green, 2 blue
    int32_t farChannel = 2;
    bool invertDepth = false;
    float smoothness = 2.0f; // guided-filter radius of the cue depth; 0 = none
    float edgePreservation = 0.5f;
    float depthGamma = 1.0f;

    // Colour-depth rows.
    bool colorDepthEnabled = false;
    float colorDepthWeight = 0.0f;
    std::string colorDepthEntries; // text form: see parseColorDepthRows
    float colorDepthGamma = 1.0f;
    float colorDepthSmoothness = 0.0f;
    float colorDepthGaussian = 0.0f;

    // Star layer.
    bool starSeparationEnabled = true;
    int32_t starInputMode = 0; // 1 mask pull, 2/3 cues from the starless base, 0 neither
    float starPlane = 0.9f;
    float starFloatation = 1.0f;
    bool starMaskPerStar = false;
    bool syntheticStarsEnabled = false; // no key
    float starLimitMag = 15.0f;
    float starBrightness = 1.0f;
    float starFwhm = 1.5f;
    float starFaintBoost = 0.0f;
    int32_t starDepthModel = 2; // 0 flat, 1 brightness, 2 scattered, 3 catalog
    float starDepthRange = 0.6f;
    int32_t starMaxRendered = 0; // 0 = all
    float starOcclusion = 0.0f;
    bool starSoftEdges = true;
    float starEdgeGlow = 1.0f;
    float starEdgeSoftness = 1.0f;
    float starCompanionWipe = 0.0f;
    bool starClusterSplit = true;
    int32_t starCatalogUnmatched = 0;
    bool starCatalogKeepBright = true;
    int32_t starCatalogKeepPick = 0;
    int32_t starCatalogKeepMetric = 1;
    float starCatalogKeepPercent = 1.0f;
    int32_t starCatalogKeepCount = 50;
    int32_t starDepthScale = 0; // 0 relative, 1 absolute
    float starDepthExaggeration = 1.0f;
    float starAbsNearPc = 3.0f;
    float starAbsFarPc = 5000.0f;

    // External depth map and depth model.
    bool depthMapEnabled = false;
    float depthMapBlend = 0.0f;
    int32_t depthMapMode = 0;
    float paintedSmoothness = 0.0f;
    float paintedGamma = 1.0f;
    bool depthModelEnabled = true;
    float depthModelBlend = 1.0f;
    bool depthEditShowSource = false;
    float depthEditSourceOpacity = 0.7f;
    int32_t depthModelMode = 0;

    // Distance anchor.
    bool resolveDistance = false;
    float objectFit = 0.0f;
    float objectThickness = 1.0f;
    bool manualAnchorOn = false;
    float manualAnchorDepth = 0.5f;
    float anchorDistancePc = 0.0f;
    int32_t anchorDistanceUnit = 1; // 0 ly, 1 kly, 2 Mly, 3 pc, 4 kpc
    bool baseIsStarless = false;    // no key; set while the base has had its stars removed
    bool floorAuto = true;
    float backgroundFloor = 0.05f;

    // Stereo geometry.
    float parallaxAmount = 20.0f;
    float convergence = 0.5f;
    bool autoConvergence = true;
    float maxDisparity = 0.0f; // 0 = off
    bool swapEyes = false;
    int32_t anaglyphMode = 0; // 0 colour, 1 half-colour, 2 grey, 3 optimised

    // Post colour grade.
    bool postEnabled = true;
    float postBlack = 0.0f;
    float postWhite = 1.0f;
    float postGamma = 1.0f;
    float postBrightness = 0.0f;
    float postContrast = 0.0f;
    float postTemperature = 0.0f;
    float postTint = 0.0f;
    float postSaturation = 0.0f;
    float postVibrance = 0.0f;
    float postHue = 0.0f; // degrees

    // Parallax-motion animation and flyby output.
    int32_t wiggleFrames = 30;
    int32_t wiggleFps = 20;
    int32_t flybyFrameW = 0; // 0 = no cap
    int32_t flybyFrameH = 0;
    float wiggleAmplitude = 3.0f;
    float wigglePathAngle = 0.0f; // degrees
    bool wiggleCircular = false;

    std::vector<StarErasure> starErasures; // text form: see starErasuresToText
};

// One bounded numeric setting: its key, limits, default and a reader that
// returns the field of a record widened to double.
struct ParamRange {
    const char* key = nullptr;
    double lo = 0.0;
    double hi = 0.0;
    double def = 0.0;
    double (*get)(const LVParams&) = nullptr;
};

// The 60 bounded settings, sorted by key in byte order; each def equals the
// record's constructor default.
extern const std::array<ParamRange, 60> kParamRanges;

// The row whose key equals `key` (case-sensitive), or nullptr when none does.
const ParamRange* findParamRange(std::string_view key);

// Slider bounds of a tabled setting shown in steps of `step`: the row's lo or hi
// divided by step and rounded half away from zero; 0 when no row has that key
// or step is not above 0.
int paramLo(const std::string& key, double step);
int paramHi(const std::string& key, double step);

// One parsed row of `colorDepthEntries`.
struct ColorDepthRow {
    bool enabled = false;
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float radius = 0.0f; // colour distance at which the row stops acting
    float depth = 0.0f;
};

// Clears `rows`, then reads the ";"-separated segments of `text`, each
// "enabled,r,g,b,radius,depth" (an integer and five reals, as "%d,%f,%f,%f,%f,%f"
// would scan them); a segment that does not yield all six numbers is skipped.
// Disabled rows are kept. The decimal separator is always a point. A real that
// is not finite ("nan", "inf", beyond a float's range) reads as 0.
void parseColorDepthRows(std::string_view text, std::vector<ColorDepthRow>& rows);

// The text form of `rows`: each row "%d,%.4f,%.4f,%.4f,%.4f,%.4f", rows joined by
// ";", with a decimal point whatever the locale.
std::string colorDepthRowsToText(const std::vector<ColorDepthRow>& rows);

// The text form of an erasure list: entries joined by ";", each
// "x,y,radius,feather,kind" with the four reals in 9-significant-digit general
// notation and the kind as a decimal integer; empty for an empty list.
std::string starErasuresToText(const std::vector<StarErasure>& erasures);

// Replaces `erasures` by the list read from `text`: empty entries are skipped,
// an entry with fewer than five comma-separated fields or a radius not greater
// than 0 is dropped, a real that is not a number reads as 0 and a kind other
// than 1 or 2 (or not a number) reads as 0.
void starErasuresFromText(std::string_view text, std::vector<StarErasure>& erasures);

} // namespace lve
