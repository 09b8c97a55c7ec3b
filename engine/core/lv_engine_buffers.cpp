// Large working buffers on transparent huge pages.
#include "lv_engine_buffers.h"

#include "lv_engine_blocks.h"
#include "lv_engine_parallel.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace lve::detail {

namespace {

// Blocks from this size on start on a huge page boundary: they are large
// enough for huge pages to matter.
constexpr size_t kAlignFromBytes = 2 * kHugePageBytes;

} // namespace

void copyBytes(void* dst, const void* src, size_t bytes) {
    // Parts of a few megabytes: enough to spread a plane over the workers, few enough to cost nothing.
    constexpr size_t kPart = size_t(4) << 20;
    if (bytes < 4 * kPart) {
        std::memcpy(dst, src, bytes);
        return;
    }
    const size_t parts = (bytes + kPart - 1) / kPart;
    runChunks(parts, 1, workerCount(bytes / sizeof(float)), [&](size_t b, size_t e) {
        const size_t from = b * kPart, to = std::min(bytes, e * kPart);
        std::memcpy(static_cast<char*>(dst) + from, static_cast<const char*>(src) + from, to - from);
    });
}

void resizePlanesOnHugePages(std::initializer_list<std::vector<float>*> planes, size_t count) {
    constexpr size_t kMost = 8;
    std::vector<float>* grown[kMost];
    size_t k = 0;
    for (std::vector<float>* v : planes) {
        if (!v || v->size() == count) continue;
        reserveOnHugePages(*v, count);
        // Past room for their own threads (or when small), planes are resized here.
        if (k == kMost || count * sizeof(float) < kPrefaultFromBytes) {
            v->resize(count);
            continue;
        }
        grown[k++] = v;
    }
    if (k == 1) grown[0]->resize(count);
    // Within their capacity: nothing is allocated on the workers, nothing can throw.
    if (k > 1) runBlocks(k, int(k), [&](size_t b) { grown[b]->resize(count); });
}

namespace {

// The whole huge pages inside [p, p + bytes) as [begin, end); empty when there are none.
void wholeHugePages(const void* p, size_t bytes, uintptr_t& begin, uintptr_t& end) {
    begin = end = 0;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    if (!p || start > UINTPTR_MAX - bytes) return;
    const uintptr_t b = (start + (kHugePageBytes - 1)) & ~uintptr_t(kHugePageBytes - 1);
    const uintptr_t e = (start + bytes) & ~uintptr_t(kHugePageBytes - 1);
    if (e > b) {
        begin = b;
        end = e;
    }
}

} // namespace

namespace {

#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
// Pieces in which the pages already in place are looked for before the rest is faulted in.
constexpr size_t kResidentPiece = 4 * kHugePageBytes;
constexpr size_t kSmallestPage = 4096;

size_t pageBytes() noexcept {
    static const size_t page = [] {
        const long n = sysconf(_SC_PAGESIZE);
        return n > 0 ? size_t(n) : size_t(0);
    }();
    return page;
}
#endif

} // namespace

void prefaultPagesHere(const void* p, size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    uintptr_t begin = 0, end = 0;
    wholeHugePages(p, bytes, begin, end);
    // Large blocks are mostly reused memory whose pages are in place (lv_engine_blocks.h), and asking
    // the kernel to fault those in still has it visit and mark every 4 KiB page: about a quarter of a
    // second of processor time in each later open of a 24-megapixel photograph, for nothing. Only the
    // runs of pages missing are asked for (all of it where the pages cannot be told). A kernel without
    // the request refuses it; the first write then faults the pages in.
    const size_t page = pageBytes();
    uintptr_t run = 0; // the start of the pages missing, 0 when none
    const auto endRun = [&](uintptr_t at) {
        if (run) madvise(reinterpret_cast<void*>(run), at - run, MADV_POPULATE_WRITE);
        run = 0;
    };
    unsigned char in[kResidentPiece / kSmallestPage];
    for (uintptr_t at = begin; at < end; at += kResidentPiece) {
        const size_t n = std::min<size_t>(kResidentPiece, end - at);
        if (page < kSmallestPage || mincore(reinterpret_cast<void*>(at), n, in) != 0) {
            if (!run) run = at;
            continue;
        }
        for (size_t i = 0; i < n / page; ++i) {
            if (!(in[i] & 1)) {
                if (!run) run = at + i * page;
            } else {
                endRun(at + i * page);
            }
        }
    }
    endRun(end);
#else
    (void)p;
    (void)bytes;
#endif
}

void prefaultPages(const void* p, size_t bytes) noexcept {
    if (bytes < kPrefaultFromBytes) return;
    uintptr_t begin = 0, end = 0;
    wholeHugePages(p, bytes, begin, end);
    if (end <= begin) return;
    // Pieces of whole huge pages; the odd pages at either end are faulted by the first write.
    constexpr size_t kPiece = 4 * kHugePageBytes;
    const size_t span = size_t(end - begin);
    try {
        runChunks(span, kPiece, workerCount(span / sizeof(float)), [begin](size_t b, size_t e) {
            prefaultPagesHere(reinterpret_cast<void*>(begin + b), e - b);
        });
    } catch (...) {
        // No thread could be started: the first write faults the pages in.
    }
}

ScratchBlock::ScratchBlock(size_t bytes, Prefault prefault) : bytes_(bytes) {
    if (bytes >= kAlignFromBytes) {
        // Whole huge pages, aligned to one: a block kept from an earlier request when one fits (see
        // lv_engine_blocks.h).
        data_ = takeLargeBlock(bytes);
        if (!data_) throw std::bad_alloc();
        if (prefault == Prefault::Now) prefaultPages(data_, bytes);
        return;
    }
    data_ = std::malloc(bytes ? bytes : 1);
    if (!data_) throw std::bad_alloc();
}

void ScratchBlock::release() noexcept {
    if (!returnLargeBlock(data_)) std::free(data_);
    data_ = nullptr;
    bytes_ = 0;
}

void ScratchBlock::releaseToSystem() noexcept {
    if (!releaseLargeBlock(data_)) std::free(data_);
    data_ = nullptr;
    bytes_ = 0;
}

void throwScratchTooLarge() {
    throw std::bad_alloc();
}

} // namespace lve::detail
