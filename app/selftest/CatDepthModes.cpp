/*
 * Exercises catalog star depths on a solved image and the keep selection on synthetic values. The
 * two image modes share one path: load the image and its solution, open the catalogs, detect
 * stars, build the scene depth map, then let assign write a depth into each star, where a negative
 * depth means not painted. One mode compares fingerprints of those depths across cached and
 * uncached matches; the other draws the matches as coloured rings. The keep mode needs no files
 * besides its report, since it makes its own input and checks the returned flags.
 */
#include "selftest/CatDepthModes.h"

#include "QtBridge.h"
#include "lv_catdepth.h"
#include "lv_engine.h"
#include "lv_stars.h"
#include "lv_xisf.h"
#include "selftest/RealImageDetection.h"
#include "selftest/SelftestReport.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

// Catalog depths as the program places them, with the scene depth weighing
// nothing and no lift, so that the depths show the catalog alone.
lve::StarDepthParams starDepthTestSettings() {
    lve::StarDepthParams p;
    p.model = 3;
    p.plane = 0.9f;
    p.range = 0.6f;
    p.floatation = 1.0f;
    p.pop = 0.0f;
    p.keepBrightest = 0;
    return p;
}

lve::CatalogDepthParams catalogDepthTestSettings() {
    lve::CatalogDepthParams p;
    p.unmatched = 0;
    p.keepBright = true;
    p.keepPick = 0;
    // With metric 1 the count decides how many are kept and the percentage is idle;
    // runOmitKeepSelfTest exercises both metrics.
    p.keepMetric = 1;
    p.keepPercent = 1.0f;
    p.keepCount = 50;
    p.depthScale = 0;
    p.exaggeration = 1.0f;
    p.absNearPc = 3.0f;
    p.absFarPc = 5000.0f;
    p.limitMag = 18.0f;
    return p;
}

namespace {

constexpr double kCatalogEpoch = 2016.0;

// What both image modes start from: the image with its solution, the open
// catalog set, the detected stars and the scene depth map.
struct SolvedScene {
    lve::Image image;
    lve::Wcs wcs;
    lve::GaiaCatalogSet catalogs;
    std::vector<lve::Star> stars;
    lve::Image depth;
};

// Fills stars first, then depth. The depth map is built from the starless image when that is
// usable, so the stars do not shape it, and from the full image otherwise.
void detectAndDepth(SolvedScene& scene) {
    lve::Image starless;
    lve::detectStars(scene.image, scene.stars, starless, lvRealImageDetection());
    const lve::Image& base = starless.usable() ? starless : scene.image;
    lve::buildDepthMap(base, lve::LVParams{}, lve::DepthInputs{}, scene.depth);
}

// Writes depths into the given stars, which may be a copy or scene.stars itself, and returns false
// when the catalog could not be used. Callers that want no match details or no reuse pass null for
// result or cache.
bool assign(SolvedScene& scene, std::vector<lve::Star>& stars, const lve::CatalogDepthParams& params,
            lve::CatalogMatchResult* result, lve::CatalogMatchCache* cache) {
    return lve::assignCatalogStarDepths(scene.depth, stars, starDepthTestSettings(), params, scene.wcs,
                                        scene.catalogs, kCatalogEpoch, result, cache);
}

// "painted=<n> fp=<sum of depth x 1-based position over painted stars>".
QString fingerprint(const std::vector<lve::Star>& stars) {
    int painted = 0;
    double sum = 0.0;
    for (size_t i = 0; i < stars.size(); ++i)
        if (stars[i].depth >= 0.0f) {
            ++painted;
            // Weighting by position makes the sum notice swapped depths: 0.2 and 0.5 give 0.2 +
            // 1.0 = 1.2, while 0.5 and 0.2 give 0.9. The text keeps three decimals, so smaller
            // differences do not show.
            sum += double(stars[i].depth) * double(i + 1);
        }
    return QStringLiteral("painted=%1 fp=%2").arg(painted).arg(sum, 0, 'f', 3);
}

} // namespace

