/*
 * Draws synthetic star fields, runs the lve detectors on them with and without erasures or a star
 * cap, and reads the resulting sprites back. The eraser table records measured values without
 * judging them, while the stability and cap modes compare results with what the planted scene must
 * give and count failures. The expectations rest on hard-coded geometry, so source positions,
 * image sizes, erasure discs and limits have to be changed together.
 */
#include "selftest/StarModes.h"

#include "selftest/SelftestReport.h"

#include <QFile>
#include <QLocale>
#include <QTextStream>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace starmodes {

// Each pixel sums every source without a distance cut-off, so the cost is width x height x
// sources. The clamp acts on the finished sum: a 0.9 star with a 0.35 halo on a 0.05 level adds up
// to 1.30 and is stored as 1.
lve::Image renderSources(int width, int height, double level, const std::vector<Src>& sources) {
    lve::Image img(width, height, 0);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            double v = level;
            for (const Src& s : sources) {
                const double dx = x - s.x, dy = y - s.y;
                v += s.amplitude * std::exp(-(dx * dx + dy * dy) / (2.0 * s.sigma * s.sigma));
            }
            img.data[size_t(y) * size_t(img.width) + size_t(x)] = float(std::min(v, 1.0));
        }
    }
    return img;
}

namespace {

// Index of (x, y) in the star's sprite, or -1 when the box does not hold it or
// the sprite lists are too short for it.
long spriteIndex(const lve::Star& s, int x, int y) {
    const int col = x - s.spriteX0, row = y - s.spriteY0;
    if (col < 0 || row < 0 || col >= s.spriteW || row >= s.spriteH) return -1;
    const size_t k = size_t(row) * size_t(s.spriteW) + size_t(col);
    // Colours are interleaved, so pixel k needs (k + 1) x channels entries: k = 5 with 3 channels
    // needs 18. A fully erased star, whose colour list is empty, drops out here even if its box
    // still holds the point.
    if (s.spriteColour.size() < (k + 1) * size_t(std::max(s.spriteChannels, 1))) return -1;
    return long(k);
}

float spriteAlpha(const lve::Star& s, long k) {
    // An empty alpha list means full coverage, but a list that is merely too short counts as no
    // coverage for the pixels it lacks.
    return s.spriteAlpha.empty() ? 1.0f
                                 : (size_t(k) < s.spriteAlpha.size() ? s.spriteAlpha[size_t(k)] : 0.0f);
}

} // namespace

float alphaAt(const std::vector<lve::Star>& stars, int x, int y) {
    float best = 0.0f;
    // Boxes of neighbouring stars can overlap, so every star is looked at and the strongest
    // coverage wins.
    for (const lve::Star& s : stars) {
        const long k = spriteIndex(s, x, y);
        if (k >= 0) best = std::max(best, spriteAlpha(s, k));
    }
    return best;
}

float patchAt(const std::vector<lve::Star>& stars, int x, int y) {
    for (const lve::Star& s : stars) {
        const long k = spriteIndex(s, x, y);
        // The alpha limit passes over a star whose box merely spans the point without covering it.
        // List order decides between several covering stars, not brightness.
        if (k >= 0 && spriteAlpha(s, k) > 0.01f) return s.spriteColour[size_t(k) * size_t(s.spriteChannels)];
    }
    return -1.0f;
}

float minAlpha(const std::vector<lve::Star>& stars) {
    // Starting from 0 means ordinary coverage reports 0, and a negative result shows that some
    // alpha fell below zero.
    float least = 0.0f;
    for (const lve::Star& s : stars)
        for (float a : s.spriteAlpha) least = std::min(least, a);
    return least;
}

lve::StarDetectParams sensitiveSettings() {
    lve::StarDetectParams p;
    p.backgroundScale = 6.0f;
    p.threshold = 3.0f;
    p.minBrightness = 0.02f;
    p.maxStarRadius = 14;
    return p;
}

} // namespace starmodes

