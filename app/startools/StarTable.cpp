/*
 * Turns detected stars into flat table rows, and those rows into text. build walks the star list
 * once and takes each star's flux from spriteFlux and its edited flag from erasureReachesBox.
 * Coordinates, magnitude and distance come from the catalog match or, failing that, from the
 * star's own distance and the plate solution. tableKey condenses the inputs into one string, so
 * that a caller can tell whether rows need rebuilding. Nothing is kept between calls.
 */
#include "startools/StarTable.h"

#include <QStringBuilder>

#include <algorithm>
#include <cmath>

namespace startable {

const char* sourceName(int source) {
    switch (source) {
    case SourceGaia:
        return "Gaia";
    case SourceHipparcos:
        return "Hipparcos";
    case SourceSynthetic:
        return "Synthetic";
    default:
        return "-";
    }
}

double spriteFlux(const lve::Star& star) {
    // Widened before multiplying: a 50000 x 50000 box has 2.5e9 pixels, more than an int holds.
    const long long w = star.spriteW, h = star.spriteH;
    if (w <= 0 || h <= 0) return 0.0;
    const long long n = w * h;
    const long long c = std::max(1, star.spriteChannels);
    if (static_cast<long long>(star.spriteAlpha.size()) < n) return 0.0;
    // Counts whole pixels only. A 2 x 2 sprite with 3 channels needs 12 samples; with 11, 11 / 3 =
    // 3 is below 4 and the flux is 0.
    if (static_cast<long long>(star.spriteColour.size()) / c < n) return 0.0;
    double sum = 0.0;
    const float* colour = star.spriteColour.data();
    const float* alpha = star.spriteAlpha.data();
    for (long long i = 0; i < n; ++i) {
        // Starting at 0 drops negative samples, and a NaN sample loses the comparison inside
        // std::max. Samples 0.2, 0.5, 0.1 at alpha 0.5 add 0.25.
        float m = 0.0f;
        for (long long k = 0; k < c; ++k) m = std::max(m, colour[i * c + k]);
        sum += static_cast<double>(m) * static_cast<double>(alpha[i]);
    }
    return sum;
}

bool erasureReachesBox(const lve::StarErasure& e, int x0, int y0, int w, int h) {
    // Each axis is compared on its own and touching counts: with radius 3 and feather 1.5, a
    // centre at x = 5.5 just reaches a box starting at 10.
    const double reach = e.radius + e.feather;
    return x0 <= e.x + reach && double(x0) + w >= e.x - reach && y0 <= e.y + reach &&
           double(y0) + h >= e.y - reach;
}

namespace {

// The match describes this star list only when every list the rows read has
// one entry per star: a cache left from another detection must never attach
// catalog data to the wrong star.
bool matchFits(const lve::CatalogMatchCache& m, size_t n) {
    return m.kinds.size() == n && m.distances.size() == n && m.ra.size() == n && m.dec.size() == n &&
           m.mag.size() == n;
}

} // namespace

std::vector<Row> build(const std::vector<lve::Star>& stars, const lve::CatalogMatchCache& match,
                       const lve::Wcs& wcs, const std::vector<lve::StarErasure>* erasures) {
    std::vector<Row> rows;
    rows.reserve(stars.size());
    // Decided once for the whole list. When false, every star is handled as kind 0 below and none
    // of the five lists is indexed.
    const bool usable = matchFits(match, stars.size());
    for (size_t i = 0; i < stars.size(); ++i) {
        const lve::Star& s = stars[i];
        Row r;
        r.number = static_cast<int>(i) + 1;
        r.starIndex = static_cast<int>(i);
        // A negative or NaN depth leaves the row's depth unknown and the star marked as not
        // rendered.
        if (s.depth >= 0.0f) { // false for NaN as well
            r.depth = s.depth;
            r.rendered = true;
        }
        r.erased = s.excluded;
        r.x = s.x;
        r.y = s.y;
        r.spriteW = s.spriteW;
        r.spriteH = s.spriteH;
        r.flux = spriteFlux(s);
        if (erasures) {
            for (const lve::StarErasure& e : *erasures)
                if (erasureReachesBox(e, s.spriteX0, s.spriteY0, s.spriteW, s.spriteH)) {
                    r.edited = true;
                    break;
                }
        }
        // The cached kinds are compared directly with the Source enumerators, so both numberings
        // must stay equal.
        const int kind = usable ? match.kinds[i] : 0;
        if (kind == SourceGaia || kind == SourceHipparcos) {
            r.source = kind;
            r.ra = match.ra[i];
            r.dec = match.dec[i];
            r.coordFromCatalog = true;
            r.mag = match.mag[i];
            // A distance of zero, below zero or NaN leaves distance and parallax unknown instead
            // of dividing by it. 250 pc gives 4 mas.
            if (match.distances[i] > 0.0) {
                r.distance = match.distances[i];
                r.parallax = 1000.0 / match.distances[i];
            }
        } else {
            // Without a catalog match, a positive distance on the star itself makes the source
            // Synthetic; otherwise it stays SourceNone.
            if (s.distancePc > 0.0f) {
                r.source = SourceSynthetic;
                r.distance = s.distancePc;
                r.parallax = 1000.0 / r.distance;
            }
            // Converted into locals, so a failed conversion leaves the row's coordinates NaN.
            // coordFromCatalog stays false, which the export writes as "wcs".
            double ra = 0.0, dec = 0.0;
            if (wcs.valid && wcs.imageToCelestial(s.x, s.y, ra, dec)) {
                r.ra = ra;
                r.dec = dec;
            }
        }
        rows.push_back(r);
    }
    return rows;
}

namespace {

QString field(double v, int decimals) {
    return std::isfinite(v) ? QString::number(v, 'f', decimals) : QString();
}

} // namespace

QString tableKey(const QString& detectionKey, const std::vector<lve::Star>& stars,
                 const std::string& matchKey, const QString& erasureKey) {
    double sum = 0.0;
    // The weight makes order matter: depths 0.2 and 0.8 give 0.2 + 1.6 = 1.8, swapped they give
    // 0.8 + 0.4 = 1.2.
    for (size_t i = 0; i < stars.size(); ++i) sum += double(stars[i].depth) * double(i + 1);
    const QChar bar = QLatin1Char('|');
    // 17 significant digits identify a double exactly, so even a tiny change of the sum changes
    // the key.
    return detectionKey + bar + QString::number(qulonglong(stars.size())) + bar +
           QString::fromStdString(matchKey) + bar + QString::number(sum, 'g', 17) + bar + erasureKey;
}

QString fixedOrDash(double v, int decimals) {
    return std::isfinite(v) ? QString::number(v, 'f', decimals) : QString(QChar(0x2014));
}

QString toDelimitedText(const std::vector<Row>& rows) {
    QString out = QStringLiteral("Index\tSource\tRendered\tRA_deg\tDec_deg\tCoord_Source\tParallax_mas\tMag\t"
                                 "Distance_pc\tDepth\tImageX_px\tImageY_px\tFlux\tSpriteW_px\tSpriteH_px\n");
    // 110 characters per row is only an estimate to limit reallocation; longer rows still fit
    // because the string grows.
    out.reserve(out.size() + qsizetype(rows.size()) * 110);
    const QChar tab = QLatin1Char('\t');
    for (const Row& r : rows) {
        const QString coord = std::isfinite(r.ra)
                                  ? (r.coordFromCatalog ? QStringLiteral("catalog") : QStringLiteral("wcs"))
                                  : QString();
        // The fields must follow the order of the header line above. None of them can contain a
        // tab or line break, so no quoting is needed.
        out += QString::number(r.number) % tab % QLatin1String(sourceName(r.source)) % tab %
               (r.rendered ? QLatin1String("yes") : QLatin1String("no")) % tab % field(r.ra, 6) % tab %
               field(r.dec, 6) % tab % coord % tab % field(r.parallax, 4) % tab % field(r.mag, 3) % tab %
               field(r.distance, 3) % tab % field(r.depth, 4) % tab % field(r.x, 2) % tab % field(r.y, 2) %
               tab % field(r.flux, 6) % tab % QString::number(r.spriteW) % tab % QString::number(r.spriteH) %
               QLatin1Char('\n');
    }
    return out;
}

} // namespace startable
