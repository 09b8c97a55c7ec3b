/*
 * Feeds known stars to the star table, the sprite view, the table window and the distance chart,
 * and records what comes back as name and value lines, text or pictures. Three of the modes make
 * their stars with the small factories below, turn them into rows with startable::build and print
 * flags, leaving the verdict to whoever reads the report. The mode for a real image chains
 * loading, detection, depth map and catalog matching, each step feeding the next, before it draws.
 * The widgets are never shown on screen: they are resized, filled, and then queried or grabbed.
 */
#include "selftest/StarToolModes.h"

#include "selftest/CatDepthModes.h"
#include "selftest/RealImageDetection.h"
#include "selftest/SelftestReport.h"
#include "startools/SddWindow.h"
#include "startools/StarSpriteView.h"
#include "startools/StarTable.h"
#include "startools/StarTableWindow.h"

#include "lv_catalog.h"
#include "lv_catdepth.h"
#include "lv_engine.h"
#include "lv_solve.h"
#include "lv_xisf.h"

#include <QCheckBox>
#include <QLocale>
#include <QPixmap>
#include <QTextStream>

#include <cstdio>

#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A star with a 2 x 2 sprite box at (0, 0).
lve::Star tinyStar(double x, double y, float depth, int channels, std::vector<float> colour,
                   std::vector<float> alpha) {
    // The caller passes 4 x channels colour values and 4 alpha values, so a one-channel star takes
    // 4 and 4, a three-channel star 12 and 4.
    lve::Star s;
    s.x = x;
    s.y = y;
    s.depth = depth;
    s.spriteW = 2;
    s.spriteH = 2;
    s.spriteChannels = channels;
    s.spriteColour = std::move(colour);
    s.spriteAlpha = std::move(alpha);
    return s;
}

// A one-channel star with a flat 0.5 sprite of w x h at (x0, y0), fully opaque.
lve::Star flatStar(double x, double y, int x0, int y0, int w, int h) {
    // The centre (x, y) and the box corner (x0, y0) are independent, which lets a test move a
    // star's centre while its box stays where it was.
    lve::Star s;
    s.x = x;
    s.y = y;
    s.depth = 0.5f;
    s.spriteX0 = x0;
    s.spriteY0 = y0;
    s.spriteW = w;
    s.spriteH = h;
    s.spriteChannels = 1;
    s.spriteColour.assign(size_t(w) * size_t(h), 0.5f);
    s.spriteAlpha.assign(size_t(w) * size_t(h), 1.0f);
    return s;
}

void line(QTextStream& out, const char* name, const QString& value) {
    out << name << '\t' << value << '\n';
}

void line(QTextStream& out, const char* name, long long value) {
    // QString::number formats in the C locale, so a German default locale adds no group separators
    // to these figures.
    line(out, name, QString::number(value));
}

} // namespace

int runStarTableSelfTest(const QStringList& args) {
    // The text must keep "." although the default locale writes ",".
    const QLocale saved;
    // The German default is set before any row is built and stays until the report block has
    // closed, so both building and formatting run under it.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    std::vector<lve::Star> stars;
    stars.push_back(tinyStar(10, 20, 0.25f, 1, {1, 2, 3, 4}, {1, 0.5f, 0, 1}));
    stars.push_back(tinyStar(30.5, 40.5, 0.5f, 3, {5, 1, 2, 3, 9, 4, 1, 0, 0, 7, 2, 6}, {1, 0.5f, 1, 0}));
    stars.push_back(tinyStar(50, 60, 0.75f, 1, {1, 1, 1, 1}, {1, 1, 1, 1}));
    stars.push_back(tinyStar(70, 80, 0.9f, 1, {2, 2, 2, 2}, {0.5f, 0.5f, 0.5f, 0.5f}));
    // Star 3 has no catalog match below but carries a distance of its own, and star 2 gets a
    // negative depth, so the table meets a row of each sort.
    stars[3].distancePc = 250.0f;
    stars[2].depth = -1.0f;

    lve::CatalogMatchCache cache;
    // The cache arrays run parallel to the stars: entry i belongs to star i. The first two have
    // values, the last two are NaN wherever a catalog would have given a number.
    cache.kinds = {1, 2, 0, 0};
    cache.distances = {100.0, 25.0, kNaN, kNaN};
    cache.ra = {123.456789, 200.0, kNaN, kNaN};
    cache.dec = {-12.345678, 45.0, kNaN, kNaN};
    cache.mag = {14.5f, 3.25f, std::numeric_limits<float>::quiet_NaN(),
                 std::numeric_limits<float>::quiet_NaN()};
    cache.logDistances = {0, 0, 0, 0};

    lve::Wcs wcs;
    // The reference points sit 100 pixels inside each corner of the 4000 x 3000 image. The
    // solver's outcome is read from wcs.valid in the report.
    const std::vector<lve::SolveRefPoint> points = {
        {100, 100, 10, 20}, {3900, 100, 10.5, 20}, {100, 2900, 10, 19.6}, {3900, 2900, 10.5, 19.6}};
    lve::solveFromPoints(points, 4000, 3000, wcs);

    const std::vector<startable::Row> rows = startable::build(stars, cache, wcs, nullptr);
    lve::CatalogMatchCache stale = cache;
    // With three kinds for four stars the cache no longer fits the list. The count below shows how
    // many rows still take a catalog source from such a cache.
    stale.kinds.pop_back();
    const std::vector<startable::Row> staleRows = startable::build(stars, stale, wcs, nullptr);
    int staleMatched = 0;
    for (const startable::Row& r : staleRows)
        if (r.source == startable::SourceGaia || r.source == startable::SourceHipparcos) ++staleMatched;

    {
        LvTextReport report(args.value(0));
        QTextStream& out = report.out();
        line(out, "wcsValid", wcs.valid ? 1 : 0);
        line(out, "rows", static_cast<long long>(rows.size()));
        line(out, "staleRowsMatched", staleMatched);
        out << "---\n" << startable::toDelimitedText(rows);
        out.flush();
    }
    // Puts back the default locale of the process, which other code in the same run would
    // otherwise inherit as German.
    QLocale::setDefault(saved);
    return 0;
}

