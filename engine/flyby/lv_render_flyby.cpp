// Frames of a 2-D flyby: the warped eye view of one camera, its star layer,
// the camera's window of the image resampled (and rolled) to the output, and
// the post grade. Every buffer is local to the call or the caller's own: the
// frame cache and the video export render many frames on separate threads at
// once. Only the part of the eye view that the frame's window reads is
// warped (plus the margin the warp reaches it from).
#include "lv_render_flyby.h"
#include "lv_depth.h"
#include "lv_dsp.h"
#include "lv_engine_parallel.h"
#include "lv_flyby_resample.h"
#include "lv_render.h"
#include "lv_stars.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>
#include <vector>

namespace lve {

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;

// The longest side of the blurred copy that fills the corners a roll uncovers.
constexpr int kRollFillSide = 48;

// The window of the image one camera shows, in image pixels.
struct Window {
    double left = 0.0, top = 0.0, width = 0.0, height = 0.0;
};

// One axis of the window: `size` = frame size / zoom, centred on `centre` and
// kept inside [0, limit]; a window at least as large as the image is the image.
void windowAxis(double centre, double size, int limit, double& start, double& extent) {
    if (size < double(limit)) {
        start = std::max(0.0, centre - size / 2.0);
        if (start + size > double(limit)) start = double(limit) - size;
        extent = size;
    } else {
        start = 0.0;
        extent = double(limit);
    }
}

// The project's flyby frame size on one axis: the image's own size when the
// setting is 0 or less or larger than the image.
int frameSide(int32_t setting, int imageSide) {
    return setting > 0 && setting <= imageSide ? int(setting) : imageSide;
}

// The wiggle offset of a camera, with the stereo eye added in x.
void wiggleOffset(const FlybyCamera& cam, bool ongoingWiggle, const LVParams& p, double eye, double& dx,
                  double& dy) {
    const double a = cam.wiggleAmp >= 0.0 ? cam.wiggleAmp : (ongoingWiggle ? double(p.wiggleAmplitude) : 0.0);
    const double angle = cam.swayAngle > -1e8 ? cam.swayAngle : double(p.wigglePathAngle);
    const double s = std::sin(cam.wigglePhase) * a;
    if (p.wiggleCircular) {
        dx = a * std::cos(cam.wigglePhase);
        dy = s;
    } else {
        dx = s * std::cos(angle * kDegToRad);
        dy = s * std::sin(angle * kDegToRad);
    }
    if (p.swapEyes) {
        dx = -dx;
        dy = -dy;
    }
    dx += eye;
}

// `out` takes the header of a width x height image with `channels` planes of
// `kind`, all samples 0, unless it already has exactly that shape (then its
// samples are reused as they are: every one is overwritten).
void prepareOutput(Image& out, int width, int height, int channels, int kind) {
    const size_t samples = size_t(width) * size_t(height) * size_t(channels);
    if (out.width == width && out.height == height && out.channels == channels &&
        out.data.size() == samples) {
        out.kind = kind;
        return;
    }
    out.width = width;
    out.height = height;
    out.channels = channels;
    out.kind = kind;
    out.data.assign(samples, 0.0f);
}

} // namespace

