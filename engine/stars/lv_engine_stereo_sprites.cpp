// Star sprite drawing: every star's sprite is added into a rendered view,
// shifted by its own parallax, grown by the zoom term and hidden behind nearer
// scenery. Declared with the other star operations in lv_stars.h; it is built
// into the core library because the stereo outputs of the core draw sprites
// and the core links no other engine area.
#include "lv_depth.h"
#include "lv_engine.h"
#include "lv_engine_parallel.h"
#include "lv_stars.h"
#include "lv_stereo_internal.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LV_SPRITE_AVX2 1
#endif

namespace lve {

namespace {

// The viewing values shared by every star of one call.
struct SpriteView {
    double parallax, convergence, dx, dy, maxDisparity, scale, cx, cy;
};

// Where one star lands: destination centre, the centre's offset inside the
// sprite, size factor and the clamped destination box (inclusive).
struct Placement {
    double X, Y, ox, oy, s;
    int c0, c1, r0, r1;
    // At size factor 1 the sprite lands at whole pixels: its first column
    // and row in the output, so that each output pixel reads one sprite
    // pixel exactly.
    bool whole;
    double col0, row0;
};

// Samples per sprite pixel: a channel count below 1 counts as one.
inline size_t spriteStride(const Star& s) {
    return size_t(std::max(s.spriteChannels, 1));
}

// True when the star has a sprite whose lists hold what its box promises (whatever its depth).
bool spriteShaped(const Star& s) {
    if (s.spriteW <= 0 || s.spriteH <= 0 || s.spriteColour.empty()) return false;
    const size_t pixels = size_t(s.spriteW) * size_t(s.spriteH);
    if (s.spriteColour.size() / spriteStride(s) < pixels) return false;
    return s.spriteAlpha.empty() || s.spriteAlpha.size() >= pixels;
}

// True when the star also has a depth: the sprite is drawn.
bool drawable(const Star& s) {
    return s.depth >= 0.0f && spriteShaped(s);
}

// Computes where the star lands in a width x height output; false when no
// part of it can reach the output.
bool place(const Star& st, const SpriteView& v, int width, int height, Placement& p) {
    const double diff = double(st.depth) - v.convergence;
    const double g = std::max(diff, 0.0) * v.scale;
    double sx = v.dx * 0.5 * v.parallax * diff;
    double sy = v.dy * 0.5 * v.parallax * diff;
    if (v.scale != 0.0) {
        sx += (st.x - v.cx) * g;
        sy += (st.y - v.cy) * g;
    }
    if (v.maxDisparity > 0.0) {
        const double len = std::sqrt(sx * sx + sy * sy);
        const double lim = v.maxDisparity / 2.0;
        if (len > lim) {
            sx *= lim / len;
            sy *= lim / len;
        }
    }
    p.s = std::clamp(1.0 + g, 0.2, 8.0);
    // A sprite drawn at its own size moves by whole pixels, as the warp moves
    // the scene under it: a shift by a fraction of a pixel would spread a fine
    // star over two pixels and halve its peak. Only a zoomed sprite, which is
    // resampled anyway, lands at a fraction.
    if (p.s == 1.0) {
        sx = std::floor(sx + 0.5);
        sy = std::floor(sy + 0.5);
    }
    p.X = st.x + sx;
    p.Y = st.y + sy;
    p.ox = st.x - st.spriteX0;
    p.oy = st.y - st.spriteY0;
    p.whole = p.s == 1.0;
    p.col0 = st.spriteX0 + sx;
    p.row0 = st.spriteY0 + sy;
    if (!std::isfinite(p.X) || !std::isfinite(p.Y) || !std::isfinite(p.ox) || !std::isfinite(p.oy) ||
        !std::isfinite(p.s))
        return false;
    const double lastC = std::ceil((st.spriteW - p.ox) * p.s + p.X);
    const double lastR = std::ceil((st.spriteH - p.oy) * p.s + p.Y);
    if (lastC < 0.0 || lastR < 0.0) return false;
    const double firstC = std::floor(p.X - p.s * p.ox);
    const double firstR = std::floor(p.Y - p.s * p.oy);
    if (firstC >= width || firstR >= height) return false;
    p.c0 = int(std::max(firstC, 0.0));
    p.r0 = int(std::max(firstR, 0.0));
    p.c1 = int(std::min(lastC, double(width - 1)));
    p.r1 = int(std::min(lastR, double(height - 1)));
    return true;
}

// Whether plane k is drawn: a plane mask names the three colour planes (bit c for plane c); any
// plane past them is always drawn.
inline bool drawsPlane(unsigned planes, int k) {
    return k >= 3 || ((planes >> k) & 1u) != 0;
}

// Adds `add` (the sprite's light times its alpha) to one output sample.
inline void addLight(float& dst, double add) {
    if (add > 0.0) {
        const double sum = std::min(1.0, double(dst) + add);
        if (sum > dst) dst = float(sum); // additive up to 1; a value already above 1 stays
    } else if (add < 0.0) {
        // A sprite's glow darker than the background it was cut
        // from (a star's dark halo) darkens, down to 0.
        dst = float(std::max(0.0, double(dst) + add));
    }
}

#if LV_SPRITE_AVX2
// allFinite's test (below) of thirty-two samples at a time, eight lanes side by side: a sample whose
// exponent is all ones (infinite or NaN) sets bit 31 of its lane. Returns how many samples it tested
// (a multiple of 32); `any` becomes nonzero when one of them is not finite.
[[gnu::target("avx2")]] size_t finiteBlocksAvx2(const float* v, size_t count, uint32_t& any) {
    const __m256i exponent = _mm256_set1_epi32(0x7f800000), step = _mm256_set1_epi32(0x00800000);
    __m256i lanes = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 32 <= count; i += 32)
        for (int k = 0; k < 32; k += 8) {
            const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i + size_t(k)));
            lanes = _mm256_or_si256(lanes, _mm256_add_epi32(_mm256_and_si256(bits, exponent), step));
        }
    // Bit 31 of each lane is all that is read.
    any |= uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(lanes))) != 0 ? 0x80000000u : 0u;
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return i;
}
#endif

// True when no sample of the first `count` of `v` is infinite or NaN. Every sprite sample is tested
// once per picture (and a band's rows again for a sprite that is not finite), as many samples as a
// third of a photograph's.
bool allFinite(const float* v, size_t count) {
#if LV_SPRITE_AVX2
    if (detail::haveAvx2()) {
        uint32_t any = 0;
        const size_t done = finiteBlocksAvx2(v, count, any);
        if (any != 0) return false;
        v += done;
        count -= done;
    }
#endif
    // Bit 31 of (exponent field + one exponent step) is set for an all-ones exponent alone (infinite
    // or NaN); eight lanes of it are or-ed side by side.
    constexpr uint32_t kExponent = 0x7f800000u, kStep = 0x00800000u, kTop = 0x80000000u;
    uint32_t lanes[8] = {};
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint32_t bits[8];
        std::memcpy(bits, v + i, sizeof bits);
        for (int k = 0; k < 8; ++k) lanes[k] |= (bits[k] & kExponent) + kStep;
    }
    uint32_t any = 0;
    for (int k = 0; k < 8; ++k) any |= lanes[k];
    for (; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, v + i, sizeof bits);
        any |= (bits & kExponent) + kStep;
    }
    return (any & kTop) == 0;
}

