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

void fillSplitHistogram(const float* samples, size_t count, double last, SplitHistogram& split) {
    split.last = last;
    split.lastBin = histogramBin(last);
    const size_t splitBins = size_t(split.lastBin) + 1;
    const int threads = workerCount(count);
    const size_t parts = threads <= 1 ? 1 : size_t(threads) * 2;
    struct Part {
        Histogram hist;
        std::vector<uint64_t> aboveCentre;
        uint64_t aboveLast = 0;
    };
    std::vector<Part> partial(parts);
    runBlocks(parts, threads, [&](size_t b) {
        Part& part = partial[b];
        part.hist.fill(0);
        part.aboveCentre.assign(splitBins, 0);
        const size_t i0 = count / parts * b + std::min(b, count % parts);
        const size_t i1 = i0 + count / parts + (b < count % parts ? 1 : 0);
        for (size_t i = i0; i < i1; ++i) {
            const double v = samples[i];
            const int k = histogramBin(v);
            ++part.hist[size_t(k)];
            if (size_t(k) < splitBins) {
                part.aboveCentre[size_t(k)] += v > (k + 0.5) / 1024.0;
                if (k == split.lastBin) part.aboveLast += v > last;
            }
        }
    });
    split.all.fill(0);
    split.aboveCentre.assign(splitBins, 0);
    split.aboveLast = 0;
    for (const Part& part : partial) {
        for (size_t k = 0; k < split.all.size(); ++k) split.all[k] += part.hist[k];
        for (size_t k = 0; k < splitBins; ++k) split.aboveCentre[k] += part.aboveCentre[k];
        split.aboveLast += part.aboveLast;
    }
}

bool histogramAboveFromSplit(const SplitHistogram& split, double floor, Histogram& hist, uint64_t& count) {
    // Every sample of a bin above the floor's lies above the floor (the bins are exact: v x 1024 is), no
    // sample of a bin below it does, and the floor's own bin was split in the pass.
    const int k = histogramBin(floor);
    uint64_t inBin;
    if (floor == split.last)
        inBin = split.aboveLast;
    else if (k <= split.lastBin && floor == (k + 0.5) / 1024.0)
        inBin = split.aboveCentre[size_t(k)];
    else
        return false;
    hist.fill(0);
    hist[size_t(k)] = inBin;
    count = inBin;
    for (size_t b = size_t(k) + 1; b < hist.size(); ++b) {
        hist[b] = split.all[b];
        count += split.all[b];
    }
    return true;
}

} // namespace lve::detail
