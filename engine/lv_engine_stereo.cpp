// Stereo outputs: the eye pair with its star layer and post grade, the
// anaglyph and side-by-side pictures, packed pairs, parallax-motion frames and
// the stars-image layer. Every function works on its own scratch images, so the
// frame cache and the video export can run them on many threads at once.
#include "lv_depth.h"
#include "lv_dsp.h"
#include "lv_engine.h"
#include "lv_render.h"
#include "lv_stars.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace lve {

namespace {

// Limits to 0..1; NaN reads as 0.
inline double clamp01(double v) {
    return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
}

// Runs body(y0, y1) over bands of rows of an image with `samples` samples to
// touch, on a few threads when the image is large. Every row is written by
// exactly one band, so the split never changes a value.
template <class Body> void forRows(int height, size_t samples, const Body& body) {
    const int threads = detail::workerCount(samples);
    detail::runRowBands(height, threads > 1 ? threads * 4 : 1, threads, body);
}

// `out` becomes the result of `warp`, which renders a view of `src` into the
// image it is given (one of the eye warps); when the warp refuses its inputs
// (a depth map of another size, say) `out` becomes a copy of `src`, the view
// the warp starts from. The warp sizes and overwrites every sample itself, so
// the copy is made only when it is needed. `out` must not be `src`.
template <class Warp> void warpOrCopy(const Image& src, Image& out, const Warp& warp) {
    out.width = -1; // a warp that runs always sets the source's size
    warp(out);
    if (out.width == -1) out = src;
}

// Draws the star layer of one view: the stars image with its depth map when
// both are given and the image is usable, else the star sprites, else nothing.
void compositeStarLayer(Image& view, const std::vector<Star>* stars, const Image* starsImage,
                        const Image* starsDepth, double parallax, double convergence, double dx, double dy,
                        double maxDisparity, const Image* viewDepth, float occlusion) {
    if (starsImage && starsDepth && starsImage->usable())
        compositeStarsImage(*starsImage, *starsDepth, view, parallax, convergence, dx, dy, maxDisparity, 0.0,
                            -1.0, -1.0, viewDepth, occlusion);
    else if (stars && !stars->empty())
        drawStarSprites(*stars, view, parallax, convergence, dx, dy, maxDisparity, 0.0, -1.0, -1.0, viewDepth,
                        occlusion);
}

// Both eyes of `src`: horizontal warps in opposite directions about the
// (automatic or set) convergence, each with its star layer and the post grade.
void renderEyes(const Image& src, const Image& depth, const LVParams& p, Image& left, Image& right,
                const std::vector<Star>* stars, const Progress& progress, const Image* starsImage,
                const Image* starsDepth) {
    const double c = p.autoConvergence ? medianValue(depth) : double(p.convergence);
    const bool occlusion = p.starOcclusion > 0.0f;
    Image leftDepth, rightDepth;
    Progress leftProgress, rightProgress;
    if (progress) {
        leftProgress = [&progress](double f) { progress(0.5 * f); };
        rightProgress = [&progress](double f) { progress(0.5 + 0.5 * f); };
    }
    warpOrCopy(src, left, [&](Image& o) {
        renderEyeHorizontal(src, depth, o, p.parallaxAmount, c, +1.0, p.maxDisparity, leftProgress,
                            occlusion ? &leftDepth : nullptr);
    });
    warpOrCopy(src, right, [&](Image& o) {
        renderEyeHorizontal(src, depth, o, p.parallaxAmount, c, -1.0, p.maxDisparity, rightProgress,
                            occlusion ? &rightDepth : nullptr);
    });
    compositeStarLayer(left, stars, starsImage, starsDepth, p.parallaxAmount, c, +1.0, 0.0, p.maxDisparity,
                       occlusion ? &leftDepth : nullptr, p.starOcclusion);
    compositeStarLayer(right, stars, starsImage, starsDepth, p.parallaxAmount, c, -1.0, 0.0, p.maxDisparity,
                       occlusion ? &rightDepth : nullptr, p.starOcclusion);
    applyPost(left, p);
    applyPost(right, p);
}

// Replaces `out` with a zero-filled image of the given header (the buffer is
// reused when it is large enough).
void resetImage(Image& out, int width, int height, int kind) {
    const Image shape(0, 0, kind);
    out.width = std::max(width, 0);
    out.height = std::max(height, 0);
    out.channels = shape.channels;
    out.kind = kind;
    out.data.assign(out.planeSize() * size_t(out.channels), 0.0f);
}

// True when 2 x v still fits an int.
inline bool doubles(int v) {
    return v <= INT_MAX / 2;
}

} // namespace