int runCatDepthSelfTest(const QStringList& args) {
    if (args.size() < 3) return 2;
    const QString imagePath = args.at(1);
    LvTextReport report(args.at(2));
    QTextStream& out = report.out();
    SolvedScene scene;
    std::string err;

    if (!lve::loadXisf(lvLocalPath(imagePath), scene.image, scene.wcs, &err)) {
        out << "FAIL load image: " << lvLocalText(err) << "\n";
        return 2;
    }
    out << "image: " << imagePath << "  " << scene.image.width << "x" << scene.image.height
        << " ch=" << scene.image.channels << "  wcs=" << (scene.wcs.valid ? "yes" : "NO");
    double ra = 0.0, dec = 0.0;
    // An image without a solution is reported but not rejected here; the outcome is left to the
    // return value of assign.
    if (scene.wcs.valid && scene.wcs.centerCelestial(ra, dec))
        out << "  field center: ra=" << ra << " dec=" << dec
            << "  searchRadius=" << scene.wcs.searchRadiusDeg() << " deg";
    out << "\n";

    if (!scene.catalogs.open(lvLocalPath(args.at(0)), &err)) {
        out << "FAIL open catalog: " << lvLocalText(err) << "\n";
        return 2;
    }

    detectAndDepth(scene);
    out << "  detected stars: " << qsizetype(scene.stars.size()) << "\n";

    const lve::CatalogDepthParams params = catalogDepthTestSettings();
    // Works on a copy so that scene.stars keeps the detected state from which the cache runs below
    // must also start.
    std::vector<lve::Star> stars = scene.stars;
    lve::CatalogMatchResult result;
    const bool ok = assign(scene, stars, params, &result, nullptr);
    out << "  assignCatalogStarDepths: " << (ok ? "OK" : "fell back (unusable)") << "\n";
    // Falling back counts as a finished run with status 0 here, whereas runOverlayMode returns 1
    // for it.
    if (!ok) {
        out << "DONE (graceful fallback)\n";
        return 0;
    }
    const QString f0 = fingerprint(stars);

    int hipparcos = 0, painted = 0;
    float lo = 0.0f, hi = 0.0f;
    for (size_t i = 0; i < stars.size(); ++i) {
        // kinds runs parallel to stars, and the size test covers a shorter list. Matches are
        // counted before the depth test, so this number includes stars that are not painted.
        if (i < result.kinds.size() && result.kinds[i] == lve::kMatchHipparcos) ++hipparcos;
        if (stars[i].depth < 0.0f) continue;
        // The first painted star sets both ends; starting from the initial 0 would pull the low
        // end down to a depth no star has.
        lo = painted ? std::min(lo, stars[i].depth) : stars[i].depth;
        hi = painted ? std::max(hi, stars[i].depth) : stars[i].depth;
        ++painted;
    }
    out << "  matched: " << result.matched << " of " << result.total << "  (+" << result.brightInFrame
        << " Hipparcos bright in frame)\n";
    out << "  real distance span: " << result.nearPc << " .. " << result.farPc << " pc\n";
    out << "  Hipparcos matches: " << hipparcos << "\n";
    out << "  sprite depth range: " << double(lo) << " .. " << double(hi) << "  (" << painted << " painted, "
        << qsizetype(stars.size()) - painted << " culled/omitted)\n";
    out << "  status: " << lvLocalText(result.summary) << "\n";

    // The same match twice through a cache: filled, then reused.
    lve::CatalogMatchCache cache;
    // Each run gets fresh detected stars, so equal fingerprints cannot come from depths left by an
    // earlier run.
    std::vector<lve::Star> populated = scene.stars, reused = scene.stars;
    assign(scene, populated, params, nullptr, &cache);
    assign(scene, reused, params, nullptr, &cache);
    const QString f1 = fingerprint(populated), f2 = fingerprint(reused);
    out << "  cache: no-cache [" << f0 << "]  populate [" << f1 << "]  reuse [" << f2 << "]\n";
    out << (f0 == f1 && f1 == f2 ? "  PASS cache reuse is identical to a fresh match\n"
                                 : "  FAIL cache reuse diverged\n");

    // A depth setting alone re-maps on the cached match.
    lve::CatalogDepthParams wider = params;
    wider.exaggeration = 3.0f;
    // A copy, because the next call receives the same cache object and could change its key.
    const std::string keyBefore = cache.key;
    std::vector<lve::Star> remapped = scene.stars;
    assign(scene, remapped, wider, nullptr, &cache);
    const QString f3 = fingerprint(remapped);
    const bool keySame = cache.key == keyBefore;
    out << "  remap (exaggeration 1->3): [" << f3 << "]  matchSigUnchanged=" << (keySame ? "yes" : "no")
        << "\n";
    // Both halves are needed: different depths show that the setting took effect, and an unchanged
    // key shows that the cached match still applied.
    out << (f3 != f2 && keySame ? "  PASS mapping change re-maps on the cached match\n"
                                : "  FAIL mapping change did not behave as expected\n");
    out << "DONE\n";
    return 0;
}

