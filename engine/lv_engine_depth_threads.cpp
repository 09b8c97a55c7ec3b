// Threading, histogram and scratch-memory helpers of the depth and warp code.
#include "lv_depth.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace lve::detail {

int workerCount(size_t samples) {
    // Below about half a million samples a pass takes well under a millisecond
    // and starting threads would cost more than it saves.
    constexpr size_t kSamplesPerThread = size_t(1) << 19;
    if (samples < 2 * kSamplesPerThread) return 1;
    unsigned hw = std::thread::hardware_concurrency();
    if (hw == 0) hw = 1;
    // At this point the quotient is at least 2. With 16 hardware threads, 3000000 samples give
    // 3000000 / 524288 = 5 threads.
    size_t n = std::min<size_t>({size_t(hw), size_t(8), samples / kSamplesPerThread});
    return int(std::max<size_t>(n, 1));
}

void runBlocks(size_t blocks, int threads, const std::function<void(size_t)>& body,
               const std::function<void(size_t)>& onStart) {
    if (blocks == 0) return;
    // Shared ticket counter: each fetch_add yields a different index, so no block runs twice. It
    // may run past blocks, which is how a thread learns that the work is used up.
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex failureLock;
    // Keeps only the first exception. Setting stop keeps threads from taking further blocks, but a
    // body already running is left to finish.
    auto fail = [&](std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(failureLock);
        if (!failure) failure = e;
        stop.store(true);
    };

    auto worker = [&]() {
        // An exception leaving a std::thread's function would terminate the program, so it is
        // stored for the calling thread instead.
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
    // The calling thread works too, so 8 threads and 3 blocks start only 2 extra ones.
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
            // Catches up on blocks that other threads took: with announced at 1 and b = 4, onStart
            // gets 1, 2, 3, 4 before body(4). Once b is past the end, the limit blocks - 1
            // announces whatever remains before the loop ends.
            size_t upTo = std::min(b, blocks - 1);
            for (; announced <= upTo; ++announced)
                if (onStart) onStart(announced);
            if (b >= blocks) break;
            body(b);
        }
    } catch (...) {
        fail(std::current_exception());
    }
    // The workers use this function's locals by reference, so all must end before it returns or
    // throws. After the joins, failure can be read without the lock.
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

void runRowBands(int height, int parts, int threads, const std::function<void(int, int)>& body) {
    if (height <= 0) return;
    parts = std::clamp(parts, 1, height);
    runBlocks(size_t(parts), threads, [&](size_t b) {
        // Neighbouring bands share a boundary, so no row is lost or repeated: height 10 in 4 parts
        // starts at 0, 2, 5, 7. The 64-bit product avoids int overflow.
        int y0 = int(int64_t(b) * height / parts);
        int y1 = int(int64_t(b + 1) * height / parts);
        if (y1 > y0) body(y0, y1);
    });
}

double histogramPercentile(const Histogram& hist, uint64_t target) {
    uint64_t running = 0;
    for (int k = 0; k < 1024; ++k) {
        running += hist[size_t(k)];
        // A target of 0 is met at bin 0, even by an empty histogram.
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
        // Each block counts into its own histogram, so no locking is needed.
        Histogram& h = partial[b];
        h.fill(0);
        // The first count % parts blocks take one extra sample: 10 samples in 4 parts give sizes
        // 3, 3, 2, 2.
        const size_t i0 = count / parts * b + std::min(b, count % parts);
        const size_t i1 = i0 + count / parts + (b < count % parts ? 1 : 0);
        for (size_t i = i0; i < i1; ++i) ++h[size_t(histogramBin(samples[i]))];
    });
    for (const Histogram& h : partial)
        for (size_t k = 0; k < hist.size(); ++k) hist[k] += h[k];
}

void* allocateScratch(size_t bytes) {
    constexpr size_t kHuge = size_t(2) << 20;
    // malloc(0) may return null, which would look like a failed allocation.
    if (bytes == 0) bytes = 1;
    if (bytes < 2 * kHuge) {
        void* p = std::malloc(bytes);
        if (!p) throw std::bad_alloc();
        return p;
    }
    // Without this check the rounding below could wrap to a small size.
    if (bytes > SIZE_MAX - kHuge) throw std::bad_alloc();
    const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge; // aligned_alloc wants a multiple
    void* p = std::aligned_alloc(kHuge, rounded);
    if (!p) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(p, rounded, MADV_HUGEPAGE); // a hint only; failure changes nothing but speed
#endif
    return p;
}

} // namespace lve::detail
