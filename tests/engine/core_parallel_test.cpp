// The engine's shared plumbing: thread runners and huge-page buffers.
#include "lv_engine.h"
#include "lv_engine_buffers.h"
#include "lv_engine_parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using lve::detail::kHugePageBytes;

// The processors this process may run on: the hardware's thread count of the runners.
unsigned processorsAllowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return std::max(1u, std::thread::hardware_concurrency());
    return unsigned(CPU_COUNT(&set));
}

TEST(WorkerCount, GrowsWithTheWorkAndStaysWithinBounds) {
    struct Case {
        const char* name;
        size_t work, perThread;
        int least, most;
    };
    const unsigned hw = processorsAllowed();
    const int cap = int(std::min(hw, 8u));
    const Case kCases[] = {
        {"no work", 0, 1000, 1, 1},
        {"less than one thread's share", 999, 1000, 1, 1},
        {"two shares", 2000, 1000, std::min(2, cap), std::min(2, cap)},
        {"a huge amount", size_t(1) << 40, 1000, cap, cap},
        {"a zero share counts as one", 5, 0, std::min(5, cap), std::min(5, cap)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int n = lve::detail::workerCount(c.work, c.perThread);
        EXPECT_GE(n, c.least);
        EXPECT_LE(n, c.most);
    }
}

TEST(WorkerCount, ALimitCapsTheCountOnItsOwnThreadOnly) {
    const size_t huge = size_t(1) << 40;
    const int unlimited = lve::detail::workerCount(huge);
    {
        const lve::detail::WorkerCountLimit one(1);
        EXPECT_EQ(lve::detail::workerCount(huge), 1);
        {
            const lve::detail::WorkerCountLimit none(0); // no cap while it lasts
            EXPECT_EQ(lve::detail::workerCount(huge), unlimited);
        }
        EXPECT_EQ(lve::detail::workerCount(huge), 1); // the outer limit is back
        {
            // A forced count is capped too: the limit is what the caller can afford.
            const lve::detail::WorkerCountOverride eight(8);
            EXPECT_EQ(lve::detail::workerCount(huge), 1);
        }
        int elsewhere = 0;
        std::thread([&] { elsewhere = lve::detail::workerCount(huge); }).join();
        EXPECT_EQ(elsewhere, unlimited);
        // Passes run under the limit stay on the calling thread.
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<int> away{0};
        lve::detail::forRowBands(4000, huge, [&](int, int) {
            if (std::this_thread::get_id() != caller) ++away;
        });
        EXPECT_EQ(away.load(), 0);
    }
    EXPECT_EQ(lve::detail::workerCount(huge), unlimited);
}

TEST(WorkerCount, EveryCoreLiftsTheCapOfEightOnItsOwnThreadOnly) {
    const size_t huge = size_t(1) << 40;
    const unsigned hw = processorsAllowed();
    const int cap = int(std::min(hw, 8u)), all = int(std::min(hw, 64u));
    EXPECT_EQ(lve::detail::workerCount(huge), cap);
    {
        const lve::detail::EveryCore every;
        EXPECT_EQ(lve::detail::workerCount(huge), all);
        EXPECT_EQ(lve::detail::workerCount(0), 1); // little work still takes one thread
        {
            const lve::detail::WorkerCountLimit three(3); // a limit still caps it
            EXPECT_EQ(lve::detail::workerCount(huge), std::min(3, all));
        }
        { const lve::detail::EveryCore nested; }
        EXPECT_EQ(lve::detail::workerCount(huge), all); // a nested scope leaves the outer one
        int elsewhere = 0;
        std::thread([&] { elsewhere = lve::detail::workerCount(huge); }).join();
        EXPECT_EQ(elsewhere, cap);
    }
    EXPECT_EQ(lve::detail::workerCount(huge), cap);
}

TEST(WorkerCount, TakesOnlyTheProcessorsTheProcessMayRunOn) {
    // Confined to two of its processors (as by taskset), a pass of every core takes two threads:
    // more would only take turns on them.
    cpu_set_t before;
    CPU_ZERO(&before);
    ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
    if (CPU_COUNT(&before) < 3) GTEST_SKIP() << "fewer than three processors to confine the test to two of";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu)
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &two);
            ++kept;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof(two), &two), 0);
    const size_t huge = size_t(1) << 40;
    const int plain = lve::detail::workerCount(huge);
    int every = 0;
    {
        const lve::detail::EveryCore all;
        every = lve::detail::workerCount(huge);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(before), &before), 0);
    EXPECT_EQ(plain, 2);
    EXPECT_EQ(every, 2);
    // And all of them again once the process may run on every one.
    const lve::detail::EveryCore all;
    EXPECT_EQ(lve::detail::workerCount(huge), std::min(CPU_COUNT(&before), 64));
}