// What drawing a sprite into `out` reads of the star and the view.
struct SpriteReads {
    int w;
    size_t plane;
    int sw, sh;
    size_t stride;
    int spriteCh;
    const float* colour;
    const float* alphaList;
    bool occludable;
    float hideAbove; // single precision, as the scene depth is

    SpriteReads(const Star& st, const Image& out, const float* scene, float occlusion)
        : w(out.width), plane(out.planeSize()), sw(st.spriteW), sh(st.spriteH), stride(spriteStride(st)),
          spriteCh(st.spriteChannels), colour(st.spriteColour.data()),
          alphaList(st.spriteAlpha.empty() ? nullptr : st.spriteAlpha.data()),
          occludable(scene && occlusion > st.depth), hideAbove(st.depth + 0.001f) {}
};

// drawStar for a sprite at its own size, at whole pixels: every output pixel
// reads exactly one sprite pixel, whose bilinear weights are 1, 0, 0 and 0.
// With finite samples the three zero-weighted taps add only zeros (at most
// turning a -0 into +0, which adds nothing either way), so reading the one
// pixel gives the very values of the general path. The sprite's first column
// lands on the whole column col0, so the columns that read a sprite pixel are
// one run per row, drawn plane by plane (each sample takes this star once, so
// the order of planes and pixels changes nothing).
void drawStarWhole(const Star& st, const Placement& p, Image& out, int rowOffset, int r0, int r1,
                   const float* scene, float occlusion, unsigned planes, int colOffset) {
    const SpriteReads d(st, out, scene, occlusion);
    const auto [w, plane, sw, sh, stride, spriteCh, colour, alphaList, occludable, hideAbove] = d;
    const int channels = out.channels;
    const double cFrom = std::max(double(p.c0), p.col0);
    const double cTo = std::min(double(p.c1), p.col0 + double(sw - 1));
    if (!(cFrom <= cTo)) return;
    const int first = int(cFrom);
    const int count = int(cTo) - first + 1;
    const size_t firstSpriteCol = size_t(cFrom - p.col0);
    int drawn[detail::SpriteRows::kMostPlanes];
    size_t channel[detail::SpriteRows::kMostPlanes];
    int planeCount = 0;
    for (int k = 0; k < channels; ++k) {
        if (!drawsPlane(planes, k)) continue;
        if (planeCount == detail::SpriteRows::kMostPlanes) {
            // More planes than one pass draws (never a photograph's view): plane by plane.
            for (int r = r0; r <= r1; ++r) {
                const double u = r - p.row0;
                if (!(u >= 0.0) || u > sh - 1) continue;
                const size_t i = size_t(int(u)) * size_t(sw) + firstSpriteCol;
                const size_t o = size_t(r - rowOffset) * size_t(w) + size_t(first - colOffset);
                for (int c = 0; c < channels; ++c) {
                    if (!drawsPlane(planes, c)) continue;
                    const size_t sc = c < spriteCh ? size_t(c) : 0;
                    detail::addSpriteRow(out.data.data() + size_t(c) * plane + o, colour + i * stride + sc,
                                         stride, alphaList ? alphaList + i : nullptr,
                                         occludable ? scene + o : nullptr, hideAbove, count);
                }
            }
            return;
        }
        drawn[planeCount] = k;
        channel[planeCount] = k < spriteCh ? size_t(k) : 0;
        ++planeCount;
    }
    if (planeCount == 0) return;
    const size_t at = size_t(first - colOffset);
    const detail::SpriteRows rows{out.data.data() + at,
                                  size_t(w),
                                  plane,
                                  drawn,
                                  channel,
                                  planeCount,
                                  colour + firstSpriteCol * stride,
                                  stride,
                                  size_t(sw),
                                  alphaList ? alphaList + firstSpriteCol : nullptr,
                                  occludable ? scene + at : nullptr,
                                  hideAbove,
                                  count};
    detail::addSpriteRows(rows, r0, r1, rowOffset, p.row0, sh);
}

// Adds the star's sprite into view rows rowLo .. rowHi - 1, held by `out`
// from view row `rowOffset` and column `colOffset` on (out row = view row -
// rowOffset, out column = view column - colOffset). `scene`, when not null,
// is the scene depth laid out like `out`.
// True when every sample of the star's sprite (colour and alpha) is finite.
bool spriteFinite(const Star& st) {
    const size_t pixels = size_t(st.spriteW) * size_t(st.spriteH);
    return allFinite(st.spriteColour.data(), pixels * spriteStride(st)) &&
           (st.spriteAlpha.empty() || allFinite(st.spriteAlpha.data(), pixels));
}

// `finite`: the whole sprite is known to be finite (so are the rows any view rows read).
void drawStar(const Star& st, const Placement& p, Image& out, int rowOffset, int rowLo, int rowHi,
              const float* scene, float occlusion, unsigned planes = ~0u, bool finite = false,
              int colOffset = 0) {
    const int r0 = std::max(p.r0, rowLo);
    const int r1 = std::min(p.r1, rowHi - 1);
    if (r0 > r1) return;
    const SpriteReads d(st, out, scene, occlusion);
    const auto [w, plane, sw, sh, stride, spriteCh, colour, alphaList, occludable, hideAbove] = d;
    if (p.whole && finite) {
        drawStarWhole(st, p, out, rowOffset, r0, r1, scene, occlusion, planes, colOffset);
        return;
    }
    if (p.whole) {
        // A weight of 0 on an infinite or NaN sample gives NaN: the short path needs the sprite rows
        // these view rows read finite (each row and the one below it, as the general path reads them).
        const double first = std::max(0.0, r0 - p.row0), last = std::min(double(sh - 1), r1 - p.row0 + 1.0);
        const size_t from = first <= last ? size_t(first) * size_t(sw) : 0;
        const size_t count = first <= last ? (size_t(last) + 1) * size_t(sw) - from : 0;
        if (allFinite(colour + from * stride, count * stride) &&
            (!alphaList || allFinite(alphaList + from, count))) {
            drawStarWhole(st, p, out, rowOffset, r0, r1, scene, occlusion, planes, colOffset);
            return;
        }
    }

    // The planes drawn, for the scaled rows (more than those take the loop below).
    int drawn[detail::SpriteRows::kMostPlanes];
    size_t channel[detail::SpriteRows::kMostPlanes];
    int planeCount = 0;
    bool rowsFit = !p.whole;
    for (int k = 0; k < out.channels && rowsFit; ++k) {
        if (!drawsPlane(planes, k)) continue;
        if (planeCount == detail::SpriteRows::kMostPlanes) {
            rowsFit = false;
            break;
        }
        drawn[planeCount] = k;
        channel[planeCount] = k < spriteCh ? size_t(k) : 0;
        ++planeCount;
    }
    for (int r = r0; r <= r1; ++r) {
        const double u = p.whole ? r - p.row0 : (r + 0.5 - p.Y) / p.s + p.oy - 0.5;
        if (!(u >= 0.0) || u > sh - 1) continue;
        const int ty = int(u);
        const int by = ty + 1 < sh ? ty + 1 : ty;
        const double fy = u - ty;
        const size_t rowOut = size_t(r - rowOffset) * size_t(w);
        if (rowsFit) {
            if (planeCount == 0) continue;
            const detail::ScaledSpriteRow row{out.data.data() + rowOut,
                                              plane,
                                              drawn,
                                              channel,
                                              planeCount,
                                              colour,
                                              stride,
                                              sw,
                                              alphaList,
                                              occludable ? scene + rowOut : nullptr,
                                              hideAbove,
                                              ty,
                                              by,
                                              fy,
                                              p.X,
                                              p.s,
                                              p.ox,
                                              p.c0,
                                              p.c1,
                                              colOffset};
            detail::addScaledSpriteRow(row);
            continue;
        }
        for (int c = p.c0; c <= p.c1; ++c) {
            const double vv = p.whole ? c - p.col0 : (c + 0.5 - p.X) / p.s + p.ox - 0.5;
            if (!(vv >= 0.0) || vv > sw - 1) continue;
            const size_t o = rowOut + size_t(c - colOffset);
            if (occludable && scene[o] > hideAbove) continue; // the scene in front hides the star
            const int lx = int(vv);
            const int rx = lx + 1 < sw ? lx + 1 : lx;
            const double fx = vv - lx;
            const double w00 = (1.0 - fx) * (1.0 - fy), w01 = fx * (1.0 - fy);
            const double w10 = (1.0 - fx) * fy, w11 = fx * fy;
            const size_t i00 = size_t(ty) * size_t(sw) + size_t(lx);
            const size_t i01 = size_t(ty) * size_t(sw) + size_t(rx);
            const size_t i10 = size_t(by) * size_t(sw) + size_t(lx);
            const size_t i11 = size_t(by) * size_t(sw) + size_t(rx);
            double alpha = 1.0;
            if (alphaList)
                alpha =
                    alphaList[i00] * w00 + alphaList[i01] * w01 + alphaList[i10] * w10 + alphaList[i11] * w11;
            if (!(alpha > 0.0)) continue;
            if (alpha > 1.0) alpha = 1.0;
            for (int k = 0; k < out.channels; ++k) {
                if (!drawsPlane(planes, k)) continue;
                const size_t sc = k < spriteCh ? size_t(k) : 0;
                const double col = colour[i00 * stride + sc] * w00 + colour[i01 * stride + sc] * w01 +
                                   colour[i10 * stride + sc] * w10 + colour[i11 * stride + sc] * w11;
                addLight(out.data[size_t(k) * plane + o], col * alpha);
            }
        }
    }
}

} // namespace

