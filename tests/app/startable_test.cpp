// Star table rows: depth and render flags, catalog data only from a match that fits the star list,
// the closed-box edited test, sprite flux, and the tab-separated text with its empty fields.
#include "startools/StarTable.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// NaN compares unequal to itself, so the tests check for it with std::isnan and not with an
// equality.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A one-channel star with a w x h sprite at (x0, y0) of the given sample value and full alpha.
lve::Star star(double x, double y, float depth, int x0 = 0, int y0 = 0, int w = 2, int h = 2,
               float value = 1.0f) {
    // The box is set apart from x and y: by default it is 2 x 2 at (0, 0) wherever the star lies.
    // Tests that depend on the box must pass it.
    lve::Star s;
    s.x = x;
    s.y = y;
    s.depth = depth;
    s.spriteX0 = x0;
    s.spriteY0 = y0;
    s.spriteW = w;
    s.spriteH = h;
    s.spriteChannels = 1;
    s.spriteColour.assign(size_t(w * h), value);
    s.spriteAlpha.assign(size_t(w * h), 1.0f);
    return s;
}

// A cache for n stars, all unmatched.
lve::CatalogMatchCache cacheFor(size_t n) {
    // Kind 0 stands for no match. The lists all get n entries because build drops the match when
    // one of the lists it checks does not fit the star count.
    lve::CatalogMatchCache c;
    c.kinds.assign(n, 0);
    c.logDistances.assign(n, 0.0);
    c.distances.assign(n, 0.0);
    c.ra.assign(n, kNaN);
    c.dec.assign(n, kNaN);
    c.mag.assign(n, std::numeric_limits<float>::quiet_NaN());
    return c;
}

// Skips the header, so i counts data rows from 0. QString::split keeps empty parts by default,
// which lets the tests address a field by its number even when its neighbours are empty.
QStringList dataLine(const std::vector<startable::Row>& rows, int i) {
    return startable::toDelimitedText(rows).split(QLatin1Char('\n')).at(i + 1).split(QLatin1Char('\t'));
}

