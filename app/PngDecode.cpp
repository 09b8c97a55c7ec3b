#include "PngDecode.h"

#include "PngUnfilter.h"
#include "QtBridge.h"

#include "lv_engine_blocks.h"
#include "lv_engine_buffers.h"
#include "lv_engine_parallel.h"

#include <QElapsedTimer>
#include <QImageReader>
#include <cstdio>

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// The largest width and height the PNG library behind the toolkit reader accepts by default.
constexpr uint32_t kMaxSide = 1000000;

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

struct Chunk {
    const uint8_t* type = nullptr; // the 4 type bytes, followed by the data
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t crc = 0;
    bool is(const char* name) const { return std::memcmp(type, name, 4) == 0; }
};

struct Layout {
    uint32_t w = 0, h = 0;
    int channels = 0;    // 1 grey, 3 colour, 4 colour with alpha
    int sampleBytes = 0; // 1 or 2
    bool havePhys = false;
    uint32_t physX = 0, physY = 0;
    uint8_t physUnit = 0;
    std::vector<Chunk> idat;
    std::vector<uint64_t> idatAt; // where each data chunk's bytes start in the compressed stream
    uint64_t streamBytes = 0;     // the compressed stream's length: every data chunk's bytes in a row
    std::vector<Chunk> all;
    size_t pixelBytes() const { return size_t(channels) * size_t(sampleBytes); }
    size_t rowBytes() const { return 1 + size_t(w) * pixelBytes(); }
};

// The chunks of a file of the accepted kind, or false.
bool readLayout(std::span<const uint8_t> bytes, Layout& out) {
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) return false;
    size_t pos = 8;
    bool ended = false, idatDone = false;
    while (!ended) {
        if (bytes.size() - pos < 12) return false;
        Chunk c;
        c.length = be32(bytes.data() + pos);
        if (c.length > 0x7fffffffu || bytes.size() - pos - 12 < c.length) return false;
        c.type = bytes.data() + pos + 4;
        c.data = c.type + 4;
        c.crc = be32(c.data + c.length);
        pos += 12 + size_t(c.length);
        const bool first = out.all.empty();
        out.all.push_back(c);
        if (first != c.is("IHDR")) return false;
        if (c.is("IHDR")) {
            if (c.length != 13) return false;
            const uint8_t* d = c.data;
            out.w = be32(d);
            out.h = be32(d + 4);
            const uint8_t depth = d[8], colour = d[9];
            if (out.w < 1 || out.h < 1 || out.w > kMaxSide || out.h > kMaxSide) return false;
            if (depth != 8 && depth != 16) return false;
            out.sampleBytes = depth / 8;
            out.channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 6 ? 4 : 0;
            if (out.channels == 0 || d[10] != 0 || d[11] != 0 || d[12] != 0) return false;
        } else if (c.is("pHYs")) {
            if (out.havePhys || !out.idat.empty() || c.length != 9) return false;
            out.havePhys = true;
            out.physX = be32(c.data);
            out.physY = be32(c.data + 4);
            out.physUnit = c.data[8];
            if (out.physX > uint32_t(INT_MAX) || out.physY > uint32_t(INT_MAX) || out.physUnit > 1)
                return false;
        } else if (c.is("IDAT")) {
            if (idatDone) return false;
            out.idat.push_back(c);
        } else if (c.is("IEND")) {
            if (c.length != 0) return false;
            ended = true;
        } else {
            return false;
        }
        if (!out.idat.empty() && !c.is("IDAT")) idatDone = true;
    }
    if (pos != bytes.size() || out.idat.empty()) return false;
    for (const Chunk& c : out.idat) {
        out.idatAt.push_back(out.streamBytes);
        out.streamBytes += c.length;
    }
    return true;
}

#if defined(__x86_64__)
__attribute__((target("pclmul,sse4.1"))) inline __m128i load16(const uint8_t* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}
// x carried 128 bits further on (by the constants in k) and joined with the next 16 bytes.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)),
                         next);
}
// The CRC of n bytes (a multiple of 16, at least 64) on the register form of the CRC (not inverted),
// folded four 16-byte lanes at a time by carry-less multiplication, then reduced to 32 bits (Barrett),
// with the constants of the CRC's polynomial in bit-reflected form. A 24-megapixel file is 30 to
// 150 MB of chunks, which the table-driven CRC reads at about a gigabyte a second, on a thread that is
// needed for the rows meanwhile.
__attribute__((target("pclmul,sse4.1"))) uint32_t foldedCrc(const uint8_t* p, size_t n, uint32_t crc) {
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    __m128i x1 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(int(crc)));
    __m128i x2 = load16(p + 16), x3 = load16(p + 32), x4 = load16(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; p += 64, n -= 64) {
        x1 = fold(x1, k1k2, load16(p));
        x2 = fold(x2, k1k2, load16(p + 16));
        x3 = fold(x3, k1k2, load16(p + 32));
        x4 = fold(x4, k1k2, load16(p + 48));
    }
    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
    for (; n >= 16; p += 16, n -= 16) x1 = fold(x1, k3k4, load16(p));
    // 128 bits to 64, then to 32.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), _mm_srli_si128(x1, 4));
    __m128i x2r = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    x2r = _mm_clmulepi64_si128(_mm_and_si128(x2r, low32), poly, 0x00);
    return uint32_t(_mm_extract_epi32(_mm_xor_si128(x1, x2r), 1));
}

const bool kFoldedCrc = [] {
    __builtin_cpu_init(); // this may run before the processor's features are read otherwise
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}();
#endif

bool checksumsHold(const std::vector<Chunk>& chunks) {
    for (const Chunk& c : chunks) {
        const uint32_t crc = pngChunkCrc(pngChunkCrc(0, c.type, 4), c.data, c.length);
        if (crc != c.crc) return false;
    }
    return true;
}

std::atomic<size_t> inflatedInSegments{0};

constexpr uint64_t kNoBit = ~uint64_t(0);
constexpr size_t kWindowBytes = size_t(1) << MAX_WBITS; // how far back the compressed data may reach

// The image data inflated band after band, each band into memory of the caller's (still filtered:
// the unfiltering runs on another thread, see RowUnfilter). From the stream's start, or from the start
// of one of its blocks further on (see SplitInflate).
class RowInflater {
public:
    // The stream is inflated raw: its checksum is read here but computed where the rows are unfiltered,
    // off the inflate's thread, which is the decode's longest part.
    explicit RowInflater(const Layout& layout) : L(layout) { ready = inflateInit2(&zs, -MAX_WBITS) == Z_OK; }
    // From the block that starts at bit `startBit` of the stream (its bits counted from the first byte's
    // lowest), with the kWindowBytes at `window` as the data before it.
    RowInflater(const Layout& layout, uint64_t startBit, const uint8_t* window) : L(layout) {
        headerRead = true;
        const uint64_t byte = startBit / 8;
        if (byte >= L.streamBytes || inflateInit2(&zs, -MAX_WBITS) != Z_OK) return;
        ready = inflateSetDictionary(&zs, window, uInt(kWindowBytes)) == Z_OK;
        chunk = size_t(std::upper_bound(L.idatAt.begin(), L.idatAt.end(), byte) - L.idatAt.begin()) - 1;
        const uint64_t into = byte - L.idatAt[chunk];
        zs.next_in = const_cast<Bytef*>(L.idat[chunk].data + into);
        zs.avail_in = uInt(L.idat[chunk].length - into);
        ++chunk;
        const int skipped = int(startBit % 8);
        if (ready && skipped > 0) {
            uint8_t b = 0;
            ready = takeByte(b) && inflatePrime(&zs, 8 - skipped, b >> skipped) == Z_OK;
        }
    }
    ~RowInflater() {
        if (zs.state) inflateEnd(&zs);
    }
    RowInflater(const RowInflater&) = delete;
    RowInflater& operator=(const RowInflater&) = delete;