using namespace starmodes;

namespace {

QString num4(double v) {
    return QString::number(v, 'f', 4);
}

// The kind goes to the engine as a plain number; the table below uses 0 in its remove rows, 1 in
// its keep rows and 2 in its blend rows.
lve::StarErasure disc(double x, double y, double radius, double feather, int kind) {
    lve::StarErasure e;
    e.x = x;
    e.y = y;
    e.radius = radius;
    e.feather = feather;
    e.kind = kind;
    return e;
}

// Scene A of the eraser table: a main star at (26, 32) with a companion at
// (38, 32) on a 0.05 level; scene B adds a broad halo around the main star.
lve::Image eraserScene(bool halo) {
    std::vector<Src> sources{{26, 32, 0.9, 2.2}, {38, 32, 0.55, 1.6}};
    if (halo) sources.push_back({26, 32, 0.35, 8.0});
    return renderSources(64, 64, 0.05, sources);
}

// The star light of a grey scene: max(0, v - level) per pixel.
lve::Image starLight(const lve::Image& scene, float level) {
    lve::Image out = scene;
    for (float& v : out.data) v = std::max(0.0f, v - level);
    return out;
}

bool sameSprite(const lve::Star& a, const lve::Star& b) {
    // Exact float comparison without a tolerance: two sprites count as the same only when both
    // runs arrived at identical values.
    return a.spriteColour == b.spriteColour && a.spriteAlpha == b.spriteAlpha;
}

// A float in its shortest exact decimal form.
QString shortest(float v) {
    // to_chars writes no terminating zero, so the length comes from the returned end pointer; 32
    // characters hold any float in this form.
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, int(res.ptr - buf));
}

} // namespace