TEST(RunChunks, EveryItemOnceAndProgressOnTheCallingThread) {
    struct Case {
        const char* name;
        size_t count, grain;
        int threads;
    };
    const Case kCases[] = {
        {"one thread", 1000, 64, 1},
        {"several threads, uneven last chunk", 1000, 64, 4},
        {"grain larger than the count", 10, 100, 4},
        {"grain 0 reads as 1", 7, 0, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::atomic<int>> hits(c.count);
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<size_t> reported;
        lve::detail::runChunks(
            c.count, c.grain, c.threads,
            [&](size_t b, size_t e) {
                ASSERT_LT(b, e);
                ASSERT_LE(e, c.count);
                for (size_t i = b; i < e; ++i) hits[i].fetch_add(1);
            },
            [&](size_t done) {
                EXPECT_EQ(std::this_thread::get_id(), caller);
                reported.push_back(done);
            });
        for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(hits[i].load(), 1) << i;
        ASSERT_FALSE(reported.empty());
        EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
        EXPECT_EQ(reported.back(), c.count);
    }
    int calls = 0;
    lve::detail::runChunks(
        0, 8, 4, [&](size_t, size_t) { ++calls; }, [&](size_t) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(RunChunks, ExceptionsReachTheCaller) {
    EXPECT_THROW(lve::detail::runChunks(100, 1, 4,
                                        [](size_t b, size_t) {
                                            if (b == 42) throw std::runtime_error("chunk");
                                        }),
                 std::runtime_error);
}

// The workers are kept between calls: calls from many threads at once, calls
// made from inside a block, and a failing block must neither lose a piece nor
// hang, and a long run of calls must not start a thread per call.
TEST(RunBlocks, NestedAndConcurrentCallsDoEveryBlockOnce) {
    constexpr size_t kOuter = 16, kInner = 32;
    auto nested = [&](std::vector<std::atomic<int>>& hits) {
        lve::detail::runBlocks(kOuter, 8, [&](size_t o) {
            lve::detail::runBlocks(kInner, 8, [&](size_t i) { hits[o * kInner + i].fetch_add(1); });
        });
    };
    constexpr int kCallers = 6;
    std::vector<std::vector<std::atomic<int>>> hits(kCallers);
    for (auto& h : hits) h = std::vector<std::atomic<int>>(kOuter * kInner);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < 20; ++round) nested(hits[size_t(c)]);
        });
    for (std::thread& t : callers) t.join();
    for (int c = 0; c < kCallers; ++c)
        for (size_t i = 0; i < kOuter * kInner; ++i)
            ASSERT_EQ(hits[size_t(c)][i].load(), 20) << c << " " << i;
}

TEST(RunBlocks, AFailingInnerBlockReachesTheOuterCallerAndLaterCallsStillRun) {
    EXPECT_THROW(lve::detail::runBlocks(8, 8,
                                        [](size_t o) {
                                            lve::detail::runBlocks(8, 8, [o](size_t i) {
                                                if (o == 3 && i == 5) throw std::runtime_error("block");
                                            });
                                        }),
                 std::runtime_error);
    std::atomic<int> done{0};
    lve::detail::runBlocks(100, 8, [&](size_t) { done.fetch_add(1); });
    EXPECT_EQ(done.load(), 100);
}

