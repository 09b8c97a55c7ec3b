// 1024-bin histogram percentiles of the depth code.
#include "lv_depth.h"
#include "lv_engine_parallel.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LV_HISTOGRAM_AVX2 1
#endif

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

namespace {

// Four histograms side by side: each sample's bin goes to the next of them in turn, so that a run of
// samples in one bin (a smooth depth map is mostly such runs) does not wait on its own increments. Their
// counts are 32 bits wide (16 KiB together, which leaves the core's first cache room for the samples
// beside them); a part adds them up into its own histogram after at most kMostPerCounts samples.
using FourCounts = std::array<std::array<uint32_t, 1024>, 4>;
constexpr size_t kMostPerCounts = size_t(1) << 30;

#if LV_HISTOGRAM_AVX2
// The bins of eight samples as histogramBin has them: v x 1024 (exact in single precision as in
// double: a power of two, and a float too large for it is at or above 1023 either way), 1023 at or
// above 1023, truncated above 0, else 0 (NaN too).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i binsOfEight(__m256 x) {
    const __m256 b = _mm256_mul_ps(x, _mm256_set1_ps(1024.0f));
    const __m256 above = _mm256_cmp_ps(b, _mm256_setzero_ps(), _CMP_GT_OQ); // false for NaN
    return _mm256_cvttps_epi32(_mm256_and_ps(_mm256_min_ps(b, _mm256_set1_ps(1023.0f)), above));
}

// Eight bins counted into h. Eight in one bin, as a smooth map mostly has them, count as eight at once.
[[gnu::target("avx2"), gnu::always_inline]] inline void countEightBins(__m256i k, FourCounts& h) {
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(k, _mm256_permutevar8x32_epi32(k, _mm256_setzero_si256()))) ==
        -1) {
        h[0][size_t(_mm256_cvtsi256_si32(k))] += 8;
        return;
    }
    alignas(32) int32_t bins[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(bins), k);
    ++h[0][size_t(bins[0])];
    ++h[1][size_t(bins[1])];
    ++h[2][size_t(bins[2])];
    ++h[3][size_t(bins[3])];
    ++h[0][size_t(bins[4])];
    ++h[1][size_t(bins[5])];
    ++h[2][size_t(bins[6])];
    ++h[3][size_t(bins[7])];
}

// The samples [i, end) counted eight at a time; returns where it stopped (fewer than eight left).
[[gnu::target("avx2")]] size_t countEightAtATime(const float* samples, size_t i, size_t end, FourCounts& h) {
    for (; i + 8 <= end; i += 8) countEightBins(binsOfEight(_mm256_loadu_ps(samples + i)), h);
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return i;
}
#endif

// Samples [i0, i1) counted into `h` (added to what it holds).
void countBinsInto(const float* samples, size_t i0, size_t i1, FourCounts& h) {
    size_t i = i0;
#if LV_HISTOGRAM_AVX2
    if (haveAvx2()) i = countEightAtATime(samples, i, i1, h);
#endif
    for (; i < i1; ++i) ++h[(i - i0) & 3][size_t(histogramBin(samples[i]))];
}

void addInto(const FourCounts& h, Histogram& hist) {
    for (size_t k = 0; k < hist.size(); ++k) hist[k] += uint64_t(h[0][k]) + h[1][k] + h[2][k] + h[3][k];
}

} // namespace

void HistogramCounts::count(const float* samples, size_t count) {
    if (sinceEmptied_ + count > kMostPerCounts) {
        addInto(total_);
        four_ = {};
        sinceEmptied_ = 0;
    }
    countBinsInto(samples, 0, count, four_);
    sinceEmptied_ += count;
}

void HistogramCounts::addInto(Histogram& hist) const {
    lve::detail::addInto(four_, hist);
    if (&hist != &total_) // emptying the four into total_ adds nothing else
        for (size_t k = 0; k < hist.size(); ++k) hist[k] += total_[k];
}