int runEraseMapMode(const QStringList& args) {
    LvTextReport report(args.value(0));
    QTextStream& out = report.out();

    const int w = 9, h = 7;
    StarSpriteView view;
    view.resize(240, 240);
    view.setStar(flatStar(0, 0, 1000, 500, w, h), 0.0f);

    // The view's layout for a sprite that fits: integer magnification, centred
    // in the 224 x 206 area inside the 8-pixel margins.
    const int m = std::min(206 / h, 224 / w);
    // For the 9 x 7 sprite the magnification is min(206 / 7, 224 / 9) = min(29, 24) = 24. It
    // covers 216 x 168 widget pixels, which puts left at 4 + 8 = 12 and top at 19 + 8 = 27. These
    // must follow the view's own layout, or the probes below hit other pixels.
    const int left = (224 - w * m) / 2 + 8, top = (206 - h * m) / 2 + 8;
    line(out, "magnification", m);

    auto probe = [&](const char* prefix, double px, double py) {
        double x = 0.0, y = 0.0;
        const bool hit = view.imagePointAt(QPointF(px, py), x, y);
        line(out, (QByteArray(prefix) + "Hit").constData(), hit ? 1 : 0);
        // The floor drops the position inside the pixel, so the report holds whole image pixels
        // that can be compared exactly.
        line(out, (QByteArray(prefix) + "X").constData(), QString::number(std::floor(x), 'f', 1));
        line(out, (QByteArray(prefix) + "Y").constData(), QString::number(std::floor(y), 'f', 1));
    };
    probe("origin", left + 0.5, top + 0.5);
    // Aims at the middle of sprite pixel (5, 3): widget point (144, 111) is 5.5 and 3.5 magnified
    // pixels from the corner, which is image pixel (1005, 503).
    probe("interior", left + 5 * m + m / 2, top + 3 * m + m / 2);
    probe("last", left + w * m - 0.5, top + h * m - 0.5);
    double x = 0.0, y = 0.0;
    // The two miss lines are inverted, so 1 means the point was rejected. The sprite ends at
    // widget x = 228 and this point is at 229; the next one lies a pixel above the top.
    line(out, "pastRightMisses", view.imagePointAt(QPointF(left + w * m + 1, top + 1), x, y) ? 0 : 1);
    line(out, "aboveMisses", view.imagePointAt(QPointF(left + 1, top - 1), x, y) ? 0 : 1);

    const std::vector<lve::Star> pair = {flatStar(1004, 503, 1000, 500, w, h),
                                         flatStar(1104, 503, 1100, 500, w, h)};
    // The erasure has the first star's centre; the second star is 100 pixels to the right and must
    // stay unmarked.
    const std::vector<lve::StarErasure> erasures = {{1004, 503, 2, 1.5, 0}};
    const lve::CatalogMatchCache noMatch;
    const lve::Wcs noSolution;
    const auto rows = startable::build(pair, noMatch, noSolution, &erasures);
    // The size test comes first so that a wrong row count reports 0 instead of indexing past the
    // end.
    line(out, "markedTheOne", rows.size() == 2 && rows[0].edited ? 1 : 0);
    line(out, "leftNeighbourAlone", rows.size() == 2 && !rows[1].edited ? 1 : 0);
    const auto rows2 = startable::build(pair, noMatch, noSolution, nullptr);
    line(out, "noListNoMarks", rows2.size() == 2 && !rows2[0].edited && !rows2[1].edited ? 1 : 0);
    out.flush();
    return 0;
}

