// Working records shared by the files of the residual detector: the scene it
// reads (input planes, residual, claimed flags, thresholds), pixel boxes, glow
// profiles, and the two ways of replacing light inside a clump (companion
// removal and glow blending). Not part of the engine's interface.
#pragma once

#include "lv_engine.h"
#include "lv_stars.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace lve::stars_detail {

// The samples of glow one block holds while detection draws the glows around its sprites (a large
// block's worth: see StarFreeWindows in lv_stars_detect.cpp). While an override is alive, its count
// instead (at least one window's worth), so that tests can make windows meet the blocks' edges.
size_t glowBlockSamples();
class GlowBlockSamplesOverride {
public:
    explicit GlowBlockSamplesOverride(size_t samples);
    ~GlowBlockSamplesOverride();
    GlowBlockSamplesOverride(const GlowBlockSamplesOverride&) = delete;
    GlowBlockSamplesOverride& operator=(const GlowBlockSamplesOverride&) = delete;

private:
    size_t before_;
};

// The pieces of rows and columns the glow pass splits the image into (see detectFromBackground in
// lv_stars_detect.cpp). While an override is alive, pieces of its rows and columns instead (at
// least one of each), so that tests can make sprites straddle the pieces' edges.
struct GlowPieces {
    int rows = 0, columns = 0;
};
GlowPieces glowPieces();
class GlowPiecesOverride {
public:
    GlowPiecesOverride(int rows, int columns);
    ~GlowPiecesOverride();
    GlowPiecesOverride(const GlowPiecesOverride&) = delete;
    GlowPiecesOverride& operator=(const GlowPiecesOverride&) = delete;

private:
    GlowPieces before_;
};

// Smoothstep weight of a value between the growth level (0) and the detection
// level (1).
inline double thresholdWeight(double v, double growth, double detect) {
    const double t = (v - growth) / std::max(detect - growth, 1e-6);
    if (t < 0.0) return 0.0;
    if (t > 1.0) return 1.0;
    return (3.0 - 2.0 * t) * t * t;
}

// Smoothstep coverage of one disc at distance d from its centre: 1 inside the
// radius, falling to 0 across the feather, 0 beyond.
inline double discCoverage(double d, double radius, double feather) {
    const double f = std::max(feather, 1e-6);
    const double t = (radius + f - d) / f;
    if (!(t > 0.0)) return 0.0;
    return t > 1.0 ? 1.0 : (3.0 - 2.0 * t) * t * t;
}

// An inclusive pixel box; empty while x0 > x1.
struct PixelBox {
    int x0 = 0;
    int y0 = 0;
    int x1 = -1;
    int y1 = -1;

    int w() const { return x1 - x0 + 1; }
    int h() const { return y1 - y0 + 1; }
    bool empty() const { return x0 > x1 || y0 > y1; }
    size_t area() const { return empty() ? 0 : size_t(w()) * size_t(h()); }
    bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
    // Index inside the box of a pixel that it contains.
    size_t local(int x, int y) const { return size_t(y - y0) * size_t(w()) + size_t(x - x0); }
};

// The bounding box of pixel indices (row * width + column).
PixelBox boxOf(std::span<const size_t> pixels, int width);

// What every step of the residual detector reads. All pointers stay valid for
// the whole detection; the residual and input are never written.
struct ResidualScene {
    const float* input = nullptr; // planar, `channels` planes of width * height
    const float* r = nullptr;     // max(0, largest channel) per pixel
    const uint8_t* claimed = nullptr;
    int width = 0;
    int height = 0;
    int channels = 0;
    size_t pixels = 0;
    float detect = 0.0f; // detection threshold D
    float grow = 0.0f;   // growth threshold G
    const StarDetectParams* params = nullptr;
    const std::vector<StarErasure>* erasures = nullptr;
    float* background = nullptr;   // planar, `channels` planes; null when not asked for
    const float* source = nullptr; // planar photograph for the texture step, or null
    int sourceChannels = 0;

    int xOf(size_t idx) const { return int(idx % size_t(width)); }
    int yOf(size_t idx) const { return int(idx / size_t(width)); }
    float inputAt(int channel, size_t idx) const { return input[size_t(channel) * pixels + idx]; }
};

// ---- Glow profiles --------------------------------------------------------

// Medians of 2-pixel rings around a centre: bin b holds the ring
// trunc(distance / 2) == b, or -1 when fewer than 4 pixels fell in it. One
// profile of the residual, one per input channel.
struct GlowProfile {
    std::vector<float> r;
    std::vector<std::vector<float>> channel;
    bool empty() const { return r.empty(); }
};

// Builds the profiles around (cx, cy) from the given pixels (the residual and
// every input channel). `scratch` is reused working space.
void buildGlowProfile(const ResidualScene& scene, std::span<const size_t> pixels, int cx, int cy,
                      GlowProfile& out, std::vector<std::pair<int, size_t>>& scratch);