void detail::addSpriteRowPlain(float* view, const float* light, size_t stride, const float* alpha,
                               const float* scene, float hideAbove, int count) {
    for (int j = 0; j < count; ++j) {
        if (scene && scene[j] > hideAbove) continue; // the scene in front hides the star
        double a = alpha ? double(alpha[j]) : 1.0;
        if (!(a > 0.0)) continue;
        if (a > 1.0) a = 1.0;
        addLight(view[j], double(light[size_t(j) * stride]) * a);
    }
}

namespace {

// The sprite row that view row r reads, or -1 for none (see drawStarWhole).
inline int spriteRowOf(int r, double row0, int sh) {
    const double u = r - row0;
    return !(u >= 0.0) || u > sh - 1 ? -1 : int(u);
}

} // namespace

void detail::addSpriteRowsPlain(const SpriteRows& b, int r0, int r1, int rowOffset, double row0, int sh) {
    for (int r = r0; r <= r1; ++r) {
        const int u = spriteRowOf(r, row0, sh);
        if (u < 0) continue;
        const size_t i = size_t(u) * b.lightRow;
        const size_t o = size_t(r - rowOffset) * b.viewRow;
        for (int q = 0; q < b.planeCount; ++q)
            addSpriteRowPlain(b.view + size_t(b.planes[q]) * b.viewPlane + o,
                              b.light + i * b.stride + b.channels[q], b.stride,
                              b.alpha ? b.alpha + i : nullptr, b.scene ? b.scene + o : nullptr, b.hideAbove,
                              b.count);
    }
}

#if LV_SPRITE_AVX2
namespace {

// Four floats, or only those of the lanes `in` sets (the others read as 0 and are not touched).
[[gnu::target("avx2"), gnu::always_inline]] inline __m128 loadFour(const float* p, bool full, __m128i in) {
    return full ? _mm_loadu_ps(p) : _mm_maskload_ps(p, in);
}

// The lanes of four samples j .. j + 3 (the first `lanes` of them, 1 .. 4) that addSpriteRowPlain draws
// (alpha above 0, NaN not, and not hidden by the scene) with their alpha capped at 1: the same for every
// plane of one sprite row.
struct SpriteLanes {
    bool full;
    __m128i in;
    __m256d draw, alpha;
};

[[gnu::target("avx2"), gnu::always_inline]] inline SpriteLanes
spriteLanes(const float* alpha, const float* scene, __m128 hide, int j, int lanes) {
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    SpriteLanes l;
    l.full = lanes == 4;
    l.in = _mm_cmpgt_epi32(_mm_set1_epi32(lanes), _mm_setr_epi32(0, 1, 2, 3));
    const __m256d a = alpha ? _mm256_cvtps_pd(loadFour(alpha + j, l.full, l.in)) : one;
    __m256d draw = _mm256_cmp_pd(a, zero, _CMP_GT_OQ); // alpha above 0, NaN not
    if (scene) {
        const __m128 hidden = _mm_cmpgt_ps(loadFour(scene + j, l.full, l.in), hide);
        draw = _mm256_andnot_pd(_mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_castps_si128(hidden))), draw);
    }
    l.draw = draw;
    // Drawn lanes hold an alpha above 0, so min(alpha, 1) is the plain loop's cap.
    l.alpha = _mm256_min_pd(a, one);
    return l;
}

// Four samples j .. j + 3 of one plane of addSpriteRowPlain, or the first lanes of them at a row's end:
// the samples past those are neither read nor written. Every lane makes the plain loop's double
// operations (the target has no fused multiply-add, so nothing is contracted), and a lane the plain
// loop leaves alone keeps its float untouched.
[[gnu::target("avx2"), gnu::always_inline]] inline void
addSpritePlaneFour(float* view, const float* light, size_t s, const SpriteLanes& l, int j, int lanes) {
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    const bool full = l.full;
    const __m128 v = loadFour(view + j, full, l.in);
    const float* p = light + size_t(j) * s;
    __m128 lf;
    if (s == 1) {
        lf = loadFour(p, full, l.in);
    } else if (full) {
        // Put together in registers: four scalar stores read back as one vector would stall the load.
        lf = _mm_setr_ps(p[0], p[s], p[2 * s], p[3 * s]);
    } else {
        float picked[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int k = 0; k < lanes; ++k) picked[k] = p[size_t(k) * s];
        lf = _mm_loadu_ps(picked);
    }
    const __m256d add = _mm256_mul_pd(_mm256_cvtps_pd(lf), l.alpha);
    const __m256d vd = _mm256_cvtps_pd(v);
    const __m256d sum = _mm256_add_pd(vd, add);
    // min(1, sum) and max(0, sum) as std::min and std::max give them (NaN: 1 and 0).
    const __m256d up = _mm256_min_pd(sum, one), down = _mm256_max_pd(sum, zero);
    const __m256d raise =
        _mm256_and_pd(_mm256_cmp_pd(add, zero, _CMP_GT_OQ), _mm256_cmp_pd(up, vd, _CMP_GT_OQ));
    const __m256d lower = _mm256_cmp_pd(add, zero, _CMP_LT_OQ);
    const __m256d write = _mm256_and_pd(l.draw, _mm256_or_pd(raise, lower));
    const __m128 result = _mm256_cvtpd_ps(_mm256_blendv_pd(down, up, raise));
    const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m128 mask = _mm_castsi128_ps(
        _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(write), evens)));
    if (full)
        _mm_storeu_ps(view + j, _mm_blendv_ps(v, result, mask));
    else
        _mm_maskstore_ps(view + j, _mm_and_si128(l.in, _mm_castps_si128(mask)), result);
}

