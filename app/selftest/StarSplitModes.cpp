/*
 * Builds synthetic star fields from Gaussian sources, runs them through the star detector and
 * reads the light back out of the sprites it returns, so the result can be held against a scene
 * whose true content is known. The wipe half repeats detection at several dial settings and sends
 * each broken expectation to one shared Console, whose count becomes the result. The checks share
 * nothing else, so their order affects only the printout. The split half judges nothing: it writes
 * counts and distances as tab-separated rows and returns 0. Images hold one plane per channel
 * while sprites interleave their channels, so the two need different index helpers.
 */
#include "selftest/StarSplitModes.h"

#include "selftest/RealImageDetection.h"
#include "selftest/SelftestReport.h"
#include "selftest/StarModes.h"

#include "lv_engine.h"
#include "lv_stars.h"
#include "lv_xisf.h"

#include <QFile>
#include <QLocale>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using starmodes::Src;

namespace {

// ---- Measures over a star list --------------------------------------------------

// Index of (x, y) in the star's sprite, or -1 when its box or lists do not hold it.
long spritePixel(const lve::Star& s, int x, int y) {
    const int col = x - s.spriteX0, row = y - s.spriteY0;
    // Negative offsets must be turned away before the casts to size_t below, where they would
    // become huge indices. The channel test also gives meanLightAt a divisor of at least 1.
    if (col < 0 || row < 0 || col >= s.spriteW || row >= s.spriteH || s.spriteChannels < 1) return -1;
    // Row by row within the box: for a box 5 wide starting at (10, 20), image pixel (12, 21) is
    // column 2 of row 1, so k is 7.
    const size_t k = size_t(row) * size_t(s.spriteW) + size_t(col);
    // The colour list must reach the last channel of pixel k: with three channels, k = 7 needs at
    // least 24 values.
    if (s.spriteColour.size() < (k + 1) * size_t(s.spriteChannels)) return -1;
    return long(k);
}

// An empty list and a short list mean opposite things: with no list each pixel counts in full, but
// a pixel past the end of an existing list counts as transparent.
float alphaOf(const lve::Star& s, size_t k) {
    if (s.spriteAlpha.empty()) return 1.0f; // no alpha list: fully opaque
    return k < s.spriteAlpha.size() ? s.spriteAlpha[k] : 0.0f;
}

// Does no range check of its own. Callers must take k from spritePixel or keep it below the area
// computed from the colour list's length.
double channelSum(const lve::Star& s, size_t k) {
    double sum = 0.0;
    for (int c = 0; c < s.spriteChannels; ++c)
        sum += s.spriteColour[k * size_t(s.spriteChannels) + size_t(c)];
    return sum;
}

// Sum, over the stars whose sprite holds (x, y), of the colour channels there
// times the alpha there.
double lightAt(const std::vector<lve::Star>& stars, int x, int y) {
    double light = 0.0;
    for (const lve::Star& s : stars) {
        const long k = spritePixel(s, x, y);
        // Overlapping sprites add up without a clamp at 1, so the result can exceed what an image
        // pixel would hold.
        if (k >= 0) light += channelSum(s, size_t(k)) * alphaOf(s, size_t(k));
    }
    return light;
}

// Sum, over the stars whose sprite holds (x, y), of the mean of the colour
// channels there times the alpha there.
double meanLightAt(const std::vector<lve::Star>& stars, int x, int y) {
    double light = 0.0;
    for (const lve::Star& s : stars) {
        const long k = spritePixel(s, x, y);
        if (k >= 0) light += channelSum(s, size_t(k)) / s.spriteChannels * alphaOf(s, size_t(k));
    }
    return light;
}

// The light of every sprite pixel of every star.
double totalLight(const std::vector<lve::Star>& stars) {
    double total = 0.0;
    for (const lve::Star& s : stars) {
        if (s.spriteChannels < 1) continue;
        // The smaller of the box and what the colour list can fill, so a short list is not read
        // past its end: a 5 x 5 box with 60 values in three channels gives 20 pixels, not 25.
        const size_t area =
            std::min(size_t(s.spriteW) * size_t(s.spriteH), s.spriteColour.size() / size_t(s.spriteChannels));
        for (size_t k = 0; k < area; ++k) total += channelSum(s, k) * alphaOf(s, k);
    }
    return total;
}

// Sprite pixels drawn at nearly full coverage with no light: black holes.
int coveredButUnlit(const std::vector<lve::Star>& stars) {
    int count = 0;
    for (const lve::Star& s : stars) {
        if (s.spriteChannels < 1) continue;
        const size_t area =
            std::min(size_t(s.spriteW) * size_t(s.spriteH), s.spriteColour.size() / size_t(s.spriteChannels));
        for (size_t k = 0; k < area; ++k)
            if (alphaOf(s, k) > 0.9f && channelSum(s, k) <= 1e-6) ++count;
    }
    return count;
}

// ---- Fixtures -------------------------------------------------------------------------

float& at(lve::Image& img, int x, int y, int c = 0) {
    // Channel planes lie one after another, so c skips whole planes. Neither overload checks its
    // coordinates; callers clip them first.
    return img.data[size_t(c) * img.planeSize() + size_t(y) * size_t(img.width) + size_t(x)];
}

float at(const lve::Image& img, int x, int y, int c = 0) {
    return img.data[size_t(c) * img.planeSize() + size_t(y) * size_t(img.width) + size_t(x)];
}

// Adds a Gaussian source within the square of half-side int(6 sigma) + 2
// around its truncated centre, clamping each sum at 1.
void addSource(lve::Image& img, const Src& s) {
    // Sigma 1.8 gives int(10.8) + 2 = 12 pixels, sigma 22 gives 134. Beyond this square the source
    // adds exactly nothing, which wipeDialSweep relies on when it subtracts a source again.
    const int half = int(6.0 * s.sigma) + 2;
    const int cx = int(s.x), cy = int(s.y);
    for (int y = std::max(0, cy - half); y <= std::min(img.height - 1, cy + half); ++y)
        for (int x = std::max(0, cx - half); x <= std::min(img.width - 1, cx + half); ++x) {
            const double dx = x - s.x, dy = y - s.y;
            const double v = s.amplitude * std::exp(-(dx * dx + dy * dy) / (2.0 * s.sigma * s.sigma));
            float& p = at(img, x, y);
            p = float(std::min(double(p) + v, 1.0));
        }
}

// A grey image whose every pixel is fn(x, y).
lve::Image field(int w, int h, const std::function<double(int, int)>& fn) {
    lve::Image img(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) at(img, x, y) = float(fn(x, y));
    return img;
}

// Detection settings without a star cap and without a size limit.
lve::StarDetectParams uncappedSettings() {
    lve::StarDetectParams p = lvRealImageDetection();
    p.maxStars = 0;
    return p;
}

// The detection path shared by the wipe checks: the dial goes into companionWipe and all other
// settings stay fixed, so differences between two runs on one image come from the dial or from the
// optional starless picture.
std::vector<lve::Star> wipeRun(const lve::Image& img, double dial, const lve::Image* starless = nullptr) {
    lve::StarDetectParams p = uncappedSettings();
    p.companionWipe = float(dial);
    std::vector<lve::Star> stars;
    lve::detectStarsFromResidual(img, stars, p, starless);
    return stars;
}

// Shortest text that reads back as the same number.
QString shortest(double v) {
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

QString fixed(double v, int decimals) {
    return QString::number(v, 'f', decimals);
}

// Console output of the wipe checks: findings on standard output, failures
// (counted) on standard error.
struct Console {
    int failures = 0;
    // Only counts and prints, so the remaining checks still run after a failure.
    void fail(const QString& message) {
        ++failures;
        lvPrintLocal(stderr, QStringLiteral("  ") + message + QLatin1Char('\n'));
    }
};

// Mean and population variance of a list of values.
void meanVariance(const std::vector<double>& v, double& mean, double& variance) {
    // The mean is built up in the output variable itself, hence the reset first; an empty list
    // leaves both results at 0. Dividing by n, the values 1 and 3 give mean 2 and variance 1.
    mean = 0.0;
    variance = 0.0;
    if (v.empty()) return;
    for (double x : v) mean += x;
    mean /= double(v.size());
    for (double x : v) variance += (x - mean) * (x - mean);
    variance /= double(v.size());
}

// ---- The wipe checks ------------------------------------------------------------------

void wipeDialSweep(Console& con) {
    // The companions sit on the slopes of the wide primary: 45 pixels out it still adds about
    // 0.12, 60 pixels out about 0.02. They are listed faint to bright because the printed columns
    // and the failure messages use their index.
    const Src primary{250, 250, 1.0, 22};
    const std::vector<Src> companions{{250, 190, 0.15, 1.8}, {310, 250, 0.35, 1.8}, {205, 250, 0.6, 1.8}};
    const Src glowStar{250, 300, 0.3, 7};
    lve::Image scene(500, 500, 0);
    addSource(scene, primary);
    for (const Src& c : companions) addSource(scene, c);
    addSource(scene, glowStar);
    // The two controls lie outside the primary's square, which spans 116 to 384 on both axes, so
    // they carry only their own light and are nobody's companion.
    addSource(scene, {80, 80, 0.45, 1.8});
    addSource(scene, {420, 420, 0.45, 1.8});

    // 1. Dial 0 removes nothing beyond what the settings as built remove.
    {
        std::vector<lve::Star> asBuilt;
        lve::detectStarsFromResidual(scene, asBuilt, uncappedSettings());
        // Compares the number of sprites only, not their positions or light.
        if (wipeRun(scene, 0.0).size() != asBuilt.size())
            con.fail(QStringLiteral("the DEFAULT setting is not the same as removing nothing"));
    }

    // 2. Turning the dial up never brings a companion back; the primary and
    // the isolated controls stay.
    std::printf("wipe: dial   sprites   light at each companion (faint -> bright)\n");
    // Starts far above any real light so that the first dial setting cannot count as a rise.
    double previous[3] = {1e9, 1e9, 1e9};
    double atDialZero[3] = {0, 0, 0}, atDialOne[3] = {0, 0, 0};
    std::vector<lve::Star> dialOne;
    // The values must ascend, since each is compared with the one before. They are exact in
    // binary, so the tests for 0.0 and 1.0 further down match reliably.
    for (double dial : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        std::vector<lve::Star> stars = wipeRun(scene, dial);
        double light[3];
        for (int i = 0; i < 3; ++i)
            light[i] = lightAt(stars, int(companions[size_t(i)].x), int(companions[size_t(i)].y));
        std::printf("wipe: %.2f   %-7d   %.3f  %.3f  %.3f\n", dial, int(stars.size()), light[0], light[1],
                    light[2]);
        std::fflush(stdout);
        for (int i = 0; i < 3; ++i) {
            // Measured against the previous setting, not against dial 0: light of 0.30, 0.10, 0.12
            // fails at the last step although it is still below the start. Rises up to 0.0001 are
            // tolerated.
            if (light[i] > previous[i] + 1e-4)
                con.fail(QStringLiteral("turning the dial up brought companion %1 BACK (%2 -> %3)")
                             .arg(i)
                             .arg(shortest(previous[i]), shortest(light[i])));
            previous[i] = light[i];
            if (dial == 0.0) atDialZero[i] = light[i];
            if (dial == 1.0) atDialOne[i] = light[i];
        }
        if (lightAt(stars, 250, 250) < 0.5)
            con.fail(QStringLiteral("at %1 the bright star itself lost its light").arg(shortest(dial)));
        if (lightAt(stars, 80, 80) < 0.2 || lightAt(stars, 420, 420) < 0.2)
            con.fail(QStringLiteral("at %1 an isolated control star was erased").arg(shortest(dial)));
        const int unlit = coveredButUnlit(stars);
        if (unlit > 0)
            con.fail(
                QStringLiteral("at %1 there are %2 covered-but-unlit pixels").arg(shortest(dial)).arg(unlit));
        // Moves the list away, so this has to stay the last use of stars in the loop body. Part 4
        // reads it after the loop.
        if (dial == 1.0) dialOne = std::move(stars);
    }

    // 3. Full removal takes most of each companion's light.
    for (int i = 0; i < 3; ++i) {
        // A companion with light 0.60 at dial 0 may keep at most 0.39 at dial 1. The ratio serves
        // only the message and is guarded against dividing by zero.
        if (atDialOne[i] > 0.65 * atDialZero[i]) {
            const double ratio = atDialZero[i] > 0.0 ? atDialOne[i] / atDialZero[i] : 0.0;
            con.fail(QStringLiteral("at full removal companion %1 is still %2 of its original light")
                         .arg(i)
                         .arg(fixed(ratio, 2)));
        }
    }

    // 4. With the medium star wiped, the sprites must show the glow under it.
    lve::Image truth = scene;
    for (int y = 256; y <= 344; ++y)
        for (int x = 206; x <= 294; ++x) {
            const double dx = x - 250.0, dy = y - 300.0;
            float& p = at(truth, x, y);
            p = float(std::max(0.0, double(p) - 0.3 * std::exp(-(dx * dx + dy * dy) / 98.0)));
        }
    // Below any possible error, so the first pixel always sets the position that is reported.
    double worst = -1.0;
    int wx = 0, wy = 0;
    for (int y = 275; y <= 325; ++y)
        for (int x = 225; x <= 275; ++x) {
            // At (250, 300) the primary alone leaves about 0.08. If the medium star's 0.3 were
            // still there in full, the error would be about 0.3, well over the 0.1 limit.
            const double e = std::abs(lightAt(dialOne, x, y) - double(at(truth, x, y)));
            if (e > worst) {
                worst = e;
                wx = x;
                wy = y;
            }
        }
    std::printf("wipe: reconstructed glow vs ground truth - worst error %.4f at (%d,%d)\n", worst, wx, wy);
    std::fflush(stdout);
    if (worst > 0.1)
        con.fail(
            QStringLiteral("the patch is %1 off the glow that should be there at (%2,%3) - a visible mark")
                .arg(fixed(worst, 4))
                .arg(wx)
                .arg(wy));
}

// Checks that a patch follows a glow that is not round. The halo has sigma 22 plus an arm along x
// with sigma 40 by 3, and the companion sits on that arm at (300, 250). The glow there is about
// 0.30, but only 0.08 at the same radius straight below the centre, so a patch filled with a value
// from off the arm would miss by more than the 0.1 limit.
void wipeAsymmetricHalo(Console& con) {
    auto halo = [](bool companion) {
        return field(500, 500, [companion](int x, int y) {
            const double dx = x - 250.0, dy = y - 250.0;
            double v =
                std::exp(-(dx * dx + dy * dy) / 968.0) + 0.5 * std::exp(-dx * dx / 3200.0 - dy * dy / 18.0);
            if (companion) v += 0.25 * std::exp(-((x - 300.0) * (x - 300.0) + dy * dy) / 6.48);
            return std::min(1.0, v);
        });
    };
    // The same field without the companion. The compared window starts at x = 280, clear of the
    // core where the sum is clipped at 1.
    const lve::Image truth = halo(false);
    const std::vector<lve::Star> stars = wipeRun(halo(true), 1.0);
    double worst = -1.0;
    int wx = 0, wy = 0;
    for (int y = 235; y <= 265; ++y)
        for (int x = 280; x <= 330; ++x) {
            const double e = std::abs(lightAt(stars, x, y) - double(at(truth, x, y)));
            if (e > worst) {
                worst = e;
                wx = x;
                wy = y;
            }
        }
    std::printf("wipe: asymmetric halo (arm) - worst error vs ground truth %.4f at (%d,%d)\n", worst, wx, wy);
    std::fflush(stdout);
    if (worst > 0.1)
        con.fail(QStringLiteral(
                     "on the bright arm the patch is %1 off the real glow at (%2,%3) - a sharp patch on "
                     "the primary")
                     .arg(fixed(worst, 4))
                     .arg(wx)
                     .arg(wy));
}

// A pseudo-random value 0..1 per pixel from a 32-bit wrapping hash.
double hashNoise(int x, int y, uint32_t extra) {
    // Unsigned arithmetic wraps by definition, so the pattern is the same on each run. Bits 8 to
    // 23 give 65536 levels, with both 0 and 1 reachable; a different extra gives a different
    // pattern.
    const uint32_t h = uint32_t(y) * 917382288u + 283522u - uint32_t(x) * 1640531535u + extra;
    return double((h >> 8) & 0xFFFFu) / 65535.0;
}

double bigGlow(int x, int y) {
    const double dx = x - 200.0, dy = y - 200.0;
    return std::exp(-(dx * dx + dy * dy) / 648.0);
}

double smallStar(int x, int y) {
    const double dx = x - 200.0, dy = y - 150.0;
    return std::exp(-(dx * dx + dy * dy) / 6.48);
}

// Checks that a starless picture lends its grain to the patch left by a wiped star without
// changing the patch's brightness. The same image is wiped with and without that picture, and the
// variance in the patch is compared with that of a ring around it.
void wipeTexture(Console& con) {
    const lve::Image starless =
        field(400, 400, [](int x, int y) { return 0.25 + 0.1 * (hashNoise(x, y, 0) - 0.5); });
    const lve::Image image = field(400, 400, [](int x, int y) {
        const double g = bigGlow(x, y);
        double v = g + 0.3 * smallStar(x, y);
        // The glow exceeds 0.05 only within about 44 pixels of (200, 200). The patch lies 45 to 55
        // pixels away, so the image gives it no noise of its own, while the ring reaches in to 35
        // pixels and does pick some up.
        if (g > 0.05) v += 0.1 * (hashNoise(x, y, 243018u) - 0.5);
        return std::clamp(v, 0.0, 1.0);
    });
    const std::vector<lve::Star> with = wipeRun(image, 1.0, &starless);
    const std::vector<lve::Star> without = wipeRun(image, 1.0);

    std::vector<double> patchW, patchN, ringW;
    for (int y = 130; y <= 170; ++y)
        for (int x = 180; x <= 220; ++x) {
            const double r = std::hypot(x - 200.0, y - 150.0);
            const double base = at(starless, x, y);
            if (r <= 5.0) {
                // Sprite light is added back onto the starless picture, so the variances describe
                // the recombined image. The channel mean keeps the sum on the scale of one grey
                // plane whatever the sprite's channel count.
                patchW.push_back(base + meanLightAt(with, x, y));
                patchN.push_back(base + meanLightAt(without, x, y));
            } else if (r >= 9.0 && r <= 15.0) {
                // The ring is taken from the run with the starless picture only, so both ratios
                // share one denominator. Radii between 5 and 9 are left out of both groups.
                ringW.push_back(base + meanLightAt(with, x, y));
            }
        }
    double meanW = 0, varW = 0, meanN = 0, varN = 0, ringMean = 0, ringVar = 0;
    meanVariance(patchW, meanW, varW);
    meanVariance(patchN, meanN, varN);
    meanVariance(ringW, ringMean, ringVar);
    // A ring without variance gives ratio 0, which then fails the roughness checks below instead
    // of dividing by zero.
    const double ratioWith = ringVar > 0.0 ? varW / ringVar : 0.0;
    const double ratioWithout = ringVar > 0.0 ? varN / ringVar : 0.0;
    const double moved = std::abs(meanW - meanN);
    std::printf(
        "wipe: texture - patch/ring variance  with starless %.2f, without %.2f; patch mean moved %.4f\n",
        ratioWith, ratioWithout, moved);
    std::fflush(stdout);
    // The starless picture must raise the ratio by at least 0.15: 0.50 without and 0.60 with
    // fails, 0.50 and 0.70 passes.
    if (ratioWithout + 0.15 > ratioWith)
        con.fail(QStringLiteral("the starless texture did not roughen the patch (with %1 vs without %2)")
                     .arg(fixed(ratioWith, 2), fixed(ratioWithout, 2)));
    if (ratioWith < 0.55)
        con.fail(QStringLiteral("the patch is still far smoother than its surroundings (%1)")
                     .arg(fixed(ratioWith, 2)));
    if (moved > 0.01)
        con.fail(QStringLiteral("the texture shifted the patch's LEVEL by %1 - it must be zero-mean")
                     .arg(fixed(moved, 4)));
}

// Exercises the three-channel path with a glow whose channels differ and a star that is equal in
// all three, so the background under the star has another colour than the star. No result is
// compared.
void wipeColourField() {
    lve::Image img(400, 400, 1);
    const double gain[3] = {1.0, 0.3, 0.2};
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 400; ++x)
                at(img, x, y, c) = float(std::min(1.0, gain[c] * bigGlow(x, y) + 0.4 * smallStar(x, y)));
    (void)wipeRun(img, 1.0); // must simply run through
}

// Two comparable stars 60 pixels apart, with sigma 18, merge into one blob whose midpoint still
// holds about 0.48. Neither may be treated as the other's companion, so their light has to survive
// the wipe.
void wipeTwoBrightStars(Console& con) {
    lve::Image img(400, 400, 0);
    for (const Src& s : {Src{170, 200, 1.0, 18}, Src{230, 200, 0.92, 18}}) {
        // The rows are fixed for a centre at y = 200, so a source moved in y needs new limits. The
        // columns follow the source and are clipped below.
        for (int y = 90; y <= 310; ++y)
            for (int x = int(s.x) - 110; x <= int(s.x) + 110; ++x) {
                if (x < 0 || x >= 400) continue;
                const double dx = x - s.x, dy = y - s.y;
                float& p = at(img, x, y);
                p = float(std::min(1.0, double(p) + s.amplitude * std::exp(-(dx * dx + dy * dy) / 648.0)));
            }
    }
    double total = 0.0;
    for (float v : img.data) total += v;
    for (double dial : {0.0, 0.5, 1.0}) {
        const std::vector<lve::Star> stars = wipeRun(img, dial);
        const double kept = total > 0.0 ? totalLight(stars) / total : 0.0;
        const double a = lightAt(stars, 170, 200), b = lightAt(stars, 230, 200);
        std::printf("wipe: two-bright-stars blob, dial %.2f -> %.0f%% of the light survives, stars at %.2f "
                    "and %.2f\n",
                    dial, 100.0 * kept, a, b);
        std::fflush(stdout);
        if (kept < 0.75)
            con.fail(QStringLiteral("at %1 the blob kept only %2% of its light")
                         .arg(shortest(dial), fixed(100.0 * kept, 0)));
        // The strict floors, 0.90 and 0.828, apply only once the dial is above 0. At dial 0 the
        // looser 0.3 check below still guards both stars.
        if (dial > 0.0 && (a < 0.9 || b < 0.9 * 0.92))
            con.fail(
                QStringLiteral("at %1 a non-candidate star was eaten into (%2 / %3, expected ~1.00 / ~0.92)")
                    .arg(shortest(dial), fixed(a, 2), fixed(b, 2)));
        if (a < 0.3 || b < 0.3)
            con.fail(QStringLiteral("at %1 one of two comparable stars was erased (%2 / %3)")
                         .arg(shortest(dial), fixed(a, 2), fixed(b, 2)));
    }
}

// Measurements of a real image: nothing is checked.
void wipeRealImage(const QString& path) {
    lve::Image image;
    lve::Wcs solution;
    std::string error;
    // A file that does not load is reported but not counted, so it leaves the self-test's result
    // unchanged.
    if (!lve::loadXisf(path.toStdString(), image, solution, &error)) {
        std::fprintf(stderr, "  (could not load %s)\n", path.toLocal8Bit().constData());
        std::fflush(stderr);
        return;
    }
    lve::StarDetectParams real = uncappedSettings();
    // This cap applies to the detectStars call only; the runs on the residual go through wipeRun,
    // which sets maxStars back to 0.
    real.maxStars = 2000000;
    std::vector<lve::Star> classical;
    lve::Image starless;
    lve::detectStars(image, classical, starless, real);
    lve::Image residual(image.width, image.height, 0);
    // The subtraction needs both pictures to have the same size, since one index runs through
    // both. Otherwise the residual stays as constructed and the runs below still print their rows.
    if (starless.width == image.width && starless.height == image.height && !starless.data.empty() &&
        !image.data.empty()) {
        // Stops after one plane, so a colour image contributes its first channel only. Pixels
        // where the starless picture is brighter become 0 rather than negative light.
        for (size_t i = 0; i < residual.planeSize(); ++i)
            residual.data[i] = std::max(0.0f, image.data[i] - starless.data[i]);
    }
    for (double dial : {0.0, 0.5, 1.0}) {
        const std::vector<lve::Star> stars = wipeRun(residual, dial);
        std::printf("wipe: real image  dial %.2f -> %d sprites, total light %.0f, %d unlit-covered\n", dial,
                    int(stars.size()), totalLight(stars), coveredButUnlit(stars));
        std::fflush(stdout);
    }
}

} // namespace

