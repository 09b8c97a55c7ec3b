// Internal: the program's large memory blocks, kept for reuse after they are freed.
//
// Why: a 24-megapixel photograph's working planes are 96 to 384 MB each, and
// every change of a setting used to map them afresh and return them to the
// system when done. Fresh memory is cleared page by page by the kernel (and,
// under a hypervisor that takes freed memory back, faulted in from the host),
// which cost more than the work that filled it. Blocks of kLargeBlockBytes and
// more therefore come from here: whole 2 MiB-aligned huge pages, and a freed
// block stays mapped for the next request that fits in it.
//
// Kept blocks never make the program hold more than it has needed at once:
// when a request finds no kept block that fits, kept blocks are returned to
// the system until the blocks in use, the blocks kept and the new one
// together stay within the most the blocks in use have ever taken (the new
// one alone may raise that mark, as it would without keeping anything).
//
// The C++ allocation operators of the program route requests of that size
// here (lv_engine_blocks.cpp), so the standard containers holding image
// planes take part without a special allocator.
#pragma once

#include <cstddef>

namespace lve::detail {

// Requests from this size on are served as large blocks.
inline constexpr size_t kLargeBlockBytes = size_t(8) << 20;

// A block of at least `bytes` bytes (rounded up to whole huge pages), 2 MiB-aligned, its contents
// whatever the memory held; null when the system gives no memory. Any size is served this way, also below
// kLargeBlockBytes. The smallest kept range that holds it serves it; where none does, the pages of
// kept ranges are moved into one new range (no byte copied, none cleared) and only what they fall
// short of is fresh memory.
void* takeLargeBlock(size_t bytes) noexcept;

// Takes back a block of takeLargeBlock; false (nothing done) when `p` is not one.
bool returnLargeBlock(void* p) noexcept;

// The same, but the block's memory goes back to the system at once instead of being kept: for a
// block no later request is likely to reuse, whose kept pages would only stay resident beside the
// small allocations that follow it.
bool releaseLargeBlock(void* p) noexcept;

// While one of these made with `on` is alive (anywhere in the process), a block returned with
// returnLargeBlock goes back to the system at once, as with releaseLargeBlock, instead of being kept: for
// work past the memory budget whose later allocations come from the heap and cannot reuse kept blocks (star
// detection's sprites), where every kept page would only stay resident beside them. Blocks kept
// before stay kept.
class GiveBackFreedBlocks {
public:
    explicit GiveBackFreedBlocks(bool on = true) noexcept;
    ~GiveBackFreedBlocks();
    GiveBackFreedBlocks(const GiveBackFreedBlocks&) = delete;
    GiveBackFreedBlocks& operator=(const GiveBackFreedBlocks&) = delete;

private:
    bool on_;
};

// While a GiveBackFreedBlocks made with `on` is alive, the heap's wholly free pages go back to the
// system (the C library's trim); otherwise nothing is done. For work past the memory budget that has
// freed many small blocks among ones it keeps (star detection's sprite cut, whose left-out stars and
// per-star scratch leave free pages between the kept sprites) before it takes more memory.
void giveBackFreedHeap() noexcept;

// Byte counts of the large blocks (for tests and benchmarks).
struct LargeBlockStats {
    size_t inUse = 0;      // handed out and not returned
    size_t kept = 0;       // returned and still mapped for reuse
    size_t mostInUse = 0;  // the most ever in use at once
    size_t mappings = 0;   // fresh mappings made so far
    size_t freshBytes = 0; // bytes of those mappings not made of kept blocks' pages (see takeLargeBlock)
};
LargeBlockStats largeBlockStats() noexcept;

// Returns every kept block to the system.
void releaseKeptBlocks() noexcept;

// Readies large blocks for work that is about to need about `bytes` of them (a photograph being
// opened): what the blocks in use and kept fall short of is mapped as one kept range, and a
// background thread faults its pages in while the caller goes on (reading the file, for one), so
// that the work finds them ready. The range counts as used once: kept memory still never exceeds the
// most in use. Returns at once; where the system refuses, nothing is readied.
void warmLargeBlocks(size_t bytes) noexcept;

// The same without the background thread, and only while no block is kept (as before a process's first
// large work; kept blocks serve requests as takeLargeBlock says, and a fresh range beside them could take
// a request that their pages, already in place, would serve): what the blocks in use fall short of
// `bytes` is mapped as one kept range, its pages left to whoever first writes them (or faults them in
// ahead, see prefaultPages). For work that takes several large blocks on several threads at once while
// other threads fault pages in: a fresh mapping changes the process's address space, which waits for
// every fault in progress and holds every later one back meanwhile, so blocks mapped one by one amid the
// faulting stalled every thread of a first PNG decode. Taken from the range, they map nothing.
void reserveLargeBlocks(size_t bytes) noexcept;

} // namespace lve::detail
