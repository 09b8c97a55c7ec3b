// A compressed data block streamed from its file into the Zstandard decoder.
#include "lv_xisf_block_stream.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include <unistd.h>

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_d_stableOutBuffer
#include <zstd.h>

namespace lve::detail {

namespace {

constexpr size_t kDefaultPiece = size_t(2) << 20;
std::atomic<size_t> forcedPiece{0}; // 0: none (see XisfStreamPieceOverride)

} // namespace

size_t xisfStreamPiece() {
    const size_t forced = forcedPiece.load(std::memory_order_relaxed);
    return forced ? forced : kDefaultPiece;
}

XisfStreamPieceOverride::XisfStreamPieceOverride(size_t bytes)
    : previous_(forcedPiece.exchange(std::max<size_t>(bytes, 1))) {}

XisfStreamPieceOverride::~XisfStreamPieceOverride() {
    forcedPiece.store(previous_);
}

FilePieces::FilePieces(int fd, uint64_t pos, uint64_t n, size_t piece, bool readAhead)
    : fd_(fd), pos_(pos), n_(n), piece_(std::max<size_t>(piece, 1)),
      pieces_(size_t(n / piece_ + (n % piece_ != 0 ? 1 : 0))), slots_(readAhead && pieces_ > 1 ? kSlots : 1),
      buffer_(size_t(std::min<uint64_t>(n, uint64_t(piece_) * slots_))) {
    if (slots_ == 1) return;
    try {
        reader_ = std::thread([this] { readAheadLoop(); });
    } catch (const std::system_error&) {
        // No thread: next() reads each piece itself.
    }
}

FilePieces::~FilePieces() {
    if (!reader_.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    reader_.join();
}

size_t FilePieces::pieceBytes(size_t k) const {
    const uint64_t start = uint64_t(k) * piece_;
    return size_t(std::min<uint64_t>(piece_, n_ - start));
}

bool FilePieces::readPiece(size_t k) {
    uint8_t* out = slot(k);
    size_t left = pieceBytes(k);
    off_t at = off_t(pos_ + uint64_t(k) * piece_);
    while (left > 0) {
        const ssize_t got = pread(fd_, out, left, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        left -= size_t(got);
        at += got;
    }
    return true;
}

void FilePieces::readAheadLoop() {
    for (size_t k = 0; k < pieces_; ++k) {
        {
            // Piece k goes into the slot of piece k - slots_, which the caller must be done with.
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [&] { return stop_ || k < released_ + slots_; });
            if (stop_) return;
        }
        const bool ok = readPiece(k);
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (ok)
                read_ = k + 1;
            else
                failed_ = true;
        }
        changed_.notify_all();
        if (!ok) return;
    }
}

bool FilePieces::next(std::span<const uint8_t>& out) {
    out = {};
    const size_t k = handedOut_;
    if (!reader_.joinable()) {
        if (k >= pieces_) return true;
        // The caller is done with the previous piece: its slot may be reused.
        if (!readPiece(k)) return false;
        ++handedOut_;
        out = {slot(k), pieceBytes(k)};
        return true;
    }
    {
        std::unique_lock<std::mutex> hold(lock_);
        released_ = k; // the piece handed out before is done with
        changed_.notify_all();
        if (k >= pieces_) return true;
        changed_.wait(hold, [&] { return failed_ || read_ > k; });
        if (read_ <= k) return false;
    }
    ++handedOut_;
    out = {slot(k), pieceBytes(k)};
    return true;
}

bool decodeZstdStreamed(FilePieces& pieces, uint8_t* dst, size_t u, std::atomic<size_t>* progress) {
    const std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!dctx) return false;
    // The decoder writes straight into dst, which holds every frame, so it
    // keeps no window of its own: any window size the one-shot decode accepts
    // is accepted here too.
    if (ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_stableOutBuffer, 1)) ||
        ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_MAX)))
        return false;
    ZSTD_outBuffer out{dst, u, 0};
    std::span<const uint8_t> piece;
    while (pieces.next(piece) && !piece.empty()) {
        ZSTD_inBuffer in{piece.data(), piece.size(), 0};
        while (in.pos < in.size) {
            const size_t before = in.pos + out.pos;
            const size_t r = ZSTD_decompressStream(dctx.get(), &out, &in);
            if (ZSTD_isError(r)) return false;
            if (progress) progress->store(out.pos, std::memory_order_release);
            if (r == 0 && out.pos == u) return true;      // a frame ended where dst does
            if (in.pos + out.pos == before) return false; // dst is full inside a frame
        }
    }
    return false; // unreadable, or the block ended before dst was full
}

} // namespace lve::detail