void renderFlybyFrame(const Image& source, const Image& depth, const FlybyCamera& camera, bool ongoingWiggle,
                      double convergence, const LVParams& params, Image& out, const std::vector<Star>* stars,
                      const Image* starsImage, const Image* starsDepth, double eye, int outWidth,
                      int outHeight, FlybyFrameBuffers* buffers) {
    if (!detail::wholeImage(&source)) {
        out = Image();
        return;
    }

    double dx = 0.0, dy = 0.0;
    wiggleOffset(camera, ongoingWiggle, params, eye, dx, dy);

    // The window. The view has the source's size (the warp's own, or the
    // source itself when the warp refuses a depth map of another size), of
    // which `work` may hold only the part the frame reads (see below).
    const int w = source.width, h = source.height;
    const int frameW = frameSide(params.flybyFrameW, w);
    const int frameH = frameSide(params.flybyFrameH, h);
    Window win;
    windowAxis(camera.centerX, double(frameW) / camera.zoom, w, win.left, win.width);
    windowAxis(camera.centerY, double(frameH) / camera.zoom, h, win.top, win.height);

    const int ow = outWidth > 0 ? outWidth : frameW;
    const int oh = outHeight > 0 ? outHeight : frameH;
    const double r = camera.roll * kDegToRad;
    const double cosR = std::cos(r), sinR = std::sin(r);
    const double cx = win.left + win.width / 2.0, cy = win.top + win.height / 2.0;
    // Output pixel (x, y) reads the view at sourceX(x, y), sourceY(x, y).
    auto sourceX = [&](double x, double y) {
        const double u = ((x + 0.5) / double(ow) - 0.5) * win.width;
        const double v = ((y + 0.5) / double(oh) - 0.5) * win.height;
        return cosR * u - sinR * v + cx - 0.5;
    };
    auto sourceY = [&](double x, double y) {
        const double u = ((x + 0.5) / double(ow) - 0.5) * win.width;
        const double v = ((y + 0.5) / double(oh) - 0.5) * win.height;
        return sinR * u + cosR * v + cy - 0.5;
    };
    auto inside = [w, h](double sx, double sy) {
        return sx >= 0.0 && sx <= double(w - 1) && sy >= 0.0 && sy <= double(h - 1);
    };

    // The blurred continuation for the corners a roll uncovers. The rolled
    // window is convex, so when its four corner pixels read inside the view
    // every pixel does and the copy is not needed.
    const bool rolled = camera.roll != 0.0;
    Image small;
    bool needFill = false;
    if (rolled) {
        for (const double y : {0.0, double(oh - 1)})
            for (const double x : {0.0, double(ow - 1)})
                needFill = needFill || !inside(sourceX(x, y), sourceY(x, y));
    }
    // The eye view, warped where the frame reads it: the box around the
    // positions of the output's corners (the mapping is affine, so they are
    // its extremes) plus the bilinear neighbour and one pixel to spare; all of
    // it when the corner fill or the stars image needs the whole view.
    FlybyFrameBuffers local;
    FlybyFrameBuffers& buf = buffers ? *buffers : local;
    // A cap of the caller's own (a frame cache worker's share) stays when the buffers set none.
    std::optional<detail::WorkerCountLimit> threads;
    if (buf.threads > 0) threads.emplace(buf.threads);
    Image& work = buf.view;
    Image& viewDepth = buf.viewDepth;
    detail::PixelRect region{0, 0, w, h};
    const bool starLayer = starsImage && starsDepth && starsImage->usable();
    if (!buf.wholeView && !needFill && !starLayer) {
        double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
        for (const double y : {0.0, double(oh - 1)})
            for (const double x : {0.0, double(ow - 1)}) {
                const double sx = sourceX(x, y), sy = sourceY(x, y);
                x0 = std::min(x0, sx);
                x1 = std::max(x1, sx);
                y0 = std::min(y0, sy);
                y1 = std::max(y1, sy);
            }
        auto edge = [](double v, int limit) {
            return int(std::clamp(std::floor(v), -2.0, double(limit) + 2.0));
        };
        if (x0 <= x1 && y0 <= y1)
            region = {std::max(0, edge(x0, w) - 1), std::max(0, edge(y0, h) - 1),
                      std::min(w, edge(x1, w) + 3), std::min(h, edge(y1, h) + 3)};
    }
    const bool occlusion = params.starOcclusion > 0.0f;
    if (!occlusion) viewDepth = Image();
    // The 2-D warp (renderEyeRegion's choice) makes `work` hold only the
    // region: at 24 megapixels a whole view is 288 MB, most of which no frame
    // reads. The horizontal warp fills a view of the whole shape.
    const bool twoD = dy != 0.0 || camera.warp != 0.0;
    const size_t viewSamples = twoD ? size_t(region.x1 - region.x0) * size_t(region.y1 - region.y0) *
                                          size_t(std::max(source.channels, 0))
                                    : source.data.size();
    if (detail::wholeImageOfSize(&depth, w, h) && work.data.capacity() < viewSamples) {
        // A fresh view, reserved whole before the warp first touches it.
        std::vector<float>().swap(work.data);
        work.data.reserve(viewSamples);
    }
    const std::vector<float>* depthRows = nullptr;
    if (buf.sameDepth && detail::wholeImageOfSize(&depth, w, h)) {
        if (buf.depthRows.size() != 2 * size_t(h)) detail::depthRowRanges(depth, buf.depthRows);
        depthRows = &buf.depthRows;
    }
    // A rolled window reads a slanted rectangle of the view: each row of the
    // region only between its sides, about a sixth less of the 2-D warp's
    // read-back at a roll of 5 degrees.
    std::vector<int> rowSpans;
    const bool narrowed = region.x0 > 0 || region.y0 > 0 || region.x1 < w || region.y1 < h;
    if (rolled && narrowed) {
        // The positions of the output's pixel centres form a convex
        // quadrilateral (the corners'), all inside the view (else the fill
        // would be needed and the region be the whole view).
        const double qx[4] = {sourceX(0.0, 0.0), sourceX(double(ow - 1), 0.0),
                              sourceX(double(ow - 1), double(oh - 1)), sourceX(0.0, double(oh - 1))};
        const double qy[4] = {sourceY(0.0, 0.0), sourceY(double(ow - 1), 0.0),
                              sourceY(double(ow - 1), double(oh - 1)), sourceY(0.0, double(oh - 1))};
        rowSpans.resize(2 * size_t(region.y1 - region.y0));
        for (int Y = region.y0; Y < region.y1; ++Y) {
            // Row Y is read by the positions whose row lies in [Y - 1, Y + 1),
            // taken half a row wider for rounding.
            const double lo = double(Y) - 1.5, hi = double(Y) + 1.5;
            double x0 = INFINITY, x1 = -INFINITY;
            for (int k = 0; k < 4; ++k) {
                const int e = (k + 1) % 4;
                if (qy[k] >= lo && qy[k] <= hi) {
                    x0 = std::min(x0, qx[k]);
                    x1 = std::max(x1, qx[k]);
                }
                for (const double b : {lo, hi})
                    if ((qy[k] - b) * (qy[e] - b) <= 0.0 && qy[k] != qy[e]) {
                        const double x = qx[k] + (b - qy[k]) * (qx[e] - qx[k]) / (qy[e] - qy[k]);
                        x0 = std::min(x0, x);
                        x1 = std::max(x1, x);
                    }
            }
            int* span = rowSpans.data() + 2 * size_t(Y - region.y0);
            if (!(x0 <= x1)) {
                span[0] = span[1] = region.x0; // no position reads the row
                continue;
            }
            // The bilinear neighbour on the right, and a column to spare either side.
            span[0] = int(std::clamp(std::floor(x0) - 1.0, double(region.x0), double(region.x1)));
            span[1] = int(std::clamp(std::floor(x1) + 3.0, double(region.x0), double(region.x1)));
        }
    }
    work.width = -1;        // tells a refused horizontal warp (see renderEyeRegion)
    detail::PixelRect held; // the part of the view `work` holds
    detail::renderEyeRegion(source, depth, work, params.parallaxAmount, convergence, dx, dy,
                            params.maxDisparity, camera.warp, camera.centerX, camera.centerY,
                            camera.warp != 0.0, region, occlusion ? &viewDepth : nullptr, &buf.warpKeys,
                            depthRows, &buf.narrowHoles, rowSpans.empty() ? nullptr : &rowSpans, &held);
    if (held.x0 >= held.x1 || held.y0 >= held.y1 || work.width != held.x1 - held.x0 ||
        work.height != held.y1 - held.y0 || !detail::wholeImage(&work)) {
        detail::copyImageOnHugePages(work, source);
        viewDepth = Image();
        held = {0, 0, w, h};
    }
    const Image* sceneDepth = occlusion && viewDepth.usable() ? &viewDepth : nullptr;

    // The star layer, warped with the same eight numbers as the view.
    if (starLayer)
        compositeStarsImage(*starsImage, *starsDepth, work, params.parallaxAmount, convergence, dx, dy,
                            params.maxDisparity, camera.warp, camera.centerX, camera.centerY, sceneDepth,
                            params.starOcclusion);
    else if (stars && !stars->empty())
        detail::drawStarSpritesRegion(*stars, work, params.parallaxAmount, convergence, dx, dy,
                                      params.maxDisparity, camera.warp, camera.centerX, camera.centerY,
                                      region, sceneDepth, params.starOcclusion, &held, w, h);

    prepareOutput(out, ow, oh, work.channels, work.kind);

    if (needFill) {
        const int longer = std::max(w, h);
        const double k = longer <= kRollFillSide ? 0.5 : double(kRollFillSide) / double(longer);
        const int sw = std::max(1, int(double(w) * k + 0.5));
        const int sh = std::max(1, int(double(h) * k + 0.5));
        areaResample(work, sw, sh, small);
        if (!detail::wholeImageOfSize(&small, sw, sh) || small.channels < work.channels) small = Image();
    }
    detail::FlybyResample resample;
    resample.view = &work;
    resample.viewW = w;
    resample.viewH = h;
    resample.heldX = held.x0;
    resample.heldY = held.y0;
    resample.fill = small.usable() ? &small : nullptr;
    resample.out = &out;
    resample.rolled = rolled;
    resample.cx = cx;
    resample.cy = cy;
    resample.winTop = win.top;
    resample.winHeight = win.height;
    resample.cosR = cosR;
    resample.sinR = sinR;
    detail::prepareFlybyColumns(resample, ow, win.left, win.width);
    detail::forRowBands(oh, out.planeSize() * size_t(work.channels),
                        [&](int y0, int y1) { detail::resampleFlybyRows(resample, y0, y1); });

    applyPost(out, params);
}

void makeSimpleFlyby(int frameCount, int width, int height, std::vector<FlybyCamera>& cameras) {
    const int n = std::max(frameCount, 1);
    const double r = 0.06 * double(std::min(width, height));
    cameras.clear();
    cameras.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * std::numbers::pi * double(i) / double(n);
        const double u = 0.5 - 0.5 * std::cos(a);
        FlybyCamera cam;
        cam.centerX = double(width) / 2.0 + r * std::cos(a);
        cam.centerY = double(height) / 2.0 + r * std::sin(a);
        cam.zoom = 1.0 + 0.7 * u;
        cam.warp = 0.1 * u;
        cam.wigglePhase = 3.0 * a;
        cam.fps = 24;
        cam.sourceLine = 0;
        cameras.push_back(cam);
    }
}

} // namespace lve
