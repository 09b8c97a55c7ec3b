// The levels kept for core-star candidates serve only the ring they were measured on: those of a
// ring used a few rings before come back with it (a field's star width, and so the ring, goes back
// and forth as a threshold is dragged), those of one used longer ago are gone, and a ring never
// sees another's.
#include "lv_stars_peak_levels.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using lve::stars_detail::PeakLevels;

TEST(PeakLevels, LevelsOfARecentRingComeBackWithIt) {
    using Ring = std::pair<int, int>;
    struct Case {
        const char* name;
        std::vector<Ring> rings; // used in turn, each keeping a level of its own for one peak
        bool backWithLast;       // the last ring finds the level it kept when it was used first
    };
    const Case kCases[] = {
        {"the same ring again", {{14, 16}, {14, 16}}, true},
        {"back and forth", {{14, 16}, {15, 17}, {14, 16}}, true},
        {"another outer radius", {{14, 16}, {14, 17}}, false},
        {"back after three others", {{14, 16}, {15, 17}, {16, 18}, {17, 19}, {14, 16}}, true},
        {"back after four others", {{14, 16}, {15, 17}, {16, 18}, {17, 19}, {18, 20}, {14, 16}}, false},
    };
    constexpr size_t kPeak = 1234;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PeakLevels kept;
        for (size_t k = 0; k + 1 < c.rings.size(); ++k) {
            kept.useRing(c.rings[k].first, c.rings[k].second);
            if (kept.find(kPeak)) continue; // this ring's level is kept already
            const PeakLevels::Level level{kPeak, double(c.rings[k].first * 100 + c.rings[k].second), 0.5};
            kept.keep({&level, 1}, 1024);
        }
        const Ring last = c.rings.back();
        kept.useRing(last.first, last.second);
        const PeakLevels::Level* found = kept.find(kPeak);
        ASSERT_EQ(found != nullptr, c.backWithLast);
        if (found) {
            EXPECT_EQ(found->pedestal, double(last.first * 100 + last.second));
        }
        EXPECT_EQ(kept.find(kPeak + 1), nullptr);
    }
}

} // namespace
