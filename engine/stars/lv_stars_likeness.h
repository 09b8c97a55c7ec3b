// Whether a detected region looks like a star of its field: its size against
// the field's typical star (measured from the field's own compact, round
// detections), its peak against its extent, its elongation. Classical
// detection grows regions from every peak above a global threshold, so on a
// nebula it also grows knots and strands of nebula, and stars that sit on
// bright nebula weld into regions far too large for a star. This test keeps
// the first out of the star list, and finds the stars inside such regions by
// their own light above the local level around them. Not part of the
// engine's interface.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lve::stars_detail {

class ClearanceTest; // lv_stars_clearance.h

// What the test reads: the residual plane (light above the blurred
// background, the largest channel), the largest source channel per pixel
// (to know where the photograph is clipped) and the detection's levels.
struct LikenessField {
    const float* residual = nullptr;  // width * height
    const float* brightest = nullptr; // largest source channel, width * height
    int width = 0;
    int height = 0;
    float detect = 0.0f;        // detection level D
    float grow = 0.0f;          // growth level G
    float threshold = 0.0f;     // k, in sigmas
    float minBrightness = 0.0f; // the floor on a star's peak as the user set it
    float leastBrightness =
        0.0f;         // that floor in the photograph's own range of star peaks (see starRangeFloor)
    float top = 0.0f; // the photograph's highest level
    // The level the photograph clips at: the highest level every pixel of some
    // 2 x 2 block reaches. A stretch may flatten bright stars a little below
    // the top while single pixels (a small star's peak, a hot pixel) still
    // reach it; a clipped core is never a single pixel.
    float clip = 0.0f;
    const int32_t* basin = nullptr; // per pixel: the peak whose basin it lies in, or -1
    int maxRadius = 0;              // the largest star radius the user allows
};

// The shape of a set of pixels around its brightest one, measured on the
// residual less a pedestal (the local level the light stands on).
struct RegionShape {
    size_t peakIndex = 0;
    double peak = 0.0;       // highest residual less the pedestal
    double fwhm = 0.0;       // 2 sqrt(area at half the peak / pi)
    double elongation = 1.0; // sqrt of the ratio of the axes of the half-peak area
    double radius = 0.0;     // sqrt(pixel count / pi)
    int clippedPixels = 0;   // pixels where the photograph is clipped
    double topShare = 1.0;   // pixels within 10 % of the peak over those above half of it
};

// How many of the pixels form a clipped plateau at `top`, their highest
// level: 0 unless the plateau is wide and bright enough to be one.
int clippedTop(const LikenessField& field, std::span<const size_t> pixels, float top);

RegionShape measureShape(const LikenessField& field, std::span<const size_t> pixels, double pedestal);

// The field's typical star: the median FWHM of its compact, round, unclipped
// detections; unknown (0) when fewer than a handful of them exist, and then no
// region is judged.
double typicalFwhm(std::span<const RegionShape> shapes, double detectAbovePedestal);

// Min brightness in the photograph's own range of star peaks: the floor
// scaled by the peak of the field's fifth brightest star-like region (never
// raised). A photograph whose stretch keeps a bright nebula from clipping
// leaves its stars far below the top (peaks of 0.1 where other photographs'
// bright stars reach 0.9): a floor set for the whole range would hide every
// star of it. `shapes` are the regions at or above the floor as set; the
// floor as set when fewer than five of them look like stars.
double starRangeFloor(std::span<const RegionShape> shapes, double fwhm, double level, double floor);

// True when the peak at pixel p stands clear of the scatter of the ring
// around it (many times over): a star below the floor as set must be plain
// against its surroundings, not a grain of nebula texture or noise.
bool standsClear(const LikenessField& field, size_t p, double fwhm);

// True when a region of this shape, fainter than the floor as set, is a star
// of a field whose stars have the given FWHM: as round as the field's typical
// stars and not much wider (faint stars have no halos).
bool looksLikeFaintStar(const RegionShape& shape, double fwhm);

// True when a region of this shape is a star of a field whose stars have the
// given FWHM: round, no wider at half its peak than a few typical stars
// (unless clipped, when its real peak is unknown), and no larger than the
// light of a star of its peak reaches down to `level` above the pedestal.
bool looksLikeStar(const RegionShape& shape, double fwhm, double level);

// How far from its centre a star of this peak (above its pedestal) stays
// above `level`, with room for halos; `clippedPixels` raise the peak to what
// the clipped core implies.
double starReach(double peak, int clippedPixels, double fwhm, double level);

// The stellar locus of a field: how far the light of its compact, round,
// unclipped stars reaches (the radius of their regions), by peak in steps of
// half an octave. Stars of one peak share one reach; a star on a knot or in
// a patch of nebula grows a region far beyond it.
struct StarLocus {
    static constexpr int kBins = 40;   // peaks from 2^-20 to 1
    std::array<float, kBins> radius{}; // 0 where too few stars tell it
};
StarLocus starLocus(std::span<const RegionShape> shapes, double detectAbovePedestal);