// Profile level at distance d as the mean of the nearest filled bins at or
// below and at or above d's bin; false when no bin holds a value.
bool profileAveraged(const std::vector<float>& bins, double d, double& level);

// Profile level at distance d interpolated linearly between the nearest filled
// bins around it; false when no bin holds a value.
bool profileInterpolated(const std::vector<float>& bins, double d, double& level);

// ---- Glow blending ("Area blended into glow" erasures) ----------------------

// One kind-2 disc with the ratio between the clump's real light around it and
// the profile there.
struct BlendPatch {
    double x = 0.0;
    double y = 0.0;
    double radius = 0.0;
    double feather = 0.0;
    float levelScale = 1.0f;
};

struct GlowBlend {
    ErasureMask mask; // selected on the sub-region's box
    GlowProfile profile;
    int px = 0; // profile centre: the sub-region's first brightest pixel
    int py = 0;
    std::vector<BlendPatch> patches;
    // working space
    std::vector<size_t> pixels;
    std::vector<std::pair<int, size_t>> binScratch;
    std::vector<float> ringR, ringLevel;
};

// Measures the glow of a sub-region whose selection (mask.selected, made on
// its box) holds a kind-2 erasure: the profile around its peak from pixels no
// blend disc touches, and one patch with its level scale per kind-2 disc.
void prepareGlowBlend(const ResidualScene& scene, std::span<const size_t> sub, GlowBlend& blend);

// The blended colour of every input channel at a pixel under a kind-2 disc;
// false where no disc blends the pixel or the profile gives no level there.
bool glowBlendColour(const ResidualScene& scene, const GlowBlend& blend, size_t idx, float* out);

// Blend coverage (0..1) of the selected kind-2 discs at a pixel.
float glowBlendCoverage(const GlowBlend& blend, int x, int y);

// ---- Companion removal ----------------------------------------------------------

struct CompanionWipe {
    PixelBox box;
    std::vector<int> owner;  // per box pixel: -1 none, m >= 1 the m-th erased companion
    std::vector<float> glow; // glow level of owned pixels
    GlowProfile profile;     // around the main peak
    int px = 0;              // main peak
    int py = 0;
    int erased = 0;
    // working space
    std::vector<uint8_t> inRegion;
    std::vector<int> claim;
    std::vector<uint32_t> stamp;
    uint32_t generation = 0;
    std::vector<uint32_t> basinStamp;
    uint32_t basinGeneration = 0;
    std::vector<int> basinPos;
    std::vector<size_t> candidates, kept, pixels;
    std::vector<int> gridHead, gridNext;
    std::vector<std::pair<float, uint32_t>> heap;
    std::vector<uint32_t> basin;
    std::vector<double> offset;
    std::vector<uint8_t> reached;
    std::vector<uint32_t> queue;
    std::vector<float> basinGlow;
    std::vector<std::pair<int, size_t>> binScratch;
};

// Finds the faint companions of a sub-region that can be erased and the glow
// level under each of their pixels. Returns true when at least one companion
// was erased; false means the sub-region is built plainly.
bool analyseCompanions(const ResidualScene& scene, std::span<const size_t> sub, const PixelBox& box,
                       CompanionWipe& wipe);

// Weight of a pixel's residual in the star: glow / r under an erased
// companion, 1 elsewhere.
double companionWeight(const ResidualScene& scene, const CompanionWipe& wipe, size_t idx);

// The glow colour of every input channel at a pixel of an erased companion;
// false elsewhere.
bool companionColour(const ResidualScene& scene, const CompanionWipe& wipe, size_t idx, float* out);

// Texture weight at a pixel of an erased companion: 1 - glow / r (0 elsewhere).
double companionTextureWeight(const ResidualScene& scene, const CompanionWipe& wipe, size_t idx);

// ---- Merged-star splitting --------------------------------------------------------

// Working space of the persistence split, reused from region to region.
struct SplitScratch {
    std::vector<int> label; // per box pixel: -2 outside the region, -1 unlabelled, else component
    std::vector<std::pair<float, uint32_t>> order;
    std::vector<int> parent;
    std::vector<float> peak;
    std::vector<int> subOf;
    std::vector<size_t> count;
    std::vector<uint32_t> subOfPixel;
};

// Splits a region by peak persistence into `outPixels`, sub-region s being
// outPixels[offsets[s] .. offsets[s + 1]); each keeps the region's pixel order
// and sub-regions are numbered by their first pixel. `residual` holds one value
// per image pixel; every region index must lie inside it.
void splitByPersistence(std::span<const size_t> region, const float* residual, int width, float persistence,
                        float leastPeak, SplitScratch& scratch, std::vector<size_t>& outPixels,
                        std::vector<size_t>& offsets);

} // namespace lve::stars_detail