void makeAnaglyph(const Image& left, const Image& right, Image& out, int mode, double gainRed,
                  double gainGreen, double gainBlue) {
    if (&out == &left || &out == &right) {
        Image mixed;
        makeAnaglyph(left, right, mixed, mode, gainRed, gainGreen, gainBlue);
        out = std::move(mixed);
        return;
    }
    resetImage(out, left.width, left.height, 1);
    // Both eyes must be whole images of one size; anything else is refused
    // (the picture stays black) rather than read past an eye's end.
    if (!detail::wholeImage(&left) || !detail::wholeImageOfSize(&right, left.width, left.height)) return;

    const size_t n = left.planeSize();
    const int w = left.width;
    const bool colour = left.channels >= 3;
    // A grey right eye beside a colour left eye is read as grey, not past its end.
    const bool rightColour = colour && right.channels >= 3;
    const float* lr = left.plane(0);
    const float* lg = colour ? left.plane(1) : lr;
    const float* lb = colour ? left.plane(2) : lr;
    const float* rr = right.plane(0);
    const float* rg = rightColour ? right.plane(1) : rr;
    const float* rb = rightColour ? right.plane(2) : rr;
    float* outR = out.plane(0);
    float* outG = out.plane(1);
    float* outB = out.plane(2);
    const int m = (mode >= 1 && mode <= 3) ? mode : 0;

    forRows(left.height, n * 6, [&](int y0, int y1) {
        const size_t i0 = size_t(y0) * size_t(w);
        const size_t i1 = size_t(y1) * size_t(w);
        for (size_t i = i0; i < i1; ++i) {
            const double Lr = lr[i], Lg = lg[i], Lb = lb[i];
            const double Rr = rr[i], Rg = rg[i], Rb = rb[i];
            double r, g, b;
            switch (m) {
            case 1: // half-colour
                r = 0.299 * Lr + 0.587 * Lg + 0.114 * Lb;
                g = Rg;
                b = Rb;
                break;
            case 2: { // grey
                const double yr = 0.299 * Rr + 0.587 * Rg + 0.114 * Rb;
                r = 0.299 * Lr + 0.587 * Lg + 0.114 * Lb;
                g = yr;
                b = yr;
                break;
            }
            case 3: // optimised (Dubois)
                r = 0.437 * Lr + 0.449 * Lg + 0.164 * Lb - 0.011 * Rr - 0.032 * Rg - 0.007 * Rb;
                g = -0.062 * Lr - 0.062 * Lg - 0.024 * Lb + 0.377 * Rr + 0.761 * Rg + 0.009 * Rb;
                b = -0.048 * Lr - 0.050 * Lg - 0.017 * Lb - 0.026 * Rr - 0.093 * Rg + 1.234 * Rb;
                break;
            default: // colour
                r = Lr;
                g = Rg;
                b = Rb;
                break;
            }
            outR[i] = float(clamp01(r * gainRed));
            outG[i] = float(clamp01(g * gainGreen));
            outB[i] = float(clamp01(b * gainBlue));
        }
    });
}

void renderAnaglyph(const Image& src, const Image& depth, const LVParams& p, Image& out,
                    const std::vector<Star>* stars, const Progress& progress, const Image* starsImage,
                    const Image* starsDepth, double gainRed, double gainGreen, double gainBlue) {
    Image left, right;
    renderEyes(src, depth, p, left, right, stars, progress, starsImage, starsDepth);
    if (p.swapEyes)
        makeAnaglyph(right, left, out, p.anaglyphMode, gainRed, gainGreen, gainBlue);
    else
        makeAnaglyph(left, right, out, p.anaglyphMode, gainRed, gainGreen, gainBlue);
}

