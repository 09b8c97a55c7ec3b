// How the light of a detection falls off from its centre; see lv_stars_profile.h.
#include "lv_stars_profile.h"

#include "lv_engine_buffers.h"
#include "lv_engine_parallel.h"
#include "lv_stars_select.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lve::stars_detail {

namespace {

// The star's profile the wings are measured against: a Moffat profile of this
// beta, whose wings are wider than those of real stars (2.5 to 4), so that
// only light beyond any star's wings counts against a detection.
constexpr double kMoffatBeta = 1.5;
// Only a detection whose half-peak radius is this many times the FWHM of the
// field's stars (three times their half-peak radius) is judged by its
// wings: a star on a knot of nebula is as narrow as the field's stars, and
// its wings are the knot's; a bright star of a stretched photograph is wide
// but falls off fast.
constexpr double kWideRatio = 1.5;
// Wings this many times brighter than a star's profile of the same width.
constexpr double kWingExcess = 1.1;
// Only light that falls to the open sky is judged by its wings: on a nebula
// the ring medians cannot tell a star's wings from the nebula's own structure
// a few half-widths out, while on the sky the light beyond a star's wings is
// the source's own. The sky: within this share of the way from the
// photograph's darkest level (that of its open sky) to its clip.
constexpr double kOpenSky = 0.05;
// The open sky's level: this percentile of the photograph's largest channel
// (its darkest parts, which on a nebula photograph lie between the clouds),
// from every kSkyStep-th pixel.
constexpr double kSkyPercentile = 0.05;
constexpr size_t kSkyStep = 7;
// How far the light is followed, in half-widths: far enough for a galaxy's
// light to have fallen to the sky around it.
constexpr double kLevelReach = 6.0;
// A ring at this share of the photograph's clip level or above is clipped;
// a star clipped out beyond this many FWHM of the field's stars is not judged
// by its wings.
constexpr double kPlateau = 0.98;
constexpr double kClippedRatio = 2.0;

double moffat(double u) {
    // u: radius in half-widths (half-peak radii).
    const double a2 = std::pow(2.0, 1.0 / kMoffatBeta) - 1.0;
    return std::pow(1.0 + u * u * a2, -kMoffatBeta);
}

// The offsets of the rings around a centre out to radius R: ring r holds the
// offsets whose distance d = sqrt(dx^2 + dy^2) has floor(d) == r, in raster
// order (the order in which a scan of the square around the centre meets
// them, so that a ring's distances add up in that order), each with its d.
// Ring r is the same whatever R, so one table serves every radius up to its
// own. A ring that the photograph's edges leave whole has the same mean
// radius wherever it lies; the table keeps it, summed in that order.
struct RingTable {
    int reach = -1;
    std::vector<size_t> first; // ring r: entries first[r] .. first[r + 1] - 1
    std::vector<int> dx, dy;
    std::vector<double> distance;
    std::vector<double> wholeRadius; // by ring
    int width = 0;                   // of the plane the offsets below step through
    std::vector<ptrdiff_t> step;     // dy * width + dx

    void build(int R) {
        reach = R;
        const int reach2 = (R + 1) * (R + 1);
        std::vector<size_t> count(size_t(R) + 2, 0);
        for (int y = -R; y <= R; ++y)
            for (int x = -R; x <= R; ++x) {
                const int d2 = x * x + y * y;
                if (d2 < reach2) ++count[size_t(int(std::sqrt(double(d2)))) + 1];
            }
        first.assign(size_t(R) + 2, 0);
        for (size_t r = 1; r < first.size(); ++r) first[r] = first[r - 1] + count[r];
        dx.resize(first.back());
        dy.resize(first.back());
        distance.resize(first.back());
        std::vector<size_t> next(first.begin(), first.end() - 1);
        for (int y = -R; y <= R; ++y)
            for (int x = -R; x <= R; ++x) {
                const int d2 = x * x + y * y;
                if (d2 >= reach2) continue;
                const double d = std::sqrt(double(d2));
                const size_t at = next[size_t(int(d))]++;
                dx[at] = x;
                dy[at] = y;
                distance[at] = d;
            }
        wholeRadius.assign(size_t(R) + 1, 0.0);
        for (size_t r = 0; r <= size_t(R); ++r) {
            double sum = 0.0;
            for (size_t i = first[r]; i < first[r + 1]; ++i) sum += distance[i];
            wholeRadius[r] = sum / double(first[r + 1] - first[r]);
        }
        width = 0;
    }

