// Large blocks kept for reuse: containers of image size get the memory an earlier one gave back,
// kept memory never makes the program hold more than it has needed at once, and blocks are never
// shared between owners.
#include "lv_engine_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using lve::detail::largeBlockStats;
using lve::detail::LargeBlockStats;

constexpr size_t kMiB = size_t(1) << 20;

void expectWithinMost(const LargeBlockStats& s) {
    EXPECT_LE(s.inUse + s.kept, s.mostInUse) << "in use " << s.inUse << ", kept " << s.kept;
}

TEST(LargeBlocks, AFreedPlaneServesTheNextOneThatFits) {
    lve::detail::releaseKeptBlocks();
    const size_t count = 40 * kMiB / sizeof(float);
    uintptr_t first = 0; // an address only: the plane is gone when it is compared
    {
        std::vector<float> plane(count, 7.0f);
        first = reinterpret_cast<uintptr_t>(plane.data());
        EXPECT_EQ(first % (2 * kMiB), 0u);
    }
    const LargeBlockStats before = largeBlockStats();
    EXPECT_GE(before.kept, 40 * kMiB);
    {
        // The same size again, and two smaller ones cut from the same kept range: no fresh mapping,
        // and the standard container still starts its items at zero.
        std::vector<float> again(count);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(again.data()), first);
        EXPECT_TRUE(again.front() == 0.0f && again[count / 2] == 0.0f && again.back() == 0.0f);
    }
    {
        std::vector<uint8_t> a(16 * kMiB), b(12 * kMiB);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data()), first);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data()), first + 16 * kMiB);
        // Arrays with new[] and an unsized delete[] take part too.
        char* raw = new char[12 * kMiB];
        raw[0] = raw[12 * kMiB - 1] = 'x';
        delete[] raw;
    }
    EXPECT_EQ(largeBlockStats().mappings, before.mappings);
    expectWithinMost(largeBlockStats());
}

// A block released to the system is not kept: the kept memory stays what it was, and a pointer that
// is no large block is not taken.
TEST(LargeBlocks, AReleasedBlockGoesBackToTheSystem) {
    lve::detail::releaseKeptBlocks();
    void* block = lve::detail::takeLargeBlock(24 * kMiB);
    ASSERT_NE(block, nullptr);
    static_cast<char*>(block)[0] = 1;
    const LargeBlockStats held = largeBlockStats();
    EXPECT_TRUE(lve::detail::releaseLargeBlock(block));
    const LargeBlockStats after = largeBlockStats();
    EXPECT_EQ(after.kept, held.kept);
    EXPECT_EQ(after.inUse + 24 * kMiB, held.inUse);
    EXPECT_FALSE(lve::detail::releaseLargeBlock(block));
    int onTheStack = 0;
    EXPECT_FALSE(lve::detail::releaseLargeBlock(&onTheStack));
    EXPECT_FALSE(lve::detail::releaseLargeBlock(nullptr));
}

// While memory is given back, a freed block is not kept (and a block freed before stays kept);
// switched off, or once the scope has ended, freed blocks are kept again.
TEST(LargeBlocks, WhileGivingBackAFreedBlockIsNotKept) {
    struct Case {
        const char* name;
        bool givingBack;
        size_t keptMore; // what freeing the plane adds to the kept memory
    };
    const Case kCases[] = {{"giving back", true, 0}, {"switched off", false, 40 * kMiB}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::detail::releaseKeptBlocks();
        auto earlier = std::make_unique<std::vector<float>>(24 * kMiB / sizeof(float), 1.0f);
        auto plane = std::make_unique<std::vector<float>>(40 * kMiB / sizeof(float), 2.0f);
        earlier.reset();
        const LargeBlockStats before = largeBlockStats();
        EXPECT_GE(before.kept, 24 * kMiB);
        {
            const lve::detail::GiveBackFreedBlocks giving(c.givingBack);
            plane.reset();
            const LargeBlockStats after = largeBlockStats();
            EXPECT_EQ(after.kept, before.kept + c.keptMore) << "the block freed before stays kept";
            EXPECT_EQ(after.inUse + 40 * kMiB, before.inUse);
        }
        // Past the scope a freed block is kept again.
        const size_t kept = largeBlockStats().kept;
        { std::vector<float> again(16 * kMiB / sizeof(float), 3.0f); }
        EXPECT_EQ(largeBlockStats().kept, kept);
        { std::vector<float> larger(64 * kMiB / sizeof(float), 4.0f); }
        EXPECT_GE(largeBlockStats().kept, 64 * kMiB);
        expectWithinMost(largeBlockStats());
    }
}

