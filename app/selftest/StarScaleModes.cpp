/*
 * Checks two properties of star rendering: that a sprite's box does not show as a lit square, and
 * that a frame keeps its light and star size when rendered at a quarter of the resolution. The
 * first uses a one-star synthetic scene and can go on to print statistics of sprites detected in a
 * real image. The second takes an image through detection, depth map and 3-D scene, then renders
 * stars and cloud separately at 2048 x 1152 and 512 x 288. Several numbers, such as the field of
 * view and the star scale limit, appear in more than one function and must stay equal.
 */
#include "selftest/StarScaleModes.h"

#include "lv_dsp.h"
#include "lv_engine.h"
#include "lv_render3d.h"
#include "lv_stars.h"
#include "lv_xisf.h"
#include "selftest/RealImageDetection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Luminance of a rendered pixel.
double luminance(const lve::Image& img, int x, int y) {
    const size_t i = size_t(y) * size_t(img.width) + size_t(x);
    // The weights add up to 1, so a grey pixel keeps its value. Images with fewer than three
    // channels are judged by their first plane.
    if (img.channels >= 3)
        return 0.2126 * img.plane(0)[i] + 0.7152 * img.plane(1)[i] + 0.0722 * img.plane(2)[i];
    return img.plane(0)[i];
}

// The camera stands at z0 and looks towards z = 0.5, with the other coordinates left at their
// defaults. The 55 degree field of view is used again in the magnification formula of
// runScaleMode.
lve::Camera3D axisCamera(double z0) {
    lve::Camera3D cam;
    cam.posZ = z0;
    cam.lookZ = 0.5;
    cam.roll = 0.0;
    cam.fov = 55.0;
    cam.segment = 0;
    return cam;
}

bool loadImage(const QString& path, lve::Image& image) {
    lve::Wcs unused;
    std::string error;
    if (lve::loadXisf(path.toStdString(), image, unused, &error)) return true;
    std::fprintf(stderr, "cannot load %s: %s\n", path.toLocal8Bit().constData(), error.c_str());
    return false;
}

double share(double part, double whole) {
    // A zero whole gives 0 instead of a division by zero. In the scale verdict such a ratio lies
    // outside the accepted range, so a black frame fails.
    return whole > 0.0 ? part / whole : 0.0;
}

// ---- --selftest-starbox --------------------------------------------------

constexpr int kSpriteSide = 21;
constexpr int kFrameSide = 512;

// The one-star scene of a 21 x 21 white test sprite; `masked` limits its
// coverage to a disc of radius 5 in the middle of the box.
lve::Scene3D testSpriteScene(bool masked) {
    lve::Scene3D scene;
    scene.cellSize = 1.0f / 1024.0f;
    scene.pixelSize = 1.0f / 1024.0f;
    scene.refDist = 0.96f;
    scene.zMid = 0.0f;
    lve::StarPoint st;
    st.flux[0] = st.flux[1] = st.flux[2] = 1.0f;
    st.spriteW = st.spriteH = kSpriteSide;
    st.spriteChannels = 3;
    st.spriteColour.assign(size_t(kSpriteSide) * kSpriteSide * 3, 1.0f);
    st.spriteAlpha.assign(size_t(kSpriteSide) * kSpriteSide, 1.0f);
    // Index 10 is the middle of the 21 pixels. Offset (3, 4) gives 9 + 16 = 25 and is still
    // covered, (4, 4) gives 32 and is not. The colour stays white over the whole box, so light
    // outside the disc can only be held back by the alpha.
    if (masked)
        for (int y = 0; y < kSpriteSide; ++y)
            for (int x = 0; x < kSpriteSide; ++x)
                st.spriteAlpha[size_t(y) * kSpriteSide + size_t(x)] =
                    (x - 10) * (x - 10) + (y - 10) * (y - 10) <= 25 ? 1.0f : 0.0f;
    scene.stars.push_back(std::move(st));
    return scene;
}

lve::Image renderTestSprite(bool masked) {
    lve::Render3DParams p;
    p.width = kFrameSide;
    p.height = kFrameSide;
    p.cloudSize = 1.5f;
    p.starSize = 1.4f;
    // By the magnification formula in runScaleMode, a star at z = 0 seen from -0.02 is enlarged
    // about 24 times in this frame, below the limit of 40. The 21 pixel box then reaches some 252
    // pixels from the centre and the radius 5 disc about 120.
    p.starMaxScale = 40.0f;
    p.exposure = 1.0f;
    p.starExposure = 1.0f;
    p.thickness = 0.0f;
    p.nearFade = 0.25f;
    p.samples = 1;
    p.focusBlur = 0.03f;
    p.focusOnset = 1.0f;
    p.structure3d = 1.0f;
    p.threads = 0;
    lve::Image out;
    lve::render3D(testSpriteScene(masked), axisCamera(-0.02), p, out);
    return out;
}