    // The next `rows` rows (filter bytes first) into dst. False for damaged data or too little of it.
    bool next(uint8_t* dst, size_t rows) {
        size_t written = 0;
        bool stopped = false;
        return inflate(dst, rows * L.rowBytes(), written, nullptr, stopped) && written == rows * L.rowBytes();
    }

    // Inflates into dst until `bytes` (below 4 GiB) are written or the stream ends (then ended());
    // `written` tells how many were. With `blockEnd`, a block at a time: it is called at every block's
    // end with the bit the next block starts at, and where it answers true the inflate stops (stopped).
    // False for damaged data, or when the stream ended before.
    bool inflate(uint8_t* dst, size_t bytes, size_t& written, const std::function<bool(uint64_t)>* blockEnd,
                 bool& stopped) {
        written = 0;
        stopped = false;
        if (!ready || ended) return false;
        if (!headerRead && !readHeader()) return false;
        zs.next_out = dst;
        zs.avail_out = uInt(bytes);
        while (zs.avail_out > 0) {
            if (zs.avail_in == 0) {
                if (!nextChunk()) return false;
                continue;
            }
            const int ret = ::inflate(&zs, blockEnd ? Z_BLOCK : Z_NO_FLUSH);
            if (ret == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (ret != Z_OK && ret != Z_BUF_ERROR) return false;
            // Bit 128: between two blocks; the low bits: what of the last byte taken is not used yet.
            if (blockEnd && (zs.data_type & 128) && (*blockEnd)(bitNow())) {
                stopped = true;
                break;
            }
        }
        written = bytes - zs.avail_out;
        return true;
    }

    bool streamEnded() const { return ended; }

    // The kWindowBytes of data before where the inflate stands into `out`; false when less came.
    bool window(uint8_t* out) {
        uInt have = 0;
        if (inflateGetDictionary(&zs, nullptr, &have) != Z_OK || have != kWindowBytes) return false;
        return inflateGetDictionary(&zs, out, &have) == Z_OK;
    }

    // True when the stream ends right after the last row, followed by its checksum (into `checksum`)
    // and nothing else.
    bool finish(uint32_t& checksum) {
        if (!ready || !headerRead) return false;
        uint8_t extra = 0;
        while (!ended) {
            if (zs.avail_in == 0) {
                if (!nextChunk()) return false;
                continue;
            }
            zs.next_out = &extra;
            zs.avail_out = 1;
            const int ret = ::inflate(&zs, Z_NO_FLUSH);
            if (zs.avail_out == 0) return false; // more data than the image holds
            if (ret == Z_STREAM_END)
                ended = true;
            else if (ret != Z_OK && ret != Z_BUF_ERROR)
                return false;
        }
        // A raw stream ends on a byte: the checksum's four bytes follow, big-endian.
        checksum = 0;
        for (int k = 0; k < 4; ++k) {
            uint8_t b = 0;
            if (!takeByte(b)) return false;
            checksum = (checksum << 8) | b;
        }
        if (zs.avail_in != 0) return false;
        // Data chunks after the end may only be empty: a writer may close the run with one.
        for (; chunk < L.idat.size(); ++chunk)
            if (L.idat[chunk].length != 0) return false;
        return true;
    }

private:
    // The stream bit the inflate stands at, right after a call.
    uint64_t bitNow() const {
        const size_t current = chunk - 1; // the chunk next_in points into (or at the end of)
        const uint64_t byte = L.idatAt[current] + uint64_t(zs.next_in - L.idat[current].data);
        return byte * 8 - uint64_t(zs.data_type & 63);
    }

    bool nextChunk() {
        if (chunk == L.idat.size()) return false;
        zs.next_in = const_cast<Bytef*>(L.idat[chunk].data);
        zs.avail_in = L.idat[chunk].length;
        ++chunk;
        return true;
    }

    // One byte of the stream outside the inflate (the header and the checksum may straddle chunks).
    bool takeByte(uint8_t& b) {
        while (zs.avail_in == 0)
            if (!nextChunk()) return false;
        b = *zs.next_in++;
        --zs.avail_in;
        return true;
    }

    // The stream's two header bytes: deflate with a window of at most 32 KiB, no preset dictionary (a
    // PNG has none), and the header's own check.
    bool readHeader() {
        uint8_t cmf = 0, flg = 0;
        if (!takeByte(cmf) || !takeByte(flg)) return false;
        headerRead = (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && (flg & 0x20) == 0 && (cmf * 256 + flg) % 31 == 0;
        return headerRead;
    }

    const Layout& L;
    z_stream zs{};
    bool ready = false, ended = false, headerRead = false;
    size_t chunk = 0;
};

// Undoes the filters of the inflated rows, band after band in order (each row reads the one above).
class RowUnfilter {
public:
    explicit RowUnfilter(const Layout& layout) : L(layout), prevRow(L.rowBytes() - 1) {}

    // The next `rows` rows (filter bytes first) at band, in place; `bandSum` is their checksum as
    // inflated (adler32 from 1), measured by the caller on any thread. False for an unknown filter.
    bool next(uint8_t* band, size_t rows, uLong bandSum) {
        const size_t rowBytes = L.rowBytes();
        // The stream's checksum covers the rows as inflated, in order: the bands' own sums joined.
        checksum = adler32_combine(checksum, bandSum, z_off_t(rows * rowBytes));
        // The row above the first one is all zeros (as the format has it) until a band was undone.
        if (!unfilterPngRows(band, rows, rowBytes, L.pixelBytes(), prevRow.data())) return false;
        // Kept aside: the band's memory may be refilled before the next band is unfiltered.
        std::memcpy(prevRow.data(), band + (rows - 1) * rowBytes + 1, rowBytes - 1);
        return true;
    }

    // Counts the next `rows` rows into the checksum without undoing them here (a PngUnfilterWave
    // undoes them, on the row above()).
    void account(size_t rows, uLong bandSum) {
        checksum = adler32_combine(checksum, bandSum, z_off_t(rows * L.rowBytes()));
    }
    // The last row undone, or zeros before the first (without its filter byte).
    const uint8_t* above() const { return prevRow.data(); }

    // The checksum of every row unfiltered so far.
    uint32_t sum() const { return uint32_t(checksum); }

private:
    const Layout& L;
    std::vector<uint8_t> prevRow;
    uLong checksum = adler32(0L, Z_NULL, 0);
};

// True when a compressed block with codes of its own that is not the last one could start at bit q of
// `bits` (which holds at least 8 bytes past q / 8): the block type, the code counts in range, and the
// lengths of the code-length code a complete prefix code, as the inflate requires.
bool mayStartBlock(const uint8_t* bits, uint64_t q) {
    const auto take = [&](int n) {
        unsigned v = 0;
        for (int i = 0; i < n; ++i, ++q) v |= unsigned((bits[q / 8] >> (q % 8)) & 1u) << i;
        return v;
    };
    if (take(3) != 4) return false; // not final, type 2 (dynamic codes)
    const unsigned lengths = take(5), distances = take(5), codeLengths = take(4) + 4;
    if (lengths > 29 || distances > 29) return false;
    int count[8] = {};
    for (unsigned i = 0; i < codeLengths; ++i) ++count[take(3)];
    int left = 1;
    for (int len = 1; len < 8; ++len) {
        left = 2 * left - count[len];
        if (left < 0) return false;
    }
    return left == 0;
}

const uint8_t kNoWindow[kWindowBytes] = {};

// The first bit from stream byte `from` on, within `span` bytes, where a block with codes of its own
// starts as far as can be told without the data before it: its header holds and it inflates whole
// (over a window of zeros); kNoBit when none is found. It may still be a false start: the inflate from
// the stream's start confirms it by ending a block exactly there.
uint64_t findBlockStart(const Layout& L, uint64_t from, size_t span) {
    std::vector<uint8_t> bytes(span);
    {
        size_t c = size_t(std::upper_bound(L.idatAt.begin(), L.idatAt.end(), from) - L.idatAt.begin()) - 1;
        for (size_t got = 0; got < span && c < L.idat.size(); ++c) {
            const uint64_t into = from + got > L.idatAt[c] ? from + got - L.idatAt[c] : 0;
            const size_t n = size_t(std::min<uint64_t>(L.idat[c].length - into, span - got));
            std::memcpy(bytes.data() + got, L.idat[c].data + into, n);
            got += n;
        }
    }
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return kNoBit;
    std::vector<uint8_t> out(size_t(1) << 20);
    uint64_t found = kNoBit;
    // A header reads at most 74 bits; the margin keeps every read inside.
    for (uint64_t q = 0; q + 128 < uint64_t(span) * 8 && found == kNoBit; ++q) {
        if (!mayStartBlock(bytes.data(), q)) continue;
        if (inflateReset(&zs) != Z_OK || inflateSetDictionary(&zs, kNoWindow, uInt(kWindowBytes)) != Z_OK)
            break;
        const size_t byte = size_t(q / 8);
        const int skipped = int(q % 8);
        zs.next_in = bytes.data() + byte + (skipped ? 1 : 0);
        zs.avail_in = uInt(span - byte - (skipped ? 1 : 0));
        if (skipped && inflatePrime(&zs, 8 - skipped, bytes[byte] >> skipped) != Z_OK) continue;
        zs.next_out = out.data();
        zs.avail_out = uInt(out.size());
        if (inflate(&zs, Z_BLOCK) == Z_OK && (zs.data_type & 128) && !(zs.data_type & 64))
            found = from * 8 + q;
    }
    inflateEnd(&zs);
    return found;
}

// The compressed stream inflated in segments side by side: the inflate is the decode's longest part and
// runs on one thread otherwise. A segment after the first starts where a block starts near its share of
// the stream, found by trying each bit (a block's start depends only on the blocks before it, which
// are not known yet); it inflates over a window of zeros into memory of its own and stops where the
// next segment starts. The first segment is the ordinary inflate: when it ends a block exactly where the
// second segment starts, every segment stood where it belonged, and the data of each segment is right but for
// bytes copied from before its start, which are found by inflating it once more over the true window
// until 32 KiB in a row come out the same (from there on nothing can differ). When anything does not
// hold, the ordinary inflate goes on alone as it would have anyway, so the result is the same.
struct SplitInflate {
    struct Segment {
        uint64_t from = 0; // stream byte the search for its start begins at
        uint64_t startBit = kNoBit;
        size_t capacity = 0;
        lve::detail::ScratchBlock data;
        size_t length = 0;   // bytes inflated
        uint64_t offset = 0; // where they belong in the image data
        bool started = false, done = false, sound = false;
        uint32_t checksum = 0; // the stream's, read by the last segment
    };
    std::vector<Segment> segments; // segments[0] is the first segment, inflated by the ordinary inflate
    bool searched = false;         // every start was looked for
    size_t startsSought = 0;       // segments that have looked for their start (guarded by the decode's lock)
    std::atomic<bool> cancelled{false};
    static constexpr size_t kRepairStepBytes = size_t(64) << 10; // inflated again at a time (see repair)

    // Looks for segment k's start, on the segment's own thread, beside the others: one after the other on
    // one thread, the starts of five segments took 120 ms of a first open while the first segment's inflate
    // waited for them.
    void searchOne(const Layout& L, size_t k) {
        Segment& segment = segments[k];
        const size_t span = size_t(std::min<uint64_t>(uint64_t(1) << 20, L.streamBytes - segment.from));
        segment.startBit = span > 64 ? findBlockStart(L, segment.from, span) : kNoBit;
    }

    // Once every start was looked for: starts out of order (a false one past the next segment's share)
    // cannot all be right.
    void checkStarts() {
        for (size_t k = 1; k < segments.size(); ++k)
            if (segments[k].startBit == kNoBit || (k > 1 && segments[k].startBit <= segments[k - 1].startBit))
                cancelled = true;
    }

    // Inflates segment k (from 1) until the next segment's start (to the stream's end for the last one).
    // It starts as soon as its own start is found: the next segment's start, which `nextStart` waits for
    // (kNoBit once the segments are given up), is asked for only at the first block end from where that
    // segment's search began, long after every search is done. Waiting for every search first held each
    // segment up for the slowest one and the threads' wake-up (7-15 ms, up to 90 ms on a busy machine).
    void inflateSegment(const Layout& L, size_t k, const std::function<uint64_t()>& nextStart) {
        Segment& segment = segments[k];
        const bool last = k + 1 == segments.size();
        // No later segment starts before this bit.
        const uint64_t earliest = last ? kNoBit : segments[k + 1].from * 8;
        uint64_t stop = kNoBit;
        bool stopKnown = last;
        try {
            segment.data = lve::detail::ScratchBlock(segment.capacity, lve::detail::Prefault::Later);
        } catch (const std::bad_alloc&) {
            return; // not sound: the ordinary inflate goes on alone
        }
        uint8_t* const out = static_cast<uint8_t*>(segment.data.data());
        RowInflater inflater(L, segment.startBit, kNoWindow);
        bool passed = false;
        const std::function<bool(uint64_t)> atBlockEnd = [&](uint64_t bit) {
            if (bit < earliest) return false;
            if (!stopKnown) {
                stop = nextStart();
                stopKnown = true;
            }
            passed = bit > stop;
            return bit >= stop;
        };
        constexpr size_t kStep = size_t(4) << 20;
        while (!cancelled.load(std::memory_order_relaxed)) {
            const size_t room = std::min(kStep, segment.capacity - segment.length);
            if (room == 0) return; // more than its share could hold
            size_t written = 0;
            bool stopped = false;
            const bool ok =
                inflater.inflate(out + segment.length, room, written, last ? nullptr : &atBlockEnd, stopped);
            segment.length += written;
            if (!ok || passed) return;
            if (stopped) {
                segment.sound = true;
                return;
            }
            if (inflater.streamEnded()) {
                segment.sound = last && inflater.finish(segment.checksum);
                return;
            }
        }
    }

    // After the first segment ended a block at the second segment's start, `firstLength` bytes into the
    // image data of `total`: the segments' places, and the bytes copied from before each segment's start
    // put right (`window`: the first segment's last kWindowBytes). False when the segments do not make up the
    // image data exactly.
    bool join(const Layout& L, uint64_t firstLength, size_t total, const uint8_t* window) {
        uint64_t at = firstLength;
        for (size_t k = 1; k < segments.size(); ++k) {
            Segment& segment = segments[k];
            if (!segment.sound || segment.length < kWindowBytes) return false;
            segment.offset = at;
            at += segment.length;
        }
        if (at != total || firstLength < kWindowBytes) return false;
        // Every segment is put right at once, each over the last kWindowBytes of the one before as that was
        // inflated (over zeros), copied first, the first one's true window for the second segment. A
        // segment whose own putting right changed anything in its last kWindowBytes gave the next one a
        // wrong window: that one is put right again, in order, over the window it has now (its data is
        // then what an inflate over that wrong window gives, and two inflates of the same blocks that
        // give the same kWindowBytes give the same from there on, so the comparison still holds). The
        // same bytes come out as when they are put right one after the other (at six segments on seven
        // threads that took 25 ms while the other threads waited).
        const size_t later = segments.size() - 1;
        std::vector<uint8_t> windows(later * kWindowBytes);
        std::memcpy(windows.data(), window, kWindowBytes);
        for (size_t k = 2; k < segments.size(); ++k)
            std::memcpy(windows.data() + (k - 1) * kWindowBytes,
                        static_cast<const uint8_t*>(segments[k - 1].data.data()) + segments[k - 1].length -
                            kWindowBytes,
                        kWindowBytes);
        std::vector<size_t> changedTo(segments.size(), 0);
        std::vector<char> repaired(segments.size(), 0);
        lve::detail::runBlocks(later, int(later), [&](size_t j) {
            std::vector<uint8_t> again(kRepairStepBytes);
            repaired[j + 1] = repair(L, j + 1, windows.data() + j * kWindowBytes, again, changedTo[j + 1]);
        });
        std::vector<uint8_t> again;
        for (size_t k = 1; k < segments.size(); ++k) {
            if (!repaired[k]) return false;
            const Segment& before = segments[k - 1];
            if (k == 1 || changedTo[k - 1] <= before.length - kWindowBytes) continue;
            again.resize(kRepairStepBytes);
            size_t changed = 0;
            if (!repair(L, k, static_cast<const uint8_t*>(before.data.data()) + before.length - kWindowBytes,
                        again, changed))
                return false;
            changedTo[k] = std::max(changedTo[k], changed);
        }
        return true;
    }

    // Segment k's bytes copied from before its start put right, over `window` (the kWindowBytes before
    // it): inflated again until kWindowBytes in a row come out as they are (from there on nothing can
    // differ), in steps of `again`'s size. `changedTo`: the end of the last byte that differed (0: none).
    // False when the inflate fails.
    bool repair(const Layout& L, size_t k, const uint8_t* window, std::vector<uint8_t>& again,
                size_t& changedTo) {
        Segment& segment = segments[k];
        uint8_t* const data = static_cast<uint8_t*>(segment.data.data());
        RowInflater inflater(L, segment.startBit, window);
        size_t done = 0, agreeFrom = 0; // bytes from agreeFrom on came out the same both times
        while (done < segment.length && done - agreeFrom < kWindowBytes) {
            const size_t n = std::min(again.size(), segment.length - done);
            size_t written = 0;
            bool stopped = false;
            if (!inflater.inflate(again.data(), n, written, nullptr, stopped) || written != n) return false;
            for (size_t i = 0; i < n; ++i)
                if (again[i] != data[done + i]) agreeFrom = done + i + 1;
            std::memcpy(data + done, again.data(), n);
            done += n;
        }
        changedTo = agreeFrom;
        return true;
    }

    // n bytes of the image data from `offset` on (within the segments after the first) into dst.
    void copy(uint64_t offset, uint8_t* dst, size_t n) const {
        for (size_t k = 1; k < segments.size() && n > 0; ++k) {
            const Segment& segment = segments[k];
            if (offset >= segment.offset + segment.length) continue;
            const size_t m = size_t(std::min<uint64_t>(n, segment.offset + segment.length - offset));
            std::memcpy(dst, static_cast<const uint8_t*>(segment.data.data()) + (offset - segment.offset), m);
            dst += m;
            offset += m;
            n -= m;
        }
    }

    // The bytes from `offset` on in one segment's memory, n of them; null when they span two segments.
    uint8_t* within(uint64_t offset, size_t n) const {
        for (size_t k = 1; k < segments.size(); ++k) {
            const Segment& segment = segments[k];
            if (offset >= segment.offset && offset + n <= segment.offset + segment.length)
                return static_cast<uint8_t*>(segment.data.data()) + (offset - segment.offset);
        }
        return nullptr;
    }
};

// Has `count` threads of the pool (the calling one among them) in hand at once, each with its heap made
// and grown by `heapBytes`: a thread's first start maps its stack, and its first allocation maps a heap
// of its own, which grows by a change of the address space for every step its allocations take past
// its end. Each of those waits for every page fault in progress on any thread and holds every later one
// back: made amid a decode's faulting, they stalled it (a first PNG decode of 24 megapixels had its
// threads wait up to 80 ms each that way). Made here first, the pool's threads and their heaps are
// reused by the decode; a thread that has not come within a few milliseconds is not waited for. At
// most as many as the pool keeps (64).
void readyThreads(int count, size_t heapBytes) {
    count = std::min(count, 64);
    if (count < 2) return;
    std::atomic<int> arrived{0};
    lve::detail::runBlocks(size_t(count), count, [&](size_t) {
        void* volatile grown = std::malloc(heapBytes);
        std::free(grown);
        arrived.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
        while (arrived.load() < count && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    });
}

// The picture format the toolkit reader gives for the layout.
QImage::Format pictureFormat(const Layout& L) {
    if (L.sampleBytes == 1)
        return L.channels == 1   ? QImage::Format_Grayscale8
               : L.channels == 3 ? QImage::Format_RGB32
                                 : QImage::Format_ARGB32;
    return L.channels == 1   ? QImage::Format_Grayscale16
           : L.channels == 3 ? QImage::Format_RGBX64
                             : QImage::Format_RGBA64;
}

// One row of unfiltered samples (ch samples of sb bytes per pixel, big-endian) into the picture's
// row and the engine planes. Written per kind of row, with nothing aliased, so that the compiler can
// keep the loops tight: at 24 megapixels this is a quarter of a second on one thread otherwise.
template <int ch, int sb>
void writeRow(const uint8_t* __restrict s, uchar* __restrict line, float* __restrict r, float* __restrict g,
              float* __restrict b, size_t w) {
    if constexpr (sb == 1) {
        const float scale = 1.0f / 255.0f;
        if constexpr (ch == 1) {
            std::memcpy(line, s, w);
            for (size_t x = 0; x < w; ++x) {
                const float v = float(s[x]) * scale;
                r[x] = v;
                g[x] = v;
                b[x] = v;
            }
        } else {
            uint32_t* __restrict out = reinterpret_cast<uint32_t*>(line);
            for (size_t x = 0; x < w; ++x) {
                const uint32_t pr = s[x * ch], pg = s[x * ch + 1], pb = s[x * ch + 2];
                const uint32_t alpha = ch == 4 ? uint32_t(s[x * ch + 3]) : 0xffu;
                out[x] = (alpha << 24) | (pr << 16) | (pg << 8) | pb;
                r[x] = float(pr) * scale;
                g[x] = float(pg) * scale;
                b[x] = float(pb) * scale;
            }
        }
    } else {
        const float scale = 1.0f / 65535.0f;
        uint16_t* __restrict out = reinterpret_cast<uint16_t*>(line);
        const auto sample = [s](size_t i) { return uint16_t((unsigned(s[2 * i]) << 8) | s[2 * i + 1]); };
        if constexpr (ch == 1) {
            for (size_t x = 0; x < w; ++x) {
                const uint16_t k = sample(x);
                out[x] = k;
                const float v = float(k) * scale;
                r[x] = v;
                g[x] = v;
                b[x] = v;
            }
        } else {
            for (size_t x = 0; x < w; ++x) {
                const uint16_t kr = sample(x * ch), kg = sample(x * ch + 1), kb = sample(x * ch + 2);
                out[4 * x] = kr;
                out[4 * x + 1] = kg;
                out[4 * x + 2] = kb;
                out[4 * x + 3] = ch == 4 ? sample(x * ch + 3) : uint16_t(0xffff);
                r[x] = float(kr) * scale;
                g[x] = float(kg) * scale;
                b[x] = float(kb) * scale;
            }
        }
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define LV_PNG_ROW_AVX2 1
// writeRow<3, 1> eight pixels at a time: the same conversion to single precision and the same single
// multiply per sample as the loop above, so the same bits. The compiler leaves that loop scalar (byte
// loads three apart), which made it an eighth of a 24-megapixel decode's processor time. Each step
// reads 28 bytes (pixels x .. x + 8 and the first byte of x + 9), so it stops two pixels short of the
// row's end; returns how many pixels it wrote.
[[gnu::target("avx2")]] size_t writeRgb8Avx2(const uint8_t* __restrict s, uchar* __restrict line,
                                             float* __restrict r, float* __restrict g, float* __restrict b,
                                             size_t w) {
    // Within each 128-bit half (four pixels of 3 bytes from its first byte): the picture's pixels as
    // blue, green, red, then alpha added; each channel's bytes as 32-bit lanes.
    const __m256i toPixel = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1, 0,
                                             -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m256i toRed = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 0, -1,
                                           -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
    const __m256i toGreen = _mm256_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, 1,
                                             -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
    const __m256i toBlue = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 2,
                                            -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    const __m256i alpha = _mm256_set1_epi32(int(0xff000000u));
    const __m256 scale = _mm256_set1_ps(1.0f / 255.0f);
    size_t x = 0;
    for (; x + 10 <= w; x += 8) {
        const uint8_t* p = s + x * 3;
        const __m256i v = _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + x * 4),
                            _mm256_or_si256(_mm256_shuffle_epi8(v, toPixel), alpha));
        _mm256_storeu_ps(r + x, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, toRed)), scale));
        _mm256_storeu_ps(g + x, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, toGreen)), scale));
        _mm256_storeu_ps(b + x, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, toBlue)), scale));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return x;
}
#endif