// Four samples j .. j + 3 of addSpriteRowPlain, or the first `lanes` of them (1 .. 3) at a row's end.
[[gnu::target("avx2"), gnu::always_inline]] inline void addSpriteFour(float* view, const float* light,
                                                                      size_t s, const float* alpha,
                                                                      const float* scene, __m128 hide, int j,
                                                                      int lanes) {
    addSpritePlaneFour(view, light, s, spriteLanes(alpha, scene, hide, j, lanes), j, lanes);
}

// One sprite row into the planes of views (each at o), four samples at a time, the lanes' alpha and
// scene test worked out once for all planes; `P` planes (0: b.planeCount of them).
template <int P>
[[gnu::target("avx2"), gnu::always_inline]] inline void
addSpriteRowPlanes(const detail::SpriteRows& b, float* const* views, size_t o, const float* light,
                   const float* alpha, const float* scene, __m128 hide) {
    const int planes = P > 0 ? P : b.planeCount;
    int j = 0;
    for (; j + 4 <= b.count; j += 4) {
        const SpriteLanes l = spriteLanes(alpha, scene, hide, j, 4);
        for (int q = 0; q < planes; ++q)
            addSpritePlaneFour(views[q] + o, light + b.channels[q], b.stride, l, j, 4);
    }
    if (j < b.count) {
        const int lanes = b.count - j;
        const SpriteLanes l = spriteLanes(alpha, scene, hide, j, lanes);
        for (int q = 0; q < planes; ++q)
            addSpritePlaneFour(views[q] + o, light + b.channels[q], b.stride, l, j, lanes);
    }
}

// addSpriteRowsPlain in one call: every row and plane of the sprite. A sample takes the same
// operations as in the plain rows, and each sample is drawn once, so neither the order of planes nor
// of rows changes a bit.
template <int P>
[[gnu::target("avx2")]] void addSpriteRowsAvx2(const detail::SpriteRows& b, int r0, int r1, int rowOffset,
                                               double row0, int sh) {
    const __m128 hide = _mm_set1_ps(b.hideAbove);
    float* views[detail::SpriteRows::kMostPlanes];
    for (int q = 0; q < b.planeCount; ++q) views[q] = b.view + size_t(b.planes[q]) * b.viewPlane;
    for (int r = r0; r <= r1; ++r) {
        const int u = spriteRowOf(r, row0, sh);
        if (u < 0) continue;
        const size_t i = size_t(u) * b.lightRow;
        const size_t o = size_t(r - rowOffset) * b.viewRow;
        addSpriteRowPlanes<P>(b, views, o, b.light + i * b.stride, b.alpha ? b.alpha + i : nullptr,
                              b.scene ? b.scene + o : nullptr, hide);
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
}

// The eight floats of `from` at the lanes' indices, as doubles; lanes outside `in` read nothing and
// hold 0.
[[gnu::target("avx2,avx512f,avx512vl"), gnu::always_inline]] inline __m512d
gatherEight(const float* from, __m256i at, __mmask8 in) {
    return _mm512_maskz_cvtps_pd(0xff, _mm256_mmask_i32gather_ps(_mm256_setzero_ps(), in, at, from, 4));
}

// The smallest (largest) of the eight lanes of v, in every lane.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i lanesMin(__m256i v) {
    v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm256_min_epi32(v, _mm256_permute2x128_si256(v, v, 1));
}
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i lanesMax(__m256i v) {
    v = _mm256_max_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    v = _mm256_max_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm256_max_epi32(v, _mm256_permute2x128_si256(v, v, 1));
}

// Up to 32 floats from `from` (`count` of them, the rest read as 0), in two registers.
struct ThirtyTwo {
    __m512 lo, hi;
};
[[gnu::target("avx2,avx512f,avx512vl"), gnu::always_inline]] inline ThirtyTwo loadThirtyTwo(const float* from,
                                                                                            int count) {
    const auto mask = [](int n) {
        return n >= 16 ? __mmask16(0xFFFF) : n <= 0 ? __mmask16(0) : __mmask16((1u << n) - 1u);
    };
    return {_mm512_maskz_loadu_ps(mask(count), from), _mm512_maskz_loadu_ps(mask(count - 16), from + 16)};
}

// The floats of `t` at the low eight of `at` (0 .. 31), as doubles.
[[gnu::target("avx2,avx512f,avx512vl"), gnu::always_inline]] inline __m512d pickEight(const ThirtyTwo& t,
                                                                                      __m256i at) {
    const __m512 picked = _mm512_permutex2var_ps(t.lo, _mm512_castsi256_si512(at), t.hi);
    return _mm512_maskz_cvtps_pd(
        0xff, _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xff, _mm512_castps_pd(picked), 0)));
}

// The floats p[0], p[s], .. p[(lanes - 1) x s] (lanes 1 .. 8) as doubles, the lanes past them 0. Nothing
// past the last is read: most sprites' light is three channels a pixel, whose eight samples of one
// channel lie within 22 floats, loaded together and picked apart.
[[gnu::target("avx2,avx512f,avx512vl"), gnu::always_inline]] inline __m512d
spriteLightEight(const float* p, size_t s, int lanes, __mmask8 in) {
    const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    if (s == 1) return _mm512_maskz_cvtps_pd(0xff, _mm256_maskz_loadu_ps(in, p));
    const __m256i at = _mm256_mullo_epi32(steps, _mm256_set1_epi32(int(s)));
    if (s <= 4) return pickEight(loadThirtyTwo(p, (lanes - 1) * int(s) + 1), at);
    return gatherEight(p, at, in);
}

