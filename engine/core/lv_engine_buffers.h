// Internal helpers for large working buffers (not part of the public engine
// interface; lv_engine.h does not include this header).
//
// Why: a 24-megapixel plane is 96 MB. Touching that much fresh memory costs
// tens of thousands of page faults, often more than the pass that fills it:
// large buffers are 2 MiB-aligned (so the kernel can back them with huge pages
// where it does so by itself) and can be faulted in on several threads ahead
// of a single-threaded fill.
//
// They are not advised for huge pages (MADV_HUGEPAGE): with the kernel's usual
// defrag setting an advised range's first touch waits for the kernel to
// compact memory whenever no free 2 MiB run is left, as on a machine whose
// memory is mostly file cache. Measured here, a fresh process's first open of
// a 24-megapixel photograph took 2.3-5.3 s advised and 1.2-1.6 s not.
//
// Use:
//   detail::ScratchArray<float> tmp(n);        // uninitialised, n floats
//   float* p = tmp.get();                      // or tmp.data(), tmp[i]
//   detail::assignOnHugePages(vec, n, 0.0f);   // std::vector<T> of n copies of 0
//   detail::assignOnHugePages(vec, p, p + n);  // std::vector<T> copy of p[0 .. n)
//   detail::resizeOnHugePages(vec, n);         // std::vector<T> resized to n
//   detail::resizePlanesOnHugePages({&a, &b}, n); // several float planes resized side by side
//   detail::reserveOnHugePages(vec, n);        // room for n items, items kept
//   detail::copyImageOnHugePages(dst, src);    // an image record copied
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

namespace lve::detail {

// Size and alignment of one transparent huge page.
inline constexpr size_t kHugePageBytes = size_t(2) << 20;

// Faults in the whole pages inside [p, p + bytes) ahead of their first write,
// in pieces on several threads, for a block of at least kPrefaultFromBytes:
// the kernel clears fresh pages as they are faulted in, which on one thread
// costs about as much as the write that follows. Only useful before the memory
// is first touched; a hint only (nothing happens where the kernel does not
// offer it), so it never fails and changes no byte the caller can see.
inline constexpr size_t kPrefaultFromBytes = size_t(32) << 20;
void prefaultPages(const void* p, size_t bytes) noexcept;

// The same for a block of any size, on the calling thread alone: for callers
// that fault in a large block piece by piece on threads of their own (ahead of
// a single-threaded pass that fills it, for instance).
void prefaultPagesHere(const void* p, size_t bytes) noexcept;

// Whether a new ScratchBlock faults its pages in before it is handed over
// (see prefaultPages), or leaves that to the first writes (or to the caller,
// who may fault them in beside the work that fills the block).
enum class Prefault { Now, Later };

// An uninitialised block of `bytes` bytes: blocks of 4 MiB and more are large
// blocks (lv_engine_blocks.h), 2 MiB-aligned, rounded up to whole huge pages
// (and faulted in unless `prefault` says later). Movable, not
// copyable; an empty (default) block has a null data pointer. Throws
// std::bad_alloc when the memory cannot be had.
class ScratchBlock {
public:
    ScratchBlock() = default;
    explicit ScratchBlock(size_t bytes, Prefault prefault = Prefault::Now);
    ~ScratchBlock() { release(); }
    ScratchBlock(ScratchBlock&& o) noexcept { swap(o); }
    ScratchBlock& operator=(ScratchBlock&& o) noexcept {
        if (this != &o) {
            release();
            swap(o);
        }
        return *this;
    }
    ScratchBlock(const ScratchBlock&) = delete;
    ScratchBlock& operator=(const ScratchBlock&) = delete;

    void* data() const { return data_; }
    size_t bytes() const { return bytes_; }
    // Frees the block now, its memory given back to the system rather than kept for reuse (see
    // releaseLargeBlock); the block is empty after.
    void releaseToSystem() noexcept;

private:
    void release() noexcept;
    void swap(ScratchBlock& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(bytes_, o.bytes_);
    }
    void* data_ = nullptr;
    size_t bytes_ = 0;
};

// An uninitialised array of `count` trivially copyable items for plane-sized
// scratch work (on huge pages when large, see ScratchBlock). The items hold
// whatever the memory held: write before reading. Throws std::bad_alloc when
// count x sizeof(T) overflows or cannot be had.
template <class T> class ScratchArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "scratch arrays hold plain values only");

