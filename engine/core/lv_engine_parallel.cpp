// Block, band and chunk runners over short-lived threads.
#include "lv_engine_parallel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

namespace lve::detail {

namespace {
std::atomic<int> forcedWorkers{0}; // 0: none (see WorkerCountOverride)
} // namespace

WorkerCountOverride::WorkerCountOverride(int threads)
    : previous_(forcedWorkers.exchange(std::clamp(threads, 1, 64))) {}

WorkerCountOverride::~WorkerCountOverride() {
    forcedWorkers.store(previous_);
}

int workerCount(size_t work, size_t workPerThread) {
    if (const int forced = forcedWorkers.load(std::memory_order_relaxed); forced > 0) return forced;
    constexpr unsigned kMaxThreads = 8;
    unsigned hw = std::thread::hardware_concurrency();
    hw = std::clamp(hw, 1u, kMaxThreads);
    const size_t wanted = work / std::max<size_t>(workPerThread, 1);
    return int(std::clamp<size_t>(wanted, 1, hw));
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
                const size_t b = next.fetch_add(1);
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
            const size_t b = next.fetch_add(1);
            const size_t upTo = std::min(b, blocks - 1);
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
        const int y0 = int(int64_t(b) * height / parts);
        const int y1 = int(int64_t(b + 1) * height / parts);
        if (y1 > y0) body(y0, y1);
    });
}

void forRowBands(int height, size_t work, const std::function<void(int, int)>& body) {
    if (height <= 0) return;
    const int threads = workerCount(work);
    if (threads <= 1) {
        body(0, height);
        return;
    }
    runRowBands(height, threads * 4, threads, body);
}

void runChunks(size_t count, size_t grain, int threads, const std::function<void(size_t, size_t)>& body,
               const std::function<void(size_t)>& finished) {
    if (count == 0) return;
    grain = std::max<size_t>(grain, 1);
    const size_t chunks = count / grain + (count % grain != 0 ? 1 : 0);
    std::atomic<size_t> done{0};
    const std::thread::id caller = std::this_thread::get_id();
    runBlocks(chunks, threads, [&](size_t c) {
        const size_t b = c * grain;
        const size_t e = std::min(count, b + std::min(grain, count - b));
        body(b, e);
        const size_t total = done.fetch_add(e - b, std::memory_order_acq_rel) + (e - b);
        if (finished && std::this_thread::get_id() == caller) finished(total);
    });
    if (finished) finished(count);
}

#if defined(__x86_64__) && defined(__GNUC__)
bool haveAvx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}

bool haveAvx2Fma() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return haveAvx2() && __builtin_cpu_supports("fma") != 0;
    }();
    return yes;
}
#endif

bool readAtInParallel(int fd, uint64_t pos, void* dst, size_t n, size_t piece) {
    std::atomic<bool> ok{true};
    runChunks(n, piece, workerCount(n / 4), [&](size_t b, size_t e) {
        uint8_t* out = static_cast<uint8_t*>(dst) + b;
        size_t left = e - b;
        off_t at = off_t(pos + b);
        while (left > 0 && ok.load(std::memory_order_relaxed)) {
            const ssize_t got = pread(fd, out, left, at);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ok.store(false);
                return;
            }
            out += got;
            left -= size_t(got);
            at += got;
        }
    });
    return ok.load();
}

} // namespace lve::detail