int runEraserSelfTest(const QString& reportPath) {
    QFile file(reportPath);
    // An unwritable report loses the rows; the mode still measures and ends with 0.
    const bool open = file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
    QTextStream out(&file);
    auto row = [&](const QStringList& fields) {
        if (open) out << fields.join('\t') << '\n';
    };
    row({"case", "stars", "spriteAlphaAtComp", "baseAtComp", "keepBackAtComp", "minAlpha", "patchAtComp",
         "patchAtMirror"});

    // (cx, cy) is the companion's centre. The main star sits at x = 26, so the companion is 12 to
    // its right and mx = 26 - 12 = 14 is the mirrored point. The halo is symmetric, which makes
    // the mirror the reference for how the halo looks where no companion lies on it.
    const int cx = 38, cy = 32, mx = 14;
    const std::vector<lve::StarErasure> none;
    // Radius 4 plus feather 1.5 reaches x = 32.5 to 43.5, which takes in the companion's core and
    // leaves the main star's centre at 26 outside.
    const std::vector<lve::StarErasure> remove{disc(38, 32, 4, 1.5, 0)};
    const std::vector<lve::StarErasure> keep{disc(38, 32, 4, 1.5, 1)};
    const std::vector<lve::StarErasure> blend{disc(38, 32, 4, 1.5, 2)};
    // Two removals that share most of their area; the minAlpha column shows whether coverage taken
    // away twice drops below zero.
    const std::vector<lve::StarErasure> overlap{disc(38, 32, 4, 1.5, 0), disc(39.5, 33, 4, 1.5, 0)};
    const lve::Image sceneA = eraserScene(false);
    const lve::Image sceneB = eraserScene(true);
    const lve::StarDetectParams settings = sensitiveSettings();

    // The row without erasures passes a pointer to an empty list, not a null pointer. A base of -1
    // means the starless image did not hold the companion's pixel. These rows stop after minAlpha,
    // so they have six fields against the header's eight.
    auto classicalRow = [&](const char* name, const std::vector<lve::StarErasure>& erasures) {
        std::vector<lve::Star> stars;
        lve::Image starless;
        lve::detectStars(sceneA, stars, starless, settings, &erasures);
        const bool haveStarless = starless.usable() && starless.width > cx && starless.height > cy;
        const double base =
            haveStarless ? starless.data[size_t(cy) * size_t(starless.width) + size_t(cx)] : -1.0;
        row({name, QString::number(stars.size()), num4(alphaAt(stars, cx, cy)), num4(base), "-",
             num4(minAlpha(stars))});
    };
    auto haloClassicalRow = [&](const char* name, const std::vector<lve::StarErasure>& erasures) {
        std::vector<lve::Star> stars;
        lve::Image starless;
        lve::detectStars(sceneB, stars, starless, settings, &erasures);
        row({name, QString::number(stars.size()), num4(alphaAt(stars, cx, cy)), "-", "-",
             num4(minAlpha(stars)), num4(patchAt(stars, cx, cy)), num4(patchAt(stars, mx, cy))});
    };

    // Residual detection sees only star light: the scene less its 0.05 level.
    const lve::Image residualA = starLight(sceneA, 0.05f);
    const lve::Image residualB = starLight(sceneB, 0.05f);
    lve::Image keptLight; // one output image, handed to both keep passes in turn
    auto residualRow = [&](const char* name, const std::vector<lve::StarErasure>& erasures) {
        std::vector<lve::Star> stars;
        lve::detectStarsFromResidual(residualA, stars, settings, nullptr, &erasures, &keptLight);
        // A kept-light image of any other size is reported as -1 instead of being indexed with the
        // fixed width of 64.
        const bool sized = keptLight.width == 64 && keptLight.height == 64 && keptLight.usable();
        const double back = sized ? keptLight.data[size_t(cy) * 64 + size_t(cx)] : -1.0;
        row({name, QString::number(stars.size()), num4(alphaAt(stars, cx, cy)), "-", num4(back),
             num4(minAlpha(stars))});
    };
    // The last two columns are meant to be read as a pair: the closer patchAtComp comes to
    // patchAtMirror, the more the spot looks like plain halo.
    auto haloResidualRow = [&](const char* name, const std::vector<lve::StarErasure>& erasures) {
        std::vector<lve::Star> stars;
        lve::detectStarsFromResidual(residualB, stars, settings, nullptr, &erasures);
        row({name, QString::number(stars.size()), num4(alphaAt(stars, cx, cy)), "-", "-",
             num4(minAlpha(stars)), num4(patchAt(stars, cx, cy)), num4(patchAt(stars, mx, cy))});
    };

    classicalRow("classical_none", none);
    classicalRow("classical_remove", remove);
    classicalRow("classical_keep", keep);
    residualRow("ai_none", none);
    residualRow("ai_remove", remove);
    residualRow("ai_keep", keep);
    // The keep erasure is repeated with identical input into the image already filled by the
    // earlier rows. If the detector added to that image instead of rewriting it, keepBackAtComp
    // would grow from pass1 to pass2.
    residualRow("ai_keep_pass1", keep);
    residualRow("ai_keep_pass2", keep);
    haloResidualRow("halo_none", none);
    haloResidualRow("halo_blend", blend);
    haloClassicalRow("halo_none_classical", none);
    haloClassicalRow("halo_blend_classical", blend);
    classicalRow("classical_overlap", overlap);
    out.flush();
    return 0;
}

int runEraserMode(const QStringList& args) {
    return args.isEmpty() ? 0 : runEraserSelfTest(args.at(0));
}

