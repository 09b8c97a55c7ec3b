// Glow profiles of a bright star (medians of 2-pixel rings around its peak)
// and glow blending: under an "Area blended into glow" disc the sprite shows
// the glow's own level at that radius, scaled to the light measured on a ring
// just outside the disc.
#include "lv_stars_internal.h"

#include <algorithm>

namespace lve::stars_detail {

namespace {

// Median as the element at n / 2 of the values in ascending order.
float middleValue(float* first, size_t n) {
    std::nth_element(first, first + n / 2, first + n);
    return first[n / 2];
}

// The nearest bins at or below and at or above k that hold a value (-1: none).
void filledAround(const std::vector<float>& bins, int k, int& lo, int& hi) {
    lo = -1;
    hi = -1;
    for (int b = k; b >= 0; --b)
        if (bins[size_t(b)] >= 0.0f) {
            lo = b;
            break;
        }
    for (int b = k; b < int(bins.size()); ++b)
        if (bins[size_t(b)] >= 0.0f) {
            hi = b;
            break;
        }
}

// trunc(d / 2) limited to the last bin (negative and NaN distances give 0).
int binOf(double d, size_t bins) {
    const double u = d * 0.5;
    if (!(u > 0.0)) return 0;
    if (u >= double(bins - 1)) return int(bins - 1);
    return int(u);
}

} // namespace

void buildGlowProfile(const ResidualScene& sc, std::span<const size_t> pixels, int cx, int cy,
                      GlowProfile& out, std::vector<std::pair<int, size_t>>& binned) {
    out.r.clear();
    out.channel.resize(size_t(sc.channels));
    for (auto& ch : out.channel) ch.clear();
    if (pixels.empty()) return;

    binned.clear();
    int maxBin = 0;
    for (size_t idx : pixels) {
        const double d = std::hypot(double(sc.xOf(idx) - cx), double(sc.yOf(idx) - cy));
        const int b = int(d * 0.5);
        maxBin = std::max(maxBin, b);
        binned.emplace_back(b, idx);
    }
    // Group by bin; the order inside a bin does not matter for a median.
    std::sort(binned.begin(), binned.end());
    const size_t nbins = size_t(maxBin) + 1;
    std::vector<float> values;
    values.reserve(binned.size());

    auto fill = [&](std::vector<float>& bins, auto valueOf) {
        bins.assign(nbins, -1.0f);
        size_t i = 0;
        while (i < binned.size()) {
            size_t j = i;
            values.clear();
            while (j < binned.size() && binned[j].first == binned[i].first)
                values.push_back(valueOf(binned[j++].second));
            if (values.size() >= 4) bins[size_t(binned[i].first)] = middleValue(values.data(), values.size());
            i = j;
        }
    };
    fill(out.r, [&](size_t idx) { return sc.r[idx]; });
    for (int c = 0; c < sc.channels; ++c)
        fill(out.channel[size_t(c)], [&](size_t idx) { return sc.inputAt(c, idx); });
}

bool profileAveraged(const std::vector<float>& bins, double d, double& level) {
    if (bins.empty()) return false;
    int lo = 0, hi = 0;
    filledAround(bins, binOf(d, bins.size()), lo, hi);
    if (lo >= 0 && hi >= 0)
        level = (double(bins[size_t(lo)]) + double(bins[size_t(hi)])) / 2.0;
    else if (lo >= 0)
        level = bins[size_t(lo)];
    else if (hi >= 0)
        level = bins[size_t(hi)];
    else
        return false;
    return true;
}

bool profileInterpolated(const std::vector<float>& bins, double d, double& level) {
    if (bins.empty()) return false;
    const double u = d * 0.5;
    int lo = 0, hi = 0;
    filledAround(bins, binOf(d, bins.size()), lo, hi);
    if (lo >= 0 && hi >= 0 && lo != hi) {
        const double a = bins[size_t(lo)], b = bins[size_t(hi)];
        level = a + (u - lo) / double(hi - lo) * (b - a);
    } else if (lo >= 0) {
        level = bins[size_t(lo)];
    } else if (hi >= 0) {
        level = bins[size_t(hi)];
    } else {
        return false;
    }
    return true;
}

float glowBlendCoverage(const GlowBlend& gb, int x, int y) {
    float removal = 0.0f, background = 0.0f, blend = 0.0f;
    gb.mask.coverageAt(x, y, removal, background, &blend);
    return blend;
}

void prepareGlowBlend(const ResidualScene& sc, std::span<const size_t> sub, GlowBlend& gb) {
    gb.patches.clear();
    gb.profile.r.clear();
    if (sub.empty()) return;

    // The first pixel of highest residual is the profile's centre.
    size_t peak = sub[0];
    for (size_t idx : sub)
        if (sc.r[idx] > sc.r[peak]) peak = idx;
    gb.px = sc.xOf(peak);
    gb.py = sc.yOf(peak);

    // The glow is measured where no blend disc reaches.
    gb.pixels.clear();
    for (size_t idx : sub)
        if (!(glowBlendCoverage(gb, sc.xOf(idx), sc.yOf(idx)) > 0.0f)) gb.pixels.push_back(idx);
    buildGlowProfile(sc, gb.pixels, gb.px, gb.py, gb.profile, gb.binScratch);

    // One patch per kind-2 disc whose outer square touches the box (the
    // selection was made on this box): the ratio between the real light on a
    // ring just outside the disc and the profile there.
    const std::vector<StarErasure>& list = *gb.mask.erasures;
    for (int i : gb.mask.selected) {
        if (i < 0 || size_t(i) >= list.size()) continue;
        const StarErasure& e = list[size_t(i)];
        if (e.kind != 2) continue;
        const double reach = e.radius + e.feather;
        const double outer = reach + std::max(0.6 * e.radius, 4.0);
        gb.ringR.clear();
        gb.ringLevel.clear();
        for (size_t idx : sub) {
            const int x = sc.xOf(idx), y = sc.yOf(idx);
            const double d = std::hypot(x - e.x, y - e.y);
            if (!(d >= reach && d <= outer)) continue;
            float removal = 0.0f, background = 0.0f, blend = 0.0f;
            gb.mask.coverageAt(x, y, removal, background, &blend);
            if (removal != 0.0f || blend != 0.0f) continue;
            double level = 0.0;
            if (!profileAveraged(gb.profile.r, std::hypot(double(x - gb.px), double(y - gb.py)), level))
                continue;
            if (!(level > 1e-6)) continue;
            gb.ringR.push_back(sc.r[idx]);
            gb.ringLevel.push_back(float(level));
        }
        float scale = 1.0f;
        if (gb.ringR.size() >= 8) {
            const double mr = middleValue(gb.ringR.data(), gb.ringR.size());
            const double ml = middleValue(gb.ringLevel.data(), gb.ringLevel.size());
            if (ml > 1e-6 && mr > 0.0) scale = float(std::clamp(mr / ml, 0.25, 4.0));
        }
        gb.patches.push_back({e.x, e.y, e.radius, e.feather, scale});
    }
}

bool glowBlendColour(const ResidualScene& sc, const GlowBlend& gb, size_t idx, float* out) {
    const int x = sc.xOf(idx), y = sc.yOf(idx);
    const double b = glowBlendCoverage(gb, x, y);
    if (!(b > 0.0) || gb.profile.empty()) return false;
    const double dist = std::hypot(double(x - gb.px), double(y - gb.py));
    double C = 0.0;
    if (!profileAveraged(gb.profile.r, dist, C)) return false;

    // Level scale of the patch that covers the pixel most (the first on ties).
    double E = 1.0, best = 0.0;
    for (const BlendPatch& p : gb.patches) {
        const double v = discCoverage(std::hypot(x - p.x, y - p.y), p.radius, p.feather);
        if (v > best) {
            best = v;
            E = p.levelScale;
        }
    }

    const double R = sc.r[idx];
    for (int k = 0; k < sc.channels; ++k) {
        const double J = sc.inputAt(k, idx);
        double P = -1.0, N = 1.0;
        const bool haveP = profileAveraged(gb.profile.channel[size_t(k)], dist, P) && P >= 0.0;
        if (haveP && C > 1e-5)
            N = std::min(P / C, 4.0);
        else if (R > 1e-6)
            N = J / R;
        const double v = (N * E * C - J) * b + J;
        out[k] = v > 0.0 ? float(v) : 0.0f;
    }
    return true;
}

} // namespace lve::stars_detail
