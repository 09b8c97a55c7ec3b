/*
 * Checks reading a byte range of a file in pieces, and decoding Zstandard frames straight from
 * those pieces. Each test writes its bytes to a temporary file through OpenFile and lets
 * FilePieces read from the descriptor, so the OpenFile is declared first and outlives the reader.
 * The range tests drain the pieces with collect(), while the decoding test passes them to
 * decodeZstdStreamed() and compares the output with the bytes that were compressed. Everything
 * runs both with and without reading ahead, and the two ways must give the same results.
 */
#include "lv_xisf_block_stream.h"
#include "temp_dir.h"
#include "xisf_builder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

using lvtest::Bytes;

// An open file holding `bytes`, closed (and removed with its folder) at the end.
class OpenFile {
public:
    explicit OpenFile(const Bytes& bytes) {
        const std::string path = m_dir.file("block.bin");
        // The stream is a temporary, destroyed at the end of this statement, so the bytes are
        // flushed and the file closed before it is opened again below.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // Opened for writing too, because ftruncate() needs a writable descriptor.
        m_fd = ::open(path.c_str(), O_RDWR);
    }
    // The descriptor is closed here, before m_dir is destroyed and removes the folder, since
    // members go after the destructor's body.
    ~OpenFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int fd() const { return m_fd; }

private:
    lvtest::TempDir m_dir;
    int m_fd = -1;
};

// The shifted term keeps neighbouring stretches of 256 bytes from being equal, so a piece out of
// place by 256 shows: byte 1 is 131 and byte 257 is 130.
Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 131) ^ (i >> 8));
    return b;
}

// Hands out pieces until the end or a failure; false on a failure.
bool collect(lve::detail::FilePieces& pieces, Bytes& out, std::vector<size_t>& sizes) {
    std::span<const uint8_t> piece;
    for (;;) {
        // False means failure; the end of the range is a success with an empty piece. The bytes
        // are copied before the next call, so nothing here depends on how long a piece stays
        // valid.
        if (!pieces.next(piece)) return false;
        if (piece.empty()) return true;
        out.insert(out.end(), piece.begin(), piece.end());
        sizes.push_back(piece.size());
    }
}

TEST(FilePieces, HandOutTheRangeInOrder) {
    const Bytes file = pattern(100000);
    const OpenFile f(file);
    ASSERT_GE(f.fd(), 0);
    struct Case {
        const char* name;
        uint64_t pos, n;
        size_t piece;
    };
    const Case kCases[] = {
        {"whole file in one piece larger than it", 0, 100000, 1 << 20},
        {"pieces of one byte", 99000, 1000, 1},
        {"pieces that do not divide the range", 17, 99983, 4099},
        {"pieces that divide the range", 0, 65536, 4096},
        {"one piece exactly", 1000, 5000, 5000},
        {"empty range", 500, 0, 64},
    };
    for (const Case& c : kCases) {
        for (const bool ahead : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (ahead ? ", read ahead" : ", read when asked"));
            // All cases share one descriptor, so each reader has to start at c.pos wherever the
            // one before it stopped.
            lve::detail::FilePieces pieces(f.fd(), c.pos, c.n, c.piece, ahead);
            Bytes got;
            std::vector<size_t> sizes;
            ASSERT_TRUE(collect(pieces, got, sizes));
            EXPECT_TRUE(got == Bytes(file.begin() + std::ptrdiff_t(c.pos),
                                     file.begin() + std::ptrdiff_t(c.pos + c.n)));
            // Only the last piece may be short: 99983 bytes in pieces of 4099 are 24 full ones and
            // one of 1607. Writing the bound as k + 1 also holds for the empty range, where size()
            // - 1 would wrap around.
            for (size_t k = 0; k + 1 < sizes.size(); ++k) EXPECT_EQ(sizes[k], c.piece);
            // The end stays the end.
            std::span<const uint8_t> piece;
            EXPECT_TRUE(pieces.next(piece));
            EXPECT_TRUE(piece.empty());
        }
    }
}

TEST(FilePieces, AFileShorterThanTheRangeFailsWhereItEnds) {
    const Bytes file = pattern(64 * 1000);
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "read ahead" : "read when asked");
        {
            // Known short from the start: the pieces before the end arrive whole.
            const OpenFile f(file);
            // The file ends after 64 of the 70 pieces asked for.
            lve::detail::FilePieces pieces(f.fd(), 0, 70 * 1000, 1000, ahead);
            Bytes got;
            std::vector<size_t> sizes;
            EXPECT_FALSE(collect(pieces, got, sizes));
            EXPECT_TRUE(got == file);
            std::span<const uint8_t> piece;
            EXPECT_FALSE(pieces.next(piece)); // and it stays failed
        }
        {
            // Cut while it is read: at most a few pieces are read ahead of the
            // first one, so the cut is met further on.
            const OpenFile f(file);
            lve::detail::FilePieces pieces(f.fd(), 0, file.size(), 1000, ahead);
            std::span<const uint8_t> piece;
            ASSERT_TRUE(pieces.next(piece));
            // The file is cut to 20 pieces after the first has been handed out, so 19 more must
            // arrive before the failure.
            ASSERT_EQ(ftruncate(f.fd(), 20 * 1000), 0);
            Bytes got(piece.begin(), piece.end());
            std::vector<size_t> sizes;
            EXPECT_FALSE(collect(pieces, got, sizes));
            EXPECT_TRUE(got == Bytes(file.begin(), file.begin() + 20 * 1000));
        }
    }
}

