/*
 * Turns a built-in bright-star table and a set of catalog rows into small drawn star images placed
 * on a picture. buildSyntheticStars projects both sources into one candidate list, trims it to the
 * brightest when it is too long, works out a depth scale from what is left and has makeStar draw
 * the sprites. The depth scale must come after the trimming, because in relative mode it is
 * measured from the candidates' own distances.
 */
#include "lv_synthstars.h"

#include "lv_brightstars.h"

#include <algorithm>
#include <cmath>

namespace lve {

void brightStarPositionAt(const BrightStar& star, double epochYear, double& raDeg, double& decDeg) {
    const double dt = epochYear - kBrightStarEpoch;
    const double cosDec = std::cos(star.dec * M_PI / 180.0);
    raDeg = star.ra + (double(star.pmRa) * dt / 3600000.0) / std::max(cosDec, 1e-6);
    decDeg = star.dec + double(star.pmDec) * dt / 3600000.0;
}

void colorFromBpRp(float bpRp, float& r, float& g, float& b) {
    const double c = bpRp;
    if (c <= -90.0) {
        r = g = b = 1.0f;
        return;
    }
    // The base colour is linear within each segment and meets its neighbour at the ends; only the
    // boost f jumps, at 0.35. For c = 0.5, h is 0.5 and the base 0.86, 0.90, 0.95 has luminance
    // 0.8935, so the boost gives about 0.813, 0.909 and 1.
    double R, G, B, f;
    if (c < -0.4) {
        R = 0.5, G = 0.66, B = 1.0, f = 3.4;
    } else if (c <= 0.2) {
        const double h = (c + 0.4) / 0.6;
        R = 0.5 + 0.22 * h, G = 0.66 + 0.18 * h, B = 1.0, f = 3.4;
    } else if (c <= 0.8) {
        const double h = (c - 0.2) / 0.6;
        R = 0.72 + 0.28 * h, G = 0.84 + 0.12 * h, B = 1.0 - 0.1 * h, f = c < 0.35 ? 3.4 : 2.4;
    } else if (c <= 1.6) {
        const double h = (c - 0.8) / 0.8;
        R = 1.0, G = 0.96 - 0.14 * h, B = 0.9 - 0.3 * h, f = 2.4;
    } else if (c <= 2.6) {
        const double h = c - 1.6;
        R = 1.0, G = 0.82 - 0.2 * h, B = 0.6 - 0.24 * h, f = 2.4;
    } else if (c <= 4.0) {
        const double h = (c - 2.6) / 1.4;
        R = 1.0, G = 0.62 - 0.14 * h, B = 0.36 - 0.08 * h, f = 2.4;
    } else {
        R = 1.0, G = 0.48, B = 0.28, f = 2.4;
    }
    // Saturation boost around the luminance: catalog colours are pale.
    const double y = 0.3 * R + 0.59 * G + 0.11 * B;
    auto boost = [&](double ch) { return float(std::clamp(y + (ch - y) * f, 0.0, 1.0)); };
    r = boost(R);
    g = boost(G);
    b = boost(B);
}

namespace {

struct Proj {
    double x = 0.0, y = 0.0;
    double mag = 0.0;
    double distance = 0.0; // parsecs, 0 when unknown
    double color = -99.0;  // BP-RP, -99 when unknown
    bool hasDistance = false;
    bool bright = false;
};

// Sprite pixels at or below this are left at 0; it also sets a star's extent.
constexpr double kFloor = 0.004;

// The margin exceeds the largest sprite half-size (200 against 170), so a star dropped here could
// not have reached into the image.
bool projectWithinMargin(const Wcs& wcs, double ra, double dec, int width, int height, double& x, double& y) {
    if (!wcs.celestialToImage(ra, dec, x, y)) return false;
    return x >= -kSyntheticMargin && x <= double(width) + kSyntheticMargin && y >= -kSyntheticMargin &&
           y <= double(height) + kSyntheticMargin;
}

// The depth interval [lo, hi] and the log-distance scale of the candidates.
struct DepthMap {
    double L0 = 0.0, k = 1.0;
    double lo = 0.0, hi = 1.0, span = 1.0;