int runOverlayMode(const QStringList& args) {
    if (args.size() < 3) return 2;
    SolvedScene scene;
    if (!lve::loadXisf(lvLocalPath(args.at(1)), scene.image, scene.wcs)) return 2;
    if (!scene.catalogs.open(lvLocalPath(args.at(0)))) return 2;
    detectAndDepth(scene);
    lve::CatalogMatchResult result;
    if (!assign(scene, scene.stars, catalogDepthTestSettings(), &result, nullptr)) return 1;

    QImage picture = lve_qt::toQImage(scene.image);
    const int w0 = picture.width(), h0 = picture.height();
    // Caps the longer side at 1800: a 3600x2400 image gets s = 0.5 and becomes 1800x1200. Smaller
    // images keep their size with s = 1. The same factor later maps star positions and sprite
    // sizes onto the picture. The inner maximum avoids a division by zero for an empty picture.
    double s = 1800.0 / double(std::max(1, std::max(w0, h0)));
    if (s < 1.0)
        picture = picture.scaled(int(w0 * s), int(h0 * s), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    else
        s = 1.0;
    // QPainter cannot draw on some formats, indexed ones among them, and the ring colours need
    // full colour.
    if (picture.format() != QImage::Format_RGB888 && picture.format() != QImage::Format_ARGB32)
        picture = picture.convertToFormat(QImage::Format_ARGB32);
    const int W = picture.width(), H = picture.height();

    // Limits follow the picture size: at 1800x1200 the radius stays between 9 and 300 and the pen
    // is 3 wide. A sprite 40 across at s = 0.5 gives 40 x 0.5 x 0.5 + 2 = 12; one 10 across gives
    // 4.5 and is raised to 9.
    const double minRadius = std::max(W / 200.0, 4.0);
    const double maxRadius = std::max(W, H) / 6.0;
    const double penWidth = std::max(W / 600.0, 2.0);
    int gaia = 0, hip = 0, unmatched = 0;
    {
        // The enclosing block destroys the painter, and so ends painting, before the picture is
        // copied for the crop.
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(0.6);
        painter.setBrush(Qt::NoBrush);
        for (size_t i = 0; i < scene.stars.size(); ++i) {
            const lve::Star& star = scene.stars[i];
            const uint8_t kind = i < result.kinds.size() ? result.kinds[i] : uint8_t(lve::kMatchNone);
            QColor colour;
            // Tested before the depth, so unmatched stars get a ring even when they are not
            // painted. Matched stars with a negative depth get neither ring nor count, so the
            // three counts can add up to less than the number of stars.
            if (kind == lve::kMatchNone) {
                ++unmatched;
                colour = QColor(0xFF, 0x99, 0x00);
            } else if (star.depth < 0.0f) {
                continue; // matched but not painted
            } else if (kind == lve::kMatchHipparcos) {
                ++hip;
                colour = QColor(0x00, 0xD9, 0xFF);
            } else {
                ++gaia;
                colour = QColor(0x1A, 0xFF, 0x33);
            }
            const double r = std::min(
                std::max(std::max(star.spriteW, star.spriteH) * 0.5 * s + 2.0, minRadius), maxRadius);
            painter.setPen(QPen(colour, penWidth, Qt::SolidLine));
            painter.drawEllipse(QPointF(star.x * s, star.y * s), r, r);
        }
    }

    // A centred window: at 1800x1200 it starts at 350, 175 and measures 1100x850. A picture
    // smaller than that in one direction is taken whole in that direction.
    const int cw = std::min(W, 1100), ch = std::min(H, 850);
    const QImage crop = picture.copy(std::max(0, W / 2 - cw / 2), std::max(0, H / 2 - ch / 2), cw, ch);
    crop.save(args.at(2)); // a picture that cannot be saved does not change the outcome

    QFile summary(args.at(2) + QStringLiteral(".txt"));
    if (summary.open(QIODevice::WriteOnly | QIODevice::Text)) {
        QTextStream out(&summary);
        out << "overlay full " << w0 << "x" << h0 << " -> capped " << W << "x" << H << "  gaia=" << gaia
            << " hip=" << hip << " unmatched=" << unmatched << "\n";
    }
    return 0;
}

namespace {

int runOmitKeepSelfTest(const QString& reportPath) {
    SelfTestReport report(reportPath);
    constexpr int n = 100000;
    std::vector<float> v(n);
    // Rising values from 0 to 1, crowded towards 0 by the fourth power. The middle lies at 0.5 to
    // the fourth, 0.0625, so exactly the first 50000 values are below the median used here.
    for (int j = 0; j < n; ++j) v[size_t(j)] = float(std::pow(double(j) / 99999.0, 4.0));
    const float median = 0.0625f;

    lve::CatalogDepthParams p;
    p.unmatched = 2;
    p.keepBright = true;
    p.keepPick = 0;
    p.keepMetric = 1;
    p.keepPercent = 1.0f;
    p.keepCount = 1000;
    p.depthScale = 0;
    p.exaggeration = 1.0f;
    p.absNearPc = 3.0f;
    p.absFarPc = 5000.0f;
    p.limitMag = 18.0f;
    lve::CatalogDepthParams balanced = p;
    // Differs from p in the pick alone, so any difference between A and B comes from that setting.
    balanced.keepPick = 1;

    const std::vector<uint8_t> A = lve::selectOmitKeeps(v, p);
    const std::vector<uint8_t> B = lve::selectOmitKeeps(v, balanced);
    // The int start value makes the sum an int; adding up in uint8_t would wrap past 255.
    auto count = [](const std::vector<uint8_t>& f) { return int(std::accumulate(f.begin(), f.end(), 0)); };

    report.check("brightestCountExact", A.size() == size_t(n) && count(A) == 1000);
    report.check("balancedCountExact", B.size() == size_t(n) && count(B) == 1000);

    // Both start outside the 0 to 1 range of the values, so the first real value on either side
    // replaces them. Equal values on the two sides are accepted.
    float largestOmitted = -1.0f, smallestKept = 2.0f;
    for (int j = 0; j < n && size_t(j) < A.size(); ++j) {
        if (A[size_t(j)])
            smallestKept = std::min(smallestKept, v[size_t(j)]);
        else
            largestOmitted = std::max(largestOmitted, v[size_t(j)]);
    }
    report.check("brightestIsTopN", largestOmitted <= smallestKept);

    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return v[size_t(a)] > v[size_t(b)]; });
    std::vector<uint8_t> inTop(n, 0);
    bool topKept = B.size() == size_t(n);
    // The 300 largest are 30 percent of the 1000 kept. They are marked in inTop as well, so that
    // the share check below can leave them out.
    for (int k = 0; k < 300; ++k) {
        inTop[size_t(order[size_t(k)])] = 1;
        if (topKept && !B[size_t(order[size_t(k)])]) topKept = false;
    }
    report.check("balancedKeepsTop30pct", topKept);

    int balancedBelow = 0, brightestBelow = 0;
    for (int j = 0; j < n; ++j) {
        if (v[size_t(j)] >= median) continue;
        if (size_t(j) < B.size() && B[size_t(j)]) ++balancedBelow;
        if (size_t(j) < A.size() && A[size_t(j)]) ++brightestBelow;
    }
    report.info("balancedBelowMedian", QString::number(balancedBelow));
    report.check("brightestBelowMedianIsZero", brightestBelow == 0);
    // A proportional pick would place about 700 x 50000 / 99700 = 351 stars below the median, so
    // 250 leaves room for rounding and spread.
    report.check("balancedSpansDepth", balancedBelow > 250);

    // The values rise, so the last is the largest and the eight bins are 0.125 wide: 0.3 falls
    // into bin 2. The clamp keeps the largest value, which would compute as 8, within the arrays.
    const double Q = v[n - 1];
    int binN[8] = {}, binS[8] = {};
    for (int j = 0; j < n; ++j) {
        if (inTop[size_t(j)]) continue;
        const int k = std::clamp(int(std::floor(double(v[size_t(j)]) / (Q / 8.0))), 0, 7);
        ++binN[k];
        if (size_t(j) < B.size() && B[size_t(j)]) ++binS[k];
    }
    double worst = 0.0;
    for (int k = 0; k < 8; ++k)
        worst = std::max(worst, std::fabs(double(binS[k]) / 700.0 - double(binN[k]) / 99700.0));
    report.info("worstBinShareError", QString::number(worst, 'f', 4));
    report.check("balancedProportional", worst < 0.05);

    report.check("deterministic", lve::selectOmitKeeps(v, balanced) == B);

    lve::CatalogDepthParams off = balanced;
    // The switch has to win over a count that still asks for 1000.
    off.keepBright = false;
    report.check("uncheckedKeepsNone", count(lve::selectOmitKeeps(v, off)) == 0);
    lve::CatalogDepthParams many = balanced;
    // Five more than there are stars, so the selection must stop at the whole list.
    many.keepCount = 100005;
    report.check("wantAboveNKeepsAll", count(lve::selectOmitKeeps(v, many)) == n);
    lve::CatalogDepthParams percent = balanced;
    percent.keepMetric = 0;
    percent.keepPercent = 1.0f;
    // A zero count shows that the percentage alone decides: 1 percent of 100000 is 1000.
    percent.keepCount = 0;
    report.check("percentMetric", count(lve::selectOmitKeeps(v, percent)) == 1000);
    return report.finish();
}

} // namespace

int runOmitKeepMode(const QStringList& args) {
    return args.isEmpty() ? 0 : lvStatusForCount(runOmitKeepSelfTest(args.at(0)));
}