namespace {

// The histogram of the samples, parts of them counted side by side; with `copy`, each part is first
// copied there, a slice at a time, and counted from the copy while it is in the cache.
void countParts(const float* samples, size_t count, float* copy, Histogram& hist) {
    hist.fill(0);
    const int threads = workerCount(count);
    const size_t parts = threads <= 1 ? 1 : size_t(threads) * 2;
    std::vector<Histogram> partial(parts);
    runBlocks(parts, threads, [&](size_t b) {
        const size_t i0 = count / parts * b + std::min(b, count % parts);
        const size_t i1 = i0 + count / parts + (b < count % parts ? 1 : 0);
        partial[b].fill(0);
        for (size_t s0 = i0; s0 < i1; s0 += kMostPerCounts) {
            const size_t s1 = std::min(i1, s0 + kMostPerCounts);
            FourCounts h{};
            if (copy) {
                constexpr size_t kSlice = 8192;
                for (size_t j = s0; j < s1; j += kSlice) {
                    const size_t e = std::min(s1, j + kSlice);
                    std::memcpy(copy + j, samples + j, (e - j) * sizeof(float));
                    countBinsInto(copy, j, e, h);
                }
            } else {
                countBinsInto(samples, s0, s1, h);
            }
            addInto(h, partial[b]);
        }
    });
    for (size_t b = 0; b < parts; ++b)
        for (size_t k = 0; k < hist.size(); ++k) hist[k] += partial[b][k];
}

} // namespace

void fillHistogram(const float* samples, size_t count, Histogram& hist) {
    countParts(samples, count, nullptr, hist);
}

void copyAndFillHistogram(const float* samples, size_t count, float* copy, Histogram& hist) {
    countParts(samples, count, copy, hist);
}

uint64_t fillHistogramAbove(const float* samples, size_t count, double floor, Histogram& hist) {
    return fillHistogramOf(samples, count, hist, [floor](float v) { return double(v) > floor; });
}

namespace {

#if LV_HISTOGRAM_AVX2
// countEightAtATime's counts, and for samples of the bins below `splitBins` the split counts
// fillSplitHistogram keeps: above their bin's centre, and in `lastBin`, above `last`. A bin's centre
// (2k + 1) / 2048 is a float, so a sample lies above it as a float exactly when it does as a double.
// Returns where it stopped (fewer than eight left).
[[gnu::target("avx2")]] size_t countSplitEightAtATime(const float* samples, size_t i, size_t end,
                                                      FourCounts& h, int splitBins, int lastBin, double last,
                                                      uint64_t* aboveCentre, uint64_t& aboveLast) {
    const __m256 half = _mm256_set1_ps(1.0f / 2048.0f);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i splitAt = _mm256_set1_epi32(splitBins), lastAt = _mm256_set1_epi32(lastBin);
    alignas(32) int32_t bins[8];
    for (; i + 8 <= end; i += 8) {
        const __m256 x = _mm256_loadu_ps(samples + i);
        const __m256i k = binsOfEight(x);
        const unsigned inSplit =
            unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(splitAt, k))));
        if (inSplit != 0) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(bins), k);
            const __m256 centre =
                _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_slli_epi32(k, 1), one)), half);
            const unsigned overCentre =
                unsigned(_mm256_movemask_ps(_mm256_cmp_ps(x, centre, _CMP_GT_OQ))) & inSplit;
            for (unsigned m = overCentre; m != 0; m &= m - 1) ++aboveCentre[bins[__builtin_ctz(m)]];
            const unsigned inLast =
                unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(k, lastAt)))) & inSplit;
            for (unsigned m = inLast; m != 0; m &= m - 1)
                aboveLast += double(samples[i + __builtin_ctz(m)]) > last;
        }
        countEightBins(k, h);
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return i;
}
#endif

} // namespace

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
        size_t i = i0;
#if LV_HISTOGRAM_AVX2
        // Eight at a time into 32-bit counts, emptied into the part's histogram before they could fill.
        if (haveAvx2()) {
            for (size_t s0 = i0; s0 + 8 <= i1; s0 = i) {
                const size_t s1 = std::min(i1, s0 + kMostPerCounts);
                FourCounts h{};
                i = countSplitEightAtATime(samples, s0, s1, h, int(splitBins), split.lastBin, last,
                                           part.aboveCentre.data(), part.aboveLast);
                addInto(h, part.hist);
                if (i == s0) break;
            }
        }
#endif
        for (; i < i1; ++i) {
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
