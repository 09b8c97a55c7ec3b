// 1024-bin histogram percentiles of the depth code.
#include "lv_depth.h"

#include <algorithm>
#include <vector>

namespace lve::detail {

double histogramPercentile(const Histogram& hist, uint64_t target) {
    uint64_t running = 0;
    for (int k = 0; k < 1024; ++k) {
        running += hist[size_t(k)];
        if (running >= target) return (k + 0.5) / 1024.0;
    }
    return 1.0;
}

namespace {

// The histogram of the samples that `counts` accepts, and how many it accepted; parts of the samples
// are counted side by side (sums of counts: the split never changes the result).
template <class Counts>
uint64_t fillHistogramOf(const float* samples, size_t count, Histogram& hist, Counts counts) {
    hist.fill(0);
    const int threads = workerCount(count);
    const size_t parts = threads <= 1 ? 1 : size_t(threads) * 2;
    std::vector<Histogram> partial(parts);
    std::vector<uint64_t> taken(parts, 0);
    runBlocks(parts, threads, [&](size_t b) {
        Histogram& h = partial[b];
        h.fill(0);
        const size_t i0 = count / parts * b + std::min(b, count % parts);
        const size_t i1 = i0 + count / parts + (b < count % parts ? 1 : 0);
        uint64_t n = 0;
        for (size_t i = i0; i < i1; ++i)
            if (counts(samples[i])) {
                ++h[size_t(histogramBin(samples[i]))];
                ++n;
            }
        taken[b] = n;
    });
    uint64_t total = 0;
    for (size_t b = 0; b < parts; ++b) {
        for (size_t k = 0; k < hist.size(); ++k) hist[k] += partial[b][k];
        total += taken[b];
    }
    return total;
}

} // namespace

void fillHistogram(const float* samples, size_t count, Histogram& hist) {
    fillHistogramOf(samples, count, hist, [](float) { return true; });
}

uint64_t fillHistogramAbove(const float* samples, size_t count, double floor, Histogram& hist) {
    return fillHistogramOf(samples, count, hist, [floor](float v) { return double(v) > floor; });
}

} // namespace lve::detail
