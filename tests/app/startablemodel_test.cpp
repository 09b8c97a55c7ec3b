// The star table model: stable sorting with missing values last, the refused "Sprite" column, the
// five filters, the Source suffixes, tooltips and the thumbnails made on demand.
#include "startools/StarTableModel.h"

#include "TempSettings.h"

#include <QColor>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Numbers start at 1 and starIndex at 0, so row n points at star n - 1 and the star list passed
// along must be at least that long.
startable::Row row(int n, int source, double distance, bool rendered, bool edited = false,
                   bool erased = false, double ra = kNaN, bool fromCatalog = false) {
    startable::Row r;
    r.number = n;
    r.starIndex = n - 1;
    r.source = source;
    r.distance = distance;
    r.rendered = rendered;
    r.edited = edited;
    r.erased = erased;
    r.ra = ra;
    r.coordFromCatalog = fromCatalog;
    r.spriteW = 2;
    r.spriteH = 2;
    return r;
}

// Six rows: Gaia 300 pc, unmatched (wcs), Hipparcos 100 pc not rendered and edited, Synthetic 300 pc,
// unmatched erased, Gaia without distance.
std::vector<startable::Row> sixRows() {
    // Rows 1 and 4 tie at 300 pc and rows 2, 5 and 6 have no distance, which gives the sort tests
    // both ties and missing values.
    return {row(1, 1, 300, true, false, false, 10, true), row(2, 0, kNaN, true, false, false, 11),
            row(3, 2, 100, false, true, false, 12, true), row(4, 3, 300, true),
            row(5, 0, kNaN, true, true, true, 13),        row(6, 1, kNaN, true, false, false, 14, true)};
}

// Reads the rows as shown, after filter and sort, so one comparison checks both the selection and
// the order.
std::vector<int> numbers(const StarTableModel& m) {
    std::vector<int> out;
    for (const auto& r : m.shownRows()) out.push_back(r.number);
    return out;
}

// An invalid QVariant turns into an empty string, so an empty result covers both no data and empty
// text.
QString text(const StarTableModel& m, int r, int c, int role = Qt::DisplayRole) {
    return m.data(m.index(r, c), role).toString();
}

class StarTableModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        lvtest::ensureApp();
        // Six default stars are enough for the indices 0 to 5; they carry no sprites, which
        // sorting and filtering do not need.
        model.setRows(sixRows(), std::vector<lve::Star>(6));
    }
    StarTableModel model;
};

