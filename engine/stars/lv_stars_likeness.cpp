// Star-likeness of detected regions and the stars found inside regions that
// are not stars; see lv_stars_likeness.h.
#include "lv_stars_likeness.h"

#include "lv_engine_aside.h"
#include "lv_stars_clearance.h"
#include "lv_stars_distance.h"
#include "lv_stars_exp.h"
#include "lv_stars_peak_levels.h"
#include "lv_stars_pixel_place.h"
#include "lv_stars_rings.h"
#include "lv_stars_sectors.h"
#include "lv_stars_select.h"

#include "lv_engine_buffers.h"
#include "lv_engine_parallel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace lve::stars_detail {

namespace {

constexpr double kPi = 3.14159265358979323846;
// A star's half-peak area is round: two stars welded at half their peak, or a
// strand of nebula, are not. The half-pixel term keeps a one- or two-pixel
// core from counting as a line.
constexpr double kMaxElongation = 2.0;
// Bright stars of a stretched photograph are wider at half their peak than
// faint ones, but not by more than this many typical stars.
constexpr double kMaxFwhmRatio = 3.0;
constexpr double kMaxBrightFwhmRatio = 6.0;
constexpr double kLeastConcentration = 2.0;
// A star's profile comes to a point: of its pixels above half its peak, few
// lie within 10 % of the peak (about 15 % for a Gaussian, 12 % for a Moffat
// profile); a knot of nebula has a broad top.
constexpr double kTopLevel = 0.9;
constexpr double kMaxTopShare = 0.25;
constexpr double kLeastHalfArea = 12.0;
// Profile of the reach test: a Moffat profile of this beta, wider in its wings
// than a Gaussian, as real stars are.
constexpr double kMoffatBeta = 1.5;
// A core may fill no more of the disc its peak allows than this (by radius):
// a star stops well inside it, nebula runs to its edge.
constexpr double kReachShare = 0.75;
constexpr double kRegionReachShare = 0.9;
// A peak this many times the scatter of the ring around it stands alone.
constexpr double kAloneContrast = 20.0;
// The brightest stars of a field, whose peaks tell its range: the peak of the
// fifth brightest (one or two bright knots of nebula do not set it).
constexpr size_t kRangeStar = 5;
// The field's typical stars are this round at half their peak.
constexpr double kTypicalElongation = 1.5;
// A star fainter than the floor as set is a copy of the field's typical star
// (only bright stars spread into halos): round as those and no wider at half
// its peak than this many of them.
constexpr double kFaintFwhmRatio = 1.5;
// How plain against its surroundings a star below the floor as set must be:
// its light under a star-wide window this many times the scatter of that
// window around it (the usual five-sigma detection).
constexpr double kClearContrast = 5.0;
// ... and at least this many times as much light as the brightest part of
// its surroundings.
constexpr double kClearOfStructure = 2.0;
// Fewer compact round detections than this and the field's stars are not
// known well enough to judge anything by them.
constexpr size_t kLeastTypical = 8;
// Lopsided regions: directions compared, how much farther than on the
// opposite side a star's pixels may reach, and the radius (in star widths)
// within which nothing is cut.
constexpr int kTrimSectors = 16;
constexpr double kTrimReachRatio = 1.25;
constexpr double kLeastTrimRadius = 2.0;
// A photograph clips its bright stars at its top level, or a stretch flattens
// them a little below it: a star is clipped when its brightest pixels form a
// plateau (this many within 2 % of its top) at least half as bright as the
// photograph's top.
constexpr float kPlateau = 0.98f;
constexpr int kLeastPlateau = 5;
constexpr float kClippedShare = 0.5f;
// A clipped disc is a star when the light around it lies at least this share
// of the way from the clip down to the sky.
constexpr double kClippedFall = 0.25;
// Rays along which the light around a clipped disc must leave the plateau.
constexpr int kFallRays = 32;

// The light around a star counts as level when a ring keeps this share of the
// light of the ring a third of its radius inside it (a star's wings fall to
// half or less over such a step).
constexpr double kLevelFall = 0.8;

double median(std::vector<float>& v, double fraction) {
    const size_t k = std::min(v.size() - 1, size_t(double(v.size()) * fraction));
    return selectNth(v.data(), v.size(), k);
}

// The values of `plane` (w x h) on the ring of radii ringIn..ringOut around
// (px, py), cut by the plane's edges, into `ring` (cleared first).
void gatherRing(const float* plane, int w, int h, int px, int py, int ringIn, int ringOut,
                std::vector<float>& ring) {
    ring.clear();
    if (ringOut < 0 || ringIn > ringOut) return;
    appendRing([plane](size_t i) { return plane[i]; }, w, h, px, py, RingOffsets::of(ringIn, ringOut), ring);
}

// Asks for the residual and brightest values of the pixel a few places after pixel i of a region's
// list: a region's rows lie a whole row of each plane apart, so each row's values came in only when
// the loop reached them, one row after the other; asked for ahead, the reads overlap. (Inlined at
// once: a function of its own has no effect the compiler sees, and its calls were dropped.)
[[gnu::always_inline]] inline void askAhead(const LikenessField& field, std::span<const size_t> pixels,
                                            size_t i) {
    constexpr size_t kAhead = 16;
    if (i + kAhead < pixels.size()) {
        __builtin_prefetch(field.residual + pixels[i + kAhead]);
        __builtin_prefetch(field.brightest + pixels[i + kAhead]);
    }
}

} // namespace

int clippedTop(const LikenessField& field, std::span<const size_t> pixels, float top) {
    if (!(top >= kClippedShare * field.top)) return 0;
    const float level = kPlateau * top;
    int onPlateau = 0;
    for (const size_t p : pixels) onPlateau += field.brightest[p] >= level ? 1 : 0;
    if (onPlateau < kLeastPlateau) return 0;
    // Below the photograph's clip a plateau is a star's own flat top. At the
    // clip, nebula clips too: only the parts of the plateau with an interior
    // (a pixel whose four neighbours lie on it) are a clipped core; a clipped
    // ridge one or two pixels wide crossing the region has none and says
    // nothing of the star's brightness. The region stays clipped all the same.
    if (top < kPlateau * field.clip) return onPlateau;
    const size_t w = size_t(field.width);
    size_t x0 = std::numeric_limits<size_t>::max(), y0 = x0, x1 = 0, y1 = 0;
    for (const size_t p : pixels)
        if (field.brightest[p] >= level) {
            x0 = std::min(x0, p % w);
            x1 = std::max(x1, p % w);
            y0 = std::min(y0, p / w);
            y1 = std::max(y1, p / w);
        }
    const size_t bw = x1 - x0 + 3, bh = y1 - y0 + 3; // a free border round the plateau
    std::vector<uint8_t> mark(bw * bh, 0);           // 1: on the plateau, 2: placed in a part
    for (const size_t p : pixels)
        if (field.brightest[p] >= level) mark[(p / w - y0 + 1) * bw + (p % w - x0 + 1)] = 1;
    std::vector<size_t> stack;
    int count = 0;
    for (size_t start = 0; start < mark.size(); ++start) {
        if (mark[start] != 1) continue;
        int size = 0;
        stack.assign(1, start);
        mark[start] = 2;
        bool interior = false;
        while (!stack.empty()) {
            const size_t q = stack.back();
            stack.pop_back();
            ++size;
            interior = interior || (mark[q - 1] && mark[q + 1] && mark[q - bw] && mark[q + bw]);
            for (const size_t t :
                 {q - bw - 1, q - bw, q - bw + 1, q - 1, q + 1, q + bw - 1, q + bw, q + bw + 1})
                if (mark[t] == 1) {
                    mark[t] = 2;
                    stack.push_back(t);
                }
        }
        if (interior) count += size;
    }
    return std::max(count, kLeastPlateau);
}