void renderSideBySide(const Image& src, const Image& depth, const LVParams& p, Image& out,
                      const std::vector<Star>* stars, const Progress& progress, const Image* starsImage,
                      const Image* starsDepth) {
    Image left, right;
    renderEyes(src, depth, p, left, right, stars, progress, starsImage, starsDepth);
    const Image& first = p.swapEyes ? right : left;
    const Image& second = p.swapEyes ? left : right;

    const int w = std::max(src.width, 0);
    const int h = std::max(src.height, 0);
    if (!doubles(w)) {
        resetImage(out, 0, 0, src.channels >= 3 ? 1 : 0); // no picture that wide can exist
        return;
    }
    resetImage(out, 2 * w, h, src.channels >= 3 ? 1 : 0);
    // The eyes are views of `src`; a source whose samples fall short of its
    // size gives eyes that cannot be read, and the picture stays black.
    if (!detail::wholeImageOfSize(&first, w, h) || !detail::wholeImageOfSize(&second, w, h)) return;

    const size_t eyePlane = first.planeSize();
    const size_t outPlane = out.planeSize();
    forRows(h, outPlane * size_t(out.channels), [&](int y0, int y1) {
        for (int c = 0; c < out.channels; ++c) {
            const int ec = first.channels >= 3 ? c : 0;
            const float* a = first.data.data() + size_t(ec) * eyePlane;
            const float* b = second.data.data() + size_t(ec) * eyePlane;
            float* o = out.data.data() + size_t(c) * outPlane;
            for (int y = y0; y < y1; ++y) {
                float* row = o + size_t(y) * size_t(2 * w);
                std::memcpy(row, a + size_t(y) * size_t(w), size_t(w) * sizeof(float));
                std::memcpy(row + w, b + size_t(y) * size_t(w), size_t(w) * sizeof(float));
            }
        }
    });
}

void renderWiggleFrame(const Image& src, const Image& depth, int frame, int frameCount, double amplitude,
                       double convergence, const LVParams& p, Image& out, const std::vector<Star>* stars,
                       const Image* starsImage, const Image* starsDepth, double xOffset) {
    // The frame is rendered into a scratch image when `out` is one of the
    // inputs, so the inputs stay intact while they are read.
    if (&out == &src || &out == &depth || &out == starsImage || &out == starsDepth) {
        Image frameImage;
        renderWiggleFrame(src, depth, frame, frameCount, amplitude, convergence, p, frameImage, stars,
                          starsImage, starsDepth, xOffset);
        out = std::move(frameImage);
        return;
    }
    const double a = frameCount >= 1 ? 2.0 * std::numbers::pi * double(frame) / double(frameCount) : 0.0;
    const double s = std::sin(a);
    double dx, dy;
    if (p.wiggleCircular) {
        dx = std::cos(a) * amplitude;
        dy = s * amplitude;
    } else {
        const double t = double(p.wigglePathAngle) * std::numbers::pi / 180.0;
        dx = s * amplitude * std::cos(t);
        dy = s * amplitude * std::sin(t);
    }
    if (p.swapEyes) {
        dx = -dx;
        dy = -dy;
    }
    dx += xOffset;

    const bool occlusion = p.starOcclusion > 0.0f;
    Image viewDepth;
    warpOrCopy(src, out, [&](Image& o) {
        renderEye(src, depth, o, p.parallaxAmount, convergence, dx, dy, p.maxDisparity, 0.0, -1.0, -1.0,
                  false, occlusion ? &viewDepth : nullptr);
    });
    compositeStarLayer(out, stars, starsImage, starsDepth, p.parallaxAmount, convergence, dx, dy,
                       p.maxDisparity, occlusion ? &viewDepth : nullptr, p.starOcclusion);
    applyPost(out, p);
}