TEST(RunBlocks, ManyCallsReuseTheSameWorkers) {
    std::mutex lock;
    std::vector<pid_t> seen; // kernel thread ids: unlike std::thread ids, not reused at once
    for (int call = 0; call < 200; ++call)
        lve::detail::runBlocks(8, 4, [&](size_t) {
            std::this_thread::sleep_for(std::chrono::microseconds(50)); // let every worker take a block
            std::lock_guard<std::mutex> guard(lock);
            const pid_t tid = pid_t(syscall(SYS_gettid));
            if (std::find(seen.begin(), seen.end(), tid) == seen.end()) seen.push_back(tid);
        });
    // The caller plus the kept workers: far fewer than the 600 threads a start per call would show.
    EXPECT_GE(seen.size(), 2u);
    EXPECT_LE(seen.size(), 65u);
}

// The main work runs on the calling thread (where progress is reported) whatever the number of side
// pieces; every side runs once, on another thread while a worker is free; a main work spread over the
// workers itself still does every piece; a failing side or main reaches the caller.
TEST(RunBeside, MainOnTheCallingThreadAndEverySideOnce) {
    const std::thread::id caller = std::this_thread::get_id();
    for (const size_t sides : {size_t(0), size_t(1), size_t(2), size_t(5)}) {
        SCOPED_TRACE(sides);
        for (int round = 0; round < 20; ++round) {
            std::atomic<int> mainRuns{0}, innerDone{0};
            bool mainOnCaller = false;
            std::vector<std::atomic<int>> sideRuns(sides);
            lve::detail::runBeside(
                [&] {
                    mainRuns.fetch_add(1);
                    mainOnCaller = std::this_thread::get_id() == caller;
                    lve::detail::runBlocks(64, 8, [&](size_t) { innerDone.fetch_add(1); });
                },
                sides, [&](size_t k) { sideRuns[k].fetch_add(1); });
            EXPECT_EQ(mainRuns.load(), 1);
            EXPECT_TRUE(mainOnCaller);
            EXPECT_EQ(innerDone.load(), 64);
            for (size_t k = 0; k < sides; ++k) EXPECT_EQ(sideRuns[k].load(), 1) << k;
        }
    }
    EXPECT_THROW(lve::detail::runBeside([] {}, 2,
                                        [](size_t k) {
                                            if (k == 1) throw std::runtime_error("side");
                                        }),
                 std::runtime_error);
    EXPECT_THROW(lve::detail::runBeside([] { throw std::runtime_error("main"); }, 2, [](size_t) {}),
                 std::runtime_error);
}

