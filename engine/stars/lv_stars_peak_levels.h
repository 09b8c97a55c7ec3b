// The level a candidate star's peak stands on and the scatter around it, kept
// from one core-star search to the next over the same residual. Not part of
// the engine's interface.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace lve::stars_detail {

// The level of a peak is the median of the residual on a ring around it and
// its scatter the distance from there to the ring's 84th percentile: they read
// only the residual, the peak and the ring's radii (which follow from the
// field's FWHM), nothing a threshold changes. A threshold dragged over one
// photograph asks about most of the same peaks again, so the answers are kept
// for the ring they were worked out for. The field's FWHM goes back and forth
// between neighbouring values as a threshold moves (see AnswersByWidth), and
// with it, now and then, the ring: the answers of the last few rings are kept.
// Their owner must drop them when the residual changes. One record per peak
// asked about, never a plane.
class PeakLevels {
public:
    struct Level {
        size_t peak = 0;
        double pedestal = 0.0;
        double sigma = -1.0; // below 0: the ring held too few pixels to say
    };

    // Makes the kept levels those of a ring from ringIn to ringOut (those kept for it before, if
    // any): those of the ring before are set aside, the least recently used beyond a few going.
    void useRing(int ringIn, int ringOut);
    // The kept level of a peak, or null.
    const Level* find(size_t peak) const;
    // Keeps new levels (of peaks not kept yet); the list is started afresh rather than
    // grown without bound past `bound` entries.
    void keep(std::span<const Level> fresh, size_t bound);
    size_t size() const { return levels_.size(); }

private:
    struct Ring {
        int ringIn = -1, ringOut = -1;
        std::vector<Level> levels; // by peak
    };
    static constexpr size_t kEarlier = 3;
    int ringIn_ = -1, ringOut_ = -1;
    std::vector<Level> levels_; // by peak
    std::vector<Ring> earlier_; // latest first
};

} // namespace lve::stars_detail