// One Zstandard frame of `bytes` stating its size, with a checksum (so
// that damage anywhere is found).
Bytes frameOf(const Bytes& bytes) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    Bytes out(ZSTD_compressBound(bytes.size()));
    const size_t n = ZSTD_compress2(cctx, out.data(), out.size(), bytes.data(), bytes.size());
    ZSTD_freeCCtx(cctx);
    // On an error n is a code and not a length, so the result is left empty.
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

TEST(StreamedZstd, DecodesFramesThatEndExactlyWhereTheOutputDoesOrRefuses) {
    // Hardly compressible bytes give several 128 KiB blocks.
    Bytes samples(300000);
    uint32_t seed = 99;
    for (uint8_t& b : samples) {
        seed = seed * 1664525u + 1013904223u;
        // Six random bits in each byte leave a frame of roughly three quarters of the input, about
        // 225,000 bytes, which the check below needs to be above 128 KiB.
        b = uint8_t(seed >> 24) & 0x3f;
    }
    const Bytes frame = frameOf(samples);
    ASSERT_GT(frame.size(), size_t(131072));
    auto join = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    Bytes damaged = frame;
    damaged[damaged.size() / 2] ^= 0x5a;
    const Bytes truncated(frame.begin(), frame.end() - 10);
    const Bytes small(40, 9);
    struct Case {
        const char* name;
        Bytes block;
        size_t u;           // bytes wanted
        const Bytes* whole; // what they decode to, or null when refused
    };
    // The rule behind the cases: decoding succeeds when a frame ends exactly at the wanted size,
    // and whatever follows is ignored. A size that falls inside a frame, or that the input never
    // reaches, is refused.
    const Case kCases[] = {
        {"one frame", frame, samples.size(), &samples},
        {"one frame and other bytes after it", join(frame, Bytes(5000, 0xee)), samples.size(), &samples},
        {"one frame and a second one", join(frame, frameOf(Bytes(100, 1))), samples.size(), &samples},
        {"a small frame", frameOf(small), small.size(), &small},
        {"five frames", lvtest::zstdCompress(samples, 5), samples.size(), &samples},
        {"two frames and other bytes after them",
         join(join(frameOf(Bytes(samples.begin(), samples.begin() + 1000)),
                   frameOf(Bytes(samples.begin() + 1000, samples.end()))),
              Bytes(100, 3)),
         samples.size(), &samples},
        {"frames holding more than wanted", lvtest::zstdCompress(samples, 5), samples.size() - 100, nullptr},
        {"damaged in the middle", damaged, samples.size(), nullptr},
        {"cut before its end", truncated, samples.size(), nullptr},
        {"more bytes wanted than the frame holds", frame, samples.size() + 1, nullptr},
        {"fewer bytes wanted than the frame holds", frame, samples.size() - 1, nullptr},
        {"not a frame", Bytes(1000, 0x42), 1000, nullptr},
        {"nothing", Bytes(), 16, nullptr},
    };
    for (const Case& c : kCases) {
        const OpenFile f(c.block);
        // Pieces of 1 and 7 bytes split frame headers and blocks between reads; the largest holds
        // any of these files whole.
        for (const size_t piece : {size_t(1), size_t(7), size_t(4099), size_t(1) << 20}) {
            // One byte at a time through the thread would take long for the large blocks.
            if (piece == 1 && c.block.size() > 10000) continue;
            for (const bool ahead : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece) +
                             (ahead ? ", read ahead" : ""));
                lve::detail::FilePieces pieces(f.fd(), 0, c.block.size(), piece, ahead);
                // No expected byte is 0xcc, since the samples stay below 64 and the small block is
                // all nines, so a byte left unwritten shows in the comparison.
                Bytes out(c.u, 0xcc);
                std::atomic<size_t> progress{0};
                const bool ok = lve::detail::decodeZstdStreamed(pieces, out.data(), c.u, &progress);
                ASSERT_EQ(ok, c.whole != nullptr);
                if (ok) {
                    EXPECT_TRUE(out == *c.whole);
                    // Progress counts decoded bytes, so input after the last frame needed adds
                    // nothing to it.
                    EXPECT_EQ(progress.load(), c.u);
                }
            }
        }
    }
}

} // namespace
