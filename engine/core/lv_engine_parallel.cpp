// Block, band and chunk runners over threads kept for the program's run.
#include "lv_engine_parallel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace lve::detail {

namespace {
std::atomic<int> forcedWorkers{0};   // 0: none (see WorkerCountOverride)
thread_local int limitedWorkers = 0; // 0: none (see WorkerCountLimit)
thread_local bool everyCore = false; // see EveryCore
} // namespace

EveryCore::EveryCore() : previous_(everyCore) {
    everyCore = true;
}

EveryCore::~EveryCore() {
    everyCore = previous_;
}

WorkerCountLimit::WorkerCountLimit(int threads) : previous_(limitedWorkers) {
    limitedWorkers = threads > 0 ? threads : 0;
}

WorkerCountLimit::~WorkerCountLimit() {
    limitedWorkers = previous_;
}

WorkerCountOverride::WorkerCountOverride(int threads)
    : previous_(forcedWorkers.exchange(std::clamp(threads, 1, 64))) {}

WorkerCountOverride::~WorkerCountOverride() {
    forcedWorkers.store(previous_);
}

namespace {
// The processors this process may run on: fewer than the machine has when it is confined to some
// of them (taskset, a container's CPU set). More threads than those only take turns on them, and
// a pass then waits for whichever piece had to give up its processor. (Asked every time: the mask
// may change while the program runs, and the call costs far less than a pass.)
unsigned processorsToRunOn() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    return std::max(std::thread::hardware_concurrency(), 1u);
}

int unlimitedWorkerCount(size_t work, size_t workPerThread) {
    if (const int forced = forcedWorkers.load(std::memory_order_relaxed); forced > 0) return forced;
    // Eight unless the caller asked for every core (EveryCore).
    constexpr unsigned kMaxThreads = 8, kMaxEveryCore = 64;
    unsigned hw = processorsToRunOn();
    hw = std::clamp(hw, 1u, everyCore ? kMaxEveryCore : kMaxThreads);
    const size_t wanted = work / std::max<size_t>(workPerThread, 1);
    return int(std::clamp<size_t>(wanted, 1, hw));
}
} // namespace

int workerCount(size_t work, size_t workPerThread) {
    const int count = unlimitedWorkerCount(work, workPerThread);
    return limitedWorkers > 0 ? std::min(count, limitedWorkers) : count;
}

namespace {

// One call's blocks, shared by the calling thread and the kept workers that
// joined it. Lives on the caller's stack: the caller takes it off the queue
// and waits until no worker is inside before it returns.
struct Job {
    size_t blocks = 0;
    const std::function<void(size_t)>* body = nullptr;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex failureLock;
    size_t wanted = 0; // workers asked for (guarded by the pool's lock)
    size_t joined = 0; // workers that took the job (same)
    size_t inside = 0; // workers still running its blocks (same)

    void fail(std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(failureLock);
        if (!failure) failure = e;
        stop.store(true);
    }

    // Takes blocks until none is left; the workers' share of the call.
    void work() {
        try {
            for (;;) {
                if (stop.load(std::memory_order_relaxed)) return;
                const size_t b = next.fetch_add(1);
                if (b >= blocks) return;
                (*body)(b);
            }
        } catch (...) {
            fail(std::current_exception());
        }
    }
};

// Threads kept for the whole run of the program. Starting threads for every
// parallel section cost more than many sections' work: each start maps a
// stack (fresh pages, cleared by the kernel) and a 24 MP pass has dozens of
// sections. Workers wait for jobs; a job is offered to as many workers as its
// caller asked for, and callers never wait for a worker to become free: the
// calling thread always works too, so nested and concurrent calls cannot
// starve each other. The pool only grows (up to kMaxThreads) when a call finds
// fewer idle workers than it wants.
class Pool {
public:
    static Pool& instance() {
        // Never destroyed: workers may still sleep in wait() while the program
        // ends, and destroying their lock under them would be undefined.
        static Pool* pool = new Pool;
        return *pool;
    }

    // Offers the job to up to job.wanted workers (fewer when the system
    // refuses threads).
    void offer(Job& job) {
        std::lock_guard<std::mutex> lock(lock_);
        queue_.push_back(&job);
        size_t idle = idle_;
        while (idle < job.wanted && workers_ < kMaxThreads) {
            try {
                std::thread(&Pool::serve, this).detach();
            } catch (const std::system_error&) {
                break; // fewer threads than hoped: the calling thread does the rest
            }
            ++workers_;
            ++idle_; // counted idle until it first looks at the queue
            ++idle;
        }
        if (job.wanted == 1)
            wake_.notify_one();
        else
            wake_.notify_all();
    }

    // Takes the job off the queue (no late worker joins it) and waits until
    // every worker that joined has left it.
    void retire(Job& job) {
        std::unique_lock<std::mutex> lock(lock_);
        removeFromQueue(&job);
        left_.wait(lock, [&] { return job.inside == 0; });
    }

private:
    static constexpr size_t kMaxThreads = 64;

    void removeFromQueue(Job* job) {
        for (auto it = queue_.begin(); it != queue_.end(); ++it)
            if (*it == job) {
                queue_.erase(it);
                return;
            }
    }

    void serve() {
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
            Job* job = queue_.front();
            ++job->joined;
            ++job->inside;
            if (job->joined >= job->wanted) queue_.pop_front();
            --idle_;
            lock.unlock();
            job->work();
            lock.lock();
            ++idle_;
            if (--job->inside == 0) left_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_; // a job was queued
    std::condition_variable left_; // a worker left a job
    std::deque<Job*> queue_;
    size_t workers_ = 0;
    size_t idle_ = 0;
};

} // namespace

void runBlocks(size_t blocks, int threads, const std::function<void(size_t)>& body,
               const std::function<void(size_t)>& onStart) {
    if (blocks == 0) return;
    Job job;
    job.blocks = blocks;
    job.body = &body;
    job.wanted = threads > 1 ? std::min(size_t(threads - 1), blocks - 1) : 0;
    if (job.wanted > 0) Pool::instance().offer(job);

    size_t announced = 0;
    try {
        for (;;) {
            if (job.stop.load(std::memory_order_relaxed)) break;
            const size_t b = job.next.fetch_add(1);
            const size_t upTo = std::min(b, blocks - 1);
            for (; announced <= upTo; ++announced)
                if (onStart) onStart(announced);
            if (b >= blocks) break;
            body(b);
        }
    } catch (...) {
        job.fail(std::current_exception());
    }
    if (job.wanted > 0) Pool::instance().retire(job);
    if (job.failure) std::rethrow_exception(job.failure);
}

void runBeside(const std::function<void()>& main, size_t sides, const std::function<void(size_t)>& side) {
    if (sides == 0) return main();
    // One block more than sides: the calling thread's first block is main, every other block takes the
    // next side. When the workers take every block first, main runs once they are done.
    const std::thread::id caller = std::this_thread::get_id();
    bool mainRun = false; // read and written on the calling thread only
    std::atomic<size_t> nextSide{0};
    runBlocks(sides + 1, int(std::min<size_t>(sides + 1, 64)), [&](size_t) {
        if (!mainRun && std::this_thread::get_id() == caller) {
            mainRun = true;
            main();
            return;
        }
        const size_t k = nextSide.fetch_add(1);
        if (k < sides) side(k);
    });
    if (!mainRun) main();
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

bool haveAvx512Vl() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return haveAvx2Fma() && __builtin_cpu_supports("avx512f") != 0 &&
               __builtin_cpu_supports("avx512vl") != 0;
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