TEST(RowBands, CoverEveryRowOnceInWholeBands) {
    struct Case {
        const char* name;
        int height, parts, threads;
    };
    const Case kCases[] = {
        {"more parts than rows", 5, 16, 4},
        {"even split", 64, 8, 4},
        {"uneven split", 101, 7, 3},
        {"single thread", 30, 4, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<int> hits(size_t(c.height), 0);
        std::mutex lock;
        lve::detail::runRowBands(c.height, c.parts, c.threads, [&](int y0, int y1) {
            ASSERT_LT(y0, y1);
            std::lock_guard<std::mutex> guard(lock);
            for (int y = y0; y < y1; ++y) ++hits[size_t(y)];
        });
        EXPECT_EQ(hits, std::vector<int>(size_t(c.height), 1));
    }
    for (size_t work : {size_t(10), size_t(1) << 30}) {
        SCOPED_TRACE(work);
        std::vector<int> hits(200, 0);
        std::mutex lock;
        lve::detail::forRowBands(200, work, [&](int y0, int y1) {
            std::lock_guard<std::mutex> guard(lock);
            for (int y = y0; y < y1; ++y) ++hits[size_t(y)];
        });
        EXPECT_EQ(hits, std::vector<int>(200, 1));
    }
    int calls = 0;
    lve::detail::forRowBands(0, 1000, [&](int, int) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(ScratchArray, SizesAlignmentAndMoves) {
    struct Case {
        const char* name;
        size_t count;
        bool hugeAligned;
    };
    const Case kCases[] = {
        {"empty", 0, false},
        {"small", 100, false},
        {"just below a mapped block", kHugePageBytes / sizeof(float) * 2 - 1, false},
        {"plane-sized", size_t(3) << 20, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::detail::ScratchArray<float> a(c.count);
        ASSERT_NE(a.get(), nullptr);
        EXPECT_EQ(a.size(), c.count);
        if (c.hugeAligned) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(a.get()) % kHugePageBytes, 0u);
        }
        for (size_t i = 0; i < c.count; ++i) a[i] = float(i);
        if (c.count > 0) {
            EXPECT_EQ(a[c.count - 1], float(c.count - 1));
        }
        // Moving hands the memory over and leaves the source empty.
        float* const memory = a.get();
        lve::detail::ScratchArray<float> b = std::move(a);
        EXPECT_EQ(b.get(), memory);
        EXPECT_EQ(b.size(), c.count);
        EXPECT_EQ(a.get(), nullptr);
        lve::detail::ScratchArray<float> d(3);
        d = std::move(b);
        EXPECT_EQ(d.get(), memory);
    }
    EXPECT_THROW(lve::detail::ScratchArray<uint64_t>(SIZE_MAX / 4), std::bad_alloc);
}

TEST(HugePageVectors, AssignAndResizeKeepVectorSemantics) {
    std::vector<float> v = {1.0f, 2.0f, 3.0f};
    lve::detail::resizeOnHugePages(v, size_t(3) << 20); // grows: values kept, new ones zero
    ASSERT_EQ(v.size(), size_t(3) << 20);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[2], 3.0f);
    EXPECT_EQ(v[3], 0.0f);
    EXPECT_EQ(v.back(), 0.0f);
    lve::detail::resizeOnHugePages(v, 2); // shrinks in place
    EXPECT_EQ(v, (std::vector<float>{1.0f, 2.0f}));

    lve::detail::assignOnHugePages(v, size_t(2) << 20, 0.5f);
    ASSERT_EQ(v.size(), size_t(2) << 20);
    EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](float x) { return x == 0.5f; }));
    const float src[4] = {4.0f, 5.0f, 6.0f, 7.0f};
    lve::detail::assignOnHugePages(v, src, src + 4);
    EXPECT_EQ(v, (std::vector<float>{4.0f, 5.0f, 6.0f, 7.0f}));
}