public:
    ScratchArray() = default;
    explicit ScratchArray(size_t count, Prefault prefault = Prefault::Now)
        : block_(checkedBytes(count), prefault), count_(count) {}

    T* get() const { return static_cast<T*>(block_.data()); }
    T* data() const { return get(); }
    size_t size() const { return count_; }
    // Frees the items now, their memory given back to the system (see ScratchBlock).
    void releaseToSystem() noexcept {
        block_.releaseToSystem();
        count_ = 0;
    }
    T& operator[](size_t i) const { return get()[i]; }

private:
    static size_t checkedBytes(size_t count);
    ScratchBlock block_;
    size_t count_ = 0;
};

// Throws std::bad_alloc (never returns) for a size that overflows.
[[noreturn]] void throwScratchTooLarge();

template <class T> size_t ScratchArray<T>::checkedBytes(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throwScratchTooLarge();
    return count * sizeof(T);
}

// `v` becomes `count` copies of `value`. When its storage has to grow, the new
// storage is faulted in on several threads before the values are written, so
// the kernel's clearing of the fresh pages is shared.
template <class T> void assignOnHugePages(std::vector<T>& v, size_t count, const T& value) {
    if (v.capacity() < count) {
        std::vector<T> fresh;
        fresh.reserve(count);
        prefaultPages(fresh.data(), count * sizeof(T));
        v.swap(fresh);
    }
    v.assign(count, value);
}

// dst[0 .. bytes) = src[0 .. bytes) for blocks that do not overlap, on several threads when the block is
// large (one thread cannot draw the memory's whole bandwidth).
void copyBytes(void* dst, const void* src, size_t bytes);

// `v` becomes a copy of [first, last), in storage faulted in on several threads
// when it has to grow (see above).
template <class T> void assignOnHugePages(std::vector<T>& v, const T* first, const T* last) {
    const size_t count = size_t(last - first);
    // A buffer of the very size, kept from the last copy: written in place (a source inside it is left
    // to the standard copy, which allows the overlap).
    if constexpr (std::is_trivially_copyable_v<T>) {
        const uintptr_t own = reinterpret_cast<uintptr_t>(v.data()), bytes = count * sizeof(T);
        const uintptr_t from = reinterpret_cast<uintptr_t>(first);
        if (v.size() == count && count > 0 && (from + bytes <= own || from >= own + bytes)) {
            copyBytes(v.data(), first, count * sizeof(T));
            return;
        }
    }
    if (v.capacity() < count) {
        std::vector<T> fresh;
        fresh.reserve(count);
        prefaultPages(fresh.data(), count * sizeof(T));
        v.swap(fresh);
    }
    v.assign(first, last);
}

// `dst` becomes a copy of the image record `src` (its header fields and its
// samples), the samples in storage faulted in on several threads when dst's
// storage has to grow.
template <class Img> void copyImageOnHugePages(Img& dst, const Img& src) {
    if (&dst == &src) return;
    dst.width = src.width;
    dst.height = src.height;
    dst.channels = src.channels;
    dst.kind = src.kind;
    assignOnHugePages(dst.data, src.data.data(), src.data.data() + src.data.size());
}

// `v` gets room for at least `capacity` items, keeping its items; storage that
// has to grow is faulted in when `prefault` says now, before it is touched.
template <class T>
void reserveOnHugePages(std::vector<T>& v, size_t capacity, Prefault prefault = Prefault::Now) {
    if (v.capacity() >= capacity) return;
    std::vector<T> fresh;
    fresh.reserve(capacity);
    if (prefault == Prefault::Now) prefaultPages(fresh.data(), capacity * sizeof(T));
    fresh.assign(v.begin(), v.end());
    v.swap(fresh);
}

// `v` is resized to `count` items, keeping its first ones (new items are
// value-initialised, i.e. 0 for numbers); storage that has to grow is faulted
// in on several threads before it is touched.
template <class T> void resizeOnHugePages(std::vector<T>& v, size_t count) {
    reserveOnHugePages(v, count);
    v.resize(count);
}

// Each of `planes` (null ones skipped) resized to `count` as resizeOnHugePages does. The storage is
// had on the calling thread, in the planes' order; the value initialisation of fresh samples, one
// pass that one core's bandwidth bounds (about 20 ms for a 24-megapixel plane here, the other
// cores idle), runs for each plane on a thread of its own.
void resizePlanesOnHugePages(std::initializer_list<std::vector<float>*> planes, size_t count);

} // namespace lve::detail