RegionShape measureShape(const LikenessField& field, std::span<const size_t> pixels, double pedestal) {
    RegionShape s;
    if (pixels.empty()) return s;
    const size_t w = size_t(field.width);
    double peak = -INFINITY;
    float top = 0.0f;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const size_t p = pixels[i];
        askAhead(field, pixels, i);
        const double v = double(field.residual[p]) - pedestal;
        if (v > peak) {
            peak = v;
            s.peakIndex = p;
        }
        top = std::max(top, field.brightest[p]);
    }
    s.clippedPixels = clippedTop(field, pixels, top);
    s.peak = peak;
    s.radius = std::sqrt(double(pixels.size()) / kPi);
    // The half-peak area: its size and its second moments.
    double n = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0, nTop = 0.0;
    PixelPlace place(w);
    for (const size_t p : pixels) {
        const double v = double(field.residual[p]) - pedestal;
        if (v < 0.5 * peak) continue;
        if (v >= kTopLevel * peak) nTop += 1.0;
        int px = 0, py = 0;
        place.of(p, px, py);
        const double x = double(px), y = double(py);
        n += 1.0;
        sx += x;
        sy += y;
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
    }
    if (n < 1.0) return s;
    s.fwhm = 2.0 * std::sqrt(n / kPi);
    s.topShare = nTop / n;
    const double mx = sx / n, my = sy / n;
    const double a = sxx / n - mx * mx + 0.25, b = syy / n - my * my + 0.25, c = sxy / n - mx * my;
    const double mid = 0.5 * (a + b), half = std::sqrt(std::max(0.25 * (a - b) * (a - b) + c * c, 0.0));
    const double major = mid + half, minor = std::max(mid - half, 1e-9);
    s.elongation = std::sqrt(major / minor);
    return s;
}

double typicalFwhm(std::span<const RegionShape> shapes, double detectAbovePedestal) {
    std::vector<float> fwhm;
    for (const RegionShape& s : shapes)
        if (s.clippedPixels == 0 && s.elongation <= kTypicalElongation && s.peak >= detectAbovePedestal &&
            s.fwhm > 0.0)
            fwhm.push_back(float(s.fwhm));
    if (fwhm.size() < kLeastTypical) return 0.0;
    return median(fwhm, 0.5);
}

double starReach(double peak, int clippedPixels, double fwhm, double level) {
    const double alpha = fwhm / (2.0 * std::sqrt(std::pow(2.0, 1.0 / kMoffatBeta) - 1.0));
    double p = peak;
    if (clippedPixels > 0) {
        // The clipped core ends where the real profile falls to the clip.
        const double rs = std::sqrt(double(clippedPixels) / kPi);
        p = std::max(p, peak * std::pow(1.0 + (rs / alpha) * (rs / alpha), kMoffatBeta));
    }
    const double level1 = std::max(level, 1e-6);
    const double r = p > level1 ? alpha * std::sqrt(std::pow(p / level1, 1.0 / kMoffatBeta) - 1.0) : 0.0;
    return 1.5 * r + 2.0 + 0.5 * fwhm;
}

double starRangeFloor(std::span<const RegionShape> shapes, double fwhm, double level, double floor) {
    if (!(fwhm > 0.0) || !(floor > 0.0)) return floor;
    // The judgements (a few powers each) side by side: on one thread they held up every other
    // core for a few milliseconds of each detection. The peaks go into the list in order.
    std::vector<uint8_t> star(shapes.size(), 0);
    detail::runChunks(
        shapes.size(), 1024, detail::workerCount(shapes.size() * 4096), [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i)
                star[i] = shapes[i].peak >= floor && looksLikeStar(shapes[i], fwhm, level) ? 1 : 0;
        });
    std::vector<float> peaks;
    for (size_t i = 0; i < shapes.size(); ++i)
        if (star[i]) peaks.push_back(float(shapes[i].peak));
    if (peaks.size() < kRangeStar) return floor;
    std::nth_element(peaks.begin(), peaks.begin() + std::ptrdiff_t(kRangeStar - 1), peaks.end(),
                     std::greater<float>());
    return floor * std::min(double(peaks[kRangeStar - 1]), 1.0);
}

bool standsClear(const LikenessField& field, size_t p, double fwhm) {
    const int w = field.width, h = field.height;
    const int px = int(p % size_t(w)), py = int(p / size_t(w));
    // The residual under a window as wide as the field's stars (what a star
    // of the field puts there), at the peak and around a ring: single pixels
    // of a compressed photograph scatter in blocks, the window does not.
    const double sigmaPsf = std::max(fwhm / 2.3548, 0.5);
    const int kr = int(std::ceil(1.5 * sigmaPsf));
    const double inv = 1.0 / (2.0 * sigmaPsf * sigmaPsf);
    auto windowed = [&](int x, int y) {
        double sum = 0.0, weight = 0.0;
        for (int yy = std::max(y - kr, 0); yy <= std::min(y + kr, h - 1); ++yy)
            for (int xx = std::max(x - kr, 0); xx <= std::min(x + kr, w - 1); ++xx) {
                const double g = std::exp(-double((xx - x) * (xx - x) + (yy - y) * (yy - y)) * inv);
                sum += g * double(field.residual[size_t(yy) * size_t(w) + size_t(xx)]);
                weight += g;
            }
        return weight > 0.0 ? sum / weight : 0.0;
    };
    const int ringIn = int(std::ceil(1.5 * fwhm + 2.0)) + kr, ringOut = ringIn + 2;
    std::vector<float> ring;
    for (int y = std::max(py - ringOut, 0); y <= std::min(py + ringOut, h - 1); ++y)
        for (int x = std::max(px - ringOut, 0); x <= std::min(px + ringOut, w - 1); ++x) {
            const int d2 = (x - px) * (x - px) + (y - py) * (y - py);
            if (d2 >= ringIn * ringIn && d2 <= ringOut * ringOut) ring.push_back(float(windowed(x, y)));
        }
    if (ring.size() < 8) return false;
    const double level = median(ring, 0.5);
    const double sigma = std::max(median(ring, 0.8413) - level, 1e-5);
    const double highest = *std::max_element(ring.begin(), ring.end());
    // Clear of the scatter, and of structure: a bump on a filament or a knot
    // of nebula has as much light somewhere around it.
    const double light = windowed(px, py) - level;
    return light >= kClearContrast * sigma && light >= kClearOfStructure * (highest - level);
}

bool looksLikeFaintStar(const RegionShape& shape, double fwhm) {
    return shape.clippedPixels == 0 && shape.elongation <= kTypicalElongation &&
           shape.fwhm <= kFaintFwhmRatio * fwhm;
}

bool looksLikeStar(const RegionShape& shape, double fwhm, double level) {
    if (!(fwhm > 0.0)) return true; // the field's stars are unknown: nothing to judge by
    if (shape.elongation > kMaxElongation) return false;
    if (shape.clippedPixels == 0 && shape.fwhm > kMaxFwhmRatio * fwhm) {
        // A bright star of a stretched photograph is wider at half its peak,
        // but its light still falls away far beyond that: knots of nebula end
        // near their half-peak edge.
        const double halfArea = kPi * 0.25 * shape.fwhm * shape.fwhm;
        const bool peaked = shape.radius >= kLeastConcentration * 0.5 * shape.fwhm ||
                            (halfArea >= kLeastHalfArea && shape.topShare <= kMaxTopShare);
        if (!peaked || shape.fwhm > kMaxBrightFwhmRatio * fwhm) return false;
    }
    return shape.radius <= kRegionReachShare * starReach(shape.peak, shape.clippedPixels, fwhm, level);
}