    void stepThrough(int w) {
        width = w;
        step.resize(dx.size());
        for (size_t i = 0; i < dx.size(); ++i) step[i] = ptrdiff_t(dy[i]) * w + dx[i];
    }

    // The table out to at least radius R with its steps through a plane of
    // width w (built once per thread, and again only for a wider radius or
    // another width).
    static const RingTable& reaching(int R, int w) {
        thread_local RingTable table;
        if (table.reach < R) table.build(std::max(R, table.reach + 16));
        if (table.width != w) table.stepThrough(w);
        return table;
    }
};

} // namespace

void ringsAround(const LikenessField& field, int px, int py, int R, Rings& out) {
    const int w = field.width, h = field.height;
    if (out.field_ != &field || out.px_ != px || out.py_ != py) {
        out.field_ = &field;
        out.px_ = px;
        out.py_ = py;
        out.asked_ = -1;
        out.radius_.clear();
        out.level_.clear();
        out.known_.clear();
    }
    if (R <= out.asked_) {
        const size_t keep = std::min(out.size(), size_t(R) + 1);
        out.radius_.resize(keep);
        out.level_.resize(keep);
        out.known_.resize(keep);
        out.asked_ = R;
        return;
    }
    const bool cut = out.asked_ >= 0 && out.size() < size_t(out.asked_) + 1;
    const int from = out.asked_ + 1;
    out.asked_ = R;
    if (cut) return; // an empty ring was met: the edge cuts every ring beyond
    const RingTable& table = RingTable::reaching(R, w);
    for (int r = from; r <= R; ++r) {
        if (px - r >= 0 && px + r < w && py - r >= 0 && py + r < h) {
            out.radius_.push_back(table.wholeRadius[size_t(r)]);
            continue;
        }
        size_t count = 0;
        double distance = 0.0;
        for (size_t i = table.first[size_t(r)]; i < table.first[size_t(r) + 1]; ++i) {
            const int x = px + table.dx[i], y = py + table.dy[i];
            if (x < 0 || x >= w || y < 0 || y >= h) continue;
            ++count;
            distance += table.distance[i];
        }
        if (count == 0) break; // the photograph's edge cuts every ring beyond
        out.radius_.push_back(distance / double(count));
    }
    out.level_.resize(out.size(), 0.0);
    out.known_.resize(out.size(), 0);
}

double Rings::level(size_t r) {
    if (known_[r]) return level_[r];
    const int w = field_->width, h = field_->height, ring = int(r);
    const RingTable& table = RingTable::reaching(asked_, w);
    const size_t b = table.first[r], e = table.first[r + 1];
    thread_local std::vector<float> v;
    if (px_ - ring >= 0 && px_ + ring < w && py_ - ring >= 0 && py_ + ring < h) {
        const float* centre = field_->brightest + (size_t(py_) * size_t(w) + size_t(px_));
        v.resize(e - b);
        for (size_t i = b; i < e; ++i) v[i - b] = centre[table.step[i]];
    } else {
        v.clear();
        for (size_t i = b; i < e; ++i) {
            const int x = px_ + table.dx[i], y = py_ + table.dy[i];
            if (x < 0 || x >= w || y < 0 || y >= h) continue;
            v.push_back(field_->brightest[size_t(y) * size_t(w) + size_t(x)]);
        }
    }
    level_[r] = selectNth(v.data(), v.size(), v.size() / 2);
    known_[r] = 1;
    return level_[r];
}

namespace {

// The radius at which the rings fall to half the peak above `level`.
double halfWidthOf(Rings& rings, double level) {
    const double peak = rings.level(0) - level;
    if (!(peak > 0.0)) return 0.0;
    for (size_t r = 1; r < rings.size(); ++r) {
        const double here = rings.level(r) - level;
        if (here <= 0.5 * peak) {
            const double before = rings.level(r - 1) - level;
            const double t = (before - 0.5 * peak) / std::max(before - here, 1e-12);
            return rings.radius(r - 1) + t * (rings.radius(r) - rings.radius(r - 1));
        }
    }
    return rings.radius(rings.size() - 1);
}

// The level the light falls to: the mean of the outermost three rings' medians
// (the lowest ring would be a dip of the nebula a star stands on, far out).
double levelOf(Rings& rings) {
    const size_t n = rings.size(), k = std::min<size_t>(3, n);
    double sum = 0.0;
    for (size_t i = n - k; i < n; ++i) sum += rings.level(i);
    return sum / double(k);
}

} // namespace