// The reach of the field's stars of this peak (the nearest peak step the
// locus knows, never a fainter one's for a brighter star), INFINITY when the
// locus knows no step at or above it.
double locusRadius(const StarLocus& locus, double peak);

// How far from the peak at pixel p a star's own light reaches: the median of
// rings of growing radius around it (from the rim of a clipped core of radius
// `coreRadius`) falls with the star's light, halo and all, until it meets the
// growth level `level` (the star ends there, `base` 0) or levels out on the
// light of nebula it stands on (`base` becomes that level, and the star ends
// where the light stopped falling). A median of a ring ignores a strand, a
// spike or a neighbour on one side. INFINITY (and `base` 0) when the light
// keeps falling out to `farthest`.
//
// The ring medians read only the residual, not the levels: `known`, those of an earlier call for the
// same peak over the same residual (a threshold dragged over one photograph), are taken rather than
// gathered again, and `read`, when given, gets those this call read.
struct RingMedians {
    int first = 0;               // the radius of medians[0]
    std::vector<double> medians; // by radius from `first` on
    bool endsShort = false;      // the ring after the last median held too few pixels to tell
};
double starExtent(const LikenessField& field, size_t p, double fwhm, double coreRadius, double level,
                  double farthest, double& base, const RingMedians* known = nullptr,
                  RingMedians* read = nullptr);

// The centre of a star: the centroid of its light above `pedestal` under a
// Gaussian window as wide as the star (its half-peak FWHM, at least the
// field's typical one), moved to the window's centre until it settles. On a
// nebula or in a halo the plain centroid of a region leans towards wherever
// the region's light spreads; the window keeps the centre on the star.
void windowedCentroid(const LikenessField& field, std::span<const size_t> pixels, double pedestal,
                      double fwhm, double& x, double& y);

// Cuts away the part of a star's pixels that reaches much farther from its
// centre on one side than on the other: a star's own light falls off alike in
// every direction (halos and spikes are symmetric), so a one-sided reach is a
// strand of nebula or a neighbour's halo welded to it. In each of a number of
// directions the pixels are kept out to 1.25 times the reach on the opposite
// side (and at least two star widths); a side cut off by the photograph's
// edge limits nothing. The pixels cut away go to `dropped`; false when none.
// Pixels farther than `farthest` from the centre go as well: a star's light
// reaches no farther than its peak allows (see starReach).
bool trimLopsided(const LikenessField& field, std::vector<size_t>& pixels, double cx, double cy, double fwhm,
                  std::vector<size_t>& dropped, double farthest = INFINITY);

// A star found inside a region that is not one: its pixels, its pedestal and
// the levels between which its light leaves the starless image.
struct CoreStar {
    size_t peakIndex = 0;
    std::vector<size_t> pixels;
    float pedestal = 0.0f;
    float low = 0.0f;  // light above the pedestal below which nothing is taken
    float high = 0.0f; // light above the pedestal from which all is taken
    double x = 0.0, y = 0.0;
    float brightness = 0.0f;
};

// Finds the stars on the peaks of `candidates` (pixel indices of basin peaks
// at or above the detection level, brightest first), each measured against
// the level of a ring around it and made of its own basin's pixels. `taken` (one byte a pixel) marks the
// pixels of stars already found; the new stars' pixels are marked in it too.
// A peak below the floor as set must stand clear (see standsClear): `clear`
// answers that for the field and its FWHM. With `kept`, the levels of the
// peaks kept there are taken rather than measured again, and the new ones are
// added.
class PeakLevels; // lv_stars_peak_levels.h
std::vector<CoreStar> findCoreStars(const LikenessField& field, std::span<const size_t> candidates,
                                    double fwhm, std::vector<uint8_t>& taken, ClearanceTest& clear,
                                    PeakLevels* kept = nullptr);

// The photograph's clip level (see LikenessField::clip) of the largest
// channel `brightest` (width x height), measured on up to `threads` threads.
float clipLevel(const float* brightest, int width, int height, int threads = 1);
// The same level from the rows [y0, y1) alone (each read with the row below it), starting from
// `clip`: the level is the largest of such parts, whatever the split.
float clipLevelOfRows(const float* brightest, int width, int height, int y0, int y1, float clip);

// A disc of a clipped plateau (pixels within 2 % of the photograph's clip):
// its centre pixel and radius. Plateaus are split into discs at the peaks of
// their distance from the plateau's edge, so two welded clipped stars are two
// discs.
struct ClippedDisc {
    size_t index = 0;
    double radius = 0.0;
};
std::vector<ClippedDisc> clippedDiscs(const LikenessField& field);

// The clipped stars no other step found: each disc where the light around it
// falls well below the clip, and off the clipped plateau on every side (a
// clipped patch of nebula stays bright all round, a clipped ridge along its
// length), and where no star already covers it. `sky` is the photograph's
// typical level.
std::vector<CoreStar> findClippedStars(const LikenessField& field, std::span<const ClippedDisc> discs,
                                       double fwhm, float sky, std::vector<uint8_t>& taken);

} // namespace lve::stars_detail
