// Classical star detection on a photograph: a blurred background, the light
// above it as residual, peaks grown into regions with an explicit stack, one
// soft-edged sprite per region and a starless copy with the star light taken
// out. The sprite profile, the robust statistics and the brightness cap are
// shared with the residual detector.
#include "lv_dsp.h"
#include "lv_engine_buffers.h"
#include "lv_engine_parallel.h"
#include "lv_stars.h"
#include "lv_stars_internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace lve {

namespace {

constexpr int kHistBins = 1024;

// Histogram bin of a 0..1 value; NaN and negatives fall in bin 0, values of 1
// and more in the last bin (no float-to-int conversion out of range).
inline int histBin(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return kHistBins - 1;
    return std::min(int(v * float(kHistBins)), kHistBins - 1);
}

using stars_detail::thresholdWeight;

// Clamped integer from a real factor product, + 0.5 and truncated; NaN and
// negatives give 0.
inline int roundedFactor(double v, int cap) {
    const double g = v + 0.5;
    if (!(g > 0.0)) return 0;
    if (g >= double(cap)) return cap;
    return int(g);
}

// Box mean of half-width r over one line of n values with the given stride,
// counting only taps inside the line.
void boxMeanLine(float* line, int n, size_t stride, int r, std::vector<double>& prefix) {
    prefix.assign(size_t(n) + 1, 0.0);
    for (int i = 0; i < n; ++i) prefix[size_t(i) + 1] = prefix[size_t(i)] + double(line[size_t(i) * stride]);
    for (int i = 0; i < n; ++i) {
        const int lo = std::max(i - r, 0), hi = std::min(i + r, n - 1);
        line[size_t(i) * stride] = float((prefix[size_t(hi) + 1] - prefix[size_t(lo)]) / double(hi - lo + 1));
    }
}

// Drops, in list order, every star fainter than the limit-th brightest.
// Also used while scanning: a threshold taken over a prefix of the list is
// never above the final one, so pruning early drops only stars the final cap
// would drop too.
void keepBrightest(std::vector<Star>& stars, int limit) {
    if (limit <= 0 || stars.size() <= size_t(limit)) return;
    std::vector<float> b(stars.size());
    for (size_t i = 0; i < stars.size(); ++i) {
        const float v = stars[i].brightness;
        b[i] = std::isnan(v) ? -INFINITY : v; // keeps the ordering strict-weak
    }
    std::nth_element(b.begin(), b.begin() + (limit - 1), b.end(), std::greater<float>());
    const float threshold = b[size_t(limit) - 1];
    size_t out = 0;
    for (size_t i = 0; i < stars.size(); ++i) {
        if (stars[i].brightness >= threshold) {
            if (out != i) stars[out] = std::move(stars[i]);
            ++out;
        }
    }
    stars.erase(stars.begin() + std::ptrdiff_t(out), stars.end());
}

} // namespace

void residualStats(std::span<const float> values, double& median, double& sigma) {
    std::array<size_t, kHistBins> hist{};
    for (float v : values) ++hist[size_t(histBin(v))];
    const size_t n = values.size();
    auto percentile = [&](double fraction) {
        const size_t target = size_t(std::floor(double(n) * fraction));
        size_t run = 0;
        for (int k = 0; k < kHistBins; ++k) {
            run += hist[size_t(k)];
            if (run >= target) return (k + 0.5) / double(kHistBins);
        }
        return 1.0;
    };
    median = percentile(0.5);
    const double p84 = percentile(0.8413);
    sigma = std::max(p84 - median, 1e-5);
}

void capStarsByBrightness(std::vector<Star>& stars, int maxCount) {
    keepBrightest(stars, maxCount);
}