// The sprite checks; returns the number of failures.
int checkSpriteEdges() {
    int failures = 0;

    const lve::Image masked = renderTestSprite(true);
    double peak = 0.0;
    for (int y = 0; y < masked.height; ++y)
        for (int x = 0; x < masked.width; ++x) peak = std::max(peak, luminance(masked, x, y));
    double corner = 0.0;
    const int cx = masked.width / 2, cy = masked.height / 2;
    // Points 180 pixels out on both axes lie about 255 from the centre, well outside the enlarged
    // disc but still within the square box. Light there means the box is being drawn instead of
    // the disc.
    for (const int dy : {-180, 180})
        for (const int dx : {-180, 180}) {
            const int x = cx + dx, y = cy + dy;
            if (x < 0 || y < 0 || x >= masked.width || y >= masked.height) continue;
            corner = std::max(corner, luminance(masked, x, y));
        }
    std::printf("starbox: masked sprite - peak %.4f, box corner %.4f (%.1f%% of peak)\n", peak, corner,
                100.0 * share(corner, peak));
    // Tested first because a black frame has a corner of 0, which would otherwise pass the
    // comparison with the peak.
    if (!(peak > 0.0)) {
        std::printf("  the test sprite did not render at all\n");
        ++failures;
    } else if (corner > 0.02 * peak) {
        std::printf("  the coverage mask is not applied: the box corners are lit\n");
        ++failures;
    }

    const lve::Image solid = renderTestSprite(false);
    // One row through the middle crosses the sprite's left and right edges. A hard edge falls from
    // the plateau to black in a single pixel, a step of 100%. The limit of 25% means the fall has
    // to take at least four pixels.
    const int row = solid.height / 2;
    double plateau = 0.0, step = 0.0;
    for (int x = 0; x < solid.width; ++x) {
        const double l = luminance(solid, x, row);
        plateau = std::max(plateau, l);
        if (x > 0) step = std::max(step, std::fabs(l - luminance(solid, x - 1, row)));
    }
    std::printf("starbox: solid sprite - plateau %.4f, largest one-pixel step %.4f (%.1f%% of it)\n", plateau,
                step, 100.0 * share(step, plateau));
    if (!(plateau > 0.0)) {
        std::printf("  the test sprite did not render at all\n");
        ++failures;
    } else if (step > 0.25 * plateau) {
        std::printf("  the sprite ends in a cliff: that edge is the square\n");
        ++failures;
    }
    return failures;
}