int runSddCurveMode(const QStringList& args) {
    const QString path = args.value(0);
    std::vector<float> depths(4000);
    for (int i = 0; i < 4000; ++i) {
        // Two sawtooths spread the depths around 0.62, from 0.515 to 0.725, without random
        // numbers, so the picture's input is the same on each run. As 97 and 53 share no factor, a
        // pair of steps recurs only after 5141 stars, more than the 4000 used.
        const double d = 0.62 + 0.16 * ((i % 97) / 96.0 - 0.5) + 0.05 * ((i % 53) / 52.0 - 0.5);
        depths[size_t(i)] = float(std::clamp(d, 0.0, 1.0));
    }
    std::vector<float> histogram(64);
    for (int b = 0; b < 64; ++b) {
        const double x = (b + 0.5) / 64.0;
        // Two bumps at depths 0.12 and 0.78, evaluated at the bin centres. The square root lifts
        // the lower one from 0.3 to about 0.55 of the higher.
        histogram[size_t(b)] = float(std::sqrt(std::exp(-(x - 0.12) * (x - 0.12) / 0.002) +
                                               0.3 * std::exp(-(x - 0.78) * (x - 0.78) / 0.02)));
    }
    SddWindow chart;
    chart.resize(720, 380);
    chart.setDepthHistogram(histogram);
    chart.setData(depths, 0.55, 0.78, {}, false, 0.0, 0.0, -1.0, QString(), -1.0);
    // grab() renders the widget without showing it, and the result of save() decides the exit
    // status.
    const bool ok = chart.grab().save(path);
    lvPrintLocal(stdout, QStringLiteral("sddcurve: %1 -> %2\n")
                             .arg(path, ok ? QStringLiteral("wrote") : QStringLiteral("FAILED to write")));
    return ok ? 0 : 1;
}

int runSddSelfTest(const QStringList& args) {
    if (args.size() < 3) return 2;
    const QString base = args.at(2);
    // The report opens before the image and the catalog, so a failure to load either is written
    // into it.
    LvTextReport report(base + QStringLiteral(".txt"));
    QTextStream& out = report.out();
    std::string err;

    lve::Image image;
    lve::Wcs wcs;
    if (!lve::loadXisf(lvLocalPath(args.at(1)), image, wcs, &err)) {
        out << "FAIL load: " << lvLocalText(err) << "\n";
        return 2;
    }
    lve::GaiaCatalogSet catalogs;
    if (!catalogs.open(lvLocalPath(args.at(0)), &err)) {
        out << "FAIL catalog: " << lvLocalText(err) << "\n";
        return 2;
    }
    std::vector<lve::Star> stars;
    lve::Image starless, depth;
    lve::StarDetectParams detect = lvRealImageDetection();
    detect.backgroundScale = 6.0f;
    lve::detectStars(image, stars, starless, detect);
    // Depth is built from the star-free image when detection produced one, and from the original
    // image otherwise.
    lve::buildDepthMap(starless.usable() ? starless : image, lve::LVParams{}, lve::DepthInputs{}, depth);

    lve::CatalogMatchResult result;
    if (!lve::assignCatalogStarDepths(depth, stars, starDepthTestSettings(), catalogDepthTestSettings(), wcs,
                                      catalogs, 2016.0, &result, nullptr)) {
        out << "FAIL match (no usable catalog depth)\n";
        return 1;
    }

    std::vector<float> depths;
    std::vector<double> distances;
    for (size_t i = 0; i < stars.size(); ++i) {
        // Written as a negated comparison so that a NaN depth is skipped along with the negative
        // ones.
        if (!(stars[i].depth >= 0.0f)) continue;
        depths.push_back(stars[i].depth);
        const bool matched = i < result.kinds.size() && result.kinds[i] != lve::kMatchNone;
        // depths and distances grow together, one entry per kept star, so index i means the same
        // star in both. An unmatched star gets 0.0 to keep them aligned.
        distances.push_back(matched && i < result.distances.size() ? result.distances[i] : 0.0);
    }
    double slope = 0.0, intercept = 0.0, dMin = 0.0, dMax = 0.0, pcMin = 0.0, pcMax = 0.0;
    // The fitted line gives the logarithm of the distance: with slope 2 and intercept 1, a depth
    // of 0.5 means 10^2 = 100 pc.
    const bool fit = lve::catalogDepthDistanceFit(stars, result, slope, intercept, dMin, dMax, pcMin, pcMax);
    out << "  depth->distance fit: " << (fit ? "OK" : "FAIL");
    if (fit)
        out << QStringLiteral("  log10(pc)=%1*depth+%2  depth[%3..%4]")
                   .arg(slope, 0, 'f', 3)
                   .arg(intercept, 0, 'f', 3)
                   .arg(dMin, 0, 'f', 2)
                   .arg(dMax, 0, 'f', 2);
    out << "\n";

    SddWindow chart;
    chart.resize(720, 380);
    chart.setData(depths, 0.5, 0.6, distances, fit, slope, intercept, -1.0, QString(), -1.0);
    chart.grab().save(base + QStringLiteral("_depth.png"));
    bool distanceView = false;
    for (QCheckBox* box : chart.findChildren<QCheckBox*>()) {
        // The toggle is found by its visible label. If that label changes, the loop finds nothing
        // and the report says the distance mode is unavailable, while the status stays 0.
        if (!box->text().contains(QLatin1String("Real distance"))) continue;
        out << "  Real-distance toggle: " << (box->isEnabled() ? "enabled" : "DISABLED") << "\n";
        if (box->isEnabled()) {
            // The box must be ticked before the second grab, since that is what switches the chart
            // to the distance view.
            box->setChecked(true);
            distanceView = true;
        }
    }
    chart.grab().save(base + QStringLiteral("_dist.png"));
    out << "  painted stars: " << qsizetype(depths.size()) << "  matched: " << result.matched
        << "  dist span: " << QString::number(result.nearPc, 'g', 6) << ".."
        << QString::number(result.farPc, 'g', 6) << " pc\n";
    out << "  grabbed: " << base << "_depth.png and _dist.png ("
        << (distanceView ? "distance mode on" : "distance mode UNAVAILABLE") << ")\n";
    out << (distanceView ? "DONE\n" : "DONE (distance toggle not available!)\n");
    return 0;
}