bool trimLopsided(const LikenessField& field, std::vector<size_t>& pixels, double cx, double cy, double fwhm,
                  std::vector<size_t>& dropped, double farthest) {
    dropped.clear();
    if (pixels.empty() || !(fwhm > 0.0)) return false;
    const size_t w = size_t(field.width);
    const double floor = kLeastTrimRadius * fwhm;
    // A region inside the floor's disc has nothing to cut.
    const double floor2 = std::min(floor, farthest) * std::min(floor, farthest);
    // Each pixel's column and row, found once for the passes below.
    thread_local std::vector<int> xs, ys;
    xs.resize(pixels.size());
    ys.resize(pixels.size());
    bool beyond = false;
    PixelPlace place(w);
    for (size_t i = 0; i < pixels.size(); ++i) {
        place.of(pixels[i], xs[i], ys[i]);
        const double dx = double(xs[i]) - cx, dy = double(ys[i]) - cy;
        beyond = beyond || dx * dx + dy * dy > floor2;
    }
    if (!beyond) return false;
    // Each side's reach, the largest hypot of its pixels at least 1 out: the largest squared sum
    // first, then hypot only of the pixels whose squared sums lie within a part in 10^12 of it (no
    // other can have the largest hypot, see DistanceFrom).
    std::array<double, kTrimSectors> reach{}, farthest2{};
    std::array<bool, kTrimSectors> cut{};   // the photograph's edge ends the region on this side
    thread_local std::vector<int8_t> sides; // each pixel's side, -1 within 1 of the centre
    sides.resize(pixels.size());
    static_assert(kTrimSectors == 16, "the sides are sixteenths of the circle");
    // Every pixel's side first, many at once (see sixteenthsOf); those within 1 of the centre have none.
    sixteenthsOf(xs.data(), ys.data(), pixels.size(), cx, cy, sides.data());
    for (size_t i = 0; i < pixels.size(); ++i) {
        const int x = xs[i], y = ys[i];
        const double dx = double(x) - cx, dy = double(y) - cy;
        if (!DistanceFrom(dx, dy).atLeast(1.0)) {
            sides[i] = -1;
            continue;
        }
        const int k = sides[i];
        farthest2[size_t(k)] = std::max(farthest2[size_t(k)], dx * dx + dy * dy);
        if (x == 0 || y == 0 || x + 1 == field.width || y + 1 == field.height) cut[size_t(k)] = true;
    }
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (sides[i] < 0) continue;
        const size_t k = size_t(sides[i]);
        const double dx = double(xs[i]) - cx, dy = double(ys[i]) - cy;
        if (dx * dx + dy * dy >= farthest2[k] * (1.0 - 1e-12))
            reach[k] = std::max(reach[k], std::hypot(dx, dy));
    }
    std::array<double, kTrimSectors> allowed{};
    for (int k = 0; k < kTrimSectors; ++k) {
        double opposite = 0.0;
        bool open = false;
        for (int j = -1; j <= 1; ++j) {
            const size_t o = size_t((k + kTrimSectors / 2 + j + kTrimSectors) % kTrimSectors);
            opposite = std::max(opposite, reach[o]);
            open = open || cut[o];
        }
        allowed[size_t(k)] =
            std::min(open ? INFINITY : std::max(kTrimReachRatio * opposite + 1.5, floor), farthest);
    }
    // A pixel no farther out than every side allows stays whatever its side: its exact distance
    // is asked only beyond that.
    const double least = *std::min_element(allowed.begin(), allowed.end());
    size_t out = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const size_t p = pixels[i];
        const DistanceFrom d(double(xs[i]) - cx, double(ys[i]) - cy);
        if (sides[i] >= 0 && !d.atMost(least) && d.distance() > allowed[size_t(sides[i])])
            dropped.push_back(p);
        else
            pixels[out++] = p;
    }
    pixels.resize(out);
    return !dropped.empty();
}

namespace {
int locusBin(double peak) {
    if (!(peak > 0.0)) return -1;
    const int b = int(std::floor(2.0 * std::log2(peak))) + StarLocus::kBins;
    return b < 0 ? -1 : std::min(b, StarLocus::kBins - 1);
}
} // namespace

StarLocus starLocus(std::span<const RegionShape> shapes, double detectAbovePedestal) {
    StarLocus locus;
    std::array<std::vector<float>, StarLocus::kBins> bins;
    for (const RegionShape& s : shapes)
        if (s.clippedPixels == 0 && s.elongation <= kTypicalElongation && s.peak >= detectAbovePedestal) {
            const int b = locusBin(s.peak);
            if (b >= 0) bins[size_t(b)].push_back(float(s.radius));
        }
    for (int b = 0; b < StarLocus::kBins; ++b)
        if (bins[size_t(b)].size() >= kLeastTypical)
            locus.radius[size_t(b)] = float(median(bins[size_t(b)], 0.5));
    return locus;
}

double locusRadius(const StarLocus& locus, double peak) {
    const int b = locusBin(peak);
    if (b < 0) return INFINITY;
    for (int k = b; k < StarLocus::kBins; ++k)
        if (locus.radius[size_t(k)] > 0.0f) return locus.radius[size_t(k)];
    return INFINITY;
}

double starExtent(const LikenessField& field, size_t p, double fwhm, double coreRadius, double level,
                  double farthest, double& base, const RingMedians* known, RingMedians* read) {
    base = 0.0;
    if (read) *read = RingMedians{int(std::ceil(coreRadius)) + 1, {}, false};
    if (!(fwhm > 0.0) || field.width < 1 || field.height < 1) return INFINITY;
    const int w = field.width, h = field.height;
    const int px = int(p % size_t(w)), py = int(p / size_t(w));
    const double last = std::min(farthest, double(std::max(field.maxRadius, 1)));
    // Where a star's core has certainly ended: only beyond it does level light mean the star has.
    const double past = 1.5 * fwhm + 2.0 + 2.0 * coreRadius;
    // A thread's lists serve all its calls: every region of a detection asks, and lists of their
    // own were allocated and grown again each time.
    thread_local std::vector<float> ring;
    thread_local std::vector<double> levels; // the ring median at each radius so far
    levels.clear();
    for (int r = int(std::ceil(coreRadius)) + 1; r <= last; ++r) {
        // The median at this radius as an earlier call read it, else from the ring itself.
        const size_t at = known && r >= known->first ? size_t(r - known->first) : SIZE_MAX;
        double here = 0.0;
        if (known && at < known->medians.size()) {
            here = known->medians[at];
        } else {
            bool tooFew = true;
            if (!(known && at == known->medians.size() && known->endsShort)) {
                gatherRing(field.residual, w, h, px, py, r, r + 1, ring);
                tooFew = ring.size() < 8;
            }
            if (tooFew) {
                if (read) read->endsShort = true;
                return INFINITY;
            }
            here = median(ring, 0.5);
        }
        if (read) read->medians.push_back(here);
        levels.push_back(here);
        if (here <= level) return double(r) + 1.0;
        const int step = std::max(2, int(std::ceil(r / 3.0)));
        if (double(r) >= past && int(levels.size()) > step &&
            here >= kLevelFall * levels[levels.size() - 1 - size_t(step)]) {
            base = here;
            return double(r - step) + 1.0;
        }
    }
    return INFINITY;
}