TEST(LargeBlocks, KeptMemoryNeverRaisesTheMostInUse) {
    std::mt19937 rng(11);
    // Arrays left unwritten: the book-keeping is under test, not the memory.
    std::vector<std::unique_ptr<uint8_t[]>> held;
    for (int step = 0; step < 300; ++step) {
        if (held.empty() || rng() % 3 != 0) {
            const size_t bytes = (8 + rng() % 120) * kMiB + rng() % 4096;
            held.emplace_back(new uint8_t[bytes]);
            *static_cast<volatile uint8_t*>(held.back().get()) = 1;
        } else {
            held.erase(held.begin() + std::ptrdiff_t(rng() % held.size()));
        }
        if (held.size() > 6) held.erase(held.begin());
        const LargeBlockStats s = largeBlockStats();
        expectWithinMost(s);
        if (HasFailure()) return;
    }
    // A request larger than any kept range maps a fresh block: kept memory goes back first.
    held.clear();
    const LargeBlockStats idle = largeBlockStats();
    const std::unique_ptr<uint8_t[]> huge(new uint8_t[idle.mostInUse + 64 * kMiB]);
    *static_cast<volatile uint8_t*>(huge.get()) = 1; // used, so the allocation stays
    const LargeBlockStats after = largeBlockStats();
    EXPECT_EQ(after.kept, 0u);
    EXPECT_EQ(after.mostInUse, after.inUse);
    expectWithinMost(after);
}

// Kept ranges too small each for a request make it together: their pages (marked here with the
// piece they came from) move into the new block, and only what they fall short of is fresh memory.
TEST(LargeBlocks, KeptPiecesTogetherServeALargerRequest) {
    struct Case {
        size_t first, second, request; // MiB
    };
    const Case cases[] = {{24, 40, 64}, {24, 40, 48}, {16, 24, 56}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " + " << c.second << " MiB -> " << c.request << " MiB");
        lve::detail::releaseKeptBlocks();
        void* a = lve::detail::takeLargeBlock(c.first * kMiB);
        void* apart = lve::detail::takeLargeBlock(8 * kMiB); // keeps the two from merging
        void* b = lve::detail::takeLargeBlock(c.second * kMiB);
        ASSERT_TRUE(a && apart && b);
        std::fill_n(static_cast<uint8_t*>(a), c.first * kMiB, uint8_t(1));
        std::fill_n(static_cast<uint8_t*>(b), c.second * kMiB, uint8_t(2));
        EXPECT_TRUE(lve::detail::returnLargeBlock(a));
        EXPECT_TRUE(lve::detail::returnLargeBlock(b));
        const LargeBlockStats before = largeBlockStats();
        auto* joined = static_cast<uint8_t*>(lve::detail::takeLargeBlock(c.request * kMiB));
        ASSERT_NE(joined, nullptr);
        const LargeBlockStats after = largeBlockStats();
        const size_t kept = c.first + c.second;
        const size_t fresh = c.request > kept ? c.request - kept : 0;
        EXPECT_EQ(after.freshBytes - before.freshBytes, fresh * kMiB);
        // The larger piece first, then the front of the other; a fresh rest reads as zero.
        size_t at = 0;
        const auto expectRun = [&](size_t mib, uint8_t value) {
            const size_t end = std::min(c.request, at + mib) * kMiB;
            size_t wrong = 0;
            for (size_t i = at * kMiB; i < end; i += 4096) wrong += joined[i] != value;
            EXPECT_EQ(wrong, 0u) << "value " << int(value) << " from " << at << " MiB";
            at = std::min(c.request, at + mib);
        };
        expectRun(std::max(c.first, c.second), c.first > c.second ? 1 : 2);
        expectRun(std::min(c.first, c.second), c.first > c.second ? 2 : 1);
        expectRun(fresh, 0);
        EXPECT_EQ(after.kept, (kept > c.request ? kept - c.request : 0) * kMiB);
        expectWithinMost(after);
        EXPECT_TRUE(lve::detail::returnLargeBlock(joined));
        EXPECT_TRUE(lve::detail::returnLargeBlock(apart));
    }
}