// writeRow<3, 2> four pixels at a time, each half of the four (two pixels, 12 bytes) from a load of its
// own: the same samples, the same conversion and multiply, so the same bits. Each step reads 28 bytes
// (pixels x .. x + 4, the last one in part), so it stops short of the row's last pixel; returns how many
// pixels it wrote.
[[gnu::target("avx2")]] size_t writeRgb16Avx2(const uint8_t* __restrict s, uchar* __restrict line,
                                              float* __restrict r, float* __restrict g, float* __restrict b,
                                              size_t w) {
    // Two pixels of big-endian samples as the picture's little-endian red, green, blue and a full alpha.
    const __m128i toPixels = _mm_setr_epi8(1, 0, 3, 2, 5, 4, -1, -1, 7, 6, 9, 8, 11, 10, -1, -1);
    const __m128i alpha = _mm_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1);
    // Each channel's samples of the first two pixels as the low two 32-bit lanes, of the next two as the
    // high two.
    const __m128i low[3] = {_mm_setr_epi8(1, 0, -1, -1, 7, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
                            _mm_setr_epi8(3, 2, -1, -1, 9, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
                            _mm_setr_epi8(5, 4, -1, -1, 11, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)};
    const __m128i high[3] = {_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 1, 0, -1, -1, 7, 6, -1, -1),
                             _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 3, 2, -1, -1, 9, 8, -1, -1),
                             _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 5, 4, -1, -1, 11, 10, -1, -1)};
    const __m128 scale = _mm_set1_ps(1.0f / 65535.0f);
    float* const planes[3] = {r, g, b};
    size_t x = 0;
    for (; x + 5 <= w; x += 4) {
        const uint8_t* p = s + x * 6;
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x * 8),
                         _mm_or_si128(_mm_shuffle_epi8(first, toPixels), alpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x * 8 + 16),
                         _mm_or_si128(_mm_shuffle_epi8(second, toPixels), alpha));
        for (int c = 0; c < 3; ++c) {
            const __m128i k =
                _mm_or_si128(_mm_shuffle_epi8(first, low[c]), _mm_shuffle_epi8(second, high[c]));
            _mm_storeu_ps(planes[c] + x, _mm_mul_ps(_mm_cvtepi32_ps(k), scale));
        }
    }
    return x;
}

