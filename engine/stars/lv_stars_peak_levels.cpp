/*
 * Holds levels in lists sorted by peak, so that a lookup is a binary search and new answers join
 * in one linear merge. useRing chooses the current list, which find reads and keep extends. A
 * pointer from find lasts only until either of them changes that list.
 */
#include "lv_stars_peak_levels.h"

#include <algorithm>
#include <iterator>

namespace lve::stars_detail {

void PeakLevels::useRing(int ringIn, int ringOut) {
    if (ringIn == ringIn_ && ringOut == ringOut_) return;
    if (!levels_.empty()) earlier_.insert(earlier_.begin(), Ring{ringIn_, ringOut_, std::move(levels_)});
    levels_.clear();
    ringIn_ = ringIn;
    ringOut_ = ringOut;
    for (auto it = earlier_.begin(); it != earlier_.end(); ++it)
        if (it->ringIn == ringIn && it->ringOut == ringOut) {
            levels_ = std::move(it->levels);
            earlier_.erase(it);
            break;
        }
    // Trimmed only after the search: with three rings already set aside, the insert makes four,
    // and the oldest may be the one asked for.
    if (earlier_.size() > kEarlier) earlier_.resize(kEarlier);
}

const PeakLevels::Level* PeakLevels::find(size_t peak) const {
    const auto it = std::lower_bound(levels_.begin(), levels_.end(), peak,
                                     [](const Level& l, size_t p) { return l.peak < p; });
    return it != levels_.end() && it->peak == peak ? &*it : nullptr;
}

void PeakLevels::keep(std::span<const Level> fresh, size_t bound) {
    if (fresh.empty()) return;
    // Only the old levels go; the fresh ones all stay, even if they alone exceed `bound`.
    if (levels_.size() + fresh.size() > bound) levels_.clear();
    std::vector<Level> added(fresh.begin(), fresh.end());
    auto byPeak = [](const Level& a, const Level& b) { return a.peak < b.peak; };
    std::sort(added.begin(), added.end(), byPeak);
    added.erase(std::unique(added.begin(), added.end(),
                            [](const Level& a, const Level& b) { return a.peak == b.peak; }),
                added.end());
    std::vector<Level> merged;
    merged.reserve(levels_.size() + added.size());
    std::merge(levels_.begin(), levels_.end(), added.begin(), added.end(), std::back_inserter(merged),
               byPeak);
    levels_.swap(merged);
}

} // namespace lve::stars_detail