void windowedCentroid(const LikenessField& field, std::span<const size_t> pixels, double pedestal,
                      double fwhm, double& x, double& y) {
    if (pixels.empty() || !(fwhm > 0.0)) return;
    const size_t w = size_t(field.width);
    const double sigma = std::max(fwhm / 2.3548, 0.5);
    const double inv = 1.0 / (2.0 * sigma * sigma);
    double cx = x, cy = y;
    // The pixels above the pedestal, with their places and light, found once rather than on every
    // pass (two divisions a pixel); the passes sum them in the same order. Each pass's window
    // weights (the library's exponentials) are worked out many at once: first, then summed, or
    // block by block as the sums go where the processor has AVX-512 (see windowCentroidSums).
    // The lists only grow (room for every pixel), and are written by place rather than appended
    // to: an append checked the room three times a pixel.
    thread_local std::vector<double> litX, litY, litV, weight;
    if (litX.size() < pixels.size()) {
        litX.resize(pixels.size());
        litY.resize(pixels.size());
        litV.resize(pixels.size());
        weight.resize(pixels.size());
    }
    double *const toX = litX.data(), *const toY = litY.data(), *const toV = litV.data();
    size_t lit = 0;
    PixelPlace place(w);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const size_t p = pixels[i];
        askAhead(field, pixels, i);
        const double v = double(field.residual[p]) - pedestal;
        if (v > 0.0) {
            int px = 0, py = 0;
            place.of(p, px, py);
            toX[lit] = double(px);
            toY[lit] = double(py);
            toV[lit] = v;
            ++lit;
        }
    }
    for (int pass = 0; pass < 16; ++pass) {
        double sum = 0.0, sx = 0.0, sy = 0.0;
        windowCentroidSums(toX, toY, toV, lit, cx, cy, inv, weight.data(), sum, sx, sy);
        if (!(sum > 0.0)) return;
        const double nx = sx / sum, ny = sy / sum;
        const double step = std::hypot(nx - cx, ny - cy);
        cx = nx;
        cy = ny;
        if (step < 1e-3) break;
    }
    x = cx;
    y = cy;
}

namespace {

// The order of the core search's pieces over several threads (see findCoreStars). Group g's
// searches (chunks 0 .. chunks(g) - 1) may start once group g - inFlight is confirmed; once they
// are done and group g - 1 is confirmed, its fresh searches (as many chunks, none for group 0);
// once those are done, its confirmation. Confirmations run one at a time, in order. Each thread calls
// run() and returns once every group is confirmed, or once a piece failed (the failure is rethrown
// by the thread it happened on; the others stop).
class CoreSearchSchedule {
public:
    CoreSearchSchedule(size_t groups, size_t inFlight, std::function<size_t(size_t)> chunks)
        : groups_(groups), inFlight_(inFlight), chunks_(std::move(chunks)), searched_(groups, 0) {}

    template <class Search, class Fresh, class Confirm>
    void run(const Search& search, const Fresh& fresh, const Confirm& confirm) {
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            if (failed_ || confirmed_ == groups_) return;
            const size_t g = confirmed_; // the group to confirm next
            const bool searched = searched_[g] == chunks_(g);
            const size_t freshChunks = g > 0 ? chunks_(g) : 0;
            if (searched && !confirming_ && freshDone_ == freshChunks) {
                confirming_ = true;
                attempt(lock, [&] { confirm(g); });
                confirming_ = false;
                ++confirmed_;
                freshNext_ = freshDone_ = 0;
                ready_.notify_all();
                continue;
            }
            if (searched && freshNext_ < freshChunks) {
                const size_t chunk = freshNext_++;
                attempt(lock, [&] { fresh(g, chunk); });
                if (++freshDone_ == freshChunks) ready_.notify_all();
                continue;
            }
            if (nextGroup_ < groups_ && nextGroup_ < confirmed_ + inFlight_) {
                const size_t sg = nextGroup_, chunk = nextChunk_;
                if (++nextChunk_ == chunks_(sg)) {
                    ++nextGroup_;
                    nextChunk_ = 0;
                }
                attempt(lock, [&] { search(sg, chunk); });
                if (++searched_[sg] == chunks_(sg)) ready_.notify_all();
                continue;
            }
            ready_.wait(lock);
        }
    }

private:
    // Runs a piece without the lock and takes it again; a failure stops every thread.
    template <class Piece> void attempt(std::unique_lock<std::mutex>& lock, const Piece& piece) {
        lock.unlock();
        try {
            piece();
        } catch (...) {
            lock.lock();
            failed_ = true;
            ready_.notify_all();
            throw;
        }
        lock.lock();
    }

    const size_t groups_;
    const size_t inFlight_; // groups searched or being searched but not yet confirmed, at most
    const std::function<size_t(size_t)> chunks_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::vector<size_t> searched_; // finished searches of each group
    size_t confirmed_ = 0;         // groups confirmed
    bool confirming_ = false;
    size_t freshNext_ = 0, freshDone_ = 0; // fresh searches of group confirmed_ handed out, finished
    size_t nextGroup_ = 0, nextChunk_ = 0; // the next search to hand out
    bool failed_ = false;
};

} // namespace

