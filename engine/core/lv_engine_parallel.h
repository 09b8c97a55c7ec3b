// Internal helpers that spread independent pieces of a pass over a few
// threads while progress stays on the calling thread (not part of the public
// engine interface; lv_engine.h does not include this header).
//
// Every runner below hands its pieces to worker threads kept for the whole run
// of the program (started on first need, never more than 64) and returns only
// when every piece is done; any number of callers may run at once, from any
// thread, nested too. The calling thread always works as well, so a call never
// waits for a worker to become free, and when the system refuses a thread the
// others take its share. Pieces must not
// depend on each other: then the result never depends on the thread count.
//
// Use:
//   // A pass over whole rows (the common case):
//   detail::forRowBands(height, samplesTouched, [&](int y0, int y1) { ... rows y0 .. y1 - 1 ... });
//
//   // Items [0, count) in chunks, with progress from finished items:
//   detail::runChunks(count, 4096, detail::workerCount(count),
//                     [&](size_t b, size_t e) { ... items b .. e - 1 ... },
//                     [&](size_t finished) { progress(double(finished) / double(count)); });
//
//   // Numbered blocks, each announced in order on the calling thread:
//   detail::runBlocks(blocks, threads, [&](size_t b) { ... }, [&](size_t b) { progress(...); });
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace lve::detail {

// The amount of work (in samples touched, or any unit the caller chooses)
// below which a second thread does not pay for its start.
inline constexpr size_t kWorkPerThread = size_t(1) << 19;

// Threads worth using for `work` units: work / workPerThread, at least 1 and
// at most the hardware's thread count and 8 (the hardware's thread count alone
// while an EveryCore is alive on the calling thread). The hardware's thread
// count is that of the processors the process may run on (its affinity mask). While a
// WorkerCountOverride is alive, its count instead, whatever the work and the
// hardware. While a WorkerCountLimit is alive on the calling thread, at most
// its count.
int workerCount(size_t work, size_t workPerThread = kWorkPerThread);

// Fixes the count workerCount gives (1 .. 64) for the object's lifetime, so
// tests can run a pass on one thread and on many and compare the results, and
// benchmarks can measure either. Process-wide; not meant to be nested from
// several threads at once.
class WorkerCountOverride {
public:
    explicit WorkerCountOverride(int threads);
    ~WorkerCountOverride();
    WorkerCountOverride(const WorkerCountOverride&) = delete;
    WorkerCountOverride& operator=(const WorkerCountOverride&) = delete;

private:
    int previous_;
};

// Caps the count workerCount gives on the calling thread (and only there) at
// `threads` for the object's lifetime; 0 or less sets no cap. For a caller
// that already runs one job per core: a job that spreads its passes over the
// cores as well only adds the cost of handing pieces to other threads and of
// their caches missing what the calling thread just wrote. Nested limits
// restore the outer one when they end.
class WorkerCountLimit {
public:
    explicit WorkerCountLimit(int threads);
    ~WorkerCountLimit();
    WorkerCountLimit(const WorkerCountLimit&) = delete;
    WorkerCountLimit& operator=(const WorkerCountLimit&) = delete;

private:
    int previous_;
};

// Lets workerCount give up to the hardware's thread count (at most 64) on the
// calling thread (and only there) for the object's lifetime, rather than 8:
// for a pass the user waits for whose pieces are many and even, where every
// core shortens the wait (star detection on a threshold change). A
// WorkerCountLimit alive on the thread still caps the count. Nested scopes
// restore the outer state when they end.
class EveryCore {
public:
    EveryCore();
    ~EveryCore();
    EveryCore(const EveryCore&) = delete;
    EveryCore& operator=(const EveryCore&) = delete;

private:
    bool previous_;
};

// Calls body(b) once for every block b in 0 .. blocks - 1, on up to `threads`
// threads, the calling thread included. Blocks are handed out in increasing
// order; onStart(b), when given, runs on the calling thread once per block in
// increasing order, before the calling thread itself starts any later block
// (with one thread: right before block b). Exceptions from onStart or from a
// block on any thread stop the hand-out and the first one is rethrown after
// every thread has been joined.
void runBlocks(size_t blocks, int threads, const std::function<void(size_t)>& body,
               const std::function<void(size_t)>& onStart = {});

// Runs main() on the calling thread while side(k) for every k in 0 .. sides - 1 runs on a worker of its
// own, and returns when all are done. For work of one thread's bandwidth apiece (a plane's zero-fill)
// that would otherwise run while every other core waits: beside a pass of many pieces (main, itself
// spread over the workers) the cores the sides leave keep working. A side no worker took in time runs
// on the calling thread after main. Exceptions as runBlocks.
void runBeside(const std::function<void()>& main, size_t sides, const std::function<void(size_t)>& side);

// Splits rows 0 .. height - 1 into about `parts` bands of whole rows and calls
// body(y0, y1) for each band through runBlocks.
void runRowBands(int height, int parts, int threads, const std::function<void(int, int)>& body);

// Runs body(y0, y1) over bands of rows of an image whose pass touches `work`
// samples: one band (0, height) on the calling thread for small work, else
// four bands per worker (see workerCount). Nothing for height <= 0.
void forRowBands(int height, size_t work, const std::function<void(int, int)>& body);

// Calls body(begin, end) for the items [0, count) in chunks of `grain` items
// (the last one shorter) through runBlocks. `finished(done)`, when given, runs
// on the calling thread only: after each chunk the calling thread completes,
// with the number of items completed by all threads so far, and once more
// with `count` when everything is done. Nothing is called for count 0.
void runChunks(size_t count, size_t grain, int threads, const std::function<void(size_t, size_t)>& body,
               const std::function<void(size_t)>& finished = {});

// Reads n bytes at offset pos of the open file fd into dst with pread, in
// pieces of `piece` bytes on several threads: a large read from the page cache
// is bound by copying, which one thread does at a fraction of memory speed.
// False when a piece fails or ends short (the file shrank).
bool readAtInParallel(int fd, uint64_t pos, void* dst, size_t n, size_t piece);

#if defined(__x86_64__) && defined(__GNUC__)
// True when the processor runs AVX2 code; asked once. Loops built twice (plain
// and with the avx2 target) pick their variant with it at run time.
//
// An avx2 loop that hands its last samples to the plain loop clears the upper
// halves of the vector registers first (_mm256_zeroupper()): the compiler
// leaves them set when that call is the function's last step, and every
// plain vector instruction the thread runs afterwards is then slowed (a
// picture's conversion for the screen took two and a half times as long).
bool haveAvx2();
// True when the processor also has fused multiply-add (the blur's fast loops
// need both; their sums round differently from the plain loops').
bool haveAvx2Fma();
// True where the processor has AVX-512F and VL besides (and the system keeps
// their registers).
bool haveAvx512Vl();
#endif

} // namespace lve::detail