void packEyes(const Image& left, const Image& right, Image& out, bool sideBySide, int width, int height) {
    const int w = std::max(width, 0);
    const int h = std::max(height, 0);
    Image packed;
    if (!(sideBySide ? doubles(w) : doubles(h))) {
        resetImage(out, 0, 0, 1); // no picture that large can exist
        return;
    }
    resetImage(packed, sideBySide ? 2 * w : w, sideBySide ? h : 2 * h, 1);

    const Image* eyes[2] = {&left, &right};
    Image resampled[2];
    const size_t outPlane = packed.planeSize();
    for (int e = 0; e < 2; ++e) {
        const Image* eye = eyes[e];
        if (eye->width != width || eye->height != height) {
            areaResample(*eye, width, height, resampled[e]);
            eye = &resampled[e];
        }
        // An eye that is not usable, or whose samples fall short of its size,
        // leaves its half black instead of being read past its end.
        if (!detail::wholeImageOfSize(eye, w, h)) continue;
        const size_t eyePlane = eye->planeSize();
        const size_t x0 = sideBySide && e == 1 ? size_t(w) : 0;
        const size_t y0 = !sideBySide && e == 1 ? size_t(h) : 0;
        forRows(h, eyePlane * 3, [&](int ya, int yb) {
            for (int c = 0; c < 3; ++c) {
                const float* sp = eye->data.data() + size_t(std::min(c, eye->channels - 1)) * eyePlane;
                float* dp = packed.data.data() + size_t(c) * outPlane;
                for (int y = ya; y < yb; ++y)
                    std::memcpy(dp + (y0 + size_t(y)) * size_t(packed.width) + x0, sp + size_t(y) * size_t(w),
                                size_t(w) * sizeof(float));
            }
        });
    }
    out = std::move(packed);
}

void compositeStarsImage(const Image& starsImage, const Image& starsDepth, Image& eye, double parallax,
                         double convergence, double dx, double dy, double maxDisparity, double scale,
                         double cx, double cy, const Image* eyeDepth, float occlusion) {
    if (!starsImage.usable() || !starsDepth.usable() || !eye.usable()) return;
    const int w = eye.width;
    const int h = eye.height;
    // A stars image of another size than the view (or a stars depth of another
    // size than the stars image) cannot be laid over it: skipped.
    if (!detail::wholeImage(&eye) || !detail::wholeImageOfSize(&starsImage, w, h) ||
        !detail::wholeImageOfSize(&starsDepth, w, h))
        return;
    const bool test = eyeDepth && occlusion > 0.0f && detail::wholeImageOfSize(eyeDepth, w, h);

    Image warpedDepth;
    Image warped;
    warpOrCopy(starsImage, warped, [&](Image& o) {
        renderEye(starsImage, starsDepth, o, parallax, convergence, dx, dy, maxDisparity, scale, cx, cy,
                  scale != 0.0, test ? &warpedDepth : nullptr);
    });
    const float* sd =
        test && detail::wholeImageOfSize(&warpedDepth, w, h) ? warpedDepth.data.data() : nullptr;
    const float* ed = test ? eyeDepth->data.data() : nullptr;

    const size_t n = eye.planeSize();
    const int shared = std::min(eye.channels, warped.channels);
    float* e = eye.data.data();
    const float* s = warped.data.data();
    forRows(h, n * size_t(eye.channels + 2), [&](int y0, int y1) {
        const size_t i0 = size_t(y0) * size_t(w);
        const size_t i1 = size_t(y1) * size_t(w);
        for (size_t j = i0; j < i1; ++j) {
            // A star farther than the threshold is hidden wherever the scene
            // lies in front of it.
            if (sd && occlusion > sd[j] && ed[j] > sd[j] + 0.001f) continue;
            for (int c = 0; c < eye.channels; ++c) {
                const float add = s[size_t(c < shared ? c : 0) * n + j];
                float& v = e[size_t(c) * n + j];
                v = std::min(1.0f, v + add);
            }
        }
    });
}

} // namespace lve