std::vector<CoreStar> findCoreStars(const LikenessField& field, std::span<const size_t> candidates,
                                    double fwhm, std::vector<uint8_t>& taken, ClearanceTest& clear,
                                    PeakLevels* kept) {
    std::vector<CoreStar> out;
    if (!(fwhm > 0.0) || field.width < 1 || field.height < 1) return out;
    const int w = field.width, h = field.height;
    const size_t n = size_t(w) * size_t(h);
    const float* r = field.residual;
    const int ringIn = int(std::ceil(1.5 * fwhm + 2.0)), ringOut = ringIn + 2;
    // The rows above and below a peak whose pixels a typical star's core reaches.
    constexpr int kAskRows = 4;
    // No flood reaches farther than `cap` from its peak, so the marks of what a flood has visited live
    // in a square around the peak instead of in an image-sized plane, which cost a clearing of the
    // whole plane on every detection. A radius too large for that square keeps the plane.
    const double cap = std::max(double(field.maxRadius), 1.0);
    const int R = int(std::ceil(cap));
    const size_t side = 2 * size_t(R) + 1;
    const bool square = side <= n / side;
    // Each peak's search reads `taken` only within a box it records (never farther than the
    // largest radius and a pixel from its peak), and marks only its star's pixels: the peaks are
    // searched side by side in groups, against the marks as they were before the group, and a
    // search whose box a star of the group before it marked (so that it may have changed) is done
    // again, in order. The stars are thus those of one search after another, brightest first.
    // The marks of what a flood has visited, the flood's own lists.
    struct Scratch {
        std::vector<uint32_t> stamp;
        uint32_t generation = 0;
        std::vector<size_t> stack, core, clippedCore;
        std::vector<int32_t> plateauBasins;
    };
    auto makeScratch = [&](Scratch& s) {
        if (square)
            s.stamp.assign(side * side, 0);
        else
            detail::assignOnHugePages(s.stamp, n, uint32_t(0)); // plane-sized: on huge pages
    };
    // What one peak's search found: a star, and whether its centre is windowed (with the level
    // it stands on and the window's FWHM); and the box of the pixels whose marks it read.
    struct Found {
        CoreStar star;
        bool windowed = false;
        double pedestal = 0.0, windowFwhm = 0.0;
        int readX0 = 0, readY0 = 0, readX1 = -1, readY1 = -1;
    };
    // The stars whose centre is windowed: their index, the level they stand on and the window's FWHM.
    struct Windowed {
        size_t star;
        double pedestal, fwhm;
    };
    std::vector<Windowed> windowed;

    // The level each peak stands on and the scatter around it read nothing the search below
    // changes: worked out side by side first, for the peaks not yet taken, and with them the
    // clearance of those below the floor as set.
    struct Level {
        double pedestal = 0.0, sigma = 0.0;
        bool standing = false; // far enough above the level to be judged
    };
    std::vector<Level> levels(candidates.size());
    const double k = std::max(double(field.threshold), 0.0);
    if (kept) kept->useRing(ringIn, ringOut);
    // 0: not asked, 1: measured here, 2: too few ring pixels here.
    std::vector<uint8_t> measured(kept ? candidates.size() : 0, 0);
    detail::runChunks(
        candidates.size(), 256, detail::workerCount(candidates.size() * 4096), [&](size_t b, size_t e) {
            std::vector<float> around;
            for (size_t i = b; i < e; ++i) {
                const size_t p = candidates[i];
                if (p >= n || taken[p]) continue;
                Level& l = levels[i];
                if (const PeakLevels::Level* known = kept ? kept->find(p) : nullptr) {
                    if (!(known->sigma >= 0.0)) continue;
                    l.pedestal = known->pedestal;
                    l.sigma = known->sigma;
                } else {
                    if (kept) measured[i] = 2;
                    gatherRing(r, w, h, int(p % size_t(w)), int(p / size_t(w)), ringIn, ringOut, around);
                    if (around.size() < 8) continue;
                    l.pedestal = median(around, 0.5);
                    l.sigma = std::max(median(around, 0.8413) - l.pedestal, 1e-5);
                    if (kept) measured[i] = 1;
                }
                const double peak = double(r[p]) - l.pedestal;
                l.standing = peak > 0.0 && !(peak < k * l.sigma);
            }
        });
    // The new levels are kept beside the search below, which reads only `levels` (see Aside): a
    // first detection measures every candidate, and their sort held the other cores up.
    std::optional<detail::Aside> levelsKept;
    if (kept)
        levelsKept.emplace(
            detail::Aside::worthAThread(candidates.size() -
                                        size_t(std::count(measured.begin(), measured.end(), uint8_t(0)))),
            [&] {
                std::vector<PeakLevels::Level> fresh;
                for (size_t i = 0; i < candidates.size(); ++i)
                    if (measured[i] == 1)
                        fresh.push_back({candidates[i], levels[i].pedestal, levels[i].sigma});
                    else if (measured[i] == 2)
                        fresh.push_back({candidates[i], 0.0, -1.0});
                kept->keep(fresh, 4 * candidates.size() + 65536);
            });
    {
        std::vector<size_t> faint;
        for (size_t i = 0; i < candidates.size(); ++i)
            if (levels[i].standing && r[candidates[i]] < field.minBrightness) faint.push_back(candidates[i]);
        clear.answer(faint, detail::workerCount(faint.size() * 65536));
    }

    // A search may run while the stars of the group before it are marked (below): the marks are
    // read and written as atomics, and a search that read a mark of that group is done again.
    const auto isTaken = [&](size_t t) {
        return std::atomic_ref<uint8_t>(taken[t]).load(std::memory_order_relaxed) != 0;
    };
    // The search of candidate ci against the marks in `taken`, which it only reads: true when
    // it finds a star.
    auto examine = [&](size_t ci, Scratch& s, Found& found) -> bool {
        const size_t p = candidates[ci];
        std::vector<uint32_t>& stamp = s.stamp;
        uint32_t& generation = s.generation;
        std::vector<size_t>&stack = s.stack, &core = s.core, &clippedCore = s.clippedCore;
        std::vector<int32_t>& plateauBasins = s.plateauBasins;
        found.windowed = false;
        const int px = int(p % size_t(w)), py = int(p / size_t(w));
        found.readX0 = found.readX1 = px;
        found.readY0 = found.readY1 = py;
        auto readAt = [&](int tx, int ty) {
            found.readX0 = std::min(found.readX0, tx);
            found.readX1 = std::max(found.readX1, tx);
            found.readY0 = std::min(found.readY0, ty);
            found.readY1 = std::max(found.readY1, ty);
        };
        if (!levels[ci].standing || isTaken(p)) return false;
        const double pedestal = levels[ci].pedestal;
        const double sigma = levels[ci].sigma;
        const double peak = double(r[p]) - pedestal;
        if (r[p] < field.minBrightness && !clear(p)) return false;
        const double low = std::max(0.4 * k * sigma, 1e-6);
        const double high = std::max(k * sigma, low + 1e-6);
        // The rows of a star's core lie a whole row of each plane apart, in cache lines no earlier
        // search brought in, and the floods below wait for each in turn: the lines of the rows
        // around the peak are asked for at once, so that their reads overlap.
        for (int y = std::max(py - kAskRows, 0); y <= std::min(py + kAskRows, h - 1); ++y) {
            const size_t row = size_t(y) * size_t(w);
            const size_t x0 = row + size_t(std::max(px - kAskRows, 0)),
                         x1 = row + size_t(std::min(px + kAskRows, w - 1));
            for (const size_t q : {x0, x1}) {
                __builtin_prefetch(r + q);
                __builtin_prefetch(field.basin + q);
                __builtin_prefetch(field.brightest + q);
                __builtin_prefetch(taken.data() + q);
            }
        }

        // The mark of pixel t at (tx, ty), within cap of the peak when the marks are a square.
        auto markOf = [&](size_t t, int tx, int ty) -> uint32_t& {
            return square ? stamp[size_t(ty - py + R) * side + size_t(tx - px + R)] : stamp[t];
        };
        auto flood = [&](auto accept, double limit, std::vector<size_t>& into) {
            ++generation;
            into.clear();
            // The stack holds each pixel's column and row (the row in the upper half), not its
            // index: the index is a multiplication away, the column and row of an index a division.
            auto at = [](int x, int y) { return size_t(uint32_t(y)) << 32 | uint32_t(x); };
            stack.assign(1, at(px, py));
            markOf(p, px, py) = generation;
            const double within = limit <= cap ? limit : cap;
            const double limit2 = within * within;
            while (!stack.empty()) {
                const int qx = int(uint32_t(stack.back())), qy = int(stack.back() >> 32);
                stack.pop_back();
                const size_t q = size_t(qy) * size_t(w) + size_t(qx);
                into.push_back(q);
                auto visit = [&](size_t t, int tx, int ty) {
                    // Farther than the limit first: the pixel may lie outside the square.
                    if (double(tx - px) * (tx - px) + double(ty - py) * (ty - py) > limit2) return;
                    uint32_t& mark = markOf(t, tx, ty);
                    if (mark == generation) return;
                    readAt(tx, ty);
                    if (isTaken(t)) return;
                    if (!accept(q, t)) return;
                    mark = generation;
                    stack.push_back(at(tx, ty));
                };
                if (qx + 1 < w) visit(q + 1, qx + 1, qy);
                if (qx > 0) visit(q - 1, qx - 1, qy);
                if (qy + 1 < h) visit(q + size_t(w), qx, qy + 1);
                if (qy > 0) visit(q - size_t(w), qx, qy - 1);
            }
        };
        // A clipped peak: the clipped pixels joined to it tell how bright it really is.
        int clipped = 0;
        const float top = field.brightest[p];
        if (top >= kClippedShare * field.top) {
            flood([&](size_t, size_t t) { return field.brightest[t] >= kPlateau * top; }, cap, clippedCore);
            clipped = clippedTop(field, clippedCore, top);
        }
        // A flat top that runs on into a star found before is a piece of it:
        // only a whole one is judged as this star's.
        bool whole = clipped > 0;
        for (size_t k = 0; whole && k < clippedCore.size(); ++k) {
            const size_t q = clippedCore[k];
            const int qx = int(q % size_t(w)), qy = int(q / size_t(w));
            for (const int d : {0, 1, 2, 3}) {
                const int tx = qx + (d == 0) - (d == 1), ty = qy + (d == 2) - (d == 3);
                if (tx < 0 || ty < 0 || tx >= w || ty >= h) continue;
                const size_t t = size_t(ty) * size_t(w) + size_t(tx);
                readAt(tx, ty);
                if (isTaken(t) && field.brightest[t] >= kPlateau * top) whole = false;
            }
        }
        // A plateau reaching the ring the pedestal came from: the ring lies
        // inside the star's clipped core and says nothing of the level around
        // it. Such a disc is the clipped stars' own (findClippedStars).
        bool inside = false;
        const bool atClip = clipped > 0 && top >= kPlateau * field.clip;
        for (size_t k = 0; atClip && !inside && k < clippedCore.size(); ++k) {
            const int qx = int(clippedCore[k] % size_t(w)) - px, qy = int(clippedCore[k] / size_t(w)) - py;
            inside = qx * qx + qy * qy >= ringIn * ringIn;
        }
        if (inside) return false;
        // A flat top's light above a background blurred from it rises towards
        // its rim, so its basins are many: all of them are this one star's
        // (one star, not a star per piece of its rim).
        plateauBasins.assign(1, field.basin[p]);
        if (whole) {
            for (const size_t q : clippedCore)
                if (field.basin[q] >= 0) plateauBasins.push_back(field.basin[q]);
            std::sort(plateauBasins.begin(), plateauBasins.end());
            plateauBasins.erase(std::unique(plateauBasins.begin(), plateauBasins.end()), plateauBasins.end());
        }
        const double reach = std::min(starReach(peak, clipped, fwhm, low), cap);
        // The light falling away from the peak, above the low level.
        flood(
            [&](size_t, size_t t) {
                return (field.basin[t] == field.basin[p] ||
                        (whole &&
                         std::binary_search(plateauBasins.begin(), plateauBasins.end(), field.basin[t]))) &&
                       double(r[t]) - pedestal > low;
            },
            reach, core);
        RegionShape shape = measureShape(field, core, pedestal);
        // The flat top joined to the peak is the star's, wherever its grain put the peak.
        if (whole) shape.clippedPixels = std::max(shape.clippedPixels, clipped);
        // A bright star of a stretched photograph may be wider at half its
        // peak than its profile's point shows; standing far above a quiet
        // level around it, round and within the bright stars' width, it is one.
        const bool alone = peak >= kAloneContrast * sigma && shape.elongation <= kMaxElongation &&
                           shape.fwhm <= kMaxBrightFwhmRatio * fwhm &&
                           shape.radius <= starReach(shape.peak, shape.clippedPixels, fwhm, low);
        if (!(alone || looksLikeStar(shape, fwhm, low)) || shape.radius > kReachShare * reach) return false;
        if (r[p] < field.minBrightness && !looksLikeFaintStar(shape, fwhm)) return false;

        CoreStar star;
        star.peakIndex = p;
        star.pedestal = float(pedestal);
        star.low = float(low);
        star.high = float(high);
        const double keep2 = kReachShare * reach * kReachShare * reach;
        double sum = 0.0, sx = 0.0, sy = 0.0;
        PixelPlace place{size_t(w)};
        for (const size_t q : core) {
            int qx = 0, qy = 0;
            place.of(q, qx, qy);
            if (double(qx - px) * (qx - px) + double(qy - py) * (qy - py) > keep2) continue;
            star.pixels.push_back(q);
            const double v = double(r[q]) - pedestal;
            sum += v;
            sx += v * qx;
            sy += v * qy;
        }
        if (!(sum > 0.0)) return false;
        std::sort(star.pixels.begin(), star.pixels.end());
        star.x = double(px);
        star.y = double(py);
        if (whole) {
            // The centre of a clipped star is the centre of its clipped core
            // (its light above the background blurred from it is lowest there).
            double cx = 0.0, cy = 0.0;
            for (const size_t q : clippedCore) {
                cx += double(q % size_t(w));
                cy += double(q / size_t(w));
            }
            star.x = cx / double(clippedCore.size());
            star.y = cy / double(clippedCore.size());
        } else {
            // Its centre reads only its own pixels, which nothing later changes: worked out below.
            found.windowed = true;
            found.pedestal = pedestal;
            found.windowFwhm = std::max(shape.fwhm, fwhm);
        }
        star.brightness = float(peak);
        found.star = std::move(star);
        return true;
    };
    auto keep = [&](Found& found) {
        for (const size_t q : found.star.pixels)
            std::atomic_ref<uint8_t>(taken[q]).store(1, std::memory_order_relaxed);
        if (found.windowed) windowed.push_back({out.size(), found.pedestal, found.windowFwhm});
        out.push_back(std::move(found.star));
    };

    Scratch serial;
    makeScratch(serial);
    const int threads = square ? detail::workerCount(candidates.size() * 4096) : 1;
    if (threads <= 1) {
        Found found;
        for (size_t ci = 0; ci < candidates.size(); ++ci)
            if (examine(ci, serial, found)) keep(found);
    } else {
        // Which group last marked a pixel of each tile of 8 x 8 pixels.
        constexpr int kTileShift = 3;
        const int tilesX = (w + 7) >> kTileShift, tilesY = (h + 7) >> kTileShift;
        std::vector<uint32_t> markedBy(size_t(tilesX) * size_t(tilesY), 0);
        // Whether a star of the groups whose marks carry the numbers first .. last marked a tile of
        // the box whose marks a search read.
        auto touched = [&](const Found& f, uint32_t first, uint32_t last) {
            const int tx0 = f.readX0 >> kTileShift, tx1 = f.readX1 >> kTileShift;
            const int ty0 = f.readY0 >> kTileShift, ty1 = f.readY1 >> kTileShift;
            for (int ty = ty0; ty <= ty1; ++ty)
                for (int tx = tx0; tx <= tx1; ++tx) {
                    const uint32_t by = markedBy[size_t(ty) * size_t(tilesX) + size_t(tx)];
                    if (by >= first && by <= last) return true;
                }
            return false;
        };
        // Small groups: a group's searches are done again for what its own stars and those of the
        // groups searched beside it changed, and fewer stars change less (in groups of 1024 a photograph's
        // core search did one search in six again, in groups of 256 one in fourteen). Small pieces
        // of a group: a thread comes back for the fresh searches a confirmation waits for sooner
        // (a threshold step's confirmations waited a fifth less with eight searches a piece than
        // with sixteen; with four the handing out cost more than it saved).
        constexpr size_t kGroup = 256, kGrain = 8;
        // Groups searched ahead of the one being confirmed, each with its results. With one group
        // ahead, the threads ran out of searches while a confirmation and the fresh searches after
        // it ran (a threshold step's threads waited two fifths of the search): a second one keeps
        // them busy, for a few more searches done again.
        constexpr size_t kInFlight = 3;
        std::array<std::vector<Found>, kInFlight> results;
        std::array<std::vector<uint8_t>, kInFlight> starFound;
        for (size_t k = 0; k < kInFlight; ++k) {
            results[k].resize(kGroup);
            starFound[k].assign(kGroup, 0);
        }
        const size_t groups = (candidates.size() + kGroup - 1) / kGroup;
        const auto countOf = [&](size_t g) { return std::min(kGroup, candidates.size() - g * kGroup); };
        const auto chunksOf = [&](size_t g) { return (countOf(g) + kGrain - 1) / kGrain; };
        const auto search = [&](size_t g, size_t chunk, Scratch& s) {
            if (s.stamp.empty()) makeScratch(s);
            const size_t b = chunk * kGrain, e = std::min(countOf(g), b + kGrain);
            for (size_t i = b; i < e; ++i)
                starFound[g % kInFlight][i] = examine(g * kGroup + i, s, results[g % kInFlight][i]) ? 1 : 0;
        };
        // Group g was searched against every mark of the groups before g - kInFlight + 1 and some of
        // the later groups' before g (group j's marks carry the number j + 1). Once g - 1 is
        // confirmed, a search of g that read a tile one of those later groups marked is done again,
        // side by side, against the marks of every group before g, which nothing changes until they
        // are all done.
        const auto fresh = [&](size_t g, size_t chunk, Scratch& s) {
            if (s.stamp.empty()) makeScratch(s);
            const size_t b = chunk * kGrain, e = std::min(countOf(g), b + kGrain);
            const uint32_t first = uint32_t(g + 2 > kInFlight ? g + 2 - kInFlight : 1);
            for (size_t i = b; i < e; ++i)
                if (touched(results[g % kInFlight][i], first, uint32_t(g)))
                    starFound[g % kInFlight][i] =
                        examine(g * kGroup + i, s, results[g % kInFlight][i]) ? 1 : 0;
        };
        // The stars of group g in order; its marks carry the number g + 1 (0: none). Each search
        // has seen every mark of the groups before g: one that read a tile a star of its own group
        // before it marked is done again.
        const auto confirm = [&](size_t g) {
            const uint32_t group = uint32_t(g + 1);
            std::vector<Found>& res = results[g % kInFlight];
            for (size_t i = 0; i < countOf(g); ++i) {
                bool isStar = starFound[g % kInFlight][i] != 0;
                if (touched(res[i], group, group)) isStar = examine(g * kGroup + i, serial, res[i]);
                if (!isStar) continue;
                // The star's pixels are in raster order: their rows and columns without a division
                // each (this runs on one thread while the others wait for it).
                PixelPlace place{size_t(w)};
                for (const size_t q : res[i].star.pixels) {
                    int qx = 0, qy = 0;
                    place.of(q, qx, qy);
                    markedBy[size_t(qy >> kTileShift) * size_t(tilesX) + size_t(qx >> kTileShift)] = group;
                }
                keep(res[i]);
            }
        };
        // Every thread takes what is ready, the next confirmation first, then the fresh searches it
        // waits for, then the next chunk of searches: nobody waits for a whole pass to end before
        // the next begins, and the confirmations, one after the other, redo only what their own
        // group's stars changed.
        CoreSearchSchedule plan(groups, kInFlight, chunksOf);
        detail::runBlocks(size_t(threads), threads, [&](size_t) {
            Scratch own; // made at its first search
            plan.run([&](size_t g, size_t chunk) { search(g, chunk, own); },
                     [&](size_t g, size_t chunk) { fresh(g, chunk, own); }, [&](size_t g) { confirm(g); });
        });
    }
    detail::runChunks(
        windowed.size(), 64, detail::workerCount(windowed.size() * 16384), [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) {
                CoreStar& star = out[windowed[i].star];
                windowedCentroid(field, star.pixels, windowed[i].pedestal, windowed[i].fwhm, star.x, star.y);
            }
        });
    if (levelsKept) levelsKept->wait();
    return out;
}