void profileSprite(Star& star, std::span<const size_t> region, int x0, int y0, int x1, int y1, int width,
                   int height, int channels, const StarDetectParams& params, const SpriteResidualFn& residual,
                   const SpriteClaimedFn& claimed) {
    star.spriteW = 0;
    star.spriteH = 0;
    star.spriteColour.clear();
    star.spriteAlpha.clear();
    star.spriteChannels = std::max(channels, 0);
    if (width < 1 || height < 1 || channels < 1 || x0 > x1 || y0 > y1) return;

    const int64_t n = std::max(int64_t(x1) - x0 + 1, int64_t(y1) - y0 + 1);
    const int pad = n > 1 ? int(std::min<int64_t>((n + 3) / 5, std::max(params.edgePadCap, 1))) : 1;
    const int margin = params.softEdges ? roundedFactor(double(pad) * double(params.edgeGlow), 128) : 0;

    const int bx0 = int(std::max<int64_t>(int64_t(x0) - margin, 0));
    const int by0 = int(std::max<int64_t>(int64_t(y0) - margin, 0));
    const int bx1 = int(std::min<int64_t>(int64_t(x1) + margin, width - 1));
    const int by1 = int(std::min<int64_t>(int64_t(y1) + margin, height - 1));
    if (bx0 > bx1 || by0 > by1) return; // the region box lies outside the image
    const int W = bx1 - bx0 + 1, H = by1 - by0 + 1;
    const size_t area = size_t(W) * size_t(H);
    const size_t ch = size_t(channels);

    star.spriteX0 = bx0;
    star.spriteY0 = by0;
    star.spriteW = W;
    star.spriteH = H;
    star.spriteColour.assign(area * ch, 0.0f);
    star.spriteAlpha.assign(area, 0.0f);

    std::vector<uint8_t> mask(area, 0);
    const size_t pixels = size_t(width) * size_t(height);
    for (size_t idx : region) {
        if (idx >= pixels) continue;
        const int px = int(idx % size_t(width)), py = int(idx / size_t(width));
        if (px < bx0 || px > bx1 || py < by0 || py > by1) continue;
        mask[size_t(py - by0) * size_t(W) + size_t(px - bx0)] = 1;
    }

    auto pixelIndex = [&](int col, int row) { return size_t(by0 + row) * size_t(width) + size_t(bx0 + col); };
    float* colour = star.spriteColour.data();
    float* alpha = star.spriteAlpha.data();

    if (!params.softEdges || margin == 0) {
        for (int row = 0; row < H; ++row) {
            for (int col = 0; col < W; ++col) {
                const size_t s = size_t(row) * size_t(W) + size_t(col);
                const size_t idx = pixelIndex(col, row);
                if (mask[s]) {
                    alpha[s] = 1.0f;
                    residual(idx, colour + s * ch);
                } else if (params.softEdges && !claimed(idx)) {
                    residual(idx, colour + s * ch);
                }
            }
        }
    } else {
        // Summed-area table of the region mask for the window coverage.
        const size_t sw = size_t(W) + 1;
        std::vector<uint32_t> sat(sw * (size_t(H) + 1), 0);
        for (int row = 0; row < H; ++row) {
            uint32_t run = 0;
            for (int col = 0; col < W; ++col) {
                run += mask[size_t(row) * size_t(W) + size_t(col)];
                sat[size_t(row + 1) * sw + size_t(col + 1)] = sat[size_t(row) * sw + size_t(col + 1)] + run;
            }
        }
        const double window = double(2 * margin + 1) * double(2 * margin + 1);
        for (int row = 0; row < H; ++row) {
            const size_t r0 = size_t(std::max(row - margin, 0)),
                         r1 = size_t(std::min(row + margin, H - 1)) + 1;
            for (int col = 0; col < W; ++col) {
                const size_t s = size_t(row) * size_t(W) + size_t(col);
                const size_t idx = pixelIndex(col, row);
                if (mask[s]) {
                    alpha[s] = 1.0f;
                    residual(idx, colour + s * ch);
                    continue;
                }
                const size_t c0 = size_t(std::max(col - margin, 0)),
                             c1 = size_t(std::min(col + margin, W - 1)) + 1;
                const uint32_t count =
                    sat[r1 * sw + c1] - sat[r0 * sw + c1] - sat[r1 * sw + c0] + sat[r0 * sw + c0];
                alpha[s] = float(double(count) / window);
                // A pixel of another region keeps its light out of this glow.
                if (!claimed(idx)) residual(idx, colour + s * ch);
            }
        }
    }

    if (params.softEdges) {
        const int s = margin > 3 ? margin / 2 : 1;
        int r = roundedFactor(double(s) * double(params.edgeSoftness), 16);
        if (r >= 1) {
            r = std::min(r, 16);
            std::vector<double> prefix;
            for (int row = 0; row < H; ++row) boxMeanLine(alpha + size_t(row) * size_t(W), W, 1, r, prefix);
            for (int col = 0; col < W; ++col) boxMeanLine(alpha + size_t(col), H, size_t(W), r, prefix);
        }
    }
}