TEST(StarTableRows, EdgeCases) {
    // A default Wcs holds no solution, so unmatched stars get no sky position from it.
    const lve::Wcs unsolved;
    {
        SCOPED_TRACE("empty list: header and one LF");
        const auto rows = startable::build({}, lve::CatalogMatchCache(), unsolved, nullptr);
        EXPECT_TRUE(rows.empty());
        const QString text = startable::toDelimitedText(rows);
        // The header ends with its own line feed, so an empty table is one line with no blank line
        // after it.
        EXPECT_EQ(text.count(QLatin1Char('\n')), 1);
        EXPECT_TRUE(text.startsWith(QStringLiteral("Index\tSource\t")));
        EXPECT_TRUE(text.endsWith(QStringLiteral("SpriteH_px\n")));
    }
    {
        SCOPED_TRACE("depth -1 and NaN: not rendered, empty Depth");
        // Both depths end up as NaN in the row: -1 is not passed on as a number, which is why the
        // Depth field is empty and does not read -1.
        std::vector<lve::Star> stars = {star(1, 1, -1.0f),
                                        star(2, 2, std::numeric_limits<float>::quiet_NaN())};
        const auto rows = startable::build(stars, lve::CatalogMatchCache(), unsolved, nullptr);
        for (int i = 0; i < 2; ++i) {
            EXPECT_FALSE(rows[i].rendered);
            EXPECT_TRUE(std::isnan(rows[i].depth));
            const QStringList f = dataLine(rows, i);
            EXPECT_EQ(f.at(2), QStringLiteral("no"));
            EXPECT_EQ(f.at(9), QString());
        }
    }
    {
        SCOPED_TRACE("matched at distance 0 keeps its source and catalog position, no distance");
        std::vector<lve::Star> stars = {star(1, 1, 0.5f)};
        stars[0].distancePc = 300.0f; // ignored for a matched star
        lve::CatalogMatchCache c = cacheFor(1);
        // Kind 2 is Hipparcos. The distance stays at the 0 set by cacheFor, which counts as
        // unknown but does not undo the match.
        c.kinds[0] = 2;
        c.ra[0] = 10.5;
        c.dec[0] = -3.25;
        c.mag[0] = 6.0f;
        const auto rows = startable::build(stars, c, unsolved, nullptr);
        EXPECT_EQ(rows[0].source, startable::SourceHipparcos);
        EXPECT_TRUE(rows[0].coordFromCatalog);
        const QStringList f = dataLine(rows, 0);
        // Fields 1 to 9 are compared in one go. Parallax (6) and distance (8) are empty, so
        // neither the catalog's 0 nor the star's own 300 pc got through, while the magnitude
        // between them is kept.
        EXPECT_EQ(f.mid(1, 9), (QStringList{"Hipparcos", "yes", "10.500000", "-3.250000", "catalog", "",
                                            "6.000", "", "0.5000"}));
    }
    {
        SCOPED_TRACE("unmatched, unsolved, no distance: 15 fields, the sky ones empty");
        const auto rows = startable::build({star(5, 6, 0.5f)}, cacheFor(1), unsolved, nullptr);
        const QStringList f = dataLine(rows, 0);
        // Checked first, because the field numbers used below would be out of range on a shorter
        // line.
        ASSERT_EQ(f.size(), 15);
        EXPECT_EQ(f.at(1), QStringLiteral("-"));
        for (int col : {3, 4, 5, 6, 7, 8}) EXPECT_EQ(f.at(col), QString()) << col;
    }
    {
        SCOPED_TRACE("unmatched with its own distance: Synthetic, parallax from it");
        std::vector<lve::Star> stars = {star(5, 6, 0.5f)};
        // A star without a match but with a distance of its own is listed as Synthetic. The
        // parallax is 1000 / 500 = 2 milliarcseconds, written with four decimals.
        stars[0].distancePc = 500.0f;
        const auto rows = startable::build(stars, cacheFor(1), unsolved, nullptr);
        const QStringList f = dataLine(rows, 0);
        EXPECT_EQ(f.at(1), QStringLiteral("Synthetic"));
        EXPECT_EQ(f.at(6), QStringLiteral("2.0000"));
        EXPECT_EQ(f.at(8), QStringLiteral("500.000"));
    }
    {
        SCOPED_TRACE("a cache list one short matches nothing");
        std::vector<lve::Star> stars = {star(1, 1, 0.5f), star(2, 2, 0.5f)};
        for (int list = 0; list < 5; ++list) {
            lve::CatalogMatchCache c = cacheFor(2);
            // Both stars are given full Gaia matches first, so the one list shortened below is the
            // sole reason for refusing them.
            c.kinds = {1, 1};
            c.distances = {10, 10};
            c.ra = {1, 1};
            c.dec = {1, 1};
            switch (list) {
            case 0:
                c.kinds.pop_back();
                break;
            case 1:
                c.distances.pop_back();
                break;
            case 2:
                c.ra.pop_back();
                break;
            case 3:
                c.dec.pop_back();
                break;
            default:
                c.mag.pop_back();
                break;
            }
            const auto rows = startable::build(stars, c, unsolved, nullptr);
            // The first star still has complete entries in the shortened cache, yet it too must be
            // unmatched: the cache is refused as a whole and not star by star.
            for (const auto& r : rows) {
                EXPECT_EQ(r.source, startable::SourceNone) << list;
                EXPECT_TRUE(std::isnan(r.ra)) << list;
            }
        }
    }
}

TEST(StarTableRows, ErasureReachIsAClosedBox) {
    struct Case {
        const char* name;
        // The reach is radius plus feather, 4 px in the edge cases, tested against x 100 to 110
        // and y 200 to 208. From 96 it touches 100 and counts; from 95.99 it ends at 99.99 and
        // does not. The corner case (96, 196) is about 5.66 px from the corner, beyond a true disc
        // of 4, but it counts because the axes are tested separately.
        double ex, ey, radius, feather;
        bool edited;
    };
    // Box (100, 200) of 10 x 8: closed, so a disc that only touches an edge counts.
    const Case kCases[] = {
        {"4 px left of the left edge", 96, 204, 3, 1, true},
        {"4.01 px left of the left edge", 95.99, 204, 3, 1, false},
        {"4 px right of the right edge", 114, 204, 3, 1, true},
        {"4.01 px below the bottom edge", 104, 212.01, 3, 1, false},
        {"4 px above the top edge", 104, 196, 3, 1, true},
        {"inside", 105, 205, 0.5, 0, true},
        {"diagonal corner reach counts as the box test does", 96, 196, 3, 1, true},
    };
    const std::vector<lve::Star> stars = {star(105, 204, 0.5f, 100, 200, 10, 8)};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The order is x, y, radius, feather, mode.
        const std::vector<lve::StarErasure> e = {{c.ex, c.ey, c.radius, c.feather, 0}};
        EXPECT_EQ(startable::build(stars, lve::CatalogMatchCache(), lve::Wcs(), &e)[0].edited, c.edited);
        // A null erasure list means that nothing is edited, whatever the position of the star.
        EXPECT_FALSE(startable::build(stars, lve::CatalogMatchCache(), lve::Wcs(), nullptr)[0].edited);
    }
}