// Measurements of the detector's sprites on a real image; they decide nothing.
void measureSprites(const std::vector<lve::Star>& stars) {
    double total = 0.0, masked = 0.0, ring = 0.0, ringAlpha = 0.0;
    unsigned long long measured = 0, ringPixels = 0;
    int ringHeavy = 0, largest = 0;
    for (const lve::Star& s : stars) {
        const int w = s.spriteW, h = s.spriteH;
        // In a box this small every pixel belongs to the outer ring, so the ring's share of the
        // light would say nothing.
        if (w <= 2 || h <= 2) continue;
        const size_t ch = size_t(std::max(1, s.spriteChannels));
        const size_t n = size_t(w) * size_t(h);
        // Skips sprites whose colour list does not fill the box, such as stars without sprite
        // data; reading them would run past the end.
        if (s.spriteColour.size() / ch < n) continue;
        ++measured;
        largest = std::max(largest, std::max(w, h));
        double own = 0.0, ownRing = 0.0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t k = size_t(y) * size_t(w) + size_t(x);
                double sum = 0.0;
                for (size_t c = 0; c < ch; ++c) sum += s.spriteColour[k * ch + c];
                // A pixel without an alpha entry counts as fully covered, so sprites that have no
                // mask add the same amount to the masked and the total light.
                const double a = k < s.spriteAlpha.size() ? double(s.spriteAlpha[k]) : 1.0;
                own += sum;
                masked += a * sum;
                if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
                    ownRing += sum;
                    ringAlpha += a;
                    ++ringPixels;
                }
            }
        total += own;
        ring += ownRing;
        // A star that fits its box leaves almost nothing on the ring. For comparison, an evenly
        // lit 21 x 21 box has 80 of its 441 pixels there, about 18% of the light.
        if (own > 0.0 && ownRing > 0.02 * own) ++ringHeavy;
    }
    std::printf("starbox: %d sprites (%llu measured), largest box %d px\n", int(stars.size()), measured,
                largest);
    std::printf(
        "starbox: light on the outer ring = %.2f%% of all sprite flux; %d of %llu sprites carry more than "
        "2%% of their light there\n",
        100.0 * share(ring, total), ringHeavy, measured);
    std::printf(
        "starbox: mean coverage alpha on that ring = %.3f (1.000 = the renderer that ignores alpha draws it "
        "at full strength)\n",
        ringPixels > 0 ? ringAlpha / double(ringPixels) : 0.0);

    // Crowding: how many star centroids each box holds. Stars sorted by x let
    // each box look only at the centroids in its column range.
    std::vector<size_t> byX(stars.size());
    for (size_t i = 0; i < byX.size(); ++i) byX[i] = i;
    std::sort(byX.begin(), byX.end(), [&](size_t a, size_t b) { return stars[a].x < stars[b].x; });
    std::vector<int> sides;
    int crowded = 0, fullest = 1;
    for (const lve::Star& s : stars) {
        if (s.spriteW <= 2 || s.spriteH <= 2) continue;
        sides.push_back(std::max(s.spriteW, s.spriteH));
        // Both limits are inclusive: a box starting at 10 with width 5 covers 10 to 14, and a
        // centroid at 14.3 is outside.
        const double x0 = s.spriteX0, x1 = double(s.spriteX0) + s.spriteW - 1;
        const double y0 = s.spriteY0, y1 = double(s.spriteY0) + s.spriteH - 1;
        // The binary search finds the first centroid at or right of the box's left edge, and the
        // walk ends at the first one beyond the right edge. Just the y range is left to test.
        auto it =
            std::lower_bound(byX.begin(), byX.end(), x0, [&](size_t i, double v) { return stars[i].x < v; });
        int count = 0;
        for (; it != byX.end() && stars[*it].x <= x1; ++it)
            if (stars[*it].y >= y0 && stars[*it].y <= y1) ++count;
        // A box normally holds its own star's centroid, so crowding starts at two.
        if (count > 1) ++crowded;
        fullest = std::max(fullest, count);
    }
    std::sort(sides.begin(), sides.end());
    const size_t n = sides.size();
    // For an even count this is the upper of the two middle values. With 250 boxes the median is
    // entry 125 and the 99th percentile entry 247, counted from 0; without boxes all three figures
    // are 0.
    const int median = n ? sides[n / 2] : 0;
    const int p99 = n ? sides[std::min(n - 1, size_t(0.99 * double(n)))] : 0;
    const int maxSide = n ? sides.back() : 0;
    std::printf("starbox: box side px - median %d, p99 %d, max %d\n", median, p99, maxSide);
    std::printf("starbox: %d of %llu boxes hold more than one star centroid; the fullest holds %d\n", crowded,
                (unsigned long long)n, fullest);
    std::printf(
        "starbox: drawing through the mask keeps %.1f%% of the sprite light (the rest was never the star)\n",
        100.0 * share(masked, total));
}

// ---- --selftest-scale ----------------------------------------------------

constexpr double kScaleCameraZ = -0.2;

lve::Render3DParams scaleRender(int w, int h) {
    lve::Render3DParams p;
    p.width = w;
    p.height = h;
    p.cloudSize = 1.5f;
    p.starSize = 1.4f;
    // Must match the 3.0 that runScaleMode compares against and prints when it counts stars over
    // the limit.
    p.starMaxScale = 3.0f;
    p.exposure = 1.0f;
    p.starExposure = 1.0f;
    p.thickness = 0.1f;
    p.nearFade = 0.25f;
    p.samples = 4;
    p.focusBlur = 0.03f;
    p.focusOnset = 1.0f;
    p.structure3d = 0.2f;
    p.threads = 0;
    return p;
}

lve::Image renderScaled(const lve::Scene3D& scene, int w, int h) {
    lve::Image out;
    lve::render3D(scene, axisCamera(kScaleCameraZ), scaleRender(w, h), out);
    return out;
}

