// Star detection on an image that holds only star light (the star layer of AI
// separation, or a loaded stars-only image): no background is estimated, the
// image itself is the residual. Regions are grown as in classical detection
// (without a size limit), optionally split where they weld several stars
// together, and each sub-region becomes one star, with companion removal or
// glow blending when asked for. "Moved to background" erasures hand their
// light back through an optional image.
#include "lv_stars_internal.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>

namespace lve {

using namespace stars_detail;

namespace {

// How the residual of a sub-region is weighted and coloured in its star.
struct Shading {
    const CompanionWipe* wipe = nullptr; // companion removal, when some companion was erased
    const GlowBlend* blend = nullptr;    // glow blending

    double weight(const ResidualScene& sc, size_t idx) const {
        return wipe ? companionWeight(sc, *wipe, idx) : 1.0;
    }
    // Writes every channel's colour at a pixel when the shading replaces it.
    bool colour(const ResidualScene& sc, size_t idx, float* out) const {
        if (sc.channels > 8) return false;
        if (wipe) return companionColour(sc, *wipe, idx, out);
        if (blend) return glowBlendColour(sc, *blend, idx, out);
        return false;
    }
};

// The light of every channel at a pixel as the star's sprite sees it: the
// shading's colour where it applies, else the input times the weight. Star
// light is never negative.
inline void starLight(const ResidualScene& sc, const Shading& sh, size_t idx, float* out) {
    if (sh.colour(sc, idx, out)) return;
    const double w = sh.weight(sc, idx);
    for (int k = 0; k < sc.channels; ++k) {
        const double v = double(sc.inputAt(k, idx)) * w;
        out[k] = v > 0.0 ? float(v) : 0.0f;
    }
}

struct BuilderScratch {
    ErasureMask mask;
    std::vector<float> light;
};

// One star from a pixel list. Returns whether a star was appended.
bool buildRegionStar(const ResidualScene& sc, std::span<const size_t> pixels, const Shading& sh,
                     BuilderScratch& bs, std::vector<Star>& stars) {
    const StarDetectParams& P = *sc.params;

    // First pass: box, peak and weighted centroid.
    PixelBox box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    float peak = 0.0f;
    double sum = 0.0, sumX = 0.0, sumY = 0.0;
    for (size_t idx : pixels) {
        const int x = sc.xOf(idx), y = sc.yOf(idx);
        box.x0 = std::min(box.x0, x);
        box.x1 = std::max(box.x1, x);
        box.y0 = std::min(box.y0, y);
        box.y1 = std::max(box.y1, y);
        const float v = float(sh.weight(sc, idx) * double(sc.r[idx]));
        peak = std::max(peak, v);
        sum += v;
        sumX += double(x) * v;
        sumY += double(y) * v;
    }
    if (pixels.empty() || !(peak >= P.minBrightness) || !(sum > 0.0)) return false;

    Star star;
    star.x = sumX / sum;
    star.y = sumY / sum;
    star.depth = 0.5f;
    star.distancePc = 0.0f;
    star.excluded = false;
    star.spriteX0 = box.x0;
    star.spriteY0 = box.y0;
    star.spriteW = box.w();
    star.spriteH = box.h();
    star.spriteChannels = sc.channels;

    bs.mask.select(box.x0, box.y0, box.w(), box.h());
    const bool erasing = !bs.mask.selected.empty();

    // Second pass: brightness, and the light that "moved to background" discs
    // hand back. (The sprite's own colour and alpha come from the profile below.)
    float brightness = 0.0f;
    bs.light.resize(size_t(sc.channels));
    for (size_t idx : pixels) {
        const float v = float(sh.weight(sc, idx) * double(sc.r[idx]));
        brightness = std::max(brightness, v);
        if (!erasing || !sc.background) continue;
        float removal = 0.0f, keep = 0.0f;
        bs.mask.coverageAt(sc.xOf(idx), sc.yOf(idx), removal, keep);
        if (!(keep > 0.0f)) continue;
        const double a = thresholdWeight(v, sc.grow, sc.detect);
        starLight(sc, sh, idx, bs.light.data());
        for (int k = 0; k < sc.channels; ++k) {
            float& b = sc.background[size_t(k) * sc.pixels + idx];
            b = float(double(b) + double(keep) * a * double(bs.light[size_t(k)]));
        }
    }
    star.brightness = brightness;

    struct Ctx {
        const ResidualScene* sc;
        const Shading* sh;
    } ctx{&sc, &sh};
    const SpriteResidualFn residual = [c = &ctx](size_t idx, float* out) {
        starLight(*c->sc, *c->sh, idx, out);
    };
    const SpriteClaimedFn claimed = [c = &ctx](size_t idx) { return c->sc->claimed[idx] != 0; };
    profileSprite(star, pixels, box.x0, box.y0, box.x1, box.y1, sc.width, sc.height, sc.channels, P, residual,
                  claimed);

    if (erasing && !applyErasureToSprite(star, bs.mask)) {
        star.excluded = true;
        star.depth = -1.0f;
        star.spriteColour = {};
        star.spriteAlpha = {};
    }
    stars.push_back(std::move(star));
    return true;
}

// Puts the photograph's fine detail (its deviation from a 7 x 7 local mean)
// back into sprite pixels whose light was replaced, in proportion to how much
// was replaced.
template <class WeightFn>
void applyTexture(const ResidualScene& sc, Star& star, std::span<const size_t> pixels, WeightFn weightOf) {
    if (!sc.source || star.spriteColour.empty() || star.spriteChannels < 1) return;
    const size_t ch = size_t(star.spriteChannels);
    const size_t spriteArea = size_t(star.spriteW) * size_t(star.spriteH);
    if (star.spriteColour.size() < spriteArea * ch) return;
    for (size_t idx : pixels) {
        const int x = sc.xOf(idx), y = sc.yOf(idx);
        const int col = x - star.spriteX0, row = y - star.spriteY0;
        if (col < 0 || row < 0 || col >= star.spriteW || row >= star.spriteH) continue;
        const double f = weightOf(idx);
        if (!(f > 0.001)) continue;
        const int ya = std::max(y - 3, 0), yb = std::min(y + 3, sc.height - 1);
        const int xa = std::max(x - 3, 0), xb = std::min(x + 3, sc.width - 1);
        const double count = double(yb - ya + 1) * double(xb - xa + 1);
        float* colour = star.spriteColour.data() + (size_t(row) * size_t(star.spriteW) + size_t(col)) * ch;
        for (size_t k = 0; k < ch; ++k) {
            const int plane = int(k) < sc.sourceChannels ? int(k) : 0;
            const float* S = sc.source + size_t(plane) * sc.pixels;
            double mean = 0.0;
            for (int yy = ya; yy <= yb; ++yy)
                for (int xx = xa; xx <= xb; ++xx) mean += S[size_t(yy) * size_t(sc.width) + size_t(xx)];
            mean /= count;
            const double v = double(colour[k]) + f * (double(S[idx]) - mean);
            colour[k] = v > 0.0 ? (v < 1.0 ? float(v) : 1.0f) : 0.0f;
        }
    }
}

// Zero-fills the background return image in the input's shape (an input whose
// samples do not match its header leaves it empty).
void resetBackground(Image& bg, const Image& input, bool inputConsistent) {
    if (!inputConsistent) {
        bg = Image();
        return;
    }
    const size_t count = input.data.size();
    if (bg.width != input.width || bg.height != input.height || bg.channels != input.channels) {
        bg.width = input.width;
        bg.height = input.height;
        bg.channels = input.channels;
        bg.kind = input.kind;
    }
    bg.data.assign(count, 0.0f);
}

// An image-sized working plane from malloc (uninitialised) or calloc (zeroed).
template <class T> class PlaneBuffer {
public:
    PlaneBuffer(size_t count, bool zeroed) {
        if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        const size_t k = std::max<size_t>(count, 1);
        p_ = static_cast<T*>(zeroed ? std::calloc(k, sizeof(T)) : std::malloc(k * sizeof(T)));
        if (!p_) throw std::bad_alloc();
    }
    ~PlaneBuffer() { std::free(p_); }
    PlaneBuffer(const PlaneBuffer&) = delete;
    PlaneBuffer& operator=(const PlaneBuffer&) = delete;
    T* data() const { return p_; }
    T& operator[](size_t i) const { return p_[i]; }

private:
    T* p_ = nullptr;
};

// The number of samples an image's header promises, or SIZE_MAX when it
// cannot be represented.
size_t headerSamples(const Image& img) {
    if (img.width < 0 || img.height < 0 || img.channels < 0) return SIZE_MAX;
    const size_t px = size_t(img.width) * size_t(img.height);
    if (img.channels != 0 && px > SIZE_MAX / size_t(img.channels)) return SIZE_MAX;
    return px * size_t(img.channels);
}

} // namespace

void detectStarsFromResidual(const Image& input, std::vector<Star>& stars, const StarDetectParams& params,
                             const Image* source, const std::vector<StarErasure>* erasures, Image* background,
                             const std::vector<unsigned char>* roiMask) {
    // The background image is written while the input and source are read;
    // when it is one of them, work from copies.
    if (background && (background == &input || background == source)) {
        const Image inputCopy = input;
        const Image sourceCopy = source ? *source : Image();
        detectStarsFromResidual(inputCopy, stars, params, source ? &sourceCopy : nullptr, erasures,
                                background, roiMask);
        return;
    }

    stars.clear();
    const bool consistent = headerSamples(input) == input.data.size();
    if (background) resetBackground(*background, input, consistent);
    const int w = input.width, h = input.height, c = input.channels;
    if (!consistent || !input.usable()) return;
    const size_t n = size_t(w) * size_t(h);
    // A mask that is not one byte per pixel cannot say which regions to
    // measure; it is refused rather than read out of step or past its end.
    if (roiMask && roiMask->size() != n) return;

    // Residual: the brightest channel, never negative. The image-sized
    // buffers are taken from the allocator without a separate clearing pass
    // (the claimed flags come zeroed from calloc), which matters on
    // 24-megapixel layers.
    const PlaneBuffer<float> r(n, false);
    {
        const float* p = input.data.data();
        for (size_t i = 0; i < n; ++i) r[i] = p[i] > 0.0f ? p[i] : 0.0f;
    }
    for (int ch = 1; ch < c; ++ch) {
        const float* p = input.data.data() + size_t(ch) * n;
        for (size_t i = 0; i < n; ++i)
            if (p[i] > r[i]) r[i] = p[i];
    }

    double median = 0.0, sigma = 0.0;
    residualStats(std::span<const float>(r.data(), n), median, sigma);
    const float detect = float(median + double(params.threshold) * sigma);
    const float grow = float(median + 0.4 * double(params.threshold) * sigma);

    const PlaneBuffer<uint8_t> claimed(n, true);

    ResidualScene sc;
    sc.input = input.data.data();
    sc.r = r.data();
    sc.claimed = claimed.data();
    sc.width = w;
    sc.height = h;
    sc.channels = c;
    sc.pixels = n;
    sc.detect = detect;
    sc.grow = grow;
    sc.params = &params;
    sc.erasures = erasures;
    if (background && !background->data.empty()) sc.background = background->data.data();
    if (source && source->usable() && source->width == w && source->height == h &&
        headerSamples(*source) == source->data.size()) {
        sc.source = source->data.data();
        sc.sourceChannels = source->channels;
    }

    BuilderScratch bs;
    bs.mask.erasures = erasures;
    ErasureMask selection;
    selection.erasures = erasures;
    CompanionWipe wipe;
    GlowBlend blend;
    blend.mask.erasures = erasures;
    SplitScratch splitScratch;
    std::vector<size_t> stack, region, subPixels, subOffsets;
    // Stars beyond twice the cap are thinned during the scan so the list stays
    // bounded; a threshold taken over a prefix is never above the final one,
    // so this drops only stars the final cap would drop too.
    const bool capped = !roiMask && params.maxStars > 0;
    size_t pruneAt = capped ? 2 * size_t(params.maxStars) : SIZE_MAX;
    const bool splitting = params.splitPersistence > 0.0f;
    const bool wiping = params.companionWipe > 0.0f;

    if (h >= 3 && w >= 3) {
        for (int y = 1; y <= h - 2; ++y) {
            for (int x = 1; x <= w - 2; ++x) {
                const size_t seed = size_t(y) * size_t(w) + size_t(x);
                const float v = r[seed];
                if (claimed[seed] || !(v >= detect)) continue;
                const float* up = &r[seed - size_t(w)];
                const float* dn = &r[seed + size_t(w)];
                if (!(v >= up[-1] && v >= up[0] && v >= up[1] && v >= r[seed - 1] && v >= r[seed + 1] &&
                      v >= dn[-1] && v >= dn[0] && v >= dn[1]))
                    continue;

                // Grow with an explicit stack, claiming pixels as they are pushed.
                stack.clear();
                region.clear();
                stack.push_back(seed);
                claimed[seed] = 1;
                double sum = 0.0;
                float peak = 0.0f;
                while (!stack.empty()) {
                    const size_t p = stack.back();
                    stack.pop_back();
                    region.push_back(p);
                    sum += r[p];
                    peak = std::max(peak, r[p]);
                    const int px = int(p % size_t(w)), py = int(p / size_t(w));
                    auto visit = [&](size_t q) {
                        if (!claimed[q] && r[q] > grow) {
                            claimed[q] = 1;
                            stack.push_back(q);
                        }
                    };
                    if (px + 1 < w) visit(p + 1);
                    if (px > 0) visit(p - 1);
                    if (py + 1 < h) visit(p + size_t(w));
                    if (py > 0) visit(p - size_t(w));
                }
                if (!(peak >= params.minBrightness) || !(sum > 0.0)) continue;
                if (roiMask) {
                    const uint8_t* m = roiMask->data();
                    if (std::none_of(region.begin(), region.end(), [&](size_t p) { return m[p] != 0; }))
                        continue;
                }

                if (splitting && region.size() >= 2) {
                    splitByPersistence(region, r.data(), w, params.splitPersistence, params.minBrightness,
                                       splitScratch, subPixels, subOffsets);
                } else {
                    subPixels.assign(region.begin(), region.end());
                    subOffsets.assign({0, region.size()});
                }

                for (size_t s = 0; s + 1 < subOffsets.size(); ++s) {
                    const std::span<const size_t> sub(subPixels.data() + subOffsets[s],
                                                      subOffsets[s + 1] - subOffsets[s]);
                    float subPeak = 0.0f;
                    for (size_t p : sub) subPeak = std::max(subPeak, r[p]);
                    if (!(subPeak >= params.minBrightness)) continue;
                    const PixelBox box = boxOf(sub, w);
                    selection.select(box.x0, box.y0, box.w(), box.h());

                    if (selection.hasBlend()) {
                        blend.mask.selected = selection.selected;
                        prepareGlowBlend(sc, sub, blend);
                        Shading sh;
                        sh.blend = &blend;
                        if (buildRegionStar(sc, sub, sh, bs, stars))
                            applyTexture(sc, stars.back(), sub, [&](size_t p) {
                                return double(glowBlendCoverage(blend, sc.xOf(p), sc.yOf(p)));
                            });
                    } else if (wiping && sub.size() > 1 && analyseCompanions(sc, sub, box, wipe)) {
                        Shading sh;
                        sh.wipe = &wipe;
                        if (buildRegionStar(sc, sub, sh, bs, stars))
                            applyTexture(sc, stars.back(), sub,
                                         [&](size_t p) { return companionTextureWeight(sc, wipe, p); });
                    } else {
                        buildRegionStar(sc, sub, Shading{}, bs, stars);
                    }
                }
                if (stars.size() >= pruneAt) {
                    capStarsByBrightness(stars, params.maxStars);
                    pruneAt = std::max(pruneAt, 2 * stars.size());
                }
            }
        }
    }

    if (!roiMask) capStarsByBrightness(stars, params.maxStars);
}

} // namespace lve
