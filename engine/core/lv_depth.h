// Internal helpers of the depth-map and eye-warp code: image shape checks and
// 1024-bin histogram percentiles; the thread runners and scratch arrays they
// use come from lv_engine_parallel.h and lv_engine_buffers.h. Not part of the
// engine's public interface: only lv_engine_depth*.cpp, lv_engine_warp*.cpp,
// lv_engine_stereo*.cpp, the filters (for blurPlaneRows), the flyby frames
// (for the region helpers) and their tests include it.
#pragma once

#include "lv_engine.h"
#include "lv_engine_buffers.h"
#include "lv_engine_parallel.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace lve {
struct Star; // lv_stars.h
}

namespace lve::detail {

// True when `img` is given, usable, and its sample array holds every plane its
// header promises (so that indexed loops cannot read past the end).
inline bool wholeImage(const Image* img) {
    return img && img->usable() && img->data.size() / size_t(img->channels) >= img->planeSize();
}

// True when wholeImage(img) and it is exactly `width` x `height`.
inline bool wholeImageOfSize(const Image* img, int width, int height) {
    return wholeImage(img) && img->width == width && img->height == height;
}

// A 1024-bin histogram of 0..1 samples.
using Histogram = std::array<uint64_t, 1024>;

// The bin of v: trunc(v x 1024) computed in double, limited to 0 .. 1023; NaN
// counts as bin 0.
inline int histogramBin(double v) {
    const double b = v * 1024.0;
    if (b >= 1023.0) return 1023;
    if (b > 0.0) return int(b);
    return 0;
}

// (k + 0.5) / 1024 for the first bin k at which the running count reaches
// `target`; 1 when no bin does.
double histogramPercentile(const Histogram& hist, uint64_t target);

// The histogram of the first `count` samples of `samples` (threaded for large
// counts; the counts do not depend on the thread split).
void fillHistogram(const float* samples, size_t count, Histogram& hist);
// fillHistogram of the samples while they are copied to `copy` (count floats, not overlapping them).
void copyAndFillHistogram(const float* samples, size_t count, float* copy, Histogram& hist);
// fillHistogram's counts of samples counted a slice at a time, for a pass that counts samples as it
// writes them (each part of the samples into counts of its own, added up at the end: sums of counts,
// so neither the split nor the order changes the result).
class HistogramCounts {
public:
    // The bins of `count` samples added to the counts.
    void count(const float* samples, size_t count);
    // The counts added to `hist`.
    void addInto(Histogram& hist) const;

private:
    // Four 32-bit histograms taken in turn (see lv_engine_depth_histogram.cpp), emptied into `total_`
    // before they could overflow.
    std::array<std::array<uint32_t, 1024>, 4> four_{};
    Histogram total_{};
    size_t sinceEmptied_ = 0;
};
// The histogram of the samples above `floor` only; returns how many there are.
uint64_t fillHistogramAbove(const float* samples, size_t count, double floor, Histogram& hist);

// What one pass over the samples tells of the histograms above the floors a pass cannot know in
// advance when they are a bin's centre (k + 0.5) / 1024 at or below `last`, or `last` itself: the
// whole histogram, and per bin up to last's the samples above its centre and above `last`.
struct SplitHistogram {
    Histogram all{};
    double last = 0.0;
    int lastBin = 0;
    std::vector<uint64_t> aboveCentre; // per bin 0 .. lastBin
    uint64_t aboveLast = 0;            // samples of lastBin above `last`
};
void fillSplitHistogram(const float* samples, size_t count, double last, SplitHistogram& split);
// fillHistogramAbove's histogram and count for `floor`, which must be a bin centre at or below
// split.last or split.last itself; false (nothing written) for any other floor.
bool histogramAboveFromSplit(const SplitHistogram& split, double floor, Histogram& hist, uint64_t& count);

// Calls sink(y, x0, x1, blurred) with the columns [x0, x1) of every row y of
// the Gaussian blur of the single width x height plane src (exactly as
// gaussianBlur would blur a copy of it, without progress; the plane itself
// when that blur does nothing), blurred[0 .. x1 - x0) valid during the call.
// Each piece arrives once, from any of several threads at once; the sink may
// write the same piece of another plane. With `into` (a plane of src's size, not src), every row is
// also stored there, and `blurred` points into it: the blur writes it there itself rather than into
// rows that are copied after. Defined with the filters (lv_dsp.cpp).
void blurPlaneRows(const float* src, int width, int height, float sigma, float tail,
                   const std::function<void(int y, int x0, int x1, const float* blurred)>& sink,
                   float* into = nullptr);

// A rectangle of pixels: columns [x0, x1), rows [y0, y1).
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// As renderEye, but only the pixels of the view inside `region` (clipped to
// the image) are computed, each exactly as renderEye computes it; the view's
// other pixels keep whatever `out` / `outDepth` held (storage already of the
// source's shape is reused, not cleared). The work is that of the region plus
// the margin its pixels can be reached from. `keyStore`, when given, holds the
// 2-D warp's working buffer from one call to the next (its contents do not
// matter). `depthRows`, when given, is depthRowRanges of this very depth map
// (same samples): the 2-D warp then does not read the whole map to bound its
// reach; a list of another length is ignored. `narrowHoles`, when given
// and true, lets the 2-D warp first place pixels only a few beyond the region
// (the hole filling, which may look up to 96 pixels away, rarely looks so
// far): a hole whose search leaves them makes the call warp again with the
// whole margin and sets *narrowHoles to false, so a caller that keeps it over
// a run of frames of one scene warps with the whole margin from then on. The
// view is the same either way. `rowSpans`, when given, holds two numbers
// for each row of the region (clipped to the image; its top row inside it):
// the 2-D warp then computes only the columns [first, second) of that row
// (clipped to the region), the others keep what they held; a list of another
// length is ignored. `held`, when given, lets the 2-D warp make `out` and
// `outDepth` only as large as the region (clipped to the image): their pixel
// (x, y) is then the view's pixel (held->x0 + x, held->y0 + y); the
// horizontal warp keeps the view's whole shape. *held becomes the part of
// the view that `out` holds, empty when nothing was written (a refused
// horizontal warp is told by an `out` that did not have the source's shape
// before the call). Defined with the warp (lv_engine_warp.cpp).
void renderEyeRegion(const Image& src, const Image& depth, Image& out, double parallax, double convergence,
                     double dx, double dy, double maxDisparity, double scale, double cx, double cy,
                     bool splat, const PixelRect& region, Image* outDepth = nullptr,
                     std::vector<uint64_t>* keyStore = nullptr, const std::vector<float>* depthRows = nullptr,
                     bool* narrowHoles = nullptr, const std::vector<int>* rowSpans = nullptr,
                     PixelRect* held = nullptr);

// `rows` becomes each row's smallest finite depth of `depth` (height values)
// followed by each row's largest (lo > hi: a row without one); empty for an
// unusable map. A caller that warps many views of one depth map keeps it for
// renderEyeRegion. Defined with the warp (lv_engine_warp.cpp).
void depthRowRanges(const Image& depth, std::vector<float>& rows);

// As drawStarSprites, but only the pixels of `out` inside `region` (clipped to
// the image) receive sprites, each exactly as drawStarSprites adds them; the
// other pixels are left alone. The work is that of the sprites that reach the
// region. `held`, when given, is the part of a viewWidth x viewHeight view
// that `out` (and the scene depth) holds, as renderEyeRegion leaves it:
// out's pixel (x, y) is the view's pixel (held->x0 + x, held->y0 + y); the
// region is then in the view's pixels. Defined with the sprites
// (lv_engine_stereo_sprites.cpp).
void drawStarSpritesRegion(const std::vector<Star>& stars, Image& out, double parallax, double convergence,
                           double dx, double dy, double maxDisparity, double scale, double cx, double cy,
                           const PixelRect& region, const Image* sceneDepth = nullptr, float occlusion = 0.0f,
                           const PixelRect* held = nullptr, int viewWidth = 0, int viewHeight = 0);

} // namespace lve::detail