lve::Scene3DParams scaleSceneParams() {
    lve::Scene3DParams p;
    p.particles = 2000000;
    p.depthScale = 0.35f;
    p.floor = 0.0f;
    p.refDepth = -1.0f;
    p.starDepthScale = 1.6f;
    p.refDist = 0.96f;
    return p;
}

// Radius of the brightest star of a frame, as a fraction of the frame height.
double brightestStarRadius(const lve::Image& img) {
    // Finds the brightest pixel, takes the light-weighted centroid in a window around it, then the
    // root mean square distance from that centroid. Dividing by the height makes sizes comparable:
    // 4 pixels at height 1152 and 1 pixel at 288 both give 0.00347. Of equally bright pixels the
    // first in scan order is used.
    int bx = 0, by = 0;
    double best = -1.0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const double l = luminance(img, x, y);
            if (l > best) {
                best = l;
                bx = x;
                by = y;
            }
        }
    // The window scales with the frame, 48 pixels each way at height 1152 and 12 at 288, so both
    // measurements cover the same part of the picture. Small frames use a fixed 4.
    const int e = img.height >= 120 ? img.height / 24 : 4;
    const int x0 = std::max(0, bx - e), x1 = std::min(img.width - 1, bx + e);
    const int y0 = std::max(0, by - e), y1 = std::min(img.height - 1, by + e);
    double sum = 0.0, sx = 0.0, sy = 0.0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const double l = luminance(img, x, y);
            sum += l;
            sx += l * x;
            sy += l * y;
        }
    // A black window has no centroid; the radius 0 then becomes a ratio that fails the check.
    if (!(sum > 0.0)) return 0.0;
    const double cx = sx / sum, cy = sy / sum;
    double m2 = 0.0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            m2 += luminance(img, x, y) * ((x - cx) * (x - cx) + (y - cy) * (y - cy));
    return std::sqrt(m2 / sum) / double(img.height);
}

// Compares a quarter-size frame with 4 x 4 block means of the full-size one;
// prints the line and returns the light ratio small / big.
double compareLight(const char* name, const lve::Image& big, const lve::Image& small) {
    // Expects the big frame to be four times the small one on each axis, as 2048 x 1152 is to 512
    // x 288. Averaging 16 pixels brings the big frame to the small one's scale, so equal
    // brightness gives a ratio of 1. Coordinates beyond the big frame's edge repeat its last
    // pixel.
    double sumSmall = 0.0, sumBig = 0.0, worst = -1.0;
    int wx = 0, wy = 0;
    for (int y = 0; y < small.height; ++y)
        for (int x = 0; x < small.width; ++x) {
            const double u = luminance(small, x, y);
            double o = 0.0;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    o += luminance(big, std::min(4 * x + i, big.width - 1),
                                   std::min(4 * y + j, big.height - 1));
            o /= 16.0;
            sumSmall += u;
            sumBig += o;
            const double d = std::fabs(u - o);
            if (d > worst) {
                worst = d;
                wx = x;
                wy = y;
            }
        }
    const double ratio = share(sumSmall, sumBig);
    std::printf("scale %-5s: light small/big = %.4f   worst pixel = %.4f at (%d,%d)\n", name, ratio,
                std::max(worst, 0.0), wx, wy);
    return ratio;
}

} // namespace

int runStarBoxMode(const QStringList& args) {
    // The synthetic check runs first and decides the status. An image is loaded only after it has
    // passed, and its measurements are printed without affecting the result; an unreadable image
    // gives 2.
    const int failures = checkSpriteEdges();
    if (args.isEmpty()) {
        std::printf("starbox: sprite edges %s\n", failures == 0 ? "OK" : "FAILED");
        return failures == 0 ? 0 : 1;
    }
    if (failures != 0) {
        std::printf("starbox: sprite edges FAILED\n");
        return 1;
    }
    std::printf("starbox: sprite edges OK\n");
    std::fflush(stdout);
    lve::Image image;
    if (!loadImage(args.at(0), image)) return 2;
    std::vector<lve::Star> stars;
    lve::Image starless;
    lve::detectStars(image, stars, starless, lvRealImageDetection());
    measureSprites(stars);
    return 0;
}