// addSpriteRowsAvx2 eight samples at a time where the processor has AVX-512: each lane takes the
// four-lane form's double operations in its order (contraction off: the target has fused
// multiply-add), lanes it leaves alone are neither written nor read past the row's last sample.
template <int P>
[[gnu::target("avx2,avx512f,avx512vl"), gnu::optimize("fp-contract=off")]] void
addSpriteRowsAvx512(const detail::SpriteRows& b, int r0, int r1, int rowOffset, double row0, int sh) {
    const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0);
    const __m256 hide = _mm256_set1_ps(b.hideAbove);
    const int planes = P > 0 ? P : b.planeCount;
    float* views[detail::SpriteRows::kMostPlanes];
    for (int q = 0; q < planes; ++q) views[q] = b.view + size_t(b.planes[q]) * b.viewPlane;
    for (int r = r0; r <= r1; ++r) {
        const int u = spriteRowOf(r, row0, sh);
        if (u < 0) continue;
        const size_t i = size_t(u) * b.lightRow;
        const size_t o = size_t(r - rowOffset) * b.viewRow;
        const float* light = b.light + i * b.stride;
        const float* alpha = b.alpha ? b.alpha + i : nullptr;
        const float* scene = b.scene ? b.scene + o : nullptr;
        for (int j = 0; j < b.count; j += 8) {
            const int lanes = std::min(8, b.count - j);
            const __mmask8 in = __mmask8((1u << lanes) - 1u);
            const __m512d a = alpha ? _mm512_maskz_cvtps_pd(0xff, _mm256_maskz_loadu_ps(in, alpha + j)) : one;
            // Alpha above 0 (NaN not) and not hidden by the scene.
            __mmask8 draw = in & _mm512_cmp_pd_mask(a, zero, _CMP_GT_OQ);
            if (scene)
                draw &= __mmask8(~_mm256_cmp_ps_mask(_mm256_maskz_loadu_ps(in, scene + j), hide, _CMP_GT_OQ));
            if (!draw) continue;
            // Drawn lanes hold an alpha above 0, so min(alpha, 1) is the plain loop's cap.
            const __m512d capAlpha = _mm512_maskz_min_pd(0xff, a, one);
            for (int q = 0; q < planes; ++q) {
                float* v = views[q] + o + size_t(j);
                const __m512d add = _mm512_mul_pd(
                    spriteLightEight(light + b.channels[q] + size_t(j) * b.stride, b.stride, lanes, in),
                    capAlpha);
                const __m512d dst = _mm512_maskz_cvtps_pd(0xff, _mm256_maskz_loadu_ps(in, v));
                const __m512d sum = _mm512_add_pd(dst, add);
                // min(1, sum) and max(0, sum) as std::min and std::max give them (NaN: 1 and 0).
                const __m512d up = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(sum, one, _CMP_LT_OQ), one, sum);
                const __m512d down =
                    _mm512_mask_blend_pd(_mm512_cmp_pd_mask(zero, sum, _CMP_LT_OQ), zero, sum);
                const __mmask8 raise = draw & _mm512_cmp_pd_mask(add, zero, _CMP_GT_OQ) &
                                       _mm512_cmp_pd_mask(up, dst, _CMP_GT_OQ);
                const __mmask8 lower = draw & _mm512_cmp_pd_mask(add, zero, _CMP_LT_OQ);
                const __m512d value = _mm512_mask_blend_pd(raise, down, up);
                _mm256_mask_storeu_ps(v, __mmask8(raise | lower), _mm512_maskz_cvtpd_ps(0xff, value));
            }
        }
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
}

// addSpriteRowPlain four samples at a time, the row's last few too.
[[gnu::target("avx2")]] void addSpriteRowAvx2(float* view, const float* light, size_t stride,
                                              const float* alpha, const float* scene, float hideAbove,
                                              int count) {
    const __m128 hide = _mm_set1_ps(hideAbove);
    int j = 0;
    for (; j + 4 <= count; j += 4) addSpriteFour(view, light, stride, alpha, scene, hide, j, 4);
    if (j < count) addSpriteFour(view, light, stride, alpha, scene, hide, j, count - j);
    _mm256_zeroupper(); // see lv_engine_parallel.h
}

} // namespace
#endif

void detail::addSpriteRows(const SpriteRows& b, int r0, int r1, int rowOffset, double row0, int sh) {
#if LV_SPRITE_AVX2
    // The views of an anaglyph draw one plane (the first eye's red) or two (the second's green and
    // blue): those counts are compiled on their own.
    if (haveAvx512Vl() && !detail::SpriteFourLanes::held()) {
        if (b.planeCount == 1) return addSpriteRowsAvx512<1>(b, r0, r1, rowOffset, row0, sh);
        if (b.planeCount == 2) return addSpriteRowsAvx512<2>(b, r0, r1, rowOffset, row0, sh);
        return addSpriteRowsAvx512<0>(b, r0, r1, rowOffset, row0, sh);
    }
    if (haveAvx2()) {
        if (b.planeCount == 1) return addSpriteRowsAvx2<1>(b, r0, r1, rowOffset, row0, sh);
        if (b.planeCount == 2) return addSpriteRowsAvx2<2>(b, r0, r1, rowOffset, row0, sh);
        return addSpriteRowsAvx2<0>(b, r0, r1, rowOffset, row0, sh);
    }
#endif
    addSpriteRowsPlain(b, r0, r1, rowOffset, row0, sh);
}

void detail::addSpriteRow(float* view, const float* light, size_t stride, const float* alpha,
                          const float* scene, float hideAbove, int count) {
#if LV_SPRITE_AVX2
    if (haveAvx2()) {
        addSpriteRowAvx2(view, light, stride, alpha, scene, hideAbove, count);
        return;
    }
#endif
    addSpriteRowPlain(view, light, stride, alpha, scene, hideAbove, count);
}

void detail::addScaledSpriteRowPlain(const ScaledSpriteRow& b) {
    const double fy = b.fy;
    const size_t top = size_t(b.ty) * size_t(b.sw), bottom = size_t(b.by) * size_t(b.sw);
    for (int c = b.c0; c <= b.c1; ++c) {
        const double vv = (c + 0.5 - b.X) / b.s + b.ox - 0.5;
        if (!(vv >= 0.0) || vv > b.sw - 1) continue;
        const size_t o = size_t(c - b.colOffset);
        if (b.scene && b.scene[o] > b.hideAbove) continue; // the scene in front hides the star
        const int lx = int(vv);
        const int rx = lx + 1 < b.sw ? lx + 1 : lx;
        const double fx = vv - lx;
        const double w00 = (1.0 - fx) * (1.0 - fy), w01 = fx * (1.0 - fy);
        const double w10 = (1.0 - fx) * fy, w11 = fx * fy;
        const size_t i00 = top + size_t(lx), i01 = top + size_t(rx);
        const size_t i10 = bottom + size_t(lx), i11 = bottom + size_t(rx);
        double alpha = 1.0;
        if (b.alpha)
            alpha = b.alpha[i00] * w00 + b.alpha[i01] * w01 + b.alpha[i10] * w10 + b.alpha[i11] * w11;
        if (!(alpha > 0.0)) continue;
        if (alpha > 1.0) alpha = 1.0;
        for (int q = 0; q < b.planeCount; ++q) {
            const float* light = b.colour + b.channels[q];
            const size_t st = b.stride;
            const double col =
                light[i00 * st] * w00 + light[i01 * st] * w01 + light[i10 * st] * w10 + light[i11 * st] * w11;
            addLight(b.view[size_t(b.planes[q]) * b.viewPlane + o], col * alpha);
        }
    }
}

