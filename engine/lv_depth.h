// Internal helpers of the depth-map and eye-warp code: image shape checks, a
// block runner that spreads independent work over a few threads while progress
// stays on the calling thread, and 1024-bin histogram percentiles. Not part of
// the engine's public interface: only lv_engine_depth*.cpp, lv_engine_warp*.cpp
// and their tests include it.
#pragma once

#include "lv_engine.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>

namespace lve::detail {

// True when `img` is given, usable, and its sample array holds every plane its
// header promises (so that indexed loops cannot read past the end).
inline bool wholeImage(const Image* img) {
    return img && img->usable() && img->data.size() / size_t(img->channels) >= img->planeSize();
}

// True when wholeImage(img) and it is exactly `width` x `height`.
inline bool wholeImageOfSize(const Image* img, int width, int height) {
    return wholeImage(img) && img->width == width && img->height == height;
}

// Threads worth using for a pass over `samples` samples: 1 for small work, at
// most 8 (and never more than the hardware offers).
int workerCount(size_t samples);

// Calls body(b) once for every block b in 0 .. blocks - 1, on up to `threads`
// threads, the calling thread included. Blocks are handed out in increasing
// order; onStart(b), when given, runs on the calling thread once per block in
// increasing order, before the calling thread itself starts any later block
// (with one thread: right before block b). Exceptions from onStart or from a
// block on the calling thread stop the hand-out and are rethrown after every
// thread has been joined; exceptions on other threads are rethrown likewise.
void runBlocks(size_t blocks, int threads, const std::function<void(size_t)>& body,
               const std::function<void(size_t)>& onStart = {});

// Splits rows 0 .. height - 1 into about `parts` bands of whole rows and calls
// body(y0, y1) for each band through runBlocks.
void runRowBands(int height, int parts, int threads, const std::function<void(int, int)>& body);

// A 1024-bin histogram of 0..1 samples.
using Histogram = std::array<uint64_t, 1024>;

// The bin of v: trunc(v x 1024) computed in double, limited to 0 .. 1023; NaN
// counts as bin 0.
inline int histogramBin(double v) {
    const double b = v * 1024.0;
    if (b >= 1023.0) return 1023;
    if (b > 0.0) return int(b);
    return 0;
}

// (k + 0.5) / 1024 for the first bin k at which the running count reaches
// `target`; 1 when no bin does.
double histogramPercentile(const Histogram& hist, uint64_t target);

// The histogram of the first `count` samples of `samples` (threaded for large
// counts; the counts do not depend on the thread split).
void fillHistogram(const float* samples, size_t count, Histogram& hist);

// Memory for ScratchArray (released with std::free); throws std::bad_alloc.
void* allocateScratch(size_t bytes);

// An uninitialised array of `count` trivially copyable items for plane-sized
// scratch work. Large arrays are aligned to 2 MiB and offered to the kernel
// for huge pages: first touching hundreds of megabytes of fresh 4 KiB pages
// can cost more than the pass that uses them.
template <class T> class ScratchArray {
public:
    explicit ScratchArray(size_t count) : data_(static_cast<T*>(allocateScratch(count * sizeof(T)))) {}
    ~ScratchArray() { std::free(data_); }
    ScratchArray(const ScratchArray&) = delete;
    ScratchArray& operator=(const ScratchArray&) = delete;
    T* get() const { return data_; }

private:
    T* data_;
};

} // namespace lve::detail