float clipLevel(const float* brightest, int width, int height, int threads) {
    const int rows = std::max(height - 1, 0);
    const int parts = std::max(1, std::min(std::max(threads, 1) * 4, rows));
    // The largest of the bands' largest (a NaN is never taken): the same whatever the split.
    std::vector<float> clips(size_t(parts), 0.0f);
    detail::runBlocks(size_t(parts), threads, [&](size_t b) {
        const int y0 = int(int64_t(b) * rows / parts), y1 = int(int64_t(b + 1) * rows / parts);
        clips[b] = clipLevelOfRows(brightest, width, height, y0, y1, 0.0f);
    });
    float clip = 0.0f;
    for (const float c : clips) clip = std::max(clip, c);
    return clip;
}

float clipLevelOfRows(const float* brightest, int width, int height, int y0, int y1, float clip) {
    const size_t w = size_t(std::max(width, 0));
    y1 = std::min(y1, height - 1); // the last row has no row below it
    for (int y = std::max(y0, 0); y < y1; ++y) {
        const float* row = brightest + size_t(y) * w;
        const float* next = row + w;
        for (size_t x = 0; x + 1 < w; ++x)
            clip = std::max(clip, std::min(std::min(row[x], row[x + 1]), std::min(next[x], next[x + 1])));
    }
    return clip;
}