#if LV_SPRITE_AVX2
namespace {

// addScaledSpriteRowPlain eight columns at a time: each lane takes the plain loop's double operations
// in its order (contraction off: the target has fused multiply-add), and a lane it skips is neither
// written nor are its sprite taps used. The eight's taps nearly always lie within a few sprite pixels
// of the leftmost: then each sprite row's samples are loaded once and the taps picked out of them
// (gathers, the fallback, cost more than the scalar loop on some processors).
[[gnu::target("avx2,avx512f,avx512vl"), gnu::optimize("fp-contract=off")]] void
addScaledSpriteRowAvx512(const detail::ScaledSpriteRow& b) {
    const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0), half = _mm512_set1_pd(0.5);
    const __m512d fy = _mm512_set1_pd(b.fy), gy = _mm512_set1_pd(1.0 - b.fy);
    const __m512d X = _mm512_set1_pd(b.X), s = _mm512_set1_pd(b.s), ox = _mm512_set1_pd(b.ox);
    const __m512d lastCol = _mm512_set1_pd(double(b.sw - 1));
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i lastX = _mm256_set1_epi32(b.sw - 1), oneI = _mm256_set1_epi32(1);
    const __m256i top = _mm256_set1_epi32(b.ty * b.sw), bottom = _mm256_set1_epi32(b.by * b.sw);
    const int st = int(b.stride);
    const __m256i stride = _mm256_set1_epi32(st);
    const __m256 hide = _mm256_set1_ps(b.hideAbove);
    const float* alphaTop = b.alpha ? b.alpha + size_t(b.ty) * size_t(b.sw) : nullptr;
    const float* alphaBottom = b.alpha ? b.alpha + size_t(b.by) * size_t(b.sw) : nullptr;
    const float* colourTop = b.colour + size_t(b.ty) * size_t(b.sw) * b.stride;
    const float* colourBottom = b.colour + size_t(b.by) * size_t(b.sw) * b.stride;
    for (int c = b.c0; c <= b.c1; c += 8) {
        const int n = std::min(8, b.c1 - c + 1);
        const __mmask8 live = __mmask8((1u << n) - 1u);
        const size_t o = size_t(c - b.colOffset);
        const __m512d cd = _mm512_maskz_cvtepi32_pd(0xff, _mm256_add_epi32(_mm256_set1_epi32(c), lanes));
        const __m512d vv = _mm512_sub_pd(
            _mm512_add_pd(_mm512_div_pd(_mm512_sub_pd(_mm512_add_pd(cd, half), X), s), ox), half);
        // vv >= 0 and not above sw - 1 (NaN neither).
        __mmask8 in =
            live & _mm512_cmp_pd_mask(vv, zero, _CMP_GE_OQ) & _mm512_cmp_pd_mask(vv, lastCol, _CMP_LE_OQ);
        if (b.scene && in) {
            const __m256 sc = _mm256_maskz_loadu_ps(in, b.scene + o);
            in &= __mmask8(~_mm256_cmp_ps_mask(sc, hide, _CMP_GT_OQ));
        }
        if (!in) continue;
        const __m256i lx = _mm512_maskz_cvttpd_epi32(in, vv);
        const __m256i rx = _mm256_min_epi32(_mm256_add_epi32(lx, oneI), lastX);
        const __m512d fx = _mm512_sub_pd(vv, _mm512_maskz_cvtepi32_pd(0xff, lx));
        const __m512d gx = _mm512_sub_pd(one, fx);
        const __m512d w00 = _mm512_mul_pd(gx, gy), w01 = _mm512_mul_pd(fx, gy);
        const __m512d w10 = _mm512_mul_pd(gx, fy), w11 = _mm512_mul_pd(fx, fy);
        // The drawn lanes' leftmost tap and how far right of it they reach.
        const __m256i firstI = lanesMin(_mm256_mask_mov_epi32(_mm256_set1_epi32(INT_MAX), in, lx));
        const int first = _mm256_cvtsi256_si32(firstI);
        const __m256i relL = _mm256_sub_epi32(lx, firstI), relR = _mm256_sub_epi32(rx, firstI);
        const int reach =
            _mm256_cvtsi256_si32(lanesMax(_mm256_mask_mov_epi32(_mm256_set1_epi32(0), in, relR)));
        // Every tap of a drawn lane within the 32 floats from the leftmost's (its stride's worth of
        // samples included).
        const bool near = (reach + 1) * st <= 32;
        const __m256i i00 = _mm256_add_epi32(top, lx), i01 = _mm256_add_epi32(top, rx);
        const __m256i i10 = _mm256_add_epi32(bottom, lx), i11 = _mm256_add_epi32(bottom, rx);
        const int rowLeft = b.sw - first; // sprite pixels from the leftmost tap to the row's end
        __m512d alpha = one;
        if (b.alpha) {
            __m512d a00, a01, a10, a11;
            if (near && reach < 16) {
                const ThirtyTwo up = loadThirtyTwo(alphaTop + first, std::min(rowLeft, 16));
                const ThirtyTwo down = loadThirtyTwo(alphaBottom + first, std::min(rowLeft, 16));
                a00 = pickEight(up, relL), a01 = pickEight(up, relR);
                a10 = pickEight(down, relL), a11 = pickEight(down, relR);
            } else {
                a00 = gatherEight(b.alpha, i00, in), a01 = gatherEight(b.alpha, i01, in);
                a10 = gatherEight(b.alpha, i10, in), a11 = gatherEight(b.alpha, i11, in);
            }
            alpha = _mm512_mul_pd(a00, w00);
            alpha = _mm512_add_pd(alpha, _mm512_mul_pd(a01, w01));
            alpha = _mm512_add_pd(alpha, _mm512_mul_pd(a10, w10));
            alpha = _mm512_add_pd(alpha, _mm512_mul_pd(a11, w11));
        }
        in &= _mm512_cmp_pd_mask(alpha, zero, _CMP_GT_OQ);
        if (!in) continue;
        // Above 0 in every drawn lane: the plain loop's cap at 1.
        alpha = _mm512_maskz_min_pd(0xff, alpha, one);
        ThirtyTwo up{}, down{};
        __m256i k00, k01;
        if (near) {
            up = loadThirtyTwo(colourTop + size_t(first) * b.stride, rowLeft * st);
            down = loadThirtyTwo(colourBottom + size_t(first) * b.stride, rowLeft * st);
            k00 = _mm256_mullo_epi32(relL, stride), k01 = _mm256_mullo_epi32(relR, stride);
        } else {
            k00 = _mm256_mullo_epi32(i00, stride), k01 = _mm256_mullo_epi32(i01, stride);
        }
        const __m256i k10 = _mm256_mullo_epi32(i10, stride), k11 = _mm256_mullo_epi32(i11, stride);
        for (int q = 0; q < b.planeCount; ++q) {
            const int ch = int(b.channels[q]);
            __m512d t00, t01, t10, t11;
            if (near) {
                const __m256i chI = _mm256_set1_epi32(ch);
                const __m256i l = _mm256_add_epi32(k00, chI), r = _mm256_add_epi32(k01, chI);
                t00 = pickEight(up, l), t01 = pickEight(up, r);
                t10 = pickEight(down, l), t11 = pickEight(down, r);
            } else {
                const float* light = b.colour + ch;
                t00 = gatherEight(light, k00, in), t01 = gatherEight(light, k01, in);
                t10 = gatherEight(light, k10, in), t11 = gatherEight(light, k11, in);
            }
            __m512d col = _mm512_mul_pd(t00, w00);
            col = _mm512_add_pd(col, _mm512_mul_pd(t01, w01));
            col = _mm512_add_pd(col, _mm512_mul_pd(t10, w10));
            col = _mm512_add_pd(col, _mm512_mul_pd(t11, w11));
            const __m512d add = _mm512_mul_pd(col, alpha);
            // addLight: a positive light adds up to 1 where that raises the sample, a negative one
            // darkens down to 0, none (0 or NaN) leaves it.
            float* v = b.view + size_t(b.planes[q]) * b.viewPlane + o;
            const __m512d dst = _mm512_maskz_cvtps_pd(0xff, _mm256_maskz_loadu_ps(in, v));
            const __m512d sum = _mm512_add_pd(dst, add);
            const __mmask8 brighter = in & _mm512_cmp_pd_mask(add, zero, _CMP_GT_OQ);
            const __mmask8 darker = in & _mm512_cmp_pd_mask(add, zero, _CMP_LT_OQ);
            // std::min(1.0, sum): sum where below 1, else (NaN too) 1.
            const __m512d capped = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(sum, one, _CMP_LT_OQ), one, sum);
            // std::max(0.0, sum): sum where above 0, else (NaN too) 0.
            const __m512d floored =
                _mm512_mask_blend_pd(_mm512_cmp_pd_mask(zero, sum, _CMP_LT_OQ), zero, sum);
            const __mmask8 raise = brighter & _mm512_cmp_pd_mask(capped, dst, _CMP_GT_OQ);
            const __m512d value = _mm512_mask_blend_pd(darker, capped, floored);
            _mm256_mask_storeu_ps(v, __mmask8(raise | darker), _mm512_maskz_cvtpd_ps(0xff, value));
        }
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
}

} // namespace
#endif

