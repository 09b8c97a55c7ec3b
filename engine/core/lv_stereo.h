// Stereo outputs: the finished eye pair with its star layer and post grade,
// the red/cyan anaglyph, the side-by-side pair, a packed pair of a given size,
// single parallax-motion ("wiggle") frames and the stars-image layer. Included
// by lv_engine.h; every function keeps no state and may run on several threads
// at once, each with its own output.
#pragma once

#include "lv_engine.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace lve {

struct Star; // lv_stars.h

// `out` becomes the anaglyph of the two eyes of `src` warped by `depth` (see
// renderEyes below), mixed by `p.anaglyphMode` with the glasses gains;
// `swapEyes` exchanges the eyes' roles. The star layer is the stars image with
// its depth map when both are given and the image is usable, else the star
// sprites. Progress is split evenly between the eyes; no final 1.
void renderAnaglyph(const Image& src, const Image& depth, const LVParams& p, Image& out,
                    const std::vector<Star>* stars = nullptr, const Progress& progress = {},
                    const Image* starsImage = nullptr, const Image* starsDepth = nullptr,
                    double gainRed = 1.0, double gainGreen = 1.0, double gainBlue = 1.0);

// Receives rows y0 .. y1 - 1 of a picture as a band image of y1 - y0 rows.
using BandSink = std::function<void(int y0, int y1, const Image& band)>;

// renderAnaglyph a band of rows at a time, without a picture-sized image: emit receives every band
// once (on any of several threads at once), each exactly the rows renderAnaglyph gives. A source
// whose samples fall short of its size emits nothing and gives false (renderAnaglyph's picture is
// black then). `depthMedian`, when not NaN, is medianValue(depth) as the caller keeps it: the automatic
// convergence then takes it instead of measuring the whole depth map again.
//
// The colour mix at gains of 1 only limits each sample to 0..1 (NaN to 0, -0 to +0): a caller whose
// picture limits its samples so itself may take such bands unmixed through `unlimited`, which then
// receives them instead of `emit`, as the rows of the planes the mix reads (the first eye's red and the
// second eye's green and blue, each (y1 - y0) x width samples, valid during the call).
using UnlimitedBandSink =
    std::function<void(int y0, int y1, const float* red, const float* green, const float* blue)>;

// Whether each sprite of a star list is wholly finite, kept by the list's owner between renders: the
// check reads every sample of every sprite (about 4 ms on every core at 24 MP, each pass), and only a
// new list or a rewritten sprite changes its answers. The owner sets `list` to its number for what
// the list holds now and gives a new number whenever it replaces the list or rewrites any sprite in
// place; answers worked out for another number (or for a list at another address or of another length)
// are worked out again. A `list` of 0 names nothing: the sprites are checked afresh every time.
struct SpriteChecks {
    uint64_t list = 0;
    // What the answers below were worked out for.
    uint64_t checkedList = 0;
    const Star* checkedAt = nullptr;
    size_t checkedCount = 0;
    std::vector<uint8_t> finite; // per star: 1 when its sprite is well formed and wholly finite
};

// `checks`, when given, keeps the sprites' finiteness for the next render of the same list (the same
// bits either way).
bool renderAnaglyphBands(const Image& src, const Image& depth, const LVParams& p, const BandSink& emit,
                         const std::vector<Star>* stars = nullptr, const Progress& progress = {},
                         double gainRed = 1.0, double gainGreen = 1.0, double gainBlue = 1.0,
                         double depthMedian = std::numeric_limits<double>::quiet_NaN(),
                         const UnlimitedBandSink& unlimited = {}, SpriteChecks* checks = nullptr);

// `out` becomes the two eyes side by side, (2 x width) x height: the left eye
// in the left half for parallel viewing, swapped with `swapEyes`. Colour when
// `src` has 3 or more channels, else one plane.
void renderSideBySide(const Image& src, const Image& depth, const LVParams& p, Image& out,
                      const std::vector<Star>* stars = nullptr, const Progress& progress = {},
                      const Image* starsImage = nullptr, const Image* starsDepth = nullptr);

// `out` becomes frame `frame` of `frameCount` of the parallax-motion sweep: the
// view moved by sin(phase) x amplitude along `wigglePathAngle` (or around a
// circle with `wiggleCircular`), plus `xOffset` in x (+1 / -1 for the left /
// right eye of a stereo motion frame), with its star layer and post grade.
// `convergence` is already resolved by the caller.
void renderWiggleFrame(const Image& src, const Image& depth, int frame, int frameCount, double amplitude,
                       double convergence, const LVParams& p, Image& out,
                       const std::vector<Star>* stars = nullptr, const Image* starsImage = nullptr,
                       const Image* starsDepth = nullptr, double xOffset = 0.0);

using WiggleBandSink = BandSink;

// renderWiggleFrame a band of rows at a time, without a frame-sized image:
// emit receives every band once (on any of several threads at once), each
// exactly the rows renderWiggleFrame gives. Only a horizontal sweep keeps rows
// apart: a frame with a vertical offset, or a source whose samples fall short
// of its size, emits nothing and gives false (renderWiggleFrame renders it).
bool renderWiggleFrameBands(const Image& src, const Image& depth, int frame, int frameCount, double amplitude,
                            double convergence, const LVParams& p, const WiggleBandSink& emit,
                            const std::vector<Star>* stars = nullptr, const Image* starsImage = nullptr,
                            const Image* starsDepth = nullptr, double xOffset = 0.0);

// `out` becomes a colour image holding both eyes, each area-resampled to
// width x height: side by side ((2 x width) x height) or over/under (width x
// (2 x height)), left eye first. A grey eye fills all three planes; an eye
// that is not usable, or whose samples fall short of its size, leaves its half
// black.
void packEyes(const Image& left, const Image& right, Image& out, bool sideBySide, int width, int height);

// `out` becomes the anaglyph mix of two eyes: mode 0 colour (and any unknown
// mode), 1 half-colour, 2 grey, 3 optimised (Dubois); then the gains, clamped
// to 0..1. `out` has the size of `left`; when `right` is of another size (or
// either eye's samples fall short of its size) the mix is refused and `out`
// stays black. Each eye is read as colour when it has 3 or more planes, else as
// grey.
void makeAnaglyph(const Image& left, const Image& right, Image& out, int mode, double gainRed = 1.0,
                  double gainGreen = 1.0, double gainBlue = 1.0);

// Warps `starsImage` by `starsDepth` like an eye view (renderEye, splatting when
// `scale` is not 0) and adds it into `eye` with a ceiling of 1. With `eyeDepth`
// of the eye's size and `occlusion` > 0, star pixels farther than `occlusion`
// are hidden where the scene lies more than 0.001 in front of them. Nothing
// happens unless all three images are usable, the stars image has the eye's
// size and the stars depth the stars image's size.
void compositeStarsImage(const Image& starsImage, const Image& starsDepth, Image& eye, double parallax,
                         double convergence, double dx, double dy, double maxDisparity, double scale,
                         double cx, double cy, const Image* eyeDepth = nullptr, float occlusion = 0.0f);

} // namespace lve
