#include "MemoryReuse.h"

#include "lv_engine_blocks.h"

#include <cstdlib> // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void keepLargeBlocksForReuse() {
#if defined(__GLIBC__)
    constexpr int kFromHeapBelowBytes = 1 << 30;
    // Setting the threshold also stops the library from moving it on its own.
    mallopt(M_MMAP_THRESHOLD, kFromHeapBelowBytes);
    // Free memory at the heap's top stays too: the library gives all of it back once it is above
    // this size, planes freed last included.
    mallopt(M_TRIM_THRESHOLD, kFromHeapBelowBytes);
#endif
}

void returnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void returnAllFreedMemory() {
    returnFreedMemory();
    lve::detail::releaseKeptBlocks();
}