std::vector<ClippedDisc> clippedDiscs(const LikenessField& field) {
    std::vector<ClippedDisc> out;
    if (field.width < 3 || field.height < 3 || !(field.clip > 0.0f)) return out;
    const int w = field.width, h = field.height;
    const size_t n = size_t(w) * size_t(h);
    const float clip = kPlateau * field.clip;
    const float* b = field.brightest;
    // Rows holding plateau pixels: the passes below change nothing elsewhere (every distance there is
    // 0), and a photograph has few of them. A row's scan ends with the block of its first plateau
    // pixel (blocks of a fixed count, which the compiler turns into vector compares).
    std::vector<uint8_t> plateauRow(size_t(h), 0);
    detail::forRowBands(h, n, [&](int y0, int y1) {
        constexpr size_t kBlock = 64;
        const size_t across = size_t(w);
        for (int y = y0; y < y1; ++y) {
            const float* const row = b + size_t(y) * across;
            bool any = false;
            size_t x = 0;
            for (; x + kBlock <= across && !any; x += kBlock)
                for (size_t k = 0; k < kBlock; ++k) any |= row[x + k] >= clip;
            for (; x < across && !any; ++x) any = row[x] >= clip;
            plateauRow[size_t(y)] = any ? 1 : 0;
        }
    });
    if (std::find(plateauRow.begin(), plateauRow.end(), 1) == plateauRow.end()) return out;
    // Distance (in 3-4 chamfer steps) of every plateau pixel from the
    // plateau's edge; 0 off the plateau. The passes below read the rows of plateau and the rows next
    // to them alone: only those are written (a fifth of a photograph's rows held plateau, and the
    // whole plane was as many fresh pages again), by bands of rows side by side (its pages are
    // first touched there too, rather than all on one thread).
    std::unique_ptr<uint16_t[]> distance(new uint16_t[n]);
    uint16_t* const dist = distance.get();
    const auto readRow = [&](int y) {
        return plateauRow[size_t(y)] || (y > 0 && plateauRow[size_t(y - 1)]) ||
               (y + 1 < h && plateauRow[size_t(y + 1)]);
    };
    detail::forRowBands(h, n, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            if (!readRow(y)) continue;
            const size_t row = size_t(y) * size_t(w);
            for (size_t i = row; i < row + size_t(w); ++i)
                dist[i] = b[i] >= clip ? uint16_t(std::numeric_limits<uint16_t>::max() / 2) : uint16_t(0);
        }
    });
    // A row without plateau keeps its distances 0, and the passes read no farther than the next row:
    // each run of plateau rows between such rows is measured on its own, side by side, with the
    // operations the passes over the whole plane give it, in their order.
    std::vector<std::pair<int, int>> runs; // rows [first, end) of each run
    size_t runRows = 0;
    for (int y = 0; y < h; ++y)
        if (plateauRow[size_t(y)]) {
            if (runs.empty() || runs.back().second != y) runs.emplace_back(y, y);
            runs.back().second = y + 1;
            ++runRows;
        }
    auto relax = [&](size_t i, int x, int y, int dx, int dy, uint16_t step) {
        const int xx = x + dx, yy = y + dy;
        const uint16_t d =
            (xx < 0 || yy < 0 || xx >= w || yy >= h) ? 0 : dist[size_t(yy) * size_t(w) + size_t(xx)];
        if (uint16_t(d + step) < dist[i]) dist[i] = uint16_t(d + step);
    };
    // Disc centres: peaks of the distance at least two pixels deep, the
    // deepest first; a peak inside an earlier disc is that disc's.
    const int maxR = std::max(field.maxRadius, 1);
    std::vector<std::vector<size_t>> runPeaks(runs.size());
    detail::runChunks(runs.size(), 1, detail::workerCount(runRows * size_t(w)), [&](size_t rb, size_t re) {
        for (size_t r = rb; r < re; ++r) {
            const int first = runs[r].first, end = runs[r].second;
            for (int y = first; y < end; ++y)
                for (int x = 0; x < w; ++x) {
                    const size_t i = size_t(y) * size_t(w) + size_t(x);
                    if (!dist[i]) continue;
                    relax(i, x, y, -1, 0, 3);
                    relax(i, x, y, 0, -1, 3);
                    relax(i, x, y, -1, -1, 4);
                    relax(i, x, y, 1, -1, 4);
                }
            for (int y = end - 1; y >= first; --y)
                for (int x = w - 1; x >= 0; --x) {
                    const size_t i = size_t(y) * size_t(w) + size_t(x);
                    if (!dist[i]) continue;
                    relax(i, x, y, 1, 0, 3);
                    relax(i, x, y, 0, 1, 3);
                    relax(i, x, y, 1, 1, 4);
                    relax(i, x, y, -1, 1, 4);
                }
            // The run's peaks in raster order, once its own distances are final (those next to it
            // are 0 whatever the other runs do).
            for (int y = std::max(first, 1); y < std::min(end, h - 1); ++y)
                for (int x = 1; x + 1 < w; ++x) {
                    const size_t i = size_t(y) * size_t(w) + size_t(x);
                    const uint16_t d = dist[i];
                    if (d < 6 || d > 3 * maxR) continue;
                    bool top = true;
                    for (int dy = -1; dy <= 1 && top; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            if (dist[size_t(y + dy) * size_t(w) + size_t(x + dx)] > d) top = false;
                    if (top) runPeaks[r].push_back(i);
                }
        }
    });
    std::vector<size_t> peaks;
    for (const std::vector<size_t>& found : runPeaks) peaks.insert(peaks.end(), found.begin(), found.end());
    std::stable_sort(peaks.begin(), peaks.end(), [&](size_t a, size_t c) { return dist[a] > dist[c]; });
    for (const size_t p : peaks) {
        const int px = int(p % size_t(w)), py = int(p / size_t(w));
        bool inside = false;
        for (const ClippedDisc& d : out) {
            const int dx = int(d.index % size_t(w)) - px, dy = int(d.index / size_t(w)) - py;
            inside = inside || std::hypot(double(dx), double(dy)) <= d.radius + 0.5;
        }
        if (!inside) out.push_back({p, double(dist[p]) / 3.0});
    }
    return out;
}