// writeRow<3, Bytes> with the wide steps where the processor has them, the loop for the rest.
template <int Bytes>
void writeRgb(const uint8_t* __restrict s, uchar* __restrict line, float* __restrict r, float* __restrict g,
              float* __restrict b, size_t w) {
    size_t x = 0;
#if LV_PNG_ROW_AVX2
    static const bool wide = lve::detail::haveAvx2();
    if (wide) x = Bytes == 1 ? writeRgb8Avx2(s, line, r, g, b, w) : writeRgb16Avx2(s, line, r, g, b, w);
#endif
    if (x < w) writeRow<3, Bytes>(s + x * 3 * Bytes, line + x * 4 * Bytes, r + x, g + x, b + x, w - x);
}

// Rows y0 .. y1 - 1 of the unfiltered data (starting at band, y0's filter byte) into the picture and
// the engine planes.
void writeRows(const Layout& L, const uint8_t* band, uchar* bits, size_t bytesPerLine, lve::Image& image,
               int y0, int y1) {
    using RowWriter = void (*)(const uint8_t*, uchar*, float*, float*, float*, size_t);
    const RowWriter write = L.sampleBytes == 1 ? (L.channels == 1   ? writeRow<1, 1>
                                                  : L.channels == 3 ? writeRgb<1>
                                                                    : writeRow<4, 1>)
                                               : (L.channels == 1   ? writeRow<1, 2>
                                                  : L.channels == 3 ? writeRgb<2>
                                                                    : writeRow<4, 2>);
    const size_t w = L.w;
    for (int y = y0; y < y1; ++y) {
        const size_t row = size_t(y) * w;
        write(band + size_t(y - y0) * L.rowBytes() + 1, bits + size_t(y) * bytesPerLine, image.plane(0) + row,
              image.plane(1) + row, image.plane(2) + row, w);
    }
}

} // namespace

