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

void fillHistogram(const float* samples, size_t count, Histogram& hist) {
    hist.fill(0);
    const int threads = workerCount(count);
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i) ++hist[size_t(histogramBin(samples[i]))];
        return;
    }
    const size_t parts = size_t(threads) * 2;
    std::vector<Histogram> partial(parts);
    runBlocks(parts, threads, [&](size_t b) {
        Histogram& h = partial[b];
        h.fill(0);
        const size_t i0 = count / parts * b + std::min(b, count % parts);
        const size_t i1 = i0 + count / parts + (b < count % parts ? 1 : 0);
        for (size_t i = i0; i < i1; ++i) ++h[size_t(histogramBin(samples[i]))];
    });
    for (const Histogram& h : partial)
        for (size_t k = 0; k < hist.size(); ++k) hist[k] += h[k];
}

} // namespace lve::detail
