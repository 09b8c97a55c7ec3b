// The program's large memory blocks, kept for reuse (see lv_engine_blocks.h), and the C++
// allocation operators that send large requests to them.
#include "lv_engine_blocks.h"

#include "lv_engine_buffers.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include <sys/mman.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lve::detail {

namespace {

constexpr size_t kAlign = kHugePageBytes;

// The book-keeping's own memory comes from the C library directly. Through the C++ operators a node
// freed under the lock (a C library block that happens to start on a 2 MiB boundary) would be offered
// to returnLargeBlock, which takes the same lock: the thread would wait on itself for ever.
template <class T> struct LibcAllocator {
    using value_type = T;
    LibcAllocator() = default;
    template <class U> LibcAllocator(const LibcAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* p = std::malloc(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { std::free(p); }
    template <class U> bool operator==(const LibcAllocator<U>&) const noexcept { return true; }
};

struct Blocks {
    std::mutex lock;
    // start -> bytes
    std::unordered_map<uintptr_t, size_t, std::hash<uintptr_t>, std::equal_to<uintptr_t>,
                       LibcAllocator<std::pair<const uintptr_t, size_t>>>
        inUse;
    // start -> bytes; neighbours are merged
    std::map<uintptr_t, size_t, std::less<uintptr_t>, LibcAllocator<std::pair<const uintptr_t, size_t>>> kept;
    LargeBlockStats stats;
};

// Never destroyed: blocks may be returned while static objects are torn down.
Blocks& blocks() {
    static Blocks* b = new Blocks;
    return *b;
}

void unmap(uintptr_t start, size_t bytes) {
    munmap(reinterpret_cast<void*>(start), bytes);
}

// A fresh 2 MiB-aligned mapping of `bytes` (a multiple of kAlign); 0 when the system refuses. It is
// not advised for huge pages (see lv_engine_buffers.h): aligned, it gets them where the kernel
// hands them out by itself.
uintptr_t mapAligned(size_t bytes) {
    if (bytes > SIZE_MAX - kAlign) return 0;
    void* raw = mmap(nullptr, bytes + kAlign, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return 0;
    const uintptr_t base = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t start = (base + kAlign - 1) & ~uintptr_t(kAlign - 1);
    if (start > base) unmap(base, start - base);
    const uintptr_t end = start + bytes;
    if (base + bytes + kAlign > end) unmap(end, base + bytes + kAlign - end);
    return start;
}

// Returns kept memory to the system, from the ends of the largest kept ranges, until at most
// `allowed` bytes stay kept. Called with the lock held.
void shedKept(Blocks& b, size_t allowed) {
    while (b.stats.kept > allowed && !b.kept.empty()) {
        auto largest = std::max_element(b.kept.begin(), b.kept.end(),
                                        [](const auto& x, const auto& y) { return x.second < y.second; });
        const size_t cut = std::min(largest->second, b.stats.kept - allowed);
        const size_t stays = largest->second - cut;
        unmap(largest->first + stays, cut);
        b.stats.kept -= cut;
        if (stays == 0)
            b.kept.erase(largest);
        else
            largest->second = stays;
    }
}

// Adds [start, start + bytes) to the kept ranges, merged with the ranges right before and after it
// so that a larger request fits later; false when it could not be noted (it is unmapped then).
// Called with the lock held.
bool keep(Blocks& b, uintptr_t start, size_t bytes) noexcept {
    uintptr_t from = start;
    size_t span = bytes;
    auto next = b.kept.lower_bound(start);
    if (next != b.kept.end() && next->first == start + bytes) {
        span += next->second;
        next = b.kept.erase(next);
    }
    if (next != b.kept.begin()) {
        const auto prev = std::prev(next);
        if (prev->first + prev->second == start) {
            from = prev->first;
            span += prev->second;
            b.kept.erase(prev);
        }
    }
    try {
        b.kept.emplace(from, span);
        b.stats.kept += bytes;
        return true;
    } catch (...) {
        unmap(from, span);
        b.stats.kept -= span - bytes;
        return false;
    }
}

// Faults in the pages of [start, start + bytes) without changing what they hold; false where the
// system does not offer that.
bool populate(uintptr_t start, size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
    return madvise(reinterpret_cast<void*>(start), bytes, MADV_POPULATE_WRITE) == 0;
#else
    (void)start;
    (void)bytes;
    return false;
#endif
}

// Moves the pages of kept ranges, the largest first, into [to, to + bytes) (a fresh mapping whose
// pages were never touched) until it is covered or nothing is kept; returns the bytes moved. Moving
// a page changes no byte in it and needs no clearing, where a fresh page is cleared by the system
// when it is first touched: after a pass has freed its scratch blocks in pieces, the next pass's
// larger planes are made of those pieces. A part the system refuses to move stays kept, and that
// part of the new range is fresh memory. Called with the lock held.
size_t moveKeptInto(Blocks& b, uintptr_t to, size_t bytes) noexcept {
    size_t moved = 0;
    while (moved < bytes && !b.kept.empty()) {
        const auto largest = std::max_element(
            b.kept.begin(), b.kept.end(), [](const auto& x, const auto& y) { return x.second < y.second; });
        const uintptr_t from = largest->first;
        const size_t have = largest->second;
        const size_t take = std::min(have, bytes - moved);
        void* done = mremap(reinterpret_cast<void*>(from), take, take, MREMAP_MAYMOVE | MREMAP_FIXED,
                            reinterpret_cast<void*>(to + moved));
        if (done == MAP_FAILED) break;
        b.kept.erase(largest);
        if (take < have) {
            try {
                b.kept.emplace(from + take, have - take);
            } catch (...) {
                unmap(from + take, have - take);
                b.stats.kept -= have - take;
            }
        }
        b.stats.kept -= take;
        moved += take;
    }
    return moved;
}

} // namespace

void* takeLargeBlock(size_t bytes) noexcept {
    if (bytes > SIZE_MAX - kAlign) return nullptr;
    const size_t need = std::max(kAlign, (bytes + kAlign - 1) & ~(kAlign - 1));
    Blocks& b = blocks();
    try {
        const std::lock_guard<std::mutex> hold(b.lock);
        // The smallest kept range that holds the request; the rest of it stays kept.
        auto best = b.kept.end();
        for (auto it = b.kept.begin(); it != b.kept.end(); ++it)
            if (it->second >= need && (best == b.kept.end() || it->second < best->second)) best = it;
        uintptr_t start = 0;
        if (best != b.kept.end()) {
            start = best->first;
            const size_t rest = best->second - need;
            b.kept.erase(best);
            if (rest > 0) b.kept.emplace(start + need, rest);
            b.stats.kept -= need;
        } else {
            // No kept range holds the request, but kept ranges together may: their pages are moved
            // into a fresh range of the request's size, and only what they fall short of is fresh
            // memory. Kept memory then goes back so that the blocks in use, the kept ones and the
            // new one stay within the most ever in use (or the new total, when that is higher).
            const size_t after = b.stats.inUse + need;
            const size_t limit = std::max(b.stats.mostInUse, after);
            start = mapAligned(need);
            if (start) {
                const size_t moved = moveKeptInto(b, start, need);
                b.stats.freshBytes += need - moved;
                shedKept(b, limit - after);
            } else {
                shedKept(b, 0);
                start = mapAligned(need);
                if (!start) return nullptr;
                b.stats.freshBytes += need;
            }
            ++b.stats.mappings;
        }
        b.inUse.emplace(start, need);
        b.stats.inUse += need;
        b.stats.mostInUse = std::max(b.stats.mostInUse, b.stats.inUse);
        return reinterpret_cast<void*>(start);
    } catch (...) {
        // The book-keeping could not grow: the caller falls back on the C library.
        return nullptr;
    }
}

namespace {

// Takes the block at p out of the blocks in use and hands its range to `done` under the lock; false
// when p is not a block in use.
template <typename Done> bool endUse(void* p, Done done) noexcept {
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    // Every block starts on a huge page boundary: most pointers are told apart without the lock.
    if (!p || (start & (kAlign - 1)) != 0) return false;
    Blocks& b = blocks();
    const std::lock_guard<std::mutex> hold(b.lock);
    const auto found = b.inUse.find(start);
    if (found == b.inUse.end()) return false;
    const size_t bytes = found->second;
    b.inUse.erase(found);
    b.stats.inUse -= bytes;
    done(b, start, bytes);
    return true;
}

} // namespace

namespace {
std::atomic<int> givingBack{0}; // the GiveBackFreedBlocks alive
} // namespace

GiveBackFreedBlocks::GiveBackFreedBlocks(bool on) noexcept : on_(on) {
    if (on_) givingBack.fetch_add(1, std::memory_order_relaxed);
}

GiveBackFreedBlocks::~GiveBackFreedBlocks() {
    if (on_) givingBack.fetch_sub(1, std::memory_order_relaxed);
}

bool returnLargeBlock(void* p) noexcept {
    return endUse(p, [](Blocks& b, uintptr_t start, size_t bytes) {
        if (givingBack.load(std::memory_order_relaxed) > 0)
            unmap(start, bytes);
        else
            keep(b, start, bytes);
    });
}

void giveBackFreedHeap() noexcept {
#if defined(__GLIBC__)
    if (givingBack.load(std::memory_order_relaxed) > 0) malloc_trim(0);
#endif
}

bool releaseLargeBlock(void* p) noexcept {
    return endUse(p, [](Blocks&, uintptr_t start, size_t bytes) { unmap(start, bytes); });
}

LargeBlockStats largeBlockStats() noexcept {
    Blocks& b = blocks();
    const std::lock_guard<std::mutex> hold(b.lock);
    return b.stats;
}

void releaseKeptBlocks() noexcept {
    Blocks& b = blocks();
    const std::lock_guard<std::mutex> hold(b.lock);
    shedKept(b, 0);
}

namespace {

// What the blocks in use and kept fall short of `bytes`, mapped as one kept range (see
// warmLargeBlocks); false, with nothing mapped, when nothing is short, when `unlessKept` and a block is
// kept, or when the system refuses.
bool mapShortfall(size_t bytes, bool unlessKept, uintptr_t& start, size_t& span) noexcept {
    if (bytes > SIZE_MAX - kAlign) return false;
    Blocks& b = blocks();
    const std::lock_guard<std::mutex> hold(b.lock);
    if (unlessKept && b.stats.kept > 0) return false;
    const size_t have = b.stats.inUse + b.stats.kept;
    if (have >= bytes) return false;
    span = (bytes - have + kAlign - 1) & ~(kAlign - 1);
    start = mapAligned(span);
    if (!start) return false;
    ++b.stats.mappings;
    b.stats.freshBytes += span;
    if (!keep(b, start, span)) return false;
    b.stats.mostInUse = std::max(b.stats.mostInUse, b.stats.inUse + b.stats.kept);
    return true;
}

} // namespace

void reserveLargeBlocks(size_t bytes) noexcept {
    uintptr_t start = 0;
    size_t span = 0;
    mapShortfall(bytes, true, start, span);
}

void warmLargeBlocks(size_t bytes) noexcept {
    uintptr_t start = 0;
    size_t span = 0;
    if (!mapShortfall(bytes, false, start, span)) return;
    // Faulting pages in never changes what they hold, so the range may be handed out meanwhile.
    // Pieces in order: the front, which the first request takes, is ready first.
    try {
        std::thread([start, span] {
            constexpr size_t kPiece = 16 * kAlign;
            for (size_t at = 0; at < span; at += kPiece)
                if (!populate(start + at, std::min(kPiece, span - at))) return;
        }).detach();
    } catch (...) {
        // No thread: the pages are faulted in as they are first written.
    }
}

} // namespace lve::detail

// The C++ allocation operators: large requests are kept blocks, the rest the C library's, as the
// standard library's own operators do. Builds with the address sanitizer keep its operators, which
// check every allocation.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LV_SYSTEM_NEW 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LV_SYSTEM_NEW 1
#endif

#ifndef LV_SYSTEM_NEW
namespace {

void* allocate(std::size_t n) {
    if (n >= lve::detail::kLargeBlockBytes)
        if (void* p = lve::detail::takeLargeBlock(n)) return p;
    for (;;) {
        if (void* p = std::malloc(n ? n : 1)) return p;
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void release(void* p) noexcept {
    if (!lve::detail::returnLargeBlock(p)) std::free(p);
}

} // namespace

void* operator new(std::size_t n) {
    return allocate(n);
}
void* operator new[](std::size_t n) {
    return allocate(n);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
#endif