int runScaleMode(const QStringList& args) {
    if (args.isEmpty()) return 2;
    lve::Image image;
    if (!loadImage(args.at(0), image)) return 2;

    std::vector<lve::Star> stars;
    lve::Image starless;
    lve::detectStars(image, stars, starless, lvRealImageDetection());
    // Without a usable starless image the original stands in, and the stars then remain in the
    // cloud layer as well.
    const lve::Image& base = starless.usable() ? starless : image;

    lve::Image depth;
    lve::buildDepthMap(base, lve::LVParams{}, lve::DepthInputs{}, depth);
    lve::StarDepthParams starDepth;
    starDepth.model = 2;
    starDepth.plane = 0.5f;
    starDepth.range = 0.9f;
    starDepth.floatation = 1.0f;
    starDepth.pop = 0.0f;
    starDepth.keepBrightest = 0;
    lve::assignStarDepths(depth, stars, starDepth);
    lve::Scene3D scene;
    lve::buildScene3D(base, depth, stars, scaleSceneParams(), scene);
    // Separate copies let the light of stars and cloud be compared on their own, so an error in
    // one cannot be hidden by the other.
    lve::Scene3D starsOnly = scene;
    starsOnly.cloud.clear();
    lve::Scene3D cloudOnly = scene;
    cloudOnly.stars.clear();

    // The sprite magnification each star wants at two frame heights.
    const double t = std::tan(0.5 * 55.0 * std::numbers::pi / 180.0);
    for (const int H : {1152, 288}) {
        double maxWant = 0.0;
        int over = 0;
        for (const lve::StarPoint& s : scene.stars) {
            const double d = double(s.z) - kScaleCameraZ;
            // Stars behind the camera or almost at it are left out, since the division by d would
            // give meaningless magnifications.
            if (!(d > 0.001)) continue;
            const double e = scene.refDist;
            // The result is proportional to the frame height, so the same star wants four times as
            // much at 1152 as at 288. One that wants 8 in the full frame wants 2 in the quarter
            // frame: the limit of 3 then cuts the first and not the second, and their relative
            // sizes no longer agree.
            const double m = ((double(s.z) + e) / e) * double(scene.pixelSize) * (0.5 * H / t) / d;
            maxWant = std::max(maxWant, m);
            if (m > 3.0) ++over;
        }
        std::printf("  H=%4d  max want = %.2f  stars over starMaxScale(3.0): %d of %zu\n", H, maxWant, over,
                    scene.stars.size());
    }

    const lve::Image starsBig = renderScaled(starsOnly, 2048, 1152);
    const lve::Image starsSmall = renderScaled(starsOnly, 512, 288);
    // The star light ratio is printed for information; the verdict judges stars by radius and uses
    // the light ratio of the cloud.
    compareLight("stars", starsBig, starsSmall);
    const double cloudRatio =
        compareLight("cloud", renderScaled(cloudOnly, 2048, 1152), renderScaled(cloudOnly, 512, 288));

    const double full = brightestStarRadius(starsBig);
    const double quarter = brightestStarRadius(starsSmall);

    // The preview path: inputs scaled to a quarter before the scene is built.
    const int qw = std::max(2, int(std::lround(0.25 * base.width)));
    const int qh = std::max(2, int(std::lround(0.25 * base.height)));
    lve::Image smallBase, smallDepth;
    lve::areaResample(base, qw, qh, smallBase);
    lve::areaResample(depth, qw, qh, smallDepth);
    std::vector<lve::Star> smallStars;
    // The factors come from the rounded sizes, 250 / 1001 in that example and not 0.25, so the
    // star positions line up with the resampled base and depth images.
    lve::scaleStarSprites(stars, double(qw) / base.width, double(qh) / base.height, smallStars);
    lve::Scene3D preview;
    lve::buildScene3D(smallBase, smallDepth, smallStars, scaleSceneParams(), preview);
    // Cleared so that the brightest pixel belongs to a star, as in the stars-only frames it is
    // compared with. This radius is printed and does not enter the verdict.
    preview.cloud.clear();
    const double previewRadius = brightestStarRadius(renderScaled(preview, 512, 288));
    std::printf("scale prev : app-style 25%% preview (inputs scaled too) radius %.5f -> x%.3f vs full\n",
                previewRadius, share(previewRadius, full));

    const double ratio = share(quarter, full);
    std::printf("scale star : brightest star radius %.5f (full) vs %.5f (quarter) of frame  ->  x%.3f\n",
                full, quarter, ratio);
    // The cloud may gain or lose less than 8% of its light, while the star radius has a wider
    // range because a star spans few pixels in the quarter frame.
    const bool ok = cloudRatio > 0.92 && cloudRatio < 1.08 && ratio > 0.75 && ratio < 1.35;
    std::printf("scale: stars %s\n", ok ? "OK" : "FAILED");
    return ok ? 0 : 1;
}