std::vector<CoreStar> findClippedStars(const LikenessField& field, std::span<const ClippedDisc> discs,
                                       double fwhm, float sky, std::vector<uint8_t>& taken) {
    std::vector<CoreStar> out;
    if (!(fwhm > 0.0) || !(field.clip > sky)) return out;
    const int w = field.width, h = field.height;
    const float* b = field.brightest;
    const float plateauLevel = kPlateau * field.clip;
    std::vector<float> ring;
    std::vector<const ClippedDisc*> near;
    for (const ClippedDisc& disc : discs) {
        const size_t p = disc.index;
        const int px = int(p % size_t(w)), py = int(p / size_t(w));
        const double r = disc.radius;
        // Already a star's: most of the disc taken.
        const int ri = int(std::ceil(r));
        int inDisc = 0, takenInDisc = 0;
        for (int y = std::max(py - ri, 0); y <= std::min(py + ri, h - 1); ++y)
            for (int x = std::max(px - ri, 0); x <= std::min(px + ri, w - 1); ++x)
                if ((x - px) * (x - px) + (y - py) * (y - py) <= r * r) {
                    ++inDisc;
                    takenInDisc += taken[size_t(y) * size_t(w) + size_t(x)] ? 1 : 0;
                }
        if (2 * takenInDisc >= inDisc) continue;
        // The light around the disc must fall well below the clip.
        // (Beyond the halo a clipped core of radius r implies: about as far again.)
        const int ringIn = int(std::ceil(2.0 * r + fwhm + 2.0)), ringOut = ringIn + 2;
        gatherRing(b, w, h, px, py, ringIn, ringOut, ring);
        if (ring.size() < 8) continue;
        const double around = median(ring, 0.5);
        if (around > double(field.clip) - kClippedFall * double(field.clip - sky)) continue;
        // ... and off the plateau on every side: each of a number of rays
        // from the centre leaves the plateau before the ring (it may meet a
        // neighbour's clipped core beyond); one along a ridge never does.
        bool fallsAllRound = true;
        for (int k = 0; k < kFallRays && fallsAllRound; ++k) {
            const double a = 2.0 * kPi * k / kFallRays, ca = std::cos(a), sa = std::sin(a);
            bool leaves = false;
            for (int d = int(r); d <= ringOut && !leaves; ++d) {
                const int x = px + int(std::lround(d * ca)), y = py + int(std::lround(d * sa));
                leaves =
                    x < 0 || y < 0 || x >= w || y >= h || b[size_t(y) * size_t(w) + size_t(x)] < plateauLevel;
            }
            fallsAllRound = leaves;
        }
        if (!fallsAllRound) continue;

        // The star: the untaken pixels of the disc and a rim of its light.
        gatherRing(field.residual, w, h, px, py, ringIn, ringOut, ring);
        const double pedestal = median(ring, 0.5);
        const double sigma = std::max(median(ring, 0.8413) - pedestal, 1e-5);
        const double k = std::max(double(field.threshold), 0.0);
        CoreStar star;
        star.peakIndex = p;
        star.pedestal = float(pedestal);
        star.low = float(std::max(0.4 * k * sigma, 1e-6));
        star.high = float(std::max(k * sigma, double(star.low) + 1e-6));
        const double reach = r + 1.0 + 0.5 * fwhm;
        const int re = int(std::ceil(reach));
        // Discs near enough to share pixels: each pixel goes to the disc
        // whose edge it lies nearest.
        near.clear();
        for (const ClippedDisc& other : discs) {
            if (other.index == p) continue;
            const int ox = int(other.index % size_t(w)), oy = int(other.index / size_t(w));
            if (std::hypot(double(ox - px), double(oy - py)) < reach + other.radius + 1.0 + 0.5 * fwhm)
                near.push_back(&other);
        }
        auto ownsPixel = [&](int x, int y) {
            const double mine = std::hypot(double(x - px), double(y - py)) - r;
            for (const ClippedDisc* o : near) {
                const int ox = int(o->index % size_t(w)), oy = int(o->index / size_t(w));
                if (std::hypot(double(x - ox), double(y - oy)) - o->radius < mine) return false;
            }
            return true;
        };
        float peak = 0.0f;
        double cx = 0.0, cy = 0.0, dx = 0.0, dy = 0.0;
        int plateau = 0, inDiscPlateau = 0;
        for (int y = std::max(py - re, 0); y <= std::min(py + re, h - 1); ++y)
            for (int x = std::max(px - re, 0); x <= std::min(px + re, w - 1); ++x) {
                const size_t q = size_t(y) * size_t(w) + size_t(x);
                const double d2 = double((x - px) * (x - px) + (y - py) * (y - py));
                if (d2 <= (r + 1.0) * (r + 1.0) && b[q] >= plateauLevel && ownsPixel(x, y)) {
                    // The disc's own clipped core, whoever took pixels of it.
                    dx += x;
                    dy += y;
                    ++inDiscPlateau;
                }
                if (taken[q] || d2 > reach * reach) continue;
                if (double(field.residual[q]) - pedestal <= double(star.low) || !ownsPixel(x, y)) continue;
                star.pixels.push_back(q);
                peak = std::max(peak, float(double(field.residual[q]) - pedestal));
                if (b[q] >= plateauLevel) {
                    cx += x;
                    cy += y;
                    ++plateau;
                }
            }
        if (star.pixels.empty() || plateau == 0) continue;
        // A star's core stands above the background blurred from the
        // photograph by a good share of its fall to the ring around it; the
        // blur follows a broad clipped sheet of nebula.
        if (double(peak) < kClippedFall * (double(field.clip) - around)) continue;
        for (const size_t q : star.pixels) taken[q] = 1;
        // The centre of a clipped star is the centre of its clipped core (the
        // light above its surroundings is lowest there, where the background
        // blurred from the star itself is highest).
        star.x = inDiscPlateau ? dx / inDiscPlateau : cx / plateau;
        star.y = inDiscPlateau ? dy / inDiscPlateau : cy / plateau;
        star.brightness = peak;
        out.push_back(std::move(star));
    }
    return out;
}

} // namespace lve::stars_detail
