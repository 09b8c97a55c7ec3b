/*
 * Counts the stars' depths into equal bins and divides them by the fullest.
 */
#include "flybyedit/FlybyOccupancy.h"

#include <algorithm>

std::vector<float> starDepthHistogram(const std::vector<lve::Star>& stars, int* counted) {
    std::vector<float> bins(64, 0.0f);
    int n = 0;
    for (const lve::Star& star : stars) {
        // Negated so that a NaN depth is skipped too.
        if (!(star.depth >= 0.0f)) continue;
        // Depth 0.5 lands in bin 32.
        const int bin = std::clamp(int(star.depth * 64.0f), 0, 63);
        bins[size_t(bin)] += 1.0f;
        ++n;
    }
    if (counted) *counted = n;
    if (n == 0) return {};
    const float top = *std::max_element(bins.begin(), bins.end());
    if (top > 0.0f)
        for (float& b : bins) b /= top;
    return bins;
}