FallOff measureFallOff(const LikenessField& field, size_t centre, double narrow, double clippedBeyond,
                       double farthest) {
    FallOff f;
    const int w = field.width, h = field.height;
    if (w < 1 || h < 1 || centre >= size_t(w) * size_t(h)) return f;
    int px = int(centre % size_t(w)), py = int(centre / size_t(w));
    {
        float best = field.brightest[centre];
        const int cx = px, cy = py;
        for (int y = std::max(cy - 1, 0); y <= std::min(cy + 1, h - 1); ++y)
            for (int x = std::max(cx - 1, 0); x <= std::min(cx + 1, w - 1); ++x)
                if (field.brightest[size_t(y) * size_t(w) + size_t(x)] > best) {
                    best = field.brightest[size_t(y) * size_t(w) + size_t(x)];
                    px = x;
                    py = y;
                }
    }
    // First as far as a star as narrow as the field's would need.
    Rings rings;
    const int limit = int(std::max(farthest, 1.0));
    ringsAround(field, px, py, std::min(int(std::ceil(3.0 * narrow)) + 3, limit), rings);
    if (rings.size() < 3) return f;
    f.level = levelOf(rings);
    f.halfWidth = halfWidthOf(rings, f.level);
    f.peak = rings.level(0) - f.level;
    // A core clipped far out hides its real peak and width, and a stretch
    // spreads the wings of such a star far (its halo); it is judged by its
    // clipped disc (see findClippedStars). A galaxy core may touch the clip
    // over its inner rings.
    while (f.clippedRings < int(rings.size()) && field.clip > 0.0f &&
           rings.level(size_t(f.clippedRings)) >= kPlateau * double(field.clip))
        ++f.clippedRings;
    f.clipped = double(f.clippedRings) > clippedBeyond;
    // The near rings may not reach the level a wide source falls to: only a
    // profile well inside the narrow stars' half-width is left here.
    if (f.halfWidth <= 0.5 * narrow || f.clipped) return f;
    // A wider one as far as its light can reach; the level is where it ends.
    ringsAround(field, px, py,
                std::min(int(std::ceil(kLevelReach * std::max(f.halfWidth, narrow))) + 3, limit), rings);
    if (rings.size() < 3) return f;
    f.level = levelOf(rings);
    f.halfWidth = halfWidthOf(rings, f.level);
    f.peak = rings.level(0) - f.level;
    const double peak = f.peak;
    if (!(peak > 0.0) || !(f.halfWidth > 0.0)) return f;
    double sum = 0.0;
    int count = 0;
    for (size_t r = 1; r < rings.size(); ++r) {
        const double u = rings.radius(r) / f.halfWidth;
        if (u < 2.0 || u > 3.0) continue;
        sum += (rings.level(r) - f.level) / peak / moffat(u);
        ++count;
    }
    f.wing = count > 0 ? sum / count : 0.0;
    return f;
}

bool fallsOffLikeStar(const LikenessField& field, size_t centre, double fwhm, double sky) {
    if (!(fwhm > 0.0)) return true; // the field's stars are unknown: nothing to judge by
    const double narrow = kWideRatio * fwhm;
    const FallOff f =
        measureFallOff(field, centre, narrow, kClippedRatio * fwhm, double(std::max(field.maxRadius, 1)));
    const bool onSky = f.level <= sky + kOpenSky * std::max(double(field.clip) - sky, 0.0);
    return f.halfWidth <= narrow || f.clipped || !onSky || f.wing <= kWingExcess;
}