// Returns the number of failed expectations, not a status. The optional real image only adds
// printed measurements, so it cannot change that number.
int runWipeSelfTest(const QString& imagePath) {
    Console con;
    wipeDialSweep(con);
    wipeAsymmetricHalo(con);
    wipeTexture(con);
    wipeColourField();
    wipeTwoBrightStars(con);
    if (!imagePath.isEmpty()) wipeRealImage(imagePath);
    std::printf("wipe: default inert / monotonic / primary intact %s\n", lvVerdict(con.failures == 0));
    std::fflush(stdout);
    return con.failures;
}

int runWipeMode(const QStringList& args) {
    // Folds the failure count into 0 or 1. Without an argument the path is empty and the
    // real-image part is skipped.
    return runWipeSelfTest(args.isEmpty() ? QString() : args.at(0)) == 0 ? 0 : 1;
}

int runSplitSelfTest(const QString& reportPath) {
    QFile file(reportPath);
    // An unwritable report loses the rows; the mode still measures and ends with 0.
    const bool open = file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
    QTextStream out(&file);

    // Renders the sources on a 128 x 64 field and detects with the given splitPersistence, so
    // paired rows such as chain_split and chain_off differ in that one setting.
    auto detect = [](const std::vector<Src>& sources, float split) {
        lve::StarDetectParams p = starmodes::sensitiveSettings();
        p.splitPersistence = split;
        std::vector<lve::Star> stars;
        lve::detectStarsFromResidual(starmodes::renderSources(128, 64, 0.0, sources), stars, p);
        return stars;
    };
    // The farthest any reference source lies from its nearest detected star.
    auto worstMiss = [](const std::vector<lve::Star>& stars, const std::vector<Src>& reference) {
        // No detection at all reads as a huge miss rather than a perfect 0. Several references may
        // share one nearest star: a single star at (48, 34) for the chain below gives 18.11. The
        // star count in the same row is therefore needed to tell a split chain from a merged one.
        if (stars.empty()) return 1e9;
        double worst = 0.0;
        for (const Src& s : reference) {
            double nearest = 1e300;
            for (const lve::Star& st : stars) nearest = std::min(nearest, std::hypot(st.x - s.x, st.y - s.y));
            worst = std::max(worst, nearest);
        }
        return worst;
    };
    // Each row holds the name, the number of stars and a value. Rows without a measured value pass
    // -1, which prints as -1.00.
    auto row = [&](const char* name, const std::vector<lve::Star>& stars, const QString& value) {
        if (open) out << name << '\t' << stars.size() << '\t' << value << '\n';
    };

    // Five sources of sigma 1.6, with neighbours 9.2 to 9.8 pixels apart and offset in y so that
    // they do not lie on a straight line.
    const std::vector<Src> chain{
        {30, 32, 0.5, 1.6}, {39, 30, 0.4, 1.6}, {48, 34, 0.45, 1.6}, {57, 30, 0.38, 1.6}, {66, 32, 0.5, 1.6}};
    const std::vector<lve::Star> chainSplit = detect(chain, 0.6f);
    row("chain_split", chainSplit, fixed(worstMiss(chainSplit, chain), 2));
    row("chain_off", detect(chain, 0.0f), fixed(-1.0, 2));

    // Two sources share the centre (40, 32), a narrow core and a wide halo, and the third is a
    // companion 7 pixels away on that halo. Only the star count is reported.
    const std::vector<Src> halo{{40, 32, 0.9, 2.2}, {40, 32, 0.35, 8}, {47, 32, 0.35, 1.4}};
    row("halo_companion", detect(halo, 0.6f), fixed(-1.0, 2));

    // One real star and three bumps of 0.011 to 0.014. The alpha is read at the bump at (51, 33),
    // 11 pixels from the star, where the star's own light is practically nil.
    const std::vector<Src> noise{
        {40, 32, 0.5, 2}, {51, 33, 0.012, 1}, {30, 29, 0.014, 1}, {42, 43, 0.011, 1}};
    const std::vector<lve::Star> guarded = detect(noise, 0.6f);
    row("noise_guard", guarded, fixed(starmodes::alphaAt(guarded, 51, 33), 3));
    const std::vector<lve::Star> plain = detect(noise, 0.0f);
    row("noise_off", plain, fixed(starmodes::alphaAt(plain, 51, 33), 3));
    out.flush();
    return 0;
}

int runSplitMode(const QStringList& args) {
    // Without a report path nothing is measured and the status is still 0.
    return args.isEmpty() ? 0 : runSplitSelfTest(args.at(0));
}