    // Near stars get hi and far ones lo; an unknown distance counts as farthest. On the 3 to 5000
    // parsec scale with depths 0.4 to 1, a star at 100 parsecs has t = 0.473 and depth 0.716.
    float depthOf(const Proj& p) const {
        double d = lo;
        if (p.hasDistance) {
            const double t = std::clamp((std::log10(std::max(p.distance, 1.0)) - L0) * k, 0.0, 1.0);
            d = hi - t * span;
        }
        return float(std::clamp(d, 0.0, 1.0));
    }
};

DepthMap depthMapFor(const std::vector<Proj>& cands, const SyntheticParams& p) {
    DepthMap m;
    double L1 = 1.0;
    if (p.depthScale == 1) {
        const double nearPc = std::max(double(p.nearPc), 0.01);
        m.L0 = std::log10(nearPc);
        L1 = std::log10(std::max(1.01 * nearPc, double(p.farPc)));
        m.k = L1 > m.L0 ? 1.0 / (L1 - m.L0) : 0.0;
    } else {
        std::vector<double> L;
        for (const Proj& c : cands)
            if (c.hasDistance) L.push_back(std::log10(std::max(c.distance, 1.0)));
        if (L.size() >= 2) {
            std::sort(L.begin(), L.end());
            const size_t n = L.size();
            // The 5th and 95th percentiles set the scale, so a few extreme distances are clamped
            // instead of squeezing the others together. With 101 distances these are entries 5 and
            // 95.
            m.L0 = L[size_t(double(n - 1) * 0.05 + 0.5)];
            L1 = L[std::min(n - 1, size_t(double(n - 1) * 0.95 + 0.5))];
            // Many equal distances can make the percentiles coincide; the extremes are tried next,
            // then a token width that keeps k finite.
            if (m.L0 >= L1) {
                m.L0 = L.front();
                L1 = L.back();
                if (m.L0 >= L1) L1 = m.L0 + 0.01;
            }
            m.k = L1 > m.L0 ? 1.0 / (L1 - m.L0) : 0.0;
        } else {
            m.L0 = 0.0;
            m.k = 1.0;
        }
    }
    const double half = double(p.exaggeration) * 0.5 * double(p.depthRange);
    m.lo = double(p.plane) - half;
    m.hi = double(p.plane) + half;
    m.span = m.hi - m.lo;
    // An interval that sticks out of 0..1 is shifted, keeping its width: plane 0.9 and range 0.6
    // give 0.6..1.2, which becomes 0.4..1.
    if (m.span >= 1.0) {
        m.lo = 0.0, m.hi = 1.0, m.span = 1.0;
    } else {
        if (m.hi > 1.0) m.hi = 1.0, m.lo = 1.0 - m.span;
        if (m.lo < 0.0) m.lo = 0.0, m.hi = m.span;
    }
    return m;
}

// Renders one candidate; false when it is too faint to draw.
bool makeStar(const Proj& c, const DepthMap& depth, double sigma, double B, const SyntheticParams& p,
              int channels, Star& st) {
    float cr, cg, cb;
    colorFromBpRp(float(c.color), cr, cg, cb);

    // Five magnitudes are a factor of 100, so magnitude 6 gives 100 B. A faintBoost of 1 then
    // takes the square root, 10 for B = 1.
    double flux = B * std::pow(10.0, -0.4 * (c.mag - 11.0));
    if (p.faintBoost > 0.0f) flux = std::pow(std::max(flux, 1e-12), 1.0 / (double(p.faintBoost) + 1.0));
    if (!(flux > kFloor)) return false; // also drops a flux that is not a number
    const double F = std::min(flux, 5000.0);

    double s, P, sh = 0.0, H = 0.0;
    if (!c.bright) {
        // Below magnitude 8 the profile widens by 14 percent per magnitude. Once it passes 1.5
        // sigma, near magnitude 4.43, the peak is held to 3 B.
        s = c.mag < 8.0 ? sigma * (1.0 + 0.14 * (8.0 - c.mag)) : sigma;
        P = s <= 1.5 * sigma ? F : std::min(F, 3.0 * B);
    } else {
        // For table stars the peak stays at 1.7 B and brightness shows as size: u runs from 0 at
        // magnitude 5.5 to 1 at -1, widening the core up to 7 times and strengthening the halo.
        const double u = (5.5 - c.mag) / 6.5;
        double a, q;
        if (u < 0.0) {
            a = 0.15, q = 1.0;
        } else if (u <= 1.0) {
            a = 0.15 + 0.4 * u, q = 1.0 + 6.0 * u * u;
        } else {
            a = 0.55, q = 7.0;
        }
        s = 1.5 * sigma * q;
        sh = s <= 3.0 ? 8.5 * s : std::max(3.0, 25.5 / s) * s;
        H = a * B;
        P = 1.7 * B;
    }

    // This is the radius where the Gaussian falls to kFloor; 1.0001 keeps the logarithm positive
    // for a peak below it. P = 1 with s = 0.637 gives 2.12, so h is 3 and the sprite 7 pixels
    // wide.
    double r = s * std::sqrt(2.0 * std::log(std::max(P / kFloor, 1.0001)));
    if (c.bright) r = std::max(r, sh * std::sqrt(2.0 * std::log(std::max(H / kFloor, 1.0001))));
    const double R = std::max(1.2 * s, r);
    // The half-size is capped so that a caller's brightness or width cannot
    // make one sprite arbitrarily large (a value that is not a number included).
    const int h = R <= double(kSyntheticMaxHalfSize) ? std::max(1, int(std::ceil(R))) : kSyntheticMaxHalfSize;
    const int n = 2 * h + 1;

    // The caller reuses one Star and moves it into the output after each success, so its fields
    // are set afresh here.
    st = Star{};
    st.x = c.x;
    st.y = c.y;
    st.depth = depth.depthOf(c);
    st.brightness = float(P);
    st.distancePc = c.hasDistance ? float(c.distance) : 0.0f;
    // The star's own pixel lands in column h, and pixel centres lie at half-integers: x = 10.25
    // with h = 3 gives spriteX0 = 7 and fx = 3.25, so column 3 has dx = 0.25.
    st.spriteX0 = int(std::floor(c.x)) - h;
    st.spriteY0 = int(std::floor(c.y)) - h;
    st.spriteW = n;
    st.spriteH = n;
    st.spriteChannels = channels > 2 ? 3 : 1;
    st.excluded = false;
    st.spriteColour.assign(size_t(n) * size_t(n) * size_t(st.spriteChannels), 0.0f);

    const double fx = c.x - double(st.spriteX0), fy = c.y - double(st.spriteY0);
    const double core = 1.0 / (2.0 * s * s);
    const double halo = c.bright ? 1.0 / (2.0 * sh * sh) : 0.0;
    const double grey = 0.299 * cr + 0.587 * cg + 0.114 * cb;
    float* out = st.spriteColour.data();
    for (int j = 0; j < n; ++j) {
        const double dy = j + 0.5 - fy;
        for (int i = 0; i < n; ++i) {
            const double dx = i + 0.5 - fx;
            const double d2 = dx * dx + dy * dy;
            double v = P * std::exp(-d2 * core);
            if (c.bright) v += H * std::exp(-d2 * halo);
            if (!(v > kFloor)) continue;
            float* px = out + (size_t(j) * size_t(n) + size_t(i)) * size_t(st.spriteChannels);
            if (st.spriteChannels == 3) {
                px[0] = float(v * cr);
                px[1] = float(v * cg);
                px[2] = float(v * cb);
            } else {
                px[0] = float(v * grey);
            }
        }
    }
    return true;
}

} // namespace

void buildSyntheticStars(const std::vector<GaiaRow>& rows, const Wcs& wcs, int width, int height,
                         int channels, const SyntheticParams& params, std::vector<Star>& out) {
    if (!wcs.valid || width < 1 || height < 1) return;

    std::vector<Proj> cands;
    cands.reserve(rows.size() + kBrightStarCount);
    for (const BrightStar& bs : s_lvBrightStars) {
        double ra, dec;
        brightStarPositionAt(bs, params.epoch, ra, dec);
        Proj c;
        if (!projectWithinMargin(wcs, ra, dec, width, height, c.x, c.y)) continue;
        c.mag = bs.vmag;
        // Parallax in thousandths of an arcsecond gives parsecs as 1000 / parallax, so 10 means
        // 100 parsecs; zero or negative leaves the distance unknown.
        const double dist = bs.parallax > 0.0f ? 1000.0 / double(bs.parallax) : 0.0;
        c.hasDistance = dist > 0.0 && dist <= kSyntheticMaxDistancePc;
        c.distance = c.hasDistance ? dist : 0.0;
        c.color = bs.bv < 90.0f ? 1.25 * double(bs.bv) + 0.05 : -99.0;
        c.bright = true;
        cands.push_back(c);
    }
    for (const GaiaRow& row : rows) {
        if (!(row.mag <= params.limitMag)) continue; // a magnitude that is not a number is never used
        Proj c;
        if (!projectWithinMargin(wcs, row.ra, row.dec, width, height, c.x, c.y)) continue;
        c.mag = row.mag;
        c.hasDistance = row.distance > 0.0 && row.distance <= kSyntheticMaxDistancePc;
        c.distance = c.hasDistance ? row.distance : 0.0;
        c.color = row.hasColor ? double(row.bpRp) : -99.0;
        c.bright = false;
        cands.push_back(c);
    }
    if (cands.empty()) return;
    if (cands.size() > kSyntheticMaxCandidates) {
        // Only a partition is needed, not a full sort, but it changes the order of the candidates.
        // Rows whose magnitude is not a number are already gone; they would break the comparison's
        // ordering.
        std::nth_element(cands.begin(), cands.begin() + std::ptrdiff_t(kSyntheticMaxCandidates), cands.end(),
                         [](const Proj& a, const Proj& b) { return a.mag < b.mag; });
        cands.resize(kSyntheticMaxCandidates);
    }

    const DepthMap depth = depthMapFor(cands, params);
    const double sigma = std::max(double(params.fwhm) / 2.3548, 0.35);
    const double B = params.brightness;
    Star st;
    for (const Proj& c : cands)
        if (makeStar(c, depth, sigma, B, params, channels, st)) out.push_back(std::move(st));
}

} // namespace lve