namespace {

// The photograph's sample, every kSkyStep-th pixel, and its k-th smallest as
// std::nth_element leaves it.
float sampledSmallest(const float* brightest, size_t n, size_t k) {
    std::vector<float> sample;
    sample.reserve(n / kSkyStep + 1);
    for (size_t i = 0; i < n; i += kSkyStep) sample.push_back(brightest[i]);
    std::nth_element(sample.begin(), sample.begin() + std::ptrdiff_t(k), sample.end());
    return sample[k];
}

// A float's bits turned so that the order of the integers is that of the
// numbers (-0 just below +0).
uint32_t orderKey(float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

float fromOrderKey(uint32_t key) {
    const uint32_t u = (key & 0x80000000u) ? (key & 0x7fffffffu) : ~key;
    float v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

} // namespace

double openSkyLevel(const float* brightest, int width, int height) {
    const size_t n = size_t(std::max(width, 0)) * size_t(std::max(height, 0));
    if (n == 0) return 0.0;
    // A sample tells it well enough; a step of 7 strides across the rows.
    const size_t count = (n + kSkyStep - 1) / kSkyStep;
    const size_t k = size_t(double(count - 1) * kSkyPercentile);
    // The k-th smallest sample by counting, on every core: the samples by the
    // high half of their ordered bits, then those of the high half found by
    // their low half. It is the value the library's selection gives, but for
    // a NaN among the samples, or a zero where both signs are among them
    // (the library's order of visits picks one): those are left to the
    // library itself.
    const int threads = detail::workerCount(n);
    const size_t parts = size_t(std::max(threads, 1));
    constexpr size_t kBins = size_t(1) << 16;
    std::vector<std::vector<uint32_t>> counts(parts);
    constexpr uint8_t kNan = 1, kPlusZero = 2, kMinusZero = 4;
    std::vector<uint8_t> seen(parts, 0);
    // The samples' keys, kept by the first count for the second: a step of 7 floats reads every
    // cache line of the plane, so a second pass over the plane read seven times the keys' bytes.
    // Each part writes its own range (its pages fault in on the part's thread).
    const detail::ScratchArray<uint32_t> keys(count, detail::Prefault::Later);
    uint32_t* const keyAt = keys.get();
    // First by the high half of every sample's key, kept as it goes.
    detail::runBlocks(parts, threads, [&](size_t part) {
        std::vector<uint32_t>& bins = counts[part];
        bins.assign(kBins, 0);
        const size_t b = count * part / parts, e = count * (part + 1) / parts;
        uint8_t flags = 0;
        for (size_t s = b; s < e; ++s) {
            const float v = brightest[s * kSkyStep];
            const uint32_t key = orderKey(v);
            flags |= uint8_t((v != v ? kNan : 0) | (key == 0x80000000u ? kPlusZero : 0) |
                             (key == 0x7fffffffu ? kMinusZero : 0));
            keyAt[s] = key;
            bins[key >> 16]++;
        }
        seen[part] = flags;
    });
    // Then by the low half of those whose high half is `high`.
    auto within = [&](uint32_t high) {
        detail::runBlocks(parts, threads, [&](size_t part) {
            std::vector<uint32_t>& bins = counts[part];
            bins.assign(kBins, 0);
            const size_t b = count * part / parts, e = count * (part + 1) / parts;
            for (size_t s = b; s < e; ++s) {
                const uint32_t key = keyAt[s];
                if ((key >> 16) == high) bins[key & 0xffffu]++;
            }
        });
    };
    // The bin holding the rank-th smallest of the counted samples, and the rank within it.
    auto binOf = [&](size_t& rank) {
        for (size_t bin = 0; bin < kBins; ++bin) {
            size_t inBin = 0;
            for (const std::vector<uint32_t>& bins : counts) inBin += bins[bin];
            if (rank < inBin) return uint32_t(bin);
            rank -= inBin;
        }
        return uint32_t(kBins - 1);
    };
    uint8_t flags = 0;
    for (const uint8_t f : seen) flags |= f;
    if (flags & kNan) return sampledSmallest(brightest, n, k);
    size_t rank = k;
    const uint32_t high = binOf(rank);
    within(high);
    const uint32_t low = binOf(rank);
    const float level = fromOrderKey((high << 16) | low);
    if (level == 0.0f && (flags & kPlusZero) && (flags & kMinusZero)) return sampledSmallest(brightest, n, k);
    return level;
}

} // namespace lve::stars_detail
