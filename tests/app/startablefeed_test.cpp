// The star table's feed: rows are built only for a shown table whose star data changed, or when forced.
#include "startools/StarTableFeed.h"

#include "startools/StarTableModel.h"

#include "TempSettings.h"

#include <gtest/gtest.h>

namespace {

// The sprite box is 4 x 4 around (x, 10). The colour and alpha planes stay empty, as the feed test
// needs just the geometry and the depth.
lve::Star star(double x, float depth) {
    lve::Star s;
    s.x = x;
    s.y = 10;
    s.depth = depth;
    s.spriteX0 = int(x) - 2;
    s.spriteY0 = 8;
    s.spriteW = s.spriteH = 4;
    return s;
}

TEST(StarTableFeed, RebuildsOnlyWhenTheStarDataChange) {
    lvtest::ensureApp();
    StarTableWindow window;
    StarTableFeed feed;
    const lve::CatalogMatchCache match;
    const lve::Wcs wcs;
    auto stars =
        std::make_shared<const std::vector<lve::Star>>(std::vector<lve::Star>{star(1, 0.2f), star(5, 0.7f)});
    std::vector<lve::StarErasure> erasures;
    // Captures by reference, so a case that replaces stars or adds an erasure is seen by the next
    // call without passing it in.
    auto refresh = [&](bool force, const QString& detection = QStringLiteral("det"),
                       const QString& erasureKey = QString()) {
        return feed.refresh(&window, force, detection, stars, match, wcs, erasures, erasureKey);
    };

    // Being hidden outranks force, and so does a null window in the next call.
    EXPECT_FALSE(refresh(true)) << "hidden: nothing";
    EXPECT_FALSE(feed.refresh(nullptr, true, QString(), stars, match, wcs, erasures, QString()));
    window.show();
    EXPECT_TRUE(refresh(true));
    EXPECT_EQ(window.model()->rowCount(), 2);

    struct Case {
        const char* name;
        // The cases run in order on one feed, each starting from the state the previous one left.
        std::function<void()> change;
        bool force;
        bool rebuilt;
    };
    const Case kCases[] = {
        {"unchanged render", [] {}, false, false},
        {"opening forces", [] {}, true, true},
        {"swapped depths",
         [&] {
             // The list is const and shared, so new depths arrive as a new list and not as an edit
             // in place.
             stars = std::make_shared<const std::vector<lve::Star>>(
                 std::vector<lve::Star>{star(1, 0.7f), star(5, 0.2f)});
         },
         false, true},
        {"an erasure",
         [&] {
             // The erasure key is still empty, so the feed does not notice the longer list.
             erasures.push_back({5, 10, 2, 1.5, 0});
         },
         false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Counting builds around the call checks that the returned flag agrees with the work done.
        const long long before = feed.rowBuilds();
        c.change();
        EXPECT_EQ(refresh(c.force), c.rebuilt);
        EXPECT_EQ(feed.rowBuilds() - before, c.rebuilt ? 1 : 0);
    }
    // The erasure list changes the table through its key.
    EXPECT_TRUE(refresh(false, QStringLiteral("det"), QStringLiteral("one erasure")));
    // The reach 2 + 1.5 = 3.5 around x = 5 covers 1.5 to 8.5 and so meets this star's box from 3
    // to 7.
    EXPECT_TRUE(window.model()->shownRows()[1].edited);
    EXPECT_TRUE(refresh(false, QStringLiteral("det2"), QStringLiteral("one erasure")));
    // Reset forgets the last key, so the same input as in the call before builds again.
    feed.reset();
    EXPECT_TRUE(refresh(false, QStringLiteral("det2"), QStringLiteral("one erasure")));
    window.hide();
    // Force and a new detection key together still build nothing once the window is hidden.
    EXPECT_FALSE(refresh(true, QStringLiteral("det3")));
}

} // namespace