// Works with three lists from one scene: the pristine stars, the stars after a full run with
// erasures, and the stars of a run limited to the erased regions. The last part of the residual
// checks splices the third into the first and expects the second.
int runEraseStableSelfTest(const QString& reportPath) {
    SelfTestReport report(reportPath);

    // Five stars in a row, brighter to the right; the first erasure covers the
    // middle star entirely, the second clips the last one.
    std::vector<Src> sources;
    // Centres fall at x = 20, 50, 80, 110 and 140, with amplitudes 0.50, 0.58, 0.66, 0.74 and
    // 0.82.
    for (int i = 0; i < 5; ++i) sources.push_back({20.0 + 30.0 * i, 32, 0.5 + 0.08 * i, 2.0});
    // The first disc reaches 13 + 3 = 16 pixels, x = 64 to 96, which is eight sigma around star 2
    // and still 14 pixels short of its neighbours' centres. The second reaches 2 pixels, x = 140
    // to 144, and so touches just the right side of star 4.
    const std::vector<lve::StarErasure> erasures{disc(80, 32, 13, 3, 0), disc(142, 32, 1.5, 0.5, 0)};
    const lve::StarDetectParams defaults;

    const lve::Image scene = renderSources(160, 64, 0.0, sources);

    // 1. The pristine list.
    std::vector<lve::Star> pristine;
    lve::detectStarsFromResidual(scene, pristine, defaults);
    report.info("pristineCount", QString::number(pristine.size()));
    report.check("fiveDetected", pristine.size() == 5);

    // 2. Erasures keep the list's length and order: a fully erased star stays
    // in its place, flagged, so indices (and depths keyed on them) hold.
    std::vector<lve::Star> erasedList;
    lve::detectStarsFromResidual(scene, erasedList, defaults, nullptr, &erasures);
    report.check("countStable", erasedList.size() == pristine.size());
    bool sameOrder = erasedList.size() == pristine.size();
    // sameOrder stands in the loop condition, so lists of unequal length are not indexed and the
    // first mismatch ends the comparison.
    for (size_t i = 0; sameOrder && i < pristine.size(); ++i)
        sameOrder = std::abs(erasedList[i].x - pristine[i].x) <= 1e-9 &&
                    std::abs(erasedList[i].y - pristine[i].y) <= 1e-9;
    report.check("orderStable", sameOrder);

    // 3. and 4. What happened to each star.
    const bool five = erasedList.size() == 5;
    if (five) {
        const lve::Star& mid = erasedList[2];
        float largest = 0.0f;
        for (float a : mid.spriteAlpha) largest = std::max(largest, a);
        report.line(QStringLiteral("star2Box\t%1,%2 %3x%4\tmaxAlpha\t%5")
                        .arg(mid.spriteX0)
                        .arg(mid.spriteY0)
                        .arg(mid.spriteW)
                        .arg(mid.spriteH)
                        .arg(QString::number(double(largest), 'g', 3)));
    }
    // A fully erased star has to show all three marks at once: the excluded flag, a negative depth
    // and no sprite colours.
    report.check("fullyErasedFlagged", five && erasedList[2].excluded && erasedList[2].depth < 0.0f &&
                                           erasedList[2].spriteColour.empty());
    report.check("partialNotFlagged", five && !erasedList[4].excluded);
    bool untouched = five && pristine.size() == 5;
    // Star 2 is erased and star 4 is clipped, so these three are the ones whose sprites must match
    // the pristine run exactly.
    for (int i : {0, 1, 3})
        untouched = untouched && !erasedList[size_t(i)].excluded &&
                    sameSprite(erasedList[size_t(i)], pristine[size_t(i)]);
    report.check("othersUntouched", untouched);

    // 5. Depths: the erased star is not painted and does not use up one of
    // the four places of the brightest-stars limit.
    lve::Image depthMap(160, 64, 0);
    std::fill(depthMap.data.begin(), depthMap.data.end(), 0.5f);
    lve::StarDepthParams depthParams;
    depthParams.model = 2;
    depthParams.plane = 0.9f;
    depthParams.range = 0.6f;
    depthParams.floatation = 1.0f;
    depthParams.pop = 0.0f;
    // Five stars with one erased leave exactly four to paint. Star 2 is the third brightest, so if
    // it used up a place, the faintest, star 0, would be left without a depth and capIgnoresErased
    // would fail.
    depthParams.keepBrightest = 4;
    std::vector<lve::Star> withDepths = erasedList;
    lve::assignStarDepths(depthMap, withDepths, depthParams);
    report.check("erasedNotPainted", five && withDepths[2].depth < 0.0f);
    bool allPainted = five;
    for (int i : {0, 1, 3, 4}) allPainted = allPainted && withDepths[size_t(i)].depth >= 0.0f;
    report.check("capIgnoresErased", allPainted);

    // 6. Re-detection inside the squares around the erasures only.
    std::vector<unsigned char> roi(size_t(160) * 64, 0);
    for (const lve::StarErasure& e : erasures) {
        // Each square spans radius plus feather, with ceil and floor keeping to pixels inside that
        // reach and the clamps keeping to the 160 x 64 image. The discs give x 64 to 96, y 16 to
        // 48 and x 140 to 144, y 30 to 34.
        const double reach = e.radius + e.feather;
        const int x0 = std::max(0, int(std::ceil(e.x - reach))),
                  x1 = std::min(159, int(std::floor(e.x + reach)));
        const int y0 = std::max(0, int(std::ceil(e.y - reach))),
                  y1 = std::min(63, int(std::floor(e.y + reach)));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) roi[size_t(y) * 160 + size_t(x)] = 1;
    }
    std::vector<lve::Star> fresh;
    lve::detectStarsFromResidual(scene, fresh, defaults, nullptr, &erasures, nullptr, &roi);
    report.info("freshCount", QString::number(fresh.size()));
    // The squares hold the centres of stars 2 and 4 alone. The count of 2 includes star 2, which
    // is listed although it is fully erased.
    report.check("roiSkipsUntouchedBlobs", fresh.size() == 2);

    // 7. Splicing the fresh stars into the pristine list gives the full result.
    std::vector<lve::Star> spliced = pristine;
    // Both fresh stars must find their counterpart in the pristine list. The loop after this then
    // compares flags, sprites and x with the full run, which is what allows a partial run to stand
    // in for it.
    report.check("splicedBoth", lve::spliceStarsByCentroid(spliced, fresh) == 2);
    bool equal = spliced.size() == erasedList.size();
    for (size_t i = 0; equal && i < spliced.size(); ++i)
        equal = spliced[i].excluded == erasedList[i].excluded && sameSprite(spliced[i], erasedList[i]) &&
                std::abs(spliced[i].x - erasedList[i].x) <= 1e-9;
    report.check("incrementalEqualsFull", equal);

    // 8.     // Classical detection of the same scene on a 0.05 level.
    const lve::Image classicalScene = renderSources(160, 64, 0.05, sources);
    std::vector<lve::Star> plain, erased;
    lve::Image starless;
    lve::detectStars(classicalScene, plain, starless, defaults, nullptr);
    lve::detectStars(classicalScene, erased, starless, defaults, &erasures);
    report.info("classicalCounts", QString::number(plain.size()) + '\t' + QString::number(erased.size()));
    // Two empty lists would have equal sizes too, so the plain run must have found something for
    // this check to mean anything.
    report.check("classicalCountStable", !plain.empty() && plain.size() == erased.size());
    // Searches the whole list instead of a fixed index, so the check does not depend on how many
    // stars the classical detector finds or in which order.
    const bool flagged = std::any_of(erased.begin(), erased.end(), [](const lve::Star& s) {
        return s.excluded && s.spriteColour.empty() && s.depth < 0.0f;
    });
    report.check("classicalFullyErasedFlagged", flagged);
    return report.finish();
}