bool decodeCommonPng(std::span<const uint8_t> bytes, QImage& display, lve::Image& image) {
    Layout L;
    if (!readLayout(bytes, L)) return false;
    // The reader refuses a picture above its allocation limit: such a file is left to it.
    const QImage::Format format = pictureFormat(L);
    const size_t bitsPerPixel = QImage::toPixelFormat(format).bitsPerPixel();
    const size_t pictureBytes = (size_t(L.w) * bitsPerPixel + 31) / 32 * 4 * size_t(L.h);
    const int limitMb = QImageReader::allocationLimit();
    if (limitMb > 0 && pictureBytes + (size_t(1) << 20) > size_t(limitMb) * (size_t(1) << 20)) return false;

    // One thread inflates band after band into a ring of small buffers; the others unfilter them (in band
    // order, each row reading the one above) and write them into the picture and the engine image, which are
    // made while the inflate starts (the engine image by one thread, whose zero fill is a large serial write
    // and which then checks the chunks' checksums; the picture beside it by the first thread free). The
    // inflate is the longest part, so nothing else runs on its thread until the ring is full; then, and at
    // the end, the inflating thread converts bands itself, so the work completes on any number of threads. On
    // enough threads, the image data past the first share is inflated meanwhile in segments of its own
    // (SplitInflate), whose bands the converters take from there.
    const size_t rowBytes = L.rowBytes();
    const size_t bandRows = std::max<size_t>(1, (size_t(256) << 10) / rowBytes);
    const size_t bandBytes = bandRows * rowBytes;
    const size_t bands = (size_t(L.h) + bandRows - 1) / bandRows;
    const size_t total = rowBytes * size_t(L.h);
    const size_t work = size_t(L.w) * size_t(L.h) * 3;
    const int workers = lve::detail::workerCount(work);
    // A segment on every thread but one (at most six): the first segment's share is inflated on one
    // thread while the rest wait for it, and the rows past it are unfiltered on every free thread
    // (PngUnfilterWave), so the decode shortens with each segment as long as each has a thread of its
    // own from the start (a segment that has not started when the first one reaches it is given up).
    // Measured at 24 megapixels on seven threads: png8 400-435 ms in two segments, 245-290 in six;
    // png16 715-765 ms, 325-400; on four threads, three segments beat two (333-354 against 390-398
    // ms, 510-577 against 708-757), and four, one for every thread, lost a segment and took 600-670.
    // None for small images, where finding the starts and putting the segments' first bytes right
    // would cost more than it gains, nor on two threads, where no thread is free to start the second
    // segment before every band is converted.
    constexpr size_t kSplitFromBytes = size_t(8) << 20;
    constexpr int kMostSegments = 6;
    // How long the first segment's inflate waits, where the second one starts, for segments whose threads
    // have not run yet (see atBlockEnd): at six segments on two processors the first segment's share of a
    // 9 MB image took less than a scheduler's turn.
    constexpr int kSegmentStartWaitMs = 100;
    const size_t segmentCount = total < kSplitFromBytes || L.streamBytes < kSplitFromBytes / 4 || workers < 3
                                    ? 1
                                    : size_t(std::min(workers - 1, kMostSegments));
    // Two converters keep pace with the inflate (measured at 24 megapixels: one unfilters a band while
    // the other writes the last); more only compete with it for the processor on a busy machine. When the
    // inflate is split, the segments' bands come all at once: a third one writes them.
    const int converters = segmentCount > 1 ? 3 : 2;
    // The ring holds what the inflate gets done while the picture and the engine image are made (tens
    // of milliseconds of fresh memory at 24 megapixels, more in a fresh process), so that it never
    // waits for them: 16 MiB of bands, at least a few per converter. When the inflate is split, it holds
    // the first segment's whole share and a margin: the engine image's zero fill took 60-370 ms on four
    // threads, and a first segment held up meanwhile by a full ring ended up to 60 ms after the others,
    // which then waited for it.
    const uint64_t firstShare = segmentCount > 1 ? uint64_t(total) / segmentCount : 0;
    const size_t ringSlots =
        std::min(bands, std::max({size_t(2 * converters + 2), (size_t(16) << 20) / bandBytes,
                                  size_t((firstShare + firstShare / 8) / bandBytes) + 2}));
    // Its pages are faulted in by the inflate as it first fills them (filled before they are read).
    const lve::detail::ScratchBlock ring(ringSlots * bandBytes, lve::detail::Prefault::Later);
    uint8_t* const ringStart = static_cast<uint8_t*>(ring.data());
    // A band of a segment after the first lies in that segment's memory, or, spanning two segments, in its
    // own.
    std::vector<uint8_t*> bandAt(bands, nullptr);
    std::vector<std::vector<uint8_t>> spanning;
    const auto slot = [&](size_t band) {
        return bandAt[band] ? bandAt[band] : ringStart + (band % ringSlots) * bandBytes;
    };
    const auto bytesOf = [&](size_t band) {
        return std::min(bandRows, size_t(L.h) - band * bandRows) * rowBytes;
    };

    SplitInflate split;
    split.segments.resize(segmentCount);
    for (size_t k = 1; k < segmentCount; ++k) split.segments[k].from = L.streamBytes * k / segmentCount;
    for (size_t k = 1; k < segmentCount; ++k) {
        // Its share of the image data as the compressed bytes go, and a margin.
        const uint64_t to = k + 1 < segmentCount ? split.segments[k + 1].from : L.streamBytes;
        const uint64_t share = uint64_t(total) * (to - split.segments[k].from) / L.streamBytes;
        split.segments[k].capacity = size_t(std::min<uint64_t>(total, share + share / 4 + (size_t(4) << 20)));
    }

    const int threads = std::min(int(2 + (segmentCount - 1)) + converters, workers);
    if (segmentCount > 1) {
        // The decode's large blocks (the engine image, the picture, the ring and the segments' memory)
        // mapped at once, and the threads it runs on (the decode's, and those of the image's and the
        // picture's page faulting beside it) started, before any of them faults a page in (see
        // reserveLargeBlocks and readyThreads): in a fresh process they were mapped and started amid it.
        const auto whole = [](size_t n) {
            return (n + lve::detail::kHugePageBytes - 1) / lve::detail::kHugePageBytes *
                   lve::detail::kHugePageBytes;
        };
        size_t blocksBytes = whole(size_t(L.w) * size_t(L.h) * 3 * sizeof(float)) + whole(pictureBytes) +
                             whole(ringSlots * bandBytes);
        for (size_t k = 1; k < segmentCount; ++k) blocksBytes += whole(split.segments[k].capacity);
        lve::detail::reserveLargeBlocks(lve::detail::largeBlockStats().inUse + blocksBytes);
        // A segment's start search takes two 1 MiB buffers.
        constexpr size_t kSearchHeapBytes = size_t(5) << 19;
        readyThreads(threads + 2 * (workers - 1), kSearchHeapBytes);
    }

    std::mutex m;
    std::condition_variable cv;
    // Each band is inflated (those below `ready`), its checksum measured, unfiltered and written into the
    // picture and the engine image. Unfiltering goes in band order, each row reading the one above: one
    // thread at a time undoes band after band while the next one is measured, so that the chain does not
    // wait for another thread to wake at every band; the other steps take any band on any thread.
    size_t ready = 0, sumClaimed = 0, summedBefore = 0, unfiltered = 0, writeClaimed = 0, frontier = 0;
    bool unfiltering = false;
    // Once every band is inflated, the rows not unfiltered yet are undone on every thread free for it
    // (see PngUnfilterWave) rather than on one: after an inflate in segments that is most of the image
    // data past the first segment, which one thread would undo while the others wait. A run is taken
    // once its bands are measured (`summedBefore`: every band before it is), which the threads do
    // meanwhile. From band `waveFrom` on; the runs done in order so far.
    constexpr size_t kWaveFromBands = 4;
    std::unique_ptr<PngUnfilterWave> wave;
    size_t waveFrom = 0, waveRunsDone = 0;
    bool waveRefused = false; // no memory for it: the one chain goes on
    std::vector<char> waveRunDone;
    std::vector<uLong> bandSums(bands, 0);
    std::vector<char> summed(bands, 0), converted(bands, 0);
    bool made = false, failed = false, inflaterDone = false, inflated = false, checked = false,
         noMemory = false;
    // The picture and the engine image are made side by side, the picture by the first thread free
    // for it (a converter, waiting for both anyway, or the thread that made the image): made one
    // after the other, they held the inflate up once the ring was full in a fresh process.
    bool pictureClaimed = false, pictureMade = false, planesMade = false;
    QImage picture;
    lve::Image planes;
    uchar* bits = nullptr;
    size_t bytesPerLine = 0;

    RowUnfilter unfilter(L);
    uint32_t expectedSum = 0;

    // Makes the picture, with the lock held (let go meanwhile), once its making is claimed.
    const auto makePicture = [&](std::unique_lock<std::mutex>& lock) {
        pictureClaimed = true;
        lock.unlock();
        QImage fresh;
        try {
            // A fresh picture of a photograph is tens of thousands of 4 KiB pages that the
            // converters would fault in one by one: it is a large block (huge pages faulted in
            // here, beside the inflate), the memory of an earlier image's picture or plane where
            // one is kept, which needs no clearing by the system.
            fresh = lve_qt::blockImage(int(L.w), int(L.h), format);
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
        lock.lock();
        picture = std::move(fresh);
        pictureMade = true;
        if (!picture.isNull()) {
            bits = picture.bits();
            bytesPerLine = size_t(picture.bytesPerLine());
        }
    };
    // Both made (or either refused): the bands may be written, or the decode fails.
    const auto settleMade = [&] {
        if (!pictureMade || !planesMade) return;
        made = !picture.isNull() && planes.usable();
        noMemory = !made;
        failed = failed || noMemory;
        cv.notify_all();
    };
    // Every band inflated (the ring no longer refilled), enough of them left to undo, and the first of
    // them measured.
    const auto waveWanted = [&] {
        return !waveRefused && inflaterDone && ready == bands && unfiltered + kWaveFromBands <= bands &&
               summed[unfiltered];
    };
    // The wave over the bands from `unfiltered` on, with the lock held (no band is being unfiltered).
    const auto startWave = [&] {
        try {
            std::vector<uint8_t*> rows;
            rows.reserve(size_t(L.h) - unfiltered * bandRows);
            for (size_t band = unfiltered; band < bands; ++band)
                for (size_t r = 0; r < bytesOf(band) / rowBytes; ++r)
                    rows.push_back(slot(band) + r * rowBytes);
            auto made = std::make_unique<PngUnfilterWave>(std::move(rows), unfilter.above(), rowBytes,
                                                          L.pixelBytes());
            waveRunDone.assign(made->runs(), 0);
            wave = std::move(made);
        } catch (const std::bad_alloc&) {
            waveRefused = true;
            return;
        }
        waveFrom = unfiltered;
        if (!wave->sound()) failed = true;
        cv.notify_all();
    };
    // One step of the bands' work if there is one (true); called with the lock held, which it lets go
    // meanwhile. The picture first when no thread makes it yet, then the unfiltering (the one chain, or
    // a run of the wave once every band is inflated), then checksums (which it waits for), then writes.
    const auto workOnce = [&](std::unique_lock<std::mutex>& lock) {
        if (failed) return false;
        if (!pictureClaimed) {
            makePicture(lock);
            settleMade();
            return true;
        }
        if (!wave && !unfiltering && waveWanted()) {
            startWave();
            return true;
        }
        // The next run, once the band of its last row is measured (the take is made with the lock held).
        const auto runMeasured = [&](size_t run) {
            return (waveFrom * bandRows + wave->rowsThrough(run) - 1) / bandRows < summedBefore;
        };
        if (wave && wave->nextRun() < wave->runs() && runMeasured(wave->nextRun())) {
            const size_t run = wave->take();
            lock.unlock();
            wave->undo(run);
            lock.lock();
            waveRunDone[run] = 1;
            while (waveRunsDone < wave->runs() && waveRunDone[waveRunsDone]) ++waveRunsDone;
            const size_t rowsDone = waveRunsDone > 0 ? wave->rowsThrough(waveRunsDone - 1) : 0;
            const size_t through = waveFrom * bandRows + rowsDone;
            unfiltered = through >= size_t(L.h) ? bands : through / bandRows;
            // Every band of the wave measured by now: their checksums join the stream's in order.
            if (unfiltered == bands)
                for (size_t band = waveFrom; band < bands; ++band)
                    unfilter.account(bytesOf(band) / rowBytes, bandSums[band]);
            cv.notify_all();
            return true;
        }
        if (!wave && !unfiltering && unfiltered < ready && summed[unfiltered]) {
            unfiltering = true;
            do {
                const size_t band = unfiltered;
                lock.unlock();
                const bool clean = unfilter.next(slot(band), bytesOf(band) / rowBytes, bandSums[band]);
                lock.lock();
                if (!clean)
                    failed = true;
                else
                    unfiltered = band + 1;
                cv.notify_all();
            } while (!failed && unfiltered < ready && summed[unfiltered] && !waveWanted());
            unfiltering = false;
            return true;
        }
        if (sumClaimed < ready) {
            const size_t band = sumClaimed++;
            lock.unlock();
            const uLong sum = pngStreamAdler(1, slot(band), bytesOf(band));
            lock.lock();
            bandSums[band] = sum;
            summed[band] = 1;
            while (summedBefore < bands && summed[summedBefore]) ++summedBefore;
            cv.notify_all();
            return true;
        }
        if (made && writeClaimed < unfiltered) {
            const size_t band = writeClaimed++;
            const int y0 = int(band * bandRows);
            const int y1 = int(std::min(size_t(L.h), (band + 1) * bandRows));
            lock.unlock();
            writeRows(L, slot(band), bits, bytesPerLine, planes, y0, y1);
            lock.lock();
            converted[band] = 1;
            while (frontier < bands && converted[frontier]) ++frontier;
            cv.notify_all();
            return true;
        }
        return false;
    };
    // A converter's loop: the bands' work as it comes until the inflate is done and every band taken.
    const auto convertWhileAny = [&] {
        std::unique_lock<std::mutex> lock(m);
        while (!failed && !(inflaterDone && writeClaimed >= ready))
            if (!workOnce(lock)) cv.wait(lock);
    };

    // The first segment's inflate, at each block end: true where the second segment starts and every segment
    // is done. Called with the lock let go.
    std::unique_lock<std::mutex>* inflaterLock = nullptr;
    const std::function<bool(uint64_t)> atBlockEnd = [&](uint64_t bit) {
        if (split.cancelled.load(std::memory_order_relaxed)) return false;
        if (bit < split.segments[1].from * 8) return false; // no segment can start before
        std::unique_lock<std::mutex>& lock = *inflaterLock;
        lock.lock();
        const auto allStarted = [&] {
            for (size_t k = 1; k < segmentCount; ++k)
                if (!split.segments[k].started) return false;
            return true;
        };
        // Each segment has a thread of its own when the pool has enough to give, which on a busy machine
        // may not have run yet: it is waited for a little. A segment with no thread would only start
        // once this inflate no longer needs it, so then the segments are given up.
        if (!allStarted()) cv.wait_for(lock, std::chrono::milliseconds(kSegmentStartWaitMs), allStarted);
        if (!allStarted()) split.cancelled = true;
        while (!split.cancelled && !split.searched) cv.wait(lock);
        bool stop = false;
        if (!split.cancelled && bit >= split.segments[1].startBit) {
            stop = bit == split.segments[1].startBit;
            if (stop) {
                const auto allDone = [&] {
                    for (size_t k = 1; k < segmentCount; ++k)
                        if (!split.segments[k].done) return false;
                    return true;
                };
                while (!failed && !allDone())
                    if (!workOnce(lock)) cv.wait(lock);
            } else {
                split.cancelled = true; // not a block's start after all
            }
        }
        lock.unlock();
        return stop && !failed;
    };

    lve::detail::runBlocks(size_t(2 + (segmentCount - 1)) + size_t(converters), threads, [&](size_t part) {
        if (part == 0) {
            lve::Image fresh;
            try {
                fresh = lve::Image(int(L.w), int(L.h), 1);
            } catch (const std::bad_alloc&) {
                fresh = lve::Image();
            } catch (const std::length_error&) {
                fresh = lve::Image();
            }
            {
                std::unique_lock<std::mutex> lock(m);
                planes = std::move(fresh);
                planesMade = true;
                // No thread took the picture meanwhile: this one makes it.
                if (!pictureClaimed) makePicture(lock);
                settleMade();
            }
            checked = checksumsHold(L.all);
            // With the inflate split, the segments' bands come all at once at the end: this thread, and
            // each segment's once it is done, converts them too.
            if (segmentCount > 1) convertWhileAny();
        } else if (part == 1) {
            RowInflater inflater(L);
            bool ok = true, joined = false;
            std::unique_lock<std::mutex> lock(m);
            inflaterLock = &lock;
            for (size_t band = 0; band < bands && ok && !failed; ++band) {
                while (!failed && band >= frontier + ringSlots)
                    if (!workOnce(lock)) cv.wait(lock);
                if (failed) break;
                lock.unlock();
                if (segmentCount == 1) {
                    ok = inflater.next(slot(band), bytesOf(band) / rowBytes);
                } else {
                    size_t written = 0, more = 0;
                    bool stopped = false;
                    ok = inflater.inflate(slot(band), bytesOf(band), written, &atBlockEnd, stopped);
                    if (ok && stopped) {
                        uint8_t window[kWindowBytes];
                        // Every band after this one lies in a segment's memory, or, spanning two, in its
                        // own; out of memory for those (or for putting the segments right) leaves the plain
                        // inflate to go on.
                        std::vector<uint8_t*> at;
                        try {
                            at.assign(bands, nullptr);
                            joined = inflater.window(window) &&
                                     split.join(L, uint64_t(band) * bandBytes + written, total, window);
                            for (size_t b = band + 1; joined && b < bands; ++b) {
                                at[b] = split.within(uint64_t(b) * bandBytes, bytesOf(b));
                                if (!at[b]) {
                                    spanning.emplace_back(bytesOf(b));
                                    split.copy(uint64_t(b) * bandBytes, spanning.back().data(), bytesOf(b));
                                    at[b] = spanning.back().data();
                                }
                            }
                        } catch (const std::bad_alloc&) {
                            joined = false;
                        }
                        if (joined) {
                            // The rest of this band from the segments.
                            split.copy(uint64_t(band) * bandBytes + written, slot(band) + written,
                                       bytesOf(band) - written);
                            bandAt = std::move(at);
                            expectedSum = split.segments.back().checksum;
                            ++inflatedInSegments;
                        } else {
                            split.cancelled = true;
                            ok = inflater.inflate(slot(band) + written, bytesOf(band) - written, more,
                                                  nullptr, stopped);
                            written += more;
                        }
                    }
                    ok = ok && (joined || written == bytesOf(band));
                }
                lock.lock();
                if (ok) ready = joined ? bands : band + 1;
                cv.notify_all();
                if (joined) break;
            }
            if (ok && !failed && !joined) {
                lock.unlock();
                ok = inflater.finish(expectedSum);
                lock.lock();
            }
            split.cancelled = true; // a segment still inflating stops
            inflated = ok && !failed;
            failed = failed || !ok;
            inflaterDone = true;
            cv.notify_all();
            while (!failed && writeClaimed < ready)
                if (!workOnce(lock)) cv.wait(lock);
            inflaterLock = nullptr;
        } else if (part < 2 + (segmentCount - 1)) {
            const size_t k = part - 1;
            {
                std::lock_guard<std::mutex> lock(m);
                split.segments[k].started = !split.cancelled;
                if (!split.segments[k].started) return;
                cv.notify_all();
            }
            bool refused = false;
            try {
                split.searchOne(L, k);
            } catch (const std::bad_alloc&) {
                refused = true;
            }
            {
                std::unique_lock<std::mutex> lock(m);
                if (refused) split.cancelled = true;
                // The last start found: the segments' ends are known.
                if (++split.startsSought == segmentCount - 1) {
                    split.checkStarts();
                    split.searched = true;
                    cv.notify_all();
                }
            }
            const std::function<uint64_t()> nextStart = [&] {
                std::unique_lock<std::mutex> lock(m);
                while (!split.searched && !split.cancelled) cv.wait(lock);
                return split.cancelled ? kNoBit : split.segments[k + 1].startBit;
            };
            if (!split.cancelled && split.segments[k].startBit != kNoBit)
                split.inflateSegment(L, k, nextStart);
            {
                std::lock_guard<std::mutex> lock(m);
                split.segments[k].done = true;
                cv.notify_all();
            }
            convertWhileAny();
        } else {
            convertWhileAny();
        }
    });
    if (noMemory) throw std::bad_alloc();
    if (!inflated || !checked || frontier != bands || unfilter.sum() != expectedSum) return false;

    if (L.havePhys && L.physUnit == 1) {
        picture.setDotsPerMeterX(int(L.physX));
        picture.setDotsPerMeterY(int(L.physY));
    }
    display = std::move(picture);
    image = std::move(planes);
    return true;
}

uint32_t pngChunkCrc(uint32_t crc, const uint8_t* bytes, size_t n) {
#if defined(__x86_64__)
    if (kFoldedCrc && n >= 64) {
        const size_t whole = n & ~size_t(15);
        crc = ~foldedCrc(bytes, whole, ~crc);
        bytes += whole;
        n -= whole;
    }
#endif
    while (n > 0) {
        const uInt part = uInt(std::min<size_t>(n, size_t(1) << 30));
        crc = uint32_t(crc32(crc, bytes, part));
        bytes += part;
        n -= part;
    }
    return crc;
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// The Adler-32 sums of whole 32-byte steps, 32 bytes at a time: for n bytes b[i] after (s1, s2), s1 gains
// the bytes' sum and s2 gains n x s1 plus each byte times (n - i). Step j of k adds its bytes times
// 32 - t (t its place in the step) and, through `before` (the sum of the earlier steps' bytes, added up
// over the steps), 32 x (k - 1 - j) times its bytes' sum. The lanes are 64 bits wide but for the
// weighted bytes, at most 4 x 16065 a step in a 32-bit lane; at most kAdlerRun bytes between
// reductions keep every lane far from overflowing. The sums are the same numbers zlib computes.
constexpr size_t kAdlerBase = 65521;
constexpr size_t kAdlerRun = size_t(1) << 16;

[[gnu::target("avx2")]] inline uint64_t sumLanes64(__m256i v) {
    const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return uint64_t(_mm_cvtsi128_si64(h)) + uint64_t(_mm_extract_epi64(h, 1));
}

[[gnu::target("avx2")]] uint32_t adlerAvx2(uint32_t adler, const uint8_t* p, size_t steps) {
    uint64_t s1 = adler & 0xffffu, s2 = adler >> 16;
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
                                             16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    while (steps > 0) {
        const size_t k = std::min(steps, kAdlerRun / 32);
        __m256i sums = _mm256_setzero_si256(), before = _mm256_setzero_si256(),
                weighted = _mm256_setzero_si256();
        for (size_t j = 0; j < k; ++j, p += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            before = _mm256_add_epi64(before, sums);
            sums = _mm256_add_epi64(sums, _mm256_sad_epu8(v, _mm256_setzero_si256()));
            weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
        }
        const __m256i weighted64 =
            _mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(weighted)),
                             _mm256_cvtepu32_epi64(_mm256_extracti128_si256(weighted, 1)));
        s2 = (s2 + uint64_t(k) * 32 * s1 + 32 * sumLanes64(before) + sumLanes64(weighted64)) % kAdlerBase;
        s1 = (s1 + sumLanes64(sums)) % kAdlerBase;
        steps -= k;
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return uint32_t(s2 << 16 | s1);
}

} // namespace
#endif

uint32_t pngStreamAdler(uint32_t adler, const uint8_t* bytes, size_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool wide = lve::detail::haveAvx2();
    if (wide && n >= 32) {
        adler = adlerAvx2(adler, bytes, n / 32);
        bytes += n / 32 * 32;
        n %= 32;
    }
#endif
    return n > 0 ? uint32_t(adler32_z(adler, bytes, n)) : adler;
}

size_t pngDecodesInflatedInSegments() {
    return inflatedInSegments.load();
}
