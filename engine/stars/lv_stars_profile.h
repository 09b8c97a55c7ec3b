// How the light of a detection falls off from its centre, against the
// field's own stars. A galaxy's core is as bright and, above the light around
// it, as pointed as a star's, and a bright star of a stretched photograph is
// as wide at half its peak as a galaxy core; but a star's light falls to the
// level around it within a few half-widths, while a galaxy's (an exponential
// or de Vaucouleurs profile) keeps falling slowly far beyond. A source both
// wider than the field's stars and brighter in its wings than a star's
// profile of its own width is no star. Not part of the engine's interface.
#pragma once

#include "lv_stars_likeness.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lve::stars_detail {

// The radial profile around one pixel, in rings of the brightest plane (the
// median of each ring, so a neighbour, a spike or a strand on one side counts
// for little), above the level of its outermost rings a few half-widths out.
struct FallOff {
    double halfWidth = 0.0; // radius at which the light falls to half its peak above the level
    double level = 0.0;     // the level the light falls to
    double peak = 0.0;      // the light of the centre above that level
    int clippedRings = 0;   // rings from the centre on at the photograph's clip
    bool clipped = false;   // clipped out beyond `clippedBeyond`: peak and width unknown
    // The light at two to three half-widths from the centre over what a
    // star's profile of that half-width keeps there (a Moffat profile of beta
    // 1.5, wider in its wings than real stars): about 1 or less for a star,
    // more for a galaxy; 0 when the profile was not followed that far.
    double wing = 0.0;
};

// The rings of the brightest plane around one centre: ring r holds the pixels
// whose distance d from the centre has floor(d) == r, and has a mean radius
// (its distances added up in raster order) and a median level (the upper one
// of an even count). The rings run from the centre out to the radius asked,
// or to the first ring the photograph's edge cuts away whole. A ring's level
// is worked out when first asked for: a fall-off reads the levels of a few
// of its rings only.
class Rings {
public:
    size_t size() const { return radius_.size(); }
    double radius(size_t r) const { return radius_[r]; }
    double level(size_t r);

private:
    friend void ringsAround(const LikenessField& field, int px, int py, int R, Rings& out);
    const LikenessField* field_ = nullptr;
    int px_ = 0, py_ = 0;
    int asked_ = -1;
    std::vector<double> radius_, level_;
    std::vector<uint8_t> known_;
};

// The rings of `out` made to reach radius R around (px, py). Rings of the
// same centre asked before are kept: the rings of a smaller radius are the
// first rings of a larger one, so only those beyond are added.
void ringsAround(const LikenessField& field, int px, int py, int R, Rings& out);

// The fall-off around pixel `centre` (its brightest neighbour within a pixel
// is taken as the peak). Light is followed no farther than `farthest` pixels;
// a profile whose half-width is at most half of `narrow`, or clipped out
// beyond `clippedBeyond` pixels, is left there (wing 0): it needs no more.
FallOff measureFallOff(const LikenessField& field, size_t centre, double narrow, double clippedBeyond,
                       double farthest);

// True when a detection around pixel `centre` falls off like a star of a
// field whose stars have the given FWHM (half-peak diameter on the residual):
// not much wider than those stars, or clipped (its real width unknown), or
// standing on light above the photograph's open sky `sky` (a nebula,
// whose structure its wings cannot be told from), or, when wider on the open
// sky (a bright star, a galaxy core), with no more light in its wings than a
// star's profile of its width.
bool fallsOffLikeStar(const LikenessField& field, size_t centre, double fwhm, double sky);

// The level of a photograph's open sky: a low percentile of its largest
// channel `brightest` (width x height), from a sample of its pixels.
double openSkyLevel(const float* brightest, int width, int height);

} // namespace lve::stars_detail
