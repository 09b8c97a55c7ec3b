// How the program's allocator treats picture-sized blocks.
//
// Why: the C library maps every block above a few megabytes afresh and gives it
// back when it is freed, so each detection, depth build or view render asks the
// system for its planes again, and the system clears every fresh page before it
// hands it over. On this kind of machine that clearing costs several times the
// work that fills a plane (a 96 MB plane: about 0.7 s on one thread, against a
// few milliseconds when the memory is reused). Kept in the allocator's own heap
// instead, a freed plane is the next plane's memory.
#pragma once

#include "lv_engine_aside.h"

// Blocks up to 1 GiB come from the allocator's heap and freed ones stay there
// for reuse (only the thread that starts the program's work shares that heap;
// worker threads' large blocks are mapped as before). Call once, at start-up,
// before anything large is allocated.
void keepLargeBlocksForReuse();

// Gives the memory freed into the heap back to the system: before work on other
// threads (the playback frame cache's workers) needs memory the heap holds.
void returnFreedMemory();

// returnFreedMemory on a thread of its own from construction on, for work that can go on meanwhile
// without the memory given back (an open's first render, whose first tens of milliseconds take large
// blocks, not the heap, and would otherwise wait for the trim on the thread that starts them). The
// trim has ended when wait() or the destructor returns; with no thread to spare it runs at once.
class FreedMemoryReturn {
public:
    void wait() { trim.wait(); }

private:
    lve::detail::Aside trim{true, returnFreedMemory};
};

// Gives back everything freed memory holds, the heap's and the large blocks the engine keeps for
// reuse (lv_engine_blocks.h): when the work ahead needs far less than was kept, after a smaller
// image was opened or a one-off full-size export was written.
void returnAllFreedMemory();