TEST(StarTableRows, SpriteFlux) {
    struct Case {
        const char* name;
        int w, h, channels;
        // Colour is stored pixel by pixel, and a pixel adds its largest channel times its alpha.
        // For three channels the pixels are (1, 5, 2) and (0, 0, 7), giving 5 * 1 + 7 * 0.5 = 8.5.
        // A plane shorter than the box needs gives 0, as with 3 colour values where 2 pixels of 3
        // channels need 6.
        std::vector<float> colour, alpha;
        double flux;
    };
    const Case kCases[] = {
        {"one channel weighted by alpha", 2, 1, 1, {2, 3}, {0.5f, 1}, 4.0},
        {"largest channel of three", 1, 2, 3, {1, 5, 2, 0, 0, 7}, {1, 0.5f}, 8.5},
        {"all negative samples give 0", 2, 1, 1, {-1, -2}, {1, 1}, 0.0},
        {"alpha plane short", 2, 1, 1, {1, 1}, {1}, 0.0},
        {"colour plane short", 2, 1, 3, {1, 1, 1}, {1, 1}, 0.0},
        {"empty box", 0, 1, 1, {}, {}, 0.0},
        {"channel count 0 reads as 1", 2, 1, 0, {1, 2}, {1, 1}, 3.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The star is filled by hand and not through the helper, since the helper sizes both
        // planes to fit and could not make the short ones.
        lve::Star s;
        s.spriteW = c.w;
        s.spriteH = c.h;
        s.spriteChannels = c.channels;
        s.spriteColour = c.colour;
        s.spriteAlpha = c.alpha;
        EXPECT_DOUBLE_EQ(startable::spriteFlux(s), c.flux);
    }
}

TEST(StarTableRows, SourceNamesAndFixedPoint) {
    EXPECT_STREQ(startable::sourceName(0), "-");
    EXPECT_STREQ(startable::sourceName(1), "Gaia");
    EXPECT_STREQ(startable::sourceName(2), "Hipparcos");
    EXPECT_STREQ(startable::sourceName(3), "Synthetic");
    // Codes outside 1 to 3, negative ones included, get the same dash as an unmatched star.
    EXPECT_STREQ(startable::sourceName(7), "-");
    EXPECT_STREQ(startable::sourceName(-1), "-");
    // German writes a decimal comma and groups digits with points. The plain 1234567.13 shows that
    // the function does not follow the default locale.
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(startable::fixedOrDash(1234567.126, 2), QStringLiteral("1234567.13"));
    // NaN and infinity give an em dash here, whereas the tab-separated text leaves such fields
    // empty.
    EXPECT_EQ(startable::fixedOrDash(kNaN, 2), QString(QChar(0x2014)));
    EXPECT_EQ(startable::fixedOrDash(std::numeric_limits<double>::infinity(), 2), QString(QChar(0x2014)));
    // The default locale belongs to the whole process and would leak into later tests. The checks
    // above are EXPECT and not ASSERT, so a failure still reaches this line.
    QLocale::setDefault(QLocale::c());
}

} // namespace

namespace {

TEST(StarTableRows, TableKeyChangesWithTheStarData) {
    std::vector<lve::Star> stars = {star(1, 1, 0.25f), star(2, 2, 0.75f)};
    const QString base = startable::tableKey(QStringLiteral("det"), stars, "match", QStringLiteral("er"));
    // Equal input must give an equal key, or the differences checked below would prove nothing.
    EXPECT_EQ(base, startable::tableKey(QStringLiteral("det"), stars, "match", QStringLiteral("er")));
    std::vector<lve::Star> swapped = stars;
    // The count, the positions and the set of depths stay the same; just the pairing of depth and
    // star changes. A key built from the count or a sum of depths would miss it.
    std::swap(swapped[0].depth, swapped[1].depth);
    struct Case {
        const char* name;
        QString key;
    };
    const Case kCases[] = {
        {"swapped depths",
         startable::tableKey(QStringLiteral("det"), swapped, "match", QStringLiteral("er"))},
        {"other detection",
         startable::tableKey(QStringLiteral("det2"), stars, "match", QStringLiteral("er"))},
        {"other match", startable::tableKey(QStringLiteral("det"), stars, "match2", QStringLiteral("er"))},
        {"other erasures", startable::tableKey(QStringLiteral("det"), stars, "match", QStringLiteral("er2"))},
        {"fewer stars",
         startable::tableKey(QStringLiteral("det"), {stars[0]}, "match", QStringLiteral("er"))},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The keys are compared with the base and not with one another.
        EXPECT_NE(c.key, base);
    }
}

} // namespace