// Above the prefault size the fresh storage is faulted in on several threads before it is written:
// nothing of that shows, whatever the size and the thread count.
TEST(HugePageVectors, PrefaultedStorageHoldsExactlyWhatWasWritten) {
    const size_t big = lve::detail::kPrefaultFromBytes / sizeof(float) + 12345; // odd pages at the end
    std::vector<float> src(big);
    for (size_t i = 0; i < big; ++i) src[i] = float(i % 9973);
    for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        const lve::detail::WorkerCountOverride limit(threads);
        std::vector<float> filled;
        lve::detail::assignOnHugePages(filled, big, 0.25f);
        EXPECT_EQ(filled.size(), big);
        EXPECT_TRUE(std::all_of(filled.begin(), filled.end(), [](float x) { return x == 0.25f; }));
        std::vector<float> copied;
        lve::detail::assignOnHugePages(copied, src.data(), src.data() + src.size());
        EXPECT_TRUE(copied == src);
        // Copied again into storage of the very size: in place, in parts on several threads.
        const std::vector<float> other(src.rbegin(), src.rend());
        const float* storage = copied.data();
        lve::detail::assignOnHugePages(copied, other.data(), other.data() + other.size());
        EXPECT_EQ(copied.data(), storage);
        EXPECT_TRUE(copied == other);
        std::vector<float> grown(src.begin(), src.begin() + 1000);
        lve::detail::resizeOnHugePages(grown, big);
        EXPECT_TRUE(std::equal(grown.begin(), grown.begin() + 1000, src.begin()));
        EXPECT_TRUE(std::all_of(grown.begin() + 1000, grown.end(), [](float x) { return x == 0.0f; }));
        lve::detail::ScratchArray<float> scratch(big);
        for (size_t i = 0; i < big; ++i) scratch[i] = src[i];
        EXPECT_TRUE(std::equal(src.begin(), src.end(), scratch.get()));
        // Faulted in later, a piece at a time, partly after it was written.
        lve::detail::ScratchArray<float> later(big, lve::detail::Prefault::Later);
        const size_t half = big / 2;
        for (size_t i = 0; i < half; ++i) later[i] = src[i];
        lve::detail::prefaultPagesHere(later.get(), big * sizeof(float));
        for (size_t i = half; i < big; ++i) later[i] = src[i];
        EXPECT_TRUE(std::equal(src.begin(), src.end(), later.get()));
    }
    // Odd and empty ranges are only hints and never harm the memory.
    std::vector<char> bytes(lve::detail::kPrefaultFromBytes + 3, 'x');
    lve::detail::prefaultPages(bytes.data() + 1, bytes.size() - 1);
    lve::detail::prefaultPages(bytes.data(), 10);
    lve::detail::prefaultPages(nullptr, lve::detail::kPrefaultFromBytes * 2);
    lve::detail::prefaultPagesHere(bytes.data() + 1, bytes.size() - 1);
    lve::detail::prefaultPagesHere(bytes.data(), 10);
    lve::detail::prefaultPagesHere(nullptr, 1 << 22);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char ch) { return ch == 'x'; }));
}

// Planes resized side by side end as each would alone: kept values first, zeros after, longer ones
// cut, a plane of the size untouched, null ones skipped; whatever the thread count.
TEST(HugePageVectors, PlanesResizedTogetherMatchEachResizedAlone) {
    const size_t big = lve::detail::kPrefaultFromBytes / sizeof(float) + 777;
    std::vector<float> start(big + 50);
    for (size_t i = 0; i < start.size(); ++i) start[i] = float(i % 4093) + 0.5f;
    const size_t sizes[] = {0, 1000, big, big + 50}; // empty, shorter, the size, longer
    for (const int threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        const lve::detail::WorkerCountOverride limit(threads);
        std::vector<float> planes[std::size(sizes)], alone[std::size(sizes)];
        for (size_t k = 0; k < std::size(sizes); ++k) {
            planes[k].assign(start.begin(), start.begin() + std::ptrdiff_t(sizes[k]));
            alone[k] = planes[k];
            alone[k].resize(big);
        }
        const float* same = planes[2].data();
        lve::detail::resizePlanesOnHugePages({&planes[0], nullptr, &planes[1], &planes[2], &planes[3]}, big);
        for (size_t k = 0; k < std::size(sizes); ++k) EXPECT_TRUE(planes[k] == alone[k]) << "plane " << k;
        EXPECT_EQ(planes[2].data(), same);
    }
    std::vector<float> small = {1.0f, 2.0f}, other;
    lve::detail::resizePlanesOnHugePages({&small, &other}, 5);
    EXPECT_EQ(small, (std::vector<float>{1.0f, 2.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(other, std::vector<float>(5, 0.0f));
}

TEST(ImageRecord, LargeImagesStartZeroed) {
    // Large enough that the samples are faulted in on several threads first.
    const lve::Image img(2100, 1000, 1);
    ASSERT_EQ(img.data.size(), size_t(2100) * 1000 * 3);
    EXPECT_TRUE(std::all_of(img.data.begin(), img.data.end(), [](float v) { return v == 0.0f; }));
}

} // namespace
