// Threading, histogram and strip-filter helpers of the depth and warp code.
#include "lv_depth.h"

#include "lv_dsp.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace lve::detail {

int workerCount(size_t samples) {
    // Below about half a million samples a pass takes well under a millisecond
    // and starting threads would cost more than it saves.
    constexpr size_t kSamplesPerThread = size_t(1) << 19;
    if (samples < 2 * kSamplesPerThread) return 1;
    unsigned hw = std::thread::hardware_concurrency();
    if (hw == 0) hw = 1;
    size_t n = std::min<size_t>({size_t(hw), size_t(8), samples / kSamplesPerThread});
    return int(std::max<size_t>(n, 1));
}

void runBlocks(size_t blocks, int threads, const std::function<void(size_t)>& body,
               const std::function<void(size_t)>& onStart) {
    if (blocks == 0) return;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto fail = [&](std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(failureLock);
        if (!failure) failure = e;
        stop.store(true);
    };

    auto worker = [&]() {
        try {
            for (;;) {
                if (stop.load(std::memory_order_relaxed)) return;
                size_t b = next.fetch_add(1);
                if (b >= blocks) return;
                body(b);
            }
        } catch (...) {
            fail(std::current_exception());
        }
    };

    std::vector<std::thread> pool;
    const size_t extra = threads > 1 ? std::min(size_t(threads - 1), blocks - 1) : 0;
    pool.reserve(extra);
    for (size_t i = 0; i < extra; ++i) {
        try {
            pool.emplace_back(worker);
        } catch (const std::system_error&) {
            break; // fewer threads than hoped: the calling thread does the rest
        }
    }

    size_t announced = 0;
    try {
        for (;;) {
            if (stop.load(std::memory_order_relaxed)) break;
            size_t b = next.fetch_add(1);
            size_t upTo = std::min(b, blocks - 1);
            for (; announced <= upTo; ++announced)
                if (onStart) onStart(announced);
            if (b >= blocks) break;
            body(b);
        }
    } catch (...) {
        fail(std::current_exception());
    }
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

void runRowBands(int height, int parts, int threads, const std::function<void(int, int)>& body) {
    if (height <= 0) return;
    parts = std::clamp(parts, 1, height);
    runBlocks(size_t(parts), threads, [&](size_t b) {
        int y0 = int(int64_t(b) * height / parts);
        int y1 = int(int64_t(b + 1) * height / parts);
        if (y1 > y0) body(y0, y1);
    });
}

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

int blurReach(double sigma) {
    if (!(sigma > 0.0)) return 0;
    // The blur's kernel radius is ceil(sigma x 3.0349) for a tail of 0.01; a
    // couple of rows more keep the strips safe from rounding at that ceiling.
    const double r = std::ceil(double(float(sigma)) * 3.04) + 2.0;
    return r > 1e8 ? 100000000 : int(r);
}

int stripCount(int height, int reach, int threads) {
    if (threads <= 1 || height <= 0) return 1;
    // Each strip recomputes 2 x reach rows of overlap; keep that below about a
    // quarter of its own rows.
    const int64_t minRows = std::max<int64_t>(64, int64_t(reach) * 8);
    const int64_t fit = int64_t(height) / minRows;
    return int(std::clamp<int64_t>(fit, 1, int64_t(threads) * 2));
}

namespace {

// Rows [r0, r1) of plane 0 of `src` as a new single-plane image.
Image planeRows(const Image& src, int r0, int r1) {
    Image out(src.width, r1 - r0, 0);
    const size_t w = size_t(src.width);
    std::copy(src.data.begin() + ptrdiff_t(size_t(r0) * w), src.data.begin() + ptrdiff_t(size_t(r1) * w),
              out.data.begin());
    return out;
}

struct Band {
    int y0, y1; // rows kept
    int e0, e1; // rows computed
};

Band bandOf(size_t b, int strips, int height, int overlap) {
    Band s;
    s.y0 = int(int64_t(b) * height / strips);
    s.y1 = int(int64_t(b + 1) * height / strips);
    s.e0 = std::max(0, s.y0 - overlap);
    s.e1 = int(std::min<int64_t>(height, int64_t(s.y1) + overlap));
    return s;
}

} // namespace

void guidedFilterStrips(const Image& guide, Image& image, double radius, float eps, int strips, int threads,
                        const Progress& progress) {
    if (strips <= 1 || guide.height < 2 || !wholeImage(&guide) || image.channels != 1 ||
        !wholeImageOfSize(&image, guide.width, guide.height)) {
        guidedFilter(guide, image, radius, eps, progress);
        return;
    }
    strips = std::min(strips, guide.height);
    // Means of means: an output row depends on input rows up to twice the
    // blur reach away.
    const int overlap = 2 * blurReach(radius);
    const size_t w = size_t(guide.width);
    // Strips read the unfiltered input while others write their rows back.
    const Image input = image;
    runBlocks(
        size_t(strips), threads,
        [&](size_t b) {
            const Band s = bandOf(b, strips, guide.height, overlap);
            Image g = planeRows(guide, s.e0, s.e1);
            Image p = planeRows(input, s.e0, s.e1);
            guidedFilter(g, p, radius, eps);
            std::copy(p.data.begin() + ptrdiff_t(size_t(s.y0 - s.e0) * w),
                      p.data.begin() + ptrdiff_t(size_t(s.y1 - s.e0) * w),
                      image.data.begin() + ptrdiff_t(size_t(s.y0) * w));
        },
        [&](size_t b) {
            if (progress) progress(double(b) / double(strips));
        });
}

void localMeanStrips(Image& image, double radius, int strips, int threads) {
    if (strips <= 1 || image.height < 2 || image.channels != 1 || !wholeImage(&image)) {
        localMean(image, radius);
        return;
    }
    strips = std::min(strips, image.height);
    const int overlap = blurReach(radius);
    const size_t w = size_t(image.width);
    // Each strip reads only rows of the unfiltered input, so the input is
    // kept aside while the strips write their rows back.
    const Image input = image;
    runBlocks(size_t(strips), threads, [&](size_t b) {
        const Band s = bandOf(b, strips, input.height, overlap);
        Image p = planeRows(input, s.e0, s.e1);
        localMean(p, radius);
        std::copy(p.data.begin() + ptrdiff_t(size_t(s.y0 - s.e0) * w),
                  p.data.begin() + ptrdiff_t(size_t(s.y1 - s.e0) * w),
                  image.data.begin() + ptrdiff_t(size_t(s.y0) * w));
    });
}

} // namespace lve::detail
