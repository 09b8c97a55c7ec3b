// Star-likeness of detected regions and the stars found inside regions that
// are not stars; see lv_stars_likeness.h.
#include "lv_stars_likeness.h"

#include "lv_engine_buffers.h"

#include <algorithm>
#include <cmath>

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
// Profile of the reach test: a Moffat profile of this beta, wider in its wings
// than a Gaussian, as real stars are.
constexpr double kMoffatBeta = 1.5;
// A core may fill no more of the disc its peak allows than this (by radius):
// a star stops well inside it, nebula runs to its edge.
constexpr double kReachShare = 0.75;
// Fewer compact round detections than this and the field's stars are not
// known well enough to judge anything by them.
constexpr size_t kLeastTypical = 8;
// A photograph clips its bright stars at its top level, or a stretch flattens
// them a little below it: a star is clipped when its brightest pixels form a
// plateau (this many within 2 % of its top) at least half as bright as the
// photograph's top.
constexpr float kPlateau = 0.98f;
constexpr int kLeastPlateau = 5;
constexpr float kClippedShare = 0.5f;

double median(std::vector<float>& v, double fraction) {
    const size_t k = std::min(v.size() - 1, size_t(double(v.size()) * fraction));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return v[k];
}

} // namespace

int clippedTop(const LikenessField& field, std::span<const size_t> pixels, float top) {
    if (!(top >= kClippedShare * field.top)) return 0;
    int count = 0;
    for (const size_t p : pixels) count += field.brightest[p] >= kPlateau * top ? 1 : 0;
    return count >= kLeastPlateau ? count : 0;
}