TEST(LargeBlocks, BlocksAreNeverSharedBetweenThreads) {
    std::atomic<int> damaged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &damaged] {
            std::mt19937 rng(unsigned(t) * 7919u + 1u);
            for (int i = 0; i < 40; ++i) {
                const size_t bytes = (8 + rng() % 40) * kMiB;
                // One byte in every page marks the owner.
                const std::unique_ptr<uint8_t[]> block(new uint8_t[bytes]);
                for (size_t at = 0; at < bytes; at += 4096) block[at] = uint8_t(t + 1);
                std::this_thread::yield();
                for (size_t at = 0; at < bytes; at += 4096)
                    if (block[at] != uint8_t(t + 1)) ++damaged;
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(damaged.load(), 0);
    expectWithinMost(largeBlockStats());
}

TEST(LargeBlocks, ReadiedMemoryServesTheWorkThatFollows) {
    // Readied with its pages faulted in on a thread of its own, or only mapped.
    const struct {
        const char* way;
        void (*ready)(size_t) noexcept;
    } ways[] = {{"warmed", lve::detail::warmLargeBlocks}, {"reserved", lve::detail::reserveLargeBlocks}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        lve::detail::releaseKeptBlocks();
        const LargeBlockStats start = largeBlockStats();
        const size_t want = start.inUse + 96 * kMiB;
        way.ready(want);
        const LargeBlockStats warmed = largeBlockStats();
        EXPECT_GE(warmed.inUse + warmed.kept, want);
        expectWithinMost(warmed);
        // Enough already: nothing more is mapped.
        way.ready(want);
        EXPECT_EQ(largeBlockStats().mappings, warmed.mappings);
        {
            // Taken while its pages may still be faulted in: what is written is what is read.
            std::vector<float> a(40 * kMiB / sizeof(float), 1.5f), b(48 * kMiB / sizeof(float), 2.5f);
            EXPECT_EQ(largeBlockStats().mappings, warmed.mappings);
            EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](float v) { return v == 1.5f; }));
            EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](float v) { return v == 2.5f; }));
        }
        expectWithinMost(largeBlockStats());
    }
}

TEST(LargeBlocks, ReservingLeavesKeptBlocksToServe) {
    lve::detail::releaseKeptBlocks();
    { std::vector<float> freed(40 * kMiB / sizeof(float), 1.0f); }
    const LargeBlockStats before = largeBlockStats();
    ASSERT_GT(before.kept, 0u);
    // Far more than is kept: still nothing is mapped beside the kept block, which serves the next
    // request that fits as it would have.
    lve::detail::reserveLargeBlocks(before.inUse + before.kept + 256 * kMiB);
    EXPECT_EQ(largeBlockStats().mappings, before.mappings);
    EXPECT_EQ(largeBlockStats().kept, before.kept);
    std::vector<float> again(40 * kMiB / sizeof(float), 2.0f);
    EXPECT_EQ(largeBlockStats().mappings, before.mappings);
    EXPECT_TRUE(std::all_of(again.begin(), again.end(), [](float v) { return v == 2.0f; }));
    expectWithinMost(largeBlockStats());
}

TEST(LargeBlocks, OtherPointersAreNotTakenBack) {
    void* small = std::malloc(64);
    void* aligned = std::aligned_alloc(2 * kMiB, 2 * kMiB);
    ASSERT_TRUE(small && aligned);
    EXPECT_FALSE(lve::detail::returnLargeBlock(small));
    EXPECT_FALSE(lve::detail::returnLargeBlock(aligned));
    EXPECT_FALSE(lve::detail::returnLargeBlock(nullptr));
    std::free(small);
    std::free(aligned);
    void* block = lve::detail::takeLargeBlock(3 * kMiB);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(lve::detail::returnLargeBlock(block));
    EXPECT_FALSE(lve::detail::returnLargeBlock(block)); // already back
    EXPECT_EQ(lve::detail::takeLargeBlock(SIZE_MAX - 1), nullptr);
}

// The flags the kernel shows for the mapping that holds `p` ("VmFlags" in /proc/self/smaps); empty
// when no mapping holds it.
std::string mappingFlags(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        uintptr_t from = 0, to = 0;
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " ", &from, &to) == 2 &&
            line.find(':') > line.find('-')) {
            inside = from <= at && at < to;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line.substr(8) + " ";
        }
    }
    return {};
}

// Advised huge pages ("hg") make a fresh block's first touch wait while the kernel compacts memory
// whenever no free 2 MiB run is left: large blocks are aligned for huge pages but never advised.
TEST(LargeBlocks, FreshBlocksAreNotAdvisedForHugePages) {
    lve::detail::releaseKeptBlocks();
    void* taken = lve::detail::takeLargeBlock(24 * kMiB);
    ASSERT_NE(taken, nullptr);
    std::vector<float> plane(40 * kMiB / sizeof(float), 1.0f);
    for (const void* p : {static_cast<const void*>(taken), static_cast<const void*>(plane.data())}) {
        const std::string flags = mappingFlags(p);
        ASSERT_FALSE(flags.empty());
        EXPECT_EQ(flags.find(" hg "), std::string::npos) << flags;
    }
    EXPECT_TRUE(lve::detail::returnLargeBlock(taken));
}

} // namespace
