// Internal pieces of the XISF reader (not part of the public engine
// interface): a compressed data block read from its file in pieces while the
// pieces already read are decoded.
//
// Why: a photograph's compressed block is a few hundred megabytes. Reading it
// whole before decoding costs a buffer of that size (fresh pages the kernel
// must clear) and a copy that the single-threaded Zstandard decode then waits
// for; read a few pieces ahead on a thread of its own, the copy runs beside
// the decode and the buffer is a few megabytes that stay in the caches.
//
// Use:
//   detail::FilePieces pieces(fd, blockPos, blockSize, detail::xisfStreamPiece(), true);
//   ok = detail::decodeZstdStreamed(pieces, dst, u, &progress);
#pragma once

#include "lv_engine_buffers.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

namespace lve::detail {

// The size of the pieces loadXisf streams a compressed block in: 2 MiB, or,
// while an XisfStreamPieceOverride is alive, its size.
size_t xisfStreamPiece();

// Fixes the piece size (at least 1 byte) for the object's lifetime, so tests
// can stream a block in pieces smaller and larger than its frames and blocks.
// Process-wide; not meant to be nested from several threads at once.
class XisfStreamPieceOverride {
public:
    explicit XisfStreamPieceOverride(size_t bytes);
    ~XisfStreamPieceOverride();
    XisfStreamPieceOverride(const XisfStreamPieceOverride&) = delete;
    XisfStreamPieceOverride& operator=(const XisfStreamPieceOverride&) = delete;

private:
    size_t previous_;
};

// Bytes [pos, pos + n) of an open file, handed out in order in pieces of
// `piece` bytes (the last one shorter). With `readAhead`, a thread of its own
// reads up to a few pieces ahead of the caller; without it (or when the
// system refuses the thread) each piece is read when it is asked for. The
// file descriptor must stay open for the object's lifetime.
class FilePieces {
public:
    FilePieces(int fd, uint64_t pos, uint64_t n, size_t piece, bool readAhead);
    ~FilePieces();
    FilePieces(const FilePieces&) = delete;
    FilePieces& operator=(const FilePieces&) = delete;

    // The next piece, valid until the next call; an empty span once all n
    // bytes were handed out. False (for good) when the file could not be read
    // there: an error, or it ends before pos + n (it shrank).
    bool next(std::span<const uint8_t>& out);

private:
    static constexpr size_t kSlots = 4;
    bool readPiece(size_t k);
    void readAheadLoop();
    uint8_t* slot(size_t k) const { return buffer_.data() + (k % slots_) * piece_; }
    size_t pieceBytes(size_t k) const;

    int fd_;
    uint64_t pos_, n_;
    size_t piece_, pieces_;
    size_t slots_; // pieces held at once: kSlots when reading ahead, else 1
    ScratchArray<uint8_t> buffer_;
    size_t handedOut_ = 0; // pieces given to the caller so far

    // Shared with the read-ahead thread, under lock_.
    std::mutex lock_;
    std::condition_variable changed_;
    size_t read_ = 0;     // pieces read so far
    size_t released_ = 0; // pieces the caller is done with
    bool failed_ = false;
    bool stop_ = false;
    std::thread reader_;
};

// Decodes the Zstandard frames of the stream one after the other into
// dst[0, u) as its pieces arrive, storing after each step how many bytes of
// dst are final in *progress (when given). True when a frame ended exactly
// where dst does; bytes after that frame are ignored. False when that did not
// happen, whatever the reason (damage, a short or unreadable file, frames
// that hold more or less, a frame that needs a dictionary...), with nothing
// promised about dst: the caller then decodes the block whole, frame by
// frame, which gives the exact error.
bool decodeZstdStreamed(FilePieces& pieces, uint8_t* dst, size_t u, std::atomic<size_t>* progress);

} // namespace lve::detail