void detail::addScaledSpriteRow(const ScaledSpriteRow& row) {
#if LV_SPRITE_AVX2
    // 32-bit sprite indices.
    const double reach = double(row.sw) * double(std::max(row.ty, row.by) + 1) * double(row.stride);
    if (haveAvx512Vl() && reach < double(INT32_MAX)) {
        addScaledSpriteRowAvx512(row);
        return;
    }
#endif
    addScaledSpriteRowPlain(row);
}

namespace detail {

namespace {

// One eye's view of a layout in the making.
struct EyeLayout {
    SpriteBands* out;
    SpriteView view;
};

// Files the stars for every view of `eyes` (all of one size and band height) as layoutStarSprites does
// for each, sharing the sprites' finiteness (which does not depend on the view) and the parallel
// sections: the finiteness check and every view's placement run side by side in one, and every view's
// filing in another. Each section's start and its last block's wait cost every other thread a few
// milliseconds at 24 MP; the two eyes' layouts in sections of their own kept all but three threads
// waiting about 4 ms between the depth and the bands.
//
// `checks`, when given, holds the finiteness kept for this list (then not checked again) or receives
// it, worked out for every well-formed sprite rather than only the drawable ones: a later render of
// the same list may give other stars a depth.
void layoutEyes(const std::vector<Star>& stars, EyeLayout* eyes, size_t eyeCount, SpriteChecks* checks) {
    SpriteBands& lead = *eyes[0].out;
    const size_t bands = (size_t(lead.height) + size_t(lead.bandRows) - 1) / size_t(lead.bandRows);
    for (size_t e = 0; e < eyeCount; ++e) {
        SpriteBands& out = *eyes[e].out;
        out.first.assign(bands + 1, 0);
        out.stars.clear();
        out.finite.clear();
    }
    if (bands == 0 || lead.width == 0 || stars.size() > UINT32_MAX) return;
    std::vector<uint8_t>& finite = lead.finite;
    const bool known = checks && checks->list != 0 && checks->checkedList == checks->list &&
                       checks->checkedAt == stars.data() && checks->checkedCount == stars.size() &&
                       checks->finite.size() == stars.size();
    if (known)
        finite = checks->finite;
    else
        finite.assign(stars.size(), 0);

    // Whether each drawable sprite is finite reads every sample of every sprite; the placement runs
    // over consecutive runs of the list. Each run places its own stars and counts its entries per band,
    // and the runs' counts, taken band by band in list order, give every run its own slots in each
    // band, so a band's stars keep the list's order whatever the split (on the calling thread alone
    // the filing of both eyes kept every other core waiting about 13 ms at 24 MP).
    const size_t count = stars.size();
    constexpr size_t kCheckGrain = 512;
    const size_t checkBlocks = known ? 0 : (count + kCheckGrain - 1) / kCheckGrain;
    const int threads = workerCount(count * 64);
    const size_t runs = threads > 1 ? std::min(count, size_t(threads) * 4) : 1;
    struct Run {
        std::vector<uint32_t> placed, firstBand, lastBand; // per placed star
        std::vector<uint32_t> slot;                        // per band: its entries, then its next slot
    };
    std::vector<Run> filed(runs * eyeCount);
    auto runStart = [&](size_t r) { return size_t(uint64_t(r) * count / runs); };
    const int sectionThreads = std::max(threads, workerCount(count * 256));
    const bool keep = checks && checks->list != 0;
    runBlocks(filed.size() + checkBlocks, sectionThreads, [&](size_t block) {
        if (block >= filed.size()) {
            const size_t b = (block - filed.size()) * kCheckGrain, e = std::min(count, b + kCheckGrain);
            for (size_t i = b; i < e; ++i)
                if (keep ? spriteShaped(stars[i]) : drawable(stars[i]))
                    finite[i] = spriteFinite(stars[i]) ? 1 : 0;
            return;
        }
        const size_t r = block % runs;
        const EyeLayout& eye = eyes[block / runs];
        const int width = eye.out->width, height = eye.out->height, bandRows = eye.out->bandRows;
        Run& run = filed[block];
        run.slot.assign(bands, 0);
        Placement p;
        for (size_t i = runStart(r); i < runStart(r + 1); ++i) {
            if (!drawable(stars[i]) || !place(stars[i], eye.view, width, height, p)) continue;
            const uint32_t b0 = uint32_t(p.r0 / bandRows);
            const uint32_t b1 = uint32_t(p.r1 / bandRows);
            if (p.r0 > p.r1) continue;
            run.placed.push_back(uint32_t(i));
            run.firstBand.push_back(b0);
            run.lastBand.push_back(b1);
            for (uint32_t b = b0; b <= b1; ++b) ++run.slot[b];
        }
    });
    if (keep && !known) {
        checks->finite = finite;
        checks->checkedList = checks->list;
        checks->checkedAt = stars.data();
        checks->checkedCount = stars.size();
    }
    for (size_t e = 0; e < eyeCount; ++e) {
        SpriteBands& out = *eyes[e].out;
        if (e > 0) out.finite = finite;
        uint32_t at = 0;
        for (size_t b = 0; b < bands; ++b) {
            out.first[b] = at;
            for (size_t r = 0; r < runs; ++r) {
                Run& run = filed[e * runs + r];
                const uint32_t entries = run.slot[b];
                run.slot[b] = at;
                at += entries;
            }
        }
        out.first[bands] = at;
        out.stars.resize(at);
    }
    runBlocks(filed.size(), threads, [&](size_t block) {
        Run& run = filed[block];
        std::vector<uint32_t>& into = eyes[block / runs].out->stars;
        for (size_t k = 0; k < run.placed.size(); ++k)
            for (uint32_t b = run.firstBand[k]; b <= run.lastBand[k]; ++b)
                into[run.slot[b]++] = run.placed[k];
    });
}

// `out` shaped for a width x height view and the viewing values, as layoutStarSprites keeps them.
SpriteView shapeLayout(SpriteBands& out, int width, int height, double parallax, double convergence,
                       double dx, double dy, double maxDisparity, double scale, double cx, double cy,
                       int bandRows) {
    out.width = std::max(width, 0);
    out.height = std::max(height, 0);
    out.bandRows = std::max(bandRows, 1);
    out.parallax = parallax;
    out.convergence = convergence;
    out.dx = dx;
    out.dy = dy;
    out.maxDisparity = maxDisparity;
    out.scale = scale;
    out.cx = cx >= 0.0 ? cx : out.width / 2.0; // negative (or NaN): the centre of the view
    out.cy = cy >= 0.0 ? cy : out.height / 2.0;
    return SpriteView{parallax, convergence, dx, dy, maxDisparity, scale, out.cx, out.cy};
}

} // namespace

void layoutStarSprites(const std::vector<Star>& stars, int width, int height, double parallax,
                       double convergence, double dx, double dy, double maxDisparity, double scale, double cx,
                       double cy, int bandRows, SpriteBands& out) {
    EyeLayout eye{&out, shapeLayout(out, width, height, parallax, convergence, dx, dy, maxDisparity, scale,
                                    cx, cy, bandRows)};
    layoutEyes(stars, &eye, 1, nullptr);
}

void layoutStarSpritePair(const std::vector<Star>& stars, int width, int height, double parallax,
                          double convergence, double dy, double maxDisparity, double scale, double cx,
                          double cy, int bandRows, SpriteBands& left, SpriteBands& right,
                          SpriteChecks* checks) {
    EyeLayout eyes[2] = {{&left, shapeLayout(left, width, height, parallax, convergence, +1.0, dy,
                                             maxDisparity, scale, cx, cy, bandRows)},
                         {&right, shapeLayout(right, width, height, parallax, convergence, -1.0, dy,
                                              maxDisparity, scale, cx, cy, bandRows)}};
    if (&left == &right) return layoutEyes(stars, eyes + 1, 1, checks);
    layoutEyes(stars, eyes, 2, checks);
}

void drawStarSpritesBand(const std::vector<Star>& stars, const SpriteBands& layout, int band,
                         Image& bandImage, const float* sceneBand, float occlusion, unsigned planes) {
    if (band < 0 || size_t(band) + 1 >= layout.first.size() || bandImage.width != layout.width) return;
    const int y0 = band * layout.bandRows;
    const int y1 = std::min(y0 + layout.bandRows, layout.height);
    if (bandImage.height < y1 - y0 || !wholeImage(&bandImage)) return;
    const SpriteView v{layout.parallax,     layout.convergence, layout.dx, layout.dy,
                       layout.maxDisparity, layout.scale,       layout.cx, layout.cy};
    const float* scene = occlusion > 0.0f ? sceneBand : nullptr;
    Placement p;
    for (uint32_t k = layout.first[size_t(band)]; k < layout.first[size_t(band) + 1]; ++k) {
        const Star& st = stars[layout.stars[k]];
        if (!place(st, v, layout.width, layout.height, p)) continue; // as when it was filed
        const uint32_t i = layout.stars[k];
        drawStar(st, p, bandImage, y0, y0, y1, scene, occlusion, planes,
                 i < layout.finite.size() && layout.finite[i] != 0);
    }
}

} // namespace detail