int runEraseStableMode(const QStringList& args) {
    return args.isEmpty() ? 0 : lvStatusForCount(runEraseStableSelfTest(args.at(0)));
}

int runStarCapMode(const QStringList&) {
    int failures = 0;
    auto fail = [&](const QString& message) {
        ++failures;
        lvPrintLocal(stderr, QStringLiteral("  ") + message + QLatin1Char('\n'));
    };

    // 10000 one-pixel stars on an 8-pixel grid, brighter down the image, so
    // the brightest quarter is the bottom quarter.
    const int planted = 10000;
    lve::Image field(800, 800, 0);
    // Row r lies at y = 4 + 8r and has one brightness throughout, from 0.05 in row 0 to 0.95 in
    // row 99. The brightest quarter is rows 75 to 99, y = 604 to 796, and its faintest stars are
    // planted at about 0.73.
    for (int row = 0; row < 100; ++row)
        for (int col = 0; col < 100; ++col)
            field.data[size_t(4 + 8 * row) * 800 + size_t(4 + 8 * col)] = float(0.05 + 0.9 * row / 99.0);

    // The radius limit is raised far beyond the image size and a maxStars of 0 serves as no cap,
    // so the first run shows what detection finds before any culling.
    lve::StarDetectParams uncapped = sensitiveSettings();
    uncapped.maxStarRadius = 100000;
    uncapped.maxStars = 0;
    auto largestY = [](const std::vector<lve::Star>& stars) {
        double y = -1.0;
        for (const lve::Star& s : stars) y = std::max(y, s.y);
        return y;
    };
    auto yText = [](double y) { return QString::number(y, 'g', QLocale::FloatingPointShortest); };

    std::vector<lve::Star> all;
    lve::detectStarsFromResidual(field, all, uncapped);
    std::printf("starcap: %d planted, %d detected uncapped\n", planted, int(all.size()));
    // Flushed before a failure may go to standard error, so the two streams keep their order when
    // they share a console.
    std::fflush(stdout);
    // Up to about a tenth of the planted stars may be missed. The position test then asks that
    // detection got to the bottom: row 94 lies at y = 756 and row 95 at 764, so a star from one of
    // the last five rows is needed.
    if (all.size() <= 9009)
        fail(QStringLiteral("uncapped detection found only %1 of %2 stars").arg(all.size()).arg(planted));
    else if (largestY(all) < 760)
        fail(QStringLiteral("uncapped detection stopped at y=%1 of %2").arg(yText(largestY(all))).arg(800));

    const int cap = 2500;
    lve::StarDetectParams capped = uncapped;
    capped.maxStars = cap;
    std::vector<lve::Star> kept;
    lve::detectStarsFromResidual(field, kept, capped);
    std::printf("starcap: capped to %d, kept %d\n", cap, int(kept.size()));
    std::fflush(stdout);
    // The cap equals 25 full rows of 100 stars. The 100 extra allow for one more row, since stars
    // of equal brightness at the cut may be kept together.
    if (kept.size() < size_t(cap) || kept.size() > size_t(cap) + 100)
        fail(QStringLiteral("cap kept %1, expected about %2").arg(kept.size()).arg(cap));
    // These tests tell a brightness cull from one that stops in scan order. The latter would keep
    // rows 0 to 24, with a faintest planted star of 0.05, a largest y of 196 and a top of 4, and
    // would fail all three. A brightness cull has a top near 604 and a faintest peak near 0.73,
    // which leaves room above the limits of 480 and 0.5. An empty list has no front element, hence
    // the guard.
    if (!kept.empty()) {
        float faintest = kept.front().brightness;
        double top = kept.front().y;
        for (const lve::Star& s : kept) {
            faintest = std::min(faintest, s.brightness);
            top = std::min(top, s.y);
        }
        if (faintest < 0.5f)
            fail(QStringLiteral("a faint star (peak %1) survived a brightest-quarter cull")
                     .arg(shortest(faintest)));
        if (largestY(kept) < 760)
            fail(QStringLiteral("kept stars stop at y=%1; the bottom is empty again")
                     .arg(yText(largestY(kept))));
        if (top < 480)
            fail(QStringLiteral("kept stars reach y=%1 near the top - this looks like a scan-order cap")
                     .arg(yText(top)));
    }

    std::printf("starcap: brightness cull, spatially uniform %s\n", lvVerdict(failures == 0));
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