void detectStars(const Image& source, std::vector<Star>& stars, Image& starless,
                 const StarDetectParams& params, const std::vector<StarErasure>* erasures) {
    if (&starless == &source) {
        // The starless buffer doubles as working space below, so it must not
        // be the source itself.
        const Image copy = source;
        detectStars(copy, stars, starless, params, erasures);
        return;
    }
    stars.clear();
    starless = source;
    const int w = source.width, h = source.height, c = source.channels;
    if (w < 3 || h < 3 || c < 1) return; // no pixel can seed a region
    const size_t n = size_t(w) * size_t(h);
    // A record whose sample list does not match its header is not read.
    if (source.data.size() < n * size_t(c)) return;

    // Background: every plane blurred on its own (the blur keeps planes apart).
    // It is built in the starless buffer, which holds the background until the
    // end of the scan: a kept region's pixels are overwritten with their
    // starless values once its sprite is cut, and every other pixel gets the
    // source back at the end. This spares a second image-sized allocation on
    // every preview.
    gaussianBlur(starless, params.backgroundScale, 0.01f);
    const float* src = source.data.data();
    float* buf = starless.data.data();

    // Residual: the largest light above the background over the channels.
    // Written in full by the first pass, so it is not zero-filled first; a
    // scratch array lands on huge pages, which makes its first touch cheap.
    const detail::ScratchArray<float> residual(n);
    float* r = residual.get();
    // Every pixel on its own, so bands of rows run on several threads.
    const size_t rowLength = size_t(w);
    detail::forRowBands(h, n * size_t(c), [&](int y0, int y1) {
        const size_t i0 = size_t(y0) * rowLength, i1 = size_t(y1) * rowLength;
        for (size_t i = i0; i < i1; ++i) r[i] = std::max(0.0f, src[i] - buf[i]);
        for (int ch = 1; ch < c; ++ch) {
            const float* sp = src + size_t(ch) * n;
            const float* bp = buf + size_t(ch) * n;
            for (size_t i = i0; i < i1; ++i) {
                const float d = sp[i] - bp[i];
                if (d > r[i]) r[i] = d;
            }
        }
    });

    double median = 0.0, sigma = 0.0;
    residualStats(std::span<const float>(r, n), median, sigma);
    const float detect = float(median + double(params.threshold) * sigma);
    const float grow = float(median + 0.4 * double(params.threshold) * sigma);

    // 0 free, 1 claimed by a region, 2 claimed and already starless.
    enum : uint8_t { kFree = 0, kClaimed = 1, kStarless = 2 };
    const detail::ScratchArray<uint8_t> flagPlane(n);
    uint8_t* flags = flagPlane.get();
    std::memset(flags, kFree, n);
    std::vector<size_t> stack;
    std::vector<size_t> region;
    const int64_t maxSpan = 2 * int64_t(params.maxStarRadius);
    const int starlessPlanes = std::min(c, 4);
    ErasureMask mask;
    mask.erasures = erasures;

    // The residual of every channel at one pixel, never negative. Sprites
    // read it only at this region's pixels and at unclaimed ones, where the
    // buffer still holds the background.
    const SpriteResidualFn spriteResidual = [&](size_t idx, float* out) {
        for (int ch = 0; ch < c; ++ch) {
            const size_t k = size_t(ch) * n + idx;
            out[ch] = std::max(0.0f, src[k] - buf[k]);
        }
    };
    const SpriteClaimedFn isClaimed = [&](size_t idx) { return flags[idx] != kFree; };

    // Stars beyond twice the cap are thinned during the scan so the list stays
    // bounded; the result equals a single cap at the end.
    size_t pruneAt = params.maxStars > 0 ? 2 * size_t(params.maxStars) : SIZE_MAX;

    // Seeds are found row by row in a tight pass over the residual alone and
    // then taken in raster order, each only if no earlier region claimed it:
    // the same seeds as testing the claim first, without the per-pixel cost.
    std::vector<int> rowSeeds;
    rowSeeds.reserve(size_t(w));
    for (int y = 1; y <= h - 2; ++y) {
        const size_t row = size_t(y) * size_t(w);
        const float* rc = r + row;
        const float* ru = rc - w;
        const float* rd = rc + w;
        rowSeeds.clear();
        for (int x = 1; x <= w - 2; ++x) {
            const float v = rc[x];
            if (!(v >= detect)) continue;
            if (v >= ru[x - 1] && v >= ru[x] && v >= ru[x + 1] && v >= rc[x - 1] && v >= rc[x + 1] &&
                v >= rd[x - 1] && v >= rd[x] && v >= rd[x + 1])
                rowSeeds.push_back(x);
        }
        for (const int x : rowSeeds) {
            const size_t seed = row + size_t(x);
            if (flags[seed]) continue;

            // Grow the region with an explicit stack, claiming pixels as they are pushed.
            stack.clear();
            region.clear();
            stack.push_back(seed);
            flags[seed] = kClaimed;
            int minX = x, maxX = x, minY = y, maxY = y;
            double sumX = 0.0, sumY = 0.0, sum = 0.0;
            float peak = 0.0f;
            bool abandoned = false;
            while (!stack.empty()) {
                const size_t p = stack.back();
                stack.pop_back();
                region.push_back(p);
                const int px = int(p % size_t(w)), py = int(p / size_t(w));
                minX = std::min(minX, px);
                maxX = std::max(maxX, px);
                minY = std::min(minY, py);
                maxY = std::max(maxY, py);
                const double rv = r[p];
                sumX += px * rv;
                sumY += py * rv;
                sum += rv;
                peak = std::max(peak, r[p]);
                if (int64_t(maxX) - minX > maxSpan || int64_t(maxY) - minY > maxSpan) {
                    abandoned = true; // too wide for a star; its pixels stay claimed
                    break;
                }
                auto visit = [&](size_t q) {
                    if (!flags[q] && r[q] > grow) {
                        flags[q] = kClaimed;
                        stack.push_back(q);
                    }
                };
                if (px + 1 < w) visit(p + 1);
                if (px > 0) visit(p - 1);
                if (py + 1 < h) visit(p + size_t(w));
                if (py > 0) visit(p - size_t(w));
            }
            if (abandoned) continue;
            if (!(peak >= params.minBrightness) || !(sum > 0.0)) continue;

            Star star;
            star.x = sumX / sum;
            star.y = sumY / sum;
            star.depth = 0.5f;
            star.brightness = peak;
            star.distancePc = 0.0f;
            star.excluded = false;
            star.spriteChannels = c;

            mask.select(minX, minY, maxX - minX + 1, maxY - minY + 1);
            const bool erasing = !mask.selected.empty();

            // The sprite reads the background at the region's pixels, so it is
            // cut before they are overwritten with their starless values.
            profileSprite(star, region, minX, minY, maxX, maxY, w, h, c, params, spriteResidual, isClaimed);

            // Starless values: the region's light goes, weighted by a smoothstep
            // between the growth and detection levels; "moved to background"
            // discs keep their share of it.
            for (size_t p : region) {
                double weight = thresholdWeight(r[p], grow, detect);
                if (erasing) {
                    float removal = 0.0f, keep = 0.0f;
                    mask.coverageAt(double(p % size_t(w)), double(p / size_t(w)), removal, keep);
                    weight *= 1.0 - double(keep);
                }
                for (int ch = 0; ch < starlessPlanes; ++ch) {
                    const size_t k = size_t(ch) * n + p;
                    const double s = src[k];
                    const double light = std::max(0.0, s - double(buf[k]));
                    buf[k] = float(std::max(0.0, s - light * weight));
                }
                flags[p] = kStarless;
            }

            if (erasing && !applyErasureToSprite(star, mask)) {
                star.excluded = true;
                star.depth = -1.0f;
                star.spriteColour = {};
                star.spriteAlpha = {};
            }
            stars.push_back(std::move(star));
            if (stars.size() >= pruneAt) {
                keepBrightest(stars, params.maxStars);
                pruneAt = std::max(pruneAt, 2 * stars.size());
            }
        }
    }

    // Everything that is not a kept region's pixel (and every plane past the
    // fourth) gets the source back in place of the background.
    detail::forRowBands(h, n * size_t(c), [&](int y0, int y1) {
        const size_t i0 = size_t(y0) * rowLength, i1 = size_t(y1) * rowLength;
        for (int ch = 0; ch < c; ++ch) {
            const float* sp = src + size_t(ch) * n;
            float* bp = buf + size_t(ch) * n;
            if (ch >= starlessPlanes) {
                std::copy(sp + i0, sp + i1, bp + i0);
                continue;
            }
            for (size_t i = i0; i < i1; ++i)
                if (flags[i] != kStarless) bp[i] = sp[i];
        }
    });

    capStarsByBrightness(stars, params.maxStars);
}

} // namespace lve