namespace {

// Adds the sprites of the stars into the pixels of a viewW x viewH view
// inside `region` (within the part out holds, not empty), the view's pixel
// (x, y) held by out's pixel (x - heldX, y - heldY); a pixel receives its
// stars in list order, whatever part of the view is drawn.
void drawSpritesIn(const std::vector<Star>& stars, Image& out, const SpriteView& v, const float* scene,
                   float occlusion, const detail::PixelRect& region, int viewW, int viewH, int heldX,
                   int heldY) {
    // The stars that reach the region, in list order, their boxes cut to it
    // (a star's pixels are computed the same whatever part of its box is drawn).
    struct Placed {
        const Star* star;
        Placement p;
    };
    std::vector<Placed> placed;
    size_t work = 0;
    Placement p;
    for (const Star& st : stars) {
        if (!drawable(st) || !place(st, v, viewW, viewH, p)) continue;
        p.c0 = std::max(p.c0, region.x0);
        p.c1 = std::min(p.c1, region.x1 - 1);
        p.r0 = std::max(p.r0, region.y0);
        p.r1 = std::min(p.r1, region.y1 - 1);
        if (p.c0 > p.c1 || p.r0 > p.r1) continue;
        placed.push_back({&st, p});
        work += size_t(p.c1 - p.c0 + 1) * size_t(p.r1 - p.r0 + 1);
    }
    if (placed.empty()) return;

    // Bands of rows are drawn on a few threads when there is enough sprite
    // work; each draws every star that reaches it, in list order.
    constexpr int kBandRows = 32;
    const int rows = region.y1 - region.y0;
    const size_t bands = size_t((rows + kBandRows - 1) / kBandRows);
    const int threads = detail::workerCount(work * size_t(out.channels + 1));
    detail::runBlocks(threads > 1 ? bands : 1, threads, [&](size_t b) {
        const int y0 = threads > 1 ? region.y0 + int(b) * kBandRows : region.y0;
        const int y1 = threads > 1 ? std::min(y0 + kBandRows, region.y1) : region.y1;
        for (const Placed& s : placed)
            if (s.p.r0 < y1 && s.p.r1 >= y0)
                drawStar(*s.star, s.p, out, heldY, y0, y1, scene, occlusion, ~0u, false, heldX);
    });
}

} // namespace

void drawStarSprites(const std::vector<Star>& stars, Image& out, double parallax, double convergence,
                     double dx, double dy, double maxDisparity, double scale, double cx, double cy,
                     const Image* sceneDepth, float occlusion) {
    detail::drawStarSpritesRegion(stars, out, parallax, convergence, dx, dy, maxDisparity, scale, cx, cy,
                                  {0, 0, out.width, out.height}, sceneDepth, occlusion);
}

void detail::drawStarSpritesRegion(const std::vector<Star>& stars, Image& out, double parallax,
                                   double convergence, double dx, double dy, double maxDisparity,
                                   double scale, double cx, double cy, const PixelRect& region,
                                   const Image* sceneDepth, float occlusion, const PixelRect* held,
                                   int viewWidth, int viewHeight) {
    if (!detail::wholeImage(&out) || stars.empty()) return;
    // The view's size, and the part of it that `out` holds.
    const int w = held ? viewWidth : out.width;
    const int h = held ? viewHeight : out.height;
    const PixelRect part = held ? *held : PixelRect{0, 0, w, h};
    if (part.x1 - part.x0 != out.width || part.y1 - part.y0 != out.height || part.x0 < 0 || part.y0 < 0 ||
        part.x1 > w || part.y1 > h)
        return;
    const PixelRect r{std::clamp(region.x0, part.x0, part.x1), std::clamp(region.y0, part.y0, part.y1),
                      std::clamp(region.x1, part.x0, part.x1), std::clamp(region.y1, part.y0, part.y1)};
    if (r.x0 >= r.x1 || r.y0 >= r.y1) return;
    const float* scene = occlusion > 0.0f && detail::wholeImageOfSize(sceneDepth, out.width, out.height)
                             ? sceneDepth->data.data()
                             : nullptr;
    // A negative (or NaN) centre means the centre of the view.
    const SpriteView v{parallax,
                       convergence,
                       dx,
                       dy,
                       maxDisparity,
                       scale,
                       cx >= 0.0 ? cx : w / 2.0,
                       cy >= 0.0 ? cy : h / 2.0};
    drawSpritesIn(stars, out, v, scene, occlusion, r, w, h, part.x0, part.y0);
}

} // namespace lve