RegionShape measureShape(const LikenessField& field, std::span<const size_t> pixels, double pedestal) {
    RegionShape s;
    if (pixels.empty()) return s;
    const size_t w = size_t(field.width);
    double peak = -INFINITY;
    float top = 0.0f;
    for (const size_t p : pixels) {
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
    double n = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (const size_t p : pixels) {
        if (double(field.residual[p]) - pedestal < 0.5 * peak) continue;
        const double x = double(p % w), y = double(p / w);
        n += 1.0;
        sx += x;
        sy += y;
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
    }
    if (n < 1.0) return s;
    s.fwhm = 2.0 * std::sqrt(n / kPi);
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
        if (s.clippedPixels == 0 && s.elongation <= 1.5 && s.peak >= detectAbovePedestal && s.fwhm > 0.0)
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

bool looksLikeStar(const RegionShape& shape, double fwhm, double level) {
    if (!(fwhm > 0.0)) return true; // the field's stars are unknown: nothing to judge by
    if (shape.elongation > kMaxElongation) return false;
    if (shape.clippedPixels == 0 && shape.fwhm > kMaxFwhmRatio * fwhm) {
        // A bright star of a stretched photograph is wider at half its peak,
        // but its light still falls away far beyond that: knots of nebula end
        // near their half-peak edge.
        const bool peaked = shape.radius >= kLeastConcentration * 0.5 * shape.fwhm;
        if (!peaked || shape.fwhm > kMaxBrightFwhmRatio * fwhm) return false;
    }
    return shape.radius <= starReach(shape.peak, shape.clippedPixels, fwhm, level);
}

std::vector<CoreStar> findCoreStars(const LikenessField& field, std::span<const size_t> candidates,
                                    double fwhm, std::vector<uint8_t>& taken) {
    std::vector<CoreStar> out;
    if (!(fwhm > 0.0) || field.width < 1 || field.height < 1) return out;
    const int w = field.width, h = field.height;
    const size_t n = size_t(w) * size_t(h);
    const float* r = field.residual;
    const int ringIn = int(std::ceil(1.5 * fwhm + 2.0)), ringOut = ringIn + 2;
    std::vector<uint32_t> stamp;
    detail::assignOnHugePages(stamp, n, uint32_t(0)); // plane-sized: on huge pages
    uint32_t generation = 0;
    std::vector<float> ring;
    std::vector<size_t> stack, core, clippedCore;

    for (const size_t p : candidates) {
        if (p >= n || taken[p]) continue;
        const int px = int(p % size_t(w)), py = int(p / size_t(w));
        // The level the peak stands on and the scatter around it.
        ring.clear();
        for (int y = std::max(py - ringOut, 0); y <= std::min(py + ringOut, h - 1); ++y)
            for (int x = std::max(px - ringOut, 0); x <= std::min(px + ringOut, w - 1); ++x) {
                const int d2 = (x - px) * (x - px) + (y - py) * (y - py);
                if (d2 >= ringIn * ringIn && d2 <= ringOut * ringOut)
                    ring.push_back(r[size_t(y) * size_t(w) + size_t(x)]);
            }
        if (ring.size() < 8) continue;
        const double pedestal = median(ring, 0.5);
        const double sigma = std::max(median(ring, 0.8413) - pedestal, 1e-5);
        const double peak = double(r[p]) - pedestal;
        const double k = std::max(double(field.threshold), 0.0);
        if (!(peak > 0.0) || peak < k * sigma) continue;
        const double low = std::max(0.4 * k * sigma, 1e-6);
        const double high = std::max(k * sigma, low + 1e-6);

        auto flood = [&](auto accept, double limit, std::vector<size_t>& into) {
            ++generation;
            into.clear();
            stack.assign(1, p);
            stamp[p] = generation;
            const double limit2 = limit * limit;
            while (!stack.empty()) {
                const size_t q = stack.back();
                stack.pop_back();
                into.push_back(q);
                const int qx = int(q % size_t(w)), qy = int(q / size_t(w));
                auto visit = [&](size_t t, int tx, int ty) {
                    if (stamp[t] == generation || taken[t]) return;
                    if (double(tx - px) * (tx - px) + double(ty - py) * (ty - py) > limit2) return;
                    if (!accept(q, t)) return;
                    stamp[t] = generation;
                    stack.push_back(t);
                };
                if (qx + 1 < w) visit(q + 1, qx + 1, qy);
                if (qx > 0) visit(q - 1, qx - 1, qy);
                if (qy + 1 < h) visit(q + size_t(w), qx, qy + 1);
                if (qy > 0) visit(q - size_t(w), qx, qy - 1);
            }
        };
        const double cap = std::max(double(field.maxRadius), 1.0);
        // A clipped peak: the clipped pixels joined to it tell how bright it really is.
        int clipped = 0;
        const float top = field.brightest[p];
        if (top >= kClippedShare * field.top) {
            flood([&](size_t, size_t t) { return field.brightest[t] >= kPlateau * top; }, cap, clippedCore);
            clipped = clippedTop(field, clippedCore, top);
        }
        const double reach = std::min(starReach(peak, clipped, fwhm, low), cap);
        // The light falling away from the peak, above the low level.
        flood([&](size_t,
                  size_t t) { return field.basin[t] == field.basin[p] && double(r[t]) - pedestal > low; },
              reach, core);
        const RegionShape shape = measureShape(field, core, pedestal);
        if (!looksLikeStar(shape, fwhm, low) || shape.radius > kReachShare * reach) continue;

        CoreStar star;
        star.peakIndex = p;
        star.pedestal = float(pedestal);
        star.low = float(low);
        star.high = float(high);
        const double keep2 = kReachShare * reach * kReachShare * reach;
        double sum = 0.0, sx = 0.0, sy = 0.0;
        for (const size_t q : core) {
            const int qx = int(q % size_t(w)), qy = int(q / size_t(w));
            if (double(qx - px) * (qx - px) + double(qy - py) * (qy - py) > keep2) continue;
            star.pixels.push_back(q);
            const double v = double(r[q]) - pedestal;
            sum += v;
            sx += v * qx;
            sy += v * qy;
        }
        if (!(sum > 0.0)) continue;
        std::sort(star.pixels.begin(), star.pixels.end());
        for (const size_t q : star.pixels) taken[q] = 1;
        star.x = sx / sum;
        star.y = sy / sum;
        star.brightness = float(peak);
        out.push_back(std::move(star));
    }
    return out;
}

} // namespace lve::stars_detail