TEST_F(StarTableModelTest, SortsStablyWithMissingValuesLast) {
    struct Case {
        const char* name;
        int column;
        Qt::SortOrder order;
        // The cases share the model, so each sort starts from the order the previous one left.
        // After number descending, source ascending keeps 5 before 2 (both unmatched) and 6 before
        // 1 (both Gaia), giving 5, 2, 6, 1, 3, 4. Missing distances stay last in both directions
        // and are not reversed with the rest.
        std::vector<int> expected;
    };
    const Case kCases[] = {
        {"distance ascending", StarTableModel::ColDistance, Qt::AscendingOrder, {3, 1, 4, 2, 5, 6}},
        {"distance descending keeps ties and missing in previous order",
         StarTableModel::ColDistance,
         Qt::DescendingOrder,
         {1, 4, 3, 2, 5, 6}},
        {"sprite column refused", StarTableModel::ColSprite, Qt::AscendingOrder, {1, 4, 3, 2, 5, 6}},
        {"column outside refused", 13, Qt::AscendingOrder, {1, 4, 3, 2, 5, 6}},
        {"number descending", StarTableModel::ColNumber, Qt::DescendingOrder, {6, 5, 4, 3, 2, 1}},
        {"source ascending is stable", StarTableModel::ColSource, Qt::AscendingOrder, {5, 2, 6, 1, 3, 4}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        model.sort(c.column, c.order);
        EXPECT_EQ(numbers(model), c.expected);
    }
    // The refused sort left the stored column alone.
    EXPECT_EQ(model.sortColumn(), StarTableModel::ColSource);
    // Asks for the opposite order as well, to show that a refused sort changes neither the stored
    // column nor the stored direction.
    model.sort(StarTableModel::ColSprite, Qt::DescendingOrder);
    EXPECT_EQ(model.sortColumn(), StarTableModel::ColSource);
    EXPECT_EQ(model.sortOrder(), Qt::AscendingOrder);
}

TEST_F(StarTableModelTest, FiltersKeepTheSortOrder) {
    // Sets the full order 1, 4, 3, 2, 5, 6, from which each filter below picks its rows.
    model.sort(StarTableModel::ColDistance, Qt::DescendingOrder);
    struct Case {
        const char* name;
        int mode;
        // Matched means a catalog source, so the Synthetic row 4 falls under unmatched. A mode
        // outside 0 to 4 shows no rows and does not fall back to all.
        std::vector<int> expected;
    };
    const Case kCases[] = {
        {"all", 0, {1, 4, 3, 2, 5, 6}}, {"matched only", 1, {1, 3, 6}}, {"unmatched only", 2, {4, 2, 5}},
        {"not rendered", 3, {3}},       {"edited", 4, {3, 5}},          {"mode outside", 5, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each filter works on the full set and not on the rows left by the one before: not
        // rendered leaves row 3 alone, yet the edited filter after it finds row 5 again.
        model.setFilter(c.mode);
        EXPECT_EQ(numbers(model), c.expected);
        EXPECT_EQ(model.rowCount(), int(c.expected.size()));
    }
    // New rows keep filter and sort.
    model.setFilter(4);
    // Row 1 now counts as edited too. Under the kept filter and descending distance the result is
    // 300 pc, 100 pc, then the row without a distance.
    auto rows = sixRows();
    rows[0].edited = true;
    model.setRows(rows, std::vector<lve::Star>(6));
    EXPECT_EQ(numbers(model), (std::vector<int>{1, 3, 5}));
}

TEST_F(StarTableModelTest, SourceTextAndTooltips) {
    struct Case {
        const char* name;
        startable::Row r;
        // The suffixes follow a precedence: a row both edited and erased shows just (erased). The
        // (wcs) mark needs an unmatched row with a known RA, so the last case has a bare dash.
        const char* source;
        // One tooltip is chosen when several could apply. The erased text wins over the edited
        // one, and so does the not-rendered text in the third case, although both suffixes are
        // shown there.
        const char* sourceTip;
        // This depends on the catalog flag alone: the row with an unknown RA still gets the plate
        // solution text.
        const char* raTip;
    };
    const char* erasedTip =
        "The sprite eraser removed this sprite entirely. The row stays so edits never renumber "
        "the table; deleting the erasure brings the star back";
    const char* notRenderedTip =
        "Not composited: dropped by the Max stars cap, or unmatched with Omit selected";
    const Case kCases[] = {
        {"matched plain", row(1, 1, 10, true, false, false, 5, true), "Gaia", "",
         "From the matched catalog row"},
        {"unmatched solved erased", row(1, 0, kNaN, true, true, true, 5), "- (wcs) (erased)", erasedTip,
         "Derived from the plate solution"},
        {"matched not rendered edited", row(1, 1, 10, false, true, false, 5, true),
         "Gaia (not rendered) (edited)", notRenderedTip, "From the matched catalog row"},
        {"edited", row(1, 3, 10, true, true), "Synthetic (edited)",
         "A sprite eraser area reaches into this sprite", "Derived from the plate solution"},
        {"unknown RA", row(1, 0, kNaN, true), "-", "", "Derived from the plate solution"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        model.setRows({c.r}, std::vector<lve::Star>(1));
        model.setFilter(0);
        EXPECT_EQ(text(model, 0, StarTableModel::ColSource), QLatin1String(c.source));
        EXPECT_EQ(text(model, 0, StarTableModel::ColSource, Qt::ToolTipRole), QLatin1String(c.sourceTip));
        EXPECT_EQ(text(model, 0, StarTableModel::ColRa, Qt::ToolTipRole), QLatin1String(c.raTip));
        // Depth carries only the erased and not-rendered explanations.
        const QString depthTip = text(model, 0, StarTableModel::ColDepth, Qt::ToolTipRole);
        EXPECT_TRUE(depthTip.isEmpty() || depthTip == QLatin1String(c.sourceTip));
        // The edited tooltip starts with "A sprite" and the erased one with "The sprite", so this
        // rules out the edited text without touching the erased one.
        EXPECT_FALSE(depthTip.startsWith(QLatin1String("A sprite")));
        EXPECT_TRUE(text(model, 0, StarTableModel::ColX, Qt::ToolTipRole).isEmpty());
    }
}

TEST_F(StarTableModelTest, DisplayTextHeadersAndFlags) {
    auto r = row(1, 0, kNaN, true);
    // A width of 0 makes the size unknown although the height is still 2.
    r.spriteW = 0;
    r.x = 12.346;
    r.flux = 1.5;
    model.setRows({r}, std::vector<lve::Star>(1));
    EXPECT_EQ(text(model, 0, StarTableModel::ColSize), QString(QChar(0x2014)));
    EXPECT_EQ(text(model, 0, StarTableModel::ColDistance), QString(QChar(0x2014)));
    EXPECT_EQ(text(model, 0, StarTableModel::ColX), QStringLiteral("12.35"));
    EXPECT_EQ(text(model, 0, StarTableModel::ColFlux), QStringLiteral("1.5000"));
    EXPECT_EQ(model.headerData(8, Qt::Horizontal).toString(), QStringLiteral("Distance (pc)"));
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
    // The 13 columns are numbered 0 to 12, so 13 is the first one outside.
    EXPECT_FALSE(model.headerData(13, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    EXPECT_EQ(model.columnCount(), 13);
    // A cell has no children: the model is a flat table, and Qt expects 0 rows under a valid
    // parent.
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
    EXPECT_EQ(model.flags(model.index(0, 3)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // There is one row, so index() returns an invalid index for row 5, and data() must answer it
    // with an invalid value.
    EXPECT_FALSE(model.data(model.index(5, 0)).isValid());
    const auto align =
        model.data(model.index(0, StarTableModel::ColSource), Qt::TextAlignmentRole).value<Qt::Alignment>();
    EXPECT_TRUE(align & Qt::AlignLeft);
    EXPECT_TRUE(model.data(model.index(0, 2), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight);
    // An area of 0 sorts before 2 x 2.
    auto other = row(2, 0, kNaN, true);
    // The 2 x 2 row goes in first, so the sort has to move row 1 up. An empty size counts as area
    // 0 and comes first, unlike a missing distance, which goes last.
    model.setRows({other, r}, std::vector<lve::Star>(2));
    model.sort(StarTableModel::ColSize, Qt::AscendingOrder);
    EXPECT_EQ(numbers(model), (std::vector<int>{1, 2}));
}

// A one-channel star with w x h samples of `value` and full alpha.
lve::Star spriteStar(int w, int h, float value) {
    lve::Star s;
    s.spriteW = w;
    s.spriteH = h;
    s.spriteChannels = 1;
    s.spriteColour.assign(size_t(w * h), value);
    s.spriteAlpha.assign(size_t(w * h), 1.0f);
    return s;
}

TEST_F(StarTableModelTest, ThumbnailsAreMadeOnDemand) {
    // The background colour a thumbnail shows where the sprite does not cover it.
    const QRgb back = qRgb(12, 12, 16);
    // One very tall sprite for the scaling, then two without a positive sample, which leave no
    // peak to scale by.
    std::vector<lve::Star> stars = {spriteStar(1, 80, 2.0f), spriteStar(2, 2, 0.0f), spriteStar(2, 2, -1.0f)};
    std::vector<startable::Row> rows = {row(1, 0, kNaN, true), row(2, 0, kNaN, true), row(3, 0, kNaN, true)};
    StarTableModel m;
    m.setRows(rows, stars);
    // Setting rows renders nothing; the counter rises when a view first asks for a decoration.
    EXPECT_EQ(m.thumbnailsRendered(), 0);

    const QImage tall = m.data(m.index(0, StarTableModel::ColSprite), Qt::DecorationRole).value<QImage>();
    // The height 80 is halved to fit 40. The width would become half a pixel and is held at 1,
    // placed at column (40 - 1) / 2 = 19. The sample 2.0 is its own peak and therefore shows as
    // white.
    ASSERT_EQ(tall.size(), QSize(40, 40));
    EXPECT_EQ(m.thumbnailsRendered(), 1);
    // 1 x 80 drawn 1 x 40 at column 19: full brightness there, background beside it.
    EXPECT_EQ(tall.pixel(19, 0), qRgb(255, 255, 255));
    EXPECT_EQ(tall.pixel(19, 39), qRgb(255, 255, 255));
    EXPECT_EQ(tall.pixel(18, 20), back);
    EXPECT_EQ(tall.pixel(20, 20), back);
    // Asking again uses the kept image.
    m.data(m.index(0, StarTableModel::ColSprite), Qt::DecorationRole);
    // The count stays at 1, so the second request did not render again.
    EXPECT_EQ(m.thumbnailsRendered(), 1);

    for (int i : {1, 2}) {
        SCOPED_TRACE(i == 1 ? "no positive sample" : "negative samples");
        const QImage plain =
            m.data(m.index(i, StarTableModel::ColSprite), Qt::DecorationRole).value<QImage>();
        // A sprite without a positive sample still gives a full-size image, filled with the
        // background, and not an invalid value.
        ASSERT_EQ(plain.size(), QSize(40, 40));
        EXPECT_EQ(plain.pixel(0, 0), back);
        EXPECT_EQ(plain.pixel(20, 20), back);
    }
    EXPECT_FALSE(m.data(m.index(0, StarTableModel::ColNumber), Qt::DecorationRole).isValid());

    // A row naming no star has no decoration.
    rows[2].starIndex = 7;
    m.setRows(rows, stars);
    EXPECT_FALSE(m.data(m.index(2, StarTableModel::ColSprite), Qt::DecorationRole).isValid());
}

} // namespace