int runEraseSelMode(const QStringList& args) {
    LvTextReport report(args.value(0));
    QTextStream& out = report.out();
    const lve::CatalogMatchCache noMatch;
    const lve::Wcs noSolution;
    // One window serves all the steps, so each selection depends on the star lists shown before it
    // and the order of the steps matters.
    StarTableWindow window;
    auto show = [&](const std::vector<lve::Star>& stars) {
        window.setStars(stars, startable::build(stars, noMatch, noSolution, nullptr));
    };
    // A small test star: 9 x 9 box with its top at 100.
    auto small = [](int x0, double x, double y) { return flatStar(x, y, x0, 100, 9, 9); };

    show({small(100, 104, 104), small(300, 304, 104), small(500, 504, 104)});
    line(out, "findsByPoint", window.rowForImagePoint(306, 102, 12, true));
    // (308, 108) is the last pixel of the second star's box but about 5.7 pixels from its centre,
    // farther than the 4 passed here.
    line(out, "findsFarEdge", window.rowForImagePoint(308, 108, 4, true));
    line(out, "emptySkyMisses", window.rowForImagePoint(900, 900, 12, true) < 0 ? 1 : 0);
    window.selectRow(1);
    line(out, "selected", window.currentRow());

    // The selected star moves from row 1 to row 0 and its centre shifts by 2 pixels each way. Row
    // 0 shows that the selection followed the star; row 1 would be its neighbour.
    show({small(300, 306, 106), small(500, 504, 104)});
    line(out, "afterRow", window.currentRow());
    line(out, "stillHasDetail", window.selftestDetailHasSprite() ? 1 : 0);

    // Now the selected star is gone, so both the selection and the detail sprite have to be
    // cleared.
    show({small(500, 504, 104)});
    line(out, "goneRow", window.currentRow() < 0 ? 1 : 0);
    line(out, "goneDetailCleared", window.selftestDetailHasSprite() ? 0 : 1);

    // The giant's box spans 250 to 449 by 50 to 249 and so contains the small star at (306, 106),
    // though the centres are 62 pixels apart. When the small star vanishes, the selection must not
    // pass to the giant.
    const lve::Star giant = flatStar(350, 150, 250, 50, 200, 200);
    show({giant, small(300, 306, 106)});
    window.selectRow(1);
    show({giant});
    line(out, "giantNotAdopted", window.currentRow() < 0 ? 1 : 0);
    out.flush();
    return 0;
}
