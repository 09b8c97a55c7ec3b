/*
 * Gives each star of a plate-solved image a depth derived from catalog distances.
 * assignCatalogStarDepths builds a text key from the inputs of the match and reuses the caller's
 * cache when it fits; otherwise matchStars projects catalog rows and bright stars into the image
 * and pairs them with detected stars through a cell grid. The later steps read only the per-star
 * match arrays: they choose who takes part, derive a distance range and a depth window, and then
 * write depths. Every failure return comes before the first depth is written, so a false result
 * leaves the stars as they were.
 */
#include "lv_catdepth.h"

#include "lv_brightstars.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace lve {

namespace {

// Catalog rows farther than this are dropped before matching; the bright-star table is not held to
// it.
constexpr double kMaxCatalogDistancePc = 50000.0;

// A possible match, already projected to image pixels. Those that reach the list lie inside the
// image, which lets the search regions be clipped to it.
struct Candidate {
    double x = 0.0, y = 0.0;
    double distance = 0.0; // parsecs
    double ra = 0.0, dec = 0.0;
    double mag = 0.0;
    bool bright = false; // from the bright-star table
};

// Without a decimal count, to_chars writes the shortest text that reads back as the same double,
// so different values give different key text whatever the locale.
void appendNumber(std::string& s, double v, int decimals = -1) {
    char buf[64];
    const auto r = decimals < 0 ? std::to_chars(buf, buf + sizeof buf, v)
                                : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    // A number too long for the buffer, such as 1e70 with 6 decimals, appends nothing rather than
    // a partial text.
    s.append(buf, r.ec == std::errc() ? r.ptr : buf);
}

// A signed 64-bit value needs at most 20 characters, so the conversion cannot run out of buffer
// and its error is not checked.
void appendInt(std::string& s, long long v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

// An FNV-style 64-bit hash fed one value at a time (a value is widened to a
// 64-bit word, so the work is one multiply per value, not per byte).
struct Fnv {
    uint64_t h = 1469598103934665603ull;
    template <class T> void add(const T& v) {
        static_assert(sizeof(T) <= sizeof(uint64_t));
        // Zeroed first because a narrower type fills only some of the bytes; the rest must be the
        // same on each call.
        uint64_t w = 0;
        std::memcpy(&w, &v, sizeof v);
        h = (h ^ w) * 1099511628211ull;
        // Multiplication carries changes only towards higher bits, so the shift folds them back
        // down for the next value.
        h ^= h >> 29;
    }
};

// The text under which a match is cached: image size, star count, the
// star-list sum, the limit magnitude and the catalog set's signature, then
// what the sum and the signature cannot tell apart: the exact star list in
// order (two stars trading places keep the sum), the plate solution and the
// epoch (a new solve of the same image moves every projection) and each
// catalog's chunk index (a file replaced under the same name).
std::string matchKey(int W, int H, const std::vector<Star>& stars, const CatalogDepthParams& params,
                     const Wcs& wcs, const GaiaCatalogSet& catalogs, double epochYear) {
    double sum = 0.0;
    Fnv list;
    for (const Star& s : stars) {
        // The sprite sides are widened before multiplying, so a large box cannot overflow int.
        sum += s.x + 131.0 * s.y + 9973.0 * double(s.brightness) +
               7.0 * double(int64_t(s.spriteW) * int64_t(s.spriteH));
        list.add(s.x);
        list.add(s.y);
        list.add(s.brightness);
        for (int v : {s.spriteX0, s.spriteY0, s.spriteW, s.spriteH}) list.add(v);
    }
    std::string key;
    appendInt(key, W);
    key += 'x';
    appendInt(key, H);
    key += '|';
    appendInt(key, (long long)stars.size());
    key += '|';
    appendNumber(key, sum, 6);
    key += '|';
    appendNumber(key, double(params.limitMag), 2);
    key += '|';
    key += catalogs.signature();

    key += "|stars:";
    appendInt(key, (long long)list.h);
    key += "|wcs:";
    // With no solution the section stays empty, which still differs from the text of any real one.
    if (wcs.solution) {
        const AstrometricSolution& sol = *wcs.solution;
        const ProjectionSpec& pr = sol.projection();
        const LinearTransform& t = sol.imageToWorld();
        key += pr.code;
        // Written at full precision, so even a tiny change of the solution gives a new key and a
        // new match.
        for (double v : {pr.refRa, pr.refDec, pr.hasPole ? 1.0 : 0.0, pr.lonPole, pr.latPole, t.a00, t.a01,
                         t.a02, t.a10, t.a11, t.a12, double(sol.width()), double(sol.height())}) {
            key += ',';
            appendNumber(key, v);
        }
    }
    key += "|epoch:";
    appendNumber(key, epochYear);
    key += "|index:";
    Fnv index;
    for (const GaiaCatalog& c : catalogs.members()) {
        index.add(c.indexOrder());
        index.add(c.flags());
        for (const ChunkIndex& e : c.chunks()) {
            index.add(e.offset);
            index.add(e.storedBytes);
            index.add(e.rowCount);
        }
    }
    appendInt(key, (long long)index.h);
    return key;
}

// The size checks matter as much as the key: the caller owns the cache, and the later steps index
// these arrays by star number without further checks.
bool cacheUsable(const CatalogMatchCache& c, const std::string& key, size_t n) {
    return c.key == key && c.kinds.size() == n && c.logDistances.size() == n && c.distances.size() == n &&
           c.ra.size() == n && c.dec.size() == n && c.mag.size() == n;
}

// Candidates bucketed into square cells, stored cell by cell.
class CandidateGrid {
public:
    // A counting sort. Counts go one slot too far right, so the running sum turns them into start
    // offsets: cells holding 2, 0 and 3 candidates give m_start 0, 2, 2, 5. The extra last entry
    // lets forCell read an end for the last cell.
    CandidateGrid(const std::vector<Candidate>& cands, int W, int H, double side)
        : m_side(side), m_gw(std::max(1, int(std::ceil(W / side)))),
          m_gh(std::max(1, int(std::ceil(H / side)))) {
        m_start.assign(size_t(m_gw) * size_t(m_gh) + 1, 0);
        std::vector<size_t> cellOf(cands.size());
        for (size_t i = 0; i < cands.size(); ++i) {
            cellOf[i] = size_t(cellY(cands[i].y)) * size_t(m_gw) + size_t(cellX(cands[i].x));
            ++m_start[cellOf[i] + 1];
        }
        for (size_t c = 1; c < m_start.size(); ++c) m_start[c] += m_start[c - 1];
        m_items.resize(cands.size());
        // A working copy of the starts that advances as items are placed; m_start itself must stay
        // intact for lookups.
        std::vector<size_t> fill(m_start.begin(), m_start.end() - 1);
        for (size_t i = 0; i < cands.size(); ++i) m_items[fill[cellOf[i]]++] = i;
    }
    int cellX(double x) const { return clampCell(x, m_gw); }
    int cellY(double y) const { return clampCell(y, m_gh); }
    // Needs cell numbers from cellX and cellY, whose clamping keeps them inside the grid. Passes
    // on indices into the candidate vector, not the candidates themselves.
    template <class F> void forCell(int cx, int cy, F&& f) const {
        const size_t c = size_t(cy) * size_t(m_gw) + size_t(cx);
        for (size_t k = m_start[c]; k < m_start[c + 1]; ++k) f(m_items[k]);
    }

private:
    int clampCell(double v, int n) const {
        const double c = std::floor(v / m_side);
        // Written as a negated test so that NaN, like a negative position, goes to cell 0.
        if (!(c >= 0.0)) return 0;
        // The comparison is made in double, before the cast, since a huge value would not fit an
        // int.
        return c >= double(n - 1) ? n - 1 : int(c);
    }
    double m_side;
    int m_gw, m_gh;
    std::vector<size_t> m_start;
    std::vector<size_t> m_items;
};

// Steps 4 to 7 of the assignment: candidates, match, bright-star pass. False
// when the solution's centre or radius is unusable or the query fails.
bool matchStars(const std::vector<Star>& stars, int W, int H, const CatalogDepthParams& params,
                const Wcs& wcs, const GaiaCatalogSet& catalogs, double epochYear, CatalogMatchCache& m) {
    double cra, cdec;
    if (!wcs.centerCelestial(cra, cdec)) return false;
    // The cone is 5% wider than the image's own search radius, so rows near the corners are not
    // lost at its edge.
    const double radius = 1.05 * wcs.searchRadiusDeg();
    if (!(radius > 0.0)) return false;
    std::vector<GaiaRow> rows;
    if (!catalogs.cone(cra, cdec, radius, params.limitMag, rows)) return false;

    std::vector<Candidate> cands;
    cands.reserve(rows.size() + 64);
    // Half-open bounds: x = 0 is inside, x = W is not. A NaN coordinate fails too.
    auto inside = [&](double x, double y) { return x >= 0.0 && x < double(W) && y >= 0.0 && y < double(H); };
    for (const GaiaRow& r : rows) {
        // Also drops NaN, zero and negative distances, which could not be placed on a logarithmic
        // scale.
        if (!(r.distance > 0.0 && r.distance <= kMaxCatalogDistancePc)) continue;
        Candidate c;
        if (!wcs.celestialToImage(r.ra, r.dec, c.x, c.y) || !inside(c.x, c.y)) continue;
        c.distance = r.distance;
        c.ra = r.ra;
        c.dec = r.dec;
        c.mag = r.mag;
        cands.push_back(c);
    }
    // Candidates from this index on come from the bright-star table; the last pass relies on that
    // order.
    const size_t firstBright = cands.size();
    int brightInFrame = 0;
    for (const BrightStar& b : s_lvBrightStars) {
        Candidate c;
        // The position is moved to the epoch before it is projected, so that it falls where the
        // star stood at that time.
        brightStarPositionAt(b, epochYear, c.ra, c.dec);
        if (!wcs.celestialToImage(c.ra, c.dec, c.x, c.y) || !inside(c.x, c.y)) continue;
        // Parallax in milliarcseconds to parsecs: 100 gives 10 parsecs.
        c.distance = 1000.0 / double(b.parallax);
        c.mag = b.vmag;
        c.bright = true;
        cands.push_back(c);
        ++brightInFrame;
    }

    const size_t n = stars.size();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Every array is refilled to the length of the star list, which is what cacheUsable later
    // checks.
    m.kinds.assign(n, kMatchNone);
    m.logDistances.assign(n, 0.0);
    m.distances.assign(n, 0.0);
    m.ra.assign(n, nan);
    m.dec.assign(n, nan);
    m.mag.assign(n, std::numeric_limits<float>::quiet_NaN());
    m.brightInFrame = brightInFrame;
    // Overwrites the whole record of star i, so a later call replaces an earlier match completely.
    auto take = [&](size_t i, const Candidate& c) {
        m.kinds[i] = c.bright ? kMatchHipparcos : kMatchGaia;
        m.distances[i] = c.distance;
        // Only the logarithm is floored: a star at 0.5 parsecs keeps that distance but gets a
        // logarithm of 0.
        m.logDistances[i] = std::log10(std::max(c.distance, 1.0));
        m.ra[i] = c.ra;
        m.dec[i] = c.dec;
        m.mag[i] = float(c.mag);
    };

    // Both tolerances grow with image width: 1000 pixels give t0 = 3 and R = 10, 4000 pixels give
    // t0 = 8 and R = 40. The grid cell is never smaller than R, so a search circle touches at most
    // three cells each way.
    const double t0 = std::max(3.0, 0.002 * W);
    const double R = std::max(3.0, 0.01 * W);
    const CandidateGrid grid(cands, W, H, std::max(16.0, R));

    // A star's sprite box as a rectangle, grown by t0; a negative size is an
    // empty box. Computed in double so that no box overflows.
    struct Box {
        double x0, y0, x1, y1;
    };
    auto grownBox = [&](const Star& s) {
        const double w = std::max(0, s.spriteW), h = std::max(0, s.spriteH);
        return Box{double(s.spriteX0) - t0, double(s.spriteY0) - t0, double(s.spriteX0) + w + t0,
                   double(s.spriteY0) + h + t0};
    };

    for (size_t i = 0; i < n; ++i) {
        const Star& s = stars[i];
        // A star without a usable position is passed over in this loop; the bright-star pass can
        // still reach it through its sprite box.
        if (!std::isfinite(s.x) || !std::isfinite(s.y)) continue;
        const double area = double(std::max(0, s.spriteW)) * double(std::max(0, s.spriteH));
        // The reach follows the sprite's size: at a width of 4000, a 20 x 20 sprite gives 0.75 *
        // sqrt(400 / pi) + 8, about 16.5 pixels, below the cap of 40.
        const double r = std::min(0.75 * std::sqrt(std::max(1.0, area) / M_PI) + t0, R);
        const Box b = grownBox(s);
        // Every candidate lies inside the image: a search region outside it
        // is skipped rather than walked.
        const double rx0 = std::max(std::min(s.x - r, b.x0), 0.0),
                     rx1 = std::min(std::max(s.x + r, b.x1), double(W));
        const double ry0 = std::max(std::min(s.y - r, b.y0), 0.0),
                     ry1 = std::min(std::max(s.y + r, b.y1), double(H));
        if (rx0 > rx1 || ry0 > ry1) continue;
        const int cx0 = grid.cellX(rx0), cx1 = grid.cellX(rx1), cy0 = grid.cellY(ry0), cy1 = grid.cellY(ry1);
        const double r2 = r * r;
        double best = std::numeric_limits<double>::infinity();
        const Candidate* winner = nullptr;
        for (int cy = cy0; cy <= cy1; ++cy)
            for (int cx = cx0; cx <= cx1; ++cx)
                grid.forCell(cx, cy, [&](size_t k) {
                    const Candidate& c = cands[k];
                    const double dx = c.x - s.x, dy = c.y - s.y, d2 = dx * dx + dy * dy;
                    const bool inBox = c.x >= b.x0 && c.x <= b.x1 && c.y >= b.y0 && c.y <= b.y1;
                    // The box or the circle admits a candidate, but the distance to the star's
                    // position decides among them. Candidates are not used up, so two neighbouring
                    // stars may take the same one.
                    if ((inBox || d2 < r2) && d2 < best) {
                        best = d2;
                        // The pointer stays valid because cands no longer changes once the grid is
                        // built.
                        winner = &c;
                    }
                });
        if (winner) take(i, *winner);
    }

    // A bright star inside a sprite box belongs to that star, whatever row
    // matched it first: the sprite is the bright star's own light.
    for (size_t k = firstBright; k < cands.size(); ++k) {
        const Candidate& c = cands[k];
        double best = std::numeric_limits<double>::infinity();
        // The value n stands for "no sprite box contains this bright star".
        size_t who = n;
        for (size_t i = 0; i < n; ++i) {
            const Box b = grownBox(stars[i]);
            if (!(c.x >= b.x0 && c.x <= b.x1 && c.y >= b.y0 && c.y <= b.y1)) continue;
            // Distance is measured from the middle of the sprite box here, not from the star's
            // position as in the first match.
            const double mx = double(stars[i].spriteX0) + 0.5 * std::max(0, stars[i].spriteW);
            const double my = double(stars[i].spriteY0) + 0.5 * std::max(0, stars[i].spriteH);
            const double d2 = (c.x - mx) * (c.x - mx) + (c.y - my) * (c.y - my);
            if (d2 < best) {
                best = d2;
                who = i;
            }
        }
        if (who < n) take(who, c);
    }
    return true;
}

// Depth-map sample under a star: floor(v + 0.5) clamped into 0 .. n-1; a
// position that is not a number reads index 0.
size_t pixelIndex(double v, int n) {
    // With n = 10, a position of 2.5 reads index 3 and 12.0 reads index 9.
    const double p = std::floor(v + 0.5);
    if (!(p >= 0.0)) return 0;
    return p >= double(n - 1) ? size_t(n - 1) : size_t(p);
}

} // namespace

bool assignCatalogStarDepths(const Image& depthMap, std::vector<Star>& stars,
                             const StarDepthParams& starParams, const CatalogDepthParams& params,
                             const Wcs& wcs, const GaiaCatalogSet& catalogs, double epochYear,
                             CatalogMatchResult* result, CatalogMatchCache* cache) {
    // Cleared before any check, so a failed call leaves a default result instead of an earlier
    // one.
    if (result) *result = CatalogMatchResult{};
    const size_t n = stars.size();
    const int W = depthMap.width, H = depthMap.height;
    // A depth map shorter than its size would be read past its end.
    if (!wcs.valid || !catalogs.isOpen() || n < 2 || W < 1 || H < 1 || depthMap.channels < 1 ||
        depthMap.data.size() < depthMap.planeSize())
        return false;

    // Steps 3 to 7: the match, from the cache when its key still holds.
    const std::string key = matchKey(W, H, stars, params, wcs, catalogs, epochYear);
    // Filled apart from the cache, so a failed match leaves the caller's cache untouched. It must
    // outlive the steps below, which read through a pointer to it when there is no cache.
    CatalogMatchCache fresh;
    const CatalogMatchCache* match = nullptr;
    if (cache && cacheUsable(*cache, key, n)) {
        match = cache;
    } else {
        if (!matchStars(stars, W, H, params, wcs, catalogs, epochYear, fresh)) return false;
        fresh.key = key;
        if (cache) {
            *cache = fresh;
            match = cache;
        } else {
            match = &fresh;
        }
    }
    const std::vector<uint8_t>& kinds = match->kinds;
    const std::vector<double>& logd = match->logDistances;

    // Step 8: only the N brightest (non-excluded) stars take part.
    const int N = starParams.keepBrightest;
    bool haveThreshold = false;
    float threshold = 0.0f;
    if (N >= 1 && n > size_t(N)) {
        // Excluded stars do not count towards N. NaN becomes minus infinity because nth_element
        // needs a consistent ordering.
        std::vector<float> b;
        b.reserve(n);
        for (const Star& s : stars)
            if (!s.excluded)
                b.push_back(std::isnan(s.brightness) ? -std::numeric_limits<float>::infinity()
                                                     : s.brightness);
        if (b.size() > size_t(N)) {
            // Puts the N-th brightest value at index N - 1. Ties with it stay in: 0.9, 0.7, 0.7,
            // 0.2 with N = 2 gives a threshold of 0.7 and three stars.
            std::nth_element(b.begin(), b.begin() + (N - 1), b.end(), std::greater<float>());
            threshold = b[size_t(N - 1)];
            haveThreshold = true;
        }
    }
    std::vector<uint8_t> part(n, 0);
    for (size_t i = 0; i < n; ++i)
        part[i] = !stars[i].excluded && !(haveThreshold && stars[i].brightness < threshold);

    // Step 9: the matched stars that take part.
    std::vector<double> used;
    for (size_t i = 0; i < n; ++i)
        if (part[i] && kinds[i] != kMatchNone) used.push_back(logd[i]);
    if (used.size() < 2) return false;
    const auto [minIt, maxIt] = std::minmax_element(used.begin(), used.end());
    // Read out before the sort below, which moves the values under the iterators.
    const double minLog = *minIt, maxLog = *maxIt;

    // Step 10: the distance range in log10.
    double lo, hi;
    if (params.depthScale == 1) {
        const double nearPc = std::max(double(params.absNearPc), 0.01);
        // Far is held at least 1% beyond near, so the range cannot collapse or turn round when the
        // settings are swapped.
        const double farPc = std::max(1.01 * nearPc, double(params.absFarPc));
        lo = std::log10(nearPc);
        hi = std::log10(farPc);
    } else {
        if (!(maxLog > minLog)) return false;
        std::sort(used.begin(), used.end());
        const size_t m = used.size() - 1;
        // The 5% and 95% positions of the sorted logarithms, so a few extreme distances do not
        // squeeze the others together. With 21 matches these are indices 1 and 19.
        lo = used[size_t(std::floor(0.05 * double(m) + 0.5))];
        hi = used[std::min(m, size_t(std::floor(0.95 * double(m) + 0.5)))];
        // When most distances are equal both positions can hold the same value; the full extremes
        // are known to differ by now.
        if (hi <= lo) lo = minLog, hi = maxLog;
    }
    const double k = hi > lo ? 1.0 / (hi - lo) : 0.0;

    // Step 11: the depth window.
    const double P = std::clamp(double(starParams.plane), 0.0, 1.0);
    const double span = std::max(1.0, double(params.exaggeration)) * double(starParams.range);
    double top = P + span / 2.0, bottom = P - span / 2.0;
    if (span >= 1.0) {
        bottom = 0.0, top = 1.0;
    } else {
        // The window is shifted, not cut, to keep its width: plane 0.9 with span 0.4 reaches 1.1
        // and becomes 0.6 to 1.0.
        if (top > 1.0) top = 1.0, bottom = 1.0 - span;
        if (bottom < 0.0) bottom = 0.0, top = span;
    }
    const double w = top - bottom;

    // Step 12: which unmatched stars omit mode keeps.
    const int mode = params.unmatched == 1 || params.unmatched == 2 ? params.unmatched : 0;
    std::vector<uint8_t> kept(n, 0);
    if (mode == 2) {
        std::vector<float> metric;
        // Remembers which star each metric belongs to, so the returned flags can be carried back
        // to star indices.
        std::vector<size_t> who;
        for (size_t i = 0; i < n; ++i)
            if (part[i] && kinds[i] == kMatchNone) {
                metric.push_back(stars[i].brightness);
                who.push_back(i);
            }
        const std::vector<uint8_t> flags = selectOmitKeeps(metric, params);
        for (size_t j = 0; j < who.size() && j < flags.size(); ++j) kept[who[j]] = flags[j];
    }

    // Step 13: every star's depth.
    const double omega = std::clamp(double(starParams.floatation), 0.0, 1.0);
    const double phi = std::clamp(double(starParams.pop), 0.0, 1.0);
    const float* scene = depthMap.plane(0);
    for (size_t i = 0; i < n; ++i) {
        Star& s = stars[i];
        const bool matched = kinds[i] != kMatchNone;
        // This -1 also marks matched stars that are excluded or culled, though their match stays
        // in the result's arrays.
        if (!part[i] || (!matched && mode == 2 && !kept[i])) {
            s.depth = -1.0f;
            continue;
        }
        double d;
        if (matched) {
            // Distances outside the range land on the window's ends. With lo = 1 and hi = 3, a
            // star at 100 parsecs gives u = 0.5, the middle.
            const double u = std::clamp((logd[i] - lo) * k, 0.0, 1.0);
            d = top - w * u; // nearer stars sit higher in the window
        } else if (mode == 1 || mode == 2) {
            d = bottom + w * std::clamp(double(s.brightness), 0.0, 1.0);
        } else {
            // Scatter comes from the star's index alone, so the same list order gives the same
            // depths on each run. Index 0 lands on the bottom; index 1 yields 14201 / 65535, about
            // 0.22 of the window.
            const uint32_t h = uint32_t(uint64_t(i) * 2654435761ull);
            d = bottom + w * (double((h >> 8) & 0xFFFFu) / 65535.0);
        }
        const double sv = scene[pixelIndex(s.y, H) * size_t(W) + pixelIndex(s.x, W)];
        // A floatation of 1 uses the star's own depth only, 0 the scene depth only.
        double v = std::clamp(d, 0.0, 1.0) * omega + sv * (1.0 - omega);
        // Closes the fraction phi of the gap to 1: 0.4 with phi = 0.5 becomes 0.7.
        v = v + (1.0 - v) * phi;
        s.depth = float(std::clamp(v, 0.0, 1.0));
    }

    // Step 14.
    if (result) {
        result->total = int(n);
        result->matched = int(used.size());
        result->brightInFrame = match->brightInFrame;
        // Taken back from the floored logarithms, so neither figure falls below 1 parsec.
        result->nearPc = std::pow(10.0, minLog);
        result->farPc = std::pow(10.0, maxLog);
        result->kinds = kinds;
        result->distances = match->distances;
        result->summary = "Database: Gaia-based; Measured stars: ";
        appendInt(result->summary, result->matched);
        result->summary += " of ";
        appendInt(result->summary, result->total);
    }
    return true;
}

} // namespace lve
